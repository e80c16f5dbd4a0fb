/*
 * Samples a curve between two positions at evenly spaced times and hands the samples back in a new
 * list. The node function creates that list before it looks at the count, so the caller gets a
 * list, though an empty one, for zero and negative counts too.
 */
#include "zel.point.make.curve.ZelPoint2d.h"

#include "ZelCurveInterpolation.h"
#include "ZelLog.h"
#include "ZelTypeCommon.h"

ZEL_MODULE_DETAILS(zel_point_make_curve_ZelPoint2d,
                   "{"
                   "\"title\":\"Make Points along Line\","
                   "\"keywords\":[\"math\",\"number\",\"shape\",\"ease\",\"easing\",\"linear\",\"quadratic\",\"cubic\","
                   "\"circular\",\"exponential\",\"logarithmic\",\"interpolate\",\"list\"],"
                   "\"version\":\"1.0.0\","
                   "\"genericTypes\":{\"ZelGenericType1\":{\"defaultType\":\"ZelPoint2d\","
                   "\"compatibleTypes\":[\"ZelReal\",\"ZelPoint2d\",\"ZelPoint3d\"]}}"
                   "}")

extern "C" const ZelInteger zel_point_make_curve_maxPoints = 1 << 20;

void zel_point_make_curve_ZelPoint2d__nodeEvent(ZelPoint2d startPosition, ZelPoint2d endPosition, ZelCurve curve,
                                                ZelCurveEasing easing, ZelInteger numberOfPoints,
                                                ZelList_ZelPoint2d *points)
{
	*points = ZelListCreate_ZelPoint2d();
	// A count from outside (a port set by a controlling process) must not make
	// the program build a list that fills its memory.
	if (numberOfPoints > zel_point_make_curve_maxPoints)
	{
		ZEL_LOG("Warning: Can't make %lld points along a line; at most %lld are made.", (long long)numberOfPoints,
		        (long long)zel_point_make_curve_maxPoints);
		numberOfPoints = zel_point_make_curve_maxPoints;
	}
	// Time runs from 0 to one less than the count, so both ends are included: 5 points take times
	// 0, 1, 2, 3 and 4 of a duration of 4. A single point is asked for at time 0 of a duration of
	// 0.
	for (ZelInteger i = 0; i < numberOfPoints; ++i)
		ZelListAppendValue_ZelPoint2d(*points,
		                              ZelPoint2d_curve((double)i, startPosition, endPosition,
		                                               (double)(numberOfPoints - 1), curve, easing, ZelLoopType_None));
}
