// Lists of the ZelWrapMode enumeration (plain values).
#pragma once

#include "ZelWrapMode.h"
#include "ZelList.h"

ZEL_LIST_DECLARE(ZelWrapMode)
