// Scene-object forms: JSON round trips per kind (and what each kind drops),
// refused JSON, summaries and the dump.
#include "ZelSceneObject.h"

#include "ZelList_ZelSceneObject.h"

#include "SceneTestSupport.h"
#include "ZelTestSupport.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <string>

using scene_test::Held;
using zel_test::takeMalloc;

namespace
{
// The fixed rotation about x and the doubled y scale make a form that loses either of them differ
// from the original, even when the translation is zero.
ZelTransform moved(float x, float y, float z)
{
	return ZelTransform_makeEuler(ZelPoint3d_make(x, y, z), ZelPoint3d_make(0.5f, 0, 0), ZelPoint3d_make(1, 2, 1));
}

std::string stringOf(ZelSceneObject object)
{
	return takeMalloc(ZelSceneObject_getString(object));
}

std::string summaryOf(ZelSceneObject object)
{
	return takeMalloc(ZelSceneObject_getSummary(object));
}

// This finds the key at any depth, also inside a child or a mesh, and only where the colon follows
// the closing quote directly.
bool hasKey(const std::string &json, const char *key)
{
	return json.find(std::string("\"") + key + "\":") != std::string::npos;
}

// With a null shader the quad gets the default shader, which the shader list of the summary test
// relies on.
ZelSceneObject quad()
{
	return ZelSceneObject_makeQuad(nullptr, ZelPoint3d_make(0, 0, 0), ZelPoint3d_make(0, 0, 0), 1, 1);
}

ZelSceneObject groupOf(std::initializer_list<ZelSceneObject> children)
{
	return ZelSceneObject_makeGroup(
	    zel_test::listOf(ZelListCreate_ZelSceneObject, ZelListAppendValue_ZelSceneObject, children), moved(1, 2, 3));
}
} // namespace

TEST(SceneForms, EveryKindReadsBackWhatItWrote)
{
	struct Case
	{
		const char *name;
		// A function instead of a finished object, so that each object is made when its row runs
		// and is at once put in a Held.
		std::function<ZelSceneObject()> make;
	};
	const Case cases[] = {
	    {"mesh",
	     []
	     {
		     ZelSceneObject o = ZelSceneObject_makeMesh(ZelMesh_makeCube(),
		                                                ZelShader_makeUnlitColorShader({1, 0, 0, 1}), moved(1, 0, 0));
		     // The blend mode must differ from normal, because normal blending isn't written and
		     // its round trip would show nothing.
		     ZelSceneObject_setBlendMode(o, ZelBlendMode_Screen);
		     ZelSceneObject_setRealSize(o, true);
		     ZelSceneObject_setName(o, ZelText_make("box"));
		     return o;
	     }},
	    {"perspective camera",
	     [] { return ZelSceneObject_makePerspectiveCamera(ZelText_make("eye"), moved(0, 0, 2), 60, 0.1f, 100); }},
	    {"stereo camera",
	     [] { return ZelSceneObject_makeStereoCamera(ZelText_make("eyes"), moved(0, 0, 2), 50, 0.5, 20, 3, 0.06); }},
	    {"orthographic camera",
	     [] { return ZelSceneObject_makeOrthographicCamera(nullptr, moved(0, 0, 2), 2.5f, 0.1f, 10); }},
	    {"fisheye camera",
	     [] { return ZelSceneObject_makeFisheyeCamera(ZelText_make("dome"), moved(0, 0, 0), 180, 0.3, 0.7); }},
	    {"ambient light",
	     [] {
		     return ZelSceneObject_makeAmbientLight({0.5f, 0.5f, 1, 1}, 0.25f);
	     }},
	    {"point light",
	     [] {
		     return ZelSceneObject_makePointLight({1, 0, 0, 1}, 0.5f, ZelPoint3d_make(1, 2, 3), 4, 0.5f);
	     }},
	    {"spot light",
	     [] {
		     return ZelSceneObject_makeSpotlight({1, 1, 0, 1}, 2, moved(0, 1, 0), 0.4f, 6, 0.1f);
	     }},
	    {"text",
	     []
	     {
		     // The text gets its mesh and transform after it is made, so both must be part of its
		     // form. The infinite wrap width must survive too, although JSON has no number for it.
		     ZelSceneObject o =
		         ZelSceneObject_makeText(ZelText_make("Source 1"), ZelFont_makeDefault(), true, INFINITY);
		     ZelSceneObject_setMesh(o, ZelMesh_makeQuadWithoutNormals());
		     ZelSceneObject_setTransform(o, moved(0, -0.5f, 0));
		     return o;
	     }},
	    {"group",
	     [] {
		     // Two children of different kinds check that each child is read by its own type.
		     return groupOf({quad(), ZelSceneObject_makeAmbientLight({1, 1, 1, 1}, 1)});
	     }},
	};
	for (const Case &c : cases)
	{
		Held<ZelSceneObject> object(c.make());
		// The top bit is set, so an id that passed through a signed 64-bit integer or a double on
		// the way would come back changed.
		ZelSceneObject_setId(object, 0xfedcba9876543210ull);
		std::string written = stringOf(object);
		Held<ZelSceneObject> read(ZelSceneObject_makeFromString(written.c_str()));
		ASSERT_NE(nullptr, (ZelSceneObject)read) << c.name;
		EXPECT_EQ(ZelSceneObject_getType(object), ZelSceneObject_getType(read)) << c.name;
		EXPECT_EQ(0xfedcba9876543210ull, ZelSceneObject_getId(read)) << c.name;
		// Writing the read object again compares each field that the form contains. Fields that a
		// kind leaves out can't show up here; the next test deals with those.
		EXPECT_EQ(written, stringOf(read)) << c.name;
	}
}

TEST(SceneForms, KindsDropWhatTheyDoNotKeep)
{
	// A group keeps its children, id and transform, not its name.
	Held<ZelSceneObject> group(groupOf({quad(), quad()}));
	// The name is set so that its absence after reading shows that it was dropped, and not that
	// there was none.
	ZelSceneObject_setName(group, ZelText_make("buttons"));
	Held<ZelSceneObject> readGroup(ZelSceneObject_makeFromString(stringOf(group).c_str()));
	EXPECT_EQ(nullptr, ZelSceneObject_getName(readGroup));
	EXPECT_EQ(2u, ZelListGetCount_ZelSceneObject(ZelSceneObject_getChildObjects(readGroup)));
	EXPECT_TRUE(ZelPoint3d_areEqual(ZelPoint3d_make(1, 2, 3), ZelSceneObject_getTranslation(readGroup)));

	// A point light keeps only the position of its transform.
	Held<ZelSceneObject> point(ZelSceneObject_makePointLight({1, 1, 1, 1}, 1, ZelPoint3d_make(0, 0, 0), 1, 2));
	// Rotation and scale are set here as well, yet after reading the rotation is zero and the
	// scale 1; just the position (4, 5, 6) comes back.
	ZelSceneObject_setTransform(point, moved(4, 5, 6));
	ZelSceneObject_setName(point, ZelText_make("lamp"));
	Held<ZelSceneObject> readPoint(ZelSceneObject_makeFromString(stringOf(point).c_str()));
	ZelTransform t = ZelSceneObject_getTransform(readPoint);
	EXPECT_TRUE(ZelPoint3d_areEqual(ZelPoint3d_make(4, 5, 6), t.translation));
	EXPECT_TRUE(ZelPoint3d_areEqual(ZelPoint3d_make(0, 0, 0), t.euler));
	EXPECT_TRUE(ZelPoint3d_areEqual(ZelPoint3d_make(1, 1, 1), t.scale));
	// The name isn't kept either: instead of "lamp" the light that is read carries a fixed one.
	EXPECT_STREQ("Point Light", ZelSceneObject_getName(readPoint));

	// A fisheye camera writes no depth range and always reads 0 to 1000.
	Held<ZelSceneObject> fisheye(ZelSceneObject_makeFisheyeCamera(nullptr, moved(0, 0, 0), 180, 0, 0));
	std::string fisheyeJson = stringOf(fisheye);
	EXPECT_FALSE(hasKey(fisheyeJson, "cameraDistanceMin"));
	EXPECT_FALSE(hasKey(fisheyeJson, "cameraDistanceMax"));
	// The form gives a range of 5 to 6 on purpose; it must be ignored in favour of 0 to 1000.
	Held<ZelSceneObject> readFisheye(
	    ZelSceneObject_makeFromString("{\"type\":\"camera-fisheye\",\"cameraDistanceMin\":5,\"cameraDistanceMax\":6}"));
	EXPECT_EQ(0.f, ZelSceneObject_getCameraDistanceMin(readFisheye));
	EXPECT_EQ(1000.f, ZelSceneObject_getCameraDistanceMax(readFisheye));

	// No wrapping is written "inf" and read back; an absent width is no wrapping.
	Held<ZelSceneObject> text(ZelSceneObject_makeText(ZelText_make("x"), ZelFont_makeDefault(), false, INFINITY));
	EXPECT_NE(std::string::npos, stringOf(text).find("\"textWrapWidth\":\"inf\""));
	Held<ZelSceneObject> readText(ZelSceneObject_makeFromString(stringOf(text).c_str()));
	EXPECT_TRUE(std::isinf(ZelSceneObject_getTextWrapWidth(readText)));
	// Besides the absent width, this form also lacks font and transform; the text must still be
	// made.
	Held<ZelSceneObject> bareText(ZelSceneObject_makeFromString("{\"type\":\"text\",\"text\":\"y\"}"));
	EXPECT_TRUE(std::isinf(ZelSceneObject_getTextWrapWidth(bareText)));
	EXPECT_STREQ("y", ZelSceneObject_getText(bareText));

	// Normal blending is not written; an ambient light has no transform.
	Held<ZelSceneObject> plain(quad());
	EXPECT_FALSE(hasKey(stringOf(plain), "blendMode"));
	Held<ZelSceneObject> ambient(ZelSceneObject_makeAmbientLight({1, 1, 1, 1}, 1));
	EXPECT_FALSE(hasKey(stringOf(ambient), "transform"));

	// Floats are written as the doubles of the same value.
	Held<ZelSceneObject> camera(ZelSceneObject_makePerspectiveCamera(nullptr, moved(0, 0, 0), 90, 0.1f, 10));
	// 0.1f widened to double isn't 0.1 but about 0.100000001, and this is the number to look for.
	// Having json-c print it as well means that the digits don't have to be spelled out here. The
	// printed text belongs to the JSON object, so it is copied into expected before the object is
	// released.
	json_object *tenth = json_object_new_double(double(0.1f));
	std::string expected = std::string("\"cameraDistanceMin\":") + json_object_to_json_string_ext(tenth, 0);
	json_object_put(tenth);
	EXPECT_NE(std::string::npos, stringOf(camera).find(expected)) << stringOf(camera);
}

TEST(SceneForms, JsonThatNamesNoObjectOrNoLiveValueIsRefused)
{
	// The empty kind can't be read, type names are case-sensitive ("Group" isn't "group"), and a
	// type must be a string. All of these give null.
	for (const char *text : {"{\"type\":\"empty\"}", "{}", "null", "[]", "{\"type\":\"nope\"}", "{\"type\":5}",
	                         "{\"type\":\"Group\"}", "not json"})
		EXPECT_EQ(nullptr, ZelSceneObject_makeFromString(text)) << text;
	EXPECT_EQ(nullptr, ZelSceneObject_makeFromJson(nullptr));
	EXPECT_EQ("null", stringOf(nullptr));
	EXPECT_EQ(nullptr, ZelSceneObject_getJson(nullptr));

	// Pointers that name no live mesh or shader of this process are not read.
	ZelMesh gone = scene_test::makeMesh({0, 0, 0}, {}, {}, {}, {}, ZelMesh_Points);
	std::string goneJson = takeMalloc(ZelMesh_getString(gone));
	// Taking and dropping the only reference ends the mesh, so goneJson names one that was live a
	// moment ago.
	ZelMesh_retain(gone);
	ZelMesh_release(gone);
	std::string forged =
	    "{\"type\":\"mesh\",\"mesh\":" + goneJson + ",\"shader\":{\"pointer\":4096},\"transform\":\"identity\"}";
	// Bad pointers don't make the whole object fail: it is still made, but without a mesh and
	// without a shader.
	Held<ZelSceneObject> object(ZelSceneObject_makeFromString(forged.c_str()));
	ASSERT_NE(nullptr, (ZelSceneObject)object);
	EXPECT_EQ(nullptr, ZelSceneObject_getMesh(object));
	EXPECT_EQ(nullptr, ZelSceneObject_getShader(object));
	// A live mesh is read as itself.
	std::string live = "{\"type\":\"mesh\",\"mesh\":" + takeMalloc(ZelMesh_getString(ZelMesh_makeCube())) + "}";
	Held<ZelSceneObject> cube(ZelSceneObject_makeFromString(live.c_str()));
	EXPECT_EQ(ZelMesh_makeCube(), ZelSceneObject_getMesh(cube));
	// The form has no shader entry, and then the default shader is used. A shader entry with a bad
	// pointer, as above, leaves the object with none.
	EXPECT_EQ(ZelShader_makeDefaultShader(), ZelSceneObject_getShader(cube));
}

TEST(SceneForms, SummariesDescribeEachKind)
{
	EXPECT_EQ("No object", summaryOf(nullptr));
	Held<ZelSceneObject> empty(ZelSceneObject_makeEmpty());
	EXPECT_EQ("No object", summaryOf(empty));

	Held<ZelSceneObject> camera(ZelSceneObject_makeDefaultCamera());
	EXPECT_EQ("<div>Camera-perspective named \"default camera\"</div><div>At (0, 0, 1)</div><div>Rotated (-0, -0, "
	          "-0)</div><div>90° field of view</div><div>Shows objects between depth 0.1 and 10</div>",
	          summaryOf(camera));

	Held<ZelSceneObject> point(ZelSceneObject_makePointLight({1, 0, 0, 1}, 0.5f, ZelPoint3d_make(1, 2, 3), 4, 0.5f));
	// The colour is described by its own summary, so this test doesn't depend on how colours are
	// worded; the font below is handled in the same way.
	EXPECT_EQ("<div>Light-point</div><div>Color " + takeMalloc(ZelColor_getShortSummary({1, 0, 0, 1})) +
	              "</div><div>Brightness 0.5</div><div>Position (1, 2, 3)</div><div>Range 4 units (0.5 "
	              "sharpness)</div>",
	          summaryOf(point));

	Held<ZelSceneObject> text(ZelSceneObject_makeText(ZelText_make("a < b"), ZelFont_makeDefault(), false, 1));
	ZelSceneObject_setTranslation(text, ZelPoint3d_make(1, 2, 0));
	ZelSceneObject_setId(text, 9);
	// Quotes around the text are added by the summary, while a "<" inside it must be escaped
	// because the result is HTML. Only x and y of the position are shown, and the id appears
	// because it was set.
	EXPECT_EQ("<div>\"a &lt; b\"</div><div>" + takeMalloc(ZelFont_getSummary(ZelFont_makeDefault())) +
	              "at (1,2)</div><div>ID 9</div>",
	          summaryOf(text));

	struct Case
	{
		const char *name;
		ZelSceneObject object;
		const char *expected;
	};
	ZelSceneObject named = quad();
	ZelSceneObject_setName(named, ZelText_make("a<b"));
	// Each row looks for just a part of the summary, which allows the same object to be checked
	// twice. The rows cover singular and plural, totals that count the meshes of descendants, and
	// a name that needs escaping.
	const Case cases[] = {
	    {"one child", groupOf({quad()}),
	     "<div>1 child object</div><div>1 descendant</div><div>Total, including descendants:</div><div>4 vertices, 6 "
	     "elements</div>"},
	    {"two children", groupOf({quad(), quad()}), "<div>2 child objects</div><div>2 descendants</div>"},
	    {"a mesh", named, "<div>Object named \"a&lt;b\"</div><div>4 vertices, 6 elements</div>"},
	    {"a mesh's children", named, "<div>0 child objects</div>"},
	};
	// The rows hold bare pointers, so the list is what keeps the objects while their summaries are
	// made.
	Held<ZelList_ZelSceneObject> kept(ZelListCreate_ZelSceneObject());
	for (const Case &c : cases)
		ZelListAppendValue_ZelSceneObject(kept, c.object);
	for (const Case &c : cases)
		EXPECT_NE(std::string::npos, summaryOf(c.object).find(c.expected)) << c.name << ": " << summaryOf(c.object);

	// Each shader name once, in walk order.
	ZelSceneObject red = ZelSceneObject_makeQuad(ZelShader_makeUnlitColorShader({1, 0, 0, 1}), ZelPoint3d_make(0, 0, 0),
	                                             ZelPoint3d_make(0, 0, 0), 1, 1);
	// The two plain quads share the default shader, which must be listed once and, because a plain
	// quad comes first, ahead of the red one.
	Held<ZelSceneObject> shaded(groupOf({quad(), red, quad()}));
	std::string expected = std::string("<div>Shaders:<ul><li>") + ZelShader_makeDefaultShader()->name + "</li><li>" +
	                       ZelSceneObject_getShader(red)->name + "</li></ul></div>";
	EXPECT_NE(std::string::npos, summaryOf(shaded).find(expected)) << summaryOf(shaded);
}

TEST(SceneForms, TheDumpPrintsOneObjectALine)
{
	ZelList_ZelSceneObject children = ZelListCreate_ZelSceneObject();
	ZelSceneObject child = quad();
	ZelListAppendValue_ZelSceneObject(children, child);
	// A list may hold a null entry; the dump must print it as "no object" and not stop there.
	ZelListAppendValue_ZelSceneObject(children, nullptr);
	Held<ZelSceneObject> root(ZelSceneObject_makeGroup(children, ZelTransform_makeIdentity()));
	ZelSceneObject_setName(root, ZelText_make("root"));
	// The dump writes to standard error, so that is captured around just this one call.
	testing::internal::CaptureStderr();
	ZelSceneObject_dump(root);
	std::string dumped = testing::internal::GetCapturedStderr();
	std::string identity = takeMalloc(ZelTransform_getSummary(ZelTransform_makeIdentity()));
	std::string childTransform = takeMalloc(ZelTransform_getSummary(ZelSceneObject_getTransform(child)));
	char shader[64];
	// The dump shows the shader's address, which differs from run to run, so the expected text is
	// built from the live pointer with the same "%p".
	snprintf(shader, sizeof shader, "%p", (void *)ZelSceneObject_getShader(child));
	// A child's line starts with one tab more than its parent's. The group has no mesh and ends
	// after its transform, while the unnamed quad is shown as "(no name)" with its counts and
	// shader.
	EXPECT_EQ("group \"root\" (" + identity + ") \n\tmesh \"(no name)\" (" + childTransform +
	              ") 4 vertices, 6 elements, shader '" + ZelSceneObject_getShader(child)->name + "' (" + shader +
	              ")\n\tno object\n",
	          dumped);
}
