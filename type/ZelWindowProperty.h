// ZelWindowProperty: one setting of a window (its title, full screen on a
// screen, position, size, aspect ratio and its reset, resizability, cursor,
// an interaction standing in for the mouse, level), with the unit its
// position and size are in. A 112-byte value passed by value; the payload
// depends on the type.
//
// A title property holds its title text and a full-screen property its
// screen's name text by reference: ZelWindowProperty_retain and _release
// retain and release them (other kinds hold nothing), and lists of
// properties call them per element.
#pragma once

#include <json-c/json.h>
#include <stdbool.h>
#include <stdint.h>

#include "ZelBoolean.h"
#include "ZelCursor.h"
#include "ZelEnumerations.h"
#include "ZelInteger.h"
#include "ZelInteraction.h"
#include "ZelList.h"
#include "ZelReal.h"
#include "ZelScreen.h"
#include "ZelText.h"

#ifdef __cplusplus
extern "C"
{
#endif

	typedef enum ZEL_ENUM_STORAGE(int32_t)
	{
		ZelWindowPropertyType_None = -1,
		ZelWindowPropertyType_Title,
		ZelWindowPropertyType_FullScreen,
		ZelWindowPropertyType_Position,
		ZelWindowPropertyType_Size,
		ZelWindowPropertyType_AspectRatio,
		ZelWindowPropertyType_AspectRatioReset,
		ZelWindowPropertyType_Resizable,
		ZelWindowPropertyType_Cursor,
		ZelWindowPropertyType_Interaction,
		ZelWindowPropertyType_Level
	} ZelWindowPropertyType;

	typedef enum ZEL_ENUM_STORAGE(int32_t)
	{
		ZelWindowLevel_Background,
		ZelWindowLevel_Normal,
		ZelWindowLevel_Floating
	} ZelWindowLevel;

	typedef struct
	{
		ZelWindowPropertyType type;
		ZelCoordinateUnit unit; // of position and size: points, pixels or framework units (applied as points)
		union
		{
			ZelText title;
			struct
			{
				ZelBoolean fullScreen;
				ZelScreen screen;
			};
			struct
			{
				ZelInteger left, top;
			};
			struct
			{
				ZelInteger width, height;
			};
			ZelReal aspectRatio; // width / height
			ZelBoolean resizable;
			ZelCursor cursor;
			ZelInteraction interaction;
			ZelWindowLevel level;
		};
	} ZelWindowProperty;
	ZEL_LIST_HANDLE(ZelWindowProperty)

	// JSON: an object whose first present key among "title", "fullScreen"
	// (with "screen"), "left" (with "top"), "width" (with "height"),
	// "aspectRatio", "aspectRatioReset", "resizable", "cursor",
	// "interaction" and "level" decides the type, with "unit" (points when
	// missing); other keys are ignored. An object with none of them (or no
	// object) is no property: type none, a zero payload. Written back with
	// the type's own keys only ("unit" for position and size).
	ZelWindowProperty ZelWindowProperty_makeFromJson(json_object *js);
	json_object *ZelWindowProperty_getJson(ZelWindowProperty property);
	char *ZelWindowProperty_getSummary(ZelWindowProperty property);
	ZelWindowProperty ZelWindowProperty_makeFromString(const char *text);
	char *ZelWindowProperty_getString(ZelWindowProperty property);
	void ZelWindowProperty_retain(ZelWindowProperty property);
	void ZelWindowProperty_release(ZelWindowProperty property);
	// A new list, not retained, of copies of the properties of that type, in
	// their order (empty for an empty or NULL list).
	ZelList_ZelWindowProperty ZelWindowProperty_getPropertiesWithType(ZelList_ZelWindowProperty properties,
	                                                                  ZelWindowPropertyType type);
	// "Background", "Normal", "Floating", or "Unknown"; constant text.
	const char *ZelWindowLevel_getLabel(ZelWindowLevel level);
	extern const char ZelWindowProperty__moduleDetails[];

#ifdef __cplusplus
}
#endif
