// The scene renderer: draws a tree of scene objects with OpenGL into new
// images or into a pooled shared surface.
//
// A caller makes one renderer per render target and keeps it: it sets the
// target's size in pixels (ZelSceneRenderer_regenerateProjectionMatrix) before
// the first render and after each change, hands it each new tree as the root,
// and renders. The first render after a new root walks the tree once (world
// matrices, one vertex array per pair of mesh and shader, an opaque and a
// transparent list sorted by distance to the camera); later renders of the
// same root only draw. Text objects are laid out as images at each render
// (served by the text-image cache) and drawn as pixel-exact billboards.
//
// Ownership: a new renderer is registered with the heap and unowned; the
// caller retains it, and its last release destroys it. The renderer holds one
// reference on its pending root, one on the uploaded root, one on its camera
// and camera name.
//
// Threads: every call may come from any thread. A renderer's lock guards its
// state: the setters wait for a render in progress to end, and a render holds
// the lock from before it reads the size until after its flush. GL work runs
// inside ZelGlContext_perform; a render takes the GL lock first, then the
// renderer's lock.
#pragma once

#include "ZelBoolean.h"
#include "ZelGlPool.h"
#include "ZelImage.h"
#include "ZelImageColorDepth.h"
#include "ZelSceneObject.h"
#include "ZelText.h"

#include <stdint.h>

typedef struct ZelSceneRendererInternal *ZelSceneRenderer;

extern "C"
{
	// A new renderer for a target of `backingScaleFactor` pixels per point, with
	// no root, the default camera and a 0 x 0 viewport. New, unowned.
	ZelSceneRenderer ZelSceneRenderer_make(float backingScaleFactor);

	// The tree to draw from the next render on (NULL draws an empty scene); the
	// renderer retains it. Setting the same root again uploads it again.
	void ZelSceneRenderer_setRootSceneObject(ZelSceneRenderer renderer, ZelSceneObject rootSceneObject);
	// The root last uploaded for drawing (borrowed); *isValid tells whether
	// there is one. Takes no lock: call it where no render and no root change of
	// this renderer can run at the same time.
	ZelSceneObject ZelSceneRenderer_getRootSceneObject(ZelSceneRenderer renderer, bool *isValid);

	// The camera whose name contains `cameraName` is used (NULL: the tree's
	// first camera; no match: the first named camera, else the default camera),
	// from the next upload or size change on; `useLeftEye` picks a stereo
	// camera's eye from the next render on.
	void ZelSceneRenderer_setCameraName(ZelSceneRenderer renderer, ZelText cameraName, ZelBoolean useLeftEye);

	// Sets the size of later renders in pixels and recomputes the projection
	// from the current camera.
	void ZelSceneRenderer_regenerateProjectionMatrix(ZelSceneRenderer renderer, unsigned int width,
	                                                 unsigned int height);

	// Renders into a pooled surface of the viewport's size with `multisample`
	// samples (lowered to what the GL offers; 0 or 1: none), with a depth buffer
	// when asked. The caller gives the surface back with
	// ZelIoSurfacePool_disuse; NULL when the render failed (the surface is then
	// already given back).
	ZelIoSurfaceHandle ZelSceneRenderer_renderToIOSurface(ZelSceneRenderer renderer, ZelImageColorDepth colorDepth,
	                                                      int multisample, bool useDepthBuffer);
	// Renders into a new 2D image (new, unowned) of the viewport's size, and a
	// depth image when `depthImage` is not NULL (nearer objects win by the
	// greater depth, cleared to 0, with `invertDepthImage`). Both NULL when the
	// render failed.
	void ZelSceneRenderer_renderToImage(ZelSceneRenderer renderer, ZelImage *image, ZelImageColorDepth colorDepth,
	                                    int multisample, ZelImage *depthImage, bool invertDepthImage);
}
