// Node class zel.image.resize, "Resize Image": scales each image to a size by
// a sizing mode with a resize object of the instance's own. An image that
// already has the size is handed on itself. An image scaled on the CPU is
// made in memory the node it goes to lends, when that node offers to
// (ZelImageLending.h): a sender's shared memory.
#pragma once

#include "ZelImage.h"
#include "ZelInteger.h"
#include "ZelSizingMode.h"

extern "C"
{
	extern const char zel_image_resize__moduleDetails[];

	typedef struct ZelImageResizeNodeState ZelImageResizeNodeState;

	// A new record holding a resize object, which it retains; registered with
	// the heap, not retained. Never NULL.
	ZelImageResizeNodeState *zel_image_resize__nodeInstanceInit(void);
	// resizedImage = NULL for no image; the image itself when it is already
	// width x height pixels, whatever the mode; else a new, unowned image of
	// that size (NULL when the size can't be made).
	void zel_image_resize__nodeInstanceEvent(ZelImageResizeNodeState **instance, ZelImage image,
	                                         ZelSizingMode sizingMode, ZelInteger width, ZelInteger height,
	                                         ZelImage *resizedImage);
	// Releases the resize object; the record stays the composition's to release.
	void zel_image_resize__nodeInstanceFini(ZelImageResizeNodeState **instance);
}
