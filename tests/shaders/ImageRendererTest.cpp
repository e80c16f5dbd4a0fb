// The image renderer and the images it makes: solid colours, copies,
// rectangle copies, renders into shared surfaces, failures.
#include "ZelImageRenderer.h"

#include "ZelHeap.h"

#include "ZelTestSupport.h"
#include "ShaderTestSupport.h"

#include <gtest/gtest.h>

using zel_test::LogCapture;

namespace
{
// Compares channel by channel, with a difference equal to the tolerance still accepted. Lists of
// different length never match, so a pixel that could not be read fails the check instead of
// passing on a shorter loop.
bool near(const std::vector<int> &a, const std::vector<int> &b, int tolerance)
{
	if (a.size() != b.size())
		return false;
	for (size_t i = 0; i < a.size(); ++i)
		if (std::abs(a[i] - b[i]) > tolerance)
			return false;
	return true;
}
} // namespace

TEST(ImageRenderer, SolidColours)
{
	struct Case
	{
		const char *name;
		ZelColor color;
		GLuint internalFormat;
		std::vector<int> bgra;
	};
	// The alpha of the colour picks the format: full alpha gives a texture without an alpha
	// channel, which still reads back as 255. Colours are multiplied by alpha, so half red is
	// 127.5 in both red and alpha, within 1 of 128, and the clear colour loses its 0.2, 0.4 and
	// 0.6 altogether.
	const Case cases[] = {
	    {"half red", {1, 0, 0, 0.5f}, GL_RGBA, {0, 0, 128, 128}},
	    {"opaque red", {1, 0, 0, 1}, GL_RGB, {0, 0, 255, 255}},
	    {"clear", {0.2f, 0.4f, 0.6f, 0}, GL_RGBA, {0, 0, 0, 0}},
	};
	for (const Case &c : cases)
	{
		SCOPED_TRACE(c.name);
		Held image(ZelImage_makeColorImage(2, 2, c.color));
		ASSERT_NE(nullptr, image.image);
		EXPECT_EQ(2ul, image->pixelsWide);
		EXPECT_EQ(c.internalFormat, image->glInternalFormat);
		EXPECT_EQ((GLuint)GL_TEXTURE_2D, image->glTextureTarget);
		for (unsigned long y = 0; y < 2; ++y)
			for (unsigned long x = 0; x < 2; ++x)
				EXPECT_TRUE(near(c.bgra, pixelAt(image, x, y), 1)) << x << "," << y;
	}
	EXPECT_EQ(nullptr, ZelImage_makeColorImage(0, 2, ZelColor_makeWithRGBA(1, 0, 0, 1)));
	EXPECT_EQ(nullptr, ZelImage_makeColorImage(2, 0, ZelColor_makeWithRGBA(1, 0, 0, 1)));

	// The colour JSON form of images renders one.
	Held fromJson(ZelImage_makeFromString("{\"pixelsWide\":3,\"pixelsHigh\":2,\"color\":[0,1,0,1]}"));
	ASSERT_NE(nullptr, fromJson.image);
	EXPECT_EQ(3ul, fromJson->pixelsWide);
	// The last pixel of the 3x2 image, so the colour must have reached the far corner.
	EXPECT_EQ((std::vector<int>{0, 255, 0, 255}), pixelAt(fromJson, 2, 1));
}

TEST(ImageRenderer, DepthsSizesAndFailures)
{
	HeldShader translucent(ZelShader_makeUnlitColorShader(ZelColor_makeWithRGBA(1, 1, 1, 0.5f)));
	HeldShader opaque(ZelShader_makeUnlitColorShader(ZelColor_makeWithRGBA(1, 1, 1, 1)));
	struct Case
	{
		ZelShader shader;
		ZelImageColorDepth depth;
		GLuint internalFormat;
	};
	// The format follows from two things: the depth sets the bits per channel, and the shader's
	// transparency decides whether there is an alpha channel.
	const Case cases[] = {
	    {translucent, ZelImageColorDepth_8, GL_RGBA},         {translucent, ZelImageColorDepth_16, GL_RGBA16F_ARB},
	    {translucent, ZelImageColorDepth_32, GL_RGBA32F_ARB}, {opaque, ZelImageColorDepth_8, GL_RGB},
	    {opaque, ZelImageColorDepth_16, GL_RGB16F_ARB},
	};
	for (const Case &c : cases)
	{
		Held image(ZelImageRenderer_render(c.shader, 4, 3, c.depth));
		ASSERT_NE(nullptr, image.image);
		EXPECT_EQ(c.internalFormat, image->glInternalFormat) << c.depth;
	}

	LogCapture log;
	EXPECT_EQ(nullptr, ZelImageRenderer_render(opaque, 0, 3, ZelImageColorDepth_8));
	EXPECT_EQ(nullptr, ZelImageRenderer_render(opaque, 3, 0, ZelImageColorDepth_8));
	// Cut to 16 bits, 70000 would become 70000 - 65536 = 4464, a size that could be rendered
	// without any error.
	EXPECT_EQ(nullptr, ZelImageRenderer_render(opaque, 70000, 3, ZelImageColorDepth_8)); // not cut to 16 bits
	EXPECT_EQ(nullptr, ZelImageRenderer_render(nullptr, 3, 3, ZelImageColorDepth_8));
	EXPECT_TRUE(log.contains("Can't render 70000x3 pixels"));

	// A shader without a program: nothing drawn, the pool gets its texture back.
	HeldShader broken(ZelShader_make("broken"));
	// `nothing` is not declared, so the fragment shader can't compile.
	ZelShader_addSource(broken, ZelMesh_IndividualTriangles, "", "", "void main() { gl_FragColor = nothing; }\n");
	{
		// Leaves a 7x5 texture in the pool once the block ends and the image is released. The
		// failing render can then take that one and give it back, which keeps the free count
		// level; a texture newly allocated for it would raise the count on its return.
		Held warm(ZelImageRenderer_render(opaque, 7, 5, ZelImageColorDepth_8));
	}
	unsigned long freeBefore = ZelGlTexturePool_getFreeCount();
	EXPECT_EQ(nullptr, ZelImageRenderer_render(broken, 7, 5, ZelImageColorDepth_8));
	EXPECT_EQ(freeBefore, ZelGlTexturePool_getFreeCount());

	// A shader that compiles but can't be activated (its image has no
	// texture): reported, and the pool gets its texture back too.
	{
		// Warmed with the translucent shader this time, because the shader under test draws a
		// translucent image and so needs a texture with an alpha channel.
		Held warm(ZelImageRenderer_render(translucent, 7, 5, ZelImageColorDepth_8));
	}
	Held untextured(solidImage(7, 5, {0, 0, 255, 128}));
	HeldShader copy(ZelShader_makeUnlitAlphaPassthruImageShader(untextured, false));
	{
		WithheldPixels withheld(untextured);
		// Counted again after the pixels are withheld, so that only the failed render can change
		// the number.
		freeBefore = ZelGlTexturePool_getFreeCount();
		EXPECT_EQ(nullptr, ZelImageRenderer_render(copy, 7, 5, ZelImageColorDepth_8));
		EXPECT_EQ(freeBefore, ZelGlTexturePool_getFreeCount());
	}
	EXPECT_TRUE(log.contains("Shader activation failed."));
	EXPECT_EQ(nullptr, ZelImageRenderer_make());
}

TEST(ImageRenderer, RendersIntoSharedSurfacesMarkedAsSent)
{
	HeldShader shader(ZelShader_makeUnlitColorShader(ZelColor_makeWithRGBA(0, 0, 1, 1)));
	// In this mode the number returned is the ID of an IOSurface, not a texture name, which is why
	// it goes to `IOSurfaceLookup` next.
	GLuint id = ZelImageRenderer_draw_internal(shader, 6, 4, ZelImageColorDepth_8, true, false, 0, nullptr);
	ASSERT_NE(0u, id);
	IOSurfaceRef surface = IOSurfaceLookup(id);
	ASSERT_NE(nullptr, surface);
	EXPECT_EQ(6u, IOSurfaceGetWidth(surface));
	EXPECT_TRUE(ZelIoSurface_isAwaitingSignal(surface));
	auto *pixels = (const unsigned char *)IOSurfaceGetBaseAddress(surface);
	EXPECT_EQ((std::vector<int>{255, 0, 0, 255}), (std::vector<int>{pixels[0], pixels[1], pixels[2], pixels[3]}));
	// The test plays the receiver here: it signals that it is done with the surface, then releases
	// the reference that the lookup gave it.
	ZelIoSurfacePool_signal(surface);
	CFRelease(surface);
}

TEST(ImageRenderer, FrameIndexCountsRenders)
{
	// The shader writes the frame index divided by 255, so an 8-bit channel reads back as the
	// index itself: the third render gives 2 / 255, stored as 2. Counting starts at 0 for this new
	// shader.
	HeldShader shader(ZelShader_make("frames"));
	ZelShader_addSource(shader, ZelMesh_IndividualTriangles, "", "",
	                    "uniform int FRAMEINDEX;\nvoid main() { gl_FragColor = vec4(float(FRAMEINDEX) / 255.); }\n");
	// Without this the result would have no alpha channel, and alpha would read back as 255
	// instead of the index.
	ZelShader_setTransparent(shader, true);
	for (int expected : {0, 1, 2})
	{
		Held image(ZelImageRenderer_render(shader, 1, 1, ZelImageColorDepth_8));
		EXPECT_EQ((std::vector<int>{expected, expected, expected, expected}), pixelAt(image, 0, 0));
	}
}

TEST(ImageRenderer, CopiesFlipResizeAndKeepDepthAndScale)
{
	// Bottom row blue, top row red (rows bottom first).
	std::vector<unsigned char> bytes = solid(100 * 25, {255, 0, 0, 255});
	std::vector<unsigned char> red = solid(100 * 25, {0, 0, 255, 255});
	bytes.insert(bytes.end(), red.begin(), red.end());
	Held source(makeImage(bytes, GL_BGRA, 100, 50));
	source->scaleFactor = 2;

	Held same(ZelImage_makeCopy(source, false, 0, 0, false));
	ASSERT_NE(nullptr, same.image);
	// Different textures with equal pixels: a real copy, not a second handle on the source's
	// texture.
	EXPECT_NE(ZelImage_getGlTextureName(source), ZelImage_getGlTextureName(same));
	EXPECT_TRUE(ZelImage_areEqual(source, same));
	EXPECT_EQ(2.f, same->scaleFactor);

	Held flipped(ZelImage_makeCopy(source, true, 0, 0, false));
	EXPECT_EQ((std::vector<int>{0, 0, 255, 255}), pixelAt(flipped, 10, 0));
	EXPECT_EQ((std::vector<int>{255, 0, 0, 255}), pixelAt(flipped, 10, 49));

	// A size of 0 keeps that side as it is in the source. The other side isn't adjusted to match,
	// so 100x50 becomes 100x20 and the proportions change.
	Held smaller(ZelImage_makeCopy(source, false, 0, 20, false));
	EXPECT_EQ(100ul, smaller->pixelsWide);
	EXPECT_EQ(20ul, smaller->pixelsHigh);

	// An opaque source copies without alpha, unless it is forced.
	Held rgb(makeImage(solid(4, {1, 2, 3}), GL_BGR, 2, 2));
	EXPECT_EQ((GLuint)GL_RGB, Held(ZelImage_makeCopy(rgb, false, 0, 0, false))->glInternalFormat);
	EXPECT_EQ((GLuint)GL_RGBA, Held(ZelImage_makeCopy(rgb, false, 0, 0, true))->glInternalFormat);
	// Two bytes per channel at this depth: 2 * 2 pixels * 4 channels * 2 bytes = 32 bytes.
	Held deep(makeImage(std::vector<unsigned char>(2 * 2 * 4 * 2, 0), GL_BGRA, 2, 2, 0, ZelImageColorDepth_16));
	EXPECT_EQ((GLuint)GL_RGBA16F_ARB, Held(ZelImage_makeCopy(deep, false, 0, 0, false))->glInternalFormat);

	// A rectangle copy has the same pixels; copying it back gives them too.
	Held rect(ZelImage_makeGlTextureRectangleCopy(source));
	ASSERT_NE(nullptr, rect.image);
	EXPECT_EQ((GLuint)GL_TEXTURE_RECTANGLE, rect->glTextureTarget);
	// Unlike `ZelImage_makeCopy`, the rectangle copy does not take over the source's scale factor
	// of 2.
	EXPECT_EQ(1.f, rect->scaleFactor);
	EXPECT_TRUE(ZelImage_areEqual(source, rect));
	Held back(ZelImage_makeCopy(rect, true, 0, 0, false));
	EXPECT_TRUE(ZelImage_areEqual(flipped, back));

	EXPECT_EQ(nullptr, ZelImage_makeCopy(nullptr, false, 0, 0, false));
	EXPECT_EQ(nullptr, ZelImage_makeGlTextureRectangleCopy(nullptr));
	LogCapture log;
	// Changed only to reach the refusal, and put back right after the call, because the texture is
	// still a 2D one and `source` is used and released as such.
	source->glTextureTarget = GL_TEXTURE_3D;
	EXPECT_EQ(nullptr, ZelImage_makeCopy(source, false, 0, 0, false));
	source->glTextureTarget = GL_TEXTURE_2D;
	EXPECT_TRUE(log.contains("Error: Unknown glTextureTarget GL_TEXTURE_3D"));
}

TEST(ImageRenderer, DrawsTheSameWhateverStateTheContextIsIn)
{
	HeldShader shader(ZelShader_makeUnlitColorShader(ZelColor_makeWithRGBA(0, 1, 0, 0.5f)));
	GLuint framebuffer = 0;
	GLint boundAfter = -1;
	bool blendAfter = false;
	ZelImage image = nullptr;
	// The render has to run inside the same block as the state set up around it. Results leave
	// through the captured variables and are checked afterwards.
	ZelGlContext_perform(
	    [&](CGLContextObj)
	    {
		    // Another renderer's state: its own framebuffer, additive blending.
		    glGenFramebuffers(1, &framebuffer);
		    glBindFramebuffer(GL_FRAMEBUFFER, framebuffer);
		    glEnable(GL_BLEND);
		    glBlendFunc(GL_ONE, GL_ONE);
		    image = ZelImageRenderer_render(shader, 2, 2, ZelImageColorDepth_8);
		    glGetIntegerv(GL_FRAMEBUFFER_BINDING, &boundAfter);
		    blendAfter = glIsEnabled(GL_BLEND);
		    // Leaves a known blend function and the default framebuffer for whatever uses the
		    // context next. The binding was read before this, since 616 must see what the render
		    // left behind.
		    glBlendFunc(GL_ONE, GL_ONE_MINUS_SRC_ALPHA);
		    glBindFramebuffer(GL_FRAMEBUFFER, 0);
		    glDeleteFramebuffers(1, &framebuffer);
	    });
	Held held(image);
	EXPECT_EQ((GLint)framebuffer, boundAfter);
	EXPECT_TRUE(blendAfter);
	EXPECT_TRUE(near({0, 128, 0, 128}, pixelAt(image, 1, 1), 1));
}
