// Lists of interaction types (plain 4-byte values; not ordered).
#pragma once

#include "ZelInteractionType.h"
#include "ZelList.h"

ZEL_LIST_DECLARE(ZelInteractionType)
