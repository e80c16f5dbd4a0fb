// ZelUiThemeButtonRounded: the default button theme: a rounded box with a
// border and a label, in colours for a button at rest, hovered and pressed
// (pressed wins over hovered). Lengths are in scene units.
#pragma once

#include "ZelUiThemeRounded.h"

extern "C"
{
	extern const char ZelUiThemeButtonRounded__moduleDetails[];

	// A new theme holding exactly these values (no defaults, no clamping),
	// unowned; the font's name is retained.
	ZelUiTheme ZelUiTheme_makeButtonRounded(ZelReal minimumWidth, ZelReal minimumHeight, ZelFont labelFont,
	                                        ZelAnchor labelPosition, ZelPoint2d labelPadding, ZelColor labelColor,
	                                        ZelColor labelColorHovered, ZelColor labelColorPressed,
	                                        ZelColor backgroundColor, ZelColor backgroundColorHovered,
	                                        ZelColor backgroundColorPressed, ZelColor borderColor,
	                                        ZelColor borderColorHovered, ZelColor borderColorPressed,
	                                        ZelReal borderThickness, ZelReal cornerRoundness);
}

struct ZelUiThemeButtonRoundedFields
{
	ZelReal minimumWidth;
	ZelReal minimumHeight;
	ZelFont labelFont;
	ZelAnchor labelPosition;
	ZelPoint2d labelPadding;
	ZelColor labelColor;
	ZelColor labelColorHovered;
	ZelColor labelColorPressed;
	ZelColor backgroundColor;
	ZelColor backgroundColorHovered;
	ZelColor backgroundColorPressed;
	ZelColor borderColor;
	ZelColor borderColorHovered;
	ZelColor borderColorPressed;
	ZelReal borderThickness;
	ZelReal cornerRoundness;
};

namespace zel_ui_theme_button_rounded
{
using F = ZelUiThemeButtonRoundedFields;
inline constexpr auto fields = std::make_tuple(
    ZelUiThemeField{"minimumWidth", &F::minimumWidth}, ZelUiThemeField{"minimumHeight", &F::minimumHeight},
    ZelUiThemeField{"labelFont", &F::labelFont}, ZelUiThemeField{"labelPosition", &F::labelPosition},
    ZelUiThemeField{"labelPadding", &F::labelPadding}, ZelUiThemeField{"labelColor", &F::labelColor},
    ZelUiThemeField{"labelColorHovered", &F::labelColorHovered},
    ZelUiThemeField{"labelColorPressed", &F::labelColorPressed},
    ZelUiThemeField{"backgroundColor", &F::backgroundColor},
    ZelUiThemeField{"backgroundColorHovered", &F::backgroundColorHovered},
    ZelUiThemeField{"backgroundColorPressed", &F::backgroundColorPressed},
    ZelUiThemeField{"borderColor", &F::borderColor}, ZelUiThemeField{"borderColorHovered", &F::borderColorHovered},
    ZelUiThemeField{"borderColorPressed", &F::borderColorPressed},
    ZelUiThemeField{"borderThickness", &F::borderThickness}, ZelUiThemeField{"cornerRoundness", &F::cornerRoundness});
} // namespace zel_ui_theme_button_rounded

class ZelUiThemeButtonRounded
    : public ZelUiThemeRounded<ZelUiThemeButtonRounded, ZelUiThemeButton, ZelUiThemeButtonRoundedFields,
                               zel_ui_theme_button_rounded::fields>
{
  public:
	static constexpr const char *type = "ZelUiThemeButtonRounded";
	static constexpr const char *summary = "Action Button Theme (Rounded)";
	// Every default, with a new font name text.
	static ZelUiThemeButtonRoundedFields defaults();

	using ZelUiThemeRounded::ZelUiThemeRounded;

	// A group at `position` of "Button Border", "Button Background" and the
	// label (when there is one), sized by the larger of the minimum size and
	// the padded label, plus the border; the anchor names the point of the
	// button that lands on the position. NULL when that size is 0.
	ZelLayer render(ZelRenderedLayers renderedLayers, ZelText label, ZelPoint2d position, ZelAnchor anchor,
	                bool hovered, bool pressed) const override;
};
