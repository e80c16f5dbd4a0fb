// Scene-object record and lifetime: makers of every kind, the deep copy,
// setters and getters, and the id counter. Tree operations are in
// ZelSceneObjectTree.cpp, the JSON and text forms in ZelSceneObjectForms.cpp.
#include "ZelSceneObjectInternal.h"

#include "ZelHeap.h"
#include "ZelList_ZelSceneObject.h"
#include "ZelLog.h"
#include "ZelTypeCommon.h"

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <unordered_set>
#include <vector>

// Builds and edits one counted record that serves every kind of scene object. A maker starts from
// the zeroed record of ZelSceneObject_makeEmpty, stamps its type, then fills the storage that the
// kinds share; the type is the only sign of how that storage may be read. Code that touches
// children, text or fonts therefore tests the type first, and a change of type clears the storage
// while the old type is still in place. References are retained on the way in and released by the
// setters or, at the end of life, by ZelSceneObject_free, which the heap calls back.
ZEL_MODULE_DETAILS(ZelSceneObject, "{\"title\":\"Scene Object\","
                                   "\"description\":\"A 3D Object: visible (mesh), or virtual (group, light, "
                                   "camera).\","
                                   "\"keywords\":[],"
                                   "\"version\":\"1.0.0\","
                                   "\"dependencies\":[\"ZelSceneObjectCsg\",\"ZelBlendMode\",\"ZelBoolean\","
                                   "\"ZelCubemap\",\"ZelFont\",\"ZelMesh\",\"ZelMeshUtility\",\"ZelPoint3d\","
                                   "\"ZelShader\",\"ZelText\",\"ZelTransform\",\"ZelList_ZelImage\","
                                   "\"ZelList_ZelSceneObject\"]}")

namespace
{
std::atomic<uint64_t> lastId{0};

// Pi / 180 in single precision: 90 degrees times this gives about 1.5708, which is halfPi.
constexpr float degreesToRadians = 0.017453292f;
constexpr float halfPi = 1.5707964f;
constexpr float pi = 3.1415927f;

// Replaces a counted reference: the new value is retained before the old one
// is released, so setting the value already held is safe.
template <typename T> void replace(T &field, T value)
{
	// With one reference held and the same value passed in, the count goes 1, 2, 1. In the other
	// order it would reach 0 and the field would be left with a freed value.
	ZelRetain((const void *)value);
	ZelRelease((const void *)field);
	field = value;
}

// Starts every kind but the empty one. The kind's storage is still all zeros here, so a maker has
// to write only the fields its kind uses.
ZelSceneObject makeOfType(ZelSceneObjectSubType type, ZelTransform transform)
{
	ZelSceneObject object = ZelSceneObject_makeEmpty();
	object->type = type;
	object->transform = transform;
	return object;
}

// Drops the references the kind's storage holds (children, text) and clears
// the storage.
void clearKind(ZelSceneObject object)
{
	// The type decides which handles are released, so this must run while the type still describes
	// what is stored. Camera and light storage holds no references and is just zeroed.
	if (object->type == ZelSceneObjectSubType_Group)
		ZelList_ZelSceneObject_release(object->kind.group.childObjects);
	else if (object->type == ZelSceneObjectSubType_Text)
	{
		ZelText_release(object->kind.text.text);
		ZelFont_release(object->kind.text.font);
	}
	// Zeros read as NULL handles and as 0 numbers alike, so whichever kind comes next starts from
	// a valid state and nothing released above can be released twice.
	memset(&object->kind, 0, sizeof object->kind);
}

// Whether `target` is among the lists' objects or their descendants.
bool isWithin(ZelSceneObject target, ZelList_ZelSceneObject list)
{
	// An explicit stack of child lists replaces recursion, so the depth of the tree does not load
	// the call stack.
	std::vector<ZelList_ZelSceneObject> pending{list};
	// A group may hang under several parents; it is expanded once only. Without this, 20 levels
	// that each list the next group twice would cost about a million visits (2 to the power 20).
	std::unordered_set<ZelSceneObject> seenGroups;
	while (!pending.empty())
	{
		ZelList_ZelSceneObject children = pending.back();
		pending.pop_back();
		bool found = false;
		ZelListForeach_ZelSceneObject(children,
		                              [&](ZelSceneObject child)
		                              {
			                              // The comparison is by handle and comes before the group
			                              // test, so the target is recognised without being
			                              // opened. A NULL child is skipped.
			                              if (child == target)
				                              found = true;
			                              else if (child && child->type == ZelSceneObjectSubType_Group &&
			                                       seenGroups.insert(child).second)
				                              pending.push_back(child->kind.group.childObjects);
			                              // Returning false ends the walk of this list at the
			                              // first match; the outer loop then returns without
			                              // looking at the lists still pending.
			                              return !found;
		                              });
		if (found)
			return true;
	}
	return false;
}

// Fills what the cameras have in common. The stereo distances and the vignette values stay 0
// unless the calling maker sets them afterwards.
ZelSceneObject makeCamera(ZelSceneObjectSubType type, ZelText name, ZelTransform transform, float fieldOfView,
                          float width, float distanceMin, float distanceMax)
{
	ZelSceneObject camera = makeOfType(type, transform);
	ZelSceneObject_setName(camera, name);
	camera->kind.camera.fieldOfView = fieldOfView;
	camera->kind.camera.width = width;
	camera->kind.camera.distanceMin = distanceMin;
	camera->kind.camera.distanceMax = distanceMax;
	return camera;
}

// Callers pass 0 for values their kind of light does not have. The name becomes a new text, which
// setName retains for the light.
ZelSceneObject makeLight(ZelSceneObjectSubType type, const char *name, ZelTransform transform, ZelColor color,
                         float brightness, float range, float cone, float sharpness)
{
	ZelSceneObject light = makeOfType(type, transform);
	ZelSceneObject_setName(light, ZelText_make(name));
	light->kind.light.color = color;
	light->kind.light.brightness = brightness;
	light->kind.light.range = range;
	light->kind.light.cone = cone;
	light->kind.light.sharpness = sharpness;
	return light;
}

// Keeps sharpness within 0 to 1: 1.7 becomes 1 and -0.2 becomes 0.
float clampSharpness(float sharpness)
{
	return std::clamp(sharpness, 0.f, 1.f);
}

ZelTransform eulerTransform(ZelPoint3d translation, ZelPoint3d rotation, ZelPoint3d scale)
{
	return ZelTransform_makeEuler(translation, rotation, scale);
}

// Takes degrees, while ZelTransform_makeEuler is given radians, hence the conversion. The unit
// quad gets its size from the scale: rotation (0, 90, 0), width 2 and height 1 give angles of
// about (0, 1.5708, 0) and scale (2, 1, 1).
ZelSceneObject makeQuadOn(ZelMesh quad, ZelShader shader, ZelPoint3d center, ZelPoint3d rotation, ZelReal width,
                          ZelReal height)
{
	ZelPoint3d radians =
	    ZelPoint3d_make(rotation.x * degreesToRadians, rotation.y * degreesToRadians, rotation.z * degreesToRadians);
	return ZelSceneObject_makeMesh(quad, shader,
	                               eulerTransform(center, radians, ZelPoint3d_make(float(width), float(height), 1)));
}

// The quad's width and height: `size` fixes one side, the image's aspect the
// other.
void imageQuadSize(ZelImage image, uint32_t orientation, ZelReal size, ZelReal &width, ZelReal &height)
{
	// For a 1920 by 1080 image and size 2, orientation 0 gives 2 by 1.125; any other value gives a
	// height of 2 and a width of about 3.556. The image is read without a test, so callers must
	// rule out NULL first.
	if (orientation == 0)
	{
		width = size;
		height = size * double(image->pixelsHigh) / double(image->pixelsWide);
	}
	else
	{
		height = size;
		width = size * double(image->pixelsWide) / double(image->pixelsHigh);
	}
}

// A group of six faces; `faceMesh` gives each face's mesh by its child index.
ZelSceneObject makeCubeOfFaces(ZelTransform transform, const ZelShader shaders[6],
                               const std::function<ZelMesh(int face)> &faceMesh)
{
	struct Face
	{
		ZelPoint3d translation, rotation;
	};
	// The order front, left, right, back, top, bottom is a contract: the shader arrays and
	// planeOfFace use the same indices. Each unit face is moved half a unit out from the centre
	// and turned to look outward, so the cube spans -0.5 to 0.5 on each axis. These angles are
	// already radians and skip the conversion in makeQuadOn.
	const Face faces[6] = {
	    {{0, 0, 0.5f}, {0, 0, 0}},        // front
	    {{-0.5f, 0, 0}, {0, -halfPi, 0}}, // left
	    {{0.5f, 0, 0}, {0, halfPi, 0}},   // right
	    {{0, 0, -0.5f}, {0, pi, 0}},      // back
	    {{0, 0.5f, 0}, {-halfPi, 0, 0}},  // top
	    {{0, -0.5f, 0}, {halfPi, 0, 0}},  // bottom
	};
	ZelList_ZelSceneObject children = ZelListCreate_ZelSceneObject();
	// Faces keep unit scale; the cube's size and place come from the group's transform alone, so
	// moving the group moves all six together.
	for (int f = 0; f < 6; ++f)
		ZelListAppendValue_ZelSceneObject(
		    children,
		    ZelSceneObject_makeMesh(faceMesh(f), shaders[f],
		                            eulerTransform(faces[f].translation, faces[f].rotation, ZelPoint3d_make(1, 1, 1))));
	return ZelSceneObject_makeGroup(children, transform);
}
} // namespace

// --- identity and lifetime

extern "C" uint64_t ZelSceneObject_getNextId(void)
{
	// The increment is atomic and yields the new value, so threads calling at the same moment get
	// different ids. Counting from 0 makes the first id 1 and leaves 0 to mean that no id was set.
	return ++lastId;
}

extern "C" void ZelSceneObject_retain(ZelSceneObject object)
{
	ZelRetain(object);
}

extern "C" void ZelSceneObject_release(ZelSceneObject object)
{
	ZelRelease(object);
}

// Takes an untyped pointer because makeEmpty registers it with the heap as a callback.
extern "C" void ZelSceneObject_free(void *pointer)
{
	auto object = static_cast<ZelSceneObject>(pointer);
	if (!object)
		return;
	ZelText_release(object->name);
	ZelMesh_release(object->mesh);
	ZelShader_release(object->shader);
	// Must come before the record is freed, since it reads the type and the handles in it. A group
	// gives up its child list here, not the children one by one.
	clearKind(object);
	free(object);
}

extern "C" ZelSceneObject ZelSceneObject_copy(ZelSceneObject object)
{
	if (!object)
		return nullptr;
	ZelSceneObject copy = ZelSceneObject_makeEmpty();
	copy->type = object->type;
	// The copy keeps the id, so original and copy cannot be told apart by id; a caller that needs
	// a distinct one has to set it.
	copy->id = object->id;
	// Name, mesh and shader go through the setters so that the copy takes its own reference to
	// each.
	ZelSceneObject_setName(copy, object->name);
	copy->transform = object->transform;
	ZelSceneObject_setMesh(copy, object->mesh);
	ZelSceneObject_setShader(copy, object->shader);
	copy->isRealSize = object->isRealSize;
	copy->preservePhysicalSize = object->preservePhysicalSize;
	copy->blendMode = object->blendMode;
	// This carries over all numbers at once, but for groups and texts it also duplicates handles
	// without counting them. The branches below have to put that right before the copy is usable.
	copy->kind = object->kind;
	if (object->type == ZelSceneObjectSubType_Group)
	{
		// Drops the uncounted handle to the original's list. A group without a child list keeps
		// NULL, and the copy does not share a list with its source.
		copy->kind.group.childObjects = nullptr;
		if (ZelList_ZelSceneObject children = object->kind.group.childObjects)
		{
			ZelList_ZelSceneObject copies = ZelListCreate_ZelSceneObject();
			ZelListForeach_ZelSceneObject(children,
			                              [copies](ZelSceneObject child)
			                              {
				                              // Recurses one level per nested group and ends
				                              // because setChildObjects refuses cycles. A group
				                              // listed under two parents is copied twice, so the
				                              // copy no longer shares it. A NULL child is passed
				                              // on as NULL.
				                              ZelListAppendValue_ZelSceneObject(copies, ZelSceneObject_copy(child));
				                              return true;
			                              });
			// The new list has no owner yet; this is the group's own reference, which clearKind
			// gives back later.
			ZelList_ZelSceneObject_retain(copies);
			copy->kind.group.childObjects = copies;
		}
	}
	else if (object->type == ZelSceneObjectSubType_Text)
	{
		// Both records now hold the same text and font. Without these two calls, freeing both
		// objects would release a single reference twice.
		ZelText_retain(copy->kind.text.text);
		ZelFont_retain(copy->kind.text.font);
	}
	return copy;
}

extern "C" bool ZelSceneObject_isPopulated(ZelSceneObject object)
{
	return object && object->type != ZelSceneObjectSubType_Empty;
}

// --- makers

extern "C" ZelSceneObject ZelSceneObject_makeEmpty(void)
{
	// Zeroed memory already means the empty kind, id 0, NULL references and cleared flags, so only
	// the fields whose neutral value is not plain zero are set below.
	auto so = static_cast<ZelSceneObject>(calloc(1, sizeof(_ZelSceneObject)));
	so->transform = ZelTransform_makeIdentity();
	so->blendMode = ZelBlendMode_Normal;
	// Ties the record to its deallocator. It has to happen before the object is handed out,
	// because retain and release work through the heap.
	ZelRegister(so, ZelSceneObject_free);
	return so;
}

extern "C" ZelSceneObject ZelSceneObject_makeGroup(ZelList_ZelSceneObject childObjects, ZelTransform transform)
{
	// A new object cannot be among the children: nothing to check.
	ZelSceneObject group = makeOfType(ZelSceneObjectSubType_Group, transform);
	// The list itself is kept, not a copy of it, so the group and the caller refer to the same
	// list afterwards.
	ZelList_ZelSceneObject_retain(childObjects);
	group->kind.group.childObjects = childObjects;
	return group;
}

extern "C" ZelSceneObject ZelSceneObject_makeMesh(ZelMesh mesh, ZelShader shader, ZelTransform transform)
{
	ZelSceneObject object = makeOfType(ZelSceneObjectSubType_Mesh, transform);
	ZelSceneObject_setMesh(object, mesh);
	// The default shader steps in only when there is a mesh to draw; with neither given, the
	// shader stays NULL.
	ZelSceneObject_setShader(object, mesh && !shader ? ZelShader_makeDefaultShader() : shader);
	return object;
}

extern "C" ZelSceneObject ZelSceneObject_makeQuad(ZelShader shader, ZelPoint3d center, ZelPoint3d rotation,
                                                  ZelReal width, ZelReal height)
{
	return makeQuadOn(ZelMesh_makeQuadWithoutNormals(), shader, center, rotation, width, height);
}

extern "C" ZelSceneObject ZelSceneObject_makeQuadWithNormals(ZelShader shader, ZelPoint3d center, ZelPoint3d rotation,
                                                             ZelReal width, ZelReal height)
{
	return makeQuadOn(ZelMesh_makeQuad(), shader, center, rotation, width, height);
}

extern "C" ZelSceneObject ZelSceneObject_makeImage(ZelImage image, uint32_t orientation, ZelPoint3d center,
                                                   ZelPoint3d rotation, ZelReal size, ZelReal alpha)
{
	// This test must precede imageQuadSize, which reads the image's pixel counts.
	if (!image)
		return nullptr;
	ZelReal width, height;
	imageQuadSize(image, orientation, size, width, height);
	return ZelSceneObject_makeQuad(ZelShader_makeUnlitImageShader(image, alpha), center, rotation, width, height);
}

extern "C" ZelSceneObject ZelSceneObject_makeLitImage(ZelImage image, uint32_t orientation, ZelPoint3d center,
                                                      ZelPoint3d rotation, ZelReal size, ZelReal alpha,
                                                      ZelColor specularColor, ZelReal shininess)
{
	if (!image)
		return nullptr;
	ZelReal width, height;
	imageQuadSize(image, orientation, size, width, height);
	// Lighting depends on normals, so the lit variant uses the quad that has them, while the unlit
	// one does without.
	return ZelSceneObject_makeQuadWithNormals(ZelShader_makeLitImageShader(image, alpha, specularColor, shininess),
	                                          center, rotation, width, height);
}

extern "C" ZelSceneObject ZelSceneObject_makeCube(ZelTransform transform, ZelShader frontShader, ZelShader leftShader,
                                                  ZelShader rightShader, ZelShader backShader, ZelShader topShader,
                                                  ZelShader bottomShader)
{
	// The array must follow the face order of makeCubeOfFaces; swapping two entries would put
	// shaders on the wrong sides.
	const ZelShader shaders[6] = {frontShader, leftShader, rightShader, backShader, topShader, bottomShader};
	ZelMesh quad = ZelMesh_makeQuad();
	// Every face gets the same mesh, whatever its index, and each face object holds its own
	// reference to it.
	return makeCubeOfFaces(transform, shaders, [quad](int) { return quad; });
}

extern "C" ZelSceneObject ZelSceneObject_makeCubeMulti(ZelTransform transform, ZelInteger columns, ZelInteger rows,
                                                       ZelInteger slices, ZelShader frontShader, ZelShader leftShader,
                                                       ZelShader rightShader, ZelShader backShader, ZelShader topShader,
                                                       ZelShader bottomShader)
{
	// Out-of-range counts are corrected rather than refused: 1 becomes 2 and 1000 becomes 512.
	columns = std::clamp<ZelInteger>(columns, 2, 512);
	rows = std::clamp<ZelInteger>(rows, 2, 512);
	slices = std::clamp<ZelInteger>(slices, 2, 512);
	const ZelShader shaders[6] = {frontShader, leftShader, rightShader, backShader, topShader, bottomShader};
	// Front and back share a plane, left and right another, top and bottom a
	// third.
	const ZelMesh planes[3] = {ZelMesh_makePlane(columns, rows), ZelMesh_makePlane(slices, rows),
	                           ZelMesh_makePlane(columns, slices)};
	// Indexed by face, giving an entry of planes. Face 4, the top, takes planes[2], which is
	// columns by slices; face 1, the left, takes planes[1], slices by rows.
	const int planeOfFace[6] = {0, 1, 1, 0, 2, 2};
	// Holds the new meshes while the faces are being built. Once each face has retained its mesh,
	// the matching release below leaves the cube as their keeper.
	for (ZelMesh plane : planes)
		ZelMesh_retain(plane);
	ZelSceneObject cube = makeCubeOfFaces(transform, shaders, [&](int face) { return planes[planeOfFace[face]]; });
	for (ZelMesh plane : planes)
		ZelMesh_release(plane);
	return cube;
}

extern "C" ZelSceneObject ZelSceneObject_makeCube1(ZelShader shader, ZelTransform transform)
{
	// The result is a mesh object, not a group: one shader covers all sides and getChildObjects
	// gives NULL. Use makeCube where sides need different shaders.
	return ZelSceneObject_makeMesh(ZelMesh_makeCube(), shader, transform);
}

extern "C" ZelSceneObject ZelSceneObject_makeCube_ZelShader(ZelShader shader, ZelTransform transform)
{
	return ZelSceneObject_makeCube1(shader, transform);
}

extern "C" ZelSceneObject ZelSceneObject_makeCube_ZelImage(ZelImage image, ZelTransform transform)
{
	return ZelSceneObject_makeCube1(ZelShader_make_ZelImage(image), transform);
}

extern "C" ZelSceneObject ZelSceneObject_makeCube_ZelColor(ZelColor color, ZelTransform transform)
{
	return ZelSceneObject_makeCube1(ZelShader_make_ZelColor(color), transform);
}

extern "C" ZelSceneObject ZelSceneObject_makeCube_ZelCubemap(ZelCubemap cubemap, ZelTransform transform)
{
	// Counts of 2 are the smallest that makeCubeMulti leaves unchanged. The six images are passed
	// in its parameter order, front, left, right, back, top, bottom.
	return ZelSceneObject_makeCubeMulti(
	    transform, 2, 2, 2, ZelShader_make_ZelImage(ZelCubemap_getFront(cubemap)),
	    ZelShader_make_ZelImage(ZelCubemap_getLeft(cubemap)), ZelShader_make_ZelImage(ZelCubemap_getRight(cubemap)),
	    ZelShader_make_ZelImage(ZelCubemap_getBack(cubemap)), ZelShader_make_ZelImage(ZelCubemap_getTop(cubemap)),
	    ZelShader_make_ZelImage(ZelCubemap_getBottom(cubemap)));
}

extern "C" ZelSceneObject ZelSceneObject_makeText(ZelText text, ZelFont font, bool scaleWithScene, float wrapWidth)
{
	// No transform parameter: a text starts at the identity and is placed afterwards with the
	// transform setters.
	ZelSceneObject object = makeOfType(ZelSceneObjectSubType_Text, ZelTransform_makeIdentity());
	ZelText_retain(text);
	ZelFont_retain(font);
	object->kind.text.text = text;
	object->kind.text.font = font;
	object->kind.text.scaleWithScene = scaleWithScene;
	object->kind.text.wrapWidth = wrapWidth;
	return object;
}

extern "C" ZelSceneObject ZelSceneObject_makePerspectiveCamera(ZelText name, ZelTransform transform, float fieldOfView,
                                                               float distanceMin, float distanceMax)
{
	// The 0 is the width, which belongs to the orthographic camera; that maker in turn passes 0
	// for the field of view.
	return makeCamera(ZelSceneObjectSubType_PerspectiveCamera, name, transform, fieldOfView, 0, distanceMin,
	                  distanceMax);
}

extern "C" ZelSceneObject ZelSceneObject_makeStereoCamera(ZelText name, ZelTransform transform, ZelReal fieldOfView,
                                                          ZelReal distanceMin, ZelReal distanceMax,
                                                          ZelReal confocalDistance, ZelReal intraocularDistance)
{
	ZelSceneObject camera = makeCamera(ZelSceneObjectSubType_StereoCamera, name, transform, float(fieldOfView), 0,
	                                   float(distanceMin), float(distanceMax));
	// Only this maker fills the two stereo distances; for the other cameras they read as 0.
	camera->kind.camera.confocalDistance = float(confocalDistance);
	camera->kind.camera.intraocularDistance = float(intraocularDistance);
	return camera;
}

extern "C" ZelSceneObject ZelSceneObject_makeOrthographicCamera(ZelText name, ZelTransform transform, float width,
                                                                float distanceMin, float distanceMax)
{
	return makeCamera(ZelSceneObjectSubType_OrthographicCamera, name, transform, 0, width, distanceMin, distanceMax);
}

extern "C" ZelSceneObject ZelSceneObject_makeFisheyeCamera(ZelText name, ZelTransform transform, ZelReal fieldOfView,
                                                           ZelReal vignetteWidth, ZelReal vignetteSharpness)
{
	ZelSceneObject camera =
	    makeCamera(ZelSceneObjectSubType_FisheyeCamera, name, transform, float(fieldOfView), 0, 0, 1000);
	camera->kind.camera.vignetteWidth = float(vignetteWidth);
	camera->kind.camera.vignetteSharpness = float(vignetteSharpness);
	return camera;
}

extern "C" ZelSceneObject ZelSceneObject_makeDefaultCamera(void)
{
	return ZelSceneObject_makePerspectiveCamera(
	    ZelText_make("default camera"),
	    eulerTransform(ZelPoint3d_make(0, 0, 1), ZelPoint3d_make(0, 0, 0), ZelPoint3d_make(1, 1, 1)), 90, 0.1f, 10);
}

extern "C" ZelSceneObject ZelSceneObject_makeAmbientLight(ZelColor color, float brightness)
{
	// Ambient light has no place or reach, so range, cone and sharpness are all 0.
	return makeLight(ZelSceneObjectSubType_AmbientLight, "Ambient Light", ZelTransform_makeIdentity(), color,
	                 brightness, 0, 0, 0);
}

extern "C" ZelSceneObject ZelSceneObject_makePointLight(ZelColor color, float brightness, ZelPoint3d position,
                                                        float range, float sharpness)
{
	// The position is stored only as the transform's translation, so moving the object moves the
	// light.
	return makeLight(ZelSceneObjectSubType_PointLight, "Point Light",
	                 eulerTransform(position, ZelPoint3d_make(0, 0, 0), ZelPoint3d_make(1, 1, 1)), color, brightness,
	                 range, 0, clampSharpness(sharpness));
}

extern "C" ZelSceneObject ZelSceneObject_makeSpotlight(ZelColor color, float brightness, ZelTransform transform,
                                                       float cone, float range, float sharpness)
{
	return makeLight(ZelSceneObjectSubType_SpotLight, "Spot Light", transform, color, brightness, range, cone,
	                 clampSharpness(sharpness));
}

// --- setters

extern "C" void ZelSceneObject_setChildObjects(ZelSceneObject object, ZelList_ZelSceneObject childObjects)
{
	if (!object || object->type != ZelSceneObjectSubType_Group)
		return;
	// Must run before anything is replaced. If A already holds B and B is given a list with A in
	// it, the walk opens A, meets B and refuses. The objects are only read, so a refusal changes
	// nothing and takes no reference to the list.
	if (isWithin(object, childObjects))
	{
		ZEL_LOG("Error: A group can't be among its own descendants; its children are left as they were.");
		return;
	}
	replace(object->kind.group.childObjects, childObjects);
}

extern "C" void ZelSceneObject_setMesh(ZelSceneObject object, ZelMesh mesh)
{
	if (object)
		replace(object->mesh, mesh);
}

extern "C" void ZelSceneObject_setShader(ZelSceneObject object, ZelShader shader)
{
	if (object)
		replace(object->shader, shader);
}

extern "C" void ZelSceneObject_setName(ZelSceneObject object, ZelText name)
{
	if (object)
		replace(object->name, name);
}

extern "C" void ZelSceneObject_setText(ZelSceneObject object, ZelText text)
{
	// In another kind the same bytes are numbers or a child list, and replace would release them
	// as if they were a text.
	if (object && object->type == ZelSceneObjectSubType_Text)
		replace(object->kind.text.text, text);
}

extern "C" void ZelSceneObject_setTextFont(ZelSceneObject object, ZelFont font)
{
	if (!object || object->type != ZelSceneObjectSubType_Text)
		return;
	// Same order as in replace, and for the same reason: setting the font already held must not
	// drop its last reference.
	ZelFont_retain(font);
	ZelFont_release(object->kind.text.font);
	object->kind.text.font = font;
}

extern "C" void ZelSceneObject_setTransform(ZelSceneObject object, ZelTransform transform)
{
	if (object)
		object->transform = transform;
}

extern "C" void ZelSceneObject_setTranslation(ZelSceneObject object, ZelPoint3d translation)
{
	if (object)
		object->transform.translation = translation;
}

extern "C" void ZelSceneObject_setScale(ZelSceneObject object, ZelPoint3d scale)
{
	if (object)
		object->transform.scale = scale;
}

extern "C" void ZelSceneObject_translate(ZelSceneObject object, ZelPoint3d delta)
{
	if (!object)
		return;
	ZelPoint3d &t = object->transform.translation;
	// The delta is added as given, not turned or scaled by the object's own rotation and scale:
	// (1, 2, 3) moved by (0, 0, -1) becomes (1, 2, 2).
	t = ZelPoint3d_make(t.x + delta.x, t.y + delta.y, t.z + delta.z);
}

extern "C" void ZelSceneObject_scale(ZelSceneObject object, ZelPoint3d factors)
{
	if (!object)
		return;
	ZelPoint3d &s = object->transform.scale;
	// Factors accumulate over calls: 2 scaled by 0.5 gives 1. A factor of 0 is final, as no later
	// factor can bring that axis back; only setScale or setTransform can.
	s = ZelPoint3d_make(s.x * factors.x, s.y * factors.y, s.z * factors.z);
}

extern "C" void ZelSceneObject_transform(ZelSceneObject object, ZelTransform transform)
{
	if (object)
		object->transform = ZelTransform_composite(object->transform, transform);
}

extern "C" void ZelSceneObject_setType(ZelSceneObject object, ZelSceneObjectSubType type)
{
	// Setting the same type again returns early, so a group keeps its children and a text its
	// text.
	if (!object || object->type == type)
		return;
	// Children and texts share their storage with numbers: neither may be
	// read as the other.
	if (ZelSceneObject_kindHoldsReferences(object->type) || ZelSceneObject_kindHoldsReferences(type))
		clearKind(object);
	// Written last because clearKind releases by the old type. Between two cameras nothing is
	// cleared, so a perspective camera turned orthographic keeps its near and far distances.
	object->type = type;
}

extern "C" void ZelSceneObject_setId(ZelSceneObject object, uint64_t id)
{
	// Nothing checks that the id is free; several objects may carry the same one.
	if (object)
		object->id = id;
}

extern "C" void ZelSceneObject_setRealSize(ZelSceneObject object, bool isRealSize)
{
	if (object)
		object->isRealSize = isRealSize;
}

extern "C" void ZelSceneObject_setPreservePhysicalSize(ZelSceneObject object, bool preservePhysicalSize)
{
	if (object)
		object->preservePhysicalSize = preservePhysicalSize;
}

namespace
{
// The camera values of an object whose storage holds numbers, else NULL.
decltype(_ZelSceneObject::kind.camera) *cameraOf(ZelSceneObject object)
{
	return object && !ZelSceneObject_kindHoldsReferences(object->type) ? &object->kind.camera : nullptr;
}

// The light view of the same storage, under the same test as cameraOf. The pointer leads into the
// object itself, so it must not outlive the object or a change of its type.
decltype(_ZelSceneObject::kind.light) *lightOf(ZelSceneObject object)
{
	return object && !ZelSceneObject_kindHoldsReferences(object->type) ? &object->kind.light : nullptr;
}

// Stricter than the two above: the fields include handles, so only an actual text object
// qualifies.
decltype(_ZelSceneObject::kind.text) *textOf(ZelSceneObject object)
{
	return object && object->type == ZelSceneObjectSubType_Text ? &object->kind.text : nullptr;
}
} // namespace

extern "C" void ZelSceneObject_setCameraFieldOfView(ZelSceneObject object, float fieldOfView)
{
	// For NULL, groups and texts the accessor gives NULL and the value is dropped without a
	// message.
	if (auto *camera = cameraOf(object))
		camera->fieldOfView = fieldOfView;
}

extern "C" void ZelSceneObject_setCameraDistanceMin(ZelSceneObject object, float distanceMin)
{
	if (auto *camera = cameraOf(object))
		camera->distanceMin = distanceMin;
}

extern "C" void ZelSceneObject_setCameraDistanceMax(ZelSceneObject object, float distanceMax)
{
	if (auto *camera = cameraOf(object))
		camera->distanceMax = distanceMax;
}

// --- getters

extern "C" ZelSceneObjectSubType ZelSceneObject_getType(ZelSceneObject object)
{
	return object ? object->type : ZelSceneObjectSubType_Empty;
}

extern "C" uint64_t ZelSceneObject_getId(ZelSceneObject object)
{
	return object ? object->id : 0;
}

extern "C" ZelText ZelSceneObject_getName(ZelSceneObject object)
{
	// The caller gets no reference of its own. To keep the name past the next setName or the
	// object's end, it has to retain it.
	return object ? object->name : nullptr;
}

extern "C" ZelMesh ZelSceneObject_getMesh(ZelSceneObject object)
{
	return object ? object->mesh : nullptr;
}

extern "C" ZelShader ZelSceneObject_getShader(ZelSceneObject object)
{
	return object ? object->shader : nullptr;
}

extern "C" ZelBlendMode ZelSceneObject_getBlendMode(ZelSceneObject object)
{
	return object ? object->blendMode : ZelBlendMode_Normal;
}

extern "C" bool ZelSceneObject_isRealSize(ZelSceneObject object)
{
	return object && object->isRealSize;
}

extern "C" bool ZelSceneObject_shouldPreservePhysicalSize(ZelSceneObject object)
{
	return object && object->preservePhysicalSize;
}

extern "C" ZelList_ZelSceneObject ZelSceneObject_getChildObjects(ZelSceneObject object)
{
	// Without the type test, a camera's or light's numbers would be handed out as a list.
	return object && object->type == ZelSceneObjectSubType_Group ? object->kind.group.childObjects : nullptr;
}

extern "C" ZelTransform ZelSceneObject_getTransform(ZelSceneObject object)
{
	return object ? object->transform : ZelTransform_makeIdentity();
}

extern "C" ZelPoint3d ZelSceneObject_getTranslation(ZelSceneObject object)
{
	return object ? object->transform.translation : ZelPoint3d_make(0, 0, 0);
}

extern "C" ZelText ZelSceneObject_getText(ZelSceneObject object)
{
	auto *text = textOf(object);
	return text ? text->text : nullptr;
}

extern "C" ZelFont ZelSceneObject_getTextFont(ZelSceneObject object)
{
	auto *text = textOf(object);
	// The default font stands in only when the object is not a text. A text made with a NULL font
	// returns NULL.
	return text ? text->font : ZelFont_makeDefault();
}

extern "C" bool ZelSceneObject_shouldTextScaleWithScene(ZelSceneObject object)
{
	auto *text = textOf(object);
	return text && text->scaleWithScene;
}

extern "C" float ZelSceneObject_getTextWrapWidth(ZelSceneObject object)
{
	auto *text = textOf(object);
	// A 0 here means there is no text object; a text that does not wrap reports +infinity instead.
	return text ? text->wrapWidth : 0;
}

// Defines one exported getter per use: `accessor` chooses the view of the storage and `field` the
// member. A result of 0 can be a stored 0 or mean that the object has no such storage, so callers
// who need the difference must ask for the type.
#define ZEL_SCENE_OBJECT_NUMBER_GETTER(Function, accessor, field)                                                      \
	extern "C" float ZelSceneObject_##Function(ZelSceneObject object)                                                  \
	{                                                                                                                  \
		auto *values = accessor(object);                                                                               \
		return values ? values->field : 0;                                                                             \
	}

// Expands to ZelSceneObject_getCameraFieldOfView, which reads fieldOfView through cameraOf. The
// first argument completes the function's name, so it has to match the header's declaration
// exactly.
ZEL_SCENE_OBJECT_NUMBER_GETTER(getCameraFieldOfView, cameraOf, fieldOfView)
ZEL_SCENE_OBJECT_NUMBER_GETTER(getCameraWidth, cameraOf, width)
ZEL_SCENE_OBJECT_NUMBER_GETTER(getCameraDistanceMin, cameraOf, distanceMin)
ZEL_SCENE_OBJECT_NUMBER_GETTER(getCameraDistanceMax, cameraOf, distanceMax)
ZEL_SCENE_OBJECT_NUMBER_GETTER(getCameraConfocalDistance, cameraOf, confocalDistance)
ZEL_SCENE_OBJECT_NUMBER_GETTER(getCameraIntraocularDistance, cameraOf, intraocularDistance)
ZEL_SCENE_OBJECT_NUMBER_GETTER(getCameraVignetteWidth, cameraOf, vignetteWidth)
ZEL_SCENE_OBJECT_NUMBER_GETTER(getCameraVignetteSharpness, cameraOf, vignetteSharpness)
ZEL_SCENE_OBJECT_NUMBER_GETTER(getLightBrightness, lightOf, brightness)
ZEL_SCENE_OBJECT_NUMBER_GETTER(getLightRange, lightOf, range)
ZEL_SCENE_OBJECT_NUMBER_GETTER(getLightCone, lightOf, cone)
ZEL_SCENE_OBJECT_NUMBER_GETTER(getLightSharpness, lightOf, sharpness)

extern "C" ZelColor ZelSceneObject_getLightColor(ZelSceneObject object)
{
	auto *light = lightOf(object);
	return light ? light->color : ZelColor{0, 0, 0, 0};
}
