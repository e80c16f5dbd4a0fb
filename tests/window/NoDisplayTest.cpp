// Without an X server the window system says so once, makes no window, and
// the rest keeps running: the main queue, the window functions and the
// window reference answer as for no window.
#include <gtest/gtest.h>

#include "ZelDispatch.h"
#include "ZelEventLoop.h"
#include "ZelTestSupport.h"
#include "ZelHeap.h"
#include "ZelWindow.h"
#include "zel.window.get.dimensions3.h"

TEST(NoDisplay, TheProgramGoesOnWithoutItsWindow)
{
	unsetenv("DISPLAY");
	zel_test::LogCapture log;
	ZelApp_init(true);
	EXPECT_EQ(log.count("Error: No X display could be reached"), 1u);
	EXPECT_FALSE(ZelNative_isAvailable());

	ZelWindowOpenGl window = ZelWindowOpenGl_make(nullptr, nullptr, nullptr, nullptr, nullptr);
	EXPECT_EQ(window, nullptr);
	ZelWindowOpenGl_redraw(window);
	ZelWindowOpenGl_enableTriggers(window, nullptr);
	bool closed = false;
	ZelWindowOpenGl_close(window, [&] { closed = true; });
	EXPECT_TRUE(closed);
	EXPECT_EQ(log.count("Error: No X display could be reached"), 1u) << "said once";

	bool ran = false;
	dispatch_async(dispatch_get_main_queue(), [&] { ran = true; });
	ZelEventLoop_processEvent(0);
	EXPECT_TRUE(ran);
}

// Without a display the render-window node reports a window that has no
// content area. The window-dimensions node stays silent for it: sizes of 0
// would give NaN and infinite layout values, which never compare equal, so
// the buttons and the window would redraw each other without end.
TEST(NoDisplay, TheWindowDimensionsNodeGivesNothingForAWindowWithoutAContentArea)
{
	unsetenv("DISPLAY");
	ZelApp_init(true);
	struct Row
	{
		const char *name;
		ZelWindowReference window;
	};
	int notAWindow = 0;
	const Row rows[] = {{"no window at all", ZelWindowReference_make(nullptr)},
	                    {"a window that is not live", ZelWindowReference_make(&notAWindow)}};
	for (const Row &row : rows)
	{
		WindowDimensionsContext *dimensions = zel_window_get_dimensions3__nodeInstanceInit();
		ZelRetain(dimensions);
		ZelRenderedLayers report = ZelRenderedLayers_makeEmpty();
		ZelRenderedLayers_retain(report);
		ZelRenderedLayers_setWindow(report, row.window);
		for (ZelCoordinateUnit unit : {ZelCoordinateUnit_Zel, ZelCoordinateUnit_Points, ZelCoordinateUnit_Pixels})
		{
			ZelPoint2d topLeft{7, 7}, bottomRight{7, 7};
			ZelReal width = 7, height = 7, aspectRatio = 7;
			bool events[5] = {};
			zel_window_get_dimensions3__nodeInstanceEvent(&dimensions, report, true, unit, true, &topLeft, &events[0],
			                                              &bottomRight, &events[1], &width, &events[2], &height,
			                                              &events[3], &aspectRatio, &events[4]);
			for (bool event : events)
				EXPECT_FALSE(event) << row.name << ", unit " << unit;
			EXPECT_EQ(height, 7) << row.name << ", unit " << unit;
			EXPECT_EQ(aspectRatio, 7) << row.name << ", unit " << unit;
		}
		ZelRenderedLayers_release(report);
		zel_window_get_dimensions3__nodeInstanceFini(&dimensions);
		ZelRelease(dimensions);
	}
}
