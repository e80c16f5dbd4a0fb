// The application shell: the application object, the main thread, menus,
// the application's name and where its installed files are.
#pragma once

#include <stdbool.h>

#ifdef __cplusplus
#include <functional>
#include <memory>
#include <string>
#include <vector>

extern "C"
{
#endif

	// Readies the application object. Any thread, as often as wanted: the first
	// call with `withWindows` false readies the display services, the first call
	// with true also the windowing; later calls do nothing. Once the running
	// composition was asked to stop, what is not readied yet is not.
	void ZelApp_init(bool withWindows);
	// Whether ZelApp_init(true) / ZelApp_init(any) has run.
	bool ZelApp_isInitialized(bool withWindows);

	// The application's name (the executable's file name); the caller frees it.
	char *ZelApp_getName(void);

	// A window shown while the application starts, or NULL: new windows go just
	// below it. Owned by the window system.
	extern void *ZelApp_splashWindow;
	// Seconds of a window's fade in and out.
	extern double ZelApp_windowFadeSeconds;
	// A new graphics window's content width in points, and the width against
	// which scene units are measured.
	extern int ZelGraphicsWindowDefaultWidth;

	// Folder paths, owned by the application shell (do not free); empty when
	// unset. The framework path is where the application's installed files are:
	// ZEL_FRAMEWORK_PATH when set, else the folder that holds the executable.
	// The runner framework path is ZEL_RUNNER_FRAMEWORK_PATH, else empty.
	const char *ZelGetFrameworkPath(void);
	const char *ZelGetRunnerFrameworkPath(void);
	// The working directory of the running composition, owned by the runtime.
	const char *ZelGetWorkingDirectory(void);
	// Runs `callback` when the composition ends.
	void ZelAddCompositionFiniCallback(void (*callback)(void));
	// When the running composition was asked to stop (a ZelLogGetTime()
	// reading), or infinity while it wasn't (or none runs).
	double ZelApp_getStopRequestTime(void);

#ifdef __cplusplus
}

// Runs `block` on the main thread and returns after it ran; in place when
// called on the main thread. While it waits for the main thread, the wait is
// named for the stop's watchdog as `what` ("the main thread, to close the
// window"), so that a stop held up there says where.
void ZelApp_executeOnMainThread(const std::function<void()> &block, const char *what = "the main thread");

// The window system plugs its own start-up in here: `initializer` runs once on
// the main thread for each kind of ZelApp_init (false, then true). Set it
// before the first ZelApp_init.
void ZelApp_setInitializer(std::function<void(bool withWindows)> initializer);

// Asks every running composition to stop, as SIGTERM does, saying why (a short
// phrase: "a close from the window manager"). Any thread.
void ZelApp_requestStop(const char *cause);
// Why the running composition was asked to stop ("a signal (SIGTERM)"), or ""
// while it wasn't, or the request did not say.
std::string ZelApp_getStopCause();

// The menu bar model. A window installs its own menus while it is in front and
// puts back the ones it replaced.
struct ZelAppMenuItem
{
	std::string title;
	std::string keyEquivalent; // such as "f" (with the command modifier), empty for none
	std::function<void()> action;
	std::vector<ZelAppMenuItem> submenu;
	bool enabled = true;
	bool checked = false;
	// The modifiers the key equivalent needs, in event-flag bits: command
	// 0x100000 (typed as Control on this platform), option 0x80000, shift
	// 0x20000.
	unsigned long keyEquivalentModifierMask = 0x100000;
};
using ZelAppMenu = std::shared_ptr<const std::vector<ZelAppMenuItem>>;

// Installs `items` as the menu bar and returns the menu installed before.
ZelAppMenu ZelApp_setMenuItems(std::vector<ZelAppMenuItem> items);
// Installs a menu kept from ZelApp_setMenuItems (NULL for none).
void ZelApp_setMenu(ZelAppMenu menu);
// The menu bar now installed (NULL for none).
ZelAppMenu ZelApp_getMenu();
#endif
