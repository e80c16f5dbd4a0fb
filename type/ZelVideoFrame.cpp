#include "ZelVideoFrame.h"

#include "ZelText.h"
#include "ZelTypeCommon.h"

#include "ZelHeap.h"

#include <cstdlib>

ZEL_MODULE_DETAILS(ZelVideoFrame, "{"
                                  "\"title\":\"Video Frame\","
                                  "\"description\":\"An image and timestamp for a single frame of video.\","
                                  "\"version\":\"1.0.0\","
                                  "\"dependencies\":[\"ZelImage\",\"ZelReal\"]"
                                  "}")

namespace
{

json_object *frameJson(ZelVideoFrame frame, json_object *image)
{
	json_object *js = json_object_new_object();
	json_object_object_add(js, "image", image);
	json_object_object_add(js, "timestamp", ZelReal_getJson(frame.timestamp));
	json_object_object_add(js, "duration", ZelReal_getJson(frame.duration));
	return js;
}

} // namespace

ZelVideoFrame ZelVideoFrame_makeFromJson(json_object *js)
{
	return ZelVideoFrame_make(ZelImage_makeFromJson(ZelType_member(js, "image")),
	                          ZelReal_makeFromJson(ZelType_member(js, "timestamp")),
	                          ZelReal_makeFromJson(ZelType_member(js, "duration")));
}

json_object *ZelVideoFrame_getJson(ZelVideoFrame frame)
{
	return frameJson(frame, ZelImage_getJson(frame.image));
}

json_object *ZelVideoFrame_getInterprocessJson(ZelVideoFrame frame)
{
	return frameJson(frame, ZelImage_getInterprocessJson(frame.image));
}

ZEL_TYPE_STRING_FORMS(ZelVideoFrame, ZelVideoFrame)

char *ZelVideoFrame_getInterprocessString(ZelVideoFrame frame)
{
	return ZelType_getString<ZelVideoFrame_getInterprocessJson>(frame);
}

char *ZelVideoFrame_getSummary(ZelVideoFrame frame)
{
	char *image = ZelImage_getSummary(frame.image);
	char *summary =
	    ZelText_format("%s<br />Timestamp: <tt>%.3f</tt> seconds<br />Frame duration: <tt>%.3f</tt> seconds", image,
	                   frame.timestamp, frame.duration);
	free(image);
	return summary;
}

bool ZelVideoFrame_areEqual(ZelVideoFrame a, ZelVideoFrame b)
{
	return ZelReal_areEqual(a.timestamp, b.timestamp) && ZelReal_areEqual(a.duration, b.duration) &&
	       ZelImage_areEqual(a.image, b.image);
}

bool ZelVideoFrame_isLessThan(ZelVideoFrame a, ZelVideoFrame b)
{
	return ZelType_isLessThanByKeys(ZelType_orderKey(ZelReal_isLessThan, a.timestamp, b.timestamp),
	                                ZelType_orderKey(ZelReal_isLessThan, a.duration, b.duration),
	                                ZelType_orderKey(ZelImage_isLessThan, a.image, b.image));
}

void ZelVideoFrame_retain(ZelVideoFrame frame)
{
	ZelImage_retain(frame.image);
}

void ZelVideoFrame_release(ZelVideoFrame frame)
{
	ZelImage_release(frame.image);
}
