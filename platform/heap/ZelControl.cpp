/*
 * Answers JSON requests on a ZeroMQ reply socket and sends telemetry on a publish socket, each
 * opened only if its endpoint is given. The constructor checks both endpoints, binds them and
 * starts a thread that receives a request, has it handled and sends the answer. Requests reach the
 * composition through function pointers, and stop and pause go through the handlers. Telemetry
 * comes in through the C functions at the end, which find the current object under a mutex. The
 * destructor withdraws that object first, then ends the thread, and closes the sockets last.
 */
#include "ZelControl.h"

#include "ZelLog.h"

#include <arpa/inet.h>
#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <json-c/json.h>
#include <memory>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>
#include <zmq.h>

extern "C" {
// These are weak references: in a program that doesn't define them their addresses are NULL and
// linking still succeeds. Their addresses must therefore be tested before a call, as handleRequest
// does with the copies it gets.
__attribute__((weak)) char *zelRuntimeGetPortValueText(const char *portIdentifier, int serialization);
__attribute__((weak)) bool zelRuntimeSetInputPortValue(const char *portIdentifier, const char *valueText);
__attribute__((weak)) bool zelRuntimeFireTriggerPort(const char *portIdentifier);
__attribute__((weak)) void zelRuntimeSetPaused(bool paused);
}

namespace {

// The one control object whose telemetry socket ZelControl_publishTelemetry
// uses. The mutex also keeps sends on the (not thread-safe) socket apart.
std::mutex publisherMutex;
ZelControl *publisher = nullptr;
// Lets callers ask without the mutex whether telemetry is wanted at all. It is changed together
// with publisher, under the mutex.
std::atomic<bool> publishing{false};

// The largest request taken; anything longer is dropped by ZeroMQ before it
// is read into memory.
constexpr int64_t maximumRequestBytes = 64 * 1024 * 1024;

struct JsonPut
{
	void operator()(json_object *o) const { json_object_put(o); }
};
using JsonPointer = std::unique_ptr<json_object, JsonPut>;

// Takes over the caller's reference to the answer. The serialized text belongs to the JSON object,
// so it must be copied before the object is released.
std::string answerText(json_object *answer)
{
	std::string text = json_object_to_json_string_ext(answer, JSON_C_TO_STRING_PLAIN);
	json_object_put(answer);
	return text;
}

std::string okAnswer()
{
	json_object *answer = json_object_new_object();
	// Adding a member hands its reference to the answer object, so the single put in answerText
	// releases the members too.
	json_object_object_add(answer, "ok", json_object_new_boolean(true));
	return answerText(answer);
}

std::string valueAnswer(const char *value)
{
	json_object *answer = json_object_new_object();
	json_object_object_add(answer, "ok", json_object_new_boolean(true));
	json_object_object_add(answer, "value", json_object_new_string(value));
	return answerText(answer);
}

std::string errorAnswer(const std::string &message)
{
	json_object *answer = json_object_new_object();
	json_object_object_add(answer, "ok", json_object_new_boolean(false));
	json_object_object_add(answer, "error", json_object_new_string(message.c_str()));
	return answerText(answer);
}

// The string member `name`, or NULL when it is missing or not a string.
const char *stringMember(json_object *object, const char *name)
{
	json_object *member = nullptr;
	if (!json_object_object_get_ex(object, name, &member) || !json_object_is_type(member, json_type_string))
		return nullptr;
	// The text belongs to the JSON object and is valid only as long as that object lives.
	return json_object_get_string(member);
}

// Throws in every case; the checks below rely on this and carry on without a return after calling
// it.
[[noreturn]] void refuse(const char *optionName, const std::string &endpoint, const std::string &reason)
{
	throw ZelException("Error: The --" + std::string(optionName) + " endpoint \"" + endpoint + "\" is refused: " +
	                   reason +
	                   ". Use an ipc:// endpoint in a folder that only you can enter, or a tcp:// endpoint on a "
	                   "loopback address (127.0.0.1 or [::1]) with a port number.");
}

bool isPortNumber(const std::string &text)
{
	// Five digits are enough for 65535 and keep strtol far from overflow. The range test is still
	// needed, since 65536 and 0 pass the digit test.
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
	// The copy includes the terminating NUL and has no length test of its own. The caller must
	// have made sure that the path fits, which checkIpc does before it calls this.
	memcpy(address.sun_path, path.c_str(), path.size() + 1);
	int result;
	do
		result = connect(fd, reinterpret_cast<sockaddr *>(&address), sizeof address);
	while (result != 0 && errno == EINTR);
	close(fd);
	return result == 0;
}

// Returns the endpoint to bind, with links in its folder resolved, or throws through refuse. The
// order matters: the folder's owner and mode are read from the resolved path, and the socket file
// is looked at only after the folder has passed.
std::string checkIpc(const char *optionName, const std::string &endpoint)
{
	std::string path = endpoint.substr(strlen("ipc://"));
	if (path.empty())
		refuse(optionName, endpoint, "it names no socket file");
	if (path[0] == '@')
		refuse(optionName, endpoint, "an abstract socket can be reached by every user of this machine");
	if (path[0] != '/')
		refuse(optionName, endpoint, "the socket file needs an absolute path");
	// For "/run/me/ctl" the folder is "/run/me" and the name "ctl"; for "/ctl" the slash is at 0,
	// and the folder must be "/" rather than empty.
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
	// The execute bit of a folder is what permits reaching files in it. Mode 0700 passes; 0750 is
	// refused because of the group's bit.
	if (info.st_mode & (S_IXGRP | S_IXOTH))
		refuse(optionName, endpoint, "other users can enter its folder \"" + folder + "\"");

	// Bind through the resolved folder, so that a link swapped later cannot
	// move the socket somewhere else.
	std::string socketPath = (realFolder == "/" ? "" : realFolder) + "/" + name;
	// Equality is refused too, because the terminating NUL needs a byte: a 108-byte sun_path holds
	// at most 107 characters. This test also protects the copy in isServed.
	if (socketPath.size() >= sizeof(sockaddr_un{}.sun_path))
		refuse(optionName, endpoint, "the socket file's path is longer than this system allows");

	// Binding first removes whatever is at the path: only a socket that
	// nobody serves any more (left behind by an earlier run) may go.
	struct stat existing;
	// lstat doesn't follow a link, so a link at this path counts as a file that is not a socket
	// and is refused, even if it points to one.
	if (lstat(socketPath.c_str(), &existing) == 0)
	{
		if (!S_ISSOCK(existing.st_mode))
			refuse(optionName, endpoint, "\"" + path + "\" is a file that is not a socket; it is left as it is");
		if (isServed(socketPath))
			refuse(optionName, endpoint, "another program is serving on it");
	}
	return "ipc://" + socketPath;
}

// Splits the endpoint into host and port, accepts only numeric loopback hosts besides the word
// localhost, and returns the endpoint rebuilt from the checked pieces.
std::string checkTcp(const char *optionName, const std::string &endpoint)
{
	std::string rest = endpoint.substr(strlen("tcp://"));
	if (rest.find(';') != std::string::npos)
		refuse(optionName, endpoint, "a source address is not accepted");
	std::string host, port;
	if (!rest.empty() && rest[0] == '[')
	{
		// In "[::1]:5555" the bracket closes at 4, so the host is the 3 characters from 1 and the
		// port starts at 6. The bounds test comes before the look at the character after the
		// bracket.
		size_t close = rest.find(']');
		if (close == std::string::npos || close + 1 >= rest.size() || rest[close + 1] != ':')
			refuse(optionName, endpoint, "it is not of the form tcp://[address]:port");
		host = rest.substr(1, close - 1);
		port = rest.substr(close + 2);
	}
	else
	{
		// The last colon separates the port, so an IPv6 host without brackets also works:
		// "::1:5555" gives "::1" and "5555".
		size_t colon = rest.rfind(':');
		if (colon == std::string::npos)
			refuse(optionName, endpoint, "it has no port number");
		host = rest.substr(0, colon);
		port = rest.substr(colon + 1);
	}
	if (!isPortNumber(port))
		refuse(optionName, endpoint, "\"" + port + "\" is not a port number from 1 to 65535");
	// Replaced by the number because inet_pton reads no names; any other host name fails both
	// conversions and is refused.
	if (host == "localhost")
		host = "127.0.0.1";

	in_addr v4;
	in6_addr v6;
	if (inet_pton(AF_INET, host.c_str(), &v4) == 1)
	{
		// The address is brought to host byte order so that its first number is in the top 8 bits.
		// Every address that starts with 127 passes, not just the usual one.
		if ((ntohl(v4.s_addr) >> 24) != 127)
			refuse(optionName, endpoint, "\"" + host + "\" is not a loopback address");
		return "tcp://" + host + ":" + port;
	}
	if (inet_pton(AF_INET6, host.c_str(), &v6) == 1)
	{
		if (!IN6_IS_ADDR_LOOPBACK(&v6))
			refuse(optionName, endpoint, "\"" + host + "\" is not a loopback address");
		// Other spellings of the IPv6 loopback address come out as this one, with the brackets
		// that openSocket looks for.
		return "tcp://[::1]:" + port;
	}
	refuse(optionName, endpoint, "\"" + host + "\" is not a loopback address");
}

// Opens and binds one socket, or throws with nothing left open. The given text appears in the
// messages, while the checked address is the one bound.
void *openSocket(void *context, int type, const char *optionName, const std::string &given,
                 const std::string &address, int lingerMilliseconds)
{
	void *socket = zmq_socket(context, type);
	if (!socket)
		throw ZelException("Error: Couldn't open the --" + std::string(optionName) + " endpoint \"" + given +
		                   "\": " + zmq_strerror(zmq_errno()) + ".");
	// Limits how long ending the context may wait for messages not yet sent.
	int linger = lingerMilliseconds;
	zmq_setsockopt(socket, ZMQ_LINGER, &linger, sizeof linger);
	zmq_setsockopt(socket, ZMQ_MAXMSGSIZE, &maximumRequestBytes, sizeof maximumRequestBytes);
	if (address.rfind("tcp://[", 0) == 0)
	{
		// ZeroMQ sockets are IPv4-only by default, so this must be set before binding to an IPv6
		// address.
		int ipv6 = 1;
		zmq_setsockopt(socket, ZMQ_IPV6, &ipv6, sizeof ipv6);
	}
	if (zmq_bind(socket, address.c_str()) != 0)
	{
		// The reason is copied before the close, which could change the error number.
		std::string reason = zmq_strerror(zmq_errno());
		zmq_close(socket);
		throw ZelException("Error: Couldn't open the --" + std::string(optionName) + " endpoint \"" + given +
		                   "\": " + reason + ".");
	}
	return socket;
}

}  // namespace

// Collects the weakly linked functions; members stay NULL where the program has no such function.
ZelControlComposition ZelControlComposition::linked()
{
	ZelControlComposition composition;
	composition.getPortValueText = zelRuntimeGetPortValueText;
	composition.setInputPortValue = zelRuntimeSetInputPortValue;
	composition.fireTriggerPort = zelRuntimeFireTriggerPort;
	composition.setPaused = zelRuntimeSetPaused;
	return composition;
}

// Returns the form of the endpoint to bind, or throws a ZelException that names the option and the
// reason. The scheme must match exactly, in lower case.
std::string ZelControl::checkEndpoint(const char *optionName, const std::string &endpoint)
{
	if (endpoint.rfind("ipc://", 0) == 0)
		return checkIpc(optionName, endpoint);
	if (endpoint.rfind("tcp://", 0) == 0)
		return checkTcp(optionName, endpoint);
	refuse(optionName, endpoint, "only ipc:// and tcp:// endpoints are accepted");
}

ZelControl::ZelControl(const char *controlAddress, const char *telemetryAddress, ZelControlHandlers handlers,
                       ZelControlComposition composition)
	: handlers(std::move(handlers)), composition(composition)
{
	bool wantControl = controlAddress && *controlAddress;
	bool wantTelemetry = telemetryAddress && *telemetryAddress;
	// Check both before binding either, so that a refused one opens nothing.
	std::string controlBind = wantControl ? checkEndpoint("zel-control", controlAddress) : "";
	// Both results are in normalized form, so the comparison below also catches two spellings of
	// one endpoint, such as localhost and its number with the same port.
	std::string telemetryBind = wantTelemetry ? checkEndpoint("zel-telemetry", telemetryAddress) : "";
	// One address for both would leave one of them unreachable.
	if (wantControl && wantTelemetry && controlBind == telemetryBind)
		throw ZelException("Error: The --zel-control and --zel-telemetry endpoints must differ; both name \"" +
		                   controlBind + "\".");
	// The context stays NULL here, which tells the destructor that there is nothing to shut down.
	if (!wantControl && !wantTelemetry)
		return;

	context = zmq_ctx_new();
	if (!context)
		throw ZelException(std::string("Error: Couldn't start the control endpoint: ") + zmq_strerror(zmq_errno()) +
		                   ".");
	try
	{
		if (wantControl)
			controlSocket = openSocket(context, ZMQ_REP, "zel-control", controlAddress, controlBind, 1000);
		if (wantTelemetry)
			telemetrySocket = openSocket(context, ZMQ_PUB, "zel-telemetry", telemetryAddress, telemetryBind, 500);
	}
	catch (...)
	{
		// The destructor doesn't run when the constructor throws, so the cleanup is done here.
		// Only the control socket can be open: the telemetry socket is opened last, and openSocket
		// closes its own on failure. It must be closed first, since zmq_ctx_term waits for open
		// sockets.
		if (controlSocket)
			zmq_close(controlSocket);
		zmq_ctx_term(context);
		throw;
	}

	if (telemetrySocket)
	{
		// The latest object with a telemetry socket becomes the publisher and replaces an earlier
		// one.
		std::lock_guard<std::mutex> lock(publisherMutex);
		publisher = this;
		publishing = true;
	}
	// Started last, when the members it uses are set. From here on only this thread uses the
	// control socket, until the destructor has joined it.
	if (controlSocket)
		controlThread = std::thread([this] { serve(); });
}

ZelControl::~ZelControl()
{
	{
		// Taking the mutex waits for a send in progress, and later callers find no publisher, so
		// the telemetry socket can be closed below. An object that was replaced as publisher
		// leaves its successor in place.
		std::lock_guard<std::mutex> lock(publisherMutex);
		if (publisher == this)
		{
			publisher = nullptr;
			publishing = false;
		}
	}
	if (!context)
		return;
	// Makes the control thread's receive return.
	zmq_ctx_shutdown(context);
	// The join must come before the close, because ZeroMQ sockets must not be used by two threads
	// at once.
	if (controlThread.joinable())
		controlThread.join();
	if (controlSocket)
		zmq_close(controlSocket);
	if (telemetrySocket)
		zmq_close(telemetrySocket);
	zmq_ctx_term(context);
}

// ZelControl_publishTelemetry calls this with publisherMutex held, which keeps the socket to one
// thread at a time.
void ZelControl::publishTelemetry(const char *jsonText)
{
	if (!telemetrySocket || !jsonText)
		return;
	// Slow subscribers lose reports rather than stall the composition.
	zmq_send(telemetrySocket, jsonText, strlen(jsonText), ZMQ_DONTWAIT);
}

// Runs on the control thread until the context is shut down or a receive fails for good. A reply
// socket takes turns between receiving and sending, so bad requests get an answer too; without one
// the next receive would fail.
void ZelControl::serve()
{
	for (;;)
	{
		zmq_msg_t message;
		zmq_msg_init(&message);
		if (zmq_msg_recv(&message, controlSocket, 0) < 0)
		{
			int error = zmq_errno();
			zmq_msg_close(&message);
			if (error == EINTR)
				continue;
			// ETERM is the normal end, caused by the destructor, and isn't logged.
			if (error != ETERM)
				ZEL_LOG("Error: The control endpoint stopped answering: %s", zmq_strerror(error));
			return;
		}
		// The text and the more flag are taken out before the message is closed, which releases
		// its data.
		std::string text(static_cast<const char *>(zmq_msg_data(&message)), zmq_msg_size(&message));
		bool multipart = zmq_msg_more(&message);
		zmq_msg_close(&message);
		// Read and drop the rest of a multi-part request.
		for (bool more = multipart; more;)
		{
			zmq_msg_t part;
			zmq_msg_init(&part);
			int got = zmq_msg_recv(&part, controlSocket, 0);
			more = got >= 0 && zmq_msg_more(&part);
			zmq_msg_close(&part);
			if (got < 0 && zmq_errno() == ETERM)
				return;
		}

		bool stopAfterAnswer = false;
		std::string answer = multipart ? errorAnswer("Error: A request must be a single message.")
		                               : handleRequest(text, stopAfterAnswer);
		if (zmq_send(controlSocket, answer.data(), answer.size(), 0) < 0 && zmq_errno() == ETERM)
			return;
		// Called after the answer was handed to ZeroMQ, so the client learns that its stop was
		// accepted. It runs on this thread and must not destroy the ZelControl, whose destructor
		// joins this same thread. The loop goes on until the context is shut down.
		if (stopAfterAnswer && handlers.stop)
			handlers.stop();
	}
}

// Turns one request text into one answer text. Failures it detects become answers with "ok" false
// and a message, and stopAfterAnswer is set only for a stop request.
std::string ZelControl::handleRequest(const std::string &requestText, bool &stopAfterAnswer)
{
	stopAfterAnswer = false;
	// The tokener takes its length as an int, so the size must fit before the cast below.
	if (requestText.size() > static_cast<size_t>(INT_MAX))
		return errorAnswer("Error: A request must be one JSON object.");
	json_tokener *tokener = json_tokener_new();
	JsonPointer request(json_tokener_parse_ex(tokener, requestText.data(), static_cast<int>(requestText.size())));
	// Success alone would let trailing text through: for "{}{}" the parse ends at 2 of 4 bytes, so
	// the request is refused. An object that is cut off leaves the tokener waiting for more, which
	// is not success either.
	bool complete = json_tokener_get_error(tokener) == json_tokener_success &&
	                json_tokener_get_parse_end(tokener) == requestText.size();
	json_tokener_free(tokener);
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
		// A missing handler and one that returns false get the same answer.
		if (!handlers.setPaused || !handlers.setPaused(pause))
			return errorAnswer("Error: There is no composition to " + what + ".");
		return okAnswer();
	}

	// Read before the kind is known to be valid, but required only for the three port requests, so
	// an unknown request is reported as unknown and not as lacking a port.
	const char *port = stringMember(request.get(), "port");
	if (what == "getPortValue" || what == "setInputPortValue" || what == "fireTriggerPort")
	{
		if (!port)
			return errorAnswer("Error: The " + what + " request needs a \"port\" member (\"Node:port\").");
	}

	if (what == "getPortValue")
	{
		const char *form = stringMember(request.get(), "form");
		// The form is optional; a missing one, or one that isn't a string, counts as "summary".
		std::string formText = form ? form : "summary";
		int serialization;
		if (formText == "summary")
			serialization = 0;
		else if (formText == "text")
			serialization = 1;
		else if (formText == "interprocess")
			serialization = 2;
		else
			return errorAnswer("Error: Unknown form \"" + formText +
			                   "\" (use \"summary\", \"text\" or \"interprocess\").");
		if (!composition.getPortValueText)
			return errorAnswer("Error: There is no composition whose port values could be read.");
		char *value = composition.getPortValueText(port, serialization);
		if (!value)
			return errorAnswer("Error: The composition has no port \"" + std::string(port) + "\" with a value.");
		// The answer holds its own copy of the value, so the text that the composition returned
		// can be freed right after.
		std::string answer = valueAnswer(value);
		free(value);
		return answer;
	}
	if (what == "setInputPortValue")
	{
		// The value must be a JSON string: the number 5 is refused, the text "5" is passed on.
		const char *value = stringMember(request.get(), "value");
		if (!value)
			return errorAnswer("Error: The setInputPortValue request needs a \"value\" member (the value as text).");
		if (!composition.setInputPortValue)
			return errorAnswer("Error: There is no composition whose ports could be set.");
		if (!composition.setInputPortValue(port, value))
			return errorAnswer("Error: The composition has no input port \"" + std::string(port) + "\".");
		return okAnswer();
	}
	if (what == "fireTriggerPort")
	{
		if (!composition.fireTriggerPort)
			return errorAnswer("Error: There is no composition whose triggers could be fired.");
		if (!composition.fireTriggerPort(port))
			return errorAnswer("Error: The composition has no trigger port \"" + std::string(port) + "\".");
		return okAnswer();
	}
	return errorAnswer("Error: Unknown request \"" + what + "\".");
}

extern "C" bool ZelControl_isPublishingTelemetry(void)
{
	// Relaxed order is enough because this is only a hint: ZelControl_publishTelemetry looks at
	// publisher again under the mutex, and after an outdated true it simply sends nothing.
	return publishing.load(std::memory_order_relaxed);
}

extern "C" void ZelControl_publishTelemetry(const char *jsonText)
{
	// Held during the send as well, so that the destructor can't close the socket in the middle of
	// it.
	std::lock_guard<std::mutex> lock(publisherMutex);
	if (publisher)
		publisher->publishTelemetry(jsonText);
}
