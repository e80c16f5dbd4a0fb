// Shared pixel surfaces in memory of their own, lent to other processes.
//
// A surface's memory is a memfd: no name in /dev/shm or anywhere else, so
// nothing of it outlives the processes that map it, whatever ends them. Its
// size is sealed, so no process can shrink it under another's mapping.
//
// Another process cannot open such memory by an ID; it is handed over. While a
// surface is offered, this process listens on the abstract Unix socket
// "zel-iosurface-<user>-<ID>" (abstract sockets, too, go with their process).
// A reader connects, and the lender thread answers with one message: the ID
// and the memory's descriptor (SCM_RIGHTS). Anyone may connect to an abstract
// socket, and anyone may bind one first: the lender serves only callers of
// this user, and a reader takes memory only from a lender of this user. Two
// processes can draw the same random ID; the name is what makes an offered ID
// unique, so a surface whose ID another process offers takes a new one before
// its ID is handed out.
#include "ZelIoSurface.h"

#include "ZelLog.h"
#include "ZelRules.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/mman.h>
#include <sys/random.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstddef>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <thread>
#include <unordered_map>
#include <vector>

namespace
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

void retainSurface(CFTypeRef object);
void releaseSurface(CFTypeRef object);
} // namespace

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

// The abstract socket address under which `id` is offered (no file: the
// name starts with a NUL byte).
socklen_t lendingAddress(IOSurfaceID id, sockaddr_un &address)
{
	memset(&address, 0, sizeof address);
	address.sun_family = AF_UNIX;
	int length = snprintf(address.sun_path + 1, sizeof address.sun_path - 1, "zel-iosurface-%u-%u", (unsigned)geteuid(),
	                      (unsigned)id);
	return (socklen_t)(offsetof(sockaddr_un, sun_path) + 1 + (size_t)length);
}

// The user the process at the other end of a Unix socket runs as; false when
// it can't be told.
bool peerUser(int socket, uid_t &uid)
{
	ucred peer = {};
	socklen_t length = sizeof peer;
	if (getsockopt(socket, SOL_SOCKET, SO_PEERCRED, &peer, &length) != 0)
		return false;
	uid = peer.uid;
	return true;
}

// One message of a lending: a surface's ID with its memory's descriptor
// attached (room for a few, so that a message with more can be told apart and
// its extra descriptors closed).
struct LendingMessage
{
	explicit LendingMessage(IOSurfaceID surfaceId) : id(surfaceId)
	{
		header.msg_iov = &part;
		header.msg_iovlen = 1;
		header.msg_control = control;
		header.msg_controllen = sizeof control;
	}
	LendingMessage(const LendingMessage &) = delete;
	LendingMessage &operator=(const LendingMessage &) = delete;

	IOSurfaceID id;
	iovec part = {&id, sizeof id};
	msghdr header = {};
	alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int) * 4)] = {};
};

// The offered surfaces of this process, each on a listening socket of its
// own, and the thread that lends them: it blocks in poll, so it is a thread
// of its own, started with the first offer and stopped and joined at exit.
class Lender
{
  public:
	// Listens for readers of surface `id`, whose memory is `memoryFd` (which
	// stays open until the offer is withdrawn). 0, or the errno: EADDRINUSE
	// when another socket (another process's surface) has the name.
	int offer(IOSurfaceID id, int memoryFd, const __IOSurface *surface)
	{
		std::lock_guard<std::mutex> lock(mutex);
		if (stopping)
			return ESHUTDOWN;
		auto found = offers.find(id);
		if (found != offers.end())
			return found->second.surface == surface ? 0 : EADDRINUSE;
		if (wake < 0 && (wake = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) < 0)
			return errno;
		int listener = socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
		if (listener < 0)
			return errno;
		sockaddr_un address;
		socklen_t length = lendingAddress(id, address);
		if (bind(listener, reinterpret_cast<sockaddr *>(&address), length) != 0 || listen(listener, listenBacklog) != 0)
		{
			int error = errno;
			close(listener);
			return error;
		}
		offers[id] = {listener, memoryFd, surface};
		if (!thread.joinable())
			thread = std::thread([this] { serve(); });
		wakeUp();
		return 0;
	}

	void withdraw(IOSurfaceID id, const __IOSurface *surface)
	{
		std::lock_guard<std::mutex> lock(mutex);
		auto found = offers.find(id);
		if (found == offers.end() || found->second.surface != surface)
			return;
		close(found->second.listener);
		offers.erase(found);
		wakeUp();
	}

	// At exit: no offer is served any more.
	void stop()
	{
		{
			std::lock_guard<std::mutex> lock(mutex);
			stopping = true;
			for (auto &entry : offers)
				close(entry.second.listener);
			offers.clear();
			wakeUp();
		}
		if (thread.joinable())
			thread.join();
	}

  private:
	// Readers that may wait at one surface at a time.
	static constexpr int listenBacklog = 8;

	struct Offer
	{
		int listener;
		int memoryFd;
		const __IOSurface *surface;
	};

	void wakeUp()
	{
		if (wake >= 0)
			(void)!eventfd_write(wake, 1);
	}

	void serve()
	{
		pthread_setname_np(pthread_self(), "zel.iosurface");
		std::vector<pollfd> watched;
		for (;;)
		{
			watched.clear();
			{
				std::lock_guard<std::mutex> lock(mutex);
				if (stopping)
					return;
				watched.push_back({wake, POLLIN, 0});
				for (auto &entry : offers)
					watched.push_back({entry.second.listener, POLLIN, 0});
			}
			if (poll(watched.data(), watched.size(), -1) < 0 && errno != EINTR)
			{
				ZEL_LOG("Error: Surfaces can no longer be lent to other processes: poll: %s", strerror(errno));
				return;
			}
			eventfd_t ignored;
			(void)!eventfd_read(wake, &ignored);
			std::lock_guard<std::mutex> lock(mutex);
			if (stopping)
				return;
			// A listener may have been withdrawn since the poll (and its number
			// taken by another descriptor): only those still offered are served.
			for (size_t i = 1; i < watched.size(); ++i)
				if (watched[i].revents != 0)
					for (auto &entry : offers)
						if (entry.second.listener == watched[i].fd)
							lendToCallers(entry.first, entry.second);
		}
	}

	// Answers every caller waiting at an offer's socket; with mutex held.
	void lendToCallers(IOSurfaceID id, const Offer &offer)
	{
		for (;;)
		{
			int caller = accept4(offer.listener, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
			if (caller < 0)
				return;
			uid_t uid = 0;
			if (peerUser(caller, uid) && uid == geteuid())
				lend(caller, id, offer.memoryFd);
			else if (ZelIsDebugEnabled())
				ZEL_LOG("A process of another user asked for surface %u; it was turned away.", (unsigned)id);
			close(caller);
		}
	}

	static void lend(int caller, IOSurfaceID id, int memoryFd)
	{
		LendingMessage message(id);
		message.header.msg_controllen = CMSG_SPACE(sizeof(int));
		cmsghdr *c = CMSG_FIRSTHDR(&message.header);
		c->cmsg_level = SOL_SOCKET;
		c->cmsg_type = SCM_RIGHTS;
		c->cmsg_len = CMSG_LEN(sizeof(int));
		memcpy(CMSG_DATA(c), &memoryFd, sizeof memoryFd);
		ssize_t sent;
		do
			sent = sendmsg(caller, &message.header, MSG_DONTWAIT | MSG_NOSIGNAL);
		while (sent < 0 && errno == EINTR);
		if (sent != (ssize_t)sizeof id)
			ZEL_LOG("Error: Couldn't lend surface %u to another process: %s", (unsigned)id,
			        sent < 0 ? strerror(errno) : "the message was cut short");
	}

	std::mutex mutex;
	std::unordered_map<IOSurfaceID, Offer> offers; // under mutex
	int wake = -1;                                 // set under mutex, once
	bool stopping = false;                         // under mutex
	std::thread thread;
};

// For the process (surfaces freed late in the exit withdraw from it safely).
Lender &lender()
{
	static auto *theLender = new Lender();
	return *theLender;
}

// At exit, the lender thread is stopped and joined.
struct LenderShutdown
{
	~LenderShutdown() { lender().stop(); }
} lenderShutdown;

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

void destroy(__IOSurface *s)
{
	if (s->memoryFd >= 0)
	{
		lender().withdraw(s->id, s);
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

// The memory a lender of this user hands over for `id` (a descriptor for the
// caller to close), or -1: nobody offers it (or not in time), or not a
// process of this user (logged).
int borrowMemory(IOSurfaceID id)
{
	int socket = ::socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0);
	if (socket < 0)
		return -1;
	timeval limit = {lendSeconds, 0};
	setsockopt(socket, SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof limit);
	setsockopt(socket, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
	sockaddr_un address;
	socklen_t length = lendingAddress(id, address);
	if (connect(socket, reinterpret_cast<sockaddr *>(&address), length) != 0)
	{
		close(socket);
		return -1;
	}
	uid_t uid = 0;
	if (!peerUser(socket, uid) || uid != geteuid())
	{
		ZEL_LOG("Error: Surface %u is offered by a process of another user; it is not read.", (unsigned)id);
		close(socket);
		return -1;
	}
	LendingMessage message(0);
	ssize_t got;
	do
		got = recvmsg(socket, &message.header, MSG_CMSG_CLOEXEC);
	while (got < 0 && errno == EINTR);
	int receiveError = errno;
	close(socket);
	std::vector<int> fds;
	if (got >= 0)
		for (cmsghdr *c = CMSG_FIRSTHDR(&message.header); c; c = CMSG_NXTHDR(&message.header, c))
			if (c->cmsg_level == SOL_SOCKET && c->cmsg_type == SCM_RIGHTS)
				for (size_t i = 0; i < (c->cmsg_len - CMSG_LEN(0)) / sizeof(int); ++i)
				{
					int fd;
					memcpy(&fd, CMSG_DATA(c) + i * sizeof(int), sizeof fd);
					fds.push_back(fd);
				}
	if (got == (ssize_t)sizeof message.id && message.id == id && fds.size() == 1 &&
	    !(message.header.msg_flags & (MSG_CTRUNC | MSG_TRUNC)))
		return fds[0];
	for (int fd : fds)
		close(fd);
	if (got < 0 && (receiveError == EAGAIN || receiveError == EWOULDBLOCK))
		ZEL_LOG("Error: Surface %u was not lent within %d s.", (unsigned)id, lendSeconds);
	else if (got > 0)
		ZEL_LOG("Error: Surface %u was lent in a malformed message.", (unsigned)id);
	return -1;
}

// Maps memory lent for surface `id` (and closes its descriptor); NULL when it
// is not a valid surface of this user (logged).
__IOSurface *mapLentMemory(IOSurfaceID id, int fd)
{
	struct stat st;
	bool ours = fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_uid == geteuid();
	// Unless its size is sealed, the memory could shrink under the mapping.
	int seals = fcntl(fd, F_GET_SEALS);
	if (!ours || (size_t)st.st_size < pixelOffset || seals < 0 || !(seals & F_SEAL_SHRINK))
	{
		ZEL_LOG("Error: The shared memory of surface %u is not a surface of this user.", (unsigned)id);
		close(fd);
		return nullptr;
	}
	size_t size = (size_t)st.st_size;
	void *mapping = mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
	close(fd);
	if (mapping == MAP_FAILED)
		return nullptr;
	auto *header = static_cast<SharedHeader *>(mapping);
	bool valid = header->magic == headerMagic && header->version == headerVersion && header->id == id &&
	             header->width > 0 && header->height > 0 && header->width <= maximumSide &&
	             header->height <= maximumSide && header->bytesPerRow >= header->width * 4 &&
	             mappingSizeFor(header->bytesPerRow, header->height) <= size;
	if (!valid)
	{
		ZEL_LOG("Error: The shared memory of surface %u is not a valid surface.", (unsigned)id);
		munmap(mapping, size);
		return nullptr;
	}
	return makeObject(id, -1, mapping, size);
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
	for (int attempt = 0; attempt < 16; ++attempt)
	{
		int error = lender().offer(surface->id, surface->memoryFd, surface);
		if (error == 0)
			return true;
		if (error != EADDRINUSE)
		{
			ZEL_LOG("Error: Couldn't offer surface %u to other processes: %s", (unsigned)surface->id.load(),
			        strerror(error));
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
		lender().withdraw(surface->id, surface);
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
