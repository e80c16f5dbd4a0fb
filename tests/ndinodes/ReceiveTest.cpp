// The Receive NDI Video node class against senders of this process (exact
// pictures) and the test source program (tally, metadata, web control).
#include "NdiNodesTestSupport.h"

#include "ZelNdiInterruptions.h"
#include "ZelNdiNodeSupport.h"
#include "zel.ndi.receive.h"

#include "ZelCompositionRuntime.h"
#include "ZelNdi.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <random>
#include <regex>

using namespace ndinodes;
using nditest::Child;
using zel_test::LogCapture;

namespace
{

// One instance through its whole life.
struct ReceiveNode
{
	ReceiveNode(ZelNdiSource source, ZelInteger bandwidth = 3, ZelText name = nullptr)
	    : record(zel_ndi_receive__nodeInstanceInit(source, bandwidth, name))
	{
		ZelRetain(record);
	}
	~ReceiveNode()
	{
		zel_ndi_receive__nodeInstanceTriggerStop(&record);
		zel_ndi_receive__nodeInstanceFini(&record);
		ZelRelease(record);
	}
	void start() { zel_ndi_receive__nodeInstanceTriggerStart(&record, recordFrame, recordReceiverMetadata, recordUrl); }
	void event(ZelNdiSource source, ZelInteger bandwidth, ZelText name, ZelTree metadata = {},
	           bool metadataEvent = false, ZelBoolean program = 0, bool programEvent = false, ZelBoolean preview = 0,
	           bool previewEvent = false)
	{
		zel_ndi_receive__nodeInstanceEvent(&record, source, bandwidth, name, metadata, metadataEvent, program,
		                                   programEvent, preview, previewEvent);
	}
	NdiReceiveContext *record;
};

// Sends the frame every 10 ms until the condition holds; false after kHangMs.
bool sendUntil(const TestSender &sender, NDIlib_VideoFrame frame, const std::function<bool()> &condition)
{
	return eventually(
	    [&]
	    {
		    NDIlib_send_send_video_v2(sender.sender, &frame);
		    return eventually(condition, 10);
	    },
	    kHangMs);
}

bool framesArrive(size_t count)
{
	return recorder().frameCount() >= count;
}

// The colours at the top and bottom of a frame's image, as 0xRRGGBB.
std::pair<uint32_t, uint32_t> topAndBottom(ZelVideoFrame frame)
{
	const unsigned char *pixels = ZelImage_getBuffer(frame.image, GL_BGRA);
	if (!pixels)
		return {0xDEAD, 0xDEAD};
	int w = (int)frame.image->pixelsWide, h = (int)frame.image->pixelsHigh;
	return {pixelAt(pixels, w, h, w / 2, 0), pixelAt(pixels, w, h, w / 2, h - 1)};
}

ZelNdiSource sourceOfReadyLine(const std::string &line)
{
	auto field = [&](const char *key)
	{
		std::string k = std::string("\"") + key + "\":\"";
		size_t at = line.find(k) + k.size();
		return line.substr(at, line.find('"', at) - at);
	};
	std::string url = field("url");
	return source(field("name").c_str(), url.substr(0, url.rfind(':')).c_str(),
	              std::stoll(url.substr(url.rfind(':') + 1)));
}

// A trigger that records frames like recordFrame but, while held, keeps the
// listener waiting in it (at most 5 s), so that pictures pile up behind it.
struct HeldListener
{
	std::mutex mutex;
	std::condition_variable changed;
	bool hold = false, waiting = false;
	int handled = 0;

	void setHold(bool on)
	{
		std::lock_guard<std::mutex> lock(mutex);
		hold = on;
		changed.notify_all();
	}
	bool isWaiting()
	{
		std::lock_guard<std::mutex> lock(mutex);
		return waiting;
	}
	int handledFrames()
	{
		std::lock_guard<std::mutex> lock(mutex);
		return handled;
	}
};

HeldListener &heldListener()
{
	static HeldListener h;
	return h;
}

void recordFrameWhenLetGo(ZelVideoFrame frame)
{
	HeldListener &h = heldListener();
	{
		std::unique_lock<std::mutex> lock(h.mutex);
		h.waiting = h.hold;
		h.changed.wait_for(lock, std::chrono::milliseconds(kHangMs), [&] { return !h.hold; });
		h.waiting = false;
		++h.handled;
	}
	recordFrame(frame);
}

// The video frames the dropped-frame warnings have told of, in total; -1 when
// a warning is not worded as it should be.
int64_t warnedDrops(LogCapture &log)
{
	static const std::regex warning("Warning: Dropped ([0-9]+) video frame(s?) in the last 10 seconds\\. ");
	int64_t total = 0;
	for (const std::string &line : log.lines())
	{
		if (line.find("Warning: Dropped") == std::string::npos)
			continue;
		std::smatch m;
		if (!std::regex_search(line, m, warning) || (m[1] == "1") == (m[2] == "s"))
			return -1;
		total += std::stoll(m[1]);
	}
	return total;
}

class Receive : public testing::Test
{
  protected:
	void SetUp() override
	{
		recorder().clear();
		zel_ndi_node::forgetWhatWasTold();
	}
	void TearDown() override
	{
		heldListener().setHold(false);
		recorder().clear();
		ZelLog_useManualClock(false);
		ZelSetDebugEnabled(false);
	}
};

} // namespace

TEST_F(Receive, ASplitPictureArrivesUprightWithItsTiming)
{
	LogCapture log;
	TestSender sender("split");
	ReceiveNode node(sender.asSource(), 3, text("test receiver"));
	EXPECT_TRUE(log.contains("Creating receiver: name \"test receiver\", source \"ndi-test-host (split) (" +
	                         sender.url() + ")\", bandwidth 100"));
	node.start();
	SplitPicture picture(64, 48, red, blue);
	auto sending = std::chrono::steady_clock::now();
	ASSERT_TRUE(sendUntil(sender, picture.frame(false, NDIlib_FourCC_BGRA, 25, 1), [] { return framesArrive(3); }));
	double sent = std::chrono::duration<double>(std::chrono::steady_clock::now() - sending).count();

	std::vector<ZelVideoFrame> frames = recorder().read(&Recorder::frames);
	ZelVideoFrame first = frames[0];
	ASSERT_NE(nullptr, first.image);
	EXPECT_EQ(64ul, first.image->pixelsWide);
	EXPECT_EQ(48ul, first.image->pixelsHigh);
	EXPECT_EQ(std::make_pair(red, blue), topAndBottom(first));
	EXPECT_EQ(0.0, first.timestamp);
	EXPECT_GT(frames[2].timestamp, frames[1].timestamp);
	// In seconds: within the time the three took to come.
	EXPECT_LT(frames[2].timestamp, sent + 1.0);
	// 1/25 in single precision.
	EXPECT_EQ(0.039999999105930328, first.duration);
}

TEST_F(Receive, PaddedAndNegativeStridesArriveUnsheared)
{
	TestSender sender("strides");
	ReceiveNode node(sender.asSource());
	node.start();
	// Each case its own width, so that a frame of the case before, still on
	// its way, is not taken for one of this case.
	SplitPicture padded(30, 20, green, red, 24), bottomUp(32, 20, blue, green), bottomUpPadded(34, 20, red, green, 8);
	struct Case
	{
		const char *what;
		NDIlib_VideoFrame frame;
		std::pair<uint32_t, uint32_t> colours;
	} cases[] = {
	    {"padded rows", padded.frame(), {green, red}},
	    {"a negative stride", bottomUp.frame(true), {blue, green}},
	    {"a negative stride over padded rows", bottomUpPadded.frame(true), {red, green}},
	};
	for (const Case &c : cases)
	{
		unsigned long width = (unsigned long)c.frame.xres;
		auto arrived = [width]
		{
			ZelVideoFrame last = recorder().lastFrame();
			bool same = last.image && last.image->pixelsWide == width;
			ZelVideoFrame_release(last);
			return same;
		};
		ASSERT_TRUE(sendUntil(sender, c.frame, arrived)) << c.what;
		ZelVideoFrame frame = recorder().lastFrame();
		EXPECT_EQ(c.colours, topAndBottom(frame)) << c.what;
		// Every row whole: a sheared copy mixes the colours along the middle.
		const unsigned char *pixels = ZelImage_getBuffer(frame.image, GL_BGRA);
		ASSERT_NE(nullptr, pixels);
		for (int y = 0; y < 20; ++y)
			for (int x = 0; x < (int)width; x += (int)width - 1)
				EXPECT_EQ(y < 10 ? c.colours.first : c.colours.second, pixelAt(pixels, (int)width, 20, x, y))
				    << c.what << " at " << x << "," << y;
		ZelVideoFrame_release(frame);
	}
}

// A picture is read where the transport keeps it, not copied: the image's
// rows run bottom-up through a negative stride, and every pixel is the one
// sent, for pictures of noise at 720p and 1080p stored either way up.
TEST_F(Receive, PicturesReadInPlaceAreTheSentOnesBitForBit)
{
	TestSender sender("in place");
	ReceiveNode node(sender.asSource());
	node.start();
	struct Case
	{
		const char *what;
		int width, height;
		bool bottomUp;
	} cases[] = {
	    {"720p", 1280, 720, false},
	    {"720p stored bottom-up", 1280, 720, true},
	    {"1080p", 1920, 1080, false},
	    {"1080p stored bottom-up", 1920, 1080, true},
	};
	std::mt19937 random(26);
	for (const Case &c : cases)
	{
		// The picture top row first; a bottom-up frame walks a flipped copy
		// from its last row.
		size_t rowBytes = (size_t)c.width * 4;
		std::vector<uint8_t> picture(rowBytes * (size_t)c.height), stored;
		for (uint8_t &byte : picture)
			byte = (uint8_t)random();
		NDIlib_VideoFrame frame = {};
		frame.xres = c.width;
		frame.yres = c.height;
		frame.fourCC = NDIlib_FourCC_BGRA;
		frame.frameRateN = 30;
		frame.frameRateD = 1;
		frame.frameFormat = NDIlib_FrameFormat_progressive;
		frame.timecode = NDIlib_synthesizeTimecode;
		frame.data = picture.data();
		frame.lineStride = (int)rowBytes;
		if (c.bottomUp)
		{
			stored.resize(picture.size());
			for (int y = 0; y < c.height; ++y)
				memcpy(&stored[(size_t)(c.height - 1 - y) * rowBytes], &picture[(size_t)y * rowBytes], rowBytes);
			frame.data = stored.data() + (size_t)(c.height - 1) * rowBytes;
			frame.lineStride = -(int)rowBytes;
		}
		// The image's bottom row is the picture's last.
		const uint8_t *lastRow = &picture[(size_t)(c.height - 1) * rowBytes];
		auto arrived = [&]
		{
			ZelVideoFrame last = recorder().lastFrame();
			ptrdiff_t bytesPerRow = 0;
			const unsigned char *rows = last.image && last.image->pixelsWide == (unsigned long)c.width
			                                ? ZelImage_getCachedRows(last.image, GL_BGRA, &bytesPerRow)
			                                : nullptr;
			bool same = rows && memcmp(rows, lastRow, rowBytes) == 0;
			ZelVideoFrame_release(last);
			return same;
		};
		ASSERT_TRUE(sendUntil(sender, frame, arrived)) << c.what;
		ZelVideoFrame received = recorder().lastFrame();
		ptrdiff_t bytesPerRow = 0;
		const unsigned char *rows = ZelImage_getCachedRows(received.image, GL_BGRA, &bytesPerRow);
		EXPECT_EQ(-(ptrdiff_t)rowBytes, bytesPerRow) << c.what << ": read in place, not a packed copy";
		const unsigned char *pixels = ZelImage_getBuffer(received.image, GL_BGRA);
		ASSERT_NE(nullptr, pixels) << c.what;
		int wrongRows = 0;
		for (int y = 0; y < c.height; ++y)
		{
			const uint8_t *expected = &picture[(size_t)(c.height - 1 - y) * rowBytes];
			wrongRows += memcmp(rows + y * bytesPerRow, expected, rowBytes) != 0;
			wrongRows += memcmp(pixels + (size_t)y * rowBytes, expected, rowBytes) != 0;
		}
		EXPECT_EQ(0, wrongRows) << c.what;
		ZelVideoFrame_release(received);
		// The frames of this case go, with what they hold of the transport.
		std::lock_guard<std::mutex> lock(recorder().mutex);
		for (ZelVideoFrame &f : recorder().frames)
			ZelVideoFrame_release(f);
		recorder().frames.clear();
	}
}

TEST(ReceiveCopy, RowsAreReadInPlaceAlongTheFramesOwnStrideAndBadFramesAreRefused)
{
	SplitPicture picture(4, 4, red, blue, 8), bottomUp(4, 4, red, blue, 8);
	struct Case
	{
		const char *what;
		NDIlib_VideoFrame frame;
		bool copied;
		const char *error;
	} cases[] = {
	    {"padded", picture.frame(), true, nullptr},
	    {"bottom-up", bottomUp.frame(true), true, nullptr},
	    {"stride shorter than a row",
	     [&]
	     {
		     auto f = picture.frame();
		     f.lineStride = 15;
		     return f;
	     }(),
	     false, "line stride (15 bytes) is shorter than a row of 16 bytes"},
	    {"negative stride shorter than a row",
	     [&]
	     {
		     auto f = picture.frame();
		     f.lineStride = -8;
		     return f;
	     }(),
	     false, "line stride (-8 bytes)"},
	    {"no width",
	     [&]
	     {
		     auto f = picture.frame();
		     f.xres = 0;
		     return f;
	     }(),
	     false, "0x4 pixels"},
	    {"negative height",
	     [&]
	     {
		     auto f = picture.frame();
		     f.yres = -4;
		     return f;
	     }(),
	     false, "4x-4 pixels"},
	    {"too wide",
	     [&]
	     {
		     auto f = picture.frame();
		     f.xres = 16385;
		     f.lineStride = 1 << 30;
		     return f;
	     }(),
	     false, "16385x4 pixels"},
	    {"no data",
	     [&]
	     {
		     auto f = picture.frame();
		     f.data = nullptr;
		     return f;
	     }(),
	     false, "without data"},
	};
	for (const Case &c : cases)
	{
		LogCapture log;
		int given = 0, freed = 0;
		ZelImage image = zel_ndi_receive_makeImage(c.frame, &given, [&](void *buffer) { freed += buffer == &given; });
		EXPECT_EQ(c.copied, image != nullptr) << c.what;
		if (image)
		{
			ZelImage_retain(image);
			// The rows where they lie: the bottom row first, stepping back
			// along the frame's stride.
			ptrdiff_t bytesPerRow = 0;
			const unsigned char *rows = ZelImage_getCachedRows(image, GL_BGRA, &bytesPerRow);
			EXPECT_EQ(c.frame.data + 3 * (ptrdiff_t)c.frame.lineStride, rows) << c.what;
			EXPECT_EQ(-(ptrdiff_t)c.frame.lineStride, bytesPerRow) << c.what;
			// Packed for those that want packed rows.
			const unsigned char *pixels = ZelImage_getBuffer(image, GL_BGRA);
			ASSERT_NE(nullptr, pixels) << c.what;
			EXPECT_EQ(blue, pixelAt(pixels, 4, 4, 0, 3)) << c.what;
			EXPECT_EQ(blue, pixelAt(pixels, 4, 4, 3, 2)) << c.what;
			EXPECT_EQ(red, pixelAt(pixels, 4, 4, 3, 1)) << c.what;
			EXPECT_EQ(red, pixelAt(pixels, 4, 4, 0, 0)) << c.what;
			EXPECT_EQ(0, freed) << c.what;
			ZelImage_release(image);
			EXPECT_EQ(1, freed) << c.what << ": the frame goes back with the image";
		}
		else
		{
			EXPECT_EQ(0, freed) << c.what << ": a refused frame stays the caller's";
			EXPECT_TRUE(log.contains("Error: ")) << c.what;
			EXPECT_TRUE(log.contains(c.error)) << c.what;
		}
	}
}

TEST(ReceiveCopy, FrameDurations)
{
	EXPECT_EQ(0.039999999105930328, zel_ndi_receive_frameDuration(25, 1));
	EXPECT_EQ((double)(1001.0f / 30000.0f), zel_ndi_receive_frameDuration(30000, 1001));
	EXPECT_EQ(0.0, zel_ndi_receive_frameDuration(0, 1));
	EXPECT_EQ(0.0, zel_ndi_receive_frameDuration(25, 0));
	EXPECT_EQ(0.0, zel_ndi_receive_frameDuration(0, 0));
}

TEST_F(Receive, FramesAreTimedByTheirTimecodeOrWithoutOneByTheirTimestamp)
{
	struct Case
	{
		const char *what;
		int64_t timecodeStep, timestampStep; // 100 ns units a frame
		double seconds;                      // a frame
	} cases[] = {
	    {"timecode 0: the timestamps", 0, 400000, 0.04},
	    {"a timecode goes before the timestamp", 1000000, 400000, 0.1},
	};
	for (const Case &c : cases)
	{
		recorder().clear();
		TestSender sender(c.what);
		ReceiveNode node(sender.asSource());
		node.start();
		SplitPicture picture(16, 8, red, blue);
		NDIlib_VideoFrame frame = picture.frame();
		int64_t n = 1000;
		ASSERT_TRUE(eventually(
		    [&]
		    {
			    frame.timecode = c.timecodeStep * n;
			    frame.timestamp = c.timestampStep * n;
			    ++n;
			    NDIlib_send_send_video_v2(sender.sender, &frame);
			    return eventually([] { return framesArrive(4); }, 10);
		    },
		    kHangMs))
		    << c.what;
		std::vector<ZelVideoFrame> frames = recorder().read(&Recorder::frames);
		EXPECT_EQ(0.0, frames[0].timestamp) << c.what;
		for (size_t i = 1; i < frames.size(); ++i)
		{
			double steps = frames[i].timestamp / c.seconds;
			EXPECT_NEAR(std::round(steps), steps, 1e-6) << c.what << ", frame " << i;
			EXPECT_GT(frames[i].timestamp, frames[i - 1].timestamp) << c.what << ", frame " << i;
		}
	}
}

// Every picture lost is told once, also when the receiver is replaced (a
// press of the channel's button): a new receiver counts from 0, and what the
// old one dropped since the last summary is told with the next. Pictures
// sent = pictures fired on + pictures the log tells as dropped, counted from
// the moment each receiver is connected.
TEST_F(Receive, EveryDropIsToldAcrossANewReceiver)
{
	ZelLog_useManualClock(true);
	LogCapture log;
	TestSender sender("dropping");
	ZelNdiSource source = sender.asSource();
	ReceiveNode node(source, 3, text("before"));
	zel_ndi_receive__nodeInstanceTriggerStart(&node.record, recordFrameWhenLetGo, recordReceiverMetadata, recordUrl);
	SplitPicture picture(16, 8, red, blue);
	NDIlib_VideoFrame frame = picture.frame();
	char mark[] = "<mark/>";
	NDIlib_MetadataFrame metadata = {0, NDIlib_synthesizeTimecode, mark};
	auto marks = [] { return recorder().read(&Recorder::receiverMetadata).size(); };
	// Marks until one comes through: the receiver is connected, and every
	// picture sent from now on reaches it.
	auto connected = [&]
	{
		size_t before = marks();
		return eventually(
		    [&]
		    {
			    NDIlib_send_send_metadata(sender.sender, &metadata);
			    return eventually([&] { return marks() > before; }, 20);
		    },
		    kHangMs);
	};
	int64_t sent = 0;
	auto send = [&]
	{
		NDIlib_send_send_video_v2(sender.sender, &frame);
		++sent;
	};
	// `count` pictures behind a held listener, then a mark: once the mark has
	// come through, each picture before it has been fired on or dropped. (The
	// mark can't come while the listener is held, so it is let go first: the
	// pictures the receiver has not read by then, on a busy machine, are
	// fired.) A burst of which every picture was fired is sent again, so that
	// there are drops to tell; false when the listener or the mark hangs.
	HeldListener &h = heldListener();
	auto burstBehindHeldListener = [&](int count)
	{
		h.setHold(true);
		bool held = eventually(
		    [&]
		    {
			    send();
			    return eventually([&] { return h.isWaiting(); }, 10);
		    },
		    kHangMs);
		for (int i = 0; held && i < count; ++i)
			send();
		size_t before = marks();
		NDIlib_send_send_metadata(sender.sender, &metadata);
		h.setHold(false);
		return held && eventually([&] { return marks() > before; }, kHangMs);
	};
	auto dropBehindHeldListener = [&](int count)
	{
		bool came = true;
		bool dropped = eventually(
		    [&]
		    {
			    int64_t sentBefore = sent, firedBefore = (int64_t)recorder().frameCount();
			    came = burstBehindHeldListener(count);
			    return !came || sent - sentBefore > (int64_t)recorder().frameCount() - firedBefore;
		    },
		    kHangMs);
		return came && dropped;
	};
	auto summary = [&](int64_t before)
	{
		ZelLog_advanceClock(10.5);
		return eventually([&] { return warnedDrops(log) > before; }, kHangMs);
	};

	ASSERT_TRUE(connected());
	ASSERT_TRUE(dropBehindHeldListener(100));
	ASSERT_TRUE(summary(0));
	EXPECT_GT(warnedDrops(log), 0);
	EXPECT_EQ(sent, (int64_t)recorder().frameCount() + warnedDrops(log))
	    << recorder().frameCount() << " fired, " << warnedDrops(log) << " told as dropped";

	// Drops not told yet when the receiver is replaced, and drops of the new
	// one: the next summary tells them all.
	int64_t toldBefore = warnedDrops(log);
	ASSERT_TRUE(dropBehindHeldListener(30));
	node.event(source, 3, text("after"));
	ASSERT_TRUE(connected());
	ASSERT_TRUE(dropBehindHeldListener(20));
	ASSERT_TRUE(summary(toldBefore));
	EXPECT_EQ(sent, (int64_t)recorder().frameCount() + warnedDrops(log))
	    << recorder().frameCount() << " fired, " << warnedDrops(log) << " told as dropped";
	EXPECT_GT(warnedDrops(log) - toldBefore, 0);
}

// Like the event flow under load: every other firing is dropped (and counted
// as the flow counts it), the others are recorded, held while the listener is.
std::atomic<int> firings{0};
void dropEveryOtherFiring(ZelVideoFrame frame)
{
	if (firings++ % 2 == 1)
	{
		zelCountDroppedFiring(reinterpret_cast<const void *>(&dropEveryOtherFiring));
		ZelImage_retain(frame.image);
		ZelImage_release(frame.image);
		return;
	}
	recordFrameWhenLetGo(frame);
}

// Pictures lost in the transport (behind a held listener), in the node (a
// format it can't take) and in the event flow are all in the drop summary:
// pictures sent = pictures fired on + pictures the log tells as dropped.
TEST_F(Receive, TheDropSummaryCountsEveryPictureLostOnTheWay)
{
	firings = 0;
	ZelLog_useManualClock(true);
	LogCapture log;
	TestSender sender("overloaded");
	ReceiveNode node(sender.asSource(), 3, text("counted"));
	zel_ndi_receive__nodeInstanceTriggerStart(&node.record, dropEveryOtherFiring, recordReceiverMetadata, recordUrl);
	ASSERT_GE(NDIlib_send_get_no_connections(sender.sender, kHangMs), 1);
	SplitPicture picture(16, 8, red, blue);
	NDIlib_VideoFrame bgra = picture.frame();
	NDIlib_VideoFrame uyvy = picture.frame(false, NDIlib_FourCC_UYVY);
	uyvy.lineStride = 16 * 2;
	int64_t sent = 0;
	auto send = [&](NDIlib_VideoFrame &frame)
	{
		NDIlib_send_send_video_v2(sender.sender, &frame);
		++sent;
	};

	HeldListener &h = heldListener();
	h.setHold(true);
	ASSERT_TRUE(eventually(
	    [&]
	    {
		    send(bgra);
		    return eventually([&] { return h.isWaiting(); }, 10);
	    },
	    kHangMs));
	for (int i = 0; i < 100; ++i)
		send(i % 10 == 5 ? uyvy : bgra);
	char mark[] = "<mark/>";
	NDIlib_MetadataFrame metadata = {0, NDIlib_synthesizeTimecode, mark};
	NDIlib_send_send_metadata(sender.sender, &metadata);
	h.setHold(false);
	// The mark comes after every picture sent before it.
	ASSERT_TRUE(eventually([&] { return !recorder().read(&Recorder::receiverMetadata).empty(); }, kHangMs));
	for (int i = 0; i < 10; ++i)
		send(i % 2 ? uyvy : bgra);
	NDIlib_send_send_metadata(sender.sender, &metadata);
	ASSERT_TRUE(eventually([&] { return recorder().read(&Recorder::receiverMetadata).size() == 2; }, kHangMs));

	ZelLog_advanceClock(10.5);
	ASSERT_TRUE(eventually([&] { return warnedDrops(log) > 0; }, kHangMs));
	int64_t fired = (int64_t)recorder().frameCount();
	EXPECT_EQ(sent, fired + warnedDrops(log)) << fired << " fired, " << warnedDrops(log) << " told as dropped";
	int64_t flowDrops = firings.load() - fired;
	EXPECT_GT(flowDrops, 0);
	EXPECT_GT(warnedDrops(log), flowDrops + 5) << "the transport's and the node's drops are told too";
}

void recordFrameAfterEarlierDrops(ZelVideoFrame frame)
{
	recordFrame(frame);
}

// The event flow counts dropped firings by trigger function for the process's
// life: those counted before the node's trigger was set (an instance before
// this one, a run before this one) are not this node's, and its summary
// tells only its own.
TEST_F(Receive, TheDropSummaryTellsOnlyTheFiringsDroppedSinceItsTriggerWasSet)
{
	const void *trigger = reinterpret_cast<const void *>(&recordFrameAfterEarlierDrops);
	for (int i = 0; i < 7; ++i)
		zelCountDroppedFiring(trigger);
	ZelLog_useManualClock(true);
	LogCapture log;
	TestSender sender("earlier");
	ReceiveNode node(sender.asSource(), 3, text("started later"));
	zel_ndi_receive__nodeInstanceTriggerStart(&node.record, recordFrameAfterEarlierDrops, recordReceiverMetadata,
	                                          recordUrl);
	ASSERT_GE(NDIlib_send_get_no_connections(sender.sender, kHangMs), 1);
	SplitPicture picture(16, 8, red, blue);
	NDIlib_VideoFrame bgra = picture.frame();
	// One picture at a time until one came, so that the transport drops none.
	ASSERT_TRUE(eventually(
	    [&]
	    {
		    NDIlib_send_send_video_v2(sender.sender, &bgra);
		    return eventually([] { return framesArrive(1); }, 1000);
	    },
	    kHangMs));
	zelCountDroppedFiring(trigger);
	ZelLog_advanceClock(10.5);
	// A pass reads the drops: another picture, taken once the clock moved.
	ASSERT_TRUE(eventually(
	    [&]
	    {
		    NDIlib_send_send_video_v2(sender.sender, &bgra);
		    return eventually([&] { return warnedDrops(log) > 0; }, 1000);
	    },
	    kHangMs));
	EXPECT_EQ(1, warnedDrops(log));
}

TEST_F(Receive, InputsThatEqualAnEmptyRecordStillLookForASender)
{
	LogCapture log;
	ReceiveNode node({nullptr, nullptr, 0}, 0, nullptr);
	EXPECT_EQ(1u,
	          log.count("Creating receiver:") +
	              log.count("Warning: No sender matches \"First available public source\"; I'll check again later."));
}

TEST_F(Receive, AnUnsupportedPixelFormatIsLoggedOnceThenCountedAndItsFramesToldAsDropped)
{
	ZelLog_useManualClock(true);
	ZelSetDebugEnabled(true);
	LogCapture log;
	TestSender sender("uyvy");
	ReceiveNode node(sender.asSource(), 3, text("channel one"));
	node.start();
	SplitPicture picture(16, 8, red, blue);
	NDIlib_VideoFrame uyvy = picture.frame(false, NDIlib_FourCC_UYVY);
	uyvy.lineStride = 16 * 2;
	// Every received frame is a debug line.
	const std::string received = "16x8  'UYVY'  30fps  format=1  tc=";
	ASSERT_TRUE(sendUntil(sender, uyvy, [&] { return log.count(received) >= 5; }));
	EXPECT_EQ(0u, recorder().frameCount());
	EXPECT_TRUE(log.contains("  stride=32  metadata="));
	const std::string error = "Error: Unsupported texture format 'UYVY' from \"ndi-test-host (uyvy)\" on the receiver "
	                          "\"channel one\"; only 'BGRX' and 'BGRA' are relayed, so its frames are dropped.";
	// (The log line itself, not a count of it.)
	EXPECT_EQ(1u, log.count("()  " + error));
	EXPECT_EQ(1u, log.count("Unsupported texture format"));

	// Frames that keep coming for ten seconds are counted, and the drop
	// summary counts every frame that could not be passed on.
	ZelLog_advanceClock(5.1);
	size_t before = log.count(received);
	ASSERT_TRUE(sendUntil(sender, uyvy, [&] { return log.count(received) > before; }));
	ZelLog_advanceClock(5.1);
	before = log.count(received);
	ASSERT_TRUE(sendUntil(sender, uyvy, [&] { return log.count("Again ") == 1; }));
	EXPECT_TRUE(log.contains("in the last 10 seconds: " + error)) << testing::PrintToString(log.lines());
	ASSERT_TRUE(eventually([&] { return warnedDrops(log) > 0; }, kHangMs));
	EXPECT_GE(warnedDrops(log), (int64_t)before);
	EXPECT_EQ(1u, log.count("()  " + error));

	// The receiver still works for a format it takes.
	ASSERT_TRUE(sendUntil(sender, picture.frame(), [] { return framesArrive(1); }));
	ZelSetDebugEnabled(false);
	ZelLog_useManualClock(false);
}

TEST_F(Receive, AChangedReceiverNameRemakesTheReceiverAndRestartsTheTimestamps)
{
	LogCapture log;
	TestSender sender("renaming");
	ZelNdiSource source = sender.asSource();
	ReceiveNode node(source, 3, text("before"));
	node.start();
	SplitPicture picture(16, 8, red, blue);
	ASSERT_TRUE(sendUntil(sender, picture.frame(), [] { return framesArrive(3); }));

	node.event(source, 3, text("before"));
	EXPECT_EQ(1u, log.count("Creating receiver:")) << "unchanged inputs keep the receiver";
	node.event(source, 3, text("after"));
	EXPECT_EQ(1u, log.count("Creating receiver: name \"after\""));
	recorder().clear();
	ASSERT_TRUE(sendUntil(sender, picture.frame(), [] { return framesArrive(2); }));
	std::vector<ZelVideoFrame> frames = recorder().read(&Recorder::frames);
	EXPECT_EQ(0.0, frames[0].timestamp);
	EXPECT_GT(frames[1].timestamp, 0.0);
	EXPECT_LT(frames[1].timestamp, 5.0);

	// Bandwidth 0 (metadata only) is another receiver that gets no pictures.
	node.event(source, 0, text("after"));
	EXPECT_TRUE(log.contains("Creating receiver: name \"after\", source \"ndi-test-host (renaming) (" + sender.url() +
	                         ")\", bandwidth -10"));
}

// Inputs that resolve to the sender a node receives from already (a channel
// on the first available source, or on a source given by name alone, that is
// then given the same sender by name and address, or the other way round)
// keep its receiver: one made anew would lose the pictures on their way.
TEST_F(Receive, InputsThatResolveToTheSenderAlreadyReceivedFromKeepItsReceiver)
{
	LogCapture log;
	TestSender sender("kept");
	ReceiveNode node(sender.asSource(), 3, nullptr);
	node.start();
	SplitPicture picture(16, 8, red, blue);
	ASSERT_TRUE(sendUntil(sender, picture.frame(), [] { return framesArrive(2); }));

	ZelNdiSource byName = source(sender.fullName().c_str(), nullptr, 0);
	ASSERT_TRUE(eventually(
	    [&]
	    {
		    ZelNdiSource found;
		    bool known = ZelNdiSource_realize(byName, &found);
		    if (known)
			    ZelNdiSource_release(found);
		    return known;
	    },
	    kHangMs))
	    << "the node's finder never listed the sender";
	node.event(byName, 3, nullptr);
	EXPECT_EQ(1u, log.count("Creating receiver:")) << "the same sender by name alone";
	recorder().clear();
	ASSERT_TRUE(sendUntil(sender, picture.frame(), [] { return framesArrive(2); }));
	EXPECT_GT(recorder().read(&Recorder::frames)[0].timestamp, 0.0) << "the timestamps go on";

	// Another sender is another receiver.
	TestSender other("not kept");
	node.event(other.asSource(), 3, nullptr);
	EXPECT_EQ(1u, log.count("source \"" + other.fullName() + " (" + other.url() + ")\""));
}

TEST_F(Receive, TallyAndMetadataReachTheSenderAndComeBack)
{
	Child test({NDI_TEST_SOURCE, "--name", "tally source", "--fps", "10", "--metadata", "<hello greeting=\"hi\"/>",
	            "--web-url", "http://control.example/"});
	std::string ready;
	ASSERT_TRUE(test.waitForLine({"\"ready\""}, kHangMs, &ready));
	ZelNdiSource source = sourceOfReadyLine(ready);
	ReceiveNode node(source, 3, text("tally receiver"));
	node.start();
	ASSERT_TRUE(test.waitForLine({"\"connections\"", "\"count\":1"}, kHangMs));
	// The sender's metadata and web-control URL arrive as triggers.
	ASSERT_TRUE(eventually([] { return !recorder().read(&Recorder::receiverMetadata).empty(); }, kHangMs));
	EXPECT_EQ("<hello greeting=\"hi\"/>", recorder().read(&Recorder::receiverMetadata)[0]);
	ASSERT_TRUE(eventually([] { return !recorder().read(&Recorder::urls).empty(); }, kHangMs));
	EXPECT_EQ(std::vector<std::string>{"http://control.example/"}, recorder().read(&Recorder::urls));

	node.event(source, 3, text("tally receiver"), {}, false, 1, true, 0, false);
	EXPECT_TRUE(test.waitForLine({"\"tally\"", "\"program\":true", "\"preview\":false"}, kHangMs));
	node.event(source, 3, text("tally receiver"), {}, false, 0, false, 1, true);
	EXPECT_TRUE(test.waitForLine({"\"tally\"", "\"program\":false", "\"preview\":true"}, kHangMs));

	ZelTree tree = ZelTree_makeFromXmlText(text("<cue number=\"7\">go</cue>"), false);
	ZelTree_retain(tree);
	node.event(source, 3, text("tally receiver"), tree, true);
	EXPECT_TRUE(test.waitForLine({"\"metadata\"", "<cue number=\\\"7\\\">go<\\/cue>"}, kHangMs));
	ZelTree_release(tree);
}

TEST_F(Receive, TheFirstAvailableSourceIsLookedForAgainAfterABackOff)
{
	// Senders of the tests before are gone from the network.
	NDIlib_Finder finder = NDIlib_find_create_v2(nullptr);
	ASSERT_TRUE(eventually([&] { return nditest::listed(finder).empty(); }, kHangMs));
	NDIlib_find_destroy(finder);
	ZelLog_useManualClock(true);
	LogCapture log;
	TestSender own("the relay's own output");
	ReceiveNode node({nullptr, nullptr, 0}, 3, nullptr);
	node.start();
	const std::string warning = "Warning: No sender matches \"First available public source\"; I'll check again later.";
	EXPECT_EQ(1u, log.count(warning));
	// A tally while there is no receiver is lost, not kept for the next one.
	for (int i = 0; i < 3; ++i)
		node.event({nullptr, nullptr, 0}, 3, nullptr, {}, false, 1, true);
	EXPECT_EQ(1u, log.count(warning)) << "unchanged inputs wait for the back-off";

	// A minute of retries: each one is a debug line, the warning stays one.
	ZelSetDebugEnabled(true);
	const std::string retried = "Still no sender matches \"First available public source\".";
	for (size_t retries = 1; retries <= 14; ++retries)
	{
		ZelLog_advanceClock(4.5);
		ASSERT_TRUE(eventually([&] { return log.count(retried) == retries; }, kHangMs)) << "retry " << retries;
	}
	ZelSetDebugEnabled(false);
	EXPECT_EQ(1u, log.count(warning));

	Child other({NDI_TEST_SOURCE, "--name", "first camera", "--fps", "30", "--width", "32", "--height", "16"});
	ASSERT_TRUE(other.waitForLine({"\"ready\""}, kHangMs));
	// The node's finder may hear of the source a moment after it is ready: a
	// retry before then finds nothing, and the next one is 4 s on.
	ASSERT_TRUE(eventually(
	    [&]
	    {
		    ZelLog_advanceClock(4.5);
		    return eventually([&] { return log.contains("source \"ndi-test-host (first camera) (127.0.0.1:"); }, 1000);
	    },
	    kHangMs));
	EXPECT_EQ(1u, log.count("A sender matches \"First available public source\" now: \"ndi-test-host (first "
	                        "camera)\"."));
	ASSERT_TRUE(eventually([] { return framesArrive(1); }, kHangMs));
	ZelVideoFrame frame = recorder().lastFrame();
	EXPECT_EQ(32ul, frame.image->pixelsWide);
	ZelVideoFrame_release(frame);
	EXPECT_EQ(1u, log.count(warning));

	// Metadata sent now reaches the sender after any tally sent before it.
	ZelTree after = ZelTree_makeFromXmlText(text("<after/>"), false);
	ZelTree_retain(after);
	node.event({nullptr, nullptr, 0}, 3, nullptr, after, true);
	ASSERT_TRUE(other.waitForLine({"\"metadata\"", "<after\\/>"}, kHangMs));
	EXPECT_EQ(0u, other.countLines("\"tally\"", 0));
	ZelTree_release(after);
}

// A receiver the transport refuses, or can't make for want of a thread of
// its own, is tried again after the back-off with unchanged inputs, not on
// every event, and made at last.
TEST_F(Receive, ARefusedReceiverIsTriedAgainAfterABackOffNotOnEveryEvent)
{
	struct Case
	{
		const char *what;
		std::function<void(bool)> refuse;
		const char *toldOnce; // a line of its own, besides the refusal
	} cases[] = {
	    {"refused by the transport",
	     [](bool on) { on ? setenv("ZEL_TEST_NDI_FAIL", "recv:3", 1) : unsetenv("ZEL_TEST_NDI_FAIL"); }, nullptr},
	    {"its thread not made", [](bool on) { zel_thread_fail_next("zel.ndi.recv", on ? 3 : 0); },
	     "Error: Couldn't make the thread \"zel.ndi.recv\": Resource temporarily unavailable"},
	};
	for (const Case &c : cases)
	{
		SCOPED_TRACE(c.what);
		recorder().clear();
		zel_ndi_node::forgetWhatWasTold();
		ZelLog_useManualClock(true);
		LogCapture log;
		TestSender sender((std::string("refused at first, ") + c.what).c_str());
		ZelNdiSource source = sender.asSource();
		c.refuse(true);
		{
			ReceiveNode node(source);
			EXPECT_EQ(1u, log.count("Error: Couldn't create NDI receiver."));
			node.start();
			for (int i = 0; i < 3; ++i)
				node.event(source, 3, nullptr, {}, false, 1, true);
			EXPECT_EQ(1u, log.count("Creating receiver:"));
			// The retries that are refused again are told in debug lines only.
			ASSERT_TRUE(retriedInDebugLines(log, "Creating receiver:", 1));
			c.refuse(false);
			ZelLog_advanceClock(4.5);
			ASSERT_TRUE(eventually([&] { return log.contains("The NDI receiver was made after all."); }, kHangMs));
			EXPECT_EQ(3u, log.count("Creating receiver:"));
			SplitPicture picture(16, 8, red, blue);
			ASSERT_TRUE(sendUntil(sender, picture.frame(), [] { return framesArrive(1); }));
			EXPECT_EQ(1u, log.count("Error: Couldn't create NDI receiver."));
			if (c.toldOnce)
			{
				EXPECT_EQ(1u, log.count(c.toldOnce));
			}
		}
		ZelLog_useManualClock(false);
	}
}

// Every channel on a sender meets the end of its connection at once. A
// sender that stops cleanly says goodbye: it has left, which is no error. One
// that is killed cut its connections off: told in one line for all the
// channels on it, and told again once a connection to it worked in between
// (counted within 10 seconds of the last time).
TEST_F(Receive, AGoodbyeIsNoErrorAndAnInterruptionIsToldOnceForEveryChannelOnTheSender)
{
	ZelLog_useManualClock(true);
	// Status changes, and the interruptions not told again, are debug lines.
	ZelSetDebugEnabled(true);
	LogCapture log;
	auto start = []
	{
		return std::make_unique<Child>(std::vector<std::string>{NDI_TEST_SOURCE, "--name", "ending camera", "--fps",
		                                                        "30", "--width", "16", "--height", "8"});
	};
	auto camera = start();
	std::string ready;
	ASSERT_TRUE(camera->waitForLine({"\"ready\""}, kHangMs, &ready));
	ZelNdiSource source = sourceOfReadyLine(ready);
	ReceiveNode one(source, 3, text("one")), two(source, 3, text("two"));
	const std::string error = "()  Error: The connection to the sender was interrupted.";
	auto statusChanges = [&] { return log.count("()  url="); };
	auto interruptions = [&] { return log.count(error) + log.count("was interrupted too"); };
	// Both channels connected: a status change each.
	ASSERT_TRUE(eventually([&] { return statusChanges() == 2; }, kHangMs));

	camera->stop(SIGTERM);
	ASSERT_TRUE(eventually([&] { return statusChanges() == 4 || interruptions() > 0; }, kHangMs));
	EXPECT_EQ(0u, log.count("was interrupted")) << testing::PrintToString(log.lines());
	EXPECT_EQ(4u, statusChanges()) << "the goodbyes end the connections";

	struct Kill
	{
		const char *what;
		double after; // seconds since the last interruption
		size_t told, notTold;
	} kills[] = {{"the first kill", 0, 1, 1}, {"a kill long after", 10.5, 2, 2}, {"a kill soon after", 1, 2, 3}};
	size_t connected = 4;
	for (const Kill &kill : kills)
	{
		SCOPED_TRACE(kill.what);
		camera = start();
		ASSERT_TRUE(camera->waitForLine({"\"ready\""}, kHangMs));
		connected += 2;
		ASSERT_TRUE(eventually([&] { return statusChanges() == connected; }, kHangMs));
		ZelLog_advanceClock(kill.after);
		camera->stop(SIGKILL);
		ASSERT_TRUE(eventually([&] { return interruptions() == kill.told + kill.notTold; }, kHangMs))
		    << testing::PrintToString(log.lines());
		EXPECT_EQ(kill.told, log.count(error));
	}
	ZelSetDebugEnabled(false);
}

// A sender that comes back on another port (a key of its own each time), or
// never comes back, leaves no interruption behind once it has lapsed: what
// is kept stays bounded by the senders interrupted in the last seconds, for
// however long the program runs. One met again after it lapsed is told anew.
TEST(Interruptions, ThoseThatLapsedAreForgotten)
{
	ZelLog_useManualClock(true);
	LogCapture log;
	zel_ndi_node::Interruptions interruptions;
	const std::string error = "Error: The connection to the sender was interrupted.";
	auto meet = [&](const std::string &sender)
	{
		bool mine = false;
		interruptions.met(ZEL_SOURCE_PATH, __LINE__, __func__, sender, "a channel", mine);
	};
	// A sender killed and started again on another port, a hundred times.
	for (int port = 40000; port < 40100; ++port)
		meet("studio (Camera) 127.0.0.1:" + std::to_string(port));
	struct Step
	{
		const char *what;
		double after; // seconds
		const char *met;
		size_t kept, told;
	} steps[] = {
	    {"one met again within 10 s", 5, "studio (Camera) 127.0.0.1:40000", 100, 100},
	    {"10 s after, the others lapsed", 5.5, nullptr, 1, 100},
	    {"10 s after it was met again, the last one lapsed", 5, nullptr, 0, 100},
	    {"one met again after it lapsed", 0, "studio (Camera) 127.0.0.1:40001", 1, 101},
	};
	for (const Step &step : steps)
	{
		ZelLog_advanceClock(step.after);
		if (step.met)
			meet(step.met);
		interruptions.tellLapsed();
		EXPECT_EQ(interruptions.keptCount(), step.kept) << step.what;
		EXPECT_EQ(log.count(error), step.told) << step.what;
	}
	ZelLog_useManualClock(false);
}

TEST_F(Receive, AudioOnlyFiresNoPicturesAndFreesTheAudio)
{
	ZelSetDebugEnabled(true);
	LogCapture log;
	Child test({NDI_TEST_SOURCE, "--name", "audio source", "--fps", "30", "--audio"});
	std::string ready;
	ASSERT_TRUE(test.waitForLine({"\"ready\""}, kHangMs, &ready));
	ReceiveNode node(sourceOfReadyLine(ready), 1);
	node.start();
	ASSERT_TRUE(eventually([&] { return log.count("48000kHz  channels=2  samples=1600") >= 3; }, kHangMs));
	EXPECT_EQ(0u, recorder().frameCount());
}

int main(int argc, char **argv)
{
	nditest::useOwnRegistry();
	testing::InitGoogleTest(&argc, argv);
	return zel_test::runAllTests();
}
