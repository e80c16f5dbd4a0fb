// Images: reference-counted handles of one OpenGL texture each, with their
// size, format and a cache of CPU copies of their pixels.
//
// A new image is registered with the heap and unowned; ZelImage_retain and
// ZelImage_release count it. CPU buffers hold rows bottom row first (GL order).
//
// An image made from a CPU buffer keeps the buffer as its cached copy and has
// no texture until GL work first needs one: a shader binding it, a read-back
// in another format, wrap mode, the pointer form at another size, the
// summary. ZelImage_getGlTextureName makes and fills it then, under the GL
// lock, once however many threads ask; every reader of the texture name goes
// through it. Until then glTextureName is 0 and the texture pool holds and
// counts nothing for the image, so a received frame that is only scaled on
// the CPU and read as BGRA never takes the GL lock.
#pragma once

#include "ZelDispatch.h"
#include "ZelGlPool.h"
#include "ZelImageColorDepth.h"
#include "ZelImageCpuCache.h"
#include "ZelImageWrapMode.h"

#include <json-c/json.h>

#include <cstdint>
#include <functional>
#include <new>

struct ZelRectangle;

// How an image made from a CPU buffer fills its texture when it first needs
// one: the buffer (one of the image's cpuData entries, so it lives as long as
// the image) and how GL reads its rows.
struct ZelImagePendingUpload
{
	const void *pixels; // NULL for an image made on a texture, or on rows (fromRows)
	bool fromRows;      // the texture is filled from the packed copy of the image's rows
	GLenum format;
	GLenum pixelType;
	GLint alignment;
	GLint rowLength; // 0: rows as wide as the image
};

// Where an image's pixels came from, for whoever must not mix up the
// pictures of different origins (a picture received from one source and sent
// out under the name of another): `source` is a heap value of the maker's
// (retained by the image), `kind` tells whose it is (an address of the
// maker's own) and `stamp` when the pixels were taken, on the maker's clock.
// An image made from another keeps its origin (ZelImage_copyOrigin).
struct ZelImageOrigin
{
	const void *kind;
	void *source;
	uint64_t stamp;
};

struct _ZelImage
{
	// The first seven fields are those of ZelGlTextureRecord, in its order.
	// The texture: 0 until an image made from a CPU buffer needs it; read it
	// with ZelImage_getGlTextureName. Set once, under the GL lock.
	GLuint glTextureName;
	GLuint glInternalFormat;
	GLuint glTextureTarget;    // GL_TEXTURE_2D or GL_TEXTURE_RECTANGLE
	unsigned long pixelsWide;  // never 0
	unsigned long pixelsHigh;  // never 0
	float scaleFactor;         // pixels per point
	void *freeCallbackContext; // a client-owned texture's callback context
	// The CPU copies of the pixels: made with the record and destroyed with
	// it, held as bytes so that the record keeps the plain layout it shares
	// with the texture record.
	alignas(ZelImageCpuCache) unsigned char cpuCacheBytes[sizeof(ZelImageCpuCache)];
	ZelImageCpuCache &cpuCache() { return *std::launder(reinterpret_cast<ZelImageCpuCache *>(cpuCacheBytes)); }
	// Fixed by the buffer makers before the image is handed out; read under
	// the GL lock.
	ZelImagePendingUpload pendingUpload;
	// Where the pixels came from (ZelImage_setOrigin); set before the image
	// is handed out.
	ZelImageOrigin origin;
};
typedef struct _ZelImage *ZelImage;

// A client-owned texture's free callback: gets a record describing the
// texture when the last image on it goes (the fields of ZelGlTextureRecord
// only, the name always set: read them directly).
typedef void (*ZelImageFreeCallback)(ZelImage image);

extern "C"
{
	// A new 2D image on a pool texture; NULL when the name or a size is 0, or a
	// size exceeds the largest texture.
	ZelImage ZelImage_make(GLuint glTextureName, GLuint glInternalFormat, unsigned long pixelsWide,
	                       unsigned long pixelsHigh);
	// A new 2D image on a texture the caller owns; the callback gets it back.
	ZelImage ZelImage_makeClientOwned(GLuint glTextureName, GLuint glInternalFormat, unsigned long pixelsWide,
	                                  unsigned long pixelsHigh, ZelImageFreeCallback freeCallback,
	                                  void *freeCallbackContext);
	ZelImage ZelImage_makeClientOwnedGlTextureRectangle(GLuint glTextureName, GLuint glInternalFormat,
	                                                    unsigned long pixelsWide, unsigned long pixelsHigh,
	                                                    ZelImageFreeCallback freeCallback, void *freeCallbackContext);
}

// A new image holding `pixels` (bottom row first) in `format` (GL_BGRA,
// GL_RGBA, GL_RGB, GL_BGR, GL_LUMINANCE, GL_LUMINANCE_ALPHA) at the colour
// depth's channel size; its texture is made from them when first needed. On
// success the image owns the pixels and calls `freeBlock` with them when it
// is freed; on NULL the pixels stay the caller's (freeBlock is not called).
// `bytesPerRow` 0 means tightly packed; rows shorter than the pixels are
// refused.
ZelImage ZelImage_makeFromBuffer(const void *pixels, GLuint format, unsigned long pixelsWide, unsigned long pixelsHigh,
                                 ZelImageColorDepth colorDepth, ZelImageFreeBufferBlock freeBlock);
ZelImage ZelImage_makeFromBufferWithStride(const void *pixels, GLuint format, unsigned long pixelsWide,
                                           unsigned long pixelsHigh, unsigned long bytesPerRow,
                                           ZelImageColorDepth colorDepth, ZelImageFreeBufferBlock freeBlock);

// A new 8-bit BGRA image on rows that lie in `buffer`, read where they lie:
// the bottom row at `bottomRow`, each next row up `bytesPerRow` bytes on
// (negative for a picture stored top row first; at least a row's bytes
// either way). On success the image owns the buffer and calls `freeBlock`
// with it when it is freed; on NULL the buffer stays the caller's. Readers
// of rows (ZelImage_getCachedRows) take them as they are; readers of packed
// pixels and the texture get a packed copy, made once when first asked for.
ZelImage ZelImage_makeFromRows(void *buffer, const void *bottomRow, ptrdiff_t bytesPerRow, unsigned long pixelsWide,
                               unsigned long pixelsHigh, ZelImageFreeBufferBlock freeBlock);

// Gives the image its origin: `source` is retained, the image's former
// origin released. Before the image is handed out.
void ZelImage_setOrigin(ZelImage image, const void *kind, void *source, uint64_t stamp);
// Gives `to` the origin of `from` (none when `from` has none).
void ZelImage_copyOrigin(ZelImage to, ZelImage from);

// Large pixel buffers for images made anew for every video frame (a received
// picture, a resized frame). A buffer of exactly `bytes`: one given back
// earlier when there is one (its pages already mapped), else a new one
// aligned to 64 bytes; NULL when memory is short. It comes from the C
// allocator, so its holder may free() it or give it back for reuse; ZelImage_pixelBufferGiveBack(bytes) is the free
// block that gives it back, for ZelImage_makeFromBuffer. Buffers below 64 KiB
// are not kept. The pool is the read-back buffers' (bounded in count and bytes;
// buffers nobody asked for within a few seconds are freed).
void *ZelImage_takePixelBuffer(size_t bytes);
void ZelImage_givePixelBufferBack(void *buffer, size_t bytes);
ZelImageFreeBufferBlock ZelImage_pixelBufferGiveBack(size_t bytes);

extern "C"
{
	// The image's texture; for an image made from a CPU buffer that has none
	// yet, made and filled from the buffer first (under the GL lock, once
	// however many threads ask). 0 for NULL and when the texture can't be made
	// (logged): the caller's operation has failed. Inside a perform or not.
	GLuint ZelImage_getGlTextureName(ZelImage image);

	void ZelImage_setWrapMode(ZelImage image, ZelImageWrapMode wrapMode);
	ZelImageWrapMode ZelImage_getWrapMode(ZelImage image);
	bool ZelImage_isPopulated(ZelImage image);
	ZelRectangle ZelImage_getRectangle(ZelImage image);

	bool ZelImage_areEqualWithinTolerance(ZelImage a, ZelImage b, unsigned char tolerance);
	bool ZelImage_areEqual(ZelImage a, ZelImage b);
	bool ZelImage_isLessThan(ZelImage a, ZelImage b);

	json_object *ZelImage_getJson(ZelImage image);
	ZelImage ZelImage_makeFromJsonWithDimensions(json_object *js, unsigned long pixelsWide, unsigned long pixelsHigh);
	ZelImage ZelImage_makeFromJson(json_object *js);
	char *ZelImage_getString(ZelImage image);
	ZelImage ZelImage_makeFromString(const char *text);
	char *ZelImage_getSummary(ZelImage image);
	void ZelImage_retain(ZelImage image);
	void ZelImage_release(ZelImage image);
	void ZelImage_free(ZelImage image);

	// --- the interprocess form: a copy in a shared surface another process reads

	// {"ioSurface": ID, "pixelsWide", "pixelsHigh", "scaleFactor"}: the image
	// rendered into a pooled surface that goes back to its pool marked as
	// sent. New JSON for the caller; NULL for NULL or when no surface was had.
	json_object *ZelImage_getInterprocessJson(ZelImage image);
	// That JSON's text ("null" when there is none); the caller frees it.
	char *ZelImage_getInterprocessString(ZelImage image);

	// The readers below trust the JSON only when its ID names a live surface of
	// this user that is marked as sent, at the size the JSON gives; otherwise
	// they log why and give 0, false or NULL.

	// Binds a texture of the caller's (a rectangle texture the provider gives
	// for the surface's width and height) to a copy of the surface; returns it,
	// with the surface in `outSurface` (the caller signals it with
	// ZelIoSurfacePool_signal and releases it when done; signalled here when
	// `outSurface` is NULL). 0 with a NULL surface on failure.
	GLuint ZelImage_resolveInterprocessJsonUsingTextureProvider(
	    json_object *js, const std::function<GLuint(unsigned long width, unsigned long height)> &provider,
	    unsigned long *outWidth, unsigned long *outHeight, IOSurfaceRef *outSurface);
	// The client's rectangle texture made a copy of the surface, drawn
	// stretched to the destination size when it differs from the surface's.
	// The surface as above.
	bool ZelImage_resolveInterprocessJsonUsingClientTexture(json_object *js, GLuint clientTexture,
	                                                        unsigned long destinationWidth,
	                                                        unsigned long destinationHeight, IOSurfaceRef *outSurface);
	// Draws the surface onto the framebuffer bound on `cgl` (inside a
	// perform): stretched over the viewport, or at 1:1 pixels centred across
	// it; flipped vertically when asked. The surface is signalled.
	bool ZelImage_resolveInterprocessJsonOntoFramebuffer(json_object *js, CGLContextObj cgl, bool flip, bool stretch);

	// Whether `image` is a live image of this process.
	bool ZelImage_isLive(const void *image);

	// --- reading pixels back

	// The pixels in `format` (GL_BGRA, GL_RGBA, GL_RGB, GL_BGR, GL_LUMINANCE,
	// GL_LUMINANCE_ALPHA, GL_RGBA16I_EXT, GL_RGBA16F_ARB, GL_RGBA32F_ARB,
	// GL_DEPTH_COMPONENT16, GL_R16), tightly packed, bottom row first; NULL for a
	// NULL image, an unknown format or a failed read. The buffer belongs to the
	// image (read once per format, freed with the image).
	const unsigned char *ZelImage_getBuffer(ZelImage image, GLuint format);
	// The pixels in `format` when the image already holds them in CPU memory
	// (the buffer it was made from, or an earlier read-back), without reading
	// anything back; else NULL. The buffer belongs to the image.
	const unsigned char *ZelImage_getCachedBuffer(ZelImage image, GLuint format);
	// The pixels in `format` the image holds in CPU memory, as rows: the
	// bottom row, each next row up `*bytesPerRow` bytes on (negative for rows
	// held top row first). Packed pixels when the image has them, else rows
	// at another stride as it was made from; NULL when it holds neither
	// (nothing is read back). The rows belong to the image.
	const unsigned char *ZelImage_getCachedRows(ZelImage image, GLuint format, ptrdiff_t *bytesPerRow);
	// True for NULL, a zero size and an image whose every alpha is 0; false when
	// the pixels can't be read.
	bool ZelImage_isEmpty(ZelImage image);
	// True when every pixel is transparent or has every colour channel at most
	// `threshold`; false for NULL, a zero size and when the pixels can't be read.
	bool ZelImage_isBlackOrTransparent(ZelImage image, unsigned char threshold);

	extern const char ZelImage__moduleDetails[];
}

// A new image copied from the shared surface interprocess JSON names, at the
// requested size (0: the surface's), with the JSON's scale factor (1 when it
// has none or one that is not a positive number, which is logged); the
// surface is signalled. NULL when the JSON names no surface that may be read.
ZelImage ZelImage_makeFromInterprocessJson(json_object *js, unsigned long pixelsWide, unsigned long pixelsHigh);
