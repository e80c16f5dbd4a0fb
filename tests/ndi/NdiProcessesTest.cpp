// The transport between separate processes: test sources, test receivers,
// listers and registries run as child processes of this test; the test
// process takes part with finders and receivers of its own.
#include "NdiTestPicture.h"
#include "NdiTestSupport.h"
#include "ZelNdiLib.h"
#include "ZelNdiWire.h"
#include "ZelTestMain.h"
#include "ZelNdiNet.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <csignal>
#include <cstring>

using namespace nditest;

namespace
{

struct Finder
{
	explicit Finder(bool showLocal = true, const char *groups = nullptr)
	{
		NDIlib_FindCreate create = {showLocal, groups, nullptr};
		finder = NDIlib_find_create_v2(&create);
	}
	~Finder() { NDIlib_find_destroy(finder); }
	// Waits (through the finder's own wait) until the condition holds.
	bool until(const std::function<bool(const std::vector<std::string> &)> &condition, long timeoutMs)
	{
		auto start = Clock::now();
		for (;;)
		{
			if (condition(listed(finder)))
				return true;
			long left = timeoutMs - msSince(start);
			if (left <= 0)
				return false;
			NDIlib_find_wait_for_sources(finder, static_cast<uint32_t>(left));
		}
	}
	bool sees(const std::string &fullName, long timeoutMs = kHangMs)
	{
		return until([&](const auto &) { return lists(finder, fullName); }, timeoutMs);
	}
	NDIlib_Finder finder;
};

} // namespace

class NdiProcesses : public testing::Test
{
  protected:
	// This process joins discovery before any child: it serves the registry.
	static void SetUpTestSuite()
	{
		delete new Finder();
		ASSERT_TRUE(registryAnswers());
	}
};

TEST_F(NdiProcesses, SourceIsFoundAtOnceAndGoneAtOnceWhenKilled)
{
	Finder finder;
	finder.until([](const auto &) { return false; }, 0);
	std::string name = uniqueName("appears");
	auto start = Clock::now();
	auto source = std::make_unique<Source>(name);
	ASSERT_FALSE(source->url.empty());
	// The finder is told (its wait returns), it doesn't poll: the source shows
	// long before the finder's own wait (5 s) would run out. Typical latency is
	// a few milliseconds. The bound leaves room for a loaded machine, and more
	// where the source's start (a process's start, its registry connection and
	// announcement) showed the machine slower still.
	const long startMs = msSince(start), boundMs = std::max(2500L, 2 * startMs);
	ASSERT_TRUE(finder.sees(full(name)));
	EXPECT_LT(msSince(source->ready), boundMs) << "the source started in " << startMs << " ms";

	source->child.stop(SIGKILL);
	auto killed = Clock::now();
	EXPECT_TRUE(finder.until([&](const auto &) { return !lists(finder.finder, full(name)); }, kHangMs));
	EXPECT_LT(msSince(killed), boundMs) << "a killed source must vanish at once (it started in " << startMs << " ms)";
}

TEST_F(NdiProcesses, GroupsFilterCaseInsensitively)
{
	std::string inCams = uniqueName("cams"), inPublic = uniqueName("public");
	Source a(inCams, {"--groups", "Cams"}), b(inPublic);
	Finder all(true, "cams,public");
	ASSERT_TRUE(all.sees(full(inCams)) && all.sees(full(inPublic)));
	struct Case
	{
		const char *groups;
		bool cams, publicToo;
	};
	for (const Case &c : std::vector<Case>{{nullptr, false, true},
	                                       {"", false, true},
	                                       {"PUBLIC", false, true},
	                                       {"cams", true, false},
	                                       {" other , CAMS ", true, false},
	                                       {"other", false, false}})
	{
		Finder f(true, c.groups);
		EXPECT_EQ(lists(f.finder, full(inCams)), c.cams) << (c.groups ? c.groups : "(none)");
		EXPECT_EQ(lists(f.finder, full(inPublic)), c.publicToo) << (c.groups ? c.groups : "(none)");
	}
}

TEST_F(NdiProcesses, LocalSourcesAreThoseOfTheSameHostIdentity)
{
	std::string local = uniqueName("here"), remote = uniqueName("there");
	Source a(local), b(remote, {}, {"ZEL_NDI_HOST_ID=studio-b"});
	Finder everything(true);
	ASSERT_TRUE(everything.sees(full(local)) && everything.sees(full(remote, "studio-b")));
	Finder othersOnly(false);
	EXPECT_TRUE(lists(othersOnly.finder, full(remote, "studio-b")));
	EXPECT_FALSE(lists(othersOnly.finder, full(local)));
}

TEST_F(NdiProcesses, DuplicateNamesAreBothListedInOrder)
{
	std::string name = uniqueName("twin");
	Source a(name), b(name);
	Finder finder;
	std::vector<std::string> twins;
	ASSERT_TRUE(finder.until(
	    [&](const std::vector<std::string> &all)
	    {
		    twins.clear();
		    for (const std::string &s : all)
			    if (s.substr(0, s.find('|')) == full(name))
				    twins.push_back(s.substr(s.find('|') + 1));
		    return twins.size() == 2;
	    },
	    kHangMs));
	EXPECT_NE(twins[0], twins[1]);
	EXPECT_LT(twins[0], twins[1]) << "same names are ordered by address";
	std::vector<std::string> urls = {a.url, b.url};
	std::sort(urls.begin(), urls.end());
	EXPECT_EQ(twins, urls);
}

TEST_F(NdiProcesses, OwnSendersAreToldApartByAddressNotByName)
{
	// Two senders of this process under one name, and a sender of another
	// process with the same name and host identity.
	std::string name = uniqueName("mine");
	NDIlib_SendCreate create = {name.c_str(), nullptr, false, false};
	NDIlib_Sender first = NDIlib_send_create(&create), second = NDIlib_send_create(&create);
	ASSERT_TRUE(first && second);
	Source other(name);
	ASSERT_FALSE(other.url.empty());
	Finder finder;
	auto named = [&](const std::string &s) { return s.substr(0, s.find('|')) == full(name); };
	ASSERT_TRUE(finder.until([&](const std::vector<std::string> &all)
	                         { return std::count_if(all.begin(), all.end(), named) == 3; },
	                         kHangMs));
	uint32_t count = 0;
	const NDIlib_Source *sources = NDIlib_find_get_current_sources(finder.finder, &count);
	std::string firstUrl = NDIlib_send_get_source_name(first)->urlAddress;
	std::string secondUrl = NDIlib_send_get_source_name(second)->urlAddress;
	int own = 0;
	for (uint32_t i = 0; i < count; ++i)
	{
		if (full(name) != sources[i].ndiName)
			continue;
		std::string url = sources[i].urlAddress;
		bool mine = url == firstUrl || url == secondUrl;
		EXPECT_EQ(ZelNdi_source_is_own(&sources[i]), mine) << url;
		own += mine;
	}
	EXPECT_EQ(own, 2);

	struct Case
	{
		const char *what;
		NDIlib_Source source;
		bool own;
	};
	std::string portOnly = firstUrl.substr(firstUrl.find(':'));
	std::string otherHost = "127.0.0.2" + portOnly;
	for (const Case &c : std::vector<Case>{{"first sender's own record", *NDIlib_send_get_source_name(first), true},
	                                       {"name only", {full(name).c_str(), nullptr}, false},
	                                       {"another process", {full(name).c_str(), other.url.c_str()}, false},
	                                       {"same port, other address", {nullptr, otherHost.c_str()}, false},
	                                       {"not an address", {nullptr, "127.0.0.1"}, false}})
		EXPECT_EQ(ZelNdi_source_is_own(&c.source), c.own) << c.what;
	EXPECT_FALSE(ZelNdi_source_is_own(nullptr));

	// A destroyed sender is no longer this process's; its twin still is.
	NDIlib_Source gone = {nullptr, firstUrl.c_str()}, kept = {nullptr, secondUrl.c_str()};
	NDIlib_send_destroy(first);
	EXPECT_FALSE(ZelNdi_source_is_own(&gone));
	EXPECT_TRUE(ZelNdi_source_is_own(&kept));
	NDIlib_send_destroy(second);
	EXPECT_FALSE(ZelNdi_source_is_own(&kept));
}

TEST_F(NdiProcesses, TestReceiverChecksPictures)
{
	// How long the receiver waits for its frames.
	const std::string kReceiverMs = std::to_string(kHangMs);
	struct Case
	{
		const char *what;
		std::vector<std::string> sourceArguments;
		std::vector<std::string> expectations;
		bool passes;
	};
	const std::vector<std::string> quadrants = {"--expect", "0,0=FF0000",  "--expect", "63,0=00FF00",
	                                            "--expect", "0,47=0000FF", "--expect", "63,47=FFFFFF"};
	const std::vector<Case> cases = {
	    {"negative stride", {"--negative-stride"}, quadrants, true},
	    {"padded stride", {"--stride-padding", "36"}, quadrants, true},
	    {"padded negative stride, RGBA",
	     {"--negative-stride", "--stride-padding", "8", "--fourcc", "RGBA"},
	     quadrants,
	     true},
	    {"flipped expectations fail",
	     {"--negative-stride"},
	     {"--expect", "0,0=0000FF", "--expect", "0,47=FF0000"},
	     false},
	    {"a full frame fails as a narrower picture fitted between transparent margins",
	     {},
	     {"--expect-pattern", "quad", "--source-size", "32x48"},
	     false},
	};
	for (const Case &c : cases)
	{
		std::string name = uniqueName("picture");
		std::vector<std::string> arguments = {"--width", "64", "--height", "48"};
		arguments.insert(arguments.end(), c.sourceArguments.begin(), c.sourceArguments.end());
		Source source(name, arguments);
		std::vector<std::string> receiverArgv = {
		    NDI_TEST_RECEIVER, "--source", "*(" + name + ")", "--frames", "3", "--width", "64",
		    "--height",        "48",       "--timeout-ms",    kReceiverMs};
		receiverArgv.insert(receiverArgv.end(), c.expectations.begin(), c.expectations.end());
		Child receiver(receiverArgv);
		std::string last;
		while (receiver.readLine(last, 2 * kHangMs) && last.find(" passed, ") == std::string::npos)
		{
		}
		int status = receiver.wait(kHangMs);
		ASSERT_TRUE(WIFEXITED(status)) << c.what;
		EXPECT_EQ(WEXITSTATUS(status) == 0, c.passes) << c.what << ": " << last;
		if (c.passes)
			EXPECT_NE(last.find(" passed, 0 failed"), std::string::npos) << c.what << ": " << last;
		else
			EXPECT_EQ(last.find(" passed, 0 failed"), std::string::npos) << c.what << ": " << last;
		EXPECT_EQ(last.find("nothing in the frames was checked"), std::string::npos) << c.what << ": " << last;
	}
	// Asked to check nothing in the frames, the receiver says so.
	std::string name = uniqueName("unchecked");
	Source source(name, {"--width", "64", "--height", "48"});
	Child receiver({NDI_TEST_RECEIVER, "--source", "*(" + name + ")", "--frames", "1", "--timeout-ms", kReceiverMs});
	std::string last;
	while (receiver.readLine(last, 2 * kHangMs) && last.find(" passed, ") == std::string::npos)
	{
	}
	// It claims no checks of the frames: it tells what it received.
	EXPECT_EQ(last.find(" passed"), std::string::npos) << last;
	EXPECT_NE(last.find("1 frame received; nothing in the frames was checked"), std::string::npos) << last;
	EXPECT_EQ(WEXITSTATUS(receiver.wait(kHangMs)), 0);
}

// The test receiver tells the frames it dropped itself (sent to it, not taken
// in time) apart from those that never reached the sender: this process
// sends it stamped pictures, with sequence numbers left out (lost before the
// sender) or while the receiver is stopped (dropped on their way to it). A
// source that starts again (its numbers from 0, its clock going on) starts a
// new count, and a frame sent twice misses nothing.
TEST_F(NdiProcesses, TestReceiverTellsItsOwnDropsApartFromFramesLostBeforeTheSender)
{
	enum class Middle
	{
		Skip,         // sequence numbers left out before the middle frames
		StopReceiver, // the middle frames are sent while the receiver is stopped
		StartAgain,   // the middle frames number from 0 again
		SendTwice,    // the last frame before the middle goes again, stamp and all
	};
	struct Case
	{
		const char *what;
		uint32_t first; // the first sequence number
		Middle middle;
		long missing; // -1: some, every one of them dropped by the receiver
	};
	const std::vector<Case> cases = {
	    {"sequence numbers left out by the sender's own source", 0, Middle::Skip, 7},
	    {"frames sent while the receiver is stopped", 0, Middle::StopReceiver, -1},
	    {"a source that starts again", 1000, Middle::StartAgain, 0},
	    {"a source that starts again after numbering past half the range", 40000, Middle::StartAgain, 0},
	    {"a frame sent twice", 0, Middle::SendTwice, 0},
	};
	const int width = 128, height = 72;
	for (const Case &c : cases)
	{
		std::string name = uniqueName("losses");
		NDIlib_SendCreate create = {name.c_str(), nullptr, false, false};
		NDIlib_Sender sender = NDIlib_send_create(&create);
		ASSERT_NE(sender, nullptr);
		Child receiver({NDI_TEST_RECEIVER, "--source", full(name), "--report", "--frames", "1000000", "--timeout-ms",
		                std::to_string(10 * kHangMs)});
		std::vector<uint8_t> pixels;
		uint32_t sequence = c.first;
		uint64_t lastTime = 0;
		auto send = [&](bool again = false)
		{
			NDIlib_VideoFrame frame = bgraFrame(pixels, width, height, 0x80);
			if (!again)
				lastTime = ndipicture::monotonicMicroseconds();
			ndipicture::writeStamp(pixels.data(), width * 4, width, height, false, lastTime,
			                       again ? sequence - 1 : sequence++);
			NDIlib_send_send_video_v2(sender, &frame);
		};
		// One frame at a time, each taken before the next goes (the first ones
		// until the receiver is connected).
		bool connected = false;
		auto sendTaken = [&](int count, bool again = false)
		{
			for (int i = 0; i < count; ++i)
			{
				if (!connected)
				{
					ASSERT_TRUE(eventually([&] { return NDIlib_send_get_no_connections(sender, 0) > 0; }, kHangMs));
					connected = true;
				}
				uint32_t expected = again ? sequence - 1 : sequence;
				send(again);
				ASSERT_TRUE(receiver.waitForLine({"\"sequence\":" + std::to_string(expected & 0xFFFF) + ","}, kHangMs))
				    << c.what << ": frame " << expected;
			}
		};
		sendTaken(5);
		if (c.middle == Middle::Skip)
			sequence += 7;
		if (c.middle == Middle::StopReceiver)
		{
			// More than any queue on the way holds; the receiver takes none.
			ASSERT_EQ(kill(receiver.id(), SIGSTOP), 0);
			for (int i = 0; i < 300; ++i)
				send();
			ASSERT_EQ(kill(receiver.id(), SIGCONT), 0);
		}
		if (c.middle == Middle::StartAgain)
			sequence = 0;
		if (c.middle == Middle::SendTwice)
			sendTaken(1, true);
		sendTaken(5);
		receiver.stop(SIGTERM);
		for (std::string rest; receiver.readLine(rest, kHangMs);)
		{
		}
		std::string losses;
		for (const std::string &line : receiver.lines)
			if (line.find("\"event\":\"losses\"") != std::string::npos)
				losses = line;
		ASSERT_FALSE(losses.empty()) << c.what;
		auto member = [&](const char *key)
		{
			size_t at = losses.find("\"" + std::string(key) + "\":");
			return at == std::string::npos ? -1L : std::stol(losses.substr(at + strlen(key) + 3));
		};
		long missing = member("missing"), droppedHere = member("droppedHere"), lostBefore = member("lostBefore");
		if (c.missing < 0)
		{
			EXPECT_GT(missing, 0) << c.what << ": " << losses;
			EXPECT_EQ(droppedHere, missing) << c.what << ": " << losses;
			EXPECT_EQ(lostBefore, 0) << c.what << ": " << losses;
		}
		else
		{
			EXPECT_EQ(missing, c.missing) << c.what << ": " << losses;
			EXPECT_EQ(droppedHere, 0) << c.what << ": " << losses;
			EXPECT_EQ(lostBefore, missing) << c.what << ": " << losses;
		}
		std::string told = "Missing " + std::to_string(missing) + " of ";
		EXPECT_TRUE(std::any_of(receiver.lines.begin(), receiver.lines.end(),
		                        [&](const std::string &l) { return l.find(told) == 0; }))
		    << c.what;
		NDIlib_send_destroy(sender);
	}
}

TEST_F(NdiProcesses, TallyIsTheOrOfTheReceiversAndReportedOncePerChange)
{
	std::string name = uniqueName("tally");
	Source source(name);
	Receiver one(full(name), source.url), two(full(name), source.url);
	ASSERT_TRUE(one.await(NDIlib_FrameType_statusChange, kHangMs));
	ASSERT_TRUE(two.await(NDIlib_FrameType_statusChange, kHangMs));
	ASSERT_TRUE(source.child.waitForLine({"\"connections\"", "\"count\":2"}, kHangMs));

	one.tally(true, false);
	EXPECT_TRUE(source.child.waitForLine({"\"tally\"", "\"program\":true", "\"preview\":false"}, kHangMs));
	two.tally(true, true);
	EXPECT_TRUE(source.child.waitForLine({"\"tally\"", "\"program\":true", "\"preview\":true"}, kHangMs));
	// One receiver going dark changes nothing while the other is on both: no
	// tally line comes before the metadata that receiver sends after it (its
	// connection carries both in order).
	one.tally(false, false);
	char fence[] = "<after-tally/>";
	NDIlib_MetadataFrame m = {0, NDIlib_synthesizeTimecode, fence};
	ASSERT_TRUE(NDIlib_recv_send_metadata(one.receiver, &m));
	size_t before = source.child.lines.size();
	ASSERT_TRUE(source.child.waitForLine({"\"metadata\"", "after-tally"}, kHangMs));
	for (size_t k = before; k < source.child.lines.size(); ++k)
		EXPECT_EQ(source.child.lines[k].find("\"tally\""), std::string::npos)
		    << "a change reported while the other receiver is on both: " << source.child.lines[k];
	two.tally(false, false);
	std::string line;
	ASSERT_TRUE(source.child.waitForLine({"\"tally\""}, kHangMs, &line));
	EXPECT_NE(line.find("\"program\":false,\"preview\":false"), std::string::npos)
	    << "expected the all-off change next, got " << line;
}

TEST_F(NdiProcesses, ConnectionCountGoesZeroOneZero)
{
	std::string name = uniqueName("count");
	Source source(name);
	EXPECT_TRUE(source.child.waitForLine({"\"connections\"", "\"count\":0"}, kHangMs));
	{
		Receiver receiver(full(name), source.url);
		EXPECT_TRUE(source.child.waitForLine({"\"connections\"", "\"count\":1"}, kHangMs));
	}
	EXPECT_TRUE(source.child.waitForLine({"\"connections\"", "\"count\":0"}, kHangMs));
}

// Its progress lines tell how many pictures it had sent by their time: every
// picture a receiver got numbered below a count went out before the count's
// time (its stamp says when), and none numbered at or above it did.
TEST_F(NdiProcesses, TestSourceTellsThePicturesItSentSoFar)
{
	const int frames = 60;
	std::string name = uniqueName("progress");
	Source source(name, {"--stamp", "--fps", "60", "--frames", std::to_string(frames), "--report-every", "10",
	                     "--wait-for-receivers", "1", "--width", "128", "--height", "72"});
	Child receiver({NDI_TEST_RECEIVER, "--source", full(name), "--report", "--frames", std::to_string(frames),
	                "--timeout-ms", std::to_string(kHangMs)});
	ASSERT_TRUE(
	    source.child.waitForLine({"\"event\":\"progress\"", "\"frames\":" + std::to_string(frames) + ","}, kHangMs));
	receiver.wait(kHangMs);
	for (std::string rest; receiver.readLine(rest, 100);)
	{
	}
	auto member = [](const std::string &line, const char *key)
	{
		size_t at = line.find("\"" + std::string(key) + "\":");
		return at == std::string::npos ? -1L : std::stol(line.substr(at + strlen(key) + 3));
	};
	struct Count
	{
		long frames, atUs;
	};
	std::vector<Count> counts;
	for (const std::string &line : source.child.lines)
		if (line.find("\"event\":\"progress\"") != std::string::npos)
			counts.push_back({member(line, "frames"), member(line, "atUs")});
	ASSERT_GE(counts.size(), 2u);
	for (size_t i = 1; i < counts.size(); ++i)
	{
		EXPECT_GE(counts[i].frames, counts[i - 1].frames) << "line " << i;
		EXPECT_GT(counts[i].atUs, counts[i - 1].atUs) << "line " << i;
	}
	EXPECT_LE(counts.back().atUs, static_cast<long>(ndipicture::monotonicMicroseconds()));
	long received = 0;
	for (const std::string &line : receiver.lines)
	{
		if (line.find("\"event\":\"frame\"") == std::string::npos)
			continue;
		++received;
		long sequence = member(line, "sequence"), sentUs = member(line, "stampUs");
		for (const Count &c : counts)
			if (sequence < c.frames)
				EXPECT_LE(sentUs, c.atUs) << "picture " << sequence << " is counted in " << c.frames;
			else
				EXPECT_GE(sentUs, c.atUs) << "picture " << sequence << " is not counted in " << c.frames;
	}
	EXPECT_GT(received, frames / 2);
}

TEST_F(NdiProcesses, MetadataTravelsBothWays)
{
	std::string name = uniqueName("metadata");
	Source source(name, {"--metadata", "<hello from=\"source\"/>"});
	Receiver receiver(full(name), source.url);
	std::string text;
	ASSERT_TRUE(receiver.await(NDIlib_FrameType_statusChange, kHangMs));
	ASSERT_TRUE(receiver.await(NDIlib_FrameType_metadata, kHangMs, &text));
	EXPECT_EQ(text, "<hello from=\"source\"/>");
	char back[] = "<hello from=\"receiver\"/>";
	NDIlib_MetadataFrame m = {0, NDIlib_synthesizeTimecode, back};
	EXPECT_TRUE(NDIlib_recv_send_metadata(receiver.receiver, &m));
	EXPECT_TRUE(source.child.waitForLine({"\"metadata\"", "<hello from=\\\"receiver\\\"\\/>"}, kHangMs));
}

TEST_F(NdiProcesses, SlowReceiverLosesFramesAndCountsThemWhileAFastOneKeepsUp)
{
	std::string name = uniqueName("pace");
	const int frames = 60;
	Source source(name, {"--fps", "30", "--frames", std::to_string(frames), "--width", "32", "--height", "16",
	                     "--wait-for-receivers", "2"});
	Receiver fast(full(name), source.url), slow(full(name), source.url);
	std::atomic<int> fastCaptured{0}, slowCaptured{0};
	std::atomic<bool> sourceDone{false};
	auto capture = [&](Receiver &r, std::atomic<int> &captured, int pauseMs)
	{
		// Until the source has sent everything and the queue is drained.
		for (;;)
		{
			NDIlib_VideoFrame v;
			NDIlib_FrameType type = NDIlib_recv_capture_v2(r.receiver, &v, nullptr, nullptr, 100);
			if (type == NDIlib_FrameType_video)
			{
				++captured;
				NDIlib_recv_free_video_v2(r.receiver, &v);
				std::this_thread::sleep_for(std::chrono::milliseconds(pauseMs));
			}
			else if (type == NDIlib_FrameType_none && sourceDone)
				return;
		}
	};
	std::thread fastThread(capture, std::ref(fast), std::ref(fastCaptured), 0);
	std::thread slowThread(capture, std::ref(slow), std::ref(slowCaptured), 250);
	bool sent = source.child.waitForLine({"\"sent\""}, kHangMs);
	// Both were connected before the first frame: every frame is captured or
	// counted as dropped, once the last has come and the queues are drained.
	NDIlib_RecvPerformance fastDropped = {}, slowDropped = {};
	EXPECT_TRUE(eventually(
	    [&]
	    {
		    NDIlib_recv_get_performance(fast.receiver, nullptr, &fastDropped);
		    NDIlib_recv_get_performance(slow.receiver, nullptr, &slowDropped);
		    return fastCaptured + fastDropped.videoFrames == frames && slowCaptured + slowDropped.videoFrames == frames;
	    },
	    sent ? kHangMs : 0));
	sourceDone = true;
	fastThread.join();
	slowThread.join();
	ASSERT_TRUE(sent);
	EXPECT_EQ(fastCaptured + fastDropped.videoFrames, frames);
	EXPECT_EQ(slowCaptured + slowDropped.videoFrames, frames);
	EXPECT_GT(slowDropped.videoFrames, 0);
	// The slow receiver takes a frame every 250 ms at most, whatever the
	// machine's load; a fast one held up by it would take about as few.
	EXPECT_GE(fastCaptured.load(), 2 * slowCaptured.load())
	    << "the fast receiver was held up by the slow one (it dropped " << fastDropped.videoFrames << ")";
}

TEST_F(NdiProcesses, ReceiverWaitsForItsSenderAndFollowsItsRestart)
{
	std::string name = uniqueName("late");
	Receiver receiver(full(name), "");
	ASSERT_NE(receiver.receiver, nullptr);
	EXPECT_FALSE(receiver.await(NDIlib_FrameType_statusChange, 300));
	std::string firstUrl;
	{
		Source source(name);
		firstUrl = source.url;
		EXPECT_TRUE(receiver.await(NDIlib_FrameType_statusChange, kHangMs)) << "no connection once the sender appeared";
		EXPECT_TRUE(receiver.await(NDIlib_FrameType_video, kHangMs));
		source.child.stop(SIGKILL);
		EXPECT_TRUE(receiver.await(NDIlib_FrameType_error, kHangMs)) << "the lost connection was not reported";
	}
	// Its port was taken meanwhile (see ARestartedSenderGetsItsPortBack): the
	// sender comes back at another address.
	Finder finder;
	EXPECT_TRUE(finder.until([&](const auto &) { return !lists(finder.finder, full(name)); }, kHangMs));
	PortTaken taken(firstUrl);
	ASSERT_TRUE(taken.taken());
	Source again(name);
	EXPECT_NE(again.url, firstUrl);
	EXPECT_TRUE(receiver.await(NDIlib_FrameType_statusChange, kHangMs)) << "no reconnection after the restart";
	EXPECT_TRUE(receiver.await(NDIlib_FrameType_video, kHangMs));
}

TEST_F(NdiProcesses, MalformedInputClosesOnlyItsConnection)
{
	std::string name = uniqueName("sturdy");
	Source source(name);
	Receiver good(full(name), source.url);
	ASSERT_TRUE(good.await(NDIlib_FrameType_statusChange, kHangMs));
	int fd = rawConnect(source.url);
	ASSERT_GE(fd, 0);
	std::vector<uint8_t> hello = zelndi::encodeReceiverHello({"intruder", 100});
	hello[4] = 9; // a protocol version nobody speaks
	send(fd, hello.data(), hello.size(), MSG_NOSIGNAL);
	EXPECT_TRUE(closedByPeer(fd, kHangMs));
	close(fd);
	EXPECT_TRUE(good.await(NDIlib_FrameType_video, kHangMs)) << "the good receiver was disturbed";
	EXPECT_EQ(source.child.wait(0), -1) << "the source ended";
}

TEST_F(NdiProcesses, SurvivorsTakeTheRegistryOverAndAnnounceAgain)
{
	// A registry of this test's own, served by children only, so that this
	// process never serves it.
	uint16_t port = freePort(32000, 700);
	std::string address = "ZEL_NDI_REGISTRY=127.0.0.1:" + std::to_string(port);
	Child registry({NDI_REGISTRY, "--address", "127.0.0.1:" + std::to_string(port)});
	std::string line;
	ASSERT_TRUE(registry.readLine(line, kHangMs));
	std::string first = uniqueName("survivor"), second = uniqueName("survivor");
	auto start = Clock::now();
	auto a = std::make_unique<Source>(first, std::vector<std::string>{}, std::vector<std::string>{address});
	Source b(second, {}, {address});
	// The registry lists each sender's own name and its host separately.
	auto has = [](const std::string &list, const std::string &name)
	{ return list.find("\"name\":\"" + name + "\"") != std::string::npos; };
	auto listsBoth = [&]
	{
		std::string list = askRegistry(port);
		return has(list, first) && has(list, second);
	};
	ASSERT_TRUE(eventually([&] { return listsBoth(); }, kHangMs));
	// A takeover is well under a second; the bound leaves room for a loaded
	// machine, and more where the sources' start (their processes' start,
	// connection and announcement) showed the machine slower still.
	const long startMs = msSince(start), boundMs = std::max(2500L, 2 * startMs);

	// The standalone registry ends: a survivor serves it, both announce again.
	registry.stop(SIGKILL);
	auto killed = Clock::now();
	ASSERT_TRUE(eventually([&] { return listsBoth(); }, kHangMs));
	EXPECT_LT(msSince(killed), boundMs) << "the sources started in " << startMs << " ms";

	// Whichever source serves it now ends too: the other takes over alone.
	a->child.stop(SIGKILL);
	killed = Clock::now();
	ASSERT_TRUE(eventually(
	    [&]
	    {
		    std::string list = askRegistry(port);
		    return has(list, second) && !has(list, first);
	    },
	    kHangMs));
	EXPECT_LT(msSince(killed), boundMs) << "the sources started in " << startMs << " ms";
}

// The port of a source's address ("host:port").
static long portOf(const std::string &url)
{
	size_t colon = url.rfind(':');
	return colon == std::string::npos ? -1 : std::stol(url.substr(colon + 1));
}

// The port a restarted sender got, against the one it had. Its ports lie in
// the kernel's ephemeral range, where any program's outgoing connection may
// hold one for a while: a sender whose first port was held at its first
// start took the next one up, and takes the first again once it is free.
// So a busy machine may give it a lower port than it had, never a higher
// one (which a port still held by the killed sender would).
static void expectPortBack(const std::string &got, const std::string &had)
{
	if (got == had)
		return;
	EXPECT_LT(portOf(got), portOf(had)) << "restarted at " << got << ", started at " << had;
	printf("restarted at %s, started at %s: a lower port of its own that another program's connection held at its "
	       "first start was free now\n",
	       got.c_str(), had.c_str());
}

// A sender that starts again gets its port back, so its address and every
// name made from its summary stay the same: alone, and with a namesake that
// took the port after its own (senders of one name take ports in the order
// they start). A killed sender's port is free at once for its next start.
TEST_F(NdiProcesses, ARestartedSenderGetsItsPortBack)
{
	std::string name = uniqueName("restarted");
	auto first = std::make_unique<Source>(name);
	ASSERT_FALSE(first->url.empty());
	std::string firstUrl = first->url;
	auto second = std::make_unique<Source>(name);
	ASSERT_FALSE(second->url.empty());
	std::string secondUrl = second->url;
	EXPECT_NE(firstUrl, secondUrl);

	struct Case
	{
		const char *what;
		std::unique_ptr<Source> &source;
		std::string url;
	} cases[] = {
	    {"the one started last, while the first runs", second, secondUrl},
	    {"the one started first, while the other runs", first, firstUrl},
	};
	for (Case &c : cases)
	{
		SCOPED_TRACE(c.what);
		c.source->child.stop(SIGKILL);
		c.source = std::make_unique<Source>(name);
		expectPortBack(c.source->url, c.url);
	}
	// Alone.
	second.reset();
	first->child.stop(SIGKILL);
	first = std::make_unique<Source>(name);
	expectPortBack(first->url, firstUrl);
}

// SIGTERM and SIGINT stop the standalone registry cleanly: it says so and
// exits with status 0, and its clients, whose connections it closed, serve
// the registry in its place at once.
TEST_F(NdiProcesses, TheRegistryProgramStopsCleanlyOnASignal)
{
	uint16_t port = freePort(32000, 700);
	std::string address = "127.0.0.1:" + std::to_string(port);
	for (int signal : {SIGTERM, SIGINT})
	{
		SCOPED_TRACE(strsignal(signal));
		Child registry({NDI_REGISTRY, "--address", address});
		ASSERT_TRUE(registry.waitForLine({"serving the NDI registry at " + address}, kHangMs));
		std::string name = uniqueName("stopping");
		Source source(name, {}, {"ZEL_NDI_REGISTRY=" + address});
		ASSERT_TRUE(eventually([&] { return askRegistry(port).find(name) != std::string::npos; }, kHangMs));

		ASSERT_EQ(kill(registry.id(), signal), 0);
		int status = registry.wait(kHangMs);
		EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "wait status " << status;
		EXPECT_TRUE(registry.waitForLine({"stopped the NDI registry at " + address}, kHangMs));
		EXPECT_TRUE(eventually([&] { return askRegistry(port).find(name) != std::string::npos; }, kHangMs))
		    << "the source did not take the registry over";
		source.child.stop(SIGKILL);
	}
}

TEST_F(NdiProcesses, ListerPrintsTheVisibleSourcesAsJson)
{
	std::string name = uniqueName("listed");
	Source source(name);
	Finder finder;
	ASSERT_TRUE(finder.sees(full(name)));
	// The lister watches for 300 ms, and prints what it saw: on a loaded
	// machine that may be before it has heard from the registry, and it is run
	// again.
	std::string output;
	int status = -1;
	EXPECT_TRUE(eventually(
	    [&]
	    {
		    Child lister({NDI_LIST_SOURCES, "--wait-ms", "300"});
		    std::string line;
		    output.clear();
		    while (lister.readLine(line, kHangMs))
			    output += line + "\n";
		    status = lister.wait(kHangMs);
		    return status != 0 || output.find("\"name\": \"" + full(name) + "\"") != std::string::npos;
	    },
	    kHangMs));
	EXPECT_EQ(status, 0);
	EXPECT_NE(output.find("\"name\": \"" + full(name) + "\""), std::string::npos) << output;
	EXPECT_NE(output.find("\"url\": \"" + source.url + "\""), std::string::npos) << output;
}

// A tool given arguments it can't take says what is wrong with them, then
// how it is used.
TEST_F(NdiProcesses, ToolsSayWhatIsWrongWithTheirArguments)
{
	struct Case
	{
		std::vector<std::string> argv;
		std::string told;
	} cases[] = {
	    {{NDI_REGISTRY, "--address", "1.2.3.4:99999"},
	     "ndi-registry: --address \"1.2.3.4:99999\" has no port from 1 to 65535"},
	    {{NDI_REGISTRY, "--address"}, "ndi-registry: --address needs a host and port"},
	    {{NDI_REGISTRY, "--port", "4000"}, "ndi-registry: unknown argument \"--port\""},
	    {{NDI_LIST_SOURCES, "--wait-ms", "soon"}, "ndi-list-sources: --wait-ms takes a number of milliseconds"},
	    {{NDI_LIST_SOURCES, "--all"}, "ndi-list-sources: unknown argument \"--all\""},
	};
	for (const Case &c : cases)
	{
		Child tool(c.argv, {}, Child::OutputAndLog);
		std::vector<std::string> lines;
		for (std::string line; tool.readLine(line, kHangMs);)
			lines.push_back(line);
		int status = tool.wait(kHangMs);
		std::string shown = testing::PrintToString(lines);
		EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 2) << c.told << ": wait status " << status;
		ASSERT_GE(lines.size(), 2u) << c.told << ": " << shown;
		EXPECT_NE(lines[0].find(c.told), std::string::npos) << shown;
		EXPECT_EQ(lines[1].find("usage: "), 0u) << shown;
	}
}

int main(int argc, char **argv)
{
	useOwnRegistry();
	testing::InitGoogleTest(&argc, argv);
	return zel_test::runAllTests();
}
