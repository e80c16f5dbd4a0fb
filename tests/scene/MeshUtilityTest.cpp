// Mesh utility: normals, seams, spherical and cubic texture coordinates and
// the removal of unused vertices.
#include "ZelMeshUtility.h"

#include "SceneTestSupport.h"
#include "ZelTestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <set>

using scene_test::arraysOf;
using scene_test::Held;
using scene_test::makeMesh;
using zel_test::LogCapture;

namespace
{
// Lower left, lower right, upper left, upper right: this order works directly as a triangle strip,
// or with the elements 2, 0, 1, 1, 3, 2.
const std::vector<float> quadPositions = {-0.5f, -0.5f, 0, 0.5f, -0.5f, 0, -0.5f, 0.5f, 0, 0.5f, 0.5f, 0};

// The array holds x, y, z for each vertex; i counts vertices, not floats.
float length(const std::vector<float> &v, unsigned int i)
{
	return std::sqrt(v[3 * i] * v[3 * i] + v[3 * i + 1] * v[3 * i + 1] + v[3 * i + 2] * v[3 * i + 2]);
}

// A closed sphere of individual triangles on shared vertices: one vertex at
// each pole and rings between, the longitude wrapping round (no vertex lies
// on the back half-plane itself).
ZelMesh makeSphere(unsigned int stacks, unsigned int slices)
{
	std::vector<float> positions = {0, 1, 0, 0, -1, 0};
	for (unsigned int ring = 1; ring < stacks; ++ring)
		for (unsigned int slice = 0; slice < slices; ++slice)
		{
			// The half slice keeps vertices off the back half-plane: with 12 slices the nearest
			// lie at 165 and 195 degrees, so triangles there cross the seam and have to be split.
			double phi = M_PI * ring / stacks, theta = 2 * M_PI * (slice + 0.5) / slices;
			positions.insert(positions.end(),
			                 {float(sin(phi) * cos(theta)), float(cos(phi)), float(sin(phi) * sin(theta))});
		}
	// Elements 0 and 1 are the poles, so ring 1 starts at 2 and, with 12 slices, ring 2 at 14. The
	// remainder closes the ring: slice 12 is slice 0 again. Ring 0 doesn't exist and mustn't be
	// asked for.
	auto at = [slices](unsigned int ring, unsigned int slice) { return 2 + (ring - 1) * slices + slice % slices; };
	std::vector<unsigned int> elements;
	for (unsigned int slice = 0; slice < slices; ++slice)
	{
		elements.insert(elements.end(), {0, at(1, slice + 1), at(1, slice)});
		elements.insert(elements.end(), {1, at(stacks - 1, slice), at(stacks - 1, slice + 1)});
		// The bands lie between neighbouring rings, so the loop stops one short of the last ring:
		// 8 stacks have rings 1 to 7 and 6 bands.
		for (unsigned int ring = 1; ring + 1 < stacks; ++ring)
		{
			elements.insert(elements.end(), {at(ring, slice), at(ring, slice + 1), at(ring + 1, slice)});
			elements.insert(elements.end(), {at(ring, slice + 1), at(ring + 1, slice + 1), at(ring + 1, slice)});
		}
	}
	// On a unit sphere around the origin a position is also its normal, so one array serves as
	// both.
	return makeMesh(positions, positions, {}, {}, elements);
}
} // namespace

TEST(MeshUtilityNormals, NormalsAreTheMeanOfTheUnitFaceNormals)
{
	Held<ZelMesh> quad(makeMesh(quadPositions, {}, {}, {}, {2, 0, 1, 1, 3, 2}));
	ZelMeshUtility_calculateNormals(quad);
	EXPECT_EQ((std::vector<float>{0, 0, 1, 0, 0, 1, 0, 0, 1, 0, 0, 1}), arraysOf(quad).normals);

	// Vertices 0 and 1 lie in a triangle facing +z and one facing +y.
	Held<ZelMesh> corner(makeMesh({0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0, 1}, {}, {},
	                              {1, 1, 1, 1, 2, 2, 2, 2, 3, 3, 3, 3, 4, 4, 4, 4}, {0, 1, 2, 0, 3, 1}));
	ZelMeshUtility_calculateNormals(corner);
	auto a = arraysOf(corner);
	// Vertices 0 and 1 get the mean of (0, 0, 1) and (0, 1, 0), which is (0, 0.5, 0.5). It isn't
	// normalized again, so its length is about 0.71; vertices 2 and 3 lie in one triangle each and
	// keep a unit normal.
	EXPECT_EQ((std::vector<float>{0, 0.5f, 0.5f, 0, 0.5f, 0.5f, 0, 0, 1, 0, 1, 0}), a.normals);
	EXPECT_LT(length(a.normals, 0), 1.f);
	EXPECT_TRUE(a.hasColors); // the other arrays are kept

	// Without elements the vertices make the triangles in order; a vertex in
	// none gets the zero normal.
	Held<ZelMesh> loose(makeMesh({0, 0, 0, 1, 0, 0, 0, 1, 0, 5, 5, 5}, {}, {}, {}, {}));
	ZelMeshUtility_calculateNormals(loose);
	EXPECT_EQ((std::vector<float>{0, 0, 1, 0, 0, 1, 0, 0, 1, 0, 0, 0}), arraysOf(loose).normals);

	// Other assembly methods are refused with a message, and the mesh is left without normals.
	Held<ZelMesh> strip(makeMesh(quadPositions, {}, {}, {}, {}, ZelMesh_TriangleStrip));
	LogCapture log;
	ZelMeshUtility_calculateNormals(strip);
	EXPECT_TRUE(log.contains("ZelMeshUtility_calculateNormals() requires element assembly method "
	                         "ZelMesh_IndividualTriangles."));
	EXPECT_FALSE(arraysOf(strip).hasNormals);
}

TEST(MeshUtilityNormals, TheBestPlaneIsTheStrictlyLargestComponent)
{
	struct Case
	{
		ZelPoint3d normal;
		int face;
	};
	// Faces 0, 1 and 2 are +x, +y and +z, and 3, 4 and 5 are -x, -y and -z. In a tie no component
	// is strictly largest, and the answer is 2, as it is for the zero vector.
	const Case cases[] = {{{0, 0, -1}, 5}, {{-1, 0.5f, 0.5f}, 3}, {{0, -2, 1}, 4}, {{1, 1, 0}, 2},
	                      {{0, 0, 0}, 2},  {{2, 1, 1}, 0},        {{0, 3, 1}, 1}};
	for (const Case &c : cases)
		EXPECT_EQ(c.face, ZelMeshUtility_calculateBestPlane(c.normal))
		    << c.normal.x << ", " << c.normal.y << ", " << c.normal.z;
}

TEST(MeshUtilityVertices, UnusedVerticesBelowTheLastUsedAreRemoved)
{
	Held<ZelMesh> mesh(makeMesh({0, 0, 0, 1, 1, 1, 2, 2, 2, 3, 3, 3, 4, 4, 4}, {}, {0, 0, 1, 1, 2, 2, 3, 3, 4, 4},
	                            {1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1}, {0, 2, 2, 3},
	                            ZelMesh_IndividualLines));
	ZelMeshUtility_removeUnusedVertices(mesh);
	auto a = arraysOf(mesh);
	// Vertex 1 is unused and goes, so 2 becomes 1 and 3 becomes 2. Vertex 4 is unused too but lies
	// above the last used one and stays.
	EXPECT_EQ((std::vector<unsigned int>{0, 1, 1, 2}), a.elements);
	EXPECT_EQ((std::vector<float>{0, 0, 0, 2, 2, 2, 3, 3, 3, 4, 4, 4}), a.positions);
	EXPECT_EQ((std::vector<float>{0, 0, 2, 2, 3, 3, 4, 4}), a.textureCoordinates);
	// Positions and texture coordinates move along with their vertices, but the colours aren't
	// carried over.
	EXPECT_FALSE(a.hasColors);
}

TEST(MeshUtilityVertices, ElementsNamingNoVertexAreSkippedOrDropped)
{
	// Element 9 names no vertex, as there are three. The normals must come from the first triangle
	// alone, which faces +y.
	Held<ZelMesh> mesh(makeMesh({-1, 0, -1, -1, 0, 1, 1, 0, 0}, {}, {}, {}, {0, 1, 2, 0, 1, 9}));
	LogCapture log;
	ZelMeshUtility_calculateNormals(mesh);
	EXPECT_EQ((std::vector<float>{0, 1, 0, 0, 1, 0, 0, 1, 0}), arraysOf(mesh).normals);
	ZelMeshUtility_insertSeam(mesh);
	EXPECT_TRUE(log.contains("Triangle indices are referencing out of bounds vertices. (0, 1, 9)  Vertex Count: 3"));
	ZelMeshUtility_removeUnusedVertices(mesh);
	// The seam copied vertex 0 twice (the first copy replaced by the second);
	// the broken triangle goes whole, the others keep their corners.
	auto a = arraysOf(mesh);
	// The first corner is now the copy at the end, (-1, 0, -1), followed by (-1, 0, 1) and (1, 0,
	// 0), so the triangle has the same corners in the same order as before. The original vertex 0
	// and the replaced copy are both gone.
	EXPECT_EQ((std::vector<unsigned int>{2, 0, 1}), a.elements);
	EXPECT_EQ((std::vector<float>{-1, 0, 1, 1, 0, 0, -1, 0, -1}), a.positions);
}

TEST(MeshUtilityCoordinates, SphericalCoordinatesSpanTheSquareWithoutWrappingAcrossTheSeam)
{
	Held<ZelMesh> sphere(makeSphere(8, 12));
	unsigned int before = arraysOf(sphere).vertexCount;
	ZelMeshUtility_calculateSphericalUVs(sphere);
	auto a = arraysOf(sphere);
	ASSERT_TRUE(a.hasTextureCoordinates);
	EXPECT_GT(a.vertexCount, before); // duplicates along the seam
	float minU = 1, maxU = 0, minV = 1, maxV = 0;
	for (unsigned int i = 0; i < a.vertexCount; ++i)
	{
		minU = std::min(minU, a.textureCoordinates[2 * i]);
		maxU = std::max(maxU, a.textureCoordinates[2 * i]);
		minV = std::min(minV, a.textureCoordinates[2 * i + 1]);
		maxV = std::max(maxV, a.textureCoordinates[2 * i + 1]);
	}
	EXPECT_NEAR(0, minU, 1e-6);
	EXPECT_NEAR(1, maxU, 1e-6);
	EXPECT_NEAR(0, minV, 1e-6);
	EXPECT_NEAR(1, maxV, 1e-6);

	// No triangle away from the poles spans more than its share of longitude.
	std::set<unsigned int> used(a.elements.begin(), a.elements.end());
	for (unsigned int t = 0; t < a.elementCount; t += 3)
	{
		bool pole = false;
		float lo = 1, hi = 0;
		for (unsigned int k = 0; k < 3; ++k)
		{
			unsigned int v = a.elements[t + k];
			// Longitude means nothing at a pole, so triangles touching one are left out. The exact
			// comparison works because the poles are given as 1 and -1, while the ring vertices
			// stay within about 0.92.
			pole |= std::fabs(a.positions[3 * v + 1]) == 1.f;
			lo = std::min(lo, a.textureCoordinates[2 * v]);
			hi = std::max(hi, a.textureCoordinates[2 * v]);
		}
		if (!pole)
		{
			// One slice is 1/12, about 0.083 of the width, so 0.2 leaves room. A triangle that
			// wrapped across the seam would span nearly the whole width.
			EXPECT_LT(hi - lo, 0.2f) << "triangle " << t / 3;
		}
	}
	// What the seam left unused below the last used vertex is gone.
	unsigned int lastUsed = *used.rbegin();
	for (unsigned int v = 0; v < lastUsed; ++v)
		EXPECT_TRUE(used.count(v)) << "vertex " << v;
}

TEST(MeshUtilityCoordinates, CubicCoordinatesGiveEveryCubeFaceTheUnitSquare)
{
	for (auto project : {ZelMeshUtility_calculateCubicUVs, ZelMeshUtility_calculateCubicUVsPerTriangle})
	{
		// The projection rewrites coordinates, so it works on a copy of the shared cube.
		Held<ZelMesh> cube(ZelMesh_copy(ZelMesh_makeCube()));
		project(cube);
		auto a = arraysOf(cube);
		ASSERT_EQ(24u, a.vertexCount);
		for (unsigned int face = 0; face < 6; ++face)
		{
			// Face f owns vertices 4f to 4f + 3. A set ignores which corner comes first, but all
			// four corners of the unit square must occur.
			std::set<std::pair<float, float>> corners;
			for (unsigned int v = 4 * face; v < 4 * face + 4; ++v)
				corners.insert({a.textureCoordinates[2 * v], a.textureCoordinates[2 * v + 1]});
			EXPECT_EQ((std::set<std::pair<float, float>>{{0, 0}, {0, 1}, {1, 0}, {1, 1}}), corners)
			    << "face " << face << (project == ZelMeshUtility_calculateCubicUVs ? " per vertex" : " per triangle");
		}
	}
	// The shared cube itself was not touched.
	EXPECT_EQ(0.f, arraysOf(ZelMesh_makeCube()).textureCoordinates[0]);
}
