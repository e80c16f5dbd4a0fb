// The window system: top-level windows on X11, made with SDL2 (window, its
// EGL OpenGL context, input, cursors) and completed with Xlib on a connection
// of our own for what SDL does not do (Motif functions, size and aspect
// hints, EWMH states, levels, frame extents, the work area, drags), and the
// menu bar above each window's content (Xft).
//
// Geometry is in points in the desktop's global space with the origin at the
// bottom-left corner of the first screen and y upwards; a point is a pixel
// times the backing scale factor, which is 1 on X11 (in the test trees, the
// test setting ZEL_TEST_BACKING_SCALE overrides it, to exercise the
// pixel/point paths: ZelTestHooks.h).
//
// The main thread owns every window: create, change and destroy them there.
// The event loop (ZelEventLoop_processEvent) pumps the window system's events
// once it is ready (ZelApp_init(true)); after the events of one pump, windows
// that need display get their display pass. Without an X server the window
// system logs one error, makes no window, and everything else keeps running;
// with one that takes the connection but does not answer in time, the
// windows asked for wait for it and are made when it answers.
//
// Frames are drawn on other threads: makeCurrent, swapBuffers and
// clearCurrent may be called from any thread, one thread at a time per
// window.
#pragma once

#include "ZelApp.h"

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <stdint.h>
#include <string>
#include <vector>

// An atomically copied value of any size (a small lock of its own).
template <typename T> class ZelNativeAtomic
{
  public:
	T load() const
	{
		std::lock_guard<std::mutex> lock(mutex);
		return value;
	}
	void store(const T &newValue)
	{
		std::lock_guard<std::mutex> lock(mutex);
		value = newValue;
	}

  private:
	mutable std::mutex mutex;
	T value{};
};

struct ZelNativeRect
{
	double x = 0, y = 0, width = 0, height = 0;
	bool operator==(const ZelNativeRect &) const = default;
	bool contains(double px, double py) const { return px >= x && px < x + width && py >= y && py < y + height; }
};

// Modifier flags of events, in the bit layout the modifier-key values match.
enum : uint64_t
{
	ZelNativeModifierCapsLock = 0x10000,
	ZelNativeModifierShift = 0x20000,
	ZelNativeModifierControl = 0x40000,
	ZelNativeModifierAlt = 0x80000,
	ZelNativeModifierSuper = 0x100000,
};

// Event types; an event mask has the bit (1 << type) for each type it takes.
enum ZelNativeEventType : int
{
	ZelNativeEventLeftMouseDown = 1,
	ZelNativeEventLeftMouseUp = 2,
	ZelNativeEventRightMouseDown = 3,
	ZelNativeEventRightMouseUp = 4,
	ZelNativeEventMouseMoved = 5,
	ZelNativeEventLeftMouseDragged = 6,
	ZelNativeEventRightMouseDragged = 7,
	ZelNativeEventMouseEntered = 8,
	ZelNativeEventMouseExited = 9,
	ZelNativeEventKeyDown = 10,
	ZelNativeEventKeyUp = 11,
	ZelNativeEventFlagsChanged = 12,
	ZelNativeEventScrollWheel = 22,
	ZelNativeEventOtherMouseDown = 25,
	ZelNativeEventOtherMouseUp = 26,
	ZelNativeEventOtherMouseDragged = 27,
	// A change of pressure on a pressure-sensitive device (a pen or tablet's
	// pressure valuator, through XInput 2). There is no force-press stage on
	// X11: the stage is 1 while pressed, else 0.
	ZelNativeEventPressure = 34,
};

class ZelNativeWindow;

// One input event.
struct ZelNativeEvent
{
	ZelNativeEventType type = ZelNativeEventMouseMoved;
	// The window it happened in (NULL for none), and where: points from the
	// bottom-left corner of its content (the top row of pixels is at y =
	// height). Without a window: global points.
	ZelNativeWindow *window = nullptr;
	double x = 0, y = 0;
	uint64_t modifierFlags = 0;
	// Keys: the virtual key code (Esc 53, Return 36, the letters by their
	// keyboard position: A 0, S 1, ... F 3, E 14) and the characters the key
	// types without modifiers ("f").
	uint16_t keyCode = 0;
	std::string characters;
	bool isRepeat = false;
	// Mouse buttons: 0 left, 1 right, 2 middle, ...; clicks in a row: presses
	// of one button each within ZelNative_doubleClickInterval of the one
	// before and on the same spot (within 4 pixels), counted on the press and
	// carried by its release.
	int buttonNumber = 0;
	int clickCount = 0;
	// Moves and drags: the movement in points, y growing downwards. Scrolls:
	// positive x to the left, positive y upwards.
	double deltaX = 0, deltaY = 0;
	// Pressure events: the pressure (0 to 1) and the stage (0 none, 1 a
	// press, 2 a force press).
	double pressure = 0;
	int stage = 0;
	double timestamp = 0;
};

// One touch on a touch device (XInput 2): its id, where it is (points from
// the bottom-left corner of the window's content) and what it just did.
enum class ZelNativeTouchPhase
{
	Began,
	Moved,
	Stationary,
	Ended
};
struct ZelNativeTouch
{
	uint64_t id = 0;
	double x = 0, y = 0;
	ZelNativeTouchPhase phase = ZelNativeTouchPhase::Began;
	bool operator==(const ZelNativeTouch &) const = default;
};

// What a window tells its owner. Main thread.
class ZelNativeWindowDelegate
{
  public:
	virtual ~ZelNativeWindowDelegate() = default;
	// The content's size or position changed (by the user, the window
	// manager or the program).
	virtual void nativeWindowDidResize() {}
	virtual void nativeWindowDidMove() {}
	// The window became, or stopped being, the focused (main and key) window.
	virtual void nativeWindowDidBecomeMain() {}
	virtual void nativeWindowDidResignMain() {}
	// The window manager's full-screen state of the window changed.
	virtual void nativeWindowFullScreenStateChanged(bool) {}
	// A key went down in the window and no menu took it.
	virtual void nativeWindowKeyDown(const ZelNativeEvent &) {}
	// A mouse event in the window that no monitor consumed.
	virtual void nativeWindowMouseEvent(const ZelNativeEvent &) {}
	// The display pass: the window needs display, or was exposed.
	virtual void nativeWindowDisplay() {}
	// A drag of file URIs over the window (position in the window's points,
	// as events have it): entered, moved, dropped or exited. Enter, move
	// and drop answer whether the window takes the files.
	enum DragPhase
	{
		DragEntered,
		DragMoved,
		DragDropped,
		DragExited
	};
	virtual bool nativeWindowDrag(DragPhase, double, double, const std::vector<std::string> &) { return false; }
	// Touches and gestures over the window: every current touch after each
	// change (an ended touch once, then no more); a pinch's change of scale
	// (0.1: 10% larger); a horizontal swipe (1 to the left, -1 to the right).
	virtual void nativeWindowTouches(const std::vector<ZelNativeTouch> &) {}
	virtual void nativeWindowMagnify(double) {}
	virtual void nativeWindowSwipe(double) {}
	// The X server went away: the window shows nothing more, and its
	// operations only keep their state (main thread).
	virtual void nativeWindowDisplayLost() {}
	// The window, asked for while the X server had not answered, was made
	// there now that it answered: screens and frame extents are known, and
	// the owner places the window (main thread). It is shown and given the
	// focus afterwards, as it was asked to be meanwhile.
	virtual void nativeWindowDidReachServer() {}
	// The window manager asked the window to close (its close button, its
	// Close, Alt+F4: WM_DELETE_WINDOW). The window stays until its owner
	// closes it.
	virtual void nativeWindowCloseRequested() {}
	// Another client destroyed the window (XDestroyWindow: `xdotool
	// windowclose`): it shows nothing more, and its operations only keep
	// their state (main thread). The window stays until its owner closes it.
	virtual void nativeWindowDestroyedElsewhere() {}
	// The pointer came over the window, or left it.
	virtual void nativeWindowPointerEntered() {}
	virtual void nativeWindowPointerExited() {}
};

// A screen: its frame and the part of it not taken by panels (the work
// area), in global points.
struct ZelNativeScreen
{
	int64_t id = 0;
	int32_t monitorIndex = 0;
	ZelNativeRect frame;
	ZelNativeRect visibleFrame;
	bool operator==(const ZelNativeScreen &) const = default;
};

// Window levels.
enum class ZelNativeWindowLevel
{
	BelowOthers,
	Normal,
	AboveOthers
};

// Cursors over a window's content.
enum class ZelNativeCursor
{
	Hidden,
	Arrow,
	Crosshair,
	OpenHand,
	ClosedHand,
	IBeam,
	Circle, // a translucent white disc 48 points wide with a faint rim, hot spot at its centre
	Default = Arrow,
};

// Style bits: titled 1, closable 2, miniaturizable 4, resizable 8; 0 is
// borderless.
enum : uint64_t
{
	ZelNativeStyleTitled = 1,
	ZelNativeStyleClosable = 2,
	ZelNativeStyleMiniaturizable = 4,
	ZelNativeStyleResizable = 8,
};

class ZelNativeWindow
{
  public:
	// A new hidden window with that content rectangle and style, with its GL
	// context, and with its menu bar when asked (see setShowsMenuBar); NULL
	// without a display or on failure (logged). While the X server has not
	// answered yet (ZelNative_canMakeWindows), the window waits for it: what
	// is set on it is kept, and it is made there when the server answers
	// (nativeWindowDidReachServer). Main thread.
	static ZelNativeWindow *create(ZelNativeRect contentRect, uint64_t styleMask, ZelNativeWindowDelegate *delegate,
	                               bool withMenuBar = false);
	// Destroys the window and its context. Main thread; no frame may be in
	// flight.
	void destroy();

	// --- geometry (main thread unless said otherwise)
	// The content rectangle as the server has it now (any thread: an atomic
	// copy updated at every configure notification, and at once by changes
	// the program makes).
	ZelNativeRect contentRect() const;
	// Moves and resizes the content (clamped to 1..32767 pixels).
	void setContentRect(ZelNativeRect rect);
	// The frame around the content (the window manager's frame extents; the
	// content itself without a window manager or when borderless).
	ZelNativeRect frameRect() const;
	ZelNativeRect frameRectForContentRect(ZelNativeRect content) const;
	ZelNativeRect contentRectForFrameRect(ZelNativeRect frame) const;
	// The screen holding the largest part of the frame.
	ZelNativeScreen screen() const;
	double backingScaleFactor() const;

	// --- appearance and hints
	void setTitle(const std::string &title);
	std::string title() const;
	// Titled, resizable and miniaturizable map to Motif decorations and
	// functions (never a close function); 0 gives a borderless window.
	void setStyleMask(uint64_t styleMask);
	uint64_t styleMask() const; // any thread
	void setMinContentSize(double width, double height);
	// The aspect ratio the window manager keeps while the user resizes (0 by
	// 0: none), and the resize increments (1 by 1: none).
	void setContentAspectRatio(double width, double height);
	void contentAspectRatio(double *width, double *height) const;
	void setResizeIncrements(double width, double height);
	void setZoomEnabled(bool enabled);
	void setLevel(ZelNativeWindowLevel level);
	ZelNativeWindowLevel level() const;
	// 0 transparent to 1 opaque (where a compositor shows it).
	void setAlpha(double alpha);
	double alpha() const;
	void setCursor(ZelNativeCursor cursor);

	// --- ordering and focus
	void orderFront();
	void orderBelow(ZelNativeWindow *other);
	void orderOut();
	bool isVisible() const;
	// Gives the window the input focus; its place among the others stays.
	void makeKey();
	// Whether the window has the input focus (any thread).
	bool isKey() const;
	void miniaturize();
	void zoom();

	// --- full screen through the window manager (EWMH)
	// Whether a window manager that supports _NET_WM_STATE_FULLSCREEN runs.
	static bool windowManagerSupportsFullScreen();
	// Asks the window manager to add or remove the full-screen state; the
	// delegate hears when it did. `monitorIndex` >= 0 names the monitor.
	void requestFullScreen(bool fullScreen, int monitorIndex);
	bool windowManagerFullScreen() const;
	// Kiosk full screen over docks and panels: the window manager's
	// full-screen state with the window above the others, or, off, the
	// states the window had before (its level's). These changes are not
	// reported as full-screen transitions. Without an EWMH window manager
	// nothing: a borderless window over the screen covers what there is.
	void setKioskState(bool on);

	// Asks the window manager for the frame extents it will give the window
	// and waits at most `seconds` for them; false without such a window
	// manager or answer (the extents then come when the window is shown).
	bool waitForFrameExtents(double seconds);

	// --- the menu bar
	// A bar along the top of the window, outside its content, showing the
	// window's menus (setMenu), else the installed ones (ZelApp_getMenu),
	// with their items' key equivalents: a click on a title opens its menu, a
	// click on an enabled item runs it, Esc or a click elsewhere closes it.
	// Showing it grows the window upwards by its height and leaves the
	// content rectangle as it was. It is hidden while the window is
	// borderless or full screen through the window manager. Main thread.
	void setShowsMenuBar(bool shows);
	// The window's own menus, which its bar shows whatever window has the
	// focus (the installed menus follow the focus); NULL for none. Main
	// thread.
	void setMenu(ZelAppMenu menu);
	ZelAppMenu menu() const;
	// Whether the bar is shown now (any thread).
	bool showsMenuBar() const;
	// A menu's title in the bar (item < 0), or an item of that menu while the
	// menu is open, in global points; empty when there is no such place.
	ZelNativeRect menuFrame(int menu, int item) const;

	// --- drawing
	void setNeedsDisplay(); // any thread
	bool needsDisplay() const;
	// The content's size in pixels (any thread).
	void drawableSize(int *width, int *height) const;
	// Makes the window's GL context current on the calling thread (with its
	// window surface); clearCurrent undoes it. Any thread, one at a time.
	bool makeCurrent();
	void swapBuffers();
	void clearCurrent();

	// --- drags
	// Accepts drags of file URIs (text/uri-list) while on.
	void setAcceptsFileDrags(bool accepts);

	ZelNativeWindowDelegate *delegate() const { return delegateObject; }
	// The X window id, for tests and diagnostics.
	unsigned long xWindow() const;

	struct State;
	std::unique_ptr<State> state;

  private:
	ZelNativeWindowDelegate *delegateObject = nullptr;
};

// --- the window system

// Whether windows can be made (ZelApp_init(true) ran and an X server was
// reached).
bool ZelNative_isAvailable(void);
// Whether windows can be asked for: they can be made, or the X server took
// the connection and has not answered yet (the windows wait for it).
bool ZelNative_canMakeWindows(void);
// Screens, the first one the primary screen (the origin of the global
// space). Main thread.
std::vector<ZelNativeScreen> ZelNative_screens(void);
// The height of the first screen in points (0 without one): what the
// bottom-up coordinates of windows and the pointer count from. Main thread.
double ZelNative_firstScreenHeight(void);
// Global points <-> pixels of the X root window (origin top left).
ZelNativeRect ZelNative_rectFromRoot(double x, double y, double width, double height);
void ZelNative_rectToRoot(ZelNativeRect rect, int *x, int *y, int *width, int *height);
// The pointer's position in global points. Main thread.
void ZelNative_mouseLocation(double *x, double *y);
// Whether the left mouse button is held anywhere on the screen (also over a
// window manager's title bar, where the program sees no events). Main thread.
bool ZelNative_isLeftButtonDown(void);
// The window that has the input focus, or NULL. Main thread.
ZelNativeWindow *ZelNative_keyWindow(void);
// Brings the next shown window after the focused one to the front with the
// focus, in the order they were made (after the last, the first). Main
// thread.
void ZelNative_cycleWindows(void);

// Local event monitors: a handler sees every event of the types in `mask`
// that the application receives, before the window does, in the order the
// monitors were added; it returns the event to pass on (possibly changed),
// or false to consume it. Main thread.
using ZelNativeEventHandler = std::function<bool(ZelNativeEvent &event)>;
uint64_t ZelNative_addLocalMonitor(uint64_t mask, ZelNativeEventHandler handler);
void ZelNative_removeLocalMonitor(uint64_t monitor);

// The URIs of a text/uri-list as a drag source sends it: one a line (CRLF or
// LF), # comments and empty lines left out, NUL bytes dropped.
std::vector<std::string> ZelNative_parseUriList(const char *data, size_t length);

// Delivers an event as if the window system had received it: monitors first,
// then the event's window. The way in for pressure read through XInput 2 and
// for tests. Mouse events and pressure only; main thread.
void ZelNative_injectEvent(ZelNativeEvent event);
// The modifier keys held now (event-flag bits), and the mouse buttons held
// now (bit 0 left, bit 1 right, bit 2 middle), read from the X pointer. Any
// thread.
uint64_t ZelNative_currentModifierFlags(void);
// The event-flag bits of an X key or button state (ShiftMask, ControlMask,
// Mod1Mask, Mod4Mask, LockMask).
uint64_t ZelNative_modifierFlagsOfState(unsigned int state);
unsigned int ZelNative_pressedMouseButtons(void);
// The longest time between two presses that still counts them as clicks in
// a row (seconds).
double ZelNative_doubleClickInterval(void);
// Whether the cursor the X server shows now has another hot spot than the
// cursor the application last set, as over a window manager's resize
// handles (XFixes). False without a display. Any thread.
bool ZelNative_isShowingOtherCursor(void);

// Runs the item of the installed menu whose key equivalent a key-down event
// types (Command typed as Control), as a window's own keys do; false when no
// item takes it. For windows that read their keys themselves. Main thread.
bool ZelNative_performKeyEquivalent(const ZelNativeEvent &event);

// Runs the main thread's pending events once (tests that drive the loop by
// hand). Main thread.
int ZelNative_pumpEvents(void);
