// The program with its control endpoint, driven from outside as a user, a
// careless script and a hostile local program would: zelctl, several programs
// started together, raw sockets writing bytes no client library would.
#include "ControlTestSupport.h"
#include "ZelControl.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <pwd.h>
#include <random>
#include <sys/stat.h>

using namespace zeltest;
using namespace controltest;

namespace
{

const std::string host = ZEL_FAKE_HOST_PATH;
const std::string zelctl = ZELCTL_PATH;
// zelctl's time limit for an answer: only a program that never answers
// reaches it.
const std::string patience = std::to_string(static_cast<int>(kHangSeconds));

ZelControlHandlers noHandlers()
{
	return {};
}

bool hasStarted(const std::string &record)
{
	return readFile(record).find("zelInstanceTriggerStart") != std::string::npos;
}

} // namespace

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
		std::string err;
		int exitCode;
		std::string recorded; // the composition's last call
	};
	const std::string noPort = "Error: The composition has no port \"Nope:x\" with a value.";
	const std::vector<Case> cases = {
	    // get prints the value alone, as the port gives it; --json the answer.
	    {{"get", "Counter:count", "text"}, "5\n", "", 0, "get Counter:count 1"},
	    {{"get", "Counter:count"}, "<code>5</code>\n", "", 0, "get Counter:count 0"},
	    {{"--json", "get", "Counter:count", "text"}, "{\"ok\":true,\"value\":\"5\"}\n", "", 0, "get Counter:count 1"},
	    // An error answer: its text on standard error, or the answer with --json.
	    {{"get", "Nope:x", "interprocess"}, "", noPort + "\n", 1, "get Nope:x 2"},
	    {{"--json", "get", "Nope:x"},
	     "{\"ok\":false,\"error\":\"Error: The composition has no port \\\"Nope:x\\\" with a value.\"}\n",
	     "",
	     1,
	     "get Nope:x 0"},
	    {{"set", "Counter:setCount", "7"}, "{\"ok\":true}\n", "", 0, "set Counter:setCount 7"},
	    {{"fire", "Trigger:spunOff"}, "{\"ok\":true}\n", "", 0, "fire Trigger:spunOff"},
	    {{"pause"}, "{\"ok\":true}\n", "", 0, "paused"},
	    {{"unpause"}, "{\"ok\":true}\n", "", 0, "unpaused"},
	    // send is for scripts: the answer as it came.
	    {{"send", "not json"},
	     "{\"ok\":false,\"error\":\"Error: A request must be one JSON object.\"}\n",
	     "",
	     1,
	     "unpaused"},
	};
	for (auto &c : cases)
	{
		SCOPED_TRACE(c.arguments[0] + " " + c.arguments.back());
		std::vector<std::string> arguments = {zelctl, "--timeout", patience};
		bool json = c.arguments[0] == "--json";
		if (json)
			arguments.push_back("--json");
		arguments.push_back(control);
		arguments.insert(arguments.end(), c.arguments.begin() + (json ? 1 : 0), c.arguments.end());
		std::string out, err;
		EXPECT_EQ(runToEnd(arguments, {}, folder.path, &out, &err), c.exitCode);
		EXPECT_EQ(out, c.out);
		EXPECT_EQ(err, c.err);
		std::string lines = readFile(record);
		EXPECT_NE(lines.find(c.recorded + "\n"), std::string::npos) << lines;
		EXPECT_TRUE(child.isRunning());
	}

	std::string out;
	EXPECT_EQ(runToEnd({zelctl, "--timeout", patience, control, "stop"}, {}, folder.path, &out), 0);
	EXPECT_EQ(out, "{\"ok\":true}\n");
	ASSERT_TRUE(child.waitForExit());
	EXPECT_EQ(child.exitCode(), 0);
	std::string lines = readFile(record);
	EXPECT_NE(lines.find("zelInstanceTriggerStop\nzelInstanceFini\nzelCleanup\n"), std::string::npos) << lines;
	// A clean stop leaves no socket and no lock file behind.
	for (const char *name : {"/control", "/control.lock", "/telemetry", "/telemetry.lock"})
		EXPECT_NE(access((folder.path + name).c_str(), F_OK), 0) << name;
}

TEST(ControlCommandLine, ANonLocalEndpointIsRefusedWithAFailureStatus)
{
	TemporaryFolder folder;
	std::string record = folder.path + "/record";
	const std::vector<std::string> options = {
	    "--zel-control=tcp://192.0.2.1:5555",
	    "--zel-control=tcp://0.0.0.0:5555",
	    "--zel-telemetry=tcp://*:5556",
	    "--zel-control=ipc:///tmp/zel-control",
	    "--zel-telemetry=pgm://eth0;239.192.1.1:5555",
	    "--zel-control=",
	    "--zel-telemetry=",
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

TEST(ControlCommandLine, ZelctlReportsAMissingProgramAtOnce)
{
	TemporaryFolder folder;
	// A socket file left by a program that is gone: nothing listens on it.
	std::string stale = folder.path + "/stale";
	int fd = socket(AF_UNIX, SOCK_STREAM, 0);
	sockaddr_un address{};
	address.sun_family = AF_UNIX;
	strcpy(address.sun_path, stale.c_str());
	ASSERT_EQ(bind(fd, reinterpret_cast<sockaddr *>(&address), sizeof address), 0);
	close(fd);
	// A loopback port where connections are refused.
	int port = freeLoopbackPort();

	struct Case
	{
		std::string endpoint;
		std::vector<std::string> command;
		std::string says;
	};
	const std::vector<Case> cases = {
	    {"ipc://" + folder.path + "/nobody", {"stop"}, "its socket file can't be found"},
	    {"ipc://" + stale, {"get", "Counter:count"}, "nothing listens on its socket file"},
	    {"ipc://" + stale, {"watch", "1"}, "nothing listens on its socket file"},
	    {"tcp://127.0.0.1:" + std::to_string(port),
	     {"get", "Counter:count"},
	     "nothing listens on port " + std::to_string(port) + " of 127.0.0.1"},
	    {"tcp://localhost:" + std::to_string(port),
	     {"stop"},
	     "nothing listens on port " + std::to_string(port) + " of localhost"},
	    {"tcp://127.0.0.1:" + std::to_string(port),
	     {"watch", "1"},
	     "nothing listens on port " + std::to_string(port) + " of 127.0.0.1"},
	};
	for (auto &c : cases)
	{
		SCOPED_TRACE(c.endpoint);
		// A long time limit: only failing at once gives these words.
		std::vector<std::string> arguments = {zelctl, "--timeout", "60", c.endpoint};
		arguments.insert(arguments.end(), c.command.begin(), c.command.end());
		std::string err;
		EXPECT_EQ(runToEnd(arguments, {}, folder.path, nullptr, &err), 2);
		EXPECT_NE(err.find("No program serves \"" + c.endpoint + "\": " + c.says), std::string::npos) << err;
	}
	EXPECT_EQ(runToEnd({zelctl, "ipc://" + folder.path + "/nobody", "dance"}, {}, folder.path), 2);
}

// zelctl run by another user than the program's is told that this user may
// not use the endpoint, at once: the folder only the program's user can
// enter, or, in a folder opened to others after the start, the socket file
// only that user may write.
TEST(ControlCommandLine, ZelctlOfAnotherUserIsToldItMayNotUseTheEndpoint)
{
	if (geteuid() != 0)
		GTEST_SKIP() << "only root can run zelctl as another user here";
	const std::vector<std::string> asNobody = {"/usr/bin/setpriv", "--reuid=65534", "--regid=65534", "--clear-groups"};
	TemporaryFolder folder;
	std::vector<std::string> probe = asNobody;
	probe.insert(probe.end(), {zelctl, "--help"});
	if (runToEnd(probe, {}, folder.path) != 0)
		GTEST_SKIP() << "user 65534 can't run zelctl here (its folders are closed to others)";
	std::string control = "ipc://" + folder.path + "/control";
	std::string record = folder.path + "/record";
	ASSERT_EQ(mkdir((folder.path + "/host").c_str(), 0700), 0);
	Child child({host, "--zel-control", control}, {{"ZEL_TEST_RECORD", record}}, folder.path + "/host");
	ASSERT_TRUE(waitUntil([&] { return hasStarted(record); })) << child.err();

	const passwd *nobody = getpwuid(65534);
	const std::string who = nobody ? std::string(nobody->pw_name) + ", uid 65534" : "uid 65534";
	struct Case
	{
		const char *what;
		mode_t folderMode, socketMode;
		std::string says;
	} cases[] = {
	    {"the program's folder", 0700, 0755, "its folder is closed to it (Permission denied)"},
	    {"its socket file, in a folder opened later", 0711, 0755,
	     "its socket file is closed to it (Permission denied)"},
	};
	for (const Case &c : cases)
	{
		SCOPED_TRACE(c.what);
		ASSERT_EQ(chmod(folder.path.c_str(), c.folderMode), 0);
		ASSERT_EQ(chmod((folder.path + "/control").c_str(), c.socketMode), 0);
		std::vector<std::string> arguments = asNobody;
		// A long time limit: only failing at once gives these words.
		arguments.insert(arguments.end(), {zelctl, "--timeout", patience, control, "get", "Counter:count"});
		std::string err;
		EXPECT_EQ(runToEnd(arguments, {}, folder.path, nullptr, &err), 2);
		EXPECT_NE(err.find("zelctl: This user (" + who + ") may not use \"" + control + "\": " + c.says),
		          std::string::npos)
		    << err;
		EXPECT_TRUE(child.isRunning());
	}
	ASSERT_EQ(chmod(folder.path.c_str(), 0700), 0);
	EXPECT_EQ(runToEnd({zelctl, "--timeout", patience, control, "stop"}, {}, folder.path), 0);
	ASSERT_TRUE(child.waitForExit());
	EXPECT_EQ(child.exitCode(), 0);
}

TEST(ControlCommandLine, ZelctlWatchPrintsTelemetryReports)
{
	TemporaryFolder folder;
	std::string telemetry = "ipc://" + folder.path + "/telemetry";
	ZelControl control(nullptr, telemetry.c_str(), noHandlers());
	Child watcher({zelctl, "--timeout", patience, telemetry, "watch", "2"}, {}, folder.path);
	// Reports sent before the subscription is in place are lost: keep sending.
	EXPECT_TRUE(waitUntil(
	    [&]
	    {
		    ZelControl_publishTelemetry("{\"type\":\"eventDropped\",\"port\":\"A:b\"}");
		    return !watcher.isRunning();
	    }));
	ASSERT_TRUE(watcher.waitForExit());
	EXPECT_EQ(watcher.exitCode(), 0);
	EXPECT_EQ(watcher.out(),
	          "{\"type\":\"eventDropped\",\"port\":\"A:b\"}\n{\"type\":\"eventDropped\",\"port\":\"A:b\"}\n");
}

TEST(ControlCommandLine, OfProgramsStartedTogetherOnOneIpcEndpointExactlyOneServes)
{
	for (int round = 0; round < 4; ++round)
	{
		SCOPED_TRACE(round);
		TemporaryFolder folder;
		std::string control = "ipc://" + folder.path + "/control";
		std::vector<std::unique_ptr<Child>> programs;
		for (int i = 0; i < 4; ++i)
		{
			std::string own = folder.path + "/" + std::to_string(i);
			ASSERT_EQ(mkdir(own.c_str(), 0700), 0);
			programs.push_back(std::make_unique<Child>(
			    std::vector<std::string>{host, "--zel-control", control},
			    std::vector<std::pair<std::string, std::optional<std::string>>>{{"ZEL_TEST_RECORD", own + "/record"}},
			    own));
		}
		// The others give up; one is left, and it is the one that answers.
		auto running = [&]
		{ return std::count_if(programs.begin(), programs.end(), [](auto &p) { return p->isRunning(); }); };
		EXPECT_TRUE(waitUntil([&] { return running() <= 1; }));
		Child *server = nullptr;
		for (auto &program : programs)
		{
			if (program->isRunning())
			{
				server = program.get();
				continue;
			}
			EXPECT_EQ(program->exitCode(), 1);
			EXPECT_NE(program->err().find("is refused: another program is serving on it."), std::string::npos)
			    << program->err();
		}
		ASSERT_NE(server, nullptr);
		// It answers once it has made its socket, which may be a moment after
		// the others found its lock and gave up.
		std::string out, err;
		EXPECT_TRUE(waitUntil(
		    [&]
		    {
			    return runToEnd({zelctl, "--timeout", patience, control, "get", "Counter:count", "text"}, {},
			                    folder.path, &out, &err) == 0;
		    }))
		    << err;
		EXPECT_EQ(out, "5\n");
		EXPECT_EQ(runToEnd({zelctl, "--timeout", patience, control, "stop"}, {}, folder.path), 0);
		EXPECT_TRUE(server->waitForExit());
		EXPECT_EQ(server->exitCode(), 0);
	}
}

TEST(ControlCommandLine, OnTcpEveryRequestIsAnsweredAfterAnotherConnectionWroteGarbage)
{
	TemporaryFolder folder;
	int port = freeLoopbackPort();
	std::string control = "tcp://127.0.0.1:" + std::to_string(port);
	std::string record = folder.path + "/record";
	ASSERT_EQ(mkdir((folder.path + "/host").c_str(), 0700), 0);
	Child program({host, "--zel-control", control}, {{"ZEL_TEST_RECORD", record}}, folder.path + "/host");
	ASSERT_TRUE(waitUntil([&] { return hasStarted(record); })) << program.err();

	std::mt19937 random(1234);
	std::vector<int> heldOpen;
	for (int i = 0; i < 20; ++i)
	{
		SCOPED_TRACE(i);
		// Random bytes, some cut short with the connection left open, some
		// closed at once; others look like the start of a greeting.
		int garbage = connectLoopback(port);
		ASSERT_GE(garbage, 0);
		std::string bytes(1 + random() % 2048, '\0');
		for (char &b : bytes)
			b = static_cast<char>(random());
		if (i % 3 == 0)
			bytes[0] = '\xff';
		writeAll(garbage, bytes.data(), bytes.size(), 1);
		if (i % 2 == 0)
			heldOpen.push_back(garbage);
		else
			close(garbage);

		std::string out;
		EXPECT_EQ(
		    runToEnd({zelctl, "--timeout", patience, control, "get", "Counter:count", "text"}, {}, folder.path, &out),
		    0);
		EXPECT_EQ(out, "5\n");
	}
	for (int fd : heldOpen)
		close(fd);
	EXPECT_TRUE(program.isRunning());
	EXPECT_EQ(runToEnd({zelctl, "--timeout", patience, control, "stop"}, {}, folder.path), 0);
	EXPECT_TRUE(program.waitForExit());
}

TEST(ControlCommandLine, RequestsTooLargeToTakeNeverGrowTheProgramsMemory)
{
	TemporaryFolder folder;
	std::string socketPath = folder.path + "/control";
	std::string control = "ipc://" + socketPath;
	std::string record = folder.path + "/record";
	ASSERT_EQ(mkdir((folder.path + "/host").c_str(), 0700), 0);
	Child program({host, "--zel-control", control}, {{"ZEL_TEST_RECORD", record}}, folder.path + "/host");
	ASSERT_TRUE(waitUntil([&] { return hasStarted(record); })) << program.err();
	size_t before = peakMemoryOf(program.pid);
	ASSERT_GT(before, 0u);

	// 30 clients at once, each sending a 60 MiB request: every one is cut
	// off at its frame's header.
	const size_t announced = 60u << 20;
	std::vector<std::unique_ptr<RawZmtpClient>> clients;
	std::string chunk(1 << 20, ' ');
	for (int i = 0; i < 30; ++i)
	{
		clients.push_back(std::make_unique<RawZmtpClient>(socketPath));
		ASSERT_TRUE(clients.back()->handshake()) << i;
		ASSERT_TRUE(clients.back()->sendHeader(announced, false)) << i;
	}
	for (auto &client : clients)
	{
		size_t sent = 0;
		while (sent < announced && writeAll(client->fd, chunk.data(), chunk.size(), 1))
			sent += chunk.size();
		EXPECT_LT(sent, announced);
		EXPECT_TRUE(closedByPeer(client->fd));
	}
	clients.clear();

	// The program is still there, answers, and its memory did not grow by
	// even one such request.
	std::string out;
	EXPECT_EQ(runToEnd({zelctl, "--timeout", patience, control, "get", "Counter:count", "text"}, {}, folder.path, &out),
	          0);
	EXPECT_EQ(out, "5\n");
	size_t after = peakMemoryOf(program.pid);
	EXPECT_LT(after, before + (16u << 20)) << "peak memory went from " << before << " to " << after << " bytes";
	EXPECT_EQ(runToEnd({zelctl, "--timeout", patience, control, "stop"}, {}, folder.path), 0);
	EXPECT_TRUE(program.waitForExit());
}
