// Scenes made, rendered and read back for the scene renderer's tests.
#pragma once

#include "ZelHeap.h"
#include "ZelImage.h"
#include "ZelList_ZelSceneObject.h"
#include "ZelSceneObject.h"
#include "ZelSceneRenderer.h"
#include "ZelShader.h"

#include <array>
#include <initializer_list>
#include <vector>

namespace zel_render_test
{
// A renderer retained while it lives.
struct Renderer
{
	explicit Renderer(float backingScale = 1) : renderer(ZelSceneRenderer_make(backingScale)) { ZelRetain(renderer); }
	~Renderer() { ZelRelease(renderer); }
	Renderer(const Renderer &) = delete;
	Renderer &operator=(const Renderer &) = delete;
	operator ZelSceneRenderer() const { return renderer; }
	ZelSceneRenderer operator->() const { return renderer; }
	ZelSceneRenderer renderer;
};

// The pixels of a rendered image (RGBA, rows bottom first), kept after the
// image is gone.
struct Frame
{
	unsigned long width = 0, height = 0;
	std::vector<unsigned char> rgba;
	bool ok() const { return !rgba.empty(); }
	// x from the left, y from the top of the picture.
	std::array<unsigned char, 4> at(unsigned long x, unsigned long y) const
	{
		const unsigned char *p = &rgba[((height - 1 - y) * width + x) * 4];
		return {p[0], p[1], p[2], p[3]};
	}
	unsigned char alpha(unsigned long x, unsigned long y) const { return at(x, y)[3]; }
};

inline Frame readImage(ZelImage image)
{
	Frame frame;
	if (!image)
		return frame;
	ZelImage_retain(image);
	frame.width = image->pixelsWide;
	frame.height = image->pixelsHigh;
	if (const unsigned char *pixels = ZelImage_getBuffer(image, GL_RGBA))
		frame.rgba.assign(pixels, pixels + frame.width * frame.height * 4);
	ZelImage_release(image);
	return frame;
}

// Renders `root` (set anew) at width x height into an image; with a depth
// buffer when asked, its convention inverted when asked too.
inline Frame render(ZelSceneRenderer renderer, ZelSceneObject root, unsigned int width, unsigned int height,
                    int multisample = 0, bool depth = false, bool invertDepth = false)
{
	ZelSceneRenderer_setRootSceneObject(renderer, root);
	ZelSceneRenderer_regenerateProjectionMatrix(renderer, width, height);
	ZelImage image = nullptr, depthImage = nullptr;
	ZelSceneRenderer_renderToImage(renderer, &image, ZelImageColorDepth_8, multisample, depth ? &depthImage : nullptr,
	                               invertDepth);
	if (depthImage)
	{
		ZelImage_retain(depthImage);
		ZelImage_release(depthImage);
	}
	return readImage(image);
}

// A group of the objects (each may be NULL), unowned.
inline ZelSceneObject group(std::initializer_list<ZelSceneObject> children)
{
	ZelList_ZelSceneObject list = ZelListCreate_ZelSceneObject();
	for (ZelSceneObject child : children)
		ZelListAppendValue_ZelSceneObject(list, child);
	return ZelSceneObject_makeGroup(list, ZelTransform_makeIdentity());
}

// A quad of `size` at (x, y, z) in one colour, unowned.
inline ZelSceneObject coloredQuad(ZelColor color, float x = 0, float y = 0, float z = 0, float size = 1,
                                  float rotationDegrees = 0)
{
	return ZelSceneObject_makeQuad(ZelShader_makeUnlitColorShader(color), ZelPoint3d{x, y, z},
	                               ZelPoint3d{0, 0, rotationDegrees}, size, size);
}

// Holds a scene object (root) for the length of a test.
struct Held
{
	explicit Held(ZelSceneObject object) : object(object) { ZelSceneObject_retain(object); }
	~Held() { ZelSceneObject_release(object); }
	Held(const Held &) = delete;
	Held &operator=(const Held &) = delete;
	operator ZelSceneObject() const { return object; }
	ZelSceneObject object;
};
} // namespace zel_render_test
