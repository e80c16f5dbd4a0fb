// The scene renderer's fisheye extras: the fisheye projection matrix (the
// fisheye mapping itself is done by the shaders' projection include) and the
// vignette that darkens the rim of a fisheye camera's image.
//
// The vignette is a full-viewport quad drawn after the scene with the GL state
// at its baseline, so it blends over the scene without depth test: black whose
// alpha rises smoothly from the inner to the outer radius (radii measured
// across the viewport's width, from its centre).
#include "ZelSceneRendererInternal.h"

#include "ZelLog.h"
#include "ZelTransform.h"

#include <algorithm>

namespace
{
const char vignetteFragmentSource[] = R"(#version 120
uniform vec2 viewportSize;
uniform float innerRadius;
uniform float outerRadius;
varying vec2 fragmentTextureCoordinate;
varying vec4 fragmentVertexColor;
void main()
{
	vec2 q = fragmentTextureCoordinate;
	q.y = (q.y - 0.5) * viewportSize.y / viewportSize.x + 0.5;
	float dist = distance(q, vec2(0.5, 0.5));
	gl_FragColor = vec4(0., 0., 0., smoothstep(innerRadius, outerRadius, dist));
}
)";
} // namespace

void ZelSceneRendererWex_init(ZelSceneRenderer renderer, CGLContextObj cgl)
{
	renderer->vignetteShader = ZelShader_make("Fisheye Vignette Shader");
	ZelShader_retain(renderer->vignetteShader);
	// A fragment stage only: the default vertex program (with vertex colours).
	ZelShader_addSource(renderer->vignetteShader, ZelMesh_IndividualTriangles, "", "", vignetteFragmentSource);
	renderer->vignetteQuad =
	    ZelSceneObject_makeQuad(renderer->vignetteShader, ZelPoint3d{0, 0, 0}, ZelPoint3d{0, 0, 0}, 2, 2);
	ZelSceneObject_retain(renderer->vignetteQuad);
	ZelSceneRenderer_uploadSceneObject(renderer, renderer->vignetteQuad, &renderer->vignetteUpload, cgl, false);
}

void ZelSceneRendererWex_generateFisheyeProjectionMatrix(ZelSceneRenderer renderer, float aspectRatio)
{
	ZelSceneObject camera = renderer->camera;
	float n = ZelSceneObject_getCameraDistanceMin(camera);
	float f = ZelSceneObject_getCameraDistanceMax(camera);
	float b = ZelSceneObject_getCameraFieldOfView(camera) / 180.f;
	float *P = renderer->projectionMatrix;
	for (int i = 0; i < 16; ++i)
		P[i] = 0;
	P[0] = 1.f / b;
	P[5] = aspectRatio / b;
	P[10] = -2.f / (f - n);
	P[14] = -(n + f) / (f - n);
	P[15] = 1;
}

void ZelSceneRendererWex_getVignetteRadii(float vignetteWidth, float vignetteSharpness, double *innerRadius,
                                          double *outerRadius)
{
	double r = std::min(std::max(vignetteWidth * 0.5, 0.0), 2.0);
	double s = std::min(vignetteSharpness > 0 ? (double)vignetteSharpness : 0.0, 1.0);
	*innerRadius = r * s;
	*outerRadius = r * (2 - s);
}

void ZelSceneRendererWex_drawVignette(ZelSceneRenderer renderer, CGLContextObj cgl)
{
	if (!renderer->vignetteUpload.vertexArray)
		return;
	float modelview[16], identity[16];
	ZelTransform_getMatrix(ZelSceneObject_getTransform(renderer->vignetteQuad), modelview);
	ZelTransform_getMatrix(ZelTransform_makeIdentity(), identity);
	double inner, outer;
	ZelSceneRendererWex_getVignetteRadii(ZelSceneObject_getCameraVignetteWidth(renderer->camera),
	                                     ZelSceneObject_getCameraVignetteSharpness(renderer->camera), &inner, &outer);
	ZelShader shader = renderer->vignetteShader;
	ZelShader_setUniform_ZelReal(shader, "innerRadius", inner);
	ZelShader_setUniform_ZelReal(shader, "outerRadius", outer);
	ZelGlProgram program;
	if (!ZelShader_activate(shader, ZelMesh_TriangleStrip, cgl, &program))
	{
		ZEL_LOG("Shader activation failed.");
		return;
	}
	glUniformMatrix4fv(ZelGlProgram_getUniformLocation(program, "projectionMatrix"), 1, GL_FALSE, identity);
	glUniformMatrix4fv(ZelGlProgram_getUniformLocation(program, "cameraMatrixInverse"), 1, GL_FALSE, identity);
	glUniform1i(ZelGlProgram_getUniformLocation(program, "useFisheyeProjection"), 0);
	glUniformMatrix4fv(ZelGlProgram_getUniformLocation(program, "modelviewMatrix"), 1, GL_FALSE, modelview);
	glUniform2f(ZelGlProgram_getUniformLocation(program, "viewportSize"), (float)renderer->viewportWidth,
	            (float)renderer->viewportHeight);
	ZelMesh mesh = ZelSceneObject_getMesh(renderer->vignetteQuad);
	unsigned int elementCount = 0;
	ZelMesh_getGPUBuffers(mesh, nullptr, nullptr, nullptr, nullptr, nullptr, &elementCount, nullptr);
	glBindVertexArrayAPPLE(renderer->vignetteUpload.vertexArray);
	glDrawElements(ZelMesh_getGlMode(mesh), (GLsizei)elementCount, GL_UNSIGNED_INT, (void *)0);
	glBindVertexArrayAPPLE(0);
	ZelShader_deactivate(shader, ZelMesh_TriangleStrip, cgl);
}
