// The graphics window on a bare X server of the test's own: what it shows,
// its title and hints, the close fade, full screen without a window manager
// (Ctrl+F, Esc), window settings, recording and drags.
#include <gtest/gtest.h>

#include "WindowTestSupport.h"

#include "ZelGraphicsWindow.h"
#include "ZelHeap.h"
#include "ZelTestSupport.h"
#include "ZelWindow.h"

using namespace window_test;

namespace
{
XServer *server = nullptr;

class WindowTest : public ::testing::Test
{
  protected:
	static void SetUpTestSuite()
	{
		server = new XServer(false);
		ZelApp_windowFadeSeconds = 0.05;
		ZelApp_init(true);
	}
	static void TearDownTestSuite()
	{
		delete server;
		server = nullptr;
	}
	void SetUp() override
	{
		ASSERT_TRUE(server && server->ok()) << "no Xvfb";
		ASSERT_TRUE(ZelNative_isAvailable());
	}

	// A window drawing the owner's pattern, retained by the test.
	ZelGraphicsWindow *makeWindow(PatternOwner &owner)
	{
		void *handle = ZelWindowOpenGl_make(PatternOwner::init, PatternOwner::updateBacking, PatternOwner::resize,
		                                    PatternOwner::draw, &owner);
		ZelRetain(handle);
		return static_cast<ZelGraphicsWindow *>(handle);
	}
	void closeWindow(ZelGraphicsWindow *window)
	{
		bool closed = false;
		ZelWindowOpenGl_close(window, [&] { closed = true; });
		EXPECT_TRUE(pumpUntil([&] { return closed; }));
		ZelRelease(window);
	}

	// Whether the window shows the pattern one to one, the surface's (0, 0) at
	// its lower left.
	bool showsPattern(ZelGraphicsWindow *window, int width, int height)
	{
		std::vector<uint32_t> shot = server->screenshot(window->native->xWindow(), width, height);
		if (shot.size() != (size_t)width * height)
			return false;
		for (int row = 0; row < height; ++row)
			for (int x = 0; x < width; ++x)
				if (shot[(size_t)row * width + x] != pattern(x, height - 1 - row))
					return false;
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
	ASSERT_TRUE(pumpUntil([&] { return server->geometry(xid, x, y, width, height) && width == 1024 && height == 768; }));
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
	XSizeHints hints;
	long supplied;
	ASSERT_TRUE(XGetWMNormalHints(server->display, xid, &hints, &supplied));
	EXPECT_TRUE(hints.flags & PMinSize);
	EXPECT_EQ(hints.min_width, 5);
	EXPECT_EQ(hints.min_height, 5);

	closeWindow(window);
}
