// ZelGraphicsView: the content view of a graphics window. It keeps the drawing
// viewport the layer computed (in backing pixels from the lower-left corner,
// read by mouse conversion on any thread), shows the cursor the window asks
// for, and reports touches, magnification and swipes to functions registered
// with it.
#pragma once

#include "ZelGraphicsLayer.h"
#include "ZelNativeWindow.h"
#include "ZelPoint2d.h"

#include <set>
#include <vector>

class ZelGraphicsWindow;

typedef void (*ZelGraphicsViewTouchesTrigger)(ZelList_ZelPoint2d touches);
typedef void (*ZelGraphicsViewZoomedTrigger)(double magnification);
typedef void (*ZelGraphicsViewSwipedTrigger)(void);

// One touch: its normalised position on the device (0..1, y up) and the
// device's size.
struct ZelGraphicsTouch
{
	double normalizedX, normalizedY;
	double deviceWidth, deviceHeight;
};

class ZelGraphicsView
{
  public:
	ZelGraphicsView(ZelGraphicsWindow *window, ZelGraphicsLayer *layer);

	// Any thread (whole-value atomic).
	ZelNativeRect viewport() const { return viewportValue.load(); }
	void setViewport(ZelNativeRect viewport) { viewportValue.store(viewport); }

	// The window became the view's window: the viewport is the view's frame
	// in points until the first frame stores the pixel one.
	void viewDidMoveToWindow();
	void viewDidChangeBackingProperties();
	// Shows the cursor of the window's ZelCursor value (0 hidden, 1 arrow, 2
	// crosshair, 3 open hand, 4 closed hand, 5 I-beam, 6 circle); other
	// values change nothing.
	void resetCursorRects();
	// The view's frame (its window's content) in points, its own origin.
	ZelNativeRect frame() const;
	ZelNativeRect convertRectToBacking(ZelNativeRect rect) const;
	ZelNativeRect convertRectFromBacking(ZelNativeRect rect) const;

	// Main thread. Functions may be NULL (held, skipped when firing); each
	// set holds a function once.
	void addTouchesMovedTrigger(ZelGraphicsViewTouchesTrigger touches, ZelGraphicsViewZoomedTrigger zoomed,
	                            ZelGraphicsViewSwipedTrigger swipedLeft, ZelGraphicsViewSwipedTrigger swipedRight);
	void removeTouchesMovedTrigger(ZelGraphicsViewTouchesTrigger touches, ZelGraphicsViewZoomedTrigger zoomed,
	                               ZelGraphicsViewSwipedTrigger swipedLeft, ZelGraphicsViewSwipedTrigger swipedRight);
	// The touches sorted by x, as points from -1 to 1 across the device
	// (y in the device's proportions), to every touches trigger; posted to
	// the main queue.
	void fireTouches(std::vector<ZelGraphicsTouch> touches);
	void magnify(double magnification);
	void swipe(double deltaX);

	ZelGraphicsWindow *window;
	ZelGraphicsLayer *layer;

  private:
	ZelNativeAtomic<ZelNativeRect> viewportValue;
	std::set<ZelGraphicsViewTouchesTrigger> touchTriggers;
	std::set<ZelGraphicsViewZoomedTrigger> zoomedTriggers;
	std::set<ZelGraphicsViewSwipedTrigger> swipedLeftTriggers;
	std::set<ZelGraphicsViewSwipedTrigger> swipedRightTriggers;
};

// The points a list of touches gives, in x order (for tests).
std::vector<ZelPoint2d> ZelGraphicsView_touchPoints(std::vector<ZelGraphicsTouch> touches);
