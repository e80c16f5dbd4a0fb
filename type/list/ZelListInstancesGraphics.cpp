// List modules of the graphics types, one line per element type (see
// ZelListInstances.cpp). Kept apart so that programs using only lists of the
// core value types do not link the image code.
#include "ZelListTemplate.h"

#include "ZelList_ZelBlendMode.h"
#include "ZelList_ZelImage.h"
#include "ZelList_ZelImageColorDepth.h"
#include "ZelList_ZelImageWrapMode.h"
#include "ZelList_ZelMultisample.h"

// clang-format off
ZEL_LIST_INSTANCE(ZelBlendMode, none)
ZEL_LIST_INSTANCE(ZelImage, heap) ZEL_LIST_COMPARABLE(ZelImage) ZEL_LIST_INTERPROCESS(ZelImage)
ZEL_LIST_INSTANCE(ZelImageColorDepth, none)
ZEL_LIST_INSTANCE(ZelImageWrapMode, none)
ZEL_LIST_INSTANCE(ZelMultisample, functions) ZEL_LIST_COMPARABLE(ZelMultisample)
    // clang-format on
