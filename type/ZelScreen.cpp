// The screen value: JSON and text forms, summary, equality, order, counting
// of its name, and realizing a value against the displays of the moment
// (which the screen library lists).
#include "ZelScreen.h"

#include "ZelHeap.h"
#include "ZelList_ZelScreen.h"
#include "ZelTypeCommon.h"

#include <cstring>

static_assert(sizeof(ZelScreen) == 80, "lists and window properties hold the screen as an 80-byte value");

ZEL_MODULE_DETAILS(ZelScreen, "{\"title\":\"Screen\","
                              "\"description\":\"Information about a display screen.\","
                              "\"keywords\":[],"
                              "\"version\":\"1.0.0\","
                              "\"dependencies\":[\"ZelBoolean\",\"ZelInteger\",\"ZelPoint2d\",\"ZelScreenCommon\","
                              "\"ZelText\"]}")

namespace
{
// Indexed by ZelScreenType, so the order must follow that enumeration.
const char *const typeNames[] = {"active", "primary", "secondary", "match-id", "match-name"};

ZelScreenType readType(json_object *js)
{
	// Anything but a string becomes the empty text, which equals no name in the table and so ends
	// as the active type.
	const char *text = json_object_is_type(js, json_type_string) ? json_object_get_string(js) : "";
	for (uint32_t i = 0; i < sizeof typeNames / sizeof typeNames[0]; ++i)
		if (strcmp(text, typeNames[i]) == 0)
			return (ZelScreenType)i;
	return ZelScreenType_Active;
}

const char *typeName(ZelScreenType type)
{
	// The cast to unsigned lets one comparison keep negative and too large values out of the
	// table.
	return (uint32_t)type < sizeof typeNames / sizeof typeNames[0] ? typeNames[type] : "active";
}

} // namespace

ZelScreen ZelScreen_makeFromJson(json_object *js)
{
	ZelScreen screen = {};
	screen.type = ZelScreenType_Active;
	screen.id = -1;
	screen.displayMask = -1;
	json_object *member = nullptr;
	if (json_object_object_get_ex(js, "type", &member))
		screen.type = readType(member);
	// `member` is reused for each key; it is read only where the lookup has just succeeded.
	if (json_object_object_get_ex(js, "id", &member))
		screen.id = ZelInteger_makeFromJson(member);
	screen.name = json_object_object_get_ex(js, "name", &member) ? ZelText_makeFromJson(member) : ZelText_make("");
	return screen;
}

json_object *ZelScreen_getJson(ZelScreen screen)
{
	json_object *js = json_object_new_object();
	json_object_object_add(js, "type", json_object_new_string(typeName(screen.type)));
	// Only the value that the type needs is written. Size, position and resolution are left out,
	// so a realized screen must be realized again after reading it back.
	if (screen.type == ZelScreenType_MatchId)
		json_object_object_add(js, "id", json_object_new_int64(screen.id));
	else if (screen.type == ZelScreenType_MatchName)
		json_object_object_add(js, "name", screen.name ? json_object_new_string(screen.name) : nullptr);
	return js;
}

char *ZelScreen_getSummary(ZelScreen screen)
{
	// A null name is replaced so that %s gets a text in both formats below.
	const char *name = screen.name ? screen.name : "";
	// Tested before the type, since a realized screen is described by its display and not by how
	// it was asked for.
	if (screen.isRealized)
		return ZelText_format("<div>Screen \"%s\"</div><div>%lld x %lld points</div><div>%lld x %lld DPI</div>", name,
		                      (long long)screen.width, (long long)screen.height, (long long)screen.dpiHorizontal,
		                      (long long)screen.dpiVertical);
	switch (screen.type)
	{
	case ZelScreenType_Active:
		return ZelType_copySummary("The screen with the active window.");
	case ZelScreenType_Primary:
		return ZelType_copySummary("The primary screen (with the menu bar).");
	case ZelScreenType_Secondary:
		return ZelType_copySummary("A secondary screen.");
	case ZelScreenType_MatchId:
		return ZelText_format("Screen #%lld", (long long)screen.id);
	case ZelScreenType_MatchName:
		return ZelText_format("The first screen whose name contains \"%s\"", name);
	}
	// Reached only when the type is outside the enumeration.
	return ZelType_copySummary("Unknown");
}

ZEL_TYPE_STRING_FORMS(ZelScreen, ZelScreen)

bool ZelScreen_areEqual(ZelScreen a, ZelScreen b)
{
	// With the type left out, an active and a primary screen read from JSON without id or name are
	// equal: both have id -1, an empty name and zero geometry.
	return a.id == b.id && ZelText_areEqual(a.name, b.name) && a.isRealized == b.isRealized &&
	       ZelPoint2d_areEqual(a.topLeft, b.topLeft) && a.width == b.width && a.height == b.height &&
	       a.dpiHorizontal == b.dpiHorizontal && a.dpiVertical == b.dpiVertical;
}

bool ZelScreen_isLessThan(ZelScreen a, ZelScreen b)
{
	// Screens that weren't given an id share -1, so none of them sorts before another.
	return a.id < b.id;
}

void ZelScreen_retain(ZelScreen screen)
{
	// The screen is passed by value, but the copy's name points to the same text, so the count
	// reaches the caller's screen too.
	ZelRetain(screen.name);
}

void ZelScreen_release(ZelScreen screen)
{
	ZelRelease(screen.name);
}
