// Rules about threads and locks that check themselves.
//
// A function that must run on the main thread, on one dispatch queue, or with
// one mutex held by its caller says so with one of these lines at its top:
//
//     ZEL_ASSERT_MAIN_THREAD();
//     ZEL_ASSERT_ON_QUEUE(queue);     // a block of `queue` runs on this thread
//     ZEL_ASSERT_HELD(updateMutex);   // this thread holds the mutex
//
// A broken rule prints where it broke and aborts, so a test fails at the
// faulty call instead of racing somewhere later. The checks are compiled in
// when ZEL_CHECK_RULES is defined non-zero: the project's CMake option of that
// name (on by default, so the main, ASan and TSan test trees check) defines
// it; configure with -DZEL_CHECK_RULES=OFF for a build without them, where
// every line expands to nothing and its argument is not evaluated.
//
// The held check reads the owner glibc records in a locked mutex (any
// std::mutex, std::recursive_mutex, std::timed_mutex) or the writer of a
// std::shared_mutex held exclusively; elsewhere than on glibc it checks
// nothing.
#pragma once

#include "ZelDispatch.h"

#include <pthread.h>
#include <shared_mutex>

#if defined(ZEL_CHECK_RULES) && ZEL_CHECK_RULES

// Prints "<file>:<line>: <function>: <broken rule>" and aborts. Never returns.
[[noreturn]] void zel_rules_fail(const char *file, int line, const char *function, const char *rule);
// The calling thread's kernel id.
int zel_rules_thread_id();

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

#define ZEL_RULES_CHECK(condition, rule)                                                                               \
	do                                                                                                                 \
	{                                                                                                                  \
		if (!(condition))                                                                                              \
			zel_rules_fail(__FILE__, __LINE__, __func__, rule);                                                        \
	} while (0)
#define ZEL_ASSERT_MAIN_THREAD() ZEL_RULES_CHECK(zel_dispatch_is_main_thread(), "not on the main thread")
#define ZEL_ASSERT_ON_QUEUE(queue) ZEL_RULES_CHECK(zel_dispatch_current_queue() == (queue), "not on the queue " #queue)
#define ZEL_ASSERT_HELD(mutex) ZEL_RULES_CHECK(zel_rules_holds(mutex), #mutex " is not held by this thread")

#else

#define ZEL_ASSERT_MAIN_THREAD() ((void)0)
#define ZEL_ASSERT_ON_QUEUE(queue) ((void)0)
#define ZEL_ASSERT_HELD(mutex) ((void)0)

#endif
