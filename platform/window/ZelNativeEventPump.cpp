// The window system's event pump: the event loop's event source on the main
// thread. A pump reads SDL's events and our own connection's, turns them
// into the windows' events (monitors first, then the menus' key equivalents,
// then the window), and ends with a display pass for the windows that need
// display. Between pumps the loop waits on both connections and a wake-up.
#include "ZelNativeInput.h"
#include "ZelNativeInternal.h"

#include "ZelApp.h"
#include "ZelEventLoop.h"
#include "ZelLog.h"
#include "ZelRules.h"

#include <algorithm>
#include <cmath>
#include <poll.h>
#include <unistd.h>

namespace
{
// --- monitors

struct Monitor
{
	uint64_t id;
	// Bit n selects events whose type has the value n, so a monitor can watch several types at
	// once.
	uint64_t mask;
	ZelNativeEventHandler handler;
};
std::vector<Monitor> monitors;
// Ids start at 1 and only go up, so the id of a removed monitor is not handed to a later one.
uint64_t nextMonitorId = 1;

// Runs the monitors over an event; false when one consumed it.
bool runMonitors(ZelNativeEvent &event)
{
	// A type with the value 3 gives bit 3, the mask 8. The shift is defined only for type values
	// below 64.
	uint64_t bit = 1ull << event.type;
	// A copy: a handler may add or remove monitors.
	std::vector<Monitor> current = monitors;
	// Monitors run in the order they were added, and the first that returns false keeps the event
	// from the rest. Since the loop walks the copy, a monitor removed by an earlier handler still
	// sees this event, and one added now starts with the next.
	for (Monitor &monitor : current)
		if ((monitor.mask & bit) && !monitor.handler(event))
			return false;
	return true;
}

// --- the event source

void dispatchSdlEvent(const SDL_Event &e);
void dispatchOwnEvent(XEvent &xe);

void displayPass()
{
	std::vector<ZelNativeWindow *> windows = ZelNative_system().windows;
	for (ZelNativeWindow *window : windows)
	{
		ZelNative_refreshMenuBar(window);
		// The flag is cleared before drawing, so a request made while drawing stays set for the
		// next pass. It is cleared for a window without a delegate too; left set, it would make
		// waitForEvents return at once every time.
		if (window->state->needsDisplay.exchange(false) && window->delegate())
			window->delegate()->nativeWindowDisplay();
	}
}

int pump(void *)
{
	ZelNativeSystem &s = ZelNative_system();
	// A loss noted since the last pump is dealt with before s.available is read and the connection
	// used.
	ZelNative_takeDisplayLoss();
	if (!s.available)
		return 0;
	int handled = 0;
	SDL_Event e;
	while (SDL_PollEvent(&e))
	{
		dispatchSdlEvent(e);
		++handled;
		// Input held back is delivered after each SDL event, which keeps it ahead of the next one.
		// The call after the loop also covers a pump in which SDL had no event.
		handled += ZelNativeInput_deliverPending();
	}
	handled += ZelNativeInput_deliverPending();
	// XNextEvent blocks on an empty queue, so XPending is asked before each read.
	while (XPending(s.x))
	{
		XEvent xe;
		XNextEvent(s.x, &xe);
		dispatchOwnEvent(xe);
		++handled;
	}
	// The connection may be lost while its events are read. The display pass is then skipped, but
	// the events already handled still count.
	if (ZelNative_displayLost())
	{
		ZelNative_takeDisplayLoss();
		return handled;
	}
	displayPass();
	return handled;
}

// Only looks at the flags; displayPass is what clears them.
bool anyNeedsDisplay()
{
	for (ZelNativeWindow *window : ZelNative_system().windows)
		if (window->state->needsDisplay)
			return true;
	return false;
}

void waitForEvents(void *, double seconds)
{
	ZelNativeSystem &s = ZelNative_system();
	if (!s.available || ZelNative_displayLost())
	{
		// Without a display, only for a wake-up.
		pollfd fd = {s.wakeFd, POLLIN, 0};
		// poll takes whole milliseconds: 0.01 seconds becomes 10, and anything under half a
		// millisecond becomes 0, which does not wait.
		if (s.wakeFd >= 0)
			poll(&fd, 1, (int)std::lround(seconds * 1000));
		// Reads until nothing is left, so that an old wake-up does not cut the next wait short.
		// The descriptor must be non-blocking, or the last read would hang here.
		uint64_t count;
		while (s.wakeFd >= 0 && read(s.wakeFd, &count, sizeof count) > 0)
		{
		}
		return;
	}
	// Returning without a wait lets the next pump draw at once.
	if (anyNeedsDisplay())
		return;
	// SDL's connection is known once its first window is made; until then
	// (the window system is ready a moment before the first window) only
	// ours is watched.
	Display *sdl = s.sdlDisplay;
	// Requests still in Xlib's buffers are not sent by poll, so without the flushes the loop could
	// sleep waiting for answers to requests the server never got.
	XFlush(s.x);
	if (sdl)
		XFlush(sdl);
	// Events already read into a queue no longer make the socket readable; poll would sleep past
	// them.
	if (XEventsQueued(s.x, QueuedAlready) || (sdl && XEventsQueued(sdl, QueuedAlready)) ||
	    SDL_HasEvents(SDL_FIRSTEVENT, SDL_LASTEVENT))
		return;
	// poll ignores an entry with a negative descriptor, so -1 stands in while SDL's connection is
	// unknown.
	pollfd fds[3] = {
	    {ConnectionNumber(s.x), POLLIN, 0}, {sdl ? ConnectionNumber(sdl) : -1, POLLIN, 0}, {s.wakeFd, POLLIN, 0}};
	poll(fds, 3, (int)std::lround(seconds * 1000));
	uint64_t count;
	while (read(s.wakeFd, &count, sizeof count) > 0)
	{
	}
}
} // namespace

void ZelNative_wakeEventSource(void *)
{
	ZelNativeSystem &s = ZelNative_system();
	uint64_t one = 1;
	if (s.wakeFd >= 0 && write(s.wakeFd, &one, sizeof one) < 0)
	{
		// Full counter: the loop is awake anyway.
	}
}

void ZelNative_installEventSource(void)
{
	ZelEventLoopSource source = {pump, waitForEvents, ZelNative_wakeEventSource, nullptr, 0.01};
	ZelEventLoop_setEventSource(&source);
}

namespace
{
// --- events

ZelNativeEvent mouseEvent(ZelNativeEventType type, uint32_t sdlWindowId, int x, int y)
{
	ZelNativeEvent event;
	event.type = type;
	event.window = ZelNative_system().windowForSdl(sdlWindowId);
	event.modifierFlags = ZelNative_modifierFlagsOfSdl(SDL_GetModState());
	event.timestamp = ZelLogGetTime();
	// Without a window there is no scale or height to convert with, so x and y are left as the
	// event was made.
	if (event.window)
	{
		int width = 0, height = 0;
		event.window->drawableSize(&width, &height);
		double scale = event.window->backingScaleFactor();
		event.x = x / scale;
		// SDL counts y down from the top, menu bar included; the event counts points up from the
		// bottom. With height 600, a menu bar of 40 and scale 2, y = 140 gives (600 + 40 - 140) /
		// 2 = 250, and y = 20 gives 310, above the 300 points of content.
		event.y = (height + event.window->state->menuBarPixels - y) / scale;
	}
	return event;
}

void deliverMouse(ZelNativeEvent &event)
{
	// Monitors also see events that belong to no window; only the delivery below needs one.
	if (!runMonitors(event))
		return;
	if (event.window && event.window->delegate())
		event.window->delegate()->nativeWindowMouseEvent(event);
}

void dispatchSdlEvent(const SDL_Event &e)
{
	ZelNativeSystem &s = ZelNative_system();
	switch (e.type)
	{
	case SDL_WINDOWEVENT:
	{
		ZelNativeWindow *window = s.windowForSdl(e.window.windowID);
		if (!window)
			return;
		switch (e.window.event)
		{
		case SDL_WINDOWEVENT_EXPOSED:
		case SDL_WINDOWEVENT_SHOWN:
		case SDL_WINDOWEVENT_SIZE_CHANGED:
			window->setNeedsDisplay();
			break;
		case SDL_WINDOWEVENT_FOCUS_GAINED:
			// The exchange returns the old value, so the delegate hears only a real change and a
			// repeated focus event is not reported twice. Losing focus works the same way.
			if (!window->state->key.exchange(true) && window->delegate())
				window->delegate()->nativeWindowDidBecomeMain();
			break;
		case SDL_WINDOWEVENT_FOCUS_LOST:
			ZelNativeInput_windowLostFocus(window);
			if (window->state->key.exchange(false) && window->delegate())
				window->delegate()->nativeWindowDidResignMain();
			break;
		case SDL_WINDOWEVENT_ENTER:
			// SDL has one current cursor for all windows, so the window entered has to set its own
			// again.
			ZelNative_showCursor(window->state->cursor);
			if (window->delegate())
				window->delegate()->nativeWindowPointerEntered();
			break;
		case SDL_WINDOWEVENT_LEAVE:
			if (window->delegate())
				window->delegate()->nativeWindowPointerExited();
			break;
		case SDL_WINDOWEVENT_CLOSE:
			// The window is not closed here; the delegate decides.
			if (window->delegate())
				window->delegate()->nativeWindowCloseRequested();
			break;
		default:
			break;
		}
		return;
	}
	case SDL_KEYDOWN:
	case SDL_KEYUP:
	{
		// A press or release that is refused goes no further, not even to the monitors.
		if (!ZelNativeInput_admit(ZelNativePressLedger::Kind::Key, e.key.keysym.scancode,
		                          e.type == SDL_KEYDOWN ? ZelNativePressLedger::Phase::Press
		                                                : ZelNativePressLedger::Phase::Release))
			return;
		ZelNativeEvent event;
		event.type = e.type == SDL_KEYDOWN ? ZelNativeEventKeyDown : ZelNativeEventKeyUp;
		event.window = s.windowForSdl(e.key.windowID);
		event.modifierFlags = ZelNative_modifierFlagsOfSdl(e.key.keysym.mod);
		event.keyCode = ZelNative_keyCodeForScancode(e.key.keysym.scancode);
		SDL_Keycode sym = e.key.keysym.sym;
		// Only printable ASCII is passed on. SDL's key symbol ignores Shift, so Shift+A still
		// gives "a", with Shift in the modifier flags.
		if (sym >= 32 && sym < 127)
			event.characters = std::string(1, (char)sym);
		event.isRepeat = e.key.repeat != 0;
		event.timestamp = ZelLogGetTime();
		if (!runMonitors(event))
			return;
		// Key releases end with the monitors; menus and windows are given presses only.
		if (event.type == ZelNativeEventKeyDown)
		{
			ZelAppMenu menu = ZelApp_getMenu();
			if (menu && ZelNative_runKeyEquivalent(*menu, event))
				return;
			if (event.window && event.window->delegate())
				event.window->delegate()->nativeWindowKeyDown(event);
		}
		return;
	}
	case SDL_MOUSEBUTTONDOWN:
	case SDL_MOUSEBUTTONUP:
	{
		bool down = e.type == SDL_MOUSEBUTTONDOWN;
		if (!ZelNativeInput_admit(ZelNativePressLedger::Kind::MouseButton, e.button.button,
		                          down ? ZelNativePressLedger::Phase::Press : ZelNativePressLedger::Phase::Release))
			return;
		ZelNativeEventType type;
		int number;
		switch (e.button.button)
		{
		case SDL_BUTTON_LEFT:
			type = down ? ZelNativeEventLeftMouseDown : ZelNativeEventLeftMouseUp;
			number = 0;
			break;
		case SDL_BUTTON_RIGHT:
			type = down ? ZelNativeEventRightMouseDown : ZelNativeEventRightMouseUp;
			number = 1;
			break;
		default:
			type = down ? ZelNativeEventOtherMouseDown : ZelNativeEventOtherMouseUp;
			// SDL numbers the buttons left 1, middle 2, right 3, then 4 and up. With left as 0 and
			// right as 1, middle stays 2 and SDL's 4 becomes 3.
			number = e.button.button == SDL_BUTTON_MIDDLE ? 2 : e.button.button - 1;
			break;
		}
		ZelNativeEvent event = mouseEvent(type, e.button.windowID, e.button.x, e.button.y);
		event.buttonNumber = number;
		event.clickCount = e.button.clicks;
		deliverMouse(event);
		return;
	}
	case SDL_MOUSEMOTION:
	{
		uint32_t buttons = e.motion.state;
		// When several buttons are held, left wins over right and right over the others, so a drag
		// has one type.
		ZelNativeEventType type = (buttons & SDL_BUTTON_LMASK)   ? ZelNativeEventLeftMouseDragged
		                          : (buttons & SDL_BUTTON_RMASK) ? ZelNativeEventRightMouseDragged
		                          : buttons                      ? ZelNativeEventOtherMouseDragged
		                                                         : ZelNativeEventMouseMoved;
		ZelNativeEvent event = mouseEvent(type, e.motion.windowID, e.motion.x, e.motion.y);
		// The deltas stay in SDL's units: at scale 2 an xrel of 10 is passed as 10, while event.x
		// changes by 5.
		event.deltaX = e.motion.xrel;
		event.deltaY = e.motion.yrel;
		deliverMouse(event);
		return;
	}
	case SDL_MOUSEWHEEL:
	{
		int x = 0, y = 0;
		// The position is where SDL has the pointer now, not where it was when the wheel turned.
		SDL_GetMouseState(&x, &y);
		ZelNativeEvent event = mouseEvent(ZelNativeEventScrollWheel, e.wheel.windowID, x, y);
		// Only the horizontal sign is turned: a preciseX of 1.5 becomes -1.5, while preciseY is
		// passed as it is.
		event.deltaX = -e.wheel.preciseX;
		event.deltaY = e.wheel.preciseY;
		deliverMouse(event);
		return;
	}
	default:
		return;
	}
}

void dispatchOwnEvent(XEvent &xe)
{
	ZelNativeSystem &s = ZelNative_system();
	// The first handler to return true takes the event, and those after it are not asked.
	if (ZelNative_handleDragEvent(xe) || ZelNativeInput_handleOwnEvent(xe) || ZelNativeInput_handleKeptPointer(xe) ||
	    ZelNative_handleMenuBarEvent(xe))
		return;
	ZelNativeWindow *window = s.windowForX(xe.xany.window);
	if (!window)
		return;
	switch (xe.type)
	{
	case ConfigureNotify:
	{
		// The old rectangle must be read before the refresh. The new one is read after the menu
		// bar update, so a change made there counts as well.
		ZelNativeRect before = window->state->content.load();
		ZelNative_refreshContentRect(window);
		ZelNative_updateMenuBar(window);
		ZelNativeRect after = window->state->content.load();
		if (!window->delegate())
			return;
		// ConfigureNotify also comes for changes such as stacking order, which report nothing
		// here. A window that both grew and moved reports the resize first.
		if (after.width != before.width || after.height != before.height)
		{
			window->setNeedsDisplay();
			window->delegate()->nativeWindowDidResize();
		}
		if (after.x != before.x || after.y != before.y)
			window->delegate()->nativeWindowDidMove();
		return;
	}
	case PropertyNotify:
		if (xe.xproperty.atom == s.atom("_NET_FRAME_EXTENTS"))
			ZelNative_readFrameExtents(window);
		else if (xe.xproperty.atom == s.atom("_NET_WM_STATE"))
			ZelNative_windowStateChanged(window);
		return;
	case MapNotify:
		window->state->visible = true;
		// X need not keep what an unmapped window showed, so it is drawn anew.
		window->setNeedsDisplay();
		return;
	case UnmapNotify:
		window->state->visible = false;
		// A hidden window has lost its touches: they end here, whether or not
		// X still sends their ends.
		ZelNativeInput_windowLostTouches(window->state->xid);
		return;
	case DestroyNotify:
		// Only another client's: our own destroy forgets the window first.
		if (xe.xdestroywindow.window == window->state->xid)
			ZelNative_windowDestroyedElsewhere(window);
		return;
	default:
		return;
	}
}
} // namespace

// --- monitors, injected events, a pump by hand

uint64_t ZelNative_addLocalMonitor(uint64_t mask, ZelNativeEventHandler handler)
{
	ZEL_ASSERT_MAIN_THREAD();
	uint64_t id = nextMonitorId++;
	monitors.push_back({id, mask, std::move(handler)});
	return id;
}

void ZelNative_removeLocalMonitor(uint64_t monitor)
{
	ZEL_ASSERT_MAIN_THREAD();
	// An unknown id removes nothing.
	monitors.erase(std::remove_if(monitors.begin(), monitors.end(), [&](const Monitor &m) { return m.id == monitor; }),
	               monitors.end());
}

void ZelNative_injectEvent(ZelNativeEvent event)
{
	ZEL_ASSERT_MAIN_THREAD();
	// An injected event skips the press admission that SDL's buttons and keys pass. Whatever its
	// type, it goes to the monitors and then to the window's mouse handler.
	deliverMouse(event);
}

int ZelNative_pumpEvents(void)
{
	ZEL_ASSERT_MAIN_THREAD();
	// This is the loop's own pump, display pass included; it does not wait, and returns the number
	// of events handled.
	return pump(nullptr);
}
