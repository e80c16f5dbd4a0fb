/*
 * Builds a new list from a fixed number of inputs, one event function for each pairing of item
 * type and count. The event functions keep no state: each creates the list, stores it in the
 * output and then appends the items in parameter order. The annotation arrays describe the same
 * ports as text, so an array and its event function have to agree in item type, count and order.
 * Another maker needs its details, its array and its event function, all sharing one name stem.
 */
#include "zel.list.make.h"

#include "ZelTypeCommon.h"

ZEL_MODULE_DETAILS(zel_list_make_1_ZelText, "{}")
ZEL_MODULE_DETAILS(zel_list_make_2_ZelText, "{}")
ZEL_MODULE_DETAILS(zel_list_make_2_ZelAudioSamples, "{}")
ZEL_MODULE_DETAILS(zel_list_make_2_ZelNdiSource, "{}")
ZEL_MODULE_DETAILS(zel_list_make_8_ZelLayer, "{}")

#define ZEL_LIST_MAKER_ITEM(Type, number)                                                                              \
	{                                                                                                                  \
		"zelInputData", "zelType:" #Type, "zelInputEvent", "zelDetails:{\"data\":" #number "}"                         \
	}
#define ZEL_LIST_MAKER_LIST(Type)                                                                                      \
	{                                                                                                                  \
		"zelOutputData", "zelType:ZelList_" #Type, "zelOutputEvent", "zelDetails:{\"data\":\"list\"}"                  \
	}

extern "C" const ZelListMakerPortAnnotations zel_list_make_1_ZelText__portAnnotations[2] = {
    ZEL_LIST_MAKER_ITEM(ZelText, 1), ZEL_LIST_MAKER_LIST(ZelText)};
// One entry for each item plus one for the list, so two items make 3. The macro turns its number
// into text without quotes: item 2 gets zelDetails:{"data":2}, a JSON number, while the list gets
// the string "list".
extern "C" const ZelListMakerPortAnnotations zel_list_make_2_ZelText__portAnnotations[3] = {
    ZEL_LIST_MAKER_ITEM(ZelText, 1), ZEL_LIST_MAKER_ITEM(ZelText, 2), ZEL_LIST_MAKER_LIST(ZelText)};
extern "C" const ZelListMakerPortAnnotations zel_list_make_2_ZelAudioSamples__portAnnotations[3] = {
    ZEL_LIST_MAKER_ITEM(ZelAudioSamples, 1), ZEL_LIST_MAKER_ITEM(ZelAudioSamples, 2),
    ZEL_LIST_MAKER_LIST(ZelAudioSamples)};
extern "C" const ZelListMakerPortAnnotations zel_list_make_2_ZelNdiSource__portAnnotations[3] = {
    ZEL_LIST_MAKER_ITEM(ZelNdiSource, 1), ZEL_LIST_MAKER_ITEM(ZelNdiSource, 2), ZEL_LIST_MAKER_LIST(ZelNdiSource)};
// Eight items and the list make 9 entries; the numbers run in the order of the event function's
// parameters.
extern "C" const ZelListMakerPortAnnotations zel_list_make_8_ZelLayer__portAnnotations[9] = {
    ZEL_LIST_MAKER_ITEM(ZelLayer, 1), ZEL_LIST_MAKER_ITEM(ZelLayer, 2), ZEL_LIST_MAKER_ITEM(ZelLayer, 3),
    ZEL_LIST_MAKER_ITEM(ZelLayer, 4), ZEL_LIST_MAKER_ITEM(ZelLayer, 5), ZEL_LIST_MAKER_ITEM(ZelLayer, 6),
    ZEL_LIST_MAKER_ITEM(ZelLayer, 7), ZEL_LIST_MAKER_ITEM(ZelLayer, 8), ZEL_LIST_MAKER_LIST(ZelLayer)};

// The previous value of *list is overwritten unread, so a caller still holding a reference through
// it must keep that pointer elsewhere.
void zel_list_make_1_ZelText__nodeEvent(ZelText item1, bool, ZelList_ZelText *list, bool *)
{
	*list = ZelListCreate_ZelText();
	ZelListAppendValue_ZelText(*list, item1);
}

// Neither item is tested first: a NULL text, or the same text twice, goes to the append call like
// any other.
void zel_list_make_2_ZelText__nodeEvent(ZelText item1, bool, ZelText item2, bool, ZelList_ZelText *list, bool *)
{
	*list = ZelListCreate_ZelText();
	ZelListAppendValue_ZelText(*list, item1);
	ZelListAppendValue_ZelText(*list, item2);
}

void zel_list_make_2_ZelAudioSamples__nodeEvent(ZelAudioSamples item1, bool, ZelAudioSamples item2, bool,
                                                ZelList_ZelAudioSamples *list, bool *)
{
	*list = ZelListCreate_ZelAudioSamples();
	ZelListAppendValue_ZelAudioSamples(*list, item1);
	ZelListAppendValue_ZelAudioSamples(*list, item2);
}

void zel_list_make_2_ZelNdiSource__nodeEvent(ZelNdiSource item1, bool, ZelNdiSource item2, bool,
                                             ZelList_ZelNdiSource *list, bool *)
{
	*list = ZelListCreate_ZelNdiSource();
	ZelListAppendValue_ZelNdiSource(*list, item1);
	ZelListAppendValue_ZelNdiSource(*list, item2);
}

void zel_list_make_8_ZelLayer__nodeEvent(ZelLayer item1, bool, ZelLayer item2, bool, ZelLayer item3, bool,
                                         ZelLayer item4, bool, ZelLayer item5, bool, ZelLayer item6, bool,
                                         ZelLayer item7, bool, ZelLayer item8, bool, ZelList_ZelLayer *list, bool *)
{
	*list = ZelListCreate_ZelLayer();
	// The braces form a temporary array that lives until the loop ends and is walked as written,
	// so the order here sets the order in the list. Leaving out item3, for example, would move
	// item4 to position 3.
	for (ZelLayer item : {item1, item2, item3, item4, item5, item6, item7, item8})
		ZelListAppendValue_ZelLayer(*list, item);
}
