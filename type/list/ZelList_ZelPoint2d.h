// Lists of 2D points (plain values, 8 bytes each).
#pragma once

#include "ZelPoint2d.h"
#include "ZelList.h"

ZEL_LIST_DECLARE(ZelPoint2d)
ZEL_LIST_DECLARE_COMPARABLE(ZelPoint2d)
