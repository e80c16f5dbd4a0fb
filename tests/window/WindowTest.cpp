// The graphics window on a bare X server of the test's own: what it shows,
// its title and hints, the close fade, full screen without a window manager
// (Ctrl+F, Esc), window settings, recording and drags.
#include <gtest/gtest.h>

#include "WindowFixture.h"

#include "ZelGraphicsWindow.h"
#include "ZelHeap.h"
#include "ZelTestSupport.h"
#include "ZelNativePanel.h"
#include "ZelWindow.h"
#include "ZelWindowCoordinates.h"
#include "ZelWindowRecorder.h"
#include "ZelList_ZelUrl.h"
#include "ZelWindowDescription.h"

using namespace window_test;

namespace
{
class WindowTest : public XServerSuite<false>
{
  protected:

	// Whether the window shows the pattern one to one, the surface's (0, 0) at
	// its lower left.
	bool showsPattern(ZelGraphicsWindow *window, int width, int height)
	{
		std::vector<uint32_t> shot = server->screenshot(window->native->xWindow(), width, height);
		if (shot.size() != (size_t)width * height)
			return false;
		for (int row = 0; row < height; ++row)
			for (int x = 0; x < width; ++x)
				if (shot[(size_t)row * width + x] != pattern(x, height - 1 - row))
					return false;
		return true;
	}
};
} // namespace

TEST_F(WindowTest, ShowsTheDrawnSurfacePixelExactWithItsTitleAndHints)
{
	PatternOwner owner;
	ZelGraphicsWindow *window = makeWindow(owner);
	ASSERT_NE(window, nullptr);
	EXPECT_EQ(owner.initCalls, 1);
	Window xid = window->native->xWindow();

	int x, y, width, height;
	ASSERT_TRUE(pumpUntil([&] { return server->geometry(xid, x, y, width, height) && width == 1024 && height == 768; }));
	// At the screen's origin: its lower-left corner.
	EXPECT_EQ(x, 0);
	EXPECT_EQ(y, 1080 - 768);
	EXPECT_TRUE(pumpUntil([&] { return owner.drawCalls > 0 && showsPattern(window, 1024, 768); }))
		<< "the window doesn't show the surface";
	EXPECT_EQ(owner.width, 1024u);
	EXPECT_EQ(owner.height, 768u);

	char *name = ZelApp_getName();
	EXPECT_EQ(server->text(xid, "_NET_WM_NAME"), name);
	free(name);
	std::vector<long> motif = server->longs(xid, "_MOTIF_WM_HINTS");
	ASSERT_EQ(motif.size(), 5u);
	EXPECT_TRUE(motif[0] & 1) << "functions are given";
	EXPECT_FALSE(motif[1] & 32) << "no close function";
	EXPECT_FALSE(motif[1] & 1) << "not all functions";
	// The live window round-trips through its text form; once closed, it
	// doesn't.
	std::string text = zel_test::takeMalloc(ZelWindowReference_getString(window));
	EXPECT_EQ(ZelWindowReference_makeFromString(text.c_str()), window);

	XSizeHints hints;
	long supplied;
	ASSERT_TRUE(XGetWMNormalHints(server->display, xid, &hints, &supplied));
	EXPECT_TRUE(hints.flags & PMinSize);
	EXPECT_EQ(hints.min_width, 5);
	EXPECT_EQ(hints.min_height, 5);

	closeWindow(window);
	EXPECT_EQ(ZelWindowReference_makeFromString(text.c_str()), nullptr);
}

namespace
{
std::atomic<int> reports{0};
void countReport(ZelRenderedLayers)
{
	++reports;
}

// Waits until the window has the focus and its menus are installed.
bool becomesMain(ZelGraphicsWindow *window)
{
	return pumpUntil([&] {
		ZelAppMenu menu = ZelApp_getMenu();
		return window->native->isKey() && menu && menu->size() == 3;
	});
}

std::string menuTitle(size_t menu, size_t item)
{
	ZelAppMenu bar = ZelApp_getMenu();
	return bar && bar->size() > menu && (*bar)[menu].submenu.size() > item ? (*bar)[menu].submenu[item].title : "";
}

bool hasGeometry(ZelGraphicsWindow *window, int x, int y, int width, int height)
{
	int gx, gy, gw, gh;
	return WindowTest::server->geometry(window->native->xWindow(), gx, gy, gw, gh) && gx == x && gy == y && gw == width &&
	       gh == height;
}
} // namespace

// Without a window manager, full screen is a borderless window over the
// screen; Esc brings back the window's rectangle and title.
TEST_F(WindowTest, ControlFAndEscapeOnABareServer)
{
	PatternOwner owner;
	ZelGraphicsWindow *window = makeWindow(owner);
	ASSERT_TRUE(becomesMain(window));
	EXPECT_EQ(menuTitle(0, 0), "Start Recording");
	EXPECT_EQ(menuTitle(1, 0), "Enter Full Screen");
	EXPECT_FALSE(ZelGraphicsWindow::screensHaveSeparateSpaces());

	xdotool({"key", "ctrl+f"});
	EXPECT_TRUE(pumpUntil([&] { return hasGeometry(window, 0, 0, 1920, 1080); }));
	EXPECT_TRUE(window->isFullScreen());
	EXPECT_TRUE(ZelWindowReference_isFullscreen(window));
	EXPECT_EQ(menuTitle(1, 0), "Exit Full Screen");
	EXPECT_TRUE(pumpUntil([&] { return owner.width == 1920u && owner.height == 1080u; }));
	EXPECT_TRUE(window->userResizedWindow);

	// Other keys do nothing.
	xdotool({"key", "a"});
	xdotool({"key", "Escape"});
	EXPECT_TRUE(pumpUntil([&] { return hasGeometry(window, 0, 1080 - 768, 1024, 768); }));
	EXPECT_FALSE(window->isFullScreen());
	char *name = ZelApp_getName();
	EXPECT_EQ(server->text(window->native->xWindow(), "_NET_WM_NAME"), name);
	free(name);
	EXPECT_EQ(menuTitle(1, 0), "Enter Full Screen");
	// Esc while windowed does nothing.
	xdotool({"key", "Escape"});
	pumpUntil([] { return false; }, 0.2);
	EXPECT_TRUE(hasGeometry(window, 0, 1080 - 768, 1024, 768));
	closeWindow(window);
}

TEST_F(WindowTest, SettingsFromADescription)
{
	PatternOwner owner;
	ZelGraphicsWindow *window = makeWindow(owner);
	ASSERT_TRUE(pumpUntil([&] { return hasGeometry(window, 0, 1080 - 768, 1024, 768); }));
	reports = 0;
	ZelWindowOpenGl_enableTriggers(window, countReport);
	EXPECT_EQ(reports, 1) << "enabling reports the window at once";

	ZelWindowDescription description =
		ZelWindowDescription_makeFromString("[{\"title\":\"Relay\"},{\"width\":640,\"height\":480,\"unit\":\"pixels\"}]");
	ZelWindowDescription_retain(description);
	ZelWindowOpenGl_setProperties(window, ZelWindowDescription_getWindowProperties(description));
	ZelWindowDescription_release(description);
	// The top edge stays where it was.
	EXPECT_TRUE(pumpUntil([&] { return hasGeometry(window, 0, 1080 - 768, 640, 480); }));
	EXPECT_EQ(server->text(window->native->xWindow(), "_NET_WM_NAME"), "Relay");
	EXPECT_EQ(zel_test::takeMalloc(ZelWindowReference_getSummary(window)), "Title: “Relay”");
	EXPECT_GE(reports, 2) << "the new title is reported";
	ZelInteger wide, high;
	float scale;
	ZelWindowReference_getContentSize(window, &wide, &high, &scale);
	EXPECT_EQ(wide, 640);
	EXPECT_EQ(high, 480);
	ZelPoint2d position = ZelWindowReference_getPosition(window);
	EXPECT_EQ(position.x, 0);
	EXPECT_EQ(position.y, 1080 - 768);

	struct Case
	{
		const char *description;
		bool refused;
	} cases[] = {
		{"[{\"aspectRatio\":0.00001}]", true},
		{"[{\"aspectRatio\":100000}]", true},
		{"[{\"aspectRatio\":10000}]", false},
		{"[{\"aspectRatio\":0.0001}]", false},
	};
	for (const Case &c : cases)
	{
		zel_test::LogCapture log;
		ZelWindowDescription d = ZelWindowDescription_makeFromString(c.description);
		ZelWindowDescription_retain(d);
		ZelWindowOpenGl_setProperties(window, ZelWindowDescription_getWindowProperties(d));
		ZelWindowDescription_release(d);
		EXPECT_EQ(log.contains("since it's unrealistically narrow."), c.refused) << c.description;
	}
	zel_test::LogCapture log;
	ZelWindowDescription refused = ZelWindowDescription_makeFromString("[{\"width\":0,\"height\":480}]");
	ZelWindowDescription_retain(refused);
	ZelWindowOpenGl_setProperties(window, ZelWindowDescription_getWindowProperties(refused));
	ZelWindowDescription_release(refused);
	EXPECT_TRUE(log.contains("Error: Couldn't change window size to 0x480: "));

	ZelWindowOpenGl_disableTriggers(window);
	closeWindow(window);
}

namespace
{
// Draws frames for about `seconds`, asking for a redraw now and then.
void drawFor(ZelGraphicsWindow *window, double seconds)
{
	auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
	pumpUntil(
		[&] {
			ZelWindowOpenGl_redraw(window);
			return std::chrono::steady_clock::now() > end;
		},
		seconds + 1);
}

std::string probe(const std::string &path, const std::string &entries)
{
	return capture({"ffprobe", "-v", "error", "-count_packets", "-show_entries", entries, "-of",
	                "default=noprint_wrappers=1", path});
}

// A folder on another file system than the temporary one (/dev/shm is memory).
struct SaveFolder
{
	SaveFolder()
	{
		char name[] = "/dev/shm/zel-movies-XXXXXX";
		if (mkdtemp(name))
			path = name;
	}
	~SaveFolder()
	{
		for (const char *file : {"/saved.mov", "/second.mov"})
			unlink((path + file).c_str());
		rmdir(path.c_str());
	}
	std::string path;
};
} // namespace

TEST_F(WindowTest, RecordingByShortcutSavesAMovieOfTheWindow)
{
	SaveFolder folder;
	int panels = 0, alerts = 0;
	std::string proposed;
	ZelNative_setPanelHandlers(
		[&](const ZelNativeSavePanel &panel) -> std::optional<std::string> {
			proposed = panel.proposedName;
			// The first place can't be written: an alert, then the panel again.
			return ++panels == 1 ? "/nonexistent-folder/movie.mov" : folder.path + "/saved";
		},
		[&](const std::string &, const std::string &) { ++alerts; });
	PatternOwner owner;
	ZelGraphicsWindow *window = makeWindow(owner);
	ASSERT_TRUE(becomesMain(window));
	ASSERT_TRUE(pumpUntil([&] { return owner.drawCalls > 0; }));

	xdotool({"key", "ctrl+alt+e"});
	ASSERT_TRUE(pumpUntil([&] { return window->isRecording(); }));
	EXPECT_EQ(menuTitle(0, 0), "Stop Recording…");
	std::string temporary = window->temporaryMovieURL;
	drawFor(window, 2);
	xdotool({"key", "ctrl+alt+e"});
	ASSERT_TRUE(pumpUntil([&] { return panels == 2; }));
	EXPECT_FALSE(window->isRecording());
	EXPECT_EQ(menuTitle(0, 0), "Start Recording");
	EXPECT_EQ(alerts, 1);
	char *name = ZelApp_getName();
	EXPECT_EQ(proposed, name);
	free(name);
	std::string saved = folder.path + "/saved.mov";
	EXPECT_EQ(access(temporary.c_str(), F_OK), -1) << "moved, not copied";
	EXPECT_EQ(probe(saved, "format=format_name"), "format_name=mov,mp4,m4a,3gp,3g2,mj2\n");
	EXPECT_EQ(probe(saved, "stream=codec_name,width,height,time_base,start_pts"),
	          "codec_name=h264\nwidth=1024\nheight=768\ntime_base=1/60\nstart_pts=0\n");
	std::string frames = probe(saved, "stream=nb_read_packets");
	EXPECT_NE(frames, "") << "no packets";
	ZelNative_setPanelHandlers(nullptr, nullptr);
	closeWindow(window);
}

TEST_F(WindowTest, ACancelledSavePanelKeepsTheRecording)
{
	ZelNative_setPanelHandlers([](const ZelNativeSavePanel &) { return std::optional<std::string>(); }, nullptr);
	PatternOwner owner;
	ZelGraphicsWindow *window = makeWindow(owner);
	ASSERT_TRUE(pumpUntil([&] { return owner.drawCalls > 0; }));
	window->toggleRecording();
	ASSERT_TRUE(window->isRecording());
	std::string temporary = window->temporaryMovieURL;
	drawFor(window, 0.3);
	zel_test::LogCapture log;
	window->toggleRecording();
	EXPECT_TRUE(log.contains("The movie was not saved; it stays at \"" + temporary + "\"."));
	EXPECT_EQ(access(temporary.c_str(), F_OK), 0);
	EXPECT_EQ(probe(temporary, "stream=codec_name"), "codec_name=h264\n");
	EXPECT_TRUE(window->temporaryMovieURL.empty());
	unlink(temporary.c_str());
	ZelNative_setPanelHandlers(nullptr, nullptr);
	closeWindow(window);
}

namespace
{
// A small XDND source on a connection of its own: offers files as
// text/uri-list, enters the target at a root point, moves once and drops,
// answering the target's request for the data.
class DragSource
{
  public:
	DragSource(Window target, std::vector<std::string> uris) : target(target), uris(std::move(uris)) {}

	bool run(int x, int y)
	{
		display = XOpenDisplay(WindowTest::server->name.c_str());
		if (!display)
			return false;
		Window root = DefaultRootWindow(display);
		source = XCreateSimpleWindow(display, root, 0, 0, 1, 1, 0, 0, 0);
		XSetSelectionOwner(display, atom("XdndSelection"), source, CurrentTime);
		Window proxy = target;
		Atom type;
		int format;
		unsigned long count, after;
		unsigned char *data = nullptr;
		if (XGetWindowProperty(display, target, atom("XdndProxy"), 0, 1, False, XA_WINDOW, &type, &format, &count,
		                       &after, &data) == Success &&
		    data && count == 1)
			proxy = *(Window *)data;
		if (data)
			XFree(data);
		send(proxy, "XdndEnter", {(long)source, 5l << 24, (long)atom("text/uri-list"), 0, 0});
		bool ok = true;
		for (int step = 0; step < 2 && ok; ++step)
		{
			send(proxy, "XdndPosition",
			     {(long)source, 0, ((long)(x + 10 * step) << 16) | (y + 5 * step), CurrentTime,
			      (long)atom("XdndActionCopy")});
			ok = waitFor("XdndStatus");
			accepted = accepted || (lastMessage.data.l[1] & 1);
		}
		send(proxy, "XdndDrop", {(long)source, 0, CurrentTime, 0, 0});
		ok = ok && waitFor("XdndFinished");
		finishedAccepted = ok && (lastMessage.data.l[1] & 1);
		XDestroyWindow(display, source);
		XCloseDisplay(display);
		return ok;
	}

	bool completed = false, accepted = false, finishedAccepted = false;
	// Sent in place of the URI list when set (bad input).
	std::optional<std::string> payload;

  private:
	Atom atom(const char *name) { return XInternAtom(display, name, False); }

	void send(Window to, const char *type, std::vector<long> l)
	{
		XEvent event = {};
		event.xclient.type = ClientMessage;
		event.xclient.window = target;
		event.xclient.message_type = atom(type);
		event.xclient.format = 32;
		for (size_t i = 0; i < 5; ++i)
			event.xclient.data.l[i] = l[i];
		XSendEvent(display, to, False, NoEventMask, &event);
		XFlush(display);
	}

	// Handles events (the data request among them) until a message of that
	// type arrives.
	bool waitFor(const char *type)
	{
		auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
		while (std::chrono::steady_clock::now() < deadline)
		{
			if (!XPending(display))
			{
				std::this_thread::sleep_for(std::chrono::milliseconds(2));
				continue;
			}
			XEvent event;
			XNextEvent(display, &event);
			if (event.type == SelectionRequest)
			{
				XSelectionRequestEvent &r = event.xselectionrequest;
				std::string list;
				for (const std::string &uri : uris)
					list += uri + "\r\n";
				if (payload)
					list = *payload;
				XChangeProperty(display, r.requestor, r.property, r.target, 8, PropModeReplace,
				                (const unsigned char *)list.data(), (int)list.size());
				XEvent reply = {};
				reply.xselection.type = SelectionNotify;
				reply.xselection.requestor = r.requestor;
				reply.xselection.selection = r.selection;
				reply.xselection.target = r.target;
				reply.xselection.property = r.property;
				reply.xselection.time = r.time;
				XSendEvent(display, r.requestor, False, NoEventMask, &reply);
				XFlush(display);
			}
			else if (event.type == ClientMessage && event.xclient.message_type == atom(type))
			{
				lastMessage = event.xclient;
				return true;
			}
		}
		return false;
	}

	Display *display = nullptr;
	Window target, source = 0;
	std::vector<std::string> uris;
	XClientMessageEvent lastMessage = {};
};

// Drags the files over the window at root (100, 400) from another thread,
// while this one runs the window's events.
DragSource drag(ZelGraphicsWindow *window, const std::vector<std::string> &files,
               std::optional<std::string> payload = std::nullopt)
{
	DragSource source(window->native->xWindow(), files);
	source.payload = payload;
	std::atomic<bool> done{false};
	std::thread dragging([&] {
		source.completed = source.run(100, 400);
		done = true;
	});
	pumpUntil([&] { return done.load(); });
	dragging.join();
	return source;
}

struct DragRecord
{
	std::string phase;
	ZelPoint2d position;
	std::vector<std::string> urls;
};
std::mutex dragMutex;
std::vector<DragRecord> drags;

void record(const char *phase, ZelDragEvent event)
{
	DragRecord r{phase, event.position, {}};
	for (uint64_t i = 1; i <= ZelListGetCount_ZelUrl(event.urls); ++i)
		r.urls.push_back(ZelListGetValue_ZelUrl(event.urls, i));
	std::lock_guard<std::mutex> lock(dragMutex);
	drags.push_back(r);
}
void entered(ZelDragEvent e)
{
	record("entered", e);
}
void moved(ZelDragEvent e)
{
	record("moved", e);
}
void completed(ZelDragEvent e)
{
	record("completed", e);
}
void exited(ZelDragEvent e)
{
	record("exited", e);
}
} // namespace

TEST_F(WindowTest, DraggingTwoFilesOntoTheWindow)
{
	PatternOwner owner;
	ZelGraphicsWindow *window = makeWindow(owner);
	ASSERT_TRUE(pumpUntil([&] { return owner.drawCalls > 0; }));
	std::vector<std::string> files = {"file:///tmp/first%20movie.mov", "file:///tmp/second.mov"};

	// Nobody listens: refused, nothing fires.
	DragSource refused = drag(window, files);
	EXPECT_TRUE(refused.completed);
	EXPECT_FALSE(refused.accepted);
	EXPECT_FALSE(refused.finishedAccepted);

	ZelWindowReference_addDragCallbacks(window, entered, moved, completed, exited);
	drags.clear();
	DragSource source = drag(window, files);
	EXPECT_TRUE(source.completed);
	EXPECT_TRUE(source.accepted);
	EXPECT_TRUE(source.finishedAccepted);
	ASSERT_EQ(drags.size(), 3u);
	const char *phases[] = {"entered", "moved", "completed"};
	// The files as the URL normaliser writes their paths, in the drag's order.
	std::vector<std::string> normalized;
	for (const char *path : {"/tmp/first movie.mov", "/tmp/second.mov"})
	{
		ZelText text = ZelText_make(path);
		ZelRetain(text);
		ZelUrl url = ZelUrl_normalize(text, 0);
		ZelRetain(url);
		normalized.push_back(url);
		ZelRelease(url);
		ZelRelease(text);
	}
	EXPECT_EQ(normalized[0], "file:/tmp/first%20movie.mov");
	for (size_t i = 0; i < 3; ++i)
	{
		EXPECT_EQ(drags[i].phase, phases[i]);
		EXPECT_EQ(drags[i].urls, normalized) << phases[i];
	}
	// Root (100, 400) is 88 rows below the content's top (at 312): window
	// point (100, 768 - 88), converted as an event's location is.
	ZelPoint2d expected = ZelMouse_convertViewportPointToZelCoordinates({0, 0, 1024, 768}, 100, 768 - 88 - 1);
	EXPECT_NEAR(drags[0].position.x, expected.x, 1e-5);
	EXPECT_NEAR(drags[0].position.y, expected.y, 1e-5);
	EXPECT_GT(drags[1].position.x, drags[0].position.x);

	// A list too long to take is refused with a warning; nothing fires.
	drags.clear();
	zel_test::LogCapture log;
	DragSource flood = drag(window, files, std::string(3 << 20, 'x'));
	EXPECT_TRUE(flood.completed);
	EXPECT_FALSE(flood.accepted);
	EXPECT_TRUE(log.contains("Warning: A drag's file list"));
	EXPECT_TRUE(drags.empty());

	ZelWindowReference_removeDragCallbacks(window, entered, moved, completed, exited);
	closeWindow(window);
}

// Window points to scene units against the live window's viewport (the whole
// 1024 x 768 content): event locations are rounded first, y - 1.
TEST_F(WindowTest, ConversionsAgainstTheWindow)
{
	PatternOwner owner;
	ZelGraphicsWindow *window = makeWindow(owner);
	ASSERT_TRUE(pumpUntil([&] { return owner.drawCalls > 0; }));
	struct Case
	{
		double x, y;
		bool inside;
		float expectedX, expectedY;
	} cases[] = {
		{0.4, 1.0, true, -1, -0.75f},
		{1023, 768, true, 1, 0.75f},
		{10.4, 1.0, true, 2 * (10 - 511.5f) / 1023, -0.75f},
		{-5, 100, false, -1 - 10.0f / 1023, 0},
	};
	for (const Case &c : cases)
	{
		bool inside = !c.inside;
		ZelPoint2d p = ZelMouse_convertWindowToZelCoordinates(window, &inside, c.x, c.y);
		EXPECT_EQ(inside, c.inside) << c.x << "," << c.y;
		EXPECT_NEAR(p.x, c.expectedX, 1e-5) << c.x << "," << c.y;
		if (c.inside)
			EXPECT_NEAR(p.y, c.expectedY, 1e-5) << c.x << "," << c.y;
	}
	ZelPoint2d delta = ZelMouse_convertDeltaToZelCoordinates(window, 10, 5);
	EXPECT_FLOAT_EQ(delta.x, 20.f / 1024);
	EXPECT_FLOAT_EQ(delta.y, -10.f / 1024);
	closeWindow(window);
}

// Frames handed over before finish are all written, none after it; each
// frame's surface can go back to the pool as soon as saveImage returns.
TEST_F(WindowTest, TheRecorderWritesEveryFrameHandedOverBeforeFinish)
{
	PatternOwner owner;
	ZelGraphicsWindow *window = makeWindow(owner);
	ASSERT_TRUE(pumpUntil([&] { return owner.drawCalls > 0 && owner.width == 1024u; }));
	std::string path = ::testing::TempDir() + "zel-recorder-" + std::to_string(getpid()) + ".mov";
	unlink(path.c_str());
	ZelWindowRecorder *recorder = ZelWindowRecorder::create(window, path);
	ASSERT_NE(recorder, nullptr);
	EXPECT_EQ(ZelWindowRecorder::create(window, path), nullptr) << "an existing file is never taken over";
	int handed = 1; // the frame on screen, recorded at creation
	for (int i = 0; i < 4; ++i)
	{
		ZelIoSurfaceHandle surface = PatternOwner::draw(&owner);
		recorder->saveImage(surface);
		ZelIoSurfacePool_disuse(surface, false);
		++handed;
	}
	recorder->finish();
	ZelIoSurfaceHandle late = PatternOwner::draw(&owner);
	recorder->saveImage(late);
	ZelIoSurfacePool_disuse(late, false);
	delete recorder;
	EXPECT_EQ(probe(path, "stream=nb_read_packets"), "nb_read_packets=" + std::to_string(handed) + "\n");
	unlink(path.c_str());
	closeWindow(window);
}
