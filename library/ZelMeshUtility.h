// Algorithms that rewrite a mesh's arrays in place: smooth normals, spherical
// texture coordinates with a seam along the back, cube-projected texture
// coordinates, and the removal of vertices no element uses.
//
// Each operation reads the mesh through ZelMesh_getCPUBuffers (downloading
// when needed) and writes it back through ZelMesh_setCPUBuffers, which
// uploads it anew. They change the mesh they are given: pass a mesh you own,
// never a shared unit mesh. A triangle is a whole triple of consecutive
// elements (or vertices, without elements); a trailing part triple is ignored,
// and so is a triangle naming a vertex beyond the vertex count.
#pragma once

#include "ZelMesh.h"

extern "C"
{
	// The mean of the unit normals of the triangles each vertex is in
	// (individual triangles only; other methods are logged and left as they
	// are).
	void ZelMeshUtility_calculateNormals(ZelMesh mesh);
	// A spherical projection around the mesh's centre; for individual
	// triangles a seam is inserted first and the vertices it leaves unused are
	// removed afterwards.
	void ZelMeshUtility_calculateSphericalUVs(ZelMesh mesh);
	// Duplicates the corners of triangle edges that cross the back of the
	// sphere (x < centre, z crossing the centre) so that longitude can run on
	// below 0 there. Colours are dropped.
	void ZelMeshUtility_insertSeam(ZelMesh mesh);
	// Drops the vertices below the largest referenced one that no element
	// refers to and renumbers the elements. A triangle (or line) naming a
	// vertex beyond the vertex count is dropped whole. Colours are dropped.
	void ZelMeshUtility_removeUnusedVertices(ZelMesh mesh);
	// Each vertex projected onto the face of the bounding box its normal
	// points at.
	void ZelMeshUtility_calculateCubicUVs(ZelMesh mesh);
	// The same with one face per triangle, chosen by its mean normal.
	void ZelMeshUtility_calculateCubicUVsPerTriangle(ZelMesh mesh);

	// Helpers. The per-axis minimum and maximum of the positions; false (the
	// outputs untouched) without vertices.
	bool ZelMeshUtility_bounds(ZelMesh mesh, ZelPoint3d *minimum, ZelPoint3d *maximum);
	// The cube face a normal points at: 0 +x, 1 +y, 2 +z, 3 −x, 4 −y, 5 −z; a
	// tie for the largest component falls to a z face.
	int ZelMeshUtility_calculateBestPlane(ZelPoint3d normal);

	extern const char ZelMeshUtility__moduleDetails[];
}
