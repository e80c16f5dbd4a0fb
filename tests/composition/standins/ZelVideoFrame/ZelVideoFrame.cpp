/*
 * Writes a frame's two times as JSON and reads them back. The image stays out of the JSON and is
 * the one part that retain and release count.
 */
#include "ZelVideoFrame.h"
#include "ZelHeap.h"
#include "ZelTypeCommon.h"

#include <cstring>

extern "C" ZelVideoFrame ZelVideoFrame_makeFromJson(json_object *json)
{
	ZelVideoFrame frame;
	// Clears the reserved tail along with the fields, so a missing key reads as 0 and the image is
	// null.
	memset(&frame, 0, sizeof frame);
	json_object *member;
	if (json_object_object_get_ex(json, "timestamp", &member))
		frame.timestamp = json_object_get_double(member);
	if (json_object_object_get_ex(json, "duration", &member))
		frame.duration = json_object_get_double(member);
	return frame;
}

extern "C" json_object *ZelVideoFrame_getJson(ZelVideoFrame frame)
{
	json_object *json = json_object_new_object();
	json_object_object_add(json, "timestamp", json_object_new_double(frame.timestamp));
	json_object_object_add(json, "duration", json_object_new_double(frame.duration));
	return json;
}

ZEL_TYPE_STRING_FORMS(ZelVideoFrame, ZelVideoFrame)

extern "C" char *ZelVideoFrame_getInterprocessString(ZelVideoFrame frame)
{
	// %g keeps six significant digits: a timestamp of 1234.5678 is written as 1234.57.
	return StandIn_format("{\"interprocess\":true,\"timestamp\":%g}", frame.timestamp);
}

extern "C" char *ZelVideoFrame_getSummary(ZelVideoFrame frame)
{
	return StandIn_format("%s at %g s", frame.image ? "Frame" : "No image", frame.timestamp);
}

extern "C" void ZelVideoFrame_retain(ZelVideoFrame frame)
{
	ZelRetain(frame.image);
}

extern "C" void ZelVideoFrame_release(ZelVideoFrame frame)
{
	ZelRelease(frame.image);
}
