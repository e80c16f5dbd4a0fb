// Bits per channel of an image's texture, and the mappings between colour
// depths and GL internal formats.
#pragma once

#include "ZelGlContext.h"

#include "ZelEnumerations.h"

typedef enum ZEL_ENUM_STORAGE(uint32_t)
{
	ZelImageColorDepth_8,
	ZelImageColorDepth_16,
	ZelImageColorDepth_32,
} ZelImageColorDepth;

struct _ZelImage;

extern "C"
{
	ZEL_ENUMERATION_DECLARE(ZelImageColorDepth)

	// The internal format of a texture holding `baseFormat` pixels at that depth.
	GLuint ZelImageColorDepth_getGlInternalFormat(GLuint baseFormat, ZelImageColorDepth colorDepth);
	// The colour depth of an image, from its internal format; 8 bits for NULL.
	ZelImageColorDepth ZelImage_getColorDepth(struct _ZelImage *image);
}
