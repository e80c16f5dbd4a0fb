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
	    });
}
