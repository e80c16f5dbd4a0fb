// Aspect-ratio locking: the window manager keeps the ratio while the user
// resizes (the size hints), and the window refits itself at once, keeping
// its top-left corner and staying within the visible part of its screen.
#include "ZelGraphicsWindow.h"

#include "ZelRules.h"

#include <algorithm>

ZelNativeRect ZelGraphicsWindow::liveFrame()
{
	ZEL_ASSERT_MAIN_THREAD();
	return native->frameRect();
}

void ZelGraphicsWindow::setAspectRatio(unsigned int width, unsigned int height)
{
	ZEL_ASSERT_MAIN_THREAD();
	double w = std::max(5u, width), h = std::max(5u, height);
	if (contentAspectRatio() == ZelGraphicsSize{w, h})
		return;
	aspectRatioCached.store({w, h});
	native->setContentAspectRatio(w, h);
	if (isFullScreen())
	{
		reportWindow(true);
		return;
	}
	ZelNativeRect L = liveFrame();
	double r = w / h;
	ZelGraphicsSize wanted = {w, h};
	if (userResizedWindow)
		wanted = {L.width, L.width / r};
	ZelNativeScreen screen = native->screen();
	ZelNativeRect M = native->contentRectForFrameRect(screen.visibleFrame);
	if (wanted.width > M.width || wanted.height > M.height)
	{
		if (r >= M.width / M.height)
			wanted = {M.width, M.width / r};
		else
			wanted = {r * M.height, M.height};
	}
	ZelNativeRect F = native->frameRectForContentRect({0, 0, wanted.width, wanted.height});
	double top = L.y + L.height;
	programmaticallyResizingWindow = true;
	native->setContentRect(native->contentRectForFrameRect({L.x, top - F.height, F.width, F.height}));
	windowDidResize();
	programmaticallyResizingWindow = false;
	reportWindow(true);
}

void ZelGraphicsWindow::unlockAspectRatio()
{
	ZEL_ASSERT_MAIN_THREAD();
	aspectRatioCached.store({});
	native->setResizeIncrements(1, 1);
}
