// ZelVideoFrame: one picture of a video stream with its time: the image,
// the timestamp in seconds relative to the first frame its producer saw, and
// how many seconds it lasts.
//
// A plain record passed by value; the image is its one counted part:
// ZelVideoFrame_retain and ZelVideoFrame_release count the image only (NULL
// allowed). The reserved tail is zero in every frame made here and is carried
// along by copies, never read.
#pragma once

#include "ZelImage.h"
#include "ZelReal.h"

#include <json-c/json.h>
#include <stdbool.h>
#include <string.h>

extern "C"
{
	typedef struct ZelVideoFrame
	{
		ZelImage image; // may be NULL
		ZelReal timestamp;
		ZelReal duration;
		char reserved[42];
	} ZelVideoFrame;

	// The record of the three values with a zeroed tail; it retains nothing.
	static inline ZelVideoFrame ZelVideoFrame_make(ZelImage image, ZelReal timestamp, ZelReal duration)
	{
		ZelVideoFrame frame;
		memset(&frame, 0, sizeof frame);
		frame.image = image;
		frame.timestamp = timestamp;
		frame.duration = duration;
		return frame;
	}

	extern const char ZelVideoFrame__moduleDetails[];

	// {"image", "timestamp", "duration"}; a missing key gives NULL, 0 or 0.
	ZelVideoFrame ZelVideoFrame_makeFromJson(json_object *js);
	json_object *ZelVideoFrame_getJson(ZelVideoFrame frame);
	// The same keys with the image in its interprocess form (a copy in a shared
	// surface), which another process can read.
	json_object *ZelVideoFrame_getInterprocessJson(ZelVideoFrame frame);
	ZelVideoFrame ZelVideoFrame_makeFromString(const char *text);
	char *ZelVideoFrame_getString(ZelVideoFrame frame);
	char *ZelVideoFrame_getInterprocessString(ZelVideoFrame frame);
	// The image summary, then the timestamp and duration; the caller frees it.
	char *ZelVideoFrame_getSummary(ZelVideoFrame frame);
	// Times equal within ZelReal's tolerance, then the images.
	bool ZelVideoFrame_areEqual(ZelVideoFrame a, ZelVideoFrame b);
	bool ZelVideoFrame_isLessThan(ZelVideoFrame a, ZelVideoFrame b);
	void ZelVideoFrame_retain(ZelVideoFrame frame);
	void ZelVideoFrame_release(ZelVideoFrame frame);
}
