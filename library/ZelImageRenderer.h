// The image renderer: runs a shader over the whole of an offscreen target and
// gives the result as a new image, a texture or a shared surface. Every image
// filter (resize, blur, colour mapping, copies, solid colours) and the
// interprocess image form are one or two such renders.
//
// Draws may come from any thread; each runs inside one ZelGlContext_perform
// block (nested in the caller's when there is one). The framebuffer, vertex
// array and quad buffer are shared, made at the first draw and deleted when
// the composition ends (and made again by a later draw); output textures and
// surfaces come from the pools.
#pragma once

#include "ZelImage.h"
#include "ZelShader.h"

extern "C"
{
	// Draws `shader` (its triangle slot) over a width x height target: a pool
	// rectangle texture of a shared surface when `intoIoSurface` (the result
	// is the surface's ID and the surface goes back to its pool marked as
	// sent), else `givenTexture` when not 0, else a pool texture (rectangle
	// when `rectangleTarget`; the result is its name, with no reference yet).
	// The target has no alpha channel when the shader is opaque; its internal
	// format goes to `outInternalFormat` when given. 0 on failure (nothing is
	// held then), for a size of 0 and for one above the largest texture.
	GLuint ZelImageRenderer_draw_internal(ZelShader shader, unsigned int width, unsigned int height,
	                                      ZelImageColorDepth colorDepth, bool intoIoSurface, bool rectangleTarget,
	                                      GLuint givenTexture, GLuint *outInternalFormat);
	// A new image (unowned) of the shader drawn at that size, with the scale
	// factor of the shader's first image; NULL on failure.
	ZelImage ZelImageRenderer_render(ZelShader shader, unsigned long width, unsigned long height,
	                                 ZelImageColorDepth colorDepth);
	// ZelImageRenderer_render; `renderer` is ignored.
	ZelImage ZelImageRenderer_draw(void *renderer, ZelShader shader, unsigned long width, unsigned long height,
	                               ZelImageColorDepth colorDepth);
	// No renderer object is needed: NULL.
	void *ZelImageRenderer_make(void);

	// A new image of one colour (RGB when it is opaque); NULL for a size of 0.
	ZelImage ZelImage_makeColorImage(unsigned long pixelsWide, unsigned long pixelsHigh, ZelColor color);
	// A new copy of a 2D or rectangle image, flipped vertically when asked, at
	// that size (0 keeps the source's), in the source's colour depth; with
	// `forceAlpha` it keeps an alpha channel even from an opaque source. NULL
	// for NULL and for another texture target.
	ZelImage ZelImage_makeCopy(ZelImage image, bool flip, unsigned long pixelsWide, unsigned long pixelsHigh,
	                           bool forceAlpha);
	// A new copy on a GL_TEXTURE_RECTANGLE texture, scale factor 1.
	ZelImage ZelImage_makeGlTextureRectangleCopy(ZelImage image);
}
