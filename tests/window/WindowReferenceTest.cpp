// The window reference without a display: a stand-in window answers through
// the registry; JSON round trips only for live windows; neutral answers for
// no window; queries from other threads hop to the main thread.
#include "TestLimits.h"
#include "ZelDispatch.h"
#include "ZelHeap.h"
#include "ZelTestSupport.h"
#include "ZelWindowReference.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <functional>
#include <thread>

using zel_test::takeMalloc;

namespace
{
class FakeWindow : public ZelWindowReferenceTarget
{
  public:
	int64_t wide = 1280, high = 960;
	float scale = 2;
	std::string title = "Relay";
	ZelPoint2d position = ZelPoint2d_make(100, 400);
	bool focused = true, fullScreen = false;

	void getContentSize(int64_t *w, int64_t *h, float *s) override
	{
		*w = wide;
		*h = high;
		*s = scale;
	}
	std::string getTitle() override { return title; }
	ZelPoint2d getPosition() override { return position; }
	bool isFocused() override { return focused; }
	bool isFullScreen() override { return fullScreen; }
};

// A heap block standing for the window's handle, live while the fixture runs.
class WindowReferenceTest : public ::testing::Test
{
  protected:
	void SetUp() override
	{
		handle = malloc(8);
		ZelRegisterF(handle, free, __FILE__, __LINE__, __func__, "handle");
		ZelRetain(handle);
		ZelWindowReference_addLiveWindow(handle, &fake);
	}
	void TearDown() override
	{
		ZelWindowReference_removeLiveWindow(handle);
		zel_dispatch_main_queue_drain();
		ZelRelease(handle);
	}
	FakeWindow fake;
	void *handle = nullptr;
};

// The window system's answer, which it gives on the main thread only; where
// it was asked is noted.
std::atomic<int> screenHeightsOffMain{0};
double firstScreenHeight()
{
	if (!zel_dispatch_is_main_thread())
		++screenHeightsOffMain;
	return 1080;
}

// Runs `ask` on a thread of its own while this (the main) thread runs its
// queue; false when it did not end within the time limit.
bool askFromAnotherThread(const std::function<void()> &ask)
{
	std::atomic<bool> done{false};
	std::thread asker(
	    [&]
	    {
		    ask();
		    done = true;
	    });
	auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(zel_test::kHangMs);
	while (!done && std::chrono::steady_clock::now() < deadline)
	{
		zel_dispatch_main_queue_drain();
		std::this_thread::sleep_for(std::chrono::milliseconds(1));
	}
	asker.join();
	return done;
}
} // namespace

TEST_F(WindowReferenceTest, LiveWindowRoundTripsThroughItsText)
{
	std::string text = takeMalloc(ZelWindowReference_getString(handle));
	EXPECT_EQ(text, "{\"pointer\":" + std::to_string((int64_t)(intptr_t)handle) + "}");
	EXPECT_EQ(takeMalloc(ZelWindowReference_getInterprocessString(handle)), text);

	ZelWindowReference back = ZelWindowReference_makeFromString(text.c_str());
	EXPECT_EQ(back, handle);
	// Kept alive until the main queue runs, then unowned again.
	EXPECT_EQ(ZelHeap_getRetainCount(handle), 2);
	zel_dispatch_main_queue_drain();
	EXPECT_EQ(ZelHeap_getRetainCount(handle), 1);
}

TEST_F(WindowReferenceTest, AnythingButALiveWindowReadsAsNull)
{
	std::string made_up = "{\"pointer\":" + std::to_string((int64_t)(intptr_t)handle + 64) + "}";
	std::string as_text = "{\"pointer\":\"" + std::to_string((int64_t)(intptr_t)handle) + "\"}";
	const char *cases[] = {"null", "{}", "[]", "7", made_up.c_str(), as_text.c_str(), "{\"pointer\":0}", nullptr};
	for (const char *text : cases)
	{
		zel_test::LogCapture log;
		EXPECT_EQ(ZelWindowReference_makeFromString(text), nullptr) << (text ? text : "NULL");
	}
	zel_test::LogCapture log;
	EXPECT_EQ(ZelWindowReference_makeFromString(made_up.c_str()), nullptr);
	EXPECT_TRUE(log.contains("Warning: " + made_up + " names no window of this process.")) << made_up;

	// A window that has closed is no window any more.
	std::string text = takeMalloc(ZelWindowReference_getString(handle));
	ZelWindowReference_removeLiveWindow(handle);
	EXPECT_EQ(ZelWindowReference_makeFromString(text.c_str()), nullptr);
	EXPECT_EQ(ZelHeap_getRetainCount(handle), 1);
}

TEST_F(WindowReferenceTest, QueriesAnswerFromTheWindow)
{
	ZelInteger wide = 0, high = 0;
	float scale = 0;
	ZelWindowReference_getContentSize(handle, &wide, &high, &scale);
	EXPECT_EQ(wide, 1280);
	EXPECT_EQ(high, 960);
	EXPECT_EQ(scale, 2.f);
	EXPECT_DOUBLE_EQ(ZelWindowReference_getAspectRatio(handle), 1280.0 / 960.0);
	ZelPoint2d position = ZelWindowReference_getPosition(handle);
	EXPECT_EQ(position.x, 100.f);
	EXPECT_EQ(position.y, 400.f);
	EXPECT_EQ(takeMalloc(ZelWindowReference_getSummary(handle)), "Title: “Relay”");
	EXPECT_TRUE(ZelWindowReference_isFocused(handle));
	EXPECT_FALSE(ZelWindowReference_isFullscreen(handle));
	fake.fullScreen = true;
	EXPECT_TRUE(ZelWindowReference_isFullscreen(handle));
	EXPECT_TRUE(ZelWindowReference_isLive(handle));
}

TEST_F(WindowReferenceTest, NoWindowGivesNeutralAnswers)
{
	ZelWindowReference_setFirstScreenHeightFunction(firstScreenHeight);
	void *closed = handle;
	ZelWindowReference_removeLiveWindow(handle);
	for (ZelWindowReference ref : {(ZelWindowReference) nullptr, closed})
	{
		ZelInteger wide = 7, high = 7;
		float scale = 7;
		ZelWindowReference_getContentSize(ref, &wide, &high, &scale);
		EXPECT_EQ(wide, 0);
		EXPECT_EQ(high, 0);
		EXPECT_EQ(scale, 0.f);
		EXPECT_TRUE(std::isnan(ZelWindowReference_getAspectRatio(ref)));
		ZelPoint2d position = ZelWindowReference_getPosition(ref);
		EXPECT_EQ(position.x, 0.f);
		EXPECT_EQ(position.y, 1080.f);
		EXPECT_EQ(takeMalloc(ZelWindowReference_getSummary(ref)), "No window");
		EXPECT_FALSE(ZelWindowReference_isFocused(ref));
		EXPECT_FALSE(ZelWindowReference_isFullscreen(ref));
	}
	EXPECT_EQ(ZelWindowReference_getJson(nullptr), nullptr);
	EXPECT_EQ(takeMalloc(ZelWindowReference_getString(nullptr)), "null");
	ZelWindowReference_setFirstScreenHeightFunction(nullptr);
}

// Another thread's query waits for the main thread, which answers it while it
// runs its queue.
TEST_F(WindowReferenceTest, QueriesFromOtherThreadsRunOnTheMainThread)
{
	ZelInteger wide = 0;
	std::string summary;
	ZelPoint2d position = ZelPoint2d_make(0, 0);
	ASSERT_TRUE(askFromAnotherThread(
	    [&]
	    {
		    ZelWindowReference_getContentSize(handle, &wide, nullptr, nullptr);
		    summary = takeMalloc(ZelWindowReference_getSummary(handle));
		    position = ZelWindowReference_getPosition(handle);
	    }));
	EXPECT_EQ(wide, 1280);
	EXPECT_EQ(summary, "Title: “Relay”");
	EXPECT_EQ(position.y, 400.f);
}

// The position of no window (none given, or one that has closed: the window
// dimensions node asks from a worker) is the first screen's top, which the
// window system is asked for on the main thread too.
TEST_F(WindowReferenceTest, NoWindowsPositionIsAskedOnTheMainThread)
{
	ZelWindowReference_setFirstScreenHeightFunction(firstScreenHeight);
	void *closed = handle;
	ZelWindowReference_removeLiveWindow(handle);
	for (ZelWindowReference ref : {(ZelWindowReference) nullptr, closed})
	{
		screenHeightsOffMain = 0;
		ZelPoint2d position = ZelPoint2d_make(7, 7);
		ASSERT_TRUE(askFromAnotherThread([&] { position = ZelWindowReference_getPosition(ref); }));
		EXPECT_EQ(position.x, 0.f) << ref;
		EXPECT_EQ(position.y, 1080.f) << ref;
		EXPECT_EQ(screenHeightsOffMain, 0) << ref;
	}
	ZelWindowReference_setFirstScreenHeightFunction(nullptr);
}
