// Helpers shared by the tests of several folders.
#pragma once

#include "TestLimits.h"
#include "ZelLog.h"

#include <cstdlib>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace zel_test
{
// Takes over a plain allocation (summary, JSON text) and gives back its
// content, "(null)" for NULL.
inline std::string takeMalloc(char *text)
{
	std::string s = text ? text : "(null)";
	free(text);
	return s;
}

// A new list (unowned) of the items, made with the list type's own create and
// append functions:
//     listOf(ZelListCreate_ZelColor, ZelListAppendValue_ZelColor, colors)
template <typename List, typename Item, typename Items>
inline List listOf(List (*create)(void), void (*append)(List, Item), const Items &items)
{
	List list = create();
	for (const auto &item : items)
		append(list, item);
	return list;
}

// Collects the log lines written while it exists (from any thread).
class LogCapture
{
  public:
	LogCapture() { ZelLog_setHook(&LogCapture::hook, this); }
	~LogCapture() { ZelLog_setHook(nullptr, nullptr); }
	LogCapture(const LogCapture &) = delete;
	LogCapture &operator=(const LogCapture &) = delete;

	std::vector<std::string> lines()
	{
		std::lock_guard<std::mutex> lock(*mutex);
		return captured;
	}
	bool contains(const std::string &part) { return count(part) > 0; }
	// Whether a line's message is exactly `message` (it follows the line's
	// prefix and two spaces) and the next line contains `next`.
	bool hasMessageFollowedBy(const std::string &message, const std::string &next)
	{
		std::vector<std::string> all = lines();
		std::string ending = "()  " + message;
		for (size_t i = 0; i + 1 < all.size(); ++i)
			if (all[i].size() >= ending.size() &&
			    all[i].compare(all[i].size() - ending.size(), ending.size(), ending) == 0 &&
			    all[i + 1].find(next) != std::string::npos)
				return true;
		return false;
	}
	size_t count(const std::string &part)
	{
		size_t n = 0;
		for (const std::string &line : lines())
			if (line.find(part) != std::string::npos)
				++n;
		return n;
	}

  private:
	static void hook(const char *line, void *context)
	{
		auto *self = static_cast<LogCapture *>(context);
		std::lock_guard<std::mutex> lock(*self->mutex);
		self->captured.emplace_back(line);
	}
	// On the heap: ThreadSanitizer knows no end of a std::mutex, so one on the
	// stack would be taken for whatever mutex a later test puts at its
	// address, and the log's lock order with it for theirs.
	std::unique_ptr<std::mutex> mutex = std::make_unique<std::mutex>();
	std::vector<std::string> captured;
};
} // namespace zel_test
