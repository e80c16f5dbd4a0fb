// The mouse module's threads without a display (also under ThreadSanitizer
// and AddressSanitizer): the tracker used from many threads, and click
// listeners stopped from other threads and from the main thread while their
// decisions are pending or running, with events injected on the main thread.
#include <gtest/gtest.h>

#include "ZelApp.h"
#include "ZelDispatch.h"
#include "ZelHeap.h"
#include "ZelMouse.h"
#include "ZelNativeWindow.h"

#include <atomic>
#include <chrono>
#include <functional>
#include <thread>

namespace
{
bool pumpUntil(const std::function<bool()> &done, double seconds = 10)
{
	auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
	while (!done())
	{
		if (std::chrono::steady_clock::now() > deadline)
			return false;
		zel_dispatch_main_queue_drain();
		std::this_thread::sleep_for(std::chrono::milliseconds(1));
	}
	return true;
}

std::atomic<int> clicks{0};

void release(int count)
{
	ZelNativeEvent event;
	event.type = ZelNativeEventLeftMouseUp;
	event.clickCount = count;
	ZelNative_injectEvent(event);
}

class MouseThreadsTest : public ::testing::Test
{
  protected:
	static void SetUpTestSuite()
	{
		unsetenv("DISPLAY");
		ZelApp_init(true);
	}
};
} // namespace

TEST_F(MouseThreadsTest, TrackerUsesFromManyThreadsBalance)
{
	std::atomic<int> finished{0};
	std::vector<std::thread> threads;
	for (int i = 0; i < 6; ++i)
		threads.emplace_back(
		    [&]
		    {
			    for (int j = 0; j < 100; ++j)
			    {
				    ZelMouseStatus_use();
				    ZelPoint2d position;
				    ZelBoolean pressed = false;
				    ZelMouse_getStatus(&position, &pressed, ZelMouseButton_Any, nullptr, ZelModifierKey_Any, false);
				    ZelMouseStatus_disuse();
			    }
			    ++finished;
		    });
	EXPECT_TRUE(pumpUntil([&] { return finished == 6; }));
	for (std::thread &thread : threads)
		thread.join();
	EXPECT_FALSE(ZelMouseStatus_isTracking());
}

TEST_F(MouseThreadsTest, ClickListenersStopWhileDecisionsArePending)
{
	// Stopped from other threads: each waits for its pending decision (which,
	// without a window under the pointer, fires nothing).
	clicks = 0;
	std::vector<ZelMouse> contexts;
	for (int i = 0; i < 4; ++i)
	{
		ZelMouse context = ZelMouse_make();
		ZelRetain(context);
		ZelMouse_startListeningForClicks(
		    context, [](ZelPoint2d) { ++clicks; }, [](ZelPoint2d) { ++clicks; }, nullptr, ZelMouseButton_Left, nullptr,
		    ZelModifierKey_Any);
		contexts.push_back(context);
	}
	release(1);
	release(2);
	std::atomic<int> stopped{0};
	std::vector<std::thread> stoppers;
	for (ZelMouse context : contexts)
		stoppers.emplace_back(
		    [&stopped, context]
		    {
			    ZelMouse_stopListening(context);
			    ZelRelease(context);
			    ++stopped;
		    });
	EXPECT_TRUE(pumpUntil([&] { return stopped == 4; }));
	for (std::thread &thread : stoppers)
		thread.join();
	EXPECT_EQ(clicks, 0);

	// Stopped on the main thread just as the decision comes due, when the
	// decision may be waiting for the main thread: the stop returns at once.
	for (int round = 0; round < 4; ++round)
	{
		ZelMouse context = ZelMouse_make();
		ZelRetain(context);
		ZelMouse_startListeningForClicks(
		    context, [](ZelPoint2d) { ++clicks; }, nullptr, nullptr, ZelMouseButton_Left, nullptr, ZelModifierKey_Any);
		release(1);
		auto due = std::chrono::steady_clock::now() +
		           std::chrono::duration<double>(ZelNative_doubleClickInterval() - 0.004 + round * 0.002);
		pumpUntil([&] { return std::chrono::steady_clock::now() >= due; });
		auto before = std::chrono::steady_clock::now();
		ZelMouse_stopListening(context);
		// (A stop that waited for a decision waiting for the main thread would
		// not return at all.)
		EXPECT_LT(std::chrono::steady_clock::now() - before,
		          std::chrono::duration<double>(ZelNative_doubleClickInterval()))
		    << "round " << round;
		ZelRelease(context);
	}
	// The decisions still due run on their queue and find their listener
	// stopped.
	pumpUntil([] { return false; }, 0.1);
}
