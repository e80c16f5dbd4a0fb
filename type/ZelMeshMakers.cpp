// Meshes of particular shapes: points and lines from point lists, the
// subdivided plane, and the shared unit quads, triangle and cube that every
// caller gets the same copy of.
#include "ZelMesh.h"
#include "ZelMeshInternal.h"

#include "ZelHeap.h"
#include "ZelLog.h"
#include "ZelList_ZelColor.h"
#include "ZelList_ZelPoint2d.h"
#include "ZelList_ZelPoint3d.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <functional>
#include <initializer_list>
#include <iterator>
#include <vector>

namespace
{
// A mesh of `points` (each given as x, y, z), normals (0, 0, 1), coloured
// along the way by `colors` (premultiplied). NULL when no primitive is whole.
ZelMesh makeFromPoints(uint64_t pointCount, const std::function<ZelPoint3d(uint64_t)> &point, ZelList_ZelColor colors,
                       ZelMesh_ElementAssemblyMethod method, ZelReal primitiveSize)
{
	// The count is capped at UINT32_MAX before the cast, because the cast alone would wrap:
	// 4294967297 points would become 1. From here on only the first n points are read.
	unsigned int n =
	    ZelMesh_getCompleteElementCountInternal((unsigned int)std::min<uint64_t>(pointCount, UINT32_MAX), method);
	if (n == 0)
		return nullptr;
	uint64_t colorCount = ZelListGetCount_ZelColor(colors);
	const ZelColor *colorData = ZelListGetData_ZelColor(colors);

	// colorArray stays NULL for an empty colour list, so the mesh is then made without colours and
	// the loop skips them.
	float *positions, *normals, *colorArray = nullptr;
	ZelMesh_allocateCPUBuffers(n, &positions, &normals, nullptr, colorCount ? &colorArray : nullptr, 0, nullptr);
	// With a single vertex n - 1 would be 0 and the share below 0 / 0; dividing by 1 instead gives
	// share 0, the first colour.
	float d = n > 1 ? float(n - 1) : 1.f;
	for (unsigned int j = 0; j < n; ++j)
	{
		ZelPoint3d p = point(j);
		positions[3 * j] = p.x;
		positions[3 * j + 1] = p.y;
		positions[3 * j + 2] = p.z;
		normals[3 * j] = 0;
		normals[3 * j + 1] = 0;
		normals[3 * j + 2] = 1;
		if (colorCount)
		{
			// The first vertex takes the first colour, the last the last, the
			// others the colour nearest to their share of the way.
			auto k = (uint64_t)roundf(float(j) / d * float(colorCount - 1));
			// With 5 vertices and 3 colours the shares scale to 0, 0.5, 1, 1.5 and 2, and roundf
			// takes halves upwards here, so k runs 0, 1, 1, 2, 2.
			ZelColor c = colorData[k];
			colorArray[4 * j] = c.r * c.a;
			colorArray[4 * j + 1] = c.g * c.a;
			colorArray[4 * j + 2] = c.b * c.a;
			colorArray[4 * j + 3] = c.a;
		}
	}
	ZelMesh mesh = ZelMesh_makeFromCPUBuffers(n, positions, normals, nullptr, colorArray, 0, nullptr, method);
	ZelMesh_setPrimitiveSize(mesh, primitiveSize);
	return mesh;
}

// One corner with all its attributes together, which is how the shape tables are easiest to write.
// makeShared splits it into the separate arrays a mesh is made from.
struct SharedVertex
{
	float position[3];
	float normal[3];
	float textureCoordinate[2];
};

// A shared mesh: registered as a singleton (never freed), uploaded at once
// and retained once.
ZelMesh makeShared(const std::vector<SharedVertex> &vertices, bool withNormals, const std::vector<unsigned int> &order,
                   ZelMesh_ElementAssemblyMethod method)
{
	auto count = (unsigned int)vertices.size();
	// normals must start as NULL: without normals the allocator is not given its address, and that
	// NULL is what makes the loop skip the copy and what goes on to the mesh maker.
	float *positions, *normals = nullptr, *textureCoordinates;
	unsigned int *elements;
	ZelMesh_allocateCPUBuffers(count, &positions, withNormals ? &normals : nullptr, &textureCoordinates, nullptr,
	                           (unsigned int)order.size(), &elements);
	for (unsigned int i = 0; i < count; ++i)
	{
		// The byte counts here and below are three floats (12) and two floats (8), so they must
		// follow the array sizes in SharedVertex.
		memcpy(positions + 3 * i, vertices[i].position, 12);
		if (normals)
			memcpy(normals + 3 * i, vertices[i].normal, 12);
		memcpy(textureCoordinates + 2 * i, vertices[i].textureCoordinate, 8);
	}
	memcpy(elements, order.data(), order.size() * sizeof(unsigned int));
	return ZelMesh_makeSharedFromCPUBuffers(count, positions, normals, textureCoordinates, (unsigned int)order.size(),
	                                        elements, method);
}

// The corners run bottom left, bottom right, top left, top right. quadElements and the faces of
// the cube depend on this order.
constexpr SharedVertex quadVertices[] = {
    {{-0.5f, -0.5f, 0}, {0, 0, 1}, {0, 0}},
    {{0.5f, -0.5f, 0}, {0, 0, 1}, {1, 0}},
    {{-0.5f, 0.5f, 0}, {0, 0, 1}, {0, 1}},
    {{0.5f, 0.5f, 0}, {0, 0, 1}, {1, 1}},
};
// Two triangles that share the diagonal from bottom right to top left, both counter-clockwise when
// seen from the side the normal points to. A changed order here also turns the faces of the cube.
constexpr unsigned int quadElements[] = {2, 0, 1, 1, 3, 2};

ZelMesh makeSharedQuad(bool withNormals)
{
	return makeShared({std::begin(quadVertices), std::end(quadVertices)}, withNormals,
	                  {std::begin(quadElements), std::end(quadElements)}, ZelMesh_IndividualTriangles);
}
} // namespace

// Lifts each point to z = 0. The lambda holds a bare pointer into the list's data, which is enough
// because makeFromPoints calls it only before returning.
extern "C" ZelMesh ZelMesh_make_ZelPoint2d(ZelList_ZelPoint2d positions, ZelList_ZelColor colors,
                                           ZelMesh_ElementAssemblyMethod elementAssemblyMethod, ZelReal primitiveSize)
{
	const ZelPoint2d *points = ZelListGetData_ZelPoint2d(positions);
	return makeFromPoints(
	    ZelListGetCount_ZelPoint2d(positions),
	    [points](uint64_t j) { return ZelPoint3d_make(points[j].x, points[j].y, 0); }, colors, elementAssemblyMethod,
	    primitiveSize);
}

// Works as for 2d points, with the same borrowed pointer, but keeps each point's own z.
extern "C" ZelMesh ZelMesh_make_ZelPoint3d(ZelList_ZelPoint3d positions, ZelList_ZelColor colors,
                                           ZelMesh_ElementAssemblyMethod elementAssemblyMethod, ZelReal primitiveSize)
{
	const ZelPoint3d *points = ZelListGetData_ZelPoint3d(positions);
	return makeFromPoints(
	    ZelListGetCount_ZelPoint3d(positions), [points](uint64_t j) { return points[j]; }, colors,
	    elementAssemblyMethod, primitiveSize);
}

extern "C" ZelMesh ZelMesh_makeQuad(void)
{
	// The static is initialised once, on the first call, even if several threads arrive together;
	// later calls return the same mesh. The other shared shapes below work the same way.
	static ZelMesh quad = makeSharedQuad(true);
	return quad;
}

extern "C" ZelMesh ZelMesh_makeQuadWithoutNormals(void)
{
	// This static is separate from the one in ZelMesh_makeQuad, so the two quads are different
	// meshes with equal corners and texture coordinates.
	static ZelMesh quad = makeSharedQuad(false);
	return quad;
}

extern "C" ZelMesh ZelMesh_makeEquilateralTriangle(void)
{
	static ZelMesh triangle = []
	{
		std::vector<SharedVertex> vertices(3);
		// Given for the top, the bottom left and the bottom right corner, the order in which the
		// angles below reach them.
		const float textureCoordinates[3][2] = {{0.5f, 1}, {0, 0}, {1, 0}};
		for (int i = 0; i < 3; ++i)
		{
			// The angles are 90, 210 and 330 degrees. A radius of 1 / sqrt(3), about 0.577, makes
			// each side 1 long: the corners come to about (0, 0.577), (-0.5, -0.289) and (0.5,
			// -0.289), with the centre at the origin.
			auto angle = float(i * 2 * M_PI / 3 + M_PI / 2);
			vertices[i] = {{float(cos(double(angle)) / sqrt(3.)), float(sin(double(angle)) / sqrt(3.)), 0},
			               {0, 0, 1},
			               {textureCoordinates[i][0], textureCoordinates[i][1]}};
		}
		// A strip of three vertices is exactly one triangle.
		return makeShared(vertices, true, {0, 1, 2}, ZelMesh_TriangleStrip);
	}();
	return triangle;
}

extern "C" ZelMesh ZelMesh_makeCube(void)
{
	// The cube has 24 vertices instead of 8, because the three faces that meet at a corner need
	// different normals there. With six elements a face, that makes 36 elements.
	static ZelMesh cube = []
	{
		// Per face: its normal and its four corners in quad order.
		struct Face
		{
			float normal[3];
			float corners[4][3];
		};
		// Each face lists its corners as bottom left, bottom right, top left, top right seen from
		// outside the cube. This makes the triangles from quadElements counter-clockwise from
		// outside, in agreement with the normal.
		const Face faces[6] = {
		    {{0, 0, 1}, {{-0.5f, -0.5f, 0.5f}, {0.5f, -0.5f, 0.5f}, {-0.5f, 0.5f, 0.5f}, {0.5f, 0.5f, 0.5f}}},
		    {{1, 0, 0}, {{0.5f, -0.5f, 0.5f}, {0.5f, -0.5f, -0.5f}, {0.5f, 0.5f, 0.5f}, {0.5f, 0.5f, -0.5f}}},
		    {{0, -1, 0}, {{-0.5f, -0.5f, -0.5f}, {0.5f, -0.5f, -0.5f}, {-0.5f, -0.5f, 0.5f}, {0.5f, -0.5f, 0.5f}}},
		    {{-1, 0, 0}, {{-0.5f, -0.5f, -0.5f}, {-0.5f, -0.5f, 0.5f}, {-0.5f, 0.5f, -0.5f}, {-0.5f, 0.5f, 0.5f}}},
		    {{0, 1, 0}, {{-0.5f, 0.5f, 0.5f}, {0.5f, 0.5f, 0.5f}, {-0.5f, 0.5f, -0.5f}, {0.5f, 0.5f, -0.5f}}},
		    {{0, 0, -1}, {{0.5f, -0.5f, -0.5f}, {-0.5f, -0.5f, -0.5f}, {0.5f, 0.5f, -0.5f}, {-0.5f, 0.5f, -0.5f}}},
		};
		const float textureCoordinates[4][2] = {{0, 0}, {1, 0}, {0, 1}, {1, 1}};
		std::vector<SharedVertex> vertices;
		std::vector<unsigned int> elements;
		for (unsigned int f = 0; f < 6; ++f)
		{
			for (int c = 0; c < 4; ++c)
			{
				SharedVertex v;
				memcpy(v.position, faces[f].corners[c], sizeof v.position);
				memcpy(v.normal, faces[f].normal, sizeof v.normal);
				memcpy(v.textureCoordinate, textureCoordinates[c], sizeof v.textureCoordinate);
				vertices.push_back(v);
			}
			// Every face adds four vertices, so face f starts at 4 * f. Face 2 starts at 8 and
			// gets the elements 10, 8, 9, 9, 11, 10.
			unsigned int b = 4 * f;
			for (unsigned int e : quadElements)
				elements.push_back(b + e);
		}
		return makeShared(vertices, true, elements, ZelMesh_IndividualTriangles);
	}();
	return cube;
}

// Makes a new mesh on each call: a plane of side 1 round the origin, facing +z. The arguments
// count vertices, not cells, so 3 columns and 2 rows make two cells and 12 elements.
extern "C" ZelMesh ZelMesh_makePlane(ZelInteger columns, ZelInteger rows)
{
	// Fewer than two vertices a side would divide by zero.
	columns = std::max<ZelInteger>(columns, 2);
	rows = std::max<ZelInteger>(rows, 2);
	// The first test divides, because multiplying huge counts could overflow. Once it has passed,
	// columns * rows fits in 32 bits, so the product in the second test cannot overflow either.
	// That test leaves room for six elements a cell.
	if (columns > UINT32_MAX / rows || (columns - 1) * (rows - 1) > UINT32_MAX / 6)
	{
		ZEL_LOG("Error: A plane of %lld × %lld vertices is too large for a mesh.", (long long)columns, (long long)rows);
		return nullptr;
	}
	auto vertexCount = (unsigned int)(columns * rows);
	auto elementCount = (unsigned int)((columns - 1) * (rows - 1) * 6);
	float *positions, *normals, *textureCoordinates;
	unsigned int *elements;
	ZelMesh_allocateCPUBuffers(vertexCount, &positions, &normals, &textureCoordinates, nullptr, elementCount,
	                           &elements);
	unsigned int e = 0;
	for (ZelInteger row = 0; row < rows; ++row)
		for (ZelInteger column = 0; column < columns; ++column)
		{
			auto i = (unsigned int)(row * columns + column);
			// Dividing by columns - 1 puts the last column exactly on the edge: 5 columns give x =
			// -0.5, -0.25, 0, 0.25, 0.5. The texture coordinates below undo the shift and run from
			// 0 to 1.
			float x = float(column) / float(columns - 1) - 0.5f;
			float y = float(row) / float(rows - 1) - 0.5f;
			positions[3 * i] = x;
			positions[3 * i + 1] = y;
			positions[3 * i + 2] = 0;
			normals[3 * i] = 0;
			normals[3 * i + 1] = 0;
			normals[3 * i + 2] = 1;
			textureCoordinates[2 * i] = x + 0.5f;
			textureCoordinates[2 * i + 1] = y + 0.5f;
			// Each vertex outside the last column and the last row is the bottom left corner of
			// one cell. That gives (columns - 1) * (rows - 1) cells, so e ends at elementCount.
			if (column < columns - 1 && row < rows - 1)
			{
				// Adding c moves one row up. With 3 columns, vertex 0 gives 3, 0, 1, 1, 4, 3, the
				// same corner order as quadElements.
				auto c = (unsigned int)columns;
				for (unsigned int index : {i + c, i, i + 1, i + 1, i + c + 1, i + c})
					elements[e++] = index;
			}
		}
	return ZelMesh_makeFromCPUBuffers(vertexCount, positions, normals, textureCoordinates, nullptr, elementCount,
	                                  elements, ZelMesh_IndividualTriangles);
}
