// Screen change notification: the counted watcher thread on the X server's
// RandR notifications, the mapping of what changed to the change flags, and
// the debounce that turns a burst of changes into one firing of the trigger
// set.
//
// The debounce timer is guarded by a mutex. Its handler detaches it (clears
// `timer`) under the mutex before it reads the list and fires, so a change
// reported while the handler runs either re-armed the timer before the
// handler read the list (and the list it fires is the newer one) or finds no
// timer and starts a new one: every change is followed by a notification.
#include "ZelScreenChange.h"

#include "ZelApp.h"
#include "ZelList_ZelScreen.h"
#include "ZelLog.h"
#include "ZelScreenCommon.h"
#include "ZelScreenCommonInternal.h"
#include "ZelTriggerSet.h"
#include "ZelThread.h"
#include "ZelTypeCommon.h"
#include "ZelX11.h"

#include <X11/extensions/Xrandr.h>

#include <poll.h>
#include <pthread.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <map>
#include <mutex>
#include <thread>

ZEL_MODULE_DETAILS(ZelScreenChange, "{\"title\":\"ZelScreenChange\","
                                    "\"dependencies\":[\"ZelApp\",\"ZelScreenCommon\",\"ZelList_ZelScreen\"]}")

using zel_screen::DisplayInfo;

namespace
{
using ScreenTriggerSet = ZelTriggerSet<ZelList_ZelScreen, ZelList_ZelScreen_retain, ZelList_ZelScreen_release>;

// Alive for the whole process (never destroyed, so a late timer cannot
// reach a destroyed set at exit).
ScreenTriggerSet &ZelScreen_callbacks()
{
	static auto *set = new ScreenTriggerSet;
	return *set;
}

std::atomic<int32_t> ZelScreen_useCount{0};

// ---- debounce

std::mutex timerMutex;
dispatch_source_t timer = nullptr;

void fireScreenList(dispatch_source_t firing)
{
	{
		std::lock_guard<std::mutex> lock(timerMutex);
		if (timer == firing)
			timer = nullptr;
	}
	ZelScreen_callbacks().fire(ZelScreen_getList());
	dispatch_source_cancel(firing);
}

void armDebounce()
{
	const dispatch_time_t when = dispatch_time(DISPATCH_TIME_NOW, 250 * NSEC_PER_MSEC);
	std::lock_guard<std::mutex> lock(timerMutex);
	if (timer)
	{
		dispatch_source_set_timer(timer, when, DISPATCH_TIME_FOREVER, 25 * NSEC_PER_MSEC);
		return;
	}
	dispatch_source_t made =
	    dispatch_source_create_timer(dispatch_get_global_queue(DISPATCH_QUEUE_PRIORITY_DEFAULT, 0));
	dispatch_source_set_timer(made, when, DISPATCH_TIME_FOREVER, 25 * NSEC_PER_MSEC);
	dispatch_source_set_event_handler(made, [made] { fireScreenList(made); });
	dispatch_source_set_cancel_handler(made, [made] { dispatch_release(made); });
	timer = made;
	dispatch_resume(made);
}

void logFlags(ZelInteger display, uint32_t flags)
{
	static const struct
	{
		uint32_t bit;
		const char *name;
	} names[] = {
	    {ZelScreenChange_BeginConfiguration, "BeginConfiguration"},
	    {ZelScreenChange_Moved, "Moved"},
	    {ZelScreenChange_SetMain, "SetMain"},
	    {ZelScreenChange_SetMode, "SetMode"},
	    {ZelScreenChange_Add, "Add"},
	    {ZelScreenChange_Remove, "Remove"},
	    {ZelScreenChange_Enabled, "Enabled"},
	    {ZelScreenChange_Disabled, "Disabled"},
	    {ZelScreenChange_Mirror, "Mirror"},
	    {ZelScreenChange_UnMirror, "UnMirror"},
	    {ZelScreenChange_DesktopShapeChanged, "DesktopShapeChanged"},
	};
	ZEL_LOG("display %llx, flags %x", (unsigned long long)display, flags);
	for (const auto &name : names)
		if (flags & name.bit)
			ZEL_LOG("    %s", name.name);
}

// ---- the watcher

// What changed between two readings of the displays, per display id.
std::map<ZelInteger, uint32_t> changesBetween(const std::vector<DisplayInfo> &before,
                                              const std::vector<DisplayInfo> &after)
{
	std::map<ZelInteger, uint32_t> changes;
	auto find = [](const std::vector<DisplayInfo> &displays, ZelInteger id) -> const DisplayInfo *
	{
		for (const DisplayInfo &d : displays)
			if (d.id == id)
				return &d;
		return nullptr;
	};
	for (const DisplayInfo &now : after)
	{
		const DisplayInfo *was = find(before, now.id);
		uint32_t flags = 0;
		if (!was)
			flags = ZelScreenChange_Add | ZelScreenChange_Enabled;
		else
		{
			if (was->x != now.x || was->y != now.y)
				flags |= ZelScreenChange_Moved;
			if (was->primary != now.primary)
				flags |= ZelScreenChange_SetMain;
			if (was->width != now.width || was->height != now.height || was->refreshRate != now.refreshRate ||
			    was->edid != now.edid || was->connector != now.connector)
				flags |= ZelScreenChange_SetMode;
		}
		if (flags)
			changes[now.id] |= flags | ZelScreenChange_DesktopShapeChanged;
	}
	for (const DisplayInfo &was : before)
		if (!find(after, was.id))
			changes[was.id] |= ZelScreenChange_Remove | ZelScreenChange_Disabled | ZelScreenChange_DesktopShapeChanged;
	if (!after.empty() && (before.empty() || before.front().id != after.front().id))
		changes[after.front().id] |= ZelScreenChange_SetMain;
	return changes;
}

class Watcher
{
  public:
	Watcher() : wake(eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK))
	{
		if (wake < 0)
		{
			ZEL_LOG("Error: Couldn't watch the displays for changes: %s", strerror(errno));
			return;
		}
		if (int error = zel_thread_make(thread, "ZelScreenWatch", [this] { run(); }))
		{
			ZEL_THREAD_NOT_MADE("ZelScreenWatch", error, "the displays are not watched for changes");
			return;
		}
		// Watching has begun once the thread has asked for the server's
		// notifications (or found it cannot).
		std::unique_lock<std::mutex> lock(readyMutex);
		readyChanged.wait(lock, [this] { return ready; });
	}

	~Watcher()
	{
		stop = true;
		if (wake >= 0)
		{
			uint64_t one = 1;
			if (write(wake, &one, sizeof one) < 0)
				ZEL_LOG("Warning: Couldn't wake the display watcher: %s", strerror(errno));
		}
		if (thread.joinable())
			thread.join();
		if (wake >= 0)
			close(wake);
	}

  private:
	void setReady()
	{
		std::lock_guard<std::mutex> lock(readyMutex);
		ready = true;
		readyChanged.notify_all();
	}

	void run()
	{
		Display *display = ZelX11_open();
		int eventBase = 0, errorBase = 0;
		if (!display || !XRRQueryExtension(display, &eventBase, &errorBase))
		{
			ZEL_DEBUG_LOG("No X display with RandR: display changes are not watched.");
			ZelX11_close(display);
			setReady();
			return;
		}
		XRRSelectInput(display, DefaultRootWindow(display),
		               RRScreenChangeNotifyMask | RRCrtcChangeNotifyMask | RROutputChangeNotifyMask |
		                   RROutputPropertyNotifyMask);
		std::vector<DisplayInfo> displays = zel_screen::queryDisplays(display);
		setReady();
		while (!stop)
		{
			bool notified = false;
			while (XPending(display) > 0)
			{
				XEvent event;
				XNextEvent(display, &event);
				XRRUpdateConfiguration(&event);
				notified =
				    notified || event.type == eventBase + RRScreenChangeNotify || event.type == eventBase + RRNotify;
			}
			if (ZelX11_isLost(display))
			{
				ZEL_LOG("Warning: Lost the X server; display changes are no longer watched.");
				break;
			}
			if (notified)
			{
				std::vector<DisplayInfo> now = zel_screen::queryDisplays(display);
				for (const auto &[id, flags] : changesBetween(displays, now))
					ZelScreen_reconfigurationCallback(id, flags, nullptr);
				displays = std::move(now);
				continue; // notifications may have come in while the displays were read
			}
			pollfd fds[2] = {{ConnectionNumber(display), POLLIN, 0}, {wake, POLLIN, 0}};
			if (poll(fds, 2, -1) < 0 && errno != EINTR)
			{
				ZEL_LOG("Error: Stopped watching the displays for changes: %s", strerror(errno));
				break;
			}
		}
		ZelX11_close(display);
	}

	const int wake;
	std::atomic<bool> stop{false};
	std::thread thread;
	std::mutex readyMutex;
	std::condition_variable readyChanged;
	bool ready = false;
};

// Starts or stops the watcher to match the use count. Serialised, so that a
// use and a disuse racing each other leave the watcher as the count says.
std::mutex watcherMutex;
Watcher *watcher = nullptr;

void matchWatcherToUseCount()
{
	std::lock_guard<std::mutex> lock(watcherMutex);
	bool wanted = ZelScreen_useCount.load() > 0;
	if (wanted && !watcher)
		watcher = new Watcher;
	else if (!wanted && watcher)
	{
		delete watcher;
		watcher = nullptr;
	}
}
} // namespace

void ZelScreen_use(void)
{
	if (ZelScreen_useCount.fetch_add(1) == 0)
	{
		ZelApp_init(false);
		matchWatcherToUseCount();
	}
}

void ZelScreen_disuse(void)
{
	int32_t count = ZelScreen_useCount.load();
	do
	{
		if (count <= 0)
		{
			ZEL_LOG("Error: Unbalanced ZelScreen_use() / _disuse() calls.");
			return;
		}
	} while (!ZelScreen_useCount.compare_exchange_weak(count, count - 1));
	if (count == 1)
		matchWatcherToUseCount();
}

void ZelScreen_addDevicesChangedTriggers(ZelScreenDevicesChangedTrigger trigger)
{
	if (!trigger)
	{
		ZEL_LOG("Error: A screen change trigger can't be NULL.");
		return;
	}
	ZelScreen_callbacks().addTrigger(trigger);
	// Held for the call, as fire holds what it hands on.
	ZelList_ZelScreen screens = ZelScreen_getList();
	ZelList_ZelScreen_retain(screens);
	trigger(screens);
	ZelList_ZelScreen_release(screens);
}

void ZelScreen_removeDevicesChangedTriggers(ZelScreenDevicesChangedTrigger trigger)
{
	ZelScreen_callbacks().removeTrigger(trigger);
}

void ZelScreen_reconfigurationCallback(ZelInteger display, uint32_t flags, void *)
{
	if (flags == ZelScreenChange_BeginConfiguration)
		return;
	if (ZelIsDebugEnabled())
		logFlags(display, flags);
	armDebounce();
}
