// The log every message of the system goes through.
//
// One line per call on standard error: time, source path, line, function and
// the formatted message. Diagnostics are wanted only when ZelIsDebugEnabled()
// (environment ZEL_DEBUG set to anything but "0", or ZelSetDebugEnabled).
#pragma once

#include <stdarg.h>
#include <stdbool.h>

#ifdef __cplusplus
#include <exception>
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
	// Tests can stop the clock and advance it by hand.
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
