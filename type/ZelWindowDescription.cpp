// Window descriptions: the list of window properties under a name of its own.
#include "ZelWindowDescription.h"

#include "ZelHeap.h"
#include "ZelList_ZelWindowProperty.h"
#include "ZelTypeCommon.h"

ZEL_MODULE_DETAILS(ZelWindowDescription,
                   "{\"title\":\"Window Description\","
                   "\"description\":\"The settings for a window, such as its title and whether it is full-screen.\","
                   "\"keywords\":[],"
                   "\"version\":\"1.0.0\","
                   "\"dependencies\":[\"ZelList_ZelWindowProperty\"]}")

ZelWindowDescription ZelWindowDescription_makeFromJson(json_object *js)
{
	return ZelList_ZelWindowProperty_makeFromJson(js);
}

json_object *ZelWindowDescription_getJson(ZelWindowDescription description)
{
	return ZelList_ZelWindowProperty_getJson(description);
}

char *ZelWindowDescription_getSummary(ZelWindowDescription description)
{
	return ZelList_ZelWindowProperty_getSummary(description);
}

ZEL_TYPE_STRING_FORMS(ZelWindowDescription, ZelWindowDescription)

ZelWindowDescription ZelWindowDescription_copy(ZelWindowDescription description)
{
	return description ? ZelListCopy_ZelWindowProperty(description) : ZelListCreate_ZelWindowProperty();
}

void ZelWindowDescription_setProperty(ZelWindowDescription description, ZelWindowProperty property)
{
	ZelListAppendValue_ZelWindowProperty(description, property);
}

ZelList_ZelWindowProperty ZelWindowDescription_getWindowProperties(ZelWindowDescription description)
{
	return description;
}

void ZelWindowDescription_retain(ZelWindowDescription description)
{
	ZelRetain(description);
}

void ZelWindowDescription_release(ZelWindowDescription description)
{
	ZelRelease(description);
}
