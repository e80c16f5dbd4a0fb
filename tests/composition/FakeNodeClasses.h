// Recording stand-ins for every node-class function the composition calls,
// with the prototypes the composition declares for them
// (ZelCompositionNodeClasses.h). Each call is logged with the node it belongs
// to (its instance slot, or the buffer of its first output) and its
// arguments; the small general classes compute what their real ones do, so
// that values travel through the graph; the NDI, button and window classes
// only record, unless a test asks them to fire.
#pragma once

#include "ZelCompositionNodeClasses.h"

#include <atomic>
#include <string>
#include <vector>

struct FakeCall
{
	std::string function;  // the class function, "zel_ndi_send__nodeInstanceEvent"
	const void *where;     // the instance slot, or the first output buffer
	std::string arguments; // "name=value" pairs separated by spaces
};

// A stand-in instance, registered with the heap (count 0 when made).
struct FakeInstance
{
	std::string nodeClass;
	void *triggers[4] = {}; // the trigger functions its class was handed, in port order
	bool hasStarted = false;
	ZelInteger count = 0;
	double lastAspectRatio = 0;
	std::string label;
	float positionY = 0;
};

struct FakeSettings
{
	// The window node fires updatedWindow (with a rendered-layers value of the
	// window size below) from each of its node events.
	std::atomic<bool> windowFiresUpdatedWindow{false};
	std::atomic<int> windowPixelsWide{1024};
	std::atomic<int> windowPixelsHigh{768};
	// A button fires updatedLayer when its label or position changed.
	std::atomic<bool> buttonsFireUpdatedLayer{false};
	// The NDI source list and sender classes make no instance, as on a
	// machine without NDI.
	std::atomic<bool> ndiInitFails{false};
	// A receiver's Init asks the running composition (zelRuntimeState) to
	// stop, as a signal during the start would.
	std::atomic<bool> receiverInitAsksToStop{false};
};

FakeSettings &FakeNodeClasses_settings();
std::vector<FakeCall> FakeNodeClasses_calls();
// The calls of one function, in order.
std::vector<FakeCall> FakeNodeClasses_callsOf(const std::string &function);
void FakeNodeClasses_clear();
// A rendered-layers value for a window of that size (new, unowned).
ZelRenderedLayers FakeNodeClasses_makeWindow(int pixelsWide, int pixelsHigh);
