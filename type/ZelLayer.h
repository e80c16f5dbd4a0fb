// ZelLayer: a 2D object of the window's picture (an image, a flat colour, an
// oval, a rounded rectangle, a checkmark, a gradient) or a group of layers.
// A layer is a scene object seen through a 2D interface: the same handle, the
// same id, name, transform, mesh and shader, or list of children.
//
// Scene units: the rendering spans x from -1 to 1 across its width, y points
// up and spans plus and minus height / width, the origin at the centre; a
// length of p pixels in a rendering w pixels wide is 2p / w units. Makers take
// rotations in degrees about z; the 2D transforms of groups take radians.
//
// Quad layers are the shared unit quad translated to (center, 0), turned by
// (0, 0, rotation) and scaled by (width, height, 1). The oval and the rounded
// rectangle draw their shape in the middle half of a quad twice the shape's
// size; their shaders' object scale (0.5) tells the bounds and the hit test
// to measure the visible shape.
//
// Ownership: every maker returns a new, unowned layer (NULL only where said);
// the name given is retained by the layer, the images, colour lists and
// child layers are retained by what holds them. ZelLayer_retain and
// ZelLayer_release count a layer. Layers are not changed once handed on,
// except for the ids that a widget stamps on the layers it has just made.
#pragma once

#include "ZelAnchor.h"
#include "ZelBoolean.h"
#include "ZelColor.h"
#include "ZelImage.h"
#include "ZelInteger.h"
#include "ZelList_ZelColor.h"
#include "ZelList_ZelLayer.h"
#include "ZelList_ZelSceneObject.h"
#include "ZelPoint2d.h"
#include "ZelReal.h"
#include "ZelRectangle.h"
#include "ZelSceneObject.h"
#include "ZelText.h"
#include "ZelTransform2d.h"

#include <json-c/json.h>
#include <stdint.h>

// A widget's orientation, and the side an image layer's size fixes: 0
// horizontal (the width), every other value vertical (the height). It has no
// JSON or text form of its own.
typedef enum ZEL_ENUM_STORAGE(uint32_t)
{
	ZelOrientation_Horizontal,
	ZelOrientation_Vertical
} ZelOrientation;

extern "C"
{
	extern const char ZelLayer__moduleDetails[];

	// --- makers (new, unowned)

	// An empty layer (draws nothing, has no bounds).
	ZelLayer ZelLayer_makeEmpty(void);
	// A quad showing the image, `size` wide (orientation horizontal) or high
	// (vertical), the other side following the image's aspect. NULL for a NULL
	// image.
	ZelLayer ZelLayer_make(ZelText name, ZelImage image, ZelPoint2d center, ZelReal rotation, ZelReal size,
	                       ZelOrientation sizeOrientation, ZelReal alpha);
	// The image quad placed by a 2D transform: centred at its translation,
	// turned by its rotation, 2 x its scale in size (the unit quad scaled by
	// (scale.x, scale.y, 1)). NULL for a NULL image.
	ZelLayer ZelLayer_makeWithTransform(ZelText name, ZelImage image, ZelTransform2d transform, ZelReal alpha);
	// The image drawn at its own pixel size (scaled by the backing scale over
	// the image's scale factor when it preserves its physical size). NULL for
	// a NULL image.
	ZelLayer ZelLayer_makeRealSize(ZelText name, ZelImage image, ZelPoint2d center, ZelReal alpha,
	                               ZelBoolean preservePhysicalSize);
	// A group of the image's blurred, recoloured shadow and the image over it.
	// The shadow lies `shadowDistance` layer widths away at `shadowAngle`
	// degrees, turning with the layer; `shadowBlur` is the blur's radius in
	// points. NULL for a NULL image.
	ZelLayer ZelLayer_makeWithShadow(ZelText name, ZelImage image, ZelPoint2d center, ZelReal rotation, ZelReal width,
	                                 ZelReal alpha, ZelColor shadowColor, ZelReal shadowBlur, ZelReal shadowAngle,
	                                 ZelReal shadowDistance);
	// The same at the image's own pixel size. The layer's width is 0 there, so
	// the shadow lies centred under the image whatever the distance.
	ZelLayer ZelLayer_makeRealSizeWithShadow(ZelText name, ZelImage image, ZelPoint2d center, ZelReal alpha,
	                                         ZelBoolean preservePhysicalSize, ZelColor shadowColor, ZelReal shadowBlur,
	                                         ZelReal shadowAngle, ZelReal shadowDistance);
	ZelLayer ZelLayer_makeColor(ZelText name, ZelColor color, ZelPoint2d center, ZelReal rotation, ZelReal width,
	                            ZelReal height);
	ZelLayer ZelLayer_makeOval(ZelText name, ZelColor color, ZelPoint2d center, ZelReal rotation, ZelReal width,
	                           ZelReal height, ZelReal sharpness);
	ZelLayer ZelLayer_makeCheckmark(ZelText name, ZelColor color, ZelColor lineColor, ZelReal thickness,
	                                ZelPoint2d center, ZelReal rotation, ZelReal width, ZelReal height);
	// Roundness: the corner radius as a fraction of half the height (0 square,
	// 1 round ends).
	ZelLayer ZelLayer_makeRoundedRectangle(ZelText name, ZelColor color, ZelPoint2d center, ZelReal rotation,
	                                       ZelReal width, ZelReal height, ZelReal sharpness, ZelReal roundness);
	ZelLayer ZelLayer_makeLinearGradient(ZelText name, ZelList_ZelColor colors, ZelPoint2d start, ZelPoint2d end,
	                                     ZelPoint2d center, ZelReal rotation, ZelReal width, ZelReal height,
	                                     ZelReal noiseAmount);
	ZelLayer ZelLayer_makeRadialGradient(ZelText name, ZelList_ZelColor colors, ZelPoint2d gradientCenter,
	                                     ZelReal radius, ZelPoint2d center, ZelReal rotation, ZelReal width,
	                                     ZelReal height, ZelReal noiseAmount);
	// A group (no name) of the layers in order, drawn in that order, placed by
	// the transform. The group's list retains each layer.
	ZelLayer ZelLayer_makeGroup(ZelList_ZelLayer layers, ZelTransform2d transform);
	ZelLayer ZelLayer_makeGroup2(ZelLayer layer1, ZelLayer layer2, ZelTransform2d transform);
	ZelLayer ZelLayer_makeGroup3(ZelLayer layer1, ZelLayer layer2, ZelLayer layer3, ZelTransform2d transform);

	// --- other operations

	uint64_t ZelLayer_getId(ZelLayer layer); // 0 for NULL
	void ZelLayer_setId(ZelLayer layer, uint64_t id);
	// A new list holding (retaining) the group's children in order; NULL for
	// a layer without children.
	ZelList_ZelLayer ZelLayer_getChildLayers(ZelLayer layer);

	// Places the layer by another point than its centre: the result, a new
	// group, sits where the layer sat, with the layer's anchor point (left
	// edge, top-left corner, ...) on the layer's former position, keeping its
	// rotation and scale. The centred anchor returns the layer itself.
	//
	// This CHANGES THE LAYER IT IS GIVEN: the layer's transform becomes a
	// translation inside the group and its name "<name> (Child)" (the group
	// takes its name). Use it only on a layer just made and not yet handed to
	// anyone else, as the themes do; never on a layer that a port, a list or
	// another thread may hold.
	ZelLayer ZelLayer_setAnchor(ZelLayer layer, ZelAnchor anchor, ZelInteger viewportPixelsWide,
	                            ZelInteger viewportPixelsHigh, float backingScaleFactor);

	// The axis-aligned bounds in scene units of the layer and its descendants,
	// its own transform included; a NaN centre and size (0, 0) when nothing in
	// it has bounds. The viewport sizes the real-size images and the texts.
	ZelRectangle ZelLayer_getBoundingRectangle(ZelLayer layer, ZelInteger viewportPixelsWide,
	                                           ZelInteger viewportPixelsHigh, float backingScaleFactor);
	ZelRectangle ZelLayer_getBoundingRectangleWithSceneObject(ZelSceneObject sceneObject, ZelInteger viewportPixelsWide,
	                                                          ZelInteger viewportPixelsHigh, float backingScaleFactor);
	// Not NULL and not empty.
	bool ZelLayer_isPopulated(ZelLayer layer);

	// --- forms: those of the scene object

	ZelLayer ZelLayer_makeFromJson(json_object *js);
	json_object *ZelLayer_getJson(ZelLayer layer);
	char *ZelLayer_getSummary(ZelLayer layer);
	ZelLayer ZelLayer_makeFromString(const char *text);
	char *ZelLayer_getString(ZelLayer layer);
	void ZelLayer_retain(ZelLayer layer);
	void ZelLayer_release(ZelLayer layer);
}
