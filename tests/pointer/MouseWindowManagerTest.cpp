// The window edge under a window manager (openbox on an Xvfb of the test's
// own): while the pointer rests on the frame's resize handle, the server
// shows the window manager's cursor, and presses are not taken.
#include <gtest/gtest.h>

#include "PointerTestSupport.h"

#include "ZelMouse.h"
#include "ZelWindowCoordinates.h"

using namespace pointer_test;

TEST(MouseWindowManager, PressesOverTheWindowEdgeAreDropped)
{
	XServer server(true);
	ASSERT_TRUE(server.ok()) << "no Xvfb";
	ZelApp_windowFadeSeconds = 0.01;
	ZelApp_init(true);
	PatternOwner owner;
	ZelGraphicsWindow *window = openFocusedWindow(owner);
	ASSERT_NE(window, nullptr);
	ASSERT_TRUE(pumpUntil([&] { return !server.longs(window->native->xWindow(), "_NET_FRAME_EXTENTS").empty(); }))
	    << "framed by the window manager";

	Recorder<ZelPoint2d> presses;
	ZelMouse context = ZelMouse_make();
	ZelRetain(context);
	ZelMouse_startListeningForPressesWithCallback(context, presses.callback(), nullptr, ZelMouseButton_Left, window,
	                                              ZelModifierKey_Any);
	auto press = [&]
	{
		ZelNativeEvent event;
		event.type = ZelNativeEventLeftMouseDown;
		event.window = window->native;
		event.x = 100;
		event.y = 100;
		ZelNative_injectEvent(event);
	};

	// The lower-right corner of the frame, just outside the content.
	int x, y, width, height;
	ASSERT_TRUE(server.geometry(window->native->xWindow(), x, y, width, height));
	std::vector<long> extents = server.longs(window->native->xWindow(), "_NET_FRAME_EXTENTS");
	int cornerX = x + width + (int)extents[1] / 2, cornerY = y + height + (int)extents[3] / 2;
	xdotool({"mousemove", std::to_string(cornerX), std::to_string(cornerY)});
	EXPECT_TRUE(pumpUntil([] { return ZelMouse_isResizing(); })) << "the window manager's cursor shows";
	press();
	EXPECT_EQ(presses.count(), 0u);

	xdotool({"mousemove", std::to_string(x + width / 2), std::to_string(y + height / 2)});
	EXPECT_TRUE(pumpUntil([] { return !ZelMouse_isResizing(); })) << "the window's own cursor shows";
	press();
	EXPECT_EQ(presses.count(), 1u);

	ZelMouse_stopListening(context);
	ZelRelease(context);
	window_test::closeWindow(window);
}
