/*
 * Builds a button's layers around the origin and groups them at the given position. Rendering
 * measures the label, grows the box from the minimum size to fit it, makes the frame, then shifts
 * the parts so that the anchor's point lies on the origin. The hovered and pressed flags choose
 * colours only, so a change of state never resizes the button.
 */
#include "ZelUiThemeButtonRounded.h"

#include "ZelLayer.h"
#include "ZelRenderedLayers.h"
#include "ZelSceneText.h"

#include <algorithm>
#include <limits>

ZEL_MODULE_DETAILS(ZelUiThemeButtonRounded, "{"
                                            "\"title\":\"UI Theme: Button, Rounded\","
                                            "\"dependencies\":[\"ZelUiTheme\",\"ZelLayer\",\"ZelRenderedLayers\","
                                            "\"ZelSceneText\",\"ZelFont\",\"ZelColor\",\"ZelAnchor\"]"
                                            "}")

ZelUiThemeButtonRoundedFields ZelUiThemeButtonRounded::defaults()
{
	// The minimum size leaves out the border: 0.25 by 0.08 with 0.005 on each side makes a button
	// of at least 0.26 by 0.09.
	return {
	    .minimumWidth = 0.25,
	    .minimumHeight = 0.08,
	    .labelFont = ZelUiTheme_makeDefaultFont(ZelHorizontalAlignment_Center),
	    .labelPosition = ZelAnchor_makeCentered(),
	    .labelPadding = ZelPoint2d_make(0.03f, 0),
	    .labelColor = {1, 1, 1, 0.7f},
	    .labelColorHovered = {1, 1, 1, 1},
	    .labelColorPressed = {1, 1, 1, 1},
	    .backgroundColor = {0.4f, 0.4f, 0.4f, 1},
	    .backgroundColorHovered = {0.4f, 0.42f, 0.44f, 1},
	    .backgroundColorPressed = {0.4f, 0.5f, 0.6f, 1},
	    .borderColor = {0.46f, 0.46f, 0.46f, 1},
	    .borderColorHovered = {0.46f, 0.48f, 0.49f, 1},
	    .borderColorPressed = {0.46f, 0.55f, 0.64f, 1},
	    .borderThickness = 0.005,
	    .cornerRoundness = 0.5,
	};
}

ZelUiTheme ZelUiTheme_makeButtonRounded(ZelReal minimumWidth, ZelReal minimumHeight, ZelFont labelFont,
                                        ZelAnchor labelPosition, ZelPoint2d labelPadding, ZelColor labelColor,
                                        ZelColor labelColorHovered, ZelColor labelColorPressed,
                                        ZelColor backgroundColor, ZelColor backgroundColorHovered,
                                        ZelColor backgroundColorPressed, ZelColor borderColor,
                                        ZelColor borderColorHovered, ZelColor borderColorPressed,
                                        ZelReal borderThickness, ZelReal cornerRoundness)
{
	// The values match the fields by position alone, so this list must keep the struct's order;
	// two swapped colours would still compile.
	return ZelUiThemeBase::handle(new ZelUiThemeButtonRounded(
	    {minimumWidth, minimumHeight, labelFont, labelPosition, labelPadding, labelColor, labelColorHovered,
	     labelColorPressed, backgroundColor, backgroundColorHovered, backgroundColorPressed, borderColor,
	     borderColorHovered, borderColorPressed, borderThickness, cornerRoundness}));
}

ZelLayer ZelUiThemeButtonRounded::render(ZelRenderedLayers renderedLayers, ZelText label, ZelPoint2d position,
                                         ZelAnchor anchor, bool hovered, bool pressed) const
{
	const ZelUiThemeButtonRoundedFields &f = fields;
	ZelColor labelColor =
	    ZelUiTheme_stateColor(pressed, hovered, f.labelColor, f.labelColorHovered, f.labelColorPressed);
	const float infinity = std::numeric_limits<float>::infinity();

	float w = float(f.minimumWidth), h = float(f.minimumHeight);
	ZelPoint2d textSize = ZelPoint2d_make(0, 0);
	ZelLayer labelObject = nullptr;
	if (ZelText_length(label) > 0)
	{
		textSize = ZelRenderedLayers_getTextSize(renderedLayers, label, f.labelFont, true, true, 1, 0, infinity);
		// Taking the bare text size here as well keeps a negative padding from making the box
		// smaller than its text.
		w = std::max(w, textSize.x);
		h = std::max(h, textSize.y);
		// Tinting changes only the font's colour, so the size measured with the plain font still
		// holds.
		labelObject =
		    ZelSceneText_make(label, ZelUiTheme_tintFont(f.labelFont, labelColor), true, infinity, f.labelPosition);
	}
	// A text 0.3 wide with padding 0.03 needs 0.36, and a border of 0.005 brings the button to
	// 0.37.
	w = std::max(w, textSize.x + 2 * f.labelPadding.x);
	h = std::max(h, textSize.y + 2 * f.labelPadding.y);
	float b = float(f.borderThickness);
	float width = w + 2 * b, height = h + 2 * b;
	if (ZelReal_areEqual(width, 0) || ZelReal_areEqual(height, 0))
	{
		// The label object has no owner yet, so it must be freed before leaving.
		ZelUiTheme_discard(labelObject);
		return nullptr;
	}

	auto [background, border] = ZelUiTheme_makeFrame(
	    "Button",
	    ZelUiTheme_stateColor(pressed, hovered, f.backgroundColor, f.backgroundColorHovered, f.backgroundColorPressed),
	    ZelUiTheme_stateColor(pressed, hovered, f.borderColor, f.borderColorHovered, f.borderColorPressed), width,
	    height, f.borderThickness, f.cornerRoundness);

	ZelPoint2d offset = ZelUiTheme_anchorOffset(anchor, width, height);
	ZelPoint3d shift = ZelPoint3d_make(offset.x, offset.y, 0);
	for (ZelLayer layer : {background, border, labelObject})
		ZelSceneObject_translate(layer, shift);

	// This second move places the label within the button and is zero for a centred one. At width
	// 0.37 and padding 0.03, a left label moves by -0.17.
	ZelSceneObject_translate(
	    labelObject, ZelUiTheme_alignedShift(f.labelPosition, width - f.labelPadding.x, height - f.labelPadding.y));

	ZelList_ZelLayer layers = ZelListCreate_ZelLayer();
	ZelRetain(layers);
	ZelDeferCleanup releaseLayers([&] { ZelRelease(layers); });
	// The border is a whole rectangle of the button's size, so the smaller background has to
	// follow it for a rim to show.
	ZelListAppendValue_ZelLayer(layers, border);
	ZelListAppendValue_ZelLayer(layers, background);
	if (labelObject)
		ZelListAppendValue_ZelLayer(layers, labelObject);
	return ZelLayer_makeGroup(layers, ZelTransform2d_make(position, 0, ZelPoint2d_make(1, 1)));
}
