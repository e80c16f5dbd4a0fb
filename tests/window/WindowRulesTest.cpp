// The window's rules that need no display: viewports, redraw coalescing on the
// log's manual clock, coordinate conversions, touch points, fitting frames of
// another size into a movie, moving a file (across file systems, replacing
// or not), the save panel's arguments, and the modules' metadata.
#include "ZelDispatch.h"
#include "ZelGraphicsLayer.h"
#include "ZelGraphicsWindow.h"
#include "ZelGraphicsView.h"
#include "ZelLog.h"
#include "ZelNativePanel.h"
#include "ZelNativeWindow.h"
#include "ZelWindowCoordinates.h"
#include "ZelWindowRecorder.h"
#include "ZelWindowReference.h"
#include "ZelTestSupport.h"

#include <gtest/gtest.h>
#include <json-c/json.h>

#include <chrono>
#include <condition_variable>
#include <csignal>
#include <fcntl.h>
#include <fstream>
#include <memory>
#include <mutex>
#include <sstream>
#include <sys/stat.h>
#include <unistd.h>

TEST(WindowRules, Viewports)
{
	struct Case
	{
		const char *name;
		double W, H;
		bool fullScreen;
		double aspectW, aspectH;
		bool resizable;
		double windowedW, windowedH;
		ZelGraphicsViewport expected;
	} cases[] = {
	    {"windowed: all of it", 1024, 768, false, 16, 9, true, 0, 0, {0, 0, 1024, 768}},
	    {"full screen, no lock: all of it", 1920, 1080, true, 0, 0, true, 0, 0, {0, 0, 1920, 1080}},
	    {"16:9 on 1920x1200: letterbox", 1920, 1200, true, 16, 9, true, 0, 0, {0, 61, 1920, 1079}},
	    {"4:3 on 1920x1080: pillarbox", 1920, 1080, true, 4, 3, true, 0, 0, {240, 0, 1440, 1080}},
	    {"not resizable: windowed size centred", 1920, 1080, true, 4, 3, false, 640, 480, {640, 300, 640, 480}},
	};
	for (const Case &c : cases)
		EXPECT_EQ(ZelGraphicsLayer_computeViewport(c.W, c.H, c.fullScreen, c.aspectW, c.aspectH, c.resizable,
		                                           c.windowedW, c.windowedH),
		          c.expected)
		    << c.name;
}

TEST(WindowRules, RedrawRequestsAreCoalesced)
{
	ZelLog_useManualClock(true);
	ZelGraphicsLayer layer(nullptr, nullptr, nullptr, 1, nullptr, nullptr, nullptr);
	int requests = 0;
	layer.requestDisplay = [&] { ++requests; };
	auto settle = [&] { zel_dispatch_main_queue_drain(); };

	layer.draw(); // within 0.4 s of creation: dropped
	settle();
	EXPECT_EQ(requests, 0);
	ZelLog_advanceClock(0.5);
	layer.draw(); // passes
	ZelLog_advanceClock(0.1);
	layer.draw(); // 0.1 s later, no frame between: dropped
	settle();
	EXPECT_EQ(requests, 1);
	ZelLog_advanceClock(0.4);
	layer.draw(); // 0.5 s after the first: passes
	settle();
	EXPECT_EQ(requests, 2);
	layer.display(); // a frame was drawn: the next request passes at once
	layer.waitForFrames();
	layer.draw();
	settle();
	EXPECT_EQ(requests, 3);
	ZelLog_useManualClock(false);
}

// A layer that goes while its draw queue is held (a frame in a GL driver
// call that does not return, or a machine too busy to run the queue) waits
// for its frames at most frameWaitSeconds and goes all the same; the blocks
// that end the abandoned frame run once it ends and touch nothing of the
// layer (AddressSanitizer), and the queue goes once they have run
// (LeakSanitizer).
TEST(WindowRules, ALayerThatGoesWhileItsFrameRunsLeavesItsFrameWhatItNeeds)
{
	auto *layer = new ZelGraphicsLayer(nullptr, nullptr, nullptr, 1, nullptr, nullptr, nullptr);
	dispatch_queue_t queue = layer->drawQueue;
	dispatch_retain(queue);
	struct Held
	{
		std::mutex mutex;
		std::condition_variable changed;
		bool running = false, released = false;
	};
	auto held = std::make_shared<Held>();
	dispatch_async(queue,
	               [held]
	               {
		               std::unique_lock<std::mutex> lock(held->mutex);
		               held->running = true;
		               held->changed.notify_all();
		               held->changed.wait(lock, [&] { return held->released; });
	               });
	{
		std::unique_lock<std::mutex> lock(held->mutex);
		ASSERT_TRUE(
		    held->changed.wait_for(lock, std::chrono::milliseconds(zel_test::kHangMs), [&] { return held->running; }));
	}
	zel_test::LogCapture log;
	delete layer;
	EXPECT_TRUE(log.contains("it is abandoned"));
	EXPECT_FALSE(log.contains("The window's abandoned frame has ended."));
	{
		std::lock_guard<std::mutex> lock(held->mutex);
		held->released = true;
		held->changed.notify_all();
	}
	// Everything queued before has run once this has.
	dispatch_sync(queue, [] {});
	EXPECT_TRUE(log.contains("The window's abandoned frame has ended."));
	dispatch_release(queue);
}

TEST(WindowRules, ViewportPointsToSceneUnits)
{
	struct Case
	{
		ZelNativeRect viewport;
		double x, y;
		float expectedX, expectedY;
	} cases[] = {
	    {{0, 0, 640, 480}, 0, 0, -1, -0.75f},
	    {{0, 0, 640, 480}, 639, 479, 1, 0.75f},
	    {{0, 0, 640, 480}, 319.5, 239.5, 0, 0},
	    {{100, 50, 640, 480}, 100, 50, -1, -0.75f},
	};
	for (const Case &c : cases)
	{
		ZelPoint2d p = ZelMouse_convertViewportPointToZelCoordinates(c.viewport, c.x, c.y);
		EXPECT_NEAR(p.x, c.expectedX, 1e-6) << c.x << "," << c.y;
		EXPECT_NEAR(p.y, c.expectedY, 1e-6) << c.x << "," << c.y;
	}
	// No window: neutral answers, no crash.
	bool inside = true;
	ZelMouse_convertWindowToZelCoordinates(nullptr, &inside, 10.4, 1);
	EXPECT_FALSE(inside);
}

TEST(WindowRules, TouchPointsGoInXOrderInTheDevicesProportions)
{
	std::vector<ZelPoint2d> two = ZelGraphicsView_touchPoints({{0.75, 0.5, 100, 80}, {0.25, 0.5, 100, 80}});
	ASSERT_EQ(two.size(), 2u);
	EXPECT_FLOAT_EQ(two[0].x, -0.5f);
	EXPECT_FLOAT_EQ(two[0].y, 0);
	EXPECT_FLOAT_EQ(two[1].x, 0.5f);
	std::vector<ZelPoint2d> top = ZelGraphicsView_touchPoints({{0.5, 1.0, 100, 80}});
	EXPECT_FLOAT_EQ(top[0].x, 0);
	EXPECT_FLOAT_EQ(top[0].y, 0.8f);
}

TEST(WindowRules, FramesOfAnotherSizeFitTheMovieWithBlackMargins)
{
	// A white 8x2 frame into 8x8: a band 2 high in the middle, black around.
	std::vector<uint8_t> white(8 * 2 * 4, 255);
	std::vector<uint8_t> fit = ZelWindowRecorder_fit(white.data(), 8, 2, 8, 8);
	ASSERT_EQ(fit.size(), 8u * 8 * 4);
	auto at = [&](int x, int y) { return fit[((size_t)y * 8 + x) * 4]; };
	EXPECT_EQ(at(0, 0), 0);
	EXPECT_EQ(at(4, 1), 0);
	EXPECT_EQ(at(4, 3), 255);
	EXPECT_EQ(at(4, 4), 255);
	EXPECT_EQ(at(4, 7), 0);
	// A surface's rows, padded past the frame's width with black: the same
	// picture, the padding unread.
	std::vector<uint8_t> padded(12 * 2 * 4, 0);
	for (int row = 0; row < 2; ++row)
		std::fill_n(padded.begin() + row * 12 * 4, 8 * 4, 255);
	EXPECT_EQ(ZelWindowRecorder_fit(padded.data(), 8, 2, 8, 8, 12 * 4), fit);
	// Nothing to scale: no frame (the recorder skips it with an error).
	EXPECT_TRUE(ZelWindowRecorder_fit(white.data(), 0, 2, 8, 8).empty());
}

// /dev/shm is another file system than the build tree on every Debian
// machine: the move copies, flushes and removes. A file at the target is
// replaced only when asked; otherwise both files stay as they were.
TEST(WindowRules, MovingAFileReplacesTheTargetOnlyWhenAsked)
{
	char folder[] = "/dev/shm/zel-move-XXXXXX";
	ASSERT_NE(mkdtemp(folder), nullptr);
	std::string shm = folder, here = ::testing::TempDir() + "zel-move-" + std::to_string(getpid());
	struct stat a, b;
	ASSERT_EQ(stat(folder, &a), 0);
	ASSERT_EQ(stat(::testing::TempDir().c_str(), &b), 0);
	EXPECT_NE(a.st_dev, b.st_dev) << "both on one file system: the copy path isn't exercised";
	auto read = [](const std::string &path)
	{
		std::stringstream text;
		text << std::ifstream(path).rdbuf();
		return text.str();
	};
	struct Case
	{
		const char *name;
		std::string from;
		bool targetExists, replace;
		int error;
	} cases[] = {
	    {"across, replacing", shm + "/movie", true, true, 0},
	    {"across, free name", shm + "/movie", false, false, 0},
	    {"across, taken name", shm + "/movie", true, false, EEXIST},
	    {"within, replacing", here + "-movie", true, true, 0},
	    {"within, free name", here + "-movie", false, false, 0},
	    {"within, taken name", here + "-movie", true, false, EEXIST},
	};
	std::string to = here + ".mov";
	for (const Case &c : cases)
	{
		std::ofstream(c.from) << "frames";
		unlink(to.c_str());
		if (c.targetExists)
			std::ofstream(to) << "an older movie";
		EXPECT_EQ(ZelNative_moveFile(c.from, to, c.replace), c.error) << c.name;
		EXPECT_EQ(read(to), c.error ? "an older movie" : "frames") << c.name;
		EXPECT_EQ(access(c.from.c_str(), F_OK) == 0, c.error != 0) << c.name;
		unlink(c.from.c_str());
	}
	EXPECT_EQ(ZelNative_moveFile(shm + "/missing", to, true), ENOENT) << "a failed move reports its error";
	unlink(to.c_str());
	rmdir(folder);
}

// The save panel is zenity's, titled with the panel's title alone (zenity has
// no place for the name field's label), proposing the name with the allowed
// extension; the extension is added to a chosen name without it. A zenity of
// the test's own, first on PATH, notes its arguments and answers.
TEST(WindowRules, TheSavePanelIsZenitysTitledWithTheTitleAlone)
{
	char folder[] = "/tmp/zel-zenity-XXXXXX";
	ASSERT_NE(mkdtemp(folder), nullptr);
	std::string script = std::string(folder) + "/zenity", arguments = std::string(folder) + "/arguments";
	std::ofstream(script) << "#!/bin/sh\nfor a in \"$@\"; do printf '%s\\n' \"$a\"; done > " << arguments
	                      << "\necho /movies/chosen\n";
	ASSERT_EQ(chmod(script.c_str(), 0700), 0);
	std::string path = getenv("PATH") ? getenv("PATH") : "";
	setenv("PATH", (std::string(folder) + ":" + path).c_str(), 1);

	ZelNativeSavePanel panel;
	panel.title = "Save Movie";
	panel.nameFieldLabel = "Save Movie To:";
	panel.prompt = "Save";
	panel.proposedName = "Relay";
	panel.allowedExtensions = {"mov"};
	std::optional<std::string> chosen = ZelNative_runSavePanel(panel);
	setenv("PATH", path.c_str(), 1);

	EXPECT_EQ(chosen, std::optional<std::string>("/movies/chosen.mov"));
	std::stringstream text;
	text << std::ifstream(arguments).rdbuf();
	std::vector<std::string> given;
	for (std::string line; std::getline(text, line);)
		given.push_back(line);
	auto has = [&](const std::string &argument)
	{ return std::find(given.begin(), given.end(), argument) != given.end(); };
	EXPECT_TRUE(has("--title=Save Movie")) << text.str();
	EXPECT_TRUE(has("--filename=Relay.mov")) << text.str();
	EXPECT_TRUE(has("--file-filter=*.mov")) << text.str();
	for (const std::string &argument : given)
		EXPECT_EQ(argument.find("Save Movie To:"), std::string::npos) << argument;
	unlink(arguments.c_str());
	unlink(script.c_str());
	rmdir(folder);
}

// The program ignores SIGPIPE (a log reader that goes must not end it), and
// an ignored signal stays ignored across exec: the panel's zenity gets it back
// at its default, as any program started from a shell has it.
TEST(WindowRules, TheSavePanelGetsSigpipeAtItsDefault)
{
	char folder[] = "/tmp/zel-zenity-XXXXXX";
	ASSERT_NE(mkdtemp(folder), nullptr);
	std::string script = std::string(folder) + "/zenity", signals = std::string(folder) + "/signals";
	std::ofstream(script) << "#!/bin/sh\ngrep '^SigIgn:' /proc/$$/status > " << signals << "\necho /movies/chosen\n";
	ASSERT_EQ(chmod(script.c_str(), 0700), 0);
	std::string path = getenv("PATH") ? getenv("PATH") : "";
	setenv("PATH", (std::string(folder) + ":" + path).c_str(), 1);
	struct sigaction ignore = {}, before = {};
	ignore.sa_handler = SIG_IGN;
	sigaction(SIGPIPE, &ignore, &before);

	ZelNativeSavePanel panel;
	panel.title = "Save Movie";
	panel.allowedExtensions = {"mov"};
	std::optional<std::string> chosen = ZelNative_runSavePanel(panel);
	sigaction(SIGPIPE, &before, nullptr);
	setenv("PATH", path.c_str(), 1);

	EXPECT_EQ(chosen, std::optional<std::string>("/movies/chosen.mov"));
	std::string line;
	std::getline(std::ifstream(signals), line);
	ASSERT_EQ(line.rfind("SigIgn:", 0), 0u) << "zenity did not run: " << line;
	unsigned long long ignored = std::stoull(line.substr(7), nullptr, 16);
	EXPECT_FALSE(ignored & (1ull << (SIGPIPE - 1))) << "zenity ignores SIGPIPE: " << line;
	unlink(signals.c_str());
	unlink(script.c_str());
	rmdir(folder);
}

// What zenity writes on its standard error stays out of the program's output
// while the panel works (GTK's warnings of a missing session bus came with
// every save); when zenity fails, the log line carries it.
TEST(WindowRules, ZenitysWarningsStayOutOfTheOutputUnlessItFails)
{
	struct Case
	{
		const char *name;
		const char *answer; // the fake zenity's last command
		bool logged;
	} cases[] = {
	    {"chosen", "echo /movies/chosen.mov", false},
	    {"cancelled", "exit 1", false},
	    {"failed", "exit 5", true},
	};
	char folder[] = "/tmp/zel-zenity-XXXXXX";
	ASSERT_NE(mkdtemp(folder), nullptr);
	std::string script = std::string(folder) + "/zenity", errors = std::string(folder) + "/stderr";
	std::string path = getenv("PATH") ? getenv("PATH") : "";
	setenv("PATH", (std::string(folder) + ":" + path).c_str(), 1);
	for (const Case &c : cases)
	{
		std::ofstream(script) << "#!/bin/sh\necho 'dconf-WARNING: failed to commit changes' >&2\n" << c.answer << "\n";
		ASSERT_EQ(chmod(script.c_str(), 0700), 0);
		zel_test::LogCapture log;
		fflush(stderr);
		int saved = dup(2), file = open(errors.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
		dup2(file, 2);
		ZelNativeSavePanel panel;
		panel.title = "Save Movie";
		panel.allowedExtensions = {"mov"};
		ZelNative_runSavePanel(panel);
		fflush(stderr);
		dup2(saved, 2);
		close(saved);
		close(file);
		std::stringstream text;
		text << std::ifstream(errors).rdbuf();
		// On a failure the program's own log line (on standard error too) names it.
		EXPECT_EQ(text.str().find("dconf-WARNING") != std::string::npos, c.logged) << c.name << ": " << text.str();
		EXPECT_EQ(log.contains("dconf-WARNING: failed to commit changes"), c.logged) << c.name;
	}
	setenv("PATH", path.c_str(), 1);
	unlink(errors.c_str());
	unlink(script.c_str());
	rmdir(folder);
}

TEST(WindowRules, UriListsFromDragSources)
{
	struct Case
	{
		std::string data;
		std::vector<std::string> expected;
	} cases[] = {
	    {"file:///a\r\nfile:///b\r\n", {"file:///a", "file:///b"}},
	    {"file:///a\nfile:///b", {"file:///a", "file:///b"}},
	    {"# a comment\r\n\r\nfile:///a\r\n", {"file:///a"}},
	    {std::string("file:///a\0b\r\n", 13), {"file:///ab"}},
	    {"", {}},
	    {"\r\n\r\n", {}},
	};
	for (const Case &c : cases)
		EXPECT_EQ(ZelNative_parseUriList(c.data.data(), c.data.size()), c.expected) << c.data;
}

// Each module's metadata is a JSON object with its title, and names what
// this platform uses, never another platform's frameworks.
TEST(WindowRules, ModuleMetadata)
{
	struct Case
	{
		const char *details;
		const char *title;
		const char *someDependency;
	} cases[] = {
	    {ZelGraphicsWindowDrag__moduleDetails, "ZelGraphicsWindowDrag", "ZelMouse"},
	    {ZelWindowRecorder__moduleDetails, "ZelWindowRecorder", "libavformat"},
	    {ZelWindowReference__moduleDetails, "Window", "ZelGraphicsWindowDrag"},
	};
	for (const Case &c : cases)
	{
		json_object *js = json_tokener_parse(c.details);
		ASSERT_NE(js, nullptr) << c.details;
		json_object *title = nullptr, *dependencies = nullptr;
		EXPECT_TRUE(json_object_object_get_ex(js, "title", &title) &&
		            json_object_get_string(title) == std::string(c.title))
		    << c.details;
		ASSERT_TRUE(json_object_object_get_ex(js, "dependencies", &dependencies) &&
		            json_object_is_type(dependencies, json_type_array))
		    << c.details;
		std::vector<std::string> names;
		for (size_t i = 0; i < json_object_array_length(dependencies); ++i)
			names.push_back(json_object_get_string(json_object_array_get_idx(dependencies, i)));
		EXPECT_NE(std::find(names.begin(), names.end(), c.someDependency), names.end()) << c.details;
		for (const std::string &name : names)
			EXPECT_EQ(name.find(".framework"), std::string::npos) << c.details;
		json_object_put(js);
	}
}
