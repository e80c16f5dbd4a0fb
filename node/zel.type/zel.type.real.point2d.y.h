// Node class zel.type.real.point2d.y, "Convert Real to 2D Point (0,Y)".
#pragma once

#include "ZelPoint2d.h"
#include "ZelReal.h"

extern "C"
{
	extern const char zel_type_real_point2d_y__moduleDetails[];
	// point2d = (0, y in single precision).
	void zel_type_real_point2d_y__nodeEvent(ZelReal y, ZelPoint2d *point2d);
}
