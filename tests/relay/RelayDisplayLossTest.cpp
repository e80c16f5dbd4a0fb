// The X server goes away under a relay that shows its window while sources
// stream (the server killed, as a crash or the end of a desktop session
// would): the relay says so in one line and goes on relaying without its
// window; its outputs keep their frames, it still answers its control
// endpoint, and a later SIGTERM stops it cleanly. A signal at the same moment
// stops it cleanly too, and a recording under way is kept.
//
// An X server that answers late (stopped with SIGSTOP when the relay starts):
// the relay says so in one line, relays meanwhile and opens its window when
// the server answers; it stops cleanly while the server is still silent, and
// goes on without a window when the server goes away before it answered.
#include "RelayWindowSupport.h"

#include <X11/Xlib.h>

using namespace relaytest;

namespace
{

#ifndef RELAY_DISPLAY_LOSS_RUNS
#define RELAY_DISPLAY_LOSS_RUNS 3
#endif

constexpr long kStartMs = kHangMs;
constexpr long kChangeMs = kHangMs;
const std::string kLost = "went away; the program goes on without its window";

// What the relay said of its display, for a failure's message.
std::string displayLines(Relay &relay)
{
	std::string said;
	for (const std::string &line : relay.child.lines)
		if (line.find("Error") != std::string::npos || line.find("isplay") != std::string::npos)
			said += line + "\n";
	return said;
}

// The test's own connection to a new server, once it takes one (a new server
// on the number of one just killed may refuse the first connections on a
// busy machine); NULL when it takes none. Kept open while the relay connects,
// and closed only before the server goes: a server whose last client leaves
// starts afresh, and refuses connections meanwhile.
Display *connectTo(const zel_test::XvfbServer &server)
{
	Display *own = nullptr;
	nditest::eventually([&] { return (own = XOpenDisplay(server.display().c_str())) != nullptr; }, kStartMs);
	if (own)
		XSync(own, False);
	return own;
}

struct Case
{
	const char *name;
	bool recording;     // the window records when the server goes
	bool sigtermAtOnce; // a SIGTERM right after the server went
};

class RelayDisplayLoss : public ::testing::Test
{
  protected:
	void SetUp() override
	{
		ASSERT_TRUE(network.ready()) << "no registry of the test's own could be started";
		// Few frames a second: the relay's debug log stays small.
		source =
		    std::make_unique<TestSource>(network, nditest::uniqueName("shown"),
		                                 std::vector<std::string>{"--width", "160", "--height", "120", "--fps", "5"});
		ASSERT_TRUE(source->ready());
	}

	void loseTheDisplay(const Case &c)
	{
		zel_test::XvfbServer server(zel_test::XvfbServer::Options{"1280x1024x24", {}, false});
		ASSERT_FALSE(server.display().empty()) << "no Xvfb";
		Display *own = connectTo(server);
		ASSERT_NE(own, nullptr) << "Xvfb takes no connection";
		zeltest::TemporaryFolder movies;
		std::vector<std::string> environment = {"DISPLAY=" + server.display(), "TMPDIR=" + movies.path};
		if (c.recording)
			environment.push_back("ZEL_DEBUG=1");
		Relay relay(network, RelayOptions{{}, environment, true, {}});
		unsigned long window = windowOf(relay, kStartMs);
		if (window == 0)
			FAIL() << "the relay showed no window; it said:\n" << displayLines(relay) << relay.child.account();
		TestReceiver receiver(network, kRelayHost + " (" + source->summary() + "_1080)");
		ASSERT_TRUE(relaysAFrame(relay, receiver, kStartMs)) << "the relay relays nothing";
		if (c.recording)
		{
			ASSERT_FALSE(startRecording(relay, window, kChangeMs).empty()) << "Ctrl+Alt+E started no recording";
		}

		XCloseDisplay(own);
		server.killNow();
		if (c.sigtermAtOnce)
			kill(relay.child.id(), SIGTERM);
		// (With a SIGTERM at once, the relay may be gone before it finds out.)
		if (!c.sigtermAtOnce)
		{
			EXPECT_NE(readLog(relay, kChangeMs, kLost), "") << "the relay doesn't say that its display went";
		}
		std::string kept;
		if (c.recording)
		{
			kept = readLog(relay, kChangeMs, "the movie stays at \"");
			EXPECT_NE(kept, "") << "the log doesn't say where the movie is";
		}
		if (!c.sigtermAtOnce)
		{
			// It goes on: frames keep coming out, and the control endpoint
			// answers.
			for (int frame = 0; frame < 10; ++frame)
				ASSERT_TRUE(relaysAFrame(relay, receiver, kChangeMs))
				    << "no frame " << frame + 1 << " after the display went";
			EXPECT_TRUE(relay.value("ListNDISources:includeLocalSources").has_value());
			kill(relay.child.id(), SIGTERM);
		}
		readLog(relay, 500);
		int status = relay.child.wait(kChangeMs);
		EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "status " << status;
		relay.child.countLines("", 200);
		size_t lossLines = 0;
		for (const std::string &line : relay.child.lines)
			lossLines += line.find(kLost) != std::string::npos || line.find("X connection to") != std::string::npos ||
			             line.find("XIO:") != std::string::npos;
		EXPECT_EQ(lossLines, c.sigtermAtOnce ? std::min<size_t>(lossLines, 1) : 1u) << "the loss is told in one line";
		if (!kept.empty())
		{
			std::string path = quotedText(kept);
			EXPECT_EQ(path.rfind(movies.path + "/", 0), 0u) << path;
			std::string stream = probe(path, "stream=codec_name");
			EXPECT_NE(stream.find("codec_name=h264"), std::string::npos) << "the movie doesn't open: " << stream;
		}
	}

	Network network;
	std::unique_ptr<TestSource> source;
};

TEST_F(RelayDisplayLoss, TheRelayGoesOnWithoutItsWindowAndStopsCleanly)
{
	const Case cases[] = {
	    {"the server goes", false, false},
	    {"the server goes while the window records", true, false},
	    {"the server goes and a SIGTERM comes at once", false, true},
	    {"the server goes while recording, and a SIGTERM comes at once", true, true},
	};
	for (int run = 1; run <= RELAY_DISPLAY_LOSS_RUNS; ++run)
		for (const Case &c : cases)
		{
			SCOPED_TRACE(std::string(c.name) + ", run " + std::to_string(run));
			loseTheDisplay(c);
			if (HasFailure())
				return;
		}
}

enum class Silence
{
	Answers,         // the server is continued (SIGCONT), later killed
	StopWhileSilent, // a SIGTERM while the server is still stopped
	GoesAway,        // the server is killed while it is stopped
};

struct LateCase
{
	const char *name;
	Silence silence;
};

// Frames come out of the relay for a few seconds (its log read meanwhile).
bool relaysFrames(Relay &relay, TestReceiver &receiver, int frames)
{
	for (int frame = 0; frame < frames; ++frame)
		if (!relaysAFrame(relay, receiver, kChangeMs))
			return false;
	return true;
}

TEST_F(RelayDisplayLoss, AnXServerThatAnswersLateGetsTheWindowWhenItAnswers)
{
	const LateCase cases[] = {
	    {"the server answers after more than 5 s", Silence::Answers},
	    {"a SIGTERM while the server is still silent", Silence::StopWhileSilent},
	    {"the server goes away before it answered", Silence::GoesAway},
	};
	const std::string unanswered = "did not answer within";
	for (const LateCase &c : cases)
	{
		SCOPED_TRACE(c.name);
		zel_test::XvfbServer server(zel_test::XvfbServer::Options{"1280x1024x24", {}, false});
		ASSERT_FALSE(server.display().empty()) << "no Xvfb";
		Display *display = connectTo(server);
		ASSERT_NE(display, nullptr) << "Xvfb takes no connection";
		ASSERT_EQ(kill(server.processId(), SIGSTOP), 0);
		Relay relay(network, RelayOptions{{}, {"DISPLAY=" + server.display()}, true, {}});
		std::string said = readLog(relay, kStartMs, unanswered);
		ASSERT_FALSE(said.empty()) << "the relay doesn't say that its display is silent: " << relay.child.account();
		// It relays meanwhile (more than 5 s after it connected).
		TestReceiver receiver(network, kRelayHost + " (" + source->summary() + "_1080)");
		ASSERT_TRUE(relaysFrames(relay, receiver, 3))
		    << "the relay relays nothing while its display is silent; it said:\n"
		    << displayLines(relay);

		switch (c.silence)
		{
		case Silence::Answers:
		{
			kill(server.processId(), SIGCONT);
			unsigned long window = windowOf(relay, kChangeMs);
			ASSERT_NE(window, 0u) << "no window once the server answered; the relay said:\n" << displayLines(relay);
			// Placed as a new window is, and drawn: its buttons show.
			XWindowAttributes a;
			Window child;
			int x = -1, y = -1;
			ASSERT_TRUE(XGetWindowAttributes(display, window, &a));
			XTranslateCoordinates(display, window, DefaultRootWindow(display), 0, 0, &x, &y, &child);
			EXPECT_TRUE(x >= 0 && y >= 0 && x + a.width <= 1280 && y + a.height <= 1024)
			    << "the window lies at " << x << "," << y << " " << a.width << "x" << a.height;
			WindowLayout layout = WindowLayout::of(display, window);
			const Channel &first = channels()[0];
			EXPECT_TRUE(nditest::eventually(
			    [&]
			    {
				    readLog(relay, 10);
				    std::vector<unsigned long> row =
				        screenPixels(display, window, 0, layout.buttonRow(first), layout.width, 1);
				    return std::count(row.begin(), row.end(), 0x666666ul) > 50;
			    },
			    kChangeMs))
			    << "the window draws no buttons";
			EXPECT_TRUE(relaysFrames(relay, receiver, 3)) << "the relay stopped relaying as its window opened";
			// The server that answered late goes away as any other does (the
			// test's own connection closed first: Xlib ends a process whose
			// connection is lost).
			XCloseDisplay(display);
			display = nullptr;
			server.killNow();
			EXPECT_NE(readLog(relay, kChangeMs, kLost), "") << "the relay doesn't say that its display went";
			EXPECT_TRUE(relaysFrames(relay, receiver, 3)) << "no frames after the display went";
			break;
		}
		case Silence::StopWhileSilent:
			break;
		case Silence::GoesAway:
			// Killed while stopped; the test's own connection is then let go
			// of without Xlib ending the test for the lost server.
			server.killNow();
			XSetIOErrorHandler([](Display *) { return 0; });
			XSetIOErrorExitHandler(
			    display, [](Display *, void *) {}, nullptr);
			XCloseDisplay(display);
			display = nullptr;
			EXPECT_NE(readLog(relay, kChangeMs, "went away before it answered"), "")
			    << "the relay doesn't say that its display went";
			EXPECT_TRUE(relaysFrames(relay, receiver, 3)) << "no frames after the display went";
			break;
		}
		kill(relay.child.id(), SIGTERM);
		int status = relay.child.wait(kChangeMs);
		EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0)
		    << "status " << status << " (-1: still running): " << relay.child.account();
		EXPECT_EQ(relay.child.countLines(unanswered, 200), 1u) << "the silence is told in one line";
		// And in that line alone: no other error speaks of the display but
		// its going away, where it goes.
		for (const std::string &line : relay.child.lines)
		{
			if (line.find("Error") == std::string::npos || line.find(server.display() + "\"") == std::string::npos)
				continue;
			EXPECT_TRUE(line.find(unanswered) != std::string::npos || line.find(kLost) != std::string::npos ||
			            line.find("went away before it answered") != std::string::npos)
			    << "another line about the silent display: " << line;
		}
		if (display)
		{
			kill(server.processId(), SIGCONT);
			XCloseDisplay(display);
		}
	}
}

} // namespace
