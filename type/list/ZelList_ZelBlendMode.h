// Lists of blend modes (plain values).
#pragma once

#include "ZelBlendMode.h"
#include "ZelList.h"

ZEL_LIST_DECLARE(ZelBlendMode)
