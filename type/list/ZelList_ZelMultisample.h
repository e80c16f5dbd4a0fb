// Lists of multisample counts (counted through their empty retain and release).
#pragma once

#include "ZelMultisample.h"
#include "ZelList.h"

ZEL_LIST_DECLARE(ZelMultisample)
ZEL_LIST_DECLARE_COMPARABLE(ZelMultisample)
