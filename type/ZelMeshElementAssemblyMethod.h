// How a mesh's vertices form primitives. It chooses a shader's program slot
// (points, lines or triangles) and the GL mode of a draw.
#pragma once

#include "ZelEnumerations.h"

typedef enum ZEL_ENUM_STORAGE(uint32_t)
{
	ZelMesh_IndividualTriangles = 0,
	ZelMesh_TriangleStrip = 1,
	ZelMesh_TriangleFan = 2,
	ZelMesh_IndividualLines = 3,
	ZelMesh_LineStrip = 4,
	ZelMesh_Points = 5,
} ZelMesh_ElementAssemblyMethod;

extern "C"
{
	// "individualTriangles", "triangleStrip", "triangleFan", "individualLines",
	// "lineStrip", "points"; NULL for any other value. A constant text.
	const char *ZelMesh_cStringForElementAssemblyMethod(ZelMesh_ElementAssemblyMethod method);
	// The method of one of those texts (exact, case-sensitive); 0 for any other
	// text and for NULL.
	ZelMesh_ElementAssemblyMethod ZelMesh_elementAssemblyMethodFromCString(const char *text);
}
