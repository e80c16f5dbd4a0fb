// The same-host path between processes: this process sends, test receivers
// run as children and print a hash of every picture they get. Pictures of
// every layout arrive identical through shared memory and over TCP; a
// receiver that runs as another user gets its pictures over TCP and no ring;
// one killed while pictures wait in its slots takes its ring with it.
#include "NdiTestSupport.h"
#include "ZelNdiLib.h"
#include "ZelNdiWire.h"
#include "ZelTestMain.h"
#include "ZelTestSupport.h"

#include <gtest/gtest.h>

#include <random>

using namespace nditest;

namespace
{

uint64_t hashBytes(const uint8_t *p, size_t n)
{
	uint64_t h = 0xcbf29ce484222325ull;
	for (size_t i = 0; i < n; ++i)
		h = (h ^ p[i]) * 0x100000001b3ull;
	return h;
}

std::string hex(uint64_t v)
{
	char text[17];
	snprintf(text, sizeof text, "%016llx", static_cast<unsigned long long>(v));
	return text;
}

// A picture of random bytes as a sender may hold it: rows of `padding` bytes
// more than the picture needs (filled with 0xEE, which must not arrive),
// stored top-down or bottom-up. What a receiver must get is `expected`.
struct Layout
{
	const char *what;
	uint32_t fourCC;
	int width, height, padding;
	bool bottomUp;
};

struct Picture
{
	explicit Picture(const Layout &layout, std::mt19937 &random) : layout(layout)
	{
		int64_t rowBytes = zelndi::minimumRowBytes(layout.fourCC, layout.width);
		stride = rowBytes + layout.padding;
		int64_t bytes = zelndi::pictureBytes(layout.fourCC, stride, layout.height);
		int64_t rows = bytes / stride;
		memory.assign(static_cast<size_t>(bytes), 0xEE);
		for (int64_t r = 0; r < rows; ++r)
			for (int64_t i = 0; i < rowBytes; ++i)
				memory[static_cast<size_t>(r * stride + i)] = static_cast<uint8_t>(random());
		// Packed formats arrive at their smallest stride; planar ones as they
		// are, planes and padding.
		bool packed = layout.fourCC != NDIlib_FourCC_NV12 && layout.fourCC != NDIlib_FourCC_I420 &&
		              layout.fourCC != NDIlib_FourCC_YV12;
		expectedStride = packed ? rowBytes : stride;
		for (int64_t r = 0; r < (packed ? layout.height : rows); ++r)
		{
			const uint8_t *row = memory.data() + (layout.bottomUp ? layout.height - 1 - r : r) * stride;
			expected.insert(expected.end(), row, row + expectedStride);
		}
	}
	NDIlib_VideoFrame frame()
	{
		NDIlib_VideoFrame f = {};
		f.xres = layout.width;
		f.yres = layout.height;
		f.fourCC = layout.fourCC;
		f.frameFormat = NDIlib_FrameFormat_progressive;
		f.data = memory.data() + (layout.bottomUp ? (layout.height - 1) * stride : 0);
		f.lineStride = static_cast<int>(layout.bottomUp ? -stride : stride);
		return f;
	}
	// What a receiver must report for it: "FOURCC WxH stride S hash H".
	std::string description() const
	{
		char fourCC[5] = {static_cast<char>(layout.fourCC >> 24), static_cast<char>(layout.fourCC >> 16),
		                  static_cast<char>(layout.fourCC >> 8), static_cast<char>(layout.fourCC), 0};
		return std::string(fourCC) + " " + std::to_string(layout.width) + "x" + std::to_string(layout.height) +
		       " stride " + std::to_string(expectedStride) + " hash " +
		       hex(hashBytes(expected.data(), expected.size()));
	}
	const Layout &layout;
	int64_t stride, expectedStride;
	std::vector<uint8_t> memory, expected;
};

// A member of a JSON line of the test receiver's report (json-c writes them
// plainly: "name":value), without its quotes; "" when it is missing.
std::string member(const std::string &line, const std::string &name)
{
	size_t at = line.find("\"" + name + "\":");
	if (at == std::string::npos)
		return "";
	at += name.size() + 3;
	std::string value = line.substr(at, line.find_first_of(",}", at) - at);
	if (value.size() >= 2 && value.front() == '"')
		value = value.substr(1, value.size() - 2);
	return value;
}

// A test receiver child that reports the hash of every picture it gets.
std::unique_ptr<Child> hashingReceiver(const std::string &name, const std::vector<std::string> &environment,
                                       const std::vector<std::string> &prefix = {})
{
	std::vector<std::string> argv = prefix;
	for (const char *a :
	     {NDI_TEST_RECEIVER, "--source", "", "--frames", "100000", "--timeout-ms", "60000", "--report", "--hash"})
		argv.push_back(a);
	argv[prefix.size() + 2] = "*(" + name + ")";
	return std::make_unique<Child>(argv, environment, Child::OutputAndLog);
}

// A picture's report as Picture::description says it.
std::string reported(const std::string &line)
{
	return member(line, "fourcc") + " " + member(line, "width") + "x" + member(line, "height") + " stride " +
	       member(line, "stride") + " hash " + member(line, "hash");
}

// Sends the picture; what the child reports for it as Picture::description
// says it, or "" when nothing comes.
std::string sendAndHash(NDIlib_Sender sender, Picture &picture, Child &child)
{
	NDIlib_VideoFrame frame = picture.frame();
	NDIlib_send_send_video_v2(sender, &frame);
	std::string line;
	if (!child.waitForLine({"\"hash\""}, kHangMs, &line))
		return "";
	return reported(line);
}

// Sends the picture and reads the child's reports up to its own: those of the
// pictures sent before it (some of which it may have dropped, as it may any
// but the newest) are read and done with. False when it never comes.
bool sendAndReadUpTo(NDIlib_Sender sender, Picture &picture, Child &child)
{
	NDIlib_VideoFrame frame = picture.frame();
	NDIlib_send_send_video_v2(sender, &frame);
	auto start = Clock::now();
	std::string line;
	while (child.waitForLine({"\"hash\""}, kHangMs - msSince(start), &line))
		if (reported(line) == picture.description())
			return true;
	return false;
}

// Sends the picture until the child says it took a ring (the pictures before
// it go over TCP). False when it never does.
bool sendUntilRingTaken(NDIlib_Sender sender, Picture &picture, Child &child)
{
	NDIlib_VideoFrame frame = picture.frame();
	for (auto start = Clock::now(); msSince(start) < kHangMs;)
	{
		NDIlib_send_send_video_v2(sender, &frame);
		if (child.waitForLine({"come through shared memory"}, 100))
			return true;
	}
	return false;
}

std::string everyLine(const Child &child)
{
	std::string all;
	for (const std::string &line : child.lines)
		all += line + "\n";
	return all;
}

} // namespace

class NdiSharedProcesses : public testing::Test
{
  protected:
	// This process joins discovery before any child: it serves the registry.
	static void SetUpTestSuite() { NDIlib_find_destroy(NDIlib_find_create_v2(nullptr)); }
};

TEST_F(NdiSharedProcesses, PicturesOfEveryLayoutArriveIdenticalOverBothPaths)
{
	// Full HD first: every picture after it fits the ring made for it, so all
	// of them go through shared memory on that path.
	const std::vector<Layout> layouts = {
	    {"BGRA, full HD", NDIlib_FourCC_BGRA, 1920, 1080, 0, false},
	    {"BGRA, exact rows", NDIlib_FourCC_BGRA, 64, 48, 0, false},
	    {"BGRA, padded rows", NDIlib_FourCC_BGRA, 64, 48, 36, false},
	    {"BGRA, bottom-up", NDIlib_FourCC_BGRA, 64, 48, 0, true},
	    {"RGBX, bottom-up and padded, odd width", NDIlib_FourCC_RGBX, 63, 47, 8, true},
	    {"BGRX, full HD bottom-up", NDIlib_FourCC_BGRX, 1920, 1080, 0, true},
	    {"UYVY, padded rows", NDIlib_FourCC_UYVY, 64, 48, 12, false},
	    {"NV12, padded rows", NDIlib_FourCC_NV12, 64, 48, 16, false},
	    {"I420", NDIlib_FourCC_I420, 64, 48, 0, false},
	    {"YV12, odd height", NDIlib_FourCC_YV12, 64, 47, 0, false},
	};
	for (bool shared : {true, false})
	{
		const char *path = shared ? "shared memory" : "TCP";
		std::string setting = std::string("ZEL_NDI_SHARED_MEMORY=") + (shared ? "1" : "0");
		std::string name = uniqueName("layouts");
		setenv("ZEL_NDI_SHARED_MEMORY", shared ? "1" : "0", 1);
		SenderHandle sender(name);
		unsetenv("ZEL_NDI_SHARED_MEMORY");
		ASSERT_NE(sender.sender, nullptr);
		auto child = hashingReceiver(name, {setting, "ZEL_DEBUG=1"});
		ASSERT_TRUE(child->started());
		ASSERT_EQ(NDIlib_send_get_no_connections(sender.sender, kHangMs), 1) << path;
		std::mt19937 random(7);
		// Until the receiver has its ring, pictures go over TCP.
		Picture first(layouts[0], random);
		if (shared)
		{
			ASSERT_TRUE(sendUntilRingTaken(sender.sender, first, *child)) << "the receiver never took a ring\n"
			                                                              << everyLine(*child);
			// The pictures sent meanwhile are hashed and done with.
			Picture last(layouts[1], random);
			ASSERT_TRUE(sendAndReadUpTo(sender.sender, last, *child)) << everyLine(*child);
		}
		for (const Layout &layout : layouts)
		{
			Picture picture(layout, random);
			EXPECT_EQ(sendAndHash(sender.sender, picture, *child), picture.description())
			    << path << ": " << layout.what;
		}
		RingMappings rings = ringMappings(child->id());
		EXPECT_EQ(rings.count, shared ? 1 : 0) << path;
		if (shared)
		{
			EXPECT_EQ(rings.bytes, 8u * 1920 * 1080 * 4) << "the ring was made again";
		}
		child->stop(SIGKILL);
		EXPECT_EQ(child->countLines("Error", kHangMs) + child->countLines("Warning", kHangMs), 0u) << path << "\n"
		                                                                                           << everyLine(*child);
	}
}

TEST_F(NdiSharedProcesses, AReceiverOfAnotherUserGetsItsPicturesOverTcp)
{
	if (geteuid() != 0)
		GTEST_SKIP() << "only root can start a receiver as another user here; test_ndi_shared tests the check itself";
	const std::vector<std::string> asNobody = {"/usr/bin/setpriv", "--reuid=65534", "--regid=65534", "--clear-groups"};
	std::vector<std::string> probe = asNobody;
	probe.insert(probe.end(), {NDI_TEST_RECEIVER, "--help"});
	int status = Child(probe, {}, Child::OutputAndLog).wait(kHangMs);
	if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
		GTEST_SKIP() << "user 65534 can't run the test receiver here (its folders are closed to others)";
	zel_test::LogCapture log;
	std::string name = uniqueName("guarded");
	SenderHandle sender(name);
	auto child = hashingReceiver(name, {"ZEL_NDI_SHARED_MEMORY=1"}, asNobody);
	ASSERT_TRUE(child->started());
	ASSERT_EQ(NDIlib_send_get_no_connections(sender.sender, kHangMs), 1) << everyLine(*child);
	std::mt19937 random(11);
	Layout layout = {"BGRA", NDIlib_FourCC_BGRA, 640, 360, 0, false};
	for (int i = 0; i < 5; ++i)
	{
		Picture picture(layout, random);
		EXPECT_EQ(sendAndHash(sender.sender, picture, *child), picture.description()) << everyLine(*child);
	}
	// Said once the sender has heard the request, which may be after these
	// pictures.
	const std::vector<std::string> refusal = {"Warning", "can't share memory with receiver", "it runs as user 65534",
	                                          "go over TCP"};
	EXPECT_TRUE(eventually([&] { return linesWith(log, refusal) > 0; }, kHangMs)) << allLines(log);
	EXPECT_EQ(linesWith(log, refusal), 1u) << allLines(log);
	EXPECT_EQ(ringMappings(child->id()).count, 0);
	EXPECT_EQ(ringMappings().count, 0);
}

int main(int argc, char **argv)
{
	useOwnRegistry();
	// Each test sets the same-host path the way it needs it.
	unsetenv("ZEL_NDI_SHARED_MEMORY");
	testing::InitGoogleTest(&argc, argv);
	return zel_test::runAllTests();
}

// A receiver killed while pictures wait in its slots leaves the sender
// working: the sender's ring goes with its last receiver on this host (the
// sender maps no shared memory once it is gone), and the next receiver gets
// its pictures whole.
TEST_F(NdiSharedProcesses, AReceiverKilledHoldingSharedPicturesLeavesTheSenderWorkingAndItsRingGone)
{
	std::string name = uniqueName("killed");
	SenderHandle sender(name);
	ASSERT_NE(sender.sender, nullptr);
	std::mt19937 random(11);
	const Layout layout = {"BGRA, 720p", NDIlib_FourCC_BGRA, 1280, 720, 0, false};
	Picture picture(layout, random);
	NDIlib_VideoFrame frame = picture.frame();
	EXPECT_EQ(ringMappings().count, 0);
	{
		// It takes one picture and then captures no more: the pictures that
		// follow wait in its slots.
		auto holder = std::make_unique<Child>(std::vector<std::string>{NDI_TEST_RECEIVER, "--source", "*(" + name + ")",
		                                                               "--frames", "1", "--hold-ms", "60000"},
		                                      std::vector<std::string>{"ZEL_DEBUG=1"}, Child::OutputAndLog);
		ASSERT_EQ(NDIlib_send_get_no_connections(sender.sender, kHangMs), 1);
		ASSERT_TRUE(sendUntilRingTaken(sender.sender, picture, *holder)) << everyLine(*holder);
		for (int i = 0; i < 8; ++i)
			NDIlib_send_send_video_v2(sender.sender, &frame);
		EXPECT_EQ(ringMappings(holder->id()).count, 1);
		EXPECT_EQ(ringMappings().count, 1);
		holder->stop(SIGKILL);
	}
	EXPECT_TRUE(eventually([&] { return NDIlib_send_get_no_connections(sender.sender, 0) == 0; }, kHangMs));
	EXPECT_TRUE(eventually([] { return ringMappings().count == 0; }, kHangMs)) << "the ring outlived its receiver";

	auto next = hashingReceiver(name, {});
	ASSERT_TRUE(next->started());
	ASSERT_EQ(NDIlib_send_get_no_connections(sender.sender, kHangMs), 1);
	EXPECT_EQ(sendAndHash(sender.sender, picture, *next), picture.description());
	next->stop(SIGKILL);
}
