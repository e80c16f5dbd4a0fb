// Lists of interactions (plain 104-byte records, not counted; ordered by
// ZelInteraction_isLessThan).
#pragma once

#include "ZelInteraction.h"
#include "ZelList.h"

ZEL_LIST_DECLARE(ZelInteraction)
ZEL_LIST_DECLARE_COMPARABLE(ZelInteraction)
