// Lists of 4D points (plain values).
#pragma once

#include "ZelPoint4d.h"
#include "ZelList.h"

ZEL_LIST_DECLARE(ZelPoint4d)
ZEL_LIST_DECLARE_COMPARABLE(ZelPoint4d)
