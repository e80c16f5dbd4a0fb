// ZelDragEvent: a file drag over a window: where it is, in the framework's
// coordinates of the window's content, and the dragged files as normalised
// URLs in the order the drag carries them. A value record passed by value;
// it references its URL list (ZelDragEvent_retain and _release retain and
// release the list and nothing else).
#pragma once

#include <json-c/json.h>
#include <stdbool.h>

#include "ZelList.h"
#include "ZelPoint2d.h"
#include "ZelUrl.h"

ZEL_LIST_HANDLE(ZelUrl)

#ifdef __cplusplus
extern "C"
{
#endif

	typedef struct
	{
		ZelPoint2d position;
		ZelList_ZelUrl urls; // may be NULL
		char reserved[42];   // always zero
	} ZelDragEvent;

	// A record of both, nothing retained.
	ZelDragEvent ZelDragEvent_make(ZelPoint2d position, ZelList_ZelUrl urls);
	// JSON: {"position": point, "urls": [...]}, "urls" only when there is a
	// list; a missing position reads as (0, 0), missing URLs as no list.
	ZelDragEvent ZelDragEvent_makeFromJson(json_object *js);
	json_object *ZelDragEvent_getJson(ZelDragEvent event);
	// "x,y<br>" and the summary of the URL list.
	char *ZelDragEvent_getSummary(ZelDragEvent event);
	ZelDragEvent ZelDragEvent_makeFromString(const char *text);
	char *ZelDragEvent_getString(ZelDragEvent event);
	bool ZelDragEvent_areEqual(ZelDragEvent a, ZelDragEvent b);
	// By position, then by URL list.
	bool ZelDragEvent_isLessThan(ZelDragEvent a, ZelDragEvent b);
	void ZelDragEvent_retain(ZelDragEvent event);
	void ZelDragEvent_release(ZelDragEvent event);
	extern const char ZelDragEvent__moduleDetails[];

#ifdef __cplusplus
}
#endif
