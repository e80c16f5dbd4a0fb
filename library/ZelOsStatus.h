// Texts for status codes that platform services return, for log messages:
// the name of a known code; otherwise the code's four bytes (most significant
// first) in single quotes when all are printable; otherwise its decimal
// value. The table keeps the codes of the services the system was first
// written against (display, media, code signing, launch, video and file
// errors), so that codes carried in data and logs read the same everywhere.
#pragma once

#include <stdint.h>

#ifdef __cplusplus
extern "C"
{
#endif

	// A new text that the caller frees (free); never NULL.
	char *ZelOsStatus_getText(int32_t status);
	extern const char ZelOsStatus__moduleDetails[];

#ifdef __cplusplus
}
#endif
