// A stop asked is a stop: the watchdog ends a program whose orderly stop does
// not end.
//
// The program's entry arms it (ZelStopWatchdog_arm) among the start's
// threads, which makes its thread then, not when a stop comes (the stop may
// come when no thread can be made); a start that can't make it ends there. A
// process that does not arm it (a test running compositions in process) is
// never ended by it. It counts from the first stop asked (the runtime state
// tells it) and watches until the process is gone, the exit after the stop
// included. Should the process still be there ZelStopWatchdog_seconds later
// (something the stop waits for never comes), and its clean end not begun
// (once it has, the watchdog stands down: ZelProcessEnd.h), it:
//   1. says in the log what the stop waits on (the ZelStopWait of every
//      thread that waits for it, oldest first);
//   2. does the last work registered with it (a recording's movie finished
//      and kept), given at most ZelStopWatchdog_lastWorkSeconds in all; what
//      did not end by then is named in an error line, as its work said;
//   3. ends the process as a failure, ZelProcessEnd_forced: whatever asked
//      for the stop, a supervisor or a script must not take it for a clean
//      stop.
// Its own end can't block or abort: no exit handler runs, nothing is flushed,
// and a thread that can't be made or memory that can't be had is told in the
// log (when it can be) and skipped.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

constexpr double ZelStopWatchdog_seconds = 10;
constexpr double ZelStopWatchdog_lastWorkSeconds = 5;

// The watchdog's thread, as a start that can't make it names it.
constexpr const char *ZelStopWatchdog_threadName = "zel.stop.watch";

// From now on a stop asked starts the watchdog: its thread is made now. 0, or
// the error number when the thread can't be made (then it is not armed, and
// the start ends, ZelThread.h). Once per process, from the program's entry.
int ZelStopWatchdog_arm();
// A stop was asked: the watchdog, when armed, starts counting (once). Takes no
// memory and makes no thread.
void ZelStopWatchdog_stopAsked();

// Work for the watchdog to do before it ends the process; runs on a thread of
// its own. `unfinished` is what is left when the work has not ended in time,
// for the log's error line ("the movie stays at ..., partial"). Returns an id
// for ZelStopWatchdog_removeLastWork. Any thread.
uint64_t ZelStopWatchdog_addLastWork(std::function<void()> work, std::string unfinished);
void ZelStopWatchdog_removeLastWork(uint64_t id);

// What the calling thread waits on, for the stop, while this lives ("the
// main thread, to close the window"). Any thread.
class ZelStopWait
{
  public:
	explicit ZelStopWait(std::string what);
	~ZelStopWait();
	ZelStopWait(const ZelStopWait &) = delete;
	ZelStopWait &operator=(const ZelStopWait &) = delete;

  private:
	uint64_t id;
};
