/*
 * Converts a window's pixel size, scale and position into corners, width, height and aspect ratio.
 * Init must run first, since the event folds each report into the record made there and works from
 * that record, not from the report itself. The unit and position of the last output are kept
 * beside it as the baseline that decides whether an event gives output. Fini gives up the record.
 */
#include "zel.window.get.dimensions3.h"

#include "ZelHeap.h"
#include "ZelTypeCommon.h"
#include "ZelWindowReference.h"

#include <cstdlib>

ZEL_MODULE_DETAILS(zel_window_get_dimensions3,
                   "{\"title\":\"Get Window Dimensions\","
                   "\"keywords\":[\"info\",\"position\",\"location\",\"origin\",\"frame\",\"bounds\",\"size\"],"
                   "\"version\":\"3.0.0\","
                   "\"node\":{\"exampleCompositions\":[]}}")

struct WindowDimensionsContext
{
	ZelRenderedLayers renderedLayers; // retained
	ZelCoordinateUnit lastUnit;       // of the last output
	ZelPoint2d lastPosition;          // the window's position at the last output
};

extern "C"
{

	WindowDimensionsContext *zel_window_get_dimensions3__nodeInstanceInit(void)
	{
		auto *context = static_cast<WindowDimensionsContext *>(calloc(1, sizeof(WindowDimensionsContext)));
		ZelRegisterF(context, free, "node/zel.window/zel.window.get.dimensions3", __LINE__,
		             "zel_window_get_dimensions3__nodeInstanceInit", "context");
		context->renderedLayers = ZelRenderedLayers_makeEmpty();
		// Balanced by the release in Fini; the context itself is left to the free function
		// registered above.
		ZelRenderedLayers_retain(context->renderedLayers);
		context->lastUnit = ZelCoordinateUnit_Points;
		context->lastPosition = ZelPoint2d_make(0, 0);
		return context;
	}

	void zel_window_get_dimensions3__nodeInstanceEvent(WindowDimensionsContext **instance, ZelRenderedLayers window,
	                                                   bool, ZelCoordinateUnit unit, bool, ZelPoint2d *topLeft,
	                                                   bool *topLeftEvent, ZelPoint2d *bottomRight,
	                                                   bool *bottomRightEvent, ZelReal *width, bool *widthEvent,
	                                                   ZelReal *height, bool *heightEvent, ZelReal *aspectRatio,
	                                                   bool *aspectRatioEvent)
	{
		WindowDimensionsContext *context = instance ? *instance : nullptr;
		if (!context)
			return;
		bool changed = false;
		ZelRenderedLayers_update(context->renderedLayers, window, &changed);
		uint64_t pixelsWide, pixelsHigh;
		float scale;
		ZelWindowReference reference;
		// The sizes, scale and reference have no values until these calls succeed, so nothing may
		// read them earlier.
		if (!ZelRenderedLayers_getRenderingDimensions(context->renderedLayers, &pixelsWide, &pixelsHigh, &scale) ||
		    !ZelRenderedLayers_getWindow(context->renderedLayers, &reference))
			return;
		// A window that has closed (or none at all) has no size to give: nothing
		// is divided by it.
		if (pixelsWide == 0 || pixelsHigh == 0 || !(scale > 0))
			return;
		ZelPoint2d position = ZelWindowReference_getPosition(reference);
		// The position is compared apart from the change flag, so a window that moves without
		// resizing still gives output.
		if (!changed && unit == context->lastUnit && ZelPoint2d_areEqual(position, context->lastPosition))
			return;

		*aspectRatio = (double)pixelsWide / (double)pixelsHigh;
		switch (unit)
		{
		// The position is in points, so it is scaled up: 1600 by 1200 pixels at scale 2 and
		// position (100, 50) give corners (200, 100) and (1800, 1300).
		case ZelCoordinateUnit_Pixels:
			*width = (double)pixelsWide;
			*height = (double)pixelsHigh;
			*topLeft = ZelPoint2d_make(position.x * scale, position.y * scale);
			*bottomRight = ZelPoint2d_make(topLeft->x + (float)pixelsWide, topLeft->y + (float)pixelsHigh);
			break;
		// The same window gives 800 by 600, with corners (100, 50) and (900, 650).
		case ZelCoordinateUnit_Points:
		{
			float pointsWide = (float)pixelsWide / scale, pointsHigh = (float)pixelsHigh / scale;
			*width = pointsWide;
			*height = pointsHigh;
			*topLeft = position;
			*bottomRight = ZelPoint2d_make(position.x + pointsWide, position.y + pointsHigh);
			break;
		}
		// The width is fixed at 2 and centred on the origin with y upwards, whatever the window's
		// position: 1600 by 1200 gives height 1.5 and corners (-1, 0.75) and (1, -0.75).
		default:
			*width = 2;
			*height = 2 / *aspectRatio;
			*topLeft = ZelPoint2d_make(-1, (float)(*height / 2));
			*bottomRight = ZelPoint2d_make(1, (float)(-*height / 2));
			break;
		}
		*topLeftEvent = *bottomRightEvent = *widthEvent = *heightEvent = *aspectRatioEvent = true;
		// Stored only after an output, so events that return early leave the baseline as it was.
		context->lastUnit = unit;
		context->lastPosition = position;
	}

	void zel_window_get_dimensions3__nodeInstanceFini(WindowDimensionsContext **instance)
	{
		WindowDimensionsContext *context = instance ? *instance : nullptr;
		if (!context)
			return;
		ZelRenderedLayers_release(context->renderedLayers);
		context->renderedLayers = nullptr;
	}

} // extern "C"
