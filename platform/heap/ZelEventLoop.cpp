#include "ZelEventLoop.h"

#include "ZelDispatch.h"
#include "ZelLog.h"
#include "ZelRules.h"
#include "ZelRuntimeState.h"

#include <cerrno>
#include <condition_variable>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <mutex>
#include <string>
#include <thread>
#include <unistd.h>

namespace
{

struct Loop
{
	std::mutex mutex;
	std::condition_variable condition;
	bool woken = false;
	bool haveSource = false;
	ZelEventLoopSource source{};
};

// Never destroyed: threads may wake the loop while the process exits.
Loop &loop()
{
	static Loop *instance = new Loop;
	return *instance;
}

void wakeFromDispatch(void *)
{
	ZelEventLoop_wake();
}

// Main-queue work wakes the loop from the moment this library is loaded.
struct InstallWaker
{
	InstallWaker() { zel_dispatch_set_main_queue_waker(wakeFromDispatch, nullptr); }
} installWaker;

int runPending()
{
	int handled = zel_dispatch_main_queue_drain();
	Loop &l = loop();
	if (l.haveSource && l.source.pump)
		handled += l.source.pump(l.source.context);
	return handled;
}

// Signals: the handler writes the signal's number into a pipe (the only thing
// it does, which is async-signal-safe); a watcher thread reads it and asks the
// runtime states to stop.
int signalPipe[2] = {-1, -1};

void onSignal(int signalNumber)
{
	int savedErrno = errno;
	unsigned char byte = static_cast<unsigned char>(signalNumber);
	ssize_t written = write(signalPipe[1], &byte, 1);
	(void)written;
	errno = savedErrno;
}

void watchSignals()
{
	bool seen[NSIG] = {};
	for (;;)
	{
		unsigned char byte;
		ssize_t got = read(signalPipe[0], &byte, 1);
		if (got < 0 && errno == EINTR)
			continue;
		if (got <= 0)
			return;
		int signalNumber = byte;
		if (signalNumber <= 0 || signalNumber >= NSIG)
			continue;
		if (!seen[signalNumber])
		{
			seen[signalNumber] = true;
			ZEL_DEBUG_LOG("Stopping the composition on signal %d (%s).", signalNumber, strsignal(signalNumber));
			// From now on the same signal ends the process the default way, so
			// that a stop that hangs can still be interrupted.
			struct sigaction action = {};
			action.sa_handler = SIG_DFL;
			sigemptyset(&action.sa_mask);
			sigaction(signalNumber, &action, nullptr);
			std::string cause = std::string("a signal (SIG") + sigabbrev_np(signalNumber) + ")";
			ZelRuntimeState::stopAll(cause.c_str());
		}
	}
}

} // namespace

extern "C"
{

	void ZelEventLoop_processEvent(int)
	{
		ZEL_ASSERT_MAIN_THREAD();
		Loop &l = loop();
		if (runPending() > 0)
			return;

		std::unique_lock<std::mutex> lock(l.mutex);
		if (!l.woken)
		{
			if (l.haveSource && l.source.wait)
			{
				ZelEventLoopSource source = l.source;
				lock.unlock();
				source.wait(source.context, 1.0);
				lock.lock();
			}
			else if (l.haveSource)
			{
				double seconds = l.source.pollSeconds > 0 ? l.source.pollSeconds : 0.01;
				l.condition.wait_for(lock, std::chrono::duration<double>(seconds), [&] { return l.woken; });
			}
			else
				l.condition.wait(lock, [&] { return l.woken; });
		}
		l.woken = false;
		lock.unlock();
		runPending();
	}

	void ZelEventLoop_wake(void)
	{
		Loop &l = loop();
		void (*sourceWake)(void *) = nullptr;
		void *context = nullptr;
		{
			std::lock_guard<std::mutex> lock(l.mutex);
			l.woken = true;
			if (l.haveSource)
			{
				sourceWake = l.source.wake;
				context = l.source.context;
			}
		}
		l.condition.notify_all();
		if (sourceWake)
			sourceWake(context);
	}

	void ZelEventLoop_installSignalHandlers(void)
	{
		static std::once_flag once;
		std::call_once(once,
		               []
		               {
			               if (pipe2(signalPipe, O_CLOEXEC) != 0)
			               {
				               ZEL_LOG("Error: Couldn't install the signal handlers: %s", strerror(errno));
				               return;
			               }
			               // A full pipe must never block the handler.
			               fcntl(signalPipe[1], F_SETFL, fcntl(signalPipe[1], F_GETFL) | O_NONBLOCK);
			               std::thread(watchSignals).detach();

			               struct sigaction action = {};
			               action.sa_handler = onSignal;
			               sigemptyset(&action.sa_mask);
			               action.sa_flags = SA_RESTART;
			               sigaction(SIGINT, &action, nullptr);
			               sigaction(SIGTERM, &action, nullptr);
		               });
	}

	void ZelEventLoop_disableAppNap(void) {}

	const void *ZelEventLoop_getDispatchInteractiveAttribute(void)
	{
		return DISPATCH_QUEUE_SERIAL;
	}

	void ZelEventLoop_setEventSource(const ZelEventLoopSource *source)
	{
		ZEL_ASSERT_MAIN_THREAD();
		Loop &l = loop();
		std::lock_guard<std::mutex> lock(l.mutex);
		l.haveSource = source != nullptr;
		l.source = source ? *source : ZelEventLoopSource{};
	}

} // extern "C"
