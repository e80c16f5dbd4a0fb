// The relay's end-to-end harness: the real ndi-relay-1080 as a child process
// on an NDI registry of the test's own, test sources and receivers as further
// children, and the relay's ports read, set and fired through its control
// endpoint. Every wait has a time limit; nothing sleeps a fixed time.
//
// Host identities: the test sources announce themselves as kSourcesHost, the
// relay as kRelayHost and this test process (its finder) as kObserverHost, so
// the relay's filter of local sources sees the test sources as remote and its
// own outputs as local.
#pragma once

#define NDI_TEST_SOURCE RELAY_NDI_TEST_SOURCE
#include "RelayChannels.h"
#include "NdiTestSupport.h"
#include "../runtime/ChildProcess.h"

#include <gtest/gtest.h>
#include <json-c/json.h>
#include <zmq.h>

#include <algorithm>
#include <csignal>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <sys/wait.h>

namespace relaytest
{

using nditest::Child;
using nditest::Clock;
using nditest::kHangMs;
using nditest::msSince;

inline const std::string kSourcesHost = "relay-test-sources";
inline const std::string kRelayHost = "relay-test-relay";
inline const std::string kObserverHost = "relay-test-observer";
inline const std::string kEmptySource = "First available public source";

inline std::string port(const char *node, const char *name)
{
	return std::string(node) + ":" + name;
}

// The summary a source of the test host gets in the relay's list: its full
// name with its address. The relay's label and output name follow it.
inline std::string sourceSummary(const std::string &name, const std::string &url)
{
	return kSourcesHost + " (" + name + ") (" + url + ")";
}

// A JSON text's string, or nullopt when it is not one.
inline std::optional<std::string> jsonString(const std::string &text)
{
	json_object *o = json_tokener_parse(text.c_str());
	std::optional<std::string> out;
	if (o && json_object_is_type(o, json_type_string))
		out = json_object_get_string(o);
	json_object_put(o);
	return out;
}

// A member of a JSON object text, as its JSON text; "" when missing.
inline std::string jsonMember(const std::string &text, const char *name)
{
	json_object *o = json_tokener_parse(text.c_str());
	json_object *member = nullptr;
	std::string out;
	if (o && json_object_object_get_ex(o, name, &member))
		out = json_object_to_json_string_ext(member, JSON_C_TO_STRING_PLAIN);
	json_object_put(o);
	return out;
}

// The relay's own time of a log line ("[   12.3456] ..."), or -1.
inline double logTime(const std::string &line)
{
	double seconds = -1;
	return sscanf(line.c_str(), "[ %lf]", &seconds) == 1 ? seconds : -1;
}

// Whether a relay's wait status is that of a clean stop on the signal (0 for
// a stop that no signal asked for): it ends as SIGINT does after a stop on
// SIGINT, so that a shell running it stops too, and with status 0 otherwise.
inline bool endedCleanly(int status, int stopSignal)
{
	if (status == -1)
		return false;
	if (stopSignal == SIGINT)
		return WIFSIGNALED(status) && WTERMSIG(status) == SIGINT;
	return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// The test's NDI world: a registry of its own (started as a child on a port
// no other test uses) and the environment every child gets.
class Network
{
  public:
	Network()
	{
		// Ports 12000..19999, away from the NDI tests' 20000..29999 and the
		// benchmark's 10000..11999, below the kernel's ephemeral range;
		// another try on a port already taken.
		static int counter = 0;
		for (int attempt = 0; attempt < 20 && !registry; ++attempt)
		{
			int port = 12000 + (getpid() * 37 + counter++ * 7919) % 8000;
			address = "127.0.0.1:" + std::to_string(port);
			auto child = std::make_unique<Child>(std::vector<std::string>{RELAY_NDI_REGISTRY, "--address", address},
			                                     std::vector<std::string>{}, Child::OutputAndLog);
			if (child->waitForLine({"serving the NDI registry"}, kHangMs))
				registry = std::move(child);
		}
		setenv("ZEL_NDI_REGISTRY", address.c_str(), 1);
		setenv("ZEL_NDI_HOST_ID", kObserverHost.c_str(), 1);
		unsetenv("ZEL_NDI_BIND_ADDRESS");
		unsetenv("ZEL_TEST_NDI_FAIL");
	}
	bool ready() const { return registry != nullptr; }

	std::vector<std::string> environment(const std::string &host) const
	{
		return {"ZEL_NDI_REGISTRY=" + address, "ZEL_NDI_HOST_ID=" + host};
	}

	std::string address;
	std::unique_ptr<Child> registry;
};

// A test source child of the sources' host: its name, address and summary in
// the relay's list. With Child::OutputAndLog its log is read with its output.
struct TestSource
{
	TestSource(const Network &network, const std::string &name, const std::vector<std::string> &arguments = {},
	           Child::Output output = Child::StandardOutput)
	    : name(name), child(argv(name, arguments), network.environment(kSourcesHost), output)
	{
		std::string line;
		if (child.waitForLine({"\"event\":\"ready\""}, kHangMs, &line))
			url = jsonString(jsonMember(line, "url")).value_or("");
	}
	static std::vector<std::string> argv(const std::string &name, const std::vector<std::string> &arguments)
	{
		std::vector<std::string> all = {RELAY_NDI_TEST_SOURCE, "--name", name};
		all.insert(all.end(), arguments.begin(), arguments.end());
		return all;
	}
	bool ready() const { return !url.empty(); }
	std::string summary() const { return sourceSummary(name, url); }
	std::string fullName() const { return kSourcesHost + " (" + name + ")"; }

	std::string name;
	Child child;
	std::string url;
};

// A test receiver child in report mode (a JSON line per frame).
struct TestReceiver
{
	TestReceiver(const Network &network, const std::string &pattern, const std::vector<std::string> &arguments = {})
	    : child(argv(pattern, arguments), network.environment(kObserverHost))
	{
	}
	static std::vector<std::string> argv(const std::string &pattern, const std::vector<std::string> &arguments)
	{
		std::vector<std::string> all = {RELAY_NDI_TEST_RECEIVER, "--source", pattern, "--report", "--frames", "1000000",
		                                "--timeout-ms",          "600000"};
		all.insert(all.end(), arguments.begin(), arguments.end());
		return all;
	}
	// The next frame line within timeoutMs, or "".
	std::string nextFrame(long timeoutMs)
	{
		std::string line;
		return child.waitForLine({"\"event\":\"frame\""}, timeoutMs, &line) ? line : "";
	}
	// The next frame line for which `accept` holds, within timeoutMs, or "".
	std::string frameWhere(const std::function<bool(const std::string &)> &accept, long timeoutMs)
	{
		auto start = Clock::now();
		for (long left = timeoutMs; left > 0; left = timeoutMs - msSince(start))
		{
			std::string line = nextFrame(left);
			if (!line.empty() && accept(line))
				return line;
		}
		return "";
	}
	static std::string probe(const std::string &frameLine, const std::string &point)
	{
		return jsonString(jsonMember(jsonMember(frameLine, "probes"), point.c_str())).value_or("");
	}
	Child child;
};

struct RelayOptions
{
	std::vector<std::string> arguments;
	std::vector<std::string> environment; // "NAME=value", in place of the network's of that name
	bool display = false;                 // keep DISPLAY (a window); else none
	std::vector<std::string> launcher;    // runs the relay (`ip netns exec NAME`), if given
};

// The relay under test, with its control and telemetry endpoints in a
// private folder.
class Relay
{
  public:
	using Options = RelayOptions;

	Relay(const Network &network, Options options = {})
	    : control("ipc://" + folder.path + "/control"), telemetry("ipc://" + folder.path + "/telemetry"),
	      context(zmq_ctx_new()), child(argv(options), environmentOf(network, options), Child::OutputAndLog)
	{
	}
	~Relay()
	{
		if (subscriber)
			zmq_close(subscriber);
		zmq_ctx_term(context);
	}
	Relay(const Relay &) = delete;
	Relay &operator=(const Relay &) = delete;

	// (The members are made in the order they are declared: the endpoints
	// before the child that is given them.)
	std::vector<std::string> argv(const Options &options) const
	{
		std::vector<std::string> all = options.launcher;
		all.insert(all.end(), {RELAY_PROGRAM, "--zel-control", control, "--zel-telemetry", telemetry});
		all.insert(all.end(), options.arguments.begin(), options.arguments.end());
		return all;
	}
	static std::vector<std::string> environmentOf(const Network &network, const Options &options)
	{
		std::vector<std::string> all;
		auto nameOf = [](const std::string &entry) { return entry.substr(0, entry.find('=') + 1); };
		for (const std::string &entry : network.environment(kRelayHost))
			if (std::none_of(options.environment.begin(), options.environment.end(),
			                 [&](const std::string &e) { return nameOf(e) == nameOf(entry); }))
				all.push_back(entry);
		if (!options.display)
			all.push_back("DISPLAY=");
		all.insert(all.end(), options.environment.begin(), options.environment.end());
		return all;
	}

	// One request's answer (a JSON object text), or "" without an answer in
	// timeoutMs.
	std::string ask(const std::string &request, int timeoutMs = kHangMs)
	{
		void *socket = zmq_socket(context, ZMQ_REQ);
		int linger = 0;
		zmq_setsockopt(socket, ZMQ_LINGER, &linger, sizeof linger);
		zmq_setsockopt(socket, ZMQ_RCVTIMEO, &timeoutMs, sizeof timeoutMs);
		zmq_setsockopt(socket, ZMQ_SNDTIMEO, &timeoutMs, sizeof timeoutMs);
		std::string answer;
		if (zmq_connect(socket, control.c_str()) == 0 && zmq_send(socket, request.data(), request.size(), 0) >= 0)
		{
			zmq_msg_t message;
			zmq_msg_init(&message);
			if (zmq_msg_recv(&message, socket, 0) >= 0)
				answer.assign(static_cast<const char *>(zmq_msg_data(&message)), zmq_msg_size(&message));
			zmq_msg_close(&message);
		}
		zmq_close(socket);
		return answer;
	}
	static std::string request(const char *kind, const std::string &portIdentifier,
	                           const std::vector<std::pair<const char *, std::string>> &members = {})
	{
		json_object *o = json_object_new_object();
		json_object_object_add(o, "request", json_object_new_string(kind));
		json_object_object_add(o, "port", json_object_new_string(portIdentifier.c_str()));
		for (auto &[name, value] : members)
			json_object_object_add(o, name, json_object_new_string(value.c_str()));
		std::string text = json_object_to_json_string_ext(o, JSON_C_TO_STRING_PLAIN);
		json_object_put(o);
		return text;
	}
	static bool isOk(const std::string &answer) { return jsonMember(answer, "ok") == "true"; }

	// A port's value in its text form (JSON), or nullopt when the relay
	// doesn't answer with one.
	std::optional<std::string> value(const std::string &portIdentifier, const char *form = "text")
	{
		std::string answer = ask(request("getPortValue", portIdentifier, {{"form", form}}));
		if (!isOk(answer))
			return std::nullopt;
		return jsonString(jsonMember(answer, "value"));
	}
	// A text port's text, or nullopt.
	std::optional<std::string> text(const std::string &portIdentifier)
	{
		std::optional<std::string> v = value(portIdentifier);
		return v ? jsonString(*v) : std::nullopt;
	}
	bool fire(const std::string &portIdentifier) { return isOk(ask(request("fireTriggerPort", portIdentifier))); }
	std::string set(const std::string &portIdentifier, const std::string &valueText)
	{
		return ask(request("setInputPortValue", portIdentifier, {{"value", valueText}}));
	}

	// Waits until the port's text form satisfies `accept`; the last value read
	// (for the failure message) goes to *last.
	bool waitForValue(const std::string &portIdentifier, const std::function<bool(const std::string &)> &accept,
	                  long timeoutMs, std::string *last = nullptr)
	{
		return nditest::eventually(
		    [&]
		    {
			    std::optional<std::string> v = value(portIdentifier);
			    if (v && last)
				    *last = *v;
			    return v && accept(*v);
		    },
		    timeoutMs);
	}
	bool waitForText(const std::string &portIdentifier, const std::string &wanted, long timeoutMs,
	                 std::string *last = nullptr)
	{
		return waitForValue(
		    portIdentifier, [&](const std::string &v) { return jsonString(v) == wanted; }, timeoutMs, last);
	}
	// Waits until the control endpoint answers for a port of the composition.
	bool waitUntilServing(long timeoutMs)
	{
		return nditest::eventually([&] { return value("ListNDISources:includeLocalSources").has_value(); }, timeoutMs);
	}

	// Telemetry: subscribes (before what is to be watched happens), then
	// reads reports until one contains every fragment.
	void subscribe()
	{
		subscriber = zmq_socket(context, ZMQ_SUB);
		int linger = 0, timeout = 100;
		zmq_setsockopt(subscriber, ZMQ_LINGER, &linger, sizeof linger);
		zmq_setsockopt(subscriber, ZMQ_RCVTIMEO, &timeout, sizeof timeout);
		zmq_setsockopt(subscriber, ZMQ_SUBSCRIBE, "", 0);
		zmq_connect(subscriber, telemetry.c_str());
	}
	// The next report within timeoutMs, or "".
	std::string nextReport(long timeoutMs)
	{
		auto start = Clock::now();
		while (subscriber && msSince(start) < timeoutMs)
		{
			zmq_msg_t message;
			zmq_msg_init(&message);
			std::string text;
			if (zmq_msg_recv(&message, subscriber, 0) >= 0)
				text.assign(static_cast<const char *>(zmq_msg_data(&message)), zmq_msg_size(&message));
			zmq_msg_close(&message);
			if (!text.empty())
				return text;
		}
		return "";
	}
	bool waitForReport(const std::vector<std::string> &fragments, long timeoutMs)
	{
		auto start = Clock::now();
		for (long left = timeoutMs; left > 0; left = timeoutMs - msSince(start))
		{
			std::string report = nextReport(left);
			bool all = !report.empty();
			for (const std::string &f : fragments)
				all = all && report.find(f) != std::string::npos;
			if (all)
				return true;
		}
		return false;
	}

	bool waitForLog(const std::vector<std::string> &fragments, long timeoutMs)
	{
		return child.waitForLine(fragments, timeoutMs);
	}

	zeltest::TemporaryFolder folder;
	std::string control, telemetry;
	void *context;
	void *subscriber = nullptr;
	Child child;
};

// An NDI finder of this process (the observer's host), listing local and
// remote sources.
class Finder
{
  public:
	Finder()
	{
		NDIlib_FindCreate create = {true, nullptr, nullptr};
		finder = NDIlib_find_create_v2(&create);
	}
	~Finder() { NDIlib_find_destroy(finder); }
	std::vector<std::string> names()
	{
		std::vector<std::string> out;
		for (const std::string &s : nditest::listed(finder))
			out.push_back(s.substr(0, s.find('|')));
		return out;
	}
	size_t count(const std::string &fullName)
	{
		size_t n = 0;
		for (const std::string &s : names())
			n += s == fullName;
		return n;
	}
	// Waits until `accept` holds for the names listed.
	bool waitFor(const std::function<bool(const std::vector<std::string> &)> &accept, long timeoutMs)
	{
		return nditest::eventually(
		    [&]
		    {
			    NDIlib_find_wait_for_sources(finder, 50);
			    return accept(names());
		    },
		    timeoutMs);
	}
	NDIlib_Finder finder;
};

} // namespace relaytest
