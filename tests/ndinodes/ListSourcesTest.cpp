// The List NDI Sources node class against test sources of other processes
// (announced under another host identity, so that they are not local) and of
// this one.
#include "NdiNodesTestSupport.h"

#include "zel.ndi.listSources.h"

#include "ZelNdiLib.h"

#include <gtest/gtest.h>

using namespace ndinodes;
using nditest::Child;
using zel_test::LogCapture;

namespace
{

// One instance through its whole life: Init at construction, TriggerStop,
// Fini and the composition's release at the end.
struct ListNode
{
	ListNode(ZelBoolean local, ZelList_ZelText groups, ZelList_ZelText ips)
	    : record(zel_ndi_listSources__nodeInstanceInit(local, groups, ips))
	{
		ZelRetain(record);
	}
	~ListNode()
	{
		zel_ndi_listSources__nodeInstanceTriggerStop(&record);
		zel_ndi_listSources__nodeInstanceFini(&record);
		ZelRelease(record);
	}
	void start() { zel_ndi_listSources__nodeInstanceTriggerStart(&record, recordSources); }
	void event(ZelBoolean local, ZelList_ZelText groups, ZelList_ZelText ips)
	{
		zel_ndi_listSources__nodeInstanceEvent(&record, local, groups, ips);
	}
	NdiListSourcesContext *record;
};

std::vector<std::vector<std::string>> lists()
{
	return recorder().read(&Recorder::sourceLists);
}

// Waits until the list fired last is `expected`.
bool lastListIs(const std::vector<std::string> &expected, long timeoutMs = kHangMs)
{
	return eventually([&] { return !lists().empty() && lists().back() == expected; }, timeoutMs);
}

// A sender of another process and host: "studio-host (name)".
struct OtherSource
{
	explicit OtherSource(const std::string &name)
	    : child({NDI_TEST_SOURCE, "--name", name, "--fps", "1"}, {"ZEL_NDI_HOST_ID=studio-host"})
	{
		std::string line;
		EXPECT_TRUE(child.waitForLine({"\"ready\""}, kHangMs, &line));
		size_t at = line.find("\"url\":\"") + 7;
		url = line.substr(at, line.find('"', at) - at);
		summary = "studio-host (" + name + ") (" + url + ")";
	}
	Child child;
	std::string url, summary;
};

class ListSources : public testing::Test
{
  protected:
	void SetUp() override { recorder().clear(); }
	void TearDown() override { recorder().clear(); }
};

} // namespace

TEST_F(ListSources, FiresTheSourcesAsTheyComeAndGo)
{
	LogCapture log;
	ListNode node(false, nullptr, nullptr);
	// Even inputs that equal an empty record build the finder.
	EXPECT_EQ(1u, log.count("Creating finder: includeLocal=0, groups \"\", IPs \"\""));

	node.start();
	ASSERT_TRUE(lastListIs({}));
	EXPECT_TRUE(log.contains("Found 0 sources."));

	// After the whole list the first time, a change is told in one line: the
	// sources that came and those that went.
	OtherSource first("Studio Cam 1");
	ASSERT_TRUE(lastListIs({first.summary}));
	EXPECT_TRUE(log.contains("Found 1 source: new \"" + first.summary + "\""));

	{
		OtherSource second("Studio Cam 2");
		ASSERT_TRUE(lastListIs({first.summary, second.summary}));
		EXPECT_TRUE(log.contains("Found 2 sources: new \"" + second.summary + "\""));
		second.child.stop(SIGKILL);
		// Gone: the shorter list.
		ASSERT_TRUE(lastListIs({first.summary}));
		EXPECT_TRUE(
		    eventually([&] { return log.contains("Found 1 source: gone \"" + second.summary + "\""); }, kHangMs));
	}
	EXPECT_EQ(log.count("    " + first.summary), 0u) << "the whole list told again";

	// The same inputs again neither rebuild nor fire: the next list fired is
	// the one of the next change.
	size_t firings = lists().size();
	for (int i = 0; i < 3; ++i)
		node.event(false, nullptr, nullptr);
	OtherSource third("Studio Cam 3");
	ASSERT_TRUE(lastListIs({first.summary, third.summary}));
	EXPECT_EQ(firings + 1, lists().size());
	EXPECT_EQ(1u, log.count("Creating finder:"));
}

TEST_F(ListSources, IncludingLocalSourcesRebuildsAndFiresTheWholeList)
{
	TestSender local("Local Cam");
	OtherSource other("Remote Cam");
	LogCapture log;
	ZelList_ZelText groups = textList({"Public"}), ips = textList({"10.0.0.1", "", "10.0.0.2"});
	ListNode node(false, groups, ips);
	EXPECT_TRUE(log.contains("Creating finder: includeLocal=0, groups \"Public\", IPs \"10.0.0.1,10.0.0.2\""));
	node.start();
	ASSERT_TRUE(lastListIs({other.summary}));

	size_t firings = lists().size();
	node.event(true, groups, ips);
	EXPECT_TRUE(log.contains("Creating finder: includeLocal=1, groups \"Public\", IPs \"10.0.0.1,10.0.0.2\""));
	std::string localSummary = local.fullName() + " (" + local.url() + ")";
	// Sorted by name: "ndi-test-host (...)" before "studio-host (...)".
	ASSERT_TRUE(lastListIs({localSummary, other.summary}));
	EXPECT_EQ(firings + 1, lists().size());

	// An equal list (another handle, same items) is no change.
	node.event(true, textList({"Public"}), textList({"10.0.0.1", "", "10.0.0.2"}));
	EXPECT_EQ(2u, log.count("Creating finder:"));
	// Another group: the sources announced in "public" are not listed.
	node.event(true, textList({"Backstage"}), ips);
	ASSERT_TRUE(lastListIs({}));
}

// A channel left alone takes the first of the list: relays' outputs (known
// by what they announce, or by their names when they say nothing) come after
// the sources they could relay, and with none of those the list begins with
// "First available public source", which takes no relay's output. A click
// still steps to one.
TEST_F(ListSources, RelaysOutputsComeAfterTheSourcesTheyCouldRelay)
{
	ListNode node(false, nullptr, nullptr);
	node.start();
	ASSERT_TRUE(lastListIs({}));
	ASSERT_TRUE(ZelNdi_find_wait_for_registry(kHangMs, nullptr, 0));
	const std::string firstAvailable = "First available public source";

	// Relays of this version and of an older one, starting up.
	AnnouncedSender relay("relay-host", "ndi-relay-1080", ",\"relay\":true");
	AnnouncedSender older("older-relay-host", "ndi-relay-1080");
	ASSERT_TRUE(lastListIs({firstAvailable, older.summary(), relay.summary()}));

	// Sources that say they relay nothing, one named like a relay's output,
	// and one of an older version: listed first, in the finder's order.
	OtherSource camera("Studio Cam_1080");
	AnnouncedSender olderCamera("a-camera-host", "Cam");
	ASSERT_TRUE(lastListIs({olderCamera.summary(), camera.summary, older.summary(), relay.summary()}));
	camera.child.stop(SIGKILL);
	ASSERT_TRUE(lastListIs({olderCamera.summary(), older.summary(), relay.summary()}));
}

TEST_F(ListSources, ARefusedFinderIsTriedAgainAfterABackOffNotOnEveryEvent)
{
	ZelLog_useManualClock(true);
	LogCapture log;
	setenv("ZEL_TEST_NDI_FAIL", "find:3", 1);
	ListNode node(false, nullptr, nullptr);
	EXPECT_EQ(1u, log.count("Error: Couldn't create finder."));
	node.start();
	for (int i = 0; i < 5; ++i)
		node.event(false, nullptr, nullptr);
	EXPECT_EQ(1u, log.count("Creating finder:"));

	// The retries that are refused again are told in debug lines only.
	ASSERT_TRUE(retriedInDebugLines(log, "Creating finder:", 1));
	unsetenv("ZEL_TEST_NDI_FAIL");
	ZelLog_advanceClock(4.5);
	EXPECT_TRUE(eventually([&] { return log.contains("The finder was made after all."); }, kHangMs));
	EXPECT_EQ(3u, log.count("Creating finder:"));
	ASSERT_TRUE(lastListIs({}));
	EXPECT_EQ(1u, log.count("Error: Couldn't create finder."));
	ZelLog_useManualClock(false);
}

int main(int argc, char **argv)
{
	nditest::useOwnRegistry();
	testing::InitGoogleTest(&argc, argv);
	return zel_test::runAllTests();
}
