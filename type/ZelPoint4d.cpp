#include "ZelPoint4d.h"

#include "ZelList_ZelPoint4d.h"
#include "ZelPointTemplate.h"

ZEL_MODULE_DETAILS(ZelPoint4d, "{\"title\":\"4D Point\","
                               "\"description\":\"A floating-point 4-dimensional Cartesian spatial location.\","
                               "\"keywords\":[\"coordinate\"],"
                               "\"version\":\"1.0.0\","
                               "\"dependencies\":[\"ZelList_ZelPoint4d\",\"ZelReal\",\"ZelText\"]}")

using Ops = ZelPointOps<ZelPoint4d, 4>;

ZelPoint4d ZelPoint4d_makeFromJson(json_object *js)
{
	return Ops::makeFromJson(js, ZelReal_makeFromJson);
}

json_object *ZelPoint4d_getJson(ZelPoint4d point)
{
	return Ops::getJson(point, ZelReal_getJson);
}

char *ZelPoint4d_getSummary(ZelPoint4d point)
{
	return Ops::getSummary(point);
}

ZEL_TYPE_STRING_FORMS(ZelPoint4d, ZelPoint4d)
ZEL_TYPE_PLAIN_RETAIN(ZelPoint4d, ZelPoint4d)

bool ZelPoint4d_isLessThan(ZelPoint4d a, ZelPoint4d b)
{
	return Ops::isLessThan(a, b);
}

bool ZelPoint4d_isWithinRange(ZelPoint4d value, ZelPoint4d minimum, ZelPoint4d maximum)
{
	return Ops::isWithinRange(value, minimum, maximum);
}

ZelPoint4d ZelPoint4d_random(ZelPoint4d minimum, ZelPoint4d maximum)
{
	return Ops::random(minimum, maximum, ZelReal_random);
}

ZelPoint4d ZelPoint4d_randomWithState(unsigned short state[3], ZelPoint4d minimum, ZelPoint4d maximum)
{
	return Ops::random(minimum, maximum,
	                   [state](double lo, double hi) { return ZelReal_randomWithState(state, lo, hi); });
}

bool ZelPoint4d_areEqual(ZelPoint4d a, ZelPoint4d b)
{
	return Ops::areEqualComponentwise(a, b);
}

ZelPoint4d ZelPoint4d_minList(ZelList_ZelPoint4d list, uint64_t *outIndex)
{
	return Ops::extremeOfList(list, outIndex, true, ZelListGetCount_ZelPoint4d, ZelListGetValue_ZelPoint4d,
	                          ZelPoint4d_isLessThan);
}

ZelPoint4d ZelPoint4d_maxList(ZelList_ZelPoint4d list, uint64_t *outIndex)
{
	return Ops::extremeOfList(list, outIndex, false, ZelListGetCount_ZelPoint4d, ZelListGetValue_ZelPoint4d,
	                          ZelPoint4d_isLessThan);
}

ZelPoint4d ZelPoint4d_average(ZelList_ZelPoint4d list)
{
	return Ops::average(list, ZelListGetCount_ZelPoint4d, ZelListGetValue_ZelPoint4d);
}

bool ZelPoint4d_areEqualListWithinTolerance(ZelList_ZelPoint4d list, ZelPoint4d tolerance)
{
	return Ops::areEqualListWithinTolerance(list, tolerance, ZelListGetCount_ZelPoint4d, ZelListGetValue_ZelPoint4d);
}
