// The library within one process: senders and receivers still talk over real
// loopback TCP and discovery goes through the registry, but every check can
// look inside. Runs under the sanitizers too.
#include "NdiTestSupport.h"
#include "ZelNdiLib.h"
#include "ZelNdiWire.h"
#include "ZelNdiNet.h"
#include "ZelTestMain.h"
#include "ZelTestSupport.h"

#include <gtest/gtest.h>

#include <atomic>
#include <mutex>

using namespace nditest;

TEST(NdiLocal, FailureInjection)
{
	struct Case
	{
		const char *setting;
		bool cpu, find, recv, send;
	};
	for (const Case &c : std::vector<Case>{{"", true, true, true, true},
	                                       {"cpu", false, true, true, true},
	                                       {"find", true, false, true, true},
	                                       {"recv", true, true, false, true},
	                                       {"send", true, true, true, false},
	                                       {"cpu,find,recv,send", false, false, false, false}})
	{
		setenv("ZEL_TEST_NDI_FAIL", c.setting, 1);
		EXPECT_EQ(NDIlib_is_supported_CPU(), c.cpu) << c.setting;
		NDIlib_Finder finder = NDIlib_find_create_v2(nullptr);
		EXPECT_EQ(finder != nullptr, c.find) << c.setting;
		NDIlib_find_destroy(finder);
		ReceiverHandle receiver("ndi-test-host (nobody)", nullptr);
		EXPECT_EQ(receiver.receiver != nullptr, c.recv) << c.setting;
		SenderHandle sender(uniqueName("injected"));
		EXPECT_EQ(sender.sender != nullptr, c.send) << c.setting;
	}
	// A counted entry fails only that many calls.
	setenv("ZEL_TEST_NDI_FAIL", "send:1", 1);
	SenderHandle first(uniqueName("counted")), second(uniqueName("counted"));
	EXPECT_EQ(first.sender, nullptr);
	EXPECT_NE(second.sender, nullptr);
	unsetenv("ZEL_TEST_NDI_FAIL");
}

TEST(NdiLocal, TimeoutsWaitInsteadOfReturningAtOnce)
{
	NDIlib_FindCreate nobodysGroup = {true, "nobody-uses-this-group", nullptr};
	NDIlib_Finder finder = NDIlib_find_create_v2(&nobodysGroup);
	ReceiverHandle receiver("ndi-test-host (absent)", nullptr);
	SenderHandle sender(uniqueName("lonely"));
	ASSERT_TRUE(finder && receiver.receiver && sender.sender);

	// Each call must wait out (nearly all of) its timeout when nothing happens.
	struct Case
	{
		const char *call;
		std::function<bool()> run; // true when the call reported something
	};
	NDIlib_Tally tally;
	NDIlib_MetadataFrame metadata;
	NDIlib_VideoFrame video;
	std::vector<Case> cases = {
	    {"find_wait_for_sources", [&] { return NDIlib_find_wait_for_sources(finder, 250); }},
	    {"recv_capture_v2",
	     [&] { return NDIlib_recv_capture_v2(receiver.receiver, &video, nullptr, &metadata, 250) != 0; }},
	    {"send_capture", [&] { return NDIlib_send_capture(sender.sender, &metadata, 250) != 0; }},
	    {"send_get_tally", [&] { return NDIlib_send_get_tally(sender.sender, &tally, 250); }},
	    {"send_get_no_connections", [&] { return NDIlib_send_get_no_connections(sender.sender, 250) != 0; }},
	};
	for (const Case &c : cases)
	{
		auto start = Clock::now();
		EXPECT_FALSE(c.run()) << c.call;
		EXPECT_GE(msSince(start), 240) << c.call << " returned before its timeout";
	}
	NDIlib_find_destroy(finder);
}

TEST(NdiLocal, PicturesAudioAndMetadataArriveInOrderAndIntact)
{
	std::string name = uniqueName("order");
	SenderHandle sender(name);
	ZelNdi_send_set_web_control(sender.sender, "http://127.0.0.1:8080/control");
	ReceiverHandle receiver(sender.source());
	ASSERT_TRUE(receiver.await(NDIlib_FrameType_statusChange, kHangMs));
	const char *url = NDIlib_recv_get_web_control(receiver.receiver);
	ASSERT_NE(url, nullptr);
	EXPECT_STREQ(url, "http://127.0.0.1:8080/control");
	NDIlib_recv_free_string(receiver.receiver, url);

	// A 3x2 picture stored bottom-up with 4 bytes of padding per row.
	uint8_t rows[2][16];
	for (int y = 0; y < 2; ++y)
		for (int i = 0; i < 16; ++i)
			rows[y][i] = static_cast<uint8_t>(i < 12 ? (1 - y) * 100 + i : 0xEE);
	NDIlib_VideoFrame frame = {};
	frame.xres = 3;
	frame.yres = 2;
	frame.fourCC = NDIlib_FourCC_BGRX;
	frame.frameRateN = 25;
	frame.frameRateD = 1;
	frame.frameFormat = NDIlib_FrameFormat_progressive;
	frame.timecode = 0; // passed through as it is
	frame.data = rows[1];
	frame.lineStride = -16;
	frame.metadata = "<frame/>";
	float planes[2][4] = {{0.5f, -0.5f, 0.25f, 99}, {1, 2, 3, 99}};
	NDIlib_AudioFrame audio = {
	    48000, 2,       3, NDIlib_synthesizeTimecode, NDIlib_FourCC_FLTp, reinterpret_cast<uint8_t *>(planes),
	    16,    nullptr, 0};
	char text[] = "<note>one</note>";
	NDIlib_MetadataFrame metadata = {0, 77, text};
	NDIlib_send_send_video_v2(sender.sender, &frame);
	NDIlib_send_send_metadata(sender.sender, &metadata);
	NDIlib_send_send_audio_v3(sender.sender, &audio);

	NDIlib_VideoFrame v;
	NDIlib_AudioFrame a;
	NDIlib_MetadataFrame m;
	ASSERT_EQ(NDIlib_recv_capture_v2(receiver.receiver, &v, &a, &m, kHangMs), NDIlib_FrameType_video);
	EXPECT_EQ(v.xres, 3);
	EXPECT_EQ(v.yres, 2);
	EXPECT_EQ(v.fourCC, static_cast<uint32_t>(NDIlib_FourCC_BGRX));
	EXPECT_EQ(v.frameRateN, 25);
	EXPECT_EQ(v.timecode, 0);
	EXPECT_GT(v.timestamp, 0);
	EXPECT_EQ(v.lineStride, 12);
	EXPECT_STREQ(v.metadata, "<frame/>");
	for (int y = 0; y < 2; ++y)
		for (int i = 0; i < 12; ++i)
			ASSERT_EQ(v.data[y * 12 + i], y * 100 + i) << "row " << y << " byte " << i;
	NDIlib_recv_free_video_v2(receiver.receiver, &v);

	ASSERT_EQ(NDIlib_recv_capture_v2(receiver.receiver, &v, &a, &m, kHangMs), NDIlib_FrameType_metadata);
	EXPECT_EQ(std::string(m.data, static_cast<size_t>(m.length)), "<note>one</note>");
	EXPECT_EQ(m.data[m.length], '\0');
	EXPECT_EQ(m.timecode, 77);
	NDIlib_recv_free_metadata(receiver.receiver, &m);

	ASSERT_EQ(NDIlib_recv_capture_v2(receiver.receiver, &v, &a, &m, kHangMs), NDIlib_FrameType_audio);
	EXPECT_EQ(a.sampleRate, 48000);
	EXPECT_EQ(a.channels, 2);
	EXPECT_EQ(a.samples, 3);
	EXPECT_EQ(a.channelStride, 12);
	EXPECT_GT(a.timecode, 0);
	EXPECT_NE(a.timecode, NDIlib_synthesizeTimecode);
	const float *got = reinterpret_cast<const float *>(a.data);
	EXPECT_EQ(std::vector<float>(got, got + 6), (std::vector<float>{0.5f, -0.5f, 0.25f, 1, 2, 3}));
	NDIlib_recv_free_audio_v2(receiver.receiver, &a);

	// A changed web-control URL is a status change.
	ZelNdi_send_set_web_control(sender.sender, "http://127.0.0.1:9090/");
	ASSERT_TRUE(receiver.await(NDIlib_FrameType_statusChange, kHangMs));
	url = NDIlib_recv_get_web_control(receiver.receiver);
	EXPECT_STREQ(url, "http://127.0.0.1:9090/");
	NDIlib_recv_free_string(receiver.receiver, url);

	// A frame rate of 0/0 and an aspect ratio of 0 ask for the defaults.
	frame.frameRateN = frame.frameRateD = 0;
	frame.pictureAspectRatio = 0;
	NDIlib_send_send_video_v2(sender.sender, &frame);
	NDIlib_VideoFrame defaults;
	ASSERT_TRUE(receiver.await(NDIlib_FrameType_video, kHangMs, &defaults));
	EXPECT_EQ(defaults.frameRateN, 30000);
	EXPECT_EQ(defaults.frameRateD, 1001);
	EXPECT_FLOAT_EQ(defaults.pictureAspectRatio, 1.5f);
	NDIlib_recv_free_video_v2(receiver.receiver, &defaults);
}

TEST(NdiLocal, BandwidthLimitedReceiversSkipVideo)
{
	SenderHandle sender(uniqueName("bandwidth"));
	ReceiverHandle audioOnly(sender.source(), NDIlib_Bandwidth_audioOnly);
	ReceiverHandle metadataOnly(sender.source(), NDIlib_Bandwidth_metadataOnly);
	ASSERT_TRUE(audioOnly.await(NDIlib_FrameType_statusChange, kHangMs));
	ASSERT_TRUE(metadataOnly.await(NDIlib_FrameType_statusChange, kHangMs));
	uint8_t pixels[16] = {};
	NDIlib_VideoFrame frame = {};
	frame.xres = 2;
	frame.yres = 2;
	frame.fourCC = NDIlib_FourCC_BGRA;
	frame.data = pixels;
	frame.lineStride = 8;
	float samples[4] = {};
	NDIlib_AudioFrame audio = {48000, 1,       4, 0, NDIlib_FourCC_FLTp, reinterpret_cast<uint8_t *>(samples),
	                           16,    nullptr, 0};
	char text[] = "<end/>";
	NDIlib_MetadataFrame metadata = {0, 0, text};
	NDIlib_send_send_video_v2(sender.sender, &frame);
	NDIlib_send_send_audio_v3(sender.sender, &audio);
	NDIlib_send_send_metadata(sender.sender, &metadata);

	NDIlib_VideoFrame v;
	NDIlib_AudioFrame a;
	NDIlib_MetadataFrame m;
	ASSERT_EQ(NDIlib_recv_capture_v2(audioOnly.receiver, &v, &a, &m, kHangMs), NDIlib_FrameType_audio);
	NDIlib_recv_free_audio_v2(audioOnly.receiver, &a);
	ASSERT_EQ(NDIlib_recv_capture_v2(audioOnly.receiver, &v, &a, &m, kHangMs), NDIlib_FrameType_metadata);
	NDIlib_recv_free_metadata(audioOnly.receiver, &m);
	ASSERT_EQ(NDIlib_recv_capture_v2(metadataOnly.receiver, &v, &a, &m, kHangMs), NDIlib_FrameType_metadata);
	NDIlib_recv_free_metadata(metadataOnly.receiver, &m);
	NDIlib_RecvPerformance total;
	NDIlib_recv_get_performance(audioOnly.receiver, &total, nullptr);
	EXPECT_EQ(total.videoFrames, 0);
	EXPECT_EQ(total.audioFrames, 1);
}

// The settings are read whenever a finder, sender or receiver is made: one
// that is wrong, and used with its default, is told the first time only.
// (The registry and bind addresses are refused instead: RelaySettingsTest.)
TEST(NdiLocal, AWrongSettingIsToldOnce)
{
	struct Case
	{
		const char *variable;
		std::string value, told;
	} cases[] = {
	    {"ZEL_NDI_HOST_ID", std::string(300, 'h'), "Warning: ZEL_NDI_HOST_ID is longer than 255 bytes"},
	    {"ZEL_NDI_SHARED_MEMORY", "2", "Warning: ZEL_NDI_SHARED_MEMORY \"2\" is neither 0 nor 1"},
	};
	for (const Case &c : cases)
	{
		const char *was = getenv(c.variable);
		std::string kept = was ? was : "";
		setenv(c.variable, c.value.c_str(), 1);
		{
			zel_test::LogCapture log;
			zelndi::readSettings();
			zelndi::readSettings();
			EXPECT_EQ(log.count(c.told), 1u) << testing::PrintToString(log.lines());
		}
		if (was)
			setenv(c.variable, kept.c_str(), 1);
		else
			unsetenv(c.variable);
	}
}

TEST(NdiLocal, FullInboundQueueDropsTheOldestAndCountsIt)
{
	SenderHandle sender(uniqueName("flood"));
	ReceiverHandle receiver(sender.source());
	ASSERT_TRUE(receiver.await(NDIlib_FrameType_statusChange, kHangMs));
	uint8_t pixels[4] = {};
	NDIlib_VideoFrame frame = {};
	frame.xres = 1;
	frame.yres = 1;
	frame.fourCC = NDIlib_FourCC_BGRA;
	frame.data = pixels;
	frame.lineStride = 4;
	const int sent = 40;
	for (int i = 0; i < sent; ++i)
	{
		pixels[0] = static_cast<uint8_t>(i);
		NDIlib_send_send_video_v2(sender.sender, &frame);
	}
	// Nobody captures until the queue has overflowed.
	NDIlib_RecvPerformance total, dropped;
	EXPECT_TRUE(eventually(
	    [&]
	    {
		    NDIlib_recv_get_performance(receiver.receiver, &total, &dropped);
		    return dropped.videoFrames > 0;
	    },
	    kHangMs))
	    << total.videoFrames << " of " << sent << " frames came, none dropped";
	std::vector<int> captured;
	NDIlib_VideoFrame v;
	auto start = Clock::now();
	while ((captured.empty() || captured.back() != sent - 1) && msSince(start) < kHangMs)
		if (NDIlib_recv_capture_v2(receiver.receiver, &v, nullptr, nullptr, 100) == NDIlib_FrameType_video)
		{
			captured.push_back(v.data[0]);
			NDIlib_recv_free_video_v2(receiver.receiver, &v);
		}
	// Every frame was either captured or counted as dropped; the newest stayed.
	NDIlib_recv_get_performance(receiver.receiver, &total, &dropped);
	EXPECT_EQ(static_cast<int64_t>(captured.size()) + dropped.videoFrames, sent);
	EXPECT_GT(dropped.videoFrames, 0);
	ASSERT_FALSE(captured.empty());
	EXPECT_EQ(captured.back(), sent - 1);
	for (size_t i = 1; i < captured.size(); ++i)
		EXPECT_LT(captured[i - 1], captured[i]);
}

// A flood of 1080p pictures (8 MiB each) at a receiver whose caller doesn't
// capture: the newest picture waits and every other is counted as dropped as
// it comes; the memory the flood takes is a few pictures, however many come.
TEST(NdiLocal, AFloodOfLargePicturesKeepsOneWaitingAndTheMemoryBounded)
{
	SenderHandle sender(uniqueName("large-flood"));
	ReceiverHandle receiver(sender.source());
	ASSERT_TRUE(receiver.await(NDIlib_FrameType_statusChange, kHangMs));
	const int width = 1920, height = 1080, sent = 48;
	std::vector<uint8_t> pixels;
	NDIlib_VideoFrame frame = bgraFrame(pixels, width, height, 0x80);
	long beforeKb = processStatus(getpid(), "RssAnon"), highestKb = beforeKb;
	for (int i = 0; i < sent; ++i)
	{
		pixels[0] = static_cast<uint8_t>(i);
		NDIlib_send_send_video_v2(sender.sender, &frame);
		highestKb = std::max(highestKb, processStatus(getpid(), "RssAnon"));
	}
	// Every picture arrived or was skipped: all but the one waiting are
	// counted as dropped, without a capture.
	NDIlib_RecvPerformance total = {}, dropped = {};
	EXPECT_TRUE(eventually(
	    [&]
	    {
		    NDIlib_recv_get_performance(receiver.receiver, &total, &dropped);
		    highestKb = std::max(highestKb, processStatus(getpid(), "RssAnon"));
		    return dropped.videoFrames >= sent - 1;
	    },
	    kHangMs))
	    << dropped.videoFrames << " of " << sent << " pictures dropped; the others wait";
	std::vector<int> captured;
	NDIlib_VideoFrame v;
	while (NDIlib_recv_capture_v2(receiver.receiver, &v, nullptr, nullptr, 200) == NDIlib_FrameType_video)
	{
		captured.push_back(v.data[0]);
		NDIlib_recv_free_video_v2(receiver.receiver, &v);
	}
	NDIlib_recv_get_performance(receiver.receiver, &total, &dropped);
	EXPECT_EQ(static_cast<int64_t>(captured.size()) + dropped.videoFrames, sent);
	EXPECT_EQ(captured, std::vector<int>{sent - 1}) << "the newest picture alone should be waiting";
#if !defined(__SANITIZE_ADDRESS__) && !defined(__SANITIZE_THREAD__)
	// The sender's pool and the receiver's (a sanitizer's quarantine keeps
	// freed memory, so only the plain build measures).
	const long pictureKb = width * height * 4 / 1024;
	printf("the flood took %ld kB (%.1f pictures)\n", highestKb - beforeKb,
	       static_cast<double>(highestKb - beforeKb) / static_cast<double>(pictureKb));
	EXPECT_LT(highestKb - beforeKb, 12 * pictureKb) << "kB taken by the flood";
#endif
}

// A burst of pictures over TCP (a receiver that fell behind) fills the
// sender's pool and the receiver's; once the stream stops, the buffers it
// left go within the idle time, though no picture comes to take them.
TEST(NdiLocal, TheBuffersOfABurstGoOnceUnused)
{
	setenv("ZEL_NDI_SHARED_MEMORY", "0", 1);
	SenderHandle sender(uniqueName("burst"));
	ReceiverHandle receiver(sender.source());
	unsetenv("ZEL_NDI_SHARED_MEMORY");
	ASSERT_TRUE(receiver.await(NDIlib_FrameType_statusChange, 5000));
	std::vector<uint8_t> pixels;
	NDIlib_VideoFrame frame = bgraFrame(pixels, 1920, 1080, 0x40);
	auto captureAll = [&]
	{
		NDIlib_VideoFrame v;
		while (NDIlib_recv_capture_v2(receiver.receiver, &v, nullptr, nullptr, 100) == NDIlib_FrameType_video)
			NDIlib_recv_free_video_v2(receiver.receiver, &v);
	};
	for (int round = 0; round < 4; ++round)
	{
		for (int i = 0; i < 8; ++i)
			NDIlib_send_send_video_v2(sender.sender, &frame);
		captureAll();
	}
	EXPECT_GT(zelndi::BufferPool::keptBytesInAll(), 0u) << "the burst should have left buffers for reuse";
	EXPECT_LE(zelndi::BufferPool::keptBytesInAll(), zelndi::kPooledBytesLimit);
	// The receiver's pool is swept by its captures, the sender's by its own
	// thread.
	EXPECT_TRUE(eventually(
	    [&]
	    {
		    captureAll();
		    return zelndi::BufferPool::keptBytesInAll() == 0;
	    },
	    30000 + 1000 * zelndi::kPoolIdleTime.count()))
	    << zelndi::BufferPool::keptBytesInAll() << " bytes still kept";
}

TEST(NdiLocal, AReceiverThatStopsReadingHoldsUpNeitherSenderNorOthers)
{
	SenderHandle sender(uniqueName("stuck"));
	ReceiverHandle good(sender.source());
	ASSERT_TRUE(good.await(NDIlib_FrameType_statusChange, kHangMs));
	// A peer that greets and then never reads a byte.
	int stuck = rawConnect(sender.source()->urlAddress);
	ASSERT_GE(stuck, 0);
	int small = 4096;
	setsockopt(stuck, SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
	zelndi::sendAll(stuck, zelndi::encodeReceiverHello({"stuck", NDIlib_Bandwidth_highest}));
	ASSERT_TRUE(eventually([&] { return NDIlib_send_get_no_connections(sender.sender, 0) == 2; }, kHangMs));

	const int sent = 60;
	std::atomic<int> captured{0}, last{-1};
	std::atomic<bool> done{false};
	std::thread drain(
	    [&]
	    {
		    for (;;)
		    {
			    NDIlib_VideoFrame v;
			    NDIlib_FrameType type = NDIlib_recv_capture_v2(good.receiver, &v, nullptr, nullptr, 100);
			    if (type == NDIlib_FrameType_video)
			    {
				    ++captured;
				    last = v.data[0];
				    NDIlib_recv_free_video_v2(good.receiver, &v);
			    }
			    else if (type == NDIlib_FrameType_none && done)
				    return;
		    }
	    });
	// 1 MiB pictures: the stuck connection's socket fills after a few, then its
	// queue keeps only the newest while the sender goes on at full speed.
	std::vector<uint8_t> pixels(512 * 512 * 4);
	NDIlib_VideoFrame frame = {};
	frame.xres = frame.yres = 512;
	frame.fourCC = NDIlib_FourCC_BGRA;
	frame.data = pixels.data();
	frame.lineStride = 512 * 4;
	auto start = Clock::now();
	for (int i = 0; i < sent; ++i)
	{
		pixels[0] = static_cast<uint8_t>(i);
		NDIlib_send_send_video_v2(sender.sender, &frame);
		std::this_thread::sleep_for(std::chrono::milliseconds(5));
	}
	// A sender that waited for the stuck peer would wait for good.
	EXPECT_LT(msSince(start), kHangMs) << "sending was held up";
	EXPECT_TRUE(eventually([&] { return last == sent - 1; }, kHangMs)) << "the good receiver missed the newest frame";
	done = true;
	drain.join();
	NDIlib_RecvPerformance dropped;
	NDIlib_recv_get_performance(good.receiver, nullptr, &dropped);
	EXPECT_EQ(captured + dropped.videoFrames, sent);
	close(stuck);
}

// A receiver played by the test that greets and then reads nothing until it
// drains: it reads what the sender kept for it and finds, for each kind, the
// frames that came and the gaps in their sequence numbers.
class StalledReceiver
{
  public:
	explicit StalledReceiver(const std::string &url) : fd(rawConnect(url))
	{
		zelndi::sendAll(fd, zelndi::encodeReceiverHello({"stalled", NDIlib_Bandwidth_highest}));
	}
	~StalledReceiver() { close(fd); }

	// Reads until the frame numbered last[kind] of every kind has come; false
	// after kHangMs or on a message it can't read.
	bool drain(const uint64_t (&last)[3])
	{
		uint64_t next[3] = {};
		bool done[3] = {};
		auto start = Clock::now();
		while (!(done[0] && done[1] && done[2]) && msSince(start) < kHangMs)
		{
			zelndi::Expect expect(~0u);
			expect.deadline = zelndi::Clock::now() + std::chrono::milliseconds(kHangMs);
			zelndi::Header header;
			zelndi::FrameBuffer payload;
			std::string error;
			if (zelndi::readFrame(fd, expect, header, payload, error) != zelndi::ReadResult::Ok)
				return false;
			int kind = -1;
			uint64_t sequence = 0;
			if (header.type == zelndi::MessageType::SenderHello)
			{
				zelndi::SenderHello hello;
				if (!zelndi::decodeSenderHello(payload.data(), payload.size(), hello, error))
					return false;
				next[0] = hello.nextVideo;
				next[1] = hello.nextAudio;
				next[2] = hello.nextMetadata;
				continue;
			}
			if (header.type == zelndi::MessageType::Video)
			{
				zelndi::VideoMessage m;
				if (!zelndi::decodeVideo(payload.data(), payload.size(), m, error))
					return false;
				kind = 0, sequence = m.sequence;
			}
			else if (header.type == zelndi::MessageType::Audio)
			{
				zelndi::AudioMessage m;
				if (!zelndi::decodeAudio(payload.data(), payload.size(), m, error))
					return false;
				kind = 1, sequence = m.sequence;
			}
			else if (header.type == zelndi::MessageType::Metadata)
			{
				zelndi::MetadataMessage m;
				if (!zelndi::decodeMetadata(payload.data(), payload.size(), m, error))
					return false;
				kind = 2, sequence = m.sequence;
			}
			else
				continue;
			if (sequence < next[kind])
				return false; // out of order
			missing[kind] += static_cast<int64_t>(sequence - next[kind]);
			++received[kind];
			next[kind] = sequence + 1;
			done[kind] = sequence == last[kind];
		}
		return done[0] && done[1] && done[2];
	}

	const int fd;
	int64_t received[3] = {}, missing[3] = {};
};

// Two receivers that read nothing while a sender goes on with pictures,
// audio and metadata: what each lost shows as gaps when it reads at last,
// and the sender's owner is told of every one, by kind, once.
TEST(NdiLocal, TheOwnerOfASenderIsToldOfEveryFrameItDroppedForAReceiver)
{
	SenderHandle sender(uniqueName("dropping"));
	StalledReceiver first(sender.source()->urlAddress), second(sender.source()->urlAddress);
	ASSERT_TRUE(eventually([&] { return NDIlib_send_get_no_connections(sender.sender, 0) == 2; }, kHangMs));
	NDIlib_RecvPerformance taken = {};
	ZelNdi_send_take_dropped(sender.sender, &taken);
	EXPECT_EQ(taken.videoFrames + taken.audioFrames + taken.metadataFrames, 0) << "before a frame was sent";

	// 2 MiB pictures: each connection's socket buffers fill after a few, then
	// its queues keep only the newest of each kind.
	std::vector<uint8_t> pixels;
	NDIlib_VideoFrame video = bgraFrame(pixels, 1024, 512);
	std::vector<float> samples(2 * 16);
	NDIlib_AudioFrame audio = {};
	audio.sampleRate = 48000;
	audio.channels = 2;
	audio.samples = 16;
	audio.fourCC = NDIlib_FourCC_FLTp;
	audio.data = reinterpret_cast<uint8_t *>(samples.data());
	char text[] = "<frame/>";
	NDIlib_MetadataFrame metadata = {0, NDIlib_synthesizeTimecode, text};
	const int64_t sent[3] = {40, 80, 80};
	for (int i = 0; i < 80; ++i)
	{
		if (i < sent[0])
			NDIlib_send_send_video_v2(sender.sender, &video);
		NDIlib_send_send_audio_v3(sender.sender, &audio);
		NDIlib_send_send_metadata(sender.sender, &metadata);
	}
	const uint64_t last[3] = {uint64_t(sent[0] - 1), uint64_t(sent[1] - 1), uint64_t(sent[2] - 1)};
	ASSERT_TRUE(first.drain(last));
	ASSERT_TRUE(second.drain(last));

	ZelNdi_send_take_dropped(sender.sender, &taken);
	const int64_t told[3] = {taken.videoFrames, taken.audioFrames, taken.metadataFrames};
	const char *kinds[3] = {"video", "audio", "metadata"};
	for (int kind = 0; kind < 3; ++kind)
	{
		EXPECT_EQ(told[kind], first.missing[kind] + second.missing[kind]) << kinds[kind];
		EXPECT_EQ(2 * sent[kind], first.received[kind] + second.received[kind] + told[kind]) << kinds[kind];
		EXPECT_GT(first.missing[kind], 0) << kinds[kind] << ": the first receiver lost nothing";
	}
	// Told once: the counts start again.
	ZelNdi_send_take_dropped(sender.sender, &taken);
	EXPECT_EQ(taken.videoFrames + taken.audioFrames + taken.metadataFrames, 0) << "told twice";
	taken = {1, 1, 1};
	ZelNdi_send_take_dropped(nullptr, &taken);
	EXPECT_EQ(taken.videoFrames + taken.audioFrames + taken.metadataFrames, 0) << "no sender";
	ZelNdi_send_take_dropped(sender.sender, nullptr);
}

TEST(NdiLocal, ReceiverFollowsItsSenderByNameAcrossRestarts)
{
	std::string name = uniqueName("restart");
	std::string fullName = "ndi-test-host (" + name + ")";
	ReceiverHandle receiver(fullName.c_str(), nullptr);
	EXPECT_FALSE(receiver.await(NDIlib_FrameType_statusChange, 200));
	std::string firstUrl;
	{
		SenderHandle sender(name);
		firstUrl = sender.source()->urlAddress;
		ASSERT_TRUE(receiver.await(NDIlib_FrameType_statusChange, kHangMs)) << "no connection to the new sender";
	}
	// The sender said goodbye: a status change, not an interruption.
	ASSERT_TRUE(receiver.await(NDIlib_FrameType_statusChange, kHangMs)) << "the sender's leaving was not reported";
	// A sender gets its port back when it can: here another program took it
	// meanwhile (once the old address is no longer listed, so that the
	// receiver does not try it), and the sender comes back elsewhere.
	NDIlib_Finder finder = NDIlib_find_create_v2(nullptr);
	EXPECT_TRUE(eventually([&] { return !lists(finder, fullName); }, kHangMs));
	NDIlib_find_destroy(finder);
	PortTaken taken(firstUrl);
	ASSERT_TRUE(taken.taken());
	SenderHandle again(name);
	EXPECT_NE(firstUrl, again.source()->urlAddress);
	ASSERT_TRUE(receiver.await(NDIlib_FrameType_statusChange, kHangMs)) << "no reconnection after the restart";
	EXPECT_EQ(NDIlib_send_get_no_connections(again.sender, kHangMs), 1);
}

TEST(NdiLocal, AddressDecidesUnlessTheNamedSenderIsAnnouncedElsewhere)
{
	SenderHandle a(uniqueName("address")), b(uniqueName("named"));
	NDIlib_Finder finder = NDIlib_find_create_v2(nullptr);
	ASSERT_TRUE(
	    eventually([&] { return lists(finder, a.source()->ndiName) && lists(finder, b.source()->ndiName); }, kHangMs));
	NDIlib_find_destroy(finder);
	// A name nobody announces is only a label beside the address.
	ReceiverHandle labelled("my camera", a.source()->urlAddress);
	EXPECT_TRUE(labelled.await(NDIlib_FrameType_statusChange, kHangMs));
	EXPECT_EQ(NDIlib_send_get_no_connections(a.sender, kHangMs), 1);
	// An announced name wins over an address that belongs to another sender.
	ReceiverHandle stale(b.source()->ndiName, a.source()->urlAddress);
	EXPECT_TRUE(stale.await(NDIlib_FrameType_statusChange, kHangMs));
	// Until the receiver has heard that the name is announced it may try the
	// address; what counts is that it leaves it and only the labelled receiver
	// stays on the first sender.
	EXPECT_TRUE(eventually([&] { return NDIlib_send_get_no_connections(a.sender, 0) == 1; }, kHangMs));
	EXPECT_TRUE(eventually([&] { return NDIlib_send_get_no_connections(b.sender, 0) == 1; }, kHangMs));
}

// A try on a port of this host where nobody listens can meet itself: the
// kernel may give the connection that very port for its own end, and the
// socket then reads what it writes (a receiver trying an address of this
// host that nobody listens on any more got its own greeting back). Such a
// connection is refused like any other try there; tried until the kernel has
// given out every port of its range, some thousands of tries.
TEST(NdiLocal, AConnectionNeverMeetsItself)
{
	// A free port of the kernel's range for connections' own ends, and even:
	// connections take those first, listeners the odd ones.
	uint16_t port = 0;
	for (int i = 0; i < 100 && port == 0; ++i)
	{
		uint16_t bound;
		int fd = zelndi::listenOn("127.0.0.1", 0, bound);
		close(fd);
		uint16_t even = static_cast<uint16_t>(bound + bound % 2);
		fd = zelndi::listenOn("127.0.0.1", even, bound);
		if (fd >= 0)
			port = even;
		close(fd);
	}
	ASSERT_NE(port, 0);
	int tries = 0, refused = 0;
	for (; tries < 40000; ++tries)
	{
		int fd = zelndi::connectTo("127.0.0.1", port, 1000);
		if (fd >= 0)
		{
			close(fd);
			break;
		}
		refused += errno == ECONNREFUSED;
	}
	EXPECT_EQ(tries, 40000) << "a connection to port " << port << " after " << tries << " tries";
	EXPECT_EQ(refused, tries);
}

TEST(NdiLocal, MalformedFramesCloseOnlyTheirConnection)
{
	SenderHandle sender(uniqueName("target"));
	ReceiverHandle good(sender.source());
	ASSERT_TRUE(good.await(NDIlib_FrameType_statusChange, kHangMs));

	// Garbage, an oversized claim and a message a receiver may not send: each
	// connection is closed by the sender, the good receiver carries on.
	std::vector<std::vector<uint8_t>> attacks;
	attacks.push_back({'G', 'E', 'T', ' ', '/', ' ', 'H', 'T', 'T', 'P', '/', '1', '.', '1', '\r', '\n'});
	std::vector<uint8_t> huge = zelndi::encodeTally({true, true});
	huge[6] = static_cast<uint8_t>(zelndi::MessageType::Video);
	huge[8] = huge[9] = huge[10] = huge[11] = 0xFF;
	attacks.push_back(huge);
	std::vector<uint8_t> wrongTurn = zelndi::encodeReceiverHello({"intruder", 100});
	std::vector<uint8_t> picture(16);
	zelndi::VideoMessage d;
	d.xres = d.yres = 2;
	d.fourCC = NDIlib_FourCC_BGRA;
	std::vector<uint8_t> video = zelndi::encodeVideo(d, picture.data(), 8);
	wrongTurn.insert(wrongTurn.end(), video.begin(), video.end());
	attacks.push_back(wrongTurn);
	for (const auto &attack : attacks)
	{
		int fd = rawConnect(sender.source()->urlAddress);
		ASSERT_GE(fd, 0);
		ASSERT_EQ(send(fd, attack.data(), attack.size(), MSG_NOSIGNAL), static_cast<ssize_t>(attack.size()));
		EXPECT_TRUE(closedByPeer(fd, kHangMs));
		close(fd);
	}
	uint8_t pixels[4] = {};
	NDIlib_VideoFrame frame = {};
	frame.xres = frame.yres = 1;
	frame.fourCC = NDIlib_FourCC_BGRA;
	frame.data = pixels;
	frame.lineStride = 4;
	NDIlib_send_send_video_v2(sender.sender, &frame);
	EXPECT_TRUE(good.await(NDIlib_FrameType_video, kHangMs));
	EXPECT_EQ(NDIlib_send_get_no_connections(sender.sender, 0), 1);

	// The registry closes a client that sends nonsense; discovery goes on.
	ASSERT_TRUE(registryAnswers()) << "nobody serves the registry";
	int fd = rawConnect("127.0.0.1:" + std::to_string(registryPort()));
	ASSERT_GE(fd, 0);
	std::vector<uint8_t> notJson = zelndi::encodeRegistry("{\"op\":");
	send(fd, notJson.data(), notJson.size(), MSG_NOSIGNAL);
	EXPECT_TRUE(closedByPeer(fd, kHangMs));
	close(fd);
	std::string later = uniqueName("after-attack");
	SenderHandle another(later);
	NDIlib_Finder finder = NDIlib_find_create_v2(nullptr);
	EXPECT_TRUE(eventually([&] { return lists(finder, "ndi-test-host (" + later + ")"); }, kHangMs));
	NDIlib_find_destroy(finder);
}

TEST(NdiLocal, OneClientCantMakeTheSourceListTooLongForEveryone)
{
	NDIlib_Finder finder = NDIlib_find_create_v2(nullptr);
	ASSERT_NE(finder, nullptr);
	ASSERT_TRUE(registryAnswers()) << "nobody serves the registry";
	// A client that announces more than one list message can hold (about
	// 1.1 MB of 1000-byte names) is closed; the registry's other clients stay.
	int fd = rawConnect("127.0.0.1:" + std::to_string(registryPort()));
	ASSERT_GE(fd, 0);
	std::string name(1000, 'n');
	for (int id = 0; id < 1000; ++id)
	{
		std::string announce = "{\"op\":\"announce\",\"id\":" + std::to_string(id) + ",\"name\":\"" + name +
		                       "\",\"url\":\"127.0.0.1:9\",\"groups\":[\"flood\"],\"host\":\"flood\"}";
		if (!zelndi::sendAll(fd, zelndi::encodeRegistry(announce)))
			break;
	}
	EXPECT_TRUE(closedByPeer(fd, kHangMs));
	close(fd);
	std::string later = uniqueName("after-flood");
	SenderHandle sender(later);
	EXPECT_TRUE(eventually([&] { return lists(finder, "ndi-test-host (" + later + ")"); }, kHangMs));
	NDIlib_find_destroy(finder);
}

TEST(NdiLocal, AnOverlongHostIdentityFallsBackToTheHostName)
{
	char host[256] = {};
	ASSERT_EQ(gethostname(host, sizeof host - 1), 0);
	std::string name = uniqueName("long-host");
	setenv("ZEL_NDI_HOST_ID", std::string(2000, 'h').c_str(), 1);
	SenderHandle sender(name);
	setenv("ZEL_NDI_HOST_ID", "ndi-test-host", 1);
	ASSERT_NE(sender.sender, nullptr);
	std::string fullName = std::string(host) + " (" + name + ")";
	EXPECT_STREQ(sender.source()->ndiName, fullName.c_str());
	NDIlib_Finder finder = NDIlib_find_create_v2(nullptr);
	EXPECT_TRUE(eventually([&] { return lists(finder, fullName); }, kHangMs));
	NDIlib_find_destroy(finder);
}

TEST(NdiLocal, ReceiverSurvivesAMalformedSender)
{
	// A fake sender: greets properly, then claims an impossible picture.
	uint16_t port;
	int listener = zelndi::listenOn("127.0.0.1", 0, port);
	ASSERT_GE(listener, 0);
	std::atomic<int> accepted{0};
	std::thread fake(
	    [&]
	    {
		    for (int round = 0; round < 2; ++round)
		    {
			    if (!zelndi::waitReadable(listener, kHangMs))
				    return;
			    int fd = accept(listener, nullptr, nullptr);
			    ++accepted;
			    zelndi::Header header;
			    zelndi::FrameBuffer payload;
			    std::string error;
			    zelndi::readFrame(fd, zelndi::Expect(~0u), header, payload, error);
			    zelndi::sendAll(fd, zelndi::encodeSenderHello({"fake (sender)", "", 0, 0, 0}));
			    std::vector<uint8_t> pixels(16);
			    zelndi::VideoMessage d;
			    d.xres = d.yres = 2;
			    d.fourCC = NDIlib_FourCC_BGRA;
			    std::vector<uint8_t> frame = zelndi::encodeVideo(d, pixels.data(), 8);
			    uint32_t width = 100000;
			    memcpy(frame.data() + 12 + 8, &width, 4);
			    zelndi::sendAll(fd, frame);
			    closedByPeer(fd, kHangMs);
			    close(fd);
		    }
	    });
	std::string url = "127.0.0.1:" + std::to_string(port);
	{
		ReceiverHandle receiver(nullptr, url.c_str());
		ASSERT_NE(receiver.receiver, nullptr);
		EXPECT_TRUE(receiver.await(NDIlib_FrameType_statusChange, kHangMs));
		EXPECT_TRUE(receiver.await(NDIlib_FrameType_error, kHangMs)) << "the bad frame did not end the connection";
		EXPECT_TRUE(receiver.await(NDIlib_FrameType_statusChange, kHangMs)) << "no reconnection";
		NDIlib_RecvPerformance total;
		NDIlib_recv_get_performance(receiver.receiver, &total, nullptr);
		EXPECT_EQ(total.videoFrames, 0);
	}
	fake.join();
	close(listener);
	EXPECT_EQ(accepted, 2);
}

TEST(NdiLocal, ASendersNumbersAndMessagesCantMakeTheReceiverRunAway)
{
	// A fake sender: its frames claim absurd sequence numbers, then it sends
	// the web-control URL thousands of times without pause.
	uint16_t port;
	int listener = zelndi::listenOn("127.0.0.1", 0, port);
	ASSERT_GE(listener, 0);
	const int urls = 5000;
	std::thread fake(
	    [&]
	    {
		    if (!zelndi::waitReadable(listener, kHangMs))
			    return;
		    int fd = accept(listener, nullptr, nullptr);
		    zelndi::Header header;
		    zelndi::FrameBuffer payload;
		    std::string error;
		    zelndi::readFrame(fd, zelndi::Expect(~0u), header, payload, error);
		    zelndi::sendAll(fd, zelndi::encodeSenderHello({"fake (sender)", "", 0, 0, 0}));
		    std::vector<uint8_t> pixels(16);
		    zelndi::VideoMessage d;
		    d.xres = d.yres = 2;
		    d.fourCC = NDIlib_FourCC_BGRA;
		    for (uint64_t sequence : {(uint64_t{1} << 63) + 5, ~uint64_t{0} - 1, uint64_t{3}})
		    {
			    d.sequence = sequence;
			    zelndi::sendAll(fd, zelndi::encodeVideo(d, pixels.data(), 8));
		    }
		    std::vector<uint8_t> burst;
		    for (int i = 0; i < urls; ++i)
		    {
			    std::vector<uint8_t> one = zelndi::encodeWebControl("http://127.0.0.1/" + std::to_string(i));
			    burst.insert(burst.end(), one.begin(), one.end());
		    }
		    zelndi::sendAll(fd, burst);
		    closedByPeer(fd, kHangMs);
		    close(fd);
	    });
	std::string url = "127.0.0.1:" + std::to_string(port);
	std::string last = "http://127.0.0.1/" + std::to_string(urls - 1);
	{
		ReceiverHandle receiver(nullptr, url.c_str());
		ASSERT_NE(receiver.receiver, nullptr);
		// Let everything arrive before capturing anything.
		ASSERT_TRUE(eventually(
		    [&]
		    {
			    const char *now = NDIlib_recv_get_web_control(receiver.receiver);
			    bool done = now && last == now;
			    NDIlib_recv_free_string(receiver.receiver, now);
			    return done;
		    },
		    kHangMs));
		NDIlib_RecvPerformance total, dropped;
		NDIlib_recv_get_performance(receiver.receiver, &total, &dropped);
		EXPECT_EQ(total.videoFrames, 3);
		EXPECT_GE(dropped.videoFrames, 0);
		EXPECT_EQ(dropped.videoFrames, INT64_MAX) << "a gap beyond any count stops at the largest total";

		// The connection's status change stands for the URL changes after it.
		int statusChanges = 0, videos = 0;
		NDIlib_VideoFrame v;
		for (NDIlib_FrameType type;
		     (type = NDIlib_recv_capture_v2(receiver.receiver, &v, nullptr, nullptr, 200)) != NDIlib_FrameType_none;)
		{
			statusChanges += type == NDIlib_FrameType_statusChange;
			if (type == NDIlib_FrameType_video)
			{
				++videos;
				NDIlib_recv_free_video_v2(receiver.receiver, &v);
			}
		}
		EXPECT_EQ(videos, 1) << "the newest picture waits, the others were dropped as they came";
		EXPECT_LE(statusChanges, 2);
		EXPECT_GE(statusChanges, 1);
		const char *now = NDIlib_recv_get_web_control(receiver.receiver);
		EXPECT_STREQ(now, last.c_str());
		NDIlib_recv_free_string(receiver.receiver, now);
	}
	fake.join();
	close(listener);
}

TEST(NdiLocal, TallyAndMetadataGoBackBesideCapture)
{
	SenderHandle sender(uniqueName("tally"));
	ReceiverHandle receiver(sender.source());
	ASSERT_TRUE(receiver.await(NDIlib_FrameType_statusChange, kHangMs));
	NDIlib_Tally tally;
	// Capture keeps running on another thread while tally and metadata go back.
	std::atomic<bool> stop{false};
	std::thread capturer(
	    [&]
	    {
		    while (!stop)
			    receiver.await(NDIlib_FrameType_video, 50);
	    });
	NDIlib_Tally on = {true, false};
	EXPECT_TRUE(NDIlib_recv_set_tally(receiver.receiver, &on));
	EXPECT_TRUE(NDIlib_send_get_tally(sender.sender, &tally, kHangMs));
	EXPECT_TRUE(tally.onProgram);
	EXPECT_FALSE(tally.onPreview);
	EXPECT_FALSE(NDIlib_send_get_tally(sender.sender, &tally, 0)) << "an unchanged tally reported as changed";
	char text[] = "<back>1</back>";
	NDIlib_MetadataFrame m = {0, NDIlib_synthesizeTimecode, text};
	EXPECT_TRUE(NDIlib_recv_send_metadata(receiver.receiver, &m));
	NDIlib_MetadataFrame got;
	ASSERT_EQ(NDIlib_send_capture(sender.sender, &got, kHangMs), NDIlib_FrameType_metadata);
	EXPECT_STREQ(got.data, "<back>1</back>");
	EXPECT_GT(got.timecode, 0);
	NDIlib_send_free_metadata(sender.sender, &got);
	stop = true;
	capturer.join();
}

int main(int argc, char **argv)
{
	useOwnRegistry();
	testing::InitGoogleTest(&argc, argv);
	return zel_test::runAllTests();
}
