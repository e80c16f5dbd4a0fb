// The menu bar of a window as the X server has it, for tests that measure a
// window's content from outside the process: the bar is the window's child
// named "Menu bar" along its top, and the content lies below it.
#pragma once

#include <X11/Xlib.h>

#include <string>

namespace zel_test
{
// The window's menu bar while it is shown, else 0.
inline Window menuBarWindow(Display *display, Window window)
{
	Window root, parent, *children = nullptr;
	unsigned int count = 0;
	Window bar = 0;
	if (!XQueryTree(display, window, &root, &parent, &children, &count))
		return 0;
	for (unsigned int i = 0; i < count; ++i)
	{
		char *name = nullptr;
		XWindowAttributes attributes;
		if (XFetchName(display, children[i], &name) && name && std::string(name) == "Menu bar" &&
		    XGetWindowAttributes(display, children[i], &attributes) && attributes.map_state == IsViewable)
			bar = children[i];
		if (name)
			XFree(name);
	}
	if (children)
		XFree(children);
	return bar;
}

// The height of the window's menu bar while it is shown, else 0.
inline int menuBarHeight(Display *display, Window window)
{
	Window bar = menuBarWindow(display, window);
	XWindowAttributes attributes;
	return bar && XGetWindowAttributes(display, bar, &attributes) ? attributes.height : 0;
}
} // namespace zel_test
