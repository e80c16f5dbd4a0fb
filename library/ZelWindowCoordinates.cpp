/*
 * Turns pointer positions into scene units along a chain: the window and full-screen conversions
 * round to whole points, test the point against a rectangle and hand it to the view conversion,
 * which finds the viewport and leaves the arithmetic to the viewport function. Movements bypass
 * the chain, as they have no origin to subtract.
 */
#include "ZelWindowCoordinates.h"

#include "ZelApp.h"
#include "ZelGraphicsWindow.h"

#include <cmath>

namespace
{
ZelGraphicsWindow *liveWindow(ZelWindowReference window)
{
	return ZelWindowReference_isLive(window) ? static_cast<ZelGraphicsWindow *>(window) : nullptr;
}

// The right and top edges are outside: with x 0 and width 100, 99 is inside and 100 is not.
bool pointInRect(double x, double y, ZelNativeRect r)
{
	return x >= r.x && x < r.x + r.width && y >= r.y && y < r.y + r.height;
}
} // namespace

ZelPoint2d ZelMouse_convertViewportPointToZelCoordinates(ZelNativeRect viewport, double x, double y)
{
	double w = viewport.width, h = viewport.height;
	// The last whole point, w - 1, maps to +1: with w = 101, x = 0 gives -1 and x = 100 gives +1.
	double X = 2 * ((x - viewport.x) - (w - 1) / 2) / (w - 1);
	float Y0 = (float)(2 * ((y - viewport.y) - (h - 1) / 2) / (w - 1));
	// Stretches y so that the edges land on h/w: with w = 101 and h = 51, y = 0 gives -0.5 before
	// this step and -51/101 after it.
	double Y = Y0 / ((w / (w - 1)) * ((h - 1) / h));
	return ZelPoint2d_make((float)X, (float)Y);
}

ZelPoint2d ZelMouse_convertViewToZelCoordinates(ZelGraphicsView *view, double x, double y)
{
	ZelNativeRect viewport;
	ZelApp_executeOnMainThread(
	    [&]
	    {
		    if (!view)
			    return;
		    viewport = view->convertRectFromBacking(view->viewport());
		    ZelGraphicsWindow *window = view->window;
		    if (window && window->isFullScreen())
		    {
			    // In full screen the point is relative to the screen's origin, so the viewport is
			    // shifted by the window's offset from it.
			    ZelNativeRect frame = window->native->frameRectForContentRect(window->native->frameRect());
			    ZelNativeRect screen = window->native->screen().frame;
			    viewport.x += frame.x - screen.x;
			    viewport.y += frame.y - screen.y;
		    }
	    });
	return ZelMouse_convertViewportPointToZelCoordinates(viewport, x, y);
}

ZelPoint2d ZelMouse_convertWindowToZelCoordinates(ZelWindowReference window, bool *inside, double x, double y)
{
	double px = (int32_t)std::lround(x), py = (int32_t)std::lround(y - 1);
	ZelGraphicsView *view = nullptr;
	ZelNativeRect frame;
	ZelApp_executeOnMainThread(
	    [&]
	    {
		    if (ZelGraphicsWindow *w = liveWindow(window))
		    {
			    view = w->contentView;
			    frame = view ? view->frame() : ZelNativeRect();
		    }
	    });
	if (inside)
		*inside = pointInRect(px, py, frame);
	return ZelMouse_convertViewToZelCoordinates(view, px, py);
}

ZelPoint2d ZelMouse_convertFullScreenToZelCoordinates(ZelWindowReference window, bool *inside, double x, double y)
{
	// The window's screen is the window system's to say, on the main thread.
	ZelGraphicsView *view = nullptr;
	ZelNativeRect screen;
	ZelApp_executeOnMainThread(
	    [&]
	    {
		    if (ZelGraphicsWindow *w = liveWindow(window))
		    {
			    view = w->contentView;
			    screen = w->native->screen().frame;
		    }
	    });
	double W = screen.width, H = screen.height;
	// Squeezes the far edge back onto the screen: with W = 1920, x = 1920 becomes 1919, which
	// still counts as inside.
	double px = (int32_t)std::lround(W * x / (W + 1)), py = (int32_t)std::lround(H * y / (H + 1));
	if (inside)
		*inside = pointInRect(px, py, screen);
	return ZelMouse_convertViewToZelCoordinates(view, px - screen.x, py - screen.y);
}

ZelPoint2d ZelMouse_convertDeltaToZelCoordinates(ZelWindowReference window, double dx, double dy)
{
	ZelGraphicsWindow *w = liveWindow(window);
	double b = w && w->contentView ? w->contentView->frame().width : 0;
	// Both axes divide by the width, keeping the scale uniform: at width 800, a movement of (400,
	// 400) gives (1, -1).
	return ZelPoint2d_make((float)(2 * dx / b), (float)(-2 * dy / b));
}

bool ZelMouse_isResizing(void)
{
	return ZelNative_isShowingOtherCursor();
}

void ZelMouse_GetScreenDimensions(ZelInteger *width, ZelInteger *height)
{
	ZelNativeRect frame;
	ZelApp_executeOnMainThread(
	    [&]
	    {
		    std::vector<ZelNativeScreen> screens = ZelNative_screens();
		    if (!screens.empty())
			    frame = screens[0].frame;
	    });
	*width = (int32_t)frame.width;
	*height = (int32_t)frame.height;
}
