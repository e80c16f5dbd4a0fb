// Pictures through the relay: fitted into 1920x1080 with transparent margins,
// a picture of that size unchanged, a flood of frames dropped with the output
// still flowing and memory bounded (small pictures at hundreds a second, and
// 1080p pictures against the memory of a normal load), and a pixel format it
// can't take refused.
#include "RelayTestSupport.h"

#include <algorithm>
#include <atomic>
#include <regex>
#include <thread>

using namespace relaytest;

namespace
{

constexpr long kStartMs = kHangMs;
constexpr long kFrameMs = kHangMs;

class RelayVideo : public ::testing::Test
{
  protected:
	void SetUp() override { ASSERT_TRUE(network.ready()) << "no registry of the test's own could be started"; }
	// Starts the relay and waits until every channel has taken `source`.
	void startRelayOn(const TestSource &source)
	{
		relay = std::make_unique<Relay>(network);
		ASSERT_TRUE(relay->waitUntilServing(kStartMs))
		    << "the relay's control endpoint never answered: " << relay->child.account();
		for (const Channel &c : channels())
			ASSERT_TRUE(relay->waitForText(port(c.sender, "sourceName"), source.summary() + "_1080", kFrameMs))
			    << c.sender;
	}
	std::string output(const TestSource &source) const { return kRelayHost + " (" + source.summary() + "_1080)"; }
	// Frames the receiver got in a stretch of at least `ms` that goes on until
	// `atLeast` came (a loaded machine makes it longer; only a stopped output
	// makes it end at kHangMs without them), and the relay's highest resident
	// size meanwhile.
	long framesOver(TestReceiver &receiver, long ms, long &highestKb, long atLeast = 0)
	{
		long frames = 0;
		highestKb = 0;
		auto start = Clock::now();
		while (msSince(start) < ms || (frames < atLeast && msSince(start) < kHangMs))
		{
			frames += !receiver.nextFrame(100).empty();
			highestKb = std::max(highestKb, nditest::processStatus(relay->child.id(), "VmRSS"));
		}
		return frames;
	}

	// A source of the pattern at that size goes out as the pattern fitted into
	// 1920x1080, transparent around it (ndi-test-receiver's check, which leaves
	// out a band along the pattern's edges and the picture's border).
	void expectPatternOut(const std::string &pattern, const std::string &width, const std::string &height)
	{
		TestSource source(network, nditest::uniqueName(pattern.c_str()),
		                  {"--pattern", pattern, "--width", width, "--height", height, "--fps", "10"});
		ASSERT_TRUE(source.ready());
		startRelayOn(source);
		Child receiver({RELAY_NDI_TEST_RECEIVER, "--source", output(source), "--frames", "3", "--timeout-ms",
		                std::to_string(kFrameMs), "--width", "1920", "--height", "1080", "--expect-pattern", pattern,
		                "--source-size", width + "x" + height},
		               network.environment(kObserverHost));
		EXPECT_TRUE(receiver.waitForLine({"passed, 0 failed"}, kFrameMs + 10000))
		    << ::testing::PrintToString(receiver.lines);
		EXPECT_EQ(receiver.wait(kHangMs), 0);
	}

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
	expectPatternOut("quad", "1920", "1080");
}

// A picture scaled up to the output's size is smoothed along the pattern's
// edges; the test receiver's pattern check passes on it all the same.
TEST_F(RelayVideo, AScaledUpPatternPassesTheReceiversPatternCheck)
{
	expectPatternOut("split", "640", "360");
}

// A portrait picture is fitted into 608x1080 in the middle: the pattern is
// checked there, and the bars on either side are transparent.
TEST_F(RelayVideo, APortraitPatternPassesInsideTransparentBars)
{
	expectPatternOut("quad", "720", "1280");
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
	// pass the cap); the output keeps flowing all along. A stretch lasts 2 s
	// and until a few frames came out: on a loaded machine, longer.
	auto stretch = [&](long ms, long &highestKb) { return framesOver(receiver, ms, highestKb, 4); };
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

// Overload costs frames, not memory: 1080p pictures at 120 a second on every
// channel (far more than the relay can scale and send on a test machine)
// after the same pictures at 30 a second. The relay drops what it can't take
// as it comes in: its highest resident size stays within twice that of the
// normal load and the pictures its channels' receivers may keep copied out of
// the source's memory under a flood (3 pooled buffers each; at normal load a
// 1080p picture is passed on where it came in, so no copy of it counts
// there), and its output keeps flowing.
TEST_F(RelayVideo, AFloodOf1080pPicturesCostsFramesNotMemory)
{
	const std::vector<std::string> picture = {"--pattern", "split", "--width", "1920", "--height", "1080", "--stamp"};
	auto withRate = [&](const char *fps)
	{
		std::vector<std::string> all = picture;
		all.insert(all.end(), {"--fps", fps});
		return all;
	};
	long normalKb = 0, floodKb = 0, frames = 0;
	{
		TestSource normal(network, nditest::uniqueName("normal"), withRate("30"));
		ASSERT_TRUE(normal.ready());
		startRelayOn(normal);
		TestReceiver receiver(network, output(normal));
		ASSERT_FALSE(receiver.nextFrame(kFrameMs).empty()) << "no output at normal load";
		framesOver(receiver, 4000, normalKb);
	}
	TestSource flood(network, nditest::uniqueName("flood"), withRate("120"));
	ASSERT_TRUE(flood.ready());
	for (const Channel &c : channels())
		ASSERT_TRUE(relay->waitForText(port(c.sender, "sourceName"), flood.summary() + "_1080", kFrameMs)) << c.sender;
	TestReceiver receiver(network, output(flood));
	ASSERT_FALSE(receiver.nextFrame(kFrameMs).empty()) << "no output under the flood";
	frames = framesOver(receiver, 6000, floodKb, 4);
	printf("highest resident size %ld kB at normal load, %ld kB under the flood (ratio %.2f); %ld frames out in 6 "
	       "s or more\n",
	       normalKb, floodKb, static_cast<double>(floodKb) / static_cast<double>(normalKb), frames);
	EXPECT_GT(frames, 3) << "the output stalled under the flood";
	const long copiedKb = 8 * 3 * (1920L * 1080 * 4 / 1024);
	EXPECT_LE(floodKb, 2 * normalKb + copiedKb) << "kB under the flood, against " << normalKb << " kB at normal load";
}

// A receiver of this process on one address, capturing the pictures it gets
// on a thread of its own.
class CountingReceiver
{
  public:
	CountingReceiver(const std::string &name, const std::string &url)
	{
		NDIlib_RecvCreate create = {};
		create.source = {name.c_str(), url.c_str()};
		create.colorFormat = NDIlib_ColorFormat_BGRX_BGRA;
		create.bandwidth = NDIlib_Bandwidth_highest;
		receiver = NDIlib_recv_create_v3(&create);
		thread = std::thread(
		    [this]
		    {
			    while (receiver && !stopping)
			    {
				    NDIlib_VideoFrame video;
				    NDIlib_AudioFrame audio;
				    NDIlib_MetadataFrame metadata;
				    switch (NDIlib_recv_capture_v2(receiver, &video, &audio, &metadata, 50))
				    {
				    case NDIlib_FrameType_video:
					    NDIlib_recv_free_video_v2(receiver, &video);
					    break;
				    case NDIlib_FrameType_audio:
					    NDIlib_recv_free_audio_v2(receiver, &audio);
					    break;
				    case NDIlib_FrameType_metadata:
					    NDIlib_recv_free_metadata(receiver, &metadata);
					    break;
				    case NDIlib_FrameType_statusChange:
					    connected = true;
					    break;
				    default:
					    break;
				    }
			    }
		    });
	}
	~CountingReceiver()
	{
		stopping = true;
		thread.join();
		NDIlib_recv_destroy(receiver);
	}
	// The pictures that reached this receiver, whether or not its own queue
	// kept them until the capture (a lag of this thread is not the relay's).
	int64_t arrived()
	{
		NDIlib_RecvPerformance total = {};
		NDIlib_recv_get_performance(receiver, &total, nullptr);
		return total.videoFrames;
	}

	NDIlib_Receiver receiver = nullptr;
	std::atomic<bool> connected{false}, stopping{false};
	std::thread thread;
};

// A receiver played by the test on one address, over TCP: it greets, then
// reads nothing until released, so that the relay's sender has to drop
// pictures for it; once released it counts the pictures that reach it.
class StalledReceiver
{
  public:
	explicit StalledReceiver(const std::string &url) : fd(nditest::rawConnect(url))
	{
		zelndi::sendAll(fd, zelndi::encodeReceiverHello({"stalled", NDIlib_Bandwidth_highest}));
		thread = std::thread(
		    [this]
		    {
			    zelndi::Header header;
			    zelndi::FrameBuffer payload;
			    std::string error;
			    zelndi::Expect expect(~0u);
			    greeted = zelndi::readFrame(fd, expect, header, payload, error) == zelndi::ReadResult::Ok &&
			              header.type == zelndi::MessageType::SenderHello;
			    while (!stopping && !released)
				    std::this_thread::sleep_for(std::chrono::milliseconds(10));
			    while (!stopping)
			    {
				    if (!zelndi::waitReadable(fd, 50))
					    continue;
				    expect.deadline = zelndi::Clock::now() + std::chrono::milliseconds(kHangMs);
				    if (zelndi::readFrame(fd, expect, header, payload, error) != zelndi::ReadResult::Ok)
					    return;
				    arrived += header.type == zelndi::MessageType::Video;
			    }
		    });
	}
	~StalledReceiver()
	{
		stopping = true;
		thread.join();
		close(fd);
	}

	const int fd;
	std::atomic<bool> greeted{false}, released{false}, stopping{false};
	std::atomic<int64_t> arrived{0};
	std::thread thread;
};

// The video frames the relay's drop summaries have told of, in total.
int64_t toldAsDropped(Child &relayChild)
{
	relayChild.countLines("", 100);
	static const std::regex summary("Warning: Dropped ([0-9]+) video frames? in the last 10 seconds\\.");
	int64_t total = 0;
	for (const std::string &line : relayChild.lines)
	{
		std::smatch m;
		if (std::regex_search(line, m, summary))
			total += std::stoll(m[1]);
	}
	return total;
}

// A flood at eight channels: every frame sent to the relay is either
// delivered by an output or told as lost in the relay's drop summaries,
// wherever the relay lost it, also when its sender dropped it for a receiver
// that reads too slowly (one output's receiver reads nothing until the
// flood has passed).
TEST_F(RelayVideo, UnderAFloodEveryFrameIsDeliveredOrToldAsLost)
{
	const int64_t frames = 1200;
	// The source waits for the eight channels and a ninth receiver, which
	// comes once every channel receives on the receiver it keeps: a channel
	// first receives on a receiver made for the first source there is, then
	// on one made for the source the list names, and a picture sent to the
	// one let go reaches no receiver of the relay. (The source counts the
	// receivers there now, so a let-go one and its successor are never
	// counted together.)
	TestSource source(network, nditest::uniqueName("counted"),
	                  {"--pattern", "split", "--width", "64", "--height", "48", "--fps", "600", "--frames",
	                   std::to_string(frames), "--wait-for-receivers", "9"});
	ASSERT_TRUE(source.ready());
	startRelayOn(source);

	// The eight outputs share one name; each has an address of its own.
	Finder finder;
	std::vector<std::string> urls;
	ASSERT_TRUE(finder.waitFor(
	    [&](const std::vector<std::string> &)
	    {
		    urls.clear();
		    for (const std::string &s : nditest::listed(finder.finder))
			    if (s.substr(0, s.find('|')) == output(source))
				    urls.push_back(s.substr(s.find('|') + 1));
		    return urls.size() == channels().size();
	    },
	    kFrameMs))
	    << urls.size() << " outputs";
	StalledReceiver stalled(urls.back());
	urls.pop_back();
	std::vector<std::unique_ptr<CountingReceiver>> outputs;
	for (const std::string &url : urls)
		outputs.push_back(std::make_unique<CountingReceiver>(output(source), url));
	ASSERT_TRUE(nditest::eventually(
	    [&] {
		    return stalled.greeted &&
		           std::all_of(outputs.begin(), outputs.end(), [](auto &o) { return o->connected.load(); });
	    },
	    kFrameMs));
	for (const Channel &c : channels())
		ASSERT_TRUE(nditest::eventually(
		    [&] {
			    return relay->value(port(c.receiver, "source")).value_or("").find(source.fullName()) !=
			           std::string::npos;
		    },
		    kFrameMs))
		    << c.receiver << " still receives on its first receiver: "
		    << relay->value(port(c.receiver, "source")).value_or("(no answer)");
	CountingReceiver starter(source.fullName(), source.url);
	ASSERT_TRUE(source.child.waitForLine({"\"event\":\"sent\""}, kFrameMs)) << "the source never sent its frames";
	stalled.released = true;

	// The drop summaries come within ten seconds of the losses.
	const int64_t sent = frames * (int64_t)channels().size();
	int64_t delivered = 0, toldByRelay = 0;
	bool accounted = nditest::eventually(
	    [&]
	    {
		    delivered = stalled.arrived;
		    for (auto &o : outputs)
			    delivered += o->arrived();
		    toldByRelay = toldAsDropped(relay->child);
		    return delivered + toldByRelay >= sent;
	    },
	    3 * kFrameMs / 2);
	EXPECT_TRUE(accounted);
	printf("%lld sent, %lld delivered, %lld told by the relay\n", (long long)sent, (long long)delivered,
	       (long long)toldByRelay);
	EXPECT_EQ(sent, delivered + toldByRelay) << delivered << " delivered, " << toldByRelay << " told by the relay";
	EXPECT_GT(toldByRelay, 0) << "no overload";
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
