// A window of the window system: its making and end, its content's geometry
// (kept in step with the server's configure notifications), title, opacity,
// cursor, order among the others and focus, and its drawing through SDL's
// GL context.
//
// The rest of the window system sits beside it, one concern a file: the X
// connections (ZelNativeConnection.cpp), the event pump
// (ZelNativeEventPump.cpp), the key map (ZelNativeKeys.cpp), the pointer
// (ZelNativePointer.cpp), screens and global space (ZelNativeScreens.cpp),
// the window manager's hints (ZelNativeHints.cpp) and states
// (ZelNativeWindowManager.cpp), cursors (ZelNativeCursor.cpp), the menu bar
// (ZelNativeMenuBar.cpp), drags (ZelNativeDrag.cpp) and XInput 2
// (ZelNativeInput.cpp).
#include "ZelNativeInput.h"
#include "ZelNativeInternal.h"

#include "ZelEventLoop.h"
#include "ZelGlContext.h"
#include "ZelLog.h"
#include "ZelRules.h"
#include "ZelTestHooks.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <mutex>
#include <unistd.h>

void ZelNative_refreshContentRect(ZelNativeWindow *window)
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

namespace
{
// The X window's rectangle in root pixels for a content rectangle: the
// content with the menu bar above it.
void windowRectToRoot(ZelNativeWindow *window, ZelNativeRect content, int *x, int *y, int *width, int *height)
{
	ZelNative_rectToRoot(content, x, y, width, height);
	int bar = window->state->menuBarPixels;
	*y -= bar;
	*height += bar;
}
} // namespace

// --- the GL driver

namespace
{
// Tests stand in here (ZEL_TEST_SWAP_NEVER_ENDS) for a GL driver whose swap
// never returns, as Mesa's software one was seen to do on a loaded machine:
// a window's first swap never returns, and it holds what the driver's swap
// holds meanwhile (EGL's display lock), so that any later call into the
// windows' GL (a context made current or let go, a window's context and
// surface deleted) waits for ever too.
struct StandInDriverCall
{
	static bool swapNeverEnds()
	{
		static const bool set = ZelTestHook("ZEL_TEST_SWAP_NEVER_ENDS") != nullptr;
		return set;
	}
	StandInDriverCall()
	{
		static std::mutex *displayLock = new std::mutex;
		if (swapNeverEnds())
			held = std::unique_lock<std::mutex>(*displayLock);
	}
	std::unique_lock<std::mutex> held;
};
} // namespace

// --- making and ending

namespace
{
// Makes the window on the server with what its state holds (its content
// rectangle, style, title, hints, level, opacity, drags): SDL's window and
// GL context, hidden. False on failure (logged). Main thread.
bool makeOnServer(ZelNativeWindow *window)
{
	ZelNativeSystem &s = ZelNative_system();
	ZelNativeWindow::State &st = *window->state;
	// The window has its final size before its GL surface is made: a surface
	// keeps the size it was made with until its first swap.
	int bar = st.wantsMenuBar && st.styleMask != 0 ? ZelNative_menuBarHeight() : 0;
	int x, y, width, height;
	ZelNative_rectToRoot(st.content.load(), &x, &y, &width, &height);
	y -= bar;
	height += bar;
	// Its GL context may be the first on the X display, which makes Mesa's
	// display for it: one without renderer threads.
	SDL_Window *sdl = nullptr;
	SDL_GLContext gl = nullptr;
	ZelGlContext_withoutRendererThreads(
	    [&]
	    {
		    sdl =
		        SDL_CreateWindow("", x, y, width, height, SDL_WINDOW_OPENGL | SDL_WINDOW_RESIZABLE | SDL_WINDOW_HIDDEN);
		    if (sdl)
			    gl = SDL_GL_CreateContext(sdl);
	    });
	if (!sdl)
	{
		ZEL_LOG("Error: Couldn't make a window: %s", SDL_GetError());
		return false;
	}
	if (!gl)
	{
		ZEL_LOG("Error: Couldn't make the window's OpenGL context: %s", SDL_GetError());
		SDL_DestroyWindow(sdl);
		return false;
	}
	SDL_GL_SetSwapInterval(0);
	SDL_GL_MakeCurrent(sdl, nullptr);
	st.sdl = sdl;
	st.gl = gl;
	st.xid = ZelNative_xWindowOfSdl(sdl);
	st.menuBarPixels = bar;
	XSelectInput(s.x, st.xid, PropertyChangeMask | StructureNotifyMask);
	ZelNativeInput_selectOnWindow(s.sdlDisplay, st.xid);
	XMoveResizeWindow(s.x, st.xid, x, y, width, height);
	st.content.store(ZelNative_rectFromRoot(x, y + bar, width, height - bar));
	// From here on its operations reach the server.
	st.made = true;
	ZelNative_updateMenuBar(window);
	ZelNative_writeNormalHints(window);
	ZelNative_writeMotifHints(window);
	// What was set while it waited for the server.
	if (!st.title.load().empty())
		window->setTitle(st.title.load());
	if (st.alpha != 1)
		window->setAlpha(st.alpha);
	if (st.level != ZelNativeWindowLevel::Normal)
		window->setLevel(st.level);
	if (st.acceptsDrags)
		window->setAcceptsFileDrags(true);
	return true;
}
} // namespace

ZelNativeWindow *ZelNativeWindow::create(ZelNativeRect contentRect, uint64_t styleMask,
                                         ZelNativeWindowDelegate *delegate, bool withMenuBar)
{
	ZEL_ASSERT_MAIN_THREAD();
	ZelNativeSystem &s = ZelNative_system();
	if (!s.available && !s.awaitingServer)
		return nullptr;
	auto *window = new ZelNativeWindow;
	window->state = std::make_unique<State>();
	window->delegateObject = delegate;
	State &st = *window->state;
	st.styleMask = styleMask;
	st.wantsMenuBar = withMenuBar;
	st.content.store(contentRect);
	if (s.available && !makeOnServer(window))
	{
		delete window;
		return nullptr;
	}
	s.windows.push_back(window);
	return window;
}

void ZelNative_makeAwaitedWindows()
{
	ZEL_ASSERT_MAIN_THREAD();
	// A copy: an owner may make or close windows as it places its own.
	std::vector<ZelNativeWindow *> windows = ZelNative_system().windows;
	for (ZelNativeWindow *window : windows)
	{
		auto &all = ZelNative_system().windows;
		if (std::find(all.begin(), all.end(), window) == all.end() || window->state->made || !makeOnServer(window))
			continue;
		if (window->delegate())
			window->delegate()->nativeWindowDidReachServer();
		if (window->state->wantsShown)
			window->orderFront();
		if (window->state->wantsKey)
			window->makeKey();
	}
}

void ZelNative_windowDestroyedElsewhere(ZelNativeWindow *window)
{
	ZEL_ASSERT_MAIN_THREAD();
	ZelNativeWindow::State &st = *window->state;
	if (st.destroyed.exchange(true))
		return;
	st.visible = false;
	// Its menu bar went with it; a menu open from it closes.
	ZelNative_forgetDrags(window);
	ZelNative_forgetMenuBar(window);
	ZelNativeInput_forgetWindow(st.xid);
	if (window->delegate())
		window->delegate()->nativeWindowDestroyedElsewhere();
}

void ZelNativeWindow::destroy()
{
	ZEL_ASSERT_MAIN_THREAD();
	ZelNativeSystem &s = ZelNative_system();
	s.windows.erase(std::remove(s.windows.begin(), s.windows.end(), this), s.windows.end());
	if (state->made)
	{
		ZelNative_forgetDrags(this);
		ZelNative_forgetMenuBar(this);
		ZelNativeInput_forgetWindow(state->xid);
	}
	// With the server gone, SDL's window and context stay (SDL would wait
	// for the server's answers). A window another client destroyed has them
	// still: SDL's requests about the X window that is gone fail with errors
	// the window system ignores (ZelNativeConnection.cpp), and its wait for
	// the window's unmapping, which never comes then, is given its end.
	if (state->made && !ZelNative_displayLost())
	{
		StandInDriverCall call;
		SDL_GL_DeleteContext(state->gl);
		ZelNative_callSdlThatWaits(this, ZelNativeAwaited::unmap, [this] { SDL_DestroyWindow(state->sdl); });
		// Events still queued for the window find no window any more.
		XSync(s.x, False);
	}
	delete this;
}

// --- geometry

ZelNativeRect ZelNativeWindow::contentRect() const
{
	return state->content.load();
}

void ZelNativeWindow::setContentRect(ZelNativeRect rect)
{
	if (!state->made)
	{
		// Kept for the server, in the points it will have.
		state->content.store(rect);
		return;
	}
	if (!ZelNative_isOnServer(this))
		return;
	ZelNativeSystem &s = ZelNative_system();
	int x, y, width, height;
	ZelNative_rectToRoot(rect, &x, &y, &width, &height);
	ZelNativeRect before = state->content.load();
	state->content.store(ZelNative_rectFromRoot(x, y, width, height));
	if (!(state->styleMask & ZelNativeStyleResizable) && state->styleMask != 0)
		ZelNative_writeNormalHints(this);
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

// --- appearance

void ZelNativeWindow::setTitle(const std::string &title)
{
	state->title.store(title);
	if (!ZelNative_isOnServer(this))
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

void ZelNativeWindow::setAlpha(double alpha)
{
	state->alpha = std::clamp(alpha, 0.0, 1.0);
	if (!ZelNative_isOnServer(this))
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
	if (!ZelNative_isOnServer(this))
		return;
	if (SDL_GetMouseFocus() == state->sdl)
		ZelNative_showCursor(cursor);
}

// --- ordering and focus

void ZelNativeWindow::orderFront()
{
	state->wantsShown = true;
	if (!ZelNative_isOnServer(this))
		return;
	ZelNative_callSdlThatWaits(this, ZelNativeAwaited::map, [this] { SDL_ShowWindow(state->sdl); });
	SDL_RaiseWindow(state->sdl);
	state->visible = true;
	setNeedsDisplay();
}

void ZelNativeWindow::orderBelow(ZelNativeWindow *other)
{
	state->wantsShown = true;
	if (!ZelNative_isOnServer(this))
		return;
	ZelNative_callSdlThatWaits(this, ZelNativeAwaited::map, [this] { SDL_ShowWindow(state->sdl); });
	state->visible = true;
	if (other && other->state->made)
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
	state->wantsShown = false;
	if (!ZelNative_isOnServer(this))
		return;
	ZelNative_callSdlThatWaits(this, ZelNativeAwaited::unmap, [this] { SDL_HideWindow(state->sdl); });
	state->visible = false;
}

bool ZelNativeWindow::isVisible() const
{
	return state->visible;
}

void ZelNativeWindow::makeKey()
{
	state->wantsKey = true;
	if (!ZelNative_isOnServer(this))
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

// --- the menu bar

void ZelNativeWindow::setShowsMenuBar(bool shows)
{
	state->wantsMenuBar = shows;
	if (!ZelNative_isOnServer(this))
		return;
	if (!ZelNative_updateMenuBar(this))
		return;
	ZelNative_writeNormalHints(this);
	setContentRect(contentRect());
}

// --- drawing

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
	if (!ZelNative_isOnServer(this))
		return false;
	// SDL reaches the context through EGL.
	ZelGlContext_noteEglThread();
	StandInDriverCall call;
	return SDL_GL_MakeCurrent(state->sdl, state->gl) == 0;
}

void ZelNativeWindow::swapBuffers()
{
	if (!ZelNative_isOnServer(this))
		return;
	StandInDriverCall call;
	if (StandInDriverCall::swapNeverEnds())
	{
		ZEL_LOG("The window's swap never returns (a test stands in for a GL driver that hangs).");
		for (;;)
			pause();
	}
	SDL_GL_SwapWindow(state->sdl);
}

void ZelNativeWindow::clearCurrent()
{
	// Also with the server gone: the context lets go of the thread.
	if (state->made)
	{
		StandInDriverCall call;
		SDL_GL_MakeCurrent(state->sdl, nullptr);
	}
}

// --- drags

void ZelNativeWindow::setAcceptsFileDrags(bool accepts)
{
	state->acceptsDrags = accepts;
	if (!ZelNative_isOnServer(this))
		return;
	ZelNative_setUpDrags(this, accepts);
}

unsigned long ZelNativeWindow::xWindow() const
{
	return state->xid;
}
