// Lists of image wrap modes (plain values).
#pragma once

#include "ZelImageWrapMode.h"
#include "ZelList.h"

ZEL_LIST_DECLARE(ZelImageWrapMode)
