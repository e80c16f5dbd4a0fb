// Stand-in for the list of NDI sources until the real type lands.
#pragma once

#include "ZelList.h"
#include "ZelNdiSource.h"

ZEL_LIST_DECLARE(ZelNdiSource)
