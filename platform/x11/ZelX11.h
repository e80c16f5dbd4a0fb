// Private connections to the X server.
//
// Xlib's default handlers end the process on any X error and when the server
// goes away. Code that talks to the server on a connection of its own (the
// screen list, the screen watcher) opens it here instead:
// - X errors of requests on such a connection are recorded for it
//   (ZelX11_takeError) instead of ending the process; errors on other
//   connections go on to the handler that was installed before, so window
//   code that installs its own error handler must chain to the one it
//   replaces;
// - when the server is lost, the connection is marked lost (ZelX11_isLost),
//   Xlib's calls on it return at once, and the process goes on.
//
// A connection is used by one thread at a time; the functions here may be
// called from any thread.
#pragma once

#include <X11/Xlib.h>

#ifdef __cplusplus
extern "C"
{
#endif

	// How long a server that took the connection has to answer, in seconds
	// (5). Tests that run on a loaded machine, where even a live server's
	// first answer can take longer, may set another.
	double ZelX11_answerSeconds(void);
	void ZelX11_setAnswerSeconds(double seconds);
	// XOpenDisplay(name) that neither a stop of the program nor a silent
	// server can hold for long. A server that takes the connection but has
	// not answered yet (one still starting, or stopped) is waited for on a
	// thread of its own, on a connection of xcb's (Xlib's XOpenDisplay would
	// hold a lock of the whole library for as long as the server stays
	// silent), and when the program is asked to stop, or the server has not
	// answered within ZelX11_answerSeconds(), this returns NULL and leaves the
	// connection, if it ever comes, to that thread to close. `*unanswered`
	// (when given) tells the second case. While an opening given up on still
	// waits for its server, a new opening of the same display waits for that
	// one (within its own time) instead of starting another: a silent server
	// holds one thread, however often it is tried; while one waits on for a
	// late answer (below), a new opening gives up at once. Any thread; the
	// caller owns the connection returned (XCloseDisplay).
	Display *ZelX11_openDisplay(const char *name, bool *unanswered);
	// How an opening that goes on waiting for a late server ends: called once,
	// on the thread that waited for the server, with the connection when the
	// server answers at last (the callee owns it), or with NULL when it never
	// can (it went away first).
	typedef void (*ZelX11LateAnswer)(Display *display, void *context);
	// ZelX11_openDisplay that does not give up on a server that took the
	// connection but has not answered within ZelX11_answerSeconds(): this
	// returns NULL with `*unanswered` true, and the opening goes on waiting
	// for the server and hands its outcome to `late`. A stop of the program
	// while this waits still returns NULL at once, and then gives up on the
	// server as ZelX11_openDisplay does (`late` is not called). Any thread.
	Display *ZelX11_openDisplayOrLater(const char *name, bool *unanswered, ZelX11LateAnswer late, void *context);
	// Opens a connection to the server named by DISPLAY; NULL when DISPLAY is
	// unset or the server cannot be reached or does not answer in time, or the
	// program is asked to stop while the server is silent (nothing is logged:
	// having no display is a normal case).
	Display *ZelX11_open(void);
	// ZelX11_open that says why it gave NULL: `*unanswered` is true when the
	// server took the connection but has not answered (within its time, or
	// while an opening of the display waits on for it).
	Display *ZelX11_openTelling(bool *unanswered);
	// Whether an opening of the display `name` waits on for a server that did
	// not answer in time (ZelX11_openDisplayOrLater): its caller says that the
	// server is silent, and what comes of it.
	bool ZelX11_isAwaitingLateAnswer(const char *name);
	// Closes a connection from ZelX11_open (NULL is ignored).
	void ZelX11_close(Display *display);
	// Waits until the server has handled every request sent so far and
	// returns the code of the first X error among them since the last call
	// (Success, 0, when there was none).
	int ZelX11_takeError(Display *display);
	// Whether the server was lost on this connection.
	bool ZelX11_isLost(Display *display);

#ifdef __cplusplus
}
#endif
