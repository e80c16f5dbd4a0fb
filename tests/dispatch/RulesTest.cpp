// The thread and lock rules of ZelRules.h: a kept rule passes silently, a
// broken one aborts naming the rule (death tests, so a fault in the checks
// themselves shows here rather than as a rule that never fires).
#include "ZelRules.h"

#include <gtest/gtest.h>

#include <functional>
#include <mutex>
#include <shared_mutex>
#include <thread>

#if !(defined(ZEL_CHECK_RULES) && ZEL_CHECK_RULES)
#error "the tests are built with the rule checks on (CMake option ZEL_CHECK_RULES)"
#endif

namespace
{

// Starts a fresh thread for the work and joins it before returning, so locks and locals of the
// caller stay alive for as long as the work runs.
void onOtherThread(const std::function<void()> &work)
{
	std::thread(work).join();
}

struct Case
{
	const char *name;
	std::function<void()> run;
	const char *brokenRule; // nullptr: the rule is kept
};

} // namespace

TEST(RulesDeathTest, KeptRulesPassAndBrokenOnesAbortNamingTheRule)
{
	// In this style each death test runs the test binary anew instead of continuing in a bare
	// fork, where the queues' worker threads would be absent. The child walks the table from the
	// start, so kept cases ahead of its own run there again.
	GTEST_FLAG_SET(death_test_style, "threadsafe");
	// These are static so that the table's lambdas can use them without capturing anything.
	static dispatch_queue_t queue = dispatch_queue_create("test.rules", DISPATCH_QUEUE_SERIAL);
	static dispatch_queue_t other = dispatch_queue_create("test.rules.other", DISPATCH_QUEUE_SERIAL);
	static std::mutex mutex;
	static std::recursive_mutex recursive;
	static std::shared_mutex shared;

	const Case cases[] = {
	    {"main thread, on it", [] { ZEL_ASSERT_MAIN_THREAD(); }, nullptr},
	    {"main thread, from another", [] { onOtherThread([] { ZEL_ASSERT_MAIN_THREAD(); }); },
	     "not on the main thread"},
	    {"not the main thread, on another", [] { onOtherThread([] { ZEL_ASSERT_NOT_MAIN_THREAD(); }); }, nullptr},
	    {"not the main thread, on it", [] { ZEL_ASSERT_NOT_MAIN_THREAD(); }, "on the main thread"},
	    {"queue, in its block", [] { dispatch_sync(queue, [] { ZEL_ASSERT_ON_QUEUE(queue); }); }, nullptr},
	    {"queue, in a block queued async",
	     []
	     {
		     bool ran = false;
		     dispatch_async(queue,
		                    [&]
		                    {
			                    ZEL_ASSERT_ON_QUEUE(queue);
			                    ran = true;
		                    });
		     // The queue is serial, so this empty block runs only after the one above has
		     // finished; that makes it valid to read ran and to let it go out of scope.
		     dispatch_sync(queue, [] {});
		     ASSERT_TRUE(ran);
	     },
	     nullptr},
	    {"queue, outside any block", [] { ZEL_ASSERT_ON_QUEUE(queue); }, "not on the queue queue"},
	    {"queue, in another queue's block", [] { dispatch_sync(other, [] { ZEL_ASSERT_ON_QUEUE(queue); }); },
	     "not on the queue queue"},
	    {"mutex, held",
	     []
	     {
		     std::lock_guard<std::mutex> lock(mutex);
		     ZEL_ASSERT_HELD(mutex);
	     },
	     nullptr},
	    {"mutex, not locked", [] { ZEL_ASSERT_HELD(mutex); }, "mutex is not held by this thread"},
	    {"mutex, held by another thread",
	     []
	     {
		     std::lock_guard<std::mutex> lock(mutex);
		     // The lock is held during the check, but by the thread that waits in the join; being
		     // locked by somebody is not enough.
		     onOtherThread([] { ZEL_ASSERT_HELD(mutex); });
	     },
	     "mutex is not held by this thread"},
	    {"mutex, released again",
	     []
	     {
		     {
			     std::lock_guard<std::mutex> lock(mutex);
		     }
		     ZEL_ASSERT_HELD(mutex);
	     },
	     "mutex is not held by this thread"},
	    {"recursive mutex, held twice",
	     []
	     {
		     std::lock_guard<std::recursive_mutex> outer(recursive), inner(recursive);
		     ZEL_ASSERT_HELD(recursive);
	     },
	     nullptr},
	    {"shared mutex, held exclusively",
	     []
	     {
		     std::unique_lock<std::shared_mutex> lock(shared);
		     ZEL_ASSERT_HELD(shared);
	     },
	     nullptr},
	    {"shared mutex, held shared only",
	     []
	     {
		     // A shared lock does not satisfy the rule, which asks for exclusive ownership.
		     std::shared_lock<std::shared_mutex> lock(shared);
		     ZEL_ASSERT_HELD(shared);
	     },
	     "shared is not held by this thread"},
	};
	for (const Case &c : cases)
	{
		SCOPED_TRACE(c.name);
		// The broken case dies in a child process, so this one keeps its locks and goes on to the
		// next row. The prefix tells similar rules apart: "rule broken: on the main thread" does
		// not match "rule broken: not on the main thread".
		if (c.brokenRule)
			EXPECT_DEATH(c.run(), std::string("rule broken: ") + c.brokenRule);
		else
			c.run();
	}
}
