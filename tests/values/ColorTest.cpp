/*
 * Checks color parsing, formatting, comparison, HSLA conversion, brightness and list averages.
 * Single colors are passed by value and compared through a small tolerance, while lists are
 * reference counted and must be released by the test that made them. Round trips feed the output
 * of one function into its inverse, so a change to either side shows up here. NaN, out-of-range
 * components, and empty or null lists have fixed results that these tests pin down.
 */
#include "ZelColor.h"
#include "ZelList_ZelColor.h"

#include "ZelHeap.h"
#include "ZelTestText.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <string>

using zel_test::takeMalloc;
using zel_test::takeText;

namespace
{

::testing::AssertionResult colorIs(ZelColor c, float r, float g, float b, float a)
{
	// A NaN component makes its comparison false, so it ends in the failure branch, which prints
	// the actual components.
	if (fabsf(c.r - r) < 1e-6f && fabsf(c.g - g) < 1e-6f && fabsf(c.b - b) < 1e-6f && fabsf(c.a - a) < 1e-6f)
		return ::testing::AssertionSuccess();
	return ::testing::AssertionFailure() << "(" << c.r << ", " << c.g << ", " << c.b << ", " << c.a << ")";
}

ZelList_ZelColor listOf(std::initializer_list<ZelColor> colors)
{
	ZelList_ZelColor list = zel_test::listOf(ZelListCreate_ZelColor, ZelListAppendValue_ZelColor, colors);
	// Gives the caller one reference of its own, which each test hands back with
	// ZelList_ZelColor_release.
	ZelList_ZelColor_retain(list);
	return list;
}

} // namespace

TEST(Color, ReadsEveryForm)
{
	// Input that can't be read becomes opaque black, and absent components default to 0 for r, g
	// and b but 1 for alpha. Short hex digits are doubled: the last digit of #F008 becomes 0x88 =
	// 136, and 136 / 255 = 8 / 15. Hex strings with 5 or 7 digits are rejected whole, a fifth
	// array element is ignored, and object keys are case sensitive.
	struct
	{
		const char *json;
		float r, g, b, a;
	} cases[] = {
	    {"\"#f00\"", 1, 0, 0, 1},
	    {"\"#F008\"", 1, 0, 0, 8 / 15.f},
	    {"\"#ff000080\"", 1, 0, 0, 128 / 255.f},
	    {"\"#4080c0\"", 64 / 255.f, 128 / 255.f, 192 / 255.f, 1},
	    {"\"#12345\"", 0, 0, 0, 1},
	    {"\"#1234567\"", 0, 0, 0, 1},
	    {"\"#ggg\"", 0, 0, 0, 1},
	    {"\"0.5, 0.25\"", 0.5, 0.25, 0, 1},
	    {"\"0.1,0.2,  0.3, 0.4\"", 0.1f, 0.2f, 0.3f, 0.4f},
	    {"\"red\"", 0, 0, 0, 1},
	    {"[1, 0.5]", 1, 0.5, 0, 1},
	    {"[0.1, 0.2, 0.3, 0.4, 0.5]", 0.1f, 0.2f, 0.3f, 0.4f},
	    {"{\"r\": 1}", 1, 0, 0, 1},
	    {"{\"R\": 1, \"G\": 1}", 0, 0, 0, 1},
	    {"{\"r\": 0.25, \"g\": 0.5, \"b\": 0.75, \"a\": 0}", 0.25, 0.5, 0.75, 0},
	    {"3", 0, 0, 0, 1},
	    {"not json", 0, 0, 0, 1},
	};
	for (auto &c : cases)
		EXPECT_TRUE(colorIs(ZelColor_makeFromString(c.json), c.r, c.g, c.b, c.a)) << c.json;
	EXPECT_TRUE(colorIs(ZelColor_makeFromJson(nullptr), 0, 0, 0, 1));
}

TEST(Color, HexAndSummaries)
{
	// Scaling to bytes truncates: 0.5 * 255 = 127.5 becomes 127, or 7f. Values above 1 clamp to
	// ff, while negative values and NaN become 00.
	EXPECT_EQ(takeText(ZelColor_getHex(ZelColor_makeWithRGBA(1, 0.5, 0, 1), false)), "#ff7f00");
	EXPECT_EQ(takeText(ZelColor_getHex(ZelColor_makeWithRGBA(1, 0.5, 0, 1), true)), "#ff7f00ff");
	EXPECT_EQ(takeText(ZelColor_getHex(ZelColor_makeWithRGBA(1.5, -0.2f, NAN, 1), false)), "#ff0000");
	EXPECT_EQ(takeMalloc(ZelColor_getShortSummary(ZelColor_makeWithRGBA(1, 0.5, 0, 1))),
	          "<span style='background-color:#ff7f00;'>&nbsp;&nbsp;&nbsp;&nbsp;&nbsp;</span> 1.00, 0.50, 0.00, 1.00");
	std::string summary = takeMalloc(ZelColor_getSummary(ZelColor_makeWithRGBA(1, 0.5, 0, 1)));
	EXPECT_NE(summary.find("<span style='background-color:#ff7f00;'>"), std::string::npos) << summary;
	EXPECT_NE(summary.find("<td>1.000</td> <td>0.500</td> <td>0.000</td> <td>1.000</td>"), std::string::npos);
	EXPECT_NE(summary.find("<td>255</td> <td>127</td> <td>0</td> <td>255</td>"), std::string::npos);
	EXPECT_NE(summary.find("colspan=4>&nbsp;#ff7f00</td>"), std::string::npos);
	// The float 0.1f is widened to double before printing, which is why its extra digits appear
	// here.
	EXPECT_EQ(takeMalloc(ZelColor_getString(ZelColor_makeWithRGBA(1, 0.5, 0.1f, 1))),
	          "{\"r\":1.0,\"g\":0.5,\"b\":0.10000000149011612,\"a\":1.0}");
	// The second color shows that the string form keeps 2 and -1 as they are, unlike the hex form,
	// which clamps them.
	for (ZelColor c : {ZelColor_makeWithRGBA(0.1f, 0.2f, 0.3f, 0.4f), ZelColor_makeWithRGBA(2, -1, 0, 1)})
	{
		char *s = ZelColor_getString(c);
		EXPECT_TRUE(ZelColor_areEqual(ZelColor_makeFromString(s), c)) << s;
		free(s);
	}
}

TEST(Color, Comparisons)
{
	// The smaller red decides, although the green of that color is larger.
	EXPECT_TRUE(ZelColor_isLessThan(ZelColor_makeWithRGBA(0.2f, 0.9f, 0, 1), ZelColor_makeWithRGBA(0.3f, 0, 0, 1)));
	EXPECT_FALSE(ZelColor_isLessThan(ZelColor_makeWithRGBA(0.3f, 0, 0, 1), ZelColor_makeWithRGBA(0.2f, 0.9f, 0, 1)));
	// A NaN red is neither smaller nor larger than 0, so the decision passes on to a later
	// component: alpha, 0.5 against 1.
	EXPECT_TRUE(ZelColor_isLessThan(ZelColor_makeWithRGBA(NAN, 0, 0, 0.5), ZelColor_makeWithRGBA(0, 0, 0, 1)));
	// Equality allows a small difference: 0.000009 passes and 0.0001 does not. NaN is unequal even
	// to itself, with or without an explicit tolerance.
	EXPECT_TRUE(ZelColor_areEqual(ZelColor_makeWithRGBA(0.5, 0, 0, 1), ZelColor_makeWithRGBA(0.500009f, 0, 0, 1)));
	EXPECT_FALSE(ZelColor_areEqual(ZelColor_makeWithRGBA(0.5, 0, 0, 1), ZelColor_makeWithRGBA(0.5001f, 0, 0, 1)));
	EXPECT_FALSE(ZelColor_areEqual(ZelColor_makeWithRGBA(NAN, 0, 0, 1), ZelColor_makeWithRGBA(NAN, 0, 0, 1)));
	EXPECT_TRUE(ZelColor_areEqualWithinTolerance(ZelColor_makeWithRGBA(0.5, 0, 0, 1),
	                                             ZelColor_makeWithRGBA(0.6f, 0, 0, 1), 0.2f));
	EXPECT_FALSE(ZelColor_areEqualWithinTolerance(ZelColor_makeWithRGBA(NAN, 0, 0, 1),
	                                              ZelColor_makeWithRGBA(0.6f, 0, 0, 1), 0.2f));
}

TEST(Color, HslaBothWays)
{
	// Hue is a fraction of a full turn, so 1/3 is green. With saturation 0 the hue has no effect
	// and each channel equals the lightness.
	EXPECT_TRUE(colorIs(ZelColor_makeWithHSLA(1 / 3., 1, 0.5, 1), 0, 1, 0, 1));
	EXPECT_TRUE(colorIs(ZelColor_makeWithHSLA(0.8, 0, 0.7, 1), 0.7f, 0.7f, 0.7f, 1));
	EXPECT_TRUE(colorIs(ZelColor_makeWithHSLA(0, 1, 0.5, 0.25), 1, 0, 0, 0.25));
	// Hue wraps around, so -0.25 and 0.75 name the same color.
	ZelColor negative = ZelColor_makeWithHSLA(-0.25, 0.6, 0.4, 1);
	ZelColor positive = ZelColor_makeWithHSLA(0.75, 0.6, 0.4, 1);
	EXPECT_TRUE(ZelColor_areEqualWithinTolerance(negative, positive, 1e-6f));

	double h, s, l, a;
	ZelColor_getHSLA(ZelColor_makeWithRGBA(1, 0, 0, 1), &h, &s, &l, &a);
	EXPECT_DOUBLE_EQ(h, 0);
	EXPECT_DOUBLE_EQ(s, 1);
	EXPECT_DOUBLE_EQ(l, 0.5);
	EXPECT_DOUBLE_EQ(a, 1);
	// Grey has no hue of its own, and both hue and saturation come back as 0.
	ZelColor_getHSLA(ZelColor_makeWithRGBA(0.5, 0.5, 0.5, 1), &h, &s, &l, &a);
	EXPECT_DOUBLE_EQ(h, 0);
	EXPECT_DOUBLE_EQ(s, 0);
	EXPECT_DOUBLE_EQ(l, 0.5);

	// Round trips through HSLA.
	ZelColor colors[] = {ZelColor_makeWithRGBA(0.2f, 0.4f, 0.8f, 1), ZelColor_makeWithRGBA(0.9f, 0.1f, 0.5f, 0.5f),
	                     ZelColor_makeWithRGBA(0.3f, 0.7f, 0.2f, 1)};
	for (ZelColor c : colors)
	{
		ZelColor_getHSLA(c, &h, &s, &l, &a);
		ZelColor back = ZelColor_makeWithHSLA(h, s, l, a);
		EXPECT_TRUE(ZelColor_areEqualWithinTolerance(back, c, 1e-5f)) << h << " " << s << " " << l;
	}
	// Lightness is the middle of the largest and smallest channel, (1 + 0) / 2 = 0.5, and the zero
	// alpha doesn't reduce it.
	EXPECT_DOUBLE_EQ(ZelColor_getLightness(ZelColor_makeWithRGBA(1, 0.5, 0, 0)), 0.5);
}

TEST(Color, BrightnessAverageAndOpacity)
{
	// Each channel is 1, so the expected 0.5 comes from alpha alone: brightness is scaled by
	// opacity in these modes.
	ZelColor halfWhite = ZelColor_makeWithRGBA(1, 1, 1, 0.5);
	EXPECT_DOUBLE_EQ(ZelColor_brightness(halfWhite, 4), 0.5);
	EXPECT_DOUBLE_EQ(ZelColor_brightness(halfWhite, 9), 0.5);
	EXPECT_NEAR(ZelColor_brightness(halfWhite, 0), 0.5, 1e-9);
	EXPECT_NEAR(ZelColor_brightness(halfWhite, 1), 0.5, 1e-6);
	// Alpha is 1 here, so the results show the channels undimmed. Mode 2, for example, gives 0.4,
	// and mode -3 gives 1.
	ZelColor c = ZelColor_makeWithRGBA(0.2f, 0.4f, 0.6f, 1);
	EXPECT_NEAR(ZelColor_brightness(c, 2), 0.4, 1e-6);
	EXPECT_NEAR(ZelColor_brightness(c, 3), 0.4, 1e-6);
	EXPECT_NEAR(ZelColor_brightness(c, 5), 0.2, 1e-6);
	EXPECT_NEAR(ZelColor_brightness(c, 6), 0.2, 1e-6);
	EXPECT_NEAR(ZelColor_brightness(c, 7), 0.4, 1e-6);
	EXPECT_NEAR(ZelColor_brightness(c, 8), 0.6, 1e-6);
	EXPECT_DOUBLE_EQ(ZelColor_brightness(c, -3), 1);

	// Colors are weighted by alpha, so the fully clear blue adds nothing to the channels and the
	// result stays pure red. Alpha itself is a plain mean: (1 + 0) / 2 = 0.5.
	ZelList_ZelColor redAndClearBlue = listOf({ZelColor_makeWithRGBA(1, 0, 0, 1), ZelColor_makeWithRGBA(0, 0, 1, 0)});
	EXPECT_TRUE(colorIs(ZelColor_average(redAndClearBlue), 1, 0, 0, 0.5));
	EXPECT_FALSE(ZelColor_areAllOpaque(redAndClearBlue));
	ZelList_ZelColor_release(redAndClearBlue);
	// An empty list and a null list behave alike: the average is clear black, with no division by
	// a zero count, and neither counts as all opaque.
	ZelList_ZelColor empty = listOf({});
	EXPECT_TRUE(colorIs(ZelColor_average(empty), 0, 0, 0, 0));
	EXPECT_FALSE(ZelColor_areAllOpaque(empty));
	ZelList_ZelColor_release(empty);
	EXPECT_TRUE(colorIs(ZelColor_average(nullptr), 0, 0, 0, 0));
	EXPECT_FALSE(ZelColor_areAllOpaque(nullptr));
	// An alpha above 1 still counts as opaque.
	ZelList_ZelColor opaque = listOf({ZelColor_makeWithRGBA(1, 0, 0, 1), ZelColor_makeWithRGBA(0, 0, 1, 1.5)});
	EXPECT_TRUE(ZelColor_areAllOpaque(opaque));
	ZelList_ZelColor_release(opaque);
}
