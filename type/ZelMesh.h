// Meshes: the vertex data of every drawable scene object and layer.
//
// A mesh holds positions (3 floats per vertex), optional normals (3),
// texture coordinates (2) and colours (4, premultiplied by the point-list
// makers), optional element indices, the way its vertices form primitives, a
// primitive size for lines and points and a face-culling mode. It lives on the
// CPU, on the GPU or on both: makers fill CPU arrays and upload them at once
// into two pooled GL buffers, one combined vertex buffer (positions at byte 0,
// then normals, texture coordinates and colours) and one element buffer;
// readers that need the arrays again download them lazily and the mesh keeps
// them.
//
// Ownership: a new mesh is registered with the heap and unowned; ZelMesh_retain
// and ZelMesh_release count it. A mesh owns its CPU arrays (malloc'ed) and one
// pool reference on each of its buffers. The shared meshes (unit quads,
// triangle, cube) live for the process; callers count them like any other mesh
// and never change them.
//
// Threads: a mesh is shared by reference count once its maker returned. Upload
// and download are guarded per mesh, so any number of threads may read one
// mesh's arrays and buffers at once (the first reader downloads, the others
// wait for it). Changing a mesh (setters, ZelMesh_setCPUBuffers,
// ZelMesh_removeTextureCoordinates) is for its only holder. The mesh's lock is
// never held while the GL lock is taken, so readers may call in from inside
// ZelGlContext_perform blocks.
#pragma once

#include "ZelColor.h"
#include "ZelEnumerations.h"
#include "ZelGlContext.h"
#include "ZelInteger.h"
#include "ZelMeshElementAssemblyMethod.h"
#include "ZelPoint2d.h"
#include "ZelPoint3d.h"
#include "ZelReal.h"

#include <json-c/json.h>

#include <stdint.h>

typedef struct _ZelMesh *ZelMesh;

// An axis-aligned box by its centre and size; the zero box stands for no
// bounds.
typedef struct ZelBoundingBox
{
	ZelPoint3d center;
	ZelPoint3d size;
} ZelBoundingBox;

extern "C"
{
	// --- makers: each returns a new, unowned mesh (or the shared one)

	// mallocs each requested array for `vertexCount` vertices (12, 12, 8 and
	// 16 bytes each) and `elementCount` elements (4 bytes; NULL for 0);
	// contents undefined. Any out pointer may be NULL.
	void ZelMesh_allocateCPUBuffers(unsigned int vertexCount, float **positions, float **normals,
	                                float **textureCoordinates, float **colors, unsigned int elementCount,
	                                unsigned int **elements);
	// Takes over the arrays (any but the positions may be NULL) and uploads
	// them at once.
	ZelMesh ZelMesh_makeFromCPUBuffers(unsigned int vertexCount, float *positions, float *normals,
	                                   float *textureCoordinates, float *colors, unsigned int elementCount,
	                                   unsigned int *elements, ZelMesh_ElementAssemblyMethod elementAssemblyMethod);
	// A mesh on existing pool buffers, without CPU arrays; it takes over the
	// caller's pool reference on each buffer. An offset of 0 means the array is
	// absent (positions start at byte 0).
	ZelMesh ZelMesh_makeFromGPUBuffers(unsigned int vertexCount, GLuint vertexBuffer, unsigned int vertexBufferSize,
	                                   uintptr_t normalsOffset, uintptr_t textureCoordinatesOffset,
	                                   uintptr_t colorsOffset, unsigned int elementCount, GLuint elementBuffer,
	                                   unsigned int elementBufferSize,
	                                   ZelMesh_ElementAssemblyMethod elementAssemblyMethod);
	// Points or lines from a point list, coloured along the way by the colour
	// list (premultiplied; none when it is empty), normals (0, 0, 1). Points
	// beyond the last whole primitive are dropped; NULL when no primitive is
	// whole.
	ZelMesh ZelMesh_make_ZelPoint2d(ZelList_ZelPoint2d positions, ZelList_ZelColor colors,
	                                ZelMesh_ElementAssemblyMethod elementAssemblyMethod, ZelReal primitiveSize);
	ZelMesh ZelMesh_make_ZelPoint3d(ZelList_ZelPoint3d positions, ZelList_ZelColor colors,
	                                ZelMesh_ElementAssemblyMethod elementAssemblyMethod, ZelReal primitiveSize);
	// The shared unit meshes, made on first use.
	ZelMesh ZelMesh_makeQuad(void);
	ZelMesh ZelMesh_makeQuadWithoutNormals(void);
	ZelMesh ZelMesh_makeEquilateralTriangle(void);
	ZelMesh ZelMesh_makeCube(void);
	// A unit square in the z = 0 plane cut into columns × rows vertices (each
	// at least 2), with normals and texture coordinates. NULL (logged) when the
	// counts do not fit a mesh.
	ZelMesh ZelMesh_makePlane(ZelInteger columns, ZelInteger rows);
	// A deep copy sharing the GPU buffers (one more pool reference each).
	ZelMesh ZelMesh_copy(ZelMesh mesh);
	// A copy of the counts, method, size, culling and GPU buffers only; its CPU
	// arrays come from the buffers on the first read.
	ZelMesh ZelMesh_copyShallow(ZelMesh mesh);

	// --- access (every function accepts NULL)

	// Downloads what is missing, then stores each requested value; the arrays
	// stay the mesh's (borrowed). Any out pointer may be NULL.
	void ZelMesh_getCPUBuffers(ZelMesh mesh, unsigned int *vertexCount, float **positions, float **normals,
	                           float **textureCoordinates, float **colors, unsigned int *elementCount,
	                           unsigned int **elements);
	// Replaces the counts and arrays (taking over the new arrays, freeing each
	// old one not passed in again), gives the GL buffers back and uploads anew.
	void ZelMesh_setCPUBuffers(ZelMesh mesh, unsigned int vertexCount, float *positions, float *normals,
	                           float *textureCoordinates, float *colors, unsigned int elementCount,
	                           unsigned int *elements);
	// Uploads if needed, then stores each requested value.
	void ZelMesh_getGPUBuffers(ZelMesh mesh, unsigned int *vertexCount, GLuint *vertexBuffer, uintptr_t *normalsOffset,
	                           uintptr_t *textureCoordinatesOffset, uintptr_t *colorsOffset, unsigned int *elementCount,
	                           GLuint *elementBuffer);

	ZelMesh_ElementAssemblyMethod ZelMesh_getElementAssemblyMethod(ZelMesh mesh);
	ZelReal ZelMesh_getPrimitiveSize(ZelMesh mesh);
	// 0 no culling, 1 back faces (every maker's default), 2 front faces.
	unsigned int ZelMesh_getFaceCulling(ZelMesh mesh);
	unsigned int ZelMesh_getElementBufferSize(ZelMesh mesh);
	void ZelMesh_setPrimitiveSize(ZelMesh mesh, ZelReal primitiveSize);
	void ZelMesh_setFaceCulling(ZelMesh mesh, unsigned int faceCulling);
	// GL_TRIANGLES ... GL_POINTS; GL_TRIANGLES for an unknown method; 0 for NULL.
	GLenum ZelMesh_getGlMode(ZelMesh mesh);
	// GL_BACK, GL_FRONT or 0.
	GLenum ZelMesh_getFaceCullingGL(ZelMesh mesh);

	// Counts over n = the element count, or the vertex count without elements:
	// how many indices make whole primitives, and the primitives and vertices
	// once strips and fans are split into separate triangles and lines.
	unsigned int ZelMesh_getCompleteElementCount(ZelMesh mesh);
	unsigned int ZelMesh_getSplitPrimitiveCount(ZelMesh mesh);
	unsigned int ZelMesh_getSplitVertexCount(ZelMesh mesh);
	// The complete count for a given n; an unknown method logs and gives 0.
	unsigned int ZelMesh_getCompleteElementCountInternal(unsigned int n,
	                                                     ZelMesh_ElementAssemblyMethod elementAssemblyMethod);

	bool ZelMesh_isPopulated(ZelMesh mesh);
	// Drops the texture coordinates, on the CPU and (for drawing) on the GPU.
	void ZelMesh_removeTextureCoordinates(ZelMesh mesh);

	// The box of the positions transformed by the column-major matrix (no
	// division by w); the zero box for NULL or a mesh without vertices.
	ZelBoundingBox ZelMesh_bounds(ZelMesh mesh, const float matrix[16]);

	// HTML; a new string the caller frees. Reads no buffer back.
	char *ZelMesh_getSummary(ZelMesh mesh);

	// The in-process form {"pointer": address}. Reading it gives a live mesh
	// of this process (borrowed, not retained) or NULL.
	ZelMesh ZelMesh_makeFromJson(json_object *js);
	json_object *ZelMesh_getJson(ZelMesh mesh);
	json_object *ZelMesh_getInterprocessJson(ZelMesh mesh);
	ZelMesh ZelMesh_makeFromString(const char *text);
	char *ZelMesh_getString(ZelMesh mesh);
	char *ZelMesh_getInterprocessString(ZelMesh mesh);
	// Whether `mesh` is a live mesh of this process.
	bool ZelMesh_isLive(const void *mesh);

	void ZelMesh_retain(ZelMesh mesh);
	void ZelMesh_release(ZelMesh mesh);
	// The heap's deallocator; never called directly.
	void ZelMesh_free(void *mesh);

	extern const char ZelMesh__moduleDetails[];
}
