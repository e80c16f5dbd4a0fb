// Windows under an EWMH window manager (openbox on an Xvfb of the test's
// own): a new window's frame lies inside the screen; in full screen the
// window's state holds the full-screen atom and no menu bar is shown, transitions of
// two windows go one at a time, and a transition that never ends holds up
// the others only for a bounded time and gives back no second turn when it
// ends late, and a window that closes mid-transition gives its turn back.
// Kiosk full screen covers a dock and leaves it as it was. A new window
// outlives its fade in until its maker retains it.
#include <gtest/gtest.h>

#include "TestLimits.h"
#include "WindowFixture.h"

#include "ZelGraphicsWindow.h"
#include "ZelTestSupport.h"
#include "ZelWindow.h"
#include "ZelWindowDescription.h"

#include <chrono>
#include <thread>

using namespace window_test;

namespace
{
class WindowManagerTest : public XServerSuite<true>
{
  protected:
	bool stateHoldsFullScreen(ZelGraphicsWindow *window)
	{
		Atom fullScreen = XInternAtom(server->display, "_NET_WM_STATE_FULLSCREEN", False);
		for (long atom : server->longs(window->native->xWindow(), "_NET_WM_STATE"))
			if ((Atom)atom == fullScreen)
				return true;
		return false;
	}
};

// Runs the main queue, but not the window system's events (so no transition
// ends meanwhile), until `done` holds.
bool drainUntil(const std::function<bool()> &done, double seconds = zel_test::kHangMs / 1000.0)
{
	auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
	while (!done())
	{
		if (std::chrono::steady_clock::now() > deadline)
			return false;
		zel_dispatch_main_queue_drain();
		std::this_thread::sleep_for(std::chrono::milliseconds(2));
	}
	return true;
}

// How many free turns the semaphore holds now (it is left as it was).
int freeTurns()
{
	int count = 0;
	while (dispatch_semaphore_wait(ZelGraphicsWindow_fullScreenTransitionSemaphore, DISPATCH_TIME_NOW) == 0)
		++count;
	for (int i = 0; i < count; ++i)
		dispatch_semaphore_signal(ZelGraphicsWindow_fullScreenTransitionSemaphore);
	return count;
}
} // namespace

TEST_F(WindowManagerTest, ControlFAsksTheWindowManagerAndEscLeaves)
{
	PatternOwner owner;
	ZelGraphicsWindow *window = makeWindow(owner);
	ASSERT_TRUE(pumpUntil([&] { return window->native->isKey(); }));
	int bar = server->menuBarHeight(window->native->xWindow());
	EXPECT_GT(bar, 0);
	xdotool({"key", "ctrl+f"});
	EXPECT_TRUE(pumpUntil([&] { return stateHoldsFullScreen(window) && window->isFullScreen(); }));
	EXPECT_TRUE(pumpUntil([&] { return !window->native->showsMenuBar(); }));
	EXPECT_EQ(server->menuBarHeight(window->native->xWindow()), 0);
	EXPECT_TRUE(pumpUntil([&] { return !window->programmaticallyTransitioningFullScreen; }));
	int x, y, width, height;
	EXPECT_TRUE(pumpUntil(
	    [&] {
		    return server->geometry(window->native->xWindow(), x, y, width, height) && width == 1920 && height == 1080;
	    }));
	xdotool({"key", "Escape"});
	EXPECT_TRUE(pumpUntil([&] { return !stateHoldsFullScreen(window) && !window->isFullScreen(); }));
	EXPECT_TRUE(pumpUntil(
	    [&] {
		    return server->geometry(window->native->xWindow(), x, y, width, height) && width == 1024 && height == 768;
	    }));
	EXPECT_EQ(server->menuBarHeight(window->native->xWindow()), bar);
	closeWindow(window);
}

// A new window keeps the screen's lower-left corner, but with its whole frame
// (the window manager's borders and title bar, and the menu bar) inside the
// screen, not only its content.
TEST_F(WindowManagerTest, ANewWindowsFrameLiesInsideTheScreen)
{
	PatternOwner owner;
	ZelGraphicsWindow *window = makeWindow(owner);
	Window xid = window->native->xWindow();
	std::vector<long> extents;
	ASSERT_TRUE(pumpUntil([&] { return (extents = server->longs(xid, "_NET_FRAME_EXTENTS")).size() == 4; }));
	EXPECT_GT(extents[2], 0) << "openbox gives the window a title bar";
	// The window manager's frame: the ancestor that is a child of the root.
	auto frame = [&](int &fx, int &fy, int &fw, int &fh)
	{
		Window current = xid, root, parent = 0, *children = nullptr;
		unsigned int count;
		while (XQueryTree(server->display, current, &root, &parent, &children, &count) && parent != root)
		{
			if (children)
				XFree(children);
			current = parent;
		}
		if (children)
			XFree(children);
		XWindowAttributes attributes;
		if (!XGetWindowAttributes(server->display, current, &attributes))
			return false;
		fx = attributes.x, fy = attributes.y;
		fw = attributes.width + 2 * attributes.border_width;
		fh = attributes.height + 2 * attributes.border_width;
		return current != xid;
	};
	int x, y, width, height, fx, fy, fw, fh;
	EXPECT_TRUE(pumpUntil(
	    [&]
	    {
		    return server->geometry(xid, x, y, width, height) && frame(fx, fy, fw, fh) && width == 1024 &&
		           height == 768 && x == extents[0] && y + height + extents[3] == 1080;
	    }))
	    << "content at " << x << "," << y << " " << width << "x" << height;
	int bar = server->menuBarHeight(xid);
	EXPECT_GT(bar, 0);
	EXPECT_GE(y - bar - extents[2], 0);
	EXPECT_EQ(fx, 0);
	EXPECT_EQ(fy + fh, 1080) << "the frame's bottom edge is the screen's";
	EXPECT_GE(fy, 0);
	EXPECT_LE(fx + fw, 1920);
	// The window's own idea of its frame is the server's.
	ZelNativeRect own = window->native->frameRect();
	EXPECT_EQ(own.x, 0);
	EXPECT_EQ(own.y, 0);
	EXPECT_EQ(own.height, fh);
	closeWindow(window);
}

// A new window is its maker's to retain, however long the maker takes to
// get to it (a busy machine): its fade in, which may end first, does not
// free it meanwhile.
TEST_F(WindowManagerTest, ANewWindowOutlivesItsFadeInUntilItsMakerRetainsIt)
{
	PatternOwner owner;
	void *handle = ZelWindowOpenGl_make(PatternOwner::init, PatternOwner::updateBacking, PatternOwner::resize,
	                                    PatternOwner::draw, &owner);
	ASSERT_NE(handle, nullptr);
	auto *window = static_cast<ZelGraphicsWindow *>(handle);
	// The fade in runs to its end before the window is retained (a window
	// freed is no longer live, and is not looked at then).
	ASSERT_TRUE(pumpUntil([&] { return !ZelWindowReference_isLive(handle) || window->native->alpha() == 1; }));
	ASSERT_TRUE(ZelHeap_isRegistered(handle)) << "the fade in freed the window before its maker retained it";
	ZelRetain(handle);
	closeWindow(window);
}

TEST_F(WindowManagerTest, TwoWindowsTransitionOneAtATime)
{
	PatternOwner ownerA, ownerB;
	ZelGraphicsWindow *a = makeWindow(ownerA);
	ZelGraphicsWindow *b = makeWindow(ownerB);
	a->setFullScreen(true, std::nullopt);
	b->setFullScreen(true, std::nullopt);
	bool overlapped = false;
	EXPECT_TRUE(pumpUntil(
	    [&]
	    {
		    overlapped = overlapped ||
		                 (a->programmaticallyTransitioningFullScreen && b->programmaticallyTransitioningFullScreen);
		    return stateHoldsFullScreen(a) && stateHoldsFullScreen(b) && !a->programmaticallyTransitioningFullScreen &&
		           !b->programmaticallyTransitioningFullScreen;
	    }));
	EXPECT_FALSE(overlapped);
	closeWindow(a);
	closeWindow(b);
	// Every transition gave its turn back.
	EXPECT_EQ(freeTurns(), 1);
}

// A transition whose end isn't seen holds another window's request back only
// for the time limit; the late end of the stuck transition then gives back no
// second turn.
TEST_F(WindowManagerTest, AStuckTransitionHoldsOthersBackOnlyForAWhile)
{
	double limit = ZelGraphicsWindow_fullScreenTransitionTimeout;
	ZelGraphicsWindow_fullScreenTransitionTimeout = 0.3;
	PatternOwner stuckOwner, waitingOwner;
	ZelGraphicsWindow *stuck = makeWindow(stuckOwner);
	ZelGraphicsWindow *waiting = makeWindow(waitingOwner);
	zel_test::LogCapture log;
	stuck->setFullScreen(true, std::nullopt);
	ASSERT_TRUE(drainUntil([&] { return stuck->programmaticallyTransitioningFullScreen.load(); }));
	waiting->setFullScreen(true, std::nullopt);
	EXPECT_TRUE(drainUntil([&] { return waiting->programmaticallyTransitioningFullScreen.load(); }));
	EXPECT_TRUE(log.contains("Warning: The previous full-screen transition hasn't ended after 0.3 seconds"));

	EXPECT_TRUE(pumpUntil(
	    [&]
	    {
		    return stateHoldsFullScreen(stuck) && stateHoldsFullScreen(waiting) &&
		           !stuck->programmaticallyTransitioningFullScreen && !waiting->programmaticallyTransitioningFullScreen;
	    }));
	EXPECT_EQ(freeTurns(), 1);
	ZelGraphicsWindow_fullScreenTransitionTimeout = limit;
	closeWindow(stuck);
	closeWindow(waiting);
}

// A window that closes during its transition gives its turn back.
TEST_F(WindowManagerTest, AWindowClosingMidTransitionGivesItsTurnBack)
{
	PatternOwner owner;
	ZelGraphicsWindow *window = makeWindow(owner);
	window->setFullScreen(true, std::nullopt);
	ASSERT_TRUE(drainUntil([&] { return window->programmaticallyTransitioningFullScreen.load(); }));
	EXPECT_EQ(freeTurns(), 0);
	closeWindow(window);
	EXPECT_EQ(freeTurns(), 1);
}

// Levels are the window manager's states: background below the others,
// floating above them, normal neither.
TEST_F(WindowManagerTest, LevelsAreTheWindowManagersStates)
{
	PatternOwner owner;
	ZelGraphicsWindow *window = makeWindow(owner);
	struct Case
	{
		const char *description;
		bool above, below;
	} cases[] = {
	    {"[{\"level\":2}]", true, false},
	    {"[{\"level\":7}]", true, false}, // no level: unchanged
	    {"[{\"level\":0}]", false, true},
	    {"[{\"level\":1}]", false, false},
	};
	auto holds = [&](const char *state)
	{
		Atom atom = XInternAtom(server->display, state, False);
		for (long held : server->longs(window->native->xWindow(), "_NET_WM_STATE"))
			if ((Atom)held == atom)
				return true;
		return false;
	};
	for (const Case &c : cases)
	{
		ZelWindowDescription description = ZelWindowDescription_makeFromString(c.description);
		ZelWindowDescription_retain(description);
		ZelWindowOpenGl_setProperties(window, ZelWindowDescription_getWindowProperties(description));
		ZelWindowDescription_release(description);
		EXPECT_TRUE(pumpUntil(
		    [&] { return holds("_NET_WM_STATE_ABOVE") == c.above && holds("_NET_WM_STATE_BELOW") == c.below; }))
		    << c.description;
	}
	closeWindow(window);
}

namespace
{
// A dock along the bottom of the screen, red: a small client on the test's
// own connection with the dock window type and a strut.
struct Dock
{
	explicit Dock(Display *display) : display(display)
	{
		Window root = DefaultRootWindow(display);
		window = XCreateSimpleWindow(display, root, 0, 1080 - height, 1920, height, 0, 0, 0xff0000);
		Atom dock = XInternAtom(display, "_NET_WM_WINDOW_TYPE_DOCK", False);
		XChangeProperty(display, window, XInternAtom(display, "_NET_WM_WINDOW_TYPE", False), XA_ATOM, 32,
		                PropModeReplace, (unsigned char *)&dock, 1);
		long strut[12] = {0, 0, 0, height, 0, 0, 0, 0, 0, 0, 0, 1919};
		XChangeProperty(display, window, XInternAtom(display, "_NET_WM_STRUT_PARTIAL", False), XA_CARDINAL, 32,
		                PropModeReplace, (unsigned char *)strut, 12);
		// Its own place, not one the window manager picks.
		XSizeHints hints = {};
		hints.flags = USPosition | PPosition;
		hints.x = 0;
		hints.y = 1080 - height;
		XSetWMNormalHints(display, window, &hints);
		XMapWindow(display, window);
		XFlush(display);
	}
	~Dock()
	{
		XDestroyWindow(display, window);
		XFlush(display);
	}
	// Whether the screen shows the dock's colour in its middle.
	bool seen()
	{
		XImage *image =
		    XGetImage(display, DefaultRootWindow(display), 960, 1080 - height / 2, 1, 1, AllPlanes, ZPixmap);
		if (!image)
			return false;
		bool red = (XGetPixel(image, 0, 0) & 0xffffff) == 0xff0000;
		XDestroyImage(image);
		return red;
	}
	static const int height = 40;
	Display *display;
	Window window;
};

struct Geometry
{
	int x = 0, y = 0, width = 0, height = 0;
	bool operator==(const Geometry &) const = default;
};
} // namespace

// Kiosk full screen under a window manager covers a dock (the window is full
// screen above the others); Esc leaves it, and the window and the dock are
// where they were.
TEST_F(WindowManagerTest, KioskFullScreenCoversADockAndLeavesItAsItWas)
{
	Dock dock(server->display);
	auto geometryOf = [&](Window window)
	{
		Geometry g;
		server->geometry(window, g.x, g.y, g.width, g.height);
		return g;
	};
	ASSERT_TRUE(pumpUntil([&] { return dock.seen(); }));
	Geometry dockBefore = geometryOf(dock.window);

	PatternOwner owner;
	ZelGraphicsWindow *window = makeWindow(owner);
	Window xid = window->native->xWindow();
	ASSERT_TRUE(pumpUntil([&] { return window->native->isKey() && owner.drawCalls > 0; }));
	Geometry before = geometryOf(xid);
	auto holds = [&](const char *state)
	{
		Atom atom = XInternAtom(server->display, state, False);
		for (long held : server->longs(xid, "_NET_WM_STATE"))
			if ((Atom)held == atom)
				return true;
		return false;
	};

	struct KioskSetting
	{
		KioskSetting() { setenv("ZEL_KIOSK", "1", 1); }
		~KioskSetting() { unsetenv("ZEL_KIOSK"); }
	} kiosk;
	EXPECT_FALSE(ZelGraphicsWindow::screensHaveSeparateSpaces());
	xdotool({"key", "ctrl+f"});
	EXPECT_TRUE(pumpUntil(
	    [&]
	    {
		    return window->isFullScreen() && holds("_NET_WM_STATE_FULLSCREEN") && holds("_NET_WM_STATE_ABOVE") &&
		           geometryOf(xid) == Geometry{0, 0, 1920, 1080} && !dock.seen();
	    }))
	    << "the dock stays visible";
	EXPECT_FALSE(window->isInMacFullScreenMode) << "kiosk, not the window manager's full screen";

	xdotool({"key", "Escape"});
	EXPECT_TRUE(pumpUntil(
	    [&]
	    {
		    return !window->isFullScreen() && !holds("_NET_WM_STATE_FULLSCREEN") && !holds("_NET_WM_STATE_ABOVE") &&
		           geometryOf(xid) == before && dock.seen();
	    }))
	    << "not back where it was";
	EXPECT_FALSE(window->isInMacFullScreenMode);
	EXPECT_EQ(geometryOf(dock.window), dockBefore);
	closeWindow(window);
}
