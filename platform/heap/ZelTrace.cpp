/*
 * Keeps one process-wide, mutex-guarded list of trace entries and turns them into text lines that
 * can be compared. An entry passes the enabled flag, gets its sequence number under the lock and
 * is appended, unless the list is full. Readers get copies, whole or filtered by event id, so they
 * can work on them while other threads go on recording. The text side builds on the kind's name
 * and adds just the fields that matter for that kind.
 */
#include "ZelTrace.h"

#include <atomic>
#include <mutex>

namespace
{

// A test run records a few thousand entries; the cap only keeps a recorder
// left on by mistake from eating the memory of a long run.
constexpr size_t maxEntries = 4'000'000;

struct Recorder
{
	// Atomic because it is read before the mutex is taken, so a disabled recorder costs callers no
	// lock. The fields below are touched only with the mutex held.
	std::atomic<bool> enabled{false};
	std::mutex mutex;
	std::vector<ZelTraceEntry> entries;
	uint64_t nextSequence = 1;
	uint64_t dropped = 0;
};

Recorder &recorder()
{
	static Recorder *r = new Recorder; // used by threads that may outlive main
	return *r;
}

// Comma-separated without spaces: {0, 129} gives "0,129", an empty list gives "".
std::string joinNumbers(const std::vector<uint64_t> &numbers)
{
	std::string text;
	for (size_t i = 0; i < numbers.size(); ++i)
	{
		if (i)
			text += ',';
		text += std::to_string(numbers[i]);
	}
	return text;
}

} // namespace

void ZelTrace_setEnabled(bool enabled)
{
	recorder().enabled.store(enabled);
}

bool ZelTrace_isEnabled()
{
	return recorder().enabled.load(std::memory_order_relaxed);
}

void ZelTrace_clear()
{
	Recorder &r = recorder();
	std::lock_guard<std::mutex> lock(r.mutex);
	// The sequence is not reset: entries recorded after a clear carry on from the earlier numbers.
	// Recording stays on or off as it was.
	r.entries.clear();
	r.dropped = 0;
}

std::vector<ZelTraceEntry> ZelTrace_entries()
{
	Recorder &r = recorder();
	std::lock_guard<std::mutex> lock(r.mutex);
	return r.entries;
}

std::vector<ZelTraceEntry> ZelTrace_entriesForEvent(uint64_t eventId)
{
	Recorder &r = recorder();
	std::lock_guard<std::mutex> lock(r.mutex);
	std::vector<ZelTraceEntry> result;
	for (const ZelTraceEntry &entry : r.entries)
		if (entry.eventId == eventId)
			result.push_back(entry);
	return result;
}

void ZelTrace_record(ZelTraceEntry entry)
{
	Recorder &r = recorder();
	if (!r.enabled.load(std::memory_order_relaxed))
		return;
	std::lock_guard<std::mutex> lock(r.mutex);
	// Numbered under the same lock as the append, so list order is sequence order. The caller's
	// own value is overwritten.
	entry.sequence = r.nextSequence++;
	// A full list keeps its oldest entries and turns new ones away; each one turned away has
	// already used up a sequence number.
	if (r.entries.size() >= maxEntries)
	{
		++r.dropped;
		return;
	}
	r.entries.push_back(std::move(entry));
}

const char *ZelTrace_kindName(ZelTraceKind kind)
{
	switch (kind)
	{
	case ZelTraceKind::lockNode:
		return "lockNode";
	case ZelTraceKind::lockNodes:
		return "lockNodes";
	case ZelTraceKind::unlockNode:
		return "unlockNode";
	case ZelTraceKind::unlockNodes:
		return "unlockNodes";
	case ZelTraceKind::scheduleTriggerWorker:
		return "scheduleTriggerWorker";
	case ZelTraceKind::startTriggerWorker:
		return "startTriggerWorker";
	case ZelTraceKind::grantThreadsToChain:
		return "grantThreadsToChain";
	case ZelTraceKind::scheduleChainWorker:
		return "scheduleChainWorker";
	case ZelTraceKind::startChainWorker:
		return "startChainWorker";
	case ZelTraceKind::returnThreadsForChainWorker:
		return "returnThreadsForChainWorker";
	case ZelTraceKind::returnThreadsForTriggerWorker:
		return "returnThreadsForTriggerWorker";
	case ZelTraceKind::inputPortsUpdated:
		return "inputPortsUpdated";
	case ZelTraceKind::outputPortsUpdated:
		return "outputPortsUpdated";
	case ZelTraceKind::nodeExecutionStarted:
		return "nodeExecutionStarted";
	case ZelTraceKind::nodeExecutionFinished:
		return "nodeExecutionFinished";
	case ZelTraceKind::eventFinished:
		return "eventFinished";
	case ZelTraceKind::eventDropped:
		return "eventDropped";
	case ZelTraceKind::spunOffExecutingEvent:
		return "spunOffExecutingEvent";
	}
	// Reached only by a value that is none of the enumerators, as each of those returns above.
	return "?";
}

std::string ZelTrace_describe(const ZelTraceEntry &entry)
{
	std::string text = ZelTrace_kindName(entry.kind);
	switch (entry.kind)
	{
	case ZelTraceKind::lockNode:
	case ZelTraceKind::lockNodes:
	case ZelTraceKind::unlockNode:
	case ZelTraceKind::unlockNodes:
		text += ' ' + joinNumbers(entry.nodes);
		break;
	case ZelTraceKind::scheduleTriggerWorker:
		text += " chains=" + std::to_string(entry.chainCount);
		break;
	case ZelTraceKind::grantThreadsToChain:
	case ZelTraceKind::startChainWorker:
	case ZelTraceKind::returnThreadsForChainWorker:
		text += ' ' + std::to_string(entry.chainIndex);
		break;
	case ZelTraceKind::scheduleChainWorker:
		text += ' ' + std::to_string(entry.chainIndex);
		// A chain with no upstream ends after its index: "scheduleChainWorker 0".
		if (!entry.upstream.empty())
			text += " after " + joinNumbers(entry.upstream);
		break;
	case ZelTraceKind::inputPortsUpdated:
	case ZelTraceKind::outputPortsUpdated:
		text += ' ' + entry.identifier + " event=" + (entry.event ? "1" : "0") + " data=" + (entry.data ? "1" : "0");
		// Tests the flag, not the text, so a summary that is present but empty still shows as "
		// summary=".
		if (entry.hasSummary)
			text += " summary=" + entry.summary;
		break;
	case ZelTraceKind::nodeExecutionStarted:
	case ZelTraceKind::nodeExecutionFinished:
	case ZelTraceKind::eventDropped:
		text += ' ' + entry.identifier;
		break;
	case ZelTraceKind::startTriggerWorker:
	case ZelTraceKind::returnThreadsForTriggerWorker:
	case ZelTraceKind::eventFinished:
	case ZelTraceKind::spunOffExecutingEvent:
		break;
	}
	return text;
}

std::vector<std::string> ZelTrace_describeEvent(uint64_t eventId)
{
	std::vector<std::string> lines;
	// Walks a copy, so the recorder's mutex is not held while the lines are built.
	for (const ZelTraceEntry &entry : ZelTrace_entriesForEvent(eventId))
		lines.push_back(ZelTrace_describe(entry));
	return lines;
}
