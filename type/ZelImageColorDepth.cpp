// Colour depth: bits per channel of an image's texture.
#include "ZelImageColorDepth.h"

#include "ZelEnumerationTable.h"
#include "ZelImage.h"
#include "ZelLog.h"

#include <cstdlib>

ZEL_MODULE_DETAILS(ZelImageColorDepth, "{\"title\":\"Image Color Depth\","
                                       "\"description\":\"The number of bits used to store each color channel.\","
                                       "\"keywords\":[\"bits\",\"bpc\",\"depth\",\"precision\"],"
                                       "\"version\":\"1.0.0\"}")

namespace
{
// Labels stand in the same order as the enum's values: 8, 16, then 32.
const char *const ZelImageColorDepthLabels[] = {"8 bits per channel", "16 bits per channel", "32 bits per channel"};
ZEL_ENUMERATION_TABLE(ZelImageColorDepth, ZelImageColorDepth_8, "", "0 bits per channel", "8bpc", "16bpc", "32bpc")
} // namespace

ZEL_ENUMERATION_DEFINE_FORMS(ZelImageColorDepth)

extern "C" GLuint ZelImageColorDepth_getGlInternalFormat(GLuint baseFormat, ZelImageColorDepth colorDepth)
{
	// Column 0 also takes a value outside the enum, so the index stays within the three entries of
	// each table below.
	int column = colorDepth == ZelImageColorDepth_16 ? 1 : colorDepth == ZelImageColorDepth_32 ? 2 : 0;
	switch (baseFormat)
	{
	case GL_RGB:
	case GL_BGR:
	case GL_YCBCR_422_APPLE:
	{
		// Component order belongs to the pixel data, not to the texture's storage, so BGR and
		// YCbCr share the RGB formats. GL_BGR at 16 bits gives column 1, GL_RGB16F_ARB.
		const GLuint formats[] = {GL_RGB, GL_RGB16F_ARB, GL_RGB32F_ARB};
		return formats[column];
	}
	case GL_RGBA:
	case GL_BGRA:
	{
		const GLuint formats[] = {GL_RGBA, GL_RGBA16F_ARB, GL_RGBA32F_ARB};
		return formats[column];
	}
	case GL_LUMINANCE:
	{
		const GLuint formats[] = {GL_LUMINANCE8, GL_LUMINANCE16F_ARB, GL_LUMINANCE32F_ARB};
		return formats[column];
	}
	case GL_LUMINANCE_ALPHA:
	{
		const GLuint formats[] = {GL_LUMINANCE8_ALPHA8, GL_LUMINANCE_ALPHA16F_ARB, GL_LUMINANCE_ALPHA32F_ARB};
		return formats[column];
	}
	default:
	{
		// The name is ours to free once logged. The GL_RGB fallback ignores the depth: an unknown
		// format asked for at 32 bits reads back as 8 through ZelImage_getColorDepth.
		char *name = ZelGl_stringForConstant(baseFormat);
		ZEL_LOG("Error: Unknown baseFormat %x (%s)", baseFormat, name);
		free(name);
		return GL_RGB;
	}
	}
}

extern "C" ZelImageColorDepth ZelImage_getColorDepth(struct _ZelImage *image)
{
	if (!image)
		return ZelImageColorDepth_8;
	// Reverses ZelImageColorDepth_getGlInternalFormat: each format in its tables is listed here
	// under the depth that chose it, so a format added there needs a case here too.
	switch (image->glInternalFormat)
	{
	case GL_RGB:
	case GL_RGBA:
	case GL_BGRA:
	case GL_LUMINANCE8:
	case GL_LUMINANCE8_ALPHA8:
	case GL_RGBA8:
	case GL_COMPRESSED_RGB_S3TC_DXT1_EXT:
	case GL_COMPRESSED_RGBA_S3TC_DXT5_EXT:
		return ZelImageColorDepth_8;
	// Integer and half-float formats both count as 16 bits, and so does a depth texture, whose
	// format names no size.
	case GL_DEPTH_COMPONENT:
	case GL_RGB16:
	case GL_RGBA16:
	case GL_RGB16F_ARB:
	case GL_RGBA16F_ARB:
	case GL_LUMINANCE16F_ARB:
	case GL_LUMINANCE_ALPHA16F_ARB:
		return ZelImageColorDepth_16;
	case GL_RGB32F_ARB:
	case GL_RGBA32F_ARB:
	case GL_LUMINANCE32F_ARB:
	case GL_LUMINANCE_ALPHA32F_ARB:
		return ZelImageColorDepth_32;
	default:
	{
		char *name = ZelGl_stringForConstant(image->glInternalFormat);
		ZEL_LOG("Error: Unknown glInternalFormat %x (%s)", image->glInternalFormat, name);
		free(name);
		return ZelImageColorDepth_8;
	}
	}
}
