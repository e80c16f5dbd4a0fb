// Window settings: a window description's properties applied one after the
// other on the main thread, each seeing the effects of the ones before.
#include "ZelGraphicsWindow.h"
#include "ZelWindow.h"

#include "ZelLog.h"
#include "ZelRules.h"
#include "ZelScreenCommon.h"

#include <cmath>
#include <cstdlib>

namespace
{
// The limit holds in pixels for either side of a window's content, so the Size case multiplies by
// the scale before comparing: at scale 2, a width of 20000 units is 40000 pixels and is refused.
const double largestPixels = 32767;

// Matches by monitor index among the screens connected now. The result is empty when the
// description names no screen that resolves or its monitor is no longer in the list, and callers
// have to handle that.
std::optional<ZelNativeScreen> nativeScreenFor(ZelScreen screen)
{
	ZelPlatformScreen platform;
	if (!ZelScreen_getPlatformScreen(screen, &platform))
		return std::nullopt;
	for (const ZelNativeScreen &candidate : ZelNative_screens())
		if (candidate.monitorIndex == platform.monitorIndex)
			return candidate;
	return std::nullopt;
}

// Moves the content (its size kept) and reports the move, if there was one.
void moveContent(ZelGraphicsWindow *window, ZelNativeRect content)
{
	// The rectangle is read back after the move instead of comparing with the requested one, so
	// windowDidMove follows what the window really took.
	ZelNativeRect before = window->native->contentRect();
	window->native->setContentRect(content);
	ZelNativeRect after = window->native->contentRect();
	if (after.x != before.x || after.y != before.y)
		window->windowDidMove();
}
} // namespace

void ZelGraphicsWindow::setProperties(ZelList_ZelWindowProperty properties)
{
	ZEL_ASSERT_MAIN_THREAD();
	uint64_t count = ZelListGetCount_ZelWindowProperty(properties);
	for (uint64_t i = 1; i <= count; ++i)
	{
		ZelWindowProperty p = ZelListGetValue_ZelWindowProperty(properties, i);
		if (ZelIsDebugEnabled())
		{
			char *summary = ZelWindowProperty_getSummary(p);
			ZEL_LOG("%s", summary);
			free(summary);
		}
		// Read afresh for every property, since an earlier one in the list may have moved the
		// window to a screen with another scale.
		double scale = backingScaleFactor();
		bool inPixels = p.unit == ZelCoordinateUnit_Pixels;
		switch (p.type)
		{
		case ZelWindowPropertyType_Title:
			setTitle(p.title ? p.title : "");
			reportWindow(false);
			break;

		case ZelWindowPropertyType_FullScreen:
		{
			// Going full screen needs a screen that resolves, otherwise the property is ignored;
			// leaving full screen works without one.
			std::optional<ZelNativeScreen> screen = nativeScreenFor(p.screen);
			bool want = p.fullScreen;
			bool fs = isFullScreen();
			if (want && !screen)
				break;
			// A full-screen window changes monitors by leaving full screen first. With separate
			// spaces the leaving ends later, so the target waits in shouldGoFullscreen until
			// finishFullScreenTransition takes it up; in kiosk mode it has ended when the call
			// returns, and entering can follow directly.
			if (fs && want && screen->monitorIndex != native->screen().monitorIndex)
			{
				setFullScreen(false, std::nullopt);
				if (screensHaveSeparateSpaces())
					shouldGoFullscreen = screen;
				else
					setFullScreen(true, screen);
			}
			else if (fs != want)
				setFullScreen(want, screen);
			else if (!fs && !want && screen)
			{
				// A windowed window that stays windowed is just centred on the screen's visible
				// frame: with the visible frame at x 0 and 1920 wide, a frame 800 wide goes to 0 +
				// 960 - 400 = 560.
				ZelNativeRect frame = native->frameRect();
				frame.x = screen->visibleFrame.x + screen->visibleFrame.width / 2 - frame.width / 2;
				frame.y = screen->visibleFrame.y + screen->visibleFrame.height / 2 - frame.height / 2;
				moveContent(this, native->contentRectForFrameRect(frame));
			}
			break;
		}

		case ZelWindowPropertyType_Position:
		{
			double left = (double)p.left / (inPixels ? scale : 1), top = (double)p.top / (inPixels ? scale : 1);
			// Positions arrive measured downwards from the top, while native rectangles measure
			// upwards from the bottom. With a first screen 1080 high, top 100 and content 300 high
			// give y = 1080 - 300 - 100 = 680.
			double H = ZelNative_firstScreenHeight();
			if (isFullScreen())
			{
				// The screen-filling frame must not move, so only the remembered rectangle
				// changes; setFullScreen puts it back when kiosk mode ends.
				ZelNativeRect windowed = contentRectWhenWindowed.load();
				windowed.x = left;
				windowed.y = H - windowed.height - top;
				contentRectWhenWindowed.store(windowed);
			}
			else
			{
				// The content's top-left corner, measured from the first
				// screen's top-left corner.
				ZelNativeRect content = native->contentRect();
				content.x = left;
				content.y = H - content.height - top;
				moveContent(this, content);
			}
			break;
		}

		case ZelWindowPropertyType_Size:
		{
			maintainsPixelSizeWhenBackingChanges = inPixels;
			double width = (double)p.width / (inPixels ? scale : 1), height = (double)p.height / (inPixels ? scale : 1);
			if (!(p.width > 0 && p.height > 0 && width * scale <= largestPixels && height * scale <= largestPixels))
			{
				ZEL_LOG("Error: Couldn't change window size to %lldx%lld: %s", (long long)p.width, (long long)p.height,
				        "a window's content is at least 1x1 and at most 32767x32767 pixels.");
				break;
			}
			if (isFullScreen())
			{
				ZelNativeRect windowed = contentRectWhenWindowed.load();
				windowed.width = std::max(width, 5.0);
				windowed.height = std::max(height, 5.0);
				contentRectWhenWindowed.store(windowed);
				break;
			}
			// Lowered for this one call only; it must be raised again before the next property is
			// applied.
			constrainToScreen = false;
			setContentSize({width, height});
			constrainToScreen = true;
			break;
		}

		case ZelWindowPropertyType_AspectRatio:
		{
			double ratio = p.aspectRatio;
			// Written as a negated range so that a NaN ratio, for which both comparisons are
			// false, is refused too.
			if (!(ratio >= 0.0001 && ratio <= 10000))
			{
				ZEL_LOG("Error: Couldn't change window aspect ratio to %g since it's unrealistically narrow.", ratio);
				break;
			}
			// The present width is kept and the height follows from it: 900 wide at a ratio of 1.5
			// gives 900 x 600.
			double w = native->contentRectForFrameRect(native->frameRect()).width;
			setAspectRatio((unsigned)w, (unsigned)(w / ratio));
			break;
		}

		case ZelWindowPropertyType_AspectRatioReset:
			unlockAspectRatio();
			break;

		// In full screen the native style belongs to the transition, so the change goes into the
		// saved mask, which setFullScreen applies on the way out. The flag is widened to 64 bits
		// before it is inverted, so no upper bit of the style gets lost.
		case ZelWindowPropertyType_Resizable:
		{
			native->setZoomEnabled(p.resizable);
			if (isFullScreen())
				styleMaskWhenWindowed = p.resizable ? (styleMaskWhenWindowed | ZelNativeStyleResizable)
				                                    : (styleMaskWhenWindowed & ~(uint64_t)ZelNativeStyleResizable);
			else
				native->setStyleMask(p.resizable ? (native->styleMask() | ZelNativeStyleResizable)
				                                 : (native->styleMask() & ~(uint64_t)ZelNativeStyleResizable));
			break;
		}

		case ZelWindowPropertyType_Cursor:
			cursor = (int)p.cursor;
			if (contentView)
				contentView->resetCursorRects();
			break;

		// A level other than these three leaves the window where it is.
		case ZelWindowPropertyType_Level:
			if (p.level == ZelWindowLevel_Background)
				native->setLevel(ZelNativeWindowLevel::BelowOthers);
			else if (p.level == ZelWindowLevel_Normal)
				native->setLevel(ZelNativeWindowLevel::Normal);
			else if (p.level == ZelWindowLevel_Floating)
				native->setLevel(ZelNativeWindowLevel::AboveOthers);
			break;

		case ZelWindowPropertyType_Interaction: // read by the render-window node itself
		default:
			break;
		}
	}
}

// The lambda captures bare pointers. The list is therefore retained until the call returns, and
// the window is checked on the main thread, just before use, because it may have closed by then.
void ZelWindowOpenGl_setProperties(ZelWindowOpenGl window, ZelList_ZelWindowProperty properties)
{
	if (!window)
		return;
	ZelRetain(properties);
	ZelApp_executeOnMainThread(
	    [window, properties]
	    {
		    if (ZelWindowReference_isLive(window))
			    static_cast<ZelGraphicsWindow *>(window)->setProperties(properties);
	    });
	ZelRelease(properties);
}
