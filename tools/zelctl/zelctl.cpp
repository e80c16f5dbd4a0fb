// zelctl: talks to a running program's control endpoint (--zel-control) and
// reads its telemetry (--zel-telemetry).
//
//   zelctl [--timeout SECONDS] [--json] ENDPOINT stop | pause | unpause
//   zelctl [--timeout SECONDS] [--json] ENDPOINT get PORT [summary|text|interprocess]
//   zelctl [--timeout SECONDS] [--json] ENDPOINT set PORT VALUE
//   zelctl [--timeout SECONDS] [--json] ENDPOINT fire PORT
//   zelctl [--timeout SECONDS] ENDPOINT send JSON
//   zelctl [--timeout SECONDS] ENDPOINT watch [COUNT]
//
// `get` prints the port's value alone, as the port gives it in the asked
// form; the other requests print the answer (one JSON object). An error
// answer prints its text on standard error. With --json (and always for
// `send`) the answer is printed as it came. The exit status is 0 for
// {"ok":true,...}, 1 when the program refused the request, and 2 when there
// was no answer or the command line was wrong. `watch` prints each telemetry
// report on a line of its own, COUNT of them or until interrupted.
//
// On ipc:// a missing socket file, or one nothing listens on, and on tcp:// a
// port where the connection is refused, fail at once (the program is not
// running) instead of waiting out the time limit; so does an ipc:// endpoint
// of another user's program (its folder or socket file closed to this user),
// saying that this user may not use it.
//
// A tcp:// endpoint is reached with this user's keys (ZelControlTransport.h:
// $XDG_CONFIG_HOME/zel/control-keys or ~/.config/zel/control-keys), which the
// program made when it started; zelctl only reads them.
#include "ZelControlTransport.h"

#include <json-c/json.h>
#include <zmq.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <pwd.h>
#include <string>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>
#include <vector>

namespace
{

const char *usage =
    "Usage: zelctl [--timeout SECONDS] [--json] ENDPOINT COMMAND [ARGUMENTS]\n"
    "Commands:\n"
    "  stop                                 Stop the composition.\n"
    "  pause                                Pause the composition.\n"
    "  unpause                              Unpause the composition.\n"
    "  get PORT [summary|text|interprocess] Print a port's value (default: summary).\n"
    "  --json                               Print the endpoint's whole answer (JSON) as it came.\n"
    "  set PORT VALUE                       Set an input port's value (VALUE as text).\n"
    "  fire PORT                            Fire a trigger port.\n"
    "  send JSON                            Send a request as it is.\n"
    "  watch [COUNT]                        Print telemetry reports (ENDPOINT is the telemetry endpoint).\n"
    "A tcp:// endpoint is reached with this user's keys, $XDG_CONFIG_HOME/zel/control-keys\n"
    "(or ~/.config/zel/control-keys), which the program makes when it starts on tcp://.\n";

int usageError(const char *message)
{
	if (message)
		fprintf(stderr, "zelctl: %s\n", message);
	fputs(usage, stderr);
	return 2;
}

std::string requestText(const char *kind, const char *port = nullptr, const char *memberName = nullptr,
                        const char *memberValue = nullptr)
{
	json_object *request = json_object_new_object();
	json_object_object_add(request, "request", json_object_new_string(kind));
	if (port)
		json_object_object_add(request, "port", json_object_new_string(port));
	if (memberName)
		json_object_object_add(request, memberName, json_object_new_string(memberValue));
	std::string text = json_object_to_json_string_ext(request, JSON_C_TO_STRING_PLAIN);
	json_object_put(request);
	return text;
}

// This process's user, as "name, uid N" (the uid alone without a name).
std::string thisUser()
{
	uid_t uid = geteuid();
	std::string id = "uid " + std::to_string(uid);
	std::vector<char> buffer(16384);
	passwd entry, *found = nullptr;
	if (getpwuid_r(uid, &entry, buffer.data(), buffer.size(), &found) == 0 && found && found->pw_name)
		return std::string(found->pw_name) + ", " + id;
	return id;
}

// Whether a program can be serving on an ipc:// endpoint: its socket file
// exists and something listens on it. Says why not: also when this user may
// not use it (a program's folder and socket are its own user's). Other
// endpoints (and paths too long to try) are left to the time limit.
bool ipcEndpointIsServed(const char *endpoint)
{
	const char *path = endpoint + 6;
	if (strncmp(endpoint, "ipc://", 6) != 0 || path[0] == '@')
		return true;
	sockaddr_un address{};
	address.sun_family = AF_UNIX;
	if (strlen(path) >= sizeof address.sun_path)
		return true;
	strcpy(address.sun_path, path);
	struct stat status;
	if (stat(path, &status) != 0)
	{
		int error = errno;
		if (error == EACCES || error == EPERM)
			fprintf(stderr, "zelctl: This user (%s) may not use \"%s\": its folder is closed to it (%s).\n",
			        thisUser().c_str(), endpoint, strerror(error));
		else
			fprintf(stderr, "zelctl: No program serves \"%s\": its socket file can't be found (%s).\n", endpoint,
			        strerror(error));
		return false;
	}
	int probe = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
	if (probe < 0)
		return true;
	int connected = connect(probe, reinterpret_cast<sockaddr *>(&address), sizeof address);
	int error = errno;
	close(probe);
	if (connected != 0 && (error == EACCES || error == EPERM))
	{
		fprintf(stderr, "zelctl: This user (%s) may not use \"%s\": its socket file is closed to it (%s).\n",
		        thisUser().c_str(), endpoint, strerror(error));
		return false;
	}
	if (connected == 0 || (error != ECONNREFUSED && error != ENOTSOCK))
		return true;
	fprintf(stderr, "zelctl: No program serves \"%s\": nothing listens on its socket file (%s).\n", endpoint,
	        strerror(error));
	return false;
}

// Whether a program can be serving on a tcp:// endpoint: false, saying why,
// only when the connection to its port is refused. The probe waits at most a
// second (or the time limit): an address that does not answer is left to it.
bool tcpEndpointIsServed(const char *endpoint, int timeoutMilliseconds)
{
	std::string why;
	if (!ZelControlTransport::tcpEndpointRefuses(endpoint, std::min(timeoutMilliseconds, 1000), why))
		return true;
	fprintf(stderr, "zelctl: No program serves \"%s\": %s.\n", endpoint, why.c_str());
	return false;
}

// Connects the socket (IPv6 for a bracketed address, this user's keys on
// tcp); on failure says why and closes it.
bool connectTo(void *socket, const char *endpoint, int timeoutMilliseconds)
{
	if (!ipcEndpointIsServed(endpoint) || !tcpEndpointIsServed(endpoint, timeoutMilliseconds))
	{
		zmq_close(socket);
		return false;
	}
	if (strncmp(endpoint, "tcp://[", 7) == 0)
	{
		int ipv6 = 1;
		zmq_setsockopt(socket, ZMQ_IPV6, &ipv6, sizeof ipv6);
	}
	if (ZelControlTransport::isTcp(endpoint))
	{
		ZelControlTransport::Keys keys;
		std::string error;
		if (!ZelControlTransport::loadKeys(false, keys, error) || !ZelControlTransport::secureClient(socket, keys))
		{
			fprintf(stderr, "zelctl: Can't reach \"%s\" securely: %s\n", endpoint,
			        error.empty() ? zmq_strerror(zmq_errno()) : error.c_str());
			zmq_close(socket);
			return false;
		}
	}
	if (zmq_connect(socket, endpoint) == 0)
		return true;
	fprintf(stderr, "zelctl: Can't connect to \"%s\": %s\n", endpoint, zmq_strerror(zmq_errno()));
	zmq_close(socket);
	return false;
}

enum class Output
{
	Answer, // the answer as it came
	Value,  // the value member alone
	Errors, // the answer, but an error answer's text on standard error
};

// Prints an answer as `output` asks; returns the exit status.
int printAnswer(const std::string &text, Output output)
{
	json_object *parsed = json_tokener_parse(text.c_str());
	json_object *ok = nullptr, *member = nullptr;
	bool isOk = parsed && json_object_object_get_ex(parsed, "ok", &ok) && json_object_get_boolean(ok);
	if (output == Output::Answer)
		printf("%s\n", text.c_str());
	else if (!isOk)
	{
		bool hasError = parsed && json_object_object_get_ex(parsed, "error", &member) &&
		                json_object_is_type(member, json_type_string);
		fprintf(stderr, "%s\n", hasError ? json_object_get_string(member) : text.c_str());
	}
	else if (output == Output::Value && json_object_object_get_ex(parsed, "value", &member) &&
	         json_object_is_type(member, json_type_string))
		printf("%s\n", json_object_get_string(member));
	else
		printf("%s\n", text.c_str());
	json_object_put(parsed);
	return isOk ? 0 : 1;
}

int ask(void *context, const char *endpoint, const std::string &request, int timeoutMilliseconds, Output output)
{
	void *socket = zmq_socket(context, ZMQ_REQ);
	int linger = 0;
	zmq_setsockopt(socket, ZMQ_LINGER, &linger, sizeof linger);
	zmq_setsockopt(socket, ZMQ_RCVTIMEO, &timeoutMilliseconds, sizeof timeoutMilliseconds);
	zmq_setsockopt(socket, ZMQ_SNDTIMEO, &timeoutMilliseconds, sizeof timeoutMilliseconds);
	if (!connectTo(socket, endpoint, timeoutMilliseconds))
		return 2;
	if (zmq_send(socket, request.data(), request.size(), 0) < 0)
	{
		fprintf(stderr, "zelctl: Can't send to \"%s\": %s\n", endpoint, zmq_strerror(zmq_errno()));
		zmq_close(socket);
		return 2;
	}
	zmq_msg_t answer;
	zmq_msg_init(&answer);
	if (zmq_msg_recv(&answer, socket, 0) < 0)
	{
		int error = zmq_errno();
		if (error == EAGAIN)
			fprintf(stderr, "zelctl: No answer from \"%s\" within %g seconds.\n", endpoint,
			        timeoutMilliseconds / 1000.0);
		else
			fprintf(stderr, "zelctl: No answer from \"%s\": %s\n", endpoint, zmq_strerror(error));
		zmq_msg_close(&answer);
		zmq_close(socket);
		return 2;
	}
	std::string text(static_cast<const char *>(zmq_msg_data(&answer)), zmq_msg_size(&answer));
	zmq_msg_close(&answer);
	zmq_close(socket);
	return printAnswer(text, output);
}

int watch(void *context, const char *endpoint, long count, int timeoutMilliseconds)
{
	void *socket = zmq_socket(context, ZMQ_SUB);
	int linger = 0;
	zmq_setsockopt(socket, ZMQ_LINGER, &linger, sizeof linger);
	zmq_setsockopt(socket, ZMQ_SUBSCRIBE, "", 0);
	if (timeoutMilliseconds > 0 && count > 0)
		zmq_setsockopt(socket, ZMQ_RCVTIMEO, &timeoutMilliseconds, sizeof timeoutMilliseconds);
	if (!connectTo(socket, endpoint, timeoutMilliseconds > 0 ? timeoutMilliseconds : 1000))
		return 2;
	for (long received = 0; count <= 0 || received < count; ++received)
	{
		zmq_msg_t report;
		zmq_msg_init(&report);
		if (zmq_msg_recv(&report, socket, 0) < 0)
		{
			fprintf(stderr, "zelctl: No telemetry from \"%s\": %s\n", endpoint, zmq_strerror(zmq_errno()));
			zmq_msg_close(&report);
			zmq_close(socket);
			return 2;
		}
		fwrite(zmq_msg_data(&report), 1, zmq_msg_size(&report), stdout);
		fputc('\n', stdout);
		fflush(stdout);
		zmq_msg_close(&report);
	}
	zmq_close(socket);
	return 0;
}

} // namespace

int main(int argc, char **argv)
{
	int timeoutMilliseconds = 5000;
	bool json = false;
	int first = 1;
	if (argc > 1 && (!strcmp(argv[1], "--help") || !strcmp(argv[1], "-h")))
	{
		fputs(usage, stdout);
		return 0;
	}
	for (;;)
	{
		if (argc > first + 1 && !strcmp(argv[first], "--timeout"))
		{
			char *end = nullptr;
			double seconds = strtod(argv[first + 1], &end);
			if (*end || !(seconds > 0) || seconds > 86400)
				return usageError("--timeout needs a number of seconds");
			timeoutMilliseconds = static_cast<int>(seconds * 1000);
			first += 2;
		}
		else if (argc > first && !strcmp(argv[first], "--json"))
		{
			json = true;
			first += 1;
		}
		else
			break;
	}
	if (argc - first < 2)
		return usageError(nullptr);
	const char *endpoint = argv[first];
	std::string command = argv[first + 1];
	char **rest = argv + first + 2;
	int restCount = argc - first - 2;

	std::string request;
	Output output = json ? Output::Answer : Output::Errors;
	if ((command == "stop" || command == "pause" || command == "unpause") && restCount == 0)
		request = requestText(command.c_str());
	else if (command == "get" && (restCount == 1 || restCount == 2))
	{
		request = requestText("getPortValue", rest[0], "form", restCount == 2 ? rest[1] : "summary");
		if (!json)
			output = Output::Value;
	}
	else if (command == "set" && restCount == 2)
		request = requestText("setInputPortValue", rest[0], "value", rest[1]);
	else if (command == "fire" && restCount == 1)
		request = requestText("fireTriggerPort", rest[0]);
	else if (command == "send" && restCount == 1)
	{
		request = rest[0];
		output = Output::Answer;
	}
	else if (command == "watch" && restCount <= 1)
	{
		long count = 0;
		if (restCount == 1)
		{
			char *end = nullptr;
			count = strtol(rest[0], &end, 10);
			if (*end || count < 1)
				return usageError("watch COUNT needs a positive number");
		}
		void *context = zmq_ctx_new();
		int status = watch(context, endpoint, count, restCount == 1 ? timeoutMilliseconds : 0);
		zmq_ctx_term(context);
		return status;
	}
	else
		return usageError(("unknown command or wrong arguments: " + command).c_str());

	void *context = zmq_ctx_new();
	int status = ask(context, endpoint, request, timeoutMilliseconds, output);
	zmq_ctx_term(context);
	return status;
}
