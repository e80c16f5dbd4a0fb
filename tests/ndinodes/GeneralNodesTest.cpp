// The general node classes: counter, pickers, makers, points along a line,
// summaries, text joining and the small conversions.
#include "NdiNodesTestSupport.h"

#include "zel.data.summarize.ZelNdiSource.h"
#include "zel.event.fireOnStart.h"
#include "zel.event.spinOffEvent2.h"
#include "zel.image.resize.h"
#include "zel.list.count.ZelNdiSource.h"
#include "zel.list.get.h"
#include "zel.list.make.h"
#include "zel.math.countWithinRange.ZelInteger.h"
#include "zel.point.get.ZelPoint2d.h"
#include "zel.point.make.curve.ZelPoint2d.h"
#include "zel.text.append.h"
#include "zel.type.real.point2d.y.h"
#include "zel.type.videoframe.image.h"

#include <gtest/gtest.h>

#include <climits>

using namespace ndinodes;
using zel_test::LogCapture;

// Calls the node functions directly and checks what they write through their output pointers,
// mostly from tables of cases. The counter, the image resizer and the start event keep state
// between calls: their Init makes a record, the test retains it, passes its address to later calls
// and releases it at the end. The other nodes are called without a record. Outputs are often
// seeded with a value the node must overwrite, so an untouched output can't pass for a right one.
// Retain counts show who owns a result: a new list starts unowned, and an item picked from a list
// stays the list's.
TEST(CountWithinRange, ClampsThenCountsThenWrapsOrSaturates)
{
	// The expected values pin the order: clamp the stored count, add, subtract, replace by the set
	// count, then wrap or saturate. With 7 stored in 1 to 3, clamping first gives 3, and one step
	// wraps to 1; stepping from 7 directly would give 8, which wraps to 2.
	struct Case
	{
		const char *what;
		ZelInteger stored;
		// A step counts only when its event flag is set: several cases pass a decrement of 1 with
		// the flag false, and it changes nothing.
		ZelInteger increment;
		bool incrementEvent;
		ZelInteger decrement;
		bool decrementEvent;
		ZelInteger setCount;
		bool setCountEvent;
		// Reversed bounds still span a range. For 5 and 2 the stored 4 is first clamped to 5, the
		// step gives 7, and wrapping over the four values 2 to 5 gives (7 - 2) % 4 + 2 = 3.
		ZelInteger minimum, maximum;
		ZelWrapMode mode;
		// Wrapping is modular, not a single jump back to the minimum: 1 + 25 = 26 in 1 to 10 gives
		// (26 - 1) % 10 + 1 = 6.
		ZelInteger expected;
	} cases[] = {
	    {"wraps past the maximum", 3, 1, true, 1, false, 0, false, 1, 3, ZelWrapMode_Wrap, 1},
	    {"saturates at the maximum", 3, 1, true, 1, false, 0, false, 1, 3, ZelWrapMode_Saturate, 3},
	    {"wraps below the minimum", 1, 1, false, 1, true, 0, false, 1, 10, ZelWrapMode_Wrap, 10},
	    {"saturates at the minimum", 1, 1, false, 5, true, 0, false, 1, 10, ZelWrapMode_Saturate, 1},
	    {"a stored count above the range is first clamped", 7, 1, false, 1, false, 0, false, 1, 3, ZelWrapMode_Wrap, 3},
	    {"a stored count below the range is first clamped", -4, 0, false, 0, false, 0, false, 1, 3, ZelWrapMode_Wrap,
	     1},
	    {"clamped, then counted", 7, 1, true, 0, false, 0, false, 1, 3, ZelWrapMode_Wrap, 1},
	    {"increment, decrement, then set", 2, 1, true, 1, true, 9, true, 1, 10, ZelWrapMode_Wrap, 9},
	    {"a set count outside the range wraps", 2, 0, false, 0, false, 12, true, 1, 10, ZelWrapMode_Wrap, 2},
	    {"both steps", 5, 3, true, 1, true, 0, false, 1, 10, ZelWrapMode_Wrap, 7},
	    {"bounds in either order wrap between them", 4, 2, true, 0, false, 0, false, 5, 2, ZelWrapMode_Wrap, 3},
	    {"a step of many ranges", 1, 25, true, 0, false, 0, false, 1, 10, ZelWrapMode_Wrap, 6},
	    {"an unknown mode wraps", 3, 1, true, 0, false, 0, false, 1, 3, (ZelWrapMode)7, 1},
	    {"a sum past the integers stops at their end", 10, INT64_MAX, true, 0, false, 0, false, 0, INT64_MAX,
	     ZelWrapMode_Saturate, INT64_MAX},
	    {"a difference past the integers stops at their end", -10, 0, false, INT64_MAX, true, 0, false, INT64_MIN, 0,
	     ZelWrapMode_Saturate, INT64_MIN},
	};
	for (const Case &c : cases)
	{
		ZelCountWithinRangeState *state = zel_math_countWithinRange_ZelInteger__nodeInstanceInit(c.stored);
		ZelRetain(state);
		// No case expects -999, so a node that leaves the output alone fails.
		ZelInteger count = -999;
		zel_math_countWithinRange_ZelInteger__nodeInstanceEvent(&state, c.increment, c.incrementEvent, c.decrement,
		                                                        c.decrementEvent, c.setCount, c.setCountEvent,
		                                                        c.minimum, c.maximum, c.mode, &count);
		EXPECT_EQ(c.expected, count) << c.what;
		// The count is kept: an event without steps gives it again (with bounds in
		// order; reversed ones clamp it to the minimum first).
		if (c.minimum <= c.maximum)
		{
			// The mode and bounds stay the same and every event flag is false, so only the count
			// stored in the record can produce the expected value.
			zel_math_countWithinRange_ZelInteger__nodeInstanceEvent(&state, 0, false, 0, false, 0, false, c.minimum,
			                                                        c.maximum, c.mode, &count);
			EXPECT_EQ(c.expected, count) << c.what << ", kept";
		}
		ZelRelease(state);
	}
}

TEST(CountWithinRange, StepsThroughTheSourcesOfAChannel)
{
	// The button's counter: 1 to the number of sources, stepping by 1, wrapping.
	ZelCountWithinRangeState *state = zel_math_countWithinRange_ZelInteger__nodeInstanceInit(0);
	ZelRetain(state);
	std::vector<ZelInteger> seen;
	for (int press = 0; press < 5; ++press)
	{
		ZelInteger count;
		// The record starts at 0, below the range, so the first press clamps to 1 and then steps
		// to 2. That is why the sequence begins with 2 and not 1.
		zel_math_countWithinRange_ZelInteger__nodeInstanceEvent(&state, 1, true, 1, false, 0, false, 1, 3,
		                                                        ZelWrapMode_Wrap, &count);
		seen.push_back(count);
	}
	EXPECT_EQ((std::vector<ZelInteger>{2, 3, 1, 2, 3}), seen);
	ZelRelease(state);
}

TEST(GetItemFromList, PositionsAreClampedToTheList)
{
	ZelList_ZelPoint2d points = ZelListCreate_ZelPoint2d();
	ZelList_ZelPoint2d_retain(points);
	ZelList_ZelNdiSource sources = ZelListCreate_ZelNdiSource();
	ZelList_ZelNdiSource_retain(sources);
	for (int i = 1; i <= 3; ++i)
	{
		ZelListAppendValue_ZelPoint2d(points, ZelPoint2d_make((float)i, 0));
		// Item i is named after its one-based position, so the name alone tells which item was
		// picked.
		ZelListAppendValue_ZelNdiSource(sources, {ZelText_make(std::to_string(i).c_str()), nullptr, 0});
	}
	struct Case
	{
		// Positions count from 1. Anything below picks the first item and anything above the last,
		// up to the ends of the integer range.
		ZelInteger which;
		float expected; // item number; 0 for the default
		// True passes a null list, not a list object without items.
		bool emptyList;
	} cases[] = {{-5, 1, false}, {0, 1, false},         {1, 1, false},         {2, 2, false}, {3, 3, false},
	             {9, 3, false},  {INT64_MIN, 1, false}, {INT64_MAX, 3, false}, {2, 0, true}};
	for (const Case &c : cases)
	{
		// Starts away from zero, so the default point (0, 0) for a missing list must have been
		// written by the node.
		ZelPoint2d point = {-1, -1};
		zel_list_get_ZelPoint2d__nodeEvent(c.emptyList ? nullptr : points, c.which, &point);
		EXPECT_EQ(c.expected, point.x) << c.which;
		EXPECT_EQ(0, point.y) << c.which;
		ZelNdiSource source = {};
		zel_list_get_ZelNdiSource__nodeEvent(c.emptyList ? nullptr : sources, c.which, &source);
		if (c.emptyList)
			EXPECT_FALSE(ZelNdiSource_isPopulated(source) || source.port);
		else
			EXPECT_EQ(std::to_string((int)c.expected), source.name) << c.which;
	}
	// The picked source's texts are the list's, not new ones.
	ZelNdiSource second = {};
	zel_list_get_ZelNdiSource__nodeEvent(sources, 2, &second);
	// Compares the pointers, not the characters: a copy with the same text would fail here.
	EXPECT_EQ(ZelListGetValue_ZelNdiSource(sources, 2).name, second.name);
	// The one hold is the list's own. Picking adds none, so a caller that needs the text after the
	// list is released must retain it.
	EXPECT_EQ(1, ZelHeap_getRetainCount(second.name));

	ZelInteger count = -1;
	zel_list_count_ZelNdiSource__nodeEvent(sources, &count);
	EXPECT_EQ(3, count);
	// A null list counts as 0 items, and the output is overwritten: it still held 3 from the call
	// before.
	zel_list_count_ZelNdiSource__nodeEvent(nullptr, &count);
	EXPECT_EQ(0, count);
	ZelList_ZelPoint2d_release(points);
	ZelList_ZelNdiSource_release(sources);
}

TEST(MakePointsAlongLine, EvenStepsFromStartToEnd)
{
	struct Case
	{
		// The points divide the line into count - 1 steps, hence the ninths for 10 points. A count
		// of 1 has no step to divide by and gives the start alone.
		ZelInteger count;
		std::vector<float> expectedX; // y follows x on the line from (0, 0) to (1, 1)
	} cases[] = {
	    {10, {0, 1 / 9.f, 2 / 9.f, 3 / 9.f, 4 / 9.f, 5 / 9.f, 6 / 9.f, 7 / 9.f, 8 / 9.f, 1}},
	    {2, {0, 1}},
	    {1, {0}},
	    {0, {}},
	    {-3, {}},
	};
	for (const Case &c : cases)
	{
		ZelList_ZelPoint2d points = nullptr;
		zel_point_make_curve_ZelPoint2d__nodeEvent(ZelPoint2d_make(0, 0), ZelPoint2d_make(1, 1), ZelCurve_Linear,
		                                           ZelCurveEasing_In, c.count, &points);
		// Zero and negative counts must also give a list, an empty one rather than null.
		ASSERT_NE(nullptr, points) << c.count;
		ZelList_ZelPoint2d_retain(points);
		ASSERT_EQ(c.expectedX.size(), ZelListGetCount_ZelPoint2d(points)) << c.count;
		for (size_t i = 0; i < c.expectedX.size(); ++i)
		{
			// List positions start at 1, while the expected values are indexed from 0.
			ZelPoint2d p = ZelListGetValue_ZelPoint2d(points, i + 1);
			EXPECT_FLOAT_EQ(c.expectedX[i], p.x) << c.count << " points, #" << i;
			EXPECT_FLOAT_EQ(c.expectedX[i], p.y) << c.count << " points, #" << i;
		}
		ZelList_ZelPoint2d_release(points);
	}

	// One point is the start alone, wherever it is.
	ZelList_ZelPoint2d one = nullptr;
	zel_point_make_curve_ZelPoint2d__nodeEvent(ZelPoint2d_make(-2, 5), ZelPoint2d_make(1, 1), ZelCurve_Linear,
	                                           ZelCurveEasing_In, 1, &one);
	ZelList_ZelPoint2d_retain(one);
	EXPECT_EQ(-2.f, ZelListGetValue_ZelPoint2d(one, 1).x);
	EXPECT_EQ(5.f, ZelListGetValue_ZelPoint2d(one, 1).y);
	ZelList_ZelPoint2d_release(one);

	// A count from outside that would fill the memory is cut, with a warning.
	LogCapture log;
	ZelList_ZelPoint2d many = nullptr;
	// The largest integer can't be met by allocation, so the node has to limit the count before it
	// makes the list.
	zel_point_make_curve_ZelPoint2d__nodeEvent(ZelPoint2d_make(0, 0), ZelPoint2d_make(1, 1), ZelCurve_Linear,
	                                           ZelCurveEasing_In, INT64_MAX, &many);
	ZelList_ZelPoint2d_retain(many);
	EXPECT_EQ((uint64_t)zel_point_make_curve_maxPoints, ZelListGetCount_ZelPoint2d(many));
	// A position beyond the end reads the last item. Its x of 1 shows that the shortened list
	// still runs to the end point, not that a longer line was broken off.
	EXPECT_EQ(1.f, ZelListGetValue_ZelPoint2d(many, UINT64_MAX).x);
	EXPECT_TRUE(log.contains("Warning: Can't make 9223372036854775807 points along a line"));
	ZelList_ZelPoint2d_release(many);
}

TEST(SummarizeValue, PlainTextOfASource)
{
	// A null name and a null address are each left out with their punctuation: the name alone has
	// no brackets, and the address alone stands without them. With neither, a fixed phrase takes
	// their place.
	struct Case
	{
		ZelNdiSource source;
		const char *expected;
	} cases[] = {
	    {source("HOST (CAM)", "10.0.0.2", 5961), "HOST (CAM) (10.0.0.2:5961)"},
	    {source("CAM", nullptr, 0), "CAM"},
	    {source(nullptr, "10.0.0.2", 5961), "10.0.0.2:5961"},
	    {source(nullptr, nullptr, 0), "First available public source"},
	    {source("", "10.0.0.2", 5961), " (10.0.0.2:5961)"},
	    // Mark-up characters in a name are the name's own.
	    {source("R&D <b>studio</b>", "10.0.0.2", 5961), "R&D <b>studio</b> (10.0.0.2:5961)"},
	    {source("a < b", nullptr, 0), "a < b"},
	    {source("Tom &amp; Jerry", nullptr, 0), "Tom &amp; Jerry"},
	};
	for (const Case &c : cases)
	{
		ZelText summary = nullptr;
		zel_data_summarize_ZelNdiSource__nodeEvent(c.source, &summary);
		ZelText_retain(summary);
		EXPECT_STREQ(c.expected, summary);
		ZelText_release(summary);
	}
}

TEST(AppendTexts, JoinsWithTheSeparator)
{
	struct Case
	{
		ZelList_ZelText texts;
		// A null separator joins the parts directly, so "CAM" and "_1080" become "CAM_1080".
		ZelText separator;
		ZelBoolean includeEmptyParts;
		// A null list and a list without items both give a null text, so callers must be ready for
		// null.
		const char *expected; // NULL: no text
	} cases[] = {
	    {textList({"CAM", "_1080"}), nullptr, 1, "CAM_1080"},
	    {textList({"a", "", "b"}), text("-"), 1, "a--b"},
	    {textList({"a", "", "b"}), text("-"), 0, "a-b"},
	    {textList({"", ""}), text("-"), 0, nullptr},
	    {textList({"only"}), text(", "), 1, "only"},
	    {textList({}), text("-"), 1, nullptr},
	    {nullptr, text("-"), 1, nullptr},
	    {textList({"x", "y"}), text(""), 2, "xy"},
	};
	for (const Case &c : cases)
	{
		// Seeded with a real text, so that a null result is one the node wrote.
		ZelText joined = text("not written");
		zel_text_append__nodeEvent(c.texts, c.separator, c.includeEmptyParts, &joined);
		ZelText_retain(joined);
		if (c.expected)
			EXPECT_STREQ(c.expected, joined);
		else
			EXPECT_EQ(nullptr, joined);
		ZelText_release(joined);
	}
}

TEST(ListMakers, ListsOfTheirItemsInOrderHoldingEachItem)
{
	ZelText a = text("a"), b = text("b");
	ZelList_ZelText texts = nullptr;
	bool listEvent = false;
	// Only the second item's event is set. The maker builds the list from both items all the same,
	// and the list's event flag stays false.
	zel_list_make_2_ZelText__nodeEvent(a, false, b, true, &texts, &listEvent);
	EXPECT_FALSE(listEvent);
	// The caller must retain the list to own it; the release further down then frees it and lets
	// go of its items.
	EXPECT_EQ(0, ZelHeap_getRetainCount(texts)) << "new and unowned";
	ZelList_ZelText_retain(texts);
	EXPECT_EQ(2u, ZelListGetCount_ZelText(texts));
	EXPECT_EQ(a, ZelListGetValue_ZelText(texts, 1));
	EXPECT_EQ(b, ZelListGetValue_ZelText(texts, 2));
	// One hold is the test's and one the list's. After the list is released the count must be back
	// at 1, or the list would leak its items or free them too early.
	EXPECT_EQ(2, ZelHeap_getRetainCount(a));
	ZelList_ZelText_release(texts);
	EXPECT_EQ(1, ZelHeap_getRetainCount(a));

	ZelList_ZelText single = nullptr;
	// A null item still takes a place: the list has one entry, and that entry is null.
	zel_list_make_1_ZelText__nodeEvent(nullptr, true, &single, &listEvent);
	ZelList_ZelText_retain(single);
	EXPECT_EQ(1u, ZelListGetCount_ZelText(single));
	EXPECT_EQ(nullptr, ZelListGetValue_ZelText(single, 1));
	ZelList_ZelText_release(single);

	ZelNdiSource first = source("one", "10.0.0.1", 1), second = source(nullptr, nullptr, 0);
	ZelList_ZelNdiSource sources = nullptr;
	zel_list_make_2_ZelNdiSource__nodeEvent(first, true, second, true, &sources, &listEvent);
	ZelList_ZelNdiSource_retain(sources);
	// A source is a plain struct, so the list has to hold each text inside it, the address as well
	// as the name.
	EXPECT_EQ(2, ZelHeap_getRetainCount(first.name));
	EXPECT_EQ(2, ZelHeap_getRetainCount(first.ipAddress));
	EXPECT_TRUE(ZelNdiSource_areEqual(second, ZelListGetValue_ZelNdiSource(sources, 2)));
	ZelList_ZelNdiSource_release(sources);
	EXPECT_EQ(1, ZelHeap_getRetainCount(first.name));

	// The second value has no sample buffer. It still counts as an item, so the list has two
	// entries, though only the first has a buffer to hold.
	ZelAudioSamples left = ZelAudioSamples_alloc(2), none = {0, nullptr, 0};
	ZelAudioSamples_retain(left);
	ZelList_ZelAudioSamples audio = nullptr;
	zel_list_make_2_ZelAudioSamples__nodeEvent(left, true, none, false, &audio, &listEvent);
	ZelList_ZelAudioSamples_retain(audio);
	EXPECT_EQ(2u, ZelListGetCount_ZelAudioSamples(audio));
	EXPECT_EQ(2, ZelHeap_getRetainCount(left.samples));
	ZelList_ZelAudioSamples_release(audio);
	EXPECT_EQ(1, ZelHeap_getRetainCount(left.samples));
	ZelAudioSamples_release(left);

	// The window's eight layers, in port order; an empty slot stays empty.
	std::vector<ZelLayer> layers;
	for (int i = 0; i < 8; ++i)
	{
		// Slot 5 is left null to show that the layers after it keep their positions and don't move
		// up.
		layers.push_back(i == 5 ? nullptr : ZelSceneObject_makeEmpty());
		ZelRetain(layers.back());
	}
	ZelList_ZelLayer window = nullptr;
	zel_list_make_8_ZelLayer__nodeEvent(layers[0], true, layers[1], false, layers[2], false, layers[3], false,
	                                    layers[4], false, layers[5], false, layers[6], false, layers[7], false, &window,
	                                    &listEvent);
	ZelRetain(window);
	ASSERT_EQ(8u, ZelListGetCount_ZelLayer(window));
	for (int i = 0; i < 8; ++i)
	{
		// Compares identity at every position, so two swapped ports would fail even though the
		// number of layers is right.
		EXPECT_EQ(layers[i], ZelListGetValue_ZelLayer(window, i + 1)) << i;
		if (layers[i])
		{
			EXPECT_EQ(2, ZelHeap_getRetainCount(layers[i])) << i;
		}
	}
	ZelRelease(window);
	for (ZelLayer layer : layers)
	{
		if (layer)
		{
			EXPECT_EQ(1, ZelHeap_getRetainCount(layer));
		}
		ZelRelease(layer);
	}
}

TEST(ListMakers, PortsAreDeclaredByTheirAnnotationTexts)
{
	EXPECT_STREQ("{}", zel_list_make_2_ZelText__moduleDetails);
	// Each port has four texts in a fixed order: data direction, type, event direction and
	// details. The item ports come first and the list port last.
	const std::vector<std::vector<std::string>> twoTexts = {
	    {"zelInputData", "zelType:ZelText", "zelInputEvent", "zelDetails:{\"data\":1}"},
	    {"zelInputData", "zelType:ZelText", "zelInputEvent", "zelDetails:{\"data\":2}"},
	    {"zelOutputData", "zelType:ZelList_ZelText", "zelOutputEvent", "zelDetails:{\"data\":\"list\"}"},
	};
	for (size_t port = 0; port < twoTexts.size(); ++port)
		for (size_t i = 0; i < 4; ++i)
			EXPECT_EQ(twoTexts[port][i], zel_list_make_2_ZelText__portAnnotations[port][i]) << port << "/" << i;

	struct Case
	{
		const char *maker;
		const ZelListMakerPortAnnotations *ports;
		size_t items;
		std::string type;
	} cases[] = {
	    {"1.ZelText", zel_list_make_1_ZelText__portAnnotations, 1, "ZelText"},
	    {"2.ZelText", zel_list_make_2_ZelText__portAnnotations, 2, "ZelText"},
	    {"2.ZelAudioSamples", zel_list_make_2_ZelAudioSamples__portAnnotations, 2, "ZelAudioSamples"},
	    {"2.ZelNdiSource", zel_list_make_2_ZelNdiSource__portAnnotations, 2, "ZelNdiSource"},
	    {"8.ZelLayer", zel_list_make_8_ZelLayer__portAnnotations, 8, "ZelLayer"},
	};
	for (const Case &c : cases)
		for (size_t port = 0; port <= c.items; ++port)
		{
			// The ports number one more than the items. With two items, ports 0 and 1 are inputs
			// and port 2 is the list.
			bool isList = port == c.items;
			const char *const *texts = c.ports[port];
			EXPECT_STREQ(isList ? "zelOutputData" : "zelInputData", texts[0]) << c.maker << " port " << port;
			EXPECT_EQ("zelType:" + (isList ? "ZelList_" + c.type : c.type), texts[1]) << c.maker << " port " << port;
			EXPECT_STREQ(isList ? "zelOutputEvent" : "zelInputEvent", texts[2]) << c.maker << " port " << port;
			// The details are JSON whose "data" is the item's number or "list".
			std::string details = texts[3];
			// Stops the test unless the prefix is at the very start, because the next line skips
			// exactly its length to reach the JSON.
			ASSERT_EQ(0u, details.find("zelDetails:")) << c.maker << " port " << port;
			json_object *js = json_tokener_parse(details.c_str() + strlen("zelDetails:"));
			json_object *data = nullptr;
			ASSERT_TRUE(json_object_object_get_ex(js, "data", &data)) << c.maker << " port " << port;
			if (isList)
				EXPECT_STREQ("list", json_object_get_string(data)) << c.maker;
			else
			{
				// The type is checked on its own because json-c would also convert a quoted
				// number, so the value check alone would accept "1" as text.
				EXPECT_TRUE(json_object_is_type(data, json_type_int)) << c.maker << " port " << port;
				// Ports are indexed from 0 but items are numbered from 1, so port 0 must carry 1.
				EXPECT_EQ((int64_t)port + 1, json_object_get_int64(data)) << c.maker << " port " << port;
			}
			// Releases the parsed tree. The data value is borrowed from it, so this has to come
			// after the last use of data.
			json_object_put(js);
		}
}

namespace
{
// The nodes take plain functions that can't carry state of their own, so the counts live here.
// They are running totals: the second instance's start brings startedCount to 2.
int startedCount = 0, spunOffCount = 0;
void started()
{
	++startedCount;
}
void spunOff()
{
	++spunOffCount;
}
} // namespace

TEST(EventNodes, FireOnStartFiresOnceAndSpinOffEveryTime)
{
	ZelFireOnStartState *state = zel_event_fireOnStart__nodeInstanceInit();
	ZelRetain(state);
	// An ordinary event on the node must not call the output; only the trigger start does.
	zel_event_fireOnStart__nodeInstanceEvent(&state);
	EXPECT_EQ(0, startedCount);
	zel_event_fireOnStart__nodeInstanceTriggerStart(&state, started);
	EXPECT_EQ(1, startedCount);
	// Started again after a stop: not again.
	zel_event_fireOnStart__nodeInstanceTriggerStart(&state, started);
	EXPECT_EQ(1, startedCount);
	zel_event_fireOnStart__nodeInstanceFini(&state);
	ZelRelease(state);

	ZelFireOnStartState *another = zel_event_fireOnStart__nodeInstanceInit();
	ZelRetain(another);
	// The memory of having fired sits in the record, so a fresh record fires again.
	zel_event_fireOnStart__nodeInstanceTriggerStart(&another, started);
	EXPECT_EQ(2, startedCount) << "once per instance";
	ZelRelease(another);

	zel_event_spinOffEvent2__nodeEvent(true, spunOff);
	// Fires with the input false as well: the value doesn't gate the event, and the total of 2
	// comes from both calls.
	zel_event_spinOffEvent2__nodeEvent(false, spunOff);
	EXPECT_EQ(2, spunOffCount);
}

TEST(Conversions, PointsFramesAndReals)
{
	ZelPoint2d point = {-1, -1};
	// The real becomes y, narrowed to float, and x is set to 0. The seeded -1 would show an x that
	// was left alone.
	zel_type_real_point2d_y__nodeEvent(0.1, &point);
	EXPECT_EQ(0.f, point.x);
	EXPECT_EQ(0.1f, point.y);

	ZelReal x = 0, y = 0;
	zel_point_get_ZelPoint2d__nodeEvent(ZelPoint2d_make(1.5f, -0.1f), &x, &y);
	EXPECT_EQ(1.5, x);
	// -0.1 has no exact float form, so widening gives the float's value and not the double -0.1.
	// The cast makes both sides take the same rounding.
	EXPECT_EQ((double)-0.1f, y);

	// This address holds no image. It works only as long as the node hands the pointer on without
	// reading what it points to.
	ZelImage image = reinterpret_cast<ZelImage>(0x1234);
	ZelImage out = nullptr;
	zel_type_videoframe_image__nodeEvent(ZelVideoFrame_make(image, 1, 2), &out);
	EXPECT_EQ(image, out);
	// The output still holds the image from the call before, so null must be written and not just
	// left.
	zel_type_videoframe_image__nodeEvent(ZelVideoFrame_make(nullptr, 1, 2), &out);
	EXPECT_EQ(nullptr, out);
}

TEST(ResizeImage, PassesAnImageOfTheSizeThroughAndResizesOthers)
{
	ZelImageResizeNodeState *state = zel_image_resize__nodeInstanceInit();
	ASSERT_NE(nullptr, state);
	ZelRetain(state);

	ZelImage full = splitImage(1920, 1080, red, blue);
	for (ZelSizingMode mode :
	     {ZelSizingMode_Stretch, ZelSizingMode_Fit, ZelSizingMode_Fill, ZelSizingMode_Proportional})
	{
		ZelImage out = nullptr;
		zel_image_resize__nodeInstanceEvent(&state, full, mode, 1920, 1080, &out);
		// The same pointer must come back, whatever the sizing mode: an image that already has the
		// size is neither copied nor redrawn.
		EXPECT_EQ(full, out) << "mode " << mode;
	}

	ZelImage small = splitImage(64, 48, red, blue);
	ZelImage fitted = nullptr;
	// Fit takes the smaller of the two scales, 128 / 64 = 2 and 72 / 48 = 1.5, so that the whole
	// image stays inside.
	zel_image_resize__nodeInstanceEvent(&state, small, ZelSizingMode_Fit, 128, 72, &fitted);
	ASSERT_NE(nullptr, fitted);
	ZelImage_retain(fitted);
	EXPECT_NE(small, fitted);
	EXPECT_EQ(128ul, fitted->pixelsWide);
	EXPECT_EQ(72ul, fitted->pixelsHigh);
	const unsigned char *pixels = ZelImage_getBuffer(fitted, GL_BGRA);
	ASSERT_NE(nullptr, pixels);
	// 64x48 fits 128x72 as 96x72, between transparent margins of 16 pixels.
	EXPECT_EQ(red, pixelAt(pixels, 128, 72, 64, 10));
	// Rows 10 and 60 lie on either side of the middle of the 72 rows, so the two colours show that
	// the picture kept its halves and its orientation.
	EXPECT_EQ(blue, pixelAt(pixels, 128, 72, 64, 60));
	// Row 36, column 4, at four bytes a pixel; the added 3 picks alpha, the last byte in BGRA
	// order. Column 4 is well inside the 16 pixel margin.
	EXPECT_EQ(0, pixels[(36 * 128 + 4) * 4 + 3]) << "the left margin is transparent";
	ZelImage_release(fitted);

	// Seeded with an image, so that null proves the node cleared its output when it was given no
	// image.
	ZelImage none = small;
	zel_image_resize__nodeInstanceEvent(&state, nullptr, ZelSizingMode_Fit, 1920, 1080, &none);
	EXPECT_EQ(nullptr, none);
	ZelImage refused = small;
	// A negative width gives no image, rather than being converted to a huge unsigned size.
	zel_image_resize__nodeInstanceEvent(&state, small, ZelSizingMode_Fit, -1920, 1080, &refused);
	EXPECT_EQ(nullptr, refused);

	uint64_t registered = ZelHeap_getRegisteredCount();
	zel_image_resize__nodeInstanceFini(&state);
	// The test still holds the state record here, so the drop in the count must come from
	// something Fini itself let go.
	EXPECT_LT(ZelHeap_getRegisteredCount(), registered) << "the resize object goes with Fini";
	ZelRelease(state);
	ZelImage_release(small);
	ZelImage_release(full);
}
