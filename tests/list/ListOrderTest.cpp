// Sorting, duplicate removal and list comparison over the element types' own
// orders and (tolerant) equalities.
#include "ListTestSupport.h"
#include "ZelList_ZelAnchor.h"
#include "ZelList_ZelPoint2d.h"
#include "ZelList_ZelReal.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <random>

using namespace list_test;

namespace
{

// Checks sorting, duplicate removal, equality and less-than for lists of several element types
// against literal vectors or the result of std::sort. HeldReals owns one reference to a list of
// reals for the length of a scope and stands in for the raw handle in calls, while reals() copies
// the elements out so they can be compared. The random inputs use fixed seeds, so a failing
// arrangement comes back on the next run. Where NaN is involved, the tests check that elements
// survive, not where they end up.
struct HeldReals
{
	explicit HeldReals(std::initializer_list<double> values) : list(ZelListCreate_ZelReal())
	{
		// Matches the release in the destructor.
		ZelList_ZelReal_retain(list);
		for (double v : values)
			ZelListAppendValue_ZelReal(list, v);
	}
	~HeldReals() { ZelList_ZelReal_release(list); }
	operator ZelList_ZelReal() const { return list; }
	ZelList_ZelReal list;
};

std::vector<double> reals(ZelList_ZelReal list)
{
	const double *data = ZelListGetData_ZelReal(list);
	// An empty list may have no data pointer, so it becomes an empty vector without forming a
	// range from NULL.
	return data ? std::vector<double>(data, data + ZelListGetCount_ZelReal(list)) : std::vector<double>{};
}

} // namespace

TEST(ListOrder, SortPutsElementsInAscendingOrder)
{
	// The cases cover no element, one element, repeated values and both ends of the 64-bit range,
	// where comparing by subtraction would overflow.
	struct
	{
		std::initializer_list<int64_t> start;
		std::vector<int64_t> expected;
	} cases[] = {
	    {{3, 1, 2}, {1, 2, 3}},
	    {{}, {}},
	    {{4}, {4}},
	    {{2, 1}, {1, 2}},
	    {{5, -1, 5, 0, INT64_MIN, INT64_MAX, 3, 3}, {INT64_MIN, -1, 0, 3, 3, 5, 5, INT64_MAX}},
	};
	for (const auto &c : cases)
	{
		HeldIntegers list(integers(c.start));
		ZelListSort_ZelInteger(list);
		EXPECT_EQ(values(list), c.expected);
	}
	ZelListSort_ZelInteger(nullptr);

	HeldIntegers many(ZelListCreate_ZelInteger());
	std::mt19937_64 engine(3);
	std::vector<int64_t> expected;
	for (int i = 0; i < 2000; ++i)
	{
		// 2000 values drawn from 500 possible ones guarantee many equal elements in one long list.
		int64_t v = int64_t(engine() % 500);
		expected.push_back(v);
		ZelListAppendValue_ZelInteger(many, v);
	}
	ZelListSort_ZelInteger(many);
	std::sort(expected.begin(), expected.end());
	EXPECT_EQ(values(many), expected);
}

TEST(ListOrder, SortedTextsPutNullLastAndKeepTheirReferences)
{
	OwnText b("b"), a("a"), c("c");
	HeldTexts list(ZelListCreate_ZelText());
	for (ZelText t : {ZelText(b), ZelText(nullptr), ZelText(c), ZelText(a), ZelText(nullptr)})
		ZelListAppendValue_ZelText(list, t);
	ZelListSort_ZelText(list);
	EXPECT_EQ(strings(list), (std::vector<std::string>{"a", "b", "c", "(null)", "(null)"}));
	// Sorting moves the pointers around without retaining or releasing, so each text still has the
	// one reference from its slot.
	EXPECT_EQ(a.others(), 1);
	EXPECT_EQ(b.others(), 1);
	EXPECT_EQ(c.others(), 1);
}

// NaN is unordered against everything: the sort must still end inside the
// list and keep every element, whatever the arrangement.
TEST(ListOrder, SortingRealsWithNaNStaysInBounds)
{
	std::mt19937_64 engine(11);
	for (int n : {2, 3, 10, 33, 257})
	{
		HeldReals list({});
		size_t nans = 0;
		std::vector<double> finite;
		for (int i = 0; i < n; ++i)
		{
			// About one value in three is NaN; the others are sevenths from 0 to 99/7. The second
			// draw happens just for finite values.
			double v = engine() % 3 == 0 ? std::nan("") : double(engine() % 100) / 7;
			if (std::isnan(v))
				++nans;
			else
				finite.push_back(v);
			ZelListAppendValue_ZelReal(list, v);
		}
		ZelListSort_ZelReal(list);
		std::vector<double> after = reals(list);
		// Must hold before the contents are compared: a changed size would mean that elements were
		// lost or added.
		ASSERT_EQ(after.size(), size_t(n));
		std::vector<double> afterFinite;
		for (double v : after)
			if (!std::isnan(v))
				afterFinite.push_back(v);
		// Both sides are sorted again because the list's own order is not predictable among NaNs.
		// Equality then says that the same finite values are present, each as often as before.
		std::sort(afterFinite.begin(), afterFinite.end());
		std::sort(finite.begin(), finite.end());
		EXPECT_EQ(afterFinite, finite);
		// NaN does not equal itself, so NaNs are counted instead of compared.
		EXPECT_EQ(after.size() - afterFinite.size(), nans);
	}
}

// Anchors compare two fields at once, and points holding NaN are unordered:
// sorting ends and keeps every element.
TEST(ListOrder, SortingAnchorsAndNaNPointsKeepsEveryElement)
{
	std::mt19937_64 engine(5);
	for (int n : {2, 5, 16, 100})
	{
		ZelList_ZelAnchor anchors = ZelListCreate_ZelAnchor();
		ZelList_ZelPoint2d points = ZelListCreate_ZelPoint2d();
		ZelList_ZelAnchor_retain(anchors);
		ZelList_ZelPoint2d_retain(points);
		std::vector<int64_t> expectedAnchors;
		float sum = 0;
		for (int i = 0; i < n; ++i)
		{
			// Combines a value of 0 to 2 in the low two bits with another in the next two, as in 2
			// + 4 * 1 = 6. That gives nine possible anchors, so longer lists must contain repeats.
			ZelAnchor a = ZelAnchor(engine() % 3 + 4 * (engine() % 3));
			expectedAnchors.push_back(a);
			ZelListAppendValue_ZelAnchor(anchors, a);
			float x = float(i);
			sum += x;
			// About one point in four gets NaN as x. Its y is still the running number, which lets
			// the check below account for a point whose x says nothing.
			ZelListAppendValue_ZelPoint2d(points, ZelPoint2d{engine() % 4 ? x : NAN, x});
		}
		ZelListSort_ZelAnchor(anchors);
		ZelListSort_ZelPoint2d(points);
		const ZelAnchor *sortedAnchors = ZelListGetData_ZelAnchor(anchors);
		std::vector<int64_t> after(sortedAnchors, sortedAnchors + ZelListGetCount_ZelAnchor(anchors));
		// Sorting again as plain integers leaves the anchors' own order out of the comparison;
		// what is checked is that the same anchors are there.
		std::sort(after.begin(), after.end());
		std::sort(expectedAnchors.begin(), expectedAnchors.end());
		EXPECT_EQ(after, expectedAnchors);
		ASSERT_EQ(ZelListGetCount_ZelPoint2d(points), uint64_t(n));
		float sortedSum = 0;
		for (uint64_t i = 1; i <= uint64_t(n); ++i)
			sortedSum += ZelListGetValue_ZelPoint2d(points, i).y;
		// The sums are exact despite being floats: for 100 points they add the whole numbers 0 to
		// 99 and reach 4950, so the order of adding cannot change the result.
		EXPECT_EQ(sortedSum, sum);
		ZelList_ZelAnchor_release(anchors);
		ZelList_ZelPoint2d_release(points);
	}
}

TEST(ListOrder, RemoveDuplicatesKeepsFirstOccurrences)
{
	// 2 and 1 are kept, the second 2 is dropped, 3 is kept and the last 1 is dropped, giving 2, 1,
	// 3 in order of first appearance.
	HeldIntegers list(integers({2, 1, 2, 3, 1}));
	HeldIntegers unique(ZelListRemoveDuplicates_ZelInteger(list));
	EXPECT_EQ(values(unique), (std::vector<int64_t>{2, 1, 3}));
	EXPECT_EQ(values(list), (std::vector<int64_t>{2, 1, 2, 3, 1}));
	HeldIntegers one(integers({4}));
	HeldIntegers oneCopy(ZelListRemoveDuplicates_ZelInteger(one));
	// A list with nothing to drop still gives a new list, which the caller must hold and release
	// separately.
	EXPECT_NE(oneCopy.get(), one.get());
	EXPECT_EQ(values(oneCopy), std::vector<int64_t>{4});
	HeldIntegers empty(ZelListCreate_ZelInteger());
	// An empty list gives NULL and not an empty list, so callers must be ready for NULL even when
	// they pass a real list.
	EXPECT_EQ(ZelListRemoveDuplicates_ZelInteger(empty), nullptr);
	EXPECT_EQ(ZelListRemoveDuplicates_ZelInteger(nullptr), nullptr);
}

TEST(ListOrder, RemoveDuplicatesUsesTheTolerantEqualityOfReals)
{
	const double nan = std::nan("");
	// 0.000008 counts as equal to 0 and goes, while 0.000016 is far enough from 0 to stay.
	// Likewise 1.000005 falls to 1 and 1.00002 stays.
	HeldReals close({0, 0.000008, 0.000016, 1, 1.000005, 1.00002});
	ZelList_ZelReal unique = ZelListRemoveDuplicates_ZelReal(close);
	ZelList_ZelReal_retain(unique);
	// A candidate meets only the kept values: 0.000016 is not compared with the
	// dropped 0.000008.
	EXPECT_EQ(reals(unique), (std::vector<double>{0, 0.000016, 1, 1.00002}));
	ZelList_ZelReal_release(unique);

	HeldReals nans({nan, nan, 2});
	unique = ZelListRemoveDuplicates_ZelReal(nans);
	ZelList_ZelReal_retain(unique);
	// NaN equals nothing, not even another NaN, so both are kept next to the 2.
	EXPECT_EQ(ZelListGetCount_ZelReal(unique), 3u);
	ZelList_ZelReal_release(unique);
}

TEST(ListOrder, RemoveDuplicatesOfTextsRetainsWhatItKeeps)
{
	OwnText upper("Text"), lower("text");
	HeldTexts list(ZelListCreate_ZelText());
	for (ZelText t : {ZelText(upper), ZelText(nullptr), ZelText(lower), ZelText(upper), ZelText(nullptr)})
		ZelListAppendValue_ZelText(list, t);
	{
		HeldTexts unique(ZelListRemoveDuplicates_ZelText(list));
		EXPECT_EQ(strings(unique), (std::vector<std::string>{"Text", "(null)", "text"}));
		// Two slots in list and one in unique make 3. The lower-case text has one slot in each,
		// because the comparison tells the two spellings apart.
		EXPECT_EQ(upper.others(), 3);
		EXPECT_EQ(lower.others(), 2);
	}
	EXPECT_EQ(upper.others(), 2);
	EXPECT_EQ(lower.others(), 1);
}

TEST(ListOrder, EqualityOfListsNullEmptyAndElements)
{
	HeldIntegers empty(ZelListCreate_ZelInteger()), otherEmpty(ZelListCreate_ZelInteger());
	HeldIntegers a12(integers({1, 2})), b12(integers({1, 2})), a123(integers({1, 2, 3})), a13(integers({1, 3}));
	// NULL equals NULL but not an empty list, two separate empty lists are equal, and a list that
	// merely begins like a longer one is not equal to it.
	struct
	{
		ZelList_ZelInteger a, b;
		bool equal;
	} cases[] = {
	    {nullptr, nullptr, true}, {nullptr, empty, false}, {empty, nullptr, false}, {empty, otherEmpty, true},
	    {a12, b12, true},         {a12, a123, false},      {a12, a13, false},       {a12, a12, true},
	};
	for (const auto &c : cases)
		EXPECT_EQ(ZelList_ZelInteger_areEqual(c.a, c.b), c.equal)
		    << takeMalloc(ZelList_ZelInteger_getString(c.a)) << " " << takeMalloc(ZelList_ZelInteger_getString(c.b));

	// The same handle is equal without looking at elements; a copy holding
	// NaN is not.
	HeldReals withNaN({1, std::nan("")});
	EXPECT_TRUE(ZelList_ZelReal_areEqual(withNaN, withNaN));
	ZelList_ZelReal copy = ZelListCopy_ZelReal(withNaN);
	ZelList_ZelReal_retain(copy);
	EXPECT_FALSE(ZelList_ZelReal_areEqual(withNaN, copy));
	ZelList_ZelReal_release(copy);

	// NULL texts equal only NULL texts.
	HeldTexts nullText(ZelListCreate_ZelText()), otherNullText(ZelListCreate_ZelText()),
	    emptyText(ZelListCreate_ZelText());
	ZelListAppendValue_ZelText(nullText, nullptr);
	ZelListAppendValue_ZelText(otherNullText, nullptr);
	// An empty text is a value of its own and must not be taken for NULL.
	ZelListAppendValue_ZelText(emptyText, ZelText_make(""));
	EXPECT_TRUE(ZelList_ZelText_areEqual(nullText, otherNullText));
	EXPECT_FALSE(ZelList_ZelText_areEqual(nullText, emptyText));
}

TEST(ListOrder, OrderOfListsLengthFirstThenElements)
{
	HeldIntegers empty(ZelListCreate_ZelInteger()), otherEmpty(ZelListCreate_ZelInteger());
	HeldIntegers l9(integers({9})), l12(integers({1, 2})), l13(integers({1, 3})), other12(integers({1, 2}));
	// NULL comes before an empty list. [9] comes before [1, 2] because one element is fewer than
	// two, whatever the values; at equal length the first difference decides, so [1, 2] comes
	// before [1, 3]. Equal lists are not less in either direction.
	struct
	{
		ZelList_ZelInteger a, b;
		bool less;
	} cases[] = {
	    {nullptr, empty, true},     {empty, nullptr, false}, {nullptr, nullptr, false},
	    {empty, otherEmpty, false}, {l9, l12, true},         {l12, l9, false},
	    {l13, l12, false},          {l12, l13, true},        {l12, other12, false},
	};
	for (const auto &c : cases)
		EXPECT_EQ(ZelList_ZelInteger_isLessThan(c.a, c.b), c.less)
		    << takeMalloc(ZelList_ZelInteger_getString(c.a)) << " < " << takeMalloc(ZelList_ZelInteger_getString(c.b));

	// The order follows the element order, not the tolerant equality.
	HeldReals one({1.0}), close({1.000001});
	// 1 and 1.000001 are equal within the tolerance and still ordered, so a result of less-than
	// does not rule out equality.
	EXPECT_TRUE(ZelList_ZelReal_areEqual(one, close));
	EXPECT_TRUE(ZelList_ZelReal_isLessThan(one, close));
	EXPECT_FALSE(ZelList_ZelReal_isLessThan(close, one));
}
