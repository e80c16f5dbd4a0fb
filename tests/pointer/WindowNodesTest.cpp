// The two window node classes without a display: the window-dimensions node
// against a stand-in window whose size, scale and position the test sets,
// and the render-window node's reports when it has no window.
#include <gtest/gtest.h>

#include "ZelApp.h"
#include "ZelDispatch.h"
#include "ZelHeap.h"
#include "ZelInteraction.h"
#include "ZelList_ZelInteraction.h"
#include "ZelList_ZelLayer.h"
#include "ZelList_ZelWindowProperty.h"
#include "ZelWindowReference.h"
#include "zel.layer.render.window2.h"
#include "zel.window.get.dimensions3.h"

#include <cmath>
#include <cstdlib>
#include <vector>

namespace
{
// A window without a display: a heap block registered as a live window that
// answers with the size, scale and position the test gives it.
class StandInWindow : public ZelWindowReferenceTarget
{
  public:
	// The block's address is the window's identity: reports carry it as the window, and the
	// live-window registry maps it to this object. Its contents are not read or written here. The
	// retain holds the block until the destructor releases it.
	StandInWindow()
	{
		handle = malloc(8);
		ZelRegisterF(handle, free, __FILE__, __LINE__, __func__, "handle");
		ZelRetain(handle);
	}
	~StandInWindow() override
	{
		// Leaves the registry before the block is released, so that no entry stays behind for a
		// freed address or a destroyed object.
		setLive(false);
		ZelRelease(handle);
	}
	StandInWindow(const StandInWindow &) = delete;
	StandInWindow &operator=(const StandInWindow &) = delete;

	// Registers or unregisters only on a change of state, so each add is paired with one remove.
	// The table test calls this at every step, and repeating the current state does nothing.
	void setLive(bool live)
	{
		if (live && !isLive)
			ZelWindowReference_addLiveWindow(handle, this);
		else if (!live && isLive)
			ZelWindowReference_removeLiveWindow(handle);
		isLive = live;
	}

	void getContentSize(int64_t *w, int64_t *h, float *s) override
	{
		*w = wide;
		*h = high;
		*s = scale;
	}
	std::string getTitle() override { return "Stand-in"; }
	ZelPoint2d getPosition() override { return position; }
	bool isFocused() override { return true; }
	bool isFullScreen() override { return false; }

	// The size is in pixels while the position is in points: 2048 wide at scale 2 is 1024 points,
	// and x = 100 points is pixel 200.
	int64_t wide = 0, high = 0;
	float scale = 1;
	ZelPoint2d position = ZelPoint2d_make(0, 0);
	bool isLive = false;
	void *handle;
};

// What one dimensions event wrote. The values start at 99, which no step expects, so an output
// flagged as fired but left unwritten fails the comparison.
struct Outputs
{
	ZelPoint2d topLeft = ZelPoint2d_make(99, 99), bottomRight = ZelPoint2d_make(99, 99);
	ZelReal width = 99, height = 99, aspectRatio = 99;
	bool events[5] = {};
	// Not the opposite of silent(): if just some of the five events fire, both are false, so a
	// partial firing fails whichever check a step makes.
	bool fired() const { return events[0] && events[1] && events[2] && events[3] && events[4]; }
	bool silent() const { return !events[0] && !events[1] && !events[2] && !events[3] && !events[4]; }
};

// Starts from fresh outputs on each call, so flags and values of an earlier event can't pass for
// those of this one.
Outputs dimensionsEvent(WindowDimensionsContext *node, ZelRenderedLayers report, ZelCoordinateUnit unit)
{
	Outputs out;
	zel_window_get_dimensions3__nodeInstanceEvent(&node, report, true, unit, true, &out.topLeft, &out.events[0],
	                                              &out.bottomRight, &out.events[1], &out.width, &out.events[2],
	                                              &out.height, &out.events[3], &out.aspectRatio, &out.events[4]);
	return out;
}

bool close(double a, double b)
{
	return std::fabs(a - b) < 1e-4;
}

class WindowNodesTest : public ::testing::Test
{
  protected:
	static void SetUpTestSuite()
	{
		// Must come before ZelApp_init, so that the initialisation finds no X display even when
		// the tests run inside a desktop session.
		unsetenv("DISPLAY");
		ZelApp_init(true);
	}
};
} // namespace

TEST_F(WindowNodesTest, DimensionsFireOnlyWhenTheWindowOrTheUnitChanged)
{
	StandInWindow window;
	// A report that carries the window, and one from the mouse alone.
	ZelRenderedLayers full = ZelRenderedLayers_makeEmpty();
	ZelRenderedLayers_retain(full);
	ZelRenderedLayers_setWindow(full, window.handle);
	ZelRenderedLayers mouse = ZelRenderedLayers_makeEmpty();
	ZelRenderedLayers_retain(mouse);
	ZelList_ZelInteraction interactions = ZelListCreate_ZelInteraction();
	ZelListAppendValue_ZelInteraction(interactions, ZelInteraction_make());
	ZelRenderedLayers_setInteractions(mouse, interactions);

	enum Report
	{
		Mouse,
		Full
	};
	struct Window
	{
		int64_t wide, high;
		float scale;
		float x, y;
		bool live;
	};
	struct Step
	{
		const char *name;
		Report report;
		// An int instead of the enum, so that the table can also hold 3, a unit out of range. The
		// rows use 0 for points, 1 for pixels and 2 for scene units.
		int unit;
		Window window;
		// When false, the expected values after it are not looked at.
		bool fires;
		ZelPoint2d topLeft, bottomRight;
		double width, height, aspectRatio;
	};
	const double ratio = 2048.0 / 1536;
	// 1024 x 768 points on a 2x display at (100, 50), then moved and rescaled.
	const Window retina = {2048, 1536, 2, 100, 50, true}, moved = {2048, 1536, 2, 300, 60, true},
	             plain = {1024, 768, 1, 300, 60, true}, closed = {1024, 768, 1, 300, 60, false};
	// One node takes the steps in order, and each expectation depends on what the steps before it
	// left behind, so rows can't be reordered or removed on their own. In points the right edge is
	// 100 + 2048 / 2 = 1124, in pixels 100 * 2 + 2048 = 2248. Scene units span -1 to 1 across the
	// width, so the height is 2 * 1536 / 2048 = 1.5 and the top is at 0.75, with y growing
	// upwards. The step that changes only the backing scale expects the same values as the one
	// before, yet must fire.
	const Step steps[] = {
	    {"a mouse report before any window", Mouse, 0, retina, false, {}, {}, 0, 0, 0},
	    {"the first full report, in points", Full, 0, retina, true, {100, 50}, {1124, 818}, 1024, 768, ratio},
	    {"a mouse report after it", Mouse, 0, retina, false, {}, {}, 0, 0, 0},
	    {"the same report again", Full, 0, retina, false, {}, {}, 0, 0, 0},
	    {"the unit alone: pixels", Mouse, 1, retina, true, {200, 100}, {2248, 1636}, 2048, 1536, ratio},
	    {"the unit alone: scene units", Mouse, 2, retina, true, {-1, 0.75f}, {1, -0.75f}, 2, 1.5, ratio},
	    {"moved: the same values in scene units, fired", Full, 2, moved, true, {-1, 0.75f}, {1, -0.75f}, 2, 1.5, ratio},
	    {"in points after the move", Mouse, 0, moved, true, {300, 60}, {1324, 828}, 1024, 768, ratio},
	    {"the backing scale alone", Full, 0, plain, true, {300, 60}, {1324, 828}, 1024, 768, ratio},
	    {"a unit out of range counts as scene units", Mouse, 3, plain, true, {-1, 0.75f}, {1, -0.75f}, 2, 1.5, ratio},
	    {"the same unit out of range again", Full, 3, plain, false, {}, {}, 0, 0, 0},
	    {"the window closed: nothing to measure", Full, 2, closed, false, {}, {}, 0, 0, 0},
	    {"open again", Full, 2, plain, true, {-1, 0.75f}, {1, -0.75f}, 2, 1.5, ratio},
	};
	WindowDimensionsContext *node = zel_window_get_dimensions3__nodeInstanceInit();
	ZelRetain(node);
	for (const Step &step : steps)
	{
		// The window is changed before the event even for mouse steps, which carry no window: a
		// change of unit there is still measured against the window of the earlier full report.
		window.wide = step.window.wide;
		window.high = step.window.high;
		window.scale = step.window.scale;
		window.position = ZelPoint2d_make(step.window.x, step.window.y);
		window.setLive(step.window.live);
		Outputs out = dimensionsEvent(node, step.report == Full ? full : mouse, (ZelCoordinateUnit)step.unit);
		// Checks that none of the five events fired, which is stricter than checking that they did
		// not all fire.
		if (!step.fires)
		{
			EXPECT_TRUE(out.silent()) << step.name;
			continue;
		}
		ASSERT_TRUE(out.fired()) << step.name;
		EXPECT_TRUE(close(out.topLeft.x, step.topLeft.x) && close(out.topLeft.y, step.topLeft.y))
		    << step.name << ": top left (" << out.topLeft.x << ", " << out.topLeft.y << ")";
		EXPECT_TRUE(close(out.bottomRight.x, step.bottomRight.x) && close(out.bottomRight.y, step.bottomRight.y))
		    << step.name << ": bottom right (" << out.bottomRight.x << ", " << out.bottomRight.y << ")";
		EXPECT_TRUE(close(out.width, step.width)) << step.name << ": width " << out.width;
		EXPECT_TRUE(close(out.height, step.height)) << step.name << ": height " << out.height;
		EXPECT_TRUE(close(out.aspectRatio, step.aspectRatio)) << step.name << ": aspect ratio " << out.aspectRatio;
	}
	zel_window_get_dimensions3__nodeInstanceFini(&node);
	ZelRelease(node);
	ZelRenderedLayers_release(full);
	ZelRenderedLayers_release(mouse);
}

namespace
{
// At file scope because the node's callback is a plain function that can't capture a test's
// locals. The test empties it at its end.
std::vector<ZelRenderedLayers> reports;
void updatedWindow(ZelRenderedLayers report)
{
	// Keeps the report alive after the callback returns; the loop at the end of the test gives
	// this reference back.
	ZelRenderedLayers_retain(report);
	reports.push_back(report);
}
} // namespace

// Without a display the node has no window: its reports carry none (so the
// dimensions node downstream stays silent), but still the root and the
// interactions of the description.
TEST_F(WindowNodesTest, RenderWindowWithoutADisplayReportsNoWindow)
{
	RenderWindowContext *node = zel_layer_render_window2__nodeInstanceInit();
	ASSERT_NE(node, nullptr);
	ZelRetain(node);
	zel_layer_render_window2__nodeInstanceTriggerStart(&node, updatedWindow);
	EXPECT_TRUE(reports.empty()) << "no window reports itself";

	ZelWindowDescription description = ZelListCreate_ZelWindowProperty();
	ZelRetain(description);
	ZelWindowProperty property = {};
	property.type = ZelWindowPropertyType_Interaction;
	property.interaction = ZelInteraction_make();
	ZelListAppendValue_ZelWindowProperty(description, property);
	// Passes no layer list at all, and the report is still expected to have a root object. The
	// single interaction has a uuid new to this node, so it counts as changed and is reported.
	zel_layer_render_window2__nodeInstanceEvent(&node, nullptr, ZelMultisample_4, description, true, updatedWindow);
	// The report has to arrive before the event call returns, as nothing waits for it. Stopping
	// here on a mismatch also protects the reads of reports[0] below.
	ASSERT_EQ(reports.size(), 1u);
	ZelWindowReference window = nullptr;
	EXPECT_FALSE(ZelRenderedLayers_getWindow(reports[0], &window));
	EXPECT_NE(ZelRenderedLayers_getRootSceneObject(reports[0]), nullptr);
	EXPECT_EQ(ZelListGetCount_ZelInteraction(ZelRenderedLayers_getInteractions(reports[0])), 1u);

	// A fresh node has no earlier window or unit to compare with, so its silence comes from the
	// report having no window, not from nothing having changed.
	WindowDimensionsContext *dimensions = zel_window_get_dimensions3__nodeInstanceInit();
	ZelRetain(dimensions);
	EXPECT_TRUE(dimensionsEvent(dimensions, reports[0], ZelCoordinateUnit_Zel).silent());
	// Nor does a report that names no window as its window.
	ZelRenderedLayers_setWindow(reports[0], nullptr);
	EXPECT_TRUE(dimensionsEvent(dimensions, reports[0], ZelCoordinateUnit_Zel).silent());
	zel_window_get_dimensions3__nodeInstanceFini(&dimensions);
	ZelRelease(dimensions);

	zel_layer_render_window2__nodeInstanceTriggerStop(&node);
	zel_layer_render_window2__nodeInstanceFini(&node);
	ZelRelease(node);
	// No event loop runs in this test, so work that the node's teardown left on the main queue is
	// run here, before the description and the reports are released.
	zel_dispatch_main_queue_drain();
	ZelRelease(description);
	for (ZelRenderedLayers report : reports)
		ZelRenderedLayers_release(report);
	reports.clear();
}
