// What the parts of the composition-side runtime share among themselves.
// Not for callers outside platform/heap.
#pragma once

#include "ZelCompositionRuntime.h"

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <list>
#include <mutex>
#include <shared_mutex>
#include <string>
#include <unordered_map>
#include <vector>

namespace zel::runtime
{

struct PortContext
{
	void *data = nullptr;
	bool event = false;
	bool isTrigger = false;
	void *triggerFunction = nullptr;
	dispatch_queue_t triggerQueue = nullptr;
	dispatch_semaphore_t triggerSemaphore = nullptr;
};

struct Composition;

struct NodeContext
{
	Composition *composition = nullptr; // set once the runtime took the context over
	bool hasInstanceData = false;
	void *instanceCell = nullptr;
	PortContext **portContexts = nullptr; // the array handed over by the composition
	size_t portContextCount = 0;
};

struct PortMetadata
{
	const char *identifier;
	const char *name;
	uint64_t typeIndex;
	const char *initialValue;
};

struct NodeMetadata
{
	const char *identifier;
	ZelCreateContextForNodeFunction createContextForNode;
	ZelSetPortValueFunction setPortValue;
	ZelGetPortValueFunction getPortValue;
	ZelFireTriggerPortEventFunction fireTriggerPortEvent;
	ZelReleasePortDataFunction releasePortData;
	std::vector<PortMetadata> ports;
};

struct PortLocation
{
	uint64_t nodeIndex;
	uint64_t portIndex;
	uint64_t typeIndex;
};

struct NodeLock
{
	uint64_t holder = 0; // event id; 0 when free
	uint64_t depth = 0;  // how often the holder took it (for diagnostics)
};

// One per runtime state and composition identifier; never destroyed (events
// of a stopping composition may still reach it from other threads).
struct Composition
{
	void *runtimeState = nullptr;
	std::string identifier;

	// Metadata and contexts: written at set-up and clean-up, read by events.
	mutable std::shared_mutex mutex;
	std::vector<NodeMetadata> nodes;
	std::unordered_map<std::string, PortLocation> ports;
	std::vector<NodeContext *> nodeContexts;

	// Node locks.
	struct UrgentWaiter
	{
		uint64_t ticket;
		uint64_t eventId;
		std::vector<uint64_t> nodes;
	};
	std::mutex lockMutex;
	std::condition_variable lockChanged;
	std::vector<NodeLock> locks;
	std::unordered_map<uint64_t, uint64_t> nodesHeldByEvent;
	std::list<UrgentWaiter> urgentWaiters; // oldest first
	uint64_t nextUrgentTicket = 1;

	dispatch_group_t triggerWorkersScheduled = nullptr;

	// Requests of a controlling process reach the composition only while
	// every node instance exists: from the moment the last instance cell is
	// set until the first node is removed (or the contexts are finished).
	std::mutex useMutex;
	std::condition_variable useChanged;
	int requestsInProgress = 0;
	bool acceptingRequests = false;
	size_t instancesMissing = 0;
};

// The composition that the state names; made on first use when create is
// true. NULL for a NULL state.
Composition *compositionFor(void *compositionState, bool create = true);

// The event that the calling thread works for: the worker's event while a
// trigger or chain worker runs, else the event whose lock the thread took last
// and still holds, else 0.
uint64_t currentEventForThread();
void setWorkerEventForThread(uint64_t eventId);
uint64_t workerEventForThread();

// The end of an event is reported once: true for the first caller that claims
// the report (the worker bookkeeping keeps the record).
bool claimEventFinishedReport(uint64_t eventId);
// Sends the event-finished report (telemetry and trace) without the claim.
void publishEventFinished(const std::string &compositionIdentifier, uint64_t eventId);

} // namespace zel::runtime
