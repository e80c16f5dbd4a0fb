// Making a thread, with an error number instead of an exception.
//
// A thread can't be made when the process or its user may run no more
// (RLIMIT_NPROC, `ulimit -u`; a container's or a service's task limit) or
// when there is no memory for its stack. std::thread then throws, and a
// thrown exception nobody catches ends the program with a core. Every thread
// of the program is made here instead, and what can't be made is an error
// number its caller acts on:
//   - the start's own threads (the dispatch timer and reserve workers, the
//     signal watcher, the control endpoint's): the start ends with status 1
//     and the thread's name in its line, before anything is made;
//   - a thread the program can go without for a while (a channel's
//     listener, the display's refresh): ZelRetriedThread tries again until
//     it is made;
//   - a thread that serves one peer (a connection): the peer is let go and
//     tries again on its side.
// What can't be made later is told through the reporter (the log installs
// itself as it), once for each name while it goes on; a thread of that name
// made afterwards ends it.
//
// Room for a library's own threads (zel_thread_with_room) is held alone
// for as long as the library's call runs (a window or a renderer made, the
// fonts' first load: up to seconds), and the program's makings meet it as
// their caller chose (ZelWhileRoom). The rule: a thread that holds a lock
// another thread may want meanwhile, or that must not wait (the dispatch
// timer's), never waits for a room; it puts its making off and tries again
// as for a thread that couldn't be made. Only a caller that holds nothing
// (or a lock only the makers of that same thread take) waits, with three
// kept exceptions whose put-off would be told as a refusal: an NDI receiver's
// or sender's own thread, made under its node's update mutex, and the surface
// lender's, made under its mutex on the first offer. Those locks are one
// channel's or the lender's, which no library call takes: they may hold that
// channel or the offers up for one library call, never close a cycle.
#pragma once

#include <cerrno>
#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <thread>

// What a making does while room is made for a library's threads.
enum class ZelWhileRoom
{
	// Waits until the library's call has returned. For a caller that holds
	// no lock and may wait that long: the start's threads, a window's, a
	// connection's writer.
	wait,
	// Never waits: the error is EBUSY, which the caller takes as a thread not
	// made (ZEL_THREAD_NOT_MADE tells nothing of it) and tries again as it
	// does then, or after ZelThread_putOffPause where it tries by itself.
	// For a caller that holds a lock or must not wait: the dispatch pool's
	// growth (under its mutex, from every dispatch_async), the dispatch
	// timer's thread, the log's waiter (under the log's mutex), a thread
	// tried again (ZelRetriedThread). Not for a thread whose failure costs a
	// peer something (a connection closed): such a thread is made with
	// nothing held, and waits.
	putOff,
	// Made at once, room or not: the end's own threads (its flush, the stop
	// watchdog's last work), which must wait for nothing.
	ignore,
};

// How soon a making put off by a room is tried again by a caller that tries
// by itself (a ZelRetriedThread, the NDI registry's lookup).
constexpr std::chrono::milliseconds ZelThread_putOffPause{100};

// Starts `body` on a new thread named `name` (the kernel keeps its first 15
// bytes). 0 with `thread` holding it (joinable), else the error number
// (EAGAIN, ENOMEM; EBUSY when put off) with `thread` left as it was; `thread`
// holds none before. Never throws. `name` is borrowed for the call.
int zel_thread_make(std::thread &thread, const char *name, std::function<void()> body,
                    ZelWhileRoom whileRoom = ZelWhileRoom::wait);
// The same for a thread nothing joins.
int zel_thread_make_detached(const char *name, std::function<void()> body, ZelWhileRoom whileRoom = ZelWhileRoom::wait);

// The calling thread must never wait for a room (the dispatch timer's, which
// runs every timer): a making there that would wait breaks a rule
// (ZelRules.h).
void zel_thread_never_wait_for_room();

// For a library that makes threads of its own and ends the program, or
// hangs, when one can't be made (ØMQ's first socket, Pango's font loading,
// llvmpipe's renderer): runs `use` with room for `count` more threads. They
// are made first (named `name`, while no other room is held) and hold the
// room; then the room is held alone, they end, and `use` runs: until it
// returns the program's makings wait or are put off (ZelWhileRoom), so that
// they don't take the room meanwhile. 0 once `use` ran, or the error number
// when the room isn't there (`use` did not run). Another process of the user
// may still take it; nothing else holds it. What `use` throws passes
// through. `use` holds only the library's call that needs the room, and must
// not wait for the program's other threads, which may be waiting to make
// one; it may log, and make threads of its own (without waiting). The caller
// holds no lock another thread may want meanwhile, as for a making that waits.
int zel_thread_with_room(const char *name, int count, const std::function<void()> &use);

// Why a thread couldn't be made, for a log line: the error's text and, for
// EAGAIN, which limit that is; for EBUSY, that it was put off.
std::string zel_thread_why(int error);

// Tells that the thread `name` couldn't be made (`error`) and what the program
// does without it (`consequence`, a clause: "the receiver is tried again in
// 4 s"). Told the first time for the name; while threads of that name keep
// failing (tried again by the pool, a channel every 4 s) nothing more, and
// after a minute without a failure of the name the next one is told again.
// A making put off by a room (EBUSY) is not told: it is tried again soon.
void zel_thread_tell_not_made(const char *file, int line, const char *function, const char *name, int error,
                              const char *consequence);
#ifdef ZEL_SOURCE_PATH
#define ZEL_THREAD_NOT_MADE(name, error, consequence)                                                                  \
	zel_thread_tell_not_made(ZEL_SOURCE_PATH, __LINE__, __func__, (name), (error), (consequence))
#else
#define ZEL_THREAD_NOT_MADE(name, error, consequence)                                                                  \
	zel_thread_tell_not_made(__FILE__, __LINE__, __func__, (name), (error), (consequence))
#endif

// Where the telling goes: the log installs itself (ZelLog.cpp); until then,
// and with NULL, one line on standard error.
typedef void (*ZelThreadReporter)(const char *file, int line, const char *function, const char *name, int error,
                                  const char *consequence);
void zel_thread_set_reporter(ZelThreadReporter reporter);

// Tests: the next `count` makings of a thread named `name` (of any thread for
// NULL) fail with `error`; a count of 0 ends it. Where the tests' settings
// are read (ZelTestHooks.h), ZEL_TEST_THREADS_NOT_MADE, a list of names
// separated by commas, makes every making of those threads fail with EAGAIN.
void zel_thread_fail_next(const char *name, int count, int error = EAGAIN);
// Whether ZEL_TEST_THREADS_NOT_MADE names `name`: for a library's threads
// made elsewhere than here (Pango's), which the setting refuses the same way.
bool zel_thread_refused_by_tests(const char *name);

// A thread the program goes on without for a while, made again and again
// until it can be (a channel's listener, the display's refresh). start makes
// it at once when it can; else it is told (ZEL_THREAD_NOT_MADE) and tried
// again every `retry` on the dispatch timer until it is made or stop is
// called. Its makings never wait for a room (start's caller may hold a
// node's locks, and the tries run on the timer's thread): one put off is
// tried again after ZelThread_putOffPause, untold. The body is to end on a flag of its caller's, which is set before
// stop. After stop or detach it may be started again. start, stop, detach and
// isMade are called from one thread at a time (its owner's).
class ZelRetriedThread
{
  public:
	ZelRetriedThread();
	~ZelRetriedThread();
	ZelRetriedThread(const ZelRetriedThread &) = delete;
	ZelRetriedThread &operator=(const ZelRetriedThread &) = delete;

	// `consequence` says what waits while it can't be made;
	// `madeLater`, when given, runs on the retry's thread once it is made
	// after a failure that was told (to tell it). 0 when the thread was made
	// now, else the error.
	// Nothing when it is made or tried already.
	int start(const char *name, std::function<void()> body, std::chrono::milliseconds retry, std::string consequence,
	          std::function<void()> madeLater = {});
	// No more tries; joins the thread when it was made. Not from the thread
	// itself.
	void stop();
	// No more tries; a thread that was made is left to end on its own.
	void detach();
	// Whether the thread has been made (and not joined or detached).
	bool isMade();

  private:
	struct State;
	std::shared_ptr<State> state;
};
