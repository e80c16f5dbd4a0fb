// The transport's frame-buffer pools: what waits in them stays within their
// bounds (count per pool, bytes in all the process's pools) whatever the
// threads do, and nothing waits longer than the idle time.
#include "ZelNdiNet.h"

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <thread>
#include <vector>

using namespace zelndi;

namespace
{

constexpr size_t MiB = size_t{1} << 20;

FrameBuffer bufferOf(size_t bytes)
{
	FrameBuffer buffer;
	buffer.reset(bytes);
	return buffer;
}

} // namespace

TEST(NdiBufferPool, BoundsHoldUnderManyThreads)
{
	// Four pools of a few buffers, eight threads taking and giving buffers of
	// 1 to 12 MiB: more than the bytes bound would wait without it.
	constexpr size_t keep = 6;
	std::vector<std::unique_ptr<BufferPool>> pools;
	for (int i = 0; i < 4; ++i)
		pools.push_back(std::make_unique<BufferPool>(keep));
	// Filled first, by one thread, with more than the bytes bound: the bound
	// is what holds them back. (How far the threads below fill the pools
	// depends on how many of them run at once: on a busy machine, one.)
	for (auto &pool : pools)
		for (size_t i = 0; i < keep; ++i)
			pool->give(bufferOf(12 * MiB));
	EXPECT_GT(BufferPool::keptBytesInAll(), kPooledBytesLimit - 12 * MiB);
	EXPECT_LE(BufferPool::keptBytesInAll(), kPooledBytesLimit + pools.size() * 12 * MiB);
	std::atomic<size_t> highestCount{0};
	std::atomic<bool> overBytes{false};
	std::vector<std::thread> threads;
	for (unsigned t = 0; t < 8; ++t)
		threads.emplace_back(
		    [&, t]
		    {
			    for (unsigned i = 0; i < 300; ++i)
			    {
				    BufferPool &pool = *pools[(t + i) % pools.size()];
				    FrameBuffer held[2] = {pool.take(), pool.take()};
				    for (FrameBuffer &buffer : held)
					    buffer.reset((1 + (t * 7 + i * 5) % 12) * MiB);
				    for (FrameBuffer &buffer : held)
					    pool.give(std::move(buffer));
				    size_t inAll = BufferPool::keptBytesInAll(), count = pool.keptCount();
				    // Beyond the shared bytes, one buffer of at most 12 MiB per pool.
				    if (inAll > kPooledBytesLimit + pools.size() * 12 * MiB)
					    overBytes = true;
				    for (size_t seen = highestCount; count > seen && !highestCount.compare_exchange_weak(seen, count);)
					    ;
			    }
		    });
	for (std::thread &thread : threads)
		thread.join();
	EXPECT_FALSE(overBytes) << "the pools together held more than " << kPooledBytesLimit / MiB
	                        << " MiB and one buffer each";
	EXPECT_LE(highestCount.load(), keep);
	size_t sum = 0;
	for (auto &pool : pools)
	{
		EXPECT_LE(pool->keptCount(), keep);
		sum += pool->keptBytes();
	}
	EXPECT_EQ(BufferPool::keptBytesInAll(), sum);
	pools.clear();
	EXPECT_EQ(BufferPool::keptBytesInAll(), 0u) << "a pool destroyed gives its bytes back to the process's count";
}

TEST(NdiBufferPool, WhatGoesAndWhatStays)
{
	auto t0 = Clock::now();
	struct Case
	{
		const char *what;
		size_t keep;
		std::vector<size_t> given; // MiB, one second apart from t0
		int sweepAfterSeconds;     // -1: no sweep
		std::vector<size_t> left;  // MiB, as take() hands them out (largest first)
	};
	const std::vector<Case> cases = {
	    {"the newest stay within the count", 2, {1, 2, 3}, -1, {3, 2}},
	    {"one larger than every pool's bytes together is not kept", 4, {kPooledBytesLimit / MiB + 1, 2}, -1, {2}},
	    {"the pool's own oldest make way for the bytes", 8, {60, 50, 40}, -1, {50, 40}},
	    {"each goes once unused for the idle time", 4, {4, 5}, 5, {5}},
	    {"both unused for the idle time", 4, {4, 5}, 6, {}},
	    {"a pool that keeps none", 0, {4}, -1, {}},
	};
	for (const Case &c : cases)
	{
		BufferPool pool(c.keep);
		for (size_t i = 0; i < c.given.size(); ++i)
			pool.give(bufferOf(c.given[i] * MiB), t0 + std::chrono::seconds(i));
		auto later = t0 + std::chrono::seconds(std::max(c.sweepAfterSeconds, 0));
		if (c.sweepAfterSeconds >= 0)
			pool.sweep(later);
		EXPECT_EQ(pool.keptBytes(), BufferPool::keptBytesInAll()) << c.what;
		std::vector<size_t> left;
		for (FrameBuffer buffer = pool.take(later); buffer.capacity(); buffer = pool.take(later))
			left.push_back(buffer.capacity() / MiB);
		EXPECT_EQ(left, c.left) << c.what;
		EXPECT_EQ(BufferPool::keptBytesInAll(), 0u) << c.what;
	}
}

TEST(NdiBufferPool, OverTheSharedBytesAPoolMakesWayWithItsOwnAndKeepsOne)
{
	BufferPool full(8), other(8);
	full.give(bufferOf(100 * MiB));
	other.give(bufferOf(40 * MiB));
	EXPECT_EQ(other.keptCount(), 1u) << "a pool keeps one buffer however full the others are";
	EXPECT_EQ(BufferPool::keptBytesInAll(), 140 * MiB);
	other.give(bufferOf(20 * MiB));
	EXPECT_EQ(other.keptBytes(), 20 * MiB) << "its own older buffer makes way";
	EXPECT_EQ(full.keptBytes(), 100 * MiB) << "a pool can't push another pool's buffers out";
	EXPECT_EQ(BufferPool::keptBytesInAll(), 120 * MiB);
}
