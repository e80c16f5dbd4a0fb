// ZelScreen: a display, named either abstractly (the screen with the active
// window, the primary screen, a secondary screen, the screen with a given id,
// the first screen whose name contains a text) or concretely, as a realized
// screen that carries the display's id, name, geometry and resolution
// (ZelScreen_realize, in ZelScreenCommon.h). A plain 80-byte value passed by
// value.
//
// The name text is the only heap member: ZelScreen_retain and
// ZelScreen_release retain and release it, and lists of screens do so for
// their elements. Screens returned by the functions here and in
// ZelScreenCommon.h carry a new name text that nobody has retained yet.
//
// Geometry is in points (one point is one pixel on X11), with the origin at
// the primary display's top-left corner and y growing downwards.
#pragma once

#include <json-c/json.h>
#include <stdbool.h>
#include <stdint.h>

#include "ZelInteger.h"
#include "ZelList.h"
#include "ZelPoint2d.h"
#include "ZelText.h"

#ifdef __cplusplus
extern "C"
{
#endif

	typedef enum ZEL_ENUM_STORAGE(uint32_t)
	{
		ZelScreenType_Active,    // the screen with the active window
		ZelScreenType_Primary,   // the primary screen
		ZelScreenType_Secondary, // the second screen of the list
		ZelScreenType_MatchId,   // the screen whose id is `id` (every realized screen)
		ZelScreenType_MatchName  // the first screen whose name contains `name`
	} ZelScreenType;

	typedef struct
	{
		ZelScreenType type;
		ZelInteger id;       // the display's id; -1 when not given
		int64_t displayMask; // a realized screen's bit among the displays; -1 otherwise
		ZelText name;        // the display's name, or the text match-name looks for
		bool isRealized;     // whether id, name and the fields below describe a display
		ZelPoint2d topLeft;
		ZelInteger width, height; // points
		ZelInteger dpiHorizontal, dpiVertical;
	} ZelScreen;
	ZEL_LIST_HANDLE(ZelScreen)

	// JSON: {"type": "active" | "primary" | "secondary" | "match-id" |
	// "match-name"}, with "id" for match-id and "name" for match-name. A
	// missing or unknown type reads as active, a missing id as -1, a missing
	// name as a new empty text (a name that is not a string as no name);
	// NULL gives the active screen. Realized screens keep only their id.
	ZelScreen ZelScreen_makeFromJson(json_object *js);
	json_object *ZelScreen_getJson(ZelScreen screen);
	char *ZelScreen_getSummary(ZelScreen screen);
	ZelScreen ZelScreen_makeFromString(const char *text);
	char *ZelScreen_getString(ZelScreen screen);
	// Compares id, name, realized state, top-left corner, size and DPI; not
	// type and display mask.
	bool ZelScreen_areEqual(ZelScreen a, ZelScreen b);
	// By id (signed).
	bool ZelScreen_isLessThan(ZelScreen a, ZelScreen b);
	void ZelScreen_retain(ZelScreen screen);
	void ZelScreen_release(ZelScreen screen);

	extern const char ZelScreen__moduleDetails[];

#ifdef __cplusplus
}
#endif
