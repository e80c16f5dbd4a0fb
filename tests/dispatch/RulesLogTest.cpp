// The rule checks as the tree people run has them (ZEL_CHECK_RULES 2, the
// tree scripts/run builds): a broken rule is one error line in the log that
// names the place and the rule, the first time that place breaks it, and the
// program goes on. This source is built in that mode whatever its tree's.
#undef ZEL_CHECK_RULES
#define ZEL_CHECK_RULES 2
#include "ZelRules.h"

#include "ZelTestSupport.h"

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace
{
std::mutex mutex;
dispatch_queue_t queue = dispatch_queue_create("test.rules.log", DISPATCH_QUEUE_SERIAL);

// One place per rule; each answers that it went on past its check.
bool onMainThread()
{
	ZEL_ASSERT_MAIN_THREAD();
	return true;
}
bool onTheQueue()
{
	ZEL_ASSERT_ON_QUEUE(queue);
	return true;
}
bool withTheMutex()
{
	ZEL_ASSERT_HELD(mutex);
	return true;
}
bool alsoOnMainThread()
{
	ZEL_ASSERT_MAIN_THREAD();
	return true;
}

bool onOtherThread(const std::function<bool()> &call)
{
	bool wentOn = false;
	std::thread([&] { wentOn = call(); }).join();
	return wentOn;
}
} // namespace

TEST(RulesLog, EachBrokenPlaceIsLoggedOnceAndTheProgramGoesOn)
{
	{
		// Kept rules say nothing.
		zel_test::LogCapture log;
		EXPECT_TRUE(onMainThread());
		dispatch_sync(queue, [] { EXPECT_TRUE(onTheQueue()); });
		std::lock_guard<std::mutex> lock(mutex);
		EXPECT_TRUE(withTheMutex());
		EXPECT_TRUE(log.lines().empty());
	}

	struct Case
	{
		const char *function;
		std::function<bool()> breakIt;
		const char *rule;
	};
	const Case cases[] = {
	    {"onMainThread", [] { return onOtherThread(onMainThread); }, "not on the main thread"},
	    {"onTheQueue", onTheQueue, "not on the queue queue"},
	    {"withTheMutex", withTheMutex, "mutex is not held by this thread"},
	};
	for (const Case &c : cases)
	{
		zel_test::LogCapture log;
		for (int time = 0; time < 3; ++time)
			EXPECT_TRUE(c.breakIt()) << c.function << ": the program went on";
		std::string place = std::string("tests/dispatch/RulesLogTest:");
		std::string expected = std::string(" :: ") + c.function + "()  Error: rule broken: " + c.rule +
		                       " (told once for this place; the program goes on)";
		EXPECT_EQ(log.count(expected), 1u) << c.function << ": told once";
		EXPECT_EQ(log.count(place), 1u) << c.function << ": the line names the source";
	}

	// Another place breaking the same rule is told too; many threads breaking
	// one place at once are told once.
	zel_test::LogCapture log;
	std::vector<std::thread> threads;
	std::atomic<int> wentOn{0};
	for (int i = 0; i < 8; ++i)
		threads.emplace_back(
		    [&]
		    {
			    for (int time = 0; time < 100; ++time)
				    wentOn += alsoOnMainThread();
		    });
	for (std::thread &thread : threads)
		thread.join();
	EXPECT_EQ(wentOn, 800);
	EXPECT_EQ(log.count("alsoOnMainThread()  Error: rule broken: not on the main thread"), 1u);
}
