// The shader record: slots, the uniform table and its reference counting,
// the value forms and the coordinate helpers.
#include "ZelShader.h"

#include "ZelHeap.h"

#include "ZelTestSupport.h"
#include "ShaderTestSupport.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <future>
#include <thread>

using zel_test::LogCapture;
using zel_test::takeMalloc;

// Pins the defaults that later tests build on: one output primitive for each input, a fixed count,
// scale 1, and transform feedback as long as no program has been added. A NULL name is stored as
// an empty string, and a NULL shader is not transform feedback.
TEST(ShaderRecord, ANewShaderHasNoProgramAndAnEmptyTable)
{
	HeldShader shader(ZelShader_make("New"));
	EXPECT_STREQ("New", shader->name);
	EXPECT_EQ(0u, shader->uniformsCount);
	EXPECT_EQ(1.f, shader->objectScale);
	EXPECT_FALSE(shader->isTransparent);
	for (ZelMesh_ElementAssemblyMethod mode : {ZelMesh_IndividualTriangles, ZelMesh_IndividualLines, ZelMesh_Points})
	{
		EXPECT_EQ(1u, ZelShader_getExpectedOutputPrimitiveCount(shader, mode));
		EXPECT_FALSE(ZelShader_getMayChangeOutputPrimitiveCount(shader, mode));
	}
	EXPECT_TRUE(ZelShader_isTransformFeedback(shader));
	EXPECT_STREQ("", HeldShader(ZelShader_make(nullptr))->name);
	EXPECT_FALSE(ZelShader_isTransformFeedback(nullptr));
}

TEST(ShaderRecord, ModesAddressTheirSlots)
{
	struct Case
	{
		ZelMesh_ElementAssemblyMethod mode;
		// A pointer to member lets the table name the slot a mode should reach, without a switch
		// that would repeat the logic being tested.
		_ZelShaderProgram _ZelShader::*slot;
	};
	// Triangle modes share one slot and line modes another. The last two rows are bare numbers
	// cast to the type: a value that is no triangle or line mode lands in the point slot.
	const Case cases[] = {
	    {ZelMesh_IndividualTriangles, &_ZelShader::triangleProgram},
	    {ZelMesh_TriangleStrip, &_ZelShader::triangleProgram},
	    {ZelMesh_TriangleFan, &_ZelShader::triangleProgram},
	    {ZelMesh_IndividualLines, &_ZelShader::lineProgram},
	    {ZelMesh_LineStrip, &_ZelShader::lineProgram},
	    {ZelMesh_Points, &_ZelShader::pointProgram},
	    {(ZelMesh_ElementAssemblyMethod)6, &_ZelShader::pointProgram},
	    {(ZelMesh_ElementAssemblyMethod)1000, &_ZelShader::pointProgram},
	};
	for (const Case &c : cases)
	{
		SCOPED_TRACE(c.mode);
		// A new shader for each case, so that values written for one mode cannot make another mode
		// pass. The count 7 and the flag true differ from the defaults 1 and false for the same
		// reason.
		HeldShader shader(ZelShader_make("slots"));
		ZelShader_addSource(shader, c.mode, "vertex", "geometry", "fragment");
		ZelShader_setExpectedOutputPrimitiveCount(shader, c.mode, 7);
		ZelShader_setMayChangeOutputPrimitiveCount(shader, c.mode, true);
		// Reads the slot directly, so that the setters are checked against the record itself and
		// not only against the getter that shares their mode lookup.
		const _ZelShaderProgram &slot = shader.shader->*c.slot;
		EXPECT_STREQ("vertex", slot.vertexSource);
		EXPECT_STREQ("geometry", slot.geometrySource);
		EXPECT_STREQ("fragment", slot.fragmentSource);
		EXPECT_EQ(7u, slot.expectedOutputPrimitiveCount);
		EXPECT_TRUE(ZelShader_getMayChangeOutputPrimitiveCount(shader, c.mode));
	}
}

// An empty or NULL vertex source is replaced by a default one, chosen by the fragment text: a
// fragment shader that mentions fragmentVertexColor gets the version that passes the vertex colour
// on, and the plain one does not.
TEST(ShaderRecord, AnEmptyVertexSourceTakesTheDefaultProgram)
{
	HeldShader plain(ZelShader_make("plain"));
	ZelShader_addSource(plain, ZelMesh_IndividualTriangles, "", nullptr, "void main() {}");
	HeldShader colored(ZelShader_make("colored"));
	ZelShader_addSource(colored, ZelMesh_IndividualTriangles, nullptr, nullptr,
	                    "varying vec4 fragmentVertexColor;\nvoid main() {}");
	ASSERT_NE(nullptr, plain->triangleProgram.vertexSource);
	EXPECT_EQ(nullptr, strstr(plain->triangleProgram.vertexSource, "vertexColor"));
	EXPECT_NE(nullptr, strstr(colored->triangleProgram.vertexSource, "fragmentVertexColor = "));
	EXPECT_EQ(nullptr, plain->triangleProgram.geometrySource);

	// Empty geometry and fragment texts keep what the slot has.
	ZelShader_addSource(plain, ZelMesh_IndividualTriangles, "v2", "", nullptr);
	// The vertex text is replaced while the fragment text survives, so a single stage can be
	// changed without repeating the others.
	EXPECT_STREQ("v2", plain->triangleProgram.vertexSource);
	EXPECT_STREQ("void main() {}", plain->triangleProgram.fragmentSource);
	ZelShader_addSource(nullptr, ZelMesh_Points, "v", "g", "f"); // nothing
}

TEST(ShaderRecord, TheTableKeepsOneEntryPerNameInTheOrderFirstSet)
{
	HeldShader shader(ZelShader_make("table"));
	ZelShader_setUniform_ZelReal(shader, "alpha", 0.5);
	ZelShader_setUniform_ZelReal(shader, "alpha", 0.25);
	// Setting the same name twice must overwrite, not append. Asserted, because the following
	// lines index the table.
	ASSERT_EQ(1u, shader->uniformsCount);
	EXPECT_EQ(0.25, shader->uniforms[0].value.real);
	EXPECT_STREQ("ZelReal", shader->uniforms[0].type);
	// Set again as another type, the entry takes the new type in its place.
	ZelShader_setUniform_ZelPoint2d(shader, "alpha", ZelPoint2d{1, 2});
	ZelShader_setUniform_ZelReal(shader, "alpha", 0.25);
	// Goes from real to point and back again before the final point, so a stale type or value left
	// by a change of kind would show. The entry stays at index 0.
	ZelShader_setUniform_ZelPoint2d(shader, "alpha", ZelPoint2d{3, 4});
	ASSERT_EQ(1u, shader->uniformsCount);
	EXPECT_STREQ("ZelPoint2d", shader->uniforms[0].type);
	EXPECT_EQ(4.f, shader->uniforms[0].value.floats[1]);
	// Ten more names make the table grow. Each name's string dies at the end of its statement, so
	// the comparison below depends on the table keeping its own copy. The alpha entry holds index
	// 0, hence u0 is at 1 and u9 at 10.
	for (int i = 0; i < 10; ++i)
		ZelShader_setUniform_ZelInteger(shader, ("u" + std::to_string(i)).c_str(), i);
	ASSERT_EQ(11u, shader->uniformsCount);
	for (int i = 0; i < 10; ++i)
	{
		EXPECT_EQ("u" + std::to_string(i), shader->uniforms[i + 1].name);
		EXPECT_STREQ("ZelInteger", shader->uniforms[i + 1].type);
		EXPECT_EQ(i, shader->uniforms[i + 1].value.integer);
	}
}

TEST(ShaderRecord, ValuesAreStoredInTheirTypesForm)
{
	HeldShader shader(ZelShader_make("values"));
	ZelShader_setUniform_ZelColor(shader, "color", ZelColor_makeWithRGBA(1, 0.5f, 0, 0.5f));
	ZelShader_setUniform_ZelPoint4d(shader, "point", ZelPoint4d{1, 0.5f, 0, 0.5f});
	ZelShader_setUniform_ZelPoint3d(shader, "p3", ZelPoint3d{1, 2, 3});
	ZelShader_setUniform_ZelPoint2d(shader, "p2", ZelPoint2d{4, 5});
	ZelShader_setUniform_ZelBoolean(shader, "flag", 1);

	// The pointers lead into the table, so they are taken once these uniforms have all been set
	// and are read before the colour list adds another entry. Premultiplied by 0.5, (1, 0.5, 0) is
	// stored as (0.5, 0.25, 0).
	const float *color = findUniform(shader, "color")->value.floats;
	EXPECT_EQ(0.5f, color[0]); // premultiplied
	EXPECT_EQ(0.25f, color[1]);
	EXPECT_EQ(0.f, color[2]);
	EXPECT_EQ(0.5f, color[3]);
	const float *point = findUniform(shader, "point")->value.floats; // as given
	EXPECT_EQ(1.f, point[0]);
	EXPECT_EQ(0.5f, point[1]);
	EXPECT_EQ(3.f, findUniform(shader, "p3")->value.floats[2]);
	EXPECT_EQ(5.f, findUniform(shader, "p2")->value.floats[1]);
	EXPECT_EQ(1u, findUniform(shader, "flag")->value.boolean);
	EXPECT_STREQ("ZelColor", findUniform(shader, "color")->type);
	EXPECT_STREQ("ZelPoint2d", findUniform(shader, "p2")->type);

	// A colour list is stored as a premultiplied copy.
	ZelList_ZelColor colors = ZelListCreate_ZelColor();
	ZelList_ZelColor_retain(colors);
	ZelListAppendValue_ZelColor(colors, ZelColor_makeWithRGBA(1, 1, 1, 0.5f));
	ZelShader_setUniform_ZelList_ZelColor(shader, "colors", colors);
	auto stored = (ZelList_ZelColor)findUniform(shader, "colors")->value.pointer;
	EXPECT_NE(colors, stored);
	// List positions start at 1. The stored copy has red 1 * 0.5 = 0.5 while the caller's list
	// still has 1, so the conversion did not write through to the original.
	EXPECT_EQ(0.5f, ZelListGetValue_ZelColor(stored, 1).r);
	EXPECT_EQ(1.f, ZelListGetValue_ZelColor(colors, 1).r);
	// The shader is the copy's only owner, so the copy goes away with the shader or with the next
	// value set under this name.
	EXPECT_EQ(1, ZelHeap_getRetainCount(stored));
	ZelList_ZelColor_release(colors);
}

// Follows the retain counts through setting, repeating, replacing and changing kind. Each Held
// object accounts for 1; a count of 2 means that one table entry holds the image as well.
TEST(ShaderRecord, HeldValuesAreCountedExactly)
{
	Held first(solidImage(1, 1, {1, 2, 3, 255}));
	Held second(solidImage(1, 1, {1, 2, 3, 255}));
	{
		HeldShader shader(ZelShader_make("images"));
		ZelShader_setUniform_ZelImage(shader, "texture", first);
		EXPECT_EQ(2, ZelHeap_getRetainCount(first.image));
		ZelShader_setUniform_ZelImage(shader, "texture", first); // the same again
		// Setting the image already held must leave the count unchanged: one reference gained and
		// one given up, or neither.
		EXPECT_EQ(2, ZelHeap_getRetainCount(first.image));
		ZelShader_setUniform_ZelImage(shader, "texture", second);
		EXPECT_EQ(1, ZelHeap_getRetainCount(first.image));
		EXPECT_EQ(2, ZelHeap_getRetainCount(second.image));

		// A NULL image keeps its entry; the first image skips it.
		ZelShader_setUniform_ZelImage(shader, "texture", nullptr);
		EXPECT_EQ(1, ZelHeap_getRetainCount(second.image));
		ZelShader_setUniform_ZelImage(shader, "mask", first);
		// The entry "texture" comes first in the table but holds NULL, so the search goes on to
		// "mask". The getter returns NULL both for such an entry and for a name that was never
		// set.
		EXPECT_EQ(first.image, ZelShader_getFirstImage(shader));
		EXPECT_EQ(nullptr, ZelShader_getUniform_ZelImage(shader, "texture"));
		EXPECT_EQ(first.image, ZelShader_getUniform_ZelImage(shader, "mask"));
		EXPECT_EQ(nullptr, ZelShader_getUniform_ZelImage(shader, "nothing"));

		// Changing kinds: a plain value is never released as a reference.
		ZelShader_setUniform_ZelReal(shader, "mask", 3);
		// Replacing an image by a number gives the image up. The opposite change, tried under
		// "swap", must not treat the stored number as a pointer to release.
		EXPECT_EQ(1, ZelHeap_getRetainCount(first.image));
		ZelShader_setUniform_ZelImage(shader, "level", second);
		ZelShader_setUniform_ZelReal(shader, "level", 1);
		EXPECT_EQ(1, ZelHeap_getRetainCount(second.image));
		ZelShader_setUniform_ZelReal(shader, "swap", 1);
		ZelShader_setUniform_ZelImage(shader, "swap", second);
		EXPECT_EQ(2, ZelHeap_getRetainCount(second.image));
		EXPECT_STREQ("ZelImage", findUniform(shader, "swap")->type);

		auto *matrix = (float *)calloc(16, sizeof(float));
		// Registered with free as its destructor, so the array is reference counted. A count of 1
		// after the call means that the shader is its sole owner, and the test must not free it.
		ZelRegister(matrix, free);
		ZelShader_setUniform_mat4(shader, "matrix", matrix);
		EXPECT_EQ(1, ZelHeap_getRetainCount(matrix));
	}
	// The shader's last release let go of everything it held.
	EXPECT_EQ(1, ZelHeap_getRetainCount(first.image));
	EXPECT_EQ(1, ZelHeap_getRetainCount(second.image));
}

namespace
{
// Namespace scope is needed because the free callback is a plain function that receives nothing
// but the image. The flag is atomic, as the thread running the callback sets it while the test's
// main thread polls it.
std::atomic<bool> replacedImageFreed{false};
// Points to a promise on the test's stack. It has to be set before the image can be freed, since
// the callback uses it unchecked.
std::promise<void> *freeStarted = nullptr;
GLuint clientTexture = 0;

// A client's texture whose return takes the GL lock.
void giveTextureBackUnderGl(ZelImage image)
{
	GLuint texture = image->glTextureName;
	// Signalled before asking for GL. The drawing thread holds GL until it sees this signal, so
	// signalling after the GL call would block both threads for good.
	freeStarted->set_value();
	ZelGlContext_perform([&](CGLContextObj) { glDeleteTextures(1, &texture); });
	replacedImageFreed = true;
}
} // namespace

TEST(ShaderRecord, ASetterReleasesWhatItReplacedOutsideTheShadersLock)
{
	// One thread holds GL and activates the shader; another replaces the
	// shader's image, whose freeing needs GL. Released under the shader's lock
	// the two would wait for each other for ever.
	ZelGlContext_perform([](CGLContextObj) { glGenTextures(1, &clientTexture); });
	ZelImage image = ZelImage_makeClientOwned(clientTexture, GL_RGBA, 1, 1, giveTextureBackUnderGl, nullptr);
	ASSERT_NE(nullptr, image);
	HeldShader shader(ZelShader_makeUnlitColorShader(ZelColor_makeWithRGBA(1, 1, 1, 1)));
	// The test keeps no reference of its own, so the shader's is the last one and replacing the
	// image runs the callback at once, on the setter's thread.
	ZelShader_setUniform_ZelImage(shader, "texture", image);

	std::promise<void> started;
	freeStarted = &started;
	std::promise<void> glHeld;
	std::future<void> glHeldFuture = glHeld.get_future();
	std::atomic<bool> activated{false};
	std::thread drawer(
	    [&]
	    {
		    ZelGlContext_perform(
		        [&](CGLContextObj cgl)
		        {
			        glHeld.set_value();
			        // From here on the setter is inside the free callback and about to wait for
			        // GL, which this thread holds. Activating now succeeds only if the setter has
			        // already let go of the shader's lock.
			        started.get_future().wait(); // the other thread is freeing the image now
			        ZelGlProgram program{};
			        if (ZelShader_activate(shader, ZelMesh_IndividualTriangles, cgl, &program))
			        {
				        ZelShader_deactivate(shader, ZelMesh_IndividualTriangles, cgl);
				        activated = true;
			        }
		        });
	    });
	// The setter starts only when GL is held. Otherwise it could finish freeing before the drawer
	// got there, and the contested order would not occur.
	glHeldFuture.wait();
	std::thread setter([&] { ZelShader_setUniform_ZelImage(shader, "texture", nullptr); });

	// Polls with a deadline instead of joining, because a join would hang for ever in the very
	// case being tested.
	auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(zel_test::kHangMs);
	while (!(activated && replacedImageFreed) && std::chrono::steady_clock::now() < deadline)
		std::this_thread::sleep_for(std::chrono::milliseconds(5));
	if (!(activated && replacedImageFreed))
	{
		ADD_FAILURE() << "the setter and the activation wait for each other";
		// Two deadlocked threads cannot be joined, and the test cannot return while they use its
		// locals, so the whole process ends here.
		std::abort();
	}
	drawer.join();
	setter.join();
}

TEST(ShaderRecord, PointerFormNamesLiveShadersOnly)
{
	HeldShader shader(ZelShader_make("Named"));
	json_object *js = ZelShader_getJson(shader);
	// Turning the pointer form back gives the same object, not a copy. The JSON object is the
	// caller's to release.
	EXPECT_EQ(shader.shader, ZelShader_makeFromJson(js));
	json_object_put(js);
	std::string text = takeMalloc(ZelShader_getString(shader));
	EXPECT_EQ("{\"pointer\":" + std::to_string((int64_t)(intptr_t)shader.shader) + "}", text);
	EXPECT_EQ(text, takeMalloc(ZelShader_getInterprocessString(shader)));
	EXPECT_EQ(shader.shader, ZelShader_makeFromString(text.c_str()));

	LogCapture log;
	EXPECT_EQ(nullptr, ZelShader_makeFromString("{\"pointer\":0}"));
	// An arbitrary number is looked up among the live shaders, gives NULL and is logged. A pointer
	// given as a string gives NULL as well, whereas JSON without any pointer member yields the
	// default shader.
	EXPECT_EQ(nullptr, ZelShader_makeFromString("{\"pointer\":12345678}"));
	EXPECT_TRUE(log.contains("names no shader of this process"));
	EXPECT_EQ(nullptr, ZelShader_makeFromString("{\"pointer\":\"12345678\"}"));
	EXPECT_EQ(nullptr, ZelShader_makeFromJson(nullptr));
	EXPECT_EQ(ZelShader_makeDefaultShader(), ZelShader_makeFromString("{}"));
	EXPECT_EQ(ZelShader_makeDefaultShader(), ZelShader_makeFromString("[1]"));
	EXPECT_EQ("null", takeMalloc(ZelShader_getString(nullptr)));

	EXPECT_EQ("Named", takeMalloc(ZelShader_getSummary(shader)));
	EXPECT_EQ("No shader", takeMalloc(ZelShader_getSummary(nullptr)));
	EXPECT_TRUE(ZelShader_isPopulated(shader));
	EXPECT_FALSE(ZelShader_isPopulated(nullptr));
	// The default shader counts as not populated, just like NULL, although it has a name and
	// programs. It stands for "nothing chosen", which is also why making a shader from NULL
	// returns it.
	EXPECT_FALSE(ZelShader_isPopulated(ZelShader_makeDefaultShader()));
	EXPECT_EQ(shader.shader, ZelShader_make_ZelShader(shader));
	EXPECT_EQ(ZelShader_makeDefaultShader(), ZelShader_make_ZelShader(nullptr));
}

TEST(ShaderRecord, TheDefaultShaderIsNeverFreed)
{
	ZelShader first = ZelShader_makeDefaultShader();
	EXPECT_EQ(first, ZelShader_makeDefaultShader());
	EXPECT_STREQ("Default Shader (Checkerboard)", first->name);
	LogCapture log;
	// Five releases without a matching retain would destroy an ordinary counted object. The shared
	// default shader has to survive them, stay registered as live and keep its contents, without
	// an error in the log.
	for (int i = 0; i < 5; ++i)
		ZelShader_release(first);
	ZelShader_retain(first);
	ZelShader_release(first);
	EXPECT_STREQ("Default Shader (Checkerboard)", ZelShader_makeDefaultShader()->name);
	EXPECT_TRUE(ZelShader_isLive(first));
	ASSERT_EQ(1u, first->uniformsCount);
	EXPECT_STREQ("blah", first->uniforms[0].name);
	EXPECT_EQ(2u, first->pointProgram.expectedOutputPrimitiveCount);
	EXPECT_EQ(2u, first->lineProgram.expectedOutputPrimitiveCount);
	EXPECT_EQ(1u, first->triangleProgram.expectedOutputPrimitiveCount);
	EXPECT_FALSE(log.contains("Error"));
}

TEST(ShaderRecord, CoordinateHelpers)
{
	Held image(solidImage(200, 100, {0, 0, 0, 255}));
	// Scene coordinates span 2 units across the width, so a 200 by 100 image is 1 unit high and
	// reaches from -0.5 to 0.5. The left edge at -1 maps to 0.
	ZelPoint2d p = ZelShader_samplerCoordinatesFromZelCoordinates(ZelPoint2d{-1, 0.5f}, image);
	EXPECT_FLOAT_EQ(0.f, p.x);
	EXPECT_FLOAT_EQ(1.f, p.y); // 0.5 scene units up is the top of a 2:1 image
	// A size is only scaled, not shifted: a width of 2 scene units is 1 in sampler units, so 0.5
	// becomes 0.25.
	EXPECT_EQ(0.25, ZelShader_samplerSizeFromZelSize(0.5));
	// Rectangle textures are addressed in pixels, so each coordinate is multiplied by its
	// dimension: 0.5 * 640 = 320 and 0.25 * 480 = 120.
	ZelPoint2d r = ZelShader_samplerRectCoordinatesFromNormalizedCoordinates(ZelPoint2d{0.5f, 0.25f}, 640, 480);
	EXPECT_EQ(320.f, r.x);
	EXPECT_EQ(120.f, r.y);
}
