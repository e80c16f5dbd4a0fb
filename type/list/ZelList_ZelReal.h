// Lists of reals (doubles).
#pragma once

#include "ZelReal.h"
#include "ZelList.h"

ZEL_LIST_DECLARE(ZelReal)
ZEL_LIST_DECLARE_COMPARABLE(ZelReal)
