// Lists of the ZelCurve enumeration (plain values).
#pragma once

#include "ZelCurve.h"
#include "ZelList.h"

ZEL_LIST_DECLARE(ZelCurve)
