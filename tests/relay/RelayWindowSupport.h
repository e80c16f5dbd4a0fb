// The relay with its window on an X server of the test's own: programs run
// to their end (xdotool, ffprobe), the relay's window found, its log read as
// it comes (a full pipe would hold the relay up) with the relay's own times.
#pragma once

#include "RelayTestSupport.h"
#include "ZelTestMenuBar.h"
#include "ZelXvfb.h"

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <cmath>
#include <dirent.h>

namespace relaytest
{

// Runs a program to its end (without a shell); its standard output.
inline std::string capture(const std::vector<std::string> &arguments)
{
	Child run(arguments);
	std::string out, line;
	while (run.readLine(line, 30000))
		out += line + "\n";
	run.wait(30000);
	return out;
}

inline std::string xdotool(const std::vector<std::string> &arguments)
{
	std::vector<std::string> all = {"/usr/bin/xdotool"};
	all.insert(all.end(), arguments.begin(), arguments.end());
	return capture(all);
}

// ffprobe's answer for the entries of the movie's video, as "key=value"
// lines.
inline std::string probe(const std::string &path, const std::string &entries)
{
	return capture({"/usr/bin/ffprobe", "-v", "error", "-select_streams", "v:0", "-count_packets", "-show_entries",
	                entries, "-of", "default=noprint_wrappers=1", path});
}

// The number after "key=" in ffprobe's lines, or -1.
inline double probed(const std::string &lines, const std::string &key)
{
	size_t at = lines.find(key + "=");
	return at == std::string::npos ? -1 : atof(lines.c_str() + at + key.size() + 1);
}

// The text between the first and the last double quote of a line.
inline std::string quotedText(const std::string &line)
{
	size_t first = line.find('"'), last = line.rfind('"');
	return first == std::string::npos || last <= first ? "" : line.substr(first + 1, last - first - 1);
}

inline std::vector<std::string> filesIn(const std::string &folder)
{
	std::vector<std::string> names;
	if (DIR *d = opendir(folder.c_str()))
	{
		while (dirent *e = readdir(d))
			if (e->d_name[0] != '.')
				names.push_back(e->d_name);
		closedir(d);
	}
	return names;
}

// Reads the relay's log for `ms`, or until a line holds `fragment`, or until
// the log ends: the line, or "".
inline std::string readLog(Relay &relay, long ms, const std::string &fragment = "")
{
	auto start = Clock::now();
	std::string line;
	for (long left = ms; left > 0; left = ms - msSince(start))
	{
		auto asked = Clock::now();
		if (!relay.child.readLine(line, left))
		{
			if (msSince(asked) < left)
				return ""; // the log ended before the time
			continue;
		}
		if (!fragment.empty() && line.find(fragment) != std::string::npos)
			return line;
	}
	return "";
}

// The relay's visible window, reading its log meanwhile; 0 when none shows
// within `ms`. (By its title too: its menu bar, a window of its own, has the
// relay's process id as well.)
inline unsigned long windowOf(Relay &relay, long ms)
{
	unsigned long window = 0;
	nditest::eventually(
	    [&]
	    {
		    readLog(relay, 100);
		    window = strtoul(xdotool({"search", "--all", "--onlyvisible", "--pid", std::to_string(relay.child.id()),
		                              "--name", "^ndi-relay-1080$"})
		                         .c_str(),
		                     nullptr, 10);
		    return window != 0;
	    },
	    ms);
	return window;
}

// Waits, reading the relay's log, until the receiver has a frame.
inline bool relaysAFrame(Relay &relay, TestReceiver &receiver, long ms)
{
	for (auto start = Clock::now(); msSince(start) < ms;)
	{
		if (!receiver.nextFrame(10).empty())
			return true;
		readLog(relay, 10);
	}
	return false;
}

// A rectangle of a window's pixels as the screen shows them (x, y in window
// pixels from its top-left corner), as 0xRRGGBB values row by row; empty
// when it can't be read.
inline std::vector<unsigned long> screenPixels(Display *display, unsigned long window, int x, int y, int width,
                                               int height)
{
	Window root = DefaultRootWindow(display), child;
	int rootX, rootY;
	if (width < 1 || height < 1 || !XTranslateCoordinates(display, window, root, x, y, &rootX, &rootY, &child))
		return {};
	XImage *image = XGetImage(display, root, rootX, rootY, (unsigned)width, (unsigned)height, AllPlanes, ZPixmap);
	if (!image)
		return {};
	std::vector<unsigned long> pixels;
	for (int row = 0; row < height; ++row)
		for (int column = 0; column < width; ++column)
			pixels.push_back(XGetPixel(image, column, row) & 0xFFFFFF);
	XDestroyImage(image);
	return pixels;
}

// The relay's window as the layout sees it: its content's size in pixels
// and the menu bar's height above it.
struct WindowLayout
{
	int width = 0, height = 0, bar = 0;

	static WindowLayout of(Display *display, unsigned long window)
	{
		WindowLayout layout;
		XWindowAttributes a;
		if (!XGetWindowAttributes(display, window, &a))
			return layout;
		layout.bar = zel_test::menuBarHeight(display, window);
		layout.width = a.width;
		layout.height = a.height - layout.bar;
		return layout;
	}
	// The window pixel row through the centre of a channel's button: the
	// layout puts the buttons on ten points evenly from the content's top
	// edge to its bottom edge, on the vertical centre line (in scene units,
	// the window 2 wide, y up); the button takes point `slot`.
	int buttonRow(const Channel &c) const
	{
		double h = 2.0 * height / width;
		double y = h / 2 - (c.slot - 1) * h / 9;
		return bar + static_cast<int>(std::lround(height / 2.0 - y * width / 2));
	}
	// Half the distance between two buttons' centres, in pixels.
	int halfSpacing() const { return height / 18; }
};

// Gives the window the focus, reading the relay's log meanwhile: keys sent
// after this go to it. False when it doesn't have it within `ms` (a window
// shown a moment ago may not take it yet: a key sent then goes elsewhere).
inline bool focus(Relay &relay, unsigned long window, long ms)
{
	return nditest::eventually(
	    [&]
	    {
		    xdotool({"windowfocus", std::to_string(window)});
		    readLog(relay, 10);
		    return strtoul(xdotool({"getwindowfocus"}).c_str(), nullptr, 10) == window;
	    },
	    ms);
}

// Starts recording the window with its key (the relay with ZEL_DEBUG=1): the
// relay's line that it records (once the movie is made), or "".
inline std::string startRecording(Relay &relay, unsigned long window, long ms)
{
	if (!focus(relay, window, ms))
		return "";
	xdotool({"key", "--clearmodifiers", "ctrl+alt+e"});
	return readLog(relay, ms, "Recording the window to \"");
}

} // namespace relaytest
