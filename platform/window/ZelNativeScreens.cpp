// Screens and global space: the monitors (XRandR) with the work area panels
// leave free, the primary monitor as the origin of global points (y
// upwards), and the backing scale between points and pixels.
#include "ZelNativeInternal.h"

#include "ZelRules.h"
#include "ZelTestHooks.h"

#include <X11/Xatom.h>
#include <X11/extensions/Xrandr.h>

#include <algorithm>
#include <cmath>

double ZelNative_testBackingScale(void)
{
	// Read once, on the first call: a later change of the setting has no effect, so conversions
	// made at different times agree.
	static double scale = []
	{
		const char *setting = ZelTestHook("ZEL_TEST_BACKING_SCALE");
		double value = setting ? atof(setting) : 1;
		// Text that atof can't read gives 0 and so falls back to 1, as does 5; 1.5 is kept.
		return value >= 1 && value <= 4 ? value : 1;
	}();
	return scale;
}

void ZelNative_primaryRect(int *x, int *y, int *width, int *height)
{
	ZelNativeSystem &s = ZelNative_system();
	*x = *y = 0;
	*width = s.x ? DisplayWidth(s.x, DefaultScreen(s.x)) : 0;
	*height = s.x ? DisplayHeight(s.x, DefaultScreen(s.x)) : 0;
	if (!s.x)
		return;
	int count = 0;
	XRRMonitorInfo *monitors = XRRGetMonitors(s.x, s.root, True, &count);
	// The first monitor stands in until a primary one is found; with no monitors the whole
	// screen's size, set above, remains.
	for (int i = 0; i < count; ++i)
		if (monitors[i].primary || i == 0)
		{
			*x = monitors[i].x;
			*y = monitors[i].y;
			*width = monitors[i].width;
			*height = monitors[i].height;
			if (monitors[i].primary)
				break;
		}
	if (monitors)
		XRRFreeMonitors(monitors);
}

// Root pixels to global points. The y axis flips, so the rectangle's bottom edge becomes its
// origin: with a primary monitor 1080 high at 0 and scale 2, y 100 and height 200 give (1080 -
// 300) / 2 = 390.
ZelNativeRect ZelNative_rectFromRoot(double x, double y, double width, double height)
{
	int px, py, pw, ph;
	ZelNative_primaryRect(&px, &py, &pw, &ph);
	double scale = ZelNative_testBackingScale();
	return {(x - px) / scale, (py + ph - (y + height)) / scale, width / scale, height / scale};
}

// The inverse, rounded to whole pixels and held to X's 16-bit coordinates, with sizes of at least
// 1 as X refuses empty windows. The height is settled before y, which is measured from it.
void ZelNative_rectToRoot(ZelNativeRect rect, int *x, int *y, int *width, int *height)
{
	int px, py, pw, ph;
	ZelNative_primaryRect(&px, &py, &pw, &ph);
	double scale = ZelNative_testBackingScale();
	*width = (int)std::clamp(std::lround(rect.width * scale), 1l, 32767l);
	*height = (int)std::clamp(std::lround(rect.height * scale), 1l, 32767l);
	*x = (int)std::clamp(std::lround(rect.x * scale + px), -32768l, 32767l);
	*y = (int)std::clamp(std::lround(py + ph - rect.y * scale - *height), -32768l, 32767l);
}

std::vector<ZelNativeScreen> ZelNative_screens(void)
{
	ZEL_ASSERT_MAIN_THREAD();
	ZelNativeSystem &s = ZelNative_system();
	std::vector<ZelNativeScreen> screens;
	if (!s.available)
		return screens;
	// The work area of the first desktop, which panels leave free.
	std::vector<long> work;
	bool haveWork = ZelNative_readLongs(s.root, s.atom("_NET_WORKAREA"), XA_CARDINAL, work, 4) && work.size() >= 4;
	int count = 0;
	XRRMonitorInfo *monitors = XRRGetMonitors(s.x, s.root, True, &count);
	auto add = [&](int index, int x, int y, int w, int h)
	{
		ZelNativeScreen screen;
		screen.id = index;
		screen.monitorIndex = index;
		screen.frame = ZelNative_rectFromRoot(x, y, w, h);
		int vx = x, vy = y, vr = x + w, vb = y + h;
		// The work area is one rectangle for the whole desktop, so each monitor takes its overlap
		// with it; a monitor wholly outside it counts as entirely visible.
		if (haveWork)
		{
			vx = std::max<int>(x, work[0]);
			vy = std::max<int>(y, work[1]);
			vr = std::min<int>(x + w, work[0] + work[2]);
			vb = std::min<int>(y + h, work[1] + work[3]);
			if (vr <= vx || vb <= vy)
				vx = x, vy = y, vr = x + w, vb = y + h;
		}
		screen.visibleFrame = ZelNative_rectFromRoot(vx, vy, vr - vx, vb - vy);
		// The primary monitor goes first, whatever its index, for callers that take screens[0].
		// The index test also keeps the fallback below, which passes -1, from reading the freed
		// monitor list.
		if (index >= 0 && monitors && monitors[index].primary)
			screens.insert(screens.begin(), screen);
		else
			screens.push_back(screen);
	};
	for (int i = 0; i < count; ++i)
		add(i, monitors[i].x, monitors[i].y, monitors[i].width, monitors[i].height);
	if (monitors)
		XRRFreeMonitors(monitors);
	if (screens.empty())
		add(-1, 0, 0, DisplayWidth(s.x, DefaultScreen(s.x)), DisplayHeight(s.x, DefaultScreen(s.x)));
	return screens;
}

double ZelNative_firstScreenHeight(void)
{
	ZEL_ASSERT_MAIN_THREAD();
	std::vector<ZelNativeScreen> screens = ZelNative_screens();
	return screens.empty() ? 0 : screens[0].frame.height;
}

ZelNativeScreen ZelNativeWindow::screen() const
{
	std::vector<ZelNativeScreen> screens = ZelNative_screens();
	if (screens.empty())
		return {};
	ZelNativeRect frame = frameRect();
	const ZelNativeScreen *best = &screens[0];
	// Below any real area, so a window off every screen gets the first one; on a tie the earlier
	// screen stays.
	double bestArea = -1;
	for (const ZelNativeScreen &screen : screens)
	{
		double w =
		    std::min(frame.x + frame.width, screen.frame.x + screen.frame.width) - std::max(frame.x, screen.frame.x);
		double h =
		    std::min(frame.y + frame.height, screen.frame.y + screen.frame.height) - std::max(frame.y, screen.frame.y);
		// Both sides are tested, since two negative overlaps would multiply to a positive area.
		double area = w > 0 && h > 0 ? w * h : 0;
		if (area > bestArea)
		{
			bestArea = area;
			best = &screen;
		}
	}
	return *best;
}

double ZelNativeWindow::backingScaleFactor() const
{
	return ZelNative_testBackingScale();
}
