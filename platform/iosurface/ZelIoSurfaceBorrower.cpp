// Surfaces borrowed from other processes: asking the lender of a surface's ID
// for its memory, and mapping what it lends once it is checked.
#include "ZelIoSurfaceInternal.h"

#include "ZelLog.h"
#include "ZelUnixSocket.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>

namespace zel::iosurface
{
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
	std::string why;
	if (!ZelUnixSocket_peerIsUser(socket, geteuid(), why))
	{
		ZEL_LOG("Error: Surface %u is offered by a process of another user; it is not read.", (unsigned)id);
		close(socket);
		return -1;
	}
	IOSurfaceID lent = 0;
	int fd;
	ssize_t got = ZelUnixSocket_receiveDescriptor(socket, &lent, sizeof lent, 0, fd);
	int receiveError = errno;
	close(socket);
	if (fd >= 0 && lent == id)
		return fd;
	if (fd >= 0)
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
} // namespace zel::iosurface
