/*
 * Hands on the image held in a frame by plain assignment, without retaining it, and keeps nothing
 * from one event to the next.
 */
#include "zel.type.videoframe.image.h"

#include "ZelTypeCommon.h"

ZEL_MODULE_DETAILS(zel_type_videoframe_image, "{"
                                              "\"title\":\"Convert Frame to Image\","
                                              "\"keywords\":[\"timestamp\"],"
                                              "\"version\":\"1.0.0\""
                                              "}")

void zel_type_videoframe_image__nodeEvent(ZelVideoFrame frame, ZelImage *image)
{
	*image = frame.image;
}
