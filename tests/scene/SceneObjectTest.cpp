// Scene objects: makers and their defaults, the deep copy, setters and
// getters, the id counter, refused cycles and the lists of scene objects and
// layers.
#include "ZelSceneObject.h"

#include "ZelHeap.h"
#include "ZelList_ZelLayer.h"
#include "ZelList_ZelSceneObject.h"

#include "SceneTestSupport.h"
#include "ZelTestSupport.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>

using scene_test::arraysOf;
using scene_test::Held;
using scene_test::listOf;
using scene_test::translation;
using zel_test::LogCapture;
using zel_test::takeMalloc;

namespace
{
// The pixels are zeroed, four bytes each, as GL_BGRA with 8 bits per channel needs. The callback
// calls free, the counterpart of the calloc here, so callers handle only the image.
ZelImage makeImage(unsigned long width, unsigned long height)
{
	void *pixels = calloc(width * height, 4);
	return ZelImage_makeFromBuffer(pixels, GL_BGRA, width, height, ZelImageColorDepth_8, [](void *p) { free(p); });
}
} // namespace

TEST(SceneObject, EmptyObjectsAndIds)
{
	Held<ZelSceneObject> empty(ZelSceneObject_makeEmpty());
	EXPECT_EQ(ZelSceneObjectSubType_Empty, ZelSceneObject_getType(empty));
	EXPECT_EQ(0u, ZelSceneObject_getId(empty));
	EXPECT_FALSE(ZelSceneObject_isPopulated(empty));
	EXPECT_FALSE(ZelSceneObject_isPopulated(nullptr));
	EXPECT_EQ(ZelBlendMode_Normal, ZelSceneObject_getBlendMode(empty));
	ZelSceneObject fresh = ZelSceneObject_makeDefaultCamera();
	// The count has to be read before Held takes its reference, which would raise it to 1. Held
	// then also disposes of the camera when it releases that one reference.
	EXPECT_EQ(0, ZelHeap_getRetainCount(fresh)); // new and unowned
	Held<ZelSceneObject> disposed(fresh);

	// Other tests in the same process may have drawn ids already, so no fixed start is assumed:
	// only the step of 1 between two calls in a row is checked.
	uint64_t first = ZelSceneObject_getNextId();
	EXPECT_EQ(first + 1, ZelSceneObject_getNextId());
	ZelSceneObject_setId(empty, first);
	EXPECT_EQ(first, ZelSceneObject_getId(empty));

	// NULL reads as the neutral values.
	EXPECT_EQ(nullptr, ZelSceneObject_getName(nullptr));
	EXPECT_EQ(nullptr, ZelSceneObject_getChildObjects(nullptr));
	EXPECT_TRUE(ZelPoint3d_areEqual(ZelPoint3d_make(1, 1, 1), ZelSceneObject_getTransform(nullptr).scale));
	EXPECT_EQ(18., ZelSceneObject_getTextFont(nullptr).pointSize);
	EXPECT_EQ(0.f, ZelSceneObject_getLightColor(nullptr).a);
}

TEST(SceneObject, MeshObjectsGetTheDefaultShaderOnlyWithAMesh)
{
	Held<ZelSceneObject> bare(ZelSceneObject_makeMesh(nullptr, nullptr, translation(0, 0, 0)));
	EXPECT_EQ(nullptr, ZelSceneObject_getMesh(bare));
	EXPECT_EQ(nullptr, ZelSceneObject_getShader(bare));
	Held<ZelSceneObject> quad(ZelSceneObject_makeMesh(ZelMesh_makeQuad(), nullptr, translation(0, 0, 0)));
	// Comparing pointers works only because the maker returns one shared default shader on each
	// call; a fresh one per call would fail here.
	EXPECT_EQ(ZelShader_makeDefaultShader(), ZelSceneObject_getShader(quad));
	Held<ZelShader> color(ZelShader_makeUnlitColorShader({1, 0, 0, 1}));
	Held<ZelSceneObject> red(ZelSceneObject_makeMesh(ZelMesh_makeQuad(), color, translation(0, 0, 0)));
	EXPECT_EQ((ZelShader)color, ZelSceneObject_getShader(red));
}

TEST(SceneObject, QuadsAndImagesTakeTheirSizeAndRotation)
{
	Held<ZelSceneObject> quad(
	    ZelSceneObject_makeQuad(nullptr, ZelPoint3d_make(1, 2, 3), ZelPoint3d_make(0, 0, 90), 4, 5));
	// Quads share one mesh object per kind, so their size can't be in the vertices: 4 by 5 goes
	// into the transform's scale, with z left at 1.
	EXPECT_EQ(ZelMesh_makeQuadWithoutNormals(), ZelSceneObject_getMesh(quad));
	ZelTransform t = ZelSceneObject_getTransform(quad);
	EXPECT_TRUE(ZelPoint3d_areEqual(ZelPoint3d_make(1, 2, 3), t.translation));
	EXPECT_TRUE(ZelPoint3d_areEqual(ZelPoint3d_make(4, 5, 1), t.scale));
	// Angles are given in degrees and stored in radians: 90 * 0.017453292 is about 1.5708, a
	// quarter turn.
	EXPECT_FLOAT_EQ(90 * 0.017453292f, t.euler.z);
	Held<ZelSceneObject> lit(
	    ZelSceneObject_makeQuadWithNormals(nullptr, ZelPoint3d_make(0, 0, 0), ZelPoint3d_make(0, 0, 0), 1, 1));
	EXPECT_EQ(ZelMesh_makeQuad(), ZelSceneObject_getMesh(lit));

	Held<ZelImage> image(makeImage(200, 100));
	struct Case
	{
		uint32_t orientation;
		float width, height;
	};
	// Width and height are both asked for as 1. With orientation 0 the width is 1 and the height
	// 100 / 200 = 0.5; with 1 and 7 the height is 1 and the width 200 / 100 = 2. The scale keeps
	// the image's ratio of 2 to 1 in all three.
	const Case cases[] = {{0, 1, 0.5f}, {1, 2, 1}, {7, 2, 1}};
	for (const Case &c : cases)
	{
		// Both makers must give the same scale; the colour and the last number of the lit one
		// don't enter into it.
		for (bool litImage : {false, true})
		{
			ZelSceneObject made = litImage
			                          ? ZelSceneObject_makeLitImage(image, c.orientation, ZelPoint3d_make(0, 0, 0),
			                                                        ZelPoint3d_make(0, 0, 0), 1, 1, {1, 1, 1, 1}, 10)
			                          : ZelSceneObject_makeImage(image, c.orientation, ZelPoint3d_make(0, 0, 0),
			                                                     ZelPoint3d_make(0, 0, 0), 1, 1);
			Held<ZelSceneObject> object(made);
			ZelPoint3d scale = ZelSceneObject_getTransform(object).scale;
			EXPECT_FLOAT_EQ(c.width, scale.x) << "orientation " << c.orientation << (litImage ? ", lit" : "");
			EXPECT_FLOAT_EQ(c.height, scale.y) << "orientation " << c.orientation << (litImage ? ", lit" : "");
			EXPECT_NE(nullptr, ZelSceneObject_getShader(object));
		}
	}
	// A missing image gives no object at all, rather than one without a picture, so there is
	// nothing to hold or release here.
	EXPECT_EQ(nullptr, ZelSceneObject_makeImage(nullptr, 0, ZelPoint3d_make(0, 0, 0), ZelPoint3d_make(0, 0, 0), 1, 1));
	EXPECT_EQ(nullptr, ZelSceneObject_makeLitImage(nullptr, 0, ZelPoint3d_make(0, 0, 0), ZelPoint3d_make(0, 0, 0), 1, 1,
	                                               {1, 1, 1, 1}, 1));
}

TEST(SceneObject, CubesAreSixFacesOrOneMesh)
{
	Held<ZelSceneObject> cube(
	    ZelSceneObject_makeCube(translation(0, 0, 0), nullptr, nullptr, nullptr, nullptr, nullptr, nullptr));
	ZelList_ZelSceneObject faces = ZelSceneObject_getChildObjects(cube);
	ASSERT_EQ(6u, ZelListGetCount_ZelSceneObject(faces));
	// The order of the faces is fixed: +z, -x, +x, -z, +y, -y, each half a unit from the centre,
	// so that they enclose a unit cube.
	const ZelPoint3d translations[6] = {{0, 0, 0.5f},  {-0.5f, 0, 0}, {0.5f, 0, 0},
	                                    {0, 0, -0.5f}, {0, 0.5f, 0},  {0, -0.5f, 0}};
	for (uint64_t f = 0; f < 6; ++f)
	{
		// Positions in these lists start at 1, hence f + 1.
		ZelSceneObject face = ZelListGetValue_ZelSceneObject(faces, f + 1);
		EXPECT_EQ(ZelMesh_makeQuad(), ZelSceneObject_getMesh(face)) << f;
		EXPECT_TRUE(ZelPoint3d_areEqual(translations[f], ZelSceneObject_getTranslation(face))) << f;
	}
	// The fourth face lies at -z. Half a turn about y, pi in radians, makes the shared quad mesh
	// look the opposite way.
	EXPECT_FLOAT_EQ(3.1415927f, ZelSceneObject_getTransform(ZelListGetValue_ZelSceneObject(faces, 4)).euler.y);

	// Counts are clamped to 2 ... 512; opposite faces share a plane.
	Held<ZelSceneObject> multi(ZelSceneObject_makeCubeMulti(translation(0, 0, 0), 1, 1000, 3, nullptr, nullptr, nullptr,
	                                                        nullptr, nullptr, nullptr));
	ZelList_ZelSceneObject planes = ZelSceneObject_getChildObjects(multi);
	auto meshOf = [&](uint64_t i) { return ZelSceneObject_getMesh(ZelListGetValue_ZelSceneObject(planes, i)); };
	// The counts 1, 1000 and 3 become 2, 512 and 3 along x, y and z. A z face then has x times y =
	// 2 * 512 vertices, an x face z times y = 3 * 512, and a y face x times z = 2 * 3.
	EXPECT_EQ(2u * 512, arraysOf(meshOf(1)).vertexCount);
	EXPECT_EQ(3u * 512, arraysOf(meshOf(2)).vertexCount);
	EXPECT_EQ(2u * 3, arraysOf(meshOf(5)).vertexCount);
	// Opposite faces hold the very same mesh object, so a change made to the mesh of one shows on
	// the other.
	EXPECT_EQ(meshOf(1), meshOf(4));
	EXPECT_EQ(meshOf(2), meshOf(3));
	EXPECT_EQ(meshOf(5), meshOf(6));

	Held<ZelSceneObject> single(ZelSceneObject_makeCube_ZelColor({0, 1, 0, 1}, translation(0, 0, 0)));
	EXPECT_EQ(ZelSceneObjectSubType_Mesh, ZelSceneObject_getType(single));
	EXPECT_EQ(ZelMesh_makeCube(), ZelSceneObject_getMesh(single));
	EXPECT_NE(nullptr, ZelSceneObject_getShader(single));
}

TEST(SceneObject, CamerasAndLightsKeepTheirValues)
{
	Held<ZelSceneObject> fisheye(ZelSceneObject_makeFisheyeCamera(nullptr, translation(0, 0, 0), 180, 0.25, 0.75));
	EXPECT_EQ(0.f, ZelSceneObject_getCameraDistanceMin(fisheye));
	EXPECT_EQ(1000.f, ZelSceneObject_getCameraDistanceMax(fisheye));
	EXPECT_EQ(0.25f, ZelSceneObject_getCameraVignetteWidth(fisheye));
	Held<ZelSceneObject> stereo(
	    ZelSceneObject_makeStereoCamera(ZelText_make("eyes"), translation(0, 0, 0), 60, 0.5, 50, 2, 0.065));
	EXPECT_STREQ("eyes", ZelSceneObject_getName(stereo));
	EXPECT_EQ(0.065f, ZelSceneObject_getCameraIntraocularDistance(stereo));
	Held<ZelSceneObject> camera(ZelSceneObject_makeDefaultCamera());
	EXPECT_STREQ("default camera", ZelSceneObject_getName(camera));
	EXPECT_EQ(90.f, ZelSceneObject_getCameraFieldOfView(camera));
	EXPECT_EQ(0.1f, ZelSceneObject_getCameraDistanceMin(camera));
	EXPECT_TRUE(ZelPoint3d_areEqual(ZelPoint3d_make(0, 0, 1), ZelSceneObject_getTranslation(camera)));

	struct Case
	{
		float sharpness, stored;
	};
	// Sharpness is clamped to 0 ... 1: 2 is stored as 1 and -1 as 0, while 0.3 is within the range
	// and comes back unchanged.
	const Case cases[] = {{2, 1}, {-1, 0}, {0.3f, 0.3f}};
	for (const Case &c : cases)
	{
		Held<ZelSceneObject> point(
		    ZelSceneObject_makePointLight({1, 1, 1, 1}, 1, ZelPoint3d_make(1, 2, 3), 4, c.sharpness));
		Held<ZelSceneObject> spot(
		    ZelSceneObject_makeSpotlight({1, 1, 1, 1}, 1, translation(0, 0, 0), 0.5f, 4, c.sharpness));
		EXPECT_EQ(c.stored, ZelSceneObject_getLightSharpness(point)) << c.sharpness;
		EXPECT_EQ(c.stored, ZelSceneObject_getLightSharpness(spot)) << c.sharpness;
		EXPECT_STREQ("Point Light", ZelSceneObject_getName(point));
		EXPECT_STREQ("Spot Light", ZelSceneObject_getName(spot));
		EXPECT_TRUE(ZelPoint3d_areEqual(ZelPoint3d_make(1, 2, 3), ZelSceneObject_getTranslation(point)));
		EXPECT_EQ(0.5f, ZelSceneObject_getLightCone(spot));
	}
	Held<ZelSceneObject> ambient(ZelSceneObject_makeAmbientLight({1, 0, 0, 1}, 0.5f));
	EXPECT_STREQ("Ambient Light", ZelSceneObject_getName(ambient));
	EXPECT_EQ(0.5f, ZelSceneObject_getLightBrightness(ambient));
}

TEST(SceneObject, ACopySharesItsValuesButNotItsGroups)
{
	Held<ZelText> name(ZelText_make("leaf"));
	// leaf and inner are plain pointers without a reference of their own. The child lists of the
	// groups keep them alive, so they may be used only while root is held.
	ZelSceneObject leaf = ZelSceneObject_makeMesh(ZelMesh_makeQuad(), nullptr, translation(1, 0, 0));
	ZelSceneObject_setName(leaf, name);
	ZelSceneObject inner = ZelSceneObject_makeGroup(listOf({leaf}), translation(0, 1, 0));
	// A list of children may hold NULL. The copy must keep it in place, as leaving it out would
	// shift the positions of later children.
	Held<ZelSceneObject> root(ZelSceneObject_makeGroup(listOf({inner, nullptr}), translation(0, 0, 1)));
	ZelSceneObject_setId(root, 42);
	Held<ZelSceneObject> copy(ZelSceneObject_copy(root));
	EXPECT_NE((ZelSceneObject)root, (ZelSceneObject)copy);
	EXPECT_EQ(42u, ZelSceneObject_getId(copy));
	ZelList_ZelSceneObject children = ZelSceneObject_getChildObjects(copy);
	ASSERT_EQ(2u, ZelListGetCount_ZelSceneObject(children));
	EXPECT_EQ(nullptr, ZelListGetValue_ZelSceneObject(children, 2));
	ZelSceneObject innerCopy = ZelListGetValue_ZelSceneObject(children, 1);
	// Groups and leaves are new objects all the way down, so giving the copy other children or
	// transforms leaves the source alone.
	EXPECT_NE(inner, innerCopy);
	ZelSceneObject leafCopy = ZelListGetValue_ZelSceneObject(ZelSceneObject_getChildObjects(innerCopy), 1);
	EXPECT_NE(leaf, leafCopy);
	// Mesh, shader and name are shared: these checks compare pointers, not contents.
	EXPECT_EQ(ZelSceneObject_getMesh(leaf), ZelSceneObject_getMesh(leafCopy));
	EXPECT_EQ(ZelSceneObject_getShader(leaf), ZelSceneObject_getShader(leafCopy));
	EXPECT_EQ((ZelText)name, ZelSceneObject_getName(leafCopy));
	EXPECT_EQ(nullptr, ZelSceneObject_copy(nullptr));

	Held<ZelText> words(ZelText_make("words"));
	Held<ZelSceneObject> text(ZelSceneObject_makeText(words, ZelFont_makeDefault(), true, INFINITY));
	int before = ZelHeap_getRetainCount(words);
	{
		// The inner scope ends the copy's life before the last check. The copy takes one reference
		// of its own on the shared text and must give it back when it goes.
		Held<ZelSceneObject> textCopy(ZelSceneObject_copy(text));
		EXPECT_EQ((ZelText)words, ZelSceneObject_getText(textCopy));
		EXPECT_TRUE(ZelSceneObject_shouldTextScaleWithScene(textCopy));
		EXPECT_TRUE(std::isinf(ZelSceneObject_getTextWrapWidth(textCopy)));
		EXPECT_EQ(before + 1, ZelHeap_getRetainCount(words));
	}
	EXPECT_EQ(before, ZelHeap_getRetainCount(words));
}

TEST(SceneObject, SettersChangeOnlyWhatTheKindHolds)
{
	Held<ZelSceneObject> mesh(ZelSceneObject_makeMesh(nullptr, nullptr, translation(1, 2, 3)));
	ZelSceneObject_setChildObjects(mesh, listOf({ZelSceneObject_makeEmpty()}));
	EXPECT_EQ(nullptr, ZelSceneObject_getChildObjects(mesh));

	ZelSceneObject_translate(mesh, ZelPoint3d_make(1, 1, 1));
	ZelSceneObject_scale(mesh, ZelPoint3d_make(2, 3, 4));
	// Translating adds, (1, 2, 3) + (1, 1, 1) = (2, 3, 4), while scaling multiplies the unit scale
	// by (2, 3, 4) and leaves the translation alone.
	EXPECT_TRUE(ZelPoint3d_areEqual(ZelPoint3d_make(2, 3, 4), ZelSceneObject_getTranslation(mesh)));
	EXPECT_TRUE(ZelPoint3d_areEqual(ZelPoint3d_make(2, 3, 4), ZelSceneObject_getTransform(mesh).scale));
	ZelSceneObject_setTranslation(mesh, ZelPoint3d_make(0, 0, 0));
	ZelSceneObject_setScale(mesh, ZelPoint3d_make(1, 1, 1));
	// The own transform first, then the given one.
	ZelSceneObject_transform(
	    mesh, ZelTransform_makeEuler(ZelPoint3d_make(5, 0, 0), ZelPoint3d_make(0, 0, 0), ZelPoint3d_make(2, 2, 2)));
	// The object's own transform was reset to the identity, so the result equals the given one:
	// the origin doubled stays 0 and is then moved by 5.
	EXPECT_TRUE(ZelPoint3d_areEqual(ZelPoint3d_make(5, 0, 0), ZelSceneObject_getTranslation(mesh)));
	EXPECT_TRUE(ZelPoint3d_areEqual(ZelPoint3d_make(2, 2, 2), ZelSceneObject_getTransform(mesh).scale));

	// A text's storage holds references: camera setters leave it alone, and
	// changing the kind drops the text instead of reading it as children.
	Held<ZelText> words(ZelText_make("words"));
	Held<ZelSceneObject> text(ZelSceneObject_makeText(words, ZelFont_makeDefault(), false, 1));
	ZelSceneObject_setCameraFieldOfView(text, 45);
	ZelSceneObject_setCameraDistanceMin(text, 45);
	EXPECT_EQ((ZelText)words, ZelSceneObject_getText(text));
	EXPECT_EQ(0.f, ZelSceneObject_getCameraFieldOfView(text));
	// Read right before the kind changes, so that the check sees just the one reference which the
	// text object gives back.
	int held = ZelHeap_getRetainCount(words);
	ZelSceneObject_setType(text, ZelSceneObjectSubType_Group);
	EXPECT_EQ(held - 1, ZelHeap_getRetainCount(words));
	EXPECT_EQ(nullptr, ZelSceneObject_getChildObjects(text));
	EXPECT_EQ(nullptr, ZelSceneObject_getText(text));
	ZelSceneObject_setChildObjects(text, listOf({ZelSceneObject_makeEmpty()}));
	EXPECT_EQ(1u, ZelListGetCount_ZelSceneObject(ZelSceneObject_getChildObjects(text)));

	// Text setters act on texts only.
	ZelSceneObject_setText(mesh, words);
	EXPECT_EQ(nullptr, ZelSceneObject_getText(mesh));
	Held<ZelSceneObject> label(ZelSceneObject_makeText(nullptr, ZelFont_makeDefault(), false, 1));
	ZelSceneObject_setText(label, words);
	ZelSceneObject_setTextFont(label, ZelFont_make(words, 12, false, {1, 1, 1, 1}, ZelHorizontalAlignment_Left, 1, 1));
	EXPECT_EQ((ZelText)words, ZelSceneObject_getText(label));
	EXPECT_EQ(12., ZelSceneObject_getTextFont(label).pointSize);
}

TEST(SceneObject, AGroupIsNeverAmongItsOwnDescendants)
{
	ZelSceneObject leaf = ZelSceneObject_makeEmpty();
	ZelSceneObject inner = ZelSceneObject_makeGroup(listOf({leaf}), translation(0, 0, 0));
	Held<ZelSceneObject> root(ZelSceneObject_makeGroup(listOf({inner}), translation(0, 0, 0)));

	struct Case
	{
		const char *name;
		ZelSceneObject group;
		std::initializer_list<ZelSceneObject> children;
		bool refused;
	};
	const Case cases[] = {
	    {"itself", inner, {inner}, true},
	    {"its parent", inner, {ZelSceneObject_makeEmpty(), root}, true},
	    {"a group holding it", root, {ZelSceneObject_makeGroup(listOf({root}), translation(0, 0, 0))}, true},
	    {"a shared leaf", inner, {leaf, leaf}, false},
	};
	// The order matters: the refused cases leave the tree as it was, while the last one replaces
	// inner's children for good and sets up the walk below.
	for (const Case &c : cases)
	{
		ZelList_ZelSceneObject before = ZelSceneObject_getChildObjects(c.group);
		// Held keeps a refused list alive for the comparison and releases it at the end of the
		// pass, along with whatever only that list holds.
		Held<ZelList_ZelSceneObject> children(listOf(c.children));
		LogCapture log;
		ZelSceneObject_setChildObjects(c.group, children);
		EXPECT_EQ(c.refused, log.contains("Error: A group can't be among its own descendants")) << c.name;
		// On refusal the old list stays in place; otherwise the very list passed in becomes the
		// child list, not a copy of it.
		EXPECT_EQ(c.refused ? before : (ZelList_ZelSceneObject)children, ZelSceneObject_getChildObjects(c.group))
		    << c.name;
	}
	// Walks of the tree end.
	int visited = 0;
	// The limit of 100 calls ends the test even if a cycle got into the tree.
	ZelSceneObject_visit(root, [&](ZelSceneObject, const float *) { return ++visited < 100; });
	// These are root, inner and the leaf twice: a shared object is visited once for each place it
	// has in the tree.
	EXPECT_EQ(4, visited);
}

TEST(SceneObject, ListsOfSceneObjectsAndOfLayersHoldOneReferenceEach)
{
	Held<ZelSceneObject> object(ZelSceneObject_makeEmpty());
	int before = ZelHeap_getRetainCount(object);
	{
		// Each list starts out with the same object in all its positions, which makes 2 + 3 = 5
		// more references.
		Held<ZelList_ZelSceneObject> objects(ZelListCreateWithCount_ZelSceneObject(2, object));
		Held<ZelList_ZelLayer> layers(ZelListCreateWithCount_ZelLayer(3, object));
		EXPECT_EQ(before + 5, ZelHeap_getRetainCount(object));
		EXPECT_EQ(nullptr, ZelListGetValue_ZelLayer(nullptr, 1));
	}
	EXPECT_EQ(before, ZelHeap_getRetainCount(object));

	// A layer list's elements read and write the scene object's JSON.
	Held<ZelList_ZelLayer> layers(
	    ZelList_ZelLayer_makeFromString("[{\"type\":\"group\",\"id\":7},{\"type\":\"nothing\"}]"));
	ASSERT_EQ(2u, ZelListGetCount_ZelLayer(layers));
	EXPECT_EQ(7u, ZelSceneObject_getId(ZelListGetValue_ZelLayer(layers, 1)));
	// An unknown type gives NULL but keeps its position, which is why the list still counts two
	// elements.
	EXPECT_EQ(nullptr, ZelListGetValue_ZelLayer(layers, 2));
	// The id is written before the type, although it was read after it. The unit transform becomes
	// the word identity, a group without children mentions none, and the NULL element is written
	// as null.
	EXPECT_EQ("[{\"id\":7,\"type\":\"group\",\"transform\":\"identity\"},null]",
	          takeMalloc(ZelList_ZelLayer_getString(layers)));
}
