// Lists of trees (counted through ZelTree_retain and ZelTree_release; each
// element keeps its document alive).
#pragma once

#include "ZelTree.h"
#include "ZelList.h"

ZEL_LIST_DECLARE(ZelTree)
ZEL_LIST_DECLARE_INTERPROCESS(ZelTree)
