// Drawing the scene renderer's render lists into the bound target: each
// object's uniforms (matrices, camera, viewport, lights), text objects laid out
// as images, real-size and text objects as pixel-exact billboards, and the GL
// depth, blend and culling state by the object's blend mode, its shader's
// transparency and its mesh's culling. A cache of that state keeps redundant
// calls from the driver; a draw starts from and ends at a fixed baseline, and
// every object whose blend mode has no GL equivalent is drawn with the
// baseline's blending (not with whatever the previous object left).
#include "ZelSceneRendererInternal.h"

#include "ZelApp.h"
#include "ZelCglPixelFormat.h"
#include "ZelHeap.h"
#include "ZelImageText.h"
#include "ZelList_ZelSceneObject.h"
#include "ZelLog.h"
#include "ZelSceneText.h"
#include "ZelTransform.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace
{
// The size that ZelSceneRenderer_addUniformSuffix assumes for its buffer: a caller has to pass at
// least this many bytes.
const size_t uniformNameSize = 64;

// --- the GL state cache

void setDepthMask(ZelSceneRendererGlState &state, bool wanted)
{
	// The cache is right only as long as depth, blend and cull changes during a draw go through
	// these setters. A direct GL call would leave the cached value stale, and a needed change
	// would then be skipped.
	if (state.depthMask != wanted)
	{
		glDepthMask(wanted ? GL_TRUE : GL_FALSE);
		state.depthMask = wanted;
	}
}

void setDepthTest(ZelSceneRendererGlState &state, bool wanted)
{
	if (state.depthTest != wanted)
	{
		wanted ? glEnable(GL_DEPTH_TEST) : glDisable(GL_DEPTH_TEST);
		state.depthTest = wanted;
	}
}

// Factors and equations are set by separate GL calls, so they are compared separately: switching
// from normal to linear dodge, for instance, needn't touch an equation that is the same.
void setBlending(ZelSceneRendererGlState &state, GLenum sourceRgb, GLenum destinationRgb, GLenum sourceAlpha,
                 GLenum destinationAlpha, GLenum equationRgb, GLenum equationAlpha)
{
	if (state.blendSourceRgb != sourceRgb || state.blendDestinationRgb != destinationRgb ||
	    state.blendSourceAlpha != sourceAlpha || state.blendDestinationAlpha != destinationAlpha)
	{
		glBlendFuncSeparate(sourceRgb, destinationRgb, sourceAlpha, destinationAlpha);
		state.blendSourceRgb = sourceRgb;
		state.blendDestinationRgb = destinationRgb;
		state.blendSourceAlpha = sourceAlpha;
		state.blendDestinationAlpha = destinationAlpha;
	}
	if (state.blendEquationRgb != equationRgb || state.blendEquationAlpha != equationAlpha)
	{
		glBlendEquationSeparate(equationRgb, equationAlpha);
		state.blendEquationRgb = equationRgb;
		state.blendEquationAlpha = equationAlpha;
	}
}

void setCulling(ZelSceneRendererGlState &state, bool wanted, GLenum face)
{
	if (state.cullFace != wanted)
	{
		wanted ? glEnable(GL_CULL_FACE) : glDisable(GL_CULL_FACE);
		state.cullFace = wanted;
	}
	// The face is looked at only while culling is wanted, so a caller that turns culling off may
	// pass 0, which GL wouldn't accept as a face.
	if (wanted && state.cullFaceMode != face)
	{
		glCullFace(face);
		state.cullFaceMode = face;
	}
}

// Goes through the cached setters, so it costs GL calls only for what the last object left
// different.
void restoreBaseline(ZelSceneRendererGlState &state)
{
	const ZelSceneRendererGlState b = ZelSceneRendererGlState::baseline();
	setDepthMask(state, b.depthMask);
	setDepthTest(state, b.depthTest);
	setCulling(state, b.cullFace, b.cullFaceMode);
	setBlending(state, b.blendSourceRgb, b.blendDestinationRgb, b.blendSourceAlpha, b.blendDestinationAlpha,
	            b.blendEquationRgb, b.blendEquationAlpha);
}

// The blending of the blend modes GL can express; every other mode (and
// normal) blends premultiplied "over", the baseline.
struct Blending
{
	ZelBlendMode mode;
	// In the order in which glBlendFuncSeparate takes them.
	GLenum factors[4];   // source RGB, destination RGB, source alpha, destination alpha
	GLenum equations[2]; // RGB, alpha
};
// GL_MIN and GL_MAX ignore the factors, so in those rows the RGB factors have no effect. Multiply
// gives source x destination plus destination x (1 - alpha): an opaque 0.5 over 0.8 becomes 0.4,
// and a fully transparent premultiplied source leaves 0.8. Subtract takes the source from the
// destination: 0.3 over 0.8 gives 0.5.
const Blending blendings[] = {
    {ZelBlendMode_Multiply,
     {GL_DST_COLOR, GL_ONE_MINUS_SRC_ALPHA, GL_ONE, GL_ONE_MINUS_SRC_ALPHA},
     {GL_FUNC_ADD, GL_FUNC_ADD}},
    {ZelBlendMode_DarkerComponent, {GL_ONE, GL_ONE, GL_ONE, GL_ONE}, {GL_MIN, GL_FUNC_ADD}},
    {ZelBlendMode_LighterComponent, {GL_ZERO, GL_ZERO, GL_ONE, GL_ONE_MINUS_SRC_ALPHA}, {GL_MAX, GL_FUNC_ADD}},
    {ZelBlendMode_LinearDodge, {GL_ONE, GL_ONE, GL_ONE, GL_ONE_MINUS_SRC_ALPHA}, {GL_FUNC_ADD, GL_FUNC_ADD}},
    {ZelBlendMode_Subtract, {GL_ONE, GL_ONE, GL_ONE, GL_ONE_MINUS_SRC_ALPHA}, {GL_FUNC_REVERSE_SUBTRACT, GL_FUNC_ADD}},
};

// Depth test (normal mode only) and blending of a blend mode.
void applyBlendMode(ZelSceneRendererGlState &state, ZelBlendMode mode)
{
	// An object in another mode is drawn even where something nearer was drawn before. GL also
	// writes no depth while the test is off, whatever the depth mask says.
	setDepthTest(state, mode == ZelBlendMode_Normal);
	const ZelSceneRendererGlState b = ZelSceneRendererGlState::baseline();
	// Starts as the baseline and is replaced as a whole when the table knows the mode, so nothing
	// carries over from the previous object.
	Blending blending = {mode,
	                     {b.blendSourceRgb, b.blendDestinationRgb, b.blendSourceAlpha, b.blendDestinationAlpha},
	                     {b.blendEquationRgb, b.blendEquationAlpha}};
	for (const Blending &known : blendings)
		if (known.mode == mode)
			blending = known;
	setBlending(state, blending.factors[0], blending.factors[1], blending.factors[2], blending.factors[3],
	            blending.equations[0], blending.equations[1]);
}

// --- uniforms

GLint locationOf(ZelGlProgram program, const char *name)
{
	return ZelGlProgram_getUniformLocation(program, name);
}

// A colour gamma-expanded and premultiplied, as the lighting expects it.
void setLightColor(GLint location, ZelColor c)
{
	// A component of 0.5 becomes about 0.218, and with an alpha of 0.5 about 0.109. Alpha itself
	// isn't expanded. A location of -1 is ignored by GL, so callers needn't test for it.
	glUniform4f(location, (float)(pow(c.r, 2.2) * c.a), (float)(pow(c.g, 2.2) * c.a), (float)(pow(c.b, 2.2) * c.a),
	            c.a);
}

// The lights of one kind. The count passed is capped at the lights the
// shader declares (the last index that names a uniform of the program), so a
// shader never reads past its array.
void setLights(ZelGlProgram program, ZelList_ZelSceneObject lights, const char *prefix, const char *countName,
               bool spot)
{
	GLint countLocation = locationOf(program, countName);
	// A program without the count uniform doesn't use this kind of light, which saves the name
	// lookups below.
	if (countLocation == -1)
		return;
	unsigned long count = ZelListGetCount_ZelSceneObject(lights);
	GLint passed = 0;
	char name[uniformNameSize];
	size_t prefixLength = strlen(prefix);
	for (unsigned long i = 0; i < count; ++i)
	{
		// The list counts from 1, the shader's array from 0.
		ZelSceneObject light = ZelListGetValue_ZelSceneObject(lights, i + 1);
		bool declared = false;
		// Builds a name such as "pointLights[0].color" from prefix, index and suffix, and notes
		// whether the program knows it. One field found is enough to count the light as declared,
		// since a program may lack some of the others.
		auto location = [&](const char *suffix)
		{
			// Copies the terminator too, which cuts off the index and suffix of the previous name.
			memcpy(name, prefix, prefixLength + 1);
			ZelSceneRenderer_addUniformSuffix(name, (unsigned int)i, suffix);
			GLint l = locationOf(program, name);
			declared = declared || l != -1;
			return l;
		};
		setLightColor(location("].color"), ZelSceneObject_getLightColor(light));
		glUniform1f(location("].brightness"), (float)pow(ZelSceneObject_getLightBrightness(light), 2.2));
		ZelPoint3d position = ZelSceneObject_getTranslation(light);
		glUniform3f(location("].position"), position.x, position.y, position.z);
		if (spot)
		{
			ZelPoint3d direction = ZelTransform_getDirection(ZelSceneObject_getTransform(light));
			glUniform3f(location("].direction"), direction.x, direction.y, direction.z);
			glUniform1f(location("].cone"), ZelSceneObject_getLightCone(light));
		}
		glUniform1f(location("].range"), ZelSceneObject_getLightRange(light));
		glUniform1f(location("].sharpness"), ZelSceneObject_getLightSharpness(light));
		// With 10 lights and a shader array of 8, no name resolves for indexes 8 and 9. Their
		// values go to location -1, where GL drops them, and the count stays 8.
		if (declared)
			passed = (GLint)(i + 1);
	}
	glUniform1i(countLocation, passed);
}

// Lays a text object out for this draw: its image (retained for the caller)
// and the offset that puts the text at its anchor.
ZelImage makeTextImage(ZelSceneRenderer renderer, ZelSceneObject object, float *world)
{
	// The values below are shared by the text's layout and its anchor offset, so both describe the
	// same block of text.
	float wrapWidth = ZelSceneObject_getTextWrapWidth(object);
	ZelFont font = ZelSceneObject_getTextFont(object);
	float verticalScale = 1, rotation = 0;
	if (ZelSceneObject_shouldTextScaleWithScene(object))
	{
		// Laid out at its nominal size in a window of the default width, and
		// turned and stretched with its world transform.
		double k =
		    renderer->viewportWidth / (double)((float)ZelGraphicsWindowDefaultWidth * renderer->backingScaleFactor);
		// k is the viewport width over the default window width, both in pixels. If the default
		// were 1000 points at 2 pixels per point, a viewport of 4000 pixels would give 2 and
		// double the text.
		font.pointSize *= k;
		wrapWidth *= (float)k;
		ZelTransform decomposed = ZelTransform_makeFromMatrix4x4(world);
		float sx = decomposed.scale.x, sy = decomposed.scale.y;
		// The horizontal scale goes into the font size and only the ratio of the two into
		// verticalScale. A scale of (2, 3) doubles the point size and stretches the result by 1.5.
		// The horizontal scale must not be zero.
		font.pointSize *= sx;
		wrapWidth *= sx;
		verticalScale = sy / sx;
		rotation = ZelTransform_getEuler(decomposed).z;
	}
	ZelPoint2d corners[4];
	ZelImage image = ZelImage_makeText(ZelSceneObject_getText(object), font, renderer->backingScaleFactor,
	                                   verticalScale, rotation, wrapWidth, corners);
	ZelPoint2d offset = ZelSceneText_getAnchorOffset(
	    object, (int)renderer->viewportWidth, (int)renderer->backingScaleFactor, verticalScale, rotation, wrapWidth);
	// Changes the caller's matrix, which ZelSceneRenderer_drawSceneObject then reads for the
	// billboard's position. It therefore has to be a copy made for this one draw.
	world[12] += offset.x;
	world[13] += offset.y;
	return image;
}
} // namespace

// Draws one prepared object. The text image comes first, because the billboard takes its size from
// it; then the shader is activated, its uniforms and the GL state are set, and the vertex array is
// drawn. The early returns lie before or at the activation, so there is nothing to undo.
void ZelSceneRenderer_drawSceneObject(ZelSceneObject object, ZelSceneRendererInternal_object *upload,
                                      const float *projection, float *world, ZelSceneRenderer renderer,
                                      CGLContextObj cgl)
{
	ZEL_ASSERT_HELD(renderer->lock);
	bool billboard = ZelSceneObject_isRealSize(object) || upload->isText;
	ZelShader shader = upload->overrideShader ? upload->overrideShader : ZelSceneObject_getShader(object);
	if (!shader)
		return;
	if (ZelSceneObject_getType(object) == ZelSceneObjectSubType_Text &&
	    !ZelText_isEmpty(ZelSceneObject_getText(object)))
	{
		ZelImage textImage = makeTextImage(renderer, object, world);
		// The text shader serves every text object: its image is set anew for each.
		ZelShader_setUniform_ZelImage(shader, "texture", textImage);
		// Gives back the reference from makeTextImage. The image is read again below through the
		// shader's uniform.
		ZelRelease(textImage);
	}
	ZelMesh mesh = ZelSceneObject_getMesh(object);
	if (!mesh)
		return;
	ZelImage image = ZelShader_getUniform_ZelImage(shader, "texture");
	// A billboard is sized by its image's pixels, so without an image there is no size to draw it
	// at.
	if (billboard && !image)
		return;
	ZelMesh_ElementAssemblyMethod method = ZelMesh_getElementAssemblyMethod(mesh);
	GLint positionLocation = -1;
	// Outside debug mode positionLocation stays -1, which also turns off the bounds check further
	// down.
	bool debug = ZelIsDebugEnabled();
	if (debug && !ZelShader_getAttributeLocations(shader, method, cgl, &positionLocation, nullptr, nullptr, nullptr))
		ZEL_LOG("Error: Couldn't fetch the 'position' attribute, needed to check data bounds.");

	ZelGlProgram program;
	if (!ZelShader_activate(shader, method, cgl, &program))
	{
		ZEL_LOG("Shader activation failed.");
		return;
	}
	glUniformMatrix4fv(locationOf(program, "projectionMatrix"), 1, GL_FALSE, projection);
	GLint l;
	if ((l = locationOf(program, "useFisheyeProjection")) != -1)
		glUniform1i(l, ZelSceneObject_getType(renderer->camera) == ZelSceneObjectSubType_FisheyeCamera ? 1 : 0);
	if (billboard)
	{
		float *positions = nullptr;
		ZelMesh_getCPUBuffers(mesh, nullptr, &positions, nullptr, nullptr, nullptr, nullptr, nullptr);
		// The billboard matrix is worked out relative to the mesh's first vertex; a mesh without
		// positions in CPU memory counts as starting at (0, 0).
		ZelPoint2d firstVertex = positions ? ZelPoint2d_make(positions[0], positions[1]) : ZelPoint2d_make(0, 0);
		float matrix[16];
		// Only x and y of the world matrix go in. The object's depth, rotation and scale don't
		// reach the billboard this way; text that scales with the scene has them in its image
		// instead, apart from the depth.
		ZelTransform_getBillboardMatrix((ZelInteger)image->pixelsWide, (ZelInteger)image->pixelsHigh,
		                                image->scaleFactor, ZelSceneObject_shouldPreservePhysicalSize(object),
		                                world[12], world[13], renderer->viewportWidth, renderer->viewportHeight,
		                                renderer->backingScaleFactor, firstVertex, matrix);
		glUniformMatrix4fv(locationOf(program, "modelviewMatrix"), 1, GL_FALSE, matrix);
	}
	else
		glUniformMatrix4fv(locationOf(program, "modelviewMatrix"), 1, GL_FALSE, world);
	if ((l = locationOf(program, "cameraMatrixInverse")) != -1)
		glUniformMatrix4fv(l, 1, GL_FALSE, renderer->cameraMatrixInverse);
	if ((l = locationOf(program, "cameraPosition")) != -1)
	{
		ZelPoint3d p = ZelSceneObject_getTranslation(renderer->camera);
		glUniform3f(l, p.x, p.y, p.z);
	}
	if ((l = locationOf(program, "aspectRatio")) != -1)
		glUniform1f(l, (float)renderer->viewportWidth / (float)renderer->viewportHeight);
	if ((l = locationOf(program, "viewportSize")) != -1)
		glUniform2f(l, (float)renderer->viewportWidth, (float)renderer->viewportHeight);
	if ((l = locationOf(program, "ambientColor")) != -1)
		setLightColor(l, renderer->ambientColor);
	// Expanded with the same exponent as the light colours and the brightness of the other lights.
	if ((l = locationOf(program, "ambientBrightness")) != -1)
		glUniform1f(l, (float)pow(renderer->ambientBrightness, 2.2));
	setLights(program, renderer->pointLights, "pointLights[", "pointLightCount", false);
	setLights(program, renderer->spotLights, "spotLights[", "spotLightCount", true);

	ZelSceneRendererGlState &state = renderer->glState;
	// A transparent object writes no depth, so it can't hide something that is drawn after it.
	setDepthMask(state, !shader->isTransparent);
	applyBlendMode(state, ZelSceneObject_getBlendMode(object));

	// Brings back the attribute pointers and the element buffer that
	// ZelSceneRenderer_uploadSceneObject recorded.
	glBindVertexArrayAPPLE(upload->vertexArray);
	GLenum mode = ZelMesh_getGlMode(mesh);
	unsigned int vertexCount = 0, elementCount = 0;
	uintptr_t textureCoordinateOffset = 0, colorOffset = 0;
	ZelMesh_getGPUBuffers(mesh, &vertexCount, nullptr, nullptr, &textureCoordinateOffset, &colorOffset, &elementCount,
	                      nullptr);
	// An offset of 0 means that the mesh lacks this data, as in the upload. The shader has to be
	// told, because the attribute's array is then disabled.
	if ((l = locationOf(program, "hasTextureCoordinates")) != -1)
		glUniform1i(l, textureCoordinateOffset ? 1 : 0);
	if ((l = locationOf(program, "hasVertexColors")) != -1)
		glUniform1i(l, colorOffset ? 1 : 0);
	if ((l = locationOf(program, "primitiveHalfSize")) != -1)
		glUniform1f(l, (float)(ZelMesh_getPrimitiveSize(mesh) * 0.5));

	GLenum face = ZelMesh_getFaceCullingGL(mesh);
	// A transparent object shows its back faces too, so culling is off for it whatever its mesh
	// asks for.
	setCulling(state, face != 0 && !shader->isTransparent, face);

	if (debug && positionLocation >= 0)
	{
		ZGL(cgl);
		// Runs after the vertex array is bound, because it reads the attribute state back from GL.
		ZelSceneRenderer_checkDataBounds(cgl, mesh, positionLocation);
	}
	GLsizei count = (GLsizei)ZelMesh_getCompleteElementCount(mesh);
	// With an element buffer bound, the last argument is a byte offset into it, so 0 starts at the
	// first index. A mesh with neither elements nor vertices draws nothing.
	if (elementCount)
		glDrawElements(mode, count, GL_UNSIGNED_INT, (void *)0);
	else if (vertexCount)
		glDrawArrays(mode, 0, count);
	// Unbound so that buffer bindings made for other work don't alter this object's vertex array.
	glBindVertexArrayAPPLE(0);
	ZelShader_deactivate(shader, method, cgl);
}

void ZelSceneRenderer_drawSceneObjects(ZelSceneRenderer renderer, CGLContextObj cgl,
                                       const ZelSceneRendererRenderList &list)
{
	ZEL_ASSERT_HELD(renderer->lock);
	for (const ZelSceneRenderer_TreeRenderState &entry : list)
	{
		// The world matrix of this draw alone: the text's anchor offset must not
		// build up in the list.
		float world[16];
		ZelTransform_copyMatrix4x4(entry.modelviewMatrix, world);
		ZelSceneRenderer_drawSceneObject(entry.sceneObject, entry.upload, renderer->projectionMatrix, world, renderer,
		                                 cgl);
	}
}

// Appends in place to the prefix already in the buffer: "pointLights[" with index 12 and
// "].sharpness" becomes "pointLights[12].sharpness", 25 characters.
void ZelSceneRenderer_addUniformSuffix(char *buffer, unsigned int index, const char *suffix)
{
	// The length is capped at 63, which leaves snprintf at least one byte for the terminator. A
	// name that is too long is cut, not written past the buffer.
	size_t used = strnlen(buffer, uniformNameSize - 1);
	snprintf(buffer + used, uniformNameSize - used, "%u%s", index, suffix);
}

// Draws the current tree into the bound target, uploading it first when a new root is waiting. The
// GL state has to be at the baseline on entry and is put back there before the vignette and the
// flush.
void ZelSceneRenderer_draw(ZelSceneRenderer renderer, CGLContextObj cgl)
{
	ZEL_ASSERT_HELD(renderer->lock);
	// A null root that was set passes this test and is drawn as an empty scene; with no root set
	// at all nothing is done, not even the flush.
	if (!renderer->hasPendingRoot && !renderer->hasUploadedRoot)
		return;
	if (renderer->needsUpload)
		ZelSceneRenderer_uploadSceneObjects(renderer, cgl);
	// Sets the cache only and makes no GL call, so it relies on GL really being at the baseline.
	renderer->glState = ZelSceneRendererGlState::baseline();
	// Comes after the upload, which may have picked another camera.
	ZelSceneRenderer_regenerateProjectionMatrixInternal(renderer);
	// Opaque objects come first, so that their depths are in the buffer when the transparent ones
	// are tested against it.
	ZelSceneRenderer_drawSceneObjects(renderer, cgl, renderer->opaqueList);
	if (!renderer->transparentList.empty())
		ZelSceneRenderer_drawSceneObjects(renderer, cgl, renderer->transparentList);
	restoreBaseline(renderer->glState);
	// The vignette covers the finished scene, so it is drawn after both lists and starts from the
	// restored baseline.
	if (ZelSceneObject_getType(renderer->camera) == ZelSceneObjectSubType_FisheyeCamera)
		ZelSceneRendererWex_drawVignette(renderer, cgl);
	glFlushRenderAPPLE();
	if (ZelIsDebugEnabled())
	{
		GLint rendererId = 0;
		CGLGetParameter(cgl, kCGLCPCurrentRendererID, &rendererId);
		if (rendererId != renderer->rendererId)
		{
			char *text = ZelCglRenderer_getText(rendererId);
			ZEL_LOG("OpenGL context %p's renderer changed to %s", (void *)cgl, text);
			free(text);
			// Stored so that one change is logged once and not at each draw.
			renderer->rendererId = rendererId;
		}
	}
}

// A debugging aid that compares the bound vertex array with the mesh's buffers and logs what
// doesn't fit; it doesn't stop the draw. The mesh's vertex array must be bound and no array buffer
// may be.
void ZelSceneRenderer_checkDataBounds(CGLContextObj cgl, ZelMesh mesh, GLint positionLocation)
{
	GLuint location = (GLuint)positionLocation;
	GLint enabled = 0;
	glGetVertexAttribiv(location, GL_VERTEX_ATTRIB_ARRAY_ENABLED, &enabled);
	if (enabled != 1)
	{
		ZEL_LOG("Error: Vertex attrib array isn't enabled.");
		return;
	}
	unsigned int vertexCount = 0, elementCount = 0;
	GLuint combinedBuffer = 0;
	ZelMesh_getGPUBuffers(mesh, &vertexCount, &combinedBuffer, nullptr, nullptr, nullptr, &elementCount, nullptr);
	GLint binding = 0;
	glGetVertexAttribiv(location, GL_VERTEX_ATTRIB_ARRAY_BUFFER_BINDING, &binding);
	if ((GLuint)binding != combinedBuffer)
		ZEL_LOG("Error: GL_VERTEX_ATTRIB_ARRAY_BUFFER_BINDING (%d) doesn't match submesh's VBO (%d).", binding,
		        (int)combinedBuffer);
	GLint arrayBinding = 0;
	glGetIntegerv(GL_ARRAY_BUFFER_BINDING, &arrayBinding);
	// The upload unbinds the array buffer after recording the pointers, so a nonzero binding was
	// left by something else.
	if (arrayBinding != 0)
		ZEL_LOG("Error: GL_ARRAY_BUFFER_BINDING is %d (it should probably be 0, since we're using a VAO).",
		        arrayBinding);
	GLint elementBinding = 0;
	glGetIntegerv(GL_ELEMENT_ARRAY_BUFFER_BINDING, &elementBinding);
	if (elementCount && elementBinding == 0)
		ZEL_LOG("Error: GL_ELEMENT_ARRAY_BUFFER_BINDING is 0 (it should be nonzero, since we're trying to draw "
		        "elements).");
	GLint bufferSize = 0;
	// Bound just to ask for its size. This doesn't disturb the vertex array, which keeps a buffer
	// per attribute, and the binding goes back to the 0 found above.
	glBindBuffer(GL_ARRAY_BUFFER, combinedBuffer);
	glGetBufferParameteriv(GL_ARRAY_BUFFER, GL_BUFFER_SIZE, &bufferSize);
	glBindBuffer(GL_ARRAY_BUFFER, 0);
	if (bufferSize < 4)
		ZEL_LOG("Error: combinedBuffer is unrealistically small (%d bytes).", bufferSize);

	GLint stride = 0, components = 0, type = 0;
	void *pointer = nullptr;
	glGetVertexAttribiv(location, GL_VERTEX_ATTRIB_ARRAY_STRIDE, &stride);
	glGetVertexAttribiv(location, GL_VERTEX_ATTRIB_ARRAY_SIZE, &components);
	glGetVertexAttribiv(location, GL_VERTEX_ATTRIB_ARRAY_TYPE, &type);
	glGetVertexAttribPointerv(location, GL_VERTEX_ATTRIB_ARRAY_POINTER, &pointer);
	// The byte range is computed in 64 bits, so that a large index times the stride can't
	// overflow.
	long long bytesPerComponent;
	if (type == GL_FLOAT || type == GL_UNSIGNED_INT)
		bytesPerComponent = 4;
	else
	{
		char *name = ZelGl_stringForConstant((GLenum)type);
		ZEL_LOG("Error: Unknown combinedBuffer type %s.", name);
		free(name);
		// Without the size of a component the end of the range can't be computed.
		return;
	}

	// Without elements, a draw reads vertices 0 to vertexCount - 1. For no vertices largest is -1,
	// and with a stride of 12 and three floats the end comes to 0, so an empty mesh raises no
	// message.
	long long smallest = 0, largest = (long long)vertexCount - 1;
	if (elementCount)
	{
		unsigned int elementBufferSize = ZelMesh_getElementBufferSize(mesh);
		if (elementBufferSize != 4 * elementCount)
			ZEL_LOG("Error: elementBufferSize doesn't match elementCount.");
		// The indexes are read back from the element buffer of the bound vertex array. That can
		// make the CPU wait for the GPU, which is acceptable only in debug mode.
		std::vector<unsigned int> elements(elementBufferSize / 4);
		if (!elements.empty())
			glGetBufferSubData(GL_ELEMENT_ARRAY_BUFFER, 0, (GLsizeiptr)(elements.size() * 4), elements.data());
		// The smaller of the two counts is used, so that a mismatch logged above doesn't lead to
		// reading past the copy.
		size_t n = std::min<size_t>(elementCount, elements.size());
		if (n)
		{
			smallest = largest = elements[0];
			for (size_t i = 1; i < n; ++i)
			{
				smallest = std::min<long long>(smallest, elements[i]);
				largest = std::max<long long>(largest, elements[i]);
			}
		}
	}
	long long offset = (long long)(uintptr_t)pointer;
	long long start = offset + smallest * stride;
	// One byte past the last component read. With 24 vertices, a stride of 12 and three floats
	// this is 23 x 12 + 12 = 288, exactly the size of the positions, so an end equal to the buffer
	// size still fits.
	long long end = offset + largest * stride + components * bytesPerComponent;
	if (start < 0)
		ZEL_LOG("Error: start < 0");
	if (end < 0)
		ZEL_LOG("Error: end < 0");
	if (end < start)
		ZEL_LOG("Error: start > end");
	if (bufferSize < end)
		ZEL_LOG("Error: end > combinedBufferSize");
	ZGL(cgl);
}
