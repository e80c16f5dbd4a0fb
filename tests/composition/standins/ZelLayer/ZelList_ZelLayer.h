// Stand-in for the list of layers until the real layer type lands.
#pragma once

#include "ZelLayer.h"
#include "ZelList.h"

ZEL_LIST_DECLARE(ZelLayer)
