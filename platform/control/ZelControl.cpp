#include "ZelControl.h"

#include "ZelControlTransport.h"
#include "ZelKeptMemory.h"
#include "ZelLog.h"
#include "ZelThread.h"

#include <arpa/inet.h>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <json-c/json.h>
#include <memory>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>
#include <vector>
#include <zmq.h>

extern "C"
{
	__attribute__((weak)) char *zelRuntimeGetPortValueText(const char *portIdentifier, int serialization);
	__attribute__((weak)) bool zelRuntimeSetInputPortValue(const char *portIdentifier, const char *valueText);
	__attribute__((weak)) bool zelRuntimeFireTriggerPort(const char *portIdentifier);
	__attribute__((weak)) void zelRuntimeSetPaused(bool paused);
}

namespace
{

// The one control object whose telemetry socket ZelControl_publishTelemetry
// uses. The mutex also keeps sends on the (not thread-safe) socket apart.
std::mutex publisherMutex;
ZelControl *publisher = nullptr;
std::atomic<bool> publishing{false};

constexpr int64_t maximumRequestBytes = ZelControlTransport::maximumRequestBytes;
// Complete requests queued per client before the transport stops reading
// from it.
constexpr int receiveHighWaterMark = 4;
// Answers queued per client; more are dropped rather than waited for.
constexpr int sendHighWaterMark = 16;
// A client must finish its handshake (and CURVE authentication) within this.
constexpr int handshakeMilliseconds = 5000;
// Errors quote at most this many characters of what was sent.
constexpr size_t excerptCharacters = 40;
// The authentication handler's endpoint, fixed by ZeroMQ.
const char *authenticationEndpoint = "inproc://zeromq.zap.01";
const char *authenticationDomain = "zel";
// ZMQ_ZAP_ENFORCE_DOMAIN, a draft option in this libzmq: where the library
// knows it, a missing authentication handler refuses clients instead of
// letting them in. Set when available, ignored otherwise.
constexpr int zapEnforceDomainOption = 93;

struct JsonPut
{
	void operator()(json_object *o) const { json_object_put(o); }
};
using JsonPointer = std::unique_ptr<json_object, JsonPut>;

// --- text in answers

// The length of the UTF-8 sequence at `text[i]`, or 0 when none starts there
// (stray continuation bytes, overlong forms, surrogates, beyond U+10FFFF).
size_t utf8SequenceLength(const std::string &text, size_t i)
{
	auto byte = [&](size_t k) { return static_cast<unsigned char>(text[k]); };
	unsigned char first = byte(i);
	if (first < 0x80)
		return 1;
	size_t length;
	unsigned char low = 0x80, high = 0xBF; // the allowed range of the second byte
	if (first >= 0xC2 && first <= 0xDF)
		length = 2;
	else if (first >= 0xE0 && first <= 0xEF)
	{
		length = 3;
		if (first == 0xE0)
			low = 0xA0;
		else if (first == 0xED)
			high = 0x9F;
	}
	else if (first >= 0xF0 && first <= 0xF4)
	{
		length = 4;
		if (first == 0xF0)
			low = 0x90;
		else if (first == 0xF4)
			high = 0x8F;
	}
	else
		return 0;
	if (i + length > text.size() || byte(i + 1) < low || byte(i + 1) > high)
		return 0;
	for (size_t k = 2; k < length; ++k)
		if (byte(i + k) < 0x80 || byte(i + k) > 0xBF)
			return 0;
	return length;
}

// The text as valid UTF-8: every byte that begins no valid sequence becomes
// U+FFFD. At most `characters` characters are kept; a cut text ends with "…".
std::string validUtf8(const std::string &text, size_t characters = SIZE_MAX)
{
	std::string result;
	size_t count = 0;
	for (size_t i = 0; i < text.size(); ++count)
	{
		if (count == characters)
			return result + "\u2026";
		size_t length = utf8SequenceLength(text, i);
		if (length == 0)
		{
			result += "\uFFFD";
			++i;
		}
		else
		{
			result.append(text, i, length);
			i += length;
		}
	}
	return result;
}

// A short piece of what a client sent, for an error message (json-c escapes
// it in the answer).
std::string excerpt(const char *text)
{
	return validUtf8(text ? text : "", excerptCharacters);
}

std::string answerText(json_object *answer)
{
	std::string text = json_object_to_json_string_ext(answer, JSON_C_TO_STRING_PLAIN);
	json_object_put(answer);
	return text;
}

std::string okAnswer()
{
	json_object *answer = json_object_new_object();
	json_object_object_add(answer, "ok", json_object_new_boolean(true));
	return answerText(answer);
}

std::string valueAnswer(const char *value)
{
	std::string text = validUtf8(value);
	json_object *answer = json_object_new_object();
	json_object_object_add(answer, "ok", json_object_new_boolean(true));
	json_object_object_add(answer, "value", json_object_new_string_len(text.data(), static_cast<int>(text.size())));
	return answerText(answer);
}

// Whether the whole text is one JSON value (a set value must be: "7",
// "\"fit\"", "[1,2]"; a text that is not would read as the type's neutral
// value).
bool isJsonText(const char *text)
{
	json_tokener *tokener = json_tokener_new();
	json_tokener_set_flags(tokener, JSON_TOKENER_STRICT | JSON_TOKENER_VALIDATE_UTF8);
	size_t length = strlen(text);
	// With its NUL, so that a number at the very end is complete.
	json_object *value = json_tokener_parse_ex(tokener, text, static_cast<int>(length + 1));
	bool whole =
	    json_tokener_get_error(tokener) == json_tokener_success && json_tokener_get_parse_end(tokener) == length;
	json_object_put(value);
	json_tokener_free(tokener);
	return whole;
}

std::string errorAnswer(const std::string &message)
{
	json_object *answer = json_object_new_object();
	json_object_object_add(answer, "ok", json_object_new_boolean(false));
	json_object_object_add(answer, "error", json_object_new_string(validUtf8(message).c_str()));
	return answerText(answer);
}

// The process's resident anonymous memory and the part of it its pools keep
// for reuse (ZelKeptMemory.h), in bytes, read one right after the other.
std::string memoryAnswer()
{
	size_t kept = ZelKeptMemory_getBytes();
	long long anonymousKb = -1;
	if (FILE *status = fopen("/proc/self/status", "re"))
	{
		char line[256];
		while (anonymousKb < 0 && fgets(line, sizeof line, status))
			if (sscanf(line, "RssAnon: %lld kB", &anonymousKb) != 1)
				anonymousKb = -1;
		fclose(status);
	}
	if (anonymousKb < 0)
		return errorAnswer("Error: The process's memory could not be read from /proc/self/status.");
	json_object *answer = json_object_new_object();
	json_object_object_add(answer, "ok", json_object_new_boolean(true));
	json_object_object_add(answer, "anonymousBytes", json_object_new_int64(anonymousKb * 1024));
	json_object_object_add(answer, "keptBytes", json_object_new_int64(static_cast<int64_t>(kept)));
	return answerText(answer);
}

// The string member `name`, or NULL when it is missing or not a string.
const char *stringMember(json_object *object, const char *name)
{
	json_object *member = nullptr;
	if (!json_object_object_get_ex(object, name, &member) || !json_object_is_type(member, json_type_string))
		return nullptr;
	return json_object_get_string(member);
}

// Whether a JSON text holds a NUL character, as a raw byte or as the escape
// \u0000 inside a string. json-c would keep it inside string values but cut
// member names at it, and every name reaches the composition as a C string.
bool holdsNul(const std::string &text)
{
	if (memchr(text.data(), '\0', text.size()))
		return true;
	bool inString = false;
	for (size_t i = 0; i < text.size(); ++i)
	{
		char c = text[i];
		if (!inString)
			inString = c == '"';
		else if (c == '"')
			inString = false;
		else if (c == '\\' && i + 1 < text.size())
		{
			if (text[i + 1] == 'u' && text.compare(i + 2, 4, "0000") == 0)
				return true;
			++i; // the escaped character
		}
	}
	return false;
}

// --- endpoints

[[noreturn]] void refuse(const char *optionName, const std::string &endpoint, const std::string &reason)
{
	throw ZelException("Error: The --" + std::string(optionName) + " endpoint \"" + validUtf8(endpoint) +
	                   "\" is refused: " + reason +
	                   ". Use an ipc:// endpoint in a folder that only you can enter, or a tcp:// endpoint on a "
	                   "loopback address (127.0.0.1 or [::1]) with a port number.");
}

bool isPortNumber(const std::string &text)
{
	if (text.empty() || text.size() > 5)
		return false;
	for (char c : text)
		if (c < '0' || c > '9')
			return false;
	long port = strtol(text.c_str(), nullptr, 10);
	return port >= 1 && port <= 65535;
}

// Whether a program accepts connections on the local socket at `path`.
bool isServed(const std::string &path)
{
	int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
	if (fd < 0)
		return false;
	sockaddr_un address = {};
	address.sun_family = AF_UNIX;
	memcpy(address.sun_path, path.c_str(), path.size() + 1);
	int result;
	do
		result = connect(fd, reinterpret_cast<sockaddr *>(&address), sizeof address);
	while (result != 0 && errno == EINTR);
	close(fd);
	return result == 0;
}

bool sameFile(const struct stat &a, const struct stat &b)
{
	return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

// An endpoint checked for its form, with the address to bind; for ipc, the
// socket file's path in its resolved folder.
struct Endpoint
{
	std::string given;
	std::string bindAddress;
	std::string socketPath; // ipc only
};

Endpoint resolveIpc(const char *optionName, const std::string &endpoint)
{
	std::string path = endpoint.substr(strlen("ipc://"));
	if (path.empty())
		refuse(optionName, endpoint, "it names no socket file");
	if (path[0] == '@')
		refuse(optionName, endpoint, "an abstract socket can be reached by every user of this machine");
	if (path[0] != '/')
		refuse(optionName, endpoint, "the socket file needs an absolute path");
	size_t slash = path.rfind('/');
	std::string folder = slash == 0 ? "/" : path.substr(0, slash);
	std::string name = path.substr(slash + 1);
	if (name.empty() || name == "." || name == "..")
		refuse(optionName, endpoint, "it names no socket file");

	char *resolved = realpath(folder.c_str(), nullptr);
	if (!resolved)
		refuse(optionName, endpoint, "its folder \"" + folder + "\" can't be found (" + strerror(errno) + ")");
	std::string realFolder = resolved;
	free(resolved);

	struct stat info;
	if (stat(realFolder.c_str(), &info) != 0 || !S_ISDIR(info.st_mode))
		refuse(optionName, endpoint, "\"" + folder + "\" is not a folder");
	if (info.st_uid != geteuid())
		refuse(optionName, endpoint, "its folder \"" + folder + "\" belongs to another user");
	if (info.st_mode & (S_IXGRP | S_IXOTH))
		refuse(optionName, endpoint, "other users can enter its folder \"" + folder + "\"");

	// Bind through the resolved folder, so that a link swapped later cannot
	// move the socket somewhere else.
	std::string socketPath = (realFolder == "/" ? "" : realFolder) + "/" + name;
	if (socketPath.size() >= sizeof(sockaddr_un{}.sun_path))
		refuse(optionName, endpoint, "the socket file's path is longer than this system allows");
	return {endpoint, "ipc://" + socketPath, socketPath};
}

Endpoint resolveTcp(const char *optionName, const std::string &endpoint)
{
	std::string rest = endpoint.substr(strlen("tcp://"));
	if (rest.find(';') != std::string::npos)
		refuse(optionName, endpoint, "a source address is not accepted");
	std::string host, port;
	if (!rest.empty() && rest[0] == '[')
	{
		size_t close = rest.find(']');
		if (close == std::string::npos || close + 1 >= rest.size() || rest[close + 1] != ':')
			refuse(optionName, endpoint, "it is not of the form tcp://[address]:port");
		host = rest.substr(1, close - 1);
		port = rest.substr(close + 2);
	}
	else
	{
		size_t colon = rest.rfind(':');
		if (colon == std::string::npos)
			refuse(optionName, endpoint, "it has no port number");
		host = rest.substr(0, colon);
		port = rest.substr(colon + 1);
	}
	if (!isPortNumber(port))
		refuse(optionName, endpoint, "\"" + port + "\" is not a port number from 1 to 65535");
	if (host == "localhost")
		host = "127.0.0.1";

	in_addr v4;
	in6_addr v6;
	if (inet_pton(AF_INET, host.c_str(), &v4) == 1)
	{
		if ((ntohl(v4.s_addr) >> 24) != 127)
			refuse(optionName, endpoint, "\"" + host + "\" is not a loopback address");
		return {endpoint, "tcp://" + host + ":" + port, ""};
	}
	if (inet_pton(AF_INET6, host.c_str(), &v6) == 1)
	{
		if (!IN6_IS_ADDR_LOOPBACK(&v6))
			refuse(optionName, endpoint, "\"" + host + "\" is not a loopback address");
		return {endpoint, "tcp://[::1]:" + port, ""};
	}
	refuse(optionName, endpoint, "\"" + host + "\" is not a loopback address");
}

// The endpoint's form and folder, without looking at what is at its path.
Endpoint resolve(const char *optionName, const std::string &endpoint)
{
	if (endpoint.empty())
		refuse(optionName, endpoint, "it is empty");
	if (endpoint.rfind("ipc://", 0) == 0)
		return resolveIpc(optionName, endpoint);
	if (ZelControlTransport::isTcp(endpoint))
		return resolveTcp(optionName, endpoint);
	refuse(optionName, endpoint, "only ipc:// and tcp:// endpoints are accepted");
}

} // namespace

// An endpoint held for this program. For ipc, the lock file "<socket>.lock"
// is locked before anything at the socket's path is looked at and stays
// locked until the claim ends, so of two programs started together on one
// path exactly one gets it; the other is refused without touching the
// socket. At the end the socket file this program bound and the lock file are
// removed. A tcp endpoint needs no claim: binding the port is atomic.
class ZelControl::Claim
{
  public:
	Claim(const char *optionName, Endpoint endpoint) : endpoint(std::move(endpoint))
	{
		if (this->endpoint.socketPath.empty())
			return;
		lock(optionName);
		try
		{
			checkSocketFile(optionName);
		}
		catch (...)
		{
			unlock();
			throw;
		}
	}

	~Claim()
	{
		if (bound)
		{
			struct stat now;
			if (lstat(endpoint.socketPath.c_str(), &now) == 0 && S_ISSOCK(now.st_mode) && sameFile(now, boundSocket))
				unlink(endpoint.socketPath.c_str());
		}
		unlock();
	}

	Claim(const Claim &) = delete;
	Claim &operator=(const Claim &) = delete;

	const std::string &bindAddress() const { return endpoint.bindAddress; }
	const std::string &given() const { return endpoint.given; }

	// Records the socket file that binding made, the one to remove at the end.
	void noteBound()
	{
		if (!endpoint.socketPath.empty() && lstat(endpoint.socketPath.c_str(), &boundSocket) == 0)
			bound = true;
	}

  private:
	void lock(const char *optionName)
	{
		lockPath = endpoint.socketPath + ".lock";
		// A lock file removed by the program that held it, between our open
		// and our lock, is not the lock any more: open the new one.
		for (int attempt = 0; attempt < 5; ++attempt)
		{
			lockFd = open(lockPath.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
			if (lockFd < 0 && errno == EEXIST)
			{
				lockFd = open(lockPath.c_str(), O_RDWR | O_NOFOLLOW | O_CLOEXEC);
				struct stat info;
				if (lockFd >= 0 && (fstat(lockFd, &info) != 0 || !S_ISREG(info.st_mode) || info.st_uid != geteuid() ||
				                    info.st_size != 0))
				{
					close(lockFd);
					lockFd = -1;
					errno = EEXIST;
				}
				if (lockFd < 0 && errno != ENOENT)
					refuse(optionName, endpoint.given,
					       "\"" + lockPath + "\" is not this program's lock file; it is left as it is");
			}
			if (lockFd < 0)
			{
				if (errno == ENOENT)
					continue;
				refuse(optionName, endpoint.given,
				       "its lock file \"" + lockPath + "\" can't be made (" + strerror(errno) + ")");
			}
			if (flock(lockFd, LOCK_EX | LOCK_NB) != 0)
			{
				int error = errno;
				close(lockFd);
				lockFd = -1;
				if (error == EWOULDBLOCK)
					refuse(optionName, endpoint.given, "another program is serving on it");
				refuse(optionName, endpoint.given,
				       "its lock file \"" + lockPath + "\" can't be locked (" + strerror(error) + ")");
			}
			struct stat held, atPath;
			if (fstat(lockFd, &held) == 0 && lstat(lockPath.c_str(), &atPath) == 0 && sameFile(held, atPath))
				return;
			close(lockFd);
			lockFd = -1;
		}
		refuse(optionName, endpoint.given, "its lock file \"" + lockPath + "\" keeps changing");
	}

	void unlock()
	{
		if (lockFd < 0)
			return;
		struct stat held, atPath;
		if (fstat(lockFd, &held) == 0 && lstat(lockPath.c_str(), &atPath) == 0 && sameFile(held, atPath))
			unlink(lockPath.c_str());
		close(lockFd);
		lockFd = -1;
	}

	// Binding removes whatever is at the path: only a socket that nobody
	// serves any more (left behind by an earlier run) may go.
	void checkSocketFile(const char *optionName)
	{
		struct stat existing;
		if (lstat(endpoint.socketPath.c_str(), &existing) != 0)
			return;
		if (!S_ISSOCK(existing.st_mode))
			refuse(optionName, endpoint.given,
			       "\"" + endpoint.socketPath + "\" is a file that is not a socket; it is left as it is");
		if (isServed(endpoint.socketPath))
			refuse(optionName, endpoint.given, "another program is serving on it");
	}

	Endpoint endpoint;
	std::string lockPath;
	int lockFd = -1;
	bool bound = false;
	struct stat boundSocket = {};
};

namespace
{

// A socket of the context, set up and bound, or throws.
void *openSocket(void *context, int type, const char *optionName, const ZelControl::Claim &claim,
                 int lingerMilliseconds, const ZelControlTransport::Keys *keys)
{
	auto fail = [&](void *socket)
	{
		std::string reason = zmq_strerror(zmq_errno());
		if (socket)
			zmq_close(socket);
		throw ZelException("Error: Couldn't open the --" + std::string(optionName) + " endpoint \"" + claim.given() +
		                   "\": " + reason + ".");
	};
	void *socket = zmq_socket(context, type);
	if (!socket)
		fail(nullptr);
	int linger = lingerMilliseconds, receiveLimit = receiveHighWaterMark, sendLimit = sendHighWaterMark,
	    handshake = handshakeMilliseconds;
	zmq_setsockopt(socket, ZMQ_LINGER, &linger, sizeof linger);
	zmq_setsockopt(socket, ZMQ_MAXMSGSIZE, &maximumRequestBytes, sizeof maximumRequestBytes);
	zmq_setsockopt(socket, ZMQ_RCVHWM, &receiveLimit, sizeof receiveLimit);
	zmq_setsockopt(socket, ZMQ_HANDSHAKE_IVL, &handshake, sizeof handshake);
	if (type == ZMQ_ROUTER)
		zmq_setsockopt(socket, ZMQ_SNDHWM, &sendLimit, sizeof sendLimit);
	if (claim.bindAddress().rfind("tcp://[", 0) == 0)
	{
		int ipv6 = 1;
		zmq_setsockopt(socket, ZMQ_IPV6, &ipv6, sizeof ipv6);
	}
	if (keys)
	{
		if (!ZelControlTransport::secureServer(socket, *keys) ||
		    zmq_setsockopt(socket, ZMQ_ZAP_DOMAIN, authenticationDomain, strlen(authenticationDomain)) != 0)
			fail(socket);
		int enforce = 1;
		zmq_setsockopt(socket, zapEnforceDomainOption, &enforce, sizeof enforce);
	}
	if (zmq_bind(socket, claim.bindAddress().c_str()) != 0)
		fail(socket);
	return socket;
}

// One received message part, closed when it goes.
struct Frame
{
	Frame() { zmq_msg_init(&message); }
	~Frame() { zmq_msg_close(&message); }
	Frame(const Frame &) = delete;
	Frame &operator=(const Frame &) = delete;

	// Receives the next part; false when there is none (or the context ends).
	bool receive(void *socket, int flags = ZMQ_DONTWAIT) { return zmq_msg_recv(&message, socket, flags) >= 0; }
	bool more() { return zmq_msg_more(&message); }
	size_t size() { return zmq_msg_size(&message); }
	std::string text() { return std::string(static_cast<const char *>(zmq_msg_data(&message)), size()); }

	zmq_msg_t message;
};

// Receives the rest of a message: keeps up to `keep` parts' texts, drops the
// others as they are read; returns how many parts there were.
size_t receiveRest(void *socket, std::vector<std::string> &kept, size_t keep)
{
	size_t count = 0;
	for (bool more = true; more; ++count)
	{
		Frame part;
		if (!part.receive(socket))
			break;
		more = part.more();
		if (kept.size() < keep)
			kept.push_back(part.text());
	}
	return count;
}

// A context whose threads were made at the start (makeTransportAtStart),
// until an endpoint takes it.
std::atomic<void *> contextMadeAtStart{nullptr};

// A new ØMQ context with its threads made (its first socket opened and
// closed), with room for them, or the start ends saying why: throws
// ZelException.
void *contextWithThreads()
{
	void *context = zmq_ctx_new();
	if (!context)
		throw ZelException(std::string("Error: Couldn't start the control endpoint: ") + zmq_strerror(zmq_errno()) +
		                   ".");
	void *first = nullptr;
	if (int error = zel_thread_with_room("zel.control.zmq", 2, [&] { first = zmq_socket(context, ZMQ_PAIR); }))
	{
		zmq_ctx_term(context);
		throw ZelException(std::string("Error: Couldn't make the thread \"zel.control.zmq\" for the control "
		                               "endpoint's transport: ") +
		                   zel_thread_why(error) + ". The composition is not started.");
	}
	if (first)
		zmq_close(first);
	return context;
}

// Sends the parts as one message without waiting: a client that does not
// read its answers loses them rather than stall the endpoint.
void sendParts(void *socket, const std::vector<std::string> &parts)
{
	for (size_t i = 0; i < parts.size(); ++i)
	{
		int flags = ZMQ_DONTWAIT | (i + 1 < parts.size() ? ZMQ_SNDMORE : 0);
		if (zmq_send(socket, parts[i].data(), parts[i].size(), flags) < 0)
			return;
	}
}

} // namespace

ZelControlComposition ZelControlComposition::linked()
{
	ZelControlComposition composition;
	composition.getPortValueText = zelRuntimeGetPortValueText;
	composition.setInputPortValue = zelRuntimeSetInputPortValue;
	composition.fireTriggerPort = zelRuntimeFireTriggerPort;
	composition.setPaused = zelRuntimeSetPaused;
	return composition;
}

std::string ZelControl::checkEndpoint(const char *optionName, const std::string &endpoint)
{
	Claim claim(optionName, resolve(optionName, endpoint));
	return claim.bindAddress();
}

void ZelControl::makeTransportAtStart()
{
	if (void *unused = contextMadeAtStart.exchange(contextWithThreads()))
		zmq_ctx_term(unused);
}

ZelControl::ZelControl(const char *controlAddress, const char *telemetryAddress, ZelControlHandlers handlers,
                       ZelControlComposition composition)
    : handlers(std::move(handlers)), composition(composition)
{
	bool wantControl = controlAddress != nullptr;
	bool wantTelemetry = telemetryAddress != nullptr;
	// Check both before holding either, so that a refused one opens nothing.
	Endpoint control = wantControl ? resolve("zel-control", controlAddress) : Endpoint();
	Endpoint telemetry = wantTelemetry ? resolve("zel-telemetry", telemetryAddress) : Endpoint();
	// One address for both would leave one of them unreachable.
	if (wantControl && wantTelemetry && control.bindAddress == telemetry.bindAddress)
		throw ZelException("Error: The --zel-control and --zel-telemetry endpoints must differ; both name \"" +
		                   control.bindAddress + "\".");
	if (!wantControl && !wantTelemetry)
		return;
	if (wantControl)
		controlClaim = std::make_unique<Claim>("zel-control", control);
	if (wantTelemetry)
		telemetryClaim = std::make_unique<Claim>("zel-telemetry", telemetry);

	ZelControlTransport::Keys keys;
	bool secured = (wantControl && ZelControlTransport::isTcp(control.bindAddress)) ||
	               (wantTelemetry && ZelControlTransport::isTcp(telemetry.bindAddress));
	if (secured)
	{
		std::string error;
		if (!ZelControlTransport::loadKeys(true, keys, error))
			throw ZelException("Error: The tcp:// endpoints can't be secured. " + error);
		uint8_t key[32];
		zmq_z85_decode(key, keys.clientPublic.c_str());
		clientKey.assign(reinterpret_cast<const char *>(key), sizeof key);
	}

	context = contextMadeAtStart.exchange(nullptr);
	if (!context)
		context = contextWithThreads();
	try
	{
		// The authentication handler is in place before any tcp socket binds.
		if (secured)
		{
			authenticationSocket = zmq_socket(context, ZMQ_REP);
			int linger = 0;
			if (!authenticationSocket ||
			    zmq_setsockopt(authenticationSocket, ZMQ_LINGER, &linger, sizeof linger) != 0 ||
			    zmq_bind(authenticationSocket, authenticationEndpoint) != 0)
				throw ZelException(std::string("Error: Couldn't start the authentication of the tcp:// endpoints: ") +
				                   zmq_strerror(zmq_errno()) + ".");
		}
		auto keysFor = [&](const Claim &claim)
		{ return ZelControlTransport::isTcp(claim.bindAddress()) ? &keys : nullptr; };
		if (controlClaim)
		{
			controlSocket = openSocket(context, ZMQ_ROUTER, "zel-control", *controlClaim, 1000, keysFor(*controlClaim));
			controlClaim->noteBound();
		}
		if (telemetryClaim)
		{
			telemetrySocket =
			    openSocket(context, ZMQ_PUB, "zel-telemetry", *telemetryClaim, 500, keysFor(*telemetryClaim));
			telemetryClaim->noteBound();
		}
		// Without its thread nobody answers the endpoint: the program does
		// not start (and the claims take their socket files back).
		if (controlSocket || authenticationSocket)
			if (int error = zel_thread_make(controlThread, "zel.control", [this] { serve(); }))
				throw ZelException(std::string("Error: Couldn't make the thread \"zel.control\" that serves the "
				                               "control endpoint: ") +
				                   zel_thread_why(error) + ". The composition is not started.");
	}
	catch (...)
	{
		if (controlSocket)
			zmq_close(controlSocket);
		if (telemetrySocket)
			zmq_close(telemetrySocket);
		if (authenticationSocket)
			zmq_close(authenticationSocket);
		zmq_ctx_term(context);
		context = nullptr;
		throw;
	}

	if (telemetrySocket)
	{
		std::lock_guard<std::mutex> lock(publisherMutex);
		publisher = this;
		publishing = true;
	}
}

ZelControl::~ZelControl()
{
	{
		std::lock_guard<std::mutex> lock(publisherMutex);
		if (publisher == this)
		{
			publisher = nullptr;
			publishing = false;
		}
	}
	if (context)
	{
		// Makes the control thread's poll return.
		zmq_ctx_shutdown(context);
		if (controlThread.joinable())
			controlThread.join();
		if (controlSocket)
			zmq_close(controlSocket);
		if (telemetrySocket)
			zmq_close(telemetrySocket);
		if (authenticationSocket)
			zmq_close(authenticationSocket);
		zmq_ctx_term(context);
	}
	// The claims go last: their socket files are removed once nothing serves
	// on them.
	telemetryClaim.reset();
	controlClaim.reset();
}

void ZelControl::publishTelemetry(const char *jsonText)
{
	if (!telemetrySocket || !jsonText)
		return;
	// Slow subscribers lose reports rather than stall the composition.
	zmq_send(telemetrySocket, jsonText, strlen(jsonText), ZMQ_DONTWAIT);
}

void ZelControl::serve()
{
	zmq_pollitem_t items[2];
	int count = 0;
	if (controlSocket)
		items[count++] = {controlSocket, 0, ZMQ_POLLIN, 0};
	if (authenticationSocket)
		items[count++] = {authenticationSocket, 0, ZMQ_POLLIN, 0};
	for (;;)
	{
		if (zmq_poll(items, count, -1) < 0)
		{
			int error = zmq_errno();
			if (error == EINTR)
				continue;
			if (error != ETERM)
				ZEL_LOG("Error: The control endpoint stopped answering: %s", zmq_strerror(error));
			return;
		}
		for (int i = 0; i < count; ++i)
			if (items[i].revents & ZMQ_POLLIN)
			{
				if (items[i].socket == controlSocket)
					answerRequest();
				else
					answerAuthentication();
			}
	}
}

void ZelControl::answerRequest()
{
	// The router puts the client's routing id first. A REQ client then sends
	// an empty delimiter and its request; a DEALER may leave the delimiter
	// out. The answer goes back in the same envelope.
	Frame routingId;
	if (!routingId.receive(controlSocket))
		return;
	if (!routingId.more())
		return; // nothing after the routing id: no request and nobody to answer
	std::vector<std::string> parts;
	size_t partCount = receiveRest(controlSocket, parts, 2);
	bool delimited = !parts.empty() && parts[0].empty();
	size_t bodyCount = partCount - (delimited ? 1 : 0);

	bool stopAfterAnswer = false;
	std::string answer;
	if (bodyCount == 0)
		answer = errorAnswer("Error: A request must be one JSON object.");
	else if (bodyCount > 1)
		answer = errorAnswer("Error: A request must be a single message.");
	else
		answer = handleRequest(parts[delimited ? 1 : 0], stopAfterAnswer);

	std::vector<std::string> reply = {routingId.text()};
	if (delimited)
		reply.emplace_back();
	reply.push_back(std::move(answer));
	sendParts(controlSocket, reply);
	if (stopAfterAnswer && handlers.stop)
		handlers.stop();
}

void ZelControl::answerAuthentication()
{
	// A request of ZeroMQ's authentication protocol: version, request id,
	// domain, address, routing id, mechanism, then the credentials (for
	// CURVE, the client's public key).
	std::vector<std::string> request;
	receiveRest(authenticationSocket, request, 8);
	bool allowed = false;
	if (request.size() >= 6 && request[0] == "1.0")
	{
		const std::string &mechanism = request[5];
		// Only ipc sockets speak the NULL mechanism (every tcp one is a CURVE
		// server); their folder is what keeps others out.
		allowed = (mechanism == "CURVE" && request.size() == 7 && request[6] == clientKey) || mechanism == "NULL";
	}
	if (!allowed)
	{
		// A refusal is reported, but not once per attempt of a client that
		// keeps trying.
		static std::atomic<int64_t> lastReport{INT64_MIN / 2};
		int64_t now =
		    std::chrono::duration_cast<std::chrono::seconds>(std::chrono::steady_clock::now().time_since_epoch())
		        .count();
		if (now - lastReport.exchange(now) >= 60)
			ZEL_LOG("Warning: A client without this user's keys was refused on a tcp:// endpoint (%s).",
			        request.size() > 3 ? validUtf8(request[3], 64).c_str() : "no address");
	}
	std::string requestId = request.size() > 1 ? request[1] : "";
	sendParts(authenticationSocket,
	          {"1.0", requestId, allowed ? "200" : "400", allowed ? "OK" : "Not allowed", "", ""});
}

std::string ZelControl::handleRequest(const std::string &requestText, bool &stopAfterAnswer)
{
	stopAfterAnswer = false;
	if (requestText.size() > static_cast<size_t>(maximumRequestBytes))
		return errorAnswer("Error: A request may be at most 1 MiB (" + std::to_string(maximumRequestBytes) +
		                   " bytes).");
	if (holdsNul(requestText))
		return errorAnswer("Error: A request may not hold a NUL character (\\u0000) in any name or value.");
	json_tokener *tokener = json_tokener_new();
	json_tokener_set_flags(tokener, JSON_TOKENER_VALIDATE_UTF8);
	JsonPointer request(json_tokener_parse_ex(tokener, requestText.data(), static_cast<int>(requestText.size())));
	json_tokener_error error = json_tokener_get_error(tokener);
	bool complete = error == json_tokener_success && json_tokener_get_parse_end(tokener) == requestText.size();
	json_tokener_free(tokener);
	if (error == json_tokener_error_parse_utf8_string)
		return errorAnswer("Error: A request must be UTF-8 text.");
	if (!request || !complete || !json_object_is_type(request.get(), json_type_object))
		return errorAnswer("Error: A request must be one JSON object.");

	const char *kind = stringMember(request.get(), "request");
	if (!kind)
		return errorAnswer("Error: The request has no \"request\" member naming what to do.");
	std::string what = kind;

	if (what == "stop")
	{
		stopAfterAnswer = true;
		return okAnswer();
	}
	if (what == "pause" || what == "unpause")
	{
		bool pause = what == "pause";
		if (!handlers.setPaused || !handlers.setPaused(pause))
			return errorAnswer("Error: There is no composition to " + what + ".");
		return okAnswer();
	}
	if (what == "getMemory")
		return memoryAnswer();
	if (what != "getPortValue" && what != "setInputPortValue" && what != "fireTriggerPort")
		return errorAnswer("Error: Unknown request \"" + excerpt(kind) + "\".");

	const char *port = stringMember(request.get(), "port");
	if (!port)
		return errorAnswer("Error: The " + what + " request needs a \"port\" member (\"Node:port\").");

	if (what == "getPortValue")
	{
		json_object *formMember = nullptr;
		int serialization = 0;
		if (json_object_object_get_ex(request.get(), "form", &formMember))
		{
			const char *form = stringMember(request.get(), "form");
			std::string formText = form ? form : "";
			if (formText == "summary")
				serialization = 0;
			else if (formText == "text")
				serialization = 1;
			else if (formText == "interprocess")
				serialization = 2;
			else if (!form)
				return errorAnswer("Error: The \"form\" member must be a text: \"summary\", \"text\" or "
				                   "\"interprocess\".");
			else
				return errorAnswer("Error: Unknown form \"" + excerpt(form) +
				                   "\" (use \"summary\", \"text\" or \"interprocess\").");
		}
		if (!composition.getPortValueText)
			return errorAnswer("Error: There is no composition whose port values could be read.");
		char *value = composition.getPortValueText(port, serialization);
		if (!value)
			return errorAnswer("Error: The composition has no port \"" + excerpt(port) + "\" with a value.");
		std::string answer = valueAnswer(value);
		free(value);
		return answer;
	}
	if (what == "setInputPortValue")
	{
		const char *value = stringMember(request.get(), "value");
		if (!value)
			return errorAnswer("Error: The setInputPortValue request needs a \"value\" member (the value as text).");
		if (!isJsonText(value))
			return errorAnswer("Error: The value for \"" + excerpt(port) + "\" is not JSON text (\"" + excerpt(value) +
			                   "\"); write it as the port's text form gives it, a text in double quotes.");
		if (!composition.setInputPortValue)
			return errorAnswer("Error: There is no composition whose ports could be set.");
		if (!composition.setInputPortValue(port, value))
			return errorAnswer("Error: The composition has no input port \"" + excerpt(port) + "\".");
		return okAnswer();
	}
	if (!composition.fireTriggerPort)
		return errorAnswer("Error: There is no composition whose triggers could be fired.");
	if (!composition.fireTriggerPort(port))
		return errorAnswer("Error: The composition has no trigger port \"" + excerpt(port) + "\".");
	return okAnswer();
}

extern "C" bool ZelControl_isPublishingTelemetry(void)
{
	return publishing.load(std::memory_order_relaxed);
}

extern "C" void ZelControl_publishTelemetry(const char *jsonText)
{
	std::lock_guard<std::mutex> lock(publisherMutex);
	if (publisher)
		publisher->publishTelemetry(jsonText);
}
