// The scene renderer's record, its making and destruction, the root and camera
// setters, and the upload pass that turns a tree into render lists.
//
// The upload walks the tree depth first (an object before its children,
// children in list order), computes each object's world matrix, prepares its
// draw and puts it into the opaque or the transparent list. With a depth
// buffer the opaque list is drawn nearest first (fewer covered fragments) and
// the transparent one farthest first (so blending composes back to front);
// both sorts are stable. Objects that share a mesh and a shader share one
// vertex array. The lists and vertex arrays live until the next upload.
#include "ZelSceneRendererInternal.h"

#include "ZelHeap.h"
#include "ZelList_ZelSceneObject.h"
#include "ZelLog.h"
#include "ZelTransform.h"

#include <algorithm>
#include <cmath>

namespace
{
// From the object's origin (its modelview translation) to the camera.
float distanceToCamera(const ZelSceneRenderer_TreeRenderState &entry, ZelPoint3d camera)
{
	// The matrix is column-major, so elements 12 to 14 hold the translation. An object whose world
	// origin is (0, 0, -5) is at distance 5 from a camera at the origin. The direction doesn't
	// count, so an object behind the camera sorts like one in front of it.
	const float *m = entry.modelviewMatrix;
	return ZelPoint3d_distance(ZelPoint3d_make(m[12], m[13], m[14]), camera);
}

// Drops the references that the upload took on the tree and its two light lists. The render lists
// and the vertex array cache point into the tree without references of their own, so they have to
// be emptied before this runs.
void releaseUploadedTree(ZelSceneRenderer renderer)
{
	ZelSceneObject_release(renderer->uploadedRoot);
	ZelRelease(renderer->pointLights);
	ZelRelease(renderer->spotLights);
	renderer->uploadedRoot = nullptr;
	renderer->pointLights = nullptr;
	renderer->spotLights = nullptr;
	renderer->hasUploadedRoot = false;
}

// Runs as the deallocate callback that ZelSceneRenderer_make registers with the heap. The GL names
// go first, inside the GL context, and the heap references after it.
void ZelSceneRenderer_destroy(ZelSceneRenderer renderer)
{
	ZelGlContext_perform(
	    [renderer](CGLContextObj cgl)
	    {
		    std::lock_guard<std::mutex> lock(renderer->lock);
		    // Render lists and cached vertex arrays exist only after an upload, and
		    // hasUploadedRoot records that one took place.
		    if (renderer->hasUploadedRoot)
		    {
			    ZelSceneRenderer_cleanupRenderLists(renderer);
			    ZelSceneRenderer_cleanupMeshShaderItems(renderer, cgl);
		    }
		    if (renderer->vignetteUpload.vertexArray)
			    glDeleteVertexArraysAPPLE(1, &renderer->vignetteUpload.vertexArray);
		    glDeleteRenderbuffers(1, &renderer->colorRenderbuffer);
		    glDeleteRenderbuffers(1, &renderer->depthRenderbuffer);
		    glDeleteFramebuffers(1, &renderer->renderFramebuffer);
		    glDeleteFramebuffers(1, &renderer->resolveFramebuffer);
	    });
	// Nobody else holds the renderer any more: its values go without its lock.
	if (renderer->hasPendingRoot)
		ZelSceneObject_release(renderer->pendingRoot);
	// The cleanup in the GL block leaves hasUploadedRoot set, so this test still finds the tree
	// that has to be released.
	if (renderer->hasUploadedRoot)
		releaseUploadedTree(renderer);
	ZelShader_release(renderer->textShader);
	ZelRelease(renderer->cameraName);
	ZelSceneObject_release(renderer->camera);
	ZelShader_release(renderer->vignetteUpload.overrideShader);
	ZelShader_release(renderer->vignetteShader);
	ZelSceneObject_release(renderer->vignetteQuad);
	delete renderer;
}
} // namespace

extern "C"
{
	ZelSceneRenderer ZelSceneRenderer_make(float backingScaleFactor)
	{
		auto *renderer = new ZelSceneRendererInternal;
		ZelRegisterF(renderer, (ZelDeallocateType)ZelSceneRenderer_destroy, ZEL_SOURCE_PATH, __LINE__, __func__,
		             "sceneRenderer");
		// The renderer holds a camera from the start, because ZelSceneRenderer_findCameraOrDefault
		// releases the one it replaces and the draw reads its type and position.
		renderer->camera = ZelSceneObject_makeDefaultCamera();
		ZelSceneObject_retain(renderer->camera);
		renderer->backingScaleFactor = backingScaleFactor;
		ZelGlContext_perform(
		    [renderer](CGLContextObj cgl)
		    {
			    // Nobody else has the renderer yet; the lock keeps the rule of
			    // the upload.
			    std::lock_guard<std::mutex> lock(renderer->lock);
			    ZelSceneRendererWex_init(renderer, cgl);
			    glGenRenderbuffers(1, &renderer->colorRenderbuffer);
			    glGenRenderbuffers(1, &renderer->depthRenderbuffer);
			    glGenFramebuffers(1, &renderer->renderFramebuffer);
			    glGenFramebuffers(1, &renderer->resolveFramebuffer);
			    GLint rendererId = 0;
			    // Remembered so that a draw in debug mode can notice when the context has moved to
			    // another GL renderer.
			    CGLGetParameter(cgl, kCGLCPCurrentRendererID, &rendererId);
			    renderer->rendererId = rendererId;
		    });
		return renderer;
	}

	// Only swaps the pending root and marks the upload as due. The tree is walked by the next
	// ZelSceneRenderer_draw, which has the GL context that the vertex arrays need.
	void ZelSceneRenderer_setRootSceneObject(ZelSceneRenderer renderer, ZelSceneObject rootSceneObject)
	{
		if (!renderer)
			return;
		ZelSceneObject replaced = nullptr;
		// The new root is retained before the old one is released. Setting the same root again
		// therefore never takes its count to zero in between.
		ZelSceneObject_retain(rootSceneObject);
		{
			std::lock_guard<std::mutex> lock(renderer->lock);
			// A separate flag is needed because null is a valid root, so the pointer alone can't
			// tell "no root set yet" from "empty scene".
			if (renderer->hasPendingRoot)
				replaced = renderer->pendingRoot;
			renderer->pendingRoot = rootSceneObject;
			renderer->hasPendingRoot = true;
			renderer->needsUpload = true;
		}
		// Outside the lock: freeing a tree can take long and take other locks.
		ZelSceneObject_release(replaced);
	}

	ZelSceneObject ZelSceneRenderer_getRootSceneObject(ZelSceneRenderer renderer, bool *isValid)
	{
		// A null result is ambiguous by itself, since a null root can be uploaded too. The flag
		// tells the two cases apart.
		if (isValid)
			*isValid = renderer && renderer->hasUploadedRoot;
		return renderer ? renderer->uploadedRoot : nullptr;
	}

	void ZelSceneRenderer_setCameraName(ZelSceneRenderer renderer, ZelText cameraName, ZelBoolean useLeftEye)
	{
		if (!renderer)
			return;
		// Retained before the swap, so that passing the name already in use doesn't free it when
		// the replaced reference is dropped below.
		ZelRetain(cameraName);
		ZelText replaced;
		{
			std::lock_guard<std::mutex> lock(renderer->lock);
			replaced = renderer->cameraName;
			renderer->cameraName = cameraName;
			// needsUpload stays as it is: the eye is read each time the projection is computed,
			// and the name at the next camera search.
			renderer->useLeftEye = useLeftEye;
		}
		ZelRelease(replaced);
	}
}

// Frees one entry's draw data. The vertex array is left alone because entries with the same mesh
// and shader share it through the cache, which deletes it once.
void ZelSceneRenderer_freeUpload(ZelSceneRendererInternal_object *upload)
{
	if (!upload)
		return;
	ZelShader_release(upload->overrideShader);
	delete upload;
}

void ZelSceneRenderer_cleanupRenderLists(ZelSceneRenderer renderer)
{
	ZEL_ASSERT_HELD(renderer->lock);
	// The entries own their upload but only borrow their scene object, so nothing is released on
	// the object here.
	for (ZelSceneRendererRenderList *list : {&renderer->opaqueList, &renderer->transparentList})
	{
		for (ZelSceneRenderer_TreeRenderState &entry : *list)
			ZelSceneRenderer_freeUpload(entry.upload);
		list->clear();
	}
}

// Needs the GL context to be current. The cache keys are plain mesh and shader pointers, so it has
// to be emptied along with its tree: a later mesh allocated at the same address would otherwise be
// drawn with the old vertex array.
void ZelSceneRenderer_cleanupMeshShaderItems(ZelSceneRenderer renderer, CGLContextObj cgl)
{
	ZEL_ASSERT_HELD(renderer->lock);
	(void)cgl;
	for (auto &item : renderer->vertexArrayCache)
		glDeleteVertexArraysAPPLE(1, &item.second);
	renderer->vertexArrayCache.clear();
}

// Prepares one object's draw and returns whether there is anything to draw. False means that the
// object has no shader or no mesh, and the caller then drops its entry. The override shader is
// chosen first because it is part of the cache key.
bool ZelSceneRenderer_uploadSceneObject(ZelSceneRenderer renderer, ZelSceneObject object,
                                        ZelSceneRendererInternal_object *upload, CGLContextObj cgl, bool useCache)
{
	ZEL_ASSERT_HELD(renderer->lock);
	upload->isText = 0;
	// Clears what an earlier call may have left, so the same upload can be prepared again without
	// losing a reference.
	ZelShader_release(upload->overrideShader);
	upload->overrideShader = nullptr;
	if (ZelSceneObject_getType(object) == ZelSceneObjectSubType_Text &&
	    !ZelText_isEmpty(ZelSceneObject_getText(object)))
	{
		upload->isText = 1;
		// One shader is made at the first text object and kept until the renderer is destroyed. It
		// has no image yet; ZelSceneRenderer_drawSceneObject sets one before each text draw.
		if (!renderer->textShader)
		{
			renderer->textShader = ZelShader_makeUnlitImageShader(nullptr, 1.0);
			ZelShader_retain(renderer->textShader);
		}
		upload->overrideShader = renderer->textShader;
		// Each upload holds its own reference on the shared shader, which
		// ZelSceneRenderer_freeUpload gives back.
		ZelShader_retain(upload->overrideShader);
	}
	// A text object with empty text got no override, so it falls back to the shader it carries
	// itself.
	ZelShader shader = upload->overrideShader ? upload->overrideShader : ZelSceneObject_getShader(object);
	if (!shader)
		return false;
	ZelMesh mesh = ZelSceneObject_getMesh(object);
	if (!mesh)
		return false;
	// Without the cache a new vertex array is made on each call and not recorded, so
	// ZelSceneRenderer_cleanupMeshShaderItems won't delete it and the caller has to.
	if (useCache)
	{
		// The shader belongs to the key because attribute locations differ between programs: the
		// same mesh with two shaders needs two vertex arrays.
		auto cached = renderer->vertexArrayCache.find({mesh, shader});
		if (cached != renderer->vertexArrayCache.end())
		{
			upload->vertexArray = cached->second;
			return true;
		}
	}

	GLint position = -1, normal = -1, textureCoordinate = -1, color = -1;
	ZelMesh_ElementAssemblyMethod method = ZelMesh_getElementAssemblyMethod(mesh);
	if (!ZelShader_getAttributeLocations(shader, method, cgl, &position, &normal, &textureCoordinate, &color))
		ZEL_LOG("Error: Couldn't fetch the shader's attribute locations.");
	unsigned int elementCount = 0;
	GLuint combinedBuffer = 0, elementBuffer = 0;
	// Byte offsets into the combined buffer. Positions lie at its start, so an offset of 0 can
	// stand for "the mesh has no such data".
	uintptr_t normalOffset = 0, textureCoordinateOffset = 0, colorOffset = 0;
	ZelMesh_getGPUBuffers(mesh, nullptr, &combinedBuffer, &normalOffset, &textureCoordinateOffset, &colorOffset,
	                      &elementCount, &elementBuffer);

	GLuint name = 0;
	glGenVertexArraysAPPLE(1, &name);
	glBindVertexArrayAPPLE(name);
	glBindBuffer(GL_ARRAY_BUFFER, combinedBuffer);
	// The position attribute is bound whatever the shader says (GL ignores -1).
	glEnableVertexAttribArray((GLuint)position);
	// The stride of 12 is three floats of 4 bytes: positions are packed without gaps.
	glVertexAttribPointer((GLuint)position, 3, GL_FLOAT, GL_FALSE, 12, (void *)0);
	struct
	{
		uintptr_t offset;
		GLint location;
		GLint components;
	} attributes[] = {
	    {normalOffset, normal, 3}, {textureCoordinateOffset, textureCoordinate, 2}, {colorOffset, color, 4}};
	// An attribute is enabled when the mesh has the data and the shader has a location for it;
	// otherwise its array stays disabled.
	for (const auto &a : attributes)
		if (a.offset && a.location >= 0)
		{
			glEnableVertexAttribArray((GLuint)a.location);
			// Each attribute is packed as well, so its stride is its own size: 12 bytes for
			// normals, 8 for texture coordinates, 16 for colours.
			glVertexAttribPointer((GLuint)a.location, a.components, GL_FLOAT, GL_FALSE, a.components * 4,
			                      (void *)a.offset);
		}
	// The element buffer binding is part of the vertex array's state, so binding it now is what
	// lets the later draw use indexes without binding anything else.
	if (elementCount)
		glBindBuffer(GL_ELEMENT_ARRAY_BUFFER, elementBuffer);
	// The vertex array is unbound first, so that later buffer bindings can't change it. The array
	// buffer binding isn't part of it: glVertexAttribPointer has already recorded the buffer for
	// each attribute.
	glBindVertexArrayAPPLE(0);
	glBindBuffer(GL_ARRAY_BUFFER, 0);

	upload->vertexArray = name;
	if (useCache)
		renderer->vertexArrayCache[{mesh, shader}] = name;
	return true;
}

// Replaces the previous upload with the pending root. The steps depend on their order: the old
// lists go before the old tree, the camera is found before the sorts need its position, and
// needsUpload is cleared at the end.
void ZelSceneRenderer_uploadSceneObjects(ZelSceneRenderer renderer, CGLContextObj cgl)
{
	ZEL_ASSERT_HELD(renderer->lock);
	if (renderer->hasUploadedRoot)
	{
		ZelSceneRenderer_cleanupRenderLists(renderer);
		ZelSceneRenderer_cleanupMeshShaderItems(renderer, cgl);
		// The pending root keeps its own reference, so when the same tree is set again it survives
		// this release.
		releaseUploadedTree(renderer);
	}
	renderer->uploadedRoot = renderer->pendingRoot;
	ZelSceneObject_retain(renderer->uploadedRoot);
	renderer->hasUploadedRoot = true;

	// Searches uploadedRoot, so it has to follow the assignments above.
	ZelSceneRenderer_findCameraOrDefault(renderer);
	ZelPoint3d cameraPosition = ZelSceneObject_getTranslation(renderer->camera);

	ZelSceneRendererRenderList work;
	ZelSceneRenderer_TreeRenderState first;
	first.sceneObject = renderer->uploadedRoot;
	first.upload = new ZelSceneRendererInternal_object;
	// Until an entry is handled, its modelviewMatrix holds the world matrix of its parent. The
	// root has no parent and starts with the identity.
	ZelTransform_getMatrix(ZelTransform_makeIdentity(), first.modelviewMatrix);
	work.push_back(first);
	while (!work.empty())
	{
		auto entry = work.begin();
		ZelSceneObject object = entry->sceneObject;
		float local[16], world[16];
		ZelTransform_getMatrix(ZelSceneObject_getTransform(object), local);
		// For example, a parent moved by (10, 0, 0) and a child moved by (1, 0, 0) give the child
		// a world origin of (11, 0, 0).
		ZelTransform_multiplyMatrices4x4(local, entry->modelviewMatrix, world); // parent x local
		ZelTransform_copyMatrix4x4(world, entry->modelviewMatrix);

		// Children go to the front of the work list, in list order.
		ZelList_ZelSceneObject children = ZelSceneObject_getChildObjects(object);
		// The insertion point stays fixed while children are put before it, which keeps their
		// order. With A and D in the work list and B and C as A's children, the list becomes A, B,
		// C, D, and B is next once A has left. Inserting into a list doesn't invalidate these
		// iterators.
		auto insertAt = std::next(entry);
		// The project's lists count from 1, so the last index equals the count.
		for (unsigned long i = 1; i <= ZelListGetCount_ZelSceneObject(children); ++i)
		{
			ZelSceneObject child = ZelListGetValue_ZelSceneObject(children, i);
			if (!child)
				continue;
			ZelSceneRenderer_TreeRenderState childEntry;
			childEntry.sceneObject = child;
			childEntry.upload = new ZelSceneRendererInternal_object;
			ZelTransform_copyMatrix4x4(world, childEntry.modelviewMatrix);
			work.insert(insertAt, childEntry);
		}

		// A null root ends here: its entry is dropped and both render lists stay empty.
		if (object && ZelSceneRenderer_uploadSceneObject(renderer, object, entry->upload, cgl, true))
		{
			// Without a depth buffer one list takes everything and isn't sorted, so the tree order
			// alone decides what covers what.
			ZelSceneRendererRenderList &list =
			    !renderer->useDepthBuffer || ZelShader_isOpaque(ZelSceneObject_getShader(object))
			        ? renderer->opaqueList
			        : renderer->transparentList;
			// Moves the list node itself, so the upload changes hands without a copy and the work
			// list loses its first entry.
			list.splice(list.end(), work, entry);
		}
		else
		{
			// Only this entry goes. Its children are already in the work list with their world
			// matrices, so an object that can't be drawn still positions its subtree.
			ZelSceneRenderer_freeUpload(entry->upload);
			work.erase(entry);
		}
	}

	if (renderer->useDepthBuffer)
	{
		// With objects at distances 2 and 7, this list draws 2 then 7 and the transparent one 7
		// then 2. The order is fixed here and used by each draw until the next upload.
		renderer->opaqueList.sort(
		    [&](const ZelSceneRenderer_TreeRenderState &a, const ZelSceneRenderer_TreeRenderState &b)
		    { return distanceToCamera(a, cameraPosition) < distanceToCamera(b, cameraPosition); });
		renderer->transparentList.sort(
		    [&](const ZelSceneRenderer_TreeRenderState &a, const ZelSceneRenderer_TreeRenderState &b)
		    { return distanceToCamera(a, cameraPosition) > distanceToCamera(b, cameraPosition); });
	}

	float ambientBrightness = 0;
	ZelSceneObject_findLights(renderer->uploadedRoot, &renderer->ambientColor, &ambientBrightness,
	                          &renderer->pointLights, &renderer->spotLights);
	renderer->ambientBrightness = ambientBrightness;
	// These references are the ones that releaseUploadedTree gives back.
	ZelRetain(renderer->pointLights);
	ZelRetain(renderer->spotLights);
	renderer->needsUpload = false;
}
