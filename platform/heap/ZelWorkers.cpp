// Trigger and chain workers, thread grants and the end of events.
//
// Thread grants are bookkeeping: a worker runs as soon as its queue runs it.
// What the runtime keeps per event is which chains have been scheduled and
// which have returned their threads, so that a chain starts only after all of
// its upstream chains have returned, and the event ends (and is reported
// finished, once) when its trigger worker returned without chains or when
// every one of its chains returned.

#include "ZelCompositionRuntimeInternal.h"
#include "ZelHeap.h"
#include "ZelLog.h"
#include "ZelRules.h"
#include "ZelTrace.h"

#include <cstdlib>
#include <deque>
#include <unordered_set>

using namespace zel::runtime;

namespace
{

// Keeps one record per event under a single mutex and decides from it when a chain may run and
// when the event is over. Scheduling calls write to the record and queue a worker, or hold a chain
// back in the record's pending list. The calls that return threads set flags there, release held
// chains and end the event once nothing is left to wait for. Workers are dispatched and finishes
// published after the mutex is let go. claimEventFinishedReport shares the same records, so a
// finish claimed elsewhere is not published again here.
struct PendingChain
{
	uint64_t chainIndex;
	// May be null; dispatchChain then falls back to the global queue.
	dispatch_queue_t queue;
	void *context;
	ZelWorkerFunction worker;
	// Indices of the chains that must have returned before this one is dispatched; empty means it
	// can start at once.
	std::vector<uint64_t> upstream;
};

// State of one event from the first call that names it until endEvent erases it. The two flag
// vectors grow on demand, so read them through isMarked and write them through markChain.
struct EventRecord
{
	std::string compositionIdentifier;
	// Meaningful only once triggerScheduled is set; until then 0 means unknown, which is why range
	// checks test triggerScheduled first.
	uint64_t chainCount = 0;
	bool triggerScheduled = false;
	bool chainsStarted = false; // a chain was granted threads or scheduled
	bool finishedReported = false;
	// Also set by zelGrantThreadsToChain, so a chain that was given threads can't be scheduled
	// afterwards.
	std::vector<bool> chainScheduled;
	std::vector<bool> chainReturned;
	// Counts only returned chains with an index below chainCount, each once, so that it can be
	// compared with chainCount.
	uint64_t chainsReturned = 0;
	std::vector<PendingChain> pending;
};

// Ended events are remembered for a while, so that a late call for one is
// told apart from a call for an event never seen.
constexpr size_t rememberedEndedEvents = 4096;

// The mutex guards all the other members. A reference into records is valid only until endEvent
// erases that event, so none may be kept after the lock is released.
struct Events
{
	std::mutex mutex;
	std::unordered_map<uint64_t, EventRecord> records;
	std::unordered_set<uint64_t> ended;
	// The same IDs as in ended, oldest first, to tell which one to forget next.
	std::deque<uint64_t> endedOrder;
};

Events &events()
{
	static Events *e = new Events; // reached from threads that may outlive main
	return *e;
}

// The record of an event, made when first named. Events mutex held.
EventRecord &recordFor(Events &e, uint64_t eventId, void *compositionState)
{
	ZEL_ASSERT_HELD(e.mutex);
	auto [it, inserted] = e.records.try_emplace(eventId);
	// The composition is asked for its identifier only for a new record; later calls reuse the
	// stored one.
	if (inserted)
		it->second.compositionIdentifier = zelGetCompositionIdentifier(compositionState);
	return it->second;
}

void markChain(std::vector<bool> &flags, uint64_t chainIndex)
{
	// Marking index 5 in an empty vector grows it to 6 flags, with 0 to 4 left false.
	if (chainIndex >= flags.size())
		flags.resize(chainIndex + 1, false);
	flags[chainIndex] = true;
}

bool isMarked(const std::vector<bool> &flags, uint64_t chainIndex)
{
	// An index past the end counts as unmarked, so a reader never has to resize.
	return chainIndex < flags.size() && flags[chainIndex];
}

// Ends the event: forgets its record. Returns whether its end still has to be
// reported. Events mutex held.
bool endEvent(Events &e, uint64_t eventId)
{
	ZEL_ASSERT_HELD(e.mutex);
	auto it = e.records.find(eventId);
	// Without a record there is nothing to end, and so nothing to report.
	if (it == e.records.end())
		return false;
	// Read before the erase, which destroys the record.
	bool report = !it->second.finishedReported;
	e.records.erase(it);
	e.ended.insert(eventId);
	e.endedOrder.push_back(eventId);
	// The 4097th ended event pushes out the oldest one; a late call for that one is then treated
	// as naming an unknown event.
	if (e.endedOrder.size() > rememberedEndedEvents)
	{
		e.ended.erase(e.endedOrder.front());
		e.endedOrder.pop_front();
	}
	return report;
}

// Queues the chain's worker without looking at its upstream chains: callers check upstreamReturned
// first, under the mutex, and call this after releasing it.
void dispatchChain(PendingChain chain, uint64_t eventId)
{
	dispatch_queue_t queue = chain.queue ? chain.queue : dispatch_get_global_queue(DISPATCH_QUEUE_PRIORITY_DEFAULT, 0);
	ZelWorkerFunction worker = chain.worker;
	void *context = chain.context;
	uint64_t chainIndex = chain.chainIndex;
	dispatch_async(queue,
	               [worker, context, eventId, chainIndex]
	               {
		               // Queue threads are reused, so the previous event ID is put back after the
		               // worker; otherwise later work on this thread would be taken for part of
		               // this event.
		               uint64_t outer = workerEventForThread();
		               setWorkerEventForThread(eventId);
		               ZelTrace_recordWith(ZelTraceKind::startChainWorker, eventId,
		                                   [&](ZelTraceEntry &entry)
		                                   { entry.chainIndex = static_cast<int64_t>(chainIndex); });
		               if (worker)
			               worker(context);
		               setWorkerEventForThread(outer);
	               });
}

bool upstreamReturned(const EventRecord &record, const PendingChain &chain)
{
	// With no upstream chains the loop is skipped and the answer is true.
	for (uint64_t upstream : chain.upstream)
		if (!isMarked(record.chainReturned, upstream))
			return false;
	return true;
}

} // namespace

namespace zel::runtime
{

// Returns true to the first claimant of the event's finish and false to later ones. Once claimed,
// endEvent returns false for the event, so the thread-returning calls publish nothing.
bool claimEventFinishedReport(uint64_t eventId)
{
	Events &e = events();
	std::lock_guard<std::mutex> lock(e.mutex);
	auto it = e.records.find(eventId);
	if (it == e.records.end())
	{
		if (e.ended.count(eventId))
			return false; // ended and reported already
		// An event the workers have not named (yet): remember the report so
		// that its end is not reported again.
		EventRecord &record = e.records[eventId];
		// This record keeps an empty composition identifier, because recordFor fills it in only on
		// insertion. The identifier is used only for publishing a finish, which this flag
		// prevents.
		record.finishedReported = true;
		return true;
	}
	if (it->second.finishedReported)
		return false;
	it->second.finishedReported = true;
	return true;
}

} // namespace zel::runtime

extern "C"
{

	dispatch_group_t zelGetTriggerWorkersScheduled(void *compositionState)
	{
		Composition *composition = compositionFor(compositionState);
		return composition ? composition->triggerWorkersScheduled : nullptr;
	}

	// On success the context owns valueCopy and eventIdCopy, which must come from malloc, as
	// zelFreeTriggerWorkerContext frees them. If malloc fails, null is returned and both copies
	// stay with the caller.
	void *zelCreateTriggerWorkerContext(void *compositionState, void *valueCopy, void *eventIdCopy)
	{
		auto **context = static_cast<void **>(malloc(3 * sizeof(void *)));
		if (!context)
			return nullptr;
		context[0] = compositionState;
		context[1] = valueCopy;
		context[2] = eventIdCopy;
		return context;
	}

	void zelFreeTriggerWorkerContext(void *triggerWorkerContext)
	{
		auto **context = static_cast<void **>(triggerWorkerContext);
		if (!context)
			return;
		// Slot 0, the composition state, is only borrowed and is not freed.
		free(context[1]);
		free(context[2]);
		free(context);
	}

	// The layout differs from a trigger context: slot 0 is an object to release, slot 1 a malloc
	// block to free. The array goes last because both pointers are read from it.
	void zelFreeChainWorkerContext(void *chainWorkerContext)
	{
		auto **context = static_cast<void **>(chainWorkerContext);
		if (!context)
			return;
		ZelRelease(context[0]);
		free(context[1]);
		free(context);
	}

	void zelScheduleTriggerWorker(void *compositionState, dispatch_queue_t queue, void *context,
	                              ZelWorkerFunction worker, int minThreadsNeeded, int maxThreadsNeeded,
	                              uint64_t eventId, uint64_t chainCount)
	{
		{
			// The record is filled in before the worker is queued, so the chain count is known by
			// the time the worker schedules its chains.
			Events &e = events();
			std::lock_guard<std::mutex> lock(e.mutex);
			EventRecord &record = recordFor(e, eventId, compositionState);
			if (record.triggerScheduled)
				ZEL_LOG("Error: the trigger worker of event %llu is scheduled again.",
				        static_cast<unsigned long long>(eventId));
			record.triggerScheduled = true;
			record.chainCount = chainCount;
			// Only grows, since flags may already be set in a record made by an earlier call.
			if (record.chainReturned.size() < chainCount)
				record.chainReturned.resize(chainCount, false);
		}
		if (!queue)
		{
			ZEL_LOG("Error: event %llu has no trigger queue; its worker runs on the global queue.",
			        static_cast<unsigned long long>(eventId));
			queue = dispatch_get_global_queue(DISPATCH_QUEUE_PRIORITY_DEFAULT, 0);
		}

		// Recorded before the dispatch, so the trace shows the scheduling ahead of the worker's
		// start; the queue is no longer null here, so its label can be read.
		ZelTrace_recordWith(ZelTraceKind::scheduleTriggerWorker, eventId,
		                    [&](ZelTraceEntry &entry)
		                    {
			                    entry.identifier = dispatch_queue_get_label(queue);
			                    entry.chainCount = chainCount;
			                    entry.minThreads = minThreadsNeeded;
			                    entry.maxThreads = maxThreadsNeeded;
		                    });

		dispatch_async(queue,
		               [worker, context, eventId]
		               {
			               uint64_t outer = workerEventForThread();
			               setWorkerEventForThread(eventId);
			               ZelTrace_recordWith(ZelTraceKind::startTriggerWorker, eventId, [](ZelTraceEntry &) {});
			               if (worker)
				               worker(context);
			               setWorkerEventForThread(outer);
		               });
	}

	// Dispatches nothing: it only notes that the chain is in use. The event then waits for
	// zelReturnThreadsForChainWorker with this index.
	void zelGrantThreadsToChain(void *compositionState, int minThreadsNeeded, int maxThreadsNeeded, uint64_t eventId,
	                            uint64_t chainIndex)
	{
		{
			Events &e = events();
			std::lock_guard<std::mutex> lock(e.mutex);
			EventRecord &record = recordFor(e, eventId, compositionState);
			// Keeps zelReturnThreadsForTriggerWorker from ending the event while this chain is
			// out.
			record.chainsStarted = true;
			if (isMarked(record.chainScheduled, chainIndex))
				ZEL_LOG("Error: chain %llu of event %llu is given threads again.",
				        static_cast<unsigned long long>(chainIndex), static_cast<unsigned long long>(eventId));
			markChain(record.chainScheduled, chainIndex);
		}
		ZelTrace_recordWith(ZelTraceKind::grantThreadsToChain, eventId,
		                    [&](ZelTraceEntry &entry)
		                    {
			                    entry.chainIndex = static_cast<int64_t>(chainIndex);
			                    entry.minThreads = minThreadsNeeded;
			                    entry.maxThreads = maxThreadsNeeded;
		                    });
	}

	// Takes ownership of upstreamChainIndices, which must come from malloc or be null. The chain
	// is either dispatched at once or parked in pending until zelReturnThreadsForChainWorker finds
	// its upstream chains returned.
	void zelScheduleChainWorker(void *compositionState, dispatch_queue_t queue, void *context, ZelWorkerFunction worker,
	                            int minThreadsNeeded, int maxThreadsNeeded, uint64_t eventId, uint64_t chainIndex,
	                            uint64_t *upstreamChainIndices, uint64_t upstreamChainIndicesCount)
	{
		PendingChain chain{chainIndex, queue, context, worker, {}};
		if (upstreamChainIndices)
			chain.upstream.assign(upstreamChainIndices, upstreamChainIndices + upstreamChainIndicesCount);
		// Freed right after the copy, so the early returns below need no cleanup for it.
		free(upstreamChainIndices);

		bool runNow = false;
		{
			Events &e = events();
			std::lock_guard<std::mutex> lock(e.mutex);
			// Checked before recordFor, which would otherwise make a fresh record for an event
			// that is already over.
			if (e.ended.count(eventId))
			{
				ZEL_LOG("Error: chain %llu is scheduled for event %llu, which has ended; it does not run.",
				        static_cast<unsigned long long>(chainIndex), static_cast<unsigned long long>(eventId));
				return;
			}
			EventRecord &record = recordFor(e, eventId, compositionState);
			if (isMarked(record.chainScheduled, chainIndex))
			{
				ZEL_LOG("Error: chain %llu of event %llu is scheduled again; it runs only once.",
				        static_cast<unsigned long long>(chainIndex), static_cast<unsigned long long>(eventId));
				return;
			}
			if (record.triggerScheduled && chainIndex >= record.chainCount)
				ZEL_LOG("Error: chain %llu of event %llu is beyond its %llu chains.",
				        static_cast<unsigned long long>(chainIndex), static_cast<unsigned long long>(eventId),
				        static_cast<unsigned long long>(record.chainCount));
			// An upstream chain that can never return (itself, or beyond the
			// event's chains) would hold the chain back for ever.
			std::erase_if(
			    chain.upstream,
			    [&](uint64_t upstream)
			    {
				    // For chain 1 of an event with 3 chains, upstream {0, 1, 5} shrinks to {0}: 1
				    // is the chain itself and 5 is out of range.
				    bool invalid = upstream == chainIndex || (record.triggerScheduled && upstream >= record.chainCount);
				    if (invalid)
					    ZEL_LOG("Error: chain %llu of event %llu cannot wait for chain %llu; it does not.",
					            static_cast<unsigned long long>(chainIndex), static_cast<unsigned long long>(eventId),
					            static_cast<unsigned long long>(upstream));
				    return invalid;
			    });
			record.chainsStarted = true;
			markChain(record.chainScheduled, chainIndex);

			// Recorded under the mutex and before the chain can be dispatched by any thread, so
			// its start can't precede it in the trace. It also has to read chain.upstream before
			// the move into pending.
			ZelTrace_recordWith(ZelTraceKind::scheduleChainWorker, eventId,
			                    [&](ZelTraceEntry &entry)
			                    {
				                    entry.chainIndex = static_cast<int64_t>(chainIndex);
				                    entry.upstream = chain.upstream;
				                    entry.identifier = queue ? dispatch_queue_get_label(queue) : "";
				                    entry.minThreads = minThreadsNeeded;
				                    entry.maxThreads = maxThreadsNeeded;
			                    });

			// Testing and parking happen under one lock. Otherwise an upstream chain could return
			// between the two steps, miss this chain in pending, and leave it waiting.
			if (upstreamReturned(record, chain))
				runNow = true;
			else
				record.pending.push_back(std::move(chain));
		}
		// chain still holds its contents here, as it was moved from only in the branch that leaves
		// runNow false.
		if (runNow)
			dispatchChain(std::move(chain), eventId);
	}

	// Marks the chain returned, releases the pending chains that were waiting for it, and ends the
	// event after the last one. With 2 chains where 1 waits for 0, the return of 0 makes the count
	// 1 and dispatches chain 1; the return of 1 makes it 2 and ends the event.
	void zelReturnThreadsForChainWorker(void *compositionState, uint64_t eventId, uint64_t chainIndex)
	{
		std::vector<PendingChain> ready;
		bool report = false;
		std::string compositionIdentifier;
		{
			Events &e = events();
			std::lock_guard<std::mutex> lock(e.mutex);
			auto it = e.records.find(eventId);
			if (it == e.records.end())
			{
				ZEL_LOG("Error: chain %llu of event %llu returns its threads, but the event %s.",
				        static_cast<unsigned long long>(chainIndex), static_cast<unsigned long long>(eventId),
				        e.ended.count(eventId) ? "has ended" : "is not known");
				return;
			}
			EventRecord &record = it->second;
			// A repeated return must stop here, or it would raise chainsReturned twice and could
			// end the event too early.
			if (isMarked(record.chainReturned, chainIndex))
			{
				ZEL_LOG("Error: chain %llu of event %llu returns its threads again.",
				        static_cast<unsigned long long>(chainIndex), static_cast<unsigned long long>(eventId));
				return;
			}
			// Set before the pending scan below, which would otherwise not see this chain as
			// returned.
			markChain(record.chainReturned, chainIndex);
			if (chainIndex < record.chainCount)
				++record.chainsReturned;

			ZelTrace_recordWith(ZelTraceKind::returnThreadsForChainWorker, eventId,
			                    [&](ZelTraceEntry &entry) { entry.chainIndex = static_cast<int64_t>(chainIndex); });

			for (auto chain = record.pending.begin(); chain != record.pending.end();)
			{
				if (upstreamReturned(record, *chain))
				{
					ready.push_back(std::move(*chain));
					// erase gives the iterator to the next element, so only the other branch
					// advances it.
					chain = record.pending.erase(chain);
				}
				else
					++chain;
			}
			if (record.triggerScheduled && record.chainsReturned == record.chainCount && record.pending.empty())
			{
				// Copied out first, because endEvent destroys the record; record must not be used
				// after that call.
				compositionIdentifier = record.compositionIdentifier;
				report = endEvent(e, eventId);
			}
		}
		for (PendingChain &chain : ready)
			dispatchChain(std::move(chain), eventId);
		// Published without the mutex, which is not recursive: a path from there into
		// claimEventFinishedReport would otherwise lock it twice.
		if (report)
			publishEventFinished(compositionIdentifier, eventId);
		(void)compositionState;
	}

	// Ends the event if no chain is to follow, and otherwise leaves that to
	// zelReturnThreadsForChainWorker.
	void zelReturnThreadsForTriggerWorker(void *compositionState, uint64_t eventId)
	{
		bool report = false;
		std::string compositionIdentifier;
		{
			Events &e = events();
			std::lock_guard<std::mutex> lock(e.mutex);
			auto it = e.records.find(eventId);
			if (it == e.records.end() && e.ended.count(eventId))
			{
				ZEL_LOG("Error: the trigger worker of event %llu returns its threads after the event ended.",
				        static_cast<unsigned long long>(eventId));
				return;
			}
			// An event that was never named gets a record here; having no chains, it is ended and
			// reported just below.
			EventRecord &record = recordFor(e, eventId, compositionState);

			ZelTrace_recordWith(ZelTraceKind::returnThreadsForTriggerWorker, eventId, [](ZelTraceEntry &) {});

			// Without chains, or when none was started (a discarded event), the
			// trigger worker was the whole event. Otherwise the chains end it.
			if (record.chainCount == 0 || !record.chainsStarted)
			{
				compositionIdentifier = record.compositionIdentifier;
				report = endEvent(e, eventId);
			}
		}
		if (report)
			publishEventFinished(compositionIdentifier, eventId);
	}

} // extern "C"
