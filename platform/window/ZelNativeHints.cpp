// What a window asks of the window manager through hints: its size limits,
// aspect ratio and resize increments (WM_NORMAL_HINTS, in pixels with the
// menu bar as base size), and its decorations and functions (Motif hints).
#include "ZelNativeInternal.h"

#include <algorithm>
#include <cmath>

void ZelNative_writeNormalHints(ZelNativeWindow *window)
{
	ZelNativeSystem &s = ZelNative_system();
	ZelNativeWindow::State &st = *window->state;
	double scale = window->backingScaleFactor();
	XSizeHints *hints = XAllocSizeHints();
	long supplied = 0;
	XGetWMNormalHints(s.x, st.xid, hints, &supplied);
	hints->flags &= ~(PAspect | PResizeInc | PMaxSize | PMinSize | PWinGravity | PBaseSize);
	// The menu bar is the base size: ratios and increments hold for the
	// content below it.
	int bar = st.menuBarPixels;
	hints->min_width = std::max(1, (int)std::lround(st.minWidth * scale));
	hints->min_height = std::max(1, (int)std::lround(st.minHeight * scale)) + bar;
	hints->flags |= PMinSize | PWinGravity;
	if (bar > 0)
	{
		hints->base_width = 0;
		hints->base_height = bar;
		hints->flags |= PBaseSize;
	}
	// The content's own position is what the program sets.
	hints->win_gravity = StaticGravity;
	if (!(st.styleMask & ZelNativeStyleResizable) && st.styleMask != 0)
	{
		ZelNativeRect content = st.content.load();
		hints->min_width = hints->max_width = (int)std::lround(content.width * scale);
		hints->min_height = hints->max_height = (int)std::lround(content.height * scale) + bar;
		hints->flags |= PMaxSize;
	}
	if (st.aspectWidth > 0 && st.aspectHeight > 0)
	{
		// Whole numbers of the same ratio, as the hints hold integers.
		double w = st.aspectWidth, h = st.aspectHeight;
		while ((std::floor(w) != w || std::floor(h) != h) && w < 1e6 && h < 1e6)
		{
			w *= 10;
			h *= 10;
		}
		hints->min_aspect.x = hints->max_aspect.x = (int)std::min(w, 2147483647.0);
		hints->min_aspect.y = hints->max_aspect.y = (int)std::min(h, 2147483647.0);
		hints->flags |= PAspect;
	}
	if (st.incrementWidth > 1 || st.incrementHeight > 1)
	{
		hints->width_inc = (int)std::lround(st.incrementWidth * scale);
		hints->height_inc = (int)std::lround(st.incrementHeight * scale);
		hints->flags |= PResizeInc;
	}
	XSetWMNormalHints(s.x, st.xid, hints);
	XFree(hints);
	XFlush(s.x);
}

void ZelNative_writeMotifHints(ZelNativeWindow *window)
{
	enum
	{
		FunctionsFlag = 1,
		DecorationsFlag = 2,
		FunctionResize = 2,
		FunctionMove = 4,
		FunctionMinimize = 8,
		FunctionMaximize = 16,
		DecorBorder = 2,
		DecorResizeHandle = 4,
		DecorTitle = 8,
		DecorMenu = 16,
		DecorMinimize = 32,
		DecorMaximize = 64,
	};
	ZelNativeSystem &s = ZelNative_system();
	uint64_t style = window->state->styleMask;
	long functions = FunctionMove, decorations = 0;
	if (style & ZelNativeStyleResizable)
	{
		functions |= FunctionResize;
		if (window->state->zoomEnabled)
			functions |= FunctionMaximize;
	}
	if (style & ZelNativeStyleMiniaturizable)
		functions |= FunctionMinimize;
	if (style & ZelNativeStyleTitled)
	{
		decorations = DecorBorder | DecorTitle | DecorMenu;
		if (style & ZelNativeStyleResizable)
			decorations |= DecorResizeHandle | (window->state->zoomEnabled ? DecorMaximize : 0);
		if (style & ZelNativeStyleMiniaturizable)
			decorations |= DecorMinimize;
	}
	// There is never a close function: the window closes only when its owner
	// closes it.
	long hints[5] = {FunctionsFlag | DecorationsFlag, functions, decorations, 0, 0};
	Atom motif = s.atom("_MOTIF_WM_HINTS");
	XChangeProperty(s.x, window->state->xid, motif, motif, 32, PropModeReplace, (unsigned char *)hints, 5);
	XFlush(s.x);
}

void ZelNativeWindow::setStyleMask(uint64_t styleMask)
{
	state->styleMask = styleMask;
	if (!ZelNative_isOnServer(this))
		return;
	ZelNative_writeMotifHints(this);
	// A borderless window has no bar; the content stays where it is.
	if (ZelNative_updateMenuBar(this))
		setContentRect(contentRect());
	ZelNative_writeNormalHints(this);
}

uint64_t ZelNativeWindow::styleMask() const
{
	return state->styleMask;
}

void ZelNativeWindow::setMinContentSize(double width, double height)
{
	state->minWidth = width;
	state->minHeight = height;
	if (!ZelNative_isOnServer(this))
		return;
	ZelNative_writeNormalHints(this);
}

void ZelNativeWindow::setContentAspectRatio(double width, double height)
{
	state->aspectWidth = width;
	state->aspectHeight = height;
	state->incrementWidth = state->incrementHeight = 1;
	if (!ZelNative_isOnServer(this))
		return;
	ZelNative_writeNormalHints(this);
}

void ZelNativeWindow::contentAspectRatio(double *width, double *height) const
{
	*width = state->aspectWidth;
	*height = state->aspectHeight;
}

void ZelNativeWindow::setResizeIncrements(double width, double height)
{
	state->incrementWidth = width;
	state->incrementHeight = height;
	// Increments replace a kept ratio, as they do in the window managers'
	// own handling of the two hints.
	state->aspectWidth = state->aspectHeight = 0;
	if (!ZelNative_isOnServer(this))
		return;
	ZelNative_writeNormalHints(this);
}

void ZelNativeWindow::setZoomEnabled(bool enabled)
{
	state->zoomEnabled = enabled;
	if (!ZelNative_isOnServer(this))
		return;
	ZelNative_writeMotifHints(this);
}
