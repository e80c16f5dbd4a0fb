#include "ZelApp.h"
#include "ZelDispatch.h"
#include "ZelEventLoop.h"
#include "ZelRuntimeState.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <string>
#include <thread>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace
{

std::string executableFolder()
{
	char path[PATH_MAX] = {};
	ssize_t length = readlink("/proc/self/exe", path, sizeof path - 1);
	std::string text(path, length > 0 ? length : 0);
	return text.substr(0, text.rfind('/'));
}

// Pumps the main thread until the threads have ended (joined on another
// thread, which wakes the loop when it is done).
void pumpUntilJoined(std::vector<std::thread> &threads)
{
	std::atomic<bool> done{false};
	std::thread joiner(
	    [&]
	    {
		    for (auto &t : threads)
			    t.join();
		    done = true;
		    ZelEventLoop_wake();
	    });
	while (!done)
		ZelEventLoop_processEvent(0);
	joiner.join();
}

} // namespace

TEST(App, NameAndWindowDefaults)
{
	char *name = ZelApp_getName();
	EXPECT_STREQ(name, "test_app");
	free(name);
	EXPECT_EQ(ZelGraphicsWindowDefaultWidth, 1024);
	EXPECT_GT(ZelApp_windowFadeSeconds, 0);
	EXPECT_EQ(ZelApp_splashWindow, nullptr);
}

// Run by the next test in a copy of this program, and only there (disabled in
// a normal run): prints the name once a line comes on standard input (the
// copy's file is gone by then).
TEST(App, DISABLED_PrintsItsNameWhenAsked)
{
	char line[16];
	ASSERT_NE(fgets(line, sizeof line, stdin), nullptr);
	char *name = ZelApp_getName();
	printf("name=%s\n", name);
	fflush(stdout);
	free(name);
}

// A program whose file is replaced or removed while it runs (a rebuild, an
// update) keeps its name; it names its senders and receivers on the network.
TEST(App, TheNameOutlivesARemovedExecutable)
{
	char folder[] = "/tmp/zel-app-XXXXXX";
	ASSERT_NE(mkdtemp(folder), nullptr);
	std::string copy = std::string(folder) + "/relay-copy";
	ASSERT_EQ(system(("cp /proc/" + std::to_string(getpid()) + "/exe " + copy).c_str()), 0);
	int toChild[2], fromChild[2];
	ASSERT_EQ(pipe(toChild), 0);
	ASSERT_EQ(pipe(fromChild), 0);
	pid_t pid = fork();
	ASSERT_GE(pid, 0);
	if (pid == 0)
	{
		dup2(toChild[0], 0);
		dup2(fromChild[1], 1);
		execl(copy.c_str(), copy.c_str(), "--gtest_also_run_disabled_tests",
		      "--gtest_filter=App.DISABLED_PrintsItsNameWhenAsked", (char *)nullptr);
		_exit(127);
	}
	close(toChild[0]);
	close(fromChild[1]);
	// Started (its file open as its executable), then removed. The limit only
	// catches a child that never gets to its exec.
	bool started = false;
	for (auto end = std::chrono::steady_clock::now() + std::chrono::seconds(60);
	     !started && std::chrono::steady_clock::now() < end; usleep(10000))
	{
		char target[PATH_MAX] = {};
		started = readlink(("/proc/" + std::to_string(pid) + "/exe").c_str(), target, sizeof target - 1) > 0 &&
		          copy == target;
	}
	EXPECT_TRUE(started) << "the copy never ran";
	unlink(copy.c_str());
	EXPECT_EQ(write(toChild[1], "go\n", 3), 3);
	close(toChild[1]);
	std::string output;
	char buffer[4096];
	ssize_t got;
	while ((got = read(fromChild[0], buffer, sizeof buffer)) > 0)
		output.append(buffer, (size_t)got);
	close(fromChild[0]);
	int status = 0;
	waitpid(pid, &status, 0);
	EXPECT_NE(output.find("name=relay-copy\n"), std::string::npos) << output;
	rmdir(folder);
}

TEST(App, ExecuteOnMainThreadRunsThereAndReturnsAfterwards)
{
	zel_dispatch_set_main_thread();
	std::thread::id mainThread = std::this_thread::get_id();

	bool ranInPlace = false;
	ZelApp_executeOnMainThread([&] { ranInPlace = std::this_thread::get_id() == mainThread; });
	EXPECT_TRUE(ranInPlace);

	std::vector<int> seen(4, 0);
	std::vector<std::thread> threads;
	for (int i = 0; i < 4; ++i)
		threads.emplace_back(
		    [&, i]
		    {
			    int value = 0;
			    ZelApp_executeOnMainThread([&] { value = std::this_thread::get_id() == mainThread ? i + 1 : -1; });
			    seen[i] = value; // what the block stored is there when the call returns
		    });
	pumpUntilJoined(threads);
	EXPECT_EQ(seen, (std::vector<int>{1, 2, 3, 4}));
}

TEST(App, InitRunsTheInitializerOncePerKindOnTheMainThread)
{
	zel_dispatch_set_main_thread();
	std::thread::id mainThread = std::this_thread::get_id();
	std::mutex mutex;
	std::vector<std::pair<bool, bool>> runs; // (withWindows, on the main thread)
	ZelApp_setInitializer(
	    [&](bool withWindows)
	    {
		    std::lock_guard<std::mutex> lock(mutex);
		    runs.emplace_back(withWindows, std::this_thread::get_id() == mainThread);
	    });
	EXPECT_FALSE(ZelApp_isInitialized(false));

	std::vector<std::thread> threads;
	for (int i = 0; i < 4; ++i)
		threads.emplace_back([i] { ZelApp_init(i % 2 == 0); });
	pumpUntilJoined(threads);
	ZelApp_init(true); // again, on the main thread: nothing more

	EXPECT_TRUE(ZelApp_isInitialized(false));
	EXPECT_TRUE(ZelApp_isInitialized(true));
	std::vector<std::pair<bool, bool>> expected = {{false, true}, {true, true}};
	EXPECT_EQ(runs, expected);
	ZelApp_setInitializer(nullptr);
}

TEST(App, SettingMenuItemsHandsBackTheMenuBefore)
{
	EXPECT_EQ(ZelApp_getMenu(), nullptr);
	ZelAppMenu none = ZelApp_setMenuItems({{"File", "", nullptr, {{"Close", "w", nullptr, {}}}}});
	EXPECT_EQ(none, nullptr);
	ZelAppMenu fileMenu = ZelApp_getMenu();
	ASSERT_NE(fileMenu, nullptr);
	EXPECT_EQ((*fileMenu)[0].submenu[0].keyEquivalent, "w");

	ZelAppMenu kept =
	    ZelApp_setMenuItems({{"File", "", nullptr, {}}, {"View", "", nullptr, {}}, {"Window", "", nullptr, {}}});
	EXPECT_EQ(kept, fileMenu);
	EXPECT_EQ(ZelApp_getMenu()->size(), 3u);
	ZelApp_setMenu(kept);
	EXPECT_EQ(ZelApp_getMenu(), fileMenu);
	ZelApp_setMenu(nullptr);
	EXPECT_EQ(ZelApp_getMenu(), nullptr);
}

TEST(App, FrameworkPathsComeFromSettingsOrTheInstallLayout)
{
	unsetenv("ZEL_FRAMEWORK_PATH");
	unsetenv("ZEL_RUNNER_FRAMEWORK_PATH");
	EXPECT_EQ(std::string(ZelGetFrameworkPath()), executableFolder());
	EXPECT_STREQ(ZelGetRunnerFrameworkPath(), "");

	setenv("ZEL_FRAMEWORK_PATH", "/opt/relay", 1);
	setenv("ZEL_RUNNER_FRAMEWORK_PATH", "/opt/runner", 1);
	EXPECT_STREQ(ZelGetFrameworkPath(), "/opt/relay");
	EXPECT_STREQ(ZelGetRunnerFrameworkPath(), "/opt/runner");
	setenv("ZEL_FRAMEWORK_PATH", "", 1);
	EXPECT_STREQ(ZelGetFrameworkPath(), "");
	unsetenv("ZEL_FRAMEWORK_PATH");
	unsetenv("ZEL_RUNNER_FRAMEWORK_PATH");
}

TEST(App, WorkingDirectoryAndFiniCallbacksFollowTheRuntimeState)
{
	char *cwd = getcwd(nullptr, 0);
	EXPECT_STREQ(ZelGetWorkingDirectory(), cwd);
	free(cwd);
	static std::atomic<int> finis;
	finis = 0;
	ZelAddCompositionFiniCallback([] { ++finis; }); // no composition: nothing to attach it to

	ZelRuntimeState state;
	state.init(nullptr, nullptr, nullptr, false, 0, -1, false, "/srv/relay", nullptr);
	EXPECT_STREQ(ZelGetWorkingDirectory(), "/srv/relay");
	ZelAddCompositionFiniCallback([] { ++finis; });
	state.startComposition();
	state.stopCompositionAsOrderedByComposition();
	while (!state.isStopped())
		ZelEventLoop_processEvent(0);
	EXPECT_EQ(finis, 1);
	state.fini();
}
