// Stand-in for the video frame type until the real type lands: the record of
// the real one (image, timestamp, duration, reserved tail), its text forms
// and counting (the image only).
#pragma once

#include "ZelImage.h"
#include "ZelReal.h"

#include <json-c/json.h>

typedef struct
{
	ZelImage image;
	ZelReal timestamp;
	ZelReal duration;
	char reserved[42];
} ZelVideoFrame;

extern "C" {
// {"timestamp": ..., "duration": ...}; a frame from text has no image.
ZelVideoFrame ZelVideoFrame_makeFromJson(json_object *json);
json_object *ZelVideoFrame_getJson(ZelVideoFrame frame);
ZelVideoFrame ZelVideoFrame_makeFromString(const char *text);
char *ZelVideoFrame_getString(ZelVideoFrame frame);
char *ZelVideoFrame_getInterprocessString(ZelVideoFrame frame);
char *ZelVideoFrame_getSummary(ZelVideoFrame frame);
void ZelVideoFrame_retain(ZelVideoFrame frame);
void ZelVideoFrame_release(ZelVideoFrame frame);
}
