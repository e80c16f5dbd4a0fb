#include "ZelStopWatchdog.h"

#include "ZelEventLoop.h"
#include "ZelLog.h"

#include <chrono>
#include <condition_variable>
#include <csignal>
#include <map>
#include <memory>
#include <mutex>
#include <pthread.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace
{
struct Watch
{
	std::mutex mutex;
	bool armed = false, counting = false;
	uint64_t nextId = 1;
	std::map<uint64_t, std::string> waits; // by id: oldest first
	std::map<uint64_t, std::function<void()>> lastWork;
};

// Never destroyed: the watchdog's thread may outlive the exit handlers.
Watch &watch()
{
	static Watch *instance = new Watch;
	return *instance;
}

// Runs the last work on a thread of its own and waits for it, at most
// ZelStopWatchdog_lastWorkSeconds: the work may meet what the stop waits on.
void doLastWork()
{
	std::vector<std::function<void()>> work;
	{
		std::lock_guard<std::mutex> lock(watch().mutex);
		for (auto &[id, one] : watch().lastWork)
			work.push_back(one);
	}
	if (work.empty())
		return;
	struct Done
	{
		std::mutex mutex;
		std::condition_variable condition;
		bool done = false;
	};
	auto done = std::make_shared<Done>();
	std::thread(
	    [work, done]
	    {
		    for (const std::function<void()> &one : work)
			    one();
		    std::lock_guard<std::mutex> lock(done->mutex);
		    done->done = true;
		    done->condition.notify_all();
	    })
	    .detach();
	std::unique_lock<std::mutex> lock(done->mutex);
	if (!done->condition.wait_for(lock, std::chrono::duration<double>(ZelStopWatchdog_lastWorkSeconds),
	                              [&] { return done->done; }))
		ZEL_LOG("Error: The last work before the end did not end within %g seconds either.",
		        ZelStopWatchdog_lastWorkSeconds);
}

[[noreturn]] void endAsTheStopWould()
{
	// The log writes each line through at once; nothing else is flushed (a
	// stream's lock may be held by a thread that never lets go).
	if (ZelEventLoop_wasInterrupted())
	{
		signal(SIGINT, SIG_DFL);
		sigset_t interrupt;
		sigemptyset(&interrupt);
		sigaddset(&interrupt, SIGINT);
		pthread_sigmask(SIG_UNBLOCK, &interrupt, nullptr);
		raise(SIGINT);
	}
	_exit(0);
}

void watchTheStop()
{
	pthread_setname_np(pthread_self(), "zel.stop.watch");
	std::this_thread::sleep_for(std::chrono::duration<double>(ZelStopWatchdog_seconds));
	std::string waits;
	{
		std::lock_guard<std::mutex> lock(watch().mutex);
		for (auto &[id, what] : watch().waits)
			waits += (waits.empty() ? "" : "; ") + what;
	}
	ZEL_LOG("Error: The program has not ended %g seconds after its stop was asked; it waits for %s. It ends "
	        "without them.",
	        ZelStopWatchdog_seconds, waits.empty() ? "something it did not name" : waits.c_str());
	doLastWork();
	endAsTheStopWould();
}
} // namespace

void ZelStopWatchdog_arm()
{
	std::lock_guard<std::mutex> lock(watch().mutex);
	watch().armed = true;
}

void ZelStopWatchdog_stopAsked()
{
	{
		std::lock_guard<std::mutex> lock(watch().mutex);
		if (!watch().armed || watch().counting)
			return;
		watch().counting = true;
	}
	try
	{
		std::thread(watchTheStop).detach();
	}
	catch (const std::system_error &error)
	{
		ZEL_LOG("Error: The stop's watchdog couldn't start: %s", error.what());
	}
}

uint64_t ZelStopWatchdog_addLastWork(std::function<void()> work)
{
	std::lock_guard<std::mutex> lock(watch().mutex);
	uint64_t id = watch().nextId++;
	watch().lastWork[id] = std::move(work);
	return id;
}

void ZelStopWatchdog_removeLastWork(uint64_t id)
{
	std::function<void()> removed; // destroyed after the unlock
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
