// Descriptors handed over Unix sockets, and the user at the other end (see
// ZelUnixSocket.h).
#include "ZelUnixSocket.h"

#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <vector>

ssize_t ZelUnixSocket_sendDescriptor(int socket, const void *bytes, size_t size, int fd)
{
	// Aligned because it is read and written as a cmsghdr. CMSG_SPACE counts the padding after the
	// descriptor; CMSG_LEN, used for cmsg_len below, does not.
	alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int))] = {};
	iovec part = {const_cast<void *>(bytes), size};
	msghdr message = {};
	message.msg_iov = &part;
	message.msg_iovlen = 1;
	message.msg_control = control;
	message.msg_controllen = sizeof control;
	cmsghdr *c = CMSG_FIRSTHDR(&message);
	c->cmsg_level = SOL_SOCKET;
	c->cmsg_type = SCM_RIGHTS;
	c->cmsg_len = CMSG_LEN(sizeof(int));
	memcpy(CMSG_DATA(c), &fd, sizeof fd);
	// A full socket gives EAGAIN, and a closed peer EPIPE instead of a SIGPIPE that could end the
	// process. A call a signal interrupted is made again.
	ssize_t sent;
	do
		sent = sendmsg(socket, &message, MSG_DONTWAIT | MSG_NOSIGNAL);
	while (sent < 0 && errno == EINTR);
	return sent;
}

ssize_t ZelUnixSocket_receiveDescriptor(int socket, void *bytes, size_t size, int flags, int &fd)
{
	// Set first, so that a failed receive also leaves no descriptor.
	fd = -1;
	// One byte more than wanted tells a longer message, and room for a few
	// descriptors tells a message with more than one (each is closed).
	char extra;
	iovec parts[2] = {{bytes, size}, {&extra, 1}};
	alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int) * 4)] = {};
	msghdr message = {};
	message.msg_iov = parts;
	message.msg_iovlen = 2;
	message.msg_control = control;
	message.msg_controllen = sizeof control;
	ssize_t got;
	do
		got = recvmsg(socket, &message, flags | MSG_CMSG_CLOEXEC);
	while (got < 0 && errno == EINTR);
	if (got < 0)
		return got;
	std::vector<int> fds;
	// The count comes from the payload's length: two descriptors take 8 bytes, 8 / 4 = 2. They are
	// copied out with memcpy, which needs no alignment.
	for (cmsghdr *c = CMSG_FIRSTHDR(&message); c; c = CMSG_NXTHDR(&message, c))
		if (c->cmsg_level == SOL_SOCKET && c->cmsg_type == SCM_RIGHTS)
			for (size_t i = 0; i < (c->cmsg_len - CMSG_LEN(0)) / sizeof(int); ++i)
			{
				int passed;
				memcpy(&passed, CMSG_DATA(c) + i * sizeof(int), sizeof passed);
				fds.push_back(passed);
			}
	// With `size` 8, a message of 9 bytes or more fills `extra` and gives got = 9, so it is
	// refused. MSG_CTRUNC means that more control data came than fitted.
	if (got == (ssize_t)size && fds.size() == 1 && !(message.msg_flags & (MSG_CTRUNC | MSG_TRUNC)))
		fd = fds[0];
	else
		for (int passed : fds)
			close(passed);
	return got;
}

bool ZelUnixSocket_peerIsUser(int socket, uid_t uid, std::string &error)
{
	ucred peer = {};
	socklen_t length = sizeof peer;
	// The kernel supplies these credentials; the peer does not send them in a message.
	if (getsockopt(socket, SOL_SOCKET, SO_PEERCRED, &peer, &length) != 0)
	{
		error = std::string("getsockopt(SO_PEERCRED): ") + strerror(errno);
		return false;
	}
	if (peer.uid == uid)
		return true;
	error = "it runs as user " + std::to_string(peer.uid);
	return false;
}
