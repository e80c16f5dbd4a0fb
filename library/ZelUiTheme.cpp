/*
 * Puts a C interface over the reference-counted theme objects: handles are cast to objects, and
 * JSON, summary, comparison and ordering are passed on to them, with NULL handled here. Picking a
 * widget's theme tries the given theme, then its elements, and finally builds a default through
 * the same JSON path that reads stored themes.
 */
#include "ZelUiTheme.h"

#include "ZelHeap.h"
#include "ZelTypeCommon.h"

#include <cstring>
#include <string>

ZEL_MODULE_DETAILS(ZelUiTheme, "{"
                               "\"title\":\"UI Theme\","
                               "\"description\":\"A visual style for UI widgets.\","
                               "\"version\":\"1.0.0\","
                               "\"dependencies\":[\"ZelSerializable\"]"
                               "}")

bool ZelUiThemeBase::isOfKind(const std::string &kind) const
{
	// Compares only the first kind.size() characters, so "ZelUiThemeButtonRounded" matches
	// "ZelUiThemeButton", and an empty kind matches every class.
	return getType().compare(0, kind.size(), kind) == 0;
}

bool ZelUiThemeBase::isClassNameLessThan(const ZelSerializable &that) const
{
	return getType() < that.getType();
}

ZelUiTheme ZelUiTheme_makeFromJson(json_object *js)
{
	ZelUiTheme_registerClasses();
	ZelSerializable *made = ZelSerializable::makeFromJson(js);
	auto *theme = dynamic_cast<ZelUiThemeBase *>(made);
	if (made && !theme)
	{
		// Another family's class: not a theme.
		ZelRetain(made);
		// The new object has no owner yet, so this retain and release pair takes its count up and
		// back to zero, which frees it.
		ZelRelease(made);
	}
	return ZelUiThemeBase::handle(theme);
}

json_object *ZelUiTheme_getJson(ZelUiTheme theme)
{
	return theme ? ZelUiThemeBase::object(theme)->getJson() : nullptr;
}

char *ZelUiTheme_getSummary(ZelUiTheme theme)
{
	return theme ? ZelUiThemeBase::object(theme)->getSummary() : ZelType_copySummary("No theme");
}

ZEL_TYPE_STRING_FORMS(ZelUiTheme, ZelUiTheme)

bool ZelUiTheme_areEqual(ZelUiTheme a, ZelUiTheme b)
{
	if (a && b)
		return *ZelUiThemeBase::object(a) == *ZelUiThemeBase::object(b);
	return !a && !b;
}

bool ZelUiTheme_isLessThan(ZelUiTheme a, ZelUiTheme b)
{
	if (a && b)
		return *ZelUiThemeBase::object(a) < *ZelUiThemeBase::object(b);
	return a && !b;
}

void ZelUiTheme_retain(ZelUiTheme theme)
{
	ZelRetain(theme);
}

void ZelUiTheme_release(ZelUiTheme theme)
{
	ZelRelease(theme);
}

ZelUiTheme ZelUiTheme_getSpecificTheme(ZelUiTheme theme, const char *kind)
{
	std::string wanted = kind ? kind : "";
	if (theme)
	{
		ZelUiThemeBase *object = ZelUiThemeBase::object(theme);
		if (object->isOfKind(wanted))
			return theme;
		if (ZelUiTheme element = object->findElement(wanted))
			return element;
	}
	// For "ZelUiThemeButton" the type becomes "ZelUiThemeButtonRounded". The object takes over the
	// string, so the single put below frees both.
	json_object *js = json_object_new_object();
	json_object_object_add(js, "type", json_object_new_string((wanted + "Rounded").c_str()));
	ZelUiTheme made = ZelUiTheme_makeFromJson(js);
	json_object_put(js);
	return made;
}
