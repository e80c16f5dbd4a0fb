// Texture, buffer and surface pools.
#include "ZelGlPool.h"

#include "ZelDispatch.h"

#include "ZelLog.h"
#include "ZelRules.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <deque>
#include <map>
#include <mutex>
#include <tuple>
#include <unordered_map>
#include <vector>

namespace
{
// Running total of the bytes counted for pool textures, buffers and surfaces, plus what callers
// report through the log functions below. It is atomic because it changes under textureMutex,
// under bufferMutex and with neither held. It is signed because additions and subtractions come
// from separate calls.
std::atomic<long long> vramBytes{0};

// Queues the deletion for a moment when a GL context is at hand, so callers may run on a thread
// without one. The names move into the queued block, which owns them until it runs. An empty list
// queues nothing.
void deleteTexturesLater(std::vector<GLuint> names)
{
	if (names.empty())
		return;
	ZelGlContext_performLater([names = std::move(names)](CGLContextObj)
	                          { glDeleteTextures((GLsizei)names.size(), names.data()); });
}

// --- textures

using TextureKey = std::tuple<GLenum, GLenum, unsigned short, unsigned short>; // target, internal format, size

// What the pool knows of one texture. An entry stays while the texture is in use and while it
// waits in a free list; it goes when the texture is trimmed, fails to get storage on reuse, or is
// handed back to a client through its free callback.
struct TextureInfo
{
	// A target of 0 marks a texture first seen by ZelGlTexture_retain, which is not told its kind;
	// ZelGlTexture_release fills in the rest.
	TextureKey key;
	unsigned long long bytes;
	// False for a texture made with no allocation. It may be pooled like that, and a later request
	// under the same key that wants storage then has to allocate it.
	bool hasStorage;
	bool inPool; // waiting in a free list
	int references;
	ZelGlTextureFreeCallback freeCallback;
	void *freeCallbackContext;
};

struct FreeTexture
{
	GLuint name;
	TextureKey key;
};

// Guards the free lists, their totals and the budget as well as the entries in `textures`. It is
// not recursive, so nothing called under it may come back into the texture functions.
std::mutex textureMutex;
std::unordered_map<GLuint, TextureInfo> textures; // textures the pool made or was given
std::map<TextureKey, std::vector<GLuint>> freeTextures;
std::deque<FreeTexture> freeOrder; // oldest first, for trimming; may hold stale entries
// The sum of `bytes` over the textures waiting in free lists; textures in use are not part of it.
// poolTexture adds to it, and a reuse or a trim subtracts the same entry's bytes, so an entry's
// `bytes` must not change while it is pooled.
unsigned long long freeTextureBytes = 0;
unsigned long freeTextureCount = 0;
// 256 MiB, or 268435456 bytes. A 1920 x 1080 texture at 4 bytes a pixel takes 8294400, so 32 of
// them (265420800) may wait, and a 33rd (273715200) starts the trimming.
unsigned long long textureBudget = 256ull << 20;

unsigned long long textureBytes(GLenum internalFormat, GLenum format, unsigned short width, unsigned short height)
{
	// The cast comes first so that the product is computed in 64 bits: two unsigned shorts would
	// be multiplied as int, which 65535 x 65535 overflows. Example: 640 x 480 in GL_RGBA8 gives
	// 640 * 480 * 4 = 1228800.
	return (unsigned long long)width * height * ZelGlTexture_getBytesPerPixel(internalFormat, format);
}

// Trims the free lists to the budget; with textureMutex held. Returns the
// names to delete.
std::vector<GLuint> trimTextures()
{
	ZEL_ASSERT_HELD(textureMutex);
	std::vector<GLuint> doomed;
	while (freeTextureBytes > textureBudget && !freeOrder.empty())
	{
		// Reuse takes a texture out of its free list but leaves its entry here, so an entry is
		// only a hint. The free list decides whether the texture still waits; if it does not, the
		// entry is dropped and the loop goes on.
		FreeTexture oldest = freeOrder.front();
		freeOrder.pop_front();
		auto list = freeTextures.find(oldest.key);
		if (list == freeTextures.end())
			continue;
		auto &names = list->second;
		auto at = std::find(names.begin(), names.end(), oldest.name);
		if (at == names.end())
			continue; // taken again since
		// A list that runs empty is removed from the map, so that the map does not collect keys
		// for sizes no longer in use. `names` refers into that list and must not be touched
		// afterwards.
		names.erase(at);
		if (names.empty())
			freeTextures.erase(list);
		auto info = textures.find(oldest.name);
		if (info != textures.end())
		{
			freeTextureBytes -= info->second.bytes;
			vramBytes -= (long long)info->second.bytes;
			textures.erase(info);
		}
		--freeTextureCount;
		doomed.push_back(oldest.name);
	}
	return doomed;
}

// Puts a texture into its free list; with textureMutex held.
void poolTexture(GLuint texture, TextureInfo &info)
{
	ZEL_ASSERT_HELD(textureMutex);
	if (info.inPool)
		return;
	// The references and the callback belong to the last user. They are cleared here so that the
	// next one starts at zero and the old callback cannot fire for a texture that has changed
	// hands.
	info.inPool = true;
	info.references = 0;
	info.freeCallback = nullptr;
	info.freeCallbackContext = nullptr;
	freeTextures[info.key].push_back(texture);
	freeOrder.push_back({texture, info.key});
	freeTextureBytes += info.bytes;
	++freeTextureCount;
}

// Shared way back into the pool for textures whose caller is done with them, whatever their
// reference count. The names to delete are gathered under the mutex and queued only after it is
// let go.
void giveBack(int allocation, GLenum target, GLenum internalFormat, unsigned short width, unsigned short height,
              GLuint texture)
{
	std::vector<GLuint> doomed;
	{
		std::lock_guard<std::mutex> lock(textureMutex);
		auto found = textures.find(texture);
		if (found == textures.end())
		{
			// A texture the pool did not make (a client's): adopt it.
			GLenum format = GL_BGRA;
			// The real pixel format is unknown here, so GL_BGRA stands in for it. It matters only
			// for internal formats without a byte size of their own in formatFacts, which then
			// count as 4 bytes a pixel.
			TextureInfo info{{target, internalFormat, width, height},
			                 textureBytes(internalFormat, format, width, height),
			                 allocation != ZelGlTexturePool_NoAllocation,
			                 false,
			                 0,
			                 nullptr,
			                 nullptr};
			// The texture was not counted when it was made, so it is added now; trimTextures
			// subtracts the same amount when it goes.
			vramBytes += (long long)info.bytes;
			found = textures.emplace(texture, info).first;
		}
		poolTexture(texture, found->second);
		// The trim runs after the new texture is in, so a texture bigger than the whole budget can
		// be doomed by the very call that gave it back.
		doomed = trimTextures();
	}
	deleteTexturesLater(std::move(doomed));
}

// Works on the texture bound to `target`. GL's default minifying filter expects mipmaps, and a
// texture with only level 0 would be incomplete and not sample properly. Setting these again on
// each use also undoes what a pooled texture's last user changed. Clamping to the edge is a wrap
// mode that rectangle textures accept.
void makeComplete(GLenum target)
{
	glTexParameteri(target, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
	glTexParameteri(target, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
	glTexParameteri(target, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
	glTexParameteri(target, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
	glTexParameteri(target, GL_TEXTURE_BASE_LEVEL, 0);
	glTexParameteri(target, GL_TEXTURE_MAX_LEVEL, 0);
}

// Gives the glGetIntegerv query that matches a target, so that the caller's binding can be saved
// and put back. Targets not listed are treated as GL_TEXTURE_2D.
GLenum bindingOf(GLenum target)
{
	switch (target)
	{
	case GL_TEXTURE_RECTANGLE:
		return GL_TEXTURE_BINDING_RECTANGLE;
	case GL_TEXTURE_CUBE_MAP:
		return GL_TEXTURE_BINDING_CUBE_MAP;
	case GL_TEXTURE_1D:
		return GL_TEXTURE_BINDING_1D;
	case GL_TEXTURE_3D:
		return GL_TEXTURE_BINDING_3D;
	default:
		return GL_TEXTURE_BINDING_2D;
	}
}
} // namespace

// Takes a texture with the same target, internal format and size from the free list or makes a new
// one, then sees that it has the storage asked for. The GL work is done between two holdings of
// textureMutex; the texture is in no free list meanwhile, so no other request can be given it.
// Returns 0 on failure. The caller's context must be current, and the texture comes with zero
// references and undefined contents.
GLuint ZelGlTexturePool_use(CGLContextObj cgl_ctx, int allocation, GLenum target, GLenum internalFormat,
                            unsigned short width, unsigned short height, GLenum format, IOSurfaceRef surface)
{
	if (width == 0 || height == 0)
		return 0;
	if (allocation == ZelGlTexturePool_AllocateIOSurface && !surface)
	{
		ZEL_LOG("Error: A texture on a surface needs a surface.");
		return 0;
	}
	GLuint texture = 0;
	bool hasStorage = false;
	TextureKey key{target, internalFormat, width, height};
	{
		std::lock_guard<std::mutex> lock(textureMutex);
		auto list = freeTextures.find(key);
		if (list != freeTextures.end() && !list->second.empty())
		{
			// The texture given back last is taken first, while trimming starts from the other
			// end, with the oldest entries.
			texture = list->second.back();
			list->second.pop_back();
			if (list->second.empty())
				freeTextures.erase(list);
			TextureInfo &info = textures[texture];
			info.inPool = false;
			hasStorage = info.hasStorage;
			freeTextureBytes -= info.bytes;
			--freeTextureCount;
		}
	}

	// glGenTextures does not hand out the name 0, so 0 can stand for "nothing found in the pool".
	bool made = texture == 0;
	// GL keeps an error until someone reads it. Clearing first keeps an earlier caller's error
	// from being taken for a failed allocation at the check below.
	ZelGl_clearErrors();
	if (made)
		glGenTextures(1, &texture);
	GLint previous = 0;
	glGetIntegerv(bindingOf(target), &previous);
	glBindTexture(target, texture);
	makeComplete(target);
	bool ok = true;
	if (allocation == ZelGlTexturePool_AllocateIOSurface)
	{
		// Runs for a pooled texture too, whatever storage it had, because the texture has to show
		// the surface passed in now and not the one from its last use.
		CGLError error = CGLTexImageIOSurface2D(cgl_ctx, target, internalFormat, width, height, GL_BGRA,
		                                        GL_UNSIGNED_INT_8_8_8_8_REV, surface, 0);
		if (error != kCGLNoError)
		{
			ZEL_LOG("Error in CGLTexImageIOSurface2D(): %s", CGLErrorString(error));
			ok = false;
		}
		hasStorage = true;
	}
	else if (allocation == ZelGlTexturePool_Allocate && !hasStorage)
	{
		// GL rejects a depth internal format paired with a colour pixel format even when no pixels
		// are passed, so for depth textures the caller's `format` is overridden.
		GLenum storageFormat = internalFormat == GL_DEPTH_COMPONENT || internalFormat == GL_DEPTH_COMPONENT16
		                           ? GL_DEPTH_COMPONENT
		                           : format;
		glTexImage2D(target, 0, (GLint)internalFormat, width, height, 0, storageFormat,
		             ZelGlTexture_getType(storageFormat), nullptr);
		hasStorage = true;
	}
	// The caller's binding is restored before the error check, so that the failure path leaves it
	// as it was too.
	glBindTexture(target, (GLuint)previous);
	if (ZGL(cgl_ctx) != 0)
		ok = false;

	unsigned long long bytes = textureBytes(internalFormat, format, width, height);
	if (!ok)
	{
		ZEL_LOG("Error: Couldn't allocate a %ux%u texture (%s).", width, height, "see the OpenGL errors above");
		std::lock_guard<std::mutex> lock(textureMutex);
		if (!made)
		{
			// A reused texture is already counted and has an entry; both must go before the name
			// is deleted, since GL may hand the same name out again. A new texture has neither
			// yet.
			auto info = textures.find(texture);
			if (info != textures.end())
			{
				vramBytes -= (long long)info->second.bytes;
				textures.erase(info);
			}
		}
		glDeleteTextures(1, &texture);
		return 0;
	}
	std::lock_guard<std::mutex> lock(textureMutex);
	TextureInfo &info = textures[texture];
	if (made)
	{
		// Only a new texture is added to the total. A reused one has been counted since it was
		// made and keeps its recorded bytes, even if `format` differs this time.
		info = TextureInfo{key, bytes, hasStorage, false, 0, nullptr, nullptr};
		vramBytes += (long long)bytes;
	}
	else
	{
		info.hasStorage = hasStorage;
		info.references = 0;
	}
	return texture;
}

void ZelGlTexturePool_disuse(int allocation, GLenum target, GLenum internalFormat, unsigned short width,
                             unsigned short height, GLuint texture)
{
	if (texture == 0)
		return;
	giveBack(allocation, target, internalFormat, width, height, texture);
}

// Counts a reference, and on the first one may take a callback that makes the last release return
// the texture to its owner instead of the pool. A callback passed while references are already
// held is ignored: the first retainer decides.
void ZelGlTexture_retain(GLuint texture, ZelGlTextureFreeCallback freeCallback, void *freeCallbackContext)
{
	if (texture == 0)
		return;
	std::lock_guard<std::mutex> lock(textureMutex);
	auto found = textures.find(texture);
	if (found == textures.end())
	{
		// A client's texture: the pool only counts its references.
		TextureInfo info{{0, 0, 0, 0}, 0, true, false, 0, nullptr, nullptr};
		// Entered with a zero key and zero bytes, so that the texture adds nothing to the totals
		// until a release without a callback brings it into the pool.
		found = textures.emplace(texture, info).first;
	}
	TextureInfo &info = found->second;
	if (info.inPool)
	{
		ZEL_LOG("Error: Texture %u was retained while it waits in the pool.", texture);
		return;
	}
	if (info.references == 0 && freeCallback)
	{
		info.freeCallback = freeCallback;
		info.freeCallbackContext = freeCallbackContext;
	}
	++info.references;
}

// Drops a reference; the last one either hands the texture to its free callback or puts it into
// the pool. The allocation, target, format and size are used for a texture whose key is not known
// yet and for the callback's record; otherwise the recorded key decides the free list.
void ZelGlTexture_release(int allocation, GLenum target, GLenum internalFormat, unsigned short width,
                          unsigned short height, GLuint texture)
{
	if (texture == 0)
		return;
	ZelGlTextureFreeCallback callback = nullptr;
	void *context = nullptr;
	std::vector<GLuint> doomed;
	{
		std::lock_guard<std::mutex> lock(textureMutex);
		auto found = textures.find(texture);
		// Pooled textures have zero references, so releasing one again ends here and cannot put it
		// into a free list twice.
		if (found == textures.end() || found->second.references <= 0)
		{
			ZEL_LOG("Error: Texture %u was released more often than it was retained.", texture);
			return;
		}
		TextureInfo &info = found->second;
		if (--info.references > 0)
			return;
		if (info.freeCallback)
		{
			// Copied out before the erase, which destroys the entry that `info` refers to.
			callback = info.freeCallback;
			context = info.freeCallbackContext;
			textures.erase(found); // the client's again
		}
		else
		{
			if (std::get<0>(info.key) == 0)
			{
				// Adopted by retain without a callback: learn what it is.
				info.key = TextureKey{target, internalFormat, width, height};
				info.bytes = textureBytes(internalFormat, GL_BGRA, width, height);
				vramBytes += (long long)info.bytes;
				info.hasStorage = allocation != ZelGlTexturePool_NoAllocation;
			}
			poolTexture(texture, info);
			doomed = trimTextures();
		}
	}
	deleteTexturesLater(std::move(doomed));
	if (callback)
	{
		// The callback runs after textureMutex is let go, so it may call the texture functions
		// itself. The record lives on this stack frame: the callback must not keep the pointer.
		ZelGlTextureRecord record{texture, internalFormat, target, width, height, 1.0f, context};
		callback(reinterpret_cast<struct _ZelImage *>(&record));
	}
}

int ZelGlTexture_getRetainCount(GLuint texture)
{
	std::lock_guard<std::mutex> lock(textureMutex);
	auto found = textures.find(texture);
	// Zero means either a texture without references or one the pool does not know.
	return found == textures.end() ? 0 : found->second.references;
}

unsigned long ZelGlTexturePool_getFreeCount(void)
{
	std::lock_guard<std::mutex> lock(textureMutex);
	return freeTextureCount;
}

// A lower budget takes effect at once: the surplus free textures are queued for deletion here.
// Textures in use are not touched.
void ZelGlTexturePool_setBudget(unsigned long long bytes)
{
	std::vector<GLuint> doomed;
	{
		std::lock_guard<std::mutex> lock(textureMutex);
		textureBudget = bytes;
		doomed = trimTextures();
	}
	deleteTexturesLater(std::move(doomed));
}

// Gives the pixel type that goes with a pixel format in the glTexImage2D call above, where GL
// checks that the two match even without pixels. Formats not listed are taken as one byte a
// channel.
GLenum ZelGlTexture_getType(GLenum format)
{
	switch (format)
	{
	case GL_BGRA:
		return GL_UNSIGNED_INT_8_8_8_8_REV;
	case GL_DEPTH_COMPONENT:
		return GL_UNSIGNED_SHORT;
	case GL_YCBCR_422_APPLE:
		return GL_UNSIGNED_SHORT_8_8_APPLE;
	default:
		return GL_UNSIGNED_BYTE;
	}
}

namespace
{
// What the texture functions know of a pixel format or internal format: its
// channels, its bytes per pixel as an internal format (0: as many as the
// pixel format's channels) and whether it has alpha. Others count as four
// channels without alpha.
struct FormatFacts
{
	GLenum format;
	unsigned int channels;
	unsigned int bytesPerPixel;
	bool hasAlpha;
};

const FormatFacts formatFacts[] = {
    {GL_RGBA, 4, 4, true},
    {GL_BGRA, 4, 4, true},
    {GL_RGBA8, 4, 4, true},
    {GL_RGBA16, 4, 8, true},
    {GL_RGBA16F_ARB, 4, 8, true},
    {GL_RGBA32F_ARB, 4, 16, true},
    {GL_RGBA16I_EXT, 4, 8, true},
    {GL_COMPRESSED_RGBA_S3TC_DXT5_EXT, 4, 1, true},
    {GL_RGB, 3, 3, false},
    {GL_BGR, 3, 0, false},
    {GL_RGB8, 3, 3, false},
    {GL_RGB16, 3, 6, false},
    {GL_RGB16F_ARB, 3, 6, false},
    {GL_RGB32F_ARB, 3, 12, false},
    {GL_COMPRESSED_RGB_S3TC_DXT1_EXT, 3, 1, false},
    {GL_LUMINANCE_ALPHA, 2, 0, true},
    {GL_LUMINANCE8_ALPHA8, 2, 2, true},
    {GL_LUMINANCE_ALPHA16F_ARB, 2, 4, true},
    {GL_LUMINANCE_ALPHA32F_ARB, 2, 8, true},
    {GL_RG, 2, 0, false},
    {GL_YCBCR_422_APPLE, 2, 0, false},
    {GL_LUMINANCE, 1, 0, false},
    {GL_LUMINANCE8, 1, 1, false},
    {GL_LUMINANCE16F_ARB, 1, 2, false},
    {GL_LUMINANCE32F_ARB, 1, 4, false},
    {GL_RED, 1, 0, false},
    {GL_R16, 1, 2, false},
    {GL_ALPHA, 1, 0, true},
    {GL_DEPTH_COMPONENT, 1, 4, false},
    {GL_DEPTH_COMPONENT16, 1, 2, false},
};

// A format listed nowhere gives NULL, and each caller chooses its own fallback for that.
const FormatFacts *factsOf(GLenum format)
{
	for (const FormatFacts &facts : formatFacts)
		if (facts.format == format)
			return &facts;
	return nullptr;
}
} // namespace

unsigned int ZelGlTexture_getChannelCount(GLenum format)
{
	const FormatFacts *facts = factsOf(format);
	return facts ? facts->channels : 4;
}

// The internal format's own size wins; where it is 0 or not listed, the pixel format's channel
// count is used at one byte each. GL_RGBA16F_ARB gives 8 whatever `format` is, while GL_LUMINANCE
// with GL_BGRA gives 4.
unsigned int ZelGlTexture_getBytesPerPixel(GLenum internalFormat, GLenum format)
{
	const FormatFacts *facts = factsOf(internalFormat);
	return facts && facts->bytesPerPixel ? facts->bytesPerPixel : ZelGlTexture_getChannelCount(format);
}

unsigned long ZelGlTexture_getMaximumTextureBytes(CGLContextObj)
{
	return 0;
}

bool ZelGlTexture_formatHasAlphaChannel(GLenum internalFormat)
{
	const FormatFacts *facts = factsOf(internalFormat);
	return facts && facts->hasAlpha;
}

// --- buffers

namespace
{
using BufferKey = std::pair<int, unsigned long>; // type, bytes

// What the pool knows of one buffer, in use or waiting. The key holds the size it was made with,
// which is also the amount counted for it.
struct BufferInfo
{
	BufferKey key;
	int references;
	bool inPool;
};

std::mutex bufferMutex;
std::unordered_map<GLuint, BufferInfo> buffers;
std::map<BufferKey, std::vector<GLuint>> freeBuffers;
// Oldest first, for trimming. As with the textures, a reuse leaves its entry behind, and
// trimBuffers skips those no longer in a free list.
std::deque<std::pair<GLuint, BufferKey>> freeBufferOrder;
unsigned long long freeBufferBytes = 0;
// 64 MiB, or 67108864 bytes, of waiting buffers; buffers in use do not count towards it.
const unsigned long long bufferBudget = 64ull << 20;

// Trims the free buffers to the budget; with bufferMutex held. Returns the
// names to delete.
std::vector<GLuint> trimBuffers()
{
	ZEL_ASSERT_HELD(bufferMutex);
	std::vector<GLuint> doomed;
	while (freeBufferBytes > bufferBudget && !freeBufferOrder.empty())
	{
		auto [name, key] = freeBufferOrder.front();
		freeBufferOrder.pop_front();
		auto list = freeBuffers.find(key);
		if (list == freeBuffers.end())
			continue;
		auto at = std::find(list->second.begin(), list->second.end(), name);
		if (at == list->second.end())
			continue;
		list->second.erase(at);
		if (list->second.empty())
			freeBuffers.erase(list);
		buffers.erase(name);
		freeBufferBytes -= key.second;
		vramBytes -= (long long)key.second;
		doomed.push_back(name);
	}
	return doomed;
}
} // namespace

// Reuses a waiting buffer only if type and byte count match exactly, so a request for 1000 bytes
// does not get one of 1024. Otherwise it makes one in the caller's current context. The buffer
// comes with zero references and needs a retain before its release; a reused one still holds its
// old data. Returns 0 if GL reports an error.
GLuint ZelGlPool_use(CGLContextObj cgl_ctx, int type, unsigned long bytes)
{
	BufferKey key{type, bytes};
	{
		std::lock_guard<std::mutex> lock(bufferMutex);
		auto list = freeBuffers.find(key);
		if (list != freeBuffers.end() && !list->second.empty())
		{
			GLuint buffer = list->second.back();
			list->second.pop_back();
			if (list->second.empty())
				freeBuffers.erase(list);
			BufferInfo &info = buffers[buffer];
			info.inPool = false;
			info.references = 0;
			freeBufferBytes -= bytes;
			return buffer;
		}
	}
	// Type 1 is an index buffer; other types are bound as vertex buffers. The type is part of the
	// key, so the two kinds do not share free buffers.
	GLenum target = type == 1 ? GL_ELEMENT_ARRAY_BUFFER : GL_ARRAY_BUFFER;
	GLenum binding = type == 1 ? GL_ELEMENT_ARRAY_BUFFER_BINDING : GL_ARRAY_BUFFER_BINDING;
	ZelGl_clearErrors();
	GLuint buffer = 0;
	GLint previous = 0;
	glGetIntegerv(binding, &previous);
	glGenBuffers(1, &buffer);
	glBindBuffer(target, buffer);
	glBufferData(target, (GLsizeiptr)bytes, nullptr, GL_STATIC_DRAW);
	glBindBuffer(target, (GLuint)previous);
	if (ZGL(cgl_ctx) != 0)
	{
		glDeleteBuffers(1, &buffer);
		return 0;
	}
	// Counted only once GL has accepted the storage, so the failure path above has nothing to take
	// back.
	vramBytes += (long long)bytes;
	std::lock_guard<std::mutex> lock(bufferMutex);
	buffers[buffer] = BufferInfo{key, 0, false};
	return buffer;
}

// `file`, `line` and `function` are passed on to the log, so that a message names the caller's
// place and not this one.
void ZelGlPool_retainF(GLuint buffer, const char *file, unsigned int line, const char *function)
{
	if (buffer == 0)
		return;
	std::lock_guard<std::mutex> lock(bufferMutex);
	auto found = buffers.find(buffer);
	if (found == buffers.end() || found->second.inPool)
	{
		ZelLog(file, line, function, "Error: Buffer %u is not a buffer in use from the pool.", buffer);
		return;
	}
	++found->second.references;
}

void ZelGlPool_releaseF(int type, unsigned long bytes, GLuint buffer, const char *file, unsigned int line,
                        const char *function)
{
	if (buffer == 0)
		return;
	std::vector<GLuint> doomed;
	{
		std::lock_guard<std::mutex> lock(bufferMutex);
		auto found = buffers.find(buffer);
		// Checked before the count goes down: a second release of a pooled buffer would otherwise
		// put it into its free list twice, and two users could be given the same buffer.
		if (found == buffers.end() || found->second.inPool || found->second.references <= 0)
		{
			ZelLog(file, line, function, "Error: Buffer %u was released more often than it was retained.", buffer);
			return;
		}
		BufferInfo &info = found->second;
		if (--info.references > 0)
			return;
		if (info.key != BufferKey{type, bytes})
			ZelLog(file, line, function, "Warning: Buffer %u was released as type %d of %lu bytes, not as made.",
			       buffer, type, bytes);
		// The recorded key is used and not the caller's arguments, so that after a mismatch the
		// buffer still lands in the list for its true size and the totals stay right.
		info.inPool = true;
		freeBuffers[info.key].push_back(buffer);
		freeBufferOrder.push_back({buffer, info.key});
		freeBufferBytes += info.key.second;
		doomed = trimBuffers();
	}
	if (!doomed.empty())
		ZelGlContext_performLater([doomed = std::move(doomed)](CGLContextObj)
		                          { glDeleteBuffers((GLsizei)doomed.size(), doomed.data()); });
}

int ZelGlPool_getRetainCount(GLuint buffer)
{
	std::lock_guard<std::mutex> lock(bufferMutex);
	auto found = buffers.find(buffer);
	return found == buffers.end() ? 0 : found->second.references;
}

void ZelGlPool_logVRAMAllocated(unsigned long bytes)
{
	vramBytes += (long long)bytes;
}

void ZelGlPool_logVRAMFreed(unsigned long bytes)
{
	vramBytes -= (long long)bytes;
}

long long ZelGlPool_getVRAMAllocated(void)
{
	return vramBytes.load();
}

// --- shared surfaces

struct _ZelIoSurfacePoolHandle
{
	// The handle owns one reference to the surface, given up when the handle is destroyed.
	IOSurfaceRef surface;
	GLuint texture;
	unsigned short width;
	unsigned short height;
	// Set while a caller has the handle. The drops and the search for a free surface pass over
	// such handles.
	bool inUse;
	// Given back for another process to read and not yet withdrawn. Whether the reader is done is
	// asked of the surface itself, not stored here.
	bool sent;
	std::chrono::steady_clock::time_point sentAt;
	std::chrono::steady_clock::time_point givenBack; // when last given back to the pool
};

namespace
{
std::mutex surfaceMutex;
std::vector<_ZelIoSurfacePoolHandle *> surfaces;
std::atomic<double> sentTimeout{5.0};
const size_t surfaceBudget = 32; // unused surfaces kept
// An unused surface is let go this long after it was given back, as the
// recycled CPU frame buffers are: what a burst of interprocess reads left
// behind goes back to the system.
constexpr std::chrono::seconds unusedLifetime{ZelIoSurfacePool_unusedSeconds};
// When the next sweep of the sent and unused surfaces is due (max: none),
// and whether the pool still exists for it (false once the statics go at
// exit).
std::chrono::steady_clock::time_point sweepDue = std::chrono::steady_clock::time_point::max(); // under surfaceMutex
std::atomic<bool> poolAlive{true};

// A surface given back as sent whose reader has not signalled yet. Its pixels are still needed, so
// it must not be reused, though it can be let go when the reader is late.
bool isWaitingForReader(_ZelIoSurfacePoolHandle *h)
{
	return !h->inUse && h->sent && ZelIoSurface_isAwaitingSignal(h->surface);
}

// Given back and not waiting: never sent, or sent and already read. Together with inUse and
// isWaitingForReader this puts a surface in one of three states.
bool isReusable(_ZelIoSurfacePoolHandle *h)
{
	return !h->inUse && !isWaitingForReader(h);
}

// Lets go the sent surfaces whose readers are late and, past the limit, the
// oldest of those still waiting; with surfaceMutex held.
void dropUnreadSurfaces(std::vector<_ZelIoSurfacePoolHandle *> &doomed)
{
	ZEL_ASSERT_HELD(surfaceMutex);
	auto now = std::chrono::steady_clock::now();
	auto timeout = std::chrono::duration<double>(sentTimeout.load());
	std::vector<_ZelIoSurfacePoolHandle *> waiting;
	// Surfaces only leave the list here and land in `doomed`; the caller destroys them once it has
	// let go of surfaceMutex.
	for (auto it = surfaces.begin(); it != surfaces.end();)
	{
		_ZelIoSurfacePoolHandle *h = *it;
		if (isWaitingForReader(h) && now - h->sentAt >= timeout)
		{
			if (ZelIsDebugEnabled())
				ZEL_LOG("Surface %u was not read within %g s; letting it go.", IOSurfaceGetID(h->surface),
				        sentTimeout.load());
			doomed.push_back(h);
			it = surfaces.erase(it);
			continue;
		}
		if (isWaitingForReader(h))
			waiting.push_back(h);
		++it;
	}
	if (waiting.size() <= ZelIoSurfacePool_sentLimit)
		return;
	std::sort(waiting.begin(), waiting.end(),
	          [](_ZelIoSurfacePoolHandle *a, _ZelIoSurfacePoolHandle *b) { return a->sentAt < b->sentAt; });
	// After the sort the oldest come first, and shrinking keeps exactly the surplus. With a limit
	// of 8 and 10 surfaces waiting, the 2 sent first stay in the vector and are let go.
	waiting.resize(waiting.size() - ZelIoSurfacePool_sentLimit);
	for (auto *h : waiting)
	{
		doomed.push_back(h);
		surfaces.erase(std::find(surfaces.begin(), surfaces.end(), h));
	}
}

// Ends the offer of the sent surfaces that their readers signalled: no other
// process may look them up any more; with surfaceMutex held.
void withdrawReadSurfaces()
{
	ZEL_ASSERT_HELD(surfaceMutex);
	for (auto *h : surfaces)
		if (!h->inUse && h->sent && !ZelIoSurface_isAwaitingSignal(h->surface))
		{
			ZelIoSurface_withdraw(h->surface);
			h->sent = false;
		}
}

// Lets go the unused surfaces given back longer ago than their lifetime;
// with surfaceMutex held.
void dropIdleSurfaces(std::vector<_ZelIoSurfacePoolHandle *> &doomed)
{
	ZEL_ASSERT_HELD(surfaceMutex);
	auto now = std::chrono::steady_clock::now();
	for (auto it = surfaces.begin(); it != surfaces.end();)
	{
		// The age counts from the giving back, not from the reader's signal, so a surface read
		// late may be let go soon after.
		if (isReusable(*it) && now - (*it)->givenBack >= unusedLifetime)
		{
			doomed.push_back(*it);
			it = surfaces.erase(it);
		}
		else
			++it;
	}
}

// Drops unused surfaces over the budget; with surfaceMutex held.
void trimSurfaces(std::vector<_ZelIoSurfacePoolHandle *> &doomed)
{
	ZEL_ASSERT_HELD(surfaceMutex);
	// Late and surplus unread surfaces go first, then the offers of read ones end, then the idle
	// ones go. The budget is applied to what is left, so it drops no more than it must.
	dropUnreadSurfaces(doomed);
	withdrawReadSurfaces();
	dropIdleSurfaces(doomed);
	size_t unused = 0;
	for (auto *h : surfaces)
		if (isReusable(h))
			++unused;
	// Walks the list in the order the surfaces were made, not by how long they have been unused.
	// With 35 reusable surfaces the first 3 of them go.
	for (auto it = surfaces.begin(); it != surfaces.end() && unused > surfaceBudget;)
	{
		if (isReusable(*it))
		{
			doomed.push_back(*it);
			it = surfaces.erase(it);
			--unused;
		}
		else
			++it;
	}
}

// Ends handles already taken out of `surfaces`; callers run it without surfaceMutex. The pointers
// are invalid afterwards, so a handle must not be used once it has been given back. The texture
// names are only queued for deletion.
void destroySurfaces(std::vector<_ZelIoSurfacePoolHandle *> &doomed)
{
	if (doomed.empty())
		return;
	std::vector<GLuint> names;
	for (auto *h : doomed)
	{
		ZelIoSurface_setTexture(h->surface, 0);
		CFRelease(h->surface);
		names.push_back(h->texture);
		// The same 4 bytes a pixel that ZelIoSurfacePool_use added. The cast widens the product
		// before it can overflow an int.
		vramBytes -= (long long)h->width * h->height * 4;
		delete h;
	}
	deleteTexturesLater(std::move(names));
}

// Gives the names of the unused surfaces back to the system at exit.
struct SurfaceCleanup
{
	// Statics are destroyed in reverse order of their construction. This object is declared after
	// the mutex, the list and the flag, so those still exist while it runs; keep it below them. No
	// GL call is made here, and handles still in use are left to their holders.
	~SurfaceCleanup()
	{
		poolAlive = false;
		std::lock_guard<std::mutex> lock(surfaceMutex);
		for (auto *h : surfaces)
			if (!h->inUse)
			{
				CFRelease(h->surface);
				delete h;
			}
		surfaces.clear();
	}
} surfaceCleanup;

void sweepSurfaces();

// Asks for a sweep once the time of the oldest waiting surface or of the
// unused surface given back first is up, unless one comes by then; with
// surfaceMutex held.
void scheduleSweep()
{
	ZEL_ASSERT_HELD(surfaceMutex);
	auto due = std::chrono::steady_clock::time_point::max();
	auto timeout = std::chrono::duration_cast<std::chrono::steady_clock::duration>(
	    std::chrono::duration<double>(sentTimeout.load()));
	for (auto *h : surfaces)
		if (isWaitingForReader(h))
			due = std::min(due, h->sentAt + timeout);
		else if (isReusable(h))
			due = std::min(due, h->givenBack + unusedLifetime);
	// A sweep already due by then will do, and it schedules the next one itself. With nothing to
	// wait for, both times are max and this returns too.
	if (due >= sweepDue)
		return;
	auto wait = std::chrono::duration_cast<std::chrono::nanoseconds>(due - std::chrono::steady_clock::now());
	sweepDue = due;
	// A due time already past gives a wait of 0. The extra 1000000 ns (1 ms) lets the sweep run
	// just after the due time, so that the age checks hold by then. A surface sent 2 s ago with a
	// 5 s timeout gives a wait of about 3.001 s.
	dispatch_after(dispatch_time(DISPATCH_TIME_NOW, std::max<int64_t>(wait.count(), 0) + 1000000),
	               dispatch_get_global_queue(0, 0), sweepSurfaces);
}

// Lets go the surfaces whose readers did not come in time and those unused
// for their lifetime, with no request needed to notice; their textures are
// deleted at once, not at the next GL work, which may never come (a relay
// without a window does GL work only for interprocess reads).
void sweepSurfaces()
{
	// A sweep may come due while the process exits; the flag turns it away before it touches the
	// mutex and the list.
	if (!poolAlive)
		return;
	std::vector<_ZelIoSurfacePoolHandle *> doomed;
	{
		std::lock_guard<std::mutex> lock(surfaceMutex);
		// Must be reset before scheduleSweep runs: the old due time is past, so any new one would
		// be later, and no further sweep would be asked for.
		sweepDue = std::chrono::steady_clock::time_point::max();
		dropUnreadSurfaces(doomed);
		withdrawReadSurfaces();
		dropIdleSurfaces(doomed);
		scheduleSweep();
	}
	if (doomed.empty())
		return;
	destroySurfaces(doomed);
	// destroySurfaces only queues the texture deletions; this perform has no work of its own and
	// is there to get them run.
	ZelGlContext_perform([](CGLContextObj) {});
}
} // namespace

// Gives a surface of exactly this size with a rectangle texture, reused if one is free, otherwise
// made in the caller's current context. `texture` may be NULL, and it reads 0 whenever NULL is
// returned. The caller holds the handle until it calls ZelIoSurfacePool_disuse.
ZelIoSurfaceHandle ZelIoSurfacePool_use(CGLContextObj cgl_ctx, unsigned short width, unsigned short height,
                                        GLuint *texture)
{
	if (texture)
		*texture = 0;
	if (width == 0 || height == 0)
		return nullptr;
	_ZelIoSurfacePoolHandle *handle = nullptr;
	std::vector<_ZelIoSurfacePoolHandle *> doomed;
	{
		std::lock_guard<std::mutex> lock(surfaceMutex);
		// Late and idle surfaces are cleared out before the search, so that one past its time is
		// not handed out again.
		dropUnreadSurfaces(doomed);
		dropIdleSurfaces(doomed);
		for (auto *h : surfaces)
			if (h->width == width && h->height == height && isReusable(h))
			{
				handle = h;
				break;
			}
		if (handle)
		{
			// Marked under the mutex that the search ran under, so two callers cannot pick the
			// same surface.
			handle->inUse = true;
			handle->sent = false;
			// A surface that was sent and read may still be on offer, since only trims and sweeps
			// withdraw those. The offer has to end before new content is drawn into it.
			ZelIoSurface_withdraw(handle->surface);
			ZelIoSurface_signal(handle->surface);
		}
	}
	destroySurfaces(doomed);
	if (!handle)
	{
		IOSurfaceRef surface = ZelIoSurface_create(width, height);
		if (!surface)
			return nullptr;
		ZelGl_clearErrors();
		GLuint name = 0;
		GLint previous = 0;
		glGetIntegerv(GL_TEXTURE_BINDING_RECTANGLE, &previous);
		glGenTextures(1, &name);
		glBindTexture(GL_TEXTURE_RECTANGLE, name);
		makeComplete(GL_TEXTURE_RECTANGLE);
		glTexImage2D(GL_TEXTURE_RECTANGLE, 0, GL_RGBA, width, height, 0, GL_BGRA, GL_UNSIGNED_INT_8_8_8_8_REV, nullptr);
		glBindTexture(GL_TEXTURE_RECTANGLE, (GLuint)previous);
		if (ZGL(cgl_ctx) != 0)
		{
			glDeleteTextures(1, &name);
			CFRelease(surface);
			return nullptr;
		}
		ZelIoSurface_setTexture(surface, name);
		vramBytes += (long long)width * height * 4;
		// Enters the list already in use, so another thread cannot take it before it is returned.
		handle = new _ZelIoSurfacePoolHandle{surface, name, width, height, true, false, {}, {}};
		std::lock_guard<std::mutex> lock(surfaceMutex);
		surfaces.push_back(handle);
	}
	// The caller renders into the texture: the memory follows before any reader.
	ZelIoSurface_markTextureWritten(handle->surface);
	if (texture)
		*texture = handle->texture;
	return handle;
}

IOSurfaceID ZelIoSurfacePool_getId(ZelIoSurfaceHandle handle)
{
	if (!handle)
		return 0;
	// The texture's content must be in the surface's memory before another process may look it up,
	// so the offer comes second and only if the update worked. 0 tells the caller there is nothing
	// to send.
	if (!ZelIoSurface_updateMemory(handle->surface) || !ZelIoSurface_offer(handle->surface))
		return 0;
	return IOSurfaceGetID(handle->surface);
}

unsigned short ZelIoSurfacePool_getWidth(ZelIoSurfaceHandle handle)
{
	return handle ? handle->width : 0;
}

unsigned short ZelIoSurfacePool_getHeight(ZelIoSurfaceHandle handle)
{
	return handle ? handle->height : 0;
}

IOSurfaceRef ZelIoSurfacePool_getIOSurfaceRef(ZelIoSurfaceHandle handle)
{
	if (!handle)
		return nullptr;
	// The caller may read the surface's memory directly, so it is brought up to date first.
	ZelIoSurface_updateMemory(handle->surface);
	return handle->surface;
}

GLuint ZelIoSurfacePool_getTexture(ZelIoSurfaceHandle handle)
{
	if (!handle)
		return 0;
	// The order matters: the texture first takes over what was last put into the surface's memory,
	// and only then counts as the newer side, since the caller may draw into it.
	ZelIoSurface_updateTexture(handle->surface);
	ZelIoSurface_markTextureWritten(handle->surface);
	return handle->texture;
}

// Gives a handle back, either for reuse here or, with `sent`, to be kept until another process has
// read it. The offer is made or ended while the handle is still in use, so no other thread can
// reuse or drop the surface meanwhile. If the offer fails, the surface is treated as not sent and
// is free at once.
void ZelIoSurfacePool_disuse(ZelIoSurfaceHandle handle, bool sent)
{
	if (!handle)
		return;
	// A surface sent is offered to other processes until its reader signals
	// it or it is let go; one kept here is not.
	if (sent)
		sent = ZelIoSurface_offer(handle->surface);
	if (!sent)
		ZelIoSurface_withdraw(handle->surface);
	std::vector<_ZelIoSurfacePoolHandle *> doomed;
	{
		std::lock_guard<std::mutex> lock(surfaceMutex);
		handle->inUse = false;
		handle->sent = sent;
		handle->givenBack = std::chrono::steady_clock::now();
		if (sent)
		{
			handle->sentAt = handle->givenBack;
			// Done under the same holding of the mutex that sets `sent`: a thread that saw `sent`
			// without the mark would take the surface for one already read, and reuse it.
			ZelIoSurface_markSent(handle->surface);
		}
		trimSurfaces(doomed);
		// Runs after the trim, so that the due time is worked out from the surfaces that remain,
		// this one included if it was kept.
		scheduleSweep();
	}
	destroySurfaces(doomed);
}

void ZelIoSurfacePool_signal(IOSurfaceRef surface)
{
	ZelIoSurface_signal(surface);
}

// Applies from the next check of the sent surfaces, also to those already waiting. A sweep already
// scheduled keeps its time.
void ZelIoSurfacePool_setSentTimeout(double seconds)
{
	sentTimeout.store(seconds);
}

// Counts surfaces in use, waiting for a reader and free alike; those taken out to be destroyed no
// longer count.
unsigned long ZelIoSurfacePool_getCount(void)
{
	std::lock_guard<std::mutex> lock(surfaceMutex);
	return surfaces.size();
}
