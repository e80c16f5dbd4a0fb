// Settings, failure injection and the socket helpers of the transport.
#pragma once

#include "ZelNdiWire.h"

#include <cstdint>
#include <string>
#include <vector>

namespace zelndi
{

// Where things are; see ZelNdiLib.h for the environment settings.
struct Settings
{
	std::string registryHost = "127.0.0.1";
	uint16_t registryPort = 31960;
	std::string hostId;
	std::string bindAddress = "127.0.0.1";
};

// Reads the environment now. A malformed setting is logged and its default used.
Settings readSettings();
// A host identity longer than this is refused (full source names "HOST (name)"
// must fit the registry's and the greeting's limits).
constexpr unsigned kMaxHostIdBytes = 255;

// True when ZEL_NDI_FAIL asks the next call of this kind ("cpu", "find",
// "recv", "send") to fail; a counted entry is used up by it.
bool shouldInjectFailure(const char *what);

// "host:port" with a dotted IPv4 host and a port 1..65535.
bool parseHostPort(const std::string &text, std::string &host, uint16_t &port);

// A listening TCP socket on host:port (0 for an ephemeral port). Returns the
// descriptor or -1 with errno kept; boundPort gets the port.
int listenOn(const std::string &host, uint16_t port, uint16_t &boundPort);
// A connected TCP socket, or -1 with errno set (ECONNREFUSED when nobody
// listens, ETIMEDOUT after timeoutMs).
int connectTo(const std::string &host, uint16_t port, int timeoutMs);
// Writes everything; false when the connection is gone.
bool sendAll(int fd, const uint8_t *data, size_t size);
inline bool sendAll(int fd, const std::vector<uint8_t> &bytes)
{
	return sendAll(fd, bytes.data(), bytes.size());
}
// Waits until fd is readable or timeoutMs passes; true when readable.
bool waitReadable(int fd, int timeoutMs);

enum class ReadResult
{
	Ok,
	Closed, // end of stream or a socket error: not the peer's fault
	Bad,    // the peer sent something malformed (error says what)
};
// Reads one frame: the header is checked before the payload is allocated.
ReadResult readFrame(int fd, Header &header, std::vector<uint8_t> &payload, std::string &error);

// Units of 100 ns since 1970-01-01 UTC.
int64_t now100ns();
// The program's short name.
std::string programName();
void nameThread(const char *name);

} // namespace zelndi
