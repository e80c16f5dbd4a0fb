// Helpers shared by the GL tests.
#pragma once

#include "ZelLog.h"

#include <mutex>
#include <string>
#include <vector>

// Collects the log lines written while it exists.
class LogCapture
{
  public:
	LogCapture() { ZelLog_setHook(&LogCapture::hook, this); }
	~LogCapture() { ZelLog_setHook(nullptr, nullptr); }

	// Hands back a copy made under the lock, so the caller can walk it while other threads go on
	// logging.
	std::vector<std::string> lines()
	{
		std::lock_guard<std::mutex> lock(mutex);
		return captured;
	}
	bool contains(const std::string &text)
	{
		for (const std::string &line : lines())
			if (line.find(text) != std::string::npos)
				return true;
		return false;
	}
	// Counts lines, not occurrences: a line holding the text twice adds one.
	size_t count(const std::string &text)
	{
		size_t n = 0;
		for (const std::string &line : lines())
			if (line.find(text) != std::string::npos)
				++n;
		return n;
	}

  private:
	// A static function has no object of its own, so the capture comes back through the context
	// given in the constructor.
	static void hook(const char *line, void *context)
	{
		auto *self = static_cast<LogCapture *>(context);
		std::lock_guard<std::mutex> lock(self->mutex);
		self->captured.emplace_back(line);
	}
	std::mutex mutex;
	std::vector<std::string> captured;
};
