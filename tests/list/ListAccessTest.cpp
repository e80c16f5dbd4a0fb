// Reading and writing single elements: clamped positions, defaults of empty
// lists, growth, insertion and walking.
#include "ListTestSupport.h"
#include "ZelList_ZelAnchor.h"
#include "ZelList_ZelColor.h"
#include "ZelList_ZelTextCase.h"
#include "ZelList_ZelUuid.h"

#include <gtest/gtest.h>

#include <cstdint>

using namespace list_test;

// Pins down how one element of a list is read, written, inserted or visited. Integer lists carry
// the position rules: positions count from 1, and one outside the list is clamped, grown to or
// appended at, depending on the call. Text case, anchor, UUID and colour lists show what is read
// where no element exists. Each test builds its own lists, so the tests share no state and can run
// in any order.
TEST(ListAccess, GetValueClampsThePosition)
{
	HeldIntegers list(integers({10, 20, 30}));
	struct
	{
		uint64_t index;
		int64_t expected;
	} cases[] = {{0, 10}, {1, 10}, {2, 20}, {3, 30}, {4, 30}, {1000, 30}, {UINT64_MAX, 30}};
	for (auto c : cases)
		EXPECT_EQ(ZelListGetValue_ZelInteger(list, c.index), c.expected) << c.index;
}

TEST(ListAccess, EmptyAndNullListsReadAsTheElementDefault)
{
	HeldIntegers emptyIntegers(ZelListCreate_ZelInteger());
	HeldTexts emptyTexts(ZelListCreate_ZelText());
	// Below the first position, the first position and the largest possible one: with no elements
	// there is nothing to clamp to, so all three must give the default.
	for (uint64_t index : {uint64_t(0), uint64_t(1), UINT64_MAX})
	{
		EXPECT_EQ(ZelListGetValue_ZelInteger(emptyIntegers, index), 0);
		EXPECT_EQ(ZelListGetValue_ZelInteger(nullptr, index), 0);
		EXPECT_EQ(ZelListGetValue_ZelText(emptyTexts, index), nullptr);
		EXPECT_EQ(ZelListGetValue_ZelText(nullptr, index), nullptr);
	}
	EXPECT_EQ(ZelListGetCount_ZelInteger(nullptr), 0u);
	EXPECT_EQ(ZelListGetData_ZelInteger(nullptr), nullptr);
}

// The default is the element type's value for no JSON, which is not always
// zero; the zero slots that growth makes are zero.
TEST(ListAccess, DefaultsComeFromTheElementTypeGrowthSlotsAreZero)
{
	ZelList_ZelTextCase cases = ZelListCreate_ZelTextCase();
	ZelList_ZelAnchor anchors = ZelListCreate_ZelAnchor();
	// These handles have no holder object, so each retain here is paired with a release by hand
	// further down.
	ZelList_ZelTextCase_retain(cases);
	ZelList_ZelAnchor_retain(anchors);
	EXPECT_EQ(ZelListGetValue_ZelTextCase(cases, 1), ZelTextCase_UppercaseFirstLetterSentence);
	EXPECT_EQ(ZelListGetValue_ZelTextCase(nullptr, 1), ZelTextCase_UppercaseFirstLetterSentence);
	// An anchor's default is 5, while the slot that growth makes below reads 0, so the two cases
	// cannot be confused.
	EXPECT_EQ(ZelListGetValue_ZelAnchor(anchors, 0), 5);
	ZelUuid none = ZelListGetValue_ZelUuid(nullptr, 1);
	EXPECT_EQ(memcmp(&none, std::vector<uint8_t>(sizeof(ZelUuid)).data(), sizeof(ZelUuid)), 0);

	// Writing position 2 of an empty list with growth also creates position 1, which nobody set.
	// That filler slot is what the next reads look at.
	ZelListSetValue_ZelTextCase(cases, ZelTextCase_UppercaseAll, 2, true);
	ZelListSetValue_ZelAnchor(anchors, 10, 2, true);
	EXPECT_EQ(ZelListGetValue_ZelTextCase(cases, 1), ZelTextCase_LowercaseAll);
	EXPECT_EQ(ZelListGetValue_ZelTextCase(cases, 2), ZelTextCase_UppercaseAll);
	EXPECT_EQ(ZelListGetValue_ZelAnchor(anchors, 1), 0);
	ZelList_ZelTextCase_release(cases);
	ZelList_ZelAnchor_release(anchors);

	// Colours: opaque black by default, transparent black in growth slots.
	ZelColor black = ZelListGetValue_ZelColor(nullptr, 1);
	EXPECT_EQ((std::vector<float>{black.r, black.g, black.b, black.a}), (std::vector<float>{0, 0, 0, 1}));
	ZelList_ZelColor colors = ZelListCreate_ZelColor();
	ZelList_ZelColor_retain(colors);
	ZelColor red = {1, 0, 0, 1};
	ZelListSetValue_ZelColor(colors, red, 4, true);
	ASSERT_EQ(ZelListGetCount_ZelColor(colors), 4u);
	// The raw data counts from 0 while positions count from 1: data[0] to data[2] are the filler
	// slots, and data[3] is the red written at position 4.
	const ZelColor *data = ZelListGetData_ZelColor(colors);
	for (int i = 0; i < 3; ++i)
		EXPECT_EQ((std::vector<float>{data[i].r, data[i].g, data[i].b, data[i].a}), (std::vector<float>{0, 0, 0, 0}));
	EXPECT_EQ((std::vector<float>{data[3].r, data[3].g, data[3].b, data[3].a}), (std::vector<float>{1, 0, 0, 1}));
	ZelList_ZelColor_release(colors);
}

TEST(ListAccess, SetValueOverwritesClampedOrGrowsWithZeroSlots)
{
	struct Case
	{
		// Only a view of the braced numbers, which live as long as the cases array. The loop
		// therefore takes each case by reference and uses the view while the array is in scope.
		std::initializer_list<int64_t> start;
		uint64_t index;
		// Without growth a position past the end overwrites the last element, so 10 on {1, 2, 3}
		// gives {1, 2, 9}, and an empty list stays empty. With growth, 6 on the same list adds
		// zeros at 4 and 5 and puts 9 sixth. Position 0 counts as 1 either way.
		bool grow;
		std::vector<int64_t> expected;
	} cases[] = {
	    {{}, 1, false, {}},
	    {{}, 0, true, {9}},
	    {{}, 4, true, {0, 0, 0, 9}},
	    {{1, 2, 3}, 10, false, {1, 2, 9}},
	    {{1, 2, 3}, 0, false, {9, 2, 3}},
	    {{1, 2, 3}, 2, true, {1, 9, 3}},
	    {{1, 2, 3}, 4, true, {1, 2, 3, 9}},
	    {{1, 2, 3}, 6, true, {1, 2, 3, 0, 0, 9}},
	};
	for (const Case &c : cases)
	{
		HeldIntegers list(integers(c.start));
		ZelListSetValue_ZelInteger(list, 9, c.index, c.grow);
		EXPECT_EQ(values(list), c.expected) << "index " << c.index << " grow " << c.grow;
	}
}

TEST(ListAccess, InsertPlacesAtTheIndexOrAppends)
{
	struct
	{
		// The new value goes in front of the element now at this position: 3 puts 9 before the old
		// 3. Past the end it is appended without filler, so 100 gives four elements, not a
		// hundred.
		uint64_t index;
		std::vector<int64_t> expected;
	} cases[] = {
	    {0, {9, 1, 2, 3}}, {1, {9, 1, 2, 3}}, {3, {1, 2, 9, 3}}, {4, {1, 2, 3, 9}}, {100, {1, 2, 3, 9}},
	};
	for (const auto &c : cases)
	{
		HeldIntegers list(integers({1, 2, 3}));
		ZelListInsertValue_ZelInteger(list, 9, c.index);
		EXPECT_EQ(values(list), c.expected) << c.index;
	}
	HeldIntegers empty(ZelListCreate_ZelInteger());
	ZelListInsertValue_ZelInteger(empty, 5, 0);
	EXPECT_EQ(values(empty), std::vector<int64_t>{5});
	ZelListPrependValue_ZelInteger(empty, 4);
	ZelListAppendValue_ZelInteger(empty, 6);
	EXPECT_EQ(values(empty), (std::vector<int64_t>{4, 5, 6}));
}

TEST(ListAccess, ManyAppendsKeepOrderAndData)
{
	HeldIntegers list(ZelListCreate_ZelInteger());
	for (int64_t i = 1; i <= 1000; ++i)
		ZelListAppendValue_ZelInteger(list, i);
	ASSERT_EQ(ZelListGetCount_ZelInteger(list), 1000u);
	// Fetched only after the last append, so the check doesn't depend on a data pointer staying
	// valid while the list grows.
	const int64_t *data = ZelListGetData_ZelInteger(list);
	for (int64_t i = 0; i < 1000; ++i)
		ASSERT_EQ(data[i], i + 1);
	ZelListRemoveAll_ZelInteger(list);
	EXPECT_EQ(ZelListGetData_ZelInteger(list), nullptr);
}

TEST(ListAccess, ForeachStopsAfterTheFirstFalse)
{
	HeldIntegers list(integers({1, 2, 3, 4, 5}));
	std::vector<int64_t> seen;
	ZelListForeach_ZelInteger(list,
	                          [&](int64_t v)
	                          {
		                          // Recorded before the result is returned, so the 2 that ends the
		                          // walk is still seen, and 3 is not.
		                          seen.push_back(v);
		                          return v != 2;
	                          });
	EXPECT_EQ(seen, (std::vector<int64_t>{1, 2}));
	seen.clear();
	ZelListForeach_ZelInteger(list,
	                          [&](int64_t v)
	                          {
		                          seen.push_back(v);
		                          return true;
	                          });
	EXPECT_EQ(seen, (std::vector<int64_t>{1, 2, 3, 4, 5}));
	int calls = 0;
	// The comma expression counts the call and then returns true, so any visit at all would show
	// up in calls.
	ZelListForeach_ZelInteger(nullptr, [&](int64_t) { return ++calls, true; });
	EXPECT_EQ(calls, 0);
}
