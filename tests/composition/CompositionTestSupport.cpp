/*
 * Runs a whole composition under test and turns what its events did into text lines that can be
 * compared. The fixture starts the composition with the trace on; a test then fires a trigger,
 * finds the event in the trace by the trigger's name, waits for its finish entry and reads its
 * lines back. The expect functions build lines in the same wording from the node names and indices
 * of the channel table, and expectTrace compares the two. The trace is shared by all these steps,
 * so a test clears it before firing and looks its event up before waiting for quiet.
 */
#include "CompositionTestSupport.h"

#include "ZelRuntime.h"
#include "ZelTestSupport.h"

#include <algorithm>
#include <map>
#include <thread>

// The tests run the composition without a runtime state.
extern "C"
{
	ZelRuntimeState *zelRuntimeState = nullptr;
}

using namespace zel::composition;

// From the flows' channel tables (node identifiers with their indices).
const Channel channels[8] = {
    {1,
     {"MakeActionButton", 10},
     {"CountWithinRange", 62},
     {"CountItemsInList3", 61},
     {"GetItemFromList", 73},
     {"SummarizeValue", 9},
     {"SummarizeValue2", 85},
     {"MakeList8", 86},
     {"AppendTexts", 87},
     {"ReceiveNDIVideo", 23},
     {"ConvertFrameToImage", 55},
     {"ResizeImage", 56},
     {"SendNDIVideo", 88},
     {"GetItemFromList10", 47},
     {"SummarizeValue", "ReceiveNDIVideo", "SummarizeValue2"},
     2,
     {3, 12, 20, 28, 36}},
    {2,
     {"MakeActionButton2", 33},
     {"CountWithinRange2", 31},
     {"CountItemsInList", 30},
     {"GetItemFromList2", 74},
     {"SummarizeValue11", 32},
     {"SummarizeValue3", 89},
     {"MakeList9", 90},
     {"AppendTexts2", 97},
     {"ReceiveNDIVideo2", 53},
     {"ConvertFrameToImage2", 57},
     {"ResizeImage2", 58},
     {"SendNDIVideo2", 98},
     {"GetItemFromList11", 8},
     {"SummarizeValue3", "SummarizeValue11", "ReceiveNDIVideo2"},
     3,
     {0, 14, 22, 30, 38}},
    {3,
     {"MakeActionButton3", 12},
     {"CountWithinRange3", 60},
     {"CountItemsInList2", 59},
     {"GetItemFromList3", 75},
     {"SummarizeValue12", 11},
     {"SummarizeValue4", 99},
     {"MakeList13", 100},
     {"AppendTexts3", 101},
     {"ReceiveNDIVideo3", 24},
     {"ConvertFrameToImage3", 34},
     {"ResizeImage3", 35},
     {"SendNDIVideo3", 102},
     {"GetItemFromList12", 46},
     {"ReceiveNDIVideo3", "SummarizeValue12", "SummarizeValue4"},
     4,
     {1, 9, 17, 25, 33}},
    {4,
     {"MakeActionButton4", 14},
     {"CountWithinRange4", 64},
     {"CountItemsInList4", 63},
     {"GetItemFromList5", 76},
     {"SummarizeValue13", 13},
     {"SummarizeValue6", 103},
     {"MakeList23", 104},
     {"AppendTexts5", 105},
     {"ReceiveNDIVideo5", 25},
     {"ConvertFrameToImage5", 36},
     {"ResizeImage5", 37},
     {"SendNDIVideo5", 106},
     {"GetItemFromList13", 48},
     {"ReceiveNDIVideo5", "SummarizeValue13", "SummarizeValue6"},
     5,
     {6, 8, 16, 24, 32}},
    {5,
     {"MakeActionButton6", 16},
     {"CountWithinRange5", 66},
     {"CountItemsInList5", 65},
     {"GetItemFromList6", 77},
     {"SummarizeValue14", 15},
     {"SummarizeValue7", 107},
     {"MakeList27", 108},
     {"AppendTexts6", 109},
     {"ReceiveNDIVideo6", 26},
     {"ConvertFrameToImage6", 38},
     {"ResizeImage6", 39},
     {"SendNDIVideo6", 110},
     {"GetItemFromList14", 49},
     {"SummarizeValue7", "ReceiveNDIVideo6", "SummarizeValue14"},
     6,
     {5, 15, 23, 31, 39}},
    {6,
     {"MakeActionButton7", 18},
     {"CountWithinRange8", 68},
     {"CountItemsInList6", 67},
     {"GetItemFromList7", 78},
     {"SummarizeValue15", 17},
     {"SummarizeValue8", 111},
     {"MakeList28", 112},
     {"AppendTexts7", 113},
     {"ReceiveNDIVideo7", 27},
     {"ConvertFrameToImage7", 40},
     {"ResizeImage7", 41},
     {"SendNDIVideo7", 114},
     {"GetItemFromList15", 50},
     {"SummarizeValue15", "SummarizeValue8", "ReceiveNDIVideo7"},
     7,
     {7, 11, 19, 27, 35}},
    {7,
     {"MakeActionButton5", 20},
     {"CountWithinRange7", 70},
     {"CountItemsInList7", 69},
     {"GetItemFromList8", 79},
     {"SummarizeValue16", 19},
     {"SummarizeValue9", 115},
     {"MakeList32", 116},
     {"AppendTexts8", 130},
     {"ReceiveNDIVideo8", 28},
     {"ConvertFrameToImage8", 42},
     {"ResizeImage8", 43},
     {"SendNDIVideo8", 131},
     {"GetItemFromList16", 51},
     {"ReceiveNDIVideo8", "SummarizeValue16", "SummarizeValue9"},
     8,
     {4, 10, 18, 26, 34}},
    {8,
     {"MakeActionButton8", 22},
     {"CountWithinRange6", 72},
     {"CountItemsInList8", 71},
     {"GetItemFromList9", 80},
     {"SummarizeValue17", 21},
     {"SummarizeValue10", 81},
     {"MakeList37", 82},
     {"AppendTexts9", 83},
     {"ReceiveNDIVideo9", 29},
     {"ConvertFrameToImage9", 44},
     {"ResizeImage9", 45},
     {"SendNDIVideo9", 84},
     {"GetItemFromList17", 52},
     {"ReceiveNDIVideo9", "SummarizeValue10", "SummarizeValue17"},
     9,
     {2, 13, 21, 29, 37}},
};

void PrintTo(const Channel &channel, std::ostream *out)
{
	*out << "channel " << channel.number << " (" << channel.button.identifier << ")";
}

// GoogleTest accepts only letters, digits and underscores in a parameter name, and each must be
// unique, so this uses the bare number ("channel3") and not the text PrintTo writes, which has
// spaces and brackets.
std::string channelName(const ::testing::TestParamInfo<Channel> &info)
{
	return "channel" + std::to_string(info.param.number);
}

// The trace is switched on before the composition starts, or the start event would leave no entry
// to find. The assertion on that event also has to come before the wait for quiet: an empty trace
// counts as quiet, so waiting alone could return before the event is even scheduled.
void RunningComposition::SetUp()
{
	FakeNodeClasses_clear();
	FakeSettings &settings = FakeNodeClasses_settings();
	settings.windowFiresUpdatedWindow = false;
	settings.buttonsFireUpdatedLayer = false;
	ZelTelemetry_clearPortDataWanted();
	ZelTrace_clear();
	ZelTrace_setEnabled(true);
	zelSetup();
	zelInstanceInit();
	zelInstanceTriggerStart();
	state = zelCreateCompositionState(nullptr, "Top");
	// The start event runs once trigger start has unlocked every node.
	ASSERT_NE(eventOf("FireOnStart2:started"), 0u);
	waitForQuiet();
}

// Does its work once. A test that shuts the composition down itself sets the flag, so that
// TearDown does not stop, finish and clean up a second time.
void RunningComposition::stop()
{
	if (stopped)
		return;
	stopped = true;
	zelInstanceTriggerStop();
	zelInstanceFini();
	zelCleanup();
}

// The wanted ports, the trace switch and the pause are global and outlive the fixture, so they are
// put back here even when a failed assertion ended the test early.
void RunningComposition::TearDown()
{
	stop();
	zelFreeCompositionState(state);
	ZelTelemetry_clearPortDataWanted();
	ZelTrace_setEnabled(false);
	zelRuntimeSetPaused(false);
}

uint64_t RunningComposition::eventOf(const std::string &trigger, size_t n)
{
	std::string queue = "org.zel.composition." + trigger;
	uint64_t found = 0;
	eventually(
	    [&]
	    {
		    // Each poll scans the trace from its start, so the count begins again at zero. It goes
		    // up only on entries that match: for n = 1 the first match compares 0 with 1 and the
		    // second 1 with 1, which is the one returned.
		    size_t seen = 0;
		    for (const ZelTraceEntry &entry : ZelTrace_entries())
			    if (entry.kind == ZelTraceKind::scheduleTriggerWorker && entry.identifier == queue && seen++ == n)
			    {
				    found = entry.eventId;
				    return true;
			    }
		    return false;
	    });
	return found;
}

bool RunningComposition::finished(uint64_t eventId)
{
	for (const ZelTraceEntry &entry : ZelTrace_entriesForEvent(eventId))
		if (entry.kind == ZelTraceKind::eventFinished)
			return true;
	return false;
}

// A timeout is recorded as a failure but does not end the test; the lines present so far are still
// returned. Lines that are traced after the finish entry may be absent, so a test that expects
// them must wait for them first.
std::vector<std::string> RunningComposition::linesOf(uint64_t eventId)
{
	EXPECT_TRUE(eventually([&] { return finished(eventId); })) << "event " << eventId << " did not finish";
	return ZelTrace_describeEvent(eventId);
}

// Every poll reads the trace anew, so events scheduled during the wait are waited for too, while
// those scheduled before the last clear are not seen.
void RunningComposition::waitForQuiet()
{
	EXPECT_TRUE(eventually(
	    []
	    {
		    for (const ZelTraceEntry &entry : ZelTrace_entries())
			    if (entry.kind == ZelTraceKind::scheduleTriggerWorker && !finished(entry.eventId))
				    return false;
		    return true;
	    }))
	    << "events still running";
}

std::string RunningComposition::portText(const std::string &port, int form)
{
	return zel_test::takeMalloc(hostCallbacks.getPortValue(state, port.c_str(), form, 1));
}

void *RunningComposition::portData(const std::string &port)
{
	return zelGetDataForPort(state, port.c_str());
}

// An unknown identifier fails the test but still returns 0, which is the index of a real node, so
// the caller goes on with the wrong node.
uint64_t RunningComposition::nodeIndex(const std::string &identifier)
{
	for (uint64_t i = 0; i < graph.nodeCount; ++i)
		if (identifier == graph.nodes[i].identifier)
			return i;
	ADD_FAILURE() << "no node " << identifier;
	return 0;
}

// Being static, this has no fixture state to use and makes its own for the same "Top" identifier,
// through which it reaches the same nodes. A call is matched by address, against each node's
// instance cell and then the data of its output ports; "?" means that no node matched.
std::string RunningComposition::nodeOf(const FakeCall &call)
{
	void *state = zelCreateCompositionState(nullptr, "Top");
	std::string found = "?";
	for (uint64_t i = 0; i < graph.nodeCount && found == "?"; ++i)
	{
		void *node = zelGetNodeContext(state, i);
		if (zelGetNodeContextInstanceData(node) == call.where)
			found = graph.nodes[i].identifier;
		for (uint64_t p = 0; p < graph.nodes[i].portCount; ++p)
			if (portOf(i, p).kind == PortKind::output &&
			    zelGetPortContextData(zelGetNodeContextPortContext(node, p)) == call.where)
				found = graph.nodes[i].identifier;
	}
	// The loops end through their conditions and not by an early return, so the temporary state is
	// freed on every path.
	zelFreeCompositionState(state);
	return found;
}

// The node's instance data is a cell that holds the instance pointer, so it is read through once;
// a node without a cell gives null.
void *RunningComposition::instanceOf(const std::string &node)
{
	auto **cell = static_cast<void **>(zelGetNodeContextInstanceData(zelGetNodeContext(state, nodeIndex(node))));
	return cell ? *cell : nullptr;
}

namespace expect
{

std::string lockNode(uint64_t node)
{
	return "lockNode " + std::to_string(node);
}

// Keeps the order given, so {0, 129} becomes "lockNodes 0,129"; callers sort the indices first
// where the trace lists them ascending.
std::string lockNodes(const std::vector<uint64_t> &nodes)
{
	std::string line = "lockNodes ";
	for (size_t i = 0; i < nodes.size(); ++i)
		line += (i ? "," : "") + std::to_string(nodes[i]);
	return line;
}

std::string unlock(uint64_t node)
{
	return "unlockNode " + std::to_string(node);
}

std::vector<std::string> executes(const std::string &node)
{
	return {"nodeExecutionStarted " + node, "nodeExecutionFinished " + node};
}

// The event flag is fixed at 1, so this describes only updates that carry an event. When data is
// reported, callers append the summary text themselves.
std::string output(const std::string &port, bool data)
{
	return "outputPortsUpdated " + port + " event=1 data=" + (data ? "1" : "0");
}

std::string input(const std::string &port, bool data)
{
	return "inputPortsUpdated " + port + " event=1 data=" + (data ? "1" : "0");
}

} // namespace expect

void expectTrace(const std::vector<std::string> &lines, const std::vector<std::vector<std::string>> &ordered,
                 const std::string &what, const std::vector<std::vector<std::string>> &alsoOrdered)
{
	std::vector<std::string> expected;
	for (const auto &sequence : ordered)
		expected.insert(expected.end(), sequence.begin(), sequence.end());
	std::vector<std::string> got = lines;
	std::sort(expected.begin(), expected.end());
	std::sort(got.begin(), got.end());
	std::vector<std::string> missing, extra;
	// Both ranges must be sorted for this, and repeats count: expecting a, a, b and getting a, b,
	// c reports one a as missing and c as unexpected.
	std::set_difference(expected.begin(), expected.end(), got.begin(), got.end(), std::back_inserter(missing));
	std::set_difference(got.begin(), got.end(), expected.begin(), expected.end(), std::back_inserter(extra));
	std::string list;
	for (const std::string &line : lines)
		list += "\n  " + line;
	for (const std::string &line : missing)
		ADD_FAILURE() << what << ": missing '" << line << "'; trace:" << list;
	for (const std::string &line : extra)
		ADD_FAILURE() << what << ": unexpected '" << line << "'; trace:" << list;
	// The extra sequences join only now, because their lines are already counted in the first
	// ones; added earlier, they would be demanded twice.
	std::vector<std::vector<std::string>> sequences = ordered;
	sequences.insert(sequences.end(), alsoOrdered.begin(), alsoOrdered.end());
	for (const auto &sequence : sequences)
	{
		// Counts how many lines of the sequence were met in order; other lines may lie between
		// them, as chains run side by side. For the sequence A, C the trace A, B, C reaches 2 and
		// passes, while C, B, A stops at 1 and reports C as out of order after A.
		size_t at = 0;
		for (const std::string &line : lines)
			if (at < sequence.size() && line == sequence[at])
				++at;
		if (at < sequence.size())
			ADD_FAILURE() << what << ": '" << sequence[at] << "' out of order (after '"
			              << (at ? sequence[at - 1] : std::string("the start")) << "'); trace:" << list;
	}
}
