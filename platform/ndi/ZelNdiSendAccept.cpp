// Where a sender listens and how it takes connections in.
//
// A source's address is part of its summary, and so of every name made from
// it (the relay's outputs): a sender that starts again must get the same port
// where it can. Its port is chosen from what names it on the network (the
// registry's address as the setting gives it, a host name not looked up, so
// that the port does not wait for the name nor change with what it resolves
// to; its full name and the address it listens on) within the
// kernel's ephemeral range (ip_local_port_range, where nothing listens on a
// fixed port of its own); when that port is taken, the next ones up are
// tried, and after kPortTries any free port is taken. Senders of one name,
// or whose ports happen to meet, take the ports in the order they start, so a
// sender restarted while the others run gets its port back.
//
// Every connection is a stranger until it greets: its first message must be a
// receiver's greeting, whole within kGreetingTime, and any other type closes it
// before anything is allocated for it. At most kMaxGreeting connections wait to
// greet (a new one pushes out the one that has waited longest, so peers that
// never greet can't lock receivers out) and at most kMaxReceivers are served.
// When the process runs out of descriptors, accepting pauses instead of
// spinning on the connection that keeps the listener readable.
//
// The address book of this process's senders (OwnAddresses, for
// ZelNdi_source_is_own) is kept by where they listen.
#include "ZelNdiSendInternal.h"

#include "ZelLog.h"
#include "ZelThread.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <set>
#include <unistd.h>

using namespace zelndi;

namespace
{

// Where this process's live senders listen, for ZelNdi_source_is_own. An
// address is held by one listening socket at a time, so it names one sender.
class OwnAddresses
{
  public:
	static OwnAddresses &instance()
	{
		static OwnAddresses *own = new OwnAddresses(); // used until the process ends
		return *own;
	}
	void add(const std::string &host, uint16_t port)
	{
		std::lock_guard lock(mutex);
		addresses.insert({host, port});
	}
	void remove(const std::string &host, uint16_t port)
	{
		std::lock_guard lock(mutex);
		addresses.erase({host, port});
	}
	bool contains(const std::string &host, uint16_t port)
	{
		std::lock_guard lock(mutex);
		return addresses.count({host, port}) > 0;
	}

  private:
	std::mutex mutex;
	std::set<std::pair<std::string, uint16_t>> addresses;
};

// The kernel's ephemeral port range; its default where it can't be read.
std::pair<uint32_t, uint32_t> ephemeralPorts()
{
	unsigned low = 32768, high = 60999, readLow, readHigh;
	if (FILE *f = fopen("/proc/sys/net/ipv4/ip_local_port_range", "re"))
	{
		if (fscanf(f, "%u %u", &readLow, &readHigh) == 2 && readLow >= 1024 && readLow < readHigh && readHigh <= 65535)
			low = readLow, high = readHigh;
		fclose(f);
	}
	return {low, high};
}

} // namespace

namespace zelndi
{

// Listens for a sender of this name (see the head of this file): a
// descriptor and its port, or -1 with errno kept.
int listenOnOwnPort(const Settings &s, const std::string &fullName, uint16_t &port)
{
	// FNV-1a: the same in every build and process.
	std::string key = s.registry + "\n" + fullName + "\n" + s.bindAddress;
	uint64_t hash = 14695981039346656037ull;
	for (unsigned char c : key)
		hash = (hash ^ c) * 1099511628211ull;
	auto [low, high] = ephemeralPorts();
	uint32_t span = high - low + 1;
	for (uint32_t i = 0; i < kPortTries; ++i)
	{
		auto want = static_cast<uint16_t>(low + (hash + i) % span);
		int fd = listenOn(s.bindAddress, want, port);
		if (fd >= 0 || errno != EADDRINUSE)
			return fd;
	}
	return listenOn(s.bindAddress, 0, port);
}

void addOwnAddress(const std::string &host, uint16_t port)
{
	OwnAddresses::instance().add(host, port);
}

void removeOwnAddress(const std::string &host, uint16_t port)
{
	OwnAddresses::instance().remove(host, port);
}

} // namespace zelndi

bool ZelNdi_source_is_own(const NDIlib_Source *source)
{
	std::string host;
	uint16_t port;
	if (!source || !source->urlAddress || !parseHostPort(source->urlAddress, host, port))
		return false;
	return OwnAddresses::instance().contains(host, port);
}

// Joins and closes the connections whose reader has ended.
void ZelNdiSender::reap(bool all)
{
	std::list<std::shared_ptr<Connection>> gone;
	{
		std::lock_guard lock(mutex);
		for (auto it = connections.begin(); it != connections.end();)
			if (all || (*it)->done)
			{
				gone.push_back(*it);
				it = connections.erase(it);
			}
			else
				++it;
		if (!gone.empty())
			changed.notify_all();
	}
	for (auto &c : gone)
	{
		c->close();
		if (c->reader.joinable())
			c->reader.join();
		if (c->writer.joinable())
			c->writer.join();
		::close(c->fd);
	}
	if (!gone.empty())
		dropRingUnlessShared();
}

// Closes the connection that has waited longest to greet, if it has waited
// at least minimumWait: a receiver greets at once, a peer that doesn't has
// had its chance. The mutex is held.
bool ZelNdiSender::evictLongestWaiting(Clock::duration minimumWait, const char *why)
{
	ZEL_ASSERT_HELD(mutex);
	for (auto &c : connections)
		if (c->waitsToGreet())
		{
			if (Clock::now() - c->accepted < minimumWait)
				return false;
			c->evicted = true;
			shutdown(c->fd, SHUT_RDWR);
			ZEL_NDI_LOG_LIMITED(connectionLog,
			                    "Warning: NDI sender \"%s\": %s; closing the connection that has waited "
			                    "longest to greet.",
			                    fullName.c_str(), why);
			return true;
		}
	return false;
}

// Takes a new connection in; when too many wait to greet, the one that
// has waited longest goes.
void ZelNdiSender::admit(int fd)
{
	int one = 1;
	setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
	auto c = std::make_shared<Connection>(fd, dropped);
	// Without a thread to read it the connection is closed: its receiver
	// connects again. Made before the sender's mutex is taken (the frames
	// sent take it). It reads nothing until the connection is listed below,
	// so that a receiver it greets gets every picture sent after.
	if (int error = zel_thread_make(c->reader, "zel.ndi.send.in", [this, c] { read(c); }))
	{
		ZEL_THREAD_NOT_MADE("zel.ndi.send.in", error, "a receiver's connection to an NDI sender is closed");
		::close(fd);
		return;
	}
	std::lock_guard lock(mutex);
	size_t waiting = 0;
	for (auto &other : connections)
		waiting += other->waitsToGreet();
	if (waiting >= kMaxGreeting)
		evictLongestWaiting(Clock::duration::zero(), "too many connections wait to greet");
	connections.push_back(c);
	c->listed = true;
	changed.notify_all();
}

// Sleeps for `rest` unless the sender is being destroyed.
void ZelNdiSender::pause(std::chrono::milliseconds rest)
{
	std::unique_lock lock(mutex);
	changed.wait_for(lock, rest, [&] { return stopping.load(); });
}

void ZelNdiSender::accept()
{
	auto rest = kFirstRest;
	while (!stopping)
	{
		if (waitReadable(listenFd, 200) && !stopping)
		{
			int fd = accept4(listenFd, nullptr, nullptr, SOCK_CLOEXEC);
			if (fd >= 0)
			{
				admit(fd);
				rest = kFirstRest;
			}
			else if (acceptFailureNeedsRest(errno))
			{
				// The connection stays pending and the listener readable:
				// trying again at once would only spin. A peer that
				// holds a descriptor without greeting gives it up.
				ZEL_NDI_LOG_LIMITED(acceptLog, "Warning: NDI sender \"%s\" can't accept connections for now: %s",
				                    fullName.c_str(), strerror(errno));
				bool freed;
				{
					std::lock_guard lock(mutex);
					freed = evictLongestWaiting(kFirstRest, "no descriptors are left");
				}
				reap(false);
				pause(rest);
				if (!freed)
					rest = std::min(rest * 2, kLongestRest);
			}
		}
		reap(false);
		// Buffers left from a burst of pictures over TCP go once unused.
		for (auto &pool : pools)
			pool->sweep();
	}
}
