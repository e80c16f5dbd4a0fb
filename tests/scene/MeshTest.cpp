// Meshes: makers, upload and lazy download, copies, counts, bounds, summary
// and the pointer form. Runs on Mesa's software renderer; no display.
#include "ZelMesh.h"

#include "ZelGlPool.h"
#include "ZelList_ZelColor.h"
#include "ZelList_ZelPoint3d.h"

#include "SceneTestSupport.h"
#include "ZelTestSupport.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>

using scene_test::arraysOf;
using scene_test::Held;
using scene_test::makeMesh;
using zel_test::LogCapture;
using zel_test::takeMalloc;

namespace
{
// Point i is (i, 2i, -i), so point 3 is (3, 6, -3) and a vertex's coordinates tell which point it
// was made from. The callers put the list in a Held.
ZelList_ZelPoint3d pointList(int count)
{
	ZelList_ZelPoint3d list = ZelListCreate_ZelPoint3d();
	for (int i = 0; i < count; ++i)
		ZelListAppendValue_ZelPoint3d(list, ZelPoint3d_make(float(i), float(2 * i), float(-i)));
	return list;
}

ZelList_ZelColor colorList(std::vector<ZelColor> colors)
{
	return zel_test::listOf(ZelListCreate_ZelColor, ZelListAppendValue_ZelColor, colors);
}
} // namespace

TEST(MeshPoints, PointListsMakeWholePrimitivesOnly)
{
	struct Case
	{
		int points;
		ZelMesh_ElementAssemblyMethod method;
		unsigned int vertices; // 0: no mesh
	};
	// Points that don't complete a primitive are cut off the end: 7 points give two triangles and
	// leave one over, so 6 vertices, and 5 points give two lines, so 4. Where not even one
	// primitive is complete, as with 1 point for a line strip or 2 for a triangle strip, the maker
	// returns null instead of an empty mesh.
	const Case cases[] = {
	    {7, ZelMesh_IndividualTriangles, 6},
	    {2, ZelMesh_IndividualTriangles, 0},
	    {1, ZelMesh_Points, 1},
	    {5, ZelMesh_IndividualLines, 4},
	    {1, ZelMesh_LineStrip, 0},
	    {2, ZelMesh_TriangleStrip, 0},
	    {3, ZelMesh_TriangleFan, 3},
	    {0, ZelMesh_Points, 0},
	};
	for (const Case &c : cases)
	{
		Held<ZelList_ZelPoint3d> points(pointList(c.points));
		// The null colour list is allowed and leaves the mesh without a colour array. A size of
		// 0.25 is exact in binary, so it can be compared with EXPECT_EQ further down.
		ZelMesh made = ZelMesh_make_ZelPoint3d(points, nullptr, c.method, 0.25);
		std::string row = std::to_string(c.points) + " points, method " + std::to_string(c.method);
		if (!c.vertices)
		{
			EXPECT_EQ(nullptr, made) << row;
			continue;
		}
		// An ASSERT, because the reads below need a mesh; the rows that expect none have already
		// gone on to the next case.
		ASSERT_NE(nullptr, made) << row;
		Held<ZelMesh> mesh(made);
		auto arrays = arraysOf(mesh);
		EXPECT_EQ(c.vertices, arrays.vertexCount) << row;
		// No elements are made: the vertices are used in the order of the list.
		EXPECT_EQ(0u, arrays.elementCount) << row;
		EXPECT_EQ(c.method, ZelMesh_getElementAssemblyMethod(mesh)) << row;
		EXPECT_EQ(0.25, ZelMesh_getPrimitiveSize(mesh)) << row;
		EXPECT_EQ(1u, ZelMesh_getFaceCulling(mesh)) << row;
		EXPECT_FALSE(arrays.hasColors) << row;
		EXPECT_FALSE(arrays.hasTextureCoordinates) << row;
		// Vertex j must still be point j, which shows that the surplus is dropped from the end and
		// not from the front. For j = 0 the z test compares with -0, which equals 0.
		for (unsigned int j = 0; j < arrays.vertexCount; ++j)
		{
			EXPECT_EQ(float(j), arrays.positions[3 * j]) << row;
			EXPECT_EQ(float(2 * j), arrays.positions[3 * j + 1]) << row;
			EXPECT_EQ(-float(j), arrays.positions[3 * j + 2]) << row;
			EXPECT_EQ(1.f, arrays.normals[3 * j + 2]) << row;
		}
	}
}

TEST(MeshPoints, ColoursSpreadAlongTheVerticesPremultiplied)
{
	// Red is half transparent so that premultiplying shows: it is stored as (0.5, 0, 0, 0.5). Blue
	// is opaque and is stored unchanged.
	const ZelColor red = {1, 0, 0, 0.5f}, blue = {0, 0, 1, 1};
	struct Case
	{
		const char *name;
		std::vector<ZelColor> colors;
		std::vector<int> indices; // per vertex; empty: no colours
	};
	// Vertex j of four takes colour j * 2 / 4 in integer arithmetic, so two vertices are red and
	// then two are blue. A list without colours must give a mesh without a colour array, not one
	// filled with a default.
	const Case cases[] = {
	    {"two colours over four vertices", {red, blue}, {0, 0, 1, 1}},
	    {"one colour", {blue}, {0, 0, 0, 0}},
	    {"no colours", {}, {}},
	};
	for (const Case &c : cases)
	{
		// Five points make two lines, so four vertices remain. The colours are spread over those
		// four and not over the five points: with five, vertex 2 would get colour 2 * 2 / 5 = 0,
		// red, where blue is expected.
		Held<ZelList_ZelPoint3d> points(pointList(5));
		Held<ZelList_ZelColor> colors(colorList(c.colors));
		Held<ZelMesh> mesh(ZelMesh_make_ZelPoint3d(points, colors, ZelMesh_IndividualLines, 0));
		auto arrays = arraysOf(mesh);
		ASSERT_EQ(4u, arrays.vertexCount) << c.name;
		// The loop below indexes the colour array, so a wrong answer here has to end the test.
		ASSERT_EQ(!c.indices.empty(), arrays.hasColors) << c.name;
		for (size_t j = 0; j < c.indices.size(); ++j)
		{
			// The expected value is computed in float just as r, g and b are multiplied by alpha,
			// while alpha itself stays as given.
			ZelColor k = c.colors[c.indices[j]];
			EXPECT_EQ(k.r * k.a, arrays.colors[4 * j]) << c.name << ", vertex " << j;
			EXPECT_EQ(k.g * k.a, arrays.colors[4 * j + 1]) << c.name << ", vertex " << j;
			EXPECT_EQ(k.b * k.a, arrays.colors[4 * j + 2]) << c.name << ", vertex " << j;
			EXPECT_EQ(k.a, arrays.colors[4 * j + 3]) << c.name << ", vertex " << j;
		}
	}
}

TEST(MeshCounts, CountsFollowTheAssemblyMethodAndNeverWrap)
{
	struct Case
	{
		ZelMesh_ElementAssemblyMethod method;
		unsigned int n, complete, primitives, vertices;
		GLenum mode;
	};
	// The last two counts are for strips and fans taken apart into separate primitives: a strip of
	// 4 is 2 triangles with 6 vertices, a fan of 5 is 3 triangles with 9. Individual methods keep
	// their vertex count as it is, so 7 stays 7 although only 6 are complete. With one element in
	// a strip, the unsigned 1 - 2 would wrap to a huge number; 0 is expected. A value that is no
	// method counts nothing and falls back to GL_TRIANGLES.
	const Case cases[] = {
	    {ZelMesh_IndividualTriangles, 7, 6, 2, 7, GL_TRIANGLES},
	    {ZelMesh_TriangleStrip, 1, 0, 0, 0, GL_TRIANGLE_STRIP},
	    {ZelMesh_TriangleStrip, 4, 4, 2, 6, GL_TRIANGLE_STRIP},
	    {ZelMesh_TriangleFan, 5, 5, 3, 9, GL_TRIANGLE_FAN},
	    {ZelMesh_IndividualLines, 5, 4, 2, 5, GL_LINES},
	    {ZelMesh_LineStrip, 1, 0, 0, 0, GL_LINE_STRIP},
	    {ZelMesh_LineStrip, 3, 3, 2, 4, GL_LINE_STRIP},
	    {ZelMesh_Points, 3, 3, 3, 3, GL_POINTS},
	    {(ZelMesh_ElementAssemblyMethod)9, 3, 0, 0, 0, GL_TRIANGLES},
	};
	for (const Case &c : cases)
	{
		std::string row = "method " + std::to_string(c.method) + ", n " + std::to_string(c.n);
		// The mesh has only two vertices, so the elements alternate between 0 and 1. The expected
		// counts therefore follow n, the number of elements, and not the number of vertices.
		std::vector<unsigned int> elements(c.n);
		for (unsigned int i = 0; i < c.n; ++i)
			elements[i] = i % 2;
		Held<ZelMesh> mesh(makeMesh({0, 0, 0, 1, 1, 1}, {}, {}, {}, elements, c.method));
		// Capturing starts after the mesh is made, so just the four queries below can supply the
		// message.
		LogCapture log;
		EXPECT_EQ(c.complete, ZelMesh_getCompleteElementCount(mesh)) << row;
		EXPECT_EQ(c.primitives, ZelMesh_getSplitPrimitiveCount(mesh)) << row;
		EXPECT_EQ(c.vertices, ZelMesh_getSplitVertexCount(mesh)) << row;
		EXPECT_EQ(c.mode, ZelMesh_getGlMode(mesh)) << row;
		// The comparison works both ways: the row with method 9 must log the error, and the rows
		// with a known method must not.
		EXPECT_EQ(c.method > ZelMesh_Points, log.contains("Error: Unknown submesh element assembly method: 9")) << row;
	}
	// A null mesh gives 0, which is also the value of GL_POINTS, so the mode alone doesn't tell a
	// caller that there was no mesh.
	EXPECT_EQ(0u, ZelMesh_getGlMode(nullptr));
	EXPECT_EQ(0u, ZelMesh_getSplitPrimitiveCount(nullptr));
}

TEST(MeshCounts, MethodNamesAreExact)
{
	struct Case
	{
		const char *text;
		ZelMesh_ElementAssemblyMethod method;
	};
	// Matching is case-sensitive: "LineStrip" isn't "lineStrip". What doesn't match, the empty
	// string and null included, reads as individual triangles without a way to tell it from the
	// real name. The opposite direction does report an unknown value, by returning null.
	const Case cases[] = {{"individualTriangles", ZelMesh_IndividualTriangles},
	                      {"triangleStrip", ZelMesh_TriangleStrip},
	                      {"triangleFan", ZelMesh_TriangleFan},
	                      {"individualLines", ZelMesh_IndividualLines},
	                      {"lineStrip", ZelMesh_LineStrip},
	                      {"points", ZelMesh_Points},
	                      {"LineStrip", ZelMesh_IndividualTriangles},
	                      {"", ZelMesh_IndividualTriangles},
	                      {nullptr, ZelMesh_IndividualTriangles}};
	for (const Case &c : cases)
		EXPECT_EQ(c.method, ZelMesh_elementAssemblyMethodFromCString(c.text)) << (c.text ? c.text : "NULL");
	EXPECT_STREQ("lineStrip", ZelMesh_cStringForElementAssemblyMethod(ZelMesh_LineStrip));
	EXPECT_EQ(nullptr, ZelMesh_cStringForElementAssemblyMethod((ZelMesh_ElementAssemblyMethod)6));
}

TEST(MeshShared, SharedMeshesAreMadeOnceWithTheirTables)
{
	// The maker hands out one shared mesh, so callers must copy it before changing it. The quad
	// without normals is a separate mesh and not a view of the first.
	EXPECT_EQ(ZelMesh_makeQuad(), ZelMesh_makeQuad());
	EXPECT_NE(ZelMesh_makeQuad(), ZelMesh_makeQuadWithoutNormals());

	auto quad = arraysOf(ZelMesh_makeQuad());
	EXPECT_EQ((std::vector<float>{-0.5f, -0.5f, 0, 0.5f, -0.5f, 0, -0.5f, 0.5f, 0, 0.5f, 0.5f, 0}), quad.positions);
	// Vertices 0 to 3 are lower left, lower right, upper left and upper right. Triangle 2, 0, 1
	// thus goes from upper left down and then right, counter-clockwise seen from +z, the side the
	// normals face.
	EXPECT_EQ((std::vector<unsigned int>{2, 0, 1, 1, 3, 2}), quad.elements);
	EXPECT_EQ((std::vector<float>{0, 0, 1, 0, 0, 1, 1, 1}), quad.textureCoordinates);
	EXPECT_TRUE(quad.hasNormals);
	auto bare = arraysOf(ZelMesh_makeQuadWithoutNormals());
	EXPECT_FALSE(bare.hasNormals);
	EXPECT_EQ(quad.positions, bare.positions);

	auto triangle = arraysOf(ZelMesh_makeEquilateralTriangle());
	ASSERT_EQ(3u, triangle.vertexCount);
	EXPECT_EQ(ZelMesh_TriangleStrip, ZelMesh_getElementAssemblyMethod(ZelMesh_makeEquilateralTriangle()));
	// With sides of length 1 the height is 0.866. The centre lies at the origin, so the top is at
	// two thirds of the height, 0.57735, and the base at one third below, -0.288675.
	const float expected[3][2] = {{0, 0.57735f}, {-0.5f, -0.288675f}, {0.5f, -0.288675f}};
	for (int i = 0; i < 3; ++i)
	{
		EXPECT_NEAR(expected[i][0], triangle.positions[3 * i], 1e-5) << i;
		EXPECT_NEAR(expected[i][1], triangle.positions[3 * i + 1], 1e-5) << i;
	}

	auto cube = arraysOf(ZelMesh_makeCube());
	// Each of the 6 faces has 4 vertices of its own, since a corner shared by three faces needs
	// three different normals. Two triangles a face make 6 * 2 * 3 = 36 elements.
	EXPECT_EQ(24u, cube.vertexCount);
	ASSERT_EQ(36u, cube.elementCount);
	// Each face's two triangles wind counter-clockwise seen from outside.
	for (unsigned int t = 0; t < 36; t += 3)
	{
		auto p = [&](unsigned int e) { return &cube.positions[3 * cube.elements[e]]; };
		const float *a = p(t), *b = p(t + 1), *c = p(t + 2);
		float u[3] = {b[0] - a[0], b[1] - a[1], b[2] - a[2]}, v[3] = {c[0] - a[0], c[1] - a[1], c[2] - a[2]};
		// The cross product of two edges points to the side from which the corners run
		// counter-clockwise. A positive dot product with the stored normal means that this side is
		// the outside; reversed corners would make it negative.
		float cross[3] = {u[1] * v[2] - u[2] * v[1], u[2] * v[0] - u[0] * v[2], u[0] * v[1] - u[1] * v[0]};
		const float *normal = &cube.normals[3 * cube.elements[t]];
		EXPECT_GT(cross[0] * normal[0] + cross[1] * normal[1] + cross[2] * normal[2], 0) << "triangle " << t / 3;
	}
}

TEST(MeshShared, APlaneIsCutIntoRowsOfTriangles)
{
	// Three columns and two rows of vertices enclose two cells. The cell whose lower left vertex
	// is c has the elements c+3, c, c+1, c+1, c+4, c+3, so c = 0 gives 3, 0, 1, 1, 4, 3 and c = 1
	// gives 4, 1, 2, 2, 5, 4. Positions run from -0.5 to 0.5 and texture coordinates from 0 to 1
	// whatever the number of cuts.
	Held<ZelMesh> plane(ZelMesh_makePlane(3, 2));
	auto a = arraysOf(plane);
	EXPECT_EQ(6u, a.vertexCount);
	EXPECT_EQ((std::vector<unsigned int>{3, 0, 1, 1, 4, 3, 4, 1, 2, 2, 5, 4}), a.elements);
	EXPECT_EQ(
	    (std::vector<float>{-0.5f, -0.5f, 0, 0, -0.5f, 0, 0.5f, -0.5f, 0, -0.5f, 0.5f, 0, 0, 0.5f, 0, 0.5f, 0.5f, 0}),
	    a.positions);
	EXPECT_EQ((std::vector<float>{0, 0, 0.5f, 0, 1, 0, 0, 1, 0.5f, 1, 1, 1}), a.textureCoordinates);
	// Unlike the quad and the cube, a plane is made anew by each call, even with equal arguments.
	EXPECT_NE(ZelMesh_makePlane(3, 2), (ZelMesh)plane);

	// Fewer than two a side would divide by zero: two are used.
	Held<ZelMesh> small(ZelMesh_makePlane(0, -5));
	EXPECT_EQ(4u, arraysOf(small).vertexCount);
	LogCapture log;
	// The product of the sides is 2 to the power 80, which wraps to 0 in 64 bits. The maker has to
	// notice this, log an error and return null before it relies on such a size.
	EXPECT_EQ(nullptr, ZelMesh_makePlane(1ll << 40, 1ll << 40));
	EXPECT_TRUE(log.contains("Error: "));
}

TEST(MeshBounds, BoundsFollowTheMatrix)
{
	const float identity[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
	// Matrices are column-major: the translation is in elements 12 to 14, here (1, 2, 3), which
	// becomes the centre of the box.
	const float moved[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 1, 2, 3, 1};
	const float stretched[16] = {2, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
	struct Case
	{
		const char *name;
		const float *matrix;
		ZelPoint3d center, size;
	};
	const Case cases[] = {
	    {"identity", identity, {0, 0, 0}, {1, 1, 1}},
	    {"translated", moved, {1, 2, 3}, {1, 1, 1}},
	    {"stretched", stretched, {0, 0, 0}, {2, 1, 1}},
	};
	for (const Case &c : cases)
	{
		// The cube has sides of 1 around the origin, so the identity gives size (1, 1, 1), and
		// doubling x widens the box to 2 without moving its centre.
		ZelBoundingBox box = ZelMesh_bounds(ZelMesh_makeCube(), c.matrix);
		EXPECT_TRUE(ZelPoint3d_areEqual(c.center, box.center)) << c.name;
		EXPECT_TRUE(ZelPoint3d_areEqual(c.size, box.size)) << c.name;
	}
	ZelBoundingBox none = ZelMesh_bounds(nullptr, identity);
	EXPECT_TRUE(ZelPoint3d_areEqual(ZelPoint3d_make(0, 0, 0), none.size));
	// A mesh without vertices has no smallest or largest position to start from; its size must
	// come out as zero, like that of a null mesh.
	Held<ZelMesh> empty(makeMesh({}, {}, {}, {}, {}));
	EXPECT_TRUE(ZelPoint3d_areEqual(ZelPoint3d_make(0, 0, 0), ZelMesh_bounds(empty, identity).size));
}

TEST(MeshSummary, SummariesNameCountsAndArrays)
{
	EXPECT_EQ("<div>4 vertices, 2 triangles</div><div>with first position (-0.5, -0.5, 0)</div><div>✓ "
	          "positions</div><div>✓ normals</div><div>✓ texture coordinates</div><div>◻ vertex colors</div>",
	          takeMalloc(ZelMesh_getSummary(ZelMesh_makeQuad())));
	EXPECT_EQ("Empty mesh", takeMalloc(ZelMesh_getSummary(nullptr)));
	Held<ZelMesh> empty(makeMesh({}, {}, {}, {}, {}));
	EXPECT_EQ("Mesh without any vertices", takeMalloc(ZelMesh_getSummary(empty)));

	// Without elements the count is taken from the vertices: 3 in a line strip are 2 lines.
	// Finding the text at position 0 means that the summary begins with it; the rest isn't
	// compared here.
	Held<ZelMesh> strip(makeMesh({0, 0, 0, 1, 0, 0, 0, 1, 0}, {}, {}, {}, {}, ZelMesh_LineStrip));
	EXPECT_EQ(0u,
	          std::string(takeMalloc(ZelMesh_getSummary(strip))).find("<div>3 vertices in a strip of 2 lines</div>"));
	// One of each checks the singular words. The colours are given and the normals are not, so the
	// marks are the reverse of the quad's.
	Held<ZelMesh> point(makeMesh({1, 2, 3}, {}, {}, {1, 1, 1, 1}, {}, ZelMesh_Points));
	EXPECT_EQ("<div>1 vertex, 1 point</div><div>with first position (1, 2, 3)</div><div>✓ positions</div><div>◻ "
	          "normals</div><div>◻ texture coordinates</div><div>✓ vertex colors</div>",
	          takeMalloc(ZelMesh_getSummary(point)));
	// Only on the GPU: no first position, the arrays marked from the buffer.
	Held<ZelMesh> shallow(ZelMesh_copyShallow(ZelMesh_makeQuad()));
	EXPECT_EQ("<div>4 vertices, 2 triangles</div><div>✓ positions</div><div>✓ normals</div><div>✓ texture "
	          "coordinates</div><div>◻ vertex colors</div>",
	          takeMalloc(ZelMesh_getSummary(shallow)));
}

TEST(MeshCopies, ADeepCopyOutlivesItsSourceAndSharesItsBuffers)
{
	std::vector<float> positions = {0, 0, 0, 1, 0, 0, 0, 1, 0, 1, 1, 0};
	std::vector<float> normals = {0, 0, 1, 0, 0, 1, 0, 0, 1, 0, 0, 1};
	std::vector<float> coordinates = {0, 0, 1, 0, 0, 1, 1, 1};
	std::vector<float> colors = {1, 0, 0, 1, 0, 1, 0, 1, 0, 0, 1, 1, 0.5f, 0.5f, 0.5f, 0.5f};
	std::vector<unsigned int> elements = {0, 1, 2, 2, 1, 3};
	ZelMesh source = makeMesh(positions, normals, coordinates, colors, elements);
	// A new mesh has no owner yet. This reference is the only one, so the release further down
	// ends the source while both copies live on.
	ZelMesh_retain(source);
	ZelMesh_setPrimitiveSize(source, 3);
	ZelMesh_setFaceCulling(source, 2);
	GLuint vertexBuffer = 0, elementBuffer = 0;
	// The mesh was given arrays in main memory, yet at this call its buffers must exist. Outputs
	// that aren't wanted are passed as null.
	ZelMesh_getGPUBuffers(source, nullptr, &vertexBuffer, nullptr, nullptr, nullptr, nullptr, &elementBuffer);
	ASSERT_NE(0u, vertexBuffer);
	EXPECT_EQ(1, ZelGlPool_getRetainCount(vertexBuffer));

	Held<ZelMesh> deep(ZelMesh_copy(source));
	Held<ZelMesh> shallow(ZelMesh_copyShallow(source));
	// The source and the two copies hold one reference each on both buffers, 1 + 2 = 3. When the
	// source goes, it gives back just its own, and 2 remain.
	EXPECT_EQ(3, ZelGlPool_getRetainCount(vertexBuffer));
	EXPECT_EQ(3, ZelGlPool_getRetainCount(elementBuffer));
	ZelMesh_release(source);
	EXPECT_EQ(2, ZelGlPool_getRetainCount(vertexBuffer));

	for (ZelMesh copy : {(ZelMesh)deep, (ZelMesh)shallow})
	{
		const char *name = copy == deep ? "deep" : "shallow (read back)";
		// For the shallow copy these arrays can only come from the shared buffer, so the same
		// comparisons check its read back, after the source has gone.
		auto a = arraysOf(copy);
		EXPECT_EQ(positions, a.positions) << name;
		EXPECT_EQ(normals, a.normals) << name;
		EXPECT_EQ(coordinates, a.textureCoordinates) << name;
		EXPECT_EQ(colors, a.colors) << name;
		EXPECT_EQ(elements, a.elements) << name;
		EXPECT_EQ(3, ZelMesh_getPrimitiveSize(copy)) << name;
		// The culling value 2 that was set on the source stands for GL_FRONT.
		EXPECT_EQ((GLenum)GL_FRONT, ZelMesh_getFaceCullingGL(copy)) << name;
		GLuint copyBuffer = 0;
		ZelMesh_getGPUBuffers(copy, nullptr, &copyBuffer, nullptr, nullptr, nullptr, nullptr, nullptr);
		EXPECT_EQ(vertexBuffer, copyBuffer) << name;
	}
	EXPECT_EQ(nullptr, ZelMesh_copy(nullptr));
	EXPECT_EQ(nullptr, ZelMesh_copyShallow(nullptr));
}

TEST(MeshCopies, AMeshOnGivenBuffersReadsThemBackOnce)
{
	// Take over a pool reference on each of the quad's buffers.
	GLuint vertexBuffer = 0, elementBuffer = 0;
	uintptr_t normalsOffset = 0, coordinatesOffset = 0, colorsOffset = 0;
	ZelMesh quad = ZelMesh_makeQuad();
	ZelMesh_getGPUBuffers(quad, nullptr, &vertexBuffer, &normalsOffset, &coordinatesOffset, &colorsOffset, nullptr,
	                      &elementBuffer);
	// The buffer holds one array after the other: 4 vertices * 3 floats * 4 bytes = 48 bytes of
	// positions, then 48 of normals, so the coordinates start at 96 and end at 128. Positions
	// start at 0, which leaves offset 0 free to mean that an array is absent, as for the colours.
	EXPECT_EQ(48u, normalsOffset);
	EXPECT_EQ(96u, coordinatesOffset);
	EXPECT_EQ(0u, colorsOffset);
	// The mesh made below takes these references as its own and gives them back when it goes.
	// Without them it would give back the references of the shared quad.
	ZelGlPool_retain(vertexBuffer);
	ZelGlPool_retain(elementBuffer);
	Held<ZelMesh> mesh(ZelMesh_makeFromGPUBuffers(4, vertexBuffer, 128, normalsOffset, coordinatesOffset, 0, 6,
	                                              elementBuffer, 24, ZelMesh_IndividualTriangles));
	float *first = nullptr, *again = nullptr;
	ZelMesh_getCPUBuffers(mesh, nullptr, &first, nullptr, nullptr, nullptr, nullptr, nullptr);
	ZelMesh_getCPUBuffers(mesh, nullptr, &again, nullptr, nullptr, nullptr, nullptr, nullptr);
	// The second call must return the same array: a pointer handed out earlier stays good, and
	// nothing is downloaded again.
	EXPECT_EQ(first, again);
	auto a = arraysOf(mesh), q = arraysOf(quad);
	EXPECT_EQ(q.positions, a.positions);
	EXPECT_EQ(q.normals, a.normals);
	EXPECT_EQ(q.textureCoordinates, a.textureCoordinates);
	EXPECT_EQ(q.elements, a.elements);
	EXPECT_FALSE(a.hasColors);

	// Offsets that point past the buffer read as zero instead of beyond it.
	ZelGlPool_retain(vertexBuffer);
	ZelGlPool_retain(elementBuffer);
	// At offset 120 only 8 of the 128 bytes are left, the quad's last pair of texture coordinates.
	// The first normal therefore reads that pair as x and y, and its z, at byte 128, is already
	// outside and reads 0. The colour offset isn't 0, so the array counts as present, but it lies
	// wholly outside and gives 16 zeros.
	Held<ZelMesh> lying(ZelMesh_makeFromGPUBuffers(4, vertexBuffer, 128, 120, 0, 4096, 6, elementBuffer, 24,
	                                               ZelMesh_IndividualTriangles));
	auto l = arraysOf(lying);
	ASSERT_TRUE(l.hasColors);
	EXPECT_EQ(std::vector<float>(16, 0.f), l.colors);
	EXPECT_EQ(q.textureCoordinates[7], l.normals[1]);
	EXPECT_EQ(0.f, l.normals[2]);
}

TEST(MeshCopies, NewArraysReplaceTheOldAndAreUploadedAnew)
{
	Held<ZelMesh> mesh(
	    makeMesh({0, 0, 0, 1, 0, 0, 0, 1, 0}, {0, 0, 1, 0, 0, 1, 0, 0, 1}, {0, 0, 1, 0, 0, 1}, {}, {0, 1, 2}));
	float *positions = nullptr;
	ZelMesh_getCPUBuffers(mesh, nullptr, &positions, nullptr, nullptr, nullptr, nullptr, nullptr);
	std::vector<float> colors = {1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1};
	// The positions are passed in again, the normals and coordinates dropped.
	ZelMesh_setCPUBuffers(mesh, 3, positions, nullptr, nullptr, scene_test::handOver(colors), 0, nullptr);
	// A shallow copy reads from the GPU, so this shows that the new arrays were uploaded and the
	// old buffer isn't still in use.
	Held<ZelMesh> readBack(ZelMesh_copyShallow(mesh));
	auto a = arraysOf(readBack);
	EXPECT_EQ((std::vector<float>{0, 0, 0, 1, 0, 0, 0, 1, 0}), a.positions);
	EXPECT_FALSE(a.hasNormals);
	EXPECT_FALSE(a.hasTextureCoordinates);
	EXPECT_EQ(colors, a.colors);
	EXPECT_EQ(0u, a.elementCount);
	EXPECT_EQ(0u, ZelMesh_getElementBufferSize(mesh));

	// The coordinates were already dropped above, so this covers removing an array that isn't
	// there.
	ZelMesh_removeTextureCoordinates(mesh);
	// The shared quad must keep its coordinates for its other users, so they are removed from a
	// copy.
	Held<ZelMesh> quad(ZelMesh_copy(ZelMesh_makeQuad()));
	ZelMesh_removeTextureCoordinates(quad);
	// Starting from 1 shows that the call really writes the 0 which marks the array as absent.
	uintptr_t offset = 1;
	ZelMesh_getGPUBuffers(quad, nullptr, nullptr, nullptr, &offset, nullptr, nullptr, nullptr);
	EXPECT_EQ(0u, offset);
	EXPECT_FALSE(arraysOf(quad).hasTextureCoordinates);
}

TEST(MeshForms, ThePointerFormNamesOnlyLiveMeshes)
{
	EXPECT_EQ(nullptr, ZelMesh_getJson(nullptr));
	EXPECT_EQ("null", takeMalloc(ZelMesh_getString(nullptr)));
	ZelMesh quad = ZelMesh_makeQuad();
	char *text = ZelMesh_getString(quad);
	// The text leads back to the very same mesh, not to a copy of it.
	EXPECT_EQ(quad, ZelMesh_makeFromString(text));
	EXPECT_EQ(std::string(text), takeMalloc(ZelMesh_getInterprocessString(quad)));
	free(text);

	ZelMesh gone = makeMesh({0, 0, 0}, {}, {}, {}, {}, ZelMesh_Points);
	char *goneText = ZelMesh_getString(gone);
	// Taking and dropping the only reference ends the mesh, so the text now holds a pointer that
	// was once right. It must be refused without being followed.
	ZelMesh_retain(gone);
	ZelMesh_release(gone);
	// Besides the dead pointer, these are a number that names no mesh, the live quad's pointer
	// written as a string instead of a number, and JSON of the wrong shape or none at all. The
	// strings are copies, so goneText can be freed before the loop.
	const std::string refused[] = {goneText,
	                               "{\"pointer\":12345}",
	                               "{\"pointer\":\"" + std::to_string((intptr_t)quad) + "\"}",
	                               "{}",
	                               "[]",
	                               "null",
	                               "not json"};
	free(goneText);
	for (const std::string &form : refused)
		EXPECT_EQ(nullptr, ZelMesh_makeFromString(form.c_str())) << form;
}
