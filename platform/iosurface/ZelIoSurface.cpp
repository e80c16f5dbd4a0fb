// Shared pixel surfaces in POSIX shared memory.
#include "ZelIoSurface.h"

#include "ZelLog.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <unordered_map>

namespace
{
constexpr uint32_t headerMagic = 0x5a494f53; // "ZIOS"
constexpr uint32_t headerVersion = 1;
constexpr size_t pixelOffset = 64;
constexpr uint32_t maximumSide = 65535;

// The start of the shared memory; the pixels follow at pixelOffset.
struct SharedHeader
{
	uint32_t magic;
	uint32_t version;
	uint32_t id;
	uint32_t width;
	uint32_t height;
	uint32_t bytesPerRow;
	std::atomic<uint32_t> awaitingSignal;
};
static_assert(sizeof(SharedHeader) <= pixelOffset);
static_assert(std::atomic<uint32_t>::is_always_lock_free);

void retainSurface(CFTypeRef object);
void releaseSurface(CFTypeRef object);
} // namespace

struct __IOSurface
{
	ZelCFObjectHeader cf;
	int references; // guarded by registryMutex
	IOSurfaceID id;
	uint32_t width;
	uint32_t height;
	uint32_t bytesPerRow;
	bool creator; // made here: the name is removed with it
	void *mapping;
	size_t mappingSize;
	SharedHeader *header;
	uint8_t *pixels;

	std::mutex syncMutex;
	GLuint texture = 0;
	std::atomic<bool> textureWritten{false};
	std::atomic<bool> memoryWritten{false};
};

namespace
{
// Surfaces alive in this process, by ID; a lookup of one of them gives the
// same object. Reference counts change under this lock, so a lookup never
// revives a surface that is being freed.
std::mutex registryMutex;
std::unordered_map<IOSurfaceID, __IOSurface *> registry;

void surfaceName(IOSurfaceID id, char *name, size_t size);

// At exit, the names of the surfaces made here still alive are removed, so
// that no shared memory outlives the process.
struct NameCleanup
{
	~NameCleanup()
	{
		std::lock_guard<std::mutex> lock(registryMutex);
		for (auto &entry : registry)
			if (entry.second->creator)
			{
				char name[64];
				surfaceName(entry.first, name, sizeof name);
				shm_unlink(name);
				entry.second->creator = false;
			}
	}
} nameCleanup;

void surfaceName(IOSurfaceID id, char *name, size_t size)
{
	snprintf(name, size, "/zel-iosurface-%u-%u", (unsigned)geteuid(), (unsigned)id);
}

size_t mappingSizeFor(uint32_t bytesPerRow, uint32_t height)
{
	return pixelOffset + (size_t)bytesPerRow * height;
}

__IOSurface *makeObject(IOSurfaceID id, bool creator, void *mapping, size_t mappingSize)
{
	auto *s = new __IOSurface;
	s->cf = {ZelCFObjectMagic, retainSurface, releaseSurface};
	s->references = 1;
	s->id = id;
	s->creator = creator;
	s->mapping = mapping;
	s->mappingSize = mappingSize;
	s->header = static_cast<SharedHeader *>(mapping);
	s->width = s->header->width;
	s->height = s->header->height;
	s->bytesPerRow = s->header->bytesPerRow;
	s->pixels = static_cast<uint8_t *>(mapping) + pixelOffset;
	return s;
}

void destroy(__IOSurface *s)
{
	if (s->creator)
	{
		char name[64];
		surfaceName(s->id, name, sizeof name);
		shm_unlink(name);
	}
	munmap(s->mapping, s->mappingSize);
	delete s;
}

void retainSurface(CFTypeRef object)
{
	auto *s = (__IOSurface *)object;
	std::lock_guard<std::mutex> lock(registryMutex);
	++s->references;
}

void releaseSurface(CFTypeRef object)
{
	auto *s = (__IOSurface *)object;
	{
		std::lock_guard<std::mutex> lock(registryMutex);
		if (--s->references > 0)
			return;
		auto found = registry.find(s->id);
		if (found != registry.end() && found->second == s)
			registry.erase(found);
	}
	destroy(s);
}

IOSurfaceID randomId()
{
	IOSurfaceID id = 0;
	while (id == 0)
		if (getrandom(&id, sizeof id, 0) != (ssize_t)sizeof id)
			id = 0;
	return id;
}
} // namespace

CFTypeRef CFRetain(CFTypeRef object)
{
	if (!object)
		return nullptr;
	auto *header = (const ZelCFObjectHeader *)object;
	if (header->magic != ZelCFObjectMagic)
	{
		ZEL_LOG("Error: CFRetain of %p, which is no object of ours.", object);
		return object;
	}
	header->retain(object);
	return object;
}

void CFRelease(CFTypeRef object)
{
	if (!object)
		return;
	auto *header = (const ZelCFObjectHeader *)object;
	if (header->magic != ZelCFObjectMagic)
	{
		ZEL_LOG("Error: CFRelease of %p, which is no object of ours.", object);
		return;
	}
	header->release(object);
}

IOSurfaceRef ZelIoSurface_create(uint32_t width, uint32_t height)
{
	if (width == 0 || height == 0 || width > maximumSide || height > maximumSide)
	{
		ZEL_LOG("Error: Can't make a surface of %ux%u pixels.", width, height);
		return nullptr;
	}
	uint32_t bytesPerRow = width * 4;
	size_t size = mappingSizeFor(bytesPerRow, height);
	for (int attempt = 0; attempt < 16; ++attempt)
	{
		IOSurfaceID id = randomId();
		char name[64];
		surfaceName(id, name, sizeof name);
		int fd = shm_open(name, O_RDWR | O_CREAT | O_EXCL, S_IRUSR | S_IWUSR);
		if (fd < 0)
		{
			if (errno == EEXIST)
				continue;
			ZEL_LOG("Error: Couldn't create the shared memory of a surface: %s", strerror(errno));
			return nullptr;
		}
		if (fchmod(fd, S_IRUSR | S_IWUSR) != 0 || ftruncate(fd, (off_t)size) != 0)
		{
			ZEL_LOG("Error: Couldn't size the shared memory of a surface: %s", strerror(errno));
			close(fd);
			shm_unlink(name);
			return nullptr;
		}
		void *mapping = mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
		close(fd);
		if (mapping == MAP_FAILED)
		{
			ZEL_LOG("Error: Couldn't map the shared memory of a surface: %s", strerror(errno));
			shm_unlink(name);
			return nullptr;
		}
		auto *header = new (mapping) SharedHeader;
		header->magic = headerMagic;
		header->version = headerVersion;
		header->id = id;
		header->width = width;
		header->height = height;
		header->bytesPerRow = bytesPerRow;
		header->awaitingSignal.store(0);
		__IOSurface *s = makeObject(id, true, mapping, size);
		std::lock_guard<std::mutex> lock(registryMutex);
		registry[id] = s;
		return s;
	}
	ZEL_LOG("Error: Couldn't find a free surface ID.");
	return nullptr;
}

IOSurfaceRef IOSurfaceLookup(IOSurfaceID surfaceId)
{
	if (surfaceId == 0)
		return nullptr;
	__IOSurface *local = nullptr;
	{
		std::lock_guard<std::mutex> lock(registryMutex);
		auto found = registry.find(surfaceId);
		if (found != registry.end())
		{
			++found->second->references;
			local = found->second;
		}
	}
	if (local)
	{
		// The reader gets the pixels as rendered so far.
		ZelIoSurface_updateMemory(local);
		return local;
	}

	char name[64];
	surfaceName(surfaceId, name, sizeof name);
	int fd = shm_open(name, O_RDWR, 0);
	if (fd < 0)
		return nullptr;
	struct stat st;
	if (fstat(fd, &st) != 0 || st.st_uid != geteuid() || (st.st_mode & (S_IRWXG | S_IRWXO)) != 0 ||
	    (size_t)st.st_size < pixelOffset)
	{
		ZEL_LOG("Error: The shared memory of surface %u is not a surface of this user.", surfaceId);
		close(fd);
		return nullptr;
	}
	size_t size = (size_t)st.st_size;
	void *mapping = mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
	close(fd);
	if (mapping == MAP_FAILED)
		return nullptr;
	auto *header = static_cast<SharedHeader *>(mapping);
	bool valid = header->magic == headerMagic && header->version == headerVersion && header->id == surfaceId &&
	             header->width > 0 && header->height > 0 && header->width <= maximumSide &&
	             header->height <= maximumSide && header->bytesPerRow >= header->width * 4 &&
	             mappingSizeFor(header->bytesPerRow, header->height) <= size;
	if (!valid)
	{
		ZEL_LOG("Error: The shared memory of surface %u is not a valid surface.", surfaceId);
		munmap(mapping, size);
		return nullptr;
	}
	return makeObject(surfaceId, false, mapping, size);
}

IOSurfaceID IOSurfaceGetID(IOSurfaceRef surface)
{
	return surface ? surface->id : 0;
}

size_t IOSurfaceGetWidth(IOSurfaceRef surface)
{
	return surface ? surface->width : 0;
}

size_t IOSurfaceGetHeight(IOSurfaceRef surface)
{
	return surface ? surface->height : 0;
}

size_t IOSurfaceGetBytesPerRow(IOSurfaceRef surface)
{
	return surface ? surface->bytesPerRow : 0;
}

size_t IOSurfaceGetBytesPerElement(IOSurfaceRef surface)
{
	return surface ? 4 : 0;
}

void *IOSurfaceGetBaseAddress(IOSurfaceRef surface)
{
	if (!surface)
		return nullptr;
	ZelIoSurface_updateMemory(surface);
	return surface->pixels;
}

int IOSurfaceLock(IOSurfaceRef surface, uint32_t, uint32_t *)
{
	if (!surface)
		return -1;
	return ZelIoSurface_updateMemory(surface) ? 0 : -1;
}

int IOSurfaceUnlock(IOSurfaceRef surface, uint32_t options, uint32_t *)
{
	if (!surface)
		return -1;
	if (!(options & kIOSurfaceLockReadOnly))
		surface->memoryWritten.store(true);
	return 0;
}

CGLError CGLTexImageIOSurface2D(CGLContextObj cgl_ctx, GLenum target, GLenum internalFormat, GLsizei width,
                                GLsizei height, GLenum format, GLenum type, IOSurfaceRef surface, GLuint plane)
{
	if (!cgl_ctx)
		return kCGLBadContext;
	if (!surface)
		return kCGLBadAddress;
	if (plane != 0 || width <= 0 || height <= 0 || (uint32_t)width > surface->width ||
	    (uint32_t)height > surface->height)
		return kCGLBadValue;
	if (format != GL_BGRA || (type != GL_UNSIGNED_INT_8_8_8_8_REV && type != GL_UNSIGNED_BYTE))
		return kCGLBadEnumeration;
	if (!ZelIoSurface_updateMemory(surface))
		return kCGLBadState;
	GLint previousRowLength = 0, previousAlignment = 4;
	glGetIntegerv(GL_UNPACK_ROW_LENGTH, &previousRowLength);
	glGetIntegerv(GL_UNPACK_ALIGNMENT, &previousAlignment);
	glPixelStorei(GL_UNPACK_ROW_LENGTH, (GLint)(surface->bytesPerRow / 4));
	glPixelStorei(GL_UNPACK_ALIGNMENT, 4);
	glTexImage2D(target, 0, (GLint)internalFormat, width, height, 0, format, type, surface->pixels);
	glPixelStorei(GL_UNPACK_ROW_LENGTH, previousRowLength);
	glPixelStorei(GL_UNPACK_ALIGNMENT, previousAlignment);
	return glGetError() == GL_NO_ERROR ? kCGLNoError : kCGLBadValue;
}

void ZelIoSurface_setTexture(IOSurfaceRef surface, GLuint texture)
{
	if (!surface)
		return;
	std::lock_guard<std::mutex> lock(surface->syncMutex);
	surface->texture = texture;
	surface->textureWritten.store(false);
	surface->memoryWritten.store(false);
}

GLuint ZelIoSurface_getTexture(IOSurfaceRef surface)
{
	if (!surface)
		return 0;
	std::lock_guard<std::mutex> lock(surface->syncMutex);
	return surface->texture;
}

void ZelIoSurface_markTextureWritten(IOSurfaceRef surface)
{
	if (surface)
		surface->textureWritten.store(true);
}

bool ZelIoSurface_updateMemory(IOSurfaceRef surface)
{
	if (!surface || !surface->textureWritten.load())
		return true;
	// Not done unless the perform ran (at exit, or without a context, it
	// returns at once).
	bool ok = false;
	// The GL lock is taken before the surface's own, in every path.
	ZelGlContext_perform(
	    [&](CGLContextObj cgl_ctx)
	    {
		    std::lock_guard<std::mutex> lock(surface->syncMutex);
		    ok = true;
		    if (!surface->texture || !surface->textureWritten.load())
			    return;
		    ZelGl_clearErrors();
		    glPixelStorei(GL_PACK_ALIGNMENT, 4);
		    glPixelStorei(GL_PACK_ROW_LENGTH, (GLint)(surface->bytesPerRow / 4));
		    glBindTexture(GL_TEXTURE_RECTANGLE, surface->texture);
		    glGetTexImage(GL_TEXTURE_RECTANGLE, 0, GL_BGRA, GL_UNSIGNED_INT_8_8_8_8_REV, surface->pixels);
		    glBindTexture(GL_TEXTURE_RECTANGLE, 0);
		    glPixelStorei(GL_PACK_ROW_LENGTH, 0);
		    ok = ZGL(cgl_ctx) == 0;
		    if (ok)
			    surface->textureWritten.store(false);
	    });
	return ok;
}

bool ZelIoSurface_updateTexture(IOSurfaceRef surface)
{
	if (!surface || !surface->memoryWritten.load())
		return true;
	// As above: a perform that did not run did not copy.
	bool ok = false;
	ZelGlContext_perform(
	    [&](CGLContextObj cgl_ctx)
	    {
		    std::lock_guard<std::mutex> lock(surface->syncMutex);
		    ok = true;
		    if (!surface->texture || !surface->memoryWritten.load())
			    return;
		    ZelGl_clearErrors();
		    glPixelStorei(GL_UNPACK_ALIGNMENT, 4);
		    glPixelStorei(GL_UNPACK_ROW_LENGTH, (GLint)(surface->bytesPerRow / 4));
		    glBindTexture(GL_TEXTURE_RECTANGLE, surface->texture);
		    glTexSubImage2D(GL_TEXTURE_RECTANGLE, 0, 0, 0, (GLsizei)surface->width, (GLsizei)surface->height, GL_BGRA,
		                    GL_UNSIGNED_INT_8_8_8_8_REV, surface->pixels);
		    glBindTexture(GL_TEXTURE_RECTANGLE, 0);
		    glPixelStorei(GL_UNPACK_ROW_LENGTH, 0);
		    ok = ZGL(cgl_ctx) == 0;
		    if (ok)
			    surface->memoryWritten.store(false);
	    });
	return ok;
}

void ZelIoSurface_markSent(IOSurfaceRef surface)
{
	if (surface)
		surface->header->awaitingSignal.store(1);
}

void ZelIoSurface_signal(IOSurfaceRef surface)
{
	if (surface)
		surface->header->awaitingSignal.store(0);
}

bool ZelIoSurface_isAwaitingSignal(IOSurfaceRef surface)
{
	return surface && surface->header->awaitingSignal.load() != 0;
}
