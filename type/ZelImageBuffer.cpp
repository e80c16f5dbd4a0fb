// Reading an image's pixels back into CPU memory, once per format, and the
// queries built on it; the recycling of large pixel buffers.
//
// Read-back buffers are recycled, and so are the buffers of images made for
// every video frame (ZelImage_takePixelBuffer). A buffer belongs to its image
// until the image is freed (callers borrow it for as long as they hold the
// image); then it goes back to a small pool by size, and the next buffer of
// that size is taken from there. A video frame read back, received or resized
// every frame (8 MB at 1080p) thus reuses pages that are already mapped
// instead of having fresh ones zero-filled by the system, which cost more
// than the copy into them. The pool is bounded in count and bytes, and
// forgets buffers nobody asked for within a few seconds; small buffers are
// not pooled at all.
#include "ZelImage.h"
#include "ZelImageReadBack.h"

#include "ZelKeptMemory.h"
#include "ZelLog.h"

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <sys/mman.h>
#include <vector>

namespace
{
class RecycledBuffers
{
  public:
	// A buffer of exactly `size` bytes, recycled when one is free; NULL when
	// memory is short. The caller gives it back with giveBack.
	void *take(size_t size)
	{
		if (size >= smallestPooled)
		{
			std::lock_guard<std::mutex> lock(mutex);
			forgetIdle(Clock::now());
			// The most recently given back is the likeliest to be in the caches.
			for (size_t i = buffers.size(); i-- > 0;)
				if (buffers[i].size == size)
				{
					void *buffer = buffers[i].buffer;
					heldBytes -= size;
					buffers.erase(buffers.begin() + (ptrdiff_t)i);
					return buffer;
				}
		}
		if (size >= hugePage)
			return takeHuge(size);
		// Aligned to cache lines, so that whole rows can be written past the
		// caches; free() takes it back like any other.
		if (size >= smallestPooled)
			return aligned_alloc(64, (size + 63) / 64 * 64);
		return malloc(size);
	}

	// A frame's buffer on whole huge pages where the system gives them: a
	// frame is copied or scaled end to end every time, and on small pages
	// those passes spend a good part of their time on address translation
	// (about a tenth of the relay's). Still from the C allocator, so free()
	// takes it back; without huge pages it is an ordinary aligned buffer.
	static void *takeHuge(size_t size)
	{
		size_t rounded = (size + hugePage - 1) / hugePage * hugePage;
		void *buffer = aligned_alloc(hugePage, rounded);
		if (buffer)
			madvise(buffer, rounded, MADV_HUGEPAGE);
		return buffer;
	}

	void giveBack(void *buffer, size_t size)
	{
		if (!buffer)
			return;
		if (size < smallestPooled || size > mostBytes)
			return free(buffer);
		std::vector<void *> unwanted;
		{
			std::lock_guard<std::mutex> lock(mutex);
			Clock::time_point now = Clock::now();
			forgetIdle(now, &unwanted);
			buffers.push_back({buffer, size, now});
			heldBytes += size;
			// Over a bound: the oldest go first.
			while (buffers.size() > mostBuffers || heldBytes > mostBytes)
			{
				unwanted.push_back(buffers.front().buffer);
				heldBytes -= buffers.front().size;
				buffers.erase(buffers.begin());
			}
		}
		for (void *b : unwanted)
			free(b);
	}

	size_t bytesHeld()
	{
		std::lock_guard<std::mutex> lock(mutex);
		return heldBytes;
	}

	static constexpr size_t smallestPooled = 64 * 1024;
	static constexpr size_t hugePage = 2 * 1024 * 1024;
	static constexpr size_t mostBuffers = 24;
	static constexpr size_t mostBytes = 128 * 1024 * 1024;

  private:
	using Clock = std::chrono::steady_clock;
	static constexpr std::chrono::seconds idleLifetime{5};

	struct Entry
	{
		void *buffer;
		size_t size;
		Clock::time_point givenBack;
	};

	// Frees (or hands to `unwanted`, to free outside the lock) the buffers
	// given back longer ago than the idle lifetime; oldest first.
	void forgetIdle(Clock::time_point now, std::vector<void *> *unwanted = nullptr)
	{
		size_t idle = 0;
		while (idle < buffers.size() && now - buffers[idle].givenBack > idleLifetime)
		{
			if (unwanted)
				unwanted->push_back(buffers[idle].buffer);
			else
				free(buffers[idle].buffer);
			heldBytes -= buffers[idle].size;
			++idle;
		}
		buffers.erase(buffers.begin(), buffers.begin() + (ptrdiff_t)idle);
	}

	std::mutex mutex;
	std::vector<Entry> buffers; // in the order they were given back
	size_t heldBytes = 0;
};

// Never destroyed: images may be freed by threads still running at exit.
RecycledBuffers &recycled()
{
	static auto *buffers = new RecycledBuffers;
	return *buffers;
}

struct ReadFormat
{
	GLuint requested;
	unsigned int channels;
	unsigned int bytesPerChannel;
	GLenum readFormat;
	GLenum type;
};

const ReadFormat readFormats[] = {
    {GL_RGB, 3, 1, GL_RGB, GL_UNSIGNED_BYTE},
    {GL_BGR, 3, 1, GL_BGR, GL_UNSIGNED_BYTE},
    {GL_RGBA, 4, 1, GL_RGBA, GL_UNSIGNED_BYTE},
    {GL_BGRA, 4, 1, GL_BGRA, GL_UNSIGNED_BYTE},
    {GL_RGBA16I_EXT, 4, 2, GL_BGRA, GL_UNSIGNED_SHORT},
    {GL_RGBA16F_ARB, 4, 2, GL_BGRA, GL_HALF_FLOAT},
    {GL_RGBA32F_ARB, 4, 4, GL_BGRA, GL_FLOAT},
    {GL_LUMINANCE, 1, 1, GL_LUMINANCE, GL_UNSIGNED_BYTE},
    {GL_LUMINANCE_ALPHA, 2, 1, GL_LUMINANCE_ALPHA, GL_UNSIGNED_BYTE},
    {GL_DEPTH_COMPONENT16, 1, 2, GL_DEPTH_COMPONENT, GL_UNSIGNED_SHORT},
    {GL_R16, 1, 2, GL_RED, GL_UNSIGNED_SHORT},
};

const ReadFormat *findReadFormat(GLuint format)
{
	for (const ReadFormat &f : readFormats)
		if (f.requested == format)
			return &f;
	return nullptr;
}
} // namespace

namespace
{
// The image's packed pixels in `format` when it holds them in CPU memory:
// those it has, else a packed copy of the rows it was made from (made here,
// once); NULL when it holds neither.
const unsigned char *cachedPacked(ZelImage image, GLuint format)
{
	if (const unsigned char *packed = image->cpuCache().find({format}))
		return packed;
	ptrdiff_t stride = 0;
	const unsigned char *rows = image->cpuCache().find({format, ZelImageCpuLayout::Rows}, &stride);
	if (!rows)
		return nullptr;
	size_t rowBytes = image->pixelsWide * 4, size = rowBytes * image->pixelsHigh;
	auto *packed = (unsigned char *)recycled().take(size);
	if (!packed)
	{
		ZEL_LOG("Error: Couldn't allocate %zu bytes for the pixels.", size);
		return nullptr;
	}
	for (unsigned long y = 0; y < image->pixelsHigh; ++y)
		memcpy(packed + y * rowBytes, rows + (ptrdiff_t)y * stride, rowBytes);
	return image->cpuCache().store({format}, packed, packed, (ptrdiff_t)rowBytes, ZelImage_pixelBufferGiveBack(size));
}
} // namespace

extern "C" const unsigned char *ZelImage_getCachedBuffer(ZelImage image, GLuint format)
{
	return image ? cachedPacked(image, format) : nullptr;
}

extern "C" const unsigned char *ZelImage_getCachedRows(ZelImage image, GLuint format, ptrdiff_t *bytesPerRow)
{
	if (!image)
		return nullptr;
	ptrdiff_t stride = 0;
	const unsigned char *rows = image->cpuCache().find({format}, &stride);
	if (!rows)
		rows = image->cpuCache().find({format, ZelImageCpuLayout::Rows}, &stride);
	if (rows && bytesPerRow)
		*bytesPerRow = stride;
	return rows;
}

extern "C" const unsigned char *ZelImage_getBuffer(ZelImage image, GLuint format)
{
	if (!image)
		return nullptr;
	if (image->glInternalFormat == GL_DEPTH_COMPONENT && format != GL_DEPTH_COMPONENT16)
	{
		ZEL_LOG("Error: Image has format GL_DEPTH_COMPONENT, which must be fetched as GL_DEPTH_COMPONENT16.");
		return nullptr;
	}
	if (const unsigned char *cached = cachedPacked(image, format))
		return cached;

	const ReadFormat *f = findReadFormat(format);
	if (!f)
	{
		char *name = ZelGl_stringForConstant(format);
		ZEL_LOG("Error: Unknown format %s.", name);
		free(name);
		return nullptr;
	}
	size_t rowBytes = (size_t)f->channels * f->bytesPerChannel * image->pixelsWide;
	size_t size = rowBytes * image->pixelsHigh;

	// The read runs on the calling thread under the GL lock; a second reader
	// waits for the GL lock and then finds the first one's buffer.
	const unsigned char *result = nullptr;
	ZelGlContext_perform(
	    [&](CGLContextObj)
	    {
		    if ((result = image->cpuCache().find({format})))
			    return;
		    GLuint texture = ZelImage_getGlTextureName(image);
		    if (!texture)
			    return;
		    auto *buffer = (unsigned char *)recycled().take(size);
		    if (!buffer)
		    {
			    ZEL_LOG("Error: Couldn't allocate %zu bytes for the pixels.", size);
			    return;
		    }
		    while (glGetError() != GL_NO_ERROR)
		    {
		    }
		    bool packed = rowBytes % 4 != 0;
		    if (packed)
			    glPixelStorei(GL_PACK_ALIGNMENT, 1);
		    // Reads exactly the image's rectangle and never writes past the
		    // buffer; a texture smaller than the image, or without storage, is an
		    // error.
		    glGetTextureSubImage(texture, 0, 0, 0, 0, (GLsizei)image->pixelsWide, (GLsizei)image->pixelsHigh, 1,
		                         f->readFormat, f->type, (GLsizei)size, buffer);
		    if (packed)
			    glPixelStorei(GL_PACK_ALIGNMENT, 4);
		    GLenum error = glGetError();
		    if (error != GL_NO_ERROR)
		    {
			    ZEL_LOG("OpenGL Error: %d", error);
			    while (glGetError() != GL_NO_ERROR)
			    {
			    }
			    recycled().giveBack(buffer, size);
			    return;
		    }
		    result = image->cpuCache().store({format}, buffer, buffer, (ptrdiff_t)rowBytes,
		                                     ZelImage_pixelBufferGiveBack(size));
	    });
	return result;
}

extern "C" bool ZelImage_isEmpty(ZelImage image)
{
	if (!image || image->pixelsWide == 0 || image->pixelsHigh == 0)
		return true;
	const unsigned char *pixels = ZelImage_getBuffer(image, GL_BGRA);
	if (!pixels)
		return false; // unknown pixels are not known to be empty
	size_t bytes = (size_t)image->pixelsWide * image->pixelsHigh * 4;
	for (size_t i = 3; i < bytes; i += 4)
		if (pixels[i] != 0)
			return false;
	return true;
}

extern "C" bool ZelImage_isBlackOrTransparent(ZelImage image, unsigned char threshold)
{
	if (!image || image->pixelsWide == 0 || image->pixelsHigh == 0)
		return false;
	const unsigned char *pixels = ZelImage_getBuffer(image, GL_BGRA);
	if (!pixels)
		return false;
	size_t count = (size_t)image->pixelsWide * image->pixelsHigh;
	for (size_t p = 0; p < count; ++p)
	{
		const unsigned char *px = pixels + p * 4;
		if (px[3] == 0)
			continue;
		if (px[0] > threshold || px[1] > threshold || px[2] > threshold)
			return false;
	}
	return true;
}

void *ZelImage_takePixelBuffer(size_t bytes)
{
	return bytes ? recycled().take(bytes) : nullptr;
}

void ZelImage_givePixelBufferBack(void *buffer, size_t bytes)
{
	recycled().giveBack(buffer, bytes);
}

ZelImageFreeBufferBlock ZelImage_pixelBufferGiveBack(size_t bytes)
{
	return [bytes](void *buffer) { recycled().giveBack(buffer, bytes); };
}

extern "C" size_t ZelImage_getRecycledBufferBytes(void)
{
	return recycled().bytesHeld();
}

extern "C" size_t ZelImage_getRecycledBufferLimit(void)
{
	return RecycledBuffers::mostBytes;
}

namespace
{
[[maybe_unused]] const bool recycledBytesTold = (ZelKeptMemory_addReader(ZelImage_getRecycledBufferBytes), true);
} // namespace
