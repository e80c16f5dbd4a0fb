// Shader upload and activation: the program made current once per context,
// every kind of uniform reaching GL, image units, noise textures, buffer
// copies, time and frame index, deactivation and the opacity test.
#include "ZelShader.h"

#include "ZelHeap.h"

#include "ZelTestSupport.h"
#include "ShaderTestSupport.h"

#include <gtest/gtest.h>

#include <dlfcn.h>

#include <atomic>
#include <cmath>
#include <future>
#include <thread>

using zel_test::LogCapture;

// Counts the calls of glUseProgram made by this program (the shader code is
// linked into it) before passing them on to GL.
static std::atomic<int> useProgramCalls{0};
// Because this definition sits in the executable, calls from the linked shader code resolve to it
// instead of to GL's own function, so tests can count program changes without altering the shader
// code.
extern "C" void glUseProgram(GLuint program)
{
	using UseProgram = void (*)(GLuint);
	// RTLD_NEXT finds the next definition after this one, which is GL's. Calling glUseProgram by
	// name here would recurse without end. The static keeps the looked-up pointer for later calls.
	static auto real = (UseProgram)dlsym(RTLD_NEXT, "glUseProgram");
	++useProgramCalls;
	real(program);
}

namespace
{
// Fills just the slot for individual triangles, so activating the result in a mode served by
// another slot, such as points, fails. Compile errors do not show up here but at upload or
// activation.
ZelShader makeShader(const char *name, const char *fragment)
{
	ZelShader shader = ZelShader_make(name);
	ZelShader_addSource(shader, ZelMesh_IndividualTriangles, "", "", fragment);
	return shader;
}

// Runs `body` with the shader active on the shared context; false when the
// activation failed.
template <typename Body>
bool whileActive(ZelShader shader, Body body, ZelMesh_ElementAssemblyMethod mode = ZelMesh_IndividualTriangles)
{
	// Written through the reference capture inside the lambda and returned straight after, so the
	// helper relies on the context block having finished when ZelGlContext_perform returns.
	bool active = false;
	ZelGlContext_perform(
	    [&](CGLContextObj cgl)
	    {
		    ZelGlProgram program{};
		    active = ZelShader_activate(shader, mode, cgl, &program);
		    if (!active)
			    return;
		    // A fatal assertion inside the body returns from the body alone, so the deactivation
		    // below still runs and the shader is not left active for the next test.
		    body(program, cgl);
		    ZelShader_deactivate(shader, mode, cgl);
	    });
	return active;
}

// Reads a uniform back from GL, so a test checks what the program really holds rather than what
// was stored in the shader.
GLint intUniform(ZelGlProgram program, const char *name)
{
	// GL leaves the value untouched when it rejects the query, for example for location -1, so a
	// missing uniform shows up as -12345 instead of passing for 0.
	GLint value = -12345;
	glGetUniformiv(program.programName, ZelGlProgram_getUniformLocation(program, name), &value);
	return value;
}

std::vector<float> floatUniform(ZelGlProgram program, const char *name, size_t count)
{
	// GL writes as many floats as the uniform has components, whatever the caller asked for, and a
	// mat4 has 16. The buffer therefore never starts smaller than that; it is cut down to the
	// wanted count after the query.
	std::vector<float> values(count < 16 ? 16 : count, -1);
	glGetUniformfv(program.programName, ZelGlProgram_getUniformLocation(program, name), values.data());
	values.resize(count);
	return values;
}

// A framebuffer on a texture cleared to one colour (and a depth buffer),
// bound while it exists.
struct Target
{
	// Leaves the framebuffer bound and cleared when the constructor returns, so an activation that
	// follows on the shared context finds it as the current one. The colour and depth storage are
	// renderbuffers of equal size and sample count, as a complete framebuffer needs.
	Target(GLsizei width, GLsizei height, float r, float g, float b, float a, bool multisample = false)
	{
		ZelGlContext_perform(
		    [&](CGLContextObj)
		    {
			    glGenFramebuffers(1, &framebuffer);
			    glBindFramebuffer(GL_FRAMEBUFFER, framebuffer);
			    glGenRenderbuffers(2, renderbuffers);
			    glBindRenderbuffer(GL_RENDERBUFFER, renderbuffers[0]);
			    // Zero samples gives ordinary single-sample storage, so one call serves both kinds
			    // of target.
			    glRenderbufferStorageMultisample(GL_RENDERBUFFER, multisample ? 4 : 0, GL_RGBA8, width, height);
			    glFramebufferRenderbuffer(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_RENDERBUFFER, renderbuffers[0]);
			    glBindRenderbuffer(GL_RENDERBUFFER, renderbuffers[1]);
			    glRenderbufferStorageMultisample(GL_RENDERBUFFER, multisample ? 4 : 0, GL_DEPTH_COMPONENT24, width,
			                                     height);
			    glFramebufferRenderbuffer(GL_FRAMEBUFFER, GL_DEPTH_ATTACHMENT, GL_RENDERBUFFER, renderbuffers[1]);
			    glViewport(0, 0, width, height);
			    glClearColor(r, g, b, a);
			    // A depth other than the usual clear value of 1 lets a test tell a real copy of
			    // this buffer from a default one.
			    glClearDepth(0.25);
			    glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
			    // Kept in a field because a fatal test assertion cannot be used in a constructor;
			    // the test checks it after construction.
			    complete = glCheckFramebufferStatus(GL_FRAMEBUFFER) == GL_FRAMEBUFFER_COMPLETE;
		    });
	}
	~Target()
	{
		ZelGlContext_perform(
		    [&](CGLContextObj)
		    {
			    // Goes back to the default framebuffer so that later work on the shared context
			    // does not draw to or read from this target.
			    glBindFramebuffer(GL_FRAMEBUFFER, 0);
			    glDeleteFramebuffers(1, &framebuffer);
			    glDeleteRenderbuffers(2, renderbuffers);
		    });
	}
	// The names start at zero, which GL ignores on deletion, so the destructor has valid values
	// even if nothing was generated.
	GLuint framebuffer = 0;
	GLuint renderbuffers[2] = {};
	bool complete = false;
};
} // namespace

TEST(ShaderActivation, TheProgramIsMadeCurrentOnlyWhenItChanges)
{
	HeldShader first(makeShader("first", "uniform float a;\nvoid main() { gl_FragColor = vec4(a); }\n"));
	HeldShader second(makeShader("second", "uniform float b;\nvoid main() { gl_FragColor = vec4(b, 0., 0., 1.); }\n"));
	// Activates and deactivates the shaders in the given order and returns how many glUseProgram
	// calls that caused. The counter is never reset, so the result is the difference between two
	// readings.
	auto activations = [&](std::initializer_list<ZelShader> shaders)
	{
		int before = useProgramCalls;
		for (ZelShader s : shaders)
			EXPECT_TRUE(whileActive(s, [](ZelGlProgram, CGLContextObj) {}));
		return useProgramCalls - before;
	};
	// The count is dropped because it depends on what earlier tests left current. Afterwards the
	// first shader's program is known to be current, which the next two expectations build on.
	activations({first}); // whatever was current before
	// Zero also shows that deactivation leaves the program current; if it cleared it, each round
	// would need a new call.
	EXPECT_EQ(0, activations({first, first}));
	// Starting from the first shader, each of the three steps switches to the other program, and
	// the second one is left current.
	EXPECT_EQ(3, activations({second, first, second}));

	// After a reset (someone else used the context) the next activation
	// makes its program current again.
	ZelGlContext_perform([](CGLContextObj cgl) { ZelShader_resetContext(cgl); });
	// The second shader was also the last one active, so without the reset this count would be 0.
	EXPECT_EQ(1, activations({second}));
}

TEST(ShaderActivation, FrameIndexTimeAndDate)
{
	HeldShader shader(makeShader("clock",
	                             "uniform int FRAMEINDEX;\nuniform float TIMEDELTA;\nuniform vec4 DATE;\n"
	                             "void main() { gl_FragColor = vec4(float(FRAMEINDEX), TIMEDELTA, DATE.xy); }\n"));
	// With the manual clock, time moves when the test advances it, so the time differences can be
	// compared with fixed numbers.
	ZelLog_useManualClock(true);
	ZelLog_advanceClock(5);
	// Read after the advance and before the activation. With no earlier activation to measure
	// from, the first TIMEDELTA is expected to be this whole elapsed time.
	double start = ZelLogGetElapsedTime();
	EXPECT_TRUE(whileActive(shader,
	                        [&](ZelGlProgram program, CGLContextObj)
	                        {
		                        EXPECT_EQ(0, intUniform(program, "FRAMEINDEX"));
		                        EXPECT_FLOAT_EQ((float)start, floatUniform(program, "TIMEDELTA", 1)[0]);
		                        // The date depends on when the test runs, so it is checked against
		                        // bounds: the year comes first and the month second, counted from
		                        // 1.
		                        std::vector<float> date = floatUniform(program, "DATE", 4);
		                        EXPECT_GE(date[0], 2024.f);
		                        EXPECT_GE(date[1], 1.f);
		                        EXPECT_LE(date[1], 12.f);
		                        EXPECT_LT(date[3], 86401.f);
	                        }));
	ZelLog_advanceClock(0.25);
	EXPECT_TRUE(whileActive(shader,
	                        [&](ZelGlProgram program, CGLContextObj)
	                        {
		                        // FRAMEINDEX is the number of activations before the current one:
		                        // 0 the first time, 1 now, while activationCount ends at 2.
		                        // TIMEDELTA is now the 0.25 the clock moved since the first
		                        // activation.
		                        EXPECT_EQ(1, intUniform(program, "FRAMEINDEX"));
		                        EXPECT_FLOAT_EQ(0.25f, floatUniform(program, "TIMEDELTA", 1)[0]);
	                        }));
	// The clock mode outlives this test, so it is switched back for the tests that follow.
	ZelLog_useManualClock(false);
	EXPECT_EQ(2u, shader->activationCount);
}

TEST(ShaderActivation, ValuesAndListsReachTheProgram)
{
	// Each uniform that is checked takes part in the output, since the GLSL compiler may drop
	// unused ones and they would then have no location. Using points[4], the highest index, keeps
	// all five elements of that array.
	HeldShader shader(makeShader("values", "uniform vec3 points[5];\nuniform int _points_length;\n"
	                                       "uniform float reals[2];\nuniform int _reals_length;\n"
	                                       "uniform int ints[2];\nuniform vec4 colors[1];\n"
	                                       "uniform vec4 color;\nuniform bool flag;\nuniform vec2 size;\n"
	                                       "uniform mat2 turn;\n"
	                                       "void main() { gl_FragColor = vec4(points[4] + points[0], reals[1]) + "
	                                       "float(_points_length + _reals_length + ints[1]) + colors[0] + color + "
	                                       "vec4(flag ? 1. : 0.) + size.xyxy + turn[1].xyxy; }\n"));
	ZelList_ZelPoint3d points = ZelListCreate_ZelPoint3d();
	// The three components differ in each point, so a wrong stride or order shows. For i = 2 the
	// point is (2, 2.5, -2).
	for (int i = 0; i < 5; ++i)
		ZelListAppendValue_ZelPoint3d(points, ZelPoint3d{(float)i, (float)i + 0.5f, -(float)i});
	ZelShader_setUniform_ZelList_ZelPoint3d(shader, "points", points);
	// An empty list still has to set its length uniform to 0. The elements of reals are not
	// checked.
	ZelShader_setUniform_ZelList_ZelReal(shader, "reals", ZelListCreate_ZelReal()); // empty
	ZelList_ZelInteger ints = ZelListCreate_ZelInteger();
	ZelListAppendValue_ZelInteger(ints, 7);
	ZelListAppendValue_ZelInteger(ints, (1ll << 32) + 9); // the low 32 bits reach GL
	ZelShader_setUniform_ZelList_ZelInteger(shader, "ints", ints);
	ZelList_ZelColor colors = ZelListCreate_ZelColor();
	// Colours reach GL premultiplied by alpha: (1, 1, 1, 0.5) arrives as (0.5, 0.5, 0.5, 0.5). The
	// single colour below, (0.5, 1, 0, 0.5), arrives as (0.25, 0.5, 0, 0.5).
	ZelListAppendValue_ZelColor(colors, ZelColor_makeWithRGBA(1, 1, 1, 0.5f));
	ZelShader_setUniform_ZelList_ZelColor(shader, "colors", colors);
	ZelShader_setUniform_ZelColor(shader, "color", ZelColor_makeWithRGBA(0.5f, 1, 0, 0.5f));
	ZelShader_setUniform_ZelBoolean(shader, "flag", 1);
	ZelShader_setUniform_ZelPoint2d(shader, "size", ZelPoint2d{640, 480});
	// The matrix is passed as a heap pointer, so it is allocated with malloc and registered with
	// free as the function that releases it. A stack array would not do.
	auto *turn = (float *)malloc(4 * sizeof(float));
	// GL stores matrices by column, so these are the columns (0, 1) and (-1, 0), and the same
	// order is expected when reading back.
	const float values[4] = {0, 1, -1, 0};
	memcpy(turn, values, sizeof values);
	ZelRegister(turn, free);
	ZelShader_setUniform_mat2(shader, "turn", turn);
	ZelShader_setUniform_ZelReal(shader, "absent", 1); // skipped: the program has none

	EXPECT_TRUE(
	    whileActive(shader,
	                [&](ZelGlProgram program, CGLContextObj)
	                {
		                // Each element is looked up under its own name, because a query on an
		                // array location returns just that one element.
		                for (int i = 0; i < 5; ++i)
			                EXPECT_EQ((std::vector<float>{(float)i, i + 0.5f, -(float)i}),
			                          floatUniform(program, ("points[" + std::to_string(i) + "]").c_str(), 3));
		                EXPECT_EQ(5, intUniform(program, "_points_length"));
		                EXPECT_EQ(0, intUniform(program, "_reals_length"));
		                EXPECT_EQ(9, intUniform(program, "ints[1]"));
		                EXPECT_EQ((std::vector<float>{0.5f, 0.5f, 0.5f, 0.5f}), floatUniform(program, "colors[0]", 4));
		                EXPECT_EQ((std::vector<float>{0.25f, 0.5f, 0, 0.5f}), floatUniform(program, "color", 4));
		                EXPECT_EQ(1, intUniform(program, "flag"));
		                EXPECT_EQ((std::vector<float>{640, 480}), floatUniform(program, "size", 2));
		                EXPECT_EQ((std::vector<float>{0, 1, -1, 0}), floatUniform(program, "turn", 4));
	                }));
}

TEST(ShaderActivation, ImagesTakeOneUnitEachInTableOrder)
{
	// The two images differ in size, so the size expected for c cannot come from a by mistake.
	Held first(solidImage(3, 2, {0, 0, 255, 255}));
	Held third(solidImage(5, 4, {255, 0, 0, 255}));
	HeldShader shader(makeShader("units",
	                             "uniform sampler2D a;\nuniform sampler2D b;\nuniform sampler2D c;\n"
	                             "uniform vec2 _c_imgSize;\nuniform vec4 _c_imgRect;\n"
	                             "void main() { gl_FragColor = texture2D(a, vec2(.5)) + texture2D(b, vec2(.5)) + "
	                             "texture2D(c, vec2(.5)) + _c_imgSize.xyxy + _c_imgRect; }\n"));
	ZelShader_setUniform_ZelImage(shader, "a", first);
	// A null image still takes its unit: b gets unit 1 with texture 0 bound, and c stays on unit 2
	// rather than moving up.
	ZelShader_setUniform_ZelImage(shader, "b", nullptr);
	ZelShader_setUniform_ZelImage(shader, "c", third);
	// The 2D texture binding is kept per unit, so the unit must be selected before the query. Unit
	// 0 is selected again afterwards so the check leaves the active unit as later code expects.
	auto boundOn = [](int unit)
	{
		GLint bound = -1;
		glActiveTexture(GL_TEXTURE0 + unit);
		glGetIntegerv(GL_TEXTURE_BINDING_2D, &bound);
		glActiveTexture(GL_TEXTURE0);
		return (GLuint)bound;
	};
	ZelGlContext_perform(
	    [&](CGLContextObj cgl)
	    {
		    // Activation and deactivation are written out here instead of using whileActive,
		    // because the bindings are also checked after deactivation within the same context
		    // block.
		    ZelGlProgram program{};
		    ASSERT_TRUE(ZelShader_activate(shader, ZelMesh_IndividualTriangles, cgl, &program));
		    EXPECT_EQ(0, intUniform(program, "a"));
		    EXPECT_EQ(1, intUniform(program, "b"));
		    EXPECT_EQ(2, intUniform(program, "c"));
		    EXPECT_EQ(ZelImage_getGlTextureName(first), boundOn(0));
		    EXPECT_EQ(0u, boundOn(1));
		    EXPECT_EQ(ZelImage_getGlTextureName(third), boundOn(2));
		    // The size is in pixels, while the rectangle is in texture coordinates, where (0, 0,
		    // 1, 1) covers the whole image.
		    EXPECT_EQ((std::vector<float>{5, 4}), floatUniform(program, "_c_imgSize", 2));
		    EXPECT_EQ((std::vector<float>{0, 0, 1, 1}), floatUniform(program, "_c_imgRect", 4));
		    ZelShader_deactivate(shader, ZelMesh_IndividualTriangles, cgl);
		    // Deactivation clears the units it filled, so the textures do not stay bound for
		    // whoever uses the context next.
		    EXPECT_EQ(0u, boundOn(0));
		    EXPECT_EQ(0u, boundOn(2));
	    });
}

TEST(ShaderActivation, ASlotWithoutProgramFailsEveryActivation)
{
	HeldShader shader(makeShader("triangles only", "void main() { gl_FragColor = vec4(1.); }\n"));
	LogCapture log;
	// A failed activation returns false and logs the reason, and the body is not run.
	EXPECT_FALSE(whileActive(
	    shader, [](ZelGlProgram, CGLContextObj) {}, ZelMesh_Points));
	EXPECT_TRUE(log.contains("Error: 'triangles only' doesn't have a program for inputPrimitiveMode 'points'."));
	// A triangle fan is served by the same slot as individual triangles, so the source added for
	// one mode works for both.
	EXPECT_TRUE(whileActive(
	    shader, [](ZelGlProgram, CGLContextObj) {}, ZelMesh_TriangleFan));
	ZelGlContext_perform([&](CGLContextObj cgl) { ZelShader_deactivate(shader, ZelMesh_Points, cgl); }); // nothing

	// A stage that does not compile: attempted once, reported to the collector.
	HeldShader broken(makeShader("broken", "void main() { gl_FragColor = nonsense; }\n"));
	ZelShaderIssues issues;
	ZelGlContext_perform(
	    [&](CGLContextObj cgl)
	    {
		    EXPECT_FALSE(ZelShader_upload(broken, ZelMesh_IndividualTriangles, cgl, &issues));
		    // The collector is optional. This second call must fail too, as the slot remembers
		    // that its compilation was attempted.
		    EXPECT_FALSE(ZelShader_upload(broken, ZelMesh_IndividualTriangles, cgl, nullptr));
	    });
	EXPECT_FALSE(issues.isEmpty());
	EXPECT_TRUE(broken->triangleProgram.compileAttempted);

	// Include files come only from the built-in table: a path is a shader
	// issue, never a file read.
	for (const char *include : {"/etc/passwd", "../../etc/passwd", "ZelGlslAlpha.glsl/../x"})
	{
		// A new shader for each name, because a slot that has failed once is not compiled again
		// and would report nothing for the next name.
		HeldShader reader(ZelShader_make("reader"));
		// The name goes in exactly as listed, and the message expected below repeats it unchanged,
		// so it is not shortened or resolved as a path first.
		std::string fragment = std::string("#version 120\n\n#include \"") + include + "\" \nvoid main() {}\n";
		ZelShader_addSource(reader, ZelMesh_IndividualTriangles, "", "", fragment.c_str());
		ZelShaderIssues found;
		ZelGlContext_perform([&](CGLContextObj cgl)
		                     { EXPECT_FALSE(ZelShader_upload(reader, ZelMesh_IndividualTriangles, cgl, &found)); });
		// Fatal, because the next line reads the first issue and an empty list has none.
		ASSERT_FALSE(found.isEmpty()) << include;
		EXPECT_EQ(std::string("Error: Unknown include file \"") + include + "\".", found.getIssues()[0].message);
	}
}

TEST(ShaderActivation, DeactivationUndoesOnlyThisThreadsActivation)
{
	// An image whose texture can't be made fails the activation after the slot
	// compiled: deactivating then gives back no lock.
	Held image(solidImage(2, 2, {0, 0, 255, 255}));
	HeldShader shader(makeShader("untextured", "uniform sampler2D texture;\n"
	                                           "void main() { gl_FragColor = texture2D(texture, vec2(.5)); }\n"));
	ZelShader_setUniform_ZelImage(shader, "texture", image);
	{
		// The image can't supply its texture while this object exists. The scope ends before the
		// thread below activates the same shader, which must then succeed.
		WithheldPixels withheld(image);
		LogCapture log;
		ZelGlContext_perform(
		    [&](CGLContextObj cgl)
		    {
			    ZelGlProgram program{};
			    EXPECT_FALSE(ZelShader_activate(shader, ZelMesh_IndividualTriangles, cgl, &program));
			    ZelShader_deactivate(shader, ZelMesh_IndividualTriangles, cgl);
		    });
		EXPECT_TRUE(log.contains("Error: 'untextured' has no texture for its image 'texture'."));
	}
	// Tries to take the lock without waiting and gives it back at once if that works, so asking
	// does not change its state.
	auto lockIsFree = [&]
	{
		if (dispatch_semaphore_wait(shader->lock, DISPATCH_TIME_NOW) != 0)
			return false;
		dispatch_semaphore_signal(shader->lock);
		return true;
	};
	// Free exactly once: a second wait would find it taken.
	ASSERT_EQ(0, dispatch_semaphore_wait(shader->lock, DISPATCH_TIME_NOW));
	// The test itself holds the lock here. Had the failed activation's deactivation signalled it
	// once too often, the count would have been 2 and this second wait would have succeeded.
	EXPECT_FALSE(lockIsFree());
	dispatch_semaphore_signal(shader->lock);

	// Nor does this thread's deactivation release another thread's activation.
	std::promise<void> activated, finish;
	std::thread holder(
	    [&]
	    {
		    bool active = false;
		    ZelGlContext_perform([&](CGLContextObj cgl)
		                         { active = ZelShader_activate(shader, ZelMesh_IndividualTriangles, cgl, nullptr); });
		    // Set whether or not the activation worked, so a failure cannot leave the main thread
		    // waiting forever. A failure shows instead at the check that the lock is taken.
		    activated.set_value();
		    finish.get_future().wait();
		    // Deactivation has to come from the thread that activated, and is skipped if there was
		    // nothing to undo.
		    if (active)
			    ZelGlContext_perform([&](CGLContextObj cgl)
			                         { ZelShader_deactivate(shader, ZelMesh_IndividualTriangles, cgl); });
	    });
	activated.get_future().wait();
	ZelGlContext_perform([&](CGLContextObj cgl) { ZelShader_deactivate(shader, ZelMesh_IndividualTriangles, cgl); });
	// The lock still belongs to the other thread, so the deactivation just made here must not have
	// signalled it.
	EXPECT_FALSE(lockIsFree());
	finish.set_value();
	holder.join();
	// Checked after the join, when the other thread's deactivation is certain to be over.
	EXPECT_TRUE(lockIsFree());
}

TEST(ShaderActivation, OpacityFollowsColoursAlphaAndImages)
{
	// The first image has no alpha channel. The second has one, though every pixel in it is fully
	// opaque, so the pair shows that the image's format decides and not its pixel values.
	Held rgb(makeImage(solid(4, {1, 2, 3}), GL_BGR, 2, 2));
	Held rgba(solidImage(2, 2, {1, 2, 3, 255}));
	struct Case
	{
		const char *name;
		std::function<void(ZelShader)> set;
		bool opaque;
	};
	// Each entry changes one thing on a new shader. A real counts when it is named alpha, so 0.5
	// under another name leaves the shader opaque. A list of colours makes it non-opaque even when
	// empty, while a null image does not. Some entries refer to the two images above, which must
	// outlive the table.
	const Case cases[] = {
	    {"nothing", [](ZelShader) {}, true},
	    {"alpha 0.99", [](ZelShader s) { ZelShader_setUniform_ZelReal(s, "alpha", 0.99); }, false},
	    {"alpha 1", [](ZelShader s) { ZelShader_setUniform_ZelReal(s, "alpha", 1); }, true},
	    {"other real 0.5", [](ZelShader s) { ZelShader_setUniform_ZelReal(s, "level", 0.5); }, true},
	    {"translucent colour",
	     [](ZelShader s) { ZelShader_setUniform_ZelColor(s, "color", ZelColor_makeWithRGBA(1, 1, 1, 0.5f)); }, false},
	    {"opaque colour",
	     [](ZelShader s) { ZelShader_setUniform_ZelColor(s, "color", ZelColor_makeWithRGBA(1, 0, 0, 1)); }, true},
	    {"empty colour list",
	     [](ZelShader s) { ZelShader_setUniform_ZelList_ZelColor(s, "colors", ZelListCreate_ZelColor()); }, false},
	    {"RGB image", [&](ZelShader s) { ZelShader_setUniform_ZelImage(s, "texture", rgb); }, true},
	    {"RGBA image", [&](ZelShader s) { ZelShader_setUniform_ZelImage(s, "texture", rgba); }, false},
	    {"NULL image", [&](ZelShader s) { ZelShader_setUniform_ZelImage(s, "texture", nullptr); }, true},
	    {"transparent", [](ZelShader s) { ZelShader_setTransparent(s, true); }, false},
	};
	for (const Case &c : cases)
	{
		// No source is added, so the answer comes from the stored values and needs neither a
		// compiled program nor a context.
		HeldShader shader(ZelShader_make(c.name));
		c.set(shader);
		EXPECT_EQ(c.opaque, ZelShader_isOpaque(shader)) << c.name;
	}
	EXPECT_TRUE(ZelShader_isOpaque(nullptr));
}

TEST(ShaderActivation, NoiseTexturesAreMadeOnFirstUse)
{
	// The test sets no image for either sampler; activation has to supply both textures because of
	// their names.
	HeldShader shader(makeShader("noise", "uniform sampler2D perlinTexture;\nuniform sampler2D gradTexture;\n"
	                                      "void main() { gl_FragColor = texture2D(perlinTexture, vec2(.5)) + "
	                                      "texture2D(gradTexture, vec2(.5)); }\n"));
	// Room for the full 256 by 256 level at four bytes a texel, since glGetTexImage writes the
	// whole level and takes no size limit.
	std::vector<unsigned char> perlin(256 * 256 * 4), grad(256 * 256 * 4);
	EXPECT_TRUE(whileActive(shader,
	                        [&](ZelGlProgram program, CGLContextObj)
	                        {
		                        EXPECT_EQ(0, intUniform(program, "perlinTexture"));
		                        EXPECT_EQ(1, intUniform(program, "gradTexture"));
		                        // The texture is bound just to read it back. This must happen
		                        // inside the activation block, where the context is current.
		                        glBindTexture(GL_TEXTURE_2D, ZelShader_perlinTexture);
		                        glGetTexImage(GL_TEXTURE_2D, 0, GL_BGRA, GL_UNSIGNED_BYTE, perlin.data());
		                        glBindTexture(GL_TEXTURE_2D, ZelShader_gradTexture);
		                        glGetTexImage(GL_TEXTURE_2D, 0, GL_BGRA, GL_UNSIGNED_BYTE, grad.data());
		                        glBindTexture(GL_TEXTURE_2D, 0);
	                        }));
	// The expectations below rest on a component c being stored as 64 * (c + 1), so -1, 0 and 1
	// become 0, 64 and 128. The bytes are read as BGRA, so z comes first and x third: (0, 1, -1)
	// reads as 0, 128, 64.
	ASSERT_NE(0u, ZelShader_perlinTexture);
	// Texel (0, 0): v = P[P[0]] = P[151] = 17 of the published permutation;
	// row 17 mod 16 = 1 of the 3D gradients is (0, 1, -1): blue 0, green 128,
	// red 64, alpha v.
	EXPECT_EQ((std::vector<unsigned char>{0, 128, 64, 17}),
	          std::vector<unsigned char>(perlin.begin(), perlin.begin() + 4));
	// Row 17 of the 4D gradients (zero in z, signs + + -) is (1, 1, 0, -1).
	EXPECT_EQ((std::vector<unsigned char>{64, 128, 128, 0}),
	          std::vector<unsigned char>(grad.begin(), grad.begin() + 4));
	// Every component is -1, 0 or 1.
	for (size_t i = 0; i < grad.size(); ++i)
		ASSERT_TRUE(grad[i] == 0 || grad[i] == 64 || grad[i] == 128) << i;
}

TEST(ShaderActivation, BufferCopiesLastFromActivationToDeactivation)
{
	for (bool multisample : {false, true})
	{
		SCOPED_TRACE(multisample ? "multisampled" : "single sample");
		// Must exist before the activation, which copies from the framebuffer bound at that
		// moment. Width and height differ, so swapped sizes would be noticed.
		Target target(8, 4, 1, 0, 0, 1, multisample);
		ASSERT_TRUE(target.complete);
		HeldShader shader(makeShader("copies", "uniform sampler2D colorBuffer;\nuniform sampler2D depthBuffer;\n"
		                                       "void main() { gl_FragColor = texture2D(colorBuffer, vec2(.5)) + "
		                                       "texture2D(depthBuffer, vec2(.5)); }\n"));
		std::vector<int> copied;
		// Keeps the address after deactivation has dropped the image. From then on it may be used
		// for the liveness check but not to reach the image's fields.
		ZelImage captured = nullptr;
		EXPECT_TRUE(whileActive(shader,
		                        [&](ZelGlProgram, CGLContextObj)
		                        {
			                        captured = shader->capturedColorBuffer;
			                        ASSERT_NE(nullptr, captured);
			                        EXPECT_EQ(8ul, captured->pixelsWide);
			                        EXPECT_EQ(4ul, captured->pixelsHigh);
			                        // Copied out as plain numbers while the shader is active,
			                        // because the image is gone once deactivation has run.
			                        copied = pixelAt(captured, 3, 2);
			                        if (!multisample)
			                        {
				                        ASSERT_NE(nullptr, shader->capturedDepthBuffer);
				                        // The target has 24 depth bits, but the copy is expected
				                        // with 16, which is why its data is read as unsigned
				                        // short.
				                        EXPECT_EQ((GLuint)GL_DEPTH_COMPONENT16,
				                                  shader->capturedDepthBuffer->glInternalFormat);
				                        const unsigned char *depth =
				                            ZelImage_getBuffer(shader->capturedDepthBuffer, GL_DEPTH_COMPONENT16);
				                        ASSERT_NE(nullptr, depth);
				                        // The clear depth of 0.25 times 65535 is 16383.75, about
				                        // 16384; the margin of 2 allows for rounding on the way
				                        // from 24 bits.
				                        EXPECT_NEAR(16384, *(const unsigned short *)depth, 2);
			                        }
		                        }));
		// The target was cleared to opaque red, and the bytes come in BGRA order, so red is the
		// third.
		EXPECT_EQ((std::vector<int>{0, 0, 255, 255}), copied);
		EXPECT_EQ(nullptr, shader->capturedColorBuffer);
		EXPECT_EQ(nullptr, shader->capturedDepthBuffer);
		// Shows that the copy was released and not merely detached from the shader.
		EXPECT_FALSE(ZelImage_isLive(captured));
	}

	// An image set under that name is used instead of a copy.
	Target target(8, 4, 1, 0, 0, 1);
	// Green, unlike the red target, and set explicitly, so activation has no reason to take a copy
	// and the captured field stays null.
	Held given(solidImage(2, 2, {0, 255, 0, 255}));
	HeldShader shader(makeShader("given", "uniform sampler2D colorBuffer;\n"
	                                      "void main() { gl_FragColor = texture2D(colorBuffer, vec2(.5)); }\n"));
	ZelShader_setUniform_ZelImage(shader, "colorBuffer", given);
	EXPECT_TRUE(
	    whileActive(shader, [&](ZelGlProgram, CGLContextObj) { EXPECT_EQ(nullptr, shader->capturedColorBuffer); }));
}
