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
// and the stop takes no longer than the start.
#include "RelaySilentXServer.h"
#include "RelayTestSupport.h"

#include <csignal>
#include <fstream>
#include <memory>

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
		const long startMs = msSince(launched), boundMs = std::max(5000 * kSlow, 2 * startMs);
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
		    << "status " << status << " after " << stoppedMs << " ms";
		EXPECT_LT(stoppedMs, boundMs) << "the relay started in " << startMs << " ms";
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
			EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0)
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
// nothing blocked by the test: the relay still stops cleanly and promptly.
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
			EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0)
			    << "status " << status << " (-1: still running) after " << stopMs
			    << " ms; when signalled: " << probe.signalLines << relay->child.account();
			// The rest of the start is cut short: no node, no network.
			EXPECT_LT(stopMs, 5000 * kSlow) << "when signalled: " << probe.signalLines;
			std::string report = sanitizerReport(relay->child);
			EXPECT_TRUE(report.empty()) << "the relay's sanitizer reported:\n" << report;
			if (HasFailure())
				return;
		}
		EXPECT_TRUE(landed) << "no signal came while the libraries were loading in 5 launches";
	}
}
#endif

// Eight channels on one 2160p source (each of the relay's receivers reads its
// pictures in place, in the source's ring), with the debug lines on: the
// receive node's line for every picture, the transport's for every ring let
// go, and the line of the stop's request.
TEST(RelayStop, EightChannelsOf2160pStopAtOnceAndCopyNothingOnTheWayOut)
{
	Network network;
	ASSERT_TRUE(network.ready());
	TestSource source(network, nditest::uniqueName("uhd"),
	                  {"--pattern", "split", "--width", "3840", "--height", "2160", "--fps", "30"});
	ASSERT_TRUE(source.ready());
	auto launched = Clock::now();
	Relay::Options options;
	options.environment = {"ZEL_DEBUG=1"};
	Relay relay(network, options);
	ASSERT_TRUE(relay.waitUntilServing(kHangMs * kSlow)) << relay.child.account();
	for (const Channel &c : channels())
		ASSERT_TRUE(relay.waitForValue(
		    port(c.sender, "sendImage"), [](const std::string &v) { return v != "null" && !v.empty(); },
		    kHangMs * kSlow))
		    << c.sender << " got no picture";
	// From the launch until every channel sends the source's pictures.
	const long startMs = msSince(launched);

	auto asked = Clock::now();
	kill(relay.child.id(), SIGTERM);
	int status = relay.child.wait(kHangMs * kSlow);
	const long stopMs = msSince(asked);
	EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "status " << status << " (-1: still running)";
	EXPECT_LE(stopMs, startMs) << "the stop took longer than the start";

	relay.child.countLines("", 1000); // the rest of the log
	const std::string picture = "3840x2160  ";
	size_t picturesAfterTheStop = 0, leftInPlace = 0;
	// The lines, for a failure's message: copies after the stop, receivers
	// made after it, and every receiver made.
	std::string stopLine, copies, madeAfterTheStop, made;
	size_t receiversMade = 0;
	for (const std::string &line : relay.child.lines)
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
	std::string report = sanitizerReport(relay.child);
	EXPECT_TRUE(report.empty()) << "the relay's sanitizer reported:\n" << report;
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
