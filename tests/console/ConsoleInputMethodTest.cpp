// The console's input-method composition without a display: preedit records
// fed through the preedit callbacks as an input method sends them (start,
// draws with a caret, done), the marked text they leave in the model, and
// the committed text typed and reported like keys.
#include <gtest/gtest.h>

#include "ZelWindowTextInputMethod.h"

#include <functional>
#include <string>
#include <vector>

namespace
{
std::vector<std::string> reports;

void typedCharacter(ZelText text)
{
	reports.push_back("char " + std::string(text));
}
void typedWord(ZelText text)
{
	reports.push_back("word " + std::string(text));
}

// A preedit draw record with its text in UTF-8 (NULL: a deletion).
struct Draw
{
	XIMText text = {};
	XIMPreeditDrawCallbackStruct record = {};
	std::string bytes;
	bool hasText = false;

	Draw(int caret, int first, int length, const char *utf8, unsigned short characters = 0)
	{
		record.caret = caret;
		record.chg_first = first;
		record.chg_length = length;
		if (!utf8)
			return;
		hasText = true;
		bytes = utf8;
		std::u32string decoded;
		ZelWindowTextModel::decodeUtf8(bytes.data(), bytes.size(), &decoded);
		text.length = characters ? characters : (unsigned short)decoded.size();
	}
	// The record as the callback gets it.
	XPointer call()
	{
		if (hasText)
		{
			text.string.multi_byte = bytes.data();
			record.text = &text;
		}
		return (XPointer)&record;
	}
};

struct Composition
{
	ZelWindowTextModel model;
	std::vector<size_t> changes;
	ZelWindowTextInputMethod method{model, [this](size_t from) { changes.push_back(from); }};

	void start() { ZelWindowTextInputMethod::preeditStart(nullptr, (XPointer)&method, nullptr); }
	void draw(Draw &&d) { draw(d); }
	void draw(Draw &d) { ZelWindowTextInputMethod::preeditDraw(nullptr, (XPointer)&method, d.call()); }
	void moveCaret(XIMCaretDirection direction, int position = 0)
	{
		XIMPreeditCaretCallbackStruct record = {position, direction, XIMIsPrimary};
		ZelWindowTextInputMethod::preeditCaret(nullptr, (XPointer)&method, (XPointer)&record);
	}
	void done() { ZelWindowTextInputMethod::preeditDone(nullptr, (XPointer)&method, nullptr); }

	std::string marked() const
	{
		std::u32string text = model.text().substr(model.markedStart(), model.markedLength());
		return ZelWindowTextModel::encodeUtf8(text);
	}
};
} // namespace

TEST(ConsoleInputMethod, PreeditIsShownMarkedAndReplacedThenCommittedAsTyped)
{
	Composition c;
	c.model.enableTriggers(nullptr, typedWord, typedCharacter);
	c.model.appendLine("hello");
	reports.clear();
	struct Step
	{
		const char *name;
		std::function<void()> action;
		const char *text;
		const char *marked;
		size_t caret; // position in the whole text
		std::vector<std::string> reports;
	} steps[] = {
	    {"start", [&] { c.start(); }, "hello\n", "", 6, {}},
	    {"first syllable, caret after it", [&] { c.draw(Draw(1, 0, 0, "に")); }, "hello\nに", "に", 7, {}},
	    {"second syllable", [&] { c.draw(Draw(2, 1, 0, "ほ")); }, "hello\nにほ", "にほ", 8, {}},
	    {"converted, caret inside", [&] { c.draw(Draw(1, 0, 2, "日本")); }, "hello\n日本", "日本", 7, {}},
	    {"caret to the end", [&] { c.moveCaret(XIMLineEnd); }, "hello\n日本", "日本", 8, {}},
	    {"caret one back", [&] { c.moveCaret(XIMBackwardChar); }, "hello\n日本", "日本", 7, {}},
	    {"output arrives while composing", [&] { c.model.appendLine("out"); }, "hello\nout\n日本", "日本", 11, {}},
	    {"one more character", [&] { c.draw(Draw(3, 2, 0, "語")); }, "hello\nout\n日本語", "日本語", 13, {}},
	    {"the method clears its preedit", [&] { c.draw(Draw(0, 0, 3, nullptr)); }, "hello\nout\n", "", 10, {}},
	    {"and is done", [&] { c.done(); }, "hello\nout\n", "", 10, {}},
	    {"then commits",
	     [&] { c.method.commit("日本語"); },
	     "hello\nout\n日本語",
	     "",
	     13,
	     {"char 日", "char 本", "char 語"}},
	    {"a committed space ends the word",
	     [&] { c.method.commit(" "); },
	     "hello\nout\n日本語 ",
	     "",
	     14,
	     {"char  ", "word 日本語"}},
	};
	for (const Step &step : steps)
	{
		reports.clear();
		step.action();
		EXPECT_EQ(c.model.textUtf8(), step.text) << step.name;
		EXPECT_EQ(c.marked(), step.marked) << step.name;
		EXPECT_EQ(c.model.selectionStart(), step.caret) << step.name;
		EXPECT_EQ(c.model.selectionLength(), 0u) << step.name;
		EXPECT_EQ(reports, step.reports) << step.name;
	}
	EXPECT_FALSE(c.model.hasMarkedText());
}

TEST(ConsoleInputMethod, CommittingReplacesTheMarkedText)
{
	// A method that commits without clearing its preedit first.
	Composition c;
	c.model.enableTriggers(nullptr, nullptr, typedCharacter);
	c.start();
	c.draw(Draw(1, 0, 0, "ka"));
	reports.clear();
	EXPECT_TRUE(c.method.commit("か"));
	EXPECT_EQ(c.model.textUtf8(), "か");
	EXPECT_FALSE(c.model.hasMarkedText());
	EXPECT_EQ(reports, (std::vector<std::string>{"char か"}));
	EXPECT_TRUE(c.method.preedit().empty());
	// Control characters are not typed; nothing to type changes nothing.
	reports.clear();
	EXPECT_FALSE(c.method.commit("\x1b"));
	EXPECT_EQ(c.model.textUtf8(), "か");
	EXPECT_TRUE(reports.empty());
}

TEST(ConsoleInputMethod, RecordsOutOfRangeAreClampedToThePreedit)
{
	Composition c;
	c.start();
	c.draw(Draw(0, 0, 0, "ab"));
	struct Step
	{
		const char *name;
		Draw draw;
		const char *marked;
		size_t caret;
	} steps[] = {
	    {"a change past the end appends", Draw(1000, 99, 5, "c"), "abc", 3},
	    {"a negative start and length insert at 0", Draw(-4, -1, -3, "x"), "xabc", 0},
	    {"a length beyond the end deletes to it", Draw(1, 1, 50, nullptr), "x", 1},
	    {"no more characters than the record counts", Draw(2, 1, 0, "yzw", 2), "xyz", 2},
	};
	for (Step &step : steps)
	{
		c.draw(step.draw);
		EXPECT_EQ(c.marked(), step.marked) << step.name;
		EXPECT_EQ(c.model.selectionStart(), step.caret) << step.name;
	}

	// Wide characters, as some methods send them.
	wchar_t wide[] = {L'ü', L'ß', 0};
	XIMText text = {};
	text.length = 2;
	text.encoding_is_wchar = True;
	text.string.wide_char = wide;
	XIMPreeditDrawCallbackStruct record = {2, 0, 3, &text};
	ZelWindowTextInputMethod::preeditDraw(nullptr, (XPointer)&c.method, (XPointer)&record);
	EXPECT_EQ(c.marked(), "üß");
}

TEST(ConsoleInputMethod, CompositionOnlyAtTheEndOfTheText)
{
	Composition c;
	c.model.appendLine("output");
	c.model.select(0, 3);
	c.start();
	c.draw(Draw(1, 0, 0, "に"));
	EXPECT_EQ(c.model.textUtf8(), "output\n");
	EXPECT_FALSE(c.model.hasMarkedText());
	EXPECT_TRUE(c.changes.empty());

	// With the caret at the end, the composition shows.
	c.model.select(7, 0);
	c.draw(Draw(2, 1, 0, "ほ"));
	EXPECT_EQ(c.model.textUtf8(), "output\nにほ");
	EXPECT_EQ(c.changes, (std::vector<size_t>{7}));
	// Clearing the console drops the marked text with the rest; the next
	// draw shows the composition again.
	c.model.clear();
	EXPECT_FALSE(c.model.hasMarkedText());
	c.draw(Draw(2, 0, 0, ""));
	EXPECT_EQ(c.model.textUtf8(), "にほ");
}
