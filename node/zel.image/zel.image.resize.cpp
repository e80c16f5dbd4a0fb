#include "zel.image.resize.h"

#include "ZelHeap.h"
#include "ZelImageLending.h"
#include "ZelImageResize.h"
#include "ZelTypeCommon.h"

#include <cstdlib>
#include <memory>
#include <new>

ZEL_MODULE_DETAILS(zel_image_resize, "{"
                                     "\"title\":\"Resize Image\","
                                     "\"keywords\":[\"size\",\"scale\",\"stretch\",\"fill\",\"tile\",\"shrink\","
                                     "\"blow up\",\"enlarge\",\"magnify\"],"
                                     "\"version\":\"1.1.3\","
                                     "\"dependencies\":[\"ZelImageResize\"]"
                                     "}")

struct ZelImageResizeNodeState
{
	ZelImageResize resizer = nullptr; // retained
	// Where images scaled on the CPU are made: in rows the node they go to
	// lends, when it does.
	std::shared_ptr<ZelImageOutlet> outlet = std::make_shared<ZelImageOutlet>();
};

namespace
{

// The largest side the CPU road is asked for before the resize object checks
// the size itself: no buffer is taken for a size it refuses.
constexpr int64_t kLargestSide = 16384;

// The image scaled on the CPU into rows the outlet gives, when its pixels
// are in CPU memory; NULL when the CPU road can't take it.
ZelImage resizeThroughOutlet(ZelImageResizeNodeState *state, ZelImage image, ZelSizingMode mode, int64_t width,
                             int64_t height)
{
	ptrdiff_t stride = 0;
	if (width <= 0 || height <= 0 || width > kLargestSide || height > kLargestSide ||
	    image->glTextureTarget != GL_TEXTURE_2D || image->glInternalFormat != GL_RGBA ||
	    !ZelImage_getCachedRows(image, GL_BGRA, &stride))
		return nullptr;
	ZelImage resized = state->outlet->make(
	    (unsigned long)width, (unsigned long)height,
	    [&](unsigned char *bottomRow, ptrdiff_t bytesPerRow, unsigned long &madeWidth, unsigned long &madeHeight)
	    {
		    return ZelImageResize_resizeIntoRows(image, state->resizer, mode, width, height, bottomRow, bytesPerRow,
		                                         &madeWidth, &madeHeight);
	    });
	if (resized)
		resized->scaleFactor = image->scaleFactor;
	return resized;
}

void freeState(void *pointer)
{
	delete static_cast<ZelImageResizeNodeState *>(pointer);
}

} // namespace

ZelImageResizeNodeState *zel_image_resize__nodeInstanceInit(void)
{
	auto *instance = new ZelImageResizeNodeState;
	ZelRegister(instance, freeState);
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
	{
		ZelImage resized = state ? resizeThroughOutlet(state, image, sizingMode, width, height) : nullptr;
		if (!resized)
			resized = ZelImageResize_resize(image, state ? state->resizer : nullptr, sizingMode, width, height);
		// The scaled picture came from where the image did.
		ZelImage_copyOrigin(resized, image);
		*resizedImage = resized;
	}
}

void zel_image_resize__nodeInstanceFini(ZelImageResizeNodeState **instance)
{
	ZelImageResizeNodeState *state = instance ? *instance : nullptr;
	if (!state)
		return;
	ZelRelease(state->resizer);
	state->resizer = nullptr;
}
