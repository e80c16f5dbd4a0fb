// Trigger and chain workers: when chains run, and that the end of every event
// is reported exactly once.

#include "TestSupport.h"

#include "ZelHeap.h"
#include "ZelTrace.h"

#include <cstring>
#include <memory>
#include <mutex>
#include <vector>

using namespace std::chrono_literals;

namespace
{

constexpr int byTriggerWorker = -1;

struct ChainPlan
{
	std::vector<uint64_t> upstream;
	int scheduledBy = byTriggerWorker; // or the chain that schedules it
};

// One event, run the way generated trigger and chain workers run it: the
// trigger worker grants its inline chain a thread, schedules the other root
// chains, runs the inline chain, and every chain schedules the chains it is
// named to schedule before it returns its thread.
struct EventRun
{
	struct ChainContext
	{
		EventRun *run;
		uint64_t chain;
	};

	EventRun(void *state, std::vector<ChainPlan> plan, uint64_t inlineChain = 0)
	    : state(state), plan(std::move(plan)), inlineChain(inlineChain), starts(this->plan.size()),
	      returned(this->plan.size()), gateOpen(this->plan.size())
	{
		for (uint64_t i = 0; i < this->plan.size(); ++i)
		{
			contexts.push_back(ChainContext{this, i});
			gateOpen[i] = true;
		}
	}

	// What a trigger entry function does: enter the group, take the event id,
	// schedule the worker on the trigger's queue.
	void fire(dispatch_queue_t queue)
	{
		dispatch_group_enter(zelGetTriggerWorkersScheduled(state));
		eventId = zelGetNextEventId(state);
		zelScheduleTriggerWorker(state, queue, this, &EventRun::triggerWorker, 1, 1, eventId, plan.size());
	}

	static void triggerWorker(void *context)
	{
		// The test may end the run as soon as its end is reported: what the
		// worker needs after that is copied first.
		auto *run = static_cast<EventRun *>(context);
		void *state = run->state;
		uint64_t eventId = run->eventId;
		dispatch_group_t group = zelGetTriggerWorkersScheduled(state);
		if (zelIsPaused(state))
		{
			zelSendEventFinished(state, eventId);
			dispatch_group_leave(group);
			zelReturnThreadsForTriggerWorker(state, eventId);
			return;
		}
		dispatch_group_leave(group);
		if (run->plan.empty())
		{
			zelReturnThreadsForTriggerWorker(state, eventId);
			return;
		}
		zelGrantThreadsToChain(state, 1, 1, run->eventId, run->inlineChain);
		for (uint64_t i = 0; i < run->plan.size(); ++i)
			if (i != run->inlineChain && run->plan[i].scheduledBy == byTriggerWorker)
				run->schedule(i);
		run->runChain(run->inlineChain);
	}

	static void chainWorker(void *context)
	{
		auto *chain = static_cast<ChainContext *>(context);
		chain->run->runChain(chain->chain);
	}

	void schedule(uint64_t chain)
	{
		const std::vector<uint64_t> &upstream = plan[chain].upstream;
		auto *array = static_cast<uint64_t *>(malloc(sizeof(uint64_t) * (upstream.size() + 1)));
		if (!upstream.empty())
			memcpy(array, upstream.data(), sizeof(uint64_t) * upstream.size());
		zelScheduleChainWorker(state, dispatch_get_global_queue(DISPATCH_QUEUE_PRIORITY_DEFAULT, 0), &contexts[chain],
		                       &EventRun::chainWorker, 1, 1, eventId, chain, array, upstream.size());
	}

	void runChain(uint64_t chain)
	{
		++starts[chain];
		for (uint64_t upstream : plan[chain].upstream)
			if (!returned[upstream])
				++startedEarly;
		while (!gateOpen[chain])
			std::this_thread::sleep_for(1ms);
		for (uint64_t next = 0; next < plan.size(); ++next)
			if (plan[next].scheduledBy == static_cast<int>(chain))
				schedule(next);
		returned[chain] = true;
		zelReturnThreadsForChainWorker(state, eventId, chain);
	}

	int finishedReports()
	{
		int count = 0;
		for (const ZelTraceEntry &entry : ZelTrace_entriesForEvent(eventId))
			count += entry.kind == ZelTraceKind::eventFinished;
		return count;
	}

	bool waitForEnd()
	{
		return eventually([this] { return finishedReports() > 0; });
	}

	void *state;
	std::vector<ChainPlan> plan;
	uint64_t inlineChain;
	uint64_t eventId = 0;
	std::vector<ChainContext> contexts;
	std::vector<std::atomic<int>> starts;
	std::vector<std::atomic<bool>> returned;
	std::vector<std::atomic<bool>> gateOpen;
	std::atomic<int> startedEarly{0};
};

// 40 chains: chain 0 inline; 1 to 19 roots; 20 + k waits for k + 1 and k + 2
// and is scheduled by k + 1; 39 waits for 0 and 20 to 38 and is scheduled by
// chain 0, long before those have run.
std::vector<ChainPlan> fortyChains()
{
	std::vector<ChainPlan> plan(40);
	for (uint64_t k = 0; k < 19; ++k)
		plan[20 + k] = ChainPlan{{k + 1, k + 2}, static_cast<int>(k + 1)};
	plan[39].scheduledBy = 0;
	plan[39].upstream.push_back(0);
	for (uint64_t c = 20; c < 39; ++c)
		plan[39].upstream.push_back(c);
	return plan;
}

uint64_t sequenceOf(uint64_t eventId, const std::string &line)
{
	for (const ZelTraceEntry &entry : ZelTrace_entriesForEvent(eventId))
		if (ZelTrace_describe(entry) == line)
			return entry.sequence;
	ADD_FAILURE() << "no trace entry '" << line << "' for event " << eventId;
	return 0;
}

// Workers may still be returning their threads when a test ends, so the state
// lives as long as the process, as a running composition's does.
struct SharedState
{
	void *state;
};

SharedState &sharedState()
{
	static SharedState shared{zelCreateCompositionState(nullptr, "Scheduling")};
	return shared;
}

class CompositionRuntimeScheduling : public ::testing::Test
{
  protected:
	void SetUp() override
	{
		ZelTrace_clear();
		ZelTrace_setEnabled(true);
		queue = dispatch_queue_create("org.zel.composition.Test:fired", DISPATCH_QUEUE_SERIAL);
	}
	void TearDown() override
	{
		zelRuntimeSetPaused(false);
		EXPECT_EQ(dispatch_group_wait(zelGetTriggerWorkersScheduled(s.state),
		                              dispatch_time(DISPATCH_TIME_NOW, 5 * NSEC_PER_SEC)),
		          0)
		    << "a trigger worker did not leave the group";
		dispatch_release(queue);
		ZelTrace_setEnabled(false);
	}

	SharedState &s = sharedState();
	dispatch_queue_t queue = nullptr;
};

} // namespace

// Chain 3 waits for chains 1 and 2 and is scheduled by chain 1; chain 2
// returns either after chain 1 scheduled chain 3 or before.
TEST_F(CompositionRuntimeScheduling, ChainWithTwoUpstreamChainsRunsOnceAfterBoth)
{
	for (bool secondReturnsFirst : {false, true})
	{
		SCOPED_TRACE(secondReturnsFirst ? "chain 2 returns before chain 3 is scheduled" : "chain 2 returns last");
		std::vector<ChainPlan> plan(4);
		plan[3] = ChainPlan{{1, 2}, 1};
		EventRun run(s.state, plan);
		uint64_t held = secondReturnsFirst ? 1 : 2;
		run.gateOpen[held] = false;
		run.fire(queue);

		uint64_t other = secondReturnsFirst ? 2 : 1;
		ASSERT_TRUE(eventually([&] { return run.returned[other].load(); }));
		std::this_thread::sleep_for(50ms);
		EXPECT_EQ(run.starts[3], 0) << "chain 3 started before both upstream chains returned";
		EXPECT_EQ(run.finishedReports(), 0) << "the event ended while chains were still out";
		run.gateOpen[held] = true;

		ASSERT_TRUE(run.waitForEnd());
		std::this_thread::sleep_for(20ms);
		EXPECT_EQ(run.starts[3], 1);
		EXPECT_EQ(run.startedEarly, 0);
		EXPECT_EQ(run.finishedReports(), 1);
		uint64_t start3 = sequenceOf(run.eventId, "startChainWorker 3");
		EXPECT_GT(start3, sequenceOf(run.eventId, "returnThreadsForChainWorker 1"));
		EXPECT_GT(start3, sequenceOf(run.eventId, "returnThreadsForChainWorker 2"));
		EXPECT_GT(sequenceOf(run.eventId, "eventFinished"), sequenceOf(run.eventId, "returnThreadsForChainWorker 3"));
	}
}

// The end of an event is reported once, and only after every chain returned.
TEST_F(CompositionRuntimeScheduling, EventEndIsReportedExactlyOnce)
{
	struct Case
	{
		const char *name;
		std::vector<ChainPlan> plan;
	};
	const Case cases[] = {
	    {"no chains", {}},
	    {"one chain", std::vector<ChainPlan>(1)},
	    {"forty chains", fortyChains()},
	};
	for (const Case &c : cases)
	{
		SCOPED_TRACE(c.name);
		// Several events of the same kind at once, from one trigger queue.
		std::vector<std::unique_ptr<EventRun>> runs;
		for (int i = 0; i < 8; ++i)
			runs.push_back(std::make_unique<EventRun>(s.state, c.plan));
		for (auto &run : runs)
			run->fire(queue);
		for (auto &run : runs)
			ASSERT_TRUE(run->waitForEnd());
		std::this_thread::sleep_for(30ms);
		for (auto &run : runs)
		{
			EXPECT_EQ(run->finishedReports(), 1);
			EXPECT_EQ(run->startedEarly, 0);
			uint64_t finished = sequenceOf(run->eventId, "eventFinished");
			for (uint64_t chain = 0; chain < c.plan.size(); ++chain)
			{
				EXPECT_EQ(run->starts[chain], 1) << "chain " << chain;
				EXPECT_LT(sequenceOf(run->eventId, "returnThreadsForChainWorker " + std::to_string(chain)), finished);
			}
		}
	}
	std::vector<std::string> expected = {"scheduleTriggerWorker chains=0", "startTriggerWorker",
	                                     "returnThreadsForTriggerWorker", "eventFinished"};
	EventRun single(s.state, {});
	single.fire(queue);
	ASSERT_TRUE(single.waitForEnd());
	EXPECT_EQ(ZelTrace_describeEvent(single.eventId), expected);
}

// A paused composition discards the event in its trigger worker, which
// reports the end itself; the runtime does not report it again.
TEST_F(CompositionRuntimeScheduling, PausedDiscardReportsTheEndOnce)
{
	zelRuntimeSetPaused(true);
	EXPECT_TRUE(zelIsPaused(s.state));
	for (const std::vector<ChainPlan> &plan : {std::vector<ChainPlan>{}, fortyChains()})
	{
		EventRun run(s.state, plan);
		run.fire(queue);
		ASSERT_TRUE(run.waitForEnd());
		// The worker reports the end before it gives its threads back; once its
		// block on the serial queue is over, everything it reports is traced.
		dispatch_sync(queue, [] {});
		EXPECT_EQ(run.finishedReports(), 1);
		std::vector<std::string> expected = {"scheduleTriggerWorker chains=" + std::to_string(plan.size()),
		                                     "startTriggerWorker", "eventFinished", "returnThreadsForTriggerWorker"};
		EXPECT_EQ(ZelTrace_describeEvent(run.eventId), expected);
		for (auto &starts : run.starts)
			EXPECT_EQ(starts, 0);
	}
	zelRuntimeSetPaused(false);
	EXPECT_FALSE(zelIsPaused(s.state));
}

TEST_F(CompositionRuntimeScheduling, TriggerWorkersRunInOrderOnTheTriggerQueue)
{
	struct Recorder
	{
		std::mutex mutex;
		std::vector<uint64_t> order;
		std::vector<std::string> labels;
	} recorder;
	struct Context
	{
		Recorder *recorder;
		void *state;
		uint64_t eventId;
	};
	std::vector<Context> contexts(50);
	std::vector<uint64_t> scheduled;
	for (Context &context : contexts)
	{
		context = Context{&recorder, s.state, zelGetNextEventId(s.state)};
		scheduled.push_back(context.eventId);
		dispatch_group_enter(zelGetTriggerWorkersScheduled(s.state));
		zelScheduleTriggerWorker(
		    s.state, queue, &context,
		    [](void *p)
		    {
			    auto *context = static_cast<Context *>(p);
			    void *state = context->state;
			    uint64_t eventId = context->eventId;
			    {
				    std::lock_guard<std::mutex> lock(context->recorder->mutex);
				    context->recorder->order.push_back(eventId);
				    context->recorder->labels.push_back(dispatch_queue_get_label(zel_dispatch_current_queue()));
			    }
			    dispatch_group_leave(zelGetTriggerWorkersScheduled(state));
			    zelReturnThreadsForTriggerWorker(state, eventId);
		    },
		    1, 1, context.eventId, 0);
	}
	ASSERT_EQ(
	    dispatch_group_wait(zelGetTriggerWorkersScheduled(s.state), dispatch_time(DISPATCH_TIME_NOW, 5 * NSEC_PER_SEC)),
	    0);
	std::lock_guard<std::mutex> lock(recorder.mutex);
	EXPECT_EQ(recorder.order, scheduled);
	for (const std::string &label : recorder.labels)
		EXPECT_EQ(label, "org.zel.composition.Test:fired");
}

// The trace keeps every step of an event in order, so that flows can be
// compared with the expected ones.
TEST_F(CompositionRuntimeScheduling, TraceRecordsAnEventsStepsInOrder)
{
	ZelTelemetry_setPortDataWanted("ListNDISources:includeLocalSources", true);
	struct Context
	{
		void *state;
		uint64_t eventId;
	} context{s.state, 0};
	context.eventId = zelGetNextEventId(s.state);
	dispatch_group_enter(zelGetTriggerWorkersScheduled(s.state));
	zelScheduleTriggerWorker(
	    s.state, queue, &context,
	    [](void *p)
	    {
		    auto *c = static_cast<Context *>(p);
		    const uint64_t lockSet[] = {0, 129};
		    zelLockNodes(c->state, lockSet, 2, c->eventId);
		    bool wanted = zelShouldSendPortDataTelemetry(c->state, "ListNDISources:includeLocalSources");
		    bool triggerWanted = zelShouldSendPortDataTelemetry(c->state, "FireOnStart2:started");
		    zelSendOutputPortsUpdated(c->state, "FireOnStart2:started", true, triggerWanted, nullptr);
		    zelSendInputPortsUpdated(c->state, "ListNDISources:includeLocalSources", true, false,
		                             wanted ? "false" : nullptr);
		    zelUnlockNode(c->state, 129);
		    dispatch_group_leave(zelGetTriggerWorkersScheduled(c->state));
		    zelGrantThreadsToChain(c->state, 1, 1, c->eventId, 0);
		    zelSendNodeExecutionStarted(c->state, "ListNDISources");
		    zelSendNodeExecutionFinished(c->state, "ListNDISources");
		    zelUnlockNode(c->state, 0);
		    zelReturnThreadsForChainWorker(c->state, c->eventId, 0);
	    },
	    1, 1, context.eventId, 1);
	ASSERT_TRUE(eventually(
	    [&]
	    {
		    return !ZelTrace_describeEvent(context.eventId).empty() &&
		           ZelTrace_describeEvent(context.eventId).back() == "eventFinished";
	    }));
	std::vector<std::string> expected = {
	    "scheduleTriggerWorker chains=1",
	    "startTriggerWorker",
	    "lockNodes 0,129",
	    "outputPortsUpdated FireOnStart2:started event=1 data=0",
	    "inputPortsUpdated ListNDISources:includeLocalSources event=1 data=0 summary=false",
	    "unlockNode 129",
	    "grantThreadsToChain 0",
	    "nodeExecutionStarted ListNDISources",
	    "nodeExecutionFinished ListNDISources",
	    "unlockNode 0",
	    "returnThreadsForChainWorker 0",
	    "eventFinished",
	};
	EXPECT_EQ(ZelTrace_describeEvent(context.eventId), expected);
	ZelTelemetry_clearPortDataWanted();
	EXPECT_FALSE(zelShouldSendPortDataTelemetry(s.state, "ListNDISources:includeLocalSources"));
	ZelTelemetry_setAllPortDataWanted(true);
	EXPECT_TRUE(zelShouldSendPortDataTelemetry(s.state, "Any:port"));
	ZelTelemetry_clearPortDataWanted();
}

TEST(CompositionRuntimeWorkerContexts, ContextsHoldTheirFieldsAndFreeTheirCopies)
{
	TestState s("WorkerContexts");
	auto *value = static_cast<uint64_t *>(malloc(sizeof(uint64_t)));
	*value = 42;
	auto *eventId = static_cast<uint64_t *>(malloc(sizeof(uint64_t)));
	*eventId = 7;
	auto **trigger = static_cast<void **>(zelCreateTriggerWorkerContext(s.state, value, eventId));
	ASSERT_NE(trigger, nullptr);
	EXPECT_EQ(trigger[0], s.state);
	EXPECT_EQ(trigger[1], value);
	EXPECT_EQ(trigger[2], eventId);
	zelFreeTriggerWorkerContext(trigger); // frees both copies (the leak checker watches)

	// A chain worker context under reference counting: the last release
	// releases the composition state it holds.
	void *state = zelCreateCompositionState(nullptr, "WorkerContexts");
	ZelRegisterF(state, free, nullptr, 0, nullptr, nullptr);
	ZelRetain(state);
	auto **chain = static_cast<void **>(malloc(2 * sizeof(void *)));
	chain[0] = state;
	chain[1] = malloc(sizeof(uint64_t));
	ZelRegisterF(chain, zelFreeChainWorkerContext, nullptr, 0, nullptr, nullptr);
	ZelRetain(chain);
	ZelRetain(state);  // the context's own reference
	ZelRelease(state); // the trigger worker's
	EXPECT_TRUE(ZelHeap_isRegistered(state));
	ZelRelease(chain);
	EXPECT_FALSE(ZelHeap_isRegistered(chain));
	EXPECT_FALSE(ZelHeap_isRegistered(state));
}
