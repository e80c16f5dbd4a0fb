// Exchanging, reversing, shuffling, cutting windows and removing elements.
#include "ListTestSupport.h"
#include "ZelListTemplate.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <random>

using namespace list_test;

// Checks that calls which reorder or shrink integer lists give the expected contents, including
// for positions outside the list and at the limits of 64 bits. The shuffle tests put a seeded
// function in place of the library's random source and record the range of each draw. That
// function reaches the fixture's engine through a global pointer, which must be set while the
// function is installed. The last test shuffles without the fixture and checks that the elements
// survive.
TEST(ListRearrange, ExchangeClampsBothPositions)
{
	// Position 0 becomes 1 and anything past the end becomes 3. In the last case 4 and the largest
	// value both become 3, so the element is exchanged with itself and nothing changes.
	struct
	{
		uint64_t a, b;
		std::vector<int64_t> expected;
	} cases[] = {
	    {0, 2, {2, 1, 3}}, {2, 99, {1, 3, 2}}, {1, 3, {3, 2, 1}}, {3, 3, {1, 2, 3}}, {4, UINT64_MAX, {1, 2, 3}},
	};
	for (const auto &c : cases)
	{
		HeldIntegers list(integers({1, 2, 3}));
		ZelListExchangeValues_ZelInteger(list, c.a, c.b);
		EXPECT_EQ(values(list), c.expected) << c.a << " " << c.b;
	}
	HeldIntegers empty(ZelListCreate_ZelInteger());
	ZelListExchangeValues_ZelInteger(empty, 1, 2);
	ZelListExchangeValues_ZelInteger(nullptr, 1, 2);
	EXPECT_EQ(ZelListGetCount_ZelInteger(empty), 0u);
}

TEST(ListRearrange, ReverseSwapsOutsideIn)
{
	struct
	{
		// With an odd count the middle element has no partner and stays in place.
		std::initializer_list<int64_t> start;
		std::vector<int64_t> expected;
	} cases[] = {
	    {{}, {}}, {{1}, {1}}, {{1, 2}, {2, 1}}, {{1, 2, 3}, {3, 2, 1}}, {{1, 2, 3, 4}, {4, 3, 2, 1}},
	};
	for (const auto &c : cases)
	{
		HeldIntegers list(integers(c.start));
		ZelListReverse_ZelInteger(list);
		EXPECT_EQ(values(list), c.expected);
	}
	ZelListReverse_ZelInteger(nullptr);
}

TEST(ListRearrange, SubsetCopiesTheExistingPartOfTheWindow)
{
	HeldIntegers list(integers({1, 2, 3, 4, 5}));
	const int64_t big = std::numeric_limits<int64_t>::max(), small = std::numeric_limits<int64_t>::min();
	// The window is laid out first and then cut to the list: start 0 with count 3 covers positions
	// 0, 1 and 2, of which 1 and 2 exist. Start 2 with the largest count would end past the 64-bit
	// range, so the sum must not be formed unchecked.
	struct
	{
		int64_t start, count;
		bool isNull;
		std::vector<int64_t> expected;
	} cases[] = {
	    {2, 3, false, {2, 3, 4}},
	    {4, 10, false, {4, 5}},
	    {0, 3, false, {1, 2}},
	    {-5, 3, true, {}},
	    {6, 1, true, {}},
	    {2, 0, true, {}},
	    {2, -1, true, {}},
	    // Window ends beyond 64 bits: cut at the end, never wrapped around.
	    {2, big, false, {2, 3, 4, 5}},
	    {big, big, true, {}},
	    {big, 2, true, {}},
	    {small, big, true, {}},
	    {small, -1, true, {}},
	    {-3, big, false, {1, 2, 3, 4, 5}},
	};
	for (const auto &c : cases)
	{
		ZelList_ZelInteger sub = ZelListSubset_ZelInteger(list, c.start, c.count);
		// A window that meets no element gives NULL, not an empty list, so there is nothing to
		// hold or release.
		if (c.isNull)
		{
			EXPECT_EQ(sub, nullptr) << c.start << " " << c.count;
			continue;
		}
		ASSERT_NE(sub, nullptr) << c.start << " " << c.count;
		HeldIntegers held(sub);
		EXPECT_EQ(values(sub), c.expected) << c.start << " " << c.count;
	}
	HeldIntegers empty(ZelListCreate_ZelInteger());
	EXPECT_EQ(ZelListSubset_ZelInteger(empty, 1, 1), nullptr);
	EXPECT_EQ(ZelListSubset_ZelInteger(nullptr, 1, 1), nullptr);
	EXPECT_EQ(values(list), (std::vector<int64_t>{1, 2, 3, 4, 5}));
}

TEST(ListRearrange, RemovalsTakeOutOneOrAllElements)
{
	struct
	{
		// Lambdas without captures convert to this plain pointer type, so removals with and
		// without a position run through the same loop.
		void (*remove)(ZelList_ZelInteger);
		std::vector<int64_t> expected;
	} cases[] = {
	    {[](ZelList_ZelInteger l) { ZelListRemoveFirstValue_ZelInteger(l); }, {2, 3}},
	    {[](ZelList_ZelInteger l) { ZelListRemoveLastValue_ZelInteger(l); }, {1, 2}},
	    {[](ZelList_ZelInteger l) { ZelListRemoveValue_ZelInteger(l, 1); }, {2, 3}},
	    {[](ZelList_ZelInteger l) { ZelListRemoveValue_ZelInteger(l, 2); }, {1, 3}},
	    {[](ZelList_ZelInteger l) { ZelListRemoveValue_ZelInteger(l, 3); }, {1, 2}},
	    {[](ZelList_ZelInteger l) { ZelListRemoveValue_ZelInteger(l, 0); }, {1, 2, 3}},
	    {[](ZelList_ZelInteger l) { ZelListRemoveValue_ZelInteger(l, 4); }, {1, 2, 3}},
	    {[](ZelList_ZelInteger l) { ZelListRemoveValue_ZelInteger(l, UINT64_MAX); }, {1, 2, 3}},
	    {[](ZelList_ZelInteger l) { ZelListRemoveAll_ZelInteger(l); }, {}},
	};
	for (size_t i = 0; i < std::size(cases); ++i)
	{
		HeldIntegers list(integers({1, 2, 3}));
		cases[i].remove(list);
		EXPECT_EQ(values(list), cases[i].expected) << "case " << i;
		// NULL and empty lists are left alone.
		cases[i].remove(nullptr);
		HeldIntegers empty(ZelListCreate_ZelInteger());
		cases[i].remove(empty);
		EXPECT_EQ(ZelListGetCount_ZelInteger(empty), 0u);
	}
}

namespace
{

// A seeded source of draws that records the ranges it was asked for.
struct SeededDraws
{
	std::mt19937_64 engine;
	std::vector<std::pair<int64_t, int64_t>> ranges;
};
// Set between SetUp and TearDown. seededRandom reads it without a check and must not be called
// outside that span.
SeededDraws *draws;

int64_t seededRandom(int64_t minimum, int64_t maximum)
{
	draws->ranges.push_back({minimum, maximum});
	// Both ends are included. A new distribution for each draw keeps no state between calls, so
	// the result depends on the engine and the range alone.
	return std::uniform_int_distribution<int64_t>(minimum, maximum)(draws->engine);
}

class ListShuffle : public ::testing::Test
{
  protected:
	void SetUp() override
	{
		// The pointer is set before the source is installed, and TearDown goes the other way
		// round, so an installed seededRandom finds its state.
		draws = &state;
		zel_list::setRandomSourceForTesting(seededRandom);
	}
	void TearDown() override
	{
		zel_list::setRandomSourceForTesting(nullptr);
		draws = nullptr;
	}
	void seed(uint64_t s)
	{
		state.engine.seed(s);
		// Old ranges are dropped with the old seed, so the recorded ranges describe the latest
		// shuffle.
		state.ranges.clear();
	}
	std::vector<int64_t> shuffled(std::initializer_list<int64_t> start, double amount, uint64_t s)
	{
		seed(s);
		HeldIntegers list(integers(start));
		ZelListShuffle_ZelInteger(list, amount);
		return values(list);
	}
	SeededDraws state;
};

} // namespace

TEST_F(ListShuffle, AmountDecidesHowManyPositionsDraw)
{
	const double nan = std::nan("");
	struct
	{
		double amount;
		// The expected number is the amount times 10, rounded up and kept within 0 to 10: 0.01
		// gives 0.1 and so 1, and 0.55 gives 5.5 and so 6. Negative amounts and NaN draw nothing.
		size_t draws;
	} cases[] = {{0, 0}, {-1, 0}, {nan, 0}, {0.01, 1}, {0.5, 5}, {0.55, 6}, {1, 10}, {5, 10}};
	for (auto c : cases)
	{
		std::vector<int64_t> after = shuffled({1, 2, 3, 4, 5, 6, 7, 8, 9, 10}, c.amount, 42);
		ASSERT_EQ(state.ranges.size(), c.draws) << c.amount;
		// Draw i covers i to 9, counted from 0, so a position is exchanged with itself or a later
		// one and is settled afterwards.
		for (size_t i = 0; i < state.ranges.size(); ++i)
			EXPECT_EQ(state.ranges[i], (std::pair<int64_t, int64_t>(int64_t(i), 9)));
		if (c.draws == 0)
		{
			EXPECT_EQ(after, (std::vector<int64_t>{1, 2, 3, 4, 5, 6, 7, 8, 9, 10}));
		}
		// Sorting hides the new order and leaves the question whether any element was lost or
		// doubled.
		std::sort(after.begin(), after.end());
		EXPECT_EQ(after, (std::vector<int64_t>{1, 2, 3, 4, 5, 6, 7, 8, 9, 10}));
	}
	EXPECT_EQ(shuffled({7}, 1, 1), std::vector<int64_t>{7});
	// The shuffle before this one drew once for its single element; an empty list must not draw at
	// all.
	shuffled({}, 1, 1);
	EXPECT_TRUE(state.ranges.empty());
}

TEST_F(ListShuffle, SameSeedSameOrder)
{
	std::vector<int64_t> first = shuffled({1, 2, 3, 4, 5, 6, 7, 8}, 1, 2024);
	EXPECT_EQ(shuffled({1, 2, 3, 4, 5, 6, 7, 8}, 1, 2024), first);
	// A full shuffle is a forward Fisher-Yates shuffle over the seeded draws.
	seed(2024);
	std::vector<int64_t> expected = {1, 2, 3, 4, 5, 6, 7, 8};
	// Asks for the same ranges in the same order as the list's shuffle. Starting from the same
	// seed, it therefore gets the same draws, and the two results can be compared element by
	// element.
	for (int64_t i = 0; i < 8; ++i)
		std::swap(expected[i], expected[seededRandom(i, 7)]);
	EXPECT_EQ(first, expected);
	EXPECT_NE(shuffled({1, 2, 3, 4, 5, 6, 7, 8}, 1, 7), shuffled({1, 2, 3, 4, 5, 6, 7, 8}, 1, 8));
}

TEST(ListShuffleUnseeded, ShuffleKeepsEveryElement)
{
	HeldIntegers list(ZelListCreate_ZelInteger());
	for (int64_t i = 0; i < 200; ++i)
		ZelListAppendValue_ZelInteger(list, i);
	ZelListShuffle_ZelInteger(list, 1);
	std::vector<int64_t> after = values(list);
	std::sort(after.begin(), after.end());
	// After sorting, the value at index i must be i, which holds when 0 to 199 are each present
	// once.
	for (int64_t i = 0; i < 200; ++i)
		ASSERT_EQ(after[i], i);
}
