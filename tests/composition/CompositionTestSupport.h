// A running composition "Top" on the recording stand-ins of its node classes,
// and helpers to fire its triggers and read what an event did.
#pragma once

#include <gtest/gtest.h>

#include "FakeNodeClasses.h"
#include "TestSupport.h" // eventually() of the composition runtime's tests
#include "ZelCompositionEngine.h"
#include "ZelCompositionFunctions.h"
#include "ZelTrace.h"

#include <chrono>
#include <functional>
#include <string>
#include <vector>

// The channels as the flows name their nodes: each role's node identifier and
// index, channels 1 to 8 in the order of their layer slots.
struct Channel
{
	int number;
	struct NodeRef
	{
		const char *identifier;
		uint64_t index;
	};
	NodeRef button, counter, countNode, sourcePicker, labelSummary, nameSummary, nameList, joiner, receiver, converter,
	    resizer, sender, positionPicker;
	// The source picker's destinations in copy order (node identifiers).
	const char *pickerCopyOrder[3];
	// The position picker's "which" and the chains of the source list flow:
	// count, picker, name, label, receiver.
	int which;
	int sourceListChains[5];
};

extern const Channel channels[8];

// Names a channel in test output.
void PrintTo(const Channel &channel, std::ostream *out);

std::string channelName(const ::testing::TestParamInfo<Channel> &info);

// Set up, instances made and triggers started before each test (the start
// event has finished); stopped, finished and cleaned up after it.
class RunningComposition : public ::testing::Test
{
  protected:
	void SetUp() override;
	void TearDown() override;

	void stop();

	// The event id of the n-th event scheduled for the trigger since the
	// trace was last cleared (0: none within the time limit).
	static uint64_t eventOf(const std::string &trigger, size_t n = 0);
	// Waits for the event to end and gives its trace lines.
	static std::vector<std::string> linesOf(uint64_t eventId);
	static bool finished(uint64_t eventId);
	// Waits until every event scheduled so far has finished.
	static void waitForQuiet();

	// A port's value: its text form (form 1) or summary (form 0).
	std::string portText(const std::string &port, int form = 1);
	void *portData(const std::string &port);
	static uint64_t nodeIndex(const std::string &identifier);
	// The node a stand-in call belongs to.
	static std::string nodeOf(const FakeCall &call);
	void *instanceOf(const std::string &node);

	void *state = nullptr;
	bool stopped = false;
};

// Lines of the trace describing each kind of step, for expectations.
namespace expect
{
std::string lockNode(uint64_t node);
std::string lockNodes(const std::vector<uint64_t> &nodes);
std::string unlock(uint64_t node);
std::vector<std::string> executes(const std::string &node);
std::string output(const std::string &port, bool data = false);
std::string input(const std::string &port, bool data = false);
} // namespace expect

// Checks that `lines` hold exactly the lines of `ordered` (as a multiset),
// that every sequence of `ordered` appears in that order within them, and so
// does every sequence of `alsoOrdered` (lines counted in `ordered` already).
void expectTrace(const std::vector<std::string> &lines, const std::vector<std::vector<std::string>> &ordered,
                 const std::string &what, const std::vector<std::vector<std::string>> &alsoOrdered = {});
