// Standard error without waiting for it (ZelLogStream.h).
//
// The stream is followed by what descriptor 2 is (its device and inode, read
// at each line): a test or a program that puts another file there is written
// to from its next line on. How a write is made depends on what it is:
//   own      a pipe or a terminal, written through a description of the
//            log's own (non-blocking: a write of at most PIPE_BUF bytes goes
//            in whole or not at all; a longer one may go in part);
//   socket   send with MSG_DONTWAIT;
//   polled   a pipe or a terminal that could not be opened anew: a piece of
//            at most PIPE_BUF bytes after poll says there is room (only
//            another writer filling the pipe between the two can make it
//            wait);
//   file     a regular file or a block device, which never waits for a
//            reader: written as it always was;
//   none     descriptor 2 is closed.
// What is owed: the rest of a line taken in part, then the count of the lines
// dropped. A line is written only once nothing is owed. A stream that failed
// (no reader any more, a terminal hung up) rather than had no room is left to
// the next line logged, not waited for.
#include "ZelLogStream.h"

#include "ZelThread.h"

#include <cerrno>
#include <climits>
#include <fcntl.h>
#include <mutex>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

namespace
{

enum class Way
{
	none,
	file,
	own,
	socket,
	polled,
};

enum class Taken
{
	whole,
	part,
	nothing,
};

struct Stream
{
	std::mutex mutex;
	bool known = false; // whether dev and ino say what descriptor 2 was
	dev_t dev = 0;
	ino_t ino = 0;
	Way way = Way::none;
	int ownFd = -1;
	std::string rest;               // the end of a line the stream took in part
	unsigned long long dropped = 0; // lines not written, not told yet
	bool failed = false;            // the last write failed, not for want of room
	bool waiterRuns = false;
};

// Never destroyed: threads log while the process exits.
Stream &stream()
{
	static Stream *instance = new Stream;
	return *instance;
}

// What descriptor 2 is now; a new stream drops what was owed to the old one
// (a line cut short is counted with the dropped ones).
void follow(Stream &s)
{
	struct stat now;
	if (fstat(STDERR_FILENO, &now) != 0)
	{
		s.known = false;
		s.way = Way::none;
		return;
	}
	if (s.known && now.st_dev == s.dev && now.st_ino == s.ino)
		return;
	if (s.ownFd >= 0)
		close(s.ownFd);
	s.ownFd = -1;
	if (!s.rest.empty())
	{
		s.rest.clear();
		++s.dropped;
	}
	s.known = true;
	s.dev = now.st_dev;
	s.ino = now.st_ino;
	if (S_ISREG(now.st_mode) || S_ISBLK(now.st_mode))
		s.way = Way::file;
	else if (S_ISSOCK(now.st_mode))
		s.way = Way::socket;
	else
	{
		// O_NOCTTY: a terminal opened anew must not become the process's own.
		s.ownFd = open("/proc/self/fd/2", O_WRONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
		struct stat own;
		if (s.ownFd >= 0 && (fstat(s.ownFd, &own) != 0 || own.st_dev != now.st_dev || own.st_ino != now.st_ino))
		{
			close(s.ownFd);
			s.ownFd = -1;
		}
		s.way = s.ownFd >= 0 ? Way::own : Way::polled;
	}
}

int pollTarget(const Stream &s)
{
	return s.way == Way::own ? s.ownFd : STDERR_FILENO;
}

// One write of some of `size` bytes, never waiting for the stream: the
// bytes written, or -1 with errno (EAGAIN when it has no room now).
ssize_t writeSome(const Stream &s, const char *data, size_t size)
{
	switch (s.way)
	{
	case Way::none:
		errno = EBADF;
		return -1;
	case Way::file:
		return write(STDERR_FILENO, data, size);
	case Way::own:
		return write(s.ownFd, data, size);
	case Way::socket:
		return send(STDERR_FILENO, data, size, MSG_DONTWAIT | MSG_NOSIGNAL);
	case Way::polled:
	{
		pollfd room = {STDERR_FILENO, POLLOUT, 0};
		if (poll(&room, 1, 0) != 1 || !(room.revents & POLLOUT))
		{
			// A full pipe without a reader says so by POLLERR alone.
			errno = room.revents & (POLLERR | POLLHUP) ? EPIPE : EAGAIN;
			return -1;
		}
		return write(STDERR_FILENO, data, size < PIPE_BUF ? size : PIPE_BUF);
	}
	}
	return -1;
}

// Writes as much of `text` as the stream takes now. Taken in part, the rest
// is owed (`text` may be the rest owed so far).
Taken put(Stream &s, std::string_view text)
{
	size_t done = 0;
	s.failed = false;
	while (done < text.size())
	{
		ssize_t written = writeSome(s, text.data() + done, text.size() - done);
		if (written > 0)
			done += size_t(written);
		else if (written < 0 && errno == EINTR)
			continue;
		else
		{
			// No room now, or the stream fails (EPIPE: its reader is gone):
			// the same to the line, not to the waiter.
			s.failed = written == 0 || (errno != EAGAIN && errno != EWOULDBLOCK);
			break;
		}
	}
	if (done == text.size())
	{
		s.rest.clear();
		return Taken::whole;
	}
	if (done == 0)
		return Taken::nothing;
	s.rest = std::string(text.substr(done));
	return Taken::part;
}

// The line that tells how many lines were dropped; told, even in part, they
// are no longer owed.
Taken tellDropped(Stream &s)
{
	std::string count = std::to_string(s.dropped) + (s.dropped == 1 ? " line" : " lines");
	std::string told = ZelLog_lineText(ZEL_SOURCE_PATH, __LINE__, __func__,
	                                   "Error: " + count + " of this log dropped: standard error took no more.") +
	                   "\n";
	Taken taken = put(s, told);
	if (taken != Taken::nothing)
		s.dropped = 0;
	return taken;
}

// Writes what is owed; true once nothing is.
bool pay(Stream &s)
{
	if (!s.rest.empty() && put(s, s.rest) != Taken::whole)
		return false;
	return s.dropped == 0 || tellDropped(s) == Taken::whole;
}

bool owes(const Stream &s)
{
	return !s.rest.empty() || s.dropped > 0;
}

// Whether the waiter waits for this stream: one that may make room again.
bool waitedFor(const Stream &s)
{
	return !s.failed && s.way != Way::none && s.way != Way::file;
}

// The waiter: until nothing is owed, waits for the stream to take lines and
// pays. It ends when the stream fails (its reader gone): the next line logged
// tries again.
void waitForRoom()
{
	Stream &s = stream();
	std::unique_lock<std::mutex> lock(s.mutex);
	while (owes(s) && waitedFor(s))
	{
		pollfd room = {pollTarget(s), POLLOUT, 0};
		lock.unlock();
		// A second at most: descriptor 2 may become another stream meanwhile.
		if (poll(&room, 1, 1000) == 1 && (room.revents & (POLLERR | POLLHUP | POLLNVAL)))
			poll(nullptr, 0, 1000);
		lock.lock();
		follow(s);
		pay(s);
	}
	s.waiterRuns = false;
}

// A file, or a stream that failed, is not waited for: what it owes is tried
// again with the next line.
void startWaiter(Stream &s)
{
	if (s.waiterRuns || !waitedFor(s))
		return;
	// No thread now: the next line pays what is owed. (Not told: the
	// telling would be a line for this very stream.)
	s.waiterRuns = zel_thread_make_detached("zel.log.wait", waitForRoom) == 0;
}

} // namespace

void ZelLogStream_write(std::string_view line)
{
	Stream &s = stream();
	std::lock_guard<std::mutex> lock(s.mutex);
	follow(s);
	if (s.way == Way::none)
		return; // nowhere to write, and no one to tell
	Taken taken = pay(s) ? put(s, line) : Taken::nothing;
	if (taken == Taken::nothing)
		++s.dropped;
	if (owes(s))
		startWaiter(s);
}
