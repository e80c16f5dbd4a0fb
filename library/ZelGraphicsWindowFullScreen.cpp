// Full screen in two modes. With a window manager that supports the EWMH
// full-screen state ("space" mode), the window asks it and sees the end of
// the transition in the window's state property; such transitions go one at
// a time across all windows, through a semaphore whose wait is bounded.
// Without one, or with ZEL_KIOSK=1 ("kiosk" mode), the window becomes
// borderless over its screen's frame at once; under a window manager it also
// takes the full-screen state above the other windows, so it covers docks
// and panels, and gives it back when it leaves.
//
// Turns: a window whose wait ends holds the turn until its transition ends
// or it closes. A wait that runs out takes the turn over from the stuck
// transition, whose own end then gives nothing back, so the semaphore never
// counts more than one free turn.
#include "ZelGraphicsWindow.h"

#include "ZelHeap.h"
#include "ZelLog.h"
#include "ZelRules.h"

#include <cstdlib>
#include <cstring>

namespace
{
// The turn now held, numbered as handed out (main thread).
uint64_t currentFullScreenTurn = 0;
} // namespace

bool ZelGraphicsWindow::screensHaveSeparateSpaces()
{
	const char *kiosk = getenv("ZEL_KIOSK");
	if (kiosk && strcmp(kiosk, "1") == 0)
		return false;
	return ZelNativeWindow::windowManagerSupportsFullScreen();
}

// Docks and panels are hidden by covering them: under a window manager the
// kiosk window is full screen and above the others; without one its
// borderless frame over the screen is enough.
void ZelGraphicsWindow::setFullScreenPresentation(bool hidden)
{
	ZEL_ASSERT_MAIN_THREAD();
	native->setKioskState(hidden);
}

// Runs `transition` on the main queue once the previous window's transition
// has ended (or after the time limit), the window kept alive meanwhile; a
// window closed by then gives its turn back at once.
void ZelGraphicsWindow::afterPreviousTransition(std::function<void()> transition)
{
	ZelRetain(this);
	dispatch_async(
	    dispatch_get_global_queue(DISPATCH_QUEUE_PRIORITY_DEFAULT, 0),
	    [this, transition]
	    {
		    bool acquired = dispatch_semaphore_wait(
		                        ZelGraphicsWindow_fullScreenTransitionSemaphore,
		                        dispatch_time(DISPATCH_TIME_NOW,
		                                      (int64_t)(ZelGraphicsWindow_fullScreenTransitionTimeout * 1e9))) == 0;
		    if (!acquired)
			    ZEL_LOG(
			        "Warning: The previous full-screen transition hasn't ended after %g seconds; going on without it.",
			        ZelGraphicsWindow_fullScreenTransitionTimeout);
		    dispatch_async(dispatch_get_main_queue(),
		                   [this, transition, acquired]
		                   {
			                   takeFullScreenTurn(acquired);
			                   if (isClosed || !ZelWindowReference_isLive(this))
				                   giveBackFullScreenTurn();
			                   else
			                   {
				                   programmaticallyTransitioningFullScreen = true;
				                   transition();
			                   }
			                   ZelRelease(this);
		                   });
	    });
}

// Main thread. A wait that ran out takes a turn freed since, or else takes
// over the turn of the transition that is stuck.
void ZelGraphicsWindow::takeFullScreenTurn(bool acquired)
{
	ZEL_ASSERT_MAIN_THREAD();
	if (!acquired)
		dispatch_semaphore_wait(ZelGraphicsWindow_fullScreenTransitionSemaphore, DISPATCH_TIME_NOW);
	fullScreenTurn = ++currentFullScreenTurn;
}

// Main thread. Only the turn now held is given back.
void ZelGraphicsWindow::giveBackFullScreenTurn()
{
	ZEL_ASSERT_MAIN_THREAD();
	if (fullScreenTurn != 0 && fullScreenTurn == currentFullScreenTurn)
		dispatch_semaphore_signal(ZelGraphicsWindow_fullScreenTransitionSemaphore);
	fullScreenTurn = 0;
}

void ZelGraphicsWindow::setFullScreen(bool wanted, std::optional<ZelNativeScreen> screen)
{
	ZEL_ASSERT_MAIN_THREAD();
	if (wanted == isFullScreen())
		return;
	programmaticallyResizingWindow = true;

	if (wanted)
	{
		contentRectWhenWindowed.store(native->contentRect());
		styleMaskWhenWindowed = native->styleMask();
		ZelNativeScreen current = native->screen();
		if (screen && !(screen->frame == current.frame))
		{
			// Centred on the wanted screen first, so that full screen is there.
			ZelNativeRect frame = native->frameRect();
			frame.x = screen->frame.x + screen->frame.width / 2 - frame.width / 2;
			frame.y = screen->frame.y + screen->frame.height / 2 - frame.height / 2;
			native->setContentRect(native->contentRectForFrameRect(frame));
		}
		ZelNativeScreen target = screen ? *screen : native->screen();

		if (screensHaveSeparateSpaces())
		{
			isInMacFullScreenMode = true;
			native->setStyleMask(native->styleMask() | ZelNativeStyleResizable);
			int monitor = target.monitorIndex;
			afterPreviousTransition(
			    [this, monitor]
			    {
				    native->requestFullScreen(true, monitor);
				    updateFullScreenMenu();
			    });
			return;
		}

		setFullScreenPresentation(true);
		ZelGraphicsSize aspect = contentAspectRatio();
		native->setStyleMask(0);
		if (!(aspect == ZelGraphicsSize()))
			native->setContentAspectRatio(aspect.width, aspect.height);
		native->setContentRect(target.frame);
		contentRectCached.store(native->contentRect());
		native->orderFront();
		native->makeKey();
		finishFullScreenTransition();
		updateFullScreenMenu();
		return;
	}

	if (isInMacFullScreenMode)
	{
		isInMacFullScreenMode = false;
		afterPreviousTransition(
		    [this]
		    {
			    native->requestFullScreen(false, -1);
			    native->setStyleMask(styleMaskWhenWindowed);
			    updateFullScreenMenu();
		    });
		return;
	}

	setFullScreenPresentation(false);
	ZelGraphicsSize aspect = contentAspectRatio();
	native->setStyleMask(styleMaskWhenWindowed);
	setTitle(titleBackup.load());
	if (!(aspect == ZelGraphicsSize()))
		native->setContentAspectRatio(aspect.width, aspect.height);
	native->setContentRect(contentRectWhenWindowed.load());
	contentRectCached.store(native->contentRect());
	finishFullScreenTransition();
	updateFullScreenMenu();
}

void ZelGraphicsWindow::toggleFullScreen()
{
	ZEL_ASSERT_MAIN_THREAD();
	setFullScreen(!isFullScreen(), std::nullopt);
}

void ZelGraphicsWindow::cancelOperation()
{
	ZEL_ASSERT_MAIN_THREAD();
	setFullScreen(false, std::nullopt);
}

void ZelGraphicsWindow::finishFullScreenTransition()
{
	ZEL_ASSERT_MAIN_THREAD();
	programmaticallyResizingWindow = false;
	windowDidResize();
	native->makeKey();
	if (shouldGoFullscreen)
	{
		ZelNativeScreen screen = *shouldGoFullscreen;
		shouldGoFullscreen.reset();
		ZelRetain(this);
		dispatch_async(dispatch_get_main_queue(),
		               [this, screen]
		               {
			               if (ZelWindowReference_isLive(this))
				               setFullScreen(true, screen);
			               ZelRelease(this);
		               });
	}
}

// The window manager added or removed the full-screen state: the will and
// did notifications of a transition in one.
void ZelGraphicsWindow::nativeWindowFullScreenStateChanged(bool inFullScreen)
{
	ZEL_ASSERT_MAIN_THREAD();
	isInMacFullScreenMode = inFullScreen;
	windowDidEnterOrExitFullScreen();
}

void ZelGraphicsWindow::windowDidEnterOrExitFullScreen()
{
	if (programmaticallyTransitioningFullScreen.exchange(false))
	{
		giveBackFullScreenTurn();
		finishFullScreenTransition();
	}
}
