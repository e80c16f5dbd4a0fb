// Stand-in for ZelUiTheme until the real type lands (see StandInType.h).
#pragma once

#include "StandInType.h"

ZEL_STANDIN_HANDLE_DECLARE(ZelUiTheme)
