// Helpers of the shader and filter tests.
#pragma once

#include "ZelShader.h"

#include "ImageTestSupport.h"

#include <initializer_list>
#include <string>

// Retains a shader for a scope.
struct HeldShader
{
	explicit HeldShader(ZelShader shader) : shader(shader) { ZelShader_retain(shader); }
	~HeldShader() { ZelShader_release(shader); }
	HeldShader(const HeldShader &) = delete;
	HeldShader &operator=(const HeldShader &) = delete;
	ZelShader shader;
	operator ZelShader() const { return shader; }
	ZelShader operator->() const { return shader; }
};

// The uniform entry of that name, or NULL.
inline const ZelShaderUniform *findUniform(ZelShader shader, const char *name)
{
	for (unsigned int i = 0; i < shader->uniformsCount; ++i)
		if (std::string(shader->uniforms[i].name) == name)
			return &shader->uniforms[i];
	return nullptr;
}

// Withholds the pixels of an image made from a CPU buffer for a scope, so
// that its texture can't be made meanwhile (as when GL fails to upload it).
struct WithheldPixels
{
	explicit WithheldPixels(ZelImage image) : image(image), pixels(image->pendingUpload.pixels)
	{
		image->pendingUpload.pixels = nullptr;
	}
	~WithheldPixels() { image->pendingUpload.pixels = pixels; }
	WithheldPixels(const WithheldPixels &) = delete;
	WithheldPixels &operator=(const WithheldPixels &) = delete;
	ZelImage image;
	const void *pixels;
};

// A width x height image of one BGRA colour.
inline ZelImage solidImage(unsigned long width, unsigned long height, std::vector<unsigned char> bgra)
{
	return makeImage(solid(width * height, bgra), GL_BGRA, width, height);
}

// A new, unowned list of the colours.
inline ZelList_ZelColor colorList(std::initializer_list<ZelColor> colors)
{
	ZelList_ZelColor list = ZelListCreate_ZelColor();
	for (ZelColor c : colors)
		ZelListAppendValue_ZelColor(list, c);
	return list;
}

// The BGRA bytes of pixel (x, y) of an image's read-back (y from the bottom).
inline std::vector<int> pixelAt(ZelImage image, unsigned long x, unsigned long y)
{
	const unsigned char *pixels = ZelImage_getBuffer(image, GL_BGRA);
	if (!pixels || x >= image->pixelsWide || y >= image->pixelsHigh)
		return {};
	const unsigned char *p = pixels + (y * image->pixelsWide + x) * 4;
	return {p[0], p[1], p[2], p[3]};
}
