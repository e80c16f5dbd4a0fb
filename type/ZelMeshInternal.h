// What the mesh makers share with the mesh record's module.
#pragma once

#include "ZelMesh.h"

// As ZelMesh_makeFromCPUBuffers, for a mesh that lives for the process: it is
// registered with the heap as a singleton (never freed) and retained once.
ZelMesh ZelMesh_makeSharedFromCPUBuffers(unsigned int vertexCount, float *positions, float *normals,
                                         float *textureCoordinates, unsigned int elementCount, unsigned int *elements,
                                         ZelMesh_ElementAssemblyMethod elementAssemblyMethod);
