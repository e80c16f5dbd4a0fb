// Lists of the ZelLoopType enumeration (plain values).
#pragma once

#include "ZelLoopType.h"
#include "ZelList.h"

ZEL_LIST_DECLARE(ZelLoopType)
