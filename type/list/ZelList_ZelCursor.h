// Lists of cursors (4-byte values, counted through ZelCursor_retain and
// _release, which do nothing; not ordered).
#pragma once

#include "ZelCursor.h"
#include "ZelList.h"

ZEL_LIST_DECLARE(ZelCursor)
