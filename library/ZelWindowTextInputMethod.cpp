/*
 * Connects a console's text model to the X input method of its window. Text still being composed
 * arrives through the preedit callbacks, which edit `composing` and `caret` and mirror them into
 * the model as marked text; finished text comes out of `lookup` as UTF-8 and enters the model
 * through `commit`. Xlib hands the callbacks the object as their client pointer, so it must stay
 * where it is while the method is open. Each change to the model is followed by `changed`, with
 * the start of the marked text read before the change.
 */
#include "ZelWindowTextInputMethod.h"

#include "ZelLog.h"

#include <X11/Xutil.h>

#include <algorithm>
#include <climits>
#include <cstring>
#include <cwchar>
#include <vector>

namespace
{
// The characters of an input method's text: wide characters, or bytes in
// the locale's encoding (UTF-8 where the locale is). At most `text.length`
// of them, whatever the method sends.
std::u32string charactersOf(const XIMText *text)
{
	std::u32string out;
	if (!text || text->length == 0)
		return out;
	size_t count = text->length;
	if (text->encoding_is_wchar)
	{
		if (!text->string.wide_char)
			return out;
		// Stops at a terminator even when the method announced more characters than it sent.
		for (size_t i = 0; i < count && text->string.wide_char[i]; ++i)
			out.push_back((char32_t)text->string.wide_char[i]);
		return out;
	}
	const char *bytes = text->string.multi_byte;
	if (!bytes)
		return out;
	// `length` counts characters, not bytes, so the search for the terminator is bounded by the
	// most bytes that many characters can take: 3 characters allow 3 * MB_LEN_MAX bytes.
	size_t length = strnlen(bytes, count * MB_LEN_MAX);
	if (!ZelWindowTextModel::decodeUtf8(bytes, length, &out))
	{
		// Bytes that are not UTF-8 are read again in the locale's encoding, from the start, so
		// whatever the first attempt left is dropped.
		out.clear();
		std::mbstate_t state{};
		for (size_t i = 0; i < length;)
		{
			wchar_t c;
			size_t used = std::mbrtowc(&c, bytes + i, length - i, &state);
			// mbrtowc reports invalid or incomplete sequences as (size_t)-1 and -2, both larger
			// than the bytes left; 0 is a terminator. The characters decoded so far are kept.
			if (used == 0 || used > length - i)
				break;
			out.push_back((char32_t)c);
			i += used;
		}
	}
	if (out.size() > count)
		out.resize(count);
	return out;
}

// The preedit callbacks are called with the context, not the method, and
// Xlib takes them all as XIMProcs.
template <typename Callback> XIMProc asProc(Callback *callback)
{
	return (XIMProc)(void (*)())callback;
}

size_t clampTo(long value, size_t limit)
{
	// The sign is tested before the cast, since a negative number would turn into a huge size and
	// end up at the limit: with limit 5, -2 gives 0 and 7 gives 5.
	return value < 0 ? 0 : std::min((size_t)value, limit);
}
} // namespace

bool ZelWindowTextInputMethod::open(Display *display, Window window)
{
	close();
	// Input methods compose in the character locale, which the program's
	// entry takes from the environment before any thread starts: setting it
	// here, with workers running, would race their use of it.
	if (!XSupportsLocale() || !XSetLocaleModifiers(""))
		return false;
	method = XOpenIM(display, nullptr, nullptr, nullptr);
	if (!method)
		return false;
	XIMCallback destroy = {(XPointer)this, destroyed};
	XSetIMValues(method, XNDestroyCallback, &destroy, nullptr);

	XIMStyles *styles = nullptr;
	bool callbacks = false, nothing = false;
	// XGetIMValues returns null on success, otherwise the name of the first value it couldn't get.
	if (!XGetIMValues(method, XNQueryInputStyle, &styles, nullptr) && styles)
	{
		for (unsigned short i = 0; i < styles->count_styles; ++i)
		{
			XIMStyle style = styles->supported_styles[i];
			// Styles must match exactly; one that also asks for a status area or a preedit
			// position is passed over, since nothing here supplies those.
			callbacks |= style == (XIMPreeditCallbacks | XIMStatusNothing);
			nothing |= style == (XIMPreeditNothing | XIMStatusNothing);
		}
		XFree(styles);
	}
	if (callbacks)
	{
		// The nested list holds pointers to these structures, so they have to live until XCreateIC
		// has returned; XFree then releases just the list.
		XICCallback start = {(XPointer)this, preeditStart};
		XIMCallback draw = {(XPointer)this, asProc(preeditDraw)};
		XIMCallback caretMoved = {(XPointer)this, asProc(preeditCaret)};
		XIMCallback done = {(XPointer)this, asProc(preeditDone)};
		XVaNestedList preedit =
		    XVaCreateNestedList(0, XNPreeditStartCallback, &start, XNPreeditDrawCallback, &draw, XNPreeditCaretCallback,
		                        &caretMoved, XNPreeditDoneCallback, &done, nullptr);
		context = XCreateIC(method, XNInputStyle, XIMPreeditCallbacks | XIMStatusNothing, XNClientWindow, window,
		                    XNFocusWindow, window, XNPreeditAttributes, preedit, nullptr);
		XFree(preedit);
	}
	// Also reached when the method offered the callback style but its context couldn't be created.
	if (!context && nothing)
		context = XCreateIC(method, XNInputStyle, XIMPreeditNothing | XIMStatusNothing, XNClientWindow, window,
		                    XNFocusWindow, window, nullptr);
	if (!context)
	{
		ZEL_DEBUG_LOG("The input method offers no style the console can use.");
		close();
		return false;
	}
	// The events the method needs selected on the window in order to filter them; none when it
	// doesn't tell.
	if (XGetICValues(context, XNFilterEvents, &eventMask, nullptr))
		eventMask = 0;
	ZEL_DEBUG_LOG("Input method open, %s.", callbacks ? "composing in the console" : "composing in its own window");
	return true;
}

void ZelWindowTextInputMethod::close()
{
	// Contexts belong to the method, so the context goes first. Null pointers are skipped, which
	// lets `open` call this at any time, also after a failure halfway.
	if (context)
		XDestroyIC(context);
	if (method)
		XCloseIM(method);
	context = nullptr;
	method = nullptr;
	eventMask = 0;
	composing.clear();
	caret = 0;
}

// Only forgets the pointers: destroying or closing them now would touch what Xlib has already
// released. The composition is then ended as if the method had finished it, so no marked text is
// left behind.
void ZelWindowTextInputMethod::destroyed(XIM, XPointer client, XPointer)
{
	// The method went away and took its contexts with it.
	auto *self = (ZelWindowTextInputMethod *)client;
	self->context = nullptr;
	self->method = nullptr;
	self->eventMask = 0;
	preeditDone(nullptr, client, nullptr);
}

void ZelWindowTextInputMethod::setFocus(bool focused)
{
	if (!context)
		return;
	if (focused)
		XSetICFocus(context);
	else
		XUnsetICFocus(context);
}

int ZelWindowTextInputMethod::lookup(XKeyEvent &key, std::string *text, KeySym *keysym)
{
	text->clear();
	*keysym = NoSymbol;
	if (!context)
	{
		// Without a context only the keysym is reported and `text` stays empty.
		char ignored[32];
		XLookupString(&key, ignored, sizeof ignored, keysym, nullptr);
		return *keysym != NoSymbol ? XLookupKeySym : XLookupNone;
	}
	std::vector<char> buffer(64);
	Status status = XLookupNone;
	int length = Xutf8LookupString(context, &key, buffer.data(), (int)buffer.size(), keysym, &status);
	if (status == XBufferOverflow)
	{
		// On overflow the call returns the size it needs and leaves the text to be fetched again:
		// 200 bytes don't fit in 64, so the second call gets 201.
		buffer.resize((size_t)length + 1);
		length = Xutf8LookupString(context, &key, buffer.data(), (int)buffer.size(), keysym, &status);
	}
	if ((status == XLookupChars || status == XLookupBoth) && length > 0)
		text->assign(buffer.data(), (size_t)length);
	return status == XBufferOverflow ? XLookupNone : status;
}

// Ends the composition and types the finished text in its place. Control characters and DEL are
// left out, so "a\r" types just "a". False when the text isn't UTF-8, when nothing is left to type
// and nothing was marked, or when the model refuses the text.
bool ZelWindowTextInputMethod::commit(const std::string &utf8)
{
	std::u32string typed, decoded;
	if (!ZelWindowTextModel::decodeUtf8(utf8.data(), utf8.size(), &decoded))
		return false;
	for (char32_t c : decoded)
		if (c >= 0x20 && c != 0x7f)
			typed.push_back(c);
	if (typed.empty() && !model.hasMarkedText())
		return false;
	// Read before unmarkText, which ends the range it describes.
	size_t from = model.markedStart();
	model.unmarkText();
	composing.clear();
	caret = 0;
	bool typedIt = typed.empty() || model.type(typed);
	// Reported even when the model refused the text, because the mark is gone by then.
	changed(from);
	return typedIt;
}

void ZelWindowTextInputMethod::show()
{
	size_t from = model.markedStart();
	if (!model.setMarkedText(composing, caret))
		return;
	changed(from);
}

int ZelWindowTextInputMethod::preeditStart(XIC, XPointer client, XPointer)
{
	auto *self = (ZelWindowTextInputMethod *)client;
	self->composing.clear();
	self->caret = 0;
	return -1; // no limit on the length
}

void ZelWindowTextInputMethod::preeditDraw(XIC, XPointer client, XPointer call)
{
	auto *self = (ZelWindowTextInputMethod *)client;
	auto *draw = (const XIMPreeditDrawCallbackStruct *)call;
	if (!draw)
		return;
	std::u32string &text = self->composing;
	// `first` is clamped before it is subtracted, so the subtraction can't wrap. With 5 characters
	// composed, a change of 9 from position 3 replaces the last 2.
	size_t first = clampTo(draw->chg_first, text.size());
	size_t length = clampTo(draw->chg_length, text.size() - first);
	// A null text gives no characters, which makes the change a plain deletion.
	text.replace(first, length, charactersOf(draw->text));
	// Clamped to the size after the replacement, as the caret refers to the new text.
	self->caret = clampTo(draw->caret, text.size());
	self->show();
}

void ZelWindowTextInputMethod::preeditCaret(XIC, XPointer client, XPointer call)
{
	auto *self = (ZelWindowTextInputMethod *)client;
	auto *moved = (XIMPreeditCaretCallbackStruct *)call;
	if (!moved)
		return;
	size_t size = self->composing.size();
	switch (moved->direction)
	{
	case XIMAbsolutePosition:
		self->caret = clampTo(moved->position, size);
		break;
	case XIMForwardChar:
		self->caret = std::min(self->caret + 1, size);
		break;
	case XIMBackwardChar:
		self->caret = self->caret > 0 ? self->caret - 1 : 0;
		break;
	case XIMLineStart:
		self->caret = 0;
		break;
	case XIMLineEnd:
		self->caret = size;
		break;
	default:
		break;
	}
	// The method reads the resulting position back from the structure, also for directions that
	// leave the caret alone here.
	moved->position = (int)self->caret;
	self->show();
}

void ZelWindowTextInputMethod::preeditDone(XIC, XPointer client, XPointer)
{
	auto *self = (ZelWindowTextInputMethod *)client;
	self->composing.clear();
	self->caret = 0;
	// After `commit` the mark is already gone, so a done callback that follows it changes nothing.
	if (!self->model.hasMarkedText())
		return;
	size_t from = self->model.markedStart();
	self->model.unmarkText();
	self->changed(from);
}
