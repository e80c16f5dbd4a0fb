// Operations over whole scene trees: the iterative walk with model matrices,
// the in-place walk and the tree-wide setters built on it, searches, the
// camera and lights a renderer draws with, flattening into world-space meshes,
// bounds, centring and normalising, and counts.
#include "ZelSceneObjectInternal.h"

#include "ZelList_ZelColor.h"
#include "ZelList_ZelSceneObject.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <list>
#include <vector>

namespace
{
// One pending run of siblings in the walk: borrowed from a child list, under
// their parent's model matrix.
struct TreeState
{
	// Both fields are read from the child list when the run is queued, so a visitor must not
	// change a list whose run is still pending.
	uint64_t count;
	ZelSceneObject *objects;
	// Held by value, because the matrix it comes from is a local of the loop pass that queued the
	// run.
	float parentMatrix[16];
};

// Matrices are column-major: elements 12, 13 and 14 hold the translation, which appendMesh and
// ZelSceneObject_meshBounds read directly.
const float identityMatrix[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};

// parent × the object's own transform.
void modelMatrixOf(ZelSceneObject object, const float parent[16], float out[16])
{
	float local[16];
	ZelTransform_getMatrix(object->transform, local);
	ZelTransform_multiplyMatrices4x4(local, parent, out);
}

// The type test has to come first: kind is a union, so reading childObjects from a camera or a
// light would take the bytes of its floats for a pointer. Other kinds give null, which the callers
// hand to the list functions as a list without elements.
ZelList_ZelSceneObject childrenOf(ZelSceneObject object)
{
	return object->type == ZelSceneObjectSubType_Group ? object->kind.group.childObjects : nullptr;
}

// Recursive, parent before children, so the depth of the tree is the depth of the call stack. A
// null object ends its branch.
void applyFrom(ZelSceneObject object, const float parent[16], const ZelSceneObjectApplier &applier)
{
	if (!object)
		return;
	float matrix[16];
	// The matrix is computed before the applier runs. If the applier changes the object's
	// transform, the children still get the matrix of the old one.
	modelMatrixOf(object, parent, matrix);
	applier(object, matrix);
	// Read after the applier, so children it has just set on the object are walked too.
	ZelList_ZelSceneObject children = childrenOf(object);
	uint64_t count = ZelListGetCount_ZelSceneObject(children);
	// List indexes run from 1 to count.
	for (uint64_t i = 1; i <= count; ++i)
	{
		ZelSceneObject child = ZelListGetValue_ZelSceneObject(children, i);
		applyFrom(child, matrix, applier);
		ZelListSetValue_ZelSceneObject(children, child, i, false);
	}
}

// Depth-first search, an object before its children. On success `ancestors` has gained the groups
// from the root down to the match's parent, but not the match itself; on failure it ends as it
// began. For a match x in group B in group A, A and then B are appended.
bool search(ZelSceneObject object, const std::function<bool(ZelSceneObject)> &matches, ZelList_ZelSceneObject ancestors,
            ZelSceneObject *found)
{
	if (!object)
		return false;
	// Tested before the type, so a group can match as well. If the root itself matches, nothing is
	// added to `ancestors`.
	if (matches(object))
	{
		if (found)
			*found = object;
		return true;
	}
	if (object->type != ZelSceneObjectSubType_Group)
		return false;
	// Pushed before descending, so that a match deeper down finds the path to it already complete.
	ZelListAppendValue_ZelSceneObject(ancestors, object);
	bool success = false;
	ZelListForeach_ZelSceneObject(childrenOf(object),
	                              [&](ZelSceneObject child)
	                              {
		                              // The callback's result tells the list walk whether to go
		                              // on: the first match stops it, and later siblings can't
		                              // overwrite `found`.
		                              success = search(child, matches, ancestors, found);
		                              return !success;
	                              });
	// Only a group without a match is taken off again; on success each level leaves its entry in
	// place, which builds the path.
	if (!success)
		ZelListRemoveLastValue_ZelSceneObject(ancestors);
	return success;
}

// A copy of the object carrying the world transform of its model matrix.
ZelSceneObject copyInWorld(ZelSceneObject object, const float modelMatrix[16])
{
	ZelSceneObject copy = ZelSceneObject_copy(object);
	copy->transform = ZelTransform_makeFromMatrix4x4(modelMatrix);
	return copy;
}

// The box enclosing both boxes.
ZelBoundingBox merged(const ZelBoundingBox &a, const ZelBoundingBox &b)
{
	const float ac[3] = {a.center.x, a.center.y, a.center.z}, as[3] = {a.size.x, a.size.y, a.size.z};
	const float bc[3] = {b.center.x, b.center.y, b.center.z}, bs[3] = {b.size.x, b.size.y, b.size.z};
	float center[3], size[3];
	for (int axis = 0; axis < 3; ++axis)
	{
		double lo = std::min(double(ac[axis]) - as[axis] / 2.0, double(bc[axis]) - bs[axis] / 2.0);
		double hi = std::max(double(ac[axis]) + as[axis] / 2.0, double(bc[axis]) + bs[axis] / 2.0);
		center[axis] = float((lo + hi) / 2);
		size[axis] = float(hi - lo);
	}
	return {ZelPoint3d_make(center[0], center[1], center[2]), ZelPoint3d_make(size[0], size[1], size[2])};
}

// --- flattening

enum PrimitiveClass
{
	triangleClass,
	lineClass,
	pointClass,
	noClass,
};

PrimitiveClass classOf(ZelMesh_ElementAssemblyMethod method)
{
	switch (method)
	{
	case ZelMesh_IndividualTriangles:
	case ZelMesh_TriangleStrip:
	case ZelMesh_TriangleFan:
		return triangleClass;
	case ZelMesh_IndividualLines:
	case ZelMesh_LineStrip:
		return lineClass;
	case ZelMesh_Points:
		return pointClass;
	}
	// Reached for a method value outside the enumerators above; such meshes are left out of the
	// flattened result.
	return noClass;
}

// One class's merged mesh as it is filled.
struct FlatClass
{
	// The two totals come from the counting pass and size the buffers; vertexCount and
	// elementCount advance in the filling pass.
	unsigned int vertexTotal = 0;
	unsigned int primitiveTotal = 0;
	unsigned int faceCulling = 1; // triangles: the last seen
	ZelReal primitiveSize = 0;    // lines and points: the last seen
	float *positions = nullptr, *normals = nullptr, *textureCoordinates = nullptr;
	unsigned int *elements = nullptr;
	unsigned int vertexCount = 0, elementCount = 0; // filled so far
};

// In the order of PrimitiveClass: triangles, lines, points.
constexpr unsigned int cornersPerPrimitive[3] = {3, 2, 1};

// Appends one mesh's vertices (transformed) and its primitives, split into
// separate triangles, lines or points, to its class. Primitives naming
// vertices the mesh lacks are left out.
void appendMesh(FlatClass &flat, ZelMesh mesh, const float m[16], bool &anyTextureCoordinates)
{
	unsigned int vertexCount = 0, elementCount = 0;
	float *positions = nullptr, *normals = nullptr, *textureCoordinates = nullptr;
	unsigned int *elements = nullptr;
	ZelMesh_getCPUBuffers(mesh, &vertexCount, &positions, &normals, &textureCoordinates, nullptr, &elementCount,
	                      &elements);
	// Where this mesh's vertices start in the merged buffers. Its element values count from its
	// own first vertex, so emit adds this offset: with 10 vertices already there, corner 2 becomes
	// 12.
	unsigned int base = flat.vertexCount;
	for (unsigned int i = 0; i < vertexCount && positions; ++i)
	{
		const float *p = positions + 3 * i;
		float *out = flat.positions + 3 * (base + i);
		// The matrix times the point, with the translation in elements 12 to 14 added.
		for (int r = 0; r < 3; ++r)
			out[r] = m[r] * p[0] + m[4 + r] * p[1] + m[8 + r] * p[2] + m[12 + r];
		float *normalOut = flat.normals + 3 * (base + i);
		if (normals)
		{
			// A normal is a direction, so the translation is left out here. The result isn't
			// brought to unit length, so a scale in the matrix changes its length.
			const float *n = normals + 3 * i;
			for (int r = 0; r < 3; ++r)
				normalOut[r] = m[r] * n[0] + m[4 + r] * n[1] + m[8 + r] * n[2];
		}
		else
			normalOut[0] = normalOut[1] = normalOut[2] = 0;
		// Zeros fill in for a mesh without texture coordinates, because the meshes of a class
		// share one buffer and another one may have them.
		float *coordinateOut = flat.textureCoordinates + 2 * (base + i);
		coordinateOut[0] = textureCoordinates ? textureCoordinates[2 * i] : 0;
		coordinateOut[1] = textureCoordinates ? textureCoordinates[2 * i + 1] : 0;
	}
	// One flag for all three classes: a single mesh with coordinates makes each merged mesh keep
	// its buffer.
	if (textureCoordinates)
		anyTextureCoordinates = true;
	flat.vertexCount += vertexCount;

	// Without an element list the vertices are used in order, as if the list were 0, 1, 2 and so
	// on.
	unsigned int n = elements ? elementCount : vertexCount;
	auto e = [elements](unsigned int i) { return elements ? elements[i] : i; };
	// Checks all corners before writing any, so a primitive is added whole or not at all. The test
	// uses the mesh's own vertex count, before the offset is added; afterwards a bad corner could
	// name a vertex of another mesh.
	auto emit = [&](std::initializer_list<unsigned int> corners)
	{
		for (unsigned int corner : corners)
			if (corner >= vertexCount)
				return;
		for (unsigned int corner : corners)
			flat.elements[flat.elementCount++] = corner + base;
	};
	switch (ZelMesh_getElementAssemblyMethod(mesh))
	{
	case ZelMesh_IndividualTriangles:
		// An incomplete last triangle is dropped: 7 elements give the triangles at 0 and 3. Adding
		// to i rather than subtracting from the unsigned n keeps a count below 2 from wrapping
		// round.
		for (unsigned int i = 0; i + 2 < n; i += 3)
			emit({e(i), e(i + 1), e(i + 2)});
		break;
	case ZelMesh_TriangleStrip:
		// Each triangle in a strip turns the other way from the one before, so odd ones have their
		// first two corners swapped to keep one facing for culling. The strip 0, 1, 2, 3 gives (0,
		// 1, 2) and (2, 1, 3).
		for (unsigned int i = 2; i < n; ++i)
			if (i % 2 == 0)
				emit({e(i - 2), e(i - 1), e(i)});
			else
				emit({e(i - 1), e(i - 2), e(i)});
		break;
	case ZelMesh_TriangleFan:
		// The triangles share the first corner: 0, 1, 2, 3, 4 gives (0, 1, 2), (0, 2, 3) and (0,
		// 3, 4).
		for (unsigned int i = 2; i < n; ++i)
			emit({e(0), e(i - 1), e(i)});
		break;
	case ZelMesh_IndividualLines:
		// An odd last element has no partner and is dropped.
		for (unsigned int i = 0; i + 1 < n; i += 2)
			emit({e(i), e(i + 1)});
		break;
	case ZelMesh_LineStrip:
		// n elements give n - 1 lines, each starting where the one before it ended.
		for (unsigned int i = 1; i < n; ++i)
			emit({e(i - 1), e(i)});
		break;
	case ZelMesh_Points:
		for (unsigned int i = 0; i < n; ++i)
			emit({e(i)});
		break;
	}
}
} // namespace

// Walks with an explicit stack of sibling runs instead of recursion. A run is finished before any
// of its children are visited, and the run queued last comes next: for a root with groups A and B
// the order is the root, A, B, B's children, then A's children. The order decides which camera
// ZelSceneObject_findCamera returns.
void ZelSceneObject_visit(ZelSceneObject object, const ZelSceneObjectVisitor &visitor)
{
	if (!object)
		return;
	ZelSceneObject root = object;
	std::list<TreeState> work;
	// The root is treated as a run of one sibling under the identity matrix.
	work.push_front(TreeState{1, &root, {}});
	memcpy(work.front().parentMatrix, identityMatrix, sizeof identityMatrix);
	while (!work.empty())
	{
		// Copied out before the pop, since the pop destroys the node and the loop below pushes new
		// ones.
		TreeState run = work.front();
		work.pop_front();
		for (uint64_t i = 0; i < run.count; ++i)
		{
			ZelSceneObject current = run.objects[i];
			if (!current)
				continue;
			float matrix[16];
			modelMatrixOf(current, run.parentMatrix, matrix);
			// A visitor that returns false ends the whole walk, not just this branch.
			if (!visitor(current, matrix))
				return;
			// Read after the visitor returns, so a change it makes to the current object's own
			// children is seen.
			ZelList_ZelSceneObject children = childrenOf(current);
			if (uint64_t count = ZelListGetCount_ZelSceneObject(children))
			{
				work.push_front(TreeState{count, ZelListGetData_ZelSceneObject(children), {}});
				memcpy(work.front().parentMatrix, matrix, sizeof matrix);
			}
		}
	}
}

// Unlike ZelSceneObject_visit it goes down into each child before the next sibling, and it can't
// be stopped early.
void ZelSceneObject_apply(ZelSceneObject object, const ZelSceneObjectApplier &applier)
{
	applyFrom(object, identityMatrix, applier);
}

// Sets the mode on the object and its descendants, groups included.
extern "C" void ZelSceneObject_setBlendMode(ZelSceneObject object, ZelBlendMode blendMode)
{
	ZelSceneObject_apply(object, [blendMode](ZelSceneObject o, const float *) { o->blendMode = blendMode; });
}

extern "C" void ZelSceneObject_setFaceCulling(ZelSceneObject object, unsigned int faceCulling)
{
	ZelSceneObject_apply(object,
	                     [faceCulling](ZelSceneObject o, const float *)
	                     {
		                     if (!o->mesh)
			                     return;
		                     // The mesh may be shared with other objects, so the setting goes on a
		                     // shallow copy that only this object receives.
		                     ZelMesh culled = ZelMesh_copyShallow(o->mesh);
		                     ZelMesh_setFaceCulling(culled, faceCulling);
		                     ZelSceneObject_setMesh(o, culled);
	                     });
}

// Takes the first object, in depth-first order, whose name equals the given one.
// ZelSceneObject_findCamera differs in accepting a part of the name.
extern "C" bool ZelSceneObject_find(ZelSceneObject root, ZelText name, ZelList_ZelSceneObject ancestors,
                                    ZelSceneObject *found)
{
	return search(
	    root, [name](ZelSceneObject o) { return ZelText_areEqual(o->name, name); }, ancestors, found);
}

extern "C" bool ZelSceneObject_findById(ZelSceneObject root, uint64_t id, ZelList_ZelSceneObject ancestors,
                                        ZelSceneObject *found)
{
	return search(
	    root, [id](ZelSceneObject o) { return o->id == id; }, ancestors, found);
}

// The root counts too: looking for a group in a tree whose root is a group gives the root, with
// nothing added to `ancestors`.
extern "C" bool ZelSceneObject_findWithType(ZelSceneObject root, ZelSceneObjectSubType type,
                                            ZelList_ZelSceneObject ancestors, ZelSceneObject *found)
{
	return search(
	    root, [type](ZelSceneObject o) { return o->type == type; }, ancestors, found);
}

// Gives a copy whose transform is the camera's world transform, so it no longer depends on its
// parents. If no camera fits, `camera` is left as it was.
extern "C" bool ZelSceneObject_findCamera(ZelSceneObject root, ZelText name, ZelSceneObject *camera)
{
	bool found = false;
	ZelSceneObject_visit(root,
	                     [&](ZelSceneObject o, const float *matrix)
	                     {
		                     if (!ZelSceneObject_isCamera(o->type))
			                     return true;
		                     // A null name accepts any camera. Otherwise the camera's name must
		                     // contain the text, and a camera without a name is passed over.
		                     if (name && (!o->name || !strstr(o->name, name)))
			                     return true;
		                     found = true;
		                     if (camera)
			                     *camera = copyInWorld(o, matrix);
		                     return false;
	                     });
	return found;
}

// Collects the lights in one walk. Point and spot lights come back as copies with world
// transforms, while ambient lights are reduced to one colour and one brightness. Each output
// pointer may be null.
extern "C" void ZelSceneObject_findLights(ZelSceneObject root, ZelColor *ambientColor, float *ambientBrightness,
                                          ZelList_ZelSceneObject *pointLights, ZelList_ZelSceneObject *spotLights)
{
	float brightness = 0;
	ZelList_ZelSceneObject points = ZelListCreate_ZelSceneObject();
	ZelList_ZelSceneObject spots = ZelListCreate_ZelSceneObject();
	ZelList_ZelColor ambientColors = ZelListCreate_ZelColor();
	// This list is only used here; the reference is given up once the average has been taken.
	ZelList_ZelColor_retain(ambientColors);
	bool anyLight = false;
	ZelSceneObject_visit(root,
	                     [&](ZelSceneObject o, const float *matrix)
	                     {
		                     if (o->type == ZelSceneObjectSubType_SpotLight)
			                     ZelListAppendValue_ZelSceneObject(spots, copyInWorld(o, matrix));
		                     else if (o->type == ZelSceneObjectSubType_PointLight)
			                     ZelListAppendValue_ZelSceneObject(points, copyInWorld(o, matrix));
		                     else if (o->type == ZelSceneObjectSubType_AmbientLight)
		                     {
			                     // Colours are averaged but brightnesses are added: ambient lights
			                     // of 0.1 and 0.2 give a brightness of 0.3 in their mean colour.
			                     ZelListAppendValue_ZelColor(ambientColors, o->kind.light.color);
			                     brightness += o->kind.light.brightness;
		                     }
		                     else
			                     return true;
		                     // A light of any kind turns the default lighting off. A scene with
		                     // just one spot light therefore gets an ambient brightness of 0 and
		                     // no point lights.
		                     anyLight = true;
		                     return true;
	                     });
	ZelColor color;
	if (anyLight)
		color = ZelColor_average(ambientColors);
	else
	{
		// The default lighting: a little white ambient light and three
		// white point lights.
		color = ZelColor{1, 1, 1, 1};
		brightness = 0.05f;
		struct DefaultLight
		{
			float brightness;
			ZelPoint3d position;
			float sharpness;
		};
		const DefaultLight lights[3] = {
		    {0.7f, {-1, 1, 1}, 0.5f}, {0.2f, {0.5f, 0, 1}, 0}, {0.15f, {1, 0.75f, -0.5f}, 0}};
		for (const DefaultLight &light : lights)
			ZelListAppendValue_ZelSceneObject(points,
			                                  ZelSceneObject_makePointLight(ZelColor{1, 1, 1, 1}, light.brightness,
			                                                                light.position, 5, light.sharpness));
	}
	ZelList_ZelColor_release(ambientColors);
	if (ambientColor)
		*ambientColor = color;
	if (ambientBrightness)
		*ambientBrightness = brightness;
	for (auto [list, out] : {std::pair{points, pointLights}, std::pair{spots, spotLights}})
	{
		if (out)
			*out = list;
		else
		{
			// An unwanted list has no references yet, so releasing it alone would not balance;
			// retaining and then releasing takes the count to one and back, which frees it.
			ZelList_ZelSceneObject_retain(list);
			ZelList_ZelSceneObject_release(list);
		}
	}
}

// Two passes over the same tree: the first adds up vertices and primitives per class, the second
// fills buffers of exactly that capacity. The tree must not change between them. Gives one mesh
// object if a single class occurs, a group of two or three otherwise, and null if there are no
// primitives.
extern "C" ZelSceneObject ZelSceneObject_flatten(ZelSceneObject root)
{
	FlatClass classes[3];
	ZelSceneObject_visit(root,
	                     [&](ZelSceneObject o, const float *)
	                     {
		                     PrimitiveClass c = o->mesh ? classOf(ZelMesh_getElementAssemblyMethod(o->mesh)) : noClass;
		                     if (c == noClass)
			                     return true;
		                     unsigned int vertexCount = 0;
		                     ZelMesh_getCPUBuffers(o->mesh, &vertexCount, nullptr, nullptr, nullptr, nullptr, nullptr,
		                                           nullptr);
		                     classes[c].vertexTotal += vertexCount;
		                     // Must be at least the number of primitives appendMesh will emit for
		                     // the mesh, because the element buffer is sized from it and emit does
		                     // no capacity check.
		                     classes[c].primitiveTotal += ZelMesh_getSplitPrimitiveCount(o->mesh);
		                     // One merged mesh can hold just one setting, so the last mesh visited
		                     // decides for its class.
		                     if (c == triangleClass)
			                     classes[c].faceCulling = ZelMesh_getFaceCulling(o->mesh);
		                     else
			                     classes[c].primitiveSize = ZelMesh_getPrimitiveSize(o->mesh);
		                     return true;
	                     });
	// Also the way out for a null root, for which the walk visits nothing.
	if (std::all_of(std::begin(classes), std::end(classes), [](const FlatClass &c) { return c.primitiveTotal == 0; }))
		return nullptr;

	for (int c = 0; c < 3; ++c)
		if (classes[c].primitiveTotal)
			ZelMesh_allocateCPUBuffers(classes[c].vertexTotal, &classes[c].positions, &classes[c].normals,
			                           &classes[c].textureCoordinates, nullptr,
			                           classes[c].primitiveTotal * cornersPerPrimitive[c], &classes[c].elements);
	bool anyTextureCoordinates = false;
	ZelSceneObject_visit(root,
	                     [&](ZelSceneObject o, const float *matrix)
	                     {
		                     PrimitiveClass c = o->mesh ? classOf(ZelMesh_getElementAssemblyMethod(o->mesh)) : noClass;
		                     // A class without primitives got no buffers, so its meshes must be
		                     // skipped even if they have vertices.
		                     if (c != noClass && classes[c].primitiveTotal)
			                     appendMesh(classes[c], o->mesh, matrix, anyTextureCoordinates);
		                     return true;
	                     });

	const ZelMesh_ElementAssemblyMethod methods[3] = {ZelMesh_IndividualTriangles, ZelMesh_IndividualLines,
	                                                  ZelMesh_Points};
	std::vector<ZelSceneObject> parts;
	for (int c = 0; c < 3; ++c)
	{
		FlatClass &flat = classes[c];
		if (!flat.primitiveTotal)
			continue;
		// If no mesh had coordinates, the buffers hold only zeros; the merged meshes are then made
		// without any.
		if (!anyTextureCoordinates)
		{
			free(flat.textureCoordinates);
			flat.textureCoordinates = nullptr;
		}
		// Passes the filled element count, not the allocated one, since primitives with bad
		// corners were left out and the end of the buffer may be unwritten.
		ZelMesh mesh =
		    ZelMesh_makeFromCPUBuffers(flat.vertexCount, flat.positions, flat.normals, flat.textureCoordinates, nullptr,
		                               flat.elementCount, flat.elements, methods[c]);
		if (c == triangleClass)
			ZelMesh_setFaceCulling(mesh, flat.faceCulling);
		else
			ZelMesh_setPrimitiveSize(mesh, flat.primitiveSize);
		// The vertices are already in world space, hence the identity transform.
		parts.push_back(ZelSceneObject_makeMesh(mesh, nullptr, ZelTransform_makeIdentity()));
	}
	if (parts.size() == 1)
		return parts.front();
	ZelList_ZelSceneObject children = ZelListCreate_ZelSceneObject();
	for (ZelSceneObject part : parts)
		ZelListAppendValue_ZelSceneObject(children, part);
	return ZelSceneObject_makeGroup(children, ZelTransform_makeIdentity());
}

// Returns false without touching `box` when there is nothing to measure. `box` may be null for a
// caller that only wants the answer.
extern "C" bool ZelSceneObject_meshBounds(ZelSceneObject object, ZelBoundingBox *box, const float modelMatrix[16])
{
	if (!object || ZelSceneObject_getVertexCount(object) == 0)
		return false;
	ZelBoundingBox result;
	// For these objects only the position counts: a box of size zero at the matrix's translation.
	if (object->isRealSize || object->type == ZelSceneObjectSubType_Text)
		result = {ZelPoint3d_make(modelMatrix[12], modelMatrix[13], modelMatrix[14]), ZelPoint3d_make(0, 0, 0)};
	else
	{
		result = ZelMesh_bounds(object->mesh, modelMatrix);
		if (object->shader)
		{
			// A shader may draw the mesh larger than its vertices say. The size is scaled and the
			// centre kept, so the box grows evenly on both sides.
			float scale = object->shader->objectScale;
			result.size = ZelPoint3d_make(result.size.x * scale, result.size.y * scale, result.size.z * scale);
		}
	}
	if (box)
		*box = result;
	return true;
}

// The walk starts from the identity matrix, so the object's own transform is part of the result:
// the box lies in the space of the object's parent. A tree without vertices gives a box of zeros.
extern "C" ZelBoundingBox ZelSceneObject_bounds(ZelSceneObject object)
{
	ZelBoundingBox bounds{};
	bool any = false;
	ZelSceneObject_visit(object,
	                     [&](ZelSceneObject o, const float *matrix)
	                     {
		                     ZelBoundingBox box;
		                     if (ZelSceneObject_meshBounds(o, &box, matrix))
		                     {
			                     // The first box is taken as it is; merging it with the zero box
			                     // would pull the origin into the bounds.
			                     bounds = any ? merged(bounds, box) : box;
			                     any = true;
		                     }
		                     return true;
	                     });
	return bounds;
}

extern "C" void ZelSceneObject_center(ZelSceneObject object)
{
	if (!object)
		return;
	// The centre already includes the object's translation, so subtracting it moves the box onto
	// the origin. With translation 3 and centre 5 the new translation is -2, a shift of -5.
	ZelPoint3d c = ZelSceneObject_bounds(object).center;
	ZelPoint3d &t = object->transform.translation;
	t = ZelPoint3d_make(t.x - c.x, t.y - c.y, t.z - c.z);
}

extern "C" void ZelSceneObject_normalize(ZelSceneObject object)
{
	if (!object)
		return;
	ZelPoint3d size = ZelSceneObject_bounds(object).size;
	float largest = std::max({size.x, size.y, size.z});
	// Avoids dividing by almost zero for an empty tree or one that is a single point; the object
	// then stays as it is.
	if (std::fabs(largest) < 0.00001f)
		return;
	float factor = 1 / largest;
	// Translation is scaled along with scale, so the whole object shrinks or grows about its
	// parent's origin. A box of largest size 4 with its centre at 8 gets factor 0.25 and ends with
	// size 1 and centre 2; it isn't centred.
	ZelPoint3d &s = object->transform.scale, &t = object->transform.translation;
	s = ZelPoint3d_make(s.x * factor, s.y * factor, s.z * factor);
	t = ZelPoint3d_make(t.x * factor, t.y * factor, t.z * factor);
}

extern "C" unsigned int ZelSceneObject_getVertexCount(ZelSceneObject object)
{
	unsigned int count = 0;
	if (object)
		ZelMesh_getCPUBuffers(object->mesh, &count, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr);
	return count;
}

extern "C" unsigned int ZelSceneObject_getElementCount(ZelSceneObject object)
{
	unsigned int count = 0;
	if (object)
		ZelMesh_getCPUBuffers(object->mesh, nullptr, nullptr, nullptr, nullptr, nullptr, &count, nullptr);
	return count;
}

// Adds to the totals rather than setting them, so the caller must zero them first. Any of the
// pointers may be null.
extern "C" void ZelSceneObject_getStatistics(ZelSceneObject object, unsigned long *descendantCount,
                                             unsigned long *totalVertexCount, unsigned long *totalElementCount)
{
	if (!object)
		return;
	ZelList_ZelSceneObject children = childrenOf(object);
	// Counts direct children only; the recursion adds the deeper ones. The object itself isn't
	// counted here, though its vertices and elements are below. A group of two, one of them a
	// group of three, gives 5.
	if (descendantCount)
		*descendantCount += ZelListGetCount_ZelSceneObject(children);
	if (totalVertexCount)
		*totalVertexCount += ZelSceneObject_getVertexCount(object);
	if (totalElementCount)
		*totalElementCount += ZelSceneObject_getElementCount(object);
	ZelListForeach_ZelSceneObject(children,
	                              [&](ZelSceneObject child)
	                              {
		                              ZelSceneObject_getStatistics(child, descendantCount, totalVertexCount,
		                                                           totalElementCount);
		                              return true;
	                              });
}
