// The graphics window: creation and wiring, caches, reports, the deferred
// resize during a title-bar drag, closing.
#include "ZelGraphicsWindow.h"

#include "ZelHeap.h"
#include "ZelHeld.h"
#include "ZelLog.h"
#include "ZelRules.h"
#include "ZelScreenCommon.h"
#include "ZelWindowRecorder.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>

dispatch_semaphore_t ZelGraphicsWindow_fullScreenTransitionSemaphore = dispatch_semaphore_create(1);
double ZelGraphicsWindow_fullScreenTransitionTimeout = 3;

namespace
{
const double minimumContentPoints = 5;
// The largest content the X server takes, in pixels.
const double maximumContentPixels = 32767;
} // namespace

ZelGraphicsWindow *ZelGraphicsWindow::create(ZelGraphicsLayerInitCallback initCallback,
                                             ZelGraphicsLayerUpdateBackingCallback updateBackingCallback,
                                             ZelGraphicsLayerResizeCallback resizeCallback,
                                             ZelGraphicsLayerDrawCallback drawCallback, void *userData)
{
	ZEL_ASSERT_MAIN_THREAD();
	if (!ZelNative_canMakeWindows())
		return nullptr;
	std::vector<ZelNativeScreen> screens = ZelNative_screens();
	ZelNativeRect content = {screens.empty() ? 0 : screens[0].frame.x, screens.empty() ? 0 : screens[0].frame.y,
	                         (double)ZelGraphicsWindowDefaultWidth, 768};
	auto *window = new ZelGraphicsWindow;
	window->contentRectWhenWindowed.store(content);
	window->styleMaskWhenWindowed = ZelNativeStyleTitled | ZelNativeStyleMiniaturizable | ZelNativeStyleResizable;
	window->native = ZelNativeWindow::create(content, window->styleMaskWhenWindowed, window, true);
	if (!window->native)
	{
		delete window;
		return nullptr;
	}
	window->cursor = 1;
	window->native->setMinContentSize(minimumContentPoints, minimumContentPoints);
	window->placeInWorkArea();
	window->dragEntered = new ZelGraphicsWindowDragTriggerSet;
	window->dragMovedTo = new ZelGraphicsWindowDragTriggerSet;
	window->dragCompleted = new ZelGraphicsWindowDragTriggerSet;
	window->dragExited = new ZelGraphicsWindowDragTriggerSet;
	window->native->setAcceptsFileDrags(true);
	window->userResizedWindow = false;
	window->programmaticallyResizingWindow = false;
	window->constrainToScreen = true;
	char *name = ZelApp_getName();
	window->setTitle(name ? name : "");
	free(name);
	window->showOwnMenus();
	window->backingScaleFactorCached = (float)window->native->backingScaleFactor();
	window->layer = new ZelGraphicsLayer(window, initCallback, updateBackingCallback, window->backingScaleFactorCached,
	                                     resizeCallback, drawCallback, userData);
	window->layer->contentsScale = window->backingScaleFactorCached.load();
	window->layer->requestDisplay = [window]
	{
		if (ZelWindowReference_isLive(window))
			window->native->setNeedsDisplay();
	};
	window->contentView = new ZelGraphicsView(window, window->layer);
	window->contentRectCached.store(window->native->contentRect());
	window->contentView->viewDidMoveToWindow();
	window->contentView->resetCursorRects();
	// Every left press and release the application sees, in any window.
	window->mouseMonitor = ZelNative_addLocalMonitor(
	    (1ull << ZelNativeEventLeftMouseDown) | (1ull << ZelNativeEventLeftMouseUp),
	    [window](ZelNativeEvent &event)
	    {
		    if (event.type == ZelNativeEventLeftMouseDown)
			    window->leftMouseDown = true;
		    else
		    {
			    window->leftMouseDown = false;
			    ZelGraphicsSize pending = window->pendingResize.load();
			    if (!(pending == ZelGraphicsSize()))
			    {
				    ZEL_DEBUG_LOG("The window drag has concluded; performing the deferred resize.");
				    window->pendingResize.store({});
				    window->applyContentSizeNow(pending);
			    }
		    }
		    return true;
	    });
	ZelWindowReference_addLiveWindow(window, window);
	ZelWindowReference_setFirstScreenHeightFunction(ZelNative_firstScreenHeight);
	return window;
}

// The content's first place is the main screen's lower-left corner; under a
// window manager the frame around it (title bar, borders, and the menu bar)
// is moved inside the screen's work area, keeping that corner (a frame taller
// than the work area keeps the corner and runs over the top).
void ZelGraphicsWindow::placeInWorkArea()
{
	std::vector<ZelNativeScreen> screens = ZelNative_screens();
	if (screens.empty())
		return;
	native->waitForFrameExtents(1);
	ZelNativeRect area = screens[0].visibleFrame;
	ZelNativeRect frame = native->frameRectForContentRect(native->contentRect());
	frame.x = area.x;
	frame.y = area.y;
	ZelNativeRect content = native->contentRectForFrameRect(frame);
	native->setContentRect(content);
	contentRectWhenWindowed.store(content);
}

ZelGraphicsWindow::~ZelGraphicsWindow()
{
	ZEL_ASSERT_MAIN_THREAD();
	ZelWindowReference_removeLiveWindow(this);
	giveBackFullScreenTurn();
	// Its menus, which act on it, go with it.
	resignMainWindow();
	if (mouseMonitor)
		ZelNative_removeLocalMonitor(mouseMonitor);
	keepRecordingInPlace();
	// A frame abandoned in the GL driver still runs with the layer, the view
	// and the native window: they stay (ZelWindowOpenGl_destroy waits for
	// such a frame to end, so only a window deleted otherwise gets here).
	if (!layer || layer->close())
	{
		delete layer;
		delete contentView;
		if (native)
			native->destroy();
	}
	delete dragEntered;
	delete dragMovedTo;
	delete dragCompleted;
	delete dragExited;
}

void ZelGraphicsWindow::enableUpdatedWindowTrigger(ZelGraphicsWindowUpdatedTrigger trigger)
{
	updatedWindow = trigger;
	reportWindow(false);
	if (layer)
		layer->enableTriggers();
}

void ZelGraphicsWindow::enableShowedWindowTrigger(ZelGraphicsWindowShowedTrigger showed,
                                                  ZelGraphicsWindowRequestedFrameTrigger frame)
{
	showedWindow = showed;
	if (showed)
		showed(this);
	requestedFrame = frame;
	if (layer)
		layer->enableTriggers();
}

void ZelGraphicsWindow::disableTriggers()
{
	if (layer)
		layer->disableTriggers();
	updatedWindow = nullptr;
	showedWindow = nullptr;
	requestedFrame = nullptr;
	// The composition is stopping: a recording ends where the stop was asked
	// for, not when the window closes after the other nodes have gone (which
	// takes a while), and the movie is kept in place. The window's close does
	// the same should this block not have run by then.
	if (isRecording())
	{
		endRecordingAt(std::min(ZelLogGetTime(), ZelApp_getStopRequestTime()));
		ZelRetain(this);
		dispatch_async(dispatch_get_main_queue(),
		               [this]
		               {
			               if (ZelWindowReference_isLive(this))
				               keepRecordingInPlace();
			               ZelRelease(this);
		               });
	}
}

void ZelGraphicsWindow::reportWindow(bool alsoShowed)
{
	if (ZelGraphicsWindowUpdatedTrigger trigger = updatedWindow.load())
	{
		// Held for the call, so a report no trigger keeps is freed after it.
		ZelHeld<ZelRenderedLayers> report(ZelRenderedLayers_makeEmpty());
		ZelRenderedLayers_setWindow(report.get(), this);
		trigger(report.get());
	}
	if (alsoShowed)
		if (ZelGraphicsWindowShowedTrigger trigger = showedWindow.load())
			trigger(this);
}

void ZelGraphicsWindow::draw()
{
	if (layer)
		layer->draw();
}

bool ZelGraphicsWindow::isFullScreen()
{
	return isInMacFullScreenMode || (native && native->styleMask() == 0);
}

void ZelGraphicsWindow::setTitle(const std::string &title)
{
	titleBackup.store(title);
	native->setTitle(title);
}

double ZelGraphicsWindow::backingScaleFactor() const
{
	return native ? native->backingScaleFactor() : 1;
}

void ZelGraphicsWindow::applyContentSizeNow(ZelGraphicsSize size)
{
	if (!zel_dispatch_is_main_thread())
	{
		// Window changes belong to the main thread.
		dispatch_async(dispatch_get_main_queue(),
		               [this, size]
		               {
			               if (ZelWindowReference_isLive(this))
				               applyContentSizeNow(size);
		               });
		return;
	}
	setContentSize(size);
}

void ZelGraphicsWindow::setContentSize(ZelGraphicsSize size)
{
	double s = backingScaleFactor();
	size.width = std::clamp(size.width, minimumContentPoints, maximumContentPixels / s);
	size.height = std::clamp(size.height, minimumContentPoints, maximumContentPixels / s);
	// The top edge stays where it is.
	ZelNativeRect content = native->contentRect();
	content.y += content.height - size.height;
	content.width = size.width;
	content.height = size.height;
	native->setContentRect(content);
	windowDidResize();
}

void ZelGraphicsWindow::scheduleResize(ZelGraphicsSize size)
{
	ZEL_DEBUG_LOG("Requested to resize to %gx%g points.", size.width, size.height);
	bool dragging = leftMouseDown;
	if (!dragging && zel_dispatch_is_main_thread())
		dragging = ZelNative_isLeftButtonDown();
	if (dragging)
	{
		ZEL_DEBUG_LOG("    The window is being dragged; deferring the resize.");
		pendingResize.store(size);
		if (zel_dispatch_is_main_thread())
			watchForDragEnd();
		else
			dispatch_async(dispatch_get_main_queue(),
			               [this]
			               {
				               if (ZelWindowReference_isLive(this))
					               watchForDragEnd();
			               });
		return;
	}
	ZEL_DEBUG_LOG("    The window is not being dragged; resizing now.");
	applyContentSizeNow(size);
}

// A title-bar drag's release goes to the window manager, not to us: the
// pointer's state tells when it has ended.
void ZelGraphicsWindow::watchForDragEnd()
{
	if (watchingDrag)
		return;
	watchingDrag = true;
	dispatch_after(dispatch_time(DISPATCH_TIME_NOW, 50 * 1000000ll), dispatch_get_main_queue(),
	               [this]
	               {
		               if (!ZelWindowReference_isLive(this))
			               return;
		               watchingDrag = false;
		               ZelGraphicsSize pending = pendingResize.load();
		               if (pending == ZelGraphicsSize())
			               return;
		               if (leftMouseDown || ZelNative_isLeftButtonDown())
		               {
			               watchForDragEnd();
			               return;
		               }
		               ZEL_DEBUG_LOG("The window drag has concluded; performing the deferred resize.");
		               pendingResize.store({});
		               applyContentSizeNow(pending);
	               });
}

void ZelGraphicsWindow::close()
{
	keepRecordingInPlace();
	if (layer)
		layer->close();
	if (hasOldMenu)
	{
		ZelApp_setMenu(oldMenu);
		oldMenu = nullptr;
		hasOldMenu = false;
	}
	isClosed = true;
	// A transition of this window that never ends must not hold up the
	// other windows' transitions.
	programmaticallyTransitioningFullScreen = false;
	giveBackFullScreenTurn();
	native->orderOut();
}

// --- notifications

void ZelGraphicsWindow::windowDidResize()
{
	contentRectCached.store(native->contentRect());
	if (!programmaticallyResizingWindow)
	{
		userResizedWindow = true;
		reportWindow(true);
	}
}

// The X server went away: nothing is shown any more, so a recording under
// way ends here and is kept. The window stays, as its owner's reference, and
// keeps its last geometry.
void ZelGraphicsWindow::nativeWindowDisplayLost()
{
	ZEL_ASSERT_MAIN_THREAD();
	keepRecordingInPlace("the X server going away");
}

// Made on an X server that answered after the window was asked for: placed
// now that the screens are known, as a new window is, and drawn.
void ZelGraphicsWindow::nativeWindowDidReachServer()
{
	ZEL_ASSERT_MAIN_THREAD();
	programmaticallyResizingWindow = true;
	placeInWorkArea();
	contentRectCached.store(native->contentRect());
	programmaticallyResizingWindow = false;
	reportWindow(false);
	native->setNeedsDisplay();
}

// The window manager's close (its close button, its Close, Alt+F4) stops the
// program as SIGTERM does: the window is how a user at the desktop ends it.
// The window itself closes with the composition's stop.
void ZelGraphicsWindow::nativeWindowCloseRequested()
{
	stopForTheWindow("The window was closed from the window manager; the program stops.",
	                 "a close from the window manager");
}

// Another program destroyed the window (XDestroyWindow: `xdotool
// windowclose`, a tool that closes windows by force): the program has lost
// its window as by a close from the window manager, and stops the same way.
// The window's object stays until the composition's stop closes it.
void ZelGraphicsWindow::nativeWindowDestroyedElsewhere()
{
	stopForTheWindow("The window was destroyed by another program; the program stops.",
	                 "another program destroying the window");
}

// Asks the program's stop for what happened to the window (`cause`, as the
// stop names it), saying so once (`line`), however often it comes.
void ZelGraphicsWindow::stopForTheWindow(const char *line, const char *cause)
{
	ZEL_ASSERT_MAIN_THREAD();
	if (closeRequested)
		return;
	closeRequested = true;
	ZEL_LOG("%s", line);
	ZelApp_requestStop(cause);
}

void ZelGraphicsWindow::nativeWindowDidResize()
{
	ZEL_ASSERT_MAIN_THREAD();
	windowDidResize();
}

// A resize moves the content under a pointer that stays where it is: a move
// to where the pointer now is in the content tells the window's listeners,
// so that what looks hovered follows. The layer asks for it once the view's
// viewport, in which places are measured, has the new size. Not while a
// button is held (a drag of the frame's edge, say).
void ZelGraphicsWindow::nativeWindowPointerEntered()
{
	pointerInContent = true;
}

void ZelGraphicsWindow::nativeWindowPointerExited()
{
	pointerInContent = false;
}

void ZelGraphicsWindow::pointerMovedByResize()
{
	ZEL_ASSERT_MAIN_THREAD();
	if (!native->isVisible() || ZelNative_pressedMouseButtons() != 0)
		return;
	double x, y;
	ZelNative_mouseLocation(&x, &y);
	ZelNativeRect content = native->contentRect();
	pointerInContent = content.contains(x, y);
	if (!pointerInContent)
		return;
	ZelNativeEvent event;
	event.type = ZelNativeEventMouseMoved;
	event.window = native;
	event.x = x - content.x;
	event.y = y - content.y;
	event.modifierFlags = ZelNative_currentModifierFlags();
	event.timestamp = ZelLogGetTime();
	ZelNative_injectEvent(event);
}

void ZelGraphicsWindow::windowDidMove()
{
	contentRectCached.store(native->contentRect());
	reportWindow(!programmaticallyResizingWindow);
}

void ZelGraphicsWindow::nativeWindowDidMove()
{
	ZEL_ASSERT_MAIN_THREAD();
	windowDidMove();
}

void ZelGraphicsWindow::nativeWindowDidBecomeMain()
{
	ZEL_ASSERT_MAIN_THREAD();
	becomeMainWindow();
}

void ZelGraphicsWindow::nativeWindowDidResignMain()
{
	ZEL_ASSERT_MAIN_THREAD();
	resignMainWindow();
}

void ZelGraphicsWindow::nativeWindowKeyDown(const ZelNativeEvent &event)
{
	ZEL_ASSERT_MAIN_THREAD();
	// Only Esc, and only in full screen, does something.
	const uint16_t escape = 53;
	if (event.keyCode == escape && isFullScreen())
		cancelOperation();
}

// Touches on the content, as positions across the view: the view is the
// touch device.
void ZelGraphicsWindow::nativeWindowTouches(const std::vector<ZelNativeTouch> &touches)
{
	if (!contentView)
		return;
	ZelNativeRect frame = contentView->frame();
	if (frame.width <= 0 || frame.height <= 0)
		return;
	std::vector<ZelGraphicsTouch> touchSet;
	for (const ZelNativeTouch &touch : touches)
		touchSet.push_back({touch.x / frame.width, touch.y / frame.height, frame.width, frame.height});
	contentView->fireTouches(std::move(touchSet));
}

void ZelGraphicsWindow::nativeWindowMagnify(double magnification)
{
	if (contentView)
		contentView->magnify(magnification);
}

void ZelGraphicsWindow::nativeWindowSwipe(double deltaX)
{
	if (contentView)
		contentView->swipe(deltaX);
}

void ZelGraphicsWindow::nativeWindowDisplay()
{
	ZEL_ASSERT_MAIN_THREAD();
	if (layer)
		layer->display();
}

// --- the window reference's questions (main thread)

void ZelGraphicsWindow::getContentSize(int64_t *pixelsWide, int64_t *pixelsHigh, float *scale)
{
	ZEL_ASSERT_MAIN_THREAD();
	ZelNativeRect content = contentRectCached.load();
	double s = backingScaleFactor();
	*pixelsWide = (int64_t)(content.width * s);
	*pixelsHigh = (int64_t)(content.height * s);
	*scale = backingScaleFactorCached;
}

std::string ZelGraphicsWindow::getTitle()
{
	ZEL_ASSERT_MAIN_THREAD();
	return native->title();
}

ZelPoint2d ZelGraphicsWindow::getPosition()
{
	ZEL_ASSERT_MAIN_THREAD();
	ZelNativeRect content = native->contentRectForFrameRect(native->frameRect());
	return ZelPoint2d_make((float)content.x, (float)(ZelNative_firstScreenHeight() - content.height - content.y));
}

bool ZelGraphicsWindow::getScreen(ZelScreen *screen)
{
	ZEL_ASSERT_MAIN_THREAD();
	int x, y, width, height;
	ZelNative_rectToRoot(native->frameRect(), &x, &y, &width, &height);
	ZelPlatformScreen platform;
	if (!ZelScreen_getPlatformScreenAt(x, y, width, height, &platform))
		return false;
	*screen = ZelScreen_makeFromPlatformScreen(platform);
	return true;
}

bool ZelGraphicsWindow::isFocused()
{
	return native->isKey();
}
