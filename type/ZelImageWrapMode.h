// What a texture shows outside its edges.
#pragma once

#include <json-c/json.h>

#include "ZelList.h"

typedef enum
{
	ZelImageWrapMode_None,
	ZelImageWrapMode_ClampEdge,
	ZelImageWrapMode_Repeat,
	ZelImageWrapMode_MirroredRepeat,
} ZelImageWrapMode;

ZEL_LIST_HANDLE(ZelImageWrapMode)

extern "C"
{
	ZelImageWrapMode ZelImageWrapMode_makeFromJson(json_object *js);
	json_object *ZelImageWrapMode_getJson(ZelImageWrapMode value);
	char *ZelImageWrapMode_getSummary(ZelImageWrapMode value);
	ZelImageWrapMode ZelImageWrapMode_makeFromString(const char *text);
	char *ZelImageWrapMode_getString(ZelImageWrapMode value);
	ZelList_ZelImageWrapMode ZelImageWrapMode_getAllowedValues(void);
	void ZelImageWrapMode_retain(ZelImageWrapMode value);
	void ZelImageWrapMode_release(ZelImageWrapMode value);

	extern const char ZelImageWrapMode__moduleDetails[];
}
