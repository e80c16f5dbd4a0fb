// The image and list macros of ISF-style sources, rewritten for the textures
// bound under their names.
#include "ZelShader.h"

#include "ZelTestSupport.h"
#include "ShaderTestSupport.h"

#include <gtest/gtest.h>

using zel_test::LogCapture;

namespace
{
// Free callback for rectangleImage: takes the name from the image and deletes the texture inside
// ZelGlContext_perform.
void deleteTexture(ZelImage image)
{
	GLuint texture = image->glTextureName;
	ZelGlContext_perform([&](CGLContextObj) { glDeleteTextures(1, &texture); });
}

// The texture gets a name but no storage, and is not bound here. The tests below depend on the
// image's rectangle target and do not sample it.
ZelImage rectangleImage()
{
	GLuint texture = 0;
	ZelGlContext_perform([&](CGLContextObj) { glGenTextures(1, &texture); });
	return ZelImage_makeClientOwnedGlTextureRectangle(texture, GL_RGBA, 4, 2, deleteTexture, nullptr);
}
} // namespace

TEST(ShaderMacros, RewriteForTheBoundTargets)
{
	Held flat(solidImage(2, 2, {0, 0, 0, 255}));
	Held rect(rectangleImage());
	// This shader has no sources. The rewriting consults its uniform table to learn which names
	// are images and what texture target each one has.
	HeldShader shader(ZelShader_make("macros"));
	ZelShader_setUniform_ZelImage(shader, "inputImage", flat);
	ZelShader_setUniform_ZelImage(shader, "rectImage", rect);
	// A NULL image still makes an entry, so the name is known but has no target. That differs from
	// a name never set, which is reported as unknown.
	ZelShader_setUniform_ZelImage(shader, "noImage", nullptr);

	struct Case
	{
		const char *name;
		const char *source;
		// The complete expected text, compared exactly, including the spacing and punctuation that
		// the rewriting leaves alone.
		const char *rewritten;
		std::vector<std::string> issues;
	};
	// The target of the bound image picks the sampler type and the function family. For
	// inputImage, IMG_THIS_PIXEL becomes texture2D; for rectImage it becomes texture2DRect, and
	// the commented declaration turns into a sampler2DRect uniform. Malformed calls stay in the
	// text as they were.
	const Case cases[] = {
	    {"the worked example",
	     "//uniform ZelImage inputImage\nc = IMG_NORM_PIXEL(inputImage, uv) + IMG_THIS_PIXEL(inputImage);\n"
	     "s = IMG_SIZE(inputImage);",
	     "uniform sampler2D inputImage\nc = VVSAMPLER_2DBYNORM(inputImage, _inputImage_imgRect, _inputImage_imgSize, "
	     "_inputImage_flip, uv) + texture2D(inputImage, isf_FragNormCoord);\ns = _inputImage_imgSize;",
	     {}},
	    {"a rectangle texture",
	     "//uniform ZelImage rectImage\nc = IMG_PIXEL(rectImage, p) + IMG_THIS_NORM_PIXEL(rectImage);",
	     "uniform sampler2DRect rectImage\nc = VVSAMPLER_2DRECTBYPIXEL(rectImage, _rectImage_imgRect, "
	     "_rectImage_imgSize, _rectImage_flip, p) + texture2DRect(rectImage, isf_FragNormCoord);",
	     {}},
	    {"space before the parenthesis: sampling yes, size no",
	     "//uniform ZelImage inputImage\nIMG_PIXEL (inputImage, p); IMG_SIZE (inputImage);",
	     "uniform sampler2D inputImage\nVVSAMPLER_2DBYPIXEL (inputImage, _inputImage_imgRect, _inputImage_imgSize, "
	     "_inputImage_flip, p); IMG_SIZE (inputImage);",
	     {}},
	    {"two calls, one declaration",
	     "//uniform ZelImage inputImage\nIMG_PIXEL(inputImage, a); IMG_PIXEL(inputImage, b);",
	     "uniform sampler2D inputImage\nVVSAMPLER_2DBYPIXEL(inputImage, _inputImage_imgRect, _inputImage_imgSize, "
	     "_inputImage_flip, a); VVSAMPLER_2DBYPIXEL(inputImage, _inputImage_imgRect, _inputImage_imgSize, "
	     "_inputImage_flip, b);",
	     {}},
	    {"a name holding no image is 2D, after a rectangle one too",
	     "//uniform ZelImage rectImage\n//uniform ZelImage noImage\nIMG_THIS_PIXEL(rectImage); "
	     "IMG_THIS_PIXEL(noImage);",
	     "uniform sampler2DRect rectImage\nuniform sampler2D noImage\ntexture2DRect(rectImage, isf_FragNormCoord); "
	     "texture2D(noImage, isf_FragNormCoord);",
	     {}},
	    {"unknown images are reported in name order",
	     "IMG_THIS_PIXEL(zeta); IMG_THIS_PIXEL(alpha);",
	     "texture2D(zeta, isf_FragNormCoord); texture2D(alpha, isf_FragNormCoord);",
	     {"Unknown image \"alpha\".", "Unknown image \"zeta\"."}},
	    {"no parenthesis",
	     "x = IMG_PIXEL; y = IMG_PIXEL + 1;",
	     "x = IMG_PIXEL; y = IMG_PIXEL + 1;",
	     {"Syntax error in IMG_PIXEL: expected '('.", "Syntax error in IMG_PIXEL: expected '('."}},
	    {"no terminator before the end", "IMG_PIXEL(inputImage", "IMG_PIXEL(inputImage", {}},
	    {"list lengths",
	     "n = LIST_LENGTH(points) + LIST_LENGTH(weights);",
	     "n = _points_length + _weights_length;",
	     {}},
	    {"no macros", "void main() { gl_FragColor = vec4(1.); }", "void main() { gl_FragColor = vec4(1.); }", {}},
	};
	for (const Case &c : cases)
	{
		SCOPED_TRACE(c.name);
		// The rewriting changes its argument in place, so each case works on its own copy of the
		// source.
		std::string source = c.source;
		ZelShaderIssues issues;
		ZelShader_replaceImageMacros(shader, source, ZelShaderFile::Fragment, &issues);
		EXPECT_EQ(c.rewritten, source);
		// Kept in the order reported, so the comparison covers the order and repeats of messages
		// too: IMG_PIXEL without a parenthesis twice must give two.
		std::vector<std::string> messages;
		for (const auto &issue : issues.getIssues())
		{
			messages.push_back(issue.message);
			EXPECT_EQ(ZelShaderIssues::NoLine, issue.line);
			EXPECT_EQ((int)ZelShaderFile::Fragment, issue.stage);
		}
		EXPECT_EQ(c.issues, messages);
	}
	// The cases above leave a trace in the shader: the target each image was rewritten for. An
	// entry holding NULL keeps 0 although it was declared as sampler2D, so "no image" stays
	// distinguishable from a bound 2D texture.
	EXPECT_EQ((GLuint)GL_TEXTURE_2D, findUniform(shader, "inputImage")->compiledTextureTarget);
	EXPECT_EQ((GLuint)GL_TEXTURE_RECTANGLE, findUniform(shader, "rectImage")->compiledTextureTarget);
	EXPECT_EQ(0u, findUniform(shader, "noImage")->compiledTextureTarget);

	// Without a collector the messages go to the log.
	LogCapture log;
	std::string source = "IMG_THIS_PIXEL(missing);";
	ZelShader_replaceImageMacros(shader, source, ZelShaderFile::Fragment, nullptr);
	EXPECT_TRUE(log.contains("Unknown image \"missing\"."));
}

// The texture target is fixed into the program text when the macros are rewritten, so a program
// built for a 2D image cannot serve a rectangle image under the same name.
TEST(ShaderMacros, AProgramCompiledForOneTargetFailsForAnother)
{
	Held flat(solidImage(2, 2, {0, 0, 255, 255}));
	Held rect(rectangleImage());
	HeldShader shader(ZelShader_make("ISF"));
	// The empty vertex source selects the default program. The fragment text itself supplies the
	// names that the rewritten macros use: isf_FragNormCoord as a constant, and
	// _inputImage_imgSize as a uniform. Without them the expanded code would not compile.
	ZelShader_addSource(shader, ZelMesh_IndividualTriangles, "", "",
	                    "#version 120\n#define isf_FragNormCoord vec2(.5)\n//uniform ZelImage inputImage;\n"
	                    "uniform vec2 _inputImage_imgSize;\n"
	                    "void main() { gl_FragColor = IMG_THIS_PIXEL(inputImage) + "
	                    "vec4(IMG_SIZE(inputImage), 0., 0.); }\n");
	// Set before the first upload, because the bound image decides whether the declaration becomes
	// sampler2D or sampler2DRect.
	ZelShader_setUniform_ZelImage(shader, "inputImage", flat);
	LogCapture log;
	ZelGlContext_perform(
	    [&](CGLContextObj cgl)
	    {
		    EXPECT_TRUE(ZelShader_upload(shader, ZelMesh_IndividualTriangles, cgl, nullptr));
		    // Only the image changes; the sources stay the same. The next upload has to notice the
		    // new target and return false instead of reusing the 2D program.
		    ZelShader_setUniform_ZelImage(shader, "inputImage", rect);
		    EXPECT_FALSE(ZelShader_upload(shader, ZelMesh_IndividualTriangles, cgl, nullptr));
		    ZelGlProgram program{};
		    // Activation must refuse in the same way, so that a caller does not draw with a
		    // program whose sampler type disagrees with the texture.
		    EXPECT_FALSE(ZelShader_activate(shader, ZelMesh_IndividualTriangles, cgl, &program));
	    });
	EXPECT_TRUE(log.contains("Error: 'ISF' doesn't have a program for inputPrimitiveMode 'individualTriangles'."));
}
