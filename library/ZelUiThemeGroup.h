// ZelUiThemeGroup: a list of themes of any kinds, from which each widget takes
// the first of its own kind (ZelUiTheme_getSpecificTheme). Only one level is
// searched: a group inside a group is never chosen.
#pragma once

#include "ZelUiTheme.h"

#include <string>

extern "C"
{
	extern const char ZelUiThemeGroup__moduleDetails[];
}

class ZelUiThemeGroup : public ZelUiThemeBase
{
  public:
	static constexpr const char *type = "ZelUiThemeGroup";

	// Holds the list (retained; NULL allowed) for the group's whole life.
	explicit ZelUiThemeGroup(ZelList_ZelUiTheme elements);
	~ZelUiThemeGroup() override;

	// The factory: the list read from "elements", or no list when the key is
	// missing. New, unowned.
	static ZelSerializable *makeFromJson(json_object *js);
	static void registerClass();

	// {"type": "ZelUiThemeGroup", "elements": [...] or null}.
	json_object *getJson() override;
	char *getSummary() override;
	bool operator==(const ZelSerializable &that) override;
	bool operator<(const ZelSerializable &that) override;

	// The first element, in list order, whose class name begins with `kind`
	// (borrowed); NULL elements are skipped; NULL when none matches.
	ZelUiTheme findElement(const std::string &kind) const override;

	const ZelList_ZelUiTheme elements;
};
