// Lists of modifier keys (plain 4-byte values; not ordered).
#pragma once

#include "ZelModifierKey.h"
#include "ZelList.h"

ZEL_LIST_DECLARE(ZelModifierKey)
