#include "ZelPoint2d.h"

#include "ZelList_ZelPoint2d.h"
#include "ZelPointTemplate.h"

ZEL_MODULE_DETAILS(ZelPoint2d, "{\"title\":\"2D Point\","
                               "\"description\":\"A floating-point 2-dimensional Cartesian spatial location.\","
                               "\"keywords\":[\"coordinate\"],"
                               "\"version\":\"1.0.0\","
                               "\"dependencies\":[\"ZelList_ZelPoint2d\",\"ZelReal\",\"ZelText\"]}")

using Ops = ZelPointOps<ZelPoint2d, 2>;

ZelPoint2d ZelPoint2d_makeFromJson(json_object *js)
{
	return Ops::makeFromJson(js, ZelReal_makeFromJson);
}

json_object *ZelPoint2d_getJson(ZelPoint2d point)
{
	return Ops::getJson(point, ZelReal_getJson);
}

char *ZelPoint2d_getSummary(ZelPoint2d point)
{
	return Ops::getSummary(point);
}

ZEL_TYPE_STRING_FORMS(ZelPoint2d, ZelPoint2d)
ZEL_TYPE_PLAIN_RETAIN(ZelPoint2d, ZelPoint2d)

bool ZelPoint2d_isLessThan(ZelPoint2d a, ZelPoint2d b)
{
	return Ops::isLessThan(a, b);
}

bool ZelPoint2d_isWithinRange(ZelPoint2d value, ZelPoint2d minimum, ZelPoint2d maximum)
{
	return Ops::isWithinRange(value, minimum, maximum);
}

ZelPoint2d ZelPoint2d_random(ZelPoint2d minimum, ZelPoint2d maximum)
{
	return Ops::random(minimum, maximum, ZelReal_random);
}

ZelPoint2d ZelPoint2d_randomWithState(unsigned short state[3], ZelPoint2d minimum, ZelPoint2d maximum)
{
	return Ops::random(minimum, maximum,
	                   [state](double lo, double hi) { return ZelReal_randomWithState(state, lo, hi); });
}

bool ZelPoint2d_areEqual(ZelPoint2d a, ZelPoint2d b)
{
	// Differences in single precision; NaN (also from two equal infinities)
	// is never within the tolerance.
	float dx = a.x - b.x, dy = a.y - b.y;
	return fabsf(dx) < 0.00001 && fabsf(dy) < 0.00001;
}

ZelPoint2d ZelPoint2d_minList(ZelList_ZelPoint2d list, uint64_t *outIndex)
{
	return Ops::extremeOfList(list, outIndex, true, ZelListGetCount_ZelPoint2d, ZelListGetValue_ZelPoint2d,
	                          ZelPoint2d_isLessThan);
}

ZelPoint2d ZelPoint2d_maxList(ZelList_ZelPoint2d list, uint64_t *outIndex)
{
	return Ops::extremeOfList(list, outIndex, false, ZelListGetCount_ZelPoint2d, ZelListGetValue_ZelPoint2d,
	                          ZelPoint2d_isLessThan);
}

ZelPoint2d ZelPoint2d_average(ZelList_ZelPoint2d list)
{
	return Ops::average(list, ZelListGetCount_ZelPoint2d, ZelListGetValue_ZelPoint2d);
}

bool ZelPoint2d_areEqualListWithinTolerance(ZelList_ZelPoint2d list, ZelPoint2d tolerance)
{
	return Ops::areEqualListWithinTolerance(list, tolerance, ZelListGetCount_ZelPoint2d, ZelListGetValue_ZelPoint2d);
}
