// Shared pixel surfaces that other contexts and other processes can read.
//
// A surface is a block of memory holding 8-bit BGRA pixels, known by its
// 32-bit ID. The memory has no name in any file system: it goes with the last
// process that maps it, however that process ends (a kill -9 included).
// Another process of the same user reaches a surface only while its maker
// offers it (ZelIoSurface_offer): the maker then lends the memory itself to
// whoever of that user asks for the ID. Within this process a surface can
// mirror a rectangle texture of the shared GL context: whatever is rendered
// into that texture is copied into the memory before anybody reads the
// surface (lookup, base address, binding to another texture, its ID being
// handed out), so a reader in any context or process sees the pixels.
#pragma once

#include "ZelGlContext.h"

#include <stddef.h>
#include <stdint.h>

typedef uint32_t IOSurfaceID;
typedef struct __IOSurface *IOSurfaceRef;
typedef const void *CFTypeRef;

// Every object that CFRetain and CFRelease handle begins with this header.
struct ZelCFObjectHeader
{
	uint32_t magic;
	void (*retain)(CFTypeRef object);
	void (*release)(CFTypeRef object);
};
#define ZelCFObjectMagic 0x5a434621u

// Adds a reference; returns the object. NULL is ignored.
CFTypeRef CFRetain(CFTypeRef object);
// Drops a reference; the last one frees the object. NULL is ignored.
void CFRelease(CFTypeRef object);

// A new surface of the given size (both 1 to 65535) with one reference held by
// the caller; NULL on failure (logged). Its memory lives until the last
// reference in this process goes and every other process that looked it up
// has let it go; it is offered to other processes from ZelIoSurface_offer
// until ZelIoSurface_withdraw or its last reference here.
IOSurfaceRef ZelIoSurface_create(uint32_t width, uint32_t height);

// The surface with that ID, with one new reference (the caller releases it),
// or NULL when no surface of this user has that ID (in another process: none
// is offered under it) or its memory is not a valid surface. A lookup in
// another process waits at most 5 s for the surface's maker to lend it, and
// reaches only makers in its own network namespace.
IOSurfaceRef IOSurfaceLookup(IOSurfaceID surfaceId);
IOSurfaceID IOSurfaceGetID(IOSurfaceRef surface);
size_t IOSurfaceGetWidth(IOSurfaceRef surface);
size_t IOSurfaceGetHeight(IOSurfaceRef surface);
size_t IOSurfaceGetBytesPerRow(IOSurfaceRef surface);
size_t IOSurfaceGetBytesPerElement(IOSurfaceRef surface);
// The first pixel of the bottom row (rows run bottom to top, as in GL).
// Reading it brings the memory up to date first (see IOSurfaceLock).
void *IOSurfaceGetBaseAddress(IOSurfaceRef surface);

enum
{
	kIOSurfaceLockReadOnly = 1,
};
// Brings the memory up to date with the surface's texture. After a lock
// without kIOSurfaceLockReadOnly, IOSurfaceUnlock marks the memory as written,
// and the texture is updated from it before it is handed out again.
int IOSurfaceLock(IOSurfaceRef surface, uint32_t options, uint32_t *seed);
int IOSurfaceUnlock(IOSurfaceRef surface, uint32_t options, uint32_t *seed);

// Specifies level 0 of the texture bound to `target` with a copy of the
// surface's pixels (call it inside ZelGlContext_perform). `format` and `type`
// describe the surface's memory (GL_BGRA, GL_UNSIGNED_INT_8_8_8_8_REV or
// GL_UNSIGNED_BYTE); width and height must not exceed the surface's; plane 0.
CGLError CGLTexImageIOSurface2D(CGLContextObj cgl_ctx, GLenum target, GLenum internalFormat, GLsizei width,
                                GLsizei height, GLenum format, GLenum type, IOSurfaceRef surface, GLuint plane);

// --- for the surface pool

// Links the surface to a rectangle texture (GL_RGBA, the surface's size) of
// the shared context, or unlinks it with 0.
void ZelIoSurface_setTexture(IOSurfaceRef surface, GLuint texture);
GLuint ZelIoSurface_getTexture(IOSurfaceRef surface);
// The texture may have been rendered into: copy it to the memory before the
// next reader.
void ZelIoSurface_markTextureWritten(IOSurfaceRef surface);
// Copies the texture into the memory if it was marked written; false when the
// copy failed.
bool ZelIoSurface_updateMemory(IOSurfaceRef surface);
// Copies the memory into the texture if the memory was written since.
bool ZelIoSurface_updateTexture(IOSurfaceRef surface);

// Lets other processes of this user look the surface up (one made here) until
// ZelIoSurface_withdraw or the surface's end. When another process offers a
// surface under the same ID, this one takes a new ID first: read the ID after
// the offer. Offering again is harmless. False when it can't be offered
// (logged).
bool ZelIoSurface_offer(IOSurfaceRef surface);
// Ends the offer: later lookups from other processes fail; those that looked
// it up keep their mapping.
void ZelIoSurface_withdraw(IOSurfaceRef surface);

// What the lender's thread (the one that serves other processes' lookups) has
// done so far: its returns from waiting, and its passes that found no
// descriptor (or memory) to accept a caller with, after each of which it
// rests. For tests, which tell a lender at rest from one that spins by these
// counts, whatever else loads the machine.
struct ZelIoSurfaceLenderCounts
{
	uint64_t wakeups;
	uint64_t shortAccepts;
};
ZelIoSurfaceLenderCounts ZelIoSurface_lenderCounts(void);

// A reader in another process (or this one) holds the surface until it calls
// ZelIoSurface_signal; these live in the shared memory.
void ZelIoSurface_markSent(IOSurfaceRef surface);
void ZelIoSurface_signal(IOSurfaceRef surface);
bool ZelIoSurface_isAwaitingSignal(IOSurfaceRef surface);
