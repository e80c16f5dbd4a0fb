/*
 * Feeds made-up pointer samples to the interaction update, and checks the JSON, summaries,
 * equality and order of the resulting type. A fixture replaces the clock with a global variable,
 * so a sample happens at whatever time the test wrote there just before the update. Each update
 * continues from the interaction that the last one left, so the samples of a sequence share one
 * value and must run in order. One test goes without the fixture to see the update use the log's
 * clock instead. The remaining ones build values from JSON text or by hand and end with lists
 * sorted by the same order.
 */
#include "ZelInteraction.h"
#include "ZelList_ZelInteraction.h"
#include "ZelList_ZelInteractionType.h"
#include "ZelTestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <string>
#include <vector>

using zel_test::takeMalloc;

namespace
{
// The time in seconds that the next update will see. It is a global because the clock is installed
// as a plain function, which has nowhere to carry state.
double fakeNow = 0;
double fakeClock()
{
	return fakeNow;
}

// Runs the update on the fake clock for the duration of a test.
class InteractionClock : public ::testing::Test
{
  protected:
	void SetUp() override
	{
		fakeNow = 0;
		ZelInteraction_setClock(fakeClock);
	}
	// Null brings back the runtime's own clock. Left installed, the fake one would also answer in
	// later tests that expect the log's time.
	void TearDown() override { ZelInteraction_setClock(nullptr); }
};

// One sample and what the update should make of it. `at` counts from the start of the sequence,
// not from the step before; `changed` is the expected return value, and the rest is compared with
// the interaction afterwards.
struct Step
{
	double at;
	float x, y;
	bool pressed;
	bool changed;
	ZelInteractionType type;
	ZelInteger clickCount;
};

struct Sequence
{
	const char *name;
	std::vector<Step> steps;
};

// Takes over the caller's reference to js. The text belongs to the object, so it is copied before
// the put lets the object go.
std::string jsonText(json_object *js)
{
	std::string s = json_object_to_json_string_ext(js, 0);
	json_object_put(js);
	return s;
}

ZelInteraction fromJsonText(const char *text)
{
	return ZelInteraction_makeFromString(text);
}

constexpr ZelInteractionType None = ZelInteractionType_None, Move = ZelInteractionType_Move,
                             Press = ZelInteractionType_Press, Release = ZelInteractionType_Release,
                             Click = ZelInteractionType_Click, DragStart = ZelInteractionType_DragStart,
                             Drag = ZelInteractionType_Drag, DragFinish = ZelInteractionType_DragFinish;
} // namespace

TEST_F(InteractionClock, SequencesOfSamples)
{
	// The rows close in on each limit from both sides. A release after 0.15 s is a click, at 0.2 s
	// no longer. A movement of 0.002 is a move at 0.2 s but a drag at 0.3 s, while 0.0005 is still
	// a move then. Early on, 0.05 is a move and 0.09 drags at once. Changing a limit in the update
	// means checking the rows next to it.
	const Sequence sequences[] = {
	    {"an unchanged sample changes nothing", {{0, 0, 0, false, false, None, 0}}},
	    {"a movement without a press", {{0, 0.1f, 0, false, true, Move, 0}, {0.1, 0.1f, 0, false, false, None, 0}}},
	    {"a quick press and release is a click; a second press within 0.5 s counts 2",
	     {{0, 0, 0, true, true, Press, 1},
	      {0.1, 0, 0, false, true, Click, 1},
	      {0.3, 0, 0, true, true, Press, 2},
	      {0.35, 0, 0, false, true, Click, 2},
	      {0.5, 0, 0, true, true, Press, 3}}},
	    {"a second press 0.6 s after the first counts 1",
	     {{0, 0, 0, true, true, Press, 1}, {0.1, 0, 0, false, true, Click, 1}, {0.6, 0, 0, true, true, Press, 1}}},
	    {"a press held still is a press and a release",
	     {{0, 0, 0, true, true, Press, 1}, {0.5, 0, 0, true, false, None, 1}, {1, 0, 0, false, true, Release, 1}}},
	    {"a release exactly at the click time is a release",
	     {{0, 0, 0, true, true, Press, 1}, {0.2, 0, 0, false, true, Release, 1}}},
	    {"a small movement exactly at the drag time is a move",
	     {{0, 0, 0, true, true, Press, 1}, {0.2, 0.002f, 0, true, true, Move, 0}}},
	    {"a quick held movement is a move; the quick release is a click with count 0",
	     {{0, 0, 0, true, true, Press, 1},
	      {0.1, 0.05f, 0, true, true, Move, 0},
	      {0.15, 0.05f, 0, false, true, Click, 0}}},
	    {"after the drag time a small movement drags: press, dragStart, drag, dragFinish",
	     {{0, 0, 0, true, true, Press, 1},
	      {0.3, 0.002f, 0, true, true, DragStart, 0},
	      {0.35, 0.002f, 0, true, true, Drag, 0},
	      {0.4, 0.01f, 0, true, true, Drag, 0},
	      {0.45, 0.01f, 0, false, true, DragFinish, 0}}},
	    {"after the drag time a movement within the small distance is a move",
	     {{0, 0, 0, true, true, Press, 1}, {0.3, 0.0005f, 0, true, true, Move, 0}}},
	    {"a movement beyond the large distance drags at once",
	     {{0, 0, 0, true, true, Press, 1}, {0.01, 0, 0.09f, true, true, DragStart, 0}}},
	    {"a movement between two quick presses makes the second count 1",
	     {{0, 0, 0, true, true, Press, 1},
	      {0.05, 0, 0, false, true, Click, 1},
	      {0.1, 0.2f, 0, false, true, Move, 0},
	      {0.2, 0.2f, 0, true, true, Press, 1}}},
	    {"a movement in the same sample as the second press still counts 2",
	     {{0, 0, 0, true, true, Press, 1}, {0.05, 0, 0, false, true, Click, 1}, {0.1, 0.3f, 0, true, true, Press, 2}}},
	    {"a drag's release at another position is still a dragFinish",
	     {{0, 0, 0, true, true, Press, 1},
	      {0.01, 0.1f, 0, true, true, DragStart, 0},
	      {0.02, 0.5f, 0.5f, false, true, DragFinish, 0}}},
	};
	for (const Sequence &sequence : sequences)
	{
		// Each sequence starts fresh; within it the same value is handed on from step to step.
		ZelInteraction interaction = ZelInteraction_make();
		for (size_t s = 0; s < sequence.steps.size(); ++s)
		{
			const Step &step = sequence.steps[s];
			SCOPED_TRACE(std::string(sequence.name) + ", step " + std::to_string(s + 1));
			// Must come before the update, which reads the clock.
			fakeNow = step.at;
			ZelInteraction before = interaction;
			bool changed = ZelInteraction_update(ZelPoint2d_make(step.x, step.y), step.pressed, &interaction);
			EXPECT_EQ(changed, step.changed);
			EXPECT_EQ(interaction.type, step.type);
			// Presses at 0, 0.3 and 0.5 s count 1, 2, 3, since each follows the last within half a
			// second. A movement sets the count to 0, so the click that ends a short held movement
			// has 0 and the next press starts at 1 again. A movement that arrives together with
			// the press does not reset it.
			EXPECT_EQ(interaction.clickCount, step.clickCount);
			EXPECT_EQ(interaction.isPressed, step.pressed);
			EXPECT_FLOAT_EQ(interaction.position.x, step.x);
			EXPECT_FLOAT_EQ(interaction.position.y, step.y);
			// The uuid names the interaction for its whole life, so no sample may replace it.
			EXPECT_TRUE(ZelUuid_areEqual(interaction.uuid, before.uuid));
			// Each press sets both anew: in the row with three presses the time goes 0, 0.3, 0.5
			// and stays put during the clicks between them.
			if (step.type == Press)
			{
				EXPECT_DOUBLE_EQ(interaction.timestamp, step.at);
				EXPECT_FLOAT_EQ(interaction.origin.x, step.x);
				EXPECT_FLOAT_EQ(interaction.origin.y, step.y);
			}
			else
			{
				// Only a press moves the origin and the time.
				EXPECT_DOUBLE_EQ(interaction.timestamp, before.timestamp);
				EXPECT_FLOAT_EQ(interaction.origin.x, before.origin.x);
			}
		}
	}
}

TEST_F(InteractionClock, ClickCountsReadFromJsonStayPositive)
{
	// A press after a count that is not positive starts at 1; a count at the
	// largest integer does not wrap.
	const struct
	{
		const char *json;
		ZelInteger expected;
	} cases[] = {
	    {"{\"clickCount\":-5,\"timestamp\":0}", 1},
	    {"{\"clickCount\":9223372036854775807,\"timestamp\":0}", 9223372036854775807LL},
	    {"{\"clickCount\":3,\"timestamp\":0}", 4},
	};
	// 0.1 s after the stored time of 0 is within the double click interval, so the press continues
	// the count: 3 becomes 4. The position left out of the text is 0, 0, the same as the sample's,
	// so no movement resets it.
	fakeNow = 0.1;
	for (const auto &c : cases)
	{
		ZelInteraction interaction = fromJsonText(c.json);
		EXPECT_TRUE(ZelInteraction_update(ZelPoint2d_make(0, 0), true, &interaction)) << c.json;
		EXPECT_EQ(interaction.type, Press) << c.json;
		EXPECT_EQ(interaction.clickCount, c.expected) << c.json;
	}
}

TEST(Interaction, RuntimeClockIsUsedWithoutATestClock)
{
	// Stopped, the clock gives the same time to the update and to the check below; a running one
	// would have moved on between the two calls.
	ZelLog_useManualClock(true);
	ZelInteraction interaction = ZelInteraction_make();
	ZelInteraction_update(ZelPoint2d_make(0, 0), true, &interaction);
	EXPECT_DOUBLE_EQ(interaction.timestamp, ZelLogGetTime());
	// 0.3 s is past the click time, so the release is no click. This also shows that the second
	// update reads the log's clock.
	ZelLog_advanceClock(0.3);
	ZelInteraction_update(ZelPoint2d_make(0, 0), false, &interaction);
	EXPECT_EQ(interaction.type, Release);
	ZelLog_useManualClock(false);
	EXPECT_DOUBLE_EQ(ZelMouseUtility_getDoubleClickInterval(), 0.5);
}

TEST(Interaction, JsonDefaultsAndRoundTrip)
{
	// Valid JSON of the wrong kind and text that is no JSON at all end the same way: in a complete
	// default value, not in an error.
	for (const char *text : {"{}", "null", "[1,2]", "\"press\"", "not json"})
	{
		ZelInteraction a = ZelInteraction_makeFromString(text), b = ZelInteraction_makeFromString(text);
		EXPECT_FALSE(ZelUuid_areEqual(a.uuid, b.uuid)) << text << ": every default has a fresh uuid";
		EXPECT_EQ(a.position.x, 0) << text;
		EXPECT_EQ(a.position.y, 0) << text;
		EXPECT_FALSE(a.isPressed) << text;
		EXPECT_EQ(a.type, None) << text;
		EXPECT_EQ(a.origin.x, 0) << text;
		EXPECT_EQ(a.timestamp, -1) << text;
		EXPECT_EQ(a.clickCount, 0) << text;
	}

	// Serves as input and as expected output, so the order of the keys and the spelling of the
	// numbers, such as 2.0 and not 2, must be what the writer produces. The fractions are exact in
	// binary and pass through a float unchanged.
	const char *full = "{\"uuid\":[0,1,2,3,4,5,6,7,8,9,10,11,12,13,14,255],\"position\":{\"x\":0.5,\"y\":-0.25},"
	                   "\"isPressed\":true,\"type\":\"dragStart\",\"origin\":{\"x\":0.125,\"y\":2.0},"
	                   "\"timestamp\":12.5,\"clickCount\":3}";
	ZelInteraction i = ZelInteraction_makeFromString(full);
	EXPECT_EQ(i.uuid.bytes[15], 255);
	EXPECT_EQ(i.type, DragStart);
	EXPECT_EQ(i.clickCount, 3);
	EXPECT_EQ(takeMalloc(ZelInteraction_getString(i)), full);

	// A key missing keeps its default, others are read.
	ZelInteraction partial = ZelInteraction_makeFromString("{\"type\":\"canceled\",\"isPressed\":1}");
	EXPECT_EQ(partial.type, ZelInteractionType_Canceled);
	// The text has the number 1 here, not true: a number is accepted as a boolean.
	EXPECT_TRUE(partial.isPressed);
	EXPECT_EQ(partial.timestamp, -1);
}

TEST(Interaction, Summary)
{
	// The position is given as an array this time, which is read as well as the object with x and
	// y.
	ZelInteraction i = ZelInteraction_makeFromString(
	    "{\"position\":[0.125,-1],\"isPressed\":true,\"type\":\"click\",\"clickCount\":2}");
	// 0.125 is exact in binary and lies halfway between 0.12 and 0.13. Formatting rounds such a
	// tie to the even digit, hence 0.12.
	EXPECT_EQ(takeMalloc(ZelInteraction_getSummary(i)),
	          "<div>Type: Click</div><div>Position: 0.12, -1.00</div><div>Is Pressed: Yes</div>"
	          "<div>Click Count: 2</div>");
	// A value outside the enum gives an empty label and leaves the other parts of the summary as
	// they are.
	i.type = (ZelInteractionType)42;
	i.isPressed = false;
	EXPECT_EQ(takeMalloc(ZelInteraction_getSummary(i)),
	          "<div>Type: </div><div>Position: 0.12, -1.00</div><div>Is Pressed: No</div><div>Click Count: 2</div>");
}

TEST(InteractionType, NamesLabelsAndFallbacks)
{
	const struct
	{
		ZelInteractionType value;
		const char *name, *label;
	} cases[] = {
	    {ZelInteractionType_None, "none", "None"},
	    {ZelInteractionType_Move, "move", "Move"},
	    {ZelInteractionType_Press, "press", "Press"},
	    {ZelInteractionType_Release, "release", "Release"},
	    {ZelInteractionType_Click, "click", "Click"},
	    {ZelInteractionType_DragStart, "dragStart", "DragStart"},
	    {ZelInteractionType_Drag, "drag", "Drag"},
	    {ZelInteractionType_DragFinish, "dragFinish", "DragFinish"},
	    {ZelInteractionType_Canceled, "canceled", "Canceled"},
	};
	for (const auto &c : cases)
	{
		// The name, starting in lower case, is what JSON holds; the label is only for display and
		// is not read back.
		EXPECT_EQ(jsonText(ZelInteractionType_getJson(c.value)), std::string("\"") + c.name + "\"");
		EXPECT_EQ(takeMalloc(ZelInteractionType_getSummary(c.value)), c.label);
		std::string text = takeMalloc(ZelInteractionType_getString(c.value));
		EXPECT_EQ(ZelInteractionType_makeFromString(text.c_str()), c.value) << text;
	}
	// 9 is one past the last value. JSON falls back to "none", so that what is written can be read
	// again, while the summary stays empty.
	EXPECT_EQ(jsonText(ZelInteractionType_getJson((ZelInteractionType)9)), "\"none\"");
	EXPECT_EQ(takeMalloc(ZelInteractionType_getSummary((ZelInteractionType)9)), "");
	// Names must match in case, so a label such as "Click" is not accepted. Nor is a number, even
	// one within the range of the enum.
	for (const char *text : {"4", "\"Click\"", "null", "\"dragstart\""})
		EXPECT_EQ(ZelInteractionType_makeFromString(text), None) << text;

	ZelList_ZelInteractionType values = ZelInteractionType_getAllowedValues();
	ZelList_ZelInteractionType_retain(values);
	ASSERT_EQ(ZelListGetCount_ZelInteractionType(values), 9u);
	// List positions start at 1 and the enum at 0, so position k holds the value k - 1.
	for (uint64_t k = 1; k <= 9; ++k)
		EXPECT_EQ(ZelListGetValue_ZelInteractionType(values, k), (ZelInteractionType)(k - 1));
	ZelList_ZelInteractionType_release(values);
}

TEST(Interaction, EqualityIgnoresUuidAndClickCount)
{
	ZelInteraction a = ZelInteraction_makeFromString(
	    "{\"position\":[0.5,0.5],\"isPressed\":true,\"type\":\"press\",\"origin\":[0.5,0.5],\"timestamp\":3}");
	ZelInteraction b = a;
	// These two fields take no part in equality. The order has to ignore them too, or two equal
	// values would sort as different.
	b.uuid = ZelUuid_make();
	b.clickCount = 7;
	EXPECT_TRUE(ZelInteraction_areEqual(a, b));
	EXPECT_FALSE(ZelInteraction_isLessThan(a, b));
	EXPECT_FALSE(ZelInteraction_isLessThan(b, a));

	// The fields that do take part, changed one at a time and by more than the tolerance: 0.001 in
	// the time must be noticed, while the 0.000001 further down must not.
	const struct
	{
		const char *field;
		void (*change)(ZelInteraction &);
	} changes[] = {
	    {"position", [](ZelInteraction &i) { i.position.y += 0.01f; }},
	    {"isPressed", [](ZelInteraction &i) { i.isPressed = !i.isPressed; }},
	    {"type", [](ZelInteraction &i) { i.type = ZelInteractionType_Drag; }},
	    {"origin", [](ZelInteraction &i) { i.origin.x -= 0.01f; }},
	    {"timestamp", [](ZelInteraction &i) { i.timestamp += 0.001; }},
	};
	for (const auto &c : changes)
	{
		ZelInteraction changed = a;
		c.change(changed);
		EXPECT_FALSE(ZelInteraction_areEqual(a, changed)) << c.field;
		// Two booleans that differ mean that exactly one of the values is less than the other, so
		// the order decides wherever equality says no.
		EXPECT_NE(ZelInteraction_isLessThan(a, changed), ZelInteraction_isLessThan(changed, a)) << c.field;
	}
	// Within the tolerance still equal, and the order does not tell them apart.
	ZelInteraction near = a;
	near.position.x += 0.000001f;
	near.timestamp += 0.000001;
	EXPECT_TRUE(ZelInteraction_areEqual(a, near));
	EXPECT_FALSE(ZelInteraction_isLessThan(a, near));
	EXPECT_FALSE(ZelInteraction_isLessThan(near, a));
}

TEST(Interaction, OrderIsAStrictWeakOrderThatAgreesWithEquality)
{
	// A spread of interactions with repeated fields, near neighbours and NaN.
	const float coordinates[] = {-1, 0, 0.000004f, 0.5f, std::numeric_limits<float>::quiet_NaN()};
	const double times[] = {-1, 0, 2.5, std::numeric_limits<double>::infinity()};
	// Five coordinates, four times, two types and two pressed states make 80 values. The loops
	// below go through all 512000 triples of them, so each further entry in the tables is costly.
	std::vector<ZelInteraction> all;
	for (float x : coordinates)
		for (double t : times)
			for (ZelInteractionType type : {None, Click})
				for (bool pressed : {false, true})
				{
					ZelInteraction i = ZelInteraction_make();
					i.position = ZelPoint2d_make(x, 0.25f);
					// The coordinate goes into the position's x and the origin's y, so a NaN
					// always sits in both, and testing one of them is enough to find it.
					i.origin = ZelPoint2d_make(0.25f, x);
					i.timestamp = t;
					i.type = type;
					i.isPressed = pressed;
					// Gives each value a different count, which must not influence any comparison
					// below.
					i.clickCount = (ZelInteger)all.size();
					all.push_back(i);
				}
	auto less = ZelInteraction_isLessThan;
	// Neither is less: what a sort takes as equal.
	auto equivalent = [&](const ZelInteraction &a, const ZelInteraction &b) { return !less(a, b) && !less(b, a); };
	for (const ZelInteraction &a : all)
	{
		EXPECT_FALSE(less(a, a));
		for (const ZelInteraction &b : all)
		{
			EXPECT_FALSE(less(a, b) && less(b, a));
			// NaN equals nothing, not even itself, so equality can't be asked about it. The order
			// still has to give it a fixed place, and the other checks include it.
			bool comparableByEquality = !std::isnan(a.position.x);
			// An implication written with "or": if the order can't tell two values apart and no
			// NaN is involved, equality must agree.
			EXPECT_TRUE(!equivalent(a, b) || !comparableByEquality || ZelInteraction_areEqual(a, b));
			for (const ZelInteraction &c : all)
			{
				EXPECT_TRUE(!(less(a, b) && less(b, c)) || less(a, c));
				// A plain comparison with a tolerance breaks this rule: in a chain of tiny steps
				// each neighbour passes as equal, though the ends lie far apart. Sorting relies on
				// it holding.
				EXPECT_TRUE(!(equivalent(a, b) && equivalent(b, c)) || equivalent(a, c));
			}
		}
	}

	// The list sorts with it and compares lists with equality: two lists that
	// differ only in uuids and click counts are equal and neither is less.
	ZelList_ZelInteraction list = ZelListCreate_ZelInteraction();
	ZelList_ZelInteraction_retain(list);
	// Appended backwards, so that the list does not simply start out in the order in which the
	// values were built.
	for (auto it = all.rbegin(); it != all.rend(); ++it)
		ZelListAppendValue_ZelInteraction(list, *it);
	ZelListSort_ZelInteraction(list);
	// Starts at 2 because each entry is compared with the one before it. Equivalent neighbours are
	// fine, as only a step down is an error.
	for (uint64_t k = 2; k <= ZelListGetCount_ZelInteraction(list); ++k)
		EXPECT_FALSE(less(ZelListGetValue_ZelInteraction(list, k), ZelListGetValue_ZelInteraction(list, k - 1)));

	ZelList_ZelInteraction other = ZelListCopy_ZelInteraction(list);
	ZelList_ZelInteraction_retain(other);
	for (uint64_t k = 1; k <= ZelListGetCount_ZelInteraction(other); ++k)
	{
		ZelInteraction i = ZelListGetValue_ZelInteraction(other, k);
		if (std::isnan(i.position.x))
			continue;
		// The copy now differs from the list in just the two ignored fields, position by position.
		i.uuid = ZelUuid_make();
		i.clickCount = -1;
		ZelListSetValue_ZelInteraction(other, i, k, false);
	}
	ZelList_ZelInteraction a = ZelListCreate_ZelInteraction(), b = ZelListCreate_ZelInteraction();
	ZelList_ZelInteraction_retain(a);
	ZelList_ZelInteraction_retain(b);
	// Takes the same positions from both lists, so a and b stay in step. The 16 values with a NaN
	// are left out, as a single one would make the lists unequal; 64 pairs remain.
	for (uint64_t k = 1; k <= ZelListGetCount_ZelInteraction(list); ++k)
		if (!std::isnan(ZelListGetValue_ZelInteraction(list, k).position.x) &&
		    !std::isnan(ZelListGetValue_ZelInteraction(list, k).origin.y))
		{
			ZelListAppendValue_ZelInteraction(a, ZelListGetValue_ZelInteraction(list, k));
			ZelListAppendValue_ZelInteraction(b, ZelListGetValue_ZelInteraction(other, k));
		}
	EXPECT_TRUE(ZelList_ZelInteraction_areEqual(a, b));
	EXPECT_FALSE(ZelList_ZelInteraction_isLessThan(a, b));
	EXPECT_FALSE(ZelList_ZelInteraction_isLessThan(b, a));
	// Pays back the one retain that each of the four lists got above.
	for (ZelList_ZelInteraction l : {list, other, a, b})
		ZelList_ZelInteraction_release(l);
}
