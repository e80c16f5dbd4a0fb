#include "ZelRuntime.h"

#include "ZelApp.h"
#include "ZelCompositionState.h"
#include "ZelControl.h"
#include "ZelDispatch.h"
#include "ZelEventLoop.h"
#include "ZelLog.h"
#include "ZelRuntimeState.h"
#include "ZelStartChecks.h"
#include "ZelStopWatchdog.h"
#include "ZelThread.h"

#include <cerrno>
#include <csignal>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <dlfcn.h>
#include <fcntl.h>
#include <getopt.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

ZelRuntimeState *zelRuntimeState = nullptr;

namespace
{

ZelRuntimeState *runtimeState = nullptr;

// Kept open for as long as the runtime state may look up entry points in it
// (the stop sequence runs after start-up has returned); closed by zelFini.
void *executableHandle = nullptr;

// Set when start-up fails, so that the process ends with a failure status.
bool startFailed = false;

// Each row has a value of its own: glibc takes a shortened option that fits
// several rows with equal values as the first of them, so "--zel-runner-p"
// would silently mean the pipe. With distinct values it is reported as
// ambiguous. Rows are still told apart by their index.
const struct option options[] = {
    {"help", no_argument, nullptr, 1000},
    {"zel-control", required_argument, nullptr, 1001},
    {"zel-telemetry", required_argument, nullptr, 1002},
    {"zel-pause", no_argument, nullptr, 1003},
    {"zel-loader", required_argument, nullptr, 1004},
    {"zel-runner-pipe", required_argument, nullptr, 1005},
    {"zel-continue-if-runner-dies", no_argument, nullptr, 1006},
    {"zel-licenses", no_argument, nullptr, 1007},
    {"zel-runner-pid", required_argument, nullptr, 1008},
    {nullptr, 0, nullptr, 0},
};

ZelRuntimeState *stateFor(void *compositionState)
{
	void *state = zelGetRuntimeStateFromCompositionState(compositionState);
	return state ? static_cast<ZelRuntimeState *>(state) : runtimeState;
}

// The whole text as a number in [minimum, maximum], or false.
bool parseNumber(const char *text, long minimum, long maximum, long &value)
{
	if (!text || !*text)
		return false;
	errno = 0;
	char *end = nullptr;
	long parsed = strtol(text, &end, 10);
	if (errno != 0 || *end != '\0' || parsed < minimum || parsed > maximum)
		return false;
	value = parsed;
	return true;
}

// Licence texts are installed in a "licenses" folder next to the program (the
// framework path), or where a runner keeps its own.
std::string licenseFolder()
{
	const char *frameworkPath = ZelGetFrameworkPath();
	if (frameworkPath && *frameworkPath)
		return std::string(frameworkPath) + "/licenses";
	const char *runnerFrameworkPath = ZelGetRunnerFrameworkPath();
	if (runnerFrameworkPath && *runnerFrameworkPath)
		return std::string(runnerFrameworkPath) + "/licenses";
	return "";
}

// Why a thread the start needs could not be made, for its line.
std::string notMade(const char *name, int error)
{
	return std::string("Couldn't make the thread \"") + name + "\": " + zel_thread_why(error);
}

void copyToStandardOutput(int fd)
{
	char buffer[1024];
	for (;;)
	{
		ssize_t got = read(fd, buffer, sizeof buffer);
		if (got < 0 && errno == EINTR)
			continue;
		if (got <= 0)
			return;
		for (ssize_t done = 0; done < got;)
		{
			ssize_t written = write(STDOUT_FILENO, buffer + done, got - done);
			if (written < 0 && errno == EINTR)
				continue;
			if (written <= 0)
				return;
			done += written;
		}
	}
}

void printLicenses()
{
	printf("This composition may include software licensed under the following terms:\n\n");
	bool printedAny = false;
	std::string folder = licenseFolder();
	DIR *directory = (!folder.empty() && access(folder.c_str(), F_OK) == 0) ? opendir(folder.c_str()) : nullptr;
	if (directory)
	{
		while (dirent *entry = readdir(directory))
		{
			if (entry->d_name[0] == '.')
				continue;
			std::string path = folder + "/" + entry->d_name;
			struct stat info;
			if (stat(path.c_str(), &info) != 0 || !S_ISREG(info.st_mode))
				continue;
			printf("=== %s =====================================================\n\n", entry->d_name);
			// The file's bytes go straight to the descriptor: what printf has
			// buffered must be out first.
			fflush(stdout);
			int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
			if (fd >= 0)
			{
				copyToStandardOutput(fd);
				close(fd);
			}
			printf("\n\n\n");
			printedAny = true;
		}
		closedir(directory);
	}
	if (!printedAny)
		printf("(No license information found.)\n");
	fflush(stdout);
}

} // namespace

extern "C"
{

	void zelInit(int argc, char **argv)
	{
		char *controlAddress = nullptr;
		char *telemetryAddress = nullptr;
		bool isPaused = false;
		pid_t runnerPid = 0;
		int runnerPipe = -1;
		bool continueIfRunnerDies = false;
		bool doPrintLicenses = false;
		bool doPrintHelp = false;
		bool isStartedAsApplication = false;

		// A "-psn_..." argument (given to applications started from a desktop
		// launcher) is taken out before parsing and marks an application start.
		std::vector<char *> arguments;
		arguments.reserve(argc + 1);
		for (int i = 0; i < argc; ++i)
		{
			if (i > 0 && strncmp(argv[i], "-psn_", 5) == 0)
				isStartedAsApplication = true;
			else
				arguments.push_back(argv[i]);
		}
		arguments.push_back(nullptr);
		int argumentCount = static_cast<int>(arguments.size()) - 1;

		optind = 1;
		int optionIndex = 0;
		int result;
		while ((result = getopt_long(argumentCount, arguments.data(), "", options, &optionIndex)) != -1)
		{
			if (result == '?')
				continue; // getopt_long has reported it; start-up goes on
			long number;
			switch (optionIndex)
			{
			case 0:
				doPrintHelp = true;
				break;
			case 1:
				free(controlAddress);
				controlAddress = strdup(optarg);
				break;
			case 2:
				free(telemetryAddress);
				telemetryAddress = strdup(optarg);
				break;
			case 3:
				isPaused = true;
				break;
			case 4:
				break;
			case 5:
				if (!parseNumber(optarg, 0, INT_MAX, number))
					ZEL_LOG(
					    "Warning: --zel-runner-pipe \"%s\" is not a file descriptor number; no runner pipe is watched.",
					    optarg);
				// Checked now, before this program opens descriptors of its own: a
				// number that names none yet would later name one of ours.
				else if (fcntl(static_cast<int>(number), F_GETFD) == -1)
					ZEL_LOG(
					    "Warning: --zel-runner-pipe \"%s\" is not an open file descriptor; no runner pipe is watched.",
					    optarg);
				else
					runnerPipe = static_cast<int>(number);
				break;
			case 6:
				continueIfRunnerDies = true;
				break;
			case 7:
				doPrintLicenses = true;
				break;
			case 8:
				if (parseNumber(optarg, 1, INT_MAX, number))
					runnerPid = static_cast<pid_t>(number);
				else
					ZEL_LOG("Warning: --zel-runner-pid \"%s\" is not a process id; no runner process is watched.",
					        optarg);
				break;
			default:
				ZEL_LOG("Error: Unknown option %d.", optionIndex);
				break;
			}
		}

		// Started by the init process (pid 1) and not by a controlling process:
		// the user started it from the desktop.
		if (!isStartedAsApplication && !controlAddress && getppid() == 1)
			isStartedAsApplication = true;

		if (doPrintHelp)
		{
			printf("Usage: %s [options]\n"
			       "Options:\n"
			       "  --help                                   Display this information.\n"
			       "  --zel-licenses                           Display license information.\n",
			       argv[0]);
			exit(0);
		}
		if (doPrintLicenses)
		{
			printLicenses();
			free(controlAddress);
			free(telemetryAddress);
			exit(0);
		}

		// Settings that can't be used end the start here, before anything is
		// made: no runtime state, no endpoint, no window, no stream. The
		// checks also have the threads of the libraries that can't go
		// without them made (the fonts', the GL renderer's), and so is the
		// control endpoint's transport, while this is the program's only
		// thread that makes one (ZelThread.h).
		char why[1024];
		if (!ZelStartChecks_run(why, sizeof why))
		{
			ZEL_LOG("Error: %s. The composition is not started.", why);
			startFailed = true;
			free(controlAddress);
			free(telemetryAddress);
			return;
		}
		if (controlAddress || telemetryAddress)
		{
			try
			{
				ZelControl::makeTransportAtStart();
			}
			catch (ZelException &e)
			{
				ZEL_LOG("%s", e.what());
				startFailed = true;
				free(controlAddress);
				free(telemetryAddress);
				return;
			}
		}

		// The threads behind the dispatch queues and the stop's watchdog
		// (this process ends when its composition stops, whatever the stop
		// meets), made before anything else of the program's: a start that
		// can't have them ends having made nothing (no endpoint, no window,
		// no stream, no registry). From here on threads are made on demand;
		// those that can't be made are told and tried again as each place
		// says.
		const char *threadName = nullptr;
		int threadError = zel_dispatch_make_threads(&threadName);
		if (!threadError && (threadError = ZelStopWatchdog_arm()))
			threadName = ZelStopWatchdog_threadName;
		if (threadError)
		{
			ZEL_LOG("Error: %s. The composition is not started.", notMade(threadName, threadError).c_str());
			startFailed = true;
			free(controlAddress);
			free(telemetryAddress);
			return;
		}

		// The program's library exports the entry points the runtime looks up;
		// the launcher loaded it into the global scope, which the main
		// program's handle searches. glibc opens the running program with a
		// NULL path (a position-independent executable cannot be opened by its
		// own path, and mode 0 is refused).
		void *handle = dlopen(nullptr, RTLD_LAZY);
		if (!handle)
		{
			const char *error = dlerror();
			ZEL_LOG("The composition couldn't be started because a handle to the executable couldn't be obtained : %s",
			        error ? error : "");
			startFailed = true;
			free(controlAddress);
			free(telemetryAddress);
			return;
		}
		executableHandle = handle;

		zelInitInProcess(nullptr, controlAddress, telemetryAddress, isPaused, runnerPid, runnerPipe,
		                 continueIfRunnerDies, "", handle, nullptr, isStartedAsApplication);

		free(controlAddress);
		free(telemetryAddress);
	}

	void zelInitInProcess(void *hostContext, const char *controlAddress, const char *telemetryAddress, bool isPaused,
	                      pid_t runnerPid, int runnerPipe, bool continueIfRunnerDies, const char *workingDirectory,
	                      void *executableHandle, ZelRuntimeState *existingRuntimeState, bool doAppInit)
	{
		runtimeState = existingRuntimeState;
		if (!runtimeState)
		{
			// The signals' watcher comes after the state, which it tells of a
			// signal that came before.
			runtimeState = new ZelRuntimeState();
			if (int error = ZelEventLoop_installSignalHandlers())
			{
				ZEL_LOG("Error: %s. The composition is not started.",
				        notMade(ZelEventLoop_signalThreadName, error).c_str());
				delete runtimeState;
				runtimeState = nullptr;
				startFailed = true;
				return;
			}
			ZelEventLoop_disableAppNap();
		}
		zelRuntimeState = runtimeState;

		// Made once; lives for the process.
		static void *startupCompositionState = zelCreateCompositionState(runtimeState, "");
		zelAddCompositionStateToThreadLocalStorage(startupCompositionState);

		try
		{
			runtimeState->init(hostContext, controlAddress, telemetryAddress, isPaused, runnerPid, runnerPipe,
			                   continueIfRunnerDies, workingDirectory, executableHandle);
		}
		catch (ZelException &e)
		{
			ZEL_LOG("%s", e.what());
			startFailed = true;
			zelRemoveCompositionStateFromThreadLocalStorage();
			return;
		}

		if (doAppInit)
		{
			// Looked up in this program's images (and the libraries they load).
			auto appInit = reinterpret_cast<void (*)(bool)>(dlsym(RTLD_DEFAULT, "ZelApp_init"));
			if (appInit)
				appInit(true);
		}

		if (!runtimeState->startComposition())
		{
			startFailed = true;
			zelRemoveCompositionStateFromThreadLocalStorage();
			return;
		}

		if (runtimeState->persistentState->isStopRequested())
			runtimeState->stopCompositionAsOrderedByComposition();

		zelRemoveCompositionStateFromThreadLocalStorage();
	}

	ZelRuntimeState *zelFini(void)
	{
		if (!runtimeState)
			return nullptr;
		runtimeState->fini();
		if (executableHandle)
		{
			dlclose(executableHandle);
			executableHandle = nullptr;
		}
		return runtimeState;
	}

	void zelFiniRuntimeState(ZelRuntimeState *state)
	{
		delete state;
	}

	int zelGetExitStatus(void)
	{
		return startFailed ? 1 : 0;
	}

	int zelGetExitSignal(void)
	{
		return ZelEventLoop_wasInterrupted() ? SIGINT : 0;
	}

	const char *zelGetWorkingDirectory(void *compositionState)
	{
		ZelRuntimeState *state = stateFor(compositionState);
		if (state)
			return state->persistentState->getWorkingDirectory();
		return ZelRuntimePersistentState::getCurrentWorkingDirectory();
	}

	pid_t zelGetRunnerPid(void *compositionState)
	{
		ZelRuntimeState *state = stateFor(compositionState);
		return state ? state->getRunnerPid() : -1;
	}

	void zelStopComposition(void *compositionState)
	{
		if (ZelRuntimeState *state = stateFor(compositionState))
			state->stopCompositionAsOrderedByComposition();
	}

	void zelAddCompositionFiniCallback(void *compositionState, void (*callback)(void))
	{
		if (ZelRuntimeState *state = stateFor(compositionState))
			state->persistentState->addFiniCallback(callback);
	}

	void zelDisableTermination(void *compositionState)
	{
		if (ZelRuntimeState *state = stateFor(compositionState))
			state->disableTermination();
	}

	void zelEnableTermination(void *compositionState)
	{
		if (ZelRuntimeState *state = stateFor(compositionState))
			state->enableTermination();
	}

	bool zelIsCurrentCompositionStopped(void)
	{
		return !runtimeState || runtimeState->isStopped();
	}

} // extern "C"
