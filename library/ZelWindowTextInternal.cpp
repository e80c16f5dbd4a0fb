// The console window's view on X11: layout and drawing with Xft into a back
// buffer, the scroll bar, selection with the pointer, keys, the clipboard
// (the CLIPBOARD selection, served as UTF-8), the context menu and the input
// method's composition (shown underlined as the model's marked text).
//
// Every change marks the view for drawing; drawing, flushing and handling
// the events Xlib has already read happen together at the end of each piece
// of main-thread work (settle), so the reader thread, which only watches the
// socket, never misses an event that Xlib read meanwhile.
#include "ZelWindowTextInternal.h"

#include "ZelDispatch.h"
#include "ZelGraphicsWindow.h"
#include "ZelLog.h"
#include "ZelNativeWindow.h"
#include "ZelRules.h"
#include "ZelThread.h"
#include "ZelTypeCommon.h"
#include "ZelWindowTextInputMethod.h"
#include "ZelX11.h"

#include <X11/Xatom.h>
#include <X11/Xft/Xft.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/keysym.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <map>
#include <cstring>
#include <poll.h>
#include <pthread.h>
#include <thread>

// Reads X events on one thread and acts on them on another: the reader thread polls the
// connection's socket and posts to the main queue, where settle passes the waiting events to
// handle. Handlers change the text model, the laid-out lines, the scroll offset or the selection
// anchor and set needsDraw, so a batch of events ends in one drawing. Public methods that change
// the view work on the same state on the main thread and finish with settle, or with settleSoon
// for appended lines. Focus and close events call back into the owner, whose own settle calls then
// return at once because one is running. The reader must be stopped before the display, window and
// font it depends on are released.
ZEL_MODULE_DETAILS(ZelWindowTextInternal, "{\"title\":\"ZelWindowTextInternal\","
                                          "\"dependencies\":[\"AppKit.framework\",\"ZelWindow\"]}")

namespace
{
// Layout, hit testing and drawing share this inset, and contentHeight counts it twice, above and
// below the text.
const int padding = 4; // between the text and the window's left edge
const int scrollBarWidth = 14;
const double scrollLines = 3; // per wheel step
const char *const fontName = "monospace:size=10";

// The code point a key types, or 0.
char32_t typedCodePoint(KeySym keysym)
{
	// These two come before the ranges because their keysyms lie outside them; a later commit of
	// the same key's text would drop the control character.
	if (keysym == XK_Return || keysym == XK_KP_Enter)
		return U'\n';
	if (keysym == XK_Tab)
		return U'\t';
	// In these two ranges a Latin-1 keysym equals its code point, so no table is needed.
	if ((keysym >= 0x20 && keysym <= 0x7e) || (keysym >= 0xa0 && keysym <= 0xff))
		return (char32_t)keysym;
	// X encodes other Unicode characters as 0x01000000 plus the code point: keysym 0x010020ac
	// gives 0x20ac. Keysyms outside these ranges, such as the arrow keys, give 0 and type nothing
	// here.
	if (keysym >= 0x01000100 && keysym <= 0x0110ffff)
		return (char32_t)(keysym & 0xffffff);
	return 0;
}
} // namespace

// The state behind one window. It must be owned by a shared_ptr, since work posted to the main
// queue holds a weak_ptr to it and does nothing if the view is gone by then.
struct ZelWindowTextInternal::View : std::enable_shared_from_this<View>
{
	// Plain back pointer: the owner holds this view, so an owning pointer here would keep both
	// alive.
	ZelWindowTextInternal *owner = nullptr;
	Display *display = nullptr;
	Window window = 0, popup = 0;
	// Pixmap the text is painted into before it is copied to the window; ensureBuffer replaces it
	// when its size no longer matches the window's.
	Pixmap buffer = 0;
	int bufferWidth = 0, bufferHeight = 0;
	XftDraw *draw = nullptr;
	XftFont *font = nullptr;
	XftColor textColor{}, backgroundColor{}, selectionColor{}, barColor{}, thumbColor{}, disabledColor{};
	std::map<std::string, Atom> atoms;
	int width = 400, height = 600;
	// needsDraw stays set while the window is unmapped, so changes made meanwhile appear once it
	// is mapped. alive turns false when the connection is lost or the owner is destroyed, and
	// settling guards against a settle inside a settle.
	bool visible = false, focused = false, wantsFocus = false, needsDraw = true, alive = true, settling = false;
	// True while a settle block waits in the main queue, so a burst of appended lines posts one
	// block.
	bool settleQueued = false;
	double alpha = 1;

	ZelWindowTextModel model;
	// Declared after the model it borrows: members are destroyed in reverse order, so the input
	// method goes first.
	std::unique_ptr<ZelWindowTextInputMethod> inputMethod;
	// Visual lines after wrapping, in order of their start positions. relayoutFrom depends on that
	// order when it drops lines from the back.
	std::vector<ZelWindowTextModel::Line> lines;
	// Widths in pixels by code point. They stay valid because the font is set once in create.
	std::map<char32_t, double> advances;
	// Pixels of content above the window's top edge, kept between 0 and maximumScroll().
	double scroll = 0;

	// Pointer: a selection being dragged, or the scroll bar's thumb.
	bool selecting = false, draggingThumb = false;
	// The end of the selection that stays put while the other end moves; caretEnd compares it with
	// the selection's start to find the moving end.
	size_t anchor = 0;
	// How far below the thumb's top it was grabbed, so that it doesn't jump to the pointer when a
	// drag begins.
	double thumbGrab = 0;
	Time lastClickTime = 0;
	int lastClickX = 0, lastClickY = 0, clickCount = 0;

	// The clipboard's content while this window owns it.
	std::string clipboard;

	// The context menu: its items and the one under the pointer.
	struct MenuItem
	{
		const char *title;
		std::function<void()> action;
		bool enabled;
	};
	std::vector<MenuItem> menuItems;
	int menuHighlight = -1;

	// The application's menu while this window has the focus.
	ZelAppMenu oldMenu;
	// Tells whether oldMenu holds the menu to put back; without it a second focus gain would save
	// this window's own menu as the old one.
	bool menuInstalled = false;

	// The reader thread.
	std::thread reader;
	// Atomic because the main thread sets it while the reader thread tests it.
	std::atomic<bool> stopping{false};
	// Signalled once the main thread has settled for the reader, which holds back its next poll
	// until then.
	dispatch_semaphore_t handled = dispatch_semaphore_create(0);

	~View() { dispatch_release(handled); }

	// Interning a name costs a round trip to the server, so results are kept. False creates the
	// atom if the server doesn't know it yet.
	Atom atom(const char *name)
	{
		auto found = atoms.find(name);
		if (found != atoms.end())
			return found->second;
		return atoms[name] = XInternAtom(display, name, False);
	}

	int lineHeight() const { return font->ascent + font->descent; }
	// The width lines wrap at: a 400 pixel window leaves 400 - 14 - 8 = 378. The floor of 1 keeps
	// layout from getting zero or a negative width in a very narrow window.
	int textWidth() const { return std::max(1, width - scrollBarWidth - 2 * padding); }
	double contentHeight() const { return (double)lines.size() * lineHeight() + 2 * padding; }
	// Zero when the content fits, which also pins the scroll offset to the top.
	double maximumScroll() const { return std::max(0.0, contentHeight() - height); }

	// Width of one character, measured once. A tab is measured as a space and counts as four of
	// them, whatever its column, so layout, drawing and hit testing agree on it.
	double advance(char32_t c)
	{
		auto found = advances.find(c);
		if (found != advances.end())
			return found->second;
		XGlyphInfo info;
		FcChar32 glyph = c == U'\t' ? U' ' : (FcChar32)c;
		XftTextExtents32(display, font, &glyph, 1, &info);
		double value = c == U'\t' ? info.xOff * 4.0 : info.xOff;
		return advances[c] = value;
	}

	// --- layout and scrolling

	void relayoutFrom(size_t position)
	{
		// Lays out again from the start of the line holding the change; earlier lines are kept as
		// they are. Because `lines` is sorted, popping from the back removes exactly those that
		// start at or after this point.
		size_t start = model.lineStart(position);
		while (!lines.empty() && lines.back().start >= start)
			lines.pop_back();
		std::vector<ZelWindowTextModel::Line> tail =
		    model.layout(start, textWidth(), [this](char32_t c) { return advance(c); });
		lines.insert(lines.end(), tail.begin(), tail.end());
		// Removed text can leave the old offset past the new end, so it is clamped after the lines
		// are in place.
		scroll = std::clamp(scroll, 0.0, maximumScroll());
		needsDraw = true;
	}
	void relayout()
	{
		lines.clear();
		relayoutFrom(0);
	}
	// The cast drops fractions, so less than a pixel from the end counts as being there. Content
	// shorter than the window counts as scrolled to the end at offset 0.
	bool isScrolledToEnd() const { return (int)(scroll + height - std::max(contentHeight(), (double)height)) == 0; }
	void scrollTo(double offset)
	{
		scroll = std::clamp(offset, 0.0, maximumScroll());
		needsDraw = true;
	}

	// The visual line holding a text position (the last one it may end).
	size_t lineOf(size_t position) const
	{
		for (size_t i = 0; i < lines.size(); ++i)
			if (position >= lines[i].start &&
			    (position < lines[i].end || i + 1 == lines.size() || lines[i + 1].start > position))
				return i;
		return lines.empty() ? 0 : lines.size() - 1;
	}
	void scrollToPosition(size_t position)
	{
		// Scrolls just far enough to show the whole line, with the padding as margin, and leaves
		// the offset alone if the line is already in view.
		double top = padding + (double)lineOf(position) * lineHeight();
		if (top < scroll)
			scrollTo(top - padding);
		else if (top + lineHeight() > scroll + height)
			scrollTo(top + lineHeight() + padding - height);
	}

	// The text position at a point of the view.
	size_t positionAt(int x, int y)
	{
		if (lines.empty())
			return 0;
		// Points above the text go to the first line and points below it to the last, so a drag
		// that leaves the window still gives a valid position.
		double row = (y + scroll - padding) / lineHeight();
		size_t index = row < 0 ? 0 : std::min(lines.size() - 1, (size_t)row);
		const ZelWindowTextModel::Line &line = lines[index];
		double left = padding;
		const std::u32string &text = model.text();
		for (size_t i = line.start; i < line.end; ++i)
		{
			double w = advance(text[i]);
			// The nearer edge of the character wins. With a character 8 pixels wide at x 4, a
			// point at 7 answers the position before it and a point at 9 the one after it.
			if (x < left + w / 2)
				return i;
			left += w;
		}
		return line.end;
	}

	// --- drawing

	// A colour given as 0xRRGGBB.
	bool allocateColor(uint32_t rgb, XftColor *color)
	{
		// Multiplying by 0x101 repeats the byte, spreading 8 bits over the full 16-bit range: 0xd5
		// becomes 0xd5d5 and 0xff becomes 0xffff.
		XRenderColor value = {(unsigned short)(((rgb >> 16) & 0xff) * 0x101),
		                      (unsigned short)(((rgb >> 8) & 0xff) * 0x101), (unsigned short)((rgb & 0xff) * 0x101),
		                      0xffff};
		return XftColorAllocValue(display, DefaultVisual(display, DefaultScreen(display)),
		                          DefaultColormap(display, DefaultScreen(display)), &value, color);
	}

	void ensureBuffer()
	{
		if (buffer && bufferWidth == width && bufferHeight == height)
			return;
		// The XftDraw is bound to the old pixmap, so it goes before that pixmap is freed.
		if (draw)
			XftDrawDestroy(draw);
		if (buffer)
			XFreePixmap(display, buffer);
		int screen = DefaultScreen(display);
		buffer =
		    XCreatePixmap(display, window, (unsigned)width, (unsigned)height, (unsigned)DefaultDepth(display, screen));
		draw = XftDrawCreate(display, buffer, DefaultVisual(display, screen), DefaultColormap(display, screen));
		bufferWidth = width;
		bufferHeight = height;
	}

	// Paints the whole view into the buffer and copies it over in one step, so half-drawn content
	// doesn't reach the screen.
	void drawText()
	{
		ensureBuffer();
		XftDrawRect(draw, &backgroundColor, 0, 0, (unsigned)width, (unsigned)height);
		const std::u32string &text = model.text();
		size_t selectionFrom = model.selectionStart(), selectionTo = selectionFrom + model.selectionLength();
		size_t markedFrom = model.markedStart(), markedTo = markedFrom + model.markedLength();
		size_t first = (size_t)std::max(0.0, (scroll - padding) / lineHeight());
		for (size_t index = first; index < lines.size(); ++index)
		{
			int top = (int)std::lround(padding + (double)index * lineHeight() - scroll);
			if (top > height)
				break;
			const ZelWindowTextModel::Line &line = lines[index];
			double x = padding;
			for (size_t i = line.start; i < line.end; ++i)
			{
				double w = advance(text[i]);
				// The selection is filled before the glyph is drawn, or it would cover the text.
				if (i >= selectionFrom && i < selectionTo)
					XftDrawRect(draw, &selectionColor, (int)x, top, (unsigned)std::ceil(w), (unsigned)lineHeight());
				if (text[i] != U'\t' && text[i] != U' ')
				{
					// Characters are drawn one by one at the x summed from advance(), so what is
					// seen matches the wrapping and positionAt.
					FcChar32 glyph = text[i];
					XftDrawString32(draw, &textColor, font, (int)x, top + font->ascent, &glyph, 1);
				}
				// A one-pixel line just below the baseline underlines text still being composed.
				if (i >= markedFrom && i < markedTo)
					XftDrawRect(draw, &textColor, (int)x, top + font->ascent + 1, (unsigned)std::ceil(w), 1);
				x += w;
			}
			// The caret, at the end of the line that holds it.
			size_t caret = model.selectionStart();
			// lineOf decides, so a position where a long line wraps shows its caret on one line
			// and not on both.
			if (focused && model.selectionLength() == 0 && lineOf(caret) == index)
			{
				double caretX = padding;
				for (size_t i = line.start; i < caret && i < line.end; ++i)
					caretX += advance(text[i]);
				XftDrawRect(draw, &textColor, (int)caretX, top, 1, (unsigned)lineHeight());
			}
		}
		// The scroll bar: its track and its thumb.
		int barX = width - scrollBarWidth;
		XftDrawRect(draw, &barColor, barX, 0, scrollBarWidth, (unsigned)height);
		int thumbTop, thumbHeight;
		thumbGeometry(&thumbTop, &thumbHeight);
		XftDrawRect(draw, &thumbColor, barX + 3, thumbTop, scrollBarWidth - 6, (unsigned)thumbHeight);
		XCopyArea(display, buffer, window, DefaultGC(display, DefaultScreen(display)), 0, 0, (unsigned)width,
		          (unsigned)height, 0, 0);
	}

	// Sizes the thumb by the share of the content in view, at least 20 pixels, and places it by
	// the share scrolled. A height of 600 and content of 2400 give a thumb of 150; at scroll 900
	// of 1800 its top is (600 - 150) * 900 / 1800 = 225.
	void thumbGeometry(int *top, int *size) const
	{
		double content = std::max(contentHeight(), (double)height);
		*size = std::max(20, (int)std::lround(height * height / content));
		double range = maximumScroll();
		*top = range > 0 ? (int)std::lround((height - *size) * scroll / range) : 0;
	}

	void drawMenu()
	{
		if (!popup)
			return;
		int screen = DefaultScreen(display);
		XftDraw *menuDraw =
		    XftDrawCreate(display, popup, DefaultVisual(display, screen), DefaultColormap(display, screen));
		// The row height, the width of 160 and the one-pixel top margin must match openMenu and
		// menuItemAt, or the highlighted row won't be the one that is clicked.
		int itemHeight = lineHeight() + 6;
		XftDrawRect(menuDraw, &barColor, 0, 0, 160, (unsigned)(itemHeight * menuItems.size() + 2));
		for (size_t i = 0; i < menuItems.size(); ++i)
		{
			int top = 1 + (int)i * itemHeight;
			if ((int)i == menuHighlight && menuItems[i].enabled)
				XftDrawRect(menuDraw, &selectionColor, 1, top, 158, (unsigned)itemHeight);
			std::u32string title;
			ZelWindowTextModel::decodeUtf8(menuItems[i].title, strlen(menuItems[i].title), &title);
			XftDrawString32(menuDraw, menuItems[i].enabled ? &textColor : &disabledColor, font, 10,
			                top + 3 + font->ascent, (const FcChar32 *)title.data(), (int)title.size());
		}
		XftDrawDestroy(menuDraw);
	}

	// Draws what changed, sends it, and handles the events Xlib has read.
	void settle()
	{
		// Handlers reach this again through the owner's methods, such as orderOut on a close
		// request. The running settle then finishes the work; a nested one would handle events in
		// the middle of another.
		if (!alive || settling)
			return;
		settling = true;
		settleNow();
		settling = false;
	}
	// Settles once the main queue's work queued so far has run: lines
	// appended in a burst are drawn once.
	void settleSoon()
	{
		if (settleQueued)
			return;
		settleQueued = true;
		std::weak_ptr<View> weak = weak_from_this();
		dispatch_async(dispatch_get_main_queue(),
		               [weak]
		               {
			               if (auto view = weak.lock())
			               {
				               // Reset before settling, so lines appended from here on can queue a
				               // new block.
				               view->settleQueued = false;
				               view->settle();
			               }
		               });
	}
	void settleNow()
	{
		// XPending sends buffered requests and reads the socket, so events that arrive because of
		// a handler's own requests are taken here too.
		for (int round = 0; round < 100 && XPending(display); ++round)
			while (XPending(display))
			{
				XEvent event;
				XNextEvent(display, &event);
				handle(event);
				if (!alive)
					return;
			}
		// Drawing waits until the events are handled, so a run of motion or resize events costs
		// one painting of the final state.
		if (needsDraw && visible)
		{
			drawText();
			drawMenu();
			needsDraw = false;
		}
		XFlush(display);
	}

	// --- typing and the selection

	void type(const std::u32string &typed)
	{
		// A refused edit leaves the text alone, so there is nothing to lay out.
		if (!model.type(typed))
			return;
		// The caret now stands after the typed text, so the change began that many characters
		// earlier: one character typed with the caret ending at 21 means layout from 20.
		relayoutFrom(model.selectionStart() - typed.size());
		scrollToPosition(model.selectionStart());
	}

	// Backspace and Delete: the selection, or one character before or after
	// the caret, asked like any other edit (so refused away from the end).
	void erase(bool forward)
	{
		size_t from = model.selectionStart(), count = model.selectionLength();
		if (count == 0)
		{
			// At the text's edge there is no character in that direction to remove.
			if (forward ? from >= model.text().size() : from == 0)
				return;
			count = 1;
			if (!forward)
				--from;
		}
		if (model.replace(from, count, U""))
			relayoutFrom(from);
	}

	void moveCaret(size_t position, bool extend)
	{
		// Callers may pass one past the end, as the Right key does with caret + 1.
		position = std::min(position, model.text().size());
		if (extend)
		{
			size_t a = anchor;
			// select takes a start and a length, so a backward selection is turned round: anchor
			// 10 and position 4 select 6 characters from 4.
			model.select(std::min(a, position), a > position ? a - position : position - a);
		}
		else
		{
			anchor = position;
			model.select(position, 0);
		}
		scrollToPosition(position);
		needsDraw = true;
	}

	// The end of the selection that the keys move. With the anchor at 4 and a selection of 4 to 10
	// it is 10; with the anchor at 10 it is 4.
	size_t caretEnd() const
	{
		size_t start = model.selectionStart();
		return anchor == start ? start + model.selectionLength() : start;
	}

	void selectWordAt(size_t position)
	{
		const std::u32string &text = model.text();
		// Widens both ways up to whitespace or a line break. A position with whitespace on both
		// sides gives an empty selection, which is a plain caret.
		size_t from = position, to = position;
		while (from > 0 && !ZelWindowTextModel::isWhitespaceOrLineBreak(text[from - 1]))
			--from;
		while (to < text.size() && !ZelWindowTextModel::isWhitespaceOrLineBreak(text[to]))
			++to;
		anchor = from;
		model.select(from, to - from);
		needsDraw = true;
	}

	void copy()
	{
		if (model.selectionLength() == 0)
			return;
		// The text is copied now because X hands a selection over when another program asks for
		// it, and the model may have changed by then.
		clipboard = model.selectedText();
		XSetSelectionOwner(display, atom("CLIPBOARD"), window, CurrentTime);
		// XSetSelectionOwner reports no result, so the owner is asked for to learn whether the
		// claim took effect.
		if (XGetSelectionOwner(display, atom("CLIPBOARD")) != window)
			ZEL_LOG("Warning: The console couldn't take the clipboard.");
	}

	void answerSelectionRequest(const XSelectionRequestEvent &request)
	{
		XSelectionEvent reply = {};
		reply.type = SelectionNotify;
		reply.display = request.display;
		reply.requestor = request.requestor;
		reply.selection = request.selection;
		reply.target = request.target;
		reply.time = request.time;
		// None tells the requestor that the request was refused; it is replaced once the data has
		// been stored in the property.
		reply.property = None;
		// Older clients may name no property; by X convention the target's name then serves as the
		// property.
		Atom property = request.property != None ? request.property : request.target;
		Atom utf8 = atom("UTF8_STRING");
		// Request limits are counted in 4-byte units, and 256 bytes are kept free for the
		// request's own fields. A limit of 65535 units leaves 65535 * 4 - 256 = 261884 bytes.
		long maxBytes = XExtendedMaxRequestSize(display) ? XExtendedMaxRequestSize(display) * 4 - 256
		                                                 : XMaxRequestSize(display) * 4 - 256;
		if (request.selection == atom("CLIPBOARD") && request.owner == window)
		{
			if (request.target == atom("TARGETS"))
			{
				Atom targets[] = {atom("TARGETS"), utf8, atom("TEXT"), XA_STRING};
				XChangeProperty(display, request.requestor, property, XA_ATOM, 32, PropModeReplace,
				                (unsigned char *)targets, 4);
				reply.property = property;
			}
			else if (request.target == utf8 || request.target == atom("TEXT") || request.target == XA_STRING)
			{
				if ((long)clipboard.size() > maxBytes)
					ZEL_LOG("Warning: The copied text (%zu bytes) is too long to hand over in one piece; the "
					        "clipboard stays empty.",
					        clipboard.size());
				else
				{
					XChangeProperty(display, request.requestor, property, utf8, 8, PropModeReplace,
					                (const unsigned char *)clipboard.data(), (int)clipboard.size());
					reply.property = property;
				}
			}
		}
		// Sent for refusals as well, since the requestor waits for an answer either way.
		XSendEvent(display, request.requestor, False, 0, (XEvent *)&reply);
	}

	// --- the context menu

	void openMenu(int rootX, int rootY)
	{
		// An older popup must go first, or its window id would be overwritten and the window left
		// on the screen.
		closeMenu();
		menuItems = {{"Copy", [this] { copy(); }, model.selectionLength() > 0},
		             {"Select All", [this] { selectAll(); }, true}};
		int itemHeight = lineHeight() + 6;
		XSetWindowAttributes attributes = {};
		// Keeps a window manager from framing or placing the popup.
		attributes.override_redirect = True;
		attributes.save_under = True;
		attributes.event_mask = ExposureMask | ButtonPressMask | ButtonReleaseMask | PointerMotionMask;
		// Placed just right of and below the pointer, so if the pointer stays put, releasing the
		// button that opened the menu falls outside the items and chooses nothing.
		popup = XCreateWindow(display, DefaultRootWindow(display), rootX + 2, rootY + 2, 160,
		                      (unsigned)(itemHeight * menuItems.size() + 2), 1, CopyFromParent, InputOutput,
		                      CopyFromParent, CWOverrideRedirect | CWSaveUnder | CWEventMask, &attributes);
		XMapRaised(display, popup);
		// With owner events off, pointer events are reported relative to the popup even when they
		// happen elsewhere. A click outside therefore arrives here with coordinates that match no
		// item, which closes the menu.
		XGrabPointer(display, popup, False, ButtonPressMask | ButtonReleaseMask | PointerMotionMask, GrabModeAsync,
		             GrabModeAsync, None, None, CurrentTime);
		menuHighlight = -1;
		needsDraw = true;
	}

	void closeMenu()
	{
		if (!popup)
			return;
		XUngrabPointer(display, CurrentTime);
		XDestroyWindow(display, popup);
		popup = 0;
		menuHighlight = -1;
	}

	int menuItemAt(int x, int y) const
	{
		int itemHeight = lineHeight() + 6;
		// A y below 1 has to be refused before the division, which rounds toward zero: (0 - 1) /
		// 21 is 0 and would pick the first item.
		if (x < 0 || x >= 160 || y < 1)
			return -1;
		// Rows start one pixel down, as drawMenu paints them: with rows 21 pixels high, y 25 gives
		// 24 / 21 = 1, the second item.
		int index = (y - 1) / itemHeight;
		return index < (int)menuItems.size() ? index : -1;
	}

	void handleMenuEvent(const XEvent &event)
	{
		switch (event.type)
		{
		case Expose:
			needsDraw = true;
			break;
		case MotionNotify:
		{
			int item = menuItemAt(event.xmotion.x, event.xmotion.y);
			if (item != menuHighlight)
			{
				menuHighlight = item;
				needsDraw = true;
			}
			break;
		}
		case ButtonPress:
			if (menuItemAt(event.xbutton.x, event.xbutton.y) < 0)
				closeMenu();
			break;
		case ButtonRelease:
		{
			// Choosing on release allows both a click on an item and a press, drag and release
			// onto it.
			int item = menuItemAt(event.xbutton.x, event.xbutton.y);
			if (item >= 0 && menuItems[(size_t)item].enabled)
			{
				std::function<void()> action = menuItems[(size_t)item].action;
				// Closed first so that the pointer grab is gone before the action runs.
				closeMenu();
				action();
			}
			break;
		}
		default:
			break;
		}
	}

	void selectAll()
	{
		// Puts the fixed end at the start, so a later Shift movement extends from there.
		anchor = 0;
		model.selectAll();
		needsDraw = true;
	}

	// --- events

	void handleKey(XKeyEvent &key)
	{
		std::string text;
		KeySym keysym = NoSymbol;
		int status = inputMethod->lookup(key, &text, &keysym);
		uint64_t flags = ZelNative_modifierFlagsOfState(key.state);
		// Keys with Control or Super are offered as menu shortcuts and typed in no case, even if
		// nothing answers to them.
		if (flags & (ZelNativeModifierControl | ZelNativeModifierSuper))
		{
			ZelNativeEvent event;
			event.type = ZelNativeEventKeyDown;
			event.modifierFlags = flags;
			// Index 0 is the key's unshifted symbol, so Shift doesn't change the letter; it is
			// still reported in the flags.
			KeySym plain = XLookupKeysym(&key, 0);
			if (plain >= 0x20 && plain < 0x7f)
				event.characters = std::string(1, (char)std::tolower((int)plain));
			ZelNative_performKeyEquivalent(event);
			return;
		}
		bool extend = flags & ZelNativeModifierShift;
		size_t caret = caretEnd();
		switch (keysym)
		{
		case XK_BackSpace:
			erase(false);
			return;
		case XK_Delete:
			erase(true);
			return;
		case XK_Left:
			moveCaret(caret > 0 ? caret - 1 : 0, extend);
			return;
		case XK_Right:
			moveCaret(caret + 1, extend);
			return;
		case XK_Home:
			moveCaret(lines.empty() ? 0 : lines[lineOf(caret)].start, extend);
			return;
		case XK_End:
			moveCaret(lines.empty() ? 0 : lines[lineOf(caret)].end, extend);
			return;
		case XK_Up:
		case XK_Down:
		{
			size_t line = lineOf(caret);
			if ((keysym == XK_Up && line == 0) || (keysym == XK_Down && line + 1 >= lines.size()))
				return;
			// The column is counted in characters, not pixels, and is cut to the next line's
			// length: from column 12 onto a line of 5 characters the caret lands at its end.
			size_t column = caret - lines[line].start;
			const ZelWindowTextModel::Line &next = lines[keysym == XK_Up ? line - 1 : line + 1];
			moveCaret(std::min(next.start + column, next.end), extend);
			return;
		}
		case XK_Page_Up:
			scrollTo(scroll - height);
			return;
		case XK_Page_Down:
			scrollTo(scroll + height);
			return;
		default:
			break;
		}
		// What the input method committed (a key alone types its own
		// character, as without one).
		char32_t c = status == XLookupChars ? 0 : typedCodePoint(keysym);
		// The keysym goes first so that Return and Tab are typed, which commit would leave out.
		// With XLookupChars the keysym isn't set, so c is 0 and the committed text is used.
		if (c)
			type(std::u32string(1, c));
		else if (!text.empty())
			inputMethod->commit(text);
	}

	void handleButtonPress(const XButtonEvent &button)
	{
		if (button.button == Button4 || button.button == Button5)
		{
			// Wheel steps arrive as presses of buttons 4 (up) and 5 (down).
			scrollTo(scroll + (button.button == Button4 ? -1 : 1) * scrollLines * lineHeight());
			return;
		}
		if (button.button == Button3)
		{
			openMenu(button.x_root, button.y_root);
			return;
		}
		if (button.button != Button1)
			return;
		if (button.x >= width - scrollBarWidth)
		{
			int thumbTop, thumbHeight;
			thumbGeometry(&thumbTop, &thumbHeight);
			if (button.y >= thumbTop && button.y < thumbTop + thumbHeight)
			{
				draggingThumb = true;
				thumbGrab = button.y - thumbTop;
			}
			else
				scrollTo(scroll + (button.y < thumbTop ? -height : height));
			return;
		}
		// A click continues the count if it comes within the double-click interval, in
		// milliseconds like the event times, and within 4 pixels of the last one both ways.
		bool again = button.time - lastClickTime <= (Time)std::lround(ZelNative_doubleClickInterval() * 1000) &&
		             std::abs(button.x - lastClickX) <= 4 && std::abs(button.y - lastClickY) <= 4;
		clickCount = again ? clickCount + 1 : 1;
		lastClickTime = button.time;
		lastClickX = button.x;
		lastClickY = button.y;
		size_t position = positionAt(button.x, button.y);
		if (clickCount == 2)
		{
			// Returns without starting a drag, so small movements before the button is released
			// don't change the word's selection.
			selectWordAt(position);
			return;
		}
		moveCaret(position, button.state & ShiftMask);
		selecting = true;
	}

	void handleMotion(const XMotionEvent &motion)
	{
		if (draggingThumb)
		{
			int thumbTop, thumbHeight;
			thumbGeometry(&thumbTop, &thumbHeight);
			double track = height - thumbHeight;
			// Maps the thumb's travel onto the scroll range. With a track of 450, a grab 20 below
			// the thumb's top and the pointer at 245, the offset is 225 / 450 of 1800, or 900.
			if (track > 0)
				scrollTo((motion.y - thumbGrab) / track * maximumScroll());
		}
		else if (selecting)
			moveCaret(positionAt(motion.x, motion.y), true);
	}

	void handle(XEvent &event)
	{
		// The input method sees every event first and keeps the keys it
		// composes with.
		if (XFilterEvent(&event, None))
			return;
		if (popup && event.xany.window == popup)
		{
			handleMenuEvent(event);
			return;
		}
		switch (event.type)
		{
		case Expose:
			needsDraw = true;
			break;
		case ConfigureNotify:
			// Moving the window also sends this event; only a new size changes the wrapping and
			// calls for a full layout.
			if (event.xconfigure.width != width || event.xconfigure.height != height)
			{
				width = event.xconfigure.width;
				height = event.xconfigure.height;
				relayout();
			}
			break;
		case MapNotify:
			visible = true;
			needsDraw = true;
			// The server refuses the focus for a window that isn't viewable, so show leaves the
			// wish here until the mapping is reported.
			if (wantsFocus)
			{
				wantsFocus = false;
				XSetInputFocus(display, window, RevertToParent, CurrentTime);
			}
			break;
		case UnmapNotify:
			visible = false;
			break;
		case FocusIn:
			// NotifyPointer means the focus merely follows the pointer's place, not that this
			// window was given it.
			if (event.xfocus.detail != NotifyPointer && !focused)
			{
				focused = true;
				needsDraw = true;
				inputMethod->setFocus(true);
				owner->becomeMainWindow();
			}
			break;
		case FocusOut:
			// A keyboard grab takes the focus for a moment only. It is ignored, and the FocusIn
			// after the grab then finds focused still set and changes nothing.
			if (event.xfocus.detail != NotifyPointer && event.xfocus.mode != NotifyGrab && focused)
			{
				focused = false;
				needsDraw = true;
				inputMethod->setFocus(false);
				owner->resignMainWindow();
			}
			break;
		case KeyPress:
			handleKey(event.xkey);
			break;
		case ButtonPress:
			handleButtonPress(event.xbutton);
			break;
		case ButtonRelease:
			if (event.xbutton.button == Button1)
				selecting = draggingThumb = false;
			break;
		case MotionNotify:
			handleMotion(event.xmotion);
			break;
		case SelectionRequest:
			answerSelectionRequest(event.xselectionrequest);
			break;
		case SelectionClear:
			// Another program owns the clipboard now, so the text kept for requests isn't needed.
			clipboard.clear();
			break;
		case ClientMessage:
			if ((Atom)event.xclient.data.l[0] == atom("WM_DELETE_WINDOW"))
			{
				// Closing hides the window and keeps the view and its text, so show can bring it
				// back.
				owner->orderOut();
				owner->windowWillClose();
			}
			break;
		default:
			break;
		}
	}

	// --- the reader thread

	void startReader()
	{
		std::weak_ptr<View> weak = weak_from_this();
		// Taken here so that the thread needs just the socket's number and makes no Xlib calls of
		// its own.
		int fd = ConnectionNumber(display);
		int error = zel_thread_make(
		    reader, "zel.console.x11",
		    [this, weak, fd]
		    {
			    while (!stopping)
			    {
				    pollfd readable = {fd, POLLIN, 0};
				    // Times out after 100 ms so that stopping is noticed on a quiet connection.
				    int ready = poll(&readable, 1, 100);
				    if (ready <= 0)
					    continue;
				    if (readable.revents & (POLLERR | POLLHUP | POLLNVAL))
				    {
					    dispatch_async(dispatch_get_main_queue(),
					                   [weak]
					                   {
						                   if (auto view = weak.lock(); view && view->alive)
						                   {
							                   ZEL_LOG("Error: The console window lost its X server.");
							                   view->alive = false;
						                   }
					                   });
					    return;
				    }
				    // The posted block holds its own reference, because it may run after the view
				    // has been destroyed and has released the semaphore.
				    dispatch_semaphore_t done = handled;
				    dispatch_retain(done);
				    dispatch_async(dispatch_get_main_queue(),
				                   [weak, done]
				                   {
					                   if (auto view = weak.lock())
						                   view->settle();
					                   dispatch_semaphore_signal(done);
					                   dispatch_release(done);
				                   });
				    // The main thread reads what arrived before the socket is
				    // watched again.
				    while (!stopping &&
				           dispatch_semaphore_wait(handled, dispatch_time(DISPATCH_TIME_NOW, 100 * NSEC_PER_MSEC)))
				    {
				    }
			    }
		    });
		if (error)
			ZEL_THREAD_NOT_MADE("zel.console.x11", error, "the console window reads no events from its X server");
	}

	void stopReader()
	{
		// Joining blocks the main thread, so the reader can't count on its posted block running.
		// Both of its waits end within about 100 ms and test this flag, which prevents a deadlock.
		stopping = true;
		if (reader.joinable())
			reader.join();
	}
};

ZelWindowTextInternal *ZelWindowTextInternal::create()
{
	ZEL_ASSERT_MAIN_THREAD();
	Display *display = ZelX11_open();
	if (!display)
	{
		ZEL_LOG("Error: No X display could be reached; the console window can't be shown.");
		return nullptr;
	}
	int screen = DefaultScreen(display);
	// Xft frees a closed font at once instead of keeping it until the
	// connection closes: freed then, after the Render extension's own
	// record of the connection, it leaves that record behind, and a later
	// connection at the same address inherits it (and its replies go
	// astray).
	FcPattern *defaults = FcPatternCreate();
	// Must be set before the font is opened. Xft keeps the pattern, so it isn't destroyed here.
	FcPatternAddInteger(defaults, XFT_MAX_UNREF_FONTS, 0);
	XftDefaultSet(display, defaults);
	XftFont *font = XftFontOpenName(display, screen, fontName);
	if (!font)
	{
		ZEL_LOG("Error: No monospace font was found for the console window.");
		ZelX11_close(display);
		return nullptr;
	}
	auto *window = new ZelWindowTextInternal;
	auto view = std::make_shared<View>();
	window->view = view;
	view->owner = window;
	view->display = display;
	view->font = font;
	view->allocateColor(0x000000, &view->textColor);
	view->allocateColor(0xffffff, &view->backgroundColor);
	view->allocateColor(0xb4d5fe, &view->selectionColor);
	view->allocateColor(0xf0f0f0, &view->barColor);
	view->allocateColor(0xa0a0a0, &view->thumbColor);
	view->allocateColor(0xa8a8a8, &view->disabledColor);

	// The main screen's lower-left corner.
	int x = 0, y = DisplayHeight(display, screen) - view->height, width, height;
	if (ZelNative_isAvailable())
		ZelNative_rectToRoot({0, 0, (double)view->width, (double)view->height}, &x, &y, &width, &height);
	XSetWindowAttributes attributes = {};
	attributes.background_pixel = WhitePixel(display, screen);
	// Kept in a variable because the input method may need more events: XSelectInput replaces the
	// whole mask, so these have to be passed again with the added ones.
	attributes.event_mask = ExposureMask | StructureNotifyMask | FocusChangeMask | KeyPressMask | ButtonPressMask |
	                        ButtonReleaseMask | Button1MotionMask;
	view->window =
	    XCreateWindow(display, RootWindow(display, screen), x, y, (unsigned)view->width, (unsigned)view->height, 0,
	                  CopyFromParent, InputOutput, CopyFromParent, CWBackPixel | CWEventMask, &attributes);
	XSizeHints *hints = XAllocSizeHints();
	hints->flags = PPosition | PMinSize;
	hints->x = x;
	hints->y = y;
	hints->min_width = 100;
	hints->min_height = 60;
	XSetWMNormalHints(display, view->window, hints);
	XFree(hints);
	XWMHints wmHints = {};
	wmHints.flags = InputHint;
	wmHints.input = True;
	XSetWMHints(display, view->window, &wmHints);
	char *name = ZelApp_getName();
	std::string title = name ? name : "";
	// The name is the caller's to free; the title holds a copy, empty if there was no name.
	free(name);
	XClassHint classHint = {const_cast<char *>(title.c_str()), const_cast<char *>(title.c_str())};
	XSetClassHint(display, view->window, &classHint);
	XStoreName(display, view->window, title.c_str());
	// XStoreName doesn't mark its text as UTF-8, so the title is also stored in the property that
	// window managers read as UTF-8.
	XChangeProperty(display, view->window, view->atom("_NET_WM_NAME"), view->atom("UTF8_STRING"), 8, PropModeReplace,
	                (const unsigned char *)title.data(), (int)title.size());
	// Announcing this protocol makes a window manager ask for the close with a message, which
	// handle answers by hiding the window, instead of cutting the connection.
	Atom protocols[] = {view->atom("WM_DELETE_WINDOW")};
	XSetWMProtocols(display, view->window, protocols, 1);
	View *v = view.get();
	// Captures a plain pointer: the view owns the input method, so it outlives the callback, and a
	// shared_ptr here would form a cycle that keeps the view alive.
	view->inputMethod = std::make_unique<ZelWindowTextInputMethod>(view->model,
	                                                               [v](size_t changedFrom)
	                                                               {
		                                                               v->relayoutFrom(changedFrom);
		                                                               v->scrollToPosition(v->model.selectionStart());
	                                                               });
	if (view->inputMethod->open(display, view->window))
		XSelectInput(display, view->window, attributes.event_mask | view->inputMethod->filterEvents());
	view->relayout();
	view->startReader();
	// Replies awaited during setup may have brought events into Xlib's queue, where the reader's
	// poll can't see them.
	view->settle();
	return window;
}

ZelWindowTextInternal::~ZelWindowTextInternal()
{
	ZEL_ASSERT_MAIN_THREAD();
	View &v = *view;
	// First, because the thread uses this view and the display's socket.
	v.stopReader();
	// The installed menu's actions point at this object, so the previous menu is put back before
	// it goes.
	if (v.menuInstalled)
		windowWillClose();
	v.alive = false;
	v.closeMenu();
	if (v.draw)
		XftDrawDestroy(v.draw);
	if (v.buffer)
		XFreePixmap(v.display, v.buffer);
	int screen = DefaultScreen(v.display);
	for (XftColor *color :
	     {&v.textColor, &v.backgroundColor, &v.selectionColor, &v.barColor, &v.thumbColor, &v.disabledColor})
		XftColorFree(v.display, DefaultVisual(v.display, screen), DefaultColormap(v.display, screen), color);
	XftFontClose(v.display, v.font);
	// The input context belongs to the window and the display, so it is closed before either.
	v.inputMethod->close();
	XDestroyWindow(v.display, v.window);
	ZelX11_close(v.display);
	v.display = nullptr;
}

void ZelWindowTextInternal::show(unsigned long below)
{
	ZEL_ASSERT_MAIN_THREAD();
	View &v = *view;
	if (!v.alive)
		return;
	v.wantsFocus = true;
	XMapWindow(v.display, v.window);
	if (below)
	{
		XWindowChanges changes = {};
		changes.sibling = below;
		changes.stack_mode = Below;
		// Under a window manager that reparents windows the two may not be siblings, and a direct
		// restack would fail. This call then passes the request on to the window manager.
		XReconfigureWMWindow(v.display, v.window, DefaultScreen(v.display), CWSibling | CWStackMode, &changes);
	}
	else
		XRaiseWindow(v.display, v.window);
	// Asks a window manager, if there is one, to activate the window.
	XEvent activate = {};
	activate.xclient.type = ClientMessage;
	activate.xclient.window = v.window;
	activate.xclient.message_type = v.atom("_NET_ACTIVE_WINDOW");
	activate.xclient.format = 32;
	// Names an ordinary application as the source of the request.
	activate.xclient.data.l[0] = 1;
	XSendEvent(v.display, DefaultRootWindow(v.display), False, SubstructureRedirectMask | SubstructureNotifyMask,
	           &activate);
	v.settle();
}

void ZelWindowTextInternal::setAlpha(double alpha)
{
	ZEL_ASSERT_MAIN_THREAD();
	View &v = *view;
	if (!v.alive)
		return;
	v.alpha = std::clamp(alpha, 0.0, 1.0);
	// Scales to the full 32-bit range: 0.5 gives 2147483648. It is held in an unsigned long
	// because Xlib reads format 32 data as longs, even where those have 64 bits.
	unsigned long opacity = (unsigned long)std::lround(v.alpha * 0xffffffffu);
	XChangeProperty(v.display, v.window, v.atom("_NET_WM_WINDOW_OPACITY"), XA_CARDINAL, 32, PropModeReplace,
	                (unsigned char *)&opacity, 1);
	v.settle();
}

void ZelWindowTextInternal::orderOut()
{
	ZEL_ASSERT_MAIN_THREAD();
	View &v = *view;
	if (!v.alive)
		return;
	v.closeMenu();
	XUnmapWindow(v.display, v.window);
	v.settle();
}

bool ZelWindowTextInternal::isVisible() const
{
	// Follows the map and unmap events, so it can lag behind show and orderOut until the server's
	// event has been handled.
	return view->visible;
}

bool ZelWindowTextInternal::isFullScreen() const
{
	View &v = *view;
	if (!v.alive)
		return false;
	Atom type;
	int format;
	unsigned long count = 0, after;
	unsigned char *data = nullptr;
	bool full = false;
	if (XGetWindowProperty(v.display, v.window, v.atom("_NET_WM_STATE"), 0, 64, False, XA_ATOM, &type, &format, &count,
	                       &after, &data) == Success &&
	    data && format == 32)
		for (unsigned long i = 0; i < count; ++i)
			full = full || ((Atom *)data)[i] == v.atom("_NET_WM_STATE_FULLSCREEN");
	if (data)
		XFree(data);
	// Waiting for the property's reply can bring other events into Xlib's queue, and the socket
	// won't signal those again.
	v.settle();
	return full;
}

void ZelWindowTextInternal::enableTriggers(ZelWindowTextModel::Trigger typedLine, ZelWindowTextModel::Trigger typedWord,
                                           ZelWindowTextModel::Trigger typedCharacter)
{
	ZEL_ASSERT_MAIN_THREAD();
	view->model.enableTriggers(typedLine, typedWord, typedCharacter);
}

void ZelWindowTextInternal::disableTriggers()
{
	ZEL_ASSERT_MAIN_THREAD();
	view->model.disableTriggers();
}

void ZelWindowTextInternal::appendLine(const char *utf8)
{
	ZEL_ASSERT_MAIN_THREAD();
	View &v = *view;
	// Both values are read before the model changes: afterwards the longer content would hide that
	// the view was at its end, and the old length would be lost.
	bool wasAtEnd = v.isScrolledToEnd();
	size_t end = v.model.text().size();
	if (!v.model.appendLine(utf8))
	{
		ZEL_LOG("Warning: Attempting to write non-UTF-8 text to a console window.  Ignoring.");
		return;
	}
	v.relayoutFrom(end);
	// Follows new output only if the end was in view, so someone reading earlier lines isn't moved
	// away from them.
	if (wasAtEnd)
		v.scrollTo(v.maximumScroll());
	v.settleSoon();
}

void ZelWindowTextInternal::clear()
{
	ZEL_ASSERT_MAIN_THREAD();
	View &v = *view;
	v.model.clear();
	// The old anchor may lie beyond the emptied text.
	v.anchor = 0;
	v.relayout();
	v.settle();
}

void ZelWindowTextInternal::copyText()
{
	ZEL_ASSERT_MAIN_THREAD();
	View &v = *view;
	v.copy();
	v.settle();
}

void ZelWindowTextInternal::selectAllText()
{
	ZEL_ASSERT_MAIN_THREAD();
	View &v = *view;
	v.selectAll();
	v.settle();
}

bool ZelWindowTextInternal::canCopy() const
{
	return view->model.selectionLength() > 0;
}

void ZelWindowTextInternal::becomeMainWindow()
{
	ZEL_ASSERT_MAIN_THREAD();
	View &v = *view;
	auto item = [](const char *title, const char *key, std::function<void()> action)
	{
		ZelAppMenuItem made;
		made.title = title;
		made.keyEquivalent = key;
		made.action = std::move(action);
		return made;
	};
	ZelAppMenuItem menu;
	menu.title = "Edit";
	menu.submenu = {item("Copy", "c",
	                     [this]
	                     {
		                     // The menu item stays enabled without a selection, so the test is
		                     // made when it is chosen.
		                     if (canCopy())
			                     copyText();
	                     }),
	                item("Select All", "a", [this] { selectAllText(); }), item("Clear", "k", [this] { clear(); })};
	ZelAppMenu previous = ZelApp_setMenuItems({menu});
	// Keeps the first menu found; on a repeated call `previous` would be this window's own.
	if (!v.menuInstalled)
		v.oldMenu = previous;
	v.menuInstalled = true;
}

void ZelWindowTextInternal::resignMainWindow()
{
	ZEL_ASSERT_MAIN_THREAD();
	View &v = *view;
	// Reached from losing the focus, closing and destruction, in some cases one after another; the
	// first call restores the menu and later ones do nothing.
	if (!v.menuInstalled)
		return;
	ZelApp_setMenu(v.oldMenu);
	v.oldMenu = nullptr;
	v.menuInstalled = false;
}

void ZelWindowTextInternal::windowWillClose()
{
	ZEL_ASSERT_MAIN_THREAD();
	resignMainWindow();
}

unsigned long ZelWindowTextInternal::xWindow() const
{
	return view->window;
}

const ZelWindowTextModel &ZelWindowTextInternal::model() const
{
	return view->model;
}

double ZelWindowTextInternal::scrollOffset() const
{
	return view->scroll;
}

double ZelWindowTextInternal::maximumScrollOffset() const
{
	return view->maximumScroll();
}

bool ZelWindowTextInternal::isContextMenuShown() const
{
	return view->popup != 0;
}
