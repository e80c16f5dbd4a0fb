// Recording the relay's window and stopping the relay with a signal while it
// records: the movie under way is finished and kept in $TMPDIR as a .mov that
// opens, lasting as long as the recording ran, and the log says where it is.
// A signal while the save panel of an ended recording is open closes the
// panel and keeps the movie there too.
// The relay runs on an X server of the test's own, with a test source
// streaming to its eight channels, and is stopped at several moments of a
// recording.
#include "RelayWindowSupport.h"

#include <X11/Xlib.h>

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
	int signalNumber;
};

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

	// One recording stopped by the case's signal at the case's moment.
	void recordAndStop(const Case &c)
	{
		zeltest::TemporaryFolder movies, panel;
		// The save panel: a zenity of the test's own, first on PATH, that
		// notes its process and waits without answering.
		const std::string panelStarted = panel.path + "/started";
		std::ofstream(panel.path + "/zenity") << "#!/bin/sh\necho $$ > " << panelStarted << ".new && mv "
		                                      << panelStarted << ".new " << panelStarted << "\nexec sleep 3600\n";
		ASSERT_EQ(chmod((panel.path + "/zenity").c_str(), 0700), 0);
		const char *searchPath = getenv("PATH");
		Relay relay(network, RelayOptions{{},
		                                  {"TMPDIR=" + movies.path, "ZEL_DEBUG=1",
		                                   "PATH=" + panel.path + ":" + (searchPath ? searchPath : "/usr/bin:/bin")},
		                                  true,
		                                  {}});
		Window window = windowOf(relay, kStartMs);
		ASSERT_NE(window, 0u) << "the relay showed no window";
		XWindowAttributes shown;
		ASSERT_TRUE(XGetWindowAttributes(display, window, &shown));
		// A source on its way through every channel.
		TestReceiver receiver(network, kRelayHost + " (" + source->summary() + "_1080)");
		ASSERT_TRUE(relaysAFrame(relay, receiver, kStartMs)) << "the relay relays nothing";

		auto keySent = Clock::now();
		std::string started = startRecording(relay, window, kChangeMs);
		ASSERT_FALSE(started.empty()) << "Ctrl+Alt+E started no recording";

		switch (c.moment)
		{
		case Moment::JustStarted:
			break;
		case Moment::WhileDrawing:
			// Hover moves from button to button; the signal comes between two
			// moves.
			for (int round = 0; round < 2; ++round)
				for (int percent = 10; percent <= 90; percent += 20)
				{
					xdotool({"mousemove", "--window", std::to_string(window), std::to_string(shown.width / 2),
					         std::to_string(shown.height * percent / 100)});
					readLog(relay, 100);
				}
			break;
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
				    return access(panelStarted.c_str(), F_OK) == 0;
			    },
			    kChangeMs))
			    << "the second Ctrl+Alt+E opened no save panel";
			break;
		}

		kill(relay.child.id(), c.signalNumber);
		std::string signalLine = readLog(relay, kChangeMs, "Stopping the composition on signal");
		std::string kept = readLog(relay, kChangeMs, "stays at \"");
		auto keptSeen = Clock::now();
		int status = relay.child.wait(kChangeMs);
		EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "status " << status;
		ASSERT_FALSE(kept.empty()) << "the log doesn't say where the movie is";
		if (c.moment == Moment::PanelOpen)
		{
			// The panel was closed, not left behind.
			pid_t panelPid = 0;
			std::ifstream(panelStarted) >> panelPid;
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
			EXPECT_GE(probed(stream, "nb_read_packets"), 3) << "the moves drew no frames: " << stream;
		}
		// It ran at least from the relay's line that it records (after its
		// first frame) to the relay's line that it stops (before the
		// recording ends), and at most from the key to the line that says
		// where the movie is.
		double duration = probed(stream, "duration");
		// (With the panel open, the recording had ended before the signal.)
		double least = c.moment == Moment::PanelOpen ? 0 : logTime(signalLine) - logTime(started);
		double most = std::chrono::duration<double>(keptSeen - keySent).count();
		EXPECT_GE(duration, least - kFrame) << "the movie is cut short";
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
	for (int run = 1; run <= RELAY_RECORDING_RUNS; ++run)
		for (const Case &c : cases)
		{
			SCOPED_TRACE(std::string(c.name) + ", run " + std::to_string(run));
			recordAndStop(c);
			if (HasFailure())
				return;
		}
}

} // namespace
