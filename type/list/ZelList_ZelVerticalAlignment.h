// Lists of the ZelVerticalAlignment enumeration (plain values).
#pragma once

#include "ZelVerticalAlignment.h"
#include "ZelList.h"

ZEL_LIST_DECLARE(ZelVerticalAlignment)
ZEL_LIST_DECLARE_COMPARABLE(ZelVerticalAlignment)
