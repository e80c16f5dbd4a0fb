// Node class zel.ndi.listSources, "List NDI Sources": an NDI finder of the
// instance's own, made for its inputs, and a listener thread that fires the
// whole list of sources whenever the set the finder sees changes, and once
// after each rebuild.
#pragma once

#include "ZelBoolean.h"
#include "ZelList_ZelNdiSource.h"
#include "ZelList_ZelText.h"

struct NdiListSourcesContext;

extern "C"
{
	extern const char zel_ndi_listSources__moduleDetails[];

	// Fired with a new list that nobody owns yet; the trigger retains it.
	typedef void (*zel_ndi_listSources_sourcesChanged)(ZelList_ZelNdiSource sources);

	// A new record registered with the heap, not retained; NULL when NDI can't
	// run here. Every entry point does nothing for an instance slot without a
	// record.
	NdiListSourcesContext *zel_ndi_listSources__nodeInstanceInit(ZelBoolean includeLocalSources,
	                                                             ZelList_ZelText includeSourceGroups,
	                                                             ZelList_ZelText includeSourceIPs);
	void zel_ndi_listSources__nodeInstanceTriggerStart(NdiListSourcesContext **instance,
	                                                   zel_ndi_listSources_sourcesChanged sourcesChanged);
	void zel_ndi_listSources__nodeInstanceTriggerUpdate(NdiListSourcesContext **instance,
	                                                    ZelBoolean includeLocalSources,
	                                                    ZelList_ZelText includeSourceGroups,
	                                                    ZelList_ZelText includeSourceIPs);
	void zel_ndi_listSources__nodeInstanceEvent(NdiListSourcesContext **instance, ZelBoolean includeLocalSources,
	                                            ZelList_ZelText includeSourceGroups, ZelList_ZelText includeSourceIPs);
	void zel_ndi_listSources__nodeInstanceTriggerStop(NdiListSourcesContext **instance);
	// Stops the listener and destroys the finder; the record stays the
	// composition's to release.
	void zel_ndi_listSources__nodeInstanceFini(NdiListSourcesContext **instance);
}
