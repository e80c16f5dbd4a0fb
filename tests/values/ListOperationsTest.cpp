// Operations of the value types over lists: statistics of numbers and points,
// allowed values, and the text operations that take or give lists.
#include "TypeTestSupport.h"
#include "ZelEnumerations.h"
#include "ZelList_ZelAnchor.h"
#include "ZelList_ZelBoolean.h"
#include "ZelList_ZelCurve.h"
#include "ZelList_ZelInteger.h"
#include "ZelList_ZelPoint2d.h"
#include "ZelList_ZelPoint3d.h"
#include "ZelList_ZelPoint4d.h"
#include "ZelList_ZelReal.h"
#include "ZelList_ZelText.h"
#include "ZelList_ZelTextCase.h"
#include "ZelList_ZelWrapMode.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

using namespace type_test;

namespace
{
// Takes a reference on a list for the scope.
template <typename L, void (*Retain)(L), void (*Release)(L)> struct Held
{
	// The retain here and the release in the destructor form one pair, so use one Held per list
	// and do not copy it: a copy would release a reference it never took.
	explicit Held(L list) : list(list) { Retain(list); }
	~Held() { Release(list); }
	// Lets a Held be passed straight to the C list functions, which expect the bare list.
	operator L() const { return list; }
	L list;
};
using Integers = Held<ZelList_ZelInteger, ZelList_ZelInteger_retain, ZelList_ZelInteger_release>;
using Reals = Held<ZelList_ZelReal, ZelList_ZelReal_retain, ZelList_ZelReal_release>;
using Texts = Held<ZelList_ZelText, ZelList_ZelText_retain, ZelList_ZelText_release>;

// Returns the list without a reference of its own; callers wrap it in Integers, which retains it
// and lets go at the end of the scope.
ZelList_ZelInteger integers(std::initializer_list<ZelInteger> values)
{
	return zel_test::listOf(ZelListCreate_ZelInteger, ZelListAppendValue_ZelInteger, values);
}

ZelList_ZelReal reals(std::initializer_list<ZelReal> values)
{
	return zel_test::listOf(ZelListCreate_ZelReal, ZelListAppendValue_ZelReal, values);
}

ZelList_ZelText texts(std::initializer_list<const char *> values)
{
	ZelList_ZelText list = ZelListCreate_ZelText();
	// A null entry stays a null text in the list, so the tests can tell it from an empty string.
	for (const char *v : values)
		ZelListAppendValue_ZelText(list, v ? ZelText_make(v) : nullptr);
	return list;
}

// The result is not retained, so the point tests pair retain and release by hand.
template <typename L, typename P> L points(L (*create)(), void (*append)(L, P), std::initializer_list<P> values)
{
	L list = create();
	for (P p : values)
		append(list, p);
	return list;
}

const double kNan = std::numeric_limits<double>::quiet_NaN();
} // namespace

TEST(Statistics, IntegerLists)
{
	// 99 is a position no list here has, so a function that failed to write the index would be
	// noticed.
	uint64_t index = 99;
	Integers a(integers({3, 1, 1}));
	EXPECT_EQ(ZelInteger_minList(a, &index), 1);
	// Positions count from 1, and the first of equal elements wins: the 1 at position 2, not the
	// one at 3.
	EXPECT_EQ(index, 2u);
	EXPECT_EQ(ZelInteger_maxList(a, &index), 3);
	EXPECT_EQ(index, 1u);
	Integers empty(integers({}));
	index = 99;
	// Empty and null lists both give the value 0 with index 0, which is never a real position.
	EXPECT_EQ(ZelInteger_minList(empty, &index), 0);
	EXPECT_EQ(index, 0u);
	index = 99;
	EXPECT_EQ(ZelInteger_maxList(nullptr, &index), 0);
	EXPECT_EQ(index, 0u);
	// No element passes the starting value: the starting value at index 0.
	Integers top(integers({INT64_MAX}));
	// Index 0 therefore does not prove that a list is empty.
	EXPECT_EQ(ZelInteger_minList(top, &index), INT64_MAX);
	EXPECT_EQ(index, 0u);

	struct Average
	{
		std::initializer_list<ZelInteger> values;
		// Division truncates towards zero: 3 / 2 gives 1 and -3 / 2 gives -1. The larger rows have
		// sums beyond 64 bits, so their expected values are worked out in 128 bits.
		ZelInteger expected;
	} averages[] = {
	    {{1, 2}, 1},
	    {{-1, -2}, -1},
	    {{}, 0},
	    {{INT64_MAX, INT64_MAX}, INT64_MAX},
	    {{INT64_MIN, INT64_MIN, 1}, (ZelInteger)(((__int128)INT64_MIN * 2 + 1) / 3)},
	    {{INT64_MAX, 1}, (ZelInteger)(((__int128)INT64_MAX + 1) / 2)},
	};
	for (const Average &c : averages)
	{
		Integers list(integers(c.values));
		EXPECT_EQ(ZelInteger_average(list), c.expected);
	}

	Integers spread(integers({5, 1, 3}));
	// The limit applies to the largest minus the smallest element, 5 - 1 = 4, and is inclusive.
	EXPECT_TRUE(ZelInteger_areEqualListWithinTolerance(spread, 4));
	EXPECT_FALSE(ZelInteger_areEqualListWithinTolerance(spread, 3));
	Integers one(integers({5}));
	// A single element has nothing to differ from, so even a negative tolerance passes.
	EXPECT_TRUE(ZelInteger_areEqualListWithinTolerance(one, -1));
	Integers extremes(integers({INT64_MIN, INT64_MAX}));
	// The true difference is 2^64 - 1. Wrapped to a signed 64-bit number it would be -1 and would
	// wrongly count as within tolerance.
	EXPECT_FALSE(ZelInteger_areEqualListWithinTolerance(extremes, INT64_MAX));
}

TEST(Statistics, RealLists)
{
	uint64_t index = 99;
	Reals withNan(reals({kNan, 2}));
	// A NaN in front must not stick as the running result; the 2 at position 2 has to win for both
	// maximum and minimum.
	EXPECT_EQ(ZelReal_maxList(withNan, &index), 2);
	EXPECT_EQ(index, 2u);
	EXPECT_EQ(ZelReal_minList(withNan, &index), 2);
	Reals onlyNan(reals({kNan}));
	// With nothing but NaN, the starting value survives: the largest finite double, at index 0.
	EXPECT_EQ(ZelReal_minList(onlyNan, &index), 1.7976931348623157e308);
	EXPECT_EQ(index, 0u);
	Reals ab(reals({1, 2}));
	EXPECT_EQ(ZelReal_average(ab), 1.5);
	EXPECT_EQ(ZelReal_average(nullptr), 0);
	EXPECT_TRUE(ZelReal_areEqualListWithinTolerance(ab, 1));
	EXPECT_FALSE(ZelReal_areEqualListWithinTolerance(ab, 0.5));
	EXPECT_TRUE(ZelReal_areEqualListWithinTolerance(nullptr, 0));
}

TEST(Statistics, PointLists)
{
	uint64_t index = 99;
	ZelList_ZelPoint2d list2 = points(ZelListCreate_ZelPoint2d, ZelListAppendValue_ZelPoint2d,
	                                  {ZelPoint2d_make(3, 1), ZelPoint2d_make(1, 9), ZelPoint2d_make(1, 2)});
	ZelList_ZelPoint2d_retain(list2);
	// Points compare by x first and by y only on a tie. Both (1,9) and (1,2) have the least x, so
	// y picks the third. The maximum is (3,1), although 9 is the greatest y.
	ZelPoint2d least = ZelPoint2d_minList(list2, &index);
	EXPECT_EQ(least.x, 1);
	EXPECT_EQ(least.y, 2);
	EXPECT_EQ(index, 3u);
	ZelPoint2d most = ZelPoint2d_maxList(list2, &index);
	EXPECT_EQ(most.x, 3);
	EXPECT_EQ(index, 1u);
	ZelList_ZelPoint2d_release(list2);

	ZelList_ZelPoint2d twins =
	    points(ZelListCreate_ZelPoint2d, ZelListAppendValue_ZelPoint2d, {ZelPoint2d_make(1, 1), ZelPoint2d_make(1, 1)});
	ZelList_ZelPoint2d_retain(twins);
	ZelPoint2d_minList(twins, &index);
	// Equal points keep the first position.
	EXPECT_EQ(index, 1u);
	ZelList_ZelPoint2d_release(twins);

	ZelPoint2d none = ZelPoint2d_minList(nullptr, &index);
	EXPECT_EQ(index, 0u);
	EXPECT_EQ(none.x, 0);

	ZelList_ZelPoint3d list3 = points(ZelListCreate_ZelPoint3d, ZelListAppendValue_ZelPoint3d,
	                                  {ZelPoint3d_make(0, 0, 0), ZelPoint3d_make(1, 0, 0)});
	ZelList_ZelPoint3d_retain(list3);
	// The tolerance works per axis. The points differ by 1 in x only, so 0.5 for x fails no matter
	// how generous y and z are.
	EXPECT_TRUE(ZelPoint3d_areEqualListWithinTolerance(list3, ZelPoint3d_make(1, 0, 0)));
	EXPECT_FALSE(ZelPoint3d_areEqualListWithinTolerance(list3, ZelPoint3d_make(0.5f, 1, 1)));
	ZelList_ZelPoint3d_release(list3);
	ZelList_ZelPoint3d single =
	    points(ZelListCreate_ZelPoint3d, ZelListAppendValue_ZelPoint3d, {ZelPoint3d_make(5, 5, 5)});
	ZelList_ZelPoint3d_retain(single);
	EXPECT_TRUE(ZelPoint3d_areEqualListWithinTolerance(single, ZelPoint3d_make(-1, -1, -1)));
	ZelList_ZelPoint3d_release(single);

	ZelPoint4d a = {0, 0, 0, 0}, b = {2, 4, 6, 8};
	ZelList_ZelPoint4d list4 = points(ZelListCreate_ZelPoint4d, ZelListAppendValue_ZelPoint4d, {a, b});
	ZelList_ZelPoint4d_retain(list4);
	// Each component is averaged on its own, so w is (0 + 8) / 2 = 4.
	ZelPoint4d mean = ZelPoint4d_average(list4);
	EXPECT_EQ(mean.x, 1);
	EXPECT_EQ(mean.y, 2);
	EXPECT_EQ(mean.z, 3);
	EXPECT_EQ(mean.w, 4);
	ZelList_ZelPoint4d_release(list4);
	EXPECT_EQ(ZelPoint4d_average(nullptr).w, 0);
}

TEST(AllowedValues, EveryValueInOrder)
{
	ZelList_ZelWrapMode wrap = ZelWrapMode_getAllowedValues();
	// The list arrives with count 0, so the test takes a reference before reading and its release
	// frees the list.
	EXPECT_EQ(ZelHeap_getRetainCount(wrap), 0);
	ZelList_ZelWrapMode_retain(wrap);
	ASSERT_EQ(ZelListGetCount_ZelWrapMode(wrap), 2u);
	EXPECT_EQ(ZelListGetValue_ZelWrapMode(wrap, 1), ZelWrapMode_Wrap);
	EXPECT_EQ(ZelListGetValue_ZelWrapMode(wrap, 2), ZelWrapMode_Saturate);
	ZelList_ZelWrapMode_release(wrap);

	ZelList_ZelCurve curves = ZelCurve_getAllowedValues();
	ZelList_ZelCurve_retain(curves);
	ASSERT_EQ(ZelListGetCount_ZelCurve(curves), 5u);
	// List positions start at 1 and enumerators at 0, hence the shift by one.
	for (uint64_t i = 1; i <= 5; ++i)
		EXPECT_EQ((uint64_t)ZelListGetValue_ZelCurve(curves, i), i - 1);
	ZelList_ZelCurve_release(curves);

	ZelList_ZelTextCase cases = ZelTextCase_getAllowedValues();
	ZelList_ZelTextCase_retain(cases);
	EXPECT_EQ(ZelListGetCount_ZelTextCase(cases), 4u);
	ZelList_ZelTextCase_release(cases);

	ZelList_ZelAnchor anchors = ZelAnchor_getAllowedValues();
	ZelList_ZelAnchor_retain(anchors);
	// Anchor codes skip 3 and 7, so a value cannot be worked out from its position: position 3
	// holds 2, but position 4 holds 4.
	const ZelAnchor expected[] = {0, 1, 2, 4, 5, 6, 8, 9, 10};
	ASSERT_EQ(ZelListGetCount_ZelAnchor(anchors), 9u);
	for (uint64_t i = 0; i < 9; ++i)
		EXPECT_EQ(ZelListGetValue_ZelAnchor(anchors, i + 1), expected[i]);
	ZelList_ZelAnchor_release(anchors);

	ZelList_ZelBoolean booleans = ZelBoolean_getAllowedValues();
	ZelList_ZelBoolean_retain(booleans);
	ASSERT_EQ(ZelListGetCount_ZelBoolean(booleans), 2u);
	EXPECT_EQ(ZelListGetValue_ZelBoolean(booleans, 1), 0u);
	EXPECT_EQ(ZelListGetValue_ZelBoolean(booleans, 2), 1u);
	ZelList_ZelBoolean_release(booleans);
}

TEST(TextLists, AppendWithSeparator)
{
	struct Case
	{
		std::initializer_list<const char *> items;
		const char *separator;
		// Null items count as empty ones. When they are included they still get their separators,
		// so a, empty, b becomes "a--b"; otherwise they vanish along with their separator. If
		// nothing remains to join, the result is no text at all, not an empty one.
		bool includeEmpty;
		const char *expected; // NULL: no text
	} cases[] = {
	    {{"a", "", "b"}, "-", true, "a--b"},
	    {{"a", "", "b"}, "-", false, "a-b"},
	    {{"", ""}, "-", false, nullptr},
	    {{"", ""}, "-", true, "-"},
	    {{}, "-", true, nullptr},
	    {{"a", nullptr, "b"}, ", ", true, "a, , b"},
	    {{"a", nullptr, "b"}, ", ", false, "a, b"},
	    {{"a", "b"}, nullptr, true, "ab"},
	    {{"only"}, "-", false, "only"},
	};
	for (const Case &c : cases)
	{
		Texts list(texts(c.items));
		Text joined(ZelText_appendWithSeparator(list, c.separator, c.includeEmpty));
		if (c.expected)
			EXPECT_STREQ(joined, c.expected);
		else
			EXPECT_EQ(joined.get(), nullptr);
	}
	EXPECT_EQ(ZelText_appendWithSeparator(nullptr, "-", true), nullptr);
}

TEST(TextLists, FindOccurrences)
{
	// Matches may overlap: "aa" starts at both 1 and 2 in "aaa", with positions counted from 1.
	Integers all(ZelText_findOccurrences("aaa", "aa"));
	ASSERT_EQ(ZelListGetCount_ZelInteger(all), 2u);
	EXPECT_EQ(ZelListGetValue_ZelInteger(all, 1), 1);
	EXPECT_EQ(ZelListGetValue_ZelInteger(all, 2), 2);
	Integers none(ZelText_findOccurrences("abc", "x"));
	// A search that ran and found nothing gives an empty list. Null is kept for input that cannot
	// be searched: a missing text, a missing or empty pattern, or a pattern longer than the text.
	ASSERT_NE(none.list, nullptr);
	EXPECT_EQ(ZelListGetCount_ZelInteger(none), 0u);
	EXPECT_EQ(ZelText_findOccurrences("abc", ""), nullptr);
	EXPECT_EQ(ZelText_findOccurrences(nullptr, "a"), nullptr);
	EXPECT_EQ(ZelText_findOccurrences("a", nullptr), nullptr);
	EXPECT_EQ(ZelText_findOccurrences("ab", "abc"), nullptr);
}
