#include "AfterTeardown.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <mutex>
#include <thread>

extern "C" int __cxa_atexit(void (*function)(void *), void *argument, void *dsoHandle);

namespace
{
// Never destroyed: threads wait on them while the process exits.
std::mutex &mutex()
{
	static auto *m = new std::mutex;
	return *m;
}
std::condition_variable &condition()
{
	static auto *c = new std::condition_variable;
	return *c;
}
bool pastTeardown = false;
std::atomic<void (*)(void)> workAfterTeardown{nullptr};

void afterTeardown(void *)
{
	if (void (*work)(void) = workAfterTeardown.load())
		work();
	{
		std::lock_guard<std::mutex> lock(mutex());
		pastTeardown = true;
	}
	condition().notify_all();
	// Time for the released threads to end, their thread-specific data freed.
	std::this_thread::sleep_for(std::chrono::milliseconds(500));
}

// Not atexit, which ties the hook to this library's own teardown: a hook of
// no library runs with the exit's handlers, after the teardown that the
// dynamic linker registered later.
__attribute__((constructor)) void registerAfterTeardown()
{
	__cxa_atexit(afterTeardown, nullptr, nullptr);
}
} // namespace

extern "C" void ZelTest_waitUntilAfterTeardown(void)
{
	std::unique_lock<std::mutex> lock(mutex());
	condition().wait(lock, [] { return pastTeardown; });
}

extern "C" void ZelTest_runAfterTeardown(void (*work)(void))
{
	workAfterTeardown.store(work);
}
