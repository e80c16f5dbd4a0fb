// The relay's window under a window manager (openbox on an X server of the
// test's own): a close from the window manager (its close button, its Close,
// a taskbar's) stops the relay as SIGTERM does, and so does another program's
// destroying the window; the log names what ended a recording under way (a
// signal, that close, that destruction, the X server going away) beside where
// the movie stays. A key held down acts once: a window brought
// back while Ctrl+M is still held stays. The save panel stays above the
// window it belongs to, the menu bar is drawn whatever has the focus, and a
// button held when the panel opens is seen released. And an X server that
// takes the relay's connection but never answers leaves the relay relaying,
// without its window.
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

	bool rootHas(Atom property) { return has(DefaultRootWindow(display), property); }
	bool has(Window window, Atom property)
	{
		Atom type = None;
		int format;
		unsigned long count, after;
		unsigned char *data = nullptr;
		XGetWindowProperty(display, window, property, 0, 1, False, AnyPropertyType, &type, &format, &count, &after,
		                   &data);
		if (data)
			XFree(data);
		return type != None;
	}

	// Waits until the window manager has handled what reached it before (a
	// click that xdotool, which syncs as it exits, gave): it answers a
	// request for the frame extents of a window of the test's own in turn.
	bool settle()
	{
		Window probe = XCreateSimpleWindow(display, DefaultRootWindow(display), 0, 0, 1, 1, 0, 0, 0);
		XEvent event = {};
		event.xclient.type = ClientMessage;
		event.xclient.window = probe;
		event.xclient.message_type = XInternAtom(display, "_NET_REQUEST_FRAME_EXTENTS", False);
		event.xclient.format = 32;
		XSendEvent(display, DefaultRootWindow(display), False, SubstructureRedirectMask | SubstructureNotifyMask,
		           &event);
		XFlush(display);
		Atom extents = XInternAtom(display, "_NET_FRAME_EXTENTS", False);
		bool answered = nditest::eventually([&] { return has(probe, extents); }, kChangeMs);
		XDestroyWindow(display, probe);
		return answered;
	}

	// The window a window is transient for (WM_TRANSIENT_FOR), or 0.
	Window transientFor(Window window)
	{
		Window owner = 0;
		return XGetTransientForHint(display, window, &owner) ? owner : 0;
	}

	// Whether `upper`'s frame lies above `lower`'s among the screen's
	// windows, as the X server stacks them.
	bool isAbove(Window upper, Window lower)
	{
		Window upperFrame = frameOf(upper), lowerFrame = frameOf(lower);
		Window root, parent, *children = nullptr;
		unsigned int count = 0;
		int upperAt = -1, lowerAt = -1;
		if (XQueryTree(display, DefaultRootWindow(display), &root, &parent, &children, &count))
			for (unsigned int i = 0; i < count; ++i) // bottom to top
			{
				upperAt = children[i] == upperFrame ? (int)i : upperAt;
				lowerAt = children[i] == lowerFrame ? (int)i : lowerAt;
			}
		if (children)
			XFree(children);
		return upperAt >= 0 && lowerAt >= 0 && upperAt > lowerAt;
	}

	// The child of the root window that holds a window: the window manager's
	// frame around it.
	Window frameOf(Window window)
	{
		for (;;)
		{
			Window root, parent, *children = nullptr;
			unsigned int count = 0;
			if (!XQueryTree(display, window, &root, &parent, &children, &count))
				return 0;
			if (children)
				XFree(children);
			if (parent == root)
				return window;
			window = parent;
		}
	}

	// How many pixels of the window's menu bar, from its left edge to
	// `width`, are dark enough to be text; -1 when the bar can't be read.
	// The bar is first cleared and exposed, and read once the relay has
	// drawn it again: what it draws now, for the focus it has now.
	int menuBarTextPixels(Relay &relay, Window window, int width)
	{
		Window bar = zel_test::menuBarWindow(display, window);
		XWindowAttributes a;
		if (!bar || !XGetWindowAttributes(display, bar, &a))
			return -1;
		width = std::min(width, a.width);
		XClearArea(display, bar, 0, 0, 0, 0, True);
		XFlush(display);
		std::vector<unsigned long> pixels;
		bool drawn = nditest::eventually(
		    [&]
		    {
			    readLog(relay, 10);
			    pixels = screenPixels(display, bar, 0, 0, width, a.height);
			    return !pixels.empty() && pixels[0] != 0xFFFFFF;
		    },
		    kChangeMs);
		if (!drawn)
			return -1;
		return (int)std::count_if(
		    pixels.begin(), pixels.end(),
		    [](unsigned long p) { return ((p >> 16) & 0xFF) < 0x70 && ((p >> 8) & 0xFF) < 0x70 && (p & 0xFF) < 0x70; });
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
	DestroyedByAnotherProgram,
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
// from the window manager, or the window's destruction by another program, is
// said in a line of its own.
TEST(RelayWindowManager, WhatEndsARecordingIsSaidBesideWhereTheMovieStays)
{
	const EndingCase cases[] = {
	    {"SIGTERM", Ending::Sigterm, "a signal (SIGTERM)"},
	    {"SIGINT", Ending::Sigint, "a signal (SIGINT)"},
	    {"WM_DELETE_WINDOW", Ending::DeleteWindow, "a close from the window manager"},
	    {"_NET_CLOSE_WINDOW", Ending::CloseThroughTheWm, "a close from the window manager"},
	    {"xdotool windowclose", Ending::DestroyedByAnotherProgram, "another program destroying the window"},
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
		case Ending::DestroyedByAnotherProgram:
			xdotool({"windowclose", std::to_string(window)});
			break;
		case Ending::ServerGone:
			server.kill();
			break;
		}
		const char *said = c.ending == Ending::DeleteWindow || c.ending == Ending::CloseThroughTheWm
		                       ? "The window was closed from the window manager"
		                   : c.ending == Ending::DestroyedByAnotherProgram
		                       ? "The window was destroyed by another program"
		                       : nullptr;
		if (said)
		{
			EXPECT_FALSE(readLog(relay, kChangeMs, said).empty()) << "the close is not said";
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
		if (said)
		{
			EXPECT_EQ(relay.child.countLines(said), 1u) << "the close is said more than once";
		}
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

// The relay's lines that hold `fragment`, for a failure's message.
std::string linesWith(Relay &relay, const std::string &fragment)
{
	std::string said;
	for (const std::string &line : relay.child.lines)
		if (line.find(fragment) != std::string::npos)
			said += line + "\n";
	return said;
}

// Stops the recording under way with its key (without clearing modifiers or
// buttons: a button held stays held) and waits for the save panel (zenity)
// to show, reading the relay's log meanwhile: its window, or 0.
Window stopRecordingIntoThePanel(Relay &relay)
{
	xdotool({"key", "ctrl+alt+e"});
	Window panel = 0;
	nditest::eventually(
	    [&]
	    {
		    readLog(relay, 50);
		    panel = strtoul(xdotool({"search", "--onlyvisible", "--name", "^Save Movie$"}).c_str(), nullptr, 10);
		    return panel != 0;
	    },
	    kChangeMs);
	return panel;
}

// Cancels the save panel as a user does (Esc) and waits until the relay has
// seen it closed.
bool cancelThePanel(Relay &relay, Window panel)
{
	xdotool({"windowactivate", "--sync", std::to_string(panel)});
	xdotool({"key", "Escape"});
	return !readLog(relay, kChangeMs, "The movie was not saved").empty();
}

// The relay with its window under openbox, its movies in a folder of the
// test's own (debug lines on: the log says when it records).
class RelayUnderOpenbox : public ::testing::Test
{
  protected:
	void SetUp() override
	{
		ASSERT_TRUE(network.ready()) << "no registry of the test's own could be started";
		ASSERT_TRUE(server.ok()) << "no Xvfb with openbox";
		relay = std::make_unique<Relay>(
		    network, RelayOptions{{}, {"DISPLAY=" + server.name(), "TMPDIR=" + movies.path, "ZEL_DEBUG=1"}, true, {}});
		window = windowOf(*relay, kStartMs);
		ASSERT_NE(window, 0u) << "the relay showed no window: " << relay->child.account();
	}

	// Records, and stops the recording into the save panel: its window.
	Window openTheSavePanel()
	{
		if (startRecording(*relay, window, kChangeMs).empty())
			return 0;
		return stopRecordingIntoThePanel(*relay);
	}

	// A SIGTERM ends the relay with status 0.
	void stopsCleanly()
	{
		kill(relay->child.id(), SIGTERM);
		int status = relay->child.wait(kChangeMs);
		EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "status " << status << " (-1: still running)";
	}

	Network network;
	ManagedXServer server;
	zeltest::TemporaryFolder movies;
	std::unique_ptr<Relay> relay;
	Window window = 0;
};

// The save panel belongs to the window whose recording it saves: it is
// transient for it, so a click on the window leaves the panel above it.
TEST_F(RelayUnderOpenbox, TheSavePanelStaysAboveItsWindow)
{
	Window panel = openTheSavePanel();
	ASSERT_NE(panel, 0u) << "Ctrl+Alt+E twice opened no save panel";
	// Away from the window's top left corner, which is then clicked.
	xdotool({"windowmove", "--sync", std::to_string(panel), "600", "0"});
	EXPECT_TRUE(nditest::eventually(
	    [&]
	    {
		    readLog(*relay, 10);
		    return server.transientFor(panel) == window;
	    },
	    kChangeMs))
	    << "the panel is not transient for the window";
	int bar = zel_test::menuBarHeight(server.display, window);
	for (int click = 0; click < 2; ++click)
	{
		xdotool({"mousemove", "--window", std::to_string(window), "5", std::to_string(bar + 5), "click", "1"});
		ASSERT_TRUE(server.settle()) << "the window manager doesn't answer";
		EXPECT_TRUE(server.isAbove(panel, window)) << "a click on the window hid the panel, click " << click + 1;
	}
	EXPECT_TRUE(cancelThePanel(*relay, panel)) << "the panel didn't close";
	stopsCleanly();
}

// The menu bar shows File, View and Window whatever has the focus: another
// window of the desktop, or the save panel.
TEST_F(RelayUnderOpenbox, TheMenuBarIsDrawnWhateverHasTheFocus)
{
	xdotool({"windowactivate", "--sync", std::to_string(window)});
	// The titles' place: "File View Window" are well within it.
	const int titles = 300, least = 20;
	ASSERT_GE(server.menuBarTextPixels(*relay, window, titles), least)
	    << "no titles in the menu bar of the focused window";

	// Another window of the desktop takes the focus; it lies away from the
	// bar.
	Window other = XCreateSimpleWindow(server.display, DefaultRootWindow(server.display), 0, 0, 200, 100, 0, 0, 0);
	XStoreName(server.display, other, "another window");
	XMapWindow(server.display, other);
	XFlush(server.display);
	xdotool({"windowmove", "--sync", std::to_string(other), "1000", "0"});
	xdotool({"windowactivate", "--sync", std::to_string(other)});
	EXPECT_GE(server.menuBarTextPixels(*relay, window, titles), least)
	    << "the menu bar is drawn empty while another window has the focus";

	// The save panel, which takes the focus.
	xdotool({"windowactivate", "--sync", std::to_string(window)});
	Window panel = openTheSavePanel();
	ASSERT_NE(panel, 0u) << "Ctrl+Alt+E twice opened no save panel";
	xdotool({"windowmove", "--sync", std::to_string(panel), "600", "0"});
	xdotool({"windowactivate", "--sync", std::to_string(panel)});
	EXPECT_GE(server.menuBarTextPixels(*relay, window, titles), least)
	    << "the menu bar is drawn empty while the save panel is open";
	EXPECT_TRUE(cancelThePanel(*relay, panel)) << "the panel didn't close";
	stopsCleanly();
}

// A mouse button pressed on a channel's button before the save panel opens
// and released while it is open is seen released: the click steps the
// channel, and the next click after the panel steps it again. (A press given
// while the panel is open is discarded with its release, as RelayRecording
// checks.)
TEST_F(RelayUnderOpenbox, AButtonHeldWhenTheSavePanelOpensIsSeenReleased)
{
	TestSource first(network, nditest::uniqueName("held-a"), {"--width", "64", "--height", "48", "--fps", "5"});
	TestSource second(network, nditest::uniqueName("held-b"), {"--width", "64", "--height", "48", "--fps", "5"});
	ASSERT_TRUE(first.ready() && second.ready());
	const Channel &held = channels()[2];
	auto count = [&] { return relay->value(port(held.counter, "count")); };
	auto steps = [&](const std::optional<std::string> &before)
	{
		return nditest::eventually(
		    [&]
		    {
			    readLog(*relay, 10);
			    return count() != before;
		    },
		    kChangeMs);
	};
	ASSERT_TRUE(nditest::eventually(
	    [&]
	    {
		    readLog(*relay, 10);
		    return relay->value(port(held.counter, "maximum")) == "2";
	    },
	    kChangeMs))
	    << held.button << " doesn't know both sources";
	WindowLayout layout = WindowLayout::of(server.display, window);
	// Drawn where it is clicked: a press lands on what the window last drew.
	ASSERT_TRUE(nditest::eventually(
	    [&]
	    {
		    readLog(*relay, 10);
		    std::vector<unsigned long> row =
		        screenPixels(server.display, window, 0, layout.buttonRow(held), layout.width, 1);
		    return std::count(row.begin(), row.end(), 0x666666ul) > 50;
	    },
	    kChangeMs))
	    << held.button << " isn't drawn";
	std::vector<std::string> onTheButton = {"mousemove", "--window", std::to_string(window),
	                                        std::to_string(layout.width / 2), std::to_string(layout.buttonRow(held))};
	ASSERT_FALSE(startRecording(*relay, window, kChangeMs).empty()) << "Ctrl+Alt+E started no recording";
	std::optional<std::string> before = count();
	ASSERT_TRUE(before.has_value());

	std::vector<std::string> press = onTheButton;
	press.insert(press.end(), {"mousedown", "1"});
	xdotool(press);
	Window panel = stopRecordingIntoThePanel(*relay);
	if (!panel)
		xdotool({"mouseup", "1"});
	ASSERT_NE(panel, 0u) << "the second Ctrl+Alt+E opened no save panel";
	xdotool({"mouseup", "1"});
	EXPECT_TRUE(steps(before)) << "the release given while the panel was open was not seen; the relay said:\n"
	                           << linesWith(*relay, "pointer");
	EXPECT_TRUE(cancelThePanel(*relay, panel)) << "the panel didn't close";

	// The button is up for the window system too: the next click counts.
	std::optional<std::string> released = count();
	std::vector<std::string> click = onTheButton;
	click.insert(click.end(), {"click", "1"});
	xdotool(click);
	EXPECT_TRUE(steps(released)) << "the first click after the panel closed did nothing";
	stopsCleanly();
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
