// The event flow: from a node class firing a trigger to the last node of the
// event transmitting. One implementation for every trigger, chain and node;
// the graph's tables say what differs.
//
// A firing goes to the trigger's entry, which copies the value and schedules
// the trigger's worker on the trigger's own queue without waiting (a drop
// trigger refuses a firing while its previous event is still at the trigger
// node). The worker locks its lock set, moves the value into the trigger port
// and the inputs its cables reach, lets the trigger's next event in, and then
// runs the event's chains: the inline chain on its own thread, every other
// chain as a chain worker on the default global queue once the chains it
// waits for have returned their threads. Each node of a chain executes (runs
// its class when an input has an event), locks what its transmission reaches,
// transmits (copies outputs into the inputs downstream, the new value
// retained before the old one is released) and is unlocked.
#include "ZelCompositionEngine.h"

#include "ZelHeap.h"
#include "ZelHeld.h"
#include "ZelLog.h"
#include "ZelRuntime.h"

#include <atomic>
#include <bitset>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <thread>

namespace zel::composition
{

namespace
{

// What a trigger entry hands its worker (made by zelCreateTriggerWorkerContext).
struct TriggerWorkerContext
{
	void *state;
	void *valueCopy; // NULL for event only
	uint64_t *eventIdCopy;
};

// Shared by the chains of one event; counted, freed by zelFreeChainWorkerContext.
struct ChainWorkerContext
{
	void *state;
	uint64_t *eventIdCopy;
};

// Telemetry answers of one transmission, one per destination.
using Answers = std::bitset<64>;

std::atomic<bool> refusing{false};
std::atomic<int> entriesUnderWay{0};

struct EntryUnderWay
{
	EntryUnderWay() { entriesUnderWay.fetch_add(1); }
	~EntryUnderWay() { entriesUnderWay.fetch_sub(1); }
	EntryUnderWay(const EntryUnderWay &) = delete;
	EntryUnderWay &operator=(const EntryUnderWay &) = delete;
};

void *portContextOf(void *state, uint64_t node, uint64_t port)
{
	return zelGetNodeContextPortContext(zelGetNodeContext(state, node), port);
}

// Tells telemetry, and the count the firing node reads for its log, that a
// firing of the trigger was dropped.
void tellDropped(void *state, const Trigger &trigger)
{
	zelSendEventDropped(state, trigger.identifier);
	zelCountDroppedFiring(trigger.entry);
}

// A firing that is not scheduled: the value gets one retain and one release,
// so that a value nobody else holds is freed now.
void reportDropped(void *state, const Trigger &trigger, const void *value)
{
	const PortType &type = portType(trigger.typeIndex);
	if (type.counted)
	{
		type.retain(value);
		type.release(value);
	}
	tellDropped(state, trigger);
}

// The firing of a latest-kept trigger that came while the trigger's previous
// event was still at the trigger node: it waits (retained) until that event
// leaves, and a newer firing takes its place (the older one is dropped). Each
// firing carries the whole of what it reports (a list of sources), so the
// newest one must not be lost: the trigger fires only when it changes.
struct Waiting
{
	std::mutex mutex;
	bool held = false;
	ValueCopy value;
};

Waiting &waitingOf(uint64_t number)
{
	static std::unique_ptr<Waiting[]> all(new Waiting[graph.triggerCount]);
	return all[number];
}

// Keeps `value` (retained here) as the trigger's waiting firing; an older one
// is reported dropped.
void keepWaiting(void *state, const Trigger &trigger, uint64_t number, const void *value)
{
	const PortType &type = portType(trigger.typeIndex);
	Waiting &waiting = waitingOf(number);
	ValueCopy older;
	bool replaced;
	if (type.counted)
		type.retain(value);
	{
		std::lock_guard<std::mutex> lock(waiting.mutex);
		replaced = waiting.held;
		if (replaced)
			memcpy(older.bytes, waiting.value.bytes, type.size);
		memcpy(waiting.value.bytes, value, type.size);
		waiting.held = true;
	}
	if (replaced)
	{
		tellDropped(state, trigger);
		if (type.counted)
			type.release(older.bytes);
	}
}

// Takes the trigger's waiting firing (its retain goes to the caller).
bool takeWaiting(uint64_t number, ValueCopy &value)
{
	Waiting &waiting = waitingOf(number);
	std::lock_guard<std::mutex> lock(waiting.mutex);
	if (!waiting.held)
		return false;
	memcpy(value.bytes, waiting.value.bytes, sizeof value.bytes);
	waiting.held = false;
	return true;
}

bool hasWaiting(uint64_t number)
{
	Waiting &waiting = waitingOf(number);
	std::lock_guard<std::mutex> lock(waiting.mutex);
	return waiting.held;
}

bool takeTurn(void *portContext)
{
	return dispatch_semaphore_wait(zelGetPortContextTriggerSemaphore(portContext),
	                               dispatch_time(DISPATCH_TIME_NOW, 0)) == 0;
}

void lockNodes(void *state, IndexRange nodes, uint64_t eventId)
{
	if (nodes.count == 1)
		zelLockNode(state, graph.nodeIndices[nodes.first], eventId);
	else if (nodes.count > 1)
		zelLockNodes(state, &graph.nodeIndices[nodes.first], nodes.count, eventId);
}

// Asks telemetry about each destination in copy order, then (when asked to)
// about the source port itself; any yes makes `wanted` true.
Answers askTelemetry(void *state, const Port &source, bool askSource, bool &wanted)
{
	Answers answers;
	wanted = false;
	for (uint64_t i = 0; i < source.destinations.count; ++i)
	{
		const Destination &d = graph.destinations[source.destinations.first + i];
		answers[i] = zelShouldSendPortDataTelemetry(state, graph.ports[d.portRef].identifier);
		wanted = wanted || answers[i];
	}
	if (askSource && zelShouldSendPortDataTelemetry(state, source.identifier))
		wanted = true;
	return answers;
}

// Copies the value at `buffer` (of the source's type) into every destination
// of the source, in copy order, setting each destination's event and
// reporting it. An event-only source only sets the events; its reports carry
// the destination's own value's summary when telemetry wants that port.
void copyToDestinations(void *state, const Port &source, const void *buffer, const Answers &answers,
                        const char *summary)
{
	const PortType &type = portType(source.typeIndex);
	for (uint64_t i = 0; i < source.destinations.count; ++i)
	{
		const Destination &d = graph.destinations[source.destinations.first + i];
		const Port &port = graph.ports[d.portRef];
		void *portContext = portContextOf(state, d.node, d.port);
		void *data = zelGetPortContextData(portContext);
		if (type.size)
			storeValue(type, data, buffer);
		zelSetPortContextEvent(portContext, true);
		if (type.size)
		{
			zelSendInputPortsUpdated(state, port.identifier, true, answers[i], answers[i] ? summary : nullptr);
			continue;
		}
		const PortType &ownType = portType(port.typeIndex);
		char *own = answers[i] && ownType.summary && data ? ownType.summary(data) : nullptr;
		zelSendInputPortsUpdated(state, port.identifier, true, false, own);
		free(own);
	}
}

// Moves the event's value into the trigger port and the inputs its cables
// reach, with the reports.
void deliver(void *state, const Trigger &trigger, const void *valueCopy)
{
	const PortType &type = portType(trigger.typeIndex);
	const Port &port = graph.ports[trigger.portRef];
	void *buffer = nullptr;
	if (type.size)
	{
		// The entry's reference passes to the port.
		buffer = zelGetPortContextData(portContextOf(state, trigger.node, trigger.port));
		ValueCopy old;
		memcpy(old.bytes, buffer, type.size);
		memcpy(buffer, valueCopy, type.size);
		if (type.counted)
			type.release(old.bytes);
	}
	bool wanted;
	Answers answers = askTelemetry(state, port, type.size != 0, wanted);
	bool data = type.size && wanted;
	char *summary = data ? type.summary(buffer) : nullptr;
	zelSendOutputPortsUpdated(state, port.identifier, true, data, summary);
	copyToDestinations(state, port, buffer, answers, summary);
	free(summary);
}

ChainWorkerContext *makeChainWorkerContext(void *state, uint64_t eventId)
{
	auto *eventIdCopy = static_cast<uint64_t *>(malloc(sizeof(uint64_t)));
	*eventIdCopy = eventId;
	auto *context = static_cast<ChainWorkerContext *>(malloc(sizeof(ChainWorkerContext)));
	context->state = state;
	context->eventIdCopy = eventIdCopy;
	ZelRegisterF(context, zelFreeChainWorkerContext, nullptr, 0, nullptr, nullptr);
	ZelRetain(state);
	ZelRetain(context);
	return context;
}

void scheduleChain(const Trigger &trigger, uint64_t chainIndex, ChainWorkerContext *context, uint64_t eventId)
{
	const Chain &chain = graph.chains[trigger.chains.first + chainIndex];
	// The runtime takes the array over, also an empty one.
	auto *upstream = static_cast<uint64_t *>(malloc(sizeof(uint64_t) * (chain.upstream.count + 1)));
	for (uint64_t i = 0; i < chain.upstream.count; ++i)
		upstream[i] = graph.chainIndices[chain.upstream.first + i];
	zelScheduleChainWorker(context->state, dispatch_get_global_queue(DISPATCH_QUEUE_PRIORITY_DEFAULT, 0), context,
	                       chain.worker, 1, 1, eventId, chainIndex, upstream, chain.upstream.count);
}

// Schedules, in ascending chain index, the chains that `scheduledBy` starts
// (-1: the trigger worker's root chains other than the inline one); each
// gets its own reference to the context first.
void scheduleChainsStartedBy(const Trigger &trigger, int64_t scheduledBy, ChainWorkerContext *context, uint64_t eventId)
{
	auto startedHere = [&](uint64_t i)
	{
		const Chain &chain = graph.chains[trigger.chains.first + i];
		return chain.scheduledBy == scheduledBy && static_cast<int64_t>(i) != trigger.inlineChain;
	};
	for (uint64_t i = 0; i < trigger.chains.count; ++i)
		if (startedHere(i))
			ZelRetain(context);
	for (uint64_t i = 0; i < trigger.chains.count; ++i)
		if (startedHere(i))
			scheduleChain(trigger, i, context, eventId);
}

// One node on a chain: execute, lock what its transmission reaches,
// transmit, unlock the node.
void nodeStep(void *state, uint64_t eventId, uint64_t chainIndex, uint64_t node)
{
	const Node &n = nodeAt(node);
	bool executed = n.execute(state, eventId, chainIndex);
	lockNodes(state, n.stepLock, eventId);
	n.transmit(state, executed);
	zelUnlockNode(state, node);
}

void runChain(const Trigger &trigger, uint64_t chainIndex, ChainWorkerContext *context, uint64_t eventId)
{
	const Chain &chain = graph.chains[trigger.chains.first + chainIndex];
	for (uint64_t i = 0; i < chain.nodes.count; ++i)
		nodeStep(context->state, eventId, chainIndex, graph.nodeIndices[chain.nodes.first + i]);
	scheduleChainsStartedBy(trigger, static_cast<int64_t>(chainIndex), context, eventId);
	zelReturnThreadsForChainWorker(context->state, eventId, chainIndex);
}

void startChains(const Trigger &trigger, void *state, uint64_t eventId)
{
	ChainWorkerContext *context = makeChainWorkerContext(state, eventId);
	uint64_t inlineChain = static_cast<uint64_t>(trigger.inlineChain);
	zelGrantThreadsToChain(state, 1, 1, eventId, inlineChain);
	scheduleChainsStartedBy(trigger, -1, context, eventId);
	runChain(trigger, inlineChain, context, eventId);
	ZelRelease(context);
}

} // namespace

void storeValue(const PortType &type, void *to, const void *from)
{
	ValueCopy old;
	memcpy(old.bytes, to, type.size);
	memmove(to, from, type.size);
	if (type.counted)
	{
		type.retain(to);
		type.release(old.bytes);
	}
}

void refuseFirings()
{
	refusing.store(true);
	// An entry that got in before the flag has entered the group of scheduled
	// workers (or dropped its firing) once it is no longer under way.
	while (entriesUnderWay.load() != 0)
		std::this_thread::yield();
	// Firings still waiting for their trigger node never go in.
	for (uint64_t number = 0; number < graph.triggerCount; ++number)
	{
		ValueCopy value;
		const PortType &type = portType(graph.triggers[number].typeIndex);
		if (takeWaiting(number, value) && type.counted)
			type.release(value.bytes);
	}
}

void acceptFirings()
{
	refusing.store(false);
}

void scheduleFiring(void *state, const Trigger &trigger, void *portContext, const void *value, bool retained);

// A new state for one firing, registered with the heap and unowned.
static void *newCompositionState()
{
	void *state = zelCreateCompositionState(zelRuntimeState, graph.compositionIdentifier);
	ZelRegisterF(state, free, nullptr, 0, nullptr, nullptr);
	return state;
}

void fireTrigger(uint64_t number, const void *value)
{
	const Trigger &trigger = graph.triggers[number];
	const PortType &type = portType(trigger.typeIndex);
	ZelHeld<void *> state(newCompositionState());

	EntryUnderWay underWay;
	void *portContext = portContextOf(state.get(), trigger.node, trigger.port);
	if (refusing.load() || !portContext)
	{
		ZEL_DEBUG_LOG("The composition is not running; the firing of %s is dropped.", trigger.identifier);
		reportDropped(state.get(), trigger, value);
		return;
	}
	if (trigger.drop && !takeTurn(portContext))
	{
		if (!trigger.keepLatest)
		{
			reportDropped(state.get(), trigger, value);
			return;
		}
		keepWaiting(state.get(), trigger, number, value);
		// The event at the trigger node may have left before the firing was
		// kept, without finding it: then the turn is free now.
		ValueCopy waiting;
		if (!takeTurn(portContext))
			return;
		if (!takeWaiting(number, waiting))
		{
			dispatch_semaphore_signal(zelGetPortContextTriggerSemaphore(portContext));
			return;
		}
		scheduleFiring(state.giveUp(), trigger, portContext, waiting.bytes, true);
		return;
	}
	if (trigger.keepLatest)
	{
		// This firing is newer than one still waiting for the turn it took.
		ValueCopy older;
		if (takeWaiting(number, older))
		{
			reportDropped(state.get(), trigger, older.bytes);
			if (type.counted)
				type.release(older.bytes);
		}
	}
	scheduleFiring(state.giveUp(), trigger, portContext, value, false);
}

// Lets a firing that waited for the trigger node in, once the event before
// it has left that node (and given the turn back).
void admitWaiting(uint64_t number, void *portContext)
{
	const Trigger &trigger = graph.triggers[number];
	if (!trigger.keepLatest || !hasWaiting(number))
		return;
	EntryUnderWay underWay;
	// Another firing that took the turn first lets the waiting one in when
	// its own event leaves.
	if (!takeTurn(portContext))
		return;
	ValueCopy waiting;
	if (!takeWaiting(number, waiting))
	{
		dispatch_semaphore_signal(zelGetPortContextTriggerSemaphore(portContext));
		return;
	}
	ZelHeld<void *> state(newCompositionState());
	if (refusing.load())
	{
		dispatch_semaphore_signal(zelGetPortContextTriggerSemaphore(portContext));
		const PortType &type = portType(trigger.typeIndex);
		if (type.counted)
			type.release(waiting.bytes);
		return;
	}
	scheduleFiring(state.giveUp(), trigger, portContext, waiting.bytes, true);
}

// Schedules the trigger's worker for `value`, which is retained here unless
// `retained` says the caller's retain goes with it; the state's retain goes
// to the worker.
void scheduleFiring(void *state, const Trigger &trigger, void *portContext, const void *value, bool retained)
{
	const PortType &type = portType(trigger.typeIndex);
	dispatch_group_enter(zelGetTriggerWorkersScheduled(state));
	uint64_t eventId = zelGetNextEventId(state);
	if (trigger.spunOff)
		zelSpunOffExecutingEvent(zelGetCompositionContext(state), eventId);
	void *valueCopy = nullptr;
	if (type.size)
	{
		if (type.counted && !retained)
			type.retain(value);
		valueCopy = malloc(type.size);
		memcpy(valueCopy, value, type.size);
	}
	auto *eventIdCopy = static_cast<uint64_t *>(malloc(sizeof(uint64_t)));
	*eventIdCopy = eventId;
	void *context = zelCreateTriggerWorkerContext(state, valueCopy, eventIdCopy);
	zelScheduleTriggerWorker(state, zelGetPortContextTriggerQueue(portContext), context, trigger.worker, 1,
	                         trigger.maxThreads, eventId, trigger.chains.count);
}

void runTriggerWorker(uint64_t number, void *contextPointer)
{
	const Trigger &trigger = graph.triggers[number];
	auto *context = static_cast<TriggerWorkerContext *>(contextPointer);
	void *state = context->state;
	uint64_t eventId = *context->eventIdCopy;
	void *portContext = portContextOf(state, trigger.node, trigger.port);
	dispatch_group_t group = zelGetTriggerWorkersScheduled(state);

	if (zelIsPaused(state))
	{
		const PortType &type = portType(trigger.typeIndex);
		if (type.counted)
			type.release(context->valueCopy);
		zelSendEventFinished(state, eventId);
		if (trigger.drop)
		{
			dispatch_semaphore_signal(zelGetPortContextTriggerSemaphore(portContext));
			admitWaiting(number, portContext);
		}
		dispatch_group_leave(group);
		zelReturnThreadsForTriggerWorker(state, eventId);
	}
	else
	{
		if (trigger.lockSet.count)
			lockNodes(state, trigger.lockSet, eventId);
		else
			zelLockNode(state, trigger.node, eventId);
		deliver(state, trigger, context->valueCopy);
		// The event leaves the trigger node: the next event of the trigger
		// may come in while this one's chains run.
		if (!trigger.nodeOnChain)
			zelUnlockNode(state, trigger.node);
		if (trigger.drop)
		{
			dispatch_semaphore_signal(zelGetPortContextTriggerSemaphore(portContext));
			admitWaiting(number, portContext);
		}
		dispatch_group_leave(group);
		if (trigger.chains.count == 0)
			zelReturnThreadsForTriggerWorker(state, eventId);
		else
			startChains(trigger, state, eventId);
	}
	zelFreeTriggerWorkerContext(context);
	ZelRelease(state);
}

void runChainWorker(uint64_t number, uint64_t chainIndex, void *contextPointer)
{
	auto *context = static_cast<ChainWorkerContext *>(contextPointer);
	runChain(graph.triggers[number], chainIndex, context, *context->eventIdCopy);
	ZelRelease(context);
}

bool executeNode(void *state, uint64_t node)
{
	const Node &n = nodeAt(node);
	const NodeClass &nodeClass = classOf(node);
	NodeCall call(state, node);

	bool anyInput = false;
	for (uint64_t p = 0; p < n.portCount; ++p)
		if (portOf(node, p).kind == PortKind::input)
			anyInput = call.event(p) || anyInput;
	if (!anyInput)
		return false;

	zelSendNodeExecutionStarted(state, n.identifier);
	ValueCopy oldOutputs[NodeCall::maxPorts];
	for (uint64_t p = 0; p < n.portCount; ++p)
	{
		const Port &port = portOf(node, p);
		if (port.kind == PortKind::output && portType(port.typeIndex).counted)
			memcpy(oldOutputs[p].bytes, call.data(p), portType(port.typeIndex).size);
	}
	void **slot = nodeClass.stateful ? call.slot() : nullptr;
	void *oldInstance = slot ? *slot : nullptr;

	zelAddCompositionStateToThreadLocalStorage(state);
	nodeClass.event(call);
	zelRemoveCompositionStateFromThreadLocalStorage();

	for (uint64_t p = 0; p < n.portCount; ++p)
	{
		const Port &port = portOf(node, p);
		const PortType &type = portType(port.typeIndex);
		if (port.kind != PortKind::output || !type.counted)
			continue;
		type.retain(call.data(p));
		type.release(oldOutputs[p].bytes);
	}
	if (slot)
	{
		ZelRetain(*slot);
		ZelRelease(oldInstance);
	}

	// Output events: by default every output carries the inputs' event. The
	// window-dimensions class tells when its values changed: its outputs keep
	// the events it gave them when the window (port 1) alone brought one.
	bool refresh = call.event(0);
	for (uint64_t p = 0; p < n.portCount; ++p)
	{
		if (portOf(node, p).kind != PortKind::output)
			continue;
		bool event = anyInput;
		if (nodeClass.outputEvents == OutputEventRule::windowDimensions)
			event = refresh || (call.event(1) && call.outputEvents[p]);
		zelSetPortContextEvent(call.portContext(p), event);
	}
	zelSendNodeExecutionFinished(state, n.identifier);
	return true;
}

void transmitNode(void *state, uint64_t node, bool executed)
{
	if (!executed)
		return;
	const Node &n = nodeAt(node);
	NodeCall call(state, node);
	for (uint64_t p = 0; p < n.portCount; ++p)
	{
		const Port &port = portOf(node, p);
		if (port.kind != PortKind::output || !call.event(p))
			continue;
		const PortType &type = portType(port.typeIndex);
		const void *buffer = call.data(p);
		bool wanted;
		Answers answers = askTelemetry(state, port, true, wanted);
		char *summary = wanted ? type.summary(buffer) : nullptr;
		zelSendOutputPortsUpdated(state, port.identifier, true, wanted, summary);
		copyToDestinations(state, port, buffer, answers, summary);
		free(summary);
	}
	zelResetNodeContextEvents(call.nodeContext);
}

} // namespace zel::composition
