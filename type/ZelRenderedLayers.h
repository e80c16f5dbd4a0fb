// ZelRenderedLayers: what a window last rendered (the root of its layer tree,
// its size in pixels and backing scale, the window itself) and the pointer
// interactions over it. The render-window node makes one for every report;
// each widget node keeps a record of its own, brings it up to date from every
// report (ZelRenderedLayers_update, which also asks the window for its current
// size) and hit-tests the interactions against its own layer, found by id.
//
// Coordinates are scene units (see ZelLayer.h): x from -1 to 1 across the
// rendering, y up, from -pixelsHigh / pixelsWide to pixelsHigh / pixelsWide.
// Matrices are column-major 4x4 floats on column vectors; a layer's placement
// is root x ... x parent x layer. A layer's quad is the first four vertices of
// its mesh: bottom-left, bottom-right, top-left, top-right; the hit test's
// triangles are (0, 1, 2) and (3, 2, 1), edges included.
//
// Ownership: a new record is registered with the heap and unowned;
// ZelRenderedLayers_retain and _release count it. It holds one reference on
// its root, its interaction list and its window; setters take the new one
// before dropping the old. Getters hand out borrowed values.
//
// Threads: a record has no lock. One thread builds it, then it is only read
// while it travels; a node changes its own record only inside its own events.
// ZelRenderedLayers_update waits for the main thread (the window's size is
// read there), unless it runs on it.
#pragma once

#include "ZelFont.h"
#include "ZelInteger.h"
#include "ZelList_ZelInteraction.h"
#include "ZelList_ZelSceneObject.h"
#include "ZelPoint2d.h"
#include "ZelPoint3d.h"
#include "ZelRectangle.h"
#include "ZelSceneObject.h"
#include "ZelText.h"
#include "ZelWindowReference.h"

#include <json-c/json.h>
#include <stdbool.h>
#include <stdint.h>

struct _ZelRenderedLayers
{
	ZelList_ZelInteraction interactions; // retained; may be NULL
	ZelSceneObject rootSceneObject;      // retained; may be NULL
	uint64_t pixelsWide;
	uint64_t pixelsHigh;
	float backingScaleFactor; // 1 in a new record
	bool hasRenderingDimensions;
	ZelWindowReference window; // retained
	bool hasWindow;
};
typedef struct _ZelRenderedLayers *ZelRenderedLayers;

extern "C"
{
	extern const char ZelRenderedLayers__moduleDetails[];

	// --- making and owning

	// No interactions, root or window, no dimensions, backing scale 1. New,
	// unowned.
	ZelRenderedLayers ZelRenderedLayers_makeEmpty(void);
	// Holding the root and the list, with the dimensions known. New, unowned.
	ZelRenderedLayers ZelRenderedLayers_make(ZelSceneObject rootSceneObject, uint64_t pixelsWide, uint64_t pixelsHigh,
	                                         float backingScaleFactor, ZelList_ZelInteraction interactions);
	ZelRenderedLayers ZelRenderedLayers_makeWithWindow(ZelSceneObject rootSceneObject, uint64_t pixelsWide,
	                                                   uint64_t pixelsHigh, float backingScaleFactor,
	                                                   ZelWindowReference window, ZelList_ZelInteraction interactions);
	// The heap's deallocator: drops the root, the list and the window.
	void ZelRenderedLayers_free(void *renderedLayers);
	void ZelRenderedLayers_retain(ZelRenderedLayers renderedLayers);
	void ZelRenderedLayers_release(ZelRenderedLayers renderedLayers);

	// --- fields (the record must not be NULL)

	void ZelRenderedLayers_setWindow(ZelRenderedLayers renderedLayers, ZelWindowReference window);
	void ZelRenderedLayers_setInteractions(ZelRenderedLayers renderedLayers, ZelList_ZelInteraction interactions);
	void ZelRenderedLayers_setRootSceneObject(ZelRenderedLayers renderedLayers, ZelSceneObject rootSceneObject);
	ZelList_ZelInteraction ZelRenderedLayers_getInteractions(ZelRenderedLayers renderedLayers);
	ZelSceneObject ZelRenderedLayers_getRootSceneObject(ZelRenderedLayers renderedLayers);
	// False (outputs untouched) while the dimensions are not known.
	bool ZelRenderedLayers_getRenderingDimensions(ZelRenderedLayers renderedLayers, uint64_t *pixelsWide,
	                                              uint64_t *pixelsHigh, float *backingScaleFactor);
	void ZelRenderedLayers_setRenderingDimensions(ZelRenderedLayers renderedLayers, uint64_t pixelsWide,
	                                              uint64_t pixelsHigh, float backingScaleFactor);
	// False when no window is set.
	bool ZelRenderedLayers_getWindow(ZelRenderedLayers renderedLayers, ZelWindowReference *window);
	// Whether `newer` has a window and this record none or another one.
	bool ZelRenderedLayers_windowChanged(ZelRenderedLayers renderedLayers, ZelRenderedLayers newer);

	// --- updating

	// Takes over newer's interactions (NULL too), its root when it has one and
	// its window when it has one; then asks the window (if any) for its pixel
	// size and backing scale. *renderingDimensionsChanged tells whether they
	// are new: true the first time they are known, afterwards only when one
	// of them changes. A NULL `newer` takes nothing.
	void ZelRenderedLayers_update(ZelRenderedLayers renderedLayers, ZelRenderedLayers newer,
	                              bool *renderingDimensionsChanged);

	// --- finding layers

	// Depth-first, parents first: the first layer with that name (or id),
	// borrowed, and its ancestor groups appended to `ancestors`, root first.
	bool ZelRenderedLayers_findLayer(ZelRenderedLayers renderedLayers, ZelText name, ZelList_ZelSceneObject ancestors,
	                                 ZelSceneObject *layer);
	bool ZelRenderedLayers_findLayerId(ZelRenderedLayers renderedLayers, uint64_t id, ZelList_ZelSceneObject ancestors,
	                                   ZelSceneObject *layer);

	// --- geometry

	// The first four vertex positions of the layer's mesh; false without them.
	bool ZelRenderedLayers_getLayerCorners(ZelSceneObject layer, ZelPoint3d corners[4]);
	ZelPoint2d ZelRenderedLayers_getQuadCenter(const ZelPoint3d corners[4]);
	// The layer's quad in scene units under `matrix` (its ancestors' and its
	// own transforms): corners scaled by the shader's object scale and
	// transformed; real-size images and texts sized in pixels around the
	// transformed centre. False for a layer without a mesh, or without a
	// shader that is not a text.
	bool ZelRenderedLayers_getTransformedLayer2(ZelRenderedLayers renderedLayers, const float matrix[16],
	                                            ZelSceneObject layer, ZelPoint2d *center, ZelPoint2d corners[4]);
	// Transforms the point (and the corners, when given) by the layer's own
	// matrix when asked, then by each ancestor's from the direct parent up to
	// the root. Real-size layers and texts that do not scale with the scene
	// keep their corners as they are.
	void ZelRenderedLayers_applyTransforms(ZelRenderedLayers renderedLayers, ZelList_ZelSceneObject ancestors,
	                                       ZelSceneObject layer, ZelPoint2d *point, ZelPoint3d *corners,
	                                       bool includeOwnTransform);
	// The layer's quad (or, with includeChildren, the bounds of its tree) in
	// scene units through its ancestors. The corners are NaN until set.
	bool ZelRenderedLayers_getTransformedLayer(ZelRenderedLayers renderedLayers, ZelList_ZelSceneObject ancestors,
	                                           ZelSceneObject layer, ZelPoint2d *center, ZelPoint3d corners[4],
	                                           bool includeChildren);
	// The axis-aligned bounds of the layer and its descendants (its own
	// transform included); false when none of them has a quad.
	bool ZelRenderedLayers_getRect(ZelRenderedLayers renderedLayers, ZelSceneObject layer, ZelRectangle *rect);
	bool ZelRenderedLayers_getRectRecursive(ZelRenderedLayers renderedLayers, const float matrix[16],
	                                        ZelSceneObject layer, ZelRectangle *rect, bool haveRect);
	// The smallest axis-aligned box holding the corners; NaN centre and size
	// when a corner is not a number.
	ZelRectangle ZelRenderedLayers_getBoundingBox(const ZelPoint2d corners[4]);
	// The point (in the layer's own units, times its shader's object scale)
	// in scene units; false for a layer without a shader.
	bool ZelRenderedLayers_getTransformedPoint(ZelRenderedLayers renderedLayers, ZelList_ZelSceneObject ancestors,
	                                           ZelSceneObject layer, ZelPoint2d point, ZelPoint2d *transformedPoint);
	// The inverse: a point in scene units in the layer's own units.
	bool ZelRenderedLayers_getInverseTransformedPoint(ZelRenderedLayers renderedLayers,
	                                                  ZelList_ZelSceneObject ancestors, ZelSceneObject layer,
	                                                  ZelPoint2d point, ZelPoint2d *transformedPoint);
	// A point in scene units in the units of the parent of the layer with
	// that id; false when no layer has it.
	bool ZelRenderedLayers_getInverseTransformedPointLayer(ZelRenderedLayers renderedLayers, uint64_t layerId,
	                                                       ZelPoint2d point, ZelPoint2d *transformedPoint);
	// A text's size in scene units: measured at the rendering's width, or at
	// the default window width times the backing scale for text that scales
	// with the scene; (0, 0) for text that does not while no size is known.
	ZelPoint2d ZelRenderedLayers_getTextSize(ZelRenderedLayers renderedLayers, ZelText text, ZelFont font,
	                                         bool scaleWithScene, bool includeTrailingWhiteSpace, double verticalScale,
	                                         double rotation, double wrapWidth);

	// --- hit-testing

	// Whether the point lies in one of the quad's two triangles, edges
	// included; NaN anywhere fails.
	bool ZelRenderedLayers_isPointInQuad(const ZelPoint2d corners[4], ZelPoint2d point);
	bool ZelRenderedLayers_isPointInLayerRecursive(ZelRenderedLayers renderedLayers, const float matrix[16],
	                                               ZelSceneObject layer, ZelPoint2d point);
	// Whether a point in scene units lies on the named (numbered) layer or any
	// of its descendants. A point outside the rendering fails at once.
	bool ZelRenderedLayers_isPointInLayer(ZelRenderedLayers renderedLayers, ZelText layerName, ZelPoint2d point);
	bool ZelRenderedLayers_isPointInLayerId(ZelRenderedLayers renderedLayers, uint64_t layerId, ZelPoint2d point);
	// Whether the point is on the layer (or a descendant) where no layer drawn
	// after it covers it: layers are drawn depth first, each before its
	// children, children in list order, so where two quads overlap the later
	// one is on top. What a pointer at that point is over.
	bool ZelRenderedLayers_isPointOnTopOfLayerId(ZelRenderedLayers renderedLayers, uint64_t layerId, ZelPoint2d point);
	// Over the interactions that hit the layer: whether there is any, any
	// pressed, any release and any click.
	void ZelRenderedLayers_getEventsInLayer(ZelRenderedLayers renderedLayers, uint64_t layerId, bool *anyInteraction,
	                                        bool *anyPressed, bool *anyRelease, bool *anyClick);

	// --- forms

	// Reads "rootSceneObject", "pixelsWide" and "pixelsHigh" (known when both
	// are non-zero), "backingScaleFactor" (1 when absent), "interactions" and
	// "window" (set when present); anything else, NULL included, gives an
	// empty record. New, unowned, never NULL.
	ZelRenderedLayers ZelRenderedLayers_makeFromJson(json_object *js);
	// Those keys in that order, each only when it holds something; NULL (JSON
	// null) for no record.
	json_object *ZelRenderedLayers_getJson(ZelRenderedLayers renderedLayers);
	// The window's summary, the size, the root's summary (each when present;
	// empty for no record); the caller frees it.
	char *ZelRenderedLayers_getSummary(ZelRenderedLayers renderedLayers);
	ZelRenderedLayers ZelRenderedLayers_makeFromString(const char *text);
	char *ZelRenderedLayers_getString(ZelRenderedLayers renderedLayers);
}
