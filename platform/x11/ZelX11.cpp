// Private X connections: one process-wide error handler that records errors
// for the connections opened here and passes every other error on to the
// handler installed before it, a per-connection exit handler for a lost
// server that marks the connection instead of ending the process, and
// openings that give up on a server that does not answer, or wait on for it.
#include "ZelX11.h"

#include "ZelRuntimeState.h"
#include "ZelThread.h"

#include <X11/Xauth.h>
#include <xcb/xcb.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <unordered_map>

namespace
{
struct ConnectionState
{
	int firstError = Success;
	std::atomic<bool> lost{false};
};

std::mutex registryMutex;
std::unordered_map<Display *, ConnectionState *> &registry()
{
	static auto *connections = new std::unordered_map<Display *, ConnectionState *>;
	return *connections;
}

XErrorHandler previousHandler = nullptr;

int recordError(Display *display, XErrorEvent *error)
{
	{
		std::lock_guard<std::mutex> lock(registryMutex);
		auto found = registry().find(display);
		if (found != registry().end())
		{
			if (found->second->firstError == Success)
				found->second->firstError = error->error_code;
			return 0;
		}
	}
	return previousHandler ? previousHandler(display, error) : 0;
}

void markLost(Display *, void *context)
{
	static_cast<ConnectionState *>(context)->lost = true;
}

ConnectionState *stateOf(Display *display)
{
	std::lock_guard<std::mutex> lock(registryMutex);
	auto found = registry().find(display);
	return found == registry().end() ? nullptr : found->second;
}

// One opening of a connection, shared by the thread that opens it and the
// ones that wait for it. Given up on, it closes the connection should one
// come (abandoned), or hands it to whoever waits for it still (late).
struct Opening
{
	std::mutex mutex;
	std::condition_variable done;
	bool finished = false;
	bool abandoned = false;
	ZelX11LateAnswer late = nullptr;
	void *lateContext = nullptr;
	Display *display = nullptr;
};

// Openings given up on whose thread still waits for the server, by display
// name.
std::mutex pendingMutex;
std::map<std::string, std::shared_ptr<Opening>> &pending()
{
	static auto *openings = new std::map<std::string, std::shared_ptr<Opening>>;
	return *openings;
}

// XOpenDisplay once the server has answered a connection of xcb's own: Xlib
// holds a lock of the whole library while XOpenDisplay waits for the
// server's first answer, and every other opening and every change of error
// handlers in the process would wait for a silent server with it. The first
// connection is closed only after the second is made: a server whose last
// client leaves starts afresh, and refuses connections meanwhile.
Display *openWhenAnswered(const std::string &name)
{
	int screen = 0;
	xcb_connection_t *first = xcb_connect(name.c_str(), &screen);
	Display *display = first && !xcb_connection_has_error(first) ? XOpenDisplay(name.c_str()) : nullptr;
	if (first)
		xcb_disconnect(first);
	return display;
}

enum class Wait
{
	Finished,
	Stopped,
	TimedOut
};

// Waits for the opening to finish, looking at the stop request between short
// waits (a server that is there answers at once).
Wait waitFor(Opening &opening, std::chrono::steady_clock::time_point deadline)
{
	std::unique_lock<std::mutex> lock(opening.mutex);
	while (!opening.done.wait_for(lock, std::chrono::milliseconds(50), [&] { return opening.finished; }))
	{
		if (ZelRuntimeState::isAnyStopRequested())
			return Wait::Stopped;
		if (std::chrono::steady_clock::now() >= deadline)
			return Wait::TimedOut;
	}
	return Wait::Finished;
}
} // namespace

namespace
{
std::atomic<double> answerSeconds{5};
}

double ZelX11_answerSeconds(void)
{
	return answerSeconds.load();
}

void ZelX11_setAnswerSeconds(double seconds)
{
	answerSeconds.store(seconds);
}

Display *ZelX11_openDisplay(const char *name, bool *unanswered)
{
	return ZelX11_openDisplayOrLater(name, unanswered, nullptr, nullptr);
}

Display *ZelX11_openDisplayOrLater(const char *name, bool *unanswered, ZelX11LateAnswer late, void *context)
{
	if (unanswered)
		*unanswered = false;
	if (!name)
		return nullptr;
	// Every connection looks up the server's key file, whose name the X
	// authority library keeps in a buffer of its own, made on its first use:
	// two first uses at once (an opening that waits for a silent server and
	// the next) could each free the other's. Made here once, before any
	// opening thread; later uses write the same name into it again.
	static std::once_flag keyFileNamed;
	std::call_once(keyFileNamed, [] { XauFileName(); });
	auto deadline = std::chrono::steady_clock::now() + std::chrono::duration_cast<std::chrono::steady_clock::duration>(
	                                                       std::chrono::duration<double>(ZelX11_answerSeconds()));
	std::shared_ptr<Opening> earlier;
	{
		std::lock_guard<std::mutex> lock(pendingMutex);
		auto found = pending().find(name);
		if (found != pending().end())
			earlier = found->second;
	}
	if (earlier)
	{
		// One that waits on for the server past its time (for the window
		// system, which says when it answers): this one does not wait.
		{
			std::lock_guard<std::mutex> lock(earlier->mutex);
			if (earlier->late && !earlier->finished)
			{
				if (unanswered)
					*unanswered = true;
				return nullptr;
			}
		}
		Wait waited = waitFor(*earlier, deadline);
		if (waited == Wait::TimedOut && late)
		{
			// That opening waits for the server on; it is ours now.
			std::lock_guard<std::mutex> lock(earlier->mutex);
			if (!earlier->finished && !earlier->late)
			{
				earlier->abandoned = false;
				earlier->late = late;
				earlier->lateContext = context;
				if (unanswered)
					*unanswered = true;
				return nullptr;
			}
			waited = earlier->finished ? Wait::Finished : waited;
		}
		if (waited != Wait::Finished)
		{
			if (unanswered)
				*unanswered = waited == Wait::TimedOut;
			return nullptr;
		}
		// The server answered at last: it is tried afresh.
		std::lock_guard<std::mutex> lock(pendingMutex);
		auto found = pending().find(name);
		if (found != pending().end() && found->second == earlier)
			pending().erase(found);
	}

	auto opening = std::make_shared<Opening>();
	int error = zel_thread_make_detached("zel.x11.open",
	                                     [opening, name = std::string(name)]
	                                     {
		                                     Display *display = openWhenAnswered(name);
		                                     ZelX11LateAnswer late = nullptr;
		                                     void *lateContext = nullptr;
		                                     {
			                                     std::lock_guard<std::mutex> lock(opening->mutex);
			                                     opening->finished = true;
			                                     if (opening->late)
			                                     {
				                                     late = opening->late;
				                                     lateContext = opening->lateContext;
			                                     }
			                                     else if (opening->abandoned)
			                                     {
				                                     if (display)
					                                     XCloseDisplay(display);
			                                     }
			                                     else
				                                     opening->display = display;
		                                     }
		                                     opening->done.notify_all();
		                                     {
			                                     std::lock_guard<std::mutex> lock(pendingMutex);
			                                     auto found = pending().find(name);
			                                     if (found != pending().end() && found->second == opening)
				                                     pending().erase(found);
		                                     }
		                                     if (late)
			                                     late(display, lateContext);
	                                     });
	if (error)
	{
		// Opened on this thread instead, the connection could hold it for as
		// long as a silent server holds it: not opened.
		ZEL_THREAD_NOT_MADE("zel.x11.open", error, "the X display is not opened");
		return nullptr;
	}

	Wait waited = waitFor(*opening, deadline);
	std::unique_lock<std::mutex> lock(opening->mutex);
	if (waited != Wait::Finished && !opening->finished)
	{
		if (waited == Wait::TimedOut && late)
		{
			opening->late = late;
			opening->lateContext = context;
		}
		else
			opening->abandoned = true;
		lock.unlock();
		if (unanswered)
			*unanswered = waited == Wait::TimedOut;
		std::lock_guard<std::mutex> pendingLock(pendingMutex);
		pending()[name] = opening;
		return nullptr;
	}
	return opening->display;
}

Display *ZelX11_open(void)
{
	return ZelX11_openTelling(nullptr);
}

Display *ZelX11_openTelling(bool *unanswered)
{
	if (unanswered)
		*unanswered = false;
	const char *name = getenv("DISPLAY");
	if (!name || !*name)
		return nullptr;
	static std::once_flag installed;
	std::call_once(installed, [] { previousHandler = XSetErrorHandler(recordError); });
	Display *display = ZelX11_openDisplay(name, unanswered);
	if (!display)
		return nullptr;
	auto *state = new ConnectionState;
	{
		std::lock_guard<std::mutex> lock(registryMutex);
		registry()[display] = state;
	}
	XSetIOErrorExitHandler(display, markLost, state);
	return display;
}

bool ZelX11_isAwaitingLateAnswer(const char *name)
{
	if (!name)
		return false;
	std::shared_ptr<Opening> opening;
	{
		std::lock_guard<std::mutex> lock(pendingMutex);
		auto found = pending().find(name);
		if (found == pending().end())
			return false;
		opening = found->second;
	}
	std::lock_guard<std::mutex> lock(opening->mutex);
	return opening->late && !opening->finished;
}

void ZelX11_close(Display *display)
{
	if (!display)
		return;
	// Errors of requests still on their way are recorded before the
	// connection leaves the registry; closing sends nothing that can fail.
	ZelX11_takeError(display);
	ConnectionState *state = nullptr;
	{
		std::lock_guard<std::mutex> lock(registryMutex);
		auto found = registry().find(display);
		if (found != registry().end())
		{
			state = found->second;
			registry().erase(found);
		}
	}
	XCloseDisplay(display);
	delete state;
}

int ZelX11_takeError(Display *display)
{
	ConnectionState *state = stateOf(display);
	if (!state)
		return Success;
	if (!state->lost)
		XSync(display, False);
	std::lock_guard<std::mutex> lock(registryMutex);
	int error = state->firstError;
	state->firstError = Success;
	return error;
}

bool ZelX11_isLost(Display *display)
{
	ConnectionState *state = stateOf(display);
	return state && state->lost;
}
