// The trace recorder: an in-memory record of what events do in the runtime,
// for tests that compare an event's flow with the one expected.
//
// While recording is on, every node lock and unlock, every schedule, start,
// grant and return of a worker and every telemetry report is appended in the
// order in which the runtime saw it (one global sequence). Entries carry the
// event id they belong to: locks, schedules and returns name it; reports get
// the event of the worker running on the calling thread, or else the event
// whose lock the thread took last and still holds (0 when neither).
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

enum class ZelTraceKind
{
	lockNode,   // nodes: the one node
	lockNodes,  // nodes: the lock set
	unlockNode, // eventId: the event that held it (0: not held)
	unlockNodes,
	scheduleTriggerWorker, // identifier: queue label; chainCount; min/maxThreads
	startTriggerWorker,
	grantThreadsToChain, // chainIndex; min/maxThreads
	scheduleChainWorker, // chainIndex; upstream; identifier: queue label
	startChainWorker,    // chainIndex
	returnThreadsForChainWorker,
	returnThreadsForTriggerWorker,
	inputPortsUpdated, // identifier: port; event, data, summary
	outputPortsUpdated,
	nodeExecutionStarted, // identifier: node
	nodeExecutionFinished,
	eventFinished,
	eventDropped, // identifier: port
	spunOffExecutingEvent,
};

struct ZelTraceEntry
{
	uint64_t sequence = 0;
	ZelTraceKind kind = ZelTraceKind::lockNode;
	uint64_t eventId = 0;
	std::string identifier;
	std::vector<uint64_t> nodes;
	int64_t chainIndex = -1;
	std::vector<uint64_t> upstream;
	uint64_t chainCount = 0;
	int minThreads = 0;
	int maxThreads = 0;
	bool event = false;
	bool data = false;
	bool hasSummary = false;
	std::string summary;
};

// Recording is off at first. Turning it on does not clear what was recorded.
void ZelTrace_setEnabled(bool enabled);
bool ZelTrace_isEnabled();
void ZelTrace_clear();
// Copies of the entries recorded so far, in order.
std::vector<ZelTraceEntry> ZelTrace_entries();
std::vector<ZelTraceEntry> ZelTrace_entriesForEvent(uint64_t eventId);
// One line per entry, without the event id and sequence, for comparisons:
//   "lockNodes 0,129", "unlockNode 129", "scheduleTriggerWorker chains=1",
//   "grantThreadsToChain 0", "scheduleChainWorker 3 after 1,2",
//   "startChainWorker 3", "returnThreadsForChainWorker 3",
//   "returnThreadsForTriggerWorker", "outputPortsUpdated FireOnStart2:started event=1 data=0",
//   "inputPortsUpdated X:y event=1 data=1 summary=<b>1</b>", "nodeExecutionStarted ListNDISources",
//   "eventFinished", "eventDropped X:y", "spunOffExecutingEvent"
std::string ZelTrace_describe(const ZelTraceEntry &entry);
std::vector<std::string> ZelTrace_describeEvent(uint64_t eventId);
const char *ZelTrace_kindName(ZelTraceKind kind);

// Used by the runtime: appends when recording is on (sets the sequence).
void ZelTrace_record(ZelTraceEntry entry);

// Builds an entry (fill gets it with kind and event id set) and appends it,
// only while recording is on, so that a run without recording pays nothing.
template <typename Fill> inline void ZelTrace_recordWith(ZelTraceKind kind, uint64_t eventId, Fill fill)
{
	if (!ZelTrace_isEnabled())
		return;
	ZelTraceEntry entry;
	entry.kind = kind;
	entry.eventId = eventId;
	fill(entry);
	ZelTrace_record(std::move(entry));
}
