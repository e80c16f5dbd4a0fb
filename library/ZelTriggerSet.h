// ZelTriggerSet: a thread-safe set of trigger functions that a publisher
// calls with a value (the screen list when displays change, drag events of a
// window). Node classes add and remove their triggers from their own
// threads; the publisher fires the set from whatever thread notices the
// change.
//
// Every operation is a synchronous task on the set's own serial queue
// ("ZelTriggerSet"), so operations from different threads happen one at a
// time, each completely. `fire` holds the queue while the triggers run: a
// trigger added meanwhile waits and is not called by that fire. A trigger
// must not call back into the same set (it would wait for its own task; the
// dispatch layer logs that and runs it in place) and should only schedule
// work and return.
//
// T is the value handed to the triggers, by value. With RetainValue and
// ReleaseValue given, `fire` takes a reference on the value for the time of
// the call and drops it afterwards: a value nobody has retained (a new list)
// is freed when fire returns unless a trigger retained it, and a trigger
// cannot have it freed under the next one.
//
// C is the context of context triggers: the set takes them into account in
// removeTrigger and size, but offers no way to add one.
#pragma once

#include "ZelDispatch.h"
#include "ZelLog.h"

#include <cstdint>
#include <set>
#include <utility>
#include <vector>

template <typename T, void (*RetainValue)(T) = nullptr, void (*ReleaseValue)(T) = nullptr, typename C = void *>
class ZelTriggerSet
{
  public:
	using Trigger = void (*)(T);

	ZelTriggerSet() : queue(dispatch_queue_create("ZelTriggerSet", DISPATCH_QUEUE_SERIAL)) {}
	// Neither waits for nor runs work that other threads may still have queued.
	~ZelTriggerSet() { dispatch_release(queue); }
	ZelTriggerSet(const ZelTriggerSet &) = delete;
	ZelTriggerSet &operator=(const ZelTriggerSet &) = delete;

	// Adds a trigger (once: adding it again changes nothing). NULL is refused
	// with an error.
	void addTrigger(Trigger trigger)
	{
		if (!trigger)
		{
			ZEL_LOG("Error: A trigger set can't take a NULL trigger function.");
			return;
		}
		dispatch_sync(queue, [&] { triggers.insert(trigger); });
	}

	// Removes a trigger and every context trigger with that function (an
	// absent one changes nothing).
	void removeTrigger(Trigger trigger)
	{
		dispatch_sync(queue,
		              [&]
		              {
			              triggers.erase(trigger);
			              for (auto it = contextTriggers.begin(); it != contextTriggers.end();)
				              it = it->first == trigger ? contextTriggers.erase(it) : std::next(it);
		              });
	}

	// Calls every trigger once, in the order of their addresses, each with
	// its own copy of the value; returns after the last one returned.
	void fire(T value)
	{
		if constexpr (RetainValue != nullptr)
			RetainValue(value);
		dispatch_sync(queue,
		              [&]
		              {
			              // A copy, so that a trigger that (wrongly) changes the set cannot
			              // disturb the walk.
			              std::vector<Trigger> calling(triggers.begin(), triggers.end());
			              for (Trigger trigger : calling)
				              trigger(value);
		              });
		if constexpr (ReleaseValue != nullptr)
			ReleaseValue(value);
	}

	// The number of triggers and context triggers.
	int32_t size()
	{
		int32_t count = 0;
		dispatch_sync(queue, [&] { count = (int32_t)(triggers.size() + contextTriggers.size()); });
		return count;
	}

  private:
	dispatch_queue_t queue;
	std::set<Trigger> triggers;
	std::set<std::pair<Trigger, C>> contextTriggers;
};
