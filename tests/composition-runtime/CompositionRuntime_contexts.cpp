// Metadata, node and port contexts, top-level init and fini, and the requests
// of a controlling process, on a small recorded fake composition.

#include "TestSupport.h"

#include "ZelHeap.h"

#include <cstring>
#include <map>
#include <mutex>
#include <vector>

namespace
{

// The fake composition "Fake":
//   node 0 "Source" (instance data): 0 refresh (event only), 1 count (integer,
//     initial 5), 2 fired (trigger, text), 3 pressed (trigger, event only)
//   node 1 "Sink": 0 refresh, 1 label (text, initial "hi"), 2 number (integer,
//     no initial value), 3 out (text, no initial value)
// Texts are heap-registered strings held by handle; integers are 64-bit.
constexpr uint64_t integerType = 1;
constexpr uint64_t textType = 2;
// Ports of this type carry no value: createContext gives them a null buffer, so data lookups
// answer null and setPortValue returns before it stores.
constexpr uint64_t eventOnly = ZEL_EVENT_ONLY_TYPE_INDEX;

// One row of the port table. The initial text goes to zelAddPortMetadata in the form setPortValue
// later parses: plain digits for integers, a quoted string for texts.
struct FakePort
{
	const char *identifier;
	const char *name;
	uint64_t type;
	const char *initial;
	bool trigger;
	const char *queueName;
};

struct FakeNode
{
	const char *identifier;
	bool instance;
	std::vector<FakePort> ports;
};

// A node's position here is its node index and a port's position its port index: registerFake
// registers in this order, createContext indexes the table directly, and the tests use the bare
// numbers. Reordering rows breaks those expectations.
const std::vector<FakeNode> fakeNodes = {
    {"Source",
     true,
     {{"Source:refresh", "refresh", eventOnly, "", false, ""},
      {"Source:count", "count", integerType, "5", false, ""},
      {"Source:fired", "fired", textType, "", true, "org.zel.composition.Source:fired"},
      {"Source:pressed", "pressed", eventOnly, "", true, "org.zel.composition.Source:pressed"}}},
    {"Sink",
     false,
     {{"Sink:refresh", "refresh", eventOnly, "", false, ""},
      {"Sink:label", "label", textType, "\"hi\"", false, ""},
      {"Sink:number", "number", integerType, "", false, ""},
      {"Sink:out", "out", textType, "", false, ""}}},
};

// One call of setPortValue as it arrived. The flags keep the parameter order: threadSafe,
// propagate, sendTelemetry, releaseOld, storeNew.
struct SetCall
{
	std::string port;
	std::string text;
	int flags[5];
};

// What the callbacks saw. They can run on request threads while a test polls, so they append under
// the mutex; tests read without it only where no other thread is adding entries.
struct Recording
{
	std::mutex mutex;
	std::vector<uint64_t> contextsMade;
	std::vector<SetCall> sets;
	std::vector<std::pair<void *, uint64_t>> releases;
	// Port identifier with form * 10 + threadSafe, so form 0 read thread-safely is 1 and form 1
	// would be 11.
	std::vector<std::pair<std::string, int>> gets;
	std::vector<std::string> fires;
	bool buffersZeroed = true;
};

// The callbacks are plain function pointers with no room for a test's own data, so they find the
// current test's recording here. It is null outside SetUp and TearDown, and a callback running
// then would dereference null.
Recording *recording = nullptr;

// Returns a registered text that nobody has retained yet; whoever stores it must retain it. The
// four characters "hi" with their quotes give the two between them. Escapes are not decoded.
char *makeText(const char *json)
{
	// The fake's text form: a JSON string; anything else is the empty text.
	std::string text;
	size_t length = strlen(json);
	if (length >= 2 && json[0] == '"' && json[length - 1] == '"')
		text.assign(json + 1, length - 2);
	char *value = strdup(text.c_str());
	ZelRegister(value, free);
	return value;
}

// Builds a node's context the way a composition does: one port context per table row, in table
// order, then the array handed to the node context. An index past the table gives null and is not
// recorded.
void *createContext(uint64_t nodeIndex)
{
	if (nodeIndex >= fakeNodes.size())
		return nullptr;
	std::lock_guard<std::mutex> lock(recording->mutex);
	recording->contextsMade.push_back(nodeIndex);
	const FakeNode &node = fakeNodes[nodeIndex];
	void *nodeContext = zelCreateNodeContext(node.instance, false, 0);
	// The node context takes this array over, so nothing here frees it.
	auto **ports = static_cast<void **>(malloc(sizeof(void *) * node.ports.size()));
	for (size_t i = 0; i < node.ports.size(); ++i)
	{
		void *buffer = nullptr;
		if (node.ports[i].type != eventOnly)
		{
			// Eight bytes hold either kind of value: a 64-bit integer or the pointer to a text.
			buffer = malloc(8);
			memset(buffer, 0xab, 8); // left uninitialised by a real composition
		}
		ports[i] = zelCreatePortContext(buffer, node.ports[i].trigger, node.ports[i].queueName);
		// The 0xab fill makes this check meaningful: only zelCreatePortContext can have zeroed the
		// buffer. A text port depends on it, since leftover bytes would be taken for a pointer
		// when the old value is released or read.
		if (buffer && *static_cast<uint64_t *>(buffer) != 0)
			recording->buffersZeroed = false;
	}
	zelSetNodeContextPortContexts(nodeContext, ports, node.ports.size());
	return nodeContext;
}

// Records the call, then stores the value in the port's buffer, under the node's lock if
// threadSafe is set. Propagate and sendTelemetry are only recorded, as the fake has no downstream
// nodes. Ports without a buffer are recorded too but change nothing.
void setPortValue(void *state, const char *portIdentifier, const char *valueText, int threadSafe, int propagate,
                  int sendTelemetry, int releaseOld, int storeNew)
{
	{
		// The scope ends before the node lock is taken. The stop tests wait for this entry while
		// the call is blocked on the node; holding the mutex across that wait would block their
		// polling as well.
		std::lock_guard<std::mutex> lock(recording->mutex);
		recording->sets.push_back(SetCall{portIdentifier,
		                                  valueText ? valueText : "(null)",
		                                  {threadSafe, propagate, sendTelemetry, releaseOld, storeNew}});
	}
	void *data = zelGetDataForPort(state, portIdentifier);
	if (!data)
		return;
	uint64_t type = zelGetTypeIndexForPort(state, portIdentifier);
	uint64_t node = zelGetNodeIndexForPort(state, portIdentifier);
	uint64_t eventId = 0;
	if (threadSafe)
	{
		// The node is locked on behalf of an event, so a call from outside any event needs an id
		// of its own first.
		eventId = zelGetNextEventId(state);
		zelLockNode(state, node, eventId);
	}
	if (type == integerType && storeNew)
		*static_cast<int64_t *>(data) = strtoll(valueText, nullptr, 10);
	else if (type == textType)
	{
		char **slot = static_cast<char **>(data);
		// The old handle is read before the slot is overwritten, and released only after the new
		// one is in place, so the slot doesn't point at a freed text in between.
		char *old = *slot;
		if (storeNew)
		{
			*slot = makeText(valueText);
			// The slot's own reference. It brings a fresh text to a count of 1, which the init
			// test checks, and the later release by setPortValue or releasePortData takes it away.
			ZelRetain(*slot);
		}
		if (releaseOld)
			ZelRelease(old);
	}
	if (threadSafe)
		zelUnlockNode(state, node);
}

// Returns a copy that the caller frees. Integers are printed in decimal and texts come back
// without quotes, whatever the form. threadSafe is only recorded; the node is not locked here.
char *getPortValue(void *state, const char *portIdentifier, int form, int threadSafe)
{
	{
		std::lock_guard<std::mutex> lock(recording->mutex);
		recording->gets.emplace_back(portIdentifier, form * 10 + threadSafe);
	}
	void *data = zelGetDataForPort(state, portIdentifier);
	if (!data)
		return nullptr;
	if (zelGetTypeIndexForPort(state, portIdentifier) == integerType)
		return strdup(std::to_string(*static_cast<int64_t *>(data)).c_str());
	const char *text = *static_cast<char **>(data);
	return strdup(text ? text : "");
}

// Records the request without running a trigger, so a test can tell which requests got through.
void firePort(void *, const char *portIdentifier)
{
	std::lock_guard<std::mutex> lock(recording->mutex);
	recording->fires.emplace_back(portIdentifier);
}

// data is the address of the port's buffer, not the value in it, so a text's handle is read out of
// it first. Integers own nothing and are only recorded.
void releasePortData(void *data, uint64_t type)
{
	{
		std::lock_guard<std::mutex> lock(recording->mutex);
		recording->releases.emplace_back(data, type);
	}
	if (type == textType)
		ZelRelease(*static_cast<char **>(data));
}

// zelAddPortMetadata is not told the node, so each node is registered directly before its own
// ports. Fini forgets all of this, so a second init needs another call.
void registerFake(void *state)
{
	for (const FakeNode &node : fakeNodes)
	{
		zelAddNodeMetadata(state, node.identifier, createContext, setPortValue, getPortValue, firePort,
		                   releasePortData);
		for (const FakePort &port : node.ports)
			zelAddPortMetadata(state, port.identifier, port.name, port.type, port.initial);
	}
}

void *portContext(void *state, uint64_t node, uint64_t port)
{
	return zelGetNodeContextPortContext(zelGetNodeContext(state, node), port);
}

// TearDown clears the recording before the members are destroyed. A test that sets up the contexts
// therefore has to call zelFiniContextForTopLevelComposition in its own body, while
// releasePortData still has somewhere to record.
class CompositionRuntimeContexts : public ::testing::Test
{
  protected:
	void SetUp() override { recording = &record; }
	void TearDown() override { recording = nullptr; }

	Recording record;
	TestState s{"Fake"};
};

} // namespace

TEST_F(CompositionRuntimeContexts, MetadataLookupsByPortIdentifier)
{
	registerFake(s.state);
	EXPECT_EQ(zelGetNodeIndexForPort(s.state, "Source:refresh"), 0u);
	EXPECT_EQ(zelGetNodeIndexForPort(s.state, "Sink:out"), 1u);
	EXPECT_EQ(zelGetTypeIndexForPort(s.state, "Sink:label"), textType);
	EXPECT_EQ(zelGetTypeIndexForPort(s.state, "Source:pressed"), eventOnly);
	EXPECT_EQ(zelGetNodeIndexForPort(s.state, "Sink:nothing"), ZEL_UNKNOWN_INDEX);
	// Identifiers are matched with case: only the capital S differs from a registered port.
	EXPECT_EQ(zelGetTypeIndexForPort(s.state, "sink:label"), ZEL_UNKNOWN_INDEX);
	EXPECT_EQ(zelGetNodeIndexForPort(s.state, nullptr), ZEL_UNKNOWN_INDEX);
	EXPECT_EQ(zelGetDataForPort(s.state, "Source:count"), nullptr) << "a buffer before the contexts exist";
	zelFiniContextForTopLevelComposition(s.state);
	EXPECT_EQ(zelGetNodeIndexForPort(s.state, "Source:count"), ZEL_UNKNOWN_INDEX) << "fini forgets the metadata";
}

TEST_F(CompositionRuntimeContexts, InitMakesContextsQueuesSemaphoresAndFirstValues)
{
	registerFake(s.state);
	zelInitContextForTopLevelComposition(s.state, true, 0);

	EXPECT_EQ(record.contextsMade, (std::vector<uint64_t>{0, 1}));
	EXPECT_TRUE(record.buffersZeroed) << "buffers handed to the runtime are not zero-filled";
	ASSERT_NE(zelGetNodeContext(s.state, 0), nullptr);
	EXPECT_EQ(zelGetNodeContext(s.state, 2), nullptr);
	EXPECT_TRUE(zelNodeContextHasInstanceData(zelGetNodeContext(s.state, 0)));
	EXPECT_FALSE(zelNodeContextHasInstanceData(zelGetNodeContext(s.state, 1)));
	EXPECT_EQ(zelGetNodeContextPortContextCount(zelGetNodeContext(s.state, 1)), 4u);
	// Sink has four ports, so index 4 is the first one past the end and gives null rather than a
	// stray pointer.
	EXPECT_EQ(zelGetNodeContextPortContext(zelGetNodeContext(s.state, 1), 4), nullptr);

	// Trigger ports: a serial queue named as given and a semaphore of count 1.
	for (uint64_t port : {2u, 3u})
	{
		void *context = portContext(s.state, 0, port);
		EXPECT_TRUE(zelIsPortContextTrigger(context));
		ASSERT_NE(zelGetPortContextTriggerQueue(context), nullptr);
		EXPECT_STREQ(dispatch_queue_get_label(zelGetPortContextTriggerQueue(context)),
		             fakeNodes[0].ports[port].queueName);
		dispatch_semaphore_t semaphore = zelGetPortContextTriggerSemaphore(context);
		ASSERT_NE(semaphore, nullptr);
		// The first wait takes the single count without blocking, and the second has to time out
		// at once. Together they show a count of exactly 1.
		EXPECT_EQ(dispatch_semaphore_wait(semaphore, DISPATCH_TIME_NOW), 0);
		EXPECT_NE(dispatch_semaphore_wait(semaphore, DISPATCH_TIME_NOW), 0) << "the count was more than 1";
		// Gives back the count that the successful wait took, so the semaphore is at its starting
		// value again when fini frees it.
		dispatch_semaphore_signal(semaphore);
	}
	EXPECT_EQ(zelGetPortContextTriggerQueue(portContext(s.state, 1, 1)), nullptr);
	EXPECT_EQ(zelGetPortContextTriggerSemaphore(portContext(s.state, 1, 1)), nullptr);

	// Every data port got its registered initial text with only storeNew set;
	// event-only ports got nothing.
	std::map<std::string, std::string> texts;
	for (const SetCall &call : record.sets)
	{
		texts[call.port] = call.text;
		// Nothing is released at init because the zeroed buffers hold no old value, and nothing is
		// locked or propagated.
		EXPECT_EQ(std::vector<int>(call.flags, call.flags + 5), (std::vector<int>{0, 0, 0, 0, 1})) << call.port;
	}
	EXPECT_EQ(texts, (std::map<std::string, std::string>{{"Source:count", "5"},
	                                                     {"Source:fired", ""},
	                                                     {"Sink:label", "\"hi\""},
	                                                     {"Sink:number", ""},
	                                                     {"Sink:out", ""}}));
	EXPECT_EQ(*static_cast<int64_t *>(zelGetDataForPort(s.state, "Source:count")), 5);
	EXPECT_EQ(*static_cast<int64_t *>(zelGetDataForPort(s.state, "Sink:number")), 0);
	char *label = *static_cast<char **>(zelGetDataForPort(s.state, "Sink:label"));
	EXPECT_STREQ(label, "hi");
	EXPECT_EQ(ZelHeap_getRetainCount(label), 1);
	EXPECT_EQ(zelGetDataForPort(s.state, "Source:count"), zelGetPortContextData(portContext(s.state, 0, 1)));
	EXPECT_EQ(zelGetDataForPort(s.state, "Source:pressed"), nullptr);
	EXPECT_EQ(zelGetDataForPort(s.state, "Source:refresh"), nullptr);
	EXPECT_EQ(zelGetDataForPort(s.state, "Source:nothing"), nullptr);

	// Event flags and trigger functions live in the port contexts.
	void *sinkContext = zelGetNodeContext(s.state, 1);
	// Events are set on two ports that aren't neighbours, so a reset that stopped at the first one
	// would be caught by the loop over all four.
	zelSetPortContextEvent(portContext(s.state, 1, 1), true);
	zelSetPortContextEvent(portContext(s.state, 1, 3), true);
	EXPECT_TRUE(zelGetPortContextEvent(portContext(s.state, 1, 1)));
	zelResetNodeContextEvents(sinkContext);
	for (uint64_t port = 0; port < 4; ++port)
		EXPECT_FALSE(zelGetPortContextEvent(portContext(s.state, 1, port)));
	// firePort serves only as a recognisable address here; it is not called through the port
	// context.
	zelSetPortContextTriggerFunction(portContext(s.state, 0, 3), reinterpret_cast<void *>(&firePort));
	EXPECT_EQ(zelGetPortContextTriggerFunction(portContext(s.state, 0, 3)), reinterpret_cast<void *>(&firePort));
	dispatch_queue_t queue = dispatch_queue_create("replacement", DISPATCH_QUEUE_SERIAL);
	zelSetPortContextTriggerQueue(portContext(s.state, 0, 3), queue);
	dispatch_release(queue); // the port context keeps its own reference
	EXPECT_STREQ(dispatch_queue_get_label(zelGetPortContextTriggerQueue(portContext(s.state, 0, 3))), "replacement");

	zelFiniContextForTopLevelComposition(s.state);
}

// Fini releases every port value once, by registered type index, and frees
// everything else it took over (the leak checker watches the rest).
TEST_F(CompositionRuntimeContexts, FiniReleasesEveryValueOnce)
{
	registerFake(s.state);
	zelInitContextForTopLevelComposition(s.state, true, 0);

	// An event moves a new value into "Sink:out"; the instance cell of Source
	// holds an instance of its own.
	setPortValue(s.state, "Sink:out", "\"new\"", 1, 0, 0, 1, 1);
	// The handles are copied out now because fini frees the buffers they are read from.
	char *out = *static_cast<char **>(zelGetDataForPort(s.state, "Sink:out"));
	char *label = *static_cast<char **>(zelGetDataForPort(s.state, "Sink:label"));
	char *fired = *static_cast<char **>(zelGetDataForPort(s.state, "Source:fired"));
	void *instance = malloc(16);
	ZelRegister(instance, free);
	auto **cell = static_cast<void **>(malloc(sizeof(void *)));
	*cell = instance;
	// The node context takes the cell over. The instance inside is counted separately: retained
	// once below and released before fini, as a composition would do.
	zelSetNodeContextInstanceData(zelGetNodeContext(s.state, 0), cell);
	ZelRetain(instance);
	EXPECT_EQ(zelGetNodeContextInstanceData(zelGetNodeContext(s.state, 0)), cell);

	ZelRelease(instance); // what the composition's instance fini does
	// Leaves only what fini itself releases to be counted.
	record.releases.clear();
	zelFiniContextForTopLevelComposition(s.state);

	std::map<uint64_t, int> releasesByType;
	for (auto &[data, type] : record.releases)
		++releasesByType[type];
	// Two integers (count, number) and three texts (fired, label, out). The three event-only ports
	// have no value, so they must not appear.
	EXPECT_EQ(releasesByType, (std::map<uint64_t, int>{{integerType, 2}, {textType, 3}}));
	// Each text had one reference, so a single release must have freed and unregistered it,
	// including the one that replaced the initial value of Sink:out.
	for (char *text : {out, label, fired})
		EXPECT_FALSE(ZelHeap_isRegistered(text));

	EXPECT_EQ(zelGetNodeContext(s.state, 0), nullptr);
	EXPECT_EQ(zelGetDataForPort(s.state, "Source:count"), nullptr);

	// The composition can be set up again.
	record.sets.clear();
	registerFake(s.state);
	zelInitContextForTopLevelComposition(s.state, true, 0);
	EXPECT_EQ(record.sets.size(), 5u);
	EXPECT_EQ(zelGetNodeIndexForPort(s.state, "Sink:out"), 1u);
	zelFiniContextForTopLevelComposition(s.state);
}

TEST_F(CompositionRuntimeContexts, ControllingProcessRequestsReachTheCallbacks)
{
	// These requests take no state argument: the runtime finds the composition that is set up, and
	// refuses when there is none.
	EXPECT_EQ(zelRuntimeGetPortValueText("Source:count", 1), nullptr) << "no composition is set up";
	registerFake(s.state);
	zelInitContextForTopLevelComposition(s.state, true, 0);

	// Not before every node instance exists: a request could reach a node
	// class that has no instance yet.
	EXPECT_FALSE(zelRuntimeSetInputPortValue("Source:count", "6"));
	EXPECT_FALSE(zelRuntimeFireTriggerPort("Source:pressed"));
	// Source is the only node with instance data, so giving it a cell completes the instances and
	// opens the composition to requests. The cell's content may stay null.
	auto **cell = static_cast<void **>(calloc(1, sizeof(void *)));
	zelSetNodeContextInstanceData(zelGetNodeContext(s.state, 0), cell);

	char *text = zelRuntimeGetPortValueText("Sink:label", 0);
	ASSERT_NE(text, nullptr);
	EXPECT_STREQ(text, "hi");
	free(text);
	EXPECT_EQ(record.gets.back(), (std::pair<std::string, int>{"Sink:label", 0 * 10 + 1})) << "not thread-safe";
	// An event-only trigger, an event-only input and an unknown port: none has a value to show.
	for (const char *port : {"Source:pressed", "Source:refresh", "Nothing:here"})
		EXPECT_EQ(zelRuntimeGetPortValueText(port, 1), nullptr) << port;
	EXPECT_EQ(zelRuntimeGetPortValueText("Source:count", 3), nullptr) << "unknown serialization";

	EXPECT_TRUE(zelRuntimeSetInputPortValue("Source:count", "7"));
	EXPECT_EQ(*static_cast<int64_t *>(zelGetDataForPort(s.state, "Source:count")), 7);
	// Unlike the initial values, a requested value is locked, propagated, reported, and replaces
	// an old value that must be released.
	EXPECT_EQ(std::vector<int>(record.sets.back().flags, record.sets.back().flags + 5),
	          (std::vector<int>{1, 1, 1, 1, 1}));
	EXPECT_FALSE(zelRuntimeSetInputPortValue("Source:pressed", "1"));
	EXPECT_FALSE(zelRuntimeSetInputPortValue("Nothing:here", "1"));
	EXPECT_FALSE(zelRuntimeSetInputPortValue("Source:count", nullptr));

	EXPECT_TRUE(zelRuntimeFireTriggerPort("Source:pressed"));
	EXPECT_TRUE(zelRuntimeFireTriggerPort("Source:fired"));
	EXPECT_FALSE(zelRuntimeFireTriggerPort("Sink:label"));
	EXPECT_FALSE(zelRuntimeFireTriggerPort("Source:Pressed"));
	// Just the two accepted requests are here, so the refused ones were stopped before they
	// reached the callback.
	EXPECT_EQ(record.fires, (std::vector<std::string>{"Source:pressed", "Source:fired"}));

	// Not once the instances are being destroyed.
	EXPECT_TRUE(zelIsNodeBeingRemovedOrReplaced(s.state, "Source", nullptr));
	EXPECT_FALSE(zelRuntimeSetInputPortValue("Source:count", "8"));
	EXPECT_FALSE(zelRuntimeFireTriggerPort("Source:pressed"));
	EXPECT_EQ(zelRuntimeGetPortValueText("Sink:label", 1), nullptr);
	zelFiniContextForTopLevelComposition(s.state);
	EXPECT_FALSE(zelRuntimeSetInputPortValue("Source:count", "8"));
}

// A request in progress holds the composition's stop back until it returns.
TEST_F(CompositionRuntimeContexts, StopWaitsForARequestInProgress)
{
	// The order proved here is: the request enters and blocks on the node, the stop begins and
	// waits, the node is unlocked, the request returns, and then the stop does.
	registerFake(s.state);
	zelInitContextForTopLevelComposition(s.state, true, 0);
	zelSetNodeContextInstanceData(zelGetNodeContext(s.state, 0), calloc(1, sizeof(void *)));

	// The request waits on the node lock that an event holds.
	uint64_t event = zelGetNextEventId(s.state);
	zelLockNode(s.state, 0, event);
	std::atomic<bool> requestDone{false};
	std::atomic<bool> stopped{false};
	std::thread request(
	    [&]
	    {
		    EXPECT_TRUE(zelRuntimeSetInputPortValue("Source:count", "9"));
		    requestDone = true;
	    });
	ASSERT_TRUE(eventually(
	    [&]
	    {
		    std::lock_guard<std::mutex> lock(record.mutex);
		    // Init made five calls, one per data port, so the sixth is the request's. It is
		    // recorded just before the node lock is taken, which shows that the request is already
		    // inside the runtime.
		    return record.sets.size() == 6;
	    }));
	std::thread stopper(
	    [&]
	    {
		    zelIsNodeBeingRemovedOrReplaced(s.state, "Source", nullptr);
		    stopped = true;
	    });
	// Gives the stopper time to return wrongly. On a slow machine it may not have started yet,
	// which can hide a fault but not fail a correct runtime.
	std::this_thread::sleep_for(std::chrono::milliseconds(50));
	EXPECT_FALSE(stopped) << "the stop did not wait for the request";
	// Has to come before the joins: the request waits for this lock and the stopper for the
	// request.
	zelUnlockNode(s.state, 0);
	request.join();
	stopper.join();
	EXPECT_TRUE(requestDone);
	EXPECT_EQ(*static_cast<int64_t *>(zelGetDataForPort(s.state, "Source:count")), 9);
	zelFiniContextForTopLevelComposition(s.state);
}

TEST(CompositionRuntimeLiveEditing, EveryNodeIsAddedAtStartAndRemovedAtStop)
{
	// No metadata is registered, so the answers don't depend on the node being known.
	TestState s("LiveEditing");
	json_object *replacement = nullptr;
	EXPECT_TRUE(zelIsNodeBeingAddedOrReplaced(s.state, "ListNDISources", &replacement));
	EXPECT_EQ(replacement, nullptr);
	EXPECT_TRUE(zelIsNodeBeingRemovedOrReplaced(s.state, "ListNDISources", &replacement));
	EXPECT_EQ(replacement, nullptr);
}

// Stopping on the main thread keeps running main-thread work: here the
// request can finish only after a block on the main queue ran.
TEST_F(CompositionRuntimeContexts, StopOnTheMainThreadRunsMainQueueWork)
{
	// Makes the test's own thread the main one, so that the stop below runs on the thread that
	// serves the main queue.
	zel_dispatch_set_main_thread();
	registerFake(s.state);
	zelInitContextForTopLevelComposition(s.state, true, 0);
	zelSetNodeContextInstanceData(zelGetNodeContext(s.state, 0), calloc(1, sizeof(void *)));

	uint64_t event = zelGetNextEventId(s.state);
	zelLockNode(s.state, 0, event);
	std::thread request([&] { EXPECT_TRUE(zelRuntimeSetInputPortValue("Source:count", "11")); });
	ASSERT_TRUE(eventually(
	    [&]
	    {
		    std::lock_guard<std::mutex> lock(record.mutex);
		    return record.sets.size() == 6;
	    }));
	// This only queues the unlock. Nothing runs it until this thread serves its queue, which next
	// happens inside the stop; a stop that merely blocked would wait for the request forever.
	dispatch_async(dispatch_get_main_queue(), [&] { zelUnlockNode(s.state, 0); });
	std::atomic<bool> stopped{false};
	// If the stop deadlocks, the main thread can't report it, so another thread does once kHang
	// has passed.
	std::thread watchdog(
	    [&]
	    {
		    for (auto end = std::chrono::steady_clock::now() + kHang;
		         !stopped && std::chrono::steady_clock::now() < end;)
			    std::this_thread::sleep_for(std::chrono::milliseconds(10));
		    if (!stopped)
		    {
			    ADD_FAILURE() << "stopping on the main thread did not run the main queue's work (deadlock)";
			    // _Exit writes out no buffered output, so the failure message would be lost
			    // without this.
			    fflush(stdout);
			    std::_Exit(1);
		    }
	    });
	zelIsNodeBeingRemovedOrReplaced(s.state, "Source", nullptr);
	// Lets the watchdog finish at its next 10 ms check instead of ending the process.
	stopped = true;
	watchdog.join();
	request.join();
	EXPECT_EQ(*static_cast<int64_t *>(zelGetDataForPort(s.state, "Source:count")), 11);
	zelFiniContextForTopLevelComposition(s.state);
}
