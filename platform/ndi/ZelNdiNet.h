// Settings, failure injection and the socket helpers of the transport.
#pragma once

#include "ZelLog.h"
#include "ZelNdiWire.h"

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <new>
#include <optional>
#include <string>
#include <vector>

namespace zelndi
{

// Where things are; see ZelNdiLib.h for the environment settings.
struct Settings
{
	// The registry's address as the setting gives it, "host:port" (a sender's
	// port is worked out from it), and where it is: a dotted IPv4 address, ""
	// while a host name is being looked up (see ZelNdiRegistryName.h).
	std::string registry = "127.0.0.1:31960";
	std::string registryHost = "127.0.0.1";
	uint16_t registryPort = 31960;
	std::string hostId;
	std::string bindAddress = "127.0.0.1";
	bool sharedMemory = true;
	// Why these settings can't be used, "" when they can. A registry or bind
	// address that is malformed, or names no one address, is refused rather
	// than replaced by its default: the default would put the program on
	// another network than the one asked for. A registry name whose lookup
	// has not answered yet, or failed for the time being, is no refusal.
	std::string refused;
};

// Reads the environment now; never waits. The registry and bind addresses,
// malformed, are refused (Settings::refused); the other settings, malformed,
// are logged once and their defaults used. A registry host name is looked up
// once for each value the setting takes, in the background
// (RegistryName::forText).
Settings readSettings();
// True when the settings refuse every handle: then why is told in the log,
// once for each refusal, naming the kind of handle ("finder", "receiver",
// "sender") that is not made.
bool refusesHandles(const Settings &settings, const char *kind);
// A host identity longer than this is refused (full source names "HOST (name)"
// must fit the registry's and the greeting's limits).
constexpr unsigned kMaxHostIdBytes = 255;

// True when ZEL_TEST_NDI_FAIL asks the next call of this kind ("cpu", "find",
// "recv", "send") to fail; a counted entry is used up by it.
bool shouldInjectFailure(const char *what);

// "host:port" with a dotted IPv4 host and a port 1..65535.
bool parseHostPort(const std::string &text, std::string &host, uint16_t &port);

// The IPv4 addresses a host name resolves to, dotted, each once, in the
// resolver's order: 0, or the resolver's error (getaddrinfo's EAI_ codes).
// It blocks for as long as the name service takes (see ZelNdiRegistryName.h).
using AddressResolver = std::function<int(const std::string &name, std::vector<std::string> &addresses)>;
int resolveIPv4(const std::string &name, std::vector<std::string> &addresses);
// The registry's address as ZEL_NDI_REGISTRY or ndi-registry's --address
// give it, "host:port" with a port 1..65535, split: false, with why (to
// follow the quoted text), otherwise. The host is not looked at.
bool splitRegistryAddress(const std::string &text, std::string &name, uint16_t &port, std::string &why);
// What a lookup of the registry's host name says, from the resolver's error
// and the addresses it found: the one IPv4 address (in host); a refusal of
// the name, which does not exist or names no IPv4 address or several (a
// name of several is not narrowed to one of them: programs that picked
// differently would serve and use registries of their own); or nothing yet,
// when the name service failed for the time being. `why` says why not, as
// "no IPv4 address (...)" or "several IPv4 addresses (...); give one of
// them", or the resolver's error.
enum class NameAnswer
{
	One,
	Refusal,
	NotYet,
};
NameAnswer judgeNameLookup(int error, const std::vector<std::string> &found, std::string &host, std::string &why);

// A listening TCP socket on host:port (0 for an ephemeral port), with a
// backlog deep enough for a burst of connections. Returns the descriptor or -1
// with errno kept; boundPort gets the port.
int listenOn(const std::string &host, uint16_t port, uint16_t &boundPort);
constexpr int kListenBacklog = 1024;
// A connected TCP socket, or -1 with errno set (ECONNREFUSED when nobody
// listens, ETIMEDOUT after timeoutMs). Never one connected to itself, which
// a try on a port of this host where nobody listens may make.
int connectTo(const std::string &host, uint16_t port, int timeoutMs);
// Writes everything; false when the connection is gone.
bool sendAll(int fd, const uint8_t *data, size_t size);
inline bool sendAll(int fd, const std::vector<uint8_t> &bytes)
{
	return sendAll(fd, bytes.data(), bytes.size());
}
// Waits until fd is readable or timeoutMs passes; true when readable.
bool waitReadable(int fd, int timeoutMs);
// Whether the peer on a connected socket has closed its end (data it sent
// before may still wait to be read).
bool peerHasLeft(int fd);

// Whether an accept failed for want of descriptors or memory: the listener
// must wait before it tries again (the pending connection stays readable, so
// trying at once only spins).
bool acceptFailureNeedsRest(int error);

// The bytes of one message. Growing it does not initialise the new bytes, and
// its memory is kept when it is reused for a smaller message. The payload can
// start a few bytes into the memory, so that a picture's rows begin on a
// kFrameAlignment boundary.
constexpr size_t kFrameAlignment = 64;
class FrameBuffer
{
  public:
	uint8_t *data() { return memory.get() + offset; }
	const uint8_t *data() const { return memory.get() + offset; }
	size_t size() const { return length; }
	size_t capacity() const { return room; }
	// Makes room for size bytes starting `offset` bytes into the memory; what
	// the buffer held is not kept.
	void reset(size_t size, size_t offset = 0);

  private:
	struct Free
	{
		void operator()(uint8_t *p) const { ::operator delete[](p, std::align_val_t(kFrameAlignment)); }
	};
	std::unique_ptr<uint8_t[], Free> memory;
	size_t room = 0, length = 0, offset = 0;
};

using Clock = std::chrono::steady_clock;

// A few frame buffers kept for reuse, so that a stream of frames of one size
// costs no allocation (and no page faults) per frame. Thread-safe.
//
// What waits in the pools is bounded: at most `keep` buffers in each pool,
// and at most kPooledBytesLimit bytes in all the process's pools together
// beyond one buffer each (a pool given a buffer that would pass it frees its
// own oldest ones first; its last one it keeps, so that a steady stream
// allocates nothing per frame however full the other pools are). A buffer
// unused for kPoolIdleTime is freed by the pool's next take, give or sweep.
// So a burst of frames (a receiver that fell behind and got its pictures over
// TCP for a while) leaves nothing behind once it has passed; the pool's owner
// sweeps it now and then, also while no frame comes.
constexpr size_t kPooledBytesLimit = size_t{128} << 20;
constexpr std::chrono::seconds kPoolIdleTime{5};
class BufferPool
{
  public:
	explicit BufferPool(size_t keep) : keep(keep) {}
	~BufferPool();
	BufferPool(const BufferPool &) = delete;
	BufferPool &operator=(const BufferPool &) = delete;
	// The largest kept buffer, or an empty one.
	FrameBuffer take(Clock::time_point now = Clock::now());
	// Kept within the bounds above, else freed.
	void give(FrameBuffer &&buffer, Clock::time_point now = Clock::now());
	// Frees the buffers unused for kPoolIdleTime.
	void sweep(Clock::time_point now = Clock::now());
	// What waits in this pool, and in every pool of the process.
	size_t keptCount();
	size_t keptBytes();
	static size_t keptBytesInAll();

  private:
	struct Kept
	{
		FrameBuffer buffer;
		Clock::time_point since;
	};
	// The idle ones, oldest first, go to `gone` (freed after the lock).
	void forgetIdle(Clock::time_point now, std::vector<FrameBuffer> &gone);
	// The oldest one goes to `gone`.
	void forgetOldest(std::vector<FrameBuffer> &gone);

	std::mutex mutex;
	std::vector<Kept> kept; // in the order they were given
	size_t bytes = 0;
	const size_t keep;
};

enum class ReadResult
{
	Ok,
	Closed, // end of stream or a socket error: not the peer's fault
	Bad,    // the peer sent something malformed or too slowly (error says what)
};

// What a connection may receive next. A message of another type, or longer
// than maxLength, is refused after its 12-byte header, before anything is
// allocated for it.
struct Expect
{
	explicit Expect(uint32_t types, uint32_t maxLength = UINT32_MAX) : types(types), maxLength(maxLength) {}
	uint32_t types;                            // typeBit of each type allowed
	uint32_t maxLength;                        // tighter than the type's own limit
	std::optional<Clock::time_point> deadline; // for the whole message
};
// Without a deadline a connection may stay quiet between messages as long as it
// likes, but a message that has begun must be whole within kMessageTime plus a
// second per kSlowestBytesPerSecond of its length.
constexpr std::chrono::milliseconds kMessageTime{5000};
constexpr uint64_t kSlowestBytesPerSecond = 1u << 20;
// How long a peer has for its greeting, from the moment it connected.
constexpr std::chrono::milliseconds kGreetingTime{5000};

// A message read in two steps, so that the reader can choose the buffer for the
// payload once it knows the type: readHead takes the header (and, for
// pictures and audio, the fixed fields that prove the length), readBody the
// rest. For pictures and audio the payload is placed so that the frame's data
// (at payload + dataAt) is aligned to kFrameAlignment.
struct Incoming
{
	Header header{};
	uint8_t prefix[64];
	size_t prefixSize = 0;
	size_t dataAt = 0;
	Clock::time_point deadline;
};
// The reads of one connected socket, through a small buffer of its own when
// asked for: a message of a few bytes (a picture's fields, a slot's return)
// and the header before it then take one recv, not one for each part. A large
// read (a picture's rows) goes straight to its destination once the buffer is
// empty. A buffered reader must be the socket's only reader from then on: it
// may have read ahead.
class SocketReader
{
  public:
	explicit SocketReader(int fd, bool buffered = false);
	// Reads exactly size bytes before the deadline (none: as long as it takes).
	ReadResult readExactly(uint8_t *data, size_t size, const std::optional<Clock::time_point> &deadline,
	                       std::string &error);
	const int fd;

  private:
	static constexpr size_t kBufferBytes = 8192;
	std::unique_ptr<uint8_t[]> buffer;
	size_t start = 0, end = 0;
};

ReadResult readHead(SocketReader &reader, const Expect &expect, Incoming &message, std::string &error);
ReadResult readBody(SocketReader &reader, Incoming &message, FrameBuffer &payload, std::string &error);
// Both steps into one buffer.
ReadResult readFrame(SocketReader &reader, const Expect &expect, Header &header, FrameBuffer &payload,
                     std::string &error);
// The same, unbuffered.
ReadResult readHead(int fd, const Expect &expect, Incoming &message, std::string &error);
ReadResult readBody(int fd, Incoming &message, FrameBuffer &payload, std::string &error);
ReadResult readFrame(int fd, const Expect &expect, Header &header, FrameBuffer &payload, std::string &error);

// Lets at most `burst` lines a minute through for one kind of log line, so a
// peer that repeats a fault can't flood the log.
class LogLimit
{
  public:
	explicit LogLimit(unsigned burst = 10) : burst(burst) {}
	// True when a line may be written now; held gets how many were held back
	// since the last one written.
	bool allow(unsigned long &held);

  private:
	const unsigned burst;
	std::mutex mutex;
	std::optional<Clock::time_point> windowStart;
	unsigned inWindow = 0;
	unsigned long heldBack = 0;
};
// Logs through a LogLimit, saying how many lines it held back.
#define ZEL_NDI_LOG_LIMITED(limit, ...)                                                                                \
	do                                                                                                                 \
	{                                                                                                                  \
		unsigned long held_;                                                                                           \
		if ((limit).allow(held_))                                                                                      \
		{                                                                                                              \
			if (held_)                                                                                                 \
				ZEL_LOG("Warning: %lu lines like the next were left out of the log.", held_);                          \
			ZEL_LOG(__VA_ARGS__);                                                                                      \
		}                                                                                                              \
	} while (0)

// Units of 100 ns since 1970-01-01 UTC.
int64_t now100ns();
// The program's short name.
std::string programName();

} // namespace zelndi
