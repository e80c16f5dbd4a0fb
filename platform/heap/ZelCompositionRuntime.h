// The composition side of the runtime library: what a compiled composition
// calls while it is set up, runs events and stops.
//
//   metadata      nodes and ports as the composition registers them, with the
//                 five host callbacks; lookups by port identifier
//   contexts      node and port contexts (value buffers, event flags, trigger
//                 queues, drop semaphores, trigger functions, instance cells)
//   events/locks  event ids, pause state, node locks keyed by event id
//   workers       trigger and chain workers, thread grants, the end of events
//   telemetry     reports to the telemetry endpoint and the trace recorder
//                 (ZelTrace.h)
//   live editing  the add/remove queries (no live editing here)
//
// Every function takes the composition state (ZelCompositionState.h) that the
// caller made; the runtime keeps one set of metadata, contexts and locks per
// runtime state and composition identifier.
//
// Indices: nodes are numbered from 0 in the order of zelAddNodeMetadata, ports
// from 0 within their node in the order of zelAddPortMetadata. Type index 26
// (ZEL_EVENT_ONLY_TYPE_INDEX) marks an event-only port, which has no buffer.
#pragma once

#include "ZelCompositionState.h"
#include "ZelDispatch.h"

#include <stdbool.h>
#include <stddef.h>
#include <stdint.h>

struct json_object;

extern "C"
{

	enum : uint64_t
	{
		ZEL_EVENT_ONLY_TYPE_INDEX = 26,
		// What the lookups by port identifier answer for an unknown identifier.
		ZEL_UNKNOWN_INDEX = UINT64_MAX,
	};

	// --- host callbacks (the same five for every node of a composition)

	// Makes the node context of one node (zelCreateNodeContext and friends), or
	// returns NULL for an index the composition does not know.
	typedef void *(*ZelCreateContextForNodeFunction)(uint64_t nodeIndex);
	// Parses valueText and stores it into the port (flags: nonzero = true).
	typedef void (*ZelSetPortValueFunction)(void *compositionState, const char *portIdentifier, const char *valueText,
	                                        int threadSafe, int propagate, int sendTelemetry, int releaseOld,
	                                        int storeNew);
	// The port's value as text; form 0 summary, 1 text, other values the
	// interprocess text. malloc'd, the caller frees it; NULL when there is none.
	typedef char *(*ZelGetPortValueFunction)(void *compositionState, const char *portIdentifier, int form,
	                                         int threadSafe);
	// Fires the trigger port that the identifier names (nothing otherwise).
	typedef void (*ZelFireTriggerPortEventFunction)(void *compositionState, const char *portIdentifier);
	// Releases the value held in a port buffer, chosen by type index.
	typedef void (*ZelReleasePortDataFunction)(void *portData, uint64_t typeIndex);

	// Worker functions scheduled by zelScheduleTriggerWorker and zelScheduleChainWorker.
	typedef void (*ZelWorkerFunction)(void *context);

	// --- metadata

	// Registers the next node (its index is the number of nodes registered before
	// it). The identifier and the later port texts are kept by pointer: they must
	// live until zelFiniContextForTopLevelComposition.
	void zelAddNodeMetadata(void *compositionState, const char *nodeIdentifier,
	                        ZelCreateContextForNodeFunction createContextForNode, ZelSetPortValueFunction setPortValue,
	                        ZelGetPortValueFunction getPortValue, ZelFireTriggerPortEventFunction fireTriggerPortEvent,
	                        ZelReleasePortDataFunction releasePortData);
	// Registers the next port of the node registered last. initialValue is the
	// port's value as text, "" when it has none.
	void zelAddPortMetadata(void *compositionState, const char *portIdentifier, const char *portName,
	                        uint64_t typeIndex, const char *initialValue);

	// The port's value buffer; NULL for an event-only port, an identifier that
	// names no port, or before the contexts exist.
	void *zelGetDataForPort(void *compositionState, const char *portIdentifier);
	// The index of the port's node, or ZEL_UNKNOWN_INDEX.
	uint64_t zelGetNodeIndexForPort(void *compositionState, const char *portIdentifier);
	// The port's registered type index, or ZEL_UNKNOWN_INDEX.
	uint64_t zelGetTypeIndexForPort(void *compositionState, const char *portIdentifier);

	// --- node and port contexts

	// A new node context. isComposition and outputEventCount are accepted for
	// the callers' sake and not used (a leaf node passes 0, 0).
	void *zelCreateNodeContext(bool hasInstanceData, bool isComposition, size_t outputEventCount);
	// A new port context. data: the port's value buffer, a malloc block that the
	// runtime takes over (zero-filled here, freed at fini), or NULL for an
	// event-only port. A trigger port gets a serial dispatch queue labelled
	// triggerQueueName and a dispatch semaphore whose count starts at 1.
	void *zelCreatePortContext(void *data, bool isTrigger, const char *triggerQueueName);
	// Hands the node its port contexts in port order. The array (malloc'd) and
	// the port contexts pass to the runtime. Port contexts already set are
	// replaced and freed, their buffers' values left alone.
	void zelSetNodeContextPortContexts(void *nodeContext, void **portContexts, size_t portContextCount);
	// The port context at that port index, or NULL.
	void *zelGetNodeContextPortContext(void *nodeContext, size_t portIndex);
	size_t zelGetNodeContextPortContextCount(void *nodeContext);
	// The instance cell (a malloc'd pointer-sized block holding the node's
	// instance), or NULL. Setting a cell hands it to the runtime, which frees it
	// (not the instance) at fini or when another cell replaces it.
	void *zelGetNodeContextInstanceData(void *nodeContext);
	void zelSetNodeContextInstanceData(void *nodeContext, void *instanceCell);
	bool zelNodeContextHasInstanceData(void *nodeContext);
	// Clears the event flag of every port of the node.
	void zelResetNodeContextEvents(void *nodeContext);

	void *zelGetPortContextData(void *portContext);
	// Replaces the port's buffer; the runtime frees the previous one (its value
	// is the caller's business) and takes over the new one.
	void zelSetPortContextData(void *portContext, void *data);
	bool zelGetPortContextEvent(void *portContext);
	void zelSetPortContextEvent(void *portContext, bool event);
	bool zelIsPortContextTrigger(void *portContext);
	// The trigger entry function stored for a trigger port (any signature).
	void *zelGetPortContextTriggerFunction(void *portContext);
	void zelSetPortContextTriggerFunction(void *portContext, void *triggerFunction);
	// NULL for a port that is not a trigger.
	dispatch_queue_t zelGetPortContextTriggerQueue(void *portContext);
	dispatch_semaphore_t zelGetPortContextTriggerSemaphore(void *portContext);
	// Replace them: the port context takes a reference to the new object and
	// drops its reference to the old one.
	void zelSetPortContextTriggerQueue(void *portContext, dispatch_queue_t triggerQueue);
	void zelSetPortContextTriggerSemaphore(void *portContext, dispatch_semaphore_t triggerSemaphore);

	// The node context made for that index by the create-context callback, or NULL.
	void *zelGetNodeContext(void *compositionState, uint64_t nodeIndex);

	// Makes every node's context through its create-context callback, then gives
	// every data port its first value: the set-port callback with the registered
	// initial text and only storeNew set. publishedOutputPortCount is accepted and
	// not used (this program publishes no ports).
	void zelInitContextForTopLevelComposition(void *compositionState, bool isComposition,
	                                          size_t publishedOutputPortCount);
	// Releases every port value once through the release callback (by registered
	// type index), frees the buffers, port contexts, arrays, instance cells (not
	// the instances) and node contexts, and forgets the metadata, so that the
	// composition can be set up again.
	void zelFiniContextForTopLevelComposition(void *compositionState);

	// --- events, pause and node locks

	// A new event id: unique within the process, never 0.
	uint64_t zelGetNextEventId(void *compositionState);
	bool zelIsPaused(void *compositionState);

	// Takes the node for the event. Waits while another event holds it; returns
	// at once when this event holds it already. A wait on the main thread keeps
	// running the main queue's work. In debug mode a wait of more than a few
	// seconds logs which events hold which nodes.
	void zelLockNode(void *compositionState, uint64_t nodeIndex, uint64_t eventId);
	// Takes every node of the list (ascending node indices) for the event, all at
	// once: while any of them is held by another event, none is taken. A request
	// that has waited a little (10 ms) goes before the first lock of a trigger
	// worker whose event holds nothing yet, so that a large lock set is not
	// starved by a stream of small events.
	void zelLockNodes(void *compositionState, const uint64_t *nodeIndices, uint64_t nodeCount, uint64_t eventId);
	// Frees the node however often its event took it.
	void zelUnlockNode(void *compositionState, uint64_t nodeIndex);
	void zelUnlockNodes(void *compositionState, const uint64_t *nodeIndices, uint64_t nodeCount);

	// --- workers and thread grants

	// The dispatch group of trigger workers that are scheduled and not yet past
	// their trigger node (entered by the trigger entry functions, left by the
	// workers). Owned by the runtime.
	dispatch_group_t zelGetTriggerWorkersScheduled(void *compositionState);

	// A trigger worker context: three pointer fields in this order, the
	// composition state, the value copy (or NULL) and the event id copy.
	void *zelCreateTriggerWorkerContext(void *compositionState, void *valueCopy, void *eventIdCopy);
	// Frees the context with its value copy and event id copy (not the state).
	void zelFreeTriggerWorkerContext(void *triggerWorkerContext);
	// The deallocator of a chain worker context {composition state, event id
	// copy}: releases the state (ZelRelease) and frees the copy and the record.
	void zelFreeChainWorkerContext(void *chainWorkerContext);

	// Runs worker(context) on the trigger's serial queue (FIFO). The event ends
	// when the trigger worker has returned its threads (chainCount 0) or when
	// every chain 0..chainCount-1 has returned its threads.
	void zelScheduleTriggerWorker(void *compositionState, dispatch_queue_t queue, void *context,
	                              ZelWorkerFunction worker, int minThreadsNeeded, int maxThreadsNeeded,
	                              uint64_t eventId, uint64_t chainCount);
	// Grants threads to a chain the caller runs itself (bookkeeping).
	void zelGrantThreadsToChain(void *compositionState, int minThreadsNeeded, int maxThreadsNeeded, uint64_t eventId,
	                            uint64_t chainIndex);
	// Runs worker(context) on the queue once, after every chain of
	// upstreamChainIndices has returned its threads (also those that returned
	// before this call). The upstream array (malloc'd, may be empty) is taken over.
	void zelScheduleChainWorker(void *compositionState, dispatch_queue_t queue, void *context, ZelWorkerFunction worker,
	                            int minThreadsNeeded, int maxThreadsNeeded, uint64_t eventId, uint64_t chainIndex,
	                            uint64_t *upstreamChainIndices, uint64_t upstreamChainIndicesCount);
	void zelReturnThreadsForChainWorker(void *compositionState, uint64_t eventId, uint64_t chainIndex);
	void zelReturnThreadsForTriggerWorker(void *compositionState, uint64_t eventId);

	// --- telemetry (to the telemetry endpoint and the trace recorder)

	// Whether the port's value summary is wanted (ZelTelemetry_setPortDataWanted).
	bool zelShouldSendPortDataTelemetry(void *compositionState, const char *portIdentifier);
	// summary: the value's summary or NULL; the caller keeps it (copied here).
	void zelSendInputPortsUpdated(void *compositionState, const char *portIdentifier, bool receivedEvent,
	                              bool receivedData, const char *summary);
	void zelSendOutputPortsUpdated(void *compositionState, const char *portIdentifier, bool sentEvent, bool sentData,
	                               const char *summary);
	void zelSendNodeExecutionStarted(void *compositionState, const char *nodeIdentifier);
	void zelSendNodeExecutionFinished(void *compositionState, const char *nodeIdentifier);
	// Reports the end of an event. Reported at most once per event: when the
	// runtime ends the event later, it does not report it again.
	void zelSendEventFinished(void *compositionState, uint64_t eventId);
	void zelSendEventDropped(void *compositionState, const char *portIdentifier);
	// Counts a firing the event flow dropped, by the trigger's entry function
	// (the function a node class fires), so that the node that fired it can
	// tell its losses in the log: the total so far.
	void zelCountDroppedFiring(const void *triggerFunction);
	uint64_t zelGetDroppedFiringCount(const void *triggerFunction);
	// Tells that an event was started on its own (a spun-off event).
	void zelSpunOffExecutingEvent(void *compositionContext, uint64_t eventId);

	// Which ports' value summaries telemetry wants. Nothing is wanted at first.
	void ZelTelemetry_setPortDataWanted(const char *portIdentifier, bool wanted);
	void ZelTelemetry_setAllPortDataWanted(bool wanted);
	void ZelTelemetry_clearPortDataWanted(void);

	// --- live editing (none here: every node is added at start and removed at stop)

	// Both answer true and leave *nodeReplacement as it is (NULL).
	bool zelIsNodeBeingAddedOrReplaced(void *compositionState, const char *nodeIdentifier,
	                                   struct json_object **nodeReplacement);
	bool zelIsNodeBeingRemovedOrReplaced(void *compositionState, const char *nodeIdentifier,
	                                     struct json_object **nodeReplacement);

	// --- requests of a controlling process (ZelControl.h), on the composition
	// set up last. They run on the caller's thread and hold node locks as the
	// host callbacks take them. They reach the composition only while all of its
	// node instances exist: from the moment the last node with instance data got
	// its instance cell until the composition asks zelIsNodeBeingRemovedOrReplaced
	// (or is finished); outside that time they answer as for an unknown port.

	// serialization: 0 summary, 1 text, 2 interprocess text. malloc'd, the caller
	// frees it; NULL for an unknown or event-only port or another serialization.
	char *zelRuntimeGetPortValueText(const char *portIdentifier, int serialization);
	// Sets a data input from its text with every flag of the set-port callback
	// on. False when no composition runs, the port has no buffer, is a trigger
	// or (where the composition tells, zelCompositionIsInputPort) not an input,
	// or an argument is NULL.
	bool zelRuntimeSetInputPortValue(const char *portIdentifier, const char *valueText);
	// Defined by a composition that knows its ports' directions (weak here):
	// whether the identifier names one of its inputs.
	__attribute__((weak)) bool zelCompositionIsInputPort(const char *portIdentifier);
	// False when no composition runs or the identifier names no trigger port.
	bool zelRuntimeFireTriggerPort(const char *portIdentifier);
	void zelRuntimeSetPaused(bool paused);

} // extern "C"
