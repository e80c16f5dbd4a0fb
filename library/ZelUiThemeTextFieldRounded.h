// ZelUiThemeTextFieldRounded: the default text field theme: a rounded box
// with a border holding the field's text, or its placeholder dimmed to a
// quarter of its alpha, and, while active, a cursor and selection highlights.
// Colours at rest, hovered and active (active wins over hovered).
#pragma once

#include "ZelUiThemeRounded.h"

extern "C"
{
	extern const char ZelUiThemeTextFieldRounded__moduleDetails[];

	// A new theme holding exactly these values, unowned; the font's name is
	// retained.
	ZelUiTheme ZelUiTheme_makeTextFieldRounded(ZelFont font, ZelAnchor textAnchor, ZelPoint2d textPadding,
	                                           ZelColor textColor, ZelColor textColorHovered, ZelColor textColorActive,
	                                           ZelColor backgroundColor, ZelColor backgroundColorHovered,
	                                           ZelColor backgroundColorActive, ZelColor borderColor,
	                                           ZelColor borderColorHovered, ZelColor borderColorActive,
	                                           ZelReal borderThickness, ZelColor cursorColor, ZelColor selectionColor,
	                                           ZelReal cornerRoundness);
}

struct ZelUiThemeTextFieldRoundedFields
{
	ZelFont font;
	ZelAnchor textAnchor;
	ZelPoint2d textPadding;
	ZelColor textColor;
	ZelColor textColorHovered;
	ZelColor textColorActive;
	ZelColor backgroundColor;
	ZelColor backgroundColorHovered;
	ZelColor backgroundColorActive;
	ZelColor borderColor;
	ZelColor borderColorHovered;
	ZelColor borderColorActive;
	ZelReal borderThickness;
	ZelColor cursorColor;
	ZelColor selectionColor;
	ZelReal cornerRoundness;
};

namespace zel_ui_theme_text_field_rounded
{
using F = ZelUiThemeTextFieldRoundedFields;
inline constexpr auto fields = std::make_tuple(
    ZelUiThemeField{"font", &F::font}, ZelUiThemeField{"textAnchor", &F::textAnchor},
    ZelUiThemeField{"textPadding", &F::textPadding}, ZelUiThemeField{"textColor", &F::textColor},
    ZelUiThemeField{"textColorHovered", &F::textColorHovered}, ZelUiThemeField{"textColorActive", &F::textColorActive},
    ZelUiThemeField{"backgroundColor", &F::backgroundColor},
    ZelUiThemeField{"backgroundColorHovered", &F::backgroundColorHovered},
    ZelUiThemeField{"backgroundColorActive", &F::backgroundColorActive},
    ZelUiThemeField{"borderColor", &F::borderColor}, ZelUiThemeField{"borderColorHovered", &F::borderColorHovered},
    ZelUiThemeField{"borderColorActive", &F::borderColorActive},
    ZelUiThemeField{"borderThickness", &F::borderThickness}, ZelUiThemeField{"cursorColor", &F::cursorColor},
    ZelUiThemeField{"selectionColor", &F::selectionColor}, ZelUiThemeField{"cornerRoundness", &F::cornerRoundness});
} // namespace zel_ui_theme_text_field_rounded

class ZelUiThemeTextFieldRounded
    : public ZelUiThemeRounded<ZelUiThemeTextFieldRounded, ZelUiThemeTextField, ZelUiThemeTextFieldRoundedFields,
                               zel_ui_theme_text_field_rounded::fields>
{
  public:
	static constexpr const char *type = "ZelUiThemeTextFieldRounded";
	static constexpr const char *summary = "Text Field Theme (Rounded)";
	static ZelUiThemeTextFieldRoundedFields defaults();

	using ZelUiThemeRounded::ZelUiThemeRounded;

	// A group at `position` of "Text Field Border", "Text Field Background",
	// then (when the text or the placeholder is not empty) the highlights
	// "Text Highlight <i>", the "Text" and the "Text Cursor" (a missing text
	// or cursor as an empty element). The cursor and the selection ends are
	// limited to 0 .. the text's length.
	ZelLayer render(ZelPoint2d screenSize, double backingScaleFactor, ZelText text, ZelText placeholder, int lineCount,
	                int cursorIndex, int selectionStart, int selectionEnd, ZelPoint2d position, double width,
	                ZelAnchor anchor, bool hovered, bool active, ZelImageTextData *outTextData) const override;
};
