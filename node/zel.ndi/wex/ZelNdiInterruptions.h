// The interruptions of the connections of every receive node to their
// senders (see the class).
#pragma once

#include "ZelLog.h"

#include <map>
#include <mutex>
#include <set>
#include <string>

namespace zel_ndi_node
{

// The interruptions of connections to senders, for every receiver of the
// program. Every channel that receives from a sender meets the same
// interruption when the sender is killed or cut off, so it is told once for
// all of them, keyed by the sender, and counted when it comes again (a
// sender killed again and again, a connection that keeps breaking); it is
// over, for all of them, once a connection to that sender works again.
//
// An interruption that no channel met for ZelRepeatLog::countPeriod has
// lapsed and is forgotten, over or not: a sender that comes back on another
// port (another key), or never, leaves nothing behind, so what is kept is
// bounded by the senders interrupted in the last seconds. A channel that
// meets a lapsed one again tells it anew. The times are the log's clock
// (ZelLogGetElapsedTime), which tests can drive.
class Interruptions
{
  public:
	// A receiver's connection to `sender` ended without a goodbye, told at
	// the caller's place; `mine` is that receiver's mark of an interruption
	// not over.
	void met(const char *file, unsigned line, const char *function, const std::string &sender,
	         const std::string &channel, bool &mine)
	{
		mine = true;
		double now = ZelLogGetElapsedTime();
		std::lock_guard lock(mutex);
		auto [it, isNew] = underWay.try_emplace(sender, now);
		bool lapsed = !isNew && hasLapsed(it->second, now);
		it->second = now;
		if (!isNew && !lapsed)
		{
			if (ZelIsDebugEnabled())
				ZelLog(file, line, function, "The connection of %s to \"%s\" was interrupted too.", channel.c_str(),
				       sender.c_str());
			return;
		}
		log.report(file, line, function, sender, "Error: The connection to the sender was interrupted.");
		counted.insert(sender);
	}
	// A connection to `sender` works: a picture came through it (for a
	// receiver that met an interruption: `mine`), or it was made.
	void over(const std::string &sender, bool &mine)
	{
		mine = false;
		std::lock_guard lock(mutex);
		underWay.erase(sender);
	}
	// The counts not told yet of interruptions that no longer come, told;
	// the interruptions that lapsed, forgotten.
	void tellLapsed()
	{
		double now = ZelLogGetElapsedTime();
		std::lock_guard lock(mutex);
		for (auto it = counted.begin(); it != counted.end();)
			if (!log.isGoingOn(*it))
			{
				ZEL_LOG_REPEAT_END(log, *it);
				it = counted.erase(it);
			}
			else
				++it;
		std::erase_if(underWay, [&](const auto &entry) { return hasLapsed(entry.second, now); });
	}
	// How many senders' interruptions are kept (told, neither over nor lapsed).
	size_t keptCount()
	{
		std::lock_guard lock(mutex);
		return underWay.size();
	}

  private:
	static bool hasLapsed(double lastMet, double now) { return now - lastMet > ZelRepeatLog::countPeriod; }

	std::mutex mutex;
	std::map<std::string, double> underWay; // told, not over: when last met
	std::set<std::string> counted;          // keys of log
	ZelRepeatLog log;
};

} // namespace zel_ndi_node
