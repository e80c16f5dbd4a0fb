// The soak's figures: see SoakScore.h.
#include "SoakScore.h"

#include <cmath>

double soakRatio(double a, double b)
{
	if (b > 0)
		return a / b;
	return a > 0 ? INFINITY : 1;
}
