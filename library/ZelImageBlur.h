// Image blur: a kernel of one of four shapes (0 gaussian, 1 linear, 2 box,
// 3 disc) in two separable passes (one for the disc), with an optional mask
// whose lightness scales the radius per pixel, an option to grow the image by
// the kernel's reach, and a quality from 0 to 1 that trades samples for
// noise; also along one angle, and radially or as a zoom about a centre.
//
// Radii are in points (the image's scale factor gives pixels). A kernel
// reaches about three standard deviations (gaussian) or its radius (the
// others); beyond 511 pixels its weights are summed into wider steps, so any
// radius blurs with a bounded number of samples per pixel.
#pragma once

#include "ZelHeld.h"
#include "ZelImage.h"
#include "ZelShader.h"

struct _ZelImageBlur
{
	ZelHeld<ZelShader> blurShader; // "Blur Shader"
	ZelHeld<ZelShader> discShader; // "Disc Blur Shader"
};
// The shaders keep the values of the last call: one object serves one caller
// at a time.
typedef struct _ZelImageBlur *ZelImageBlur;

extern "C"
{
	// A new blur object, unowned.
	ZelImageBlur ZelImageBlur_make(void);
	void ZelImageBlur_free(void *blur);

	// Each gives NULL for a NULL image or blur object, the image itself (not a
	// copy) for a radius below 0.0001, else a new image (unowned) in the
	// image's colour depth and wrap mode; NULL when the grown size would
	// exceed the largest texture.
	ZelImage ZelImageBlur_blur(ZelImageBlur blur, ZelImage image, ZelImage mask, ZelInteger shape, bool expandBounds,
	                           ZelReal radius, ZelReal quality);
	// Along `angle` degrees; both ways when `symmetric`, else forward only.
	ZelImage ZelImageBlur_blurDirectionally(ZelImageBlur blur, ZelImage image, ZelImage mask, ZelInteger shape,
	                                        bool symmetric, bool expandBounds, ZelReal radius, ZelReal quality,
	                                        ZelReal angle);
	// About `center` (scene units): turning about it for dispersion 1, else
	// along lines through it (zoom); symmetry 0 forward, 1 backward, 2 both.
	ZelImage ZelImageBlur_blurRadially(ZelImageBlur blur, ZelImage image, ZelImage mask, ZelInteger shape,
	                                   ZelInteger dispersion, ZelInteger symmetry, ZelPoint2d center, ZelReal radius,
	                                   ZelReal quality, bool expandBounds);
	// A gaussian blur with a blur object of its own.
	ZelImage ZelImage_blur(ZelImage image, ZelReal radius);
	// The kernel's weights for a radius in pixels: a one-pixel-high image of
	// 32-bit luminance, weight i at column i (the centre first). New, unowned.
	ZelImage ZelImageBlur_calculateWeights(ZelInteger shape, ZelReal radius);
}
