// List modules of the UI widget types, one line per element type (see
// ZelListInstances.cpp).
#include "ZelListTemplate.h"

#include "ZelList_ZelUiTheme.h"

// clang-format off
ZEL_LIST_INSTANCE(ZelUiTheme, functions) ZEL_LIST_COMPARABLE(ZelUiTheme)
    // clang-format on
