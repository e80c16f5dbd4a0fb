/*
 * Checks how an anchor, a small integer, is read from JSON and strings, written back, ordered and
 * turned into an offset. The low two bits hold the horizontal part (0 left, 1 center, 2 right) and
 * the next two the vertical part (0, 4, 8), so center-center is 1 + 4 = 5. Tables of cases drive
 * the tests, and each failure prints the input that caused it.
 */
#include "TypeTestSupport.h"
#include "ZelAnchor.h"

#include <gtest/gtest.h>

using namespace type_test;

namespace
{
ZelAnchor fromJsonText(const char *json)
{
	json_object *js = json_tokener_parse(json);
	ZelAnchor anchor = ZelAnchor_makeFromJson(js);
	json_object_put(js);
	return anchor;
}
} // namespace

TEST(Anchor, ReadsStringsAndObjects)
{
	// A string part that is absent or unknown counts as left or top, so "center" gives 1 + 0 = 1.
	// An absent object key counts as center, so "right" alone gives 2 + 4 = 6, but a key holding a
	// number falls back to left: 0 + 4 = 4.
	struct Case
	{
		const char *json;
		ZelAnchor expected;
	} cases[] = {
	    {"\"left-top\"", 0},
	    {"\"center-center\"", 5},
	    {"\"right-bottom\"", 10},
	    {"\"Left-Top\"", 0},
	    {"\"center\"", 1},
	    {"\"right-\"", 2},
	    {"\"\"", 0},
	    {"\"centers-top\"", 1},
	    {"\"center-bottoms\"", 9},
	    {"\"left-bottom extra\"", 8},
	    {"\"foo-bar\"", 0},
	    {"{\"horizontalAlignment\": \"right\"}", 6},
	    {"{\"verticalAlignment\": \"bottom\"}", 9},
	    {"{\"horizontalAlignment\": \"left\", \"verticalAlignment\": \"top\"}", 0},
	    {"{\"horizontalAlignment\": 3}", 4},
	    {"{}", 5},
	    {"7", 5},
	    {"[]", 5},
	    {"null", 5},
	};
	for (const Case &c : cases)
		EXPECT_EQ(fromJsonText(c.json), c.expected) << c.json;
	EXPECT_EQ(ZelAnchor_makeFromJson(nullptr), 5);
	EXPECT_EQ(ZelAnchor_makeFromString("not json"), 5);
}

TEST(Anchor, WritesNamesAndSummaries)
{
	struct Case
	{
		ZelAnchor anchor;
		const char *string;
		const char *summary;
	} cases[] = {
	    {0, "\"left-top\"", "Top Left"},          {1, "\"center-top\"", "Top Center"},
	    {2, "\"right-top\"", "Top Right"},        {4, "\"left-center\"", "Center Left"},
	    {5, "\"center-center\"", "Center"},       {6, "\"right-center\"", "Center Right"},
	    {8, "\"left-bottom\"", "Bottom Left"},    {9, "\"center-bottom\"", "Bottom Center"},
	    {10, "\"right-bottom\"", "Bottom Right"}, {3, "\"left-top\"", "Top Left"},
	    {5 + 16, "\"center-center\"", "Center"},
	};
	for (const Case &c : cases)
	{
		// Summaries put the vertical word first, the reverse of the string form. The unused
		// horizontal value 3 is written as left, and bit 16 is ignored.
		EXPECT_EQ(takeMalloc(ZelAnchor_getString(c.anchor)), c.string) << c.anchor;
		EXPECT_EQ(takeMalloc(ZelAnchor_getSummary(c.anchor)), c.summary) << c.anchor;
	}
	for (ZelAnchor a : {0, 1, 2, 4, 5, 6, 8, 9, 10})
	{
		char *s = ZelAnchor_getString(a);
		EXPECT_TRUE(ZelAnchor_areEqual(ZelAnchor_makeFromString(s), a)) << s;
		free(s);
	}
}

TEST(Anchor, OrderEqualityAndOffset)
{
	// The horizontal part is compared before the vertical one, so left-bottom (8) sorts before
	// right-top (2) although its number is larger.
	EXPECT_TRUE(ZelAnchor_isLessThan(8, 2));
	EXPECT_FALSE(ZelAnchor_isLessThan(2, 8));
	EXPECT_TRUE(ZelAnchor_isLessThan(1, 9));
	EXPECT_FALSE(ZelAnchor_isLessThan(5, 5 + 16));
	EXPECT_TRUE(ZelAnchor_areEqual(5, 5 + 16));
	EXPECT_FALSE(ZelAnchor_areEqual(5, 6));
	EXPECT_EQ(ZelAnchor_make(ZelHorizontalAlignment_Right, ZelVerticalAlignment_Bottom), 10);
	EXPECT_EQ(ZelAnchor_makeCentered(), 5);

	struct Case
	{
		ZelAnchor anchor;
		float x, y;
	} offsets[] = {{0, 0.5f, -0.5f}, {5, 0, 0}, {10, -0.5f, 0.5f}, {3, -0.5f, -0.5f}, {12, 0.5f, 0.5f}};
	for (const Case &c : offsets)
	{
		ZelPoint2d p = ZelAnchor_getOffset(c.anchor);
		EXPECT_EQ(p.x, c.x) << c.anchor;
		EXPECT_EQ(p.y, c.y) << c.anchor;
	}
}
