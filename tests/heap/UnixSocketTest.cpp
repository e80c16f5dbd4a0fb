// Descriptors handed over Unix sockets: a message is taken whole, with exactly
// one descriptor, or not at all, and nothing a peer sends is left open here.
#include "ZelUnixSocket.h"

#include <gtest/gtest.h>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

namespace
{
// How many descriptors this process has open.
int openDescriptors()
{
	int count = 0;
	if (DIR *dir = opendir("/proc/self/fd"))
	{
		// Entries starting with a dot are no descriptors. The one that opendir itself uses is
		// counted, but in each call alike, so two results can be compared.
		while (dirent *entry = readdir(dir))
			count += entry->d_name[0] != '.';
		closedir(dir);
	}
	return count;
}

// Sends `bytes` with `fds` attached, as any peer may.
void sendRaw(int socket, const std::string &bytes, const std::vector<int> &fds)
{
	// Aligned for the header written into it, with room for four descriptors, the most that a case
	// sends.
	alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int) * 4)] = {};
	iovec part = {const_cast<char *>(bytes.data()), bytes.size()};
	msghdr message = {};
	message.msg_iov = &part;
	message.msg_iovlen = 1;
	// Without descriptors the control fields stay zero, so the message carries no ancillary data
	// at all.
	if (!fds.empty())
	{
		message.msg_control = control;
		message.msg_controllen = CMSG_SPACE(sizeof(int) * fds.size());
		cmsghdr *c = CMSG_FIRSTHDR(&message);
		c->cmsg_level = SOL_SOCKET;
		c->cmsg_type = SCM_RIGHTS;
		// CMSG_LEN leaves out the padding that CMSG_SPACE includes. The kernel works out the
		// number of descriptors from this length.
		c->cmsg_len = CMSG_LEN(sizeof(int) * fds.size());
		memcpy(CMSG_DATA(c), fds.data(), sizeof(int) * fds.size());
	}
	// ASSERT needs a function returning void and leaves only this helper, not the test that called
	// it.
	ASSERT_EQ((ssize_t)bytes.size(), sendmsg(socket, &message, MSG_NOSIGNAL));
}
} // namespace

TEST(UnixSocket, AMessageIsTakenWithExactlyOneDescriptorOrNotAtAll)
{
	struct Case
	{
		const char *name;
		std::string bytes;
		int descriptors;
		bool taken;
	};
	const Case cases[] = {
	    {"four bytes and one descriptor", "abcd", 1, true},
	    {"no descriptor", "abcd", 0, false},
	    {"two descriptors", "abcd", 2, false},
	    {"four descriptors", "abcd", 4, false},
	    {"a shorter message", "abc", 1, false},
	    {"a longer message", "abcde", 1, false},
	    {"a much longer message", std::string(64, 'x'), 1, false},
	};
	for (const Case &c : cases)
	{
		SCOPED_TRACE(c.name);
		int pair[2];
		// SOCK_SEQPACKET keeps message boundaries. On a stream "abcde" could be read as four good
		// bytes with one left over.
		ASSERT_EQ(0, socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, pair));
		std::vector<int> fds;
		for (int i = 0; i < c.descriptors; ++i)
			fds.push_back(open("/dev/null", O_RDONLY | O_CLOEXEC));
		sendRaw(pair[1], c.bytes, fds);
		// The files stay open inside the queued message. With the sender's copies closed before
		// counting, any extra descriptor afterwards came from the receive.
		for (int fd : fds)
			close(fd);
		int before = openDescriptors();
		char got[4] = {};
		int fd = -2;
		ssize_t length = ZelUnixSocket_receiveDescriptor(pair[0], got, sizeof got, 0, fd);
		// A message that is too long only has to be reported as longer than the buffer, not with
		// its exact length.
		if (c.bytes.size() <= sizeof got)
			EXPECT_EQ((ssize_t)c.bytes.size(), length);
		else
			EXPECT_GT(length, (ssize_t)sizeof got);
		EXPECT_EQ(c.taken, fd >= 0);
		if (fd >= 0)
		{
			EXPECT_EQ(0, memcmp(got, "abcd", 4));
			// The flag belongs to a descriptor and does not travel with it, so the receiving side
			// has to set it again.
			EXPECT_EQ(FD_CLOEXEC, fcntl(fd, F_GETFD) & FD_CLOEXEC);
			close(fd);
		}
		// This matters most for two and four descriptors: the message is refused, yet the kernel
		// has already put them into this process.
		EXPECT_EQ(before, openDescriptors()) << "a descriptor that came is still open";
		close(pair[0]);
		close(pair[1]);
	}
}

TEST(UnixSocket, SentDescriptorsArriveAndAnEmptySocketOrAGonePeerGivesNone)
{
	int pair[2];
	ASSERT_EQ(0, socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, pair));
	char got[4];
	// -2 is neither a descriptor nor the -1 expected below, so the check shows that the call wrote
	// to it.
	int fd = -2;
	EXPECT_EQ(-1, ZelUnixSocket_receiveDescriptor(pair[0], got, sizeof got, MSG_DONTWAIT, fd));
	EXPECT_TRUE(errno == EAGAIN || errno == EWOULDBLOCK) << strerror(errno);
	EXPECT_EQ(-1, fd);

	int sent = open("/dev/null", O_RDONLY | O_CLOEXEC);
	EXPECT_EQ(4, ZelUnixSocket_sendDescriptor(pair[1], "wxyz", 4, sent));
	EXPECT_EQ(4, ZelUnixSocket_receiveDescriptor(pair[0], got, sizeof got, 0, fd));
	ASSERT_GE(fd, 0);
	EXPECT_EQ(0, memcmp(got, "wxyz", 4));
	// The descriptor that arrives has a number of its own, so the files are compared by device and
	// inode.
	struct stat a, b;
	ASSERT_EQ(0, fstat(sent, &a));
	ASSERT_EQ(0, fstat(fd, &b));
	EXPECT_TRUE(a.st_dev == b.st_dev && a.st_ino == b.st_ino) << "another file arrived";
	close(fd);
	close(sent);

	close(pair[1]);
	// A closed peer gives length 0, as at the end of a file. `fd` still has the old number from
	// above and must be reset to -1, or a caller could close it twice.
	EXPECT_EQ(0, ZelUnixSocket_receiveDescriptor(pair[0], got, sizeof got, 0, fd));
	EXPECT_EQ(-1, fd);
	close(pair[0]);

	// Only the user checked for passes.
	ASSERT_EQ(0, socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair));
	std::string error;
	EXPECT_TRUE(ZelUnixSocket_peerIsUser(pair[0], geteuid(), error)) << error;
	EXPECT_FALSE(ZelUnixSocket_peerIsUser(pair[0], geteuid() + 1, error));
	EXPECT_NE(std::string::npos, error.find("runs as user " + std::to_string(geteuid()))) << error;
	close(pair[0]);
	close(pair[1]);
	// On a closed descriptor the lookup of the peer itself fails. The answer must still be no, and
	// the error names the socket option instead of a user.
	EXPECT_FALSE(ZelUnixSocket_peerIsUser(pair[0], geteuid(), error)) << "a closed socket";
	EXPECT_NE(std::string::npos, error.find("SO_PEERCRED")) << error;
}
