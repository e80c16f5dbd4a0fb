// Scene trees: the walk and its order, in-place walks, searches, cameras and
// lights, flattening, bounds and counts.
#include "ZelSceneObject.h"

#include "ZelList_ZelSceneObject.h"

#include "SceneTestSupport.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

using scene_test::arraysOf;
using scene_test::Held;
using scene_test::makeMesh;
using scene_test::translation;

namespace
{
ZelSceneObject named(ZelSceneObject object, const char *name)
{
	ZelSceneObject_setName(object, ZelText_make(name));
	return object;
}

// The new group is unowned and holds its children, so holding the root is enough to keep the whole
// tree.
ZelSceneObject group(const char *name, std::initializer_list<ZelSceneObject> children,
                     ZelTransform transform = ZelTransform_makeIdentity())
{
	return named(ZelSceneObject_makeGroup(scene_test::listOf(children), transform), name);
}

// R (A (A1, A2), B, C (C1)), each named by its letters.
ZelSceneObject letterTree()
{
	return group("R", {group("A", {named(ZelSceneObject_makeEmpty(), "A1"), named(ZelSceneObject_makeEmpty(), "A2")}),
	                   named(ZelSceneObject_makeEmpty(), "B"), group("C", {named(ZelSceneObject_makeEmpty(), "C1")})});
}

// Each object in the list needs a name, since a std::string can't be built from NULL. Returning
// true keeps the iteration going.
std::vector<std::string> namesOf(ZelList_ZelSceneObject list)
{
	std::vector<std::string> names;
	ZelListForeach_ZelSceneObject(list,
	                              [&](ZelSceneObject o)
	                              {
		                              names.push_back(ZelSceneObject_getName(o));
		                              return true;
	                              });
	return names;
}

// What ZelSceneObject_findLights gives for a tree; the lists held.
struct Lights
{
	ZelColor ambient{};
	float brightness = -1;
	ZelList_ZelSceneObject points = nullptr, spots = nullptr;
	explicit Lights(ZelSceneObject root)
	{
		// The search hands out its lists unowned. Both are retained here and released by the
		// destructor, which keeps them valid for the checks that follow.
		ZelSceneObject_findLights(root, &ambient, &brightness, &points, &spots);
		ZelList_ZelSceneObject_retain(points);
		ZelList_ZelSceneObject_retain(spots);
	}
	~Lights()
	{
		ZelList_ZelSceneObject_release(points);
		ZelList_ZelSceneObject_release(spots);
	}
};

void expectPoint(ZelPoint3d expected, ZelPoint3d actual, const std::string &what)
{
	EXPECT_TRUE(ZelPoint3d_areEqual(expected, actual))
	    << what << ": (" << actual.x << ", " << actual.y << ", " << actual.z << ")";
}
} // namespace

TEST(SceneTree, TheWalkVisitsRunsOfSiblingsThenTheLastGroupsChildren)
{
	Held<ZelSceneObject> root(letterTree());
	std::vector<std::string> order;
	ZelSceneObject_visit(root,
	                     [&](ZelSceneObject o, const float *)
	                     {
		                     order.push_back(ZelSceneObject_getName(o));
		                     return true;
	                     });
	// The order is neither depth-first nor breadth-first. A, B and C come in one run, then the
	// children of the last group, C, and only then those of A, as if waiting groups were taken
	// from a stack.
	EXPECT_EQ((std::vector<std::string>{"R", "A", "B", "C", "C1", "A1", "A2"}), order);

	int calls = 0;
	// Returning false ends the whole walk, not just a branch: the first call already compares 1 <
	// 1.
	ZelSceneObject_visit(root, [&](ZelSceneObject, const float *) { return ++calls < 1; });
	EXPECT_EQ(1, calls);
	ZelSceneObject_visit(nullptr, [&](ZelSceneObject, const float *) { return ++calls > 0; });
	EXPECT_EQ(1, calls);
}

TEST(SceneTree, ModelMatricesAreParentTimesOwn)
{
	ZelSceneObject leaf = named(ZelSceneObject_makeEmpty(), "leaf");
	ZelSceneObject_setTransform(
	    leaf, ZelTransform_makeEuler(ZelPoint3d_make(1, 0, 0), ZelPoint3d_make(0, 0, 0), ZelPoint3d_make(1, 1, 1)));
	Held<ZelSceneObject> root(group(
	    "root", {leaf},
	    ZelTransform_makeEuler(ZelPoint3d_make(0, 0, 5), ZelPoint3d_make(0, 0, 1.5707964f), ZelPoint3d_make(2, 2, 2))));
	float leafMatrix[16] = {};
	ZelSceneObject_visit(root,
	                     [&](ZelSceneObject o, const float *m)
	                     {
		                     if (o == leaf)
			                     memcpy(leafMatrix, m, sizeof leafMatrix);
		                     return true;
	                     });
	// The leaf's origin: moved by 1 in x, turned a quarter about z, doubled,
	// then moved by 5 in z.
	EXPECT_NEAR(0, leafMatrix[12], 1e-5);
	// Entries 12 to 14 hold the translation. From (1, 0, 0) the scale gives (2, 0, 0), the turn
	// (0, 2, 0) and the move (0, 2, 5). The tolerance absorbs the rounding of sine and cosine.
	EXPECT_NEAR(2, leafMatrix[13], 1e-5);
	EXPECT_NEAR(5, leafMatrix[14], 1e-5);
}

TEST(SceneTree, TreeWideSettersReachEveryObject)
{
	// Held keeps a second reference on the mesh beside the leaf's, so the mesh is shared when the
	// culling is set.
	Held<ZelMesh> original(makeMesh({0, 0, 0, 1, 0, 0, 0, 1, 0}, {}, {}, {}, {0, 1, 2}));
	ZelSceneObject leaf = ZelSceneObject_makeMesh(original, nullptr, translation(0, 0, 0));
	Held<ZelSceneObject> root(group("root", {group("inner", {leaf}), ZelSceneObject_makeEmpty()}));
	ZelSceneObject_setBlendMode(root, ZelBlendMode_Multiply);
	int multiplied = 0;
	ZelSceneObject_visit(root,
	                     [&](ZelSceneObject o, const float *)
	                     {
		                     multiplied += ZelSceneObject_getBlendMode(o) == ZelBlendMode_Multiply;
		                     return true;
	                     });
	// Root, inner, the leaf and the empty object: those without a mesh take the blend mode as
	// well.
	EXPECT_EQ(4, multiplied);

	ZelSceneObject_setFaceCulling(root, 2);
	ZelMesh culled = ZelSceneObject_getMesh(leaf);
	// Face culling is stored in the mesh and not in the object, so the leaf gets its own copy of
	// the mesh; writing to the shared one would change each object that draws it.
	EXPECT_NE((ZelMesh)original, culled);
	EXPECT_EQ(2u, ZelMesh_getFaceCulling(culled));
	EXPECT_EQ(1u, ZelMesh_getFaceCulling(original)); // others holding it are unaffected
	EXPECT_EQ(arraysOf(original).positions, arraysOf(culled).positions);
}

TEST(SceneTree, SearchesReportTheAncestorsOfWhatTheyFind)
{
	Held<ZelSceneObject> root(letterTree());
	ZelSceneObject_setId(root, 100);
	struct Case
	{
		const char *name; // NULL: the first object without a name
		bool found;
		std::vector<std::string> ancestors;
	};
	// Ancestors run from the root down to the parent, without the object itself, so the root has
	// none. The last two cases find nothing: no object is called Z, and each object in this tree
	// has a name.
	const Case cases[] = {
	    {"C1", true, {"R", "C"}}, {"A2", true, {"R", "A"}}, {"R", true, {}},
	    {"B", true, {"R"}},       {"Z", false, {"x"}},      {nullptr, false, {"x"}},
	};
	for (const Case &c : cases)
	{
		Held<ZelList_ZelSceneObject> ancestors(ZelListCreate_ZelSceneObject());
		// A failed search must leave the list as it was, which an empty list couldn't show. The
		// entry x has to survive.
		if (!c.found)
			ZelListAppendValue_ZelSceneObject(ancestors, named(ZelSceneObject_makeEmpty(), "x"));
		ZelSceneObject found = nullptr;
		Held<ZelText> name(c.name ? ZelText_make(c.name) : nullptr);
		EXPECT_EQ(c.found, ZelSceneObject_find(root, name, ancestors, &found)) << (c.name ? c.name : "NULL");
		EXPECT_EQ(c.ancestors, namesOf(ancestors)) << (c.name ? c.name : "NULL");
		if (c.found)
		{
			EXPECT_STREQ(c.name, ZelSceneObject_getName(found));
		}
	}

	Held<ZelList_ZelSceneObject> ancestors(ZelListCreate_ZelSceneObject());
	ZelSceneObject found = nullptr;
	EXPECT_TRUE(ZelSceneObject_findById(root, 100, ancestors, &found));
	EXPECT_EQ((ZelSceneObject)root, found);
	EXPECT_EQ(0u, ZelListGetCount_ZelSceneObject(ancestors));
	EXPECT_TRUE(ZelSceneObject_findWithType(root, ZelSceneObjectSubType_Empty, ancestors, &found));
	// The search goes depth-first: R, A, then A1. ZelSceneObject_visit would meet B before A1, so
	// the first match of a search isn't the first one a walk would meet.
	EXPECT_STREQ("A1", ZelSceneObject_getName(found));
	EXPECT_FALSE(ZelSceneObject_findById(nullptr, 0, ancestors, &found));

	// NULL finds the first object without a name.
	Held<ZelSceneObject> partly(group("top", {ZelSceneObject_makeEmpty()}));
	// The group has a name, so the match is its child. The list of ancestors may be NULL when they
	// aren't wanted.
	EXPECT_TRUE(ZelSceneObject_find(partly, nullptr, nullptr, &found));
	EXPECT_EQ(nullptr, ZelSceneObject_getName(found));
}

TEST(SceneTree, CamerasAreFoundByPartOfTheirNameInWorldSpace)
{
	ZelSceneObject unnamed = ZelSceneObject_makePerspectiveCamera(nullptr, translation(0, 0, 1), 60, 0.1f, 10);
	Held<ZelSceneObject> lone(group("g", {unnamed}, translation(1, 2, 3)));
	ZelSceneObject camera = nullptr;
	Held<ZelText> empty(ZelText_make(""));
	// An empty text and NULL differ: the empty text doesn't match a camera without a name, while
	// NULL accepts it in the loop below.
	EXPECT_FALSE(ZelSceneObject_findCamera(lone, empty, &camera));
	EXPECT_EQ(nullptr, camera);
	// The second round shows that the tree isn't altered. Had the first one moved the tree's
	// camera to (1, 2, 4), the second would add the group's (1, 2, 3) again and give (2, 4, 7).
	for (int round = 0; round < 2; ++round)
	{
		ASSERT_TRUE(ZelSceneObject_findCamera(lone, nullptr, &camera));
		Held<ZelSceneObject> held(camera);
		EXPECT_NE(unnamed, camera);
		expectPoint(ZelPoint3d_make(1, 2, 4), ZelSceneObject_getTranslation(camera), "round " + std::to_string(round));
		EXPECT_EQ(60.f, ZelSceneObject_getCameraFieldOfView(camera));
	}
	expectPoint(ZelPoint3d_make(0, 0, 1), ZelSceneObject_getTranslation(unnamed), "the tree's camera");

	Held<ZelSceneObject> two(
	    group("g", {ZelSceneObject_makeOrthographicCamera(ZelText_make("side view"), translation(0, 0, 0), 2, 0, 1),
	                ZelSceneObject_makeFisheyeCamera(ZelText_make("Dome"), translation(0, 0, 0), 180, 0, 0)}));
	struct Case
	{
		const char *name;
		ZelSceneObjectSubType type; // Empty: none found
	};
	// Any part of the name matches, and case counts: view is in "side view", but dome isn't in
	// "Dome". The empty text is part of both names, so the first camera wins.
	const Case cases[] = {{"view", ZelSceneObjectSubType_OrthographicCamera},
	                      {"Dome", ZelSceneObjectSubType_FisheyeCamera},
	                      {"dome", ZelSceneObjectSubType_Empty},
	                      {"", ZelSceneObjectSubType_OrthographicCamera}};
	for (const Case &c : cases)
	{
		Held<ZelText> name(ZelText_make(c.name));
		// Cleared so that no camera of the case before is left when a search fails; the type check
		// below then asks for the type of NULL, which reads as Empty.
		camera = nullptr;
		bool found = ZelSceneObject_findCamera(two, name, &camera);
		Held<ZelSceneObject> held(camera);
		EXPECT_EQ(c.type != ZelSceneObjectSubType_Empty, found) << c.name;
		EXPECT_EQ(c.type, ZelSceneObject_getType(camera)) << c.name;
	}
}

TEST(SceneTree, LightsAreCollectedOrTheDefaultLightingGiven)
{
	{
		Held<ZelSceneObject> scene(group("g", {ZelSceneObject_makeEmpty()}));
		Lights lights(scene);
		EXPECT_TRUE(ZelColor_areEqual(ZelColor{1, 1, 1, 1}, lights.ambient));
		EXPECT_FLOAT_EQ(0.05f, lights.brightness);
		EXPECT_EQ(0u, ZelListGetCount_ZelSceneObject(lights.spots));
		ASSERT_EQ(3u, ZelListGetCount_ZelSceneObject(lights.points));
		const float brightnesses[3] = {0.7f, 0.2f, 0.15f}, sharpnesses[3] = {0.5f, 0, 0};
		const ZelPoint3d positions[3] = {{-1, 1, 1}, {0.5f, 0, 1}, {1, 0.75f, -0.5f}};
		for (uint64_t i = 0; i < 3; ++i)
		{
			ZelSceneObject light = ZelListGetValue_ZelSceneObject(lights.points, i + 1);
			EXPECT_EQ(brightnesses[i], ZelSceneObject_getLightBrightness(light)) << i;
			EXPECT_EQ(sharpnesses[i], ZelSceneObject_getLightSharpness(light)) << i;
			EXPECT_EQ(5.f, ZelSceneObject_getLightRange(light)) << i;
			expectPoint(positions[i], ZelSceneObject_getTranslation(light), "default light " + std::to_string(i));
		}
		Lights none(nullptr);
		EXPECT_EQ(3u, ZelListGetCount_ZelSceneObject(none.points));
	}
	{
		ZelSceneObject point = ZelSceneObject_makePointLight({1, 0, 0, 1}, 0.5f, ZelPoint3d_make(1, 0, 0), 2, 0);
		Held<ZelSceneObject> scene(group("g", {point}, translation(0, 10, 0)));
		Lights lights(scene);
		// One light of the scene's own is enough to turn off the defaults, the ambient part
		// included, which is then zero and not 0.05.
		EXPECT_TRUE(ZelColor_areEqual(ZelColor{0, 0, 0, 0}, lights.ambient));
		EXPECT_EQ(0.f, lights.brightness);
		ASSERT_EQ(1u, ZelListGetCount_ZelSceneObject(lights.points));
		ZelSceneObject copy = ZelListGetValue_ZelSceneObject(lights.points, 1);
		// The list holds a copy because its position is in the world: (1, 0, 0) + (0, 10, 0) = (1,
		// 10, 0). Written to the tree's own light, that would be moved again by the group on the
		// next search.
		EXPECT_NE(point, copy);
		expectPoint(ZelPoint3d_make(1, 10, 0), ZelSceneObject_getTranslation(copy), "the point light in the world");
	}
	{
		Held<ZelSceneObject> scene(
		    group("g", {ZelSceneObject_makeAmbientLight({1, 0, 0, 1}, 0.25f),
		                ZelSceneObject_makeAmbientLight({0, 0, 1, 1}, 0.5f),
		                ZelSceneObject_makeSpotlight({1, 1, 1, 1}, 1, translation(0, 0, 2), 0.3f, 5, 1)}));
		Lights lights(scene);
		// The colour is the plain mean of the two, (1 + 0) / 2 = 0.5 for red and for blue, not
		// weighted by brightness. The brightnesses add up: 0.25 + 0.5 = 0.75.
		EXPECT_TRUE(ZelColor_areEqual(ZelColor{0.5f, 0, 0.5f, 1}, lights.ambient));
		EXPECT_FLOAT_EQ(0.75f, lights.brightness);
		EXPECT_EQ(0u, ZelListGetCount_ZelSceneObject(lights.points));
		EXPECT_EQ(1u, ZelListGetCount_ZelSceneObject(lights.spots));
	}
}

TEST(SceneTree, FlatteningMergesMeshesIntoWorldSpacePerClassOfPrimitive)
{
	// A strip of four vertices and no elements gives two triangles.
	ZelSceneObject strip =
	    ZelSceneObject_makeMesh(makeMesh({0, 0, 0, 1, 0, 0, 0, 1, 0, 1, 1, 0}, {}, {}, {}, {}, ZelMesh_TriangleStrip),
	                            nullptr, translation(10, 0, 0));
	// Held on its own because two scenes below use it. Its elements run 2, 1, 0, so a merge that
	// put them in rising order would show.
	Held<ZelSceneObject> triangle(ZelSceneObject_makeMesh(
	    makeMesh({0, 0, 0, 1, 0, 0, 0, 1, 0}, {0, 0, 1, 0, 0, 1, 0, 0, 1}, {0, 0, 1, 0, 0, 1}, {}, {2, 1, 0}), nullptr,
	    translation(0, 0, 0)));
	{
		Held<ZelSceneObject> scene(group("g", {triangle, strip}));
		Held<ZelSceneObject> flat(ZelSceneObject_flatten(scene));
		ASSERT_EQ(ZelSceneObjectSubType_Mesh, ZelSceneObject_getType(flat));
		EXPECT_EQ(ZelShader_makeDefaultShader(), ZelSceneObject_getShader(flat));
		auto a = arraysOf(ZelSceneObject_getMesh(flat));
		EXPECT_EQ(ZelMesh_IndividualTriangles, ZelMesh_getElementAssemblyMethod(ZelSceneObject_getMesh(flat)));
		EXPECT_EQ(7u, a.vertexCount);
		// The triangle's indices stay, and the strip's move up by the 3 vertices before it. The
		// strip gives 0, 1, 2 and 2, 1, 3, the second with two corners swapped to keep the
		// winding, hence 3, 4, 5 and 5, 4, 6.
		EXPECT_EQ((std::vector<unsigned int>{2, 1, 0, 3, 4, 5, 5, 4, 6}), a.elements);
		EXPECT_EQ(10.f, a.positions[3 * 3]);  // the strip moved to x = 10
		EXPECT_TRUE(a.hasTextureCoordinates); // one mesh had them: all get them (0 for the others)
		EXPECT_EQ(0.f, a.textureCoordinates[2 * 4]);
		EXPECT_EQ(0.f, a.normals[3 * 4 + 2]); // the strip had no normals
		EXPECT_EQ(1.f, a.normals[2]);
	}
	{
		ZelSceneObject lines = ZelSceneObject_makeMesh(
		    makeMesh({0, 0, 0, 1, 0, 0, 1, 1, 0}, {}, {}, {}, {}, ZelMesh_LineStrip), nullptr, translation(0, 0, 0));
		ZelMesh_setPrimitiveSize(ZelSceneObject_getMesh(lines), 3);
		Held<ZelSceneObject> onlyLines(group("g", {lines}));
		Held<ZelSceneObject> flat(ZelSceneObject_flatten(onlyLines));
		ASSERT_EQ(ZelSceneObjectSubType_Mesh, ZelSceneObject_getType(flat));
		ZelMesh mesh = ZelSceneObject_getMesh(flat);
		EXPECT_EQ(ZelMesh_IndividualLines, ZelMesh_getElementAssemblyMethod(mesh));
		EXPECT_EQ(3, ZelMesh_getPrimitiveSize(mesh));
		// Three vertices without elements make two separate lines, from 0 to 1 and from 1 to 2.
		EXPECT_EQ((std::vector<unsigned int>{0, 1, 1, 2}), arraysOf(mesh).elements);
		EXPECT_FALSE(arraysOf(mesh).hasTextureCoordinates);

		ZelSceneObject points = ZelSceneObject_makeMesh(makeMesh({0, 0, 0, 5, 5, 5}, {}, {}, {}, {}, ZelMesh_Points),
		                                                nullptr, translation(0, 0, 0));
		// The children go in as points, triangle, lines and come out as triangles, lines, points:
		// the result is ordered by class of primitive, not by place in the tree.
		Held<ZelSceneObject> mixed(group("g", {points, triangle, lines}));
		Held<ZelSceneObject> parts(ZelSceneObject_flatten(mixed));
		// One class of primitive gives a mesh object, several give a group with one mesh each, so
		// callers have to check the type first.
		ASSERT_EQ(ZelSceneObjectSubType_Group, ZelSceneObject_getType(parts));
		ZelList_ZelSceneObject children = ZelSceneObject_getChildObjects(parts);
		ASSERT_EQ(3u, ZelListGetCount_ZelSceneObject(children));
		const ZelMesh_ElementAssemblyMethod order[3] = {ZelMesh_IndividualTriangles, ZelMesh_IndividualLines,
		                                                ZelMesh_Points};
		for (uint64_t i = 0; i < 3; ++i)
			EXPECT_EQ(order[i], ZelMesh_getElementAssemblyMethod(
			                        ZelSceneObject_getMesh(ZelListGetValue_ZelSceneObject(children, i + 1))));
	}
	Held<ZelSceneObject> nothing(group("g", {ZelSceneObject_makeEmpty(), ZelSceneObject_makeDefaultCamera()}));
	// Neither an empty object nor a camera has a mesh to merge, and the result is then NULL, not
	// an empty group.
	EXPECT_EQ(nullptr, ZelSceneObject_flatten(nothing));
	EXPECT_EQ(nullptr, ZelSceneObject_flatten(nullptr));
}

TEST(SceneTree, BoundsEncloseWhatIsDrawnInTheParentsSpace)
{
	Held<ZelSceneObject> cube(ZelSceneObject_makeCube1(nullptr, translation(1, 2, 3)));
	ZelBoundingBox box = ZelSceneObject_bounds(cube);
	expectPoint(ZelPoint3d_make(1, 2, 3), box.center, "cube centre");
	expectPoint(ZelPoint3d_make(1, 1, 1), box.size, "cube size");

	// Two quads side by side; the circle shader's shape fills half its quad.
	ZelSceneObject left = ZelSceneObject_makeQuad(nullptr, ZelPoint3d_make(-1, 0, 0), ZelPoint3d_make(0, 0, 0), 1, 1);
	ZelSceneObject right = ZelSceneObject_makeQuad(ZelShader_makeUnlitCircleShader({1, 1, 1, 1}, 1),
	                                               ZelPoint3d_make(2, 0, 0), ZelPoint3d_make(0, 0, 0), 2, 2);
	Held<ZelSceneObject> pair(group("pair", {left, right}, translation(0, 1, 0)));
	box = ZelSceneObject_bounds(pair);
	// The left quad spans x from -1.5 to -0.5. The circle's quad is 2 wide but counts as 1, from
	// 1.5 to 2.5. Together that is -1.5 ... 2.5, so the centre is 0.5 and the width 4. Both are 1
	// high, and the group lifts them by 1.
	expectPoint(ZelPoint3d_make(0.5f, 1, 0), box.center, "pair centre");
	expectPoint(ZelPoint3d_make(4, 1, 0), box.size, "pair size");

	ZelSceneObject_center(pair);
	expectPoint(ZelPoint3d_make(0, 0, 0), ZelSceneObject_bounds(pair).center, "centred");
	ZelSceneObject_normalize(pair);
	// The longest side, 4, is scaled to 1 and the others by the same 1 / 4, so the height of 1
	// becomes 0.25.
	expectPoint(ZelPoint3d_make(1, 0.25f, 0), ZelSceneObject_bounds(pair).size, "normalised");
	expectPoint(ZelPoint3d_make(0, 0, 0), ZelSceneObject_bounds(pair).center, "still centred");

	// A text or real-size object is a point at its position.
	ZelSceneObject text = ZelSceneObject_makeText(nullptr, ZelFont_makeDefault(), false, 1);
	// The mesh is there to be ignored: a quad measured by its vertices would give the box a size
	// other than zero.
	ZelSceneObject_setMesh(text, ZelMesh_makeQuad());
	ZelSceneObject_setTranslation(text, ZelPoint3d_make(4, 4, 4));
	Held<ZelSceneObject> labelled(group("g", {text}));
	box = ZelSceneObject_bounds(labelled);
	expectPoint(ZelPoint3d_make(4, 4, 4), box.center, "text centre");
	expectPoint(ZelPoint3d_make(0, 0, 0), box.size, "text size");

	// Only empty meshes: the zero box, and normalising changes nothing.
	Held<ZelSceneObject> hollow(
	    group("g", {ZelSceneObject_makeMesh(makeMesh({}, {}, {}, {}, {}), nullptr, translation(5, 5, 5))},
	          ZelTransform_makeEuler(ZelPoint3d_make(1, 1, 1), ZelPoint3d_make(0, 0, 0), ZelPoint3d_make(3, 3, 3))));
	box = ZelSceneObject_bounds(hollow);
	expectPoint(ZelPoint3d_make(0, 0, 0), box.center, "hollow centre");
	expectPoint(ZelPoint3d_make(0, 0, 0), box.size, "hollow size");
	ZelSceneObject_normalize(hollow);
	// A box of size zero has no longest side to bring to 1, and dividing by it would give an
	// infinite scale, so the 3 has to stay.
	expectPoint(ZelPoint3d_make(3, 3, 3), ZelSceneObject_getTransform(hollow).scale, "hollow scale");
}

TEST(SceneTree, StatisticsCountTheWholeTree)
{
	Held<ZelSceneObject> root(
	    group("root", {group("inner", {ZelSceneObject_makeCube1(nullptr, translation(0, 0, 0))}),
	                   ZelSceneObject_makeQuad(nullptr, ZelPoint3d_make(0, 0, 0), ZelPoint3d_make(0, 0, 0), 1, 1)}));
	// The first counter starts at 1 to tell adding from overwriting, which would give 3. The three
	// are inner, the cube and the quad; the root itself isn't counted.
	unsigned long descendants = 1, vertices = 0, elements = 0;
	ZelSceneObject_getStatistics(root, &descendants, &vertices, &elements);
	EXPECT_EQ(1u + 3u, descendants); // added to what was there
	// The cube has 4 vertices for each of its 6 faces, 24 in all, as faces don't share corners.
	// Two triangles per face take 6 elements, which gives 36; the quad adds one more face.
	EXPECT_EQ(24u + 4u, vertices);
	EXPECT_EQ(36u + 6u, elements);
	EXPECT_EQ(0u, ZelSceneObject_getVertexCount(nullptr));
	// This getter looks only at the object's own mesh, unlike the statistics, which go through the
	// tree.
	EXPECT_EQ(0u, ZelSceneObject_getElementCount(root)); // a group has no mesh
}
