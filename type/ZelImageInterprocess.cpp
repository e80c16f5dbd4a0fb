// The interprocess form of images: an image crosses to another process as a
// shared surface.
//
// The sender renders a copy of the image into a pooled surface, which goes
// back to its pool marked as sent, and writes {"ioSurface": ID, "pixelsWide",
// "pixelsHigh", "scaleFactor"}. A reader looks the surface up by its ID and
// copies it into a new image, binds it to a texture of its own or draws it
// onto its framebuffer, then signals it so the pool can use it again.
//
// A sent surface waits for its reader a few seconds at most, and only a few
// wait at a time (ZelGlPool.h); a reader that comes later gets an error. The
// surface's memory has no name: the sender lends it to the reader, and it
// goes with the last of them that maps it, even when the sender is killed
// (ZelIoSurface.h).
//
// The JSON comes from outside, so a reader trusts an ID only when it names a
// live surface of this user (the lookup checks both processes' user, the
// memory's sealed size and its header) that
// is marked as sent right now, and only at the size the surface's own header
// gives: a JSON whose size differs from the surface's is refused.
#include "ZelImage.h"

#include "ZelImageRenderer.h"
#include "ZelShader.h"

#include "ZelLog.h"
#include "ZelTypeCommon.h"

#include <cmath>
#include <cstdint>
#include <mutex>

namespace
{
// The sent surface the JSON names, with one reference for the caller (who
// signals and releases it), and its size; NULL when the JSON names none that
// may be read (logged).
IOSurfaceRef lookUpSentSurface(json_object *js, unsigned long &width, unsigned long &height)
{
	json_object *idJs = nullptr, *wideJs = nullptr, *highJs = nullptr;
	if (!json_object_is_type(js, json_type_object) || !json_object_object_get_ex(js, "ioSurface", &idJs) ||
	    !json_object_object_get_ex(js, "pixelsWide", &wideJs) ||
	    !json_object_object_get_ex(js, "pixelsHigh", &highJs) || !json_object_is_type(idJs, json_type_int) ||
	    !json_object_is_type(wideJs, json_type_int) || !json_object_is_type(highJs, json_type_int))
	{
		ZEL_LOG("Error: An interprocess image needs an \"ioSurface\" ID, \"pixelsWide\" and \"pixelsHigh\".");
		return nullptr;
	}
	int64_t id = json_object_get_int64(idJs), wide = json_object_get_int64(wideJs),
	        high = json_object_get_int64(highJs);
	if (id <= 0 || id > UINT32_MAX)
	{
		ZEL_LOG("Error: %lld is no surface ID.", (long long)id);
		return nullptr;
	}
	IOSurfaceRef surface = IOSurfaceLookup((IOSurfaceID)id);
	if (!surface)
	{
		// The first line keeps its long-standing wording (logs are searched for
		// it); the second says why. IDs are unsigned 32-bit numbers, printed
		// as the JSON gives them.
		ZEL_LOG("Error: IOSurfaceLookup(%u) failed.", (unsigned)id);
		ZEL_LOG("Surface %u is gone or never was: a surface handed out for another process is let go when it is "
		        "not read within a few seconds, or when more than %d wait to be read.",
		        (unsigned)id, ZelIoSurfacePool_sentLimit);
		return nullptr;
	}
	if (!ZelIoSurface_isAwaitingSignal(surface))
	{
		ZEL_LOG("Error: Surface %u was not sent to be read.", (unsigned)id);
		CFRelease(surface);
		return nullptr;
	}
	width = IOSurfaceGetWidth(surface);
	height = IOSurfaceGetHeight(surface);
	if (wide != (int64_t)width || high != (int64_t)height)
	{
		ZEL_LOG("Error: Surface %u is %lux%lu pixels, not %lldx%lld.", (unsigned)id, width, height, (long long)wide,
		        (long long)high);
		CFRelease(surface);
		return nullptr;
	}
	return surface;
}

// The JSON's "scaleFactor": 1 when it has none; a value that is not a
// positive number (sizes are divided by it) is reported and read as 1.
float scaleFactorOf(json_object *js)
{
	json_object *scaleJs = nullptr;
	if (!json_object_object_get_ex(js, "scaleFactor", &scaleJs))
		return 1;
	auto scale = (float)json_object_get_double(scaleJs);
	bool isNumber = json_object_is_type(scaleJs, json_type_double) || json_object_is_type(scaleJs, json_type_int);
	if (!isNumber || !std::isfinite(scale) || scale <= 0)
	{
		ZEL_LOG("Error: An interprocess image's scale factor must be a positive number, not %s; 1 is used.",
		        json_object_to_json_string_ext(scaleJs, 0));
		return 1;
	}
	return scale;
}

// The reader's drawing of a surface onto a framebuffer, made once.
struct ReceiveProgram
{
	ZelGlProgram program{};
	GLuint vertexArray = 0;
	GLuint buffer = 0;
	GLint offsetAndSize = -1;
};

// Two triangles over the viewport: x, y, then texture coordinates u, v.
const float quadPositionsAndTextureCoordinates[24] = {-1, -1, 0, 0, 1,  -1, 1, 0, -1, 1,  0, 1,
                                                      1,  1,  1, 1, -1, 1,  0, 1, 1,  -1, 1, 0};

const char *const receiveVertex = "#version 120\n"
                                  "attribute vec2 position;\n"
                                  "attribute vec2 textureCoordinate;\n"
                                  "varying vec2 fragmentTextureCoordinate;\n"
                                  "void main()\n"
                                  "{\n"
                                  "\tfragmentTextureCoordinate = textureCoordinate;\n"
                                  "\tgl_Position = vec4(position, 0., 1.);\n"
                                  "}\n";
const char *const receiveFragment = "#version 120\n"
                                    "uniform sampler2DRect receiveTexture;\n"
                                    "uniform vec4 receiveTextureOffsetAndSize;\n"
                                    "varying vec2 fragmentTextureCoordinate;\n"
                                    "void main()\n"
                                    "{\n"
                                    "\tgl_FragColor = texture2DRect(receiveTexture, receiveTextureOffsetAndSize.xy + "
                                    "fragmentTextureCoordinate * receiveTextureOffsetAndSize.zw);\n"
                                    "}\n";

std::once_flag receiveProgramOnce;
ReceiveProgram receiveProgram;

void makeReceiveProgram(CGLContextObj cgl)
{
	const size_t bytes = sizeof quadPositionsAndTextureCoordinates;
	GLuint vertexShader = ZelGlShader_use(cgl, GL_VERTEX_SHADER, receiveVertex, nullptr);
	GLuint fragmentShader = ZelGlShader_use(cgl, GL_FRAGMENT_SHADER, receiveFragment, nullptr);
	ReceiveProgram made;
	made.program = ZelGlProgram_use(cgl, "Interprocess Image Receiver", vertexShader, 0, fragmentShader, 0, 1, nullptr);
	made.buffer = ZelGlPool_use(cgl, 0, bytes);
	if (!made.program.programName || !made.buffer)
		return;
	ZelGlPool_retain(made.buffer);
	glGenVertexArraysAPPLE(1, &made.vertexArray);
	glBindVertexArrayAPPLE(made.vertexArray);
	glBindBuffer(GL_ARRAY_BUFFER, made.buffer);
	glBufferSubData(GL_ARRAY_BUFFER, 0, (GLsizeiptr)bytes, quadPositionsAndTextureCoordinates);
	GLint position = glGetAttribLocation(made.program.programName, "position");
	GLint textureCoordinate = glGetAttribLocation(made.program.programName, "textureCoordinate");
	glVertexAttribPointer((GLuint)position, 2, GL_FLOAT, GL_FALSE, 16, nullptr);
	glEnableVertexAttribArray((GLuint)position);
	glVertexAttribPointer((GLuint)textureCoordinate, 2, GL_FLOAT, GL_FALSE, 16, (const void *)8);
	glEnableVertexAttribArray((GLuint)textureCoordinate);
	glBindVertexArrayAPPLE(0);
	glBindBuffer(GL_ARRAY_BUFFER, 0);
	glUseProgram(made.program.programName);
	glUniform1i(ZelGlProgram_getUniformLocation(made.program, "receiveTexture"), 0);
	glUseProgram(0);
	ZelShader_resetContext(cgl);
	made.offsetAndSize = ZelGlProgram_getUniformLocation(made.program, "receiveTextureOffsetAndSize");
	receiveProgram = made;
}

// Draws the surface (width x height pixels) onto the bound framebuffer:
// stretched over the viewport, or at 1:1 pixels centred across it; flipped
// vertically when asked.
bool ZelImage_resolveInterprocessJsonOntoFramebufferInternal(IOSurfaceRef surface, CGLContextObj cgl,
                                                             unsigned long width, unsigned long height, bool flip,
                                                             bool stretch)
{
	std::call_once(receiveProgramOnce, makeReceiveProgram, cgl);
	if (!receiveProgram.program.programName)
	{
		ZEL_LOG("Error: The interprocess image reader has no program.");
		return false;
	}
	GLuint texture = ZelGlTexturePool_use(cgl, ZelGlTexturePool_AllocateIOSurface, GL_TEXTURE_RECTANGLE, GL_RGBA,
	                                      (unsigned short)width, (unsigned short)height, GL_BGRA, surface);
	if (!texture)
	{
		ZEL_LOG("Error: Couldn't allocate texture.");
		ZGL(cgl);
		return false;
	}
	ZelGlTexture_retain(texture, nullptr, nullptr);
	glBindVertexArrayAPPLE(receiveProgram.vertexArray);
	glActiveTexture(GL_TEXTURE0);
	glBindTexture(GL_TEXTURE_RECTANGLE, texture);
	glUseProgram(receiveProgram.program.programName);
	float w = (float)width, h = (float)height;
	if (stretch)
		glUniform4f(receiveProgram.offsetAndSize, 0, flip ? h : 0, w, flip ? -h : h);
	else
	{
		GLint viewport[4] = {};
		glGetIntegerv(GL_VIEWPORT, viewport);
		float vw = (float)viewport[2], vh = (float)viewport[3];
		glUniform4f(receiveProgram.offsetAndSize, (w - vw) * 0.5f, flip ? vh : 0, vw, flip ? -vh : vh);
	}
	glDrawArrays(GL_TRIANGLES, 0, 6);
	glBindTexture(GL_TEXTURE_RECTANGLE, 0);
	ZelGlTexture_release(ZelGlTexturePool_AllocateIOSurface, GL_TEXTURE_RECTANGLE, GL_RGBA, (unsigned short)width,
	                     (unsigned short)height, texture);
	glBindVertexArrayAPPLE(0);
	glBindBuffer(GL_ARRAY_BUFFER, 0);
	// The shaders' record of the current program is not ours to keep.
	ZelShader_resetContext(cgl);
	glUseProgram(0);
	return true;
}

// Binds `texture` (a rectangle texture) to a copy of the surface's pixels.
bool bindToSurface(CGLContextObj cgl, GLuint texture, IOSurfaceRef surface, unsigned long width, unsigned long height)
{
	glBindTexture(GL_TEXTURE_RECTANGLE, texture);
	CGLError error = CGLTexImageIOSurface2D(cgl, GL_TEXTURE_RECTANGLE, GL_RGBA, (GLsizei)width, (GLsizei)height,
	                                        GL_BGRA, GL_UNSIGNED_INT_8_8_8_8_REV, surface, 0);
	glBindTexture(GL_TEXTURE_RECTANGLE, 0);
	glFlushRenderAPPLE();
	if (error != kCGLNoError)
	{
		ZEL_LOG("Error in CGLTexImageIOSurface2D(): %s", CGLErrorString(error));
		return false;
	}
	return true;
}

void putBack(IOSurfaceRef surface)
{
	ZelIoSurfacePool_signal(surface);
	CFRelease(surface);
}

// A surface a reader looked up, after its work: handed to the caller through
// `outSurface` (or signalled when the caller takes none) when the work was
// done, else let go unsignalled. Returns `done`.
bool handOver(IOSurfaceRef surface, bool done, IOSurfaceRef *outSurface)
{
	if (!done)
		CFRelease(surface);
	else if (outSurface)
		*outSurface = surface;
	else
		putBack(surface);
	return done;
}
} // namespace

extern "C" json_object *ZelImage_getInterprocessJson(ZelImage image)
{
	if (!image)
		return nullptr;
	ZelShader shader = image->glTextureTarget == GL_TEXTURE_RECTANGLE
	                       ? ZelShader_makeGlTextureRectangleAlphaPassthruShader(image, false)
	                       : ZelShader_makeUnlitAlphaPassthruImageShader(image, false);
	ZelShader_retain(shader);
	GLuint id = ZelImageRenderer_draw_internal(shader, (unsigned int)image->pixelsWide, (unsigned int)image->pixelsHigh,
	                                           ZelImage_getColorDepth(image), true, true, 0, nullptr);
	ZelShader_release(shader);
	if (!id)
		return nullptr;
	json_object *js = json_object_new_object();
	json_object_object_add(js, "ioSurface", json_object_new_int64(id));
	json_object_object_add(js, "pixelsWide", json_object_new_int64((int64_t)image->pixelsWide));
	json_object_object_add(js, "pixelsHigh", json_object_new_int64((int64_t)image->pixelsHigh));
	json_object_object_add(js, "scaleFactor", json_object_new_double(image->scaleFactor));
	return js;
}

extern "C" char *ZelImage_getInterprocessString(ZelImage image)
{
	return ZelType_printJson(ZelImage_getInterprocessJson(image));
}

ZelImage ZelImage_makeFromInterprocessJson(json_object *js, unsigned long pixelsWide, unsigned long pixelsHigh)
{
	unsigned long width = 0, height = 0;
	IOSurfaceRef surface = lookUpSentSurface(js, width, height);
	if (!surface)
		return nullptr;
	ZelImage wrapped = nullptr;
	ZelGlContext_perform(
	    [&](CGLContextObj cgl)
	    {
		    GLuint texture =
		        ZelGlTexturePool_use(cgl, ZelGlTexturePool_AllocateIOSurface, GL_TEXTURE_RECTANGLE, GL_RGBA,
		                             (unsigned short)width, (unsigned short)height, GL_BGRA, surface);
		    glFlushRenderAPPLE();
		    if (!texture)
			    return;
		    // A pool texture like any other, on the rectangle target.
		    wrapped = ZelImage_make(texture, GL_RGBA, width, height);
		    if (!wrapped)
		    {
			    ZelGlTexturePool_disuse(ZelGlTexturePool_AllocateIOSurface, GL_TEXTURE_RECTANGLE, GL_RGBA,
			                            (unsigned short)width, (unsigned short)height, texture);
			    return;
		    }
		    wrapped->glTextureTarget = GL_TEXTURE_RECTANGLE;
		    ZelImage_retain(wrapped);
	    });
	putBack(surface);
	if (!wrapped)
		return nullptr;
	ZelShader shader = ZelShader_makeGlTextureRectangleShader(wrapped, 1);
	ZelShader_retain(shader);
	ZelImage image = ZelImageRenderer_render(shader, pixelsWide ? pixelsWide : width, pixelsHigh ? pixelsHigh : height,
	                                         ZelImage_getColorDepth(wrapped));
	ZelShader_release(shader);
	ZelImage_release(wrapped);
	if (!image)
		return nullptr;
	image->scaleFactor = scaleFactorOf(js);
	return image;
}

GLuint ZelImage_resolveInterprocessJsonUsingTextureProvider(
    json_object *js, const std::function<GLuint(unsigned long width, unsigned long height)> &provider,
    unsigned long *outWidth, unsigned long *outHeight, IOSurfaceRef *outSurface)
{
	if (outSurface)
		*outSurface = nullptr;
	unsigned long width = 0, height = 0;
	IOSurfaceRef surface = lookUpSentSurface(js, width, height);
	if (!surface)
		return 0;
	if (outWidth)
		*outWidth = width;
	if (outHeight)
		*outHeight = height;
	GLuint texture = provider ? provider(width, height) : 0;
	bool bound = false;
	if (texture)
		ZelGlContext_perform([&](CGLContextObj cgl) { bound = bindToSurface(cgl, texture, surface, width, height); });
	return handOver(surface, bound, outSurface) ? texture : 0;
}

extern "C" bool ZelImage_resolveInterprocessJsonUsingClientTexture(json_object *js, GLuint clientTexture,
                                                                   unsigned long destinationWidth,
                                                                   unsigned long destinationHeight,
                                                                   IOSurfaceRef *outSurface)
{
	if (outSurface)
		*outSurface = nullptr;
	if (!clientTexture)
		return false;
	unsigned long width = 0, height = 0;
	IOSurfaceRef surface = lookUpSentSurface(js, width, height);
	if (!surface)
		return false;
	bool done = false;
	ZelGlContext_perform(
	    [&](CGLContextObj cgl)
	    {
		    if (width == destinationWidth && height == destinationHeight)
		    {
			    done = bindToSurface(cgl, clientTexture, surface, width, height);
			    return;
		    }
		    // Another size: the surface drawn stretched into the client's
		    // texture, made that size.
		    ZelShader_resetContext(cgl);
		    glBindTexture(GL_TEXTURE_RECTANGLE, clientTexture);
		    glTexImage2D(GL_TEXTURE_RECTANGLE, 0, GL_RGBA8, (GLsizei)destinationWidth, (GLsizei)destinationHeight, 0,
		                 GL_BGRA, GL_UNSIGNED_BYTE, nullptr);
		    glBindTexture(GL_TEXTURE_RECTANGLE, 0);
		    GLint previousFramebuffer = 0, viewport[4] = {};
		    glGetIntegerv(GL_FRAMEBUFFER_BINDING, &previousFramebuffer);
		    glGetIntegerv(GL_VIEWPORT, viewport);
		    GLuint framebuffer = 0;
		    glGenFramebuffers(1, &framebuffer);
		    glBindFramebuffer(GL_FRAMEBUFFER, framebuffer);
		    glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_RECTANGLE, clientTexture, 0);
		    glViewport(0, 0, (GLsizei)destinationWidth, (GLsizei)destinationHeight);
		    done = ZelImage_resolveInterprocessJsonOntoFramebufferInternal(surface, cgl, width, height, false, true);
		    glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_RECTANGLE, 0, 0);
		    glBindFramebuffer(GL_FRAMEBUFFER, (GLuint)previousFramebuffer);
		    glDeleteFramebuffers(1, &framebuffer);
		    glViewport(viewport[0], viewport[1], viewport[2], viewport[3]);
		    glFlushRenderAPPLE();
	    });
	return handOver(surface, done, outSurface);
}

extern "C" bool ZelImage_resolveInterprocessJsonOntoFramebuffer(json_object *js, CGLContextObj cgl, bool flip,
                                                                bool stretch)
{
	unsigned long width = 0, height = 0;
	IOSurfaceRef surface = lookUpSentSurface(js, width, height);
	if (!surface)
		return false;
	bool drawn = false;
	ZelGlContext_perform(
	    [&](CGLContextObj context)
	    {
		    drawn = ZelImage_resolveInterprocessJsonOntoFramebufferInternal(surface, cgl ? cgl : context, width, height,
		                                                                    flip, stretch);
	    });
	putBack(surface);
	return drawn;
}
