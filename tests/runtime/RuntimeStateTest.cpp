// The runtime state, event loop and composition state, in process. This test
// program exports the composition's entry points itself and records the
// calls.
#include "ZelApp.h"
#include "ZelCompositionState.h"
#include "ZelDispatch.h"
#include "ZelEventLoop.h"
#include "ZelLog.h"
#include "ZelRuntimeState.h"

#include <gtest/gtest.h>

#include <atomic>
#include <csignal>
#include <cstdlib>
#include <dlfcn.h>
#include <fcntl.h>
#include <mutex>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

namespace
{

// Guards calls and callThreads, which the entry points fill on other threads while the tests read
// them on the main one. One locked section in record() pushes to both, so index i means the same
// call in each.
std::mutex recordMutex;
std::vector<std::string> calls;
std::vector<std::thread::id> callThreads;
// Taken during static initialisation, so it names the thread that later enters main and runs the
// tests.
std::thread::id mainThread = std::this_thread::get_id();

// Picks the entry point that departs from the plain run. A test sets it before the start; the
// entry points read it on their own threads, hence the atomic.
enum class Twist
{
	None,
	StopDuringSetup,
	StopDuringInit,
	StopDuringStart,
	MainThreadInStop
};
std::atomic<Twist> twist{Twist::None};
// The entry points take no arguments, so they reach the state under test through this pointer. It
// has to name the state being run before startComposition is called; a test that runs a state of
// its own points it there and puts it back afterwards.
std::atomic<ZelRuntimeState *> current{nullptr};

void record(const std::string &call)
{
	std::lock_guard<std::mutex> lock(recordMutex);
	calls.push_back(call);
	callThreads.push_back(std::this_thread::get_id());
}

std::vector<std::string> recorded()
{
	std::lock_guard<std::mutex> lock(recordMutex);
	return calls;
}

// zelInstanceInit registers this, so a run that is cut short in zelSetup leaves no "fini callback"
// line.
void onFini()
{
	record("fini callback");
}

const std::vector<std::string> startLines = {"zelSetup", "zelInstanceInit", "zelInstanceTriggerStart"};
const std::vector<std::string> allLines = {
    "zelSetup",   "zelInstanceInit", "zelInstanceTriggerStart", "zelInstanceTriggerStop", "zelInstanceFini",
    "zelCleanup", "fini callback"};

} // namespace

extern "C"
{
	void zelSetup(void)
	{
		record("zelSetup");
		// The stop is asked from inside a step of the start. A stop that waited here for the start
		// to end would wait for itself.
		if (twist == Twist::StopDuringSetup)
			current.load()->stopCompositionAsOrderedByComposition();
	}
	void zelInstanceInit(void)
	{
		// Like a node that builds its window on the main thread and waits for it.
		dispatch_semaphore_t built = dispatch_semaphore_create(0);
		dispatch_async(dispatch_get_main_queue(), [built] { dispatch_semaphore_signal(built); });
		// Returns only once the main thread has run the block above. The tests call
		// startComposition on the main thread and expect this step done when it returns, so the
		// main queue has to be served while the start is under way.
		dispatch_semaphore_wait(built, DISPATCH_TIME_FOREVER);
		dispatch_release(built);
		record("zelInstanceInit");
		current.load()->persistentState->addFiniCallback(onFini);
		if (twist == Twist::StopDuringInit)
			current.load()->stopCompositionAsOrderedByComposition();
	}
	void zelInstanceTriggerStart(void)
	{
		record("zelInstanceTriggerStart");
		if (twist == Twist::StopDuringStart)
			current.load()->stopCompositionAsOrderedByComposition();
	}
	void zelInstanceTriggerStop(void)
	{
		if (twist == Twist::MainThreadInStop)
		{
			// A worker needs the main thread while the stop waits for that worker. This ends only
			// if the main queue is still served during the stop. The wait comes before the record
			// below, so "main thread work" is listed ahead of "zelInstanceTriggerStop".
			dispatch_group_t group = dispatch_group_create();
			dispatch_group_async(group, dispatch_get_global_queue(DISPATCH_QUEUE_PRIORITY_DEFAULT, 0),
			                     [] { dispatch_sync(dispatch_get_main_queue(), [] { record("main thread work"); }); });
			dispatch_group_wait(group, DISPATCH_TIME_FOREVER);
			dispatch_release(group);
		}
		record("zelInstanceTriggerStop");
	}
	void zelInstanceFini(void)
	{
		record("zelInstanceFini");
	}
	void zelCleanup(void)
	{
		record("zelCleanup");
	}
}

class RuntimeState : public ::testing::Test
{
  protected:
	void SetUp() override
	{
		zel_dispatch_set_main_thread();
		std::lock_guard<std::mutex> lock(recordMutex);
		// The records and the two atomics are globals that outlive the fixture, so each test has
		// to start from cleared ones.
		calls.clear();
		callThreads.clear();
		twist = Twist::None;
		current = &state;
	}
	void TearDown() override
	{
		// Also runs after tests that never called init on this state, such as those that build
		// their own. The pointer is cleared only afterwards, so an entry point called meanwhile
		// would still find the state.
		state.fini();
		current = nullptr;
	}

	void init(pid_t runnerPid = 0, int runnerPipe = -1, bool continueIfRunnerDies = false,
	          const char *control = nullptr)
	{
		// dlopen with a null name gives a handle on the program itself, so looking up the entry
		// points there finds the recording versions above.
		state.init(nullptr, control, nullptr, false, runnerPid, runnerPipe, continueIfRunnerDies, "",
		           dlopen(nullptr, RTLD_LAZY));
	}

	// What main does: pump the main thread until the composition stopped.
	void runMainLoop()
	{
		// There is no time limit: a stop that never completes shows as a hanging test, not as a
		// failed expectation.
		while (!state.isStopped())
			ZelEventLoop_processEvent(0);
	}

	ZelRuntimeState state;
};

TEST_F(RuntimeState, StartsAndStopsInOrderOffTheMainThread)
{
	init();
	state.startComposition();
	EXPECT_EQ(recorded(), startLines);
	EXPECT_FALSE(state.isStopped());

	// Asks for the stop from a foreign thread. The main loop runs only after the join, so the
	// request itself must return without needing the main thread.
	std::thread([&] { state.stopCompositionAsOrderedByComposition(); }).join();
	runMainLoop();
	EXPECT_EQ(recorded(), allLines);
	// Neither the start nor the stop runs on the main thread.
	std::lock_guard<std::mutex> lock(recordMutex);
	// Reads the vectors directly under the lock taken above. Calling recorded() here would lock
	// the same non-recursive mutex a second time.
	for (size_t i = 0; i < callThreads.size(); ++i)
		EXPECT_NE(callThreads[i], mainThread) << calls[i];
}

TEST_F(RuntimeState, ConcurrentStopRequestsStopOnce)
{
	init();
	state.startComposition();
	std::vector<std::thread> threads;
	// Eight requests race. A stop carried out twice would add its lines again, so equality with
	// allLines shows that each step ran once.
	for (int i = 0; i < 8; ++i)
		threads.emplace_back([&] { state.stopCompositionAsOrderedByComposition(); });
	for (auto &t : threads)
		t.join();
	runMainLoop();
	EXPECT_EQ(recorded(), allLines);
}

// A stop asked during the start cuts it short: the steps not taken yet are
// not, and the stop takes back only those that were (a stop in the last step
// lets it end).
TEST_F(RuntimeState, AStopDuringStartUpCutsItShort)
{
	struct Case
	{
		const char *name;
		Twist twist;
		std::vector<std::string> calls;
	};
	const Case cases[] = {
	    {"in zelSetup", Twist::StopDuringSetup, {"zelSetup", "zelCleanup"}},
	    {"in zelInstanceInit",
	     Twist::StopDuringInit,
	     {"zelSetup", "zelInstanceInit", "zelInstanceFini", "zelCleanup", "fini callback"}},
	    {"in zelInstanceTriggerStart", Twist::StopDuringStart, allLines},
	};
	for (const Case &c : cases)
	{
		SCOPED_TRACE(c.name);
		{
			// The inner block releases the mutex before the start; held any longer, it would block
			// the first record() for good.
			std::lock_guard<std::mutex> lock(recordMutex);
			calls.clear();
		}
		twist = c.twist;
		ZelRuntimeState cutShort;
		current = &cutShort;
		cutShort.init(nullptr, nullptr, nullptr, false, 0, -1, false, "", dlopen(nullptr, RTLD_LAZY));
		cutShort.startComposition();
		// The request came from within an entry point, so it is already noted when
		// startComposition returns, whether or not the stop has finished.
		EXPECT_TRUE(cutShort.persistentState->isStopRequested());
		while (!cutShort.isStopped())
			ZelEventLoop_processEvent(0);
		cutShort.fini();
		// Put back before cutShort is destroyed at the end of the round, or the pointer would
		// dangle.
		current = &state;
		EXPECT_EQ(recorded(), c.calls);
	}
}

TEST_F(RuntimeState, MainThreadWorkDuringTheStopStillRuns)
{
	twist = Twist::MainThreadInStop;
	init();
	state.startComposition();
	// Asked on the main thread this time, the very thread that the stop step needs for its work.
	state.stopCompositionAsOrderedByComposition();
	runMainLoop();
	std::vector<std::string> expected = startLines;
	expected.insert(expected.end(),
	                {"main thread work", "zelInstanceTriggerStop", "zelInstanceFini", "zelCleanup", "fini callback"});
	EXPECT_EQ(recorded(), expected);
}

TEST_F(RuntimeState, FailedInitReportsStoppedAndStartsNothing)
{
	// The control address lies in a block reserved for documentation, where no server is expected,
	// so init throws. The state must then count as stopped, or a main loop would wait for ever,
	// and a later start must do nothing.
	EXPECT_THROW(init(0, -1, false, "tcp://192.0.2.1:4000"), ZelException);
	EXPECT_TRUE(state.isStopped());
	state.startComposition();
	EXPECT_TRUE(recorded().empty());
}

TEST_F(RuntimeState, AStopBeforeTheStartTakesNothingDown)
{
	init();
	state.stopCompositionAsOrderedByComposition();
	// Nothing was started, so the state is stopped at once, without pumping the loop. The request
	// also sticks: the start below calls no entry point.
	EXPECT_TRUE(state.isStopped());
	state.startComposition();
	EXPECT_TRUE(recorded().empty());
}

TEST_F(RuntimeState, SignalStopsTheComposition)
{
	init();
	state.startComposition();
	// Must come before the kill, since the default action of SIGTERM would end the test program.
	ZelEventLoop_installSignalHandlers();
	kill(getpid(), SIGTERM);
	runMainLoop();
	EXPECT_EQ(recorded(), allLines);
}

TEST_F(RuntimeState, RunnerPipeClosingStopsUnlessToldToContinue)
{
	for (bool continueIfRunnerDies : {true, false})
	{
		SCOPED_TRACE(continueIfRunnerDies ? "continue" : "stop");
		ZelRuntimeState other;
		current = &other;
		int fds[2];
		// The test plays the runner: the state gets the read end, and closing the write end is how
		// the runner's death looks. O_CLOEXEC keeps an exec'd child from holding the write end
		// open, which would hide the close.
		ASSERT_EQ(pipe2(fds, O_CLOEXEC), 0);
		other.init(nullptr, nullptr, nullptr, false, 0, fds[0], continueIfRunnerDies, "", dlopen(nullptr, RTLD_LAZY));
		other.startComposition();
		close(fds[1]);
		if (continueIfRunnerDies)
		{
			// Gives a wrong stop 100 ms to show itself. After that the test stops the composition
			// itself, or the loop below would not end.
			usleep(100000);
			EXPECT_FALSE(other.isStopped());
			other.stopCompositionAsOrderedByComposition();
		}
		while (!other.isStopped())
			ZelEventLoop_processEvent(0);
		other.fini();
		close(fds[0]);
		current = &state;
	}
}

TEST_F(RuntimeState, PersistentStateKeepsDirectoryAndCallbacks)
{
	init();
	char *cwd = ZelRuntimePersistentState::getCurrentWorkingDirectory();
	EXPECT_STREQ(state.persistentState->getWorkingDirectory(), cwd);
	// The directory string is allocated for the caller, who frees it.
	free(cwd);
	EXPECT_STREQ(ZelGetWorkingDirectory(), state.persistentState->getWorkingDirectory());

	ZelRuntimeState other;
	// This state is only queried and never started, so it can do without a library handle.
	other.init(nullptr, nullptr, nullptr, true, 42, -1, true, "/some/folder", nullptr);
	EXPECT_STREQ(other.persistentState->getWorkingDirectory(), "/some/folder");
	EXPECT_EQ(other.getRunnerPid(), 42);
	EXPECT_TRUE(other.isPaused());
	other.disableTermination();
	EXPECT_TRUE(other.isTerminationDisabled());
	other.enableTermination();
	EXPECT_FALSE(other.isTerminationDisabled());
}

TEST(EventLoop, WaitsForMainQueueWorkAndWakes)
{
	zel_dispatch_set_main_thread();
	std::atomic<bool> ran{false};
	std::thread sender(
	    [&]
	    {
		    // The delay makes it likely that the main thread is already waiting in processEvent
		    // when the work arrives.
		    usleep(20000);
		    dispatch_async(dispatch_get_main_queue(), [&] { ran = true; });
	    });
	while (!ran)
		ZelEventLoop_processEvent(0);
	sender.join();

	std::thread waker(
	    []
	    {
		    usleep(20000);
		    ZelEventLoop_wake();
	    });
	ZelEventLoop_processEvent(0); // returns on the wake
	waker.join();
}

TEST(EventLoop, PumpsAnInstalledEventSource)
{
	zel_dispatch_set_main_thread();
	struct Counts
	{
		std::atomic<int> pumped{0}, waited{0}, woken{0};
	} counts;
	ZelEventLoopSource source = {};
	source.pump = [](void *c)
	{
		static_cast<Counts *>(c)->pumped++;
		return 0;
	};
	source.wait = [](void *c, double)
	{
		static_cast<Counts *>(c)->waited++;
		usleep(1000);
	};
	source.wake = [](void *c) { static_cast<Counts *>(c)->woken++; };
	source.context = &counts;
	// The context points at a local, so the source has to be uninstalled before the test returns.
	ZelEventLoop_setEventSource(&source);
	ZelEventLoop_processEvent(0);
	ZelEventLoop_wake();
	ZelEventLoop_setEventSource(nullptr);
	// One processEvent accounts for at least two pumps but exactly one wait; the single wake comes
	// from the explicit call.
	EXPECT_GE(counts.pumped, 2);
	EXPECT_EQ(counts.waited, 1);
	EXPECT_EQ(counts.woken, 1);
	ZelEventLoop_processEvent(0); // the pending wake is taken
}

TEST(CompositionState, CarriesRuntimeStateAndIdentifierAndNestsPerThread)
{
	int runtime = 0;
	void *top = zelCreateCompositionState(&runtime, "Top");
	EXPECT_EQ(zelGetRuntimeStateFromCompositionState(top), &runtime);
	EXPECT_STREQ(zelGetCompositionIdentifier(top), "Top");
	// Creating a state does not enter it in thread-local storage; only the add below does.
	EXPECT_EQ(zelCopyCompositionStateFromThreadLocalStorage(), nullptr);

	void *inner = zelCreateCompositionState(nullptr, "");
	zelAddCompositionStateToThreadLocalStorage(top);
	zelAddCompositionStateToThreadLocalStorage(inner);
	void *copy = zelCopyCompositionStateFromThreadLocalStorage();
	// The state added last is the one copied. Each copy belongs to the caller and is released with
	// free.
	EXPECT_STREQ(zelGetCompositionIdentifier(copy), "");
	free(copy);
	std::thread([] { EXPECT_EQ(zelCopyCompositionStateFromThreadLocalStorage(), nullptr); }).join();
	// Takes off only the inner state, so the next copy shows the outer one again.
	zelRemoveCompositionStateFromThreadLocalStorage();
	copy = zelCopyCompositionStateFromThreadLocalStorage();
	EXPECT_EQ(zelGetRuntimeStateFromCompositionState(copy), &runtime);
	EXPECT_STREQ(zelGetCompositionIdentifier(copy), "Top");
	free(copy);
	zelRemoveCompositionStateFromThreadLocalStorage();
	zelRemoveCompositionStateFromThreadLocalStorage(); // an extra remove does nothing
	EXPECT_EQ(zelCopyCompositionStateFromThreadLocalStorage(), nullptr);
	zelFreeCompositionState(inner);
	zelFreeCompositionState(top);
}

TEST(CompositionState, ContextLivesInTheRuntimeStateOrTheFallbackSlot)
{
	ZelRuntimeState runtime;
	int context = 0, fallback = 0;
	zelRuntimeStateSetCompositionContext(&runtime, &context);
	zelRuntimeStateSetCompositionContext(nullptr, &fallback);
	void *top = zelCreateCompositionState(&runtime, "Top");
	void *bare = zelCreateCompositionState(nullptr, "Top");
	EXPECT_EQ(zelGetCompositionContext(top), &context);
	EXPECT_EQ(zelGetCompositionContext(bare), &fallback);
	ZelRuntimeState another;
	void *anotherTop = zelCreateCompositionState(&another, "Top");
	// The identifiers differ although both compositions are named "Top", so they depend on the
	// runtime state. Without a runtime state the identifier is 0.
	EXPECT_NE(zelGetCompositionUniqueIdentifier(top), 0u);
	EXPECT_NE(zelGetCompositionUniqueIdentifier(top), zelGetCompositionUniqueIdentifier(anotherTop));
	EXPECT_EQ(zelGetCompositionUniqueIdentifier(bare), 0u);
	free(anotherTop);
	// The fallback slot outlives this test and points at a local, so it is cleared.
	zelRuntimeStateSetCompositionContext(nullptr, nullptr);
	free(top);
	free(bare);
}
