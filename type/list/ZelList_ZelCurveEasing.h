// Lists of the ZelCurveEasing enumeration (plain values).
#pragma once

#include "ZelCurveEasing.h"
#include "ZelList.h"

ZEL_LIST_DECLARE(ZelCurveEasing)
