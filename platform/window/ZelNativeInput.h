// XInput 2 over the window system's windows: touches, pinch and swipe
// gestures, and the pressure of pens and tablets.
//
// SDL selects XI2 motion and touches on each of its windows on its own
// connection. A window takes the touch selection of one client only, and a
// client that selects XI2 pointer events gets no core ones, so everything
// here goes through SDL's client: the selection is widened there with the
// gesture events (only where the server speaks XI 2.4; an older server gets
// nothing new selected), and the records are read in SDL's system-event
// filter, the one place where their data still exists. No pointer event is
// added to the selection, so SDL's mouse stays as it was. Pressure comes
// from the XI2 motion SDL already takes: the valuator labelled "Abs
// Pressure" of the device that moved.
//
// The same filter gives each of SDL's button events the place of the X
// event it was made from: SDL would take the place of its last motion,
// and it hears none while a menu of ours holds the pointer.
//
// ZelNativeInputTranslator turns XI2 records into the window's events and
// holds no X connection, so that tests feed it synthesized records. The
// rest (selection, filter, delivery) runs on the main thread.
#pragma once

#include "ZelNativeWindow.h"

#include <X11/Xlib.h>
#include <X11/extensions/XInput2.h>

#include <functional>
#include <map>
#include <set>
#include <string>
#include <utility>
#include <vector>

// Where a device reports its pressure: the valuator's number (-1: no
// pressure valuator) and its range.
struct ZelNativePressureAxis
{
	int number = -1;
	double min = 0, max = 0;
};

// The pressure valuator of a device: the one labelled "Abs Pressure"
// (`atomName` names a label atom).
ZelNativePressureAxis ZelNativeInput_pressureAxis(const XIDeviceInfo &device,
                                                  const std::function<std::string(Atom)> &atomName);

// What one XI2 record means for a window (X window id `window`). Positions
// are window pixels from the top-left corner.
struct ZelNativeInputEvent
{
	enum Kind
	{
		Touches,  // `touches`: every touch on the window after a change
		Magnify,  // `value`: the change of scale since the last one (0.1: 10% larger)
		Swipe,    // `value`: 1 for a swipe to the left, -1 to the right
		Pressure, // `value` 0..1 and `stage` (1 while pressed), at (x, y)
	} kind = Touches;
	Window window = 0;
	std::vector<ZelNativeTouch> touches;
	double value = 0;
	int stage = 0;
	double x = 0, y = 0;
	unsigned int modifierState = 0; // X key and button state bits
};

class ZelNativeInputTranslator
{
  public:
	// Answers where a slave device reports pressure; asked once per device
	// until forgetDevices.
	using AxisLookup = std::function<ZelNativePressureAxis(int deviceId)>;
	explicit ZelNativeInputTranslator(AxisLookup lookup) : lookup(std::move(lookup)) {}

	// One XI2 record: its event type (XI_TouchBegin, ...) and its data as
	// XGetEventData gives it (borrowed). Records of other types give nothing.
	// A touch is followed from its XI_TouchBegin; later records of a touch
	// not followed (one its window lost) give nothing. XI_HierarchyChanged
	// forgets the pressure valuators, and a device removed or disabled takes
	// its touches with it: their windows hear them end.
	std::vector<ZelNativeInputEvent> translate(int evtype, const void *data);
	// Devices came or went: their pressure valuators are asked again.
	void forgetDevices();
	// The window lost its touches (it was unmapped or destroyed): they are
	// reported ended, once, and forgotten.
	std::vector<ZelNativeInputEvent> dropWindow(Window window);

  private:
	struct Touch;
	using TouchKey = std::pair<int, uint64_t>;
	std::vector<ZelNativeInputEvent> touch(int evtype, const XIDeviceEvent &event);
	std::vector<ZelNativeInputEvent> pressure(const XIDeviceEvent &event);
	std::vector<ZelNativeInputEvent> drop(const std::function<bool(const TouchKey &, const Touch &)> &lost);

	AxisLookup lookup;
	// Current touches by (source device, touch id), with their window and
	// master device.
	struct Touch
	{
		Window window = 0;
		int device = 0;
		ZelNativeTouch touch;
	};
	std::map<TouchKey, Touch> touches;
	// Pinches in progress: the scale last reported, by device.
	std::map<int, double> pinchScales;
	// Swipes in progress: the movement so far, by device.
	std::map<int, std::pair<double, double>> swipeMovements;
	std::map<int, ZelNativePressureAxis> axes;
	std::map<int, double> lastPressures;
};

// Which input goes on to the windows around a modal session (a dialog is
// open): outside one, everything; during one, no press (a mouse button, a
// key, a touch's beginning) and no motion, but the release of a press that
// went on (the button or key let go, the touch's end), so that nothing the
// windows saw pressed stays pressed for them.
class ZelNativePressLedger
{
  public:
	enum class Kind
	{
		MouseButton,
		Key,
		Touch
	};
	enum class Phase
	{
		Press,
		Motion,
		Release
	};
	// Whether the event goes on; a press that goes on is held until its
	// release. `id` tells presses of one kind apart (the button, the key, the
	// touch).
	bool admit(Kind kind, uint64_t id, Phase phase, bool modal);
	// Whether that press went on and is not released yet.
	bool isHeld(Kind kind, uint64_t id) const;
	// Presses whose releases will never come (the touches of a window that
	// went away: `id`s for which `lost` holds) are forgotten.
	void forget(Kind kind, const std::function<bool(uint64_t id)> &lost);

  private:
	std::set<std::pair<Kind, uint64_t>> held;
};

// The window system's side (main thread): widen the selection of each new
// window on SDL's connection (the first call sets up the filter), hand the
// events read meanwhile to their windows after each SDL event (answers how
// many), and take the XI2 events of our own connection (device changes;
// true when the event was one).
void ZelNativeInput_selectOnWindow(Display *sdlDisplay, Window window);
int ZelNativeInput_deliverPending(void);
// Drops the input events SDL has queued but releases (a modal session
// begins; while it runs, input is dropped as it arrives, and what gets
// through goes on only as ZelNativeInput_admit says).
void ZelNativeInput_discardQueued(void);
// Whether an event of SDL's (a button or key) goes on to the windows now
// (ZelNativePressLedger, as the modal session now running has it).
bool ZelNativeInput_admit(ZelNativePressLedger::Kind kind, uint64_t id, ZelNativePressLedger::Phase phase);
bool ZelNativeInput_handleOwnEvent(XEvent &event);
// A window lost the keyboard focus while a mouse button is held: the pointer
// is kept for the window until the release (SDL's own capture of the mouse
// ends with the focus), and the buttons' events that come to our own
// connection meanwhile are handed to SDL (true when the event was one).
void ZelNativeInput_windowLostFocus(ZelNativeWindow *window);
bool ZelNativeInput_handleKeptPointer(XEvent &event);
// A window was unmapped: its touches are told ended and forgotten. A window
// that goes away has them forgotten, untold.
void ZelNativeInput_windowLostTouches(Window window);
void ZelNativeInput_forgetWindow(Window window);
