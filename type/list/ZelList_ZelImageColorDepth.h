// Lists of image colour depths (plain values).
#pragma once

#include "ZelImageColorDepth.h"
#include "ZelList.h"

ZEL_LIST_DECLARE(ZelImageColorDepth)
