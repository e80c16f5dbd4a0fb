// Drag events as values.
#include "ZelDragEvent.h"

#include "ZelHeap.h"
#include "ZelList_ZelUrl.h"
#include "ZelText.h"
#include "ZelTypeCommon.h"

#include <cstdlib>

ZEL_MODULE_DETAILS(ZelDragEvent, "{\"title\":\"Drag Event\","
                                 "\"description\":\"Information about an in-progress or completed file drag.\","
                                 "\"keywords\":[],"
                                 "\"version\":\"1.0.0\","
                                 "\"dependencies\":[\"ZelPoint2d\",\"ZelUrl\",\"ZelList_ZelUrl\"]}")

ZelDragEvent ZelDragEvent_make(ZelPoint2d position, ZelList_ZelUrl urls)
{
	// The empty initialiser also clears the reserved bytes, which keeps them zero as the record
	// promises.
	ZelDragEvent event = {};
	event.position = position;
	event.urls = urls;
	return event;
}

ZelDragEvent ZelDragEvent_makeFromJson(json_object *js)
{
	// One variable serves both lookups: each condition fills it before its own branch reads it, so
	// the result of the first lookup is used up before the second replaces it.
	json_object *member = nullptr;
	ZelPoint2d position =
	    json_object_object_get_ex(js, "position", &member) ? ZelPoint2d_makeFromJson(member) : ZelPoint2d_make(0, 0);
	ZelList_ZelUrl urls =
	    json_object_object_get_ex(js, "urls", &member) ? ZelList_ZelUrl_makeFromJson(member) : nullptr;
	return ZelDragEvent_make(position, urls);
}

json_object *ZelDragEvent_getJson(ZelDragEvent event)
{
	json_object *js = json_object_new_object();
	json_object_object_add(js, "position", ZelPoint2d_getJson(event.position));
	// Leaving the key out keeps "no list" distinct from an empty one: reading the JSON back finds
	// no "urls" and gives NULL again.
	if (event.urls)
		json_object_object_add(js, "urls", ZelList_ZelUrl_getJson(event.urls));
	return js;
}

char *ZelDragEvent_getSummary(ZelDragEvent event)
{
	char *urls = ZelList_ZelUrl_getSummary(event.urls);
	// %g prints at most six significant digits, so x = 1234.567 appears as 1234.57; the summary is
	// for display, not for reading back. The list's text is copied into the result, so it can be
	// freed right after.
	char *summary = ZelText_format("%g,%g<br>%s", event.position.x, event.position.y, urls);
	free(urls);
	return summary;
}

ZEL_TYPE_STRING_FORMS(ZelDragEvent, ZelDragEvent)

bool ZelDragEvent_areEqual(ZelDragEvent a, ZelDragEvent b)
{
	return ZelPoint2d_areEqual(a.position, b.position) && ZelList_ZelUrl_areEqual(a.urls, b.urls);
}

bool ZelDragEvent_isLessThan(ZelDragEvent a, ZelDragEvent b)
{
	// Position is the first key; the URL lists matter only where it does not decide.
	return ZelType_isLessThanByKeys(ZelType_orderKey(ZelPoint2d_isLessThan, a.position, b.position),
	                                ZelType_orderKey(ZelList_ZelUrl_isLessThan, a.urls, b.urls));
}

void ZelDragEvent_retain(ZelDragEvent event)
{
	ZelRetain(event.urls);
}

void ZelDragEvent_release(ZelDragEvent event)
{
	ZelRelease(event.urls);
}
