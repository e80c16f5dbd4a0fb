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
	EXPECT_EQ(ZelHeap_getRetainCount(p), 0);
	ZelRetain(p);
	ZelRetain(p);
	ZelRelease(p);
	EXPECT_EQ(freed, 0);
	EXPECT_EQ(ZelHeap_getRetainCount(p), 1);
	ZelRelease(p);
	EXPECT_EQ(freed, 1);
	EXPECT_FALSE(ZelHeap_isRegistered(p));
}

TEST(Heap, NullAndUnregisteredPointersAreIgnored)
{
	ZelRetain(nullptr);
	ZelRelease(nullptr);
	int local = 0;
	ZelRetain(&local);
	ZelRelease(&local);
	EXPECT_EQ(ZelHeap_getRetainCount(&local), -1);
}

TEST(Heap, SingletonIsNeverFreed)
{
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
	char *text = ZelHeap_describe(block);
	ASSERT_NE(text, nullptr);
	EXPECT_NE(std::string(text).find("tests/heap/HeapTest"), std::string::npos) << text;
	EXPECT_NE(std::string(text).find("block"), std::string::npos) << text;
	free(text);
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
			    for (int round = 0; round < 20; ++round)
				    for (void *p : pointers)
				    {
					    ZelRetain(p);
					    ZelRelease(p);
				    }
		    });
	for (auto &t : threads)
		t.join();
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
		    ZelRelease(static_cast<Holder *>(h)->held);
		    free(h);
	    });
	ZelRetain(holder);
	ZelRelease(holder);
	EXPECT_FALSE(ZelHeap_isRegistered(inner));
}

TEST(Log, LinesNameSourceLineAndFunctionAndReachTheHook)
{
	static std::vector<std::string> lines;
	lines.clear();
	ZelLog_setHook([](const char *line, void *) { lines.emplace_back(line); }, nullptr);
	ZEL_LOG("Error: %s %d", "value", 42);
	ZelLog_setHook(nullptr, nullptr);
	ASSERT_EQ(lines.size(), 1u);
	EXPECT_NE(lines[0].find("tests/heap/HeapTest:"), std::string::npos) << lines[0];
	EXPECT_NE(lines[0].find("TestBody"), std::string::npos) << lines[0];
	EXPECT_NE(lines[0].find("Error: value 42"), std::string::npos) << lines[0];
}

TEST(Log, ManualClockAdvancesOnlyByHand)
{
	ZelLog_useManualClock(true);
	double t0 = ZelLogGetTime();
	ZelLog_advanceClock(2.5);
	EXPECT_DOUBLE_EQ(ZelLogGetTime() - t0, 2.5);
	ZelLog_useManualClock(false);
}

TEST(Log, DebugSwitch)
{
	ZelSetDebugEnabled(true);
	EXPECT_TRUE(ZelIsDebugEnabled());
	ZelSetDebugEnabled(false);
	EXPECT_FALSE(ZelIsDebugEnabled());
}
