// The control and telemetry endpoints in process: which endpoints are
// accepted and held, how each request is answered, the sockets themselves
// (envelopes, sizes, CURVE on tcp) and the keys file.
#include "ControlTestSupport.h"
#include "ZelControl.h"
#include "ZelControlTransport.h"
#include "ZelKeptMemory.h"
#include "ZelLog.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <zmq.h>

using namespace zeltest;
using namespace controltest;

namespace
{

// Holds the form number of the latest fakeGet call. -1 means the getter was not reached, so a test
// has to reset it before each request it wants to judge.
int lastSerialization = -1;

// Each text is a fresh strdup copy that the fake keeps no hold of, so freeing it is up to the
// caller. A null result means the port has no value, which requests see as the "no port ... with a
// value" error.
char *fakeGet(const char *port, int serialization)
{
	// Noted before the port name is looked at, so an unknown port still leaves its form number:
	// Nope:x with the form "text" is expected to leave 1.
	lastSerialization = serialization;
	// Three bytes here can't be decoded: \xff, \xfe, and \xc3, which starts a two-byte character
	// that never ends. The expected answer has one replacement character for each, with "ok"
	// intact between them.
	if (strcmp(port, "Bad:bytes") == 0)
		return strdup("\xff\xfeok\xc3"); // not UTF-8
	if (strcmp(port, "Counter:count") != 0)
		return nullptr;
	// The numbers are the forms as the getter receives them: 0 for summary (also when a request
	// names no form), 1 for text, and 2 for interprocess. The three texts differ, so an answer
	// shows which form was used.
	return strdup(serialization == 0 ? "<code>5</code>" : serialization == 1 ? "5" : "{\"count\":5}");
}
// The value is ignored and the port name alone decides. An error about a value that is not JSON
// text must therefore come from the request handling, since this fake would have accepted it.
bool fakeSet(const char *port, const char *)
{
	return strcmp(port, "Counter:setCount") == 0;
}
// Accepts a single trigger. Counter:count, a port that fakeGet does know, is refused here, so a
// readable port is shown not to count as a trigger.
bool fakeFire(const char *port)
{
	return strcmp(port, "Trigger:spunOff") == 0;
}

// All three functions are filled in. A default ZelControlComposition leaves them as they are,
// which is how the test without a composition gets its errors.
ZelControlComposition fakeComposition()
{
	ZelControlComposition composition;
	composition.getPortValueText = fakeGet;
	composition.setInputPortValue = fakeSet;
	composition.fireTriggerPort = fakeFire;
	return composition;
}

// The stop handler keeps the pointer, so the counter must outlive the ZelControl; the tests
// declare it first for that reason. It is atomic because a stop that came in over a socket is
// counted while the test thread polls for it. canPause is what setPaused reports back: false leads
// to the "no composition to pause" answers.
ZelControlHandlers handlers(std::atomic<int> *stops, bool canPause)
{
	ZelControlHandlers h;
	h.stop = [stops] { ++*stops; };
	h.setPaused = [canPause](bool) { return canPause; };
	return h;
}

// The message of the ZelException that `make` throws ("" when none).
template <typename Make> std::string refusal(Make make)
{
	try
	{
		// Callers build a temporary ZelControl in here. If it is accepted, it is destroyed again
		// before this statement ends, so its endpoint is free by the time "" is returned.
		// Exceptions of other types are not caught and fail the test.
		make();
	}
	catch (ZelException &e)
	{
		return e.what();
	}
	return "";
}

} // namespace

// Runs checkEndpoint over a table. An accepted endpoint comes back in the normalized form to bind;
// a refused one throws a ZelException whose message names the option and quotes the endpoint as it
// was given.
TEST(ControlEndpoint, OnlyPrivateEndpointsAreAccepted)
{
	TemporaryFolder privateFolder; // made 0700
	std::string sharedFolder = privateFolder.path + "/shared";
	ASSERT_EQ(mkdir(sharedFolder.c_str(), 0700), 0);
	// mkdir's mode is cut by the umask, so chmod sets exactly 0711: others may enter but not list.
	// The folder above is 0700, and the endpoint in here is refused all the same, so the mode of
	// the socket's own folder is what counts.
	ASSERT_EQ(chmod(sharedFolder.c_str(), 0711), 0);
	// Binding removes what is at the path: a file must never be taken for a
	// socket, nor a socket that a program still serves on. One left behind by
	// a program that has ended is replaced.
	std::string notes = privateFolder.path + "/notes.txt";
	writeFile(notes, "keep me");
	// Makes a listening Unix socket at the path. Closing the descriptor does not remove the socket
	// file, which is how a stale one comes about. With keepServing false the returned number is
	// already closed and must not be used.
	auto unixSocket = [](const std::string &path, bool keepServing)
	{
		int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
		sockaddr_un address = {};
		address.sun_family = AF_UNIX;
		strcpy(address.sun_path, path.c_str());
		EXPECT_EQ(bind(fd, reinterpret_cast<sockaddr *>(&address), sizeof address), 0);
		EXPECT_EQ(listen(fd, 1), 0);
		if (!keepServing)
			close(fd);
		return fd;
	};
	// Has to stay open until the table is done: once it is closed, this path would be just another
	// stale socket and would be accepted.
	int served = unixSocket(privateFolder.path + "/served", true);
	unixSocket(privateFolder.path + "/stale", false);

	struct Case
	{
		std::string endpoint;
		std::string bound; // empty: refused
	};
	const std::vector<Case> cases = {
	    {"tcp://127.0.0.1:5555", "tcp://127.0.0.1:5555"},
	    {"tcp://127.3.2.1:1", "tcp://127.3.2.1:1"},
	    {"tcp://localhost:65535", "tcp://127.0.0.1:65535"},
	    {"tcp://[::1]:7000", "tcp://[::1]:7000"},
	    {"ipc://" + privateFolder.path + "/control", "ipc://" + privateFolder.path + "/control"},
	    {"ipc://" + privateFolder.path + "/./control", "ipc://" + privateFolder.path + "/control"},
	    {"tcp://192.0.2.1:5555", ""},
	    {"tcp://0.0.0.0:5555", ""},
	    {"tcp://*:5555", ""},
	    {"tcp://lo:5555", ""},
	    {"tcp://[::]:5555", ""},
	    {"tcp://[::ffff:10.0.0.1]:5555", ""},
	    {"tcp://127.0.0.1:0", ""},
	    {"tcp://127.0.0.1:65536", ""},
	    {"tcp://127.0.0.1:*", ""},
	    {"tcp://127.0.0.1", ""},
	    {"tcp://127.0.0.1:5555;192.0.2.1:6000", ""},
	    {"tcp://192.0.2.1:5;127.0.0.1:5555", ""},
	    {"udp://127.0.0.1:5555", ""},
	    {"inproc://control", ""},
	    {"127.0.0.1:5555", ""},
	    {"ipc://@control", ""},
	    {"ipc://control", ""},
	    {"ipc:///tmp/control", ""},
	    {"ipc://" + sharedFolder + "/control", ""},
	    {"ipc://" + privateFolder.path + "/missing/control", ""},
	    {"ipc://" + privateFolder.path + "/", ""},
	    {"ipc://" + privateFolder.path + "/" + std::string(120, 'x'), ""},
	    {"ipc://" + notes, ""},
	    {"ipc://" + privateFolder.path + "/served", ""},
	    {"ipc://" + privateFolder.path + "/stale", "ipc://" + privateFolder.path + "/stale"},
	};
	for (auto &c : cases)
	{
		SCOPED_TRACE(c.endpoint);
		if (c.bound.empty())
		{
			// Written out instead of EXPECT_THROW because the message is checked too. ADD_FAILURE
			// does not end the test, so the remaining cases still run after a wrong acceptance.
			try
			{
				ZelControl::checkEndpoint("zel-control", c.endpoint);
				ADD_FAILURE() << "accepted";
			}
			catch (ZelException &e)
			{
				std::string message = e.what();
				// rfind with position 0 can match only at the start, so this is a prefix test. The
				// reason after the colon differs from case to case and is left open.
				EXPECT_EQ(message.rfind("Error: The --zel-control endpoint \"" + c.endpoint + "\" is refused: ", 0), 0u)
				    << message;
			}
		}
		else
			EXPECT_EQ(ZelControl::checkEndpoint("zel-control", c.endpoint), c.bound);
	}
	close(served);
	// The refusal must also have left the file as it was, since binding would have removed it.
	EXPECT_EQ(readFile(notes), "keep me");
}

// Calls handleRequest directly, with no endpoint open, and compares whole answers byte by byte.
// The order of members and the escaping, such as the slash in <\/code>, are therefore part of what
// is checked.
TEST(ControlEndpoint, AnswersEachRequest)
{
	const std::string nul =
	    "{\"ok\":false,\"error\":\"Error: A request may not hold a NUL character (\\\\u0000) in any name or value.\"}";
	const std::string wrongForm = "{\"ok\":false,\"error\":\"Error: The \\\"form\\\" member must be a text: "
	                              "\\\"summary\\\", \\\"text\\\" or \\\"interprocess\\\".\"}";
	struct Case
	{
		std::string request;
		std::string answer;
		// Stays -1 where the request must fail before the getter is called, as with the unknown
		// form "html". An unknown port does reach the getter, because only the getter can tell.
		int serialization = -1; // what reached the composition's getter
		bool stops = false;
	};
	// Requests with a raw NUL give their length, since a string built from the literal alone would
	// end there: the stop request has 18 bytes, so 19 takes in one NUL after it and 20 a NUL and
	// an x inside it. Quoted excerpts are cut at 40 characters, not bytes: 10000 x's come back as
	// 40 and an ellipsis, and an é with 50 y's as the é and 39 y's, which is 41 bytes.
	const std::vector<Case> cases = {
	    {"{\"request\":\"stop\"}", "{\"ok\":true}", -1, true},
	    {"{\"request\":\"pause\"}", "{\"ok\":true}"},
	    {"{\"request\":\"unpause\"}", "{\"ok\":true}"},
	    {"{\"request\":\"getPortValue\",\"port\":\"Counter:count\"}", "{\"ok\":true,\"value\":\"<code>5<\\/code>\"}",
	     0},
	    {"{\"request\":\"getPortValue\",\"port\":\"Counter:count\",\"form\":\"text\"}", "{\"ok\":true,\"value\":\"5\"}",
	     1},
	    {"{\"request\":\"getPortValue\",\"port\":\"Counter:count\",\"form\":\"interprocess\"}",
	     "{\"ok\":true,\"value\":\"{\\\"count\\\":5}\"}", 2},
	    {"{\"request\":\"getPortValue\",\"port\":\"Counter:count\",\"form\":\"html\"}",
	     "{\"ok\":false,\"error\":\"Error: Unknown form \\\"html\\\" (use \\\"summary\\\", \\\"text\\\" or "
	     "\\\"interprocess\\\").\"}"},
	    {"{\"request\":\"getPortValue\",\"port\":\"Nope:x\",\"form\":\"text\"}",
	     "{\"ok\":false,\"error\":\"Error: The composition has no port \\\"Nope:x\\\" with a value.\"}", 1},
	    {"{\"request\":\"getPortValue\"}", "{\"ok\":false,\"error\":\"Error: The getPortValue request needs a "
	                                       "\\\"port\\\" member (\\\"Node:port\\\").\"}"},
	    {"{\"request\":\"setInputPortValue\",\"port\":\"Counter:setCount\",\"value\":\"7\"}", "{\"ok\":true}"},
	    {"{\"request\":\"setInputPortValue\",\"port\":\"Counter:setCount\",\"value\":7}",
	     "{\"ok\":false,\"error\":\"Error: The setInputPortValue request needs a \\\"value\\\" member (the value as "
	     "text).\"}"},
	    {"{\"request\":\"setInputPortValue\",\"port\":\"Counter:count\",\"value\":\"7\"}",
	     "{\"ok\":false,\"error\":\"Error: The composition has no input port \\\"Counter:count\\\".\"}"},
	    {"{\"request\":\"fireTriggerPort\",\"port\":\"Trigger:spunOff\"}", "{\"ok\":true}"},
	    {"{\"request\":\"fireTriggerPort\",\"port\":\"Counter:count\"}",
	     "{\"ok\":false,\"error\":\"Error: The composition has no trigger port \\\"Counter:count\\\".\"}"},
	    {"{\"request\":\"dance\"}", "{\"ok\":false,\"error\":\"Error: Unknown request \\\"dance\\\".\"}"},
	    {"{\"request\":5}", "{\"ok\":false,\"error\":\"Error: The request has no \\\"request\\\" member naming what to "
	                        "do.\"}"},
	    {"{}", "{\"ok\":false,\"error\":\"Error: The request has no \\\"request\\\" member naming what to do.\"}"},
	    {"stop", "{\"ok\":false,\"error\":\"Error: A request must be one JSON object.\"}"},
	    {"[\"stop\"]", "{\"ok\":false,\"error\":\"Error: A request must be one JSON object.\"}"},
	    {"{\"request\":\"stop\"} {}", "{\"ok\":false,\"error\":\"Error: A request must be one JSON object.\"}"},
	    {std::string("{\"request\":\"stop\"}\0", 19), nul},
	    {"", "{\"ok\":false,\"error\":\"Error: A request must be one JSON object.\"}"},
	    // A NUL anywhere, raw or escaped, in a name or a value: never the name
	    // cut at the NUL.
	    {"{\"request\":\"stop\\u0000x\"}", nul},
	    {std::string("{\"request\":\"stop\0x\"}", 20), nul},
	    {"{\"request\\u0000x\":\"stop\"}", nul},
	    {"{\"request\":\"getPortValue\",\"port\":\"Counter:count\\u0000x\"}", nul},
	    {"{\"request\":\"fireTriggerPort\",\"port\":\"Trigger:spunOff\\u0000\"}", nul},
	    {"{\"request\":\"setInputPortValue\",\"port\":\"Counter:setCount\",\"value\":\"a\\u0000b\"}", nul},
	    // An escaped backslash before "u0000" is no NUL.
	    {R"({"request":"setInputPortValue","port":"Counter:setCount","value":"\"a\\\\u0000b\""})", "{\"ok\":true}"},
	    // A value must be JSON text: one that is not never reaches the port.
	    {R"({"request":"setInputPortValue","port":"Counter:setCount","value":"{\"x\":"})",
	     R"({"ok":false,"error":"Error: The value for \"Counter:setCount\" is not JSON text (\"{\"x\":\"); write it as )"
	     R"(the port's text form gives it, a text in double quotes."})"},
	    {R"({"request":"setInputPortValue","port":"Counter:setCount","value":""})",
	     R"({"ok":false,"error":"Error: The value for \"Counter:setCount\" is not JSON text (\"\"); write it as the )"
	     R"(port's text form gives it, a text in double quotes."})"},
	    {R"({"request":"setInputPortValue","port":"Counter:setCount","value":"fit"})",
	     R"({"ok":false,"error":"Error: The value for \"Counter:setCount\" is not JSON text (\"fit\"); write it as the )"
	     R"(port's text form gives it, a text in double quotes."})"},
	    {R"({"request":"setInputPortValue","port":"Counter:setCount","value":"\"fit\""})", "{\"ok\":true}"},
	    {R"({"request":"setInputPortValue","port":"Counter:setCount","value":"7 8"})",
	     R"({"ok":false,"error":"Error: The value for \"Counter:setCount\" is not JSON text (\"7 8\"); write it as the )"
	     R"(port's text form gives it, a text in double quotes."})"},
	    // Not UTF-8: refused, and nothing of it comes back.
	    {"{\"request\":\"\xff\xfe\"}", "{\"ok\":false,\"error\":\"Error: A request must be UTF-8 text.\"}"},
	    {"{\"request\":\"getPortValue\",\"port\":\"A:\xc3\x28\"}",
	     "{\"ok\":false,\"error\":\"Error: A request must be UTF-8 text.\"}"},
	    // What was sent is quoted as a short excerpt only.
	    {"{\"request\":\"" + std::string(10000, 'x') + "\"}",
	     "{\"ok\":false,\"error\":\"Error: Unknown request \\\"" + std::string(40, 'x') + "\u2026\\\".\"}"},
	    {"{\"request\":\"getPortValue\",\"port\":\"\u00e9" + std::string(50, 'y') + "\"}",
	     "{\"ok\":false,\"error\":\"Error: The composition has no port \\\"\u00e9" + std::string(39, 'y') +
	         "\u2026\\\" with a value.\"}",
	     0},
	    {"{\"request\":\"dance\\n\\u0001\"}",
	     "{\"ok\":false,\"error\":\"Error: Unknown request \\\"dance\\n\\u0001\\\".\"}"},
	    // A value that is not UTF-8 comes back with replacement characters.
	    {"{\"request\":\"getPortValue\",\"port\":\"Bad:bytes\",\"form\":\"text\"}",
	     "{\"ok\":true,\"value\":\"\ufffd\ufffdok\ufffd\"}", 1},
	    // A form of the wrong type is an error, not the summary.
	    {"{\"request\":\"getPortValue\",\"port\":\"Counter:count\",\"form\":1}", wrongForm},
	    {"{\"request\":\"getPortValue\",\"port\":\"Counter:count\",\"form\":null}", wrongForm},
	    {"{\"request\":\"getPortValue\",\"port\":\"Counter:count\",\"form\":[\"text\"]}", wrongForm},
	};
	std::atomic<int> stops{0};
	// One object answers all the cases, so a refused request must not spoil the ones after it.
	// canPause is true, which makes pause and unpause succeed.
	ZelControl control(nullptr, nullptr, handlers(&stops, true), fakeComposition());
	for (auto &c : cases)
	{
		SCOPED_TRACE(c.request);
		// Without this reset, a case that never reaches the getter would be judged by the number
		// an earlier case left.
		lastSerialization = -1;
		// Starts as true, so handleRequest has to clear it itself for every request but a
		// successful stop.
		bool stopAfterAnswer = true;
		std::string answer = control.handleRequest(c.request, stopAfterAnswer);
		EXPECT_EQ(answer, c.answer);
		// Guards the table as well: an expected answer mistyped into something that isn't JSON
		// would pass the comparison above if the code made the same mistake.
		EXPECT_TRUE(isJsonObject(answer)) << answer;
		EXPECT_EQ(stopAfterAnswer, c.stops);
		EXPECT_EQ(lastSerialization, c.serialization);
	}
	EXPECT_EQ(stops, 0); // handleRequest leaves the stop to its caller
}

// The requests are all well formed, so the missing composition is the one reason left for an
// error. Each kind of request has its own wording.
TEST(ControlEndpoint, RequestsNeedingACompositionFailWithoutOne)
{
	const std::vector<std::pair<std::string, std::string>> cases = {
	    {"{\"request\":\"pause\"}", "{\"ok\":false,\"error\":\"Error: There is no composition to pause.\"}"},
	    {"{\"request\":\"unpause\"}", "{\"ok\":false,\"error\":\"Error: There is no composition to unpause.\"}"},
	    {"{\"request\":\"getPortValue\",\"port\":\"A:b\"}",
	     "{\"ok\":false,\"error\":\"Error: There is no composition whose port values could be read.\"}"},
	    {"{\"request\":\"setInputPortValue\",\"port\":\"A:b\",\"value\":\"1\"}",
	     "{\"ok\":false,\"error\":\"Error: There is no composition whose ports could be set.\"}"},
	    {"{\"request\":\"fireTriggerPort\",\"port\":\"A:b\"}",
	     "{\"ok\":false,\"error\":\"Error: There is no composition whose triggers could be fired.\"}"},
	};
	std::atomic<int> stops{0};
	// An empty composition has no functions to call, and canPause false makes setPaused report
	// that there was nothing to pause. Between them they cover the five requests.
	ZelControl control(nullptr, nullptr, handlers(&stops, false), ZelControlComposition());
	for (auto &c : cases)
	{
		bool stopAfterAnswer;
		EXPECT_EQ(control.handleRequest(c.first, stopAfterAnswer), c.second);
	}
}

// The process's anonymous memory and what its pools keep of it, read
// together: pages written between two answers show in the one, the bytes a
// pool took in show in the other, to the byte.
TEST(ControlEndpoint, TellsTheMemoryAndWhatThePoolsKeepOfIt)
{
	// Static because the reader below captures nothing and because this test does not take the
	// reader out again: the counter must still exist if a later request for the memory figures
	// calls it.
	static std::atomic<size_t> poolBytes{0};
	ZelKeptMemory_addReader([]() -> size_t { return poolBytes.load(); });
	std::atomic<int> stops{0};
	ZelControl control(nullptr, nullptr, handlers(&stops, true), fakeComposition());
	// Sends one getMemory request and fills in both numbers only if the answer is ok and has both
	// members. Otherwise they keep their old values and the expectation fails with the answer
	// shown.
	auto read = [&](long long *anonymous, long long *kept)
	{
		bool stopAfterAnswer = false;
		std::string answer = control.handleRequest("{\"request\":\"getMemory\"}", stopAfterAnswer);
		json_object *parsed = json_tokener_parse(answer.c_str());
		json_object *ok = nullptr, *a = nullptr, *k = nullptr;
		bool whole = parsed && json_object_object_get_ex(parsed, "ok", &ok) && json_object_get_boolean(ok) &&
		             json_object_object_get_ex(parsed, "anonymousBytes", &a) &&
		             json_object_object_get_ex(parsed, "keptBytes", &k);
		// The members belong to the parsed object, so their values are copied out before
		// json_object_put releases it.
		if (whole)
			*anonymous = json_object_get_int64(a), *kept = json_object_get_int64(k);
		json_object_put(parsed);
		EXPECT_TRUE(whole) << answer;
		EXPECT_FALSE(stopAfterAnswer);
	};
	long long anonymousBefore = 0, keptBefore = 0, anonymousAfter = 0, keptAfter = 0;
	read(&anonymousBefore, &keptBefore);
	// 64 MiB is 67108864 bytes. A block this large gets fresh pages rather than reusing freed
	// heap, and filling it with ones makes each page count as anonymous memory.
	const size_t written = size_t{64} << 20; // mapped on its own, every page written
	std::vector<char> pages(written, 1);
	// Set between the two readings, so the 5 MiB (5242880 bytes) can show only in the second one.
	poolBytes = 5 << 20;
	read(&anonymousAfter, &keptAfter);
	EXPECT_GT(anonymousBefore, 0);
	// Nine tenths of 64 MiB is 60397977 bytes. The slack allows for other memory that the process
	// gives back between the two readings.
	EXPECT_GE(anonymousAfter - anonymousBefore, static_cast<long long>(written) * 9 / 10)
	    << "from " << anonymousBefore << " bytes, with " << written << " more written";
	// Compared as a difference, because other pools may have readers of their own that add to the
	// total. It must match exactly: nothing else may change what is kept in between.
	EXPECT_EQ(keptAfter - keptBefore, 5 << 20);
	// Uses the block after the second reading, so it can't be released or optimized away before it
	// has been measured.
	EXPECT_EQ(pages[written - 1], 1);
	// The reader stays registered, so the counter goes back to zero and adds nothing to later
	// totals.
	poolBytes = 0;
}

// One ZelControl serves both endpoints while ordinary ZeroMQ sockets talk to it: first a REQ
// client, then a SUB client, and at the end the endpoints go away while both clients are still
// open.
TEST(ControlEndpoint, AnswersOverTheSocketAndPublishesTelemetry)
{
	TemporaryFolder folder;
	std::string controlAddress = "ipc://" + folder.path + "/control";
	std::string telemetryAddress = "ipc://" + folder.path + "/telemetry";
	std::atomic<int> stops{0};
	// Held by pointer so that it can be destroyed in the middle of the test.
	auto control = std::make_unique<ZelControl>(controlAddress.c_str(), telemetryAddress.c_str(),
	                                            handlers(&stops, true), fakeComposition());

	void *context = zmq_ctx_new();
	void *request = zmq_socket(context, ZMQ_REQ);
	// The receive limit turns a missing answer into a failure instead of a hang. Linger 0 lets the
	// context end without waiting for messages that were never delivered.
	int timeout = static_cast<int>(zel_test::kHangMs), linger = 0;
	zmq_setsockopt(request, ZMQ_RCVTIMEO, &timeout, sizeof timeout);
	zmq_setsockopt(request, ZMQ_LINGER, &linger, sizeof linger);
	ASSERT_EQ(zmq_connect(request, controlAddress.c_str()), 0);
	auto receive = [&](void *socket)
	{
		char buffer[512];
		int got = zmq_recv(socket, buffer, sizeof buffer, 0);
		// zmq_recv returns the full size of the message even when it had to cut it to fit, so the
		// length is capped at the buffer's size before the text is built.
		return got < 0 ? std::string("(nothing)") : std::string(buffer, std::min<int>(got, sizeof buffer));
	};

	// A request in two parts is refused; the endpoint goes on answering.
	zmq_send(request, "{\"request\":", 11, ZMQ_SNDMORE);
	// Put together, the two parts would be a valid stop request. Refusing them matters for the
	// count below: had they been obeyed, stops would go to 2.
	zmq_send(request, "\"stop\"}", 7, 0);
	EXPECT_EQ(receive(request), "{\"ok\":false,\"error\":\"Error: A request must be a single message.\"}");
	zmq_send(request, "{\"request\":\"stop\"}", 18, 0);
	EXPECT_EQ(receive(request), "{\"ok\":true}");
	// The answer goes out before the stop is carried out, so the client may have it while the
	// count is still 0. That is why this waits instead of comparing once.
	EXPECT_TRUE(waitUntil([&] { return stops == 1; }));

	void *subscriber = zmq_socket(context, ZMQ_SUB);
	// A filter of length zero matches every message. Without any subscription a SUB socket
	// receives nothing.
	zmq_setsockopt(subscriber, ZMQ_SUBSCRIBE, "", 0);
	zmq_setsockopt(subscriber, ZMQ_LINGER, &linger, sizeof linger);
	// Each round below publishes and then listens for 50 ms. A long wait here would hang on the
	// first report, which may be sent before the subscription has arrived.
	int shortTimeout = 50;
	zmq_setsockopt(subscriber, ZMQ_RCVTIMEO, &shortTimeout, sizeof shortTimeout);
	ASSERT_EQ(zmq_connect(subscriber, telemetryAddress.c_str()), 0);
	// A subscriber sees reports only once it is connected: publish until one
	// arrives.
	EXPECT_TRUE(ZelControl_isPublishingTelemetry());
	std::string report;
	EXPECT_TRUE(waitUntil(
	    [&]
	    {
		    ZelControl_publishTelemetry("{\"type\":\"nodeExecuted\"}");
		    report = receive(subscriber);
		    return report != "(nothing)";
	    }));
	EXPECT_EQ(report, "{\"type\":\"nodeExecuted\"}");

	control.reset();
	// The flag has to drop with the endpoint: it is the process-wide sign that a report would go
	// somewhere.
	EXPECT_FALSE(ZelControl_isPublishingTelemetry());
	ZelControl_publishTelemetry("{\"after\":true}"); // no endpoint any more: nothing happens
	// Sockets are closed before the context, since zmq_ctx_term blocks until none is left open.
	zmq_close(subscriber);
	zmq_close(request);
	zmq_ctx_term(context);
}

// Tries constructors that must fail, in an order where each later step needs the earlier failure
// to have released everything: the same ipc path is taken again right after being refused, and at
// the end the folder must be empty of sockets and locks.
TEST(ControlEndpoint, RefusedOrUnbindableEndpointsThrowAndOpenNothing)
{
	TemporaryFolder folder;
	std::atomic<int> stops{0};
	std::string good = "ipc://" + folder.path + "/control";
	// The control endpoint is good and the telemetry one is not. The constructor must fail as a
	// whole instead of running with half of what was asked for.
	EXPECT_THROW(ZelControl(good.c_str(), "tcp://192.0.2.1:1", handlers(&stops, true)), ZelException);
	// An empty endpoint is refused like any other bad one (NULL means none).
	for (auto &[controlAddress, telemetryAddress] :
	     std::vector<std::pair<const char *, const char *>>{{"", nullptr}, {nullptr, ""}, {good.c_str(), ""}})
		EXPECT_NE(refusal([&] { ZelControl(controlAddress, telemetryAddress, handlers(&stops, true)); })
		              .find("endpoint \"\" is refused: it is empty."),
		          std::string::npos);
	// The refused telemetry endpoint left the control endpoint free.
	{
		// Stays alive to the end of this block, so the attempt below meets an endpoint that is
		// really in use.
		ZelControl first(good.c_str(), nullptr, handlers(&stops, true));
		// Two programs on one ipc endpoint: the second does not take it over.
		EXPECT_THROW(ZelControl(good.c_str(), nullptr, handlers(&stops, true)), ZelException);
	}
	// The first has ended: its socket file is replaced.
	{
		ZelControl again(good.c_str(), nullptr, handlers(&stops, true));
	}
	// One endpoint for both control and telemetry leaves neither half open.
	std::string both = "ipc://" + folder.path + "/both";
	for (auto &[controlAddress, telemetryAddress] : std::vector<std::pair<std::string, std::string>>{
	         {both, both}, {"tcp://127.0.0.1:5555", "tcp://localhost:5555"}})
	{
		try
		{
			ZelControl control(controlAddress.c_str(), telemetryAddress.c_str(), handlers(&stops, true));
			ADD_FAILURE() << "one endpoint taken for both";
		}
		catch (ZelException &e)
		{
			EXPECT_EQ(std::string(e.what()), "Error: The --zel-control and --zel-telemetry endpoints must differ; both "
			                                 "name \"" +
			                                     (controlAddress == both ? both : "tcp://127.0.0.1:5555") + "\".");
		}
	}
	// Nothing is left behind: no socket, no lock file.
	for (const char *name : {"/both", "/both.lock", "/control", "/control.lock"})
		EXPECT_NE(access((folder.path + name).c_str(), F_OK), 0) << name;
	// Two programs on one tcp port: the second cannot bind.
	std::string endpoint = "tcp://127.0.0.1:" + std::to_string(freeLoopbackPort());
	// Tcp has no lock file, so here it is the bind itself that fails. The message therefore begins
	// with "Couldn't open" and not with the "is refused" of the endpoint check.
	ZelControl first(endpoint.c_str(), nullptr, handlers(&stops, true));
	try
	{
		ZelControl second(endpoint.c_str(), nullptr, handlers(&stops, true));
		ADD_FAILURE() << "bound twice";
	}
	catch (ZelException &e)
	{
		EXPECT_EQ(
		    std::string(e.what()).rfind("Error: Couldn't open the --zel-control endpoint \"" + endpoint + "\": ", 0),
		    0u)
		    << e.what();
	}
}

// Follows the lock file beside the socket through its states: held by someone else, left over,
// held by this object, and replaced by something that is no lock.
TEST(ControlEndpoint, AnIpcEndpointIsHeldByItsLockFileFromBeforeItsCheck)
{
	TemporaryFolder folder;
	std::atomic<int> stops{0};
	std::string socketPath = folder.path + "/control", lockPath = socketPath + ".lock";
	std::string endpoint = "ipc://" + socketPath;

	// Another program holds the lock (and has not bound its socket yet): this
	// one is refused and leaves the path alone.
	{
		int held = open(lockPath.c_str(), O_RDWR | O_CREAT, 0600);
		// flock belongs to the open file, not to the process, so a lock taken through this
		// descriptor keeps out the ZelControl below just as another program's would.
		ASSERT_EQ(flock(held, LOCK_EX), 0);
		EXPECT_NE(refusal([&] { ZelControl(endpoint.c_str(), nullptr, handlers(&stops, true)); })
		              .find("is refused: another program is serving on it."),
		          std::string::npos);
		EXPECT_NE(access(socketPath.c_str(), F_OK), 0);
		// The loser must not delete a lock file it doesn't hold: a third program could then create
		// and lock a new one while the first still believes it holds the endpoint.
		EXPECT_EQ(access(lockPath.c_str(), F_OK), 0);
		// Closing drops the lock but leaves the file, which is the starting point of the next
		// block.
		close(held);
	}
	// A lock file left by a program that ended is taken over; at the end
	// both files are gone.
	{
		ZelControl control(endpoint.c_str(), nullptr, handlers(&stops, true));
		struct stat info;
		// lstat looks at the path itself, so a link to a socket would not pass for one.
		ASSERT_EQ(lstat(socketPath.c_str(), &info), 0);
		EXPECT_TRUE(S_ISSOCK(info.st_mode));
		ASSERT_EQ(lstat(lockPath.c_str(), &info), 0);
		EXPECT_TRUE(S_ISREG(info.st_mode));
		EXPECT_EQ(info.st_mode & 0777, 0600u);
		// The lock is really held.
		int probe = open(lockPath.c_str(), O_RDWR);
		// LOCK_NB makes the attempt fail at once when the lock is held; without it the test would
		// wait for its own object forever.
		EXPECT_NE(flock(probe, LOCK_EX | LOCK_NB), 0);
		close(probe);
	}
	EXPECT_NE(access(socketPath.c_str(), F_OK), 0);
	EXPECT_NE(access(lockPath.c_str(), F_OK), 0);

	// Something at the lock file's path that is not an empty file of this
	// user is not taken for a lock, and stays as it is.
	writeFile(lockPath, "notes");
	EXPECT_NE(refusal([&] { ZelControl(endpoint.c_str(), nullptr, handlers(&stops, true)); })
	              .find("is not this program's lock file; it is left as it is."),
	          std::string::npos);
	// The refusal must come before anything is written or removed: the file may be a user's own.
	EXPECT_EQ(readFile(lockPath), "notes");
	unlink(lockPath.c_str());
	writeFile(folder.path + "/elsewhere", "");
	// The target is an empty file of this user and would pass as a lock file if the link were
	// followed, so the link itself has to be the reason for the refusal.
	ASSERT_EQ(symlink((folder.path + "/elsewhere").c_str(), lockPath.c_str()), 0);
	EXPECT_NE(refusal([&] { ZelControl(endpoint.c_str(), nullptr, handlers(&stops, true)); }), "");
	struct stat link;
	EXPECT_EQ(lstat(lockPath.c_str(), &link), 0);
	// Still a link, so it was neither removed nor replaced, and below no socket was made either.
	EXPECT_TRUE(S_ISLNK(link.st_mode));
	EXPECT_NE(access(socketPath.c_str(), F_OK), 0);
}

// Clients differ in whether they put an empty frame before the request. The endpoint has to repeat
// what it was sent: a REQ client drops an answer without the delimiter, and a client that sent
// none would take it for part of the answer.
TEST(ControlEndpoint, EveryEnvelopeGetsItsAnswerInKind)
{
	TemporaryFolder folder;
	std::atomic<int> stops{0};
	std::string endpoint = "ipc://" + folder.path + "/control";
	ZelControl control(endpoint.c_str(), nullptr, handlers(&stops, true), fakeComposition());
	const std::string request = "{\"request\":\"getPortValue\",\"port\":\"Counter:count\",\"form\":\"text\"}";
	const std::string answer = "{\"ok\":true,\"value\":\"5\"}";
	void *context = zmq_ctx_new();

	// A DEALER with and without the empty delimiter: the answer comes back
	// in the same envelope.
	void *dealer = connectedSocket(context, ZMQ_DEALER, endpoint, nullptr);
	// An empty frame and then the request is what a REQ socket puts on the wire by itself; a
	// DEALER has to do it by hand.
	zmq_send(dealer, "", 0, ZMQ_SNDMORE);
	zmq_send(dealer, request.data(), request.size(), 0);
	EXPECT_EQ(receiveText(dealer), "");
	EXPECT_EQ(receiveText(dealer), answer);
	// The same socket now sends the bare request, so the form of the envelope is settled for each
	// message and not once for the connection.
	zmq_send(dealer, request.data(), request.size(), 0);
	EXPECT_EQ(receiveText(dealer), answer);
	// A request in two parts is refused; the endpoint goes on answering.
	zmq_send(dealer, "{\"request\":", 11, ZMQ_SNDMORE);
	zmq_send(dealer, "\"stop\"}", 7, 0);
	EXPECT_EQ(receiveText(dealer), "{\"ok\":false,\"error\":\"Error: A request must be a single message.\"}");
	// A delimiter and nothing after it.
	zmq_send(dealer, "", 0, 0);
	// The delimiter comes back first, and the missing body is answered like an empty request.
	EXPECT_EQ(receiveText(dealer), "");
	EXPECT_EQ(receiveText(dealer), "{\"ok\":false,\"error\":\"Error: A request must be one JSON object.\"}");
	zmq_close(dealer);

	// Many REQ clients at once, each with its own answer.
	std::vector<std::thread> clients;
	// Atomic because eight threads add to it. The ZeroMQ context may be shared between them; a
	// socket may not.
	std::atomic<int> answered{0};
	for (int i = 0; i < 8; ++i)
		clients.emplace_back(
		    [&]
		    {
			    // Each right answer adds 1 and any other text adds 0, so 8 clients with 10
			    // requests each must reach exactly 80.
			    for (int k = 0; k < 10; ++k)
				    answered += ask(context, endpoint, request, nullptr) == answer;
		    });
	for (auto &client : clients)
		client.join();
	EXPECT_EQ(answered, 80);

	// By hand on the wire, without the delimiter.
	RawZmtpClient raw(folder.path + "/control");
	ASSERT_TRUE(raw.handshake());
	ASSERT_TRUE(raw.sendFrame(request, false));
	std::vector<std::string> parts;
	ASSERT_TRUE(raw.readMessage(parts));
	// Compares the whole list of parts, so an added empty delimiter would fail here and not be
	// skipped over.
	EXPECT_EQ(parts, std::vector<std::string>{answer});
	// The two-part stop request above must not have been obeyed either.
	EXPECT_EQ(stops, 0);
	zmq_ctx_term(context);
}

// The limit is tested at three places: on a socket from just below and just above, on a direct
// handleRequest call, and on the raw wire with a header that announces far too much.
TEST(ControlEndpoint, RequestsOverOneMiBAreDroppedBeforeTheyAreRead)
{
	TemporaryFolder folder;
	std::atomic<int> stops{0};
	std::string endpoint = "ipc://" + folder.path + "/control";
	ZelControl control(endpoint.c_str(), nullptr, handlers(&stops, true), fakeComposition());
	void *context = zmq_ctx_new();

	// Exactly 1 MiB is answered; one byte more is never read, so never
	// answered (and never stops anything).
	auto padded = [](const std::string &request, size_t size)
	{ return request.substr(0, request.size() - 1) + std::string(size - request.size(), ' ') + "}"; };
	const size_t limit = ZelControlTransport::maximumRequestBytes;
	// padded takes off the closing brace, adds spaces and puts the brace back, so the text stays
	// valid JSON of exactly the wanted size, which must not be smaller than the request. For the
	// 18-byte stop request and 1048577 bytes that is 17 + 1048559 + 1.
	std::string largest = padded("{\"request\":\"getPortValue\",\"port\":\"Counter:count\",\"form\":\"text\"}", limit);
	ASSERT_EQ(largest.size(), limit);
	EXPECT_EQ(ask(context, endpoint, largest, nullptr), "{\"ok\":true,\"value\":\"5\"}");
	// No answer is the expected result, so the wait is cut to 300 ms. The request would be a valid
	// stop if it were read, which the count below rules out.
	EXPECT_EQ(ask(context, endpoint, padded("{\"request\":\"stop\"}", limit + 1), nullptr, 300), "(nothing)");
	EXPECT_EQ(stops, 0);
	bool stopAfterAnswer;
	// handleRequest checks the size on its own, for callers that don't come through a socket. Here
	// the caller gets an error text instead of silence.
	EXPECT_EQ(control.handleRequest(padded("{\"request\":\"stop\"}", limit + 1), stopAfterAnswer),
	          "{\"ok\":false,\"error\":\"Error: A request may be at most 1 MiB (1048576 bytes).\"}");

	// On the wire: a client announcing 60 MiB is cut off at the frame's
	// header, before anything is read into memory; again and again.
	for (int i = 0; i < 30; ++i)
	{
		RawZmtpClient raw(folder.path + "/control");
		ASSERT_TRUE(raw.handshake()) << i;
		// Announces 62914560 bytes and sends none of them. The connection being closed therefore
		// shows that the header alone was enough to decide.
		ASSERT_TRUE(raw.sendHeader(60u << 20, false)) << i;
		EXPECT_TRUE(closedByPeer(raw.fd)) << i;
	}
	// The endpoint still answers after thirty dropped connections, and this is the first stop that
	// counts: waiting for exactly 1 would fail if an oversized one had been obeyed.
	EXPECT_EQ(ask(context, endpoint, "{\"request\":\"stop\"}", nullptr), "{\"ok\":true}");
	EXPECT_TRUE(waitUntil([&] { return stops == 1; }));
	zmq_ctx_term(context);
}

// Three clients try each endpoint: one without keys, one with a valid key pair the program doesn't
// know, and one with the user's keys. The last one shows that the silence the others meet is due
// to their keys and not to a dead endpoint.
TEST(ControlEndpoint, TcpEndpointsLetInOnlyClientsWithTheUsersKeys)
{
	std::atomic<int> stops{0};
	std::string controlEndpoint = "tcp://127.0.0.1:" + std::to_string(freeLoopbackPort());
	std::string telemetryEndpoint = "tcp://127.0.0.1:" + std::to_string(freeLoopbackPort());
	ZelControl control(controlEndpoint.c_str(), telemetryEndpoint.c_str(), handlers(&stops, true), fakeComposition());
	ZelControlTransport::Keys keys = userKeys();
	// A stranger: the right server key, but a client key of its own.
	ZelControlTransport::Keys stranger = keys;
	// zmq_curve_keypair writes 40 printable characters and a terminating NUL, hence 41.
	char publicKey[41], secretKey[41];
	ASSERT_EQ(zmq_curve_keypair(publicKey, secretKey), 0);
	stranger.clientPublic = publicKey;
	stranger.clientSecret = secretKey;

	void *context = zmq_ctx_new();
	const std::string stop = "{\"request\":\"stop\"}";
	// A client that is kept out gets no error, just silence, so these two wait only 300 ms.
	EXPECT_EQ(ask(context, controlEndpoint, stop, nullptr, 300), "(nothing)");
	EXPECT_EQ(ask(context, controlEndpoint, stop, &stranger, 300), "(nothing)");
	EXPECT_EQ(stops, 0);
	// The same request with the right keys is obeyed, and the count must become exactly 1, so
	// neither of the earlier two was carried out late.
	EXPECT_EQ(ask(context, controlEndpoint, stop, &keys), "{\"ok\":true}");
	EXPECT_TRUE(waitUntil([&] { return stops == 1; }));

	// Telemetry reaches the subscriber with the keys, and no other.
	void *keyless = connectedSocket(context, ZMQ_SUB, telemetryEndpoint, nullptr, 10);
	void *strange = connectedSocket(context, ZMQ_SUB, telemetryEndpoint, &stranger, 10);
	// Connected last, so once it has received a report, the other two have had at least as much
	// time to get in.
	void *subscriber = connectedSocket(context, ZMQ_SUB, telemetryEndpoint, &keys, 10);
	EXPECT_TRUE(waitUntil(
	    [&]
	    {
		    ZelControl_publishTelemetry("{\"type\":\"eventFinished\"}");
		    return receiveText(subscriber) == "{\"type\":\"eventFinished\"}";
	    }));
	// The others had as long to connect and subscribe.
	for (int i = 0; i < 20; ++i)
		ZelControl_publishTelemetry("{\"type\":\"eventFinished\"}");
	// These read after the publishing is over: whatever had reached them would be waiting in their
	// queues.
	EXPECT_EQ(receiveText(keyless), "(nothing)");
	EXPECT_EQ(receiveText(strange), "(nothing)");
	for (void *socket : {keyless, strange, subscriber})
		zmq_close(socket);
	zmq_ctx_term(context);
}

// Works in a configuration folder of its own, so the user's real keys are not touched. It makes
// the keys once, keeps their text, and then spoils the file or its folder in one way at a time,
// restoring both in between.
TEST(ControlKeys, AreMadePrivateAndRefusedWhenOthersCanReachThem)
{
	TemporaryFolder home;
	// The variable must already be set at this point, since a std::string can't be made from null.
	std::string saved = getenv("XDG_CONFIG_HOME");
	setenv("XDG_CONFIG_HOME", (home.path + "/config").c_str(), 1);
	std::string error;
	std::string path = ZelControlTransport::keysPath(error);
	std::string keysFolder = home.path + "/config/zel";
	ASSERT_EQ(path, keysFolder + "/control-keys");

	ZelControlTransport::Keys keys, again;
	// The first argument says whether missing keys may be made. With false their absence is an
	// error; with true, below, the folder and the file are created.
	EXPECT_FALSE(ZelControlTransport::loadKeys(false, keys, error));
	EXPECT_NE(error.find("There are no keys for tcp:// endpoints yet"), std::string::npos) << error;
	ASSERT_TRUE(ZelControlTransport::loadKeys(true, keys, error)) << error;
	struct stat info;
	ASSERT_EQ(stat(keysFolder.c_str(), &info), 0);
	EXPECT_EQ(info.st_mode & 0777, 0700u);
	ASSERT_EQ(stat(path.c_str(), &info), 0);
	EXPECT_EQ(info.st_mode & 0777, 0600u);
	// A CURVE key is 32 bytes, and its printable form writes 4 bytes as 5 characters: 32 / 4 * 5 =
	// 40.
	for (const std::string *key : {&keys.serverPublic, &keys.serverSecret, &keys.clientPublic, &keys.clientSecret})
		EXPECT_EQ(key->size(), 40u);
	EXPECT_NE(keys.serverSecret, keys.clientSecret);
	// Read again, not made again.
	ASSERT_TRUE(ZelControlTransport::loadKeys(true, again, error)) << error;
	// The same secrets as before: making keys anew at each start would lock out clients that had
	// read the old ones.
	EXPECT_EQ(again.serverSecret, keys.serverSecret);
	EXPECT_EQ(again.clientSecret, keys.clientSecret);
	std::string text = readFile(path);

	struct Case
	{
		const char *what;
		std::function<void()> spoil;
		std::string message;
	};
	// The path is unlinked before it is written. After the link case, writing first would go
	// through the link and change the file it points to, leaving the link in place.
	auto restore = [&]
	{
		chmod(keysFolder.c_str(), 0700);
		unlink(path.c_str());
		writeFile(path, text);
		chmod(path.c_str(), 0600);
	};
	const std::vector<Case> cases = {
	    {"file readable by the group", [&] { chmod(path.c_str(), 0640); },
	     "other users can read or change it (mode 0640"},
	    {"file readable by all", [&] { chmod(path.c_str(), 0644); }, "other users can read or change it (mode 0644"},
	    {"file writable by others", [&] { chmod(path.c_str(), 0602); }, "other users can read or change it (mode 0602"},
	    {"folder others can enter", [&] { chmod(keysFolder.c_str(), 0711); },
	     "other users can enter or change it (mode 0711"},
	    {"file is a link",
	     [&]
	     {
		     // The target has the right contents and mode 0600, so being a link is the only thing
		     // wrong with it.
		     writeFile(home.path + "/elsewhere", text);
		     chmod((home.path + "/elsewhere").c_str(), 0600);
		     unlink(path.c_str());
		     symlink((home.path + "/elsewhere").c_str(), path.c_str());
	     },
	     "it must be a file, not a link"},
	    {"damaged", [&] { writeFile(path, "server-public abc\n"); }, "is damaged"},
	    {"keys that are not pairs",
	     [&]
	     {
		     std::string swapped = text;
		     // 14 is the length of "server-secret " with its space, so the position is where the
		     // 40 characters of the key begin.
		     size_t at = swapped.find("server-secret ") + 14;
		     // The replacement is a well-formed key but does not belong to the server's public
		     // key. Checking the length or the characters would miss this; the pair itself has to
		     // be compared.
		     swapped.replace(at, 40, keys.clientSecret);
		     writeFile(path, swapped);
	     },
	     "is damaged"},
	};
	for (auto &c : cases)
	{
		SCOPED_TRACE(c.what);
		c.spoil();
		// Making keys is allowed here and must still fail: a file that exists but can't be
		// accepted is reported, not replaced.
		EXPECT_FALSE(ZelControlTransport::loadKeys(true, again, error));
		EXPECT_NE(error.find(c.message), std::string::npos) << error;
		// The program refuses to start its tcp endpoints; nothing is repaired.
		std::atomic<int> stops{0};
		std::string endpoint = "tcp://127.0.0.1:" + std::to_string(freeLoopbackPort());
		// The same spoiled state seen through the constructor, which puts its own sentence before
		// the reason. Only that beginning is compared, as the reason was checked above.
		EXPECT_EQ(refusal([&] { ZelControl(endpoint.c_str(), nullptr, handlers(&stops, true)); })
		              .rfind("Error: The tcp:// endpoints can't be secured. ", 0),
		          0u);
		restore();
	}
	// Loads without permission to make keys and finds the original secret, so the failures came
	// from the spoiling and no case has put new keys in place.
	ASSERT_TRUE(ZelControlTransport::loadKeys(false, again, error)) << error;
	EXPECT_EQ(again.serverSecret, keys.serverSecret);
	// The environment belongs to the whole process, so later tests need the old folder back.
	setenv("XDG_CONFIG_HOME", saved.c_str(), 1);
}
