// SIGTERM while all eight channels stream: the relay stops within a few
// seconds (on a machine so loaded that the relay took longer than that to
// start, within twice its start), cleanly, every time. In the sanitizer trees the same runs also
// show that stopping leaks nothing (AddressSanitizer) and races nowhere
// (ThreadSanitizer). And SIGTERM while the relay is still waiting for an X
// server that has taken its connection but not answered stops it too.
#include "RelaySilentXServer.h"
#include "RelayTestSupport.h"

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
