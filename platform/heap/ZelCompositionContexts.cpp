// Metadata, node and port contexts, top-level init and fini, the live-editing
// queries and the requests of a controlling process.

#include "ZelCompositionRuntimeInternal.h"
#include "ZelLog.h"

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <malloc.h>
#include <memory>

using namespace zel::runtime;

namespace
{

// The one list of compositions in the process, keyed by runtime state and identifier together.
// compositionFor adds entries and nothing takes them out, so a Composition pointer found under the
// lock can be used after the lock is dropped. Finishing a composition empties its entry but leaves
// it in the list.
struct Registry
{
	// Guards both the list and the current pointer: shared for lookups, exclusive for adding an
	// entry or changing the current one.
	std::shared_mutex mutex;
	std::vector<Composition *> compositions;
	// The composition set up last, for the requests of a controlling process.
	Composition *current = nullptr;
};

Registry &registry()
{
	static Registry *r = new Registry; // reached from threads that may outlive main
	return *r;
}

// The caller holds the registry's mutex, shared or exclusive. Both keys must match, so the same
// identifier under two runtime states gives two separate compositions.
Composition *findLocked(Registry &r, void *runtimeState, const char *identifier)
{
	for (Composition *composition : r.compositions)
		if (composition->runtimeState == runtimeState && composition->identifier == identifier)
			return composition;
	return nullptr;
}

PortContext *portContext(void *p)
{
	return static_cast<PortContext *>(p);
}

NodeContext *nodeContext(void *p)
{
	return static_cast<NodeContext *>(p);
}

// New buffers start zero-filled, so that a buffer never holds a stale pointer
// before its first value is stored.
void zeroBuffer(void *data)
{
	// No size is passed in, so the size comes from the allocator. The pointer must therefore be
	// the start of a malloc block, and the bytes cleared may be more than were asked for.
	if (data)
		memset(data, 0, malloc_usable_size(data));
}

// Drops the context's references and frees the buffer as plain memory. A value held in the buffer
// is not released here; whoever needs that must do it first, as the fini function does.
void freePortContext(PortContext *port)
{
	if (!port)
		return;
	if (port->triggerQueue)
		dispatch_release(port->triggerQueue);
	if (port->triggerSemaphore)
		dispatch_release(port->triggerSemaphore);
	free(port->data);
	delete port;
}

// The port location for an identifier, under the composition's lock.
const PortLocation *findPort(const Composition *composition, const char *portIdentifier)
{
	// The map's key is a std::string, which must not be built from a null pointer.
	if (!portIdentifier)
		return nullptr;
	auto it = composition->ports.find(portIdentifier);
	// The result points into the map, so it may be used only while the caller still holds the
	// composition's lock.
	return it == composition->ports.end() ? nullptr : &it->second;
}

// Locations come from the registered metadata, while contexts are made later and may be fewer, so
// both indices are checked. Before init the context list is empty and every location gives null;
// with two port contexts in a node, port index 2 gives null.
PortContext *portContextAt(const Composition *composition, uint64_t nodeIndex, uint64_t portIndex)
{
	if (nodeIndex >= composition->nodeContexts.size())
		return nullptr;
	NodeContext *node = composition->nodeContexts[nodeIndex];
	if (!node || portIndex >= node->portContextCount)
		return nullptr;
	return node->portContexts[portIndex];
}

// Keeps the current composition from being stopped while a request of a
// controlling process works on it.
class CurrentCompositionUse
{
  public:
	// The count goes up while the registry's mutex and useMutex are both held, so a composition
	// cannot stop between being chosen and being counted. The order is registry first, then
	// useMutex; code that needs both must keep to it. When no composition accepts requests, the
	// composition member stays null, and callers must test it.
	CurrentCompositionUse()
	{
		Registry &r = registry();
		std::shared_lock<std::shared_mutex> lock(r.mutex);
		if (!r.current)
			return;
		std::lock_guard<std::mutex> useLock(r.current->useMutex);
		if (!r.current->acceptingRequests)
			return;
		composition = r.current;
		++composition->requestsInProgress;
		state = zelCreateCompositionState(composition->runtimeState, composition->identifier.c_str());
	}
	~CurrentCompositionUse()
	{
		if (!composition)
			return;
		// The state is freed before the count drops, because at a count of 0 stopRequests returns
		// and the composition may be torn down.
		zelFreeCompositionState(state);
		std::lock_guard<std::mutex> useLock(composition->useMutex);
		--composition->requestsInProgress;
		composition->useChanged.notify_all();
	}
	// A copy would lower the count and free the state a second time.
	CurrentCompositionUse(const CurrentCompositionUse &) = delete;
	CurrentCompositionUse &operator=(const CurrentCompositionUse &) = delete;

	Composition *composition = nullptr;
	void *state = nullptr;
};

// Lets no new request in and waits for those in progress. On the main thread
// the wait keeps running main-thread work, which a request may wait for.
void stopRequests(Composition *composition)
{
	std::unique_lock<std::mutex> useLock(composition->useMutex);
	// Flag and count change under the same mutex, so a request either sees the flag off and leaves
	// or is already counted and waited for. A thread that is itself inside a request must not come
	// here, since it would wait for its own count to fall.
	composition->acceptingRequests = false;
	if (!zel_dispatch_is_main_thread())
	{
		composition->useChanged.wait(useLock, [composition] { return composition->requestsInProgress == 0; });
		return;
	}
	while (composition->requestsInProgress != 0)
	{
		// The mutex is let go while main-thread work runs: that work may start or end a request,
		// and both lock useMutex.
		useLock.unlock();
		zel_dispatch_main_queue_drain();
		useLock.lock();
		// The wait is limited to 1 ms because new work on the main queue does not signal
		// useChanged. An unlimited wait could leave a request stuck on main-thread work that
		// nobody runs.
		if (composition->requestsInProgress != 0)
			composition->useChanged.wait_for(useLock, std::chrono::milliseconds(1));
	}
}

// A copy of what a request needs to know about a port, so that the callbacks can be called after
// the composition's lock is dropped. The defaults describe an unknown port, which makes every
// request refuse it.
struct PortCallbacks
{
	bool found = false;
	bool hasData = false;
	bool isTrigger = false;
	ZelSetPortValueFunction setPortValue = nullptr;
	ZelGetPortValueFunction getPortValue = nullptr;
	ZelFireTriggerPortEventFunction fireTriggerPortEvent = nullptr;
};

PortCallbacks callbacksForPort(Composition *composition, const char *portIdentifier)
{
	PortCallbacks callbacks;
	std::shared_lock<std::shared_mutex> lock(composition->mutex);
	const PortLocation *location = findPort(composition, portIdentifier);
	if (!location || location->nodeIndex >= composition->nodes.size())
		return callbacks;
	const NodeMetadata &node = composition->nodes[location->nodeIndex];
	callbacks.found = true;
	callbacks.setPortValue = node.setPortValue;
	callbacks.getPortValue = node.getPortValue;
	callbacks.fireTriggerPortEvent = node.fireTriggerPortEvent;
	PortContext *port = portContextAt(composition, location->nodeIndex, location->portIndex);
	// An event-only port counts as having no data whatever its context holds, so requests to read
	// or set its value are refused.
	callbacks.hasData = port && port->data && location->typeIndex != ZEL_EVENT_ONLY_TYPE_INDEX;
	callbacks.isTrigger = port && port->isTrigger;
	return callbacks;
}

} // namespace

namespace zel::runtime
{

// Looks up the composition of a state and, if asked to, adds it when it is new. The first search
// takes only the shared lock, so ordinary lookups do not block each other.
Composition *compositionFor(void *compositionState, bool create)
{
	if (!compositionState)
	{
		ZEL_LOG("Error: no composition state.");
		return nullptr;
	}
	void *runtimeState = zelGetRuntimeStateFromCompositionState(compositionState);
	const char *identifier = zelGetCompositionIdentifier(compositionState);
	Registry &r = registry();
	{
		std::shared_lock<std::shared_mutex> lock(r.mutex);
		if (Composition *composition = findLocked(r, runtimeState, identifier))
			return composition;
	}
	if (!create)
		return nullptr;
	std::unique_lock<std::shared_mutex> lock(r.mutex);
	// Searched again because another thread may have added the same composition between the two
	// locks. If two threads both miss in the first search, the first to get the exclusive lock
	// adds the entry and the second finds it here, so there are no duplicates.
	if (Composition *composition = findLocked(r, runtimeState, identifier))
		return composition;
	auto *composition = new Composition;
	composition->runtimeState = runtimeState;
	composition->identifier = identifier;
	// Made before the entry is put in the list, so a composition that a lookup finds has its group
	// already.
	composition->triggerWorkersScheduled = dispatch_group_create();
	r.compositions.push_back(composition);
	return composition;
}

} // namespace zel::runtime

extern "C"
{

	// --- metadata

	void zelAddNodeMetadata(void *compositionState, const char *nodeIdentifier,
	                        ZelCreateContextForNodeFunction createContextForNode, ZelSetPortValueFunction setPortValue,
	                        ZelGetPortValueFunction getPortValue, ZelFireTriggerPortEventFunction fireTriggerPortEvent,
	                        ZelReleasePortDataFunction releasePortData)
	{
		Composition *composition = compositionFor(compositionState);
		if (!composition)
			return;
		std::unique_lock<std::shared_mutex> lock(composition->mutex);
		// The node's index is the length of the list before this push. Its port list starts empty
		// and is filled by the zelAddPortMetadata calls that follow, up to the next node.
		composition->nodes.push_back(NodeMetadata{nodeIdentifier ? nodeIdentifier : "",
		                                          createContextForNode,
		                                          setPortValue,
		                                          getPortValue,
		                                          fireTriggerPortEvent,
		                                          releasePortData,
		                                          {}});
	}

	void zelAddPortMetadata(void *compositionState, const char *portIdentifier, const char *portName,
	                        uint64_t typeIndex, const char *initialValue)
	{
		Composition *composition = compositionFor(compositionState);
		if (!composition)
			return;
		std::unique_lock<std::shared_mutex> lock(composition->mutex);
		if (composition->nodes.empty())
		{
			ZEL_LOG("Error: port '%s' registered before any node.", portIdentifier ? portIdentifier : "(null)");
			return;
		}
		if (!portIdentifier)
		{
			ZEL_LOG("Error: port without identifier registered for node '%s'.", composition->nodes.back().identifier);
			return;
		}
		uint64_t nodeIndex = composition->nodes.size() - 1;
		NodeMetadata &node = composition->nodes.back();
		// Ports are numbered within their node: the third port registered after the second node
		// gets node index 1 and port index 2. The create-context callback must hand over its port
		// contexts in the same order, because they are matched by index alone.
		uint64_t portIndex = node.ports.size();
		node.ports.push_back(
		    PortMetadata{portIdentifier, portName ? portName : "", typeIndex, initialValue ? initialValue : ""});
		// try_emplace leaves an existing entry as it is. A port registered twice still takes its
		// place in the node's list, so the indices of later ports stay in step with the port
		// contexts.
		auto [it, inserted] =
		    composition->ports.try_emplace(portIdentifier, PortLocation{nodeIndex, portIndex, typeIndex});
		if (!inserted)
			ZEL_LOG("Error: port '%s' registered twice; lookups keep the first one.", portIdentifier);
	}

	void *zelGetDataForPort(void *compositionState, const char *portIdentifier)
	{
		// The false keeps a mere lookup from adding a composition; an unknown one answers null.
		// The buffer returned is not protected once the lock is dropped: it lasts until the port
		// gets another buffer or the composition is finished.
		Composition *composition = compositionFor(compositionState, false);
		if (!composition)
			return nullptr;
		std::shared_lock<std::shared_mutex> lock(composition->mutex);
		const PortLocation *location = findPort(composition, portIdentifier);
		if (!location || location->typeIndex == ZEL_EVENT_ONLY_TYPE_INDEX)
			return nullptr;
		PortContext *port = portContextAt(composition, location->nodeIndex, location->portIndex);
		return port ? port->data : nullptr;
	}

	uint64_t zelGetNodeIndexForPort(void *compositionState, const char *portIdentifier)
	{
		Composition *composition = compositionFor(compositionState, false);
		if (!composition)
			return ZEL_UNKNOWN_INDEX;
		std::shared_lock<std::shared_mutex> lock(composition->mutex);
		// Answered from the metadata alone, so it works as soon as the port is registered, before
		// any context exists.
		const PortLocation *location = findPort(composition, portIdentifier);
		return location ? location->nodeIndex : ZEL_UNKNOWN_INDEX;
	}

	uint64_t zelGetTypeIndexForPort(void *compositionState, const char *portIdentifier)
	{
		Composition *composition = compositionFor(compositionState, false);
		if (!composition)
			return ZEL_UNKNOWN_INDEX;
		std::shared_lock<std::shared_mutex> lock(composition->mutex);
		const PortLocation *location = findPort(composition, portIdentifier);
		return location ? location->typeIndex : ZEL_UNKNOWN_INDEX;
	}

	// --- node and port contexts

	void *zelCreateNodeContext(bool hasInstanceData, bool, size_t)
	{
		auto *node = new NodeContext;
		node->hasInstanceData = hasInstanceData;
		return node;
	}

	void *zelCreatePortContext(void *data, bool isTrigger, const char *triggerQueueName)
	{
		auto *port = new PortContext;
		zeroBuffer(data);
		port->data = data;
		port->isTrigger = isTrigger;
		if (isTrigger)
		{
			// The port context owns the references to the queue and the semaphore made here, and
			// freePortContext drops them.
			port->triggerQueue = dispatch_queue_create(triggerQueueName ? triggerQueueName : "", DISPATCH_QUEUE_SERIAL);
			port->triggerSemaphore = dispatch_semaphore_create(1);
		}
		return port;
	}

	void zelSetNodeContextPortContexts(void *p, void **portContexts, size_t portContextCount)
	{
		NodeContext *node = nodeContext(p);
		if (!node)
			return;
		// Swaps in a new array. Port contexts that appear in the new array as well are kept: going
		// from {A, B} to {B, C} frees A and the old array but not B. Passing the same array again
		// frees nothing.
		if (node->portContexts && reinterpret_cast<void **>(node->portContexts) != portContexts)
		{
			for (size_t i = 0; i < node->portContextCount; ++i)
			{
				bool kept = false;
				for (size_t j = 0; j < portContextCount && !kept; ++j)
					kept = portContexts[j] == node->portContexts[i];
				if (!kept)
					freePortContext(node->portContexts[i]);
			}
			free(node->portContexts);
		}
		node->portContexts = reinterpret_cast<PortContext **>(portContexts);
		// A null array forces the count to 0, so loops bounded by the count never touch it.
		node->portContextCount = portContexts ? portContextCount : 0;
	}

	void *zelGetNodeContextPortContext(void *p, size_t portIndex)
	{
		NodeContext *node = nodeContext(p);
		if (!node || portIndex >= node->portContextCount)
			return nullptr;
		return node->portContexts[portIndex];
	}

	size_t zelGetNodeContextPortContextCount(void *p)
	{
		NodeContext *node = nodeContext(p);
		return node ? node->portContextCount : 0;
	}

	void *zelGetNodeContextInstanceData(void *p)
	{
		NodeContext *node = nodeContext(p);
		return node ? node->instanceCell : nullptr;
	}

	void zelSetNodeContextInstanceData(void *p, void *instanceCell)
	{
		NodeContext *node = nodeContext(p);
		if (!node)
			return;
		// Only the change from no cell to a cell counts, so replacing a cell does not lower the
		// number of missing instances twice.
		bool first = !node->instanceCell && instanceCell;
		if (node->instanceCell && node->instanceCell != instanceCell)
			free(node->instanceCell);
		node->instanceCell = instanceCell;
		// The link to the composition is set during init, after the create-context callbacks. A
		// cell set before that is not counted here, because init leaves such a node out of its
		// number of missing instances.
		if (first && node->hasInstanceData && node->composition)
		{
			Composition *composition = node->composition;
			std::lock_guard<std::mutex> useLock(composition->useMutex);
			// The last missing instance opens the composition to requests: with two missing, the
			// first cell makes it 1 and the second makes it 0. The test for zero first keeps the
			// unsigned count from wrapping round.
			if (composition->instancesMissing && --composition->instancesMissing == 0)
				composition->acceptingRequests = true;
		}
	}

	bool zelNodeContextHasInstanceData(void *p)
	{
		NodeContext *node = nodeContext(p);
		return node && node->hasInstanceData;
	}

	void zelResetNodeContextEvents(void *p)
	{
		NodeContext *node = nodeContext(p);
		if (!node)
			return;
		for (size_t i = 0; i < node->portContextCount; ++i)
			if (node->portContexts[i])
				node->portContexts[i]->event = false;
	}

	void *zelGetPortContextData(void *p)
	{
		PortContext *port = portContext(p);
		return port ? port->data : nullptr;
	}

	void zelSetPortContextData(void *p, void *data)
	{
		PortContext *port = portContext(p);
		if (!port)
			return;
		// Setting the buffer the port already has must not free it. Unlike zelCreatePortContext,
		// this does not clear the new buffer, so its content must be ready for use.
		if (port->data != data)
			free(port->data);
		port->data = data;
	}

	bool zelGetPortContextEvent(void *p)
	{
		PortContext *port = portContext(p);
		return port && port->event;
	}

	void zelSetPortContextEvent(void *p, bool event)
	{
		if (PortContext *port = portContext(p))
			port->event = event;
	}

	bool zelIsPortContextTrigger(void *p)
	{
		PortContext *port = portContext(p);
		return port && port->isTrigger;
	}

	void *zelGetPortContextTriggerFunction(void *p)
	{
		PortContext *port = portContext(p);
		return port ? port->triggerFunction : nullptr;
	}

	void zelSetPortContextTriggerFunction(void *p, void *triggerFunction)
	{
		if (PortContext *port = portContext(p))
			port->triggerFunction = triggerFunction;
	}

	dispatch_queue_t zelGetPortContextTriggerQueue(void *p)
	{
		PortContext *port = portContext(p);
		return port ? port->triggerQueue : nullptr;
	}

	dispatch_semaphore_t zelGetPortContextTriggerSemaphore(void *p)
	{
		PortContext *port = portContext(p);
		return port ? port->triggerSemaphore : nullptr;
	}

	void zelSetPortContextTriggerQueue(void *p, dispatch_queue_t triggerQueue)
	{
		PortContext *port = portContext(p);
		// With the same object there is nothing to do and its reference count stays as it is.
		// Otherwise the context takes its own reference, and the caller keeps and later releases
		// the one it has.
		if (!port || port->triggerQueue == triggerQueue)
			return;
		if (triggerQueue)
			dispatch_retain(triggerQueue);
		if (port->triggerQueue)
			dispatch_release(port->triggerQueue);
		port->triggerQueue = triggerQueue;
	}

	void zelSetPortContextTriggerSemaphore(void *p, dispatch_semaphore_t triggerSemaphore)
	{
		PortContext *port = portContext(p);
		if (!port || port->triggerSemaphore == triggerSemaphore)
			return;
		if (triggerSemaphore)
			dispatch_retain(triggerSemaphore);
		if (port->triggerSemaphore)
			dispatch_release(port->triggerSemaphore);
		port->triggerSemaphore = triggerSemaphore;
	}

	void *zelGetNodeContext(void *compositionState, uint64_t nodeIndex)
	{
		Composition *composition = compositionFor(compositionState, false);
		if (!composition)
			return nullptr;
		std::shared_lock<std::shared_mutex> lock(composition->mutex);
		return nodeIndex < composition->nodeContexts.size() ? composition->nodeContexts[nodeIndex] : nullptr;
	}

	// --- top-level init and fini

	void zelFiniContextForTopLevelComposition(void *compositionState);

	void zelInitContextForTopLevelComposition(void *compositionState, bool, size_t)
	{
		Composition *composition = compositionFor(compositionState);
		if (!composition)
			return;

		bool hasContexts;
		{
			std::shared_lock<std::shared_mutex> lock(composition->mutex);
			hasContexts = !composition->nodeContexts.empty();
		}
		if (hasContexts)
		{
			ZEL_LOG("Error: the contexts of composition '%s' exist already; they are made anew.",
			        composition->identifier.c_str());
			// Keep the metadata: the caller registered it for this init.
			std::vector<NodeMetadata> nodes;
			std::unordered_map<std::string, PortLocation> ports;
			{
				std::shared_lock<std::shared_mutex> lock(composition->mutex);
				// Copied rather than moved, because the fini call below still needs the metadata
				// to release the old port values by type.
				nodes = composition->nodes;
				ports = composition->ports;
			}
			// Called with no lock held, since it takes the composition's mutex exclusively itself.
			// It clears the metadata, which is why the copies are put back afterwards.
			zelFiniContextForTopLevelComposition(compositionState);
			std::unique_lock<std::shared_mutex> lock(composition->mutex);
			composition->nodes = std::move(nodes);
			composition->ports = std::move(ports);
		}

		// The callbacks run without the composition's lock: they call back into
		// the lookups.
		std::vector<NodeMetadata> nodes;
		{
			std::shared_lock<std::shared_mutex> lock(composition->mutex);
			nodes = composition->nodes;
		}
		// Kept the same length as the node list. A node whose callback makes no context leaves a
		// null at its index, so the nodes after it keep their numbers.
		std::vector<NodeContext *> contexts(nodes.size(), nullptr);
		for (size_t i = 0; i < nodes.size(); ++i)
		{
			if (nodes[i].createContextForNode)
				contexts[i] = nodeContext(nodes[i].createContextForNode(i));
			if (!contexts[i])
				ZEL_LOG("Error: no context was made for node %zu '%s'.", i, nodes[i].identifier);
			else if (contexts[i]->portContextCount != nodes[i].ports.size())
				ZEL_LOG("Warning: node '%s' has %zu port contexts and %zu registered ports.", nodes[i].identifier,
				        contexts[i]->portContextCount, nodes[i].ports.size());
		}
		size_t instancesMissing = 0;
		for (NodeContext *context : contexts)
			if (context)
			{
				context->composition = composition;
				// Adds 1 for a node that is to have an instance but has no cell yet. Requests stay
				// shut out until each of these has one.
				instancesMissing += context->hasInstanceData && !context->instanceCell;
			}
		{
			std::unique_lock<std::shared_mutex> lock(composition->mutex);
			// Stored before the first values are set, because zelGetDataForPort answers null until
			// the contexts are in place.
			composition->nodeContexts = contexts;
		}

		for (size_t i = 0; i < nodes.size(); ++i)
		{
			if (!contexts[i] || !nodes[i].setPortValue)
				continue;
			// Bounded by both counts, as a mismatch was only logged: with three registered ports
			// and two port contexts, the third port gets no first value.
			for (size_t j = 0; j < nodes[i].ports.size() && j < contexts[i]->portContextCount; ++j)
			{
				const PortMetadata &port = nodes[i].ports[j];
				PortContext *context = contexts[i]->portContexts[j];
				if (port.typeIndex == ZEL_EVENT_ONLY_TYPE_INDEX || !context || !context->data)
					continue;
				// The release-old flag is 0 because buffers start zero-filled and hold no earlier
				// value; only the last flag, store-new, is set.
				nodes[i].setPortValue(compositionState, port.identifier, port.initialValue, 0, 0, 0, 0, 1);
			}
		}

		{
			// Done after the first values are stored, so that no request meets a port without one.
			// If no instance is missing, requests are accepted from here; otherwise the last
			// instance cell opens the gate.
			std::lock_guard<std::mutex> useLock(composition->useMutex);
			composition->instancesMissing = instancesMissing;
			composition->acceptingRequests = instancesMissing == 0;
		}
		Registry &r = registry();
		std::unique_lock<std::shared_mutex> lock(r.mutex);
		r.current = composition;
	}

	void zelFiniContextForTopLevelComposition(void *compositionState)
	{
		Composition *composition = compositionFor(compositionState, false);
		if (!composition)
			return;

		// Comes first, because a request in progress may still be using the contexts freed below.
		stopRequests(composition);
		{
			Registry &r = registry();
			std::unique_lock<std::shared_mutex> lock(r.mutex);
			// Another composition may have been set up since, and it must stay the current one.
			if (r.current == composition)
				r.current = nullptr;
		}

		std::vector<NodeMetadata> nodes;
		std::vector<NodeContext *> contexts;
		{
			std::unique_lock<std::shared_mutex> lock(composition->mutex);
			// Everything is taken out in one step under the lock, so later lookups find neither
			// ports nor contexts. The release callbacks then run on the local lists without the
			// lock. A second call finds empty lists and frees nothing.
			nodes.swap(composition->nodes);
			contexts.swap(composition->nodeContexts);
			composition->ports.clear();
		}

		for (size_t i = 0; i < contexts.size(); ++i)
		{
			NodeContext *node = contexts[i];
			if (!node)
				continue;
			const NodeMetadata *metadata = i < nodes.size() ? &nodes[i] : nullptr;
			for (size_t j = 0; j < node->portContextCount; ++j)
			{
				PortContext *port = node->portContexts[j];
				if (!port)
					continue;
				if (port->data)
				{
					if (metadata && j < metadata->ports.size())
					{
						uint64_t typeIndex = metadata->ports[j].typeIndex;
						// The release callback frees what the buffer's value refers to and must
						// run before the buffer itself goes. The type index comes from the
						// metadata at the same node and port index, so registration order decides
						// how each value is released.
						if (typeIndex != ZEL_EVENT_ONLY_TYPE_INDEX && metadata->releasePortData)
							metadata->releasePortData(port->data, typeIndex);
					}
					else
						ZEL_LOG(
						    "Warning: the value of port %zu of node %zu is not released: the port is not registered.",
						    j, i);
					zeroBuffer(port->data);
				}
				freePortContext(port);
			}
			free(node->portContexts);
			free(node->instanceCell);
			delete node;
		}
	}

	// --- live editing

	bool zelIsNodeBeingAddedOrReplaced(void *, const char *, struct json_object **)
	{
		return true;
	}

	bool zelIsNodeBeingRemovedOrReplaced(void *compositionState, const char *, struct json_object **)
	{
		// The composition asks before it destroys a node's instance: from here on
		// no request of a controlling process may reach a node class.
		if (Composition *composition = compositionFor(compositionState, false))
			stopRequests(composition);
		// The answer is true for an unknown composition too. When the question is repeated for
		// further nodes, stopRequests finds no request in progress and returns at once.
		return true;
	}

	// --- requests of a controlling process

	char *zelRuntimeGetPortValueText(const char *portIdentifier, int serialization)
	{
		// Checked here because the callback takes any form other than 0 and 1 as the interprocess
		// text, so a value such as 7 would otherwise give a text instead of null.
		if (!portIdentifier || serialization < 0 || serialization > 2)
			return nullptr;
		// Must live until the callback has returned: it keeps the composition from being stopped
		// and owns the state passed to the callback.
		CurrentCompositionUse use;
		if (!use.composition)
			return nullptr;
		PortCallbacks callbacks = callbacksForPort(use.composition, portIdentifier);
		if (!callbacks.hasData || !callbacks.getPortValue)
			return nullptr;
		return callbacks.getPortValue(use.state, portIdentifier, serialization, 1);
	}

	bool zelRuntimeSetInputPortValue(const char *portIdentifier, const char *valueText)
	{
		if (!portIdentifier || !valueText)
			return false;
		CurrentCompositionUse use;
		if (!use.composition)
			return false;
		PortCallbacks callbacks = callbacksForPort(use.composition, portIdentifier);
		// A trigger port may have a buffer as well and would pass the data test, so it is turned
		// away separately.
		if (!callbacks.hasData || !callbacks.setPortValue || callbacks.isTrigger)
			return false;
		// The function is a weak symbol, whose address is null when the composition does not
		// define it. In that case the port's direction is not checked.
		if (zelCompositionIsInputPort && !zelCompositionIsInputPort(portIdentifier))
			return false;
		callbacks.setPortValue(use.state, portIdentifier, valueText, 1, 1, 1, 1, 1);
		// True means that the value was handed to the callback. The callback returns nothing, so a
		// text it could not parse is not reported here.
		return true;
	}

	bool zelRuntimeFireTriggerPort(const char *portIdentifier)
	{
		if (!portIdentifier)
			return false;
		CurrentCompositionUse use;
		if (!use.composition)
			return false;
		PortCallbacks callbacks = callbacksForPort(use.composition, portIdentifier);
		// Whether the port has data is not asked, so event-only triggers can be fired too.
		if (!callbacks.isTrigger || !callbacks.fireTriggerPortEvent)
			return false;
		callbacks.fireTriggerPortEvent(use.state, portIdentifier);
		return true;
	}

} // extern "C"
