// Node class zel.type.videoframe.image, "Convert Frame to Image".
#pragma once

#include "ZelImage.h"
#include "ZelVideoFrame.h"

extern "C"
{
	extern const char zel_type_videoframe_image__moduleDetails[];
	// image = the frame's image, borrowed (the caller retains what it keeps).
	void zel_type_videoframe_image__nodeEvent(ZelVideoFrame frame, ZelImage *image);
}
