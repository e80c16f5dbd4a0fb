// Samples per pixel of a render; the value is the sample count (0 is off).
#pragma once

#include <json-c/json.h>

#include "ZelList.h"

typedef enum
{
	ZelMultisample_Off = 0,
	ZelMultisample_2 = 2,
	ZelMultisample_4 = 4,
	ZelMultisample_8 = 8,
} ZelMultisample;

ZEL_LIST_HANDLE(ZelMultisample)

extern "C"
{
	ZelMultisample ZelMultisample_makeFromJson(json_object *js);
	json_object *ZelMultisample_getJson(ZelMultisample value);
	char *ZelMultisample_getSummary(ZelMultisample value);
	ZelMultisample ZelMultisample_makeFromString(const char *text);
	char *ZelMultisample_getString(ZelMultisample value);
	ZelList_ZelMultisample ZelMultisample_getAllowedValues(void);
	bool ZelMultisample_areEqual(ZelMultisample a, ZelMultisample b);
	bool ZelMultisample_isLessThan(ZelMultisample a, ZelMultisample b);
	void ZelMultisample_retain(ZelMultisample value);
	void ZelMultisample_release(ZelMultisample value);

	extern const char ZelMultisample__moduleDetails[];
}
