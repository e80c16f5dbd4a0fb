// What the control endpoint's tests share: loopback ports, clients that speak
// ZeroMQ's wire protocol by hand (to send what a library client never would),
// ZeroMQ clients with or without this user's keys, and a look at a child
// process's memory.
#pragma once

#include "../runtime/ChildProcess.h"
#include "ZelControlTransport.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <memory>
#include <json-c/json.h>
#include <netinet/in.h>
#include <poll.h>
#include <string>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>
#include <vector>
#include <zmq.h>

namespace controltest
{

// Every test program that includes this (and every program it starts) keeps
// its keys in a configuration folder of its own, never in the user's.
class KeysFolder : public ::testing::Environment
{
  public:
	void SetUp() override
	{
		folder = std::make_unique<zeltest::TemporaryFolder>();
		setenv("XDG_CONFIG_HOME", (folder->path + "/config").c_str(), 1);
	}
	void TearDown() override { folder.reset(); }
	std::unique_ptr<zeltest::TemporaryFolder> folder;
};
inline const auto *keysFolder = ::testing::AddGlobalTestEnvironment(new KeysFolder);

// A loopback port that nothing listens on right now.
inline int freeLoopbackPort()
{
	int fd = socket(AF_INET, SOCK_STREAM, 0);
	sockaddr_in address = {};
	address.sin_family = AF_INET;
	address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
	bind(fd, reinterpret_cast<sockaddr *>(&address), sizeof address);
	socklen_t length = sizeof address;
	getsockname(fd, reinterpret_cast<sockaddr *>(&address), &length);
	close(fd);
	return ntohs(address.sin_port);
}

// Whether `text` is one JSON object in valid UTF-8, as every answer must be.
inline bool isJsonObject(const std::string &text)
{
	json_tokener *tokener = json_tokener_new();
	json_tokener_set_flags(tokener, JSON_TOKENER_VALIDATE_UTF8 | JSON_TOKENER_STRICT);
	json_object *parsed = json_tokener_parse_ex(tokener, text.data(), static_cast<int>(text.size()));
	bool ok = parsed && json_tokener_get_error(tokener) == json_tokener_success &&
	          json_tokener_get_parse_end(tokener) == text.size() && json_object_is_type(parsed, json_type_object);
	json_object_put(parsed);
	json_tokener_free(tokener);
	return ok;
}

// A process's highest resident memory so far, in bytes (0 when unknown).
inline size_t peakMemoryOf(pid_t pid)
{
	std::ifstream status("/proc/" + std::to_string(pid) + "/status");
	for (std::string line; std::getline(status, line);)
		if (line.rfind("VmHWM:", 0) == 0)
			return std::stoull(line.substr(6)) * 1024;
	return 0;
}

// Writes all of `bytes`; false when the peer closed or `seconds` passed.
inline bool writeAll(int fd, const void *bytes, size_t size, double seconds = zeltest::kHangSeconds)
{
	auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
	const char *at = static_cast<const char *>(bytes);
	while (size > 0)
	{
		pollfd p = {fd, POLLOUT, 0};
		if (poll(&p, 1, 50) < 0 || std::chrono::steady_clock::now() > end)
			return false;
		if (!(p.revents & POLLOUT))
			continue;
		ssize_t sent = send(fd, at, size, MSG_NOSIGNAL | MSG_DONTWAIT);
		if (sent < 0 && errno != EAGAIN && errno != EINTR)
			return false;
		if (sent > 0)
		{
			at += sent;
			size -= static_cast<size_t>(sent);
		}
	}
	return true;
}

// Reads exactly `size` bytes within `seconds`; false when the peer closed.
inline bool readAll(int fd, void *bytes, size_t size, double seconds = zeltest::kHangSeconds)
{
	auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
	char *at = static_cast<char *>(bytes);
	while (size > 0)
	{
		pollfd p = {fd, POLLIN, 0};
		if (poll(&p, 1, 50) < 0 || std::chrono::steady_clock::now() > end)
			return false;
		if (!(p.revents & (POLLIN | POLLHUP | POLLERR)))
			continue;
		ssize_t got = recv(fd, at, size, MSG_DONTWAIT);
		if (got == 0 || (got < 0 && errno != EAGAIN && errno != EINTR))
			return false;
		if (got > 0)
		{
			at += got;
			size -= static_cast<size_t>(got);
		}
	}
	return true;
}

// Whether the peer closes the connection within `seconds` (what it sends
// meanwhile is read and dropped).
inline bool closedByPeer(int fd, double seconds = zeltest::kHangSeconds)
{
	auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
	while (std::chrono::steady_clock::now() < end)
	{
		pollfd p = {fd, POLLIN, 0};
		if (poll(&p, 1, 50) > 0)
		{
			char buffer[4096];
			ssize_t got = recv(fd, buffer, sizeof buffer, MSG_DONTWAIT);
			if (got == 0 || (got < 0 && errno != EAGAIN && errno != EINTR))
				return true;
		}
	}
	return false;
}

inline int connectUnix(const std::string &path)
{
	int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
	sockaddr_un address = {};
	address.sun_family = AF_UNIX;
	strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
	if (connect(fd, reinterpret_cast<sockaddr *>(&address), sizeof address) != 0)
	{
		close(fd);
		return -1;
	}
	return fd;
}

inline int connectLoopback(int port)
{
	int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
	sockaddr_in address = {};
	address.sin_family = AF_INET;
	address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
	address.sin_port = htons(static_cast<uint16_t>(port));
	if (connect(fd, reinterpret_cast<sockaddr *>(&address), sizeof address) != 0)
	{
		close(fd);
		return -1;
	}
	return fd;
}

// A DEALER client written by hand in ZeroMQ's wire protocol (ZMTP 3.0, NULL
// security) over a local socket.
class RawZmtpClient
{
  public:
	explicit RawZmtpClient(const std::string &socketPath) : fd(connectUnix(socketPath)) {}
	~RawZmtpClient()
	{
		if (fd >= 0)
			close(fd);
	}
	RawZmtpClient(const RawZmtpClient &) = delete;
	RawZmtpClient &operator=(const RawZmtpClient &) = delete;

	// Greets the peer and exchanges READY commands.
	bool handshake()
	{
		if (fd < 0)
			return false;
		unsigned char greeting[64] = {0xFF, 0, 0, 0, 0, 0, 0, 0, 0, 0x7F, 3, 0, 'N', 'U', 'L', 'L'};
		// READY, then the property Socket-Type (name length, name, 4-byte value
		// length, value).
		std::string ready = std::string(1, 5) + "READY" + std::string(1, 11) + "Socket-Type" +
		                    std::string("\0\0\0", 3) + std::string(1, 6) + "DEALER";
		std::string command = std::string("\x04", 1) + static_cast<char>(ready.size()) + ready;
		unsigned char theirs[64];
		if (!writeAll(fd, greeting, sizeof greeting) || !readAll(fd, theirs, sizeof theirs) ||
		    !writeAll(fd, command.data(), command.size()))
			return false;
		std::string body;
		bool isCommand;
		return readFrame(body, isCommand) && isCommand && body.rfind("\x05READY", 0) == 0;
	}

	// Sends a frame header announcing `size` bytes.
	bool sendHeader(uint64_t size, bool more)
	{
		unsigned char header[9];
		size_t length;
		if (size < 256)
		{
			header[0] = more ? 0x01 : 0x00;
			header[1] = static_cast<unsigned char>(size);
			length = 2;
		}
		else
		{
			header[0] = more ? 0x03 : 0x02;
			for (int i = 0; i < 8; ++i)
				header[1 + i] = static_cast<unsigned char>(size >> (56 - 8 * i));
			length = 9;
		}
		return writeAll(fd, header, length);
	}

	bool sendFrame(const std::string &bytes, bool more)
	{
		return sendHeader(bytes.size(), more) && writeAll(fd, bytes.data(), bytes.size());
	}

	// Reads one frame (a message part or a command).
	bool readFrame(std::string &body, bool &isCommand, bool *more = nullptr, double seconds = zeltest::kHangSeconds)
	{
		unsigned char flags;
		if (!readAll(fd, &flags, 1, seconds))
			return false;
		uint64_t size = 0;
		if (flags & 0x02)
		{
			unsigned char bytes[8];
			if (!readAll(fd, bytes, 8, seconds))
				return false;
			for (unsigned char b : bytes)
				size = size << 8 | b;
		}
		else
		{
			unsigned char byte;
			if (!readAll(fd, &byte, 1, seconds))
				return false;
			size = byte;
		}
		if (size > (1u << 24))
			return false;
		body.assign(size, '\0');
		isCommand = flags & 0x04;
		if (more)
			*more = flags & 0x01;
		return size == 0 || readAll(fd, body.data(), size, seconds);
	}

	// Reads one message: its parts, in order.
	bool readMessage(std::vector<std::string> &parts, double seconds = zeltest::kHangSeconds)
	{
		parts.clear();
		for (bool more = true; more;)
		{
			std::string body;
			bool isCommand;
			if (!readFrame(body, isCommand, &more, seconds))
				return false;
			if (!isCommand)
				parts.push_back(body);
			else
				more = true; // a command between messages: read on
		}
		return true;
	}

	int fd;
};

// A ZeroMQ socket connected to `endpoint`, with a receive time limit; on tcp
// with `keys` when given (NULL: none, so no CURVE).
inline void *connectedSocket(void *context, int type, const std::string &endpoint,
                             const ZelControlTransport::Keys *keys,
                             int timeoutMilliseconds = static_cast<int>(zel_test::kHangMs))
{
	void *socket = zmq_socket(context, type);
	int linger = 0;
	zmq_setsockopt(socket, ZMQ_LINGER, &linger, sizeof linger);
	zmq_setsockopt(socket, ZMQ_RCVTIMEO, &timeoutMilliseconds, sizeof timeoutMilliseconds);
	zmq_setsockopt(socket, ZMQ_SNDTIMEO, &timeoutMilliseconds, sizeof timeoutMilliseconds);
	if (keys)
	{
		EXPECT_TRUE(ZelControlTransport::secureClient(socket, *keys));
	}
	if (type == ZMQ_SUB)
		zmq_setsockopt(socket, ZMQ_SUBSCRIBE, "", 0);
	EXPECT_EQ(zmq_connect(socket, endpoint.c_str()), 0) << endpoint;
	return socket;
}

// One part received within the socket's time limit, or "(nothing)".
inline std::string receiveText(void *socket)
{
	zmq_msg_t message;
	zmq_msg_init(&message);
	std::string text = "(nothing)";
	if (zmq_msg_recv(&message, socket, 0) >= 0)
		text.assign(static_cast<const char *>(zmq_msg_data(&message)), zmq_msg_size(&message));
	zmq_msg_close(&message);
	return text;
}

// Asks over a fresh REQ socket and gives the answer, or "(nothing)".
inline std::string ask(void *context, const std::string &endpoint, const std::string &request,
                       const ZelControlTransport::Keys *keys,
                       int timeoutMilliseconds = static_cast<int>(zel_test::kHangMs))
{
	void *socket = connectedSocket(context, ZMQ_REQ, endpoint, keys, timeoutMilliseconds);
	std::string answer = "(nothing)";
	if (zmq_send(socket, request.data(), request.size(), 0) >= 0)
		answer = receiveText(socket);
	zmq_close(socket);
	return answer;
}

// This user's keys (the tests' own configuration folder), read as zelctl does.
inline ZelControlTransport::Keys userKeys()
{
	ZelControlTransport::Keys keys;
	std::string error;
	EXPECT_TRUE(ZelControlTransport::loadKeys(true, keys, error)) << error;
	return keys;
}

} // namespace controltest
