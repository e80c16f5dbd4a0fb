#include "ZelApp.h"

#include "ZelCompositionState.h"
#include "ZelDispatch.h"
#include "ZelLog.h"
#include "ZelRuntimeState.h"
#include "ZelStopWatchdog.h"

#include <cerrno>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <unistd.h>

void *ZelApp_splashWindow = nullptr;
double ZelApp_windowFadeSeconds = 0.2;
int ZelGraphicsWindowDefaultWidth = 1024;

namespace
{

// The path of the running executable, read in full whatever its length. When
// the file was replaced or removed while the program runs (an update, a
// rebuild), the kernel adds " (deleted)" to the link; the path the program
// was started from is what names it.
std::string executablePath()
{
	std::string path(256, '\0');
	for (;;)
	{
		ssize_t length = readlink("/proc/self/exe", path.data(), path.size());
		if (length < 0)
			return "";
		if (static_cast<size_t>(length) < path.size())
		{
			path.resize(length);
			const std::string deleted = " (deleted)";
			if (path.size() > deleted.size() && path.ends_with(deleted) && access(path.c_str(), F_OK) != 0)
				path.resize(path.size() - deleted.size());
			return path;
		}
		path.resize(path.size() * 2);
	}
}

// --- ZelApp_init

enum class InitState
{
	NotStarted,
	Running,
	Done
};

struct AppState
{
	std::mutex mutex;
	std::condition_variable condition;
	InitState state[2] = {InitState::NotStarted, InitState::NotStarted};
	std::function<void(bool)> initializer;
	ZelAppMenu menu;
};

AppState &app()
{
	static AppState *instance = new AppState;
	return *instance;
}

// The runtime state of the calling thread's composition, else the process's.
ZelRuntimeState *currentRuntimeState()
{
	void *compositionState = zelCopyCompositionStateFromThreadLocalStorage();
	void *runtimeState = zelGetRuntimeStateFromCompositionState(compositionState);
	free(compositionState);
	return runtimeState ? static_cast<ZelRuntimeState *>(runtimeState) : ZelRuntimeState::getMain();
}

bool stopRequested()
{
	ZelRuntimeState *state = currentRuntimeState();
	return state && state->persistentState->isStopRequested();
}

// Once a stop was asked, what is not started yet is not started: the
// initializer does not run (a window system not started makes no window).
void ensureInitialized(bool withWindows)
{
	AppState &a = app();
	int kind = withWindows ? 1 : 0;
	std::unique_lock<std::mutex> lock(a.mutex);
	if (a.state[kind] == InitState::NotStarted)
	{
		a.state[kind] = InitState::Running;
		auto initializer = a.initializer;
		lock.unlock();
		if (initializer && stopRequested())
			ZEL_DEBUG_LOG("Asked to stop: the %s are not started.", withWindows ? "windows" : "display services");
		else if (initializer)
			ZelApp_executeOnMainThread([&] { initializer(withWindows); });
		lock.lock();
		a.state[kind] = InitState::Done;
		a.condition.notify_all();
		return;
	}
	// Another thread is readying it. If that thread waits for the main thread
	// and this is the main thread, keep the main queue going meanwhile.
	bool onMain = zel_dispatch_is_main_thread();
	while (a.state[kind] != InitState::Done)
	{
		if (onMain)
		{
			lock.unlock();
			zel_dispatch_main_queue_drain();
			lock.lock();
			a.condition.wait_for(lock, std::chrono::milliseconds(1));
		}
		else
			a.condition.wait(lock);
	}
}

} // namespace

extern "C"
{

	void ZelApp_init(bool withWindows)
	{
		ensureInitialized(false);
		if (withWindows)
			ensureInitialized(true);
	}

	bool ZelApp_isInitialized(bool withWindows)
	{
		AppState &a = app();
		std::lock_guard<std::mutex> lock(a.mutex);
		return a.state[withWindows ? 1 : 0] == InitState::Done;
	}

	char *ZelApp_getName(void)
	{
		std::string path = executablePath();
		size_t slash = path.rfind('/');
		std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
		if (name.empty())
			name = program_invocation_short_name;
		return strdup(name.c_str());
	}

	const char *ZelGetFrameworkPath(void)
	{
		// Recomputed at each call; the text stays valid until this thread's next call.
		thread_local std::string path;
		const char *setting = getenv("ZEL_FRAMEWORK_PATH");
		if (setting)
			path = setting;
		else
		{
			path = executablePath();
			size_t slash = path.rfind('/');
			path = slash == std::string::npos ? "" : path.substr(0, slash == 0 ? 1 : slash);
		}
		return path.c_str();
	}

	const char *ZelGetRunnerFrameworkPath(void)
	{
		thread_local std::string path;
		const char *setting = getenv("ZEL_RUNNER_FRAMEWORK_PATH");
		path = setting ? setting : "";
		return path.c_str();
	}

	const char *ZelGetWorkingDirectory(void)
	{
		if (ZelRuntimeState *state = currentRuntimeState())
			return state->persistentState->getWorkingDirectory();
		thread_local std::string directory;
		char *current = ZelRuntimePersistentState::getCurrentWorkingDirectory();
		directory = current;
		free(current);
		return directory.c_str();
	}

	void ZelAddCompositionFiniCallback(void (*callback)(void))
	{
		if (ZelRuntimeState *state = currentRuntimeState())
			state->persistentState->addFiniCallback(callback);
		else
			ZEL_DEBUG_LOG("No composition is running; the fini callback %p is not registered.",
			              reinterpret_cast<void *>(callback));
	}

	double ZelApp_getStopRequestTime(void)
	{
		// Asked on every pass of the nodes' listeners: while no stop was asked
		// anywhere, the answer takes no lock.
		if (!ZelRuntimeState::isAnyStopRequested())
			return HUGE_VAL;
		ZelRuntimeState *state = currentRuntimeState();
		return state ? state->persistentState->getStopRequestTime() : HUGE_VAL;
	}

} // extern "C"

void ZelApp_requestStop(const char *cause)
{
	ZelRuntimeState::stopAll(cause);
}

std::string ZelApp_getStopCause()
{
	ZelRuntimeState *state = currentRuntimeState();
	return state ? state->persistentState->getStopCause() : "";
}

void ZelApp_executeOnMainThread(const std::function<void()> &block, const char *what)
{
	if (!block)
		return;
	if (zel_dispatch_is_main_thread())
		block();
	else
	{
		ZelStopWait wait(what);
		dispatch_sync(dispatch_get_main_queue(), block);
	}
}

void ZelApp_setInitializer(std::function<void(bool)> initializer)
{
	AppState &a = app();
	std::lock_guard<std::mutex> lock(a.mutex);
	a.initializer = std::move(initializer);
}

ZelAppMenu ZelApp_setMenuItems(std::vector<ZelAppMenuItem> items)
{
	auto menu = std::make_shared<const std::vector<ZelAppMenuItem>>(std::move(items));
	AppState &a = app();
	std::lock_guard<std::mutex> lock(a.mutex);
	ZelAppMenu previous = a.menu;
	a.menu = menu;
	return previous;
}

void ZelApp_setMenu(ZelAppMenu menu)
{
	AppState &a = app();
	std::lock_guard<std::mutex> lock(a.mutex);
	a.menu = std::move(menu);
}

ZelAppMenu ZelApp_getMenu()
{
	AppState &a = app();
	std::lock_guard<std::mutex> lock(a.mutex);
	return a.menu;
}
