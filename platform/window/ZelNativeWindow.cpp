// The window system on SDL2 and Xlib.
//
// SDL makes the windows with their EGL contexts and reports input; our own X
// connection sets what SDL leaves alone (Motif hints, size and aspect hints,
// EWMH states and levels) and watches the windows' geometry, frame extents
// and state, so that its view of each window is the server's. Both
// connections are pumped on the main thread by the event loop's event
// source; a display pass follows every pump.
//
// When the X server goes away (it was killed, the desktop session ended),
// Xlib would end the process from whichever thread found out. Both
// connections have an exit handler of ours instead: the loss is logged once,
// the windows are told, and from then on the windows keep their state but
// nothing talks to X, SDL's windows or their GL contexts; the program goes on
// as one started without a display.
#include "ZelNativeInput.h"
#include "ZelNativeInternal.h"

#include "ZelApp.h"
#include "ZelEventLoop.h"
#include "ZelGlContext.h"
#include "ZelLog.h"
#include "ZelRules.h"
#include "ZelRuntimeState.h"
#include "ZelX11.h"

#include <SDL2/SDL_syswm.h>
#include <X11/Xatom.h>
#include <X11/extensions/Xrandr.h>
#include <xcb/xcb.h>

#include <algorithm>
#include <cmath>
#include <dlfcn.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

namespace
{
// --- errors on our own connection are recorded, never fatal

XErrorHandler previousErrorHandler = nullptr;
std::atomic<int> lastOwnError{0};

int onXError(Display *display, XErrorEvent *error)
{
	ZelNativeSystem &s = ZelNative_system();
	if (display == s.x)
	{
		lastOwnError = error->error_code;
		ZEL_DEBUG_LOG("X error %d on request %d.", error->error_code, error->request_code);
		return 0;
	}
	// SDL's connection asks about a window while handling its events; a
	// window closed in the meantime is gone by then, and the server's
	// answer must not end the process.
	if (s.sdlDisplay && display == s.sdlDisplay && (error->error_code == BadWindow || error->error_code == BadDrawable))
	{
		ZEL_DEBUG_LOG("X error %d on request %d on the window system's connection.", error->error_code,
		              error->request_code);
		return 0;
	}
	return previousErrorHandler ? previousErrorHandler(display, error) : 0;
}

// --- a lost X server

// Whether the X server went away (any thread).
bool displayLost()
{
	return ZelNative_system().lost.load();
}

XIOErrorHandler previousIOErrorHandler = nullptr;

// Xlib's message on a lost connection, kept for connections not ours: for
// ours, onDisplayLost says it.
int onIOError(Display *display)
{
	ZelNativeSystem &s = ZelNative_system();
	if (display == s.x || (s.sdlDisplay && display == s.sdlDisplay))
		return 0;
	return previousIOErrorHandler ? previousIOErrorHandler(display) : 0;
}

void wake(void *);

// In place of Xlib's exit, on the thread whose call found the server gone.
void onDisplayLost(Display *, void *)
{
	ZelNativeSystem &s = ZelNative_system();
	if (s.lost.exchange(true))
		return;
	const char *name = getenv("DISPLAY");
	ZEL_LOG("Error: The X display \"%s\" went away; the program goes on without its window.", name ? name : "");
	wake(nullptr);
}

// Mesa's software rasteriser shows a frame in a window by sending the image
// in requests no longer than the connection's maximum request length. On a
// connection that has failed, xcb answers 0 for that length, and Mesa's
// count of lines a request comes out wrong (-1 for a window 1024 pixels
// wide): the swap sends nothing and goes round for minutes of a whole core,
// or without end. A frame the layer swapped as the server went (Mesa finds
// out in the swap itself, before Xlib tells us) did so, and the window's
// close, which waits for that frame, hung the program's stop. On a failed
// connection every request is dropped anyway: the length every server takes
// lets Mesa's loop end at once. Defined in this library, which programs load
// before libxcb, so that Mesa's calls come here.
extern "C" uint32_t xcb_get_maximum_request_length(xcb_connection_t *connection)
{
	using Next = uint32_t (*)(xcb_connection_t *);
	static const Next next = reinterpret_cast<Next>(dlsym(RTLD_NEXT, "xcb_get_maximum_request_length"));
	uint32_t length = next ? next(connection) : 0;
	return length != 0 ? length : 65535;
}

// The main thread's part: the windows are told, and the event source waits
// for wake-ups alone.
void takeDisplayLoss()
{
	ZelNativeSystem &s = ZelNative_system();
	if (!s.lost || !s.available)
		return;
	s.available = false;
	std::vector<ZelNativeWindow *> windows = s.windows;
	for (ZelNativeWindow *window : windows)
		if (window->delegate())
			window->delegate()->nativeWindowDisplayLost();
}

double testBackingScale()
{
	static double scale = []
	{
		const char *setting = getenv("ZEL_TEST_BACKING_SCALE");
		double value = setting ? atof(setting) : 1;
		return value >= 1 && value <= 4 ? value : 1;
	}();
	return scale;
}

// --- key codes by keyboard position

uint16_t keyCodeForScancode(SDL_Scancode scancode)
{
	static const std::map<SDL_Scancode, uint16_t> codes = {
	    {SDL_SCANCODE_A, 0},        {SDL_SCANCODE_S, 1},          {SDL_SCANCODE_D, 2},
	    {SDL_SCANCODE_F, 3},        {SDL_SCANCODE_H, 4},          {SDL_SCANCODE_G, 5},
	    {SDL_SCANCODE_Z, 6},        {SDL_SCANCODE_X, 7},          {SDL_SCANCODE_C, 8},
	    {SDL_SCANCODE_V, 9},        {SDL_SCANCODE_B, 11},         {SDL_SCANCODE_Q, 12},
	    {SDL_SCANCODE_W, 13},       {SDL_SCANCODE_E, 14},         {SDL_SCANCODE_R, 15},
	    {SDL_SCANCODE_Y, 16},       {SDL_SCANCODE_T, 17},         {SDL_SCANCODE_1, 18},
	    {SDL_SCANCODE_2, 19},       {SDL_SCANCODE_3, 20},         {SDL_SCANCODE_4, 21},
	    {SDL_SCANCODE_6, 22},       {SDL_SCANCODE_5, 23},         {SDL_SCANCODE_EQUALS, 24},
	    {SDL_SCANCODE_9, 25},       {SDL_SCANCODE_7, 26},         {SDL_SCANCODE_MINUS, 27},
	    {SDL_SCANCODE_8, 28},       {SDL_SCANCODE_0, 29},         {SDL_SCANCODE_RIGHTBRACKET, 30},
	    {SDL_SCANCODE_O, 31},       {SDL_SCANCODE_U, 32},         {SDL_SCANCODE_LEFTBRACKET, 33},
	    {SDL_SCANCODE_I, 34},       {SDL_SCANCODE_P, 35},         {SDL_SCANCODE_RETURN, 36},
	    {SDL_SCANCODE_L, 37},       {SDL_SCANCODE_J, 38},         {SDL_SCANCODE_APOSTROPHE, 39},
	    {SDL_SCANCODE_K, 40},       {SDL_SCANCODE_SEMICOLON, 41}, {SDL_SCANCODE_BACKSLASH, 42},
	    {SDL_SCANCODE_COMMA, 43},   {SDL_SCANCODE_SLASH, 44},     {SDL_SCANCODE_N, 45},
	    {SDL_SCANCODE_M, 46},       {SDL_SCANCODE_PERIOD, 47},    {SDL_SCANCODE_TAB, 48},
	    {SDL_SCANCODE_SPACE, 49},   {SDL_SCANCODE_GRAVE, 50},     {SDL_SCANCODE_BACKSPACE, 51},
	    {SDL_SCANCODE_ESCAPE, 53},  {SDL_SCANCODE_F5, 96},        {SDL_SCANCODE_F6, 97},
	    {SDL_SCANCODE_F7, 98},      {SDL_SCANCODE_F3, 99},        {SDL_SCANCODE_F8, 100},
	    {SDL_SCANCODE_F9, 101},     {SDL_SCANCODE_F11, 103},      {SDL_SCANCODE_F10, 109},
	    {SDL_SCANCODE_F12, 111},    {SDL_SCANCODE_HOME, 115},     {SDL_SCANCODE_PAGEUP, 116},
	    {SDL_SCANCODE_DELETE, 117}, {SDL_SCANCODE_F4, 118},       {SDL_SCANCODE_END, 119},
	    {SDL_SCANCODE_F2, 120},     {SDL_SCANCODE_PAGEDOWN, 121}, {SDL_SCANCODE_F1, 122},
	    {SDL_SCANCODE_LEFT, 123},   {SDL_SCANCODE_RIGHT, 124},    {SDL_SCANCODE_DOWN, 125},
	    {SDL_SCANCODE_UP, 126},
	};
	auto found = codes.find(scancode);
	return found == codes.end() ? 0xffff : found->second;
}

uint64_t modifierFlags(uint16_t mod)
{
	uint64_t flags = 0;
	if (mod & KMOD_SHIFT)
		flags |= ZelNativeModifierShift;
	if (mod & KMOD_CTRL)
		flags |= ZelNativeModifierControl;
	if (mod & KMOD_ALT)
		flags |= ZelNativeModifierAlt;
	if (mod & KMOD_GUI)
		flags |= ZelNativeModifierSuper;
	if (mod & KMOD_CAPS)
		flags |= ZelNativeModifierCapsLock;
	return flags;
}

// --- monitors

struct Monitor
{
	uint64_t id;
	uint64_t mask;
	ZelNativeEventHandler handler;
};
std::vector<Monitor> monitors;
uint64_t nextMonitorId = 1;

// Runs the monitors over an event; false when one consumed it.
bool runMonitors(ZelNativeEvent &event)
{
	uint64_t bit = 1ull << event.type;
	// A copy: a handler may add or remove monitors.
	std::vector<Monitor> current = monitors;
	for (Monitor &monitor : current)
		if ((monitor.mask & bit) && !monitor.handler(event))
			return false;
	return true;
}

// --- menus: key equivalents, Command typed as Control

bool runKeyEquivalent(const std::vector<ZelAppMenuItem> &items, const ZelNativeEvent &event)
{
	const uint64_t relevant =
	    ZelNativeModifierShift | ZelNativeModifierControl | ZelNativeModifierAlt | ZelNativeModifierSuper;
	for (const ZelAppMenuItem &item : items)
	{
		if (!item.submenu.empty() && runKeyEquivalent(item.submenu, event))
			return true;
		if (item.keyEquivalent.empty() || !item.enabled || !item.action)
			continue;
		uint64_t mask = item.keyEquivalentModifierMask;
		uint64_t wanted =
		    (mask & ZelNativeModifierShift) | (mask & ZelNativeModifierAlt) |
		    ((mask & (ZelNativeModifierSuper | ZelNativeModifierControl)) ? (uint64_t)ZelNativeModifierControl : 0);
		if ((event.modifierFlags & relevant) != wanted)
			continue;
		std::string typed = event.characters;
		std::string key = item.keyEquivalent;
		std::transform(key.begin(), key.end(), key.begin(), ::tolower);
		if (typed == key)
		{
			item.action();
			return true;
		}
	}
	return false;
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
		if (window->state->needsDisplay.exchange(false) && window->delegate())
			window->delegate()->nativeWindowDisplay();
	}
}

int pump(void *)
{
	ZelNativeSystem &s = ZelNative_system();
	takeDisplayLoss();
	if (!s.available)
		return 0;
	int handled = 0;
	SDL_Event e;
	while (SDL_PollEvent(&e))
	{
		dispatchSdlEvent(e);
		++handled;
		handled += ZelNativeInput_deliverPending();
	}
	handled += ZelNativeInput_deliverPending();
	while (XPending(s.x))
	{
		XEvent xe;
		XNextEvent(s.x, &xe);
		dispatchOwnEvent(xe);
		++handled;
	}
	if (displayLost())
	{
		takeDisplayLoss();
		return handled;
	}
	displayPass();
	return handled;
}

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
	if (!s.available || displayLost())
	{
		// Without a display, only for a wake-up.
		pollfd fd = {s.wakeFd, POLLIN, 0};
		if (s.wakeFd >= 0)
			poll(&fd, 1, (int)std::lround(seconds * 1000));
		uint64_t count;
		while (s.wakeFd >= 0 && read(s.wakeFd, &count, sizeof count) > 0)
		{
		}
		return;
	}
	if (anyNeedsDisplay())
		return;
	// SDL's connection is known once its first window is made; until then
	// (the window system is ready a moment before the first window) only
	// ours is watched.
	Display *sdl = s.sdlDisplay;
	XFlush(s.x);
	if (sdl)
		XFlush(sdl);
	if (XEventsQueued(s.x, QueuedAlready) || (sdl && XEventsQueued(sdl, QueuedAlready)) ||
	    SDL_HasEvents(SDL_FIRSTEVENT, SDL_LASTEVENT))
		return;
	pollfd fds[3] = {
	    {ConnectionNumber(s.x), POLLIN, 0}, {sdl ? ConnectionNumber(sdl) : -1, POLLIN, 0}, {s.wakeFd, POLLIN, 0}};
	poll(fds, 3, (int)std::lround(seconds * 1000));
	uint64_t count;
	while (read(s.wakeFd, &count, sizeof count) > 0)
	{
	}
}

void wake(void *)
{
	ZelNativeSystem &s = ZelNative_system();
	uint64_t one = 1;
	if (s.wakeFd >= 0 && write(s.wakeFd, &one, sizeof one) < 0)
	{
		// Full counter: the loop is awake anyway.
	}
}

void initialize(bool withWindows)
{
	if (!withWindows)
		return;
	ZelNativeSystem &s = ZelNative_system();
	const char *display = getenv("DISPLAY");
	if (display && *display && !(s.x = ZelX11_openDisplay(display)) && ZelRuntimeState::isAnyStopRequested())
	{
		ZEL_LOG("Asked to stop while opening X display \"%s\"; the program stops without its window.", display);
		return;
	}
	if (!s.x)
	{
		ZEL_LOG("Error: No X display could be reached (DISPLAY is %s%s%s); the program goes on without its window.",
		        display ? "\"" : "", display ? display : "unset", display ? "\"" : "");
		return;
	}
	SDL_SetHint(SDL_HINT_NO_SIGNAL_HANDLERS, "1");
	SDL_SetHint(SDL_HINT_VIDEO_X11_FORCE_EGL, "1");
	SDL_SetHint(SDL_HINT_VIDEODRIVER, "x11");
	SDL_SetHint(SDL_HINT_MOUSE_FOCUS_CLICKTHROUGH, "1");
	SDL_SetHint(SDL_HINT_VIDEO_X11_NET_WM_BYPASS_COMPOSITOR, "0");
	SDL_SetHint(SDL_HINT_VIDEO_MINIMIZE_ON_FOCUS_LOSS, "0");
	// Clicks in a row: within the double-click interval, on the same spot.
	SDL_SetHint(SDL_HINT_MOUSE_DOUBLE_CLICK_TIME,
	            std::to_string(std::lround(ZelNative_doubleClickInterval() * 1000)).c_str());
	SDL_SetHint(SDL_HINT_MOUSE_DOUBLE_CLICK_RADIUS, "4");
	if (SDL_InitSubSystem(SDL_INIT_VIDEO) != 0)
	{
		ZEL_LOG("Error: Couldn't start the window system on X display \"%s\": %s; the program goes on without its "
		        "window.",
		        display, SDL_GetError());
		XCloseDisplay(s.x);
		s.x = nullptr;
		return;
	}
	// Drags are ours (through a proxy window on our connection), not SDL's.
	SDL_EventState(SDL_DROPFILE, SDL_DISABLE);
	SDL_EventState(SDL_DROPTEXT, SDL_DISABLE);
	SDL_EventState(SDL_DROPBEGIN, SDL_DISABLE);
	SDL_EventState(SDL_DROPCOMPLETE, SDL_DISABLE);
	SDL_GL_SetAttribute(SDL_GL_CONTEXT_PROFILE_MASK, SDL_GL_CONTEXT_PROFILE_COMPATIBILITY);
	SDL_GL_SetAttribute(SDL_GL_CONTEXT_MAJOR_VERSION, 2);
	SDL_GL_SetAttribute(SDL_GL_CONTEXT_MINOR_VERSION, 1);
	SDL_GL_SetAttribute(SDL_GL_RED_SIZE, 8);
	SDL_GL_SetAttribute(SDL_GL_GREEN_SIZE, 8);
	SDL_GL_SetAttribute(SDL_GL_BLUE_SIZE, 8);
	SDL_GL_SetAttribute(SDL_GL_DOUBLEBUFFER, 1);
	SDL_GL_SetAttribute(SDL_GL_DEPTH_SIZE, 0);
	// Installed after SDL's, so that errors on our connection never reach
	// SDL's handler or Xlib's default one, which would end the process.
	previousErrorHandler = XSetErrorHandler(onXError);
	previousIOErrorHandler = XSetIOErrorHandler(onIOError);
	XSetIOErrorExitHandler(s.x, onDisplayLost, nullptr);
	s.root = DefaultRootWindow(s.x);
	XSelectInput(s.x, s.root, PropertyChangeMask);
	s.wakeFd = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
	s.available = true;
	ZelEventLoopSource source = {pump, waitForEvents, wake, nullptr, 0.01};
	ZelEventLoop_setEventSource(&source);
}

// Xlib's calls made from several threads need this before any other.
struct Registration
{
	Registration()
	{
		XInitThreads();
		ZelApp_setInitializer(initialize);
	}
} registration;

// --- windows

Window xWindowOf(SDL_Window *sdl)
{
	SDL_SysWMinfo info;
	SDL_VERSION(&info.version);
	if (!SDL_GetWindowWMInfo(sdl, &info) || info.subsystem != SDL_SYSWM_X11)
		return 0;
	ZelNativeSystem &s = ZelNative_system();
	if (!s.sdlDisplay)
		XSetIOErrorExitHandler(info.info.x11.display, onDisplayLost, nullptr);
	s.sdlDisplay = info.info.x11.display;
	return info.info.x11.window;
}

void refreshContentRect(ZelNativeWindow *window)
{
	ZelNativeSystem &s = ZelNative_system();
	Window child;
	int rx = 0, ry = 0;
	XWindowAttributes attributes;
	if (!XGetWindowAttributes(s.x, window->state->xid, &attributes))
		return;
	XTranslateCoordinates(s.x, window->state->xid, s.root, 0, 0, &rx, &ry, &child);
	// The content is the window below its menu bar.
	int bar = std::min(window->state->menuBarPixels.load(), attributes.height - 1);
	window->state->content.store(ZelNative_rectFromRoot(rx, ry + bar, attributes.width, attributes.height - bar));
}

// The X window's rectangle in root pixels for a content rectangle: the
// content with the menu bar above it.
void windowRectToRoot(ZelNativeWindow *window, ZelNativeRect content, int *x, int *y, int *width, int *height)
{
	ZelNative_rectToRoot(content, x, y, width, height);
	int bar = window->state->menuBarPixels;
	*y -= bar;
	*height += bar;
}

void writeNormalHints(ZelNativeWindow *window)
{
	ZelNativeSystem &s = ZelNative_system();
	ZelNativeWindow::State &st = *window->state;
	double scale = window->backingScaleFactor();
	XSizeHints *hints = XAllocSizeHints();
	long supplied = 0;
	XGetWMNormalHints(s.x, st.xid, hints, &supplied);
	hints->flags &= ~(PAspect | PResizeInc | PMaxSize | PMinSize | PWinGravity | PBaseSize);
	// The menu bar is the base size: ratios and increments hold for the
	// content below it.
	int bar = st.menuBarPixels;
	hints->min_width = std::max(1, (int)std::lround(st.minWidth * scale));
	hints->min_height = std::max(1, (int)std::lround(st.minHeight * scale)) + bar;
	hints->flags |= PMinSize | PWinGravity;
	if (bar > 0)
	{
		hints->base_width = 0;
		hints->base_height = bar;
		hints->flags |= PBaseSize;
	}
	// The content's own position is what the program sets.
	hints->win_gravity = StaticGravity;
	if (!(st.styleMask & ZelNativeStyleResizable) && st.styleMask != 0)
	{
		ZelNativeRect content = st.content.load();
		hints->min_width = hints->max_width = (int)std::lround(content.width * scale);
		hints->min_height = hints->max_height = (int)std::lround(content.height * scale) + bar;
		hints->flags |= PMaxSize;
	}
	if (st.aspectWidth > 0 && st.aspectHeight > 0)
	{
		// Whole numbers of the same ratio, as the hints hold integers.
		double w = st.aspectWidth, h = st.aspectHeight;
		while ((std::floor(w) != w || std::floor(h) != h) && w < 1e6 && h < 1e6)
		{
			w *= 10;
			h *= 10;
		}
		hints->min_aspect.x = hints->max_aspect.x = (int)std::min(w, 2147483647.0);
		hints->min_aspect.y = hints->max_aspect.y = (int)std::min(h, 2147483647.0);
		hints->flags |= PAspect;
	}
	if (st.incrementWidth > 1 || st.incrementHeight > 1)
	{
		hints->width_inc = (int)std::lround(st.incrementWidth * scale);
		hints->height_inc = (int)std::lround(st.incrementHeight * scale);
		hints->flags |= PResizeInc;
	}
	XSetWMNormalHints(s.x, st.xid, hints);
	XFree(hints);
	XFlush(s.x);
}

void writeMotifHints(ZelNativeWindow *window)
{
	enum
	{
		FunctionsFlag = 1,
		DecorationsFlag = 2,
		FunctionResize = 2,
		FunctionMove = 4,
		FunctionMinimize = 8,
		FunctionMaximize = 16,
		DecorBorder = 2,
		DecorResizeHandle = 4,
		DecorTitle = 8,
		DecorMenu = 16,
		DecorMinimize = 32,
		DecorMaximize = 64,
	};
	ZelNativeSystem &s = ZelNative_system();
	uint64_t style = window->state->styleMask;
	long functions = FunctionMove, decorations = 0;
	if (style & ZelNativeStyleResizable)
	{
		functions |= FunctionResize;
		if (window->state->zoomEnabled)
			functions |= FunctionMaximize;
	}
	if (style & ZelNativeStyleMiniaturizable)
		functions |= FunctionMinimize;
	if (style & ZelNativeStyleTitled)
	{
		decorations = DecorBorder | DecorTitle | DecorMenu;
		if (style & ZelNativeStyleResizable)
			decorations |= DecorResizeHandle | (window->state->zoomEnabled ? DecorMaximize : 0);
		if (style & ZelNativeStyleMiniaturizable)
			decorations |= DecorMinimize;
	}
	// There is never a close function: the window closes only when its owner
	// closes it.
	long hints[5] = {FunctionsFlag | DecorationsFlag, functions, decorations, 0, 0};
	Atom motif = s.atom("_MOTIF_WM_HINTS");
	XChangeProperty(s.x, window->state->xid, motif, motif, 32, PropModeReplace, (unsigned char *)hints, 5);
	XFlush(s.x);
}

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

SDL_Cursor *cursorFor(ZelNativeCursor kind)
{
	static std::map<ZelNativeCursor, SDL_Cursor *> cursors;
	auto found = cursors.find(kind);
	if (found != cursors.end())
		return found->second;
	SDL_Cursor *cursor = nullptr;
	switch (kind)
	{
	case ZelNativeCursor::Hidden:
	{
		SDL_Surface *empty = SDL_CreateRGBSurfaceWithFormat(0, 1, 1, 32, SDL_PIXELFORMAT_ARGB8888);
		SDL_FillRect(empty, nullptr, 0);
		cursor = SDL_CreateColorCursor(empty, 0, 0);
		SDL_FreeSurface(empty);
		break;
	}
	case ZelNativeCursor::Crosshair:
		cursor = SDL_CreateSystemCursor(SDL_SYSTEM_CURSOR_CROSSHAIR);
		break;
	case ZelNativeCursor::OpenHand:
		cursor = SDL_CreateSystemCursor(SDL_SYSTEM_CURSOR_HAND);
		break;
	case ZelNativeCursor::ClosedHand:
		cursor = SDL_CreateSystemCursor(SDL_SYSTEM_CURSOR_SIZEALL);
		break;
	case ZelNativeCursor::IBeam:
		cursor = SDL_CreateSystemCursor(SDL_SYSTEM_CURSOR_IBEAM);
		break;
	case ZelNativeCursor::Circle:
	{
		// White at 0.75 filling a disc inset by 1, with a rim of black at 0.15
		// one point wide, antialiased by coverage.
		SDL_Surface *image = SDL_CreateRGBSurfaceWithFormat(0, 48, 48, 32, SDL_PIXELFORMAT_ARGB8888);
		auto *pixels = (uint32_t *)image->pixels;
		for (int y = 0; y < 48; ++y)
			for (int x = 0; x < 48; ++x)
			{
				double d = std::hypot(x + 0.5 - 24, y + 0.5 - 24);
				double fill = std::clamp(23 - d + 0.5, 0.0, 1.0);
				double rim = std::clamp(0.5 - std::fabs(d - 23) + 0.5, 0.0, 1.0);
				double fa = 0.75 * fill, ra = 0.15 * rim;
				double a = ra + fa * (1 - ra);
				double value = a > 0 ? (fa * (1 - ra)) / a : 0; // white under a black rim
				uint32_t A = (uint32_t)std::lround(a * 255), V = (uint32_t)std::lround(value * a * 255);
				pixels[y * (image->pitch / 4) + x] = (A << 24) | (V << 16) | (V << 8) | V;
			}
		cursor = SDL_CreateColorCursor(image, 24, 24);
		SDL_FreeSurface(image);
		break;
	}
	case ZelNativeCursor::Arrow:
	default:
		cursor = SDL_CreateSystemCursor(SDL_SYSTEM_CURSOR_ARROW);
		break;
	}
	cursors[kind] = cursor;
	return cursor;
}

void showCursor(ZelNativeCursor kind)
{
	SDL_SetCursor(cursorFor(kind));
	ZelNative_system().applicationCursor = kind;
}

// --- events

ZelNativeEvent mouseEvent(ZelNativeEventType type, uint32_t sdlWindowId, int x, int y)
{
	ZelNativeEvent event;
	event.type = type;
	event.window = ZelNative_system().windowForSdl(sdlWindowId);
	event.modifierFlags = modifierFlags(SDL_GetModState());
	event.timestamp = ZelLogGetTime();
	if (event.window)
	{
		int width = 0, height = 0;
		event.window->drawableSize(&width, &height);
		double scale = event.window->backingScaleFactor();
		event.x = x / scale;
		event.y = (height + event.window->state->menuBarPixels - y) / scale;
	}
	return event;
}

void deliverMouse(ZelNativeEvent &event)
{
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
			if (!window->state->key.exchange(true) && window->delegate())
				window->delegate()->nativeWindowDidBecomeMain();
			break;
		case SDL_WINDOWEVENT_FOCUS_LOST:
			if (window->state->key.exchange(false) && window->delegate())
				window->delegate()->nativeWindowDidResignMain();
			break;
		case SDL_WINDOWEVENT_ENTER:
			showCursor(window->state->cursor);
			break;
		default:
			break;
		}
		return;
	}
	case SDL_KEYDOWN:
	case SDL_KEYUP:
	{
		ZelNativeEvent event;
		event.type = e.type == SDL_KEYDOWN ? ZelNativeEventKeyDown : ZelNativeEventKeyUp;
		event.window = s.windowForSdl(e.key.windowID);
		event.modifierFlags = modifierFlags(e.key.keysym.mod);
		event.keyCode = keyCodeForScancode(e.key.keysym.scancode);
		SDL_Keycode sym = e.key.keysym.sym;
		if (sym >= 32 && sym < 127)
			event.characters = std::string(1, (char)sym);
		event.isRepeat = e.key.repeat != 0;
		event.timestamp = ZelLogGetTime();
		if (!runMonitors(event))
			return;
		if (event.type == ZelNativeEventKeyDown)
		{
			ZelAppMenu menu = ZelApp_getMenu();
			if (menu && runKeyEquivalent(*menu, event))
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
		ZelNativeEventType type = (buttons & SDL_BUTTON_LMASK)   ? ZelNativeEventLeftMouseDragged
		                          : (buttons & SDL_BUTTON_RMASK) ? ZelNativeEventRightMouseDragged
		                          : buttons                      ? ZelNativeEventOtherMouseDragged
		                                                         : ZelNativeEventMouseMoved;
		ZelNativeEvent event = mouseEvent(type, e.motion.windowID, e.motion.x, e.motion.y);
		event.deltaX = e.motion.xrel;
		event.deltaY = e.motion.yrel;
		deliverMouse(event);
		return;
	}
	case SDL_MOUSEWHEEL:
	{
		int x = 0, y = 0;
		SDL_GetMouseState(&x, &y);
		ZelNativeEvent event = mouseEvent(ZelNativeEventScrollWheel, e.wheel.windowID, x, y);
		event.deltaX = -e.wheel.preciseX;
		event.deltaY = e.wheel.preciseY;
		deliverMouse(event);
		return;
	}
	default:
		return;
	}
}

void readFrameExtents(ZelNativeWindow *window)
{
	std::vector<long> values;
	ZelNativeSystem &s = ZelNative_system();
	if (ZelNative_readLongs(window->state->xid, s.atom("_NET_FRAME_EXTENTS"), XA_CARDINAL, values, 4) &&
	    values.size() == 4)
		std::copy(values.begin(), values.end(), window->state->extents);
	else
		std::fill(window->state->extents, window->state->extents + 4, 0);
}

void dispatchOwnEvent(XEvent &xe)
{
	ZelNativeSystem &s = ZelNative_system();
	if (ZelNative_handleDragEvent(xe) || ZelNativeInput_handleOwnEvent(xe) || ZelNative_handleMenuBarEvent(xe))
		return;
	ZelNativeWindow *window = s.windowForX(xe.xany.window);
	if (!window)
		return;
	switch (xe.type)
	{
	case ConfigureNotify:
	{
		ZelNativeRect before = window->state->content.load();
		refreshContentRect(window);
		ZelNative_updateMenuBar(window);
		ZelNativeRect after = window->state->content.load();
		if (!window->delegate())
			return;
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
			readFrameExtents(window);
		else if (xe.xproperty.atom == s.atom("_NET_WM_STATE"))
		{
			std::vector<long> states;
			ZelNative_readLongs(window->state->xid, s.atom("_NET_WM_STATE"), XA_ATOM, states);
			bool full =
			    std::find(states.begin(), states.end(), (long)s.atom("_NET_WM_STATE_FULLSCREEN")) != states.end();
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
				writeNormalHints(window);
				if (kiosk)
					window->setContentRect(window->contentRect());
				else
				{
					refreshContentRect(window);
					window->setNeedsDisplay();
				}
			}
			if (window->delegate() && !kiosk)
				window->delegate()->nativeWindowFullScreenStateChanged(full);
		}
		return;
	case MapNotify:
		window->state->visible = true;
		window->setNeedsDisplay();
		return;
	case UnmapNotify:
		window->state->visible = false;
		// A hidden window has lost its touches: they end here, whether or not
		// X still sends their ends.
		ZelNativeInput_windowLostTouches(window->state->xid);
		return;
	default:
		return;
	}
}
} // namespace

// --- the system

ZelNativeSystem &ZelNative_system()
{
	static ZelNativeSystem *system = new ZelNativeSystem;
	return *system;
}

Atom ZelNativeSystem::atom(const char *name)
{
	std::lock_guard<std::mutex> lock(atomsMutex);
	auto found = atoms.find(name);
	if (found != atoms.end())
		return found->second;
	Atom a = XInternAtom(x, name, False);
	atoms[name] = a;
	return a;
}

ZelNativeWindow *ZelNativeSystem::windowForX(Window xid)
{
	for (ZelNativeWindow *window : windows)
		if (window->state->xid == xid)
			return window;
	return nullptr;
}

ZelNativeWindow *ZelNativeSystem::windowForSdl(uint32_t sdlWindowId)
{
	for (ZelNativeWindow *window : windows)
		if (SDL_GetWindowID(window->state->sdl) == sdlWindowId)
			return window;
	return nullptr;
}

void ZelNative_primaryRect(int *x, int *y, int *width, int *height)
{
	ZelNativeSystem &s = ZelNative_system();
	*x = *y = 0;
	*width = s.x ? DisplayWidth(s.x, DefaultScreen(s.x)) : 0;
	*height = s.x ? DisplayHeight(s.x, DefaultScreen(s.x)) : 0;
	if (!s.x)
		return;
	int count = 0;
	XRRMonitorInfo *monitors = XRRGetMonitors(s.x, s.root, True, &count);
	for (int i = 0; i < count; ++i)
		if (monitors[i].primary || i == 0)
		{
			*x = monitors[i].x;
			*y = monitors[i].y;
			*width = monitors[i].width;
			*height = monitors[i].height;
			if (monitors[i].primary)
				break;
		}
	if (monitors)
		XRRFreeMonitors(monitors);
}

ZelNativeRect ZelNative_rectFromRoot(double x, double y, double width, double height)
{
	int px, py, pw, ph;
	ZelNative_primaryRect(&px, &py, &pw, &ph);
	double scale = testBackingScale();
	return {(x - px) / scale, (py + ph - (y + height)) / scale, width / scale, height / scale};
}

void ZelNative_rectToRoot(ZelNativeRect rect, int *x, int *y, int *width, int *height)
{
	int px, py, pw, ph;
	ZelNative_primaryRect(&px, &py, &pw, &ph);
	double scale = testBackingScale();
	*width = (int)std::clamp(std::lround(rect.width * scale), 1l, 32767l);
	*height = (int)std::clamp(std::lround(rect.height * scale), 1l, 32767l);
	*x = (int)std::clamp(std::lround(rect.x * scale + px), -32768l, 32767l);
	*y = (int)std::clamp(std::lround(py + ph - rect.y * scale - *height), -32768l, 32767l);
}

bool ZelNative_readLongs(Window window, Atom property, Atom type, std::vector<long> &values, long maxItems)
{
	ZelNativeSystem &s = ZelNative_system();
	values.clear();
	Atom actualType;
	int actualFormat;
	unsigned long count = 0, remaining = 0;
	unsigned char *data = nullptr;
	if (XGetWindowProperty(s.x, window, property, 0, maxItems, False, type, &actualType, &actualFormat, &count,
	                       &remaining, &data) != Success ||
	    !data)
		return false;
	bool ok = actualFormat == 32 && actualType == type;
	if (ok)
		values.assign((long *)data, (long *)data + count);
	XFree(data);
	return ok;
}

void ZelNative_sendRootMessage(Window window, Atom type, long l0, long l1, long l2, long l3, long l4)
{
	ZelNativeSystem &s = ZelNative_system();
	XEvent event = {};
	event.xclient.type = ClientMessage;
	event.xclient.window = window;
	event.xclient.message_type = type;
	event.xclient.format = 32;
	event.xclient.data.l[0] = l0;
	event.xclient.data.l[1] = l1;
	event.xclient.data.l[2] = l2;
	event.xclient.data.l[3] = l3;
	event.xclient.data.l[4] = l4;
	XSendEvent(s.x, s.root, False, SubstructureRedirectMask | SubstructureNotifyMask, &event);
	XFlush(s.x);
}

bool ZelNative_isAvailable(void)
{
	return ZelNative_system().available;
}

std::vector<ZelNativeScreen> ZelNative_screens(void)
{
	ZEL_ASSERT_MAIN_THREAD();
	ZelNativeSystem &s = ZelNative_system();
	std::vector<ZelNativeScreen> screens;
	if (!s.available)
		return screens;
	// The work area of the first desktop, which panels leave free.
	std::vector<long> work;
	bool haveWork = ZelNative_readLongs(s.root, s.atom("_NET_WORKAREA"), XA_CARDINAL, work, 4) && work.size() >= 4;
	int count = 0;
	XRRMonitorInfo *monitors = XRRGetMonitors(s.x, s.root, True, &count);
	auto add = [&](int index, int x, int y, int w, int h)
	{
		ZelNativeScreen screen;
		screen.id = index;
		screen.monitorIndex = index;
		screen.frame = ZelNative_rectFromRoot(x, y, w, h);
		int vx = x, vy = y, vr = x + w, vb = y + h;
		if (haveWork)
		{
			vx = std::max<int>(x, work[0]);
			vy = std::max<int>(y, work[1]);
			vr = std::min<int>(x + w, work[0] + work[2]);
			vb = std::min<int>(y + h, work[1] + work[3]);
			if (vr <= vx || vb <= vy)
				vx = x, vy = y, vr = x + w, vb = y + h;
		}
		screen.visibleFrame = ZelNative_rectFromRoot(vx, vy, vr - vx, vb - vy);
		if (index >= 0 && monitors && monitors[index].primary)
			screens.insert(screens.begin(), screen);
		else
			screens.push_back(screen);
	};
	for (int i = 0; i < count; ++i)
		add(i, monitors[i].x, monitors[i].y, monitors[i].width, monitors[i].height);
	if (monitors)
		XRRFreeMonitors(monitors);
	if (screens.empty())
		add(-1, 0, 0, DisplayWidth(s.x, DefaultScreen(s.x)), DisplayHeight(s.x, DefaultScreen(s.x)));
	return screens;
}

double ZelNative_firstScreenHeight(void)
{
	ZEL_ASSERT_MAIN_THREAD();
	std::vector<ZelNativeScreen> screens = ZelNative_screens();
	return screens.empty() ? 0 : screens[0].frame.height;
}

void ZelNative_mouseLocation(double *x, double *y)
{
	ZEL_ASSERT_MAIN_THREAD();
	ZelNativeSystem &s = ZelNative_system();
	*x = *y = 0;
	if (!s.available)
		return;
	Window rootReturn, child;
	int rx = 0, ry = 0, wx, wy;
	unsigned int mask;
	XQueryPointer(s.x, s.root, &rootReturn, &child, &rx, &ry, &wx, &wy, &mask);
	ZelNativeRect point = ZelNative_rectFromRoot(rx, ry, 0, 0);
	*x = point.x;
	*y = point.y;
}

bool ZelNative_isLeftButtonDown(void)
{
	ZEL_ASSERT_MAIN_THREAD();
	ZelNativeSystem &s = ZelNative_system();
	if (!s.available)
		return false;
	Window rootReturn, child;
	int rx, ry, wx, wy;
	unsigned int mask = 0;
	XQueryPointer(s.x, s.root, &rootReturn, &child, &rx, &ry, &wx, &wy, &mask);
	return (mask & Button1Mask) != 0;
}

ZelNativeWindow *ZelNative_keyWindow(void)
{
	ZEL_ASSERT_MAIN_THREAD();
	for (ZelNativeWindow *window : ZelNative_system().windows)
		if (window->state->key)
			return window;
	return nullptr;
}

void ZelNative_cycleWindows(void)
{
	ZEL_ASSERT_MAIN_THREAD();
	std::vector<ZelNativeWindow *> shown;
	for (ZelNativeWindow *window : ZelNative_system().windows)
		if (window->isVisible())
			shown.push_back(window);
	if (shown.size() < 2)
		return;
	auto key = std::find_if(shown.begin(), shown.end(), [](ZelNativeWindow *window) { return window->isKey(); });
	size_t next = key == shown.end() ? 0 : (size_t)(key - shown.begin() + 1) % shown.size();
	shown[next]->orderFront();
	shown[next]->makeKey();
}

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
	monitors.erase(std::remove_if(monitors.begin(), monitors.end(), [&](const Monitor &m) { return m.id == monitor; }),
	               monitors.end());
}

bool ZelNative_performKeyEquivalent(const ZelNativeEvent &event)
{
	ZEL_ASSERT_MAIN_THREAD();
	ZelAppMenu menu = ZelApp_getMenu();
	return menu && runKeyEquivalent(*menu, event);
}

void ZelNative_injectEvent(ZelNativeEvent event)
{
	ZEL_ASSERT_MAIN_THREAD();
	deliverMouse(event);
}

namespace
{
unsigned int pointerMask()
{
	ZelNativeSystem &s = ZelNative_system();
	if (!s.available)
		return 0;
	Window rootReturn, child;
	int rx, ry, wx, wy;
	unsigned int mask = 0;
	XQueryPointer(s.x, s.root, &rootReturn, &child, &rx, &ry, &wx, &wy, &mask);
	return mask;
}
} // namespace

uint64_t ZelNative_modifierFlagsOfState(unsigned int state)
{
	uint64_t flags = 0;
	if (state & ShiftMask)
		flags |= ZelNativeModifierShift;
	if (state & ControlMask)
		flags |= ZelNativeModifierControl;
	if (state & Mod1Mask)
		flags |= ZelNativeModifierAlt;
	if (state & Mod4Mask)
		flags |= ZelNativeModifierSuper;
	if (state & LockMask)
		flags |= ZelNativeModifierCapsLock;
	return flags;
}

uint64_t ZelNative_currentModifierFlags(void)
{
	return ZelNative_modifierFlagsOfState(pointerMask());
}

unsigned int ZelNative_pressedMouseButtons(void)
{
	unsigned int mask = pointerMask();
	return (mask & Button1Mask ? 1u : 0) | (mask & Button3Mask ? 2u : 0) | (mask & Button2Mask ? 4u : 0);
}

double ZelNative_doubleClickInterval(void)
{
	return 0.5;
}

int ZelNative_pumpEvents(void)
{
	ZEL_ASSERT_MAIN_THREAD();
	return pump(nullptr);
}

// --- windows

ZelNativeWindow *ZelNativeWindow::create(ZelNativeRect contentRect, uint64_t styleMask,
                                         ZelNativeWindowDelegate *delegate, bool withMenuBar)
{
	ZEL_ASSERT_MAIN_THREAD();
	ZelNativeSystem &s = ZelNative_system();
	if (!s.available)
		return nullptr;
	// The window has its final size before its GL surface is made: a surface
	// keeps the size it was made with until its first swap.
	int bar = withMenuBar && styleMask != 0 ? ZelNative_menuBarHeight() : 0;
	int x, y, width, height;
	ZelNative_rectToRoot(contentRect, &x, &y, &width, &height);
	y -= bar;
	height += bar;
	SDL_Window *sdl =
	    SDL_CreateWindow("", x, y, width, height, SDL_WINDOW_OPENGL | SDL_WINDOW_RESIZABLE | SDL_WINDOW_HIDDEN);
	if (!sdl)
	{
		ZEL_LOG("Error: Couldn't make a window: %s", SDL_GetError());
		return nullptr;
	}
	SDL_GLContext gl = SDL_GL_CreateContext(sdl);
	if (!gl)
	{
		ZEL_LOG("Error: Couldn't make the window's OpenGL context: %s", SDL_GetError());
		SDL_DestroyWindow(sdl);
		return nullptr;
	}
	SDL_GL_SetSwapInterval(0);
	SDL_GL_MakeCurrent(sdl, nullptr);

	auto *window = new ZelNativeWindow;
	window->state = std::make_unique<State>();
	window->delegateObject = delegate;
	State &st = *window->state;
	st.sdl = sdl;
	st.gl = gl;
	st.xid = xWindowOf(sdl);
	st.styleMask = styleMask;
	st.wantsMenuBar = withMenuBar;
	st.menuBarPixels = bar;
	XSelectInput(s.x, st.xid, PropertyChangeMask | StructureNotifyMask);
	ZelNativeInput_selectOnWindow(s.sdlDisplay, st.xid);
	XMoveResizeWindow(s.x, st.xid, x, y, width, height);
	st.content.store(ZelNative_rectFromRoot(x, y + bar, width, height - bar));
	ZelNative_updateMenuBar(window);
	writeNormalHints(window);
	writeMotifHints(window);
	s.windows.push_back(window);
	return window;
}

void ZelNativeWindow::destroy()
{
	ZEL_ASSERT_MAIN_THREAD();
	ZelNativeSystem &s = ZelNative_system();
	ZelNative_forgetDrags(this);
	ZelNative_forgetMenuBar(this);
	ZelNativeInput_forgetWindow(state->xid);
	s.windows.erase(std::remove(s.windows.begin(), s.windows.end(), this), s.windows.end());
	// With the server gone, SDL's window and context stay (SDL would wait
	// for the server's answers).
	if (!displayLost())
	{
		SDL_GL_DeleteContext(state->gl);
		SDL_DestroyWindow(state->sdl);
		// Events still queued for the window find no window any more.
		XSync(s.x, False);
	}
	delete this;
}

ZelNativeRect ZelNativeWindow::contentRect() const
{
	return state->content.load();
}

void ZelNativeWindow::setContentRect(ZelNativeRect rect)
{
	if (displayLost())
		return;
	ZelNativeSystem &s = ZelNative_system();
	int x, y, width, height;
	ZelNative_rectToRoot(rect, &x, &y, &width, &height);
	ZelNativeRect before = state->content.load();
	state->content.store(ZelNative_rectFromRoot(x, y, width, height));
	if (!(state->styleMask & ZelNativeStyleResizable) && state->styleMask != 0)
		writeNormalHints(this);
	windowRectToRoot(this, rect, &x, &y, &width, &height);
	XMoveResizeWindow(s.x, state->xid, x, y, width, height);
	XFlush(s.x);
	ZelNativeRect after = state->content.load();
	if (after.width != before.width || after.height != before.height)
		setNeedsDisplay();
}

ZelNativeRect ZelNativeWindow::frameRect() const
{
	return frameRectForContentRect(contentRect());
}

ZelNativeRect ZelNativeWindow::frameRectForContentRect(ZelNativeRect content) const
{
	if (state->styleMask == 0)
		return content;
	double scale = backingScaleFactor();
	const long *e = state->extents;
	double top = e[2] + state->menuBarPixels;
	return {content.x - e[0] / scale, content.y - e[3] / scale, content.width + (e[0] + e[1]) / scale,
	        content.height + (top + e[3]) / scale};
}

ZelNativeRect ZelNativeWindow::contentRectForFrameRect(ZelNativeRect frame) const
{
	if (state->styleMask == 0)
		return frame;
	double scale = backingScaleFactor();
	const long *e = state->extents;
	double top = e[2] + state->menuBarPixels;
	return {frame.x + e[0] / scale, frame.y + e[3] / scale, frame.width - (e[0] + e[1]) / scale,
	        frame.height - (top + e[3]) / scale};
}

ZelNativeScreen ZelNativeWindow::screen() const
{
	std::vector<ZelNativeScreen> screens = ZelNative_screens();
	if (screens.empty())
		return {};
	ZelNativeRect frame = frameRect();
	const ZelNativeScreen *best = &screens[0];
	double bestArea = -1;
	for (const ZelNativeScreen &screen : screens)
	{
		double w =
		    std::min(frame.x + frame.width, screen.frame.x + screen.frame.width) - std::max(frame.x, screen.frame.x);
		double h =
		    std::min(frame.y + frame.height, screen.frame.y + screen.frame.height) - std::max(frame.y, screen.frame.y);
		double area = w > 0 && h > 0 ? w * h : 0;
		if (area > bestArea)
		{
			bestArea = area;
			best = &screen;
		}
	}
	return *best;
}

double ZelNativeWindow::backingScaleFactor() const
{
	return testBackingScale();
}

void ZelNativeWindow::setTitle(const std::string &title)
{
	state->title.store(title);
	if (displayLost())
		return;
	SDL_SetWindowTitle(state->sdl, title.c_str());
	// SDL writes WM_NAME in the character locale's own encoding, which under
	// a UTF-8 locale is a type that clients reading WM_NAME alone can't
	// decode. It is written again in the form every client reads: Latin-1
	// text as STRING, anything else as COMPOUND_TEXT (_NET_WM_NAME keeps the
	// UTF-8 title for window managers).
	// SDL's request is made to have reached the server first, on its own
	// connection, so that this one comes after it.
	ZelNativeSystem &s = ZelNative_system();
	char *text = const_cast<char *>(title.c_str());
	XTextProperty property;
	if (s.x && state->xid && Xutf8TextListToTextProperty(s.x, &text, 1, XStdICCTextStyle, &property) == Success)
	{
		if (s.sdlDisplay)
			XSync(s.sdlDisplay, False);
		XSetWMName(s.x, state->xid, &property);
		XFree(property.value);
		XFlush(s.x);
	}
}

std::string ZelNativeWindow::title() const
{
	return state->title.load();
}

void ZelNativeWindow::setStyleMask(uint64_t styleMask)
{
	state->styleMask = styleMask;
	if (displayLost())
		return;
	writeMotifHints(this);
	// A borderless window has no bar; the content stays where it is.
	if (ZelNative_updateMenuBar(this))
		setContentRect(contentRect());
	writeNormalHints(this);
}

uint64_t ZelNativeWindow::styleMask() const
{
	return state->styleMask;
}

void ZelNativeWindow::setMinContentSize(double width, double height)
{
	state->minWidth = width;
	state->minHeight = height;
	if (displayLost())
		return;
	writeNormalHints(this);
}

void ZelNativeWindow::setContentAspectRatio(double width, double height)
{
	state->aspectWidth = width;
	state->aspectHeight = height;
	state->incrementWidth = state->incrementHeight = 1;
	if (displayLost())
		return;
	writeNormalHints(this);
}

void ZelNativeWindow::contentAspectRatio(double *width, double *height) const
{
	*width = state->aspectWidth;
	*height = state->aspectHeight;
}

void ZelNativeWindow::setResizeIncrements(double width, double height)
{
	state->incrementWidth = width;
	state->incrementHeight = height;
	if (displayLost())
		return;
	// Increments replace a kept ratio, as they do in the window managers'
	// own handling of the two hints.
	state->aspectWidth = state->aspectHeight = 0;
	writeNormalHints(this);
}

void ZelNativeWindow::setZoomEnabled(bool enabled)
{
	state->zoomEnabled = enabled;
	if (displayLost())
		return;
	writeMotifHints(this);
}

void ZelNativeWindow::setLevel(ZelNativeWindowLevel level)
{
	state->level = level;
	if (displayLost())
		return;
	changeNetState(this, "_NET_WM_STATE_ABOVE", level == ZelNativeWindowLevel::AboveOthers || state->kiosk);
	changeNetState(this, "_NET_WM_STATE_BELOW", level == ZelNativeWindowLevel::BelowOthers);
}

ZelNativeWindowLevel ZelNativeWindow::level() const
{
	return state->level;
}

void ZelNativeWindow::setAlpha(double alpha)
{
	state->alpha = std::clamp(alpha, 0.0, 1.0);
	if (displayLost())
		return;
	SDL_SetWindowOpacity(state->sdl, (float)state->alpha);
}

double ZelNativeWindow::alpha() const
{
	return state->alpha;
}

void ZelNativeWindow::setCursor(ZelNativeCursor cursor)
{
	state->cursor = cursor;
	if (displayLost())
		return;
	if (SDL_GetMouseFocus() == state->sdl)
		showCursor(cursor);
}

void ZelNativeWindow::orderFront()
{
	if (displayLost())
		return;
	SDL_ShowWindow(state->sdl);
	SDL_RaiseWindow(state->sdl);
	state->visible = true;
	setNeedsDisplay();
}

void ZelNativeWindow::orderBelow(ZelNativeWindow *other)
{
	if (displayLost())
		return;
	SDL_ShowWindow(state->sdl);
	state->visible = true;
	if (other)
	{
		ZelNativeSystem &s = ZelNative_system();
		XWindowChanges changes = {};
		changes.sibling = other->state->xid;
		changes.stack_mode = Below;
		XReconfigureWMWindow(s.x, state->xid, DefaultScreen(s.x), CWSibling | CWStackMode, &changes);
		XFlush(s.x);
	}
	setNeedsDisplay();
}

void ZelNativeWindow::orderOut()
{
	if (displayLost())
		return;
	SDL_HideWindow(state->sdl);
	state->visible = false;
}

bool ZelNativeWindow::isVisible() const
{
	return state->visible;
}

void ZelNativeWindow::makeKey()
{
	if (displayLost())
		return;
	// The focus only; where the window lies among the others stays (a window
	// manager may raise the window it activates).
	ZelNativeSystem &s = ZelNative_system();
	ZelNative_sendRootMessage(state->xid, s.atom("_NET_ACTIVE_WINDOW"), 1, CurrentTime, 0, 0, 0);
	SDL_SetWindowInputFocus(state->sdl);
}

bool ZelNativeWindow::isKey() const
{
	return state->key;
}

void ZelNativeWindow::miniaturize()
{
	if (displayLost())
		return;
	SDL_MinimizeWindow(state->sdl);
}

void ZelNativeWindow::zoom()
{
	if (displayLost())
		return;
	if (SDL_GetWindowFlags(state->sdl) & SDL_WINDOW_MAXIMIZED)
		SDL_RestoreWindow(state->sdl);
	else
		SDL_MaximizeWindow(state->sdl);
}

namespace
{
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
	int previous = lastOwnError.exchange(0);
	bool alive =
	    ZelNative_readLongs((Window)check[0], checkAtom, XA_WINDOW, self, 1) && !self.empty() && self[0] == check[0];
	XSync(s.x, False);
	alive = alive && lastOwnError == 0;
	lastOwnError = previous;
	if (!alive || !ZelNative_readLongs(s.root, s.atom("_NET_SUPPORTED"), XA_ATOM, supported, 4096))
		return false;
	return std::find(supported.begin(), supported.end(), (long)s.atom(name)) != supported.end();
}
} // namespace

bool ZelNativeWindow::windowManagerSupportsFullScreen()
{
	return windowManagerSupports("_NET_WM_STATE_FULLSCREEN");
}

bool ZelNativeWindow::waitForFrameExtents(double seconds)
{
	if (displayLost())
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
		if (ZelLogGetTime() > deadline || displayLost())
			return false;
		pollfd fd = {ConnectionNumber(s.x), POLLIN, 0};
		poll(&fd, 1, 10);
	}
	std::copy(values.begin(), values.end(), state->extents);
	return true;
}

void ZelNativeWindow::setShowsMenuBar(bool shows)
{
	state->wantsMenuBar = shows;
	if (displayLost())
		return;
	if (!ZelNative_updateMenuBar(this))
		return;
	writeNormalHints(this);
	setContentRect(contentRect());
}

void ZelNativeWindow::requestFullScreen(bool fullScreen, int monitorIndex)
{
	if (displayLost())
		return;
	ZelNativeSystem &s = ZelNative_system();
	if (fullScreen && monitorIndex >= 0)
		ZelNative_sendRootMessage(state->xid, s.atom("_NET_WM_FULLSCREEN_MONITORS"), monitorIndex, monitorIndex,
		                          monitorIndex, monitorIndex, 1);
	changeNetState(this, "_NET_WM_STATE_FULLSCREEN", fullScreen);
}

void ZelNativeWindow::setKioskState(bool on)
{
	if (displayLost())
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

void ZelNativeWindow::setNeedsDisplay()
{
	if (!state->needsDisplay.exchange(true))
		ZelEventLoop_wake();
}

bool ZelNativeWindow::needsDisplay() const
{
	return state->needsDisplay;
}

void ZelNativeWindow::drawableSize(int *width, int *height) const
{
	ZelNativeRect content = contentRect();
	double scale = backingScaleFactor();
	*width = (int)std::lround(content.width * scale);
	*height = (int)std::lround(content.height * scale);
}

bool ZelNativeWindow::makeCurrent()
{
	if (displayLost())
		return false;
	// SDL reaches the context through EGL.
	ZelGlContext_noteEglThread();
	return SDL_GL_MakeCurrent(state->sdl, state->gl) == 0;
}

void ZelNativeWindow::swapBuffers()
{
	if (displayLost())
		return;
	SDL_GL_SwapWindow(state->sdl);
}

void ZelNativeWindow::clearCurrent()
{
	// Also with the server gone: the context lets go of the thread.
	SDL_GL_MakeCurrent(state->sdl, nullptr);
}

void ZelNativeWindow::setAcceptsFileDrags(bool accepts)
{
	state->acceptsDrags = accepts;
	if (displayLost())
		return;
	ZelNative_setUpDrags(this, accepts);
}

unsigned long ZelNativeWindow::xWindow() const
{
	return state->xid;
}
