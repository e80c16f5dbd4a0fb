#include "ZelPoint3d.h"

#include "ZelList_ZelPoint3d.h"
#include "ZelPointTemplate.h"

ZEL_MODULE_DETAILS(ZelPoint3d, "{\"title\":\"3D Point\","
                               "\"description\":\"A floating-point 3-dimensional Cartesian spatial location.\","
                               "\"keywords\":[\"coordinate\"],"
                               "\"version\":\"1.0.0\","
                               "\"dependencies\":[\"ZelList_ZelPoint3d\",\"ZelBoolean\",\"ZelReal\",\"ZelText\"]}")

using Ops = ZelPointOps<ZelPoint3d, 3>;

ZelPoint3d ZelPoint3d_makeFromJson(json_object *js)
{
	return Ops::makeFromJson(js, [](json_object *m) { return json_object_get_double(m); });
}

json_object *ZelPoint3d_getJson(ZelPoint3d point)
{
	return Ops::getJson(point, [](double v) { return json_object_new_double(v); });
}

char *ZelPoint3d_getSummary(ZelPoint3d point)
{
	return Ops::getSummary(point);
}

ZEL_TYPE_STRING_FORMS(ZelPoint3d, ZelPoint3d)
ZEL_TYPE_PLAIN_RETAIN(ZelPoint3d, ZelPoint3d)

bool ZelPoint3d_isLessThan(ZelPoint3d a, ZelPoint3d b)
{
	return Ops::isLessThan(a, b);
}

bool ZelPoint3d_isWithinRange(ZelPoint3d value, ZelPoint3d minimum, ZelPoint3d maximum)
{
	return Ops::isWithinRange(value, minimum, maximum);
}

ZelPoint3d ZelPoint3d_random(ZelPoint3d minimum, ZelPoint3d maximum)
{
	return Ops::random(minimum, maximum, ZelReal_random);
}

ZelPoint3d ZelPoint3d_randomWithState(unsigned short state[3], ZelPoint3d minimum, ZelPoint3d maximum)
{
	return Ops::random(minimum, maximum,
	                   [state](double lo, double hi) { return ZelReal_randomWithState(state, lo, hi); });
}

bool ZelPoint3d_areEqual(ZelPoint3d a, ZelPoint3d b)
{
	return Ops::areEqualComponentwise(a, b);
}

ZelPoint3d ZelPoint3d_minList(ZelList_ZelPoint3d list, uint64_t *outIndex)
{
	return Ops::extremeOfList(list, outIndex, true, ZelListGetCount_ZelPoint3d, ZelListGetValue_ZelPoint3d,
	                          ZelPoint3d_isLessThan);
}

ZelPoint3d ZelPoint3d_maxList(ZelList_ZelPoint3d list, uint64_t *outIndex)
{
	return Ops::extremeOfList(list, outIndex, false, ZelListGetCount_ZelPoint3d, ZelListGetValue_ZelPoint3d,
	                          ZelPoint3d_isLessThan);
}

ZelPoint3d ZelPoint3d_average(ZelList_ZelPoint3d list)
{
	return Ops::average(list, ZelListGetCount_ZelPoint3d, ZelListGetValue_ZelPoint3d);
}

bool ZelPoint3d_areEqualListWithinTolerance(ZelList_ZelPoint3d list, ZelPoint3d tolerance)
{
	return Ops::areEqualListWithinTolerance(list, tolerance, ZelListGetCount_ZelPoint3d, ZelListGetValue_ZelPoint3d);
}
