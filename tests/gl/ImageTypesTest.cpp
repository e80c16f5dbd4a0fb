// Colour depth, image wrap mode and multisample types, the cubemap, and the
// pixel-format and renderer texts.
#include "ZelCglPixelFormat.h"
#include "ZelCubemap.h"
#include "ZelHeap.h"
#include "ZelImageColorDepth.h"
#include "ZelImageWrapMode.h"
#include "ZelMultisample.h"
#include "ZelList_ZelImageColorDepth.h"
#include "ZelList_ZelImageWrapMode.h"
#include "ZelList_ZelMultisample.h"

#include "ZelTestSupport.h"
#include "ImageTestSupport.h"

#include <gtest/gtest.h>

#include <string>

using zel_test::LogCapture;
using zel_test::takeMalloc;

namespace
{
template <typename F> std::string printed(F getJson)
{
	json_object *js = getJson();
	std::string s = json_object_to_json_string_ext(js, 0);
	json_object_put(js);
	return s;
}
} // namespace

TEST(ImageColorDepth, Forms)
{
	// The last row is a value outside the enumeration: it prints as an empty JSON string and as 0
	// bits, while the parsing checks further down fall back to 8 bits.
	const struct
	{
		int value;
		const char *json;
		const char *summary;
	} cases[] = {
	    {0, "\"8bpc\"", "8 bits per channel"},
	    {1, "\"16bpc\"", "16 bits per channel"},
	    {2, "\"32bpc\"", "32 bits per channel"},
	    {5, "\"\"", "0 bits per channel"},
	};
	for (const auto &c : cases)
	{
		auto v = (ZelImageColorDepth)c.value;
		EXPECT_EQ(c.json, takeMalloc(ZelImageColorDepth_getString(v)));
		EXPECT_EQ(c.summary, takeMalloc(ZelImageColorDepth_getSummary(v)));
	}
	// The parser takes JSON text, so the quotes belong to the input. A bare 1 is valid JSON but a
	// number, not a string, and gives the 8-bit default just as unparsable text and a null object
	// do.
	EXPECT_EQ(ZelImageColorDepth_16, ZelImageColorDepth_makeFromString("\"16bpc\""));
	EXPECT_EQ(ZelImageColorDepth_32, ZelImageColorDepth_makeFromString("\"32bpc\""));
	EXPECT_EQ(ZelImageColorDepth_8, ZelImageColorDepth_makeFromString("\"8bpc\""));
	EXPECT_EQ(ZelImageColorDepth_8, ZelImageColorDepth_makeFromString("1"));
	EXPECT_EQ(ZelImageColorDepth_8, ZelImageColorDepth_makeFromString("not json"));
	EXPECT_EQ(ZelImageColorDepth_8, ZelImageColorDepth_makeFromJson(nullptr));
}

TEST(ImageColorDepth, InternalFormats)
{
	// The three formats of a row are indexed by the depth value: 0 for 8 bits, 1 for 16, 2 for 32.
	// BGR and YCbCr share the row of RGB, and BGRA that of RGBA, because an internal format says
	// which channels are stored and not in which order the client's bytes come.
	const struct
	{
		GLuint base;
		GLuint formats[3];
	} cases[] = {
	    {GL_RGB, {GL_RGB, GL_RGB16F_ARB, GL_RGB32F_ARB}},
	    {GL_BGR, {GL_RGB, GL_RGB16F_ARB, GL_RGB32F_ARB}},
	    {GL_YCBCR_422_APPLE, {GL_RGB, GL_RGB16F_ARB, GL_RGB32F_ARB}},
	    {GL_RGBA, {GL_RGBA, GL_RGBA16F_ARB, GL_RGBA32F_ARB}},
	    {GL_BGRA, {GL_RGBA, GL_RGBA16F_ARB, GL_RGBA32F_ARB}},
	    {GL_LUMINANCE, {GL_LUMINANCE8, GL_LUMINANCE16F_ARB, GL_LUMINANCE32F_ARB}},
	    {GL_LUMINANCE_ALPHA, {GL_LUMINANCE8_ALPHA8, GL_LUMINANCE_ALPHA16F_ARB, GL_LUMINANCE_ALPHA32F_ARB}},
	};
	for (const auto &c : cases)
		for (int depth = 0; depth < 3; ++depth)
			EXPECT_EQ(c.formats[depth], ZelImageColorDepth_getGlInternalFormat(c.base, (ZelImageColorDepth)depth))
			    << c.base << " " << depth;
	// A depth outside the enumeration gets the 8-bit form, still chosen by the base format: BGRA
	// with depth 7 gives GL_RGBA.
	EXPECT_EQ((GLuint)GL_RGBA, ZelImageColorDepth_getGlInternalFormat(GL_BGRA, (ZelImageColorDepth)7));

	LogCapture log;
	// An unknown base format isn't fatal: it is logged with its hexadecimal value and name, and
	// GL_RGB comes back.
	EXPECT_EQ((GLuint)GL_RGB, ZelImageColorDepth_getGlInternalFormat(GL_DEPTH_COMPONENT, ZelImageColorDepth_8));
	EXPECT_TRUE(log.contains("Error: Unknown baseFormat 1902 (GL_DEPTH_COMPONENT)"));
	EXPECT_EQ(ZelImageColorDepth_8, ZelImage_getColorDepth(nullptr));
}

TEST(ImageColorDepth, OfAnImage)
{
	const std::pair<GLuint, ZelImageColorDepth> cases[] = {
	    {GL_RGBA, ZelImageColorDepth_8},
	    {GL_BGRA, ZelImageColorDepth_8},
	    {GL_RGBA8, ZelImageColorDepth_8},
	    {GL_LUMINANCE8_ALPHA8, ZelImageColorDepth_8},
	    {GL_DEPTH_COMPONENT, ZelImageColorDepth_16},
	    {GL_RGBA16, ZelImageColorDepth_16},
	    {GL_LUMINANCE16F_ARB, ZelImageColorDepth_16},
	    {GL_RGB32F_ARB, ZelImageColorDepth_32},
	    {GL_LUMINANCE_ALPHA32F_ARB, ZelImageColorDepth_32},
	};
	for (const auto &[internalFormat, depth] : cases)
	{
		// The record lives on the stack and is zero but for its internal format, so the depth has
		// to follow from that one field, with no GL context or texture behind it.
		_ZelImage record{};
		record.glInternalFormat = internalFormat;
		EXPECT_EQ(depth, ZelImage_getColorDepth(&record)) << internalFormat;
	}
	LogCapture log;
	_ZelImage odd{};
	// GL_R16 does have 16 bits, but it isn't among the formats the lookup knows, so the result is
	// the 8-bit default and a log line rather than a guess from the name.
	odd.glInternalFormat = GL_R16;
	EXPECT_EQ(ZelImageColorDepth_8, ZelImage_getColorDepth(&odd));
	EXPECT_TRUE(log.contains("Error: Unknown glInternalFormat 822a (GL_R16)"));
}

TEST(ImageWrapMode, Forms)
{
	const struct
	{
		int value;
		const char *json;
		const char *summary;
	} cases[] = {
	    {0, "\"none\"", "None"},
	    {1, "\"clamp\"", "Clamp Edge"},
	    {2, "\"repeat\"", "Repeat"},
	    {3, "\"mirror\"", "Mirror Repeat"},
	    {4, "\"\"", ""},
	};
	for (const auto &c : cases)
	{
		auto v = (ZelImageWrapMode)c.value;
		EXPECT_EQ(c.json, takeMalloc(ZelImageWrapMode_getString(v)));
		EXPECT_EQ(c.summary, takeMalloc(ZelImageWrapMode_getSummary(v)));
		// Value 4 prints as an empty string, which names no mode, so only 0 to 3 can make the
		// round trip through JSON.
		if (c.value < 4)
		{
			EXPECT_EQ(v, ZelImageWrapMode_makeFromString(c.json));
		}
	}
	EXPECT_EQ(ZelImageWrapMode_None, ZelImageWrapMode_makeFromString("\"tile\""));
	EXPECT_EQ(ZelImageWrapMode_None, ZelImageWrapMode_makeFromJson(nullptr));
}

TEST(Multisample, Forms)
{
	// The values are the sample counts themselves, so they have gaps. A count in a gap, such as 3,
	// prints as "off".
	const struct
	{
		int value;
		const char *json;
		const char *summary;
	} cases[] = {
	    {0, "\"off\"", "Off"}, {2, "\"2\"", "2x"}, {4, "\"4\"", "4x"}, {8, "\"8\"", "8x"}, {3, "\"off\"", "Off"},
	};
	for (const auto &c : cases)
	{
		auto v = (ZelMultisample)c.value;
		EXPECT_EQ(c.json, takeMalloc(ZelMultisample_getString(v)));
		EXPECT_EQ(c.summary, takeMalloc(ZelMultisample_getSummary(v)));
	}
	EXPECT_EQ(ZelMultisample_4, ZelMultisample_makeFromString("\"4\""));
	// Without its own quotes the 4 is a JSON number, and only the string form is recognised, so
	// this gives Off while the line above gives 4.
	EXPECT_EQ(ZelMultisample_Off, ZelMultisample_makeFromString("4"));
	EXPECT_EQ(ZelMultisample_Off, ZelMultisample_makeFromString("\"off\""));
	EXPECT_EQ(ZelMultisample_8, ZelMultisample_makeFromString("\"8\""));
	EXPECT_TRUE(ZelMultisample_isLessThan(ZelMultisample_Off, ZelMultisample_8));
	EXPECT_FALSE(ZelMultisample_isLessThan(ZelMultisample_8, ZelMultisample_2));
	EXPECT_TRUE(ZelMultisample_areEqual(ZelMultisample_2, ZelMultisample_2));
	EXPECT_FALSE(ZelMultisample_areEqual(ZelMultisample_2, ZelMultisample_4));
}

TEST(Cubemap, FacesJsonAndSummary)
{
	ZelImage front = makeImage(solid(6, {1, 2, 3, 4}), GL_BGRA, 3, 2);
	// The test's own reference, which keeps the image alive past the release of the cubemap, so
	// that its count can still be read then.
	ZelImage_retain(front);
	// A face is written as the decimal address of a live image. The other five keys are left out
	// on purpose: absent faces have to come back as null.
	std::string json = "{\"front\":{\"pointer\":" + std::to_string((long long)(intptr_t)front) + "}}";
	ZelCubemap cubemap = ZelCubemap_makeFromString(json.c_str());
	ASSERT_NE(nullptr, cubemap);
	ZelCubemap_retain(cubemap);
	EXPECT_EQ(front, ZelCubemap_getFront(cubemap));
	// One reference is the test's, the other the cubemap's.
	EXPECT_EQ(2, ZelHeap_getRetainCount(front));
	EXPECT_EQ(nullptr, ZelCubemap_getLeft(cubemap));
	EXPECT_EQ(nullptr, ZelCubemap_getBottom(cubemap));
	EXPECT_EQ("<table><tr><th>Front</th><td>3×2</td></tr><tr><th>Left</th><td>0×0</td></tr><tr><th>Right</th>"
	          "<td>0×0</td></tr><tr><th>Back</th><td>0×0</td></tr><tr><th>Top</th><td>0×0</td></tr><tr><th>Bottom"
	          "</th><td>0×0</td></tr>",
	          takeMalloc(ZelCubemap_getSummary(cubemap)));
	// Output always names all six faces, with null for the empty ones, so it is longer than the
	// JSON the cubemap was made from.
	EXPECT_EQ("{\"front\":{\"pointer\":" + std::to_string((long long)(intptr_t)front) +
	              "},\"left\":null,\"right\":null,\"back\":null,\"top\":null,\"bottom\":null}",
	          takeMalloc(ZelCubemap_getString(cubemap)));
	ZelCubemap_release(cubemap);
	EXPECT_EQ(1, ZelHeap_getRetainCount(front)); // released once with the cubemap
	ZelImage_release(front);

	// Null JSON still makes a cubemap, one with six empty faces. That differs from a null cubemap,
	// which prints as null.
	ZelCubemap empty = ZelCubemap_makeFromJson(nullptr);
	ASSERT_NE(nullptr, empty);
	EXPECT_EQ("{\"front\":null,\"left\":null,\"right\":null,\"back\":null,\"top\":null,\"bottom\":null}",
	          takeMalloc(ZelCubemap_getString(empty)));
	// A made cubemap starts without a reference, so it takes a retain before the release can bring
	// the count back to zero.
	ZelRetain(empty);
	ZelRelease(empty);

	// NULL cubemap: JSON null and a neutral summary.
	EXPECT_EQ("null", takeMalloc(ZelCubemap_getString(nullptr)));
	EXPECT_EQ("No cubemap", takeMalloc(ZelCubemap_getSummary(nullptr)));
	EXPECT_EQ(nullptr, ZelCubemap_getFront(nullptr));
}

TEST(Cubemap, EveryFaceIsHeldOnce)
{
	ZelImage faces[6];
	for (ZelImage &f : faces)
	{
		f = makeImage(solid(1, {1, 2, 3, 4}), GL_BGRA, 1, 1);
		ZelImage_retain(f);
	}
	// The arguments run front, left, right, back, top, bottom, which is why index 2 is the right
	// face, 3 the back and 4 the top. The bottom is null to show that a missing face is accepted.
	ZelCubemap cubemap = ZelCubemap_makeFromImages(faces[0], faces[1], faces[2], faces[3], faces[4], nullptr);
	ZelCubemap_retain(cubemap);
	EXPECT_EQ(faces[3], ZelCubemap_getBack(cubemap));
	EXPECT_EQ(faces[4], ZelCubemap_getTop(cubemap));
	EXPECT_EQ(faces[2], ZelCubemap_getRight(cubemap));
	// The sixth image was never handed over, so only the first five have a second reference. The
	// last loop releases all six.
	for (int i = 0; i < 5; ++i)
		EXPECT_EQ(2, ZelHeap_getRetainCount(faces[i]));
	ZelCubemap_release(cubemap);
	for (int i = 0; i < 5; ++i)
		EXPECT_EQ(1, ZelHeap_getRetainCount(faces[i]));
	for (ZelImage f : faces)
		ZelImage_release(f);
}

TEST(CglTexts, AttributeAndRendererNames)
{
	EXPECT_EQ("kCGLPFAAllRenderers", takeMalloc(ZelCglPixelFormat_getAttributeText(1)));
	EXPECT_EQ("kCGLPFADepthSize", takeMalloc(ZelCglPixelFormat_getAttributeText(12)));
	EXPECT_EQ("kCGLPFASupportsAutomaticGraphicsSwitching", takeMalloc(ZelCglPixelFormat_getAttributeText(101)));
	EXPECT_EQ("kCGLPFAVirtualScreenCount", takeMalloc(ZelCglPixelFormat_getAttributeText(128)));
	EXPECT_EQ("unknown (2)", takeMalloc(ZelCglPixelFormat_getAttributeText(2)));

	// Not every bit of the ID counts: 0x24301 differs from 0x24300 in the lowest bit and 0x2C300
	// in bit 0x8000, yet the text is the same. 0x24100 differs in a bit that matters and is
	// printed as unknown, in hexadecimal.
	EXPECT_EQ("Intel HD 3000", takeMalloc(ZelCglRenderer_getText(0x24300)));
	EXPECT_EQ("Intel HD 3000", takeMalloc(ZelCglRenderer_getText(0x24301)));
	EXPECT_EQ("Intel HD 3000", takeMalloc(ZelCglRenderer_getText(0x2C300)));
	EXPECT_EQ("unknown (0x24100)", takeMalloc(ZelCglRenderer_getText(0x24100)));
	EXPECT_EQ("ATI Radeon HD 2xxx/4xxx", takeMalloc(ZelCglRenderer_getText(0x21A00)));
	EXPECT_EQ("Mesa 3DFX", takeMalloc(ZelCglRenderer_getText(0x40000)));
}

TEST(CglTexts, PixelFormatDifferences)
{
	CGLPixelFormatObj a = ZelGlContext_makePlatformPixelFormat(false, false, -1);
	CGLPixelFormatObj b = ZelGlContext_makePlatformPixelFormat(false, false, -1);
	CGLPixelFormatObj depth = ZelGlContext_makePlatformPixelFormat(true, false, 3);
	{
		// Each comparison captures the log in a scope of its own, so that lines from one can't
		// satisfy the checks of the next.
		LogCapture log;
		ZelCglPixelFormat_logDiff(a, b);
		ASSERT_EQ(2u, log.lines().size());
		EXPECT_TRUE(log.contains("CGLPixelFormat differences:"));
		EXPECT_TRUE(log.contains("\t(none)"));
	}
	{
		LogCapture log;
		ZelCglPixelFormat_logDiff(a, depth);
		EXPECT_FALSE(log.contains("(none)"));
		// Attribute names are padded on the left to 30 characters, so the spaces are part of the
		// expected text. The check stops after "vs " because the depth size that was chosen may
		// vary.
		EXPECT_TRUE(log.contains("\t              kCGLPFADepthSize: 0 vs "));
		EXPECT_TRUE(log.contains("\t            kCGLPFADisplayMask: -1 vs 3"));
	}
	{
		LogCapture log;
		// A null format is reported through the log, with the first attribute that couldn't be
		// read.
		ZelCglPixelFormat_logDiff(a, nullptr);
		EXPECT_TRUE(log.contains("\tError retrieving PFA kCGLPFAAllRenderers: invalid pixel format"));
	}
	CGLReleasePixelFormat(a);
	CGLReleasePixelFormat(b);
	CGLReleasePixelFormat(depth);
}

TEST(ImageEnumerations, AllowedValuesInOrder)
{
	ZelList_ZelImageColorDepth depths = ZelImageColorDepth_getAllowedValues();
	ASSERT_EQ(3u, ZelListGetCount_ZelImageColorDepth(depths));
	// List positions count from 1 while the enumeration starts at 0, hence i - 1.
	for (uint64_t i = 1; i <= 3; ++i)
		EXPECT_EQ((ZelImageColorDepth)(i - 1), ZelListGetValue_ZelImageColorDepth(depths, i));
	ZelList_ZelImageColorDepth_retain(depths);
	ZelList_ZelImageColorDepth_release(depths);

	ZelList_ZelImageWrapMode modes = ZelImageWrapMode_getAllowedValues();
	ASSERT_EQ(4u, ZelListGetCount_ZelImageWrapMode(modes));
	for (uint64_t i = 1; i <= 4; ++i)
		EXPECT_EQ((ZelImageWrapMode)(i - 1), ZelListGetValue_ZelImageWrapMode(modes, i));
	ZelList_ZelImageWrapMode_retain(modes);
	ZelList_ZelImageWrapMode_release(modes);

	ZelList_ZelMultisample samples = ZelMultisample_getAllowedValues();
	ASSERT_EQ(4u, ZelListGetCount_ZelMultisample(samples));
	// Sample counts aren't consecutive, so the expected order is spelled out instead of being
	// computed from the position.
	const ZelMultisample expected[] = {ZelMultisample_Off, ZelMultisample_2, ZelMultisample_4, ZelMultisample_8};
	for (uint64_t i = 1; i <= 4; ++i)
		EXPECT_EQ(expected[i - 1], ZelListGetValue_ZelMultisample(samples, i));
	ZelList_ZelMultisample_retain(samples);
	ZelList_ZelMultisample_release(samples);
}
