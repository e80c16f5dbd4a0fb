// Pools of GL objects: textures, buffers and shared surfaces.
//
// Objects are made inside ZelGlContext_perform (the functions that take a
// context run there) and come back to their pool when their last reference
// goes. Giving an object back and the pools' own bookkeeping never take the GL
// lock, so they may run anywhere, also while other locks are held; objects the
// pools drop over their budget are deleted at the next perform.
#pragma once

#include "ZelGlContext.h"
#include "ZelIoSurface.h"

#include <stdint.h>

#ifndef ZEL_SOURCE_PATH
#define ZEL_SOURCE_PATH __FILE__
#endif

// --- textures

// How ZelGlTexturePool_use makes a texture.
typedef enum
{
	ZelGlTexturePool_NoAllocation = 0,      // a name only; the caller specifies the storage
	ZelGlTexturePool_Allocate = 1,          // with storage of the given format and size
	ZelGlTexturePool_AllocateIOSurface = 2, // holding a copy of a shared surface's pixels
} ZelGlTexturePool_AllocationType;

// The first fields of an image record (in this order). A client-owned texture's
// free callback receives such a record describing the texture at its last
// release; the callback gives the texture back or deletes it.
struct ZelGlTextureRecord
{
	GLuint glTextureName;
	GLuint glInternalFormat;
	GLuint glTextureTarget;
	unsigned long pixelsWide;
	unsigned long pixelsHigh;
	float scaleFactor;
	void *freeCallbackContext;
};
struct _ZelImage;
typedef void (*ZelGlTextureFreeCallback)(struct _ZelImage *image);

// A texture of that target, internal format and size, complete (linear
// filters, level 0 only) and clamped to its edges; 0 on failure. Call it inside
// a perform. With ZelGlTexturePool_AllocateIOSurface, `surface` gives the
// pixels (format GL_BGRA). The texture has no reference yet: retain it, or give
// it back with ZelGlTexturePool_disuse.
GLuint ZelGlTexturePool_use(CGLContextObj cgl_ctx, int allocation, GLenum target, GLenum internalFormat,
                            unsigned short width, unsigned short height, GLenum format, IOSurfaceRef surface);
// Gives a texture that has no references back to its pool.
void ZelGlTexturePool_disuse(int allocation, GLenum target, GLenum internalFormat, unsigned short width,
                             unsigned short height, GLuint texture);
// Adds a reference to a texture. A texture first retained with a free callback
// belongs to its client: at its last release the callback gets it.
void ZelGlTexture_retain(GLuint texture, ZelGlTextureFreeCallback freeCallback, void *freeCallbackContext);
// Drops a reference; at the last one the texture goes back to its pool (or to
// its client's callback). The arguments describe the texture.
void ZelGlTexture_release(int allocation, GLenum target, GLenum internalFormat, unsigned short width,
                          unsigned short height, GLuint texture);
// References held on a texture (0 for one not retained).
int ZelGlTexture_getRetainCount(GLuint texture);
// How many textures wait in the pool for reuse.
unsigned long ZelGlTexturePool_getFreeCount(void);
// Bytes the pool may keep in unused textures (default 256 MiB).
void ZelGlTexturePool_setBudget(unsigned long long bytes);

// The transfer type of 8 bits per channel for a pixel format.
GLenum ZelGlTexture_getType(GLenum format);
// Channels of a pixel format (GL_BGRA 4, GL_LUMINANCE 1, ...).
unsigned int ZelGlTexture_getChannelCount(GLenum format);
// Bytes per pixel of a texture of that internal format (the format is asked
// for internal formats this does not know).
unsigned int ZelGlTexture_getBytesPerPixel(GLenum internalFormat, GLenum format);
// The most texture memory a render may take, or 0 when unknown (always here:
// the renderer uses system memory).
unsigned long ZelGlTexture_getMaximumTextureBytes(CGLContextObj cgl_ctx);
bool ZelGlTexture_formatHasAlphaChannel(GLenum internalFormat);

// --- buffers

// An array (0) or element (1) buffer of `bytes` bytes (storage unspecified),
// with no reference yet; 0 on failure. Call it inside a perform.
GLuint ZelGlPool_use(CGLContextObj cgl_ctx, int type, unsigned long bytes);
void ZelGlPool_retainF(GLuint buffer, const char *file, unsigned int line, const char *function);
// Drops a reference; at the last the buffer goes back to its pool. Buffer 0 is
// ignored.
void ZelGlPool_releaseF(int type, unsigned long bytes, GLuint buffer, const char *file, unsigned int line,
                        const char *function);
#define ZelGlPool_retain(buffer) ZelGlPool_retainF((buffer), ZEL_SOURCE_PATH, __LINE__, __func__)
#define ZelGlPool_release(type, bytes, buffer)                                                                         \
	ZelGlPool_releaseF((type), (bytes), (buffer), ZEL_SOURCE_PATH, __LINE__, __func__)
int ZelGlPool_getRetainCount(GLuint buffer);

// Books GPU memory made outside the pools.
void ZelGlPool_logVRAMAllocated(unsigned long bytes);
void ZelGlPool_logVRAMFreed(unsigned long bytes);
// Bytes booked now: pool objects and what was booked by hand.
long long ZelGlPool_getVRAMAllocated(void);

// --- shared surfaces

// One pooled surface with its rectangle texture (GL_RGBA) in the shared
// context. Valid from ZelIoSurfacePool_use until ZelIoSurfacePool_disuse.
typedef struct _ZelIoSurfacePoolHandle *ZelIoSurfaceHandle;

// A surface of that size and its texture (through `texture`), for rendering
// into; NULL (texture 0) on failure. Call it inside a perform. A surface that
// was sent comes back only when its reader signalled it.
//
// A sent surface that nobody signals is let go (freed, its ID gone) after the
// sent timeout, whether or not the pool is used again, and at most
// ZelIoSurfacePool_sentLimit of them wait at a time: sending one more lets
// the oldest go. A reader that comes later finds no surface. A surface back in
// the pool and unused is let go ZelIoSurfacePool_unusedSeconds after it was
// given back (a sent one: when it was sent), its texture deleted then, also
// with no further use of the pool.
ZelIoSurfaceHandle ZelIoSurfacePool_use(CGLContextObj cgl_ctx, unsigned short width, unsigned short height,
                                        GLuint *texture);
// The surface's ID, for another process; its memory holds what was rendered.
// From now on other processes of this user can look it up, until it is given
// back unsent, its reader signals it or it is let go. 0 when it can't be
// offered to them.
IOSurfaceID ZelIoSurfacePool_getId(ZelIoSurfaceHandle handle);
unsigned short ZelIoSurfacePool_getWidth(ZelIoSurfaceHandle handle);
unsigned short ZelIoSurfacePool_getHeight(ZelIoSurfaceHandle handle);
// The surface (borrowed; its memory holds what was rendered).
IOSurfaceRef ZelIoSurfacePool_getIOSurfaceRef(ZelIoSurfaceHandle handle);
// The rectangle texture of the surface, valid while the handle is held.
GLuint ZelIoSurfacePool_getTexture(ZelIoSurfaceHandle handle);
// Gives the surface back; `sent` when its ID went to a reader who will signal.
void ZelIoSurfacePool_disuse(ZelIoSurfaceHandle handle, bool sent);
// The reader of a surface is done with it (any process).
void ZelIoSurfacePool_signal(IOSurfaceRef surface);
// Seconds after which a sent surface that nobody signalled is let go (default 5).
void ZelIoSurfacePool_setSentTimeout(double seconds);
// How many sent surfaces may wait for their readers at a time.
#define ZelIoSurfacePool_sentLimit 8
// Seconds an unused surface stays in the pool after it was given back.
#define ZelIoSurfacePool_unusedSeconds 5
// How many surfaces the pool holds (in use or not).
unsigned long ZelIoSurfacePool_getCount(void);
