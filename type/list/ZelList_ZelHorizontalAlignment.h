// Lists of the ZelHorizontalAlignment enumeration (plain values).
#pragma once

#include "ZelHorizontalAlignment.h"
#include "ZelList.h"

ZEL_LIST_DECLARE(ZelHorizontalAlignment)
ZEL_LIST_DECLARE_COMPARABLE(ZelHorizontalAlignment)
