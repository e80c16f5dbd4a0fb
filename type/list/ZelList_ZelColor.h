// Lists of colours (plain values).
#pragma once

#include "ZelColor.h"
#include "ZelList.h"

ZEL_LIST_DECLARE(ZelColor)
ZEL_LIST_DECLARE_COMPARABLE(ZelColor)
