// Moving a value from a start to an end over a duration along a shaped curve:
// the curve gives the shape, the easing which part of the movement is shaped,
// and the loop type what happens to times outside the duration. Pure
// functions; any thread.
#pragma once

#include "ZelEnumerations.h"
#include "ZelPoint2d.h"
#include "ZelPoint3d.h"

#ifdef __cplusplus
extern "C"
{
#endif

	double ZelReal_curve(double time, double startPosition, double endPosition, double duration, ZelCurve curve,
	                     ZelCurveEasing easing, ZelLoopType loop);
	ZelPoint2d ZelPoint2d_curve(double time, ZelPoint2d startPosition, ZelPoint2d endPosition, double duration,
	                            ZelCurve curve, ZelCurveEasing easing, ZelLoopType loop);
	ZelPoint3d ZelPoint3d_curve(double time, ZelPoint3d startPosition, ZelPoint3d endPosition, double duration,
	                            ZelCurve curve, ZelCurveEasing easing, ZelLoopType loop);

#ifdef __cplusplus
}
#endif
