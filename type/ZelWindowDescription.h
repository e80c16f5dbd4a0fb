// ZelWindowDescription: the settings of a window, a list of window properties
// (ZelList_ZelWindowProperty) under a name of its own. The window applies
// them one by one in order, so for every type but interaction the last one
// of a type decides; NULL has no properties.
#pragma once

#include <json-c/json.h>

#include "ZelList.h"
#include "ZelWindowProperty.h"

ZEL_LIST_HANDLE(ZelWindowProperty)

#ifdef __cplusplus
extern "C"
{
#endif

	typedef ZelList_ZelWindowProperty ZelWindowDescription;

	// JSON: an array of property objects, in order.
	ZelWindowDescription ZelWindowDescription_makeFromJson(json_object *js);
	json_object *ZelWindowDescription_getJson(ZelWindowDescription description);
	char *ZelWindowDescription_getSummary(ZelWindowDescription description);
	ZelWindowDescription ZelWindowDescription_makeFromString(const char *text);
	char *ZelWindowDescription_getString(ZelWindowDescription description);
	// A new list with the same properties in order, not retained; NULL gives
	// a new empty list.
	ZelWindowDescription ZelWindowDescription_copy(ZelWindowDescription description);
	// Appends the property (never replaces one of its type); a NULL
	// description is left alone.
	void ZelWindowDescription_setProperty(ZelWindowDescription description, ZelWindowProperty property);
	// The description itself, as its list of properties (borrowed).
	ZelList_ZelWindowProperty ZelWindowDescription_getWindowProperties(ZelWindowDescription description);
	void ZelWindowDescription_retain(ZelWindowDescription description);
	void ZelWindowDescription_release(ZelWindowDescription description);
	extern const char ZelWindowDescription__moduleDetails[];

#ifdef __cplusplus
}
#endif
