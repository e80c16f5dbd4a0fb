/*
 * Checks a text-to-text dictionary: lookup, JSON in both directions, and the limits on its HTML
 * summary. The dictionary keeps its keys and values in two parallel lists, and setting a pair
 * appends to them without replacing an earlier one. The Dictionary helper holds a reference for
 * the length of a scope, so tests may leave early without leaking. Strings returned by the
 * getString function are malloc memory that must be freed.
 */
#include "TypeTestSupport.h"
#include "ZelDictionary.h"

#include <gtest/gtest.h>

using namespace type_test;

namespace
{
// A dictionary held for the scope.
struct Dictionary
{
	// This retain is paired with the release in the destructor, including for dictionaries whose
	// lists are null.
	explicit Dictionary(ZelDictionary_ZelText_ZelText d) : d(d) { ZelDictionary_ZelText_ZelText_retain(d); }
	~Dictionary() { ZelDictionary_ZelText_ZelText_release(d); }
	// A null key or value is passed on as a null text, not as an empty one.
	void set(const char *key, const char *value)
	{
		ZelDictionarySetKeyValue_ZelText_ZelText(d, key ? ZelText_make(key) : nullptr,
		                                         value ? ZelText_make(value) : nullptr);
	}
	ZelDictionary_ZelText_ZelText d;
};

size_t countOf(const std::string &text, const std::string &part)
{
	size_t n = 0;
	// The search resumes one character after each match, so overlapping matches would count too.
	for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1))
		++n;
	return n;
}
} // namespace

TEST(Dictionary, LookupAndSet)
{
	Dictionary dictionary(ZelDictionaryCreate_ZelText_ZelText());
	dictionary.set("k", "first");
	dictionary.set("k", "second");
	dictionary.set("\xC3\xA9", "composed");
	// A repeated key keeps its first value in lookups, yet both entries stay in the list, giving
	// three keys in total.
	EXPECT_STREQ(ZelDictionaryGetValueForKey_ZelText_ZelText(dictionary.d, "k"), "first");
	EXPECT_EQ(ZelListGetCount_ZelText(dictionary.d.keys), 3u);

	struct Missing
	{
		// Keys are compared byte by byte: case matters, and an e followed by a combining accent
		// doesn't match the single composed character stored above.
		const char *key;
	} missing[] = {{"K"}, {"e\xCC\x81"}, {"x"}, {nullptr}};
	for (const Missing &m : missing)
	{
		Text value(ZelDictionaryGetValueForKey_ZelText_ZelText(dictionary.d, m.key));
		EXPECT_STREQ(value, "");
		EXPECT_EQ(ZelHeap_getRetainCount(value), 1); // a new text, only ours
	}

	// A NULL key stored in the dictionary matches nothing.
	dictionary.set(nullptr, "null key");
	Text none(ZelDictionaryGetValueForKey_ZelText_ZelText(dictionary.d, "y"));
	EXPECT_STREQ(none, "");
}

TEST(Dictionary, JsonForms)
{
	Dictionary empty(ZelDictionaryCreate_ZelText_ZelText());
	EXPECT_EQ(takeMalloc(ZelDictionary_ZelText_ZelText_getString(empty.d)), "{\"keys\":[],\"values\":[]}");

	Dictionary pairs(ZelDictionaryCreate_ZelText_ZelText());
	pairs.set("a/b", "1");
	pairs.set("c", "2");
	char *s = ZelDictionary_ZelText_ZelText_getString(pairs.d);
	EXPECT_STREQ(s, "{\"keys\":[\"a\\/b\",\"c\"],\"values\":[\"1\",\"2\"]}");
	// The string is freed before the lookups below, so the parsed dictionary must not point into
	// it.
	Dictionary back(ZelDictionary_ZelText_ZelText_makeFromString(s));
	free(s);
	EXPECT_STREQ(ZelDictionaryGetValueForKey_ZelText_ZelText(back.d, "c"), "2");
	EXPECT_STREQ(ZelDictionaryGetValueForKey_ZelText_ZelText(back.d, "a/b"), "1");

	// Without a values array the list stays null. The key is still found, so the lookup returns
	// null rather than the empty text given for an unknown key.
	Dictionary noValues(ZelDictionary_ZelText_ZelText_makeFromString("{\"keys\": [\"a\"]}"));
	EXPECT_EQ(noValues.d.values, nullptr);
	EXPECT_EQ(ZelDictionaryGetValueForKey_ZelText_ZelText(noValues.d, "a"), nullptr);
	EXPECT_EQ(takeMalloc(ZelDictionary_ZelText_ZelText_getString(noValues.d)), "{\"keys\":[\"a\"],\"values\":null}");

	Dictionary garbage(ZelDictionary_ZelText_ZelText_makeFromString("not json"));
	EXPECT_EQ(garbage.d.keys, nullptr);
	EXPECT_EQ(takeMalloc(ZelDictionary_ZelText_ZelText_getSummary(garbage.d)), "Empty dictionary");
}

TEST(Dictionary, SummaryLimits)
{
	Dictionary empty(ZelDictionaryCreate_ZelText_ZelText());
	EXPECT_EQ(takeMalloc(ZelDictionary_ZelText_ZelText_getSummary(empty.d)), "Empty dictionary");

	Dictionary one(ZelDictionaryCreate_ZelText_ZelText());
	// Covers the singular "item", the escaping of < in a key, and the &#0; shown in place of a
	// null value.
	one.set("a<b", nullptr);
	EXPECT_EQ(takeMalloc(ZelDictionary_ZelText_ZelText_getSummary(one.d)),
	          "Dictionary containing 1 item: <table><tr><td><code>a&lt;b</code></td><td> \xE2\x86\x92 "
	          "<code>&#0;</code></td></tr></table>");

	Dictionary two(ZelDictionaryCreate_ZelText_ZelText());
	two.set("a", "1");
	two.set("b", "2");
	std::string twoSummary = takeMalloc(ZelDictionary_ZelText_ZelText_getSummary(two.d));
	// Searching backwards from position 0 can match only at the start, so this tests the prefix.
	EXPECT_EQ(twoSummary.rfind("Dictionary containing 2 items: <table>", 0), 0u);
	EXPECT_EQ(countOf(twoSummary, "<tr>"), 2u);

	const std::string ellipsisRow = "<tr><td colspan=\"2\">\xE2\x80\xA6</td></tr></table>";
	Dictionary many(ZelDictionaryCreate_ZelText_ZelText());
	for (int i = 0; i < 25; ++i)
		many.set(std::to_string(i).c_str(), "v");
	std::string manySummary = takeMalloc(ZelDictionary_ZelText_ZelText_getSummary(many.d));
	// The pattern leaves out the ellipsis row, whose cell starts with a colspan attribute. Of 25
	// pairs, 20 are shown and the ellipsis stands for the rest.
	EXPECT_EQ(countOf(manySummary, "<tr><td><code>"), 20u);
	EXPECT_EQ(manySummary.substr(manySummary.size() - ellipsisRow.size()), ellipsisRow);

	Dictionary exactlyTwenty(ZelDictionaryCreate_ZelText_ZelText());
	for (int i = 0; i < 20; ++i)
		exactlyTwenty.set(std::to_string(i).c_str(), "v");
	std::string twentySummary = takeMalloc(ZelDictionary_ZelText_ZelText_getSummary(exactlyTwenty.d));
	// The ellipsis depends on pairs being left out, not on reaching the limit of 20.
	EXPECT_EQ(twentySummary.find("colspan"), std::string::npos);

	// A first pair of 401 bytes ends the rows.
	std::string longKey(400, 'k');
	Dictionary big(ZelDictionaryCreate_ZelText_ZelText());
	big.set(longKey.c_str(), "v");
	big.set("second", "v");
	std::string bigSummary = takeMalloc(ZelDictionary_ZelText_ZelText_getSummary(big.d));
	EXPECT_EQ(countOf(bigSummary, "<tr><td><code>"), 1u);
	EXPECT_EQ(bigSummary.substr(bigSummary.size() - ellipsisRow.size()), ellipsisRow);

	// 400 bytes do not: the second row follows.
	Dictionary under(ZelDictionaryCreate_ZelText_ZelText());
	// The first pair takes 399 + 1 = 400 bytes, so one more row is allowed. That row adds 6 + 1
	// bytes, and the total of 407 stops the third.
	under.set(std::string(399, 'k').c_str(), "v");
	under.set("second", "v");
	under.set("third", "v");
	std::string underSummary = takeMalloc(ZelDictionary_ZelText_ZelText_getSummary(under.d));
	EXPECT_EQ(countOf(underSummary, "<tr><td><code>"), 2u);
	EXPECT_NE(underSummary.find("colspan"), std::string::npos);

	// The only pair passes the byte limit, but nothing follows it, so no ellipsis is added.
	Dictionary alone(ZelDictionaryCreate_ZelText_ZelText());
	alone.set(longKey.c_str(), "v");
	EXPECT_EQ(takeMalloc(ZelDictionary_ZelText_ZelText_getSummary(alone.d)).find("colspan"), std::string::npos);
}

TEST(Dictionary, ModuleDetails)
{
	json_object *js = json_tokener_parse(ZelDictionary_ZelText_ZelText__moduleDetails);
	// json_tokener_parse returns null on malformed text, so this proves that the details string is
	// valid JSON.
	ASSERT_NE(js, nullptr);
	json_object_put(js);
}
