// Node class zel.window.get.dimensions3, "Get Window Dimensions": turns the
// rendered-layers reports of a window into the window's position, size and
// aspect ratio in points, pixels or scene units ("zel"), and sets its outputs
// only when one of them changed (not on every mouse report).
//
// Ports: "window" (ZelRenderedLayers) and "unit" (ZelCoordinateUnit), each
// with its event flag (passed, not read); outputs "topLeft", "bottomRight"
// (ZelPoint2d), "width", "height" and "aspectRatio" (ZelReal), each with its
// event flag.
//
// An event reads the window's content size on the main thread (waiting for
// it) and its position.
#pragma once

#include "ZelEnumerations.h"
#include "ZelPoint2d.h"
#include "ZelReal.h"
#include "ZelRenderedLayers.h"

typedef struct WindowDimensionsContext WindowDimensionsContext;

extern "C"
{
	extern const char zel_window_get_dimensions3__moduleDetails[];

	// A new record registered with the heap, not retained, with an empty
	// rendered-layers record of its own.
	WindowDimensionsContext *zel_window_get_dimensions3__nodeInstanceInit(void);
	// Folds `window` (borrowed) into the node's own record. When a size and a
	// window are known and the size, the unit or the window's position changed
	// since the last output, writes all five outputs and sets their flags;
	// otherwise leaves outputs and flags alone, as it does for a window that
	// has closed. A unit outside 0 to 2 counts as scene units.
	void zel_window_get_dimensions3__nodeInstanceEvent(WindowDimensionsContext **instance, ZelRenderedLayers window,
	                                                   bool windowEvent, ZelCoordinateUnit unit, bool unitEvent,
	                                                   ZelPoint2d *topLeft, bool *topLeftEvent, ZelPoint2d *bottomRight,
	                                                   bool *bottomRightEvent, ZelReal *width, bool *widthEvent,
	                                                   ZelReal *height, bool *heightEvent, ZelReal *aspectRatio,
	                                                   bool *aspectRatioEvent);
	// Releases the node's rendered-layers record.
	void zel_window_get_dimensions3__nodeInstanceFini(WindowDimensionsContext **instance);
}
