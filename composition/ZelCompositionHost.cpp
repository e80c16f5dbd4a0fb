// The composition host: what the runtime library calls to set the graph up,
// make and destroy its node instances, start and stop its triggers, and read,
// set and fire its ports by identifier. One implementation over the graph's
// tables; the functions named after the composition (generated) call these.
//
// Set-up registers the metadata, has the runtime make every context (through
// createContextForNode) and give the data ports their initial values, runs
// the list makers once so their lists are in place before any instance reads
// them, and only then stores the trigger entry functions. Init makes the
// instances in the graph's instance order and makes no more once a stop was
// asked; Fini takes down those made.
//
// Locks: trigger start and stop hold every node; a thread-safe read or write
// holds the port's node, and a list maker's rerun also the node its list
// feeds; firing a data trigger holds the trigger's node while its value is
// read and handed over. Set-up and the contexts take none: no event can run.
#include "ZelCompositionEngine.h"

#include "ZelHeap.h"
#include "ZelLog.h"
#include "ZelRuntime.h"
#include "ZelRuntimeState.h"

#include <json-c/json.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace zel::composition
{

namespace
{

void *makeState()
{
	return zelCreateCompositionState(zelRuntimeState, graph.compositionIdentifier);
}

const std::vector<uint64_t> &allNodes()
{
	static const std::vector<uint64_t> nodes = []
	{
		std::vector<uint64_t> all(graph.nodeCount);
		for (uint64_t i = 0; i < all.size(); ++i)
			all[i] = i;
		return all;
	}();
	return nodes;
}

// Waits until the group is empty; on the main thread its queue keeps running
// meanwhile, since the work still in the group may wait for it.
void waitForGroup(dispatch_group_t group)
{
	if (!zel_dispatch_is_main_thread())
	{
		dispatch_group_wait(group, DISPATCH_TIME_FOREVER);
		return;
	}
	while (dispatch_group_wait(group, dispatch_time(DISPATCH_TIME_NOW, NSEC_PER_MSEC)) != 0)
		zel_dispatch_main_queue_drain();
}

void lockAllNodes(void *state)
{
	zelLockNodes(state, allNodes().data(), allNodes().size(), zelGetNextEventId(state));
}

void unlockAllNodes(void *state)
{
	zelUnlockNodes(state, allNodes().data(), allNodes().size());
}

// The output "list" of a list maker is its last port.
uint64_t listPort(uint64_t node)
{
	return nodeAt(node).portCount - 1;
}

// Runs list maker L's class on its items, each with an event, and keeps its
// output's reference current. The output's event is the OR of its inputs'.
void runListMaker(void *state, uint64_t node)
{
	NodeCall call(state, node);
	uint64_t list = listPort(node);
	for (uint64_t p = 1; p < list; ++p)
		zelSetPortContextEvent(call.portContext(p), true);
	const PortType &type = portType(portOf(node, list).typeIndex);
	ValueCopy old;
	memcpy(old.bytes, call.data(list), type.size);

	zelAddCompositionStateToThreadLocalStorage(state);
	classOf(node).event(call);
	zelRemoveCompositionStateFromThreadLocalStorage();

	zelSetPortContextEvent(call.portContext(list), call.outputEvents[list]);
	type.retain(call.data(list));
	type.release(old.bytes);
	bool event = false;
	for (uint64_t p = 0; p < list; ++p)
		event = call.event(p) || event;
	zelSetPortContextEvent(call.portContext(list), event);
}

const Destination &listDestination(uint64_t node)
{
	return graph.destinations[static_cast<uint64_t>(nodeAt(node).listFeeds)];
}

void *destinationData(void *state, const Destination &d)
{
	return zelGetPortContextData(zelGetNodeContextPortContext(zelGetNodeContext(state, d.node), d.port));
}

// Tells a node that keeps state built from its inputs (the NDI nodes) that
// one of them changed. A node without an instance yet has nothing to update:
// its Init reads the inputs.
void triggerUpdate(void *state, uint64_t node)
{
	NodeCall call(state, node);
	if (call.slot())
		callNodeClass(call, classOf(node).triggerUpdate);
}

// A list maker set by identifier runs again and carries its list one hop,
// into the input it feeds, whose node is told when it keeps state.
void rerunListMaker(void *state, uint64_t node)
{
	const Destination &feeds = listDestination(node);
	const Port &fed = graph.ports[feeds.portRef];
	const Port &output = portOf(node, listPort(node));
	const PortType &type = portType(output.typeIndex);

	zelLockNode(state, feeds.node, zelGetNextEventId(state));
	runListMaker(state, node);
	bool fedWanted = zelShouldSendPortDataTelemetry(state, fed.identifier);
	bool outputWanted = zelShouldSendPortDataTelemetry(state, output.identifier);
	bool summarized = fedWanted || outputWanted;
	void *list = zelGetPortContextData(NodeCall(state, node).portContext(listPort(node)));
	char *summary = summarized ? type.summary(list) : nullptr;
	zelSendOutputPortsUpdated(state, output.identifier, false, summarized, summary);
	storeValue(type, destinationData(state, feeds), list);
	zelSendInputPortsUpdated(state, fed.identifier, false, fedWanted, fedWanted ? summary : nullptr);
	free(summary);
	zelResetNodeContextEvents(zelGetNodeContext(state, node));
	if (classOf(feeds.node).triggerUpdate)
		triggerUpdate(state, feeds.node);
	zelUnlockNode(state, feeds.node);
}

// The trigger named by the identifier, by exact byte comparison, or NULL.
const Trigger *findTrigger(const char *identifier)
{
	if (!identifier)
		return nullptr;
	const uint64_t *first = graph.triggersByIdentifier;
	const uint64_t *last = first + graph.triggerCount;
	const uint64_t *found = std::lower_bound(first, last, identifier,
	                                         [](uint64_t number, const char *wanted)
	                                         { return strcmp(graph.triggers[number].identifier, wanted) < 0; });
	if (found == last || strcmp(graph.triggers[*found].identifier, identifier) != 0)
		return nullptr;
	return &graph.triggers[*found];
}

// Calls one class function of every node whose class has it, in the instance
// order (a node without an instance cell has no instance to call it with).
void callInInstanceOrder(void *state, NodeClassFunction NodeClass::*function)
{
	for (size_t i = 0; i < graph.instanceCount; ++i)
	{
		uint64_t node = graph.instanceOrder[i];
		NodeCall call(state, node);
		if (classOf(node).*function && call.slot())
			callNodeClass(call, classOf(node).*function);
	}
}

bool isValueType(uint64_t typeIndex)
{
	return typeIndex < graph.portTypeCount && portType(typeIndex).size != 0;
}

} // namespace

void callNodeClass(NodeCall &call, NodeClassFunction function)
{
	void **slot = call.slot();
	void *before = slot ? *slot : nullptr;
	zelAddCompositionStateToThreadLocalStorage(call.state);
	function(call);
	zelRemoveCompositionStateFromThreadLocalStorage();
	if (!slot)
		return;
	ZelRetain(*slot);
	ZelRelease(before);
}

void addNodeMetadata(void *state)
{
	for (uint64_t node = 0; node < graph.nodeCount; ++node)
	{
		const Node &n = nodeAt(node);
		zelAddNodeMetadata(state, n.identifier, hostCallbacks.createContextForNode, hostCallbacks.setPortValue,
		                   hostCallbacks.getPortValue, hostCallbacks.fireTriggerPortEvent,
		                   hostCallbacks.releasePortData);
		for (uint64_t p = 0; p < n.portCount; ++p)
		{
			const Port &port = portOf(node, p);
			zelAddPortMetadata(state, port.identifier, port.name, port.typeIndex, port.initialValue);
		}
	}
}

void *createContextForNode(uint64_t node)
{
	if (node >= graph.nodeCount)
		return nullptr;
	const Node &n = nodeAt(node);
	void *nodeContext = zelCreateNodeContext(classOf(node).stateful, false, 0);
	auto **portContexts = static_cast<void **>(malloc(sizeof(void *) * n.portCount));
	for (uint64_t p = 0; p < n.portCount; ++p)
	{
		const Port &port = portOf(node, p);
		size_t size = portType(port.typeIndex).size;
		portContexts[p] =
		    zelCreatePortContext(size ? malloc(size) : nullptr, port.kind == PortKind::trigger, port.triggerQueueName);
	}
	zelSetNodeContextPortContexts(nodeContext, portContexts, n.portCount);
	return nodeContext;
}

char *getPortValue(void *state, const char *portIdentifier, int form, int threadSafe)
{
	void *data = zelGetDataForPort(state, portIdentifier);
	if (!data)
		return nullptr;
	uint64_t typeIndex = zelGetTypeIndexForPort(state, portIdentifier);
	if (!isValueType(typeIndex))
		return nullptr;
	const PortType &type = portType(typeIndex);
	// The node is held only while the value is taken (retained): its text is
	// written after, which for an image's interprocess form is a copy into a
	// shared surface that would hold up the node's events for as long.
	ValueCopy value;
	uint64_t node = zelGetNodeIndexForPort(state, portIdentifier);
	if (threadSafe)
		zelLockNode(state, node, zelGetNextEventId(state));
	memcpy(value.bytes, data, type.size);
	if (type.counted)
		type.retain(value.bytes);
	if (threadSafe)
		zelUnlockNode(state, node);
	char *text;
	if (form == 0)
		text = type.summary(value.bytes);
	else if (form == 1 || !type.interprocessText)
		text = type.text(value.bytes);
	else
		text = type.interprocessText(value.bytes);
	if (type.counted)
		type.release(value.bytes);
	return text;
}

void releasePortData(void *portData, uint64_t typeIndex)
{
	if (portData && isValueType(typeIndex) && portType(typeIndex).counted)
		portType(typeIndex).release(portData);
}

void setPortValue(void *state, const char *portIdentifier, const char *valueText, int threadSafe, int propagate,
                  int sendTelemetry, int releaseOld, int storeNew)
{
	void *data = zelGetDataForPort(state, portIdentifier);
	if (!data)
		return;
	uint64_t typeIndex = zelGetTypeIndexForPort(state, portIdentifier);
	uint64_t node = zelGetNodeIndexForPort(state, portIdentifier);
	char *summary = nullptr;
	if (threadSafe)
		zelLockNode(state, node, zelGetNextEventId(state));

	if (isValueType(typeIndex))
	{
		const PortType &type = portType(typeIndex);
		ValueCopy old;
		bool releasing = releaseOld && type.counted;
		if (releasing)
			memcpy(old.bytes, data, type.size);
		if (storeNew)
		{
			type.store(data, valueText);
			if (type.counted)
				type.retain(data);
			if (sendTelemetry)
				summary = type.summary(data);
		}
		if (releasing)
			type.release(old.bytes);
	}

	if (propagate && node < graph.nodeCount)
	{
		if (classOf(node).triggerUpdate)
			triggerUpdate(state, node);
		else if (nodeAt(node).listFeeds >= 0)
			rerunListMaker(state, node);
	}
	if (threadSafe)
		zelUnlockNode(state, node);
	if (sendTelemetry)
	{
		zelSendInputPortsUpdated(state, portIdentifier, false, true, summary);
		free(summary);
	}
}

void fireTriggerPortEvent(void *state, const char *portIdentifier)
{
	const Trigger *trigger = findTrigger(portIdentifier);
	if (!trigger)
		return;
	void *portContext = zelGetNodeContextPortContext(zelGetNodeContext(state, trigger->node), trigger->port);
	void *entry = zelGetPortContextTriggerFunction(portContext);
	if (!entry)
		return;
	const PortType &type = portType(trigger->typeIndex);
	if (!type.size)
	{
		type.fire(entry, nullptr);
		return;
	}
	zelLockNode(state, trigger->node, zelGetNextEventId(state));
	portContext = zelGetNodeContextPortContext(zelGetNodeContext(state, trigger->node), trigger->port);
	type.fire(entry, zelGetPortContextData(portContext));
	zelUnlockNode(state, trigger->node);
}

void performDataOnlyTransmissions(void *state)
{
	for (size_t i = 0; i < graph.dataOnlyCount; ++i)
	{
		uint64_t node = graph.dataOnlyOrder[i];
		runListMaker(state, node);
		const Destination &feeds = listDestination(node);
		const PortType &type = portType(portOf(node, listPort(node)).typeIndex);
		NodeCall call(state, node);
		storeValue(type, destinationData(state, feeds), call.data(listPort(node)));
		zelResetNodeContextEvents(call.nodeContext);
	}
}

void nodeInstanceInit(void *state)
{
	void *runtimeState = zelGetRuntimeStateFromCompositionState(state);
	for (size_t i = 0; i < graph.instanceCount; ++i)
	{
		// No more receivers, senders or window once a stop was asked.
		if (zelRuntimeStateIsStopRequested(runtimeState))
			return;
		uint64_t node = graph.instanceOrder[i];
		json_object *replacement = nullptr;
		if (zelIsNodeBeingAddedOrReplaced(state, nodeAt(node).identifier, &replacement))
		{
			NodeCall call(state, node);
			zelAddCompositionStateToThreadLocalStorage(state);
			zelSetNodeIdentifierOfInit(nodeAt(node).identifier);
			void *instance = classOf(node).init(call);
			zelSetNodeIdentifierOfInit(nullptr);
			zelRemoveCompositionStateFromThreadLocalStorage();
			auto **cell = static_cast<void **>(malloc(sizeof(void *)));
			*cell = instance;
			zelSetNodeContextInstanceData(call.nodeContext, cell);
			ZelRetain(*call.slot());
		}
		json_object_put(replacement);
	}
}

void nodeInstanceFini(void *state)
{
	for (size_t i = 0; i < graph.instanceCount; ++i)
	{
		uint64_t node = graph.instanceOrder[i];
		json_object *replacement = nullptr;
		NodeCall call(state, node);
		if (zelIsNodeBeingRemovedOrReplaced(state, nodeAt(node).identifier, &replacement) && call.slot())
		{
			if (classOf(node).fini)
				callNodeClass(call, classOf(node).fini);
			ZelRelease(*call.slot());
		}
		json_object_put(replacement);
	}
}

void nodeInstanceTriggerStart(void *state)
{
	acceptFirings();
	lockAllNodes(state);
	callInInstanceOrder(state, &NodeClass::triggerStart);
	unlockAllNodes(state);
}

void nodeInstanceTriggerStop(void *state)
{
	// From here on no new event comes in: chains still running may fire
	// (a button's layer, the window's update), and those events would run
	// while the instances are destroyed.
	refuseFirings();
	lockAllNodes(state);
	callInInstanceOrder(state, &NodeClass::triggerStop);
	unlockAllNodes(state);
	// Events scheduled before the stop get past their trigger nodes ...
	waitForGroup(zelGetTriggerWorkersScheduled(state));
	// ... and those still on their chains release every node.
	lockAllNodes(state);
	unlockAllNodes(state);
}

} // namespace zel::composition

using namespace zel::composition;

// --- the entry points the runtime library looks up in the executable

namespace
{

// Runs the work with a composition state of its own.
template <typename Work> void withState(Work work)
{
	void *state = makeState();
	work(state);
	zelFreeCompositionState(state);
}

// The composition publishes no ports: one zero slot each.
const char *const noPortNames[1] = {nullptr};
const char *const noPortTypes[1] = {nullptr};
const char *const noPortDetails[1] = {nullptr};

} // namespace

extern "C"
{

	bool zelShouldShowSplashWindow(void)
	{
		return false;
	}

	void zelSetup(void)
	{
		withState(
		    [](void *state)
		    {
			    hostCallbacks.addNodeMetadata(state);
			    zelInitContextForTopLevelComposition(state, true, 0);
			    hostCallbacks.performDataOnlyTransmissions(state);
			    for (size_t i = 0; i < graph.triggerCount; ++i)
			    {
				    const Trigger &trigger = graph.triggers[i];
				    void *portContext =
				        zelGetNodeContextPortContext(zelGetNodeContext(state, trigger.node), trigger.port);
				    zelSetPortContextTriggerFunction(portContext, trigger.entry);
			    }
			    acceptFirings();
		    });
	}

	void zelCleanup(void)
	{
		withState(zelFiniContextForTopLevelComposition);
	}

	void zelInstanceInit(void)
	{
		withState(hostCallbacks.nodeInstanceInit);
	}

	void zelInstanceFini(void)
	{
		withState(hostCallbacks.nodeInstanceFini);
	}

	void zelInstanceTriggerStart(void)
	{
		withState(hostCallbacks.nodeInstanceTriggerStart);
	}

	void zelInstanceTriggerStop(void)
	{
		withState(hostCallbacks.nodeInstanceTriggerStop);
	}

	bool zelCompositionIsInputPort(const char *portIdentifier)
	{
		for (size_t i = 0; i < graph.portCount; ++i)
			if (!strcmp(graph.ports[i].identifier, portIdentifier))
				return graph.ports[i].kind == PortKind::input;
		return false;
	}

	void zelSetInputPortValue(const char *portIdentifier, const char *valueText)
	{
		withState([=](void *state) { hostCallbacks.setPortValue(state, portIdentifier, valueText, 1, 1, 1, 1, 1); });
	}

	unsigned int getPublishedInputPortCount(void)
	{
		return 0;
	}

	unsigned int getPublishedOutputPortCount(void)
	{
		return 0;
	}

	const char *const *getPublishedInputPortNames(void)
	{
		return noPortNames;
	}

	const char *const *getPublishedOutputPortNames(void)
	{
		return noPortNames;
	}

	const char *const *getPublishedInputPortTypes(void)
	{
		return noPortTypes;
	}

	const char *const *getPublishedOutputPortTypes(void)
	{
		return noPortTypes;
	}

	const char *const *getPublishedInputPortDetails(void)
	{
		return noPortDetails;
	}

	const char *const *getPublishedOutputPortDetails(void)
	{
		return noPortDetails;
	}

	char *getPublishedInputPortValue(const char *, int)
	{
		withState([](void *) {});
		return nullptr;
	}

	char *getPublishedOutputPortValue(const char *, int)
	{
		withState([](void *) {});
		return nullptr;
	}

	void setPublishedInputPortValue(const char *portName, const char *valueText)
	{
		withState([=](void *state) { hostCallbacks.setPublishedInputPortValue(state, portName, valueText, 1); });
	}

	void firePublishedInputPortEvent(const char *) {}

} // extern "C"
