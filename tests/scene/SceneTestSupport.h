// Helpers of the mesh and scene-object tests.
#pragma once

#include "ZelHeap.h"
#include "ZelList_ZelSceneObject.h"
#include "ZelMesh.h"
#include "ZelSceneObject.h"

#include <initializer_list>
#include <vector>

namespace scene_test
{
// Holds one reference on a heap value (mesh, scene object, list) for a scope.
template <typename T> struct Held
{
	explicit Held(T value) : value(value) { ZelRetain((const void *)value); }
	~Held() { ZelRelease((const void *)value); }
	Held(const Held &) = delete;
	Held &operator=(const Held &) = delete;
	T value;
	operator T() const { return value; }
};

// A malloc'ed copy of the values, as mesh makers take arrays over (NULL for
// an empty vector).
template <typename V> V *handOver(const std::vector<V> &values)
{
	if (values.empty())
		return nullptr;
	auto *array = static_cast<V *>(malloc(values.size() * sizeof(V)));
	std::copy(values.begin(), values.end(), array);
	return array;
}

// A mesh of the given arrays (each may be empty).
inline ZelMesh makeMesh(const std::vector<float> &positions, const std::vector<float> &normals,
                        const std::vector<float> &textureCoordinates, const std::vector<float> &colors,
                        const std::vector<unsigned int> &elements,
                        ZelMesh_ElementAssemblyMethod method = ZelMesh_IndividualTriangles)
{
	return ZelMesh_makeFromCPUBuffers((unsigned int)(positions.size() / 3), handOver(positions), handOver(normals),
	                                  handOver(textureCoordinates), handOver(colors), (unsigned int)elements.size(),
	                                  handOver(elements), method);
}

// The mesh's arrays, copied out.
struct MeshArrays
{
	unsigned int vertexCount = 0, elementCount = 0;
	std::vector<float> positions, normals, textureCoordinates, colors;
	std::vector<unsigned int> elements;
	bool hasNormals = false, hasTextureCoordinates = false, hasColors = false;
};

inline MeshArrays arraysOf(ZelMesh mesh)
{
	MeshArrays a;
	float *p = nullptr, *n = nullptr, *t = nullptr, *c = nullptr;
	unsigned int *e = nullptr;
	ZelMesh_getCPUBuffers(mesh, &a.vertexCount, &p, &n, &t, &c, &a.elementCount, &e);
	if (p)
		a.positions.assign(p, p + 3 * a.vertexCount);
	if (n)
		a.normals.assign(n, n + 3 * a.vertexCount);
	if (t)
		a.textureCoordinates.assign(t, t + 2 * a.vertexCount);
	if (c)
		a.colors.assign(c, c + 4 * a.vertexCount);
	if (e)
		a.elements.assign(e, e + a.elementCount);
	a.hasNormals = n != nullptr;
	a.hasTextureCoordinates = t != nullptr;
	a.hasColors = c != nullptr;
	return a;
}

// A transform that only moves.
inline ZelTransform translation(float x, float y, float z)
{
	return ZelTransform_makeEuler(ZelPoint3d_make(x, y, z), ZelPoint3d_make(0, 0, 0), ZelPoint3d_make(1, 1, 1));
}

// A new list holding the objects (new, unowned).
inline ZelList_ZelSceneObject listOf(std::initializer_list<ZelSceneObject> objects)
{
	ZelList_ZelSceneObject list = ZelListCreate_ZelSceneObject();
	for (ZelSceneObject o : objects)
		ZelListAppendValue_ZelSceneObject(list, o);
	return list;
}
} // namespace scene_test
