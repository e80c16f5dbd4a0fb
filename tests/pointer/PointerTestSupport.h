// Helpers of the pointer tests: a graphics window on the test's own X server
// (the window tests' helpers), injected mouse events, and recorders of what
// listeners fire.
#pragma once

#include "WindowFixture.h"

#include "ZelGraphicsWindow.h"
#include "ZelHeap.h"
#include "ZelNativeWindow.h"
#include "ZelWindow.h"

#include <mutex>
#include <vector>

namespace pointer_test
{
using namespace window_test;

// An event as the window system would deliver it.
inline ZelNativeEvent mouseEvent(ZelNativeEventType type, ZelNativeWindow *window, double x, double y,
                                 uint64_t flags = 0, int clickCount = 0)
{
	ZelNativeEvent event;
	event.type = type;
	event.window = window;
	event.x = x;
	event.y = y;
	event.modifierFlags = flags;
	event.clickCount = clickCount;
	return event;
}

// Values a listener fired, from any thread.
template <typename T> class Recorder
{
  public:
	void add(T value)
	{
		std::lock_guard<std::mutex> lock(mutex);
		values.push_back(value);
	}
	std::vector<T> all()
	{
		std::lock_guard<std::mutex> lock(mutex);
		return values;
	}
	size_t count() { return all().size(); }
	void clear()
	{
		std::lock_guard<std::mutex> lock(mutex);
		values.clear();
	}
	std::function<void(T)> callback()
	{
		return [this](T value) { add(value); };
	}

  private:
	std::mutex mutex;
	std::vector<T> values;
};

// A window drawing the pattern, retained by the caller, shown, focused and
// drawn once.
inline ZelGraphicsWindow *openFocusedWindow(PatternOwner &owner)
{
	ZelGraphicsWindow *window = makePatternWindow(owner);
	if (window)
		pumpUntil([&] { return window->native->isKey() && owner.drawCalls > 0; });
	return window;
}

// The root-window pixel where an event has this location in the window's
// content (points from its lower-left corner, the top row at y = height).
inline void rootPoint(ZelGraphicsWindow *window, double x, double y, int *rootX, int *rootY)
{
	int px, py, pw, ph;
	ZelNativeRect content = window->native->contentRect();
	ZelNative_rectToRoot({content.x + x, content.y + y - 1, 1, 1}, &px, &py, &pw, &ph);
	*rootX = px;
	*rootY = py;
}
} // namespace pointer_test
