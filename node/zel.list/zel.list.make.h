// The list maker node classes zel.list.make.<count>.<type>: each makes a new
// list of its items in port order. Every item comes with its event flag and
// the list with an output event flag; neither is read or written here (the
// composition derives the output event itself). The list is new and unowned:
// the caller takes the first reference; the list takes its own on each
// counted item.
//
// A maker's metadata is empty ({}); what its ports are is said by their
// annotation texts instead, four to a port, the items first and the list
// last: "zelInputData" or "zelOutputData", "zelType:" and the port's type,
// "zelInputEvent" or "zelOutputEvent", and "zelDetails:" and a JSON object
// whose "data" is the item's number, or "list".
#pragma once

#include "ZelList_ZelAudioSamples.h"
#include "ZelList_ZelLayer.h"
#include "ZelList_ZelNdiSource.h"
#include "ZelList_ZelText.h"

extern "C"
{
	extern const char zel_list_make_1_ZelText__moduleDetails[];
	extern const char zel_list_make_2_ZelText__moduleDetails[];
	extern const char zel_list_make_2_ZelAudioSamples__moduleDetails[];
	extern const char zel_list_make_2_ZelNdiSource__moduleDetails[];
	extern const char zel_list_make_8_ZelLayer__moduleDetails[];

	typedef const char *const ZelListMakerPortAnnotations[4];
	extern const ZelListMakerPortAnnotations zel_list_make_1_ZelText__portAnnotations[2];
	extern const ZelListMakerPortAnnotations zel_list_make_2_ZelText__portAnnotations[3];
	extern const ZelListMakerPortAnnotations zel_list_make_2_ZelAudioSamples__portAnnotations[3];
	extern const ZelListMakerPortAnnotations zel_list_make_2_ZelNdiSource__portAnnotations[3];
	extern const ZelListMakerPortAnnotations zel_list_make_8_ZelLayer__portAnnotations[9];

	void zel_list_make_1_ZelText__nodeEvent(ZelText item1, bool item1Event, ZelList_ZelText *list, bool *listEvent);
	void zel_list_make_2_ZelText__nodeEvent(ZelText item1, bool item1Event, ZelText item2, bool item2Event,
	                                        ZelList_ZelText *list, bool *listEvent);
	void zel_list_make_2_ZelAudioSamples__nodeEvent(ZelAudioSamples item1, bool item1Event, ZelAudioSamples item2,
	                                                bool item2Event, ZelList_ZelAudioSamples *list, bool *listEvent);
	void zel_list_make_2_ZelNdiSource__nodeEvent(ZelNdiSource item1, bool item1Event, ZelNdiSource item2,
	                                             bool item2Event, ZelList_ZelNdiSource *list, bool *listEvent);
	void zel_list_make_8_ZelLayer__nodeEvent(ZelLayer item1, bool item1Event, ZelLayer item2, bool item2Event,
	                                         ZelLayer item3, bool item3Event, ZelLayer item4, bool item4Event,
	                                         ZelLayer item5, bool item5Event, ZelLayer item6, bool item6Event,
	                                         ZelLayer item7, bool item7Event, ZelLayer item8, bool item8Event,
	                                         ZelList_ZelLayer *list, bool *listEvent);
}
