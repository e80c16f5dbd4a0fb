// Stand-in for ZelWindowDescription until the real type lands (see StandInType.h).
#pragma once

#include "StandInType.h"

ZEL_STANDIN_HANDLE_DECLARE(ZelWindowDescription)
