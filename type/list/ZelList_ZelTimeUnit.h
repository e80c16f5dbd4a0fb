// Lists of time units (plain values).
#pragma once

#include "ZelTime.h"
#include "ZelList.h"

ZEL_LIST_DECLARE(ZelTimeUnit)
ZEL_LIST_DECLARE_COMPARABLE(ZelTimeUnit)
