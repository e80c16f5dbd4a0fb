// Window properties: JSON reading with its key precedence, writing, summaries
// and the counting of the texts a property holds.
#include "ZelWindowProperty.h"

#include "ZelHeap.h"
#include "ZelList_ZelWindowProperty.h"
#include "ZelTypeCommon.h"

#include <cstdlib>
#include <cstring>

static_assert(sizeof(ZelWindowProperty) == 112, "lists hold the window property as a 112-byte value");

ZEL_MODULE_DETAILS(ZelWindowProperty,
                   "{\"title\":\"Window Property\","
                   "\"description\":\"A window setting, such as its title, or whether it is full-screen.\","
                   "\"keywords\":[],"
                   "\"version\":\"1.0.0\","
                   "\"dependencies\":[\"ZelBoolean\",\"ZelCoordinateUnit\",\"ZelCursor\",\"ZelInteger\",\"ZelReal\","
                   "\"ZelScreen\",\"ZelText\",\"ZelInteraction\",\"ZelList_ZelWindowProperty\"]}")

namespace
{
bool has(json_object *js, const char *key)
{
	return json_object_object_get_ex(js, key, nullptr);
}

// A summary that names a sub-value's summary, which is freed after use.
char *summaryWith(const char *format, char *part)
{
	char *summary = ZelText_format(format, part);
	free(part);
	return summary;
}
} // namespace

ZelWindowProperty ZelWindowProperty_makeFromJson(json_object *js)
{
	ZelWindowProperty p;
	memset(&p, 0, sizeof p);
	p.type = ZelWindowPropertyType_None;
	p.unit = has(js, "unit") ? ZelCoordinateUnit_makeFromJson(ZelType_member(js, "unit")) : ZelCoordinateUnit_Points;
	if (has(js, "title"))
	{
		p.type = ZelWindowPropertyType_Title;
		p.title = ZelText_makeFromJson(ZelType_member(js, "title"));
	}
	else if (has(js, "fullScreen"))
	{
		p.type = ZelWindowPropertyType_FullScreen;
		p.fullScreen = ZelBoolean_makeFromJson(ZelType_member(js, "fullScreen"));
		if (has(js, "screen"))
			p.screen = ZelScreen_makeFromJson(ZelType_member(js, "screen"));
	}
	else if (has(js, "left"))
	{
		p.type = ZelWindowPropertyType_Position;
		p.left = ZelInteger_makeFromJson(ZelType_member(js, "left"));
		p.top = has(js, "top") ? ZelInteger_makeFromJson(ZelType_member(js, "top")) : 0;
	}
	else if (has(js, "width"))
	{
		p.type = ZelWindowPropertyType_Size;
		p.width = ZelInteger_makeFromJson(ZelType_member(js, "width"));
		p.height = has(js, "height") ? ZelInteger_makeFromJson(ZelType_member(js, "height")) : 0;
	}
	else if (has(js, "aspectRatio"))
	{
		p.type = ZelWindowPropertyType_AspectRatio;
		p.aspectRatio = ZelReal_makeFromJson(ZelType_member(js, "aspectRatio"));
	}
	else if (has(js, "aspectRatioReset"))
		p.type = ZelWindowPropertyType_AspectRatioReset;
	else if (has(js, "resizable"))
	{
		p.type = ZelWindowPropertyType_Resizable;
		p.resizable = ZelBoolean_makeFromJson(ZelType_member(js, "resizable"));
	}
	else if (has(js, "cursor"))
	{
		p.type = ZelWindowPropertyType_Cursor;
		p.cursor = ZelCursor_makeFromJson(ZelType_member(js, "cursor"));
	}
	else if (has(js, "interaction"))
	{
		p.type = ZelWindowPropertyType_Interaction;
		p.interaction = ZelInteraction_makeFromJson(ZelType_member(js, "interaction"));
	}
	else if (has(js, "level"))
	{
		p.type = ZelWindowPropertyType_Level;
		p.level = (ZelWindowLevel)(int32_t)ZelInteger_makeFromJson(ZelType_member(js, "level"));
	}
	return p;
}

json_object *ZelWindowProperty_getJson(ZelWindowProperty p)
{
	json_object *js = json_object_new_object();
	auto add = [js](const char *key, json_object *value) { json_object_object_add(js, key, value); };
	switch (p.type)
	{
	case ZelWindowPropertyType_Title:
		add("title", ZelText_getJson(p.title));
		break;
	case ZelWindowPropertyType_FullScreen:
		add("fullScreen", ZelBoolean_getJson(p.fullScreen));
		add("screen", ZelScreen_getJson(p.screen));
		break;
	case ZelWindowPropertyType_Position:
		add("left", ZelInteger_getJson(p.left));
		add("top", ZelInteger_getJson(p.top));
		add("unit", ZelCoordinateUnit_getJson(p.unit));
		break;
	case ZelWindowPropertyType_Size:
		add("width", ZelInteger_getJson(p.width));
		add("height", ZelInteger_getJson(p.height));
		add("unit", ZelCoordinateUnit_getJson(p.unit));
		break;
	case ZelWindowPropertyType_AspectRatio:
		add("aspectRatio", ZelReal_getJson(p.aspectRatio));
		break;
	case ZelWindowPropertyType_AspectRatioReset:
		add("aspectRatioReset", json_object_new_boolean(true));
		break;
	case ZelWindowPropertyType_Resizable:
		add("resizable", ZelBoolean_getJson(p.resizable));
		break;
	case ZelWindowPropertyType_Cursor:
		add("cursor", ZelCursor_getJson(p.cursor));
		break;
	case ZelWindowPropertyType_Interaction:
		add("interaction", ZelInteraction_getJson(p.interaction));
		break;
	case ZelWindowPropertyType_Level:
		add("level", json_object_new_int(p.level));
		break;
	case ZelWindowPropertyType_None:
		break;
	}
	return js;
}

char *ZelWindowProperty_getSummary(ZelWindowProperty p)
{
	switch (p.type)
	{
	case ZelWindowPropertyType_Title:
		return ZelText_format("Change Window Title: \"%s\"", p.title ? p.title : "");
	case ZelWindowPropertyType_FullScreen:
	{
		char *screen = ZelScreen_getSummary(p.screen);
		char *summary =
		    ZelText_format("<div>Change to %s</div><div>%s</div>", p.fullScreen ? "Fullscreen" : "Windowed", screen);
		free(screen);
		return summary;
	}
	case ZelWindowPropertyType_Position:
	case ZelWindowPropertyType_Size:
	{
		char *unit = ZelCoordinateUnit_getSummary(p.unit);
		char *summary =
		    p.type == ZelWindowPropertyType_Position
		        ? ZelText_format("Change Window Position: (%lld, %lld) %s", (long long)p.left, (long long)p.top, unit)
		        : ZelText_format("Change Window Size: %lldx%lld %s", (long long)p.width, (long long)p.height, unit);
		free(unit);
		return summary;
	}
	case ZelWindowPropertyType_AspectRatio:
		return ZelText_format("Change Window Aspect Ratio: %g", p.aspectRatio);
	case ZelWindowPropertyType_AspectRatioReset:
		return ZelType_copySummary("Reset Window Aspect Ratio");
	case ZelWindowPropertyType_Resizable:
		return ZelType_copySummary(p.resizable ? "Enable Window Resizing" : "Disable Window Resizing");
	case ZelWindowPropertyType_Cursor:
		return summaryWith("Change mouse cursor to %s", ZelCursor_getSummary(p.cursor));
	case ZelWindowPropertyType_Interaction:
		return ZelInteraction_getSummary(p.interaction);
	case ZelWindowPropertyType_Level:
		return ZelText_format("Change Window Level: %s", ZelWindowLevel_getLabel(p.level));
	case ZelWindowPropertyType_None:
		break;
	}
	return ZelType_copySummary("Unknown window property");
}

ZEL_TYPE_STRING_FORMS(ZelWindowProperty, ZelWindowProperty)

void ZelWindowProperty_retain(ZelWindowProperty p)
{
	if (p.type == ZelWindowPropertyType_Title)
		ZelRetain(p.title);
	else if (p.type == ZelWindowPropertyType_FullScreen)
		ZelScreen_retain(p.screen);
}

void ZelWindowProperty_release(ZelWindowProperty p)
{
	if (p.type == ZelWindowPropertyType_Title)
		ZelRelease(p.title);
	else if (p.type == ZelWindowPropertyType_FullScreen)
		ZelScreen_release(p.screen);
}

ZelList_ZelWindowProperty ZelWindowProperty_getPropertiesWithType(ZelList_ZelWindowProperty properties,
                                                                  ZelWindowPropertyType type)
{
	ZelList_ZelWindowProperty matching = ZelListCreate_ZelWindowProperty();
	ZelListForeach_ZelWindowProperty(properties,
	                                 [&](ZelWindowProperty p)
	                                 {
		                                 if (p.type == type)
			                                 ZelListAppendValue_ZelWindowProperty(matching, p);
		                                 return true;
	                                 });
	return matching;
}

const char *ZelWindowLevel_getLabel(ZelWindowLevel level)
{
	switch (level)
	{
	case ZelWindowLevel_Background:
		return "Background";
	case ZelWindowLevel_Normal:
		return "Normal";
	case ZelWindowLevel_Floating:
		return "Floating";
	}
	return "Unknown";
}
