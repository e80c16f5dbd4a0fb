/*
 * Lets a list of themes act as one theme that can be searched by kind, compared and stored as
 * JSON. The constructor retains the list and the destructor releases it, whether the list came
 * from a caller or from the JSON factory.
 */
#include "ZelUiThemeGroup.h"

#include "ZelList_ZelUiTheme.h"
#include "ZelTypeCommon.h"

ZEL_MODULE_DETAILS(ZelUiThemeGroup, "{"
                                    "\"title\":\"UI Theme Group\","
                                    "\"dependencies\":[\"ZelUiTheme\",\"ZelList_ZelUiTheme\"]"
                                    "}")

ZelUiThemeGroup::ZelUiThemeGroup(ZelList_ZelUiTheme elements) : elements(elements)
{
	ZelList_ZelUiTheme_retain(elements);
}

ZelUiThemeGroup::~ZelUiThemeGroup()
{
	ZelList_ZelUiTheme_release(elements);
}

ZelSerializable *ZelUiThemeGroup::makeFromJson(json_object *js)
{
	json_object *elementsJson = nullptr;
	ZelList_ZelUiTheme list = nullptr;
	// A key that is present but null still goes to the list's reader; only a missing key or object
	// skips it.
	if (js && json_object_object_get_ex(js, "elements", &elementsJson))
		list = ZelList_ZelUiTheme_makeFromJson(elementsJson);
	return new ZelUiThemeGroup(list);
}

void ZelUiThemeGroup::registerClass()
{
	ZelSerializable::registerSubclass(type, &ZelUiThemeGroup::makeFromJson);
}

json_object *ZelUiThemeGroup::getJson()
{
	json_object *js = ZelSerializable::getJson();
	// The JSON object takes over the added value, and a NULL value is written as null.
	json_object_object_add(js, "elements", elements ? ZelList_ZelUiTheme_getJson(elements) : nullptr);
	return js;
}

char *ZelUiThemeGroup::getSummary()
{
	return ZelType_copySummary("Widget Theme Group");
}

bool ZelUiThemeGroup::operator==(const ZelSerializable &that)
{
	auto *other = dynamic_cast<const ZelUiThemeGroup *>(&that);
	return other && ZelList_ZelUiTheme_areEqual(elements, other->elements);
}

bool ZelUiThemeGroup::operator<(const ZelSerializable &that)
{
	auto *other = dynamic_cast<const ZelUiThemeGroup *>(&that);
	// A theme of another class has no elements to compare, so the class names decide the order.
	if (!other)
		return isClassNameLessThan(that);
	return ZelList_ZelUiTheme_isLessThan(elements, other->elements);
}

ZelUiTheme ZelUiThemeGroup::findElement(const std::string &kind) const
{
	ZelUiTheme found = nullptr;
	ZelListForeach_ZelUiTheme(elements,
	                          [&](ZelUiTheme element)
	                          {
		                          if (element && ZelUiThemeBase::object(element)->isOfKind(kind))
			                          found = element;
		                          // Returning false after a match ends the walk, so a later
		                          // element cannot replace the first.
		                          return !found;
	                          });
	return found;
}
