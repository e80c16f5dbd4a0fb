// Helpers shared by the composition runtime tests.
#pragma once

#include <gtest/gtest.h>

#include "TestLimits.h"
#include "ZelCompositionRuntime.h"

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <future>
#include <string>
#include <thread>

// How long a test waits for what must happen (a lock taken, a worker done);
// only a hang reaches it.
constexpr std::chrono::milliseconds kHang{zel_test::kHangMs};

// A composition state of its own per test, so that the tests share no node
// locks or metadata.
struct TestState
{
	explicit TestState(const char *identifier) : state(zelCreateCompositionState(nullptr, identifier)) {}
	~TestState() { zelFreeCompositionState(state); }
	TestState(const TestState &) = delete;
	TestState &operator=(const TestState &) = delete;
	void *state;
};

// Fails the test and ends the process when `work` does not finish in time: a
// deadlock must fail this test, not hang the suite until its timeout.
inline void finishesWithin(std::chrono::milliseconds limit, const std::function<void()> &work, const char *what)
{
	auto done = std::make_shared<std::promise<void>>();
	std::future<void> finished = done->get_future();
	std::thread(
	    [work, done]
	    {
		    work();
		    done->set_value();
	    })
	    .detach();
	if (finished.wait_for(limit) != std::future_status::ready)
	{
		ADD_FAILURE() << what << " did not finish within " << limit.count() << " ms (deadlock?)";
		fflush(stdout);
		fflush(stderr);
		std::_Exit(1);
	}
}

// Polls until the condition holds or the limit passes; returns the condition.
inline bool eventually(const std::function<bool()> &condition, std::chrono::milliseconds limit = kHang)
{
	auto end = std::chrono::steady_clock::now() + limit;
	while (!condition())
	{
		if (std::chrono::steady_clock::now() > end)
			return condition();
		std::this_thread::sleep_for(std::chrono::milliseconds(1));
	}
	return true;
}
