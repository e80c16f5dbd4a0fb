// The GL lock (ZelGlLock): its line and its bound once a stop is asked, on
// the real clock and with the real bound (ZelGlContext_stopWaitSeconds), a
// stop of the test's own and no GL.
//
// Each row lines takers up in the order of its table, each on a thread of its
// own once the one before drew its ticket, at the row's times; each that takes
// the lock holds it for its time, and may open a scope nested in its own as it
// lets go. Besides the row's outcomes, every row must show the rule itself:
// the lock held by one taker at a time, handed over in the order they came; a
// taker that gave up did so no sooner than its bound (the later of the stop and
// the start of its own wait, plus the stop wait), unless it came to a holding
// given up on, and one that took the lock waited no longer than that bound,
// each give or take kLoadMargin; the log told once when one gave up.
#include "ZelGlContext.h"
#include "ZelGlLock.h"
#include "ZelLog.h"

#include "TestLimits.h"
#include "ZelTestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>
#include <thread>
#include <vector>

namespace
{
constexpr double kWait = ZelGlContext_stopWaitSeconds;
// How late a thread may see what it waits for on a machine loaded to 100 and
// more. Well under what a bound counted from the holder's taking would add to
// the rows' waits (1.7 s and more).
constexpr double kLoadMargin = 1.0;

constexpr double noStop = HUGE_VAL;
// Holds until every taker of the row that comes on its own has drawn a ticket.
constexpr double untilAllInLine = -1;
// Comes on the first taker's thread as that one lets go: a newcomer that finds
// the lock free for an instant.
constexpr double asTheFirstLetsGo = -1;
// Comes once every taker before it has ended.
constexpr double onceTheOthersEnded = -2;

enum class Outcome
{
	runs,
	skips,
	// Comes once every taker before it that skips has given up, and gives up
	// at once: the holding it finds was given up on.
	skipsAtOnce,
	either, // decided by how late the machine runs the threads
};

struct Taker
{
	double comesAt;  // seconds into the row, asTheFirstLetsGo or onceTheOthersEnded
	double holdsFor; // seconds, or untilAllInLine
	bool nests;      // opens a nested scope as it lets go
	Outcome expected;
};

struct Case
{
	const char *name;
	double stopAt; // seconds into the row, or noStop
	std::vector<Taker> takers;
};

// What became of one taker (times on the log's clock).
struct Record
{
	double began = 0, waitEnded = 0;
	bool holds = false, nestedHeld = false;
	int turn = -1; // the order in which the takers that held the lock took it
	std::atomic<bool> waitOver{false}, ended{false};
};

// The thread's scopes that hold a lock (as ZelGlContext.cpp's performDepth).
thread_local int depth = 0;

void sleepFor(double seconds)
{
	if (seconds > 0)
		std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
}

bool eventually(const std::function<bool()> &condition)
{
	auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(zel_test::kHangMs);
	while (!condition())
	{
		if (std::chrono::steady_clock::now() > end)
			return false;
		std::this_thread::sleep_for(std::chrono::milliseconds(1));
	}
	return true;
}

const char *outcomeName(Outcome outcome)
{
	switch (outcome)
	{
	case Outcome::runs:
		return "runs";
	case Outcome::skips:
		return "skips";
	case Outcome::skipsAtOnce:
		return "skips at once";
	case Outcome::either:
		break;
	}
	return "either";
}

// One row, played out.
class Row
{
  public:
	explicit Row(const Case &c) : c(c), records(c.takers.size())
	{
		for (const Taker &t : c.takers)
			onOwnThread += t.comesAt != asTheFirstLetsGo;
	}

	void play()
	{
		start = ZelLogGetTime();
		std::vector<std::thread> threads;
		for (size_t i = 0; i < c.takers.size(); ++i)
		{
			const Taker &t = c.takers[i];
			if (t.comesAt == asTheFirstLetsGo)
				continue;
			if (!until([&] { return ZelLogGetTime() >= start + t.comesAt; }))
				hang("the clock stood still");
			if (t.expected == Outcome::skipsAtOnce && !until([&] { return skippersGaveUp(i); }))
				hang("a taker before " + std::to_string(i) + " never gave up");
			if (t.comesAt == onceTheOthersEnded && !until([&] { return othersEnded(i); }))
				hang("a taker before " + std::to_string(i) + " never ended");
			uint64_t drawn = lock.ticketsDrawn();
			threads.emplace_back([this, i] { takerThread(i); });
			if (!until([&] { return lock.ticketsDrawn() > drawn; }))
				hang("taker " + std::to_string(i) + " never came to the lock");
		}
		if (!until([&] { return done.load() == threads.size(); }))
			hang("a taker never ended");
		for (std::thread &thread : threads)
			thread.join();
	}

	void check(zel_test::LogCapture &log)
	{
		EXPECT_FALSE(overlapped) << "two takers held the lock at once";
		int lastTurn = -1;
		bool anySkipped = false;
		for (size_t i = 0; i < c.takers.size(); ++i)
		{
			const Taker &t = c.takers[i];
			const Record &r = records[i];
			SCOPED_TRACE("taker " + std::to_string(i) + ": came at " + std::to_string(r.began - start) +
			             " s, its wait ended at " + std::to_string(r.waitEnded - start) + " s (the stop at " +
			             std::to_string(stopAskedAt - start) + " s)");
			if (t.expected != Outcome::either)
			{
				EXPECT_EQ(t.expected == Outcome::runs, r.holds) << "expected: " << outcomeName(t.expected);
			}
			if (t.expected == Outcome::skipsAtOnce)
			{
				EXPECT_LE(r.waitEnded - r.began, kLoadMargin) << "waited for a holding given up on";
				anySkipped = true;
				continue;
			}
			// Seconds into the row.
			double bound = std::isinf(stopAskedAt) ? HUGE_VAL : std::max(stopAskedAt, r.began) + kWait - start;
			double waitEnded = r.waitEnded - start;
			if (r.holds)
			{
				EXPECT_GT(r.turn, lastTurn) << "came after a taker that took the lock before it";
				lastTurn = r.turn;
				EXPECT_LE(waitEnded, bound + kLoadMargin) << "took the lock past its bound";
				if (t.nests)
				{
					EXPECT_TRUE(r.nestedHeld) << "its nested scope did not run in place";
				}
			}
			else
			{
				anySkipped = true;
				EXPECT_GE(waitEnded, bound) << "gave up before its bound";
				EXPECT_LE(waitEnded, bound + kLoadMargin) << "gave up long past its bound";
			}
		}
		EXPECT_EQ(anySkipped ? 1u : 0u, log.count("Warning: The OpenGL context has been held for over"));
	}

  private:
	// Waits until the condition holds (false after kHangMs), asking the stop
	// once the row's time for it comes.
	bool until(const std::function<bool()> &condition)
	{
		return eventually(
		    [&]
		    {
			    if (c.stopAt != noStop && std::isinf(stopAskedAt) && ZelLogGetTime() >= start + c.stopAt)
			    {
				    stopAskedAt = ZelLogGetTime();
				    stop.store(stopAskedAt);
			    }
			    return condition();
		    });
	}

	// Whether every taker before the `end`th that skips has given up.
	bool skippersGaveUp(size_t end)
	{
		for (size_t j = 0; j < end; ++j)
			if (c.takers[j].expected == Outcome::skips && !records[j].waitOver.load())
				return false;
		return true;
	}

	// Whether every taker before the `end`th has ended.
	bool othersEnded(size_t end)
	{
		for (size_t j = 0; j < end; ++j)
			if (!records[j].ended.load())
				return false;
		return true;
	}

	void takerThread(size_t i)
	{
		take(i);
		if (i == 0)
			for (size_t j = 0; j < c.takers.size(); ++j)
				if (c.takers[j].comesAt == asTheFirstLetsGo)
					take(j);
		++done;
	}

	void take(size_t i)
	{
		takeAndHold(i);
		records[i].ended.store(true);
	}

	void takeAndHold(size_t i)
	{
		const Taker &t = c.takers[i];
		Record &r = records[i];
		r.began = ZelLogGetTime();
		ZelGlLockScope scope(lock, depth);
		r.waitEnded = ZelLogGetTime();
		r.holds = scope.holds();
		r.waitOver.store(true);
		if (!r.holds)
			return;
		overlapped = overlapped || inside.exchange(true);
		r.turn = turns++;
		if (t.holdsFor == untilAllInLine)
		{
			if (!eventually([&] { return lock.ticketsDrawn() >= onOwnThread; }))
				hang("the takers never came");
		}
		else
			sleepFor(t.holdsFor);
		if (t.nests)
		{
			ZelGlLockScope nested(lock, depth);
			r.nestedHeld = nested.holds() && !nested.tookTheLock() && depth == 2;
		}
		inside.store(false);
	}

	// A hang leaves threads that can't be joined: the program ends here.
	[[noreturn]] void hang(const std::string &what)
	{
		ADD_FAILURE() << c.name << ": " << what << " within " << zel_test::kHangMs << " ms";
		fflush(stdout);
		fflush(stderr);
		std::_Exit(1);
	}

	const Case &c;
	std::vector<Record> records;
	uint64_t onOwnThread = 0;
	double start = 0;
	std::atomic<double> stop{HUGE_VAL};
	double stopAskedAt = HUGE_VAL;
	ZelGlLock lock{ZelLogGetTime, [this] { return stop.load(); }, kWait};
	std::atomic<bool> inside{false}, overlapped{false};
	std::atomic<int> turns{0};
	std::atomic<size_t> done{0};
};
} // namespace

TEST(GlLock, LineAndStopBound)
{
	const Case cases[] = {
	    {"no stop: the line is served in order, a newcomer after it, a nested scope in place",
	     noStop,
	     {
	         {0, untilAllInLine, true, Outcome::runs},
	         {0, 0.05, false, Outcome::runs},
	         {0, 0.05, true, Outcome::runs},
	         {0, 0.05, false, Outcome::runs},
	         {asTheFirstLetsGo, 0.05, false, Outcome::runs},
	     }},
	    // Each waiter's bound is 2.5 s. The first one's turn comes 0.2 s
	    // before it (taken on an idle machine); the others' only once the
	    // first let go, past theirs. The last comes once all ended, and finds
	    // the lock free.
	    {"a chain of holders after the stop: every waiter's bound is its own, and those that gave up hold up "
	     "nobody after them",
	     0.5,
	     {
	         {0, 2.3, true, Outcome::runs},
	         {0, 1.9, false, Outcome::either},
	         {0, 1.9, false, Outcome::skips},
	         {0, 1.9, false, Outcome::skips},
	         {onceTheOthersEnded, 0.05, false, Outcome::runs},
	     }},
	    // Its bound is 3.9 s, the stop's 2 s; the holder lets go at 2.2 s.
	    {"a wait begun after the stop counts from its own start",
	     0,
	     {
	         {0, 2.2, false, Outcome::runs},
	         {1.9, 0.1, false, Outcome::runs},
	     }},
	    // The first waiter gives up at 2 s; the holder lets go as soon as the
	    // second has come, which finds a holding given up on.
	    {"a holding given up on is not waited for again",
	     0,
	     {
	         {0, untilAllInLine, false, Outcome::runs},
	         {0, 0.1, false, Outcome::skips},
	         {0, 0.1, false, Outcome::skipsAtOnce},
	     }},
	};
	for (const Case &c : cases)
	{
		SCOPED_TRACE(c.name);
		zel_test::LogCapture log;
		Row row(c);
		row.play();
		row.check(log);
	}
}
