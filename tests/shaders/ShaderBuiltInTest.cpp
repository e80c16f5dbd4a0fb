// The built-in shaders: every slot of every maker compiles and links, the
// makers' names, slots and uniforms, and the values their setters store.
#include "ZelShader.h"

#include "ZelImageRenderer.h"

#include "ZelHeap.h"

#include "ZelTestSupport.h"
#include "ShaderTestSupport.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <set>

using zel_test::LogCapture;

namespace
{
// Kept at namespace scope so that the captureless lambda below can write it. A further call of
// makeRectangleImage overwrites it, so the free callback takes the texture's name from the image
// instead.
GLuint rectangleTexture = 0;
// Free callback handed to the image by makeRectangleImage. The name is copied to a local because
// glDeleteTextures wants an address, and the delete runs inside ZelGlContext_perform as the other
// GL calls here do.
void deleteRectangleTexture(ZelImage image)
{
	GLuint texture = image->glTextureName;
	ZelGlContext_perform([&](CGLContextObj) { glDeleteTextures(1, &texture); });
}

// A small GL_TEXTURE_RECTANGLE image of the caller's own.
ZelImage makeRectangleImage()
{
	ZelGlContext_perform(
	    [](CGLContextObj)
	    {
		    glGenTextures(1, &rectangleTexture);
		    glBindTexture(GL_TEXTURE_RECTANGLE, rectangleTexture);
		    // A null pixel pointer allocates the 4 by 2 storage without filling it, so the texels
		    // are undefined. That is enough here: the tests using this image compile and link with
		    // it but read no pixels. The size and GL_RGBA must agree with what is passed to the
		    // image below.
		    glTexImage2D(GL_TEXTURE_RECTANGLE, 0, GL_RGBA, 4, 2, 0, GL_BGRA, GL_UNSIGNED_BYTE, nullptr);
		    glBindTexture(GL_TEXTURE_RECTANGLE, 0);
	    });
	return ZelImage_makeClientOwnedGlTextureRectangle(rectangleTexture, GL_RGBA, 4, 2, deleteRectangleTexture, nullptr);
}

// Collects the names of the first uniformsCount table entries. As a set it drops order and
// repeats, so a comparison says which uniforms exist, not where they stand or whether a name
// occurs twice.
std::set<std::string> uniformNames(ZelShader shader)
{
	std::set<std::string> names;
	for (unsigned int i = 0; i < shader->uniformsCount; ++i)
		names.insert(shader->uniforms[i].name);
	return names;
}

// Both colours are opaque, so premultiplying by alpha leaves their components unchanged and
// expected values can be read straight from them.
const ZelColor red = {1, 0, 0, 1};
const ZelColor blue = {0, 0, 1, 1};
} // namespace

TEST(ShaderBuiltIn, EverySlotOfEveryMakerCompilesAndLinks)
{
	Held image(solidImage(2, 2, {10, 20, 30, 255}));
	Held rect(makeRectangleImage());
	// The rectangle makers return NULL when given no image, so a failed set-up stops here rather
	// than showing up later as a failure of those makers.
	ASSERT_NE(nullptr, rect.image);
	ZelList_ZelColor colors = colorList({red, blue});
	// The list is used by both gradient cases, so the test keeps its own reference across the loop
	// and gives it back at the end.
	ZelList_ZelColor_retain(colors);

	// One bit per program slot, so that a case can state its filled slots in one number: T | L | P
	// is 7, and 7 & L is 2, which is not zero.
	enum Slots
	{
		T = 1,
		L = 2,
		P = 4
	};
	struct Case
	{
		const char *name;
		// Called only inside the loop, so that a maker's failure is reported under its case's
		// name. The lambdas capture image, rect and colors by reference, which therefore have to
		// outlive the table.
		std::function<ZelShader()> make;
		int slots;
		// Compared as a whole, so an extra uniform fails just as a missing one does.
		std::set<std::string> uniforms;
		float objectScale;
	};
	// The two AlphaPassthru makers are listed twice, with 1 and 0 as their last argument, so that
	// both values go through compiling and linking. Names and uniforms are the same in both
	// entries.
	const Case cases[] = {
	    {"Default Shader (Checkerboard)", [] { return ZelShader_makeDefaultShader(); }, T | L | P, {"blah"}, 1},
	    {"Image Shader (Unlit)",
	     [&] { return ZelShader_makeUnlitImageShader(image, 0.5); },
	     T | L | P,
	     {"texture", "alpha", "blah"},
	     1},
	    {"Image Shader (Unlit, AlphaPassthru)",
	     [&] { return ZelShader_makeUnlitAlphaPassthruImageShader(image, 1); },
	     T,
	     {"texture"},
	     1},
	    {"Image Shader (Unlit, AlphaPassthru)",
	     [&] { return ZelShader_makeUnlitAlphaPassthruImageShader(image, 0); },
	     T,
	     {"texture"},
	     1},
	    {"Image Shader (GL_TEXTURE_RECTANGLE)",
	     [&] { return ZelShader_makeGlTextureRectangleShader(rect, 1); },
	     T,
	     {"texture", "alpha", "textureSize"},
	     1},
	    {"Image Shader (GL_TEXTURE_RECTANGLE, AlphaPassthru)",
	     [&] { return ZelShader_makeGlTextureRectangleAlphaPassthruShader(rect, 1); },
	     T,
	     {"texture", "textureSize"},
	     1},
	    {"Image Shader (GL_TEXTURE_RECTANGLE, AlphaPassthru)",
	     [&] { return ZelShader_makeGlTextureRectangleAlphaPassthruShader(rect, 0); },
	     T,
	     {"texture", "textureSize"},
	     1},
	    {"Color Shader (Unlit)", [] { return ZelShader_makeUnlitColorShader(red); }, T | L | P, {"color"}, 1},
	    {"Circle Shader",
	     [] { return ZelShader_makeUnlitCircleShader(red, 0.5); },
	     T | L | P,
	     {"color", "sharpness"},
	     0.5f},
	    {"Checkmark Shader",
	     [] { return ZelShader_makeUnlitCheckmarkShader(red, blue, 0.1f); },
	     T,
	     {"color", "lineColor", "thickness"},
	     1},
	    {"Rounded Rectangle Shader",
	     [] { return ZelShader_makeUnlitRoundedRectangleShader(red, 0.9, 0.5, 2); },
	     T,
	     {"color", "sharpness", "roundness", "aspect"},
	     0.5f},
	    {"Rounded Rectangle Track Shader",
	     [] { return ZelShader_makeUnlitRoundedRectangleTrackShader(red, blue, 0.9, 0.5, 4, 1, 0.3); },
	     T,
	     {"backgroundColor", "activeColor", "sharpness", "roundness", "aspect", "isHorizontal", "progress"},
	     0.5f},
	    {"Color Shader (Lit)",
	     [] { return ZelShader_makeLitColorShader(red, blue, 0.5); },
	     T | L | P,
	     {"diffuseColor", "specularColor", "specularPower"},
	     1},
	    {"Image Shader (Lit)",
	     [&] { return ZelShader_makeLitImageShader(image, 1, blue, 0.5); },
	     T | L | P,
	     {"texture", "alpha", "specularColor", "specularPower"},
	     1},
	    {"Image Details Shader (Lit)",
	     [&] { return ZelShader_makeLitImageDetailsShader(image, image, image, 1); },
	     T | L | P,
	     {"texture", "alpha", "specularImage", "normalImage", "blah"},
	     1},
	    {"Linear Gradient Shader",
	     [&]
	     {
		     // The gradient and frosted glass makers take no values, so the setter runs before the
		     // shader is handed over and its uniform names are compared.
		     ZelShader s = ZelShader_makeLinearGradientShader();
		     ZelShader_setLinearGradientShaderValues(s, colors, ZelPoint2d{-1, 0}, ZelPoint2d{1, 0}, 1, 0);
		     return s;
	     },
	     T,
	     {"gradientStrip", "inputColorCount", "stripColorCount", "start", "end", "aspect", "noiseAmount"},
	     1},
	    {"Radial Gradient Shader",
	     [&]
	     {
		     ZelShader s = ZelShader_makeRadialGradientShader();
		     ZelShader_setRadialGradientShaderValues(s, colors, ZelPoint2d{0, 0}, 1, 100, 50, 0);
		     return s;
	     },
	     T,
	     {"gradientStrip", "inputColorCount", "stripColorCount", "center", "radius", "scale", "noiseAmount"},
	     1},
	    {"Frosted Glass Shader",
	     []
	     {
		     ZelShader s = ZelShader_makeFrostedGlassShader();
		     ZelShader_setFrostedGlassShaderValues(s, red, 1, ZelPoint2d{0, 0}, 0, 1, 1, 1, 2, 0.5, 2, 2, 1);
		     return s;
	     },
	     T | L | P,
	     {"color", "noisePosition", "noiseTime", "noiseAmount", "noiseScale", "chromaticAberration", "levels",
	      "roughness", "spacing", "iterations"},
	     1},
	};
	for (const Case &c : cases)
	{
		SCOPED_TRACE(c.name);
		HeldShader shader(c.make());
		ASSERT_NE(nullptr, shader.shader);
		EXPECT_STREQ(c.name, shader->name);
		EXPECT_EQ(c.uniforms, uniformNames(shader));
		EXPECT_EQ(c.objectScale, shader->objectScale);
		// One mode stands for each slot. Strips and fans address the same slots, which the
		// ModesAddressTheirSlots test covers.
		const std::pair<int, ZelMesh_ElementAssemblyMethod> slots[] = {
		    {T, ZelMesh_IndividualTriangles}, {L, ZelMesh_IndividualLines}, {P, ZelMesh_Points}};
		for (auto [flag, mode] : slots)
		{
			SCOPED_TRACE(ZelMesh_cStringForElementAssemblyMethod(mode));
			const _ZelShaderProgram &slot = flag == T   ? shader->triangleProgram
			                                : flag == L ? shader->lineProgram
			                                            : shader->pointProgram;
			// A filled slot is recognised by its vertex source, and the check works both ways.
			// With slots equal to T, the flag L gives 1 & 2 = 0, so the line slot must have no
			// vertex source.
			EXPECT_EQ((c.slots & flag) != 0, slot.vertexSource != nullptr);
			if (!(c.slots & flag))
			{
				// Uploading an empty slot has to return false, here without an issue collector.
				// The continue then skips the count check below, because an empty line slot keeps
				// the default count of 1, not the 2 expected of a filled one.
				ZelGlContext_perform([&](CGLContextObj cgl)
				                     { EXPECT_FALSE(ZelShader_upload(shader, mode, cgl, nullptr)); });
				continue;
			}
			// Points and lines become two triangles each in their geometry stage.
			EXPECT_EQ(flag == T ? 1u : 2u, ZelShader_getExpectedOutputPrimitiveCount(shader, mode));
			// A fresh collector for each slot keeps the messages under the trace of the mode that
			// caused them.
			ZelShaderIssues issues;
			bool uploaded = false;
			ZelGlContext_perform([&](CGLContextObj cgl) { uploaded = ZelShader_upload(shader, mode, cgl, &issues); });
			EXPECT_TRUE(uploaded);
			// Any collected issue fails the test, even when the upload itself returned true.
			for (const auto &issue : issues.getIssues())
				ADD_FAILURE() << "stage " << issue.stage << ": " << issue.message;
		}
		// A shader without any program counts as transform feedback, so this also shows that the
		// maker's sources moved it out of that state.
		EXPECT_FALSE(ZelShader_isTransformFeedback(shader));
	}
	// The lit details' triangle slot has the tangent stage, one triangle out.
	HeldShader details(ZelShader_makeLitImageDetailsShader(image, image, image, 1));
	EXPECT_NE(nullptr, strstr(details->triangleProgram.geometrySource, "ZelGlslTangent.glsl"));
	EXPECT_EQ(1u, details->triangleProgram.expectedOutputPrimitiveCount);
	// The temporary holder lives until the end of the full expression, so the field is read before
	// the shader is released.
	EXPECT_TRUE(HeldShader(ZelShader_makeFrostedGlassShader())->isTransparent);
	ZelList_ZelColor_release(colors);
}

// Separates the makers that refuse a missing image from the unlit ones that build a shader anyway
// and store NULL under the texture's name.
TEST(ShaderBuiltIn, MakersThatNeedAnImageGiveNullWithout)
{
	Held image(solidImage(1, 1, {0, 0, 0, 255}));
	EXPECT_EQ(nullptr, ZelShader_makeGlTextureRectangleShader(nullptr, 1));
	EXPECT_EQ(nullptr, ZelShader_makeGlTextureRectangleAlphaPassthruShader(nullptr, 0));
	EXPECT_EQ(nullptr, ZelShader_makeLitImageShader(nullptr, 1, red, 0.5));
	EXPECT_EQ(nullptr, ZelShader_makeLitImageDetailsShader(image, nullptr, image, 1));
	EXPECT_EQ(nullptr, ZelShader_makeLitImageDetailsShader(nullptr, image, image, 1));
	HeldShader unlit(ZelShader_makeUnlitImageShader(nullptr, 1));
	// Asserted first, because the next line reads through the entry. Together the two lines tell
	// an entry holding NULL from an entry that was never made.
	ASSERT_NE(nullptr, findUniform(unlit, "texture"));
	EXPECT_EQ(nullptr, findUniform(unlit, "texture")->value.pointer);
	EXPECT_EQ(nullptr, ZelShader_getFirstImage(HeldShader(ZelShader_makeUnlitAlphaPassthruImageShader(nullptr, 0))));
}

TEST(ShaderBuiltIn, MakersAndSettersStoreTheirValues)
{
	// Both helpers need the uniform to exist, since they read through the lookup unchecked. The
	// first returns a copy, so it can be used on a temporary shader; the second returns a pointer
	// into the shader's table, valid only while that shader lives.
	auto real = [](ZelShader s, const char *name) { return findUniform(s, name)->value.real; };
	auto floats = [](ZelShader s, const char *name) { return findUniform(s, name)->value.floats; };

	// Sharpness is clamped to the range 0 to 1: 3 is stored as 1, and -1 as 0.
	EXPECT_EQ(1.0, real(HeldShader(ZelShader_makeUnlitCircleShader(red, 3)), "sharpness"));
	EXPECT_EQ(0.0, real(HeldShader(ZelShader_makeUnlitCircleShader(red, -1)), "sharpness"));
	// Sharpness 2 and roundness -0.5 are clamped to 1 and 0, while the aspect of 3 is stored as
	// given.
	HeldShader rounded(ZelShader_makeUnlitRoundedRectangleShader(red, 2, -0.5, 3));
	EXPECT_EQ(1.0, real(rounded, "sharpness"));
	EXPECT_EQ(0.0, real(rounded, "roundness"));
	EXPECT_EQ(3.0, real(rounded, "aspect"));
	HeldShader track(ZelShader_makeUnlitRoundedRectangleTrackShader(red, blue, 0.5, 0.5, 2, 1, 0.25));
	EXPECT_STREQ("ZelBoolean", findUniform(track, "isHorizontal")->type);
	// Index 2 is the blue component. It is 1 for the active colour and 0 for the red background,
	// so exchanging the two colours would fail here.
	EXPECT_EQ(1.f, floats(track, "activeColor")[2]);
	// The last argument is converted rather than stored: 0.9 comes back as about 9.99, hence the
	// comparison with a tolerance.
	EXPECT_NEAR(9.99, real(HeldShader(ZelShader_makeLitColorShader(red, blue, 0.9)), "specularPower"), 0.01);
	// The texture size comes from the image, 3 by 2. Nothing is compiled in this test, so a plain
	// solid image will do.
	HeldShader rect(ZelShader_makeGlTextureRectangleShader(Held(solidImage(3, 2, {0, 0, 0, 255})), 1));
	EXPECT_EQ(3.f, floats(rect, "textureSize")[0]);
	EXPECT_EQ(2.f, floats(rect, "textureSize")[1]);

	HeldShader glass(ZelShader_makeFrostedGlassShader());
	ZelShader_setFrostedGlassShaderValues(glass, ZelColor_makeWithRGBA(1, 0.5f, 0, 0.5f), 2, ZelPoint2d{0, 1}, 7, -3, 0,
	                                      5, 0, 0.5, 2, 0, 2);
	EXPECT_STREQ("ZelPoint4d", findUniform(glass, "color")->type); // not premultiplied
	// The factor 2 scales red from 1 to 2 without clamping and leaves alpha at 0.5. Premultiplied,
	// red would be 1 * 0.5 * 2 = 1.
	EXPECT_EQ(2.f, floats(glass, "color")[0]);
	EXPECT_EQ(0.5f, floats(glass, "color")[3]);
	EXPECT_EQ(0.5f, floats(glass, "noisePosition")[0]);
	EXPECT_EQ(2.f, floats(glass, "noisePosition")[1]);
	// Values out of range are limited before they are stored: the noise amount -3 becomes 0, the
	// chromatic aberration 5 becomes 2, and zero iterations or levels become 1. A noise scale of 0
	// turns into a large finite number.
	EXPECT_EQ(0.0, real(glass, "noiseAmount"));
	EXPECT_EQ(1000000.0, real(glass, "noiseScale"));
	EXPECT_EQ(2.0, real(glass, "chromaticAberration"));
	EXPECT_EQ(1, findUniform(glass, "iterations")->value.integer);
	EXPECT_EQ(1, findUniform(glass, "levels")->value.integer);

	HeldShader radial(ZelShader_makeRadialGradientShader());
	ZelShader_setRadialGradientShaderValues(radial, colorList({red}), ZelPoint2d{1, -1}, -2, 200, 50, 5);
	// The negative radius becomes 0. The centre goes from the range -1 to 1 into 0 to 1 by halving
	// and adding a half, so (1, -1) becomes (1, 0). The vertical scale is 50 / 200 = 0.25.
	EXPECT_EQ(0.0, real(radial, "radius"));
	EXPECT_EQ(1.f, floats(radial, "center")[0]);
	EXPECT_EQ(0.f, floats(radial, "center")[1]);
	EXPECT_EQ(0.25f, floats(radial, "scale")[1]);
	EXPECT_EQ(0.5, real(radial, "noiseAmount"));

	HeldShader linear(ZelShader_makeLinearGradientShader());
	ZelShader_setLinearGradientShaderValues(linear, colorList({red}), ZelPoint2d{-1, -1}, ZelPoint2d{1, 1}, 4, -1);
	// The aspect is stored as its reciprocal, 1 / 4, and the negative noise amount becomes 0.
	EXPECT_EQ(0.25, real(linear, "aspect"));
	EXPECT_EQ(0.0, real(linear, "noiseAmount"));
	EXPECT_EQ(1.f, floats(linear, "end")[1]);
}

TEST(ShaderBuiltIn, GradientStrips)
{
	HeldShader shader(ZelShader_makeLinearGradientShader());
	// Sets the colours and returns the strip the shader made of them. The getter adds no
	// reference, so the result belongs to the shader and must not be used after the next call has
	// replaced it.
	auto stripOf = [&](ZelList_ZelColor colors)
	{
		ZelShader_setLinearGradientShaderValues(shader, colors, ZelPoint2d{-1, 0}, ZelPoint2d{1, 0}, 1, 0);
		return ZelShader_getUniform_ZelImage(shader, "gradientStrip");
	};

	// Two opaque colours: 17 three-byte pixels, half way at pixel 8.
	ZelImage strip = stripOf(colorList({red, blue}));
	ASSERT_NE(nullptr, strip);
	EXPECT_EQ(17ul, strip->pixelsWide);
	EXPECT_EQ(1ul, strip->pixelsHigh);
	EXPECT_EQ((GLuint)GL_RGB, strip->glInternalFormat);
	// The bytes read back are in the order blue, green, red, alpha, so this is opaque red. Pixel
	// 16 is the last of the 17, which makes pixel 8 the exact middle, where 127.5 is cut to 127.
	EXPECT_EQ((std::vector<int>{0, 0, 255, 255}), pixelAt(strip, 0, 0));
	EXPECT_EQ((std::vector<int>{127, 0, 127, 255}), pixelAt(strip, 8, 0));
	EXPECT_EQ((std::vector<int>{255, 0, 0, 255}), pixelAt(strip, 16, 0));
	EXPECT_EQ(2.0, findUniform(shader, "inputColorCount")->value.real);
	EXPECT_EQ(17.0, findUniform(shader, "stripColorCount")->value.real);

	// A translucent colour: four bytes, premultiplied.
	strip = stripOf(colorList({ZelColor_makeWithRGBA(1, 0, 0, 0.5f), blue}));
	EXPECT_EQ((GLuint)GL_RGBA, strip->glInternalFormat);
	// Half-transparent red premultiplied is 0.5 in red and alpha, cut to 127. Half way to opaque
	// blue, red is 0.25 (63), blue 0.5 (127) and alpha 0.75 (191), so the mixing happens on
	// premultiplied values.
	EXPECT_EQ((std::vector<int>{0, 0, 127, 127}), pixelAt(strip, 0, 0));
	EXPECT_EQ((std::vector<int>{127, 0, 63, 191}), pixelAt(strip, 8, 0));

	strip = stripOf(colorList({red}));
	EXPECT_EQ(1ul, strip->pixelsWide);

	// One colour fills the whole gradient with it.
	auto rendered = [&](unsigned long x)
	{
		// Each call renders the shader anew with its present colours, so a stripOf call made just
		// before decides what is read. The pixel values are copied out before the image is
		// released.
		Held image(ZelImageRenderer_render(shader, 8, 2, ZelImageColorDepth_8));
		return pixelAt(image, x, 1);
	};
	stripOf(colorList({ZelColor_makeWithRGBA(0, 1, 0, 1)}));
	EXPECT_EQ((std::vector<int>{0, 255, 0, 255}), rendered(0));
	EXPECT_EQ((std::vector<int>{0, 255, 0, 255}), rendered(7));
	stripOf(colorList({red, blue}));
	// The centres of the outermost pixels lie slightly inside the image, so nearly full red and
	// blue are asked for rather than exactly 255.
	EXPECT_GT(rendered(0)[2], 245); // red at the start
	EXPECT_GT(rendered(7)[0], 245); // blue at the end

	// No colours: no strip, and the shader draws nothing (transparent).
	EXPECT_EQ(nullptr, stripOf(colorList({})));
	// The colour count has to be reset along with the strip. A count left over from the earlier
	// list would describe a strip that is gone.
	EXPECT_EQ(0.0, findUniform(shader, "inputColorCount")->value.real);
	EXPECT_EQ((std::vector<int>{0, 0, 0, 0}), rendered(3));
	EXPECT_EQ(nullptr, stripOf(nullptr));

	HeldShader radial(ZelShader_makeRadialGradientShader());
	ZelShader_setRadialGradientShaderValues(radial, colorList({}), ZelPoint2d{0, 0}, 1, 8, 2, 0);
	Held clear(ZelImageRenderer_render(radial, 8, 2, ZelImageColorDepth_8));
	EXPECT_TRUE(ZelImage_isEmpty(clear));
}
