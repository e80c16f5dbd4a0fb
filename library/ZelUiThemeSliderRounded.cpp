/*
 * Builds a slider's layers and answers whether a point lies on its handle. Both tasks take the
 * handle's size and centre from one geometry method, which turns progress into a place along the
 * track, measured from the track's centre. Rendering then works outwards from that: the track and
 * its border are filled up to the handle's centre, the handle is laid over them, and an invisible
 * spacer and an optional label complete the group. The finished group is anchored last, since that
 * step needs the rendering dimensions.
 */
#include "ZelUiThemeSliderRounded.h"

#include "ZelLayer.h"
#include "ZelRectangle.h"
#include "ZelRenderedLayers.h"
#include "ZelSceneText.h"
#include "ZelShader.h"
#include "ZelTransform.h"

#include <algorithm>
#include <limits>

ZEL_MODULE_DETAILS(ZelUiThemeSliderRounded, "{"
                                            "\"title\":\"UI Theme: Slider (Rounded)\","
                                            "\"dependencies\":[\"ZelBoolean\",\"ZelColor\",\"ZelFont\",\"ZelImage\","
                                            "\"ZelLayer\",\"ZelPoint2d\",\"ZelReal\",\"ZelRectangle\","
                                            "\"ZelSceneText\",\"ZelAnchor\",\"ZelHorizontalAlignment\","
                                            "\"ZelVerticalAlignment\"]"
                                            "}")

ZelUiThemeSliderRoundedFields ZelUiThemeSliderRounded::defaults()
{
	// The active track has the same fill and border colours as the handle, both at rest and
	// hovered, so the two look like one piece until a press changes the handle alone.
	return {
	    .labelFont = ZelUiTheme_makeDefaultFont(ZelHorizontalAlignment_Center),
	    .labelColor = {0.7f, 0.7f, 0.7f, 0.7f},
	    .labelColorHovered = {0.7f, 0.7f, 0.7f, 0.8f},
	    .handleWidth = 0.06,
	    .handleHeight = 0.06,
	    .handleBorderThickness = 0.005,
	    .handleCornerRoundness = 1,
	    .handleColor = {0.4f, 0.5f, 0.6f, 1},
	    .handleColorHovered = {0.4f, 0.52f, 0.64f, 1},
	    .handleColorPressed = {0.4f, 0.6f, 0.8f, 1},
	    .handleBorderColor = {0.2f, 0.3f, 0.4f, 1},
	    .handleBorderColorHovered = {0.2f, 0.32f, 0.44f, 1},
	    .handleBorderColorPressed = {0.2f, 0.4f, 0.6f, 1},
	    .trackDepth = 0.015,
	    .trackBorderThickness = 0.005,
	    .trackCornerRoundness = 1,
	    .activeTrackColor = {0.4f, 0.5f, 0.6f, 1},
	    .activeTrackColorHovered = {0.4f, 0.52f, 0.64f, 1},
	    .activeTrackBorderColor = {0.2f, 0.3f, 0.4f, 1},
	    .activeTrackBorderColorHovered = {0.2f, 0.32f, 0.44f, 1},
	    .inactiveTrackColor = {0.4f, 0.4f, 0.4f, 1},
	    .inactiveTrackColorHovered = {0.4f, 0.42f, 0.44f, 1},
	    .inactiveTrackBorderColor = {0.2f, 0.2f, 0.2f, 0.9f},
	    .inactiveTrackBorderColorHovered = {0.24f, 0.24f, 0.24f, 1},
	    .marginBetweenTrackAndLabel = 0.01,
	};
}

ZelUiTheme ZelUiTheme_makeSliderRounded(
    ZelFont labelFont, ZelColor labelColor, ZelColor labelColorHovered, ZelReal handleWidth, ZelReal handleHeight,
    ZelReal handleBorderThickness, ZelReal handleCornerRoundness, ZelColor handleColor, ZelColor handleColorHovered,
    ZelColor handleColorPressed, ZelColor handleBorderColor, ZelColor handleBorderColorHovered,
    ZelColor handleBorderColorPressed, ZelReal trackDepth, ZelReal trackBorderThickness, ZelReal trackCornerRoundness,
    ZelColor activeTrackColor, ZelColor activeTrackColorHovered, ZelColor activeTrackBorderColor,
    ZelColor activeTrackBorderColorHovered, ZelColor inactiveTrackColor, ZelColor inactiveTrackColorHovered,
    ZelColor inactiveTrackBorderColor, ZelColor inactiveTrackBorderColorHovered, ZelReal marginBetweenTrackAndLabel)
{
	// The values match the fields by position alone. Many neighbours share a type, so a wrong
	// order would compile and only show on screen.
	return ZelUiThemeBase::handle(new ZelUiThemeSliderRounded({labelFont,
	                                                           labelColor,
	                                                           labelColorHovered,
	                                                           handleWidth,
	                                                           handleHeight,
	                                                           handleBorderThickness,
	                                                           handleCornerRoundness,
	                                                           handleColor,
	                                                           handleColorHovered,
	                                                           handleColorPressed,
	                                                           handleBorderColor,
	                                                           handleBorderColorHovered,
	                                                           handleBorderColorPressed,
	                                                           trackDepth,
	                                                           trackBorderThickness,
	                                                           trackCornerRoundness,
	                                                           activeTrackColor,
	                                                           activeTrackColorHovered,
	                                                           activeTrackBorderColor,
	                                                           activeTrackBorderColorHovered,
	                                                           inactiveTrackColor,
	                                                           inactiveTrackColorHovered,
	                                                           inactiveTrackBorderColor,
	                                                           inactiveTrackBorderColorHovered,
	                                                           marginBetweenTrackAndLabel}));
}

// The length at which the handle has no room left to move: handleMovementLength gives 0 here and a
// negative value below it. The defaults give 0.015 * 1 = 0.015.
double ZelUiThemeSliderRounded::minimumTrackLength() const
{
	return fields.trackDepth * fields.trackCornerRoundness;
}

// The handle's centre stays half of depth times roundness away from each end, so it stops where
// the rounded ends begin. With the default depth of 0.015 and roundness 1, a track 0.5 long leaves
// a travel of 0.485.
double ZelUiThemeSliderRounded::handleMovementLength(double trackLength) const
{
	return trackLength - fields.trackDepth * fields.trackCornerRoundness;
}

// Gives the handle's size without its border, and its centre relative to the track's centre. The
// handle's width is measured along a horizontal track and turns with it, so on a vertical track it
// becomes the vertical extent.
void ZelUiThemeSliderRounded::handleGeometry(double trackLength, double progress, ZelOrientation orientation,
                                             ZelPoint2d *extents, ZelPoint2d *center) const
{
	bool horizontal = orientation == ZelOrientation_Horizontal;
	double travel = handleMovementLength(trackLength);
	// Blends between the two ends of the travel. With a travel of 0.485, progress 0 gives -0.2425,
	// 0.25 gives -0.12125 and 1 gives 0.2425. Progress is not clamped, so a value outside 0 to 1
	// puts the centre beyond the travel.
	double along = progress * (travel / 2) + (1 - progress) * (-travel / 2);
	*extents = horizontal ? ZelPoint2d_make(fields.handleWidth, fields.handleHeight)
	                      : ZelPoint2d_make(fields.handleHeight, fields.handleWidth);
	*center = horizontal ? ZelPoint2d_make(along, 0) : ZelPoint2d_make(0, along);
}

// Makes one two-coloured track layer; the track and its border are each made by a call to this.
// Progress here is the filled fraction of this very rectangle, not the slider's own progress, so
// the caller must convert it first. The height must not be 0, because the aspect ratio divides by
// it.
ZelLayer ZelUiThemeSliderRounded::makeRoundedRectangleTrack(ZelText name, ZelColor backgroundColor,
                                                            ZelColor activeColor, ZelPoint2d center, double rotation,
                                                            double width, double height, double sharpness,
                                                            double roundness, ZelOrientation orientation,
                                                            double progress)
{
	ZelShader shader = ZelShader_makeUnlitRoundedRectangleTrackShader(
	    backgroundColor, activeColor, sharpness, roundness, width / height, orientation == ZelOrientation_Horizontal,
	    progress);
	// The quad is twice the given size in both directions, which leaves the aspect ratio passed to
	// the shader unchanged.
	ZelLayer layer = ZelSceneObject_makeQuad(shader, ZelPoint3d_make(center.x, center.y, 0),
	                                         ZelPoint3d_make(0, 0, float(rotation)), width * 2, height * 2);
	ZelSceneObject_setName(layer, name);
	return layer;
}

ZelLayer ZelUiThemeSliderRounded::render(ZelRenderedLayers renderedLayers, ZelText label, double trackLength,
                                         double progress, ZelPoint2d position, ZelAnchor anchor,
                                         ZelOrientation orientation, bool hovered, bool pressed) const
{
	const ZelUiThemeSliderRoundedFields &f = fields;
	bool horizontal = orientation == ZelOrientation_Horizontal;
	double travel = handleMovementLength(trackLength);
	ZelPoint2d handleExtents, handleCenter;
	handleGeometry(trackLength, progress, orientation, &handleExtents, &handleCenter);

	// The list is retained for the length of this call; the deferred release runs on both ways
	// out, after the returned layer has been made.
	ZelList_ZelLayer layers = ZelListCreate_ZelLayer();
	ZelRetain(layers);
	ZelDeferCleanup releaseLayers([&] { ZelRelease(layers); });

	// The track: its fill fraction is the handle centre's place along it.
	double tb = f.trackBorderThickness, tr = f.trackCornerRoundness;
	// The depth lies across the track, so the two sizes change places with the orientation.
	double tx = horizontal ? trackLength : f.trackDepth, ty = horizontal ? f.trackDepth : trackLength;
	double borderX = tx + 2 * tb, borderY = ty + 2 * tb;
	// The travel starts a little inside the track, so the fill is not equal to progress. For a
	// track 0.5 long with travel 0.485, progress 0.25 gives (0.0075 + 0.12125) / 0.5 = 0.2575, and
	// even progress 0 fills 0.015. The track length must not be 0.
	double fill = ((trackLength - travel) / 2 + progress * travel) / trackLength;
	// The border is longer by its thickness at both ends, so the same spot is a different fraction
	// of it. With thickness 0.005 the example becomes (0.005 + 0.12875) / 0.51, about 0.262. Using
	// the plain fill here would make the two colour changes drift apart towards the ends.
	double borderFill = (tb + fill * trackLength) / (trackLength + 2 * tb);
	// The track has no pressed colours: it follows the hovered flag alone, even while the handle
	// shows its pressed state.
	ZelLayer track = makeRoundedRectangleTrack(
	    ZelText_make("Slider Track"), hovered ? f.inactiveTrackColorHovered : f.inactiveTrackColor,
	    hovered ? f.activeTrackColorHovered : f.activeTrackColor, ZelPoint2d_make(0, 0), 0, tx, ty, 1,
	    ZelUiTheme_innerRoundness(borderY, tb, tr), orientation, fill);
	ZelLayer trackBorder = makeRoundedRectangleTrack(
	    ZelText_make("Slider Track Border"), hovered ? f.inactiveTrackBorderColorHovered : f.inactiveTrackBorderColor,
	    hovered ? f.activeTrackBorderColorHovered : f.activeTrackBorderColor, ZelPoint2d_make(0, 0), 0, borderX,
	    borderY, 1, tr, orientation, borderFill);

	// The handle.
	double hb = f.handleBorderThickness, hr = f.handleCornerRoundness;
	double hx = handleExtents.x, hy = handleExtents.y;
	// The border adds its thickness on both sides, so the default 0.06 handle measures 0.07 with
	// it.
	double handleBorderX = hx + 2 * hb, handleBorderY = hy + 2 * hb;
	ZelColor handleColor =
	    ZelUiTheme_stateColor(pressed, hovered, f.handleColor, f.handleColorHovered, f.handleColorPressed);
	ZelColor handleBorderColor = ZelUiTheme_stateColor(pressed, hovered, f.handleBorderColor,
	                                                   f.handleBorderColorHovered, f.handleBorderColorPressed);
	ZelLayer handle = ZelLayer_makeRoundedRectangle(ZelText_make("Slider Handle"), handleColor, handleCenter, 0, hx, hy,
	                                                1, ZelUiTheme_innerRoundness(handleBorderY, hb, hr));
	ZelLayer handleBorder = ZelLayer_makeRoundedRectangle(ZelText_make("Slider Handle Border"), handleBorderColor,
	                                                      handleCenter, 0, handleBorderX, handleBorderY, 1, hr);

	// An invisible box over the handle's travel and the gap above the label,
	// so that the slider's bounds hold both.
	double g = f.marginBetweenTrackAndLabel;
	// Moving the box down by half the gap keeps its top level with the handle's border and puts
	// all the extra height below. With the defaults it is 0.08 high and centred at -0.005, so it
	// reaches from 0.035 down to -0.045.
	ZelLayer spacer =
	    ZelLayer_makeColor(ZelText_make("Spacer"), ZelColor_makeWithRGBA(0, 0, 0, 0), ZelPoint2d_make(0, float(-g / 2)),
	                       0, (horizontal ? travel : 0) + handleBorderX, (horizontal ? 0 : travel) + handleBorderY + g);

	// Each border is a full rectangle and comes before its smaller fill, which leaves only a rim
	// of it showing. The handle's pair follows the track's, so that it lies over the track.
	for (ZelLayer layer : {trackBorder, track, spacer, handleBorder, handle})
		ZelListAppendValue_ZelLayer(layers, layer);

	if (!ZelText_isEmpty(label))
	{
		// The label hangs from this height by its top edge, below whichever reaches lower, the
		// track or the handle. Horizontally, the defaults give -0.01 - 0.5 * 0.065 = -0.0425.
		// Vertically, with a track 0.5 long, the handle at the end of its travel decides: -0.01 -
		// 0.5 * 0.55 = -0.285.
		double y = horizontal ? -g - 0.5 * std::max(f.trackDepth + tb, f.handleHeight + hb)
		                      : -g - 0.5 * std::max(trackLength + tb, travel + f.handleWidth + hb);
		ZelLayer text =
		    ZelSceneText_make(label, ZelUiTheme_tintFont(f.labelFont, hovered ? f.labelColorHovered : f.labelColor),
		                      true, std::numeric_limits<float>::infinity(),
		                      ZelAnchor_make(ZelHorizontalAlignment_Center, ZelVerticalAlignment_Top));
		ZelSceneObject_setTransform(text, ZelTransform_makeEuler(ZelPoint3d_make(0, float(y), 0),
		                                                         ZelPoint3d_make(0, 0, 0), ZelPoint3d_make(1, 1, 1)));
		ZelListAppendValue_ZelLayer(layers, text);
	}

	ZelLayer slider = ZelLayer_makeGroup(layers, ZelTransform2d_make(position, 0, ZelPoint2d_make(1, 1)));
	uint64_t pixelsWide = 0, pixelsHigh = 0;
	float backingScaleFactor = 1;
	// Anchoring needs the pixel size and scale. Without them the finished group has no owner to
	// pass to, so it is freed and the caller gets NULL.
	if (!ZelRenderedLayers_getRenderingDimensions(renderedLayers, &pixelsWide, &pixelsHigh, &backingScaleFactor))
	{
		ZelUiTheme_discard(slider);
		return nullptr;
	}
	// The slider was made here and is handed to no one else: it may be
	// anchored in place.
	return ZelLayer_setAnchor(slider, anchor, pixelsWide, pixelsHigh, backingScaleFactor);
}

bool ZelUiThemeSliderRounded::isPointInsideSliderHandle(ZelRenderedLayers, double trackLength, double progress,
                                                        ZelPoint2d position, ZelAnchor, ZelOrientation orientation,
                                                        ZelPoint2d point) const
{
	ZelPoint2d extents, center;
	handleGeometry(trackLength, progress, orientation, &extents, &center);
	// The border counts as part of the handle, on both sides. The test uses the plain box, so the
	// corners cut off by the rounding count as inside too.
	double border = 2 * fields.handleBorderThickness;
	ZelRectangle box = ZelRectangle_make(center.x, center.y, extents.x + border, extents.y + border);
	// Subtracting the position brings the point into the coordinates of handleGeometry. With the
	// default handle at progress 0.5 and position (1, 0), the point (1.03, 0) becomes (0.03, 0),
	// within the half width of 0.035, while (1.04, 0) falls outside.
	return ZelRectangle_isPointInside(box, ZelPoint2d_make(point.x - position.x, point.y - position.y));
}
