// Scene objects: the nodes of the scene graph the scene renderer draws, and
// the handle of the window's 2D layers.
//
// One record serves every kind: an empty placeholder, a group of children, a
// mesh drawn with a shader, four cameras, three lights and a text. Every
// object has an id (0 unless set; ZelSceneObject_getNextId gives unique ones),
// an optional name, a transform relative to its parent, an optional mesh and
// shader, two real-size flags and a blend mode; the kinds' own values
// (children, camera and light numbers, text) share one storage area.
//
// Ownership: a new object is registered with the heap and unowned;
// ZelSceneObject_retain and ZelSceneObject_release count it. Each reference
// field (name, mesh, shader, child list, text, font name) holds one reference;
// setters retain the new value before releasing the old one. Getters hand out
// borrowed references.
//
// A group's children may not contain the group itself at any depth: setting
// such a child list is refused, so walks, copies and JSON always end.
//
// Threads: objects cross threads by reference count and are not changed while
// another thread reads them; only the id counter is shared state.
#pragma once

#include "ZelBlendMode.h"
#include "ZelColor.h"
#include "ZelCubemap.h"
#include "ZelFont.h"
#include "ZelImage.h"
#include "ZelList.h"
#include "ZelMesh.h"
#include "ZelShader.h"
#include "ZelText.h"
#include "ZelTransform.h"

#include <json-c/json.h>

#include <functional>
#include <stdint.h>

typedef struct _ZelSceneObject *ZelSceneObject;
ZEL_LIST_HANDLE(ZelSceneObject)

// A layer is a scene object seen as a 2D layer: the same handle.
typedef ZelSceneObject ZelLayer;

typedef enum ZEL_ENUM_STORAGE(uint32_t)
{
	ZelSceneObjectSubType_Empty = 0,
	ZelSceneObjectSubType_Group = 1,
	ZelSceneObjectSubType_Mesh = 2,
	ZelSceneObjectSubType_PerspectiveCamera = 3,
	ZelSceneObjectSubType_StereoCamera = 4,
	ZelSceneObjectSubType_OrthographicCamera = 5,
	ZelSceneObjectSubType_FisheyeCamera = 6,
	ZelSceneObjectSubType_AmbientLight = 7,
	ZelSceneObjectSubType_PointLight = 8,
	ZelSceneObjectSubType_SpotLight = 9,
	ZelSceneObjectSubType_Text = 10,
} ZelSceneObjectSubType;

// Called with each object of a walk and its model matrix (16 floats, column
// major, valid during the call only). ZelSceneObject_visit stops the walk when
// the visitor returns false.
typedef std::function<bool(ZelSceneObject object, const float modelMatrix[16])> ZelSceneObjectVisitor;
typedef std::function<void(ZelSceneObject object, const float modelMatrix[16])> ZelSceneObjectApplier;

extern "C"
{
	// --- identity and lifetime

	// The next process-wide id; the first call gives 1. No maker calls it.
	uint64_t ZelSceneObject_getNextId(void);
	void ZelSceneObject_retain(ZelSceneObject object);
	void ZelSceneObject_release(ZelSceneObject object);
	// The heap's deallocator; never called directly.
	void ZelSceneObject_free(void *object);
	// A deep copy: new groups (and child lists) down the tree, sharing names,
	// meshes, shaders and texts. NULL for NULL.
	ZelSceneObject ZelSceneObject_copy(ZelSceneObject object);
	// Not NULL and not empty.
	bool ZelSceneObject_isPopulated(ZelSceneObject object);

	// --- makers (new, unowned)

	// Empty kind, id 0, identity transform, normal blending.
	ZelSceneObject ZelSceneObject_makeEmpty(void);
	ZelSceneObject ZelSceneObject_makeGroup(ZelList_ZelSceneObject childObjects, ZelTransform transform);
	// A mesh given without a shader gets the default shader.
	ZelSceneObject ZelSceneObject_makeMesh(ZelMesh mesh, ZelShader shader, ZelTransform transform);
	// On the shared unit quad without normals (with normals): translation
	// `center`, rotation `rotation` degrees per axis, scale (width, height, 1).
	ZelSceneObject ZelSceneObject_makeQuad(ZelShader shader, ZelPoint3d center, ZelPoint3d rotation, ZelReal width,
	                                       ZelReal height);
	ZelSceneObject ZelSceneObject_makeQuadWithNormals(ZelShader shader, ZelPoint3d center, ZelPoint3d rotation,
	                                                  ZelReal width, ZelReal height);
	// A quad showing the image: `size` fixes the width (orientation 0) or the
	// height (any other), the other side follows the image's aspect. NULL for
	// a NULL image.
	ZelSceneObject ZelSceneObject_makeImage(ZelImage image, uint32_t orientation, ZelPoint3d center,
	                                        ZelPoint3d rotation, ZelReal size, ZelReal alpha);
	ZelSceneObject ZelSceneObject_makeLitImage(ZelImage image, uint32_t orientation, ZelPoint3d center,
	                                           ZelPoint3d rotation, ZelReal size, ZelReal alpha, ZelColor specularColor,
	                                           ZelReal shininess);
	// A group of six faces on one shared unit quad.
	ZelSceneObject ZelSceneObject_makeCube(ZelTransform transform, ZelShader frontShader, ZelShader leftShader,
	                                       ZelShader rightShader, ZelShader backShader, ZelShader topShader,
	                                       ZelShader bottomShader);
	// A group of six faces of subdivided planes, each count clamped to 2...512.
	ZelSceneObject ZelSceneObject_makeCubeMulti(ZelTransform transform, ZelInteger columns, ZelInteger rows,
	                                            ZelInteger slices, ZelShader frontShader, ZelShader leftShader,
	                                            ZelShader rightShader, ZelShader backShader, ZelShader topShader,
	                                            ZelShader bottomShader);
	// One mesh object on the shared unit cube.
	ZelSceneObject ZelSceneObject_makeCube1(ZelShader shader, ZelTransform transform);
	ZelSceneObject ZelSceneObject_makeCube_ZelShader(ZelShader shader, ZelTransform transform);
	ZelSceneObject ZelSceneObject_makeCube_ZelImage(ZelImage image, ZelTransform transform);
	ZelSceneObject ZelSceneObject_makeCube_ZelColor(ZelColor color, ZelTransform transform);
	ZelSceneObject ZelSceneObject_makeCube_ZelCubemap(ZelCubemap cubemap, ZelTransform transform);
	// A text object (the scene-text module gives it its quad). +infinity as
	// wrap width: no wrapping.
	ZelSceneObject ZelSceneObject_makeText(ZelText text, ZelFont font, bool scaleWithScene, float wrapWidth);
	// Cameras; the name is retained as given (NULL allowed). Angles in degrees.
	ZelSceneObject ZelSceneObject_makePerspectiveCamera(ZelText name, ZelTransform transform, float fieldOfView,
	                                                    float distanceMin, float distanceMax);
	ZelSceneObject ZelSceneObject_makeStereoCamera(ZelText name, ZelTransform transform, ZelReal fieldOfView,
	                                               ZelReal distanceMin, ZelReal distanceMax, ZelReal confocalDistance,
	                                               ZelReal intraocularDistance);
	ZelSceneObject ZelSceneObject_makeOrthographicCamera(ZelText name, ZelTransform transform, float width,
	                                                     float distanceMin, float distanceMax);
	// Near 0, far 1000.
	ZelSceneObject ZelSceneObject_makeFisheyeCamera(ZelText name, ZelTransform transform, ZelReal fieldOfView,
	                                                ZelReal vignetteWidth, ZelReal vignetteSharpness);
	// "default camera": perspective at (0, 0, 1), 90°, near 0.1, far 10.
	ZelSceneObject ZelSceneObject_makeDefaultCamera(void);
	// Lights, named "Ambient Light", "Point Light" and "Spot Light"; sharpness
	// clamped to 0...1; the cone in radians. A spot light shines along its
	// transform's turned +X axis.
	ZelSceneObject ZelSceneObject_makeAmbientLight(ZelColor color, float brightness);
	ZelSceneObject ZelSceneObject_makePointLight(ZelColor color, float brightness, ZelPoint3d position, float range,
	                                             float sharpness);
	ZelSceneObject ZelSceneObject_makeSpotlight(ZelColor color, float brightness, ZelTransform transform, float cone,
	                                            float range, float sharpness);

	// --- setters (a NULL object is ignored)

	// Groups only. A list that holds the object itself, at any depth, is
	// refused with an error and the children are left as they were.
	void ZelSceneObject_setChildObjects(ZelSceneObject object, ZelList_ZelSceneObject childObjects);
	void ZelSceneObject_setMesh(ZelSceneObject object, ZelMesh mesh);
	void ZelSceneObject_setShader(ZelSceneObject object, ZelShader shader);
	void ZelSceneObject_setName(ZelSceneObject object, ZelText name);
	// Text objects only.
	void ZelSceneObject_setText(ZelSceneObject object, ZelText text);
	void ZelSceneObject_setTextFont(ZelSceneObject object, ZelFont font);
	void ZelSceneObject_setTransform(ZelSceneObject object, ZelTransform transform);
	// Overwrite the translation or the scale in place; the rotation is kept.
	void ZelSceneObject_setTranslation(ZelSceneObject object, ZelPoint3d translation);
	void ZelSceneObject_setScale(ZelSceneObject object, ZelPoint3d scale);
	// Adds to the translation / multiplies the scale, in place.
	void ZelSceneObject_translate(ZelSceneObject object, ZelPoint3d delta);
	void ZelSceneObject_scale(ZelSceneObject object, ZelPoint3d factors);
	// The object's own transform first, then the given one.
	void ZelSceneObject_transform(ZelSceneObject object, ZelTransform transform);
	// Changing to or from a group or a text drops the old kind's children or
	// text (their storage is shared with the other kinds' numbers).
	void ZelSceneObject_setType(ZelSceneObject object, ZelSceneObjectSubType type);
	void ZelSceneObject_setId(ZelSceneObject object, uint64_t id);
	void ZelSceneObject_setRealSize(ZelSceneObject object, bool isRealSize);
	void ZelSceneObject_setPreservePhysicalSize(ZelSceneObject object, bool preservePhysicalSize);
	// Any kind but groups and texts (whose storage holds references).
	void ZelSceneObject_setCameraFieldOfView(ZelSceneObject object, float fieldOfView);
	void ZelSceneObject_setCameraDistanceMin(ZelSceneObject object, float distanceMin);
	void ZelSceneObject_setCameraDistanceMax(ZelSceneObject object, float distanceMax);
	// The object and every descendant.
	void ZelSceneObject_setBlendMode(ZelSceneObject object, ZelBlendMode blendMode);
	// The object and every descendant get a shallow copy of their mesh with
	// this culling (0 none, 1 back, 2 front); the meshes held before are left
	// as they are.
	void ZelSceneObject_setFaceCulling(ZelSceneObject object, unsigned int faceCulling);

	// --- getters (NULL object: the value in brackets; references borrowed)

	ZelSceneObjectSubType ZelSceneObject_getType(ZelSceneObject object);   // [empty]
	uint64_t ZelSceneObject_getId(ZelSceneObject object);                  // [0]
	ZelText ZelSceneObject_getName(ZelSceneObject object);                 // [NULL]
	ZelMesh ZelSceneObject_getMesh(ZelSceneObject object);                 // [NULL]
	ZelShader ZelSceneObject_getShader(ZelSceneObject object);             // [NULL]
	ZelBlendMode ZelSceneObject_getBlendMode(ZelSceneObject object);       // [normal]
	bool ZelSceneObject_isRealSize(ZelSceneObject object);                 // [false]
	bool ZelSceneObject_shouldPreservePhysicalSize(ZelSceneObject object); // [false]
	// A group's children; NULL for every other kind.
	ZelList_ZelSceneObject ZelSceneObject_getChildObjects(ZelSceneObject object);
	ZelTransform ZelSceneObject_getTransform(ZelSceneObject object); // [identity]
	ZelPoint3d ZelSceneObject_getTranslation(ZelSceneObject object); // [(0, 0, 0)]
	// Text objects' values; the neutral value for other kinds.
	ZelText ZelSceneObject_getText(ZelSceneObject object);               // [NULL]
	ZelFont ZelSceneObject_getTextFont(ZelSceneObject object);           // [ZelFont_makeDefault]
	bool ZelSceneObject_shouldTextScaleWithScene(ZelSceneObject object); // [false]
	float ZelSceneObject_getTextWrapWidth(ZelSceneObject object);        // [0]
	// Camera and light values [0]; 0 also for groups and texts.
	float ZelSceneObject_getCameraFieldOfView(ZelSceneObject object);
	float ZelSceneObject_getCameraWidth(ZelSceneObject object);
	float ZelSceneObject_getCameraDistanceMin(ZelSceneObject object);
	float ZelSceneObject_getCameraDistanceMax(ZelSceneObject object);
	float ZelSceneObject_getCameraConfocalDistance(ZelSceneObject object);
	float ZelSceneObject_getCameraIntraocularDistance(ZelSceneObject object);
	float ZelSceneObject_getCameraVignetteWidth(ZelSceneObject object);
	float ZelSceneObject_getCameraVignetteSharpness(ZelSceneObject object);
	ZelColor ZelSceneObject_getLightColor(ZelSceneObject object); // [(0, 0, 0, 0)]
	float ZelSceneObject_getLightBrightness(ZelSceneObject object);
	float ZelSceneObject_getLightRange(ZelSceneObject object);
	float ZelSceneObject_getLightCone(ZelSceneObject object);
	float ZelSceneObject_getLightSharpness(ZelSceneObject object);

	// --- trees

	// Searches, object before children, children in order, for the first
	// object with that name (ZelText_areEqual: NULL finds the first without a
	// name), id or kind. On success `found` gets it (borrowed) and `ancestors`
	// (owned by the caller) its ancestor groups, root first; on failure the
	// list is left as it was.
	bool ZelSceneObject_find(ZelSceneObject root, ZelText name, ZelList_ZelSceneObject ancestors,
	                         ZelSceneObject *found);
	bool ZelSceneObject_findById(ZelSceneObject root, uint64_t id, ZelList_ZelSceneObject ancestors,
	                             ZelSceneObject *found);
	bool ZelSceneObject_findWithType(ZelSceneObject root, ZelSceneObjectSubType type, ZelList_ZelSceneObject ancestors,
	                                 ZelSceneObject *found);
	// The first camera in walk order whose name contains `name` (any camera
	// for NULL, any named camera for ""): a new copy (unowned) with its world
	// transform.
	bool ZelSceneObject_findCamera(ZelSceneObject root, ZelText name, ZelSceneObject *camera);
	// The tree's lights: the ambient colour (alpha-weighted mean) and summed
	// brightness, and new unowned lists of copies of the point and spot lights
	// with their world transforms. A tree without any light gets the default
	// lighting: white ambient at 0.05 and three point lights.
	void ZelSceneObject_findLights(ZelSceneObject root, ZelColor *ambientColor, float *ambientBrightness,
	                               ZelList_ZelSceneObject *pointLights, ZelList_ZelSceneObject *spotLights);
	// Every mesh of the tree in world space, merged into one mesh per class of
	// primitive (triangles, lines, points): a mesh object for one class, a
	// group for several, NULL for none. New, unowned.
	ZelSceneObject ZelSceneObject_flatten(ZelSceneObject root);
	// The box of everything drawable in the tree, in the object's parent's
	// space; the zero box for none.
	ZelBoundingBox ZelSceneObject_bounds(ZelSceneObject object);
	// One object's box under a model matrix; false without vertices.
	bool ZelSceneObject_meshBounds(ZelSceneObject object, ZelBoundingBox *box, const float modelMatrix[16]);
	// Moves the object so that its tree's box is centred on its parent's origin.
	void ZelSceneObject_center(ZelSceneObject object);
	// Scales the object (scale and translation) so that its tree's largest
	// extent becomes 1.
	void ZelSceneObject_normalize(ZelSceneObject object);
	// The mesh's counts (reading the mesh back from the GPU if needed).
	unsigned int ZelSceneObject_getVertexCount(ZelSceneObject object);
	unsigned int ZelSceneObject_getElementCount(ZelSceneObject object);
	// Adds the tree's descendants, vertices and elements to the counters.
	void ZelSceneObject_getStatistics(ZelSceneObject object, unsigned long *descendantCount,
	                                  unsigned long *totalVertexCount, unsigned long *totalElementCount);

	// --- forms

	// JSON: new, owned by the caller; NULL for NULL.
	json_object *ZelSceneObject_getJson(ZelSceneObject object);
	// New, unowned object, or NULL (no type, an unknown one or "empty").
	ZelSceneObject ZelSceneObject_makeFromJson(json_object *js);
	char *ZelSceneObject_getString(ZelSceneObject object);
	ZelSceneObject ZelSceneObject_makeFromString(const char *text);
	// HTML; the caller frees it.
	char *ZelSceneObject_getSummary(ZelSceneObject object);
	// The tree, one object a line, on standard error.
	void ZelSceneObject_dump(ZelSceneObject object);

	extern const char ZelSceneObject__moduleDetails[];
}

// Walks the tree under the object (included): the objects of a run of
// siblings one after another, then the children of the last group of the run
// first. The visitor gets each non-NULL object with its model matrix (parent
// × own transform) and stops the walk by returning false. No recursion.
void ZelSceneObject_visit(ZelSceneObject object, const ZelSceneObjectVisitor &visitor);
// Depth-first pre-order walk that may change each object in place (only on
// trees no other thread reads); the matrices start from the identity.
void ZelSceneObject_apply(ZelSceneObject object, const ZelSceneObjectApplier &applier);
