// The shader and program caches and their include files.
#include "ZelGlPool.h"
#include "ZelGlShaderCache.h"

#include "ZelTestSupport.h"

#include <gtest/gtest.h>

#include <functional>
#include <vector>

using zel_test::LogCapture;

namespace
{
// Fails the test with each issue the compiler or the linker reported.
void expectNoIssues(const ZelShaderIssues &issues)
{
	// ADD_FAILURE doesn't stop the test, so every reported issue shows up and not just the first.
	for (const auto &issue : issues.getIssues())
		ADD_FAILURE() << issue.message;
}

// The coordinates map the clip range -1 to 1 onto 0 to 1: x = -1 gives 0 and x = 1 gives 1.
const char *vertexSource = "#version 120\n"
                           "attribute vec3 position;\n"
                           "varying vec2 fragmentTextureCoordinate;\n"
                           "void main()\n"
                           "{\n"
                           "\tfragmentTextureCoordinate = position.xy * .5 + .5;\n"
                           "\tgl_Position = vec4(position, 1.);\n"
                           "}\n";
// GLSL 1.20 has no #include of its own, so the shader cache has to put the file's text in before
// the driver sees the source. The tint uniform takes part in the output colour; otherwise the
// linker could drop it and the lookup of its location would give -1.
const char *fragmentSource = "#version 120\n"
                             "\n"
                             "#include \"ZelGlslAlpha.glsl\" \n"
                             "uniform sampler2D texture;\n"
                             "uniform vec4 tint;\n"
                             "varying vec2 fragmentTextureCoordinate;\n"
                             "void main()\n"
                             "{\n"
                             "\tvec4 color = ZelGlsl_sample(texture, fragmentTextureCoordinate) * tint;\n"
                             "\tZelGlsl_discardInvisible(color.a);\n"
                             "\tgl_FragColor = color;\n"
                             "}\n";

// Renders with `program` into a size x size target and gives its BGRA pixels.
std::vector<unsigned char> drawInto(ZelGlProgram program, int size, GLenum mode, const std::vector<float> &positions,
                                    const std::function<void()> &setUniforms)
{
	std::vector<unsigned char> pixels((size_t)(size * size * 4), 0);
	GLuint target = 0, framebuffer = 0, vertexArray = 0, buffer = 0;
	glGenTextures(1, &target);
	glBindTexture(GL_TEXTURE_2D, target);
	// No pixels are passed, so this only allocates the storage that the framebuffer draws into.
	glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA, size, size, 0, GL_BGRA, GL_UNSIGNED_BYTE, nullptr);
	glBindTexture(GL_TEXTURE_2D, 0);
	glGenFramebuffers(1, &framebuffer);
	glBindFramebuffer(GL_FRAMEBUFFER, framebuffer);
	glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, target, 0);
	// The viewport has to match the target, or positions from -1 to 1 wouldn't span all of its
	// pixels.
	glViewport(0, 0, size, size);
	// Transparent black marks what wasn't drawn. Counting covered pixels by their alpha depends on
	// this.
	glClearColor(0, 0, 0, 0);
	glClear(GL_COLOR_BUFFER_BIT);
	// glUniform calls act on the program in use, so this comes before the matrices and before the
	// caller's setUniforms.
	glUseProgram(program.programName);
	// With identity matrices a position passes through unchanged, so callers give their vertices
	// directly in the range -1 to 1. A program that lacks one of these uniforms gives location -1,
	// which GL ignores without an error.
	const float identity[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
	for (const char *name : {"projectionMatrix", "cameraMatrixInverse", "modelviewMatrix"})
		glUniformMatrix4fv(ZelGlProgram_getUniformLocation(program, name), 1, GL_FALSE, identity);
	setUniforms();
	// A fresh vertex array keeps the attribute setup below apart from the state of other drawing
	// in the context.
	glGenVertexArrays(1, &vertexArray);
	glBindVertexArray(vertexArray);
	glGenBuffers(1, &buffer);
	glBindBuffer(GL_ARRAY_BUFFER, buffer);
	glBufferData(GL_ARRAY_BUFFER, (GLsizeiptr)(positions.size() * sizeof(float)), positions.data(), GL_STATIC_DRAW);
	GLint position = glGetAttribLocation(program.programName, "position");
	// Three floats per vertex, tightly packed (stride 0). With a buffer bound to GL_ARRAY_BUFFER,
	// the null pointer means offset 0 in that buffer.
	glVertexAttribPointer((GLuint)position, 3, GL_FLOAT, GL_FALSE, 0, nullptr);
	glEnableVertexAttribArray((GLuint)position);
	// Without culling the winding of the caller's triangles doesn't matter, and without blending
	// the shader's output reaches the target as it is. Both are switched on again after the draw,
	// so the context is left with them enabled.
	glDisable(GL_CULL_FACE);
	glDisable(GL_BLEND);
	// The count is in vertices, not floats: a quad of 18 floats draws 6 vertices.
	glDrawArrays(mode, 0, (GLsizei)(positions.size() / 3));
	glEnable(GL_BLEND);
	glEnable(GL_CULL_FACE);
	// Read while the framebuffer is still bound. Rows come bottom first, so pixel (x, y) starts at
	// byte (y * size + x) * 4 with y counted upwards, and red is at offset 2 of the pixel, after
	// blue and green.
	glReadPixels(0, 0, size, size, GL_BGRA, GL_UNSIGNED_BYTE, pixels.data());
	glUseProgram(0);
	glBindVertexArray(0);
	glBindBuffer(GL_ARRAY_BUFFER, 0);
	glDeleteBuffers(1, &buffer);
	glDeleteVertexArrays(1, &vertexArray);
	glBindFramebuffer(GL_FRAMEBUFFER, 0);
	glDeleteFramebuffers(1, &framebuffer);
	glDeleteTextures(1, &target);
	return pixels;
}
} // namespace

TEST(ShaderCache, CompilesAndLinksOncePerSource)
{
	ZelGlContext_perform(
	    [](CGLContextObj cgl)
	    {
		    ZelShaderIssues issues;
		    // Both stages report into the same issues object, so a single check afterwards covers
		    // the two of them.
		    GLuint vertex = ZelGlShader_use(cgl, GL_VERTEX_SHADER, vertexSource, &issues);
		    GLuint fragment = ZelGlShader_use(cgl, GL_FRAGMENT_SHADER, fragmentSource, &issues);
		    expectNoIssues(issues);
		    // A failing ASSERT returns from this lambda only, which is enough here because nothing
		    // in the test follows it.
		    ASSERT_NE(0u, vertex);
		    ASSERT_NE(0u, fragment);
		    // The same stage and source give back the same shader name. No issues object is needed
		    // for a source that has already compiled.
		    EXPECT_EQ(vertex, ZelGlShader_use(cgl, GL_VERTEX_SHADER, vertexSource, nullptr));

		    ZelGlProgram program = ZelGlProgram_use(cgl, "test", vertex, 0, fragment, 0, 0, &issues);
		    ASSERT_NE(0u, program.programName);
		    // The name alone wouldn't show that the cached entry is shared, so programData is
		    // compared as well.
		    ZelGlProgram again = ZelGlProgram_use(cgl, "test", vertex, 0, fragment, 0, 0, nullptr);
		    EXPECT_EQ(program.programName, again.programName);
		    EXPECT_EQ(program.programData, again.programData);
		    // An unknown uniform gives -1, and so does a program without a name and data, so a
		    // location can be asked for even after linking has failed.
		    EXPECT_NE(-1, ZelGlProgram_getUniformLocation(program, "tint"));
		    EXPECT_EQ(-1, ZelGlProgram_getUniformLocation(program, "absent"));
		    EXPECT_EQ(-1, ZelGlProgram_getUniformLocation({0, nullptr}, "tint"));
		    // Reads the GL error flag, so an error left behind by one of the calls above fails the
		    // test, even if its result looked right.
		    EXPECT_EQ(GL_NO_ERROR, glGetError());
	    });
}

TEST(ShaderCache, FailuresGoToTheIssuesOrTheLog)
{
	ZelGlContext_perform(
	    [](CGLContextObj cgl)
	    {
		    ZelShaderIssues issues;
		    // Failure shows in two ways, as shader name 0 and as an entry in the issues that
		    // carries the stage it came from.
		    EXPECT_EQ(0u,
		              ZelGlShader_use(cgl, GL_FRAGMENT_SHADER, "#version 120\nvoid main() { nonsense; }\n", &issues));
		    ASSERT_FALSE(issues.isEmpty());
		    EXPECT_EQ(ZelShaderFile::Fragment, issues.getIssues()[0].stage);

		    // A new issues object, so that the count of one below isn't mixed with the compile
		    // errors above.
		    ZelShaderIssues missing;
		    EXPECT_EQ(0u, ZelGlShader_use(cgl, GL_VERTEX_SHADER,
		                                  "#version 120\n#include \"nowhere.glsl\" \nvoid main() {}\n", &missing));
		    ASSERT_EQ(1u, missing.getIssues().size());
		    EXPECT_EQ("Error: Unknown include file \"nowhere.glsl\".", missing.getIssues()[0].message);
		    // The missing file is reported by the cache and not by the compiler, so the issue has
		    // no source line to point at.
		    EXPECT_EQ(ZelShaderIssues::NoLine, missing.getIssues()[0].line);

		    LogCapture log;
		    // With no issues object to fill, the compiler's message has to go to the log instead
		    // of being lost.
		    EXPECT_EQ(0u, ZelGlShader_use(cgl, GL_VERTEX_SHADER, "#version 120\nvoid main() { nonsense; }\n", nullptr));
		    EXPECT_FALSE(log.lines().empty());
	    });
}

TEST(ShaderCache, IncludeFilesCanBeAdded)
{
	// Registered before the shader that names it is compiled, and without a GL context, since this
	// is only text.
	ZelGlShader_setIncludeFile("ZelTestHalf.glsl", "float halfOf(float x)\n{\n\treturn x * .5;\n}\n");
	ZelGlContext_perform(
	    [](CGLContextObj cgl)
	    {
		    ZelShaderIssues issues;
		    // The file is included twice. Pasting it in twice would define halfOf twice, which
		    // GLSL rejects, so a clean compile shows that the text goes in once. The second
		    // #include also has main() following on its own line.
		    GLuint shader =
		        ZelGlShader_use(cgl, GL_VERTEX_SHADER,
		                        "#version 120\n\n#include \"ZelTestHalf.glsl\" \n#include \"ZelTestHalf.glsl\" "
		                        "void main() { gl_Position = vec4(halfOf(1.)); }\n",
		                        &issues);
		    expectNoIssues(issues);
		    EXPECT_NE(0u, shader);

		    // A geometry stage written for GLSL 1.20 compiles (as 1.50 compatibility).
		    GLuint geometry =
		        ZelGlShader_use(cgl, GL_GEOMETRY_SHADER_EXT,
		                        "#version 120\nlayout(points) in;\nlayout(points, max_vertices = 1) out;\n"
		                        "void main() { gl_Position = gl_in[0].gl_Position; EmitVertex(); }\n",
		                        &issues);
		    expectNoIssues(issues);
		    EXPECT_NE(0u, geometry);
	    });
}

TEST(ShaderCache, TheLibrarysIncludeFilesCompileAndProject)
{
	const char *vertex = "#version 120\n"
	                     "\n"
	                     "#include \"ZelGlslProjection.glsl\" \n"
	                     "attribute vec3 position;\n"
	                     "uniform mat4 modelviewMatrix;\n"
	                     "void main()\n"
	                     "{\n"
	                     "\tgl_Position = ZelGlsl_projectPosition(modelviewMatrix * vec4(position, 1.));\n"
	                     "}\n";
	// Noise and random values are multiplied by 0: the functions have to compile and be called,
	// yet they can't change the colour. What remains is the trip from RGB to HSL and back.
	const char *fragment = "#version 120\n"
	                       "\n"
	                       "#include \"ZelGlslRandom.glsl\" \n"
	                       "#include \"ZelGlslHsl.glsl\" \n"
	                       "#include \"noise3D.glsl\" \n"
	                       "#include \"ZelGlslAlpha.glsl\" \n"
	                       "uniform vec4 color;\n"
	                       "void main()\n"
	                       "{\n"
	                       "\tvec2 o = snoise3D2DFractal(vec3(gl_FragCoord.xy, 0.), 3, .5, 2.) * 0.;\n"
	                       "\tvec3 hsl = ZelGlsl_rgbToHsl(color.rgb);\n"
	                       "\tvec3 r = ZelGlsl_random2D3D(gl_FragCoord.xy) * 0.;\n"
	                       "\tgl_FragColor = vec4(ZelGlsl_hslToRgb(hsl) + r + vec3(o, 0.), color.a);\n"
	                       "}\n";
	// Declared outside the lambda so that the checks at the end can see it. If the lambda leaves
	// early, the pixel stays at zero and those checks fail too.
	std::vector<unsigned char> pixel(4, 0);
	ZelGlContext_perform(
	    [&](CGLContextObj cgl)
	    {
		    ZelShaderIssues issues;
		    GLuint v = ZelGlShader_use(cgl, GL_VERTEX_SHADER, vertex, &issues);
		    GLuint f = ZelGlShader_use(cgl, GL_FRAGMENT_SHADER, fragment, &issues);
		    expectNoIssues(issues);
		    ZelGlProgram program = ZelGlProgram_use(cgl, "includes", v, 0, f, 0, 0, &issues);
		    ASSERT_NE(0u, program.programName);

		    // Identity matrices: the quad covers the viewport; the colour comes
		    // back through HSL unchanged.
		    std::vector<unsigned char> pixels =
		        drawInto(program, 4, GL_TRIANGLES, {-1, -1, 0, 1, -1, 0, 1, 1, 0, -1, -1, 0, 1, 1, 0, -1, 1, 0},
		                 [&]
		                 {
			                 // The included projection file has its own switch for fisheye; with
			                 // it off, the identity matrices leave the quad where it is.
			                 glUniform1i(ZelGlProgram_getUniformLocation(program, "useFisheyeProjection"), 0);
			                 glUniform4f(ZelGlProgram_getUniformLocation(program, "color"), 0.2f, 0.6f, 0.4f, 1.f);
		                 });
		    // Pixel (1, 1) of the 4 x 4 target, at byte (1 * 4 + 1) * 4 = 20.
		    const unsigned char *bgra = &pixels[(1 * 4 + 1) * 4];
		    // Reordered from BGRA to RGBA, so that index 0 is red in the checks below.
		    pixel = {bgra[2], bgra[1], bgra[0], bgra[3]};
		    EXPECT_EQ(GL_NO_ERROR, glGetError());
	    });
	// 0.2, 0.6 and 0.4 of 255 are 51, 153 and 102. The tolerance of 2 covers rounding on the way
	// through HSL; alpha isn't converted and has to be exact.
	EXPECT_NEAR(51, pixel[0], 2);
	EXPECT_NEAR(153, pixel[1], 2);
	EXPECT_NEAR(102, pixel[2], 2);
	EXPECT_EQ(255, pixel[3]);
}

namespace
{
// Looks at each fourth byte from index 3, the alpha. It works for shaders that write a non-zero
// alpha onto the cleared target; a pixel drawn with alpha 0 would count as uncovered.
int coveredPixels(const std::vector<unsigned char> &pixels)
{
	int covered = 0;
	for (size_t i = 3; i < pixels.size(); i += 4)
		covered += pixels[i] ? 1 : 0;
	return covered;
}

// Passes the position on twice, untransformed in geometryPosition and projected in gl_Position.
// The colour is constant white, so that it doesn't alter what the fragment stage shows.
const char *geometryFeed = "#version 120\n"
                           "\n"
                           "#include \"ZelGlslProjection.glsl\" \n"
                           "attribute vec3 position;\n"
                           "uniform mat4 modelviewMatrix;\n"
                           "varying vec3 geometryPosition;\n"
                           "varying vec3 geometryNormal;\n"
                           "varying vec2 geometryTextureCoordinate;\n"
                           "varying vec4 geometryVertexColor;\n"
                           "void main()\n"
                           "{\n"
                           "\tgeometryPosition = position;\n"
                           "\tgeometryNormal = vec3(0., 0., 1.);\n"
                           "\tgeometryTextureCoordinate = vec2(0.);\n"
                           "\tgeometryVertexColor = vec4(1.);\n"
                           "\tgl_Position = ZelGlsl_projectPosition(modelviewMatrix * vec4(position, 1.));\n"
                           "}\n";
// Turns texture coordinates into colour, u as red and v as green, so that they can be checked by
// reading pixels. Alpha is 1, which coveredPixels relies on.
const char *coordinateColour = "#version 120\n"
                               "varying vec2 fragmentTextureCoordinate;\n"
                               "varying vec4 fragmentVertexColor;\n"
                               "void main()\n"
                               "{\n"
                               "\tgl_FragColor = vec4(fragmentTextureCoordinate, 0., 1.) * fragmentVertexColor;\n"
                               "}\n";
} // namespace

TEST(ShaderCache, PointsAndLinesBecomeTwoTrianglesEach)
{
	ZelGlContext_perform(
	    [&](CGLContextObj cgl)
	    {
		    ZelShaderIssues issues;
		    // One vertex and one fragment shader serve both programs; just the geometry stage
		    // between them differs.
		    GLuint v = ZelGlShader_use(cgl, GL_VERTEX_SHADER, geometryFeed, &issues);
		    // The whole geometry stage, main() included, comes from the library's file; the source
		    // here adds nothing but the version line.
		    GLuint points = ZelGlShader_use(cgl, GL_GEOMETRY_SHADER_EXT,
		                                    "#version 120\n\n#include \"trianglePoint.glsl\" ", &issues);
		    GLuint lines = ZelGlShader_use(cgl, GL_GEOMETRY_SHADER_EXT,
		                                   "#version 120\n\n#include \"triangleLine.glsl\" ", &issues);
		    GLuint f = ZelGlShader_use(cgl, GL_FRAGMENT_SHADER, coordinateColour, &issues);
		    ZelGlProgram pointProgram = ZelGlProgram_use(cgl, "points", v, points, f, 5, 2, &issues);
		    ZelGlProgram lineProgram = ZelGlProgram_use(cgl, "lines", v, lines, f, 3, 2, &issues);
		    expectNoIssues(issues);
		    ASSERT_NE(0u, pointProgram.programName);
		    ASSERT_NE(0u, lineProgram.programName);

		    // A point at the centre, half size 0.5: the middle 4x4 pixels, with
		    // texture coordinates across the square.
		    std::vector<unsigned char> square = drawInto(
		        pointProgram, 8, GL_POINTS, {0, 0, 0},
		        [&] { glUniform1f(ZelGlProgram_getUniformLocation(pointProgram, "primitiveHalfSize"), 0.5f); });
		    // Eight pixels span 2 units, so half a unit is 2 pixels. The square reaches from
		    // column and row 2 to 5, which makes 4 * 4 = 16 pixels.
		    EXPECT_EQ(16, coveredPixels(square));
		    // The corner pixels (2, 2) and (5, 5) of the square. Sampled at pixel centres, u is
		    // 0.5 / 4 = 0.125 in the first, about 32 of 255, and 3.5 / 4 = 0.875 in the second,
		    // about 223. The limits of 64 and 192 lie well between the two.
		    const unsigned char *lowLeft = &square[(2 * 8 + 2) * 4], *topRight = &square[(5 * 8 + 5) * 4];
		    EXPECT_LT(lowLeft[2], 64); // red = u
		    EXPECT_GT(topRight[2], 192);
		    EXPECT_GT(topRight[1], 192); // green = v

		    // A horizontal line across the target, half width 0.25: two rows.
		    std::vector<unsigned char> band = drawInto(
		        lineProgram, 8, GL_LINES, {-1, 0, 0, 1, 0, 0},
		        [&] { glUniform1f(ZelGlProgram_getUniformLocation(lineProgram, "primitiveHalfSize"), 0.25f); });
		    // Half a width of 0.25 is one pixel, so the band fills the rows on either side of the
		    // middle: 2 * 8 = 16 pixels.
		    EXPECT_EQ(16, coveredPixels(band));
		    EXPECT_EQ(GL_NO_ERROR, glGetError());
	    });
}

TEST(ShaderCache, LightingAddsAmbientAndPointLights)
{
	const char *vertex = "#version 120\n"
	                     "\n"
	                     "#include \"ZelGlslProjection.glsl\" \n"
	                     "attribute vec3 position;\n"
	                     "uniform mat4 modelviewMatrix;\n"
	                     "varying vec3 fragmentPosition;\n"
	                     "void main()\n"
	                     "{\n"
	                     "\tfragmentPosition = (modelviewMatrix * vec4(position, 1.)).xyz;\n"
	                     "\tgl_Position = ZelGlsl_projectPosition(vec4(fragmentPosition, 1.));\n"
	                     "}\n";
	// Specular light is calculated but left out of the output, so the checks concern ambient and
	// diffuse light alone. The normal points along +z, towards the place where the light is put
	// below.
	const char *fragment = "#version 120\n"
	                       "\n"
	                       "#include \"lighting.glsl\" \n"
	                       "void main()\n"
	                       "{\n"
	                       "\tvec3 ambient = vec3(0.), diffuse = vec3(0.), specular = vec3(0.);\n"
	                       "\tcalculateLighting(10., vec3(0., 0., 1.), ambient, diffuse, specular);\n"
	                       "\tgl_FragColor = vec4(ambient + diffuse, 1.);\n"
	                       "}\n";
	ZelGlContext_perform(
	    [&](CGLContextObj cgl)
	    {
		    ZelShaderIssues issues;
		    GLuint v = ZelGlShader_use(cgl, GL_VERTEX_SHADER, vertex, &issues);
		    GLuint f = ZelGlShader_use(cgl, GL_FRAGMENT_SHADER, fragment, &issues);
		    ZelGlProgram program = ZelGlProgram_use(cgl, "lit", v, 0, f, 0, 0, &issues);
		    expectNoIssues(issues);
		    ASSERT_NE(0u, program.programName);
		    // Two triangles at z = 0 that cover the whole target, so each pixel, corners included,
		    // shows a lit surface.
		    const std::vector<float> quad = {-1, -1, 0, 1, -1, 0, 1, 1, 0, -1, -1, 0, 1, 1, 0, -1, 1, 0};
		    auto ambientOnly =
		        drawInto(program, 8, GL_TRIANGLES, quad,
		                 [&]
		                 {
			                 glUniform4f(ZelGlProgram_getUniformLocation(program, "ambientColor"), 1, 0.5f, 0, 1);
			                 glUniform1f(ZelGlProgram_getUniformLocation(program, "ambientBrightness"), 0.5f);
			                 // With both light counts at 0 the light array isn't needed, and its
			                 // uniforms can stay unset for this draw.
			                 glUniform1i(ZelGlProgram_getUniformLocation(program, "pointLightCount"), 0);
			                 glUniform1i(ZelGlProgram_getUniformLocation(program, "spotLightCount"), 0);
		                 });
		    // Colour times brightness: red is 1 * 0.5, about 128 of 255, and green 0.5 * 0.5,
		    // about 64. The surface is evenly lit, so the first pixel will do.
		    EXPECT_NEAR(128, ambientOnly[2], 2); // red
		    EXPECT_NEAR(64, ambientOnly[1], 2);  // green
		    EXPECT_EQ(0, ambientOnly[0]);

		    // A white point light straight in front of the surface, in range.
		    auto lit =
		        drawInto(program, 8, GL_TRIANGLES, quad,
		                 [&]
		                 {
			                 // A program keeps its uniform values between draws, so the ambient
			                 // light of the first draw has to be set to zero here, or it would add
			                 // to the point light.
			                 glUniform4f(ZelGlProgram_getUniformLocation(program, "ambientColor"), 0, 0, 0, 1);
			                 glUniform1f(ZelGlProgram_getUniformLocation(program, "ambientBrightness"), 0);
			                 glUniform1i(ZelGlProgram_getUniformLocation(program, "pointLightCount"), 1);
			                 glUniform1i(ZelGlProgram_getUniformLocation(program, "spotLightCount"), 0);
			                 // Each member of a struct in a uniform array has its own location and
			                 // is looked up by its full name, index included.
			                 glUniform4f(ZelGlProgram_getUniformLocation(program, "pointLights[0].color"), 1, 1, 1, 1);
			                 glUniform1f(ZelGlProgram_getUniformLocation(program, "pointLights[0].brightness"), 1);
			                 glUniform3f(ZelGlProgram_getUniformLocation(program, "pointLights[0].position"), 0, 0, 1);
			                 glUniform1f(ZelGlProgram_getUniformLocation(program, "pointLights[0].range"), 5);
			                 glUniform1f(ZelGlProgram_getUniformLocation(program, "pointLights[0].sharpness"), 1);
			                 glUniform3f(ZelGlProgram_getUniformLocation(program, "cameraPosition"), 0, 0, 1);
		                 });
		    // The centre pixel (4, 4) lies at (0.125, 0.125) and the corner pixel at (-0.875,
		    // -0.875), with the light 1 unit above the middle. By the cosine of the angle alone
		    // that gives about 0.98 and 0.63, so the centre has to be near white and the corner
		    // darker, but not dark. The limits are loose enough to allow for some falloff with
		    // distance.
		    const unsigned char *centre = &lit[(4 * 8 + 4) * 4], *corner = &lit[0];
		    EXPECT_GT(centre[2], 240);       // facing the light
		    EXPECT_LT(corner[2], centre[2]); // at an angle to it
		    EXPECT_GT(corner[2], 64);
	    });
}

TEST(ShaderCache, TheTangentIncludeCompilesInAGeometryStage)
{
	// Fills the include's input struct for one triangle, using the x and y of each position as
	// texture coordinates. Adding the tangent and the bitangent makes both results part of the
	// output, so neither goes unused.
	const char *source = "#version 120\n"
	                     "\n"
	                     "#include \"ZelGlslTangent.glsl\" \n"
	                     "layout(triangles) in;\n"
	                     "layout(triangle_strip, max_vertices = 3) out;\n"
	                     "out vec3 fragmentTangent;\n"
	                     "void main()\n"
	                     "{\n"
	                     "\tZelGlslTangent_In t;\n"
	                     "\tfor (int i = 0; i < 3; ++i)\n"
	                     "\t{\n"
	                     "\t\tt.position[i] = gl_in[i].gl_Position.xyz;\n"
	                     "\t\tt.normal[i] = vec3(0., 0., 1.);\n"
	                     "\t\tt.textureCoordinate[i] = gl_in[i].gl_Position.xy;\n"
	                     "\t}\n"
	                     "\tZelGlslTangent_Out o;\n"
	                     "\tZelGlsl_calculateTangent(t, o);\n"
	                     "\tfor (int i = 0; i < 3; ++i)\n"
	                     "\t{\n"
	                     "\t\tfragmentTangent = o.tangent[i] + o.bitangent[i];\n"
	                     "\t\tgl_Position = gl_in[i].gl_Position;\n"
	                     "\t\tEmitVertex();\n"
	                     "\t}\n"
	                     "}\n";
	ZelGlContext_perform(
	    [&](CGLContextObj cgl)
	    {
		    ZelShaderIssues issues;
		    // The geometry stage is compiled by itself and never linked, so no vertex stage has to
		    // match its inputs, and nothing is drawn or checked about the tangent's values.
		    EXPECT_NE(0u, ZelGlShader_use(cgl, GL_GEOMETRY_SHADER_EXT, source, &issues));
		    expectNoIssues(issues);
	    });
}
