// Lists of layers: the scene-object handle, counted through the heap directly
// (a scene-object list counts through the scene object's own functions; the
// effect is the same). Elements read and write the scene object's JSON and
// summary. Not comparable.
#pragma once

#include "ZelList.h"
#include "ZelSceneObject.h"

ZEL_LIST_DECLARE(ZelLayer)
