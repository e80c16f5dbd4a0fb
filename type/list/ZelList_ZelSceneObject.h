// Lists of scene objects (handles counted through ZelSceneObject_retain and
// ZelSceneObject_release). Not comparable.
#pragma once

#include "ZelList.h"
#include "ZelSceneObject.h"

ZEL_LIST_DECLARE(ZelSceneObject)
