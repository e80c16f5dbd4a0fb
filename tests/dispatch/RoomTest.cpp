// Room for a library's threads (zel_thread_with_room), made at the start: the
// threads asked for are shown to fit and are gone before the library's call
// runs, or the call does not run and the error says why. Asked once the
// start has made the queues' threads, when any thread may make one at any
// moment, it breaks its rule.
#include "ZelDispatch.h"
#include "ZelTestProcess.h"
#include "ZelThread.h"

#include <gtest/gtest.h>

#include <cerrno>

TEST(Room, ShowsItsThreadsFitAndGoneBeforeTheCallOrGivesTheError)
{
	struct Case
	{
		const char *what;
		int count;
		int refusedWith; // every making of the room's threads fails with it (0: none)
	} cases[] = {
	    {"room for none", 0, 0},
	    {"room for eight", 8, 0},
	    {"no room: the process's limit", 8, EAGAIN},
	    {"no memory for a stack", 2, ENOMEM},
	};
	for (const Case &c : cases)
	{
		SCOPED_TRACE(c.what);
		if (c.refusedWith)
			zel_thread_fail_next("test.room", 1000, c.refusedWith);
		int ran = 0;
		size_t inTheCall = 0;
		int error = zel_thread_with_room("test.room", c.count,
		                                 [&]
		                                 {
			                                 ++ran;
			                                 inTheCall = zel_test::threadsNamed("test.room");
		                                 });
		zel_thread_fail_next("test.room", 0);
		EXPECT_EQ(error, c.refusedWith);
		EXPECT_EQ(ran, c.refusedWith ? 0 : 1) << "the call ran " << ran << " times";
		EXPECT_EQ(inTheCall, 0u) << "the room's threads were still there in the call";
		EXPECT_EQ(zel_test::threadsNamed("test.room"), 0u) << "the room's threads stayed";
	}
}

TEST(RoomDeathTest, AskedOnceTheStartHasMadeTheQueuesThreadsItBreaksItsRule)
{
#if ZEL_CHECK_RULES != 1
	GTEST_SKIP() << "a broken rule aborts only where the rules are checked that way (ZelRules.h)";
#endif
	GTEST_FLAG_SET(death_test_style, "threadsafe");
	EXPECT_DEATH(
	    {
		    const char *name = nullptr;
		    if (zel_dispatch_make_threads(&name) == 0)
			    zel_thread_with_room("test.room", 1, [] {});
	    },
	    "rule broken: room for a library's threads is asked after the start");
}
