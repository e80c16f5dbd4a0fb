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

ZEL_TYPE_JSON_FORMS_OF(ZelWindowDescription, ZelWindowDescription, ZelList_ZelWindowProperty)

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
