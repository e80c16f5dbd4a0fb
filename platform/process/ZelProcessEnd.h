// How a program's process ends once its stop is over, or once the stop's
// watchdog has cut it short: one place for both.
//
// The process ends with _exit, not exit: no exit handler runs. The stop has
// let go of what matters outside the process (the movie kept, the senders'
// goodbyes, the control endpoint's files), and a library's exit handler may
// wait for a thread that never ends (a GL driver's, still in a frame the
// window abandoned), so a stop that was done would not end.
//
// After the stop, what is buffered is written first (standard streams), and
// in the sanitizer trees LeakSanitizer checks for leaks as it would at exit
// (the stop's watchdog stands down for it: it waits on nothing, and a busy
// machine makes it slow).
// A stop on SIGINT then ends as SIGINT does, so that the shell running the
// program stops too (ZelEventLoop_wasInterrupted); any other with the
// status given.
//
// A forced end (the watchdog's) writes nothing and checks nothing (a stream's
// lock may be held by a thread that never lets go, and what the stop did not
// let go is no leak), and exits with ZelProcessEnd_forcedStatus whatever
// asked for the stop, so that whoever runs the program (a supervisor, a
// script) sees a failure, not a clean stop.
#pragma once

#ifdef __cplusplus
extern "C"
{
#endif

	// The status of a forced end: not 0 (a clean stop), 1 (a start refused),
	// 2 (a shell's misuse) or 128 + n (a signal's); sysexits' EX_SOFTWARE.
	enum
	{
		ZelProcessEnd_forcedStatus = 70
	};

	// Ends the process after its stop (or a start refused) with `status`, or
	// by SIGINT after a stop on SIGINT. Any thread; never returns.
	void ZelProcessEnd_afterStop(int status) __attribute__((noreturn));
	// Ends the process at once with ZelProcessEnd_forcedStatus. Any thread;
	// never returns, never blocks.
	void ZelProcessEnd_forced(void) __attribute__((noreturn));

#ifdef __cplusplus
}
#endif
