// Lists of times (plain values).
#pragma once

#include "ZelTime.h"
#include "ZelList.h"

ZEL_LIST_DECLARE(ZelTime)
ZEL_LIST_DECLARE_COMPARABLE(ZelTime)
