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
// made afterwards ends it. A making never waits: the thread is made, or the
// error is there at once, whatever its caller holds.
//
// The rule for the libraries that end the program, or hang, when a thread of
// their own can't be made (ØMQ's with a context's first socket, Pango's with
// the fonts' first load, llvmpipe's with a GL context): those threads are
// made only at the start, before zel_dispatch_make_threads, each call with
// room for them (zel_thread_with_room), since from then on any thread may
// make one at any moment. After it no such call is made: the control
// endpoint takes the context made then, and a window's GL context makes no
// renderer threads (ZelGlContext_withoutRendererThreads). A room asked later
// breaks the rule (ZelRules.h).
#pragma once

#include <cerrno>
#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <thread>

// Starts `body` on a new thread named `name` (the kernel keeps its first 15
// bytes). 0 with `thread` holding it (joinable), else the error number
// (EAGAIN, ENOMEM) with `thread` left as it was; `thread` holds none before.
// Never throws, never waits. `name` is borrowed for the call.
int zel_thread_make(std::thread &thread, const char *name, std::function<void()> body);
// The same for a thread nothing joins.
int zel_thread_make_detached(const char *name, std::function<void()> body);

// For a library that makes threads of its own and ends the program, or
// hangs, when one can't be made: runs `use` with room for `count` more
// threads. They are made first (named `name`) to show that they fit, ended,
// and waited for until the kernel has let them go; then `use` runs. 0 once
// `use` ran, or the error number when the room isn't there (`use` did not
// run). What `use` throws passes through. The room holds only while no
// other thread of the process makes one: at the start, before
// zel_dispatch_make_threads (after it, a broken rule). A program that never
// calls that (a tool, a test) may ask at any time, for what it is worth;
// another process of the user may always take the room.
int zel_thread_with_room(const char *name, int count, const std::function<void()> &use);

// Why a thread couldn't be made, for a log line: the error's text and, for
// EAGAIN, which limit that is.
std::string zel_thread_why(int error);

// Tells that the thread `name` couldn't be made (`error`) and what the program
// does without it (`consequence`, a clause: "the receiver is tried again in
// 4 s"). Told the first time for the name; while threads of that name keep
// failing (tried again by the pool, a channel every 4 s) nothing more, and
// after a minute without a failure of the name the next one is told again.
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
// called. The body is to end on a flag of its caller's, which is set before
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
	// after all (to tell it). 0 when the thread was made now, else the error.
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
