// Without an X server the window system says so once, makes no window, and
// the rest keeps running: the main queue, the window functions and the
// window reference answer as for no window.
#include <gtest/gtest.h>

#include "ZelDispatch.h"
#include "ZelEventLoop.h"
#include "ZelTestSupport.h"
#include "ZelWindow.h"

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
