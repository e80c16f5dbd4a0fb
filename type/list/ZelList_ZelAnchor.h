// Lists of anchors (plain values).
#pragma once

#include "ZelAnchor.h"
#include "ZelList.h"

ZEL_LIST_DECLARE(ZelAnchor)
ZEL_LIST_DECLARE_COMPARABLE(ZelAnchor)
