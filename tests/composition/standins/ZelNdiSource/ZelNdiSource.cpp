/*
 * Carries a source record to JSON and back, with both of its texts optional. Retain and release
 * pass straight on to the two texts, since the struct itself is copied by value and has no count.
 */
#include "ZelNdiSource.h"
#include "ZelList_ZelNdiSource.h"
#include "ZelListTemplate.h"
#include "ZelTypeCommon.h"

#include <cstring>

extern "C" ZelNdiSource ZelNdiSource_makeFromJson(json_object *json)
{
	ZelNdiSource source = {nullptr, nullptr, 0};
	json_object *member;
	if (json_object_object_get_ex(json, "name", &member))
		source.name = ZelText_makeFromJson(member);
	if (json_object_object_get_ex(json, "ipAddress", &member))
		source.ipAddress = ZelText_makeFromJson(member);
	if (json_object_object_get_ex(json, "port", &member))
		source.port = json_object_get_int64(member);
	return source;
}

extern "C" json_object *ZelNdiSource_getJson(ZelNdiSource source)
{
	json_object *json = json_object_new_object();
	// A null text is left out, so parsing the result gives null again; the port is written even
	// when it is 0.
	if (source.name)
		json_object_object_add(json, "name", ZelText_getJson(source.name));
	if (source.ipAddress)
		json_object_object_add(json, "ipAddress", ZelText_getJson(source.ipAddress));
	json_object_object_add(json, "port", json_object_new_int64(source.port));
	return json;
}

ZEL_TYPE_STRING_FORMS(ZelNdiSource, ZelNdiSource)

extern "C" char *ZelNdiSource_getSummary(ZelNdiSource source)
{
	// Both outcomes are duplicated, so the caller can free the result either way. An empty name is
	// treated like a null one.
	return strdup(source.name && *source.name ? source.name : "First available public source");
}

extern "C" void ZelNdiSource_retain(ZelNdiSource source)
{
	ZelText_retain(source.name);
	ZelText_retain(source.ipAddress);
}

extern "C" void ZelNdiSource_release(ZelNdiSource source)
{
	ZelText_release(source.name);
	ZelText_release(source.ipAddress);
}

ZEL_LIST_INSTANCE(ZelNdiSource, functions)
