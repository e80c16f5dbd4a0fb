#include "ZelNdiShared.h"

#include "ZelNdiNet.h"
#include "ZelUnixSocket.h"

#include <cerrno>
#include <cstddef>
#include <unordered_map>
#include <cstring>
#include <fcntl.h>
#include <linux/magic.h>
#include <netinet/in.h>
#include <sys/mman.h>
#include <sys/random.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/vfs.h>
#include <unistd.h>
#include <vector>

#ifndef F_SEAL_FUTURE_WRITE
#define F_SEAL_FUTURE_WRITE 0x0010
#endif

namespace zelndi
{

namespace
{

// Callers the rendezvous looks at for the one that brings the ring: the
// listen backlog and the one being served.
constexpr int kRendezvousBacklog = 4;

std::string systemError(const char *call)
{
	return std::string(call) + ": " + strerror(errno);
}

// The address of an abstract Unix socket (no file: it goes with its last
// descriptor).
socklen_t abstractAddress(const std::string &name, sockaddr_un &address)
{
	memset(&address, 0, sizeof address);
	address.sun_family = AF_UNIX;
	memcpy(address.sun_path + 1, name.data(), name.size());
	return static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + 1 + name.size());
}

// Reads the one message of a ring hand-over: the token and exactly one
// descriptor. Any other descriptors that came with it are closed.
bool receiveRing(int socket, uint8_t *token, int &ringFd, std::string &error)
{
	uint8_t data[kRingTokenBytes];
	int fd;
	ssize_t n = ZelUnixSocket_receiveDescriptor(socket, data, sizeof data, MSG_DONTWAIT, fd);
	if (n < 0)
	{
		error = errno == EAGAIN || errno == EWOULDBLOCK ? "the ring did not arrive" : systemError("recvmsg");
		return false;
	}
	if (fd >= 0)
	{
		memcpy(token, data, kRingTokenBytes);
		ringFd = fd;
		return true;
	}
	error = n == 0 ? "the rendezvous was closed" : "the ring's message is malformed";
	return false;
}

} // namespace

std::shared_ptr<SenderRing> SenderRing::make(uint32_t slotCount, uint32_t slotBytes, std::string &error,
                                             const char *name)
{
	if (shouldInjectFailure("memfd"))
	{
		error = "memfd_create: failure injected";
		return nullptr;
	}
	size_t bytes = size_t{slotCount} * slotBytes;
	int fd = memfd_create(name, MFD_CLOEXEC | MFD_ALLOW_SEALING);
	if (fd < 0)
	{
		error = systemError("memfd_create");
		return nullptr;
	}
	void *base = MAP_FAILED;
	if (ftruncate(fd, static_cast<off_t>(bytes)) != 0)
		error = systemError("ftruncate");
	else if ((base = mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0)) == MAP_FAILED)
		error = systemError("mmap");
	else
	{
		// The receiver may map it only to read; nobody can change its size.
		// A kernel without F_SEAL_FUTURE_WRITE still gets the others.
		int seals = F_SEAL_SHRINK | F_SEAL_GROW | F_SEAL_SEAL;
		if (fcntl(fd, F_ADD_SEALS, seals | F_SEAL_FUTURE_WRITE) == 0 || fcntl(fd, F_ADD_SEALS, seals) == 0)
			return std::shared_ptr<SenderRing>(new SenderRing(fd, static_cast<uint8_t *>(base), slotCount, slotBytes));
		error = systemError("fcntl(F_ADD_SEALS)");
		munmap(base, bytes);
	}
	close(fd);
	return nullptr;
}

SenderRing::~SenderRing()
{
	munmap(base, size_t{slotCount} * slotBytes);
	close(fd);
}

std::unique_ptr<ReceiverRing> ReceiverRing::adopt(int fd, uint32_t slotCount, uint32_t slotBytes, std::string &error)
{
	uint64_t bytes = uint64_t{slotCount} * slotBytes;
	struct stat status;
	struct statfs filesystem;
	int seals = -1;
	void *base = MAP_FAILED;
	if (slotCount < 1 || slotCount > kMaxRingSlots || slotBytes < 1 || bytes > kMaxRingBytes)
		error = "a ring of " + std::to_string(slotCount) + " slots of " + std::to_string(slotBytes) +
		        " bytes is out of range";
	else if (fstat(fd, &status) != 0 || fstatfs(fd, &filesystem) != 0)
		error = systemError("fstat");
	// Pages of hugetlbfs can run out under a mapping, which would end this
	// process with SIGBUS: only tmpfs will do.
	else if (!S_ISREG(status.st_mode) || filesystem.f_type != TMPFS_MAGIC)
		error = "the descriptor is not a memfd";
	// Without this seal the sender could cut the file short under the
	// mapping, with the same end.
	else if ((seals = fcntl(fd, F_GET_SEALS)) < 0 || !(seals & F_SEAL_SHRINK))
		error = "the memfd is not sealed against shrinking";
	else if (status.st_size < 0 || static_cast<uint64_t>(status.st_size) < bytes)
		error = "the memfd holds " + std::to_string(status.st_size) + " bytes, the ring needs " + std::to_string(bytes);
	else if ((base = mmap(nullptr, bytes, PROT_READ, MAP_SHARED, fd, 0)) == MAP_FAILED)
		error = systemError("mmap");
	if (base == MAP_FAILED)
	{
		close(fd);
		return nullptr;
	}
	return std::unique_ptr<ReceiverRing>(new ReceiverRing(fd, static_cast<uint8_t *>(base), slotCount, slotBytes));
}

ReceiverRing::ReceiverRing(int fd, uint8_t *base, uint32_t slotCount, uint32_t slotBytes)
    : slotCount(slotCount), slotBytes(slotBytes), number(newRingNumber()), base(base),
      pageBytes(static_cast<size_t>(sysconf(_SC_PAGESIZE))), fd(fd), holds(slotCount, 0)
{
}

ReceiverRing::~ReceiverRing()
{
	if (fd >= 0)
		close(fd);
	// Left in place as the program stops: the mapping goes with the
	// process (see leave).
	if (leftInPlace)
		return;
	if (!givenUp)
	{
		munmap(base, size_t{slotCount} * slotBytes);
		return;
	}
	// Pages still held (every picture should have gone first).
	for (size_t page = 0; page < pageCount(); ++page)
		if (pageHeld(page))
			munmap(base + page * pageBytes, pageBytes);
}

size_t ReceiverRing::pageCount() const
{
	return (size_t{slotCount} * slotBytes + pageBytes - 1) / pageBytes;
}

bool ReceiverRing::pageHeld(size_t page) const
{
	// The slots that share a byte with the page.
	size_t first = page * pageBytes / slotBytes, last = ((page + 1) * pageBytes - 1) / slotBytes;
	for (size_t slot = first; slot <= last && slot < slotCount; ++slot)
		if (holds[slot] > 0)
			return true;
	return false;
}

void ReceiverRing::hold(uint32_t slot)
{
	std::lock_guard lock(mutex);
	if (slot < slotCount && !givenUp)
		++holds[slot];
}

void ReceiverRing::release(uint32_t slot)
{
	std::lock_guard lock(mutex);
	if (slot >= slotCount || holds[slot] == 0 || --holds[slot] > 0 || !givenUp || leftInPlace)
		return;
	// The slot's pages that no other held slot shares go now. Holds only
	// drop once the ring is given up, so this is the one time they are let
	// go.
	size_t first = size_t{slot} * slotBytes / pageBytes, last = (size_t{slot} * slotBytes + slotBytes - 1) / pageBytes;
	for (size_t page = first; page <= last; ++page)
		if (!pageHeld(page))
			munmap(base + page * pageBytes, pageBytes);
}

bool ReceiverRing::passOn(int socket, const uint8_t *token, std::string &error)
{
	std::lock_guard lock(mutex);
	if (fd < 0)
	{
		error = "the ring was given up";
		return false;
	}
	return passRing(socket, token, fd, error);
}

size_t ReceiverRing::giveUp()
{
	std::lock_guard lock(mutex);
	if (givenUp.exchange(true))
		return 0;
	size_t copied = 0;
	// Nobody gets the ring from here on: its memory goes with its last
	// mapping elsewhere.
	close(fd);
	fd = -1;
	use.reset();
	size_t pages = pageCount();
	for (size_t from = 0, to; from < pages; from = to)
	{
		bool held = pageHeld(from);
		for (to = from + 1; to < pages && pageHeld(to) == held; ++to)
			;
		uint8_t *start = base + from * pageBytes;
		size_t bytes = (to - from) * pageBytes;
		if (!held)
		{
			munmap(start, bytes);
			continue;
		}
		// The copy is made beside, then moved over the shared pages in one
		// step (mremap replaces the mapping at its target), so a reader never
		// meets a hole. Should that fail, the shared pages stay until released.
		void *copy = mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
		if (copy == MAP_FAILED)
			continue;
		memcpy(copy, start, bytes);
		copied += bytes;
		if (mprotect(copy, bytes, PROT_READ) != 0 ||
		    mremap(copy, bytes, bytes, MREMAP_MAYMOVE | MREMAP_FIXED, start) == MAP_FAILED)
			munmap(copy, bytes);
	}
	return copied;
}

void ReceiverRing::leave()
{
	std::lock_guard lock(mutex);
	if (givenUp)
		return;
	leftInPlace = true;
	givenUp = true;
	close(fd);
	fd = -1;
	use.reset();
}

std::weak_ptr<const void> ReceiverRing::inUse()
{
	std::lock_guard lock(mutex);
	return use;
}

const uint8_t *ReceiverRing::view(uint32_t slot, size_t size, std::string &error) const
{
	if (givenUp)
	{
		error = "the ring was given up";
		return nullptr;
	}
	if (slot >= slotCount)
	{
		error = "slot " + std::to_string(slot) + " is not in the ring of " + std::to_string(slotCount);
		return nullptr;
	}
	if (size > slotBytes)
	{
		error = "a picture of " + std::to_string(size) + " bytes does not fit a slot of " + std::to_string(slotBytes);
		return nullptr;
	}
	return base + size_t{slot} * slotBytes;
}

bool ReceiverRing::copyOut(uint32_t slot, size_t size, uint8_t *out, std::string &error) const
{
	const uint8_t *rows = view(slot, size, error);
	if (rows)
		memcpy(out, rows, size);
	return rows != nullptr;
}

Rendezvous::~Rendezvous()
{
	for (int fd : {listener, link})
		if (fd >= 0)
			close(fd);
}

bool Rendezvous::open(std::string &error)
{
	uint8_t random[16];
	if (!randomBytes(random, sizeof random))
	{
		error = systemError("getrandom");
		return false;
	}
	std::string name = kRendezvousPrefix;
	for (uint8_t b : random)
	{
		name += "0123456789abcdef"[b >> 4];
		name += "0123456789abcdef"[b & 15];
	}
	int fd = socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
	if (fd < 0)
	{
		error = systemError("socket");
		return false;
	}
	sockaddr_un address;
	socklen_t length = abstractAddress(name, address);
	if (bind(fd, reinterpret_cast<sockaddr *>(&address), length) != 0 || listen(fd, kRendezvousBacklog) != 0)
	{
		error = systemError("bind");
		close(fd);
		return false;
	}
	listener = fd;
	socketName = name;
	return true;
}

int Rendezvous::take(const uint8_t *token, std::string &error)
{
	uint8_t got[kRingTokenBytes];
	int ringFd = -1;
	if (link >= 0)
	{
		if (!receiveRing(link, got, ringFd, error))
			return -1;
		if (memcmp(got, token, kRingTokenBytes) == 0)
			return ringFd;
		close(ringFd);
		error = "the ring came with another token";
		return -1;
	}
	// Anyone may connect to an abstract socket: callers of other users, and
	// callers without the token, are turned away.
	error = "no ring arrived at the rendezvous";
	for (int attempt = 0; attempt <= kRendezvousBacklog && listener >= 0; ++attempt)
	{
		int caller = accept4(listener, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
		if (caller < 0)
			break;
		std::string why;
		if (!ZelUnixSocket_peerIsUser(caller, geteuid(), why))
			error = "a caller at the rendezvous was turned away: " + why;
		else if (receiveRing(caller, got, ringFd, error))
		{
			if (memcmp(got, token, kRingTokenBytes) == 0)
			{
				link = caller;
				close(listener);
				listener = -1;
				return ringFd;
			}
			close(ringFd);
			error = "the ring came with another token";
		}
		close(caller);
	}
	return -1;
}

int joinRendezvous(const std::string &name, std::string &error)
{
	int fd = socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
	if (fd < 0)
	{
		error = systemError("socket");
		return -1;
	}
	sockaddr_un address;
	socklen_t length = abstractAddress(name.substr(0, sizeof address.sun_path - 1), address);
	if (connect(fd, reinterpret_cast<sockaddr *>(&address), length) != 0)
	{
		error = errno == ECONNREFUSED || errno == ENOENT ? "nobody listens at its rendezvous (is it on another host?)"
		                                                 : systemError("connect");
		close(fd);
		return -1;
	}
	if (!ZelUnixSocket_peerIsUser(fd, geteuid(), error))
	{
		close(fd);
		return -1;
	}
	return fd;
}

bool passRing(int socket, const uint8_t *token, int ringFd, std::string &error)
{
	ssize_t n = ZelUnixSocket_sendDescriptor(socket, token, kRingTokenBytes, ringFd);
	if (n == static_cast<ssize_t>(kRingTokenBytes))
		return true;
	error = n < 0 ? systemError("sendmsg") : "sendmsg: the message was cut short";
	return false;
}

bool peerIsOnThisHost(int tcpSocket)
{
	sockaddr_in peer = {}, here = {};
	socklen_t peerLength = sizeof peer, hereLength = sizeof here;
	if (getpeername(tcpSocket, reinterpret_cast<sockaddr *>(&peer), &peerLength) != 0 ||
	    getsockname(tcpSocket, reinterpret_cast<sockaddr *>(&here), &hereLength) != 0 || peer.sin_family != AF_INET)
		return false;
	uint32_t address = ntohl(peer.sin_addr.s_addr);
	return (address >> 24) == 127 || peer.sin_addr.s_addr == here.sin_addr.s_addr;
}

namespace slotBook
{
namespace
{
std::mutex bookMutex;
std::unordered_map<const uint8_t *, std::weak_ptr<SlotPicture>> &book()
{
	static auto *entries = new std::unordered_map<const uint8_t *, std::weak_ptr<SlotPicture>>(); // for the process
	return *entries;
}
} // namespace

void add(const uint8_t *rows, const std::shared_ptr<SlotPicture> &picture)
{
	std::lock_guard lock(bookMutex);
	book()[rows] = picture;
}

void remove(const uint8_t *rows, const SlotPicture *picture)
{
	std::lock_guard lock(bookMutex);
	auto it = book().find(rows);
	// Unless a newer picture took the address meanwhile.
	if (it != book().end())
	{
		std::shared_ptr<SlotPicture> live = it->second.lock();
		if (!live || live.get() == picture)
			book().erase(it);
	}
}

std::shared_ptr<SlotPicture> find(const uint8_t *rows)
{
	std::lock_guard lock(bookMutex);
	auto it = book().find(rows);
	return it == book().end() ? nullptr : it->second.lock();
}
} // namespace slotBook

uint64_t newRingNumber()
{
	static std::atomic<uint64_t> last{0};
	return ++last;
}

bool randomBytes(uint8_t *out, size_t count)
{
	while (count > 0)
	{
		ssize_t n = getrandom(out, count, 0);
		if (n < 0 && errno == EINTR)
			continue;
		if (n <= 0)
			return false;
		out += n;
		count -= static_cast<size_t>(n);
	}
	return true;
}

} // namespace zelndi
