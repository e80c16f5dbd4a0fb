// Node locks keyed by event id.

#include "TestSupport.h"

#include "ZelLog.h"
#include "ZelTestSupport.h"
#include "ZelThread.h"
#include "ZelTrace.h"

#include <algorithm>
#include <array>
#include <mutex>
#include <random>
#include <vector>

using namespace std::chrono_literals;

namespace
{

uint64_t newEvent(void *state)
{
	return zelGetNextEventId(state);
}

// A thread that locks a node for an event, waiting as long as it takes, and
// then says it has it. The test unlocks the node for it after join().
struct LockWaiter
{
	std::atomic<bool> acquired{false};
	std::thread thread;

	LockWaiter(void *state, uint64_t node, uint64_t event)
	    : thread(
	          [this, state, node, event]
	          {
		          zelLockNode(state, node, event);
		          acquired = true;
	          })
	{
	}
	void join() { thread.join(); }
};

} // namespace

TEST(CompositionRuntimeLocks, EventIdsAreUniqueAndNeverZero)
{
	TestState s("LocksIds");
	std::vector<uint64_t> ids(4 * 1000);
	std::vector<std::thread> threads;
	for (int t = 0; t < 4; ++t)
		threads.emplace_back(
		    [&, t]
		    {
			    for (int i = 0; i < 1000; ++i)
				    ids[t * 1000 + i] = zelGetNextEventId(s.state);
		    });
	for (auto &thread : threads)
		thread.join();
	std::sort(ids.begin(), ids.end());
	EXPECT_EQ(std::adjacent_find(ids.begin(), ids.end()), ids.end());
	EXPECT_NE(ids.front(), 0u);
}

TEST(CompositionRuntimeLocks, SameEventReentersAtOnce)
{
	TestState s("LocksReenter");
	uint64_t event = newEvent(s.state);
	zelLockNode(s.state, 4, event);
	finishesWithin(
	    kHang,
	    [&]
	    {
		    zelLockNode(s.state, 4, event);
		    const uint64_t set[] = {1, 4, 7};
		    zelLockNodes(s.state, set, 3, event);
		    zelLockNode(s.state, 7, event);
	    },
	    "re-entering locks held by the same event");
	const uint64_t all[] = {1, 4, 7};
	zelUnlockNodes(s.state, all, 3);
}

TEST(CompositionRuntimeLocks, AnotherEventWaitsUntilUnlock)
{
	TestState s("LocksBlock");
	ZelTrace_setEnabled(true);
	uint64_t first = newEvent(s.state);
	uint64_t second = newEvent(s.state);
	zelLockNode(s.state, 5, first);

	LockWaiter waiter(s.state, 5, second);
	std::this_thread::sleep_for(100ms);
	EXPECT_FALSE(waiter.acquired) << "the second event took a node that the first one holds";
	zelUnlockNode(s.state, 5);
	EXPECT_TRUE(eventually([&] { return waiter.acquired.load(); }));
	waiter.join();
	zelUnlockNode(s.state, 5);

	// The first event's unlock comes before the second event's lock.
	std::vector<std::string> firstLines = ZelTrace_describeEvent(first);
	std::vector<std::string> secondLines = ZelTrace_describeEvent(second);
	EXPECT_EQ(firstLines, (std::vector<std::string>{"lockNode 5", "unlockNode 5"}));
	EXPECT_EQ(secondLines, (std::vector<std::string>{"lockNode 5", "unlockNode 5"}));
	uint64_t unlockFirst = ZelTrace_entriesForEvent(first).back().sequence;
	uint64_t lockSecond = ZelTrace_entriesForEvent(second).front().sequence;
	EXPECT_LT(unlockFirst, lockSecond);
	ZelTrace_setEnabled(false);
}

TEST(CompositionRuntimeLocks, UnlockFreesTheNodeWhateverTheDepth)
{
	TestState s("LocksDepth");
	uint64_t first = newEvent(s.state);
	uint64_t second = newEvent(s.state);
	const uint64_t set[] = {2, 3};
	zelLockNode(s.state, 2, first);
	zelLockNode(s.state, 2, first);
	zelLockNodes(s.state, set, 2, first);
	zelUnlockNode(s.state, 2);
	finishesWithin(
	    kHang, [&] { zelLockNode(s.state, 2, second); }, "locking a node unlocked once after three locks");
	zelUnlockNode(s.state, 2);
	zelUnlockNode(s.state, 3);
}

TEST(CompositionRuntimeLocks, WaitingLockSetHoldsNoneOfItsNodes)
{
	TestState s("LocksSet");
	uint64_t holder = newEvent(s.state);
	uint64_t setEvent = newEvent(s.state);
	uint64_t other = newEvent(s.state);
	zelLockNode(s.state, 3, holder);

	std::atomic<bool> setTaken{false};
	std::thread waiter(
	    [&]
	    {
		    const uint64_t set[] = {1, 2, 3};
		    zelLockNodes(s.state, set, 3, setEvent);
		    setTaken = true;
	    });
	std::this_thread::sleep_for(50ms);
	EXPECT_FALSE(setTaken);
	// Node 1 is free while the set waits for node 3.
	finishesWithin(
	    kHang, [&] { zelLockNode(s.state, 1, other); }, "locking a node of a waiting lock set");
	zelUnlockNode(s.state, 3);
	std::this_thread::sleep_for(50ms);
	EXPECT_FALSE(setTaken) << "the set was taken while another event held node 1";
	zelUnlockNode(s.state, 1);
	EXPECT_TRUE(eventually([&] { return setTaken.load(); }));
	waiter.join();
	const uint64_t set[] = {1, 2, 3};
	zelUnlockNodes(s.state, set, 3);
}

// Eight threads take random ascending lock sets (and re-enter single nodes of
// them) for a few seconds; no two events ever hold one node, and every thread
// keeps making progress.
TEST(CompositionRuntimeLocks, RandomLockSetsFromEightThreadsNeverDeadlock)
{
	TestState s("LocksStress");
	constexpr int threadCount = 8;
	constexpr uint64_t nodeCount = 16;
	std::array<std::atomic<uint64_t>, nodeCount> owner{};
	std::atomic<uint64_t> progress{0};
	std::atomic<int> exclusionFailures{0};
	std::atomic<bool> stop{false};

	std::vector<std::thread> threads;
	for (int t = 0; t < threadCount; ++t)
		threads.emplace_back(
		    [&, t]
		    {
			    std::mt19937 random(1234 + t);
			    while (!stop)
			    {
				    std::vector<uint64_t> set;
				    for (uint64_t n = 0; n < nodeCount; ++n)
					    if (random() % 4 == 0)
						    set.push_back(n);
				    if (set.empty())
					    set.push_back(random() % nodeCount);
				    uint64_t event = zelGetNextEventId(s.state);
				    if (set.size() == 1)
					    zelLockNode(s.state, set[0], event);
				    else
					    zelLockNodes(s.state, set.data(), set.size(), event);
				    for (uint64_t n : set)
				    {
					    uint64_t expected = 0;
					    if (!owner[n].compare_exchange_strong(expected, event))
						    ++exclusionFailures;
				    }
				    zelLockNode(s.state, set[random() % set.size()], event); // re-entry
				    std::this_thread::yield();
				    for (uint64_t n : set)
					    owner[n].store(0);
				    // Unlock in pieces, as chains do.
				    size_t half = set.size() / 2;
				    if (half)
					    zelUnlockNodes(s.state, set.data(), half);
				    for (size_t i = half; i < set.size(); ++i)
					    zelUnlockNode(s.state, set[i]);
				    ++progress;
			    }
		    });

	// Watchdog: every thread's work must go on; a stall of a minute is a
	// deadlock and fails the test.
	auto end = std::chrono::steady_clock::now() + 2500ms;
	uint64_t lastProgress = 0;
	auto lastChange = std::chrono::steady_clock::now();
	while (std::chrono::steady_clock::now() < end)
	{
		std::this_thread::sleep_for(50ms);
		uint64_t now = progress.load();
		if (now != lastProgress)
		{
			lastProgress = now;
			lastChange = std::chrono::steady_clock::now();
		}
		else if (std::chrono::steady_clock::now() - lastChange > kHang)
		{
			ADD_FAILURE() << "no lock set was taken for a minute: deadlock";
			fflush(stdout);
			std::_Exit(1);
		}
	}
	stop = true;
	finishesWithin(
	    kHang,
	    [&]
	    {
		    for (auto &thread : threads)
			    thread.join();
	    },
	    "the lock threads");
	EXPECT_EQ(exclusionFailures.load(), 0);
	EXPECT_GT(progress.load(), 100u);
}

// A node held by a pool thread that waits for the main thread: the main
// thread's lock wait runs that work, so both finish.
TEST(CompositionRuntimeLocks, MainThreadWaitRunsMainQueueWork)
{
	TestState s("LocksMain");
	zel_dispatch_set_main_thread();
	uint64_t poolEvent = newEvent(s.state);
	uint64_t mainEvent = newEvent(s.state);
	std::atomic<bool> locked{false};
	std::atomic<bool> mainWorkRan{false};
	std::atomic<bool> done{false};

	dispatch_async(dispatch_get_global_queue(DISPATCH_QUEUE_PRIORITY_DEFAULT, 0),
	               [&]
	               {
		               zelLockNode(s.state, 9, poolEvent);
		               locked = true;
		               dispatch_sync(dispatch_get_main_queue(), [&] { mainWorkRan = true; });
		               zelUnlockNode(s.state, 9);
	               });
	ASSERT_TRUE(eventually([&] { return locked.load(); }));

	std::thread watchdog(
	    [&]
	    {
		    for (int i = 0; i < 1000 && !done; ++i)
			    std::this_thread::sleep_for(10ms);
		    if (!done)
		    {
			    ADD_FAILURE() << "the main thread's lock wait did not run the main queue's work (deadlock)";
			    fflush(stdout);
			    std::_Exit(1);
		    }
	    });
	zelLockNode(s.state, 9, mainEvent);
	done = true;
	watchdog.join();
	EXPECT_TRUE(mainWorkRan);
	zelUnlockNode(s.state, 9);
}

TEST(CompositionRuntimeLocks, LongWaitIsLoggedInDebugMode)
{
	TestState s("LocksDebug");
	zel_test::LogCapture capture;
	ZelLog_useManualClock(true);
	ZelSetDebugEnabled(true);

	uint64_t holder = newEvent(s.state);
	uint64_t waiter = newEvent(s.state);
	zelLockNode(s.state, 6, holder);
	LockWaiter locker(s.state, 6, waiter);
	std::this_thread::sleep_for(50ms);
	EXPECT_FALSE(capture.contains("has waited")) << "logged before the wait was long";
	// The clock moves on until the wait is told: the waiter measures from
	// when it began to wait, which on a loaded machine may be after a first
	// move of the clock.
	std::string expected = "held by event " + std::to_string(holder);
	EXPECT_TRUE(eventually(
	    [&]
	    {
		    ZelLog_advanceClock(6.0);
		    std::this_thread::sleep_for(10ms);
		    return capture.contains(expected);
	    }));
	EXPECT_TRUE(capture.contains("event " + std::to_string(waiter) + " of composition 'LocksDebug' has waited"));
	zelUnlockNode(s.state, 6);
	locker.join();
	EXPECT_TRUE(locker.acquired);
	zelUnlockNode(s.state, 6);

	ZelSetDebugEnabled(false);
	ZelLog_useManualClock(false);
}

// Eight trigger workers keep locking pairs of nodes, two workers per pair,
// so that the eight nodes are hardly ever free at the same moment. A lock set
// of all eight must still be taken: fresh trigger-worker locks let a long
// waiter go first.
TEST(CompositionRuntimeLocks, LongWaitingLockSetIsNotStarvedByTriggerWorkers)
{
	TestState s("LocksStarve");
	struct Stream
	{
		void *state;
		dispatch_queue_t queue;
		uint64_t nodes[2];
		uint64_t eventId = 0;
		std::atomic<bool> *stop;
		std::atomic<uint64_t> runs{0};
		std::atomic<bool> done{false};

		// One event whose worker locks and unlocks its pair until told to stop
		// (each lock is a fresh one: the event holds nothing before it).
		static void worker(void *context)
		{
			auto *stream = static_cast<Stream *>(context);
			while (!*stream->stop)
			{
				zelLockNodes(stream->state, stream->nodes, 2, stream->eventId);
				std::this_thread::sleep_for(std::chrono::microseconds(200));
				zelUnlockNodes(stream->state, stream->nodes, 2);
				++stream->runs;
			}
			zelReturnThreadsForTriggerWorker(stream->state, stream->eventId);
			stream->done = true;
		}
	};
	std::atomic<bool> stop{false};
	std::array<Stream, 8> streams;
	for (uint64_t k = 0; k < streams.size(); ++k)
	{
		Stream &stream = streams[k];
		stream.state = s.state;
		stream.queue = dispatch_queue_create(("org.zel.composition.Stream" + std::to_string(k)).c_str(), nullptr);
		stream.nodes[0] = k % 4;
		stream.nodes[1] = k % 4 + 4;
		stream.stop = &stop;
		stream.eventId = zelGetNextEventId(s.state);
		zelScheduleTriggerWorker(s.state, stream.queue, &stream, &Stream::worker, 1, 1, stream.eventId, 0);
	}
	ASSERT_TRUE(eventually(
	    [&]
	    {
		    for (Stream &stream : streams)
			    if (stream.runs < 10)
				    return false;
		    return true;
	    }));

	// Without the priority such a lock set waits for a lucky moment, often
	// for seconds; with it, for about the time after which a waiter is urgent.
	const uint64_t all[] = {0, 1, 2, 3, 4, 5, 6, 7};
	for (int attempt = 0; attempt < 3; ++attempt)
	{
		uint64_t event = zelGetNextEventId(s.state);
		finishesWithin(
		    kHang, [&] { zelLockNodes(s.state, all, 8, event); }, "a lock set waiting behind trigger workers");
		uint64_t runsBefore = streams[0].runs.load();
		zelUnlockNodes(s.state, all, 8);
		EXPECT_TRUE(eventually([&] { return streams[0].runs.load() > runsBefore + 5; }))
		    << "the trigger workers did not go on after the lock set";
	}

	stop = true;
	EXPECT_TRUE(eventually(
	    [&]
	    {
		    for (Stream &stream : streams)
			    if (!stream.done)
				    return false;
		    return true;
	    }));
	for (Stream &stream : streams)
		dispatch_release(stream.queue);
}

// While the pool can't make a worker (the process or its user may run no
// more threads), every worker it has may wait for a node whose release is a
// block queued behind them. Trigger workers that wait holding nothing run
// such blocks themselves, and one of them run on top of a waiter that wants
// the same node, urgent by then, does not wait for that waiter to go first.
// So all finish.
TEST(CompositionRuntimeLocks, WaitersRunTheQueuedWorkThatReleasesTheirNodeWhileNoWorkerCanBeMade)
{
	TestState s("LocksShortOfThreads");
	const char *notMade = nullptr;
	ASSERT_EQ(zel_dispatch_make_threads(&notMade), 0) << notMade;
	struct Waiter
	{
		void *state;
		uint64_t eventId;
		dispatch_queue_t queue;
		std::atomic<int> *begun, *done;

		// Takes the node, lets it go and ends its event.
		static void worker(void *context)
		{
			auto *waiter = static_cast<Waiter *>(context);
			++*waiter->begun;
			zelLockNode(waiter->state, 0, waiter->eventId);
			zelUnlockNode(waiter->state, 0);
			zelReturnThreadsForTriggerWorker(waiter->state, waiter->eventId);
			++*waiter->done;
		}
	};
	// Those that wait while workers can be made, then those queued for want
	// of one: fewer in all than the reserve's workers can hold on top of
	// each other.
	constexpr int first = 4, more = 12;
	const uint64_t holder = zelGetNextEventId(s.state);
	zelLockNode(s.state, 0, holder);
	std::atomic<int> begun{0}, done{0};
	std::vector<Waiter> all(first + more);
	auto schedule = [&](Waiter &waiter)
	{
		waiter = {s.state, zelGetNextEventId(s.state), dispatch_queue_create("org.zel.composition.Waiter", nullptr),
		          &begun, &done};
		zelScheduleTriggerWorker(s.state, waiter.queue, &waiter, &Waiter::worker, 1, 1, waiter.eventId, 0);
	};
	for (int i = 0; i < first; ++i)
		schedule(all[i]);
	ASSERT_TRUE(eventually([&] { return begun == first; }));
	// A pause in which they become urgent (10 ms).
	std::this_thread::sleep_for(50ms);
	zel_thread_fail_next("zel.dispatch", 1000000);
	for (int i = first; i < first + more; ++i)
		schedule(all[i]);
	ASSERT_TRUE(eventually([] { return zel_dispatch_is_short(); }));
	dispatch_async(dispatch_get_global_queue(DISPATCH_QUEUE_PRIORITY_DEFAULT, 0), [&s] { zelUnlockNode(s.state, 0); });
	finishesWithin(
	    kHang, [&] { eventually([&] { return done == first + more; }); }, "the waiters, while no worker could be made");
	zel_thread_fail_next("zel.dispatch", 0);
	EXPECT_EQ(done, first + more);
	for (Waiter &waiter : all)
		dispatch_release(waiter.queue);
}
