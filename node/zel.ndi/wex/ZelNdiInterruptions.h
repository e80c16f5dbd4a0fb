// The interruptions of the connections of every receive node to their
// senders (see the class).
#pragma once

#include "ZelLog.h"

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
		std::lock_guard lock(mutex);
		if (!underWay.insert(sender).second)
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
	// The counts not told yet of interruptions that no longer come, told.
	void tellLapsed()
	{
		std::lock_guard lock(mutex);
		for (auto it = counted.begin(); it != counted.end();)
			if (!log.isGoingOn(*it))
			{
				ZEL_LOG_REPEAT_END(log, *it);
				it = counted.erase(it);
			}
			else
				++it;
	}

  private:
	std::mutex mutex;
	std::set<std::string> underWay; // told, not over
	std::set<std::string> counted;  // keys of log
	ZelRepeatLog log;
};

} // namespace zel_ndi_node
