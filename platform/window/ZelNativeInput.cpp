#include "ZelNativeInput.h"

#include "ZelLog.h"
#include "ZelNativeInternal.h"
#include "ZelNativeModal.h"
#include "ZelRules.h"

#include <SDL2/SDL_syswm.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <utility>

ZelNativePressureAxis ZelNativeInput_pressureAxis(const XIDeviceInfo &device,
                                                  const std::function<std::string(Atom)> &atomName)
{
	for (int i = 0; i < device.num_classes; ++i)
	{
		const XIAnyClassInfo *any = device.classes[i];
		if (!any || any->type != XIValuatorClass)
			continue;
		const XIValuatorClassInfo *valuator = (const XIValuatorClassInfo *)any;
		if (valuator->label != None && atomName(valuator->label) == "Abs Pressure")
			return {valuator->number, valuator->min, valuator->max};
	}
	return {};
}

namespace
{
// The value of valuator `number` in an event, when the event carries it.
bool valuatorValue(const XIValuatorState &valuators, int number, double *value)
{
	if (number < 0 || number >= valuators.mask_len * 8 || !XIMaskIsSet(valuators.mask, number))
		return false;
	int index = 0;
	for (int i = 0; i < number; ++i)
		if (XIMaskIsSet(valuators.mask, i))
			++index;
	*value = valuators.values[index];
	return true;
}
} // namespace

std::vector<ZelNativeInputEvent> ZelNativeInputTranslator::translate(int evtype, const void *data)
{
	if (!data)
		return {};
	switch (evtype)
	{
	case XI_TouchBegin:
	case XI_TouchUpdate:
	case XI_TouchEnd:
		return touch(evtype, *(const XIDeviceEvent *)data);
	case XI_Motion:
	case XI_ButtonPress:
	case XI_ButtonRelease:
		return pressure(*(const XIDeviceEvent *)data);
	case XI_HierarchyChanged:
	{
		const XIHierarchyEvent &changed = *(const XIHierarchyEvent *)data;
		forgetDevices();
		std::vector<int> gone;
		for (int i = 0; changed.info && i < changed.num_info; ++i)
			if (changed.info[i].flags & (XIMasterRemoved | XISlaveRemoved | XIDeviceDisabled))
				gone.push_back(changed.info[i].deviceid);
		auto isGone = [&](int device) { return std::find(gone.begin(), gone.end(), device) != gone.end(); };
		return drop([&](const TouchKey &key, const Touch &t) { return isGone(key.first) || isGone(t.device); });
	}
	case XI_GesturePinchBegin:
	case XI_GesturePinchUpdate:
	case XI_GesturePinchEnd:
	{
		const XIGesturePinchEvent &pinch = *(const XIGesturePinchEvent *)data;
		std::vector<ZelNativeInputEvent> events;
		auto last = pinchScales.find(pinch.deviceid);
		if (evtype != XI_GesturePinchBegin && last != pinchScales.end() && last->second > 0 &&
		    !(pinch.flags & XIGesturePinchEventCancelled) && pinch.scale != last->second)
		{
			ZelNativeInputEvent event;
			event.kind = ZelNativeInputEvent::Magnify;
			event.window = pinch.event;
			event.value = pinch.scale / last->second - 1;
			events.push_back(event);
		}
		if (evtype == XI_GesturePinchEnd)
			pinchScales.erase(pinch.deviceid);
		else
			pinchScales[pinch.deviceid] = pinch.scale;
		return events;
	}
	case XI_GestureSwipeBegin:
	case XI_GestureSwipeUpdate:
	case XI_GestureSwipeEnd:
	{
		const XIGestureSwipeEvent &swipe = *(const XIGestureSwipeEvent *)data;
		std::pair<double, double> &moved = swipeMovements[swipe.deviceid];
		if (evtype == XI_GestureSwipeBegin)
			moved = {0, 0};
		moved.first += swipe.delta_x;
		moved.second += swipe.delta_y;
		if (evtype != XI_GestureSwipeEnd)
			return {};
		std::pair<double, double> total = moved;
		swipeMovements.erase(swipe.deviceid);
		// A swipe counts when it went more sideways than up or down; the
		// fingers moving left make a swipe to the left.
		if ((swipe.flags & XIGestureSwipeEventCancelled) || std::fabs(total.first) <= std::fabs(total.second))
			return {};
		ZelNativeInputEvent event;
		event.kind = ZelNativeInputEvent::Swipe;
		event.window = swipe.event;
		event.value = total.first < 0 ? 1 : -1;
		return {event};
	}
	default:
		return {};
	}
}

std::vector<ZelNativeInputEvent> ZelNativeInputTranslator::touch(int evtype, const XIDeviceEvent &event)
{
	TouchKey key{event.sourceid, (uint64_t)(uint32_t)event.detail};
	auto found = touches.find(key);
	if (found == touches.end())
	{
		if (evtype != XI_TouchBegin)
			return {};
		found = touches.emplace(key, Touch{}).first;
	}
	Touch &changed = found->second;
	changed.window = event.event;
	changed.device = event.deviceid;
	changed.touch.id = (uint64_t)(uint32_t)event.detail;
	changed.touch.x = event.event_x;
	changed.touch.y = event.event_y;
	changed.touch.phase = evtype == XI_TouchBegin ? ZelNativeTouchPhase::Began
	                      : evtype == XI_TouchEnd ? ZelNativeTouchPhase::Ended
	                                              : ZelNativeTouchPhase::Moved;
	ZelNativeInputEvent out;
	out.kind = ZelNativeInputEvent::Touches;
	out.window = event.event;
	for (auto &[otherKey, other] : touches)
	{
		if (other.window != event.event)
			continue;
		ZelNativeTouch t = other.touch;
		if (otherKey != key)
			t.phase = ZelNativeTouchPhase::Stationary;
		out.touches.push_back(t);
	}
	if (evtype == XI_TouchEnd)
		touches.erase(key);
	return {out};
}

std::vector<ZelNativeInputEvent> ZelNativeInputTranslator::pressure(const XIDeviceEvent &event)
{
	auto found = axes.find(event.sourceid);
	if (found == axes.end())
		found = axes.emplace(event.sourceid, lookup ? lookup(event.sourceid) : ZelNativePressureAxis{}).first;
	const ZelNativePressureAxis &axis = found->second;
	double raw;
	if (axis.number < 0 || !valuatorValue(event.valuators, axis.number, &raw))
		return {};
	double value = axis.max > axis.min ? (raw - axis.min) / (axis.max - axis.min) : raw;
	value = std::isfinite(value) ? std::clamp(value, 0.0, 1.0) : 0.0;
	auto last = lastPressures.find(event.sourceid);
	if (last != lastPressures.end() && last->second == value)
		return {};
	lastPressures[event.sourceid] = value;
	ZelNativeInputEvent out;
	out.kind = ZelNativeInputEvent::Pressure;
	out.window = event.event;
	out.value = value;
	out.stage = value > 0 ? 1 : 0;
	out.x = event.event_x;
	out.y = event.event_y;
	out.modifierState = (unsigned int)event.mods.effective;
	return {out};
}

void ZelNativeInputTranslator::forgetDevices()
{
	axes.clear();
	lastPressures.clear();
}

std::vector<ZelNativeInputEvent> ZelNativeInputTranslator::dropWindow(Window window)
{
	return drop([&](const TouchKey &, const Touch &t) { return t.window == window; });
}

// One report for each window that loses touches: its lost touches ended,
// the others stationary. The lost ones are forgotten.
std::vector<ZelNativeInputEvent>
ZelNativeInputTranslator::drop(const std::function<bool(const TouchKey &, const Touch &)> &lost)
{
	std::vector<Window> windows;
	for (const auto &[key, t] : touches)
		if (lost(key, t) && std::find(windows.begin(), windows.end(), t.window) == windows.end())
			windows.push_back(t.window);
	std::vector<ZelNativeInputEvent> events;
	for (Window window : windows)
	{
		ZelNativeInputEvent out;
		out.kind = ZelNativeInputEvent::Touches;
		out.window = window;
		for (const auto &[key, t] : touches)
			if (t.window == window)
			{
				ZelNativeTouch reported = t.touch;
				reported.phase = lost(key, t) ? ZelNativeTouchPhase::Ended : ZelNativeTouchPhase::Stationary;
				out.touches.push_back(reported);
			}
		events.push_back(std::move(out));
	}
	std::erase_if(touches, [&](const auto &entry) { return lost(entry.first, entry.second); });
	return events;
}

bool ZelNativePressLedger::admit(Kind kind, uint64_t id, Phase phase, bool modal)
{
	switch (phase)
	{
	case Phase::Press:
		if (modal)
			return false;
		held.insert({kind, id});
		return true;
	case Phase::Release:
		return held.erase({kind, id}) > 0 || !modal;
	case Phase::Motion:
	default:
		return !modal;
	}
}

bool ZelNativePressLedger::isHeld(Kind kind, uint64_t id) const
{
	return held.count({kind, id}) > 0;
}

void ZelNativePressLedger::forget(Kind kind, const std::function<bool(uint64_t)> &lost)
{
	std::erase_if(held,
	              [&](const std::pair<Kind, uint64_t> &press) { return press.first == kind && lost(press.second); });
}

// --- the window system's side

namespace
{
struct Input
{
	Display *sdlDisplay = nullptr;
	bool setUp = false;
	int opcode = -1;
	bool touches = false, gestures = false;
	std::vector<ZelNativeInputEvent> pending;
	ZelNativeInputTranslator translator{lookUpPressureAxis};
	// The X button event SDL is about to turn into its own: where it was, in
	// pixels of window `buttonWindow` (0: none is pending).
	Window buttonWindow = 0;
	int buttonX = 0, buttonY = 0;
	// Keys already held when a window of ours took the focus (X keycodes, as
	// the server's keymap notice after the focus gives them), until they are
	// let go; and whether the X key press SDL is about to turn into its own
	// is one of them.
	char heldBeforeFocus[32] = {};
	bool keyHeldBeforeFocus = false;
	// The presses the windows were given, so that their releases reach them
	// during a modal session too.
	ZelNativePressLedger ledger;
	// The window (X id) that kept the pointer as it lost the focus while a
	// button was held, until the release (0: none).
	Window pointerKeeper = 0;

	static ZelNativePressureAxis lookUpPressureAxis(int deviceId)
	{
		Display *x = ZelNative_system().x;
		int count = 0;
		XIDeviceInfo *devices = XIQueryDevice(x, deviceId, &count);
		ZelNativePressureAxis axis;
		if (devices && count > 0)
			axis = ZelNativeInput_pressureAxis(devices[0],
			                                   [x](Atom atom)
			                                   {
				                                   char *name = XGetAtomName(x, atom);
				                                   std::string text = name ? name : "";
				                                   if (name)
					                                   XFree(name);
				                                   return text;
			                                   });
		if (devices)
			XIFreeDeviceInfo(devices);
		return axis;
	}
};

Input &input()
{
	static Input state;
	return state;
}

// Where an X button event happened, when it is one (else nothing is
// written).
bool buttonPlace(const XEvent &event, int opcode, Window *window, int *x, int *y)
{
	if (event.type == ButtonPress || event.type == ButtonRelease)
	{
		*window = event.xbutton.window;
		*x = event.xbutton.x;
		*y = event.xbutton.y;
		return true;
	}
	const XGenericEventCookie &cookie = event.xcookie;
	if (cookie.type == GenericEvent && cookie.extension == opcode && cookie.data &&
	    (cookie.evtype == XI_ButtonPress || cookie.evtype == XI_ButtonRelease))
	{
		const XIDeviceEvent &button = *(const XIDeviceEvent *)cookie.data;
		*window = button.event;
		*x = (int)button.event_x;
		*y = (int)button.event_y;
		return true;
	}
	return false;
}

// SDL places a press or release where its last motion left the pointer,
// and it hears no motion while an open menu holds the pointer on our own
// connection: the first click after the menu closed came where the menu's
// title had been clicked. SDL hands the X button event here just before it
// sends its own, so that one is given the X event's place.
void placeButton(Input &in, SDL_MouseButtonEvent &button)
{
	Window window = in.buttonWindow;
	in.buttonWindow = 0;
	if (!window || button.which == SDL_TOUCH_MOUSEID)
		return;
	ZelNativeWindow *owner = ZelNative_system().windowForSdl(button.windowID);
	if (!owner || owner->state->xid != window)
		return;
	button.x = in.buttonX;
	button.y = in.buttonY;
}

// A key held down repeats, and its repeats go to whichever window has the
// focus. SDL forgets the keys held when its window loses the focus, so a key
// held since before the focus came back arrives as a new press: a window
// brought back while Ctrl+M is held would take it as a new Ctrl+M, and
// minimise itself again. The server's keymap notice, sent right after the
// focus comes, tells which keys were held then; their presses count as
// repeats until they are let go.
void heldKeys(Input &in, const XEvent &x)
{
	in.keyHeldBeforeFocus = false;
	switch (x.type)
	{
	case KeymapNotify:
		memcpy(in.heldBeforeFocus, x.xkeymap.key_vector, sizeof in.heldBeforeFocus);
		break;
	case KeyPress:
	case KeyRelease:
	{
		unsigned code = x.xkey.keycode;
		if (code / 8 >= sizeof in.heldBeforeFocus)
			break;
		char bit = (char)(1 << (code % 8));
		bool held = (in.heldBeforeFocus[code / 8] & bit) != 0;
		if (x.type == KeyRelease)
			in.heldBeforeFocus[code / 8] &= (char)~bit;
		else
			in.keyHeldBeforeFocus = held;
		break;
	}
	default:
		break;
	}
}

// SDL's events that are input given to a window: dropped while a modal
// session runs, but for the releases, which the ledger lets through when
// their presses went on.
const SDL_EventType inputEvents[] = {
    SDL_KEYDOWN,     SDL_KEYUP,           SDL_TEXTEDITING,   SDL_TEXTINPUT,    SDL_TEXTEDITING_EXT,
    SDL_MOUSEMOTION, SDL_MOUSEBUTTONDOWN, SDL_MOUSEBUTTONUP, SDL_MOUSEWHEEL,   SDL_FINGERDOWN,
    SDL_FINGERUP,    SDL_FINGERMOTION,    SDL_DOLLARGESTURE, SDL_DOLLARRECORD, SDL_MULTIGESTURE,
};

bool isInput(uint32_t type)
{
	return std::find(std::begin(inputEvents), std::end(inputEvents), type) != std::end(inputEvents);
}

bool isRelease(uint32_t type)
{
	return type == SDL_MOUSEBUTTONUP || type == SDL_KEYUP;
}

// SDL hands every X event it reads to this filter while the event's data is
// still there; the XI2 records are translated and kept for delivery, the
// place of a button event is kept for SDL's event made from it, every other
// system event is dropped (nothing else asks for them). While a modal
// session runs, input other than releases goes no further than here; the
// translator still follows the touches, and what it gives is sorted out on
// delivery.
int filterSdlEvent(void *, SDL_Event *event)
{
	Input &in = input();
	if (ZelNative_isInModalSession() && isInput(event->type) && !isRelease(event->type))
		return 0;
	if (event->type == SDL_MOUSEBUTTONDOWN || event->type == SDL_MOUSEBUTTONUP)
		placeButton(in, event->button);
	if (event->type == SDL_KEYDOWN && std::exchange(in.keyHeldBeforeFocus, false))
		event->key.repeat = 1;
	if (event->type != SDL_SYSWMEVENT)
		return 1;
	const SDL_SysWMmsg *message = event->syswm.msg;
	in.buttonWindow = 0;
	if (!message || message->subsystem != SDL_SYSWM_X11)
		return 0;
	const XEvent &x = message->msg.x11.event;
	heldKeys(in, x);
	buttonPlace(x, in.opcode, &in.buttonWindow, &in.buttonX, &in.buttonY);
	const XGenericEventCookie &cookie = x.xcookie;
	if (cookie.type == GenericEvent && cookie.extension == in.opcode && cookie.data)
		for (ZelNativeInputEvent &translated : in.translator.translate(cookie.evtype, cookie.data))
			in.pending.push_back(std::move(translated));
	return 0;
}

// A touch by its window and id, as the ledger knows it.
uint64_t touchKey(Window window, uint64_t id)
{
	return (uint64_t)window << 32 | (id & 0xffffffffu);
}

// The touches of a report that go on (ZelNativePressLedger): outside a
// modal session all of them, during one the ends of touches that went on,
// with the others that went on (stationary). None when no change of one
// that goes on is in it.
std::vector<ZelNativeTouch> admittedTouches(Input &in, const ZelNativeInputEvent &event)
{
	using Ledger = ZelNativePressLedger;
	bool modal = ZelNative_isInModalSession();
	std::vector<ZelNativeTouch> touches;
	bool changed = false;
	for (const ZelNativeTouch &touch : event.touches)
	{
		uint64_t key = touchKey(event.window, touch.id);
		bool admitted;
		switch (touch.phase)
		{
		case ZelNativeTouchPhase::Began:
			admitted = in.ledger.admit(Ledger::Kind::Touch, key, Ledger::Phase::Press, modal);
			break;
		case ZelNativeTouchPhase::Ended:
			admitted = in.ledger.admit(Ledger::Kind::Touch, key, Ledger::Phase::Release, modal);
			break;
		case ZelNativeTouchPhase::Moved:
			admitted = in.ledger.admit(Ledger::Kind::Touch, key, Ledger::Phase::Motion, modal);
			break;
		case ZelNativeTouchPhase::Stationary:
		default:
			if (!modal || in.ledger.isHeld(Ledger::Kind::Touch, key))
				touches.push_back(touch);
			continue;
		}
		changed = changed || admitted;
		if (admitted)
			touches.push_back(touch);
	}
	if (!changed)
		touches.clear();
	return touches;
}

void deliver(const ZelNativeInputEvent &event)
{
	Input &in = input();
	ZelNativeWindow *window = ZelNative_system().windowForX(event.window);
	std::vector<ZelNativeTouch> admitted;
	if (event.kind == ZelNativeInputEvent::Touches)
	{
		// Followed also for a window we no longer have: its ends are heard.
		admitted = admittedTouches(in, event);
		if (admitted.empty())
			return;
	}
	else if (ZelNative_isInModalSession())
		return; // a pinch, a swipe, a change of pressure: motion
	if (!window)
		return;
	// Event places are from the top of the X window, which holds the menu
	// bar above the content; the view's y runs up from the content's bottom.
	double scale = window->backingScaleFactor();
	double height = window->contentRect().height;
	double bar = window->state->menuBarPixels;
	ZelNativeWindowDelegate *delegate = window->delegate();
	switch (event.kind)
	{
	case ZelNativeInputEvent::Touches:
	{
		if (!delegate)
			return;
		std::vector<ZelNativeTouch> touches = std::move(admitted);
		for (ZelNativeTouch &touch : touches)
		{
			touch.x /= scale;
			touch.y = height - (touch.y - bar) / scale;
		}
		delegate->nativeWindowTouches(touches);
		return;
	}
	case ZelNativeInputEvent::Magnify:
		if (delegate)
			delegate->nativeWindowMagnify(event.value);
		return;
	case ZelNativeInputEvent::Swipe:
		if (delegate)
			delegate->nativeWindowSwipe(event.value);
		return;
	case ZelNativeInputEvent::Pressure:
	{
		ZelNativeEvent pressure;
		pressure.type = ZelNativeEventPressure;
		pressure.window = window;
		pressure.x = event.x / scale;
		pressure.y = height - (event.y - bar) / scale;
		pressure.modifierFlags = ZelNative_modifierFlagsOfState(event.modifierState);
		pressure.pressure = event.value;
		pressure.stage = event.stage;
		pressure.timestamp = ZelLogGetTime();
		ZelNative_injectEvent(pressure);
		return;
	}
	}
}
} // namespace

namespace
{
void setUp(Input &in, Display *sdlDisplay)
{
	if (!sdlDisplay)
		return;
	SDL_SetEventFilter(filterSdlEvent, nullptr);
	SDL_EventState(SDL_SYSWMEVENT, SDL_ENABLE);
	int event, error;
	if (!XQueryExtension(sdlDisplay, "XInputExtension", &in.opcode, &event, &error))
	{
		in.opcode = -1;
		return;
	}
	// The version this client speaks decides which events the server sends
	// it; asking for 2.4 keeps SDL's 2.2 events as they are.
	int major = 2, minor = 4;
	if (XIQueryVersion(sdlDisplay, &major, &minor) != Success || major < 2)
	{
		in.opcode = -1;
		return;
	}
	in.sdlDisplay = sdlDisplay;
	in.touches = minor >= 2;
	in.gestures = minor >= 4;
	// Devices coming and going, heard on our own connection.
	ZelNativeSystem &s = ZelNative_system();
	int ownMajor = 2, ownMinor = 0;
	if (XIQueryVersion(s.x, &ownMajor, &ownMinor) == Success)
	{
		unsigned char bits[XIMaskLen(XI_LASTEVENT)] = {};
		XISetMask(bits, XI_HierarchyChanged);
		XIEventMask mask = {XIAllDevices, (int)sizeof bits, bits};
		XISelectEvents(s.x, s.root, &mask, 1);
	}
	ZEL_DEBUG_LOG("XInput %d.%d: touches %s, gestures %s.", major, minor, in.touches ? "on" : "off",
	              in.gestures ? "on" : "off");
}
} // namespace

void ZelNativeInput_selectOnWindow(Display *sdlDisplay, Window window)
{
	Input &in = input();
	if (!in.setUp)
	{
		in.setUp = true;
		setUp(in, sdlDisplay);
	}
	if (!in.sdlDisplay || !window || (!in.touches && !in.gestures))
		return;
	// Selecting replaces the client's mask for the device, so SDL's own
	// events are kept in it.
	unsigned char bits[XIMaskLen(XI_LASTEVENT)] = {};
	int count = 0;
	XIEventMask *selected = XIGetSelectedEvents(in.sdlDisplay, window, &count);
	for (int i = 0; selected && i < count; ++i)
		if (selected[i].deviceid == XIAllMasterDevices)
			memcpy(bits, selected[i].mask, std::min((size_t)selected[i].mask_len, sizeof bits));
	if (selected)
		XFree(selected);
	if (in.touches)
		for (int type : {XI_TouchBegin, XI_TouchUpdate, XI_TouchEnd})
			XISetMask(bits, type);
	if (in.gestures)
		for (int type : {XI_GesturePinchBegin, XI_GesturePinchUpdate, XI_GesturePinchEnd, XI_GestureSwipeBegin,
		                 XI_GestureSwipeUpdate, XI_GestureSwipeEnd})
			XISetMask(bits, type);
	XIEventMask mask = {XIAllMasterDevices, (int)sizeof bits, bits};
	XISelectEvents(in.sdlDisplay, window, &mask, 1);
	XFlush(in.sdlDisplay);
}

int ZelNativeInput_deliverPending(void)
{
	ZEL_ASSERT_MAIN_THREAD();
	Input &in = input();
	std::vector<ZelNativeInputEvent> events;
	events.swap(in.pending);
	for (const ZelNativeInputEvent &event : events)
		deliver(event);
	return (int)events.size();
}

void ZelNativeInput_discardQueued(void)
{
	ZEL_ASSERT_MAIN_THREAD();
	for (SDL_EventType type : inputEvents)
		if (!isRelease(type))
			SDL_FlushEvent(type);
	// The records kept for delivery are sorted out there, as the session
	// has it.
	input().buttonWindow = 0;
}

bool ZelNativeInput_admit(ZelNativePressLedger::Kind kind, uint64_t id, ZelNativePressLedger::Phase phase)
{
	ZEL_ASSERT_MAIN_THREAD();
	return input().ledger.admit(kind, id, phase, ZelNative_isInModalSession());
}

bool ZelNativeInput_handleOwnEvent(XEvent &event)
{
	Input &in = input();
	if (event.type != GenericEvent || in.opcode < 0 || event.xcookie.extension != in.opcode)
		return false;
	if (event.xcookie.evtype != XI_HierarchyChanged)
		return true;
	Display *x = ZelNative_system().x;
	if (!XGetEventData(x, &event.xcookie))
	{
		in.translator.forgetDevices();
		return true;
	}
	std::vector<ZelNativeInputEvent> events = in.translator.translate(event.xcookie.evtype, event.xcookie.data);
	XFreeEventData(x, &event.xcookie);
	for (const ZelNativeInputEvent &lost : events)
		deliver(lost);
	return true;
}

void ZelNativeInput_windowLostTouches(Window window)
{
	for (const ZelNativeInputEvent &lost : input().translator.dropWindow(window))
		deliver(lost);
}

// SDL takes the pointer while a button is held (its capture of the mouse),
// and lets it go when its window loses the keyboard focus: the release would
// then go to the window under the pointer (a dialog that took the focus),
// and SDL, which never sees it, would keep the button pressed and drop its
// next press. X's own grab of a press keeps the pointer for the window until
// the release: the window takes the pointer back, on our own connection (SDL
// lets go of any grab of its own whenever the pointer enters its window, as
// it does when a grab begins), and hands SDL the buttons' events as they
// come, until none is held.
void ZelNativeInput_windowLostFocus(ZelNativeWindow *window)
{
	ZEL_ASSERT_MAIN_THREAD();
	Input &in = input();
	ZelNativeSystem &s = ZelNative_system();
	if (in.pointerKeeper || !s.sdlDisplay || ZelNative_displayLost() || SDL_GetMouseState(nullptr, nullptr) == 0)
		return;
	SDL_Window *pressed = SDL_GetMouseFocus();
	ZelNativeWindow *keeper = pressed ? s.windowForSdl(SDL_GetWindowID(pressed)) : nullptr;
	if (!keeper)
		keeper = window;
	// SDL's own grab ends first (its request may still wait on its
	// connection).
	XSync(s.sdlDisplay, False);
	int grabbed = XGrabPointer(s.x, keeper->state->xid, False, ButtonPressMask | ButtonReleaseMask, GrabModeAsync,
	                           GrabModeAsync, None, None, CurrentTime);
	if (grabbed == GrabSuccess)
		in.pointerKeeper = keeper->state->xid;
	ZEL_DEBUG_LOG("A button is held as the window loses the focus: the pointer %s kept for its release (status %d).",
	              grabbed == GrabSuccess ? "is" : "couldn't be", grabbed);
}

bool ZelNativeInput_handleKeptPointer(XEvent &event)
{
	Input &in = input();
	if (!in.pointerKeeper || (event.type != ButtonPress && event.type != ButtonRelease) ||
	    event.xbutton.window != in.pointerKeeper)
		return false;
	ZelNativeSystem &s = ZelNative_system();
	XEvent forwarded = event;
	XSendEvent(s.x, in.pointerKeeper, False, event.type == ButtonPress ? ButtonPressMask : ButtonReleaseMask,
	           &forwarded);
	// The state is the buttons' before this event.
	unsigned int buttons = event.xbutton.state & (Button1Mask | Button2Mask | Button3Mask | Button4Mask | Button5Mask);
	if (event.type == ButtonRelease && event.xbutton.button >= Button1 && event.xbutton.button <= Button5)
		buttons &= ~(Button1Mask << (event.xbutton.button - Button1));
	if (event.type == ButtonRelease && buttons == 0)
	{
		XUngrabPointer(s.x, CurrentTime);
		in.pointerKeeper = 0;
	}
	XFlush(s.x);
	return true;
}

void ZelNativeInput_forgetWindow(Window window)
{
	Input &in = input();
	if (in.pointerKeeper == window)
	{
		XUngrabPointer(ZelNative_system().x, CurrentTime);
		in.pointerKeeper = 0;
	}
	in.translator.dropWindow(window);
	in.ledger.forget(ZelNativePressLedger::Kind::Touch, [&](uint64_t key) { return key >> 32 == (uint64_t)window; });
}
