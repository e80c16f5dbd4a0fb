// Recording the relay's window and stopping the relay with a signal while it
// records, or with another program's destroying its window: the movie under
// way is finished and kept in $TMPDIR as a .mov that opens, lasting as long
// as the recording ran, and the log says where it is.
// A signal while the save panel of an ended recording is open closes the
// panel and keeps the movie there too, unless the panel had answered.
// While the panel is open the window keeps drawing and its input is
// discarded; a movie lasts from the start to the stop; FFmpeg's libraries
// are loaded only to record.
// The relay runs on an X server of the test's own, with a test source
// streaming to its eight channels, and is stopped at several moments of a
// recording.
#include "RelayWindowSupport.h"

#include <X11/Xlib.h>

#include <libavformat/version_major.h>
#include <libavutil/version.h>
#include <libavutil/macros.h>

#include <fcntl.h>
#include <fstream>
#include <sys/stat.h>

using namespace relaytest;

namespace
{

#ifndef RELAY_RECORDING_RUNS
#define RELAY_RECORDING_RUNS 3
#endif

constexpr long kStartMs = kHangMs;
constexpr long kChangeMs = kHangMs;
constexpr double kFrame = 1.0 / 60;
// The default button theme's background, at rest and hovered.
constexpr unsigned long kAtRest = 0x666666, kHovered = 0x666B70;

enum class Moment
{
	JustStarted,  // as soon as the relay says it records
	WhileDrawing, // while the pointer moves over the buttons, each move a frame
	AfterAResize, // as soon as the X server has the window's new size
	PanelOpen,    // the recording ended with its key, its save panel open
};

struct Case
{
	const char *name;
	Moment moment;
	int signalNumber; // 0: another program destroys the window
};

// The save panel: a zenity of the test's own, first on PATH, that notes its
// process id in "started" and then runs `body` (shell commands; $PANEL is
// its folder).
struct FakePanel
{
	// Waits, unanswered, until it is closed.
	static constexpr const char *waits = "exec sleep 3600\n";
	// Answers what the test gives it through answer(): a path (printed,
	// status 0) or nothing (Cancel, status 1).
	static constexpr const char *answersTheTest = "read -r answer < \"$PANEL/answers\"\n"
	                                              "if [ -n \"$answer\" ]; then printf '%s\\n' \"$answer\"; exit 0; fi\n"
	                                              "exit 1\n";

	explicit FakePanel(const std::string &body) : started(folder.path + "/started")
	{
		mkfifo((folder.path + "/answers").c_str(), 0600);
		std::ofstream(folder.path + "/zenity") << "#!/bin/sh\nPANEL='" << folder.path << "'\n"
		                                       << "echo $$ > \"$PANEL/started.new\" && mv \"$PANEL/started.new\" "
		                                          "\"$PANEL/started\"\n"
		                                       << body;
		chmod((folder.path + "/zenity").c_str(), 0700);
	}
	// PATH for the relay, this panel first.
	std::string searchPath() const
	{
		const char *searchPath = getenv("PATH");
		return "PATH=" + folder.path + ":" + (searchPath ? searchPath : "/usr/bin:/bin");
	}
	bool isOpen() const { return access(started.c_str(), F_OK) == 0; }
	pid_t pid() const
	{
		pid_t pid = 0;
		std::ifstream(started) >> pid;
		return pid;
	}
	// Gives the waiting panel its answer ("": Cancel).
	bool answer(const std::string &text)
	{
		int fd = -1;
		nditest::eventually(
		    [&] { return (fd = open((folder.path + "/answers").c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC)) >= 0; },
		    kHangMs);
		std::string line = text + "\n";
		bool written = fd >= 0 && write(fd, line.data(), line.size()) == (ssize_t)line.size();
		if (fd >= 0)
			close(fd);
		return written;
	}

	zeltest::TemporaryFolder folder;
	std::string started;
};

// The relay with its window and its debug lines, its movies kept in
// `movies`, `panel` as its save panel, and the further settings given.
RelayOptions recordingRelay(const std::string &movies, const FakePanel &panel,
                            const std::vector<std::string> &settings = {})
{
	std::vector<std::string> environment = {"TMPDIR=" + movies, "ZEL_DEBUG=1", panel.searchPath()};
	environment.insert(environment.end(), settings.begin(), settings.end());
	return RelayOptions{{}, environment, true, {}};
}

class RelayRecording : public ::testing::Test
{
  protected:
	void SetUp() override
	{
		ASSERT_FALSE(server.display().empty()) << "no Xvfb";
		display = XOpenDisplay(server.display().c_str());
		ASSERT_NE(display, nullptr);
		ASSERT_TRUE(network.ready()) << "no registry of the test's own could be started";
		// Few frames a second: the relay's debug log stays small.
		source =
		    std::make_unique<TestSource>(network, nditest::uniqueName("recorded"),
		                                 std::vector<std::string>{"--width", "160", "--height", "120", "--fps", "5"});
		ASSERT_TRUE(source->ready());
	}
	void TearDown() override
	{
		if (display)
			XCloseDisplay(display);
	}

	bool windowSizeIs(Window window, int width, int height)
	{
		XWindowAttributes a;
		return XGetWindowAttributes(display, window, &a) && a.width == width && a.height == height;
	}

	// The widest row of a channel's button at rest (or of another
	// background), in pixels, as the screen shows it.
	int buttonWidth(Window window, const WindowLayout &layout, const Channel &c, unsigned long background = kAtRest)
	{
		int half = layout.halfSpacing() / 2, widest = 0;
		std::vector<unsigned long> band =
		    screenPixels(display, window, 0, layout.buttonRow(c) - half, layout.width, 2 * half + 1);
		for (size_t row = 0; row * layout.width < band.size(); ++row)
			widest = std::max<int>(widest, (int)std::count(band.begin() + row * layout.width,
			                                               band.begin() + (row + 1) * layout.width, background));
		return widest;
	}

	// Each case in turn, RELAY_RECORDING_RUNS times, up to the first failure.
	template <size_t N> void recordAndStopEach(const Case (&cases)[N])
	{
		for (int run = 1; run <= RELAY_RECORDING_RUNS; ++run)
			for (const Case &c : cases)
			{
				SCOPED_TRACE(std::string(c.name) + ", run " + std::to_string(run));
				recordAndStop(c);
				if (HasFailure())
					return;
			}
	}

	// One recording stopped by the case's signal at the case's moment.
	void recordAndStop(const Case &c)
	{
		zeltest::TemporaryFolder movies;
		// The save panel waits without answering.
		FakePanel panel(FakePanel::waits);
		Relay relay(network, recordingRelay(movies.path, panel));
		Window window = windowOf(relay, kStartMs);
		ASSERT_NE(window, 0u) << "the relay showed no window";
		XWindowAttributes shown;
		ASSERT_TRUE(XGetWindowAttributes(display, window, &shown));
		// A source on its way through every channel.
		TestReceiver receiver(network, kRelayHost + " (" + source->summary() + "_1080)");
		ASSERT_TRUE(relaysAFrame(relay, receiver, kStartMs)) << "the relay relays nothing";

		auto keySent = Clock::now();
		std::string started = startRecording(relay, window, kChangeMs);
		auto startedSeen = Clock::now();
		ASSERT_FALSE(started.empty()) << "Ctrl+Alt+E started no recording";

		switch (c.moment)
		{
		case Moment::JustStarted:
			break;
		case Moment::WhileDrawing:
		{
			// Hover moves from button to button; the signal comes between two
			// moves. The first button is first seen at rest, then hovered: a
			// picture drawn while recording, however slowly the machine draws.
			WindowLayout layout = WindowLayout::of(display, window);
			const Channel &first = channels()[0];
			for (unsigned long background : {kAtRest, kHovered})
			{
				int y = background == kAtRest ? layout.bar + 5 : layout.buttonRow(first);
				xdotool({"mousemove", "--window", std::to_string(window), std::to_string(layout.width / 2),
				         std::to_string(y)});
				ASSERT_TRUE(nditest::eventually(
				    [&]
				    {
					    readLog(relay, 5);
					    return buttonWidth(window, layout, first, background) > 50;
				    },
				    kChangeMs))
				    << "the button was never drawn " << (background == kAtRest ? "at rest" : "hovered");
			}
			for (int round = 0; round < 2; ++round)
				for (int percent = 10; percent <= 90; percent += 20)
				{
					xdotool({"mousemove", "--window", std::to_string(window), std::to_string(shown.width / 2),
					         std::to_string(shown.height * percent / 100)});
					readLog(relay, 100);
				}
			break;
		}
		case Moment::AfterAResize:
			readLog(relay, 300);
			xdotool({"windowsize", std::to_string(window), std::to_string(shown.width * 3 / 4),
			         std::to_string(shown.height * 3 / 4)});
			ASSERT_TRUE(nditest::eventually(
			    [&]
			    {
				    readLog(relay, 5);
				    return windowSizeIs(window, shown.width * 3 / 4, shown.height * 3 / 4);
			    },
			    kChangeMs))
			    << "the window kept its size";
			break;
		case Moment::PanelOpen:
			readLog(relay, 300);
			xdotool({"key", "--clearmodifiers", "ctrl+alt+e"});
			ASSERT_TRUE(nditest::eventually(
			    [&]
			    {
				    readLog(relay, 5);
				    return panel.isOpen();
			    },
			    kChangeMs))
			    << "the second Ctrl+Alt+E opened no save panel";
			break;
		}

		auto signalSent = Clock::now();
		if (c.signalNumber != 0)
			kill(relay.child.id(), c.signalNumber);
		else
			xdotool({"windowclose", std::to_string(window)});
		const char *why = c.signalNumber != 0 ? "Stopping the composition on signal"
		                                      : "The window was destroyed by another program; the program stops.";
		// The stop is asked before the log says so: the stop's own lines may
		// come before that one.
		std::string signalLine, kept;
		nditest::eventually(
		    [&]
		    {
			    readLog(relay, 5);
			    for (const std::string &line : relay.child.lines)
			    {
				    if (line.find(why) != std::string::npos)
					    signalLine = line;
				    if (line.find("stays at \"") != std::string::npos)
					    kept = line;
			    }
			    return !signalLine.empty() && !kept.empty();
		    },
		    kChangeMs);
		ASSERT_FALSE(signalLine.empty()) << "the relay doesn't say why it stops";
		auto keptSeen = Clock::now();
		int status = relay.child.wait(kChangeMs);
		EXPECT_TRUE(endedCleanly(status, c.signalNumber)) << "status " << status;
		ASSERT_FALSE(kept.empty()) << "the log doesn't say where the movie is";
		if (c.signalNumber == 0)
		{
			EXPECT_EQ(relay.child.countLines("destroyed by another program"), 1u) << "said more than once";
		}
		if (c.moment == Moment::PanelOpen)
		{
			// The panel was closed, not left behind.
			pid_t panelPid = panel.pid();
			ASSERT_GT(panelPid, 0);
			EXPECT_TRUE(kill(panelPid, 0) != 0 && errno == ESRCH) << "the save panel is still open";
		}

		std::string path = quotedText(kept);
		EXPECT_EQ(path.rfind(movies.path + "/", 0), 0u) << path;
		EXPECT_EQ(path.substr(path.size() - 4), ".mov") << path;
		std::vector<std::string> files = filesIn(movies.path);
		EXPECT_EQ(files.size(), 1u) << "in $TMPDIR: " << ::testing::PrintToString(files);

		std::string stream = probe(path, "stream=codec_name,width,height,nb_read_packets:format=duration");
		EXPECT_NE(stream.find("codec_name=h264"), std::string::npos) << "the movie doesn't open: " << stream;
		// The movie keeps the size the window's content had when it started.
		EXPECT_EQ(probed(stream, "width"), shown.width) << stream;
		EXPECT_GT(probed(stream, "height"), 0) << stream;
		EXPECT_LE(probed(stream, "height"), shown.height) << stream;
		if (c.moment == Moment::WhileDrawing)
		{
			EXPECT_GE(probed(stream, "nb_read_packets"), 3)
			    << "the moves drew no frames: " << stream << relay.child.account(60);
		}
		// It ran at least from the relay's line that it records (after its
		// first frame) to the signal (before the recording ends), and at most
		// from the key to the line that says where the movie is.
		double duration = probed(stream, "duration");
		// (With the panel open, the recording had ended before the signal.)
		double least =
		    c.moment == Moment::PanelOpen ? 0 : std::chrono::duration<double>(signalSent - startedSeen).count();
		double most = std::chrono::duration<double>(keptSeen - keySent).count();
		EXPECT_GE(duration, least - kFrame) << "the movie is cut short: " << relay.child.account(60);
		EXPECT_LE(duration, most + kFrame);
	}

	zel_test::XvfbServer server{zel_test::XvfbServer::Options{"1280x1024x24", {}, false}};
	Display *display = nullptr;
	Network network;
	std::unique_ptr<TestSource> source;
};

TEST_F(RelayRecording, ASignalFinishesAndKeepsTheMovieUnderWay)
{
	const Case cases[] = {
	    {"SIGTERM just after the recording started", Moment::JustStarted, SIGTERM},
	    {"SIGINT just after the recording started", Moment::JustStarted, SIGINT},
	    {"SIGTERM while frames are written", Moment::WhileDrawing, SIGTERM},
	    {"SIGINT while frames are written", Moment::WhileDrawing, SIGINT},
	    {"SIGTERM just after the window changed size", Moment::AfterAResize, SIGTERM},
	    {"SIGINT just after the window changed size", Moment::AfterAResize, SIGINT},
	    {"SIGTERM while the save panel is open", Moment::PanelOpen, SIGTERM},
	};
	recordAndStopEach(cases);
}

// Another program destroys the window (`xdotool windowclose`, without a
// window manager): the relay says so once and stops as after a close from the
// window manager, however busy its window was drawing, and keeps the movie.
TEST_F(RelayRecording, AWindowDestroyedByAnotherProgramStopsTheRelayAndKeepsTheMovie)
{
	const Case cases[] = {
	    {"destroyed just after the recording started", Moment::JustStarted, 0},
	    {"destroyed while frames are written", Moment::WhileDrawing, 0},
	    {"destroyed while the save panel is open", Moment::PanelOpen, 0},
	};
	recordAndStopEach(cases);
}

// The last line read so far from the relay's log that holds `fragment`, or "".
std::string lineRead(Relay &relay, const std::string &fragment)
{
	for (auto line = relay.child.lines.rbegin(); line != relay.child.lines.rend(); ++line)
		if (line->find(fragment) != std::string::npos)
			return *line;
	return "";
}

// Waits, reading the relay's log meanwhile, until `condition` holds.
bool until(Relay &relay, const std::function<bool()> &condition, long ms = kChangeMs)
{
	return nditest::eventually(
	    [&]
	    {
		    readLog(relay, 5);
		    return condition();
	    },
	    ms);
}

// While the save panel is open the window keeps drawing: where the menu
// that stopped the recording was, the content shows again, and a channel
// stepped through the control endpoint shows its new label. What is done to
// the window meanwhile (a click on a button, the recording's keys) is
// discarded, not done once the panel has closed.
TEST_F(RelayRecording, WhileTheSavePanelIsOpenTheWindowDrawsAndDiscardsItsInput)
{
	// A second source with a much longer name: a button showing it is wider.
	TestSource longer(network, nditest::uniqueName("a-second-source-with-a-much-longer-name"),
	                  {"--width", "160", "--height", "120", "--fps", "5"});
	ASSERT_TRUE(longer.ready());
	zeltest::TemporaryFolder movies;
	FakePanel panel(FakePanel::answersTheTest);
	Relay relay(network, recordingRelay(movies.path, panel));
	Window window = windowOf(relay, kStartMs);
	ASSERT_NE(window, 0u) << "the relay showed no window";
	const Channel &stepped = channels()[6], &clicked = channels()[1], &marker = channels()[3];
	for (const Channel *c : {&stepped, &clicked, &marker})
		ASSERT_TRUE(until(relay, [&] { return relay.value(port(c->counter, "maximum")) == "2"; }))
		    << c->button << " doesn't know both sources";
	WindowLayout layout = WindowLayout::of(display, window);
	ASSERT_GT(layout.bar, 0) << "no menu bar";
	auto buttonWidth = [&](const Channel &c) { return RelayRecording::buttonWidth(window, layout, c); };
	// The pointer away from the buttons (none looks hovered).
	xdotool({"mousemove", "--window", std::to_string(window), "5", std::to_string(layout.bar + 5)});
	int widthBefore = 0;
	ASSERT_TRUE(until(relay, [&] { return (widthBefore = buttonWidth(stepped)) > 50; }))
	    << "no button drawn at " << layout.buttonRow(stepped);
	std::optional<std::string> labelBefore = relay.text(port(stepped.button, "label"));
	std::optional<std::string> clickedBefore = relay.value(port(clicked.counter, "count"));
	ASSERT_TRUE(labelBefore && clickedBefore);

	ASSERT_FALSE(startRecording(relay, window, kChangeMs).empty()) << "Ctrl+Alt+E started no recording";
	// Stopped with File > Stop Recording…: the menu opens over the content's
	// top left corner, where the window shows `under`.
	const int itemX = 40, itemY = layout.bar + layout.bar / 2;
	std::vector<unsigned long> under = screenPixels(display, window, itemX, itemY, 1, 1);
	xdotool({"mousemove", "--window", std::to_string(window), "15", std::to_string(layout.bar / 2), "click", "1"});
	ASSERT_TRUE(until(relay, [&] { return screenPixels(display, window, itemX, itemY, 1, 1) != under; }))
	    << "the File menu didn't open";
	xdotool(
	    {"mousemove", "--window", std::to_string(window), std::to_string(itemX), std::to_string(itemY), "click", "1"});
	ASSERT_TRUE(until(relay, [&] { return panel.isOpen(); })) << "Stop Recording… opened no save panel";

	// Input while the panel is open: a click on a button and the key that
	// would start another recording.
	xdotool({"mousemove", "--window", std::to_string(window), std::to_string(layout.width / 2),
	         std::to_string(layout.buttonRow(clicked)), "click", "1"});
	xdotool({"key", "--clearmodifiers", "ctrl+alt+e"});
	// A channel stepped through the control endpoint meanwhile.
	ASSERT_TRUE(relay.fire(port(stepped.button, "pressed")));
	ASSERT_TRUE(until(relay, [&] { return relay.text(port(stepped.button, "label")) != labelBefore; }))
	    << "the channel didn't step";
	// Drawn, while the panel is still open.
	int widthNow = widthBefore;
	EXPECT_TRUE(until(relay, [&] { return std::abs((widthNow = buttonWidth(stepped)) - widthBefore) > 100; }))
	    << "the new label isn't drawn: the button is " << widthNow << " pixels wide, as before (" << widthBefore << ")";
	EXPECT_TRUE(until(relay, [&] { return screenPixels(display, window, itemX, itemY, 1, 1) == under; }))
	    << "the menu is still drawn";
	ASSERT_TRUE(panel.isOpen() && kill(panel.pid(), 0) == 0) << "the panel closed early";

	// Cancelled; then a click on another button, which the relay handles
	// after anything it had kept from the time the panel was open.
	ASSERT_TRUE(panel.answer(""));
	ASSERT_FALSE(readLog(relay, kChangeMs, "The movie was not saved").empty()) << "the panel didn't close";
	std::optional<std::string> markerBefore = relay.value(port(marker.counter, "count"));
	xdotool({"mousemove", "--window", std::to_string(window), std::to_string(layout.width / 2),
	         std::to_string(layout.buttonRow(marker)), "click", "1"});
	ASSERT_TRUE(until(relay, [&] { return relay.value(port(marker.counter, "count")) != markerBefore; }))
	    << "a click after the panel closed did nothing";
	EXPECT_EQ(relay.value(port(clicked.counter, "count")), clickedBefore)
	    << "the click given while the panel was open stepped its channel after it closed";
	readLog(relay, 300);
	EXPECT_EQ(relay.child.countLines("Recording the window to \"", 0), 1u)
	    << "the key given while the panel was open started a recording after it closed";
	EXPECT_EQ(filesIn(movies.path).size(), 1u) << ::testing::PrintToString(filesIn(movies.path));
}

// A stop that comes once the save panel has answered with a place saves the
// movie there: whether the panel has exited by then or is still closing.
TEST_F(RelayRecording, AStopAfterThePanelAnsweredSavesWhereTheUserAsked)
{
	struct Panel
	{
		const char *name;
		const char *afterAnswer; // shell commands
	} panels[] = {
	    {"the panel exits at once", "exit 0\n"},
	    {"the panel is still closing when the stop comes", "exec sleep 3600\n"},
	};
	for (const Panel &p : panels)
	{
		SCOPED_TRACE(p.name);
		zeltest::TemporaryFolder movies, saved;
		const std::string target = saved.path + "/chosen.mov";
		// It answers with the place, then the stop comes (the relay is its
		// parent).
		FakePanel panel("printf '%s\\n' '" + target + "'\nkill -TERM $PPID\n" + p.afterAnswer);
		Relay relay(network, recordingRelay(movies.path, panel));
		Window window = windowOf(relay, kStartMs);
		ASSERT_NE(window, 0u) << "the relay showed no window";
		ASSERT_FALSE(startRecording(relay, window, kChangeMs).empty()) << "Ctrl+Alt+E started no recording";
		readLog(relay, 300);
		xdotool({"key", "--clearmodifiers", "ctrl+alt+e"});
		ASSERT_FALSE(readLog(relay, kChangeMs, "Stopping the composition on signal").empty()) << "no stop";
		readLog(relay, kChangeMs); // to its end
		int status = relay.child.wait(kChangeMs);
		EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "status " << status;
		EXPECT_TRUE(lineRead(relay, "The movie was not saved").empty()) << lineRead(relay, "The movie was not saved");
		EXPECT_TRUE(filesIn(movies.path).empty()) << "in $TMPDIR: " << ::testing::PrintToString(filesIn(movies.path));
		EXPECT_NE(probe(target, "stream=codec_name").find("codec_name=h264"), std::string::npos)
		    << "no movie at " << target;
		if (HasFailure())
			return;
	}
}

// A movie of a window that doesn't change lasts from the start of its
// recording to the stop, as the relay logs them, its last picture held until
// the stop: not from when the movie file was ready, nor to the last frame
// drawn.
TEST_F(RelayRecording, AMovieOfAStillWindowLastsFromTheStartToTheStop)
{
	zeltest::TemporaryFolder movies;
	FakePanel panel(FakePanel::answersTheTest);
	Relay relay(network, recordingRelay(movies.path, panel));
	Window window = windowOf(relay, kStartMs);
	ASSERT_NE(window, 0u) << "the relay showed no window";
	// The window settles: the pointer away from the buttons.
	xdotool({"mousemove", "--window", std::to_string(window), "5", "5"});
	readLog(relay, 1000);

	auto keySent = Clock::now();
	ASSERT_FALSE(startRecording(relay, window, kChangeMs).empty()) << "Ctrl+Alt+E started no recording";
	readLog(relay, 1500);
	xdotool({"key", "--clearmodifiers", "ctrl+alt+e"});
	ASSERT_TRUE(until(relay, [&] { return panel.isOpen(); })) << "no save panel";
	ASSERT_TRUE(panel.answer(""));
	std::string kept = readLog(relay, kChangeMs, "The movie was not saved; it stays at \"");
	auto keptSeen = Clock::now();
	ASSERT_FALSE(kept.empty());
	std::string started = lineRead(relay, "The recording of the window starts.");
	std::string stopped = lineRead(relay, "The recording of the window stops.");
	ASSERT_FALSE(started.empty() || stopped.empty()) << "the relay doesn't log the start and the stop";

	std::string stream = probe(quotedText(kept), "stream=nb_read_packets:format=duration");
	double duration = probed(stream, "duration");
	double recorded = logTime(stopped) - logTime(started);
	EXPECT_NEAR(duration, recorded, 2 * kFrame) << stream;
	EXPECT_LE(duration, std::chrono::duration<double>(keptSeen - keySent).count() + kFrame) << stream;
}

// FFmpeg's libraries (with the codecs and containers they bring, most of
// the libraries the relay would otherwise load at its start) are loaded
// when a recording starts, not before.
TEST_F(RelayRecording, FFmpegsLibrariesAreLoadedWhenARecordingStarts)
{
	zeltest::TemporaryFolder movies;
	FakePanel panel(FakePanel::waits);
	Relay relay(network, recordingRelay(movies.path, panel));
	Window window = windowOf(relay, kStartMs);
	ASSERT_NE(window, 0u) << "the relay showed no window";
	auto mapsLibavcodec = [&]
	{
		std::ifstream maps("/proc/" + std::to_string(relay.child.id()) + "/maps");
		std::string line;
		while (std::getline(maps, line))
			if (line.find("/libavcodec.so") != std::string::npos)
				return true;
		return false;
	};
	TestReceiver receiver(network, kRelayHost + " (" + source->summary() + "_1080)");
	ASSERT_TRUE(relaysAFrame(relay, receiver, kStartMs)) << "the relay relays nothing";
	EXPECT_FALSE(mapsLibavcodec()) << "libavcodec is loaded before any recording";
	ASSERT_FALSE(startRecording(relay, window, kChangeMs).empty()) << "Ctrl+Alt+E started no recording";
	EXPECT_TRUE(mapsLibavcodec()) << "libavcodec isn't loaded while recording";
}

// Without FFmpeg's libraries (one of them can't be loaded) the relay starts
// and relays as ever; a recording doesn't start, the log says why, and the
// relay goes on.
TEST_F(RelayRecording, WithoutFFmpegsLibrariesARecordingDoesNotStart)
{
	zeltest::TemporaryFolder movies, libraries;
	// A library of the right name that isn't one, found first.
	std::ofstream(libraries.path + "/libavformat.so." AV_STRINGIFY(LIBAVFORMAT_VERSION_MAJOR));
	FakePanel panel(FakePanel::waits);
	Relay relay(network, recordingRelay(movies.path, panel, {"LD_LIBRARY_PATH=" + libraries.path}));
	Window window = windowOf(relay, kStartMs);
	ASSERT_NE(window, 0u) << "the relay showed no window: " << relay.child.account();
	TestReceiver receiver(network, kRelayHost + " (" + source->summary() + "_1080)");
	ASSERT_TRUE(relaysAFrame(relay, receiver, kStartMs)) << "the relay relays nothing";

	xdotool({"windowfocus", "--sync", std::to_string(window)});
	xdotool({"key", "--clearmodifiers", "ctrl+alt+e"});
	std::string error = readLog(relay, kChangeMs, "The recording couldn't start");
	EXPECT_NE(error.find("libavformat.so"), std::string::npos) << "the log doesn't say why: " << error;
	EXPECT_TRUE(lineRead(relay, "Recording the window to").empty()) << "it says it records";
	EXPECT_TRUE(filesIn(movies.path).empty()) << "in $TMPDIR: " << ::testing::PrintToString(filesIn(movies.path));
	// The relay goes on: it relays (a frame that comes after the frames
	// already reported), and stops cleanly.
	while (!receiver.nextFrame(1).empty())
	{
	}
	EXPECT_TRUE(relaysAFrame(relay, receiver, kChangeMs)) << "the relay stopped relaying";
	kill(relay.child.id(), SIGTERM);
	readLog(relay, kChangeMs); // to its end
	int status = relay.child.wait(kChangeMs);
	EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "status " << status;
}

// The first recording loads FFmpeg's libraries, which takes a while (here for
// as long as the test holds the load back): meanwhile the window goes on
// drawing (a channel stepped through the control endpoint shows its new
// label), and a stop asked during the load ends the relay as ever, with no
// movie left behind and a line that says why there is none.
TEST_F(RelayRecording, TheFirstRecordingsLoadHoldsNeitherTheWindowNorAStop)
{
	TestSource longer(network, nditest::uniqueName("a-second-source-with-a-much-longer-name"),
	                  {"--width", "160", "--height", "120", "--fps", "5"});
	ASSERT_TRUE(longer.ready());
	zeltest::TemporaryFolder movies, gate;
	const std::string held = gate.path + "/load";
	ASSERT_EQ(mkfifo(held.c_str(), 0600), 0);
	FakePanel panel(FakePanel::waits);
	Relay relay(network, recordingRelay(movies.path, panel, {"ZEL_TEST_MOVIE_LIBRARIES_WAIT_FOR=" + held}));
	Window window = windowOf(relay, kStartMs);
	ASSERT_NE(window, 0u) << "the relay showed no window";
	const Channel &stepped = channels()[6];
	ASSERT_TRUE(until(relay, [&] { return relay.value(port(stepped.counter, "maximum")) == "2"; }))
	    << stepped.button << " doesn't know both sources";
	WindowLayout layout = WindowLayout::of(display, window);
	xdotool({"mousemove", "--window", std::to_string(window), "5", std::to_string(layout.bar + 5)});
	int widthBefore = 0;
	ASSERT_TRUE(until(relay, [&] { return (widthBefore = buttonWidth(window, layout, stepped)) > 50; }))
	    << "no button drawn at " << layout.buttonRow(stepped);
	std::optional<std::string> labelBefore = relay.text(port(stepped.button, "label"));
	ASSERT_TRUE(labelBefore);

	ASSERT_TRUE(focus(relay, window, kChangeMs)) << "the window never took the focus";
	xdotool({"key", "--clearmodifiers", "ctrl+alt+e"});
	ASSERT_FALSE(readLog(relay, kChangeMs, "Loading FFmpeg's libraries.").empty()) << "no load";
	ASSERT_TRUE(relay.fire(port(stepped.button, "pressed")));
	ASSERT_TRUE(until(relay, [&] { return relay.text(port(stepped.button, "label")) != labelBefore; }))
	    << "the channel didn't step";
	// Drawn: as wide as the new label makes it (a button no longer drawn
	// reads as none at all).
	int widthNow = widthBefore;
	EXPECT_TRUE(until(relay,
	                  [&]
	                  {
		                  widthNow = buttonWidth(window, layout, stepped);
		                  return widthNow > 50 && std::abs(widthNow - widthBefore) > 100;
	                  }))
	    << "the new label isn't drawn while the libraries load: the button is " << widthNow << " pixels wide, and was "
	    << widthBefore;

	kill(relay.child.id(), SIGTERM);
	EXPECT_FALSE(readLog(relay, kChangeMs, "The recording ended before its movie was made; there is no movie.").empty())
	    << "the log doesn't say what became of the recording";
	int status = relay.child.wait(kChangeMs);
	EXPECT_TRUE(endedCleanly(status, SIGTERM)) << "status " << status << " (-1: still running)";
	EXPECT_TRUE(filesIn(movies.path).empty()) << "in $TMPDIR: " << ::testing::PrintToString(filesIn(movies.path));
}

// A load of FFmpeg's libraries that failed for a passing cause (here a
// library file that can't be read; no descriptor or memory free would do the
// same) keeps the recording from starting and the log says why; the next
// Ctrl+Alt+E tries again, and records. Only libraries that are not installed
// keep recording off for good.
TEST_F(RelayRecording, ALoadThatFailedForAPassingCauseIsTriedAgain)
{
	zeltest::TemporaryFolder movies, libraries;
	// Found first: a pipe in place of libavutil, which the test closes unwritten.
	const std::string unreadable = libraries.path + "/libavutil.so." AV_STRINGIFY(LIBAVUTIL_VERSION_MAJOR);
	ASSERT_EQ(mkfifo(unreadable.c_str(), 0600), 0);
	FakePanel panel(FakePanel::waits);
	Relay relay(network, recordingRelay(movies.path, panel, {"LD_LIBRARY_PATH=" + libraries.path}));
	Window window = windowOf(relay, kStartMs);
	ASSERT_NE(window, 0u) << "the relay showed no window";
	ASSERT_TRUE(focus(relay, window, kChangeMs)) << "the window never took the focus";
	xdotool({"key", "--clearmodifiers", "ctrl+alt+e"});
	// The load opens the pipe; closed unwritten, it reads as a file too short.
	int writer = -1;
	ASSERT_TRUE(
	    until(relay, [&] { return (writer = open(unreadable.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC)) >= 0; }))
	    << "the load never opened the library";
	close(writer);
	std::string error = readLog(relay, kChangeMs, "The recording couldn't start");
	EXPECT_NE(error.find("libavutil.so"), std::string::npos) << "the log doesn't say why: " << error;
	ASSERT_FALSE(readLog(relay, kChangeMs, "The recording of the window did not start.").empty());
	EXPECT_TRUE(filesIn(movies.path).empty()) << "in $TMPDIR: " << ::testing::PrintToString(filesIn(movies.path));

	// The cause has passed.
	ASSERT_EQ(unlink(unreadable.c_str()), 0);
	ASSERT_FALSE(startRecording(relay, window, kChangeMs).empty())
	    << "the second Ctrl+Alt+E started no recording: " << lineRead(relay, "The recording couldn't start");
	kill(relay.child.id(), SIGTERM);
	std::string kept = readLog(relay, kChangeMs, "the movie stays at \"");
	ASSERT_FALSE(kept.empty()) << "the log doesn't say where the movie is";
	int status = relay.child.wait(kChangeMs);
	EXPECT_TRUE(endedCleanly(status, SIGTERM)) << "status " << status;
	EXPECT_NE(probe(quotedText(kept), "stream=codec_name").find("codec_name=h264"), std::string::npos);
}

// An encoder that falls behind holds no stop up: the stop gives the movie at
// most finishSeconds, and the relay ends with its stop's status, not as a
// stop cut short by the watchdog. One that is only slow (each frame taking
// seconds, ZEL_TEST_MOVIE_FRAME_SECONDS) leaves out the frames that would
// keep the movie from being completed in that time, a warning says so, and
// the movie plays to the stop; one that never returns from a frame
// (ZEL_TEST_MOVIE_FRAME_NEVER_ENDS) leaves it as it is, partial, at error
// level. Frames wait for the encoder: drawn while the movie is being made
// (its libraries' load held by the test), one for each button hovered.
TEST_F(RelayRecording, AnEncoderThatFallsBehindHoldsUpNoStop)
{
	struct Case
	{
		const char *name;
		const char *setting;
		const char *line; // the log's line on the movie
		bool plays;       // the movie is completed
	} cases[] = {
	    {"each frame takes 2.5 s", "ZEL_TEST_MOVIE_FRAME_SECONDS=2.5",
	     "Warning: The recording's encoder did not keep up: the movie leaves out ", true},
	    {"a frame never ends", "ZEL_TEST_MOVIE_FRAME_NEVER_ENDS=1",
	     "Error: The recording's movie was not completed within 5 seconds of the stop", false},
	};
	for (const Case &c : cases)
	{
		SCOPED_TRACE(c.name);
		zeltest::TemporaryFolder movies, gate;
		const std::string held = gate.path + "/load";
		ASSERT_EQ(mkfifo(held.c_str(), 0600), 0);
		FakePanel panel(FakePanel::waits);
		Relay relay(network,
		            recordingRelay(movies.path, panel, {c.setting, "ZEL_TEST_MOVIE_LIBRARIES_WAIT_FOR=" + held}));
		Window window = windowOf(relay, kStartMs);
		ASSERT_NE(window, 0u) << "the relay showed no window";
		WindowLayout layout = WindowLayout::of(display, window);
		ASSERT_TRUE(focus(relay, window, kChangeMs)) << "the window never took the focus";
		auto keySent = Clock::now();
		xdotool({"key", "--clearmodifiers", "ctrl+alt+e"});
		ASSERT_FALSE(readLog(relay, kChangeMs, "Loading FFmpeg's libraries.").empty()) << "no load";
		for (int i = 0; i < 4; ++i)
		{
			const Channel &hovered = channels()[i];
			xdotool({"mousemove", "--window", std::to_string(window), std::to_string(layout.width / 2),
			         std::to_string(layout.buttonRow(hovered))});
			ASSERT_TRUE(until(relay, [&] { return buttonWidth(window, layout, hovered, kHovered) > 50; }))
			    << hovered.button << " was never drawn hovered";
		}
		// The load ends; the stop comes as soon as the movie is made.
		int writer = open(held.c_str(), O_WRONLY | O_CLOEXEC);
		ASSERT_GE(writer, 0);
		close(writer);
		std::string started = readLog(relay, kChangeMs, "Recording the window to \"");
		auto startedSeen = Clock::now();
		ASSERT_FALSE(started.empty()) << "the movie was not made";
		kill(relay.child.id(), SIGTERM);
		auto signalSent = Clock::now();
		std::string kept = readLog(relay, kHangMs, "the movie stays at \"");
		auto keptSeen = Clock::now();
		ASSERT_FALSE(kept.empty()) << "the log doesn't say where the movie is: " << relay.child.account();
		readLog(relay, kChangeMs); // to its end
		int status = relay.child.wait(kChangeMs);
		EXPECT_TRUE(endedCleanly(status, SIGTERM)) << "status " << status << " (-1: still running)";
		EXPECT_TRUE(lineRead(relay, "The program has not ended").empty())
		    << "the watchdog cut the stop short: " << lineRead(relay, "The program has not ended");
		EXPECT_FALSE(lineRead(relay, c.line).empty()) << "no line \"" << c.line << "\": " << relay.child.account(40);
		std::string partial = lineRead(relay, "partial: it may not play");
		EXPECT_EQ(partial.empty(), c.plays) << partial;
		std::string path = quotedText(kept);
		EXPECT_EQ(path.rfind(movies.path + "/", 0), 0u) << path;
		EXPECT_EQ(access(path.c_str(), F_OK), 0) << "no movie kept at " << path;
		if (c.plays)
		{
			// Completed: it opens, and lasts from the start to the stop.
			std::string stream = probe(path, "stream=codec_name:format=duration");
			EXPECT_NE(stream.find("codec_name=h264"), std::string::npos) << "the movie doesn't open: " << stream;
			double duration = probed(stream, "duration");
			EXPECT_GE(duration, std::chrono::duration<double>(signalSent - startedSeen).count() - kFrame) << stream;
			EXPECT_LE(duration, std::chrono::duration<double>(keptSeen - keySent).count() + kFrame) << stream;
		}
		if (HasFailure())
			return;
	}
}

// A stop that never ends (here one the test makes so): the relay still ends
// once the stop has not ended for ZelStopWatchdog_seconds, as a failure of
// its own (status 70, whatever signal asked for the stop), so that whoever
// runs it does not take it for a clean stop. The log says what the stop
// waited on, and the recording under way is finished and kept where the log
// says, at error level, lasting until the stop.
TEST_F(RelayRecording, AStopThatNeverEndsStillEndsTheRelayAndKeepsItsMovie)
{
	struct Run
	{
		int signalNumber;
		zeltest::TemporaryFolder movies;
		std::unique_ptr<Relay> relay;
		Window window = 0;
	} runs[] = {{SIGINT, {}, nullptr}, {SIGTERM, {}, nullptr}};
	FakePanel panel(FakePanel::waits);
	// Side by side: each waits out the watchdog. Both windows show before
	// either records (a window that shows takes the focus), and both logs are
	// read as they come (a log not read would hold its relay up).
	for (Run &r : runs)
		r.relay =
		    std::make_unique<Relay>(network, recordingRelay(r.movies.path, panel, {"ZEL_TEST_STOP_NEVER_ENDS=1"}));
	for (Run &r : runs)
	{
		r.window = windowOf(*r.relay, kStartMs);
		ASSERT_NE(r.window, 0u) << "the relay showed no window";
	}
	for (Run &r : runs)
		ASSERT_FALSE(startRecording(*r.relay, r.window, kChangeMs).empty()) << "Ctrl+Alt+E started no recording";
	for (Run &r : runs)
		kill(r.relay->child.id(), r.signalNumber);
	const std::string keptAt = "the movie stays at \"";
	nditest::eventually(
	    [&]
	    {
		    bool both = true;
		    for (Run &r : runs)
		    {
			    readLog(*r.relay, 20);
			    both = both && !lineRead(*r.relay, keptAt).empty();
		    }
		    return both;
	    },
	    kHangMs);
	for (Run &r : runs)
	{
		SCOPED_TRACE(strsignal(r.signalNumber));
		Relay &relay = *r.relay;
		std::string asked = lineRead(relay, "Stopping the composition on signal");
		std::string cut = lineRead(relay, "has not ended 10 seconds after its stop was asked; it waits for ");
		ASSERT_FALSE(cut.empty()) << "the stop was never cut short: " << relay.child.account();
		EXPECT_NE(cut.find("a stop the test made never end"), std::string::npos) << cut;
		EXPECT_GE(logTime(cut) - logTime(asked), 10 - 0.01) << "cut short before its time: " << cut;
		std::string kept = lineRead(relay, keptAt);
		ASSERT_FALSE(kept.empty()) << "the log doesn't say where the movie is: " << relay.child.account();
		EXPECT_NE(kept.find(std::string("ended by a signal (SIG") + sigabbrev_np(r.signalNumber) + ")"),
		          std::string::npos)
		    << kept;
		EXPECT_NE(kept.find("Error: "), std::string::npos) << kept;
		int status = relay.child.wait(kChangeMs);
		EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 70) << "status " << status << " (-1: still running)";

		std::string path = quotedText(kept);
		EXPECT_EQ(path.rfind(r.movies.path + "/", 0), 0u) << path;
		std::string stream = probe(path, "stream=codec_name:format=duration");
		EXPECT_NE(stream.find("codec_name=h264"), std::string::npos) << "the movie doesn't open: " << stream;
		// From the key to the stop.
		double recorded = logTime(asked) - logTime(lineRead(relay, "The recording of the window starts."));
		EXPECT_NEAR(probed(stream, "duration"), recorded, 2 * kFrame) << stream;
	}
}

} // namespace
