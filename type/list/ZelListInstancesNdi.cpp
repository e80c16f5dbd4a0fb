// List modules of the NDI value types, one line per element type (see
// ZelListInstances.cpp).
#include "ZelListTemplate.h"

#include "ZelList_ZelAudioSamples.h"
#include "ZelList_ZelNdiSource.h"

// clang-format off
ZEL_LIST_INSTANCE(ZelAudioSamples, functions)
ZEL_LIST_INSTANCE(ZelNdiSource, functions) ZEL_LIST_COMPARABLE(ZelNdiSource)
    // clang-format on
