// The mouse listeners: one local monitor per listener (two for the right
// button, whose second one takes left-button events with Control held), each
// handler a filter in front of the listener's callback. The click listener
// decides on its click queue, one double-click interval after each release;
// its decisions share a record with the context (ClickDecisions) that lives
// as long as the last of them, so stopping never has to wait for one on the
// main thread: it bumps the record's generation and a decision of an older
// generation does nothing.
#include "ZelMouse.h"

#include "ZelApp.h"
#include "ZelDispatch.h"
#include "ZelGraphicsWindow.h"
#include "ZelHeap.h"
#include "ZelLog.h"
#include "ZelNativeWindow.h"
#include "ZelRules.h"
#include "ZelTypeCommon.h"
#include "ZelWindowCoordinates.h"

#include <atomic>
#include <cmath>
#include <memory>
#include <mutex>

ZEL_MODULE_DETAILS(ZelMouse, "{\"title\":\"ZelMouse\","
                             "\"dependencies\":[\"ZelBoolean\",\"ZelGraphicsView\",\"ZelGraphicsWindow\","
                             "\"ZelModifierKey\",\"ZelMouseButton\",\"ZelPoint2d\",\"ZelWindow\","
                             "\"ZelWindowReference\",\"AppKit.framework\"]}")

namespace
{
// Event masks: one bit per event type.
constexpr uint64_t bit(ZelNativeEventType type)
{
	// The shift is done in 64 bits; with a plain int 1, a type number of 32 or more would be
	// undefined.
	return 1ull << type;
}
constexpr uint64_t leftDown = bit(ZelNativeEventLeftMouseDown), leftUp = bit(ZelNativeEventLeftMouseUp),
                   rightDown = bit(ZelNativeEventRightMouseDown), rightUp = bit(ZelNativeEventRightMouseUp),
                   moved = bit(ZelNativeEventMouseMoved), leftDragged = bit(ZelNativeEventLeftMouseDragged),
                   rightDragged = bit(ZelNativeEventRightMouseDragged), scrolled = bit(ZelNativeEventScrollWheel),
                   otherDown = bit(ZelNativeEventOtherMouseDown), otherUp = bit(ZelNativeEventOtherMouseUp),
                   otherDragged = bit(ZelNativeEventOtherMouseDragged), pressure = bit(ZelNativeEventPressure);
// Motion with a button held arrives as a drag type, so without the drag bits a moves listener
// would fall silent during a drag.
constexpr uint64_t movesMask = moved | leftDragged | rightDragged | otherDragged;

// The main mask of a listener for each button (left, middle, right, any);
// any other button value gets `otherwise`.
uint64_t maskFor(ZelMouseButton button, const uint64_t (&masks)[4], uint64_t otherwise = 0)
{
	// The button's number is the index, so each table must keep the order left, middle, right,
	// any. With the default `otherwise` an unlisted button gives mask 0, which selects no event
	// type.
	return button <= ZelMouseButton_Any ? masks[button] : otherwise;
}
const uint64_t dragMasks[4] = {leftDragged, otherDragged, rightDragged, leftDragged | rightDragged | otherDragged};
// Every entry carries the pressure bit, because the presses handler follows the pressure stage
// through the same monitor as the button events.
const uint64_t pressMasks[4] = {pressure | leftDown, pressure | otherDown, pressure | rightDown,
                                pressure | leftDown | rightDown | otherDown};
const uint64_t releaseMasks[4] = {leftUp, otherUp, rightUp, leftUp | rightUp | otherUp};

// The decisions of a click listener, shared with every decision in flight.
struct ClickDecisions
{
	// The queue is serial, so two decisions of one listener do not overlap when they read and
	// reset the pending count. The group counts the decisions scheduled but not yet finished,
	// which is what a stop waits on.
	dispatch_queue_t queue = dispatch_queue_create("zel.mouse.click", DISPATCH_QUEUE_SERIAL);
	dispatch_group_t group = dispatch_group_create();
	// The click count of the latest release; 0 once a decision fired.
	std::atomic<int32_t> pendingClickCount{0};
	// Bumped when the listener stops: older decisions do nothing.
	std::atomic<uint64_t> generation{0};
	// Held while a decision fires, so that a stop returns only after it.
	std::mutex firing;
	// Runs wherever the last shared pointer is dropped, possibly in a block on this very queue.
	// dispatch_release only gives up a reference, so the queue outlasts the block it is running.
	~ClickDecisions()
	{
		dispatch_release(queue);
		dispatch_release(group);
	}
};
} // namespace

// The state of one listener, and at the same time the list of what a stop has to undo: a nonzero
// monitor id, a set touchWindow, a set clicks record and the bound window are each undone on their
// own. A start function must fill in the fields for whatever it sets up.
struct ZelMouseContext
{
	// Monitor ids of the window system (0: none). Set by the start functions
	// (the monitor is added on the main thread), removed on the main thread.
	uint64_t monitor = 0;
	uint64_t secondaryMonitor = 0;
	std::shared_ptr<ClickDecisions> clicks;
	// The latest pressure stage the presses listener saw. Main thread.
	int32_t pressureStage = 0;
	// The window the listener is bound to, retained while it listens.
	ZelWindowReference window = nullptr;
	// Set only when triggers were really added to a view, so it doubles as the flag that they must
	// be removed. The four triggers are kept beside it because removing them takes the same four
	// values that were added.
	ZelWindowReference touchWindow = nullptr;
	ZelGraphicsViewTouchesTrigger touchesMoved = nullptr;
	ZelGraphicsViewZoomedTrigger zoomed = nullptr;
	ZelGraphicsViewSwipedTrigger swipedLeft = nullptr;
	ZelGraphicsViewSwipedTrigger swipedRight = nullptr;
};

namespace
{
// Frees the record alone. It removes no monitor and releases no window, so the listener has to be
// stopped before the last release; the presses handler also holds a raw pointer to the context.
void destroyContext(void *context)
{
	delete static_cast<ZelMouseContext *>(context);
}

// Liveness is asked before the cast, so callers never get a pointer to a window that is gone. Null
// comes back both for no window and for a dead one; callers that treat the two differently test
// the reference itself as well.
ZelGraphicsWindow *liveWindow(ZelWindowReference window)
{
	return window && ZelWindowReference_isLive(window) ? static_cast<ZelGraphicsWindow *>(window) : nullptr;
}

ZelNativeRect contentOf(ZelNativeWindow *window)
{
	return window ? window->contentRect() : ZelNativeRect();
}

bool modifiersMatch(const ZelNativeEvent &event, ZelModifierKey modifierKey)
{
	return ZelModifierKey_doMacEventFlagsMatch(event.modifierFlags, modifierKey);
}

// A monitor's handler that hands the events whose modifier keys match to
// `handle`, and every event on unchanged.
ZelNativeEventHandler withModifiers(ZelModifierKey modifierKey, std::function<void(const ZelNativeEvent &)> handle)
{
	return [modifierKey, handle](ZelNativeEvent &event)
	{
		if (modifiersMatch(event, modifierKey))
			handle(event);
		return true;
	};
}

// The position filter: whether an event's position is to be fired, and the
// position to fire. `screenX`, `screenY` is the pointer's location when the
// event was seen. Any thread (what needs the main thread goes there).
bool filterPosition(const ZelNativeEvent &event, ZelWindowReference window, ZelModifierKey modifierKey,
                    bool fireRegardless, double screenX, double screenY, ZelPoint2d *position)
{
	// A false answer does not mean that the position is untouched: it may have been written before
	// the pointer turned out to be outside. Callers use it only on true.
	if (!modifiersMatch(event, modifierKey))
		return false;
	bool inside = false;
	if (window)
	{
		// A dead window drops the event even with fireRegardless, since there is nothing left to
		// convert the position against.
		ZelGraphicsWindow *graphicsWindow = liveWindow(window);
		if (!graphicsWindow)
			return false;
		bool isKey = false;
		// The filter also runs on the click queue, where the window may not be asked directly. The
		// lambda fills a local by reference, which relies on the call returning only after it has
		// run.
		ZelApp_executeOnMainThread([&] { isKey = graphicsWindow->native->isKey(); });
		// Four cases, in this order: in full screen the pointer's screen location is used and the
		// event's own is ignored; an event of this window is already relative to it; an event of
		// another window, or one without a window while this one is not key, is dropped; the rest
		// are screen points.
		if (graphicsWindow->isFullScreen())
			*position = ZelMouse_convertFullScreenToZelCoordinates(window, &inside, screenX, screenY);
		else if (event.window == graphicsWindow->native)
			*position = ZelMouse_convertWindowToZelCoordinates(window, &inside, event.x, event.y);
		else if (event.window || !isKey)
			return false;
		else
		{
			// No window: the location is a screen point.
			ZelNativeRect content;
			// Taking off the content's origin makes the screen point relative to the window: with
			// the content at (100, 50), an event at (130, 90) becomes (30, 40).
			ZelApp_executeOnMainThread([&] { content = graphicsWindow->native->contentRect(); });
			*position =
			    ZelMouse_convertWindowToZelCoordinates(window, &inside, event.x - content.x, event.y - content.y);
		}
		// During a resize the pointer counts as outside. With fireRegardless the answer is true
		// anyway, so the question is skipped.
		if (!fireRegardless)
			inside = inside && !ZelMouse_isResizing();
	}
	else
	{
		// Without a window the result is a screen point with y flipped. An event at (10, 20) in a
		// window whose content starts at (100, 200) is at (110, 220); on a first screen 1080 high
		// that gives (110, 860). An event that belongs to no window leaves `inside` false and so
		// passes only with fireRegardless.
		double x = event.x, y = event.y, height = 0;
		ZelApp_executeOnMainThread(
		    [&]
		    {
			    if (event.window)
			    {
				    ZelNativeRect content = contentOf(event.window);
				    x += content.x;
				    y += content.y;
				    // The window under the pointer is the one X delivered the
				    // event to.
				    inside = dynamic_cast<ZelGraphicsWindow *>(event.window->delegate()) && content.contains(x, y);
			    }
			    height = ZelNative_firstScreenHeight();
		    });
		*position = ZelPoint2d_make((float)x, (float)(height - y));
	}
	return inside || fireRegardless;
}

// The pointer's location now, in screen points. Main thread.
void mouseLocation(double *x, double *y)
{
	ZEL_ASSERT_MAIN_THREAD();
	ZelNative_mouseLocation(x, y);
}

uint64_t addMonitor(uint64_t mask, ZelNativeEventHandler handler)
{
	// The id is written by the lambda on the main thread and is valid here because the call waits.
	// The handler is moved into the monitor, so the lambda can run only once.
	uint64_t id = 0;
	ZelApp_executeOnMainThread([&] { id = ZelNative_addLocalMonitor(mask, std::move(handler)); });
	return id;
}

// A handler that runs the position filter and fires the callback.
ZelNativeEventHandler positionHandler(ZelMouseCallback callback, ZelWindowReference window, ZelModifierKey modifierKey,
                                      bool fireRegardless)
{
	// Everything is captured by value because the handler outlives the start call. The window is
	// captured without a retain of its own: the reference taken by bindWindow keeps it until the
	// listener stops.
	return [callback, window, modifierKey, fireRegardless](ZelNativeEvent &event)
	{
		double screenX, screenY;
		mouseLocation(&screenX, &screenY);
		ZelPoint2d position;
		if (filterPosition(event, window, modifierKey, fireRegardless, screenX, screenY, &position))
			callback(position);
		return true;
	};
}

// A null trigger becomes a closure that does nothing, not an empty std::function, whose call would
// throw. So the handlers can call what they are given without a test. The force press is the
// exception, passed on empty so that its handler can skip the filter.
ZelMouseCallback wrap(ZelMousePositionTrigger trigger)
{
	if (!trigger)
		return [](ZelPoint2d) {};
	return [trigger](ZelPoint2d position) { trigger(position); };
}

// This retain is paired with the release at the end of ZelMouse_stopListening; a second start
// without a stop between them would overwrite the reference.
void bindWindow(ZelMouse context, ZelWindowReference window)
{
	ZelWindowReference_retain(window);
	context->window = window;
}

// Starts a listener whose handler is the position filter, with the right
// button's second monitor where the mask table has one.
void startPositionListener(ZelMouse context, ZelMouseCallback callback, ZelMouseButton button, uint64_t mask,
                           uint64_t secondaryMask, ZelWindowReference window, ZelModifierKey modifierKey,
                           bool fireRegardless)
{
	if (!context)
		return;
	// The window is bound before the monitor is added, because events can arrive as soon as the
	// monitor exists.
	bindWindow(context, window);
	context->monitor = addMonitor(mask, positionHandler(callback, window, modifierKey, fireRegardless));
	// The second monitor asks for Control in place of the caller's modifier key. Its mask holds
	// left-button types only and the main one right-button types, so one event cannot fire the
	// callback twice.
	if (button == ZelMouseButton_Right)
		context->secondaryMonitor =
		    addMonitor(secondaryMask, positionHandler(callback, window, ZelModifierKey_Control, fireRegardless));
}

// Fires the pointer's position once, as a moves listener starts.
void fireInitialEvent(const ZelMouseCallback &callback, ZelWindowReference window, ZelModifierKey modifierKey)
{
	// There is no event here whose flags could be checked, so a listener that demands a particular
	// key gets no initial call.
	if (!window || (modifierKey != ZelModifierKey_None && modifierKey != ZelModifierKey_Any))
		return;
	// ZelMouse_getStatus requires a use of the tracker, so one is held just around the query and
	// the callback.
	ZelMouseStatus_use();
	ZelPoint2d position = ZelPoint2d_make(0, 0);
	ZelBoolean pressed = false;
	ZelMouse_getStatus(&position, &pressed, ZelMouseButton_Any, window, ZelModifierKey_Any, false);
	// Like every other event of the listener, on the main thread.
	ZelApp_executeOnMainThread([&] { callback(position); });
	ZelMouseStatus_disuse();
}

// The click handler: notes the release's click count and schedules the
// decision one double-click interval later.
ZelNativeEventHandler clickHandler(std::shared_ptr<ClickDecisions> decisions, ZelMouseCallback single,
                                   ZelMouseCallback twice, ZelMouseCallback thrice, ZelWindowReference window,
                                   ZelModifierKey modifierKey)
{
	return withModifiers(
	    modifierKey,
	    [=](const ZelNativeEvent &event)
	    {
		    // Everything that depends on the moment of the release is taken now: count, pointer
		    // location and deadline. The decision runs later on another queue, when the pointer
		    // may be elsewhere.
		    int32_t count = event.clickCount;
		    double screenX, screenY;
		    mouseLocation(&screenX, &screenY);
		    // The interval is in seconds and dispatch wants nanoseconds: 0.5 becomes 500000000.
		    dispatch_time_t deadline =
		        dispatch_time(DISPATCH_TIME_NOW, (int64_t)std::llround(ZelNative_doubleClickInterval() * NSEC_PER_SEC));
		    // Stored before a callback is chosen, so a release with a count below 1 schedules
		    // nothing yet still voids the decisions that are pending. Counts above 3 share the
		    // triple-click callback.
		    decisions->pendingClickCount = count;
		    const ZelMouseCallback *chosen = count == 1 ? &single : count == 2 ? &twice : count > 2 ? &thrice : nullptr;
		    if (!chosen)
			    return;
		    // Remembered by value: the decision compares it with the record's current generation
		    // to learn whether the listener was stopped in between.
		    uint64_t generation = decisions->generation;
		    // The windows the decision reads stay alive until it has run.
		    ZelGraphicsWindow *eventWindow =
		        event.window ? liveWindow(dynamic_cast<ZelGraphicsWindow *>(event.window->delegate())) : nullptr;
		    ZelWindowReference_retain(eventWindow);
		    ZelWindowReference_retain(window);
		    // Entered before the block is scheduled, so a stop that waits on the group cannot miss
		    // it. The block has no early return, so each enter meets its leave.
		    dispatch_group_enter(decisions->group);
		    dispatch_after(deadline, decisions->queue,
		                   [=, trigger = *chosen]
		                   {
			                   // Traced for a double click: the first release stores 1, the second
			                   // stores 2 before the first decision is due. The first decision
			                   // finds 2 instead of 1 and does nothing; the second finds its own 2
			                   // and fires the double-click callback alone.
			                   int32_t expected = count;
			                   ZelPoint2d position;
			                   if (decisions->generation == generation && decisions->pendingClickCount == count &&
			                       filterPosition(event, window, modifierKey, false, screenX, screenY, &position))
			                   {
				                   // The filter has run before this lock is taken, because it may
				                   // wait for the main thread while a stop on the main thread
				                   // waits for the lock. The generation is tested again since a
				                   // stop may have come in between.
				                   std::lock_guard<std::mutex> lock(decisions->firing);
				                   if (decisions->generation == generation)
					                   trigger(position);
			                   }
			                   // Resets the count only if it is still this decision's own. In the
			                   // double-click case the first decision must leave the 2 in place,
			                   // or the second would find 0 and not fire.
			                   decisions->pendingClickCount.compare_exchange_strong(expected, 0);
			                   ZelWindowReference_release(window);
			                   ZelWindowReference_release(eventWindow);
			                   // Left last, so that a stop waiting on the group returns only after
			                   // the window references taken for this decision are given back.
			                   dispatch_group_leave(decisions->group);
		                   });
	    });
}
} // namespace

ZelMouse ZelMouse_make(void)
{
	ZelApp_init(true);
	auto *context = new ZelMouseContext;
	// The record is made with new, so it needs destroyContext, which deletes it; free would skip
	// the destructors of its members.
	ZelRegisterF(context, destroyContext, ZEL_SOURCE_PATH, __LINE__, "ZelMouse_make", "context");
	return context;
}

void ZelMouse_startListeningForMoves(ZelMouse context, ZelMousePositionTrigger trigger, ZelWindowReference window,
                                     ZelModifierKey modifierKey)
{
	ZelMouse_startListeningForMovesWithCallback(context, wrap(trigger), window, modifierKey);
}

void ZelMouse_startListeningForMovesWithCallback(ZelMouse context, ZelMouseCallback callback, ZelWindowReference window,
                                                 ZelModifierKey modifierKey)
{
	if (!context)
		return;
	// Moves fire wherever the pointer is, hence fireRegardless. The button is given as any, so no
	// second monitor is added and the secondary mask of 0 goes unused.
	startPositionListener(context, callback, ZelMouseButton_Any, movesMask, 0, window, modifierKey, true);
	// Comes after the monitor is in place, so no motion is lost between the initial position and
	// the first event.
	fireInitialEvent(callback, window, modifierKey);
}

void ZelMouse_startListeningForDeltas(ZelMouse context, ZelMousePositionTrigger trigger, ZelWindowReference window,
                                      ZelModifierKey modifierKey)
{
	// Checked before the window is bound, so a refused start leaves nothing to release.
	if (!context || !trigger)
		return;
	bindWindow(context, window);
	context->monitor =
	    addMonitor(movesMask, withModifiers(modifierKey,
	                                        [trigger, window](const ZelNativeEvent &event)
	                                        {
		                                        double dx = event.deltaX, dy = event.deltaY;
		                                        // Skipped only when both axes are practically still;
		                                        // a movement along one axis passes.
		                                        if (std::fabs(dx) < 0.0001 && std::fabs(dy) < 0.0001)
			                                        return;
		                                        if (!window)
		                                        {
			                                        trigger(ZelPoint2d_make((float)dx, (float)dy));
			                                        return;
		                                        }
		                                        // A movement has no position to filter, so the
		                                        // window test is made here. In full screen the
		                                        // pointer must be on the window's screen; otherwise
		                                        // the event must belong to this window, or to none
		                                        // while this one is key. Whether the pointer is over
		                                        // the content is not asked in the second case.
		                                        ZelGraphicsWindow *graphicsWindow = liveWindow(window);
		                                        if (!graphicsWindow)
			                                        return;
		                                        if (graphicsWindow->isFullScreen())
		                                        {
			                                        double x, y;
			                                        mouseLocation(&x, &y);
			                                        bool inside = false;
			                                        ZelMouse_convertFullScreenToZelCoordinates(window, &inside, x, y);
			                                        if (!inside)
				                                        return;
		                                        }
		                                        else if (event.window != graphicsWindow->native &&
		                                                 (event.window || !graphicsWindow->native->isKey()))
			                                        return;
		                                        trigger(ZelMouse_convertDeltaToZelCoordinates(window, dx, dy));
	                                        }));
}

void ZelMouse_startListeningForDrags(ZelMouse context, ZelMousePositionTrigger trigger, ZelMouseButton button,
                                     ZelWindowReference window, ZelModifierKey modifierKey)
{
	ZelMouse_startListeningForDragsWithCallback(context, wrap(trigger), button, window, modifierKey, true);
}

void ZelMouse_startListeningForDragsWithCallback(ZelMouse context, ZelMouseCallback callback, ZelMouseButton button,
                                                 ZelWindowReference window, ZelModifierKey modifierKey,
                                                 bool fireRegardless)
{
	// For the right button the main monitor takes right drags and the second one left drags with
	// Control. An unlisted button gives mask 0.
	startPositionListener(context, callback, button, maskFor(button, dragMasks), leftDragged, window, modifierKey,
	                      fireRegardless);
}

void ZelMouse_startListeningForPresses(ZelMouse context, ZelMousePositionTrigger pressed,
                                       ZelMousePositionTrigger forcePressed, ZelMouseButton button,
                                       ZelWindowReference window, ZelModifierKey modifierKey)
{
	ZelMouse_startListeningForPressesWithCallback(
	    context, wrap(pressed), forcePressed ? wrap(forcePressed) : ZelMouseCallback(), button, window, modifierKey);
}

void ZelMouse_startListeningForPressesWithCallback(ZelMouse context, ZelMouseCallback press,
                                                   ZelMouseCallback forcePress, ZelMouseButton button,
                                                   ZelWindowReference window, ZelModifierKey modifierKey)
{
	if (!context)
		return;
	bindWindow(context, window);
	// Button events go through the ordinary position handler; it is built once and copied into the
	// monitor's closure beside the pressure handling.
	ZelNativeEventHandler pressHandler = positionHandler(press, window, modifierKey, false);
	context->monitor =
	    addMonitor(maskFor(button, pressMasks, pressure),
	               [context, pressHandler, forcePress, window, modifierKey](ZelNativeEvent &event)
	               {
		               ZEL_ASSERT_MAIN_THREAD();
		               if (event.type != ZelNativeEventPressure)
			               return pressHandler(event);
		               // Fires on the step from stage 1 to 2 only: the stages 1, 2, 2, 1, 2 give
		               // two force presses, while a jump from 0 to 2 gives none.
		               if (context->pressureStage == 1 && event.stage == 2 && forcePress)
		               {
			               double screenX, screenY;
			               mouseLocation(&screenX, &screenY);
			               ZelPoint2d position;
			               if (filterPosition(event, window, modifierKey, false, screenX, screenY, &position))
				               forcePress(position);
		               }
		               // Stored even when the filter refused the position, so a rise made outside
		               // the content is not fired late once the pointer moves in.
		               context->pressureStage = event.stage;
		               return true;
	               });
	// This monitor takes left presses without the pressure bit, so the stage is followed by one
	// handler alone.
	if (button == ZelMouseButton_Right)
		context->secondaryMonitor = addMonitor(leftDown, positionHandler(press, window, ZelModifierKey_Control, false));
}

void ZelMouse_startListeningForReleases(ZelMouse context, ZelMousePositionTrigger trigger, ZelMouseButton button,
                                        ZelWindowReference window, ZelModifierKey modifierKey, bool fireRegardless)
{
	ZelMouse_startListeningForReleasesWithCallback(context, wrap(trigger), button, window, modifierKey, fireRegardless);
}

void ZelMouse_startListeningForReleasesWithCallback(ZelMouse context, ZelMouseCallback callback, ZelMouseButton button,
                                                    ZelWindowReference window, ZelModifierKey modifierKey,
                                                    bool fireRegardless)
{
	// As with drags, the right button's second monitor listens for left releases with Control.
	startPositionListener(context, callback, button, maskFor(button, releaseMasks), leftUp, window, modifierKey,
	                      fireRegardless);
}

void ZelMouse_startListeningForClicks(ZelMouse context, ZelMousePositionTrigger singleClick,
                                      ZelMousePositionTrigger doubleClick, ZelMousePositionTrigger tripleClick,
                                      ZelMouseButton button, ZelWindowReference window, ZelModifierKey modifierKey)
{
	if (!context)
		return;
	bindWindow(context, window);
	// Each start gets a fresh record. Decisions left over from a listener stopped on the main
	// thread hold the old one and cannot disturb the new count.
	context->clicks = std::make_shared<ClickDecisions>();
	ZelMouseCallback single = wrap(singleClick), twice = wrap(doubleClick), thrice = wrap(tripleClick);
	context->monitor = addMonitor(maskFor(button, releaseMasks),
	                              clickHandler(context->clicks, single, twice, thrice, window, modifierKey));
	// Both monitors share one record, so a right click and a left click with Control count as the
	// same button: a later release of either kind with a different count voids the earlier
	// decision.
	if (button == ZelMouseButton_Right)
		context->secondaryMonitor =
		    addMonitor(leftUp, clickHandler(context->clicks, single, twice, thrice, window, ZelModifierKey_Control));
}

void ZelMouse_startListeningForScrolls(ZelMouse context, ZelMousePositionTrigger trigger, ZelWindowReference window,
                                       ZelModifierKey modifierKey)
{
	ZelMouse_startListeningForScrollsWithCallback(context, wrap(trigger), window, modifierKey);
}

void ZelMouse_startListeningForScrollsWithCallback(ZelMouse context, ZelMouseCallback callback,
                                                   ZelWindowReference window, ZelModifierKey modifierKey)
{
	if (!context)
		return;
	bindWindow(context, window);
	context->monitor = addMonitor(
	    scrolled, withModifiers(modifierKey,
	                            [callback, window](const ZelNativeEvent &event)
	                            {
		                            float dx = (float)event.deltaX, dy = (float)event.deltaY;
		                            // The sign of x is turned and y is kept, so deltas of (3, 2)
		                            // are reported as (-3, 2).
		                            ZelPoint2d value = ZelPoint2d_make(-dx, dy);
		                            if (std::fabs(value.x) < 0.00001f && std::fabs(value.y) < 0.00001f)
			                            return;
		                            // With a window, only scrolls delivered to that very window
		                            // count; neither the pointer's position nor full screen is
		                            // looked at. A dead window gives null here and drops the
		                            // event.
		                            ZelGraphicsWindow *graphicsWindow = liveWindow(window);
		                            if (!window || (graphicsWindow && event.window == graphicsWindow->native))
			                            callback(value);
	                            }));
}

void ZelMouse_startListeningForPressureChanges(ZelMouse context, ZelMouseRealTrigger trigger, ZelMouseButton button,
                                               ZelModifierKey modifierKey)
{
	// No window is bound, so context->window stays null and the position of the pointer plays no
	// part.
	if (!context || !trigger)
		return;
	context->monitor =
	    addMonitor(pressure, withModifiers(modifierKey,
	                                       [trigger, button](const ZelNativeEvent &event)
	                                       {
		                                       // The buttons held are read at the time of the event
		                                       // as bits: 1 left, 2 right, 4 middle.
		                                       unsigned int held = ZelNative_pressedMouseButtons();
		                                       bool buttonHeld = button == ZelMouseButton_Any ||
		                                                         (button == ZelMouseButton_Left && (held & 1)) ||
		                                                         (button == ZelMouseButton_Right && (held & 2)) ||
		                                                         (button == ZelMouseButton_Middle && (held & 4));
		                                       // The value runs on across stages: pressure 0.4
		                                       // gives 0.4 at stage 1 and 1.4 at stage 2. The max
		                                       // keeps stage 0 from taking 1 off.
		                                       if (buttonHeld)
			                                       trigger((ZelReal)(float)((double)(float)event.pressure +
			                                                                std::max(event.stage - 1, 0)));
	                                       }));
}

void ZelMouse_startListeningForTouches(ZelMouse context, ZelGraphicsViewTouchesTrigger touchesMoved,
                                       ZelGraphicsViewZoomedTrigger zoomed, ZelGraphicsViewSwipedTrigger swipedLeft,
                                       ZelGraphicsViewSwipedTrigger swipedRight, ZelWindowReference window)
{
	if (!context)
		return;
	// The liveness test, the retain and the change to the view form one step on the main thread.
	// With a dead window or one without a content view the context stays idle, and a later stop
	// finds nothing to undo.
	ZelApp_executeOnMainThread(
	    [&]
	    {
		    ZelGraphicsWindow *graphicsWindow = liveWindow(window);
		    if (!graphicsWindow || !graphicsWindow->contentView)
			    return;
		    ZelWindowReference_retain(window);
		    context->touchWindow = window;
		    context->touchesMoved = touchesMoved;
		    context->zoomed = zoomed;
		    context->swipedLeft = swipedLeft;
		    context->swipedRight = swipedRight;
		    graphicsWindow->contentView->addTouchesMovedTrigger(touchesMoved, zoomed, swipedLeft, swipedRight);
	    });
}

void ZelMouse_stopListening(ZelMouse context)
{
	if (!context)
		return;
	// The monitors go first, so no further release can schedule a decision. Were the generation
	// raised before that, a release handled in between would carry the new number and could still
	// fire after the stop.
	ZelApp_executeOnMainThread(
	    [context]
	    {
		    // The second id is looked at only inside this test because it is set only along with
		    // the first. Zeroing both makes a repeated stop harmless.
		    if (context->monitor)
		    {
			    ZelNative_removeLocalMonitor(context->monitor);
			    context->monitor = 0;
			    if (context->secondaryMonitor)
			    {
				    ZelNative_removeLocalMonitor(context->secondaryMonitor);
				    context->secondaryMonitor = 0;
			    }
		    }
		    if (context->touchWindow)
		    {
			    // The view is reached only while the window is live; the reference taken at the
			    // start is given back either way.
			    if (ZelGraphicsWindow *graphicsWindow = liveWindow(context->touchWindow))
				    if (graphicsWindow->contentView)
					    graphicsWindow->contentView->removeTouchesMovedTrigger(
					        context->touchesMoved, context->zoomed, context->swipedLeft, context->swipedRight);
			    ZelWindowReference_release(context->touchWindow);
			    context->touchWindow = nullptr;
			    context->touchesMoved = nullptr;
			    context->zoomed = nullptr;
			    context->swipedLeft = context->swipedRight = nullptr;
		    }
	    });
	// The move empties the context's pointer, so another stop skips this part, while the local one
	// keeps the record alive through the lock and the wait.
	if (std::shared_ptr<ClickDecisions> decisions = std::move(context->clicks))
	{
		{
			// After this no decision fires; one firing now finishes first.
			std::lock_guard<std::mutex> lock(decisions->firing);
			++decisions->generation;
		}
		// Elsewhere than on the main thread (which a decision may be waiting
		// for), wait until the pending decisions have run.
		if (!zel_dispatch_is_main_thread())
			dispatch_group_wait(decisions->group, DISPATCH_TIME_FOREVER);
	}
	// Given up last, when the monitors whose handlers captured this window are gone. Decisions
	// still pending after a stop on the main thread hold their own references to it.
	ZelWindowReference window = context->window;
	context->window = nullptr;
	ZelWindowReference_release(window);
}
