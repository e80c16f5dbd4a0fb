// The life cycle of the three NDI node classes: made, started, stopped and
// finished again and again while a source streams (run under the sanitizers
// too), an instance slot without a record, a machine without NDI, and a
// listener thread that could not be made.
#include "NdiNodesTestSupport.h"

#include "ZelNdiNodeSupport.h"
#include "zel.ndi.listSources.h"
#include "zel.ndi.receive.h"
#include "zel.ndi.send.h"

#include <gtest/gtest.h>

using namespace ndinodes;
using nditest::Child;
using zel_test::LogCapture;

namespace
{

struct Counts
{
	size_t lists, frames, connections;
	bool operator==(const Counts &) const = default;
};

Counts counts()
{
	return {recorder().read(&Recorder::sourceLists).size(), recorder().frameCount(),
	        recorder().read(&Recorder::connections).size()};
}

struct Instances
{
	NdiListSourcesContext *list;
	NdiReceiveContext *receive;
	NdiSendContext *send;
};

Instances make(ZelNdiSource source, ZelText name, ZelList_ZelText groups)
{
	Instances i = {zel_ndi_listSources__nodeInstanceInit(1, nullptr, nullptr),
	               zel_ndi_receive__nodeInstanceInit(source, 3, nullptr), zel_ndi_send__nodeInstanceInit(name, groups)};
	ZelRetain(i.list);
	ZelRetain(i.receive);
	ZelRetain(i.send);
	return i;
}

void start(Instances &i)
{
	zel_ndi_listSources__nodeInstanceTriggerStart(&i.list, recordSources);
	zel_ndi_receive__nodeInstanceTriggerStart(&i.receive, recordFrame, recordReceiverMetadata, recordUrl);
	zel_ndi_send__nodeInstanceTriggerStart(&i.send, recordSenderMetadata, recordTallyProgram, recordTallyPreview,
	                                       recordConnections);
}

void stop(Instances &i)
{
	zel_ndi_listSources__nodeInstanceTriggerStop(&i.list);
	zel_ndi_receive__nodeInstanceTriggerStop(&i.receive);
	zel_ndi_send__nodeInstanceTriggerStop(&i.send);
}

void finish(Instances &i)
{
	zel_ndi_listSources__nodeInstanceFini(&i.list);
	zel_ndi_receive__nodeInstanceFini(&i.receive);
	zel_ndi_send__nodeInstanceFini(&i.send);
	ZelRelease(i.list);
	ZelRelease(i.receive);
	ZelRelease(i.send);
}

class Lifecycle : public testing::Test
{
  protected:
	void SetUp() override { recorder().clear(); }
	void TearDown() override { recorder().clear(); }
};

} // namespace

TEST_F(Lifecycle, MadeStoppedAndFinishedAgainAndAgainWhileASourceStreams)
{
	Child stream({NDI_TEST_SOURCE, "--name", "stream", "--width", "320", "--height", "180", "--fps", "60"});
	std::string ready;
	ASSERT_TRUE(stream.waitForLine({"\"ready\""}, kHangMs, &ready));
	size_t at = ready.find("\"url\":\"") + 7;
	std::string url = ready.substr(at, ready.find('"', at) - at);
	ZelNdiSource source = ZelNdiSource_makeFromString(
	    ("{\"name\":\"ndi-test-host (stream)\",\"ipAddress\":\"127.0.0.1\",\"port\":" + url.substr(url.rfind(':') + 1) +
	     "}")
	        .c_str());
	ZelNdiSource_retain(source);
	ZelText name = text("stress output");
	ZelList_ZelText groups = textList({"Public"});

	uint64_t registeredBefore = 0;
	for (int round = 0; round < 50; ++round)
	{
		Instances i = make(source, name, groups);
		start(i);
		// Every tenth round runs until a frame went through the receiver and out
		// of the sender again; the others stop at once, whatever the listeners
		// are doing.
		if (round % 10 == 0)
		{
			ASSERT_TRUE(eventually([] { return recorder().frameCount() > 0; }, kHangMs)) << "round " << round;
			ZelVideoFrame frame = recorder().lastFrame();
			EXPECT_EQ(320ul, frame.image->pixelsWide);
			zel_ndi_send__nodeInstanceEvent(&i.send, frame.image, true, nullptr, false, {}, false, name, groups);
			ZelVideoFrame_release(frame);
			ASSERT_TRUE(eventually([] { return !recorder().read(&Recorder::sourceLists).empty(); }, kHangMs));
		}
		stop(i);
		// Nothing fires once the trigger stop has returned.
		Counts afterStop = counts();
		finish(i);
		EXPECT_EQ(afterStop, counts()) << "round " << round;
		recorder().clear();
		if (round == 0)
			registeredBefore = ZelHeap_getRegisteredCount();
	}
	// Everything the instances made has gone with them.
	EXPECT_EQ(registeredBefore, ZelHeap_getRegisteredCount());
	ZelNdiSource_release(source);
}

TEST_F(Lifecycle, AnInstanceSlotWithoutARecordMakesEveryEntryPointDoNothing)
{
	NdiListSourcesContext *noList = nullptr;
	NdiReceiveContext *noReceive = nullptr;
	NdiSendContext *noSend = nullptr;
	for (bool nullSlot : {false, true})
	{
		NdiListSourcesContext **list = nullSlot ? nullptr : &noList;
		NdiReceiveContext **receive = nullSlot ? nullptr : &noReceive;
		NdiSendContext **send = nullSlot ? nullptr : &noSend;
		zel_ndi_listSources__nodeInstanceTriggerStart(list, recordSources);
		zel_ndi_listSources__nodeInstanceEvent(list, 1, nullptr, nullptr);
		zel_ndi_listSources__nodeInstanceTriggerUpdate(list, 1, nullptr, nullptr);
		zel_ndi_listSources__nodeInstanceTriggerStop(list);
		zel_ndi_listSources__nodeInstanceFini(list);
		zel_ndi_receive__nodeInstanceTriggerStart(receive, recordFrame, recordReceiverMetadata, recordUrl);
		zel_ndi_receive__nodeInstanceEvent(receive, {}, 3, nullptr, {}, true, 1, true, 1, true);
		zel_ndi_receive__nodeInstanceTriggerUpdate(receive, {}, 3, nullptr);
		zel_ndi_receive__nodeInstanceTriggerStop(receive);
		zel_ndi_receive__nodeInstanceFini(receive);
		zel_ndi_send__nodeInstanceTriggerStart(send, recordSenderMetadata, recordTallyProgram, recordTallyPreview,
		                                       recordConnections);
		zel_ndi_send__nodeInstanceEvent(send, nullptr, true, nullptr, true, {}, true, nullptr, nullptr);
		zel_ndi_send__nodeInstanceTriggerUpdate(send, nullptr, nullptr);
		zel_ndi_send__nodeInstanceTriggerStop(send);
		zel_ndi_send__nodeInstanceFini(send);
	}
	EXPECT_EQ((Counts{0, 0, 0}), counts());
}

TEST_F(Lifecycle, WithoutNdiNoRecordIsMade)
{
	LogCapture log;
	setenv("ZEL_TEST_NDI_FAIL", "cpu", 1);
	EXPECT_EQ(nullptr, zel_ndi_listSources__nodeInstanceInit(0, nullptr, nullptr));
	EXPECT_EQ(nullptr, zel_ndi_receive__nodeInstanceInit({}, 3, nullptr));
	EXPECT_EQ(nullptr, zel_ndi_send__nodeInstanceInit(nullptr, nullptr));
	unsetenv("ZEL_TEST_NDI_FAIL");
	EXPECT_EQ(3u, log.count("Error: NDI isn't available on this CPU."));
}

// A listener that can't be made is told once for its kind and tried again
// until it is: the instances go on without it meanwhile (a sender still
// sends), and pass on what they receive once it runs. One never made before
// the instance is finished is never joined, and nothing fires.
TEST_F(Lifecycle, AListenerThatCantBeMadeIsTriedAgainUntilItIs)
{
	struct Case
	{
		const char *what;
		int failures; // of each listener's makings
		size_t told;  // lines for each kind of listener
	} cases[] = {
	    {"never made", 1000000, 1},
	    // (Quiet: a kind of thread is told once in a minute.)
	    {"made on the second try", 1, 0},
	};
	const char *listeners[] = {"zel.ndi.list", "zel.ndi.receive", "zel.ndi.send"};
	for (const Case &c : cases)
	{
		SCOPED_TRACE(c.what);
		recorder().clear();
		LogCapture log;
		TestSender sender((std::string("listener ") + c.what).c_str());
		for (const char *name : listeners)
			zel_thread_fail_next(name, c.failures);
		std::string output = std::string("listener output, ") + c.what;
		Instances i = make(sender.asSource(), text(output.c_str()), nullptr);
		for (const char *name : listeners)
			EXPECT_EQ(c.told, log.count(std::string("Error: Couldn't make the thread \"") + name +
			                            "\": Resource temporarily unavailable"))
			    << name;
		start(i);

		// Without its listener the sender still sends.
		std::string watched = "ndi-test-host (" + output + ")";
		NDIlib_RecvCreate create = {
		    {watched.c_str(), nullptr}, NDIlib_ColorFormat_BGRX_BGRA, NDIlib_Bandwidth_highest, false, "watcher"};
		NDIlib_Receiver watcher = NDIlib_recv_create_v3(&create);
		ZelTree metadata = ZelTree_makeFromXmlText(text("<sent/>"), false);
		ZelTree_retain(metadata);
		NDIlib_MetadataFrame frame;
		ASSERT_TRUE(eventually(
		    [&]
		    {
			    zel_ndi_send__nodeInstanceEvent(&i.send, nullptr, false, nullptr, false, metadata, true,
			                                    text(output.c_str()), nullptr);
			    return NDIlib_recv_capture_v2(watcher, nullptr, nullptr, &frame, 20) == NDIlib_FrameType_metadata;
		    },
		    kHangMs));
		EXPECT_STREQ("<sent/>", frame.data);
		NDIlib_recv_free_metadata(watcher, &frame);
		NDIlib_recv_destroy(watcher);
		ZelTree_release(metadata);

		if (c.failures == 1)
		{
			// Made on the next try: the receiver passes pictures on, the list
			// tells sources.
			SplitPicture picture(16, 8, 0xFF0000, 0x0000FF);
			NDIlib_VideoFrame video = picture.frame();
			ASSERT_TRUE(eventually(
			    [&]
			    {
				    NDIlib_send_send_video_v2(sender.sender, &video);
				    return recorder().frameCount() > 0 && !recorder().read(&Recorder::sourceLists).empty();
			    },
			    kHangMs));
			// Each listener is tried again on a timer of its own: the
			// sender's may come after the others' work showed.
			for (const char *name : listeners)
			{
				std::string madeAfterAll = std::string("The listener thread \"") + name + "\" was made after all.";
				EXPECT_TRUE(eventually([&] { return log.count(madeAfterAll) > 0; }, kHangMs)) << name;
				EXPECT_EQ(1u, log.count(madeAfterAll)) << name;
			}
		}
		stop(i);
		Counts afterStop = counts();
		finish(i);
		for (const char *name : listeners)
			zel_thread_fail_next(name, 0);
		if (c.failures > 1)
		{
			EXPECT_EQ((Counts{0, 0, 0}), afterStop) << "nothing listens, nothing fires";
		}
		EXPECT_EQ(afterStop, counts()) << "nothing fires after the stop";
	}
}

int main(int argc, char **argv)
{
	nditest::useOwnRegistry();
	testing::InitGoogleTest(&argc, argv);
	return zel_test::runAllTests();
}
