// A relay killed with SIGKILL leaves no shared memory behind: neither the
// surfaces its window draws into nor the images it handed out through its
// control endpoint in interprocess form, read by another process or not. A
// file in /dev/shm would outlive it, so the relay holds none there; its
// surfaces go with the last process that maps them.
#include "RelayTestSupport.h"
#include "ZelSharedMemoryFiles.h"
#include "ZelXvfb.h"

#include <fstream>
#include <sstream>

using namespace relaytest;

namespace
{
// zelctl's answer to a get of the port in interprocess form, once the port
// holds an image (JSON naming its surface); "" when it did not within
// kHangMs.
std::string interprocessRead(const Relay &relay, const std::string &portIdentifier)
{
	std::string json;
	nditest::eventually(
	    [&]
	    {
		    nditest::Child zelctl({RELAY_ZELCTL, relay.control, "get", portIdentifier, "interprocess"});
		    std::string line;
		    bool got = zelctl.waitForLine({"\"ioSurface\""}, kHangMs, &line);
		    zelctl.wait(kHangMs);
		    if (got)
			    json = line;
		    return got;
	    },
	    kHangMs);
	return json;
}

std::string surfaceId(const std::string &json)
{
	return jsonMember(json, "ioSurface");
}

// Whether process `pid` maps a surface (wherever its memory is).
bool mapsASurface(pid_t pid)
{
	std::ifstream maps("/proc/" + std::to_string(pid) + "/maps");
	std::stringstream text;
	text << maps.rdbuf();
	return text.str().find("zel-iosurface") != std::string::npos;
}
} // namespace

TEST(RelaySharedMemory, AKillAfterInterprocessReadsLeavesNothing)
{
	zel_test::XvfbServer xvfb; // the window draws into surfaces too
	ASSERT_FALSE(xvfb.display().empty()) << "no Xvfb";
	Network network;
	ASSERT_TRUE(network.ready()) << "no registry of the test's own could be started";
	TestSource source(network, nditest::uniqueName("Leftovers"), {"--width", "640", "--height", "360", "--fps", "10"});
	ASSERT_TRUE(source.ready());
	RelayOptions options;
	options.display = true;
	Relay relay(network, options);
	ASSERT_TRUE(relay.waitUntilServing(kHangMs)) << relay.child.account();

	// One image read by another process, one handed out and never read.
	std::string readOne = interprocessRead(relay, "ResizeImage3:resizedImage");
	ASSERT_FALSE(readOne.empty()) << "no image in interprocess form: " << relay.child.account();
	nditest::Child reader({RELAY_SURFACE_READER, "lookup", surfaceId(readOne)});
	int status = reader.wait(kHangMs);
	EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "another process could not look up " << readOne;
	std::string unreadOne = interprocessRead(relay, "ResizeImage3:resizedImage");
	ASSERT_FALSE(unreadOne.empty());
	EXPECT_NE(surfaceId(readOne), surfaceId(unreadOne));

	pid_t pid = relay.child.id();
	ASSERT_TRUE(mapsASurface(pid)) << "the relay holds no surface: the test shows nothing";
	std::set<std::string> files = zel_test::sharedMemoryFilesOf(pid);
	EXPECT_TRUE(files.empty()) << "the relay holds " << zel_test::joined(files);
	int killed = relay.child.stop(SIGKILL);
	ASSERT_TRUE(WIFSIGNALED(killed) && WTERMSIG(killed) == SIGKILL) << relay.child.account();
	EXPECT_TRUE(zel_test::stillThere(files).empty())
	    << "left behind by the killed relay: " << zel_test::joined(zel_test::stillThere(files));
}
