// The Send NDI Video node class, watched by receivers of our transport in the
// same process.
#include "NdiNodesTestSupport.h"

#include "ZelNdiNodeSupport.h"
#include "zel.ndi.send.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <unistd.h>

using namespace ndinodes;
using zel_test::LogCapture;

namespace
{

// One instance through its whole life.
struct SendNode
{
	// Creation writes its log lines here, so a test that checks them has to make its LogCapture
	// before the SendNode.
	SendNode(ZelText name, ZelList_ZelText groups) : record(zel_ndi_send__nodeInstanceInit(name, groups))
	{
		ZelRetain(record);
	}
	// The order matters: stop the triggers, finish the instance, and drop the reference last,
	// because both calls still take the record. Stop also runs for nodes whose test never called
	// start(), so it has to cope with that.
	~SendNode()
	{
		zel_ndi_send__nodeInstanceTriggerStop(&record);
		zel_ndi_send__nodeInstanceFini(&record);
		ZelRelease(record);
	}
	// Kept apart from the constructor because some tests look at a sender that was made but whose
	// triggers were never started. Whatever the node reports lands in the shared recorder.
	void start()
	{
		zel_ndi_send__nodeInstanceTriggerStart(&record, recordSenderMetadata, recordTallyProgram, recordTallyPreview,
		                                       recordConnections);
	}
	// Each payload comes with its own flag, so a test can give a value without its event, or an
	// event without its value. Name and groups go along every time; when they differ from the
	// previous ones the sender is made anew, even if no flag is set.
	void event(ZelImage image, bool imageEvent, ZelList_ZelAudioSamples audio, bool audioEvent, ZelTree metadata,
	           bool metadataEvent, ZelText name, ZelList_ZelText groups)
	{
		zel_ndi_send__nodeInstanceEvent(&record, image, imageEvent, audio, audioEvent, metadata, metadataEvent, name,
		                                groups);
	}
	NdiSendContext *record;
};

// A receiver of the node's sender, found by its full name.
struct Watcher
{
	explicit Watcher(const std::string &fullName)
	{
		NDIlib_RecvCreate create = {
		    {fullName.c_str(), nullptr}, NDIlib_ColorFormat_BGRX_BGRA, NDIlib_Bandwidth_highest, false, "watcher"};
		receiver = NDIlib_recv_create_v3(&create);
	}
	~Watcher() { NDIlib_recv_destroy(receiver); }

	// Captures until an item of the type arrives (others are freed); the frame
	// is the caller's to free.
	bool await(NDIlib_FrameType wanted, NDIlib_VideoFrame *video = nullptr, NDIlib_AudioFrame *audio = nullptr,
	           NDIlib_MetadataFrame *metadata = nullptr)
	{
		// The limit covers the whole wait. Frames of other types that keep arriving don't extend
		// it.
		auto start = nditest::Clock::now();
		while (nditest::msSince(start) < kHangMs)
		{
			NDIlib_VideoFrame v;
			NDIlib_AudioFrame a;
			NDIlib_MetadataFrame m;
			// Waits at most 50 ms, so the limit above is looked at regularly even when nothing
			// arrives.
			NDIlib_FrameType type = NDIlib_recv_capture_v2(receiver, &v, &a, &m, 50);
			if (type == wanted)
			{
				if (video)
					*video = v;
				if (audio)
					*audio = a;
				if (metadata)
					*metadata = m;
				// Returns before the free calls below, so the wanted frame's data is still valid
				// for the caller.
				return true;
			}
			// A capture that timed out is not an item and isn't noted. Other types are noted even
			// if they have nothing to free, such as a status change.
			if (type != NDIlib_FrameType_none)
				skipped.push_back(type);
			if (type == NDIlib_FrameType_video)
				NDIlib_recv_free_video_v2(receiver, &v);
			if (type == NDIlib_FrameType_audio)
				NDIlib_recv_free_audio_v2(receiver, &a);
			if (type == NDIlib_FrameType_metadata)
				NDIlib_recv_free_metadata(receiver, &m);
		}
		return false;
	}
	// Open to the tests, which send tally and metadata back through it and free the frames that
	// await handed them.
	NDIlib_Receiver receiver;
	std::vector<NDIlib_FrameType> skipped; // what await passed over
};

// Gives every sample the same value, so a test can tell from a value which item it came from and
// where padding begins.
ZelAudioSamples samples(ZelInteger count, double value)
{
	ZelAudioSamples s = ZelAudioSamples_alloc(count);
	for (ZelInteger i = 0; i < count; ++i)
		s.samples[i] = value;
	// Differs on purpose from the 48000 the audio test expects, which shows that the outgoing rate
	// is not taken from the item.
	s.samplesPerSecond = 44100;
	return s;
}

ZelTree tree(const char *xml)
{
	ZelTree t = ZelTree_makeFromXmlText(text(xml), false);
	ZelTree_retain(t);
	return t;
}

// Whether the last connection count reported is 1, within 5 s.
bool watcherConnected()
{
	// Looks at the newest report and not at the history, so the 0 reported after start doesn't
	// matter. The emptiness check has to come first, as back() on an empty vector is undefined.
	return eventually(
	    []
	    {
		    std::vector<int64_t> reported = recorder().read(&Recorder::connections);
		    return !reported.empty() && reported.back() == 1;
	    },
	    kHangMs);
}

std::string fullName(const char *name)
{
	// The transport puts the host before the sender's name: "audio" becomes "ndi-test-host
	// (audio)". Receivers, finders and the expected log lines all use this form.
	return std::string("ndi-test-host (") + name + ")";
}

// Recorder, told names and log clock are shared by the whole process, so each test starts and ends
// by resetting what it could pass on to the next.
class Send : public testing::Test
{
  protected:
	void SetUp() override
	{
		recorder().clear();
		// Without this, a sender name used by an earlier test would count as already told, and its
		// "Creating sender" line would be missing from the log.
		zel_ndi_node::forgetWhatWasTold();
	}
	void TearDown() override
	{
		recorder().clear();
		// Runs even when a failed ASSERT left the test early, so a test that set the manual clock
		// can't leave it standing still for the next one.
		ZelLog_useManualClock(false);
	}
};

} // namespace

// Follows the recorder's lists as they grow: each step waits for a list to reach its next length,
// then checks the new entry. The connection counts end up as 0, 1, 0.
TEST_F(Send, ReportsOnceAfterTriggerStartAndWhatReceiversSendBack)
{
	LogCapture log;
	SendNode node(text("reporting"), textList({"Public"}));
	EXPECT_TRUE(log.contains("Creating sender: name \"reporting\", groups \"Public\""));
	EXPECT_TRUE(log.contains("; actual name \"ndi-test-host (reporting)\""));
	node.start();
	// The tallies are read below without a wait of their own, so they must have been recorded by
	// the time the connection count is.
	ASSERT_TRUE(eventually([] { return !recorder().read(&Recorder::connections).empty(); }, kHangMs));
	EXPECT_EQ(std::vector<bool>{false}, recorder().read(&Recorder::tallyProgram));
	EXPECT_EQ(std::vector<bool>{false}, recorder().read(&Recorder::tallyPreview));
	EXPECT_EQ(std::vector<int64_t>{0}, recorder().read(&Recorder::connections));

	{
		// The block ends the watcher's life: its destructor disconnects the receiver, which causes
		// the third connection report awaited after the block.
		Watcher watcher(fullName("reporting"));
		ASSERT_TRUE(eventually([] { return recorder().read(&Recorder::connections).size() == 2; }, kHangMs));
		EXPECT_EQ(1, recorder().read(&Recorder::connections)[1]);

		// Program on, preview off. Preview was already reported as false, so just the program list
		// may grow.
		NDIlib_Tally tally = {true, false};
		NDIlib_recv_set_tally(watcher.receiver, &tally);
		ASSERT_TRUE(eventually([] { return recorder().read(&Recorder::tallyProgram).size() == 2; }, kHangMs));
		EXPECT_EQ((std::vector<bool>{false, true}), recorder().read(&Recorder::tallyProgram));
		EXPECT_EQ(std::vector<bool>{false}, recorder().read(&Recorder::tallyPreview)) << "unchanged: not fired";

		// An array and not a literal, because the frame takes a pointer to mutable text. The
		// length of 0 means the text ends at its terminating null.
		char xml[] = "<ack id=\"3\"/>";
		NDIlib_MetadataFrame metadata = {0, NDIlib_synthesizeTimecode, xml};
		NDIlib_recv_send_metadata(watcher.receiver, &metadata);
		ASSERT_TRUE(eventually([] { return !recorder().read(&Recorder::senderMetadata).empty(); }, kHangMs));
		EXPECT_EQ("<ack id=\"3\"/>", recorder().read(&Recorder::senderMetadata)[0]);
	}
	// Waits for a length of 3 and not for a last value of 0, so the first report can't be mistaken
	// for this one.
	ASSERT_TRUE(eventually([] { return recorder().read(&Recorder::connections).size() == 3; }, kHangMs));
	EXPECT_EQ(0, recorder().read(&Recorder::connections)[2]);
}

TEST_F(Send, TheSourceIsAnnouncedInItsGroupsOrTheDefaultOnes)
{
	// All three senders live at the same time, so each finder has a source it must leave out. None
	// is started: being announced doesn't depend on the triggers.
	SendNode backstage(text("backstage only"), textList({"Backstage"}));
	SendNode publicGroup(text("in public"), textList({"Public"})), noGroups(text("no groups"), nullptr);
	// Keeps the part of each entry before the '|' and sorts, since the order in which sources are
	// found is not fixed.
	auto names = [](NDIlib_Finder finder)
	{
		std::vector<std::string> out;
		for (const std::string &s : nditest::listed(finder))
			out.push_back(s.substr(0, s.find('|')));
		std::sort(out.begin(), out.end());
		return out;
	};
	// "Public" is the default group; a source only in another group is not
	// among the default ones.
	NDIlib_FindCreate defaults = {true, nullptr, nullptr};
	// The first field asks for sources on this machine too; without it the senders of this process
	// would not be listed.
	NDIlib_Finder finder = NDIlib_find_create_v2(&defaults);
	EXPECT_TRUE(eventually(
	    [&] {
		    // The whole list has to match, so "backstage only" showing up here would fail the test
		    // just as a missing name would.
		    return names(finder) == std::vector<std::string>{fullName("in public"), fullName("no groups")};
	    },
	    kHangMs));
	NDIlib_find_destroy(finder);
	NDIlib_FindCreate backstageOnly = {true, "Backstage", nullptr};
	finder = NDIlib_find_create_v2(&backstageOnly);
	EXPECT_TRUE(
	    eventually([&] { return names(finder) == std::vector<std::string>{fullName("backstage only")}; }, kHangMs));
	NDIlib_find_destroy(finder);
}

TEST_F(Send, TheImageGoesOutAsOneUprightBgraFrame)
{
	SendNode node(text("pictures"), textList({"Public"}));
	node.start();
	Watcher watcher(fullName("pictures"));
	// One frame is sent and never repeated, so the receiver has to be connected before the event.
	ASSERT_TRUE(watcherConnected());

	// Width and height differ so that swapping them would show. The first colour is expected in
	// the top three rows, the second in the bottom three, which reveals an image sent upside down.
	ZelImage image = splitImage(8, 6, red, blue);
	node.event(image, true, nullptr, false, {}, false, text("pictures"), textList({"Public"}));
	NDIlib_VideoFrame frame;
	ASSERT_TRUE(watcher.await(NDIlib_FrameType_video, &frame));
	EXPECT_EQ(8, frame.xres);
	EXPECT_EQ(6, frame.yres);
	EXPECT_EQ((uint32_t)NDIlib_FourCC_BGRA, frame.fourCC);
	EXPECT_EQ(NDIlib_FrameFormat_progressive, frame.frameFormat);
	// Rate 0/0 and aspect 0 ask for the transport's defaults.
	EXPECT_EQ(30000, frame.frameRateN);
	EXPECT_EQ(1001, frame.frameRateD);
	EXPECT_FLOAT_EQ(8.f / 6.f, frame.pictureAspectRatio);
	// The synthesized timecode: now, in 100 ns units since 1970.
	EXPECT_NEAR((double)time(nullptr), (double)frame.timecode / 1e7, 60);
	// 8 pixels of 4 bytes each, with no padding. An ASSERT, because the loop below steps through
	// the rows by this stride.
	ASSERT_EQ(32, frame.lineStride);
	for (int y = 0; y < 6; ++y)
	{
		const uint8_t *p = frame.data + y * frame.lineStride;
		// Bytes lie in the order blue, green, red, alpha; they are packed as 0xRRGGBB to compare
		// with the colour constants. Alpha is left out, and the first pixel stands for its row.
		uint32_t colour = (uint32_t)p[2] << 16 | (uint32_t)p[1] << 8 | p[0];
		EXPECT_EQ(y < 3 ? red : blue, colour) << "row " << y << " from the top";
	}
	NDIlib_recv_free_video_v2(watcher.receiver, &frame);

	// No event, or no image: no video goes out before the metadata sent after.
	watcher.skipped.clear();
	// First an image without its event, then an event without its image. The metadata of the
	// second call serves as an end mark: a video frame from either call would be passed over on
	// the way to it and so be noted in skipped.
	node.event(image, false, nullptr, false, {}, false, text("pictures"), textList({"Public"}));
	node.event(nullptr, true, nullptr, false, tree("<after/>"), true, text("pictures"), textList({"Public"}));
	NDIlib_MetadataFrame after;
	ASSERT_TRUE(watcher.await(NDIlib_FrameType_metadata, nullptr, nullptr, &after));
	NDIlib_recv_free_metadata(watcher.receiver, &after);
	for (NDIlib_FrameType type : watcher.skipped)
		EXPECT_NE(NDIlib_FrameType_video, type);
	ZelImage_release(image);
}

TEST_F(Send, AudioChannelsAreSentAs512SamplesEachAndMetadataAsXml)
{
	SendNode node(text("audio"), nullptr);
	node.start();
	Watcher watcher(fullName("audio"));
	ASSERT_TRUE(watcherConnected());

	ZelList_ZelAudioSamples audio = ZelListCreate_ZelAudioSamples();
	ZelList_ZelAudioSamples_retain(audio);
	// Three items make three channels: one too short, one empty and one too long for a 512 sample
	// frame. 0.5 and -0.25 are exact in float, so the checks can compare for equality.
	ZelListAppendValue_ZelAudioSamples(audio, samples(256, 0.5));
	ZelListAppendValue_ZelAudioSamples(audio, ZelAudioSamples{0, nullptr, 0});
	ZelListAppendValue_ZelAudioSamples(audio, samples(600, -0.25));
	ZelTree metadata = tree("<cue number=\"7\">go</cue>");
	node.event(nullptr, false, audio, true, metadata, true, text("audio"), nullptr);

	NDIlib_AudioFrame frame;
	ASSERT_TRUE(watcher.await(NDIlib_FrameType_audio, nullptr, &frame));
	EXPECT_EQ(48000, frame.sampleRate);
	EXPECT_EQ(3, frame.channels);
	EXPECT_EQ(512, frame.samples);
	EXPECT_EQ((uint32_t)NDIlib_FourCC_FLTp, frame.fourCC);
	// 512 samples of 4 bytes. The lambda below relies on this number, hence the ASSERT.
	ASSERT_EQ(2048, frame.channelStride);
	// Channels lie one after the other, not interleaved: channel 2 begins at byte 4096.
	auto sample = [&](int channel, int i) { return reinterpret_cast<const float *>(frame.data + channel * 2048)[i]; };
	EXPECT_EQ(0.5f, sample(0, 0));
	EXPECT_EQ(0.5f, sample(0, 255));
	// The first channel had 256 samples, so index 255 is its last real one and 256 to 511 are
	// filled with silence.
	EXPECT_EQ(0.0f, sample(0, 256));
	EXPECT_EQ(0.0f, sample(0, 511));
	// Steps of 73 check eight positions, from 0 to exactly 511, the last sample.
	for (int i = 0; i < 512; i += 73)
		EXPECT_EQ(0.0f, sample(1, i)) << "an item without samples is a silent channel";
	EXPECT_EQ(-0.25f, sample(2, 0));
	EXPECT_EQ(-0.25f, sample(2, 511)) << "longer items are cut at 512";
	NDIlib_recv_free_audio_v2(watcher.receiver, &frame);

	NDIlib_MetadataFrame sent;
	// Awaiting audio first relies on the event sending audio before metadata. Metadata arriving
	// earlier would have been freed as passed over, and this wait would run out.
	ASSERT_TRUE(watcher.await(NDIlib_FrameType_metadata, nullptr, nullptr, &sent));
	EXPECT_EQ("<cue number=\"7\">go</cue>", std::string(sent.data, sent.length ? sent.length : strlen(sent.data)));
	NDIlib_recv_free_metadata(watcher.receiver, &sent);
	ZelList_ZelAudioSamples_release(audio);
}

TEST_F(Send, AnImageThatCantBeReadSkipsOnlyTheVideo)
{
	LogCapture log;
	SendNode node(text("unreadable"), nullptr);
	node.start();
	Watcher watcher(fullName("unreadable"));
	ASSERT_TRUE(watcherConnected());
	// A depth image has no BGRA read-back.
	ZelImage depth = ZelImage_makeClientOwned(
	    1, GL_DEPTH_COMPONENT, 4, 4, [](ZelImage) {}, nullptr);
	ASSERT_NE(nullptr, depth);
	ZelImage_retain(depth);
	ZelList_ZelAudioSamples audio = ZelListCreate_ZelAudioSamples();
	ZelList_ZelAudioSamples_retain(audio);
	ZelListAppendValue_ZelAudioSamples(audio, samples(4, 0.5));
	// All three payloads go into one event, to show that the failing image costs neither the audio
	// nor the metadata given with it.
	node.event(depth, true, audio, true, tree("<still/>"), true, text("unreadable"), nullptr);
	// Checked without waiting: the error has to be logged before the event call returns.
	EXPECT_TRUE(log.contains("Error: Couldn't read the image's pixels; its video frame was not sent."));

	NDIlib_AudioFrame frame;
	ASSERT_TRUE(watcher.await(NDIlib_FrameType_audio, nullptr, &frame));
	NDIlib_recv_free_audio_v2(watcher.receiver, &frame);
	NDIlib_MetadataFrame sent;
	ASSERT_TRUE(watcher.await(NDIlib_FrameType_metadata, nullptr, nullptr, &sent));
	EXPECT_STREQ("<still/>", sent.data);
	NDIlib_recv_free_metadata(watcher.receiver, &sent);
	ZelList_ZelAudioSamples_release(audio);
	ZelImage_release(depth);
}

// An image event without an image is a picture lost on its way (a resize
// that gave none): told with the pictures that could not be sent.
TEST_F(Send, AnImageEventWithoutAnImageIsToldAsDropped)
{
	// Set before the node is made, so that the 10 seconds are counted on the manual clock from the
	// start.
	ZelLog_useManualClock(true);
	LogCapture log;
	SendNode node(text("imageless"), nullptr);
	node.start();
	for (int i = 0; i < 3; ++i)
		node.event(nullptr, true, nullptr, false, {}, false, text("imageless"), nullptr);
	// No image event at all is no picture.
	node.event(nullptr, false, nullptr, false, {}, false, text("imageless"), nullptr);
	// Nothing here calls tellWhenDue, so the summary has to come from the node's own running, and
	// the test waits for it. A count of 4 would mean that the call without an image event was
	// counted too.
	ZelLog_advanceClock(10.5);
	EXPECT_TRUE(
	    eventually([&] { return log.contains("Warning: Dropped 3 video frames in the last 10 seconds."); }, kHangMs))
	    << testing::PrintToString(log.lines());
}

// What every receiver and sender of the program lost is told together:
// a line for each kind of frame every 10 seconds, with each one's part, so
// that a storm that costs every channel a few frames is a line, not a line a
// channel. What is lost within 10 seconds of a summary waits for the next.
TEST_F(Send, WhatEveryNodeLostIsToldInOneLineEvery10Seconds)
{
	ZelLog_useManualClock(true);
	LogCapture log;
	// The nodes' drops go to this same object; here it is fed directly, without any node, to
	// control names and numbers.
	zel_ndi_node::DropSummary &summary = zel_ndi_node::DropSummary::shared();
	using Kind = zel_ndi_node::DropSummary::Kind;
	summary.add("ReceiveNDIVideo3", Kind::video, 5);
	summary.add("SendNDIVideo3", Kind::video, 7);
	summary.add("ReceiveNDIVideo3", Kind::audio, 1);
	// A count of zero and a negative one must leave no trace: no part for this name in the video
	// line, and no metadata line at all.
	summary.add("SendNDIVideo5", Kind::video, 0);
	summary.add("SendNDIVideo5", Kind::metadata, -3);
	ZelLog_advanceClock(10.5);
	summary.tellWhenDue();
	// One line for video, 5 + 7 = 12, and one for audio, where a single loss is written as
	// "frame".
	EXPECT_EQ(2u, log.count("Warning: Dropped ")) << testing::PrintToString(log.lines());
	EXPECT_EQ(1u, log.count("()  Warning: Dropped 12 video frames in the last 10 seconds. ReceiveNDIVideo3: 5, "
	                        "SendNDIVideo3: 7."));
	EXPECT_EQ(1u, log.count("()  Warning: Dropped 1 audio frame in the last 10 seconds. ReceiveNDIVideo3: 1."));

	summary.add("SendNDIVideo3", Kind::video, 2);
	// 5 seconds after the summary the 2 lost frames are held back; another 5.1 make it 10.1, and
	// they are told.
	ZelLog_advanceClock(5);
	summary.tellWhenDue();
	EXPECT_EQ(2u, log.count("Warning: Dropped ")) << "within 10 seconds of the last summary";
	ZelLog_advanceClock(5.1);
	summary.tellWhenDue();
	EXPECT_EQ(1u, log.count("()  Warning: Dropped 2 video frames in the last 10 seconds. SendNDIVideo3: 2."))
	    << testing::PrintToString(log.lines());
	ZelLog_advanceClock(10.5);
	summary.tellWhenDue();
	EXPECT_EQ(3u, log.count("Warning: Dropped ")) << "nothing lost, nothing told";
}

// A channel moved back and forth (or following a source that restarts) makes
// its sender again under a name it had: told the first time, then only in
// debug lines, however long ago it was.
TEST_F(Send, ASenderMadeAgainUnderANameItHadIsToldOnlyTheFirstTime)
{
	ZelLog_useManualClock(true);
	LogCapture log;
	SendNode node(text("back"), nullptr);
	// An event without any payload still applies its name, so this replaces the sender "back" by
	// "forth".
	node.event(nullptr, false, nullptr, false, {}, false, text("forth"), nullptr);
	ZelLog_advanceClock(30);
	node.event(nullptr, false, nullptr, false, {}, false, text("back"), nullptr);
	node.event(nullptr, false, nullptr, false, {}, false, text("forth"), nullptr);
	EXPECT_EQ(1u, log.count("Creating sender: name \"back\"")) << testing::PrintToString(log.lines());
	EXPECT_EQ(1u, log.count("Creating sender: name \"forth\""));
	// Debug lines are on for this one rename, so its repeated line is captured; the renames before
	// it left none. Switched off right after, as the setting outlasts the test.
	ZelSetDebugEnabled(true);
	node.event(nullptr, false, nullptr, false, {}, false, text("back"), nullptr);
	ZelSetDebugEnabled(false);
	EXPECT_EQ(2u, log.count("Creating sender: name \"back\"")) << "in a debug line";
	// Another name is news.
	node.event(nullptr, false, nullptr, false, {}, false, text("elsewhere"), nullptr);
	EXPECT_EQ(1u, log.count("Creating sender: name \"elsewhere\""));
}

TEST_F(Send, ARenameRebuildsTheSenderWhichReportsAgain)
{
	LogCapture log;
	ZelList_ZelText groups = textList({"Public"});
	SendNode node(text("first name"), groups);
	node.start();
	ASSERT_TRUE(eventually([] { return recorder().read(&Recorder::connections).size() == 1; }, kHangMs));
	// Same name and equal groups, but in a new list object: groups must be compared by content, or
	// the sender would be rebuilt here.
	node.event(nullptr, false, nullptr, false, {}, false, text("first name"), textList({"Public"}));
	EXPECT_EQ(1u, log.count("Creating sender:"));

	node.event(nullptr, false, nullptr, false, {}, false, text("second name"), groups);
	EXPECT_TRUE(log.contains("Creating sender: name \"second name\", groups \"Public\""));
	EXPECT_TRUE(log.contains("; actual name \"ndi-test-host (second name)\""));
	// The new sender reports all its values again, though none of them changed; hence a second
	// entry in each list.
	ASSERT_TRUE(eventually([] { return recorder().read(&Recorder::connections).size() == 2; }, kHangMs));
	EXPECT_TRUE(eventually([] { return recorder().read(&Recorder::tallyProgram).size() == 2; }, kHangMs));
	EXPECT_TRUE(eventually([] { return recorder().read(&Recorder::tallyPreview).size() == 2; }, kHangMs));
	Watcher watcher(fullName("second name"));
	EXPECT_TRUE(watcherConnected());
}

TEST_F(Send, NoNameIsTheApplicationsAndARefusedNameGetsTheProcessId)
{
	LogCapture log;
	std::string pid = std::to_string(getpid());
	{
		// With no name given, the sender takes the name of the running program, so the expected
		// text depends on what this test's executable is called.
		SendNode unnamed(nullptr, nullptr);
		EXPECT_TRUE(log.contains("Creating sender: name \"test_ndinodes_send\", groups \"\""));
	}
	{
		// Makes the transport refuse one sender, so the name alone fails and the name with the
		// process id succeeds. Set just around the constructor, where both attempts are made.
		setenv("ZEL_TEST_NDI_FAIL", "send:1", 1);
		SendNode named(text("taken"), nullptr);
		unsetenv("ZEL_TEST_NDI_FAIL");
		EXPECT_TRUE(log.contains("Creating sender: name \"taken " + pid + "\", groups \"\""));
		EXPECT_TRUE(log.contains("; actual name \"ndi-test-host (taken " + pid + ")\""));
	}
}

TEST_F(Send, ARefusedSenderIsTriedAgainAfterABackOffNotOnEveryFrame)
{
	ZelLog_useManualClock(true);
	LogCapture log;
	// Each try costs two refusals, one for the plain name and one with the process id. Six cover
	// the first try in the constructor and two retries.
	setenv("ZEL_TEST_NDI_FAIL", "send:6", 1);
	SendNode node(text("refused"), nullptr);
	EXPECT_EQ(1u, log.count("Error: Couldn't create NDI sender."));
	node.start();
	ZelImage image = splitImage(4, 4, red, blue);
	// The manual clock stands still meanwhile, so the back-off can't run out and none of these ten
	// events may start a new try.
	for (int i = 0; i < 10; ++i)
		node.event(image, true, nullptr, false, {}, false, text("refused"), nullptr);
	EXPECT_EQ(2u, log.count("Creating sender:")) << "one try and one with the process id, not three lines a frame";

	// The retries that are refused again are told in debug lines only.
	ASSERT_TRUE(retriedInDebugLines(log, "Creating sender:", 2));
	// Lifted before the clock moves on, so that the retry which then becomes due can succeed.
	unsetenv("ZEL_TEST_NDI_FAIL");
	ZelLog_advanceClock(4.5);
	ASSERT_TRUE(eventually([&] { return log.contains("; actual name \"ndi-test-host (refused)\""); }, kHangMs));
	EXPECT_TRUE(log.contains("The NDI sender was made after all."));
	// The tries told and the one that made it, with its actual name.
	EXPECT_EQ(7u, log.count("Creating sender:"));
	// The pictures given while there was no sender were lost, and told so.
	EXPECT_TRUE(
	    eventually([&] { return log.contains("Warning: Dropped 10 video frames in the last 10 seconds."); }, kHangMs));
	EXPECT_TRUE(eventually([] { return recorder().read(&Recorder::connections).size() == 1; }, kHangMs));
	EXPECT_EQ(1u, log.count("Error: Couldn't create NDI sender."));

	// Other inputs refused while a refusal goes on are a first try: told.
	setenv("ZEL_TEST_NDI_FAIL", "send:4", 1);
	node.event(image, true, nullptr, false, {}, false, text("renamed"), nullptr);
	EXPECT_EQ(2u, log.count("Error: Couldn't create NDI sender."));
	node.event(image, true, nullptr, false, {}, false, text("renamed again"), nullptr);
	EXPECT_EQ(3u, log.count("Error: Couldn't create NDI sender."));
	EXPECT_TRUE(log.contains("Creating sender: name \"renamed again\""));
	unsetenv("ZEL_TEST_NDI_FAIL");
	ZelImage_release(image);
}

int main(int argc, char **argv)
{
	// Has to come before any test makes a sender or finder. The group test compares complete lists
	// of sources, which would not hold if those of other processes were listed.
	nditest::useOwnRegistry();
	testing::InitGoogleTest(&argc, argv);
	return zel_test::runAllTests();
}
