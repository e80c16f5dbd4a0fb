// Lists of texts (counted through the heap).
#pragma once

#include "ZelText.h"
#include "ZelList.h"

ZEL_LIST_DECLARE(ZelText)
ZEL_LIST_DECLARE_COMPARABLE(ZelText)
