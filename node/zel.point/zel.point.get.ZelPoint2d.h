// Node class zel.point.get.ZelPoint2d, "Get 2D Point Values".
#pragma once

#include "ZelPoint2d.h"
#include "ZelReal.h"

extern "C"
{
	extern const char zel_point_get_ZelPoint2d__moduleDetails[];
	void zel_point_get_ZelPoint2d__nodeEvent(ZelPoint2d point, ZelReal *x, ZelReal *y);
}
