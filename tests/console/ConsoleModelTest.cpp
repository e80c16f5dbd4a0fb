// The console's model without a window: typing only at the end and its
// reports by character, word and line, the UTF-8 check, the selection and
// the layout in lines.
#include <gtest/gtest.h>

#include "ZelWindowTextModel.h"

#include <string>
#include <vector>

namespace
{
// The callbacks receive nothing but the text, so what they see has to go into a list outside the
// test. The prefix each one adds lets a single sequence check the order across all three kinds.
std::vector<std::string> reports;

void typedLine(ZelText text)
{
	reports.push_back("line " + std::string(text));
}
void typedWord(ZelText text)
{
	reports.push_back("word " + std::string(text));
}
void typedCharacter(ZelText text)
{
	reports.push_back("char " + std::string(text));
}

// Empties the shared list as well, so reports from an earlier test cannot leak into the next one.
ZelWindowTextModel reportingModel()
{
	reports.clear();
	ZelWindowTextModel model;
	model.enableTriggers(typedLine, typedWord, typedCharacter);
	return model;
}
} // namespace

TEST(ConsoleModel, TypingReportsCharactersWordsAndLinesInOrder)
{
	ZelWindowTextModel model = reportingModel();
	for (const char32_t *key : {U"x", U"y", U" ", U"z", U"\n"})
		EXPECT_TRUE(model.type(key));
	// A separator is first reported as a character, then ends the word, and a newline ends the
	// line after that. The last key here therefore gives three reports: the newline, the word "z"
	// and the line "xy z".
	EXPECT_EQ(reports, (std::vector<std::string>{"char x", "char y", "char  ", "word xy", "char z", "char \n", "word z",
	                                             "line xy z"}));
	EXPECT_EQ(model.textUtf8(), "xy z\n");

	// Separators in a row report no empty word or line.
	reports.clear();
	for (const char32_t *key : {U" ", U" ", U"\n"})
		model.type(key);
	// The line consists of the two spaces just typed, so its report has three spaces: one from the
	// prefix and two from the text.
	EXPECT_EQ(reports, (std::vector<std::string>{"char  ", "char  ", "char \n", "line   "}));

	// A pasted text is examined as the text stood before it: every separator
	// reports the word and line that ended it then.
	model = reportingModel();
	model.type(U"ab");
	reports.clear();
	model.type(U"c d\n");
	// Before the paste the text was "ab", so the space and the newline both report "ab", and
	// neither "abc" nor "d" appears as a word.
	EXPECT_EQ(reports,
	          (std::vector<std::string>{"char c", "char  ", "word ab", "char d", "char \n", "word ab", "line ab"}));
}

TEST(ConsoleModel, OnlyTheEndOfTheTextCanBeEdited)
{
	ZelWindowTextModel model = reportingModel();
	model.appendLine("hello");
	reports.clear();
	struct Case
	{
		const char *name;
		size_t location, length, marked;
		bool allowed;
	};
	// The text is "hello\n", six characters, so 6 is the end. With 2 marked characters the
	// editable part starts at 6 - 2 = 4, which is why replacing 4 to 6 is allowed there and
	// replacing only the last character without marked text is not.
	const Case cases[] = {
	    {"in the middle", 2, 0, 0, false}, {"replacing the last character", 5, 1, 0, false},
	    {"at the end", 6, 0, 0, true},     {"at the start of marked text that runs to the end", 4, 2, 2, true},
	    {"past the end", 7, 0, 0, false},
	};
	for (const Case &c : cases)
		EXPECT_EQ(model.shouldChangeText(c.location, c.length, U"q", c.marked), c.allowed) << c.name;

	reports.clear();
	model.select(2, 0);
	EXPECT_FALSE(model.type(U"q")) << "typing with the caret in the middle";
	model.select(1, 2);
	EXPECT_FALSE(model.type(U"q")) << "typing over a selection in the middle";
	model.select(5, 0);
	// This would remove the newline at index 5. Erasing falls under the same rule as typing, even
	// though its range reaches the end.
	EXPECT_FALSE(model.replace(5, 1, U"")) << "erasing before the end";
	EXPECT_EQ(model.textUtf8(), "hello\n");
	EXPECT_TRUE(reports.empty());

	// Allowed without a report: nothing typed, or marked text being composed.
	EXPECT_TRUE(model.shouldChangeText(6, 0, U""));
	EXPECT_TRUE(model.shouldChangeText(6, 0, U"x", 0, true));
	EXPECT_TRUE(reports.empty());

	// Without triggers the rule holds and nothing is reported.
	model.disableTriggers();
	EXPECT_FALSE(model.shouldChangeText(0, 0, U"x"));
	EXPECT_TRUE(model.shouldChangeText(6, 0, U"x y\n"));
	EXPECT_TRUE(reports.empty());
}

TEST(ConsoleModel, TypedCharactersBeyondTheBasicPlaneAreReportedWhole)
{
	ZelWindowTextModel model = reportingModel();
	model.type(U"\U0001F600\u00e9");
	// The first character takes four bytes in UTF-8 and the second two, yet each gives exactly one
	// report.
	EXPECT_EQ(reports, (std::vector<std::string>{"char \xF0\x9F\x98\x80", "char \xC3\xA9"}));
	// Other spaces end words too.
	reports.clear();
	// U+3000 is the ideographic space, three bytes in UTF-8. It is reported as a character and
	// then closes the word made of the two characters before it.
	model.type(U"\u3000");
	EXPECT_EQ(reports, (std::vector<std::string>{"char \xE3\x80\x80", "word \xF0\x9F\x98\x80\xC3\xA9"}));
}

TEST(ConsoleModel, AppendedTextMustBeUtf8)
{
	struct Case
	{
		const char *name;
		const char *text;
		bool taken;
	};
	// The refused sequences follow the usual UTF-8 limits: C0 AF would decode to U+002F, which
	// fits in one byte, ED A0 80 to U+D800, and F4 90 80 80 to U+110000, one past the last code
	// point.
	const Case cases[] = {
	    {"ASCII", "plain", true},
	    {"two, three and four bytes", "h\xC3\xA9llo \xE2\x82\xAC \xF0\x9F\x98\x80", true},
	    {"a stray continuation byte", "a\x80", false},
	    {"an invalid lead byte", "\xFF", false},
	    {"an overlong slash", "\xC0\xAF", false},
	    {"a surrogate", "\xED\xA0\x80", false},
	    {"above U+10FFFF", "\xF4\x90\x80\x80", false},
	    {"truncated", "\xE2\x82", false},
	};
	for (const Case &c : cases)
	{
		ZelWindowTextModel model;
		EXPECT_EQ(model.appendLine(c.text), c.taken) << c.name;
		// A refused line leaves nothing behind, not even its newline.
		EXPECT_EQ(model.textUtf8(), c.taken ? std::string(c.text) + "\n" : "") << c.name;
	}
	ZelWindowTextModel model;
	EXPECT_TRUE(model.appendLine(nullptr));
	EXPECT_EQ(model.textUtf8(), "\n");

	// A caret at the end follows appended lines; one elsewhere stays.
	EXPECT_EQ(model.selectionStart(), 1u);
	model.select(0, 0);
	model.appendLine("x");
	EXPECT_EQ(model.selectionStart(), 0u);
}

TEST(ConsoleModel, SelectionIsClampedAndCopiedAsUtf8)
{
	ZelWindowTextModel model;
	model.appendLine("caf\xC3\xA9 au lait");
	// Positions count characters, not bytes: the é at index 3 is one position although it takes
	// two bytes.
	model.select(2, 3);
	EXPECT_EQ(model.selectedText(), "f\xC3\xA9 ");
	// The text has 13 characters, so a length of 100 from 10 is cut to 3.
	model.select(10, 100);
	EXPECT_EQ(model.selectionStart(), 10u);
	EXPECT_EQ(model.selectionLength(), 3u) << "\"it\\n\"";
	model.select(100, 1);
	EXPECT_EQ(model.selectionStart(), model.text().size());
	EXPECT_EQ(model.selectionLength(), 0u);
	model.selectAll();
	EXPECT_EQ(model.selectedText(), "caf\xC3\xA9 au lait\n");
	model.clear();
	EXPECT_TRUE(model.text().empty());
	EXPECT_EQ(model.selectionLength(), 0u);
}

TEST(ConsoleModel, LayoutBreaksAfterSpacesAndInsideLongWords)
{
	using Line = ZelWindowTextModel::Line;
	// With each character one unit wide, the widths below are simply numbers of characters.
	auto oneEach = [](char32_t) { return 1.0; };
	struct Case
	{
		const char *name;
		const char *text;
		double width;
		std::vector<Line> lines;
	};
	// A Line holds a start and an end that is not included, and the newline belongs to neither
	// neighbour: "ab\n" gives {0, 2} and the empty line {3, 3}. In "hello world" at width 8,
	// "hello wo" would fit, so the break goes after the space at index 5 and the next line starts
	// at 6. A line takes at least one character even at width 0.5, otherwise the layout could not
	// advance.
	const Case cases[] = {
	    {"empty", "", 10, {{0, 0}}},
	    {"one short line", "ab\n", 10, {{0, 2}, {3, 3}}},
	    {"no final break", "ab\ncd", 10, {{0, 2}, {3, 5}}},
	    {"after the last space that fits", "hello world\n", 8, {{0, 6}, {6, 11}, {12, 12}}},
	    {"inside a long word", "abcdefghij", 4, {{0, 4}, {4, 8}, {8, 10}}},
	    {"empty lines", "\n\n", 4, {{0, 0}, {1, 1}, {2, 2}}},
	    {"narrower than one character", "ab", 0.5, {{0, 1}, {1, 2}}},
	};
	for (const Case &c : cases)
	{
		ZelWindowTextModel model;
		std::u32string text;
		ASSERT_TRUE(ZelWindowTextModel::decodeUtf8(c.text, strlen(c.text), &text));
		model.enableTriggers(nullptr, nullptr, nullptr);
		// Typed, not appended, because appendLine would add a newline that cases such as "ab\ncd"
		// must not have.
		model.type(text);
		EXPECT_EQ(model.layout(0, c.width, oneEach), c.lines) << c.name;
	}

	// From a position on, the lines of its logical line and those after.
	ZelWindowTextModel model;
	model.appendLine("first");
	model.appendLine("second");
	// "first\n" fills 0 to 5, so position 8 lies in the line that starts at 6. The layout begins
	// there, not at 8.
	EXPECT_EQ(model.lineStart(8), 6u);
	EXPECT_EQ(model.layout(8, 10, oneEach), (std::vector<Line>{{6, 12}, {13, 13}}));
}
