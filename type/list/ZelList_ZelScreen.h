// Lists of screens (80-byte records; each element's name text is retained
// while the element is in the list; ordered by id).
#pragma once

#include "ZelList.h"
#include "ZelScreen.h"

ZEL_LIST_DECLARE(ZelScreen)
ZEL_LIST_DECLARE_COMPARABLE(ZelScreen)
