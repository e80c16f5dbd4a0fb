// List modules of the window and input types, one line per element type
// (see ZelListInstances.cpp).
#include "ZelListTemplate.h"

#include "ZelList_ZelCursor.h"
#include "ZelList_ZelModifierKey.h"
#include "ZelList_ZelMouseButton.h"
#include "ZelList_ZelScreen.h"
#include "ZelList_ZelWindowProperty.h"

// clang-format off
ZEL_LIST_INSTANCE(ZelCursor, functions)
ZEL_LIST_INSTANCE(ZelModifierKey, none)
ZEL_LIST_INSTANCE(ZelMouseButton, none)
ZEL_LIST_INSTANCE(ZelScreen, functions) ZEL_LIST_COMPARABLE(ZelScreen)
ZEL_LIST_INSTANCE(ZelWindowProperty, functions)
    // clang-format on
