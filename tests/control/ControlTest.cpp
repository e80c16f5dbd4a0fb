// The control and telemetry endpoints: which endpoints are accepted, how each
// request is answered, the sockets themselves, and the program driven from
// outside with zelctl.
#include "../runtime/ChildProcess.h"
#include "ZelControl.h"
#include "ZelLog.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <zmq.h>

using namespace zeltest;

namespace {

int lastSerialization = -1;

char *fakeGet(const char *port, int serialization)
{
	lastSerialization = serialization;
	if (strcmp(port, "Counter:count") != 0)
		return nullptr;
	return strdup(serialization == 0 ? "<code>5</code>" : serialization == 1 ? "5" : "{\"count\":5}");
}
bool fakeSet(const char *port, const char *)
{
	return strcmp(port, "Counter:setCount") == 0;
}
bool fakeFire(const char *port)
{
	return strcmp(port, "Trigger:spunOff") == 0;
}

ZelControlComposition fakeComposition()
{
	ZelControlComposition composition;
	composition.getPortValueText = fakeGet;
	composition.setInputPortValue = fakeSet;
	composition.fireTriggerPort = fakeFire;
	return composition;
}

// A loopback port that nothing listens on right now.
int freeLoopbackPort()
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

ZelControlHandlers handlers(std::atomic<int> *stops, bool canPause)
{
	ZelControlHandlers h;
	h.stop = [stops] { ++*stops; };
	h.setPaused = [canPause](bool) { return canPause; };
	return h;
}

}  // namespace

TEST(ControlEndpoint, OnlyPrivateEndpointsAreAccepted)
{
	TemporaryFolder privateFolder;  // made 0700
	std::string sharedFolder = privateFolder.path + "/shared";
	ASSERT_EQ(mkdir(sharedFolder.c_str(), 0700), 0);
	ASSERT_EQ(chmod(sharedFolder.c_str(), 0711), 0);
	// Binding removes what is at the path: a file must never be taken for a
	// socket, nor a socket that a program still serves on. One left behind by
	// a program that has ended is replaced.
	std::string notes = privateFolder.path + "/notes.txt";
	writeFile(notes, "keep me");
	auto unixSocket = [](const std::string &path, bool keepServing) {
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
	int served = unixSocket(privateFolder.path + "/served", true);
	unixSocket(privateFolder.path + "/stale", false);

	struct Case
	{
		std::string endpoint;
		std::string bound;  // empty: refused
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
			try
			{
				ZelControl::checkEndpoint("zel-control", c.endpoint);
				ADD_FAILURE() << "accepted";
			}
			catch (ZelException &e)
			{
				std::string message = e.what();
				EXPECT_EQ(message.rfind("Error: The --zel-control endpoint \"" + c.endpoint + "\" is refused: ", 0), 0u)
					<< message;
			}
		}
		else
			EXPECT_EQ(ZelControl::checkEndpoint("zel-control", c.endpoint), c.bound);
	}
	close(served);
	EXPECT_EQ(readFile(notes), "keep me");
}

TEST(ControlEndpoint, AnswersEachRequest)
{
	struct Case
	{
		std::string request;
		std::string answer;
		int serialization = -1;  // what reached the composition's getter
		bool stops = false;
	};
	const std::vector<Case> cases = {
		{"{\"request\":\"stop\"}", "{\"ok\":true}", -1, true},
		{"{\"request\":\"pause\"}", "{\"ok\":true}"},
		{"{\"request\":\"unpause\"}", "{\"ok\":true}"},
		{"{\"request\":\"getPortValue\",\"port\":\"Counter:count\"}", "{\"ok\":true,\"value\":\"<code>5<\\/code>\"}", 0},
		{"{\"request\":\"getPortValue\",\"port\":\"Counter:count\",\"form\":\"text\"}", "{\"ok\":true,\"value\":\"5\"}", 1},
		{"{\"request\":\"getPortValue\",\"port\":\"Counter:count\",\"form\":\"interprocess\"}",
		 "{\"ok\":true,\"value\":\"{\\\"count\\\":5}\"}", 2},
		{"{\"request\":\"getPortValue\",\"port\":\"Counter:count\",\"form\":\"html\"}",
		 "{\"ok\":false,\"error\":\"Error: Unknown form \\\"html\\\" (use \\\"summary\\\", \\\"text\\\" or "
		 "\\\"interprocess\\\").\"}"},
		{"{\"request\":\"getPortValue\",\"port\":\"Nope:x\",\"form\":\"text\"}",
		 "{\"ok\":false,\"error\":\"Error: The composition has no port \\\"Nope:x\\\" with a value.\"}", 1},
		{"{\"request\":\"getPortValue\"}",
		 "{\"ok\":false,\"error\":\"Error: The getPortValue request needs a \\\"port\\\" member (\\\"Node:port\\\").\"}"},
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
		{std::string("{\"request\":\"stop\"}\0", 19), "{\"ok\":false,\"error\":\"Error: A request must be one JSON object.\"}"},
		{"", "{\"ok\":false,\"error\":\"Error: A request must be one JSON object.\"}"},
	};
	std::atomic<int> stops{0};
	ZelControl control(nullptr, nullptr, handlers(&stops, true), fakeComposition());
	for (auto &c : cases)
	{
		SCOPED_TRACE(c.request);
		lastSerialization = -1;
		bool stopAfterAnswer = true;
		EXPECT_EQ(control.handleRequest(c.request, stopAfterAnswer), c.answer);
		EXPECT_EQ(stopAfterAnswer, c.stops);
		EXPECT_EQ(lastSerialization, c.serialization);
	}
	EXPECT_EQ(stops, 0);  // handleRequest leaves the stop to its caller
}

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
	ZelControl control(nullptr, nullptr, handlers(&stops, false), ZelControlComposition());
	for (auto &c : cases)
	{
		bool stopAfterAnswer;
		EXPECT_EQ(control.handleRequest(c.first, stopAfterAnswer), c.second);
	}
}

TEST(ControlEndpoint, AnswersOverTheSocketAndPublishesTelemetry)
{
	TemporaryFolder folder;
	std::string controlAddress = "ipc://" + folder.path + "/control";
	std::string telemetryAddress = "ipc://" + folder.path + "/telemetry";
	std::atomic<int> stops{0};
	auto control = std::make_unique<ZelControl>(controlAddress.c_str(), telemetryAddress.c_str(),
	                                            handlers(&stops, true), fakeComposition());

	void *context = zmq_ctx_new();
	void *request = zmq_socket(context, ZMQ_REQ);
	int timeout = 5000, linger = 0;
	zmq_setsockopt(request, ZMQ_RCVTIMEO, &timeout, sizeof timeout);
	zmq_setsockopt(request, ZMQ_LINGER, &linger, sizeof linger);
	ASSERT_EQ(zmq_connect(request, controlAddress.c_str()), 0);
	auto receive = [&](void *socket) {
		char buffer[512];
		int got = zmq_recv(socket, buffer, sizeof buffer, 0);
		return got < 0 ? std::string("(nothing)") : std::string(buffer, std::min<int>(got, sizeof buffer));
	};

	// A request in two parts is refused; the endpoint goes on answering.
	zmq_send(request, "{\"request\":", 11, ZMQ_SNDMORE);
	zmq_send(request, "\"stop\"}", 7, 0);
	EXPECT_EQ(receive(request), "{\"ok\":false,\"error\":\"Error: A request must be a single message.\"}");
	zmq_send(request, "{\"request\":\"stop\"}", 18, 0);
	EXPECT_EQ(receive(request), "{\"ok\":true}");
	EXPECT_TRUE(waitUntil([&] { return stops == 1; }));

	void *subscriber = zmq_socket(context, ZMQ_SUB);
	zmq_setsockopt(subscriber, ZMQ_SUBSCRIBE, "", 0);
	zmq_setsockopt(subscriber, ZMQ_LINGER, &linger, sizeof linger);
	int shortTimeout = 50;
	zmq_setsockopt(subscriber, ZMQ_RCVTIMEO, &shortTimeout, sizeof shortTimeout);
	ASSERT_EQ(zmq_connect(subscriber, telemetryAddress.c_str()), 0);
	// A subscriber sees reports only once it is connected: publish until one
	// arrives.
	EXPECT_TRUE(ZelControl_isPublishingTelemetry());
	std::string report;
	EXPECT_TRUE(waitUntil([&] {
		ZelControl_publishTelemetry("{\"type\":\"nodeExecuted\"}");
		report = receive(subscriber);
		return report != "(nothing)";
	}));
	EXPECT_EQ(report, "{\"type\":\"nodeExecuted\"}");

	control.reset();
	EXPECT_FALSE(ZelControl_isPublishingTelemetry());
	ZelControl_publishTelemetry("{\"after\":true}");  // no endpoint any more: nothing happens
	zmq_close(subscriber);
	zmq_close(request);
	zmq_ctx_term(context);
}

TEST(ControlEndpoint, RefusedOrUnbindableEndpointsThrowAndOpenNothing)
{
	TemporaryFolder folder;
	std::atomic<int> stops{0};
	std::string good = "ipc://" + folder.path + "/control";
	EXPECT_THROW(ZelControl(good.c_str(), "tcp://192.0.2.1:1", handlers(&stops, true)), ZelException);
	// The refused telemetry endpoint left the control endpoint free.
	{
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
			                                 "name \"" + (controlAddress == both ? both : "tcp://127.0.0.1:5555") + "\".");
		}
	}
	EXPECT_NE(access((folder.path + "/both").c_str(), F_OK), 0);
	// Two programs on one tcp port: the second cannot bind.
	std::string endpoint = "tcp://127.0.0.1:" + std::to_string(freeLoopbackPort());
	ZelControl first(endpoint.c_str(), nullptr, handlers(&stops, true));
	try
	{
		ZelControl second(endpoint.c_str(), nullptr, handlers(&stops, true));
		ADD_FAILURE() << "bound twice";
	}
	catch (ZelException &e)
	{
		EXPECT_EQ(std::string(e.what()).rfind("Error: Couldn't open the --zel-control endpoint \"" + endpoint + "\": ", 0), 0u)
			<< e.what();
	}
}

// --- the program, driven from outside

namespace {

const std::string host = ZEL_FAKE_HOST_PATH;
const std::string zelctl = ZELCTL_PATH;

}  // namespace

TEST(ControlCommandLine, ZelctlDrivesTheProgramAndStopsIt)
{
	TemporaryFolder folder;
	std::string control = "ipc://" + folder.path + "/control";
	std::string record = folder.path + "/record";
	ASSERT_EQ(mkdir((folder.path + "/host").c_str(), 0700), 0);
	// A repeated option keeps the last address: the refused first one is gone.
	Child child({host, "--zel-control=tcp://192.0.2.1:5555", "--zel-control", control,
	             "--zel-telemetry=ipc://" + folder.path + "/telemetry"},
	            {{"ZEL_TEST_RECORD", record}}, folder.path + "/host");
	ASSERT_TRUE(waitUntil([&] { return readFile(record).find("zelInstanceTriggerStart") != std::string::npos; }))
		<< child.err();

	struct Case
	{
		std::vector<std::string> arguments;
		std::string out;
		int exitCode;
		std::string recorded;  // the composition's last call
	};
	const std::vector<Case> cases = {
		{{"get", "Counter:count", "text"}, "{\"ok\":true,\"value\":\"5\"}\n", 0, "get Counter:count 1"},
		{{"get", "Counter:count"}, "{\"ok\":true,\"value\":\"<code>5<\\/code>\"}\n", 0, "get Counter:count 0"},
		{{"get", "Nope:x", "interprocess"},
		 "{\"ok\":false,\"error\":\"Error: The composition has no port \\\"Nope:x\\\" with a value.\"}\n", 1,
		 "get Nope:x 2"},
		{{"set", "Counter:setCount", "7"}, "{\"ok\":true}\n", 0, "set Counter:setCount 7"},
		{{"fire", "Trigger:spunOff"}, "{\"ok\":true}\n", 0, "fire Trigger:spunOff"},
		{{"pause"}, "{\"ok\":true}\n", 0, "paused"},
		{{"unpause"}, "{\"ok\":true}\n", 0, "unpaused"},
		{{"send", "not json"}, "{\"ok\":false,\"error\":\"Error: A request must be one JSON object.\"}\n", 1, "unpaused"},
	};
	for (auto &c : cases)
	{
		SCOPED_TRACE(c.arguments[0]);
		std::vector<std::string> arguments = {zelctl, control};
		arguments.insert(arguments.end(), c.arguments.begin(), c.arguments.end());
		std::string out;
		EXPECT_EQ(runToEnd(arguments, {}, folder.path, &out), c.exitCode);
		EXPECT_EQ(out, c.out);
		std::string lines = readFile(record);
		EXPECT_NE(lines.find(c.recorded + "\n"), std::string::npos) << lines;
		EXPECT_TRUE(child.isRunning());
	}

	std::string out;
	EXPECT_EQ(runToEnd({zelctl, control, "stop"}, {}, folder.path, &out), 0);
	EXPECT_EQ(out, "{\"ok\":true}\n");
	ASSERT_TRUE(child.waitForExit());
	EXPECT_EQ(child.exitCode(), 0);
	std::string lines = readFile(record);
	EXPECT_NE(lines.find("zelInstanceTriggerStop\nzelInstanceFini\nzelCleanup\n"), std::string::npos) << lines;
}

TEST(ControlCommandLine, ANonLocalEndpointIsRefusedWithAFailureStatus)
{
	TemporaryFolder folder;
	std::string record = folder.path + "/record";
	const std::vector<std::string> options = {
		"--zel-control=tcp://192.0.2.1:5555",  "--zel-control=tcp://0.0.0.0:5555",
		"--zel-telemetry=tcp://*:5556",        "--zel-control=ipc:///tmp/zel-control",
		"--zel-telemetry=pgm://eth0;239.192.1.1:5555",
	};
	for (auto &option : options)
	{
		SCOPED_TRACE(option);
		std::string err;
		EXPECT_EQ(runToEnd({host, option}, {{"ZEL_TEST_RECORD", record}}, folder.path, nullptr, &err), 1);
		EXPECT_NE(err.find("is refused"), std::string::npos) << err;
		EXPECT_EQ(readFile(record), "");
	}
}

TEST(ControlCommandLine, ZelctlReportsAMissingProgram)
{
	TemporaryFolder folder;
	std::string err;
	EXPECT_EQ(runToEnd({zelctl, "--timeout", "0.2", "ipc://" + folder.path + "/nobody", "stop"}, {}, folder.path,
	                   nullptr, &err),
	          2);
	EXPECT_NE(err.find("No answer"), std::string::npos) << err;
	EXPECT_EQ(runToEnd({zelctl, "ipc://" + folder.path + "/nobody", "dance"}, {}, folder.path), 2);
}

TEST(ControlCommandLine, ZelctlWatchPrintsTelemetryReports)
{
	TemporaryFolder folder;
	std::string telemetry = "ipc://" + folder.path + "/telemetry";
	std::atomic<int> stops{0};
	ZelControl control(nullptr, telemetry.c_str(), handlers(&stops, true));
	Child watcher({zelctl, telemetry, "watch", "2"}, {}, folder.path);
	// Reports sent before the subscription is in place are lost: keep sending.
	EXPECT_TRUE(waitUntil([&] {
		ZelControl_publishTelemetry("{\"type\":\"eventDropped\",\"port\":\"A:b\"}");
		return !watcher.isRunning();
	}));
	ASSERT_TRUE(watcher.waitForExit());
	EXPECT_EQ(watcher.exitCode(), 0);
	EXPECT_EQ(watcher.out(), "{\"type\":\"eventDropped\",\"port\":\"A:b\"}\n{\"type\":\"eventDropped\",\"port\":\"A:b\"}\n");
}
