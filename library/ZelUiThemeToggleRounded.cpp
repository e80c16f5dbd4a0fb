/*
 * Builds a toggle's layers: a square checkbox, a checkmark while toggled and a label to its right.
 * render first reduces the three state flags to one set of colours, then derives every size from
 * the label font's line height and the theme's margins. The parts are laid out with the checkbox
 * centred on the origin, grouped at the caller's position, moved to centre the whole row and
 * finally anchored. Anchoring needs the rendering size, so without one the finished group is
 * thrown away and the result is NULL.
 */
#include "ZelUiThemeToggleRounded.h"

#include "ZelApp.h"
#include "ZelImageText.h"
#include "ZelLayer.h"
#include "ZelRenderedLayers.h"
#include "ZelSceneText.h"
#include "ZelTransform.h"

#include <limits>

ZEL_MODULE_DETAILS(ZelUiThemeToggleRounded, "{"
                                            "\"title\":\"UI Theme: Toggle, Rounded\","
                                            "\"dependencies\":[\"ZelBoolean\",\"ZelColor\",\"ZelFont\",\"ZelImage\","
                                            "\"ZelImageText\",\"ZelLayer\",\"ZelPoint2d\",\"ZelReal\",\"ZelAnchor\","
                                            "\"ZelHorizontalAlignment\",\"ZelVerticalAlignment\",\"ZelSceneText\"]"
                                            "}")

ZelUiThemeToggleRoundedFields ZelUiThemeToggleRounded::defaults()
{
	// The label's states differ only in alpha, from 0.7 at rest to 0.9 when pressed or both
	// toggled and hovered.
	return {
	    .labelFont = ZelUiTheme_makeDefaultFont(ZelHorizontalAlignment_Center),
	    .labelColor = {0.7f, 0.7f, 0.7f, 0.7f},
	    .labelColorHovered = {0.7f, 0.7f, 0.7f, 0.8f},
	    .labelColorPressed = {0.7f, 0.7f, 0.7f, 0.9f},
	    .labelColorToggled = {0.7f, 0.7f, 0.7f, 0.8f},
	    .labelColorToggledAndHovered = {0.7f, 0.7f, 0.7f, 0.9f},
	    .checkmarkColor = {1, 1, 1, 0.9f},
	    .checkmarkColorHovered = {1, 1, 1, 1},
	    .checkmarkColorPressed = {1, 1, 1, 0.9f},
	    .checkmarkBorderColor = {0, 0, 0, 0.5f},
	    .checkmarkBorderColorHovered = {0, 0, 0, 0.5f},
	    .checkmarkBorderColorPressed = {0, 0, 0, 1},
	    .checkboxBackgroundColor = {0.4f, 0.4f, 0.4f, 1},
	    .checkboxBackgroundColorHovered = {0.43f, 0.43f, 0.43f, 1},
	    .checkboxBackgroundColorPressed = {0.4f, 0.5f, 0.6f, 1},
	    .checkboxBackgroundColorToggled = {0.4f, 0.6f, 0.8f, 1},
	    .checkboxBackgroundColorToggledAndHovered = {0.4f, 0.62f, 0.84f, 1},
	    .checkboxBorderColor = {0.46f, 0.46f, 0.46f, 1},
	    .checkboxBorderColorHovered = {0.46f, 0.48f, 0.49f, 1},
	    .checkboxBorderColorPressed = {0.46f, 0.55f, 0.64f, 1},
	    .checkboxBorderColorToggled = {0.46f, 0.64f, 0.82f, 1},
	    .checkboxBorderColorToggledAndHovered = {0.46f, 0.66f, 0.86f, 1},
	    .checkboxBorderThickness = 0.005,
	    .checkboxCornerRoundness = 0.5,
	    .marginBetweenCheckboxAndLabel = 0.025,
	};
}

ZelUiTheme ZelUiTheme_makeToggleRounded(
    ZelFont labelFont, ZelColor labelColor, ZelColor labelColorHovered, ZelColor labelColorPressed,
    ZelColor labelColorToggled, ZelColor labelColorToggledAndHovered, ZelColor checkmarkColor,
    ZelColor checkmarkColorHovered, ZelColor checkmarkColorPressed, ZelColor checkmarkBorderColor,
    ZelColor checkmarkBorderColorHovered, ZelColor checkmarkBorderColorPressed, ZelColor checkboxBackgroundColor,
    ZelColor checkboxBackgroundColorHovered, ZelColor checkboxBackgroundColorPressed,
    ZelColor checkboxBackgroundColorToggled, ZelColor checkboxBackgroundColorToggledAndHovered,
    ZelColor checkboxBorderColor, ZelColor checkboxBorderColorHovered, ZelColor checkboxBorderColorPressed,
    ZelColor checkboxBorderColorToggled, ZelColor checkboxBorderColorToggledAndHovered, ZelReal checkboxBorderThickness,
    ZelReal checkboxCornerRoundness, ZelReal marginBetweenCheckboxAndLabel)
{
	// Filled by position: twenty-one colours follow one another, so a swapped pair would compile
	// and only show up as a wrong colour in some state.
	return ZelUiThemeBase::handle(new ZelUiThemeToggleRounded({labelFont,
	                                                           labelColor,
	                                                           labelColorHovered,
	                                                           labelColorPressed,
	                                                           labelColorToggled,
	                                                           labelColorToggledAndHovered,
	                                                           checkmarkColor,
	                                                           checkmarkColorHovered,
	                                                           checkmarkColorPressed,
	                                                           checkmarkBorderColor,
	                                                           checkmarkBorderColorHovered,
	                                                           checkmarkBorderColorPressed,
	                                                           checkboxBackgroundColor,
	                                                           checkboxBackgroundColorHovered,
	                                                           checkboxBackgroundColorPressed,
	                                                           checkboxBackgroundColorToggled,
	                                                           checkboxBackgroundColorToggledAndHovered,
	                                                           checkboxBorderColor,
	                                                           checkboxBorderColorHovered,
	                                                           checkboxBorderColorPressed,
	                                                           checkboxBorderColorToggled,
	                                                           checkboxBorderColorToggledAndHovered,
	                                                           checkboxBorderThickness,
	                                                           checkboxCornerRoundness,
	                                                           marginBetweenCheckboxAndLabel}));
}

namespace
{
// The colours of one state; the checkmark's only while toggled.
struct ToggleColors
{
	// colorsOfState fills these by position, so their order must match its return lists.
	// checkmarkLine is the checkmark's border colour.
	ZelColor background, border, label, checkmark, checkmarkLine;
};

// The first match wins, so the order of the tests sets the precedence: pressed, then toggled with
// hovered, toggled, hovered, rest. A toggle that is pressed, hovered and toggled gets the pressed
// colours, the same as one pressed while off.
ToggleColors colorsOfState(const ZelUiThemeToggleRoundedFields &f, bool hovered, bool pressed, bool toggled)
{
	if (pressed)
		return {f.checkboxBackgroundColorPressed, f.checkboxBorderColorPressed, f.labelColorPressed,
		        f.checkmarkColorPressed, f.checkmarkBorderColorPressed};
	if (toggled && hovered)
		return {f.checkboxBackgroundColorToggledAndHovered, f.checkboxBorderColorToggledAndHovered,
		        f.labelColorToggledAndHovered, f.checkmarkColorHovered, f.checkmarkBorderColorHovered};
	if (toggled)
		return {f.checkboxBackgroundColorToggled, f.checkboxBorderColorToggled, f.labelColorToggled, f.checkmarkColor,
		        f.checkmarkBorderColor};
	// The checkmark colours stay empty in the two untoggled states below; render makes a checkmark
	// only while toggled and so does not read them.
	if (hovered)
		return {f.checkboxBackgroundColorHovered, f.checkboxBorderColorHovered, f.labelColorHovered, {}, {}};
	return {f.checkboxBackgroundColor, f.checkboxBorderColor, f.labelColor, {}, {}};
}
} // namespace

ZelLayer ZelUiThemeToggleRounded::render(ZelRenderedLayers renderedLayers, ZelText label, ZelPoint2d position,
                                         ZelAnchor anchor, bool hovered, bool pressed, bool toggled) const
{
	const ZelUiThemeToggleRoundedFields &f = fields;
	ToggleColors colors = colorsOfState(f, hovered, pressed, toggled);
	const float infinity = std::numeric_limits<float>::infinity();
	double t = f.checkboxBorderThickness, r = f.checkboxCornerRoundness, m = f.marginBetweenCheckboxAndLabel;

	// Measured at the default window width and a scale of 1, not at the size held by
	// renderedLayers, so the checkbox's size does not vary with the latter.
	double lineHeight = ZelImageText_getLineHeight(f.labelFont, ZelGraphicsWindowDefaultWidth, 1);
	// The border adds to the inner square. With a border of 0.005 and a line height of 0.05, s is
	// 0.01 + 0.03 = 0.04.
	float s = float(2 * t + 0.6 * lineHeight);
	float innerRoundness = float(ZelUiTheme_innerRoundness(s, t, r));

	// Retained until the cleanup runs, which covers both the early NULL return and the normal one.
	ZelList_ZelLayer layers = ZelListCreate_ZelLayer();
	ZelRetain(layers);
	ZelDeferCleanup releaseLayers([&] { ZelRelease(layers); });

	// Transparent, but it reserves room for the checkmark, which has the same height and left
	// edge, so the extent is alike toggled or not. Vertically it spans -0.425 s to 0.725 s: for s
	// = 0.04, -0.017 to 0.029, while the checkbox ends at 0.02. The width also takes in the margin
	// m, even without a label. Change it together with the checkmark's centre and size below.
	ZelListAppendValue_ZelLayer(layers, ZelLayer_makeColor(ZelText_make("Spacer"), ZelColor_makeWithRGBA(0, 0, 0, 0),
	                                                       ZelPoint2d_make(0.15f * s + float(m / 2), 0.15f * s), 0,
	                                                       1.15 * s + m, 1.15 * s));
	// A full square, not a ring: the border seen is the strip of width t that the smaller
	// background leaves uncovered, so the background has to come after it.
	ZelListAppendValue_ZelLayer(layers, ZelLayer_makeRoundedRectangle(ZelText_make("Checkbox Border"), colors.border,
	                                                                  ZelPoint2d_make(0, 0), 0, s, s, 1, r));
	ZelListAppendValue_ZelLayer(layers, ZelLayer_makeRoundedRectangle(ZelText_make("Checkbox Background"),
	                                                                  colors.background, ZelPoint2d_make(0, 0), 0,
	                                                                  s - 2 * t, s - 2 * t, 1, innerRoundness));
	if (toggled)
	{
		// Larger than the checkbox and off centre by 0.15 s, so it sticks out further at the top
		// right than at the bottom left.
		ZelLayer checkmark = ZelLayer_makeCheckmark(ZelText_make("Checkmark"), colors.checkmark, colors.checkmarkLine,
		                                            0.01, ZelPoint2d_make(0.15f * s, 0.15f * s), 0, 1.15 * s, 1.15 * s);
		// An unpopulated checkmark is left out of the list, so nothing else would take charge of
		// it and it is discarded here.
		if (ZelLayer_isPopulated(checkmark))
			ZelListAppendValue_ZelLayer(layers, checkmark);
		else
			ZelUiTheme_discard(checkmark);
	}
	if (ZelText_length(label) > 0)
	{
		// Anchored at its left edge, so the text begins at the x given below whatever its length.
		ZelLayer text = ZelSceneText_make(label, ZelUiTheme_tintFont(f.labelFont, colors.label), true, infinity,
		                                  ZelAnchor_make(ZelHorizontalAlignment_Left, ZelVerticalAlignment_Center));
		// Starts m to the right of the checkbox's edge at s / 2. The small drop grows with the
		// font: 0.002 at 20 points.
		ZelSceneObject_setTransform(
		    text, ZelTransform_makeEuler(ZelPoint3d_make(s / 2 + float(m), float(-0.0001 * f.labelFont.pointSize), 0),
		                                 ZelPoint3d_make(0, 0, 0), ZelPoint3d_make(1, 1, 1)));
		ZelListAppendValue_ZelLayer(layers, text);
	}

	ZelLayer widget = ZelLayer_makeGroup(layers, ZelTransform2d_make(position, 0, ZelPoint2d_make(1, 1)));
	// Measured with the untinted font, as only the size is wanted here.
	float labelWidth = ZelRenderedLayers_getTextSize(renderedLayers, label, f.labelFont, true, true, 1, 0, infinity).x;
	// Centres the row of checkbox, margin and label on the position. With s = 0.04, m = 0.025 and
	// a label 0.135 wide, the row runs from -0.02 to 0.18, and the move is 0.02 - 0.1 = -0.08,
	// which takes its middle from 0.08 to 0.
	ZelSceneObject_translate(widget, ZelPoint3d_make(s / 2 - (labelWidth + s + float(m)) / 2, 0, 0));

	// Filled in by the call below and needed for the anchoring.
	uint64_t pixelsWide = 0, pixelsHigh = 0;
	float backingScaleFactor = 1;
	if (!ZelRenderedLayers_getRenderingDimensions(renderedLayers, &pixelsWide, &pixelsHigh, &backingScaleFactor))
	{
		// The widget has not been handed to anyone yet, so it must be discarded before returning.
		// Callers have to expect NULL.
		ZelUiTheme_discard(widget);
		return nullptr;
	}
	// The widget was made here and is handed to no one else: it may be
	// anchored in place.
	ZelLayer anchored = ZelLayer_setAnchor(widget, anchor, pixelsWide, pixelsHigh, backingScaleFactor);
	// The anchored widget goes alone into an outer group with an identity transform, so position
	// and anchoring stay in the inner layer. The list is needed only until that group is made.
	ZelList_ZelLayer only = ZelListCreate_ZelLayer();
	ZelRetain(only);
	ZelListAppendValue_ZelLayer(only, anchored);
	ZelLayer result = ZelLayer_makeGroup(only, ZelTransform2d_makeIdentity());
	ZelRelease(only);
	return result;
}
