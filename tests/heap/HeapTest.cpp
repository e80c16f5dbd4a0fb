/*
 * Exercises the retain and release registry, the log and the repeat log through their public
 * calls. Deallocations are counted in one shared atomic, reset at the start of the tests that read
 * it, so a block freed early, twice or not at all shows as a wrong number. The log tests capture
 * lines through a process-wide hook and step a process-wide manual clock, so both are put back
 * after use. The repeat cases are written as short step strings, which a helper plays against a
 * fresh log and turns into the list of messages that came out.
 */
#include "ZelHeap.h"
#include "ZelLog.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

namespace
{

// Atomic because the concurrent test releases blocks on eight threads, and a wrong count there
// would run the deallocator on one of them.
std::atomic<int> freed{0};
void countingFree(void *p)
{
	freed.fetch_add(1);
	free(p);
}

} // namespace

TEST(Heap, CountsFromZeroAndFreesOnceAtZero)
{
	freed = 0;
	void *p = malloc(8);
	ZelRegister(p, countingFree);
	EXPECT_TRUE(ZelHeap_isRegistered(p));
	// Registering leaves the count at 0, not 1: the block has no owner until the first retain.
	// From here it goes 0, 1, 2, 1, 0, and only the step back to 0 frees it.
	EXPECT_EQ(ZelHeap_getRetainCount(p), 0);
	ZelRetain(p);
	ZelRetain(p);
	ZelRelease(p);
	EXPECT_EQ(freed, 0);
	EXPECT_EQ(ZelHeap_getRetainCount(p), 1);
	ZelRelease(p);
	EXPECT_EQ(freed, 1);
	// The block is gone by now and only its address is looked up. An entry left behind would be
	// found again by a later allocation at the same address.
	EXPECT_FALSE(ZelHeap_isRegistered(p));
}

TEST(Heap, NullAndUnregisteredPointersAreIgnored)
{
	ZelRetain(nullptr);
	ZelRelease(nullptr);
	int local = 0;
	ZelRetain(&local);
	ZelRelease(&local);
	// -1 tells an unregistered pointer from a registered one that nobody has retained, which gives
	// 0.
	EXPECT_EQ(ZelHeap_getRetainCount(&local), -1);
}

TEST(Heap, SingletonIsNeverFreed)
{
	// No deallocator goes with a singleton. Two releases against one retain would take an ordinary
	// count below zero; here the entry has to survive them.
	static int singleton = 0;
	ZelRegisterSingleton(&singleton);
	ZelRetain(&singleton);
	ZelRelease(&singleton);
	ZelRelease(&singleton);
	EXPECT_TRUE(ZelHeap_isRegistered(&singleton));
}

TEST(Heap, DescribeNamesTheRegistration)
{
	void *block = malloc(4);
	ZelRegister(block, free);
	// The description is a malloc'ed string that the caller frees. It is expected to contain the
	// variable's name, so renaming `block` means changing the check below too.
	char *text = ZelHeap_describe(block);
	ASSERT_NE(text, nullptr);
	EXPECT_NE(std::string(text).find("tests/heap/HeapTest"), std::string::npos) << text;
	EXPECT_NE(std::string(text).find("block"), std::string::npos) << text;
	free(text);
	// The count is still 0, so the block is freed by a pair: 0 to 1, then back to 0.
	ZelRetain(block);
	ZelRelease(block);
}

TEST(Heap, ConcurrentRetainsAndReleasesFreeExactlyOnce)
{
	freed = 0;
	constexpr int blocks = 2000;
	std::vector<void *> pointers;
	for (int i = 0; i < blocks; ++i)
	{
		void *p = malloc(16);
		ZelRegister(p, countingFree);
		ZelRetain(p); // held by the test until every thread is done
		pointers.push_back(p);
	}
	std::vector<std::thread> threads;
	for (int t = 0; t < 8; ++t)
		threads.emplace_back(
		    [&]
		    {
			    // Each thread makes 20 rounds over 2000 blocks, 40000 pairs in all. With the
			    // test's own reference a block's count moves between 1 and 9, so no release in
			    // here may be the last one.
			    for (int round = 0; round < 20; ++round)
				    for (void *p : pointers)
				    {
					    ZelRetain(p);
					    ZelRelease(p);
				    }
		    });
	for (auto &t : threads)
		t.join();
	// A lost increment would show here as a block freed early. A lost decrement would show in the
	// last check, as a total below 2000.
	EXPECT_EQ(freed, 0);
	for (void *p : pointers)
		ZelRelease(p);
	EXPECT_EQ(freed, blocks);
}

TEST(Heap, DeallocatorMayReleaseOtherValues)
{
	// A record whose deallocator releases the value it holds.
	struct Holder
	{
		void *held;
	};
	static void *inner;
	inner = malloc(4);
	ZelRegister(inner, free);
	ZelRetain(inner);
	auto *holder = static_cast<Holder *>(malloc(sizeof(Holder)));
	holder->held = inner;
	ZelRegister(
	    holder,
	    +[](void *h)
	    {
		    // This runs inside the release of the holder, so a registry that kept a non-recursive
		    // lock during the call would deadlock here. The held pointer is read before free(h),
		    // as the record is gone afterwards.
		    ZelRelease(static_cast<Holder *>(h)->held);
		    free(h);
	    });
	ZelRetain(holder);
	ZelRelease(holder);
	EXPECT_FALSE(ZelHeap_isRegistered(inner));
}

TEST(Log, LinesNameSourceLineAndFunctionAndReachTheHook)
{
	// Static so that the hook, a lambda without captures, can reach it. It is cleared first
	// because it outlives a single run of the test.
	static std::vector<std::string> lines;
	lines.clear();
	ZelLog_setHook([](const char *line, void *) { lines.emplace_back(line); }, nullptr);
	ZEL_LOG("Error: %s %d", "value", 42);
	// The hook comes out before the checks: a failing ASSERT returns at once and would leave it
	// installed for later tests.
	ZelLog_setHook(nullptr, nullptr);
	ASSERT_EQ(lines.size(), 1u);
	EXPECT_NE(lines[0].find("tests/heap/HeapTest:"), std::string::npos) << lines[0];
	// TestBody is the member function that the TEST macro wraps around this code.
	EXPECT_NE(lines[0].find("TestBody"), std::string::npos) << lines[0];
	EXPECT_NE(lines[0].find("Error: value 42"), std::string::npos) << lines[0];
}

// Stopped, the clock moves by exactly the advances and by nothing else, as
// time and as elapsed time: the tests that drive it compare with the sums of
// their advances ("one second unused is not yet more than a second"), and
// those must come out the same whatever the machine's uptime.
TEST(Log, ManualClockAdvancesOnlyByHand)
{
	ZelLog_useManualClock(true);
	const double t0 = ZelLogGetTime(), e0 = ZelLogGetElapsedTime();
	double advanced = 0;
	for (double step : {0.0, 2.5, 0.1, 0.1, 1.0, 0.01, 10.5})
	{
		ZelLog_advanceClock(step);
		advanced += step;
		// Compared exactly, without a tolerance. 0.1 and 0.01 have no exact binary form, so adding
		// them to a large uptime would round differently from `advanced`. The first step of 0.0
		// shows that the clock does not move by itself.
		EXPECT_EQ(ZelLogGetTime() - t0, advanced) << "after " << step << " (at " << t0 << ")";
		EXPECT_EQ(ZelLogGetElapsedTime() - e0, advanced) << "after " << step << " (at " << e0 << ")";
	}
	ZelLog_useManualClock(false);
}

TEST(Log, DebugSwitch)
{
	ZelSetDebugEnabled(true);
	EXPECT_TRUE(ZelIsDebugEnabled());
	ZelSetDebugEnabled(false);
	EXPECT_FALSE(ZelIsDebugEnabled());
}

namespace
{
// The messages of the log lines written while `steps` run, one step per
// second of the manual clock.
std::vector<std::string> repeatLogLines(ZelRepeatLog &log, const std::vector<std::string> &steps)
{
	static std::vector<std::string> lines;
	lines.clear();
	ZelLog_useManualClock(true);
	ZelLog_setHook(
	    [](const char *line, void *)
	    {
		    std::string text = line;
		    // Keeps only the message: the "()  " after the function's name ends the prefix, and 4
		    // is the length of that marker.
		    lines.push_back(text.substr(text.find("()  ") + 4));
	    },
	    nullptr);
	// Keys are one character long. "a:Error: bad" gives key "a" and the text from index 2, "a!"
	// gives key "a" alone. The text is passed through "%s" so that a percent sign in it is not
	// read as a format.
	for (const std::string &step : steps)
	{
		// "a:text" reports text for key a, "a!" ends a, "." lets a second pass.
		if (step == ".")
			ZelLog_advanceClock(1);
		else if (step.back() == '!')
			ZEL_LOG_REPEAT_END(log, step.substr(0, step.size() - 1));
		else
			ZEL_LOG_REPEAT(log, step.substr(0, 1), "%s", step.substr(2).c_str());
	}
	ZelLog_setHook(nullptr, nullptr);
	ZelLog_useManualClock(false);
	return lines;
}

std::vector<std::string> repeated(const std::vector<std::string> &steps, int times)
{
	std::vector<std::string> all;
	for (int i = 0; i < times; ++i)
		all.insert(all.end(), steps.begin(), steps.end());
	return all;
}

// Takes `a` by value, so the caller's list stays as it was while the copy is extended.
std::vector<std::string> joined(std::vector<std::string> a, const std::vector<std::string> &b)
{
	a.insert(a.end(), b.begin(), b.end());
	return a;
}
} // namespace

TEST(Log, ARepeatedFaultIsLoggedOnceThenCountedEveryTenSeconds)
{
	using Lines = std::vector<std::string>;
	// In the first case three reports come each second. The first is logged, and the two left in
	// second 0, 27 in seconds 1 to 9 and one at second 10 make the 30 of the next line. The same
	// sum gives the line at second 20. The 14 after that are not expected, as no step ends the
	// fault.
	struct Case
	{
		const char *what;
		ZelRepeatLog::Repeats repeats;
		std::vector<std::string> steps;
		Lines expected;
	} cases[] = {
	    {"a fault of every frame, 25 s long, three times a second",
	     ZelRepeatLog::Repeats::counted,
	     repeated({"a:Error: bad", "a:Error: bad", "a:Error: bad", "."}, 25),
	     {"Error: bad", "Again 30 times in the last 10 seconds: Error: bad",
	      "Again 30 times in the last 10 seconds: Error: bad"}},
	    {"the count not told yet is told when the fault ends",
	     ZelRepeatLog::Repeats::counted,
	     {"a:Error: bad", ".", "a:Error: bad", ".", "a:Error: bad", "a!", "a!"},
	     {"Error: bad", "Again 2 times in the last 2 seconds: Error: bad"}},
	    {"a fault that comes back after it ended, or after a pause, is told again",
	     ZelRepeatLog::Repeats::counted,
	     joined(joined({"a:Error: bad", "a!", "a:Error: bad"}, repeated({"."}, 11)), {"a:Error: bad"}),
	     {"Error: bad", "Error: bad", "Error: bad"}},
	    {"a changed text is a new fault",
	     ZelRepeatLog::Repeats::counted,
	     {"a:Error: one", "a:Error: one", "a:Error: two"},
	     {"Error: one", "Again 1 time in the last 1 second: Error: one", "Error: two"}},
	    {"one repeat in one second is told in the singular",
	     ZelRepeatLog::Repeats::counted,
	     {"a:Error: bad", ".", "a:Error: bad", "a!"},
	     {"Error: bad", "Again 1 time in the last 1 second: Error: bad"}},
	    {"keys are apart",
	     ZelRepeatLog::Repeats::counted,
	     {"a:Error: x", "b:Error: x", "a:Error: x", "b:Error: x"},
	     {"Error: x", "Error: x"}},
	    {"a waiting state is told once however long it lasts",
	     ZelRepeatLog::Repeats::quiet,
	     repeated({"a:Warning: waiting", ".", ".", ".", "."}, 30),
	     {"Warning: waiting"}},
	    {"and again once it ended",
	     ZelRepeatLog::Repeats::quiet,
	     {"a:Warning: waiting", "a:Warning: waiting", "a!", "a:Warning: waiting"},
	     {"Warning: waiting", "Warning: waiting"}},
	};
	for (const Case &c : cases)
	{
		// A new log for each case, so that no key or count carries over. In the changed text case
		// no time passes at all, yet the span is expected as "1 second": it is not told as zero.
		ZelRepeatLog log(c.repeats);
		EXPECT_EQ(c.expected, repeatLogLines(log, c.steps)) << c.what;
	}
}
