// Pictures through the relay: fitted into 1920x1080 with transparent margins,
// a picture of that size unchanged, a flood of frames dropped with the output
// still flowing and memory bounded, and a pixel format it can't take refused.
#include "RelayTestSupport.h"

using namespace relaytest;

namespace
{

constexpr long kStartMs = 60000;
constexpr long kFrameMs = 30000;

class RelayVideo : public ::testing::Test
{
  protected:
	void SetUp() override { ASSERT_TRUE(network.ready()) << "no registry of the test's own could be started"; }
	// Starts the relay and waits until every channel has taken `source`.
	void startRelayOn(const TestSource &source)
	{
		relay = std::make_unique<Relay>(network);
		ASSERT_TRUE(relay->waitUntilServing(kStartMs)) << "the relay's control endpoint never answered";
		for (const Channel &c : channels())
			ASSERT_TRUE(relay->waitForText(port(c.sender, "sourceName"), source.summary() + "_1080", kFrameMs))
			    << c.sender;
	}
	std::string output(const TestSource &source) const { return kRelayHost + " (" + source.summary() + "_1080)"; }

	Network network;
	std::unique_ptr<Relay> relay;
};

// A 4:3 picture is fitted: 1440x1080 in the middle, 240 transparent columns on
// either side, red above and blue below.
TEST_F(RelayVideo, A640x480PictureIsFittedBetweenTransparentMargins)
{
	TestSource source(network, nditest::uniqueName("split"),
	                  {"--pattern", "split", "--width", "640", "--height", "480", "--fps", "15"});
	ASSERT_TRUE(source.ready());
	startRelayOn(source);
	struct Probe
	{
		const char *point, *colour, *what;
	} probes[] = {
	    {"0,540", "00000000", "left margin"},
	    {"239,540", "00000000", "last column of the left margin"},
	    {"1680,540", "00000000", "right margin"},
	    {"1919,540", "00000000", "last column"},
	    {"0,0", "00000000", "top left corner"},
	    {"1919,1079", "00000000", "bottom right corner"},
	    {"240,270", "FF0000FF", "first column, top"},
	    {"960,100", "FF0000FF", "top half"},
	    {"1679,500", "FF0000FF", "last column, top"},
	    {"960,1000", "0000FFFF", "bottom half"},
	    {"240,800", "0000FFFF", "first column, bottom"},
	    {"1679,1079", "0000FFFF", "last column, last row"},
	};
	std::vector<std::string> arguments;
	for (const Probe &p : probes)
		arguments.insert(arguments.end(), {"--probe", p.point});
	TestReceiver receiver(network, output(source), arguments);
	std::string frame = receiver.nextFrame(kFrameMs);
	ASSERT_FALSE(frame.empty()) << "no frame from " << output(source);
	EXPECT_EQ(jsonMember(frame, "width"), "1920");
	EXPECT_EQ(jsonMember(frame, "height"), "1080");
	for (const Probe &p : probes)
		EXPECT_EQ(TestReceiver::probe(frame, p.point), p.colour) << p.what << " at " << p.point;
}

// A picture of the output's size goes out bit for bit as it came in.
TEST_F(RelayVideo, A1920x1080PictureComesOutBitIdentical)
{
	TestSource source(network, nditest::uniqueName("full"),
	                  {"--pattern", "quad", "--width", "1920", "--height", "1080", "--fps", "10"});
	ASSERT_TRUE(source.ready());
	startRelayOn(source);
	Child receiver({RELAY_NDI_TEST_RECEIVER, "--source", output(source), "--frames", "3", "--timeout-ms",
	                std::to_string(kFrameMs), "--width", "1920", "--height", "1080", "--expect-pattern", "quad"},
	               network.environment(kObserverHost));
	EXPECT_TRUE(receiver.waitForLine({"passed, 0 failed"}, kFrameMs + 10000))
	    << ::testing::PrintToString(receiver.lines);
	EXPECT_EQ(receiver.wait(10000), 0);
}

// Hundreds of small frames a second: the relay drops what it can't take,
// says so in its telemetry, keeps its memory bounded and its output flowing.
TEST_F(RelayVideo, AFloodOfFramesIsDroppedWhileTheOutputFlows)
{
	TestSource source(network, nditest::uniqueName("flood"),
	                  {"--pattern", "split", "--width", "64", "--height", "48", "--fps", "600", "--stamp"});
	ASSERT_TRUE(source.ready());
	startRelayOn(source);
	relay->subscribe();
	TestReceiver receiver(network, output(source));
	ASSERT_FALSE(receiver.nextFrame(kFrameMs).empty()) << "no output while flooded";
	EXPECT_TRUE(relay->waitForReport({"\"eventDropped\"", "receivedVideoFrame"}, kFrameMs)) << "no drop reported";

	// Memory levels off: the relay's pools fill while the flood starts (more
	// slowly on a busy machine), then the highest resident size of a
	// stretch is hardly above that of the stretch before (a queue that grew
	// with the frames would add hundreds of megabytes a second, and soon
	// pass the cap); the output keeps flowing all along.
	auto stretch = [&](long ms, long &highestKb)
	{
		long frames = 0;
		highestKb = 0;
		auto start = Clock::now();
		while (msSince(start) < ms)
		{
			frames += !receiver.nextFrame(std::min(200L, ms - msSince(start))).empty();
			highestKb = std::max(highestKb, nditest::processStatus(relay->child.id(), "VmRSS"));
		}
		return frames;
	};
	const long capKb = 3L * 1024 * 1024;
	long earlierKb = 0, laterKb = 0;
	stretch(2000, earlierKb);
	bool levelled = false;
	for (int i = 0; i < 15 && !levelled && laterKb < capKb; ++i)
	{
		long frames = stretch(2000, laterKb);
		EXPECT_GT(frames, 3) << "the output stalled under the flood";
		levelled = laterKb < earlierKb + 64 * 1024;
		earlierKb = std::max(earlierKb, laterKb);
	}
	EXPECT_TRUE(levelled) << "memory still growing at " << laterKb << " kB";
	EXPECT_LT(laterKb, capKb) << "memory at " << laterKb << " kB";
	// Every output frame is one of the source's, whole (its stamp reads).
	std::string frame = receiver.nextFrame(kFrameMs);
	EXPECT_NE(jsonMember(frame, "sequence"), "") << frame;
}

// A pixel format the receiver can't make an image of: an error in the log
// once per channel, naming the source, the channel and the formats relayed;
// nothing sent; the program keeps running.
TEST_F(RelayVideo, AnUnsupportedPixelFormatIsLoggedOncePerChannelAndNothingIsSent)
{
	TestSource source(network, nditest::uniqueName("uyvy"),
	                  {"--fourcc", "UYVY", "--width", "64", "--height", "48", "--fps", "30"});
	ASSERT_TRUE(source.ready());
	startRelayOn(source);
	TestReceiver receiver(network, output(source));
	const std::string error = "()  Error: Unsupported texture format 'UYVY' from \"" + source.fullName() + "\" on ";
	for (const Channel &c : channels())
		EXPECT_TRUE(nditest::eventually(
		    [&] { return relay->child.countLines(error + c.receiver + "; only 'BGRX' and 'BGRA' are relayed") == 1; },
		    kFrameMs))
		    << c.receiver;
	// A second's worth of later frames, which the receiver would have seen
	// had any been sent, add no line of their own (a count comes after ten
	// seconds).
	EXPECT_TRUE(receiver.nextFrame(1000).empty()) << "the relay sent a frame";
	EXPECT_EQ(channels().size(), relay->child.countLines(error));
	EXPECT_TRUE(relay->value("ListNDISources:includeLocalSources").has_value()) << "the relay stopped answering";
}

} // namespace
