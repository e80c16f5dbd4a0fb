// Solid geometry on triangle models: classification against planes, the
// three operations measured by volume, bounds and the winding number of
// sample points, and the quality-to-epsilon rule.
#include "ZelSceneObjectCsg.h"

#include "CsgTestSupport.h"

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <string>

using namespace csg_test;

namespace
{
// All cubes have edge 1. Along x this one spans -0.5 to 0.5, shiftedCube 0 to 1 and farCube 4.5 to
// 5.5, so the first two share the slab from 0 to 0.5 and the third touches neither.
const csg_model unitCube = boxModel({0, 0, 0}, {1, 1, 1});
const csg_model shiftedCube = boxModel({0.5f, 0, 0}, {1, 1, 1});
const csg_model farCube = boxModel({5, 0, 0}, {1, 1, 1});
constexpr float epsilon = 1e-5f;

void expectBounds(const csg_model &model, csg_vector minimum, csg_vector maximum, const std::string &name)
{
	Bounds b = boundsOf(model);
	EXPECT_NEAR(minimum.x, b.minimum.x, 1e-5) << name;
	EXPECT_NEAR(minimum.y, b.minimum.y, 1e-5) << name;
	EXPECT_NEAR(minimum.z, b.minimum.z, 1e-5) << name;
	EXPECT_NEAR(maximum.x, b.maximum.x, 1e-5) << name;
	EXPECT_NEAR(maximum.y, b.maximum.y, 1e-5) << name;
	EXPECT_NEAR(maximum.z, b.maximum.z, 1e-5) << name;
}
} // namespace

TEST(CsgModel, QualityGivesTheEpsilon)
{
	struct Case
	{
		double quality;
		float epsilon;
	};
	// The expected values follow 10^(-5q) with q held to 0..1: 0.5 gives 10^-2.5, about 0.0031623,
	// while 7 counts as 1 and -2 as 0. NaN is treated like 0.
	const Case cases[] = {{1, 1e-5f}, {7, 1e-5f}, {0.5, 0.0031623f}, {0, 1}, {-2, 1}, {NAN, 1}};
	// The tolerance scales with the expected value, as a fixed one would be meaningless across
	// five orders of magnitude.
	for (const Case &c : cases)
		EXPECT_NEAR(c.epsilon, convertQualityToEpsilon(c.quality), c.epsilon * 1e-4) << c.quality;
}

TEST(CsgModel, AVertexWithinEpsilonOfAPlaneIsCoplanar)
{
	csg_plane plane{{0, 0, 1}, 0};
	struct Case
	{
		float z;
		const char *list;
	};
	// The band includes its limits: exactly epsilon is still coplanar and 1.0001 times epsilon is
	// not. A NaN distance is neither greater nor less than any limit, so it falls to coplanar as
	// well.
	const Case cases[] = {{epsilon, "coplanarFront"},
	                      {-epsilon, "coplanarFront"},
	                      {1.0001f * epsilon, "front"},
	                      {-1.0001f * epsilon, "back"},
	                      {NAN, "coplanarFront"}};
	for (const Case &c : cases)
	{
		csg_polygon triangle({{{0, 0, c.z}, {}, {}}, {{1, 0, c.z}, {}, {}}, {{0, 1, c.z}, {}, {}}});
		triangle.plane = plane; // facing the plane's way, also for the NaN row
		std::vector<csg_polygon> coplanarFront, coplanarBack, front, back;
		csg_splitPolygon(plane, triangle, coplanarFront, coplanarBack, front, back, epsilon);
		// Names the first list that is not empty; each triangle here is expected to land whole in
		// a single one.
		std::string got = coplanarFront.size()  ? "coplanarFront"
		                  : coplanarBack.size() ? "coplanarBack"
		                  : front.size()        ? "front"
		                                        : "back";
		EXPECT_EQ(c.list, got) << c.z;
	}
}

TEST(CsgModel, ASpanningPolygonIsCutWithInterpolatedVertices)
{
	csg_plane plane{{1, 0, 0}, 0.5f};
	csg_polygon triangle(
	    {{{0, 0, 0}, {0, 0, 1}, {0, 0, 0}}, {{1, 0, 0}, {0, 0, 1}, {1, 0, 0}}, {{0, 1, 0}, {0, 0, 1}, {0, 1, 0}}});
	std::vector<csg_polygon> coplanarFront, coplanarBack, front, back;
	csg_splitPolygon(plane, triangle, coplanarFront, coplanarBack, front, back, epsilon);
	ASSERT_EQ(1u, front.size());
	ASSERT_EQ(1u, back.size());
	// Only the corner (1,0,0) lies beyond x = 0.5. It and the two cut points, (0.5,0,0) and
	// (0.5,0.5,0), make the front triangle; the two corners behind and the same cut points make
	// the four-sided back piece.
	EXPECT_EQ(3u, front[0].vertices.size());
	EXPECT_EQ(4u, back[0].vertices.size());
	// The cut on the edge (0,0,0)-(1,0,0) lies at x = 0.5 with the texture
	// coordinate interpolated alike.
	EXPECT_FLOAT_EQ(0.5f, front[0].vertices[0].position.x);
	EXPECT_FLOAT_EQ(0.5f, front[0].vertices[0].textureCoordinate.x);
	// A piece keeps the facing of the triangle it was cut from, here +z.
	EXPECT_FLOAT_EQ(1.f, front[0].plane.normal.z);
}

TEST(CsgModel, OperationsOnOverlappingCubesEncloseTheExpectedSolids)
{
	struct Case
	{
		const char *name;
		csg_model (*operation)(const csg_model &, const csg_model &, float);
		double volume;
		csg_vector minimum, maximum;
		std::vector<csg_vector> inside, outside;
	};
	// The cubes overlap in a slab of volume 0.5, so the union holds 1 + 1 - 0.5 = 1.5, and the
	// intersection and the difference hold 0.5 each.
	const Case cases[] = {
	    {"union",
	     csg_modelUnion,
	     1.5,
	     {-0.5f, -0.5f, -0.5f},
	     {1, 0.5f, 0.5f},
	     {{-0.4f, 0, 0}, {0.25f, 0.45f, 0.45f}, {0.9f, -0.4f, 0.3f}},
	     {{1.1f, 0, 0}, {-0.6f, 0, 0}, {0.25f, 0.6f, 0}, {0.5f, 0, -0.7f}}},
	    {"intersection",
	     csg_modelIntersection,
	     0.5,
	     {0, -0.5f, -0.5f},
	     {0.5f, 0.5f, 0.5f},
	     {{0.25f, 0, 0}, {0.05f, 0.4f, -0.4f}},
	     {{-0.25f, 0, 0}, {0.75f, 0, 0}, {0.25f, 0.6f, 0}}},
	    {"difference",
	     csg_modelDifference,
	     0.5,
	     {-0.5f, -0.5f, -0.5f},
	     {0, 0.5f, 0.5f},
	     {{-0.25f, 0, 0}, {-0.45f, 0.4f, 0.4f}},
	     {{0.25f, 0, 0}, {0.75f, 0, 0}, {-0.6f, 0, 0}}},
	};
	for (const Case &c : cases)
	{
		csg_model result = c.operation(unitCube, shiftedCube, epsilon);
		ASSERT_FALSE(result.indices.empty()) << c.name;
		EXPECT_EQ(result.vertices.size(), result.indices.size()) << c.name << ": vertices are not shared";
		// Volume alone could hide errors that cancel out, so the bounds and the winding number of
		// sample points are checked too.
		EXPECT_NEAR(c.volume, volume(result), 1e-4) << c.name;
		expectBounds(result, c.minimum, c.maximum, c.name);
		for (csg_vector p : c.inside)
			EXPECT_NEAR(1, windingNumber(result, p), 1e-3) << c.name << " inside " << p.x << ", " << p.y << ", " << p.z;
		for (csg_vector p : c.outside)
			EXPECT_NEAR(0, windingNumber(result, p), 1e-3)
			    << c.name << " outside " << p.x << ", " << p.y << ", " << p.z;
	}
	// The operands are left as they were.
	EXPECT_NEAR(1, volume(unitCube), 1e-6);
}

TEST(CsgModel, DisjointAndEmptyOperands)
{
	const csg_model empty;
	struct Case
	{
		const char *name;
		csg_model result;
		double volume;
		csg_vector minimum, maximum;
	};
	// An empty operand clips nothing. That is why the intersection with nothing is the whole cube,
	// volume 1, and not an empty model.
	const Case cases[] = {
	    {"cube minus a cube it does not touch",
	     csg_modelDifference(unitCube, farCube, epsilon),
	     1,
	     {-0.5f, -0.5f, -0.5f},
	     {0.5f, 0.5f, 0.5f}},
	    {"union of disjoint cubes",
	     csg_modelUnion(unitCube, farCube, epsilon),
	     2,
	     {-0.5f, -0.5f, -0.5f},
	     {5.5f, 0.5f, 0.5f}},
	    {"union with nothing", csg_modelUnion(empty, unitCube, epsilon), 1, {-0.5f, -0.5f, -0.5f}, {0.5f, 0.5f, 0.5f}},
	    {"intersection with nothing",
	     csg_modelIntersection(unitCube, empty, epsilon),
	     1,
	     {-0.5f, -0.5f, -0.5f},
	     {0.5f, 0.5f, 0.5f}},
	    {"cube minus nothing",
	     csg_modelDifference(unitCube, empty, epsilon),
	     1,
	     {-0.5f, -0.5f, -0.5f},
	     {0.5f, 0.5f, 0.5f}},
	    // Nothing minus a cube is the cube turned inside out.
	    {"nothing minus a cube",
	     csg_modelDifference(empty, unitCube, epsilon),
	     -1,
	     {-0.5f, -0.5f, -0.5f},
	     {0.5f, 0.5f, 0.5f}},
	};
	for (const Case &c : cases)
	{
		EXPECT_NEAR(c.volume, volume(c.result), 1e-4) << c.name;
		expectBounds(c.result, c.minimum, c.maximum, c.name);
	}
	// Kept out of the table because boundsOf on a model without vertices returns its start values
	// of plus and minus 1e9.
	EXPECT_TRUE(csg_modelIntersection(unitCube, farCube, epsilon).indices.empty());
}

TEST(CsgModel, IncompleteAndBrokenTriplesAreIgnored)
{
	// Works on a copy, as the other tests share the cube. It has 24 vertices and 36 indices, which
	// make 12 triangles.
	csg_model model = unitCube;
	model.indices.push_back(0); // an incomplete last triple
	EXPECT_EQ(12u, csg_modelToPolygons(model).size());
	// Drops the extra index again. Index 3 belongs to the second triple and index 7 to the third,
	// so two of the 12 triangles are lost and 10 remain.
	model.indices.resize(36);
	model.indices[3] = 99; // names no vertex
	model.indices[7] = -1;
	EXPECT_EQ(10u, csg_modelToPolygons(model).size());
}

TEST(CsgModel, DeepTreesAreWalkedWithoutRecursion)
{
	// A chain of half a million nodes, far deeper than a stack would bear if
	// any walk (clone, invert, clip, collect, destroy) recursed.
	auto root = std::make_unique<csg_node>();
	csg_node *node = root.get();
	for (int i = 0; i < 500000; ++i)
	{
		// Node i holds the plane x = -i, and each next node hangs on the front side, so the chain
		// is as deep as it is long. The nodes are owned through root.
		node->plane = {{1, 0, 0}, float(-i)};
		node->front = new csg_node;
		node = node->front;
	}
	node->plane = {{1, 0, 0}, 1};
	node->polygons.push_back(csg_polygon({{{0, 0, 0}, {}, {}}, {{0, 1, 0}, {}, {}}, {{0, 0, 1}, {}, {}}}));
	auto copy = root->clone();
	// Two inversions cancel each other, so the checks below see the planes and sides of the
	// original tree while invert has walked the full depth twice.
	copy->invert();
	copy->invert();
	EXPECT_EQ(1u, copy->allPolygons().size());
	// At x = 5 the probe lies in front of every plane, x = -i as well as the last one at x = 1. It
	// therefore travels down the whole chain and comes out uncut.
	std::vector<csg_polygon> probe = {csg_polygon({{{5, 0, 0}, {}, {}}, {{5, 1, 0}, {}, {}}, {{5, 0, 1}, {}, {}}})};
	EXPECT_EQ(1u, copy->clipPolygons(probe, epsilon).size());
	// No result is checked here; clipping one deep tree by another only has to finish.
	copy->clipTo(*root, epsilon);
}
