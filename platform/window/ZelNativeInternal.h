// Inside the window system: the process-wide state (main thread), a window's
// state, and the X helpers the parts of the window system share.
#pragma once

#include "ZelApp.h"
#include "ZelNativeWindow.h"

#include <SDL2/SDL.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <functional>
#include <map>
#include <mutex>

struct ZelNativeWindow::State
{
	// Made on the server (any thread): SDL's window and context are there.
	// A window asked for while the server has not answered yet waits for it,
	// keeping what is set on it (its wishes to be shown and to have the
	// focus among that), and is made when the server answers.
	std::atomic<bool> made{false};
	// Destroyed on the server by another client (XDestroyWindow: `xdotool
	// windowclose`), as the pump found out (any thread): from then on nothing
	// asks the server or SDL about it, as after the server went away.
	std::atomic<bool> destroyed{false};
	bool wantsShown = false, wantsKey = false;
	SDL_Window *sdl = nullptr;
	SDL_GLContext gl = nullptr;
	Window xid = 0;
	ZelNativeAtomic<ZelNativeRect> content; // global points
	ZelNativeAtomic<std::string> title;
	// _NET_FRAME_EXTENTS in pixels: left, right, top, bottom
	long extents[4] = {0, 0, 0, 0};
	std::atomic<uint64_t> styleMask{0};
	std::atomic<bool> zoomEnabled{true};
	double minWidth = 1, minHeight = 1;
	double aspectWidth = 0, aspectHeight = 0;
	double incrementWidth = 1, incrementHeight = 1;
	ZelNativeWindowLevel level = ZelNativeWindowLevel::Normal;
	double alpha = 1;
	ZelNativeCursor cursor = ZelNativeCursor::Default;
	std::atomic<bool> visible{false};
	std::atomic<bool> key{false};
	std::atomic<bool> needsDisplay{false};
	std::atomic<bool> wmFullScreen{false};
	// Kiosk full screen through the window manager (main thread): on, and
	// left but the window manager's state not yet seen without full screen.
	bool kiosk = false, leavingKiosk = false;
	bool acceptsDrags = false;
	// The menu bar above the content (ZelNativeMenuBar.cpp): wanted by the
	// owner, its child window, its height in pixels while shown (0 when
	// hidden), the window's own menus (NULL: the installed ones are shown)
	// and the menu it last drew.
	bool wantsMenuBar = false;
	Window menuBar = 0;
	std::atomic<int> menuBarPixels{0};
	ZelAppMenu ownMenu;
	ZelAppMenu drawnMenu;
};

// Process-wide state of the window system (main thread unless said).
struct ZelNativeSystem
{
	bool available = false;
	// The server took the connection but has not answered yet: windows are
	// asked for and wait for it.
	bool awaitingServer = false;
	// The X server went away (any thread): set where Xlib finds it out, in
	// place of its ending the process; from then on nothing here talks to X
	// or to SDL's windows, and the main thread soon clears `available`.
	std::atomic<bool> lost{false};
	Display *x = nullptr;          // our own connection
	Display *sdlDisplay = nullptr; // SDL's
	Window root = 0;
	int wakeFd = -1;
	std::vector<ZelNativeWindow *> windows;
	// Atoms by name (any thread: the screen queries run off the main thread
	// too).
	std::mutex atomsMutex;
	std::map<std::string, Atom> atoms;
	// The cursor the application last showed (any thread).
	std::atomic<ZelNativeCursor> applicationCursor{ZelNativeCursor::Default};
	Atom atom(const char *name);
	ZelNativeWindow *windowForX(Window xid);
	ZelNativeWindow *windowForSdl(uint32_t sdlWindowId);
};
ZelNativeSystem &ZelNative_system();

// SDL's calls that wait for the server's notification about a window
// (ZelNativeSdlWait.cpp): its show and restore wait for the window's
// MapNotify, its hide and destroy for its UnmapNotify. Runs `call` (main
// thread) with that wait bounded: once the window is gone (another client
// destroyed it), or after ZelNative_sdlWaitSeconds (a window manager that
// does not map it), SDL is given what it waits for.
enum class ZelNativeAwaited
{
	map,
	unmap,
};
constexpr double ZelNative_sdlWaitSeconds = 2;
void ZelNative_callSdlThatWaits(ZelNativeWindow *window, ZelNativeAwaited awaited, const std::function<void()> &call);

// The X connections (ZelNativeConnection.cpp). Whether the X server went
// away (any thread).
inline bool ZelNative_displayLost()
{
	return ZelNative_system().lost.load();
}
// The main thread's part of a loss: the windows are told, once.
void ZelNative_takeDisplayLoss();
// Whether a window's requests reach the server: it is made there, no other
// client destroyed it, and the server has not gone away (any thread).
inline bool ZelNative_isOnServer(const ZelNativeWindow *window)
{
	return window->state->made && !window->state->destroyed && !ZelNative_displayLost();
}
// Another client destroyed the window (ZelNativeWindow.cpp): it lets go of
// what it had on the server and tells its owner, once. Main thread.
void ZelNative_windowDestroyedElsewhere(ZelNativeWindow *window);
// The server answered late (ZelNativeConnection.cpp): the windows that waited
// for it are made there, placed by their owners and shown as they were
// asked to be (ZelNativeWindow.cpp). Main thread.
void ZelNative_makeAwaitedWindows();
// The last X error on our own connection (0 none), for a caller that wants to
// know whether its requests failed.
extern std::atomic<int> ZelNative_lastOwnError;
// The X window of an SDL window; the first one makes SDL's connection known.
Window ZelNative_xWindowOfSdl(SDL_Window *sdl);
// Reads a 32-bit-format property of a window (longs); false when absent.
bool ZelNative_readLongs(Window window, Atom property, Atom type, std::vector<long> &values, long maxItems = 1024);
// Sends an EWMH client message about `window` to the root window.
void ZelNative_sendRootMessage(Window window, Atom type, long l0, long l1, long l2, long l3, long l4);

// The event pump (ZelNativeEventPump.cpp): makes it the event loop's event
// source, and wakes the loop's wait (any thread).
void ZelNative_installEventSource(void);
void ZelNative_wakeEventSource(void *);

// The key map (ZelNativeKeys.cpp): the virtual key code of a key by its
// keyboard position (0xffff for none), the event flags of SDL's modifier
// state, and the item of `items` whose key equivalent a key-down types (run;
// false when none).
uint16_t ZelNative_keyCodeForScancode(SDL_Scancode scancode);
uint64_t ZelNative_modifierFlagsOfSdl(uint16_t mod);
bool ZelNative_runKeyEquivalent(const std::vector<ZelAppMenuItem> &items, const ZelNativeEvent &event);

// Screens (ZelNativeScreens.cpp). The primary monitor's rectangle in root
// pixels (the origin of global space), and the pixels a point holds.
void ZelNative_primaryRect(int *x, int *y, int *width, int *height);
double ZelNative_testBackingScale(void);

// A window's geometry (ZelNativeWindow.cpp): its content rectangle read
// again from the server.
void ZelNative_refreshContentRect(ZelNativeWindow *window);

// Hints (ZelNativeHints.cpp): the size hints and the Motif hints written
// after the window's state.
void ZelNative_writeNormalHints(ZelNativeWindow *window);
void ZelNative_writeMotifHints(ZelNativeWindow *window);

// The window manager (ZelNativeWindowManager.cpp): the frame extents and the
// _NET_WM_STATE property read again after they changed.
void ZelNative_readFrameExtents(ZelNativeWindow *window);
void ZelNative_windowStateChanged(ZelNativeWindow *window);

// Cursors (ZelNativeCursor.cpp): shows the application's cursor.
void ZelNative_showCursor(ZelNativeCursor kind);

// Drags (ZelNativeDrag.cpp): the proxy window and the client messages.
void ZelNative_setUpDrags(ZelNativeWindow *window, bool accepts);
bool ZelNative_handleDragEvent(XEvent &event);
void ZelNative_forgetDrags(ZelNativeWindow *window);

// The menu bar (ZelNativeMenuBar.cpp). Its height in pixels when shown (the
// font's line and a margin); 0 when no font is found.
int ZelNative_menuBarHeight(void);
// Makes, shows, hides and sizes the window's bar after its wish, style,
// full-screen state or width changed; true when the bar's height changed
// (the caller places the content again).
bool ZelNative_updateMenuBar(ZelNativeWindow *window);
// Draws the bar again when the installed menu changed.
void ZelNative_refreshMenuBar(ZelNativeWindow *window);
// Events of bars and open menus; true when the event was one of theirs.
bool ZelNative_handleMenuBarEvent(XEvent &event);
// Closes the menu open in any window, if one is.
void ZelNative_closeMenu(void);
void ZelNative_forgetMenuBar(ZelNativeWindow *window);
