// The main thread's event loop.
//
// ZelEventLoop_processEvent(0) runs the main queue's pending work and, when
// there is none, waits until work arrives or someone calls ZelEventLoop_wake
// (the runtime state does when the composition has stopped). A window system
// plugs its own event pumping in through ZelEventLoop_setEventSource. The
// loop installs the main queue's waker (zel_dispatch_set_main_queue_waker)
// when this library loads; nothing else should replace it.
#pragma once

#include <spawn.h>
#include <stdbool.h>

#ifdef __cplusplus
extern "C"
{
#endif

	// Handles the main thread's pending work once, waiting while there is none.
	// Returns after some work ran or after a wake. Main thread only.
	void ZelEventLoop_processEvent(int flags);

	// Makes a waiting ZelEventLoop_processEvent return. Any thread; also safe to
	// call before anything waits (the next wait returns at once).
	void ZelEventLoop_wake(void);

	// SIGINT and SIGTERM ask every runtime state to stop its composition cleanly
	// (ZelRuntimeState::stopAll). The handler only notes the signal and wakes a
	// watcher thread, which does the rest. A second signal of the same kind, while the first
	// stop is still running, ends the process the default way. A SIGINT that
	// the process inherited as ignored (a job a shell started in the
	// background) stays ignored, as a shell's background jobs expect.
	//
	// ZelEventLoop_takeStopSignals puts the handlers in place (and unblocks the
	// two signals, which a parent may have blocked across the exec), opens no
	// descriptor and starts no thread, so that a program takes the signals from
	// its first constructor on, before main: a signal that comes before the
	// watcher runs waits for it. ZelEventLoop_installSignalHandlers takes them
	// (if not yet) and starts the watcher, a thread named
	// ZelEventLoop_signalThreadName: 0, or the error number when that thread
	// could not be made (a start without it can't be stopped by a signal, and
	// ends). Each does its work once.
	//
	// Both also ignore SIGPIPE: a write to a pipe or socket whose reader has
	// gone (`program 2>&1 | head`, a `tee` killed) fails with EPIPE, which
	// the writer handles (the log drops the line), instead of ending the
	// program without its stop. Whatever the program starts gets SIGPIPE back
	// at its default (ZelEventLoop_setChildSignals).
	void ZelEventLoop_takeStopSignals(void);
	int ZelEventLoop_installSignalHandlers(void);
#define ZelEventLoop_signalThreadName "zel.signals"

	// Puts into `attributes` what a program this one starts must get back: the
	// signals this one ignores for itself (SIGPIPE), at their defaults, since
	// an ignored signal stays ignored across exec (a SIGINT the program
	// inherited ignored stays so). Adds POSIX_SPAWN_SETSIGDEF to its flags.
	// For posix_spawn; any thread.
	void ZelEventLoop_setChildSignals(posix_spawnattr_t *attributes);

	// Whether SIGINT or SIGTERM has come since the signals were taken (false
	// where they were not). Any thread. What waits before a stop can be acted
	// upon (a start check waiting for a host name's lookup) ends its wait on
	// it, so that the start goes on and is cut short.
	bool ZelEventLoop_stopSignalCaught(void);

	// Whether SIGINT asked for the stop, or came while it ran. A program that
	// stopped on it ends as SIGINT does once the stop is done, so that a
	// shell running it (a loop, a script) stops too: a shell takes a program
	// that exits normally after SIGINT as having dealt with the interrupt.
	bool ZelEventLoop_wasInterrupted(void);

	// Nothing to do on this platform: no process is put to sleep for being in the
	// background.
	void ZelEventLoop_disableAppNap(void);

	// The queue attribute for serial queues that do interactive work (drawing,
	// window updates). Our queues have no priority classes: a plain serial queue.
	const void *ZelEventLoop_getDispatchInteractiveAttribute(void);

	// A window system's events. `pump` handles the pending ones without waiting
	// and returns how many it handled. `wait`, when given, waits up to `seconds`
	// for a window event and must return early when `wake` is called (from any
	// thread). Without `wait`, the loop polls `pump` every `pollSeconds`.
	typedef struct ZelEventLoopSource
	{
		int (*pump)(void *context);
		void (*wait)(void *context, double seconds);
		void (*wake)(void *context);
		void *context;
		double pollSeconds;
	} ZelEventLoopSource;

	// Installs (copies) the source; NULL removes it. Main thread only.
	void ZelEventLoop_setEventSource(const ZelEventLoopSource *source);

#ifdef __cplusplus
}
#endif
