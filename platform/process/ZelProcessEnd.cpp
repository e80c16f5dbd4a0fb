// The process's end (ZelProcessEnd.h).
#include "ZelProcessEnd.h"

#include "ZelEventLoop.h"
#include "ZelStopWatchdog.h"

#include <csignal>
#include <cstdio>
#include <pthread.h>
#include <unistd.h>

// Present in the sanitizer trees only: LeakSanitizer's check, which would
// otherwise run among the exit handlers.
extern "C" void __lsan_do_leak_check(void) __attribute__((weak));

extern "C"
{

	void ZelProcessEnd_afterStop(int status)
	{
		// The log writes each of its lines through; the streams may hold more.
		fflush(nullptr);
		// The leak check takes long on a busy machine, and waits on nothing:
		// the watchdog lets it end (unless it is ending the process already).
		if (__lsan_do_leak_check && ZelStopWatchdog_standDown())
			__lsan_do_leak_check();
		if (ZelEventLoop_wasInterrupted())
		{
			// The watcher set SIGINT back to its default when it took it.
			signal(SIGINT, SIG_DFL);
			sigset_t interrupt;
			sigemptyset(&interrupt);
			sigaddset(&interrupt, SIGINT);
			pthread_sigmask(SIG_UNBLOCK, &interrupt, nullptr);
			raise(SIGINT);
		}
		_exit(status);
	}

	void ZelProcessEnd_forced(void)
	{
		_exit(ZelProcessEnd_forcedStatus);
	}

} // extern "C"
