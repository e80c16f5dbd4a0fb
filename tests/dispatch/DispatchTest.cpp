#include "ZelDispatch.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace
{

dispatch_time_t inSeconds(double seconds)
{
	return dispatch_time(DISPATCH_TIME_NOW, int64_t(seconds * NSEC_PER_SEC));
}

} // namespace

TEST(Dispatch, SerialQueueRunsBlocksInOrderOneAtATime)
{
	dispatch_queue_t queue = dispatch_queue_create("test.serial", DISPATCH_QUEUE_SERIAL);
	EXPECT_STREQ(dispatch_queue_get_label(queue), "test.serial");
	std::vector<int> order;
	std::atomic<int> running{0};
	std::atomic<bool> overlapped{false};
	for (int i = 0; i < 500; ++i)
		dispatch_async(queue,
		               [&, i]
		               {
			               if (running.fetch_add(1) != 0)
				               overlapped = true;
			               order.push_back(i);
			               running.fetch_sub(1);
		               });
	dispatch_sync(queue, [] {});
	dispatch_release(queue);
	ASSERT_EQ(order.size(), 500u);
	for (int i = 0; i < 500; ++i)
		EXPECT_EQ(order[i], i);
	EXPECT_FALSE(overlapped);
}

TEST(Dispatch, SyncReturnsAfterTheBlockRanOnTheQueue)
{
	dispatch_queue_t queue = dispatch_queue_create("test.sync", nullptr);
	bool ran = false;
	dispatch_queue_t seen = nullptr;
	dispatch_sync(queue,
	              [&]
	              {
		              std::this_thread::sleep_for(std::chrono::milliseconds(20));
		              seen = zel_dispatch_current_queue();
		              ran = true;
	              });
	EXPECT_TRUE(ran);
	EXPECT_EQ(seen, queue);
	// A sync onto the queue that runs the caller runs in place instead of
	// deadlocking.
	int inner = 0;
	dispatch_sync(queue, [&] { dispatch_sync(queue, [&] { inner = 1; }); });
	EXPECT_EQ(inner, 1);
	dispatch_release(queue);
}

TEST(Dispatch, SyncOnAnIdleSerialQueueRunsOnTheCallersThreadAheadOfLaterBlocks)
{
	dispatch_queue_t queue = dispatch_queue_create("test.sync.inplace", DISPATCH_QUEUE_SERIAL);
	std::mutex mutex;
	std::vector<std::string> order;
	auto note = [&](std::string what)
	{
		std::lock_guard<std::mutex> lock(mutex);
		order.push_back(std::move(what));
	};
	std::atomic<bool> laterRanOnTheCaller{false};
	const std::thread::id caller = std::this_thread::get_id();
	std::thread::id ranOn;
	dispatch_queue_t seen = nullptr;
	dispatch_sync(queue,
	              [&]
	              {
		              ranOn = std::this_thread::get_id();
		              seen = zel_dispatch_current_queue();
		              // Queued while the block holds the queue: they wait for it.
		              for (int i = 1; i <= 3; ++i)
			              dispatch_async(queue,
			                             [&, i]
			                             {
				                             if (std::this_thread::get_id() == caller)
					                             laterRanOnTheCaller = true;
				                             note("later " + std::to_string(i));
			                             });
		              std::this_thread::sleep_for(std::chrono::milliseconds(20));
		              note("sync");
	              });
	EXPECT_EQ(ranOn, caller);
	EXPECT_EQ(seen, queue);
	EXPECT_EQ(zel_dispatch_current_queue(), nullptr) << "the caller's own queue is back";
	// Busy or not, a synchronous block runs after every block queued before it.
	dispatch_async(queue,
	               [&]
	               {
		               std::this_thread::sleep_for(std::chrono::milliseconds(20));
		               note("slow");
	               });
	dispatch_sync(queue, [&] { note("second sync"); });
	EXPECT_EQ(order, (std::vector<std::string>{"sync", "later 1", "later 2", "later 3", "slow", "second sync"}));
	EXPECT_FALSE(laterRanOnTheCaller) << "what was queued meanwhile went to the pool";
	dispatch_release(queue);

	// The queue's last reference may go inside its own block (the sanitizers
	// see a queue freed under the block).
	dispatch_queue_t released = dispatch_queue_create("test.sync.released", DISPATCH_QUEUE_SERIAL);
	bool ran = false;
	dispatch_sync(released,
	              [&]
	              {
		              dispatch_release(released);
		              ran = true;
	              });
	EXPECT_TRUE(ran);
}

TEST(Dispatch, SyncBlocksFromManyThreadsNeverOverlapOnASerialQueue)
{
	dispatch_queue_t queue = dispatch_queue_create("test.sync.contended", DISPATCH_QUEUE_SERIAL);
	std::atomic<int> running{0};
	std::atomic<bool> overlapped{false};
	int count = 0; // only touched on the queue
	std::vector<std::thread> threads;
	for (int t = 0; t < 6; ++t)
		threads.emplace_back(
		    [&]
		    {
			    for (int i = 0; i < 300; ++i)
			    {
				    auto block = [&]
				    {
					    if (running.fetch_add(1) != 0)
						    overlapped = true;
					    ++count;
					    running.fetch_sub(1);
				    };
				    if (i % 3 == 0)
					    dispatch_async(queue, block);
				    else
					    dispatch_sync(queue, block);
			    }
		    });
	for (auto &t : threads)
		t.join();
	dispatch_sync(queue, [] {});
	EXPECT_FALSE(overlapped);
	EXPECT_EQ(count, 6 * 300);
	dispatch_release(queue);
}

TEST(Dispatch, BlocksAfterABurstGoToTheWorkersThatWentIdleLast)
{
	// A burst of blocks that wait for one another makes a worker for each.
	constexpr int burst = 32;
	std::atomic<int> started{0};
	dispatch_group_t group = dispatch_group_create();
	for (int i = 0; i < burst; ++i)
		dispatch_group_async(group, dispatch_get_global_queue(0, 0),
		                     [&]
		                     {
			                     started.fetch_add(1);
			                     auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
			                     while (started < burst && std::chrono::steady_clock::now() < deadline)
				                     std::this_thread::sleep_for(std::chrono::milliseconds(1));
		                     });
	ASSERT_EQ(dispatch_group_wait(group, inSeconds(30)), 0);
	dispatch_release(group);
	// One block at a time afterwards is taken by the few workers that went
	// idle last, not handed round every idle worker, so the others can end.
	// (A worker that ran a block is idle again only a moment after the block
	// signalled; on a busy machine the next block may come before that and
	// go to the next idle worker, so a few more than one or two take part.)
	std::vector<std::thread::id> ranOn;
	dispatch_semaphore_t done = dispatch_semaphore_create(0);
	for (int i = 0; i < 200; ++i)
	{
		dispatch_async(dispatch_get_global_queue(0, 0),
		               [&]
		               {
			               ranOn.push_back(std::this_thread::get_id());
			               dispatch_semaphore_signal(done);
		               });
		ASSERT_EQ(dispatch_semaphore_wait(done, inSeconds(10)), 0);
	}
	dispatch_release(done);
	std::sort(ranOn.begin(), ranOn.end());
	long distinct = std::unique(ranOn.begin(), ranOn.end()) - ranOn.begin();
	EXPECT_LE(distinct, burst / 2) << "blocks were handed round the idle workers";
}

TEST(Dispatch, GroupWaitsForEveryBlockAndNotifies)
{
	dispatch_group_t group = dispatch_group_create();
	std::atomic<int> done{0};
	for (int i = 0; i < 24; ++i)
		dispatch_group_async(group, dispatch_get_global_queue(DISPATCH_QUEUE_PRIORITY_DEFAULT, 0),
		                     [&]
		                     {
			                     std::this_thread::sleep_for(std::chrono::milliseconds(5));
			                     done.fetch_add(1);
		                     });
	dispatch_semaphore_t notified = dispatch_semaphore_create(0);
	dispatch_group_notify(group, dispatch_get_global_queue(0, 0), [&] { dispatch_semaphore_signal(notified); });
	EXPECT_EQ(dispatch_group_wait(group, DISPATCH_TIME_FOREVER), 0);
	EXPECT_EQ(done, 24);
	EXPECT_EQ(dispatch_semaphore_wait(notified, inSeconds(5)), 0);

	dispatch_group_enter(group);
	EXPECT_NE(dispatch_group_wait(group, DISPATCH_TIME_NOW), 0);
	EXPECT_NE(dispatch_group_wait(group, inSeconds(0.02)), 0);
	dispatch_group_leave(group);
	EXPECT_EQ(dispatch_group_wait(group, DISPATCH_TIME_NOW), 0);
	dispatch_release(group);
	dispatch_release(notified);
}

TEST(Dispatch, SemaphoreZeroTimeoutAndSignal)
{
	dispatch_semaphore_t s = dispatch_semaphore_create(1);
	EXPECT_EQ(dispatch_semaphore_wait(s, DISPATCH_TIME_NOW), 0);
	EXPECT_NE(dispatch_semaphore_wait(s, DISPATCH_TIME_NOW), 0);
	EXPECT_NE(dispatch_semaphore_wait(s, inSeconds(0.01)), 0);
	std::thread signaller(
	    [s]
	    {
		    std::this_thread::sleep_for(std::chrono::milliseconds(10));
		    dispatch_semaphore_signal(s);
	    });
	EXPECT_EQ(dispatch_semaphore_wait(s, DISPATCH_TIME_FOREVER), 0);
	signaller.join();
	EXPECT_EQ(dispatch_semaphore_create(-1), nullptr);
	dispatch_release(s);
}

TEST(Dispatch, ElasticPoolFinishesWhenEveryWorkerWaitsOnTheMainThread)
{
	// Many blocks on the global queue each wait for work that only the main
	// thread runs; the main thread drains its queue meanwhile. A fixed-size
	// pool would leave blocks waiting for a thread forever.
	zel_dispatch_set_main_thread();
	constexpr int blocks = 64;
	dispatch_group_t group = dispatch_group_create();
	std::atomic<int> finished{0};
	for (int i = 0; i < blocks; ++i)
		dispatch_group_async(group, dispatch_get_global_queue(0, 0),
		                     [&]
		                     {
			                     dispatch_semaphore_t answered = dispatch_semaphore_create(0);
			                     dispatch_async(dispatch_get_main_queue(),
			                                    [answered] { dispatch_semaphore_signal(answered); });
			                     dispatch_semaphore_wait(answered, DISPATCH_TIME_FOREVER);
			                     dispatch_release(answered);
			                     finished.fetch_add(1);
		                     });
	auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
	while (dispatch_group_wait(group, DISPATCH_TIME_NOW) != 0 && std::chrono::steady_clock::now() < deadline)
	{
		zel_dispatch_main_queue_drain();
		std::this_thread::sleep_for(std::chrono::milliseconds(1));
	}
	EXPECT_EQ(finished, blocks);
	dispatch_release(group);
}

TEST(Dispatch, BlocksThatWaitForEachOtherAllGetThreads)
{
	// 24 chains that each wait for all the others to start: only an elastic
	// pool lets them all run at once.
	constexpr int chains = 24;
	std::atomic<int> started{0};
	dispatch_group_t group = dispatch_group_create();
	for (int i = 0; i < chains; ++i)
		dispatch_group_async(group, dispatch_get_global_queue(0, 0),
		                     [&]
		                     {
			                     started.fetch_add(1);
			                     auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
			                     while (started < chains && std::chrono::steady_clock::now() < deadline)
				                     std::this_thread::sleep_for(std::chrono::milliseconds(1));
		                     });
	EXPECT_EQ(dispatch_group_wait(group, inSeconds(30)), 0);
	EXPECT_EQ(started, chains);
	dispatch_release(group);
}

TEST(Dispatch, MainQueueWakerAndDrain)
{
	zel_dispatch_set_main_thread();
	static std::atomic<int> wakes{0};
	zel_dispatch_set_main_queue_waker([](void *) { wakes.fetch_add(1); }, nullptr);
	int ran = 0;
	dispatch_async(dispatch_get_main_queue(), [&] { ++ran; });
	EXPECT_GE(wakes, 1);
	EXPECT_TRUE(zel_dispatch_main_queue_has_work());
	EXPECT_EQ(zel_dispatch_main_queue_drain(), 1);
	EXPECT_EQ(ran, 1);
	// A sync onto the main queue from the main thread runs in place.
	dispatch_sync(dispatch_get_main_queue(), [&] { ++ran; });
	EXPECT_EQ(ran, 2);
	zel_dispatch_set_main_queue_waker(nullptr, nullptr);
}

TEST(Dispatch, OnceRunsExactlyOnceAcrossThreads)
{
	static dispatch_once_t once = 0;
	std::atomic<int> runs{0};
	std::vector<std::thread> threads;
	for (int i = 0; i < 8; ++i)
		threads.emplace_back([&] { dispatch_once(&once, [&] { runs.fetch_add(1); }); });
	for (auto &t : threads)
		t.join();
	EXPECT_EQ(runs, 1);
}

TEST(Dispatch, AfterAndRepeatingTimerWithCancel)
{
	dispatch_queue_t queue = dispatch_queue_create("test.timer", nullptr);
	dispatch_semaphore_t fired = dispatch_semaphore_create(0);
	dispatch_after(inSeconds(0.01), queue, [fired] { dispatch_semaphore_signal(fired); });
	EXPECT_EQ(dispatch_semaphore_wait(fired, inSeconds(5)), 0);

	std::atomic<int> ticks{0};
	dispatch_source_t timer = dispatch_source_create_timer(queue);
	dispatch_source_set_timer(timer, DISPATCH_TIME_NOW, 5 * NSEC_PER_MSEC, 0);
	dispatch_source_set_event_handler(timer,
	                                  [&]
	                                  {
		                                  if (ticks.fetch_add(1) == 2)
			                                  dispatch_semaphore_signal(fired);
	                                  });
	dispatch_semaphore_t cancelled = dispatch_semaphore_create(0);
	dispatch_source_set_cancel_handler(timer, [cancelled] { dispatch_semaphore_signal(cancelled); });
	dispatch_resume(timer);
	EXPECT_EQ(dispatch_semaphore_wait(fired, inSeconds(5)), 0);
	dispatch_source_cancel(timer);
	EXPECT_EQ(dispatch_semaphore_wait(cancelled, inSeconds(5)), 0);
	EXPECT_EQ(dispatch_source_testcancel(timer), 1);
	dispatch_sync(queue, [] {}); // a firing already queued has run by now
	int afterCancel = ticks;
	std::this_thread::sleep_for(std::chrono::milliseconds(30));
	dispatch_sync(queue, [] {});
	EXPECT_EQ(ticks, afterCancel);
	dispatch_release(timer);
	dispatch_release(queue);
	dispatch_release(fired);
	dispatch_release(cancelled);
}

TEST(Dispatch, ATimerCancelledAndReleasedIsFreedSafelyByAFiringStillOnItsWay)
{
	// The firing queued before the cancel holds the timer's last reference; it
	// must let go of the timer's lock before freeing it.
	dispatch_queue_t queue = dispatch_queue_create("test.timer.release", nullptr);
	for (int i = 0; i < 20; ++i)
	{
		dispatch_source_t timer = dispatch_source_create_timer(queue);
		dispatch_source_set_timer(timer, DISPATCH_TIME_NOW, NSEC_PER_MSEC, 0);
		dispatch_source_set_event_handler(timer, [] {});
		dispatch_sync(queue,
		              [timer]
		              {
			              dispatch_resume(timer);
			              std::this_thread::sleep_for(std::chrono::milliseconds(2));
		              });
		dispatch_source_cancel(timer);
		dispatch_release(timer);
	}
	// Every firing has been queued behind the blocks above and has run.
	std::this_thread::sleep_for(std::chrono::milliseconds(10));
	dispatch_sync(queue, [] {});
	dispatch_release(queue);
}

TEST(Dispatch, GlobalAndMainQueuesOutliveReleases)
{
	dispatch_queue_t global = dispatch_get_global_queue(DISPATCH_QUEUE_PRIORITY_DEFAULT, 0);
	dispatch_queue_t main = dispatch_get_main_queue();
	// Code written for queues that count references releases what it got.
	for (int i = 0; i < 3; ++i)
	{
		dispatch_release(global);
		dispatch_release(main);
	}
	std::atomic<bool> ran{false};
	dispatch_group_t group = dispatch_group_create();
	dispatch_group_async(group, global, [&] { ran = true; });
	EXPECT_EQ(dispatch_group_wait(group, inSeconds(5)), 0);
	dispatch_release(group);
	EXPECT_TRUE(ran);
	EXPECT_STREQ(dispatch_queue_get_label(main), "zel.dispatch.main");
}

TEST(Dispatch, MainThreadCanBeNamedWhileOthersAsk)
{
	std::atomic<bool> stop{false};
	std::thread asker(
	    [&]
	    {
		    while (!stop)
			    EXPECT_FALSE(zel_dispatch_is_main_thread());
	    });
	for (int i = 0; i < 100; ++i)
		zel_dispatch_set_main_thread();
	stop = true;
	asker.join();
	EXPECT_TRUE(zel_dispatch_is_main_thread());
}

TEST(Dispatch, BarrierWaitsForEarlierBlocksRunsAloneAndHoldsBackLaterOnes)
{
	dispatch_queue_t queue = dispatch_queue_create("test.concurrent", DISPATCH_QUEUE_CONCURRENT);
	constexpr int before = 4, after = 4;
	std::atomic<int> started{0}, finishedBefore{0}, running{0};
	std::atomic<bool> open{false}, barrierRan{false}, barrierSawAllBefore{false}, barrierRanAlone{false};
	std::atomic<int> afterSawBarrier{0};
	for (int i = 0; i < before; ++i)
		dispatch_async(queue,
		               [&]
		               {
			               ++running;
			               ++started;
			               while (!open)
				               std::this_thread::yield();
			               --running;
			               ++finishedBefore;
		               });
	dispatch_barrier_async(queue,
	                       [&]
	                       {
		                       barrierSawAllBefore = finishedBefore == before;
		                       barrierRanAlone = running == 0;
		                       barrierRan = true;
	                       });
	for (int i = 0; i < after; ++i)
		dispatch_async(queue,
		               [&]
		               {
			               if (barrierRan)
				               ++afterSawBarrier;
		               });
	// The blocks before the barrier run side by side (none finishes until all
	// four have started); the barrier is still waiting for them.
	auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
	while (started < before && std::chrono::steady_clock::now() < deadline)
		std::this_thread::yield();
	EXPECT_EQ(started, before);
	EXPECT_FALSE(barrierRan);
	open = true;

	// A synchronous block waits behind the queued barrier; a synchronous
	// barrier waits for everything before it.
	bool syncSawBarrier = false;
	dispatch_sync(queue, [&] { syncSawBarrier = barrierRan; });
	EXPECT_TRUE(syncSawBarrier);
	dispatch_barrier_sync(queue, [] {});
	EXPECT_TRUE(barrierSawAllBefore);
	EXPECT_TRUE(barrierRanAlone);
	EXPECT_EQ(afterSawBarrier, after);

	// A barrier from a block of its own queue runs in place.
	bool inner = false;
	dispatch_sync(queue, [&] { dispatch_barrier_sync(queue, [&] { inner = true; }); });
	EXPECT_TRUE(inner);
	dispatch_release(queue);
}

TEST(Dispatch, BarriersOnSerialAndGlobalQueuesAreOrdinaryBlocks)
{
	dispatch_queue_t serial = dispatch_queue_create("test.serial.barrier", DISPATCH_QUEUE_SERIAL);
	std::vector<int> order;
	dispatch_async(serial, [&] { order.push_back(1); });
	dispatch_barrier_async(serial, [&] { order.push_back(2); });
	dispatch_barrier_sync(serial, [&] { order.push_back(3); });
	EXPECT_EQ(order, (std::vector<int>{1, 2, 3}));
	dispatch_release(serial);

	std::atomic<bool> ran{false};
	dispatch_barrier_sync(dispatch_get_global_queue(DISPATCH_QUEUE_PRIORITY_DEFAULT, 0), [&] { ran = true; });
	EXPECT_TRUE(ran);
}
