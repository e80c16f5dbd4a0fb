#include "ZelRuntimeState.h"

#include "ZelControl.h"
#include "ZelDispatch.h"
#include "ZelEventLoop.h"
#include "ZelLog.h"
#include "ZelStopWatchdog.h"
#include "ZelTestHooks.h"
#include "ZelThread.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <dlfcn.h>
#include <functional>
#include <poll.h>
#include <set>
#include <signal.h>
#include <sys/eventfd.h>
#include <sys/syscall.h>
#include <unistd.h>

// Watches the process that controls this one (the runner): its process id
// and/or the read end of a pipe whose write end the runner holds. When the
// process ends or the pipe reaches its end, `onRunnerEnded` runs once, on the
// watch's own thread.
class ZelRunnerWatch
{
  public:
	// Throws ZelException when its thread can't be made: a program that
	// would not end with its runner does not start.
	ZelRunnerWatch(pid_t pid, int pipe, std::function<void()> onRunnerEnded)
	    : pid(pid), pipe(pipe), onRunnerEnded(std::move(onRunnerEnded))
	{
		quitFd = eventfd(0, EFD_CLOEXEC);
		if (quitFd < 0)
		{
			ZEL_LOG("Error: Couldn't watch the runner: %s", strerror(errno));
			return;
		}
		if (int error = zel_thread_make(thread, "zel.runner", [this] { watch(); }))
		{
			close(quitFd);
			throw ZelException(std::string("Error: Couldn't make the thread \"zel.runner\" that watches the runner: ") +
			                   zel_thread_why(error) + ". The composition is not started.");
		}
	}

	~ZelRunnerWatch()
	{
		if (quitFd < 0)
			return;
		uint64_t one = 1;
		ssize_t written = write(quitFd, &one, sizeof one);
		(void)written;
		if (thread.joinable())
			thread.join();
		close(quitFd);
	}

  private:
	void watch()
	{
		int pidFd = -1;
		bool pollPid = false; // no process descriptor: ask with kill(pid, 0) now and then
		if (pid > 0)
		{
			pidFd = static_cast<int>(syscall(SYS_pidfd_open, pid, 0));
			if (pidFd < 0 && errno == ESRCH)
				return ended("The runner process %d has already ended.");
			if (pidFd < 0)
				pollPid = true;
		}
		bool watchPipe = pipe >= 0;
		for (;;)
		{
			pollfd fds[3];
			int count = 0;
			fds[count++] = {quitFd, POLLIN, 0};
			int pidIndex = -1, pipeIndex = -1;
			if (pidFd >= 0)
			{
				pidIndex = count;
				fds[count++] = {pidFd, POLLIN, 0};
			}
			if (watchPipe)
			{
				pipeIndex = count;
				fds[count++] = {pipe, POLLIN, 0};
			}
			int ready = poll(fds, count, pollPid ? 250 : -1);
			if (ready < 0 && errno == EINTR)
				continue;
			if (fds[0].revents)
				break;
			if (pidIndex >= 0 && fds[pidIndex].revents)
			{
				close(pidFd);
				return ended("The runner process %d has ended.");
			}
			if (pollPid && kill(pid, 0) != 0 && errno == ESRCH)
				return ended("The runner process %d has ended.");
			if (pipeIndex >= 0 && fds[pipeIndex].revents)
			{
				if (fds[pipeIndex].revents & POLLNVAL)
				{
					ZEL_LOG("Warning: The runner pipe %d is not open; it is not watched.", pipe);
					watchPipe = false;
					continue;
				}
				char buffer[256];
				ssize_t got = read(pipe, buffer, sizeof buffer);
				if (got == 0 || (got < 0 && errno != EINTR && errno != EAGAIN))
				{
					if (pidFd >= 0)
						close(pidFd);
					return ended("The runner's pipe has closed.");
				}
			}
		}
		if (pidFd >= 0)
			close(pidFd);
	}

	void ended(const char *message)
	{
		ZEL_LOG(message, static_cast<int>(pid));
		onRunnerEnded();
	}

	pid_t pid;
	int pipe;
	std::function<void()> onRunnerEnded;
	int quitFd = -1;
	std::thread thread;
};

namespace
{

typedef void (*EntryPoint)(void);

// The start's steps, each with the entry point that takes it back at the stop.
struct StartStep
{
	const char *start;
	const char *stop;
};
constexpr StartStep startSteps[] = {
    {"zelSetup", "zelCleanup"},
    {"zelInstanceInit", "zelInstanceFini"},
    {"zelInstanceTriggerStart", "zelInstanceTriggerStop"},
};
constexpr int startStepCount = sizeof startSteps / sizeof startSteps[0];

// Every live runtime state, for stopAll. Never destroyed.
std::mutex &registryMutex()
{
	static std::mutex *mutex = new std::mutex;
	return *mutex;
}
std::set<ZelRuntimeState *> &registry()
{
	static auto *states = new std::set<ZelRuntimeState *>;
	return *states;
}

ZelRuntimeState *mainState = nullptr;
std::atomic<uint64_t> nextUniqueIdentifier{1};

std::mutex fallbackMutex;
void *fallbackCompositionContext = nullptr;

} // namespace

// --- ZelRuntimePersistentState

ZelRuntimePersistentState::ZelRuntimePersistentState() = default;

bool ZelRuntimePersistentState::isStopRequested()
{
	std::lock_guard<std::mutex> lock(mutex);
	return stopRequested;
}

namespace
{
// Set with the first stop asked of any runtime state in the process: until
// then the question whether one was asked, which the nodes' listeners ask on
// every pass, takes no lock.
std::atomic<bool> aStopWasAsked{false};
} // namespace

bool ZelRuntimePersistentState::setStopRequested(const char *cause)
{
	aStopWasAsked.store(true, std::memory_order_release);
	std::lock_guard<std::mutex> lock(mutex);
	if (stopCause.empty() && cause)
		stopCause = cause;
	if (stopRequested)
		return false;
	stopRequestTime = ZelLogGetTime();
	stopRequested = true;
	return true;
}

std::string ZelRuntimePersistentState::getStopCause()
{
	std::lock_guard<std::mutex> lock(mutex);
	return stopCause;
}

double ZelRuntimePersistentState::getStopRequestTime()
{
	std::lock_guard<std::mutex> lock(mutex);
	return stopRequestTime;
}

const char *ZelRuntimePersistentState::getWorkingDirectory()
{
	std::lock_guard<std::mutex> lock(mutex);
	return workingDirectory.c_str();
}

void ZelRuntimePersistentState::setWorkingDirectory(const char *directory)
{
	std::lock_guard<std::mutex> lock(mutex);
	workingDirectory = directory ? directory : "";
}

void ZelRuntimePersistentState::addFiniCallback(void (*callback)(void))
{
	if (!callback)
		return;
	std::lock_guard<std::mutex> lock(mutex);
	finiCallbacks.push_back(callback);
}

void ZelRuntimePersistentState::runFiniCallbacks()
{
	std::vector<void (*)(void)> callbacks;
	{
		std::lock_guard<std::mutex> lock(mutex);
		callbacks.swap(finiCallbacks);
	}
	for (auto callback : callbacks)
		callback();
}

char *ZelRuntimePersistentState::getCurrentWorkingDirectory()
{
	char *directory = getcwd(nullptr, 0);
	return directory ? directory : strdup("");
}

// --- ZelRuntimeState

ZelRuntimeState::ZelRuntimeState()
    : persistentState(new ZelRuntimePersistentState), uniqueIdentifier(nextUniqueIdentifier.fetch_add(1))
{
	std::lock_guard<std::mutex> lock(registryMutex());
	registry().insert(this);
	if (!mainState)
		mainState = this;
}

ZelRuntimeState::~ZelRuntimeState()
{
	{
		std::lock_guard<std::mutex> lock(registryMutex());
		registry().erase(this);
		if (mainState == this)
			mainState = nullptr;
	}
	fini();
	delete persistentState;
}

void ZelRuntimeState::init(void *hostContext, const char *controlAddress, const char *telemetryAddress, bool isPaused,
                           pid_t runnerPid, int runnerPipe, bool continueIfRunnerDies, const char *workingDirectory,
                           void *executableHandle)
{
	{
		std::lock_guard<std::mutex> lock(mutex);
		if (phase == Phase::Stopped)
			return; // stopped before it started
		if (phase != Phase::Created)
			throw ZelException("Error: The runtime state was already initialised.");
		this->hostContext = hostContext;
		this->executableHandle = executableHandle;
		this->runnerPid = runnerPid;
		paused = isPaused;
	}
	if (workingDirectory && *workingDirectory)
		persistentState->setWorkingDirectory(workingDirectory);
	else
	{
		char *current = ZelRuntimePersistentState::getCurrentWorkingDirectory();
		persistentState->setWorkingDirectory(current);
		free(current);
	}

	try
	{
		ZelControlHandlers handlers;
		handlers.stop = [this] { stopCompositionAsOrderedByComposition("a stop request"); };
		handlers.setPaused = [this](bool pause) { return setPaused(pause); };
		control = std::make_unique<ZelControl>(controlAddress, telemetryAddress, std::move(handlers));
		if ((runnerPid > 0 || runnerPipe >= 0) && !continueIfRunnerDies)
			runnerWatch = std::make_unique<ZelRunnerWatch>(runnerPid, runnerPipe,
			                                               [this] { stopCompositionAsOrderedByComposition(); });
		// The stop's thread is made now and waits: a stop then needs no
		// thread it might not get, however many the program runs by then.
		if (int error = zel_thread_make(stopThread, "zel.stop", [this] { awaitStop(); }))
			throw ZelException(
			    std::string("Error: Couldn't make the thread \"zel.stop\" that stops the composition: ") +
			    zel_thread_why(error) + ". The composition is not started.");
	}
	catch (...)
	{
		// A state that could not be initialised has nothing to run, and
		// leaves no endpoint behind.
		runnerWatch.reset();
		control.reset();
		{
			std::lock_guard<std::mutex> lock(mutex);
			phase = Phase::Stopped;
		}
		stoppedCondition.notify_all();
		ZelEventLoop_wake();
		throw;
	}

	std::lock_guard<std::mutex> lock(mutex);
	if (phase == Phase::Created)
		phase = Phase::Initialized;
}

void ZelRuntimeState::callEntryPoint(const char *name)
{
	// The executable exports the entry points; a program without a composition
	// has none of them and simply has nothing to run.
	void *handle = executableHandle ? executableHandle : RTLD_DEFAULT;
	dlerror();
	auto entry = reinterpret_cast<EntryPoint>(dlsym(handle, name));
	if (!entry)
	{
		ZEL_DEBUG_LOG("The executable exports no %s.", name);
		return;
	}
	entry();
}

bool ZelRuntimeState::startComposition()
{
	bool startPaused;
	{
		std::lock_guard<std::mutex> lock(mutex);
		if (phase != Phase::Initialized)
			return true;
		phase = Phase::Starting;
		startPaused = paused;
	}
	// Held before any trigger can fire.
	if (startPaused)
		setPaused(true);

	// A stop asked meanwhile cuts the start short: the entry points not yet
	// called are not, and the stop sequence calls only the counterparts of
	// those that were.
	auto start = [this]
	{
		for (int step = 0; step < startStepCount; ++step)
		{
			if (persistentState->isStopRequested())
			{
				ZEL_LOG("Asked to stop while starting; the start is cut short.");
				return;
			}
			callEntryPoint(startSteps[step].start);
			startStepsDone = step + 1;
		}
	};
	if (zel_dispatch_is_main_thread())
	{
		// Node instances wait for work they send to the main thread (a window
		// is built there), so the composition starts on a thread of its own
		// while this one keeps serving the main queue.
		std::atomic<bool> started{false};
		std::thread starter;
		if (int error = zel_thread_make(starter, "zel.start",
		                                [&]
		                                {
			                                start();
			                                started = true;
			                                ZelEventLoop_wake();
		                                }))
		{
			// Nothing of the composition is made yet: it is not started.
			ZEL_LOG("Error: Couldn't make the thread \"zel.start\" that starts the composition: %s. The "
			        "composition is not started.",
			        zel_thread_why(error).c_str());
			finishStop();
			return false;
		}
		while (!started)
			ZelEventLoop_processEvent(0);
		starter.join();
	}
	else
		start();

	{
		std::lock_guard<std::mutex> lock(mutex);
		phase = Phase::Running;
	}
	if (persistentState->isStopRequested())
		stopCompositionAsOrderedByComposition();
	return true;
}

void ZelRuntimeState::stopCompositionAsOrderedByComposition(const char *cause)
{
	if (persistentState->setStopRequested(cause))
	{
		ZEL_DEBUG_LOG("Asked to stop the composition.");
		ZelStopWatchdog_stopAsked();
	}
	std::unique_lock<std::mutex> lock(mutex);
	switch (phase)
	{
	case Phase::Created:
	case Phase::Initialized:
		// Never started: nothing to take down.
		phase = Phase::Stopped;
		lock.unlock();
		ZEL_LOG("Asked to stop before the composition started; it is not started.");
		stoppedCondition.notify_all();
		ZelEventLoop_wake();
		return;
	case Phase::Starting:
		// The start cuts itself short, then runs the stop.
		return;
	case Phase::Running:
		phase = Phase::Stopping;
		// The stop sequence waits for events still in the composition, and
		// those may wait for the main thread; so it must not run there, nor on
		// the thread that asked (which may be one of those events), nor on a
		// worker of the pool (which may run it under one of them): it runs on
		// the thread made for it (init).
		stopBegins = true;
		stopAsked.notify_all();
		return;
	case Phase::Stopping:
	case Phase::Stopped:
		return;
	}
}

void ZelRuntimeState::awaitStop()
{
	{
		std::unique_lock<std::mutex> lock(mutex);
		stopAsked.wait(lock, [this] { return stopBegins || stopThreadEnds; });
		if (!stopBegins)
			return; // never started, or gone without a stop
	}
	runStopSequence();
}

void ZelRuntimeState::runStopSequence()
{
	// Tests stand in here for a stop that never ends, for the watchdog.
	if (ZelTestHook("ZEL_TEST_STOP_NEVER_ENDS"))
	{
		ZelStopWait wait("a stop the test made never end");
		for (;;)
			pause();
	}
	// The start is over (the phase is past Starting), so startStepsDone
	// stays as it is.
	for (int step = startStepsDone; step-- > 0;)
	{
		ZelStopWait wait(std::string("the stop's ") + startSteps[step].stop);
		callEntryPoint(startSteps[step].stop);
	}
	{
		ZelStopWait wait("the composition's fini callbacks");
		persistentState->runFiniCallbacks();
	}
	finishStop();
}

void ZelRuntimeState::finishStop()
{
	{
		std::lock_guard<std::mutex> lock(mutex);
		phase = Phase::Stopped;
	}
	stoppedCondition.notify_all();
	ZelEventLoop_wake();
}

bool ZelRuntimeState::isStopped()
{
	std::lock_guard<std::mutex> lock(mutex);
	return phase == Phase::Stopped;
}

void ZelRuntimeState::fini()
{
	// Both may ask for a stop from their own threads; they are gone first.
	runnerWatch.reset();
	control.reset();

	bool running;
	{
		std::lock_guard<std::mutex> lock(mutex);
		running = phase == Phase::Running || phase == Phase::Stopping;
	}
	if (running)
	{
		stopCompositionAsOrderedByComposition();
		// On the main thread, keep its queue running while the stop sequence
		// may need it.
		if (zel_dispatch_is_main_thread())
			while (!isStopped())
				ZelEventLoop_processEvent(0);
	}
	// A stop thread that no stop began ends here.
	{
		std::lock_guard<std::mutex> lock(mutex);
		stopThreadEnds = true;
	}
	stopAsked.notify_all();
	if (stopThread.joinable() && stopThread.get_id() != std::this_thread::get_id())
		stopThread.join();
}

pid_t ZelRuntimeState::getRunnerPid()
{
	std::lock_guard<std::mutex> lock(mutex);
	return runnerPid;
}

void ZelRuntimeState::disableTermination()
{
	std::lock_guard<std::mutex> lock(mutex);
	++terminationDisabledCount;
}

void ZelRuntimeState::enableTermination()
{
	std::lock_guard<std::mutex> lock(mutex);
	if (terminationDisabledCount > 0)
		--terminationDisabledCount;
}

bool ZelRuntimeState::isTerminationDisabled()
{
	std::lock_guard<std::mutex> lock(mutex);
	return terminationDisabledCount > 0;
}

bool ZelRuntimeState::isPaused()
{
	std::lock_guard<std::mutex> lock(mutex);
	return paused;
}

bool ZelRuntimeState::setPaused(bool pause)
{
	{
		std::lock_guard<std::mutex> lock(mutex);
		paused = pause;
	}
	auto composition = ZelControlComposition::linked();
	if (!composition.setPaused)
		return false;
	composition.setPaused(pause);
	return true;
}

void *ZelRuntimeState::getCompositionContext()
{
	std::lock_guard<std::mutex> lock(mutex);
	return compositionContext;
}

void ZelRuntimeState::setCompositionContext(void *context)
{
	std::lock_guard<std::mutex> lock(mutex);
	compositionContext = context;
}

void ZelRuntimeState::stopAll(const char *cause)
{
	std::lock_guard<std::mutex> lock(registryMutex());
	for (ZelRuntimeState *state : registry())
		state->stopCompositionAsOrderedByComposition(cause);
}

bool ZelRuntimeState::isAnyStopRequested()
{
	if (!aStopWasAsked.load(std::memory_order_acquire))
		return false;
	std::lock_guard<std::mutex> lock(registryMutex());
	for (ZelRuntimeState *state : registry())
		if (state->persistentState->isStopRequested())
			return true;
	return false;
}

double ZelRuntimeState::getAnyStopRequestTime()
{
	if (!aStopWasAsked.load(std::memory_order_acquire))
		return HUGE_VAL;
	double first = HUGE_VAL;
	std::lock_guard<std::mutex> lock(registryMutex());
	for (ZelRuntimeState *state : registry())
		first = std::min(first, state->persistentState->getStopRequestTime());
	return first;
}

ZelRuntimeState *ZelRuntimeState::getMain()
{
	std::lock_guard<std::mutex> lock(registryMutex());
	return mainState;
}

extern "C"
{

	void *zelRuntimeStateGetCompositionContext(void *runtimeState)
	{
		if (runtimeState)
			return static_cast<ZelRuntimeState *>(runtimeState)->getCompositionContext();
		std::lock_guard<std::mutex> lock(fallbackMutex);
		return fallbackCompositionContext;
	}

	void zelRuntimeStateSetCompositionContext(void *runtimeState, void *context)
	{
		if (runtimeState)
			return static_cast<ZelRuntimeState *>(runtimeState)->setCompositionContext(context);
		std::lock_guard<std::mutex> lock(fallbackMutex);
		fallbackCompositionContext = context;
	}

	bool zelRuntimeStateIsPaused(void *runtimeState)
	{
		return runtimeState && static_cast<ZelRuntimeState *>(runtimeState)->isPaused();
	}

	bool zelRuntimeStateIsStopRequested(void *runtimeState)
	{
		return runtimeState && static_cast<ZelRuntimeState *>(runtimeState)->persistentState->isStopRequested();
	}

} // extern "C"
