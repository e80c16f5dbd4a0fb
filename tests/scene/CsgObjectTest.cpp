// Solid geometry on scene objects: operands flattened from trees, read on a
// concurrent queue, combined into a new mesh object.
#include "ZelSceneObjectCsg.h"

#include "ZelHeap.h"
#include "ZelList_ZelSceneObject.h"
#include "ZelSceneObject.h"

#include "CsgTestSupport.h"
#include "SceneTestSupport.h"

#include <gtest/gtest.h>

#include <string>

using namespace csg_test;
using scene_test::Held;
using scene_test::listOf;

namespace
{
// A cube of six quads in a group, or one cube mesh.
ZelSceneObject faceCube(float x)
{
	return ZelSceneObject_makeCube(scene_test::translation(x, 0, 0), nullptr, nullptr, nullptr, nullptr, nullptr,
	                               nullptr);
}

ZelSceneObject meshCube(float x)
{
	return ZelSceneObject_makeCube1(nullptr, scene_test::translation(x, 0, 0));
}

ZelSceneObject lines()
{
	// Two points form a single line from (0,0,0) to (1,1,1), with no triangle in it.
	return ZelSceneObject_makeMesh(scene_test::makeMesh({0, 0, 0, 1, 1, 1}, {}, {}, {}, {}, ZelMesh_IndividualLines),
	                               nullptr, scene_test::translation(0, 0, 0));
}
} // namespace

TEST(CsgObjects, UnionIntersectionAndDifferenceOfCubes)
{
	struct Case
	{
		const char *name;
		// A function rather than a finished object: the operands are local to each lambda and go
		// out of scope as it returns, so the result is examined after the operands' holders are
		// gone.
		std::function<ZelSceneObject()> operate;
		double volume;
		ZelPoint3d center, size;
		std::vector<csg_vector> inside, outside;
	};
	const Case cases[] = {
	    {"union",
	     []
	     {
		     // Mixes a single mesh with a group of quads, so both forms of operand have to be
		     // flattened into one solid. Along x the result runs from -0.5 to 1, hence the center
		     // 0.25 and the size 1.5.
		     Held<ZelList_ZelSceneObject> l(listOf({meshCube(0), faceCube(0.5f)}));
		     return ZelSceneObject_union(l, 1);
	     },
	     1.5,
	     {0.25f, 0, 0},
	     {1.5f, 1, 1},
	     {{-0.4f, 0, 0}, {0.9f, 0.4f, 0.4f}, {0.25f, -0.45f, 0}},
	     {{1.1f, 0, 0}, {-0.6f, 0, 0}, {0.25f, 0, 0.6f}}},
	    {"intersection",
	     []
	     {
		     Held<ZelList_ZelSceneObject> l(listOf({faceCube(0), meshCube(0.5f)}));
		     return ZelSceneObject_intersect(l, 1);
	     },
	     0.5,
	     {0.25f, 0, 0},
	     {0.5f, 1, 1},
	     {{0.25f, 0, 0}},
	     {{-0.25f, 0, 0}, {0.75f, 0, 0}}},
	    {"difference",
	     []
	     {
		     Held<ZelSceneObject> a(meshCube(0)), b(meshCube(0.5f));
		     return ZelSceneObject_subtract(a, b, 1);
	     },
	     0.5,
	     {-0.25f, 0, 0},
	     {0.5f, 1, 1},
	     {{-0.25f, 0, 0}},
	     {{0.25f, 0, 0}, {-0.75f, 0, 0}}},
	    {"disjoint difference",
	     []
	     {
		     Held<ZelSceneObject> a(faceCube(0)), b(meshCube(3));
		     return ZelSceneObject_subtract(a, b, 1);
	     },
	     1,
	     {0, 0, 0},
	     {1, 1, 1},
	     {{0, 0, 0}},
	     {{3, 0, 0}}},
	    {"union of three",
	     []
	     {
		     // These cubes only touch, at x = 0.5 and x = 1.5. Nothing overlaps, so the volumes
		     // add up to 3.
		     Held<ZelList_ZelSceneObject> l(listOf({meshCube(0), meshCube(1), meshCube(2)}));
		     return ZelSceneObject_union(l, 1);
	     },
	     3,
	     {1, 0, 0},
	     {3, 1, 1},
	     {{1, 0, 0}, {2.4f, 0, 0}},
	     {{2.6f, 0, 0}}},
	};
	for (const Case &c : cases)
	{
		ZelSceneObject made = c.operate();
		ASSERT_NE(nullptr, made) << c.name;
		// Has to be read before the holder below takes the object, which would change the count.
		EXPECT_EQ(0, ZelHeap_getRetainCount(made)) << c.name << ": new and unowned";
		Held<ZelSceneObject> result(made);
		EXPECT_EQ(ZelSceneObjectSubType_Mesh, ZelSceneObject_getType(result)) << c.name;
		// Compared by pointer, so the default shader has to be one shared object.
		EXPECT_EQ(ZelShader_makeDefaultShader(), ZelSceneObject_getShader(result)) << c.name;
		ZelBoundingBox box = ZelSceneObject_bounds(result);
		EXPECT_TRUE(ZelPoint3d_areEqual(c.center, box.center)) << c.name;
		EXPECT_TRUE(ZelPoint3d_areEqual(c.size, box.size)) << c.name;
		csg_model model = ZelSceneObject_getCsgModel(result);
		EXPECT_NEAR(c.volume, volume(model), 1e-4) << c.name;
		for (csg_vector p : c.inside)
			EXPECT_NEAR(1, windingNumber(model, p), 1e-3) << c.name << " inside " << p.x;
		for (csg_vector p : c.outside)
			EXPECT_NEAR(0, windingNumber(model, p), 1e-3) << c.name << " outside " << p.x;
	}
}

TEST(CsgObjects, ListsOfNoneOrOneAndOperandsWithoutSolids)
{
	Held<ZelList_ZelSceneObject> none(ZelListCreate_ZelSceneObject());
	// An empty list and a null list both give null, not an empty object.
	EXPECT_EQ(nullptr, ZelSceneObject_union(none, 1));
	EXPECT_EQ(nullptr, ZelSceneObject_intersect(nullptr, 1));

	// One object gives a copy, new and unowned like every other result.
	Held<ZelList_ZelSceneObject> one(listOf({meshCube(0)}));
	for (auto operation : {ZelSceneObject_union, ZelSceneObject_intersect})
	{
		ZelSceneObject copy = operation(one, 1);
		// List positions count from 1.
		ZelSceneObject only = ZelListGetValue_ZelSceneObject(one, 1);
		EXPECT_NE(only, copy);
		EXPECT_EQ(0, ZelHeap_getRetainCount(copy));
		Held<ZelSceneObject> held(copy);
		// The copy is a new object, but it shares the mesh of the original.
		EXPECT_EQ(ZelSceneObject_getMesh(only), ZelSceneObject_getMesh(copy));
	}

	// Lines alone, or lines beside triangles, make no solid: they clip nothing.
	ZelSceneObject mixed = ZelSceneObject_makeGroup(listOf({meshCube(5), lines()}), scene_test::translation(0, 0, 0));
	Held<ZelSceneObject> mixedHeld(mixed);
	// One part made of lines rules out the whole operand: the cube beside it, which would make a
	// solid alone, is not counted either.
	EXPECT_TRUE(ZelSceneObject_getCsgModel(mixed).indices.empty());
	EXPECT_TRUE(ZelSceneObject_getCsgModel(nullptr).indices.empty());
	Held<ZelList_ZelSceneObject> withLines(listOf({lines(), meshCube(0)}));
	Held<ZelSceneObject> united(ZelSceneObject_union(withLines, 1));
	// The lines come first in the list, yet the union is just the cube with volume 1, so an
	// operand without a solid does no harm in first place.
	EXPECT_NEAR(1, volume(ZelSceneObject_getCsgModel(united)), 1e-4);
	Held<ZelSceneObject> cube(meshCube(0));
	Held<ZelSceneObject> minusMixed(ZelSceneObject_subtract(cube, mixed, 1));
	// The mixed group counts as empty, so the subtraction leaves the cube whole.
	EXPECT_NEAR(1, volume(ZelSceneObject_getCsgModel(minusMixed)), 1e-4);

	// An empty result is a mesh object with an empty mesh.
	Held<ZelSceneObject> a(meshCube(0)), b(meshCube(5));
	Held<ZelList_ZelSceneObject> apart(listOf({a, b}));
	Held<ZelSceneObject> nothing(ZelSceneObject_intersect(apart, 1));
	EXPECT_EQ(ZelSceneObjectSubType_Mesh, ZelSceneObject_getType(nothing));
	EXPECT_FALSE(ZelMesh_isPopulated(ZelSceneObject_getMesh(nothing)));
}
