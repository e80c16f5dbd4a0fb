/*
 * Reads a boolean from loosely typed JSON, writes it as a true JSON boolean, and summarises,
 * compares and lists the two values.
 */
#include "ZelBoolean.h"

#include "ZelList_ZelBoolean.h"
#include "ZelTypeCommon.h"

#include <cctype>

ZEL_MODULE_DETAILS(ZelBoolean, "{\"title\":\"Boolean\","
                               "\"description\":\"A boolean (true/false) value.\","
                               "\"keywords\":[\"true\",\"false\"],"
                               "\"version\":\"1.0.0\","
                               "\"dependencies\":[\"ZelList_ZelBoolean\"]}")

ZelBoolean ZelBoolean_makeFromJson(json_object *js)
{
	if (json_object_is_type(js, json_type_string))
	{
		// Only the first letter counts, in either case: "False", "no" and "n" are false. An empty
		// string yields the terminator here and falls through, while "0" is true because it is not
		// empty. The cast is needed because tolower is undefined for negative characters.
		int first = tolower((unsigned char)json_object_get_string(js)[0]);
		if (first == 'f' || first == 'n')
			return 0;
	}
	// A boolean its value, a number true when not 0, a string true when not
	// empty; everything else false.
	return json_object_get_boolean(js) ? 1 : 0;
}

json_object *ZelBoolean_getJson(ZelBoolean value)
{
	return json_object_new_boolean(value != 0);
}

char *ZelBoolean_getSummary(ZelBoolean value)
{
	return ZelType_copySummary(value ? "True" : "False");
}

ZEL_TYPE_STRING_FORMS(ZelBoolean, ZelBoolean)
ZEL_TYPE_PLAIN_RETAIN(ZelBoolean, ZelBoolean)

bool ZelBoolean_areEqual(ZelBoolean a, ZelBoolean b)
{
	return a == b;
}

bool ZelBoolean_isLessThan(ZelBoolean a, ZelBoolean b)
{
	// Two non-zero values tie, whatever their integers.
	return a == 0 && b != 0;
}

ZelList_ZelBoolean ZelBoolean_getAllowedValues(void)
{
	ZelList_ZelBoolean values = ZelListCreate_ZelBoolean();
	ZelListAppendValue_ZelBoolean(values, 0);
	ZelListAppendValue_ZelBoolean(values, 1);
	return values;
}
