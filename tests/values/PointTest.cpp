/*
 * Checks how float points with two, three and four components are read from JSON, written back,
 * compared, ordered, measured and drawn at random. One table feeds the same JSON text to the three
 * types, so a row states their common parsing rules, and the shorter points skip the components
 * they lack. Where the types differ, as with infinities, text members and NaN output, separate
 * assertions fix each behaviour. The strings returned by the C functions are heap memory that the
 * tests must hand to takeMalloc or free themselves.
 */
#include "TypeTestSupport.h"
#include "ZelPoint2d.h"
#include "ZelPoint3d.h"
#include "ZelPoint4d.h"
#include "ZelInteger.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

using namespace type_test;

namespace
{
const float kInf = std::numeric_limits<float>::infinity();
const float kNan = std::numeric_limits<float>::quiet_NaN();

// The maker is a template argument, so one helper serves the three point types. The JSON tree is
// owned here and can be released before returning because the point is held by value. For the text
// "null" json-c returns a null pointer, so that row also tests a maker given null.
template <typename P, P (*MakeFromJson)(json_object *)> P fromJsonText(const char *json)
{
	json_object *js = json_tokener_parse(json);
	P p = MakeFromJson(js);
	json_object_put(js);
	return p;
}

ZelPoint4d p4(float x, float y, float z, float w)
{
	ZelPoint4d p = {x, y, z, w};
	return p;
}
} // namespace

TEST(Point, ReadsArraysStringsAndObjects)
{
	// Missing components are expected to be 0 and a fifth array element is ignored. Keys work in
	// either case, but the lower-case one wins: with x 1 and X 9 the result is 1. In a text form,
	// spaces after a comma are skipped, while a space before it ends the reading, so "1.5 ,2"
	// gives 1.5 and 0.
	struct Case
	{
		const char *json;
		float x, y, z, w;
	} cases[] = {
	    {"[1]", 1, 0, 0, 0},
	    {"[]", 0, 0, 0, 0},
	    {"[1, 2, 3, 4, 5]", 1, 2, 3, 4},
	    {"[\"2\", true]", 2, 1, 0, 0},
	    {"{\"X\": 2, \"y\": 3}", 2, 3, 0, 0},
	    {"{\"x\": 1, \"X\": 9, \"Z\": 3, \"w\": 4}", 1, 0, 3, 4},
	    {"\"1.5, 2\"", 1.5f, 2, 0, 0},
	    {"\"1.5,2\"", 1.5f, 2, 0, 0},
	    {"\"1.5 ,2\"", 1.5f, 0, 0, 0},
	    {"\"abc\"", 0, 0, 0, 0},
	    {"\" 1,  2, 3, 4\"", 1, 2, 3, 4},
	    {"7", 0, 0, 0, 0},
	    {"null", 0, 0, 0, 0},
	};
	for (const Case &c : cases)
	{
		SCOPED_TRACE(c.json);
		ZelPoint2d a = fromJsonText<ZelPoint2d, ZelPoint2d_makeFromJson>(c.json);
		EXPECT_EQ(a.x, c.x);
		EXPECT_EQ(a.y, c.y);
		ZelPoint3d b = fromJsonText<ZelPoint3d, ZelPoint3d_makeFromJson>(c.json);
		EXPECT_EQ(b.x, c.x);
		EXPECT_EQ(b.y, c.y);
		EXPECT_EQ(b.z, c.z);
		ZelPoint4d d = fromJsonText<ZelPoint4d, ZelPoint4d_makeFromJson>(c.json);
		EXPECT_EQ(d.x, c.x);
		EXPECT_EQ(d.y, c.y);
		EXPECT_EQ(d.z, c.z);
		EXPECT_EQ(d.w, c.w);
	}
	// The text "inf" is a valid member value, and the absent y still becomes 0.
	ZelPoint2d infinite = fromJsonText<ZelPoint2d, ZelPoint2d_makeFromJson>("{\"x\": \"inf\"}");
	EXPECT_EQ(infinite.x, kInf);
	EXPECT_EQ(infinite.y, 0);
	// The 2D point reads a text member by its leading number, the 3D point
	// with json-c's double reader, which wants the whole text to be a number.
	ZelPoint2d p2 = fromJsonText<ZelPoint2d, ZelPoint2d_makeFromJson>("{\"x\": \"12abc\", \"y\": true}");
	EXPECT_EQ(p2.x, 12);
	// As an object member, true reads as 0 for the 2D point and as 1 for the 3D point below.
	// Inside an array the 2D point does turn true into 1, as the table shows.
	EXPECT_EQ(p2.y, 0);
	ZelPoint3d p3 = fromJsonText<ZelPoint3d, ZelPoint3d_makeFromJson>("{\"x\": \"12abc\", \"y\": true}");
	EXPECT_EQ(p3.x, 0);
	EXPECT_EQ(p3.y, 1);
}

TEST(Point, WritesAndReadsBack)
{
	EXPECT_EQ(takeMalloc(ZelPoint2d_getString(ZelPoint2d_make(1.5f, -2))), "{\"x\":1.5,\"y\":-2.0}");
	// The float is written with the digits of its double value, so 0.1f appears as
	// 0.10000000149011612. Whole numbers keep a ".0".
	EXPECT_EQ(takeMalloc(ZelPoint2d_getString(ZelPoint2d_make(0.1f, 0))), "{\"x\":0.10000000149011612,\"y\":0.0}");
	EXPECT_EQ(takeMalloc(ZelPoint3d_getString(ZelPoint3d_make(1, 2, 3))), "{\"x\":1.0,\"y\":2.0,\"z\":3.0}");
	EXPECT_EQ(takeMalloc(ZelPoint4d_getString(p4(1, 2, 3, 4))), "{\"x\":1.0,\"y\":2.0,\"z\":3.0,\"w\":4.0}");
	// JSON has no number for NaN or infinity, so the 2D and 4D points write them as quoted words.
	EXPECT_EQ(takeMalloc(ZelPoint2d_getString(ZelPoint2d_make(kNan, -kInf))), "{\"x\":\"nan\",\"y\":\"-inf\"}");
	EXPECT_EQ(takeMalloc(ZelPoint4d_getString(p4(kInf, 0, 0, 0))), "{\"x\":\"inf\",\"y\":0.0,\"z\":0.0,\"w\":0.0}");
	// The 3D point leaves non-finite components to json-c's double writer.
	std::string nonFinite = takeMalloc(ZelPoint3d_getString(ZelPoint3d_make(kNan, 0, 0)));
	EXPECT_EQ(nonFinite.find("\"nan\""), std::string::npos) << nonFinite;

	EXPECT_EQ(takeMalloc(ZelPoint2d_getSummary(ZelPoint2d_make(1.5f, 2))), "1.5, 2");
	EXPECT_EQ(takeMalloc(ZelPoint3d_getSummary(ZelPoint3d_make(1, 2, 3))), "1, 2, 3");
	EXPECT_EQ(takeMalloc(ZelPoint4d_getSummary(p4(1, 2, 3, 0.25f))), "1, 2, 3, 0.25");

	// Components are compared exactly instead of with ZelPoint2d_areEqual, because that function
	// reports false for two equal infinities and the last point here holds them.
	for (ZelPoint2d p : {ZelPoint2d_make(0, 0), ZelPoint2d_make(1e-7f, -3e9f), ZelPoint2d_make(0.1f, 123.456f),
	                     ZelPoint2d_make(kInf, -kInf)})
	{
		char *s = ZelPoint2d_getString(p);
		ZelPoint2d back = ZelPoint2d_makeFromString(s);
		EXPECT_EQ(back.x, p.x) << s;
		EXPECT_EQ(back.y, p.y) << s;
		free(s);
	}
	for (ZelPoint3d p : {ZelPoint3d_make(0, 0, 0), ZelPoint3d_make(0.1f, -2.5f, 1e20f)})
	{
		char *s = ZelPoint3d_getString(p);
		EXPECT_TRUE(ZelPoint3d_areEqual(ZelPoint3d_makeFromString(s), p)) << s;
		free(s);
	}
	// The infinite w can go through ZelPoint4d_areEqual, which accepts matching infinities.
	for (ZelPoint4d p : {p4(0, 0, 0, 0), p4(0.1f, -2.5f, 1e20f, kInf)})
	{
		char *s = ZelPoint4d_getString(p);
		EXPECT_TRUE(ZelPoint4d_areEqual(ZelPoint4d_makeFromString(s), p)) << s;
		free(s);
	}
	ZelPoint2d nothing = ZelPoint2d_makeFromString("not json");
	EXPECT_EQ(nothing.x, 0);
}

TEST(Point, EqualityAndOrder)
{
	// Equality has a small tolerance: a difference of 0.000001 passes and 0.00002 does not.
	// Matching infinities are unequal for the 2D point but equal for the 3D and 4D points, so the
	// three functions are not interchangeable.
	EXPECT_FALSE(ZelPoint2d_areEqual(ZelPoint2d_make(0, 0), ZelPoint2d_make(0.00002f, 0)));
	EXPECT_TRUE(ZelPoint2d_areEqual(ZelPoint2d_make(0, 0), ZelPoint2d_make(0.000001f, 0)));
	EXPECT_FALSE(ZelPoint2d_areEqual(ZelPoint2d_make(kInf, 0), ZelPoint2d_make(kInf, 0)));
	EXPECT_FALSE(ZelPoint2d_areEqual(ZelPoint2d_make(kNan, 0), ZelPoint2d_make(kNan, 0)));
	EXPECT_TRUE(ZelPoint3d_areEqual(ZelPoint3d_make(kInf, 1, 2), ZelPoint3d_make(kInf, 1, 2)));
	EXPECT_TRUE(ZelPoint4d_areEqual(p4(kInf, 1, 2, 3), p4(kInf, 1, 2, 3)));
	EXPECT_FALSE(ZelPoint4d_areEqual(p4(1, 1, 2, 3), p4(1, 1, 2, 3.1f)));
	EXPECT_TRUE(ZelPoint3d_areEqual(ZelPoint3d_make(1, 1, 1), ZelPoint3d_make(1.000005f, 1, 1)));

	// Order is decided by x first, and y counts only when x does not settle it: (1, 5) is below
	// (2, 0) although 5 is above 0.
	EXPECT_TRUE(ZelPoint2d_isLessThan(ZelPoint2d_make(1, 5), ZelPoint2d_make(2, 0)));
	EXPECT_FALSE(ZelPoint2d_isLessThan(ZelPoint2d_make(1, 5), ZelPoint2d_make(1, 0)));
	EXPECT_TRUE(ZelPoint2d_isLessThan(ZelPoint2d_make(1, 0), ZelPoint2d_make(1, 5)));
	EXPECT_FALSE(ZelPoint2d_isLessThan(ZelPoint2d_make(1, 5), ZelPoint2d_make(1, 5)));
	// NaN is neither below nor above 0, so the expected result follows y, where 0 < 1.
	EXPECT_TRUE(ZelPoint2d_isLessThan(ZelPoint2d_make(kNan, 0), ZelPoint2d_make(0, 1)));
	EXPECT_TRUE(ZelPoint4d_isLessThan(p4(1, 2, 3, 4), p4(1, 2, 3, 5)));
	EXPECT_FALSE(ZelPoint3d_isLessThan(ZelPoint3d_make(1, 2, 4), ZelPoint3d_make(1, 2, 3)));

	// Both bounds are inclusive: x equals the lower bound and y the upper one.
	EXPECT_TRUE(ZelPoint2d_isWithinRange(ZelPoint2d_make(1, 2), ZelPoint2d_make(1, 0), ZelPoint2d_make(3, 2)));
	EXPECT_FALSE(ZelPoint2d_isWithinRange(ZelPoint2d_make(1, 3), ZelPoint2d_make(1, 0), ZelPoint2d_make(3, 2)));
	// Comparisons with NaN are false, so a NaN component must put the point outside the range.
	EXPECT_FALSE(
	    ZelPoint3d_isWithinRange(ZelPoint3d_make(1, kNan, 1), ZelPoint3d_make(0, 0, 0), ZelPoint3d_make(2, 2, 2)));
}

TEST(Point, DistanceIsEuclideanInSinglePrecision)
{
	const float inf = std::numeric_limits<float>::infinity();
	// The third row differs by 2 on each axis, giving the root of 4 + 4 + 4 = 12. In the fourth
	// the difference is 2e20, whose square of 4e40 exceeds the float maximum of about 3.4e38, so
	// infinity is expected.
	struct Case
	{
		ZelPoint3d a, b;
		float distance;
	} cases[] = {
	    {{0, 0, 0}, {3, 4, 0}, 5},
	    {{1, 2, 3}, {1, 2, 3}, 0},
	    {{-1, -1, -1}, {1, 1, 1}, std::sqrt(12.0f)},
	    {{0, 0, 1e20f}, {0, 0, -1e20f}, inf}, // the square leaves float's range
	    {{0, 0, inf}, {0, 0, 0}, inf},
	};
	for (auto &c : cases)
	{
		SCOPED_TRACE(std::to_string(c.a.x) + "," + std::to_string(c.a.z));
		EXPECT_FLOAT_EQ(ZelPoint3d_distance(c.a, c.b), c.distance);
		EXPECT_FLOAT_EQ(ZelPoint3d_distance(c.b, c.a), c.distance);
	}
	// NaN equals nothing, itself included, so this case needs isnan and cannot be a row of the
	// table.
	EXPECT_TRUE(std::isnan(ZelPoint3d_distance({NAN, 0, 0}, {0, 0, 0})));
}

TEST(Point, Random)
{
	// The z bounds are both 5, so the inclusive range check passes only if z comes out as 5.
	ZelPoint3d lo = ZelPoint3d_make(-1, 10, 5), hi = ZelPoint3d_make(1, 20, 5);
	for (int i = 0; i < 100; ++i)
		EXPECT_TRUE(ZelPoint3d_isWithinRange(ZelPoint3d_random(lo, hi), lo, hi));
	// Two separate states with the same seed must yield the same sequence. The points can be
	// compared byte by byte because four floats fill the 16 bytes of a 4D point, leaving no
	// padding.
	unsigned short a[3], b[3];
	ZelInteger_setRandomState(a, 5);
	ZelInteger_setRandomState(b, 5);
	for (int i = 0; i < 10; ++i)
	{
		ZelPoint4d x = ZelPoint4d_randomWithState(a, p4(0, 0, 0, 0), p4(1, 2, 3, 4));
		ZelPoint4d y = ZelPoint4d_randomWithState(b, p4(0, 0, 0, 0), p4(1, 2, 3, 4));
		EXPECT_EQ(memcmp(&x, &y, sizeof x), 0);
	}
	EXPECT_EQ(sizeof(ZelPoint2d), 8u);
	// The 3D point takes 16 bytes, more than the 12 that x, y and z need, so a byte comparison
	// would not suit it.
	EXPECT_EQ(sizeof(ZelPoint3d), 16u);
	EXPECT_EQ(sizeof(ZelPoint4d), 16u);
}
