// Lists of booleans (8 bytes each).
#pragma once

#include "ZelBoolean.h"
#include "ZelList.h"

ZEL_LIST_DECLARE(ZelBoolean)
ZEL_LIST_DECLARE_COMPARABLE(ZelBoolean)
