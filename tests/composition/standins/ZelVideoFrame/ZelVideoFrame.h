// Stand-in for the video frame type until the real type lands: the record of
// the real one (image, timestamp, duration, reserved tail), its text forms
// and counting (the image only).
#pragma once

#include "StandInType.h"
#include "ZelImage.h"
#include "ZelReal.h"

typedef struct
{
	ZelImage image;
	ZelReal timestamp;
	ZelReal duration;
	char reserved[42];
} ZelVideoFrame;

// JSON {"timestamp": ..., "duration": ...}; a frame from text has no image.
ZEL_STANDIN_TYPE_FUNCTIONS(ZelVideoFrame)
extern "C" char *ZelVideoFrame_getInterprocessString(ZelVideoFrame frame);
