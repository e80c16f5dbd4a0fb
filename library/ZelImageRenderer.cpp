// The image renderer: one quad drawn with a shader into a pool texture or a
// shared surface.
//
// A draw binds the shared framebuffer with the output attached, clears it
// unless the shader is opaque (an opaque shader draws into a texture without
// alpha and covers every pixel), activates the shader with identity matrices
// and draws the quad as a triangle strip. Blending, culling, depth and scissor
// tests are off for the draw (the quad covers the target exactly and the
// shader's output is the result) and put back afterwards, as is the
// framebuffer that was bound, so a draw can run inside another renderer's
// work on the shared context.
#include "ZelImageRenderer.h"

#include "ZelShaderInternal.h"

#include "ZelApp.h"
#include "ZelLog.h"

#include <mutex>

namespace
{
// Four positions (x, y, z, w), then four texture coordinates, each padded to
// four floats: a quad over the whole target as a triangle strip.
const float quadData[32] = {-1, -1, 0, 1, 1, -1, 0, 1, -1, 1, 0, 1, 1, 1, 0, 1,
                            0,  0,  0, 0, 1, 0,  0, 0, 0,  1, 0, 0, 1, 1, 0, 0};
// 128 bytes: positions fill the first 64, texture coordinates the last 64. drawQuad's attribute
// offsets depend on this split.
const unsigned long quadBytes = sizeof quadData;
const float unityMatrix[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};

// The shared objects; used only inside performs (under the GL lock).
struct ZelImageRendererGlobal
{
	GLuint framebuffer = 0;
	GLuint vertexArray = 0;
	GLuint quadBuffer = 0;
	// Set last in setUp, so a setup that failed halfway is tried again by the next draw.
	bool ready = false;
} shared;

// setUp can run again after a fini has reset the shared objects; this keeps the callback from
// being registered a second time.
std::once_flag finiRegistered;

// Deletes the shared objects inside a perform, as they may only be touched there. Does nothing
// when no draw has set them up.
void ZelImageRenderer_fini()
{
	ZelGlContext_perform(
	    [](CGLContextObj)
	    {
		    if (!shared.ready)
			    return;
		    glBindBuffer(GL_ARRAY_BUFFER, 0);
		    ZelGlPool_release(0, quadBytes, shared.quadBuffer);
		    glDeleteVertexArraysAPPLE(1, &shared.vertexArray);
		    glDeleteFramebuffers(1, &shared.framebuffer);
		    // Back to zero names and not ready, so a later draw builds everything anew instead of
		    // using deleted objects.
		    shared = ZelImageRendererGlobal{};
	    });
}

// Makes the shared objects on the first draw; later calls return at once. Call it only inside a
// perform. On failure it returns false with the vertex array deleted and `ready` still unset.
bool setUp(CGLContextObj cgl)
{
	if (shared.ready)
		return true;
	glGenVertexArraysAPPLE(1, &shared.vertexArray);
	glBindVertexArrayAPPLE(shared.vertexArray);
	shared.quadBuffer = ZelGlPool_use(cgl, 0, quadBytes);
	if (!shared.quadBuffer)
	{
		glBindVertexArrayAPPLE(0);
		glDeleteVertexArraysAPPLE(1, &shared.vertexArray);
		return false;
	}
	// Held for as long as the objects are ready; ZelImageRenderer_fini gives up this hold.
	ZelGlPool_retain(shared.quadBuffer);
	glBindBuffer(GL_ARRAY_BUFFER, shared.quadBuffer);
	// The quad is uploaded once here, and each draw reuses it unchanged.
	glBufferSubData(GL_ARRAY_BUFFER, 0, quadBytes, quadData);
	glBindBuffer(GL_ARRAY_BUFFER, 0);
	glBindVertexArrayAPPLE(0);
	glFlushRenderAPPLE();
	glGenFramebuffers(1, &shared.framebuffer);
	shared.ready = true;
	std::call_once(finiRegistered, [] { ZelAddCompositionFiniCallback(ZelImageRenderer_fini); });
	return true;
}

// The state a draw changes besides what it binds and unbinds itself.
class DrawState
{
  public:
	// Saves the state, then switches the four capabilities off. Construct it before binding the
	// shared framebuffer, or that one would be recorded as the framebuffer to return to.
	DrawState()
	{
		glGetIntegerv(GL_FRAMEBUFFER_BINDING, &framebuffer);
		glGetFloatv(GL_COLOR_CLEAR_VALUE, clearColor);
		for (int i = 0; i < capabilityCount; ++i)
		{
			enabled[i] = glIsEnabled(capabilities[i]);
			glDisable(capabilities[i]);
		}
	}
	// Turns on only what was on before, since the constructor left all four off.
	~DrawState()
	{
		for (int i = 0; i < capabilityCount; ++i)
			if (enabled[i])
				glEnable(capabilities[i]);
		glClearColor(clearColor[0], clearColor[1], clearColor[2], clearColor[3]);
		glBindFramebuffer(GL_FRAMEBUFFER, (GLuint)framebuffer);
	}
	// A copy would restore the state a second time, at the wrong moment.
	DrawState(const DrawState &) = delete;
	DrawState &operator=(const DrawState &) = delete;

  private:
	static constexpr int capabilityCount = 4;
	static constexpr GLenum capabilities[capabilityCount] = {GL_BLEND, GL_CULL_FACE, GL_DEPTH_TEST, GL_SCISSOR_TEST};
	// Entry i belongs to capabilities[i].
	GLboolean enabled[capabilityCount] = {};
	GLint framebuffer = 0;
	GLfloat clearColor[4] = {};
};

// A zero side fails silently, one above the limit with a log line; a side exactly at the limit
// passes.
bool isDrawableSize(unsigned long width, unsigned long height)
{
	if (width == 0 || height == 0)
		return false;
	unsigned long maximum = (unsigned long)ZelGlContext_getMaximumTextureSize();
	if (width > maximum || height > maximum)
	{
		ZEL_LOG("Error: Can't render %lux%lu pixels (the largest texture is %lu pixels a side).", width, height,
		        maximum);
		return false;
	}
	return true;
}

// Draws the quad with the shader active; false when the shader has no
// program. The scale factor of the image the shader draws from goes to
// `scaleFactor` (read while the shader is locked, so no setter frees it).
bool drawQuad(ZelShader shader, CGLContextObj cgl, unsigned int width, unsigned int height, float *scaleFactor)
{
	// -1 marks an attribute the shader doesn't use; it is then neither enabled nor pointed at the
	// buffer.
	GLint position = -1, textureCoordinate = -1;
	if (!ZelShader_getAttributeLocations(shader, ZelMesh_IndividualTriangles, cgl, &position, nullptr,
	                                     &textureCoordinate, nullptr))
	{
		ZEL_DEBUG_LOG("Error: Failed to get attribute locations.");
		return false;
	}
	ZelGlProgram program{};
	if (!ZelShader_activate(shader, ZelMesh_IndividualTriangles, cgl, &program))
	{
		ZEL_LOG("Shader activation failed.");
		return false;
	}
	// Written only when the shader has an image; otherwise the caller's starting value stands.
	if (ZelImage first = zel_shader::firstImageLocked(shader); first && scaleFactor)
		*scaleFactor = first->scaleFactor;
	glBindVertexArrayAPPLE(shared.vertexArray);
	// With identity matrices the quad's corners at -1 and 1 stay the target's corners. OpenGL
	// ignores a uniform set at location -1, so a shader without one of these needs no check.
	for (const char *matrix : {"projectionMatrix", "cameraMatrixInverse", "modelviewMatrix"})
		glUniformMatrix4fv(ZelGlProgram_getUniformLocation(program, matrix), 1, GL_FALSE, unityMatrix);
	glUniform1i(ZelGlProgram_getUniformLocation(program, "useFisheyeProjection"), 0);
	GLint aspectRatio = ZelGlProgram_getUniformLocation(program, "aspectRatio");
	if (aspectRatio != -1)
		glUniform1f(aspectRatio, (float)width / (float)height);
	GLint viewportSize = ZelGlProgram_getUniformLocation(program, "viewportSize");
	if (viewportSize != -1)
		glUniform2f(viewportSize, (float)width, (float)height);

	// Must be bound before the pointers below are set, because each glVertexAttribPointer records
	// the buffer bound at that time.
	glBindBuffer(GL_ARRAY_BUFFER, shared.quadBuffer);
	if (position != -1)
	{
		glEnableVertexAttribArray((GLuint)position);
		glVertexAttribPointer((GLuint)position, 4, GL_FLOAT, GL_FALSE, 16, nullptr);
	}
	if (textureCoordinate != -1)
	{
		glEnableVertexAttribArray((GLuint)textureCoordinate);
		// Byte 64 is where the coordinates start: 4 positions of 16 bytes each.
		glVertexAttribPointer((GLuint)textureCoordinate, 4, GL_FLOAT, GL_FALSE, 16, (const void *)64);
	}
	glDrawArrays(GL_TRIANGLE_STRIP, 0, 4);
	// The vertex array is shared by all shaders and locations differ between them, so an attribute
	// left enabled would carry over into the next draw.
	if (textureCoordinate != -1)
		glDisableVertexAttribArray((GLuint)textureCoordinate);
	if (position != -1)
		glDisableVertexAttribArray((GLuint)position);
	glBindBuffer(GL_ARRAY_BUFFER, 0);
	glBindVertexArrayAPPLE(0);
	ZelShader_deactivate(shader, ZelMesh_IndividualTriangles, cgl);
	return true;
}

// ZelImageRenderer_draw_internal, also giving the drawn image's scale factor.
GLuint draw(ZelShader shader, unsigned int width, unsigned int height, ZelImageColorDepth colorDepth,
            bool intoIoSurface, bool rectangleTarget, GLuint givenTexture, GLuint *outInternalFormat,
            float *scaleFactor)
{
	if (!shader || !isDrawableSize(width, height))
		return 0;
	// Stays 0, meaning failure, on each early return below.
	GLuint result = 0;
	ZelGlContext_perform(
	    [&](CGLContextObj cgl)
	    {
		    if (!setUp(cgl))
			    return;
		    bool opaque = ZelShader_isOpaque(shader);
		    GLenum baseFormat = opaque ? GL_BGR : GL_BGRA;
		    // The attachment, the pool calls and a given texture must all agree with this target.
		    GLenum target = intoIoSurface || rectangleTarget ? GL_TEXTURE_RECTANGLE : GL_TEXTURE_2D;
		    GLuint internalFormat = ZelImageColorDepth_getGlInternalFormat(baseFormat, colorDepth);
		    // The caller needs the format to wrap the texture in an image or to give it back to
		    // the pool.
		    if (outInternalFormat)
			    *outInternalFormat = internalFormat;

		    ZelIoSurfaceHandle surface = nullptr;
		    GLuint texture = 0;
		    // A surface takes precedence over a given texture; the pool serves when neither is
		    // asked for.
		    if (intoIoSurface)
			    surface = ZelIoSurfacePool_use(cgl, (unsigned short)width, (unsigned short)height, &texture);
		    else if (givenTexture)
			    texture = givenTexture;
		    else
			    texture = ZelGlTexturePool_use(cgl, ZelGlTexturePool_Allocate, target, internalFormat,
			                                   (unsigned short)width, (unsigned short)height, baseFormat, nullptr);
		    if (!texture)
			    return;

		    // The inner block ends DrawState's life, so the caller's state is back before the
		    // texture is handed on or returned.
		    bool drawn = false;
		    {
			    DrawState state;
			    glViewport(0, 0, (GLsizei)width, (GLsizei)height);
			    glBindFramebuffer(GL_FRAMEBUFFER, shared.framebuffer);
			    glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, target, texture, 0);
			    if (!opaque)
			    {
				    glClearColor(0, 0, 0, 0);
				    glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
			    }
			    drawn = drawQuad(shader, cgl, width, height, scaleFactor);
			    // Detaches the texture so the shared framebuffer doesn't keep hold of it. This has
			    // to come before the block ends, since it acts on the bound framebuffer and
			    // DrawState then binds the earlier one.
			    glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, target, 0, 0);
		    }
		    // What was taken from a pool goes back to it; a given texture remains the caller's.
		    if (!drawn)
		    {
			    if (surface)
				    ZelIoSurfacePool_disuse(surface, false);
			    else if (!givenTexture)
				    ZelGlTexturePool_disuse(ZelGlTexturePool_Allocate, target, internalFormat, (unsigned short)width,
				                            (unsigned short)height, texture);
			    return;
		    }
		    if (surface)
		    {
			    // For a surface the result is its ID, not a texture name, and it is read before
			    // the surface is disused.
			    result = ZelIoSurfacePool_getId(surface);
			    ZelIoSurfacePool_disuse(surface, result != 0);
		    }
		    else
			    result = texture;
		    glFlushRenderAPPLE();
	    });
	return result;
}

} // namespace

// Gives a surface ID when drawing into a surface, else the texture's name, and 0 on failure. A
// texture taken from the pool is the caller's to wrap or give back.
extern "C" GLuint ZelImageRenderer_draw_internal(ZelShader shader, unsigned int width, unsigned int height,
                                                 ZelImageColorDepth colorDepth, bool intoIoSurface,
                                                 bool rectangleTarget, GLuint givenTexture, GLuint *outInternalFormat)
{
	return draw(shader, width, height, colorDepth, intoIoSurface, rectangleTarget, givenTexture, outInternalFormat,
	            nullptr);
}

// Draws into a 2D pool texture and wraps it in a new image. NULL for a size that can't be drawn, a
// failed draw or a failed wrap.
extern "C" ZelImage ZelImageRenderer_render(ZelShader shader, unsigned long width, unsigned long height,
                                            ZelImageColorDepth colorDepth)
{
	// Checked here at full width, before the casts to unsigned int: a width of 4294967297 would
	// otherwise shrink to 1 and pass.
	if (width == 0 || height == 0 || !isDrawableSize(width, height))
		return nullptr;
	GLuint internalFormat = 0;
	float scaleFactor = 1;
	GLuint texture = draw(shader, (unsigned int)width, (unsigned int)height, colorDepth, false, false, 0,
	                      &internalFormat, &scaleFactor);
	if (!texture)
		return nullptr;
	ZelImage image = ZelImage_make(texture, internalFormat, width, height);
	if (!image)
	{
		// Without an image nothing owns the texture, so it returns to the pool under the same
		// target, format and size it was taken with.
		ZelGlTexturePool_disuse(ZelGlTexturePool_Allocate, GL_TEXTURE_2D, internalFormat, (unsigned short)width,
		                        (unsigned short)height, texture);
		return nullptr;
	}
	// A shader drawing from an image of scale factor 2 thus gives a result of scale factor 2; one
	// without an image gives 1.
	image->scaleFactor = scaleFactor;
	return image;
}

// The first argument is ignored, because the renderer's state is shared by all draws.
extern "C" ZelImage ZelImageRenderer_draw(void *, ZelShader shader, unsigned long width, unsigned long height,
                                          ZelImageColorDepth colorDepth)
{
	return ZelImageRenderer_render(shader, width, height, colorDepth);
}

// NULL is a valid renderer here, as ZelImageRenderer_draw never looks at it.
extern "C" void *ZelImageRenderer_make(void)
{
	return nullptr;
}

extern "C" ZelImage ZelImage_makeColorImage(unsigned long pixelsWide, unsigned long pixelsHigh, ZelColor color)
{
	if (pixelsWide == 0 || pixelsHigh == 0)
		return nullptr;
	ZelShader shader = ZelShader_makeUnlitColorShader(color);
	// Held across the render and let go afterwards; the other makers below do the same.
	ZelShader_retain(shader);
	ZelImage image = ZelImageRenderer_render(shader, pixelsWide, pixelsHigh, ZelImageColorDepth_8);
	ZelShader_release(shader);
	return image;
}

// Redraws the image into a new texture. A size of 0 means the image's own, separately for each
// side: 100 by 0 on a 400 by 300 image gives 100 by 300.
extern "C" ZelImage ZelImage_makeCopy(ZelImage image, bool flip, unsigned long pixelsWide, unsigned long pixelsHigh,
                                      bool forceAlpha)
{
	if (!image)
		return nullptr;
	ZelShader shader;
	// Rectangle and 2D textures need different samplers in GLSL, hence a shader for each.
	if (image->glTextureTarget == GL_TEXTURE_RECTANGLE)
		shader = ZelShader_makeGlTextureRectangleAlphaPassthruShader(image, flip);
	else if (image->glTextureTarget == GL_TEXTURE_2D)
		shader = ZelShader_makeUnlitAlphaPassthruImageShader(image, flip);
	else
	{
		char *name = ZelGl_stringForConstant(image->glTextureTarget);
		ZEL_LOG("Error: Unknown glTextureTarget %s", name);
		// The name is a heap string that belongs to the caller, so it is freed once logged.
		free(name);
		return nullptr;
	}
	ZelShader_retain(shader);
	// Set before the render, where draw asks the shader whether it is opaque to choose a format
	// with or without alpha.
	if (forceAlpha)
		shader->isTransparent = true;
	ZelImage copy = ZelImageRenderer_render(shader, pixelsWide ? pixelsWide : image->pixelsWide,
	                                        pixelsHigh ? pixelsHigh : image->pixelsHigh, ZelImage_getColorDepth(image));
	ZelShader_release(shader);
	return copy;
}

// Calls the internal draw directly, since ZelImageRenderer_render makes only 2D textures. The copy
// has the image's pixel size and colour depth.
extern "C" ZelImage ZelImage_makeGlTextureRectangleCopy(ZelImage image)
{
	if (!image)
		return nullptr;
	ZelShader shader = ZelShader_makeUnlitImageShader(image, 1);
	ZelShader_retain(shader);
	GLuint internalFormat = 0;
	GLuint texture =
	    ZelImageRenderer_draw_internal(shader, (unsigned int)image->pixelsWide, (unsigned int)image->pixelsHigh,
	                                   ZelImage_getColorDepth(image), false, true, 0, &internalFormat);
	ZelShader_release(shader);
	if (!texture)
		return nullptr;
	ZelImage copy = ZelImage_make(texture, internalFormat, image->pixelsWide, image->pixelsHigh);
	if (!copy)
	{
		ZelGlTexturePool_disuse(ZelGlTexturePool_Allocate, GL_TEXTURE_RECTANGLE, internalFormat,
		                        (unsigned short)image->pixelsWide, (unsigned short)image->pixelsHigh, texture);
		return nullptr;
	}
	// ZelImage_make isn't told the target, so it is set here; ZelImage_makeCopy, for one, picks
	// its shader by it.
	copy->glTextureTarget = GL_TEXTURE_RECTANGLE;
	return copy;
}
