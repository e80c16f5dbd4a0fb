// Lists of the ZelTextCase enumeration (plain values).
#pragma once

#include "ZelTextCase.h"
#include "ZelList.h"

ZEL_LIST_DECLARE(ZelTextCase)
