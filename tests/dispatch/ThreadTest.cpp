// Threads that can't be made (the process or its user may run no more): the
// maker gives the error back instead of throwing, work queued for the pool
// waits for a worker and is never lost, and a thread the program can go
// without for a while is made once it can be, never after its stop. The
// failures are the tests' own (zel_thread_fail_next); the relay under a real
// limit is tests/relay/RelayThreadLimitTest.cpp.
#include "TestLimits.h"
#include "ZelDispatch.h"
#include "ZelTestProcess.h"
#include "ZelThread.h"

#include <gtest/gtest.h>

#include <dirent.h>
#include <pthread.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <fstream>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace
{

// What the reporter was told: a name for every telling.
struct Told
{
	std::mutex mutex;
	std::vector<std::string> names;

	size_t count(const std::string &name)
	{
		std::lock_guard<std::mutex> lock(mutex);
		return std::count(names.begin(), names.end(), name);
	}
};
Told &told()
{
	static Told *instance = new Told;
	return *instance;
}

void record(const char *, int, const char *, const char *name, int, const char *)
{
	std::lock_guard<std::mutex> lock(told().mutex);
	told().names.push_back(name);
}

class Threads : public testing::Test
{
  protected:
	void SetUp() override { zel_thread_set_reporter(record); }
	void TearDown() override
	{
		zel_thread_fail_next(nullptr, 0);
		zel_thread_set_reporter(nullptr);
	}
};

} // namespace

// The error comes back, nothing runs and the thread is left empty; a thread
// that is made runs under its name (the kernel's 15 bytes of it). A failure
// asked for one name leaves the others alone.
TEST_F(Threads, AThreadThatCantBeMadeIsAnErrorNumber)
{
	struct Case
	{
		const char *what;
		bool detached;
		int error;
	} cases[] = {
	    {"joinable, no thread left to the user", false, EAGAIN},
	    {"detached, no memory for its stack", true, ENOMEM},
	};
	for (const Case &c : cases)
	{
		SCOPED_TRACE(c.what);
		std::atomic<int> ran{0};
		auto make = [&](const char *name, std::function<void()> body)
		{
			if (c.detached)
				return zel_thread_make_detached(name, std::move(body));
			std::thread thread;
			int error = zel_thread_make(thread, name, std::move(body));
			EXPECT_EQ(error == 0, thread.joinable());
			if (thread.joinable())
				thread.join();
			return error;
		};
		zel_thread_fail_next("test.refused", 1, c.error);
		EXPECT_EQ(make("test.refused", [&] { ++ran; }), c.error);

		std::mutex mutex;
		std::string name;
		EXPECT_EQ(make("test.refused.not.again",
		               [&]
		               {
			               char own[16] = {};
			               pthread_getname_np(pthread_self(), own, sizeof own);
			               {
				               std::lock_guard<std::mutex> lock(mutex);
				               name = own;
			               }
			               ++ran; // the last the thread touches of this test's
		               }),
		          0);
		ASSERT_TRUE(zel_test::eventually([&] { return ran == 1; }));
		std::lock_guard<std::mutex> lock(mutex);
		EXPECT_EQ(name, "test.refused.no");
	}
}

// Blocks queued while no worker can be made run on the workers there, or on
// the workers made once they can be: blocks that wait on each other need one
// worker each, which the pool tries again to make. Told once, not for every
// block or try.
TEST_F(Threads, QueuedWorkWaitsForAWorkerAndIsNeverLost)
{
	const char *name = nullptr;
	ASSERT_EQ(zel_dispatch_make_threads(&name), 0) << name;
	struct Case
	{
		const char *what;
		int failures;   // of the workers' makings
		int blocks;     // each on the global queue and, in turn, on a serial one
		bool waitOnAll; // each block waits until every block has begun
	} cases[] = {
	    {"the workers there take every block", 1000000, 400, false},
	    // More than the workers left idle by the tests before: new ones are
	    // needed, and made on the pool's later tries.
	    {"blocks that wait for each other get workers made later", 5, 120, true},
	};
	dispatch_queue_t serial = dispatch_queue_create("test.threads.serial", DISPATCH_QUEUE_SERIAL);
	for (const Case &c : cases)
	{
		SCOPED_TRACE(c.what);
		size_t toldBefore = told().count("zel.dispatch");
		zel_thread_fail_next("zel.dispatch", c.failures);
		std::atomic<int> begun{0}, done{0}, allBegun{0};
		dispatch_group_t group = dispatch_group_create();
		for (int i = 0; i < c.blocks; ++i)
			dispatch_group_async(
			    group, c.waitOnAll || i % 2 ? dispatch_get_global_queue(DISPATCH_QUEUE_PRIORITY_DEFAULT, 0) : serial,
			    [&]
			    {
				    ++begun;
				    if (c.waitOnAll && zel_test::eventually([&] { return begun == c.blocks; }))
					    ++allBegun;
				    ++done;
			    });
		EXPECT_EQ(dispatch_group_wait(group, dispatch_time(DISPATCH_TIME_NOW, zel_test::kHangMs * NSEC_PER_MSEC)), 0);
		dispatch_release(group);
		EXPECT_EQ(done, c.blocks);
		if (c.waitOnAll)
			EXPECT_EQ(allBegun, c.blocks) << "blocks ran one after another, each waiting out the limit";
		else
			EXPECT_LE(told().count("zel.dispatch"), toldBefore + 1) << "told once at most";
		zel_thread_fail_next("zel.dispatch", 0);
	}
	dispatch_release(serial);
	EXPECT_EQ(told().count("zel.dispatch"), 1u) << "told once in its minute";
}

// A thread the program goes on without is tried again until it is made, told
// once however often it fails; one stopped before it could be made is never
// made (its body never runs), and it can be started again.
TEST_F(Threads, AThreadTriedAgainIsMadeOnceItCanBeAndNeverAfterItsStop)
{
	using namespace std::chrono_literals;
	struct Case
	{
		const char *what;
		const char *name;
		int failures;
		bool stopBeforeMade;
	} cases[] = {
	    {"made now", "test.retried.0", 0, false},
	    {"made on the fourth try", "test.retried.3", 3, false},
	    {"stopped while it can't be made", "test.retried.x", 1000000, true},
	};
	for (const Case &c : cases)
	{
		SCOPED_TRACE(c.what);
		zel_thread_fail_next(c.name, c.failures);
		std::atomic<bool> ending{false};
		std::atomic<int> ran{0}, madeLater{0};
		ZelRetriedThread thread;
		auto body = [&]
		{
			++ran;
			while (!ending)
				std::this_thread::sleep_for(1ms);
		};
		int error = thread.start(c.name, body, 10ms, "the test waits", [&] { ++madeLater; });
		EXPECT_EQ(error, c.failures ? EAGAIN : 0);
		EXPECT_EQ(told().count(c.name), c.failures ? 1u : 0u);
		if (c.stopBeforeMade)
		{
			thread.stop();
			zel_thread_fail_next(c.name, 0);
			// Tries still on their way when it stopped make nothing.
			std::this_thread::sleep_for(50ms);
			EXPECT_EQ(ran, 0);
			EXPECT_EQ(zel_test::threadsNamed(c.name), 0u);
			EXPECT_FALSE(thread.isMade());
			// Started again, it is made.
			EXPECT_EQ(thread.start(c.name, body, 10ms, "the test waits"), 0);
		}
		ASSERT_TRUE(zel_test::eventually([&] { return thread.isMade() && ran == 1; }));
		EXPECT_EQ(madeLater, c.failures && !c.stopBeforeMade ? 1 : 0);
		EXPECT_EQ(told().count(c.name), c.failures ? 1u : 0u) << "told once";
		EXPECT_EQ(zel_test::threadsNamed(c.name), 1u);
		ending = true;
		thread.stop();
		EXPECT_EQ(zel_test::threadsNamed(c.name), 0u) << "joined by the stop";
		EXPECT_EQ(ran, 1);
	}
}
