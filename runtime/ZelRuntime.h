// The executable's entry: command-line options, start-up and shut-down of the
// composition, and the runtime-state functions exported for the runtime
// library and for hosts.
#pragma once

#include <stdbool.h>
#include <sys/types.h>

#ifdef __cplusplus
class ZelRuntimeState;
extern "C"
{
#else
typedef struct ZelRuntimeState ZelRuntimeState;
#endif

	// The runtime state in use, set once during start-up.
	extern ZelRuntimeState *zelRuntimeState;

	// Parses the options and either prints and exits (--help, --zel-licenses) or
	// starts the composition in this process and returns.
	void zelInit(int argc, char **argv);
	void zelInitInProcess(void *hostContext, const char *controlAddress, const char *telemetryAddress, bool isPaused,
	                      pid_t runnerPid, int runnerPipe, bool continueIfRunnerDies, const char *workingDirectory,
	                      void *executableHandle, ZelRuntimeState *existingRuntimeState, bool doAppInit);
	// Finishes the runtime state (it stays allocated) and returns it; NULL
	// without one.
	ZelRuntimeState *zelFini(void);
	void zelFiniRuntimeState(ZelRuntimeState *runtimeState);
	// The process's exit status: 0, or 1 when the composition could not be
	// started.
	int zelGetExitStatus(void);
	// The signal the process ends with once its stop is done, or 0 (it exits
	// with zelGetExitStatus()): SIGINT after a stop on SIGINT, so that the
	// shell that ran the program stops too. The program's main ends the
	// process so itself (ZelProcessEnd_afterStop).
	int zelGetExitSignal(void);

	// With a runtime state: its working directory, owned by the runtime. Without
	// one: a new copy of the current working directory, which the caller frees.
	const char *zelGetWorkingDirectory(void *compositionState);
	pid_t zelGetRunnerPid(void *compositionState);
	void zelStopComposition(void *compositionState);
	void zelAddCompositionFiniCallback(void *compositionState, void (*callback)(void));
	void zelDisableTermination(void *compositionState);
	void zelEnableTermination(void *compositionState);
	bool zelIsCurrentCompositionStopped(void);

#ifdef __cplusplus
}
#endif
