// Rules about threads and locks that check themselves.
//
// A function that must run on the main thread, on one dispatch queue, or with
// one mutex held by its caller says so with one of these lines at its top:
//
//     ZEL_ASSERT_MAIN_THREAD();
//     ZEL_ASSERT_NOT_MAIN_THREAD();   // work that may block for good
//     ZEL_ASSERT_ON_QUEUE(queue);     // a block of `queue` runs on this thread
//     ZEL_ASSERT_HELD(updateMutex);   // this thread holds the mutex
//
// What a broken rule does is the build's choice, made by ZEL_CHECK_RULES (the
// project's CMake option of that name defines it):
//   1 (abort, every test tree): prints where it broke and aborts, so a test
//     fails at the faulty call instead of racing somewhere later;
//   2 (log, the default: the tree people run, CMake's defaults or
//     scripts/build run): the first time a place breaks its rule, one error
//     line in the log names the place and the rule, and the program goes
//     on; that place says nothing more;
//   0 or undefined (off): every line expands to nothing and its argument is
//     not evaluated.
// A fallback path (a window that is gone, a value not yet known) keeps its
// function's rule too: tests rarely take it, so read the rule where it is.
//
// The held check reads the owner glibc records in a locked mutex (any
// std::mutex, std::recursive_mutex, std::timed_mutex) or the writer of a
// std::shared_mutex held exclusively; elsewhere than on glibc it checks
// nothing.
#pragma once

#include "ZelDispatch.h"

#include <pthread.h>
#include <shared_mutex>

// Prints "<file>:<line>: <function>: rule broken: <rule>" and aborts. Never
// returns.
[[noreturn]] void zel_rules_fail(const char *file, int line, const char *function, const char *rule);
// Tells that a place broke its rule and returns: to the reporter installed,
// else as one line on standard error.
void zel_rules_report(const char *file, int line, const char *function, const char *rule);
// The log installs itself as the reporter (NULL: standard error again).
typedef void (*ZelRulesReporter)(const char *file, int line, const char *function, const char *rule);
void zel_rules_set_reporter(ZelRulesReporter reporter);
// The calling thread's kernel id.
int zel_rules_thread_id();

#if defined(ZEL_CHECK_RULES) && ZEL_CHECK_RULES

#include <atomic>

// Whether the calling thread holds `mutex` (locked, or shared_mutex locked
// exclusively). True where the owner cannot be read.
#ifdef __GLIBC__
inline bool zel_rules_holds(pthread_mutex_t *mutex)
{
	return mutex->__data.__owner == zel_rules_thread_id();
}
inline bool zel_rules_holds(pthread_rwlock_t *lock)
{
	return lock->__data.__cur_writer == zel_rules_thread_id();
}
#else
template <typename Handle> inline bool zel_rules_holds(Handle *)
{
	return true;
}
#endif

// Reading the owner changes nothing, so a const mutex may be asked too.
inline bool zel_rules_holds(const std::shared_mutex &mutex)
{
	// libstdc++ hands the rwlock out as void *.
	return zel_rules_holds(static_cast<pthread_rwlock_t *>(const_cast<std::shared_mutex &>(mutex).native_handle()));
}
template <typename Mutex> inline bool zel_rules_holds(const Mutex &mutex)
{
	return zel_rules_holds(const_cast<Mutex &>(mutex).native_handle());
}

#ifdef ZEL_SOURCE_PATH
#define ZEL_RULES_PLACE ZEL_SOURCE_PATH
#else
#define ZEL_RULES_PLACE __FILE__
#endif

#if ZEL_CHECK_RULES == 2
// Each place has its own flag, so each is told once.
#define ZEL_RULES_CHECK(condition, rule)                                                                               \
	do                                                                                                                 \
	{                                                                                                                  \
		if (!(condition))                                                                                              \
		{                                                                                                              \
			static std::atomic<bool> zelRulesTold{false};                                                              \
			if (!zelRulesTold.exchange(true, std::memory_order_relaxed))                                               \
				zel_rules_report(ZEL_RULES_PLACE, __LINE__, __func__, rule);                                           \
		}                                                                                                              \
	} while (0)
#else
#define ZEL_RULES_CHECK(condition, rule)                                                                               \
	do                                                                                                                 \
	{                                                                                                                  \
		if (!(condition))                                                                                              \
			zel_rules_fail(__FILE__, __LINE__, __func__, rule);                                                        \
	} while (0)
#endif
#define ZEL_ASSERT_MAIN_THREAD() ZEL_RULES_CHECK(zel_dispatch_is_main_thread(), "not on the main thread")
#define ZEL_ASSERT_NOT_MAIN_THREAD() ZEL_RULES_CHECK(!zel_dispatch_is_main_thread(), "on the main thread")
#define ZEL_ASSERT_ON_QUEUE(queue) ZEL_RULES_CHECK(zel_dispatch_current_queue() == (queue), "not on the queue " #queue)
#define ZEL_ASSERT_HELD(mutex) ZEL_RULES_CHECK(zel_rules_holds(mutex), #mutex " is not held by this thread")

#else

#define ZEL_ASSERT_MAIN_THREAD() ((void)0)
#define ZEL_ASSERT_NOT_MAIN_THREAD() ((void)0)
#define ZEL_ASSERT_ON_QUEUE(queue) ((void)0)
#define ZEL_ASSERT_HELD(mutex) ((void)0)

#endif
