/*
 * Turns a time into a position between two ends, for numbers and, axis by axis, for points. The
 * time becomes a progress l, the easing maps l to a curve input m, the curve shapes m into c, and
 * the easing then maps c to the fraction r of the way travelled. The two easing switches are
 * halves of one mapping and must change together.
 */
#include "ZelCurveInterpolation.h"

#include <cmath>

extern "C"
{

	double ZelReal_curve(double time, double startPosition, double endPosition, double duration, ZelCurve curve,
	                     ZelCurveEasing easing, ZelLoopType loop)
	{
		double x = time / duration;

		// Progress through the duration, 0 to 1.
		double l;
		if (loop == ZelLoopType_Loop)
		{
			// fmod keeps the sign of x, so negative times need the shift: x = -0.25 gives -0.25,
			// then 0.75. At x = 1 the progress is back at 0.
			l = fmod(x, 1.0);
			if (time < 0)
				l += 1;
		}
		else if (loop == ZelLoopType_Mirror)
		{
			l = fmod(x, 2.0);
			if (time < 0)
				l += 2;
			// The second half of each period runs backwards: x = 1.25 gives 0.75.
			if (l > 1)
				l = 2 - l;
		}
		else
			l = x > 0 ? fmin(x, 1.0) : 0;

		double m;
		switch (easing)
		{
		case ZelCurveEasing_Out:
			m = l - 1;
			break;
		case ZelCurveEasing_InOut:
			m = l < 0.5 ? 2 * l : 2 * (l - 1);
			break;
		case ZelCurveEasing_Middle:
			m = 2 * (l - 0.5);
			break;
		default:
			m = l;
			break;
		}

		double c;
		switch (curve)
		{
		case ZelCurve_Linear:
			c = fabs(m);
			break;
		case ZelCurve_Quadratic:
			c = m * m;
			break;
		case ZelCurve_Cubic:
			c = pow(fabs(m), 3);
			break;
		case ZelCurve_Circular:
			c = -(sqrt(1 - m * m) - 1);
			break;
		case ZelCurve_Exponential:
			// Never reaches 0: at m = 0 this is 2^-10, about 0.001, so the resting end of the
			// curve is slightly off the exact position.
			c = exp2(10 * (fabs(m) - 1));
			break;
		default:
			c = m;
			break;
		}

		// Undoes the shift made for m. With a quadratic curve and l = 0.25, Out has m = -0.75 and
		// c = 0.5625, so r = 0.4375; InOut has m = 0.5 and c = 0.25, so r = 0.125; Middle has m =
		// -0.5 and c = 0.25, so r = 0.375.
		double r;
		switch (easing)
		{
		case ZelCurveEasing_Out:
			r = 1 - c;
			break;
		case ZelCurveEasing_InOut:
			r = l < 0.5 ? c * 0.5 : 1 - c * 0.5;
			break;
		case ZelCurveEasing_Middle:
			r = l < 0.5 ? (1 - c) * 0.5 : (c + 1) * 0.5;
			break;
		default:
			r = c;
			break;
		}

		return (endPosition - startPosition) * r + startPosition;
	}

	ZelPoint2d ZelPoint2d_curve(double time, ZelPoint2d startPosition, ZelPoint2d endPosition, double duration,
	                            ZelCurve curve, ZelCurveEasing easing, ZelLoopType loop)
	{
		return ZelPoint2d_make(ZelReal_curve(time, startPosition.x, endPosition.x, duration, curve, easing, loop),
		                       ZelReal_curve(time, startPosition.y, endPosition.y, duration, curve, easing, loop));
	}

	ZelPoint3d ZelPoint3d_curve(double time, ZelPoint3d startPosition, ZelPoint3d endPosition, double duration,
	                            ZelCurve curve, ZelCurveEasing easing, ZelLoopType loop)
	{
		return ZelPoint3d_make(ZelReal_curve(time, startPosition.x, endPosition.x, duration, curve, easing, loop),
		                       ZelReal_curve(time, startPosition.y, endPosition.y, duration, curve, easing, loop),
		                       ZelReal_curve(time, startPosition.z, endPosition.z, duration, curve, easing, loop));
	}

} // extern "C"
