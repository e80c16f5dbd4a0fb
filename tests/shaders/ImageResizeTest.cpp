// Image resize by sizing mode, on the GPU and, for images that hold their
// BGRA pixels, on the CPU: both roads give the same picture.
#include "ZelImageResize.h"
#include "ZelImageLending.h"

#include "ZelImageRenderer.h"

#include "ZelHeap.h"

#include "ZelTestSupport.h"
#include "ShaderTestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

using zel_test::LogCapture;

namespace
{
struct HeldResize
{
	HeldResize() : resize(ZelImageResize_make()) { ZelRetain(resize); }
	~HeldResize() { ZelRelease(resize); }
	ZelImageResize resize;
};

// A picture whose top half is red and bottom half blue.
ZelImage splitPicture(unsigned long width, unsigned long height)
{
	std::vector<unsigned char> bytes = solid(width * (height / 2), {255, 0, 0, 255});
	std::vector<unsigned char> top = solid(width * (height - height / 2), {0, 0, 255, 255});
	bytes.insert(bytes.end(), top.begin(), top.end());
	return makeImage(bytes, GL_BGRA, width, height);
}

// Smooth colours (a few levels per pixel at most), opaque.
ZelImage gradientPicture(unsigned long width, unsigned long height)
{
	std::vector<unsigned char> bytes;
	bytes.reserve(width * height * 4);
	for (unsigned long y = 0; y < height; ++y)
		for (unsigned long x = 0; x < width; ++x)
		{
			bytes.push_back((unsigned char)(x * 255 / (width - 1)));
			bytes.push_back((unsigned char)(y * 255 / (height - 1)));
			bytes.push_back((unsigned char)(128 + 100 * sin((double)(x + 2 * y) / 40)));
			bytes.push_back(255);
		}
	return makeImage(bytes, GL_BGRA, width, height);
}

// The same picture with its pixels only on the GPU.
ZelImage onGpuOnly(ZelImage image)
{
	ZelImage copy = ZelImage_makeCopy(image, false, 0, 0, false);
	EXPECT_EQ(nullptr, ZelImage_getCachedBuffer(copy, GL_BGRA));
	return copy;
}

// Pixel (x, y) counted from the top left, as a picture is described.
std::vector<int> fromTop(ZelImage image, unsigned long x, unsigned long y)
{
	return pixelAt(image, x, image->pixelsHigh - 1 - y);
}

const std::vector<int> transparent = {0, 0, 0, 0};
const std::vector<int> redPixel = {0, 0, 255, 255};
const std::vector<int> bluePixel = {255, 0, 0, 255};
} // namespace

TEST(ImageResize, FitStretchAndFillOnBothRoads)
{
	HeldResize resize;
	Held cpu(splitPicture(640, 480));
	Held gpu(onGpuOnly(cpu));
	for (ZelImage source : {cpu.image, gpu.image})
	{
		SCOPED_TRACE(source == cpu.image ? "CPU" : "GPU");
		Held fit(ZelImageResize_resize(source, resize.resize, ZelSizingMode_Fit, 1920, 1080));
		ASSERT_NE(nullptr, fit.image);
		EXPECT_EQ(1920ul, fit->pixelsWide);
		EXPECT_EQ(1080ul, fit->pixelsHigh);
		EXPECT_EQ((GLuint)GL_RGBA, fit->glInternalFormat);
		for (unsigned long y : {0ul, 540ul, 1079ul})
			for (unsigned long x : {0ul, 239ul, 1680ul, 1919ul})
				EXPECT_EQ(transparent, fromTop(fit, x, y)) << x << "," << y;
		EXPECT_EQ(redPixel, fromTop(fit, 960, 270));
		EXPECT_EQ(bluePixel, fromTop(fit, 960, 810));
		EXPECT_EQ(redPixel, fromTop(fit, 240, 10));
		EXPECT_EQ(bluePixel, fromTop(fit, 1679, 1070));

		Held stretch(ZelImageResize_resize(source, resize.resize, ZelSizingMode_Stretch, 1920, 1080));
		EXPECT_EQ(redPixel, fromTop(stretch, 0, 0));
		EXPECT_EQ(bluePixel, fromTop(stretch, 1919, 1079));

		// Fill crops the top and bottom sixths: the split stays in the middle.
		Held fill(ZelImageResize_resize(source, resize.resize, ZelSizingMode_Fill, 1920, 1080));
		EXPECT_EQ(redPixel, fromTop(fill, 0, 0));
		EXPECT_EQ(redPixel, fromTop(fill, 960, 530));
		EXPECT_EQ(bluePixel, fromTop(fill, 960, 550));
		EXPECT_EQ(bluePixel, fromTop(fill, 1919, 1079));
	}
}

TEST(ImageResize, ScaleOffsetAndTransparencyByMode)
{
	// An opaque 640x480 picture whose pixels are only on the GPU, to
	// 1920x1080: only fit leaves margins, so only fit gives an alpha channel.
	HeldResize resize;
	Held source(makeImage(solid(640 * 480, {9, 9, 9}), GL_BGR, 640, 480));
	struct Case
	{
		ZelSizingMode mode;
		float scaleX, scaleY, offsetX, offsetY;
		GLuint internalFormat;
	};
	const Case cases[] = {
	    {ZelSizingMode_Stretch, 1, 1, 0, 0, GL_RGB},
	    {ZelSizingMode_Fit, 1.33333f, 1, 0.125f, 0, GL_RGBA},
	    {ZelSizingMode_Fill, 1, 0.75f, 0, -0.16667f, GL_RGB},
	};
	for (const Case &c : cases)
	{
		SCOPED_TRACE(c.mode);
		Held resized(ZelImageResize_resize(source, resize.resize, c.mode, 1920, 1080));
		ASSERT_NE(nullptr, resized.image);
		EXPECT_EQ(1920ul, resized->pixelsWide);
		EXPECT_EQ(1080ul, resized->pixelsHigh);
		EXPECT_EQ(c.internalFormat, resized->glInternalFormat);
		ZelShader shader = resize.resize->shader2D.get();
		EXPECT_EQ(c.mode == ZelSizingMode_Fit, shader->isTransparent);
		const float *scale = findUniform(shader, "scale")->value.floats;
		const float *offset = findUniform(shader, "offset")->value.floats;
		EXPECT_NEAR(c.scaleX, scale[0], 1e-4);
		EXPECT_NEAR(c.scaleY, scale[1], 1e-4);
		EXPECT_NEAR(c.offsetX, offset[0], 1e-4);
		EXPECT_NEAR(c.offsetY, offset[1], 1e-4);
	}
}

TEST(ImageResize, TheSameSizeGivesANewImageWithTheSamePixels)
{
	HeldResize resize;
	Held cpu(gradientPicture(1920, 1080));
	cpu->scaleFactor = 2;
	Held gpu(onGpuOnly(cpu));
	for (ZelImage source : {cpu.image, gpu.image})
		for (ZelSizingMode mode : {ZelSizingMode_Stretch, ZelSizingMode_Fit, ZelSizingMode_Fill})
		{
			Held same(ZelImageResize_resize(source, resize.resize, mode, 1920, 1080));
			ASSERT_NE(nullptr, same.image);
			EXPECT_NE(source, same.image);
			EXPECT_EQ(2.f, same->scaleFactor);
			EXPECT_TRUE(ZelImage_areEqual(source, same)) << mode << (source == cpu.image ? " CPU" : " GPU");
		}
	// The CPU road's result keeps its BGRA pixels: sending it reads nothing back.
	Held resized(ZelImageResize_resize(cpu, resize.resize, ZelSizingMode_Fit, 1280, 720));
	EXPECT_NE(nullptr, ZelImage_getCachedBuffer(resized, GL_BGRA));
}

TEST(ImageResize, TheRelaysFramesNeverTakeTheGlLock)
{
	// Each frame as the relay takes it: made from received bytes, fitted on
	// the CPU road, read as BGRA to be sent.
	HeldResize resize;
	unsigned long performs = ZelGlContext_getPerformCount();
	long long textureBytes = ZelGlPool_getVRAMAllocated();
	for (unsigned long width : {128ul, 96ul, 192ul})
	{
		Held received(gradientPicture(width, 72));
		Held fitted(ZelImageResize_resize(received, resize.resize, ZelSizingMode_Fit, 192, 108));
		ASSERT_NE(nullptr, fitted.image);
		EXPECT_NE(nullptr, ZelImage_getBuffer(fitted, GL_BGRA));
	}
	EXPECT_EQ(performs, ZelGlContext_getPerformCount());
	EXPECT_EQ(textureBytes, ZelGlPool_getVRAMAllocated());
}

TEST(ImageResize, BothRoadsGiveTheSamePicture)
{
	HeldResize resize;
	struct Case
	{
		unsigned long fromWidth, fromHeight, toWidth, toHeight;
	};
	const Case cases[] = {
	    {1280, 720, 1920, 1080}, {640, 480, 1920, 1080},  {700, 300, 1920, 1080},   {1920, 1080, 640, 480},
	    {300, 700, 400, 400},    {1920, 1080, 1280, 720}, {3840, 2160, 1920, 1080},
	};
	for (const Case &c : cases)
	{
		Held cpu(gradientPicture(c.fromWidth, c.fromHeight));
		Held gpu(onGpuOnly(cpu));
		for (ZelSizingMode mode :
		     {ZelSizingMode_Stretch, ZelSizingMode_Fit, ZelSizingMode_Fill, ZelSizingMode_Proportional})
		{
			SCOPED_TRACE(std::to_string(c.fromWidth) + "x" + std::to_string(c.fromHeight) + " to " +
			             std::to_string(c.toWidth) + "x" + std::to_string(c.toHeight) + ", mode " +
			             std::to_string(mode));
			Held a(ZelImageResize_resize(cpu, resize.resize, mode, (int64_t)c.toWidth, (int64_t)c.toHeight));
			Held b(ZelImageResize_resize(gpu, resize.resize, mode, (int64_t)c.toWidth, (int64_t)c.toHeight));
			ASSERT_NE(nullptr, a.image);
			ASSERT_NE(nullptr, b.image);
			ASSERT_EQ(b->pixelsWide, a->pixelsWide);
			ASSERT_EQ(b->pixelsHigh, a->pixelsHigh);
			EXPECT_EQ(b->glInternalFormat, a->glInternalFormat);
			const unsigned char *pa = ZelImage_getBuffer(a, GL_BGRA), *pb = ZelImage_getBuffer(b, GL_BGRA);
			ASSERT_TRUE(pa && pb);
			unsigned long w = a->pixelsWide, h = a->pixelsHigh;
			// Away from the picture's edges (margins included) colours agree within 2.
			auto isEdge = [&](const unsigned char *p, unsigned long x, unsigned long y)
			{
				for (long dy = -2; dy <= 2; ++dy)
					for (long dx = -2; dx <= 2; ++dx)
					{
						long nx = (long)x + dx, ny = (long)y + dy;
						if (nx < 0 || ny < 0 || nx >= (long)w || ny >= (long)h)
							return true;
						if ((p[(ny * w + nx) * 4 + 3] == 0) != (p[(y * w + x) * 4 + 3] == 0))
							return true;
					}
				return false;
			};
			int worst = 0;
			unsigned long differentMargins = 0;
			for (unsigned long y = 0; y < h; ++y)
				for (unsigned long x = 0; x < w; ++x)
				{
					const unsigned char *x1 = pa + (y * w + x) * 4, *x2 = pb + (y * w + x) * 4;
					if ((x1[3] == 0) != (x2[3] == 0))
					{
						++differentMargins;
						continue;
					}
					if (isEdge(pb, x, y))
						continue;
					for (int i = 0; i < 4; ++i)
						worst = std::max(worst, std::abs(x1[i] - x2[i]));
				}
			EXPECT_EQ(0ul, differentMargins);
			EXPECT_LE(worst, 2);
		}
	}
}

namespace
{
// The CPU road's arithmetic, written plainly: every output pixel is the
// bilinear blend of the source pixels GL would sample, with weights in
// 256ths, first across each source row ((a (256 - w) + b w + 128) / 256 per
// channel), then between the two rows (the same, with the row weight at most
// 255; a whole row is taken as it is). Transparent outside the picture.
struct Tap
{
	bool inside;
	unsigned long first;
	unsigned int weight;
};

std::vector<Tap> plainTaps(unsigned long count, float offset, float scale, unsigned long size)
{
	std::vector<Tap> taps;
	for (unsigned long i = 0; i < count; ++i)
	{
		float uv = (((float)i + 0.5f) / (float)count - offset) * scale;
		if (uv < 0 || uv >= 1)
		{
			taps.push_back({false, 0, 0});
			continue;
		}
		float u = std::clamp(uv * (float)size - 0.5f, 0.f, (float)(size - 1));
		auto first = (unsigned long)u;
		auto weight = (unsigned int)lroundf((u - (float)first) * 256);
		if (weight >= 256)
			++first, weight = 0;
		if (first + 1 >= size && size >= 2)
			first = size - 2, weight = 256;
		taps.push_back({true, std::min(first, size - 1), weight});
	}
	return taps;
}

unsigned char blend(unsigned a, unsigned b, unsigned w)
{
	return (unsigned char)((a * (256 - w) + b * w + 128) >> 8);
}

// The layout "fit" gives for a w0 x h0 picture in W x H: scale and offset
// along the axis whose margins are transparent.
std::vector<unsigned char> plainFit(const std::vector<unsigned char> &source, unsigned long w0, unsigned long h0,
                                    unsigned long W, unsigned long H)
{
	float fw = (float)W, fh = (float)H, rx = fw / (float)w0, ry = fh / (float)h0;
	float scaleX = 1, scaleY = 1, offsetX = 0, offsetY = 0;
	if (ry > rx && fh > rx * (float)h0)
	{
		float s = rx * (float)h0;
		scaleY = fh / s, offsetY = (fh - s) * 0.5f / fh;
	}
	else
	{
		float s = (float)w0 * ry;
		scaleX = fw / s, offsetX = (fw - s) * 0.5f / fw;
	}
	std::vector<Tap> columns = plainTaps(W, offsetX, scaleX, w0), rows = plainTaps(H, offsetY, scaleY, h0);
	auto across = [&](unsigned long sourceRow, unsigned long x, int c) -> unsigned
	{
		const Tap &t = columns[x];
		const unsigned char *p = &source[(sourceRow * w0 + t.first) * 4 + (unsigned long)c];
		return w0 < 2 ? p[0] : blend(p[0], p[4], t.weight);
	};
	std::vector<unsigned char> out(W * H * 4, 0);
	for (unsigned long y = 0; y < H; ++y)
	{
		Tap r = rows[y];
		if (!r.inside)
			continue;
		if (r.weight == 256)
			++r.first, r.weight = 0;
		for (unsigned long x = 0; x < W; ++x)
		{
			if (!columns[x].inside)
				continue;
			for (int c = 0; c < 4; ++c)
			{
				unsigned a = across(r.first, x, c);
				out[(y * W + x) * 4 + (unsigned long)c] =
				    r.weight == 0 || h0 < 2 ? (unsigned char)a
				                            : blend(a, across(r.first + 1, x, c), std::min(r.weight, 255u));
			}
		}
	}
	return out;
}
} // namespace

TEST(ImageResize, TheCpuRoadGivesExactlyThePlainBilinearBlend)
{
	// Noise, so that any pixel taken from the wrong place or weighed wrongly
	// shows; one resize object for all rows, as a node keeps one, so that a
	// size change after another is covered too. Widths that are no multiple
	// of eight pixels have rows that start off the 32-byte boundaries. Exact
	// halvings take the box filter; a source held top row first is read
	// through its negative stride. Enlargements by 1.5 or more take groups of
	// eight columns from four pixels per half, by 1.25 from eight pixels,
	// slight ones (1000 and 100 wide) a few such groups and then single
	// columns, reductions single columns; every case on the AVX2 kernels
	// (where the processor has them) and on the plain ones.
	HeldResize resize;
	struct Case
	{
		unsigned long fromWidth, fromHeight, toWidth, toHeight;
		bool storedTopDown = false;
	};
	const Case cases[] = {
	    {1280, 720, 1920, 1080},
	    {1280, 720, 1920, 1080},
	    {640, 480, 1920, 1080},
	    {700, 300, 1920, 1080},
	    {1920, 1200, 1920, 1080},
	    {1920, 1080, 1280, 720},
	    {3840, 2160, 1920, 1080},
	    {13, 7, 1920, 1080},
	    {9, 9, 64, 64},
	    {5, 3, 64, 48},
	    {2, 2, 40, 24},
	    {1, 1, 16, 9},
	    {1281, 719, 1920, 1080},
	    {100, 1000, 1920, 1080},
	    {640, 480, 1366, 768},
	    {9, 9, 61, 47},
	    {2, 2, 1, 1},
	    {18, 10, 9, 5},
	    {1282, 722, 641, 361},
	    {3840, 2160, 1920, 1080, true},
	    {1280, 720, 1920, 1080, true},
	    {1536, 864, 1920, 1080},
	    {1537, 864, 1920, 1080},
	    {1000, 1000, 1920, 1080},
	};
	unsigned int seed = 12345;
	for (bool plain : {false, true})
		for (const Case &c : cases)
		{
			ZelImageResize_setPlainForTesting(resize.resize, plain);
			SCOPED_TRACE(std::to_string(c.fromWidth) + "x" + std::to_string(c.fromHeight) + " to " +
			             std::to_string(c.toWidth) + "x" + std::to_string(c.toHeight) + (plain ? ", plain" : ""));
			std::vector<unsigned char> bytes(c.fromWidth * c.fromHeight * 4);
			for (unsigned char &b : bytes)
				b = (unsigned char)((seed = seed * 1103515245u + 12345u) >> 16);
			auto storedTopDown = [&]
			{
				size_t rowBytes = c.fromWidth * 4;
				auto *stored = (unsigned char *)malloc(bytes.size());
				for (unsigned long y = 0; y < c.fromHeight; ++y)
					memcpy(stored + (c.fromHeight - 1 - y) * rowBytes, &bytes[y * rowBytes], rowBytes);
				return ZelImage_makeFromRows(stored, stored + (c.fromHeight - 1) * rowBytes, -(ptrdiff_t)rowBytes,
				                             c.fromWidth, c.fromHeight, [](void *buffer) { free(buffer); });
			};
			Held source(c.storedTopDown ? storedTopDown() : makeImage(bytes, GL_BGRA, c.fromWidth, c.fromHeight));
			ASSERT_NE(nullptr, source.image);
			Held resized(ZelImageResize_resize(source, resize.resize, ZelSizingMode_Fit, (int64_t)c.toWidth,
			                                   (int64_t)c.toHeight));
			ASSERT_NE(nullptr, resized.image);
			const unsigned char *got = ZelImage_getCachedBuffer(resized, GL_BGRA);
			ASSERT_NE(nullptr, got) << "on the CPU road";
			std::vector<unsigned char> expected = plainFit(bytes, c.fromWidth, c.fromHeight, c.toWidth, c.toHeight);
			size_t wrong = 0, firstWrong = 0;
			for (size_t i = 0; i < expected.size(); ++i)
				if (got[i] != expected[i] && wrong++ == 0)
					firstWrong = i;
			EXPECT_EQ(0u, wrong) << "first at pixel " << firstWrong / 4 % c.toWidth << ", "
			                     << firstWrong / 4 / c.toWidth;
		}
}

namespace
{
// A picture of noise held top row first or bottom row first.
ZelImage noisePicture(unsigned long width, unsigned long height, unsigned int seed)
{
	std::vector<unsigned char> bytes(width * height * 4);
	for (unsigned char &b : bytes)
		b = (unsigned char)((seed = seed * 1103515245u + 12345u) >> 16);
	return makeImage(bytes, GL_BGRA, width, height);
}

// Rows a caller holds: `height` rows of `stride` bytes, `offset` bytes into
// a 64-byte aligned block, with guard bytes before and after; every byte the
// resize should not write keeps `unwritten`.
struct CallersRows
{
	static const unsigned char unwritten = 0xA5;
	static const size_t guard = 256;

	CallersRows(size_t stride, unsigned long height, size_t offset)
	    : stride(stride), height(height), block(guard + offset + stride * height + guard, unwritten)
	{
		start = block.data() + guard + offset;
	}
	// The rows as an image counts them: the bottom row and the step up.
	unsigned char *bottomRow(bool topDown) { return topDown ? start + stride * (height - 1) : start; }
	ptrdiff_t step(bool topDown) const { return topDown ? -(ptrdiff_t)stride : (ptrdiff_t)stride; }
	// Bytes written outside the first `width` pixels of the first `rows` rows
	// (counted as the image counts them).
	size_t strayBytes(bool topDown, unsigned long width, unsigned long rows) const
	{
		size_t stray = 0;
		for (size_t i = 0; i < block.size(); ++i)
		{
			const unsigned char *p = block.data() + i;
			bool inside = false;
			if (p >= start && p < start + stride * height)
			{
				size_t memoryRow = (size_t)(p - start) / stride, column = (size_t)(p - start) % stride;
				size_t imageRow = topDown ? height - 1 - memoryRow : memoryRow;
				inside = imageRow < rows && column < width * 4;
			}
			if (!inside && *p != unwritten)
				++stray;
		}
		return stray;
	}

	size_t stride;
	unsigned long height;
	std::vector<unsigned char> block;
	unsigned char *start;
};
} // namespace

TEST(ImageResize, IntoTheCallersRowsAtTheirStride)
{
	// The CPU road written straight into rows the caller holds, as into the
	// slot of memory a picture is sent from: the pixels the image it makes
	// holds, at the rows' stride (top row first through a negative one; rows
	// that start off 32-byte boundaries, or apart by no multiple of 32, which
	// make the output rows one at a time and partly unstreamed), and not one
	// byte beyond the picture's pixels.
	HeldResize resize;
	struct Case
	{
		unsigned long fromWidth, fromHeight;
		ZelSizingMode mode;
		unsigned long toWidth, toHeight;
		unsigned long paddingPixels;
		size_t offset;
		bool topDown;
		unsigned long expectedWidth, expectedHeight;
	};
	const Case cases[] = {
	    {1280, 720, ZelSizingMode_Fit, 1920, 1080, 0, 0, true, 1920, 1080},
	    {1280, 720, ZelSizingMode_Fit, 1920, 1080, 3, 0, false, 1920, 1080},
	    {1280, 720, ZelSizingMode_Fit, 1920, 1080, 8, 4, true, 1920, 1080},
	    {640, 480, ZelSizingMode_Fit, 1920, 1080, 16, 0, true, 1920, 1080},
	    {700, 300, ZelSizingMode_Fill, 1920, 1080, 1, 12, false, 1920, 1080},
	    {1536, 864, ZelSizingMode_Stretch, 1920, 1080, 5, 0, true, 1920, 1080},
	    {3840, 2160, ZelSizingMode_Fit, 1920, 1080, 5, 8, true, 1920, 1080},
	    {1920, 1200, ZelSizingMode_Fit, 1920, 1080, 0, 0, false, 1920, 1080},
	    {3840, 2160, ZelSizingMode_Proportional, 1900, 1100, 0, 0, true, 1900, 1068},
	    {640, 480, ZelSizingMode_Proportional, 1920, 1080, 2, 0, true, 640, 480},
	};
	unsigned int seed = 777;
	for (bool plain : {false, true})
		for (const Case &c : cases)
		{
			ZelImageResize_setPlainForTesting(resize.resize, plain);
			SCOPED_TRACE(std::to_string(c.fromWidth) + "x" + std::to_string(c.fromHeight) + " mode " +
			             std::to_string(c.mode) + ", " + std::to_string(c.paddingPixels) + " pixels of padding, " +
			             std::to_string(c.offset) + " bytes in" + (c.topDown ? ", top row first" : "") +
			             (plain ? ", plain" : ""));
			Held source(noisePicture(c.fromWidth, c.fromHeight, seed++));
			Held image(ZelImageResize_resize(source, resize.resize, c.mode, (int64_t)c.toWidth, (int64_t)c.toHeight));
			ASSERT_NE(nullptr, image.image);
			const unsigned char *expected = ZelImage_getCachedBuffer(image, GL_BGRA);
			ASSERT_NE(nullptr, expected);
			CallersRows rows((c.toWidth + c.paddingPixels) * 4, c.toHeight, c.offset);
			unsigned long width = 0, height = 0;
			ASSERT_TRUE(ZelImageResize_resizeIntoRows(source, resize.resize, c.mode, (int64_t)c.toWidth,
			                                          (int64_t)c.toHeight, rows.bottomRow(c.topDown),
			                                          rows.step(c.topDown), &width, &height));
			ASSERT_EQ(c.expectedWidth, width);
			ASSERT_EQ(c.expectedHeight, height);
			ASSERT_EQ(image->pixelsWide, width);
			ASSERT_EQ(image->pixelsHigh, height);
			unsigned long wrongRows = 0, firstWrong = 0;
			for (unsigned long y = 0; y < height; ++y)
				if (memcmp(expected + y * width * 4, rows.bottomRow(c.topDown) + (ptrdiff_t)y * rows.step(c.topDown),
				           width * 4) != 0 &&
				    wrongRows++ == 0)
					firstWrong = y;
			EXPECT_EQ(0ul, wrongRows) << "first at row " << firstWrong;
			EXPECT_EQ(0u, rows.strayBytes(c.topDown, width, height));
		}
}

TEST(ImageResize, IntoRowsRefusesWhatItCannotWrite)
{
	// Each refusal writes nothing: a picture only in a texture (resized into
	// an image instead), no rows, rows off a 4-byte boundary or closer than
	// the width, a size no resize makes, and no picture or resize object.
	HeldResize resize;
	Held cpu(noisePicture(64, 36, 5));
	Held gpu(onGpuOnly(cpu));
	struct Refusal
	{
		const char *what;
		ZelImage image;
		bool noRows;
		size_t offset;
		ptrdiff_t step;
		int64_t width;
		bool noResize;
	};
	const ptrdiff_t row = 96 * 4;
	const Refusal refusals[] = {
	    {"a picture only in a texture", gpu, false, 0, row, 96, false},
	    {"no rows", cpu, true, 0, row, 96, false},
	    {"rows off a 4-byte boundary", cpu, false, 2, row, 96, false},
	    {"a stride off a multiple of 4", cpu, false, 0, row + 2, 96, false},
	    {"rows closer than the width", cpu, false, 0, row - 4, 96, false},
	    {"rows closer than the width, top row first", cpu, false, 0, -(row - 4), 96, false},
	    {"a stride of 0", cpu, false, 0, 0, 96, false},
	    {"a width of 0", cpu, false, 0, row, 0, false},
	    {"no picture", nullptr, false, 0, row, 96, false},
	    {"no resize object", cpu, false, 0, row, 96, true},
	};
	LogCapture log;
	for (const Refusal &r : refusals)
	{
		CallersRows rows((size_t)row, 54, r.offset);
		unsigned long width = 7, height = 7;
		EXPECT_FALSE(ZelImageResize_resizeIntoRows(r.image, r.noResize ? nullptr : resize.resize, ZelSizingMode_Fit,
		                                           r.width, 54, r.noRows ? nullptr : rows.start + row * 27, r.step,
		                                           &width, &height))
		    << r.what;
		EXPECT_EQ(0u, rows.strayBytes(false, 0, 0)) << r.what;
		EXPECT_EQ(7ul, width) << r.what;
		EXPECT_EQ(7ul, height) << r.what;
	}
	EXPECT_TRUE(log.contains("Error: Can't resize to 0x54 pixels"));
}

TEST(ImageResize, ProportionalOnlyShrinks)
{
	HeldResize resize;
	struct Case
	{
		unsigned long fromWidth, fromHeight;
		int64_t width, height;
		unsigned long expectedWidth, expectedHeight;
	};
	const Case cases[] = {
	    {3840, 2160, 1920, 1080, 1920, 1080},
	    {640, 480, 1920, 1080, 640, 480},
	    {4000, 1, 10, 10, 10, 1},
	    {100, 400, 50, 100, 25, 100},
	};
	for (const Case &c : cases)
	{
		Held source(makeImage(solid(c.fromWidth * c.fromHeight, {9, 9, 9, 255}), GL_BGRA, c.fromWidth, c.fromHeight));
		Held resized(ZelImageResize_resize(source, resize.resize, ZelSizingMode_Proportional, c.width, c.height));
		ASSERT_NE(nullptr, resized.image);
		EXPECT_EQ(c.expectedWidth, resized->pixelsWide) << c.fromWidth << "x" << c.fromHeight;
		EXPECT_EQ(c.expectedHeight, resized->pixelsHigh) << c.fromWidth << "x" << c.fromHeight;
	}
}

TEST(ImageResize, RectangleImagesAndRefusals)
{
	HeldResize resize;
	Held source(splitPicture(64, 48));
	Held rect(ZelImage_makeGlTextureRectangleCopy(source));
	Held fit(ZelImageResize_resize(rect, resize.resize, ZelSizingMode_Fit, 192, 108));
	ASSERT_NE(nullptr, fit.image);
	EXPECT_EQ(transparent, fromTop(fit, 10, 54));
	EXPECT_EQ(redPixel, fromTop(fit, 96, 27));
	EXPECT_EQ(bluePixel, fromTop(fit, 96, 81));
	const ZelShaderUniform *size = findUniform(resize.resize->shaderRect.get(), "textureSize");
	ASSERT_NE(nullptr, size);
	EXPECT_EQ(64.f, size->value.floats[0]);
	EXPECT_EQ(48.f, size->value.floats[1]);
	EXPECT_STREQ("Resize Image Shader (Rect)", resize.resize->shaderRect.get()->name);
	EXPECT_STREQ("Resize Image Shader", resize.resize->shader2D.get()->name);

	LogCapture log;
	struct Refusal
	{
		int64_t width, height;
	};
	for (Refusal r : {Refusal{0, 10}, Refusal{10, 0}, Refusal{-1920, 1080}, Refusal{1920, -1}, Refusal{70000, 10},
	                  Refusal{10, (int64_t)1 << 40}, Refusal{INT64_MIN, 10}})
		EXPECT_EQ(nullptr, ZelImageResize_resize(source, resize.resize, ZelSizingMode_Fit, r.width, r.height))
		    << r.width << "x" << r.height;
	EXPECT_TRUE(log.contains("Error: Can't resize to -1920x1080 pixels"));
	// Asked again with every frame, a refusal is told once, not every time.
	size_t told = log.count("Error: Can't resize to 0x10 pixels");
	for (int i = 0; i < 50; ++i)
		ZelImageResize_resize(source, resize.resize, ZelSizingMode_Fit, 0, 10);
	EXPECT_EQ(told + 1, log.count("Error: Can't resize to 0x10 pixels"));
	EXPECT_EQ(nullptr, ZelImageResize_resize(nullptr, resize.resize, ZelSizingMode_Fit, 10, 10));
	EXPECT_EQ(nullptr, ZelImageResize_resize(source, nullptr, ZelSizingMode_Fit, 10, 10));
	source->glTextureTarget = GL_TEXTURE_3D;
	EXPECT_EQ(nullptr, ZelImageResize_resize(source, resize.resize, ZelSizingMode_Fit, 10, 10));
	source->glTextureTarget = GL_TEXTURE_2D;
	EXPECT_TRUE(log.contains("Error: Unknown texture target GL_TEXTURE_3D."));
}

// An outlet makes its images in the rows the taker that offered last lends
// (top row first here, as a sender's slot is), in pooled buffers without an
// offer or when the taker has none; an image is known as the outlet's while it
// lives, and its lent rows go back to the taker when it is freed.
TEST(ImageLending, AnOutletMakesItsImagesInTheRowsATakerLends)
{
	auto outlet = std::make_shared<ZelImageOutlet>();
	const unsigned long width = 16, height = 8;
	std::vector<uint32_t> lent(width * height);
	int lentOut = 0, givenBack = 0;
	bool lends = true;
	// Fills rows bottom row first: pixel value 1000 * row from the bottom + x.
	auto write = [&](unsigned char *bottomRow, ptrdiff_t bytesPerRow, unsigned long &w, unsigned long &h)
	{
		for (unsigned long y = 0; y < height; ++y)
			for (unsigned long x = 0; x < width; ++x)
				((uint32_t *)(bottomRow + (ptrdiff_t)y * bytesPerRow))[x] = (uint32_t)(1000 * y + x);
		w = width, h = height;
		return true;
	};
	struct Case
	{
		const char *what;
		bool offered, lends;
	};
	for (const Case &c : {Case{"no offer", false, false}, Case{"an offer", true, true},
	                      Case{"an offer with nothing to lend", true, false}})
	{
		outlet->offer(c.offered ? ZelImageLender(
		                              [&](unsigned long w, unsigned long h, ZelImageLentRows &rows)
		                              {
			                              if (!lends || w != width || h != height)
				                              return false;
			                              ++lentOut;
			                              rows.buffer = lent.data();
			                              rows.bytesPerRow = -(ptrdiff_t)(width * 4);
			                              rows.bottomRow = (unsigned char *)(lent.data() + width * (height - 1));
			                              rows.freeBlock = [&](void *) { ++givenBack; };
			                              return true;
		                              })
		                        : ZelImageLender());
		lends = c.lends;
		int before = lentOut;
		ZelImage image = outlet->make(width, height, write);
		ASSERT_NE(image, nullptr) << c.what;
		ZelRetain(image);
		EXPECT_EQ(ZelImageOutlet_of(image), outlet) << c.what;
		ptrdiff_t stride = 0;
		const unsigned char *rows = ZelImage_getCachedRows(image, GL_BGRA, &stride);
		bool inLent = rows == (const unsigned char *)(lent.data() + width * (height - 1));
		EXPECT_EQ(inLent, c.lends) << c.what;
		EXPECT_EQ(lentOut - before, c.lends ? 1 : 0) << c.what;
		// The top row (last written) first in the lent memory.
		if (c.lends)
			EXPECT_EQ(lent[0], 1000u * (height - 1)) << c.what;
		EXPECT_EQ(((const uint32_t *)(rows + 2 * stride))[3], 2003u) << c.what;
		int backBefore = givenBack;
		ZelRelease(image);
		EXPECT_EQ(givenBack - backBefore, c.lends ? 1 : 0) << c.what;
	}
	EXPECT_EQ(ZelImageOutlet_of(nullptr), nullptr);
}
