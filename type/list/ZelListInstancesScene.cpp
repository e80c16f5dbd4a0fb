// List modules of the scene types, one line per element type (see
// ZelListInstances.cpp).
#include "ZelListTemplate.h"
#include "ZelTypeCommon.h"

#include "ZelList_ZelLayer.h"
#include "ZelList_ZelSceneObject.h"

namespace zel_list_instances
{
// A layer element's forms are its scene object's. (Defined here, in the
// lists' own namespace, so that the layer module's functions of these names
// are neither needed nor shadowed elsewhere.)
ZEL_TYPE_JSON_FORMS_OF(ZelLayer, ZelLayer, ZelSceneObject)
} // namespace zel_list_instances

// clang-format off
ZEL_LIST_INSTANCE(ZelLayer, heap)
ZEL_LIST_INSTANCE(ZelSceneObject, functions)
// clang-format on
