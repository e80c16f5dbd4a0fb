// Lists of UI themes (handles counted through ZelUiTheme_retain and
// ZelUiTheme_release; ordered by ZelUiTheme_isLessThan).
#pragma once

#include "ZelList.h"
#include "ZelUiTheme.h"

ZEL_LIST_DECLARE(ZelUiTheme)
ZEL_LIST_DECLARE_COMPARABLE(ZelUiTheme)
