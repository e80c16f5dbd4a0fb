// The shared GL context, its constant names and error log, pixel formats, and
// the texture, buffer and surface pools.
#include "ZelGlContext.h"
#include "ZelGlPool.h"
#include "ZelIoSurface.h"

#include "ZelTestSupport.h"
#include "../runtime/ChildProcess.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

using zel_test::LogCapture;

namespace
{
// Takes over the string that ZelGl_stringForConstant returns and frees it once it is copied. The
// std::string constructor needs a non-null pointer, so a value with no name must yield text too.
std::string constantName(GLenum value)
{
	char *name = ZelGl_stringForConstant(value);
	std::string text = name;
	free(name);
	return text;
}

// Draws `texture` over a 4x4 framebuffer and gives the centre pixel (BGRA).
std::vector<unsigned char> sampleThroughDraw(GLenum target, GLuint texture, int width, int height)
{
	std::vector<unsigned char> pixel(4, 0);
	ZelGlContext_perform(
	    [&](CGLContextObj)
	    {
		    GLuint target2d = 0, framebuffer = 0;
		    glGenTextures(1, &target2d);
		    glBindTexture(GL_TEXTURE_2D, target2d);
		    // The null pointer allocates storage without filling it, so the clear below is what
		    // gives the target defined contents. Its filters stay at GL's defaults because it is
		    // only rendered to, never sampled.
		    glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA, 4, 4, 0, GL_BGRA, GL_UNSIGNED_BYTE, nullptr);
		    glBindTexture(GL_TEXTURE_2D, 0);
		    glGenFramebuffers(1, &framebuffer);
		    glBindFramebuffer(GL_FRAMEBUFFER, framebuffer);
		    glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, target2d, 0);
		    glViewport(0, 0, 4, 4);
		    glClearColor(0, 0, 0, 0);
		    glClear(GL_COLOR_BUFFER_BIT);
		    // Culling and blending are on in the context's baseline state. Here they are off, so
		    // that the quad is drawn whichever way it winds and the texel arrives unmixed; both go
		    // back on at the end, since the next user of the shared context expects them.
		    glDisable(GL_CULL_FACE);
		    glDisable(GL_BLEND);
		    // Fixed-function texturing does the sampling. GL treats an incomplete texture as if
		    // texturing were disabled, so such a texture would show as the plain current colour
		    // and not as its own pixels.
		    glEnable(target);
		    glBindTexture(target, texture);
		    // Rectangle textures are addressed in texels, others from 0 to 1: the far corner of a
		    // 7x3 rectangle texture is (7, 3), that of a 3x5 GL_TEXTURE_2D is (1, 1).
		    float s = target == GL_TEXTURE_RECTANGLE ? (float)width : 1.f;
		    float t = target == GL_TEXTURE_RECTANGLE ? (float)height : 1.f;
		    glBegin(GL_QUADS);
		    glTexCoord2f(0, 0);
		    glVertex2f(-1, -1);
		    glTexCoord2f(s, 0);
		    glVertex2f(1, -1);
		    glTexCoord2f(s, t);
		    glVertex2f(1, 1);
		    glTexCoord2f(0, t);
		    glVertex2f(-1, 1);
		    glEnd();
		    glBindTexture(target, 0);
		    glDisable(target);
		    // The centre of pixel (2, 2) lies at 2.5 / 4 = 0.625 of the target. With linear
		    // filtering that mixes neighbouring texels, so the result is exact only for textures
		    // of one solid colour, as the callers use.
		    glReadPixels(2, 2, 1, 1, GL_BGRA, GL_UNSIGNED_BYTE, pixel.data());
		    glBindFramebuffer(GL_FRAMEBUFFER, 0);
		    glDeleteFramebuffers(1, &framebuffer);
		    glDeleteTextures(1, &target2d);
		    glEnable(GL_BLEND);
		    glEnable(GL_CULL_FACE);
	    });
	return pixel;
}
} // namespace

// The context must be current only while a perform runs, be the same one in a nested perform, and
// start with the blend, cull and depth state that drawing code counts on.
TEST(GlContext, PerformsOnAnyThreadNestedWithTheBaselineState)
{
	ASSERT_TRUE(ZelGlContext_isAvailable());
	EXPECT_EQ(nullptr, CGLGetCurrentContext());
	CGLContextObj outer = nullptr, inner = nullptr;
	// These start at the opposite of what is expected below, so a query that never ran fails the
	// test.
	GLint blendSource = 0, blendDestination = 0;
	GLboolean blend = GL_FALSE, cull = GL_FALSE, depthTest = GL_TRUE, depthMask = GL_FALSE;
	ZelGlContext_perform(
	    [&](CGLContextObj cgl)
	    {
		    outer = cgl;
		    EXPECT_EQ(cgl, CGLGetCurrentContext());
		    ZelGlContext_perform([&](CGLContextObj nested) { inner = nested; });
		    // Still current after the nested perform ended.
		    glGetIntegerv(GL_BLEND_SRC_RGB, &blendSource);
		    glGetIntegerv(GL_BLEND_DST_RGB, &blendDestination);
		    blend = glIsEnabled(GL_BLEND);
		    cull = glIsEnabled(GL_CULL_FACE);
		    depthTest = glIsEnabled(GL_DEPTH_TEST);
		    glGetBooleanv(GL_DEPTH_WRITEMASK, &depthMask);
		    EXPECT_EQ(GL_NO_ERROR, glGetError());
	    });
	EXPECT_NE(nullptr, outer);
	EXPECT_EQ(outer, inner);
	// This pair suits colours already multiplied by their alpha: the result is source +
	// destination * (1 - source alpha).
	EXPECT_EQ(GL_ONE, blendSource);
	EXPECT_EQ(GL_ONE_MINUS_SRC_ALPHA, blendDestination);
	EXPECT_TRUE(blend);
	EXPECT_TRUE(cull);
	EXPECT_FALSE(depthTest);
	EXPECT_TRUE(depthMask);
	EXPECT_EQ(nullptr, CGLGetCurrentContext());
	EXPECT_FALSE(ZelGlContext_isOpenGL32Core(outer));

	// Compatibility profile: luminance textures work.
	ZelGlContext_perform(
	    [](CGLContextObj)
	    {
		    GLuint t = 0;
		    glGenTextures(1, &t);
		    glBindTexture(GL_TEXTURE_2D, t);
		    glTexImage2D(GL_TEXTURE_2D, 0, GL_LUMINANCE8, 2, 2, 0, GL_LUMINANCE, GL_UNSIGNED_BYTE, nullptr);
		    // A core profile has no luminance formats, and the upload would have left an error
		    // here.
		    EXPECT_EQ(GL_NO_ERROR, glGetError());
		    glDeleteTextures(1, &t);
	    });

	// Four threads with 20 performs each must give 80. The counter is atomic, so the total does
	// not itself depend on performs excluding one another.
	std::atomic<int> ran{0};
	std::vector<std::thread> threads;
	for (int i = 0; i < 4; ++i)
		threads.emplace_back(
		    [&]
		    {
			    for (int j = 0; j < 20; ++j)
				    ZelGlContext_perform(
				        [&](CGLContextObj)
				        {
					        GLuint t = 0;
					        glGenTextures(1, &t);
					        glDeleteTextures(1, &t);
					        ++ran;
				        });
		    });
	for (auto &t : threads)
		t.join();
	EXPECT_EQ(80, ran.load());
}

TEST(GlContext, MultisamplingLimitAndTextureSize)
{
	int samples = 0;
	ZelGlContext_perform([&](CGLContextObj cgl) { samples = ZelGlContext_getMaximumSupportedMultisampling(cgl); });
	// Lower bounds only, as the exact limits depend on the renderer. The texture size is asked for
	// outside any perform, so it must not need the caller to have a current context.
	EXPECT_GE(samples, 4);
	EXPECT_GE(ZelGlContext_getMaximumTextureSize(), 4096);
}

TEST(GlContext, ConstantNamesUseTheSystemsSpellings)
{
	// Several GL names can share one number, GL_RGBA16F and GL_RGBA16F_ARB for one, so the table
	// pins down which spelling comes back. The last row is a value without a name, which must come
	// back as its hexadecimal text.
	const std::pair<GLenum, const char *> cases[] = {
	    {GL_RGBA16F_ARB, "GL_RGBA16F_ARB"},
	    {GL_LUMINANCE32F_ARB, "GL_LUMINANCE32F_ARB"},
	    {GL_LUMINANCE_ALPHA16F_ARB, "GL_LUMINANCE_ALPHA16F_ARB"},
	    {GL_RGB32F_ARB, "GL_RGB32F_ARB"},
	    {GL_TEXTURE_RECTANGLE, "GL_TEXTURE_RECTANGLE"},
	    {GL_TEXTURE_2D, "GL_TEXTURE_2D"},
	    {GL_BGRA, "GL_BGRA"},
	    {GL_LUMINANCE8, "GL_LUMINANCE8"},
	    {GL_DEPTH_COMPONENT16, "GL_DEPTH_COMPONENT16"},
	    {GL_RGBA16I_EXT, "GL_RGBA16I_EXT"},
	    {GL_UNSIGNED_INT_8_8_8_8_REV, "GL_UNSIGNED_INT_8_8_8_8_REV"},
	    {GL_INVALID_ENUM, "GL_INVALID_ENUM"},
	    {GL_GEOMETRY_SHADER_EXT, "GL_GEOMETRY_SHADER_EXT"},
	    {0x12345, "0x12345"},
	};
	// constantName gives a std::string, so this compares the text and not the pointers.
	for (const auto &[value, name] : cases)
		EXPECT_EQ(name, constantName(value)) << std::hex << value;
}

TEST(GlContext, PendingErrorsAreLoggedWithTheCallSite)
{
	LogCapture log;
	int errors = -1;
	ZelGlContext_perform(
	    [&](CGLContextObj cgl)
	    {
		    // GL only records the error and carries on; it stays pending until something reads it,
		    // which the next call does.
		    glBindTexture(0x1234, 1); // GL_INVALID_ENUM
		    errors = _ZGL(cgl, "tests/gl/here", 42, "theCaller");
	    });
	EXPECT_EQ(1, errors);
	EXPECT_TRUE(log.contains("tests/gl/here:42"));
	EXPECT_TRUE(log.contains("theCaller"));
	EXPECT_TRUE(log.contains("GL_INVALID_ENUM"));
	// Reading an error clears it, so the second check must find none. The variable still holds 1
	// from the first check, so the 0 is a fresh answer.
	ZelGlContext_perform([&](CGLContextObj cgl) { errors = ZGL(cgl); });
	EXPECT_EQ(0, errors);
}

TEST(GlContext, PixelFormatsDescribeTheirConfiguration)
{
	CGLPixelFormatObj plain = ZelGlContext_makePlatformPixelFormat(false, false, -1);
	CGLPixelFormatObj withDepth = ZelGlContext_makePlatformPixelFormat(true, false, -1);
	ASSERT_NE(nullptr, plain);
	ASSERT_NE(nullptr, withDepth);
	GLint value = -1;
	// The colour size leaves out alpha: 24 is three channels of 8 bits, and the 8 bits of alpha
	// are asked for separately.
	EXPECT_EQ(kCGLNoError, CGLDescribePixelFormat(plain, 0, kCGLPFAColorSize, &value));
	EXPECT_EQ(24, value);
	EXPECT_EQ(kCGLNoError, CGLDescribePixelFormat(plain, 0, kCGLPFAAlphaSize, &value));
	EXPECT_EQ(8, value);
	EXPECT_EQ(kCGLNoError, CGLDescribePixelFormat(withDepth, 0, kCGLPFADepthSize, &value));
	EXPECT_GE(value, 16);
	// The depth query above left 16 or more in the variable, so the -1 read here is an answer and
	// not its starting value.
	EXPECT_EQ(kCGLNoError, CGLDescribePixelFormat(plain, 0, kCGLPFADisplayMask, &value));
	EXPECT_EQ(-1, value);
	// One failure for each argument: an attribute that is not known, a virtual screen past the
	// only one (0), and a null format.
	EXPECT_EQ(kCGLBadAttribute, CGLDescribePixelFormat(plain, 0, 2, &value));
	EXPECT_EQ(kCGLBadValue, CGLDescribePixelFormat(plain, 1, kCGLPFADepthSize, &value));
	EXPECT_EQ(kCGLBadPixelFormat, CGLDescribePixelFormat(nullptr, 0, kCGLPFADepthSize, &value));
	EXPECT_STREQ("invalid pixel format", CGLErrorString(kCGLBadPixelFormat));

	ZelGlContext_perform([&](CGLContextObj cgl)
	                     { EXPECT_EQ(kCGLNoError, CGLGetParameter(cgl, kCGLCPCurrentRendererID, &value)); });
	EXPECT_EQ(ZelGlContext_softwareRendererId, value);
	// The test owns both pixel formats and has to release each one.
	CGLReleasePixelFormat(plain);
	CGLReleasePixelFormat(withDepth);
}

// --- texture pool

TEST(GlTexturePool, AReleasedTextureComesBackCompleteAndSamplesItsPixels)
{
	GLuint first = 0;
	ZelGlContext_perform(
	    [&](CGLContextObj cgl) {
		    first =
		        ZelGlTexturePool_use(cgl, ZelGlTexturePool_Allocate, GL_TEXTURE_2D, GL_RGBA, 3, 5, GL_BGRA, nullptr);
	    });
	ASSERT_NE(0u, first);
	// A texture fresh from the pool has no count yet; the two retains stand for two images sharing
	// it.
	ZelGlTexture_retain(first, nullptr, nullptr);
	ZelGlTexture_retain(first, nullptr, nullptr);
	EXPECT_EQ(2, ZelGlTexture_getRetainCount(first));
	// A release repeats the allocation kind, target, format and size that were given at the use,
	// since the pool hands the texture out again for those same values.
	ZelGlTexture_release(ZelGlTexturePool_Allocate, GL_TEXTURE_2D, GL_RGBA, 3, 5, first);
	EXPECT_EQ(1, ZelGlTexture_getRetainCount(first));
	// A wrap mode set by the previous user is not handed on.
	ZelGlContext_perform(
	    [&](CGLContextObj)
	    {
		    glBindTexture(GL_TEXTURE_2D, first);
		    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_MIRRORED_REPEAT);
		    glBindTexture(GL_TEXTURE_2D, 0);
	    });
	// Read just before the last release: the count going from 1 to 0 must put the texture on the
	// free list, not delete it.
	unsigned long freeBefore = ZelGlTexturePool_getFreeCount();
	ZelGlTexture_release(ZelGlTexturePool_Allocate, GL_TEXTURE_2D, GL_RGBA, 3, 5, first);
	EXPECT_EQ(freeBefore + 1, ZelGlTexturePool_getFreeCount());

	GLuint again = 0, other = 0;
	GLint wrap = 0, minFilter = 0;
	ZelGlContext_perform(
	    [&](CGLContextObj cgl)
	    {
		    again =
		        ZelGlTexturePool_use(cgl, ZelGlTexturePool_Allocate, GL_TEXTURE_2D, GL_RGBA, 3, 5, GL_BGRA, nullptr);
		    // One row taller than the freed texture, so it must be another one: sizes have to
		    // match exactly.
		    other =
		        ZelGlTexturePool_use(cgl, ZelGlTexturePool_Allocate, GL_TEXTURE_2D, GL_RGBA, 3, 6, GL_BGRA, nullptr);
		    glBindTexture(GL_TEXTURE_2D, again);
		    glGetTexParameteriv(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, &wrap);
		    glGetTexParameteriv(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, &minFilter);
		    const unsigned char red[4] = {0, 0, 255, 255}; // BGRA
		    std::vector<unsigned char> pixels;
		    // 3 * 5 = 15 pixels of 4 bytes. A row is 12 bytes, a multiple of GL's default unpack
		    // alignment of 4, so the rows need no padding.
		    for (int i = 0; i < 15; ++i)
			    pixels.insert(pixels.end(), red, red + 4);
		    glTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, 3, 5, GL_BGRA, GL_UNSIGNED_BYTE, pixels.data());
		    glBindTexture(GL_TEXTURE_2D, 0);
	    });
	EXPECT_EQ(first, again);
	EXPECT_NE(first, other);
	// GL's own defaults are GL_REPEAT and a minifying filter that needs mipmaps. With that filter
	// a texture of one level is incomplete, so the pool has to set both parameters itself.
	EXPECT_EQ(GL_CLAMP_TO_EDGE, wrap);
	EXPECT_EQ(GL_LINEAR, minFilter);
	std::vector<unsigned char> sampled = sampleThroughDraw(GL_TEXTURE_2D, again, 3, 5);
	EXPECT_EQ((std::vector<unsigned char>{0, 0, 255, 255}), sampled);
	// Neither texture was retained after this use, so they go back through disuse, which involves
	// no count.
	ZelGlTexturePool_disuse(ZelGlTexturePool_Allocate, GL_TEXTURE_2D, GL_RGBA, 3, 5, again);
	ZelGlTexturePool_disuse(ZelGlTexturePool_Allocate, GL_TEXTURE_2D, GL_RGBA, 3, 6, other);
}

namespace
{
// Written by clientFree and read by the test below, to show how often the callback ran and with
// what.
std::atomic<int> clientCallbacks{0};
GLuint clientTextureSeen = 0;
void *clientContextSeen = nullptr;
// The image pointer that a free callback receives is in fact the texture's record, hence the cast;
// the name and the context are read from there.
void clientFree(struct _ZelImage *image)
{
	auto *record = reinterpret_cast<ZelGlTextureRecord *>(image);
	clientTextureSeen = record->glTextureName;
	clientContextSeen = record->freeCallbackContext;
	++clientCallbacks;
}
} // namespace

TEST(GlTexturePool, AClientTextureGoesToItsCallbackAtTheLastRelease)
{
	GLuint texture = 0;
	// The name comes straight from GL and not from the pool, so it belongs to the client, whose
	// callback must be told when the last image is done with it.
	ZelGlContext_perform([&](CGLContextObj) { glGenTextures(1, &texture); });
	int context = 7;
	ZelGlTexture_retain(texture, clientFree, &context);
	// Passing no callback here must not displace the one given by the first retain.
	ZelGlTexture_retain(texture, nullptr, nullptr); // a second image on it
	ZelGlTexture_release(ZelGlTexturePool_Allocate, GL_TEXTURE_2D, GL_RGBA, 2, 2, texture);
	// The count went from 2 to 1, so the client's texture is still in use and the callback must
	// wait for the next release.
	EXPECT_EQ(0, clientCallbacks.load());
	ZelGlTexture_release(ZelGlTexturePool_Allocate, GL_TEXTURE_2D, GL_RGBA, 2, 2, texture);
	EXPECT_EQ(1, clientCallbacks.load());
	EXPECT_EQ(texture, clientTextureSeen);
	EXPECT_EQ(&context, clientContextSeen);

	LogCapture log;
	// The count is already 0. The extra release may only log: a second callback would have the
	// client free its texture twice.
	ZelGlTexture_release(ZelGlTexturePool_Allocate, GL_TEXTURE_2D, GL_RGBA, 2, 2, texture);
	EXPECT_TRUE(log.contains("released more often than it was retained"));
	EXPECT_EQ(1, clientCallbacks.load());
}

TEST(GlTexturePool, FreeTexturesOverTheBudgetAreDeletedAtTheNextPerform)
{
	std::vector<GLuint> names;
	ZelGlContext_perform(
	    [&](CGLContextObj cgl)
	    {
		    for (int i = 0; i < 4; ++i)
			    names.push_back(ZelGlTexturePool_use(cgl, ZelGlTexturePool_Allocate, GL_TEXTURE_2D, GL_RGBA, 64, 64,
			                                         GL_BGRA, nullptr));
	    });
	// 64 * 64 * 4 is 16384 bytes a texture, so the budget is 32768 and the four freed below, 65536
	// in all, exceed it by two.
	ZelGlTexturePool_setBudget(64 * 64 * 4 * 2); // two of them
	for (GLuint name : names)
		ZelGlTexturePool_disuse(ZelGlTexturePool_Allocate, GL_TEXTURE_2D, GL_RGBA, 64, 64, name);
	// Checked before another perform begins, so the count must already have fallen by now.
	EXPECT_LE(ZelGlTexturePool_getFreeCount(), 2u);
	int alive = 0;
	// glIsTexture needs a current context, and this is the next perform after the trimming: two of
	// the four names must be gone by the time its body runs.
	ZelGlContext_perform(
	    [&](CGLContextObj)
	    {
		    for (GLuint name : names)
			    alive += glIsTexture(name) ? 1 : 0;
	    });
	EXPECT_EQ(2, alive);
	// The budget is shared by the whole process. Left at 32768 bytes, it would have later tests
	// lose textures they expect to get back.
	ZelGlTexturePool_setBudget(256ull << 20);
}

TEST(GlTexturePool, FormatHelpers)
{
	EXPECT_EQ(4u, ZelGlTexture_getChannelCount(GL_BGRA));
	EXPECT_EQ(3u, ZelGlTexture_getChannelCount(GL_RGB));
	EXPECT_EQ(2u, ZelGlTexture_getChannelCount(GL_LUMINANCE_ALPHA));
	EXPECT_EQ(1u, ZelGlTexture_getChannelCount(GL_LUMINANCE));
	// The internal format decides and not the pixel format: four half floats make 8 bytes, where
	// GL_BGRA in bytes would make 4. The next row is a single channel of 4 bytes.
	EXPECT_EQ(8u, ZelGlTexture_getBytesPerPixel(GL_RGBA16F_ARB, GL_BGRA));
	EXPECT_EQ(4u, ZelGlTexture_getBytesPerPixel(GL_LUMINANCE32F_ARB, GL_LUMINANCE));
	EXPECT_TRUE(ZelGlTexture_formatHasAlphaChannel(GL_RGBA));
	EXPECT_FALSE(ZelGlTexture_formatHasAlphaChannel(GL_LUMINANCE8));
	EXPECT_EQ((GLenum)GL_UNSIGNED_BYTE, ZelGlTexture_getType(GL_RGB));
	// Without a context the answer must be 0.
	EXPECT_EQ(0ul, ZelGlTexture_getMaximumTextureBytes(nullptr));
}

// --- buffer pool

TEST(GlBufferPool, BuffersAreCountedAndReused)
{
	GLuint buffer = 0;
	GLint size = 0;
	ZelGlContext_perform(
	    [&](CGLContextObj cgl)
	    {
		    buffer = ZelGlPool_use(cgl, 0, 96);
		    glBindBuffer(GL_ARRAY_BUFFER, buffer);
		    glGetBufferParameteriv(GL_ARRAY_BUFFER, GL_BUFFER_SIZE, &size);
		    glBindBuffer(GL_ARRAY_BUFFER, 0);
	    });
	ASSERT_NE(0u, buffer);
	EXPECT_EQ(96, size);
	ZelGlPool_retain(buffer);
	EXPECT_EQ(1, ZelGlPool_getRetainCount(buffer));
	// This takes the count from 1 to 0 and returns the buffer, which the use of the same kind and
	// size below must then get.
	ZelGlPool_release(0, 96, buffer);
	ZelGlPool_release(0, 96, 0); // accepted
	GLuint again = 0, element = 0;
	ZelGlContext_perform(
	    [&](CGLContextObj cgl)
	    {
		    again = ZelGlPool_use(cgl, 0, 96);
		    // The same size but the other kind (1 instead of 0), so the buffer just reused must
		    // not be handed out for it.
		    element = ZelGlPool_use(cgl, 1, 96);
	    });
	EXPECT_EQ(buffer, again);
	EXPECT_NE(buffer, element);

	// Compared with a reading taken first, as the total also covers whatever else is allocated in
	// the process.
	long long before = ZelGlPool_getVRAMAllocated();
	ZelGlPool_logVRAMAllocated(24);
	EXPECT_EQ(before + 24, ZelGlPool_getVRAMAllocated());
	ZelGlPool_logVRAMFreed(24);
	EXPECT_EQ(before, ZelGlPool_getVRAMAllocated());
}

// --- shared surfaces

namespace
{
// Renders a solid colour into a pooled surface's texture.
ZelIoSurfaceHandle renderSurface(unsigned short width, unsigned short height, const unsigned char bgra[4])
{
	// Stays null if the pool has nothing to give, which the caller can check. Otherwise the
	// surface is returned still in use, and the caller has to pass it to ZelIoSurfacePool_disuse.
	ZelIoSurfaceHandle handle = nullptr;
	ZelGlContext_perform(
	    [&](CGLContextObj cgl)
	    {
		    GLuint texture = 0;
		    handle = ZelIoSurfacePool_use(cgl, width, height, &texture);
		    if (!handle)
			    return;
		    EXPECT_EQ(texture, ZelIoSurfacePool_getTexture(handle));
		    GLuint framebuffer = 0;
		    glGenFramebuffers(1, &framebuffer);
		    glBindFramebuffer(GL_FRAMEBUFFER, framebuffer);
		    // A surface's texture is a rectangle texture, which has level 0 only.
		    glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_RECTANGLE, texture, 0);
		    // The bytes are in BGRA order while glClearColor takes RGBA, so indices 0 and 2 trade
		    // places: {255, 0, 0, 255} becomes (0, 0, 1, 1), blue.
		    glClearColor(bgra[2] / 255.f, bgra[1] / 255.f, bgra[0] / 255.f, bgra[3] / 255.f);
		    glClear(GL_COLOR_BUFFER_BIT);
		    glBindFramebuffer(GL_FRAMEBUFFER, 0);
		    glDeleteFramebuffers(1, &framebuffer);
	    });
	return handle;
}
} // namespace

TEST(IoSurfacePool, WhatIsRenderedIsInTheMemoryForEveryReader)
{
	const unsigned char green[4] = {0, 255, 0, 255};
	ZelIoSurfaceHandle handle = renderSurface(7, 3, green);
	ASSERT_NE(nullptr, handle);
	EXPECT_EQ(7, ZelIoSurfacePool_getWidth(handle));
	EXPECT_EQ(3, ZelIoSurfacePool_getHeight(handle));
	IOSurfaceID id = ZelIoSurfacePool_getId(handle);
	EXPECT_NE(0u, id);

	// Found by its id alone, as a reader elsewhere would. The lookup gives a reference of the
	// test's own, released at the end.
	IOSurfaceRef surface = IOSurfaceLookup(id);
	ASSERT_NE(nullptr, surface);
	EXPECT_EQ(ZelIoSurfacePool_getIOSurfaceRef(handle), surface);
	EXPECT_EQ(7u, IOSurfaceGetWidth(surface));
	// 7 pixels * 4 bytes = 28, so the rows have no padding and the loop below can run through all
	// 7 * 3 = 21 pixels in one go.
	EXPECT_EQ(28u, IOSurfaceGetBytesPerRow(surface));
	auto *pixels = static_cast<const unsigned char *>(IOSurfaceGetBaseAddress(surface));
	for (int p = 0; p < 21; ++p)
		ASSERT_EQ(0, memcmp(pixels + p * 4, green, 4)) << p;

	// Bound to a texture of its own, the surface shows the same pixels.
	GLuint copy = 0;
	ZelGlContext_perform(
	    [&](CGLContextObj cgl)
	    {
		    copy = ZelGlTexturePool_use(cgl, ZelGlTexturePool_AllocateIOSurface, GL_TEXTURE_RECTANGLE, GL_RGBA, 7, 3,
		                                GL_BGRA, surface);
	    });
	ASSERT_NE(0u, copy);
	EXPECT_EQ((std::vector<unsigned char>(green, green + 4)), sampleThroughDraw(GL_TEXTURE_RECTANGLE, copy, 7, 3));
	ZelGlTexturePool_disuse(ZelGlTexturePool_AllocateIOSurface, GL_TEXTURE_RECTANGLE, GL_RGBA, 7, 3, copy);

	// Width 8 does not fit the surface's 7. The context is not a real one, so the size has to be
	// refused before the context is touched.
	EXPECT_EQ(kCGLBadValue, CGLTexImageIOSurface2D(reinterpret_cast<CGLContextObj>(1), GL_TEXTURE_RECTANGLE, GL_RGBA, 8,
	                                               3, GL_BGRA, GL_UNSIGNED_INT_8_8_8_8_REV, surface, 0));
	CFRelease(surface);
	ZelIoSurfacePool_disuse(handle, false);
}

TEST(IoSurfacePool, ASentSurfaceWaitsForItsReaderOrTheTimeout)
{
	const unsigned char blue[4] = {255, 0, 0, 255};
	ZelIoSurfaceHandle sent = renderSurface(5, 5, blue);
	ASSERT_NE(nullptr, sent);
	// Taken before the surface is sent off, because the reader's signal below is given by surface
	// and not by handle.
	IOSurfaceRef surface = ZelIoSurfacePool_getIOSurfaceRef(sent);
	ZelIoSurfacePool_disuse(sent, true);

	// Not reused while its reader has not signalled. (Surfaces are told apart
	// by their ids: a surface let go may leave its handle's memory to the next.)
	ZelIoSurfaceHandle next = renderSurface(5, 5, blue);
	EXPECT_NE(ZelIoSurfacePool_getId(sent), ZelIoSurfacePool_getId(next));
	// False means that no reader is awaited, so this surface is free at once.
	ZelIoSurfacePool_disuse(next, false);

	ZelIoSurfacePool_signal(surface);
	ZelIoSurfaceHandle again = renderSurface(5, 5, blue);
	// After the signal both surfaces are free and of the right size, and the pool may pick either.
	EXPECT_TRUE(again == sent || again == next);
	ZelIoSurfacePool_disuse(again, false);

	// A reader that never signals: after the timeout the surface is let go,
	// with no further use of the pool. A surface rendered meanwhile is
	// another (or, where a busy machine took longer than the timeout to
	// render it, a new one made after the lost one was let go).
	ZelIoSurfacePool_setSentTimeout(0.5);
	ZelIoSurfaceHandle lost = renderSurface(6, 6, blue);
	// Noted while the surface is still in use: after the timeout the handle may no longer stand
	// for it, but the id can still be looked up.
	IOSurfaceID lostId = ZelIoSurfacePool_getId(lost);
	unsigned long count = ZelIoSurfacePool_getCount();
	ZelIoSurfacePool_disuse(lost, true);
	ZelIoSurfaceHandle blocked = renderSurface(6, 6, blue);
	EXPECT_NE(lostId, ZelIoSurfacePool_getId(blocked));
	ZelIoSurfacePool_disuse(blocked, false);
	// (Waited for by its id: the count alone may also fall as other unused
	// surfaces go.)
	EXPECT_TRUE(zeltest::waitUntil(
	    [&]
	    {
		    // A successful lookup takes a reference, which must be dropped on each round or the
		    // polling itself would keep the surface alive. Afterwards the pointer is only compared
		    // with null.
		    IOSurfaceRef gone = IOSurfaceLookup(lostId);
		    CFRelease(gone);
		    return gone == nullptr;
	    }))
	    << "the surface never read was not let go";
	EXPECT_LE(ZelIoSurfacePool_getCount(), count);
	ZelIoSurfaceHandle reused = renderSurface(6, 6, blue);
	// With the lost surface gone, the one returned unsent above is what the pool has left in this
	// size.
	EXPECT_EQ(blocked, reused);
	ZelIoSurfacePool_disuse(reused, false);
	// The timeout applies to the whole pool, so later tests need the longer one back.
	ZelIoSurfacePool_setSentTimeout(5);
}

TEST(IoSurface, LookupTakesOnlyLiveSurfacesOfThisUser)
{
	EXPECT_EQ(nullptr, IOSurfaceLookup(0));
	IOSurfaceRef made = ZelIoSurface_create(4, 4);
	ASSERT_NE(nullptr, made);
	IOSurfaceID id = IOSurfaceGetID(made);
	// This was the only reference, so the surface is freed here and its id must stop resolving.
	CFRelease(made);
	// Freed: the name is gone.
	EXPECT_EQ(nullptr, IOSurfaceLookup(id));
	EXPECT_EQ(nullptr, ZelIoSurface_create(0, 4));
	// Null must be accepted: the wait in the test above also releases the result of a lookup that
	// found nothing.
	CFRelease(nullptr);
}
