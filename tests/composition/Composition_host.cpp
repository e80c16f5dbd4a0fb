// Set-up and the host functions: the graph as the runtime sees it, the list
// makers' set-up runs, the instances' life cycle, port values read, set and
// fired by identifier, and what the control endpoint reaches.
#include "CompositionTestSupport.h"

#include "ZelHeap.h"
#include "ZelRuntime.h"
#include "ZelRuntimeState.h"
#include "ZelTestSupport.h"

#include <algorithm>
#include <future>
#include <map>
#include <set>

using namespace zel::composition;
using zel_test::takeMalloc;

namespace
{

// Adds two lookups to the running composition that the tests below share: one counts trace lines,
// the other turns a port identifier into the runtime's context for that port.
class Host : public RunningComposition
{
  protected:
	// The whole described line has to match, so "lockNode 9" does not count "lockNode 91", and a
	// report expected without a summary does not count one that carries it.
	size_t traced(const std::string &line)
	{
		size_t n = 0;
		for (const ZelTraceEntry &entry : ZelTrace_entries())
			n += ZelTrace_describe(entry) == line;
		return n;
	}

	// Port contexts are reached by node index and position within the node, so the identifier is
	// first resolved to its node and then searched for among that node's ports. The node index
	// goes straight into graph.nodes, so callers pass identifiers that the graph knows. A port not
	// found on its node gives nullptr.
	void *portContext(const std::string &portIdentifier)
	{
		uint64_t node = zelGetNodeIndexForPort(state, portIdentifier.c_str());
		for (uint64_t p = 0; p < graph.nodes[node].portCount; ++p)
			if (portIdentifier == portOf(node, p).identifier)
				return zelGetNodeContextPortContext(zelGetNodeContext(state, node), p);
		return nullptr;
	}
};

} // namespace

// Checks the registered graph twice: first by totals over all 134 nodes, then by single ports
// picked for their differing mix of type, buffer and trigger.
TEST_F(Host, RegistersEveryNodeAndPortWithItsTypeAndContext)
{
	size_t ports = 0, triggers = 0;
	for (uint64_t node = 0; node < 134; ++node)
	{
		void *context = zelGetNodeContext(state, node);
		ASSERT_NE(context, nullptr) << node;
		ports += zelGetNodeContextPortContextCount(context);
		// The trigger test adds one for each trigger port and nothing for others, so the sum can
		// be held against a fixed total after the loop.
		for (size_t p = 0; p < zelGetNodeContextPortContextCount(context); ++p)
			triggers += zelIsPortContextTrigger(zelGetNodeContextPortContext(context, p));
		// Every node has a refresh port of type 26, the type that carries events only, so a type
		// index is registered for it but no data buffer.
		std::string refresh = std::string(graph.nodes[node].identifier) + ":refresh";
		EXPECT_EQ(zelGetTypeIndexForPort(state, refresh.c_str()), 26u) << refresh;
		EXPECT_EQ(zelGetDataForPort(state, refresh.c_str()), nullptr) << refresh;
	}
	// Node indexes run from 0 to 133, so 134 is the first one past the end and must give nullptr
	// both when a context is looked up and when one is created.
	EXPECT_EQ(zelGetNodeContext(state, 134), nullptr);
	EXPECT_EQ(createContextForNode(134), nullptr);
	EXPECT_EQ(ports, 689u);
	EXPECT_EQ(triggers, 76u);

	// Buffer and trigger are independent, and the rows cover all four pairings but one: pressed is
	// a trigger without a buffer, receivedVideoFrame has both, and item has a buffer only.
	// ManuallyFirableTrigger:fire has neither, although its type is the event-only one.
	struct Row
	{
		const char *port;
		uint64_t typeIndex, node;
		bool buffer, trigger;
	} rows[] = {
	    {"ListNDISources:includeLocalSources", 10, 0, true, false},
	    {"ListNDISources:sourcesChanged", 0, 0, true, true},
	    {"ResizeImage:sizingMode", 5, 56, true, false},
	    {"MakeActionButton:pressed", 26, 10, false, true},
	    {"FireOnStart2:started", 26, 129, false, true},
	    {"ManuallyFirableTrigger:fire", 26, 132, false, false},
	    {"ReceiveNDIVideo:receivedVideoFrame", 9, 23, true, true},
	    {"RenderLayersToWindow:multisampling", 24, 1, true, false},
	    {"GetItemFromList11:item", 7, 8, true, false},
	    {"GetItemFromList:item", 8, 73, true, false},
	    {"MakeList6:list", 0, 133, true, false},
	};
	for (const Row &row : rows)
	{
		EXPECT_EQ(zelGetTypeIndexForPort(state, row.port), row.typeIndex) << row.port;
		EXPECT_EQ(zelGetNodeIndexForPort(state, row.port), row.node) << row.port;
		// Only the presence of a buffer is compared, since its address differs from run to run.
		EXPECT_EQ(zelGetDataForPort(state, row.port) != nullptr, row.buffer) << row.port;
		void *context = portContext(row.port);
		EXPECT_EQ(zelIsPortContextTrigger(context), row.trigger) << row.port;
		// A trigger owns a queue labelled with its identifier, for example
		// "org.zel.composition.MakeActionButton:pressed". For any other port the label read back
		// is empty.
		EXPECT_STREQ(dispatch_queue_get_label(zelGetPortContextTriggerQueue(context)),
		             row.trigger ? ("org.zel.composition." + std::string(row.port)).c_str() : "")
		    << row.port;
	}
	// The expected count is 5 for ListNDISources, 2 for FireOnStart2 and 10 for the remaining
	// three names; the refresh port is included in each.
	for (const char *node : {"ListNDISources", "FireOnStart2", "ReceiveNDIVideo5", "SendNDIVideo8", "MakeList7"})
		EXPECT_EQ(zelGetNodeContextPortContextCount(zelGetNodeContext(state, nodeIndex(node))),
		          std::string(node) == "ListNDISources" ? 5u
		          : std::string(node) == "FireOnStart2" ? 2u
		                                                : 10u)
		    << node;

	// Initial values as registered, read back through the types.
	std::pair<const char *, const char *> initial[] = {
	    {"GetWindowDimensions:unit", "\"zel\""},
	    {"RenderLayersToWindow:multisampling", "\"4\""},
	    {"MakePointsAlongLine:endPosition", "{\"x\":1.0,\"y\":1.0}"},
	    {"GetItemFromList17:which", "9"},
	    {"ResizeImage9:width", "1920"},
	    {"ReceiveNDIVideo:bandwidth", "3"},
	    {"MakeActionButton2:label", "\"Action Button\""},
	    {"MakeList3:2", "null"},
	    {"MakeList37:2", "\"_1080\""},
	};
	// Values are compared in their text form, which is JSON: texts keep their quotes, numbers
	// stand bare, and an unset text reads as null.
	for (auto [port, text] : initial)
		EXPECT_EQ(portText(port), text) << port;
}

// Two triggers are checked against their exact functions by name; the rest are checked together by
// counting distinct addresses.
TEST_F(Host, StoresEveryTriggersOwnEntryFunction)
{
	EXPECT_EQ(zelGetPortContextTriggerFunction(portContext("ListNDISources:sourcesChanged")),
	          reinterpret_cast<void *>(&Top__ZelCompositionKR52pT__ListNDISources__sourcesChanged));
	EXPECT_EQ(zelGetPortContextTriggerFunction(portContext("MakeActionButton2:pressed")),
	          reinterpret_cast<void *>(&Top__ZelCompositionKR52pT__MakeActionButton2__pressed));
	// A set drops duplicates, so two triggers sharing one function would leave fewer than 76
	// entries.
	std::set<void *> entries;
	for (uint64_t node = 0; node < 134; ++node)
		for (uint64_t p = 0; p < graph.nodes[node].portCount; ++p)
		{
			void *context = zelGetNodeContextPortContext(zelGetNodeContext(state, node), p);
			if (zelIsPortContextTrigger(context))
				entries.insert(zelGetPortContextTriggerFunction(context));
		}
	// A trigger without a function would put nullptr in the set and count as one entry. Removing
	// it first makes such a trigger lower the total.
	entries.erase(nullptr);
	EXPECT_EQ(entries.size(), 76u);
}

// The list makers ran once at set-up: each list is held by its maker's output
// and by the input it feeds, without events, before any instance existed.
TEST_F(Host, SetUpFillsTheListInputsBeforeTheInstancesExist)
{
	std::pair<const char *, const char *> lists[] = {
	    {"SendNDIVideo5:sourceGroups", "MakeList5:list"},
	    {"SendNDIVideo:sourceGroups", "MakeList:list"},
	    {"ListNDISources:includeSourceGroups", "MakeList4:list"},
	    {"ListNDISources:includeSourceIPs", "MakeList3:list"},
	    {"AppendTexts9:texts", "MakeList37:list"},
	    {"SendNDIVideo9:sendAudio", "MakeList38:list"},
	    {"RenderLayersToWindow:layers", "MakeList7:list"},
	};
	for (auto [input, output] : lists)
	{
		// A list port's buffer holds a pointer to the list, so the address from portData is read
		// through once. Comparing these pointers shows that maker and input share one list and not
		// two equal copies.
		void *list = *static_cast<void **>(portData(input));
		EXPECT_EQ(list, *static_cast<void **>(portData(output))) << input;
		// One reference belongs to the maker's output and one to the input it feeds. A higher
		// count would mean the set-up run left a reference behind.
		EXPECT_EQ(ZelHeap_getRetainCount(list), 2) << input;
		EXPECT_FALSE(zelGetPortContextEvent(portContext(input))) << input;
	}
	EXPECT_EQ(portText("SendNDIVideo5:sourceGroups"), "[\"Public\"]");
	EXPECT_EQ(portText("ListNDISources:includeSourceIPs"), "[null,null]");
	EXPECT_EQ(portText("AppendTexts9:texts"), "[null,\"_1080\"]");
	EXPECT_EQ(portText("RenderLayersToWindow:layers"), "[null,null,null,null,null,null,null,null]");
	EXPECT_EQ(portText("MakeList6:list"), "null") << "MakeList6 feeds nothing and never runs";
	EXPECT_EQ(portText("SendNDIVideo:sourceName"), "null") << "the joiners do not run at set-up";
	// The list makers that ran must also have cleared the event marks on their own ports, or the
	// first real event would find ports that look as if they had just been hit.
	for (size_t i = 0; i < graph.dataOnlyCount; ++i)
	{
		uint64_t node = graph.dataOnlyOrder[i];
		for (uint64_t p = 0; p < graph.nodes[node].portCount; ++p)
			EXPECT_FALSE(zelGetPortContextEvent(zelGetNodeContextPortContext(zelGetNodeContext(state, node), p)))
			    << portOf(node, p).identifier;
	}
	// The set-up runs report nothing: no port of a list maker or of the input
	// it feeds shows in the telemetry.
	std::set<std::string> listPorts;
	// Gathers each maker's own ports and, through listFeeds and the destination's portRef, the one
	// input it feeds. The makers in dataOnlyOrder are taken to feed something, so listFeeds is
	// used here without the test for a negative index made further down.
	for (size_t i = 0; i < graph.dataOnlyCount; ++i)
	{
		const Node &maker = graph.nodes[graph.dataOnlyOrder[i]];
		for (uint64_t p = 0; p < maker.portCount; ++p)
			listPorts.insert(graph.ports[maker.firstPort + p].identifier);
		listPorts.insert(graph.ports[graph.destinations[maker.listFeeds].portRef].identifier);
	}
	for (const ZelTraceEntry &entry : ZelTrace_entries())
		if (entry.kind == ZelTraceKind::inputPortsUpdated || entry.kind == ZelTraceKind::outputPortsUpdated)
		{
			EXPECT_EQ(listPorts.count(entry.identifier), 0u) << ZelTrace_describe(entry);
		}
	// The audio lists hold the two empty records of their unconnected items.
	EXPECT_EQ(portText("SendNDIVideo9:sendAudio"), portText("MakeList38:list"));
	// Equal texts alone would also hold for two missing lists, so the count is read through the
	// typed list to prove that two items are there.
	EXPECT_EQ(
	    ZelListGetCount_ZelAudioSamples(*static_cast<ZelList_ZelAudioSamples *>(portData("SendNDIVideo9:sendAudio"))),
	    2u);

	// The instances were made from those lists.
	auto listed = FakeNodeClasses_callsOf("zel_ndi_listSources__nodeInstanceInit");
	// The logged arguments reflect the set-up lists: one source group, and two IP entries even
	// though both of them are null. Seeing them here proves that the lists were in place before
	// Init ran.
	ASSERT_EQ(listed.size(), 1u);
	EXPECT_EQ(listed[0].arguments, "local=0 groups=1 ips=2");
	for (const FakeCall &call : FakeNodeClasses_callsOf("zel_ndi_send__nodeInstanceInit"))
		EXPECT_EQ(call.arguments, "name=(null) groups=Public");
}

// Instances are made, started, stopped and destroyed in the instance order;
// the composition's reference to each is the last one.
TEST_F(Host, InstancesLiveFromInitToFiniInTheInstanceOrder)
{
	// The order is written out in full and not read from graph.instanceOrder, so a change in the
	// graph's own table is caught as well.
	const std::vector<std::string> instanceOrder = {
	    "ResizeImage7",        "ListNDISources",    "ReceiveNDIVideo7",     "ResizeImage2",      "CountWithinRange6",
	    "FireOnStart2",        "ResizeImage3",      "CountWithinRange7",    "MakeActionButton3", "ReceiveNDIVideo2",
	    "MakeActionButton7",   "CountWithinRange4", "MakeActionButton4",    "ResizeImage9",      "SendNDIVideo",
	    "SendNDIVideo9",       "ResizeImage6",      "MakeActionButton2",    "SendNDIVideo8",     "SendNDIVideo2",
	    "GetWindowDimensions", "ReceiveNDIVideo",   "ResizeImage5",         "ReceiveNDIVideo6",  "ReceiveNDIVideo9",
	    "SendNDIVideo6",       "ReceiveNDIVideo3",  "ReceiveNDIVideo8",     "CountWithinRange",  "ReceiveNDIVideo5",
	    "MakeActionButton",    "CountWithinRange8", "RenderLayersToWindow", "MakeActionButton6", "MakeActionButton8",
	    "ResizeImage",         "SendNDIVideo5",     "CountWithinRange5",    "ResizeImage8",      "MakeActionButton5",
	    "SendNDIVideo3",       "SendNDIVideo7",     "CountWithinRange2",    "CountWithinRange3"};
	// Builds the C name prefix of a node's class by turning the dots of the class identifier into
	// underscores, so zel.ndi.send becomes zel_ndi_send.
	auto functionPrefix = [](const std::string &node)
	{
		std::string name = graph.nodeClasses[graph.nodes[nodeIndex(node)].nodeClass].identifier;
		std::replace(name.begin(), name.end(), '.', '_');
		return name;
	};
	// Picks the logged calls whose function name ends in the suffix, in the order they happened.
	// The size test comes first because the subtraction is unsigned and would wrap around for a
	// shorter name.
	auto sequence = [&](const std::string &suffix, bool byNode)
	{
		std::vector<std::string> found;
		for (const FakeCall &call : FakeNodeClasses_calls())
			if (call.function.size() > suffix.size() &&
			    call.function.compare(call.function.size() - suffix.size(), suffix.size(), suffix) == 0)
				found.push_back(byNode ? nodeOf(call) : call.function);
		return found;
	};
	std::vector<std::string> inits, started, stopped, finished;
	std::map<void *, std::string> instances;
	// One walk over the order builds every expectation. Each node has an Init, but only classes
	// that define a start, stop or fini function add their node to those lists, which keeps them
	// in the same relative order.
	for (const std::string &node : instanceOrder)
	{
		inits.push_back(functionPrefix(node) + "__nodeInstanceInit");
		const NodeClass &nodeClass = graph.nodeClasses[graph.nodes[nodeIndex(node)].nodeClass];
		if (nodeClass.triggerStart)
			started.push_back(node);
		if (nodeClass.triggerStop)
			stopped.push_back(node);
		if (nodeClass.fini)
			finished.push_back(node);
		void *instance = instanceOf(node);
		ASSERT_NE(instance, nullptr) << node;
		// A count of exactly one means that nothing but the instance slot holds the instance, so
		// releasing that slot at the end destroys it.
		EXPECT_EQ(ZelHeap_getRetainCount(instance), 1) << node;
		instances[instance] = node;
	}
	// Stops the test if the expected list is not the size known for this graph; a comparison of
	// two empty lists would otherwise pass without proving anything.
	ASSERT_EQ(started.size(), 19u);
	// Init calls are matched by the class's function name, whereas start calls are matched by the
	// node they belong to.
	EXPECT_EQ(sequence("__nodeInstanceInit", false), inits);
	EXPECT_EQ(sequence("__nodeInstanceTriggerStart", true), started);
	EXPECT_EQ(FakeNodeClasses_callsOf("zel_math_countWithinRange_ZelInteger__nodeInstanceInit")[0].arguments,
	          "setCount=0");

	// Stopping and finishing: the contexts go, so calls are told apart by
	// their slots, noted now.
	std::map<const void *, std::string> slots;
	for (const std::string &node : instanceOrder)
		slots[zelGetNodeContextInstanceData(zelGetNodeContext(state, nodeIndex(node)))] = node;
	// Clears the log so that what follows holds only the calls made by stopping. This has to come
	// after the slots are noted and before stop().
	FakeNodeClasses_clear();
	stop();
	// Same suffix match as above, but the node is found from the noted slot address. A call on an
	// unknown slot gives an empty name, which then fails the comparison.
	auto bySlot = [&](const std::string &suffix)
	{
		std::vector<std::string> found;
		for (const FakeCall &call : FakeNodeClasses_calls())
			if (call.function.size() > suffix.size() &&
			    call.function.compare(call.function.size() - suffix.size(), suffix.size(), suffix) == 0)
				found.push_back(slots[call.where]);
		return found;
	};
	EXPECT_EQ(bySlot("__nodeInstanceTriggerStop"), stopped);
	EXPECT_EQ(bySlot("__nodeInstanceFini"), finished);
	// The addresses are only looked up in the heap's register and never read through, since the
	// instances should be gone by now.
	for (auto &[instance, node] : instances)
		EXPECT_FALSE(ZelHeap_isRegistered(instance)) << node << "'s instance outlived the composition";
}

namespace
{

// NDI classes that cannot work return no instance.
class HostWithoutNdi : public Host
{
  protected:
	void SetUp() override
	{
		// The setting has to be in place before the base set-up, because that is where the
		// instances are made.
		FakeNodeClasses_settings().ndiInitFails = true;
		Host::SetUp();
	}
	void TearDown() override
	{
		// The setting is shared by the whole program, so it goes back to false once this
		// composition is down; a later test would otherwise get no NDI instances either.
		Host::TearDown();
		FakeNodeClasses_settings().ndiInitFails = false;
	}
};

} // namespace

// The slot exists even when Init returned nothing, and the later calls receive the slot. They must
// therefore each arrive exactly once for a node whose instance is null.
TEST_F(HostWithoutNdi, AClassWithoutInstanceIsStillStartedStoppedAndFinished)
{
	// The instance data is the address of the slot, not the instance itself. The slot's address
	// must be valid while the pointer stored in it is null.
	void **slot =
	    static_cast<void **>(zelGetNodeContextInstanceData(zelGetNodeContext(state, nodeIndex("SendNDIVideo"))));
	ASSERT_NE(slot, nullptr);
	EXPECT_EQ(*slot, nullptr);
	size_t started = 0;
	// Several senders share this class, so only calls made with this node's slot are counted.
	for (const FakeCall &call : FakeNodeClasses_callsOf("zel_ndi_send__nodeInstanceTriggerStart"))
		started += call.where == slot;
	EXPECT_EQ(started, 1u);
	FakeNodeClasses_clear();
	// Setting an input tells the node about the change, so this also drives an update through a
	// node that has no instance.
	zelSetInputPortValue("SendNDIVideo:sourceName", "\"Out\"");
	stop();
	// Both counts are taken by slot from the log cleared above, so they cover the setting and the
	// stop but not the start.
	size_t stopped = 0, finished = 0;
	for (const FakeCall &call : FakeNodeClasses_calls())
		if (call.where == slot)
		{
			stopped += call.function == "zel_ndi_send__nodeInstanceTriggerStop";
			finished += call.function == "zel_ndi_send__nodeInstanceFini";
		}
	EXPECT_EQ(stopped, 1u);
	EXPECT_EQ(finished, 1u);
}

// A stop asked while the instances are made (here by the first receiver's
// Init) makes no more of them, so no further receiver, sender or window; Fini
// takes down those made and only those.
TEST(HostStart, AStopAskedWhileInstancesAreMadeMakesNoMore)
{
	FakeNodeClasses_clear();
	ZelRuntimeState runtime;
	// The host functions find the runtime through this global, so it is set before the first of
	// them runs and taken back after the last, before the local object goes out of scope.
	zelRuntimeState = &runtime;
	FakeNodeClasses_settings().receiverInitAsksToStop = true;
	zelSetup();
	zelInstanceInit();
	// Reset at once, so that receivers made by later tests do not ask for a stop.
	FakeNodeClasses_settings().receiverInitAsksToStop = false;
	// There is no fixture to supply a composition state, so the test makes its own for the lookups
	// below and frees it before clean-up.
	void *state = zelCreateCompositionState(&runtime, "Top");
	std::vector<std::string> made, finishing;
	std::map<const void *, std::string> slots; // the instances' slots, for the Fini calls
	// A node without instance data was never reached by Init. The walk follows the instance order,
	// so the names collected come out in the order of making, and the ones whose class has a fini
	// function form the expected teardown.
	for (size_t i = 0; i < graph.instanceCount; ++i)
	{
		uint64_t node = graph.instanceOrder[i];
		void *slot = zelGetNodeContextInstanceData(zelGetNodeContext(state, node));
		if (!slot)
			continue;
		made.push_back(graph.nodes[node].identifier);
		slots[slot] = graph.nodes[node].identifier;
		if (graph.nodeClasses[graph.nodes[node].nodeClass].fini)
			finishing.push_back(graph.nodes[node].identifier);
	}
	// The instance order begins with a resizer, the source list and a receiver.
	EXPECT_EQ(made, (std::vector<std::string>{"ResizeImage7", "ListNDISources", "ReceiveNDIVideo7"}));
	zelInstanceFini();
	std::vector<std::string> finished;
	// The log was not cleared after init, so the suffix picks out the Fini calls. A slot that was
	// not noted gets a name no node has, so taking down an instance that was never made breaks the
	// comparison.
	for (const FakeCall &call : FakeNodeClasses_calls())
		if (call.function.ends_with("__nodeInstanceFini"))
			finished.push_back(slots.count(call.where) ? slots[call.where] : "an instance never made");
	EXPECT_EQ(finished, finishing);
	zelFreeCompositionState(state);
	zelCleanup();
	zelRuntimeState = nullptr;
}

// The number passed to portText selects the form: 0 gives the summary, 1 the text and 2 the
// interprocess form. An unknown number such as 7 falls back to the text.
TEST_F(Host, ReadsPortValuesByIdentifier)
{
	std::string bandwidth = "ReceiveNDIVideo:bandwidth";
	EXPECT_EQ(portText(bandwidth, 0), takeMalloc(ZelInteger_getSummary(3)));
	EXPECT_EQ(portText(bandwidth, 1), "3");
	EXPECT_EQ(portText(bandwidth, 2), "3") << "a type without an interprocess form gives its text form";
	EXPECT_EQ(portText(bandwidth, 7), "3");

	std::string frame = "ReceiveNDIVideo:receivedVideoFrame";
	const ZelVideoFrame &value = *static_cast<const ZelVideoFrame *>(portData(frame));
	// The expected strings come from the type's own functions applied to the value in the port, so
	// the test checks which form is chosen and not how a frame is written.
	EXPECT_EQ(portText(frame, 0), takeMalloc(ZelVideoFrame_getSummary(value)));
	EXPECT_EQ(portText(frame, 1), takeMalloc(ZelVideoFrame_getString(value)));
	EXPECT_EQ(portText(frame, 2), takeMalloc(ZelVideoFrame_getInterprocessString(value)));
	EXPECT_EQ(portText("ResizeImage:image", 2), takeMalloc(ZelImage_getInterprocessString(nullptr)));

	ZelTrace_clear();
	// A refresh port, an event-only trigger and an unknown identifier all give nullptr instead of
	// an empty text.
	EXPECT_EQ(hostCallbacks.getPortValue(state, "ListNDISources:refresh", 1, 1), nullptr);
	EXPECT_EQ(hostCallbacks.getPortValue(state, "MakeActionButton:pressed", 1, 1), nullptr);
	EXPECT_EQ(hostCallbacks.getPortValue(state, "Nothing:here", 1, 1), nullptr);
	EXPECT_TRUE(ZelTrace_entries().empty()) << "a port without a value locks nothing";
	// A port that has a value is read under its node's lock, so exactly one lock and one unlock of
	// node 37 must show in the trace.
	takeMalloc(hostCallbacks.getPortValue(state, "ResizeImage5:width", 1, 1));
	EXPECT_EQ(traced("lockNode 37"), 1u);
	EXPECT_EQ(traced("unlockNode 37"), 1u);
}

TEST_F(Host, ReleasesPortDataByTypeIndex)
{
	// A new list starts with a count of zero, so the two retains bring it to 2. One is for the
	// call under test to give up, the other keeps the list alive so that its count can still be
	// read.
	ZelList_ZelText list = ZelList_ZelText_makeFromString("[\"a\"]");
	ZelList_ZelText_retain(list);
	ZelList_ZelText_retain(list);
	// The list is passed under indexes that must leave it alone, among them the event-only 26 and
	// the far too large 1000. If one of them released it, the count would be below 2 afterwards.
	for (uint64_t typeIndex : {1, 5, 7, 10, 12, 16, 19, 20, 21, 22, 24, 26, 27, 1000})
		hostCallbacks.releasePortData(&list, typeIndex);
	EXPECT_EQ(ZelHeap_getRetainCount(list), 2);
	hostCallbacks.releasePortData(&list, 3);
	EXPECT_EQ(ZelHeap_getRetainCount(list), 1);
	ZelList_ZelText_release(list);

	// Records are handed over whole: a source's two texts, a frame's image.
	ZelNdiSource source = {ZelText_make("Camera"), ZelText_make("10.0.0.1"), 5961};
	// Retaining a record retains what is inside it, so each text stands at 2 here and at 1 after
	// the single release by index 8.
	ZelNdiSource_retain(source);
	ZelNdiSource_retain(source);
	hostCallbacks.releasePortData(&source, 8);
	EXPECT_EQ(ZelHeap_getRetainCount(source.name), 1);
	EXPECT_EQ(ZelHeap_getRetainCount(source.ipAddress), 1);
	ZelNdiSource_release(source);
	// The free callback does nothing, because the test made no texture that would have to be given
	// back.
	ZelImage image = ZelImage_makeClientOwned(
	    1, 0x8058 /* GL_RGBA8 */, 8, 8, [](ZelImage) {}, nullptr);
	ZelVideoFrame frame = ZelVideoFrame_make(image, 1, 0.04);
	ZelVideoFrame_retain(frame);
	ZelVideoFrame_retain(frame);
	hostCallbacks.releasePortData(&frame, 9);
	EXPECT_EQ(ZelHeap_getRetainCount(frame.image), 1);
	ZelVideoFrame_release(frame);
}

// Setting a port stores it and keeps what depends on it current: a node
// that keeps state from its inputs is told, a list maker runs again and its
// list goes one hop.
TEST_F(Host, SetsPortValuesAndPropagatesOneHop)
{
	struct Case
	{
		const char *port, *text, *stored;
		std::vector<std::pair<std::string, std::string>> changed; // other ports and their new texts
		std::vector<std::string> calls;                           // class calls, "Node arguments"
	} cases[] = {
	    {"CountWithinRange:setCount", "5", "5", {}, {}},
	    {"ReceiveNDIVideo3:bandwidth", "100", "100", {}, {"ReceiveNDIVideo3 source=(null) bandwidth=100 name=(null)"}},
	    {"SendNDIVideo5:sendImage", "null", "null", {}, {"SendNDIVideo5 name=(null) groups=Public"}},
	    {"ListNDISources:includeLocalSources", "true", "true", {}, {"ListNDISources local=1 groups=1"}},
	    {"MakeList5:1",
	     "\"Studio\"",
	     "\"Studio\"",
	     {{"SendNDIVideo5:sourceGroups", "[\"Studio\"]"}},
	     {"MakeList5:list 1=Studio/1", "SendNDIVideo5 name=(null) groups=Studio"}},
	    {"MakeList37:2",
	     "\"-out\"",
	     "\"-out\"",
	     {{"AppendTexts9:texts", "[null,\"-out\"]"}},
	     {"MakeList37:list 1=(null)/1 2=-out/1"}},
	    {"AppendTexts9:texts", "[\"x\"]", "[\"x\"]", {}, {}},
	    {"RenderLayersToWindow:multisampling", "\"8\"", "\"8\"", {}, {}},
	    {"MakeList6:1", "{\"name\":\"A\",\"port\":0}", "{\"name\":\"A\",\"port\":0}", {}, {}},
	};
	for (const Case &c : cases)
	{
		FakeNodeClasses_clear();
		// The joined text is noted before each setting. When MakeList37:2 becomes "-out", the new
		// list reaches AppendTexts9:texts, but compositeText must stay as it was, because the
		// value travels one hop only.
		std::string before = portText("AppendTexts9:compositeText");
		zelSetInputPortValue(c.port, c.text);
		EXPECT_EQ(portText(c.port), c.stored) << c.port;
		for (auto &[port, text] : c.changed)
		{
			EXPECT_EQ(portText(port), text) << c.port << " -> " << port;
			// The list arrives as data without an event, so the fed input must not be marked as
			// hit.
			EXPECT_FALSE(zelGetPortContextEvent(portContext(port))) << port;
		}
		std::vector<std::string> calls;
		for (const FakeCall &call : FakeNodeClasses_calls())
		{
			std::string node = nodeOf(call);
			// A list maker's output buffer names its list port.
			if (call.function.find("zel_list_make") == 0)
				node += ":list";
			calls.push_back(node + " " + call.arguments);
		}
		// The complete call list is compared, so an empty expectation also proves that no class
		// function ran, as for CountWithinRange:setCount.
		EXPECT_EQ(calls, c.calls) << c.port;
		EXPECT_EQ(portText("AppendTexts9:compositeText"), before) << "the joiner does not run";
	}
}

// Follows the order of locks and reports for one full setting, then calls setPortValue directly to
// try its flags one group at a time.
TEST_F(Host, SettingReportsAndLocksAsItsFlagsSay)
{
	ZelTrace_clear();
	zelSetInputPortValue("MakeList5:1", "\"Studio\"");
	std::vector<std::string> lines;
	for (const ZelTraceEntry &entry : ZelTrace_entries())
		lines.push_back(ZelTrace_describe(entry));
	std::string summary = takeMalloc(ZelText_getSummary("Studio"));
	// MakeList5 is locked before the node it feeds and unlocked after it, and both list reports
	// are made while the two are held. The set port's own report comes last, outside the locks.
	// The list reports show data=0 because nobody has asked for those ports' data yet.
	std::vector<std::string> expected = {"lockNode 91",
	                                     "lockNode 106",
	                                     "outputPortsUpdated MakeList5:list event=0 data=0",
	                                     "inputPortsUpdated SendNDIVideo5:sourceGroups event=0 data=0",
	                                     "unlockNode 106",
	                                     "unlockNode 91",
	                                     "inputPortsUpdated MakeList5:1 event=0 data=1 summary=" + summary};
	EXPECT_EQ(lines, expected);

	// Without propagation only the port changes; telemetry without a new
	// value reports data without a summary.
	FakeNodeClasses_clear();
	ZelTrace_clear();
	// The five flags stand for taking the lock, propagating, reporting, releasing the old value
	// and storing the new one, in that order. Here everything but propagation and reporting is on.
	hostCallbacks.setPortValue(state, "MakeList5:1", "\"Other\"", 1, 0, 0, 1, 1);
	EXPECT_EQ(traced("lockNode 91"), 1u);
	EXPECT_EQ(traced("unlockNode 91"), 1u);
	// The lock and the unlock are the only entries, which shows that no report was made and the
	// fed node was not locked.
	EXPECT_EQ(ZelTrace_entries().size(), 2u);
	EXPECT_EQ(portText("MakeList5:1"), "\"Other\"");
	EXPECT_EQ(portText("SendNDIVideo5:sourceGroups"), "[\"Studio\"]");
	EXPECT_TRUE(FakeNodeClasses_calls().empty());
	ZelTrace_clear();
	// With only the reporting flag set, the text "5" is not stored and the width stays 1920.
	hostCallbacks.setPortValue(state, "ResizeImage:width", "5", 0, 0, 1, 0, 0);
	EXPECT_EQ(portText("ResizeImage:width"), "1920");
	EXPECT_EQ(traced("inputPortsUpdated ResizeImage:width event=0 data=1"), 1u);

	// releaseOld on a plain type changes nothing but the value; storeNew alone
	// on a counted type overwrites without releasing what the port held.
	hostCallbacks.setPortValue(state, "ResizeImage:width", "640", 0, 0, 0, 1, 1);
	EXPECT_EQ(portText("ResizeImage:width"), "640");
	ZelText held = *static_cast<ZelText *>(portData("MakeList5:1"));
	// The extra reference keeps the old text alive whatever the call does with the port's, so its
	// count can be read afterwards.
	ZelRetain(held);
	int heldCount = ZelHeap_getRetainCount(held);
	hostCallbacks.setPortValue(state, "MakeList5:1", "\"Third\"", 0, 0, 0, 0, 1);
	EXPECT_EQ(ZelHeap_getRetainCount(held), heldCount) << "storeNew alone released the old value";
	EXPECT_EQ(portText("MakeList5:1"), "\"Third\"");
	ZelRelease(held); // the port's reference, given up by hand
	ZelRelease(held);

	// A rerun makes the list's summary once when the input it feeds or its
	// own output is wanted; each report carries it only where it was asked.
	struct Wanted
	{
		bool fed, output;
	} wanted[] = {{true, false}, {false, true}, {true, true}};
	for (const Wanted &w : wanted)
	{
		// Requests last until they are cleared, so each round begins from none and then sets just
		// its own two.
		ZelTelemetry_clearPortDataWanted();
		ZelTelemetry_setPortDataWanted("SendNDIVideo5:sourceGroups", w.fed);
		ZelTelemetry_setPortDataWanted("MakeList5:list", w.output);
		ZelTrace_clear();
		hostCallbacks.setPortValue(state, "MakeList5:1", "\"Studio\"", 1, 1, 0, 1, 1);
		std::string list =
		    " summary=" +
		    takeMalloc(ZelList_ZelText_getSummary(*static_cast<ZelList_ZelText *>(portData("MakeList5:list"))));
		// The output's report is expected with the summary in all three rounds, even when only the
		// fed input asked for it. The input's report carries it only when w.fed is set, and
		// otherwise shows data=0.
		EXPECT_EQ(traced("outputPortsUpdated MakeList5:list event=0 data=1" + list), 1u) << w.fed << w.output;
		EXPECT_EQ(traced(w.fed ? "inputPortsUpdated SendNDIVideo5:sourceGroups event=0 data=1" + list
		                       : "inputPortsUpdated SendNDIVideo5:sourceGroups event=0 data=0"),
		          1u)
		    << w.fed << w.output;
	}
	ZelTelemetry_clearPortDataWanted();

	// An event-only port: nothing at all.
	ZelTrace_clear();
	// These ports hold no value, so setting them takes no lock and makes no report.
	zelSetInputPortValue("MakeActionButton:pressed", "1");
	zelSetInputPortValue("ManuallyFirableTrigger:fire", "1");
	EXPECT_TRUE(ZelTrace_entries().empty());
}

// A text that is not JSON reads as the type's neutral value, and no text,
// however long or malformed, changes another port or stops the program.
TEST_F(Host, MalformedTextsChangeOnlyTheirOwnPort)
{
	// Besides broken JSON, the texts try a number too large for a double, one beyond 64 bits,
	// bytes that are not UTF-8, 100000 nested brackets and a plain run of 1048576 letters.
	std::vector<std::string> texts = {"",
	                                  "{",
	                                  "[1,2",
	                                  "null",
	                                  "hello",
	                                  "\"unterminated",
	                                  "{\"x\":1e999}",
	                                  "\xff\xfe\xfd",
	                                  "-99999999999999999999999",
	                                  "[{\"name\":5}]",
	                                  std::string(100000, '['),
	                                  std::string(1 << 20, 'a')};
	// One input of every value type.
	std::vector<const Port *> targets;
	std::set<uint64_t> types;
	for (size_t i = 0; i < graph.portCount; ++i)
	{
		const Port &port = graph.ports[i];
		// insert reports true only when the type index is new to the set, so the first input of
		// each type becomes a target and later ones are passed over.
		if (port.kind == PortKind::input && port.typeIndex != 26 && types.insert(port.typeIndex).second)
			targets.push_back(&port);
	}
	ASSERT_EQ(targets.size(), 26u);
	std::vector<const Port *> dataPorts;
	for (size_t i = 0; i < graph.portCount; ++i)
		if (graph.ports[i].typeIndex != 26)
			dataPorts.push_back(&graph.ports[i]);
	// Reads every port that holds data, not just the target's neighbours, so a stray write
	// anywhere in the graph shows up as a changed text.
	auto snapshot = [&]
	{
		std::map<std::string, std::string> values;
		for (const Port *port : dataPorts)
			values[port->identifier] = portText(port->identifier);
		return values;
	};
	for (const Port *target : targets)
	{
		std::map<std::string, std::string> before = snapshot();
		// Success means that the port exists and takes values; it says nothing about the text, so
		// a malformed one returns true as well. All texts go to the target between the same two
		// snapshots.
		for (const std::string &text : texts)
			EXPECT_TRUE(zelRuntimeSetInputPortValue(target->identifier, text.c_str())) << target->identifier;
		std::map<std::string, std::string> after = snapshot();
		// A list maker's list goes to its output and the input it feeds.
		std::set<std::string> mayChange = {target->identifier};
		const Node &node = graph.nodes[zelGetNodeIndexForPort(state, target->identifier)];
		if (node.listFeeds >= 0)
		{
			// A list maker's output is its last port, hence firstPort + portCount - 1. A negative
			// listFeeds marks a node that passes no list on, and then only the target itself may
			// change.
			mayChange.insert(graph.ports[node.firstPort + node.portCount - 1].identifier);
			mayChange.insert(graph.ports[graph.destinations[node.listFeeds].portRef].identifier);
		}
		for (auto &[port, value] : before)
		{
			if (!mayChange.count(port))
			{
				EXPECT_EQ(after[port], value) << "setting " << target->identifier << " changed " << port;
			}
		}
	}
	// The neutral value depends on the type: an integer falls back to 0 and a text to null. An
	// unquoted hello is not JSON, so it does not become the label.
	zelSetInputPortValue("ResizeImage:width", "wide");
	EXPECT_EQ(portText("ResizeImage:width"), "0");
	zelSetInputPortValue("MakeActionButton:label", "hello");
	EXPECT_EQ(portText("MakeActionButton:label"), "null");
}

TEST_F(Host, FiresTriggersByIdentifier)
{
	// An event-only trigger takes no lock: it fires while its node is held.
	uint64_t holder = zelGetNextEventId(state);
	// The test holds the button's node under an event id of its own, which makes any attempt to
	// lock that node wait.
	zelLockNode(state, 33, holder);
	ZelTrace_clear();
	// The firing runs on another thread, so a wait for the lock shows as a timeout here instead of
	// blocking the test itself.
	auto fired =
	    std::async(std::launch::async, [&] { hostCallbacks.fireTriggerPortEvent(state, "MakeActionButton2:pressed"); });
	ASSERT_EQ(fired.wait_for(kHang), std::future_status::ready) << "the firing waited for the node";
	ASSERT_NE(eventOf("MakeActionButton2:pressed"), 0u);
	// The fired event can go on only once the node is free. Waiting for quiet keeps its trace
	// lines out of the next part.
	zelUnlockNode(state, 33);
	waitForQuiet();

	// A data trigger passes the value its port holds, under a lock of its own.
	zelSetInputPortValue("SendNDIVideo9:connectionsChanged", "7");
	ZelTrace_clear();
	// Fired twice so that two separate events can be told apart; the second one is found by asking
	// for the occurrence with index 1.
	hostCallbacks.fireTriggerPortEvent(state, "SendNDIVideo9:connectionsChanged");
	hostCallbacks.fireTriggerPortEvent(state, "SendNDIVideo9:connectionsChanged");
	uint64_t first = eventOf("SendNDIVideo9:connectionsChanged"),
	         second = eventOf("SendNDIVideo9:connectionsChanged", 1);
	ASSERT_NE(second, 0u);
	linesOf(first);
	linesOf(second);
	size_t hostLocks = 0;
	// Counts locks that take node 84 alone and belong to neither fired event. What is left are the
	// locks taken by the firing calls themselves, one for each call.
	for (const ZelTraceEntry &entry : ZelTrace_entries())
		hostLocks += entry.kind == ZelTraceKind::lockNode && entry.nodes == std::vector<uint64_t>{84} &&
		             entry.eventId != first && entry.eventId != second;
	EXPECT_EQ(hostLocks, 2u) << "each firing holds the trigger node under an event id of its own";
	// Firing hands on the stored value without using it up, so the port still holds 7 after two
	// events.
	EXPECT_EQ(portText("SendNDIVideo9:connectionsChanged"), "7");

	// Names that are not trigger ports fire nothing.
	ZelTrace_clear();
	// The names cover an input, an output and a refresh port, then wrong case, a trailing blank,
	// an empty name and an unknown one. Identifiers have to match exactly.
	for (const char *name : {"ListNDISources:includeSourceIPs", "MakeList7:list", "MakeActionButton:refresh",
	                         "makeactionbutton:pressed", "MakeActionButton:pressed ", "", "Nothing"})
		hostCallbacks.fireTriggerPortEvent(state, name);
	hostCallbacks.fireTriggerPortEvent(state, nullptr);
	EXPECT_TRUE(ZelTrace_entries().empty());
}

// A frame fired by identifier while the previous frame is still at the
// receiver is dropped, and the port's frame keeps its references.
TEST_F(Host, FiringADropTriggerByIdentifierWhileBusyDropsIt)
{
	ZelVideoFrame frame;
	// Zeroing the whole record leaves the frame without an image, so the test has no references of
	// its own to look after.
	memset(&frame, 0, sizeof frame);
	// The first frame runs through undisturbed and becomes the port's value, which the firing by
	// identifier later passes on.
	Top__ZelCompositionKR52pT__ReceiveNDIVideo__receivedVideoFrame(frame);
	waitForQuiet();
	uint64_t holder = zelGetNextEventId(state);
	zelLockNode(state, 55, holder); // the converter: the next frame waits for it
	ZelTrace_clear();
	Top__ZelCompositionKR52pT__ReceiveNDIVideo__receivedVideoFrame(frame);
	// The second frame must have become an event before the next firing; otherwise that firing
	// could be the one accepted, and nothing would be dropped.
	ASSERT_NE(eventOf("ReceiveNDIVideo:receivedVideoFrame"), 0u);
	hostCallbacks.fireTriggerPortEvent(state, "ReceiveNDIVideo:receivedVideoFrame");
	EXPECT_EQ(traced("eventDropped ReceiveNDIVideo:receivedVideoFrame"), 1u);
	// Lets the waiting second frame finish, so that no event is still under way when the fixture
	// stops the composition.
	zelUnlockNode(state, 55);
	waitForQuiet();
}

// Goes through the runtime's own entry points, which return whether the request was accepted, in
// contrast to the host callbacks used above.
TEST_F(Host, ControlRequestsReachRealPorts)
{
	EXPECT_EQ(takeMalloc(zelRuntimeGetPortValueText("CountWithinRange:maximum", 1)), "10");
	EXPECT_TRUE(zelRuntimeSetInputPortValue("CountWithinRange:maximum", "4"));
	EXPECT_EQ(takeMalloc(zelRuntimeGetPortValueText("CountWithinRange:maximum", 1)), "4");
	// The second argument picks the form as it does for portText: 1 is the text and 0 the summary.
	EXPECT_EQ(takeMalloc(zelRuntimeGetPortValueText("CountWithinRange:maximum", 0)),
	          takeMalloc(ZelInteger_getSummary(4)));
	EXPECT_FALSE(zelRuntimeSetInputPortValue("Nothing:here", "1"));
	EXPECT_FALSE(zelRuntimeSetInputPortValue("MakeActionButton:pressed", "1")) << "an event-only port takes no value";
	// Only inputs take values: an output and a data trigger are refused and
	// keep what they hold.
	for (const char *port : {"SummarizeValue13:summary", "ReceiveNDIVideo5:receivedVideoFrame", "MakeList7:list"})
	{
		// The refusal is checked by its result and by the value: the text read before the attempt
		// must equal the one read after it.
		std::string before = takeMalloc(zelRuntimeGetPortValueText(port, 1));
		EXPECT_FALSE(zelRuntimeSetInputPortValue(port, "\"x\"")) << port;
		EXPECT_EQ(takeMalloc(zelRuntimeGetPortValueText(port, 1)), before) << port;
	}
	EXPECT_EQ(zelRuntimeGetPortValueText("Nothing:here", 1), nullptr);
	// A list output is no trigger, so the request is refused, while the button's trigger below is
	// accepted and really starts an event.
	EXPECT_FALSE(zelRuntimeFireTriggerPort("MakeList7:list"));
	ZelTrace_clear();
	EXPECT_TRUE(zelRuntimeFireTriggerPort("MakeActionButton2:pressed"));
	EXPECT_NE(eventOf("MakeActionButton2:pressed"), 0u);
	waitForQuiet();
}

TEST_F(Host, PublishesNoPorts)
{
	EXPECT_EQ(getPublishedInputPortCount(), 0u);
	EXPECT_EQ(getPublishedOutputPortCount(), 0u);
	// Having no published ports is shown by an array whose first entry is the null terminator, not
	// by a null array, so code that walks the names needs no special case.
	for (const char *const *names :
	     {getPublishedInputPortNames(), getPublishedOutputPortNames(), getPublishedInputPortTypes(),
	      getPublishedOutputPortTypes(), getPublishedInputPortDetails(), getPublishedOutputPortDetails()})
	{
		ASSERT_NE(names, nullptr);
		EXPECT_EQ(names[0], nullptr);
	}
	EXPECT_EQ(getPublishedInputPortValue("anything", 0), nullptr);
	EXPECT_FALSE(zelShouldShowSplashWindow());
	EXPECT_STREQ(zelTopLevelCompositionIdentifier, "Top");
	// The description is compared as one string, so the order of the dependencies counts as well
	// as their names.
	EXPECT_STREQ(
	    ZelCompositionKR52pT__moduleDetails,
	    "{\"title\":\"Zel Composition- K R 52p T\",\"description\":\"\",\"keywords\":[],\"dependencies\":["
	    "\"zel.data.summarize.ZelNdiSource\",\"zel.event.fireOnStart\",\"zel.event.spinOffEvent2\","
	    "\"zel.image.resize\",\"zel.layer.render.window2\",\"zel.list.count.ZelNdiSource\","
	    "\"zel.list.get.ZelNdiSource\",\"zel.list.get.ZelPoint2d\",\"zel.list.make.1.ZelText\","
	    "\"zel.list.make.2.ZelAudioSamples\",\"zel.list.make.2.ZelNdiSource\",\"zel.list.make.2.ZelText\","
	    "\"zel.list.make.8.ZelLayer\",\"zel.math.countWithinRange.ZelInteger\",\"zel.ndi.listSources\","
	    "\"zel.ndi.receive\",\"zel.ndi.send\",\"zel.point.get.ZelPoint2d\",\"zel.point.make.curve.ZelPoint2d\","
	    "\"zel.text.append\",\"zel.type.real.point2d.y\",\"zel.type.videoframe.image\","
	    "\"zel.ui.make.button\",\"zel.window.get.dimensions3\"],\"node\":{}}");
}
