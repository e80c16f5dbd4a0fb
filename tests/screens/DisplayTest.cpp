// The screen library, screen change notification and display refresh,
// against a private Xvfb with one 1920x1080 screen; and a query of a server
// that takes the connection but never answers.
#include <gtest/gtest.h>

#include "../relay/RelaySilentXServer.h"
#include "ScreensTestSupport.h"
#include "ZelDisplayRefresh.h"
#include "ZelList_ZelScreen.h"
#include "ZelScreenChange.h"
#include "ZelScreenCommon.h"
#include "ZelX11.h"
#include "ZelXvfb.h"

#include <X11/Xlib.h>
#include <X11/Xatom.h>
#include <X11/extensions/Xrandr.h>

#include <chrono>
#include <cmath>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

using namespace screens_test;
using namespace std::chrono_literals;

namespace
{
class XvfbEnvironment : public ::testing::Environment
{
  public:
	void SetUp() override
	{
		server = std::make_unique<zel_test::XvfbServer>(zel_test::XvfbServer::Options{"1920x1080x24", {"-noreset"}});
		ASSERT_FALSE(server->display().empty()) << "Xvfb did not start";
		// A live server's first answer can take longer than the program's
		// time for it on a loaded machine (under ThreadSanitizer, seconds):
		// only the silent server's test gives it that time.
		ZelX11_setAnswerSeconds(zel_test::kHangMs / 1000.0);
	}
	void TearDown() override { server.reset(); }

  private:
	std::unique_ptr<zel_test::XvfbServer> server;
};
auto *const xvfb = ::testing::AddGlobalTestEnvironment(new XvfbEnvironment);

using Clock = std::chrono::steady_clock;

// What a screen-change trigger received each time: when, how many screens,
// the first one's name.
struct Notification
{
	Clock::time_point time;
	uint64_t count;
	std::string firstName;
};
Recorded<Notification> notifications;

void recordScreens(ZelList_ZelScreen screens)
{
	uint64_t count = ZelListGetCount_ZelScreen(screens);
	notifications.add({Clock::now(), count, count ? ZelListGetValue_ZelScreen(screens, 1).name : ""});
}

// Registers recordScreens for a test and checks the call it gets at once.
class ScreenChanges : public ::testing::Test
{
  protected:
	void SetUp() override
	{
		notifications.clear();
		ZelScreen_addDevicesChangedTriggers(recordScreens);
		ASSERT_EQ(notifications.size(), 1u) << "called once at once";
		EXPECT_EQ(notifications.at(0).count, 1u);
	}
	void TearDown() override { ZelScreen_removeDevicesChangedTriggers(recordScreens); }
};

// Changes the private server's display configuration, as a display tool
// would: its one output's EDID, whether its CRTC is lit, whether it is
// marked primary.
class ServerConfiguration
{
  public:
	ServerConfiguration() : display(XOpenDisplay(nullptr))
	{
		if (!display)
			return;
		resources = XRRGetScreenResourcesCurrent(display, DefaultRootWindow(display));
		output = resources->outputs[0];
		crtc = resources->crtcs[0];
		mode = resources->modes[0].id;
	}
	~ServerConfiguration()
	{
		if (resources)
			XRRFreeScreenResources(resources);
		if (display)
			XCloseDisplay(display);
	}
	bool ready() const { return display && resources; }

	void setEdid(const std::vector<uint8_t> &edid)
	{
		Atom name = XInternAtom(display, "EDID", False);
		if (edid.empty())
			XRRDeleteOutputProperty(display, output, name);
		else
			XRRChangeOutputProperty(display, output, name, XA_INTEGER, 8, PropModeReplace, edid.data(),
			                        (int)edid.size());
		XSync(display, False);
	}
	void setLit(bool lit)
	{
		XRRSetCrtcConfig(display, resources, crtc, CurrentTime, 0, 0, lit ? mode : None, RR_Rotate_0,
		                 lit ? &output : nullptr, lit ? 1 : 0);
		XSync(display, False);
	}
	void setPrimary(bool primary)
	{
		XRRSetOutputPrimary(display, DefaultRootWindow(display), primary ? output : None);
		XSync(display, False);
	}

  private:
	Display *display;
	XRRScreenResources *resources = nullptr;
	RROutput output = None;
	RRCrtc crtc = None;
	RRMode mode = None;
};

// A 128-byte EDID of a Dell display named "DELL U2415", serial 1234, made in
// week 9 of 2016.
std::vector<uint8_t> dellEdid()
{
	std::vector<uint8_t> edid(128, 0);
	const uint8_t start[18] = {0, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0, 0x10, 0xac, 0, 0, 0xd2, 0x04, 0, 0, 9, 26};
	std::copy(start, start + 18, edid.begin());
	const uint8_t name[18] = {0, 0, 0, 0xfc, 0, 'D', 'E', 'L', 'L', ' ', 'U', '2', '4', '1', '5', '\n', ' ', ' '};
	std::copy(name, name + 18, edid.begin() + 54);
	return edid;
}

bool isNoDisplay(ZelScreen s)
{
	return s.type == ZelScreenType_MatchName && s.id == -1 && s.displayMask == -1 && !s.name && !s.isRealized;
}
} // namespace

TEST(Screens, OneRealizedScreen)
{
	ZelList_ZelScreen screens = ZelScreen_getList();
	Held heldList(screens);
	ASSERT_EQ(ZelListGetCount_ZelScreen(screens), 1u);
	ZelScreen screen = ZelListGetValue_ZelScreen(screens, 1);
	EXPECT_TRUE(screen.isRealized);
	EXPECT_EQ(screen.type, ZelScreenType_MatchId);
	EXPECT_GT(screen.id, 0);
	EXPECT_EQ(screen.displayMask, 1);
	EXPECT_STREQ(screen.name, "screen") << "Xvfb's output has no EDID: named after its connector";
	EXPECT_EQ(screen.topLeft.x, 0);
	EXPECT_EQ(screen.topLeft.y, 0);
	EXPECT_EQ(screen.width, 1920);
	EXPECT_EQ(screen.height, 1080);
	EXPECT_EQ(screen.dpiHorizontal, 72);
	EXPECT_EQ(screen.dpiVertical, 72);
	EXPECT_EQ(takeMalloc(ZelScreen_getSummary(screen)),
	          "<div>Screen \"screen\"</div><div>1920 x 1080 points</div><div>72 x 72 DPI</div>");

	ZelScreen primary = ZelScreen_getPrimary(), active = ZelScreen_getActive(),
	          byId = ZelScreen_makeFromDisplayId(screen.id), secondary = ZelScreen_getSecondary(),
	          gone = ZelScreen_makeFromDisplayId(screen.id + 12345);
	for (ZelScreen s : {primary, active, byId, secondary, gone})
		ZelScreen_retain(s);
	EXPECT_TRUE(ZelScreen_areEqual(primary, screen));
	EXPECT_TRUE(ZelScreen_areEqual(active, screen));
	EXPECT_TRUE(ZelScreen_areEqual(byId, screen));
	EXPECT_TRUE(isNoDisplay(secondary)) << "one display: no secondary";
	EXPECT_TRUE(isNoDisplay(gone));
	for (ZelScreen s : {primary, active, byId, secondary, gone})
		ZelScreen_release(s);

	EXPECT_EQ(ZelScreen_getMainDisplayRefreshRate(), 0) << "Xvfb's mode reports no clock";
}

// A server that takes the connection but does not answer (one still
// starting, or stopped): a query finds no screens and says so in those words,
// not as a server it cannot reach. Once an opening waits on for that server
// (the window system's, which says so itself), a query adds no line of its
// own.
TEST(Screens, ASilentServerIsSaidAsSuchUnlessTheWindowSystemWaitsForIt)
{
	relaytest::SilentXServer silent;
	ASSERT_TRUE(silent.ready());
	ZelX11_setAnswerSeconds(5);
	const std::string ours = getenv("DISPLAY") ? getenv("DISPLAY") : "";
	setenv("DISPLAY", silent.display.c_str(), 1);
	const std::string aboutIt = "\"" + silent.display + "\"";
	{
		LogCapture log;
		ZelList_ZelScreen screens = ZelScreen_getList();
		Held held(screens);
		EXPECT_EQ(ZelListGetCount_ZelScreen(screens), 0u);
		EXPECT_EQ(log.count(aboutIt + " took the connection but did not answer within 5 seconds"), 1u);
		EXPECT_EQ(log.count(aboutIt), 1u) << "another line about the server";
	}
	bool unanswered = false;
	EXPECT_EQ(ZelX11_openDisplayOrLater(
	              silent.display.c_str(), &unanswered,
	              [](Display *display, void *)
	              {
		              if (display)
			              XCloseDisplay(display);
	              },
	              nullptr),
	          nullptr);
	EXPECT_TRUE(unanswered);
	{
		LogCapture log;
		ZelList_ZelScreen screens = ZelScreen_getList();
		Held held(screens);
		EXPECT_EQ(ZelListGetCount_ZelScreen(screens), 0u);
		EXPECT_EQ(log.count(aboutIt), 0u) << "a line about the server the window system waits for";
	}
	setenv("DISPLAY", ours.c_str(), 1);
	ZelX11_setAnswerSeconds(zel_test::kHangMs / 1000.0);
}

TEST(Screens, RealizeAndPlatformScreens)
{
	ZelScreen primary = ZelScreen_getPrimary();
	ZelScreen_retain(primary);
	char *matchId = ZelText_format("{\"type\":\"match-id\",\"id\":%lld}", (long long)primary.id);
	const struct
	{
		std::string json;
		bool realizes;
	} cases[] = {
	    {"{\"type\":\"active\"}", true},
	    {"{\"type\":\"primary\"}", true},
	    {matchId, true},
	    {"{\"type\":\"match-id\",\"id\":1}", false},
	    {"{\"type\":\"match-name\",\"name\":\"\"}", true},
	    {"{\"type\":\"match-name\",\"name\":\"cree\"}", true},
	    {"{\"type\":\"match-name\",\"name\":\"Screen\"}", false}, // case-sensitive
	    {"{\"type\":\"match-name\",\"name\":null}", false},
	};
	free(matchId);
	for (const auto &c : cases)
	{
		ZelScreen value = ZelScreen_makeFromString(c.json.c_str());
		ZelScreen_retain(value);
		ZelScreen realized = {};
		ASSERT_EQ(ZelScreen_realize(value, &realized), c.realizes) << c.json;
		ZelPlatformScreen platformScreen = {};
		EXPECT_EQ(ZelScreen_getPlatformScreen(value, &platformScreen), c.realizes) << c.json;
		if (c.realizes)
		{
			ZelScreen_retain(realized);
			EXPECT_TRUE(ZelScreen_areEqual(realized, primary)) << c.json;
			EXPECT_EQ(realized.type, ZelScreenType_MatchId);
			EXPECT_NE(realized.name, primary.name) << "a name of its own";
			ZelScreen_release(realized);
			EXPECT_EQ(platformScreen.id, primary.id);
			EXPECT_EQ(platformScreen.x, 0);
			EXPECT_EQ(platformScreen.width, 1920);
			EXPECT_EQ(platformScreen.height, 1080);
			EXPECT_EQ(platformScreen.monitorIndex, 0);
		}
		ZelScreen_release(value);
	}

	// The secondary screen realizes to the value that names no display, which
	// has no platform screen.
	ZelScreen secondary = ZelScreen_makeFromString("{\"type\":\"secondary\"}");
	ZelScreen_retain(secondary);
	ZelScreen realized;
	ASSERT_TRUE(ZelScreen_realize(secondary, &realized));
	EXPECT_TRUE(isNoDisplay(realized));
	ZelPlatformScreen platformScreen;
	EXPECT_FALSE(ZelScreen_getPlatformScreen(secondary, &platformScreen));
	ZelScreen_release(secondary);

	// A window's display: the one it overlaps most, else the nearest.
	for (auto [x, y] : {std::pair{100, 100}, std::pair{5000, -3000}})
	{
		ASSERT_TRUE(ZelScreen_getPlatformScreenAt(x, y, 640, 480, &platformScreen));
		EXPECT_EQ(platformScreen.id, primary.id);
	}
	ZelScreen again = ZelScreen_makeFromPlatformScreen(platformScreen);
	ZelScreen_retain(again);
	EXPECT_TRUE(ZelScreen_areEqual(again, primary));
	ZelScreen_release(again);
	ZelScreen_release(primary);
}

TEST_F(ScreenChanges, ABurstOfChangesGivesOneNotificationAfterTheLast)
{
	// Five changes one after the other (a pause between them on a loaded
	// machine may be long, but not as long as the quiet time the notification
	// waits for).
	Clock::time_point last;
	for (int i = 0; i < 5; ++i)
	{
		last = Clock::now();
		ZelScreen_reconfigurationCallback(60, ZelScreenChange_SetMode, nullptr);
	}
	ASSERT_TRUE(notifications.waitFor(2, kHang));
	auto delay = std::chrono::duration_cast<std::chrono::milliseconds>(notifications.at(1).time - last);
	EXPECT_GE(delay.count(), 240);
	EXPECT_EQ(notifications.at(1).count, 1u);
	EXPECT_FALSE(notifications.waitFor(3, 600ms)) << "one notification for the burst";

	// A lone begin-configuration call notifies nothing.
	ZelScreen_reconfigurationCallback(60, ZelScreenChange_BeginConfiguration, nullptr);
	EXPECT_FALSE(notifications.waitFor(3, 600ms));
	// Any other flags do, and are logged one per line while debugging.
	LogCapture log;
	ZelSetDebugEnabled(true);
	ZelScreen_reconfigurationCallback(0x3c, ZelScreenChange_BeginConfiguration | ZelScreenChange_Add, nullptr);
	ZelSetDebugEnabled(false);
	EXPECT_TRUE(log.contains("display 3c, flags 11"));
	EXPECT_TRUE(log.contains("    BeginConfiguration"));
	EXPECT_TRUE(log.contains("    Add"));
	EXPECT_TRUE(notifications.waitFor(3, kHang));
}

TEST_F(ScreenChanges, WatchingFollowsTheUseCountAndTheServer)
{
	ServerConfiguration server;
	ASSERT_TRUE(server.ready());
	LogCapture log;
	ZelSetDebugEnabled(true);
	ZelScreen_use();
	ZelScreen_use();
	ZelScreen_disuse(); // still one user: still watching

	// The display goes dark and comes back with an EDID: removed, then added
	// under the EDID's name, each noticed once.
	server.setEdid(dellEdid());
	server.setLit(false);
	bool removed = notifications.waitFor(2, kHang);
	server.setLit(true);
	bool added = notifications.waitFor(3, kHang);
	server.setPrimary(true);
	bool madeMain = notifications.waitFor(4, kHang);
	ZelSetDebugEnabled(false);
	EXPECT_TRUE(removed && added && madeMain) << "every change on the server is noticed";
	if (removed && added && madeMain)
	{
		EXPECT_EQ(notifications.at(1).count, 0u);
		EXPECT_EQ(notifications.at(2).count, 1u);
		EXPECT_EQ(notifications.at(2).firstName, "Dell Inc.: DELL U2415 (1234, 2016-W09)");
		EXPECT_EQ(notifications.at(3).count, 1u);
	}
	EXPECT_TRUE(log.contains("    Remove"));
	EXPECT_TRUE(log.contains("    Add"));
	EXPECT_TRUE(log.contains("    SetMain"));

	ZelScreen_disuse(); // the last user: watching stops
	server.setPrimary(false);
	server.setLit(false);
	server.setLit(true);
	EXPECT_FALSE(notifications.waitFor(5, 800ms)) << "not watching any more";
	server.setEdid({});

	EXPECT_FALSE(log.contains("Unbalanced"));
	ZelScreen_disuse();
	EXPECT_EQ(log.count("Error: Unbalanced ZelScreen_use() / _disuse() calls."), 1u);
}

TEST(ScreenUse, ConcurrentDisusesAtOneUserCountOnce)
{
	for (int round = 0; round < 20; ++round)
	{
		LogCapture log;
		ZelScreen_use();
		std::thread other([] { ZelScreen_disuse(); });
		ZelScreen_disuse();
		other.join();
		ASSERT_EQ(log.count("Unbalanced"), 1u) << "round " << round;
	}
	// The count is back at 0: one use and one disuse balance.
	LogCapture log;
	ZelScreen_use();
	ZelScreen_disuse();
	EXPECT_FALSE(log.contains("Unbalanced"));
}

namespace
{
// One call of a refresh trigger: the plain one (no context) or the one with
// the context.
struct RefreshCall
{
	bool withContext;
	void *context;
	double time;
};
Recorded<RefreshCall> refreshCalls;

void plainRefresh(ZelReal time)
{
	refreshCalls.add({false, nullptr, time});
}

void contextRefresh(void *context, ZelReal time)
{
	refreshCalls.add({true, context, time});
}

std::mutex stuckMutex;
std::condition_variable stuckChanged;
bool stuckInside = false, stuckLetGo = false;
std::atomic<int> stuckCalls{0};
void stuckRefresh(ZelReal)
{
	++stuckCalls;
	std::unique_lock<std::mutex> lock(stuckMutex);
	stuckInside = true;
	stuckChanged.notify_all();
	stuckChanged.wait(lock, [] { return stuckLetGo; });
}
} // namespace

TEST(DisplayRefresh, StartsAtZeroStepsAFrameStopsAndRestarts)
{
	int context = 0;
	ZelDisplayRefresh refresh = ZelDisplayRefresh_make(&context);
	ZelRetain(refresh);
	ZelDisplayRefresh_disableTriggers(refresh); // never enabled: returns at once

	ZelDisplayRefresh_enableTriggers(refresh, plainRefresh, contextRefresh);
	ASSERT_TRUE(refreshCalls.waitFor(24, kHang));
	ZelDisplayRefresh_disableTriggers(refresh);
	std::vector<RefreshCall> calls = refreshCalls.all();
	ASSERT_EQ(calls.size() % 2, 0u) << "both triggers at every refresh";
	std::vector<double> times;
	for (size_t i = 0; i < calls.size(); i += 2)
	{
		EXPECT_FALSE(calls[i].withContext) << "the plain trigger first";
		EXPECT_TRUE(calls[i + 1].withContext);
		EXPECT_EQ(calls[i + 1].context, &context);
		EXPECT_EQ(calls[i + 1].time, calls[i].time);
		times.push_back(calls[i].time);
	}
	EXPECT_EQ(times[0], 0);
	// Xvfb reports no refresh rate: 60 Hz. Steps are whole frames (a busy
	// machine may skip some).
	const double frame = 1.0 / 60;
	int singleSteps = 0;
	for (size_t i = 1; i < times.size(); ++i)
	{
		double frames = (times[i] - times[i - 1]) / frame;
		EXPECT_GE(frames, 0.999);
		EXPECT_NEAR(frames, std::round(frames), 1e-3);
		singleSteps += std::round(frames) == 1;
	}
	EXPECT_GT(singleSteps, 0);

	EXPECT_FALSE(refreshCalls.waitFor(calls.size() + 1, 200ms)) << "no call after disabling";

	ZelDisplayRefresh_enableTriggers(refresh, plainRefresh, contextRefresh);
	ASSERT_TRUE(refreshCalls.waitFor(calls.size() + 1, kHang));
	ZelDisplayRefresh_disableTriggers(refresh);
	EXPECT_GT(refreshCalls.at(calls.size()).time, times.back()) << "times go on from the first refresh ever seen";
	ZelDisplayRefresh_disableTriggers(refresh);
	ZelRelease(refresh);
}

TEST(DisplayRefresh, DisablingDoesNotWaitForEverOnAStuckTrigger)
{
	ZelDisplayRefresh refresh = ZelDisplayRefresh_make(nullptr);
	ZelRetain(refresh);
	ZelDisplayRefresh_enableTriggers(refresh, stuckRefresh, nullptr);
	{
		std::unique_lock<std::mutex> lock(stuckMutex);
		ASSERT_TRUE(stuckChanged.wait_for(lock, kHang, [] { return stuckInside; }));
	}
	LogCapture log;
	auto start = Clock::now();
	ZelDisplayRefresh_disableTriggers(refresh);
	auto waited = Clock::now() - start;
	// The stuck call never returns until let go below: only a wait for it
	// reaches the hang limit (the disabling gives up on it after 2 s).
	EXPECT_LT(waited, kHang);
	EXPECT_TRUE(log.contains("Warning: A display refresh trigger has not returned"));
	ZelRelease(refresh); // freeing does not wait for the stuck call either
	{
		std::lock_guard<std::mutex> lock(stuckMutex);
		stuckLetGo = true;
		stuckChanged.notify_all();
	}
	// Let go, the left-over thread ends without calling again.
	EXPECT_EQ(stuckCalls.load(), 1);
}

TEST(DisplayRefresh, ReleasingAnEnabledRefreshStopsIt)
{
	ZelDisplayRefresh refresh = ZelDisplayRefresh_make(nullptr);
	ZelRetain(refresh);
	size_t before = refreshCalls.size();
	ZelDisplayRefresh_enableTriggers(refresh, nullptr, contextRefresh);
	ASSERT_TRUE(refreshCalls.waitFor(before + 2, kHang));
	ZelRelease(refresh);
	size_t after = refreshCalls.size();
	EXPECT_FALSE(refreshCalls.waitFor(after + 1, 200ms));
}
