// Mouse coordinate conversion: pointer positions in a window's points (origin
// at the lower left) to the scene units layers are laid out in: the origin
// at the centre of the window's viewport, x from -1 at its left edge to +1 at
// its right edge, y from -h/w at its bottom edge to +h/w at its top edge.
//
// The view, window and full-screen conversions read the window (and its
// screen) on the main thread (ZelApp_executeOnMainThread), so any thread may
// call them; the delta conversion reads on the calling thread.
#pragma once

#include "ZelGraphicsView.h"
#include "ZelInteger.h"
#include "ZelPoint2d.h"
#include "ZelWindowReference.h"

#include <stdbool.h>

// A point in a viewport of these points (origin and size) to scene units.
ZelPoint2d ZelMouse_convertViewportPointToZelCoordinates(ZelNativeRect viewport, double x, double y);

// A point in the view's own coordinates (points).
ZelPoint2d ZelMouse_convertViewToZelCoordinates(ZelGraphicsView *view, double x, double y);
// A point in the window's coordinates (an event's location); `inside` (may be
// NULL) tells whether it lies in the content.
ZelPoint2d ZelMouse_convertWindowToZelCoordinates(ZelWindowReference window, bool *inside, double x, double y);
// A global point over a window in full screen; `inside` tells whether it
// lies on the window's screen.
ZelPoint2d ZelMouse_convertFullScreenToZelCoordinates(ZelWindowReference window, bool *inside, double x, double y);
// A movement in points to scene units (y flips: deltas grow downwards).
ZelPoint2d ZelMouse_convertDeltaToZelCoordinates(ZelWindowReference window, double dx, double dy);
// Whether the system shows a cursor of its own, as over a window manager's
// resize handles: the shown cursor's hot spot differs from the
// application's cursor's.
bool ZelMouse_isResizing(void);
// The main screen's size in points, read on the main thread (any thread may
// ask).
void ZelMouse_GetScreenDimensions(ZelInteger *width, ZelInteger *height);
