// ZelUiThemeSliderRounded: the default slider theme: a straight track,
// horizontal or vertical, active (filled) up to the handle and inactive after
// it, a handle with a border anywhere along it, and an optional label hanging
// below. Track, track border and label follow hovered; the handle follows
// pressed, then hovered.
//
// With L the track length and p the progress (not clamped), the handle's
// centre is at (p - 1/2) x handleMovementLength(L) along the track from its
// centre.
#pragma once

#include "ZelUiThemeRounded.h"

extern "C"
{
	extern const char ZelUiThemeSliderRounded__moduleDetails[];

	// A new theme holding exactly these values, unowned; the font's name is
	// retained.
	ZelUiTheme ZelUiTheme_makeSliderRounded(
	    ZelFont labelFont, ZelColor labelColor, ZelColor labelColorHovered, ZelReal handleWidth, ZelReal handleHeight,
	    ZelReal handleBorderThickness, ZelReal handleCornerRoundness, ZelColor handleColor, ZelColor handleColorHovered,
	    ZelColor handleColorPressed, ZelColor handleBorderColor, ZelColor handleBorderColorHovered,
	    ZelColor handleBorderColorPressed, ZelReal trackDepth, ZelReal trackBorderThickness,
	    ZelReal trackCornerRoundness, ZelColor activeTrackColor, ZelColor activeTrackColorHovered,
	    ZelColor activeTrackBorderColor, ZelColor activeTrackBorderColorHovered, ZelColor inactiveTrackColor,
	    ZelColor inactiveTrackColorHovered, ZelColor inactiveTrackBorderColor, ZelColor inactiveTrackBorderColorHovered,
	    ZelReal marginBetweenTrackAndLabel);
}

struct ZelUiThemeSliderRoundedFields
{
	ZelFont labelFont;
	ZelColor labelColor;
	ZelColor labelColorHovered;
	ZelReal handleWidth;
	ZelReal handleHeight;
	ZelReal handleBorderThickness;
	ZelReal handleCornerRoundness;
	ZelColor handleColor;
	ZelColor handleColorHovered;
	ZelColor handleColorPressed;
	ZelColor handleBorderColor;
	ZelColor handleBorderColorHovered;
	ZelColor handleBorderColorPressed;
	ZelReal trackDepth;
	ZelReal trackBorderThickness;
	ZelReal trackCornerRoundness;
	ZelColor activeTrackColor;
	ZelColor activeTrackColorHovered;
	ZelColor activeTrackBorderColor;
	ZelColor activeTrackBorderColorHovered;
	ZelColor inactiveTrackColor;
	ZelColor inactiveTrackColorHovered;
	ZelColor inactiveTrackBorderColor;
	ZelColor inactiveTrackBorderColorHovered;
	ZelReal marginBetweenTrackAndLabel;
};

namespace zel_ui_theme_slider_rounded
{
using F = ZelUiThemeSliderRoundedFields;
inline constexpr auto fields = std::make_tuple(
    ZelUiThemeField{"labelFont", &F::labelFont}, ZelUiThemeField{"labelColor", &F::labelColor},
    ZelUiThemeField{"labelColorHovered", &F::labelColorHovered}, ZelUiThemeField{"handleWidth", &F::handleWidth},
    ZelUiThemeField{"handleHeight", &F::handleHeight},
    ZelUiThemeField{"handleBorderThickness", &F::handleBorderThickness},
    ZelUiThemeField{"handleCornerRoundness", &F::handleCornerRoundness},
    ZelUiThemeField{"handleColor", &F::handleColor}, ZelUiThemeField{"handleColorHovered", &F::handleColorHovered},
    ZelUiThemeField{"handleColorPressed", &F::handleColorPressed},
    ZelUiThemeField{"handleBorderColor", &F::handleBorderColor},
    ZelUiThemeField{"handleBorderColorHovered", &F::handleBorderColorHovered},
    ZelUiThemeField{"handleBorderColorPressed", &F::handleBorderColorPressed},
    ZelUiThemeField{"trackDepth", &F::trackDepth}, ZelUiThemeField{"trackBorderThickness", &F::trackBorderThickness},
    ZelUiThemeField{"trackCornerRoundness", &F::trackCornerRoundness},
    ZelUiThemeField{"activeTrackColor", &F::activeTrackColor},
    ZelUiThemeField{"activeTrackColorHovered", &F::activeTrackColorHovered},
    ZelUiThemeField{"activeTrackBorderColor", &F::activeTrackBorderColor},
    ZelUiThemeField{"activeTrackBorderColorHovered", &F::activeTrackBorderColorHovered},
    ZelUiThemeField{"inactiveTrackColor", &F::inactiveTrackColor},
    ZelUiThemeField{"inactiveTrackColorHovered", &F::inactiveTrackColorHovered},
    ZelUiThemeField{"inactiveTrackBorderColor", &F::inactiveTrackBorderColor},
    ZelUiThemeField{"inactiveTrackBorderColorHovered", &F::inactiveTrackBorderColorHovered},
    ZelUiThemeField{"marginBetweenTrackAndLabel", &F::marginBetweenTrackAndLabel});
} // namespace zel_ui_theme_slider_rounded

class ZelUiThemeSliderRounded
    : public ZelUiThemeRounded<ZelUiThemeSliderRounded, ZelUiThemeSlider, ZelUiThemeSliderRoundedFields,
                               zel_ui_theme_slider_rounded::fields>
{
  public:
	static constexpr const char *type = "ZelUiThemeSliderRounded";
	static constexpr const char *summary = "Slider Theme (Rounded)";
	static ZelUiThemeSliderRoundedFields defaults();

	using ZelUiThemeRounded::ZelUiThemeRounded;

	// trackDepth x trackCornerRoundness.
	double minimumTrackLength() const override;
	// The slider, anchored by its bounds: "Slider Track Border", "Slider
	// Track", "Spacer" (an invisible box over the handle's whole travel and
	// the gap above the label), "Slider Handle Border", "Slider Handle" and
	// the label. NULL while the rendered layers hold no rendering size.
	ZelLayer render(ZelRenderedLayers renderedLayers, ZelText label, double trackLength, double progress,
	                ZelPoint2d position, ZelAnchor anchor, ZelOrientation orientation, bool hovered,
	                bool pressed) const override;
	// trackLength - trackDepth x trackCornerRoundness.
	double handleMovementLength(double trackLength) const override;
	// Whether the point, measured from `position` as the track's centre, lies
	// in the handle's border box (edges included). The anchor and the
	// rendered layers are not consulted.
	bool isPointInsideSliderHandle(ZelRenderedLayers renderedLayers, double trackLength, double progress,
	                               ZelPoint2d position, ZelAnchor anchor, ZelOrientation orientation,
	                               ZelPoint2d point) const override;

	// One track-shaped layer: a quad twice the visible size whose shader draws
	// a rounded rectangle, active up to `progress` of its length along the
	// orientation's axis. New, unowned.
	static ZelLayer makeRoundedRectangleTrack(ZelText name, ZelColor backgroundColor, ZelColor activeColor,
	                                          ZelPoint2d center, double rotation, double width, double height,
	                                          double sharpness, double roundness, ZelOrientation orientation,
	                                          double progress);

  private:
	// The handle's extents along x and y, and its centre, as render places it.
	void handleGeometry(double trackLength, double progress, ZelOrientation orientation, ZelPoint2d *extents,
	                    ZelPoint2d *center) const;
};
