#include "ZelLog.h"

#include <atomic>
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

} // namespace

extern "C"
{

	void ZelLogv(const char *file, unsigned int line, const char *function, const char *format, va_list args)
	{
		va_list copy;
		va_copy(copy, args);
		int length = vsnprintf(nullptr, 0, format, copy);
		va_end(copy);
		std::string message(length > 0 ? length : 0, '\0');
		if (length > 0)
			vsnprintf(message.data(), length + 1, format, args);

		char prefix[64];
		snprintf(prefix, sizeof prefix, "[%10.4f] ", ZelLogGetElapsedTime());
		std::string text = std::string(prefix) + (file ? file : "?") + ":" + std::to_string(line) +
		                   " :: " + (function ? function : "?") + "()  " + message;

		// One write per line, so that lines from many threads do not interleave.
		std::string withNewline = text + "\n";
		fwrite(withNewline.data(), 1, withNewline.size(), stderr);
		fflush(stderr);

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
		return ZelLogGetTime() - startTime();
	}

	void ZelLog_useManualClock(bool manual)
	{
		std::lock_guard<std::mutex> lock(clockMutex);
		if (manual && !manualClock)
			manualNow = monotonicSeconds();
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
