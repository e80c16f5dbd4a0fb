// The runtime state: one running composition, from start-up to shut-down.
//
// The entry module makes one ZelRuntimeState, initialises it with the command
// line's settings and starts the composition; the main thread then pumps the
// event loop until isStopped() is true. Stopping may be asked from any thread
// (a node, a signal, the control endpoint, the runner going away); the stop
// sequence runs on a thread of its own so that it never waits for the main
// thread while the main thread waits for it.
#pragma once

#include <stdbool.h>
#include <stdint.h>
#include <sys/types.h>

#ifdef __cplusplus
#include <cmath>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

class ZelControl;
class ZelRunnerWatch;

// What outlives a single start of the composition: the working directory, the
// stop request and the callbacks to run when the composition ends.
class ZelRuntimePersistentState
{
  public:
	ZelRuntimePersistentState();

	bool isStopRequested();
	// Records the request: its time, and why (a short phrase: "a signal
	// (SIGTERM)", "a close from the window manager") when given and no
	// earlier request said why. True the first time.
	bool setStopRequested(const char *cause = nullptr);
	// When the stop was first asked for (a ZelLogGetTime() reading), or
	// infinity while it wasn't.
	double getStopRequestTime();
	// Why the stop was asked for, or "" while no request said why.
	std::string getStopCause();

	// Owned by this object.
	const char *getWorkingDirectory();
	void setWorkingDirectory(const char *workingDirectory);

	void addFiniCallback(void (*callback)(void));
	// Runs each registered callback once, in the order they were added, and
	// forgets them.
	void runFiniCallbacks();

	// The process's current working directory; the caller frees it.
	static char *getCurrentWorkingDirectory();

  private:
	std::mutex mutex;
	bool stopRequested = false;
	double stopRequestTime = HUGE_VAL;
	std::string stopCause;
	std::string workingDirectory;
	std::vector<void (*)(void)> finiCallbacks;
};

class ZelRuntimeState
{
  public:
	ZelRuntimeState();
	~ZelRuntimeState();
	ZelRuntimeState(const ZelRuntimeState &) = delete;
	ZelRuntimeState &operator=(const ZelRuntimeState &) = delete;

	// Throws ZelException when a setting is refused (an endpoint that is not
	// local or private, a socket that cannot be bound) or a thread it makes
	// can't be made (the endpoint's, the runner's watch, the stop's); the
	// state then counts as stopped.
	void init(void *hostContext, const char *controlAddress, const char *telemetryAddress, bool isPaused,
	          pid_t runnerPid, int runnerPipe, bool continueIfRunnerDies, const char *workingDirectory,
	          void *executableHandle);
	// Calls zelSetup, zelInstanceInit and zelInstanceTriggerStart of the
	// executable and returns when they are done. Entry points the executable
	// does not export are skipped. Called on the main thread, the entry points
	// run on another thread while the main thread serves its queue, so they
	// may wait for work they send to the main thread. A stop asked meanwhile
	// cuts the start short: no further entry point is called (and the
	// composition may look at isStopRequested to cut its own steps short).
	// False, told, when the thread that starts it can't be made: the
	// composition is not started and the state counts as stopped.
	bool startComposition();
	// Starts the stop sequence (zelInstanceTriggerStop, zelInstanceFini,
	// zelCleanup, each only when its counterpart of the start was called;
	// then the fini callbacks) on its thread (made by init) and returns at
	// once.
	// During start-up it only records the request. Any thread; repeats do
	// nothing. `cause` says why, as setStopRequested records it.
	void stopCompositionAsOrderedByComposition(const char *cause = nullptr);
	bool isStopped();
	// Waits for the stop sequence and closes the control endpoint and the
	// runner watch. Call once the main loop has ended.
	void fini();

	pid_t getRunnerPid();
	void disableTermination();
	void enableTermination();
	bool isTerminationDisabled();

	bool isPaused();
	// Records the pause state and hands it to the composition; false when no
	// composition runtime is linked in to take it.
	bool setPaused(bool paused);

	ZelRuntimePersistentState *persistentState;

	// The composition's context (node and port contexts), kept here for the
	// composition-side runtime.
	void *getCompositionContext();
	void setCompositionContext(void *context);

	// A number for this runtime state, unique in the process (from 1).
	uint64_t getUniqueIdentifier() const { return uniqueIdentifier; }

	void *getHostContext() { return hostContext; }
	void *getExecutableHandle() { return executableHandle; }

	// Stops every runtime state in the process (signals, a close of the
	// window), saying why.
	static void stopAll(const char *cause = nullptr);
	// Whether a stop was asked of any runtime state in the process: for waits
	// during start-up that the stop would otherwise have to sit out.
	static bool isAnyStopRequested();
	// When the first stop still standing was asked of a runtime state in the
	// process (ZelLogGetTime's clock), or HUGE_VAL when none was.
	static double getAnyStopRequestTime();
	// The first runtime state made in this process that is still alive, or
	// NULL: the one that process-wide services (the application shell) use.
	static ZelRuntimeState *getMain();

  private:
	enum class Phase
	{
		Created,
		Initialized,
		Starting,
		Running,
		Stopping,
		Stopped
	};

	void callEntryPoint(const char *name);
	// The stop's thread: waits until a stop begins (or the state is done
	// with) and runs the stop sequence.
	void awaitStop();
	void runStopSequence();
	void finishStop();

	std::mutex mutex;
	std::condition_variable stoppedCondition;
	Phase phase = Phase::Created;
	std::thread stopThread;
	// Under mutex: the stop sequence is to run; the stop's thread is to end
	// without one.
	std::condition_variable stopAsked;
	bool stopBegins = false, stopThreadEnds = false;
	// How many of the start's steps were taken (set by the start, read by
	// the stop sequence, which begins after it).
	int startStepsDone = 0;
	std::unique_ptr<ZelControl> control;
	std::unique_ptr<ZelRunnerWatch> runnerWatch;
	void *hostContext = nullptr;
	void *executableHandle = nullptr;
	void *compositionContext = nullptr;
	pid_t runnerPid = 0;
	int terminationDisabledCount = 0;
	bool paused = false;
	const uint64_t uniqueIdentifier;
};

extern "C"
{
#endif

	// C access for the composition-side runtime. A NULL runtime state names a
	// process-wide fallback slot, so code run without a runtime state (tests)
	// still has a context.
	void *zelRuntimeStateGetCompositionContext(void *runtimeState);
	void zelRuntimeStateSetCompositionContext(void *runtimeState, void *context);
	// Whether the composition is paused (false without a runtime state).
	bool zelRuntimeStateIsPaused(void *runtimeState);
	// Whether a stop was asked (false without a runtime state): a step of the
	// start that is not taken yet is then left out.
	bool zelRuntimeStateIsStopRequested(void *runtimeState);

#ifdef __cplusplus
}
#endif
