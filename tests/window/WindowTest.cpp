// The graphics window on a bare X server of the test's own: what it shows,
// its title and hints, the close fade, full screen without a window manager
// (Ctrl+F, Esc), window settings, recording and drags.
#include <clocale>
#include <gtest/gtest.h>

#include "TestLimits.h"
#include "WindowFixture.h"

#include "ZelGraphicsWindow.h"
#include "ZelHeap.h"
#include "ZelTestProcess.h"
#include "ZelTestSupport.h"
#include "ZelNativePanel.h"
#include "ZelWindow.h"
#include "ZelWindowCoordinates.h"
#include "ZelWindowRecorder.h"
#include "ZelList_ZelUrl.h"
#include "ZelWindowDescription.h"

#include <X11/extensions/Xfixes.h>
#include <sys/stat.h>

#include <cmath>

using namespace window_test;

namespace
{
class WindowTest : public XServerSuite<false>
{
  protected:
	// Whether the window's content (width x height) shows the pattern one to
	// one in `viewport` (all of it when empty), the surface's (0, 0) at the
	// viewport's lower left, and black around it.
	bool showsPattern(ZelGraphicsWindow *window, int width, int height, ZelGraphicsViewport viewport = {})
	{
		if (viewport.width == 0)
			viewport = {0, 0, width, height};
		std::vector<uint32_t> shot = server->screenshot(window->native->xWindow(), width, height);
		if (shot.size() != (size_t)width * height)
			return false;
		for (int row = 0; row < height; ++row)
			for (int x = 0; x < width; ++x)
			{
				int fromBottom = height - 1 - row;
				bool inside = x >= viewport.x && x < viewport.x + viewport.width && fromBottom >= viewport.y &&
				              fromBottom < viewport.y + viewport.height;
				if (shot[(size_t)row * width + x] != (inside ? pattern(x - viewport.x, fromBottom - viewport.y) : 0))
					return false;
			}
		return true;
	}
};
} // namespace

TEST_F(WindowTest, ShowsTheDrawnSurfacePixelExactWithItsTitleAndHints)
{
	PatternOwner owner;
	ZelGraphicsWindow *window = makeWindow(owner);
	ASSERT_NE(window, nullptr);
	EXPECT_EQ(owner.initCalls, 1);
	Window xid = window->native->xWindow();

	int x, y, width, height;
	ASSERT_TRUE(
	    pumpUntil([&] { return server->geometry(xid, x, y, width, height) && width == 1024 && height == 768; }));
	// At the screen's origin: its lower-left corner.
	EXPECT_EQ(x, 0);
	EXPECT_EQ(y, 1080 - 768);
	EXPECT_TRUE(pumpUntil([&] { return owner.drawCalls > 0 && showsPattern(window, 1024, 768); }))
	    << "the window doesn't show the surface";
	EXPECT_EQ(owner.width, 1024u);
	EXPECT_EQ(owner.height, 768u);

	char *name = ZelApp_getName();
	EXPECT_EQ(server->text(xid, "_NET_WM_NAME"), name);
	free(name);
	std::vector<long> motif = server->longs(xid, "_MOTIF_WM_HINTS");
	ASSERT_EQ(motif.size(), 5u);
	EXPECT_TRUE(motif[0] & 1) << "functions are given";
	EXPECT_FALSE(motif[1] & 32) << "no close function";
	EXPECT_FALSE(motif[1] & 1) << "not all functions";
	// The live window round-trips through its text form; once closed, it
	// doesn't.
	std::string text = zel_test::takeMalloc(ZelWindowReference_getString(window));
	EXPECT_EQ(ZelWindowReference_makeFromString(text.c_str()), window);

	XSizeHints hints;
	long supplied;
	ASSERT_TRUE(XGetWMNormalHints(server->display, xid, &hints, &supplied));
	EXPECT_TRUE(hints.flags & PMinSize);
	EXPECT_EQ(hints.min_width, 5);
	EXPECT_EQ(hints.min_height, 5 + server->menuBarHeight(xid));

	closeWindow(window);
	EXPECT_EQ(ZelWindowReference_makeFromString(text.c_str()), nullptr);
}

// A window's GL context only shows the picture the shared one has drawn: it
// renders on the window's drawing thread, and opening the window makes none
// of the software renderer's threads ("llvmpipe-N"), which the shared
// context has, made before it as at the program's start.
TEST_F(WindowTest, OpeningAWindowMakesNoRendererThreads)
{
	ASSERT_TRUE(ZelGlContext_isAvailable());
	const size_t before = zel_test::threadsNamed("llvmpipe-", true);
	if (std::thread::hardware_concurrency() > 1)
	{
		EXPECT_GT(before, 0u) << "the shared context has no renderer threads to tell from";
	}
	PatternOwner owner;
	ZelGraphicsWindow *window = makeWindow(owner);
	ASSERT_NE(window, nullptr);
	EXPECT_TRUE(pumpUntil([&] { return owner.drawCalls > 0 && showsPattern(window, 1024, 768); }))
	    << "the window doesn't show the surface";
	EXPECT_EQ(zel_test::threadsNamed("llvmpipe-", true), before);
	closeWindow(window);
}

// A frame without a surface draws nothing, so the window keeps what it
// showed, and the layer the surface of that picture.
TEST_F(WindowTest, AFrameWithoutASurfaceDrawsNothing)
{
	PatternOwner owner;
	ZelGraphicsWindow *window = makeWindow(owner);
	ASSERT_TRUE(pumpUntil([&] { return owner.drawCalls > 0 && showsPattern(window, 1024, 768); }));
	ASSERT_TRUE(window->layer->waitForFrames());
	ZelIoSurfaceHandle shown = window->layer->ioSurface.load();
	ASSERT_NE(shown, nullptr);
	owner.drawNothing = true;
	EXPECT_TRUE(pumpUntil(
	    [&]
	    {
		    ZelWindowOpenGl_redraw(window);
		    return owner.emptyDrawCalls > 0;
	    }));
	ASSERT_TRUE(window->layer->waitForFrames());
	EXPECT_EQ(window->layer->ioSurface.load(), shown);
	EXPECT_TRUE(showsPattern(window, 1024, 768));
	closeWindow(window);
}

namespace
{
std::atomic<int> reports{0};
void countReport(ZelRenderedLayers)
{
	++reports;
}

// Waits until the window has the focus and its menus are installed.
bool becomesMain(ZelGraphicsWindow *window)
{
	return pumpUntil(
	    [&]
	    {
		    ZelAppMenu menu = ZelApp_getMenu();
		    return window->native->isKey() && menu && menu->size() == 3;
	    });
}

std::string menuTitle(size_t menu, size_t item)
{
	ZelAppMenu bar = ZelApp_getMenu();
	return bar && bar->size() > menu && (*bar)[menu].submenu.size() > item ? (*bar)[menu].submenu[item].title : "";
}

bool hasGeometry(ZelGraphicsWindow *window, int x, int y, int width, int height)
{
	int gx, gy, gw, gh;
	return WindowTest::server->geometry(window->native->xWindow(), gx, gy, gw, gh) && gx == x && gy == y &&
	       gw == width && gh == height;
}

// Applies the window description of this JSON text, waiting for it.
void applyDescription(ZelGraphicsWindow *window, const char *json)
{
	ZelWindowDescription description = ZelWindowDescription_makeFromString(json);
	ZelWindowDescription_retain(description);
	ZelWindowOpenGl_setProperties(window, ZelWindowDescription_getWindowProperties(description));
	ZelWindowDescription_release(description);
}
} // namespace

// Without a window manager, full screen is a borderless window over the
// screen; Esc brings back the window's rectangle and title.
TEST_F(WindowTest, ControlFAndEscapeOnABareServer)
{
	PatternOwner owner;
	ZelGraphicsWindow *window = makeWindow(owner);
	ASSERT_TRUE(becomesMain(window));
	EXPECT_EQ(menuTitle(0, 0), "Start Recording");
	EXPECT_EQ(menuTitle(1, 0), "Enter Full Screen");
	EXPECT_FALSE(ZelGraphicsWindow::screensHaveSeparateSpaces());

	xdotool({"key", "ctrl+f"});
	EXPECT_TRUE(pumpUntil([&] { return hasGeometry(window, 0, 0, 1920, 1080); }));
	EXPECT_TRUE(window->isFullScreen());
	EXPECT_TRUE(ZelWindowReference_isFullscreen(window));
	EXPECT_EQ(menuTitle(1, 0), "Exit Full Screen");
	EXPECT_TRUE(pumpUntil([&] { return owner.width == 1920u && owner.height == 1080u; }));
	EXPECT_TRUE(window->userResizedWindow);

	// Other keys do nothing.
	xdotool({"key", "a"});
	xdotool({"key", "Escape"});
	EXPECT_TRUE(pumpUntil([&] { return hasGeometry(window, 0, 1080 - 768, 1024, 768); }));
	EXPECT_FALSE(window->isFullScreen());
	char *name = ZelApp_getName();
	EXPECT_EQ(server->text(window->native->xWindow(), "_NET_WM_NAME"), name);
	free(name);
	EXPECT_EQ(menuTitle(1, 0), "Enter Full Screen");
	// Esc while windowed does nothing.
	xdotool({"key", "Escape"});
	pumpUntil([] { return false; }, 0.2);
	EXPECT_TRUE(hasGeometry(window, 0, 1080 - 768, 1024, 768));
	closeWindow(window);
}

TEST_F(WindowTest, SettingsFromADescription)
{
	PatternOwner owner;
	ZelGraphicsWindow *window = makeWindow(owner);
	ASSERT_TRUE(pumpUntil([&] { return hasGeometry(window, 0, 1080 - 768, 1024, 768); }));
	reports = 0;
	ZelWindowOpenGl_enableTriggers(window, countReport);
	EXPECT_EQ(reports, 1) << "enabling reports the window at once";

	ZelWindowDescription description = ZelWindowDescription_makeFromString(
	    "[{\"title\":\"Relay\"},{\"width\":640,\"height\":480,\"unit\":\"pixels\"}]");
	ZelWindowDescription_retain(description);
	ZelWindowOpenGl_setProperties(window, ZelWindowDescription_getWindowProperties(description));
	ZelWindowDescription_release(description);
	// The top edge stays where it was.
	EXPECT_TRUE(pumpUntil([&] { return hasGeometry(window, 0, 1080 - 768, 640, 480); }));
	EXPECT_EQ(server->text(window->native->xWindow(), "_NET_WM_NAME"), "Relay");
	EXPECT_EQ(zel_test::takeMalloc(ZelWindowReference_getSummary(window)), "Title: “Relay”");
	EXPECT_GE(reports, 2) << "the new title is reported";
	ZelInteger wide, high;
	float scale;
	ZelWindowReference_getContentSize(window, &wide, &high, &scale);
	EXPECT_EQ(wide, 640);
	EXPECT_EQ(high, 480);
	ZelPoint2d position = ZelWindowReference_getPosition(window);
	EXPECT_EQ(position.x, 0);
	EXPECT_EQ(position.y, 1080 - 768);

	// Windowed on a screen: centred, menu bar included, on the screen's
	// visible part; a move.
	int beforeMove = reports;
	int bar = server->menuBarHeight(window->native->xWindow());
	applyDescription(window, "[{\"fullScreen\":false,\"screen\":{\"type\":\"primary\"}}]");
	EXPECT_TRUE(pumpUntil([&] { return hasGeometry(window, 640, 1080 - 480 - (1080 - 480 - bar) / 2, 640, 480); }));
	EXPECT_EQ(reports, beforeMove + 1);

	struct Case
	{
		const char *description;
		bool refused;
	} cases[] = {
	    {"[{\"aspectRatio\":0.00001}]", true}, {"[{\"aspectRatio\":100000}]", true},
	    {"[{\"aspectRatio\":NaN}]", true},     {"[{\"aspectRatio\":Infinity}]", true},
	    {"[{\"aspectRatio\":-1}]", true},      {"[{\"aspectRatio\":10000}]", false},
	    {"[{\"aspectRatio\":0.0001}]", false},
	};
	for (const Case &c : cases)
	{
		zel_test::LogCapture log;
		ZelWindowDescription d = ZelWindowDescription_makeFromString(c.description);
		ZelWindowDescription_retain(d);
		ZelWindowOpenGl_setProperties(window, ZelWindowDescription_getWindowProperties(d));
		ZelWindowDescription_release(d);
		EXPECT_EQ(log.contains("since it's unrealistically narrow."), c.refused) << c.description;
	}
	// Sizes: at least 5 points; refused (the window unchanged) when the server
	// can't take them.
	struct SizeCase
	{
		const char *description;
		const char *refusal;
		double width, height;
	} sizes[] = {
	    {"[{\"width\":300,\"height\":200}]", nullptr, 300, 200},
	    {"[{\"width\":3,\"height\":2}]", nullptr, 5, 5},
	    {"[{\"width\":0,\"height\":480}]", "Error: Couldn't change window size to 0x480: ", 5, 5},
	    {"[{\"width\":40000,\"height\":100}]", "Error: Couldn't change window size to 40000x100: ", 5, 5},
	};
	for (const SizeCase &c : sizes)
	{
		zel_test::LogCapture log;
		applyDescription(window, c.description);
		EXPECT_EQ(log.contains("Error: Couldn't change window size"), c.refusal != nullptr) << c.description;
		if (c.refusal)
		{
			EXPECT_TRUE(log.contains(c.refusal)) << c.description;
		}
		EXPECT_EQ(window->contentRect().width, c.width) << c.description;
		EXPECT_EQ(window->contentRect().height, c.height) << c.description;
	}

	// Once the triggers are off, changes report nothing.
	ZelWindowOpenGl_disableTriggers(window);
	int before = reports;
	applyDescription(window, "[{\"title\":\"Relay 2\"},{\"width\":600,\"height\":400},{\"left\":10,\"top\":10}]");
	EXPECT_TRUE(pumpUntil([&] { return hasGeometry(window, 10, 10, 600, 400); }));
	EXPECT_EQ(reports, before);
	closeWindow(window);
}

// Locking the aspect ratio fits the window at once, its top-left corner kept
// and within the screen; a window the user has resized keeps its width; in
// full screen only the ratio is recorded and the picture pillarboxed.
// Clients that read WM_NAME alone (xdotool's search, older tools) decode it
// in the forms X defines, STRING or COMPOUND_TEXT, whatever the character
// locale the program runs in (under a UTF-8 locale the toolkit writes a type
// of that locale's own).
TEST_F(WindowTest, TheTitleIsWrittenInAFormEveryClientReads)
{
	std::string before = setlocale(LC_CTYPE, nullptr);
	ASSERT_NE(setlocale(LC_CTYPE, "C.UTF-8"), nullptr);
	PatternOwner owner;
	ZelGraphicsWindow *window = makeWindow(owner);
	Window xid = window->native->xWindow();
	struct Case
	{
		const char *title, *type;
	} cases[] = {{"Relay", "STRING"}, {"Relay \u00dcber", "STRING"}, {"Relay \u65e5\u672c", "COMPOUND_TEXT"}};
	for (const Case &c : cases)
	{
		SCOPED_TRACE(c.title);
		std::string json = std::string("[{\"title\":\"") + c.title + "\"}]";
		ZelWindowDescription description = ZelWindowDescription_makeFromString(json.c_str());
		ZelWindowDescription_retain(description);
		ZelWindowOpenGl_setProperties(window, ZelWindowDescription_getWindowProperties(description));
		ZelWindowDescription_release(description);
		std::string type;
		EXPECT_TRUE(pumpUntil(
		    [&]
		    {
			    XTextProperty name = {};
			    type.clear();
			    if (XGetWMName(server->display, xid, &name) && name.value)
			    {
				    char *atom = XGetAtomName(server->display, name.encoding);
				    type = atom ? atom : "";
				    XFree(atom);
				    XFree(name.value);
			    }
			    return type == c.type;
		    }))
		    << "WM_NAME is of type " << type;
	}
	closeWindow(window);
	setlocale(LC_CTYPE, before.c_str());
}

TEST_F(WindowTest, AspectRatioLockingKeepsTheTopLeftCorner)
{
	PatternOwner owner;
	ZelGraphicsWindow *window = makeWindow(owner);
	ASSERT_TRUE(pumpUntil([&] { return hasGeometry(window, 0, 1080 - 768, 1024, 768); }));
	// The menu bar is the top of the window (a position places the content);
	// the content's height is limited to what lies below it.
	int bar = server->menuBarHeight(window->native->xWindow());
	int highest = 1080 - bar;
	reports = 0;
	ZelWindowOpenGl_enableTriggers(window, countReport);
	// A position is a move, reported as one, not a resize by the user.
	applyDescription(window, "[{\"left\":0,\"top\":0}]");
	EXPECT_TRUE(pumpUntil([&] { return hasGeometry(window, 0, 0, 1024, 768); }));
	EXPECT_EQ(reports, 2);
	EXPECT_FALSE(window->userResizedWindow);

	struct Case
	{
		unsigned width, height;
		int expectedWidth, expectedHeight;
		int reported;
	} cases[] = {
	    {0, 0, 5, 5, 1},            // at least 5 by 5
	    {0, 0, 5, 5, 0},            // the same request again: nothing at all
	    {32, 18, 32, 18, 1},        // the numbers as the content's points
	    {16, 9, 16, 9, 1},          // the same proportion in other numbers: set again
	    {4000, 1000, 1920, 480, 1}, // wider than the screen: as wide as it
	    // higher than the screen: as high as the room below the bar
	    {1000, 4000, (int)std::lround(highest / 4.0), highest, 1},
	};
	for (const Case &c : cases)
	{
		int before = reports;
		ZelWindowOpenGl_setAspectRatio(window, c.width, c.height);
		EXPECT_TRUE(pumpUntil([&] { return hasGeometry(window, 0, 0, c.expectedWidth, c.expectedHeight); }))
		    << c.width << "x" << c.height;
		EXPECT_EQ(reports - before, c.reported) << c.width << "x" << c.height;
	}

	// In full screen the frame stays; the picture is pillarboxed.
	window->setFullScreen(true, std::nullopt);
	ASSERT_TRUE(pumpUntil([&] { return hasGeometry(window, 0, 0, 1920, 1080); }));
	int before = reports;
	ZelWindowOpenGl_setAspectRatio(window, 40, 30);
	EXPECT_TRUE(pumpUntil(
	    [&]
	    {
		    ZelWindowOpenGl_redraw(window);
		    return owner.width == 1440u && owner.height == 1080u;
	    }));
	EXPECT_EQ(reports - before, 1);
	EXPECT_TRUE(hasGeometry(window, 0, 0, 1920, 1080));
	EXPECT_TRUE(pumpUntil(
	    [&]
	    {
		    ZelWindowOpenGl_redraw(window);
		    return showsPattern(window, 1920, 1080, {240, 0, 1440, 1080});
	    }))
	    << "the picture isn't shown one to one between black bars";
	window->setFullScreen(false, std::nullopt);
	EXPECT_TRUE(pumpUntil([&] { return hasGeometry(window, 0, 0, (int)std::lround(highest / 4.0), highest); }));

	// Resized by the user (another client here): the width stays.
	XResizeWindow(server->display, window->native->xWindow(), 600, 400 + bar);
	XFlush(server->display);
	ASSERT_TRUE(pumpUntil([&] { return window->contentRect().width == 600 && window->contentRect().height == 400; }));
	EXPECT_TRUE(window->userResizedWindow);
	ZelWindowOpenGl_setAspectRatio(window, 20, 10);
	EXPECT_TRUE(pumpUntil([&] { return hasGeometry(window, 0, 0, 600, 300); }));

	auto hintsKeepARatio = [&]
	{
		XSizeHints hints;
		long supplied;
		return XGetWMNormalHints(server->display, window->native->xWindow(), &hints, &supplied) &&
		       (hints.flags & PAspect) && hints.min_aspect.x == 2 * hints.min_aspect.y;
	};
	EXPECT_TRUE(hintsKeepARatio());
	ZelWindowOpenGl_unlockAspectRatio(window);
	EXPECT_TRUE(pumpUntil([&] { return !hintsKeepARatio(); }));
	EXPECT_TRUE(hasGeometry(window, 0, 0, 600, 300)) << "unlocking changes no size";
	ZelWindowOpenGl_disableTriggers(window);
	closeWindow(window);
}

// A resize asked for while the left button is held (the user drags the
// window by its title bar, where the window sees no events) waits for the
// release; then only the last size asked for is applied.
TEST_F(WindowTest, AResizeWaitsForTheButtonsRelease)
{
	PatternOwner owner;
	ZelGraphicsWindow *window = makeWindow(owner);
	ASSERT_TRUE(pumpUntil([&] { return hasGeometry(window, 0, 1080 - 768, 1024, 768); }));
	struct Case
	{
		const char *where;
		int x, y;
		int width, height;
	} cases[] = {
	    {"pressed in the window", 500, 500, 900, 500},
	    {"pressed outside the window, as on a title bar", 1500, 100, 800, 450},
	};
	int width = 1024, height = 768;
	for (const Case &c : cases)
	{
		xdotool({"mousemove", std::to_string(c.x), std::to_string(c.y)});
		xdotool({"mousedown", "1"});
		EXPECT_TRUE(pumpUntil([] { return ZelNative_isLeftButtonDown(); })) << c.where;
		window->scheduleResize({(double)c.width - 100, (double)c.height - 100});
		window->scheduleResize({(double)c.width, (double)c.height});
		pumpUntil([] { return false; }, 0.2);
		EXPECT_TRUE(hasGeometry(window, 0, 1080 - 768, width, height)) << c.where;
		EXPECT_EQ(window->pendingResize.load(), (ZelGraphicsSize{(double)c.width, (double)c.height})) << c.where;
		xdotool({"mouseup", "1"});
		// The top edge stays where it is.
		EXPECT_TRUE(pumpUntil([&] { return hasGeometry(window, 0, 1080 - 768, c.width, c.height); })) << c.where;
		EXPECT_EQ(window->pendingResize.load(), ZelGraphicsSize()) << c.where;
		width = c.width;
		height = c.height;
	}
	closeWindow(window);
}

// A windowed window fades out and closes after close returned, alive though
// its owner let go; one in full screen closes before close returns.
TEST_F(WindowTest, ClosingFadesAWindowedWindowAndEndsAFullScreenOneAtOnce)
{
	struct Case
	{
		const char *name;
		bool fullScreen;
	} cases[] = {{"windowed", false}, {"full screen", true}};
	for (const Case &c : cases)
	{
		PatternOwner owner;
		ZelGraphicsWindow *window = makeWindow(owner);
		if (c.fullScreen)
			window->setFullScreen(true, std::nullopt);
		bool closed = false;
		ZelWindowOpenGl_close(window, [&] { closed = true; });
		EXPECT_EQ(closed, c.fullScreen) << c.name;
		ZelRelease(window);
		if (!c.fullScreen)
		{
			EXPECT_TRUE(ZelWindowReference_isLive(window)) << "ended before its fade";
		}
		EXPECT_TRUE(pumpUntil([&] { return closed && !ZelWindowReference_isLive(window); })) << c.name;
	}
}

// A window asked to close while a frame is being drawn (a first frame
// compiles its shaders, which may take a while) returns from close only once
// that frame is done, and draws nothing more while it fades out: a program
// that is stopping may exit as soon as its composition's windows are closed,
// and a frame still drawing then would run into the GL driver's teardown.
TEST_F(WindowTest, CloseReturnsOnceTheWindowHasStoppedDrawing)
{
	struct HeldOwner : PatternOwner
	{
		ZelGraphicsWindow *window = nullptr;
		std::atomic<bool> hold{false}, holding{false}, closeReturned{false};
		std::atomic<bool> drawingWhenCloseReturned{false}, drewAfterClose{false};

		// The frame that finds `hold` set is held until the layer closes or
		// (what must not happen) close returns.
		static ZelIoSurfaceHandle draw(void *self)
		{
			auto *owner = static_cast<HeldOwner *>(self);
			if (owner->closeReturned)
				owner->drewAfterClose = true;
			if (owner->hold.exchange(false))
			{
				owner->holding = true;
				auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(zel_test::kHangMs);
				while (!owner->window->layer->closed && !owner->closeReturned &&
				       std::chrono::steady_clock::now() < deadline)
					std::this_thread::sleep_for(std::chrono::milliseconds(1));
				owner->drawingWhenCloseReturned = owner->closeReturned.load();
			}
			return PatternOwner::draw(static_cast<PatternOwner *>(owner));
		}
	} owner;
	void *handle = ZelWindowOpenGl_make(PatternOwner::init, PatternOwner::updateBacking, PatternOwner::resize,
	                                    HeldOwner::draw, &owner);
	ASSERT_NE(handle, nullptr);
	ZelRetain(handle);
	auto *window = static_cast<ZelGraphicsWindow *>(handle);
	owner.window = window;
	ASSERT_TRUE(pumpUntil([&] { return window->native->isVisible() && owner.drawCalls > 0; }));

	owner.hold = true;
	ZelWindowOpenGl_redraw(window);
	ASSERT_TRUE(pumpUntil([&] { return owner.holding.load(); }));

	// Closed from another thread, as a composition's stop does, while this one
	// serves the main queue.
	std::atomic<bool> completed{false};
	std::thread closer(
	    [&]
	    {
		    ZelWindowOpenGl_close(window, [&] { completed = true; });
		    owner.closeReturned = true;
	    });
	EXPECT_TRUE(pumpUntil([&] { return owner.closeReturned.load(); }));
	closer.join();
	EXPECT_FALSE(owner.drawingWhenCloseReturned) << "close returned while a frame was being drawn";

	// Asked for frames while it fades out, it draws none.
	ZelWindowOpenGl_redraw(window);
	EXPECT_TRUE(pumpUntil([&] { return completed.load(); }));
	EXPECT_FALSE(owner.drewAfterClose);
	ZelRelease(window);
	EXPECT_TRUE(pumpUntil([&] { return !ZelWindowReference_isLive(window); }));
}

namespace
{
// An owner whose frame, the one that finds `hold` set, runs until the test
// lets it go (or far past any wait of the test's), as a GL driver may hold
// one for ever, or a machine too busy for a while.
struct StuckOwner : PatternOwner
{
	std::atomic<bool> hold{false}, holding{false}, letGo{false};

	static ZelIoSurfaceHandle draw(void *self)
	{
		auto *owner = static_cast<StuckOwner *>(self);
		if (owner->hold.exchange(false))
		{
			owner->holding = true;
			auto deadline = std::chrono::steady_clock::now() + 3 * std::chrono::milliseconds(zel_test::kHangMs);
			while (!owner->letGo && std::chrono::steady_clock::now() < deadline)
				std::this_thread::sleep_for(std::chrono::milliseconds(1));
		}
		return PatternOwner::draw(static_cast<PatternOwner *>(owner));
	}
};
} // namespace

// Opens a window of `owner`'s, retained, and has its next frame held in
// `owner`'s draw callback; `window` is set once that frame runs.
void openWithAFrameHeld(StuckOwner &owner, ZelGraphicsWindow *&window)
{
	void *handle = ZelWindowOpenGl_make(PatternOwner::init, PatternOwner::updateBacking, PatternOwner::resize,
	                                    StuckOwner::draw, &owner);
	ASSERT_NE(handle, nullptr);
	ZelRetain(handle);
	window = static_cast<ZelGraphicsWindow *>(handle);
	ASSERT_TRUE(pumpUntil([&] { return window->native->isVisible() && owner.drawCalls > 0; }));

	owner.hold = true;
	ZelWindowOpenGl_redraw(window);
	ASSERT_TRUE(pumpUntil([&] { return owner.holding.load(); }));
}

// A frame that does not end (held here in the owner's draw callback, as a GL
// driver may hold one for ever) is abandoned: close returns while the frame
// still runs, after waiting at most frameWaitSeconds for it, and the window,
// which the frame may still touch, stays until the frame ends; then it
// closes, its completion runs and it goes. A program that is stopping goes
// on with its stop meanwhile.
TEST_F(WindowTest, AFrameThatDoesNotEndIsAbandonedAndTheWindowGoesWhenItEnds)
{
	StuckOwner owner;
	ZelGraphicsWindow *window = nullptr;
	ASSERT_NO_FATAL_FAILURE(openWithAFrameHeld(owner, window));

	std::atomic<bool> completed{false}, closeReturned{false};
	std::thread closer(
	    [&]
	    {
		    ZelWindowOpenGl_close(window, [&] { completed = true; });
		    closeReturned = true;
	    });
	EXPECT_TRUE(pumpUntil([&] { return closeReturned.load(); })) << "close waited for the frame";
	EXPECT_TRUE(window->layer->hasAbandonedFrame());
	EXPECT_FALSE(owner.letGo.load());
	// The owner lets go of the window as a stop does: it stays while the
	// frame runs, and so does what the completion would free.
	ZelRelease(window);
	EXPECT_TRUE(ZelWindowReference_isLive(window));
	EXPECT_FALSE(completed.load());

	owner.letGo = true;
	EXPECT_TRUE(pumpUntil([&] { return completed && !ZelWindowReference_isLive(window); }));
	closer.join();
}

// A frame that was only slow (a machine too busy) outlasts a wait for it (a
// recording's stop waits so) and is abandoned; once it ends, the window
// draws again: it is not left frozen, nor a recording without pictures, for
// the rest of the program's life.
TEST_F(WindowTest, AWindowWhoseAbandonedFrameEndedDrawsAgain)
{
	StuckOwner owner;
	ZelGraphicsWindow *window = nullptr;
	ASSERT_NO_FATAL_FAILURE(openWithAFrameHeld(owner, window));
	EXPECT_FALSE(window->layer->waitForFrames()) << "the wait outlasted no frame";
	ASSERT_TRUE(window->layer->hasAbandonedFrame());
	owner.letGo = true;
	ASSERT_TRUE(pumpUntil([&] { return !window->layer->hasAbandonedFrame(); })) << "the frame never ended";

	int drawn = owner.drawCalls;
	ZelWindowOpenGl_redraw(window);
	EXPECT_TRUE(pumpUntil([&] { return owner.drawCalls > drawn; })) << "no frame drawn after the abandoned one ended";
	closeWindow(window);
}

// Over the content the pointer shows the cursor of the window's setting: the
// translucent white circle with its hot spot at its centre, or none at all.
TEST_F(WindowTest, TheCursorFollowsTheSetting)
{
	PatternOwner owner;
	ZelGraphicsWindow *window = makeWindow(owner);
	xdotool({"mousemove", "500", "700"});
	struct Case
	{
		const char *description;
		int width, height, xhot, yhot;
		uint32_t centre; // premultiplied ARGB
	} cases[] = {
	    {"[{\"cursor\":\"circle\"}]", 48, 48, 24, 24, 0xbfbfbfbf},
	    {"[{\"cursor\":\"none\"}]", 1, 1, 0, 0, 0},
	};
	for (const Case &c : cases)
	{
		applyDescription(window, c.description);
		bool shown = pumpUntil(
		    [&]
		    {
			    XFixesCursorImage *image = XFixesGetCursorImage(server->display);
			    if (!image)
				    return false;
			    bool same = image->width == c.width && image->height == c.height && image->xhot == c.xhot &&
			                image->yhot == c.yhot &&
			                (uint32_t)image->pixels[(c.height / 2) * c.width + c.width / 2] == c.centre;
			    XFree(image);
			    return same;
		    });
		EXPECT_TRUE(shown) << c.description;
	}
	closeWindow(window);
}

// While the application shows a splash window, a new window goes just behind
// it, not in front.
TEST_F(WindowTest, ANewWindowGoesBehindTheSplashWindow)
{
	PatternOwner splashOwner, owner;
	ZelGraphicsWindow *splash = makeWindow(splashOwner);
	ZelApp_splashWindow = splash;
	ZelGraphicsWindow *window = makeWindow(owner);
	ZelApp_splashWindow = nullptr;
	// The root's children, bottom to top.
	auto stackingIndex = [&](ZelGraphicsWindow *w)
	{
		Window root, parent, *children = nullptr;
		unsigned int count = 0;
		int index = -1;
		if (XQueryTree(server->display, DefaultRootWindow(server->display), &root, &parent, &children, &count))
			for (unsigned int i = 0; i < count; ++i)
				if (children[i] == w->native->xWindow())
					index = (int)i;
		if (children)
			XFree(children);
		return index;
	};
	EXPECT_TRUE(pumpUntil([&] { return stackingIndex(window) >= 0 && stackingIndex(window) < stackingIndex(splash); }));
	closeWindow(window);
	closeWindow(splash);
}

// Ctrl+` gives the focus to the next window, and from the last to the first;
// each window installs its menus as it becomes main, and the menus from
// before come back when the windows have closed.
TEST_F(WindowTest, CyclingThroughWindowsMovesTheFocus)
{
	ZelAppMenu before = ZelApp_setMenuItems({{"Relay", "", nullptr, {}}});
	PatternOwner firstOwner, secondOwner;
	ZelGraphicsWindow *first = makeWindow(firstOwner);
	ZelGraphicsWindow *second = makeWindow(secondOwner);
	ASSERT_TRUE(becomesMain(second));
	for (ZelGraphicsWindow *next : {first, second})
	{
		xdotool({"key", "ctrl+grave"});
		EXPECT_TRUE(pumpUntil([&] { return next->native->isKey() && menuTitle(1, 0) == "Enter Full Screen"; }));
	}
	closeWindow(first);
	closeWindow(second);
	ZelAppMenu after = ZelApp_getMenu();
	EXPECT_TRUE(after && after->size() == 1 && (*after)[0].title == "Relay");
	ZelApp_setMenu(before);
}

namespace
{
// Draws frames for about `seconds`, asking for a redraw now and then.
// Draws the window at most sixty times a second for a while, as a display's
// refresh would: a recording's frames then never run ahead of its clock.
void drawFor(ZelGraphicsWindow *window, double seconds)
{
	using Clock = std::chrono::steady_clock;
	auto end = Clock::now() + std::chrono::duration<double>(seconds);
	auto next = Clock::now();
	pumpUntil(
	    [&]
	    {
		    if (Clock::now() >= next)
		    {
			    ZelWindowOpenGl_redraw(window);
			    next = Clock::now() + std::chrono::microseconds(1000000 / 60);
		    }
		    return Clock::now() > end;
	    },
	    seconds + 1);
}

std::string probe(const std::string &path, const std::string &entries)
{
	return capture({"ffprobe", "-v", "error", "-count_packets", "-show_entries", entries, "-of",
	                "default=noprint_wrappers=1", path});
}

// A movie file's path in the test's temporary folder, free.
std::string freshMoviePath(const char *name)
{
	std::string path = ::testing::TempDir() + "zel-" + name + "-" + std::to_string(getpid()) + ".mov";
	unlink(path.c_str());
	return path;
}

// Pumps until the window's recording has its movie (made off the main
// thread: the first one loads FFmpeg's libraries).
bool movieMade(ZelGraphicsWindow *window)
{
	return pumpUntil(
	    [&]
	    {
		    ZelWindowRecorder *recorder = window->recorder.load();
		    return recorder && recorder->isMade();
	    });
}

// A folder on another file system than the temporary one (/dev/shm is memory).
struct SaveFolder
{
	SaveFolder()
	{
		char name[] = "/dev/shm/zel-movies-XXXXXX";
		if (mkdtemp(name))
			path = name;
	}
	~SaveFolder()
	{
		for (const char *file : {"/saved.mov", "/second.mov"})
			unlink((path + file).c_str());
		rmdir((path + "/taken.mov").c_str());
		rmdir(path.c_str());
	}
	std::string path;
};
} // namespace

TEST_F(WindowTest, RecordingByShortcutSavesAMovieOfTheWindow)
{
	SaveFolder folder;
	std::string taken = folder.path + "/taken.mov";
	ASSERT_EQ(mkdir(taken.c_str(), 0700), 0);
	int panels = 0, alerts = 0;
	std::string proposed;
	ZelNative_setPanelHandlers(
	    [&](const ZelNativeSavePanel &panel) -> std::optional<std::string>
	    {
		    proposed = panel.proposedName;
		    // The first place is taken by a folder, which can't be replaced: an
		    // alert, then the panel again.
		    return ++panels == 1 ? taken : folder.path + "/saved";
	    },
	    [&](const std::string &, const std::string &) { ++alerts; });
	PatternOwner owner;
	ZelGraphicsWindow *window = makeWindow(owner);
	ASSERT_TRUE(becomesMain(window));
	ASSERT_TRUE(pumpUntil([&] { return owner.drawCalls > 0; }));

	xdotool({"key", "ctrl+alt+e"});
	ASSERT_TRUE(pumpUntil([&] { return window->isRecording(); }));
	EXPECT_EQ(menuTitle(0, 0), "Stop Recording…");
	std::string temporary = window->temporaryMovieURL;
	ASSERT_TRUE(movieMade(window));
	drawFor(window, 2);
	struct stat written;
	ASSERT_EQ(stat(temporary.c_str(), &written), 0);
	EXPECT_EQ(written.st_mode & 0777, 0600u) << "in the temporary folder, only for its user";
	// Saved, it gets the mode every program's saves get: 0666 less the umask.
	mode_t umaskBefore = umask(027);
	xdotool({"key", "ctrl+alt+e"});
	ASSERT_TRUE(pumpUntil([&] { return panels == 2; }));
	umask(umaskBefore);
	EXPECT_FALSE(window->isRecording());
	EXPECT_EQ(menuTitle(0, 0), "Start Recording");
	EXPECT_EQ(alerts, 1);
	char *name = ZelApp_getName();
	EXPECT_EQ(proposed, name);
	free(name);
	std::string saved = folder.path + "/saved.mov";
	EXPECT_EQ(access(temporary.c_str(), F_OK), -1) << "moved, not copied";
	struct stat savedStat;
	ASSERT_EQ(stat(saved.c_str(), &savedStat), 0);
	EXPECT_EQ(savedStat.st_mode & 0777, 0640u);
	EXPECT_EQ(probe(saved, "format=format_name"), "format_name=mov,mp4,m4a,3gp,3g2,mj2\n");
	EXPECT_EQ(probe(saved, "stream=codec_name,width,height,time_base,start_pts"),
	          "codec_name=h264\nwidth=1024\nheight=768\ntime_base=1/60\nstart_pts=0\n");
	std::string frames = probe(saved, "stream=nb_read_packets");
	EXPECT_NE(frames, "") << "no packets";
	ZelNative_setPanelHandlers(nullptr, nullptr);
	closeWindow(window);
}

namespace
{
// Clicks the middle of a place given in global points.
void clickAt(ZelNativeRect place)
{
	int x, y, width, height;
	ZelNative_rectToRoot(place, &x, &y, &width, &height);
	xdotool({"mousemove", std::to_string(x + width / 2), std::to_string(y + height / 2), "click", "1"});
}

bool menuIsOpen(ZelGraphicsWindow *window, int menu)
{
	return window->native->menuFrame(menu, 0).width > 0;
}
} // namespace

// The menu bar lies above the content, which keeps its size and place; a
// click on File and then on its first item starts recording as Ctrl+Alt+E
// does; Esc and a click elsewhere close an open menu; full screen shows no
// bar and leaving it brings the bar back.
TEST_F(WindowTest, TheMenuBarAboveTheContentRunsItsItems)
{
	PatternOwner owner;
	ZelGraphicsWindow *window = makeWindow(owner);
	ASSERT_TRUE(becomesMain(window));
	Window xid = window->native->xWindow();
	ASSERT_TRUE(window->native->showsMenuBar());
	int bar = server->menuBarHeight(xid);
	EXPECT_GE(bar, 12);
	EXPECT_TRUE(pumpUntil([&] { return hasGeometry(window, 0, 1080 - 768, 1024, 768); }));
	EXPECT_TRUE(pumpUntil([&] { return owner.width == 1024u && owner.height == 768u; }));
	XSizeHints hints;
	long supplied;
	ASSERT_TRUE(XGetWMNormalHints(server->display, xid, &hints, &supplied));
	EXPECT_EQ(hints.min_height, 5 + bar);
	// The bar's own colour right of the titles, the surface below it.
	EXPECT_TRUE(pumpUntil([&] { return owner.drawCalls > 0 && showsPattern(window, 1024, 768); }));
	std::vector<uint32_t> row = server->screenshot(DefaultRootWindow(server->display), 1024, 1080);
	EXPECT_EQ(row[(size_t)(1080 - 768 - bar / 2) * 1024 + 1000], 0xecececu);

	ZelNativeRect file = window->native->menuFrame(0, -1);
	ZelNativeRect view = window->native->menuFrame(1, -1);
	EXPECT_GT(file.width, 0);
	EXPECT_GE(view.x, file.x + file.width);
	EXPECT_DOUBLE_EQ(file.y, 768);

	clickAt(file);
	ASSERT_TRUE(pumpUntil([&] { return menuIsOpen(window, 0); }));
	xdotool({"key", "Escape"});
	EXPECT_TRUE(pumpUntil([&] { return !menuIsOpen(window, 0); }));
	clickAt(view);
	ASSERT_TRUE(pumpUntil([&] { return menuIsOpen(window, 1); }));
	// A click on the content only closes the menu.
	clickAt({500, 300, 1, 1});
	EXPECT_TRUE(pumpUntil([&] { return !menuIsOpen(window, 1); }));
	EXPECT_FALSE(window->isFullScreen());

	clickAt(file);
	ASSERT_TRUE(pumpUntil([&] { return menuIsOpen(window, 0); }));
	ZelNativeRect record = window->native->menuFrame(0, 0);
	EXPECT_NEAR(record.x, file.x, 1); // inside the menu's border
	EXPECT_LT(record.y, file.y);
	clickAt(record);
	EXPECT_TRUE(pumpUntil([&] { return window->isRecording(); }));
	EXPECT_FALSE(menuIsOpen(window, 0));
	EXPECT_EQ(menuTitle(0, 0), "Stop Recording…");
	EXPECT_TRUE(movieMade(window));
	// Stopped without a save (the panel is cancelled).
	ZelNative_setPanelHandlers([](const ZelNativeSavePanel &) { return std::optional<std::string>(); }, nullptr);
	std::string temporary = window->temporaryMovieURL;
	window->toggleRecording();
	unlink(temporary.c_str());
	ZelNative_setPanelHandlers(nullptr, nullptr);

	xdotool({"key", "ctrl+f"});
	EXPECT_TRUE(pumpUntil([&] { return hasGeometry(window, 0, 0, 1920, 1080); }));
	EXPECT_FALSE(window->native->showsMenuBar());
	EXPECT_EQ(server->menuBarHeight(xid), 0);
	EXPECT_TRUE(
	    pumpUntil([&] { return owner.width == 1920u && owner.height == 1080u && showsPattern(window, 1920, 1080); }))
	    << "the full-screen window shows a bar";
	xdotool({"key", "Escape"});
	EXPECT_TRUE(pumpUntil([&] { return hasGeometry(window, 0, 1080 - 768, 1024, 768); }));
	EXPECT_TRUE(window->native->showsMenuBar());
	EXPECT_EQ(server->menuBarHeight(xid), bar);
	closeWindow(window);
}

// A click on the content after a menu closed lands where it was made: the
// menu's grab hid the pointer's way back from the bar, so the window must
// not place the press where it last saw the pointer.
TEST_F(WindowTest, AClickAfterAMenuClosedLandsWhereItWasMade)
{
	PatternOwner owner;
	ZelGraphicsWindow *window = makeWindow(owner);
	ASSERT_TRUE(becomesMain(window));
	ASSERT_TRUE(window->native->showsMenuBar());
	EXPECT_TRUE(pumpUntil([&] { return owner.drawCalls > 0; }));
	std::vector<ZelNativeEvent> presses;
	uint64_t monitor = ZelNative_addLocalMonitor(1ull << ZelNativeEventLeftMouseDown,
	                                             [&](ZelNativeEvent &event)
	                                             {
		                                             presses.push_back(event);
		                                             return true;
	                                             });
	struct Case
	{
		const char *closedBy;
		std::function<void()> close;
		ZelNativeRect target; // global points
	} cases[] = {
	    {"Esc",
	     [] {
		     xdotool({"key", "Escape"});
	     },
	     {500, 300, 1, 1}},
	    {"a click elsewhere",
	     [] {
		     clickAt({700, 100, 1, 1});
	     },
	     {200, 600, 1, 1}},
	};
	for (const Case &row : cases)
	{
		clickAt(window->native->menuFrame(1, -1));
		ASSERT_TRUE(pumpUntil([&] { return menuIsOpen(window, 1); })) << row.closedBy;
		row.close();
		ASSERT_TRUE(pumpUntil([&] { return !menuIsOpen(window, 1); })) << row.closedBy;
		presses.clear();
		clickAt(row.target);
		ASSERT_TRUE(pumpUntil([&] { return !presses.empty(); })) << row.closedBy;
		ZelNativeRect content = window->native->contentRect();
		EXPECT_EQ(presses[0].window, window->native) << row.closedBy;
		EXPECT_NEAR(presses[0].x, row.target.x - content.x, 1) << row.closedBy;
		EXPECT_NEAR(presses[0].y, row.target.y - content.y, 1) << row.closedBy;
	}
	ZelNative_removeLocalMonitor(monitor);
	closeWindow(window);
}

namespace
{
// The window's menu bar (its child named "Menu bar"), or 0.
Window menuBarOf(Display *display, Window window)
{
	Window root, parent, *children = nullptr, bar = 0;
	unsigned int count = 0;
	if (!XQueryTree(display, window, &root, &parent, &children, &count))
		return 0;
	for (unsigned int i = 0; i < count && !bar; ++i)
	{
		char *name = nullptr;
		if (XFetchName(display, children[i], &name) && name && std::string(name) == "Menu bar")
			bar = children[i];
		if (name)
			XFree(name);
	}
	if (children)
		XFree(children);
	return bar;
}
} // namespace

// A menu opened at the screen's right and bottom edges is moved inside the
// screen: left of the edge, and above its title where there is no room below.
TEST_F(WindowTest, AMenuOpensInsideTheScreen)
{
	PatternOwner owner;
	ZelGraphicsWindow *window = makeWindow(owner);
	ASSERT_TRUE(becomesMain(window));
	ASSERT_TRUE(window->native->showsMenuBar());
	int bar = server->menuBarHeight(window->native->xWindow());
	struct Case
	{
		const char *where;
		ZelNativeRect content; // global points, y up from the screen's bottom
	} cases[] = {
	    {"at the right edge", {1920 - 200, 300, 1024, 600}},
	    {"at the bottom right corner", {1920 - 200, 8 - 600, 1024, 600}},
	    {"at the bottom left corner", {0, 8 - 600, 1024, 600}},
	};
	const ZelNativeRect screen = {0, 0, 1920, 1080};
	for (const Case &c : cases)
	{
		SCOPED_TRACE(c.where);
		window->native->setContentRect(c.content);
		ASSERT_TRUE(pumpUntil(
		    [&]
		    {
			    ZelNativeRect now = window->native->contentRect();
			    return now.x == c.content.x && now.y == c.content.y;
		    }));
		for (int menu = 0; menu < 3; ++menu)
		{
			ZelNativeRect title = window->native->menuFrame(menu, -1);
			clickAt(title);
			ASSERT_TRUE(pumpUntil([&] { return menuIsOpen(window, menu); })) << "menu " << menu;
			size_t items = ZelApp_getMenu()->at((size_t)menu).submenu.size();
			for (int item = 0; item < (int)items; ++item)
			{
				ZelNativeRect frame = window->native->menuFrame(menu, item);
				EXPECT_TRUE(frame.x >= screen.x && frame.x + frame.width <= screen.x + screen.width &&
				            frame.y >= screen.y && frame.y + frame.height <= screen.y + screen.height)
				    << "menu " << menu << " item " << item << " at " << frame.x << "," << frame.y << " " << frame.width
				    << "x" << frame.height;
				// Not over its title.
				EXPECT_TRUE(frame.y + frame.height <= title.y || frame.y >= title.y + title.height)
				    << "menu " << menu << " item " << item << " covers its title; bar " << bar;
			}
			xdotool({"key", "Escape"});
			ASSERT_TRUE(pumpUntil([&] { return !menuIsOpen(window, menu); }));
		}
	}
	closeWindow(window);
}

// A menu that cannot take the pointer (another program holds it) closes at
// once: it would never see the click that closes it.
TEST_F(WindowTest, AMenuThatCannotTakeThePointerCloses)
{
	PatternOwner owner;
	ZelGraphicsWindow *window = makeWindow(owner);
	ASSERT_TRUE(becomesMain(window));
	ASSERT_TRUE(window->native->showsMenuBar());
	Display *display = server->display;
	Window root = DefaultRootWindow(display);
	Window menuBar = menuBarOf(display, window->native->xWindow());
	ASSERT_NE(menuBar, 0u);
	XSelectInput(display, root, SubstructureNotifyMask);
	ASSERT_EQ(
	    XGrabPointer(display, root, False, ButtonPressMask, GrabModeAsync, GrabModeAsync, None, None, CurrentTime),
	    GrabSuccess);
	// The pointer is ours, so the press on File is sent to the bar directly.
	XEvent press = {};
	press.xbutton.type = ButtonPress;
	press.xbutton.window = menuBar;
	press.xbutton.root = root;
	press.xbutton.x = 12;
	press.xbutton.y = 4;
	press.xbutton.button = Button1;
	press.xbutton.same_screen = True;
	XSendEvent(display, menuBar, False, ButtonPressMask, &press);
	XFlush(display);
	// The popup is made, and then destroyed.
	Window popup = 0;
	bool destroyed = false;
	EXPECT_TRUE(pumpUntil(
	    [&]
	    {
		    XEvent event;
		    while (XCheckMaskEvent(display, SubstructureNotifyMask, &event))
		    {
			    if (event.type == CreateNotify && event.xcreatewindow.override_redirect)
				    popup = event.xcreatewindow.window;
			    destroyed |= event.type == DestroyNotify && popup && event.xdestroywindow.window == popup;
		    }
		    return destroyed;
	    }))
	    << (popup ? "the menu stayed open" : "no menu was made");
	EXPECT_FALSE(menuIsOpen(window, 0));
	XUngrabPointer(display, CurrentTime);
	XSelectInput(display, root, NoEventMask);
	XFlush(display);

	// With the pointer free, the same press opens the menu and it stays.
	XSendEvent(display, menuBar, False, ButtonPressMask, &press);
	XFlush(display);
	EXPECT_TRUE(pumpUntil([&] { return menuIsOpen(window, 0); }));
	xdotool({"key", "Escape"});
	EXPECT_TRUE(pumpUntil([&] { return !menuIsOpen(window, 0); }));
	closeWindow(window);
}

// Stopping in full screen leaves it before the panel opens; the panel asks
// for a movie named after the application; cancelled, it keeps the movie.
TEST_F(WindowTest, ACancelledSavePanelKeepsTheRecording)
{
	PatternOwner owner;
	ZelGraphicsWindow *window = makeWindow(owner);
	ZelNativeSavePanel shown;
	bool fullScreenWhileAsked = true;
	ZelNative_setPanelHandlers(
	    [&](const ZelNativeSavePanel &panel)
	    {
		    shown = panel;
		    fullScreenWhileAsked = window->isFullScreen();
		    return std::optional<std::string>();
	    },
	    nullptr);
	ASSERT_TRUE(pumpUntil([&] { return owner.drawCalls > 0; }));
	window->setFullScreen(true, std::nullopt);
	window->toggleRecording();
	ASSERT_TRUE(window->isRecording());
	std::string temporary = window->temporaryMovieURL;
	ASSERT_TRUE(movieMade(window));
	drawFor(window, 0.3);
	zel_test::LogCapture log;
	window->toggleRecording();
	EXPECT_TRUE(log.contains("The movie was not saved; it stays at \"" + temporary + "\"."));
	const char *folder = getenv("TMPDIR");
	std::string expectedFolder = std::string(folder && *folder ? folder : "/tmp") + "/";
	EXPECT_EQ(temporary.rfind(expectedFolder, 0), 0u) << temporary;
	EXPECT_EQ(temporary.substr(temporary.size() - 4), ".mov") << "a movie left behind opens as one";
	EXPECT_FALSE(fullScreenWhileAsked);
	EXPECT_EQ(shown.title, "Save Movie");
	EXPECT_EQ(shown.nameFieldLabel, "Save Movie To:");
	EXPECT_EQ(shown.prompt, "Save");
	EXPECT_EQ(shown.allowedExtensions, std::vector<std::string>{"mov"});
	char *name = ZelApp_getName();
	EXPECT_EQ(shown.proposedName, name);
	free(name);
	EXPECT_EQ(access(temporary.c_str(), F_OK), 0);
	EXPECT_EQ(probe(temporary, "stream=codec_name"), "codec_name=h264\n");
	EXPECT_TRUE(window->temporaryMovieURL.empty());
	unlink(temporary.c_str());
	ZelNative_setPanelHandlers(nullptr, nullptr);
	closeWindow(window);
}

// A move that fails for another reason than a file in the way shows its
// alert and asks no more; the movie stays where it was written.
TEST_F(WindowTest, AMoveThatFailsOtherwiseAlertsOnceAndKeepsTheMovie)
{
	PatternOwner owner;
	ZelGraphicsWindow *window = makeWindow(owner);
	int panels = 0;
	std::vector<std::string> alerts;
	ZelNative_setPanelHandlers(
	    [&](const ZelNativeSavePanel &) -> std::optional<std::string>
	    {
		    ++panels;
		    return "/nonexistent-folder/movie.mov";
	    },
	    [&](const std::string &message, const std::string &) { alerts.push_back(message); });
	ASSERT_TRUE(pumpUntil([&] { return owner.drawCalls > 0; }));
	window->toggleRecording();
	ASSERT_TRUE(window->isRecording());
	std::string temporary = window->temporaryMovieURL;
	ASSERT_TRUE(movieMade(window));
	drawFor(window, 0.2);
	zel_test::LogCapture log;
	window->toggleRecording();
	EXPECT_EQ(panels, 1) << "asked again";
	EXPECT_EQ(alerts, std::vector<std::string>{"The movie couldn't be saved to \"/nonexistent-folder/movie.mov\"."});
	EXPECT_TRUE(log.contains("The movie was not saved; it stays at \"" + temporary + "\"."));
	EXPECT_EQ(probe(temporary, "stream=codec_name"), "codec_name=h264\n");
	unlink(temporary.c_str());
	ZelNative_setPanelHandlers(nullptr, nullptr);
	closeWindow(window);
}

// The panel runs modally while the main queue goes on: a window closed and
// let go by its owner meanwhile stays until the movie has found its place.
TEST_F(WindowTest, TheWindowOutlivesItsCloseWhileItsSavePanelIsOpen)
{
	PatternOwner owner;
	ZelGraphicsWindow *window = makeWindow(owner);
	ASSERT_TRUE(pumpUntil([&] { return owner.drawCalls > 0; }));
	bool closed = false, liveAfterClose = false;
	ZelNative_setPanelHandlers(
	    [&](const ZelNativeSavePanel &)
	    {
		    ZelWindowOpenGl_close(window, [&] { closed = true; });
		    ZelRelease(window);
		    pumpUntil([&] { return closed; });
		    liveAfterClose = ZelWindowReference_isLive(window);
		    return std::optional<std::string>();
	    },
	    nullptr);
	window->toggleRecording();
	ASSERT_TRUE(window->isRecording());
	std::string temporary = window->temporaryMovieURL;
	ASSERT_TRUE(movieMade(window));
	drawFor(window, 0.2);
	window->toggleRecording();
	EXPECT_TRUE(closed);
	EXPECT_TRUE(liveAfterClose);
	EXPECT_TRUE(pumpUntil([&] { return !ZelWindowReference_isLive(window); }));
	EXPECT_EQ(probe(temporary, "stream=codec_name"), "codec_name=h264\n");
	unlink(temporary.c_str());
	ZelNative_setPanelHandlers(nullptr, nullptr);
}

// A window that goes while it records can't ask where to save: the movie is
// finished and stays in the temporary folder, the log saying where. It ends
// where the window's triggers stopped (the composition stopping), though the
// window goes on drawing until it closes, or where it closes.
TEST_F(WindowTest, AWindowThatGoesWhileRecordingKeepsItsMovie)
{
	struct Case
	{
		const char *name;
		bool triggersStopFirst;
	} cases[] = {{"the triggers stop, then the window closes", true}, {"the window closes", false}};
	using Clock = std::chrono::steady_clock;
	auto seconds = [](Clock::duration d) { return std::chrono::duration<double>(d).count(); };
	for (const Case &c : cases)
	{
		SCOPED_TRACE(c.name);
		PatternOwner owner;
		ZelGraphicsWindow *window = makeWindow(owner);
		ASSERT_TRUE(pumpUntil([&] { return owner.drawCalls > 0 && owner.width == 1024u; }));
		Clock::time_point before = Clock::now();
		window->toggleRecording();
		Clock::time_point started = Clock::now();
		ASSERT_TRUE(window->isRecording());
		std::string temporary = window->temporaryMovieURL;
		ASSERT_TRUE(movieMade(window));
		drawFor(window, 1);
		// A pause lets the clock pass the last frame's tick before the stop.
		pumpUntil([] { return false; }, 0.3);
		zel_test::LogCapture log;
		Clock::time_point stopping = Clock::now();
		if (c.triggersStopFirst)
			ZelWindowOpenGl_disableTriggers(window);
		else
			closeWindow(window);
		Clock::time_point stopped = Clock::now();
		if (c.triggersStopFirst)
		{
			// Frames drawn after the stop are not the recording's.
			drawFor(window, 0.5);
			closeWindow(window);
		}
		EXPECT_TRUE(
		    log.contains("Warning: The window closed while recording; the movie stays at \"" + temporary + "\"."));
		std::string duration = probe(temporary, "format=duration");
		ASSERT_EQ(duration.rfind("duration=", 0), 0u) << duration;
		double length = std::stod(duration.substr(9));
		EXPECT_GE(length, seconds(stopping - started) - 1.0 / 60);
		EXPECT_LE(length, seconds(stopped - before) + 1.0 / 60);
		unlink(temporary.c_str());
	}
}

// Presentation times count sixtieths of a second from the first frame, and
// always increase: a frame within the same sixtieth goes one tick later.
TEST_F(WindowTest, PresentationTimesStartAtZeroAndAlwaysIncrease)
{
	PatternOwner owner;
	ZelGraphicsWindow *window = makeWindow(owner);
	ASSERT_TRUE(pumpUntil([&] { return owner.drawCalls > 0 && owner.width == 1024u; }));
	std::string path = freshMoviePath("times");
	ZelWindowRecorder *recorder = ZelWindowRecorder::create(window, path);
	ASSERT_NE(recorder, nullptr);
	// The frame on screen is the first, at 0.
	ASSERT_TRUE(pumpUntil([&] { return recorder->frameCount() == 1; }));
	double start = recorder->startTime();
	std::vector<uint8_t> grey(1024 * 768 * 4, 128);
	recorder->appendBuffer(grey.data(), 1024, 768, start + 0.001);
	recorder->appendBuffer(grey.data(), 1024, 768, start + 2.5001);
	// The recording ends with its last frame, whenever this test gets to
	// finish it (a busy machine's clock would otherwise hold the last frame
	// on, in a packet of its own).
	recorder->stopAtTime(start + 2.5001);
	recorder->finish();
	delete recorder;
	EXPECT_EQ(
	    capture({"ffprobe", "-v", "error", "-show_entries", "packet=pts", "-of", "default=noprint_wrappers=1", path}),
	    "pts=0\npts=1\npts=150\n");
	unlink(path.c_str());
	closeWindow(window);
}

// A movie lasts as long as its recording, within a sixtieth of a second: the
// last picture is held until the stop, also when the window never changed
// after the recording's first frame.
TEST_F(WindowTest, AMovieLastsAsLongAsItsRecording)
{
	PatternOwner owner;
	ZelGraphicsWindow *window = makeWindow(owner);
	ASSERT_TRUE(pumpUntil([&] { return owner.drawCalls > 0 && owner.width == 1024u; }));
	struct Case
	{
		const char *name;
		double changing; // seconds of drawing at the start
	} cases[] = {{"a still window", 0}, {"a window changing only in its first second", 1}};
	using Clock = std::chrono::steady_clock;
	auto seconds = [](Clock::duration d) { return std::chrono::duration<double>(d).count(); };
	for (const Case &c : cases)
	{
		std::string path = freshMoviePath("length");
		Clock::time_point before = Clock::now();
		ZelWindowRecorder *recorder = ZelWindowRecorder::create(window, path);
		ASSERT_NE(recorder, nullptr) << c.name;
		Clock::time_point started = Clock::now();
		ASSERT_TRUE(pumpUntil([&] { return recorder->isMade(); })) << c.name;
		if (c.changing > 0)
			drawFor(window, c.changing);
		pumpUntil([&] { return Clock::now() - started > std::chrono::seconds(3); });
		Clock::time_point stopping = Clock::now();
		recorder->finish();
		delete recorder;
		Clock::time_point after = Clock::now();
		std::string duration = probe(path, "format=duration");
		ASSERT_EQ(duration.rfind("duration=", 0), 0u) << c.name << ": " << duration;
		double length = std::stod(duration.substr(9));
		// The recording ran at least from the end of its start to the
		// beginning of its stop, and at most from before its start to after
		// its stop.
		EXPECT_GE(length, seconds(stopping - started) - 1.0 / 60) << c.name;
		EXPECT_LE(length, seconds(after - before) + 1.0 / 60) << c.name;
		unlink(path.c_str());
	}
	closeWindow(window);
}

// A recording started while a frame is being drawn (slow on a busy machine,
// here held in the owner's draw callback) waits for no frame: its movie
// starts with the picture the window shows, or, before the window's first
// picture, black; either way it lasts from the start to the stop, whether or
// not the frame has ended by then.
TEST_F(WindowTest, ARecordingStartedWhileAFrameIsDrawnStartsWithThePictureShown)
{
	struct Case
	{
		const char *name;
		bool firstFrameHeld; // else the frame after the first picture
		int framesAtStart;   // the window's pictures in the movie at its start
	} cases[] = {
	    {"a picture shown, the next frame held", false, 1},
	    {"the first frame held, no picture shown yet", true, 0},
	};
	using Clock = std::chrono::steady_clock;
	auto seconds = [](Clock::duration d) { return std::chrono::duration<double>(d).count(); };
	for (const Case &c : cases)
	{
		SCOPED_TRACE(c.name);
		StuckOwner owner;
		ZelGraphicsWindow *window = nullptr;
		if (c.firstFrameHeld)
		{
			owner.hold = true;
			void *handle = ZelWindowOpenGl_make(PatternOwner::init, PatternOwner::updateBacking, PatternOwner::resize,
			                                    StuckOwner::draw, &owner);
			ASSERT_NE(handle, nullptr);
			ZelRetain(handle);
			window = static_cast<ZelGraphicsWindow *>(handle);
			ASSERT_TRUE(pumpUntil([&] { return owner.holding.load(); }));
		}
		else
			ASSERT_NO_FATAL_FAILURE(openWithAFrameHeld(owner, window));

		std::string path = freshMoviePath("held");
		Clock::time_point before = Clock::now();
		ZelWindowRecorder *recorder = ZelWindowRecorder::create(window, path);
		Clock::time_point started = Clock::now();
		ASSERT_NE(recorder, nullptr);
		EXPECT_FALSE(window->layer->hasAbandonedFrame()) << "the start waited for the frame";
		EXPECT_TRUE(pumpUntil([&] { return recorder->isMade() && recorder->frameCount() == c.framesAtStart; }))
		    << recorder->frameCount() << " pictures";
		// A while, the frame still held: the movie lasts to the stop.
		pumpUntil([&] { return Clock::now() - started > std::chrono::milliseconds(300); });
		EXPECT_TRUE(owner.holding && !owner.letGo);
		Clock::time_point stopping = Clock::now();
		EXPECT_TRUE(recorder->finish());
		Clock::time_point after = Clock::now();
		EXPECT_EQ(recorder->frameCount(), c.framesAtStart);
		delete recorder;

		// The picture at the start, then the same held until the stop.
		std::string stream = probe(path, "stream=nb_read_packets:format=duration");
		EXPECT_NE(stream.find("nb_read_packets=2\n"), std::string::npos) << stream;
		size_t at = stream.find("duration=");
		ASSERT_NE(at, std::string::npos) << stream;
		double length = atof(stream.c_str() + at + 9);
		EXPECT_GE(length, seconds(stopping - started) - 1.0 / 60) << stream;
		EXPECT_LE(length, seconds(after - before) + 1.0 / 60) << stream;
		unlink(path.c_str());
		owner.letGo = true;
		closeWindow(window);
	}
}

// The movie is tagged with what its conversion uses (BT.709 matrix,
// primaries and transfer, limited range), so a player decodes the colours
// that were drawn: greys, primaries and secondaries come back within 3.
TEST_F(WindowTest, AMovieIsTaggedBt709AndDecodesToTheDrawnColours)
{
	PatternOwner owner;
	ZelGraphicsWindow *window = makeWindow(owner);
	ASSERT_TRUE(pumpUntil([&] { return owner.drawCalls > 0 && owner.width == 1024u; }));
	std::string path = freshMoviePath("colours");
	ZelWindowRecorder *recorder = ZelWindowRecorder::create(window, path);
	ASSERT_NE(recorder, nullptr);
	ASSERT_TRUE(pumpUntil([&] { return recorder->frameCount() == 1; }));

	// Cells of 256x256 (4 across, 3 down), each one colour, as 0xRRGGBB.
	const uint32_t colours[12] = {0xff0000, 0x00ff00, 0x0000ff, 0x00ffff, 0xff00ff, 0xffff00,
	                              0x000000, 0x333333, 0x666666, 0x808080, 0xcccccc, 0xffffff};
	const int width = 1024, height = 768, cell = 256;
	std::vector<uint8_t> frame((size_t)width * height * 4);
	for (int row = 0; row < height; ++row) // from the top
		for (int x = 0; x < width; ++x)
		{
			uint32_t rgb = colours[(row / cell) * 4 + x / cell];
			uint8_t *p = frame.data() + ((size_t)(height - 1 - row) * width + x) * 4; // bottom row first
			p[0] = rgb & 0xff;
			p[1] = (rgb >> 8) & 0xff;
			p[2] = (rgb >> 16) & 0xff;
			p[3] = 0xff;
		}
	recorder->appendBuffer(frame.data(), width, height, recorder->startTime() + 0.1);
	recorder->finish();
	delete recorder;

	EXPECT_EQ(probe(path, "stream=color_range,color_space,color_transfer,color_primaries"),
	          "color_range=tv\ncolor_space=bt709\ncolor_transfer=bt709\ncolor_primaries=bt709\n");
	std::string rgb = capture({"ffmpeg", "-v", "error", "-i", path, "-vf", "select=eq(n\\,1)", "-frames:v", "1", "-f",
	                           "rawvideo", "-pix_fmt", "rgb24", "-"});
	ASSERT_EQ(rgb.size(), (size_t)width * height * 3);
	for (int i = 0; i < 12; ++i)
	{
		int x = (i % 4) * cell + cell / 2, y = (i / 4) * cell + cell / 2;
		const auto *p = reinterpret_cast<const uint8_t *>(rgb.data()) + ((size_t)y * width + x) * 3;
		for (int channel = 0; channel < 3; ++channel)
		{
			int drawn = (colours[i] >> (16 - 8 * channel)) & 0xff;
			EXPECT_NEAR(p[channel], drawn, 3) << "colour " << std::hex << colours[i] << " channel " << channel;
		}
	}
	unlink(path.c_str());
	closeWindow(window);
}

namespace
{
// A small XDND source on a connection of its own: offers files as
// text/uri-list (or another type), enters the target at a root point, moves
// once and drops (or leaves), answering the target's request for the data.
class DragSource
{
  public:
	DragSource(Window target, std::vector<std::string> uris) : target(target), uris(std::move(uris)) {}

	bool run(int x, int y)
	{
		display = XOpenDisplay(WindowTest::server->name.c_str());
		if (!display)
			return false;
		Window root = DefaultRootWindow(display);
		source = XCreateSimpleWindow(display, root, 0, 0, 1, 1, 0, 0, 0);
		XSetSelectionOwner(display, atom("XdndSelection"), source, CurrentTime);
		Window proxy = target;
		Atom type;
		int format;
		unsigned long count, after;
		unsigned char *data = nullptr;
		if (XGetWindowProperty(display, target, atom("XdndProxy"), 0, 1, False, XA_WINDOW, &type, &format, &count,
		                       &after, &data) == Success &&
		    data && count == 1)
			proxy = *(Window *)data;
		if (data)
			XFree(data);
		send(proxy, "XdndEnter", {(long)source, 5l << 24, (long)atom(offeredType.c_str()), 0, 0});
		bool ok = true;
		for (int step = 0; step < 2 && ok; ++step)
		{
			send(proxy, "XdndPosition",
			     {(long)source, 0, ((long)(x + 10 * step) << 16) | (y + 5 * step), CurrentTime,
			      (long)atom("XdndActionCopy")});
			ok = waitFor("XdndStatus");
			accepted = accepted || (lastMessage.data.l[1] & 1);
		}
		if (leave)
			send(proxy, "XdndLeave", {(long)source, 0, 0, 0, 0});
		else
		{
			send(proxy, "XdndDrop", {(long)source, 0, CurrentTime, 0, 0});
			ok = ok && waitFor("XdndFinished");
			finishedAccepted = ok && (lastMessage.data.l[1] & 1);
		}
		XDestroyWindow(display, source);
		XCloseDisplay(display);
		return ok;
	}

	bool completed = false, accepted = false, finishedAccepted = false;
	// Sent in place of the URI list when set (bad input).
	std::optional<std::string> payload;
	std::string offeredType = "text/uri-list";
	bool leave = false;

  private:
	Atom atom(const char *name) { return XInternAtom(display, name, False); }

	void send(Window to, const char *type, std::vector<long> l)
	{
		XEvent event = {};
		event.xclient.type = ClientMessage;
		event.xclient.window = target;
		event.xclient.message_type = atom(type);
		event.xclient.format = 32;
		for (size_t i = 0; i < 5; ++i)
			event.xclient.data.l[i] = l[i];
		XSendEvent(display, to, False, NoEventMask, &event);
		XFlush(display);
	}

	// Handles events (the data request among them) until a message of that
	// type arrives.
	bool waitFor(const char *type)
	{
		auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(zel_test::kHangMs);
		while (std::chrono::steady_clock::now() < deadline)
		{
			if (!XPending(display))
			{
				std::this_thread::sleep_for(std::chrono::milliseconds(2));
				continue;
			}
			XEvent event;
			XNextEvent(display, &event);
			if (event.type == SelectionRequest)
			{
				XSelectionRequestEvent &r = event.xselectionrequest;
				std::string list;
				for (const std::string &uri : uris)
					list += uri + "\r\n";
				if (payload)
					list = *payload;
				XChangeProperty(display, r.requestor, r.property, r.target, 8, PropModeReplace,
				                (const unsigned char *)list.data(), (int)list.size());
				XEvent reply = {};
				reply.xselection.type = SelectionNotify;
				reply.xselection.requestor = r.requestor;
				reply.xselection.selection = r.selection;
				reply.xselection.target = r.target;
				reply.xselection.property = r.property;
				reply.xselection.time = r.time;
				XSendEvent(display, r.requestor, False, NoEventMask, &reply);
				XFlush(display);
			}
			else if (event.type == ClientMessage && event.xclient.message_type == atom(type))
			{
				lastMessage = event.xclient;
				return true;
			}
		}
		return false;
	}

	Display *display = nullptr;
	Window target, source = 0;
	std::vector<std::string> uris;
	XClientMessageEvent lastMessage = {};
};

// Drags the files over the window at root (100, 400) from another thread,
// while this one runs the window's events.
DragSource drag(ZelGraphicsWindow *window, const std::vector<std::string> &files,
                std::optional<std::string> payload = std::nullopt, const std::string &offeredType = "text/uri-list",
                bool leave = false)
{
	DragSource source(window->native->xWindow(), files);
	source.payload = payload;
	source.offeredType = offeredType;
	source.leave = leave;
	std::atomic<bool> done{false};
	std::thread dragging(
	    [&]
	    {
		    source.completed = source.run(100, 400);
		    done = true;
	    });
	pumpUntil([&] { return done.load(); });
	dragging.join();
	return source;
}

struct DragRecord
{
	std::string phase;
	ZelPoint2d position;
	std::vector<std::string> urls;
};
std::mutex dragMutex;
std::vector<DragRecord> drags;

void record(const char *phase, ZelDragEvent event)
{
	DragRecord r{phase, event.position, {}};
	for (uint64_t i = 1; i <= ZelListGetCount_ZelUrl(event.urls); ++i)
		r.urls.push_back(ZelListGetValue_ZelUrl(event.urls, i));
	std::lock_guard<std::mutex> lock(dragMutex);
	drags.push_back(r);
}
void entered(ZelDragEvent e)
{
	record("entered", e);
}
void moved(ZelDragEvent e)
{
	record("moved", e);
}
void completed(ZelDragEvent e)
{
	record("completed", e);
}
void exited(ZelDragEvent e)
{
	record("exited", e);
}
} // namespace

TEST_F(WindowTest, DraggingTwoFilesOntoTheWindow)
{
	PatternOwner owner;
	ZelGraphicsWindow *window = makeWindow(owner);
	ASSERT_TRUE(pumpUntil([&] { return owner.drawCalls > 0; }));
	std::vector<std::string> files = {"file:///tmp/first%20movie.mov", "file:///tmp/second.mov"};

	// Nobody listens: refused, nothing fires.
	DragSource refused = drag(window, files);
	EXPECT_TRUE(refused.completed);
	EXPECT_FALSE(refused.accepted);
	EXPECT_FALSE(refused.finishedAccepted);

	ZelWindowReference_addDragCallbacks(window, entered, moved, completed, exited);
	drags.clear();
	DragSource source = drag(window, files);
	EXPECT_TRUE(source.completed);
	EXPECT_TRUE(source.accepted);
	EXPECT_TRUE(source.finishedAccepted);
	ASSERT_EQ(drags.size(), 3u);
	const char *phases[] = {"entered", "moved", "completed"};
	// The files as the URL normaliser writes their paths, in the drag's order.
	std::vector<std::string> normalized;
	for (const char *path : {"/tmp/first movie.mov", "/tmp/second.mov"})
	{
		ZelText text = ZelText_make(path);
		ZelRetain(text);
		ZelUrl url = ZelUrl_normalize(text, 0);
		ZelRetain(url);
		normalized.push_back(url);
		ZelRelease(url);
		ZelRelease(text);
	}
	EXPECT_EQ(normalized[0], "file:/tmp/first%20movie.mov");
	for (size_t i = 0; i < 3; ++i)
	{
		EXPECT_EQ(drags[i].phase, phases[i]);
		EXPECT_EQ(drags[i].urls, normalized) << phases[i];
	}
	// Root (100, 400) is 88 rows below the content's top (at 312): window
	// point (100, 768 - 88), converted as an event's location is.
	ZelPoint2d expected = ZelMouse_convertViewportPointToZelCoordinates({0, 0, 1024, 768}, 100, 768 - 88 - 1);
	EXPECT_NEAR(drags[0].position.x, expected.x, 1e-5);
	EXPECT_NEAR(drags[0].position.y, expected.y, 1e-5);
	EXPECT_GT(drags[1].position.x, drags[0].position.x);

	// Leaving without a drop, drags without files, and lists with other URIs.
	struct Case
	{
		const char *name;
		std::vector<std::string> uris;
		const char *offeredType;
		bool leave;
		std::vector<std::string> phases;
		std::vector<std::string> urls;
	} cases[] = {
	    {"left without a drop", files, "text/uri-list", true, {"entered", "moved", "exited"}, normalized},
	    {"text, no files", files, "text/plain;charset=utf-8", false, {}, {}},
	    {"web links, no files",
	     {"https://example.com/a.mov", "file://elsewhere/b.mov"},
	     "text/uri-list",
	     false,
	     {},
	     {}},
	    {"a file among web links",
	     {"https://example.com/a.mov", "file:///tmp/second.mov"},
	     "text/uri-list",
	     false,
	     {"entered", "moved", "completed"},
	     {normalized[1]}},
	};
	for (const Case &c : cases)
	{
		drags.clear();
		DragSource source = drag(window, c.uris, std::nullopt, c.offeredType, c.leave);
		EXPECT_TRUE(source.completed) << c.name;
		EXPECT_EQ(source.accepted, !c.phases.empty()) << c.name;
		EXPECT_EQ(source.finishedAccepted, !c.leave && !c.phases.empty()) << c.name;
		std::vector<std::string> phases;
		for (const DragRecord &r : drags)
		{
			phases.push_back(r.phase);
			EXPECT_EQ(r.urls, c.urls) << c.name << ", " << r.phase;
		}
		EXPECT_EQ(phases, c.phases) << c.name;
	}

	// A list too long to take is refused with a warning; nothing fires.
	drags.clear();
	zel_test::LogCapture log;
	DragSource flood = drag(window, files, std::string(3 << 20, 'x'));
	EXPECT_TRUE(flood.completed);
	EXPECT_FALSE(flood.accepted);
	EXPECT_TRUE(log.contains("Warning: A drag's file list"));
	EXPECT_TRUE(drags.empty());

	ZelWindowReference_removeDragCallbacks(window, entered, moved, completed, exited);
	closeWindow(window);
}

// Window points to scene units against the live window's viewport (the whole
// 1024 x 768 content): event locations are rounded first, y - 1.
TEST_F(WindowTest, ConversionsAgainstTheWindow)
{
	PatternOwner owner;
	ZelGraphicsWindow *window = makeWindow(owner);
	ASSERT_TRUE(pumpUntil([&] { return owner.drawCalls > 0; }));
	struct Case
	{
		double x, y;
		bool inside;
		float expectedX, expectedY;
	} cases[] = {
	    {0.4, 1.0, true, -1, -0.75f},
	    {1023, 768, true, 1, 0.75f},
	    {10.4, 1.0, true, 2 * (10 - 511.5f) / 1023, -0.75f},
	    {-5, 100, false, -1 - 10.0f / 1023, 0},
	};
	for (const Case &c : cases)
	{
		bool inside = !c.inside;
		ZelPoint2d p = ZelMouse_convertWindowToZelCoordinates(window, &inside, c.x, c.y);
		EXPECT_EQ(inside, c.inside) << c.x << "," << c.y;
		EXPECT_NEAR(p.x, c.expectedX, 1e-5) << c.x << "," << c.y;
		if (c.inside)
		{
			EXPECT_NEAR(p.y, c.expectedY, 1e-5) << c.x << "," << c.y;
		}
	}
	ZelPoint2d delta = ZelMouse_convertDeltaToZelCoordinates(window, 10, 5);
	EXPECT_FLOAT_EQ(delta.x, 20.f / 1024);
	EXPECT_FLOAT_EQ(delta.y, -10.f / 1024);
	// Asked on the main thread too.
	ZelInteger screenWidth = 0, screenHeight = 0;
	ZelMouse_GetScreenDimensions(&screenWidth, &screenHeight);
	EXPECT_EQ(screenWidth, 1920);
	EXPECT_EQ(screenHeight, 1080);
	closeWindow(window);
}

// Frames handed over before finish are all written, none after it; each
// frame's surface can go back to the pool as soon as saveImage returns. (The
// log's clock stands still meanwhile, so the stop holds no frame longer.)
TEST_F(WindowTest, TheRecorderWritesEveryFrameHandedOverBeforeFinish)
{
	PatternOwner owner;
	ZelGraphicsWindow *window = makeWindow(owner);
	ASSERT_TRUE(pumpUntil([&] { return owner.drawCalls > 0 && owner.width == 1024u; }));
	std::string path = freshMoviePath("recorder");
	ZelLog_useManualClock(true);
	ZelWindowRecorder *recorder = ZelWindowRecorder::create(window, path);
	ASSERT_NE(recorder, nullptr);
	ASSERT_TRUE(pumpUntil([&] { return recorder->isMade(); }));
	ZelWindowRecorder *second = ZelWindowRecorder::create(window, path);
	EXPECT_TRUE(pumpUntil([&] { return !second->isMaking(); }));
	EXPECT_FALSE(second->isMade()) << "an existing file is never taken over";
	EXPECT_FALSE(second->finish());
	delete second;
	int handed = 1; // the frame on screen, recorded at creation
	for (int i = 0; i < 4; ++i)
	{
		ZelIoSurfaceHandle surface = PatternOwner::draw(&owner);
		recorder->saveImage(surface);
		ZelIoSurfacePool_disuse(surface, false);
		++handed;
	}
	recorder->finish();
	ZelIoSurfaceHandle late = PatternOwner::draw(&owner);
	recorder->saveImage(late);
	ZelIoSurfacePool_disuse(late, false);
	delete recorder;
	ZelLog_useManualClock(false);
	EXPECT_EQ(probe(path, "stream=nb_read_packets"), "nb_read_packets=" + std::to_string(handed) + "\n");
	unlink(path.c_str());
	closeWindow(window);
}
