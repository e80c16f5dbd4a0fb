// Samples per pixel of a render; the value is the sample count (0 is off).
#pragma once

#include "ZelEnumerations.h"

typedef enum ZEL_ENUM_STORAGE(uint32_t)
{
	ZelMultisample_Off = 0,
	ZelMultisample_2 = 2,
	ZelMultisample_4 = 4,
	ZelMultisample_8 = 8,
} ZelMultisample;

extern "C"
{
	ZEL_ENUMERATION_DECLARE(ZelMultisample)
	bool ZelMultisample_areEqual(ZelMultisample a, ZelMultisample b);
	bool ZelMultisample_isLessThan(ZelMultisample a, ZelMultisample b);
}
