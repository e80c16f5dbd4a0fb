// The trace of every flow against the steps the flows are built from: the
// lock set taken before any port is written, each chain's node steps in
// order (execute, lock what the transmission reaches, transmit, unlock), the
// chains' order, each node unlocked once. The channels are parameters; the
// expected nodes and indices come from the flows' own channel tables.
#include "CompositionTestSupport.h"

#include "ZelHeap.h"
#include "ZelTestSupport.h"

#include <json-c/json.h>

#include <algorithm>
#include <cmath>
#include <thread>

using namespace expect;
using zel::composition::hostCallbacks;
using Lines = std::vector<std::string>;

namespace
{

Lines operator+(Lines a, const Lines &b)
{
	a.insert(a.end(), b.begin(), b.end());
	return a;
}

std::string port(const Channel::NodeRef &node, const std::string &name)
{
	return std::string(node.identifier) + ":" + name;
}

std::vector<uint64_t> ascending(std::vector<uint64_t> nodes)
{
	std::sort(nodes.begin(), nodes.end());
	return nodes;
}

// A node step whose node runs: its execution, the lock before it transmits,
// what it transmits, its unlock.
Lines step(const std::string &node, uint64_t index, const Lines &lock, const Lines &transmit)
{
	return executes(node) + lock + transmit + Lines{unlock(index)};
}

Lines step(const Channel::NodeRef &node, const Lines &lock, const Lines &transmit)
{
	return step(node.identifier, node.index, lock, transmit);
}

std::string chainLine(const char *kind, int chain)
{
	return std::string(kind) + " " + std::to_string(chain);
}

std::string scheduled(int chain, const std::string &after = "")
{
	return "scheduleChainWorker " + std::to_string(chain) + (after.empty() ? "" : " after " + after);
}

// The port of a source picker's destination.
std::string pickerDestination(const char *node)
{
	return std::string(node) + (strncmp(node, "Receive", 7) == 0 ? ":source" : ":value");
}

// What a channel's source picker does with a new item, in the trace: it locks
// every node the item reaches, then fills their inputs in its copy order.
Lines pickerStep(const Channel &c)
{
	Lines copies = {output(port(c.sourcePicker, "item"))};
	for (const char *destination : c.pickerCopyOrder)
		copies.push_back(input(pickerDestination(destination)));
	return step(c.sourcePicker,
	            {lockNodes(ascending({c.labelSummary.index, c.button.index, c.receiver.index, c.nameSummary.index,
	                                  c.nameList.index, c.joiner.index, c.sender.index}))},
	            copies);
}

// The three chains the picker's item starts, each run by chain worker `chain`:
// the sender's name (summary, list, joiner, sender), the button's label
// (summary, button) and the receiver.
Lines nameChain(const Channel &c, int chain)
{
	return Lines{chainLine("startChainWorker", chain)} +
	       step(c.nameSummary, {lockNode(c.nameList.index)},
	            {output(port(c.nameSummary, "summary")), input(port(c.nameList, "1"))}) +
	       step(c.nameList, {lockNode(c.joiner.index)},
	            {output(port(c.nameList, "list")), input(port(c.joiner, "texts"))}) +
	       step(c.joiner, {lockNode(c.sender.index)},
	            {output(port(c.joiner, "compositeText")), input(port(c.sender, "sourceName"))}) +
	       step(c.sender, {}, {}) + Lines{chainLine("returnThreadsForChainWorker", chain)};
}

Lines labelChain(const Channel &c, int chain)
{
	return Lines{chainLine("startChainWorker", chain)} +
	       step(c.labelSummary, {lockNode(c.button.index)},
	            {output(port(c.labelSummary, "summary")), input(port(c.button, "label"))}) +
	       step(c.button, {}, {}) + Lines{chainLine("returnThreadsForChainWorker", chain)};
}

Lines receiverChain(const Channel &c, int chain)
{
	return Lines{chainLine("startChainWorker", chain)} + step(c.receiver, {}, {}) +
	       Lines{chainLine("returnThreadsForChainWorker", chain)};
}

// A new, unowned list of sources known by name.
ZelList_ZelNdiSource sourceList(const std::vector<std::string> &names)
{
	std::string json = "[";
	for (size_t i = 0; i < names.size(); ++i)
		json += (i ? "," : "") + std::string("{\"name\":\"") + names[i] + "\"}";
	return ZelList_ZelNdiSource_makeFromString((json + "]").c_str());
}

template <typename Function> Function entryOf(void *state, uint64_t node, uint64_t port)
{
	return reinterpret_cast<Function>(
	    zelGetPortContextTriggerFunction(zelGetNodeContextPortContext(zelGetNodeContext(state, node), port)));
}

// Client-owned images need no pixels; their free callback tells when the
// last reference went.
std::atomic<int> imagesFreed{0};
void countFreedImage(ZelImage)
{
	++imagesFreed;
}

ZelImage makeImage(unsigned long wide, unsigned long high)
{
	static std::atomic<GLuint> textureName{1000};
	return ZelImage_makeClientOwned(textureName++, 0x8058 /* GL_RGBA8 */, wide, high, countFreedImage, nullptr);
}

ZelVideoFrame frameOf(ZelImage image, double timestamp)
{
	ZelVideoFrame frame;
	memset(&frame, 0, sizeof frame);
	frame.image = image;
	frame.timestamp = timestamp;
	frame.duration = 0.04;
	return frame;
}

class Flow : public RunningComposition
{
  protected:
	void fireSources(const std::vector<std::string> &names)
	{
		Top__ZelCompositionKR52pT__ListNDISources__sourcesChanged(sourceList(names));
		waitForQuiet();
	}

	void press(const Channel &c) { entryOf<void (*)(void)>(state, c.button.index, 7)(); }

	// Keeps a node held by an event of the test's own, so that an event
	// that needs it waits.
	uint64_t hold(uint64_t node)
	{
		uint64_t eventId = zelGetNextEventId(state);
		zelLockNode(state, node, eventId);
		return eventId;
	}

	// How many events were scheduled for the trigger so far (no waiting).
	static size_t scheduledFor(const std::string &trigger)
	{
		size_t n = 0;
		for (const ZelTraceEntry &entry : ZelTrace_entries())
			n += entry.kind == ZelTraceKind::scheduleTriggerWorker &&
			     entry.identifier == "org.zel.composition." + trigger;
		return n;
	}

	static size_t count(const std::string &line)
	{
		size_t n = 0;
		for (const ZelTraceEntry &entry : ZelTrace_entries())
			n += ZelTrace_describe(entry) == line;
		return n;
	}
};

class ChannelFlow : public Flow, public ::testing::WithParamInterface<Channel>
{
};

} // namespace

// The start event reaches ListNDISources only after trigger start unlocked
// every node, and runs its class once with its three inputs.
TEST_F(Flow, StartEventRunsTheSourceListOnceAfterTriggerStart)
{
	uint64_t event = eventOf("FireOnStart2:started");
	Lines worker = {"scheduleTriggerWorker chains=1",
	                "startTriggerWorker",
	                lockNodes({0, 129}),
	                output("FireOnStart2:started"),
	                input("ListNDISources:includeLocalSources"),
	                unlock(129),
	                "grantThreadsToChain 0"};
	Lines chain = step("ListNDISources", 0, {}, {}) + Lines{"returnThreadsForChainWorker 0"};
	expectTrace(linesOf(event), {worker, chain, {"eventFinished"}}, "started");

	uint64_t startUnlocked = 0, startedLocked = 0;
	for (const ZelTraceEntry &entry : ZelTrace_entries())
	{
		if (entry.kind == ZelTraceKind::unlockNodes && entry.nodes.size() == 134 && !startUnlocked)
			startUnlocked = entry.sequence;
		if (entry.kind == ZelTraceKind::lockNodes && entry.eventId == event)
			startedLocked = entry.sequence;
	}
	EXPECT_LT(startUnlocked, startedLocked) << "the start event locked its nodes while trigger start held them";
	auto events = FakeNodeClasses_callsOf("zel_ndi_listSources__nodeInstanceEvent");
	ASSERT_EQ(events.size(), 1u);
	EXPECT_EQ(events[0].arguments, "local=0");
}

// One press: the counter steps, the picker hands the source to three chains
// that run side by side; the button stays held until its label chain ran.
TEST_P(ChannelFlow, ButtonPressStepsTheChannelToItsNextSource)
{
	const Channel &c = GetParam();
	fireSources({"Camera A", "Camera B"});
	EXPECT_EQ(portText(port(c.button, "label")), "\"Camera A\"");
	ZelTrace_clear();
	FakeNodeClasses_clear();

	press(c);
	uint64_t event = eventOf(port(c.button, "pressed"));
	Lines worker =
	    Lines{"scheduleTriggerWorker chains=4",
	          "startTriggerWorker",
	          lockNodes(
	              ascending({c.button.index, c.counter.index, c.sourcePicker.index, c.labelSummary.index,
	                         c.nameSummary.index, c.nameList.index, c.joiner.index, c.receiver.index, c.sender.index})),
	          output(port(c.button, "pressed")),
	          input(port(c.counter, "increment")),
	          "grantThreadsToChain 0"} +
	    step(c.counter, {lockNode(c.sourcePicker.index)},
	         {output(port(c.counter, "count")), input(port(c.sourcePicker, "which"))}) +
	    pickerStep(c) + Lines{scheduled(1, "0"), scheduled(2, "0"), scheduled(3, "0"), "returnThreadsForChainWorker 0"};
	Lines end = {"eventFinished"};
	std::vector<Lines> order;
	for (int chain = 1; chain <= 3; ++chain)
		order.push_back({"returnThreadsForChainWorker 0", chainLine("startChainWorker", chain),
		                 chainLine("returnThreadsForChainWorker", chain), "eventFinished"});
	expectTrace(linesOf(event), {worker, nameChain(c, 1), labelChain(c, 2), receiverChain(c, 3), end}, "press", order);

	EXPECT_EQ(portText(port(c.button, "label")), "\"Camera B\"");
	EXPECT_EQ(portText(port(c.sender, "sourceName")), "\"Camera B_1080\"");
	EXPECT_EQ(portText(port(c.counter, "increment")), "1") << "the press carries no value";
	auto counted = FakeNodeClasses_callsOf("zel_math_countWithinRange_ZelInteger__nodeInstanceEvent");
	ASSERT_EQ(counted.size(), 1u);
	EXPECT_EQ(counted[0].arguments, "increment=1/1 decrement=1/0 setCount=0/0 minimum=1 maximum=2 wrap=0 count=2");
	auto received = FakeNodeClasses_callsOf("zel_ndi_receive__nodeInstanceEvent");
	ASSERT_EQ(received.size(), 1u);
	EXPECT_EQ(nodeOf(received[0]), c.receiver.identifier);
	EXPECT_EQ(received[0].arguments, "source=Camera B bandwidth=3 events=000");

	// Past the last source the counter wraps to the first.
	press(c);
	linesOf(eventOf(port(c.button, "pressed"), 1));
	waitForQuiet();
	EXPECT_EQ(portText(port(c.button, "label")), "\"Camera A\"");
	EXPECT_EQ(portText(port(c.sender, "sourceName")), "\"Camera A_1080\"");
}

// A new source list refreshes the eight channels in one event of 40 chains:
// count chains first (chain 7 inline), then each channel's picker, then its
// name, label and receiver chains. The event holds at first only the nodes
// the list is written into; each channel's chains take its nodes hand over
// hand.
TEST_F(Flow, SourceListRefreshesEveryChannel)
{
	ZelTrace_clear();
	ZelList_ZelNdiSource list = sourceList({"Camera A", "Camera B", "Camera C"});
	ZelList_ZelNdiSource_retain(list);
	Top__ZelCompositionKR52pT__ListNDISources__sourcesChanged(list);
	uint64_t event = eventOf("ListNDISources:sourcesChanged");
	Lines lines = linesOf(event);

	std::vector<uint64_t> lockSet = {0};
	for (const Channel &c : channels)
		for (const Channel::NodeRef &n : {c.countNode, c.sourcePicker})
			lockSet.push_back(n.index);
	ASSERT_EQ(lockSet.size(), 17u);
	const char *listOrder[] = {"GetItemFromList2",  "CountItemsInList4", "GetItemFromList7",  "CountItemsInList2",
	                           "CountItemsInList5", "CountItemsInList6", "CountItemsInList8", "CountItemsInList",
	                           "CountItemsInList3", "GetItemFromList8",  "GetItemFromList3",  "CountItemsInList7",
	                           "GetItemFromList9",  "GetItemFromList5",  "GetItemFromList6",  "GetItemFromList"};
	Lines worker = {"scheduleTriggerWorker chains=40", "startTriggerWorker", lockNodes(ascending(lockSet)),
	                output("ListNDISources:sourcesChanged")};
	for (const char *node : listOrder)
		worker.push_back(input(std::string(node) + ":list"));
	worker = worker + Lines{unlock(0), "grantThreadsToChain 7"};
	for (int chain = 0; chain < 7; ++chain)
		worker.push_back(scheduled(chain));

	std::vector<Lines> sequences, order;
	for (const Channel &c : channels)
	{
		auto [countChain, pickerChain, nameChainIndex, labelChainIndex, receiverChainIndex] = c.sourceListChains;
		std::string picker = std::to_string(pickerChain);
		Lines count = step(c.countNode, {lockNode(c.counter.index)},
		                   {output(port(c.countNode, "itemCount")), input(port(c.counter, "maximum"))}) +
		              step(c.counter, {lockNode(c.sourcePicker.index)},
		                   {output(port(c.counter, "count")), input(port(c.sourcePicker, "which"))}) +
		              Lines{scheduled(pickerChain, std::to_string(countChain)),
		                    chainLine("returnThreadsForChainWorker", countChain)};
		if (countChain == 7)
			worker = worker + count;
		else
			sequences.push_back(Lines{chainLine("startChainWorker", countChain)} + count);
		sequences.push_back(Lines{chainLine("startChainWorker", pickerChain)} + pickerStep(c) +
		                    Lines{scheduled(nameChainIndex, picker), scheduled(labelChainIndex, picker),
		                          scheduled(receiverChainIndex, picker),
		                          chainLine("returnThreadsForChainWorker", pickerChain)});
		sequences.push_back(nameChain(c, nameChainIndex));
		sequences.push_back(labelChain(c, labelChainIndex));
		sequences.push_back(receiverChain(c, receiverChainIndex));
		order.push_back(
		    {chainLine("returnThreadsForChainWorker", countChain), chainLine("startChainWorker", pickerChain)});
		for (int after : {nameChainIndex, labelChainIndex, receiverChainIndex})
			order.push_back({chainLine("returnThreadsForChainWorker", pickerChain),
			                 chainLine("startChainWorker", after), "eventFinished"});
	}
	sequences.push_back(worker);
	sequences.push_back({"eventFinished"});
	expectTrace(lines, sequences, "source list", order);

	for (const Channel &c : channels)
	{
		EXPECT_EQ(portText(port(c.counter, "maximum")), "3") << c.counter.identifier;
		EXPECT_EQ(portText(port(c.button, "label")), "\"Camera A\"") << c.button.identifier;
		EXPECT_EQ(portText(port(c.sender, "sourceName")), "\"Camera A_1080\"") << c.sender.identifier;
	}
	// The trigger port and the sixteen list inputs hold one reference each.
	EXPECT_EQ(ZelHeap_getRetainCount(list), 1 + 1 + 16);
	ZelList_ZelNdiSource_release(list);
}

// A channel whose source stays the same is not held up by another channel
// that is busy (its receiver or sender being made anew, its button drawn, an
// earlier event or a press of its button at its nodes): while that lasts, the
// other channels' frames keep reaching their senders, and a new source list
// reaches them; the busy channel takes the list once it is free.
TEST_F(Flow, ChannelsGoOnWhileAnotherChannelIsBusy)
{
	const Channel &busy = channels[3];
	struct Case
	{
		const char *what;
		std::vector<Channel::NodeRef> held;
		bool pressed; // the busy channel's button pressed first: the list waits behind its press
	} cases[] = {
	    {"its receiver being made anew", {busy.receiver}, false},
	    {"its sender being made anew", {busy.sender}, false},
	    {"its button being drawn", {busy.button}, false},
	    {"an earlier event at its label, receiver and sender",
	     {busy.labelSummary, busy.button, busy.receiver, busy.nameSummary, busy.nameList, busy.joiner, busy.sender},
	     false},
	    {"a press of its button waiting for its sender", {busy.sender}, true},
	};
	std::vector<std::string> names = {"Camera A"};
	fireSources(names);
	double timestamp = 0;
	for (const Case &c : cases)
	{
		SCOPED_TRACE(c.what);
		ZelTrace_clear();
		FakeNodeClasses_clear();
		std::vector<uint64_t> held;
		for (const Channel::NodeRef &n : c.held)
			held.push_back(n.index);
		held = ascending(held);
		uint64_t holder = zelGetNextEventId(state);
		zelLockNodes(state, held.data(), held.size(), holder);
		if (c.pressed)
		{
			press(busy);
			ASSERT_NE(eventOf(port(busy.button, "pressed")), 0u);
		}
		// A longer list: every channel stays on its first source, and its
		// counter's maximum tells that the list reached it.
		names.push_back("Camera " + std::string(1, static_cast<char>('A' + names.size())));
		Top__ZelCompositionKR52pT__ListNDISources__sourcesChanged(sourceList(names));
		ASSERT_NE(eventOf("ListNDISources:sourcesChanged"), 0u);
		std::string maximum = std::to_string(names.size());

		// Frames on every other channel, one after another, for a good while
		// after the list came (a waiting event may make new ones wait for it
		// once it has waited a little).
		std::vector<size_t> frames(8, 0);
		auto start = std::chrono::steady_clock::now();
		bool allThrough = true;
		while (allThrough &&
		       (std::chrono::steady_clock::now() - start < std::chrono::milliseconds(200) || frames[0] < 20))
			for (const Channel &other : channels)
			{
				if (&other == &busy)
					continue;
				std::string trigger = port(other.receiver, "receivedVideoFrame");
				entryOf<void (*)(ZelVideoFrame)>(state, other.receiver.index,
				                                 7)(frameOf(makeImage(64, 36), timestamp += 0.04));
				uint64_t event = eventOf(trigger, frames[other.number - 1]++);
				if (!event || !eventually([&] { return finished(event); }))
				{
					ADD_FAILURE() << "a frame of channel " << other.number << " did not reach its sender";
					allThrough = false;
					break;
				}
			}
		for (const Channel &other : channels)
		{
			if (&other == &busy || c.pressed)
				continue;
			EXPECT_TRUE(eventually([&] { return portText(port(other.counter, "maximum")) == maximum; }))
			    << "the list did not reach channel " << other.number;
		}
		for (const FakeCall &call : FakeNodeClasses_callsOf("zel_ndi_receive__nodeInstanceEvent"))
		{
			EXPECT_NE(nodeOf(call), busy.receiver.identifier) << "the busy channel's receiver was reached";
		}

		zelUnlockNodes(state, held.data(), held.size());
		waitForQuiet();
		for (const Channel &channel : channels)
		{
			EXPECT_EQ(portText(port(channel.counter, "maximum")), maximum) << channel.number;
			EXPECT_EQ(portText(port(channel.button, "label")),
			          "\"Camera " + std::string(c.pressed && &channel == &busy ? "B" : "A") + "\"")
			    << channel.number;
		}
		if (c.pressed)
		{
			// Round to the first source again, for any row after this one.
			for (size_t n = 1; n < names.size(); ++n)
				press(busy);
			waitForQuiet();
		}
	}
}

// A frame moves into the converter and goes down its one inline chain,
// taking the resizer and the sender hand over hand.
TEST_P(ChannelFlow, VideoFrameGoesThroughConversionAndResizeToTheSender)
{
	const Channel &c = GetParam();
	ZelImage image = makeImage(1920, 1080);
	ASSERT_NE(image, nullptr);
	ZelTrace_clear();
	entryOf<void (*)(ZelVideoFrame)>(state, c.receiver.index, 7)(frameOf(image, 1.5));
	uint64_t event = eventOf(port(c.receiver, "receivedVideoFrame"));
	Lines lines = linesOf(event);
	Lines expected = Lines{"scheduleTriggerWorker chains=1",
	                       "startTriggerWorker",
	                       lockNodes(ascending({c.receiver.index, c.converter.index})),
	                       output(port(c.receiver, "receivedVideoFrame")),
	                       input(port(c.converter, "frame")),
	                       unlock(c.receiver.index),
	                       "grantThreadsToChain 0"} +
	                 step(c.converter, {lockNode(c.resizer.index)},
	                      {output(port(c.converter, "image")), input(port(c.resizer, "image"))}) +
	                 step(c.resizer, {lockNode(c.sender.index)},
	                      {output(port(c.resizer, "resizedImage")), input(port(c.sender, "sendImage"))}) +
	                 step(c.sender, {}, {}) + Lines{"returnThreadsForChainWorker 0", "eventFinished"};
	expectTrace(lines, {expected}, "video frame");

	auto sent = FakeNodeClasses_callsOf("zel_ndi_send__nodeInstanceEvent");
	ASSERT_FALSE(sent.empty());
	EXPECT_EQ(nodeOf(sent.back()), c.sender.identifier);
	char pointer[32];
	snprintf(pointer, sizeof pointer, "%p", static_cast<void *>(image));
	EXPECT_EQ(sent.back().arguments.rfind("image=" + std::string(pointer) + "/1 audio=0 metadata=0", 0), 0u)
	    << sent.back().arguments;
	// Held by the trigger port, the converter's frame and image, the
	// resizer's image and result, and the sender's input.
	EXPECT_EQ(ZelHeap_getRetainCount(image), 6);

	// The next frame replaces every one of those references.
	int freedBefore = imagesFreed;
	entryOf<void (*)(ZelVideoFrame)>(state, c.receiver.index, 7)(frameOf(makeImage(640, 480), 2.5));
	linesOf(eventOf(port(c.receiver, "receivedVideoFrame"), 1));
	EXPECT_EQ(imagesFreed, freedBefore + 1) << "the first frame's image was not released everywhere";
}

// While a frame has not left the receiver node, further frames are dropped
// at the entry, their images given back; the next frame after it is taken.
TEST_P(ChannelFlow, VideoFramesAreDroppedWhileOneIsAtTheReceiver)
{
	const Channel &c = GetParam();
	auto fire = entryOf<void (*)(ZelVideoFrame)>(state, c.receiver.index, 7);
	std::string trigger = port(c.receiver, "receivedVideoFrame");
	ZelTrace_clear();
	hold(c.receiver.index);
	fire(frameOf(nullptr, 1));
	ASSERT_NE(eventOf(trigger), 0u);

	int freedBefore = imagesFreed;
	fire(frameOf(makeImage(320, 240), 2)); // nobody else holds it
	ZelImage kept = makeImage(320, 240);
	ZelRetain(kept);
	fire(frameOf(kept, 3));
	EXPECT_EQ(imagesFreed, freedBefore + 1) << "a dropped frame's image that nobody holds is freed at once";
	EXPECT_EQ(ZelHeap_getRetainCount(kept), 1);
	EXPECT_EQ(count("eventDropped " + trigger), 2u);
	EXPECT_EQ(scheduledFor(trigger), 1u) << "a dropped frame takes no event";

	zelUnlockNode(state, c.receiver.index);
	linesOf(eventOf(trigger));
	fire(frameOf(kept, 4));
	EXPECT_NE(eventOf(trigger, 1), 0u) << "the frame after the first one left the receiver was dropped";
	waitForQuiet();
	ZelRelease(kept);
}

// A button's new layer goes into its slot of MakeList7 and the window.
TEST_P(ChannelFlow, ButtonLayerGoesIntoItsSlotAndTheWindow)
{
	const Channel &c = GetParam();
	ZelTrace_clear();
	FakeNodeClasses_clear();
	entryOf<void (*)(ZelLayer)>(state, c.button.index, 6)(ZelLayer_makeFromString("{\"layer\":1}"));
	uint64_t event = eventOf(port(c.button, "updatedLayer"));
	std::string slot = "MakeList7:" + std::to_string(c.number);
	Lines expected =
	    Lines{"scheduleTriggerWorker chains=1",
	          "startTriggerWorker",
	          lockNodes(ascending({1, c.button.index, 54})),
	          output(port(c.button, "updatedLayer")),
	          input(slot),
	          unlock(c.button.index),
	          "grantThreadsToChain 0"} +
	    step("MakeList7", 54, {lockNode(1)}, {output("MakeList7:list"), input("RenderLayersToWindow:layers")}) +
	    step("RenderLayersToWindow", 1, {}, {}) + Lines{"returnThreadsForChainWorker 0", "eventFinished"};
	expectTrace(linesOf(event), {expected}, "updated layer");

	auto made = FakeNodeClasses_callsOf("zel_list_make_8_ZelLayer__nodeEvent");
	ASSERT_EQ(made.size(), 1u);
	std::string events(8, '0');
	events[c.number - 1] = '1';
	EXPECT_EQ(made[0].arguments, "events=" + events);
	auto drawn = FakeNodeClasses_callsOf("zel_layer_render_window2__nodeInstanceEvent");
	ASSERT_EQ(drawn.size(), 1u);
	char entry[32];
	snprintf(entry, sizeof entry, "%p",
	         reinterpret_cast<void *>(&Top__ZelCompositionKR52pT__RenderLayersToWindow__updatedWindow));
	EXPECT_EQ(drawn[0].arguments, "layers=8 multisampling=4 description=0 updatedWindow=" + std::string(entry));
}

namespace
{

// The window layout flow's pickers: chain, picker node, the button it
// positions, the button's own chain (0: run on the picker's chain).
struct LayoutChain
{
	int chain;
	Channel::NodeRef picker, button;
	int buttonChain;
};
const LayoutChain layoutChains[] = {
    {4, {"GetItemFromList16", 51}, {"MakeActionButton5", 20}, 12},
    {5, {"GetItemFromList15", 50}, {"MakeActionButton7", 18}, 17},
    {6, {"GetItemFromList17", 52}, {"MakeActionButton8", 22}, 13},
    {7, {"GetItemFromList11", 8}, {"MakeActionButton2", 33}, 0},
    {8, {"GetItemFromList12", 46}, {"MakeActionButton3", 12}, 18},
    {9, {"GetItemFromList14", 49}, {"MakeActionButton6", 16}, 14},
    {10, {"GetItemFromList13", 48}, {"MakeActionButton4", 14}, 16},
    {11, {"GetItemFromList10", 47}, {"MakeActionButton", 10}, 15},
};

// The trace of one window event; `measured`: the window's measures changed,
// so the points and positions are computed anew.
std::vector<Lines> windowEventLines(bool measured)
{
	std::vector<uint64_t> buttons, pickers;
	for (const LayoutChain &l : layoutChains)
	{
		buttons.push_back(l.button.index);
		pickers.push_back(l.picker.index);
	}
	std::vector<uint64_t> downstreamOfPoints = buttons;
	downstreamOfPoints.insert(downstreamOfPoints.end(), pickers.begin(), pickers.end());
	downstreamOfPoints = ascending(downstreamOfPoints);
	std::vector<uint64_t> downstreamOfDimensions = downstreamOfPoints;
	downstreamOfDimensions.insert(downstreamOfDimensions.end(), {3, 4, 5, 6, 7});
	downstreamOfDimensions = ascending(downstreamOfDimensions);
	std::vector<uint64_t> lockSet = downstreamOfDimensions;
	lockSet.insert(lockSet.end(), {1, 2});

	auto ran = [measured](const Lines &lines) { return measured ? lines : Lines{}; };
	Lines worker = {"scheduleTriggerWorker chains=19", "startTriggerWorker", lockNodes(ascending(lockSet)),
	                output("RenderLayersToWindow:updatedWindow")};
	for (const char *b :
	     {"MakeActionButton7", "MakeActionButton8", "MakeActionButton4", "MakeActionButton6", "GetWindowDimensions",
	      "MakeActionButton5", "MakeActionButton", "MakeActionButton3", "MakeActionButton2"})
		worker.push_back(input(std::string(b) + ":window"));
	worker = worker + Lines{unlock(1), "grantThreadsToChain 0"} + executes("GetWindowDimensions") +
	         Lines{lockNodes(downstreamOfDimensions)} +
	         ran({output("GetWindowDimensions:topLeft"), input("Get2DPointValues:point"),
	              output("GetWindowDimensions:bottomRight"), input("Get2DPointValues2:point"),
	              output("GetWindowDimensions:width"), output("GetWindowDimensions:height"),
	              output("GetWindowDimensions:aspectRatio")}) +
	         Lines{unlock(2), scheduled(1, "0"), scheduled(2, "0"), "returnThreadsForChainWorker 0"};
	auto pointSide =
	    [&](int chain, const char *get, uint64_t getIndex, const char *convert, uint64_t convertIndex, const char *end)
	{
		std::string g = get, v = convert;
		return Lines{chainLine("startChainWorker", chain)} + ran(executes(g)) + Lines{lockNode(convertIndex)} +
		       ran({output(g + ":x"), output(g + ":y"), input(v + ":y")}) + Lines{unlock(getIndex)} + ran(executes(v)) +
		       Lines{lockNode(7)} + ran({output(v + ":point2d"), input(std::string("MakePointsAlongLine:") + end)}) +
		       Lines{unlock(convertIndex)};
	};
	Lines first = pointSide(1, "Get2DPointValues", 3, "ConvertRealTo2DPoint", 4, "startPosition") +
	              Lines{scheduled(3, "1,2"), "returnThreadsForChainWorker 1"};
	Lines second = pointSide(2, "Get2DPointValues2", 5, "ConvertRealTo2DPoint2", 6, "endPosition") +
	               Lines{"returnThreadsForChainWorker 2"};
	Lines points = Lines{"startChainWorker 3"} + ran(executes("MakePointsAlongLine")) +
	               Lines{lockNodes(downstreamOfPoints)} + ran({output("MakePointsAlongLine:points")});
	for (const char *p : {"GetItemFromList15", "GetItemFromList13", "GetItemFromList11", "GetItemFromList16",
	                      "GetItemFromList17", "GetItemFromList12", "GetItemFromList14", "GetItemFromList10"})
		points = points + ran({input(std::string(p) + ":list")});
	points = points + Lines{unlock(7)};
	for (int chain = 4; chain <= 11; ++chain)
		points.push_back(scheduled(chain, "3"));
	points.push_back("returnThreadsForChainWorker 3");

	std::vector<Lines> sequences = {worker, first, second, points, {"eventFinished"}};
	for (const LayoutChain &l : layoutChains)
	{
		std::string picker = l.picker.identifier, button = l.button.identifier;
		Lines chain = Lines{chainLine("startChainWorker", l.chain)} + ran(executes(picker)) +
		              Lines{lockNode(l.button.index)} + ran({output(picker + ":item"), input(button + ":position")}) +
		              Lines{unlock(l.picker.index)};
		Lines buttonStep = executes(button) + Lines{unlock(l.button.index)};
		if (l.buttonChain == 0)
			sequences.push_back(chain + buttonStep + Lines{chainLine("returnThreadsForChainWorker", l.chain)});
		else
		{
			sequences.push_back(chain + Lines{scheduled(l.buttonChain, std::to_string(l.chain)),
			                                  chainLine("returnThreadsForChainWorker", l.chain)});
			sequences.push_back(Lines{chainLine("startChainWorker", l.buttonChain)} + buttonStep +
			                    Lines{chainLine("returnThreadsForChainWorker", l.buttonChain)});
		}
	}
	return sequences;
}

std::vector<Lines> windowOrder()
{
	std::vector<Lines> order = {{"returnThreadsForChainWorker 1", "startChainWorker 3"},
	                            {"returnThreadsForChainWorker 2", "startChainWorker 3"}};
	for (const LayoutChain &l : layoutChains)
	{
		order.push_back({"returnThreadsForChainWorker 3", chainLine("startChainWorker", l.chain)});
		if (l.buttonChain)
			order.push_back(
			    {chainLine("returnThreadsForChainWorker", l.chain), chainLine("startChainWorker", l.buttonChain)});
	}
	return order;
}

struct WindowCase
{
	int wide, high;
	double y[8]; // the buttons' y from top to bottom, channel order
};

void PrintTo(const WindowCase &w, std::ostream *out)
{
	*out << w.wide << "x" << w.high;
}

class WindowLayout : public Flow, public ::testing::WithParamInterface<WindowCase>
{
};

} // namespace

// The window's height becomes ten points down its centre line; points 2 to 9
// go to the eight buttons, channel 2's among them. A second event of the
// same window (a mouse move) measures nothing new: only the buttons run.
TEST_P(WindowLayout, PositionsTheButtonsBetweenTheWindowEdges)
{
	const WindowCase &w = GetParam();
	auto fire = entryOf<void (*)(ZelRenderedLayers)>(state, 1, 4);
	ZelTrace_clear();
	FakeNodeClasses_clear();
	fire(FakeNodeClasses_makeWindow(w.wide, w.high));
	expectTrace(linesOf(eventOf("RenderLayersToWindow:updatedWindow")), windowEventLines(true), "window",
	            windowOrder());

	for (int k = 0; k < 8; ++k)
	{
		json_object *position = json_tokener_parse(portText(port(channels[k].button, "position")).c_str());
		json_object *x, *y;
		ASSERT_TRUE(json_object_object_get_ex(position, "x", &x) && json_object_object_get_ex(position, "y", &y));
		EXPECT_NEAR(json_object_get_double(x), 0, 1e-6) << channels[k].button.identifier;
		EXPECT_NEAR(json_object_get_double(y), w.y[k], 1e-5) << channels[k].button.identifier;
		json_object_put(position);
	}
	size_t withWindow = 0;
	for (const FakeCall &call : FakeNodeClasses_callsOf("zel_ui_make_button__nodeInstanceEvent"))
		withWindow += call.arguments.find("window=yes") != std::string::npos;
	EXPECT_EQ(withWindow, 8u) << "every button, channel 2's too, gets the window";

	ZelTrace_clear();
	fire(FakeNodeClasses_makeWindow(w.wide, w.high));
	expectTrace(linesOf(eventOf("RenderLayersToWindow:updatedWindow")), windowEventLines(false), "mouse move",
	            windowOrder());
}

INSTANTIATE_TEST_SUITE_P(
    Windows, WindowLayout,
    ::testing::Values(WindowCase{1024, 768, {0.58333, 0.41667, 0.25, 0.08333, -0.08333, -0.25, -0.41667, -0.58333}},
                      WindowCase{
                          768, 1024, {1.03704, 0.74074, 0.44444, 0.14815, -0.14815, -0.44444, -0.74074, -1.03704}}),
    [](const ::testing::TestParamInfo<WindowCase> &info)
    { return std::to_string(info.param.wide) + "x" + std::to_string(info.param.high); });

// The receiver's and sender's notifications lock only their node, store the
// value in the trigger port and report it, with its summary when asked.
TEST_P(ChannelFlow, NotificationsStoreAndReportTheirValue)
{
	const Channel &c = GetParam();
	struct Notification
	{
		std::string port;
		uint64_t node;
		std::function<void()> fire;
		std::string text;
		std::string summary;
	};
	ZelText url = ZelText_make("camera-1");
	ZelTree metadata = ZelTree_makeFromJsonText(ZelText_make("{\"tally\":{\"program\":true}}"));
	ZelTree empty = ZelTree_makeEmpty();
	ZelTree_retain(metadata);
	ZelTree_retain(empty);
	std::vector<Notification> notifications = {
	    {port(c.receiver, "urlChanged"), c.receiver.index,
	     [&] { entryOf<void (*)(ZelText)>(state, c.receiver.index, 9)(url); }, "\"camera-1\"",
	     zel_test::takeMalloc(ZelText_getSummary(url))},
	    {port(c.sender, "tallyProgramChanged"), c.sender.index,
	     [&] { entryOf<void (*)(ZelBoolean)>(state, c.sender.index, 7)(1); }, "true",
	     zel_test::takeMalloc(ZelBoolean_getSummary(1))},
	    {port(c.sender, "tallyPreviewChanged"), c.sender.index,
	     [&] { entryOf<void (*)(ZelBoolean)>(state, c.sender.index, 8)(0); }, "false",
	     zel_test::takeMalloc(ZelBoolean_getSummary(0))},
	    {port(c.sender, "connectionsChanged"), c.sender.index,
	     [&] { entryOf<void (*)(ZelInteger)>(state, c.sender.index, 9)(3); }, "3",
	     zel_test::takeMalloc(ZelInteger_getSummary(3))},
	    {port(c.receiver, "receivedMetadata"), c.receiver.index,
	     [&] { entryOf<void (*)(ZelTree)>(state, c.receiver.index, 8)(metadata); },
	     zel_test::takeMalloc(ZelTree_getString(metadata)), zel_test::takeMalloc(ZelTree_getSummary(metadata))},
	    // A tree without a root node is carried like any other.
	    {port(c.sender, "receivedMetadata"), c.sender.index,
	     [&] { entryOf<void (*)(ZelTree)>(state, c.sender.index, 6)(empty); },
	     zel_test::takeMalloc(ZelTree_getString(empty)), zel_test::takeMalloc(ZelTree_getSummary(empty))},
	};
	for (bool wanted : {false, true})
		for (const Notification &n : notifications)
		{
			ZelTelemetry_setPortDataWanted(n.port.c_str(), wanted);
			ZelTrace_clear();
			n.fire();
			std::string report = output(n.port, wanted) + (wanted ? " summary=" + n.summary : "");
			expectTrace(linesOf(eventOf(n.port)),
			            {{"scheduleTriggerWorker chains=0", "startTriggerWorker", lockNode(n.node), report,
			              unlock(n.node), "returnThreadsForTriggerWorker", "eventFinished"}},
			            n.port);
			EXPECT_EQ(portText(n.port), n.text);
		}
	// The port keeps the text alive alone once the caller lets it go.
	EXPECT_EQ(ZelHeap_getRetainCount(url), 1);
	ZelTree_release(metadata);
	ZelTree_release(empty);
	EXPECT_EQ(portText(port(c.receiver, "receivedMetadata")), zel_test::takeMalloc(ZelTree_getString(metadata)));
}

INSTANTIATE_TEST_SUITE_P(Channels, ChannelFlow, ::testing::ValuesIn(channels), channelName);

// The manually firable trigger is fired only by identifier; its event is
// spun off and reaches only its own node.
TEST_F(Flow, SpunOffEventReachesOnlyItsNode)
{
	ZelTrace_clear();
	hostCallbacks.fireTriggerPortEvent(state, "ManuallyFirableTrigger:spunOff");
	expectTrace(
	    linesOf(eventOf("ManuallyFirableTrigger:spunOff")),
	    {{"spunOffExecutingEvent", "scheduleTriggerWorker chains=0", "startTriggerWorker", lockNode(132),
	      output("ManuallyFirableTrigger:spunOff"), unlock(132), "returnThreadsForTriggerWorker", "eventFinished"}},
	    "spun off");
}

// A source list fired while the previous one is still at ListNDISources
// waits, and goes in once that one has left: the node fires only when the
// list changes, so the newest list must not be lost. A newer list takes the
// place of one that waits, which is dropped.
TEST_F(Flow, TheNewestSourceListWaitsWhileOneIsAtTheSourceListNode)
{
	ZelTrace_clear();
	hold(0);
	Top__ZelCompositionKR52pT__ListNDISources__sourcesChanged(sourceList({"A"}));
	ASSERT_NE(eventOf("ListNDISources:sourcesChanged"), 0u);
	ZelList_ZelNdiSource unowned = sourceList({"B"});
	ZelList_ZelNdiSource held = sourceList({"C1", "C2"});
	ZelList_ZelNdiSource_retain(held);
	Top__ZelCompositionKR52pT__ListNDISources__sourcesChanged(unowned);
	Top__ZelCompositionKR52pT__ListNDISources__sourcesChanged(held);
	EXPECT_FALSE(ZelHeap_isRegistered(unowned)) << "a list replaced while it waited, which nobody holds, is freed";
	EXPECT_EQ(ZelHeap_getRetainCount(held), 2) << "the waiting list is held";
	EXPECT_EQ(count("eventDropped ListNDISources:sourcesChanged"), 1u);
	EXPECT_EQ(scheduledFor("ListNDISources:sourcesChanged"), 1u) << "a waiting list takes no event yet";

	zelUnlockNode(state, 0);
	EXPECT_TRUE(eventually([&] { return eventOf("ListNDISources:sourcesChanged", 1) != 0; }))
	    << "the waiting list went in after the first one left";
	waitForQuiet();
	EXPECT_EQ(portText("CountWithinRange:maximum"), "2");
	EXPECT_EQ(portText("ListNDISources:sourcesChanged"), zel_test::takeMalloc(ZelList_ZelNdiSource_getString(held)));

	// A list that waits when trigger stop begins never goes in, and is let go.
	ZelList_ZelNdiSource last = sourceList({"D"});
	ZelList_ZelNdiSource_retain(last);
	ZelTrace_clear();
	hold(0);
	Top__ZelCompositionKR52pT__ListNDISources__sourcesChanged(sourceList({"E"}));
	Top__ZelCompositionKR52pT__ListNDISources__sourcesChanged(last);
	EXPECT_EQ(ZelHeap_getRetainCount(last), 2);
	std::thread stopping([] { zelInstanceTriggerStop(); });
	EXPECT_TRUE(eventually([&] { return ZelHeap_getRetainCount(last) == 1; }));
	zelUnlockNode(state, 0);
	stopping.join();
	EXPECT_EQ(scheduledFor("ListNDISources:sourcesChanged"), 1u);
	EXPECT_EQ(ZelHeap_getRetainCount(last), 1);
	ZelList_ZelNdiSource_release(last);
	ZelList_ZelNdiSource_release(held);
	zelInstanceFini();
	zelCleanup();
	stopped = true;
}

// While paused, events are discarded in their workers: nothing is locked or
// changed, the value is released and a drop trigger is let in again.
TEST_F(Flow, PausedEventsChangeNothing)
{
	fireSources({"Camera A", "Camera B"});
	const Channel &c = channels[0];
	zelRuntimeSetPaused(true);
	ZelTrace_clear();
	press(c);
	// A discarded event is told finished before its trigger worker has given
	// its threads back: the trace is read once both have happened.
	uint64_t pressed = eventOf("MakeActionButton:pressed");
	EXPECT_TRUE(eventually(
	    [&]
	    {
		    std::vector<std::string> lines = ZelTrace_describeEvent(pressed);
		    return std::find(lines.begin(), lines.end(), "returnThreadsForTriggerWorker") != lines.end();
	    }));
	expectTrace(
	    linesOf(pressed),
	    {{"scheduleTriggerWorker chains=4", "startTriggerWorker", "eventFinished", "returnThreadsForTriggerWorker"}},
	    "paused press");
	EXPECT_EQ(portText("MakeActionButton:label"), "\"Camera A\"");

	int freedBefore = imagesFreed;
	auto fire = entryOf<void (*)(ZelVideoFrame)>(state, c.receiver.index, 7);
	fire(frameOf(makeImage(64, 64), 1));
	linesOf(eventOf("ReceiveNDIVideo:receivedVideoFrame"));
	EXPECT_EQ(imagesFreed, freedBefore + 1) << "a discarded frame's image is released";
	fire(frameOf(nullptr, 2));
	EXPECT_NE(eventOf("ReceiveNDIVideo:receivedVideoFrame", 1), 0u) << "the discarded frame kept the trigger closed";
	zelRuntimeSetPaused(false);
}

// A value the runtime wants is summarised once and carried by the reports of
// the ports that asked.
TEST_F(Flow, TransmissionsCarryTheSummaryToThePortsThatAskForIt)
{
	fireSources({"Camera A", "Camera B"});
	ZelTelemetry_setPortDataWanted("MakeActionButton:label", true);
	ZelTrace_clear();
	press(channels[0]);
	Lines lines = linesOf(eventOf("MakeActionButton:pressed"));
	std::string summary = " summary=" + zel_test::takeMalloc(ZelText_getSummary("Camera B"));
	EXPECT_NE(std::find(lines.begin(), lines.end(), output("SummarizeValue:summary", true) + summary), lines.end());
	EXPECT_NE(std::find(lines.begin(), lines.end(), input("MakeActionButton:label", true) + summary), lines.end());
	EXPECT_NE(std::find(lines.begin(), lines.end(), output("GetItemFromList:item")), lines.end())
	    << "ports nobody asked for carry no data";

	// An event without a value reports the input's own value when that port
	// is asked for, still without the data flag; the trigger reports none.
	ZelTelemetry_setPortDataWanted("CountWithinRange:increment", true);
	ZelTrace_clear();
	press(channels[0]);
	lines = linesOf(eventOf("MakeActionButton:pressed"));
	std::string increment = " summary=" + zel_test::takeMalloc(ZelInteger_getSummary(1));
	EXPECT_NE(std::find(lines.begin(), lines.end(), input("CountWithinRange:increment") + increment), lines.end());
	EXPECT_NE(std::find(lines.begin(), lines.end(), output("MakeActionButton:pressed")), lines.end());
}

// A frame's one summary goes to the reports of the ports that asked for it:
// the trigger port's report has data when either port asked, the converter's
// input only when it asked itself. The frame arrives in both ports as fired.
TEST_F(Flow, VideoFrameSummaryGoesToThePortsThatAskForIt)
{
	const Channel &c = channels[2];
	auto fire = entryOf<void (*)(ZelVideoFrame)>(state, c.receiver.index, 7);
	std::string trigger = port(c.receiver, "receivedVideoFrame"), frameInput = port(c.converter, "frame");
	struct Case
	{
		bool triggerWanted, inputWanted;
	} cases[] = {{false, false}, {true, false}, {false, true}, {true, true}};
	size_t fired = 0;
	for (const Case &w : cases)
	{
		SCOPED_TRACE(::testing::Message()
		             << "trigger wanted " << w.triggerWanted << ", input wanted " << w.inputWanted);
		ZelTelemetry_clearPortDataWanted();
		ZelTelemetry_setPortDataWanted(trigger.c_str(), w.triggerWanted);
		ZelTelemetry_setPortDataWanted(frameInput.c_str(), w.inputWanted);
		ZelVideoFrame frame = frameOf(makeImage(320, 240), 10.25 + fired);
		std::string summary = " summary=" + zel_test::takeMalloc(ZelVideoFrame_getSummary(frame));
		fire(frame);
		Lines lines = linesOf(eventOf(trigger, fired++));
		bool any = w.triggerWanted || w.inputWanted;
		std::string outputLine = output(trigger, any) + (any ? summary : "");
		std::string inputLine = input(frameInput, w.inputWanted) + (w.inputWanted ? summary : "");
		EXPECT_NE(std::find(lines.begin(), lines.end(), outputLine), lines.end()) << outputLine;
		EXPECT_NE(std::find(lines.begin(), lines.end(), inputLine), lines.end()) << inputLine;
		for (const std::string &where : {trigger, frameInput})
		{
			const ZelVideoFrame &held = *static_cast<const ZelVideoFrame *>(portData(where));
			EXPECT_EQ(held.image, frame.image) << where;
			EXPECT_EQ(held.timestamp, frame.timestamp) << where;
			EXPECT_EQ(held.duration, frame.duration) << where;
		}
	}
	ZelTelemetry_clearPortDataWanted();
}

// GetWindowDimensions' outputs carry an event when refresh has one, as its
// class set them when only the window has one, and never when only the unit
// has one, whatever the class computed.
TEST_F(Flow, WindowDimensionsOutputEventsFollowTheirOwnRule)
{
	auto fire = entryOf<void (*)(ZelRenderedLayers)>(state, 1, 4);
	fire(FakeNodeClasses_makeWindow(1024, 768));
	waitForQuiet();
	void *node = zelGetNodeContext(state, 2);
	struct Case
	{
		bool refresh, window, unit;
		int wide, high; // a window of another shape makes the class compute new values
		bool outputs;
	} cases[] = {
	    {true, false, false, 1024, 768, true}, {false, true, false, 800, 800, true},
	    {false, true, false, 800, 800, false}, {false, false, true, 1920, 1080, false},
	    {true, false, true, 1920, 1080, true},
	};
	for (const Case &w : cases)
	{
		SCOPED_TRACE(::testing::Message() << "refresh " << w.refresh << ", window " << w.window << ", unit " << w.unit
		                                  << ", " << w.wide << "x" << w.high);
		uint64_t eventId = hold(2);
		ZelRenderedLayers window = FakeNodeClasses_makeWindow(w.wide, w.high);
		zel::composition::storeValue(zel::composition::portType(15), portData("GetWindowDimensions:window"), &window);
		zelSetPortContextEvent(zelGetNodeContextPortContext(node, 0), w.refresh);
		zelSetPortContextEvent(zelGetNodeContextPortContext(node, 1), w.window);
		zelSetPortContextEvent(zelGetNodeContextPortContext(node, 2), w.unit);
		EXPECT_TRUE(GetWindowDimensions__execute(state, eventId, 0));
		for (uint64_t p = 3; p <= 7; ++p)
			EXPECT_EQ(zelGetPortContextEvent(zelGetNodeContextPortContext(node, p)), w.outputs)
			    << zel::composition::portOf(2, p).identifier;
		zelResetNodeContextEvents(node);
		zelUnlockNode(state, 2);
	}
}

// Once trigger stop begins, firings are refused: a chain still running may
// fire (a button's new layer), and that event would run while the instances
// are destroyed.
TEST_F(Flow, FiringsAreRefusedOnceTriggerStopBegins)
{
	fireSources({"Camera A", "Camera B"});
	FakeNodeClasses_settings().buttonsFireUpdatedLayer = true;
	const Channel &c = channels[0];
	ZelTrace_clear();
	hold(c.button.index);
	press(c);
	ASSERT_NE(eventOf("MakeActionButton:pressed"), 0u);

	std::thread stopping([] { zelInstanceTriggerStop(); });
	// Probe until the entries refuse.
	ASSERT_TRUE(eventually(
	    [&]
	    {
		    Top__ZelCompositionKR52pT__ManuallyFirableTrigger__spunOff();
		    return count("eventDropped ManuallyFirableTrigger:spunOff") > 0;
	    }));
	zelUnlockNode(state, c.button.index);
	stopping.join();

	// The press ran to its end (its nodes were released before trigger stop
	// returned; its threads come back just after); the layer its button
	// fired was refused.
	uint64_t pressEvent = eventOf("MakeActionButton:pressed");
	EXPECT_TRUE(eventually([&] { return finished(pressEvent); }));
	EXPECT_EQ(count("eventDropped MakeActionButton:updatedLayer"), 1u);
	EXPECT_EQ(scheduledFor("MakeActionButton:updatedLayer"), 0u);
	ZelLayer layer = ZelLayer_makeFromString("{\"layer\":2}");
	entryOf<void (*)(ZelLayer)>(state, c.button.index, 6)(layer);
	EXPECT_FALSE(ZelHeap_isRegistered(layer)) << "a refused value nobody holds is freed";

	zelInstanceFini();
	zelCleanup();
	stopped = true;
}
