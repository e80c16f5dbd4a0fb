// JSON, text and summary forms of lists over real element types.
#include "ListTestSupport.h"
#include "ZelList_ZelReal.h"
#include "ZelList_ZelTree.h"

#include <gtest/gtest.h>

#include <json-c/json.h>

#include <cmath>

#include <string>

using namespace list_test;

// Checks how lists turn into JSON, text and HTML summaries, and how JSON and text turn back into
// lists. Most tests parse or build a list, print it and compare the exact string; the text and
// real lists are also read back and compared with the source. NULL lists and empty lists are kept
// apart in the JSON and text forms, but share one summary. JSON objects a test obtains are given
// back with json_object_put, and lists are released by a holder or by hand.
TEST(ListForms, JsonOfNullIsNullAndOtherNonArraysGiveAnEmptyList)
{
	EXPECT_EQ(ZelList_ZelInteger_makeFromJson(nullptr), nullptr);
	for (const char *text : {"{\"a\":1}", "\"text\"", "12", "true", "[]"})
	{
		// The parse gives the test the only reference. json_object_put returns 1 only when it
		// frees the object, so a list that had kept a reference would make the last check fail.
		json_object *json = json_tokener_parse(text);
		ZelList_ZelInteger list = ZelList_ZelInteger_makeFromJson(json);
		ASSERT_NE(list, nullptr) << text;
		HeldIntegers held(list);
		EXPECT_EQ(ZelListGetCount_ZelInteger(list), 0u) << text;
		// The JSON is borrowed, not released.
		EXPECT_EQ(json_object_put(json), 1) << text;
	}
}

TEST(ListForms, TextOfNullBadTextAndEmptyArray)
{
	// json-c parses the word null to a null pointer, so it ends up like text that cannot be parsed
	// or that stops halfway. Only a complete array, even an empty one, gives a list.
	for (const char *text : {"null", "nonsense", "", "[1, 2", "{"})
		EXPECT_EQ(ZelList_ZelText_makeFromString(text), nullptr) << text;
	EXPECT_EQ(ZelList_ZelText_makeFromString(nullptr), nullptr);
	HeldTexts empty(ZelList_ZelText_makeFromString("[]"));
	ASSERT_NE(empty.get(), nullptr);
	EXPECT_EQ(ZelListGetCount_ZelText(empty), 0u);

	EXPECT_EQ(ZelList_ZelText_getJson(nullptr), nullptr);
	// A NULL list prints as null and an empty one as [], so reading either text back gives the
	// same kind of list again.
	EXPECT_EQ(takeMalloc(ZelList_ZelText_getString(nullptr)), "null");
	EXPECT_EQ(takeMalloc(ZelList_ZelText_getString(empty)), "[]");
	json_object *json = ZelList_ZelText_getJson(empty);
	ASSERT_NE(json, nullptr);
	EXPECT_EQ(json_object_get_type(json), json_type_array);
	EXPECT_EQ(json_object_array_length(json), 0u);
	json_object_put(json);
}

TEST(ListForms, EveryArrayEntryBecomesOneElement)
{
	struct
	{
		const char *text;
		// Entries are converted, never skipped, so positions stay aligned with the array: null
		// becomes 0, the string "7" becomes 7 and 3.9 is cut to 3. The largest 64-bit value must
		// survive exactly, which a detour through a double would not allow.
		std::vector<int64_t> values;
		const char *printed;
	} cases[] = {
	    {"[null]", {0}, "[0]"},
	    {"[1, null, \"7\", 3.9, -4]", {1, 0, 7, 3, -4}, "[1,0,7,3,-4]"},
	    {"[9223372036854775807]", {INT64_MAX}, "[9223372036854775807]"},
	};
	for (const auto &c : cases)
	{
		HeldIntegers list(ZelList_ZelInteger_makeFromString(c.text));
		EXPECT_EQ(values(list), c.values) << c.text;
		EXPECT_EQ(takeMalloc(ZelList_ZelInteger_getString(list)), c.printed) << c.text;
	}
}

TEST(ListForms, NullTextsStandAsJsonNullAndReadBack)
{
	HeldTexts list(ZelListCreate_ZelText());
	ZelListAppendValue_ZelText(list, ZelText_make("a/b"));
	ZelListAppendValue_ZelText(list, nullptr);
	ZelListAppendValue_ZelText(list, ZelText_make("c \"q\""));
	std::string text = takeMalloc(ZelList_ZelText_getString(list));
	// json-c writes a slash as \/ and a quote as \", and the C++ literal doubles each backslash.
	// The null entry is printed without quotes, which sets it apart from a text that reads null.
	EXPECT_EQ(text, "[\"a\\/b\",null,\"c \\\"q\\\"\"]");
	HeldTexts back(ZelList_ZelText_makeFromString(text.c_str()));
	EXPECT_EQ(strings(back), (std::vector<std::string>{"a/b", "(null)", "c \"q\""}));
	EXPECT_TRUE(ZelList_ZelText_areEqual(list, back));
	// The texts read back belong to the new list alone.
	EXPECT_EQ(refs(ZelListGetValue_ZelText(back, 1)), 1);
}

TEST(ListForms, RealsRoundTripThroughText)
{
	// JSON has no number for NaN or the infinities, so they travel as quoted strings and must be
	// turned back into reals on reading.
	ZelList_ZelReal reals = ZelList_ZelReal_makeFromString("[0.1, -2.5, 1e300, \"nan\", \"-inf\"]");
	ZelList_ZelReal_retain(reals);
	ASSERT_EQ(ZelListGetCount_ZelReal(reals), 5u);
	std::string text = takeMalloc(ZelList_ZelReal_getString(reals));
	// Seventeen significant digits are enough to recover the same double, which is why 0.1 prints
	// as 0.10000000000000001 and the comparison below can be exact.
	EXPECT_EQ(text, "[0.10000000000000001,-2.5,1.0000000000000001e+300,\"nan\",\"-inf\"]");
	ZelList_ZelReal back = ZelList_ZelReal_makeFromString(text.c_str());
	ZelList_ZelReal_retain(back);
	ASSERT_EQ(ZelListGetCount_ZelReal(back), 5u);
	for (uint64_t i = 1; i <= 3; ++i)
		EXPECT_EQ(ZelListGetValue_ZelReal(back, i), ZelListGetValue_ZelReal(reals, i));
	// NaN is unequal even to itself, so it needs isnan instead of a comparison.
	EXPECT_TRUE(std::isnan(ZelListGetValue_ZelReal(back, 4)));
	EXPECT_EQ(ZelListGetValue_ZelReal(back, 5), -INFINITY);
	ZelList_ZelReal_release(back);
	ZelList_ZelReal_release(reals);
}

// Tree lists count through the tree's retain/release and have an interprocess
// form (an empty array for a NULL list, unlike the plain JSON form).
TEST(ListForms, TreeListsInterprocessFormAndReferences)
{
	EXPECT_EQ(takeMalloc(ZelList_ZelTree_getInterprocessString(nullptr)), "[]");
	EXPECT_EQ(takeMalloc(ZelList_ZelTree_getString(nullptr)), "null");
	json_object *none = ZelList_ZelTree_getInterprocessJson(nullptr);
	ASSERT_NE(none, nullptr);
	EXPECT_EQ(json_object_array_length(none), 0u);
	json_object_put(none);

	ZelTree tree = ZelTree_makeFromJsonText(ZelText_make("{\"a\":1}"));
	ASSERT_NE(tree.rootJson, nullptr);
	// The test's own reference keeps the tree alive after the list is gone, so its count can still
	// be read at the end.
	ZelTree_retain(tree);
	int before = refs(tree.rootJson);
	// Both slots hold the same tree, and each takes its own reference, hence before + 2.
	ZelList_ZelTree list = ZelListCreateWithCount_ZelTree(2, tree);
	ZelList_ZelTree_retain(list);
	EXPECT_EQ(refs(tree.rootJson), before + 2);
	ZelListAppendValue_ZelTree(list, ZelTree_makeEmpty());
	std::string text = takeMalloc(ZelList_ZelTree_getInterprocessString(list));
	json_object *parsed = json_tokener_parse(text.c_str());
	ASSERT_NE(parsed, nullptr) << text;
	ASSERT_EQ(json_object_array_length(parsed), 3u) << text;
	// Both pointers are borrowed from parsed and are not used after it is put.
	json_object *first = json_object_array_get_idx(parsed, 0), *json = nullptr;
	ASSERT_TRUE(json_object_object_get_ex(first, "json", &json)) << text;
	json_object_put(parsed);
	// The second slot points at the same JSON root, so filling the list shares the tree and
	// doesn't copy it.
	EXPECT_EQ(ZelListGetData_ZelTree(list)[1].rootJson, tree.rootJson);
	ZelList_ZelTree_release(list);
	EXPECT_EQ(refs(tree.rootJson), before);
	ZelTree_release(tree);
}

// A text whose summary ("<code>" + text + "</code>") is `bytes` long.
static ZelText textWithSummaryLength(size_t bytes)
{
	// The two tags take 6 + 7 = 13 bytes, so 150 needs 137 letters. A length below 13 would wrap
	// around, as size_t is unsigned.
	return ZelText_make(std::string(bytes - 13, 'a').c_str());
}

TEST(ListSummary, CountsItemsAndShowsElementSummaries)
{
	EXPECT_EQ(takeMalloc(ZelList_ZelInteger_getSummary(nullptr)), "Empty list");
	HeldIntegers empty(ZelListCreate_ZelInteger());
	EXPECT_EQ(takeMalloc(ZelList_ZelInteger_getSummary(empty)), "Empty list");
	HeldIntegers one(integers({5}));
	EXPECT_EQ(takeMalloc(ZelList_ZelInteger_getSummary(one)), "List containing 1 item: <ul><li>5</li></ul>");
	HeldIntegers two(integers({1, 2}));
	EXPECT_EQ(takeMalloc(ZelList_ZelInteger_getSummary(two)), "List containing 2 items: <ul><li>1</li><li>2</li></ul>");
}

TEST(ListSummary, ShowsAtMostTwentyElements)
{
	// 20 is the last count shown in full; 21 and 500 both show twenty elements and then one extra
	// item.
	for (int n : {20, 21, 500})
	{
		HeldIntegers list(ZelListCreate_ZelInteger());
		// The heading gives the full count, even when fewer elements are shown.
		std::string expected = "List containing " + std::to_string(n) + " items: <ul>";
		for (int i = 1; i <= n; ++i)
		{
			ZelListAppendValue_ZelInteger(list, i);
			if (i <= 20)
				expected += "<li>" + std::to_string(i) + "</li>";
		}
		// The three bytes are the UTF-8 form of the ellipsis character, standing for everything
		// left out.
		if (n > 20)
			expected += "<li>\xE2\x80\xA6</li>";
		expected += "</ul>";
		EXPECT_EQ(takeMalloc(ZelList_ZelInteger_getSummary(list)), expected) << n;
	}
}

TEST(ListSummary, StopsAfterTheElementThatPassesFourHundredBytes)
{
	struct
	{
		// Lengths of the element summaries with their code tags. The li tags and the heading don't
		// count towards the limit, otherwise 200 + 200 would already pass 400.
		std::vector<size_t> lengths;
		size_t shown;
	} cases[] = {
	    {{150, 150, 150, 150}, 3}, // 150, 300, 450: the third passes 400
	    {{150, 150, 150}, 3},      // all shown, nothing cut
	    {{200, 200, 20, 20}, 3},   // exactly 400 goes on; 420 stops
	    {{200, 201, 20}, 2},       // 401 stops
	    {{1000}, 1},               // one long element is shown whole
	    {{1000, 20}, 1},
	};
	for (const auto &c : cases)
	{
		HeldTexts list(ZelListCreate_ZelText());
		std::string expected = "List containing " + std::to_string(c.lengths.size()) + " items: <ul>";
		for (size_t i = 0; i < c.lengths.size(); ++i)
		{
			ZelText t = textWithSummaryLength(c.lengths[i]);
			ZelListAppendValue_ZelText(list, t);
			if (i < c.shown)
				expected += "<li><code>" + std::string(t) + "</code></li>";
		}
		// The ellipsis depends on elements being left over, not on the limit being passed: three
		// of 150 reach 450 on the last one, so nothing follows.
		if (c.shown < c.lengths.size())
			expected += "<li>\xE2\x80\xA6</li>";
		expected += "</ul>";
		// Only the heading changes for a single element. It follows the list's size and not the
		// number shown, so {1000, 20} shows one element but still says 2 items.
		if (c.lengths.size() == 1)
			expected.replace(expected.find(" items"), 6, " item");
		EXPECT_EQ(takeMalloc(ZelList_ZelText_getSummary(list)), expected) << c.lengths.size() << " shown " << c.shown;
	}
}
