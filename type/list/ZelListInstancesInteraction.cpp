// List modules of the pointer interaction types, one line per element type
// (see ZelListInstances.cpp).
#include "ZelListTemplate.h"

#include "ZelList_ZelInteraction.h"
#include "ZelList_ZelInteractionType.h"

// clang-format off
ZEL_LIST_INSTANCE(ZelInteraction, none) ZEL_LIST_COMPARABLE(ZelInteraction)
ZEL_LIST_INSTANCE(ZelInteractionType, none)
    // clang-format on
