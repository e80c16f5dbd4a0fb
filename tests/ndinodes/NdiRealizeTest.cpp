// The shared finder and the resolving of partly given sources, against
// senders of this process, one on another loopback address, and the test
// source program as a sender of another process.
#include "NdiNodesTestSupport.h"

#include "ZelNdi.h"

#include <gtest/gtest.h>

#include <optional>

using namespace ndinodes;
using nditest::Child;

namespace
{

bool sees(const std::string &fullName)
{
	ZelList_ZelNdiSource list = ZelNdi_getSources();
	ZelList_ZelNdiSource_retain(list);
	bool found = false;
	for (uint64_t i = 1; i <= ZelListGetCount_ZelNdiSource(list); ++i)
		found |= fullName == ZelListGetValue_ZelNdiSource(list, i).name;
	ZelList_ZelNdiSource_release(list);
	return found;
}

// "name|host:port" of the resolved source, or "none".
std::string realized(ZelNdiSource given)
{
	ZelNdiSource result = {nullptr, nullptr, -1};
	if (!ZelNdiSource_realize(given, &result))
	{
		EXPECT_EQ(-1, result.port) << "the result place was written";
		return "none";
	}
	ZelNdiSource_retain(result);
	std::string s = std::string(result.name ? result.name : "NULL") + "|" + (result.ipAddress ? result.ipAddress : "") +
	                ":" + std::to_string(result.port);
	ZelNdiSource_release(result);
	return s;
}

std::string expected(const TestSender &sender)
{
	return sender.fullName() + "|" + sender.url();
}

struct SharedFinder
{
	SharedFinder() { ZelNdi_use(); }
	~SharedFinder() { ZelNdi_disuse(); }
};

} // namespace

TEST(Realize, TheFirstAvailableSourceIsNeverOneOfThisProcesssOwnSenders)
{
	SharedFinder finder;
	ZelNdiSource empty = {nullptr, nullptr, 0};
	EXPECT_EQ("none", realized(empty)) << "nothing on the network";

	// The relay's outputs share one name at start; none of them is picked.
	TestSender own1("relay output"), own2("relay output");
	ASSERT_TRUE(eventually([&] { return sees(own1.fullName()); }, kHangMs));
	ASSERT_TRUE(eventually([&] { return ZelListGetCount_ZelNdiSource(ZelNdi_getSources()) == 2; }, kHangMs));
	EXPECT_EQ("none", realized(empty));

	Child other({NDI_TEST_SOURCE, "--name", "camera of another program", "--fps", "1"});
	std::string line;
	ASSERT_TRUE(other.waitForLine({"\"ready\""}, kHangMs, &line));
	ASSERT_TRUE(eventually([] { return sees("ndi-test-host (camera of another program)"); }, kHangMs));
	EXPECT_EQ(0u, realized(empty).find("ndi-test-host (camera of another program)|127.0.0.1:"));
	// By name, this process's own senders are found like any other.
	EXPECT_EQ(0u, realized(source("ndi-test-host (relay output)", nullptr, 0)).find("ndi-test-host (relay output)|"));
}

// Relays' outputs of this version say what they are when they announce
// themselves; those of an older version say nothing and are known by their
// names; sources of this version say they relay nothing, whatever their
// names. Only a sender that is no relay's output is "the first available":
// another relay's output, or one of this relay's own just withdrawn (no
// longer its own, still listed for a moment), would be relayed back and
// forth, its name growing without end.
TEST(Realize, TheFirstAvailableSourceIsNeverARelaysOutput)
{
	SharedFinder finder;
	ASSERT_TRUE(ZelNdi_find_wait_for_registry(kHangMs, nullptr, 0));
	ZelNdiSource empty = {nullptr, nullptr, 0};
	struct Case
	{
		const char *what;
		const char *name;
		const char *members;
		bool taken;
	} cases[] = {
	    {"a relay's output", "studio (Cam) (10.0.0.1:5961)_1080", ",\"relay\":true", false},
	    {"a relay's output under its provisional name", "ndi-relay-1080", ",\"relay\":true", false},
	    {"a relay's output of an older version", "studio (Cam) (10.0.0.1:5961)_1080", "", false},
	    {"an older relay's output before its channel has a source", "ndi-relay-1080", "", false},
	    {"an older relay's output while its channel takes the first available source",
	     "First available public source_1080", "", false},
	    {"a source named like a relay's output that says it relays nothing", "studio (Cam) (10.0.0.1:5961)_1080",
	     ",\"relay\":false", true},
	    {"a source of an older version", "Cam", "", true},
	    {"a source of an older version whose name ends as a relay's output does", "Studio_1080", "", true},
	    {"a relay member that is no boolean says nothing: the name tells", "Cam", ",\"relay\":\"yes\"", true},
	    {"a relay member that is no boolean says nothing: the name tells, too", "studio (Cam) (10.0.0.1:5961)_1080",
	     ",\"relay\":1", false},
	};
	int row = 0;
	for (const Case &c : cases)
	{
		std::optional<AnnouncedSender> neighbour;
		neighbour.emplace("neighbour-" + std::to_string(++row), c.name, c.members);
		std::string fullName = neighbour->fullName();
		ASSERT_TRUE(eventually([&] { return sees(fullName); }, kHangMs)) << c.what;
		EXPECT_EQ(c.taken ? fullName + "|" + AnnouncedSender::kUrl : "none", realized(empty)) << c.what;
		// By name, a relay's output is found like any other.
		EXPECT_EQ(fullName + "|" + AnnouncedSender::kUrl, realized(source(fullName.c_str(), nullptr, 0))) << c.what;
		neighbour.reset();
		ASSERT_TRUE(eventually([&] { return !sees(fullName); }, kHangMs)) << c.what;
	}
}

// Where an announcement does not say whether it relays (a sender of the
// version before, a registry of the version before, which drops what it
// says), only the names a relay gives its outputs tell a relay's output: a
// source's summary with its address, then "_1080"; the first available
// source's placeholder, then "_1080"; and the provisional name a channel's
// sender has before it has a source. A source's own name that merely ends
// in "_1080" is a source's.
TEST(Realize, OnlyTheNamesARelayGivesItsOutputsTellOneWhenItsAnnouncementDoesNot)
{
	struct Case
	{
		const char *name;
		bool relayOutput;
	} cases[] = {
	    {"relay (studio (Camera) (127.0.0.1:46199)_1080)", true},
	    {"relay (relay2 (studio (Camera) (10.0.0.1:5961)_1080) (10.0.0.2:40000)_1080)", true},
	    {"relay ( (10.0.0.1:5961)_1080)", true},
	    {"relay (First available public source_1080)", true},
	    {"relay (ndi-relay-1080)", true},
	    {"studio (Studio_1080)", false},
	    {"studio (Studio Cam_1080)", false},
	    {"studio (Studio (B)_1080)", false},
	    {"studio (Camera (10.0.0.1)_1080)", false},
	    {"studio (Camera (10.0.0.1:)_1080)", false},
	    {"studio (Camera (:5961)_1080)", false},
	    {"studio (Camera (10.0.0.1:99999)_1080)", false},
	    {"studio (Camera (10.0.0.1:59x1)_1080)", false},
	    {"studio (Camera (10.0.0.1:5961)_1080 B)", false},
	    {"studio (Camera (10.0.0.1:5961)_720)", false},
	    {"studio (First available public source)", false},
	    {"studio (my ndi-relay-1080)", false},
	    {"studio (Camera)", false},
	    {"", false},
	};
	for (const Case &c : cases)
	{
		NDIlib_Source source = {c.name, "10.0.0.9:5961"};
		// Without a finder the source says nothing: its name tells.
		EXPECT_EQ(ZelNdi_isRelayOutput(nullptr, &source), c.relayOutput) << c.name;
	}
}

TEST(Realize, EachRuleAgainstAnnouncedSenders)
{
	SharedFinder finder;
	TestSender camera("CAMERA (OUT 1)"), cam1("Cam1"), camBracket("Cam[1]");
	setenv("ZEL_NDI_BIND_ADDRESS", "127.0.0.2", 1);
	TestSender zed("Zed");
	unsetenv("ZEL_NDI_BIND_ADDRESS");
	ASSERT_EQ(0u, zed.url().find("127.0.0.2:"));
	for (const TestSender *s : {&camera, &cam1, &camBracket, &zed})
		ASSERT_TRUE(eventually([&] { return sees(s->fullName()); }, kHangMs)) << s->fullName();
	std::string cam1Port = cam1.url().substr(cam1.url().rfind(':') + 1);

	struct Case
	{
		const char *what;
		ZelNdiSource given;
		std::string expect;
	} cases[] = {
	    {"1: name, address and port are taken as they are, unlooked", source("Nobody", "10.9.9.9", 5961),
	     "Nobody|10.9.9.9:5961"},
	    {"4: an exact name, any case", source("NDI-TEST-HOST (CAMERA (OUT 1))", nullptr, 0), expected(camera)},
	    {"4: a name holding wildcard characters finds itself before what it matches as a pattern",
	     source("ndi-test-host (CAM[1])", nullptr, 0), expected(camBracket)},
	    {"4: a wildcard pattern, any case, the first in the finder's order", source("*(cam*", nullptr, 0),
	     expected(camera)},
	    {"4: a pattern matches the whole name", source("*cam[1])", nullptr, 0), expected(cam1)},
	    {"4/5: a name matching nothing", source("cam", nullptr, 0), "none"},
	    {"6: the exact address", source(nullptr, "127.0.0.1", std::stoll(cam1Port)), expected(cam1)},
	    {"1: a full source is not checked against what the finder sees",
	     source("ndi-test-host (Zed)", "127.0.0.1", std::stoll(cam1Port)), "ndi-test-host (Zed)|" + cam1.url()},
	    {"7: an address nobody listens on", source(nullptr, "127.0.0.1", 70000), "none"},
	    {"7: a name with an out-of-range port looks for the address only",
	     source("ndi-test-host (Cam1)", "127.0.0.2", 70000), "none"},
	    {"8: port 0: the first sender on that host", source(nullptr, "127.0.0.1", 0), expected(camera)},
	    {"8: port 0: the name plays no part", source("ndi-test-host (Cam1)", "127.0.0.2", 0), expected(zed)},
	    {"8: port 0: a host that only begins with a sender's host is another host", source(nullptr, "127.0.0.12", 0),
	     "none"},
	    {"8: port 0: nor is a host that a sender's host only begins with", source(nullptr, "127.0.0", 0), "none"},
	};
	for (const Case &c : cases)
		EXPECT_EQ(c.expect, realized(c.given)) << c.what;
}

TEST(Realize, UseAndDisuseAreCounted)
{
	zel_test::LogCapture log;
	ZelNdi_use();
	ZelNdi_use();
	ZelNdi_disuse();
	TestSender sender("counted");
	EXPECT_TRUE(eventually([&] { return sees(sender.fullName()); }, kHangMs)) << "the finder outlives one of two uses";
	ZelNdi_disuse();
	EXPECT_FALSE(log.contains("Unbalanced"));
	EXPECT_EQ(0u, ZelListGetCount_ZelNdiSource(ZelNdi_getSources())) << "no finder after the last disuse";
	EXPECT_EQ("none", realized(source("ndi-test-host (counted)", nullptr, 0)));
	ZelNdi_disuse();
	EXPECT_EQ(1u, log.count("Error: Unbalanced ZelNdi_use() / _disuse() calls."));
	// A later use makes a new finder.
	ZelNdi_use();
	EXPECT_TRUE(eventually([&] { return sees(sender.fullName()); }, kHangMs));
	ZelNdi_disuse();
	EXPECT_EQ(1u, log.count("Unbalanced"));
}

int main(int argc, char **argv)
{
	nditest::useOwnRegistry();
	testing::InitGoogleTest(&argc, argv);
	return zel_test::runAllTests();
}
