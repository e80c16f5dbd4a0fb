// ZelHeld: what each way in and out of a holder does to a value's count.
#include "ZelHeld.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <utility>

namespace
{

// A plain int is enough, as these tests use one thread.
int freedCount = 0;
void countFree(void *p)
{
	++freedCount;
	free(p);
}

// A new, unowned block (count 0).
void *newBlock()
{
	void *p = malloc(8);
	ZelRegister(p, countFree);
	return p;
}

// A value type with a counted member, as the struct types have.
struct Pair
{
	void *first;
	void *second;
};
void Pair_retain(Pair pair)
{
	ZelRetain(pair.first);
	ZelRetain(pair.second);
}
void Pair_release(Pair pair)
{
	ZelRelease(pair.first);
	ZelRelease(pair.second);
}

} // namespace

// Ties the pair of functions to the type, so that a holder of a Pair counts both members at once.
ZEL_HELD_COUNTING(Pair, Pair_retain, Pair_release);

TEST(Held, CountsAsEachWayInAndOutSays)
{
	freedCount = 0;
	void *p = newBlock();
	ZelRetain(p); // the test's own reference: p outlives every step below
	{
		ZelHeld<void *> held(p);
		EXPECT_EQ(ZelHeap_getRetainCount(p), 2) << "taking retains";
		ZelHeld<void *> moved(std::move(held));
		EXPECT_EQ(ZelHeap_getRetainCount(p), 2) << "a move does not count";
		EXPECT_FALSE(held);
		EXPECT_EQ(moved.get(), p);
		// Of the three holders only `assigned` still has p when the scope ends. The two moved from
		// are empty and release nothing, so the count goes from 2 to 1 once.
		ZelHeld<void *> assigned;
		assigned = std::move(moved);
		EXPECT_EQ(ZelHeap_getRetainCount(p), 2) << "a move assignment does not count";
	}
	EXPECT_EQ(ZelHeap_getRetainCount(p), 1) << "leaving scope releases once";

	// This is the reference that `adopted` takes over: 1 to 2 here, and back to 1 when the holder
	// ends.
	ZelRetain(p);
	{
		ZelHeld<void *> adopted = ZelHeld<void *>::adopt(p);
		EXPECT_EQ(ZelHeap_getRetainCount(p), 2) << "adopting does not retain";
	}
	EXPECT_EQ(ZelHeap_getRetainCount(p), 1) << "an adopted reference is released";

	void *given;
	{
		ZelHeld<void *> held(p);
		// The reference taken by `held` outlives it, so the caller now owes the release made
		// below.
		given = held.giveUp();
		EXPECT_FALSE(held);
	}
	EXPECT_EQ(given, p);
	EXPECT_EQ(ZelHeap_getRetainCount(p), 2) << "giving up hands the reference on without a release";
	ZelRelease(p);

	{
		ZelHeld<void *> other(newBlock());
		ZelHeld<void *> held(p);
		// Two things happen: p loses the reference of `held` (2 to 1), and the other block moves
		// in with its count still 1, to be freed at the end of the scope.
		held = std::move(other);
		EXPECT_EQ(ZelHeap_getRetainCount(p), 1) << "assigning over a held value releases it";
	}
	EXPECT_EQ(freedCount, 1) << "the block moved in is freed with its holder";

	// A drop acts like a retain followed by a release: p stays at 1, while a block at 0 is freed.
	ZelHeld<void *>::drop(p);
	EXPECT_EQ(ZelHeap_getRetainCount(p), 1) << "dropping a held value leaves it as it was";
	ZelHeld<void *>::drop(newBlock());
	EXPECT_EQ(freedCount, 2) << "dropping a new, unowned value frees it";
	{
		ZelHeld<void *> nothing(nullptr);
		EXPECT_FALSE(nothing);
	}
	ZelRelease(p);
	// The three are the block moved in, the one dropped and p itself.
	EXPECT_EQ(freedCount, 3);
}

TEST(Held, ValueTypesCountThroughTheirOwnFunctions)
{
	freedCount = 0;
	// Both blocks start at 0, so the holder is their only owner and its end frees both.
	Pair pair{newBlock(), newBlock()};
	{
		ZelHeld<Pair> held(pair);
		EXPECT_EQ(ZelHeap_getRetainCount(pair.first), 1);
		EXPECT_EQ(ZelHeap_getRetainCount(pair.second), 1);
		ZelHeld<Pair> moved(std::move(held));
		EXPECT_EQ(ZelHeap_getRetainCount(pair.first), 1);
	}
	EXPECT_EQ(freedCount, 2);
}
