// Full screen through an EWMH window manager (openbox on an Xvfb of the
// test's own): the window's state holds the full-screen atom, transitions of
// two windows go one at a time, and a transition that never ends holds up
// the others only for a bounded time, or not at all once its window closed.
#include <gtest/gtest.h>

#include "WindowFixture.h"

#include "ZelGraphicsWindow.h"
#include "ZelTestSupport.h"
#include "ZelWindow.h"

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
} // namespace

TEST_F(WindowManagerTest, ControlFAsksTheWindowManagerAndEscLeaves)
{
	PatternOwner owner;
	ZelGraphicsWindow *window = makeWindow(owner);
	ASSERT_TRUE(pumpUntil([&] { return window->native->isKey(); }));
	xdotool({"key", "ctrl+f"});
	EXPECT_TRUE(pumpUntil([&] { return stateHoldsFullScreen(window) && window->isFullScreen(); }));
	EXPECT_TRUE(pumpUntil([&] { return !window->programmaticallyTransitioningFullScreen; }));
	int x, y, width, height;
	EXPECT_TRUE(pumpUntil([&] {
		return server->geometry(window->native->xWindow(), x, y, width, height) && width == 1920 && height == 1080;
	}));
	xdotool({"key", "Escape"});
	EXPECT_TRUE(pumpUntil([&] { return !stateHoldsFullScreen(window) && !window->isFullScreen(); }));
	EXPECT_TRUE(pumpUntil([&] {
		return server->geometry(window->native->xWindow(), x, y, width, height) && width == 1024 && height == 768;
	}));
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
	EXPECT_TRUE(pumpUntil([&] {
		overlapped = overlapped || (a->programmaticallyTransitioningFullScreen && b->programmaticallyTransitioningFullScreen);
		return stateHoldsFullScreen(a) && stateHoldsFullScreen(b) && !a->programmaticallyTransitioningFullScreen &&
		       !b->programmaticallyTransitioningFullScreen;
	}));
	EXPECT_FALSE(overlapped);
	closeWindow(a);
	closeWindow(b);
	// Every transition gave the semaphore back.
	EXPECT_EQ(dispatch_semaphore_wait(ZelGraphicsWindow_fullScreenTransitionSemaphore, DISPATCH_TIME_NOW), 0);
	dispatch_semaphore_signal(ZelGraphicsWindow_fullScreenTransitionSemaphore);
}

// A transition that never ends (taken by hand here) holds a request back
// only for the time limit; a window that closes during its transition gives
// the semaphore back.
TEST_F(WindowManagerTest, AStuckTransitionHoldsOthersBackOnlyForAWhile)
{
	double limit = ZelGraphicsWindow_fullScreenTransitionTimeout;
	ZelGraphicsWindow_fullScreenTransitionTimeout = 0.3;
	ASSERT_EQ(dispatch_semaphore_wait(ZelGraphicsWindow_fullScreenTransitionSemaphore, DISPATCH_TIME_NOW), 0);
	PatternOwner owner;
	ZelGraphicsWindow *window = makeWindow(owner);
	zel_test::LogCapture log;
	window->setFullScreen(true, std::nullopt);
	EXPECT_TRUE(pumpUntil([&] { return stateHoldsFullScreen(window); }));
	EXPECT_TRUE(log.contains("Warning: The previous full-screen transition hasn't ended after 0.3 seconds"));

	PatternOwner otherOwner;
	ZelGraphicsWindow *other = makeWindow(otherOwner);
	// As if the other window's transition were under way when it closes.
	dispatch_semaphore_wait(ZelGraphicsWindow_fullScreenTransitionSemaphore, DISPATCH_TIME_FOREVER);
	other->programmaticallyTransitioningFullScreen = true;
	closeWindow(other);
	EXPECT_EQ(dispatch_semaphore_wait(ZelGraphicsWindow_fullScreenTransitionSemaphore, DISPATCH_TIME_NOW), 0);
	dispatch_semaphore_signal(ZelGraphicsWindow_fullScreenTransitionSemaphore);
	ZelGraphicsWindow_fullScreenTransitionTimeout = limit;
	closeWindow(window);
}
