// ZelGlLock: the process-wide GL lock that ZelGlContext_perform takes, a
// ticket line.
//
// Each taker draws the next ticket; the lock is held by the taker whose
// ticket is served, and letting it go serves the next ticket. So the lock
// goes to its takers in the order they came, and one that comes while others
// wait never barges ahead of them.
//
// Until a stop is asked a taker waits as long as it takes. Once one is
// (`stopTime` finite), a taker waits no longer than `stopWaitSeconds` past the
// later of the stop and the start of its own wait: past that it gives up and
// leaves the line, its ticket passed over when its turn comes, so that it
// holds up nobody behind it. Each taker's bound is its own, whoever holds the
// lock meanwhile and however often it changes hands: a line of performs that
// each hold the lock for nearly that long is over `stopWaitSeconds` after the
// stop (or after the last of them came), not that long after each hand-over.
//
// And a holding that a taker gave up on is not waited for again, as a window
// does not wait again for a frame it abandoned: a taker that comes while it
// still holds the lock gives up at once (those already in line keep their
// own bounds). So GL work done one perform after another during the stop (a
// window's close, the stop's own steps) is held up by a stuck holder once,
// not once for each perform. The first taker to give up tells the log (once
// per lock).
//
// The lock keeps no owner and no count: a thread takes it once, for its
// outermost scope (ZelGlLockScope, with a depth the thread keeps), and the
// scopes nested in that one run in place.
//
// Made of a mutex and a condition variable, which the thread sanitizer
// follows (std::timed_mutex waits with a clock lock it does not). A waiter
// looks at the stop when the lock changes hands and every pollSeconds
// meanwhile: nobody tells the lock of a stop.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <set>

class ZelGlLock
{
  public:
	static constexpr double pollSeconds = 0.05;

	// `now` reads the clock the stop is told on; `stopTime` gives when the
	// stop was asked on that clock, HUGE_VAL while none was. Both are called
	// without the lock's mutex held, from any thread.
	ZelGlLock(std::function<double()> now, std::function<double()> stopTime, double stopWaitSeconds);
	ZelGlLock(const ZelGlLock &) = delete;
	ZelGlLock &operator=(const ZelGlLock &) = delete;

	// Takes the lock, waiting as long as it takes, stop or not.
	void lock();
	// Takes the lock, or gives up once a stop is asked: when its bound passes,
	// or at once behind a holding given up on (see above). False then, and the
	// caller goes without.
	bool lockWithinStopWait();
	void unlock();

	// How many takers came so far (tickets drawn, whatever became of them):
	// for tests, which line takers up in a known order.
	uint64_t ticketsDrawn();

  private:
	bool take(bool boundedByStop);
	// Seconds until the stop's bound of a wait begun at `began` (0 or less:
	// passed; HUGE_VAL while no stop was asked). Reads the clock and the stop:
	// call it without the mutex.
	double secondsToBound(double began);
	// Serves the next ticket whose taker still waits. Under the mutex.
	void serveNext();

	const std::function<double()> now;
	const std::function<double()> stopTime;
	const double stopWaitSeconds;

	std::mutex mutex;
	std::condition_variable served;
	uint64_t nextTicket = 0;         // under mutex
	uint64_t serving = 0;            // under mutex; the lock is free when it is nextTicket
	std::set<uint64_t> gaveUp;       // under mutex; tickets not served yet whose takers left the line
	uint64_t givenUpOn = UINT64_MAX; // under mutex; the ticket served when a taker last gave up waiting
	std::atomic<bool> told{false};
};

// The lock held for one scope (a perform) on the calling thread: the thread's
// outermost scope takes it (lockWithinStopWait) and lets it go when it ends;
// a scope nested in one that holds it runs in place. `depth` counts the
// thread's scopes that hold the lock (a thread_local of the caller's, which
// may read it: more than 0 inside a scope that holds the lock); a scope that
// gave up leaves it as it was.
class ZelGlLockScope
{
  public:
	ZelGlLockScope(ZelGlLock &lock, int &depth);
	~ZelGlLockScope();
	ZelGlLockScope(const ZelGlLockScope &) = delete;
	ZelGlLockScope &operator=(const ZelGlLockScope &) = delete;

	// Whether the scope's work may run: nested in a scope that holds the
	// lock, or the lock taken. False when the taker gave up.
	bool holds() const { return holding; }
	// Whether this scope took the lock (it is the thread's outermost).
	bool tookTheLock() const { return took; }

  private:
	ZelGlLock &lock;
	int &depth;
	bool holding = false;
	bool took = false;
};
