// The render-window node with one button node and a window-dimensions node
// wired by hand, on a bare X server of the test's own: a serial queue stands
// in for the composition's workers and carries each trigger's value to the
// nodes downstream, as the event flow would. Real input comes from xdotool.
#include <gtest/gtest.h>

#include "TestLimits.h"
#include "PointerTestSupport.h"

#include "ZelLayer.h"
#include "ZelList_ZelInteraction.h"
#include "ZelList_ZelLayer.h"
#include "ZelList_ZelWindowProperty.h"
#include "ZelTestSupport.h"
#include "ZelUiThemeButtonRounded.h"
#include "zel.layer.render.window2.h"
#include "zel.ui.make.button.h"
#include "zel.window.get.dimensions3.h"

#include <cmath>

using namespace pointer_test;

namespace
{
using Suite = XServerSuite<false>;

// --- the hand-wired flow: render window -> button -> render window, and the
// render window's reports -> window dimensions.

dispatch_queue_t flow = nullptr;
RenderWindowContext *renderWindow = nullptr;
ZelUiMakeButtonInstance *button = nullptr;
WindowDimensionsContext *dimensions = nullptr;
std::mutex flowMutex;
ZelLayer buttonLayer = nullptr;         // the button's last layer, retained
std::vector<ZelRenderedLayers> reports; // every updatedWindow value, retained
std::atomic<int> pressedCount{0};
// Blocks the flow's callbacks queued that have not finished: a block can
// queue the next (a report makes the button's layer, which makes a report).
std::atomic<int> flowPending{0};

struct DimensionsOutput
{
	ZelPoint2d topLeft, bottomRight;
	ZelReal width, height, aspectRatio;
	bool fired;
};
std::vector<DimensionsOutput> dimensionOutputs; // one per dimensions event
std::atomic<ZelCoordinateUnit> dimensionsUnit{ZelCoordinateUnit_Zel};

void runRender(ZelWindowDescription description);
void updatedLayer(ZelLayer layer)
{
	ZelLayer_retain(layer);
	{
		std::lock_guard<std::mutex> lock(flowMutex);
		std::swap(buttonLayer, layer);
	}
	ZelLayer_release(layer);
	++flowPending;
	dispatch_async(flow,
	               []
	               {
		               runRender(nullptr);
		               --flowPending;
	               });
}

void pressed()
{
	++pressedCount;
}

void updatedWindow(ZelRenderedLayers report)
{
	ZelRenderedLayers_retain(report);
	{
		std::lock_guard<std::mutex> lock(flowMutex);
		reports.push_back(report);
	}
	++flowPending;
	dispatch_async(flow,
	               [report]
	               {
		               static const ZelText label = []
		               {
			               ZelText text = ZelText_make("Source");
			               ZelText_retain(text);
			               return text;
		               }();
		               zel_ui_make_button__nodeInstanceEvent(&button, report, label, ZelAnchor_makeCentered(),
		                                                     ZelPoint2d_make(0, 0), nullptr, updatedLayer, pressed);
		               if (dimensions)
		               {
			               DimensionsOutput out = {};
			               bool events[5] = {};
			               zel_window_get_dimensions3__nodeInstanceEvent(
			                   &dimensions, report, true, dimensionsUnit, false, &out.topLeft, &events[0],
			                   &out.bottomRight, &events[1], &out.width, &events[2], &out.height, &events[3],
			                   &out.aspectRatio, &events[4]);
			               out.fired = events[0] && events[1] && events[2] && events[3] && events[4];
			               std::lock_guard<std::mutex> lock(flowMutex);
			               dimensionOutputs.push_back(out);
		               }
		               --flowPending;
	               });
}

// The render window's event with the button's layer (and a description
// without an event of its own).
void runRender(ZelWindowDescription description)
{
	ZelList_ZelLayer layers = ZelListCreate_ZelLayer();
	ZelRetain(layers);
	{
		std::lock_guard<std::mutex> lock(flowMutex);
		ZelListAppendValue_ZelLayer(layers, buttonLayer);
	}
	zel_layer_render_window2__nodeInstanceEvent(&renderWindow, layers, ZelMultisample_4, description, false,
	                                            updatedWindow);
	ZelRelease(layers);
}

// Waits until the flow's queue has run everything queued so far, and what
// that queued in turn: a report's button event can queue a render after the
// marker.
void drainFlow()
{
	std::atomic<bool> drained{false};
	dispatch_async(flow, [&] { drained = true; });
	pumpUntil([&] { return drained.load() && flowPending.load() == 0; });
}

size_t reportCount()
{
	std::lock_guard<std::mutex> lock(flowMutex);
	return reports.size();
}

ZelRenderedLayers lastReport()
{
	std::lock_guard<std::mutex> lock(flowMutex);
	return reports.empty() ? nullptr : reports.back();
}

ZelWindowReference windowOf(ZelRenderedLayers report)
{
	ZelWindowReference window = nullptr;
	return report && ZelRenderedLayers_getWindow(report, &window) ? window : nullptr;
}

// The window of the reports.
ZelGraphicsWindow *graphicsWindow()
{
	std::lock_guard<std::mutex> lock(flowMutex);
	for (ZelRenderedLayers report : reports)
		if (ZelWindowReference window = windowOf(report))
			return static_cast<ZelGraphicsWindow *>(window);
	return nullptr;
}

// One pixel of the window's content as 0xRRGGBB, the row counted from the
// content's top (below the menu bar).
uint32_t pixel(ZelGraphicsWindow *window, int x, int row)
{
	Window xid = window->native->xWindow();
	XImage *image =
	    XGetImage(Suite::server->display, xid, x, Suite::server->menuBarHeight(xid) + row, 1, 1, AllPlanes, ZPixmap);
	if (!image)
		return 0xffffffff;
	uint32_t value = (uint32_t)XGetPixel(image, 0, 0) & 0xffffff;
	XDestroyImage(image);
	return value;
}

bool sameColor(uint32_t shown, ZelColor expected)
{
	auto channel = [](uint32_t value, int shift) { return (int)((value >> shift) & 0xff); };
	auto wanted = [](float c) { return (int)std::lround(c * 255); };
	return std::abs(channel(shown, 16) - wanted(expected.r)) <= 3 &&
	       std::abs(channel(shown, 8) - wanted(expected.g)) <= 3 &&
	       std::abs(channel(shown, 0) - wanted(expected.b)) <= 3;
}

// Window pixels of a point in scene units, for content `width` x `height`.
void windowPixel(ZelPoint2d point, int width, int height, int *x, int *row)
{
	*x = (int)std::lround((point.x + 1) * width / 2);
	*row = (int)std::lround(height / 2.0 - point.y * width / 2);
}

class RenderWindowTest : public Suite
{
  protected:
	static void SetUpTestSuite()
	{
		Suite::SetUpTestSuite();
		flow = dispatch_queue_create("test.composition", DISPATCH_QUEUE_SERIAL);
	}
	static void TearDownTestSuite()
	{
		dispatch_release(flow);
		Suite::TearDownTestSuite();
	}

	// The render window and the button, started; the window focused and the
	// button drawn.
	void startFlow(bool withDimensions)
	{
		pressedCount = 0;
		renderWindow = zel_layer_render_window2__nodeInstanceInit();
		ZelRetain(renderWindow);
		button = zel_ui_make_button__nodeInstanceInit();
		ZelRetain(button);
		if (withDimensions)
		{
			dimensions = zel_window_get_dimensions3__nodeInstanceInit();
			ZelRetain(dimensions);
		}
		zel_layer_render_window2__nodeInstanceTriggerStart(&renderWindow, updatedWindow);
		ASSERT_TRUE(pumpUntil(
		    []
		    {
			    ZelGraphicsWindow *window = graphicsWindow();
			    return window && window->native->isKey() && buttonDrawn();
		    }))
		    << "the window doesn't show the button";
	}

	void stopFlow()
	{
		ZelGraphicsWindow *window = graphicsWindow();
		zel_layer_render_window2__nodeInstanceTriggerStop(&renderWindow);
		drainFlow();
		ZelRetain(window);
		zel_layer_render_window2__nodeInstanceFini(&renderWindow);
		ZelRelease(renderWindow);
		EXPECT_TRUE(pumpUntil([&] { return !window->native->isVisible(); })) << "the window closes";
		ZelRelease(window);
		zel_ui_make_button__nodeInstanceFini(&button);
		ZelRelease(button);
		if (dimensions)
		{
			zel_window_get_dimensions3__nodeInstanceFini(&dimensions);
			ZelRelease(dimensions);
			dimensions = nullptr;
		}
		std::lock_guard<std::mutex> lock(flowMutex);
		for (ZelRenderedLayers report : reports)
			ZelRenderedLayers_release(report);
		reports.clear();
		dimensionOutputs.clear();
		ZelLayer_release(buttonLayer);
		buttonLayer = nullptr;
	}

	// The button's bounds in scene units; false before it was drawn.
	static bool buttonBounds(ZelRectangle *bounds)
	{
		std::lock_guard<std::mutex> lock(flowMutex);
		if (!buttonLayer)
			return false;
		*bounds = ZelLayer_getBoundingRectangle(buttonLayer, 1024, 768, 1);
		return true;
	}

	// A point of the button's background (left of its label) and its centre,
	// in window pixels.
	static bool buttonPoints(int width, int height, int *backgroundX, int *backgroundRow, int *centerX, int *centerRow)
	{
		ZelRectangle bounds;
		if (!buttonBounds(&bounds))
			return false;
		windowPixel(ZelPoint2d_make(bounds.center.x - bounds.size.x * 0.4f, bounds.center.y), width, height,
		            backgroundX, backgroundRow);
		windowPixel(bounds.center, width, height, centerX, centerRow);
		return true;
	}

	static bool buttonShows(ZelColor ZelUiThemeButtonRoundedFields::*color, int width = 1024, int height = 768)
	{
		ZelGraphicsWindow *window = graphicsWindow();
		static const ZelUiThemeButtonRoundedFields defaults = ZelUiThemeButtonRounded::defaults();
		int x, row, cx, crow;
		if (!window || !buttonPoints(width, height, &x, &row, &cx, &crow))
			return false;
		return sameColor(pixel(window, x, row), defaults.*color);
	}
	static bool buttonDrawn() { return buttonShows(&ZelUiThemeButtonRoundedFields::backgroundColor); }

	// Moves the real pointer to a window pixel (row from the top).
	static void pointerTo(int x, int row)
	{
		ZelGraphicsWindow *window = graphicsWindow();
		int rootX, rootY;
		rootPoint(window, x, window->native->contentRect().height - row, &rootX, &rootY);
		xdotool({"mousemove", std::to_string(rootX), std::to_string(rootY)});
	}
};
} // namespace

TEST_F(RenderWindowTest, TheButtonFollowsThePointerAndFiresOnAReleaseOnIt)
{
	startFlow(false);
	int x, row, cx, crow;
	ASSERT_TRUE(buttonPoints(1024, 768, &x, &row, &cx, &crow));

	pointerTo(cx, crow);
	EXPECT_TRUE(pumpUntil([] { return buttonShows(&ZelUiThemeButtonRoundedFields::backgroundColorHovered); }))
	    << "hovered";
	xdotool({"mousedown", "1"});
	EXPECT_TRUE(pumpUntil([] { return buttonShows(&ZelUiThemeButtonRoundedFields::backgroundColorPressed); }))
	    << "pressed";
	EXPECT_EQ(pressedCount, 0) << "not before the release";
	xdotool({"mouseup", "1"});
	EXPECT_TRUE(pumpUntil([] { return pressedCount > 0; }));
	EXPECT_TRUE(pumpUntil([] { return buttonShows(&ZelUiThemeButtonRoundedFields::backgroundColorHovered); }))
	    << "hovered again after the release";
	drainFlow();
	EXPECT_EQ(pressedCount, 1) << "one release, one firing";

	// A press outside released on the button fires nothing (the drag that
	// follows begins outside too).
	pointerTo(20, 20);
	EXPECT_TRUE(pumpUntil([] { return buttonDrawn(); })) << "not hovered";
	xdotool({"mousedown", "1"});
	pointerTo(120, 20);
	pointerTo(cx, crow);
	xdotool({"mouseup", "1"});
	EXPECT_TRUE(pumpUntil([] { return buttonShows(&ZelUiThemeButtonRoundedFields::backgroundColorHovered); }));
	drainFlow();
	EXPECT_EQ(pressedCount, 1);

	// A press on the button released outside fires nothing either, and
	// the release outside the content still ends the press.
	xdotool({"mousedown", "1"});
	EXPECT_TRUE(pumpUntil([] { return buttonShows(&ZelUiThemeButtonRoundedFields::backgroundColorPressed); }));
	xdotool({"mousemove", "1500", "100"});
	xdotool({"mouseup", "1"});
	EXPECT_TRUE(pumpUntil([] { return buttonDrawn(); })) << "the press ended outside the window";
	drainFlow();
	EXPECT_EQ(pressedCount, 1);

	// Mouse reports carry one interaction, no window, and the root last drawn
	// (none before the first frame).
	size_t mouseReports = 0;
	ZelSceneObject lastRoot = nullptr;
	{
		std::lock_guard<std::mutex> lock(flowMutex);
		for (ZelRenderedLayers report : reports)
			if (!windowOf(report))
			{
				++mouseReports;
				EXPECT_EQ(ZelListGetCount_ZelInteraction(ZelRenderedLayers_getInteractions(report)), 1u);
				lastRoot = ZelRenderedLayers_getRootSceneObject(report);
			}
	}
	EXPECT_GT(mouseReports, 5u);
	EXPECT_NE(lastRoot, nullptr);
	stopFlow();
}

// Trigger start reports the window at once, before any layer event, and the
// moves listener the pointer's position: a report with one interaction, no
// window and no root, as no frame has been drawn yet.
TEST_F(RenderWindowTest, TriggerStartReportsTheWindowAndThePointerAtOnce)
{
	xdotool({"mousemove", "1700", "100"});
	startFlow(false);
	std::vector<ZelRenderedLayers> first;
	{
		std::lock_guard<std::mutex> lock(flowMutex);
		first.assign(reports.begin(), reports.begin() + (ptrdiff_t)std::min<size_t>(2, reports.size()));
	}
	ASSERT_EQ(first.size(), 2u);
	ZelWindowReference window = nullptr;
	EXPECT_TRUE(ZelRenderedLayers_getWindow(first[0], &window) && window) << "the window first";
	EXPECT_EQ(ZelRenderedLayers_getRootSceneObject(first[0]), nullptr);
	EXPECT_EQ(ZelRenderedLayers_getInteractions(first[0]), nullptr);
	EXPECT_FALSE(ZelRenderedLayers_getWindow(first[1], &window)) << "then the pointer";
	EXPECT_EQ(ZelRenderedLayers_getRootSceneObject(first[1]), nullptr);
	ZelList_ZelInteraction interactions = ZelRenderedLayers_getInteractions(first[1]);
	ASSERT_EQ(ZelListGetCount_ZelInteraction(interactions), 1u);
	EXPECT_GT(ZelListGetValue_ZelInteraction(interactions, 1).position.x, 1) << "outside, to the right";
	stopFlow();
}

TEST_F(RenderWindowTest, ANewRendererAfterABackingChangeDrawsTheLastRoot)
{
	startFlow(false);
	ZelGraphicsWindow *window = graphicsWindow();
	size_t before = reportCount();
	ZelApp_executeOnMainThread(
	    [window]
	    {
		    window->backingScaleFactorCached = 2;
		    window->layer->viewDidChangeBackingProperties();
	    });
	// A new size draws a frame with the new renderer; no event brings a new
	// root meanwhile.
	xdotool({"windowsize", std::to_string(window->native->xWindow()), "900", "700"});
	EXPECT_TRUE(pumpUntil([] { return buttonShows(&ZelUiThemeButtonRoundedFields::backgroundColor, 900, 700); }))
	    << "the last root is drawn again";
	drainFlow();
	ZelRenderedLayers report = lastReport();
	EXPECT_GT(reportCount(), before) << "the resize was reported";
	EXPECT_EQ(windowOf(report), window);
	stopFlow();
}

TEST_F(RenderWindowTest, InteractionsFromDescriptionsAreMergedByUuid)
{
	startFlow(false);
	auto describe = [](std::vector<ZelInteraction> interactions)
	{
		ZelWindowDescription description = ZelListCreate_ZelWindowProperty();
		for (ZelInteraction interaction : interactions)
		{
			ZelWindowProperty property = {};
			property.type = ZelWindowPropertyType_Interaction;
			property.interaction = interaction;
			ZelListAppendValue_ZelWindowProperty(description, property);
		}
		ZelRetain(description);
		return description;
	};
	// Runs one event with the description and gives the interactions of its
	// report (NULL for none) as a vector of uuids.
	auto event = [&](ZelWindowDescription description)
	{
		std::optional<std::vector<ZelUuid>> uuids;
		std::atomic<bool> done{false};
		// On the flow's queue; the main thread serves the window meanwhile.
		dispatch_async(flow,
		               [&]
		               {
			               runRender(description);
			               ZelList_ZelInteraction list = ZelRenderedLayers_getInteractions(lastReport());
			               if (list)
			               {
				               uuids.emplace();
				               ZelListForeach_ZelInteraction(list,
				                                             [&](ZelInteraction i)
				                                             {
					                                             uuids->push_back(i.uuid);
					                                             return true;
				                                             });
			               }
			               done = true;
		               });
		pumpUntil([&] { return done.load(); });
		drainFlow();
		return uuids;
	};
	auto is = [](std::optional<std::vector<ZelUuid>> got, std::vector<ZelInteraction> wanted)
	{
		if (!got || got->size() != wanted.size())
			return false;
		for (size_t i = 0; i < wanted.size(); ++i)
			if (!ZelUuid_areEqual((*got)[i], wanted[i].uuid))
				return false;
		return true;
	};

	EXPECT_FALSE(event(nullptr).has_value()) << "no description, no interactions";
	ZelInteraction a = ZelInteraction_make(), b = ZelInteraction_make();
	a.position = ZelPoint2d_make(0.5f, 0.1f);
	ZelWindowDescription first = describe({a, b});
	EXPECT_TRUE(is(event(first), {a, b})) << "new uuids";
	EXPECT_TRUE(is(event(first), {})) << "unchanged: an empty list, not none";
	ZelInteraction movedA = a, recountedB = b;
	movedA.position = ZelPoint2d_make(0.6f, 0.1f);
	recountedB.clickCount = 5;
	ZelWindowDescription second = describe({recountedB, movedA});
	EXPECT_TRUE(is(event(second), {movedA})) << "a new click count alone is no change";

	// Mouse input no longer reports: no report with interactions comes of it
	// (the window's own reports, of a late configure say, carry none).
	size_t before = reportCount();
	pointerTo(10, 10);
	pointerTo(30, 30);
	drainFlow();
	{
		std::lock_guard<std::mutex> lock(flowMutex);
		for (size_t i = before; i < reports.size(); ++i)
			EXPECT_EQ(ZelRenderedLayers_getInteractions(reports[i]), nullptr) << "report " << i << " of the mouse";
	}

	// The remembered interactions are bounded: beyond the limit the least
	// recently changed that are not pressed are forgotten, pressed ones kept.
	ZelInteraction held = ZelInteraction_make();
	held.isPressed = true;
	ZelWindowDescription heldDescription = describe({held});
	EXPECT_TRUE(is(event(heldDescription), {held}));
	std::vector<ZelInteraction> many;
	for (size_t i = 0; i < zel_layer_render_window2_maximumInteractions; ++i)
	{
		many.push_back(ZelInteraction_make());
		ZelWindowDescription one = describe({many.back()});
		event(one);
		ZelRelease(one);
	}
	EXPECT_TRUE(is(event(heldDescription), {})) << "the pressed one is still known";
	EXPECT_TRUE(is(event(first), {a, b})) << "the oldest were forgotten";
	ZelWindowDescription latest = describe({many.back()});
	EXPECT_TRUE(is(event(latest), {})) << "the latest is still known";
	for (ZelWindowDescription d : {first, second, heldDescription, latest})
		ZelRelease(d);
	stopFlow();
}

TEST_F(RenderWindowTest, WindowDimensionsFollowTheWindow)
{
	dimensionsUnit = ZelCoordinateUnit_Zel;
	startFlow(true);
	ZelGraphicsWindow *window = graphicsWindow();
	drainFlow();
	auto last = []
	{
		std::lock_guard<std::mutex> lock(flowMutex);
		for (auto it = dimensionOutputs.rbegin(); it != dimensionOutputs.rend(); ++it)
			if (it->fired)
				return *it;
		return DimensionsOutput{};
	};
	auto firedCount = []
	{
		std::lock_guard<std::mutex> lock(flowMutex);
		return std::count_if(dimensionOutputs.begin(), dimensionOutputs.end(),
		                     [](const DimensionsOutput &o) { return o.fired; });
	};
	struct Expected
	{
		ZelPoint2d topLeft, bottomRight;
		double width, height, aspectRatio;
	};
	auto matches = [](DimensionsOutput o, Expected e)
	{
		auto close = [](double a, double b) { return std::fabs(a - b) < 1e-4; };
		return o.fired && close(o.topLeft.x, e.topLeft.x) && close(o.topLeft.y, e.topLeft.y) &&
		       close(o.bottomRight.x, e.bottomRight.x) && close(o.bottomRight.y, e.bottomRight.y) &&
		       close(o.width, e.width) && close(o.height, e.height) && close(o.aspectRatio, e.aspectRatio);
	};
	// The default window: 1024 x 768 at the screen's lower-left corner, its
	// top 312 points below the top of the screen.
	ASSERT_EQ(firedCount(), 1) << "one output for the first full report, none for the reports that follow";
	EXPECT_TRUE(matches(last(), {{-1, 0.75f}, {1, -0.75f}, 2, 1.5, 1024.0 / 768}));

	// A mouse report (no window) changes nothing.
	pointerTo(100, 100);
	pointerTo(120, 120);
	drainFlow();
	EXPECT_EQ(firedCount(), 1);

	// A change of the unit alone.
	dimensionsUnit = ZelCoordinateUnit_Points;
	pointerTo(140, 140);
	ASSERT_TRUE(pumpUntil(
	    [&]
	    {
		    drainFlow();
		    return firedCount() == 2;
	    }));
	EXPECT_TRUE(matches(last(), {{0, 312}, {1024, 1080}, 1024, 768, 1024.0 / 768}));

	// Resized by someone else (the window's size holds its menu bar).
	dimensionsUnit = ZelCoordinateUnit_Zel;
	Window xid = window->native->xWindow();
	xdotool({"windowsize", std::to_string(xid), "800", std::to_string(400 + server->menuBarHeight(xid))});
	ASSERT_TRUE(pumpUntil(
	    [&]
	    {
		    drainFlow();
		    return firedCount() >= 3 && last().aspectRatio == 2;
	    }));
	EXPECT_TRUE(matches(last(), {{-1, 0.5f}, {1, -0.5f}, 2, 1, 2}));

	// Moved: all five fire, the same values in scene units.
	int before = (int)firedCount();
	xdotool({"windowmove", std::to_string(xid), "100", "200"});
	ASSERT_TRUE(pumpUntil(
	    [&]
	    {
		    drainFlow();
		    return firedCount() > before;
	    }));
	EXPECT_TRUE(matches(last(), {{-1, 0.5f}, {1, -0.5f}, 2, 1, 2}));
	dimensionsUnit = ZelCoordinateUnit_Pixels;
	pointerTo(10, 10);
	ASSERT_TRUE(pumpUntil(
	    [&]
	    {
		    drainFlow();
		    return firedCount() > before + 1;
	    }));
	// The content lies below the bar.
	int bar = server->menuBarHeight(xid);
	EXPECT_TRUE(matches(last(), {{100, 200.0f + bar}, {900, 600.0f + bar}, 800, 400, 2}));
	stopFlow();
}

// The node frees its record, renderer and queue in the window's close
// completion, so no frame of the window may still be in its draw callback
// then: a frame held in the callback until the window closes has returned
// before the completion runs.
TEST_F(RenderWindowTest, TheCloseCompletionRunsAfterTheFrameBeingDrawn)
{
	struct Owner : PatternOwner
	{
		ZelGraphicsWindow *window = nullptr;
		std::atomic<bool> hold{false}, held{false}, returned{false};
		static ZelIoSurfaceHandle draw(void *self)
		{
			auto *owner = static_cast<Owner *>(self);
			if (owner->hold.exchange(false))
			{
				owner->held = true;
				auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(zel_test::kHangMs);
				while (!owner->window->layer->closed && std::chrono::steady_clock::now() < deadline)
					std::this_thread::sleep_for(std::chrono::milliseconds(1));
				// Still drawing a while after the close began.
				std::this_thread::sleep_for(std::chrono::milliseconds(50));
				owner->returned = true;
			}
			return PatternOwner::draw(self);
		}
	} owner;
	void *handle = ZelWindowOpenGl_make(PatternOwner::init, PatternOwner::updateBacking, PatternOwner::resize,
	                                    Owner::draw, &owner);
	ASSERT_NE(handle, nullptr);
	ZelRetain(handle);
	owner.window = static_cast<ZelGraphicsWindow *>(handle);
	ASSERT_TRUE(pumpUntil([&] { return owner.drawCalls > 0; }));
	owner.hold = true;
	ZelWindowOpenGl_redraw(handle);
	ASSERT_TRUE(pumpUntil([&] { return owner.held.load(); }));
	std::atomic<bool> completed{false}, returnedFirst{false};
	ZelWindowOpenGl_close(handle,
	                      [&]
	                      {
		                      returnedFirst = owner.returned.load();
		                      completed = true;
	                      });
	EXPECT_TRUE(pumpUntil([&] { return completed.load(); }));
	EXPECT_TRUE(returnedFirst) << "the completion ran while a frame was in the draw callback";
	ZelRelease(handle);
}
