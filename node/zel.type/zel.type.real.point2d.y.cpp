/*
 * Places a real number on the Y axis as a point with x fixed at 0, keeping no state between
 * events.
 */
#include "zel.type.real.point2d.y.h"

#include "ZelTypeCommon.h"

ZEL_MODULE_DETAILS(zel_type_real_point2d_y, "{"
                                            "\"title\":\"Convert Real to 2D Point (0,Y)\","
                                            "\"version\":\"1.0.1\""
                                            "}")

void zel_type_real_point2d_y__nodeEvent(ZelReal y, ZelPoint2d *point2d)
{
	*point2d = ZelPoint2d_make(0, (float)y);
}
