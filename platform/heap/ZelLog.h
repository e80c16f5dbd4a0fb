// The log every message of the system goes through.
//
// One line per call on standard error: time, source path, line, function and
// the formatted message. Diagnostics are wanted only when ZelIsDebugEnabled()
// (environment ZEL_DEBUG set to anything but "0", or ZelSetDebugEnabled).
//
// Logging never waits for standard error: a line it can't take now (a pipe
// nobody reads) is dropped and counted, and the count is told once it takes
// lines again (ZelLogStream.h). So any thread may log, a stop and its
// watchdog included.
#pragma once

#include <stdarg.h>
#include <stdbool.h>

#ifdef __cplusplus
#include <exception>
#include <map>
#include <mutex>
#include <string>
extern "C"
{
#endif

	void ZelLog(const char *file, unsigned int line, const char *function, const char *format, ...)
	    __attribute__((format(printf, 4, 5)));
	void ZelLogv(const char *file, unsigned int line, const char *function, const char *format, va_list args);
	bool ZelIsDebugEnabled(void);
	void ZelSetDebugEnabled(bool enabled);

	// Seconds as doubles; only differences mean anything.
	double ZelLogGetTime(void);
	// Seconds since the log was first used.
	double ZelLogGetElapsedTime(void);
	// Tests can stop the clock and advance it by hand. Stopped, it reads 0 (as
	// time and as elapsed time) until advanced, whatever the machine's clock
	// said: readings made before it stopped mean nothing against its own.
	void ZelLog_useManualClock(bool manual);
	void ZelLog_advanceClock(double seconds);

	// Logs the calling thread's stack.
	void ZelLog_backtrace(void);

	// Tests and the control endpoint can watch the log: the hook receives every
	// line (without the trailing newline) after it is written. NULL removes it.
	typedef void (*ZelLogHook)(const char *line, void *context);
	void ZelLog_setHook(ZelLogHook hook, void *context);

#ifdef __cplusplus
}

// The runtime library reports its own failures by throwing this.
class ZelException : public std::exception
{
  public:
	explicit ZelException(std::string message) : message(std::move(message)) {}
	const char *what() const noexcept override { return message.c_str(); }

  private:
	std::string message;
};
#endif

#ifdef __cplusplus
// One fault that may come again with every frame or every retry, logged so
// that it cannot flood the log. Each kind of fault has one of these; a key
// tells apart the faults of one kind that go on at the same time (one per
// sender, one per source), "" where there is only ever one.
//
// Counted (a fault of every frame): its first time is logged; while it goes on,
// a line every countPeriod seconds says how many times it came again. It ends
// when end() is called, when its text changes, or when it has not come for
// countPeriod seconds; the next time is logged again as a first time.
//
// Quiet (a state that a retry meets again and again, such as waiting for a
// source): logged once when it begins and not counted; it ends only when
// end() is called or its text changes.
//
// The clock is the log's (ZelLogGetElapsedTime), which tests can drive.
class ZelRepeatLog
{
  public:
	static constexpr double countPeriod = 10;
	enum class Repeats
	{
		counted,
		quiet,
	};
	explicit ZelRepeatLog(Repeats repeats = Repeats::counted) : repeats(repeats) {}
	ZelRepeatLog(const ZelRepeatLog &) = delete;
	ZelRepeatLog &operator=(const ZelRepeatLog &) = delete;

	// The fault `key` happened (again); logs as the kind says. True when the
	// line itself was logged (a first time).
	bool report(const char *file, unsigned line, const char *function, const std::string &key, const char *format, ...)
	    __attribute__((format(printf, 6, 7)));
	// The fault `key` is over: logs the count not told yet. False, logging
	// nothing, when the fault was not going on.
	bool end(const char *file, unsigned line, const char *function, const std::string &key);
	// Whether the fault `key` is going on.
	bool isGoingOn(const std::string &key);

  private:
	struct Fault
	{
		std::string text;
		double firstTime = 0, lastTime = 0, lastLineTime = 0;
		unsigned long long untold = 0;
	};
	bool lapsed(const Fault &fault, double now) const;
	void tellCount(const char *file, unsigned line, const char *function, Fault &fault, double now);

	const Repeats repeats;
	std::mutex mutex;
	std::map<std::string, Fault> faults;
};

#define ZEL_LOG_REPEAT(log, key, ...) (log).report(ZEL_SOURCE_PATH, __LINE__, __func__, (key), __VA_ARGS__)
#define ZEL_LOG_REPEAT_END(log, key) (log).end(ZEL_SOURCE_PATH, __LINE__, __func__, (key))
#endif

#ifndef ZEL_SOURCE_PATH
#define ZEL_SOURCE_PATH __FILE__
#endif

#define ZEL_LOG(...) ZelLog(ZEL_SOURCE_PATH, __LINE__, __func__, __VA_ARGS__)
#define ZEL_DEBUG_LOG(...)                                                                                             \
	do                                                                                                                 \
	{                                                                                                                  \
		if (ZelIsDebugEnabled())                                                                                       \
			ZEL_LOG(__VA_ARGS__);                                                                                      \
	} while (0)
