// Lists of 3D points (plain values, 16 bytes each).
#pragma once

#include "ZelPoint3d.h"
#include "ZelList.h"

ZEL_LIST_DECLARE(ZelPoint3d)
ZEL_LIST_DECLARE_COMPARABLE(ZelPoint3d)
