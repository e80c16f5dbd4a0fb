#include "ZelRenderedLayers.h"

#include "ZelApp.h"
#include "ZelHeap.h"
#include "ZelImageText.h"
#include "ZelLog.h"
#include "ZelMesh.h"
#include "ZelReal.h"
#include "ZelSceneText.h"
#include "ZelShader.h"
#include "ZelTransform.h"
#include "ZelTypeCommon.h"

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <string>

ZEL_MODULE_DETAILS(ZelRenderedLayers, "{"
                                      "\"title\":\"Window\","
                                      "\"description\":\"A set of layers, transformed to their final positions for "
                                      "rendering\","
                                      "\"dependencies\":[\"ZelSceneObject\",\"ZelList_ZelInteraction\","
                                      "\"ZelWindowReference\",\"ZelImageText\",\"ZelSceneText\"]"
                                      "}")

namespace
{
const float identityMatrix[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};

void layerMatrix(ZelSceneObject layer, float matrix[16])
{
	ZelTransform_getMatrix(ZelSceneObject_getTransform(layer), matrix);
}

// outer x (the layer's own matrix): the matrix one level further down.
void descend(const float outer[16], ZelSceneObject layer, float out[16])
{
	float own[16];
	layerMatrix(layer, own);
	ZelTransform_multiplyMatrices4x4(own, outer, out);
}

bool isTextLayer(ZelSceneObject layer)
{
	return ZelSceneObject_getType(layer) == ZelSceneObjectSubType_Text && ZelSceneObject_getText(layer);
}

float objectScale(ZelSceneObject layer)
{
	ZelShader shader = ZelSceneObject_getShader(layer);
	return shader ? shader->objectScale : 1;
}

ZelPoint2d transform2d(const float matrix[16], ZelPoint2d point)
{
	ZelPoint3d p = ZelTransform_transformPoint(matrix, ZelPoint3d_make(point.x, point.y, 0));
	return ZelPoint2d_make(p.x, p.y);
}

// root x ... x parent, from the ancestor list (root first).
void ancestorsMatrix(ZelList_ZelSceneObject ancestors, float matrix[16])
{
	ZelTransform_copyMatrix4x4(identityMatrix, matrix);
	ZelListForeach_ZelSceneObject(ancestors,
	                              [&](ZelSceneObject ancestor)
	                              {
		                              descend(matrix, ancestor, matrix);
		                              return true;
	                              });
}

// The layer with that id and its ancestors (in a list the caller releases).
struct FoundLayer
{
	ZelList_ZelSceneObject ancestors = nullptr;
	ZelSceneObject layer = nullptr;
	bool found = false;

	FoundLayer(ZelRenderedLayers renderedLayers, uint64_t id) : ancestors(ZelListCreate_ZelSceneObject())
	{
		ZelRetain(ancestors);
		found = ZelRenderedLayers_findLayerId(renderedLayers, id, ancestors, &layer);
	}
	~FoundLayer() { ZelRelease(ancestors); }
	FoundLayer(const FoundLayer &) = delete;
	FoundLayer &operator=(const FoundLayer &) = delete;
};

// Whether the point lies within the rendering's bounds, edges included. A
// record without dimensions gives a NaN height, which rejects no y.
bool isWithinRendering(ZelRenderedLayers renderedLayers, ZelPoint2d point)
{
	if (point.x < -1 || point.x > 1)
		return false;
	float aspect = float(double(renderedLayers->pixelsHigh) / double(renderedLayers->pixelsWide));
	return !(point.y < -aspect || point.y > aspect);
}

// Twice the signed area form of one triangle's barycentric test.
bool isPointInTriangle(ZelPoint2d a, ZelPoint2d b, ZelPoint2d c, ZelPoint2d p)
{
	double d = double(b.x) * c.y + (double(b.y) - c.y) * a.x + (double(c.x) - b.x) * a.y - double(b.y) * c.x;
	double reciprocal = 1.0 / d;
	double s =
	    (double(a.y) * c.x - double(a.x) * c.y + (double(c.y) - a.y) * p.x + (double(a.x) - c.x) * p.y) * reciprocal;
	double t =
	    (double(a.x) * b.y - double(a.y) * b.x + (double(a.y) - b.y) * p.x + (double(b.x) - a.x) * p.y) * reciprocal;
	return s >= 0 && t >= 0 && s + t <= 1;
}
} // namespace

// --- making and owning

ZelRenderedLayers ZelRenderedLayers_makeEmpty(void)
{
	auto *rl = static_cast<ZelRenderedLayers>(calloc(1, sizeof(_ZelRenderedLayers)));
	rl->backingScaleFactor = 1;
	ZelRegisterF(rl, ZelRenderedLayers_free, ZEL_SOURCE_PATH, __LINE__, __func__, "rl");
	return rl;
}

ZelRenderedLayers ZelRenderedLayers_make(ZelSceneObject rootSceneObject, uint64_t pixelsWide, uint64_t pixelsHigh,
                                         float backingScaleFactor, ZelList_ZelInteraction interactions)
{
	ZelRenderedLayers rl = ZelRenderedLayers_makeEmpty();
	ZelRenderedLayers_setRootSceneObject(rl, rootSceneObject);
	ZelRenderedLayers_setInteractions(rl, interactions);
	ZelRenderedLayers_setRenderingDimensions(rl, pixelsWide, pixelsHigh, backingScaleFactor);
	return rl;
}

ZelRenderedLayers ZelRenderedLayers_makeWithWindow(ZelSceneObject rootSceneObject, uint64_t pixelsWide,
                                                   uint64_t pixelsHigh, float backingScaleFactor,
                                                   ZelWindowReference window, ZelList_ZelInteraction interactions)
{
	ZelRenderedLayers rl =
	    ZelRenderedLayers_make(rootSceneObject, pixelsWide, pixelsHigh, backingScaleFactor, interactions);
	ZelRenderedLayers_setWindow(rl, window);
	return rl;
}

void ZelRenderedLayers_free(void *renderedLayers)
{
	auto *rl = static_cast<ZelRenderedLayers>(renderedLayers);
	ZelSceneObject_release(rl->rootSceneObject);
	ZelRelease(rl->interactions);
	ZelRelease(rl->window);
	free(rl);
}

void ZelRenderedLayers_retain(ZelRenderedLayers renderedLayers)
{
	ZelRetain(renderedLayers);
}

void ZelRenderedLayers_release(ZelRenderedLayers renderedLayers)
{
	ZelRelease(renderedLayers);
}

// --- fields

void ZelRenderedLayers_setWindow(ZelRenderedLayers rl, ZelWindowReference window)
{
	ZelRetain(window);
	ZelRelease(rl->window);
	rl->window = window;
	rl->hasWindow = true;
}

void ZelRenderedLayers_setInteractions(ZelRenderedLayers rl, ZelList_ZelInteraction interactions)
{
	ZelRetain(interactions);
	ZelRelease(rl->interactions);
	rl->interactions = interactions;
}

void ZelRenderedLayers_setRootSceneObject(ZelRenderedLayers rl, ZelSceneObject rootSceneObject)
{
	ZelSceneObject_retain(rootSceneObject);
	ZelSceneObject_release(rl->rootSceneObject);
	rl->rootSceneObject = rootSceneObject;
}

ZelList_ZelInteraction ZelRenderedLayers_getInteractions(ZelRenderedLayers rl)
{
	return rl->interactions;
}

ZelSceneObject ZelRenderedLayers_getRootSceneObject(ZelRenderedLayers rl)
{
	return rl->rootSceneObject;
}

bool ZelRenderedLayers_getRenderingDimensions(ZelRenderedLayers rl, uint64_t *pixelsWide, uint64_t *pixelsHigh,
                                              float *backingScaleFactor)
{
	if (!rl->hasRenderingDimensions)
		return false;
	*pixelsWide = rl->pixelsWide;
	*pixelsHigh = rl->pixelsHigh;
	*backingScaleFactor = rl->backingScaleFactor;
	return true;
}

void ZelRenderedLayers_setRenderingDimensions(ZelRenderedLayers rl, uint64_t pixelsWide, uint64_t pixelsHigh,
                                              float backingScaleFactor)
{
	rl->pixelsWide = pixelsWide;
	rl->pixelsHigh = pixelsHigh;
	rl->backingScaleFactor = backingScaleFactor;
	rl->hasRenderingDimensions = true;
}

bool ZelRenderedLayers_getWindow(ZelRenderedLayers rl, ZelWindowReference *window)
{
	if (!rl->hasWindow)
		return false;
	*window = rl->window;
	return true;
}

bool ZelRenderedLayers_windowChanged(ZelRenderedLayers rl, ZelRenderedLayers newer)
{
	if (!newer->hasWindow)
		return false;
	return !rl->hasWindow || rl->window != newer->window;
}

// --- updating

void ZelRenderedLayers_update(ZelRenderedLayers rl, ZelRenderedLayers newer, bool *renderingDimensionsChanged)
{
	*renderingDimensionsChanged = false;
	if (newer)
	{
		ZelRenderedLayers_setInteractions(rl, newer->interactions);
		if (newer->rootSceneObject)
			ZelRenderedLayers_setRootSceneObject(rl, newer->rootSceneObject);
		if (newer->hasWindow)
			ZelRenderedLayers_setWindow(rl, newer->window);
	}
	if (!rl->hasWindow)
		return;

	ZelInteger pixelsWide = 0, pixelsHigh = 0;
	float backingScaleFactor = 0;
	ZelWindowReference_getContentSize(rl->window, &pixelsWide, &pixelsHigh, &backingScaleFactor);
	if (rl->hasRenderingDimensions && rl->pixelsWide == uint64_t(pixelsWide) &&
	    rl->pixelsHigh == uint64_t(pixelsHigh) && rl->backingScaleFactor == backingScaleFactor)
		return;
	*renderingDimensionsChanged = true;
	ZelRenderedLayers_setRenderingDimensions(rl, uint64_t(pixelsWide), uint64_t(pixelsHigh), backingScaleFactor);
}

// --- finding layers

bool ZelRenderedLayers_findLayer(ZelRenderedLayers rl, ZelText name, ZelList_ZelSceneObject ancestors,
                                 ZelSceneObject *layer)
{
	return rl->rootSceneObject && ZelSceneObject_find(rl->rootSceneObject, name, ancestors, layer);
}

bool ZelRenderedLayers_findLayerId(ZelRenderedLayers rl, uint64_t id, ZelList_ZelSceneObject ancestors,
                                   ZelSceneObject *layer)
{
	return rl->rootSceneObject && ZelSceneObject_findById(rl->rootSceneObject, id, ancestors, layer);
}

// --- geometry

bool ZelRenderedLayers_getLayerCorners(ZelSceneObject layer, ZelPoint3d corners[4])
{
	ZelMesh mesh = ZelSceneObject_getMesh(layer);
	if (!mesh)
		return false;
	unsigned int vertexCount = 0;
	float *positions = nullptr;
	ZelMesh_getCPUBuffers(mesh, &vertexCount, &positions, nullptr, nullptr, nullptr, nullptr, nullptr);
	if (vertexCount < 4 || !positions)
		return false;
	for (int i = 0; i < 4; ++i)
		corners[i] = ZelPoint3d_make(positions[3 * i], positions[3 * i + 1], positions[3 * i + 2]);
	return true;
}

ZelPoint2d ZelRenderedLayers_getQuadCenter(const ZelPoint3d corners[4])
{
	return ZelPoint2d_make((corners[0].x + corners[1].x + corners[2].x + corners[3].x) / 4,
	                       (corners[0].y + corners[1].y + corners[2].y + corners[3].y) / 4);
}

bool ZelRenderedLayers_getTransformedLayer2(ZelRenderedLayers rl, const float matrix[16], ZelSceneObject layer,
                                            ZelPoint2d *center, ZelPoint2d corners[4])
{
	ZelPoint3d quad[4];
	if (!ZelRenderedLayers_getLayerCorners(layer, quad))
		return false;
	bool isText = isTextLayer(layer);
	ZelShader shader = ZelSceneObject_getShader(layer);
	if (!shader && !isText)
		return false;
	if (!isText)
		for (ZelPoint3d &corner : quad)
		{
			corner.x *= shader->objectScale;
			corner.y *= shader->objectScale;
		}

	ZelPoint3d middle = ZelTransform_transformPoint(matrix, ZelPoint3d_make(0, 0, 0));
	bool isRealSize = ZelSceneObject_isRealSize(layer);
	if (!isText && !isRealSize)
	{
		for (int i = 0; i < 4; ++i)
		{
			ZelPoint3d p = ZelTransform_transformPoint(matrix, quad[i]);
			corners[i] = ZelPoint2d_make(p.x, p.y);
		}
		*center = ZelPoint2d_make(middle.x, middle.y);
		return true;
	}

	double sx, sy;
	if (isText)
	{
		bool scaleWithScene = ZelSceneObject_shouldTextScaleWithScene(layer);
		double verticalScale = 1, rotation = 0, factor = 1;
		if (scaleWithScene)
		{
			ZelTransform decomposed = ZelTransform_makeFromMatrix4x4(matrix);
			verticalScale = double(decomposed.scale.y) / decomposed.scale.x;
			rotation = ZelTransform_getEuler(decomposed).z;
			factor = decomposed.scale.x;
		}
		float wrapWidth = ZelSceneObject_getTextWrapWidth(layer);
		ZelPoint2d size =
		    ZelRenderedLayers_getTextSize(rl, ZelSceneObject_getText(layer), ZelSceneObject_getTextFont(layer),
		                                  scaleWithScene, true, verticalScale, rotation, wrapWidth);
		double screenWidth =
		    scaleWithScene ? ZelGraphicsWindowDefaultWidth * double(rl->backingScaleFactor) : double(rl->pixelsWide);
		ZelPoint2d offset = ZelSceneText_getAnchorOffset(layer, int(screenWidth), int(rl->backingScaleFactor),
		                                                 float(verticalScale), float(rotation), wrapWidth);
		middle.x += offset.x;
		middle.y += offset.y;
		sx = factor * size.x;
		sy = factor * size.y;
	}
	else
	{
		ZelImage image = ZelShader_getUniform_ZelImage(shader, "texture");
		if (!image)
			return false;
		double width = 2.0 * double(image->pixelsWide) / double(rl->pixelsWide);
		double height = double(image->pixelsHigh) * width / double(image->pixelsWide);
		double f = ZelSceneObject_shouldPreservePhysicalSize(layer) ? rl->backingScaleFactor / image->scaleFactor : 1;
		sx = width * f;
		sy = height * f;
	}
	for (int i = 0; i < 4; ++i)
		corners[i] = ZelPoint2d_make(middle.x + quad[i].x * sx, middle.y + quad[i].y * sy);
	*center = ZelPoint2d_make(middle.x, middle.y);
	return true;
}

void ZelRenderedLayers_applyTransforms(ZelRenderedLayers, ZelList_ZelSceneObject ancestors, ZelSceneObject layer,
                                       ZelPoint2d *point, ZelPoint3d *corners, bool includeOwnTransform)
{
	bool keepCorners =
	    ZelSceneObject_isRealSize(layer) || (isTextLayer(layer) && !ZelSceneObject_shouldTextScaleWithScene(layer));
	auto apply = [&](ZelSceneObject object)
	{
		float matrix[16];
		layerMatrix(object, matrix);
		*point = transform2d(matrix, *point);
		if (corners && !keepCorners)
			for (int i = 0; i < 4; ++i)
				corners[i] = ZelTransform_transformPoint(matrix, corners[i]);
	};
	if (includeOwnTransform)
		apply(layer);
	for (uint64_t i = ZelListGetCount_ZelSceneObject(ancestors); i >= 1; --i)
		apply(ZelListGetValue_ZelSceneObject(ancestors, i));
}

bool ZelRenderedLayers_getTransformedLayer(ZelRenderedLayers rl, ZelList_ZelSceneObject ancestors, ZelSceneObject layer,
                                           ZelPoint2d *center, ZelPoint3d corners[4], bool includeChildren)
{
	for (int i = 0; i < 4; ++i)
		corners[i] = ZelPoint3d_make(NAN, NAN, NAN);
	if (includeChildren)
	{
		ZelRectangle rect;
		if (!ZelRenderedLayers_getRect(rl, layer, &rect))
			return false;
		float left = rect.center.x - rect.size.x / 2, right = rect.center.x + rect.size.x / 2;
		float bottom = rect.center.y - rect.size.y / 2, top = rect.center.y + rect.size.y / 2;
		corners[0] = ZelPoint3d_make(left, bottom, 0);
		corners[1] = ZelPoint3d_make(right, bottom, 0);
		corners[2] = ZelPoint3d_make(left, top, 0);
		corners[3] = ZelPoint3d_make(right, top, 0);
	}
	else
	{
		if (!ZelRenderedLayers_getLayerCorners(layer, corners))
			return false;
		if (ZelSceneObject_getShader(layer) && !isTextLayer(layer))
			for (int i = 0; i < 4; ++i)
			{
				corners[i].x *= objectScale(layer);
				corners[i].y *= objectScale(layer);
			}
	}
	*center = ZelRenderedLayers_getQuadCenter(corners);
	ZelRenderedLayers_applyTransforms(rl, ancestors, layer, center, corners, !includeChildren);
	return true;
}

bool ZelRenderedLayers_getRect(ZelRenderedLayers rl, ZelSceneObject layer, ZelRectangle *rect)
{
	return ZelRenderedLayers_getRectRecursive(rl, identityMatrix, layer, rect, false);
}

bool ZelRenderedLayers_getRectRecursive(ZelRenderedLayers rl, const float matrix[16], ZelSceneObject layer,
                                        ZelRectangle *rect, bool haveRect)
{
	float placed[16];
	descend(matrix, layer, placed);
	ZelPoint2d center, corners[4];
	if (ZelRenderedLayers_getTransformedLayer2(rl, placed, layer, &center, corners))
	{
		ZelRectangle box = ZelRenderedLayers_getBoundingBox(corners);
		*rect = haveRect ? ZelRectangle_union(*rect, box) : box;
		haveRect = true;
	}
	ZelListForeach_ZelSceneObject(ZelSceneObject_getChildObjects(layer),
	                              [&](ZelSceneObject child)
	                              {
		                              haveRect = ZelRenderedLayers_getRectRecursive(rl, placed, child, rect, haveRect);
		                              return true;
	                              });
	return haveRect;
}

ZelRectangle ZelRenderedLayers_getBoundingBox(const ZelPoint2d corners[4])
{
	double minX = corners[0].x, maxX = corners[0].x, minY = corners[0].y, maxY = corners[0].y;
	for (int i = 0; i < 4; ++i)
	{
		if (std::isnan(corners[i].x) || std::isnan(corners[i].y))
			return ZelRectangle_make(NAN, NAN, NAN, NAN);
		minX = std::fmin(minX, corners[i].x);
		maxX = std::fmax(maxX, corners[i].x);
		minY = std::fmin(minY, corners[i].y);
		maxY = std::fmax(maxY, corners[i].y);
	}
	return ZelRectangle_make(minX + (maxX - minX) / 2, minY + (maxY - minY) / 2, maxX - minX, maxY - minY);
}

bool ZelRenderedLayers_getTransformedPoint(ZelRenderedLayers rl, ZelList_ZelSceneObject ancestors, ZelSceneObject layer,
                                           ZelPoint2d point, ZelPoint2d *transformedPoint)
{
	if (!ZelSceneObject_getShader(layer))
		return false;
	*transformedPoint = ZelPoint2d_multiply(point, objectScale(layer));
	ZelRenderedLayers_applyTransforms(rl, ancestors, layer, transformedPoint, nullptr, true);
	return true;
}

bool ZelRenderedLayers_getInverseTransformedPoint(ZelRenderedLayers, ZelList_ZelSceneObject ancestors,
                                                  ZelSceneObject layer, ZelPoint2d point, ZelPoint2d *transformedPoint)
{
	float placement[16], inverse[16];
	ancestorsMatrix(ancestors, placement);
	descend(placement, layer, placement);
	ZelTransform_invertMatrix4x4(placement, inverse);
	*transformedPoint = transform2d(inverse, point);
	if (ZelSceneObject_getShader(layer))
		*transformedPoint = ZelPoint2d_multiply(*transformedPoint, 1 / objectScale(layer));
	return true;
}

bool ZelRenderedLayers_getInverseTransformedPointLayer(ZelRenderedLayers rl, uint64_t layerId, ZelPoint2d point,
                                                       ZelPoint2d *transformedPoint)
{
	FoundLayer found(rl, layerId);
	if (!found.found)
		return false;
	ZelSceneObject standIn = ZelSceneObject_makeEmpty();
	ZelSceneObject_retain(standIn);
	bool result = ZelRenderedLayers_getInverseTransformedPoint(rl, found.ancestors, standIn, point, transformedPoint);
	ZelSceneObject_release(standIn);
	return result;
}

ZelPoint2d ZelRenderedLayers_getTextSize(ZelRenderedLayers rl, ZelText text, ZelFont font, bool scaleWithScene,
                                         bool includeTrailingWhiteSpace, double verticalScale, double rotation,
                                         double wrapWidth)
{
	if (!scaleWithScene && (rl->pixelsWide == 0 || rl->pixelsHigh == 0))
		return ZelPoint2d_make(0, 0);
	ZelRectangle measured = ZelImage_getTextRectangle(text, font, includeTrailingWhiteSpace, rl->backingScaleFactor,
	                                                  verticalScale, rotation, float(wrapWidth));
	double reference =
	    scaleWithScene ? ZelGraphicsWindowDefaultWidth * double(rl->backingScaleFactor) : double(rl->pixelsWide);
	// 2 ph / R is the height at the width's scale (ph / pw x 2 pw / R) without
	// its 0 / 0 for a text that measures nothing.
	return ZelPoint2d_make(2 * measured.size.x / reference, 2 * measured.size.y / reference);
}

// --- hit-testing

bool ZelRenderedLayers_isPointInQuad(const ZelPoint2d corners[4], ZelPoint2d point)
{
	return isPointInTriangle(corners[0], corners[1], corners[2], point) ||
	       isPointInTriangle(corners[3], corners[2], corners[1], point);
}

bool ZelRenderedLayers_isPointInLayerRecursive(ZelRenderedLayers rl, const float matrix[16], ZelSceneObject layer,
                                               ZelPoint2d point)
{
	float placed[16];
	descend(matrix, layer, placed);
	ZelPoint2d center, corners[4];
	if (ZelRenderedLayers_getTransformedLayer2(rl, placed, layer, &center, corners) &&
	    ZelRenderedLayers_isPointInQuad(corners, point))
		return true;
	bool hit = false;
	ZelListForeach_ZelSceneObject(ZelSceneObject_getChildObjects(layer),
	                              [&](ZelSceneObject child)
	                              {
		                              hit = ZelRenderedLayers_isPointInLayerRecursive(rl, placed, child, point);
		                              return !hit;
	                              });
	return hit;
}

bool ZelRenderedLayers_isPointInLayer(ZelRenderedLayers rl, ZelText layerName, ZelPoint2d point)
{
	if (!isWithinRendering(rl, point))
		return false;
	ZelList_ZelSceneObject ancestors = ZelListCreate_ZelSceneObject();
	ZelRetain(ancestors);
	ZelSceneObject layer = nullptr;
	bool hit = false;
	if (ZelRenderedLayers_findLayer(rl, layerName, ancestors, &layer))
	{
		float matrix[16];
		ancestorsMatrix(ancestors, matrix);
		hit = ZelRenderedLayers_isPointInLayerRecursive(rl, matrix, layer, point);
	}
	ZelRelease(ancestors);
	return hit;
}

bool ZelRenderedLayers_isPointInLayerId(ZelRenderedLayers rl, uint64_t layerId, ZelPoint2d point)
{
	if (!isWithinRendering(rl, point))
		return false;
	FoundLayer found(rl, layerId);
	if (!found.found)
		return false;
	float matrix[16];
	ancestorsMatrix(found.ancestors, matrix);
	return ZelRenderedLayers_isPointInLayerRecursive(rl, matrix, found.layer, point);
}

namespace
{
enum class TopmostHit
{
	None,   // no layer of this tree holds the point
	Target, // the last one drawn that does is the target or inside it
	Other,  // it is another layer
};

// Walks the tree from the layer drawn last back to the first (children from
// the last to the first, each before its parent) and answers at the first
// layer whose quad holds the point.
TopmostHit topmostHit(ZelRenderedLayers rl, const float matrix[16], ZelSceneObject layer, ZelSceneObject target,
                      bool inTarget, ZelPoint2d point)
{
	if (!layer)
		return TopmostHit::None;
	float placed[16];
	descend(matrix, layer, placed);
	inTarget = inTarget || layer == target;
	ZelList_ZelSceneObject children = ZelSceneObject_getChildObjects(layer);
	for (unsigned long i = ZelListGetCount_ZelSceneObject(children); i >= 1; --i)
	{
		TopmostHit hit = topmostHit(rl, placed, ZelListGetValue_ZelSceneObject(children, i), target, inTarget, point);
		if (hit != TopmostHit::None)
			return hit;
	}
	ZelPoint2d center, corners[4];
	if (ZelRenderedLayers_getTransformedLayer2(rl, placed, layer, &center, corners) &&
	    ZelRenderedLayers_isPointInQuad(corners, point))
		return inTarget ? TopmostHit::Target : TopmostHit::Other;
	return TopmostHit::None;
}
} // namespace

bool ZelRenderedLayers_isPointOnTopOfLayerId(ZelRenderedLayers rl, uint64_t layerId, ZelPoint2d point)
{
	if (!isWithinRendering(rl, point))
		return false;
	FoundLayer found(rl, layerId);
	if (!found.found)
		return false;
	return topmostHit(rl, identityMatrix, rl->rootSceneObject, found.layer, false, point) == TopmostHit::Target;
}

void ZelRenderedLayers_getEventsInLayer(ZelRenderedLayers rl, uint64_t layerId, bool *anyInteraction, bool *anyPressed,
                                        bool *anyRelease, bool *anyClick)
{
	*anyInteraction = *anyPressed = *anyRelease = *anyClick = false;
	ZelListForeach_ZelInteraction(rl->interactions,
	                              [&](ZelInteraction interaction)
	                              {
		                              if (!ZelRenderedLayers_isPointInLayerId(rl, layerId, interaction.position))
			                              return true;
		                              *anyInteraction = true;
		                              *anyPressed = *anyPressed || interaction.isPressed;
		                              *anyRelease = *anyRelease || interaction.type == ZelInteractionType_Release;
		                              *anyClick = *anyClick || interaction.type == ZelInteractionType_Click;
		                              return true;
	                              });
}

// --- forms

ZelRenderedLayers ZelRenderedLayers_makeFromJson(json_object *js)
{
	ZelRenderedLayers rl = ZelRenderedLayers_makeEmpty();
	if (!js || !json_object_is_type(js, json_type_object))
		return rl;
	json_object *member = nullptr;
	if (json_object_object_get_ex(js, "rootSceneObject", &member))
		ZelRenderedLayers_setRootSceneObject(rl, ZelSceneObject_makeFromJson(member));

	json_object *wideJson = nullptr, *highJson = nullptr;
	int64_t wide = json_object_object_get_ex(js, "pixelsWide", &wideJson) ? json_object_get_int64(wideJson) : 0;
	int64_t high = json_object_object_get_ex(js, "pixelsHigh", &highJson) ? json_object_get_int64(highJson) : 0;
	float scale = 1;
	if (json_object_object_get_ex(js, "backingScaleFactor", &member))
		scale = float(ZelReal_makeFromJson(member));
	if (wide < 0 || high < 0)
		ZEL_LOG("Warning: The rendering size %lldx%lld is not a size; it is left unknown.", (long long)wide,
		        (long long)high);
	else if (wide != 0 && high != 0)
		ZelRenderedLayers_setRenderingDimensions(rl, uint64_t(wide), uint64_t(high), scale);
	else
		rl->backingScaleFactor = scale;

	if (json_object_object_get_ex(js, "interactions", &member))
		ZelRenderedLayers_setInteractions(rl, ZelList_ZelInteraction_makeFromJson(member));
	if (json_object_object_get_ex(js, "window", &member))
		ZelRenderedLayers_setWindow(rl, ZelWindowReference_makeFromJson(member));
	return rl;
}

json_object *ZelRenderedLayers_getJson(ZelRenderedLayers rl)
{
	if (!rl)
		return nullptr;
	json_object *js = json_object_new_object();
	if (ZelSceneObject_isPopulated(rl->rootSceneObject))
		json_object_object_add(js, "rootSceneObject", ZelSceneObject_getJson(rl->rootSceneObject));
	if (rl->hasRenderingDimensions)
	{
		json_object_object_add(js, "pixelsWide", json_object_new_int64(int64_t(rl->pixelsWide)));
		json_object_object_add(js, "pixelsHigh", json_object_new_int64(int64_t(rl->pixelsHigh)));
		json_object_object_add(js, "backingScaleFactor", ZelReal_getJson(rl->backingScaleFactor));
	}
	if (rl->hasWindow)
		json_object_object_add(js, "window", ZelWindowReference_getJson(rl->window));
	if (rl->interactions)
		json_object_object_add(js, "interactions", ZelList_ZelInteraction_getJson(rl->interactions));
	return js;
}

char *ZelRenderedLayers_getSummary(ZelRenderedLayers rl)
{
	if (!rl)
		return ZelType_copySummary("");
	std::string window, size, root;
	if (rl->hasWindow)
	{
		char *summary = ZelWindowReference_getSummary(rl->window);
		window = std::string("<p>") + summary + "</p>";
		free(summary);
	}
	if (rl->hasRenderingDimensions)
	{
		char *line = ZelText_format("<p>Size: %lu×%lu @ %gx</p>", (unsigned long)rl->pixelsWide,
		                            (unsigned long)rl->pixelsHigh, double(rl->backingScaleFactor));
		size = line;
		free(line);
	}
	if (ZelSceneObject_isPopulated(rl->rootSceneObject))
	{
		char *summary = ZelSceneObject_getSummary(rl->rootSceneObject);
		root = std::string("<p>") + (summary ? summary : "") + "</p>";
		free(summary);
	}
	return ZelText_format("%s%s%s", window.c_str(), size.c_str(), root.c_str());
}

ZEL_TYPE_STRING_FORMS(ZelRenderedLayers, ZelRenderedLayers)
