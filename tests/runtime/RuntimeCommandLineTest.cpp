// The executable as a user and a controlling process see it: options, usage,
// licence texts, start-up, the stop on a signal or when the runner goes away.
#include "ChildProcess.h"

#include <gtest/gtest.h>

#include <memory>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/stat.h>

using namespace zeltest;

namespace
{

const std::string relay = ZEL_RELAY_PATH;
const std::string host = ZEL_FAKE_HOST_PATH;

const std::string usageTail = " [options]\n"
                              "Options:\n"
                              "  --help                                   Display this information.\n"
                              "  --zel-licenses                           Display license information.\n";
const std::string licenceHeader = "This composition may include software licensed under the following terms:\n\n";

std::vector<std::string> lines(const std::string &text)
{
	std::vector<std::string> result;
	std::stringstream in(text);
	for (std::string line; std::getline(in, line);)
		result.push_back(line);
	return result;
}

const std::vector<std::string> startLines = {"zelSetup", "zelInstanceInit", "zelInstanceTriggerStart"};
const std::vector<std::string> stopLines = {"zelInstanceTriggerStop", "zelInstanceFini", "zelCleanup", "fini callback"};

std::vector<std::string> concat(std::vector<std::string> a, const std::vector<std::string> &b)
{
	a.insert(a.end(), b.begin(), b.end());
	return a;
}

// Which of SIGINT and SIGTERM a set of /proc/PID/status ("SigCgt", "SigIgn")
// holds, as "INT TERM", "TERM", ...
std::string stopSignalsIn(pid_t pid, const std::string &set)
{
	std::string status = readFile("/proc/" + std::to_string(pid) + "/status");
	size_t at = status.find(set + ":");
	if (at == std::string::npos)
		return "(no " + set + ")";
	unsigned long long mask = std::stoull(status.substr(at + set.size() + 1), nullptr, 16);
	std::string held;
	for (auto [number, name] : {std::pair{SIGINT, "INT"}, std::pair{SIGTERM, "TERM"}})
		if (mask & (1ULL << (number - 1)))
			held += held.empty() ? name : std::string(" ") + name;
	return held;
}

class RuntimeCommandLine : public ::testing::Test
{
  protected:
	TemporaryFolder folder;
	std::string record() { return readFile(folder.path + "/record"); }
	bool started() { return record().find("zelInstanceTriggerStart") != std::string::npos; }
	std::vector<std::pair<std::string, std::optional<std::string>>> hostEnvironment(const char *behaviour = "")
	{
		return {{"ZEL_TEST_RECORD", folder.path + "/record"}, {"ZEL_TEST_BEHAVIOUR", std::string(behaviour)}};
	}
};

// A host run in a folder of its own, where its record is written.
struct HostRun
{
	TemporaryFolder folder;
	std::unique_ptr<Child> child;
	std::string record() { return readFile(folder.path + "/record"); }
};

// A clean stop on a signal: after SIGINT the program ends as SIGINT does, so
// that a shell running it stops too; after SIGTERM with status 0.
void expectCleanEndOn(Child &child, int signalNumber)
{
	if (signalNumber == SIGINT)
		EXPECT_EQ(child.howItEnded(), std::string("ended by signal ") + strsignal(SIGINT));
	else
		EXPECT_EQ(child.exitCode(), 0) << child.howItEnded();
}

} // namespace

TEST_F(RuntimeCommandLine, UsageTextExitsZeroAndWinsOverLicences)
{
	const std::vector<std::vector<std::string>> cases = {
	    {"--help"},
	    {"--zel-licenses", "--help"},
	    {"--he"},
	    {"-psn_0_12345", "--help", "--zel-control=tcp://127.0.0.1:1"},
	};
	for (auto &options : cases)
	{
		std::vector<std::string> arguments = concat({relay}, options);
		std::string out;
		EXPECT_EQ(runToEnd(arguments, {}, folder.path, &out), 0) << options[0];
		EXPECT_EQ(out, "Usage: " + relay + usageTail) << options[0];
	}
}

TEST_F(RuntimeCommandLine, LicencesPrintRegularFilesWithHeadersBeforeTheirTexts)
{
	std::string licences = folder.path + "/framework/licenses";
	ASSERT_EQ(system(("mkdir -p '" + licences + "/subfolder'").c_str()), 0);
	writeFile(licences + "/.hidden", "not to be shown");
	writeFile(licences + "/alpha", "Alpha licence.\n");
	std::string longText;
	for (int i = 0; i < 300; ++i)
		longText += "Beta line " + std::to_string(i) + "\n"; // several reads of the copy loop
	writeFile(licences + "/beta", longText);
	writeFile(licences + "/subfolder/gamma", "not a licence of the program");

	auto section = [](const std::string &name, const std::string &text)
	{ return "=== " + name + " =====================================================\n\n" + text + "\n\n\n"; };
	std::string alphaFirst = licenceHeader + section("alpha", "Alpha licence.\n") + section("beta", longText);
	std::string betaFirst = licenceHeader + section("beta", longText) + section("alpha", "Alpha licence.\n");

	// From the framework path, from the runner's when the framework path is
	// empty, and by a unique prefix of the option. Standard output is a file.
	const std::vector<std::vector<std::pair<std::string, std::optional<std::string>>>> environments = {
	    {{"ZEL_FRAMEWORK_PATH", folder.path + "/framework"}, {"ZEL_RUNNER_FRAMEWORK_PATH", std::nullopt}},
	    {{"ZEL_FRAMEWORK_PATH", ""}, {"ZEL_RUNNER_FRAMEWORK_PATH", folder.path + "/framework"}},
	};
	for (auto &environment : environments)
		for (const char *option : {"--zel-licenses", "--zel-lic"})
		{
			std::string out;
			EXPECT_EQ(runToEnd({relay, option}, environment, folder.path, &out), 0);
			EXPECT_TRUE(out == alphaFirst || out == betaFirst) << out.substr(0, 400);
		}
}

TEST_F(RuntimeCommandLine, NoLicenceFolderSaysSo)
{
	ASSERT_EQ(mkdir((folder.path + "/empty").c_str(), 0700), 0);
	ASSERT_EQ(mkdir((folder.path + "/empty/licenses").c_str(), 0700), 0);
	const std::vector<std::vector<std::pair<std::string, std::optional<std::string>>>> environments = {
	    {{"ZEL_FRAMEWORK_PATH", folder.path + "/missing"}},
	    {{"ZEL_FRAMEWORK_PATH", folder.path + "/empty"}},
	    {{"ZEL_FRAMEWORK_PATH", ""}, {"ZEL_RUNNER_FRAMEWORK_PATH", std::nullopt}},
	};
	for (auto &environment : environments)
	{
		std::string out;
		EXPECT_EQ(runToEnd({relay, "--zel-licenses"}, environment, folder.path, &out), 0);
		EXPECT_EQ(out, licenceHeader + "(No license information found.)\n");
	}
}

TEST_F(RuntimeCommandLine, InstalledLicencesAreFoundNextToTheProgram)
{
	std::string out;
	EXPECT_EQ(runToEnd({relay, "--zel-licenses"}, {{"ZEL_FRAMEWORK_PATH", std::nullopt}}, folder.path, &out), 0);
	EXPECT_NE(out.find("=== libjson-c5 ====="), std::string::npos) << out.substr(0, 300);
	EXPECT_NE(out.find("=== libzmq5 ====="), std::string::npos);
}

TEST_F(RuntimeCommandLine, StartsAndStopsInOrderOnASignal)
{
	struct Case
	{
		std::vector<std::string> options;
		int signalNumber;
		std::vector<std::string> before; // lines before zelSetup
		std::string stderrHas;
	};
	// The lowest descriptor number not open here, so not open in the child.
	int unopenedFd = 3;
	while (fcntl(unopenedFd, F_GETFD) != -1)
		++unopenedFd;
	const std::string unopened = std::to_string(unopenedFd);
	const std::vector<Case> cases = {
	    {{}, SIGTERM, {}, ""},
	    {{}, SIGINT, {}, ""},
	    {{"--no-such-option", "stray-argument"}, SIGTERM, {}, "unrecognized option"},
	    {{"--zel-runner-p=5"}, SIGTERM, {}, "ambiguous"},
	    {{"--zel-loader", "anything", "--zel-continue-if-runner-dies"}, SIGTERM, {}, ""},
	    {{"-psn_0_12345"}, SIGTERM, {"ZelApp_init", "ZelApp_init windows"}, ""},
	    {{"--zel-pause", "-psn_0_1", "--zel-loader=x"}, SIGTERM, {"ZelApp_init", "ZelApp_init windows", "paused"}, ""},
	    {{"--zel-runner-pipe=abc"}, SIGTERM, {}, "Warning: --zel-runner-pipe \"abc\" is not a file descriptor number"},
	    {{"--zel-runner-pid", "12x"}, SIGTERM, {}, "Warning: --zel-runner-pid \"12x\" is not a process id"},
	    // Not open at start (later it may name one of the program's own).
	    {{"--zel-runner-pipe=" + unopened},
	     SIGTERM,
	     {},
	     "Warning: --zel-runner-pipe \"" + unopened + "\" is not an open file descriptor"},
	};
	for (auto &c : cases)
	{
		SCOPED_TRACE(c.options.empty() ? "(no options)" : c.options[0]);
		unlink((folder.path + "/record").c_str());
		Child child(concat({host}, c.options), hostEnvironment(), folder.path);
		ASSERT_TRUE(waitUntil([&] { return started(); }));
		// Still running: a bad runner pipe must not have become standard input
		// (which is at its end), nor a bad pid the pid 0.
		std::this_thread::sleep_for(std::chrono::milliseconds(200));
		EXPECT_TRUE(child.isRunning());
		child.signal(c.signalNumber);
		ASSERT_TRUE(child.waitForExit());
		expectCleanEndOn(child, c.signalNumber);
		EXPECT_EQ(lines(record()), concat(concat(c.before, startLines), stopLines));
		if (!c.stderrHas.empty())
		{
			EXPECT_NE(child.err().find(c.stderrHas), std::string::npos) << child.err();
		}
	}
}

// The program takes SIGINT and SIGTERM as its stop, except a SIGINT it
// inherited ignored (a job a shell starts in the background), which it leaves
// ignored as such jobs do.
TEST_F(RuntimeCommandLine, TakesTheStopSignalsAndLeavesAnIgnoredInterruptIgnored)
{
	struct Case
	{
		Child::Interrupt interrupt;
		const char *caught, *ignored;
	};
	const Case cases[] = {
	    {Child::Interrupt::asDefault, "INT TERM", ""},
	    {Child::Interrupt::ignored, "TERM", "INT"},
	};
	for (const Case &c : cases)
	{
		SCOPED_TRACE(c.interrupt == Child::Interrupt::ignored ? "SIGINT ignored" : "SIGINT at its default");
		unlink((folder.path + "/record").c_str());
		Child child({host}, hostEnvironment(), folder.path, c.interrupt);
		ASSERT_TRUE(waitUntil([&] { return started(); }));
		EXPECT_EQ(stopSignalsIn(child.pid, "SigCgt"), c.caught);
		EXPECT_EQ(stopSignalsIn(child.pid, "SigIgn"), c.ignored);
		child.signal(SIGTERM);
		ASSERT_TRUE(child.waitForExit());
		EXPECT_EQ(child.exitCode(), 0) << child.howItEnded();
		EXPECT_EQ(lines(record()), concat(startLines, stopLines));
	}
}

TEST_F(RuntimeCommandLine, StopsWithoutDeadlockWhenTheStopNeedsTheMainThread)
{
	Child child({host}, hostEnvironment("main-thread-in-stop"), folder.path);
	ASSERT_TRUE(waitUntil([&] { return started(); }));
	child.signal(SIGTERM);
	ASSERT_TRUE(child.waitForExit());
	EXPECT_EQ(child.exitCode(), 0);
	EXPECT_EQ(lines(record()), concat(concat(startLines, {"main thread work"}), stopLines));
}

// Once its stop is over the program ends without running the exit
// handlers, one of which may never return (a driver's, joining a thread that
// is stuck): at once, as the stop would have it (status 0, or as SIGINT does
// after SIGINT), not by the stop's watchdog 10 seconds later.
TEST_F(RuntimeCommandLine, AStopThatIsOverEndsWithoutTheExitHandlers)
{
	for (int signalNumber : {SIGTERM, SIGINT})
	{
		SCOPED_TRACE(strsignal(signalNumber));
		unlink((folder.path + "/record").c_str());
		Child child({host}, hostEnvironment("exit-handler-blocks"), folder.path);
		ASSERT_TRUE(waitUntil([&] { return started(); }));
		child.signal(signalNumber);
		ASSERT_TRUE(child.waitForExit());
		expectCleanEndOn(child, signalNumber);
		EXPECT_EQ(child.err().find("The program has not ended"), std::string::npos) << child.err();
		EXPECT_EQ(lines(record()), concat(startLines, stopLines));
	}
}

// A stop that never ends (ZEL_TEST_STOP_NEVER_ENDS) is ended by the watchdog
// as a failure of its own, with status 70 whatever signal asked for the stop,
// after its last work. Work that does not end in time is named as unfinished,
// at error level; and the end needs no thread that can't be made. The cases
// run side by side: each waits out the watchdog.
TEST_F(RuntimeCommandLine, AStopThatNeverEndsEndsAsAFailure)
{
	struct Case
	{
		const char *name;
		int signalNumber;
		const char *behaviour;
		bool stopNeverEnds; // by ZEL_TEST_STOP_NEVER_ENDS, else by the behaviour
		std::vector<std::string> record;
		std::vector<std::string> errorLines;
	};
	const Case cases[] = {
	    {"SIGTERM",
	     SIGTERM,
	     "last-work",
	     true,
	     concat(startLines, {"last work"}),
	     {"Error: The program has not ended 10 seconds after its stop was asked; it waits for a stop the test made "
	      "never end.",
	      "Error: The stop was cut short; the program ends with status 70."}},
	    {"SIGINT",
	     SIGINT,
	     "last-work",
	     true,
	     concat(startLines, {"last work"}),
	     {"Error: The stop was cut short; the program ends with status 70."}},
	    {"last work that never ends",
	     SIGTERM,
	     "last-work-never-ends",
	     true,
	     concat(startLines, {"last work"}),
	     {"Error: The last work before the end did not end within 5 seconds: the test's movie stays at "
	      "\"/nowhere.mov\", partial.",
	      "Error: The stop was cut short; the program ends with status 70."}},
	    // A stop held up by the main thread says so.
	    {"the main thread never free",
	     SIGTERM,
	     "main-thread-held",
	     false,
	     concat(startLines, {"main thread held"}),
	     {"Error: The program has not ended 10 seconds after its stop was asked; it waits for the stop's "
	      "zelInstanceTriggerStop; the main thread.",
	      "Error: The stop was cut short; the program ends with status 70."}},
	    {"no thread can be made",
	     SIGINT,
	     "last-work,no-threads-in-stop",
	     false,
	     concat(startLines, {"no threads"}),
	     {"Error: The last work before the end couldn't start: ",
	      "Error: The last work before the end did not end within 5 seconds: the test's last work is undone.",
	      "Error: The stop was cut short; the program ends with status 70."}},
	};
	std::vector<std::unique_ptr<HostRun>> runs;
	for (const Case &c : cases)
	{
		auto run = std::make_unique<HostRun>();
		std::vector<std::pair<std::string, std::optional<std::string>>> environment = {
		    {"ZEL_TEST_RECORD", run->folder.path + "/record"}, {"ZEL_TEST_BEHAVIOUR", std::string(c.behaviour)}};
		if (c.stopNeverEnds)
			environment.push_back({"ZEL_TEST_STOP_NEVER_ENDS", "1"});
		run->child = std::make_unique<Child>(std::vector<std::string>{host}, environment, run->folder.path);
		runs.push_back(std::move(run));
	}
	for (size_t i = 0; i < runs.size(); ++i)
	{
		HostRun &run = *runs[i];
		ASSERT_TRUE(waitUntil([&] { return run.record().find("zelInstanceTriggerStart") != std::string::npos; }))
		    << cases[i].name;
		run.child->signal(cases[i].signalNumber);
	}
	for (size_t i = 0; i < runs.size(); ++i)
	{
		const Case &c = cases[i];
		HostRun &run = *runs[i];
		SCOPED_TRACE(c.name);
		ASSERT_TRUE(run.child->waitForExit());
		EXPECT_EQ(run.child->exitCode(), 70) << run.child->howItEnded() << "\n" << run.child->err();
		EXPECT_EQ(lines(run.record()), c.record);
		for (const std::string &line : c.errorLines)
			EXPECT_NE(run.child->err().find(line), std::string::npos) << "no \"" << line << "\" in\n"
			                                                          << run.child->err();
	}
}

// The end is decided once, and the status agrees with the log: a clean end
// held where it meets the watchdog (ZEL_TEST_END_HELD) either finds the
// watchdog ending the process, and leaves it the end (status 70, as the
// watchdog's lines say, after the last work it gives its 5 seconds), or has
// begun first, and the watchdog stands down without a word (status 0). Side
// by side: each waits out the watchdog.
TEST_F(RuntimeCommandLine, TheStatusAgreesWithTheWatchdogsLog)
{
	struct Case
	{
		const char *held, *behaviour;
		int status;
		std::vector<std::string> errorLines, absentLines;
	};
	const Case cases[] = {
	    {"before-claim",
	     "last-work-never-ends",
	     70,
	     {"Error: The program has not ended 10 seconds after its stop was asked",
	      "Error: The last work before the end did not end within 5 seconds",
	      "Error: The stop was cut short; the program ends with status 70."},
	     {}},
	    {"after-claim", "last-work", 0, {}, {"The program has not ended", "The stop was cut short"}},
	};
	std::vector<std::unique_ptr<HostRun>> runs;
	for (const Case &c : cases)
	{
		auto run = std::make_unique<HostRun>();
		run->child = std::make_unique<Child>(std::vector<std::string>{host},
		                                     std::vector<std::pair<std::string, std::optional<std::string>>>{
		                                         {"ZEL_TEST_RECORD", run->folder.path + "/record"},
		                                         {"ZEL_TEST_BEHAVIOUR", std::string(c.behaviour)},
		                                         {"ZEL_TEST_END_HELD", std::string(c.held)}},
		                                     run->folder.path);
		runs.push_back(std::move(run));
	}
	for (size_t i = 0; i < runs.size(); ++i)
	{
		HostRun &run = *runs[i];
		ASSERT_TRUE(waitUntil([&] { return run.record().find("zelInstanceTriggerStart") != std::string::npos; }))
		    << cases[i].held;
		run.child->signal(SIGTERM);
	}
	for (size_t i = 0; i < runs.size(); ++i)
	{
		const Case &c = cases[i];
		HostRun &run = *runs[i];
		SCOPED_TRACE(c.held);
		ASSERT_TRUE(run.child->waitForExit());
		std::string err = run.child->err();
		EXPECT_EQ(run.child->exitCode(), c.status) << run.child->howItEnded() << "\n" << err;
		for (const std::string &line : c.errorLines)
			EXPECT_NE(err.find(line), std::string::npos) << "no \"" << line << "\" in\n" << err;
		for (const std::string &line : c.absentLines)
			EXPECT_EQ(err.find(line), std::string::npos) << "\"" << line << "\" in\n" << err;
	}
}

// A library's thread blocked writing to standard error (a pipe nobody reads)
// holds the stream's lock for ever: the clean end, which writes what stdio
// holds, does not wait for it, and ends with the stop's status, not as a stop
// cut short.
TEST_F(RuntimeCommandLine, AThreadBlockedOnStandardErrorHoldsUpNoCleanEnd)
{
	for (int signalNumber : {SIGTERM, SIGINT})
	{
		SCOPED_TRACE(strsignal(signalNumber));
		unlink((folder.path + "/record").c_str());
		int ends[2];
		ASSERT_EQ(pipe2(ends, O_CLOEXEC), 0);
		Child child({host}, hostEnvironment("stderr-writer-blocks"), folder.path, Child::Interrupt::asDefault, ends[1]);
		close(ends[1]);
		// Full: the writer waits in fwrite.
		int capacity = fcntl(ends[0], F_GETPIPE_SZ);
		int held = 0;
		ASSERT_TRUE(waitUntil([&] { return ioctl(ends[0], FIONREAD, &held) == 0 && held >= capacity; }))
		    << held << " of " << capacity << " bytes in the pipe; record:\n"
		    << record();
		ASSERT_NE(record().find("stderr writer"), std::string::npos);
		child.signal(signalNumber);
		ASSERT_TRUE(child.waitForExit());
		expectCleanEndOn(child, signalNumber);
		EXPECT_EQ(lines(record()), concat(concat(startLines, {"stderr writer"}), stopLines));
		close(ends[0]);
	}
}

// SIGPIPE is ignored from the launcher's first instant, before the program is
// loaded: a launcher that can't load it (copied out of its folder) says why
// to a standard error whose reader has gone, and ends with its failure status,
// not by SIGPIPE.
TEST_F(RuntimeCommandLine, TheLauncherIgnoresSigpipeFromItsStart)
{
	std::string copy = folder.path + "/ndi-relay-1080";
	ASSERT_EQ(system(("cp '" + relay + "' '" + copy + "'").c_str()), 0);
	int ends[2];
	ASSERT_EQ(pipe2(ends, O_CLOEXEC), 0);
	close(ends[0]);
	Child child({copy, "--help"}, {}, folder.path, Child::Interrupt::asDefault, ends[1]);
	close(ends[1]);
	ASSERT_TRUE(child.waitForExit());
	EXPECT_EQ(child.exitCode(), 1) << child.howItEnded();
}

// The entry takes the character locale from the environment before the
// composition (and any thread) starts; numbers stay in the C locale, also
// when a library sets the whole locale to the user's while threads run.
TEST_F(RuntimeCommandLine, TheCharacterLocaleIsTheUsersFromTheStart)
{
	auto environment = hostEnvironment("record-locale");
	environment.push_back({"LC_ALL", "C.UTF-8"});
	Child child({host}, environment, folder.path);
	ASSERT_TRUE(waitUntil([&] { return started(); }));
	child.signal(SIGTERM);
	ASSERT_TRUE(child.waitForExit());
	EXPECT_EQ(lines(record()), concat({"LC_CTYPE C.UTF-8", "LC_NUMERIC C", "LC_CTYPE C.UTF-8", "LC_NUMERIC C"},
	                                  concat(startLines, stopLines)));
}

TEST_F(RuntimeCommandLine, AStopAskedForDuringStartUpStopsAfterIt)
{
	Child child({host}, hostEnvironment("stop-during-start"), folder.path);
	ASSERT_TRUE(child.waitForExit());
	EXPECT_EQ(child.exitCode(), 0);
	EXPECT_EQ(lines(record()), concat(startLines, stopLines));
}

TEST_F(RuntimeCommandLine, AFailedStartEndsWithAFailureStatus)
{
	std::string err;
	EXPECT_EQ(runToEnd({host, "--zel-control=tcp://192.0.2.1:5555"}, hostEnvironment(), folder.path, nullptr, &err), 1);
	EXPECT_NE(err.find("is refused"), std::string::npos) << err;
	EXPECT_EQ(record(), "");
}

TEST_F(RuntimeCommandLine, StopsWhenTheRunnerEndsUnlessToldToContinue)
{
	for (bool continueIfRunnerDies : {false, true})
	{
		SCOPED_TRACE(continueIfRunnerDies ? "continue" : "stop");
		unlink((folder.path + "/record").c_str());
		mkdir((folder.path + "/runner").c_str(), 0700);
		Child runner({"/bin/sleep", "60"}, {}, folder.path + "/runner");
		std::vector<std::string> arguments = {host, "--zel-runner-pid=" + std::to_string(runner.pid)};
		if (continueIfRunnerDies)
			arguments.push_back("--zel-continue-if-runner-dies");
		Child child(arguments, hostEnvironment(), folder.path);
		ASSERT_TRUE(waitUntil([&] { return started(); }));
		runner.signal(SIGKILL);
		ASSERT_TRUE(runner.waitForExit());
		if (continueIfRunnerDies)
		{
			std::this_thread::sleep_for(std::chrono::milliseconds(300));
			EXPECT_TRUE(child.isRunning());
			child.signal(SIGTERM);
		}
		ASSERT_TRUE(child.waitForExit());
		EXPECT_EQ(child.exitCode(), 0);
		EXPECT_EQ(lines(record()), concat(startLines, stopLines));
	}
}

TEST_F(RuntimeCommandLine, StopsWhenTheRunnerPipeCloses)
{
	int fds[2];
	ASSERT_EQ(pipe2(fds, O_CLOEXEC), 0);
	fcntl(fds[0], F_SETFD, 0); // the child gets the read end only
	Child child({host, "--zel-runner-pipe", std::to_string(fds[0])}, hostEnvironment(), folder.path);
	close(fds[0]);
	ASSERT_TRUE(waitUntil([&] { return started(); }));
	ASSERT_EQ(write(fds[1], "x", 1), 1); // data is not the end
	std::this_thread::sleep_for(std::chrono::milliseconds(200));
	EXPECT_TRUE(child.isRunning());
	close(fds[1]);
	ASSERT_TRUE(child.waitForExit());
	EXPECT_EQ(child.exitCode(), 0);
	EXPECT_EQ(lines(record()), concat(startLines, stopLines));
}

// Once it has started (its channels' senders are made after it took over
// SIGTERM), a SIGTERM stops it with status 0. It serves a registry of its own,
// on a port nobody listened on.
TEST_F(RuntimeCommandLine, TheProgramStartsAndStopsCleanly)
{
	int probe = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
	sockaddr_in at = {};
	at.sin_family = AF_INET;
	at.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
	socklen_t size = sizeof at;
	ASSERT_EQ(bind(probe, reinterpret_cast<sockaddr *>(&at), size), 0);
	ASSERT_EQ(getsockname(probe, reinterpret_cast<sockaddr *>(&at), &size), 0);
	close(probe);
	std::string registry = "127.0.0.1:" + std::to_string(ntohs(at.sin_port));
	Child child({relay}, {{"ZEL_NDI_REGISTRY", registry}}, folder.path);
	EXPECT_TRUE(
	    waitUntil([&] { return child.err().find("Creating sender") != std::string::npos || !child.isRunning(); }))
	    << child.err();
	ASSERT_TRUE(child.isRunning()) << child.err();
	child.signal(SIGTERM);
	ASSERT_TRUE(child.waitForExit());
	EXPECT_EQ(child.exitCode(), 0) << child.howItEnded() << "\n" << child.err();
}
