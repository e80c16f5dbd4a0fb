// Image resize: an image scaled to a requested size by a sizing mode.
//
// Stretch fills the size; fit places the whole picture inside it, centred, its
// aspect kept, with transparent margins; fill covers the size and crops the
// long side evenly; proportional only shrinks, keeping the aspect, so the
// result may be smaller than asked.
//
// An image whose pixels live only in a texture is scaled on the GPU in one
// render. An 8-bit image that already holds a BGRA copy of its pixels (a
// received video frame) is scaled on the CPU instead, into a buffer laid out
// as the render would produce it, which the new image keeps as its BGRA copy.
#pragma once

#include "ZelHeld.h"
#include "ZelImage.h"
#include "ZelShader.h"
#include "ZelSizingMode.h"

struct ZelImageResizeCpuPlan;
struct _ZelImageResize
{
	ZelHeld<ZelShader> shader2D;   // "Resize Image Shader"
	ZelHeld<ZelShader> shaderRect; // "Resize Image Shader (Rect)"
	// The CPU road's filter taps for the last source size and layout, made
	// when first needed; owned.
	ZelImageResizeCpuPlan *cpuPlan;
	// The CPU road without its AVX2 kernels, as on a processor that lacks
	// them (ZelImageResize_setPlainForTesting).
	bool plainForTesting;
};
// The shaders and the plan keep the values of the last call: one object serves
// one caller at a time (different objects run in parallel).
typedef struct _ZelImageResize *ZelImageResize;

extern "C"
{
	// A new resize object, unowned.
	ZelImageResize ZelImageResize_make(void);
	void ZelImageResize_free(void *resize);
	// A new image (unowned) in the image's colour depth and scale factor, also
	// when the size is the image's own. NULL for a NULL image or resize object,
	// a width or height of 0, negative or above the largest texture, and an
	// image of another target than 2D or rectangle.
	ZelImage ZelImageResize_resize(ZelImage image, ZelImageResize resize, ZelSizingMode mode, int64_t width,
	                               int64_t height);
	// The image resized on the CPU into the caller's rows, which stay the
	// caller's: the bottom row at `bottomRow`, each next row up `bytesPerRow`
	// bytes on (negative for memory held top row first), room for `height`
	// rows of `width` BGRA pixels. Every pixel of the result is written (the
	// margins transparent); proportional may make it smaller than asked, and
	// `resizedWidth` and `resizedHeight` (each may be NULL) receive its size.
	// The same pixels as ZelImageResize_resize. False, with nothing written,
	// for the refusals of ZelImageResize_resize, an image that holds no BGRA
	// rows in CPU memory (pixels only in a texture: resize it into an image),
	// and a NULL `bottomRow`, one or a `bytesPerRow` that is no multiple of 4,
	// or rows closer than `width` pixels.
	bool ZelImageResize_resizeIntoRows(ZelImage image, ZelImageResize resize, ZelSizingMode mode, int64_t width,
	                                   int64_t height, unsigned char *bottomRow, ptrdiff_t bytesPerRow,
	                                   unsigned long *resizedWidth, unsigned long *resizedHeight);
}
// Holds the resize object's CPU road to its plain kernels (true) or lets it
// take the AVX2 ones where the processor has them (false, the default).
void ZelImageResize_setPlainForTesting(ZelImageResize resize, bool plain);
