// Event ids, the pause state and the node locks.
//
// A node is held by at most one event at a time. A lock set is taken all at
// once: while any of its nodes is held by another event the waiter holds none
// of them, so a waiting lock set never blocks the events it waits for.
//
// So that a large lock set is not starved by a stream of small events (a
// press waiting at a channel its video frames keep busy), a waiter becomes urgent
// after a short wait. A trigger worker's first lock (the event holds nothing
// yet) then lets every older urgent waiter that wants one of its nodes go
// first. Only such fresh requests wait for urgent ones: they hold no node, so
// this adds no wait while holding, and events already under way are never
// held back.

#include "ZelCompositionRuntimeInternal.h"
#include "ZelLog.h"
#include "ZelRules.h"
#include "ZelTrace.h"

#include <algorithm>
#include <chrono>
#include <string>

using namespace zel::runtime;

namespace
{

std::atomic<uint64_t> nextEventId{1};
std::atomic<bool> paused{false};

// Node indices beyond this are refused rather than growing the lock table.
constexpr uint64_t maxNodeIndex = 1u << 20;

// A debug-mode wait longer than this is logged (and again after as long).
constexpr double longWaitSeconds = 5.0;

// A wait longer than this makes the waiter urgent.
constexpr auto urgentAfter = std::chrono::milliseconds(10);

thread_local uint64_t workerEvent = 0;
thread_local uint64_t lastLockEvent = 0;

// Whether the event may take every node of the set now. Lock mutex held.
bool canTake(const Composition *composition, const uint64_t *nodeIndices, uint64_t nodeCount, uint64_t eventId)
{
	ZEL_ASSERT_HELD(composition->lockMutex);
	for (uint64_t i = 0; i < nodeCount; ++i)
	{
		uint64_t node = nodeIndices[i];
		if (node < composition->locks.size())
		{
			uint64_t holder = composition->locks[node].holder;
			if (holder != 0 && holder != eventId)
				return false;
		}
	}
	return true;
}

// Whether an urgent waiter older than `ticket` (another event) wants one of
// the nodes. Lock mutex held.
bool yieldsToUrgentWaiter(const Composition *composition, const uint64_t *nodeIndices, uint64_t nodeCount,
                          uint64_t eventId, uint64_t ticket)
{
	ZEL_ASSERT_HELD(composition->lockMutex);
	for (const Composition::UrgentWaiter &waiter : composition->urgentWaiters)
	{
		if (waiter.ticket >= ticket)
			break;
		if (waiter.eventId == eventId)
			continue;
		for (uint64_t i = 0; i < nodeCount; ++i)
			if (std::find(waiter.nodes.begin(), waiter.nodes.end(), nodeIndices[i]) != waiter.nodes.end())
				return true;
	}
	return false;
}

// Gives the event every node of the set. Lock mutex held.
void take(Composition *composition, const uint64_t *nodeIndices, uint64_t nodeCount, uint64_t eventId)
{
	ZEL_ASSERT_HELD(composition->lockMutex);
	for (uint64_t i = 0; i < nodeCount; ++i)
	{
		uint64_t node = nodeIndices[i];
		if (node >= composition->locks.size())
			composition->locks.resize(node + 1);
		NodeLock &lock = composition->locks[node];
		if (lock.holder == 0)
		{
			lock.holder = eventId;
			lock.depth = 1;
			++composition->nodesHeldByEvent[eventId];
		}
		else
			++lock.depth;
	}
}

std::string nodeName(const Composition *composition, uint64_t node)
{
	// Called with the lock mutex held; the metadata has its own lock.
	ZEL_ASSERT_HELD(composition->lockMutex);
	std::shared_lock<std::shared_mutex> lock(composition->mutex);
	if (node < composition->nodes.size())
		return std::to_string(node) + " (" + composition->nodes[node].identifier + ")";
	return std::to_string(node);
}

void logLongWait(const Composition *composition, const uint64_t *nodeIndices, uint64_t nodeCount, uint64_t eventId,
                 double seconds)
{
	std::string waitingFor;
	std::string holders;
	for (uint64_t i = 0; i < nodeCount; ++i)
	{
		uint64_t node = nodeIndices[i];
		if (node >= composition->locks.size())
			continue;
		uint64_t holder = composition->locks[node].holder;
		if (holder == 0 || holder == eventId)
			continue;
		if (!waitingFor.empty())
			waitingFor += ", ";
		waitingFor += nodeName(composition, node) + " held by event " + std::to_string(holder);
	}
	// Every held node of the composition, so that a deadlock shows its cycle.
	for (uint64_t node = 0; node < composition->locks.size(); ++node)
	{
		const NodeLock &lock = composition->locks[node];
		if (lock.holder == 0)
			continue;
		if (!holders.empty())
			holders += "; ";
		holders += "event " + std::to_string(lock.holder) + " holds " + nodeName(composition, node);
	}
	ZEL_LOG("Warning: event %llu of composition '%s' has waited %.1f s for %s. Held now: %s.",
	        static_cast<unsigned long long>(eventId), composition->identifier.c_str(), seconds, waitingFor.c_str(),
	        holders.c_str());
}

// A fresh request waits holding nothing; whoever holds its nodes may wait for
// a worker of the pool, which may be unable to make one (the process or its
// user may run no more threads) while every worker it has waits like this
// one. So while the pool is short, such a waiter runs a waiting block of the
// pool itself (what that block waits for, this event does not hold). It is
// not urgent meanwhile: the block runs on top of it, and a fresh request of
// that block for the same nodes would wait for it to go first, for ever. True
// when it ran one. Lock mutex held (and let go meanwhile).
bool helpsThePool(std::unique_lock<std::mutex> &guard)
{
	uint64_t event = workerEvent, lastEvent = lastLockEvent;
	guard.unlock();
	bool helped = zel_dispatch_help_while_short();
	workerEvent = event;
	lastLockEvent = lastEvent;
	guard.lock();
	return helped;
}

void lock(void *compositionState, const uint64_t *nodeIndices, uint64_t nodeCount, uint64_t eventId, bool isSet)
{
	Composition *composition = compositionFor(compositionState);
	if (!composition || (!nodeIndices && nodeCount))
		return;
	for (uint64_t i = 0; i < nodeCount; ++i)
		if (nodeIndices[i] > maxNodeIndex)
		{
			ZEL_LOG("Error: node index %llu is out of range; event %llu does not lock it.",
			        static_cast<unsigned long long>(nodeIndices[i]), static_cast<unsigned long long>(eventId));
			return;
		}
	if (eventId == 0)
		ZEL_LOG("Warning: nodes locked for event id 0, which names no event.");

	const bool onMainThread = zel_dispatch_is_main_thread();
	std::unique_lock<std::mutex> guard(composition->lockMutex);
	const bool fresh = eventId && workerEvent == eventId && !composition->nodesHeldByEvent.count(eventId);
	uint64_t ticket = UINT64_MAX; // not urgent
	auto canGo = [&]
	{
		return canTake(composition, nodeIndices, nodeCount, eventId) &&
		       !(fresh && yieldsToUrgentWaiter(composition, nodeIndices, nodeCount, eventId, ticket));
	};
	std::list<Composition::UrgentWaiter>::iterator urgentEntry;
	if (!canGo())
	{
		double start = ZelLogGetTime();
		double lastReport = start;
		auto waitStart = std::chrono::steady_clock::now();
		while (!canGo())
		{
			bool urgent = ticket != UINT64_MAX;
			if (onMainThread)
			{
				// Whoever holds the node may be waiting for the main thread.
				guard.unlock();
				zel_dispatch_main_queue_drain();
				guard.lock();
				if (canGo())
					break;
				composition->lockChanged.wait_for(guard, std::chrono::milliseconds(1));
			}
			else if (fresh && zel_dispatch_is_short())
			{
				if (urgent)
				{
					composition->urgentWaiters.erase(urgentEntry);
					ticket = UINT64_MAX;
					composition->lockChanged.notify_all(); // those it held back
				}
				waitStart = std::chrono::steady_clock::now();
				if (!helpsThePool(guard))
					composition->lockChanged.wait_for(guard, urgentAfter);
				continue;
			}
			// A fresh request looks again now and then whether the pool is
			// short (no lock may change meanwhile).
			else if (!urgent || fresh)
				composition->lockChanged.wait_for(guard, urgentAfter);
			else if (ZelIsDebugEnabled())
				composition->lockChanged.wait_for(guard, std::chrono::milliseconds(100));
			else
				composition->lockChanged.wait(guard);

			if (!urgent && std::chrono::steady_clock::now() - waitStart >= urgentAfter)
			{
				ticket = composition->nextUrgentTicket++;
				urgentEntry = composition->urgentWaiters.insert(
				    composition->urgentWaiters.end(),
				    Composition::UrgentWaiter{ticket, eventId,
				                              std::vector<uint64_t>(nodeIndices, nodeIndices + nodeCount)});
			}
			if (ZelIsDebugEnabled())
			{
				double now = ZelLogGetTime();
				if (now - lastReport >= longWaitSeconds && !canGo())
				{
					logLongWait(composition, nodeIndices, nodeCount, eventId, now - start);
					lastReport = now;
				}
			}
		}
	}
	const bool wasUrgent = ticket != UINT64_MAX;
	if (wasUrgent)
		composition->urgentWaiters.erase(urgentEntry);
	take(composition, nodeIndices, nodeCount, eventId);
	lastLockEvent = eventId;

	ZelTrace_recordWith(isSet ? ZelTraceKind::lockNodes : ZelTraceKind::lockNode, eventId,
	                    [&](ZelTraceEntry &entry) { entry.nodes.assign(nodeIndices, nodeIndices + nodeCount); });
	guard.unlock();
	if (wasUrgent)
		composition->lockChanged.notify_all(); // fresh requests that let this one go first
}

// Frees one node; returns the event that held it (0: none). Lock mutex held.
uint64_t release(Composition *composition, uint64_t node)
{
	ZEL_ASSERT_HELD(composition->lockMutex);
	if (node >= composition->locks.size() || composition->locks[node].holder == 0)
	{
		ZEL_DEBUG_LOG("Warning: node %llu of composition '%s' is unlocked while no event holds it.",
		              static_cast<unsigned long long>(node), composition->identifier.c_str());
		return 0;
	}
	NodeLock &lock = composition->locks[node];
	uint64_t holder = lock.holder;
	lock.holder = 0;
	lock.depth = 0;
	auto it = composition->nodesHeldByEvent.find(holder);
	if (it != composition->nodesHeldByEvent.end() && --it->second == 0)
	{
		composition->nodesHeldByEvent.erase(it);
		if (lastLockEvent == holder)
			lastLockEvent = 0;
	}
	return holder;
}

void unlock(void *compositionState, const uint64_t *nodeIndices, uint64_t nodeCount, bool isSet)
{
	Composition *composition = compositionFor(compositionState);
	if (!composition || (!nodeIndices && nodeCount))
		return;
	{
		std::lock_guard<std::mutex> guard(composition->lockMutex);
		uint64_t holder = 0;
		for (uint64_t i = 0; i < nodeCount; ++i)
		{
			uint64_t released = release(composition, nodeIndices[i]);
			if (!holder)
				holder = released;
		}
		ZelTrace_recordWith(isSet ? ZelTraceKind::unlockNodes : ZelTraceKind::unlockNode, holder,
		                    [&](ZelTraceEntry &entry) { entry.nodes.assign(nodeIndices, nodeIndices + nodeCount); });
	}
	composition->lockChanged.notify_all();
}

} // namespace

namespace zel::runtime
{

uint64_t currentEventForThread()
{
	return workerEvent ? workerEvent : lastLockEvent;
}

void setWorkerEventForThread(uint64_t eventId)
{
	workerEvent = eventId;
}

uint64_t workerEventForThread()
{
	return workerEvent;
}

} // namespace zel::runtime

extern "C"
{

	uint64_t zelGetNextEventId(void *)
	{
		uint64_t id = nextEventId.fetch_add(1, std::memory_order_relaxed);
		if (id == 0) // after 2^64 events
			id = nextEventId.fetch_add(1, std::memory_order_relaxed);
		return id;
	}

	bool zelIsPaused(void *)
	{
		return paused.load();
	}

	void zelRuntimeSetPaused(bool value)
	{
		paused.store(value);
	}

	void zelLockNode(void *compositionState, uint64_t nodeIndex, uint64_t eventId)
	{
		lock(compositionState, &nodeIndex, 1, eventId, false);
	}

	void zelLockNodes(void *compositionState, const uint64_t *nodeIndices, uint64_t nodeCount, uint64_t eventId)
	{
		lock(compositionState, nodeIndices, nodeCount, eventId, true);
	}

	void zelUnlockNode(void *compositionState, uint64_t nodeIndex)
	{
		unlock(compositionState, &nodeIndex, 1, false);
	}

	void zelUnlockNodes(void *compositionState, const uint64_t *nodeIndices, uint64_t nodeCount)
	{
		unlock(compositionState, nodeIndices, nodeCount, true);
	}

} // extern "C"
