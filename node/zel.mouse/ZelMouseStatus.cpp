// The mouse tracker: one process-wide monitor that follows every pointer
// event of the application while the tracker has users, and the query that
// reads what it saw.
//
// The use count changes atomically on any thread; whoever moves it across 0
// asks the main thread to bring the monitor in line with the count, so uses
// and disuses racing from several threads always end with the monitor
// installed exactly while the count is above 0. The tracked values are
// atomics, written on the main thread and read anywhere (the two coordinates
// need not be read as a pair).
#include "ZelMouse.h"

#include "ZelApp.h"
#include "ZelDispatch.h"
#include "ZelGraphicsWindow.h"
#include "ZelLog.h"
#include "ZelNativeWindow.h"
#include "ZelRules.h"
#include "ZelWindowCoordinates.h"

#include <atomic>

namespace
{
std::atomic<int32_t> useCount{0};
uint64_t monitor = 0; // main thread
std::atomic<bool> tracking{false};
std::atomic<double> positionX{0}, positionY{0};
std::atomic<bool> leftButton{false}, middleButton{false}, rightButton{false};

constexpr uint64_t trackedMask = (1ull << ZelNativeEventLeftMouseDown) | (1ull << ZelNativeEventLeftMouseUp) |
                                 (1ull << ZelNativeEventRightMouseDown) | (1ull << ZelNativeEventRightMouseUp) |
                                 (1ull << ZelNativeEventMouseMoved) | (1ull << ZelNativeEventLeftMouseDragged) |
                                 (1ull << ZelNativeEventRightMouseDragged) | (1ull << ZelNativeEventOtherMouseDown) |
                                 (1ull << ZelNativeEventOtherMouseUp) | (1ull << ZelNativeEventOtherMouseDragged);

bool track(ZelNativeEvent &event)
{
	double x = event.x, y = event.y;
	if (event.window)
	{
		ZelNativeRect content = event.window->contentRect();
		x += content.x;
		y += content.y;
	}
	positionX = x;
	positionY = y;
	switch (event.type)
	{
	case ZelNativeEventLeftMouseDown:
		if (!ZelMouse_isResizing())
			leftButton = true;
		break;
	case ZelNativeEventRightMouseDown:
		if (!ZelMouse_isResizing())
			rightButton = true;
		break;
	case ZelNativeEventOtherMouseDown:
		if (!ZelMouse_isResizing())
			middleButton = true;
		break;
	case ZelNativeEventLeftMouseUp:
		leftButton = false;
		break;
	case ZelNativeEventRightMouseUp:
		rightButton = false;
		break;
	case ZelNativeEventOtherMouseUp:
		middleButton = false;
		break;
	default:
		break;
	}
	return true;
}

// Installs or removes the monitor as the count asks. Main thread.
void reconcile()
{
	ZEL_ASSERT_MAIN_THREAD();
	bool wanted = useCount > 0;
	if (wanted && !monitor)
	{
		double x, y;
		ZelNative_mouseLocation(&x, &y);
		positionX = x;
		positionY = y;
		leftButton = middleButton = rightButton = false;
		monitor = ZelNative_addLocalMonitor(trackedMask, track);
	}
	else if (!wanted && monitor)
	{
		ZelNative_removeLocalMonitor(monitor);
		monitor = 0;
	}
	tracking = monitor != 0;
}
} // namespace

void ZelMouseStatus_use(void)
{
	if (useCount.fetch_add(1) == 0)
	{
		ZelApp_init(true);
		ZelApp_executeOnMainThread(reconcile);
	}
}

void ZelMouseStatus_disuse(void)
{
	int32_t count = useCount;
	do
	{
		if (count <= 0)
		{
			ZEL_LOG("Warning: The mouse tracker was released more often than it was used.");
			return;
		}
	} while (!useCount.compare_exchange_weak(count, count - 1));
	if (count == 1)
		ZelApp_executeOnMainThread(reconcile);
}

bool ZelMouseStatus_isTracking(void)
{
	return tracking;
}

bool ZelMouse_getStatus(ZelPoint2d *position, ZelBoolean *pressed, ZelMouseButton button, ZelWindowReference window,
                        ZelModifierKey modifierKey, bool onlyIfActive)
{
	if (!position || !pressed)
		return false;
	if (onlyIfActive)
	{
		bool active = false;
		ZelApp_executeOnMainThread([&] { active = ZelNative_keyWindow() != nullptr; });
		if (!active)
			return false;
	}
	double x = positionX, y = positionY;
	bool inside = true;
	if (!window)
	{
		double height = 0;
		ZelApp_executeOnMainThread(
		    [&]
		    {
			    std::vector<ZelNativeScreen> screens = ZelNative_screens();
			    height = screens.empty() ? 0 : screens[0].frame.height;
		    });
		*position = ZelPoint2d_make((float)x, (float)(height - y));
	}
	else
	{
		if (!ZelWindowReference_isLive(window))
			return false;
		auto *graphicsWindow = static_cast<ZelGraphicsWindow *>(window);
		if (graphicsWindow->isFullScreen())
			*position = ZelMouse_convertFullScreenToZelCoordinates(window, &inside, x, y);
		else
		{
			ZelNativeRect content;
			bool isKey = false;
			ZelApp_executeOnMainThread(
			    [&]
			    {
				    content = graphicsWindow->native->contentRect();
				    isKey = graphicsWindow->native->isKey();
			    });
			*position = ZelMouse_convertWindowToZelCoordinates(window, &inside, x - content.x, y - content.y);
			inside = inside && isKey;
		}
		if (!inside && !*pressed)
			return true;
	}
	*pressed = false;
	uint64_t flags = ZelNative_currentModifierFlags();
	bool held;
	switch (button)
	{
	case ZelMouseButton_Left:
		held = leftButton;
		break;
	case ZelMouseButton_Middle:
		held = middleButton;
		break;
	case ZelMouseButton_Any:
		held = leftButton || middleButton || rightButton;
		break;
	case ZelMouseButton_Right:
		// A left press with Control held is a right press, whatever the key.
		if (leftButton && (flags & ZelModifierKey_ControlFlag))
		{
			*pressed = true;
			return true;
		}
		held = rightButton;
		break;
	default:
		return true;
	}
	*pressed = held && ZelModifierKey_doMacEventFlagsMatch(flags, modifierKey);
	return true;
}
