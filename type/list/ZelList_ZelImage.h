// Lists of images (handles counted through the heap).
#pragma once

#include "ZelImage.h"
#include "ZelList.h"

ZEL_LIST_DECLARE(ZelImage)
ZEL_LIST_DECLARE_COMPARABLE(ZelImage)
ZEL_LIST_DECLARE_INTERPROCESS(ZelImage)
