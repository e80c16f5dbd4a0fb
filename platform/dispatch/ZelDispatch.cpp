#include "ZelDispatch.h"

#include "ZelRules.h"
#include "ZelThread.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

// ---------------------------------------------------------------- objects

struct zel_dispatch_object_s
{
	std::atomic<int> references{1};
	virtual ~zel_dispatch_object_s() = default;
};

void dispatch_retain(zel_dispatch_object_s *object)
{
	if (object)
		object->references.fetch_add(1, std::memory_order_relaxed);
}

void dispatch_release(zel_dispatch_object_s *object)
{
	if (object && object->references.fetch_sub(1, std::memory_order_acq_rel) == 1)
		delete object;
}

namespace
{

uint64_t monotonicNow()
{
	return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
	    .count();
}

std::chrono::steady_clock::time_point toTimePoint(dispatch_time_t t)
{
	return std::chrono::steady_clock::time_point(std::chrono::nanoseconds(t));
}

void warn(const char *message)
{
	fprintf(stderr, "dispatch: %s\n", message);
}

// Runs `fire` on the timer's thread at `when` (below).
void onTimerThread(dispatch_time_t when, std::function<void()> fire);

// ---------------------------------------------------------------- the worker pool
//
// Elastic: when a block is queued and no worker is idle, a new worker starts,
// so blocks that wait on one another always get a thread. Idle workers beyond a
// small reserve end after a while.
//
// Idle workers wait on a stack, each on its own condition: a block wakes the
// worker that went idle last, whose caches are still warm, and the ones at
// the bottom stay asleep until they time out. (One shared condition would
// wake any of them, so a burst's extra workers would each be woken now and
// then and never end.)
//
// A worker that can't be made (the process or its user may run no more
// threads) loses no work: the block stays queued for the next worker that is
// free, and while blocks wait a new worker is tried again every retryPause on
// the timer's thread (not with every block queued, which would try at every
// frame), in case every worker waits on the blocks that wait for one. The
// program makes the timer and the reserve when it starts
// (zel_dispatch_make_threads), so blocks always have a worker.

class Pool
{
  public:
	void submit(std::function<void()> work)
	{
		std::shared_ptr<Sleeper> wake;
		int error = 0;
		{
			std::lock_guard<std::mutex> lock(mutex);
			items.push_back(std::move(work));
			if (!idle.empty())
			{
				wake = std::move(idle.back());
				idle.pop_back();
				wake->woken = true;
			}
			else if (threads < maxThreads && !retryPending.load(std::memory_order_relaxed))
				error = growLocked();
		}
		// Woken after the unlock, so that the worker does not wake only to
		// wait for the mutex that the submitter still holds.
		if (wake)
			wake->condition.notify_one();
		if (error)
			notMade(error);
	}

	// Makes workers until the reserve is there; 0 or the error.
	int makeReserve()
	{
		std::lock_guard<std::mutex> lock(mutex);
		while (threads < reserve)
			if (int error = growLocked())
				return error;
		return 0;
	}

	// Whether a worker could not be made and a try is due: blocks waited
	// for one then, and may still (the try finds out).
	bool isShort() { return retryPending.load(std::memory_order_relaxed); }

	// While workers can't be made and blocks wait: runs the oldest on the
	// calling thread (zel_dispatch_help_while_short).
	bool helpOne()
	{
		std::function<void()> work;
		{
			std::lock_guard<std::mutex> lock(mutex);
			if (!retryPending.load(std::memory_order_relaxed) || items.empty())
				return false;
			work = std::move(items.front());
			items.pop_front();
		}
		work();
		return true;
	}

	static constexpr const char *workerName = "zel.dispatch";

  private:
	struct Sleeper
	{
		std::condition_variable condition;
		bool woken = false; // under the pool's mutex
	};
	static constexpr int reserve = 4;
	static constexpr int maxThreads = 4096;
	static constexpr auto idleLifetime = std::chrono::seconds(5);
	static constexpr uint64_t retryPause = 250 * NSEC_PER_MSEC;
	std::mutex mutex;
	std::deque<std::function<void()>> items;
	std::vector<std::shared_ptr<Sleeper>> idle; // the last to go idle at the back
	int threads = 0;
	// Written under mutex; read without it by isShort, which only says
	// whether to look (helpOne looks under the mutex).
	std::atomic<bool> retryPending{false};

	// With mutex held: one more worker; 0 or the error.
	int growLocked()
	{
		ZEL_ASSERT_HELD(mutex);
		++threads;
		int error = zel_thread_make_detached(workerName, [this] { workerLoop(); });
		if (error)
			--threads;
		return error;
	}

	// A worker was not made: told, and tried again later while blocks wait.
	void notMade(int error)
	{
		ZEL_THREAD_NOT_MADE(workerName, error,
		                    "queued work waits for a worker that is free, and more workers are tried again");
		{
			std::lock_guard<std::mutex> lock(mutex);
			if (retryPending.load(std::memory_order_relaxed))
				return;
			retryPending.store(true, std::memory_order_relaxed);
		}
		onTimerThread(dispatch_time(DISPATCH_TIME_NOW, int64_t(retryPause)), [this] { retry(); });
	}

	// A worker for every block that waits (the blocks queued since the
	// failure did not try).
	void retry()
	{
		std::vector<std::shared_ptr<Sleeper>> wake;
		int error = 0;
		{
			std::lock_guard<std::mutex> lock(mutex);
			retryPending.store(false, std::memory_order_relaxed);
			for (size_t waiting = items.size(); waiting > 0 && !idle.empty(); --waiting)
			{
				wake.push_back(std::move(idle.back()));
				idle.pop_back();
				wake.back()->woken = true;
			}
			for (size_t waiting = items.size() - std::min(items.size(), wake.size());
			     waiting > 0 && threads < maxThreads && !error; --waiting)
				error = growLocked();
		}
		for (auto &sleeper : wake)
			sleeper->condition.notify_one();
		if (error)
			notMade(error);
	}

	void workerLoop()
	{
		auto sleeper = std::make_shared<Sleeper>();
		std::unique_lock<std::mutex> lock(mutex);
		for (;;)
		{
			while (items.empty())
			{
				sleeper->woken = false;
				idle.push_back(sleeper);
				bool woke = sleeper->condition.wait_for(lock, idleLifetime, [&] { return sleeper->woken; });
				if (woke)
					continue; // taken off the stack by the waker
				std::erase(idle, sleeper);
				if (items.empty() && threads > reserve)
				{
					--threads;
					return;
				}
			}
			std::function<void()> work = std::move(items.front());
			items.pop_front();
			lock.unlock();
			work();
			work = nullptr; // destroy captured state outside the lock
			lock.lock();
		}
	}
};

Pool &pool()
{
	static Pool *p = new Pool; // never destroyed: detached workers use it
	return *p;
}

thread_local dispatch_queue_t currentQueue = nullptr;

// Atomic: the main thread may be named again (tests do) while other threads ask.
std::atomic<std::thread::id> &mainThreadId()
{
	static std::atomic<std::thread::id> id{std::this_thread::get_id()};
	return id;
}
// The thread that loads the library is the main thread unless told otherwise.
[[maybe_unused]] const bool mainThreadRecorded = (mainThreadId(), true);

} // namespace

const void *const DISPATCH_QUEUE_CONCURRENT = &DISPATCH_QUEUE_CONCURRENT;

// ---------------------------------------------------------------- queues

struct zel_dispatch_queue_s : zel_dispatch_object_s
{
	enum class Kind
	{
		serial,
		concurrent,
		main
	};
	Kind kind;
	std::string label;
	std::mutex mutex;
	std::deque<std::function<void()>> items;
	bool draining = false;

	// A concurrent queue made by dispatch_queue_create keeps its blocks in
	// order of queueing and counts those running, so that a barrier can wait
	// for the blocks before it and hold back those after it. (The global
	// queues are shared and never hold anything back.)
	struct GatedItem
	{
		std::function<void()> work;
		bool barrier;
	};
	bool gated = false;
	std::deque<GatedItem> gatedItems;
	int running = 0;
	bool barrierRunning = false;

	zel_dispatch_queue_s(Kind kind, const char *label) : kind(kind), label(label ? label : "") {}

	void enqueue(std::function<void()> work);
	void drainSerial();
	bool runInPlaceWhenIdle(const std::function<void()> &work);
	void enqueueGated(std::function<void()> work, bool barrier);
	std::vector<std::function<void()>> startGated();
	void finishGated(bool barrier);
	bool startInPlace();
};

namespace
{

std::mutex wakerMutex;
void (*mainWaker)(void *) = nullptr;
void *mainWakerContext = nullptr;

void wakeMain()
{
	std::lock_guard<std::mutex> lock(wakerMutex);
	if (mainWaker)
		mainWaker(mainWakerContext);
}

void runOn(dispatch_queue_t queue, const std::function<void()> &work)
{
	dispatch_queue_t previous = currentQueue;
	currentQueue = queue;
	work();
	currentQueue = previous;
}

} // namespace

void zel_dispatch_queue_s::enqueue(std::function<void()> work)
{
	switch (kind)
	{
	case Kind::concurrent:
		if (gated)
		{
			enqueueGated(std::move(work), false);
			return;
		}
		dispatch_retain(this);
		pool().submit(
		    [this, work = std::move(work)]
		    {
			    runOn(this, work);
			    dispatch_release(this);
		    });
		return;
	case Kind::main:
	{
		std::lock_guard<std::mutex> lock(mutex);
		items.push_back(std::move(work));
	}
		wakeMain();
		return;
	case Kind::serial:
	{
		std::lock_guard<std::mutex> lock(mutex);
		items.push_back(std::move(work));
		if (draining)
			return;
		draining = true;
	}
		dispatch_retain(this); // alive while it has work
		pool().submit([this] { drainSerial(); });
		return;
	}
}

void zel_dispatch_queue_s::drainSerial()
{
	// Run a bounded batch, then give the thread back so that one busy queue
	// cannot hold a worker for ever.
	for (int ran = 0;; ++ran)
	{
		std::function<void()> work;
		{
			std::lock_guard<std::mutex> lock(mutex);
			if (items.empty())
			{
				draining = false;
				break;
			}
			if (ran == 64)
			{
				pool().submit([this] { drainSerial(); });
				return;
			}
			work = std::move(items.front());
			items.pop_front();
		}
		runOn(this, work);
	}
	dispatch_release(this);
}

// A serial queue with nothing queued or running is taken by the calling
// thread for the block, as a worker would take it: blocks queued meanwhile
// wait behind it and are drained by the pool once it has run. This spares
// the hand-over to a worker and back that a synchronous block otherwise
// costs. False (nothing run) when the queue is busy.
bool zel_dispatch_queue_s::runInPlaceWhenIdle(const std::function<void()> &work)
{
	{
		std::lock_guard<std::mutex> lock(mutex);
		if (draining || !items.empty())
			return false;
		draining = true;
	}
	dispatch_retain(this); // alive while the block runs and while work is left
	runOn(this, work);
	bool workLeft;
	{
		std::lock_guard<std::mutex> lock(mutex);
		workLeft = !items.empty();
		if (!workLeft)
			draining = false;
	}
	if (workLeft)
		pool().submit([this] { drainSerial(); }); // which drops the reference at its end
	else
		dispatch_release(this);
	return true;
}

void zel_dispatch_queue_s::enqueueGated(std::function<void()> work, bool barrier)
{
	dispatch_retain(this); // alive while the block waits or runs
	std::vector<std::function<void()>> ready;
	{
		std::lock_guard<std::mutex> lock(mutex);
		gatedItems.push_back({std::move(work), barrier});
		ready = startGated();
	}
	for (auto &block : ready)
		pool().submit(std::move(block));
}

// Takes from the front of the queue what may start now: blocks up to the next
// barrier while no barrier runs, or the barrier itself once nothing runs.
// Called with the mutex held; the caller submits what it returns.
std::vector<std::function<void()>> zel_dispatch_queue_s::startGated()
{
	ZEL_ASSERT_HELD(mutex);
	std::vector<std::function<void()>> ready;
	while (!gatedItems.empty() && !barrierRunning)
	{
		GatedItem &front = gatedItems.front();
		if (front.barrier)
		{
			if (running > 0)
				break;
			barrierRunning = true;
		}
		else
			++running;
		ready.push_back(
		    [this, work = std::move(front.work), barrier = front.barrier]
		    {
			    runOn(this, work);
			    finishGated(barrier);
			    dispatch_release(this);
		    });
		gatedItems.pop_front();
	}
	return ready;
}

void zel_dispatch_queue_s::finishGated(bool barrier)
{
	std::vector<std::function<void()>> ready;
	{
		std::lock_guard<std::mutex> lock(mutex);
		if (barrier)
			barrierRunning = false;
		else
			--running;
		ready = startGated();
	}
	for (auto &block : ready)
		pool().submit(std::move(block));
}

// Counts a block that dispatch_sync runs on the caller's thread as running,
// when nothing holds it back (or when the caller is a block of this queue,
// which nothing may hold back). False: it has to queue behind a barrier.
bool zel_dispatch_queue_s::startInPlace()
{
	std::lock_guard<std::mutex> lock(mutex);
	if (currentQueue != this && (!gatedItems.empty() || barrierRunning))
		return false;
	++running;
	return true;
}

dispatch_queue_t dispatch_queue_create(const char *label, const void *attr)
{
	using Kind = zel_dispatch_queue_s::Kind;
	auto *queue = new zel_dispatch_queue_s(attr == DISPATCH_QUEUE_CONCURRENT ? Kind::concurrent : Kind::serial, label);
	queue->gated = queue->kind == Kind::concurrent;
	return queue;
}

const char *dispatch_queue_get_label(dispatch_queue_t queue)
{
	return queue ? queue->label.c_str() : "";
}

namespace
{

// The global and main queues live for the process: like the calling code
// expects, retaining and releasing them changes nothing that matters.
dispatch_queue_t immortal(dispatch_queue_t queue)
{
	queue->references.store(1 << 30);
	return queue;
}

} // namespace

dispatch_queue_t dispatch_get_global_queue(long priority, unsigned long)
{
	using Kind = zel_dispatch_queue_s::Kind;
	// All priorities share one pool; each has its own queue object and label.
	static dispatch_queue_t high = immortal(new zel_dispatch_queue_s(Kind::concurrent, "zel.dispatch.global.high"));
	static dispatch_queue_t normal =
	    immortal(new zel_dispatch_queue_s(Kind::concurrent, "zel.dispatch.global.default"));
	static dispatch_queue_t low = immortal(new zel_dispatch_queue_s(Kind::concurrent, "zel.dispatch.global.low"));
	static dispatch_queue_t background =
	    immortal(new zel_dispatch_queue_s(Kind::concurrent, "zel.dispatch.global.background"));
	if (priority > 0)
		return high;
	if (priority == DISPATCH_QUEUE_PRIORITY_BACKGROUND)
		return background;
	if (priority < 0)
		return low;
	return normal;
}

dispatch_queue_t dispatch_get_main_queue()
{
	static dispatch_queue_t main =
	    immortal(new zel_dispatch_queue_s(zel_dispatch_queue_s::Kind::main, "zel.dispatch.main"));
	return main;
}

void dispatch_async(dispatch_queue_t queue, dispatch_block_t block)
{
	if (!queue || !block)
		return;
	queue->enqueue(std::move(block));
}

void dispatch_async_f(dispatch_queue_t queue, void *context, dispatch_function_t work)
{
	if (work)
		dispatch_async(queue, [context, work] { work(context); });
}

namespace
{

// Queues the block (as a barrier when asked, on a gated concurrent queue) and
// returns after it ran.
void waitFor(dispatch_queue_t queue, dispatch_block_t block, bool barrier)
{
	std::mutex doneMutex;
	std::condition_variable doneCondition;
	bool done = false;
	auto work = [&]
	{
		block();
		std::lock_guard<std::mutex> lock(doneMutex);
		done = true;
		doneCondition.notify_one();
	};
	if (queue->gated)
		queue->enqueueGated(work, barrier);
	else
		queue->enqueue(work);
	std::unique_lock<std::mutex> lock(doneMutex);
	doneCondition.wait(lock, [&] { return done; });
}

} // namespace

void dispatch_sync(dispatch_queue_t queue, dispatch_block_t block)
{
	if (!queue || !block)
		return;
	using Kind = zel_dispatch_queue_s::Kind;
	if (queue->kind == Kind::concurrent)
	{
		// In place, unless a barrier is queued or running: then after it.
		if (queue->gated && !queue->startInPlace())
		{
			waitFor(queue, std::move(block), false);
			return;
		}
		runOn(queue, block);
		if (queue->gated)
			queue->finishGated(false);
		return;
	}
	if (queue->kind == Kind::main && zel_dispatch_is_main_thread())
	{
		block();
		return;
	}
	if (queue->kind == Kind::serial && currentQueue == queue)
	{
		warn(("dispatch_sync onto the serial queue that is running the caller (\"" + queue->label +
		      "\"); running the block in place.")
		         .c_str());
		block();
		return;
	}
	if (queue->kind == Kind::serial && queue->runInPlaceWhenIdle(block))
		return;

	waitFor(queue, std::move(block), false);
}

void dispatch_barrier_async(dispatch_queue_t queue, dispatch_block_t block)
{
	if (!queue || !block)
		return;
	if (queue->gated)
		queue->enqueueGated(std::move(block), true);
	else
		dispatch_async(queue, std::move(block));
}

void dispatch_barrier_sync(dispatch_queue_t queue, dispatch_block_t block)
{
	if (!queue || !block)
		return;
	if (!queue->gated)
	{
		dispatch_sync(queue, std::move(block));
		return;
	}
	if (currentQueue == queue)
	{
		warn(("dispatch_barrier_sync from a block of its own queue (\"" + queue->label +
		      "\"); running the block in place.")
		         .c_str());
		block();
		return;
	}
	waitFor(queue, std::move(block), true);
}

void dispatch_sync_f(dispatch_queue_t queue, void *context, dispatch_function_t work)
{
	if (work)
		dispatch_sync(queue, [context, work] { work(context); });
}

// ---------------------------------------------------------------- time and the timer thread

dispatch_time_t dispatch_time(dispatch_time_t when, int64_t delta)
{
	if (when == DISPATCH_TIME_FOREVER)
		return DISPATCH_TIME_FOREVER;
	uint64_t base = when == DISPATCH_TIME_NOW ? monotonicNow() : when;
	if (delta < 0)
		return base > uint64_t(-delta) ? base - uint64_t(-delta) : 1;
	if (DISPATCH_TIME_FOREVER - base <= uint64_t(delta))
		return DISPATCH_TIME_FOREVER;
	return base + uint64_t(delta);
}

dispatch_time_t dispatch_walltime(const struct timespec *when, int64_t delta)
{
	timespec now;
	clock_gettime(CLOCK_REALTIME, &now);
	if (!when)
		when = &now;
	int64_t untilWhen = (int64_t(when->tv_sec) - now.tv_sec) * int64_t(NSEC_PER_SEC) + (when->tv_nsec - now.tv_nsec);
	return dispatch_time(DISPATCH_TIME_NOW, untilWhen + delta);
}

namespace
{

// One thread runs every timer: at each entry's time it runs the entry's
// function (which queues the work on its queue). It is made when the program
// starts (zel_dispatch_make_threads), or with the first entry. An entry made
// while the thread can't be made waits in the list, and the thread is tried
// again with the next entry.
class TimerThread
{
  public:
	void schedule(dispatch_time_t when, std::function<void()> fire)
	{
		int error;
		{
			std::lock_guard<std::mutex> lock(mutex);
			error = startLocked();
			entries.emplace(when == DISPATCH_TIME_NOW ? monotonicNow() : when, std::move(fire));
			condition.notify_one();
		}
		if (error)
			ZEL_THREAD_NOT_MADE(name, error, "timers and delayed work wait until it can be made");
	}

	// 0 once the thread runs, or the error.
	int start()
	{
		std::lock_guard<std::mutex> lock(mutex);
		return startLocked();
	}

	static constexpr const char *name = "zel.timer";

  private:
	std::mutex mutex;
	std::condition_variable condition;
	std::multimap<dispatch_time_t, std::function<void()>> entries;
	bool started = false;

	int startLocked()
	{
		ZEL_ASSERT_HELD(mutex);
		if (started)
			return 0;
		int error = zel_thread_make_detached(name, [this] { loop(); });
		started = error == 0;
		return error;
	}

	void loop()
	{
		std::unique_lock<std::mutex> lock(mutex);
		for (;;)
		{
			if (entries.empty())
			{
				condition.wait(lock);
				continue;
			}
			auto first = entries.begin();
			if (first->first != DISPATCH_TIME_FOREVER && first->first <= monotonicNow())
			{
				std::function<void()> fire = std::move(first->second);
				entries.erase(first);
				lock.unlock();
				fire();
				fire = nullptr;
				lock.lock();
				continue;
			}
			if (first->first == DISPATCH_TIME_FOREVER)
				condition.wait(lock);
			else
				condition.wait_until(lock, toTimePoint(first->first));
		}
	}
};

TimerThread &timerThread()
{
	static TimerThread *t = new TimerThread;
	return *t;
}

void onTimerThread(dispatch_time_t when, std::function<void()> fire)
{
	timerThread().schedule(when, std::move(fire));
}

// Set once the start has made the queues' threads (zel_dispatch_make_threads).
std::atomic<bool> madeAtStart{false};

} // namespace

bool zel_dispatch_made_threads_at_start()
{
	return madeAtStart.load(std::memory_order_relaxed);
}

bool zel_dispatch_is_short()
{
	return pool().isShort();
}

bool zel_dispatch_help_while_short()
{
	// A block helped may wait in turn and help; a bound keeps the stack.
	static thread_local int depth = 0;
	if (depth >= 8)
		return false;
	++depth;
	bool helped = pool().helpOne();
	--depth;
	return helped;
}

int zel_dispatch_make_threads(const char **name)
{
	madeAtStart.store(true, std::memory_order_relaxed);
	if (int error = timerThread().start())
	{
		if (name)
			*name = TimerThread::name;
		return error;
	}
	if (int error = pool().makeReserve())
	{
		if (name)
			*name = Pool::workerName;
		return error;
	}
	return 0;
}

void dispatch_after(dispatch_time_t when, dispatch_queue_t queue, dispatch_block_t block)
{
	if (!queue || !block || when == DISPATCH_TIME_FOREVER)
		return;
	dispatch_retain(queue);
	timerThread().schedule(when,
	                       [queue, block = std::move(block)]() mutable
	                       {
		                       dispatch_async(queue, std::move(block));
		                       dispatch_release(queue);
	                       });
}

// ---------------------------------------------------------------- semaphores

struct zel_dispatch_semaphore_s : zel_dispatch_object_s
{
	std::mutex mutex;
	std::condition_variable condition;
	long value;
	long waiters = 0;
	explicit zel_dispatch_semaphore_s(long value) : value(value) {}
};

dispatch_semaphore_t dispatch_semaphore_create(long value)
{
	if (value < 0)
		return nullptr;
	return new zel_dispatch_semaphore_s(value);
}

long dispatch_semaphore_wait(dispatch_semaphore_t s, dispatch_time_t timeout)
{
	if (!s)
		return 1;
	std::unique_lock<std::mutex> lock(s->mutex);
	auto available = [s] { return s->value > 0; };
	if (!available())
	{
		if (timeout == DISPATCH_TIME_NOW)
			return 1;
		++s->waiters;
		bool got = true;
		if (timeout == DISPATCH_TIME_FOREVER)
			s->condition.wait(lock, available);
		else
			got = s->condition.wait_until(lock, toTimePoint(timeout), available);
		--s->waiters;
		if (!got)
			return 1;
	}
	--s->value;
	return 0;
}

long dispatch_semaphore_signal(dispatch_semaphore_t s)
{
	if (!s)
		return 0;
	std::lock_guard<std::mutex> lock(s->mutex);
	++s->value;
	if (s->waiters > 0)
	{
		s->condition.notify_one();
		return 1;
	}
	return 0;
}

// ---------------------------------------------------------------- groups

struct zel_dispatch_group_s : zel_dispatch_object_s
{
	std::mutex mutex;
	std::condition_variable condition;
	long count = 0;
	std::vector<std::pair<dispatch_queue_t, std::function<void()>>> notifications;
};

dispatch_group_t dispatch_group_create()
{
	return new zel_dispatch_group_s;
}

void dispatch_group_enter(dispatch_group_t g)
{
	if (!g)
		return;
	std::lock_guard<std::mutex> lock(g->mutex);
	if (g->count++ == 0)
		dispatch_retain(g); // alive while entered
}

void dispatch_group_leave(dispatch_group_t g)
{
	if (!g)
		return;
	std::vector<std::pair<dispatch_queue_t, std::function<void()>>> notifications;
	{
		std::lock_guard<std::mutex> lock(g->mutex);
		if (g->count == 0)
		{
			warn("dispatch_group_leave without a matching enter; ignored.");
			return;
		}
		if (--g->count > 0)
			return;
		notifications.swap(g->notifications);
		g->condition.notify_all();
	}
	for (auto &[queue, block] : notifications)
	{
		dispatch_async(queue, std::move(block));
		dispatch_release(queue);
	}
	dispatch_release(g);
}

long dispatch_group_wait(dispatch_group_t g, dispatch_time_t timeout)
{
	if (!g)
		return 0;
	std::unique_lock<std::mutex> lock(g->mutex);
	auto empty = [g] { return g->count == 0; };
	if (empty())
		return 0;
	if (timeout == DISPATCH_TIME_NOW)
		return 1;
	if (timeout == DISPATCH_TIME_FOREVER)
	{
		g->condition.wait(lock, empty);
		return 0;
	}
	return g->condition.wait_until(lock, toTimePoint(timeout), empty) ? 0 : 1;
}

void dispatch_group_async(dispatch_group_t g, dispatch_queue_t queue, dispatch_block_t block)
{
	dispatch_group_enter(g);
	dispatch_async(queue,
	               [g, block = std::move(block)]
	               {
		               block();
		               dispatch_group_leave(g);
	               });
}

void dispatch_group_notify(dispatch_group_t g, dispatch_queue_t queue, dispatch_block_t block)
{
	if (!g || !queue || !block)
		return;
	{
		std::lock_guard<std::mutex> lock(g->mutex);
		if (g->count > 0)
		{
			dispatch_retain(queue);
			g->notifications.emplace_back(queue, std::move(block));
			return;
		}
	}
	dispatch_async(queue, std::move(block));
}

// ---------------------------------------------------------------- once

void dispatch_once(dispatch_once_t *predicate, const dispatch_block_t &block)
{
	static std::mutex onceMutex;
	static std::condition_variable onceCondition;
	auto *state = reinterpret_cast<std::atomic<long> *>(predicate);
	if (state->load(std::memory_order_acquire) == ~0l)
		return;
	std::unique_lock<std::mutex> lock(onceMutex);
	for (;;)
	{
		long value = state->load(std::memory_order_acquire);
		if (value == ~0l)
			return;
		if (value == 0)
			break;
		onceCondition.wait(lock); // another thread is running the block
	}
	state->store(1, std::memory_order_relaxed);
	lock.unlock();
	block();
	lock.lock();
	state->store(~0l, std::memory_order_release);
	onceCondition.notify_all();
}

// ---------------------------------------------------------------- timers

struct zel_dispatch_source_s : zel_dispatch_object_s
{
	dispatch_queue_t queue;
	std::mutex mutex;
	std::function<void()> handler;
	std::function<void()> cancelHandler;
	dispatch_time_t start = DISPATCH_TIME_FOREVER;
	uint64_t interval = 0;
	uint64_t generation = 0; // bumped by each set_timer, so stale firings stop
	bool resumed = false;
	bool cancelled = false;

	explicit zel_dispatch_source_s(dispatch_queue_t queue) : queue(queue) { dispatch_retain(queue); }
	~zel_dispatch_source_s() override { dispatch_release(queue); }

	void arm(dispatch_time_t when, uint64_t forGeneration);
};

void zel_dispatch_source_s::arm(dispatch_time_t when, uint64_t forGeneration)
{
	if (when == DISPATCH_TIME_FOREVER)
		return;
	dispatch_retain(this);
	timerThread().schedule(when,
	                       [this, when, forGeneration]
	                       {
		                       dispatch_async(queue,
		                                      [this, when, forGeneration]
		                                      {
			                                      // This firing's reference may be the source's last: it is dropped
			                                      // only after the source's mutex is unlocked.
			                                      std::function<void()> run;
			                                      bool stale = false, again = false;
			                                      uint64_t step = 0;
			                                      {
				                                      std::lock_guard<std::mutex> lock(mutex);
				                                      stale = cancelled || generation != forGeneration;
				                                      if (!stale)
				                                      {
					                                      run = handler;
					                                      again = interval > 0;
					                                      step = interval;
				                                      }
			                                      }
			                                      if (run)
				                                      run();
			                                      if (again)
			                                      {
				                                      // The next firing follows the schedule, skipping missed ones.
				                                      dispatch_time_t next = when + step;
				                                      uint64_t now = monotonicNow();
				                                      if (next <= now)
					                                      next = now + step - (now - when) % step;
				                                      std::lock_guard<std::mutex> lock(mutex);
				                                      if (!cancelled && generation == forGeneration)
					                                      arm(next, forGeneration);
			                                      }
			                                      dispatch_release(this);
		                                      });
	                       });
}

dispatch_source_t dispatch_source_create_timer(dispatch_queue_t queue)
{
	if (!queue)
		return nullptr;
	return new zel_dispatch_source_s(queue);
}

void dispatch_source_set_timer(dispatch_source_t s, dispatch_time_t start, uint64_t interval, uint64_t)
{
	if (!s)
		return;
	std::lock_guard<std::mutex> lock(s->mutex);
	s->start = start == DISPATCH_TIME_NOW ? monotonicNow() : start;
	s->interval = interval == DISPATCH_TIME_FOREVER ? 0 : interval;
	++s->generation;
	if (s->resumed && !s->cancelled)
		s->arm(s->start, s->generation);
}

void dispatch_source_set_event_handler(dispatch_source_t s, dispatch_block_t handler)
{
	if (!s)
		return;
	std::lock_guard<std::mutex> lock(s->mutex);
	s->handler = std::move(handler);
}

void dispatch_source_set_cancel_handler(dispatch_source_t s, dispatch_block_t handler)
{
	if (!s)
		return;
	std::lock_guard<std::mutex> lock(s->mutex);
	s->cancelHandler = std::move(handler);
}

void dispatch_resume(dispatch_source_t s)
{
	if (!s)
		return;
	std::lock_guard<std::mutex> lock(s->mutex);
	if (s->resumed || s->cancelled)
		return;
	s->resumed = true;
	s->arm(s->start, s->generation);
}

void dispatch_source_cancel(dispatch_source_t s)
{
	if (!s)
		return;
	std::function<void()> cancelHandler;
	{
		std::lock_guard<std::mutex> lock(s->mutex);
		if (s->cancelled)
			return;
		s->cancelled = true;
		cancelHandler = std::move(s->cancelHandler);
	}
	if (cancelHandler)
		dispatch_async(s->queue, std::move(cancelHandler));
}

long dispatch_source_testcancel(dispatch_source_t s)
{
	if (!s)
		return 0;
	std::lock_guard<std::mutex> lock(s->mutex);
	return s->cancelled ? 1 : 0;
}

// ---------------------------------------------------------------- main thread

void zel_dispatch_set_main_thread()
{
	mainThreadId().store(std::this_thread::get_id());
}

bool zel_dispatch_is_main_thread()
{
	return std::this_thread::get_id() == mainThreadId().load();
}

int zel_dispatch_main_queue_drain()
{
	ZEL_ASSERT_MAIN_THREAD();
	dispatch_queue_t main = dispatch_get_main_queue();
	std::deque<std::function<void()>> batch;
	{
		std::lock_guard<std::mutex> lock(main->mutex);
		batch.swap(main->items);
	}
	int ran = 0;
	for (auto &work : batch)
	{
		runOn(main, work);
		++ran;
	}
	return ran;
}

bool zel_dispatch_main_queue_has_work()
{
	dispatch_queue_t main = dispatch_get_main_queue();
	std::lock_guard<std::mutex> lock(main->mutex);
	return !main->items.empty();
}

void zel_dispatch_set_main_queue_waker(void (*waker)(void *), void *context)
{
	std::lock_guard<std::mutex> lock(wakerMutex);
	mainWaker = waker;
	mainWakerContext = context;
}

dispatch_queue_t zel_dispatch_current_queue()
{
	return currentQueue;
}
