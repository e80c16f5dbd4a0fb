// Shared pixel surfaces in memory of their own, lent to other processes.
//
// A surface's memory is a memfd: no name in /dev/shm or anywhere else, so
// nothing of it outlives the processes that map it, whatever ends them. Its
// size is sealed, so no process can shrink it under another's mapping. How it
// is lent is told in ZelIoSurfaceLender.cpp, how it is borrowed in
// ZelIoSurfaceBorrower.cpp.
#include "ZelIoSurfaceInternal.h"

#include "ZelLog.h"
#include "ZelRules.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/random.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <mutex>
#include <unordered_map>

using namespace zel::iosurface;

namespace
{
void retainSurface(CFTypeRef object);
void releaseSurface(CFTypeRef object);

// Surfaces alive in this process, by ID; a lookup of one of them gives the
// same object. Reference counts change under this lock, so a lookup never
// revives a surface that is being freed.
std::mutex registryMutex;
std::unordered_map<IOSurfaceID, __IOSurface *> registry;
} // namespace

namespace zel::iosurface
{
size_t mappingSizeFor(uint32_t bytesPerRow, uint32_t height)
{
	return pixelOffset + (size_t)bytesPerRow * height;
}

__IOSurface *makeObject(IOSurfaceID id, int memoryFd, void *mapping, size_t mappingSize)
{
	auto *s = new __IOSurface;
	s->cf = {ZelCFObjectMagic, retainSurface, releaseSurface};
	s->references = 1;
	s->id = id;
	s->memoryFd = memoryFd;
	s->mapping = mapping;
	s->mappingSize = mappingSize;
	s->header = static_cast<SharedHeader *>(mapping);
	s->width = s->header->width;
	s->height = s->header->height;
	s->bytesPerRow = s->header->bytesPerRow;
	s->pixels = static_cast<uint8_t *>(mapping) + pixelOffset;
	return s;
}
} // namespace zel::iosurface

namespace
{
void destroy(__IOSurface *s)
{
	if (s->memoryFd >= 0)
	{
		withdrawFromOtherProcesses(s->id, s);
		close(s->memoryFd);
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

// A random ID that no surface of this process has; with registryMutex held.
IOSurfaceID unusedId()
{
	ZEL_ASSERT_HELD(registryMutex);
	for (;;)
	{
		IOSurfaceID id = 0;
		if (getrandom(&id, sizeof id, 0) == (ssize_t)sizeof id && id != 0 && registry.count(id) == 0)
			return id;
	}
}

// Gives a surface made here a new ID (nobody was given the old one yet).
void takeNewId(__IOSurface *s)
{
	std::lock_guard<std::mutex> lock(registryMutex);
	auto found = registry.find(s->id);
	if (found != registry.end() && found->second == s)
		registry.erase(found);
	IOSurfaceID id = unusedId();
	s->id = id;
	s->header->id = id;
	registry[id] = s;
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
	int fd = memfd_create("zel-iosurface", MFD_CLOEXEC | MFD_ALLOW_SEALING);
	if (fd < 0)
	{
		ZEL_LOG("Error: Couldn't create the shared memory of a surface: %s", strerror(errno));
		return nullptr;
	}
	if (ftruncate(fd, (off_t)size) != 0 || fcntl(fd, F_ADD_SEALS, F_SEAL_SHRINK | F_SEAL_GROW | F_SEAL_SEAL) != 0)
	{
		ZEL_LOG("Error: Couldn't size the shared memory of a surface: %s", strerror(errno));
		close(fd);
		return nullptr;
	}
	void *mapping = mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
	if (mapping == MAP_FAILED)
	{
		ZEL_LOG("Error: Couldn't map the shared memory of a surface: %s", strerror(errno));
		close(fd);
		return nullptr;
	}
	auto *header = new (mapping) SharedHeader;
	header->magic = headerMagic;
	header->version = headerVersion;
	header->width = width;
	header->height = height;
	header->bytesPerRow = bytesPerRow;
	header->awaitingSignal.store(0);
	std::lock_guard<std::mutex> lock(registryMutex);
	header->id = unusedId();
	__IOSurface *s = makeObject(header->id, fd, mapping, size);
	registry[s->id] = s;
	return s;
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
	int fd = borrowMemory(surfaceId);
	return fd < 0 ? nullptr : mapLentMemory(surfaceId, fd);
}

bool ZelIoSurface_offer(IOSurfaceRef surface)
{
	if (!surface || surface->memoryFd < 0)
		return false;
	// Each surface sent meets a fault again while it lasts (no thread or
	// descriptor to lend with): told once, then counted.
	static ZelRepeatLog &offerLog = *new ZelRepeatLog; // kept until the process ends
	for (int attempt = 0; attempt < 16; ++attempt)
	{
		int error = offerToOtherProcesses(surface->id, surface->memoryFd, surface);
		if (error == 0)
		{
			ZEL_LOG_REPEAT_END(offerLog, "");
			return true;
		}
		if (error != EADDRINUSE)
		{
			ZEL_LOG_REPEAT(offerLog, "", "Error: Couldn't offer surfaces to other processes: %s", strerror(error));
			return false;
		}
		// Another process offers a surface of this ID.
		takeNewId(surface);
	}
	ZEL_LOG("Error: Couldn't find an ID for a surface that no other process offers.");
	return false;
}

void ZelIoSurface_withdraw(IOSurfaceRef surface)
{
	if (surface && surface->memoryFd >= 0)
		withdrawFromOtherProcesses(surface->id, surface);
}

IOSurfaceID IOSurfaceGetID(IOSurfaceRef surface)
{
	return surface ? surface->id.load() : 0;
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
