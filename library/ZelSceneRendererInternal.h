// The scene renderer's record and the steps of a render, shared by its
// modules (lifecycle and upload, cameras, drawing, render targets, the fisheye
// vignette) and read by its tests.
#pragma once

#include "ZelSceneRenderer.h"

#include "ZelColor.h"
#include "ZelMesh.h"
#include "ZelRules.h"
#include "ZelShader.h"

#include <list>
#include <map>
#include <mutex>
#include <utility>

// The upload of one drawn object.
struct ZelSceneRendererInternal_object
{
	GLuint vertexArray = 0;             // binds the object's mesh buffers to its shader's attributes
	int isText = 0;                     // a text object with text: drawn as a billboard with the text shader
	ZelShader overrideShader = nullptr; // used instead of the object's shader; one reference held
};

// One entry of a render list (or of the upload's work list).
struct ZelSceneRenderer_TreeRenderState
{
	ZelSceneObject sceneObject = nullptr;              // borrowed from the uploaded tree
	ZelSceneRendererInternal_object *upload = nullptr; // owned
	float modelviewMatrix[16] = {};                    // the object's world matrix
};

// The GL state drawing changes, as last set (each call only on a change).
struct ZelSceneRendererGlState
{
	bool depthMask;
	bool depthTest;
	bool cullFace;
	GLenum cullFaceMode;
	GLenum blendSourceRgb, blendDestinationRgb, blendSourceAlpha, blendDestinationAlpha;
	GLenum blendEquationRgb, blendEquationAlpha;

	// What a draw assumes when it starts and leaves when it ends: depth writes
	// on, depth test off, back faces culled, premultiplied "over" blending.
	static ZelSceneRendererGlState baseline()
	{
		return {true,        false,      true, GL_BACK, GL_ONE, GL_ONE_MINUS_SRC_ALPHA, GL_ONE, GL_ONE_MINUS_SRC_ALPHA,
		        GL_FUNC_ADD, GL_FUNC_ADD};
	}
};

typedef std::list<ZelSceneRenderer_TreeRenderState> ZelSceneRendererRenderList;

struct ZelSceneRendererInternal
{
	std::mutex lock; // the renderer's lock (see ZelSceneRenderer.h)
	unsigned int viewportWidth = 0, viewportHeight = 0;
	float backingScaleFactor = 1;
	ZelSceneObject pendingRoot = nullptr; // referenced while hasPendingRoot
	bool hasPendingRoot = false;
	bool needsUpload = false;
	ZelSceneObject uploadedRoot = nullptr; // referenced while hasUploadedRoot
	bool hasUploadedRoot = false;
	ZelShader textShader = nullptr; // referenced; made on first need
	ZelSceneRendererRenderList opaqueList;
	ZelSceneRendererRenderList transparentList; // filled only by uploads with a depth buffer
	bool useDepthBuffer = false;                // of the render in progress
	std::map<std::pair<ZelMesh, ZelShader>, GLuint> vertexArrayCache;
	ZelShader vignetteShader = nullptr;
	ZelSceneObject vignetteQuad = nullptr;
	ZelSceneRendererInternal_object vignetteUpload;
	float projectionMatrix[16] = {};
	float cameraMatrixInverse[16] = {};
	ZelText cameraName = nullptr;    // referenced
	ZelSceneObject camera = nullptr; // referenced; never NULL after creation
	ZelBoolean useLeftEye = 0;
	ZelColor ambientColor = {0, 0, 0, 0};
	float ambientBrightness = 0;
	ZelList_ZelSceneObject pointLights = nullptr; // referenced while hasUploadedRoot
	ZelList_ZelSceneObject spotLights = nullptr;
	int32_t rendererId = 0; // the context's renderer ID last seen
	ZelSceneRendererGlState glState = ZelSceneRendererGlState::baseline();
	GLuint colorRenderbuffer = 0, depthRenderbuffer = 0, renderFramebuffer = 0, resolveFramebuffer = 0;
	int lastSampleCount = 0; // samples of the last render (1 when not multisampled)
};

// --- lifecycle and upload (lock held, inside a perform)

// Walks the pending root into the render lists.
void ZelSceneRenderer_uploadSceneObjects(ZelSceneRenderer renderer, CGLContextObj cgl);
// Prepares one object's draw in `upload`: its shader (the text shader for a
// text object with text), and the vertex array of its mesh and shader (shared
// through the cache when `useCache`). False when the object draws nothing.
bool ZelSceneRenderer_uploadSceneObject(ZelSceneRenderer renderer, ZelSceneObject object,
                                        ZelSceneRendererInternal_object *upload, CGLContextObj cgl, bool useCache);
// Frees an upload record and its reference on the override shader.
void ZelSceneRenderer_freeUpload(ZelSceneRendererInternal_object *upload);
void ZelSceneRenderer_cleanupRenderLists(ZelSceneRenderer renderer);
void ZelSceneRenderer_cleanupMeshShaderItems(ZelSceneRenderer renderer, CGLContextObj cgl);

// --- cameras and projection (lock held)

void ZelSceneRenderer_findCameraOrDefault(ZelSceneRenderer renderer);
void ZelSceneRenderer_regenerateProjectionMatrixInternal(ZelSceneRenderer renderer);

// --- drawing (lock held, inside a perform, the target bound and cleared)

void ZelSceneRenderer_draw(ZelSceneRenderer renderer, CGLContextObj cgl);
// Draws each entry of the list in order, each with a copy of its world matrix.
void ZelSceneRenderer_drawSceneObjects(ZelSceneRenderer renderer, CGLContextObj cgl,
                                       const ZelSceneRendererRenderList &list);
// Draws one object with its upload record. `world` belongs to this draw alone:
// a text object's anchor offset is added to it.
void ZelSceneRenderer_drawSceneObject(ZelSceneObject object, ZelSceneRendererInternal_object *upload,
                                      const float *projection, float *world, ZelSceneRenderer renderer,
                                      CGLContextObj cgl);
// Writes the light's index and `suffix` at `buffer` (which holds the prefix,
// such as "pointLights["), any index; the buffer holds 32 bytes.
void ZelSceneRenderer_addUniformSuffix(char *buffer, unsigned int index, const char *suffix);
// Debug checks of the vertex data a draw is about to read; logs what is wrong.
void ZelSceneRenderer_checkDataBounds(CGLContextObj cgl, ZelMesh mesh, GLint positionLocation);

// --- render targets

// Renders at the viewport's size into `*texture` (0: a new pool texture, given
// back when the render fails) of `target`; with `depthTexture` a depth texture
// is made and attached. Call it with the renderer's lock held from before the
// size was read until the target is handed out.
bool ZelSceneRenderer_renderInternal(ZelSceneRenderer renderer, CGLContextObj cgl, GLuint *texture, GLenum target,
                                     GLenum internalFormat, int multisample, GLuint *depthTexture, bool invert);
// Bytes a render of that size needs: the target (and depth), plus the
// multisampled copy (`samples` x the target x 2.5 on the one driver that needs
// more, else x 1) when samples is not 0.
unsigned long long ZelSceneRenderer_estimateRenderBytes(unsigned int width, unsigned int height,
                                                        unsigned int bytesPerPixel, unsigned int depthBytesPerPixel,
                                                        int samples, const char *rendererName);

// --- the fisheye vignette (library/wex/)

void ZelSceneRendererWex_init(ZelSceneRenderer renderer, CGLContextObj cgl);
void ZelSceneRendererWex_drawVignette(ZelSceneRenderer renderer, CGLContextObj cgl);
void ZelSceneRendererWex_generateFisheyeProjectionMatrix(ZelSceneRenderer renderer, float aspectRatio);
// The vignette's radii for a camera's vignette width and sharpness.
void ZelSceneRendererWex_getVignetteRadii(float vignetteWidth, float vignetteSharpness, double *innerRadius,
                                          double *outerRadius);
