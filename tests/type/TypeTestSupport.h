// Helpers shared by the value type tests.
#pragma once

#include "ZelHeap.h"
#include "ZelLog.h"
#include "ZelText.h"

#include <cstdlib>
#include <mutex>
#include <string>
#include <vector>

namespace type_test
{
// Takes over a plain allocation (summary, text form) and gives it back as a
// std::string.
inline std::string take(char *text)
{
	std::string s = text ? text : "<NULL>";
	free(text);
	return s;
}

// Takes a reference on a text for the scope, so that texts made by the code
// under test are freed when the test is done.
class Text
{
  public:
	explicit Text(ZelText text) : text(text) { ZelRetain(text); }
	~Text() { ZelRelease(text); }
	Text(const Text &) = delete;
	Text &operator=(const Text &) = delete;
	operator ZelText() const { return text; }
	ZelText get() const { return text; }
	std::string str() const { return text ? text : "<NULL>"; }

  private:
	ZelText text;
};

// Collects the log lines written while it exists.
class LogCapture
{
  public:
	LogCapture() { ZelLog_setHook(&LogCapture::hook, this); }
	~LogCapture() { ZelLog_setHook(nullptr, nullptr); }
	std::vector<std::string> lines()
	{
		std::lock_guard<std::mutex> lock(mutex);
		return captured;
	}
	bool contains(const std::string &part)
	{
		for (const std::string &line : lines())
			if (line.find(part) != std::string::npos)
				return true;
		return false;
	}

  private:
	static void hook(const char *line, void *context)
	{
		LogCapture *self = static_cast<LogCapture *>(context);
		std::lock_guard<std::mutex> lock(self->mutex);
		self->captured.push_back(line);
	}
	std::mutex mutex;
	std::vector<std::string> captured;
};
} // namespace type_test
