// Lists of the ZelCoordinateUnit enumeration (plain values).
#pragma once

#include "ZelCoordinateUnit.h"
#include "ZelList.h"

ZEL_LIST_DECLARE(ZelCoordinateUnit)
ZEL_LIST_DECLARE_COMPARABLE(ZelCoordinateUnit)
