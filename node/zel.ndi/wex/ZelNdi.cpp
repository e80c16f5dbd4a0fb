#include "ZelNdi.h"

#include "ZelDispatch.h"
#include "ZelHeap.h"
#include "ZelLog.h"
#include "ZelNdiLib.h"
#include "ZelTypeCommon.h"

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>

ZEL_MODULE_DETAILS(ZelNdi, "{"
                           "\"title\":\"ZelNdi\","
                           "\"dependencies\":[\"ZelNdiSource\",\"ZelList_ZelNdiSource\",\"ndi\"]"
                           "}")

namespace
{

// The shared finder is made and destroyed on the host's thread (node instances
// are created and destroyed one after another), while receivers read it from
// their event and listener threads. The queue pointer is therefore guarded by
// a mutex, and the finder itself is only touched inside blocks on the queue,
// its destruction included.
std::atomic<int32_t> ZelNdi_useCount{0};
std::mutex sharedMutex;
NDIlib_Finder ZelNdi_finder = nullptr;          // read and destroyed only on the queue
dispatch_queue_t ZelNdi_sourcesQueue = nullptr; // guarded by sharedMutex

// The sources queue with a reference for the caller, or NULL.
dispatch_queue_t retainedSourcesQueue()
{
	std::lock_guard<std::mutex> lock(sharedMutex);
	if (ZelNdi_sourcesQueue)
		dispatch_retain(ZelNdi_sourcesQueue);
	return ZelNdi_sourcesQueue;
}

// Runs `block` with the shared finder's current sources on the sources queue;
// false when there is no queue (no finder was ever made).
template <typename Block> bool withCurrentSources(Block block)
{
	dispatch_queue_t queue = retainedSourcesQueue();
	if (!queue)
		return false;
	dispatch_sync(queue,
	              [&]
	              {
		              uint32_t count = 0;
		              const NDIlib_Source *sources =
		                  ZelNdi_finder ? NDIlib_find_get_current_sources(ZelNdi_finder, &count) : nullptr;
		              block(sources, sources ? count : 0);
	              });
	dispatch_release(queue);
	return true;
}

bool hostOf(const char *urlAddress, ZelText address)
{
	char *host;
	ZelInteger port;
	if (!ZelNdiSource_splitAddress(urlAddress, &host, &port))
		return false;
	bool same = strcmp(host, address) == 0;
	free(host);
	return same;
}

// Case-insensitive comparison of a source's name with the given one.
bool nameMatches(const char *ndiName, ZelText name, ZelTextComparisonType type)
{
	ZelTextComparison comparison = {};
	comparison.type = type;
	comparison.isCaseSensitive = false;
	ZelText candidate = ZelText_make(ndiName);
	ZelText_retain(candidate);
	bool matches = ZelText_compare(candidate, comparison, name);
	ZelText_release(candidate);
	return matches;
}

bool endsWith(const std::string &text, const std::string &end)
{
	return text.size() >= end.size() && text.compare(text.size() - end.size(), end.size(), end) == 0;
}

// Whether a full name ("HOST (stream)") has a stream name that a relay gives
// its outputs: a source's summary with its address, "NAME (HOST:PORT)",
// followed by "_1080"; the placeholder of the first available source with
// "_1080"; or the program's own name, which a channel's sender has before it
// has a source. A name that only ends in "_1080" ("Studio_1080") is a
// source's own.
bool isNamedLikeRelayOutput(const std::string &name)
{
	static const std::string kOutput = ")_1080)";
	if (endsWith(name, " (First available public source_1080)") || endsWith(name, " (ndi-relay-1080)"))
		return true;
	if (!endsWith(name, kOutput))
		return false;
	// "... (HOST:PORT" before the ending: a host without spaces or brackets,
	// a port from 1 to 65535.
	std::string front = name.substr(0, name.size() - kOutput.size());
	size_t open = front.rfind(" (");
	size_t colon = front.rfind(':');
	if (open == std::string::npos || colon == std::string::npos || colon < open + 3)
		return false;
	std::string host = front.substr(open + 2, colon - open - 2), port = front.substr(colon + 1);
	if (host.find_first_of(" ()") != std::string::npos || port.empty() || port.size() > 5 ||
	    port.find_first_not_of("0123456789") != std::string::npos || port[0] == '0')
		return false;
	return std::stoul(port) <= 65535;
}

} // namespace

bool ZelNdi_isRelayOutput(NDIlib_Finder finder, const NDIlib_Source *source)
{
	switch (ZelNdi_find_source_relays(finder, source))
	{
	case ZelNdi_Relaying_yes:
		return true;
	case ZelNdi_Relaying_no:
		return false;
	case ZelNdi_Relaying_unsaid:
		break;
	}
	return source && source->ndiName && isNamedLikeRelayOutput(source->ndiName);
}

void ZelNdi_use(void)
{
	if (ZelNdi_useCount.fetch_add(1) != 0)
		return;
	ZEL_DEBUG_LOG("%s", NDIlib_version());
	if (!NDIlib_is_supported_CPU())
	{
		ZEL_LOG("Error: NDI isn't available on this CPU.");
		return;
	}
	NDIlib_FindCreate settings = {true, nullptr, nullptr};
	NDIlib_Finder finder = NDIlib_find_create_v2(&settings);
	if (!finder)
		ZEL_LOG("Error: Couldn't create finder.");
	dispatch_queue_t queue = dispatch_queue_create("zel.ndi.sources", DISPATCH_QUEUE_SERIAL);
	dispatch_sync(queue, [finder] { ZelNdi_finder = finder; });
	std::lock_guard<std::mutex> lock(sharedMutex);
	ZelNdi_sourcesQueue = queue;
}

void ZelNdi_disuse(void)
{
	int32_t count = ZelNdi_useCount.load();
	do
	{
		if (count <= 0)
		{
			ZEL_LOG("Error: Unbalanced ZelNdi_use() / _disuse() calls.");
			return;
		}
	} while (!ZelNdi_useCount.compare_exchange_weak(count, count - 1));
	if (count != 1)
		return;
	dispatch_queue_t queue;
	{
		std::lock_guard<std::mutex> lock(sharedMutex);
		queue = ZelNdi_sourcesQueue;
		ZelNdi_sourcesQueue = nullptr;
	}
	if (!queue)
		return;
	dispatch_sync(queue,
	              []
	              {
		              if (ZelNdi_finder)
			              NDIlib_find_destroy(ZelNdi_finder);
		              ZelNdi_finder = nullptr;
	              });
	dispatch_release(queue);
}

ZelList_ZelNdiSource ZelNdi_getSources(void)
{
	ZelList_ZelNdiSource list = ZelListCreate_ZelNdiSource();
	withCurrentSources(
	    [list](const NDIlib_Source *sources, uint32_t count)
	    {
		    for (uint32_t i = 0; i < count; ++i)
			    ZelListAppendValue_ZelNdiSource(list, ZelNdiSource_makeFromNLS(&sources[i]));
	    });
	return list;
}

bool ZelNdiSource_realize(ZelNdiSource source, ZelNdiSource *result)
{
	bool hasName = ZelText_isPopulated(source.name);
	bool hasAddress = ZelText_isPopulated(source.ipAddress);
	if (hasName && hasAddress && source.port >= 1 && source.port <= 65535)
	{
		*result = {ZelText_make(source.name), ZelText_make(source.ipAddress), source.port};
		return true;
	}

	bool found = false;
	withCurrentSources(
	    [&](const NDIlib_Source *sources, uint32_t count)
	    {
		    auto pick = [&](auto &&matches)
		    {
			    for (uint32_t i = 0; i < count && !found; ++i)
				    if (matches(sources[i]))
				    {
					    *result = ZelNdiSource_makeFromNLS(&sources[i]);
					    found = true;
				    }
			    return found;
		    };
		    if (!hasName && !hasAddress)
		    {
			    // This process's own senders are never "the first available":
			    // a receiver would get the relay's own output back. Nor is
			    // another relay's output, nor one of ours just withdrawn (no
			    // longer ours, still listed for a moment): both are known as
			    // relays' outputs.
			    pick([](const NDIlib_Source &s)
			         { return !ZelNdi_source_is_own(&s) && !ZelNdi_isRelayOutput(ZelNdi_finder, &s); });
			    return;
		    }
		    if (hasName && !hasAddress)
		    {
			    if (pick([&](const NDIlib_Source &s)
			             { return nameMatches(s.ndiName, source.name, ZelTextComparison_Equals); }) ||
			        pick([&](const NDIlib_Source &s)
			             { return nameMatches(s.ndiName, source.name, ZelTextComparison_MatchesWildcard); }))
				    return;
		    }
		    if (!hasAddress)
			    return;
		    char *url = ZelNdiSource_joinAddress(source.ipAddress, source.port);
		    bool exact = pick([url](const NDIlib_Source &s) { return s.urlAddress && strcmp(s.urlAddress, url) == 0; });
		    free(url);
		    if (!exact && source.port == 0)
			    pick([&](const NDIlib_Source &s) { return hostOf(s.urlAddress, source.ipAddress); });
	    });
	return found;
}
