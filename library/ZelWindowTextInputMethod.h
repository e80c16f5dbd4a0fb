// ZelWindowTextInputMethod: composition through an X input method for the
// console's window.
//
// An input method (XOpenIM, as XMODIFIERS names it) and an input context on
// the window. Where the method offers preedit callbacks, the text being
// composed comes through them and is held in the model as its marked text
// (replaced as it changes, the caret where the method puts it); a method
// without them composes in a window of its own. Either way the committed
// text arrives with a key press and is typed like any other. Without an
// input method (or one that cannot make a context) open answers false and
// keys are read as before.
//
// The preedit callbacks are public so that tests feed them preedit records
// without a display. Main thread, like the console.
#pragma once

#include "ZelWindowTextModel.h"

#include <X11/Xlib.h>

#include <functional>
#include <string>

class ZelWindowTextInputMethod
{
  public:
	// The model the composition goes into (borrowed: it outlives this), and
	// what to do after each change of the text, given the first position
	// that changed.
	ZelWindowTextInputMethod(ZelWindowTextModel &model, std::function<void(size_t changedFrom)> changed)
	    : model(model), changed(std::move(changed))
	{
	}
	~ZelWindowTextInputMethod() { close(); }

	// Opens the input method and a context for `window`, taking the
	// program's character locale from the environment; false without one.
	// The window then needs the events in filterEvents() too.
	bool open(Display *display, Window window);
	void close();
	bool isOpen() const { return context != nullptr; }
	long filterEvents() const { return eventMask; }
	void setFocus(bool focused);

	// The text a key press types, as UTF-8, and its keysym; answers
	// XLookupChars, XLookupKeySym, XLookupBoth or XLookupNone. Without a
	// context: the keysym alone.
	int lookup(XKeyEvent &key, std::string *text, KeySym *keysym);
	// Types the committed text in place of the marked text; control
	// characters are left out. False when typing was refused.
	bool commit(const std::string &utf8);

	// The preedit callbacks; the client data is this object.
	static int preeditStart(XIC, XPointer client, XPointer);
	static void preeditDraw(XIC, XPointer client, XPointer call);
	static void preeditCaret(XIC, XPointer client, XPointer call);
	static void preeditDone(XIC, XPointer client, XPointer);
	// The text being composed.
	const std::u32string &preedit() const { return composing; }

  private:
	static void destroyed(XIM, XPointer client, XPointer);
	void show();

	ZelWindowTextModel &model;
	std::function<void(size_t)> changed;
	XIM method = nullptr;
	XIC context = nullptr;
	long eventMask = 0;
	std::u32string composing;
	size_t caret = 0;
};
