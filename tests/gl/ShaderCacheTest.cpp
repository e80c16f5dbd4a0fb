// The shader and program caches and their include files.
#include "ZelGlPool.h"
#include "ZelGlShaderCache.h"

#include "GlTestSupport.h"

#include <gtest/gtest.h>

namespace
{
const char *vertexSource = "#version 120\n"
                           "attribute vec3 position;\n"
                           "varying vec2 fragmentTextureCoordinate;\n"
                           "void main()\n"
                           "{\n"
                           "\tfragmentTextureCoordinate = position.xy * .5 + .5;\n"
                           "\tgl_Position = vec4(position, 1.);\n"
                           "}\n";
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
} // namespace

TEST(ShaderCache, CompilesAndLinksOncePerSource)
{
	ZelGlContext_perform(
	    [](CGLContextObj cgl)
	    {
		    ZelShaderIssues issues;
		    GLuint vertex = ZelGlShader_use(cgl, GL_VERTEX_SHADER, vertexSource, &issues);
		    GLuint fragment = ZelGlShader_use(cgl, GL_FRAGMENT_SHADER, fragmentSource, &issues);
		    for (const auto &issue : issues.getIssues())
			    ADD_FAILURE() << issue.message;
		    ASSERT_NE(0u, vertex);
		    ASSERT_NE(0u, fragment);
		    EXPECT_EQ(vertex, ZelGlShader_use(cgl, GL_VERTEX_SHADER, vertexSource, nullptr));

		    ZelGlProgram program = ZelGlProgram_use(cgl, "test", vertex, 0, fragment, 0, 0, &issues);
		    ASSERT_NE(0u, program.programName);
		    ZelGlProgram again = ZelGlProgram_use(cgl, "test", vertex, 0, fragment, 0, 0, nullptr);
		    EXPECT_EQ(program.programName, again.programName);
		    EXPECT_EQ(program.programData, again.programData);
		    EXPECT_NE(-1, ZelGlProgram_getUniformLocation(program, "tint"));
		    EXPECT_EQ(-1, ZelGlProgram_getUniformLocation(program, "absent"));
		    EXPECT_EQ(-1, ZelGlProgram_getUniformLocation({0, nullptr}, "tint"));
		    EXPECT_EQ(GL_NO_ERROR, glGetError());
	    });
}

TEST(ShaderCache, FailuresGoToTheIssuesOrTheLog)
{
	ZelGlContext_perform(
	    [](CGLContextObj cgl)
	    {
		    ZelShaderIssues issues;
		    EXPECT_EQ(0u,
		              ZelGlShader_use(cgl, GL_FRAGMENT_SHADER, "#version 120\nvoid main() { nonsense; }\n", &issues));
		    ASSERT_FALSE(issues.isEmpty());
		    EXPECT_EQ(ZelShaderFile::Fragment, issues.getIssues()[0].stage);

		    ZelShaderIssues missing;
		    EXPECT_EQ(0u, ZelGlShader_use(cgl, GL_VERTEX_SHADER,
		                                  "#version 120\n#include \"nowhere.glsl\" \nvoid main() {}\n", &missing));
		    ASSERT_EQ(1u, missing.getIssues().size());
		    EXPECT_EQ("Error: Unknown include file \"nowhere.glsl\".", missing.getIssues()[0].message);
		    EXPECT_EQ(ZelShaderIssues::NoLine, missing.getIssues()[0].line);

		    LogCapture log;
		    EXPECT_EQ(0u, ZelGlShader_use(cgl, GL_VERTEX_SHADER, "#version 120\nvoid main() { nonsense; }\n", nullptr));
		    EXPECT_FALSE(log.lines().empty());
	    });
}

TEST(ShaderCache, IncludeFilesCanBeAdded)
{
	ZelGlShader_setIncludeFile("ZelTestHalf.glsl", "float halfOf(float x)\n{\n\treturn x * .5;\n}\n");
	ZelGlContext_perform(
	    [](CGLContextObj cgl)
	    {
		    ZelShaderIssues issues;
		    GLuint shader =
		        ZelGlShader_use(cgl, GL_VERTEX_SHADER,
		                        "#version 120\n\n#include \"ZelTestHalf.glsl\" \n#include \"ZelTestHalf.glsl\" "
		                        "void main() { gl_Position = vec4(halfOf(1.)); }\n",
		                        &issues);
		    for (const auto &issue : issues.getIssues())
			    ADD_FAILURE() << issue.message;
		    EXPECT_NE(0u, shader);

		    // A geometry stage written for GLSL 1.20 compiles (as 1.50 compatibility).
		    GLuint geometry =
		        ZelGlShader_use(cgl, GL_GEOMETRY_SHADER_EXT,
		                        "#version 120\nlayout(points) in;\nlayout(points, max_vertices = 1) out;\n"
		                        "void main() { gl_Position = gl_in[0].gl_Position; EmitVertex(); }\n",
		                        &issues);
		    for (const auto &issue : issues.getIssues())
			    ADD_FAILURE() << issue.message;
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
	std::vector<unsigned char> pixel(4, 0);
	ZelGlContext_perform(
	    [&](CGLContextObj cgl)
	    {
		    ZelShaderIssues issues;
		    GLuint v = ZelGlShader_use(cgl, GL_VERTEX_SHADER, vertex, &issues);
		    GLuint f = ZelGlShader_use(cgl, GL_FRAGMENT_SHADER, fragment, &issues);
		    for (const auto &issue : issues.getIssues())
			    ADD_FAILURE() << issue.message;
		    ZelGlProgram program = ZelGlProgram_use(cgl, "includes", v, 0, f, 0, 0, &issues);
		    ASSERT_NE(0u, program.programName);

		    // Identity matrices: the quad covers the viewport; the colour comes
		    // back through HSL unchanged.
		    GLuint target = 0, framebuffer = 0;
		    glGenTextures(1, &target);
		    glBindTexture(GL_TEXTURE_2D, target);
		    glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA, 4, 4, 0, GL_BGRA, GL_UNSIGNED_BYTE, nullptr);
		    glBindTexture(GL_TEXTURE_2D, 0);
		    glGenFramebuffers(1, &framebuffer);
		    glBindFramebuffer(GL_FRAMEBUFFER, framebuffer);
		    glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, target, 0);
		    glViewport(0, 0, 4, 4);
		    glClearColor(0, 0, 0, 0);
		    glClear(GL_COLOR_BUFFER_BIT);
		    glUseProgram(program.programName);
		    const float identity[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
		    for (const char *name : {"projectionMatrix", "cameraMatrixInverse", "modelviewMatrix"})
			    glUniformMatrix4fv(ZelGlProgram_getUniformLocation(program, name), 1, GL_FALSE, identity);
		    glUniform1i(ZelGlProgram_getUniformLocation(program, "useFisheyeProjection"), 0);
		    glUniform4f(ZelGlProgram_getUniformLocation(program, "color"), 0.2f, 0.6f, 0.4f, 1.f);
		    const float quad[] = {-1, -1, 0, 1, -1, 0, 1, 1, 0, -1, -1, 0, 1, 1, 0, -1, 1, 0};
		    GLint position = glGetAttribLocation(program.programName, "position");
		    GLuint vertexArray = 0, buffer = 0;
		    glGenVertexArrays(1, &vertexArray);
		    glBindVertexArray(vertexArray);
		    glGenBuffers(1, &buffer);
		    glBindBuffer(GL_ARRAY_BUFFER, buffer);
		    glBufferData(GL_ARRAY_BUFFER, sizeof quad, quad, GL_STATIC_DRAW);
		    glVertexAttribPointer((GLuint)position, 3, GL_FLOAT, GL_FALSE, 0, nullptr);
		    glEnableVertexAttribArray((GLuint)position);
		    glDisable(GL_CULL_FACE);
		    glDisable(GL_BLEND);
		    glDrawArrays(GL_TRIANGLES, 0, 6);
		    glEnable(GL_BLEND);
		    glEnable(GL_CULL_FACE);
		    glReadPixels(1, 1, 1, 1, GL_RGBA, GL_UNSIGNED_BYTE, pixel.data());
		    glUseProgram(0);
		    glBindVertexArray(0);
		    glBindBuffer(GL_ARRAY_BUFFER, 0);
		    glDeleteBuffers(1, &buffer);
		    glDeleteVertexArrays(1, &vertexArray);
		    glBindFramebuffer(GL_FRAMEBUFFER, 0);
		    glDeleteFramebuffers(1, &framebuffer);
		    glDeleteTextures(1, &target);
		    EXPECT_EQ(GL_NO_ERROR, glGetError());
	    });
	EXPECT_NEAR(51, pixel[0], 2);
	EXPECT_NEAR(153, pixel[1], 2);
	EXPECT_NEAR(102, pixel[2], 2);
	EXPECT_EQ(255, pixel[3]);
}
