#include "ZelLog.h"

#include "ZelLogStream.h"
#include "ZelRules.h"
#include "ZelThread.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <execinfo.h>
#include <mutex>
#include <string>
#include <vector>

namespace
{

std::mutex hookMutex;
ZelLogHook hook = nullptr;
void *hookContext = nullptr;

std::atomic<int> debugState{-1}; // -1: not read from the environment yet

// The manual clock reads from a fixed origin, 0, as time and as elapsed time
// alike: a test's sums of its advances then come out the same on every
// machine. Started at the monotonic reading, they would not: 1022 + 2.5 - 1022
// is not 2.5 in doubles, and whether such a sum rounds depends on the uptime.
std::mutex clockMutex;
bool manualClock = false;
double manualNow = 0;

double monotonicSeconds()
{
	timespec ts;
	clock_gettime(CLOCK_MONOTONIC, &ts);
	return ts.tv_sec + ts.tv_nsec / 1e9;
}

double startTime()
{
	static const double start = monotonicSeconds();
	return start;
}
// Fix the start when the library loads, not at the first log line.
[[maybe_unused]] const double startTimeAtLoad = startTime();

std::string formatted(const char *format, va_list args)
{
	va_list copy;
	va_copy(copy, args);
	int length = vsnprintf(nullptr, 0, format, copy);
	va_end(copy);
	std::string text(length > 0 ? length : 0, '\0');
	if (length > 0)
		vsnprintf(text.data(), length + 1, format, args);
	return text;
}

// A broken thread or lock rule, in a build whose checks log (ZelRules.h),
// is a line of this log like any other.
void reportBrokenRule(const char *file, int line, const char *function, const char *rule)
{
	ZelLog(file, (unsigned)line, function, "Error: rule broken: %s (told once for this place; the program goes on)",
	       rule);
}
[[maybe_unused]] const bool rulesReportedHere = (zel_rules_set_reporter(reportBrokenRule), true);

// So is a thread that could not be made (ZelThread.h).
void reportThreadNotMade(const char *file, int line, const char *function, const char *name, int error,
                         const char *consequence)
{
	ZelLog(file, (unsigned)line, function, "Error: Couldn't make the thread \"%s\": %s; %s.", name,
	       zel_thread_why(error).c_str(), consequence);
}
[[maybe_unused]] const bool threadsReportedHere = (zel_thread_set_reporter(reportThreadNotMade), true);

} // namespace

std::string ZelLog_lineText(const char *file, unsigned line, const char *function, const std::string &message)
{
	char prefix[64];
	snprintf(prefix, sizeof prefix, "[%10.4f] ", ZelLogGetElapsedTime());
	return std::string(prefix) + (file ? file : "?") + ":" + std::to_string(line) +
	       " :: " + (function ? function : "?") + "()  " + message;
}

extern "C"
{

	void ZelLogv(const char *file, unsigned int line, const char *function, const char *format, va_list args)
	{
		std::string text = ZelLog_lineText(file, line, function, formatted(format, args));

		// Whole lines, never waiting for the stream: one it can't take now is
		// dropped and counted (ZelLogStream.h). The hook sees every line.
		ZelLogStream_write(text + "\n");

		std::lock_guard<std::mutex> lock(hookMutex);
		if (hook)
			hook(text.c_str(), hookContext);
	}

	void ZelLog(const char *file, unsigned int line, const char *function, const char *format, ...)
	{
		va_list args;
		va_start(args, format);
		ZelLogv(file, line, function, format, args);
		va_end(args);
	}

	bool ZelIsDebugEnabled(void)
	{
		int state = debugState.load(std::memory_order_relaxed);
		if (state < 0)
		{
			const char *value = getenv("ZEL_DEBUG");
			state = (value && *value && strcmp(value, "0") != 0) ? 1 : 0;
			debugState.store(state, std::memory_order_relaxed);
		}
		return state == 1;
	}

	void ZelSetDebugEnabled(bool enabled)
	{
		debugState.store(enabled ? 1 : 0, std::memory_order_relaxed);
	}

	double ZelLogGetTime(void)
	{
		std::lock_guard<std::mutex> lock(clockMutex);
		return manualClock ? manualNow : monotonicSeconds();
	}

	double ZelLogGetElapsedTime(void)
	{
		{
			std::lock_guard<std::mutex> lock(clockMutex);
			if (manualClock)
				return manualNow;
		}
		return monotonicSeconds() - startTime();
	}

	void ZelLog_useManualClock(bool manual)
	{
		std::lock_guard<std::mutex> lock(clockMutex);
		if (manual && !manualClock)
			manualNow = 0;
		manualClock = manual;
	}

	void ZelLog_advanceClock(double seconds)
	{
		std::lock_guard<std::mutex> lock(clockMutex);
		manualNow += seconds;
	}

	void ZelLog_backtrace(void)
	{
		void *frames[64];
		int count = backtrace(frames, 64);
		char **symbols = backtrace_symbols(frames, count);
		std::string text = "Backtrace:";
		for (int i = 1; i < count; ++i)
		{
			text += "\n    ";
			text += symbols ? symbols[i] : "?";
		}
		free(symbols);
		ZEL_LOG("%s", text.c_str());
	}

	void ZelLog_setHook(ZelLogHook newHook, void *context)
	{
		std::lock_guard<std::mutex> lock(hookMutex);
		hook = newHook;
		hookContext = context;
	}

} // extern "C"

bool ZelRepeatLog::lapsed(const Fault &fault, double now) const
{
	return repeats == Repeats::counted && now - fault.lastTime > countPeriod;
}

void ZelRepeatLog::tellCount(const char *file, unsigned line, const char *function, Fault &fault, double now)
{
	if (fault.untold == 0)
		return;
	// Repeats within a fraction of a second came in the last second, not in
	// the last 0 seconds.
	long long seconds = std::max(1LL, llround(now - fault.lastLineTime));
	ZelLog(file, line, function, "Again %llu time%s in the last %lld second%s: %s", fault.untold,
	       fault.untold == 1 ? "" : "s", seconds, seconds == 1 ? "" : "s", fault.text.c_str());
	fault.untold = 0;
	fault.lastLineTime = now;
}

bool ZelRepeatLog::report(const char *file, unsigned line, const char *function, const std::string &key,
                          const char *format, ...)
{
	va_list args;
	va_start(args, format);
	std::string text = formatted(format, args);
	va_end(args);

	double now = ZelLogGetElapsedTime();
	std::lock_guard<std::mutex> lock(mutex);
	// Faults of other keys that lapsed say what they did not tell yet and go.
	for (auto it = faults.begin(); it != faults.end();)
	{
		if (it->first != key && lapsed(it->second, now))
		{
			tellCount(file, line, function, it->second, it->second.lastTime);
			it = faults.erase(it);
		}
		else
			++it;
	}
	auto found = faults.find(key);
	if (found != faults.end() && found->second.text == text && !lapsed(found->second, now))
	{
		Fault &fault = found->second;
		fault.lastTime = now;
		if (repeats == Repeats::counted)
		{
			++fault.untold;
			if (now - fault.lastLineTime >= countPeriod)
				tellCount(file, line, function, fault, now);
		}
		return false;
	}
	if (found != faults.end())
		tellCount(file, line, function, found->second, now);
	Fault &fault = faults[key];
	fault = Fault{text, now, now, now, 0};
	ZelLog(file, line, function, "%s", text.c_str());
	return true;
}

bool ZelRepeatLog::end(const char *file, unsigned line, const char *function, const std::string &key)
{
	std::lock_guard<std::mutex> lock(mutex);
	auto found = faults.find(key);
	if (found == faults.end())
		return false;
	double now = ZelLogGetElapsedTime();
	tellCount(file, line, function, found->second, now);
	faults.erase(found);
	return true;
}

bool ZelRepeatLog::isGoingOn(const std::string &key)
{
	std::lock_guard<std::mutex> lock(mutex);
	auto found = faults.find(key);
	return found != faults.end() && !lapsed(found->second, ZelLogGetElapsedTime());
}
