// Images: upload from CPU buffers, read-back, lifetime, comparison, JSON and
// summary forms.
#include "ZelImage.h"

#include "ZelHeap.h"
#include "ZelImageRenderer.h"
#include "ZelRectangle.h"

#include "ZelTestSupport.h"
#include "ImageTestSupport.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>

using zel_test::LogCapture;
using zel_test::takeMalloc;

namespace
{
std::string summaryOf(ZelImage image)
{
	return takeMalloc(ZelImage_getSummary(image));
}

// Copies the pixels out, so the result outlives the image. A failed read gives an empty vector,
// which then differs from the expected pixels instead of crashing the test. `bytes` must not
// exceed what the image holds in that format, because nothing here checks it.
std::vector<unsigned char> readBack(ZelImage image, GLuint format, size_t bytes)
{
	const unsigned char *buffer = ZelImage_getBuffer(image, format);
	if (!buffer)
		return {};
	return std::vector<unsigned char>(buffer, buffer + bytes);
}

// BGRA pixels as RGBA (and back).
std::vector<unsigned char> redAndBlueSwapped(std::vector<unsigned char> pixels)
{
	// The bound i + 3 < size stops before an incomplete last pixel, so the swap never reaches past
	// the end: 8 bytes give i = 0 and 4.
	for (size_t i = 0; i + 3 < pixels.size(); i += 4)
		std::swap(pixels[i], pixels[i + 2]);
	return pixels;
}

// What the work since construction did to the GL context and the texture
// pool: performs entered, texture bytes booked, textures waiting for reuse.
struct GlFootprint
{
	// The member initialisers take the baseline, so an object must be constructed before the work
	// it is to measure.
	unsigned long performs = ZelGlContext_getPerformCount();
	long long bytes = ZelGlPool_getVRAMAllocated();
	unsigned long pooled = ZelGlTexturePool_getFreeCount();

	unsigned long performsSince() const { return ZelGlContext_getPerformCount() - performs; }
	long long bytesSince() const { return ZelGlPool_getVRAMAllocated() - bytes; }
	// Signed on both sides, because the pool can also shrink: from 3 free textures to 2 must give
	// -1, where unsigned counts would wrap.
	long pooledSince() const { return (long)ZelGlTexturePool_getFreeCount() - (long)pooled; }
};

// A texture the pool will hand out next for that internal format and size,
// whose storage is only 1x1: filling it as the size says is a GL error.
GLuint poolATooSmallTexture(GLenum internalFormat, GLenum format, unsigned short width, unsigned short height)
{
	GLuint texture = 0;
	ZelGlContext_perform(
	    [&](CGLContextObj cgl)
	    {
		    // Asks for the full size first, so that the texture is one the pool itself made for
		    // this internal format and size.
		    texture = ZelGlTexturePool_use(cgl, ZelGlTexturePool_Allocate, GL_TEXTURE_2D, internalFormat, width, height,
		                                   format, nullptr);
		    glBindTexture(GL_TEXTURE_2D, texture);
		    // Redefines the storage behind the pool's back. The pool goes on filing the texture
		    // under width x height, while GL now has a single pixel for it.
		    glTexImage2D(GL_TEXTURE_2D, 0, (GLint)internalFormat, 1, 1, 0, format, GL_UNSIGNED_BYTE, nullptr);
		    glBindTexture(GL_TEXTURE_2D, 0);
	    });
	// Given back under the full size, not 1x1: the next request for that size has to find it.
	ZelGlTexturePool_disuse(ZelGlTexturePool_Allocate, GL_TEXTURE_2D, internalFormat, width, height, texture);
	return texture;
}
} // namespace

// Runs each kind of buffer image through its whole life and checks at the end that the GL lock was
// never entered, no texture bytes were booked and the pool gained nothing. Each operation in the
// loop must therefore be one that the CPU copy can answer.
TEST(Image, BufferImagesAnswerCpuWorkWithoutTakingTheGlLockOrATexture)
{
	struct Case
	{
		const char *name;
		GLuint format;
		ZelImageColorDepth depth;
		unsigned int bytesPerPixel;
		// 0 means tightly packed rows. Otherwise it is the distance between row starts, as in the
		// repacked case: 23 bytes for rows of 5 * 4 = 20, leaving 3 bytes of padding.
		unsigned long bytesPerRow;
		GLuint cachedFormat; // the read-back the given (or repacked) buffer answers
	};
	const Case cases[] = {
	    {"BGRA", GL_BGRA, ZelImageColorDepth_8, 4, 0, GL_BGRA},
	    {"BGRA, repacked", GL_BGRA, ZelImageColorDepth_8, 4, 23, GL_BGRA},
	    {"RGB", GL_RGB, ZelImageColorDepth_8, 3, 0, GL_RGB},
	    {"luminance", GL_LUMINANCE, ZelImageColorDepth_8, 1, 0, GL_LUMINANCE},
	    {"16-bit BGRA", GL_BGRA, ZelImageColorDepth_16, 8, 0, GL_RGBA16F_ARB},
	};
	const unsigned long width = 5, height = 3;
	for (const Case &c : cases)
	{
		SCOPED_TRACE(c.name);
		unsigned long rowBytes = width * c.bytesPerPixel, stride = c.bytesPerRow ? c.bytesPerRow : rowBytes;
		std::vector<unsigned char> laidOut(stride * height, 0xEE), tight;
		for (unsigned long y = 0; y < height; ++y)
			for (unsigned long i = 0; i < rowBytes; ++i)
			{
				// The largest value is 39 * 5 + 2 * 17 + 1 = 230, in the 16-bit case, so no byte
				// wraps, none is zero, and none equals the 0xEE padding. Padding that slipped into
				// the result would show, and the image can't pass for empty or black.
				laidOut[y * stride + i] = (unsigned char)(i * 5 + y * 17 + 1);
				tight.push_back(laidOut[y * stride + i]);
			}
		int freedBefore = freedBuffers();
		// Taken before the images are made, so that making them counts as well.
		GlFootprint footprint;
		{
			Held image(makeImage(laidOut, c.format, width, height, c.bytesPerRow, c.depth));
			Held twin(makeImage(laidOut, c.format, width, height, c.bytesPerRow, c.depth));
			ASSERT_NE(nullptr, image.image);
			const unsigned char *own = ZelImage_getBuffer(image, c.cachedFormat);
			ASSERT_NE(nullptr, own);
			EXPECT_EQ(tight, std::vector<unsigned char>(own, own + tight.size()));
			// Asked only where the cached buffer is BGRA, because these calls too fall under the
			// check for zero performs below.
			if (c.cachedFormat == GL_BGRA)
			{
				EXPECT_TRUE(ZelImage_areEqual(image, twin));
				EXPECT_FALSE(ZelImage_isEmpty(image));
				EXPECT_FALSE(ZelImage_isBlackOrTransparent(image, 0));
			}
			EXPECT_TRUE(ZelImage_areEqual(image, image));
			json_object *js = ZelImage_getJson(image);
			// Asking for the size the image already has gives back the same record, not a second
			// one on its texture, so no texture has to be made.
			EXPECT_EQ(image.image, ZelImage_makeFromJsonWithDimensions(js, width, height));
			json_object_put(js);
			// Equal sizes: neither image comes before the other.
			EXPECT_FALSE(ZelImage_isLessThan(image, twin));
			// The width is 2 in the rectangle's units whatever the pixel size, here for 5 pixels.
			EXPECT_EQ(2.f, ZelImage_getRectangle(image).size.x);
		}
		// Checked after the scope has closed, so that releasing both images is included in the
		// measurement.
		EXPECT_EQ(0ul, footprint.performsSince());
		EXPECT_EQ(0ll, footprint.bytesSince());
		EXPECT_EQ(0l, footprint.pooledSince()); // freeing them gave the pool nothing
		// One free for each image, and this holds for the repacked case too, where the image
		// answers from another buffer than the one it was given.
		EXPECT_EQ(freedBefore + 2, freedBuffers());
	}
}

TEST(Image, ATextureIsMadeOnceWhenFirstNeededAndCountedFromThen)
{
	// A size no other test uses, so the pool has no texture of it to hand out.
	const unsigned long width = 13, height = 7;
	// 13 * 7 * 4 = 364 bytes, the amount the pool should book once the texture exists.
	const long long textureBytes = width * height * 4;
	std::vector<unsigned char> pixels = bgraPattern(width, height);
	GlFootprint footprint;
	GLuint texture = 0;
	{
		// Making the image books nothing yet. The first request for the texture name below is what
		// creates the texture.
		Held image(makeImage(pixels, GL_BGRA, width, height));
		EXPECT_EQ(0ll, footprint.bytesSince());

		texture = ZelImage_getGlTextureName(image);
		ASSERT_NE(0u, texture);
		EXPECT_EQ(textureBytes, footprint.bytesSince());
		EXPECT_EQ(1, ZelGlTexture_getRetainCount(texture));
		// A fresh count, because making the texture has already entered the context. Only the
		// second request for the name is measured here.
		unsigned long performs = ZelGlContext_getPerformCount();
		EXPECT_EQ(texture, ZelImage_getGlTextureName(image));
		EXPECT_EQ(performs, ZelGlContext_getPerformCount()); // a made texture is read without the lock

		// What GL holds is what the buffer held.
		EXPECT_EQ(redAndBlueSwapped(pixels), readBack(image, GL_RGBA, pixels.size()));
		// Reading back in another format used the texture already made: no second one was booked
		// and none was returned.
		EXPECT_EQ(textureBytes, footprint.bytesSince());
		EXPECT_EQ(0l, footprint.pooledSince());
	}
	// The image's end moves its texture to the pool's free list, and the retain count falls from 1
	// to 0.
	EXPECT_EQ(1l, footprint.pooledSince());
	EXPECT_EQ(0, ZelGlTexture_getRetainCount(texture));
}

// Plants a texture with 1x1 storage in the pool, so that the upload of an 11x9 image fails inside
// GL. Everything that needs the texture must then report failure and leave the image usable, and a
// later try must succeed once the storage is right.
TEST(Image, ATextureThatCantBeFilledFailsWhatNeedsItAndIsTriedAgain)
{
	const unsigned short width = 11, height = 9;
	// Format and size must match what the luminance image below will request, or the pool would
	// hand that image some other texture and nothing would fail.
	GLuint tooSmall = poolATooSmallTexture(GL_LUMINANCE8, GL_LUMINANCE, width, height);
	ASSERT_NE(0u, tooSmall);
	LogCapture log;
	void *given = nullptr;
	// `given` receives the address of the buffer handed to the image, so the test can recognise
	// that buffer later.
	Held image(makeImage(solid(width * height, {77}), GL_LUMINANCE, width, height, 0, ZelImageColorDepth_8, &given));
	ASSERT_NE(nullptr, image.image);

	// The CPU copy is luminance, so a BGRA answer has to come from the texture, and this is the
	// first call that tries to make it.
	EXPECT_EQ(nullptr, ZelImage_getBuffer(image, GL_BGRA));
	EXPECT_TRUE(log.contains("Error: Couldn't make the texture of a 11x9 image from its pixels."));
	EXPECT_EQ(0u, ZelImage_getGlTextureName(image));
	// With no texture to ask, the wrap mode is reported as None.
	EXPECT_EQ(ZelImageWrapMode_None, ZelImage_getWrapMode(image));
	EXPECT_EQ(nullptr, ZelImage_makeCopy(image, false, 0, 0, false));
	EXPECT_TRUE(log.contains("has no texture for its image"));
	EXPECT_EQ(nullptr, ZelImage_getInterprocessJson(image));
	json_object *js = ZelImage_getJson(image);
	// 4x4 differs from the image's 11x9, so this needs a second record on the texture, and there
	// is none. Asking for 11x9 would only return the image itself.
	EXPECT_EQ(nullptr, ZelImage_makeFromJsonWithDimensions(js, 4, 4));
	json_object_put(js);
	EXPECT_EQ(given, ZelImage_getBuffer(image, GL_LUMINANCE)); // the CPU copy is untouched

	// The texture went back to the pool each time; with its storage right,
	// the next operation that needs it succeeds.
	ZelGlContext_perform(
	    [&](CGLContextObj cgl)
	    {
		    // Getting the planted name again proves that the failed attempts returned the texture
		    // and did not leak it.
		    GLuint again = ZelGlTexturePool_use(cgl, ZelGlTexturePool_Allocate, GL_TEXTURE_2D, GL_LUMINANCE8, width,
		                                        height, GL_LUMINANCE, nullptr);
		    EXPECT_EQ(tooSmall, again);
		    glBindTexture(GL_TEXTURE_2D, again);
		    // Gives the texture the storage its size promises: 11x9 in place of 1x1.
		    glTexImage2D(GL_TEXTURE_2D, 0, GL_LUMINANCE8, width, height, 0, GL_LUMINANCE, GL_UNSIGNED_BYTE, nullptr);
		    glBindTexture(GL_TEXTURE_2D, 0);
	    });
	// It must be free again before the next read, which takes it from the pool for the image.
	ZelGlTexturePool_disuse(ZelGlTexturePool_Allocate, GL_TEXTURE_2D, GL_LUMINANCE8, width, height, tooSmall);
	std::vector<unsigned char> bgra = readBack(image, GL_BGRA, width * height * 4);
	EXPECT_EQ(solid(width * height, {0, 0, 77, 255}), bgra); // luminance reads back as red
	// The image now keeps the texture that failed before.
	EXPECT_EQ(tooSmall, ZelImage_getGlTextureName(image));
}

// The given buffer answers the format it came in, at the same address. Another format costs one
// read of the texture into a buffer of its own, which the image keeps beside the first.
TEST(Image, ABgraUploadAnswersItsOwnFormatWithTheGivenBufferAndOthersByOneRead)
{
	int freedBefore = freedBuffers();
	std::vector<unsigned char> pixels = bgraPattern(3, 2);
	void *given = nullptr;
	{
		Held image(makeImage(pixels, GL_BGRA, 3, 2, 0, ZelImageColorDepth_8, &given));
		ASSERT_NE(nullptr, image.image);
		EXPECT_EQ(3ul, image->pixelsWide);
		EXPECT_EQ(2ul, image->pixelsHigh);
		// BGRA is only the byte order of the upload; the texture itself is stored as GL_RGBA.
		EXPECT_EQ((GLuint)GL_RGBA, image->glInternalFormat);
		EXPECT_EQ((GLuint)GL_TEXTURE_2D, image->glTextureTarget);
		EXPECT_EQ(1.f, image->scaleFactor);

		EXPECT_EQ(given, ZelImage_getBuffer(image, GL_BGRA));
		const unsigned char *rgba = ZelImage_getBuffer(image, GL_RGBA);
		ASSERT_NE(nullptr, rgba);
		EXPECT_NE(given, (const void *)rgba);
		// Six pixels, 3x2. Bytes 0 and 2 trade places between BGRA and RGBA, while green and alpha
		// stay where they are.
		for (int p = 0; p < 6; ++p)
		{
			EXPECT_EQ(pixels[p * 4 + 2], rgba[p * 4 + 0]) << p;
			EXPECT_EQ(pixels[p * 4 + 1], rgba[p * 4 + 1]) << p;
			EXPECT_EQ(pixels[p * 4 + 0], rgba[p * 4 + 2]) << p;
			EXPECT_EQ(pixels[p * 4 + 3], rgba[p * 4 + 3]) << p;
		}
		EXPECT_EQ(rgba, ZelImage_getBuffer(image, GL_RGBA)); // read once, kept
		// Adding the RGBA buffer neither freed nor replaced the given one.
		EXPECT_EQ(freedBefore, freedBuffers());
	}
	EXPECT_EQ(freedBefore + 1, freedBuffers()); // the image freed what it was given, once
}

// Lays out the same pixels with different row strides and expects two things each time: a tight
// buffer in the upload's format, and, for BGRA and RGB, the same pixels in the texture.
TEST(Image, RowStridesAreReadAsTheRowsWereLaidOut)
{
	struct Case
	{
		const char *name;
		GLuint format;
		unsigned int channels;
		unsigned long width, height, bytesPerRow;
		bool sameBufferAnswersTheFormat;
	};
	// Strides of 304 and 16 are RGB rows of 303 and 15 bytes rounded up to a multiple of 4 or 2. A
	// stride of 416 is a whole number of pixels, 104, so a row length can describe it. 402 and 401
	// are not multiples of 4, so those rows have to be repacked.
	const Case cases[] = {
	    {"tight, stride 0", GL_BGRA, 4, 5, 3, 0, true},
	    {"tight, stride = row", GL_BGRA, 4, 5, 3, 20, true},
	    {"RGB padded to 4", GL_RGB, 3, 101, 3, 304, false},
	    {"RGB padded to 2", GL_RGB, 3, 5, 3, 16, false},
	    {"one channel, row length", GL_LUMINANCE, 1, 100, 3, 101, false},
	    {"RGBA, row length", GL_BGRA, 4, 100, 3, 416, false},
	    {"RGBA, 402 bytes: repacked", GL_BGRA, 4, 100, 3, 402, true},
	    {"RGBA, 401 bytes: repacked", GL_BGRA, 4, 100, 3, 401, true},
	};
	for (const Case &c : cases)
	{
		SCOPED_TRACE(c.name);
		unsigned long rowBytes = c.width * c.channels;
		unsigned long stride = c.bytesPerRow ? c.bytesPerRow : rowBytes;
		std::vector<unsigned char> laidOut(stride * c.height, 0xEE); // padding bytes are junk
		std::vector<unsigned char> tight;
		for (unsigned long y = 0; y < c.height; ++y)
			for (unsigned long i = 0; i < rowBytes; ++i)
			{
				// The cast keeps the low 8 bits: i = 50 in row 0 gives 350, stored as 94.
				unsigned char v = (unsigned char)(i * 7 + y * 13);
				laidOut[y * stride + i] = v;
				tight.push_back(v);
			}
		void *given = nullptr;
		Held image(makeImage(laidOut, c.format, c.width, c.height, c.bytesPerRow, ZelImageColorDepth_8, &given));
		ASSERT_NE(nullptr, image.image);
		const unsigned char *own = ZelImage_getBuffer(image, c.format);
		ASSERT_NE(nullptr, own);
		// The given buffer may answer only if its rows are already tight. Strides 0 and 20 for
		// rows of 20 bytes qualify. The repacked cases carry the flag too, but 402 > 400 makes the
		// right side false, so a different buffer is expected there.
		EXPECT_EQ(c.sameBufferAnswersTheFormat && c.bytesPerRow <= rowBytes, own == given);
		EXPECT_EQ(tight, std::vector<unsigned char>(own, own + tight.size()));
		// What GL holds, read back in another layout.
		if (c.format == GL_BGRA)
			EXPECT_EQ(redAndBlueSwapped(tight), readBack(image, GL_RGBA, tight.size()));
		else if (c.format == GL_RGB)
		{
			// Asking for BGR, not RGB, keeps the image from answering with a buffer it already
			// has. The first and third bytes of each pixel then come back exchanged.
			std::vector<unsigned char> bgr = readBack(image, GL_BGR, tight.size());
			// Must hold before the loop, which indexes `bgr` by the size of `tight`; a failed read
			// gives an empty vector.
			ASSERT_EQ(tight.size(), bgr.size());
			for (size_t i = 0; i < tight.size(); i += 3)
				ASSERT_TRUE(bgr[i] == tight[i + 2] && bgr[i + 1] == tight[i + 1] && bgr[i + 2] == tight[i]) << i;
		}
	}
}

TEST(Image, ShortRowsAreRefusedAndThePixelsStayTheCallers)
{
	LogCapture log;
	int freedBefore = freedBuffers();
	// A row of 100 BGRA pixels needs 400 bytes. At 399 it is one short, which the log reports as
	// leftoverBytes = -1.
	std::vector<unsigned char> pixels(399 * 2);
	EXPECT_EQ(nullptr, makeImage(pixels, GL_BGRA, 100, 2, 399));
	// No buffer was freed: a refused image never took ownership.
	EXPECT_EQ(freedBefore, freedBuffers());
	EXPECT_TRUE(log.contains("Not sure how to handle this stride:"));
	EXPECT_TRUE(log.contains("\t100x2"));
	EXPECT_TRUE(log.contains("\tbytesPerRow   = 399"));
	EXPECT_TRUE(log.contains("\tbytesPerPixel = 4"));
	EXPECT_TRUE(log.contains("\tleftoverBytes = -1"));
}

// Goes through the arguments the makers refuse. Each refusal must return null and leave ownership
// where it was, so the count of freed buffers stays the same throughout.
TEST(Image, SizesAndArgumentsThatMakeNoImage)
{
	LogCapture log;
	std::vector<unsigned char> pixels(64, 1);
	int freedBefore = freedBuffers();
	EXPECT_EQ(nullptr, makeImage(pixels, GL_BGRA, 0, 4));
	EXPECT_EQ(nullptr, makeImage(pixels, GL_BGRA, 4, 0));
	EXPECT_EQ(nullptr, makeImage(pixels, GL_BGRA, 70000, 1)); // not cut to 16 bits
	// A negative width turned unsigned is huge, while its low 16 bits, 65532, would look like a
	// plausible size.
	EXPECT_EQ(nullptr, makeImage(pixels, GL_BGRA, (unsigned long)-4, 1));
	EXPECT_EQ(freedBefore, freedBuffers());
	EXPECT_TRUE(log.contains("larger than the largest texture"));
	// These are real GL constants, but not pixel formats an image can be made from.
	EXPECT_EQ(nullptr, makeImage(pixels, GL_RED, 4, 4));
	EXPECT_EQ(nullptr, makeImage(pixels, GL_DEPTH_COMPONENT, 4, 4));
	EXPECT_EQ(freedBefore, freedBuffers());
	EXPECT_TRUE(log.contains("Error: Can't make an image of pixels in format GL_RED."));
	EXPECT_EQ(nullptr, ZelImage_makeFromBuffer(nullptr, GL_BGRA, 2, 2, ZelImageColorDepth_8, [](void *) {}));

	// Name 0 is GL's "no texture". The next calls use a nonzero name, so that only the size is
	// left to object to.
	EXPECT_EQ(nullptr, ZelImage_make(0, GL_RGBA, 2, 2));
	EXPECT_EQ(nullptr, ZelImage_make(5, GL_RGBA, 0, 2));
	EXPECT_EQ(nullptr, ZelImage_make(5, GL_RGBA, 2, 0));
	// 1 << 20 is 1048576, whose low 16 bits are all zero.
	EXPECT_EQ(nullptr, ZelImage_make(5, GL_RGBA, 1u << 20, 2));

	// An image that belongs to the client has to know how to give its texture back, so both makers
	// insist on a callback.
	EXPECT_EQ(nullptr, ZelImage_makeClientOwned(5, GL_RGBA, 2, 2, nullptr, nullptr));
	EXPECT_TRUE(log.contains("Error: freeCallback may not be NULL."));
	EXPECT_EQ(nullptr, ZelImage_makeClientOwnedGlTextureRectangle(5, GL_RGBA, 2, 2, nullptr, nullptr));

	// No free block: refused, with the warning once per process.
	void *kept = malloc(16);
	EXPECT_EQ(nullptr, ZelImage_makeFromBuffer(kept, GL_BGRA, 2, 2, ZelImageColorDepth_8, nullptr));
	EXPECT_EQ(nullptr, ZelImage_makeFromBuffer(kept, GL_BGRA, 2, 2, ZelImageColorDepth_8, nullptr));
	// Two calls, one warning. Because it appears once in a process, nothing that runs earlier in
	// the same process may trigger it, or this capture would count 0.
	EXPECT_EQ(1u, log.count("now take ownership of `pixels`, and therefore `freeCallback` is required.  Since"));
	// The refused calls left the block with the test, which frees it here.
	free(kept);
}

namespace
{
// The free callback is a plain function and can't capture locals, so it reports through these.
// They are never reset, so the test's counts hold for a single run of it in a process.
int clientFrees = 0;
GLuint clientFreed = 0;
void freeClientTexture(ZelImage image)
{
	++clientFrees;
	clientFreed = image->glTextureName;
	// Deleting a texture needs a current context, which ZelGlContext_perform provides.
	ZelGlContext_perform([&](CGLContextObj) { glDeleteTextures(1, &image->glTextureName); });
}
} // namespace

// Two records share one client texture. The owner's callback must wait for the last of them, run
// once, and receive the texture's name.
TEST(Image, ClientOwnedTexturesGoBackToTheirOwner)
{
	GLuint texture = 0;
	ZelGlContext_perform(
	    [&](CGLContextObj)
	    {
		    glGenTextures(1, &texture);
		    glBindTexture(GL_TEXTURE_RECTANGLE, texture);
		    // Storage without pixels is enough, since the test never reads the texture.
		    glTexImage2D(GL_TEXTURE_RECTANGLE, 0, GL_RGBA, 4, 2, 0, GL_BGRA, GL_UNSIGNED_BYTE, nullptr);
		    glBindTexture(GL_TEXTURE_RECTANGLE, 0);
	    });
	ZelImage image = ZelImage_makeClientOwnedGlTextureRectangle(texture, GL_RGBA, 4, 2, freeClientTexture, nullptr);
	ASSERT_NE(nullptr, image);
	EXPECT_EQ((GLuint)GL_TEXTURE_RECTANGLE, image->glTextureTarget);
	// The test's own hold on the image, given up inside the scope below while the second record
	// still lives.
	ZelImage_retain(image);
	{
		// A second record on the same texture (the pointer form at another size).
		json_object *js = ZelImage_getJson(image);
		Held smaller(ZelImage_makeFromJsonWithDimensions(js, 2, 2));
		json_object_put(js);
		ASSERT_NE(nullptr, smaller.image);
		EXPECT_NE(image, smaller.image);
		EXPECT_EQ(texture, ZelImage_getGlTextureName(smaller));
		// The second record takes over the rectangle target as well, not only the name.
		EXPECT_EQ((GLuint)GL_TEXTURE_RECTANGLE, smaller->glTextureTarget);
		// After this only `smaller` stands between the texture and its callback, and the count of
		// 0 shows that it holds it back.
		ZelImage_release(image);
		EXPECT_EQ(0, clientFrees);
	}
	EXPECT_EQ(1, clientFrees);
	EXPECT_EQ(texture, clientFreed);
}

// Tells a failed read apart from an image of zeros: a failure must never be answered as empty,
// black or equal.
TEST(Image, ReadBackFailuresAreDecidedByGlErrors)
{
	LogCapture log;
	// A texture name without storage: nothing can be read.
	GLuint bare = 0;
	ZelGlContext_perform(
	    [&](CGLContextObj cgl) {
		    // NoAllocation yields a name with no storage behind it, so reading from it raises a GL
		    // error.
		    bare = ZelGlTexturePool_use(cgl, ZelGlTexturePool_NoAllocation, GL_TEXTURE_2D, GL_RGBA, 4, 4, GL_BGRA,
		                                nullptr);
	    });
	Held empty(ZelImage_make(bare, GL_RGBA, 4, 4));
	ASSERT_NE(nullptr, empty.image);
	EXPECT_EQ(nullptr, ZelImage_getBuffer(empty, GL_BGRA));
	EXPECT_TRUE(log.contains("OpenGL Error: "));
	EXPECT_FALSE(ZelImage_isEmpty(empty));
	// Even a tolerance of 255, which any pixel value would meet, must not turn a failed read into
	// black.
	EXPECT_FALSE(ZelImage_isBlackOrTransparent(empty, 255));
	Held black(makeImage(solid(16, {0, 0, 0, 0}), GL_BGRA, 4, 4));
	// If the failed read were taken for zeros, it would equal this all-zero image. Both orders are
	// tried, so that the failure is met on either side.
	EXPECT_FALSE(ZelImage_areEqual(empty, black));
	EXPECT_FALSE(ZelImage_areEqual(black, empty));

	// A record larger than its texture is read as a failure, not past the buffer.
	json_object *js = ZelImage_getJson(black);
	// The record claims 8 * 8 * 4 = 256 bytes of RGBA, but the 4x4 texture has only 64.
	Held larger(ZelImage_makeFromJsonWithDimensions(js, 8, 8));
	json_object_put(js);
	ASSERT_NE(nullptr, larger.image);
	EXPECT_EQ(nullptr, ZelImage_getBuffer(larger, GL_RGBA));

	// Pixels that happen to spell "Zel" are pixels.
	std::vector<unsigned char> zel = {'Z', 'e', 'l', 0, 'Z', 'e', 'l', 0};
	Held spelled(makeImage(zel, GL_RGBA, 2, 1));
	// Reading as BGRA turns each "Zel" into "leZ" and shows that the bytes went through the
	// texture.
	std::vector<unsigned char> read = readBack(spelled, GL_BGRA, 8);
	EXPECT_EQ((std::vector<unsigned char>{'l', 'e', 'Z', 0, 'l', 'e', 'Z', 0}), read);
}

TEST(Image, FormatsOfTheReadBackTable)
{
	LogCapture log;
	// 5 pixels of RGB is 15 bytes a row: packed without padding.
	std::vector<unsigned char> pixels = bgraPattern(5, 3);
	Held image(makeImage(pixels, GL_BGRA, 5, 3));
	// 3 rows of 15 bytes make 45. Rows aligned to 4 bytes would start at 0, 16 and 32 and shift
	// every row after the first.
	std::vector<unsigned char> rgb = readBack(image, GL_RGB, 45);
	ASSERT_EQ(45u, rgb.size());
	for (int p = 0; p < 15; ++p)
		EXPECT_TRUE(rgb[p * 3] == pixels[p * 4 + 2] && rgb[p * 3 + 1] == pixels[p * 4 + 1] &&
		            rgb[p * 3 + 2] == pixels[p * 4])
		    << p;
	const unsigned char *la = ZelImage_getBuffer(image, GL_LUMINANCE_ALPHA);
	ASSERT_NE(nullptr, la);
	// Two bytes a pixel, so index 1 is the first pixel's alpha.
	EXPECT_EQ(255, la[1]);
	const unsigned char *half = ZelImage_getBuffer(image, GL_RGBA16F_ARB);
	ASSERT_NE(nullptr, half);
	const unsigned char *floats = ZelImage_getBuffer(image, GL_RGBA32F_ARB);
	ASSERT_NE(nullptr, floats);
	// The last pixel's BGRA as floats: 4/255, 2/255, 6/255, 1.
	const float *last = reinterpret_cast<const float *>(floats) + 14 * 4;
	EXPECT_NEAR(4 / 255.0, last[0], 1e-6);
	EXPECT_NEAR(2 / 255.0, last[1], 1e-6);
	EXPECT_NEAR(6 / 255.0, last[2], 1e-6);
	EXPECT_NEAR(1.0, last[3], 1e-6);
	// For these two formats only success is checked, not the values.
	EXPECT_NE(nullptr, ZelImage_getBuffer(image, GL_R16));
	EXPECT_NE(nullptr, ZelImage_getBuffer(image, GL_RGBA16I_EXT));

	// Not in the table: logged, not cached.
	EXPECT_EQ(nullptr, ZelImage_getBuffer(image, GL_RED));
	// Asked a second time on purpose: two log lines show that the refusal was worked out again and
	// not remembered.
	EXPECT_EQ(nullptr, ZelImage_getBuffer(image, GL_RED));
	EXPECT_EQ(2u, log.count("Error: Unknown format GL_RED."));
	EXPECT_EQ(nullptr, ZelImage_getBuffer(nullptr, GL_BGRA));
}

TEST(Image, DepthImagesAreReadOnlyAsSixteenBitDepth)
{
	LogCapture log;
	GLuint texture = 0;
	ZelGlContext_perform(
	    [&](CGLContextObj cgl)
	    {
		    // Only storage is needed: the test looks at which formats are accepted, not at depth
		    // values.
		    texture = ZelGlTexturePool_use(cgl, ZelGlTexturePool_Allocate, GL_TEXTURE_2D, GL_DEPTH_COMPONENT, 4, 4,
		                                   GL_DEPTH_COMPONENT, nullptr);
	    });
	ASSERT_NE(0u, texture);
	Held depth(ZelImage_make(texture, GL_DEPTH_COMPONENT, 4, 4));
	// The plain depth format counts as 16 bits deep, which is why GL_DEPTH_COMPONENT16 is the one
	// read that works.
	EXPECT_EQ(ZelImageColorDepth_16, ZelImage_getColorDepth(depth));
	EXPECT_NE(nullptr, ZelImage_getBuffer(depth, GL_DEPTH_COMPONENT16));
	EXPECT_EQ(nullptr, ZelImage_getBuffer(depth, GL_BGRA));
	EXPECT_TRUE(
	    log.contains("Error: Image has format GL_DEPTH_COMPONENT, which must be fetched as GL_DEPTH_COMPONENT16."));
}

// Half-float and float uploads must keep a texture format of the same depth. An 8-bit read is a
// conversion into a separate buffer and leaves the deep original in place.
TEST(Image, DeepUploadsKeepTheirPrecisionAndAnswerEightBitReadsByConversion)
{
	// 16-bit BGRA: half floats 0.25, 0.5, 0.75, 1.
	const uint16_t halfPixel[4] = {0x3400, 0x3800, 0x3A00, 0x3C00};
	std::vector<unsigned char> bytes((const unsigned char *)halfPixel, (const unsigned char *)halfPixel + 8);
	bytes.insert(bytes.end(), bytes.begin(), bytes.end());
	void *given = nullptr;
	Held image(makeImage(bytes, GL_BGRA, 2, 1, 0, ZelImageColorDepth_16, &given));
	ASSERT_NE(nullptr, image.image);
	EXPECT_EQ((GLuint)GL_RGBA16F_ARB, image->glInternalFormat);
	EXPECT_EQ(ZelImageColorDepth_16, ZelImage_getColorDepth(image));
	// The upload said BGRA at 16 bits; the same buffer is asked for as GL_RGBA16F_ARB.
	EXPECT_EQ(given, ZelImage_getBuffer(image, GL_RGBA16F_ARB));
	const unsigned char *eight = ZelImage_getBuffer(image, GL_BGRA);
	ASSERT_NE(nullptr, eight);
	EXPECT_NE(given, eight);
	// 0.25, 0.5 and 0.75 times 255 are 63.75, 127.5 and 191.25. The tolerance of 1 allows for
	// either way of rounding.
	EXPECT_NEAR(64, eight[0], 1);
	EXPECT_NEAR(128, eight[1], 1);
	EXPECT_NEAR(191, eight[2], 1);
	EXPECT_EQ(255, eight[3]);

	const float floatPixel[4] = {0.5f, 0.25f, 1.f, 1.f};
	std::vector<unsigned char> floatBytes((const unsigned char *)floatPixel, (const unsigned char *)floatPixel + 16);
	Held deep(makeImage(floatBytes, GL_BGRA, 1, 1, 0, ZelImageColorDepth_32));
	ASSERT_NE(nullptr, deep.image);
	EXPECT_EQ((GLuint)GL_RGBA32F_ARB, deep->glInternalFormat);
	EXPECT_EQ(ZelImageColorDepth_32, ZelImage_getColorDepth(deep));
}

TEST(Image, EmptyAndBlackTestsLookAtEveryChannel)
{
	// Alpha 0 decides here: the colours 200, 100 and 50 don't matter once the pixel is
	// transparent.
	Held transparent(makeImage(solid(4, {200, 100, 50, 0}), GL_BGRA, 2, 2));
	EXPECT_TRUE(ZelImage_isEmpty(transparent));
	EXPECT_TRUE(ZelImage_isBlackOrTransparent(transparent, 0));
	Held blue(makeImage(solid(4, {255, 0, 0, 255}), GL_BGRA, 2, 2));
	EXPECT_FALSE(ZelImage_isEmpty(blue));
	EXPECT_FALSE(ZelImage_isBlackOrTransparent(blue, 0)); // red alone is 0
	Held nearlyBlack(makeImage(solid(4, {3, 1, 2, 255}), GL_BGRA, 2, 2));
	// The largest colour channel is 3, in blue, so tolerance 2 is too small and 3 is enough. The
	// alpha of 255 is not held against it.
	EXPECT_FALSE(ZelImage_isBlackOrTransparent(nearlyBlack, 2));
	EXPECT_TRUE(ZelImage_isBlackOrTransparent(nearlyBlack, 3));
	Held black(makeImage(solid(4, {0, 0, 0, 255}), GL_BGRA, 2, 2));
	EXPECT_TRUE(ZelImage_isBlackOrTransparent(black, 0));
	EXPECT_TRUE(ZelImage_isEmpty(nullptr));
	// A null image counts as empty but not as black, whatever the tolerance.
	EXPECT_FALSE(ZelImage_isBlackOrTransparent(nullptr, 255));
}

TEST(Image, Equality)
{
	Held a(makeImage(bgraPattern(4, 3), GL_BGRA, 4, 3));
	Held same(makeImage(bgraPattern(4, 3), GL_BGRA, 4, 3));
	std::vector<unsigned char> changed = bgraPattern(4, 3);
	// Byte 17 is pixel 4, channel 1: in a 4-wide image that is the green of the pixel at (0,1). It
	// goes from 1 to 3, so tolerance 1 fails and tolerance 2 passes.
	changed[17] += 2;
	Held near(makeImage(changed, GL_BGRA, 4, 3));
	// Has the same 12 pixels in number, so only the shape tells it from the first image.
	Held otherSize(makeImage(bgraPattern(3, 4), GL_BGRA, 3, 4));
	// Another record on a's texture, without a CPU copy of its own.
	Held sameTexture(ZelImage_make(ZelImage_getGlTextureName(a), GL_RGBA, 4, 3));

	EXPECT_TRUE(ZelImage_areEqual(nullptr, nullptr));
	EXPECT_FALSE(ZelImage_areEqual(a, nullptr));
	EXPECT_FALSE(ZelImage_areEqual(nullptr, a));
	EXPECT_TRUE(ZelImage_areEqual(a, a));
	EXPECT_TRUE(ZelImage_areEqual(a, same));
	EXPECT_FALSE(ZelImage_areEqual(a, near));
	EXPECT_FALSE(ZelImage_areEqualWithinTolerance(a, near, 1));
	EXPECT_TRUE(ZelImage_areEqualWithinTolerance(a, near, 2));
	EXPECT_FALSE(ZelImage_areEqual(a, otherSize));
	EXPECT_TRUE(ZelImage_areEqual(a, sameTexture));

	// Four channels against one: the colour channels against the single one.
	Held gray(makeImage(solid(4, {90, 90, 90, 255}), GL_BGRA, 2, 2));
	Held luminance(makeImage(solid(4, {90}), GL_LUMINANCE, 2, 2));
	Held darker(makeImage(solid(4, {80}), GL_LUMINANCE, 2, 2));
	Held tinted(makeImage(solid(4, {90, 95, 90, 255}), GL_BGRA, 2, 2));
	EXPECT_TRUE(ZelImage_areEqual(gray, luminance));
	EXPECT_TRUE(ZelImage_areEqual(luminance, gray));
	EXPECT_FALSE(ZelImage_areEqual(gray, darker));
	// Green is 95 against a luminance of 90. The difference of 5 fails an exact comparison and
	// just meets the tolerance of 5 below.
	EXPECT_FALSE(ZelImage_areEqual(tinted, luminance));
	EXPECT_TRUE(ZelImage_areEqualWithinTolerance(tinted, luminance, 5));

	// The differences are written to the log only for debugging. The switch is global, so it is
	// turned off again before the checks, lest later tests run with it.
	ZelSetDebugEnabled(true);
	LogCapture log;
	EXPECT_FALSE(ZelImage_areEqual(a, near));
	EXPECT_FALSE(ZelImage_areEqual(gray, darker));
	ZelSetDebugEnabled(false);
	// The pixel changed above, (0,1), with green 1 against 3. The message lists channels as RGBA
	// although the images were uploaded as BGRA.
	EXPECT_TRUE(
	    log.contains("Difference found at pixel coordinate (0,1): abs(1 - 3) > 0 (RGBA 1,1,0,255 vs 1,3,0,255)"));
	// The single channel of 80 is reported spread over red, green and blue, with an alpha of 255.
	EXPECT_TRUE(log.contains("Difference found at pixel coordinate (0,0): RGBA 90,90,90,255 vs 80,80,80,255"));
}

// Images sort by width first, then height: 1x2 comes before 2x1, and 2x1 before 2x2. A null image
// sorts after a real one, and nothing is less than itself.
TEST(Image, Order)
{
	Held small(makeImage(solid(2, {0, 0, 0, 255}), GL_BGRA, 1, 2));
	Held wide(makeImage(solid(2, {0, 0, 0, 255}), GL_BGRA, 2, 1));
	Held tall(makeImage(solid(4, {0, 0, 0, 255}), GL_BGRA, 2, 2));
	EXPECT_TRUE(ZelImage_isLessThan(small, nullptr));
	EXPECT_FALSE(ZelImage_isLessThan(nullptr, small));
	EXPECT_FALSE(ZelImage_isLessThan(nullptr, nullptr));
	EXPECT_TRUE(ZelImage_isLessThan(small, wide));
	EXPECT_TRUE(ZelImage_isLessThan(wide, tall));
	EXPECT_FALSE(ZelImage_isLessThan(tall, wide));
	EXPECT_FALSE(ZelImage_isLessThan(wide, wide));
}

TEST(Image, PointerJsonNamesOnlyLiveImagesOfThisProcess)
{
	EXPECT_EQ("null", takeMalloc(ZelImage_getString(nullptr)));
	EXPECT_EQ(nullptr, ZelImage_getJson(nullptr));
	EXPECT_EQ(nullptr, ZelImage_makeFromString("null"));
	EXPECT_EQ(nullptr, ZelImage_makeFromString("not json"));

	ZelImage image = makeImage(solid(6, {1, 2, 3, 4}), GL_BGRA, 3, 2);
	// Held by hand, because the image must die in the middle of the test, before its pointer text
	// is tried a last time.
	ZelImage_retain(image);
	std::string text = takeMalloc(ZelImage_getString(image));
	EXPECT_EQ("{\"pointer\":" + std::to_string((long long)(intptr_t)image) + "}", text);
	EXPECT_EQ(image, ZelImage_makeFromString(text.c_str()));
	EXPECT_EQ(0, ZelHeap_getRetainCount(image) - 1); // not retained by the reader

	json_object *js = ZelImage_getJson(image);
	EXPECT_EQ(image, ZelImage_makeFromJsonWithDimensions(js, 3, 2));
	{
		// A size of 0 means the image's own: the width stays 3 and the height becomes 5. That
		// differs from 3x2, so a new record on the same texture is made.
		Held oneGiven(ZelImage_makeFromJsonWithDimensions(js, 0, 5));
		ASSERT_NE(nullptr, oneGiven.image);
		EXPECT_EQ(3ul, oneGiven->pixelsWide);
		EXPECT_EQ(5ul, oneGiven->pixelsHigh);
		EXPECT_EQ(ZelImage_getGlTextureName(image), ZelImage_getGlTextureName(oneGiven));
	}
	// The size limit applies to the pointer form as well.
	EXPECT_EQ(nullptr, ZelImage_makeFromJsonWithDimensions(js, 70000, 2));
	json_object_put(js);

	// Another heap value, an arbitrary address, a freed image: no image.
	void *text2 = malloc(8);
	// Registered on the same heap as images, but not an image: being a live heap value must not be
	// enough.
	ZelRegister(text2, free);
	ZelRetain(text2);
	std::string other = "{\"pointer\":" + std::to_string((long long)(intptr_t)text2) + "}";
	EXPECT_EQ(nullptr, ZelImage_makeFromString(other.c_str()));
	ZelRelease(text2);
	EXPECT_EQ(nullptr, ZelImage_makeFromString("{\"pointer\":4096}"));
	// The pointer has to be a JSON number; digits in a string are refused.
	EXPECT_EQ(nullptr, ZelImage_makeFromString("{\"pointer\":\"12\"}"));
	ZelImage_release(image);
	// The text still holds the old address, but the image behind it is gone, so it must no longer
	// name anything.
	EXPECT_EQ(nullptr, ZelImage_makeFromString(text.c_str()));

	// The other forms need both sizes.
	EXPECT_EQ(nullptr, ZelImage_makeFromString("{\"pixelsWide\":0,\"pixelsHigh\":5,\"color\":{\"r\":1}}"));
	EXPECT_EQ(nullptr, ZelImage_makeFromString("{\"pixelsWide\":-3,\"pixelsHigh\":5,\"ioSurface\":1}"));
	// Both sizes are there, but nothing says what the image should contain.
	EXPECT_EQ(nullptr, ZelImage_makeFromString("{\"pixelsWide\":3,\"pixelsHigh\":5}"));
}

TEST(Image, Summaries)
{
	EXPECT_EQ("No image", summaryOf(nullptr));
	Held image(makeImage(solid(6, {1, 2, 3, 4}), GL_BGRA, 3, 2));
	EXPECT_EQ("<div>3×2 pixels @ 1x</div><div>RGBA, each channel 8-bit unsigned integer</div><div>OpenGL: "
	          "GL_TEXTURE_2D, GL_RGBA, ID " +
	              std::to_string(ZelImage_getGlTextureName(image)) + "</div>",
	          summaryOf(image));
	// Set directly on the record. The scale is printed with only the decimals it needs: "1x"
	// above, "2.5x" here.
	image->scaleFactor = 2.5f;
	EXPECT_NE(std::string::npos, summaryOf(image).find("@ 2.5x"));

	// Pairs an internal format with the description it should give. The last entry, GL_BGRA, is an
	// upload order and not a known internal format, so it falls through to "(unknown)".
	const std::pair<GLuint, const char *> cases[] = {
	    {GL_RGB, "RGB, each channel 8-bit unsigned integer"},
	    {GL_LUMINANCE8, "intensity, 8-bit unsigned integer"},
	    {GL_LUMINANCE8_ALPHA8, "intensity+alpha, each channel 8-bit unsigned integer"},
	    {GL_DEPTH_COMPONENT, "intensity, 16-bit signed float"},
	    {GL_LUMINANCE16F_ARB, "intensity, 16-bit signed float"},
	    {GL_LUMINANCE_ALPHA16F_ARB, "intensity+alpha, each channel 16-bit signed float"},
	    {GL_RGB16F_ARB, "RGB, each channel 16-bit signed float"},
	    {GL_RGBA16F_ARB, "RGBA, each channel 16-bit signed float"},
	    {GL_LUMINANCE32F_ARB, "intensity, 32-bit signed float"},
	    {GL_LUMINANCE_ALPHA32F_ARB, "intensity+alpha, each channel 32-bit signed float"},
	    {GL_RGB32F_ARB, "RGB, each channel 32-bit signed float"},
	    {GL_RGBA32F_ARB, "RGBA, each channel 32-bit signed float"},
	    {GL_BGRA, "(unknown)"},
	};
	for (const auto &[internalFormat, text] : cases)
	{
		GLuint texture = 0;
		// A bare name is enough, without storage: the summary depends on the record's format, not
		// on pixels.
		ZelGlContext_perform([&](CGLContextObj) { glGenTextures(1, &texture); });
		Held record(ZelImage_make(texture, internalFormat, 1, 1));
		std::string summary = summaryOf(record);
		// The enclosing tags force a match of the whole description, not just a part of a longer
		// one.
		EXPECT_NE(std::string::npos, summary.find(std::string("<div>") + text + "</div>")) << summary;
		char *name = ZelGl_stringForConstant(internalFormat);
		EXPECT_NE(std::string::npos, summary.find(std::string("GL_TEXTURE_2D, ") + name + ", ID")) << summary;
		// ZelGl_stringForConstant returns a string that the caller must free.
		free(name);
	}
}

TEST(Image, WrapModeIsStateOfTheTexture)
{
	Held image(makeImage(solid(4, {1, 2, 3, 4}), GL_BGRA, 2, 2));
	// A second record on the same texture shows that the mode isn't stored in the image: it must
	// follow each change made through the first.
	Held sameTexture(ZelImage_make(ZelImage_getGlTextureName(image), GL_RGBA, 2, 2));
	EXPECT_EQ(ZelImageWrapMode_ClampEdge, ZelImage_getWrapMode(image)); // as the pool hands textures out
	// ClampEdge comes last because the texture starts out with it. In this order each call really
	// changes the mode, so a setter that did nothing would be caught.
	for (ZelImageWrapMode mode :
	     {ZelImageWrapMode_Repeat, ZelImageWrapMode_MirroredRepeat, ZelImageWrapMode_None, ZelImageWrapMode_ClampEdge})
	{
		ZelImage_setWrapMode(image, mode);
		EXPECT_EQ(mode, ZelImage_getWrapMode(image));
		EXPECT_EQ(mode, ZelImage_getWrapMode(sameTexture));
	}
	// 9 is none of the modes used here. The texture was left at ClampEdge, so reading None shows
	// that the value was treated as None and not ignored.
	ZelImage_setWrapMode(image, (ZelImageWrapMode)9);
	EXPECT_EQ(ZelImageWrapMode_None, ZelImage_getWrapMode(image));
}

TEST(Image, PopulatedAndRectangle)
{
	EXPECT_FALSE(ZelImage_isPopulated(nullptr));
	Held image(makeImage(solid(8, {1, 2, 3, 4}), GL_BGRA, 4, 2));
	EXPECT_TRUE(ZelImage_isPopulated(image));
	// The rectangle is centred on the origin with a width of 2, and its height keeps the
	// proportions: 2 * 2 / 4 = 1.
	ZelRectangle r = ZelImage_getRectangle(image);
	EXPECT_EQ(0.f, r.center.x);
	EXPECT_EQ(0.f, r.center.y);
	EXPECT_EQ(2.f, r.size.x);
	EXPECT_EQ(1.f, r.size.y);
}

// Follows one texture through two images: the first releases it to the pool, and the second, of
// the same size and format, must get the same name with its own pixels in it.
TEST(Image, TexturesGoBackToThePoolWhenTheLastImageGoes)
{
	GLuint name = 0;
	{
		Held image(makeImage(solid(4, {1, 2, 3, 4}), GL_BGRA, 2, 2));
		name = ZelImage_getGlTextureName(image);
		EXPECT_EQ(1, ZelGlTexture_getRetainCount(name));
	}
	// No image holds the texture now, but it has not been deleted; it waits in the pool under its
	// name.
	EXPECT_EQ(0, ZelGlTexture_getRetainCount(name));
	Held again(makeImage(solid(4, {9, 9, 9, 9}), GL_BGRA, 2, 2));
	EXPECT_EQ(name, ZelImage_getGlTextureName(again));
	// RGBA is not the uploaded format, so this reads the recycled texture itself and would show
	// the first image's 1, 2, 3, 4 if they had stayed. Four equal channels make the byte order
	// irrelevant.
	std::vector<unsigned char> read = readBack(again, GL_RGBA, 16);
	EXPECT_EQ(solid(4, {9, 9, 9, 9}), read);
}
