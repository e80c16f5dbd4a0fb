// Lists of identifiers (plain 58-byte records; not ordered).
#pragma once

#include "ZelUuid.h"
#include "ZelList.h"

ZEL_LIST_DECLARE(ZelUuid)
