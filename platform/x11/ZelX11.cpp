// Private X connections: one process-wide error handler that records errors
// for the connections opened here and passes every other error on to the
// handler installed before it, and a per-connection exit handler for a lost
// server that marks the connection instead of ending the process.
#include "ZelX11.h"

#include <atomic>
#include <cstdlib>
#include <mutex>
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
} // namespace

Display *ZelX11_open(void)
{
	const char *name = getenv("DISPLAY");
	if (!name || !*name)
		return nullptr;
	static std::once_flag installed;
	std::call_once(installed, [] { previousHandler = XSetErrorHandler(recordError); });
	Display *display = XOpenDisplay(name);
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
