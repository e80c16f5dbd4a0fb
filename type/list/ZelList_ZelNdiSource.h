// Lists of NDI sources (counted through ZelNdiSource_retain and
// ZelNdiSource_release: each element keeps its name and address texts).
#pragma once

#include "ZelNdiSource.h"
#include "ZelList.h"

ZEL_LIST_DECLARE(ZelNdiSource)
ZEL_LIST_DECLARE_COMPARABLE(ZelNdiSource)
