// ZelUiThemeToggleRounded: the default toggle theme: a square checkbox with a
// rounded border, a checkmark while the toggle is on, and the label to its
// right. Colours for pressed, toggled and hovered, toggled, hovered and at
// rest, tried in that order.
#pragma once

#include "ZelUiThemeRounded.h"

// Describes one toggle theme in three matching forms: the parameters of a C maker, a plain struct
// of values, and a compile-time table that pairs each struct member with its name. The class
// passes the struct and the table to its base template, together with itself and the toggle
// interface, and adds its own defaults and drawing. Hovered, pressed and toggled reach render as
// arguments, so they are not part of the theme's values. Parameters, members and table entries run
// in the same order, and a new value needs a place in all three.
extern "C"
{
	extern const char ZelUiThemeToggleRounded__moduleDetails[];

	// A new theme holding exactly these values, unowned; the font's name is
	// retained.
	ZelUiTheme ZelUiTheme_makeToggleRounded(
	    ZelFont labelFont, ZelColor labelColor, ZelColor labelColorHovered, ZelColor labelColorPressed,
	    ZelColor labelColorToggled, ZelColor labelColorToggledAndHovered, ZelColor checkmarkColor,
	    ZelColor checkmarkColorHovered, ZelColor checkmarkColorPressed, ZelColor checkmarkBorderColor,
	    ZelColor checkmarkBorderColorHovered, ZelColor checkmarkBorderColorPressed, ZelColor checkboxBackgroundColor,
	    ZelColor checkboxBackgroundColorHovered, ZelColor checkboxBackgroundColorPressed,
	    ZelColor checkboxBackgroundColorToggled, ZelColor checkboxBackgroundColorToggledAndHovered,
	    ZelColor checkboxBorderColor, ZelColor checkboxBorderColorHovered, ZelColor checkboxBorderColorPressed,
	    ZelColor checkboxBorderColorToggled, ZelColor checkboxBorderColorToggledAndHovered,
	    ZelReal checkboxBorderThickness, ZelReal checkboxCornerRoundness, ZelReal marginBetweenCheckboxAndLabel);
}

// Neighbouring members often share a type, so two colours swapped here or in an argument list
// still compile and the mistake shows only on screen.
struct ZelUiThemeToggleRoundedFields
{
	ZelFont labelFont;
	ZelColor labelColor;
	// Reached only while the toggle is off and not pressed: once it is on, hovering selects
	// labelColorToggledAndHovered instead.
	ZelColor labelColorHovered;
	ZelColor labelColorPressed;
	ZelColor labelColorToggled;
	// Needs both flags: toggled and hovered without pressed selects this colour, while adding
	// pressed selects labelColorPressed, which is tried first.
	ZelColor labelColorToggledAndHovered;
	// The checkmark has no toggled variants because it is drawn only while the toggle is on: its
	// plain colour already means toggled, and its hovered colour means toggled and hovered.
	ZelColor checkmarkColor;
	ZelColor checkmarkColorHovered;
	ZelColor checkmarkColorPressed;
	ZelColor checkmarkBorderColor;
	ZelColor checkmarkBorderColorHovered;
	ZelColor checkmarkBorderColorPressed;
	ZelColor checkboxBackgroundColor;
	ZelColor checkboxBackgroundColorHovered;
	ZelColor checkboxBackgroundColorPressed;
	ZelColor checkboxBackgroundColorToggled;
	ZelColor checkboxBackgroundColorToggledAndHovered;
	ZelColor checkboxBorderColor;
	ZelColor checkboxBorderColorHovered;
	ZelColor checkboxBorderColorPressed;
	ZelColor checkboxBorderColorToggled;
	ZelColor checkboxBorderColorToggledAndHovered;
	ZelReal checkboxBorderThickness;
	ZelReal checkboxCornerRoundness;
	ZelReal marginBetweenCheckboxAndLabel;
};

namespace zel_ui_theme_toggle_rounded
{
using F = ZelUiThemeToggleRoundedFields;
// A tuple rather than an array, since pointers to ZelFont, ZelColor and ZelReal members have
// different types. The compiler does not notice a struct member left out here; code that walks the
// table would simply not see it. Being inline, it is one object for the whole program, so it means
// the same as a template argument in every source file.
inline constexpr auto fields = std::make_tuple(
    ZelUiThemeField{"labelFont", &F::labelFont}, ZelUiThemeField{"labelColor", &F::labelColor},
    ZelUiThemeField{"labelColorHovered", &F::labelColorHovered},
    ZelUiThemeField{"labelColorPressed", &F::labelColorPressed},
    ZelUiThemeField{"labelColorToggled", &F::labelColorToggled},
    ZelUiThemeField{"labelColorToggledAndHovered", &F::labelColorToggledAndHovered},
    ZelUiThemeField{"checkmarkColor", &F::checkmarkColor},
    ZelUiThemeField{"checkmarkColorHovered", &F::checkmarkColorHovered},
    ZelUiThemeField{"checkmarkColorPressed", &F::checkmarkColorPressed},
    ZelUiThemeField{"checkmarkBorderColor", &F::checkmarkBorderColor},
    ZelUiThemeField{"checkmarkBorderColorHovered", &F::checkmarkBorderColorHovered},
    ZelUiThemeField{"checkmarkBorderColorPressed", &F::checkmarkBorderColorPressed},
    ZelUiThemeField{"checkboxBackgroundColor", &F::checkboxBackgroundColor},
    ZelUiThemeField{"checkboxBackgroundColorHovered", &F::checkboxBackgroundColorHovered},
    ZelUiThemeField{"checkboxBackgroundColorPressed", &F::checkboxBackgroundColorPressed},
    ZelUiThemeField{"checkboxBackgroundColorToggled", &F::checkboxBackgroundColorToggled},
    ZelUiThemeField{"checkboxBackgroundColorToggledAndHovered", &F::checkboxBackgroundColorToggledAndHovered},
    ZelUiThemeField{"checkboxBorderColor", &F::checkboxBorderColor},
    ZelUiThemeField{"checkboxBorderColorHovered", &F::checkboxBorderColorHovered},
    ZelUiThemeField{"checkboxBorderColorPressed", &F::checkboxBorderColorPressed},
    ZelUiThemeField{"checkboxBorderColorToggled", &F::checkboxBorderColorToggled},
    ZelUiThemeField{"checkboxBorderColorToggledAndHovered", &F::checkboxBorderColorToggledAndHovered},
    ZelUiThemeField{"checkboxBorderThickness", &F::checkboxBorderThickness},
    ZelUiThemeField{"checkboxCornerRoundness", &F::checkboxCornerRoundness},
    ZelUiThemeField{"marginBetweenCheckboxAndLabel", &F::marginBetweenCheckboxAndLabel});
} // namespace zel_ui_theme_toggle_rounded

// The struct and the table stand outside the class because its base clause names them before the
// class body is read. The class is itself still incomplete at that point, so the base can use the
// static members below from its function bodies, but not while it is being instantiated.
class ZelUiThemeToggleRounded
    : public ZelUiThemeRounded<ZelUiThemeToggleRounded, ZelUiThemeToggle, ZelUiThemeToggleRoundedFields,
                               zel_ui_theme_toggle_rounded::fields>
{
  public:
	static constexpr const char *type = "ZelUiThemeToggleRounded";
	static constexpr const char *summary = "Toggle Button Theme (Rounded)";
	static ZelUiThemeToggleRoundedFields defaults();

	using ZelUiThemeRounded::ZelUiThemeRounded;

	// A group (identity transform) whose only child is the widget anchored by
	// its bounds: "Spacer", "Checkbox Border", "Checkbox Background",
	// "Checkmark" (while toggled) and the label, centred horizontally on
	// `position`. NULL while the rendered layers hold no rendering size.
	ZelLayer render(ZelRenderedLayers renderedLayers, ZelText label, ZelPoint2d position, ZelAnchor anchor,
	                bool hovered, bool pressed, bool toggled) const override;
};
