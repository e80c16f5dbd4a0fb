// The window system is ready on a display a moment before the program makes
// its first window: the event loop may wait in between. The relay crashed
// there now and then at start (SDL's connection, known only with the first
// window, was flushed while it was still null).
#include <gtest/gtest.h>

#include "ZelDispatch.h"
#include "ZelEventLoop.h"
#include "ZelWindow.h"
#include "ZelXvfb.h"

TEST(FirstWait, TheEventLoopWaitsBeforeAnyWindowIsMade)
{
	zel_test::XvfbServer server;
	ASSERT_FALSE(server.display().empty()) << "no Xvfb";
	ZelApp_init(true);
	ASSERT_TRUE(ZelNative_isAvailable());
	// Nothing pending: the loop waits on the window system.
	ZelEventLoop_processEvent(0);
	bool ran = false;
	dispatch_async(dispatch_get_main_queue(), [&] { ran = true; });
	ZelEventLoop_processEvent(0);
	EXPECT_TRUE(ran);
}
