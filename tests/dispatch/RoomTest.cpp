// Room made for a library's threads (zel_thread_with_room) holds nothing else
// up while the library's call runs: the dispatch queues' work, their timers
// and the log go on. The call is held here (as a window's or a renderer's
// making takes long on a busy machine) while every worker of the pool is busy,
// so that work queued then needs a worker made, and while standard error is a
// pipe nobody reads, so that a line logged then needs the log's waiter made;
// the call itself logs too (a library's warning). A making that waited for
// the room there under the pool's or the log's mutex would hold up every
// queue, or close a cycle with the call's own line.
#include "TestLimits.h"
#include "ZelDispatch.h"
#include "ZelLog.h"
#include "ZelTestProcess.h"
#include "ZelThread.h"

#include <gtest/gtest.h>

#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <fstream>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace
{

// Standard error a pipe that is full and that nobody reads, while this lives.
struct FullStandardError
{
	FullStandardError() : saved(dup(STDERR_FILENO))
	{
		int ends[2];
		if (pipe2(ends, O_CLOEXEC) != 0)
			return;
		reader = ends[0];
		fcntl(ends[1], F_SETFL, O_NONBLOCK);
		char bytes[4096] = {};
		while (write(ends[1], bytes, sizeof bytes) > 0)
			;
		full = errno == EAGAIN;
		dup2(ends[1], STDERR_FILENO);
		close(ends[1]);
	}
	~FullStandardError()
	{
		dup2(saved, STDERR_FILENO);
		close(saved);
		if (reader >= 0)
			close(reader);
	}
	FullStandardError(const FullStandardError &) = delete;
	FullStandardError &operator=(const FullStandardError &) = delete;

	int saved, reader = -1;
	bool full = false;
};

// The names told as threads not made.
std::mutex toldMutex;
std::vector<std::string> toldNames;
void record(const char *, int, const char *, const char *name, int, const char *)
{
	std::lock_guard<std::mutex> lock(toldMutex);
	toldNames.push_back(name);
}

// Holds room made for a library's threads (its call held) while it lives.
class HeldRoom
{
  public:
	HeldRoom()
	    : room(
	          [this]
	          {
		          error = zel_thread_with_room("test.room", 1,
		                                       [this]
		                                       {
			                                       inCall = true;
			                                       zel_test::eventually([this] { return mayEnd.load(); });
		                                       });
	          })
	{
		zel_test::eventually([this] { return inCall.load(); });
	}
	~HeldRoom() { end(); }
	HeldRoom(const HeldRoom &) = delete;
	HeldRoom &operator=(const HeldRoom &) = delete;

	// Lets the call return; the room's error.
	int end()
	{
		mayEnd = true;
		if (room.joinable())
			room.join();
		return error;
	}

	std::atomic<bool> inCall{false}, mayEnd{false};
	std::atomic<int> error{-1};

  private:
	std::thread room;
};

} // namespace

TEST(Room, HoldsUpNoQueueNoTimerAndNoLineWhileTheLibrarysCallRuns)
{
	const char *name = nullptr;
	ASSERT_EQ(zel_dispatch_make_threads(&name), 0) << name;
	zel_thread_set_reporter(record);
	dispatch_queue_t global = dispatch_get_global_queue(DISPATCH_QUEUE_PRIORITY_DEFAULT, 0);

	// Every worker busy until `freeWorkers`: one block more than there were
	// workers was queued once the last of those had begun.
	std::atomic<bool> freeWorkers{false};
	std::atomic<size_t> busy{0};
	for (size_t queued = 0; queued < std::max<size_t>(zel_test::threadsNamed("zel.dispatch"), 1);)
	{
		dispatch_async(global,
		               [&]
		               {
			               ++busy;
			               zel_test::eventually([&] { return freeWorkers.load(); });
		               });
		++queued;
		ASSERT_TRUE(zel_test::eventually([&] { return busy == queued; }));
	}

	FullStandardError standardError;
	ASSERT_TRUE(standardError.full);

	// The library's call: held until the test has seen what it waits for,
	// then it logs, as a library's warning would.
	std::atomic<bool> inCall{false}, callMayEnd{false}, callEnded{false};
	std::atomic<int> roomError{-1};
	std::thread room(
	    [&]
	    {
		    roomError = zel_thread_with_room("test.room", 2,
		                                     [&]
		                                     {
			                                     inCall = true;
			                                     zel_test::eventually([&] { return callMayEnd.load(); });
			                                     ZEL_LOG("Warning: a library's line, logged in its call.");
		                                     });
		    callEnded = true;
	    });
	ASSERT_TRUE(zel_test::eventually([&] { return inCall.load(); }));

	// Meanwhile: work queued that needs one more worker, from a thread of
	// its own (as a frame's), a line logged into the full stream, and a
	// timer's work.
	struct Work
	{
		const char *what;
		std::atomic<bool> ran{false}, inCall{false};
	} queued{"work queued for a serial queue"}, timed{"a timer's work"},
	    later{"work queued after the workers are free"};
	auto run = [&callMayEnd](Work &work)
	{
		return [callMayEnd = &callMayEnd, work = &work]
		{
			work->inCall = !*callMayEnd;
			work->ran = true;
		};
	};
	dispatch_queue_t serial = dispatch_queue_create("test.room.serial", DISPATCH_QUEUE_SERIAL);
	std::atomic<bool> submitted{false}, logged{false};
	std::thread submitter(
	    [&]
	    {
		    dispatch_async(serial, run(queued));
		    submitted = true;
	    });
	std::thread logger(
	    [&]
	    {
		    ZEL_LOG("A line logged while the room is held and the stream takes nothing.");
		    logged = true;
	    });
	dispatch_after(dispatch_time(DISPATCH_TIME_NOW, NSEC_PER_MSEC), global, run(timed));

	bool wentOn = zel_test::eventually([&] { return submitted && logged; });
	EXPECT_TRUE(submitted) << "queueing waited for the room";
	EXPECT_TRUE(logged) << "a line logged waited for the room";
	freeWorkers = true;
	if (wentOn)
	{
		dispatch_async(global, run(later));
		EXPECT_TRUE(zel_test::eventually([&] { return queued.ran && timed.ran && later.ran; }));
	}
	for (Work *work : {&queued, &timed, &later})
		EXPECT_TRUE(work->ran && work->inCall) << work->what << " did not run while the library's call ran";

	callMayEnd = true;
	if (!wentOn || !zel_test::eventually([&] { return callEnded.load(); }))
	{
		// A cycle closed: nothing here ends.
		ADD_FAILURE() << "the room's call never ended";
		room.detach();
		submitter.detach();
		logger.detach();
		return;
	}
	room.join();
	submitter.join();
	logger.join();
	EXPECT_EQ(roomError, 0);
	{
		std::lock_guard<std::mutex> lock(toldMutex);
		EXPECT_EQ(toldNames, std::vector<std::string>()) << "a making put off by the room was told";
	}
	zel_thread_set_reporter(nullptr);
	dispatch_release(serial);
}

// A thread tried again (a channel's listener) is put off while room is made,
// neither waiting for it nor told, and is made a moment after the room is
// gone, long before its next try would come; it was never told missing, so
// nothing tells it made.
TEST(Room, AThreadTriedAgainIsPutOffUntoldAndMadeSoonAfter)
{
	using namespace std::chrono_literals;
	const char *name = nullptr;
	ASSERT_EQ(zel_dispatch_make_threads(&name), 0) << name;
	zel_thread_set_reporter(record);
	std::atomic<bool> ending{false};
	std::atomic<int> ran{0}, madeLater{0};
	ZelRetriedThread thread;
	{
		HeldRoom room;
		ASSERT_TRUE(room.inCall);
		EXPECT_EQ(thread.start(
		              "test.room.later",
		              [&]
		              {
			              ++ran;
			              while (!ending)
				              std::this_thread::sleep_for(1ms);
		              },
		              std::chrono::hours(1), "the test waits", [&] { ++madeLater; }),
		          EBUSY);
		EXPECT_FALSE(thread.isMade());
		EXPECT_EQ(ran, 0);
		EXPECT_EQ(room.end(), 0);
	}
	EXPECT_TRUE(zel_test::eventually([&] { return thread.isMade() && ran == 1; })) << "not made after the room";
	EXPECT_EQ(madeLater, 0);
	{
		std::lock_guard<std::mutex> lock(toldMutex);
		EXPECT_EQ(std::count(toldNames.begin(), toldNames.end(), "test.room.later"), 0);
	}
	ending = true;
	thread.stop();
	zel_thread_set_reporter(nullptr);
}
