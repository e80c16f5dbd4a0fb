// Stand-in for ZelWindowDescription until the real type lands (see StandInHandle.h).
#pragma once

#include "StandInHandle.h"

ZEL_STANDIN_HANDLE_DECLARE(ZelWindowDescription)
