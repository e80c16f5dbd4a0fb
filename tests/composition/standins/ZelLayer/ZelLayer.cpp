/*
 * Instantiates the shared JSON-backed handle functions and the list for layers.
 */
#include "ZelLayer.h"
#include "ZelList_ZelLayer.h"
#include "ZelListTemplate.h"

ZEL_STANDIN_HANDLE_DEFINE(ZelLayer, "No layer")
ZEL_LIST_INSTANCE(ZelLayer, heap)
