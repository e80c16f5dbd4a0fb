// Stand-in for ZelLayer until the real type lands (see StandInHandle.h).
#pragma once

#include "StandInHandle.h"

ZEL_STANDIN_HANDLE_DECLARE(ZelLayer)
