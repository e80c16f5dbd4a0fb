#include "ZelStopWatchdog.h"

#include "ZelLog.h"
#include "ZelProcessEnd.h"
#include "ZelThread.h"

#include <chrono>
#include <condition_variable>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <thread>
#include <unistd.h>
#include <vector>

namespace
{
using Clock = std::chrono::steady_clock;

struct LastWork
{
	std::function<void()> work;
	std::string unfinished;
};

struct Watch
{
	std::mutex mutex;
	std::condition_variable stopAsked;
	bool armed = false, counting = false;
	Clock::time_point stopAskedAt;
	uint64_t nextId = 1;
	std::map<uint64_t, std::string> waits; // by id: oldest first
	std::map<uint64_t, LastWork> lastWork;
};

// Never destroyed: the watchdog's thread outlives everything else.
Watch &watch()
{
	static Watch *instance = new Watch;
	return *instance;
}

// The last work, done in order on a thread of its own while the watchdog
// waits for it: the work may meet what the stop waits on.
struct LastWorkRun
{
	std::vector<LastWork> work;
	std::mutex mutex;
	std::condition_variable condition;
	size_t done = 0; // how many have ended
};

void doLastWorkInOrder(LastWorkRun &run)
{
	for (const LastWork &one : run.work)
	{
		try
		{
			one.work();
		}
		catch (...)
		{
		}
		std::lock_guard<std::mutex> lock(run.mutex);
		++run.done;
		run.condition.notify_all();
	}
}

// Does the last work, given at most ZelStopWatchdog_lastWorkSeconds, and
// says what it left unfinished.
void doLastWork()
{
	auto run = std::make_shared<LastWorkRun>();
	{
		std::lock_guard<std::mutex> lock(watch().mutex);
		for (auto &[id, one] : watch().lastWork)
			run->work.push_back(one);
	}
	if (run->work.empty())
		return;
	const Clock::time_point deadline =
	    Clock::now() +
	    std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(ZelStopWatchdog_lastWorkSeconds));
	if (int error = zel_thread_make_detached("zel.stop.last", [run] { doLastWorkInOrder(*run); }))
		ZEL_LOG("Error: The last work before the end couldn't start: %s.", zel_thread_why(error).c_str());
	else
	{
		std::unique_lock<std::mutex> lock(run->mutex);
		run->condition.wait_until(lock, deadline, [&] { return run->done == run->work.size(); });
	}
	std::lock_guard<std::mutex> lock(run->mutex);
	for (size_t i = run->done; i < run->work.size(); ++i)
		ZEL_LOG("Error: The last work before the end did not end within %g seconds: %s.",
		        ZelStopWatchdog_lastWorkSeconds, run->work[i].unfinished.c_str());
}

void watchTheStop()
{
	try
	{
		Clock::time_point deadline;
		{
			std::unique_lock<std::mutex> lock(watch().mutex);
			watch().stopAsked.wait(lock, [] { return watch().counting; });
			deadline = watch().stopAskedAt + std::chrono::duration_cast<Clock::duration>(
			                                     std::chrono::duration<double>(ZelStopWatchdog_seconds));
		}
		std::this_thread::sleep_until(deadline);
	}
	catch (...)
	{
		// Waited less, then: still an end.
	}
	// The clean end may have begun meanwhile: then it has the end, and the
	// watchdog says nothing (ZelProcessEnd.h).
	if (!ZelProcessEnd_claimForced())
		for (;;)
			pause();
	// Each step on its own: memory that can't be had costs that step's line,
	// not the end.
	try
	{
		std::string waits;
		{
			std::lock_guard<std::mutex> lock(watch().mutex);
			for (auto &[id, what] : watch().waits)
				waits += (waits.empty() ? "" : "; ") + what;
		}
		ZEL_LOG("Error: The program has not ended %g seconds after its stop was asked; it waits for %s. It ends "
		        "without them.",
		        ZelStopWatchdog_seconds, waits.empty() ? "something it did not name" : waits.c_str());
	}
	catch (...)
	{
	}
	try
	{
		doLastWork();
	}
	catch (...)
	{
	}
	try
	{
		ZEL_LOG("Error: The stop was cut short; the program ends with status %d.", ZelProcessEnd_forcedStatus);
	}
	catch (...)
	{
	}
	ZelProcessEnd_forced();
}
} // namespace

int ZelStopWatchdog_arm()
{
	std::lock_guard<std::mutex> lock(watch().mutex);
	if (watch().armed)
		return 0;
	if (int error = zel_thread_make_detached(ZelStopWatchdog_threadName, watchTheStop))
		return error;
	watch().armed = true;
	return 0;
}

void ZelStopWatchdog_stopAsked()
{
	{
		std::lock_guard<std::mutex> lock(watch().mutex);
		if (!watch().armed || watch().counting)
			return;
		watch().counting = true;
		watch().stopAskedAt = Clock::now();
	}
	watch().stopAsked.notify_all();
}

uint64_t ZelStopWatchdog_addLastWork(std::function<void()> work, std::string unfinished)
{
	std::lock_guard<std::mutex> lock(watch().mutex);
	uint64_t id = watch().nextId++;
	watch().lastWork[id] = {std::move(work), std::move(unfinished)};
	return id;
}

void ZelStopWatchdog_removeLastWork(uint64_t id)
{
	LastWork removed; // destroyed after the unlock
	std::lock_guard<std::mutex> lock(watch().mutex);
	auto found = watch().lastWork.find(id);
	if (found == watch().lastWork.end())
		return;
	removed = std::move(found->second);
	watch().lastWork.erase(found);
}

ZelStopWait::ZelStopWait(std::string what)
{
	std::lock_guard<std::mutex> lock(watch().mutex);
	id = watch().nextId++;
	watch().waits[id] = std::move(what);
}

ZelStopWait::~ZelStopWait()
{
	std::lock_guard<std::mutex> lock(watch().mutex);
	watch().waits.erase(id);
}
