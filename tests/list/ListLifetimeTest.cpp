// Lists own their counted elements: one reference per stored element, taken on
// entry and dropped on exit or when the list is freed. Checked with the heap's
// own counts.
#include "ListTestSupport.h"
#include "ZelList_ZelUrl.h"

#include <gtest/gtest.h>

#include <cstdint>

using namespace list_test;

// Measures who owns list elements by reading reference counts around list calls. A list comes from
// its maker with count 0, so the tests retain it or wrap it in a holder before it can be released
// and freed. Texts wrapped in OwnText stay alive through the test, and others() is 0 while no list
// stores them; bare texts are owned by the lists alone and die with the last reference. The same
// accounting is then applied to refused oversized requests and to URL lists.
TEST(ListLifetime, CreateRetainReleaseFreesTheList)
{
	ZelList_ZelText list = ZelListCreate_ZelText();
	EXPECT_TRUE(ZelHeap_isRegistered(list));
	EXPECT_EQ(refs(list), 0);
	EXPECT_EQ(ZelListGetCount_ZelText(list), 0u);
	EXPECT_EQ(ZelListGetData_ZelText(list), nullptr);
	// Read while the list is still registered, so the check for one less below proves that the
	// release removed the list from the heap's records.
	uint64_t before = ZelHeap_getRegisteredCount();
	ZelList_ZelText_retain(list);
	ZelList_ZelText_release(list);
	EXPECT_EQ(ZelHeap_getRegisteredCount(), before - 1);
	// NULL passes through.
	ZelList_ZelText_retain(nullptr);
	// Releasing NULL must do nothing, just like retaining it.
	ZelList_ZelText_release(nullptr);
}

// The expected strings spell out a module, a line number and a variable name, so they must change
// together with what the makers register. The list parsed from "[]" shows the same entry as
// ZelListCreate_ZelText, not one of its own.
TEST(ListLifetime, EveryMakerRegistersUnderItsModuleLineAndName)
{
	OwnText t("x");
	ZelList_ZelText source = ZelListCreateWithCount_ZelText(2, t);
	HeldTexts holdSource(source);
	struct Case
	{
		ZelList_ZelText list;
		const char *where;
	} cases[] = {
	    {ZelListCreate_ZelText(), "build/type/list/ZelList_ZelText:157 ZelListCreate_ZelText l"},
	    {ZelListCreateWithCount_ZelText(1, t), "build/type/list/ZelList_ZelText:164 ZelListCreateWithCount_ZelText l"},
	    {ZelListCopy_ZelText(source), "build/type/list/ZelList_ZelText:182 ZelListCopy_ZelText newList"},
	    {ZelListSubset_ZelText(source, 1, 1), "build/type/list/ZelList_ZelText:456 ZelListSubset_ZelText newList"},
	    {ZelListRemoveDuplicates_ZelText(source),
	     "build/type/list/ZelList_ZelText:477 ZelListRemoveDuplicates_ZelText newList"},
	    {ZelList_ZelText_makeFromString("[]"), "build/type/list/ZelList_ZelText:157 ZelListCreate_ZelText l"},
	};
	for (const Case &c : cases)
	{
		ASSERT_NE(c.list, nullptr) << c.where;
		EXPECT_EQ(refs(c.list), 0) << c.where;
		EXPECT_EQ(takeMalloc(ZelHeap_describe(c.list)), c.where);
		// A list with count 0 cannot be freed by a release alone. This pair takes it from 0 to 1
		// and back to 0, which frees it along with its element references.
		ZelList_ZelText_retain(c.list);
		ZelList_ZelText_release(c.list);
	}
	// The two slots of source are what remains; the lists released in the loop gave back what they
	// had taken.
	EXPECT_EQ(t.others(), 2);
}

TEST(ListLifetime, CreateWithCountAndCopyTakeOneReferencePerElement)
{
	OwnText t("shared");
	// A count of 0 gives a real, empty list rather than NULL, and t is not retained.
	ZelList_ZelText empty = ZelListCreateWithCount_ZelText(0, t);
	HeldTexts holdEmpty(empty);
	EXPECT_NE(empty, nullptr);
	EXPECT_EQ(ZelListGetCount_ZelText(empty), 0u);
	EXPECT_EQ(t.others(), 0);

	{
		ZelList_ZelText list = ZelListCreateWithCount_ZelText(3, t);
		HeldTexts holdList(list);
		// Three slots with the same text count as 3 references. The copy adds 3 to make 6, losing
		// its last element leaves 5, and the end of the copy's scope brings it back to 3. The
		// original keeps its three elements throughout, so the two lists share texts but not
		// storage.
		EXPECT_EQ(t.others(), 3);
		{
			HeldTexts copy(ZelListCopy_ZelText(list));
			EXPECT_EQ(t.others(), 6);
			ZelListRemoveLastValue_ZelText(copy);
			EXPECT_EQ(ZelListGetCount_ZelText(copy), 2u);
			EXPECT_EQ(ZelListGetCount_ZelText(list), 3u);
			EXPECT_EQ(t.others(), 5);
		}
		EXPECT_EQ(t.others(), 3);
		HeldTexts emptyCopy(ZelListCopy_ZelText(empty));
		EXPECT_NE(emptyCopy.get(), nullptr);
		EXPECT_EQ(ZelListGetCount_ZelText(emptyCopy), 0u);
	}
	EXPECT_EQ(t.others(), 0);
	// A missing list copies to NULL, while the empty list above copies to a new empty list.
	EXPECT_EQ(ZelListCopy_ZelText(nullptr), nullptr);
}

TEST(ListLifetime, SetValueRetainsTheNewBeforeReleasingTheOld)
{
	HeldTexts list(ZelListCreate_ZelText());
	// Not wrapped in OwnText on purpose: the list's references are then the only ones, and a wrong
	// order of release and retain would free the text.
	ZelText only = ZelText_make("only");
	ZelListAppendValue_ZelText(list, only);
	ZelListAppendValue_ZelText(list, only);
	EXPECT_EQ(refs(only), 2);
	// Storing the element already in the slot keeps it alive.
	ZelListSetValue_ZelText(list, only, 2, false);
	EXPECT_EQ(refs(only), 2);
	ZelListRemoveFirstValue_ZelText(list);
	// The count is 1 here. Releasing the old element first would bring it to 0 and free the text
	// just before it is stored again; retaining first goes 1, 2, 1.
	ZelListSetValue_ZelText(list, only, 1, false);
	ASSERT_EQ(refs(only), 1);
	EXPECT_STREQ(ZelListGetValue_ZelText(list, 1), "only");

	OwnText other("other");
	// Replacing the element drops the last reference to only, so that text must not be touched
	// after this call.
	ZelListSetValue_ZelText(list, other, 1, false);
	EXPECT_EQ(other.others(), 1);
	EXPECT_EQ(strings(list), std::vector<std::string>{"other"});
}

TEST(ListLifetime, EditsKeepExactlyOneReferencePerStoredElement)
{
	OwnText a("a"), b("b"), c("c");
	{
		HeldTexts list(ZelListCreate_ZelText());
		ZelListAppendValue_ZelText(list, a);
		ZelListPrependValue_ZelText(list, b);
		// Inserting puts the element at the given position and moves the rest back: [b, a] becomes
		// [b, c, a]. Position 100 lies past the end, so the next insert appends and gives [b, c,
		// a, a].
		ZelListInsertValue_ZelText(list, c, 2);
		ZelListInsertValue_ZelText(list, a, 100);
		EXPECT_EQ(strings(list), (std::vector<std::string>{"b", "c", "a", "a"}));
		EXPECT_EQ(a.others(), 2);
		EXPECT_EQ(b.others(), 1);
		EXPECT_EQ(c.others(), 1);

		// Two elements from position 2 are c and the first a, so both gain one reference from the
		// new list.
		ZelList_ZelText sub = ZelListSubset_ZelText(list, 2, 2);
		ZelList_ZelText_retain(sub);
		EXPECT_EQ(c.others(), 2);
		EXPECT_EQ(a.others(), 3);

		// Valid positions are 1 to 4 here. Neither 0 nor 5 is clamped to a neighbour; both leave
		// the list as it is.
		ZelListRemoveValue_ZelText(list, 0);
		ZelListRemoveValue_ZelText(list, 5);
		EXPECT_EQ(ZelListGetCount_ZelText(list), 4u);
		// Takes out c. Its remaining reference is the one held by sub.
		ZelListRemoveValue_ZelText(list, 2);
		EXPECT_EQ(c.others(), 1);
		ZelListRemoveFirstValue_ZelText(list);
		EXPECT_EQ(b.others(), 0);
		// The list is [a, a] by now. Exchanging and reversing move elements without counting them,
		// so a stays at 3: two slots here and one in sub.
		ZelListExchangeValues_ZelText(list, 1, 2);
		ZelListReverse_ZelText(list);
		EXPECT_EQ(a.others(), 3);
		ZelListRemoveAll_ZelText(list);
		EXPECT_EQ(a.others(), 1);
		// Clearing returns the list to the state of a new one, with no data pointer at all.
		EXPECT_EQ(ZelListGetData_ZelText(list), nullptr);
		// An emptied list can be filled again.
		ZelListAppendValue_ZelText(list, b);
		EXPECT_EQ(b.others(), 1);

		ZelList_ZelText_release(sub);
		EXPECT_EQ(a.others(), 0);
		EXPECT_EQ(c.others(), 0);
	}
	EXPECT_EQ(b.others(), 0);
}

TEST(ListLifetime, SubsetKeepsItsTextsAliveAfterTheSourceIsFreed)
{
	ZelList_ZelText source = ZelListCreate_ZelText();
	ZelList_ZelText_retain(source);
	for (const char *s : {"1", "2", "3"})
		ZelListAppendValue_ZelText(source, ZelText_make(s));
	// A borrowed pointer: reading an element takes no reference. It stays usable after source is
	// freed because sub holds the text.
	ZelText second = ZelListGetValue_ZelText(source, 2);
	ZelList_ZelText sub = ZelListSubset_ZelText(source, 2, 2);
	ZelList_ZelText_retain(sub);
	// One reference from source and one from sub. Freeing source takes away its own and leaves 1.
	EXPECT_EQ(refs(second), 2);
	ZelList_ZelText_release(source);
	EXPECT_EQ(refs(second), 1);
	EXPECT_EQ(strings(sub), (std::vector<std::string>{"2", "3"}));
	ZelList_ZelText_release(sub);
}

TEST(ListLifetime, FreeingAndRemoveAllReleaseFromTheLastToTheFirst)
{
	// The log of freed texts is shared, so it is emptied before each part; older entries would
	// otherwise mix with the expected order.
	freed.clear();
	ZelList_ZelText list = ZelListCreate_ZelText();
	ZelList_ZelText_retain(list);
	for (const char *s : {"first", "second", "third"})
		ZelListAppendValue_ZelText(list, trackedText(s));
	ZelList_ZelText_release(list);
	// The list held the sole reference to these texts, so the order in which they die is the order
	// in which the list lets go of them.
	EXPECT_EQ(freed, (std::vector<std::string>{"third", "second", "first"}));

	freed.clear();
	HeldTexts again(ZelListCreate_ZelText());
	for (const char *s : {"x", "y"})
		ZelListAppendValue_ZelText(again, trackedText(s));
	// The list itself survives here, so the order cannot come from freeing the list.
	ZelListRemoveAll_ZelText(again);
	EXPECT_EQ(freed, (std::vector<std::string>{"y", "x"}));
	EXPECT_EQ(ZelListGetCount_ZelText(again), 0u);
}

TEST(ListLifetime, NullListsTakeNoReferenceOnWhatTheyAreGiven)
{
	OwnText t("t");
	ZelListAppendValue_ZelText(nullptr, t);
	ZelListPrependValue_ZelText(nullptr, t);
	ZelListInsertValue_ZelText(nullptr, t, 1);
	// Even with grow true there is no list to grow, so the text is not retained.
	ZelListSetValue_ZelText(nullptr, t, 1, true);
	EXPECT_EQ(t.others(), 0);
	ZelListRemoveAll_ZelText(nullptr);
	ZelListDestroy_ZelText(nullptr);

	// An empty list with grow false stores nothing and takes nothing.
	HeldTexts list(ZelListCreate_ZelText());
	ZelListSetValue_ZelText(list, t, 1, false);
	EXPECT_EQ(ZelListGetCount_ZelText(list), 0u);
	EXPECT_EQ(t.others(), 0);
}

TEST(ListLifetime, GrowthSlotsHoldNoReference)
{
	OwnText t("fourth");
	{
		HeldTexts list(ZelListCreate_ZelText());
		ZelListSetValue_ZelText(list, t, 4, true);
		// Positions 1 to 3 are filled with NULL to reach position 4. Just the one stored text is
		// counted.
		EXPECT_EQ(strings(list), (std::vector<std::string>{"(null)", "(null)", "(null)", "fourth"}));
		EXPECT_EQ(t.others(), 1);
	}
	EXPECT_EQ(t.others(), 0);
}

// Sizes whose storage would not fit the address space (here: whose byte size
// wraps around 2^64 to a small number) leave the list alone instead of writing
// past a small allocation.
TEST(ListLifetime, HugeCountsAndIndicesDoNothing)
{
	OwnText t("t");
	// With 8-byte elements, 2^61 of them need 2^64 bytes, which wraps to 0, and one more wraps to
	// 8. The largest count wraps to 2^64 - 8. A size check made after multiplying would miss the
	// first two.
	for (uint64_t count : {uint64_t(1) << 61, (uint64_t(1) << 61) + 1, uint64_t(1) << 63, UINT64_MAX})
	{
		HeldTexts texts(ZelListCreateWithCount_ZelText(count, t));
		EXPECT_EQ(ZelListGetCount_ZelText(texts), 0u) << count;
		EXPECT_EQ(t.others(), 0) << count;
		HeldIntegers numbers(ZelListCreateWithCount_ZelInteger(count, 7));
		EXPECT_EQ(ZelListGetCount_ZelInteger(numbers), 0u) << count;
	}
	HeldTexts list(ZelListCreateWithCount_ZelText(2, t));
	for (uint64_t index : {uint64_t(1) << 61, (uint64_t(1) << 61) + 1, uint64_t(1) << 63, UINT64_MAX})
	{
		// Growing is allowed here, yet the refused index must leave both old elements and their
		// references untouched.
		ZelListSetValue_ZelText(list, t, index, true);
		EXPECT_EQ(ZelListGetCount_ZelText(list), 2u) << index;
		EXPECT_EQ(t.others(), 2) << index;
	}
}

// URLs are counted through the URL type's own functions; the default of an
// empty URL list is a new empty URL on every read, owned by nobody.
TEST(ListLifetime, UrlListsCountThroughTheUrlFunctions)
{
	json_object *json = json_object_new_string("http://example.com/a");
	ZelUrl url = ZelUrl_makeFromJson(json);
	json_object_put(json);
	ZelRetain(url);
	{
		ZelList_ZelUrl list = ZelListCreateWithCount_ZelUrl(2, url);
		ZelList_ZelUrl_retain(list);
		// The test's reference plus two slots make 3. The copy raises it to 5 and gives back 2,
		// removing one element leaves 2, and freeing the list leaves 1.
		EXPECT_EQ(refs(url), 3);
		ZelList_ZelUrl copy = ZelListCopy_ZelUrl(list);
		ZelList_ZelUrl_retain(copy);
		EXPECT_EQ(refs(url), 5);
		EXPECT_TRUE(ZelList_ZelUrl_areEqual(list, copy));
		ZelList_ZelUrl_release(copy);
		ZelListRemoveLastValue_ZelUrl(list);
		EXPECT_EQ(refs(url), 2);
		ZelList_ZelUrl_release(list);
	}
	EXPECT_EQ(refs(url), 1);
	ZelRelease(url);

	ZelList_ZelUrl empty = ZelListCreate_ZelUrl();
	ZelList_ZelUrl_retain(empty);
	ZelUrl first = ZelListGetValue_ZelUrl(empty, 1), second = ZelListGetValue_ZelUrl(empty, 1);
	ASSERT_NE(first, nullptr);
	EXPECT_NE(first, second);
	EXPECT_STREQ(first, "");
	EXPECT_EQ(refs(first), 0);
	// Nobody owns the two default URLs, so retaining and then releasing is what frees them.
	for (ZelUrl u : {first, second})
	{
		ZelRetain(u);
		ZelRelease(u);
	}
	ZelList_ZelUrl_release(empty);
}
