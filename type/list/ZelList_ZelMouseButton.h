// Lists of mouse buttons (plain 4-byte values; not ordered).
#pragma once

#include "ZelMouseButton.h"
#include "ZelList.h"

ZEL_LIST_DECLARE(ZelMouseButton)
