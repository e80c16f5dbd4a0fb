// The process's end (ZelProcessEnd.h).
#include "ZelProcessEnd.h"

#include "ZelEventLoop.h"
#include "ZelStopWatchdog.h"
#include "ZelTestHooks.h"
#include "ZelThread.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <memory>
#include <mutex>
#include <pthread.h>
#include <thread>
#include <unistd.h>

// Present in the sanitizer trees only: LeakSanitizer's check, which would
// otherwise run among the exit handlers.
extern "C" void __lsan_do_leak_check(void) __attribute__((weak));

namespace
{

enum class End
{
	undecided,
	clean,
	forced,
};

std::atomic<End> decided{End::undecided};
static_assert(std::atomic<End>::is_always_lock_free);

bool claim(End end)
{
	End expected = End::undecided;
	return decided.compare_exchange_strong(expected, end);
}

// The watchdog has the end: it ends the process once its last work is done.
[[noreturn]] void leaveTheEndToTheWatchdog()
{
	for (;;)
		pause();
}

// Tests hold the clean end where it meets the watchdog (ZEL_TEST_END_HELD):
// "before-claim" until the watchdog has claimed the end, "after-claim" a
// second past the time the watchdog, counting from the stop asked before,
// would have claimed it.
void holdForTest(const char *where)
{
	const char *held = ZelTestHook("ZEL_TEST_END_HELD");
	if (!held || strcmp(held, where) != 0)
		return;
	using Clock = std::chrono::steady_clock;
	bool afterClaim = strcmp(where, "after-claim") == 0;
	double seconds = afterClaim ? ZelStopWatchdog_seconds + 1 : 2 * ZelStopWatchdog_seconds;
	const auto until =
	    Clock::now() + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(seconds));
	while (Clock::now() < until && (afterClaim || decided.load() == End::undecided))
		std::this_thread::sleep_for(std::chrono::milliseconds(10));
}

// Writes what stdio holds for the streams on a thread of its own, waiting at
// most ZelProcessEnd_flushSeconds for it: the thread may wait for ever on a
// stream's lock or on the stream itself, and is left behind then. Without a
// thread nothing is written.
void flushWithinBound()
{
	struct Flush
	{
		std::mutex mutex;
		std::condition_variable condition;
		bool done = false;
	};
	auto flush = std::make_shared<Flush>();
	if (zel_thread_make_detached("zel.end.flush",
	                             [flush]
	                             {
		                             fflush(nullptr);
		                             std::lock_guard<std::mutex> lock(flush->mutex);
		                             flush->done = true;
		                             flush->condition.notify_all();
	                             }))
		return;
	std::unique_lock<std::mutex> lock(flush->mutex);
	flush->condition.wait_for(lock, std::chrono::duration<double>(ZelProcessEnd_flushSeconds),
	                          [&] { return flush->done; });
}

} // namespace

extern "C"
{

	void ZelProcessEnd_afterStop(int status)
	{
		holdForTest("before-claim");
		if (!claim(End::clean))
			leaveTheEndToTheWatchdog();
		holdForTest("after-claim");
		flushWithinBound();
		if (__lsan_do_leak_check)
			__lsan_do_leak_check();
		if (ZelEventLoop_wasInterrupted())
		{
			// The watcher set SIGINT back to its default when it took it.
			signal(SIGINT, SIG_DFL);
			sigset_t interrupt;
			sigemptyset(&interrupt);
			sigaddset(&interrupt, SIGINT);
			pthread_sigmask(SIG_UNBLOCK, &interrupt, nullptr);
			raise(SIGINT);
		}
		_exit(status);
	}

	bool ZelProcessEnd_claimForced(void)
	{
		return claim(End::forced);
	}

	void ZelProcessEnd_forced(void)
	{
		_exit(ZelProcessEnd_forcedStatus);
	}

} // extern "C"
