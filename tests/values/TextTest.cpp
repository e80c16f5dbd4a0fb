/*
 * Specifies the text type: creation, UTF-8 validation, measuring, cutting, searching, comparing,
 * case changes and conversion to other encodings. Most tests run tables of inputs and expected
 * results, with null, empty and malformed UTF-8 among the inputs. Positions start at 1 and count
 * UTF-16 units, although the texts are stored as UTF-8. New texts come back with a retain count of
 * zero, so a test wraps them in Text, retains and releases them, or discards them. Some functions
 * return their argument itself when there is nothing to change, and those cases compare pointers.
 */
#include "TypeTestSupport.h"
#include "ZelText.h"

#include <gtest/gtest.h>

#include <clocale>
#include <cstring>
#include <locale.h>

using namespace type_test;

namespace
{
const char *const eAcute = "\xC3\xA9";         // U+00E9
const char *const eCombining = "e\xCC\x81";    // e + U+0301
const char *const gClef = "\xF0\x9D\x84\x9E";  // U+1D11E, outside the BMP
const char *const fullwidthA = "\xEF\xBC\xA1"; // U+FF21
const char *const ellipsis = "\xE2\x80\xA6";   // U+2026

// Value initialisation clears the other fields of the struct before the two that matter here are
// set.
ZelTextComparison comparison(ZelTextComparisonType type, bool caseSensitive)
{
	ZelTextComparison c{};
	c.type = type;
	c.isCaseSensitive = caseSensitive;
	return c;
}
} // namespace

TEST(Text, MakersCopyAndRegisterUnownedTexts)
{
	const char *source = "abc";
	ZelText text = ZelText_make(source);
	EXPECT_NE(text, source);
	EXPECT_STREQ(text, "abc");
	// A new text has no owner. After two retains the first release leaves it registered, and only
	// the second removes it.
	EXPECT_EQ(ZelHeap_getRetainCount(text), 0);
	ZelRetain(text);
	ZelRetain(text);
	ZelRelease(text);
	EXPECT_TRUE(ZelHeap_isRegistered(text));
	ZelRelease(text);
	EXPECT_FALSE(ZelHeap_isRegistered(text));

	Text empty(ZelText_make(nullptr));
	EXPECT_STREQ(empty, "");

	Text cut(ZelText_makeWithMaxLength("abcdef", 3));
	EXPECT_STREQ(cut, "abc");
	// The limit of 5 covers the whole literal, but copying ends at the NUL inside it, leaving
	// "ab".
	Text stopsAtNul(ZelText_makeWithMaxLength("ab\0cd", 5));
	EXPECT_STREQ(stopsAtNul, "ab");
	Text none(ZelText_makeWithMaxLength(nullptr, 4));
	EXPECT_STREQ(none, "");
	Text zero(ZelText_makeWithMaxLength("abc", 0));
	EXPECT_STREQ(zero, "");
}

TEST(Text, MakeFromDataValidatesUtf8)
{
	// The bytes are kept in std::string because some rows contain a NUL; those give the length
	// explicitly, as the constructor would otherwise stop at it. A NUL after complete characters
	// ends the text, while a NUL inside a sequence makes it invalid.
	struct Case
	{
		std::string bytes;
		const char *expected; // NULL: rejected
	} cases[] = {
	    {"\xC3\xA9", "\xC3\xA9"},
	    {"\xC3\x28", nullptr},                   // bad continuation
	    {"\xC3", nullptr},                       // cut short by the end
	    {std::string("\xC3\0\xA9", 3), nullptr}, // cut short by a NUL
	    {"\xC0\xAF", nullptr},                   // overlong
	    {"\xE0\x80\xAF", nullptr},               // overlong
	    {"\xED\xA0\x80", nullptr},               // surrogate
	    {"\xF4\x90\x80\x80", nullptr},           // above U+10FFFF
	    {"\xF0\x9D\x84\x9E", "\xF0\x9D\x84\x9E"},
	    {std::string("ab\0cd", 5), "ab"}, // up to the first NUL
	    {"\xFF", nullptr},
	};
	for (const Case &c : cases)
	{
		Text text(ZelText_makeFromData((const unsigned char *)c.bytes.data(), c.bytes.size()));
		if (c.expected)
			EXPECT_STREQ(text, c.expected);
		else
			EXPECT_EQ(text.get(), nullptr);
	}
	// Null data and a size of zero give null, not an empty text.
	EXPECT_EQ(ZelText_makeFromData(nullptr, 3), nullptr);
	EXPECT_EQ(ZelText_makeFromData((const unsigned char *)"a", 0), nullptr);
	// The size limits what is read.
	Text part(ZelText_makeFromData((const unsigned char *)"abc", 2));
	EXPECT_STREQ(part, "ab");
}

TEST(Text, LengthsCountUtf16Units)
{
	// One visible character can have several lengths: the clef is 1 code point, 2 UTF-16 units and
	// 4 bytes. Malformed text has length 0 but keeps its byte count, so a length of 0 does not
	// prove that a text is empty.
	struct Case
	{
		const char *text;
		size_t length;
		size_t bytes;
	} cases[] = {
	    {nullptr, 0, 0},    {"", 0, 0},    {"hello", 5, 5},    {eAcute, 1, 2},
	    {eCombining, 2, 3}, {gClef, 2, 4}, {"\xC3\x28", 0, 2}, // invalid: no length
	};
	for (const Case &c : cases)
	{
		EXPECT_EQ(ZelText_length(c.text), c.length) << (c.text ? c.text : "NULL");
		EXPECT_EQ(ZelText_byteCount(c.text), c.bytes);
	}
	EXPECT_TRUE(ZelText_isEmpty(nullptr));
	EXPECT_TRUE(ZelText_isEmpty(""));
	EXPECT_FALSE(ZelText_isEmpty(" "));
	EXPECT_TRUE(ZelText_isPopulated(" "));
}

TEST(Text, SubstringClampsPositions)
{
	// The range is laid out from the start position and then clipped to the text. Start 0 with
	// length 2 covers positions 0 and 1, so only "h" remains; start -1 with length 5 covers -1 to
	// 3 and gives "hel". The INT32_MAX row would overflow 32 bits if start and length were added
	// as they are, yet must return the rest of the text.
	struct Case
	{
		const char *text;
		int32_t start, length;
		const char *expected;
	} cases[] = {
	    {"hello", 1, 2, "he"},
	    {"hello", 0, 2, "h"},
	    {"hello", -1, 5, "hel"},
	    {"hello", 5, 10, "o"},
	    {"hello", 6, 1, ""},
	    {"hello", 2, 0, ""},
	    {"hello", 3, -1, ""},
	    {"hello", -5, 2, ""},
	    {"", 1, 1, ""},
	    {nullptr, 1, 1, ""},
	    {"\xC3\x28", 1, 1, ""},
	    {"hello", INT32_MIN, INT32_MAX, ""},
	    {"hello", 2, INT32_MAX, "ello"},
	    {"a\xC3\xA9z", 2, 1, "\xC3\xA9"},
	    {"x\xF0\x9D\x84\x9Ey", 2, 2, "\xF0\x9D\x84\x9E"},
	};
	for (const Case &c : cases)
	{
		Text part(ZelText_substring(c.text, c.start, c.length));
		EXPECT_STREQ(part, c.expected) << (c.text ? c.text : "NULL") << " " << c.start << " " << c.length;
	}
}

TEST(Text, TruncateWithEllipsis)
{
	// The limit counts the units kept, not the ellipsis, so a limit of 3 gives three letters plus
	// the ellipsis.
	Text end(ZelText_truncateWithEllipsis("abcdef", 3, ZelTextTruncation_End));
	EXPECT_EQ(end.str(), std::string("abc") + ellipsis);
	Text beginning(ZelText_truncateWithEllipsis("abcdef", 3, ZelTextTruncation_Beginning));
	EXPECT_EQ(beginning.str(), std::string(ellipsis) + "def");
	// An unknown mode keeps the last three letters but puts the ellipsis at the end, a mix of the
	// two named modes.
	Text other(ZelText_truncateWithEllipsis("abcdef", 3, (ZelTextTruncation)7));
	EXPECT_EQ(other.str(), std::string("def") + ellipsis);

	// A text that fits, or a negative limit, returns the same pointer instead of a copy. The text
	// is retained first so that the test owns it throughout these calls.
	ZelText text = ZelText_make("abcdef");
	ZelRetain(text);
	EXPECT_EQ(ZelText_truncateWithEllipsis(text, 6, ZelTextTruncation_End), text);
	EXPECT_EQ(ZelText_truncateWithEllipsis(text, 10, ZelTextTruncation_End), text);
	EXPECT_EQ(ZelText_truncateWithEllipsis(text, -1, ZelTextTruncation_End), text);
	ZelRelease(text);

	Text none(ZelText_truncateWithEllipsis(nullptr, 3, ZelTextTruncation_End));
	EXPECT_STREQ(none, "");
}

TEST(Text, SummaryEscapesAndCuts)
{
	// Null and empty texts share one summary, so it cannot tell them apart.
	EXPECT_EQ(takeMalloc(ZelText_getSummary(nullptr)), "<code>&#0;</code>");
	EXPECT_EQ(takeMalloc(ZelText_getSummary("")), "<code>&#0;</code>");
	// Only "<" and "&" are escaped; quotes and ">" stay as they are. An existing entity is escaped
	// again, so "&amp;" becomes "&amp;amp;".
	EXPECT_EQ(takeMalloc(ZelText_getSummary("a<b&c")), "<code>a&lt;b&amp;c</code>");
	EXPECT_EQ(takeMalloc(ZelText_getSummary("\"q\" > 'p'")), "<code>\"q\" > 'p'</code>");
	EXPECT_EQ(takeMalloc(ZelText_getSummary("&amp;")), "<code>&amp;amp;</code>");

	std::string units;
	for (int i = 0; i < 2000; ++i)
		units += (char)('a' + i % 26);
	EXPECT_EQ(takeMalloc(ZelText_getSummary(units.c_str())), "<code>" + units.substr(0, 1024) + ellipsis + "</code>");
	// Exactly 1024 units is the boundary: nothing is cut and no ellipsis is added.
	std::string exact = units.substr(0, 1024);
	EXPECT_EQ(takeMalloc(ZelText_getSummary(exact.c_str())), "<code>" + exact + "</code>");

	// The cut counts UTF-16 units: 1024 of them are 512 characters outside the BMP.
	std::string wide;
	// 600 clefs make 1200 units, which is over the limit of 1024, so 512 of them remain.
	for (int i = 0; i < 600; ++i)
		wide += gClef;
	std::string expected;
	for (int i = 0; i < 512; ++i)
		expected += gClef;
	EXPECT_EQ(takeMalloc(ZelText_getSummary(wide.c_str())), "<code>" + expected + ellipsis + "</code>");

	// The caller's text is left alone.
	ZelText text = ZelText_make("abc");
	ZelRetain(text);
	free(ZelText_getSummary(text));
	EXPECT_EQ(ZelHeap_getRetainCount(text), 1);
	ZelRelease(text);
}

TEST(Text, JsonAndTextForms)
{
	// Null is written as the JSON word null, and reading that word gives null again. Malformed
	// JSON and valid JSON that is not a string, such as 42, also give null, so the reader's result
	// does not tell these cases apart.
	EXPECT_EQ(takeMalloc(ZelText_getString(nullptr)), "null");
	EXPECT_EQ(ZelText_makeFromString("null"), nullptr);
	EXPECT_EQ(ZelText_makeFromString("fit"), nullptr);
	EXPECT_EQ(ZelText_makeFromString(""), nullptr);
	EXPECT_EQ(ZelText_makeFromString(nullptr), nullptr);
	EXPECT_EQ(ZelText_makeFromString("42"), nullptr);
	EXPECT_EQ(ZelText_makeFromJson(nullptr), nullptr);
	EXPECT_EQ(ZelText_getJson(nullptr), nullptr);
	// The slash is escaped too, which JSON permits and the reader must undo.
	EXPECT_EQ(takeMalloc(ZelText_getString("a/b \"c\"")), "\"a\\/b \\\"c\\\"\"");

	// These values cover the characters that need escaping, text outside ASCII and a control
	// character. Each must survive writing and reading unchanged.
	const char *values[] = {"",     "plain", "a/b",         "quote \" and \\ backslash", "tab\tline\n",
	                        eAcute, gClef,   "\x01 control"};
	for (const char *value : values)
	{
		char *string = ZelText_getString(value);
		Text back(ZelText_makeFromString(string));
		EXPECT_STREQ(back, value) << string;
		EXPECT_TRUE(ZelText_areEqual(back, value));
		free(string);
	}
}

TEST(Text, EqualityIsCanonicalAndWidthInsensitive)
{
	EXPECT_TRUE(ZelText_areEqual(nullptr, nullptr));
	EXPECT_FALSE(ZelText_areEqual(nullptr, ""));
	EXPECT_FALSE(ZelText_areEqual("", nullptr));
	// The composed letter and the letter with a combining mark differ in bytes but are canonically
	// equivalent, so a byte comparison would not be enough here.
	EXPECT_TRUE(ZelText_areEqual(eAcute, eCombining));
	EXPECT_TRUE(ZelText_areEqual(fullwidthA, "A"));
	EXPECT_TRUE(ZelText_areEqual("\xEF\xBD\x81\xEF\xBD\x82", "ab")); // full-width "ab"
	EXPECT_TRUE(ZelText_areEqual("\xEF\xBD\xB6", "\xE3\x82\xAB"));   // half-width and full-width katakana KA
	EXPECT_FALSE(ZelText_areEqual("abc", "ABC"));
	EXPECT_FALSE(ZelText_areEqual("abc", "abd"));
	EXPECT_FALSE(ZelText_areEqual("\xEF\xAC\x81", "fi")); // a ligature is not a width form
	// An invalid text equals nothing but itself.
	const char *invalid = "\xC3\x28";
	// The copy has the same bytes at another address. For malformed text, being equal to itself
	// therefore means being the same pointer.
	std::string copy = invalid;
	EXPECT_TRUE(ZelText_areEqual(invalid, invalid));
	EXPECT_FALSE(ZelText_areEqual(invalid, copy.c_str()));
}

TEST(Text, Ordering)
{
	// A null text sorts after "zzz" here, but the numeric order below places it before "1".
	EXPECT_TRUE(ZelText_isLessThan("zzz", nullptr));
	EXPECT_FALSE(ZelText_isLessThan(nullptr, "a"));
	EXPECT_FALSE(ZelText_isLessThan(nullptr, nullptr));
	// Compared as characters, "1" comes before "9", so "10" is less than "9". The numeric version
	// compares 10 with 9 and reverses that.
	EXPECT_TRUE(ZelText_isLessThan("10", "9"));
	EXPECT_FALSE(ZelText_isLessThanNumeric("10", "9"));
	EXPECT_TRUE(ZelText_isLessThanNumeric("9", "10"));
	EXPECT_TRUE(ZelText_isLessThanNumeric(nullptr, "1"));
	EXPECT_FALSE(ZelText_isLessThanNumeric("\"nan\"", "1"));
	EXPECT_TRUE(ZelText_isLessThan("B", "a"));
	EXPECT_FALSE(ZelText_isLessThanCaseInsensitive("B", "a"));
	EXPECT_TRUE(ZelText_isLessThanCaseInsensitive("a", "B"));
	// Canonically equal texts must not be less than each other in either direction, which keeps
	// the order in line with ZelText_areEqual.
	EXPECT_FALSE(ZelText_isLessThan(eAcute, eCombining));
	EXPECT_FALSE(ZelText_isLessThan(eCombining, eAcute));
	EXPECT_FALSE(ZelText_isLessThan("\xC3\x28", "z"));
}

TEST(Text, CompareAllTypes)
{
	// A null text acts as an empty one in the substring, prefix, wildcard and regular expression
	// rows. Regular expressions search within the text, so "[0-9]+$" finds the end of "abc123",
	// but an empty expression matches only an empty text. The wildcard "*" also crosses a slash,
	// unlike path matching. The unknown type 9 gives false even for identical texts.
	struct Case
	{
		const char *first;
		ZelTextComparisonType type;
		bool caseSensitive;
		const char *second;
		bool expected;
	} cases[] = {
	    {"ABC", ZelTextComparison_Equals, true, "abc", false},
	    {"ABC", ZelTextComparison_Equals, false, "abc", true},
	    {eAcute, ZelTextComparison_Equals, true, eCombining, true},
	    {"Hello World", ZelTextComparison_Contains, true, "o W", true},
	    {"Hello World", ZelTextComparison_Contains, true, "o w", false},
	    {"Hello World", ZelTextComparison_Contains, false, "O W", true},
	    {"Hello", ZelTextComparison_Contains, true, "", true},
	    {nullptr, ZelTextComparison_Contains, true, "", true},
	    {"Hello", ZelTextComparison_Contains, true, "Hello!", false},
	    {"Hello", ZelTextComparison_BeginsWith, true, "He", true},
	    {"Hello", ZelTextComparison_BeginsWith, true, "he", false},
	    {"Hello", ZelTextComparison_BeginsWith, false, "he", true},
	    {"Hello", ZelTextComparison_BeginsWith, true, "", true},
	    {"He", ZelTextComparison_BeginsWith, true, "Hello", false},
	    {nullptr, ZelTextComparison_BeginsWith, true, "a", false},
	    {"Hello", ZelTextComparison_EndsWith, true, "llo", true},
	    {"Hello", ZelTextComparison_EndsWith, true, "LLO", false},
	    {"Hello", ZelTextComparison_EndsWith, false, "LLO", true},
	    {"Hello", ZelTextComparison_EndsWith, true, "", true},
	    {"lo", ZelTextComparison_EndsWith, true, "Hello", false},
	    {"report.txt", ZelTextComparison_MatchesWildcard, true, "*.txt", true},
	    {"report.txt", ZelTextComparison_MatchesWildcard, true, "*.TXT", false},
	    {"report.txt", ZelTextComparison_MatchesWildcard, false, "*.TXT", true},
	    {"a/b", ZelTextComparison_MatchesWildcard, true, "a*b", true},
	    {"abc", ZelTextComparison_MatchesWildcard, true, "a?c", true},
	    {"abc", ZelTextComparison_MatchesWildcard, true, "[ab]bc", true},
	    {"abc", ZelTextComparison_MatchesWildcard, true, "b*", false},
	    {"", ZelTextComparison_MatchesWildcard, true, "", true},
	    {nullptr, ZelTextComparison_MatchesWildcard, true, nullptr, true},
	    {"a", ZelTextComparison_MatchesWildcard, true, "", false},
	    {"", ZelTextComparison_MatchesWildcard, true, "*", true},
	    {"abc123", ZelTextComparison_MatchesRegEx, true, "[0-9]+$", true},
	    {"abc", ZelTextComparison_MatchesRegEx, true, "B", false},
	    {"abc", ZelTextComparison_MatchesRegEx, false, "B", true},
	    {"abc", ZelTextComparison_MatchesRegEx, true, "^(a|x)b", true},
	    {"", ZelTextComparison_MatchesRegEx, true, "", true},
	    {"a", ZelTextComparison_MatchesRegEx, true, "", false},
	    {nullptr, ZelTextComparison_MatchesRegEx, true, "^$", true},
	    {"abc", (ZelTextComparisonType)9, true, "abc", false},
	    // A text that is not valid UTF-8 equals nothing, also when case does not matter.
	    {"\xC3\x28", ZelTextComparison_Equals, false, "", false},
	    {"\xC3\x28", ZelTextComparison_Equals, false, "\xFF", false},
	    {"", ZelTextComparison_Equals, false, "\xFF", false},
	};
	for (const Case &c : cases)
		EXPECT_EQ(ZelText_compare(c.first, comparison(c.type, c.caseSensitive), c.second), c.expected)
		    << (c.first ? c.first : "NULL") << " / " << c.type << " / " << c.caseSensitive << " / "
		    << (c.second ? c.second : "NULL");
}

TEST(Text, RegularExpressionErrorsAreLogged)
{
	LogCapture log;
	// The unclosed parenthesis makes the expression fail to compile. The caller sees only false,
	// so the log is what separates this from an ordinary mismatch.
	EXPECT_FALSE(ZelText_compare("abc", comparison(ZelTextComparison_MatchesRegEx, true), "a(b"));
	bool found = false;
	for (const std::string &line : log.lines())
		if (line.find("Error compiling regular expression: ") != std::string::npos)
		{
			found = true;
			EXPECT_NE(line.find("type/ZelText"), std::string::npos) << line;
			EXPECT_NE(line.find("ZelText_compare"), std::string::npos) << line;
		}
	EXPECT_TRUE(found);
}

TEST(Text, WildcardLeavesTheThreadLocaleAsItWas)
{
	// Calling uselocale with a zero argument only reports the thread's locale and does not change
	// it.
	locale_t before = uselocale((locale_t)0);
	// Each accented letter is two bytes, so "?t?" matches only if "?" stands for a character
	// instead of a byte.
	EXPECT_TRUE(ZelText_compare("\xC3\xA9t\xC3\xA9", comparison(ZelTextComparison_MatchesWildcard, true), "?t?"));
	EXPECT_EQ(uselocale((locale_t)0), before);

	// A locale the caller set on the thread is neither replaced nor freed.
	locale_t mine = newlocale(LC_ALL_MASK, "C", (locale_t)0);
	ASSERT_NE(mine, (locale_t)0);
	uselocale(mine);
	EXPECT_TRUE(ZelText_compare("abc", comparison(ZelTextComparison_MatchesWildcard, true), "a*"));
	EXPECT_EQ(uselocale((locale_t)0), mine);
	// The earlier locale has to be back in place before mine is freed, because a locale still in
	// use by a thread must not be freed.
	uselocale(before);
	freelocale(mine);
}

TEST(Text, Split)
{
	// A separator at the start or end produces an empty part, which includeEmpty keeps or drops:
	// "," alone gives two empty parts. An empty separator splits the text into characters. An
	// empty text has no parts at all, even when empty parts are wanted.
	struct Case
	{
		const char *text;
		const char *separator;
		bool includeEmpty;
		std::vector<std::string> parts;
	} cases[] = {
	    {"a,b,", ",", true, {"a", "b", ""}},
	    {"a,b,", ",", false, {"a", "b"}},
	    {",a", ",", true, {"", "a"}},
	    {",a", ",", false, {"a"}},
	    {"a,,b", ",", true, {"a", "", "b"}},
	    {"a,,b", ",", false, {"a", "b"}},
	    {"abc", "", true, {"a", "b", "c"}},
	    {"", "", true, {}},
	    {"", ",", true, {}},
	    {"abc", ",", true, {"abc"}},
	    {"a--b--c", "--", false, {"a", "b", "c"}},
	    {",", ",", true, {"", ""}},
	    {"x\xC3\xA9y\xC3\xA9", "\xC3\xA9", true, {"x", "y", ""}},
	};
	for (const Case &c : cases)
	{
		// Starts at 99 so that a count the function failed to write would not pass for a real
		// result.
		size_t count = 99;
		ZelText *parts = ZelText_split(c.text, c.separator, c.includeEmpty, &count);
		// An empty text gives zero parts but still a non-null array; null is kept for unusable
		// input. The assertion also guards the indexing below.
		ASSERT_NE(parts, nullptr);
		ASSERT_EQ(count, c.parts.size()) << c.text << " / " << c.separator;
		for (size_t i = 0; i < count; ++i)
		{
			EXPECT_EQ(std::string(parts[i]), c.parts[i]);
			// The parts and the array are released separately: each text is unowned and gets
			// discarded, then the array itself goes to free.
			ZelText_discard(parts[i], nullptr);
		}
		free(parts);
	}
	size_t count = 99;
	EXPECT_EQ(ZelText_split(nullptr, ",", true, &count), nullptr);
	EXPECT_EQ(count, 0u);
	count = 99;
	EXPECT_EQ(ZelText_split("a,b", nullptr, true, &count), nullptr);
	EXPECT_EQ(count, 0u);
	count = 99;
	EXPECT_EQ(ZelText_split("\xC3\x28", ",", true, &count), nullptr);
	EXPECT_EQ(count, 0u);
	// The count pointer may be null, at least when there is no text to split.
	EXPECT_EQ(ZelText_split(nullptr, ",", true, nullptr), nullptr);
}

TEST(Text, AppendInsertRemoveTrim)
{
	// Null and malformed items are skipped without spoiling the rest, so only "a", "b" and the
	// empty text are joined.
	ZelText items[] = {"a", nullptr, "\xC3\x28", "b", ""};
	Text joined(ZelText_append(items, 5));
	EXPECT_STREQ(joined, "ab");
	// No items at all gives null, whereas the two unusable items below give an empty text.
	EXPECT_EQ(ZelText_append(items, 0), nullptr);
	ZelText nothing[] = {nullptr, "\xC3\x28"};
	Text empty(ZelText_append(nothing, 2));
	EXPECT_STREQ(empty, "");

	// The new text goes in front of the character at the given position, so 2 turns "abc" into
	// "aXbc". Positions below 1 mean the front and those past the end mean the end.
	struct InsertCase
	{
		int32_t position;
		const char *expected;
	} inserts[] = {{2, "aXbc"}, {0, "Xabc"}, {1, "Xabc"}, {-7, "Xabc"}, {4, "abcX"}, {10, "abcX"}, {3, "abXc"}};
	for (const InsertCase &c : inserts)
	{
		Text result(ZelText_insert("abc", c.position, "X"));
		EXPECT_STREQ(result, c.expected) << c.position;
	}
	const char *subject = "abc";
	// With nothing to insert, the subject comes back as the same pointer, and with no subject the
	// new text does. A caller must not treat such a result as a fresh copy.
	EXPECT_EQ(ZelText_insert(subject, 2, nullptr), subject);
	const char *newText = "X";
	EXPECT_EQ(ZelText_insert(nullptr, 2, newText), newText);

	// Removal clips its range as ZelText_substring does. Start 0 with length 2 reaches only
	// position 1 and leaves "bc", while start -3 with length 2 ends before the text and removes
	// nothing.
	struct RemoveCase
	{
		const char *subject;
		int32_t start, length;
		const char *expected;
	} removes[] = {
	    {"abcdef", 2, 3, "aef"}, {"abc", 0, 2, "bc"}, {"abc", 4, 1, "abc"},  {"abc", 2, 0, "abc"},
	    {"abc", 2, 10, "a"},     {nullptr, 1, 1, ""}, {"abc", -3, 2, "abc"}, {"abc", 1, INT32_MAX, ""},
	};
	for (const RemoveCase &c : removes)
	{
		Text result(ZelText_removeAt(c.subject, c.start, c.length));
		EXPECT_STREQ(result, c.expected) << (c.subject ? c.subject : "NULL") << " " << c.start << " " << c.length;
	}

	// Only ASCII white space is trimmed. The no-break space, bytes C2 A0, stays on both sides.
	struct TrimCase
	{
		const char *text;
		const char *expected;
	} trims[] = {
	    {" \t\na b\r\n\v\f", "a b"}, {"   ", ""}, {"", ""}, {"x", "x"}, {"\xC2\xA0x\xC2\xA0", "\xC2\xA0x\xC2\xA0"}};
	for (const TrimCase &c : trims)
	{
		Text result(ZelText_trim(c.text));
		EXPECT_STREQ(result, c.expected);
	}
	EXPECT_EQ(ZelText_trim(nullptr), nullptr);
}

TEST(Text, Replace)
{
	Text simple(ZelText_replace("a-b-c", "-", "+"));
	EXPECT_STREQ(simple, "a+b+c");
	Text removed(ZelText_replace("a-b-c", "-", nullptr));
	EXPECT_STREQ(removed, "abc");
	// Matches are taken from the left without overlapping: four letters hold two pairs, hence
	// "bb".
	Text nonOverlapping(ZelText_replace("aaaa", "aa", "b"));
	EXPECT_STREQ(nonOverlapping, "bb");
	// The replacement contains the searched text. Inserted text is not searched again, or this
	// would not end at "xyz".
	Text longer(ZelText_replace("x", "x", "xyz"));
	EXPECT_STREQ(longer, "xyz");
	Text none(ZelText_replace("abc", "z", "y"));
	EXPECT_STREQ(none, "abc");

	// Canonically equivalent sequences match; case matters.
	std::string subject = std::string("caf") + eCombining + "!";
	Text canonical(ZelText_replace(subject.c_str(), eAcute, "E"));
	EXPECT_STREQ(canonical, "cafE!");
	Text composedSubject(ZelText_replace("caf\xC3\xA9", eCombining, "E"));
	EXPECT_STREQ(composedSubject, "cafE");
	Text caseMatters(ZelText_replace("aA", "a", "b"));
	EXPECT_STREQ(caseMatters, "bA");
	// A base letter followed by a combining mark is one character: "e" alone does not match it.
	Text partial(ZelText_replace(eCombining, "e", "x"));
	EXPECT_STREQ(partial, eCombining);
	Text mixed(ZelText_replace("\xC3\xA9-\xC3\xA9", "-", "+"));
	EXPECT_STREQ(mixed, "\xC3\xA9+\xC3\xA9");

	// Null, empty or malformed search texts and malformed replacements leave the subject alone and
	// return the same pointer. A null replacement differs: it removes the matches, as shown above.
	const char *s = "abc";
	EXPECT_EQ(ZelText_replace(nullptr, "a", "b"), nullptr);
	EXPECT_EQ(ZelText_replace(s, nullptr, "b"), s);
	EXPECT_EQ(ZelText_replace(s, "", "b"), s);
	EXPECT_EQ(ZelText_replace(s, "\xC3\x28", "b"), s);
	EXPECT_EQ(ZelText_replace(s, "a", "\xC3\x28"), s);
}

TEST(Text, ChangeCase)
{
	ZelText lower = ZelText_changeCase("Hello WORLD 1", ZelTextCase_LowercaseAll);
	EXPECT_STREQ(lower, "hello world 1");
	// The heap's description of a text is malloc'ed and must be freed separately from the text it
	// describes.
	char *where = ZelHeap_describe(lower);
	ASSERT_NE(where, nullptr);
	EXPECT_NE(std::string(where).find("processedString"), std::string::npos) << where;
	free(where);
	ZelText_discard(lower, nullptr);

	// Upper case can lengthen a text, as the sharp s becomes "SS". The word and sentence modes
	// also lower the remaining letters, so "ONE!" becomes "One!". The "stra" literal is split
	// because a following "e" would be read as part of the hexadecimal escape.
	struct Case
	{
		const char *text;
		ZelTextCase textCase;
		const char *expected;
	} cases[] = {
	    {"\xC3\x89T\xC3\x89", ZelTextCase_LowercaseAll, "\xC3\xA9t\xC3\xA9"},
	    {"stra\xC3\x9F"
	     "e",
	     ZelTextCase_UppercaseAll, "STRASSE"},
	    {"hello wORLD", ZelTextCase_UppercaseAll, "HELLO WORLD"},
	    {"hello wORLD", ZelTextCase_UppercaseFirstLetterWord, "Hello World"},
	    {"hello world. how are you?", ZelTextCase_UppercaseFirstLetterSentence, "Hello world. How are you?"},
	    {"ONE! TWO? three.", ZelTextCase_UppercaseFirstLetterSentence, "One! Two? Three."},
	    {"\xC3\xA9t\xC3\xA9. \xC3\xA9t\xC3\xA9", ZelTextCase_UppercaseFirstLetterSentence,
	     "\xC3\x89t\xC3\xA9. \xC3\x89t\xC3\xA9"},
	    {"  hello. world", ZelTextCase_UppercaseFirstLetterSentence, "  Hello. World"},
	    {"", ZelTextCase_UppercaseFirstLetterSentence, ""},
	    {"Keep", (ZelTextCase)9, "Keep"},
	};
	for (const Case &c : cases)
	{
		Text result(ZelText_changeCase(c.text, c.textCase));
		EXPECT_STREQ(result, c.expected) << c.text << " " << c.textCase;
	}
	EXPECT_EQ(ZelText_changeCase(nullptr, ZelTextCase_UppercaseAll), nullptr);
}

TEST(Text, Search)
{
	// The result is a position starting at 1, with 0 for not found. The third argument is where
	// the search begins: from position 3 of "aaa" one letter is left, too few for "aa".
	EXPECT_EQ(ZelText_findFirstOccurrence("aaa", "aa", 1), 1u);
	EXPECT_EQ(ZelText_findFirstOccurrence("aaa", "aa", 2), 2u);
	EXPECT_EQ(ZelText_findFirstOccurrence("aaa", "aa", 3), 0u);
	// The last match may overlap an earlier one, so the answer is 2.
	EXPECT_EQ(ZelText_findLastOccurrence("aaa", "aa"), 2u);
	// An empty text is found just past the end, at length plus one: 4 for "abc" and 1 for null.
	EXPECT_EQ(ZelText_findLastOccurrence("abc", ""), 4u);
	EXPECT_EQ(ZelText_findLastOccurrence(nullptr, ""), 1u);
	EXPECT_EQ(ZelText_findLastOccurrence(nullptr, "a"), 0u);
	EXPECT_EQ(ZelText_findFirstOccurrence("abc", nullptr, 1), 1u);
	EXPECT_EQ(ZelText_findFirstOccurrence(nullptr, "a", 1), 0u);
	EXPECT_EQ(ZelText_findFirstOccurrence("ab", "abc", 1), 0u);
	EXPECT_EQ(ZelText_findFirstOccurrence("xyABC", "ABC", 1), 3u);
	EXPECT_EQ(ZelText_findFirstOccurrence("xyABC", "abc", 1), 0u);
	// The clef takes positions 1 and 2, which puts the letter at 3. The literal is split so that
	// "a" is not read as part of the hexadecimal escape.
	EXPECT_EQ(ZelText_findFirstOccurrence("\xF0\x9D\x84\x9E"
	                                      "a",
	                                      "a", 1),
	          3u);                                                       // positions in UTF-16 units
	EXPECT_EQ(ZelText_findFirstOccurrence("x\xEF\xBC\xA1", "A", 1), 2u); // width-insensitive
}

TEST(Text, OtherEncodings)
{
	Text roman(ZelText_makeFromMacRoman("caf\x8E \xA5"));
	EXPECT_STREQ(roman, "caf\xC3\xA9 \xE2\x80\xA2");
	EXPECT_EQ(ZelText_makeFromMacRoman(nullptr), nullptr);

	// 0xD800 is a surrogate and 0x110000 lies above the last code point, U+10FFFF. Each becomes a
	// question mark and the values after them are still converted.
	const uint32_t codePoints[] = {'a', 0xE9, 0x1D11E, 0xD800, 0x110000, 'z'};
	Text fromUtf32(ZelText_makeFromUtf32(codePoints, 6));
	EXPECT_EQ(fromUtf32.str(), std::string("a\xC3\xA9\xF0\x9D\x84\x9E??z"));
	Text empty(ZelText_makeFromUtf32(nullptr, 0));
	EXPECT_STREQ(empty, "");

	size_t count = 0;
	uint32_t *values = ZelText_getUtf32Values("a\xC3\xA9\xF0\x9D\x84\x9E", &count);
	// This count is in code points, so the clef counts once: 3 values, where the UTF-16 length
	// would be 4.
	ASSERT_EQ(count, 3u);
	EXPECT_EQ(values[0], (uint32_t)'a');
	EXPECT_EQ(values[1], 0xE9u);
	EXPECT_EQ(values[2], 0x1D11Eu);
	Text back(ZelText_makeFromUtf32(values, count));
	EXPECT_STREQ(back, "a\xC3\xA9\xF0\x9D\x84\x9E");
	free(values);
	// Set to a wrong value first, to show that the empty text resets the count to 0 as well as
	// returning null.
	count = 5;
	EXPECT_EQ(ZelText_getUtf32Values("", &count), nullptr);
	EXPECT_EQ(count, 0u);
	EXPECT_EQ(ZelText_getUtf32Values("\xC3\x28", &count), nullptr);
	EXPECT_EQ(ZelText_getUtf32Values(nullptr, &count), nullptr);
}

TEST(Text, FormatMeasuresFirst)
{
	EXPECT_EQ(takeMalloc(ZelText_format("%s-%d-%.2f", "a", 42, 1.5)), "a-42-1.50");
	// The 5000 characters make sure that a long result is neither cut nor loses the closing
	// bracket.
	std::string big(5000, 'x');
	EXPECT_EQ(takeMalloc(ZelText_format("<%s>", big.c_str())), "<" + big + ">");
	EXPECT_EQ(takeMalloc(ZelText_format("%s", "")), "");
}

TEST(Text, ModuleDetails)
{
	json_object *js = json_tokener_parse(ZelText__moduleDetails);
	ASSERT_NE(js, nullptr);
	// The title is borrowed from js and is valid only until js is released, so it is checked
	// before that.
	json_object *title = nullptr;
	ASSERT_TRUE(json_object_object_get_ex(js, "title", &title));
	EXPECT_STREQ(json_object_get_string(title), "Text");
	json_object_put(js);
}
