// How a program's process ends once its stop is over, or once the stop's
// watchdog has cut it short: one place for both.
//
// The process ends with _exit, not exit: no exit handler runs. The stop has
// let go of what matters outside the process (the movie kept, the senders'
// goodbyes, the control endpoint's files), and a library's exit handler may
// wait for a thread that never ends (a GL driver's, still in a frame the
// window abandoned), so a stop that was done would not end.
//
// Which end it is, is decided once, in one atomic step: the clean end
// (ZelProcessEnd_afterStop) and the watchdog's (ZelProcessEnd_claimForced)
// each claim the end, and the first to claim it has it. Once the clean end
// has begun, the watchdog stands down without a word; a clean end that finds
// the watchdog ending the process waits for it, so that the process ends with
// ZelProcessEnd_forcedStatus as the watchdog's log says. So what the clean
// end does after its claim must end by itself, whatever another thread holds:
//   - what stdio holds for the streams (a library's printf into a pipe) is
//     written on a thread of its own, given at most ZelProcessEnd_flushSeconds:
//     a library's thread blocked writing to a stream nobody reads holds that
//     stream's lock for ever, and a stream may take nothing (the log writes
//     each of its lines through, never waiting: ZelLogStream.h);
//   - in the sanitizer trees LeakSanitizer checks for leaks as it would at
//     exit (it waits on nothing; a busy machine makes it slow);
//   - a stop on SIGINT then ends as SIGINT does, so that the shell running
//     the program stops too (ZelEventLoop_wasInterrupted); any other with the
//     status given.
//
// A forced end (the watchdog's) writes nothing and checks nothing (a stream's
// lock may be held by a thread that never lets go, and what the stop did not
// let go is no leak), and exits with ZelProcessEnd_forcedStatus whatever
// asked for the stop, so that whoever runs the program (a supervisor, a
// script) sees a failure, not a clean stop.
#pragma once

#include <stdbool.h>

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

	// How long the clean end waits for stdio's buffers to be written.
	static const double ZelProcessEnd_flushSeconds = 2;

	// Ends the process after its stop (or a start refused) with `status`, or
	// by SIGINT after a stop on SIGINT; when the watchdog has claimed the end
	// first, waits for it to end the process. Any thread; never returns.
	void ZelProcessEnd_afterStop(int status) __attribute__((noreturn));
	// The watchdog claims the end, before it says anything: true when it has
	// it (then the clean end will not end the process), false when the clean
	// end has begun (then the watchdog must neither log nor end anything).
	// Any thread; never blocks.
	bool ZelProcessEnd_claimForced(void);
	// Ends the process at once with ZelProcessEnd_forcedStatus. Only after
	// ZelProcessEnd_claimForced returned true. Any thread; never returns,
	// never blocks.
	void ZelProcessEnd_forced(void) __attribute__((noreturn));

#ifdef __cplusplus
}
#endif
