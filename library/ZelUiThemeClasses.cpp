// The concrete theme classes as one set: their registration with
// ZelSerializable and the group maker. ZelUiTheme.cpp knows only the base
// classes; this module builds on every class, so the dependency runs one way.
#include "ZelUiTheme.h"

#include "ZelUiThemeButtonRounded.h"
#include "ZelUiThemeGroup.h"
#include "ZelUiThemeSliderRounded.h"
#include "ZelUiThemeTextFieldRounded.h"
#include "ZelUiThemeToggleRounded.h"

void ZelUiTheme_registerClasses(void)
{
	static const bool registered = []
	{
		ZelUiThemeTextFieldRounded::registerClass();
		ZelUiThemeButtonRounded::registerClass();
		ZelUiThemeGroup::registerClass();
		ZelUiThemeSliderRounded::registerClass();
		ZelUiThemeToggleRounded::registerClass();
		return true;
	}();
	(void)registered;
}

namespace
{
// The classes are registered while the program loads, before main.
struct RegisterAtLoad
{
	RegisterAtLoad() { ZelUiTheme_registerClasses(); }
} registerAtLoad;
} // namespace

ZelUiTheme ZelUiTheme_makeGroup(ZelList_ZelUiTheme elements)
{
	return ZelUiThemeBase::handle(new ZelUiThemeGroup(elements));
}
