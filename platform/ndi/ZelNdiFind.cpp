// Library-wide calls and the finder.
#include "ZelNdiLib.h"

#include "ZelLog.h"
#include "ZelNdiRegistry.h"

#include <algorithm>
#include <cstdio>
#include <mutex>

using namespace zelndi;

const char *NDIlib_version(void)
{
	return "ZelNdi 1.0 (TCP transport, protocol 1)";
}

bool NDIlib_is_supported_CPU(void)
{
	return !shouldInjectFailure("cpu");
}

namespace
{
// A sender as a finder sees it.
struct Seen
{
	std::string fullName, url;
	ZelNdi_Relaying relaying;
	bool operator==(const Seen &) const = default;
};
} // namespace

struct ZelNdiFinder
{
	bool showLocal = true;
	std::vector<std::string> groups;
	std::string hostId;

	std::mutex mutex;
	// The set this finder last reported.
	std::vector<Seen> reported;
	// What the array handed out by get_current_sources points into, in its
	// order.
	std::vector<Seen> held;
	std::vector<NDIlib_Source> array;

	// The senders this finder may see, in the registry's order (full name,
	// then URL).
	std::vector<Seen> visible(uint64_t *generation)
	{
		std::vector<Seen> out;
		for (const SourceEntry &e : RegistryClient::instance().sources(generation))
		{
			if (!showLocal && e.host == hostId)
				continue;
			bool inGroup = false;
			for (const std::string &g : e.groups)
				for (const std::string &mine : groups)
					inGroup |= g == mine;
			if (inGroup)
				out.push_back({e.fullName(), e.url, e.relaying});
		}
		return out;
	}
};

NDIlib_Finder NDIlib_find_create_v2(const NDIlib_FindCreate *settings)
{
	if (shouldInjectFailure("find"))
	{
		ZEL_DEBUG_LOG("Refusing to create an NDI finder (failure injected).");
		return nullptr;
	}
	Settings s = readSettings();
	if (refusesHandles(s, "finder"))
		return nullptr;
	auto *finder = new ZelNdiFinder();
	finder->showLocal = settings ? settings->showLocalSources : true;
	finder->groups = parseGroups(settings ? settings->groups : nullptr);
	finder->hostId = s.hostId;
	// Extra addresses are accepted and not used: every sender announces itself
	// to the registry.
	RegistryClient::instance();
	return finder;
}

void NDIlib_find_destroy(NDIlib_Finder finder)
{
	delete finder;
}

bool NDIlib_find_wait_for_sources(NDIlib_Finder finder, uint32_t timeoutMs)
{
	if (!finder)
		return false;
	auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
	for (;;)
	{
		uint64_t generation;
		auto now = finder->visible(&generation);
		{
			std::lock_guard lock(finder->mutex);
			if (now != finder->reported)
			{
				finder->reported = std::move(now);
				return true;
			}
		}
		if (!RegistryClient::instance().waitForChange(generation, deadline))
			return false;
	}
}

const NDIlib_Source *NDIlib_find_get_current_sources(NDIlib_Finder finder, uint32_t *count)
{
	if (!finder)
	{
		if (count)
			*count = 0;
		return nullptr;
	}
	auto now = finder->visible(nullptr);
	std::lock_guard lock(finder->mutex);
	finder->reported = now;
	finder->held = std::move(now);
	finder->array.clear();
	for (const Seen &seen : finder->held)
		finder->array.push_back({seen.fullName.c_str(), seen.url.c_str()});
	if (count)
		*count = static_cast<uint32_t>(finder->array.size());
	return finder->array.empty() ? nullptr : finder->array.data();
}

ZelNdi_Relaying ZelNdi_find_source_relays(NDIlib_Finder finder, const NDIlib_Source *source)
{
	if (!finder || !source)
		return ZelNdi_Relaying_unsaid;
	std::lock_guard lock(finder->mutex);
	// Compared as addresses: a pointer outside the array may not be
	// subtracted from one inside it.
	auto at = std::find_if(finder->array.begin(), finder->array.end(),
	                       [source](const NDIlib_Source &s) { return &s == source; });
	if (at == finder->array.end())
		return ZelNdi_Relaying_unsaid;
	return finder->held[static_cast<size_t>(at - finder->array.begin())].relaying;
}

bool ZelNdi_find_wait_for_registry(uint32_t timeoutMs, char *why, size_t whyBytes)
{
	std::string problem;
	bool answered = RegistryClient::instance().waitForAnswer(
	    std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs), problem);
	if (why && whyBytes > 0)
		snprintf(why, whyBytes, "%s", problem.c_str());
	return answered;
}
