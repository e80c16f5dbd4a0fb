// The one implementation behind every list module, and the macros that
// instantiate it for an element type. Only ZelListInstances.cpp (and tests
// that need the random-source seam) include this header.
//
// One line per element type in ZelListInstances.cpp:
//
//     ZEL_LIST_INSTANCE(ZelText, heap) ZEL_LIST_COMPARABLE(ZelText)
//
// The counting mode is one of
//   heap       the list calls ZelRetain/ZelRelease on the element itself,
//   functions  the list calls T_retain/T_release with the element by value,
//   none       the list never counts.
// ZEL_LIST_COMPARABLE adds sorting, duplicate removal and list comparison
// (needs T_areEqual and T_isLessThan); ZEL_LIST_INTERPROCESS adds the
// interprocess forms (needs T_getInterprocessJson).
//
// The list record is the growable element array itself: begin, end and end of
// capacity. Sizes are checked before every allocation: a count whose storage
// does not fit the address space leaves the list as it was instead of wrapping
// to a small allocation.
#pragma once

#include "ZelHeap.h"
#include "ZelList.h"

#include <json-c/json.h>

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <type_traits>

namespace zel_list
{

// Draws a number uniformly from minimum to maximum inclusive.
using RandomSource = int64_t (*)(int64_t minimum, int64_t maximum);

// The draws of ZelListShuffle_*: ZelInteger_random unless a test installed
// its own (seeded) source; NULL restores the default.
int64_t random(int64_t minimum, int64_t maximum);
void setRandomSourceForTesting(RandomSource source);

// Line numbers and pointer names under which the list makers register their
// lists; together with the module name they identify a list's maker in heap
// diagnostics.
enum RegistrationLine : unsigned int
{
	createLine = 157,
	createWithCountLine = 164,
	copyLine = 182,
	subsetLine = 456,
	removeDuplicatesLine = 477,
};

// All operations on one element type's lists, written once against a Traits struct that supplies
// the element and handle types, the counting hooks, the JSON and summary functions and the names
// used for registration. Every method is static and works on a handle, which is a pointer to a
// Record. Indexes passed in by callers are 1-based with type uint64_t, except in subset, which
// takes signed positions; methods taking a Record use 0-based slots. Methods that add or copy
// elements take a reference on each for the list, and those that drop or overwrite elements give
// it back.
template <typename Traits> class List
{
  public:
	using T = typename Traits::Element;
	using Handle = typename Traits::Handle;

	// Elements are moved with memcpy and memmove, and storage is freed without running
	// destructors. A type with its own copy constructor or destructor would miss those calls, so
	// the build stops here instead.
	static_assert(std::is_trivially_copyable_v<T>, "list elements are moved bit for bit");

	// The largest element count whose storage size fits a ptrdiff_t.
	static constexpr uint64_t maxCount = uint64_t(PTRDIFF_MAX) / sizeof(T);

	struct Record
	{
		// The order begin ≤ end ≤ capacity holds at all times. A list of 3 elements with room for
		// 4 has end at begin + 3 and capacity at begin + 4. All three are NULL until storage is
		// first needed, which is how calloc leaves a new record, so NULL pointers mean an empty
		// list with no room.
		T *begin;
		T *end;
		T *capacity;
	};

	// A handle is the record's own address under another type, so the conversion costs nothing and
	// NULL stays NULL. The const is cast away because handles may be pointers to const while the
	// list behind them is still changed. Callers test for NULL before they use the result.
	static Record *record(Handle list) { return const_cast<Record *>(reinterpret_cast<const Record *>(list)); }
	static Handle handle(Record *r) { return reinterpret_cast<Handle>(r); }

	// Gives 0 for a NULL handle as well as for an empty list. Many methods below rely on this: one
	// test for a zero count covers both cases before they touch the record.
	static uint64_t count(Handle list)
	{
		Record *r = record(list);
		return r ? uint64_t(r->end - r->begin) : 0;
	}

	// 0-based slot of a 1-based index clamped into a non-empty list: 0 reads
	// the first element, past the end the last.
	static uint64_t clampedSlot(uint64_t n, uint64_t index)
	{
		// With n = 5, index 0 and index 1 both give slot 0, index 5 gives slot 4 and index 9 also
		// gives slot 4. The caller must have ruled out n = 0, since n - 1 would then wrap to a
		// huge slot.
		if (index == 0)
			return 0;
		if (index > n)
			return n - 1;
		return index - 1;
	}

	// ---- Storage -----------------------------------------------------

	static Record *allocateRecord() { return static_cast<Record *>(calloc(1, sizeof(Record))); }

	// Makes room for at least `needed` elements; false (list unchanged) when
	// that many cannot be held.
	static bool reserve(Record *r, uint64_t needed)
	{
		// For a list without storage all three pointers are NULL and both differences come out as
		// 0, so the first growth needs no special path.
		T *old = r->begin;
		uint64_t n = uint64_t(r->end - old);
		uint64_t capacity = uint64_t(r->capacity - old);
		if (needed <= capacity)
			return true;
		// This test comes before any multiplication by sizeof(T), so the byte count passed to
		// malloc cannot wrap.
		if (needed > maxCount)
			return false;
		// Doubling keeps the cost of repeated appends constant on average. Above half of maxCount
		// the capacity goes straight to maxCount, since doubling would pass the limit. A list with
		// room for 4 that needs a fifth slot grows to 8; one that needs 20 slots at once gets
		// exactly 20, because 8 is too few.
		uint64_t grown = capacity > maxCount / 2 ? maxCount : capacity * 2;
		if (grown < needed)
			grown = needed;
		// Zero capacity doubles to zero, so the first append would ask for a single slot and the
		// next few would each reallocate. Starting with 4 slots avoids that.
		if (grown < 4)
			grown = 4;
		// The record is not touched until the new storage exists, so a failed malloc leaves the
		// old elements and all three pointers valid.
		T *storage = static_cast<T *>(malloc(grown * sizeof(T)));
		if (!storage)
			return false;
		// An empty list may have a NULL begin, which must not be passed to memcpy even for zero
		// bytes. The elements move without being retained or released, since the list holds the
		// same references as before.
		if (n)
			memcpy(static_cast<void *>(storage), old, n * sizeof(T));
		// From here on, pointers into the old storage are dead, including one obtained earlier
		// from data(). Code that calls reserve must read begin and end again afterwards.
		free(static_cast<void *>(old));
		r->begin = storage;
		r->end = storage + n;
		r->capacity = storage + grown;
		return true;
	}

	// Allocates storage for exactly `n` elements in a new record; false when
	// that many cannot be held.
	static bool allocateExactly(Record *r, uint64_t n)
	{
		// No storage is allocated for zero elements; the record keeps its NULL pointers and still
		// counts as a valid empty list.
		if (n == 0)
			return true;
		if (n > maxCount)
			return false;
		T *storage = static_cast<T *>(malloc(n * sizeof(T)));
		if (!storage)
			return false;
		// The record's pointers are overwritten without freeing anything, so the record must be
		// fresh from allocateRecord. The end stays at begin: the caller fills the slots and then
		// moves end itself. There is no spare room, so the first append to a copy of 3 elements
		// reallocates, to 6 slots.
		r->begin = storage;
		r->end = storage;
		r->capacity = storage + n;
		return true;
	}

	// Hands the record to the heap's bookkeeping with the type's ZelListDestroy function as its
	// deallocator. Each method that makes a new record must call this before returning the handle,
	// because the handle is later passed to ZelRetain and ZelRelease. The line, function and
	// pointer name serve to identify the maker.
	static void registerList(Record *r, unsigned int line, const char *function, const char *pointerName)
	{
		ZelRegisterF(r, Traits::deallocate, Traits::file, line, function, pointerName);
	}

	// Exchanges two elements bit for bit, leaving reference counts alone because both stay in the
	// list. The two slots must differ, since memcpy does not allow its source and target to
	// overlap; each caller makes sure of this before the call.
	static void swapElements(T *a, T *b)
	{
		T t;
		memcpy(static_cast<void *>(&t), a, sizeof(T));
		memcpy(static_cast<void *>(a), b, sizeof(T));
		memcpy(static_cast<void *>(b), &t, sizeof(T));
	}

	// ---- Lifetime ----------------------------------------------------

	static Handle create()
	{
		Record *r = allocateRecord();
		registerList(r, createLine, Traits::createName, "l");
		return handle(r);
	}

	// Makes a list of n copies of one value. For a counted type the list takes n references, one
	// per slot, so that removing the slots one by one later gives back exactly as many as were
	// taken.
	static Handle createWithCount(uint64_t n, T value)
	{
		Record *r = allocateRecord();
		// A count that storage cannot hold gives an empty list.
		if (allocateExactly(r, n))
		{
			for (uint64_t i = 0; i < n; ++i)
				memcpy(static_cast<void *>(r->begin + i), &value, sizeof(T));
			r->end = r->begin + n;
		}
		registerList(r, createWithCountLine, Traits::createWithCountName, "l");
		// The loop runs over the slots actually filled. If the storage could not be allocated,
		// begin equals end and no reference is taken for elements the list does not hold.
		if constexpr (Traits::counted)
			for (T *e = r->begin; e != r->end; ++e)
				Traits::retain(value);
		return handle(r);
	}

	// Makes a new list with the same elements; the elements themselves are shared, not duplicated.
	// A NULL list gives NULL, while an empty list gives a new empty list. If the storage cannot be
	// allocated the result is an empty list, so a caller that must notice this has to compare the
	// counts.
	static Handle copy(Handle list)
	{
		Record *source = record(list);
		if (!source)
			return nullptr;
		uint64_t n = count(list);
		Record *r = allocateRecord();
		if (allocateExactly(r, n) && n)
		{
			memcpy(static_cast<void *>(r->begin), source->begin, n * sizeof(T));
			r->end = r->begin + n;
		}
		registerList(r, copyLine, Traits::copyName, "newList");
		retainAll(r);
		return handle(r);
	}

	// Takes one reference for each element between begin and end. It is meant for records filled
	// by memcpy, which copies the bits but not the ownership, so it must run once and after end
	// has been set. For uncounted types the body compiles to nothing.
	static void retainAll(Record *r)
	{
		if constexpr (Traits::counted)
			for (T *e = r->begin; e != r->end; ++e)
				Traits::retain(*e);
	}

	// The deallocator given to the heap by registerList, hence the untyped parameter. It gives
	// back the element references first, while the storage holding them still exists, then frees
	// the storage and last the record that points to it.
	static void destroy(void *pointer)
	{
		Record *r = static_cast<Record *>(pointer);
		if (!r)
			return;
		// Uncounted elements need no release, so the one-by-one removal is skipped and the storage
		// is freed at once.
		if constexpr (Traits::counted)
			removeAll(handle(r));
		free(static_cast<void *>(r->begin));
		free(r);
	}

	// ---- Reading and writing -------------------------------------------

	static T *data(Handle list)
	{
		// Returns the list's own storage, not a copy, and NULL for an empty list even if it has
		// spare capacity. The pointer holds until the list grows or is destroyed. Elements written
		// through it bypass the reference counting in setValue.
		Record *r = record(list);
		return r && r->end != r->begin ? r->begin : nullptr;
	}

	// Reads an element without retaining it; the list keeps its own reference. An index outside
	// the list is clamped, so in a list of 3 elements index 0 reads the first and index 10 the
	// third.
	static T getValue(Handle list, uint64_t index)
	{
		uint64_t n = count(list);
		// There is no element to clamp to, so the result is whatever the element type's
		// makeFromJson gives for a NULL object. A missing or JSON null entry in makeFromJson below
		// ends in the same value.
		if (n == 0)
			return Traits::makeFromJson(nullptr);
		return record(list)->begin[clampedSlot(n, index)];
	}

	// Replaces the element at a 1-based index. Without grow, an index past the end overwrites the
	// last element, and an empty list stays empty. With grow, the list is extended to reach the
	// index.
	static void setValue(Handle list, T value, uint64_t index, bool grow)
	{
		Record *r = record(list);
		if (!r)
			return;
		uint64_t n = count(list);
		// Index 0 stands for the first slot here too, so with grow set, writing index 0 or 1 to an
		// empty list gives a list of one element.
		uint64_t p = index == 0 ? 0 : index - 1;
		if (grow && p >= n)
		{
			// Grow to p + 1 elements; the new slots are zero and hold no
			// reference. An index beyond what storage can hold does nothing.
			if (p >= maxCount || !reserve(r, p + 1))
				return;
			// With 3 elements and index 6, p is 5: slots 3 to 5 are cleared, the count becomes 6
			// and the value goes into slot 5, leaving slots 3 and 4 zero. Those zero elements
			// later pass through retain and release like others, for instance in copy and
			// removeAll, so a counted type's functions have to accept an all-zero element.
			memset(static_cast<void *>(r->end), 0, (p + 1 - n) * sizeof(T));
			r->end = r->begin + p + 1;
			memcpy(static_cast<void *>(r->begin + p), &value, sizeof(T));
			Traits::retain(value);
			return;
		}
		if (n == 0)
			return;
		T *slot = r->begin + clampedSlot(n, index);
		// The old element is kept aside and released last. If the new value is the same object and
		// the list held its last reference, releasing first would destroy it before it could be
		// retained.
		T old = *slot;
		memcpy(static_cast<void *>(slot), &value, sizeof(T));
		Traits::retain(value);
		Traits::release(old);
	}

	// Puts `value` at 0-based slot `p` (0 ≤ p ≤ count), moving the later
	// elements up; takes the list's reference on it.
	static void insertAt(Record *r, T value, uint64_t p)
	{
		// Reserving comes before retaining: if there is no room, the method returns with the list
		// unchanged and no reference taken. The value is passed by value, so it remains usable
		// even if it was read from this list and reserve has just freed the old storage.
		uint64_t n = uint64_t(r->end - r->begin);
		if (!reserve(r, n + 1))
			return;
		Traits::retain(value);
		// The regions overlap, so this has to be memmove. With 4 elements and p = 1, the three
		// elements in slots 1 to 3 move to 2 to 4. With p equal to the count, as in append,
		// nothing moves.
		memmove(static_cast<void *>(r->begin + p + 1), r->begin + p, (n - p) * sizeof(T));
		memcpy(static_cast<void *>(r->begin + p), &value, sizeof(T));
		++r->end;
	}

	static void append(Handle list, T value)
	{
		if (Record *r = record(list))
			insertAt(r, value, count(list));
	}

	static void prepend(Handle list, T value)
	{
		if (Record *r = record(list))
			insertAt(r, value, 0);
	}

	static void insert(Handle list, T value, uint64_t index)
	{
		Record *r = record(list);
		if (!r)
			return;
		uint64_t n = count(list);
		// The value ends up at the given 1-based position, in front of the element that was there.
		// In a list of 3, index 0 and 1 insert at the front, index 3 inserts before the third
		// element, and index 4 or more appends.
		insertAt(r, value, index > n ? n : (index == 0 ? 0 : index - 1));
	}

	template <typename Block> static void forEach(Handle list, const Block &block)
	{
		Record *r = record(list);
		if (!r)
			return;
		// The block returns false to stop early. Both bounds are read once before the first call,
		// so the block must not add or remove elements: growth could free the storage being
		// walked, and a removal would leave the saved end too far on.
		for (T *e = r->begin, *end = r->end; e != end; ++e)
			if (!block(*e))
				return;
	}

	// ---- Rearranging and removing --------------------------------------

	static void exchange(Handle list, uint64_t index1, uint64_t index2)
	{
		uint64_t n = count(list);
		if (n == 0)
			return;
		T *begin = record(list)->begin;
		// Both indexes are clamped separately. In a list of 4, indexes 0 and 9 swap the first and
		// last elements, while indexes 4 and 9 name the same slot and nothing happens.
		uint64_t a = clampedSlot(n, index1), b = clampedSlot(n, index2);
		if (a != b)
			swapElements(begin + a, begin + b);
	}

	// A Fisher-Yates shuffle from the front that can stop early. Each step fixes position i by
	// swapping in an element drawn from i to the end, so positions already done are not drawn
	// again. An amount of 1 shuffles the whole list, and 0 leaves it as it is.
	static void shuffle(Handle list, double amount)
	{
		uint64_t n = count(list);
		if (n == 0)
			return;
		// The test is written as a negation because every comparison with NaN is false; amount <=
		// 0 would let NaN through.
		if (!(amount > 0))
			amount = 0; // also NaN
		if (amount > 1)
			amount = 1;
		double limit = double(n) * amount;
		T *begin = record(list)->begin;
		// With 10 elements and an amount of 0.25 the limit is 2.5, so positions 0, 1 and 2 are
		// drawn for. The elements they swap with can lie anywhere behind them, so more than three
		// elements may move. The extra test i < n matters for huge counts, where the conversion to
		// double can round the limit above n.
		for (uint64_t i = 0; double(i) < limit && i < n; ++i)
		{
			// The range includes i itself, so an element may stay in place; leaving it out would
			// make some orders impossible. The result is compared with i as a signed number first,
			// so a negative draw becomes i before any conversion to unsigned.
			int64_t drawn = random(int64_t(i), int64_t(n - 1));
			// Whatever the source gives, only positions i to n - 1 are used.
			uint64_t j = drawn < int64_t(i) ? i : (uint64_t(drawn) > n - 1 ? n - 1 : uint64_t(drawn));
			if (j != i)
				swapElements(begin + i, begin + j);
		}
	}

	static void reverse(Handle list)
	{
		uint64_t n = count(list);
		// Besides saving work, this keeps the code from computing end - 1 for a list that has no
		// storage.
		if (n < 2)
			return;
		T *lo = record(list)->begin, *hi = record(list)->end - 1;
		// The two pointers walk towards each other and stop when they meet or cross. With an odd
		// count the middle element stays put; with 5 elements two swaps are made.
		for (; lo < hi; ++lo, --hi)
			swapElements(lo, hi);
	}

	// Makes a new list from length elements beginning at 1-based position start. The result is
	// NULL, not an empty list, when the source is NULL or empty, or when the window covers none of
	// its positions, as with a length of 0 or less.
	static Handle subset(Handle list, int64_t start, int64_t length)
	{
		uint64_t n = count(list);
		if (n == 0)
			return nullptr;
		// The window start .. start + length - 1, computed without overflow
		// and cut to the positions that exist.
		__int128 last = __int128(start) + length - 1;
		if (last > __int128(n))
			last = n;
		// Positions before the list use up part of the length instead of shifting the window. With
		// 5 elements, start -1 and length 4 cover positions -1 to 2, so the result holds elements
		// 1 and 2. Start 4 with length 10 is cut to positions 4 and 5.
		__int128 first = start < 1 ? 1 : start;
		if (first > last)
			return nullptr;
		// After the cuts, 1 ≤ first ≤ last ≤ n holds, so both values fit 64 bits again. For start
		// 2 and length 3, from is 1 and m is 3: slots 1 to 3 are copied.
		uint64_t from = uint64_t(first) - 1, m = uint64_t(last - first) + 1;
		Record *r = allocateRecord();
		if (allocateExactly(r, m))
		{
			memcpy(static_cast<void *>(r->begin), record(list)->begin + from, m * sizeof(T));
			r->end = r->begin + m;
		}
		registerList(r, subsetLine, Traits::subsetName, "newList");
		retainAll(r);
		return handle(r);
	}

	// Removes the element at 0-based slot p, which must be below the count, and gives back the
	// list's reference on it. Later elements move down by one and keep their order. The capacity
	// stays as it is, so removing elements does not return storage.
	static void removeAt(Record *r, uint64_t p)
	{
		T removed = r->begin[p];
		Traits::release(removed);
		uint64_t n = uint64_t(r->end - r->begin);
		// With 4 elements and p = 1, the two elements in slots 2 and 3 move down. For the last
		// slot the length is zero and nothing moves.
		memmove(static_cast<void *>(r->begin + p), r->begin + p + 1, (n - p - 1) * sizeof(T));
		--r->end;
	}

	static void removeFirst(Handle list)
	{
		if (count(list))
			removeAt(record(list), 0);
	}

	static void removeLast(Handle list)
	{
		if (uint64_t n = count(list))
			removeAt(record(list), n - 1);
	}

	static void removeAll(Handle list)
	{
		if (!list)
			return;
		// Elements are taken from the end, where a removal moves nothing, so clearing takes time
		// proportional to the count; from the front each step would shift the rest. The storage is
		// kept for reuse and destroy frees it.
		while (count(list) != 0)
			removeLast(list);
	}

	// Unlike getValue and setValue, this does not clamp the index: 0 or a position past the end
	// removes nothing, so a wrong index cannot cost the list its first or last element.
	static void removeValue(Handle list, uint64_t index)
	{
		uint64_t n = count(list);
		if (index == 0 || index > n)
			return;
		removeAt(record(list), index - 1);
	}

	// ---- JSON, text and summary ----------------------------------------

	static Handle makeFromJson(json_object *json)
	{
		// A NULL object gives a NULL list, while JSON that is not an array gives an empty one.
		// json-c represents a JSON null as a NULL pointer, so that takes the first path.
		if (!json)
			return nullptr;
		Handle list = create();
		if (json_object_get_type(json) != json_type_array)
			return list;
		// Null entries are not skipped: json-c returns NULL for them and the element type's
		// makeFromJson decides what they become. The list therefore keeps the array's length and
		// positions as long as storage can be had.
		size_t length = json_object_array_length(json);
		for (size_t i = 0; i < length; ++i)
			append(list, Traits::makeFromJson(json_object_array_get_idx(json, i)));
		return list;
	}

	// The inverse of makeFromJson, with NULL for a NULL list. The caller owns the returned array,
	// and the array owns the element objects, since json_object_array_add takes over the reference
	// passed to it.
	static json_object *getJson(Handle list)
	{
		if (!list)
			return nullptr;
		json_object *array = json_object_new_array();
		uint64_t n = count(list);
		for (uint64_t i = 1; i <= n; ++i)
			json_object_array_add(array, Traits::getJson(getValue(list, i)));
		return array;
	}

	// Parses the text and builds the list from it. NULL text and text that cannot be parsed both
	// leave json NULL, so the result is a NULL list. The parsed object belongs to this method and
	// is dropped after the list is built; json_object_put accepts NULL.
	static Handle makeFromString(const char *text)
	{
		json_object *json = text ? json_tokener_parse(text) : nullptr;
		Handle list = makeFromJson(json);
		json_object_put(json);
		return list;
	}

	// Turns a JSON object into text and uses up the caller's reference to it. The text json-c
	// returns is owned by the object, so it has to be duplicated before the object is dropped. The
	// caller frees the result. The flag 0 asks for plain output without added spacing.
	static char *print(json_object *json)
	{
		char *text = strdup(json_object_to_json_string_ext(json, 0));
		json_object_put(json);
		return text;
	}

	// A NULL list gives the text "null", which is what json-c prints for a NULL object, and
	// makeFromString turns that back into a NULL list. An empty list gives "[]".
	static char *getString(Handle list) { return print(getJson(list)); }

	// Limits for getSummary. Whichever is reached first ends the list; the byte limit counts the
	// element summaries alone, without the surrounding tags.
	static constexpr uint64_t summaryMaxItems = 20;
	static constexpr size_t summaryMaxBytes = 400;

	// Builds a short HTML list describing the first elements. NULL and empty lists share one text.
	// The result comes from strdup, so the caller frees it.
	static char *getSummary(Handle list)
	{
		uint64_t n = count(list);
		if (n == 0)
			return strdup("Empty list");
		std::string text = "List containing " + std::to_string(n) + (n == 1 ? " item: <ul>" : " items: <ul>");
		size_t total = 0;
		uint64_t k = 1;
		for (;; ++k)
		{
			// The element's summary is a heap string owned by this loop. It is copied into a
			// std::string and freed at once, and a NULL summary counts as empty text.
			char *summary = Traits::getSummary(getValue(list, k));
			std::string element = summary ? summary : "";
			free(summary);
			// An empty summary or one made of spaces alone would show as a blank entry, so a
			// non-breaking space keeps its line visible.
			if (element.find_first_not_of(' ') == std::string::npos)
				text += "<li>&nbsp;</li>";
			else
				text += "<li>" + element + "</li>";
			// This test precedes the byte limit, so a list whose last element has just been
			// written ends here with k equal to n and gets no ellipsis.
			if (k == n || k == summaryMaxItems)
				break;
			// The size is added after the element was written, so the one that passes the limit is
			// still shown in full. With summaries of 150 bytes the totals are 150, 300 and 450,
			// and the loop stops after the third.
			total += element.size();
			if (total > summaryMaxBytes)
				break;
		}
		// Either limit leaves k below n if elements remain, and the ellipsis says so. A list of 25
		// short elements shows 20 entries and the ellipsis; a list of exactly 20 shows no
		// ellipsis.
		if (k < n)
			text += "<li>\u2026</li>";
		text += "</ul>";
		return strdup(text.c_str());
	}
};

// The operations of lists whose element type is ordered.
template <typename Traits, typename Compare> class OrderedList
{
  public:
	using L = List<Traits>;
	using T = typename L::T;
	using Handle = typename L::Handle;

	// Heap sort: in place, O(n log n) comparisons, and every position it
	// touches is computed from the count alone, so an element order that is
	// not a strict weak ordering (NaN, partial orders) cannot lead it out of
	// the list's bounds.
	static void sort(Handle list)
	{
		uint64_t n = L::count(list);
		if (n < 2)
			return;
		// First phase: builds a heap in which no parent is less than its children. Slots from n /
		// 2 on have no children, so sifting starts just below them and runs down to the root. The
		// decrement sits in the condition because an unsigned i cannot go below zero to end the
		// loop.
		T *a = L::record(list)->begin;
		for (uint64_t i = n / 2; i-- > 0;)
			siftDown(a, i, n);
		// Second phase: the root is the largest remaining element and is swapped behind the
		// shrinking heap, whose new root is then sifted down. For 3, 1, 2 the first swap gives 2,
		// 1, 3 and the second 1, 2, 3. Equal elements may change their relative order, so the sort
		// is not stable.
		for (uint64_t end = n - 1; end > 0; --end)
		{
			L::swapElements(a, a + end);
			siftDown(a, 0, end);
		}
	}

	// Restores the heap order below root within the first n slots, assuming both subtrees are
	// already in order. Slots from n on hold sorted elements and are not touched.
	static void siftDown(T *a, uint64_t root, uint64_t n)
	{
		for (;;)
		{
			// The children of slot r are 2r + 1 and 2r + 2; for root 1 they are slots 3 and 4. The
			// sum cannot overflow, since root is below a count limited by maxCount.
			uint64_t child = 2 * root + 1;
			if (child >= n)
				return;
			// Picks the larger child, because the one that moves up becomes the parent of the
			// other. The bound test must come first: with an even n the last parent has one child,
			// and a[child + 1] would lie outside the heap.
			if (child + 1 < n && Compare::isLessThan(a[child], a[child + 1]))
				++child;
			if (!Compare::isLessThan(a[root], a[child]))
				return;
			L::swapElements(a + root, a + child);
			root = child;
		}
	}

	// Two lists are equal if they have the same length and equal elements at each position. The
	// same handle, or two NULLs, is equal at once without comparing elements, so a list equals
	// itself even if it holds an element that does not, such as NaN. A NULL list and an empty one
	// differ.
	static bool areEqual(Handle a, Handle b)
	{
		if (a == b)
			return true;
		if (!a || !b)
			return false;
		uint64_t n = L::count(a);
		if (n != L::count(b))
			return false;
		const T *x = L::record(a)->begin, *y = L::record(b)->begin;
		for (uint64_t i = 0; i < n; ++i)
			if (!Compare::areEqual(x[i], y[i]))
				return false;
		return true;
	}

	// Orders lists by length first and compares elements only between lists of the same length, so
	// a list holding 9 is less than one holding 1 and 2. NULL comes before every list, including
	// an empty one, and is not less than another NULL.
	static bool isLessThan(Handle a, Handle b)
	{
		if (!a || !b)
			return !a && b;
		uint64_t n = L::count(a), m = L::count(b);
		if (n != m)
			return n < m;
		const T *x = L::record(a)->begin, *y = L::record(b)->begin;
		for (uint64_t i = 0; i < n; ++i)
		{
			// The first position where one element is less than the other decides. For 1, 5
			// against 1, 7 the first position is a tie and the second gives true. Both directions
			// are tested because isLessThan alone cannot tell equal from greater.
			if (Compare::isLessThan(x[i], y[i]))
				return true;
			if (Compare::isLessThan(y[i], x[i]))
				return false;
		}
		return false;
	}

	// The first occurrence of each value, in order; a candidate is compared
	// only with the values already kept.
	static Handle removeDuplicates(Handle list)
	{
		// Returns a new list and leaves the source unchanged; a NULL or empty source gives NULL.
		// For 2, 1, 2, 3, 1 the result is 2, 1, 3. With all values distinct the number of
		// comparisons grows with the square of the count.
		uint64_t n = L::count(list);
		if (n == 0)
			return nullptr;
		typename L::Record *r = L::allocateRecord();
		L::registerList(r, removeDuplicatesLine, Traits::removeDuplicatesName, "newList");
		const T *source = L::record(list)->begin;
		for (uint64_t i = 0; i < n; ++i)
		{
			bool seen = false;
			// The start is read from the record again for each candidate, because the reserve call
			// below may have moved the kept elements to new storage.
			for (T *kept = r->begin; kept != r->end && !seen; ++kept)
				seen = Compare::areEqual(source[i], *kept);
			// The test for a duplicate comes first, so no room is reserved for values that are not
			// kept. A value for which no room can be made is left out and the loop goes on.
			if (seen || !L::reserve(r, uint64_t(r->end - r->begin) + 1))
				continue;
			memcpy(static_cast<void *>(r->end), source + i, sizeof(T));
			++r->end;
		}
		// The elements were copied bit for bit without taking references. One pass at the end
		// takes one for each kept element, and the duplicates left out get none.
		L::retainAll(r);
		return L::handle(r);
	}
};

// The interprocess forms of a list: the same array layout as List::getJson, but with each element
// converted by the type's interprocess function, supplied through the Interprocess parameter.
template <typename Traits, typename Interprocess> class InterprocessList
{
  public:
	using L = List<Traits>;
	using Handle = typename L::Handle;

	// Unlike List::getJson, a NULL list gives an empty array here, not NULL, because the count of
	// a NULL list is 0 and the loop adds nothing. The string form of a NULL list is therefore "[]"
	// and not "null".
	static json_object *getJson(Handle list)
	{
		json_object *array = json_object_new_array();
		uint64_t n = L::count(list);
		for (uint64_t i = 1; i <= n; ++i)
			json_object_array_add(array, Interprocess::getJson(L::getValue(list, i)));
		return array;
	}

	static char *getString(Handle list) { return L::print(getJson(list)); }
};

} // namespace zel_list

// ---- Instantiation macros ---------------------------------------------

#define ZEL_LIST_COUNTING_none(T)                                                                                      \
	static constexpr bool counted = false;                                                                             \
	static void retain(T) {}                                                                                           \
	static void release(T) {}

// For elements that are themselves pointers to heap-registered objects. The cast to const void *
// needs a pointer type, so an element passed as a struct must use the functions mode instead.
#define ZEL_LIST_COUNTING_heap(T)                                                                                      \
	static constexpr bool counted = true;                                                                              \
	static void retain(T value)                                                                                        \
	{                                                                                                                  \
		ZelRetain((const void *)value);                                                                                \
	}                                                                                                                  \
	static void release(T value)                                                                                       \
	{                                                                                                                  \
		ZelRelease((const void *)value);                                                                               \
	}

// Leaves the counting to the element type's own functions, which suits a struct whose counted
// pointers are among its fields. T_retain and T_release must be declared before the macro is used.
#define ZEL_LIST_COUNTING_functions(T)                                                                                 \
	static constexpr bool counted = true;                                                                              \
	static void retain(T value)                                                                                        \
	{                                                                                                                  \
		T##_retain(value);                                                                                             \
	}                                                                                                                  \
	static void release(T value)                                                                                       \
	{                                                                                                                  \
		T##_release(value);                                                                                            \
	}

// Generates a Traits struct and the public functions, each a thin call into List.
// ZEL_LIST_INSTANCE(ZelText, heap) yields ZelListCreate_ZelText and so on, and the second argument
// is pasted onto ZEL_LIST_COUNTING_ to choose the hooks. The type's list header must come first,
// since Traits takes the address of ZelListDestroy_T before its definition. Use it at global
// scope, as it opens a namespace. ZelList_T_retain and ZelList_T_release count the list itself,
// not its elements. ZelListForeach_T has no C linkage, as it takes a std::function.
#define ZEL_LIST_INSTANCE(T, counting)                                                                                 \
	namespace zel_list_instances                                                                                       \
	{                                                                                                                  \
	struct Traits_##T                                                                                                  \
	{                                                                                                                  \
		using Element = T;                                                                                             \
		using Handle = ZelList_##T;                                                                                    \
		static constexpr const char *file = "build/type/list/ZelList_" #T;                                             \
		static constexpr const char *createName = "ZelListCreate_" #T;                                                 \
		static constexpr const char *createWithCountName = "ZelListCreateWithCount_" #T;                               \
		static constexpr const char *copyName = "ZelListCopy_" #T;                                                     \
		static constexpr const char *subsetName = "ZelListSubset_" #T;                                                 \
		static constexpr const char *removeDuplicatesName = "ZelListRemoveDuplicates_" #T;                             \
		static constexpr ZelDeallocateType deallocate = &ZelListDestroy_##T;                                           \
		ZEL_LIST_COUNTING_##counting(T) static T makeFromJson(json_object *json) { return T##_makeFromJson(json); }    \
		static json_object *getJson(T value) { return T##_getJson(value); }                                            \
		static char *getSummary(T value) { return T##_getSummary(value); }                                             \
	};                                                                                                                 \
	using List_##T = zel_list::List<Traits_##T>;                                                                       \
	}                                                                                                                  \
	extern "C" ZelList_##T ZelListCreate_##T(void)                                                                     \
	{                                                                                                                  \
		return zel_list_instances::List_##T::create();                                                                 \
	}                                                                                                                  \
	extern "C" ZelList_##T ZelListCreateWithCount_##T(uint64_t count, T value)                                         \
	{                                                                                                                  \
		return zel_list_instances::List_##T::createWithCount(count, value);                                            \
	}                                                                                                                  \
	extern "C" ZelList_##T ZelListCopy_##T(ZelList_##T list)                                                           \
	{                                                                                                                  \
		return zel_list_instances::List_##T::copy(list);                                                               \
	}                                                                                                                  \
	extern "C" void ZelList_##T##_retain(ZelList_##T list)                                                             \
	{                                                                                                                  \
		ZelRetain(list);                                                                                               \
	}                                                                                                                  \
	extern "C" void ZelList_##T##_release(ZelList_##T list)                                                            \
	{                                                                                                                  \
		ZelRelease(list);                                                                                              \
	}                                                                                                                  \
	extern "C" void ZelListDestroy_##T(void *list)                                                                     \
	{                                                                                                                  \
		zel_list_instances::List_##T::destroy(list);                                                                   \
	}                                                                                                                  \
	extern "C" uint64_t ZelListGetCount_##T(ZelList_##T list)                                                          \
	{                                                                                                                  \
		return zel_list_instances::List_##T::count(list);                                                              \
	}                                                                                                                  \
	extern "C" T *ZelListGetData_##T(ZelList_##T list)                                                                 \
	{                                                                                                                  \
		return zel_list_instances::List_##T::data(list);                                                               \
	}                                                                                                                  \
	extern "C" T ZelListGetValue_##T(ZelList_##T list, uint64_t index)                                                 \
	{                                                                                                                  \
		return zel_list_instances::List_##T::getValue(list, index);                                                    \
	}                                                                                                                  \
	extern "C" void ZelListSetValue_##T(ZelList_##T list, T value, uint64_t index, bool grow)                          \
	{                                                                                                                  \
		zel_list_instances::List_##T::setValue(list, value, index, grow);                                              \
	}                                                                                                                  \
	extern "C" void ZelListAppendValue_##T(ZelList_##T list, T value)                                                  \
	{                                                                                                                  \
		zel_list_instances::List_##T::append(list, value);                                                             \
	}                                                                                                                  \
	extern "C" void ZelListPrependValue_##T(ZelList_##T list, T value)                                                 \
	{                                                                                                                  \
		zel_list_instances::List_##T::prepend(list, value);                                                            \
	}                                                                                                                  \
	extern "C" void ZelListInsertValue_##T(ZelList_##T list, T value, uint64_t index)                                  \
	{                                                                                                                  \
		zel_list_instances::List_##T::insert(list, value, index);                                                      \
	}                                                                                                                  \
	void ZelListForeach_##T(ZelList_##T list, const std::function<bool(T)> &block)                                     \
	{                                                                                                                  \
		zel_list_instances::List_##T::forEach(list, block);                                                            \
	}                                                                                                                  \
	extern "C" void ZelListExchangeValues_##T(ZelList_##T list, uint64_t index1, uint64_t index2)                      \
	{                                                                                                                  \
		zel_list_instances::List_##T::exchange(list, index1, index2);                                                  \
	}                                                                                                                  \
	extern "C" void ZelListShuffle_##T(ZelList_##T list, double amount)                                                \
	{                                                                                                                  \
		zel_list_instances::List_##T::shuffle(list, amount);                                                           \
	}                                                                                                                  \
	extern "C" void ZelListReverse_##T(ZelList_##T list)                                                               \
	{                                                                                                                  \
		zel_list_instances::List_##T::reverse(list);                                                                   \
	}                                                                                                                  \
	extern "C" ZelList_##T ZelListSubset_##T(ZelList_##T list, int64_t start, int64_t count)                           \
	{                                                                                                                  \
		return zel_list_instances::List_##T::subset(list, start, count);                                               \
	}                                                                                                                  \
	extern "C" void ZelListRemoveFirstValue_##T(ZelList_##T list)                                                      \
	{                                                                                                                  \
		zel_list_instances::List_##T::removeFirst(list);                                                               \
	}                                                                                                                  \
	extern "C" void ZelListRemoveLastValue_##T(ZelList_##T list)                                                       \
	{                                                                                                                  \
		zel_list_instances::List_##T::removeLast(list);                                                                \
	}                                                                                                                  \
	extern "C" void ZelListRemoveAll_##T(ZelList_##T list)                                                             \
	{                                                                                                                  \
		zel_list_instances::List_##T::removeAll(list);                                                                 \
	}                                                                                                                  \
	extern "C" void ZelListRemoveValue_##T(ZelList_##T list, uint64_t index)                                           \
	{                                                                                                                  \
		zel_list_instances::List_##T::removeValue(list, index);                                                        \
	}                                                                                                                  \
	extern "C" ZelList_##T ZelList_##T##_makeFromJson(json_object *json)                                               \
	{                                                                                                                  \
		return zel_list_instances::List_##T::makeFromJson(json);                                                       \
	}                                                                                                                  \
	extern "C" json_object *ZelList_##T##_getJson(ZelList_##T list)                                                    \
	{                                                                                                                  \
		return zel_list_instances::List_##T::getJson(list);                                                            \
	}                                                                                                                  \
	extern "C" ZelList_##T ZelList_##T##_makeFromString(const char *text)                                              \
	{                                                                                                                  \
		return zel_list_instances::List_##T::makeFromString(text);                                                     \
	}                                                                                                                  \
	extern "C" char *ZelList_##T##_getString(ZelList_##T list)                                                         \
	{                                                                                                                  \
		return zel_list_instances::List_##T::getString(list);                                                          \
	}                                                                                                                  \
	extern "C" char *ZelList_##T##_getSummary(ZelList_##T list)                                                        \
	{                                                                                                                  \
		return zel_list_instances::List_##T::getSummary(list);                                                         \
	}

// Must follow ZEL_LIST_INSTANCE for the same type, whose Traits struct it uses. The comparison
// functions are wrapped in a struct of their own, so a type without T_areEqual and T_isLessThan
// can still have a list by leaving this line out.
#define ZEL_LIST_COMPARABLE(T)                                                                                         \
	namespace zel_list_instances                                                                                       \
	{                                                                                                                  \
	struct Compare_##T                                                                                                 \
	{                                                                                                                  \
		static bool areEqual(T a, T b) { return T##_areEqual(a, b); }                                                  \
		static bool isLessThan(T a, T b) { return T##_isLessThan(a, b); }                                              \
	};                                                                                                                 \
	using Ordered_##T = zel_list::OrderedList<Traits_##T, Compare_##T>;                                                \
	}                                                                                                                  \
	extern "C" void ZelListSort_##T(ZelList_##T list)                                                                  \
	{                                                                                                                  \
		zel_list_instances::Ordered_##T::sort(list);                                                                   \
	}                                                                                                                  \
	extern "C" ZelList_##T ZelListRemoveDuplicates_##T(ZelList_##T list)                                               \
	{                                                                                                                  \
		return zel_list_instances::Ordered_##T::removeDuplicates(list);                                                \
	}                                                                                                                  \
	extern "C" bool ZelList_##T##_areEqual(ZelList_##T a, ZelList_##T b)                                               \
	{                                                                                                                  \
		return zel_list_instances::Ordered_##T::areEqual(a, b);                                                        \
	}                                                                                                                  \
	extern "C" bool ZelList_##T##_isLessThan(ZelList_##T a, ZelList_##T b)                                             \
	{                                                                                                                  \
		return zel_list_instances::Ordered_##T::isLessThan(a, b);                                                      \
	}

// Also needs the Traits struct from ZEL_LIST_INSTANCE for the same type, but does not depend on
// ZEL_LIST_COMPARABLE: ZelTree uses it without being comparable.
#define ZEL_LIST_INTERPROCESS(T)                                                                                       \
	namespace zel_list_instances                                                                                       \
	{                                                                                                                  \
	struct Interprocess_##T                                                                                            \
	{                                                                                                                  \
		static json_object *getJson(T value) { return T##_getInterprocessJson(value); }                                \
	};                                                                                                                 \
	using InterprocessList_##T = zel_list::InterprocessList<Traits_##T, Interprocess_##T>;                             \
	}                                                                                                                  \
	extern "C" json_object *ZelList_##T##_getInterprocessJson(ZelList_##T list)                                        \
	{                                                                                                                  \
		return zel_list_instances::InterprocessList_##T::getJson(list);                                                \
	}                                                                                                                  \
	extern "C" char *ZelList_##T##_getInterprocessString(ZelList_##T list)                                             \
	{                                                                                                                  \
		return zel_list_instances::InterprocessList_##T::getString(list);                                              \
	}
