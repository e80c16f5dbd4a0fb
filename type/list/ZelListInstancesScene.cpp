// List modules of the scene types, one line per element type (see
// ZelListInstances.cpp).
#include "ZelListTemplate.h"

#include "ZelList_ZelLayer.h"
#include "ZelList_ZelSceneObject.h"

namespace zel_list_instances
{
// A layer element's forms are its scene object's. (Declared here, in the
// lists' own namespace, so that the layer module's functions of these names
// are neither needed nor shadowed elsewhere.)
inline ZelLayer ZelLayer_makeFromJson(json_object *js)
{
	return ZelSceneObject_makeFromJson(js);
}
inline json_object *ZelLayer_getJson(ZelLayer layer)
{
	return ZelSceneObject_getJson(layer);
}
inline char *ZelLayer_getSummary(ZelLayer layer)
{
	return ZelSceneObject_getSummary(layer);
}
} // namespace zel_list_instances

// clang-format off
ZEL_LIST_INSTANCE(ZelLayer, heap)
ZEL_LIST_INSTANCE(ZelSceneObject, functions)
// clang-format on
