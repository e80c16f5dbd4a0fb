// The composition engine: one implementation of the host functions and of the
// event flow, driven by the graph's tables.
//
// generate.py writes the tables (ZelCompositionGenerated.cpp) from the graph's
// description (graph.py): the port types, nodes and their classes, ports with
// their cables in copy order, and for each trigger its lock set and chains.
// It also writes every function named after the graph (trigger entries and
// workers, chain workers, node execute and transmit functions, the host
// callbacks), each a one-line call of the functions below, and one adapter
// per node class that turns a node's port buffers into the class's typed call
// (NodeCall).
//
//   ZelCompositionFlow.cpp   trigger entries, trigger and chain workers,
//                            node execute and transmit
//   ZelCompositionHost.cpp   set-up, metadata, contexts, instances, port
//                            values by identifier, firing by identifier, the
//                            exported entry points
//
// Indices are the graph's: nodes 0 to 133 in registration order, a port's
// index within its node (0 is "refresh"), a port's reference among all ports,
// triggers in the order zelSetup registers them.
#pragma once

#include "ZelCompositionRuntime.h"
#include "ZelCompositionValueTypes.h"

#include <cstddef>
#include <cstdint>
#include <type_traits>

namespace zel::composition
{

// What the engine needs of a port value type. Every function takes the
// address of a port buffer (or of a copy of one) and reads the value at the
// type's width.
struct PortType
{
	const char *name; // NULL for event only
	size_t size;      // 0 for event only
	bool counted;     // the value holds heap references
	void (*retain)(const void *buffer);
	void (*release)(const void *buffer);
	char *(*summary)(const void *buffer);          // malloc'd, the caller frees it
	char *(*text)(const void *buffer);             // malloc'd JSON text
	char *(*interprocessText)(const void *buffer); // NULL: the type has none
	// Writes the value that the type reads from the text (not yet retained).
	void (*store)(void *buffer, const char *text);
	// Calls a trigger entry function of this type with the value.
	void (*fire)(void *entryFunction, const void *buffer);
};

// A copy of a port buffer's bytes, big enough for every port type.
struct ValueCopy
{
	alignas(16) unsigned char bytes[128];
};

template <typename T> inline const T &valueAt(const void *buffer)
{
	return *static_cast<const T *>(buffer);
}

template <typename T, auto Summary, auto Text, auto FromText> PortType plainPortType(const char *name)
{
	static_assert(sizeof(T) <= sizeof(ValueCopy) && alignof(T) <= alignof(ValueCopy));
	return PortType{
	    name,
	    sizeof(T),
	    false,
	    nullptr,
	    nullptr,
	    [](const void *b) -> char * { return Summary(valueAt<T>(b)); },
	    [](const void *b) -> char * { return Text(valueAt<T>(b)); },
	    nullptr,
	    [](void *b, const char *text) { *static_cast<T *>(b) = FromText(text); },
	    [](void *entry, const void *b) { reinterpret_cast<void (*)(T)>(entry)(valueAt<T>(b)); },
	};
}

template <typename T, auto Summary, auto Text, auto FromText, auto Retain, auto Release, auto Interprocess>
PortType countedPortType(const char *name)
{
	PortType type = plainPortType<T, Summary, Text, FromText>(name);
	type.counted = true;
	type.retain = [](const void *b) { Retain(valueAt<T>(b)); };
	type.release = [](const void *b) { Release(valueAt<T>(b)); };
	if constexpr (!std::is_null_pointer_v<decltype(Interprocess)>)
		type.interprocessText = [](const void *b) -> char * { return Interprocess(valueAt<T>(b)); };
	return type;
}

inline PortType eventOnlyPortType()
{
	return PortType{nullptr, 0,
	                false,   nullptr,
	                nullptr, nullptr,
	                nullptr, nullptr,
	                nullptr, [](void *entry, const void *) { reinterpret_cast<void (*)(void)>(entry)(); }};
}

// A node's ports as a node-class call sees them: values and event flags read
// from the port contexts, output buffers, output event cells (false until
// the class sets them) and the node's own trigger entry functions.
class NodeCall
{
  public:
	static constexpr size_t maxPorts = 16;

	NodeCall(void *compositionState, uint64_t nodeIndex)
	    : state(compositionState), node(nodeIndex), nodeContext(zelGetNodeContext(compositionState, nodeIndex))
	{
	}

	void *portContext(size_t port) const { return zelGetNodeContextPortContext(nodeContext, port); }
	void *data(size_t port) const { return zelGetPortContextData(portContext(port)); }
	void **slot() const { return static_cast<void **>(zelGetNodeContextInstanceData(nodeContext)); }
	template <typename T> T value(size_t port) const { return valueAt<T>(data(port)); }
	bool event(size_t port) const { return zelGetPortContextEvent(portContext(port)); }
	template <typename T> T *output(size_t port) const { return static_cast<T *>(data(port)); }
	bool *outputEvent(size_t port) { return &outputEvents[port]; }
	template <typename F> F trigger(size_t port) const
	{
		return reinterpret_cast<F>(zelGetPortContextTriggerFunction(portContext(port)));
	}

	void *const state;
	const uint64_t node;
	void *const nodeContext;
	bool outputEvents[maxPorts] = {};
};

using NodeClassFunction = void (*)(NodeCall &call);

// How a node's data outputs get their events after it ran.
enum class OutputEventRule : uint8_t
{
	inputs,           // every output: the OR of every input's event
	windowDimensions, // refresh: all set; only the window: as the class set them; neither: all cleared
};

struct NodeClass
{
	const char *identifier;
	bool stateful;
	// The adapters; NULL where the class has no such function.
	NodeClassFunction event;
	void *(*init)(NodeCall &call);
	NodeClassFunction triggerStart;
	NodeClassFunction triggerUpdate;
	NodeClassFunction triggerStop;
	NodeClassFunction fini;
	OutputEventRule outputEvents;
};

struct IndexRange
{
	uint64_t first;
	uint64_t count;
};

enum class PortKind : uint8_t
{
	input,
	output,  // a data output the node writes
	trigger, // fired by the node class
};

struct Port
{
	const char *identifier; // "Node:port"
	const char *name;
	uint64_t typeIndex;
	PortKind kind;
	const char *initialValue;     // "" when none
	const char *triggerQueueName; // "" unless a trigger
	IndexRange destinations;      // into Graph::destinations, in copy order
};

struct Destination
{
	uint64_t node;
	uint64_t port;
	uint64_t portRef;
};

struct Node
{
	const char *identifier;
	uint64_t nodeClass;
	uint64_t firstPort; // its port 0 among all ports
	uint64_t portCount;
	IndexRange stepLock; // what it locks before it transmits, into Graph::nodeIndices
	bool (*execute)(void *compositionState, uint64_t eventId, uint64_t chainIndex); // NULL: never runs in a flow
	void (*transmit)(void *compositionState, bool executed);
	int64_t listFeeds; // a connected list maker: its one destination, into Graph::destinations; else -1
};

struct Chain
{
	IndexRange nodes;         // into Graph::nodeIndices
	IndexRange upstream;      // into Graph::chainIndices
	int64_t scheduledBy;      // -1: the trigger worker
	ZelWorkerFunction worker; // NULL for the inline chain
};

struct Trigger
{
	const char *identifier;
	uint64_t node;
	uint64_t port;
	uint64_t portRef;
	uint64_t typeIndex;
	bool drop;       // a firing is dropped while the previous one is still at the trigger node
	bool keepLatest; // ... except the newest, which goes in once that one has left
	bool spunOff;    // its events are spun off
	int maxThreads;
	IndexRange lockSet; // count 0: the trigger node alone
	bool nodeOnChain;   // the trigger node is run again by a chain, which unlocks it
	IndexRange chains;  // into Graph::chains
	int64_t inlineChain;
	void *entry; // the trigger entry function
	ZelWorkerFunction worker;
};

struct Graph
{
	const char *compositionIdentifier;
	const char *moduleDetails;
	const PortType *portTypes;
	size_t portTypeCount;
	const NodeClass *nodeClasses;
	size_t nodeClassCount;
	const Node *nodes;
	size_t nodeCount;
	const Port *ports;
	size_t portCount;
	const Destination *destinations;
	const Chain *chains;
	const Trigger *triggers;
	size_t triggerCount;
	const uint64_t *nodeIndices;
	const uint64_t *chainIndices;
	const uint64_t *triggersByIdentifier; // trigger numbers in byte order of their identifiers
	const uint64_t *instanceOrder;
	size_t instanceCount;
	const uint64_t *dataOnlyOrder;
	size_t dataOnlyCount;
};

extern const Graph graph;

// The callbacks named after the composition (generated), as the host hands
// them to the runtime and calls them.
struct HostCallbacks
{
	ZelCreateContextForNodeFunction createContextForNode;
	ZelSetPortValueFunction setPortValue;
	ZelGetPortValueFunction getPortValue;
	ZelFireTriggerPortEventFunction fireTriggerPortEvent;
	ZelReleasePortDataFunction releasePortData;
	void (*addNodeMetadata)(void *compositionState);
	void (*performDataOnlyTransmissions)(void *compositionState);
	void *(*nodeInstanceInit)(void *compositionState);
	void (*nodeInstanceFini)(void *compositionState);
	void (*nodeInstanceTriggerStart)(void *compositionState);
	void (*nodeInstanceTriggerStop)(void *compositionState);
	void (*setPublishedInputPortValue)(void *compositionState, const char *portName, const char *valueText, int flag);
};

extern const HostCallbacks hostCallbacks;

// --- table helpers

inline const Node &nodeAt(uint64_t node)
{
	return graph.nodes[node];
}
inline const Port &portOf(uint64_t node, uint64_t port)
{
	return graph.ports[graph.nodes[node].firstPort + port];
}
inline const PortType &portType(uint64_t typeIndex)
{
	return graph.portTypes[typeIndex];
}
inline const NodeClass &classOf(uint64_t node)
{
	return graph.nodeClasses[graph.nodes[node].nodeClass];
}

// --- the event flow (ZelCompositionFlow.cpp)

// A trigger entry: value points to the fired value (NULL for event only).
void fireTrigger(uint64_t trigger, const void *value);
void runTriggerWorker(uint64_t trigger, void *triggerWorkerContext);
void runChainWorker(uint64_t trigger, uint64_t chain, void *chainWorkerContext);
bool executeNode(void *compositionState, uint64_t node);
void transmitNode(void *compositionState, uint64_t node, bool executed);

// From the moment trigger stop begins until the composition is set up or
// started again, the entries refuse new firings: the value is released and
// the firing reported dropped. Stopping waits for the entries under way.
void refuseFirings();
void acceptFirings();

// --- the host (ZelCompositionHost.cpp)

void addNodeMetadata(void *compositionState);
void *createContextForNode(uint64_t nodeIndex);
void setPortValue(void *compositionState, const char *portIdentifier, const char *valueText, int threadSafe,
                  int propagate, int sendTelemetry, int releaseOld, int storeNew);
char *getPortValue(void *compositionState, const char *portIdentifier, int form, int threadSafe);
void fireTriggerPortEvent(void *compositionState, const char *portIdentifier);
void releasePortData(void *portData, uint64_t typeIndex);
void performDataOnlyTransmissions(void *compositionState);
void nodeInstanceInit(void *compositionState);
void nodeInstanceFini(void *compositionState);
void nodeInstanceTriggerStart(void *compositionState);
void nodeInstanceTriggerStop(void *compositionState);

// Calls a node-class function inside the composition-state bracket of the
// calling thread, then keeps the instance cell's reference current: retains
// the instance now in the cell and releases the one it held before.
void callNodeClass(NodeCall &call, NodeClassFunction function);

// Writes the value at `from` into the buffer at `to`: for a counted type the
// new value is retained before the old one is released.
void storeValue(const PortType &type, void *to, const void *from);

} // namespace zel::composition

// The entry points the runtime library looks up in the executable.
extern "C"
{
	void zelSetup(void);
	void zelCleanup(void);
	void zelInstanceInit(void);
	void zelInstanceFini(void);
	void zelInstanceTriggerStart(void);
	void zelInstanceTriggerStop(void);
	void zelSetInputPortValue(const char *portIdentifier, const char *valueText);
	bool zelShouldShowSplashWindow(void);
	extern const char *zelTopLevelCompositionIdentifier;
	// The composition publishes no ports: counts 0, arrays of one empty slot.
	unsigned int getPublishedInputPortCount(void);
	unsigned int getPublishedOutputPortCount(void);
	const char *const *getPublishedInputPortNames(void);
	const char *const *getPublishedOutputPortNames(void);
	const char *const *getPublishedInputPortTypes(void);
	const char *const *getPublishedOutputPortTypes(void);
	const char *const *getPublishedInputPortDetails(void);
	const char *const *getPublishedOutputPortDetails(void);
	char *getPublishedInputPortValue(const char *portName, int interprocess);
	char *getPublishedOutputPortValue(const char *portName, int interprocess);
	void setPublishedInputPortValue(const char *portName, const char *valueText);
	void firePublishedInputPortEvent(const char *portName);
}
