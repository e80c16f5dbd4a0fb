// Node class zel.point.make.curve.ZelPoint2d, "Make Points along Line".
#pragma once

#include "ZelEnumerations.h"
#include "ZelInteger.h"
#include "ZelList_ZelPoint2d.h"
#include "ZelPoint2d.h"

extern "C"
{
	extern const char zel_point_make_curve_ZelPoint2d__moduleDetails[];
	// The most points one list is made of; more are refused with a warning.
	extern const ZelInteger zel_point_make_curve_maxPoints;
	// points = a new, unowned list of numberOfPoints points from start to end
	// along the curve: point i at time i of a duration numberOfPoints - 1. No
	// points for 0 or less.
	void zel_point_make_curve_ZelPoint2d__nodeEvent(ZelPoint2d startPosition, ZelPoint2d endPosition, ZelCurve curve,
	                                                ZelCurveEasing easing, ZelInteger numberOfPoints,
	                                                ZelList_ZelPoint2d *points);
}
