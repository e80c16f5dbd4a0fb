// The names of the element assembly methods.
#include "ZelMeshElementAssemblyMethod.h"

#include <cstring>

namespace
{
// The enumerator's value is the index here, so the texts must stay in the order of the values 0 to
// 5 in the header. Both functions read this one table, which keeps them inverse to each other.
const char *const methodNames[] = {"individualTriangles", "triangleStrip", "triangleFan",
                                   "individualLines",     "lineStrip",     "points"};
constexpr uint32_t methodCount = sizeof(methodNames) / sizeof(methodNames[0]);
} // namespace

extern "C" const char *ZelMesh_cStringForElementAssemblyMethod(ZelMesh_ElementAssemblyMethod method)
{
	// One unsigned comparison guards the table read: 5 gives "points", 6 gives NULL.
	return (uint32_t)method < methodCount ? methodNames[method] : nullptr;
}

extern "C" ZelMesh_ElementAssemblyMethod ZelMesh_elementAssemblyMethodFromCString(const char *text)
{
	if (text)
		for (uint32_t i = 0; i < methodCount; ++i)
			if (strcmp(text, methodNames[i]) == 0)
				return (ZelMesh_ElementAssemblyMethod)i;
	return ZelMesh_IndividualTriangles;
}
