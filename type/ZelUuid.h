// ZelUuid: a universally unique identifier (16 bytes in the order of the
// canonical text form). A plain value.
#pragma once

#include <json-c/json.h>
#include <stdbool.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C"
{
#endif

	typedef struct
	{
		uint8_t bytes[16];
		uint8_t reserved[42];
	} ZelUuid;

	// A new random identifier.
	ZelUuid ZelUuid_make(void);
	ZelUuid ZelUuid_makeFromJson(json_object *js);
	// An array of 16 integers 0-255.
	json_object *ZelUuid_getJson(ZelUuid uuid);
	// The 8-4-4-4-12 lower-case hexadecimal form.
	char *ZelUuid_getSummary(ZelUuid uuid);
	ZelUuid ZelUuid_makeFromString(const char *text);
	char *ZelUuid_getString(ZelUuid uuid);
	bool ZelUuid_areEqual(ZelUuid a, ZelUuid b);
	void ZelUuid_retain(ZelUuid uuid);
	void ZelUuid_release(ZelUuid uuid);
	extern const char ZelUuid__moduleDetails[];

#ifdef __cplusplus
}
#endif
