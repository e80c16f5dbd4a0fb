// Mesh utility: normals, seams, spherical and cubic texture coordinates and
// the removal of unused vertices. Every operation is one read of the mesh's
// CPU arrays, one computation and one write-back (which uploads anew).
#include "ZelMeshUtility.h"

#include "ZelLog.h"
#include "ZelTypeCommon.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <vector>

// Reads a snapshot of a mesh's arrays, computes from it and writes the result back through
// ZelMesh_setCPUBuffers; a step that follows a write takes a new snapshot. Operations that keep
// the vertex count return the arrays they did not change and add one new array, while those that
// change the count rebuild the vertices in GrowingVertices. The spherical projection depends on
// order: the seam appends duplicates behind the original vertices, the projection shifts them by
// their index, and only then are unused vertices removed. The cubic projections share one choice
// of face and one scaling by the bounding box.
ZEL_MODULE_DETAILS(ZelMeshUtility, "{\"title\":\"Mesh Utility\","
                                   "\"description\":\"Normals, seams and texture coordinates of meshes.\","
                                   "\"keywords\":[],"
                                   "\"version\":\"1.0.0\","
                                   "\"dependencies\":[\"ZelMesh\",\"ZelPoint3d\"]}")

namespace
{
// A mesh's CPU arrays as ZelMesh_getCPUBuffers hands them out (borrowed).
struct Arrays
{
	unsigned int vertexCount = 0;
	float *positions = nullptr;
	float *normals = nullptr;
	float *textureCoordinates = nullptr;
	float *colors = nullptr;
	unsigned int elementCount = 0;
	unsigned int *elements = nullptr;

	explicit Arrays(ZelMesh mesh)
	{
		ZelMesh_getCPUBuffers(mesh, &vertexCount, &positions, &normals, &textureCoordinates, &colors, &elementCount,
		                      &elements);
	}

	ZelPoint3d position(unsigned int i) const
	{
		return ZelPoint3d_make(positions[3 * i], positions[3 * i + 1], positions[3 * i + 2]);
	}
	ZelPoint3d normal(unsigned int i) const
	{
		return ZelPoint3d_make(normals[3 * i], normals[3 * i + 1], normals[3 * i + 2]);
	}
	// Without elements the vertices are taken in order, so element 4 is vertex 4.
	unsigned int index(unsigned int e) const { return elements ? elements[e] : e; }

	// Calls `triangle` with the first element's position t and the three
	// vertex indices of each whole triangle whose vertices exist.
	void forEachTriangle(
	    const std::function<void(unsigned int t, unsigned int a, unsigned int b, unsigned int c)> &triangle) const
	{
		// The test adds 2 to t because n - 2 would wrap around for an unsigned n below 2. With n =
		// 7 the triples start at 0 and 3, and element 6 is left over.
		unsigned int n = elements ? elementCount : vertexCount;
		for (unsigned int t = 0; t + 2 < n; t += 3)
		{
			unsigned int a = index(t), b = index(t + 1), c = index(t + 2);
			if (a < vertexCount && b < vertexCount && c < vertexCount)
				triangle(t, a, b, c);
		}
	}
};

ZelPoint3d minus(ZelPoint3d a, ZelPoint3d b)
{
	return ZelPoint3d_make(a.x - b.x, a.y - b.y, a.z - b.z);
}

// A malloc'ed copy of a vector, as the mesh takes arrays over (NULL for none).
template <typename T> T *handOver(const std::vector<T> &values, bool present = true)
{
	if (!present)
		return nullptr;
	// At least one byte is asked for, since malloc(0) may give NULL, which would make an empty
	// array look like an absent one.
	auto *array = static_cast<T *>(malloc(std::max<size_t>(values.size() * sizeof(T), 1)));
	if (array && !values.empty())
		memcpy(array, values.data(), values.size() * sizeof(T));
	return array;
}

// Vertex arrays being built from a mesh's arrays: positions always, normals
// and texture coordinates when the mesh has them.
struct GrowingVertices
{
	// A reference, so the snapshot must outlive this object. The arrays it points to are read by
	// each append, so the mesh must not be rewritten before writeTo.
	const Arrays &source;
	std::vector<float> positions, normals, textureCoordinates;

	explicit GrowingVertices(const Arrays &source) : source(source) {}

	// Appends a copy of the source's vertex v; gives its new index.
	unsigned int append(unsigned int v)
	{
		// Taken before the insertion: 12 floats already stored make the new vertex number 4. The
		// argument v always counts in the source, never in the grown arrays.
		auto index = (unsigned int)(positions.size() / 3);
		positions.insert(positions.end(), source.positions + 3 * v, source.positions + 3 * v + 3);
		if (source.normals)
			normals.insert(normals.end(), source.normals + 3 * v, source.normals + 3 * v + 3);
		if (source.textureCoordinates)
			textureCoordinates.insert(textureCoordinates.end(), source.textureCoordinates + 2 * v,
			                          source.textureCoordinates + 2 * v + 2);
		return index;
	}

	// Writes the vertices back with these elements; colours are dropped.
	void writeTo(ZelMesh mesh, const std::vector<unsigned int> &elements) const
	{
		ZelMesh_setCPUBuffers(mesh, (unsigned int)(positions.size() / 3), handOver(positions),
		                      handOver(normals, source.normals != nullptr),
		                      handOver(textureCoordinates, source.textureCoordinates != nullptr), nullptr,
		                      (unsigned int)elements.size(), handOver(elements));
	}
};

ZelPoint3d centerOf(ZelMesh mesh)
{
	// Starting from zero puts the centre at the origin when bounds finds no vertices and leaves
	// its outputs alone.
	ZelPoint3d minimum{}, maximum{};
	ZelMeshUtility_bounds(mesh, &minimum, &maximum);
	return ZelPoint3d_make((minimum.x + maximum.x) / 2, (minimum.y + maximum.y) / 2, (minimum.z + maximum.z) / 2);
}

// The texture coordinate (two of r's components) of a cube face.
void cubeFaceCoordinate(int face, ZelPoint3d r, float *out)
{
	// Opposite faces are 3 apart, so they share a projection: faces 1 and 4 both take (x, z).
	switch (face % 3)
	{
	case 0:
		out[0] = r.z, out[1] = r.y;
		break;
	case 1:
		out[0] = r.x, out[1] = r.z;
		break;
	default:
		out[0] = r.x, out[1] = r.y;
		break;
	}
}

// Each position's place within the mesh's bounding box, 0 to 1 per axis.
std::function<ZelPoint3d(unsigned int)> relativePosition(ZelMesh mesh, const Arrays &arrays)
{
	// The box is measured once and copied into the returned function, but the arrays are held by
	// reference, so the function must not outlive them. With x running from -1 to 3, a vertex at x
	// = 0 gives 0.25.
	ZelPoint3d minimum{}, maximum{};
	ZelMeshUtility_bounds(mesh, &minimum, &maximum);
	ZelPoint3d size = minus(maximum, minimum);
	return [&arrays, minimum, size](unsigned int i)
	{
		ZelPoint3d d = minus(arrays.position(i), minimum);
		return ZelPoint3d_make(d.x / size.x, d.y / size.y, d.z / size.z);
	};
}

// Hands the snapshot's own pointers back beside the new coordinates, so the snapshot must be the
// mesh's current one.
void writeTextureCoordinates(ZelMesh mesh, const Arrays &arrays, const std::vector<float> &textureCoordinates)
{
	ZelMesh_setCPUBuffers(mesh, arrays.vertexCount, arrays.positions, arrays.normals, handOver(textureCoordinates),
	                      arrays.colors, arrays.elementCount, arrays.elements);
}
} // namespace

extern "C" bool ZelMeshUtility_bounds(ZelMesh mesh, ZelPoint3d *minimum, ZelPoint3d *maximum)
{
	Arrays arrays(mesh);
	if (!arrays.vertexCount || !arrays.positions)
		return false;
	// The first vertex seeds both corners; starting from zero would stretch the box of a mesh away
	// from the origin. fminf and fmaxf pass over a NaN when the other value is a number.
	ZelPoint3d lo = arrays.position(0), hi = lo;
	for (unsigned int i = 1; i < arrays.vertexCount; ++i)
	{
		ZelPoint3d p = arrays.position(i);
		lo = ZelPoint3d_make(fminf(lo.x, p.x), fminf(lo.y, p.y), fminf(lo.z, p.z));
		hi = ZelPoint3d_make(fmaxf(hi.x, p.x), fmaxf(hi.y, p.y), fmaxf(hi.z, p.z));
	}
	if (minimum)
		*minimum = lo;
	if (maximum)
		*maximum = hi;
	return true;
}

extern "C" int ZelMeshUtility_calculateBestPlane(ZelPoint3d n)
{
	// The comparisons are strict, so (1, 1, 0) and the zero vector both fall through to face 2.
	float ax = fabsf(n.x), ay = fabsf(n.y), az = fabsf(n.z);
	if (ax > ay && ax > az)
		return n.x < 0 ? 3 : 0;
	if (ay > ax && ay > az)
		return n.y < 0 ? 4 : 1;
	return n.z < 0 ? 5 : 2;
}

extern "C" void ZelMeshUtility_calculateNormals(ZelMesh mesh)
{
	if (!mesh)
		return;
	if (ZelMesh_getElementAssemblyMethod(mesh) != ZelMesh_IndividualTriangles)
	{
		ZEL_LOG("ZelMeshUtility_calculateNormals() requires element assembly method ZelMesh_IndividualTriangles.");
		return;
	}
	Arrays arrays(mesh);
	if (!arrays.vertexCount || !arrays.positions)
		return;
	std::vector<float> sums(size_t(arrays.vertexCount) * 3, 0.f);
	std::vector<unsigned int> counts(arrays.vertexCount, 0);
	arrays.forEachTriangle(
	    [&](unsigned int, unsigned int a, unsigned int b, unsigned int c)
	    {
		    // Each face normal has unit length before it is added, so a large triangle weighs no
		    // more than a small one. Swapping two corners flips its sign.
		    ZelPoint3d pa = arrays.position(a);
		    ZelPoint3d face = ZelPoint3d_normalize(
		        ZelPoint3d_crossProduct(minus(arrays.position(b), pa), minus(arrays.position(c), pa)));
		    for (unsigned int v : {a, b, c})
		    {
			    sums[3 * v] += face.x;
			    sums[3 * v + 1] += face.y;
			    sums[3 * v + 2] += face.z;
			    ++counts[v];
		    }
	    });
	// The sum is divided by the number of triangles and not normalized again: faces (1, 0, 0) and
	// (0, 1, 0) give (0.5, 0.5, 0). A vertex in no triangle gets the zero normal, which avoids
	// dividing by zero.
	for (unsigned int v = 0; v < arrays.vertexCount; ++v)
		for (int axis = 0; axis < 3; ++axis)
			sums[3 * v + axis] = counts[v] ? sums[3 * v + axis] / float(counts[v]) : 0.f;
	ZelMesh_setCPUBuffers(mesh, arrays.vertexCount, arrays.positions, handOver(sums), arrays.textureCoordinates,
	                      arrays.colors, arrays.elementCount, arrays.elements);
}

extern "C" void ZelMeshUtility_insertSeam(ZelMesh mesh)
{
	Arrays arrays(mesh);
	if (!arrays.vertexCount || !arrays.positions || !arrays.elementCount || !arrays.elements)
		return;
	unsigned int n = arrays.vertexCount;
	std::vector<unsigned int> elements(arrays.elements, arrays.elements + arrays.elementCount);
	// Copying all vertices first keeps every old index valid and puts the duplicates at n and
	// above, which is how calculateSphericalUVs recognizes them.
	GrowingVertices vertices(arrays);
	for (unsigned int v = 0; v < n; ++v)
		vertices.append(v);
	ZelPoint3d c = centerOf(mesh);

	const ZelPoint3d up = ZelPoint3d_make(0, 1, 0), down = ZelPoint3d_make(0, -1, 0);
	// Longitude has no meaning at a pole, so an edge that touches one is never treated as crossing
	// the seam.
	auto isPole = [&](ZelPoint3d d) { return ZelPoint3d_areEqual(d, up) || ZelPoint3d_areEqual(d, down); };

	for (unsigned int t = 0; t + 2 < arrays.elementCount; t += 3)
	{
		// Corners are read from the source and not from the edited elements, so a replacement made
		// for one edge can't disturb the test of the next.
		const unsigned int *corner = arrays.elements + t;
		if (corner[0] >= n || corner[1] >= n || corner[2] >= n)
		{
			ZEL_LOG("Triangle indices are referencing out of bounds vertices. (%u, %u, %u)  Vertex Count: %u",
			        corner[0], corner[1], corner[2], n);
			continue;
		}
		// A corner on two crossing edges is appended twice and the element keeps the later copy;
		// the earlier one stays unused until removeUnusedVertices.
		for (unsigned int k = 0; k < 3; ++k)
		{
			unsigned int next = (k + 1) % 3;
			unsigned int a = corner[k], b = corner[next];
			ZelPoint3d na = ZelPoint3d_normalize(minus(arrays.position(a), c));
			ZelPoint3d nb = ZelPoint3d_normalize(minus(arrays.position(b), c));
			if (isPole(na) || isPole(nb))
				continue;
			// Only the end with z < 0 is duplicated, because its longitude is near 1 while the
			// other end's is near 0.
			if (na.x < 0 && na.z < 0 && nb.z >= 0)
				elements[t + k] = vertices.append(a);
			if (nb.x < 0 && nb.z < 0 && na.z >= 0)
				elements[t + next] = vertices.append(b);
		}
	}
	vertices.writeTo(mesh, elements);
}

extern "C" void ZelMeshUtility_calculateSphericalUVs(ZelMesh mesh)
{
	if (!mesh)
		return;
	bool triangles = ZelMesh_getElementAssemblyMethod(mesh) == ZelMesh_IndividualTriangles;
	// Counted before the seam is inserted, since afterwards the duplicates can't be told from the
	// originals.
	unsigned int originalCount = 0;
	ZelMesh_getCPUBuffers(mesh, &originalCount, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr);
	if (triangles)
		ZelMeshUtility_insertSeam(mesh);

	// Read only now, because insertSeam has replaced the arrays.
	Arrays arrays(mesh);
	if (!arrays.vertexCount || !arrays.positions)
		return;
	ZelPoint3d c = centerOf(mesh);
	std::vector<float> uv(size_t(arrays.vertexCount) * 2);
	float minU = 0, maxU = 0, minV = 0, maxV = 0;
	for (unsigned int i = 0; i < arrays.vertexCount; ++i)
	{
		ZelPoint3d d = ZelPoint3d_normalize(minus(arrays.position(i), c));
		// Directions (-0.995, 0, -0.1) and (-0.995, 0, 0.1) give u of about 0.984 and 0.016. The
		// duplicate of the first becomes -0.016, so the edge spans 0.03 and not nearly the whole
		// texture.
		float u = 1 - (atan2f(d.z, d.x) / 6.2831855f + 0.5f);
		// Straight up gives 1, the equator 0.5 and straight down 0.
		float v = 1 - (asinf(d.y) / -3.1415927f + 0.5f);
		// A duplicate made by the seam sits just below 0, beside the vertices
		// across the seam.
		if (i >= originalCount)
			u -= 1;
		uv[2 * i] = u;
		uv[2 * i + 1] = v;
		minU = i ? (float)fmin(minU, u) : u;
		maxU = i ? (float)fmax(maxU, u) : u;
		minV = i ? (float)fmin(minV, v) : v;
		maxV = i ? (float)fmax(maxV, v) : v;
	}
	float uScale = 1 / (maxU - minU), vScale = 1 / (maxV - minV);
	for (unsigned int i = 0; i < arrays.vertexCount; ++i)
	{
		uv[2 * i] = (uv[2 * i] - minU) * uScale;
		uv[2 * i + 1] = (uv[2 * i + 1] - minV) * vScale;
	}
	// Removal comes last: it carries the finished coordinates along with the vertices, and its
	// renumbering would spoil the test against originalCount.
	unsigned int count = arrays.vertexCount;
	writeTextureCoordinates(mesh, arrays, uv);
	if (triangles && originalCount < count)
		ZelMeshUtility_removeUnusedVertices(mesh);
}

extern "C" void ZelMeshUtility_removeUnusedVertices(ZelMesh mesh)
{
	Arrays arrays(mesh);
	if (!arrays.vertexCount || !arrays.positions || !arrays.elementCount || !arrays.elements)
		return;
	unsigned int n = arrays.vertexCount;

	// A triangle (or line) naming no vertex is dropped whole, so that the
	// primitives after it keep their corners; the others keep their order.
	ZelMesh_ElementAssemblyMethod method = ZelMesh_getElementAssemblyMethod(mesh);
	unsigned int group = method == ZelMesh_IndividualTriangles ? 3 : method == ZelMesh_IndividualLines ? 2 : 1;
	std::vector<unsigned int> elements;
	elements.reserve(arrays.elementCount);
	for (unsigned int start = 0; start < arrays.elementCount; start += group)
	{
		// The last group may be short. Its elements are then judged one by one, where a whole
		// group stands or falls together.
		unsigned int end = std::min(start + group, arrays.elementCount);
		bool whole = end - start == group;
		bool valid = std::all_of(arrays.elements + start, arrays.elements + end, [n](unsigned int e) { return e < n; });
		for (unsigned int e = start; e < end; ++e)
			if (valid || (!whole && arrays.elements[e] < n))
				elements.push_back(arrays.elements[e]);
	}

	// Every index below the largest referenced one that no element names.
	std::vector<unsigned int> sorted = elements;
	// Sorting makes the gaps between referenced indices visible in one pass and leaves the unused
	// list ascending, as lower_bound needs.
	std::sort(sorted.begin(), sorted.end());
	std::vector<unsigned int> unused;
	unsigned int next = 0;
	for (unsigned int v : sorted)
	{
		for (unsigned int i = next; i < v; ++i)
			unused.push_back(i);
		next = std::max(next, v + 1);
	}
	// Each index drops by the number of unused vertices below it. Elements 0, 2, 5 leave 1, 3, 4
	// unused and become 0, 1, 2.
	for (unsigned int &e : elements)
		e -= (unsigned int)(std::lower_bound(unused.begin(), unused.end(), e) - unused.begin());

	GrowingVertices kept(arrays);
	auto u = unused.begin();
	// Walks the same ascending list, so the kept vertices land exactly where the renumbered
	// elements point. Vertices above the largest referenced one are not in the list and stay.
	for (unsigned int v = 0; v < n; ++v)
	{
		if (u != unused.end() && *u == v)
			++u;
		else
			kept.append(v);
	}
	kept.writeTo(mesh, elements);
}

extern "C" void ZelMeshUtility_calculateCubicUVs(ZelMesh mesh)
{
	Arrays arrays(mesh);
	if (!arrays.vertexCount || !arrays.positions || !arrays.normals)
		return;
	auto relative = relativePosition(mesh, arrays);
	std::vector<float> uv(size_t(arrays.vertexCount) * 2);
	for (unsigned int i = 0; i < arrays.vertexCount; ++i)
		cubeFaceCoordinate(ZelMeshUtility_calculateBestPlane(arrays.normal(i)), relative(i), &uv[2 * i]);
	writeTextureCoordinates(mesh, arrays, uv);
}

extern "C" void ZelMeshUtility_calculateCubicUVsPerTriangle(ZelMesh mesh)
{
	Arrays arrays(mesh);
	if (!arrays.vertexCount || !arrays.positions || !arrays.normals || !arrays.elementCount || !arrays.elements)
		return;
	auto relative = relativePosition(mesh, arrays);
	// Vertices in no triangle keep (0, 0). A vertex shared by several triangles keeps the
	// coordinate written by the last of them.
	std::vector<float> uv(size_t(arrays.vertexCount) * 2, 0.f);
	arrays.forEachTriangle(
	    [&](unsigned int, unsigned int a, unsigned int b, unsigned int c)
	    {
		    ZelPoint3d na = arrays.normal(a), nb = arrays.normal(b), nc = arrays.normal(c);
		    // Normals (1, 0, 0), (1, 0, 0) and (0, 1, 0) average to about (0.67, 0.33, 0), so all
		    // three corners use face 0, even the third.
		    ZelPoint3d mean =
		        ZelPoint3d_make((na.x + nb.x + nc.x) / 3, (na.y + nb.y + nc.y) / 3, (na.z + nb.z + nc.z) / 3);
		    int face = ZelMeshUtility_calculateBestPlane(mean);
		    for (unsigned int v : {a, b, c})
			    cubeFaceCoordinate(face, relative(v), &uv[2 * v]);
	    });
	writeTextureCoordinates(mesh, arrays, uv);
}
