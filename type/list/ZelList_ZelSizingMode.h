// Lists of the ZelSizingMode enumeration (plain values).
#pragma once

#include "ZelSizingMode.h"
#include "ZelList.h"

ZEL_LIST_DECLARE(ZelSizingMode)
