// Image record and lifetime: makers from textures and CPU buffers, the
// texture of a buffer image made when first needed, freeing, wrap mode,
// comparison, JSON and text forms, summary.
//
// A buffer image's texture is made inside a perform and its name published
// with a release store; readers load it with acquire and take the GL lock
// only while it is 0, so two threads that ask at once make one texture and
// an image that has one never waits to read its name.
#include "ZelImage.h"

#include "ZelColor.h"
#include "ZelImageRenderer.h"
#include "ZelHeap.h"
#include "ZelLog.h"
#include "ZelRectangle.h"
#include "ZelText.h"
#include "ZelTypeCommon.h"

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <new>
#include <string>
#include <unordered_set>

ZEL_MODULE_DETAILS(ZelImage, "{\"title\":\"Image\","
                             "\"description\":\"An image stored on the GPU.\","
                             "\"keywords\":[\"texture\",\"picture\",\"frame\",\"bitmap\"],"
                             "\"version\":\"1.0.0\","
                             "\"dependencies\":[\"ZelColor\",\"ZelImageColorDepth\",\"ZelImageWrapMode\"]}")

// The pool hands client-owned textures back as records that share the image
// record's first fields.
static_assert(offsetof(_ZelImage, glTextureName) == offsetof(ZelGlTextureRecord, glTextureName));
// Moving one of these fields in either struct stops the build, because code that reads an image
// through the pool's record type would otherwise pick up the wrong bytes. Change both structs
// together.
static_assert(offsetof(_ZelImage, glInternalFormat) == offsetof(ZelGlTextureRecord, glInternalFormat));
static_assert(offsetof(_ZelImage, glTextureTarget) == offsetof(ZelGlTextureRecord, glTextureTarget));
static_assert(offsetof(_ZelImage, pixelsWide) == offsetof(ZelGlTextureRecord, pixelsWide));
static_assert(offsetof(_ZelImage, pixelsHigh) == offsetof(ZelGlTextureRecord, pixelsHigh));
static_assert(offsetof(_ZelImage, scaleFactor) == offsetof(ZelGlTextureRecord, scaleFactor));
static_assert(offsetof(_ZelImage, freeCallbackContext) == offsetof(ZelGlTextureRecord, freeCallbackContext));

namespace
{
// The images alive in this process: the pointer form names only these.
std::mutex liveMutex;
// Guarded by liveMutex. makeRecord inserts and ZelImage_free erases. The keys are bare addresses,
// so a stale or made-up pointer can be looked up without being dereferenced.
std::unordered_set<const void *> liveImages;

// A size a texture can have: not 0 and not above the largest texture.
bool isValidSize(unsigned long pixelsWide, unsigned long pixelsHigh, const char *function)
{
	// A zero side is refused silently, an oversized one with a log line. Either side alone is
	// enough: with a maximum of 16384, 20000x10 fails. `function` makes the log name the public
	// maker that was called.
	if (pixelsWide == 0 || pixelsHigh == 0)
		return false;
	unsigned long maximum = (unsigned long)ZelGlContext_getMaximumTextureSize();
	if (pixelsWide > maximum || pixelsHigh > maximum)
	{
		ZelLog(ZEL_SOURCE_PATH, __LINE__, function,
		       "Error: %lux%lu pixels is larger than the largest texture (%lu pixels a side).", pixelsWide, pixelsHigh,
		       maximum);
		return false;
	}
	return true;
}

// The common last step of the makers, which have checked the sizes by now. Returns an image with
// the given texture name, or with 0 when the texture is still to be made from a buffer; NULL if
// memory runs out.
ZelImage makeRecord(GLuint name, GLuint internalFormat, GLuint target, unsigned long pixelsWide,
                    unsigned long pixelsHigh, ZelImageFreeCallback freeCallback, void *freeCallbackContext)
{
	auto image = (ZelImage)calloc(1, sizeof(_ZelImage));
	if (!image)
		return nullptr;
	// calloc gives zeroed bytes, not a constructed C++ object, so the cache is built in place.
	// ZelImage_free has to destroy it by hand to match.
	new (image->cpuCacheBytes) ZelImageCpuCache();
	image->glTextureName = name;
	image->glInternalFormat = internalFormat;
	image->glTextureTarget = target;
	image->pixelsWide = pixelsWide;
	image->pixelsHigh = pixelsHigh;
	image->scaleFactor = 1;
	image->freeCallbackContext = freeCallbackContext;
	// From here the heap knows the image and has ZelImage_free as the function that disposes of
	// it.
	ZelRegister(image, ZelImage_free);
	{
		std::lock_guard<std::mutex> lock(liveMutex);
		liveImages.insert(image);
	}
	// The free callback goes with the texture, not the image, since several images can share one
	// texture. For a buffer image the name is 0 here, and uploadPendingPixels retains the real
	// texture later.
	ZelGlTexture_retain(name, (ZelGlTextureFreeCallback)freeCallback, freeCallbackContext);
	return image;
}

// An image of a texture the client frees through `freeCallback`; `function`
// names the caller in log lines.
ZelImage makeClientOwned(GLuint name, GLuint internalFormat, GLuint target, unsigned long pixelsWide,
                         unsigned long pixelsHigh, ZelImageFreeCallback freeCallback, void *freeCallbackContext,
                         const char *function)
{
	// Without a callback the client could not be told when its texture is no longer used.
	if (!freeCallback)
	{
		ZelLog(ZEL_SOURCE_PATH, __LINE__, function, "Error: freeCallback may not be NULL.");
		return nullptr;
	}
	if (name == 0 || !isValidSize(pixelsWide, pixelsHigh, function))
		return nullptr;
	return makeRecord(name, internalFormat, target, pixelsWide, pixelsHigh, freeCallback, freeCallbackContext);
}

std::string constantName(GLenum constant)
{
	// The returned string is an allocation; it is copied and freed here so that callers can use
	// the result inside a larger expression.
	char *name = ZelGl_stringForConstant(constant);
	std::string text = name;
	free(name);
	return text;
}

unsigned long roundUp(unsigned long value, unsigned long multiple)
{
	// Integer division drops the remainder: 9 to a multiple of 4 is (9 + 3) / 4 * 4 = 12, while 12
	// stays 12. `multiple` must not be 0.
	return (value + multiple - 1) / multiple * multiple;
}

} // namespace

extern "C" ZelImage ZelImage_make(GLuint glTextureName, GLuint glInternalFormat, unsigned long pixelsWide,
                                  unsigned long pixelsHigh)
{
	if (glTextureName == 0 || glInternalFormat == 0 || !isValidSize(pixelsWide, pixelsHigh, __func__))
		return nullptr;
	// With no free callback, the texture goes back to its pool when its last user releases it.
	return makeRecord(glTextureName, glInternalFormat, GL_TEXTURE_2D, pixelsWide, pixelsHigh, nullptr, nullptr);
}

extern "C" ZelImage ZelImage_makeClientOwned(GLuint glTextureName, GLuint glInternalFormat, unsigned long pixelsWide,
                                             unsigned long pixelsHigh, ZelImageFreeCallback freeCallback,
                                             void *freeCallbackContext)
{
	return makeClientOwned(glTextureName, glInternalFormat, GL_TEXTURE_2D, pixelsWide, pixelsHigh, freeCallback,
	                       freeCallbackContext, __func__);
}

extern "C" ZelImage ZelImage_makeClientOwnedGlTextureRectangle(GLuint glTextureName, GLuint glInternalFormat,
                                                               unsigned long pixelsWide, unsigned long pixelsHigh,
                                                               ZelImageFreeCallback freeCallback,
                                                               void *freeCallbackContext)
{
	// Differs from the plain client-owned maker in the target alone. The target is kept in the
	// record because releasing the texture and the summary both need it.
	return makeClientOwned(glTextureName, glInternalFormat, GL_TEXTURE_RECTANGLE, pixelsWide, pixelsHigh, freeCallback,
	                       freeCallbackContext, __func__);
}

ZelImage ZelImage_makeFromBuffer(const void *pixels, GLuint format, unsigned long pixelsWide, unsigned long pixelsHigh,
                                 ZelImageColorDepth colorDepth, ZelImageFreeBufferBlock freeBlock)
{
	// A stride of 0 stands for tightly packed rows.
	return ZelImage_makeFromBufferWithStride(pixels, format, pixelsWide, pixelsHigh, 0, colorDepth,
	                                         std::move(freeBlock));
}

// On success the image owns `pixels`: freeBlock is either run here, once the rows have been
// repacked, or handed to the CPU cache with the buffer. On a NULL result freeBlock has not been
// run and the buffer is still the caller's.
ZelImage ZelImage_makeFromBufferWithStride(const void *pixels, GLuint format, unsigned long pixelsWide,
                                           unsigned long pixelsHigh, unsigned long bytesPerRow,
                                           ZelImageColorDepth colorDepth, ZelImageFreeBufferBlock freeBlock)
{
	if (!pixels || pixelsWide == 0 || pixelsHigh == 0)
		return nullptr;
	if (!freeBlock)
	{
		// exchange returns the old value, so one thread alone sees false and the warning and
		// backtrace are logged once per process.
		static std::atomic<bool> warned{false};
		if (!warned.exchange(true))
		{
			ZEL_LOG("ZelImage_makeFromBuffer() and ZelImage_makeFromBufferWithStride() now take ownership of "
			        "`pixels`, and therefore `freeCallback` is required.  Since there's no `freeCallback`, I'm "
			        "giving up and outputting an empty image.  Please update the plugin listed in the backtrace "
			        "below.");
			ZelLog_backtrace();
		}
		return nullptr;
	}
	if (!isValidSize(pixelsWide, pixelsHigh, __func__))
		return nullptr;
	// Refused here rather than when the texture is first needed, far from the
	// caller that gave them.
	switch (format)
	{
	case GL_BGRA:
	case GL_RGBA:
	case GL_RGB:
	case GL_BGR:
	case GL_LUMINANCE:
	case GL_LUMINANCE_ALPHA:
		break;
	default:
		ZEL_LOG("Error: Can't make an image of pixels in format %s.", constantName(format).c_str());
		return nullptr;
	}

	GLuint internalFormat = ZelImageColorDepth_getGlInternalFormat(format, colorDepth);
	unsigned long bytesPerChannel = colorDepth == ZelImageColorDepth_8    ? 1
	                                : colorDepth == ZelImageColorDepth_16 ? 2
	                                                                      : 4;
	// For 16-bit GL_BGRA this is 4 channels times 2 bytes, 8 bytes a pixel, so a row of 100 pixels
	// takes 800 bytes.
	unsigned long bytesPerPixel = ZelGlTexture_getChannelCount(format) * bytesPerChannel;
	GLenum pixelType = colorDepth == ZelImageColorDepth_8    ? ZelGlTexture_getType(format)
	                   : colorDepth == ZelImageColorDepth_16 ? GL_HALF_FLOAT
	                                                         : GL_FLOAT;
	unsigned long rowBytes = pixelsWide * bytesPerPixel;

	// How GL reads the rows: tightly packed, at an alignment the rows are
	// padded to, with a row length of whole pixels, or repacked here.
	int alignment = 1;
	// Counted in pixels, as GL_UNPACK_ROW_LENGTH expects; 0 makes GL use the image width.
	unsigned long rowLength = 0;
	bool repack = false;
	// A stride of 0 or exactly rowBytes leaves the tight defaults in place: alignment 1, no row
	// length, no copy.
	if (bytesPerRow != 0 && bytesPerRow != rowBytes)
	{
		if (bytesPerRow < rowBytes)
		{
			ZEL_LOG("Not sure how to handle this stride:");
			ZEL_LOG("\t%lux%lu", pixelsWide, pixelsHigh);
			ZEL_LOG("\tbytesPerRow   = %lu", bytesPerRow);
			ZEL_LOG("\tbytesPerPixel = %lu", bytesPerPixel);
			// Both sides are cast to signed before subtracting, because the stride is the smaller
			// one here and an unsigned difference would wrap.
			ZEL_LOG("\tleftoverBytes = %ld", (long)bytesPerRow - (long)rowBytes);
			return nullptr;
		}
		// Take 3 pixels of 8-bit RGB, 9 bytes a row. A stride of 12 gives alignment 4, 10 gives
		// alignment 2 and 16 gives alignment 8. A stride of 18 matches no alignment but is a
		// multiple of 3 bytes, so the row length is 6 pixels. A stride of 13 fits none of these
		// and the rows are copied.
		if (roundUp(rowBytes, 4) == bytesPerRow)
			alignment = 4;
		else if (roundUp(rowBytes, 2) == bytesPerRow)
			alignment = 2;
		else if (roundUp(rowBytes, 8) == bytesPerRow)
			alignment = 8;
		else if (bytesPerRow % bytesPerPixel == 0)
			rowLength = bytesPerRow / bytesPerPixel;
		else
			repack = true;
	}

	void *repacked = nullptr;
	if (repack)
	{
		repacked = malloc(rowBytes * pixelsHigh);
		if (!repacked)
			return nullptr;
		// The source advances by the caller's stride and the copy by rowBytes, which drops the
		// padding at the end of each row.
		for (unsigned long y = 0; y < pixelsHigh; ++y)
			memcpy((char *)repacked + y * rowBytes, (const char *)pixels + y * bytesPerRow, rowBytes);
	}

	// No texture yet: ZelImage_getGlTextureName makes it from the kept buffer.
	ZelImage image = makeRecord(0, internalFormat, GL_TEXTURE_2D, pixelsWide, pixelsHigh, nullptr, nullptr);
	// The cache has not taken the packed copy yet, so it is freed here; the caller's buffer is
	// left alone.
	if (!image)
	{
		free(repacked);
		return nullptr;
	}
	// This pointer merely borrows the buffer. Ownership goes to the cache entry stored below, so
	// the buffer must stay in the cache for as long as the upload may still need it.
	image->pendingUpload =
	    ZelImagePendingUpload{repacked ? repacked : pixels, false, format, pixelType, alignment, (GLint)rowLength};

	// The key under which a read-back in some format finds this buffer: the
	// format for tightly packed 8-bit rows (and the format a read-back gives
	// for 16- and 32-bit BGRA); padded rows and other deep formats get keys
	// no read-back asks for.
	ZelImageCpuKey key{format};
	// Tight 16-bit BGRA rows are filed under GL_RGBA16F_ARB and tight 32-bit ones under
	// GL_RGBA32F_ARB, the formats a read-back would ask for. Tight 8-bit rows match neither branch
	// and keep their own format as the key.
	if (colorDepth != ZelImageColorDepth_8 && format == GL_BGRA && alignment == 1 && rowLength == 0)
		key.format = colorDepth == ZelImageColorDepth_16 ? GL_RGBA16F_ARB : GL_RGBA32F_ARB;
	else if (colorDepth != ZelImageColorDepth_8 || alignment != 1 || rowLength)
	{
		key.layout = ZelImageCpuLayout::Other;
		// Packs the layout into one number: colour depth in the low bits, alignment from bit 4,
		// row length from bit 8. The largest alignment, 8, becomes 128 and so stays clear of the
		// row length; a row length of 6 adds 1536.
		key.detail = (unsigned int)colorDepth | (unsigned int)alignment << 4 | (unsigned int)rowLength << 8;
	}
	// The real distance between stored rows. With a row length it is the caller's stride;
	// otherwise padding rebuilds it, so 9 bytes at alignment 4 give 12. The repacked copy doesn't
	// use this value, as its rows are rowBytes apart.
	unsigned long storedRowBytes = rowLength ? bytesPerRow : roundUp(rowBytes, (unsigned long)alignment);

	if (repacked)
	{
		// The caller's rows are not needed any more: the image keeps the
		// tightly packed copy.
		freeBlock(const_cast<void *>(pixels));
		// The packed copy came from malloc, so its free block is plain free and not the caller's
		// block, which has just been used up.
		image->cpuCache().store(key, repacked, (const unsigned char *)repacked, (ptrdiff_t)rowBytes,
		                        [](void *buffer) { free(buffer); });
	}
	else
		image->cpuCache().store(key, const_cast<void *>(pixels), (const unsigned char *)pixels,
		                        (ptrdiff_t)storedRowBytes, std::move(freeBlock));
	return image;
}

// Takes 8-bit BGRA rows in either vertical order. bytesPerRow is the signed step from the bottom
// row to the one above it: for 300 rows of 1600 bytes stored top row first, bottomRow is buffer +
// 299 * 1600 and the step is -1600. On a NULL result freeBlock has not been run.
ZelImage ZelImage_makeFromRows(void *buffer, const void *bottomRow, ptrdiff_t bytesPerRow, unsigned long pixelsWide,
                               unsigned long pixelsHigh, ZelImageFreeBufferBlock freeBlock)
{
	if (!buffer || !bottomRow || !freeBlock || !isValidSize(pixelsWide, pixelsHigh, __func__))
		return nullptr;
	// The sign gives the direction alone, so the length is checked on the absolute value: 100
	// pixels need 400 bytes, which -400 satisfies and 396 does not.
	if ((unsigned long)(bytesPerRow < 0 ? -bytesPerRow : bytesPerRow) < pixelsWide * 4)
	{
		ZEL_LOG("Error: Rows of %ld bytes are too short for %lu pixels.", (long)bytesPerRow, pixelsWide);
		return nullptr;
	}
	ZelImage image = makeRecord(0, ZelImageColorDepth_getGlInternalFormat(GL_BGRA, ZelImageColorDepth_8), GL_TEXTURE_2D,
	                            pixelsWide, pixelsHigh, nullptr, nullptr);
	if (!image)
		return nullptr;
	// No pixel pointer is kept, because GL can't step through rows backwards. The `true` makes
	// uploadPendingPixels ask the cache for a BGRA buffer instead, and alignment 1 with row length
	// 0 reads that buffer as tight rows.
	image->pendingUpload = ZelImagePendingUpload{nullptr, true, GL_BGRA, ZelGlTexture_getType(GL_BGRA), 1, 0};
	ZelImageCpuKey key{GL_BGRA};
	// A negative step also differs from the tight stride, so bottom-up access to a top-down buffer
	// is marked as Rows and is not mistaken for a plain tight BGRA buffer.
	if (bytesPerRow != (ptrdiff_t)pixelsWide * 4)
		key.layout = ZelImageCpuLayout::Rows;
	image->cpuCache().store(key, buffer, (const unsigned char *)bottomRow, bytesPerRow, std::move(freeBlock));
	return image;
}

namespace
{
// The texture name as it is now, without making it (0: not made yet).
GLuint madeTexture(ZelImage image)
{
	// atomic_ref allows an atomic load from a field that is a plain GLuint in the record. The
	// acquire pairs with the release store in ZelImage_getGlTextureName.
	return std::atomic_ref<GLuint>(image->glTextureName).load(std::memory_order_acquire);
}

// Makes the texture of an image made from a CPU buffer and fills it from the
// buffer; inside a perform. The name, or 0 when GL failed (the texture went
// back to its pool).
GLuint uploadPendingPixels(CGLContextObj cgl_ctx, ZelImage image)
{
	const ZelImagePendingUpload &upload = image->pendingUpload;
	const void *pixels = upload.fromRows ? ZelImage_getCachedBuffer(image, upload.format) : upload.pixels;
	if (!pixels)
		return 0;
	auto width = (unsigned short)image->pixelsWide, height = (unsigned short)image->pixelsHigh;
	GLuint texture = ZelGlTexturePool_use(cgl_ctx, ZelGlTexturePool_Allocate, GL_TEXTURE_2D, image->glInternalFormat,
	                                      width, height, upload.format, nullptr);
	if (!texture)
		return 0;
	// Drops errors left by earlier GL calls, so that the check after the upload answers for this
	// upload alone.
	ZelGl_clearErrors();
	glPixelStorei(GL_UNPACK_ALIGNMENT, upload.alignment);
	if (upload.rowLength)
		glPixelStorei(GL_UNPACK_ROW_LENGTH, upload.rowLength);
	// The 2D binding is saved and put back after the upload, so code that runs later in this
	// context finds its own texture still bound.
	GLint previous = 0;
	glGetIntegerv(GL_TEXTURE_BINDING_2D, &previous);
	glBindTexture(GL_TEXTURE_2D, texture);
	glTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, width, height, upload.format, upload.pixelType, pixels);
	glBindTexture(GL_TEXTURE_2D, (GLuint)previous);
	// Back to GL's defaults, 4 and 0. The unpack settings belong to the context, so leaving them
	// changed would skew the next upload made there.
	glPixelStorei(GL_UNPACK_ALIGNMENT, 4);
	if (upload.rowLength)
		glPixelStorei(GL_UNPACK_ROW_LENGTH, 0);
	// The texture has not been retained yet, so on an error it is handed straight back to the pool
	// rather than released.
	if (ZGL(cgl_ctx) != 0)
	{
		ZelGlTexturePool_disuse(ZelGlTexturePool_Allocate, GL_TEXTURE_2D, image->glInternalFormat, width, height,
		                        texture);
		return 0;
	}
	// Submits the upload before the caller publishes the name to other threads.
	glFlushRenderAPPLE();
	// The image's own use of the texture, balanced by ZelGlTexture_release in ZelImage_free.
	ZelGlTexture_retain(texture, nullptr, nullptr);
	return texture;
}
} // namespace

// Returns 0 for NULL. The first call on a buffer image may wait for the GL lock and upload the
// pixels; later calls just load the name. After a failed upload the stored name is still 0, so the
// next call tries again.
extern "C" GLuint ZelImage_getGlTextureName(ZelImage image)
{
	if (!image)
		return 0;
	if (GLuint name = madeTexture(image))
		return name;
	// Made under the GL lock, so a thread that waited for it finds the first
	// one's texture.
	GLuint name = 0;
	ZelGlContext_perform(
	    [&](CGLContextObj cgl_ctx)
	    {
		    name = madeTexture(image);
		    if (name)
			    return;
		    name = uploadPendingPixels(cgl_ctx, image);
		    if (name)
			    std::atomic_ref<GLuint>(image->glTextureName).store(name, std::memory_order_release);
	    });
	if (!name)
		ZEL_LOG("Error: Couldn't make the texture of a %lux%lu image from its pixels.", image->pixelsWide,
		        image->pixelsHigh);
	return name;
}

// Meant to be run by the heap through the registration in makeRecord; holders call
// ZelImage_release instead. The image leaves the live set first, so ZelImage_isLive refuses its
// address before its contents are torn down.
extern "C" void ZelImage_free(ZelImage image)
{
	if (!image)
		return;
	{
		std::lock_guard<std::mutex> lock(liveMutex);
		liveImages.erase(image);
	}
	// The texture goes back to its pool (or to its client) without GL work:
	// the texture holds its own copy of the pixels. A texture never made has
	// nothing to give back.
	if (GLuint texture = madeTexture(image))
		ZelGlTexture_release(ZelGlTexturePool_Allocate, image->glTextureTarget, image->glInternalFormat,
		                     (unsigned short)image->pixelsWide, (unsigned short)image->pixelsHigh, texture);
	image->cpuCache().~ZelImageCpuCache(); // its CPU copies go to their free blocks
	// Gives up the reference taken in ZelImage_setOrigin.
	ZelRelease(image->origin.source);
	free(image);
}

void ZelImage_setOrigin(ZelImage image, const void *kind, void *source, uint64_t stamp)
{
	if (!image)
		return;
	// The new source is retained before the old one is released. If both are the same object and
	// this image holds its last reference, the opposite order would free it too early. `kind` is
	// stored as a bare pointer and not counted.
	ZelRetain(source);
	ZelRelease(image->origin.source);
	image->origin = {kind, source, stamp};
}

void ZelImage_copyOrigin(ZelImage to, ZelImage from)
{
	// The copy takes its own reference to the source, so `from` may go away afterwards. A NULL on
	// either side, or copying an image to itself, does nothing.
	if (to && from && to != from)
		ZelImage_setOrigin(to, from->origin.kind, from->origin.source, from->origin.stamp);
}

extern "C" void ZelImage_retain(ZelImage image)
{
	ZelRetain(image);
}

extern "C" void ZelImage_release(ZelImage image)
{
	ZelRelease(image);
}

extern "C" bool ZelImage_isLive(const void *image)
{
	if (!image)
		return false;
	{
		// The inner block releases the lock before the heap is asked, so liveMutex is not held
		// during that call.
		std::lock_guard<std::mutex> lock(liveMutex);
		if (!liveImages.count(image))
			return false;
	}
	// Both records have to agree: the address was made by makeRecord and has not been through
	// ZelImage_free, and the heap still has it registered.
	return ZelHeap_isRegistered(image);
}

// --- wrap mode

extern "C" void ZelImage_setWrapMode(ZelImage image, ZelImageWrapMode wrapMode)
{
	if (!image)
		return;
	GLint mode;
	switch (wrapMode)
	{
	case ZelImageWrapMode_ClampEdge:
		mode = GL_CLAMP_TO_EDGE;
		break;
	case ZelImageWrapMode_Repeat:
		mode = GL_REPEAT;
		break;
	case ZelImageWrapMode_MirroredRepeat:
		mode = GL_MIRRORED_REPEAT;
		break;
	default:
		mode = GL_CLAMP_TO_BORDER;
		break;
	}
	// Makes the texture if need be, so setting a wrap mode on a buffer image can trigger its
	// upload. The mode belongs to the texture, so other images that share it change as well.
	GLuint texture = ZelImage_getGlTextureName(image);
	if (!texture)
		return;
	// Set on the texture object itself, so that whatever the caller has bound
	// stays bound.
	ZelGlContext_perform(
	    [&](CGLContextObj cgl_ctx)
	    {
		    glTextureParameteri(texture, GL_TEXTURE_WRAP_S, mode);
		    glTextureParameteri(texture, GL_TEXTURE_WRAP_T, mode);
		    ZGL(cgl_ctx);
		    glFlushRenderAPPLE();
	    });
}

extern "C" ZelImageWrapMode ZelImage_getWrapMode(ZelImage image)
{
	if (!image)
		return ZelImageWrapMode_None;
	GLuint texture = ZelImage_getGlTextureName(image);
	if (!texture)
		return ZelImageWrapMode_None;
	// If nothing is written to it, 0 matches no case below and reads as None. Reading the S
	// direction is enough for modes set by ZelImage_setWrapMode, which gives S and T the same
	// value.
	GLint mode = 0;
	ZelGlContext_perform([&](CGLContextObj) { glGetTextureParameteriv(texture, GL_TEXTURE_WRAP_S, &mode); });
	switch (mode)
	{
	case GL_MIRRORED_REPEAT:
		return ZelImageWrapMode_MirroredRepeat;
	case GL_CLAMP_TO_EDGE:
		return ZelImageWrapMode_ClampEdge;
	case GL_REPEAT:
		return ZelImageWrapMode_Repeat;
	default:
		return ZelImageWrapMode_None;
	}
}

extern "C" bool ZelImage_isPopulated(ZelImage image)
{
	return image && image->pixelsWide > 0 && image->pixelsHigh > 0;
}

extern "C" ZelRectangle ZelImage_getRectangle(ZelImage image)
{
	if (!ZelImage_isPopulated(image))
		return ZelRectangle_make(0, 0, 0, 0);
	// The width is fixed at 2 and the height follows the aspect ratio: 1920x1080 gives 2 * 1080 /
	// 1920 = 1.125. The check above also keeps a zero width out of the division.
	return ZelRectangle_make(0, 0, 2, 2.f * (float)image->pixelsHigh / (float)image->pixelsWide);
}

// --- comparison

extern "C" bool ZelImage_areEqualWithinTolerance(ZelImage a, ZelImage b, unsigned char tolerance)
{
	if (!a && !b)
		return true;
	if (!a || !b)
		return false;
	if (a->pixelsWide != b->pixelsWide || a->pixelsHigh != b->pixelsHigh)
		return false;
	// One texture is one picture. A texture not made yet is no other image's,
	// so nothing is made here.
	if (a == b)
		return true;
	if (GLuint texture = madeTexture(a); texture && texture == madeTexture(b))
		return true;

	// Both images are read as 4 bytes a pixel in the order blue, green, red, alpha, whatever their
	// own formats, so one index addresses the same pixel in both.
	const unsigned char *pa = ZelImage_getBuffer(a, GL_BGRA);
	const unsigned char *pb = ZelImage_getBuffer(b, GL_BGRA);
	if (!pa || !pb)
		return false; // pixels that can't be read are not known to be equal
	unsigned int channelsA = ZelGlTexture_getChannelCount(a->glInternalFormat);
	unsigned int channelsB = ZelGlTexture_getChannelCount(b->glInternalFormat);
	unsigned long width = a->pixelsWide;
	unsigned long pixels = a->pixelsWide * a->pixelsHigh;
	// The bytes are widened to int, so 3 - 250 is -247 and doesn't wrap. The tolerance is
	// inclusive: with 5, 100 matches 105 but not 106.
	auto differ = [tolerance](int x, int y) { return abs(x - y) > tolerance; };

	// A grey picture may be stored with one channel in one image and four in the other, so this
	// pairing has its own rule, whichever side has the four.
	if ((channelsA == 4 && channelsB == 1) || (channelsA == 1 && channelsB == 4))
	{
		const unsigned char *four = channelsA == 4 ? pa : pb;
		const unsigned char *one = channelsA == 4 ? pb : pa;
		for (unsigned long p = 0; p < pixels; ++p)
		{
			const unsigned char *f = four + p * 4, *o = one + p * 4;
			// The one-channel image is read from its red byte, index 2, and compared with blue,
			// green and red of the other; alpha is compared with alpha. Bytes 80,80,80,255 thus
			// match a one-channel pixel whose red is 80 and alpha 255.
			bool different = differ(f[0], o[2]) || differ(f[1], o[2]) || differ(f[2], o[2]) || differ(f[3], o[3]);
			if (!different)
				continue;
			if (ZelIsDebugEnabled())
			{
				const unsigned char *x = pa + p * 4, *y = pb + p * 4;
				int ar = x[2], ag = channelsA == 1 ? x[2] : x[1], ab = channelsA == 1 ? x[2] : x[0];
				int br = y[2], bg = channelsB == 1 ? y[2] : y[1], bb = channelsB == 1 ? y[2] : y[0];
				// The pixel index splits into column and row: 250 in an image 100 wide is (50,2).
				ZEL_LOG("Difference found at pixel coordinate (%ld,%ld): RGBA %d,%d,%d,%d vs %d,%d,%d,%d",
				        (long)(p % width), (long)(p / width), ar, ag, ab, x[3], br, bg, bb, y[3]);
			}
			return false;
		}
		return true;
	}

	// Other channel pairings are compared byte for byte, stopping at the first difference.
	unsigned long bytes = pixels * 4;
	for (unsigned long i = 0; i < bytes; ++i)
	{
		if (!differ(pa[i], pb[i]))
			continue;
		if (ZelIsDebugEnabled())
		{
			// Byte 1001 belongs to pixel 250, and its remainder 1 is that pixel's green byte.
			unsigned long p = i / 4;
			const unsigned char *x = pa + p * 4, *y = pb + p * 4;
			ZEL_LOG("Difference found at pixel coordinate (%ld,%ld): abs(%d - %d) > %d (RGBA %d,%d,%d,%d vs "
			        "%d,%d,%d,%d)",
			        (long)(p % width), (long)(p / width), pa[i], pb[i], tolerance, x[2], x[1], x[0], x[3], y[2], y[1],
			        y[0], y[3]);
		}
		return false;
	}
	return true;
}

extern "C" bool ZelImage_areEqual(ZelImage a, ZelImage b)
{
	return ZelImage_areEqualWithinTolerance(a, b, 0);
}

extern "C" bool ZelImage_isLessThan(ZelImage a, ZelImage b)
{
	// NULL sorts after an image, and two NULLs are not less than each other. Otherwise width
	// decides, then height; two images of one size rank as equivalent even if their pixels differ,
	// so this order says nothing about content.
	if (!a || !b)
		return a && !b;
	if (a->pixelsWide != b->pixelsWide)
		return a->pixelsWide < b->pixelsWide;
	return a->pixelsHigh < b->pixelsHigh;
}

// --- JSON, text and summary

extern "C" json_object *ZelImage_getJson(ZelImage image)
{
	if (!image)
		return nullptr;
	json_object *js = json_object_new_object();
	// The address is written without a retain, so it can be read back just in this process and
	// while something else keeps the image alive.
	json_object_object_add(js, "pointer", json_object_new_int64((int64_t)(intptr_t)image));
	return js;
}

extern "C" ZelImage ZelImage_makeFromJsonWithDimensions(json_object *js, unsigned long pixelsWide,
                                                        unsigned long pixelsHigh)
{
	if (!js || !json_object_is_type(js, json_type_object))
		return nullptr;

	json_object *o = nullptr;
	if (json_object_object_get_ex(js, "pointer", &o))
	{
		// Only the address of an image alive in this process is an image.
		auto *image = (ZelImage)(intptr_t)json_object_get_int64(o);
		// The number is not dereferenced until ZelImage_isLive has accepted it. The type test is
		// needed because json-c also converts other types, such as a string of digits, to an
		// integer.
		if (!json_object_is_type(o, json_type_int) || !ZelImage_isLive(image))
		{
			ZEL_DEBUG_LOG("Warning: %s names no image of this process.", json_object_to_json_string_ext(js, 0));
			return nullptr;
		}
		// Without a new size, the caller gets the very same image and not a copy.
		if ((pixelsWide == 0 && pixelsHigh == 0) ||
		    (pixelsWide == image->pixelsWide && pixelsHigh == image->pixelsHigh))
			return image;
		// One dimension given: the other stays the image's own.
		if (pixelsWide == 0)
			pixelsWide = image->pixelsWide;
		// For a 200x100 image, a request of 50 by 0 becomes 50x100.
		if (pixelsHigh == 0)
			pixelsHigh = image->pixelsHigh;
		GLuint texture = ZelImage_getGlTextureName(image);
		if (!texture)
			return nullptr;
		// A second record on the same texture, which retains it for itself. No pixels are
		// resampled; the new image merely reports other dimensions.
		ZelImage resized = ZelImage_make(texture, image->glInternalFormat, pixelsWide, pixelsHigh);
		if (resized)
		{
			// ZelImage_make records GL_TEXTURE_2D and a scale factor of 1, so a rectangle texture
			// and its scale have to be carried over by hand.
			resized->glTextureTarget = image->glTextureTarget;
			resized->scaleFactor = image->scaleFactor;
		}
		return resized;
	}

	json_object *wideJs = nullptr, *highJs = nullptr;
	if (!json_object_object_get_ex(js, "pixelsWide", &wideJs) || !json_object_object_get_ex(js, "pixelsHigh", &highJs))
		return nullptr;
	// Kept signed until the check below, since -1 cast to unsigned long would become a huge size
	// instead of being caught as negative.
	int64_t wide = json_object_get_int64(wideJs);
	int64_t high = json_object_get_int64(highJs);
	if (wide <= 0 || high <= 0 || !isValidSize((unsigned long)wide, (unsigned long)high, __func__))
		return nullptr;
	// A colour image takes neither the requested size nor the scale factor;
	// the interprocess form reads both.
	if (json_object_object_get_ex(js, "color", &o))
		return ZelImage_makeColorImage((unsigned long)wide, (unsigned long)high, ZelColor_makeFromJson(o));
	if (json_object_object_get_ex(js, "ioSurface", &o))
	{
		if (pixelsWide != 0 || pixelsHigh != 0)
		{
			// A dimension not requested is checked as the one in the JSON: with 640x480 in the
			// JSON and a request of 320 by 0, 320x480 is tested. The call below still gets the
			// request as given, zeros included.
			if (!isValidSize(pixelsWide ? pixelsWide : (unsigned long)wide,
			                 pixelsHigh ? pixelsHigh : (unsigned long)high, __func__))
				return nullptr;
		}
		return ZelImage_makeFromInterprocessJson(js, pixelsWide, pixelsHigh);
	}
	return nullptr;
}

extern "C" ZelImage ZelImage_makeFromJson(json_object *js)
{
	// Zeros ask for the image at its own size.
	return ZelImage_makeFromJsonWithDimensions(js, 0, 0);
}

ZEL_TYPE_STRING_FORMS(ZelImage, ZelImage)

extern "C" char *ZelImage_getSummary(ZelImage image)
{
	if (!image)
		return ZelType_copySummary("No image");
	const char *formatText;
	switch (image->glInternalFormat)
	{
	case GL_RGB:
		formatText = "RGB, each channel 8-bit unsigned integer";
		break;
	case GL_RGBA:
		formatText = "RGBA, each channel 8-bit unsigned integer";
		break;
	case GL_LUMINANCE8:
		formatText = "intensity, 8-bit unsigned integer";
		break;
	case GL_LUMINANCE8_ALPHA8:
		formatText = "intensity+alpha, each channel 8-bit unsigned integer";
		break;
	case GL_DEPTH_COMPONENT:
	case GL_LUMINANCE16F_ARB:
		formatText = "intensity, 16-bit signed float";
		break;
	case GL_LUMINANCE_ALPHA16F_ARB:
		formatText = "intensity+alpha, each channel 16-bit signed float";
		break;
	case GL_RGB16F_ARB:
		formatText = "RGB, each channel 16-bit signed float";
		break;
	case GL_RGBA16F_ARB:
		formatText = "RGBA, each channel 16-bit signed float";
		break;
	case GL_LUMINANCE32F_ARB:
		formatText = "intensity, 32-bit signed float";
		break;
	case GL_LUMINANCE_ALPHA32F_ARB:
		formatText = "intensity+alpha, each channel 32-bit signed float";
		break;
	case GL_RGB32F_ARB:
		formatText = "RGB, each channel 32-bit signed float";
		break;
	case GL_RGBA32F_ARB:
		formatText = "RGBA, each channel 32-bit signed float";
		break;
	default:
		formatText = "(unknown)";
		break;
	}
	// Held in local strings so that the c_str pointers stay valid while the summary is formatted.
	std::string target = constantName(image->glTextureTarget);
	std::string internalFormat = constantName(image->glInternalFormat);
	// Asking for the texture name can make a buffer image's texture, so a summary may wait for the
	// GL lock; the ID reads 0 if that fails.
	return ZelText_format("<div>%lu×%lu pixels @ %gx</div><div>%s</div><div>OpenGL: %s, %s, ID %u</div>",
	                      image->pixelsWide, image->pixelsHigh, (double)image->scaleFactor, formatText, target.c_str(),
	                      internalFormat.c_str(), ZelImage_getGlTextureName(image));
}
