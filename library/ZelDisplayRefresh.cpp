// Display refresh on a timer thread.
//
// Each enable starts a Link: a thread that sleeps until the next refresh,
// takes the time at which the frame being prepared will be shown (the
// refresh after the one it woke at) as the frame's video time, and calls the
// triggers. Everything the thread touches is in the Link and in the shared
// Timebase, both held by shared pointers, so a thread left running after a
// timed-out disable never reaches a freed record; having been told to stop,
// it calls nothing more.
#include "ZelDisplayRefresh.h"

#include "ZelHeap.h"
#include "ZelLog.h"
#include "ZelScreenCommon.h"
#include "ZelThread.h"
#include "ZelTypeCommon.h"

#include <pthread.h>

#include <chrono>
#include <cmath>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>

ZEL_MODULE_DETAILS(ZelDisplayRefresh, "{\"title\":\"ZelDisplayRefresh\",\"dependencies\":[\"ZelScreenCommon\"]}")

namespace
{
using Clock = std::chrono::steady_clock;
constexpr int64_t nanosecondsPerSecond = 1000000000;

// When the first refresh was seen; set once per record, by the link threads.
struct Timebase
{
	std::mutex mutex;
	bool first = true;
	int64_t firstTime = 0; // nanoseconds on the steady clock
};

struct Link
{
	ZelDisplayRefreshTrigger trigger = nullptr;
	ZelDisplayRefreshContextTrigger contextTrigger = nullptr;
	void *context = nullptr;
	int64_t period = 0; // nanoseconds
	std::shared_ptr<Timebase> timebase;

	std::mutex mutex;
	std::condition_variable changed;
	bool stopRequested = false;
	bool stopped = false;
};

int64_t nowNanoseconds()
{
	return std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now().time_since_epoch()).count();
}

void runLink(std::shared_ptr<Link> link)
{
	int64_t next = nowNanoseconds() + link->period;
	std::unique_lock<std::mutex> lock(link->mutex);
	for (;;)
	{
		link->changed.wait_until(lock, Clock::time_point(std::chrono::nanoseconds(next)),
		                         [&] { return link->stopRequested; });
		const int64_t videoTime = next + link->period;
		{
			std::lock_guard<std::mutex> timebaseLock(link->timebase->mutex);
			if (link->timebase->first)
			{
				link->timebase->firstTime = videoTime;
				link->timebase->first = false;
			}
		}
		if (link->stopRequested)
			break;
		const double seconds = (double)(videoTime - link->timebase->firstTime) / nanosecondsPerSecond;
		lock.unlock();
		if (link->trigger)
			link->trigger(seconds);
		if (link->contextTrigger)
			link->contextTrigger(link->context, seconds);
		lock.lock();
		// The next refresh; ones missed while the triggers ran are skipped.
		next += link->period;
		const int64_t now = nowNanoseconds();
		if (next <= now)
			next += ((now - next) / link->period + 1) * link->period;
	}
	link->stopped = true;
	link->changed.notify_all();
}

// The refresh rate to tick at: the primary display's, within reason, else
// 60 Hz.
double refreshRate()
{
	double rate = ZelScreen_getMainDisplayRefreshRate();
	return std::isfinite(rate) && rate >= 1 && rate <= 1000 ? rate : 60;
}
} // namespace

struct ZelDisplayRefresh_struct
{
	explicit ZelDisplayRefresh_struct(void *context) : context(context) {}

	void *context;
	std::shared_ptr<Timebase> timebase = std::make_shared<Timebase>();
	std::shared_ptr<Link> link; // while enabled
	// The link's thread: one that can't be made is tried again every second
	// (nothing is drawn meanwhile) until it is made or disabled.
	ZelRetriedThread thread;
};

namespace
{
void destroy(void *pointer)
{
	auto *refresh = static_cast<ZelDisplayRefresh_struct *>(pointer);
	ZelDisplayRefresh_disableTriggers(refresh);
	delete refresh;
}
} // namespace

ZelDisplayRefresh ZelDisplayRefresh_make(void *context)
{
	auto *refresh = new ZelDisplayRefresh_struct(context);
	ZelRegister(refresh, destroy);
	return refresh;
}

void ZelDisplayRefresh_enableTriggers(ZelDisplayRefresh refresh, ZelDisplayRefreshTrigger requestedFrameTrigger,
                                      ZelDisplayRefreshContextTrigger requestedFrameTriggerWithContext)
{
	if (!refresh || refresh->link)
		return;
	auto link = std::make_shared<Link>();
	link->trigger = requestedFrameTrigger;
	link->contextTrigger = requestedFrameTriggerWithContext;
	link->context = refresh->context;
	link->timebase = refresh->timebase;
	const double rate = refreshRate();
	link->period = std::llround(nanosecondsPerSecond / rate);
	refresh->thread.start(
	    "ZelDisplayLink", [link] { runLink(link); }, std::chrono::seconds(1),
	    "nothing is drawn until it is made, which is tried again every second",
	    [] { ZEL_LOG("The display refresh thread was made after all."); });
	refresh->link = link;
	if (ZelIsDebugEnabled())
	{
		ZEL_LOG("Refresh: %g Hz (%d/%lld)", (double)nanosecondsPerSecond / link->period, (int)nanosecondsPerSecond,
		        (long long)link->period);
		ZEL_LOG("Latency: unknown");
	}
}

void ZelDisplayRefresh_disableTriggers(ZelDisplayRefresh refresh)
{
	if (!refresh || !refresh->link)
		return;
	std::shared_ptr<Link> link = std::move(refresh->link);
	bool stopped;
	{
		std::unique_lock<std::mutex> lock(link->mutex);
		link->stopRequested = true;
		link->changed.notify_all();
	}
	// A thread not made yet is not tried again (one made meanwhile sees the
	// stop asked at once and is joined).
	if (!refresh->thread.isMade())
		stopped = true;
	else
	{
		std::unique_lock<std::mutex> lock(link->mutex);
		stopped = link->changed.wait_for(lock, std::chrono::seconds(2), [&] { return link->stopped; });
	}
	if (stopped)
		refresh->thread.stop();
	else
	{
		ZEL_LOG("Warning: A display refresh trigger has not returned within 2 s; the refresh thread is left to end "
		        "on its own.");
		refresh->thread.detach();
	}
}
