// A backing scale of 2 (the test setting ZEL_TEST_BACKING_SCALE): the window
// measures in points and draws in pixels, and sizes given in pixels are
// halved into points.
#include "WindowFixture.h"

#include "ZelTestSupport.h"
#include "ZelWindowDescription.h"

using namespace window_test;

namespace
{
// Runs on a bare X server, with no window manager to take part in sizing.
class ScaledWindowTest : public XServerSuite<false>
{
};
} // namespace

TEST_F(ScaledWindowTest, PixelsAreTwicePoints)
{
	PatternOwner owner;
	ZelGraphicsWindow *window = makeWindow(owner);
	ASSERT_NE(window, nullptr);
	EXPECT_EQ(owner.scale, 2.f);
	// The window is 1024 by 768 points, so at scale 2 its owner is told 2048 by 1536 pixels.
	EXPECT_TRUE(pumpUntil([&] { return owner.width == 2048u && owner.height == 1536u; }));
	ZelInteger wide, high;
	float scale;
	ZelWindowReference_getContentSize(window, &wide, &high, &scale);
	EXPECT_EQ(wide, 2048);
	EXPECT_EQ(high, 1536);
	EXPECT_EQ(scale, 2.f);

	ZelWindowDescription description =
	    ZelWindowDescription_makeFromString("[{\"width\":640,\"height\":480,\"unit\":\"pixels\"}]");
	ZelWindowDescription_retain(description);
	ZelWindowOpenGl_setProperties(window, ZelWindowDescription_getWindowProperties(description));
	ZelWindowDescription_release(description);
	// The content rectangle is in points: 640 / 2 = 320 and 480 / 2 = 240.
	EXPECT_EQ(window->contentRect().width, 320);
	EXPECT_EQ(window->contentRect().height, 240);
	EXPECT_TRUE(window->maintainsPixelSizeWhenBackingChanges);
	int x, y, width, height;
	// The X server counts in pixels and applies the new size later than the call, so the test
	// pumps events until its geometry and then the owner's size match.
	EXPECT_TRUE(pumpUntil(
	    [&]
	    { return server->geometry(window->native->xWindow(), x, y, width, height) && width == 640 && height == 480; }));
	EXPECT_TRUE(pumpUntil([&] { return owner.width == 640u && owner.height == 480u; }));
	closeWindow(window);
}
