// Lists of URLs (counted through ZelUrl_retain and ZelUrl_release).
#pragma once

#include "ZelUrl.h"
#include "ZelList.h"

ZEL_LIST_DECLARE(ZelUrl)
ZEL_LIST_DECLARE_COMPARABLE(ZelUrl)
