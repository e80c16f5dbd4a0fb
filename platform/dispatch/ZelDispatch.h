// Dispatch queues, semaphores, groups, once and timers.
//
// The calling code is written against these names; the functions take C++
// callables where block-based code would take blocks. Objects are reference
// counted: create gives one reference, dispatch_retain adds one,
// dispatch_release drops one. A queue stays alive while it has work queued.
//
// Serial queues are cheap (no thread of their own): their work runs on the
// shared worker pool, one block at a time, in FIFO order. The global
// concurrent queue is an elastic pool: when every worker is busy or blocked, a
// new worker is started, so blocks that wait on each other cannot starve the
// pool. The main queue is drained by the main thread's event loop.
#pragma once

#include <cstdint>
#include <ctime>
#include <functional>

using dispatch_block_t = std::function<void()>;
using dispatch_function_t = void (*)(void *);

struct zel_dispatch_object_s;
struct zel_dispatch_queue_s;
struct zel_dispatch_semaphore_s;
struct zel_dispatch_group_s;
struct zel_dispatch_source_s;
using dispatch_queue_t = zel_dispatch_queue_s *;
using dispatch_semaphore_t = zel_dispatch_semaphore_s *;
using dispatch_group_t = zel_dispatch_group_s *;
using dispatch_source_t = zel_dispatch_source_s *;

using dispatch_time_t = uint64_t; // nanoseconds on the monotonic clock
constexpr dispatch_time_t DISPATCH_TIME_NOW = 0;
constexpr dispatch_time_t DISPATCH_TIME_FOREVER = ~0ull;
constexpr uint64_t NSEC_PER_SEC = 1000000000ull;
constexpr uint64_t NSEC_PER_MSEC = 1000000ull;
constexpr uint64_t NSEC_PER_USEC = 1000ull;
constexpr uint64_t USEC_PER_SEC = 1000000ull;

constexpr long DISPATCH_QUEUE_PRIORITY_HIGH = 2;
constexpr long DISPATCH_QUEUE_PRIORITY_DEFAULT = 0;
constexpr long DISPATCH_QUEUE_PRIORITY_LOW = -2;
constexpr long DISPATCH_QUEUE_PRIORITY_BACKGROUND = -32768;

// Queue attributes: NULL or DISPATCH_QUEUE_SERIAL for a serial queue.
#define DISPATCH_QUEUE_SERIAL nullptr
extern const void *const DISPATCH_QUEUE_CONCURRENT;

// --- queues
dispatch_queue_t dispatch_queue_create(const char *label, const void *attr);
const char *dispatch_queue_get_label(dispatch_queue_t queue); // "" for NULL
dispatch_queue_t dispatch_get_global_queue(long priority, unsigned long flags);
dispatch_queue_t dispatch_get_main_queue();
void dispatch_async(dispatch_queue_t queue, dispatch_block_t block);
void dispatch_async_f(dispatch_queue_t queue, void *context, dispatch_function_t work);
// Returns after the block ran. Runs in place (no deadlock) when called for the
// main queue from the main thread; calling it for a serial queue from a block
// of that same queue is a programming error and is logged, then run in place.
// On a serial queue with nothing queued or running the block runs on the
// caller's thread (holding the queue like a worker would); on a busy one it
// runs on a worker after the blocks queued before it.
void dispatch_sync(dispatch_queue_t queue, dispatch_block_t block);
void dispatch_sync_f(dispatch_queue_t queue, void *context, dispatch_function_t work);
void dispatch_after(dispatch_time_t when, dispatch_queue_t queue, dispatch_block_t block);

// Barrier blocks. On a queue made with DISPATCH_QUEUE_CONCURRENT a barrier
// waits until every block queued before it has finished, then runs alone;
// blocks queued after it start once it has finished. On a serial queue, the
// main queue or a global queue (which is shared, so nobody may hold it back)
// a barrier is an ordinary block. dispatch_barrier_sync from a block of that
// same queue would wait for itself: it is logged and run in place.
void dispatch_barrier_async(dispatch_queue_t queue, dispatch_block_t block);
void dispatch_barrier_sync(dispatch_queue_t queue, dispatch_block_t block);

// --- time
dispatch_time_t dispatch_time(dispatch_time_t when, int64_t deltaNanoseconds);
// Wall-clock times are turned into the monotonic clock's time at the call.
dispatch_time_t dispatch_walltime(const struct timespec *when, int64_t deltaNanoseconds);

// --- semaphores
dispatch_semaphore_t dispatch_semaphore_create(long value);
// 0 when the semaphore was taken, non-zero when the timeout passed first.
long dispatch_semaphore_wait(dispatch_semaphore_t semaphore, dispatch_time_t timeout);
// Non-zero when a waiter was woken.
long dispatch_semaphore_signal(dispatch_semaphore_t semaphore);

// --- groups
dispatch_group_t dispatch_group_create();
void dispatch_group_enter(dispatch_group_t group);
void dispatch_group_leave(dispatch_group_t group);
// 0 when the group became empty, non-zero on timeout.
long dispatch_group_wait(dispatch_group_t group, dispatch_time_t timeout);
void dispatch_group_async(dispatch_group_t group, dispatch_queue_t queue, dispatch_block_t block);
void dispatch_group_notify(dispatch_group_t group, dispatch_queue_t queue, dispatch_block_t block);

// --- once
using dispatch_once_t = long;
void dispatch_once(dispatch_once_t *predicate, const dispatch_block_t &block);

// --- timers: a repeating timer whose handler runs on the given queue.
dispatch_source_t dispatch_source_create_timer(dispatch_queue_t queue);
void dispatch_source_set_timer(dispatch_source_t source, dispatch_time_t start, uint64_t intervalNanoseconds,
                               uint64_t leewayNanoseconds);
void dispatch_source_set_event_handler(dispatch_source_t source, dispatch_block_t handler);
void dispatch_source_set_cancel_handler(dispatch_source_t source, dispatch_block_t handler);
// Timers start suspended; resume starts them.
void dispatch_resume(dispatch_source_t source);
// After cancel returns the handler is not started again (a run in progress
// finishes); the cancel handler then runs once on the timer's queue.
void dispatch_source_cancel(dispatch_source_t source);
long dispatch_source_testcancel(dispatch_source_t source);

// --- reference counts, for every dispatch object
void dispatch_retain(zel_dispatch_object_s *object);
void dispatch_release(zel_dispatch_object_s *object);
template <typename T> inline void dispatch_retain(T *object)
{
	dispatch_retain(reinterpret_cast<zel_dispatch_object_s *>(object));
}
template <typename T> inline void dispatch_release(T *object)
{
	dispatch_release(reinterpret_cast<zel_dispatch_object_s *>(object));
}

// --- the main thread and its queue (used by the event loop)
// The thread that loaded this library counts as the main thread unless
// zel_dispatch_set_main_thread says otherwise.
void zel_dispatch_set_main_thread();
bool zel_dispatch_is_main_thread();
// Runs the main queue's pending blocks (those queued before the call);
// returns how many ran. Only on the main thread.
int zel_dispatch_main_queue_drain();
bool zel_dispatch_main_queue_has_work();
// Called (from any thread) whenever work is queued for the main thread, so
// that the event loop can wake up. One waker; NULL removes it.
void zel_dispatch_set_main_queue_waker(void (*waker)(void *), void *context);
// The label of the queue whose block runs on the calling thread, or NULL.
dispatch_queue_t zel_dispatch_current_queue();

// --- the threads behind the queues
// Makes the timers' thread and the pool's reserve of workers now, so that a
// program that starts has them whatever its threads' limit: 0, or the error
// number with the name of the thread that could not be made (a static text).
// The pool is elastic and makes further workers as blocks wait; one that
// can't be made leaves its block queued for a worker that is free and is
// tried again (told once, through ZelThread.h's reporter). From the call on
// any thread may queue work, and the pool make a worker for it, at any moment:
// the start's room for a library's threads is over (ZelThread.h).
int zel_dispatch_make_threads(const char **name);
// Whether zel_dispatch_make_threads has been called.
bool zel_dispatch_made_threads_at_start();
// For a thread that waits on what blocks queued for the pool may do, and holds
// nothing those blocks could wait for in turn: while no worker can be made
// and blocks wait for one, runs the oldest of them on the calling thread and
// returns true; else returns false at once. Without it every worker could
// wait on blocks that no worker is left to run.
bool zel_dispatch_help_while_short();
// Whether a worker could not be made and the pool's next try for one is due
// (what the above helps with): blocks waited for a worker then, and may
// still. One read of a flag, for waiters that ask often.
bool zel_dispatch_is_short();
