// The console text window's functions: a plain window holding one scrolling
// text view in a monospace font, to which its owner appends lines, and which
// can report what the user types at the end of the text: each character,
// each finished word and each finished line, as texts.
//
// ZelWindowText is the window object itself, registered with the heap (new,
// unowned from ZelWindowText_make; ZelRetain and ZelRelease count it; the
// last release destroys it on the main thread). Every function ignores NULL.
//
// Threads: make, enableTriggers, disableTriggers and close wait for the main
// thread (in place when called on it); appendLine queues its work there and
// returns at once, so lines from one thread appear in their order; clear
// waits for the main thread. The typing functions are called on the main
// thread, each with a new text that it retains if it keeps it.
#pragma once

#include "ZelText.h"

typedef void *ZelWindowText;

extern "C"
{
	extern const char ZelWindowText__moduleDetails[];

	typedef void (*ZelWindowTextTrigger)(ZelText text);

	// Makes, shows (fading in, focused) and returns a new console window;
	// NULL without an X server (logged).
	ZelWindowText ZelWindowText_make(void);
	// Typing is reported to each function that is given (any may be NULL).
	void ZelWindowText_enableTriggers(ZelWindowText window, ZelWindowTextTrigger typedLine,
	                                  ZelWindowTextTrigger typedWord, ZelWindowTextTrigger typedCharacter);
	void ZelWindowText_disableTriggers(ZelWindowText window);
	// Appends a copy of the text and a line break (NULL: an empty line); text
	// that is not UTF-8 is refused with a warning.
	void ZelWindowText_appendLine(ZelWindowText window, const char *text);
	void ZelWindowText_clear(ZelWindowText window);
	// Fades the window out (at once in full screen) and closes it; the window
	// is held until it has closed.
	void ZelWindowText_close(ZelWindowText window);
	// The heap's deallocator.
	void ZelWindowText_destroy(void *window);
}
