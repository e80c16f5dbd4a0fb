// Multisample: samples per pixel of a render.
#include "ZelMultisample.h"

#include "ZelTypeCommon.h"

#include <cstring>

ZEL_MODULE_DETAILS(ZelMultisample, "{\"title\":\"Multisample\","
                                   "\"description\":\"The number of samples per pixel of a render.\","
                                   "\"keywords\":[\"antialiasing\",\"msaa\",\"samples\",\"smooth\"],"
                                   "\"version\":\"1.0.0\"}")

extern "C" ZelMultisample ZelMultisample_makeFromJson(json_object *js)
{
	const char *name = js && json_object_is_type(js, json_type_string) ? json_object_get_string(js) : "";
	if (strcmp(name, "2") == 0)
		return ZelMultisample_2;
	if (strcmp(name, "4") == 0)
		return ZelMultisample_4;
	if (strcmp(name, "8") == 0)
		return ZelMultisample_8;
	return ZelMultisample_Off;
}

extern "C" json_object *ZelMultisample_getJson(ZelMultisample value)
{
	switch (value)
	{
	case ZelMultisample_2:
		return json_object_new_string("2");
	case ZelMultisample_4:
		return json_object_new_string("4");
	case ZelMultisample_8:
		return json_object_new_string("8");
	default:
		return json_object_new_string("off");
	}
}

extern "C" char *ZelMultisample_getSummary(ZelMultisample value)
{
	switch (value)
	{
	case ZelMultisample_2:
		return ZelType_copySummary("2x");
	case ZelMultisample_4:
		return ZelType_copySummary("4x");
	case ZelMultisample_8:
		return ZelType_copySummary("8x");
	default:
		return ZelType_copySummary("Off");
	}
}

extern "C" bool ZelMultisample_areEqual(ZelMultisample a, ZelMultisample b)
{
	return a == b;
}

extern "C" bool ZelMultisample_isLessThan(ZelMultisample a, ZelMultisample b)
{
	return (uint32_t)a < (uint32_t)b;
}

ZEL_TYPE_STRING_FORMS(ZelMultisample, ZelMultisample)
ZEL_TYPE_PLAIN_RETAIN(ZelMultisample, ZelMultisample)
