/*
 * Splits a 2D point into its x and y coordinates, each written through its own output pointer.
 * Both are written unconditionally, so both pointers must be valid.
 */
#include "zel.point.get.ZelPoint2d.h"

#include "ZelTypeCommon.h"

ZEL_MODULE_DETAILS(zel_point_get_ZelPoint2d, "{"
                                             "\"title\":\"Get 2D Point Values\","
                                             "\"keywords\":[\"xy\",\"cartesian\",\"euler\",\"coordinates\"],"
                                             "\"version\":\"2.0.0\""
                                             "}")

void zel_point_get_ZelPoint2d__nodeEvent(ZelPoint2d point, ZelReal *x, ZelReal *y)
{
	*x = point.x;
	*y = point.y;
}
