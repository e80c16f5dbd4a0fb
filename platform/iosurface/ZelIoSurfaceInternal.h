// What the surface, its lender and its borrower share: the layout of a
// surface's memory, the surface object, and the name a surface is lent under.
// Not for callers outside platform/iosurface.
#pragma once

#include "ZelIoSurface.h"

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <cstddef>
#include <cstdio>
#include <cstring>
#include <mutex>

namespace zel::iosurface
{
constexpr uint32_t headerMagic = 0x5a494f53; // "ZIOS"
// 2: the memory is lent over a socket (1: it was named in /dev/shm).
constexpr uint32_t headerVersion = 2;
constexpr size_t pixelOffset = 64;
constexpr uint32_t maximumSide = 65535;
// How long a reader in another process waits for the maker to lend it the
// memory (the maker lets an unread surface go after about as long).
constexpr int lendSeconds = 5;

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
} // namespace zel::iosurface

struct __IOSurface
{
	ZelCFObjectHeader cf;
	int references; // guarded by registryMutex
	std::atomic<IOSurfaceID> id;
	uint32_t width;
	uint32_t height;
	uint32_t bytesPerRow;
	int memoryFd; // made here: the memory to lend; -1 for a surface looked up
	void *mapping;
	size_t mappingSize;
	zel::iosurface::SharedHeader *header;
	uint8_t *pixels;

	std::mutex syncMutex;
	GLuint texture = 0;
	std::atomic<bool> textureWritten{false};
	std::atomic<bool> memoryWritten{false};
};

namespace zel::iosurface
{
// The abstract socket address under which `id` is offered (no file: the
// name starts with a NUL byte).
inline socklen_t lendingAddress(IOSurfaceID id, sockaddr_un &address)
{
	memset(&address, 0, sizeof address);
	address.sun_family = AF_UNIX;
	int length = snprintf(address.sun_path + 1, sizeof address.sun_path - 1, "zel-iosurface-%u-%u", (unsigned)geteuid(),
	                      (unsigned)id);
	return (socklen_t)(offsetof(sockaddr_un, sun_path) + 1 + (size_t)length);
}

// The surface (ZelIoSurface.cpp).
size_t mappingSizeFor(uint32_t bytesPerRow, uint32_t height);
// A new object for a surface's mapped memory, with one reference.
__IOSurface *makeObject(IOSurfaceID id, int memoryFd, void *mapping, size_t mappingSize);

// The lender (ZelIoSurfaceLender.cpp).
// Listens for readers of surface `id`, whose memory is `memoryFd` (which
// stays open until the offer is withdrawn). 0, or the errno: EADDRINUSE
// when another socket (another process's surface) has the name.
int offerToOtherProcesses(IOSurfaceID id, int memoryFd, const __IOSurface *surface);
void withdrawFromOtherProcesses(IOSurfaceID id, const __IOSurface *surface);

// The borrower (ZelIoSurfaceBorrower.cpp).
// The memory a lender of this user hands over for `id` (a descriptor for the
// caller to close), or -1: nobody offers it (or not in time), or not a
// process of this user (logged).
int borrowMemory(IOSurfaceID id);
// Maps memory lent for surface `id` (and closes its descriptor); NULL when it
// is not a valid surface of this user (logged).
__IOSurface *mapLentMemory(IOSurfaceID id, int fd);
} // namespace zel::iosurface
