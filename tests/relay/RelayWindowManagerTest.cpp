// The relay's window under a window manager (openbox on an X server of the
// test's own): a close from the window manager (its close button, its Close,
// a taskbar's) stops the relay as SIGTERM does, and the log names what ended
// a recording under way (a signal, that close, the X server going away)
// beside where the movie stays. A key held down acts once: a window brought
// back while Ctrl+M is still held stays. And an X server that takes the
// relay's connection but never answers leaves the relay relaying, without its
// window.
#include "RelaySilentXServer.h"
#include "RelayWindowSupport.h"

#include <X11/Xlib.h>
#include <X11/Xutil.h>

using namespace relaytest;

namespace
{

constexpr long kStartMs = kHangMs;
constexpr long kChangeMs = kHangMs;

// An Xvfb with openbox on it, and a connection of the test's own.
class ManagedXServer
{
  public:
	ManagedXServer() : xvfb(zel_test::XvfbServer::Options{"1280x1100x24", {}, false})
	{
		if (xvfb.display().empty())
			return;
		XSetErrorHandler([](Display *, XErrorEvent *) { return 0; });
		display = XOpenDisplay(xvfb.display().c_str());
		if (!display)
			return;
		openbox = zel_test::spawnQuietly({"openbox", "--sm-disable", "--config-file", "/dev/null"});
		Atom check = XInternAtom(display, "_NET_SUPPORTING_WM_CHECK", False);
		managed = openbox > 0 && nditest::eventually([&] { return rootHas(check); }, kStartMs);
	}
	~ManagedXServer()
	{
		if (display)
			XCloseDisplay(display);
		if (openbox > 0)
		{
			::kill(openbox, SIGTERM);
			waitpid(openbox, nullptr, 0);
		}
	}
	bool ok() const { return managed; }
	std::string name() const { return xvfb.display(); }

	bool rootHas(Atom property)
	{
		Atom type = None;
		int format;
		unsigned long count, after;
		unsigned char *data = nullptr;
		XGetWindowProperty(display, DefaultRootWindow(display), property, 0, 1, False, AnyPropertyType, &type, &format,
		                   &count, &after, &data);
		if (data)
			XFree(data);
		return type != None;
	}

	// What a window manager sends a window it closes (its close button, its
	// Close, Alt+F4).
	void sendDeleteWindow(Window window)
	{
		XEvent event = {};
		event.xclient.type = ClientMessage;
		event.xclient.window = window;
		event.xclient.message_type = XInternAtom(display, "WM_PROTOCOLS", False);
		event.xclient.format = 32;
		event.xclient.data.l[0] = (long)XInternAtom(display, "WM_DELETE_WINDOW", False);
		event.xclient.data.l[1] = CurrentTime;
		XSendEvent(display, window, False, NoEventMask, &event);
		XFlush(display);
	}

	// What a taskbar sends the window manager to close a window; the window
	// manager closes it as above.
	void askWindowManagerToClose(Window window)
	{
		XEvent event = {};
		event.xclient.type = ClientMessage;
		event.xclient.window = window;
		event.xclient.message_type = XInternAtom(display, "_NET_CLOSE_WINDOW", False);
		event.xclient.format = 32;
		event.xclient.data.l[0] = CurrentTime;
		event.xclient.data.l[1] = 2; // a pager or taskbar
		XSendEvent(display, DefaultRootWindow(display), False, SubstructureRedirectMask | SubstructureNotifyMask,
		           &event);
		XFlush(display);
	}

	// Ends the X server at once, as a crash or the end of the session would
	// (the test's own connection closed first: Xlib ends a process whose
	// connection is lost).
	void kill()
	{
		XCloseDisplay(display);
		display = nullptr;
		xvfb.killNow();
	}

	// The window's ICCCM state (NormalState, IconicState), or -1 without one.
	long windowState(Window window)
	{
		Atom type = None;
		int format;
		unsigned long count, after;
		unsigned char *data = nullptr;
		long state = -1;
		Atom wmState = XInternAtom(display, "WM_STATE", False);
		if (XGetWindowProperty(display, window, wmState, 0, 2, False, wmState, &type, &format, &count, &after, &data) ==
		        Success &&
		    data && format == 32 && count >= 1)
			state = ((long *)data)[0];
		if (data)
			XFree(data);
		return state;
	}

	zel_test::XvfbServer xvfb;
	Display *display = nullptr;
	pid_t openbox = -1;
	bool managed = false;
};

enum class Ending
{
	Sigterm,
	Sigint,
	DeleteWindow,      // the window manager's close
	CloseThroughTheWm, // a taskbar's close, through the window manager
	ServerGone,
};

struct EndingCase
{
	const char *name;
	Ending ending;
	const char *cause; // as the log names it
};

// A recording under way and then the case's ending: the relay ends with
// status 0, or as SIGINT does after SIGINT (after the X server went, on the
// SIGTERM that follows), the movie
// stays in $TMPDIR, and the line that says where names what ended it. A close
// from the window manager is said in a line of its own.
TEST(RelayWindowManager, WhatEndsARecordingIsSaidBesideWhereTheMovieStays)
{
	const EndingCase cases[] = {
	    {"SIGTERM", Ending::Sigterm, "a signal (SIGTERM)"},
	    {"SIGINT", Ending::Sigint, "a signal (SIGINT)"},
	    {"WM_DELETE_WINDOW", Ending::DeleteWindow, "a close from the window manager"},
	    {"_NET_CLOSE_WINDOW", Ending::CloseThroughTheWm, "a close from the window manager"},
	    {"the X server killed", Ending::ServerGone, "the X server going away"},
	};
	Network network;
	ASSERT_TRUE(network.ready()) << "no registry of the test's own could be started";
	for (const EndingCase &c : cases)
	{
		SCOPED_TRACE(c.name);
		ManagedXServer server;
		ASSERT_TRUE(server.ok()) << "no Xvfb with openbox";
		zeltest::TemporaryFolder movies;
		Relay relay(network,
		            RelayOptions{{}, {"DISPLAY=" + server.name(), "TMPDIR=" + movies.path, "ZEL_DEBUG=1"}, true, {}});
		Window window = windowOf(relay, kStartMs);
		ASSERT_NE(window, 0u) << "the relay showed no window: " << relay.child.account();
		ASSERT_FALSE(startRecording(relay, window, kChangeMs).empty()) << "Ctrl+Alt+E started no recording";

		switch (c.ending)
		{
		case Ending::Sigterm:
			kill(relay.child.id(), SIGTERM);
			break;
		case Ending::Sigint:
			kill(relay.child.id(), SIGINT);
			break;
		case Ending::DeleteWindow:
			server.sendDeleteWindow(window);
			break;
		case Ending::CloseThroughTheWm:
			server.askWindowManagerToClose(window);
			break;
		case Ending::ServerGone:
			server.kill();
			break;
		}
		bool closed = c.ending == Ending::DeleteWindow || c.ending == Ending::CloseThroughTheWm;
		if (closed)
		{
			EXPECT_FALSE(readLog(relay, kChangeMs, "The window was closed from the window manager").empty())
			    << "the close is not said";
		}
		std::string kept = readLog(relay, kChangeMs, "the movie stays at \"");
		ASSERT_FALSE(kept.empty()) << "the log doesn't say where the movie is";
		EXPECT_NE(kept.find(std::string("ended by ") + c.cause + ";"), std::string::npos) << kept;
		std::string path = quotedText(kept);
		EXPECT_EQ(path.rfind(movies.path + "/", 0), 0u) << path;
		EXPECT_EQ(filesIn(movies.path).size(), 1u);
		if (c.ending == Ending::ServerGone)
			kill(relay.child.id(), SIGTERM);
		int status = relay.child.wait(kChangeMs);
		EXPECT_TRUE(endedCleanly(status, c.ending == Ending::Sigint ? SIGINT : 0))
		    << "status " << status << " (-1: still running)";
	}
}

// A key held down repeats, and each repeat reaches the window that has the
// focus. Ctrl+M held: the window is minimised at its press; brought back as a
// taskbar does while the keys are still held, it stays, however often they
// repeat on it. The test's own connection hears the repeats on the relay's
// window and its state changes; a recording started after the keys are let go
// shows that the relay has read every key before it.
TEST(RelayWindowManager, AKeyHeldDownMinimisesTheWindowOnce)
{
	Network network;
	ASSERT_TRUE(network.ready()) << "no registry of the test's own could be started";
	ManagedXServer server;
	ASSERT_TRUE(server.ok()) << "no Xvfb with openbox";
	zeltest::TemporaryFolder movies;
	Relay relay(network,
	            RelayOptions{{}, {"DISPLAY=" + server.name(), "TMPDIR=" + movies.path, "ZEL_DEBUG=1"}, true, {}});
	Window window = windowOf(relay, kStartMs);
	ASSERT_NE(window, 0u) << "the relay showed no window: " << relay.child.account();
	std::string id = std::to_string(window);
	Display *display = server.display;
	XSelectInput(display, window, KeyPressMask | PropertyChangeMask);
	XFlush(display);
	const KeyCode m = XKeysymToKeycode(display, XK_m);
	const Atom wmState = XInternAtom(display, "WM_STATE", False);
	bool restored = false;
	int repeatsRestored = 0, minimisedAgain = 0;
	auto readEvents = [&]
	{
		while (XPending(display))
		{
			XEvent event;
			XNextEvent(display, &event);
			if (event.type == KeyPress && event.xkey.window == window && event.xkey.keycode == m && restored)
				repeatsRestored++;
			if (event.type == PropertyNotify && event.xproperty.atom == wmState && restored &&
			    server.windowState(window) == IconicState)
				minimisedAgain++;
		}
	};

	xdotool({"windowactivate", "--sync", id});
	xdotool({"keydown", "ctrl+m"});
	bool minimised = nditest::eventually(
	    [&]
	    {
		    readLog(relay, 10);
		    readEvents();
		    return server.windowState(window) == IconicState;
	    },
	    kChangeMs);
	if (!minimised)
		xdotool({"keyup", "ctrl+m"});
	ASSERT_TRUE(minimised) << "Ctrl+M did not minimise the window";

	// Brought back with the keys still held: the window manager restores it
	// and gives it the focus, and the keys repeat on it.
	xdotool({"windowactivate", id});
	bool back = nditest::eventually(
	    [&]
	    {
		    readLog(relay, 10);
		    readEvents();
		    return server.windowState(window) == NormalState;
	    },
	    kChangeMs);
	restored = back;
	if (back)
		nditest::eventually(
		    [&]
		    {
			    readLog(relay, 10);
			    readEvents();
			    return minimisedAgain > 0 || repeatsRestored >= 5;
		    },
		    kChangeMs);
	xdotool({"keyup", "ctrl+m"});
	ASSERT_TRUE(back) << "the window manager did not bring the window back";
	ASSERT_EQ(minimisedAgain, 0) << "a repeat of the held Ctrl+M minimised the window again";
	EXPECT_GE(repeatsRestored, 5) << "the held keys did not repeat on the window brought back";

	ASSERT_FALSE(startRecording(relay, window, kChangeMs).empty()) << "Ctrl+Alt+E started no recording";
	readEvents();
	EXPECT_EQ(minimisedAgain, 0) << "a repeat of the held Ctrl+M minimised the window again";
	EXPECT_EQ(server.windowState(window), NormalState);
	kill(relay.child.id(), SIGTERM);
	int status = relay.child.wait(kChangeMs);
	EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "status " << status << " (-1: still running)";
}

// An X server that took the connection but never answers (one stopped with
// SIGSTOP, say): the relay says so in one line and relays without its window,
// and a SIGTERM still stops it cleanly.
TEST(RelayWindowManager, AnXServerThatNeverAnswersLeavesTheRelayRelaying)
{
	Network network;
	ASSERT_TRUE(network.ready()) << "no registry of the test's own could be started";
	TestSource source(network, nditest::uniqueName("unwindowed"), {"--width", "64", "--height", "48"});
	ASSERT_TRUE(source.ready());
	SilentXServer server;
	ASSERT_TRUE(server.ready()) << "no display number was free";
	Relay relay(network, RelayOptions{{}, {"DISPLAY=" + server.display}, true, {}});
	ASSERT_TRUE(server.waitForClient(kStartMs)) << "the relay never connected: " << relay.child.account();

	EXPECT_FALSE(readLog(relay, kStartMs, "did not answer within").empty()) << "the relay does not say it";
	TestReceiver receiver(network, kRelayHost + " (" + source.summary() + "_1080)");
	EXPECT_TRUE(relaysAFrame(relay, receiver, kStartMs)) << "the relay relays nothing";

	kill(relay.child.id(), SIGTERM);
	int status = relay.child.wait(kChangeMs);
	EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "status " << status << " (-1: still running)";
	EXPECT_EQ(relay.child.countLines("did not answer within", 1000), 1u) << "said more than once";
}

} // namespace
