#include "ZelReal.h"

#include "ZelInteger.h"
#include "ZelList_ZelReal.h"
#include "ZelNumberList.h"
#include "ZelText.h"
#include "ZelTypeCommon.h"

#include <cmath>

ZEL_MODULE_DETAILS(ZelReal, "{\"title\":\"Real\","
                            "\"description\":\"A floating-point number.\","
                            "\"keywords\":[\"double\",\"float\",\"number\"],"
                            "\"version\":\"1.0.0\","
                            "\"dependencies\":[\"ZelList_ZelReal\",\"ZelInteger\",\"ZelText\"]}")

ZelReal ZelReal_makeFromJson(json_object *js)
{
	if (!js)
		return 0;
	if (json_object_is_type(js, json_type_int) || json_object_is_type(js, json_type_double))
		return json_object_get_double(js);
	const char *text =
	    json_object_is_type(js, json_type_string) ? json_object_get_string(js) : json_object_to_json_string_ext(js, 0);
	return atof(text);
}

json_object *ZelReal_getJson(ZelReal value)
{
	if (std::isnan(value))
		return json_object_new_string("nan");
	if (std::isinf(value))
		return json_object_new_string(value < 0 ? "-inf" : "inf");
	return json_object_new_double(value);
}

char *ZelReal_getSummary(ZelReal value)
{
	return ZelText_format("%.11g", value);
}

ZEL_TYPE_STRING_FORMS(ZelReal, ZelReal)
ZEL_TYPE_PLAIN_RETAIN(ZelReal, ZelReal)

bool ZelReal_areEqual(ZelReal a, ZelReal b)
{
	if (std::isnan(a) || std::isnan(b))
		return false;
	if (std::isinf(a) || std::isinf(b))
		return a == b;
	return fabs(a - b) <= 0.00001;
}

bool ZelReal_isLessThan(ZelReal a, ZelReal b)
{
	return a < b;
}

bool ZelReal_isWithinRange(ZelReal value, ZelReal minimum, ZelReal maximum)
{
	return value >= minimum && value <= maximum;
}

ZelReal ZelReal_wrap(ZelReal value, ZelReal minimum, ZelReal maximum)
{
	double span = maximum - minimum;
	double d = fmod(value - minimum, span);
	if (d < 0)
		d += span;
	double result = d + minimum;
	return result == 0 ? 0.0 : result;
}

ZelReal ZelReal_random(ZelReal minimum, ZelReal maximum)
{
	ZelInteger r = ZelInteger_random(0, 2147483647);
	return (double)r / 2147483647.0 * (maximum - minimum) + minimum;
}

ZelReal ZelReal_randomWithState(unsigned short state[3], ZelReal minimum, ZelReal maximum)
{
	ZelInteger r = ZelInteger_randomWithState(state, 0, 2147483647);
	return (double)r / 2147483647.0 * (maximum - minimum) + minimum;
}

namespace
{
template <bool Minimum> ZelReal extremeOfList(ZelList_ZelReal list, uint64_t *outIndex)
{
	return ZelNumber_extremeOfList<Minimum>(list, ZelListGetCount_ZelReal, ZelListGetData_ZelReal,
	                                        Minimum ? 1.7976931348623157e308 : -1.7976931348623157e308, outIndex);
}
} // namespace

ZelReal ZelReal_minList(ZelList_ZelReal list, uint64_t *outIndex)
{
	return extremeOfList<true>(list, outIndex);
}

ZelReal ZelReal_maxList(ZelList_ZelReal list, uint64_t *outIndex)
{
	return extremeOfList<false>(list, outIndex);
}

ZelReal ZelReal_average(ZelList_ZelReal list)
{
	return ZelNumber_averageOfList<double>(list, ZelListGetCount_ZelReal, ZelListGetData_ZelReal);
}

bool ZelReal_areEqualListWithinTolerance(ZelList_ZelReal list, ZelReal tolerance)
{
	if (ZelListGetCount_ZelReal(list) < 2)
		return true;
	uint64_t index;
	return ZelReal_maxList(list, &index) - ZelReal_minList(list, &index) <= tolerance;
}
