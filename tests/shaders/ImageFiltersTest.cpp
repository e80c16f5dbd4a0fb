// Blur and colour mapping.
#include "ZelImageBlur.h"
#include "ZelImageColorMapping.h"

#include "ZelHeap.h"

#include "ZelTestSupport.h"
#include "ShaderTestSupport.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>

using zel_test::LogCapture;

namespace
{
// Keeps one blur object alive across the calls of a test by pairing a retain with a release. Don't
// copy it: a copy would release the object a second time without having retained it.
struct HeldBlur
{
	HeldBlur() : blur(ZelImageBlur_make()) { ZelRetain(blur); }
	~HeldBlur() { ZelRelease(blur); }
	ZelImageBlur blur;
};

// The weights of a kernel as floats.
std::vector<float> weightsOf(ZelInteger shape, double radius)
{
	Held weights(ZelImageBlur_calculateWeights(shape, radius));
	if (!weights.image)
		return {};
	// Four floats a pixel in the order blue, green, red, alpha, hence the + 2 for red. A null
	// buffer ends the loop at once and gives an empty vector, which the callers' size checks
	// catch.
	auto *bgra = (const float *)ZelImage_getBuffer(weights, GL_RGBA32F_ARB);
	std::vector<float> values;
	for (unsigned long i = 0; bgra && i < weights->pixelsWide; ++i)
		values.push_back(bgra[i * 4 + 2]); // luminance reads back as red
	return values;
}

// A kernel is stored as its centre weight followed by the weights of one side, so each weight but
// the first counts twice. For {1, 1, 1, 0.5} that is 1 + 2 * 2.5 = 6.
double twoSidedTotal(const std::vector<float> &weights)
{
	double total = weights.empty() ? 0 : weights[0];
	for (size_t i = 1; i < weights.size(); ++i)
		total += 2 * weights[i];
	return total;
}

// A size x size image, transparent but for one opaque white pixel in the
// middle; 32-bit floats when `deep`.
ZelImage onePixel(unsigned long size, bool deep)
{
	// Exact only for odd sizes: 21 gives 10, with ten pixels on either side. The symmetry checks
	// below depend on that.
	unsigned long middle = size / 2;
	if (!deep)
	{
		std::vector<unsigned char> bytes(size * size * 4, 0);
		std::fill_n(&bytes[(middle * size + middle) * 4], 4, 255);
		return makeImage(bytes, GL_BGRA, size, size);
	}
	std::vector<float> floats(size * size * 4, 0);
	std::fill_n(&floats[(middle * size + middle) * 4], 4, 1.f);
	// `makeImage` takes bytes whatever the depth, so the floats are handed over as their raw bytes
	// and ZelImageColorDepth_32 says how to read them.
	std::vector<unsigned char> bytes((unsigned char *)floats.data(), (unsigned char *)(floats.data() + floats.size()));
	return makeImage(bytes, GL_BGRA, size, size, 0, ZelImageColorDepth_32);
}

// A blurred float image's red channel (and its total).
std::vector<float> redOf(ZelImage image, double *total = nullptr)
{
	auto *bgra = (const float *)ZelImage_getBuffer(image, GL_RGBA32F_ARB);
	std::vector<float> red;
	double sum = 0;
	for (unsigned long i = 0; bgra && i < image->pixelsWide * image->pixelsHigh; ++i)
	{
		red.push_back(bgra[i * 4 + 2]);
		sum += bgra[i * 4 + 2];
	}
	if (total)
		*total = sum;
	return red;
}
} // namespace

TEST(ImageBlur, KernelWeights)
{
	// Shape 0 is normalised over both sides: 0.59534 + 2 * (0.19612 + 0.00619 + 0.00002) = 1.
	std::vector<float> one = weightsOf(0, 1);
	ASSERT_EQ(4u, one.size());
	const float expected[] = {0.59534f, 0.19612f, 0.00619f, 0.00002f};
	for (int i = 0; i < 4; ++i)
		EXPECT_NEAR(expected[i], one[i], 0.00001) << i;
	std::vector<float> two = weightsOf(0, 2);
	ASSERT_EQ(6u, two.size());
	EXPECT_NEAR(0.32308, two[0], 0.00001);
	EXPECT_EQ(21u, weightsOf(0, 10).size());
	EXPECT_NEAR(1.0, twoSidedTotal(weightsOf(0, 10)), 0.00001);

	// Shapes 1 and 2 are not normalised here; their centre weight is 1. Shape 1 totals 1 + 2 *
	// (0.5833 + 0.1667) = 2.5. Shape 2 is flat and totals 2 * radius + 1: a radius of 2.5 ends in
	// a half weight and gives 6, a radius of 2 gives 5.
	std::vector<float> linear = weightsOf(1, 1);
	ASSERT_EQ(3u, linear.size());
	EXPECT_NEAR(1, linear[0], 0.0001);
	EXPECT_NEAR(0.5833, linear[1], 0.0001);
	EXPECT_NEAR(0.1667, linear[2], 0.0001);
	EXPECT_EQ((std::vector<float>{1, 1, 1, 0.5f}), weightsOf(2, 2.5));
	EXPECT_EQ((std::vector<float>{1, 1, 1}), weightsOf(2, 2));

	// Wide kernels still spread (a single weight would not blur at all): at
	// most 512 weights, summed over steps, the gaussian normalised.
	for (double radius : {1700.0, 3000.0, 1e9})
	{
		std::vector<float> wide = weightsOf(0, radius);
		EXPECT_LE(wide.size(), 512u) << radius;
		EXPECT_GT(wide.size(), 256u) << radius;
		EXPECT_NEAR(1.0, twoSidedTotal(wide), 0.0001) << radius;
		EXPECT_LT(wide[0], 0.01) << radius;
	}
	std::vector<float> box = weightsOf(2, 5000);
	// The box spans 10001 pixels, but 512 weights used on both sides make only 1023 samples, so a
	// weight has to stand for about ten pixels. The total below shows that none are dropped or
	// counted twice.
	EXPECT_LE(box.size(), 512u);
	EXPECT_NEAR(2 * 5000 + 1, twoSidedTotal(box), 1); // every pixel of the box, once
}

TEST(ImageBlur, OneWhitePixelSpreadsEvenlyAndKeepsItsTotal)
{
	HeldBlur blur;
	for (ZelInteger shape : {0, 1, 2, 3})
	{
		SCOPED_TRACE("shape " + std::to_string(shape));
		Held deep(onePixel(21, true));
		// Bounds are not expanded, so the result stays 21x21 and the indices below hold. The white
		// pixel is far enough from the edges for this radius that the total can stay at 1.
		Held blurred(ZelImageBlur_blur(blur.blur, deep, nullptr, shape, false, 2.5, 1));
		ASSERT_NE(nullptr, blurred.image);
		EXPECT_EQ((GLuint)GL_RGBA32F_ARB, blurred->glInternalFormat);
		double total = 0;
		std::vector<float> red = redOf(blurred, &total);
		ASSERT_EQ(21u * 21u, red.size());
		EXPECT_NEAR(1.0, total, 0.002);
		EXPECT_LT(red[10 * 21 + 10], 0.9f);
		// Three symmetries are checked: left to right, top to bottom, and x swapped with y. The
		// last one catches a horizontal pass that spreads differently from the vertical one; the
		// value at (12, 10) must also be found at (8, 10), (12, 10) mirrored vertically, and (10,
		// 12).
		for (int y = 0; y < 21; ++y)
			for (int x = 0; x < 21; ++x)
			{
				float v = red[(size_t)(y * 21 + x)];
				ASSERT_NEAR(v, red[(size_t)(y * 21 + (20 - x))], 0.0005) << x << "," << y;
				ASSERT_NEAR(v, red[(size_t)((20 - y) * 21 + x)], 0.0005) << x << "," << y;
				ASSERT_NEAR(v, red[(size_t)(x * 21 + y)], 0.0005) << x << "," << y;
			}
	}

	// At 8 bits, the total within the rounding of the pixels it reaches.
	Held pixel(onePixel(21, false));
	Held blurred(ZelImageBlur_blur(blur.blur, pixel, nullptr, 0, false, 2, 1));
	const unsigned char *bytes = ZelImage_getBuffer(blurred, GL_BGRA);
	ASSERT_NE(nullptr, bytes);
	int total = 0, reached = 0;
	for (int i = 0; i < 21 * 21; ++i)
	{
		total += bytes[i * 4 + 2];
		reached += bytes[i * 4 + 3] > 0;
	}
	// Rounding can shift each reached pixel by half a level, so the tolerance grows with their
	// number: 81 reached pixels would allow 81 / 2 + 1 = 41.
	EXPECT_NEAR(255, total, reached / 2 + 1);
}

TEST(ImageBlur, AHugeRadiusStillBlurs)
{
	HeldBlur blur;
	Held deep(onePixel(33, true));
	auto start = std::chrono::steady_clock::now();
	for (ZelInteger shape : {0, 2, 3})
	{
		Held blurred(ZelImageBlur_blur(blur.blur, deep, nullptr, shape, false, 5000, 1));
		ASSERT_NE(nullptr, blurred.image);
		std::vector<float> red = redOf(blurred);
		EXPECT_LT(red[16 * 33 + 16], 0.01f) << shape; // nearly all of it spread away
	}
	// Bounded work: well under what 16384 samples a pixel would cost.
	EXPECT_LT(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count(), 60);
}

TEST(ImageBlur, BoundsScaleWrapModeAndDegenerateInput)
{
	HeldBlur blur;
	Held square(solidImage(100, 100, {0, 0, 255, 255}));
	Held grown(ZelImageBlur_blur(blur.blur, square, nullptr, 0, true, 2, 1)); // six weights: five pixels a side
	ASSERT_NE(nullptr, grown.image);
	EXPECT_EQ(110ul, grown->pixelsWide);
	EXPECT_EQ(110ul, grown->pixelsHigh);
	// The flag belongs to the shader that the blur object keeps between calls. Growing an opaque
	// picture adds clear margins and must set it; the next blur, without growth, must clear it
	// again.
	EXPECT_TRUE(blur.blur->blurShader.get()->isTransparent);
	EXPECT_EQ((std::vector<int>{0, 0, 0, 0}), pixelAt(grown, 0, 0));
	EXPECT_EQ((std::vector<int>{0, 0, 255, 255}), pixelAt(grown, 55, 55));
	Held kept(ZelImageBlur_blur(blur.blur, square, nullptr, 0, false, 2, 1));
	EXPECT_EQ(100ul, kept->pixelsWide);
	EXPECT_FALSE(blur.blur->blurShader.get()->isTransparent);

	// Scale factor 2: twice the radius in pixels.
	Held deep(onePixel(21, true));
	Held twice(ZelImageBlur_blur(blur.blur, deep, nullptr, 0, false, 2, 1));
	// Set only after `twice` has been made, so that one is blurred at scale 1 with radius 2. The
	// next call uses radius 1 at scale 2, and the two must match float for float.
	deep->scaleFactor = 2;
	Held scaled(ZelImageBlur_blur(blur.blur, deep, nullptr, 0, false, 1, 1));
	EXPECT_EQ(redOf(twice), redOf(scaled));

	ZelImage_setWrapMode(square, ZelImageWrapMode_Repeat);
	Held wrapped(ZelImageBlur_blur(blur.blur, square, nullptr, 0, false, 1, 1));
	EXPECT_EQ(ZelImageWrapMode_Repeat, ZelImage_getWrapMode(wrapped));

	// A radius this close to 0 returns the input image itself, not a copy.
	EXPECT_EQ(square.image, ZelImageBlur_blur(blur.blur, square, nullptr, 0, false, 0.00005, 1));
	EXPECT_EQ(nullptr, ZelImageBlur_blur(blur.blur, nullptr, nullptr, 0, false, 2, 1));
	EXPECT_EQ(nullptr, ZelImage_blur(nullptr, 2));
	Held simple(ZelImage_blur(square, 2));
	EXPECT_EQ(100ul, simple->pixelsWide);

	LogCapture log;
	Held big(solidImage(16000, 1, {0, 0, 0, 255}));
	// 16000 pixels fit in a texture by themselves. Growing by a radius of 500 on both sides makes
	// the result about 17000 wide, which is refused with null and a log message.
	EXPECT_EQ(nullptr, ZelImageBlur_blur(blur.blur, big, nullptr, 2, true, 500, 1));
	EXPECT_TRUE(log.contains("larger than the largest texture"));
}

TEST(ImageBlur, DirectionalAndRadial)
{
	HeldBlur blur;
	Held deep(onePixel(21, true));
	Held across(ZelImageBlur_blurDirectionally(blur.blur, deep, nullptr, 0, true, false, 3, 1, 0));
	std::vector<float> red = redOf(across);
	ASSERT_EQ(21u * 21u, red.size());
	// Indices are row * 21 + column, so this is two pixels beside the white one in its own row,
	// while 12 * 21 + 10 is two rows away in its column.
	EXPECT_GT(red[10 * 21 + 12], 0.05f);                      // along the row
	EXPECT_NEAR(red[10 * 21 + 8], red[10 * 21 + 12], 0.0005); // both ways
	EXPECT_EQ(0.f, red[12 * 21 + 10]);                        // not across it

	Held forward(ZelImageBlur_blurDirectionally(blur.blur, deep, nullptr, 0, false, false, 3, 1, 90));
	red = redOf(forward);
	EXPECT_EQ(0.f, red[10 * 21 + 12]);
	// Checks only that the two sides differ, not which of them the blur runs towards. The angle of
	// 90 moves it from the row to the column.
	EXPECT_NE(red[8 * 21 + 10], red[12 * 21 + 10]); // one way only

	// About the middle: the middle pixel samples only itself.
	Held zoomed(ZelImageBlur_blurRadially(blur.blur, deep, nullptr, 0, 0, 2, ZelPoint2d{0, 0}, 3, 1, false));
	ASSERT_NE(nullptr, zoomed.image);
	EXPECT_NEAR(1.f, redOf(zoomed)[10 * 21 + 10], 0.0001);
	// This time the centre is off the middle and bounds may expand, so the result has to be wider
	// than the input's 21 pixels.
	Held turned(ZelImageBlur_blurRadially(blur.blur, deep, nullptr, 0, 1, 2, ZelPoint2d{0.5f, 0}, 3, 1, true));
	ASSERT_NE(nullptr, turned.image);
	EXPECT_GT(turned->pixelsWide, 21ul);
}

TEST(ImageColorMapping, ColoursByBrightness)
{
	Held white(solidImage(2, 2, {255, 255, 255, 255}));
	white->scaleFactor = 2;
	Held halfRed(ZelImage_mapColors(white, colorList({{1, 0, 0, 0.5f}}), 1));
	ASSERT_NE(nullptr, halfRed.image);
	// Colours are stored multiplied by alpha: red 1 * 0.5 and alpha 0.5 both come to 127.5,
	// expected here as exactly 127. The scale factor of the input carries over.
	EXPECT_EQ((std::vector<int>{0, 0, 127, 127}), pixelAt(halfRed, 1, 1));
	EXPECT_EQ(2.f, halfRed->scaleFactor);

	// Black to white: the levels run from the middle of one texel to the other's.
	std::vector<unsigned char> greys = {0, 0, 0, 255, 255, 255, 255, 255, 128, 128, 128, 255, 0, 0, 0, 0};
	Held source(makeImage(greys, GL_BGRA, 4, 1));
	Held mapped(ZelImage_mapColors(source, colorList({{0, 0, 0, 1}, {1, 1, 1, 1}}), 1));
	EXPECT_EQ((std::vector<int>{0, 0, 0, 255}), pixelAt(mapped, 0, 0));
	EXPECT_EQ((std::vector<int>{255, 255, 255, 255}), pixelAt(mapped, 1, 0));
	std::vector<int> grey = pixelAt(mapped, 2, 0);
	EXPECT_NEAR(128, grey[0], 2);
	EXPECT_EQ((std::vector<int>{0, 0, 0, 0}), pixelAt(mapped, 3, 0)); // nothing shows: stays clear

	// Amount 0: the input, multiplied by its alpha once more.
	Held translucent(makeImage({40, 80, 120, 128}, GL_BGRA, 1, 1));
	// With alpha 128 / 255 the channels 40, 80, 120 and 128 become about 20, 40, 60 and 64. The
	// red in the colour list must leave no trace.
	Held kept(ZelImage_mapColors(translucent, colorList({{1, 0, 0, 1}}), 0));
	std::vector<int> p = pixelAt(kept, 0, 0);
	EXPECT_NEAR(20, p[0], 1);
	EXPECT_NEAR(40, p[1], 1);
	EXPECT_NEAR(60, p[2], 1);
	EXPECT_NEAR(64, p[3], 1);

	// No colours: the input itself (there is nothing to map to).
	EXPECT_EQ(white.image, ZelImage_mapColors(white, colorList({}), 1));
	EXPECT_EQ(white.image, ZelImage_mapColors(white, nullptr, 1));
	EXPECT_EQ(nullptr, ZelImage_mapColors(nullptr, colorList({{1, 0, 0, 1}}), 1));
}
