// ZelWindowReference: the port value that names a graphics window. It is the
// window's own pointer (the handle ZelWindowOpenGl_make returns), or NULL for
// no window; retaining the reference retains the window.
//
// The JSON form is {"pointer": address}, meaningful only inside this process.
// Reading it back is checked against the registry of live windows: only the
// address of a window that is open in this process now is a reference, every
// other form gives NULL with a warning. The queries answer neutral values for
// NULL and for a pointer that names no live window.
//
// Windows enter the registry when they are made and leave it on the main
// thread before they are destroyed. The content size, position and summary
// are read on the main thread (ZelApp_executeOnMainThread, so any thread may
// ask); focus and full-screen state are read on the calling thread from the
// window's atomics.
//
// Tests without a display stand in a window of their own: a heap-registered
// pointer plus a ZelWindowReferenceTarget (the C++ part below) added with
// ZelWindowReference_addLiveWindow. Every query then answers from it.
#pragma once

#include <json-c/json.h>
#include <stdbool.h>
#include <stdint.h>

#include "ZelDragEvent.h"
#include "ZelInteger.h"
#include "ZelPoint2d.h"
#include "ZelReal.h"
#include "ZelScreen.h"

#ifdef __cplusplus
extern "C"
{
#endif

	typedef void *ZelWindowReference;

	// The window itself (its argument).
	ZelWindowReference ZelWindowReference_make(void *window);
	// The live window whose address "pointer" holds, or NULL (also for a
	// missing member, absent JSON, or an address that names no live window,
	// with a warning). The window is retained while it is looked up and that
	// reference is dropped later on the main queue, so the caller has time to
	// retain it: like every value made from JSON it comes unowned.
	ZelWindowReference ZelWindowReference_makeFromJson(json_object *js);
	// NULL for NULL; else a new {"pointer": address}.
	json_object *ZelWindowReference_getJson(ZelWindowReference ref);
	json_object *ZelWindowReference_getInterprocessJson(ZelWindowReference ref);
	ZelWindowReference ZelWindowReference_makeFromString(const char *text);
	// The plain JSON text ("null" for NULL); the caller frees it.
	char *ZelWindowReference_getString(ZelWindowReference ref);
	char *ZelWindowReference_getInterprocessString(ZelWindowReference ref);
	// "No window", or "Title: “…”" with the window's title; the caller frees it.
	char *ZelWindowReference_getSummary(ZelWindowReference ref);
	void ZelWindowReference_retain(ZelWindowReference ref);
	void ZelWindowReference_release(ZelWindowReference ref);

	// The content's size in pixels and the backing scale factor it was
	// measured with; 0, 0 and 0 without a window. Out pointers may be NULL.
	void ZelWindowReference_getContentSize(ZelWindowReference ref, ZelInteger *pixelsWide, ZelInteger *pixelsHigh,
	                                       float *backingScaleFactor);
	// Pixels wide / pixels high (NaN without a window).
	ZelReal ZelWindowReference_getAspectRatio(ZelWindowReference ref);
	// The content's top-left corner in screen points, y measured downwards
	// from the top of the first screen; (0, height of the first screen)
	// without a window.
	ZelPoint2d ZelWindowReference_getPosition(ZelWindowReference ref);
	// Whether the window is the application's main window.
	bool ZelWindowReference_isFocused(ZelWindowReference ref);
	bool ZelWindowReference_isFullscreen(ZelWindowReference ref);
	// The screen the window is on (the value naming no display without a
	// window).
	ZelScreen ZelWindowReference_getScreen(ZelWindowReference ref);

	// Functions of one drag event, in the order entered, moved to, completed,
	// exited: added to (removed from) the window's four drag trigger sets.
	// Nothing happens without a window.
	typedef void (*ZelWindowReferenceDragCallback)(ZelDragEvent event);
	void ZelWindowReference_addDragCallbacks(ZelWindowReference ref, ZelWindowReferenceDragCallback entered,
	                                         ZelWindowReferenceDragCallback movedTo,
	                                         ZelWindowReferenceDragCallback completed,
	                                         ZelWindowReferenceDragCallback exited);
	void ZelWindowReference_removeDragCallbacks(ZelWindowReference ref, ZelWindowReferenceDragCallback entered,
	                                            ZelWindowReferenceDragCallback movedTo,
	                                            ZelWindowReferenceDragCallback completed,
	                                            ZelWindowReferenceDragCallback exited);

	extern const char ZelWindowReference__moduleDetails[];

#ifdef __cplusplus
}

#include <string>

// What the reference asks of a live window. The graphics window implements
// it; a test implements it to stand in a window without a display.
class ZelWindowReferenceTarget
{
  public:
	virtual ~ZelWindowReferenceTarget() = default;

	// Called on the main thread.
	virtual void getContentSize(int64_t *pixelsWide, int64_t *pixelsHigh, float *backingScaleFactor) = 0;
	virtual std::string getTitle() = 0;
	// The content's top-left corner, as ZelWindowReference_getPosition gives it.
	virtual ZelPoint2d getPosition() = 0;

	// Called on any thread while the registry is locked: must only read
	// atomics, never wait.
	virtual bool isFocused() = 0;
	virtual bool isFullScreen() = 0;

	// Called on the main thread; a stand-in window may leave them as they are.
	virtual bool getScreen(ZelScreen *) { return false; }
	virtual void addDragCallbacks(ZelWindowReferenceDragCallback, ZelWindowReferenceDragCallback,
	                              ZelWindowReferenceDragCallback, ZelWindowReferenceDragCallback)
	{
	}
	virtual void removeDragCallbacks(ZelWindowReferenceDragCallback, ZelWindowReferenceDragCallback,
	                                 ZelWindowReferenceDragCallback, ZelWindowReferenceDragCallback)
	{
	}
};

// Adds a live window: `ref` (a heap-registered pointer) answers through
// `target` (borrowed, until removed). Main thread, or a test's own thread.
void ZelWindowReference_addLiveWindow(ZelWindowReference ref, ZelWindowReferenceTarget *target);
// Removes it; from then on the pointer names no window. Same thread as the add.
void ZelWindowReference_removeLiveWindow(ZelWindowReference ref);
// Whether the pointer names a live window now.
bool ZelWindowReference_isLive(ZelWindowReference ref);
// Retains the window the pointer names when it is a live window now, in one
// step with the look-up (a window closing meanwhile is either not found or
// kept alive); false, and nothing retained, when it names none: another
// value made where a window was is no window. Any thread.
bool ZelWindowReference_retainIfLive(ZelWindowReference ref);
// The window system says how high the first screen is (in points), for the
// position of no window; NULL: 0. The function is called on the main thread.
void ZelWindowReference_setFirstScreenHeightFunction(double (*firstScreenHeight)(void));
#endif
