// Lists of signed 64-bit integers.
#pragma once

#include "ZelInteger.h"
#include "ZelList.h"

ZEL_LIST_DECLARE(ZelInteger)
ZEL_LIST_DECLARE_COMPARABLE(ZelInteger)
