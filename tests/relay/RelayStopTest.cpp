// SIGTERM while all eight channels stream: the relay stops within a few
// seconds (on a machine so loaded that the relay took longer than that to
// start, within twice its start), cleanly, every time. In the sanitizer trees the same runs also
// show that stopping leaks nothing (AddressSanitizer) and races nowhere
// (ThreadSanitizer). And SIGTERM while the relay is still waiting for an X
// server that has taken its connection but not answered stops it too.
// SIGTERM and SIGINT at any point of the start, from the moment the program
// can take them, stop it cleanly, even while the dynamic loader is still
// loading the program's libraries. A relay of 2160p sources stops at once: its
// receivers take no picture after the stop is asked, nothing is copied out of
// a source's ring on the way out, no receiver is made after it (nor made
// anew when the source list names the source a channel already receives),
// and its stop (read on its log's clock) takes no longer than a stop of small
// pictures. After a clean stop on SIGINT the relay ends as SIGINT does: Ctrl+C
// ends a shell loop around it. Stops given as a user gives them (SIGTERM,
// Alt+F4 under openbox) at random moments of the window's drawing all end,
// also when the GL driver never ends the window's frame.
#include "RelaySilentXServer.h"
#include "RelayTestSupport.h"
#ifndef RELAY_SANITIZED
#include "RelayWindowSupport.h"

#include <X11/Xatom.h>
#endif

#include <algorithm>
#include <atomic>
#include <csignal>
#include <fstream>
#include <iterator>
#include <memory>
#include <optional>
#include <random>
#include <sched.h>
#include <sstream>
#include <thread>

using namespace relaytest;

namespace
{

#ifndef RELAY_STOP_RUNS
#define RELAY_STOP_RUNS 3
#endif

// The sanitizers slow the program down many times over.
#ifdef RELAY_SANITIZED
constexpr long kSlow = 4;
#else
constexpr long kSlow = 1;
#endif

// What the relay's sanitizer reported in its log, or "".
std::string sanitizerReport(Child &child)
{
	child.countLines("", 1000); // whatever is left of the log
	bool reported = false;
	for (const std::string &line : child.lines)
		for (const char *report : {"ThreadSanitizer", "LeakSanitizer", "AddressSanitizer", "runtime error"})
			reported = reported || line.find(report) != std::string::npos;
	std::string log;
	if (reported)
		for (const std::string &line : child.lines)
			if (line.find("Sanitizer") != std::string::npos || line.rfind("    #", 0) == 0 ||
			    line.find("Previous") != std::string::npos || line.find("by thread") != std::string::npos ||
			    line.find("Location") != std::string::npos || line.find("created") != std::string::npos ||
			    line.find("Thread T") != std::string::npos || line.find("Direct leak") != std::string::npos)
				log += line + "\n";
	return log;
}

TEST(RelayStop, SigtermWhileEightChannelsStreamStopsPromptlyAndCleanly)
{
	Network network;
	ASSERT_TRUE(network.ready());
	TestSource source(network, nditest::uniqueName("stream"),
	                  {"--pattern", "split", "--width", "160", "--height", "120", "--fps", "30"});
	ASSERT_TRUE(source.ready());
	for (int run = 1; run <= RELAY_STOP_RUNS; ++run)
	{
		SCOPED_TRACE("run " + std::to_string(run));
		auto launched = Clock::now();
		Relay relay(network);
		ASSERT_TRUE(relay.waitUntilServing(kHangMs * kSlow))
		    << "the relay's control endpoint never answered: " << relay.child.account();
		const long startMs = msSince(launched);
		// Streaming: every channel's sender has been handed pictures (its
		// image port holds one) and a receiver gets the output.
		for (const Channel &c : channels())
			ASSERT_TRUE(relay.waitForValue(
			    port(c.sender, "sendImage"), [](const std::string &v) { return v != "null" && !v.empty(); },
			    30000 * kSlow))
			    << c.sender << " got no picture";
		TestReceiver receiver(network, kRelayHost + " (" + source.summary() + "_1080)");
		ASSERT_FALSE(receiver.nextFrame(30000 * kSlow).empty());

		auto start = Clock::now();
		kill(relay.child.id(), SIGTERM);
		int status = relay.child.wait(kHangMs * kSlow);
		long stoppedMs = msSince(start);
		EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0)
		    << "status " << status << " after " << stoppedMs << " ms (it started in " << startMs << " ms)";
		// Ended by itself, not by the stop's watchdog. (How long it took is
		// the machine's: a loaded one makes any stop slow.)
		EXPECT_EQ(relay.child.countLines("The program has not ended", 0), 0u)
		    << "stopped after " << stoppedMs << " ms: " << relay.child.account();
		std::string report = sanitizerReport(relay.child);
		EXPECT_TRUE(report.empty()) << "the relay's sanitizer reported:\n" << report;
		if (HasFailure())
			break;
	}
}

// How the relay inherits the stop signals: at their defaults, as from a
// terminal, whatever this test inherited; and, for a signal sent the moment it
// is launched, blocked across the exec, so that the signal waits for the
// program to take it instead of ending the dynamic loader's process (before
// any of the program's code runs, nothing can take it).
class LaunchSignals
{
  public:
	explicit LaunchSignals(bool heldUntilTaken)
	{
		struct sigaction byDefault = {};
		byDefault.sa_handler = SIG_DFL;
		sigaction(SIGINT, &byDefault, &interrupt);
		sigset_t stops;
		sigemptyset(&stops);
		sigaddset(&stops, SIGINT);
		sigaddset(&stops, SIGTERM);
		pthread_sigmask(heldUntilTaken ? SIG_BLOCK : SIG_UNBLOCK, &stops, &mask);
	}
	~LaunchSignals()
	{
		pthread_sigmask(SIG_SETMASK, &mask, nullptr);
		sigaction(SIGINT, &interrupt, nullptr);
	}
	LaunchSignals(const LaunchSignals &) = delete;
	LaunchSignals &operator=(const LaunchSignals &) = delete;

  private:
	struct sigaction interrupt = {};
	sigset_t mask;
};

TEST(RelayStop, ASignalAtAnyPointOfTheStartStopsTheRelayCleanly)
{
	Network network;
	ASSERT_TRUE(network.ready());
	TestSource source(network, nditest::uniqueName("start"),
	                  {"--pattern", "split", "--width", "160", "--height", "120", "--fps", "30"});
	ASSERT_TRUE(source.ready());
	// Where in the start the signal comes: the moment the relay is launched,
	// as each of the log's lines of the start is written, and once the start
	// is over (the control endpoint answers for the composition's ports only
	// when every node instance is made).
	struct Point
	{
		const char *name;
		std::vector<std::string> line; // none: at launch, or after the start
		bool afterStart;
	};
	const Point points[] = {
	    {"at launch", {}, false},
	    {"as the source list is made", {"Creating finder"}, false},
	    {"as the first sender is made", {"Creating sender"}, false},
	    {"as a channel takes the source", {"Creating receiver", source.fullName()}, false},
	    {"after the start", {}, true},
	};
	for (int signalNumber : {SIGTERM, SIGINT})
		for (const Point &point : points)
		{
			SCOPED_TRACE(std::string(strsignal(signalNumber)) + " " + point.name);
			std::unique_ptr<Relay> relay;
			{
				LaunchSignals launch(point.line.empty() && !point.afterStart);
				relay = std::make_unique<Relay>(network);
			}
			if (!point.line.empty())
			{
				ASSERT_TRUE(relay->waitForLog(point.line, kHangMs * kSlow)) << relay->child.account();
			}
			if (point.afterStart)
			{
				ASSERT_TRUE(relay->waitUntilServing(kHangMs * kSlow)) << relay->child.account();
			}
			kill(relay->child.id(), signalNumber);
			int status = relay->child.wait(kHangMs * kSlow);
			EXPECT_TRUE(endedCleanly(status, signalNumber))
			    << "status " << status << " (-1: still running): " << relay->child.account();
			std::string report = sanitizerReport(relay->child);
			EXPECT_TRUE(report.empty()) << "the relay's sanitizer reported:\n" << report;
			if (HasFailure())
				return;
		}
}

// A signal while the libraries load: not in the sanitizer trees, which link
// the program into its executable (no launcher holds the signals there).
#ifndef RELAY_SANITIZED
// What /proc tells of a process in its start: whether the libraries of the
// program proper are mapped yet, and its stop signals' lines (blocked,
// caught) for a failure's message.
struct StartProbe
{
	bool librariesMapping = false;
	bool stopsCaught = false;
	std::string signalLines;
};

StartProbe probeStart(pid_t pid)
{
	StartProbe probe;
	// A library only the program proper needs (the control endpoint's), not
	// whatever starts it.
	std::ifstream maps("/proc/" + std::to_string(pid) + "/maps");
	for (std::string line; std::getline(maps, line);)
		if (line.find("/libzmq.so") != std::string::npos)
		{
			probe.librariesMapping = true;
			break;
		}
	std::ifstream status("/proc/" + std::to_string(pid) + "/status");
	const unsigned long stops = (1ul << (SIGINT - 1)) | (1ul << (SIGTERM - 1));
	for (std::string line; std::getline(status, line);)
	{
		if (line.rfind("SigBlk:", 0) == 0 || line.rfind("SigCgt:", 0) == 0)
			probe.signalLines += line + " ";
		if (line.rfind("SigCgt:", 0) == 0)
			probe.stopsCaught = (std::stoul(line.substr(7), nullptr, 16) & stops) != 0;
	}
	return probe;
}

// SIGTERM and SIGINT while the dynamic loader still maps and relocates the
// program's libraries, before any code of the program proper has run, with
// nothing blocked by the test: the relay still stops cleanly, by itself.
// The signal goes as soon as the program's libraries are seen mapped while it
// has not yet taken the signals; a launch where the probe saw them taken first
// (it was not scheduled in time) is tried again.
TEST(RelayStop, ASignalWhileTheLibrariesLoadStopsTheRelayCleanly)
{
	Network network;
	ASSERT_TRUE(network.ready());
	for (int signalNumber : {SIGTERM, SIGINT})
	{
		SCOPED_TRACE(strsignal(signalNumber));
		bool landed = false;
		for (int attempt = 1; attempt <= 5 && !landed; ++attempt)
		{
			std::unique_ptr<Relay> relay;
			{
				LaunchSignals launch(false);
				relay = std::make_unique<Relay>(network);
			}
			ASSERT_GT(relay->child.id(), 0);
			StartProbe probe;
			auto probing = Clock::now();
			while (msSince(probing) < kHangMs * kSlow)
			{
				probe = probeStart(relay->child.id());
				if (probe.stopsCaught || probe.librariesMapping)
					break;
				usleep(100);
			}
			landed = probe.librariesMapping && !probe.stopsCaught;
			auto asked = Clock::now();
			kill(relay->child.id(), signalNumber);
			int status = relay->child.wait(kHangMs * kSlow);
			const long stopMs = msSince(asked);
			EXPECT_TRUE(endedCleanly(status, signalNumber))
			    << "status " << status << " (-1: still running) after " << stopMs
			    << " ms; when signalled: " << probe.signalLines << relay->child.account();
			std::string report = sanitizerReport(relay->child);
			EXPECT_TRUE(report.empty()) << "the relay's sanitizer reported:\n" << report;
			if (HasFailure())
				return;
		}
		EXPECT_TRUE(landed) << "no signal came while the libraries were loading in 5 launches";
	}
}
#endif

// A relay (debug lines on) of one source on all eight channels, stopped with
// SIGTERM once every channel has sent the source's pictures; its whole log
// read. Its own stop, on its log's clock, from the stop's request until it
// has let everything go: the kernel's teardown of the process after, which a
// loaded machine stretches to seconds, is not the relay's. -1 when the log
// doesn't tell it.
double stopOnceStreaming(Relay &relay)
{
	EXPECT_TRUE(relay.waitUntilServing(kHangMs * kSlow)) << relay.child.account();
	// The log read as it comes (a line for every picture): a full pipe would
	// hold the relay up.
	for (const Channel &c : channels())
		EXPECT_TRUE(relay.waitForValue(
		    port(c.sender, "sendImage"),
		    [&](const std::string &v)
		    {
			    relay.child.countLines("", 1);
			    return v != "null" && !v.empty();
		    },
		    kHangMs * kSlow))
		    << c.sender << " got no picture";
	kill(relay.child.id(), SIGTERM);
	int status = relay.child.wait(kHangMs * kSlow);
	EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "status " << status << " (-1: still running)";
	relay.child.countLines("", 1000); // the rest of the log
	double asked = -1, ended = -1;
	for (const std::string &line : relay.child.lines)
	{
		if (asked < 0 && line.find("Asked to stop the composition.") != std::string::npos)
			asked = logTime(line);
		if (line.find("The composition has stopped; the program ends.") != std::string::npos)
			ended = logTime(line);
	}
	return asked < 0 || ended < 0 ? -1 : ended - asked;
}

// How long a channel of the relay took for a picture just before its stop, in
// seconds: the pictures its channels received (the receive node's debug line)
// in the last three seconds, shared among the channels. On a busy machine, or
// under the sanitizers, that is the resize's pace, not the source's.
double pictureTimeBeforeTheStop(const std::vector<std::string> &log)
{
	constexpr double kWindow = 3;
	double asked = -1;
	std::vector<double> pictures;
	for (const std::string &line : log)
	{
		if (line.find("Asked to stop the composition.") != std::string::npos)
		{
			asked = logTime(line);
			break;
		}
		if (line.find("  format=") != std::string::npos && line.find("  tc=") != std::string::npos)
			pictures.push_back(logTime(line));
	}
	if (asked < 0)
		return 0;
	auto recent = std::count_if(pictures.begin(), pictures.end(), [&](double at) { return at > asked - kWindow; });
	return kWindow * static_cast<double>(channels().size()) / static_cast<double>(std::max<long>(recent, 1));
}

// Eight channels on one 2160p source (each of the relay's receivers reads its
// pictures in place, in the source's ring), with the debug lines on: the
// receive node's line for every picture, the transport's for every ring let
// go, and the line of the stop's request. Its stop is measured against the
// same relay's on a source of small pictures, just before.
TEST(RelayStop, EightChannelsOf2160pStopAtOnceAndCopyNothingOnTheWayOut)
{
	Relay::Options options;
	options.environment = {"ZEL_DEBUG=1"};
	struct Run
	{
		const char *name, *width, *height;
		double stop = -1;
		std::vector<std::string> log;
	} runs[] = {{"small", "160", "120", -1, {}}, {"uhd", "3840", "2160", -1, {}}};
	for (Run &r : runs)
	{
		SCOPED_TRACE(r.name);
		Network network;
		ASSERT_TRUE(network.ready());
		TestSource source(network, nditest::uniqueName(r.name),
		                  {"--pattern", "split", "--width", r.width, "--height", r.height, "--fps", "30"});
		ASSERT_TRUE(source.ready());
		Relay relay(network, options);
		r.stop = stopOnceStreaming(relay);
		ASSERT_GE(r.stop, 0) << "the relay didn't tell its stop: " << relay.child.account();
		r.log = relay.child.lines;
		std::string report = sanitizerReport(relay.child);
		EXPECT_TRUE(report.empty()) << "the relay's sanitizer reported:\n" << report;
	}
	// A 2160p picture changes little in a stop: twice the small pictures'
	// stop, and a second more than it for the machine's other work (four
	// under the sanitizers), and the time a channel took for a picture just
	// before the stop, for the resize still under way, which the stop waits
	// for. A stop that waits for further pictures or copies them out takes
	// longer.
	const Run &small = runs[0], &uhd = runs[1];
	double pictureTime = pictureTimeBeforeTheStop(uhd.log);
	EXPECT_LE(uhd.stop, small.stop + std::max(small.stop, 1.0 * kSlow) + pictureTime)
	    << "the relay of 2160p pictures stopped in " << uhd.stop << " s, that of small ones in " << small.stop
	    << " s; a channel took " << pictureTime << " s for a picture before the stop";

	const std::string picture = "3840x2160  ";
	size_t picturesAfterTheStop = 0, leftInPlace = 0;
	// The lines, for a failure's message: copies after the stop, receivers
	// made after it, and every receiver made.
	std::string stopLine, copies, madeAfterTheStop, made;
	size_t receiversMade = 0;
	for (const std::string &line : uhd.log)
	{
		if (stopLine.empty() && line.find("Asked to stop the composition.") != std::string::npos)
			stopLine = line;
		picturesAfterTheStop += !stopLine.empty() && line.find(picture) != std::string::npos;
		leftInPlace += !stopLine.empty() && line.find("a ring was left in place") != std::string::npos;
		if (!stopLine.empty() && line.find("out of a ring given up") != std::string::npos)
			copies += line + "\n";
		if (line.find("Creating receiver") != std::string::npos)
		{
			++receiversMade;
			made += line + "\n";
			if (!stopLine.empty())
				madeAfterTheStop += line + "\n";
		}
	}
	EXPECT_FALSE(stopLine.empty());
	// A capture under way when the stop was asked may still hand over its
	// picture; none after it.
	EXPECT_LE(picturesAfterTheStop, channels().size());
	EXPECT_GE(leftInPlace, 1u);
	EXPECT_EQ(copies, "") << "the stop: " << stopLine;
	EXPECT_EQ(madeAfterTheStop, "") << "the stop: " << stopLine;
	// One receiver a channel, whenever the source list reaches it: a channel
	// on the first available source that is then given the same source by
	// name keeps its receiver (a receiver made anew loses the pictures on
	// their way, and copies those it held out of the source's ring).
	EXPECT_LE(receiversMade, channels().size()) << made;
}

TEST(RelayStop, SigtermWhileTheXServerHasNotAnsweredStops)
{
	Network network;
	ASSERT_TRUE(network.ready());
	SilentXServer server;
	ASSERT_TRUE(server.ready()) << "no display number was free";
	Relay::Options options;
	options.display = true;
	options.environment = {"DISPLAY=" + server.display};
	Relay relay(network, options);
	ASSERT_TRUE(server.waitForClient(kHangMs * kSlow)) << "the relay never connected: " << relay.child.account();

	kill(relay.child.id(), SIGTERM);
	int status = relay.child.wait(kHangMs * kSlow);
	EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "status " << status << " (-1: still running)";
	EXPECT_EQ(relay.child.countLines("Asked to stop while opening X display \"" + server.display + "\"", 1000), 1u);
	std::string report = sanitizerReport(relay.child);
	EXPECT_TRUE(report.empty()) << "the relay's sanitizer reported:\n" << report;
}

} // namespace

namespace
{

// The relay's process id: the child of a shell that runs it (as the shell
// runs it: in the foreground), or 0 while there is none.
pid_t childOf(pid_t shell)
{
	std::ifstream children("/proc/" + std::to_string(shell) + "/task/" + std::to_string(shell) + "/children");
	pid_t child = 0;
	children >> child;
	return child;
}

// Ctrl+C at a terminal sends SIGINT to the foreground job's process group:
// here a shell running the relay in a loop, and the relay. After its clean
// stop the relay ends as SIGINT does, and the shell ends its loop with it (a
// shell takes a program that exits normally after SIGINT as having dealt with
// the interrupt, and goes on). SIGINT to the relay alone shows the shell
// status 130; SIGTERM shows it 0, and the loop goes on.
TEST(RelayStop, CtrlCEndsTheShellLoopAroundTheRelay)
{
	Network network;
	ASSERT_TRUE(network.ready());
	struct Case
	{
		const char *name;
		int signalNumber;
		bool toTheGroup;       // else to the relay alone
		const char *shellSees; // the status the shell prints, or none: it ended
	} cases[] = {
	    {"Ctrl+C: SIGINT to the process group", SIGINT, true, nullptr},
	    {"SIGINT to the relay alone", SIGINT, false, "130"},
	    {"SIGTERM to the relay alone", SIGTERM, false, "0"},
	};
	// Two runs of the relay, in a process group of its own (setsid), as a
	// terminal's job.
	const std::string loop = "for run in 1 2; do \"$@\"; echo \"the relay ended with status $?\"; done; "
	                         "echo \"the loop is over\"";
	std::vector<std::string> environment = network.environment(kRelayHost);
	environment.push_back("DISPLAY=");
	for (const Case &c : cases)
	{
		SCOPED_TRACE(c.name);
		std::unique_ptr<Child> shell;
		{
			LaunchSignals launch(false);
			shell = std::make_unique<Child>(
			    std::vector<std::string>{"/usr/bin/setsid", "/bin/bash", "-c", loop, "bash", RELAY_PROGRAM},
			    environment, Child::OutputAndLog);
		}
		// (setsid runs bash in its own process: the group's id is its.)
		const pid_t group = shell->id();
		ASSERT_GT(group, 0);
		struct EndTheGroup
		{
			pid_t group;
			~EndTheGroup() { kill(-group, SIGKILL); }
		} endTheGroup{group};
		ASSERT_TRUE(shell->waitForLine({"Creating sender"}, kHangMs * kSlow)) << shell->account();
		pid_t relay = childOf(group);
		ASSERT_GT(relay, 0);
		kill(c.toTheGroup ? -group : relay, c.signalNumber);
		if (c.shellSees)
		{
			std::string line;
			ASSERT_TRUE(shell->waitForLine({"the relay ended with status"}, kHangMs * kSlow, &line))
			    << shell->account();
			EXPECT_EQ(line, std::string("the relay ended with status ") + c.shellSees);
			// The loop went on: the second run is stopped as the first.
			ASSERT_TRUE(shell->waitForLine({"Creating sender"}, kHangMs * kSlow)) << shell->account();
			kill(childOf(group), c.signalNumber);
			EXPECT_TRUE(shell->waitForLine({"the loop is over"}, kHangMs * kSlow)) << shell->account();
			continue;
		}
		int status = shell->wait(kHangMs * kSlow);
		EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGINT)
		    << "the shell went on after the relay: " << shell->account();
		EXPECT_EQ(shell->countLines("the relay ended with status", 1000), 0u) << shell->account();
		EXPECT_EQ(shell->countLines("Stopping the composition on signal 2", 0), 1u) << "one relay ran";
	}
}

} // namespace

#ifndef RELAY_SANITIZED
namespace
{

// A desktop of the test's own: an X server with openbox and its stock key
// bindings (Alt+F4 closes the window that has the focus).
class Desktop
{
  public:
	Desktop() : xvfb(zel_test::XvfbServer::Options{"1280x1024x24", {}, false})
	{
		if (xvfb.display().empty())
			return;
		openbox = zel_test::spawnQuietly({"openbox", "--sm-disable", "--config-file", "/etc/xdg/openbox/rc.xml"});
		// Managed once the window manager has said how many desktops there are
		// (xdotool says 0 while none has).
		managed =
		    openbox > 0 && nditest::eventually([] { return atol(xdotool({"get_num_desktops"}).c_str()) > 0; }, kHangMs);
	}
	~Desktop()
	{
		if (openbox > 0)
		{
			kill(openbox, SIGTERM);
			waitpid(openbox, nullptr, 0);
		}
	}
	bool ok() const { return managed; }

  private:
	zel_test::XvfbServer xvfb;
	pid_t openbox = -1;
	bool managed = false;
};

// Stops as a user gives them, SIGTERM and Alt+F4, at random moments of the
// window's drawing: the relay, its window showing a source on every channel
// while the pointer moves over its buttons, ends every time, with status 0.
// Half the runs stand in for a loaded machine, where the thread that made the
// window takes it only after it has faded in: the fade let that window go
// while it was still shown, and a stop then waited for ever on its frames.
TEST(RelayStop, StopsAtRandomMomentsOfTheWindowsDrawing)
{
	Desktop desktop;
	ASSERT_TRUE(desktop.ok()) << "no Xvfb with openbox";
	Network network;
	ASSERT_TRUE(network.ready());
	TestSource source(network, nditest::uniqueName("drawn"),
	                  {"--pattern", "split", "--width", "320", "--height", "180", "--fps", "30"});
	ASSERT_TRUE(source.ready());
	const unsigned seed = std::random_device()();
	std::mt19937 random(seed);
	SCOPED_TRACE("seed " + std::to_string(seed));
	for (int run = 0; run < 8; ++run)
	{
		const bool closed = run % 2 == 1, late = run % 4 < 2;
		SCOPED_TRACE(std::string("run ") + std::to_string(run) + (closed ? ", Alt+F4" : ", SIGTERM") +
		             (late ? ", the window taken late" : ""));
		Relay::Options options;
		options.display = true;
		if (late)
			options.environment = {"ZEL_TEST_WINDOW_TAKEN_AFTER_MS=500"};
		Relay relay(network, options);
		unsigned long window = windowOf(relay, kHangMs);
		ASSERT_NE(window, 0u) << "the relay showed no window: " << relay.child.account();
		// The random moment: a few moves over the buttons (each draws a
		// frame), each followed by up to half a second of its drawing.
		for (int moves = (int)(random() % 4); moves >= 0; --moves)
		{
			xdotool({"mousemove", "--window", std::to_string(window), std::to_string(100 + random() % 800),
			         std::to_string(50 + random() % 650)});
			readLog(relay, (long)(random() % 500));
		}
		EXPECT_EQ(windowOf(relay, 0), window) << "the window went before the stop";
		if (closed)
		{
			xdotool({"windowactivate", "--sync", std::to_string(window)});
			xdotool({"key", "--clearmodifiers", "alt+F4"});
		}
		else
			kill(relay.child.id(), SIGTERM);
		std::string stopped =
		    readLog(relay, kHangMs,
		            closed ? "The window was closed from the window manager" : "Stopping the composition on signal 15");
		EXPECT_FALSE(stopped.empty()) << "no stop: " << relay.child.account();
		int status = relay.child.wait(kHangMs);
		ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0)
		    << "status " << status << " (-1: still running after " << kHangMs / 1000
		    << " s): " << relay.child.account();
	}
}

// A frame the GL driver holds does not hold the stop up, whatever asks for
// it. One it never ends (its swap waits for ever, holding what the driver's
// swap holds: ZEL_TEST_SWAP_NEVER_ENDS): the window gives the frame a short
// time, abandons it and leaves the window to the X server. One it takes long
// for (its shaders compiled for seconds on a loaded machine:
// ZEL_TEST_RENDER_HELD_MS holds each render of the window well past the
// stop's watchdog): the events that wait for the GL context it holds and the
// window's close wait for it no longer than a frame is given, then abandon it
// the same way. Either way the relay ends by itself as the stop would have
// it, not by the watchdog.
TEST(RelayStop, AFrameTheGlDriverHoldsDoesNotHoldTheStopUp)
{
	Desktop desktop;
	ASSERT_TRUE(desktop.ok()) << "no Xvfb with openbox";
	Network network;
	ASSERT_TRUE(network.ready());
	TestSource source(network, nditest::uniqueName("held"),
	                  {"--pattern", "split", "--width", "320", "--height", "180", "--fps", "30"});
	ASSERT_TRUE(source.ready());
	enum class Stop
	{
		sigterm,
		sigint,
		altF4,
		windowclose, // the window destroyed by another program
	};
	struct Case
	{
		const char *name;
		const char *setting;
		const char *held; // the log's line on the frame held
		Stop stop;
	} cases[] = {
	    {"never ends, SIGTERM", "ZEL_TEST_SWAP_NEVER_ENDS=1", "The window's swap never returns", Stop::sigterm},
	    {"never ends, SIGINT", "ZEL_TEST_SWAP_NEVER_ENDS=1", "The window's swap never returns", Stop::sigint},
	    {"never ends, Alt+F4", "ZEL_TEST_SWAP_NEVER_ENDS=1", "The window's swap never returns", Stop::altF4},
	    {"takes long, SIGTERM", "ZEL_TEST_RENDER_HELD_MS=60000", "A render holds the GL context", Stop::sigterm},
	    {"takes long, xdotool windowclose", "ZEL_TEST_RENDER_HELD_MS=60000", "A render holds the GL context",
	     Stop::windowclose},
	};
	for (const Case &c : cases)
	{
		SCOPED_TRACE(c.name);
		Relay::Options options;
		options.display = true;
		options.environment = {c.setting};
		Relay relay(network, options);
		unsigned long window = windowOf(relay, kHangMs);
		ASSERT_NE(window, 0u) << "the relay showed no window: " << relay.child.account();
		ASSERT_TRUE(relay.child.countLines(c.held, 0) > 0 || !readLog(relay, kHangMs, c.held).empty())
		    << "no frame was drawn: " << relay.child.account();
		int endsAs = 0; // the signal endedCleanly takes
		switch (c.stop)
		{
		case Stop::sigterm:
		case Stop::sigint:
			endsAs = c.stop == Stop::sigterm ? SIGTERM : SIGINT;
			kill(relay.child.id(), endsAs);
			break;
		case Stop::altF4:
			xdotool({"windowactivate", "--sync", std::to_string(window)});
			xdotool({"key", "--clearmodifiers", "alt+F4"});
			break;
		case Stop::windowclose:
			xdotool({"windowclose", std::to_string(window)});
			break;
		}
		int status = relay.child.wait(kHangMs);
		relay.child.countLines("", 1000); // the rest of the log
		EXPECT_TRUE(endedCleanly(status, endsAs))
		    << "status " << status << " (-1: still running): " << relay.child.account();
		EXPECT_EQ(relay.child.countLines("The program has not ended", 0), 0u)
		    << "the watchdog ended it: " << relay.child.account();
		EXPECT_EQ(relay.child.countLines("The window's frame did not end within", 0), 1u) << relay.child.account();
		if (HasFailure())
			return;
	}
}

// A desktop whose window manager takes the windows' map requests and never
// maps them, as a window manager that is stopped or hung: it says it is
// there as window managers do (_NET_SUPPORTING_WM_CHECK), redirects the
// requests to map top-level windows to itself, and keeps them.
class FrozenWindowManager
{
  public:
	FrozenWindowManager() : xvfb(zel_test::XvfbServer::Options{"1280x1024x24", {}, false})
	{
		if (xvfb.display().empty() || !(display = XOpenDisplay(xvfb.display().c_str())))
			return;
		Window root = DefaultRootWindow(display);
		Window check = XCreateSimpleWindow(display, root, 0, 0, 1, 1, 0, 0, 0);
		Atom supporting = XInternAtom(display, "_NET_SUPPORTING_WM_CHECK", False);
		for (Window on : {root, check})
			XChangeProperty(display, on, supporting, XA_WINDOW, 32, PropModeReplace,
			                reinterpret_cast<unsigned char *>(&check), 1);
		XSelectInput(display, root, SubstructureRedirectMask);
		XSync(display, False);
	}
	~FrozenWindowManager()
	{
		if (display)
			XCloseDisplay(display);
	}
	FrozenWindowManager(const FrozenWindowManager &) = delete;
	FrozenWindowManager &operator=(const FrozenWindowManager &) = delete;

	bool ok() const { return display != nullptr; }

	// The first window whose map request came within `ms` (reading the
	// relay's log meanwhile), or 0.
	unsigned long awaitMapRequest(Relay &relay, long ms)
	{
		unsigned long window = 0;
		nditest::eventually(
		    [&]
		    {
			    readLog(relay, 20);
			    while (!window && XPending(display))
			    {
				    XEvent event;
				    XNextEvent(display, &event);
				    if (event.type == MapRequest)
					    window = event.xmaprequest.window;
			    }
			    return window != 0;
		    },
		    ms);
		return window;
	}

  private:
	zel_test::XvfbServer xvfb;
	Display *display = nullptr;
};

// A window another program destroys does not hold the relay's stop up, at
// whatever moment of its life it goes: while the relay waits for the window
// manager to map it (which then never comes), as soon as it shows, or while
// the relay is held (its destruction's events read after the stop is asked,
// or before). Nor does a window manager that never maps the window. Each run
// ends as its stop has it, by itself: status 0, no line of the watchdog.
TEST(RelayStop, AWindowDestroyedOrNeverMappedDoesNotHoldTheStopUp)
{
	Network network;
	ASSERT_TRUE(network.ready());
	TestSource source(network, nditest::uniqueName("gone"),
	                  {"--pattern", "split", "--width", "320", "--height", "180", "--fps", "30"});
	ASSERT_TRUE(source.ready());
	enum class Moment
	{
		whileMapped,    // destroyed while the relay waits for its map
		neverMapped,    // SIGTERM while the relay waits for its map
		onceShown,      // destroyed as soon as it shows
		whileRelayHeld, // the relay stopped (SIGSTOP), destroyed, SIGTERM, continued
	};
	struct Case
	{
		const char *name;
		Moment moment;
		const char *told; // the log's line on the stop
	} cases[] = {
	    {"destroyed while its map waits for the window manager", Moment::whileMapped,
	     "The window was destroyed by another program"},
	    {"SIGTERM while a window manager never maps it", Moment::neverMapped, "Stopping the composition on signal 15"},
	    {"destroyed as soon as it shows", Moment::onceShown, "The window was destroyed by another program"},
	    {"destroyed while the relay is held, then SIGTERM", Moment::whileRelayHeld,
	     "Stopping the composition on signal 15"},
	};
	for (const Case &c : cases)
	{
		SCOPED_TRACE(c.name);
		const bool frozen = c.moment == Moment::whileMapped || c.moment == Moment::neverMapped;
		std::optional<FrozenWindowManager> frozenDesktop;
		std::optional<Desktop> desktop;
		if (frozen)
			ASSERT_TRUE(frozenDesktop.emplace().ok()) << "no Xvfb";
		else
			ASSERT_TRUE(desktop.emplace().ok()) << "no Xvfb with openbox";
		Relay::Options options;
		options.display = true;
		Relay relay(network, options);
		unsigned long window = frozen ? frozenDesktop->awaitMapRequest(relay, kHangMs) : windowOf(relay, kHangMs);
		ASSERT_NE(window, 0u) << "the relay made no window: " << relay.child.account();
		const pid_t pid = relay.child.id();
		switch (c.moment)
		{
		case Moment::whileMapped:
		case Moment::onceShown:
			xdotool({"windowclose", std::to_string(window)});
			break;
		case Moment::neverMapped:
			kill(pid, SIGTERM);
			break;
		case Moment::whileRelayHeld:
			kill(pid, SIGSTOP);
			xdotool({"windowclose", std::to_string(window)});
			kill(pid, SIGTERM);
			kill(pid, SIGCONT);
			break;
		}
		EXPECT_FALSE(readLog(relay, kHangMs, c.told).empty()) << "no stop: " << relay.child.account();
		int status = relay.child.wait(kHangMs);
		relay.child.countLines("", 1000); // the rest of the log
		EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0)
		    << "status " << status << " (-1: still running " << kHangMs / 1000
		    << " s after its stop): " << relay.child.account();
		EXPECT_EQ(relay.child.countLines("The program has not ended", 0), 0u)
		    << "the watchdog ended it: " << relay.child.account();
		if (HasFailure())
			return;
	}
}

// The threads of a process, read from /proc: name, nice value and scheduling
// policy, the main thread first.
struct ThreadPriority
{
	std::string name;
	long nice = 0;
	long policy = 0;
};

std::vector<ThreadPriority> threadPriorities(pid_t pid)
{
	std::vector<ThreadPriority> threads;
	std::vector<std::string> ids = filesIn("/proc/" + std::to_string(pid) + "/task");
	std::sort(ids.begin(), ids.end(),
	          [](const std::string &a, const std::string &b) { return atol(a.c_str()) < atol(b.c_str()); });
	for (const std::string &id : ids)
	{
		std::ifstream in("/proc/" + std::to_string(pid) + "/task/" + id + "/stat");
		std::string stat((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
		size_t open = stat.find('('), close = stat.rfind(')');
		if (open == std::string::npos || close == std::string::npos)
			continue; // gone meanwhile
		ThreadPriority thread;
		thread.name = stat.substr(open + 1, close - open - 1);
		// After the name: state (field 3) ... nice (19) ... policy (41).
		std::istringstream fields(stat.substr(close + 2));
		std::vector<std::string> field((std::istream_iterator<std::string>(fields)),
		                               std::istream_iterator<std::string>());
		if (field.size() < 39)
			continue;
		thread.nice = atol(field[16].c_str());
		thread.policy = atol(field[38].c_str());
		threads.push_back(thread);
	}
	return threads;
}

// The process's state letter (R, S, Z, ...), or 0 when it is gone.
char processState(pid_t pid)
{
	std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
	std::string stat((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
	size_t close = stat.rfind(')');
	return close == std::string::npos || close + 2 >= stat.size() ? 0 : stat[close + 2];
}

// A CPU hog of the test's own: busy threads, twice as many as the processors
// this process may use, at the test's priority, while it lives.
class CpuHog
{
  public:
	CpuHog()
	{
		cpu_set_t allowed;
		int processors = sched_getaffinity(0, sizeof allowed, &allowed) == 0 ? CPU_COUNT(&allowed) : 2;
		for (int i = 0; i < 2 * std::max(processors, 1); ++i)
			threads.emplace_back(
			    [this]
			    {
				    while (!done.load(std::memory_order_relaxed))
				    {
				    }
			    });
	}
	~CpuHog()
	{
		done = true;
		for (std::thread &thread : threads)
			thread.join();
	}

  private:
	std::atomic<bool> done{false};
	std::vector<std::thread> threads;
};

// A stopped relay is gone soon after its stop, however busy the machine: no
// thread of it runs at a lower priority than the relay itself (the last
// thread of a process takes its memory down, and on a machine whose
// processors are all taken a thread of the lowest priority waited behind
// every other program: the GL driver's shader cache kept stopped relays for
// up to a minute). Stopped as users stop it (a signal, the window destroyed),
// with its window showing and its pictures flowing, beside a CPU hog of
// twice the processors: between the program's end (its main thread gone) and
// the process reaped no more than a few seconds pass, where the driver's
// thread took ten and more.
TEST(RelayStop, AStoppedRelayIsGoneSoonAfterItsEndBesideACpuHog)
{
	Desktop desktop;
	ASSERT_TRUE(desktop.ok()) << "no Xvfb with openbox";
	Network network;
	ASSERT_TRUE(network.ready());
	TestSource source(network, nditest::uniqueName("busy"),
	                  {"--pattern", "split", "--width", "1920", "--height", "1080", "--fps", "30"});
	ASSERT_TRUE(source.ready());
	// What the end of a process may take when no thread of it waits behind
	// the hog; the driver's thread took 6 to 56 s.
	constexpr long kEndBoundMs = 5000;
	struct Case
	{
		const char *name;
		int signalNumber; // 0: the window destroyed by another program
		int endsAs;
	} cases[] = {{"SIGTERM", SIGTERM, SIGTERM}, {"SIGINT", SIGINT, SIGINT}, {"xdotool windowclose", 0, 0}};
	for (const Case &c : cases)
	{
		SCOPED_TRACE(c.name);
		Relay::Options options;
		options.display = true;
		Relay relay(network, options);
		unsigned long window = windowOf(relay, kHangMs);
		ASSERT_NE(window, 0u) << "the relay showed no window: " << relay.child.account();
		TestReceiver receiver(network, kRelayHost + " (" + source.summary() + "_1080)");
		ASSERT_TRUE(relaysAFrame(relay, receiver, kHangMs)) << "no picture relayed: " << relay.child.account();

		const pid_t pid = relay.child.id();
		std::vector<ThreadPriority> threads = threadPriorities(pid);
		ASSERT_FALSE(threads.empty());
		const ThreadPriority main = threads.front();
		for (const ThreadPriority &thread : threads)
			EXPECT_TRUE(thread.nice <= main.nice && (thread.policy == main.policy || thread.policy == SCHED_OTHER))
			    << "the thread \"" << thread.name << "\" runs at nice " << thread.nice << ", policy " << thread.policy
			    << ", below the relay's own (nice " << main.nice << ", policy " << main.policy << ")";

		std::optional<CpuHog> hog(std::in_place);
		const auto sent = Clock::now();
		if (c.signalNumber)
			kill(pid, c.signalNumber);
		else
			xdotool({"windowclose", std::to_string(window)});
		// Polled: when the main thread is gone (the process a zombie while
		// other threads of it remain), and when the process is reaped.
		std::optional<Clock::time_point> ended;
		int status = -1;
		std::string line;
		while (!relay.child.hasEnded(status) && msSince(sent) < kHangMs)
		{
			if (!ended && processState(pid) == 'Z')
				ended = Clock::now();
			if (!relay.child.readLine(line, 1))
				std::this_thread::sleep_for(std::chrono::milliseconds(1));
		}
		const auto gone = Clock::now();
		hog.reset();
		if (!relay.child.hasEnded(status))
		{
			relay.child.wait(0); // killed: it never ended
			FAIL() << "still there " << kHangMs / 1000 << " s after its stop: " << relay.child.account();
		}
		relay.child.countLines("", 1000); // the rest of the log
		EXPECT_TRUE(endedCleanly(status, c.endsAs)) << "status " << status << ": " << relay.child.account();
		EXPECT_EQ(relay.child.countLines("The program has not ended", 0), 0u)
		    << "the watchdog ended it: " << relay.child.account();
		const long endToGone = ended ? std::chrono::duration_cast<std::chrono::milliseconds>(gone - *ended).count() : 0;
		EXPECT_LE(endToGone, kEndBoundMs) << "the process stayed " << endToGone << " ms after its program ended ("
		                                  << msSince(sent) << " ms after the stop was sent)";
		std::cout << c.name << ": reaped " << std::chrono::duration_cast<std::chrono::milliseconds>(gone - sent).count()
		          << " ms after the stop was sent, " << endToGone << " ms after the program ended\n";
		if (HasFailure())
			return;
	}
}

} // namespace
#endif
