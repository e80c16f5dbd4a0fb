// Windows as XDND drop targets for lists of files (text/uri-list).
//
// SDL answers drag messages sent to its own windows itself, so a window
// that takes drags names a proxy (XdndProxy) instead: an unmapped window of
// our own connection, to which sources send their messages. The proxy asks
// for the URI list at the first position message, so that the window hears
// the files already when the drag enters; a drop that comes before the list
// is answered once the list is there. One drag runs at a time. During a
// modal session (a dialog is open) drags are refused: a window a drag had
// entered hears it leave, and a drop is not delivered.
#include "ZelNativeInternal.h"

#include "ZelLog.h"
#include "ZelNativeModal.h"

#include <X11/Xatom.h>

namespace
{
const long xdndVersion = 5;
// A URI list longer than this is refused.
const long maxListBytes = 1 << 20;

struct Drag
{
	ZelNativeWindow *window = nullptr;
	Window target = 0; // the top-level window the source aims at
	Window source = 0;
	bool offersUris = false;
	bool requested = false, haveData = false;
	std::vector<std::string> uris;
	bool entered = false, accepted = false;
	bool positionPending = false, dropPending = false;
	int rootX = 0, rootY = 0;
	double x = 0, y = 0;
};
Drag drag;
Window proxy = 0;

Atom atom(const char *name)
{
	return ZelNative_system().atom(name);
}

void sendToSource(Atom type, long l1, long l4, long l2 = 0)
{
	ZelNativeSystem &s = ZelNative_system();
	XEvent event = {};
	event.xclient.type = ClientMessage;
	event.xclient.window = drag.source;
	event.xclient.message_type = type;
	event.xclient.format = 32;
	event.xclient.data.l[0] = (long)drag.target;
	event.xclient.data.l[1] = l1;
	event.xclient.data.l[2] = l2;
	event.xclient.data.l[4] = l4;
	XSendEvent(s.x, drag.source, False, NoEventMask, &event);
	XFlush(s.x);
}

} // namespace

std::vector<std::string> ZelNative_parseUriList(const char *data, size_t length)
{
	std::vector<std::string> uris;
	std::string line;
	auto finish = [&]
	{
		while (!line.empty() && (line.back() == '\r' || line.back() == ' '))
			line.pop_back();
		if (!line.empty() && line[0] != '#')
			uris.push_back(line);
		line.clear();
	};
	for (size_t i = 0; i < length; ++i)
	{
		if (data[i] == '\n')
			finish();
		else if (data[i] != '\0')
			line += data[i];
	}
	finish();
	return uris;
}

namespace
{

void updatePosition()
{
	ZelNativeRect point = ZelNative_rectFromRoot(drag.rootX, drag.rootY, 0, 0);
	ZelNativeRect content = drag.window->contentRect();
	drag.x = point.x - content.x;
	drag.y = point.y - content.y;
}

// The window hears the drag leave, if it had entered.
void exitWindow()
{
	ZelNativeWindowDelegate *delegate = drag.window ? drag.window->delegate() : nullptr;
	if (drag.entered && delegate)
		delegate->nativeWindowDrag(ZelNativeWindowDelegate::DragExited, drag.x, drag.y, drag.uris);
	drag.entered = false;
}

void answerPosition()
{
	drag.positionPending = false;
	updatePosition();
	ZelNativeWindowDelegate *delegate = drag.window->delegate();
	bool accept = false;
	if (ZelNative_isInModalSession())
		exitWindow();
	else if (drag.offersUris && !drag.uris.empty() && delegate)
	{
		if (!drag.entered)
		{
			drag.entered = true;
			accept = delegate->nativeWindowDrag(ZelNativeWindowDelegate::DragEntered, drag.x, drag.y, drag.uris);
		}
		else
			accept = delegate->nativeWindowDrag(ZelNativeWindowDelegate::DragMoved, drag.x, drag.y, drag.uris);
	}
	drag.accepted = accept;
	// Bit 1: send positions also while the pointer stays inside.
	sendToSource(atom("XdndStatus"), (accept ? 1 : 0) | 2, accept ? (long)atom("XdndActionCopy") : 0);
}

void answerDrop()
{
	drag.dropPending = false;
	bool done = false;
	ZelNativeWindowDelegate *delegate = drag.window->delegate();
	if (ZelNative_isInModalSession())
		exitWindow();
	else if (drag.entered && drag.accepted && delegate)
		done = delegate->nativeWindowDrag(ZelNativeWindowDelegate::DragDropped, drag.x, drag.y, drag.uris);
	sendToSource(atom("XdndFinished"), done ? 1 : 0, 0, done ? (long)atom("XdndActionCopy") : 0);
	drag = Drag();
}

void leave()
{
	exitWindow();
	drag = Drag();
}

bool offers(const std::vector<long> &types)
{
	Atom uriList = atom("text/uri-list");
	for (long type : types)
		if ((Atom)type == uriList)
			return true;
	return false;
}
} // namespace

void ZelNative_setUpDrags(ZelNativeWindow *window, bool accepts)
{
	ZelNativeSystem &s = ZelNative_system();
	Window xid = window->state->xid;
	if (!accepts)
	{
		XDeleteProperty(s.x, xid, atom("XdndAware"));
		XDeleteProperty(s.x, xid, atom("XdndProxy"));
		XFlush(s.x);
		return;
	}
	if (!proxy)
	{
		XSetWindowAttributes attributes = {};
		attributes.override_redirect = True;
		proxy = XCreateWindow(s.x, s.root, -10, -10, 1, 1, 0, CopyFromParent, InputOnly, CopyFromParent,
		                      CWOverrideRedirect, &attributes);
		// The proxy names itself, as the protocol asks.
		XChangeProperty(s.x, proxy, atom("XdndProxy"), XA_WINDOW, 32, PropModeReplace, (unsigned char *)&proxy, 1);
		XChangeProperty(s.x, proxy, atom("XdndAware"), XA_ATOM, 32, PropModeReplace, (unsigned char *)&xdndVersion, 1);
	}
	XChangeProperty(s.x, xid, atom("XdndAware"), XA_ATOM, 32, PropModeReplace, (unsigned char *)&xdndVersion, 1);
	XChangeProperty(s.x, xid, atom("XdndProxy"), XA_WINDOW, 32, PropModeReplace, (unsigned char *)&proxy, 1);
	XFlush(s.x);
}

void ZelNative_forgetDrags(ZelNativeWindow *window)
{
	if (drag.window == window)
		drag = Drag();
}

bool ZelNative_handleDragEvent(XEvent &event)
{
	ZelNativeSystem &s = ZelNative_system();
	if (event.type == SelectionNotify && proxy && event.xselection.requestor == proxy)
	{
		if (!drag.window || !drag.requested)
			return true;
		drag.haveData = true;
		if (event.xselection.property != None)
		{
			Atom type;
			int format;
			unsigned long count = 0, remaining = 0;
			unsigned char *data = nullptr;
			if (XGetWindowProperty(s.x, proxy, event.xselection.property, 0, maxListBytes / 4, True, AnyPropertyType,
			                       &type, &format, &count, &remaining, &data) == Success &&
			    data)
			{
				if (format == 8 && remaining == 0)
					drag.uris = ZelNative_parseUriList((const char *)data, count);
				else
					ZEL_LOG("Warning: A drag's file list (%lu bytes, format %d) was not taken: a list of at most %ld "
					        "bytes of text was expected.",
					        count * (format / 8) + remaining, format, maxListBytes);
				XFree(data);
			}
		}
		if (drag.positionPending)
			answerPosition();
		if (drag.dropPending)
			answerDrop();
		return true;
	}
	if (event.type != ClientMessage || event.xclient.format != 32)
		return false;
	Atom type = event.xclient.message_type;
	const long *l = event.xclient.data.l;
	if (type == atom("XdndEnter"))
	{
		ZelNativeWindow *window = s.windowForX(event.xclient.window);
		if (drag.window)
			leave();
		if (!window || !window->state->acceptsDrags)
			return true;
		drag.window = window;
		drag.target = event.xclient.window;
		drag.source = (Window)l[0];
		std::vector<long> types;
		if (l[1] & 1)
			ZelNative_readLongs(drag.source, atom("XdndTypeList"), XA_ATOM, types, 64);
		else
			types.assign(l + 2, l + 5);
		drag.offersUris = offers(types);
		return true;
	}
	if (type != atom("XdndPosition") && type != atom("XdndLeave") && type != atom("XdndDrop"))
		return false;
	if (!drag.window || (Window)l[0] != drag.source)
		return true;
	if (type == atom("XdndPosition"))
	{
		drag.rootX = (int)((l[2] >> 16) & 0xffff);
		drag.rootY = (int)(l[2] & 0xffff);
		if (drag.offersUris && !drag.requested)
		{
			drag.requested = true;
			XConvertSelection(s.x, atom("XdndSelection"), atom("text/uri-list"), atom("ZEL_DRAG_FILES"), proxy,
			                  (Time)l[3]);
			XFlush(s.x);
		}
		if (drag.offersUris && !drag.haveData)
			drag.positionPending = true;
		else
			answerPosition();
	}
	else if (type == atom("XdndLeave"))
		leave();
	else if (drag.offersUris && !drag.haveData && drag.requested)
		drag.dropPending = true;
	else
		answerDrop();
	return true;
}
