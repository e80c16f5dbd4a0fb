// The window system's X connections: ours, opened when the application starts
// with windows, and SDL's, known once its first window is made.
//
// SDL makes the windows with their EGL contexts and reports input; our own X
// connection sets what SDL leaves alone (Motif hints, size and aspect hints,
// EWMH states and levels) and watches the windows' geometry, frame extents
// and state, so that its view of each window is the server's. Both
// connections are pumped on the main thread by the event loop's event
// source (ZelNativeEventPump.cpp).
//
// When the X server goes away (it was killed, the desktop session ended),
// Xlib would end the process from whichever thread found out. Both
// connections have an exit handler of ours instead: the loss is logged once,
// the windows are told, and from then on the windows keep their state but
// nothing talks to X, SDL's windows or their GL contexts; the program goes on
// as one started without a display.
//
// A server that takes the connection but does not answer in time (one still
// starting, or stopped) does not hold the program up: it goes on without its
// windows, which are asked for as usual and wait, keeping what is set on
// them, and the window system starts and makes them when the server answers
// (or gives up on them when it goes away first).
#include "ZelNativeInternal.h"

#include "ZelApp.h"
#include "ZelDispatch.h"
#include "ZelLog.h"
#include "ZelRules.h"
#include "ZelRuntimeState.h"
#include "ZelX11.h"

#include <SDL2/SDL_syswm.h>
#include <X11/Xproto.h>
#include <xcb/xcb.h>

#include <cmath>
#include <dlfcn.h>
#include <sys/eventfd.h>

std::atomic<int> ZelNative_lastOwnError{0};

namespace
{
// --- errors on our own connection are recorded, never fatal

XErrorHandler previousErrorHandler = nullptr;

int onXError(Display *display, XErrorEvent *error)
{
	ZelNativeSystem &s = ZelNative_system();
	if (display == s.x)
	{
		ZelNative_lastOwnError = error->error_code;
		ZEL_DEBUG_LOG("X error %d on request %d.", error->error_code, error->request_code);
		return 0;
	}
	// SDL's connection asks about a window while handling its events; a
	// window closed in the meantime is gone by then, and the server's
	// answer must not end the process. Nor must SDL's focus on a window it
	// takes for shown that a window manager never mapped
	// (ZelNativeSdlWait.cpp).
	if (s.sdlDisplay && display == s.sdlDisplay &&
	    (error->error_code == BadWindow || error->error_code == BadDrawable ||
	     (error->error_code == BadMatch && error->request_code == X_SetInputFocus)))
	{
		ZEL_DEBUG_LOG("X error %d on request %d on the window system's connection.", error->error_code,
		              error->request_code);
		return 0;
	}
	return previousErrorHandler ? previousErrorHandler(display, error) : 0;
}

// --- a lost X server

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

// In place of Xlib's exit, on the thread whose call found the server gone.
void onDisplayLost(Display *, void *)
{
	ZelNativeSystem &s = ZelNative_system();
	if (s.lost.exchange(true))
		return;
	const char *name = getenv("DISPLAY");
	ZEL_LOG("Error: The X display \"%s\" went away; the program goes on without its window.", name ? name : "");
	ZelNative_wakeEventSource(nullptr);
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
} // namespace

// The main thread's part: the windows are told, and the event source waits
// for wake-ups alone.
void ZelNative_takeDisplayLoss()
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

namespace
{
// The window system's start on our own connection, once the server has
// answered on it: SDL, the error handlers, the event source. False when SDL
// could not start (logged; the connection is closed).
bool startWindowSystem(const char *display)
{
	ZelNativeSystem &s = ZelNative_system();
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
		return false;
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
	if (s.wakeFd < 0)
		s.wakeFd = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
	s.available = true;
	ZelNative_installEventSource();
	return true;
}

// The server that did not answer in time answered at last (main thread):
// the window system starts on it, and the windows asked for meanwhile are
// made there. Not once the program was asked to stop.
void startLate(Display *display)
{
	ZEL_ASSERT_MAIN_THREAD();
	ZelNativeSystem &s = ZelNative_system();
	s.awaitingServer = false;
	const char *name = getenv("DISPLAY");
	if (ZelRuntimeState::isAnyStopRequested())
	{
		XCloseDisplay(display);
		return;
	}
	s.x = display;
	if (!startWindowSystem(name ? name : ""))
		return;
	ZEL_LOG("The X display \"%s\" answered; the program's window opens.", name ? name : "");
	ZelNative_makeAwaitedWindows();
}

// On the thread that waited for the server.
void onLateAnswer(Display *display, void *)
{
	if (display && ZelRuntimeState::isAnyStopRequested())
	{
		XCloseDisplay(display);
		return;
	}
	dispatch_async(dispatch_get_main_queue(),
	               [display]
	               {
		               if (display)
		               {
			               startLate(display);
			               return;
		               }
		               ZelNative_system().awaitingServer = false;
		               const char *name = getenv("DISPLAY");
		               ZEL_LOG("Error: The X display \"%s\" went away before it answered; the program goes on without "
		                       "its window.",
		                       name ? name : "");
	               });
}

void initialize(bool withWindows)
{
	if (!withWindows)
		return;
	ZelNativeSystem &s = ZelNative_system();
	const char *display = getenv("DISPLAY");
	bool unanswered = false;
	if (display && *display && !(s.x = ZelX11_openDisplayOrLater(display, &unanswered, onLateAnswer, nullptr)) &&
	    ZelRuntimeState::isAnyStopRequested())
	{
		ZEL_LOG("Asked to stop while opening X display \"%s\"; the program stops without its window.", display);
		return;
	}
	// The program's work does not wait for its window: it goes on, and the
	// window is made when the server answers.
	if (unanswered)
	{
		ZEL_LOG("Error: The X display \"%s\" took the connection but did not answer within %g seconds; the program "
		        "goes on without its window, and opens it when the server answers.",
		        display, ZelX11_answerSeconds());
		s.awaitingServer = true;
		return;
	}
	if (!s.x)
	{
		ZEL_LOG("Error: No X display could be reached (DISPLAY is %s%s%s); the program goes on without its window.",
		        display ? "\"" : "", display ? display : "unset", display ? "\"" : "");
		return;
	}
	startWindowSystem(display);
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
} // namespace

// --- windows

Window ZelNative_xWindowOfSdl(SDL_Window *sdl)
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

bool ZelNative_canMakeWindows(void)
{
	ZelNativeSystem &s = ZelNative_system();
	return s.available || s.awaitingServer;
}
