// SDL's waits for the server's word about a window, bounded.
//
// SDL's X11 backend waits with XIfEvent, without a bound, for the MapNotify of
// a window it shows (SDL_ShowWindow, and SDL_RestoreWindow of a window that
// is not mapped) and for the UnmapNotify of one it hides (SDL_HideWindow, and
// SDL_DestroyWindow of a window it thinks shown). Neither comes for a window
// another client destroyed before or during the wait, nor the MapNotify while
// a window manager does not map the window (stopped, hung): the main thread
// then waits for ever, and with it the program's stop. Whether SDL waits at
// all for a window that is gone depends on what XGetWindowAttributes leaves
// in a reply it never got.
//
// So each such call runs watched: from a timer's thread the watch looks every
// 50 ms whether the window is gone (the pump found it destroyed, or its
// DestroyNotify waits on our connection), and once it is, or once the call
// has waited ZelNative_sdlWaitSeconds, it gives SDL what it waits for: the
// notification, sent to SDL's connection (a synthetic event to a window that
// connection made for this, which SDL's own dispatch ignores should it come
// after the wait). For a window that is there and shown as asked, the server's
// own notification ends the wait first and the watch never sends anything.
#include "ZelNativeInternal.h"

#include "ZelDispatch.h"
#include "ZelLog.h"
#include "ZelRules.h"

#include <memory>
#include <mutex>

namespace
{
constexpr uint64_t kLookEveryNanoseconds = 50 * NSEC_PER_MSEC;

// A window of SDL's connection that nothing maps: a synthetic event sent to it
// with no mask goes to that connection, whatever it selected. Made on the main
// thread with the first watched call; lives with the connection.
Window sdlsOwnWindow()
{
	ZEL_ASSERT_MAIN_THREAD();
	static Window window = 0;
	ZelNativeSystem &s = ZelNative_system();
	if (!window && s.sdlDisplay)
	{
		XSetWindowAttributes attributes = {};
		window = XCreateWindow(s.sdlDisplay, DefaultRootWindow(s.sdlDisplay), -1, -1, 1, 1, 0, 0, InputOnly,
		                       CopyFromParent, 0, &attributes);
		XFlush(s.sdlDisplay);
	}
	return window;
}

// Whether a DestroyNotify of `window` waits in our connection's queue or on
// its socket: looked at, left for the pump.
Bool isDestroyOf(Display *, XEvent *event, XPointer found)
{
	auto *seen = reinterpret_cast<std::pair<Window, bool> *>(found);
	if (event->type == DestroyNotify && event->xdestroywindow.window == seen->first)
		seen->second = true;
	return False;
}

struct Watch
{
	std::mutex mutex;
	bool over = false; // the call returned, or what it waits for was sent
	ZelNativeWindow *window = nullptr;
	ZelNativeAwaited awaited = ZelNativeAwaited::map;
	Window target = 0; // SDL's own window
	double started = 0;

	// On the timer's thread: sends what the call waits for once the window
	// is gone or the call has waited too long.
	void look()
	{
		std::lock_guard<std::mutex> lock(mutex);
		if (over || ZelNative_displayLost())
			return;
		ZelNativeSystem &s = ZelNative_system();
		ZelNativeWindow::State &st = *window->state;
		std::pair<Window, bool> seen(st.xid, false);
		XEvent peeked;
		XCheckIfEvent(s.x, &peeked, isDestroyOf, reinterpret_cast<XPointer>(&seen));
		bool gone = st.destroyed || seen.second;
		if (!gone && ZelLogGetTime() < started + ZelNative_sdlWaitSeconds)
			return;
		if (!gone)
			ZEL_LOG("Warning: The window manager has not %s the window within %g s; the program goes on.",
			        awaited == ZelNativeAwaited::map ? "shown" : "hidden", ZelNative_sdlWaitSeconds);
		XEvent event = {};
		if (awaited == ZelNativeAwaited::map)
		{
			event.xmap.type = MapNotify;
			event.xmap.event = target;
			event.xmap.window = st.xid;
		}
		else
		{
			event.xunmap.type = UnmapNotify;
			event.xunmap.event = target;
			event.xunmap.window = st.xid;
		}
		XSendEvent(s.x, target, False, NoEventMask, &event);
		XFlush(s.x);
		over = true;
	}
};
} // namespace

void ZelNative_callSdlThatWaits(ZelNativeWindow *window, ZelNativeAwaited awaited, const std::function<void()> &call)
{
	ZEL_ASSERT_MAIN_THREAD();
	Window target = sdlsOwnWindow();
	if (!target)
	{
		call();
		return;
	}
	auto watch = std::make_shared<Watch>();
	watch->window = window;
	watch->awaited = awaited;
	watch->target = target;
	watch->started = ZelLogGetTime();
	// The first look at once: a window the pump found destroyed already is
	// given what SDL waits for before it begins to wait.
	dispatch_source_t timer =
	    dispatch_source_create_timer(dispatch_get_global_queue(DISPATCH_QUEUE_PRIORITY_DEFAULT, 0));
	dispatch_source_set_timer(timer, dispatch_time(DISPATCH_TIME_NOW, 0), kLookEveryNanoseconds,
	                          kLookEveryNanoseconds / 10);
	dispatch_source_set_event_handler(timer, [watch] { watch->look(); });
	dispatch_resume(timer);
	call();
	{
		// From here on the watch touches nothing: the window may go.
		std::lock_guard<std::mutex> lock(watch->mutex);
		watch->over = true;
	}
	dispatch_source_cancel(timer);
	dispatch_release(timer);
}
