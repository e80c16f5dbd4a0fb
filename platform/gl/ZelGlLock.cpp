// The GL lock's ticket line and the scopes that take it (ZelGlLock.h).
#include "ZelGlLock.h"

#include "ZelLog.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <utility>

ZelGlLock::ZelGlLock(std::function<double()> now, std::function<double()> stopTime, double stopWaitSeconds)
    : now(std::move(now)), stopTime(std::move(stopTime)), stopWaitSeconds(stopWaitSeconds)
{
}

void ZelGlLock::lock()
{
	take(false);
}

bool ZelGlLock::lockWithinStopWait()
{
	return take(true);
}

void ZelGlLock::unlock()
{
	std::lock_guard<std::mutex> guard(mutex);
	serveNext();
}

uint64_t ZelGlLock::ticketsDrawn()
{
	std::lock_guard<std::mutex> guard(mutex);
	return nextTicket;
}

void ZelGlLock::serveNext()
{
	++serving;
	while (gaveUp.erase(serving))
		++serving;
	served.notify_all();
}

double ZelGlLock::secondsToBound(double began)
{
	double stop = stopTime();
	if (stop == HUGE_VAL)
		return HUGE_VAL;
	return std::max(stop, began) + stopWaitSeconds - now();
}

// A taker whose turn comes past its bound (it did not see the bound pass
// while it waited) gives up all the same: the rule is kept to the instant,
// not to the waiters' looks at the clock.
bool ZelGlLock::take(bool boundedByStop)
{
	double began = boundedByStop ? now() : 0;
	std::unique_lock<std::mutex> guard(mutex);
	const uint64_t ticket = nextTicket++;
	if (!boundedByStop)
	{
		served.wait(guard, [&] { return serving == ticket; });
		return true;
	}
	if (serving == ticket)
		return true;
	if (serving != givenUpOn)
		for (double left = HUGE_VAL;;)
		{
			served.wait_for(guard, std::chrono::duration<double>(std::min(pollSeconds, left)));
			guard.unlock();
			left = secondsToBound(began);
			guard.lock();
			if (left <= 0)
				break;
			if (serving == ticket)
				return true;
		}
	if (serving == ticket)
		serveNext();
	else
	{
		gaveUp.insert(ticket);
		givenUpOn = serving;
	}
	guard.unlock();
	if (!told.exchange(true))
		ZEL_LOG("Warning: The OpenGL context has been held for over %g s since the stop was asked (a GL driver that "
		        "does not return, or a machine too busy); the GL work that waits for it is skipped.",
		        stopWaitSeconds);
	return false;
}

ZelGlLockScope::ZelGlLockScope(ZelGlLock &lock, int &depth) : lock(lock), depth(depth)
{
	if (depth > 0)
		holding = true;
	else
		holding = took = lock.lockWithinStopWait();
	if (holding)
		++depth;
}

ZelGlLockScope::~ZelGlLockScope()
{
	if (!holding)
		return;
	--depth;
	if (took)
		lock.unlock();
}
