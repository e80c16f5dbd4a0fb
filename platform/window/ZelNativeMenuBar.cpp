// The menu bar of a window: a child X window along the top of the window,
// above the content, drawn with Xft on the window system's own connection.
//
// It shows the window's own menus, whatever window has the focus (a window
// not in front keeps its titles), else the menus installed now
// (ZelApp_getMenu). A press on a title opens its menu as an override-redirect
// window under the title, which grabs pointer and keyboard: a release on an
// enabled item closes the menu and runs the item, Esc or a press anywhere
// else closes it, a press on another title opens that one.
// The grab reports the pointer over our own windows to them (owner events),
// so the bars see their presses while a menu is open. One menu is open at a
// time, in the whole process. During a modal session (a dialog is open) the
// bars are drawn but take no presses.
//
// The window's geometry code (ZelNativeWindow.cpp) keeps the content where
// the owner put it and counts the bar's height (menuBarPixels) between the
// content and the window manager's frame.
#include "ZelNativeInternal.h"

#include "ZelLog.h"
#include "ZelNativeModal.h"

#include <X11/Xft/Xft.h>
#include <X11/keysym.h>

#include <algorithm>
#include <cmath>

namespace
{
const char *fontName = "sans-10";
const int titlePadding = 10, barMargin = 4, itemPadding = 14, shortcutGap = 32, minimumMenuWidth = 160;

struct Look
{
	XftFont *font = nullptr;
	XftColor text{}, disabled{}, background{}, highlight{}, border{};
	bool tried = false;
};

Look &look()
{
	static Look l;
	ZelNativeSystem &s = ZelNative_system();
	if (l.tried || !s.x)
		return l;
	l.tried = true;
	int screen = DefaultScreen(s.x);
	l.font = XftFontOpenName(s.x, screen, fontName);
	if (!l.font)
	{
		ZEL_LOG("Warning: No font was found for the windows' menu bars; they are not shown.");
		return l;
	}
	auto color = [&](uint32_t rgb, XftColor *out)
	{
		XRenderColor c = {(unsigned short)(((rgb >> 16) & 0xff) * 257), (unsigned short)(((rgb >> 8) & 0xff) * 257),
		                  (unsigned short)((rgb & 0xff) * 257), 0xffff};
		XftColorAllocValue(s.x, DefaultVisual(s.x, screen), DefaultColormap(s.x, screen), &c, out);
	};
	color(0x000000, &l.text);
	color(0x9a9a9a, &l.disabled);
	color(0xececec, &l.background);
	color(0xb4d5fe, &l.highlight);
	color(0xa0a0a0, &l.border);
	return l;
}

int lineHeight()
{
	Look &l = look();
	return l.font ? l.font->ascent + l.font->descent : 0;
}

int textWidth(const std::string &text)
{
	Look &l = look();
	if (!l.font || text.empty())
		return 0;
	XGlyphInfo info;
	XftTextExtentsUtf8(ZelNative_system().x, l.font, (const FcChar8 *)text.data(), (int)text.size(), &info);
	return info.xOff;
}

void drawText(XftDraw *draw, XftColor *color, int x, int top, const std::string &text)
{
	Look &l = look();
	XftDrawStringUtf8(draw, color, l.font, x, top + l.font->ascent, (const FcChar8 *)text.data(), (int)text.size());
}

// What a key equivalent is typed with here (command is Control).
std::string shortcutText(const ZelAppMenuItem &item)
{
	if (item.keyEquivalent.empty())
		return "";
	std::string text;
	if (item.keyEquivalentModifierMask & (ZelNativeModifierSuper | ZelNativeModifierControl))
		text += "Ctrl+";
	if (item.keyEquivalentModifierMask & ZelNativeModifierAlt)
		text += "Alt+";
	if (item.keyEquivalentModifierMask & ZelNativeModifierShift)
		text += "Shift+";
	// Letters in upper case whatever the locale; other bytes (UTF-8 among
	// them) as they are.
	std::string key = item.keyEquivalent;
	for (char &c : key)
		if (c >= 'a' && c <= 'z')
			c = (char)(c - 'a' + 'A');
	return text + key;
}

bool isEnabled(const ZelAppMenuItem &item)
{
	return item.enabled && item.action;
}

// Left edges of the titles in the bar, and the end of the last one.
std::vector<int> titleEdges(const std::vector<ZelAppMenuItem> &menus)
{
	std::vector<int> edges = {barMargin};
	for (const ZelAppMenuItem &menu : menus)
		edges.push_back(edges.back() + textWidth(menu.title) + 2 * titlePadding);
	return edges;
}

// --- the open menu

struct OpenMenu
{
	ZelNativeWindow *window = nullptr;
	int index = -1;
	Window popup = 0;
	int highlight = -1;
	int width = 0;
	// The menu as it was when it opened (a running item may install another).
	std::vector<ZelAppMenuItem> items;
} menuOpen;

// What a window's bar shows: its own menus, else the installed ones.
ZelAppMenu shownMenu(const ZelNativeWindow *window)
{
	return window->state->ownMenu ? window->state->ownMenu : ZelApp_getMenu();
}

int itemHeight()
{
	return lineHeight() + 8;
}

void drawBar(ZelNativeWindow *window);

void closeMenu()
{
	if (!menuOpen.popup)
		return;
	ZelNativeSystem &s = ZelNative_system();
	XUngrabPointer(s.x, CurrentTime);
	XUngrabKeyboard(s.x, CurrentTime);
	XDestroyWindow(s.x, menuOpen.popup);
	XFlush(s.x);
	ZelNativeWindow *window = menuOpen.window;
	menuOpen = OpenMenu();
	drawBar(window);
}

void drawMenu()
{
	ZelNativeSystem &s = ZelNative_system();
	Look &l = look();
	int screen = DefaultScreen(s.x);
	XftDraw *draw = XftDrawCreate(s.x, menuOpen.popup, DefaultVisual(s.x, screen), DefaultColormap(s.x, screen));
	int height = itemHeight();
	XftDrawRect(draw, &l.background, 0, 0, (unsigned)menuOpen.width, (unsigned)(height * menuOpen.items.size() + 2));
	for (size_t i = 0; i < menuOpen.items.size(); ++i)
	{
		const ZelAppMenuItem &item = menuOpen.items[i];
		int top = 1 + (int)i * height;
		bool enabled = isEnabled(item);
		if ((int)i == menuOpen.highlight && enabled)
			XftDrawRect(draw, &l.highlight, 1, top, (unsigned)menuOpen.width - 2, (unsigned)height);
		XftColor *color = enabled ? &l.text : &l.disabled;
		if (item.checked)
			drawText(draw, color, 4, top + 4, "✓");
		drawText(draw, color, itemPadding + 4, top + 4, item.title);
		std::string shortcut = shortcutText(item);
		drawText(draw, color, menuOpen.width - itemPadding - textWidth(shortcut), top + 4, shortcut);
	}
	XftDrawDestroy(draw);
	XFlush(s.x);
}

// Moves a popup of width x height root pixels (its border included) whose
// top-left corner is to be at (x, y), under a bar `barHeight` high, inside
// the screen that holds that corner: left where it would leave the screen's
// right edge, and above the bar where there is no room below it.
void placeInsideScreen(int &x, int &y, int width, int height, int barHeight)
{
	ZelNativeSystem &s = ZelNative_system();
	int left = 0, top = 0;
	int right = DisplayWidth(s.x, DefaultScreen(s.x)), bottom = DisplayHeight(s.x, DefaultScreen(s.x));
	for (const ZelNativeScreen &screen : ZelNative_screens())
	{
		int sx, sy, sw, sh;
		ZelNative_rectToRoot(screen.frame, &sx, &sy, &sw, &sh);
		if (x >= sx && x < sx + sw && y - 1 >= sy && y - 1 < sy + sh)
		{
			left = sx, top = sy, right = sx + sw, bottom = sy + sh;
			break;
		}
	}
	if (x + width > right)
		x = right - width;
	x = std::max(x, left);
	if (y + height > bottom && y - barHeight - height >= top)
		y = y - barHeight - height;
	else if (y + height > bottom)
		y = std::max(top, bottom - height);
}

void openMenu(ZelNativeWindow *window, int index)
{
	closeMenu();
	ZelAppMenu menu = shownMenu(window);
	if (!menu || index < 0 || index >= (int)menu->size() || (*menu)[(size_t)index].submenu.empty())
		return;
	ZelNativeSystem &s = ZelNative_system();
	menuOpen.window = window;
	menuOpen.index = index;
	menuOpen.items = (*menu)[(size_t)index].submenu;
	int titles = 0, shortcuts = 0;
	for (const ZelAppMenuItem &item : menuOpen.items)
	{
		titles = std::max(titles, textWidth(item.title));
		shortcuts = std::max(shortcuts, textWidth(shortcutText(item)));
	}
	menuOpen.width = std::max(minimumMenuWidth, 2 * itemPadding + 4 + titles + shortcutGap + shortcuts);
	std::vector<int> edges = titleEdges(*menu);
	int x = 0, y = 0;
	Window child;
	XTranslateCoordinates(s.x, window->state->menuBar, s.root, edges[(size_t)index],
	                      window->state->menuBarPixels.load(), &x, &y, &child);
	placeInsideScreen(x, y, menuOpen.width + 2, itemHeight() * (int)menuOpen.items.size() + 4,
	                  window->state->menuBarPixels.load());
	XSetWindowAttributes attributes = {};
	attributes.override_redirect = True;
	attributes.save_under = True;
	attributes.background_pixel = WhitePixel(s.x, DefaultScreen(s.x));
	attributes.event_mask = ExposureMask | ButtonPressMask | ButtonReleaseMask | PointerMotionMask | KeyPressMask;
	menuOpen.popup =
	    XCreateWindow(s.x, s.root, x, y, (unsigned)menuOpen.width, (unsigned)(itemHeight() * menuOpen.items.size() + 2),
	                  1, CopyFromParent, InputOutput, CopyFromParent,
	                  CWOverrideRedirect | CWSaveUnder | CWBackPixel | CWEventMask, &attributes);
	XMapRaised(s.x, menuOpen.popup);
	// Without the pointer the menu would never see the click that closes it
	// (another program holds the pointer, as a window manager does during a
	// move): it does not stay open.
	int grabbed = XGrabPointer(s.x, menuOpen.popup, True, ButtonPressMask | ButtonReleaseMask | PointerMotionMask,
	                           GrabModeAsync, GrabModeAsync, None, None, CurrentTime);
	if (grabbed != GrabSuccess)
	{
		ZEL_DEBUG_LOG("A menu could not take the pointer (grab status %d); it is not opened.", grabbed);
		closeMenu();
		return;
	}
	XGrabKeyboard(s.x, menuOpen.popup, True, GrabModeAsync, GrabModeAsync, CurrentTime);
	XFlush(s.x);
	drawBar(window);
}

int itemAt(int x, int y)
{
	if (x < 0 || x >= menuOpen.width || y < 1)
		return -1;
	int index = (y - 1) / itemHeight();
	return index < (int)menuOpen.items.size() ? index : -1;
}

bool handleMenuEvent(XEvent &event)
{
	switch (event.type)
	{
	case Expose:
		if (event.xexpose.count == 0)
			drawMenu();
		return true;
	case MotionNotify:
	{
		int item = itemAt(event.xmotion.x, event.xmotion.y);
		if (item != menuOpen.highlight)
		{
			menuOpen.highlight = item;
			drawMenu();
		}
		return true;
	}
	case ButtonPress:
		// Over the menu it waits for the release; anywhere else it closes
		// (the bars see their own presses).
		if (itemAt(event.xbutton.x, event.xbutton.y) < 0)
			closeMenu();
		return true;
	case ButtonRelease:
	{
		int item = itemAt(event.xbutton.x, event.xbutton.y);
		if (item >= 0 && isEnabled(menuOpen.items[(size_t)item]))
		{
			std::function<void()> action = menuOpen.items[(size_t)item].action;
			closeMenu();
			action();
		}
		return true;
	}
	case KeyPress:
		if (XLookupKeysym(&event.xkey, 0) == XK_Escape)
			closeMenu();
		return true;
	default:
		return true;
	}
}

// --- the bar

void drawBar(ZelNativeWindow *window)
{
	if (!window || !window->state->menuBar || window->state->menuBarPixels == 0)
		return;
	ZelNativeSystem &s = ZelNative_system();
	Look &l = look();
	ZelNativeWindow::State &st = *window->state;
	ZelAppMenu menu = shownMenu(window);
	st.drawnMenu = menu;
	XWindowAttributes attributes;
	if (!XGetWindowAttributes(s.x, st.menuBar, &attributes))
		return;
	int screen = DefaultScreen(s.x);
	XftDraw *draw = XftDrawCreate(s.x, st.menuBar, DefaultVisual(s.x, screen), DefaultColormap(s.x, screen));
	int height = st.menuBarPixels;
	XftDrawRect(draw, &l.background, 0, 0, (unsigned)attributes.width, (unsigned)height);
	XftDrawRect(draw, &l.border, 0, height - 1, (unsigned)attributes.width, 1);
	if (menu)
	{
		std::vector<int> edges = titleEdges(*menu);
		for (size_t i = 0; i < menu->size(); ++i)
		{
			if (menuOpen.window == window && menuOpen.index == (int)i)
				XftDrawRect(draw, &l.highlight, edges[i], 1, (unsigned)(edges[i + 1] - edges[i]), (unsigned)height - 2);
			drawText(draw, &l.text, edges[i] + titlePadding, (height - lineHeight()) / 2, (*menu)[i].title);
		}
	}
	XftDrawDestroy(draw);
	XFlush(s.x);
}

ZelNativeWindow *windowForBar(Window bar)
{
	for (ZelNativeWindow *window : ZelNative_system().windows)
		if (window->state->menuBar && window->state->menuBar == bar)
			return window;
	return nullptr;
}

void handleBarPress(ZelNativeWindow *window, int x)
{
	ZelAppMenu menu = shownMenu(window);
	int index = -1;
	if (menu)
	{
		std::vector<int> edges = titleEdges(*menu);
		for (size_t i = 0; i < menu->size(); ++i)
			if (x >= edges[i] && x < edges[i + 1])
				index = (int)i;
	}
	if (index < 0 || (menuOpen.window == window && menuOpen.index == index))
		closeMenu();
	else
		openMenu(window, index);
}
} // namespace

int ZelNative_menuBarHeight(void)
{
	int line = lineHeight();
	return line > 0 ? line + 2 * barMargin + 2 : 0;
}

bool ZelNative_updateMenuBar(ZelNativeWindow *window)
{
	ZelNativeSystem &s = ZelNative_system();
	ZelNativeWindow::State &st = *window->state;
	bool shown = st.wantsMenuBar && st.styleMask != 0 && !st.wmFullScreen && ZelNative_menuBarHeight() > 0;
	int before = st.menuBarPixels;
	int height = shown ? ZelNative_menuBarHeight() : 0;
	if (shown && !st.menuBar)
	{
		XSetWindowAttributes attributes = {};
		attributes.background_pixel = WhitePixel(s.x, DefaultScreen(s.x));
		attributes.event_mask = ExposureMask | ButtonPressMask;
		st.menuBar = XCreateWindow(s.x, st.xid, 0, 0, 1, (unsigned)height, 0, CopyFromParent, InputOutput,
		                           CopyFromParent, CWBackPixel | CWEventMask, &attributes);
		XStoreName(s.x, st.menuBar, "Menu bar");
	}
	if (!shown && menuOpen.window == window)
		closeMenu();
	st.menuBarPixels = height;
	if (st.menuBar)
	{
		XWindowAttributes attributes;
		if (shown && XGetWindowAttributes(s.x, st.xid, &attributes))
		{
			XMoveResizeWindow(s.x, st.menuBar, 0, 0, (unsigned)std::max(1, attributes.width), (unsigned)height);
			XMapRaised(s.x, st.menuBar);
		}
		else if (!shown)
			XUnmapWindow(s.x, st.menuBar);
		XFlush(s.x);
	}
	return height != before;
}

void ZelNative_refreshMenuBar(ZelNativeWindow *window)
{
	if (window->state->menuBarPixels > 0 && window->state->drawnMenu != shownMenu(window))
		drawBar(window);
}

bool ZelNative_handleMenuBarEvent(XEvent &event)
{
	if (menuOpen.popup && event.xany.window == menuOpen.popup)
		return handleMenuEvent(event);
	ZelNativeWindow *window = windowForBar(event.xany.window);
	if (!window)
		return false;
	if (event.type == Expose && event.xexpose.count == 0)
		drawBar(window);
	else if (ZelNative_isInModalSession())
	{
		// A press on a bar is input, discarded during a modal session.
	}
	else if (event.type == ButtonPress && event.xbutton.button == Button1)
		handleBarPress(window, event.xbutton.x);
	else if (event.type == ButtonPress && menuOpen.popup)
		closeMenu();
	return true;
}

void ZelNative_closeMenu(void)
{
	closeMenu();
}

void ZelNative_forgetMenuBar(ZelNativeWindow *window)
{
	if (menuOpen.window == window)
		closeMenu();
	// A window destroyed by another client took its bar with it.
	if (window->state->menuBar && !window->state->destroyed)
		XDestroyWindow(ZelNative_system().x, window->state->menuBar);
	window->state->menuBar = 0;
}

void ZelNativeWindow::setMenu(ZelAppMenu menu)
{
	state->ownMenu = std::move(menu);
	if (!ZelNative_isOnServer(this))
		return;
	ZelNative_refreshMenuBar(this);
}

ZelAppMenu ZelNativeWindow::menu() const
{
	return state->ownMenu;
}

bool ZelNativeWindow::showsMenuBar() const
{
	return state->menuBarPixels > 0;
}

ZelNativeRect ZelNativeWindow::menuFrame(int menu, int item) const
{
	ZelNativeSystem &s = ZelNative_system();
	ZelAppMenu shown = shownMenu(this);
	if (!state->menuBar || state->menuBarPixels == 0 || !shown || menu < 0 || menu >= (int)shown->size())
		return {};
	std::vector<int> edges = titleEdges(*shown);
	int x = 0, y = 0;
	Window child;
	if (item < 0)
	{
		XTranslateCoordinates(s.x, state->menuBar, s.root, edges[(size_t)menu], 0, &x, &y, &child);
		return ZelNative_rectFromRoot(x, y, edges[(size_t)menu + 1] - edges[(size_t)menu], state->menuBarPixels);
	}
	if (menuOpen.window != this || menuOpen.index != menu || item >= (int)menuOpen.items.size())
		return {};
	XTranslateCoordinates(s.x, menuOpen.popup, s.root, 0, 1 + item * itemHeight(), &x, &y, &child);
	return ZelNative_rectFromRoot(x, y, menuOpen.width, itemHeight());
}
