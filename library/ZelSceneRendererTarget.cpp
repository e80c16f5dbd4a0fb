// Rendering a scene into new images or a pooled shared surface: the
// graphics-memory check, the renderer's framebuffers with optional
// multisampling and depth, the clear, the draw and the resolve into the
// target texture.
//
// A render takes the renderer's lock before it reads the viewport size and
// holds it until the target is handed out, so two renders of one renderer
// never attach each other's targets and a size change never splits a render
// (the surface or image always has the size that was drawn). Between renders
// nothing is attached to the renderer's framebuffers.
#include "ZelSceneRendererInternal.h"

#include "ZelLog.h"
#include "ZelTestHooks.h"

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <unistd.h>

namespace
{
// Tests stand in here (ZEL_TEST_RENDER_HELD_MS) for a render that takes long
// on a loaded machine, the GL driver compiling a shader for seconds: each
// render into a surface holds the GL context and the renderer that long.
void holdRenderForTest()
{
	static const long heldMs = []
	{
		const char *setting = ZelTestHook("ZEL_TEST_RENDER_HELD_MS");
		return setting ? atol(setting) : 0L;
	}();
	if (heldMs <= 0)
		return;
	ZEL_LOG("A render holds the GL context for %ld ms (a test stands in for a shader compiled on a loaded machine).",
	        heldMs);
	usleep((useconds_t)heldMs * 1000);
}

bool force2DDepth = true;
std::once_flag force2DDepthDecided;

// Whether depth textures are attached as 2D textures whatever the colour
// target. The setting ZEL_FORCE_2D_DEPTH (an integer, 0 for no) decides; when
// it is absent or not a number, yes, except on the two drivers that need the
// colour texture's target.
void decideForce2DDepth()
{
	const char *setting = getenv("ZEL_FORCE_2D_DEPTH");
	char *end = nullptr;
	errno = 0;
	long value = setting ? strtol(setting, &end, 10) : 0;
	if (setting && *setting && end && *end == '\0' && errno == 0)
		force2DDepth = value != 0;
	else
	{
		const char *name = (const char *)glGetString(GL_RENDERER);
		force2DDepth = !(name && (strcmp(name, "NVIDIA GeForce GT 650M OpenGL Engine") == 0 ||
		                          strcmp(name, "NVIDIA GeForce 9400M OpenGL Engine") == 0));
	}
	ZEL_DEBUG_LOG("force2DDepth = %d", force2DDepth ? 1 : 0);
}

void attach(GLenum framebuffer, GLenum attachment, GLenum target, GLuint texture)
{
	glFramebufferTexture2D(framebuffer, attachment, target, texture, 0);
}
} // namespace

unsigned long long ZelSceneRenderer_estimateRenderBytes(unsigned int width, unsigned int height,
                                                        unsigned int bytesPerPixel, unsigned int depthBytesPerPixel,
                                                        int samples, const char *rendererName)
{
	// In 64 bits: a large float target overflows 32.
	unsigned long long pixels = (unsigned long long)width * height;
	unsigned long long single = pixels * bytesPerPixel + pixels * depthBytesPerPixel;
	if (samples <= 0)
		return single;
	float f = rendererName && strcmp(rendererName, "Intel HD Graphics 3000") == 0 ? 2.5f : 1.f;
	return (unsigned long long)((float)single + (float)samples * (float)single * f);
}

bool ZelSceneRenderer_renderInternal(ZelSceneRenderer renderer, CGLContextObj cgl, GLuint *texture, GLenum target,
                                     GLenum internalFormat, int multisample, GLuint *depthTexture, bool invert)
{
	ZEL_ASSERT_HELD(renderer->lock);
	std::call_once(force2DDepthDecided, decideForce2DDepth);
	unsigned int width = renderer->viewportWidth, height = renderer->viewportHeight;
	bool withDepth = depthTexture != nullptr;
	if (width == 0 || height == 0)
		return false;
	int largest = ZelGlContext_getMaximumTextureSize();
	if (width > USHRT_MAX || height > USHRT_MAX ||
	    (largest > 0 && (width > (unsigned)largest || height > (unsigned)largest)))
	{
		ZEL_LOG("Error: Can't render %ux%u pixels: the largest texture is %dx%d.", width, height, largest, largest);
		return false;
	}

	unsigned int bytesPerPixel = ZelGlTexture_getBytesPerPixel(internalFormat, GL_BGRA);
	unsigned int depthBytesPerPixel =
	    withDepth ? ZelGlTexture_getBytesPerPixel(GL_DEPTH_COMPONENT, GL_DEPTH_COMPONENT) : 0;
	int samples = std::max(0, std::min(multisample, ZelGlContext_getMaximumSupportedMultisampling(cgl)));
	const char *rendererName = (const char *)glGetString(GL_RENDERER);
	unsigned long long required =
	    ZelSceneRenderer_estimateRenderBytes(width, height, bytesPerPixel, depthBytesPerPixel, samples, rendererName);
	unsigned long long available = ZelGlTexture_getMaximumTextureBytes(cgl);
	if (available && required > available)
	{
		ZEL_LOG("Not enough graphics memory for a %dx%d (%d bytes/pixel * %d sample) render%s.  Requires %lu MB, have "
		        "%lu MB.",
		        (int)width, (int)height, (int)bytesPerPixel, samples ? samples : 1,
		        withDepth ? " with depth buffer" : "", (unsigned long)(required >> 20),
		        (unsigned long)(available >> 20));
		return false;
	}

	// Textures this render takes from the pool go back to it when it fails;
	// the depth texture is only asked for once there is a colour texture.
	bool tookColor = false;
	if (*texture == 0)
	{
		*texture = ZelGlTexturePool_use(cgl, ZelGlTexturePool_Allocate, GL_TEXTURE_2D, internalFormat,
		                                (unsigned short)width, (unsigned short)height, GL_BGRA, nullptr);
		tookColor = *texture != 0;
	}
	if (*texture == 0)
		return false;
	if (withDepth)
		*depthTexture =
		    ZelGlTexturePool_use(cgl, ZelGlTexturePool_Allocate, GL_TEXTURE_2D, GL_DEPTH_COMPONENT,
		                         (unsigned short)width, (unsigned short)height, GL_DEPTH_COMPONENT, nullptr);
	if (withDepth && *depthTexture == 0)
	{
		if (tookColor)
		{
			ZelGlTexturePool_disuse(ZelGlTexturePool_Allocate, GL_TEXTURE_2D, internalFormat, (unsigned short)width,
			                        (unsigned short)height, *texture);
			*texture = 0;
		}
		return false;
	}

	renderer->useDepthBuffer = withDepth;
	renderer->lastSampleCount = samples > 1 ? samples : 1;
	GLenum depthTarget = force2DDepth ? GL_TEXTURE_2D : target;
	glBindFramebuffer(GL_FRAMEBUFFER, renderer->renderFramebuffer);
	bool multisampled = samples > 1;
	if (multisampled)
	{
		glBindRenderbuffer(GL_RENDERBUFFER, renderer->colorRenderbuffer);
		glRenderbufferStorageMultisample(GL_RENDERBUFFER, samples, internalFormat, (GLsizei)width, (GLsizei)height);
		glFramebufferRenderbuffer(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_RENDERBUFFER, renderer->colorRenderbuffer);
		if (withDepth)
		{
			glBindRenderbuffer(GL_RENDERBUFFER, renderer->depthRenderbuffer);
			glRenderbufferStorageMultisample(GL_RENDERBUFFER, samples, GL_DEPTH_COMPONENT, (GLsizei)width,
			                                 (GLsizei)height);
			glFramebufferRenderbuffer(GL_FRAMEBUFFER, GL_DEPTH_ATTACHMENT, GL_RENDERBUFFER,
			                          renderer->depthRenderbuffer);
		}
	}
	else
	{
		attach(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, target, *texture);
		if (withDepth)
			attach(GL_FRAMEBUFFER, GL_DEPTH_ATTACHMENT, depthTarget, *depthTexture);
	}

	if (invert)
	{
		glClearDepth(0);
		glDepthRange(1, 0);
		glDepthFunc(GL_GREATER);
	}
	else
	{
		glClearDepth(1);
		glDepthRange(0, 1);
		glDepthFunc(GL_LESS);
	}
	glViewport(0, 0, (GLsizei)width, (GLsizei)height);
	glClearColor(0, 0, 0, 0);
	glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);

	ZelSceneRenderer_draw(renderer, cgl);

	if (multisampled)
	{
		glBindFramebuffer(GL_DRAW_FRAMEBUFFER, renderer->resolveFramebuffer);
		attach(GL_DRAW_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, target, *texture);
		if (withDepth)
			attach(GL_DRAW_FRAMEBUFFER, GL_DEPTH_ATTACHMENT, depthTarget, *depthTexture);
		glBindFramebuffer(GL_READ_FRAMEBUFFER, renderer->renderFramebuffer);
		glReadBuffer(GL_COLOR_ATTACHMENT0);
		glDrawBuffer(GL_COLOR_ATTACHMENT0);
		glBlitFramebuffer(0, 0, (GLint)width, (GLint)height, 0, 0, (GLint)width, (GLint)height,
		                  GL_COLOR_BUFFER_BIT | (withDepth ? GL_DEPTH_BUFFER_BIT : 0), GL_NEAREST);
		attach(GL_DRAW_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, target, 0);
		if (withDepth)
			attach(GL_DRAW_FRAMEBUFFER, GL_DEPTH_ATTACHMENT, depthTarget, 0);
		// The renderbuffers too: a multisampled depth buffer left attached would
		// make a later render's framebuffer incomplete (another sample count) or
		// depth-test a render that asked for no depth buffer.
		glFramebufferRenderbuffer(GL_READ_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_RENDERBUFFER, 0);
		if (withDepth)
			glFramebufferRenderbuffer(GL_READ_FRAMEBUFFER, GL_DEPTH_ATTACHMENT, GL_RENDERBUFFER, 0);
		glBindFramebuffer(GL_FRAMEBUFFER, 0);
	}
	else
	{
		attach(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, target, 0);
		if (withDepth)
			attach(GL_FRAMEBUFFER, GL_DEPTH_ATTACHMENT, depthTarget, 0);
	}
	glBindFramebuffer(GL_FRAMEBUFFER, 0);
	glFlushRenderAPPLE();
	return true;
}

extern "C"
{
	ZelIoSurfaceHandle ZelSceneRenderer_renderToIOSurface(ZelSceneRenderer renderer, ZelImageColorDepth colorDepth,
	                                                      int multisample, bool useDepthBuffer)
	{
		if (!renderer)
			return nullptr;
		GLenum internalFormat = ZelImageColorDepth_getGlInternalFormat(GL_BGRA, colorDepth);
		ZelIoSurfaceHandle surface = nullptr;
		ZelGlContext_perform(
		    [&](CGLContextObj cgl)
		    {
			    std::lock_guard<std::mutex> lock(renderer->lock);
			    unsigned int width = renderer->viewportWidth, height = renderer->viewportHeight;
			    if (width == 0 || height == 0 || width > USHRT_MAX || height > USHRT_MAX)
				    return;
			    GLuint texture = 0, depthTexture = 0;
			    surface = ZelIoSurfacePool_use(cgl, (unsigned short)width, (unsigned short)height, &texture);
			    if (!surface)
				    return;
			    holdRenderForTest();
			    if (!ZelSceneRenderer_renderInternal(renderer, cgl, &texture, GL_TEXTURE_RECTANGLE, internalFormat,
			                                         multisample, useDepthBuffer ? &depthTexture : nullptr, false))
			    {
				    ZelIoSurfacePool_disuse(surface, false);
				    surface = nullptr;
				    return;
			    }
			    if (useDepthBuffer)
			    {
				    // Not handed out: back to its pool at once.
				    ZelImage depth = ZelImage_make(depthTexture, GL_DEPTH_COMPONENT, width, height);
				    ZelImage_retain(depth);
				    ZelImage_release(depth);
			    }
		    });
		return surface;
	}

	void ZelSceneRenderer_renderToImage(ZelSceneRenderer renderer, ZelImage *image, ZelImageColorDepth colorDepth,
	                                    int multisample, ZelImage *depthImage, bool invertDepthImage)
	{
		if (image)
			*image = nullptr;
		if (depthImage)
			*depthImage = nullptr;
		if (!renderer || !image)
			return;
		GLenum internalFormat = ZelImageColorDepth_getGlInternalFormat(GL_BGRA, colorDepth);
		ZelGlContext_perform(
		    [&](CGLContextObj cgl)
		    {
			    std::lock_guard<std::mutex> lock(renderer->lock);
			    unsigned int width = renderer->viewportWidth, height = renderer->viewportHeight;
			    GLuint texture = 0, depthTexture = 0;
			    if (!ZelSceneRenderer_renderInternal(renderer, cgl, &texture, GL_TEXTURE_2D, internalFormat,
			                                         multisample, depthImage ? &depthTexture : nullptr,
			                                         invertDepthImage))
				    return;
			    *image = ZelImage_make(texture, internalFormat, width, height);
			    if (depthImage)
				    *depthImage = ZelImage_make(depthTexture, GL_DEPTH_COMPONENT, width, height);
		    });
	}
}
