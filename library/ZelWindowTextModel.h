// ZelWindowTextModel: what a console text window holds, apart from the
// window: its text, the selection, the rule that lets the user type only at
// the end, the reports of what the user typed (each character, each finished
// word, each finished line), and the layout of the text in lines of a given
// width. Plain C++ with no window system, so that it can be tested alone.
//
// Text is held as Unicode code points; positions and lengths count code
// points. Reported texts are new ZelText values handed to the callbacks,
// held by the model while a callback runs (a callback retains what it keeps).
//
// One thread at a time (the console uses it on the main thread).
#pragma once

#include "ZelText.h"

#include <functional>
#include <string>
#include <vector>

class ZelWindowTextModel
{
  public:
	using Trigger = void (*)(ZelText text);

	const std::u32string &text() const { return characters; }
	std::string textUtf8() const;

	// Appends the text and a line break (before the marked text, if any);
	// NULL appends an empty line. Text that is not valid UTF-8 is refused
	// (false, nothing appended). A caret at the end of the text (or in the
	// marked text) moves along.
	bool appendLine(const char *utf8);
	// Deletes all the text; the selection becomes the empty one at 0.
	void clear();

	// Typing is reported to each function that is given, while enabled.
	void enableTriggers(Trigger typedLine, Trigger typedWord, Trigger typedCharacter);
	void disableTriggers();
	bool triggersEnabled() const { return enabled; }

	// Whether the characters [location, location + length) may be replaced by
	// `replacement`: only at the end of the text (the location plus the length
	// of the input method's marked text, if any, is the text's length). When
	// allowed and triggers are enabled, reports every character of the
	// replacement, and after each space or line break the word, and after
	// each line break the line, that end the text as it stands before the
	// edit (empty words and lines are not reported). Changes nothing.
	bool shouldChangeText(size_t location, size_t length, const std::u32string &replacement, size_t markedLength = 0,
	                      bool hasMarkedText = false);
	// Replaces [location, location + length) by `text` when shouldChangeText
	// allows it; the caret then follows the new text. False when refused.
	bool replace(size_t location, size_t length, const std::u32string &text);
	// Types `typed` in place of the selection.
	bool type(const std::u32string &typed) { return replace(selectionFrom, selectionCount, typed); }

	// The input method's marked text: a composition not yet committed, held
	// in the text at [markedStart, markedStart + markedLength) and shown
	// marked. Setting it replaces the marked text there was (or, starting,
	// goes in place of the selection), only where typing is allowed: at the
	// end of the text. It reports nothing (it is not typed yet), puts the
	// caret at `caret` within it, and answers false, changing nothing, where
	// typing is refused. Unmarking takes the marked text out of the text; a
	// committed text is then typed like any other.
	bool setMarkedText(const std::u32string &marked, size_t caret);
	void unmarkText();
	bool hasMarkedText() const { return marking; }
	size_t markedStart() const { return marking ? markedFrom : selectionFrom; }
	size_t markedLength() const { return marking ? markedCount : 0; }

	// The selection (clamped to the text); its length 0 is the caret.
	size_t selectionStart() const { return selectionFrom; }
	size_t selectionLength() const { return selectionCount; }
	void select(size_t start, size_t length);
	void selectAll() { select(0, characters.size()); }
	std::string selectedText() const;

	// The start of the logical line (after the previous line break) that
	// holds `position`.
	size_t lineStart(size_t position) const;

	// A line of the layout: the characters [start, end) of the text, without
	// the line break that may end it.
	struct Line
	{
		size_t start, end;
		bool operator==(const Line &) const = default;
	};
	// Lays out the text from the logical line holding `from` to the end, in
	// lines at most `width` wide (by the advances `advance` gives), breaking
	// after the last space that fits, or inside a word too long for a line.
	// A text that ends with a line break (or is empty) ends with an empty
	// line.
	std::vector<Line> layout(size_t from, double width, const std::function<double(char32_t)> &advance) const;

	// The character sets of typing: spaces and line breaks end words, line
	// breaks end lines.
	static bool isWhitespaceOrLineBreak(char32_t c);
	static bool isLineBreak(char32_t c);

	// UTF-8 <-> code points; decoding fails on anything that is not valid
	// UTF-8 (overlong forms, surrogates, values above U+10FFFF, truncation).
	static bool decodeUtf8(const char *utf8, size_t length, std::u32string *out);
	static std::string encodeUtf8(const std::u32string &text);

  private:
	void report(Trigger trigger, const std::u32string &text) const;

	std::u32string characters;
	size_t selectionFrom = 0, selectionCount = 0;
	bool marking = false;
	size_t markedFrom = 0, markedCount = 0;
	bool enabled = false;
	Trigger typedLine = nullptr, typedWord = nullptr, typedCharacter = nullptr;
};
