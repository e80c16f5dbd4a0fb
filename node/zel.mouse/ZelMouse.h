// ZelMouse: listening to the mouse over the application's windows, and asking
// where the mouse is.
//
// A listener lives in one ZelMouse context. It adds a local event monitor
// (the window system's handler chain, ahead of the windows), so it sees only
// events delivered to this application, and never consumes one. For each
// event it checks the modifier keys, the window and whether the pointer is
// inside the window's content (in full screen: on the window's screen),
// converts the position to scene units (ZelWindowCoordinates.h) and fires
// its trigger function or callback:
// - moves, drags, presses, force presses, releases, clicks: the position, in
//   scene units when a window is given, else in screen points from the top
//   left of the main screen;
// - deltas and scrolls: the movement (deltas in scene units with a window);
// - pressure: the pressure plus the stage above the first (0 to 2);
// - touches: what the window's view fires.
// Modifier keys: an event counts when ZelModifierKey_doMacEventFlagsMatch of
// its flags and the listener's key holds. For the right button, a left-button
// event with Control held counts as a right-button event, whatever the key.
//
// Clicks are decided one double-click interval (0.5 s) after a release, and
// only when no later release changed the click count meanwhile: a double
// click fires the double-click trigger alone. Click triggers are called on
// the context's click queue "zel.mouse.click"; every other callback on the
// main thread, inside the event's handling.
//
// Ownership: ZelMouse_make gives a new, unowned record; the owner retains it,
// stops the listener, then releases it. A context holds one listener at a
// time (stop it before starting another kind). A listener keeps its window
// (retained) until it stops.
//
// Threads: start and stop from any thread but the click queue; both wait for
// the main thread, which adds and removes the monitors. Stopping on the main
// thread cancels pending click decisions and returns at once; elsewhere it
// also waits until the pending ones have run. No callback is called after
// ZelMouse_stopListening returns.
//
// Pressure comes from pens and tablets, touches from touch devices and
// magnification and swipes from pinch and swipe gestures, all through
// XInput 2 (the window system's ZelNativeInput). A force press has no source
// on X11: the pressure stage never goes past 1.
//
// The mouse tracker (ZelMouseStatus_use / _disuse, ZelMouse_getStatus)
// follows every pointer event of the application while it has users, so that
// the pointer's position and button state can be asked for at any time.
#pragma once

#include "ZelBoolean.h"
#include "ZelGraphicsView.h"
#include "ZelModifierKey.h"
#include "ZelMouseButton.h"
#include "ZelPoint2d.h"
#include "ZelReal.h"
#include "ZelWindowReference.h"

#include <functional>

extern "C"
{
	extern const char ZelMouse__moduleDetails[];
}

struct ZelMouseContext;
typedef ZelMouseContext *ZelMouse;

typedef void (*ZelMousePositionTrigger)(ZelPoint2d position);
typedef void (*ZelMouseRealTrigger)(ZelReal value);
// A closure the monitor keeps while the listener lives.
using ZelMouseCallback = std::function<void(ZelPoint2d position)>;

// A new idle context, registered with the heap, unowned. Readies the
// application's windowing (ZelApp_init(true)).
ZelMouse ZelMouse_make(void);

void ZelMouse_startListeningForMoves(ZelMouse context, ZelMousePositionTrigger trigger, ZelWindowReference window,
                                     ZelModifierKey modifierKey);
// Moves (and drags) also outside the content and during a live resize.
// Starting with a window and modifier key none or any fires the current
// position once at once (on the main thread, waiting for it), inside the
// window or not.
void ZelMouse_startListeningForMovesWithCallback(ZelMouse context, ZelMouseCallback callback, ZelWindowReference window,
                                                 ZelModifierKey modifierKey);
void ZelMouse_startListeningForDeltas(ZelMouse context, ZelMousePositionTrigger trigger, ZelWindowReference window,
                                      ZelModifierKey modifierKey);
void ZelMouse_startListeningForDrags(ZelMouse context, ZelMousePositionTrigger trigger, ZelMouseButton button,
                                     ZelWindowReference window, ZelModifierKey modifierKey);
// Without `fireRegardless`, only inside the content and while the system
// shows the application's cursor.
void ZelMouse_startListeningForDragsWithCallback(ZelMouse context, ZelMouseCallback callback, ZelMouseButton button,
                                                 ZelWindowReference window, ZelModifierKey modifierKey,
                                                 bool fireRegardless);
// `forcePressed` may be NULL.
void ZelMouse_startListeningForPresses(ZelMouse context, ZelMousePositionTrigger pressed,
                                       ZelMousePositionTrigger forcePressed, ZelMouseButton button,
                                       ZelWindowReference window, ZelModifierKey modifierKey);
// Presses only inside the content and while the system shows the
// application's cursor; a force press once per rise of the pressure stage
// from 1 to 2. `forcePress` may be empty.
void ZelMouse_startListeningForPressesWithCallback(ZelMouse context, ZelMouseCallback press,
                                                   ZelMouseCallback forcePress, ZelMouseButton button,
                                                   ZelWindowReference window, ZelModifierKey modifierKey);
void ZelMouse_startListeningForReleases(ZelMouse context, ZelMousePositionTrigger trigger, ZelMouseButton button,
                                        ZelWindowReference window, ZelModifierKey modifierKey, bool fireRegardless);
void ZelMouse_startListeningForReleasesWithCallback(ZelMouse context, ZelMouseCallback callback, ZelMouseButton button,
                                                    ZelWindowReference window, ZelModifierKey modifierKey,
                                                    bool fireRegardless);
// Any trigger may be NULL.
void ZelMouse_startListeningForClicks(ZelMouse context, ZelMousePositionTrigger singleClick,
                                      ZelMousePositionTrigger doubleClick, ZelMousePositionTrigger tripleClick,
                                      ZelMouseButton button, ZelWindowReference window, ZelModifierKey modifierKey);
// Scroll movement, x positive to the right and y upwards, unconverted.
void ZelMouse_startListeningForScrolls(ZelMouse context, ZelMousePositionTrigger trigger, ZelWindowReference window,
                                       ZelModifierKey modifierKey);
void ZelMouse_startListeningForScrollsWithCallback(ZelMouse context, ZelMouseCallback callback,
                                                   ZelWindowReference window, ZelModifierKey modifierKey);
void ZelMouse_startListeningForPressureChanges(ZelMouse context, ZelMouseRealTrigger trigger, ZelMouseButton button,
                                               ZelModifierKey modifierKey);
// The window's view fires the four (any may be NULL); no monitor is added.
void ZelMouse_startListeningForTouches(ZelMouse context, ZelGraphicsViewTouchesTrigger touchesMoved,
                                       ZelGraphicsViewZoomedTrigger zoomed, ZelGraphicsViewSwipedTrigger swipedLeft,
                                       ZelGraphicsViewSwipedTrigger swipedRight, ZelWindowReference window);
// Removes whatever the start function set up. Stopping an idle context does
// nothing.
void ZelMouse_stopListening(ZelMouse context);

// --- the mouse tracker

// Takes one use of the tracker; the first starts it (the position is read
// from the X pointer, no button counts as held). Any thread.
void ZelMouseStatus_use(void);
// Drops one use; the last stops it (position and buttons keep their last
// values). A disuse without a use is logged and ignored. Any thread.
void ZelMouseStatus_disuse(void);
// Whether the tracker follows the pointer now.
bool ZelMouseStatus_isTracking(void);

// Where the pointer is, and whether `button` is held under `modifierKey`.
// `pressed` comes in with what the caller reported last: with a window, a
// pointer outside it (or the window not focused) reports not pressed unless
// a press was already being reported, which goes on until its release.
// Without a window the position is in screen points from the top left of the
// main screen. With `onlyIfActive`, answers false (outputs untouched) while
// no window of the application has the focus. The caller holds a use of the
// tracker. Any thread.
bool ZelMouse_getStatus(ZelPoint2d *position, ZelBoolean *pressed, ZelMouseButton button, ZelWindowReference window,
                        ZelModifierKey modifierKey, bool onlyIfActive);
