// The relay short of threads. A start that can't make the threads it needs
// ends with status 1 and a line naming the thread and why, leaving nothing
// behind (no control socket, no registry served, nothing in /dev/shm); a
// relay that starts but can't make every channel's threads, or has no room
// for the GL renderer's, says so, goes on, and stops cleanly on SIGTERM.
// Never an abort, never a core.
//
// The limits are real where root can run the relay as a user of its own (a
// user ID no process has, so that the user's count of processes and threads,
// which RLIMIT_NPROC limits, is the relay's alone); elsewhere that table is
// skipped. The threads a start needs are also refused one by one through the
// tests' setting ZEL_TEST_THREADS_NOT_MADE, which needs no root.
#include "RelayTestSupport.h"
#include "ZelTestProcess.h"

#include <dirent.h>
#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>

#include <fstream>

using namespace relaytest;

namespace
{

// Whether a process whose real user ID is `uid` runs.
bool userRunsAProcess(uid_t uid)
{
	DIR *proc = opendir("/proc");
	if (!proc)
		return true;
	bool found = false;
	while (dirent *entry = readdir(proc))
	{
		if (entry->d_name[0] < '0' || entry->d_name[0] > '9')
			continue;
		std::ifstream status(std::string("/proc/") + entry->d_name + "/status");
		for (std::string line; std::getline(status, line);)
			if (line.compare(0, 4, "Uid:") == 0)
			{
				found |= strtoul(line.c_str() + 4, nullptr, 10) == uid;
				break;
			}
	}
	closedir(proc);
	return found;
}

// Files in /dev/shm that belong to `uid`.
std::vector<std::string> sharedMemoryOf(uid_t uid)
{
	std::vector<std::string> files;
	if (DIR *shm = opendir("/dev/shm"))
	{
		while (dirent *entry = readdir(shm))
		{
			struct stat info;
			std::string path = std::string("/dev/shm/") + entry->d_name;
			if (entry->d_name[0] != '.' && stat(path.c_str(), &info) == 0 && info.st_uid == uid)
				files.push_back(path);
		}
		closedir(shm);
	}
	return files;
}

// How a relay ended, for the tables: "status N", "signal N" or "still runs".
std::string endOf(int status)
{
	if (status == -1)
		return "still runs (killed)";
	if (WIFSIGNALED(status))
		return "signal " + std::to_string(WTERMSIG(status)) + (WCOREDUMP(status) ? " (core dumped)" : "");
	return "status " + std::to_string(WEXITSTATUS(status));
}

// Whether a line of the relay's holds `fragment`, read by now or within the
// hang limit (lines come in any order).
bool told(Child &relay, const std::string &fragment)
{
	return nditest::eventually([&] { return relay.countLines(fragment, 50) > 0; }, kHangMs);
}

const std::string kNotMade = "Resource temporarily unavailable (the limit of processes and threads of this user or "
                             "service is reached: ulimit -u, TasksMax)";

} // namespace

// Each thread the start makes before anything else, refused: the start ends
// with status 1 and a line that names it, and what it had made by then goes
// with it (the control endpoint's socket file), without a registry served on
// a port nobody served.
TEST(RelayThreadLimit, AStartWithoutItsThreadsEndsWithStatusOneAndLeavesNothing)
{
	nditest::PortClaim unserved(12000, 8000, 52);
	ASSERT_TRUE(unserved.held());
	const std::string registry = "127.0.0.1:" + std::to_string(unserved.port());
	struct Case
	{
		const char *thread; // as the line names it
		const char *what;   // the rest of the line, before the reason
	} cases[] = {
	    {"zel.text.fonts", " that loads the fonts: "},
	    {"zel.dispatch", ": "},
	    {"zel.timer", ": "},
	    {"zel.stop.watch", ": "},
	    {"zel.signals", ": "},
	    {"zel.control.zmq", " for the control endpoint's transport: "},
	    {"zel.control", " that serves the control endpoint: "},
	    {"zel.stop", " that stops the composition: "},
	    {"zel.start", " that starts the composition: "},
	};
	for (const Case &c : cases)
	{
		SCOPED_TRACE(c.thread);
		zeltest::TemporaryFolder folder;
		const std::string socket = folder.path + "/control";
		Child relay({RELAY_PROGRAM, "--zel-control", "ipc://" + socket},
		            {"ZEL_NDI_REGISTRY=" + registry, "ZEL_NDI_HOST_ID=" + kRelayHost,
		             "DISPLAY=", std::string("ZEL_TEST_THREADS_NOT_MADE=") + c.thread},
		            Child::OutputAndLog);
		std::string line;
		EXPECT_TRUE(relay.waitForLine({std::string("Error: Couldn't make the thread \"") + c.thread + "\"" + c.what +
		                               kNotMade + ". The composition is not started."},
		                              kHangMs, &line))
		    << relay.account();
		int status = relay.wait(kHangMs);
		EXPECT_EQ(endOf(status), "status 1") << relay.account();
		EXPECT_NE(access(socket.c_str(), F_OK), 0) << "the control endpoint's socket file stayed";
		EXPECT_TRUE(nditest::loopbackPortIsFree(unserved.port())) << "a registry is served";
	}
}

// Without room for the GL renderer's threads at the start, the relay says so
// and goes on: the renderer makes none ("llvmpipe-N") and draws on the
// threads that ask it to, the pictures are relayed, and SIGTERM ends it with
// status 0.
TEST(RelayThreadLimit, WithoutRoomForTheRenderersThreadsTheRelayRendersOnItsOwnThreads)
{
	Network network;
	ASSERT_TRUE(network.ready());
	TestSource source(network, "NoRenderer", {"--width", "320", "--height", "180", "--fps", "30"});
	ASSERT_TRUE(source.ready());
	std::vector<std::string> environment = network.environment(kRelayHost);
	environment.insert(environment.end(), {"DISPLAY=", "ZEL_TEST_THREADS_NOT_MADE=zel.gl.room"});
	Child relay({RELAY_PROGRAM}, environment, Child::OutputAndLog);
	EXPECT_TRUE(told(relay, "Couldn't make the thread \"llvmpipe\": " + kNotMade)) << relay.account();
	TestReceiver receiver(network, "*NoRenderer*_1080)");
	EXPECT_FALSE(receiver.nextFrame(kHangMs).empty()) << relay.account();
	EXPECT_EQ(zel_test::threadsNamed("llvmpipe-", true, relay.id()), 0u);
	EXPECT_EQ(endOf(relay.stop(SIGTERM)), "status 0") << relay.account();
}

// The relay on eight channels of a test source under real limits, as a user
// of its own: below what its start needs it ends with status 1 and the line;
// with enough to start but not for every channel's threads it says which it
// couldn't make, goes on and stops with status 0 on SIGTERM; with plenty it
// relays. Never a signal's end (an abort's 134), never a core.
TEST(RelayThreadLimit, UnderAUsersLimitTheRelayEndsClearlyOrGoesOn)
{
	if (geteuid() != 0)
		GTEST_SKIP() << "only root can run the relay as a user of its own with a limit of threads";
	uid_t uid = 0;
	for (uid_t candidate = 61000 + uid_t(getpid() % 3000); candidate < 64999 && !uid; ++candidate)
		if (!getpwuid(candidate) && !userRunsAProcess(candidate))
			uid = candidate;
	ASSERT_NE(uid, 0u) << "no user ID free";
	const std::vector<std::string> asUser = {"/usr/bin/setpriv", "--reuid=" + std::to_string(uid),
	                                         "--regid=" + std::to_string(uid), "--clear-groups"};
	{
		std::vector<std::string> probe = asUser;
		probe.insert(probe.end(), {RELAY_PROGRAM, "--help"});
		Child help(probe);
		if (help.wait(kHangMs) != 0)
			GTEST_SKIP() << "user " << uid << " can't run the relay here (its folders are closed to others)";
	}

	Network network;
	ASSERT_TRUE(network.ready());
	TestSource source(network, "Limited", {"--width", "320", "--height", "180", "--fps", "30"});
	ASSERT_TRUE(source.ready());

	enum Expect
	{
		notStarted,  // status 1 and the line
		goesOnShort, // says which thread it couldn't make, stops with status 0
		goesOn,      // short or not (the processors' count decides), stops with status 0
		relays,      // an output's pictures come, stops with status 0
	};
	struct Case
	{
		int limit;
		Expect expect;
	} cases[] = {
	    {2, notStarted}, {6, notStarted}, {30, goesOnShort}, {60, goesOn}, {2000, relays},
	};
	for (const Case &c : cases)
	{
		SCOPED_TRACE("--nproc=" + std::to_string(c.limit));
		zeltest::TemporaryFolder folder;
		ASSERT_EQ(chown(folder.path.c_str(), uid, uid), 0);
		std::vector<std::string> argv = asUser;
		argv.insert(argv.end(), {"/usr/bin/prlimit", "--nproc=" + std::to_string(c.limit), RELAY_PROGRAM,
		                         "--zel-control", "ipc://" + folder.path + "/control"});
		std::vector<std::string> environment = network.environment(kRelayHost);
		environment.insert(environment.end(), {"DISPLAY=", "HOME=" + folder.path, "TMPDIR=" + folder.path});
		Child relay(argv, environment, Child::OutputAndLog);

		int status = -1;
		if (c.expect == notStarted)
		{
			EXPECT_TRUE(told(relay, kNotMade + ". The composition is not started.")) << relay.account();
			status = relay.wait(kHangMs);
			EXPECT_EQ(endOf(status), "status 1") << relay.account();
		}
		else
		{
			// Started: its channels were made, each told by its sender.
			EXPECT_TRUE(told(relay, "Creating sender: name \"")) << relay.account();
			if (c.expect == goesOnShort)
			{
				EXPECT_TRUE(told(relay, "Error: Couldn't make the thread \"")) << relay.account();
			}
			else if (c.expect == relays)
			{
				TestReceiver receiver(network, "*Limited*_1080)");
				EXPECT_FALSE(receiver.nextFrame(kHangMs).empty()) << relay.account();
			}
			EXPECT_EQ(relay.countLines(kNotMade + ". The composition is not started."), 0u);
			status = relay.stop(SIGTERM);
			EXPECT_EQ(endOf(status), "status 0") << relay.account();
			EXPECT_EQ(relay.countLines("Stopping the composition on signal 15"), 1u) << relay.account();
		}
		EXPECT_EQ(relay.countLines("terminate called"), 0u);
		EXPECT_EQ(sharedMemoryOf(uid), std::vector<std::string>{}) << "left in /dev/shm";
		EXPECT_NE(access((folder.path + "/control").c_str(), F_OK), 0) << "the control socket file stayed";
	}
}
