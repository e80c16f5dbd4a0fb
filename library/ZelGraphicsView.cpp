/*
 * Turns window geometry and touch input into what the drawing and the registered functions use.
 * Sizes come from the window's cached content rectangle and its backing scale, and a view without
 * a window falls back to an empty frame and a scale of 1. The four trigger sets have no lock: they
 * are read and changed only in blocks on the main queue, so adding, removing and firing take
 * effect in the order they were posted.
 */
#include "ZelGraphicsView.h"

#include "ZelGraphicsWindow.h"
#include "ZelHeap.h"
#include "ZelList_ZelPoint2d.h"
#include "ZelRules.h"

#include <algorithm>

ZelGraphicsView::ZelGraphicsView(ZelGraphicsWindow *window, ZelGraphicsLayer *layer) : window(window), layer(layer) {}

void ZelGraphicsView::viewDidMoveToWindow()
{
	if (window)
		setViewport(frame());
}

void ZelGraphicsView::viewDidChangeBackingProperties()
{
	if (layer)
		layer->viewDidChangeBackingProperties();
	if (window && window->native)
		window->native->setNeedsDisplay();
}

void ZelGraphicsView::resetCursorRects()
{
	if (!window || !window->native)
		return;
	// Indexed by the window's cursor value, so the order of the entries and the bound of 6 below
	// must change together.
	static const ZelNativeCursor cursors[] = {
	    ZelNativeCursor::Hidden,     ZelNativeCursor::Arrow, ZelNativeCursor::Crosshair, ZelNativeCursor::OpenHand,
	    ZelNativeCursor::ClosedHand, ZelNativeCursor::IBeam, ZelNativeCursor::Circle};
	// Read once, so the value that is range-checked is the one that indexes the table.
	int value = window->cursor;
	if (value >= 0 && value <= 6)
		window->native->setCursor(cursors[value]);
}

ZelNativeRect ZelGraphicsView::frame() const
{
	if (!window)
		return {};
	ZelNativeRect content = window->contentRectCached.load();
	return {0, 0, content.width, content.height};
}

ZelNativeRect ZelGraphicsView::convertRectToBacking(ZelNativeRect rect) const
{
	// At scale 2, a rectangle at (10, 20) of 100 x 50 points becomes (20, 40) and 200 x 100
	// pixels.
	double s = window ? window->backingScaleFactor() : 1;
	return {rect.x * s, rect.y * s, rect.width * s, rect.height * s};
}

ZelNativeRect ZelGraphicsView::convertRectFromBacking(ZelNativeRect rect) const
{
	double s = window ? window->backingScaleFactor() : 1;
	return {rect.x / s, rect.y / s, rect.width / s, rect.height / s};
}

void ZelGraphicsView::addTouchesMovedTrigger(ZelGraphicsViewTouchesTrigger touches, ZelGraphicsViewZoomedTrigger zoomed,
                                             ZelGraphicsViewSwipedTrigger swipedLeft,
                                             ZelGraphicsViewSwipedTrigger swipedRight)
{
	ZEL_ASSERT_MAIN_THREAD();
	// Posted although this is already the main thread: a trigger may call this while its set is
	// being looped over, and the change then waits until that loop has ended.
	dispatch_async(dispatch_get_main_queue(),
	               [=, this]
	               {
		               touchTriggers.insert(touches);
		               zoomedTriggers.insert(zoomed);
		               swipedLeftTriggers.insert(swipedLeft);
		               swipedRightTriggers.insert(swipedRight);
	               });
}

void ZelGraphicsView::removeTouchesMovedTrigger(ZelGraphicsViewTouchesTrigger touches,
                                                ZelGraphicsViewZoomedTrigger zoomed,
                                                ZelGraphicsViewSwipedTrigger swipedLeft,
                                                ZelGraphicsViewSwipedTrigger swipedRight)
{
	ZEL_ASSERT_MAIN_THREAD();
	// Erasing at once could invalidate the iterator of a loop that is firing. A firing posted
	// before this removal still reaches the functions. One removal drops a function however often
	// it was added.
	dispatch_async(dispatch_get_main_queue(),
	               [=, this]
	               {
		               touchTriggers.erase(touches);
		               zoomedTriggers.erase(zoomed);
		               swipedLeftTriggers.erase(swipedLeft);
		               swipedRightTriggers.erase(swipedRight);
	               });
}

std::vector<ZelPoint2d> ZelGraphicsView_touchPoints(std::vector<ZelGraphicsTouch> touches)
{
	// Compared as floats, so touches whose x differs only beyond float precision count as equal,
	// and their order is unspecified.
	std::sort(touches.begin(), touches.end(),
	          [](const ZelGraphicsTouch &a, const ZelGraphicsTouch &b)
	          { return (float)a.normalizedX < (float)b.normalizedX; });
	std::vector<ZelPoint2d> points;
	// On a 200 x 100 device, a touch at (0.75, 0.75) gives x = 0.5 and y = 0.5 * 100 / 200 = 0.25.
	// The device's width must not be zero.
	for (const ZelGraphicsTouch &t : touches)
		points.push_back(ZelPoint2d_make((float)(2 * t.normalizedX - 1),
		                                 (float)((2 * t.normalizedY - 1) * t.deviceHeight / t.deviceWidth)));
	return points;
}

void ZelGraphicsView::fireTouches(std::vector<ZelGraphicsTouch> touches)
{
	std::vector<ZelPoint2d> points = ZelGraphicsView_touchPoints(std::move(touches));
	ZelList_ZelPoint2d list = ZelListCreateWithCount_ZelPoint2d(points.size(), ZelPoint2d_make(0, 0));
	std::copy(points.begin(), points.end(), ZelListGetData_ZelPoint2d(list));
	// Keeps the list alive until the block has run; the release there balances it, so a trigger
	// that wants the list for longer must retain it itself.
	ZelRetain(list);
	dispatch_async(dispatch_get_main_queue(),
	               [this, list]
	               {
		               for (ZelGraphicsViewTouchesTrigger trigger : touchTriggers)
			               if (trigger)
				               trigger(list);
		               ZelRelease(list);
	               });
}

void ZelGraphicsView::magnify(double magnification)
{
	if (magnification == 0)
		return;
	dispatch_async(dispatch_get_main_queue(),
	               [this, magnification]
	               {
		               for (ZelGraphicsViewZoomedTrigger trigger : zoomedTriggers)
			               if (trigger)
				               trigger(magnification);
	               });
}

void ZelGraphicsView::swipe(double deltaX)
{
	if (deltaX == 0)
		return;
	dispatch_async(dispatch_get_main_queue(),
	               [this, deltaX]
	               {
		               // A positive delta fires the left set, a negative one the right; the
		               // distance itself is not passed on.
		               for (ZelGraphicsViewSwipedTrigger trigger :
		                    deltaX > 0 ? swipedLeftTriggers : swipedRightTriggers)
			               if (trigger)
				               trigger();
	               });
}
