// Read-back buffers recycled between images, and the GL state that the image
// functions leave as they found it.
#include "ZelImage.h"
#include "ZelImageReadBack.h"

#include "ImageTestSupport.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <unistd.h>
#include <vector>

namespace
{
// A second image on the texture of an uploaded one: it has no CPU copy, so
// every read-back in it is a real read of the texture.
ZelImage imageOnTextureOf(ZelImage source)
{
	return ZelImage_make(ZelImage_getGlTextureName(source), source->glInternalFormat, source->pixelsWide,
	                     source->pixelsHigh);
}

bool holds(const unsigned char *buffer, const std::vector<unsigned char> &pixels)
{
	return buffer && std::equal(pixels.begin(), pixels.end(), buffer);
}

// The VmFlags of the mapping that holds `address` in this process ("" when
// none does).
std::string mappingFlags(const void *address)
{
	std::ifstream smaps("/proc/self/smaps");
	std::string line;
	bool inside = false;
	auto at = (uintptr_t)address;
	while (std::getline(smaps, line))
	{
		unsigned long start, end;
		char dash;
		std::istringstream fields(line);
		if (line.find(':') > line.find(' ') && (fields >> std::hex >> start >> dash >> end) && dash == '-')
			inside = start <= at && at < end;
		else if (inside && line.rfind("VmFlags:", 0) == 0)
			return line;
	}
	return "";
}
} // namespace

TEST(ImageReadBack, AFreedImagesBufferServesTheNextReadOfItsSizeAndLiveOnesAreNeverShared)
{
	const unsigned long width = 256, height = 128; // 128 KiB: pooled
	std::vector<unsigned char> first = bgraPattern(width, height), second = solid(width * height, {9, 8, 7, 255});
	Held firstSource(makeImage(first, GL_BGRA, width, height));
	Held secondSource(makeImage(second, GL_BGRA, width, height));
	ASSERT_NE(nullptr, firstSource.image);
	ASSERT_NE(nullptr, secondSource.image);

	const size_t frameBytes = width * height * 4;
	const unsigned char *freedA, *freedB;
	size_t heldBefore = ZelImage_getRecycledBufferBytes();
	{
		Held a(imageOnTextureOf(firstSource));
		freedA = ZelImage_getBuffer(a, GL_BGRA);
		ASSERT_TRUE(holds(freedA, first));
		// While a lives, its buffer is its own.
		Held b(imageOnTextureOf(firstSource));
		freedB = ZelImage_getBuffer(b, GL_BGRA);
		EXPECT_NE(freedA, freedB);
		EXPECT_TRUE(holds(freedB, first));
		EXPECT_TRUE(holds(freedA, first));
	}
	// Both went back to the pool...
	EXPECT_EQ(heldBefore + 2 * frameBytes, ZelImage_getRecycledBufferBytes());
	// ...and the next reads of that size reuse them (the latest first),
	// filled with their own images' pixels.
	Held c(imageOnTextureOf(secondSource));
	const unsigned char *reused = ZelImage_getBuffer(c, GL_BGRA);
	EXPECT_EQ(freedA, reused);
	EXPECT_TRUE(holds(reused, second));
	Held d(imageOnTextureOf(firstSource));
	const unsigned char *reusedAgain = ZelImage_getBuffer(d, GL_BGRA);
	EXPECT_EQ(freedB, reusedAgain);
	EXPECT_TRUE(holds(reusedAgain, first));
	EXPECT_TRUE(holds(reused, second)); // d's read did not touch c's buffer
	EXPECT_EQ(heldBefore, ZelImage_getRecycledBufferBytes());
}

TEST(ImageReadBack, OtherSizesAndFormatsGetTheirOwnBuffers)
{
	const unsigned long width = 200, height = 100;
	Held source(makeImage(bgraPattern(width, height), GL_BGRA, width, height));
	const unsigned char *bgra;
	{
		Held a(imageOnTextureOf(source));
		bgra = ZelImage_getBuffer(a, GL_BGRA);
		ASSERT_NE(nullptr, bgra);
	}
	// Three bytes a pixel: a buffer of another size, never the freed one.
	Held b(imageOnTextureOf(source));
	const unsigned char *rgb = ZelImage_getBuffer(b, GL_RGB);
	ASSERT_NE(nullptr, rgb);
	EXPECT_NE(bgra, rgb);
	std::vector<unsigned char> pattern = bgraPattern(width, height);
	for (unsigned long p = 0; p < width * height; p += 997)
	{
		EXPECT_EQ(pattern[p * 4 + 2], rgb[p * 3 + 0]) << p;
		EXPECT_EQ(pattern[p * 4 + 0], rgb[p * 3 + 2]) << p;
	}
}

TEST(ImageReadBack, ThePoolStaysBoundedAndSmallBuffersAreNotKept)
{
	// Tiny read-backs go straight back to the system.
	size_t before = ZelImage_getRecycledBufferBytes();
	{
		Held small(makeImage(bgraPattern(8, 8), GL_BGRA, 8, 8));
		Held copy(imageOnTextureOf(small));
		ASSERT_NE(nullptr, ZelImage_getBuffer(copy, GL_RGBA));
	}
	EXPECT_EQ(before, ZelImage_getRecycledBufferBytes());

	// Many frames freed at once: the pool keeps only a few of them.
	const unsigned long width = 512, height = 512; // 1 MiB each
	Held source(makeImage(bgraPattern(width, height), GL_BGRA, width, height));
	{
		std::vector<ZelImage> frames;
		for (int i = 0; i < 40; ++i)
		{
			ZelImage frame = imageOnTextureOf(source);
			ZelImage_retain(frame);
			ASSERT_NE(nullptr, ZelImage_getBuffer(frame, GL_BGRA));
			frames.push_back(frame);
		}
		for (ZelImage frame : frames)
			ZelImage_release(frame);
	}
	size_t held = ZelImage_getRecycledBufferBytes();
	EXPECT_GT(held, 0u);
	EXPECT_LT(held, 40u * width * height * 4);
	EXPECT_LE(held, ZelImage_getRecycledBufferLimit());
}

TEST(PixelBuffers, AFramesBufferIsAdvisedOntoHugePagesAndStaysAnAllocatorBuffer)
{
	const size_t hugePage = 2 * 1024 * 1024;
	const size_t frameBytes = 1280 * 720 * 4; // not a whole number of huge pages
	auto *buffer = static_cast<unsigned char *>(ZelImage_takePixelBuffer(frameBytes));
	ASSERT_NE(nullptr, buffer);
	EXPECT_EQ(0u, (uintptr_t)buffer % hugePage);
	memset(buffer, 0x5a, frameBytes);
	if (access("/sys/kernel/mm/transparent_hugepage/enabled", F_OK) == 0)
	{
		std::string flags = mappingFlags(buffer + frameBytes - 1);
		EXPECT_NE(std::string::npos, flags.find(" hg")) << flags;
	}
	// Given back, it serves the next frame of its size, whole.
	ZelImage_givePixelBufferBack(buffer, frameBytes);
	auto *again = static_cast<unsigned char *>(ZelImage_takePixelBuffer(frameBytes));
	EXPECT_EQ(buffer, again);
	EXPECT_EQ(0x5a, again[frameBytes - 1]);
	// Its holder may free it like any other.
	free(again);

	// Buffers below a huge page keep the cache-line alignment only.
	void *small = ZelImage_takePixelBuffer(256 * 1024);
	ASSERT_NE(nullptr, small);
	EXPECT_EQ(0u, (uintptr_t)small % 64);
	free(small);
}

// A renderer may hold a texture bound while it sets another image's wrap mode.
TEST(ImageWrapMode, SetAndGetLeaveTheCallersBindingAsTheyFoundIt)
{
	Held plain(makeImage(bgraPattern(4, 4), GL_BGRA, 4, 4));
	Held other(makeImage(bgraPattern(2, 2), GL_BGRA, 2, 2));
	ZelImageWrapMode othersMode = ZelImage_getWrapMode(other);
	const ZelImageWrapMode modes[] = {ZelImageWrapMode_Repeat, ZelImageWrapMode_MirroredRepeat,
	                                  ZelImageWrapMode_ClampEdge, ZelImageWrapMode_None};
	for (ZelImageWrapMode mode : modes)
	{
		GLint bound = -1;
		ZelImageWrapMode read = (ZelImageWrapMode)-1;
		ZelGlContext_perform(
		    [&](CGLContextObj)
		    {
			    glBindTexture(GL_TEXTURE_2D, ZelImage_getGlTextureName(other));
			    ZelImage_setWrapMode(plain, mode);
			    read = ZelImage_getWrapMode(plain);
			    glGetIntegerv(GL_TEXTURE_BINDING_2D, &bound);
			    glBindTexture(GL_TEXTURE_2D, 0);
		    });
		EXPECT_EQ(mode, read) << mode;
		EXPECT_EQ((GLint)ZelImage_getGlTextureName(other), bound) << mode;
	}
	// The mode is the texture's: the other image keeps its own.
	EXPECT_EQ(othersMode, ZelImage_getWrapMode(other));
}
