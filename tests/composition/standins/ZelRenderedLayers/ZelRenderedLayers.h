// Stand-in for ZelRenderedLayers until the real type lands (see StandInHandle.h).
#pragma once

#include "StandInHandle.h"

ZEL_STANDIN_HANDLE_DECLARE(ZelRenderedLayers)
