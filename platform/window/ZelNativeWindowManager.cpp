// What the window manager does with a window (EWMH): whether one runs and
// what it supports, the window's states (full screen, kiosk, above or below
// the others, minimised, maximised) and the frame extents around it.
//
// A state is asked for with a client message to the root window while the
// window is mapped, and by the _NET_WM_STATE property itself before. The
// window manager's answer comes as a change of that property, which the
// event pump hands to ZelNative_windowStateChanged.
#include "ZelNativeInternal.h"

#include "ZelLog.h"

#include <SDL2/SDL.h>
#include <X11/Xatom.h>

#include <algorithm>
#include <poll.h>

namespace
{
void changeNetState(ZelNativeWindow *window, const char *stateName, bool on)
{
	ZelNativeSystem &s = ZelNative_system();
	Atom stateAtom = s.atom(stateName);
	Atom netState = s.atom("_NET_WM_STATE");
	if (window->state->visible)
	{
		ZelNative_sendRootMessage(window->state->xid, netState, on ? 1 : 0, (long)stateAtom, 0, 1, 0);
		return;
	}
	// Not mapped: the property itself is the request.
	std::vector<long> states;
	ZelNative_readLongs(window->state->xid, netState, XA_ATOM, states);
	states.erase(std::remove(states.begin(), states.end(), (long)stateAtom), states.end());
	if (on)
		states.push_back((long)stateAtom);
	XChangeProperty(s.x, window->state->xid, netState, XA_ATOM, 32, PropModeReplace, (unsigned char *)states.data(),
	                (int)states.size());
	XFlush(s.x);
}

// Whether a window manager runs that lists `name` in _NET_SUPPORTED.
bool windowManagerSupports(const char *name)
{
	ZelNativeSystem &s = ZelNative_system();
	if (!s.available)
		return false;
	std::vector<long> check, self, supported;
	Atom checkAtom = s.atom("_NET_SUPPORTING_WM_CHECK");
	if (!ZelNative_readLongs(s.root, checkAtom, XA_WINDOW, check, 1) || check.empty())
		return false;
	// The check window names itself while its window manager runs.
	int previous = ZelNative_lastOwnError.exchange(0);
	bool alive =
	    ZelNative_readLongs((Window)check[0], checkAtom, XA_WINDOW, self, 1) && !self.empty() && self[0] == check[0];
	XSync(s.x, False);
	alive = alive && ZelNative_lastOwnError == 0;
	ZelNative_lastOwnError = previous;
	if (!alive || !ZelNative_readLongs(s.root, s.atom("_NET_SUPPORTED"), XA_ATOM, supported, 4096))
		return false;
	return std::find(supported.begin(), supported.end(), (long)s.atom(name)) != supported.end();
}
} // namespace

void ZelNative_readFrameExtents(ZelNativeWindow *window)
{
	std::vector<long> values;
	ZelNativeSystem &s = ZelNative_system();
	if (ZelNative_readLongs(window->state->xid, s.atom("_NET_FRAME_EXTENTS"), XA_CARDINAL, values, 4) &&
	    values.size() == 4)
		std::copy(values.begin(), values.end(), window->state->extents);
	else
		std::fill(window->state->extents, window->state->extents + 4, 0);
}

void ZelNative_windowStateChanged(ZelNativeWindow *window)
{
	ZelNativeSystem &s = ZelNative_system();
	std::vector<long> states;
	ZelNative_readLongs(window->state->xid, s.atom("_NET_WM_STATE"), XA_ATOM, states);
	bool full = std::find(states.begin(), states.end(), (long)s.atom("_NET_WM_STATE_FULLSCREEN")) != states.end();
	// The kiosk's own state is no full-screen transition.
	bool kiosk = window->state->kiosk || window->state->leavingKiosk;
	if (window->state->leavingKiosk && !full)
		window->state->leavingKiosk = false;
	if (window->state->wmFullScreen.exchange(full) == full)
		return;
	// The window manager places a window it makes full screen: the bar
	// comes or goes inside the window's rectangle. A kiosk window was
	// placed by us, around its content, which stays as it is.
	if (ZelNative_updateMenuBar(window))
	{
		ZelNative_writeNormalHints(window);
		if (kiosk)
			window->setContentRect(window->contentRect());
		else
		{
			ZelNative_refreshContentRect(window);
			window->setNeedsDisplay();
		}
	}
	if (window->delegate() && !kiosk)
		window->delegate()->nativeWindowFullScreenStateChanged(full);
}

void ZelNativeWindow::setLevel(ZelNativeWindowLevel level)
{
	state->level = level;
	if (!ZelNative_isOnServer(this))
		return;
	changeNetState(this, "_NET_WM_STATE_ABOVE", level == ZelNativeWindowLevel::AboveOthers || state->kiosk);
	changeNetState(this, "_NET_WM_STATE_BELOW", level == ZelNativeWindowLevel::BelowOthers);
}

ZelNativeWindowLevel ZelNativeWindow::level() const
{
	return state->level;
}

void ZelNativeWindow::miniaturize()
{
	if (!ZelNative_isOnServer(this))
		return;
	SDL_MinimizeWindow(state->sdl);
}

void ZelNativeWindow::zoom()
{
	if (!ZelNative_isOnServer(this))
		return;
	if (SDL_GetWindowFlags(state->sdl) & SDL_WINDOW_MAXIMIZED)
		ZelNative_callSdlThatWaits(this, ZelNativeAwaited::map, [this] { SDL_RestoreWindow(state->sdl); });
	else
		SDL_MaximizeWindow(state->sdl);
}

bool ZelNativeWindow::windowManagerSupportsFullScreen()
{
	return windowManagerSupports("_NET_WM_STATE_FULLSCREEN");
}

bool ZelNativeWindow::waitForFrameExtents(double seconds)
{
	if (!ZelNative_isOnServer(this))
		return false;
	ZelNativeSystem &s = ZelNative_system();
	if (!windowManagerSupports("_NET_REQUEST_FRAME_EXTENTS"))
		return false;
	Atom extents = s.atom("_NET_FRAME_EXTENTS");
	ZelNative_sendRootMessage(state->xid, s.atom("_NET_REQUEST_FRAME_EXTENTS"), 0, 0, 0, 0, 0);
	double deadline = ZelLogGetTime() + seconds;
	std::vector<long> values;
	// The answer is the property itself; its change notification stays
	// queued for the pump, which reads the same values.
	while (!ZelNative_readLongs(state->xid, extents, XA_CARDINAL, values, 4) || values.size() != 4)
	{
		if (ZelLogGetTime() > deadline || ZelNative_displayLost())
			return false;
		pollfd fd = {ConnectionNumber(s.x), POLLIN, 0};
		poll(&fd, 1, 10);
	}
	std::copy(values.begin(), values.end(), state->extents);
	return true;
}

void ZelNativeWindow::requestFullScreen(bool fullScreen, int monitorIndex)
{
	if (!ZelNative_isOnServer(this))
		return;
	ZelNativeSystem &s = ZelNative_system();
	if (fullScreen && monitorIndex >= 0)
		ZelNative_sendRootMessage(state->xid, s.atom("_NET_WM_FULLSCREEN_MONITORS"), monitorIndex, monitorIndex,
		                          monitorIndex, monitorIndex, 1);
	changeNetState(this, "_NET_WM_STATE_FULLSCREEN", fullScreen);
}

void ZelNativeWindow::setKioskState(bool on)
{
	if (!ZelNative_isOnServer(this))
		return;
	if (on == state->kiosk || !windowManagerSupportsFullScreen())
		return;
	state->kiosk = on;
	state->leavingKiosk = !on;
	changeNetState(this, "_NET_WM_STATE_FULLSCREEN", on);
	changeNetState(this, "_NET_WM_STATE_ABOVE", on || state->level == ZelNativeWindowLevel::AboveOthers);
}

bool ZelNativeWindow::windowManagerFullScreen() const
{
	return state->wmFullScreen;
}
