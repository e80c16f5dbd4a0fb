// Where a window's work outlives the window (a fade's later steps, a close
// asked for with a handle kept from before) it knows the window by its life,
// not by its address: a value made where a freed window was is not that
// window. The fixture makes values one after the other in one place, as the
// allocator does when it hands a freed window's memory to the next value.
// No display: the fade steps on the main queue, and the close of no window
// runs without one.
#include "TestLimits.h"
#include "ZelApp.h"
#include "ZelDispatch.h"
#include "ZelHeap.h"
#include "ZelLog.h"
#include "ZelTestSupport.h"
#include "ZelWindow.h"
#include "ZelWindowFade.h"
#include "ZelWindowReference.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <functional>
#include <thread>
#include <vector>

namespace
{
// One place in memory where values are made, let go and made again; a value
// let go is not freed (the place stays), only forgotten by the heap.
class Place
{
  public:
	~Place()
	{
		while (ZelHeap_isRegistered(bytes))
			ZelRelease(bytes);
	}
	void *address() { return bytes; }
	// A new value here, retained once: registered with the heap as any value.
	void make(const char *name)
	{
		memset(bytes, 0xA5, sizeof bytes);
		ZelRegisterF(bytes, letGo, __FILE__, __LINE__, __func__, name);
		ZelRetain(bytes);
	}
	// The value's last reference goes: it is let go, as a window is.
	void release() { ZelRelease(bytes); }

  private:
	static void letGo(void *) {}
	alignas(64) unsigned char bytes[512];
};

// A window of the window reference's registry standing for the real one.
class StandIn : public ZelWindowReferenceTarget
{
  public:
	void getContentSize(int64_t *w, int64_t *h, float *s) override { *w = *h = 0, *s = 1; }
	std::string getTitle() override { return "stand-in"; }
	ZelPoint2d getPosition() override { return ZelPoint2d_make(0, 0); }
	bool isFocused() override { return false; }
	bool isFullScreen() override { return false; }
};

// Runs the main queue until `done` holds (false after the hang limit).
bool runMainQueueUntil(const std::function<bool()> &done)
{
	auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(zel_test::kHangMs);
	for (;;)
	{
		zel_dispatch_main_queue_drain();
		if (done())
			return true;
		if (std::chrono::steady_clock::now() > deadline)
			return false;
		std::this_thread::sleep_for(std::chrono::milliseconds(1));
	}
}

// Runs the main queue until a block queued now to run after `ms` has run:
// every fade step due before it (one is due every 16 ms) has run too.
bool runMainQueueFor(int ms)
{
	std::atomic<bool> ran{false};
	dispatch_after(dispatch_time(DISPATCH_TIME_NOW, ms * (int64_t)NSEC_PER_MSEC), dispatch_get_main_queue(),
	               [&] { ran = true; });
	return runMainQueueUntil([&] { return ran.load(); });
}
} // namespace

// A fade steps while its window lives: to its end when the window stays; not
// one step more once it is let go, also when another value is made in its
// place before the step (as the window of a close that the program's stop
// cut short, whose memory went to the next value made).
TEST(WindowLife, AFadeStopsWhenItsWindowIsLetGoWhateverIsMadeInItsPlace)
{
	enum class After
	{
		Kept,
		LetGo,
		AnotherValueInItsPlace,
	};
	const struct Case
	{
		const char *name;
		After after;
	} cases[] = {
	    {"the window stays: the fade runs to its end", After::Kept},
	    {"the window is let go: the fade stops", After::LetGo},
	    {"another value is made where the window was: the fade stops", After::AnotherValueInItsPlace},
	};
	// The fade's time is the log's clock, moved by hand: the fade ends only
	// when the test says, however late the main queue runs.
	double fadeSeconds = ZelApp_windowFadeSeconds;
	ZelApp_windowFadeSeconds = 0.2;
	ZelLog_useManualClock(true);
	for (const Case &c : cases)
	{
		SCOPED_TRACE(c.name);
		Place place;
		place.make("window");
		std::vector<double> alphas;
		bool completed = false;
		ZelWindowFade_run(
		    place.address(), 0, 1, [&](double alpha) { alphas.push_back(alpha); }, nullptr, [&] { completed = true; });
		// Past its first step, which left it where it began.
		ASSERT_TRUE(runMainQueueUntil([&] { return alphas.size() >= 2; }));
		if (c.after != After::Kept)
		{
			place.release();
			if (c.after == After::AnotherValueInItsPlace)
				place.make("another value");
		}
		size_t stepsBefore = alphas.size();
		// The fade's time is up: its next step would be its last.
		ZelLog_advanceClock(1);
		if (c.after == After::Kept)
		{
			ASSERT_TRUE(runMainQueueUntil([&] { return completed; })) << "the fade never ended";
			EXPECT_EQ(alphas.back(), 1);
			continue;
		}
		ASSERT_TRUE(runMainQueueFor(100));
		EXPECT_EQ(alphas.size(), stepsBefore) << "the fade stepped on a window let go, to " << alphas.back();
		EXPECT_FALSE(completed);
	}
	ZelLog_useManualClock(false);
	ZelApp_windowFadeSeconds = fadeSeconds;
}

// A close asked for with the handle of a window gone (its owner's stop let it
// go first) has nothing to close, whatever value was made at its address
// since: it says so and runs its completion, and leaves that value alone.
TEST(WindowLife, TheCloseOfAWindowGoneLeavesTheValueMadeInItsPlaceAlone)
{
	Place place;
	StandIn window;
	place.make("window");
	ZelWindowReference_addLiveWindow(place.address(), &window);
	ASSERT_TRUE(ZelWindowReference_isLive(place.address()));
	ZelWindowReference_removeLiveWindow(place.address());
	place.release();
	place.make("another value");

	zel_test::LogCapture log;
	bool completed = false;
	ZelWindowOpenGl_close(place.address(), [&] { completed = true; });
	ASSERT_TRUE(runMainQueueUntil([&] { return completed; }));
	EXPECT_TRUE(log.contains("The window was gone before it was closed."));
	EXPECT_EQ(ZelHeap_getRetainCount(place.address()), 1) << "the close took a reference to the value";
}
