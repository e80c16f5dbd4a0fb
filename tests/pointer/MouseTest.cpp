// Mouse listeners and the mouse tracker on a bare X server of the test's own,
// with one focused graphics window of 1024x768 points at the screen's origin:
// injected events for the rules (modifiers, windows, click decisions,
// scrolls, pressure, force presses, touches), XInput 2 records handed in as
// the window system reads them, and real input through xdotool.
#include <gtest/gtest.h>

#include "PointerTestSupport.h"
#include "ZelNativeInternal.h"

#include <SDL2/SDL_syswm.h>
#include <X11/extensions/XInput2.h>

#include "ZelMouse.h"
#include "ZelTestSupport.h"
#include "ZelWindowCoordinates.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <thread>

using namespace pointer_test;

namespace
{
// Shared by the suite, as are the window and its native part below. As globals they can also be
// reached from lambdas without captures.
PatternOwner owner;
ZelGraphicsWindow *window = nullptr;
ZelNativeWindow *native = nullptr;

// Corners of the content in event coordinates and in scene units.
const double contentWidth = 1024, contentHeight = 768;

// The window is opened once for all the tests, so each must hand it on as it found it: focused, no
// button held, and the tracker's uses given back.
class MouseTest : public XServerSuite<false>
{
  protected:
	static void SetUpTestSuite()
	{
		XServerSuite::SetUpTestSuite();
		window = openFocusedWindow(owner);
		// Null when no window could be opened; SetUp() then fails every test before it touches
		// this.
		native = window ? window->native : nullptr;
	}
	static void TearDownTestSuite()
	{
		if (window)
			window_test::closeWindow(window);
		// Cleared after closing, and the server goes last, in reverse order of the set-up.
		window = nullptr;
		XServerSuite::TearDownTestSuite();
	}
	void SetUp() override
	{
		XServerSuite::SetUp();
		// A fatal failure in the base's SetUp() returns from that function alone, so it has to be
		// asked about here before going on.
		if (HasFatalFailure())
			return;
		ASSERT_NE(window, nullptr);
		ASSERT_TRUE(pumpUntil([] { return native->isKey(); })) << "the window has no focus";
		// The pointer rests in the content, where the window's own cursor
		// shows.
		int x, y;
		rootPoint(window, 700, 500, &x, &y);
		xdotool({"mousemove", std::to_string(x), std::to_string(y)});
		// A press isn't recorded while ZelMouse_isResizing() holds, so the tests wait until the
		// window's own cursor shows.
		ASSERT_TRUE(pumpUntil([] { return !ZelMouse_isResizing(); }));
	}

	// Starts a listener on a new context; stopped and released by stop().
	ZelMouse make()
	{
		ZelMouse context = ZelMouse_make();
		// Balanced by the release in stop().
		ZelRetain(context);
		return context;
	}
	void stop(ZelMouse context)
	{
		// Stopped first, while the context is surely still alive.
		ZelMouse_stopListening(context);
		ZelRelease(context);
	}
	// A new context, stopped and released however the test ends (a listener
	// left on after a failed assertion would call into recorders that are
	// gone, in the tests after it).
	struct Listening
	{
		explicit Listening(MouseTest &test) : test(test), context(test.make()) {}
		~Listening() { test.stop(context); }
		// A copy would stop and release the same context a second time.
		Listening(const Listening &) = delete;
		Listening &operator=(const Listening &) = delete;
		MouseTest &test;
		ZelMouse context;
	};
	// Injects an event and then drains the main queue, so that what the event put there has run on
	// return. That lets the tests check their recorders right after this call. Click decisions
	// come later and need pumpUntil().
	void inject(ZelNativeEvent event)
	{
		ZelNative_injectEvent(event);
		zel_dispatch_main_queue_drain();
	}
};

// The tolerance covers float rounding in the conversion from points to scene units. A NaN on
// either side is never near.
bool near(ZelPoint2d a, ZelPoint2d b)
{
	return std::fabs(a.x - b.x) < 1e-4 && std::fabs(a.y - b.y) < 1e-4;
}

// The main screen's height in points (its pixels over the backing scale).
float screenHeight()
{
	return (float)ZelNative_screens()[0].frame.height;
}

// Pumps the main thread for a while, so that anything that was going to
// fire has fired.
void settle(double seconds)
{
	// The condition turns true when the time is up. The limit given to pumpUntil() is a second
	// longer, so that the clock and not the limit ends the wait.
	auto until = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
	pumpUntil([&] { return std::chrono::steady_clock::now() > until; }, seconds + 1);
}
} // namespace

// --- the tracker

TEST_F(MouseTest, TrackerRunsWhileItHasUsers)
{
	// Holds only if the tests before gave back all their uses.
	ASSERT_FALSE(ZelMouseStatus_isTracking());
	ZelMouseStatus_use();
	ZelMouseStatus_use();
	ZelMouseStatus_disuse();
	EXPECT_TRUE(ZelMouseStatus_isTracking()) << "one use is left";
	ZelMouseStatus_disuse();
	EXPECT_FALSE(ZelMouseStatus_isTracking());

	// Captures the log from here on, since the next call is one disuse too many and has to be
	// reported.
	zel_test::LogCapture log;
	ZelMouseStatus_disuse();
	EXPECT_TRUE(log.contains("Warning: The mouse tracker was released more often than it was used."));
	// With the count held at 0 this use brings it to 1 and starts the tracker. Had it gone to -1,
	// the use would only reach 0 and nothing would run.
	ZelMouseStatus_use();
	EXPECT_TRUE(ZelMouseStatus_isTracking()) << "an unbalanced disuse doesn't take the count below 0";
	ZelMouseStatus_disuse();
	EXPECT_FALSE(ZelMouseStatus_isTracking());
}

// Eight threads make 50 pairs each, 400 uses and 400 disuses in any order. If a count were lost,
// or a start and a stop handled in the wrong order, the tracker could stay on at the end.
TEST_F(MouseTest, TrackerUsedFromManyThreadsEndsOff)
{
	std::vector<std::thread> threads;
	std::atomic<int> finished{0};
	for (int i = 0; i < 8; ++i)
		threads.emplace_back(
		    [&]
		    {
			    for (int j = 0; j < 50; ++j)
			    {
				    ZelMouseStatus_use();
				    ZelMouseStatus_disuse();
			    }
			    ++finished;
		    });
	// The main thread serves the hops meanwhile.
	EXPECT_TRUE(pumpUntil([&] { return finished == 8; }));
	// Joined after the pumping and not in its place: a thread waiting for the main thread would
	// never end while the main thread waits in join().
	for (auto &thread : threads)
		thread.join();
	EXPECT_FALSE(ZelMouseStatus_isTracking());
}

// The rows run in order on one tracker, so a button pressed in one row is still down in the next
// until a row releases it.
TEST_F(MouseTest, StatusFollowsTheTrackedPointerAndButtons)
{
	ZelMouseStatus_use();
	struct Step
	{
		const char *name;
		// False asks again about the state the last injected event left, with another button, key
		// or window.
		bool injects;
		ZelNativeEvent event;
		ZelMouseButton button;
		ZelModifierKey key;
		bool windowGiven;
		// What the caller's variable holds before the question. It matters outside the content:
		// with the left button dragged there, true stays true and false stays false.
		ZelBoolean pressedBefore;
		bool checksPosition;
		ZelPoint2d position;
		ZelBoolean pressed;
	};
	const ZelPoint2d any = ZelPoint2d_make(0, 0);
	// In scene units x runs from -1 to 1 and y by the window's proportions, 768 / 1024 = 0.75,
	// which gives the corners (-1, -0.75) and (1, 0.75). Events count y from the bottom, while a
	// position without a window counts from the top, so y 20 becomes the screen's height less 20.
	// Button 7 isn't pressed although the middle button is down.
	const Step steps[] = {
	    {"a move to the lower-left corner, no button", true, mouseEvent(ZelNativeEventMouseMoved, native, 0, 1),
	     ZelMouseButton_Left, ZelModifierKey_Any, true, false, true, ZelPoint2d_make(-1, -0.75f), false},
	    {"without a window: screen points from the top", true, mouseEvent(ZelNativeEventMouseMoved, native, 10, 20),
	     ZelMouseButton_Left, ZelModifierKey_Any, false, false, true, ZelPoint2d_make(10, screenHeight() - 20), false},
	    {"a left press in the upper-right corner", true, mouseEvent(ZelNativeEventLeftMouseDown, native, 1023, 768),
	     ZelMouseButton_Left, ZelModifierKey_Any, true, false, true, ZelPoint2d_make(1, 0.75f), true},
	    {"held under a key that isn't held",
	     false,
	     {},
	     ZelMouseButton_Left,
	     ZelModifierKey_Shift,
	     true,
	     false,
	     true,
	     ZelPoint2d_make(1, 0.75f),
	     false},
	    {"any button under none",
	     false,
	     {},
	     ZelMouseButton_Any,
	     ZelModifierKey_None,
	     true,
	     false,
	     true,
	     ZelPoint2d_make(1, 0.75f),
	     true},
	    {"dragged outside: a press reported before goes on", true,
	     mouseEvent(ZelNativeEventLeftMouseDragged, native, 1500, 900), ZelMouseButton_Left, ZelModifierKey_Any, true,
	     true, false, any, true},
	    {"outside, nothing reported before: not pressed",
	     false,
	     {},
	     ZelMouseButton_Left,
	     ZelModifierKey_Any,
	     true,
	     false,
	     false,
	     any,
	     false},
	    {"released outside", true, mouseEvent(ZelNativeEventLeftMouseUp, native, 1500, 900), ZelMouseButton_Left,
	     ZelModifierKey_Any, true, true, false, any, false},
	    {"a right press", true, mouseEvent(ZelNativeEventRightMouseDown, native, 512, 400), ZelMouseButton_Right,
	     ZelModifierKey_Any, true, false, false, any, true},
	    {"the middle button isn't the right one",
	     false,
	     {},
	     ZelMouseButton_Middle,
	     ZelModifierKey_Any,
	     true,
	     false,
	     false,
	     any,
	     false},
	    {"right released", true, mouseEvent(ZelNativeEventRightMouseUp, native, 512, 400), ZelMouseButton_Right,
	     ZelModifierKey_Any, true, false, false, any, false},
	    {"a button value out of range", true, mouseEvent(ZelNativeEventOtherMouseDown, native, 512, 400),
	     (ZelMouseButton)7, ZelModifierKey_Any, true, false, false, any, false},
	    {"the middle button", false, {}, ZelMouseButton_Middle, ZelModifierKey_Any, true, false, false, any, true},
	    {"middle released", true, mouseEvent(ZelNativeEventOtherMouseUp, native, 512, 400), ZelMouseButton_Any,
	     ZelModifierKey_Any, true, false, false, any, false},
	};
	for (const Step &step : steps)
	{
		if (step.injects)
			inject(step.event);
		// A point no row expects, so a position that was never written is noticed.
		ZelPoint2d position = ZelPoint2d_make(99, 99);
		ZelBoolean pressed = step.pressedBefore;
		EXPECT_TRUE(
		    ZelMouse_getStatus(&position, &pressed, step.button, step.windowGiven ? window : nullptr, step.key, false))
		    << step.name;
		if (step.checksPosition)
		{
			EXPECT_TRUE(near(position, step.position)) << step.name << ": (" << position.x << ", " << position.y << ")";
		}
		EXPECT_EQ(pressed, step.pressed) << step.name;
	}
	ZelMouseStatus_disuse();
}

TEST_F(MouseTest, RightWithControlAndLeftHeldIsPressedWhateverTheKey)
{
	ZelMouseStatus_use();
	// The key is held on the server besides being in the injected event. Letting it go below
	// changes the answer although the left button is still down.
	xdotool({"keydown", "ctrl"});
	inject(mouseEvent(ZelNativeEventLeftMouseDown, native, 100, 100, ZelNativeModifierControl));
	ZelPoint2d position;
	ZelBoolean pressed = false;
	// Shift isn't held and is asked for all the same: a left button with Control counts as the
	// right one before the key is looked at.
	EXPECT_TRUE(ZelMouse_getStatus(&position, &pressed, ZelMouseButton_Right, window, ZelModifierKey_Shift, false));
	EXPECT_TRUE(pressed);
	xdotool({"keyup", "ctrl"});
	pressed = false;
	ZelMouse_getStatus(&position, &pressed, ZelMouseButton_Right, window, ZelModifierKey_Shift, false);
	EXPECT_FALSE(pressed) << "without Control the left button is only the left button";
	// Lets the button go before the tracker is given back, so no press is left for the next test.
	inject(mouseEvent(ZelNativeEventLeftMouseUp, native, 100, 100));
	ZelMouseStatus_disuse();
}

TEST_F(MouseTest, PressWhileTheSystemShowsItsOwnCursorIsNotRecorded)
{
	ZelMouseStatus_use();
	// Over the root window the server shows its own cursor, not the window's
	// arrow.
	xdotool({"mousemove", "1700", "100"});
	// The window ends at 1024 points, so the pointer at 1700 is over the root window. The press
	// has to wait until this is noticed, or it would be recorded.
	ASSERT_TRUE(pumpUntil([] { return ZelMouse_isResizing(); }));
	inject(mouseEvent(ZelNativeEventLeftMouseDown, native, 100, 100));
	ZelPoint2d position;
	// Starts as true, so that false below proves an answer was written.
	ZelBoolean pressed = true;
	ZelMouse_getStatus(&position, &pressed, ZelMouseButton_Left, nullptr, ZelModifierKey_Any, false);
	EXPECT_FALSE(pressed);

	int x, y;
	rootPoint(window, 200, 200, &x, &y);
	xdotool({"mousemove", std::to_string(x), std::to_string(y)});
	// Now the same kind of press counts, which shows that the cursor and not the event made the
	// difference.
	ASSERT_TRUE(pumpUntil([] { return !ZelMouse_isResizing(); })) << "the window shows its own cursor";
	inject(mouseEvent(ZelNativeEventLeftMouseDown, native, 200, 200));
	pressed = false;
	ZelMouse_getStatus(&position, &pressed, ZelMouseButton_Left, nullptr, ZelModifierKey_Any, false);
	EXPECT_TRUE(pressed);
	inject(mouseEvent(ZelNativeEventLeftMouseUp, native, 200, 200));
	// True again, so that the last check can't pass on a value left from before.
	pressed = true;
	ZelMouse_getStatus(&position, &pressed, ZelMouseButton_Left, nullptr, ZelModifierKey_Any, false);
	EXPECT_FALSE(pressed) << "a release clears the button whatever the cursor";
	ZelMouseStatus_disuse();
}

TEST_F(MouseTest, OnlyIfActiveAnswersNothingInTheBackground)
{
	ZelMouseStatus_use();
	// Takes the keyboard focus away from the window, which makes it no longer key.
	XSetInputFocus(server->display, PointerRoot, RevertToPointerRoot, CurrentTime);
	XSync(server->display, False);
	ASSERT_TRUE(pumpUntil([] { return !native->isKey(); }));
	// Values that can be recognised afterwards: when the call answers false, neither the position
	// nor the pressed state may be changed.
	ZelPoint2d position = ZelPoint2d_make(5, 6);
	ZelBoolean pressed = true;
	EXPECT_FALSE(ZelMouse_getStatus(&position, &pressed, ZelMouseButton_Left, window, ZelModifierKey_Any, true));
	EXPECT_EQ(position.x, 5);
	EXPECT_EQ(position.y, 6);
	EXPECT_TRUE(pressed);
	// The focus is given back and waited for, both for the question below and for the tests that
	// follow.
	ZelApp_executeOnMainThread([] { native->makeKey(); });
	ASSERT_TRUE(pumpUntil([] { return native->isKey(); }));
	EXPECT_TRUE(ZelMouse_getStatus(&position, &pressed, ZelMouseButton_Left, window, ZelModifierKey_Any, true));
	ZelMouseStatus_disuse();
}

// --- listeners, injected events

TEST_F(MouseTest, MovesFireThePositionAtOnceAndAlsoOutside)
{
	// Outside the window from the start, to show that the first report doesn't depend on the
	// pointer being over the content.
	xdotool({"mousemove", "1700", "100"});
	for (ZelModifierKey key : {ZelModifierKey_Any, ZelModifierKey_None, ZelModifierKey_Shift})
	{
		Recorder<ZelPoint2d> moves;
		ZelMouse context = make();
		ZelMouse_startListeningForMovesWithCallback(context, moves.callback(), window, key);
		// The position is reported while the listener starts, before any event. No key is held, so
		// Any and None report once and Shift not at all.
		EXPECT_EQ(moves.count(), key == ZelModifierKey_Shift ? 0u : 1u) << "modifier " << key;
		stop(context);
	}
	Recorder<ZelPoint2d> moves;
	ZelMouse context = make();
	ZelMouse_startListeningForMovesWithCallback(context, moves.callback(), window, ZelModifierKey_Any);
	// Drops the report made at the start, leaving the three events below.
	moves.clear();
	inject(mouseEvent(ZelNativeEventMouseMoved, native, 0, 1));
	inject(mouseEvent(ZelNativeEventMouseMoved, native, -50, 1));
	inject(mouseEvent(ZelNativeEventLeftMouseDragged, native, 1023, 768));
	std::vector<ZelPoint2d> fired = moves.all();
	ASSERT_EQ(fired.size(), 3u) << "outside the content too, and drags";
	EXPECT_TRUE(near(fired[0], ZelPoint2d_make(-1, -0.75f)));
	// 50 points left of the content gives an x below -1; the position isn't held to the edge.
	EXPECT_LT(fired[1].x, -1);
	EXPECT_TRUE(near(fired[2], ZelPoint2d_make(1, 0.75f)));
	stop(context);
	// The recorder still holds the three moves from before, and a listener that was still on would
	// make it four.
	inject(mouseEvent(ZelNativeEventMouseMoved, native, 10, 10));
	EXPECT_EQ(moves.count(), 3u) << "nothing after stop";
}

TEST_F(MouseTest, ListenersFilterModifiersWindowsAndTheContent)
{
	// Another window of the application.
	ZelNativeWindow *other = ZelNativeWindow::create({1200, 100, 100, 100}, 0, nullptr);
	ASSERT_NE(other, nullptr);
	struct Case
	{
		const char *name;
		ZelModifierKey key;
		ZelMouseButton button;
		ZelNativeEvent event;
		bool fires;
	};
	// Caps Lock doesn't count as a modifier for None. A left release with Control counts as a
	// right one even with Option asked for, as in the tracker, but not for a listener on the left
	// button. An event without a window is taken here because the listener's window is key.
	const Case cases[] = {
	    {"none, plain", ZelModifierKey_None, ZelMouseButton_Left, mouseEvent(ZelNativeEventLeftMouseUp, native, 10, 10),
	     true},
	    {"none, shift held", ZelModifierKey_None, ZelMouseButton_Left,
	     mouseEvent(ZelNativeEventLeftMouseUp, native, 10, 10, ZelNativeModifierShift), false},
	    {"none, caps lock held", ZelModifierKey_None, ZelMouseButton_Left,
	     mouseEvent(ZelNativeEventLeftMouseUp, native, 10, 10, ZelNativeModifierCapsLock), true},
	    {"any, everything held", ZelModifierKey_Any, ZelMouseButton_Left,
	     mouseEvent(ZelNativeEventLeftMouseUp, native, 10, 10, 0x1f0000), true},
	    {"shift, shift held", ZelModifierKey_Shift, ZelMouseButton_Left,
	     mouseEvent(ZelNativeEventLeftMouseUp, native, 10, 10, ZelNativeModifierShift), true},
	    {"command, control held", ZelModifierKey_Command, ZelMouseButton_Left,
	     mouseEvent(ZelNativeEventLeftMouseUp, native, 10, 10, ZelNativeModifierControl), false},
	    {"right, left with control, key option", ZelModifierKey_Option, ZelMouseButton_Right,
	     mouseEvent(ZelNativeEventLeftMouseUp, native, 10, 10, ZelNativeModifierControl), true},
	    {"right, left without control", ZelModifierKey_Any, ZelMouseButton_Right,
	     mouseEvent(ZelNativeEventLeftMouseUp, native, 10, 10), false},
	    {"left, right button", ZelModifierKey_Any, ZelMouseButton_Left,
	     mouseEvent(ZelNativeEventRightMouseUp, native, 10, 10), false},
	    {"middle", ZelModifierKey_Any, ZelMouseButton_Middle, mouseEvent(ZelNativeEventOtherMouseUp, native, 10, 10),
	     true},
	    {"a button out of range", ZelModifierKey_Any, (ZelMouseButton)9,
	     mouseEvent(ZelNativeEventLeftMouseUp, native, 10, 10), false},
	    {"outside the content", ZelModifierKey_Any, ZelMouseButton_Left,
	     mouseEvent(ZelNativeEventLeftMouseUp, native, -5, 10), false},
	    {"another window", ZelModifierKey_Any, ZelMouseButton_Left,
	     mouseEvent(ZelNativeEventLeftMouseUp, other, 10, 10), false},
	    {"no window while this one is key", ZelModifierKey_Any, ZelMouseButton_Left,
	     mouseEvent(ZelNativeEventLeftMouseUp, nullptr, 10, 10), true},
	};
	// Each case gets its own recorder and context, so a release can't be counted for the case
	// before.
	for (const Case &c : cases)
	{
		Recorder<ZelPoint2d> releases;
		ZelMouse context = make();
		ZelMouse_startListeningForReleasesWithCallback(context, releases.callback(), c.button, window, c.key, false);
		inject(c.event);
		EXPECT_EQ(releases.count(), c.fires ? 1u : 0u) << c.name;
		stop(context);
	}
	other->destroy();

	// An event without a window reaches a listener only while its window is
	// key; the presses listener drops presses outside the content.
	Recorder<ZelPoint2d> presses;
	ZelMouse context = make();
	ZelMouse_startListeningForPressesWithCallback(context, presses.callback(), nullptr, ZelMouseButton_Any, window,
	                                              ZelModifierKey_Any);
	// 2000 points across is beyond the content's width of 1024, so the press is dropped although
	// it belongs to the window.
	inject(mouseEvent(ZelNativeEventLeftMouseDown, native, 2000, 10));
	EXPECT_EQ(presses.count(), 0u);
	XSetInputFocus(server->display, PointerRoot, RevertToPointerRoot, CurrentTime);
	XSync(server->display, False);
	ASSERT_TRUE(pumpUntil([] { return !native->isKey(); }));
	inject(mouseEvent(ZelNativeEventLeftMouseDown, nullptr, 10, 10));
	EXPECT_EQ(presses.count(), 0u);
	inject(mouseEvent(ZelNativeEventLeftMouseDown, native, 10, 10));
	EXPECT_EQ(presses.count(), 1u) << "its own window's events don't need the focus";
	stop(context);
	// Without the focus the next test's SetUp() would have to fail.
	ZelApp_executeOnMainThread([] { native->makeKey(); });
	ASSERT_TRUE(pumpUntil([] { return native->isKey(); }));
}

TEST_F(MouseTest, WithoutAWindowPositionsAreScreenPointsFromTheTop)
{
	Recorder<ZelPoint2d> drags;
	ZelMouse context = make();
	ZelMouse_startListeningForDragsWithCallback(context, drags.callback(), ZelMouseButton_Left, nullptr,
	                                            ZelModifierKey_Any, false);
	// The listener has no window, but the event does. At height 40 from the bottom the position is
	// the screen's height less 40 from the top, in points and not in scene units.
	inject(mouseEvent(ZelNativeEventLeftMouseDragged, native, 30, 40));
	inject(mouseEvent(ZelNativeEventLeftMouseDragged, native, 2000, 40));
	std::vector<ZelPoint2d> fired = drags.all();
	ASSERT_EQ(fired.size(), 1u) << "only over a graphics window's content";
	EXPECT_TRUE(near(fired[0], ZelPoint2d_make(30, screenHeight() - 40)));
	stop(context);
}

TEST_F(MouseTest, DeltasScrollsAndPressure)
{
	Recorder<ZelPoint2d> deltas;
	// The callbacks passed here capture nothing, so they reach the local recorder through a static
	// pointer.
	static Recorder<ZelPoint2d> *deltaRecorder = &deltas;
	ZelMouse context = make();
	ZelMouse_startListeningForDeltas(
	    context, [](ZelPoint2d p) { deltaRecorder->add(p); }, window, ZelModifierKey_Any);
	ZelNativeEvent move = mouseEvent(ZelNativeEventMouseMoved, native, 10, 10);
	// The content's 1024 points are 2 scene units across, so 10 points become 20 / 1024. The 5
	// points of y become -10 / 1024: the same scale with the sign turned.
	move.deltaX = 10;
	move.deltaY = 5;
	inject(move);
	move.deltaX = move.deltaY = 0.00001;
	inject(move);
	std::vector<ZelPoint2d> fired = deltas.all();
	ASSERT_EQ(fired.size(), 1u) << "a tiny movement is dropped";
	EXPECT_TRUE(near(fired[0], ZelPoint2d_make(20.0f / 1024, -10.0f / 1024)));
	stop(context);

	Recorder<ZelPoint2d> scrolls;
	context = make();
	ZelMouse_startListeningForScrollsWithCallback(context, scrolls.callback(), window, ZelModifierKey_Any);
	// The first scroll is too small and is dropped. The second arrives as -1, so the sign of x is
	// turned, whereas the vertical scroll of 2 below keeps its sign.
	for (double dx : {0.000001, 1.0})
	{
		ZelNativeEvent scroll = mouseEvent(ZelNativeEventScrollWheel, native, 10, 10);
		scroll.deltaX = dx;
		inject(scroll);
	}
	ZelNativeEvent up = mouseEvent(ZelNativeEventScrollWheel, native, 10, 10);
	up.deltaY = 2;
	inject(up);
	fired = scrolls.all();
	ASSERT_EQ(fired.size(), 2u);
	EXPECT_TRUE(near(fired[0], ZelPoint2d_make(-1, 0)));
	EXPECT_TRUE(near(fired[1], ZelPoint2d_make(0, 2)));
	stop(context);

	Recorder<ZelReal> pressures;
	static Recorder<ZelReal> *pressureRecorder = &pressures;
	context = make();
	ZelMouse_startListeningForPressureChanges(
	    context, [](ZelReal value) { pressureRecorder->add(value); }, ZelMouseButton_Any, ZelModifierKey_Any);
	// Stage 2 with a pressure of 0.5 is reported as 1.5, so a deep press goes on above 1. Stage 0
	// with 0.3 is reported as 0.3.
	for (auto [stage, value] : {std::pair{2, 0.5}, std::pair{0, 0.3}})
	{
		ZelNativeEvent event = mouseEvent(ZelNativeEventPressure, native, 10, 10);
		event.stage = stage;
		event.pressure = value;
		inject(event);
	}
	std::vector<ZelReal> values = pressures.all();
	ASSERT_EQ(values.size(), 2u);
	EXPECT_FLOAT_EQ(values[0], 1.5f);
	EXPECT_FLOAT_EQ(values[1], 0.3f);
	stop(context);

	// The left button must be held for a left-button pressure listener.
	context = make();
	// No button was pressed in this test, so the count stays at the 2 of the listener before,
	// which used the same recorder.
	ZelMouse_startListeningForPressureChanges(
	    context, [](ZelReal value) { pressureRecorder->add(value); }, ZelMouseButton_Left, ZelModifierKey_Any);
	ZelNativeEvent event = mouseEvent(ZelNativeEventPressure, native, 10, 10);
	event.stage = 1;
	inject(event);
	EXPECT_EQ(pressures.count(), 2u);
	stop(context);
}

// Stages 1, 2, 2, 1, 2 give the counts 0, 1, 1, 1, 2. Staying at stage 2 doesn't fire again;
// falling back to 1 makes the next rise count.
TEST_F(MouseTest, ForcePressFiresOncePerRiseToStageTwo)
{
	Recorder<ZelPoint2d> presses, forcePresses;
	ZelMouse context = make();
	ZelMouse_startListeningForPressesWithCallback(context, presses.callback(), forcePresses.callback(),
	                                              ZelMouseButton_Left, window, ZelModifierKey_Any);
	size_t expected[] = {0, 1, 1, 1, 2};
	int stages[] = {1, 2, 2, 1, 2};
	for (int i = 0; i < 5; ++i)
	{
		ZelNativeEvent event = mouseEvent(ZelNativeEventPressure, native, 10, 10);
		event.stage = stages[i];
		inject(event);
		EXPECT_EQ(forcePresses.count(), expected[i]) << "after stage " << stages[i] << " (step " << i << ")";
	}
	// Pressure events alone are no presses, although the same listener takes both.
	EXPECT_EQ(presses.count(), 0u);
	stop(context);
}

namespace
{
// Global, because the click callbacks capture nothing and couldn't reach local recorders.
Recorder<ZelPoint2d> singles, doubles, triples;

// A left-button click listener on the window recording into the three.
ZelMouse startClicks(ZelMouse context)
{
	// Emptied at every start, since the recorders outlive the test that filled them.
	singles.clear();
	doubles.clear();
	triples.clear();
	ZelMouse_startListeningForClicks(
	    context, [](ZelPoint2d p) { singles.add(p); }, [](ZelPoint2d p) { doubles.add(p); },
	    [](ZelPoint2d p) { triples.add(p); }, ZelMouseButton_Left, window, ZelModifierKey_Any);
	return context;
}
} // namespace

TEST_F(MouseTest, ClicksAreDecidedAfterTheDoubleClickInterval)
{
	struct Case
	{
		const char *name;
		// Each entry is a release carrying that click count, as the window system numbers clicks
		// that follow quickly: a double click is 1, then 2.
		std::vector<int> counts; // click counts of releases one after the other
		size_t single, twice, thrice;
	};
	const Case cases[] = {
	    {"one click", {1}, 1, 0, 0},
	    {"a double click fires only the double trigger", {1, 2}, 0, 1, 0},
	    {"a triple click", {1, 2, 3}, 0, 0, 1},
	    {"four quick clicks fire the triple trigger once", {1, 2, 3, 4}, 0, 0, 1},
	    {"a release without clicks", {0}, 0, 0, 0},
	};
	for (const Case &c : cases)
	{
		ZelMouse context = startClicks(make());
		for (int count : c.counts)
		{
			inject(mouseEvent(ZelNativeEventLeftMouseUp, native, 0, 1, 0, count));
		}
		// A first release can't be called a single click until it is known that no second one
		// follows, so all triggers have to wait.
		EXPECT_EQ(singles.count() + doubles.count() + triples.count(), 0u) << c.name << ": nothing before the interval";
		// Earlier releases' decisions come due before the last one's.
		size_t expected = c.single + c.twice + c.thrice;
		// When nothing is expected this is true at once and proves nothing, so that case waits a
		// fixed time below instead.
		pumpUntil([&] { return singles.count() + doubles.count() + triples.count() >= expected; });
		if (expected == 0)
			settle(0.6);
		EXPECT_EQ(singles.count(), c.single) << c.name;
		EXPECT_EQ(doubles.count(), c.twice) << c.name;
		EXPECT_EQ(triples.count(), c.thrice) << c.name;
		for (ZelPoint2d p : singles.all())
			EXPECT_TRUE(near(p, ZelPoint2d_make(-1, -0.75f)));
		stop(context);
	}

	// Two single clicks more than an interval apart fire twice.
	singles.clear();
	ZelMouse context = make();
	// Without double and triple triggers a single click still waits for its decision.
	ZelMouse_startListeningForClicks(
	    context, [](ZelPoint2d p) { singles.add(p); }, nullptr, nullptr, ZelMouseButton_Left, window,
	    ZelModifierKey_Any);
	inject(mouseEvent(ZelNativeEventLeftMouseUp, native, 10, 10, 0, 1));
	// Waiting for the first decision puts the second release beyond its interval, so the two count
	// separately. Both carry the click count 1.
	ASSERT_TRUE(pumpUntil([] { return singles.count() == 1; }));
	inject(mouseEvent(ZelNativeEventLeftMouseUp, native, 10, 10, 0, 1));
	ASSERT_TRUE(pumpUntil([] { return singles.count() == 2; }));
	stop(context);
}

TEST_F(MouseTest, StoppingCancelsPendingClickDecisions)
{
	// On the main thread: at once, and the pending decision never fires.
	singles.clear();
	ZelMouse context = make();
	ZelMouse_startListeningForClicks(
	    context, [](ZelPoint2d p) { singles.add(p); }, nullptr, nullptr, ZelMouseButton_Left, window,
	    ZelModifierKey_Any);
	// Taken before the release, so the time measured covers at least the whole wait a decision
	// would need.
	auto released = std::chrono::steady_clock::now();
	inject(mouseEvent(ZelNativeEventLeftMouseUp, native, 10, 10, 0, 1));
	stop(context);
	// Before the decision came due: a stop that waited for it would return
	// after it.
	EXPECT_LT(std::chrono::steady_clock::now() - released,
	          std::chrono::duration<double>(ZelNative_doubleClickInterval()));
	// Long enough for a decision left pending to fire, were it not cancelled.
	settle(0.8);
	EXPECT_EQ(singles.count(), 0u);

	// Elsewhere: the stop waits until the decision has run, which fires
	// nothing.
	context = make();
	ZelMouse_startListeningForClicks(
	    context, [](ZelPoint2d p) { singles.add(p); }, nullptr, nullptr, ZelMouseButton_Left, window,
	    ZelModifierKey_Any);
	inject(mouseEvent(ZelNativeEventLeftMouseUp, native, 10, 10, 0, 1));
	// Atomic, since the other thread writes them while this one reads. The time waited is stored
	// before the flag, so it is there once the flag is seen.
	std::atomic<bool> stopped{false};
	std::atomic<double> waited{0};
	std::thread stopper(
	    [&]
	    {
		    auto start = std::chrono::steady_clock::now();
		    ZelMouse_stopListening(context);
		    waited = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
		    stopped = true;
	    });
	// The main thread goes on serving its queue while the other one waits in the stop.
	EXPECT_TRUE(pumpUntil([&] { return stopped.load(); }));
	stopper.join();
	// Shows that the stop really waited for the pending decision and didn't return at once. The
	// little time lost in starting the thread is allowed for by the lower bound.
	EXPECT_GT(waited, 0.3);
	EXPECT_EQ(singles.count(), 0u);
	// The thread stopped the context but didn't release it, so stop() isn't used here.
	ZelRelease(context);
}

// In full screen a position is measured on the window's screen, which only
// the main thread may ask the window system for: a click decision (on the
// listener's own queue) and a status asked from another thread get it there.
TEST_F(MouseTest, FullScreenPositionsAreMeasuredFromAnyThread)
{
	// The state before full screen is kept from both sides, the application's here and the
	// server's below, to compare with on the way back.
	ZelNativeRect windowed = window->contentRect(), viewport = window->contentView->viewport();
	int x, y, width, height;
	ASSERT_TRUE(server->geometry(native->xWindow(), x, y, width, height));
	window->setFullScreen(true, std::nullopt);
	// Waits for the content's height as well as the flag, so that the click below is measured in
	// the full-screen size.
	ASSERT_TRUE(pumpUntil([] { return window->isFullScreen() && window->contentRect().height == screenHeight(); }));

	// The decision runs on the listener's queue after the interval. It needs the screen from the
	// main thread, which pumpUntil() keeps running.
	ZelMouse context = startClicks(make());
	inject(mouseEvent(ZelNativeEventLeftMouseUp, native, 10, 10, 0, 1));
	EXPECT_TRUE(pumpUntil([] { return singles.count() == 1; })) << "the decision fired nothing";
	stop(context);

	ZelMouseStatus_use();
	std::atomic<bool> done{false}, answered{false};
	std::thread asker(
	    [&]
	    {
		    ZelPoint2d position;
		    ZelBoolean pressed = false;
		    // The answer is stored before the flag that ends the main thread's wait.
		    answered = ZelMouse_getStatus(&position, &pressed, ZelMouseButton_Left, window, ZelModifierKey_Any, false);
		    done = true;
	    });
	// The asking thread needs the main thread for its answer, so joining it right away would block
	// both.
	EXPECT_TRUE(pumpUntil([&] { return done.load(); }));
	asker.join();
	EXPECT_TRUE(answered);
	ZelMouseStatus_disuse();

	// The window as it was for the tests after this one: the server's
	// geometry, every notification of the way back read, the focus, and a
	// frame drawn at the old size (positions are read in the viewport of the
	// frame last drawn, which comes later on a loaded machine).
	window->setFullScreen(false, std::nullopt);
	EXPECT_TRUE(pumpUntil(
	    [&]
	    {
		    int gx, gy, gw, gh;
		    return server->geometry(native->xWindow(), gx, gy, gw, gh) && gx == x && gy == y && gw == width &&
		           gh == height;
	    }));
	// Waits until the server has handled what was sent on this connection; the events that came of
	// it are then read while settling.
	XSync(ZelNative_system().x, False);
	settle(0.1);
	EXPECT_TRUE(pumpUntil(
	    [&] {
		    return window->contentRect() == windowed && native->isKey() && window->contentView->viewport() == viewport;
	    }));
}

TEST_F(MouseTest, TouchesMagnificationAndSwipesReachTheirTriggers)
{
	// Static, as the callbacks capture nothing. Atomic, so that the counts don't depend on the
	// thread a callback runs on.
	static std::atomic<int> touches{0}, zooms{0}, lefts{0}, rights{0};
	ZelMouse context = make();
	ZelMouse_startListeningForTouches(
	    context, [](ZelList_ZelPoint2d) { ++touches; }, [](double) { ++zooms; }, [] { ++lefts; }, [] { ++rights; },
	    window);
	window->contentView->fireTouches({{0.25, 0.5, 100, 60}, {0.75, 0.5, 100, 60}});
	window->contentView->magnify(0.5);
	// 1 is a swipe to the left and -1 one to the right, the same values the translator fires for
	// swipe records.
	window->contentView->swipe(1);
	window->contentView->swipe(-1);
	EXPECT_TRUE(pumpUntil([] { return touches == 1 && zooms == 1 && lefts == 1 && rights == 1; }));
	stop(context);
	window->contentView->magnify(0.5);
	window->contentView->swipe(1);
	// The triggers may run later than the call, so a check right away could miss one that still
	// came after the stop.
	settle(0.1);
	EXPECT_EQ(zooms, 1) << "nothing after stop";
	EXPECT_EQ(lefts, 1);
}

// --- XInput 2

// Hands an XI2 record to the window system as SDL reads it from the server.
void readXInputRecord(int evtype, void *record)
{
	// The extension's opcode is given out by the server as it runs, so it has to be asked for; an
	// event with another number wouldn't be known as XInput's.
	int opcode, event, error;
	// Being fatal in a helper, it leaves this function but not the test that called it.
	ASSERT_TRUE(XQueryExtension(ZelNative_system().x, "XInputExtension", &opcode, &event, &error));
	SDL_SysWMmsg message = {};
	SDL_VERSION(&message.version);
	message.subsystem = SDL_SYSWM_X11;
	XGenericEventCookie &cookie = message.msg.x11.event.xcookie;
	cookie.type = GenericEvent;
	cookie.extension = opcode;
	cookie.evtype = evtype;
	// The data is put in directly, in place of what XGetEventData() would fetch for a real event.
	cookie.data = record;
	SDL_Event wrapped = {};
	wrapped.type = SDL_SYSWMEVENT;
	wrapped.syswm.msg = &message;
	// SDL runs its event filter and watchers before this returns. The event carries a mere pointer
	// to the message, which lives no longer than this call, as the caller's record lives no longer
	// than its test.
	SDL_PushEvent(&wrapped);
}

TEST_F(MouseTest, TheWindowTakesTouchesAndGesturesBesidesItsPointer)
{
	// What SDL's client selected on the window: its own motion and touches,
	// and the gestures where the server speaks XI 2.4.
	Display *sdl = ZelNative_system().sdlDisplay;
	// The server's version, asked on a connection that announced none yet.
	Display *fresh = XOpenDisplay(nullptr);
	ASSERT_NE(fresh, nullptr);
	// Passed as the version wanted and returned as the one the server offers: a server with 2.3
	// leaves minor at 3, and then no gestures are expected below.
	int major = 2, minor = 4;
	ASSERT_EQ(XIQueryVersion(fresh, &major, &minor), Success);
	XCloseDisplay(fresh);
	int count = 0;
	// The server answers with the selections of the asking client, so this must go through SDL's
	// own connection. The array belongs to the caller and is freed below.
	XIEventMask *masks = XIGetSelectedEvents(sdl, native->xWindow(), &count);
	ASSERT_NE(masks, nullptr);
	std::vector<int> selected;
	// A mask is a row of bytes with one bit per event type, so each byte holds eight types.
	// Selections for single devices are left out.
	for (int i = 0; i < count; ++i)
		if (masks[i].deviceid == XIAllMasterDevices)
			for (int type = 0; type < masks[i].mask_len * 8; ++type)
				if (XIMaskIsSet(masks[i].mask, type))
					selected.push_back(type);
	XFree(masks);
	auto has = [&](int type) { return std::find(selected.begin(), selected.end(), type) != selected.end(); };
	EXPECT_TRUE(has(XI_Motion));
	EXPECT_TRUE(has(XI_TouchBegin) && has(XI_TouchUpdate) && has(XI_TouchEnd));
	// The same answer must hold for all four gesture types: selected from 2.4 on, and not selected
	// before.
	bool gestures = minor >= 4;
	for (int type : {XI_GesturePinchBegin, XI_GesturePinchEnd, XI_GestureSwipeBegin, XI_GestureSwipeEnd})
		EXPECT_EQ(has(type), gestures) << "gesture event " << type;
	EXPECT_FALSE(has(XI_ButtonPress)) << "SDL's clicks would stop";
}

TEST_F(MouseTest, XInputRecordsReachTheViewsTriggersAndThePressureListener)
{
	// Static for callbacks without captures, so they are emptied here before use.
	static Recorder<std::vector<ZelPoint2d>> touchSets;
	static Recorder<double> zooms;
	static std::atomic<int> lefts{0};
	touchSets.clear();
	zooms.clear();
	ZelMouse touchContext = make(), pressureContext = make();
	ZelMouse_startListeningForTouches(
	    touchContext,
	    [](ZelList_ZelPoint2d list)
	    {
		    // The points are copied into a vector of their own, which the recorder can keep after
		    // the callback is done.
		    ZelPoint2d *points = ZelListGetData_ZelPoint2d(list);
		    touchSets.add(std::vector<ZelPoint2d>(points, points + ZelListGetCount_ZelPoint2d(list)));
	    },
	    [](double magnification) { zooms.add(magnification); }, [] { ++lefts; }, [] {}, window);
	static Recorder<ZelReal> pressures;
	pressures.clear();
	ZelMouse_startListeningForPressureChanges(
	    pressureContext, [](ZelReal value) { pressures.add(value); }, ZelMouseButton_Any, ZelModifierKey_Any);
	// Lets anything the start of the listeners brings pass before the records go in.
	settle(0.1);

	// Two fingers: at a quarter across and three quarters up, then a second
	// one at the right edge, half way up (X window pixels from the top left,
	// below the menu bar).
	const double bar = native->state->menuBarPixels;
	// X counts from the top of the whole window, menu bar included, so the content's y starts
	// below this many pixels.
	XIDeviceEvent first = {}, second = {};
	first.event = second.event = native->xWindow();
	first.sourceid = second.sourceid = 40;
	first.detail = 1;
	// A quarter across is -1 + 2 / 4 = -0.5. A quarter down from the top is 0.75 - 1.5 / 4 =
	// 0.375.
	first.event_x = contentWidth / 4;
	first.event_y = bar + contentHeight / 4;
	second.detail = 2;
	second.event_x = contentWidth;
	second.event_y = bar + contentHeight / 2;
	// The right finger goes down first, so the list can be in x order only if it was sorted.
	readXInputRecord(XI_TouchBegin, &second);
	readXInputRecord(XI_TouchBegin, &first);
	XIGesturePinchEvent pinch = {};
	pinch.event = native->xWindow();
	pinch.scale = 1;
	readXInputRecord(XI_GesturePinchBegin, &pinch);
	pinch.scale = 1.25;
	readXInputRecord(XI_GesturePinchUpdate, &pinch);
	XIGestureSwipeEvent swipe = {};
	swipe.event = native->xWindow();
	// The begin and the end both carry 80 to the left, which still makes one swipe.
	swipe.delta_x = -80;
	readXInputRecord(XI_GestureSwipeBegin, &swipe);
	readXInputRecord(XI_GestureSwipeEnd, &swipe);
	// Two sets, because each new finger reports all of them; the begin of the pinch, at scale 1,
	// fires nothing by itself.
	ASSERT_TRUE(pumpUntil([] { return touchSets.count() == 2 && zooms.count() == 1 && lefts == 1; }));
	// The second set, in which both fingers are down.
	std::vector<ZelPoint2d> both = touchSets.all()[1];
	ASSERT_EQ(both.size(), 2u);
	// x from -1 to 1 across the view, y in its proportions, in x order.
	EXPECT_TRUE(near(both[0], ZelPoint2d_make(-0.5f, 0.375f)));
	EXPECT_TRUE(near(both[1], ZelPoint2d_make(1, 0)));
	EXPECT_NEAR(zooms.all()[0], 0.25, 1e-9);

	// The server's devices are asked for their pressure valuator: the
	// master pointer has none, so its motion brings no pressure.
	XIDeviceEvent motion = {};
	// The three lowest bits stand for valuators 0, 1 and 2, matching the three values.
	unsigned char mask[1] = {0x7};
	double values[3] = {1, 2, 3};
	motion.event = native->xWindow();
	motion.sourceid = 2; // the master pointer: no "Abs Pressure" valuator
	motion.valuators = {(int)sizeof mask, mask, values};
	readXInputRecord(XI_Motion, &motion);
	// Nothing is expected, so there is no condition to wait for and time has to pass instead.
	settle(0.1);
	EXPECT_EQ(pressures.count(), 0u);
	stop(pressureContext);
	stop(touchContext);
}

// --- real input

TEST_F(MouseTest, RealMovesPressesAndReleasesThroughXdotool)
{
	// Declared before the listeners: locals are destroyed in reverse order, so the listeners are
	// stopped while their recorders still exist, even when an assertion leaves the test early.
	Recorder<ZelPoint2d> moves, presses, releases;
	Listening movesListening(*this), pressesListening(*this), releasesListening(*this);
	ZelMouse_startListeningForMovesWithCallback(movesListening.context, moves.callback(), window, ZelModifierKey_Any);
	ZelMouse_startListeningForPressesWithCallback(pressesListening.context, presses.callback(), nullptr,
	                                              ZelMouseButton_Any, window, ZelModifierKey_Any);
	ZelMouse_startListeningForReleasesWithCallback(releasesListening.context, releases.callback(), ZelMouseButton_Any,
	                                               window, ZelModifierKey_Any, true);
	// Drops the position reported at the start, so the moves below come from the pointer.
	moves.clear();
	int x, y;
	rootPoint(window, 0, 1, &x, &y);
	xdotool({"mousemove", std::to_string(x), std::to_string(y)});
	// Looks at the last move, as the server may report others on the way to the corner.
	ASSERT_TRUE(pumpUntil(
	    [&]
	    {
		    std::vector<ZelPoint2d> fired = moves.all();
		    return !fired.empty() && near(fired.back(), ZelPoint2d_make(-1, -0.75f));
	    }))
	    << "the move to the lower-left corner";
	xdotool({"mousedown", "1"});
	ASSERT_TRUE(pumpUntil([&] { return presses.count() == 1; }));
	EXPECT_TRUE(near(presses.all()[0], ZelPoint2d_make(-1, -0.75f)));
	// The pointer moves with the button held, so the release comes at the other corner from the
	// press.
	rootPoint(window, 1023, 768, &x, &y);
	xdotool({"mousemove", std::to_string(x), std::to_string(y)});
	xdotool({"mouseup", "1"});
	ASSERT_TRUE(pumpUntil([&] { return releases.count() == 1; }));
	EXPECT_TRUE(near(releases.all()[0], ZelPoint2d_make(1, 0.75f)));
	EXPECT_TRUE(near(moves.all().back(), ZelPoint2d_make(1, 0.75f))) << "the drag reached the moves listener";
}

TEST_F(MouseTest, RealDoubleClickFiresTheDoubleTriggerAlone)
{
	ZelMouse context = startClicks(make());
	int x, y;
	rootPoint(window, 512, 384, &x, &y);
	xdotool({"mousemove", std::to_string(x), std::to_string(y)});
	// Two clicks 80 milliseconds apart, close enough to count as a double click.
	xdotool({"click", "--repeat", "2", "--delay", "80", "1"});
	ASSERT_TRUE(pumpUntil([] { return doubles.count() == 1; }));
	// After the double trigger fired, this leaves time for a single click or a second double one
	// that must not come.
	settle(0.6);
	EXPECT_EQ(singles.count(), 0u);
	EXPECT_EQ(doubles.count(), 1u);
	EXPECT_EQ(triples.count(), 0u);
	stop(context);
}
