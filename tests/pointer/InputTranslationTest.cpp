// XInput 2 records into the window's events: touches, pinches, swipes and
// pen pressure, from synthesized records (an X server under test makes no
// touches, gestures or pressure); and which input goes on while a dialog is
// open. No display.
#include <gtest/gtest.h>

#include "ZelNativeInput.h"

#include <cmath>
#include <functional>
#include <limits>

namespace
{
// Two ids that differ, so that a touch kept under the wrong window shows. The test for lost
// touches also uses windowB + 1 as a window that never had one.
const Window windowA = 0x400001, windowB = 0x400002;
// Source device ids. In the pressure test the lookup gives an axis for 12 and an empty one for
// other devices. The test for lost touches takes 12 as its tablet.
const int pen = 12, mouse = 13;

// Fields not set here stay zero. Device 2 and source 9 are defaults which the test for lost
// touches overwrites, because there it matters which device a touch came from.
XIDeviceEvent touchRecord(int evtype, Window window, int touchId, double x, double y)
{
	XIDeviceEvent record = {};
	record.evtype = evtype;
	record.deviceid = 2;
	record.sourceid = 9;
	record.event = window;
	record.detail = touchId;
	record.event_x = x;
	record.event_y = y;
	return record;
}

ZelNativeTouch touch(uint64_t id, double x, double y, ZelNativeTouchPhase phase)
{
	return {id, x, y, phase};
}

const char *phaseName(ZelNativeTouchPhase phase)
{
	// Indexed by the enum's numeric value, so the names must stay in the order of the enumerators.
	// A phase added to the enum needs its name here too, or the index runs past the array.
	static const char *const names[] = {"began", "moved", "stationary", "ended"};
	return names[(int)phase];
}

// For failure messages. std::to_string gives six decimals, so a touch reads "(1
// 10.000000,20.000000 began) ", and the space at its end parts it from the word that follows in
// the message.
std::string describe(const std::vector<ZelNativeTouch> &touches)
{
	std::string text;
	for (const ZelNativeTouch &t : touches)
		text += "(" + std::to_string(t.id) + " " + std::to_string(t.x) + "," + std::to_string(t.y) + " " +
		        phaseName(t.phase) + ") ";
	return text;
}

// One translator runs through the whole table, so a row's expected set depends on the rows before
// it. Touch 1, for example, goes from began at 10,20 to stationary when touch 2 begins, and to
// moved at 15,25, while touch 7 on the other window never appears beside it. Rows can't be
// reordered or removed alone.
TEST(InputTranslation, TouchesReportTheWholeSetOfTheirWindow)
{
	using P = ZelNativeTouchPhase;
	const P began = P::Began, moved = P::Moved, still = P::Stationary, ended = P::Ended;
	struct Step
	{
		const char *name;
		int evtype;
		Window window;
		int id;
		double x, y;
		// Compared as a vector, so the order of the touches counts as well as their positions and
		// phases.
		std::vector<ZelNativeTouch> expected;
	} steps[] = {
	    {"first finger down", XI_TouchBegin, windowA, 1, 10, 20, {touch(1, 10, 20, began)}},
	    {"second finger down", XI_TouchBegin, windowA, 2, 30, 40, {touch(1, 10, 20, still), touch(2, 30, 40, began)}},
	    {"a finger on another window is apart", XI_TouchBegin, windowB, 7, 5, 5, {touch(7, 5, 5, began)}},
	    {"first finger moves", XI_TouchUpdate, windowA, 1, 15, 25, {touch(1, 15, 25, moved), touch(2, 30, 40, still)}},
	    // an ended touch is reported once more, then no more
	    {"second lifts", XI_TouchEnd, windowA, 2, 31, 41, {touch(1, 15, 25, still), touch(2, 31, 41, ended)}},
	    {"the lifted finger is gone", XI_TouchUpdate, windowA, 1, 16, 26, {touch(1, 16, 26, moved)}},
	    {"last finger lifts", XI_TouchEnd, windowA, 1, 16, 26, {touch(1, 16, 26, ended)}},
	    {"a touch id used again begins afresh", XI_TouchBegin, windowA, 2, 50, 60, {touch(2, 50, 60, began)}},
	};
	ZelNativeInputTranslator translator(nullptr);
	for (const Step &step : steps)
	{
		XIDeviceEvent record = touchRecord(step.evtype, step.window, step.id, step.x, step.y);
		std::vector<ZelNativeInputEvent> events = translator.translate(step.evtype, &record);
		// Fatal, because events[0] is read next and the later rows build on this one's state.
		ASSERT_EQ(events.size(), 1u) << step.name;
		EXPECT_EQ(events[0].kind, ZelNativeInputEvent::Touches) << step.name;
		EXPECT_EQ(events[0].window, step.window) << step.name;
		EXPECT_EQ(events[0].touches, step.expected)
		    << step.name << ": got " << describe(events[0].touches) << "expected " << describe(step.expected);
	}
}

// A window that loses its touches (it is unmapped, or the device that made
// them is removed or disabled) hears them end once; what X sends for them
// afterwards is ignored, so that no touch stays reported as stationary for
// ever.
TEST(InputTranslation, TouchesAWindowLosesEndOnceAndAreForgotten)
{
	using P = ZelNativeTouchPhase;
	const P began = P::Began, moved = P::Moved, still = P::Stationary, ended = P::Ended;
	// Sources and masters are told apart because a hierarchy change may name either: the table
	// disables the tablet, which is a source, and removes otherMaster, which is a master. Both
	// have to end the touches that came through them.
	const int finger = 9, tablet = pen, master = 2, otherMaster = 3;
	ZelNativeInputTranslator translator(nullptr);
	// Sends one touch record with its source and master chosen by the caller, in place of the
	// defaults of touchRecord().
	auto touchOn = [&](int evtype, Window window, int id, double x, double y, int source, int device)
	{
		XIDeviceEvent record = touchRecord(evtype, window, id, x, y);
		record.sourceid = source;
		record.deviceid = device;
		return translator.translate(evtype, &record);
	};
	// A hierarchy change about a single device, so the record's flags and those of its one info
	// are the same.
	auto hierarchy = [&](int device, int flags)
	{
		XIHierarchyInfo info = {};
		info.deviceid = device;
		info.flags = flags;
		XIHierarchyEvent record = {};
		record.evtype = XI_HierarchyChanged;
		record.flags = flags;
		record.num_info = 1;
		// The record points to a local variable, so it has to be translated before this lambda
		// returns.
		record.info = &info;
		return translator.translate(XI_HierarchyChanged, &record);
	};
	using Events = std::vector<ZelNativeInputEvent>;
	auto both = [](Events a, const Events &b)
	{
		a.insert(a.end(), b.begin(), b.end());
		return a;
	};
	struct Report
	{
		Window window;
		std::vector<ZelNativeTouch> touches;
	};
	struct Step
	{
		const char *name;
		// A function rather than ready events: the translator must be called row by row in the
		// loop below, not while the table is being built.
		std::function<Events()> act;
		std::vector<Report> expected;
	} steps[] = {
	    {"two fingers on A",
	     [&]
	     {
		     // Kept in a variable before the second touch is sent. As two arguments of one call
		     // they could be evaluated in either order, and touch 2 might begin before touch 1.
		     Events first = touchOn(XI_TouchBegin, windowA, 1, 10, 20, finger, master);
		     return both(first, touchOn(XI_TouchBegin, windowA, 2, 30, 40, finger, master));
	     },
	     {{windowA, {touch(1, 10, 20, began)}}, {windowA, {touch(1, 10, 20, still), touch(2, 30, 40, began)}}}},
	    {"a pen on B",
	     [&] { return touchOn(XI_TouchBegin, windowB, 7, 5, 5, tablet, master); },
	     {{windowB, {touch(7, 5, 5, began)}}}},
	    {"A is unmapped: its touches end, B's stay",
	     [&] { return translator.dropWindow(windowA); },
	     {{windowA, {touch(1, 10, 20, ended), touch(2, 30, 40, ended)}}}},
	    {"what X still sends for A's touches is ignored",
	     [&]
	     {
		     // Both touches were ended when the window was dropped, so neither an update nor an
		     // end may bring them back. The empty list expected here covers the two records
		     // together.
		     Events first = touchOn(XI_TouchUpdate, windowA, 1, 11, 21, finger, master);
		     return both(first, touchOn(XI_TouchEnd, windowA, 2, 31, 41, finger, master));
	     },
	     {}},
	    {"a new touch on A is alone there",
	     [&] { return touchOn(XI_TouchBegin, windowA, 3, 1, 2, finger, master); },
	     {{windowA, {touch(3, 1, 2, began)}}}},
	    {"a window without touches loses none", [&] { return translator.dropWindow(windowB + 1); }, {}},
	    {"a device added changes nothing", [&] { return hierarchy(tablet, XISlaveAdded | XIDeviceEnabled); }, {}},
	    {"a finger of the tablet on A too",
	     [&] { return touchOn(XI_TouchBegin, windowA, 8, 50, 50, tablet, master); },
	     {{windowA, {touch(3, 1, 2, still), touch(8, 50, 50, began)}}}},
	    {"the tablet is disabled: its touches end on each window, the others stay",
	     [&] { return hierarchy(tablet, XIDeviceDisabled); },
	     {{windowB, {touch(7, 5, 5, ended)}}, {windowA, {touch(3, 1, 2, still), touch(8, 50, 50, ended)}}}},
	    {"and they are forgotten", [&] { return touchOn(XI_TouchUpdate, windowB, 7, 6, 6, tablet, master); }, {}},
	    {"the finger moves on",
	     [&] { return touchOn(XI_TouchUpdate, windowA, 3, 2, 3, finger, master); },
	     {{windowA, {touch(3, 2, 3, moved)}}}},
	    {"a touch through another master device",
	     [&] { return touchOn(XI_TouchBegin, windowB, 4, 9, 9, finger + 1, otherMaster); },
	     {{windowB, {touch(4, 9, 9, began)}}}},
	    {"that master is removed",
	     [&] { return hierarchy(otherMaster, XIMasterRemoved); },
	     {{windowB, {touch(4, 9, 9, ended)}}}},
	    {"the finger's device is removed",
	     [&] { return hierarchy(finger, XISlaveRemoved); },
	     {{windowA, {touch(3, 2, 3, ended)}}}},
	};
	for (const Step &step : steps)
	{
		Events events = step.act();
		// Fatal, since the loop below indexes the expected reports by the events' count.
		ASSERT_EQ(events.size(), step.expected.size()) << step.name;
		for (size_t i = 0; i < events.size(); ++i)
		{
			EXPECT_EQ(events[i].kind, ZelNativeInputEvent::Touches) << step.name;
			// Reports are compared in order. When the tablet is disabled, window B with touch 7
			// has to come before window A, where touch 8 ends and touch 3 is still there as
			// stationary.
			EXPECT_EQ(events[i].window, step.expected[i].window) << step.name;
			EXPECT_EQ(events[i].touches, step.expected[i].touches)
			    << step.name << ": got " << describe(events[i].touches) << "expected "
			    << describe(step.expected[i].touches);
		}
	}
}

// A pinch or swipe record on window A.
template <typename Record> Record gestureRecord(int evtype, int flags)
{
	// Works for both gesture types because they share these field names. The scale or the movement
	// stays 0 until the caller sets it.
	Record record = {};
	record.evtype = evtype;
	record.deviceid = 2;
	record.event = windowA;
	record.flags = flags;
	return record;
}

// A gesture step (a: the pinch's scale or the swipe's x movement, b: the
// swipe's y movement) and the value it fires (NaN: nothing).
struct GestureStep
{
	const char *name;
	int evtype;
	// In the pinch table b is 0 and is not read.
	double a, b;
	int flags;
	double fires;
};
// NaN stands for "nothing fires" because 0 can't: the pressure test expects 0 as a real value. NaN
// is unequal even to itself, so the tests look for it with std::isnan.
const double none = std::numeric_limits<double>::quiet_NaN();

// Runs a table through one translator, so a gesture's rows share their state. Any kind other than
// Magnify is sent as a swipe.
void runGestures(const char *table, const std::vector<GestureStep> &steps, ZelNativeInputEvent::Kind kind)
{
	ZelNativeInputTranslator translator(nullptr);
	for (const GestureStep &step : steps)
	{
		std::vector<ZelNativeInputEvent> events;
		// The record's type has to fit the event type, since translate() gets a bare pointer and
		// the two gesture structs differ in layout.
		if (kind == ZelNativeInputEvent::Magnify)
		{
			auto record = gestureRecord<XIGesturePinchEvent>(step.evtype, step.flags);
			record.scale = step.a;
			events = translator.translate(step.evtype, &record);
		}
		else
		{
			auto record = gestureRecord<XIGestureSwipeEvent>(step.evtype, step.flags);
			record.delta_x = step.a;
			record.delta_y = step.b;
			events = translator.translate(step.evtype, &record);
		}
		if (std::isnan(step.fires))
		{
			EXPECT_TRUE(events.empty()) << table << ": " << step.name;
			continue;
		}
		ASSERT_EQ(events.size(), 1u) << table << ": " << step.name;
		EXPECT_EQ(events[0].kind, kind) << table << ": " << step.name;
		EXPECT_EQ(events[0].window, windowA) << table << ": " << step.name;
		// The tolerance takes up rounding: 1.21 / 1.1 - 1 is not exactly 0.1 in binary.
		EXPECT_NEAR(events[0].value, step.fires, 1e-9) << table << ": " << step.name;
	}
}

TEST(InputTranslation, PinchesMagnifyByTheChangeOfScale)
{
	runGestures("pinch",
	            {
	                {"an update without a begin sets the start", XI_GesturePinchUpdate, 2, 0, 0, none},
	                {"end", XI_GesturePinchEnd, 2, 0, 0, none},
	                {"begin", XI_GesturePinchBegin, 1, 0, 0, none},
	                {"10% larger", XI_GesturePinchUpdate, 1.1, 0, 0, 0.1},
	                {"10% larger again", XI_GesturePinchUpdate, 1.21, 0, 0, 0.1},
	                {"unchanged", XI_GesturePinchUpdate, 1.21, 0, 0, none},
	                {"half as large", XI_GesturePinchUpdate, 0.605, 0, 0, -0.5},
	                {"end with the last step", XI_GesturePinchEnd, 0.6655, 0, 0, 0.1},
	                {"after the end, an update starts again", XI_GesturePinchUpdate, 1.5, 0, 0, none},
	                {"cancelled", XI_GesturePinchEnd, 3, 0, XIGesturePinchEventCancelled, none},
	                {"a begin at scale 0", XI_GesturePinchBegin, 0, 0, 0, none},
	                {"cannot divide by it", XI_GesturePinchUpdate, 1, 0, 0, none},
	            },
	            ZelNativeInputEvent::Magnify);
}

// Nothing fires before the end, when the whole movement decides. The first swipe goes 55 to the
// left and 4 down and gives 1; the second goes 30 right and 20 up and gives -1. If the sum weren't
// begun anew, the second would come to -25 and count as left. The third, 15 across and 60 down, is
// vertical and gives nothing.
TEST(InputTranslation, SwipesFireOnceWhenMostlySideways)
{
	runGestures("swipe",
	            {
	                {"left: begin", XI_GestureSwipeBegin, -5, 1, 0, none},
	                {"left: update", XI_GestureSwipeUpdate, -40, 3, 0, none},
	                {"left: end", XI_GestureSwipeEnd, -10, 0, 0, 1},
	                {"right: begin", XI_GestureSwipeBegin, 0, 0, 0, none},
	                {"right: update", XI_GestureSwipeUpdate, 30, -20, 0, none},
	                {"right: end", XI_GestureSwipeEnd, 0, 0, 0, -1},
	                {"vertical: begin", XI_GestureSwipeBegin, 5, 0, 0, none},
	                {"vertical: update", XI_GestureSwipeUpdate, 10, 60, 0, none},
	                {"vertical: end", XI_GestureSwipeEnd, 0, 0, 0, none},
	                {"cancelled: begin", XI_GestureSwipeBegin, -50, 0, 0, none},
	                {"cancelled: end", XI_GestureSwipeEnd, -50, 0, XIGestureSwipeEventCancelled, none},
	                {"no movement", XI_GestureSwipeBegin, 0, 0, 0, none},
	                {"no movement: end", XI_GestureSwipeEnd, 0, 0, 0, none},
	            },
	            ZelNativeInputEvent::Swipe);
}

// A motion record of `device` carrying the given valuators (number, value).
struct MotionRecord
{
	// The record points into this object's own arrays, so a copy of the object would still refer
	// to the arrays of the first. Four bytes cover valuators 0 to 31.
	unsigned char mask[4] = {};
	// Room for eight values; the constructor doesn't check the count.
	double values[8] = {};
	XIDeviceEvent record = {};

	// The device goes into sourceid, while deviceid stays 2 as for a master pointer. The pressure
	// lookup is expected to be asked about the source.
	MotionRecord(int device, std::initializer_list<std::pair<int, double>> valuators, unsigned int mods = 0)
	{
		record.evtype = XI_Motion;
		record.deviceid = 2;
		record.sourceid = device;
		record.event = windowA;
		record.event_x = 100;
		record.event_y = 50;
		record.mods.effective = (int)mods;
		int n = 0;
		// XInput packs the values in the order of the mask's set bits, so the pairs must come in
		// rising valuator number. With {2, 1} and {3, 2048}, the value of valuator 3 is values[1],
		// not values[3].
		for (auto [number, value] : valuators)
		{
			XISetMask(mask, number);
			values[n++] = value;
		}
		record.valuators.mask_len = sizeof mask;
		record.valuators.mask = mask;
		record.valuators.values = values;
	}
};

TEST(InputTranslation, PressureComesFromThePressureValuatorScaledToOne)
{
	int lookups = 0;
	// The pen's pressure is valuator 3 with a range of 0 to 2048. The lookup counts its calls, so
	// that the end of the test can tell whether the answers were kept.
	ZelNativeInputTranslator translator(
	    [&](int device)
	    {
		    ++lookups;
		    return device == pen ? ZelNativePressureAxis{3, 0, 2048} : ZelNativePressureAxis{};
	    });
	const double nan = std::numeric_limits<double>::quiet_NaN();
	// The rows share one translator, and only a change of pressure fires: 1024 / 2048 = 0.5 fires
	// once and not when repeated. Then 512 gives 0.25, 5000 is held to 1, and both -7 and NaN come
	// out as 0. The stage expected is 1 above 0 and 0 at 0.
	struct Step
	{
		const char *name;
		int device;
		std::initializer_list<std::pair<int, double>> valuators;
		double fires; // NaN: nothing
		int stage;
	} steps[] = {
	    {"a mouse has no pressure", mouse, {{0, 10}, {1, 20}}, none, 0},
	    {"the pen touches", pen, {{0, 10}, {1, 20}, {3, 1024}}, 0.5, 1},
	    {"the same pressure again", pen, {{0, 11}, {3, 1024}}, none, 0},
	    {"a move without the pressure valuator", pen, {{0, 12}, {1, 21}}, none, 0},
	    {"only the pressure valuator", pen, {{3, 512}}, 0.25, 1},
	    {"beyond the range", pen, {{3, 5000}}, 1, 1},
	    {"below it", pen, {{3, -7}}, 0, 0},
	    {"pressed again", pen, {{2, 1}, {3, 2048}}, 1, 1},
	    {"not a number", pen, {{3, nan}}, 0, 0},
	};
	for (const Step &step : steps)
	{
		// Shift is held in every record, so that the modifiers carried over can be checked.
		MotionRecord motion(step.device, step.valuators, ShiftMask);
		std::vector<ZelNativeInputEvent> events = translator.translate(XI_Motion, &motion.record);
		if (std::isnan(step.fires))
		{
			EXPECT_TRUE(events.empty()) << step.name;
			continue;
		}
		ASSERT_EQ(events.size(), 1u) << step.name;
		const ZelNativeInputEvent &event = events[0];
		EXPECT_EQ(event.kind, ZelNativeInputEvent::Pressure) << step.name;
		EXPECT_DOUBLE_EQ(event.value, step.fires) << step.name;
		EXPECT_EQ(event.stage, step.stage) << step.name;
		EXPECT_EQ(event.window, windowA) << step.name;
		EXPECT_EQ(event.x, 100) << step.name;
		EXPECT_EQ(event.y, 50) << step.name;
		EXPECT_EQ(event.modifierState, (unsigned)ShiftMask) << step.name;
	}
	// Each device is asked about once, until devices change.
	EXPECT_EQ(lookups, 2);
	// Drops the remembered axes, so the next pen record asks a third time.
	translator.forgetDevices();
	MotionRecord again(pen, {{3, 1024}});
	// Pressure is read from button records as well as from motion. The type is taken from the
	// argument here, since the record itself still says XI_Motion. The row before left the
	// pressure at 0, so 0.5 is a change.
	EXPECT_EQ(translator.translate(XI_ButtonPress, &again.record).size(), 1u);
	EXPECT_EQ(lookups, 3);
}

TEST(InputTranslation, ThePressureValuatorIsTheOneLabelledAbsPressure)
{
	// A class that is no valuator. It must be passed over by its type before any valuator field is
	// read, because the struct behind the pointer is a different one.
	XIButtonClassInfo buttons = {};
	buttons.type = XIButtonClass;
	XIValuatorClassInfo x = {}, pressure = {}, tilt = {};
	x.type = pressure.type = tilt.type = XIValuatorClass;
	x.number = 0;
	// The atoms are arbitrary numbers; the names lambda below gives them their text, so no server
	// is needed.
	x.label = 101;
	x.max = 4096;
	// Tilt stands before pressure in the pen's list and its name also starts with "Abs", so
	// neither the position nor the start of the name would find the right valuator.
	tilt.number = 1;
	tilt.label = 103;
	pressure.number = 2;
	pressure.label = 102;
	pressure.min = 0;
	pressure.max = 8191;
	// Copied once pressure is filled in, so the label is all that differs. Number 2 and the range
	// up to 8191 must not be enough.
	XIValuatorClassInfo unlabelled = pressure;
	unlabelled.label = None;
	// The std::string in the first branch makes the whole expression one, so the lambda returns a
	// string for every atom and an empty one for an unknown atom.
	auto names = [](Atom atom) {
		return atom == 101 ? std::string("Abs X") : atom == 102 ? "Abs Pressure" : atom == 103 ? "Abs Tilt X" : "";
	};
	struct Case
	{
		const char *name;
		std::vector<XIAnyClassInfo *> classes;
		// -1 where no pressure valuator is found.
		int number;
		double max;
	} cases[] = {
	    {"a pen",
	     {(XIAnyClassInfo *)&buttons, (XIAnyClassInfo *)&x, (XIAnyClassInfo *)&tilt, (XIAnyClassInfo *)&pressure},
	     2,
	     8191},
	    {"a mouse", {(XIAnyClassInfo *)&buttons, (XIAnyClassInfo *)&x}, -1, 0},
	    {"a valuator without a label", {(XIAnyClassInfo *)&unlabelled}, -1, 0},
	    {"no classes", {}, -1, 0},
	};
	// Not const, because XIDeviceInfo wants a pointer to classes that may be changed.
	for (Case &c : cases)
	{
		XIDeviceInfo device = {};
		device.num_classes = (int)c.classes.size();
		device.classes = c.classes.data();
		ZelNativePressureAxis axis = ZelNativeInput_pressureAxis(device, names);
		EXPECT_EQ(axis.number, c.number) << c.name;
		EXPECT_EQ(axis.max, c.max) << c.name;
	}
}

// Around a modal session (a dialog open) the windows get no press and no
// motion, but the release of every press they got, so that nothing stays
// pressed for them; outside one, everything goes on as it comes.
TEST(InputTranslation, DuringADialogOnlyReleasesOfPressesGivenGoOn)
{
	using Kind = ZelNativePressLedger::Kind;
	using Phase = ZelNativePressLedger::Phase;
	struct Step
	{
		Kind kind;
		uint64_t id;
		Phase phase;
		bool modal;
		bool goesOn;
	};
	struct Case
	{
		const char *name;
		std::vector<Step> steps;
		bool forgetTouches = false; // the touches' window goes away after the first step
	};
	// In the first case the release uses up the press, so a second release is held back. A key's
	// repeat held back during the dialog doesn't undo the press given before, so its release still
	// goes on. Outside a dialog a release passes even if its press was held back.
	const Case cases[] = {
	    {"a button held as the dialog opens",
	     {{Kind::MouseButton, 1, Phase::Press, false, true},
	      {Kind::MouseButton, 1, Phase::Motion, true, false},
	      {Kind::MouseButton, 1, Phase::Release, true, true},
	      {Kind::MouseButton, 1, Phase::Release, true, false}}},
	    {"a click during the dialog",
	     {{Kind::MouseButton, 1, Phase::Press, true, false}, {Kind::MouseButton, 1, Phase::Release, true, false}}},
	    {"a press during the dialog, let go after it",
	     {{Kind::MouseButton, 3, Phase::Press, true, false}, {Kind::MouseButton, 3, Phase::Release, false, true}}},
	    {"another button than the one held",
	     {{Kind::MouseButton, 1, Phase::Press, false, true}, {Kind::MouseButton, 3, Phase::Release, true, false}}},
	    {"a key held, repeating during the dialog",
	     {{Kind::Key, 8, Phase::Press, false, true},
	      {Kind::Key, 8, Phase::Press, true, false},
	      {Kind::Key, 8, Phase::Release, true, true}}},
	    {"a touch that began before the dialog",
	     {{Kind::Touch, 5, Phase::Press, false, true},
	      {Kind::Touch, 5, Phase::Motion, true, false},
	      {Kind::Touch, 5, Phase::Release, true, true}}},
	    {"a touch whose window went away",
	     {{Kind::Touch, 5, Phase::Press, false, true}, {Kind::Touch, 5, Phase::Release, true, false}},
	     true},
	    {"the same number of another kind",
	     {{Kind::Key, 1, Phase::Press, false, true}, {Kind::MouseButton, 1, Phase::Release, true, false}}},
	};
	for (const Case &c : cases)
	{
		// A new ledger for each case, since button 1 and touch 5 appear in several and a press
		// left over would let a release through.
		ZelNativePressLedger ledger;
		for (size_t i = 0; i < c.steps.size(); ++i)
		{
			const Step &step = c.steps[i];
			// Asked once per step, because admit() also records the press or release it is asked
			// about.
			EXPECT_EQ(ledger.admit(step.kind, step.id, step.phase, step.modal), step.goesOn)
			    << c.name << ", step " << i;
			if (i == 0 && c.forgetTouches)
				ledger.forget(Kind::Touch, [](uint64_t) { return true; });
		}
	}
}

// An event type the translator has no use for, and a touch without a record, both give an empty
// list rather than an event or a crash.
TEST(InputTranslation, OtherRecordsGiveNothing)
{
	ZelNativeInputTranslator translator(nullptr);
	XIDeviceEvent record = {};
	EXPECT_TRUE(translator.translate(XI_KeyPress, &record).empty());
	EXPECT_TRUE(translator.translate(XI_TouchBegin, nullptr).empty());
}
} // namespace
