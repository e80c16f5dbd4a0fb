#include "ZelNdiNet.h"

#include "ZelEventLoop.h"
#include "ZelKeptMemory.h"
#include "ZelLog.h"
#include "ZelNdiLib.h"
#include "ZelNdiRegistryName.h"
#include "ZelRules.h"
#include "ZelStartChecks.h"
#include "ZelTestHooks.h"

#include <algorithm>
#include <atomic>
#include <arpa/inet.h>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <map>
#include <mutex>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <pthread.h>
#include <sys/socket.h>
#include <unistd.h>

namespace zelndi
{

namespace
{

// A setting is read whenever a finder, sender or receiver is made: what is
// wrong with it is told the first time only (again only should it change),
// keyed by the setting's name.
ZelRepeatLog &settingsLog()
{
	static ZelRepeatLog &log = *new ZelRepeatLog(ZelRepeatLog::Repeats::quiet); // kept until the process ends
	return log;
}

// A setting's value as a message quotes it: cut short when it is long.
std::string quoted(const char *value)
{
	constexpr size_t kLongest = 100;
	std::string text(value, strnlen(value, kLongest + 1));
	if (text.size() > kLongest)
		text.replace(kLongest, std::string::npos, "...");
	return "\"" + text + "\"";
}

} // namespace

Settings readSettings()
{
	Settings s;
	std::vector<std::string> refusals;
	if (const char *registry = getenv("ZEL_NDI_REGISTRY"); registry && *registry)
	{
		RegistryAddress address = RegistryName::forText(registry)->read();
		s.registry = registry;
		s.registryHost = address.host;
		s.registryPort = address.port;
		if (address.state == RegistryAddress::State::Refused)
			refusals.push_back("ZEL_NDI_REGISTRY " + quoted(registry) + " " + address.why);
	}
	const char *id = getenv("ZEL_NDI_HOST_ID");
	if (id && strlen(id) > kMaxHostIdBytes)
	{
		ZEL_LOG_REPEAT(settingsLog(), "ZEL_NDI_HOST_ID",
		               "Warning: ZEL_NDI_HOST_ID is longer than %u bytes; using the host name.", kMaxHostIdBytes);
		id = nullptr;
	}
	if (id && *id)
		s.hostId = id;
	else
	{
		char name[256] = {};
		if (gethostname(name, sizeof name - 1) == 0 && name[0])
			s.hostId = name;
		else
			s.hostId = "localhost";
	}
	if (const char *bind = getenv("ZEL_NDI_BIND_ADDRESS"); bind && *bind)
	{
		in_addr address;
		if (inet_pton(AF_INET, bind, &address) == 1)
			s.bindAddress = bind;
		else
			refusals.push_back("ZEL_NDI_BIND_ADDRESS " + quoted(bind) +
			                   " is not an IPv4 address (such as 192.168.10.7)");
	}
	if (const char *shared = getenv("ZEL_NDI_SHARED_MEMORY"); shared && *shared)
	{
		if (strcmp(shared, "0") == 0 || strcmp(shared, "1") == 0)
			s.sharedMemory = *shared == '1';
		else
			ZEL_LOG_REPEAT(settingsLog(), "ZEL_NDI_SHARED_MEMORY",
			               "Warning: ZEL_NDI_SHARED_MEMORY \"%s\" is neither 0 nor 1; using 1.", shared);
	}
	for (const std::string &refusal : refusals)
		s.refused += (s.refused.empty() ? "" : "; ") + refusal;
	return s;
}

bool refusesHandles(const Settings &settings, const char *kind)
{
	if (settings.refused.empty())
		return false;
	ZEL_LOG_REPEAT(settingsLog(), std::string("refused ") + kind, "Error: %s; no NDI %s is made.",
	               settings.refused.c_str(), kind);
	return true;
}

bool shouldInjectFailure(const char *what)
{
	static std::mutex mutex;
	static std::string seen;
	static std::map<std::string, long> left; // -1: always
	std::lock_guard lock(mutex);
	const char *env = ZelTestHook("ZEL_TEST_NDI_FAIL");
	std::string text = env ? env : "";
	if (text != seen)
	{
		// A new setting starts its counts afresh.
		seen = text;
		left.clear();
		size_t at = 0;
		while (at <= text.size())
		{
			size_t comma = text.find(',', at);
			std::string item = text.substr(at, comma == std::string::npos ? std::string::npos : comma - at);
			at = comma == std::string::npos ? text.size() + 1 : comma + 1;
			if (item.empty())
				continue;
			long count = -1;
			if (size_t colon = item.find(':'); colon != std::string::npos)
			{
				count = strtol(item.c_str() + colon + 1, nullptr, 10);
				item.resize(colon);
			}
			left[item] = count;
		}
	}
	auto it = left.find(what);
	if (it == left.end() || it->second == 0)
		return false;
	if (it->second > 0)
		--it->second;
	return true;
}

bool parseHostPort(const std::string &text, std::string &host, uint16_t &port)
{
	size_t colon = text.rfind(':');
	if (colon == std::string::npos || colon == 0 || colon + 1 >= text.size() || colon + 6 < text.size())
		return false;
	std::string h = text.substr(0, colon);
	in_addr address;
	if (inet_pton(AF_INET, h.c_str(), &address) != 1)
		return false;
	unsigned long p = 0;
	for (size_t i = colon + 1; i < text.size(); ++i)
	{
		if (text[i] < '0' || text[i] > '9')
			return false;
		p = p * 10 + static_cast<unsigned long>(text[i] - '0');
	}
	if (p < 1 || p > 65535)
		return false;
	host = h;
	port = static_cast<uint16_t>(p);
	return true;
}

int resolveIPv4(const std::string &name, std::vector<std::string> &addresses)
{
	addrinfo hints = {};
	hints.ai_family = AF_INET;
	hints.ai_socktype = SOCK_STREAM;
	addrinfo *found = nullptr;
	if (int error = getaddrinfo(name.c_str(), nullptr, &hints, &found))
		return error;
	for (addrinfo *a = found; a; a = a->ai_next)
	{
		char text[INET_ADDRSTRLEN];
		if (a->ai_family != AF_INET ||
		    !inet_ntop(AF_INET, &reinterpret_cast<sockaddr_in *>(a->ai_addr)->sin_addr, text, sizeof text))
			continue;
		if (std::find(addresses.begin(), addresses.end(), text) == addresses.end())
			addresses.push_back(text);
	}
	freeaddrinfo(found);
	return 0;
}

bool splitRegistryAddress(const std::string &text, std::string &name, uint16_t &port, std::string &why)
{
	size_t colon = text.rfind(':');
	if (colon == std::string::npos || colon == 0 || colon + 1 == text.size())
	{
		why = "is not a host and port (such as 127.0.0.1:31960)";
		return false;
	}
	std::string digits = text.substr(colon + 1);
	unsigned long number = 0;
	bool numeric = digits.size() <= 5;
	for (char c : digits)
	{
		numeric = numeric && c >= '0' && c <= '9';
		number = number * 10 + static_cast<unsigned long>(c - '0');
	}
	if (!numeric || number < 1 || number > 65535)
	{
		why = "has no port from 1 to 65535";
		return false;
	}
	name = text.substr(0, colon);
	port = static_cast<uint16_t>(number);
	return true;
}

NameAnswer judgeNameLookup(int error, const std::vector<std::string> &found, std::string &host, std::string &why)
{
	// A failure of the name service, or of this process (no memory, no
	// descriptor), says nothing about the name.
	if (error == EAI_AGAIN || error == EAI_MEMORY || error == EAI_SYSTEM)
	{
		why = gai_strerror(error);
		return NameAnswer::NotYet;
	}
	if (found.size() == 1)
	{
		host = found.front();
		return NameAnswer::One;
	}
	std::string list;
	for (const std::string &a : found)
		list += (list.empty() ? "" : ", ") + a;
	why = found.empty() ? "no IPv4 address (" + std::string(error ? gai_strerror(error) : "none found") + ")"
	                    : "several IPv4 addresses (" + list + "); give one of them";
	return NameAnswer::Refusal;
}

static bool fillAddress(const std::string &host, uint16_t port, sockaddr_in &address)
{
	memset(&address, 0, sizeof address);
	address.sin_family = AF_INET;
	address.sin_port = htons(port);
	return inet_pton(AF_INET, host.c_str(), &address.sin_addr) == 1;
}

int listenOn(const std::string &host, uint16_t port, uint16_t &boundPort)
{
	sockaddr_in address;
	if (!fillAddress(host, port, address))
	{
		errno = EINVAL;
		return -1;
	}
	int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
	if (fd < 0)
		return -1;
	int one = 1;
	setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
	if (bind(fd, reinterpret_cast<sockaddr *>(&address), sizeof address) != 0 || listen(fd, kListenBacklog) != 0)
	{
		int saved = errno;
		close(fd);
		errno = saved;
		return -1;
	}
	socklen_t length = sizeof address;
	getsockname(fd, reinterpret_cast<sockaddr *>(&address), &length);
	boundPort = ntohs(address.sin_port);
	return fd;
}

// Whether a connected socket is connected to itself. A connection to a port
// of this host where nothing listens can be: when the kernel picks that very
// port for the connection's own end, the two ends are one socket (TCP's
// simultaneous open), which then reads what it writes.
static bool connectedToItself(int fd)
{
	sockaddr_in own = {}, peer = {};
	socklen_t ownLength = sizeof own, peerLength = sizeof peer;
	return getsockname(fd, reinterpret_cast<sockaddr *>(&own), &ownLength) == 0 &&
	       getpeername(fd, reinterpret_cast<sockaddr *>(&peer), &peerLength) == 0 && own.sin_port == peer.sin_port &&
	       own.sin_addr.s_addr == peer.sin_addr.s_addr;
}

int connectTo(const std::string &host, uint16_t port, int timeoutMs)
{
	sockaddr_in address;
	if (!fillAddress(host, port, address))
	{
		errno = EINVAL;
		return -1;
	}
	int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
	if (fd < 0)
		return -1;
	int result = connect(fd, reinterpret_cast<sockaddr *>(&address), sizeof address);
	if (result != 0 && errno == EINPROGRESS)
	{
		pollfd p = {fd, POLLOUT, 0};
		int ready;
		do
			ready = poll(&p, 1, timeoutMs);
		while (ready < 0 && errno == EINTR);
		if (ready <= 0)
		{
			close(fd);
			errno = ETIMEDOUT;
			return -1;
		}
		int error = 0;
		socklen_t length = sizeof error;
		getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &length);
		result = error ? -1 : 0;
		errno = error;
	}
	if (result == 0 && connectedToItself(fd))
	{
		// Nothing listens there: refused, as any other try would be.
		result = -1;
		errno = ECONNREFUSED;
	}
	if (result != 0)
	{
		int saved = errno;
		close(fd);
		errno = saved;
		return -1;
	}
	fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK);
	int one = 1;
	setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
	return fd;
}

// Repeats `transfer` (send or recv of at most the bytes left) until all
// `size` bytes have moved; false when the connection ends or fails first.
template <typename Byte, typename Transfer> static bool transferAll(Byte *data, size_t size, Transfer transfer)
{
	while (size > 0)
	{
		ssize_t n = transfer(data, size);
		if (n < 0 && errno == EINTR)
			continue;
		if (n <= 0)
			return false;
		data += n;
		size -= static_cast<size_t>(n);
	}
	return true;
}

bool sendAll(int fd, const uint8_t *data, size_t size)
{
	return transferAll(data, size, [fd](const uint8_t *p, size_t n) { return send(fd, p, n, MSG_NOSIGNAL); });
}

bool waitReadable(int fd, int timeoutMs)
{
	pollfd p = {fd, POLLIN, 0};
	int ready;
	do
		ready = poll(&p, 1, timeoutMs);
	while (ready < 0 && errno == EINTR);
	return ready > 0;
}

bool peerHasLeft(int fd)
{
	pollfd p = {fd, POLLRDHUP, 0};
	return poll(&p, 1, 0) == 1 && (p.revents & (POLLRDHUP | POLLHUP | POLLERR)) != 0;
}

bool acceptFailureNeedsRest(int error)
{
	return error == EMFILE || error == ENFILE || error == ENOBUFS || error == ENOMEM;
}

void FrameBuffer::reset(size_t size, size_t at)
{
	if (size + at > room)
	{
		size_t want = (size + at + kFrameAlignment - 1) & ~(kFrameAlignment - 1);
		memory.reset(static_cast<uint8_t *>(::operator new[](want, std::align_val_t(kFrameAlignment))));
		room = want;
	}
	length = size;
	offset = at;
}

namespace
{
// The bytes waiting in every pool of the process.
std::atomic<size_t> allPooledBytes{0};
} // namespace

BufferPool::~BufferPool()
{
	allPooledBytes -= bytes;
}

void BufferPool::forgetIdle(Clock::time_point now, std::vector<FrameBuffer> &gone)
{
	ZEL_ASSERT_HELD(mutex);
	while (!kept.empty() && now - kept.front().since >= kPoolIdleTime)
		forgetOldest(gone);
}

void BufferPool::forgetOldest(std::vector<FrameBuffer> &gone)
{
	ZEL_ASSERT_HELD(mutex);
	size_t size = kept.front().buffer.capacity();
	bytes -= size;
	allPooledBytes -= size;
	gone.push_back(std::move(kept.front().buffer));
	kept.erase(kept.begin());
}

FrameBuffer BufferPool::take(Clock::time_point now)
{
	std::vector<FrameBuffer> gone;
	std::lock_guard lock(mutex);
	forgetIdle(now, gone);
	if (kept.empty())
		return {};
	auto largest =
	    std::max_element(kept.begin(), kept.end(),
	                     [](const Kept &a, const Kept &b) { return a.buffer.capacity() < b.buffer.capacity(); });
	FrameBuffer buffer = std::move(largest->buffer);
	kept.erase(largest);
	bytes -= buffer.capacity();
	allPooledBytes -= buffer.capacity();
	return buffer;
}

void BufferPool::give(FrameBuffer &&buffer, Clock::time_point now)
{
	size_t size = buffer.capacity();
	if (size == 0)
		return;
	std::vector<FrameBuffer> gone;         // freed after the lock
	FrameBuffer given = std::move(buffer); // so is this, unless kept
	std::lock_guard lock(mutex);
	forgetIdle(now, gone);
	if (keep == 0 || size > kPooledBytesLimit)
		return;
	while (kept.size() >= keep)
		forgetOldest(gone);
	// Room in the process's bytes: this pool's older buffers make way, other
	// pools' don't. A pool keeps one buffer whatever the others hold, so a
	// steady stream takes no new buffer per frame while other pools are full.
	for (size_t inAll = allPooledBytes.load();;)
	{
		if (inAll + size <= kPooledBytesLimit)
		{
			if (allPooledBytes.compare_exchange_weak(inAll, inAll + size))
				break;
			continue;
		}
		if (kept.empty())
		{
			allPooledBytes += size;
			break;
		}
		forgetOldest(gone);
		inAll = allPooledBytes.load();
	}
	bytes += size;
	kept.push_back({std::move(given), now});
}

void BufferPool::sweep(Clock::time_point now)
{
	std::vector<FrameBuffer> gone;
	std::lock_guard lock(mutex);
	forgetIdle(now, gone);
}

size_t BufferPool::keptCount()
{
	std::lock_guard lock(mutex);
	return kept.size();
}

size_t BufferPool::keptBytes()
{
	std::lock_guard lock(mutex);
	return bytes;
}

size_t BufferPool::keptBytesInAll()
{
	return allPooledBytes.load();
}

namespace
{
[[maybe_unused]] const bool pooledBytesTold =
    (ZelKeptMemory_addReader([]() -> size_t { return allPooledBytes.load(); }), true);
} // namespace

SocketReader::SocketReader(int fd, bool buffered)
    : fd(fd), buffer(buffered ? std::make_unique<uint8_t[]>(kBufferBytes) : nullptr)
{
}

ReadResult SocketReader::readExactly(uint8_t *data, size_t size, const std::optional<Clock::time_point> &deadline,
                                     std::string &error)
{
	while (size > 0)
	{
		if (start < end)
		{
			size_t n = std::min(size, end - start);
			memcpy(data, buffer.get() + start, n);
			start += n, data += n, size -= n;
			continue;
		}
		// Small reads fill the buffer; large ones go where they are wanted.
		// Without a deadline the read itself waits (one system call for a
		// message that comes after a quiet spell, not a read that finds
		// nothing, a poll and the read); shutting the socket down ends the
		// wait as it ends a poll.
		bool intoBuffer = buffer && size < kBufferBytes / 2;
		int flags = deadline ? MSG_DONTWAIT : 0;
		ssize_t n = intoBuffer ? recv(fd, buffer.get(), kBufferBytes, flags) : recv(fd, data, size, flags);
		if (n > 0 && intoBuffer)
		{
			start = 0, end = static_cast<size_t>(n);
			continue;
		}
		if (n > 0)
		{
			data += n;
			size -= static_cast<size_t>(n);
			continue;
		}
		if (n == 0)
			return ReadResult::Closed;
		if (errno == EINTR)
			continue;
		if (errno != EAGAIN && errno != EWOULDBLOCK)
			return ReadResult::Closed;
		int timeout = -1;
		if (deadline)
		{
			auto left = std::chrono::ceil<std::chrono::milliseconds>(*deadline - Clock::now()).count();
			if (left <= 0)
			{
				error = "the message did not arrive in time";
				return ReadResult::Bad;
			}
			timeout = static_cast<int>(std::min<int64_t>(left, INT32_MAX));
		}
		pollfd p = {fd, POLLIN, 0};
		if (poll(&p, 1, timeout) < 0 && errno != EINTR)
			return ReadResult::Closed;
	}
	return ReadResult::Ok;
}

ReadResult readHead(SocketReader &reader, const Expect &expect, Incoming &message, std::string &error)
{
	uint8_t bytes[kHeaderSize];
	// A quiet connection waits for as long as it is allowed to; once the
	// first byte is in, the whole message has its deadline.
	ReadResult result = reader.readExactly(bytes, 1, expect.deadline, error);
	if (result != ReadResult::Ok)
		return result;
	message.deadline = expect.deadline ? *expect.deadline : Clock::now() + kMessageTime;
	if ((result = reader.readExactly(bytes + 1, kHeaderSize - 1, message.deadline, error)) != ReadResult::Ok)
		return result;
	Header &header = message.header;
	if (!parseHeader(bytes, header, error))
		return ReadResult::Bad;
	if (!(expect.types & typeBit(header.type)))
	{
		error = "message type " + std::to_string(static_cast<int>(header.type)) + " is not expected here";
		return ReadResult::Bad;
	}
	if (header.length > expect.maxLength)
	{
		error = "message of " + std::to_string(header.length) + " bytes is longer than expected here";
		return ReadResult::Bad;
	}
	if (!expect.deadline)
		message.deadline += std::chrono::milliseconds(uint64_t{header.length} * 1000 / kSlowestBytesPerSecond);
	// A picture or audio frame first shows that its dimensions account for
	// its length; only then is the memory for it allocated.
	message.prefixSize = std::min<size_t>(prefixBytes(header.type), header.length);
	message.dataAt = 0;
	if (message.prefixSize > 0)
	{
		if ((result = reader.readExactly(message.prefix, message.prefixSize, message.deadline, error)) !=
		    ReadResult::Ok)
			return result;
		if (!precheckPayload(header, message.prefix, error))
			return ReadResult::Bad;
		message.dataAt = dataOffset(header, message.prefix);
	}
	return ReadResult::Ok;
}

ReadResult readBody(SocketReader &reader, Incoming &message, FrameBuffer &payload, std::string &error)
{
	size_t slack = (kFrameAlignment - message.dataAt % kFrameAlignment) % kFrameAlignment;
	payload.reset(message.header.length, slack);
	memcpy(payload.data(), message.prefix, message.prefixSize);
	return reader.readExactly(payload.data() + message.prefixSize, message.header.length - message.prefixSize,
	                          message.deadline, error);
}

ReadResult readFrame(SocketReader &reader, const Expect &expect, Header &header, FrameBuffer &payload,
                     std::string &error)
{
	Incoming message;
	ReadResult result = readHead(reader, expect, message, error);
	header = message.header;
	return result == ReadResult::Ok ? readBody(reader, message, payload, error) : result;
}

ReadResult readHead(int fd, const Expect &expect, Incoming &message, std::string &error)
{
	SocketReader reader(fd);
	return readHead(reader, expect, message, error);
}

ReadResult readBody(int fd, Incoming &message, FrameBuffer &payload, std::string &error)
{
	SocketReader reader(fd);
	return readBody(reader, message, payload, error);
}

ReadResult readFrame(int fd, const Expect &expect, Header &header, FrameBuffer &payload, std::string &error)
{
	SocketReader reader(fd);
	return readFrame(reader, expect, header, payload, error);
}

bool LogLimit::allow(unsigned long &held)
{
	std::lock_guard lock(mutex);
	auto now = Clock::now();
	if (!windowStart || now - *windowStart >= std::chrono::minutes(1))
	{
		windowStart = now;
		inWindow = 0;
	}
	if (inWindow >= burst)
	{
		++heldBack;
		return false;
	}
	++inWindow;
	held = heldBack;
	heldBack = 0;
	return true;
}

int64_t now100ns()
{
	timespec t;
	clock_gettime(CLOCK_REALTIME, &t);
	return static_cast<int64_t>(t.tv_sec) * 10000000 + t.tv_nsec / 100;
}

std::string programName()
{
	return program_invocation_short_name && *program_invocation_short_name ? program_invocation_short_name : "program";
}

} // namespace zelndi

bool ZelNdi_check_settings(char *why, size_t whyBytes)
{
	// A registry name's first lookup is given its time to answer: a name that
	// can't be used ends the start. One that does not answer in time, or
	// fails for the time being, does not: the program starts and waits for
	// it. A stop asked meanwhile ends the wait at once (the start goes on, to
	// be cut short).
	if (const char *registry = getenv("ZEL_NDI_REGISTRY"); registry && *registry)
	{
		auto name = zelndi::RegistryName::forText(registry);
		zelndi::RegistryAddress address = name->read();
		if (address.state == zelndi::RegistryAddress::State::Looking)
			name->waitForChange(address, ZelEventLoop_stopSignalCaught);
	}
	std::string refused = zelndi::readSettings().refused;
	if (why && whyBytes > 0)
		snprintf(why, whyBytes, "%s", refused.c_str());
	return refused.empty();
}

namespace
{
// A program with a runtime checks the settings before it starts anything.
[[maybe_unused]] const bool settingsChecked = (ZelStartChecks_add(ZelNdi_check_settings), true);
} // namespace
