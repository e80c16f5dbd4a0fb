#include "ZelEventLoop.h"

#include "ZelDispatch.h"
#include "ZelLog.h"
#include "ZelRules.h"
#include "ZelRuntimeState.h"
#include "ZelThread.h"

#include <atomic>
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

// Signals: the handler marks the signal in a set and writes a byte into a
// pipe to wake the watcher (each async-signal-safe); the watcher thread takes
// the set and asks the runtime states to stop. The handler is in place from
// the program's first constructor on (takeStopSignals), before main and before
// the program opens a descriptor of its own (an argument may name one that is
// not open yet), so the pipe and the watcher come later
// (installSignalHandlers): a signal that comes first waits in the set.
std::atomic<uint64_t> signalsCaught{0}; // bit n: signal n
static_assert(std::atomic<uint64_t>::is_always_lock_free && SIGINT < 64 && SIGTERM < 64);
std::atomic<int> wakeFd{-1}; // the pipe's write end, once the watcher runs
int watchFd = -1;            // its read end
// Set when the signals are taken (by the thread that takes them; the watcher,
// started after, reads it).
bool interruptLeftIgnored = false;
// Set by the watcher when SIGINT asked for the stop or came during it.
std::atomic<bool> interrupted{false};
// Set by the handler: a stop signal came (kept, where the set is emptied).
std::atomic<bool> stopCaught{false};
static_assert(std::atomic<bool>::is_always_lock_free);

void onSignal(int signalNumber)
{
	int savedErrno = errno;
	signalsCaught.fetch_or(uint64_t{1} << signalNumber);
	stopCaught.store(true);
	int fd = wakeFd.load();
	if (fd >= 0)
	{
		char byte = 0;
		ssize_t written = write(fd, &byte, 1);
		(void)written;
	}
	errno = savedErrno;
}

// Before main only what is safe there: no thread, no log, no allocation, no
// descriptor.
void takeStopSignals()
{
	struct sigaction action = {};
	action.sa_handler = onSignal;
	sigemptyset(&action.sa_mask);
	action.sa_flags = SA_RESTART;
	struct sigaction inherited = {};
	sigaction(SIGINT, nullptr, &inherited);
	interruptLeftIgnored = inherited.sa_handler == SIG_IGN;
	if (!interruptLeftIgnored)
		sigaction(SIGINT, &action, nullptr);
	sigaction(SIGTERM, &action, nullptr);
	struct sigaction ignore = {};
	ignore.sa_handler = SIG_IGN;
	sigemptyset(&ignore.sa_mask);
	sigaction(SIGPIPE, &ignore, nullptr);
	// A parent may have blocked them across the exec: from now on they are
	// this program's stop, and one already sent waits no longer.
	sigset_t stops;
	sigemptyset(&stops);
	sigaddset(&stops, SIGINT);
	sigaddset(&stops, SIGTERM);
	pthread_sigmask(SIG_UNBLOCK, &stops, nullptr);
}

void watchSignals()
{
	uint64_t seen = 0;
	for (;;)
	{
		uint64_t caught = signalsCaught.exchange(0) & ~seen;
		seen |= caught;
		for (int signalNumber = 1; signalNumber < 64; ++signalNumber)
		{
			if (!(caught & (uint64_t{1} << signalNumber)))
				continue;
			if (signalNumber == SIGINT)
				interrupted = true;
			// From now on the same signal ends the process the default way, so
			// that a stop that hangs can still be interrupted.
			struct sigaction action = {};
			action.sa_handler = SIG_DFL;
			sigemptyset(&action.sa_mask);
			sigaction(signalNumber, &action, nullptr);
			std::string cause = std::string("a signal (SIG") + sigabbrev_np(signalNumber) + ")";
			ZelRuntimeState::stopAll(cause.c_str());
			// Told always, once the stop is asked: a stop by a signal is the
			// usual end, and the log says so.
			ZEL_LOG("Stopping the composition on signal %d (%s).", signalNumber, strsignal(signalNumber));
		}
		char byte;
		ssize_t got = read(watchFd, &byte, 1);
		if (got == 0 || (got < 0 && errno != EINTR))
			return;
	}
}

std::once_flag signalsTaken;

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

	void ZelEventLoop_takeStopSignals(void)
	{
		std::call_once(signalsTaken, takeStopSignals);
	}

	int ZelEventLoop_installSignalHandlers(void)
	{
		static std::once_flag once;
		static int threadError = 0;
		std::call_once(once,
		               []
		               {
			               ZelEventLoop_takeStopSignals();
			               if (interruptLeftIgnored)
				               ZEL_DEBUG_LOG("SIGINT was ignored when the program started; it stays ignored.");
			               int fds[2];
			               if (pipe2(fds, O_CLOEXEC) != 0)
			               {
				               ZEL_LOG("Error: Couldn't install the signal handlers: %s", strerror(errno));
				               return;
			               }
			               // A full pipe must never block the handler.
			               fcntl(fds[1], F_SETFL, fcntl(fds[1], F_GETFL) | O_NONBLOCK);
			               watchFd = fds[0];
			               wakeFd.store(fds[1]);
			               threadError = zel_thread_make_detached(ZelEventLoop_signalThreadName, watchSignals);
			               if (threadError)
			               {
				               // Signals that come are left in the set, as before the watcher.
				               wakeFd.store(-1);
				               close(fds[1]);
				               close(fds[0]);
				               watchFd = -1;
			               }
		               });
		return threadError;
	}

	void ZelEventLoop_setChildSignals(posix_spawnattr_t *attributes)
	{
		sigset_t defaults;
		sigemptyset(&defaults);
		sigaddset(&defaults, SIGPIPE);
		posix_spawnattr_setsigdefault(attributes, &defaults);
		short flags = 0;
		posix_spawnattr_getflags(attributes, &flags);
		posix_spawnattr_setflags(attributes, flags | POSIX_SPAWN_SETSIGDEF);
	}

	bool ZelEventLoop_stopSignalCaught(void)
	{
		return stopCaught.load();
	}

	bool ZelEventLoop_wasInterrupted(void)
	{
		return interrupted;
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
