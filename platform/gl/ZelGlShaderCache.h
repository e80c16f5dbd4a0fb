// Caches of compiled shaders and linked programs, with the GLSL include files
// the system's shader sources name.
//
// ZelGlShader_use compiles a stage once per source text, after replacing each
// line `#include "name"` by the include file of that name; ZelGlProgram_use
// links a program once per set of stages. Both run inside a perform. Compile
// and link messages go to the issues collector when one is given, else to the
// log.
#pragma once

#include "ZelGlContext.h"

#include <string>
#include <vector>

// Messages of a compilation, by stage and line.
class ZelShaderIssues
{
  public:
	static constexpr int NoLine = -1;
	struct Issue
	{
		int stage; // ZelShaderFile::Stage
		int line;  // NoLine when the message names no line
		std::string message;
	};
	void addIssue(int stage, int line, const std::string &message) { list.push_back({stage, line, message}); }
	const std::vector<Issue> &getIssues() const { return list; }
	bool isEmpty() const { return list.empty(); }

  private:
	std::vector<Issue> list;
};

// A shader given as its three expanded stage sources.
class ZelShaderFile
{
  public:
	enum Stage
	{
		Vertex = 0,
		Geometry = 1,
		Fragment = 2,
	};
	ZelShaderFile(std::string name, std::string vertexSource, std::string geometrySource, std::string fragmentSource)
	    : name(std::move(name)), expandedVertexSource(std::move(vertexSource)),
	      expandedGeometrySource(std::move(geometrySource)), expandedFragmentSource(std::move(fragmentSource))
	{
	}
	std::string name;
	std::string expandedVertexSource;
	std::string expandedGeometrySource;
	std::string expandedFragmentSource;
};

// What the program cache gives: the program's name (0 when none) and the
// cache's own record of it. Always passed whole.
struct ZelGlProgram
{
	GLuint programName;
	void *programData;
};

// Makes `source` the include file `name` (replacing one of that name). The
// library brings "ZelGlslAlpha.glsl" (ZelGlsl_sample, ZelGlsl_sampleRect,
// ZelGlsl_discardInvisible), "ZelGlslProjection.glsl" (the uniforms
// projectionMatrix, cameraMatrixInverse and useFisheyeProjection, and
// ZelGlsl_projectPosition), "ZelGlslRandom.glsl" (ZelGlsl_random2D3D,
// ZelGlsl_random2D2D), "ZelGlslHsl.glsl" (ZelGlsl_rgbToHsl, ZelGlsl_hslToRgb)
// "noise3D.glsl" (snoise3D2DFractal), "lighting.glsl" (calculateLighting; it
// declares the light uniforms, cameraPosition and the varying
// fragmentPosition), "ZelGlslTangent.glsl" (ZelGlsl_calculateTangent) and the
// geometry stages "trianglePoint.glsl" and "triangleLine.glsl" (points and
// lines to two triangles each, geometry* inputs to fragment* outputs,
// primitiveHalfSize). Geometry stages written for GLSL 1.20 are compiled as
// GLSL 1.50 compatibility.
void ZelGlShader_setIncludeFile(const char *name, const char *source);

// A compiled shader of `stage` (GL_VERTEX_SHADER, GL_GEOMETRY_SHADER_EXT,
// GL_FRAGMENT_SHADER) from `source` with its includes resolved; 0 on failure.
GLuint ZelGlShader_use(CGLContextObj cgl_ctx, GLenum stage, const char *source, ZelShaderIssues *issues);
// A program of the stages (geometry and fragment may be 0), linked once; its
// name is 0 on failure. `name` names the shader in messages.
ZelGlProgram ZelGlProgram_use(CGLContextObj cgl_ctx, const char *name, GLuint vertexShader, GLuint geometryShader,
                              GLuint fragmentShader, int inputPrimitiveMode, int expectedOutputPrimitiveCount,
                              ZelShaderIssues *issues);
// The location of a uniform (looked up once per program), -1 when absent.
GLint ZelGlProgram_getUniformLocation(ZelGlProgram program, const char *uniformName);
