// The list template over element types made for the test: a record counted
// through its own retain and release functions (which log every call), and an
// integer whose order is whatever the test wants, consistent or not.
#include "ZelHeap.h"
#include "ZelList.h"

#include <gtest/gtest.h>

#include <json-c/json.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <random>
#include <string>
#include <vector>

namespace
{

// These tests pin down what the list template does to its elements: which operations retain or
// release them, how the JSON and summary forms come out, and that sorting survives a senseless
// order. Probe's retain and release functions append to the shared log `calls`, which takeCalls()
// empties, so an expectation covers just the steps since the last take. Chaos elements read the
// global `order` at each comparison, so a test sets it before sorting. The element functions are
// plain functions named after their type, and the ZEL_LIST macros further down build the list
// functions for both types.
struct Probe
{
	const char *summary;
	int64_t id;
};

std::vector<std::string> calls;
std::deque<std::string> summaries;

Probe probe(int64_t id, const std::string &summary = "")
{
	// A deque leaves its existing strings in place when it grows, so the c_str() pointers handed
	// out earlier stay valid. In a vector, growth would move short strings and leave those
	// pointers dangling.
	summaries.push_back(summary);
	return Probe{summaries.back().c_str(), id};
}

Probe Probe_makeFromJson(json_object *json)
{
	// A JSON null reaches this as a null pointer and becomes id -1, so "[3, null]" makes probes 3
	// and -1.
	return probe(json ? json_object_get_int64(json) : -1, "made");
}
json_object *Probe_getJson(Probe p)
{
	return json_object_new_int64(p.id);
}
char *Probe_getSummary(Probe p)
{
	// The caller frees the copy. The summary must not be null, and a zero-filled slot has a null
	// one, so the test that grows a list asks for no summaries.
	return strdup(p.summary);
}
json_object *Probe_getInterprocessJson(Probe p)
{
	// A negative id stands for an element without an interprocess form, while Probe_getJson still
	// writes its number.
	if (p.id < 0)
		return nullptr;
	json_object *json = json_object_new_object();
	// The object takes over the new integer, so putting the object frees both.
	json_object_object_add(json, "shared", json_object_new_int64(p.id));
	return json;
}
void Probe_retain(Probe p)
{
	calls.push_back("retain " + std::to_string(p.id));
}
void Probe_release(Probe p)
{
	calls.push_back("release " + std::to_string(p.id));
}

// Chaos: an integer whose order the test chooses.
typedef int64_t Chaos;
enum class Order
{
	random,
	always,
	never,
	reversedSometimes
};
Order order = Order::random;
// The fixed seed makes a failing run repeatable. The engine isn't reseeded between cases, so the
// answers also depend on the comparisons made before.
std::mt19937 chaosEngine(7);

Chaos Chaos_makeFromJson(json_object *json)
{
	return json ? json_object_get_int64(json) : 0;
}
json_object *Chaos_getJson(Chaos c)
{
	return json_object_new_int64(c);
}
char *Chaos_getSummary(Chaos c)
{
	return strdup(std::to_string(c).c_str());
}
bool Chaos_areEqual(Chaos a, Chaos b)
{
	// Outside `random`, equality is honest even where the order isn't: under `always`, 3 is both
	// equal to 3 and less than 3.
	return order == Order::random ? chaosEngine() % 2 : a == b;
}
bool Chaos_isLessThan(Chaos a, Chaos b)
{
	switch (order)
	{
	case Order::random:
		return chaosEngine() % 2;
	case Order::always:
		return true;
	case Order::never:
		return false;
	case Order::reversedSometimes:
		// About one answer in five is turned round, so the same pair can compare differently from
		// one call to the next.
		return chaosEngine() % 5 == 0 ? b < a : a < b;
	}
	return false;
}

} // namespace

// Probe has no comparison functions and Chaos no interprocess form, so each type is declared only
// with the extras it can back.
ZEL_LIST_DECLARE(Probe)
ZEL_LIST_DECLARE_INTERPROCESS(Probe)
ZEL_LIST_DECLARE(Chaos)
ZEL_LIST_DECLARE_COMPARABLE(Chaos)

#include "ZelListTemplate.h"

// clang-format off
ZEL_LIST_INSTANCE(Probe, functions)
ZEL_LIST_INTERPROCESS(Probe)
ZEL_LIST_INSTANCE(Chaos, none)
ZEL_LIST_COMPARABLE(Chaos)
// clang-format on

namespace
{

std::vector<std::string> takeCalls()
{
	std::vector<std::string> out;
	// Swapping with an empty vector hands over the log and clears it in one step.
	out.swap(calls);
	return out;
}

using Calls = std::vector<std::string>;

// The list comes back without a reference of its own, so the caller retains it; one retain per id
// is already in the log.
ZelList_Probe probes(std::initializer_list<int64_t> ids)
{
	ZelList_Probe list = ZelListCreate_Probe();
	for (int64_t id : ids)
		ZelListAppendValue_Probe(list, probe(id));
	return list;
}

} // namespace

TEST(ListElementFunctions, EveryEntryRetainsAndEveryExitReleases)
{
	calls.clear();
	ZelList_Probe list = ZelListCreateWithCount_Probe(2, probe(7));
	ZelList_Probe_retain(list);
	EXPECT_EQ(takeCalls(), (Calls{"retain 7", "retain 7"}));

	ZelListAppendValue_Probe(list, probe(1));
	ZelListPrependValue_Probe(list, probe(2));
	// Positions count from 1: 7,7 becomes 7,7,1, then 2,7,7,1, and now 2,3,7,7,1.
	ZelListInsertValue_Probe(list, probe(3), 2);
	EXPECT_EQ(takeCalls(), (Calls{"retain 1", "retain 2", "retain 3"}));

	ZelListSetValue_Probe(list, probe(4), 1, false);
	// The new element is retained before the old one is released, so setting a slot to the element
	// it already holds can't drop its last reference.
	EXPECT_EQ(takeCalls(), (Calls{"retain 4", "release 2"}));
	// Growing from 5 to 8 fills slots 6 and 7 with zeros without retaining them. Copying and
	// releasing the list still call the element functions on them, so those must accept a zero
	// element.
	ZelListSetValue_Probe(list, probe(5), 8, true);
	EXPECT_EQ(takeCalls(), (Calls{"retain 5"}));
	ASSERT_EQ(ZelListGetCount_Probe(list), 8u);
	EXPECT_EQ(ZelListGetValue_Probe(list, 7).id, 0); // zero slot

	ZelList_Probe copy = ZelListCopy_Probe(list);
	ZelList_Probe_retain(copy);
	EXPECT_EQ(takeCalls(),
	          (Calls{"retain 4", "retain 3", "retain 7", "retain 7", "retain 1", "retain 0", "retain 0", "retain 5"}));

	ZelListExchangeValues_Probe(copy, 1, 2);
	ZelListReverse_Probe(copy);
	ZelListShuffle_Probe(copy, 1);
	EXPECT_TRUE(takeCalls().empty());

	ZelList_Probe sub = ZelListSubset_Probe(list, 2, 2);
	ZelList_Probe_retain(sub);
	EXPECT_EQ(takeCalls(), (Calls{"retain 3", "retain 7"}));

	ZelListRemoveFirstValue_Probe(list);
	ZelListRemoveLastValue_Probe(list);
	ZelListRemoveValue_Probe(list, 2);
	EXPECT_EQ(takeCalls(), (Calls{"release 4", "release 5", "release 7"}));
	ZelList_Probe_release(list);
	// What is left, 3,7,1,0,0, is released from the back to the front.
	EXPECT_EQ(takeCalls(), (Calls{"release 0", "release 0", "release 1", "release 7", "release 3"}));
	ZelList_Probe_release(sub);
	EXPECT_EQ(takeCalls(), (Calls{"release 7", "release 3"}));
	ZelList_Probe_release(copy);
	// The shuffle left the copy in an order the test doesn't fix, so only the number of releases
	// is checked.
	EXPECT_EQ(takeCalls().size(), 8u);
}

TEST(ListElementFunctions, ReadingAndFormsTakeNoReference)
{
	calls.clear();
	ZelList_Probe list = probes({1, 2});
	ZelList_Probe_retain(list);
	takeCalls();
	ZelListGetValue_Probe(list, 1);
	ZelListForeach_Probe(list, [](Probe) { return true; });
	free(ZelList_Probe_getString(list));
	free(ZelList_Probe_getSummary(list));
	json_object_put(ZelList_Probe_getJson(list));
	EXPECT_TRUE(takeCalls().empty());
	ZelList_Probe_release(list);
	takeCalls();

	// Made from JSON: each element is retained once, by the append.
	ZelList_Probe made = ZelList_Probe_makeFromString("[3, null]");
	EXPECT_EQ(takeCalls(), (Calls{"retain 3", "retain -1"}));
	ZelList_Probe_retain(made);
	ZelList_Probe_release(made);
	takeCalls();
}

// The interprocess form: never NULL, one entry per element (a JSON null where
// the element has none), while the plain JSON form keeps NULL for NULL.
TEST(ListInterprocess, ArrayOfEachElementsInterprocessForm)
{
	auto text = [](char *s)
	{
		std::string out = s;
		free(s);
		return out;
	};
	EXPECT_EQ(text(ZelList_Probe_getInterprocessString(nullptr)), "[]");
	EXPECT_EQ(text(ZelList_Probe_getString(nullptr)), "null");
	json_object *json = ZelList_Probe_getInterprocessJson(nullptr);
	ASSERT_NE(json, nullptr);
	EXPECT_EQ(json_object_array_length(json), 0u);
	json_object_put(json);

	ZelList_Probe list = ZelListCreate_Probe();
	ZelList_Probe_retain(list);
	EXPECT_EQ(text(ZelList_Probe_getInterprocessString(list)), "[]");
	ZelListAppendValue_Probe(list, probe(4));
	ZelListAppendValue_Probe(list, probe(-1));
	ZelListAppendValue_Probe(list, probe(2));
	EXPECT_EQ(text(ZelList_Probe_getInterprocessString(list)), "[{\"shared\":4},null,{\"shared\":2}]");
	EXPECT_EQ(text(ZelList_Probe_getString(list)), "[4,-1,2]");
	ZelList_Probe_release(list);
	calls.clear();
}

TEST(ListSummaryRules, BlankSummariesShowAsNonBreakingSpace)
{
	struct
	{
		std::string summary;
		// Only an empty text or one of nothing but spaces becomes &nbsp;. A tab or a newline is
		// enough to keep the text as it is.
		std::string entry;
	} cases[] = {
	    {"", "<li>&nbsp;</li>"},   {"   ", "<li>&nbsp;</li>"}, {"\t", "<li>\t</li>"},
	    {" \n ", "<li> \n </li>"}, {" x ", "<li> x </li>"},
	};
	for (const auto &c : cases)
	{
		ZelList_Probe list = ZelListCreate_Probe();
		ZelList_Probe_retain(list);
		ZelListAppendValue_Probe(list, probe(1, c.summary));
		char *summary = ZelList_Probe_getSummary(list);
		EXPECT_EQ(std::string(summary), "List containing 1 item: <ul>" + c.entry + "</ul>");
		free(summary);
		ZelList_Probe_release(list);
	}
	calls.clear();
}

TEST(ListSummaryRules, BlankSummariesCountTheirSpaces)
{
	ZelList_Probe list = ZelListCreate_Probe();
	ZelList_Probe_retain(list);
	// The 401 spaces count towards the summary's length although a single &nbsp; is shown, so the
	// "x" after them gives way to an ellipsis.
	ZelListAppendValue_Probe(list, probe(1, std::string(401, ' ')));
	ZelListAppendValue_Probe(list, probe(2, "x"));
	char *summary = ZelList_Probe_getSummary(list);
	EXPECT_EQ(std::string(summary), "List containing 2 items: <ul><li>&nbsp;</li><li>\xE2\x80\xA6</li></ul>");
	free(summary);
	ZelList_Probe_release(list);
	calls.clear();
}

// Whatever the element order answers, sorting stays inside the list and only
// moves elements around.
TEST(ListSortBounds, InconsistentOrdersKeepEveryElement)
{
	for (Order o : {Order::random, Order::always, Order::never, Order::reversedSometimes})
	{
		order = o;
		for (int64_t n : {2, 3, 7, 16, 17, 100, 1000})
		{
			ZelList_Chaos list = ZelListCreate_Chaos();
			ZelList_Chaos_retain(list);
			std::vector<int64_t> expected;
			for (int64_t i = 0; i < n; ++i)
			{
				// 37 shares no factor with any of these sizes, so the values are 0 to n-1 once
				// each; n = 7 gives 0,2,4,6,1,3,5.
				ZelListAppendValue_Chaos(list, (i * 37) % n);
				expected.push_back((i * 37) % n);
			}
			ZelListSort_Chaos(list);
			// Stops here on a wrong count, because the next line reads n elements straight from
			// the list's data.
			ASSERT_EQ(ZelListGetCount_Chaos(list), uint64_t(n));
			std::vector<int64_t> after(ZelListGetData_Chaos(list), ZelListGetData_Chaos(list) + n);
			// Both sides are put in true order, so the comparison finds lost or doubled elements
			// and says nothing about the order the list's sort left.
			std::sort(after.begin(), after.end());
			std::sort(expected.begin(), expected.end());
			EXPECT_EQ(after, expected) << int(o) << " n=" << n;

			ZelList_Chaos unique = ZelListRemoveDuplicates_Chaos(list);
			ZelList_Chaos_retain(unique);
			// A random equality may merge different values, so only the bounds are certain: at
			// least one element, at most n.
			EXPECT_LE(ZelListGetCount_Chaos(unique), uint64_t(n));
			EXPECT_GE(ZelListGetCount_Chaos(unique), 1u);
			ZelList_Chaos_release(unique);
			// With such orders no answer is right, so the result is dropped; the call only has to
			// return.
			ZelList_Chaos_isLessThan(list, list);
			ZelList_Chaos_release(list);
		}
	}
	order = Order::random;
}
