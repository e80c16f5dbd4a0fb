/*
 * Builds the 2D layers of a window's picture as scene objects and measures them. Makers end in an
 * image object, a quad with a shader, or a group; the shadow variants first recolour and blur the
 * image, then group the result beneath it. Nothing is remembered here between calls: a layer's
 * state lives in the scene object behind its handle. New objects start unowned, so a helper needed
 * across several calls is retained, used and then released. Bounds come from a recursion through
 * the children, and anchoring uses them to shift a freshly made layer inside a new group.
 */
#include "ZelLayer.h"

#include "ZelApp.h"
#include "ZelHeap.h"
#include "ZelImageBlur.h"
#include "ZelImageColorMapping.h"
#include "ZelImageText.h"
#include "ZelSceneText.h"
#include "ZelShader.h"
#include "ZelTransform.h"
#include "ZelTypeCommon.h"

#include <cmath>
#include <cstdlib>
#include <limits>

ZEL_MODULE_DETAILS(ZelLayer, "{"
                             "\"title\":\"Layer\","
                             "\"description\":\"A 2D Layer: visible (image), or virtual (group).\","
                             "\"dependencies\":[\"ZelSceneObject\",\"ZelSceneText\",\"ZelImageBlur\","
                             "\"ZelImageColorMapping\",\"ZelShader\",\"ZelTransform\"]"
                             "}")

namespace
{
// 180 / pi rounded to single precision: radians to degrees as the makers turn.
constexpr double degreesPerRadian = 57.295780181884766;
constexpr float radiansPerDegree = float(M_PI / 180.0);

// The NaN centre is the mark for "no bounds", tested with isnan on center.x. The zero size cannot
// serve as that mark, since a layer of zero width still has a position.
const ZelRectangle noRectangle = {{NAN, NAN}, {0, 0}};

// A quad of the shader, `width` x `height`, named.
ZelLayer makeQuad(ZelText name, ZelShader shader, ZelPoint2d center, ZelReal rotation, ZelReal width, ZelReal height)
{
	// Layers are flat: z stays 0 and the only turn is about z, in degrees.
	ZelLayer layer = ZelSceneObject_makeQuad(shader, ZelPoint3d_make(center.x, center.y, 0),
	                                         ZelPoint3d_make(0, 0, float(rotation)), width, height);
	ZelSceneObject_setName(layer, name);
	return layer;
}

// Gives the object's own transform without those of its ancestors; the bounds recursion applies a
// parent's matrix when it returns to that parent.
void transformMatrix(ZelSceneObject object, float matrix[16])
{
	ZelTransform_getMatrix(ZelSceneObject_getTransform(object), matrix);
}

// The image layer with its real-size flags.
ZelLayer makeImageLayer(ZelText name, ZelImage image, ZelPoint2d center, ZelReal rotation, ZelReal width, ZelReal alpha,
                        bool realSize, bool preservePhysicalSize)
{
	ZelLayer layer = ZelLayer_make(name, image, center, rotation, width, ZelOrientation_Horizontal, alpha);
	ZelSceneObject_setRealSize(layer, realSize);
	ZelSceneObject_setPreservePhysicalSize(layer, preservePhysicalSize);
	return layer;
}

// Shared body of both shadow makers. The shadow is an ordinary image layer made from a recoloured,
// blurred copy of the image, so it takes the same alpha and real-size flags as the image itself.
ZelLayer makeWithShadow(ZelText name, ZelImage image, ZelPoint2d center, ZelReal rotation, ZelReal width, ZelReal alpha,
                        bool preservePhysicalSize, ZelColor shadowColor, ZelReal shadowBlur, ZelReal shadowAngle,
                        ZelReal shadowDistance, bool realSize)
{
	// Leaving here, before anything is created, means nothing has to be released, and the image's
	// pixel width can be read further down.
	if (!image)
		return nullptr;

	// Offsets are measured in layer widths and turn with the layer.
	float placement[16];
	// Scaling both axes by the width makes one unit of this placement one layer width. With width
	// 0.5, rotation 0, distance 0.1 and angle 0, the shadow's centre lies 0.05 scene units to the
	// right of the image's centre.
	ZelTransform_getMatrix(ZelTransform_makeFrom2d(ZelTransform2d_make(center, float(rotation) * radiansPerDegree,
	                                                                   ZelPoint2d_make(float(width), float(width)))),
	                       placement);

	ZelPoint3d imageCenter = ZelTransform_transformPoint(placement, ZelPoint3d_make(0, 0, 0));
	ZelLayer imageLayer = makeImageLayer(name, image, ZelPoint2d_make(imageCenter.x, imageCenter.y), rotation, width,
	                                     alpha, realSize, preservePhysicalSize);

	// The list, the recoloured image and the blur are new and unowned, so each is retained while
	// it is used and released once its result exists. The recoloured image has to outlive the blur
	// call that reads it.
	ZelList_ZelColor colors = ZelListCreate_ZelColor();
	ZelRetain(colors);
	ZelListAppendValue_ZelColor(colors, shadowColor);
	ZelImage recoloured = ZelImage_mapColors(image, colors, 1.0);
	ZelRelease(colors);
	ZelRetain(recoloured);
	ZelImageBlur blur = ZelImageBlur_make();
	ZelRetain(blur);
	ZelImage blurred = ZelImageBlur_blur(blur, recoloured, nullptr, 0, true, shadowBlur, 1.0);
	ZelRetain(blurred);
	ZelRelease(blur);
	ZelRelease(recoloured);

	float angle = float(shadowAngle) * radiansPerDegree;
	// The offset is a polar one, in layer widths: angle 0 points along the layer's own x axis and
	// 90 along its y axis. The placement then turns and scales it.
	ZelPoint3d offset = ZelPoint3d_make(float(shadowDistance) * cosf(angle), float(shadowDistance) * sinf(angle), 0);
	ZelPoint3d shadowCenter = ZelTransform_transformPoint(placement, offset);
	// Blurring may change the pixel width, so the shadow's width grows in proportion and a pixel
	// keeps the same size in both layers. An image 100 pixels wide at width 0.5 whose blurred copy
	// is 140 pixels wide gets a shadow of width 0.7. Without a blurred image the plain width
	// stands in and no shadow layer results.
	ZelReal shadowWidth = blurred ? width * double(blurred->pixelsWide) / double(image->pixelsWide) : width;
	ZelLayer shadowLayer = makeImageLayer(nullptr, blurred, ZelPoint2d_make(shadowCenter.x, shadowCenter.y), rotation,
	                                      shadowWidth, alpha, realSize, preservePhysicalSize);
	ZelRelease(blurred); // held by the shadow layer, or freed with no layer

	ZelList_ZelLayer layers = ZelListCreate_ZelLayer();
	ZelRetain(layers);
	// A failed blur gives no shadow layer; the group then holds the image alone.
	if (shadowLayer)
		ZelListAppendValue_ZelLayer(layers, shadowLayer);
	// Children are drawn in list order, so the image must come after the shadow to cover it.
	ZelListAppendValue_ZelLayer(layers, imageLayer);
	// Both children are already placed in scene units, so the group adds no transform of its own.
	ZelLayer group = ZelLayer_makeGroup(layers, ZelTransform2d_makeIdentity());
	// Released only now because until the group's list has taken the new layers, this list is
	// their only holder.
	ZelRelease(layers);
	return group;
}
} // namespace

ZelLayer ZelLayer_makeEmpty(void)
{
	return ZelSceneObject_makeEmpty();
}

ZelLayer ZelLayer_make(ZelText name, ZelImage image, ZelPoint2d center, ZelReal rotation, ZelReal size,
                       ZelOrientation sizeOrientation, ZelReal alpha)
{
	ZelLayer layer = ZelSceneObject_makeImage(image, sizeOrientation, ZelPoint3d_make(center.x, center.y, 0),
	                                          ZelPoint3d_make(0, 0, float(rotation)), size, alpha);
	ZelSceneObject_setName(layer, name);
	return layer;
}

// The transform's rotation is in radians while ZelLayer_make expects degrees, hence the
// conversion.
ZelLayer ZelLayer_makeWithTransform(ZelText name, ZelImage image, ZelTransform2d transform, ZelReal alpha)
{
	ZelLayer layer = ZelLayer_make(name, image, transform.translation, transform.rotation * degreesPerRadian, 2,
	                               ZelOrientation_Horizontal, alpha);
	// Set after the layer is built, so the transform's own x and y scales apply and may differ,
	// stretching the image away from its aspect.
	ZelSceneObject_setScale(layer, ZelPoint3d_make(transform.scale.x, transform.scale.y, 1));
	return layer;
}

// Rotation and width are passed as 0: with the real-size flag set, the bounds are worked out from
// the image's pixel size and the viewport instead.
ZelLayer ZelLayer_makeRealSize(ZelText name, ZelImage image, ZelPoint2d center, ZelReal alpha,
                               ZelBoolean preservePhysicalSize)
{
	return makeImageLayer(name, image, center, 0, 0, alpha, true, preservePhysicalSize);
}

ZelLayer ZelLayer_makeWithShadow(ZelText name, ZelImage image, ZelPoint2d center, ZelReal rotation, ZelReal width,
                                 ZelReal alpha, ZelColor shadowColor, ZelReal shadowBlur, ZelReal shadowAngle,
                                 ZelReal shadowDistance)
{
	return makeWithShadow(name, image, center, rotation, width, alpha, false, shadowColor, shadowBlur, shadowAngle,
	                      shadowDistance, false);
}

ZelLayer ZelLayer_makeRealSizeWithShadow(ZelText name, ZelImage image, ZelPoint2d center, ZelReal alpha,
                                         ZelBoolean preservePhysicalSize, ZelColor shadowColor, ZelReal shadowBlur,
                                         ZelReal shadowAngle, ZelReal shadowDistance)
{
	return makeWithShadow(name, image, center, 0, 0, alpha, preservePhysicalSize, shadowColor, shadowBlur, shadowAngle,
	                      shadowDistance, true);
}

ZelLayer ZelLayer_makeColor(ZelText name, ZelColor color, ZelPoint2d center, ZelReal rotation, ZelReal width,
                            ZelReal height)
{
	return makeQuad(name, ZelShader_makeUnlitColorShader(color), center, rotation, width, height);
}

ZelLayer ZelLayer_makeOval(ZelText name, ZelColor color, ZelPoint2d center, ZelReal rotation, ZelReal width,
                           ZelReal height, ZelReal sharpness)
{
	// The shape fills only the middle half of its quad, so both sides are doubled: an oval 0.3
	// wide gets a quad 0.6 wide, and the object scale of 0.5 brings its bounds back to 0.3.
	return makeQuad(name, ZelShader_makeUnlitCircleShader(color, sharpness), center, rotation, width * 2, height * 2);
}

ZelLayer ZelLayer_makeCheckmark(ZelText name, ZelColor color, ZelColor lineColor, ZelReal thickness, ZelPoint2d center,
                                ZelReal rotation, ZelReal width, ZelReal height)
{
	return makeQuad(name, ZelShader_makeUnlitCheckmarkShader(color, lineColor, float(thickness)), center, rotation,
	                width, height);
}

ZelLayer ZelLayer_makeRoundedRectangle(ZelText name, ZelColor color, ZelPoint2d center, ZelReal rotation, ZelReal width,
                                       ZelReal height, ZelReal sharpness, ZelReal roundness)
{
	// The shader gets the aspect of the visible shape, for example 3 for 0.6 by 0.2; doubling both
	// sides of the quad leaves it unchanged. The height must not be 0, as it is the divisor.
	return makeQuad(name, ZelShader_makeUnlitRoundedRectangleShader(color, sharpness, roundness, width / height),
	                center, rotation, width * 2, height * 2);
}

ZelLayer ZelLayer_makeLinearGradient(ZelText name, ZelList_ZelColor colors, ZelPoint2d start, ZelPoint2d end,
                                     ZelPoint2d center, ZelReal rotation, ZelReal width, ZelReal height,
                                     ZelReal noiseAmount)
{
	ZelShader shader = ZelShader_makeLinearGradientShader();
	// Start and end go to the shader alone, while center, rotation, width and height place the
	// quad; moving the layer therefore does not alter these gradient values.
	ZelShader_setLinearGradientShaderValues(shader, colors, start, end, 1.0, noiseAmount);
	return makeQuad(name, shader, center, rotation, width, height);
}

ZelLayer ZelLayer_makeRadialGradient(ZelText name, ZelList_ZelColor colors, ZelPoint2d gradientCenter, ZelReal radius,
                                     ZelPoint2d center, ZelReal rotation, ZelReal width, ZelReal height,
                                     ZelReal noiseAmount)
{
	ZelShader shader = ZelShader_makeRadialGradientShader();
	// Width and height go to both the shader and the quad, and the two must agree; a change to one
	// call needs the same change in the other.
	ZelShader_setRadialGradientShaderValues(shader, colors, gradientCenter, radius, width, height, noiseAmount);
	return makeQuad(name, shader, center, rotation, width, height);
}

ZelLayer ZelLayer_makeGroup(ZelList_ZelLayer layers, ZelTransform2d transform)
{
	ZelList_ZelSceneObject children = ZelListCreate_ZelSceneObject();
	// The group receives the list while it is still empty and the loop fills it afterwards. This
	// depends on the group keeping that very list, not a copy, and the group is also what holds
	// the otherwise unowned list.
	ZelLayer group = ZelSceneObject_makeGroup(children, ZelTransform_makeFrom2d(transform));
	ZelListForeach_ZelLayer(layers,
	                        [&](ZelLayer layer)
	                        {
		                        ZelListAppendValue_ZelSceneObject(children, layer);
		                        // Returning true carries the walk on to the next layer.
		                        return true;
	                        });
	return group;
}

ZelLayer ZelLayer_makeGroup2(ZelLayer layer1, ZelLayer layer2, ZelTransform2d transform)
{
	ZelList_ZelLayer layers = ZelListCreate_ZelLayer();
	// The temporary list keeps fresh layers alive until the group's own list has retained them.
	// Releasing it before ZelLayer_makeGroup would free layers that nobody else holds.
	ZelRetain(layers);
	ZelListAppendValue_ZelLayer(layers, layer1);
	ZelListAppendValue_ZelLayer(layers, layer2);
	ZelLayer group = ZelLayer_makeGroup(layers, transform);
	ZelRelease(layers);
	return group;
}

ZelLayer ZelLayer_makeGroup3(ZelLayer layer1, ZelLayer layer2, ZelLayer layer3, ZelTransform2d transform)
{
	ZelList_ZelLayer layers = ZelListCreate_ZelLayer();
	ZelRetain(layers);
	ZelListAppendValue_ZelLayer(layers, layer1);
	ZelListAppendValue_ZelLayer(layers, layer2);
	// Appended last, so layer3 is drawn over the other two.
	ZelListAppendValue_ZelLayer(layers, layer3);
	ZelLayer group = ZelLayer_makeGroup(layers, transform);
	ZelRelease(layers);
	return group;
}

uint64_t ZelLayer_getId(ZelLayer layer)
{
	return ZelSceneObject_getId(layer);
}

// Writes into the object behind the handle, so the new id is seen by every holder of this layer.
void ZelLayer_setId(ZelLayer layer, uint64_t id)
{
	ZelSceneObject_setId(layer, id);
}

ZelList_ZelLayer ZelLayer_getChildLayers(ZelLayer layer)
{
	ZelList_ZelSceneObject children = ZelSceneObject_getChildObjects(layer);
	if (ZelListGetCount_ZelSceneObject(children) == 0)
		return nullptr;
	// The list is a separate one, so adding or removing entries leaves the group as it is, but its
	// entries are the same layer objects. It is returned unowned, for the caller to retain and
	// release.
	ZelList_ZelLayer layers = ZelListCreate_ZelLayer();
	ZelListForeach_ZelSceneObject(children,
	                              [&](ZelSceneObject child)
	                              {
		                              ZelListAppendValue_ZelLayer(layers, child);
		                              return true;
	                              });
	return layers;
}

// Splits the layer's placement in two: the new group takes the old rotation, scale and position,
// while the layer keeps only a shift inside it. The shift is thus turned and scaled along with the
// layer.
ZelLayer ZelLayer_setAnchor(ZelLayer layer, ZelAnchor anchor, ZelInteger viewportPixelsWide,
                            ZelInteger viewportPixelsHigh, float backingScaleFactor)
{
	// The caller may get back the very handle it passed in, so it must not assume that a new group
	// was made.
	if (!layer || ZelAnchor_areEqual(anchor, ZelAnchor_makeCentered()))
		return layer;

	ZelTransform placement = ZelSceneObject_getTransform(layer);
	// The transform is removed before measuring so that the bounds are in the layer's own units.
	// The group applies the old scale later; measuring with it still in place would count it
	// twice.
	ZelSceneObject_setTransform(layer, ZelTransform_makeIdentity());
	ZelRectangle bounds =
	    ZelLayer_getBoundingRectangle(layer, viewportPixelsWide, viewportPixelsHigh, backingScaleFactor);
	ZelPoint2d middle = bounds.center, size = bounds.size;

	ZelPoint3d childOffset = ZelPoint3d_make(middle.x, middle.y, 0);
	switch (ZelAnchor_getHorizontal(anchor))
	{
	case ZelHorizontalAlignment_Left:
		// Moving right by half the width puts the left edge on the anchor position. A colour quad
		// 0.4 wide at x 0.5 measures 1 here and shifts by 0.5; the group's scale of 0.4 turns that
		// into 0.2, so the quad spans 0.5 to 0.9.
		childOffset.x += size.x / 2;
		break;
	case ZelHorizontalAlignment_Right:
		childOffset.x -= size.x / 2;
		break;
	// An axis that is centred gets no shift, so a top-centre anchor moves the layer vertically
	// only.
	default:
		break;
	}
	switch (ZelAnchor_getVertical(anchor))
	{
	case ZelVerticalAlignment_Top:
		// Since y points up, bringing the top edge to the anchor means moving the layer down.
		childOffset.y -= size.y / 2;
		break;
	case ZelVerticalAlignment_Bottom:
		childOffset.y += size.y / 2;
		break;
	default:
		break;
	}
	ZelSceneObject_translate(layer, childOffset);

	ZelTransform groupTransform = placement;
	groupTransform.translation =
	    ZelPoint3d_make(placement.translation.x - middle.x, placement.translation.y - middle.y, 0);
	ZelLayer group = ZelSceneObject_makeGroup(ZelListCreate_ZelSceneObject(), groupTransform);

	ZelText name = ZelSceneObject_getName(layer);
	// The group takes the name before the layer is renamed: the pointer is used here without a
	// retain, so renaming the layer first could free the text that is still needed.
	ZelSceneObject_setName(group, name);
	// A layer without a name becomes " (Child)". The formatted buffer belongs to this function and
	// is freed once the text has been made.
	char *childName = ZelText_format("%s (Child)", name ? name : "");
	ZelSceneObject_setName(layer, ZelText_make(childName));
	free(childName);
	ZelListAppendValue_ZelSceneObject(ZelSceneObject_getChildObjects(group), layer);
	return group;
}

ZelRectangle ZelLayer_getBoundingRectangle(ZelLayer layer, ZelInteger viewportPixelsWide, ZelInteger viewportPixelsHigh,
                                           float backingScaleFactor)
{
	return ZelLayer_getBoundingRectangleWithSceneObject(layer, viewportPixelsWide, viewportPixelsHigh,
	                                                    backingScaleFactor);
}

// Measures the object's own text or quad first, then merges in the children's bounds. Each level
// returns a rectangle in its parent's coordinates. Because every level yields an axis-aligned box,
// nested turns can give more than the tight bounds: a unit square turned by 45 degrees inside a
// group turned back by 45 has bounds of side 2.
ZelRectangle ZelLayer_getBoundingRectangleWithSceneObject(ZelSceneObject object, ZelInteger viewportPixelsWide,
                                                          ZelInteger viewportPixelsHigh, float backingScaleFactor)
{
	ZelRectangle rect = noRectangle;
	if (!object)
		return rect;

	ZelText text = ZelSceneObject_getText(object);
	if (ZelSceneObject_getType(object) == ZelSceneObjectSubType_Text && text)
	{
		ZelFont font = ZelSceneObject_getTextFont(object);
		ZelInteger screenWidth = viewportPixelsWide;
		// Text that scales with the scene is measured against the default window width, so its
		// size in units does not follow the viewport. Other text does: 100 pixels is 0.2 units in
		// a viewport 1000 wide and 0.1 in one 2000 wide.
		if (ZelSceneObject_shouldTextScaleWithScene(object))
			screenWidth = ZelInteger(ZelGraphicsWindowDefaultWidth * backingScaleFactor);
		// Without a usable viewport width the text is measured unwrapped and centred on the
		// object's translation; rotation, scale and anchor are left out, and the division by a
		// zero width is avoided.
		if (screenWidth < 1)
		{
			ZelRectangle measured = ZelImage_getTextRectangle(text, font, false, backingScaleFactor, 1, 0,
			                                                  std::numeric_limits<float>::infinity());
			ZelPoint3d at = ZelSceneObject_getTranslation(object);
			rect = ZelRectangle_make(at.x, at.y, measured.size.x * 2 / ZelGraphicsWindowDefaultWidth,
			                         measured.size.y * 2 / ZelGraphicsWindowDefaultWidth);
		}
		else
		{
			ZelRectangle measured = ZelImage_getTextRectangle(text, font, true, backingScaleFactor, 1, 0,
			                                                  ZelSceneObject_getTextWrapWidth(object));
			rect.size = ZelPoint2d_make(measured.size.x * 2 / screenWidth, measured.size.y * 2 / screenWidth);
			rect.center = measured.center;
			if (ZelSceneObject_getMesh(object))
			{
				// The anchor's offset is a fraction of the text's size, hence the products. It is
				// added before the matrix so that it turns and scales with the object.
				ZelPoint2d offset = ZelAnchor_getOffset(ZelSceneText_getAnchor(object));
				rect.center.x += offset.x * rect.size.x;
				rect.center.y += offset.y * rect.size.y;
			}
			float matrix[16];
			transformMatrix(object, matrix);
			rect = ZelTransform_transformRectangle(matrix, rect);
		}
	}

	float matrix[16];
	ZelShader shader = ZelSceneObject_getShader(object);
	if (shader)
	{
		ZelImage image = ZelShader_getUniform_ZelImage(shader, "texture");
		// A real-size image is sized from its pixels and the viewport. Of the object's transform
		// only the x and y translation is passed on, so its rotation and scale take no part in
		// this matrix.
		if (image && ZelSceneObject_isRealSize(object))
		{
			ZelPoint3d at = ZelSceneObject_getTranslation(object);
			ZelPoint2d firstVertex = ZelPoint2d_make(0, 0);
			unsigned int vertexCount = 0;
			float *positions = nullptr;
			ZelMesh_getCPUBuffers(ZelSceneObject_getMesh(object), &vertexCount, &positions, nullptr, nullptr, nullptr,
			                      nullptr, nullptr);
			// The first two floats are the first vertex's x and y; a mesh without positions in CPU
			// memory leaves the vertex at (0, 0).
			if (vertexCount > 0 && positions)
				firstVertex = ZelPoint2d_make(positions[0], positions[1]);
			ZelTransform_getBillboardMatrix(image->pixelsWide, image->pixelsHigh, image->scaleFactor,
			                                ZelSceneObject_shouldPreservePhysicalSize(object), at.x, at.y,
			                                viewportPixelsWide, viewportPixelsHigh, backingScaleFactor, firstVertex,
			                                matrix);
		}
		else
			transformMatrix(object, matrix);
		// The object scale shrinks the unit rectangle to the part of the quad that the shader
		// really fills.
		rect =
		    ZelTransform_transformRectangle(matrix, ZelRectangle_make(0, 0, shader->objectScale, shader->objectScale));
	}
	else
		transformMatrix(object, matrix);

	// The matrix chosen above also carries the children's bounds outwards. In a group at x 0.1
	// with scale 2, a child centred at x 0.2 and 0.1 wide comes out centred at 0.5 and 0.2 wide.
	ZelListForeach_ZelSceneObject(
	    ZelSceneObject_getChildObjects(object),
	    [&](ZelSceneObject child)
	    {
		    ZelRectangle childRect = ZelTransform_transformRectangle(
		        matrix, ZelLayer_getBoundingRectangleWithSceneObject(child, viewportPixelsWide, viewportPixelsHigh,
		                                                             backingScaleFactor));
		    // A child without bounds is passed over, as its NaN centre would otherwise spoil the
		    // union.
		    if (std::isnan(childRect.center.x))
			    return true;
		    // The first rectangle found replaces the NaN start value; only later ones are joined
		    // to it.
		    rect = std::isnan(rect.center.x) ? childRect : ZelRectangle_union(rect, childRect);
		    return true;
	    });
	return rect;
}

bool ZelLayer_isPopulated(ZelLayer layer)
{
	return ZelSceneObject_isPopulated(layer);
}

// A layer is the same handle as its scene object, so it borrows that type's JSON forms.
ZEL_TYPE_JSON_FORMS_OF(ZelLayer, ZelLayer, ZelSceneObject)

ZEL_TYPE_STRING_FORMS(ZelLayer, ZelLayer)

void ZelLayer_retain(ZelLayer layer)
{
	// Makers return unowned layers, so whoever keeps one takes a hold here first.
	ZelRetain(layer);
}

void ZelLayer_release(ZelLayer layer)
{
	// Gives back one earlier retain; when the last hold goes, the layer's holds on its name and
	// children go with it.
	ZelRelease(layer);
}
