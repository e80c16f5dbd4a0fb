#include "zel.image.resize.h"

#include "ZelHeap.h"
#include "ZelImageResize.h"
#include "ZelTypeCommon.h"

#include <cstdlib>

ZEL_MODULE_DETAILS(zel_image_resize, "{"
                                     "\"title\":\"Resize Image\","
                                     "\"keywords\":[\"size\",\"scale\",\"stretch\",\"fill\",\"tile\",\"shrink\","
                                     "\"blow up\",\"enlarge\",\"magnify\"],"
                                     "\"version\":\"1.1.3\","
                                     "\"dependencies\":[\"ZelImageResize\"]"
                                     "}")

struct ZelImageResizeNodeState
{
	ZelImageResize resizer; // retained
};

ZelImageResizeNodeState *zel_image_resize__nodeInstanceInit(void)
{
	auto *instance = static_cast<ZelImageResizeNodeState *>(calloc(1, sizeof(ZelImageResizeNodeState)));
	ZelRegister(instance, free);
	instance->resizer = ZelImageResize_make();
	ZelRetain(instance->resizer);
	return instance;
}

void zel_image_resize__nodeInstanceEvent(ZelImageResizeNodeState **instance, ZelImage image, ZelSizingMode sizingMode,
                                         ZelInteger width, ZelInteger height, ZelImage *resizedImage)
{
	ZelImageResizeNodeState *state = instance ? *instance : nullptr;
	if (!image)
		*resizedImage = nullptr;
	else if (width >= 0 && height >= 0 && image->pixelsWide == (uint64_t)width && image->pixelsHigh == (uint64_t)height)
		*resizedImage = image;
	else
		*resizedImage = ZelImageResize_resize(image, state ? state->resizer : nullptr, sizingMode, width, height);
}

void zel_image_resize__nodeInstanceFini(ZelImageResizeNodeState **instance)
{
	ZelImageResizeNodeState *state = instance ? *instance : nullptr;
	if (!state)
		return;
	ZelRelease(state->resizer);
	state->resizer = nullptr;
}
