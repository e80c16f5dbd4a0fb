// The relay of this version between programs of the version before (the
// wire's version 1, on machines not yet updated; built from the history
// beside this tree, see tests/ndi/CMakeLists.txt): its eight channels take an
// old test source, and an old test receiver takes their output. Nobody logs
// an error: the old source least of all, which every channel of a starting
// relay greets.
#include "RelayTestSupport.h"

#include "../ndi/NdiVersionBefore.h"

#include <csignal>

using namespace relaytest;

TEST(RelayVersions, TheRelayRelaysASourceOfTheVersionBeforeToAReceiverOfItWithoutAnError)
{
#ifdef NDI_V1_MISSING
	NDI_V1_SKIP_MISSING();
#else
	Network network;
	ASSERT_TRUE(network.ready()) << "no registry of the test's own could be started";
	const std::string name = nditest::uniqueName("old");
	Child source(
	    {NDI_V1_SOURCE, "--name", name, "--pattern", "quad", "--width", "640", "--height", "360", "--fps", "10"},
	    network.environment(kSourcesHost), Child::OutputAndLog);
	std::string ready;
	ASSERT_TRUE(source.waitForLine({"\"event\":\"ready\""}, kHangMs, &ready));
	const std::string summary = sourceSummary(name, jsonString(jsonMember(ready, "url")).value_or(""));

	Relay relay(network);
	ASSERT_TRUE(relay.waitUntilServing(kHangMs))
	    << "the relay's control endpoint never answered: " << relay.child.account();
	for (const Channel &c : channels())
		ASSERT_TRUE(relay.waitForText(port(c.sender, "sourceName"), summary + "_1080", kHangMs)) << c.sender;
	// Every channel's receiver is served.
	EXPECT_TRUE(
	    source.waitForLine({"\"event\":\"connections\",\"count\":" + std::to_string(channels().size())}, kHangMs));

	Child receiver({NDI_V1_RECEIVER, "--source", kRelayHost + " (" + summary + "_1080)", "--frames", "3",
	                "--timeout-ms", std::to_string(kHangMs), "--width", "1920", "--height", "1080", "--expect-pattern",
	                "quad", "--source-size", "640x360"},
	               network.environment(kObserverHost), Child::OutputAndLog);
	EXPECT_TRUE(receiver.waitForLine({"passed, 0 failed"}, 2 * kHangMs)) << testing::PrintToString(receiver.lines);
	EXPECT_EQ(receiver.wait(kHangMs), 0);

	EXPECT_EQ(source.stop(SIGTERM), 0);
	EXPECT_EQ(nditest::transportErrors(source, true), std::vector<std::string>{});
	EXPECT_EQ(nditest::transportErrors(receiver, true), std::vector<std::string>{});
	EXPECT_EQ(nditest::transportErrors(relay.child, false), std::vector<std::string>{});
#endif
}
