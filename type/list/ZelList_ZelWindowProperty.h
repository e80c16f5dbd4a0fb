// Lists of window properties (112-byte records, counted through
// ZelWindowProperty_retain and _release; not ordered).
#pragma once

#include "ZelList.h"
#include "ZelWindowProperty.h"

ZEL_LIST_DECLARE(ZelWindowProperty)
