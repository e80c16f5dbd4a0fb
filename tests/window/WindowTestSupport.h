// Helpers of the window tests: an X server of the test's own (Xvfb on a free
// display number, optionally with openbox as its window manager), pumping the
// main thread until a condition holds, screenshots and window properties read
// on a connection of the test's own, and a draw callback with a known
// pattern.
#pragma once

#include "TestLimits.h"
#include "ZelApp.h"
#include "ZelDispatch.h"
#include "ZelEventLoop.h"
#include "ZelGlPool.h"
#include "ZelGraphicsWindow.h"
#include "ZelNativeWindow.h"
#include "ZelWindow.h"
#include "ZelTestMenuBar.h"
#include "ZelXvfb.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <functional>
#include <poll.h>
#include <spawn.h>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

extern char **environ;

namespace window_test
{
// Runs the main thread's work and the window system's events until `done`
// holds or `seconds` pass; true when it held.
inline bool pumpUntil(const std::function<bool()> &done, double seconds = zel_test::kHangMs / 1000.0)
{
	auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
	for (;;)
	{
		zel_dispatch_main_queue_drain();
		ZelNative_pumpEvents();
		if (done())
			return true;
		if (std::chrono::steady_clock::now() > deadline)
			return false;
		std::this_thread::sleep_for(std::chrono::milliseconds(2));
	}
}

// Starts a program with its output on /dev/null; its process id or -1.
inline pid_t spawn(const std::vector<std::string> &arguments)
{
	return zel_test::spawnQuietly(arguments);
}

// Runs a program (no shell) and returns what it printed, waiting at most
// `seconds`.
inline std::string capture(const std::vector<std::string> &arguments, double seconds = zel_test::kHangMs / 1000.0)
{
	int out[2];
	if (pipe(out) != 0)
		return "";
	std::vector<char *> argv = zel_test::argvOf(arguments);
	posix_spawn_file_actions_t actions;
	posix_spawn_file_actions_init(&actions);
	posix_spawn_file_actions_adddup2(&actions, out[1], 1);
	posix_spawn_file_actions_addclose(&actions, out[0]);
	pid_t pid;
	bool started = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ) == 0;
	posix_spawn_file_actions_destroy(&actions);
	close(out[1]);
	std::string text;
	auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
	pollfd p = {out[0], POLLIN, 0};
	while (started && std::chrono::steady_clock::now() < deadline && poll(&p, 1, 100) >= 0)
	{
		if (!(p.revents & (POLLIN | POLLHUP)))
			continue;
		char buffer[4096];
		ssize_t got = read(out[0], buffer, sizeof buffer);
		if (got <= 0)
			break;
		text.append(buffer, (size_t)got);
	}
	close(out[0]);
	if (started)
	{
		kill(pid, SIGTERM);
		waitpid(pid, nullptr, 0);
	}
	return text;
}

// Runs xdotool with these arguments and waits for it.
inline void xdotool(const std::vector<std::string> &arguments)
{
	std::vector<std::string> all = {"xdotool"};
	all.insert(all.end(), arguments.begin(), arguments.end());
	pid_t pid = spawn(all);
	if (pid > 0)
		waitpid(pid, nullptr, 0);
}

// An Xvfb of 1920x1080 on a display number it picks itself, with openbox on
// it when asked; stopped with the object.
class XServer
{
  public:
	explicit XServer(bool withWindowManager)
	{
		name = xvfb.display();
		if (name.empty())
			return;
		display = XOpenDisplay(name.c_str());
		if (display && withWindowManager)
		{
			openbox = spawn({"openbox", "--sm-disable", "--config-file", "/dev/null"});
			// Ready when it has announced itself.
			Atom check = XInternAtom(display, "_NET_SUPPORTING_WM_CHECK", False);
			auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(zel_test::kHangMs);
			while (!hasProperty(DefaultRootWindow(display), check) && std::chrono::steady_clock::now() < deadline)
				std::this_thread::sleep_for(std::chrono::milliseconds(5));
		}
	}
	~XServer()
	{
		if (display)
			XCloseDisplay(display);
		if (openbox > 0)
		{
			kill(openbox, SIGTERM);
			waitpid(openbox, nullptr, 0);
		}
	}
	bool ok() const { return display != nullptr; }

	bool hasProperty(Window window, Atom property)
	{
		Atom type;
		int format;
		unsigned long count, after;
		unsigned char *data = nullptr;
		bool found = XGetWindowProperty(display, window, property, 0, 1, False, AnyPropertyType, &type, &format, &count,
		                                &after, &data) == Success &&
		             type != None;
		if (data)
			XFree(data);
		return found;
	}

	// A property's items when it has the format asked for (8: chars, 32: longs,
	// as Xlib hands them out), read up to `length` 32-bit units; empty when
	// it is missing or of another format.
	template <typename Item>
	std::vector<Item> propertyItems(Window window, const char *property, long length, int wantedFormat)
	{
		std::vector<Item> values;
		Atom type;
		int format;
		unsigned long count = 0, after;
		unsigned char *data = nullptr;
		if (XGetWindowProperty(display, window, XInternAtom(display, property, False), 0, length, False,
		                       AnyPropertyType, &type, &format, &count, &after, &data) == Success &&
		    data && format == wantedFormat)
			values.assign((Item *)data, (Item *)data + count);
		if (data)
			XFree(data);
		return values;
	}

	std::vector<long> longs(Window window, const char *property)
	{
		return propertyItems<long>(window, property, 64, 32);
	}

	std::string text(Window window, const char *property)
	{
		std::vector<char> bytes = propertyItems<char>(window, property, 1024, 8);
		return std::string(bytes.begin(), bytes.end());
	}

	int menuBarHeight(Window window) { return zel_test::menuBarHeight(display, window); }

	// The window's content rectangle in root pixels: the window below its
	// menu bar.
	bool geometry(Window window, int &x, int &y, int &width, int &height)
	{
		XWindowAttributes attributes;
		if (!XGetWindowAttributes(display, window, &attributes))
			return false;
		int bar = menuBarHeight(window);
		Window child;
		XTranslateCoordinates(display, window, DefaultRootWindow(display), 0, bar, &x, &y, &child);
		width = attributes.width;
		height = attributes.height - bar;
		return true;
	}

	// The content's pixels as 0xRRGGBB, rows from the top.
	std::vector<uint32_t> screenshot(Window window, int width, int height)
	{
		std::vector<uint32_t> pixels;
		XImage *image = XGetImage(display, window, 0, menuBarHeight(window), width, height, AllPlanes, ZPixmap);
		if (!image)
			return pixels;
		for (int y = 0; y < height; ++y)
			for (int x = 0; x < width; ++x)
				pixels.push_back((uint32_t)XGetPixel(image, x, y) & 0xffffff);
		XDestroyImage(image);
		return pixels;
	}

	std::string name;
	Display *display = nullptr;

  private:
	zel_test::XvfbServer xvfb; // stopped after the connection and openbox
	pid_t openbox = -1;
};

// The test pattern: surface pixel (x, y), y counted from the bottom row.
inline uint32_t pattern(int x, int y)
{
	return (uint32_t)(((x * 7 + y) & 0xff) << 16 | (y & 0xff) << 8 | (x & 0xff));
}

// A draw callback's owner: draws the pattern at the size the layer asked for.
struct PatternOwner
{
	std::atomic<int> initCalls{0}, resizeCalls{0}, drawCalls{0}, emptyDrawCalls{0};
	std::atomic<unsigned> width{0}, height{0};
	std::atomic<float> scale{0};
	std::atomic<bool> drawNothing{false};

	static void init(void *self, float scale)
	{
		static_cast<PatternOwner *>(self)->initCalls++;
		static_cast<PatternOwner *>(self)->scale = scale;
	}
	static void updateBacking(void *self, float scale) { static_cast<PatternOwner *>(self)->scale = scale; }
	static void resize(void *self, unsigned w, unsigned h)
	{
		auto *owner = static_cast<PatternOwner *>(self);
		owner->width = w;
		owner->height = h;
		owner->resizeCalls++;
	}
	static ZelIoSurfaceHandle draw(void *self)
	{
		auto *owner = static_cast<PatternOwner *>(self);
		if (owner->drawNothing)
		{
			owner->emptyDrawCalls++;
			return nullptr;
		}
		unsigned w = owner->width, h = owner->height;
		ZelIoSurfaceHandle handle = nullptr;
		ZelGlContext_perform(
		    [&](CGLContextObj cgl_ctx)
		    {
			    GLuint texture;
			    handle = ZelIoSurfacePool_use(cgl_ctx, (unsigned short)w, (unsigned short)h, &texture);
		    });
		if (!handle)
			return nullptr;
		IOSurfaceRef surface = ZelIoSurfacePool_getIOSurfaceRef(handle);
		IOSurfaceLock(surface, 0, nullptr);
		auto *base = static_cast<uint8_t *>(IOSurfaceGetBaseAddress(surface));
		size_t stride = IOSurfaceGetBytesPerRow(surface);
		for (unsigned y = 0; y < h; ++y)
			for (unsigned x = 0; x < w; ++x)
			{
				uint32_t rgb = pattern((int)x, (int)y);
				uint8_t *p = base + y * stride + x * 4;
				p[0] = rgb & 0xff;
				p[1] = (rgb >> 8) & 0xff;
				p[2] = (rgb >> 16) & 0xff;
				p[3] = 0xff;
			}
		IOSurfaceUnlock(surface, 0, nullptr);
		owner->drawCalls++;
		return handle;
	}
};

// A shown window drawing the owner's pattern, retained for the test.
inline ZelGraphicsWindow *makePatternWindow(PatternOwner &owner)
{
	void *handle = ZelWindowOpenGl_make(PatternOwner::init, PatternOwner::updateBacking, PatternOwner::resize,
	                                    PatternOwner::draw, &owner);
	ZelRetain(handle);
	auto *window = static_cast<ZelGraphicsWindow *>(handle);
	if (window)
		pumpUntil([&] { return window->native->isVisible(); });
	return window;
}

// Closes the window, waits for the close's completion and drops the test's
// reference; false when the completion didn't run.
inline bool closeWindow(ZelGraphicsWindow *window)
{
	bool closed = false;
	ZelWindowOpenGl_close(window, [&] { closed = true; });
	bool done = pumpUntil([&] { return closed; });
	ZelRelease(window);
	return done;
}
} // namespace window_test
