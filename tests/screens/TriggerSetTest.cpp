// The trigger set: membership, firing, what a fire holds, and operations
// from other threads while a fire runs.
#include "TestLimits.h"
#include "ScreensTestSupport.h"
#include "ZelDragEvent.h"
#include "ZelList_ZelText.h"
#include "ZelList_ZelUrl.h"
#include "ZelTriggerSet.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <future>
#include <mutex>
#include <thread>

using namespace screens_test;

namespace
{
using TextListSet = ZelTriggerSet<ZelList_ZelText, ZelList_ZelText_retain, ZelList_ZelText_release>;
using IntSet = ZelTriggerSet<int>;

std::atomic<int> callsA{0}, callsB{0}, callsC{0};
void triggerA(int)
{
	++callsA;
}
void triggerB(int)
{
	++callsB;
}
void triggerC(int)
{
	++callsC;
}

void resetCalls()
{
	callsA = callsB = callsC = 0;
}

// What the last list trigger saw of its list.
std::atomic<int> countDuringCall{-2};
ZelList_ZelText kept = nullptr;
void observeList(ZelList_ZelText list)
{
	countDuringCall = ZelHeap_getRetainCount(list);
}
void keepList(ZelList_ZelText list)
{
	ZelList_ZelText_retain(list);
	kept = list;
}

// A trigger that holds the fire until it is let go.
std::mutex gateMutex;
std::condition_variable gateChanged;
bool inside = false, letGo = false;
std::atomic<bool> leftTrigger{false};
void blockingTrigger(int)
{
	std::unique_lock<std::mutex> lock(gateMutex);
	inside = true;
	gateChanged.notify_all();
	gateChanged.wait(lock, [] { return letGo; });
	leftTrigger = true;
}
} // namespace

TEST(TriggerSet, MembershipAndFiring)
{
	resetCalls();
	IntSet set;
	EXPECT_EQ(set.size(), 0);
	set.fire(1); // an empty set calls nothing

	set.addTrigger(triggerA);
	set.addTrigger(triggerA);
	EXPECT_EQ(set.size(), 1);
	set.fire(1);
	EXPECT_EQ(callsA, 1) << "a trigger added twice is called once";
	set.removeTrigger(triggerA);
	EXPECT_EQ(set.size(), 0) << "one remove takes it out completely";
	set.fire(1);
	EXPECT_EQ(callsA, 1);

	set.removeTrigger(triggerB); // never added: nothing happens
	for (auto t : {triggerA, triggerB, triggerC})
		set.addTrigger(t);
	EXPECT_EQ(set.size(), 3);
	set.fire(7);
	EXPECT_EQ(callsA + callsB + callsC, 4);

	LogCapture log;
	set.addTrigger(nullptr);
	EXPECT_TRUE(log.contains("Error: A trigger set can't take a NULL trigger function."));
	EXPECT_EQ(set.size(), 3);
	set.fire(7); // would have called NULL
	EXPECT_EQ(callsA + callsB + callsC, 7);
}

TEST(TriggerSet, FireHoldsTheValueForTheCall)
{
	TextListSet set;
	// Nobody retains it: freed when the fire returns, with or without triggers.
	ZelList_ZelText unowned = ZelListCreate_ZelText();
	set.fire(unowned);
	EXPECT_FALSE(ZelHeap_isRegistered(unowned));

	set.addTrigger(observeList);
	unowned = ZelListCreate_ZelText();
	set.fire(unowned);
	EXPECT_EQ(countDuringCall, 1) << "held while the triggers run";
	EXPECT_FALSE(ZelHeap_isRegistered(unowned));

	// A trigger that keeps it keeps it alive.
	set.addTrigger(keepList);
	ZelList_ZelText list = ZelListCreate_ZelText();
	set.fire(list);
	ASSERT_EQ(kept, list);
	EXPECT_EQ(ZelHeap_getRetainCount(list), 1);
	ZelList_ZelText_release(kept);

	// A drag event holds its URL list the same way.
	ZelTriggerSet<ZelDragEvent, ZelDragEvent_retain, ZelDragEvent_release> dragSet;
	ZelList_ZelUrl urls = ZelList_ZelUrl_makeFromString("[\"file:///tmp/a\"]");
	dragSet.fire(ZelDragEvent_make(ZelPoint2d_make(0, 0), urls));
	EXPECT_FALSE(ZelHeap_isRegistered(urls));

	// A value the caller holds is left as it was.
	ZelList_ZelText held = ZelListCreate_ZelText();
	ZelList_ZelText_retain(held);
	set.removeTrigger(keepList);
	set.fire(held);
	EXPECT_EQ(ZelHeap_getRetainCount(held), 1);
	ZelList_ZelText_release(held);
}

TEST(TriggerSet, AnAddDuringAFireWaitsAndIsNotCalledByIt)
{
	resetCalls();
	IntSet set;
	set.addTrigger(blockingTrigger);
	{
		std::lock_guard<std::mutex> lock(gateMutex);
		inside = letGo = false;
	}
	leftTrigger = false;
	std::thread firing([&] { set.fire(1); });
	{
		std::unique_lock<std::mutex> lock(gateMutex);
		ASSERT_TRUE(gateChanged.wait_for(lock, std::chrono::milliseconds(zel_test::kHangMs), [] { return inside; }));
	}
	std::atomic<bool> addSawTheFireEnd{false};
	std::thread adding(
	    [&]
	    {
		    set.addTrigger(triggerA);
		    addSawTheFireEnd = leftTrigger.load();
	    });
	// The add cannot finish while the fire holds the set.
	auto added = std::async(std::launch::async, [&] { adding.join(); });
	EXPECT_EQ(added.wait_for(std::chrono::milliseconds(100)), std::future_status::timeout);
	{
		std::lock_guard<std::mutex> lock(gateMutex);
		letGo = true;
		gateChanged.notify_all();
	}
	firing.join();
	added.get();
	EXPECT_TRUE(addSawTheFireEnd) << "the add completed after the fire";
	EXPECT_EQ(callsA, 0) << "not called by the fire it waited for";
	EXPECT_EQ(set.size(), 2);
	set.removeTrigger(blockingTrigger);
	set.fire(2);
	EXPECT_EQ(callsA, 1);
}
