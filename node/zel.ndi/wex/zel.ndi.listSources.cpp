// The finder is made by the first update and made anew whenever an input
// changes. The listener holds the handle gate for a whole pass (the wait for a
// change, the reading of the sources and the firing), so an update destroys
// the finder only between passes. "needsUpdate" makes the first pass after a
// rebuild fire even when the finder reports no change; it is cleared only by
// a firing, which needs the trigger, so the first pass after TriggerStart
// fires the current list even when it is empty.
//
// The log tells the whole list when a finder fires it first, and after that
// each change in one line: the sources that came and went (a source that
// restarts again and again must not write the whole list each time).
//
// Relays' outputs come last in the list fired, after the sources they could
// relay, so that a channel that takes the first of the list takes one of
// those. When there is none, the list begins with the empty source: "First
// available public source", which takes no relay's output either
// (ZelNdiSource_realize). A click still steps a channel to a relay's output;
// a relay left alone never relays one, so relays side by side don't relay
// each other's outputs without end.
#include "zel.ndi.listSources.h"

#include "ZelNdi.h"
#include "ZelNdiNodeSupport.h"

#include "ZelHeap.h"
#include "ZelLog.h"
#include "ZelNdiLib.h"
#include "ZelRules.h"
#include "ZelTypeCommon.h"

#include <algorithm>
#include <cstdlib>
#include <string>
#include <vector>

ZEL_MODULE_DETAILS(zel_ndi_listSources,
                   "{"
                   "\"title\":\"List NDI Sources\","
                   "\"keywords\":[\"tcp\",\"udp\",\"ethernet\",\"NewTek Network Device Interface\",\"streams\","
                   "\"cameras\",\"transmitters\",\"broadcasters\",\"sources\",\"servers\"],"
                   "\"version\":\"1.0.0\","
                   "\"dependencies\":[\"ZelNdi\"]"
                   "}")

using namespace zel_ndi_node;

struct NdiListSourcesContext : InstanceRecord
{
	NdiListSourcesContext() : InstanceRecord("zel.ndi.listSources") {}

	// Destroys the finder and drops the stored inputs; once.
	void release()
	{
		if (!finishWithHandle(finder, NDIlib_find_destroy))
			return;
		ZelList_ZelText_release(includeSourceGroups);
		ZelList_ZelText_release(includeSourceIPs);
		includeSourceGroups = includeSourceIPs = nullptr;
	}

	NDIlib_Finder finder = nullptr; // replaced under updateMutex and the gate
	// The inputs the finder was last built for (under updateMutex).
	ZelBoolean includeLocalSources = 0;
	ZelList_ZelText includeSourceGroups = nullptr;
	ZelList_ZelText includeSourceIPs = nullptr;
	std::atomic<bool> needsUpdate{true};
	struct Triggers
	{
		zel_ndi_listSources_sourcesChanged sourcesChanged = nullptr;
	} triggers; // on the queue only
	// The summaries of the sources last fired (on the queue only).
	std::vector<std::string> fired;
};

namespace
{

void replaceRetained(ZelList_ZelText &stored, ZelList_ZelText given)
{
	ZelList_ZelText_retain(given);
	ZelList_ZelText_release(stored);
	stored = given;
}

// Under updateMutex.
void updateLocked(NdiListSourcesContext *context, ZelBoolean includeLocalSources, ZelList_ZelText includeSourceGroups,
                  ZelList_ZelText includeSourceIPs)
{
	ZEL_ASSERT_HELD(context->updateMutex);
	bool same = context->includeLocalSources == includeLocalSources &&
	            ZelList_ZelText_areEqual(context->includeSourceGroups, includeSourceGroups) &&
	            ZelList_ZelText_areEqual(context->includeSourceIPs, includeSourceIPs);
	if (!context->startBuild(same))
		return;

	context->destroyHandle(context->finder, NDIlib_find_destroy);

	ZelText groups = joinWithCommas(includeSourceGroups);
	ZelText ips = joinWithCommas(includeSourceIPs);
	ZelText_retain(groups);
	ZelText_retain(ips);
	if (context->tellsCreation())
		ZEL_LOG("Creating finder: includeLocal=%d, groups \"%s\", IPs \"%s\"", includeLocalSources ? 1 : 0,
		        orEmpty(groups), orEmpty(ips));
	NDIlib_FindCreate settings = {includeLocalSources != 0, groups, ips};
	NDIlib_Finder finder = NDIlib_find_create_v2(&settings);
	ZelText_release(groups);
	ZelText_release(ips);

	// The inputs are kept also when the finder is refused, so that the same
	// inputs try again only after the back-off, not on every event.
	context->includeLocalSources = includeLocalSources;
	replaceRetained(context->includeSourceGroups, includeSourceGroups);
	replaceRetained(context->includeSourceIPs, includeSourceIPs);
	if (!finder)
	{
		context->refused("Error: Couldn't create finder.");
		return;
	}
	context->created("The finder was made after all.");
	context->needsUpdate = true;
	context->storeHandle(context->finder, finder);
}

void zel_ndi_listDevices_update(NdiListSourcesContext *context, ZelBoolean includeLocalSources,
                                ZelList_ZelText includeSourceGroups, ZelList_ZelText includeSourceIPs)
{
	updateUnderLock(context, updateLocked, includeLocalSources, includeSourceGroups, includeSourceIPs);
}

// "a", "b"
std::string quotedList(const std::vector<std::string> &texts)
{
	std::string out;
	for (const std::string &text : texts)
		out += (out.empty() ? "\"" : ", \"") + text + "\"";
	return out;
}

// Logs the sources: all of them, or (given the sources fired before) what
// changed, in one line (nothing when the same sources came again).
void tellSources(const std::vector<std::string> &now, const std::vector<std::string> *before)
{
	size_t count = now.size();
	if (!before)
	{
		ZEL_LOG("Found %zu source%s%s", count, count == 1 ? "" : "s", count > 0 ? ":" : ".");
		for (const std::string &summary : now)
			ZEL_LOG("    %s", summary.c_str());
		return;
	}
	auto without = [](const std::vector<std::string> &from, const std::vector<std::string> &these)
	{
		std::vector<std::string> rest;
		for (const std::string &text : from)
			if (std::find(these.begin(), these.end(), text) == these.end())
				rest.push_back(text);
		return rest;
	};
	std::vector<std::string> came = without(now, *before), went = without(*before, now);
	std::string change;
	if (!came.empty())
		change += "new " + quotedList(came);
	if (!went.empty())
		change += (change.empty() ? "gone " : "; gone ") + quotedList(went);
	if (change.empty())
		return; // the same sources
	ZEL_LOG("Found %zu source%s: %s", count, count == 1 ? "" : "s", change.c_str());
}

// Inside a pass, on the queue: the sources the finder sees now, fired.
void fireSources(NdiListSourcesContext *context, NDIlib_Finder finder)
{
	ZEL_ASSERT_ON_QUEUE(context->triggerQueue());
	if (!context->triggers.sourcesChanged)
		return;
	uint32_t count = 0;
	const NDIlib_Source *sources = NDIlib_find_get_current_sources(finder, &count);
	if (!sources)
		count = 0;
	ZelList_ZelNdiSource list = ZelListCreate_ZelNdiSource();
	std::vector<std::string> summaries;
	std::vector<ZelNdiSource> relayOutputs;
	for (uint32_t i = 0; i < count; ++i)
	{
		ZelNdiSource source = ZelNdiSource_makeFromNLS(&sources[i]);
		char *summary = ZelNdiSource_getSummary(source);
		summaries.emplace_back(orEmpty(summary));
		free(summary);
		if (ZelNdi_isRelayOutput(finder, &sources[i]))
			relayOutputs.push_back(source);
		else
			ZelListAppendValue_ZelNdiSource(list, source);
	}
	if (ZelListGetCount_ZelNdiSource(list) == 0 && !relayOutputs.empty())
		ZelListAppendValue_ZelNdiSource(list, ZelNdiSource{});
	for (ZelNdiSource source : relayOutputs)
		ZelListAppendValue_ZelNdiSource(list, source);
	tellSources(summaries, context->needsUpdate ? nullptr : &context->fired);
	context->fired = std::move(summaries);
	context->triggers.sourcesChanged(list);
	context->needsUpdate = false;
}

void zel_ndi_listDevices_listener(NdiListSourcesContext *context)
{
	context->listen(
	    context->finder,
	    [context](NDIlib_Finder finder)
	    {
		    bool changed = NDIlib_find_wait_for_sources(finder, 100);
		    if (changed || context->needsUpdate)
			    context->onQueue([context, finder] { fireSources(context, finder); });
	    },
	    [context] {
		    updateLocked(context, context->includeLocalSources, context->includeSourceGroups,
		                 context->includeSourceIPs);
	    });
}

} // namespace

NdiListSourcesContext *zel_ndi_listSources__nodeInstanceInit(ZelBoolean includeLocalSources,
                                                             ZelList_ZelText includeSourceGroups,
                                                             ZelList_ZelText includeSourceIPs)
{
	auto *context = makeRecord("zel.ndi.list", zel_ndi_listDevices_listener, ZEL_SOURCE_PATH, __LINE__, __func__);
	zel_ndi_listDevices_update(context, includeLocalSources, includeSourceGroups, includeSourceIPs);
	return context;
}

void zel_ndi_listSources__nodeInstanceTriggerStart(NdiListSourcesContext **instance,
                                                   zel_ndi_listSources_sourcesChanged sourcesChanged)
{
	setTriggers(instance, {sourcesChanged});
}

void zel_ndi_listSources__nodeInstanceTriggerUpdate(NdiListSourcesContext **instance, ZelBoolean includeLocalSources,
                                                    ZelList_ZelText includeSourceGroups,
                                                    ZelList_ZelText includeSourceIPs)
{
	zel_ndi_listDevices_update(recordOf(instance), includeLocalSources, includeSourceGroups, includeSourceIPs);
}

void zel_ndi_listSources__nodeInstanceEvent(NdiListSourcesContext **instance, ZelBoolean includeLocalSources,
                                            ZelList_ZelText includeSourceGroups, ZelList_ZelText includeSourceIPs)
{
	zel_ndi_listDevices_update(recordOf(instance), includeLocalSources, includeSourceGroups, includeSourceIPs);
}

void zel_ndi_listSources__nodeInstanceTriggerStop(NdiListSourcesContext **instance)
{
	setTriggers(instance, {});
}

void zel_ndi_listSources__nodeInstanceFini(NdiListSourcesContext **instance)
{
	finishInstance(instance);
}
