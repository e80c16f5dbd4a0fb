/*
 * Builds a text field's layers from the theme's fixed values, keeping nothing between calls.
 * render picks what to show, lays it out, makes the marks (cursor and highlights) from that layout
 * and sizes the frame round it. The pieces start near the origin, are shifted for the field's
 * anchor and then for the text's anchor, and are grouped at the caller's position last. That order
 * is needed: the marks read the layout, the frame needs the text's size and both shifts need the
 * frame's.
 */
#include "ZelUiThemeTextFieldRounded.h"

#include "ZelImageText.h"
#include "ZelLayer.h"
#include "ZelSceneText.h"

#include <algorithm>
#include <cstdlib>
#include <limits>

ZEL_MODULE_DETAILS(ZelUiThemeTextFieldRounded, "{"
                                               "\"title\":\"UI Theme: Text Field, Rounded\","
                                               "\"dependencies\":[\"ZelUiTheme\",\"ZelLayer\",\"ZelImageText\","
                                               "\"ZelImageTextData\",\"ZelSceneText\",\"ZelFont\",\"ZelColor\","
                                               "\"ZelAnchor\"]"
                                               "}")

ZelUiThemeTextFieldRoundedFields ZelUiThemeTextFieldRounded::defaults()
{
	// C++ requires these initialisers to stay in the struct's declaration order.
	return {
	    .font = ZelUiTheme_makeDefaultFont(ZelHorizontalAlignment_Left),
	    .textAnchor = ZelAnchor_make(ZelHorizontalAlignment_Left, ZelVerticalAlignment_Top),
	    .textPadding = ZelPoint2d_make(0.02f, 0.01f),
	    .textColor = {0, 0, 0, 0.7f},
	    .textColorHovered = {0, 0, 0, 0.8f},
	    .textColorActive = {0, 0, 0, 1},
	    .backgroundColor = {1, 1, 1, 0.5f},
	    .backgroundColorHovered = {1, 1, 1, 0.6f},
	    .backgroundColorActive = {1, 1, 1, 1},
	    .borderColor = {0.46f, 0.46f, 0.46f, 1},
	    .borderColorHovered = {0.46f, 0.48f, 0.49f, 1},
	    .borderColorActive = {0.46f, 0.48f, 1, 1},
	    .borderThickness = 0.005,
	    .cursorColor = {0, 0, 0, 1},
	    .selectionColor = {0.7f, 0.84f, 1, 1},
	    .cornerRoundness = 0.5,
	};
}

ZelUiTheme ZelUiTheme_makeTextFieldRounded(ZelFont font, ZelAnchor textAnchor, ZelPoint2d textPadding,
                                           ZelColor textColor, ZelColor textColorHovered, ZelColor textColorActive,
                                           ZelColor backgroundColor, ZelColor backgroundColorHovered,
                                           ZelColor backgroundColorActive, ZelColor borderColor,
                                           ZelColor borderColorHovered, ZelColor borderColorActive,
                                           ZelReal borderThickness, ZelColor cursorColor, ZelColor selectionColor,
                                           ZelReal cornerRoundness)
{
	// Filled by position: the order must match the struct's, and two swapped colours would still
	// compile.
	return ZelUiThemeBase::handle(new ZelUiThemeTextFieldRounded(
	    {font, textAnchor, textPadding, textColor, textColorHovered, textColorActive, backgroundColor,
	     backgroundColorHovered, backgroundColorActive, borderColor, borderColorHovered, borderColorActive,
	     borderThickness, cursorColor, selectionColor, cornerRoundness}));
}

ZelLayer ZelUiThemeTextFieldRounded::render(ZelPoint2d screenSize, double backingScaleFactor, ZelText text,
                                            ZelText placeholder, int lineCount, int cursorIndex, int selectionStart,
                                            int selectionEnd, ZelPoint2d position, double width, ZelAnchor anchor,
                                            bool hovered, bool active, ZelImageTextData *outTextData) const
{
	const ZelUiThemeTextFieldRoundedFields &f = fields;
	ZelColor textColor = ZelUiTheme_stateColor(active, hovered, f.textColor, f.textColorHovered, f.textColorActive);
	const float infinity = std::numeric_limits<float>::infinity();

	// Both lists are retained for the whole call. The cleanup runs after the return expression is
	// evaluated, so they are still alive while the group is made from them.
	ZelList_ZelLayer highlights = ZelListCreate_ZelLayer();
	ZelList_ZelLayer layers = ZelListCreate_ZelLayer();
	ZelRetain(highlights);
	ZelRetain(layers);
	ZelDeferCleanup releaseLists(
	    [&]
	    {
		    ZelRelease(highlights);
		    ZelRelease(layers);
	    });

	// Also bounds the cursor and selection below. Those exist only while active, when the
	// placeholder is not shown, so a layout present there is the text's own.
	int textLength = int(ZelText_length(text));
	bool hasText = textLength > 0;
	bool hasPlaceholder = ZelText_length(placeholder) > 0;
	// NULL: nothing shown (an empty text lays out as nothing).
	ZelText shown = hasText ? text : (hasPlaceholder && !active) ? placeholder : nullptr;

	ZelFont textFont = ZelUiTheme_tintFont(f.font, textColor);
	// Covers the placeholder: at rest the default alpha 0.7 becomes 0.175.
	if (!hasText)
		textFont.color.a *= 0.25f;

	ZelImageTextData layout =
	    shown ? ZelImage_getTextImageData(shown, true, backingScaleFactor, 1, 0, textFont) : nullptr;
	ZelPoint2d textSize;
	float w, h;
	ZelLayer textObject = nullptr;
	if (layout)
	{
		// The anchor is set before the conversion, and the conversion comes before any size is
		// read, because width, height and lineHeight are combined below with the field's width and
		// padding.
		layout->anchor = f.textAnchor;
		ZelImageTextData_convertToZelCoordinates(layout, screenSize.x, backingScaleFactor);
		textSize = ZelPoint2d_make(layout->width, layout->height);
		// Text wider than the field widens it, but the height follows lineCount and not the number
		// of lines in the text.
		w = std::max(float(width), float(layout->width));
		h = float(lineCount * layout->lineHeight);
		textObject = ZelSceneText_make(shown, textFont, true, infinity, f.textAnchor);
		ZelSceneObject_setName(textObject, ZelText_make("Text"));
	}
	else
	{
		// With no layout, the line height comes from the font, so an empty field still gets the
		// height of lineCount lines. The block counts as one line of zero width, which places the
		// cursor.
		double lineHeight = ZelImageText_getLineHeight(textFont, screenSize.x, backingScaleFactor);
		textSize = ZelPoint2d_make(0, lineHeight);
		w = std::max(float(width), 0.001f);
		h = float(lineCount * lineHeight);
	}

	ZelLayer cursor = nullptr;
	if (active)
	{
		// The cursor takes its size from a "|" in the field's font: half its width, its full
		// height.
		ZelText bar = ZelText_make("|");
		ZelRetain(bar);
		ZelPoint2d cursorSize = ZelImageText_getTextSize(bar, textFont, screenSize, backingScaleFactor);
		ZelRelease(bar);
		ZelPoint2d cursorCenter = ZelPoint2d_make(0, 0);
		if (layout)
		{
			cursorCenter =
			    ZelImageTextData_getPositionForCharIndex(layout, std::clamp(cursorIndex, 0, textLength), nullptr);
			// Half a line up, from the position the layout gives to the cursor's centre.
			cursorCenter.y += layout->lineHeight * 0.5;
		}
		cursor = ZelLayer_makeColor(ZelText_make("Text Cursor"), f.cursorColor, cursorCenter, 0, cursorSize.x / 2,
		                            cursorSize.y);

		// Both ends within the text: an index outside it would read beyond
		// the layout's arrays.
		int start = std::clamp(selectionStart, 0, textLength), end = std::clamp(selectionEnd, 0, textLength);
		// The ends may come in either order. With 5 characters, a selection from 7 to 3 is limited
		// to 5 and 3, giving from 3 and count 2.
		int from = std::min(start, end), count = std::max(start, end) - from;
		if (hasText && count > 0)
		{
			int rectCount = 0;
			// One selection can yield several rectangles, each becoming its own numbered layer.
			ZelRectangle *rects = ZelImageTextData_getRectsForHighlight(layout, from, count, &rectCount);
			for (int i = 0; i < rectCount; ++i)
			{
				char *name = ZelText_format("Text Highlight %i", i);
				ZelListAppendValue_ZelLayer(highlights,
				                            ZelLayer_makeColor(ZelText_make(name), f.selectionColor, rects[i].center, 0,
				                                               rects[i].size.x, rects[i].size.y));
				free(name);
			}
			free(rects);
		}
	}
	// The caller receives NULL when neither text nor placeholder is shown.
	if (outTextData)
		*outTextData = layout;

	// Border and padding count on both sides. With the defaults and a text area 0.3 x 0.05, the
	// outer box is 0.01 + 0.3 + 0.04 = 0.35 wide and 0.01 + 0.05 + 0.02 = 0.08 high.
	float b = float(f.borderThickness);
	float outerWidth = 2 * b + (w + 2 * f.textPadding.x);
	float outerHeight = 2 * b + (h + 2 * f.textPadding.y);
	// The roundness is divided by lineCount, so a taller field gets a smaller value: 0.5 becomes
	// 0.25 at two lines.
	auto [background, border] = ZelUiTheme_makeFrame(
	    "Text Field",
	    ZelUiTheme_stateColor(active, hovered, f.backgroundColor, f.backgroundColorHovered, f.backgroundColorActive),
	    ZelUiTheme_stateColor(active, hovered, f.borderColor, f.borderColorHovered, f.borderColorActive), outerWidth,
	    outerHeight, f.borderThickness, f.cornerRoundness / lineCount);

	// First shift: moves frame, text and marks together, so that the field's anchor point falls on
	// the group's origin.
	ZelPoint2d offset = ZelUiTheme_anchorOffset(anchor, outerWidth, outerHeight);
	ZelPoint3d shift = ZelPoint3d_make(offset.x, offset.y, 0);
	// Highlights and cursor share each move, or they would drift apart. The cursor is NULL while
	// inactive.
	auto translateMarks = [&](ZelPoint3d by)
	{
		ZelListForeach_ZelLayer(highlights,
		                        [&](ZelLayer highlight)
		                        {
			                        ZelSceneObject_translate(highlight, by);
			                        return true;
		                        });
		ZelSceneObject_translate(cursor, by);
	};
	for (ZelLayer layer : {background, border, textObject})
		ZelSceneObject_translate(layer, shift);
	translateMarks(shift);

	ZelHorizontalAlignment horizontal = ZelAnchor_getHorizontal(f.textAnchor);
	ZelVerticalAlignment vertical = ZelAnchor_getVertical(f.textAnchor);
	// Second shift: places the text in the outer box less its padding; the frame stays put.
	ZelPoint3d textShift =
	    ZelUiTheme_alignedShift(f.textAnchor, outerWidth - 2 * f.textPadding.x, outerHeight - 2 * f.textPadding.y);
	ZelSceneObject_translate(textObject, textShift);

	// The layout's positions are relative to the centre of the text block.
	ZelPoint3d blockCenter = textShift;
	// The text object is anchored by itself, but the marks need the block's centre. For
	// left-aligned text 0.2 wide that lies 0.1 right of the anchor point; for top-aligned text,
	// half the height below it.
	if (horizontal != ZelHorizontalAlignment_Center)
		blockCenter.x += horizontal == ZelHorizontalAlignment_Left ? textSize.x / 2 : -textSize.x / 2;
	if (vertical != ZelVerticalAlignment_Center)
		blockCenter.y += vertical == ZelVerticalAlignment_Bottom ? textSize.y / 2 : -textSize.y / 2;
	translateMarks(blockCenter);

	ZelListAppendValue_ZelLayer(layers, border);
	ZelListAppendValue_ZelLayer(layers, background);
	// An active field with empty text still gets its cursor here if it has a placeholder. With
	// both empty the cursor joins no group, so it is discarded.
	if (hasText || hasPlaceholder)
	{
		ZelListForeach_ZelLayer(highlights,
		                        [&](ZelLayer highlight)
		                        {
			                        ZelListAppendValue_ZelLayer(layers, highlight);
			                        return true;
		                        });
		ZelListAppendValue_ZelLayer(layers, textObject);
		ZelListAppendValue_ZelLayer(layers, cursor);
	}
	else
		ZelUiTheme_discard(cursor);
	return ZelLayer_makeGroup(layers, ZelTransform2d_make(position, 0, ZelPoint2d_make(1, 1)));
}
