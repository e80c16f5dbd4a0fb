/*
 * Pins down ZelRectangle operations and curve interpolation with worked numbers. Rectangles are
 * held as centre and size, so the expected boxes in the table are written that way too, and
 * expectRectangle compares them part by part. The curve table drives the scalar ZelReal_curve
 * through its curves, easings and loop modes, and a shorter test then confirms that points
 * interpolate each coordinate in the same way.
 */
#include "ZelCurveInterpolation.h"
#include "ZelRectangle.h"
#include "ZelTestSupport.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <string>

using zel_test::takeMalloc;

namespace
{

// The label tells the table rows apart, since they all fail on the same lines. The comparison
// allows only a few units of float rounding, so an expected 0 must come out practically exact.
void expectRectangle(ZelRectangle r, float cx, float cy, float w, float h, const char *what)
{
	EXPECT_FLOAT_EQ(r.center.x, cx) << what;
	EXPECT_FLOAT_EQ(r.center.y, cy) << what;
	EXPECT_FLOAT_EQ(r.size.x, w) << what;
	EXPECT_FLOAT_EQ(r.size.y, h) << what;
}

} // namespace

TEST(Rectangle, IntersectionAndUnion)
{
	struct
	{
		// Arguments are centre x, centre y, width, height. In the first row a spans -1 to 1 and b
		// spans 0 to 2 on both axes: they share 0 to 1, so centre 0.5 and size 1, and together
		// cover -1 to 2, so centre 0.5 and size 3.
		ZelRectangle a, b;
		// Boxes that only touch, or overlap by about 0.000001, intersect in the zero rectangle and
		// not in a thin strip. The union gives the zero rectangle no special treatment: it counts
		// as a point at the origin, so a box spanning 4 to 6 grows to 0 to 6, centre 3 and size 6.
		ZelRectangle intersection, unionBox;
		const char *what;
	} cases[] = {
	    {ZelRectangle_make(0, 0, 2, 2), ZelRectangle_make(1, 1, 2, 2), ZelRectangle_make(0.5, 0.5, 1, 1),
	     ZelRectangle_make(0.5, 0.5, 3, 3), "overlapping"},
	    {ZelRectangle_make(0, 0, 2, 2), ZelRectangle_make(2, 0, 2, 2), ZelRectangle_make(0, 0, 0, 0),
	     ZelRectangle_make(1, 0, 4, 2), "sharing an edge"},
	    {ZelRectangle_make(0, 0, 2, 2), ZelRectangle_make(1.999999f, 0, 2, 2), ZelRectangle_make(0, 0, 0, 0),
	     ZelRectangle_make(0.9999995f, 0, 3.999999f, 2), "overlapping by less than the tolerance"},
	    {ZelRectangle_make(5, 5, 2, 2), ZelRectangle_make(0, 0, 0, 0), ZelRectangle_make(0, 0, 0, 0),
	     ZelRectangle_make(3, 3, 6, 6), "with the zero rectangle"},
	    {ZelRectangle_make(0, 0, 10, 10), ZelRectangle_make(1, -1, 2, 2), ZelRectangle_make(1, -1, 2, 2),
	     ZelRectangle_make(0, 0, 10, 10), "one inside the other"},
	    {ZelRectangle_make(0, 0, 2, 2), ZelRectangle_make(0, 5, 2, 2), ZelRectangle_make(0, 0, 0, 0),
	     ZelRectangle_make(0, 2.5, 2, 7), "apart on y"},
	};
	for (auto &c : cases)
	{
		ZelRectangle i = ZelRectangle_intersection(c.a, c.b);
		expectRectangle(i, c.intersection.center.x, c.intersection.center.y, c.intersection.size.x,
		                c.intersection.size.y, c.what);
		ZelRectangle u = ZelRectangle_union(c.a, c.b);
		expectRectangle(u, c.unionBox.center.x, c.unionBox.center.y, c.unionBox.size.x, c.unionBox.size.y, c.what);
	}
}

TEST(Rectangle, PointInside)
{
	ZelRectangle r = ZelRectangle_make(0, 0, 2, 2);
	// The box spans -1 to 1 and its edges and corners count as inside. A NaN coordinate is
	// outside.
	EXPECT_TRUE(ZelRectangle_isPointInside(r, ZelPoint2d_make(1, 1)));
	EXPECT_TRUE(ZelRectangle_isPointInside(r, ZelPoint2d_make(-1, 0)));
	EXPECT_FALSE(ZelRectangle_isPointInside(r, ZelPoint2d_make(1.0001f, 0)));
	EXPECT_FALSE(ZelRectangle_isPointInside(r, ZelPoint2d_make(NAN, 0)));
}

TEST(Rectangle, Forms)
{
	EXPECT_EQ(takeMalloc(ZelRectangle_getSummary(ZelRectangle_make(1, 2, 3, 4))), "3\u00d74 @ 1,2");
	EXPECT_EQ(takeMalloc(ZelRectangle_getString(ZelRectangle_make(1, 2, 3, 4))),
	          "{\"center\":{\"x\":1.0,\"y\":2.0},\"size\":{\"x\":3.0,\"y\":4.0}}");
	// A missing member reads as zeros, here the centre. Input that is no object at all gives the
	// zero rectangle.
	ZelRectangle r = ZelRectangle_makeFromString("{\"size\": {\"x\": 4, \"y\": 3}}");
	expectRectangle(r, 0, 0, 4, 3, "size only");
	expectRectangle(ZelRectangle_makeFromString("[1,2]"), 0, 0, 0, 0, "array");
	expectRectangle(ZelRectangle_makeFromString("nonsense"), 0, 0, 0, 0, "not JSON");

	ZelRectangle values[] = {ZelRectangle_make(1.5f, -2, 3, 4), ZelRectangle_make(0.1f, 0.2f, 0.3f, 1e-7f)};
	for (ZelRectangle v : values)
	{
		char *s = ZelRectangle_getString(v);
		// areEqual has a tolerance, so this proves that values survive the text to within it, not
		// bit for bit.
		EXPECT_TRUE(ZelRectangle_areEqual(ZelRectangle_makeFromString(s), v)) << s;
		free(s);
	}
	EXPECT_TRUE(ZelRectangle_areEqual(ZelRectangle_make(1, 1, 1, 1), ZelRectangle_make(1.000001f, 1, 1, 1)));
	// The centre is compared before the size: the 5 by 5 box comes first because its x is 0. Size
	// decides only between equal centres.
	EXPECT_TRUE(ZelRectangle_isLessThan(ZelRectangle_make(0, 0, 5, 5), ZelRectangle_make(1, 0, 1, 1)));
	EXPECT_TRUE(ZelRectangle_isLessThan(ZelRectangle_make(1, 0, 1, 1), ZelRectangle_make(1, 0, 2, 1)));
	EXPECT_FALSE(ZelRectangle_isLessThan(ZelRectangle_make(1, 0, 1, 1), ZelRectangle_make(1, 0, 1, 1)));
}

TEST(Curve, EasingsCurvesAndLoops)
{
	const ZelLoopType none = ZelLoopType_None, loop = ZelLoopType_Loop, mirror = ZelLoopType_Mirror;
	struct
	{
		// Time may lie outside 0 to duration; the loop mode decides what happens then. With a
		// duration of 0, time 0 gives the start and time 3 gives the end.
		double time, end, duration;
		// Curves need not reach the ends exactly. Exponential at time 0 gives 2 to the power -10,
		// which is 0.0009765625, and not 0.
		ZelCurve curve;
		// For a quadratic at 0.25, InOut eases in over the first half: 0.5 squared, halved, is
		// 0.125, so 1.25 of 10. Middle eases out there instead: 0.75 halved is 0.375, so 3.75.
		ZelCurveEasing easing;
		// With none, time is clamped, so 2 gives the end value. With loop, 1.25 acts as 0.25, and
		// a full period gives 0 at time 1 but 10 at time -1. With mirror, every second period runs
		// backwards, so 2 is back at the start.
		ZelLoopType loop;
		double expected;
	} cases[] = {
	    {0.25, 10, 1, ZelCurve_Linear, ZelCurveEasing_In, none, 2.5},
	    {0.25, 10, 1, ZelCurve_Linear, ZelCurveEasing_Middle, none, 2.5},
	    {0.75, 10, 1, ZelCurve_Linear, ZelCurveEasing_InOut, none, 7.5},
	    {0.5, 10, 1, ZelCurve_Quadratic, ZelCurveEasing_In, none, 2.5},
	    {0.5, 10, 1, ZelCurve_Quadratic, ZelCurveEasing_Out, none, 7.5},
	    {0.25, 10, 1, ZelCurve_Quadratic, ZelCurveEasing_InOut, none, 1.25},
	    {0.75, 10, 1, ZelCurve_Quadratic, ZelCurveEasing_InOut, none, 8.75},
	    {0.25, 10, 1, ZelCurve_Quadratic, ZelCurveEasing_Middle, none, 3.75},
	    {0.5, 10, 1, ZelCurve_Quadratic, ZelCurveEasing_Middle, none, 5},
	    {0.75, 10, 1, ZelCurve_Quadratic, ZelCurveEasing_Middle, none, 6.25},
	    {0.5, 10, 1, ZelCurve_Cubic, ZelCurveEasing_In, none, 1.25},
	    {0.5, 10, 1, ZelCurve_Circular, ZelCurveEasing_In, none, 1.339745962155614},
	    {2, 10, 1, ZelCurve_Linear, ZelCurveEasing_In, none, 10},
	    {-1, 10, 1, ZelCurve_Linear, ZelCurveEasing_In, none, 0},
	    {1.25, 10, 1, ZelCurve_Linear, ZelCurveEasing_In, loop, 2.5},
	    {-0.25, 10, 1, ZelCurve_Linear, ZelCurveEasing_In, loop, 7.5},
	    {1, 10, 1, ZelCurve_Linear, ZelCurveEasing_In, loop, 0},
	    {-1, 10, 1, ZelCurve_Linear, ZelCurveEasing_In, loop, 10},
	    {1.5, 10, 1, ZelCurve_Linear, ZelCurveEasing_In, mirror, 5},
	    {2, 10, 1, ZelCurve_Linear, ZelCurveEasing_In, mirror, 0},
	    {-0.5, 10, 1, ZelCurve_Linear, ZelCurveEasing_In, mirror, 5},
	    {0, 1, 1, ZelCurve_Exponential, ZelCurveEasing_In, none, 0.0009765625},
	    {1, 1, 1, ZelCurve_Exponential, ZelCurveEasing_Out, none, 0.9990234375},
	    {0, 1, 1, ZelCurve_Exponential, ZelCurveEasing_InOut, none, 0.00048828125},
	    {1, 1, 1, ZelCurve_Exponential, ZelCurveEasing_InOut, none, 0.99951171875},
	    {0, 10, 0, ZelCurve_Linear, ZelCurveEasing_In, none, 0},
	    {3, 10, 0, ZelCurve_Linear, ZelCurveEasing_In, none, 10},
	};
	// The start value is fixed at 0, so each expected number is simply the eased progress times
	// the end value.
	for (auto &c : cases)
		EXPECT_NEAR(ZelReal_curve(c.time, 0, c.end, c.duration, c.curve, c.easing, c.loop), c.expected, 1e-12)
		    << "time " << c.time << " curve " << c.curve << " easing " << c.easing << " loop " << c.loop;
}

TEST(Curve, Points)
{
	// Time 1 of 4 is a quarter of the way: 2.5 of 10 and 5 of 20.
	ZelPoint2d p = ZelPoint2d_curve(1, ZelPoint2d_make(0, 0), ZelPoint2d_make(10, 20), 4, ZelCurve_Linear,
	                                ZelCurveEasing_In, ZelLoopType_None);
	EXPECT_FLOAT_EQ(p.x, 2.5f);
	EXPECT_FLOAT_EQ(p.y, 5);
	// Easing out a quadratic at 0.5 gives 1 - 0.25 = 0.75. The z axis runs downwards, so it ends
	// at 10 - 7.5 = 2.5.
	ZelPoint3d q = ZelPoint3d_curve(0.5, ZelPoint3d_make(0, 0, 10), ZelPoint3d_make(10, 20, 0), 1, ZelCurve_Quadratic,
	                                ZelCurveEasing_Out, ZelLoopType_None);
	EXPECT_FLOAT_EQ(q.x, 7.5f);
	EXPECT_FLOAT_EQ(q.y, 15);
	EXPECT_FLOAT_EQ(q.z, 2.5f);
}
