// Mesh record and lifetime: upload into the two pooled buffers and lazy
// download from them, copies, counts per element assembly method, bounds,
// summary and the in-process pointer form. The makers of particular shapes
// are in ZelMeshMakers.cpp.
//
// Locking: each mesh has a mutex over its fields. Upload and download take
// the GL lock first (ZelGlContext_perform) and the mesh's mutex inside it,
// re-checking what is missing once they hold both; everything else takes only
// the mesh's mutex. The mesh's mutex is therefore never held while the GL lock
// is awaited, and a reader inside a GL block cannot deadlock against one
// outside.
#include "ZelMesh.h"
#include "ZelMeshInternal.h"

#include "ZelGlPool.h"
#include "ZelHeap.h"
#include "ZelLog.h"
#include "ZelRules.h"
#include "ZelText.h"
#include "ZelTypeCommon.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <unordered_set>

ZEL_MODULE_DETAILS(ZelMesh, "{\"title\":\"Mesh\","
                            "\"description\":\"Vertex data: positions, normals, texture coordinates, colors and "
                            "elements, on the CPU and the GPU.\","
                            "\"keywords\":[\"vertex\",\"geometry\"],"
                            "\"version\":\"1.0.0\","
                            "\"dependencies\":[\"ZelColor\",\"ZelPoint2d\",\"ZelPoint3d\",\"ZelList_ZelColor\","
                            "\"ZelList_ZelPoint2d\",\"ZelList_ZelPoint3d\"]}")

struct _ZelMesh
{
	// Length of each non-NULL vertex array below. Copies, uploads and downloads size their memory
	// from it without a check, so count and arrays have to change together, under one hold of the
	// lock.
	unsigned int vertexCount = 0;
	float *positions = nullptr;          // 3 per vertex; NULL while only on the GPU
	float *normals = nullptr;            // 3 per vertex
	float *textureCoordinates = nullptr; // 2 per vertex
	float *colors = nullptr;             // 4 per vertex
	unsigned int elementCount = 0;       // 0: the vertices in order
	unsigned int *elements = nullptr;
	ZelMesh_ElementAssemblyMethod elementAssemblyMethod = ZelMesh_IndividualTriangles;
	ZelReal primitiveSize = 0;
	unsigned int faceCulling = 1;
	// Doubles as the uploaded flag: ZelMesh_getGPUBuffers uploads while it is 0, and needsDownload
	// reads nothing back without it.
	GLuint vertexBuffer = 0; // 0 until uploaded
	// In bytes. Kept because the pool takes the size again on release, and because a download must
	// not read past it.
	unsigned int vertexBufferSize = 0;
	uintptr_t normalsOffset = 0; // 0: no normals (positions start at 0)
	uintptr_t textureCoordinatesOffset = 0;
	uintptr_t colorsOffset = 0;
	// Can be nonzero with elementBufferSize 0, since an upload requests an element buffer even for
	// a mesh without elements. Tests for elements on the GPU therefore look at the size too.
	GLuint elementBuffer = 0;
	unsigned int elementBufferSize = 0;
	std::mutex lock;
};

namespace
{
// Bytes per item: 3, 3, 2 and 4 floats, then one unsigned int. They have to agree with the strides
// in uploadLocked and with the field comments above.
constexpr size_t positionBytes = 12;
constexpr size_t normalBytes = 12;
constexpr size_t textureCoordinateBytes = 8;
constexpr size_t colorBytes = 16;
constexpr size_t elementBytes = 4;
// The kind of buffer named to the pool. A buffer has to be released under the same kind and size
// it was requested with.
constexpr int arrayBufferType = 0;
constexpr int elementBufferType = 1;

// The meshes alive in this process: the pointer form names only these.
std::mutex liveMutex;
// Plain addresses, so that an arbitrary number can be looked up without being dereferenced.
// makeRecord adds an entry and ZelMesh_free removes it.
std::unordered_set<const void *> liveMeshes;

// A new record, registered (as a singleton, never freed, or counted) and
// counted among the live meshes.
ZelMesh makeRecord(bool singleton = false)
{
	auto *m = new _ZelMesh;
	if (singleton)
		ZelRegisterSingleton(m);
	else
		ZelRegister(m, ZelMesh_free);
	std::lock_guard<std::mutex> guard(liveMutex);
	liveMeshes.insert(m);
	return m;
}

// A copy of `count` items of `itemBytes` each, or NULL for no source.
template <typename T> T *duplicate(const T *source, size_t count, size_t itemBytes)
{
	if (!source)
		return nullptr;
	// At least one byte, because malloc(0) may return NULL and a NULL array means absent or still
	// to be downloaded.
	void *copy = malloc(std::max<size_t>(count * itemBytes, 1));
	if (copy)
		memcpy(copy, source, count * itemBytes);
	return static_cast<T *>(copy);
}

// Expects the mesh's mutex to be held. Positions start at byte 0 and so have no offset to test;
// the vertex count stands in for it. An array whose allocation failed stays NULL, so the answer
// remains true and the next reader tries again.
bool needsDownload(ZelMesh m)
{
	return m->vertexBuffer &&
	       ((m->vertexCount && !m->positions) || (!m->normals && m->normalsOffset) ||
	        (!m->textureCoordinates && m->textureCoordinatesOffset) || (!m->colors && m->colorsOffset) ||
	        (!m->elements && m->elementBuffer && m->elementBufferSize));
}

// One array of `itemBytes` per vertex taken from the staging copy at
// `offset`; what lies beyond the buffer (a mesh made on buffers smaller than
// its counts say) reads as zero.
float *extract(const unsigned char *staging, size_t stagingBytes, uintptr_t offset, unsigned int vertexCount,
               size_t itemBytes)
{
	// Widened before multiplying, since a 32-bit product would wrap for large counts.
	size_t bytes = size_t(vertexCount) * itemBytes;
	auto *array = static_cast<float *>(calloc(std::max<size_t>(bytes, 1), 1));
	// The offset test has to come first: with a larger offset the unsigned subtraction would wrap
	// to a huge length. For 10 vertices, normals at byte 120 and a buffer of 180 bytes, 60 of the
	// 120 bytes are copied and the last five normals stay zero.
	if (array && offset < stagingBytes)
		memcpy(array, staging + offset, std::min(bytes, stagingBytes - offset));
	return array;
}

// Fills in the CPU arrays that are only on the GPU. Called with the GL
// context current and the mesh's mutex held.
void downloadLocked(ZelMesh m)
{
	ZEL_ASSERT_HELD(m->lock);
	// The copy-read binding point is used because binding there disturbs neither the array buffer
	// nor the current vertex array's element buffer. It is still put back at the end.
	GLint previousCopyRead = 0;
	glGetIntegerv(GL_COPY_READ_BUFFER_BINDING, &previousCopyRead);
	// The same conditions as in needsDownload, without the elements. A new kind of array has to be
	// added to both, or it would be asked for and not fetched.
	bool vertexArraysMissing = (m->vertexCount && !m->positions) || (!m->normals && m->normalsOffset) ||
	                           (!m->textureCoordinates && m->textureCoordinatesOffset) ||
	                           (!m->colors && m->colorsOffset);
	if (vertexArraysMissing)
	{
		// The vertex buffer is read back once and the missing arrays are cut out of that copy,
		// which spares a GL read for each array.
		size_t stagingBytes = m->vertexBufferSize;
		auto *staging = static_cast<unsigned char *>(malloc(std::max<size_t>(stagingBytes, 1)));
		// Nothing is bound yet, so there is no binding to restore here. The arrays stay NULL and a
		// later call starts over.
		if (!staging)
			return;
		glBindBuffer(GL_COPY_READ_BUFFER, m->vertexBuffer);
		glGetBufferSubData(GL_COPY_READ_BUFFER, 0, (GLsizeiptr)stagingBytes, staging);
		if (m->vertexCount && !m->positions)
			m->positions = extract(staging, stagingBytes, 0, m->vertexCount, positionBytes);
		if (!m->normals && m->normalsOffset)
			m->normals = extract(staging, stagingBytes, m->normalsOffset, m->vertexCount, normalBytes);
		if (!m->textureCoordinates && m->textureCoordinatesOffset)
			m->textureCoordinates =
			    extract(staging, stagingBytes, m->textureCoordinatesOffset, m->vertexCount, textureCoordinateBytes);
		if (!m->colors && m->colorsOffset)
			m->colors = extract(staging, stagingBytes, m->colorsOffset, m->vertexCount, colorBytes);
		free(staging);
	}
	if (!m->elements && m->elementBuffer && m->elementBufferSize)
	{
		// Large enough for both uses: GL writes elementBufferSize bytes and readers walk
		// elementCount indices. With a 24-byte buffer and 10 elements, 40 bytes are allocated and
		// the last four indices are 0.
		size_t bytes = std::max<size_t>(m->elementBufferSize, size_t(m->elementCount) * elementBytes);
		auto *elements = static_cast<unsigned int *>(calloc(bytes, 1));
		if (elements)
		{
			glBindBuffer(GL_COPY_READ_BUFFER, m->elementBuffer);
			glGetBufferSubData(GL_COPY_READ_BUFFER, 0, (GLsizeiptr)m->elementBufferSize, elements);
			m->elements = elements;
		}
	}
	glBindBuffer(GL_COPY_READ_BUFFER, (GLuint)previousCopyRead);
}

// The mesh must not be NULL and its mutex must not be held by the caller. The first check lets a
// mesh with complete arrays skip the GL lock; its guard ends with the inner block, before the GL
// lock is requested.
void download(ZelMesh m)
{
	{
		std::lock_guard<std::mutex> guard(m->lock);
		if (!needsDownload(m))
			return;
	}
	ZelGlContext_perform(
	    [m](CGLContextObj)
	    {
		    std::lock_guard<std::mutex> guard(m->lock);
		    if (needsDownload(m))
			    downloadLocked(m);
	    });
}

// Lays the CPU arrays out in one vertex buffer and the elements in an element
// buffer, both from the pool. Called with the context current and the mesh's
// mutex held.
void uploadLocked(CGLContextObj cgl_ctx, ZelMesh m)
{
	ZEL_ASSERT_HELD(m->lock);
	// Sums are 64-bit so that the size test below sees the true total. Each array present is
	// appended as one block: 4 vertices with everything give positions at 0, normals at 48,
	// texture coordinates at 96, colors at 128 and a size of 192.
	uint64_t size = uint64_t(m->vertexCount) * positionBytes;
	uint64_t normalsOffset = 0, textureCoordinatesOffset = 0, colorsOffset = 0;
	if (m->normals)
	{
		normalsOffset = size;
		size += uint64_t(m->vertexCount) * normalBytes;
	}
	if (m->textureCoordinates)
	{
		textureCoordinatesOffset = size;
		size += uint64_t(m->vertexCount) * textureCoordinateBytes;
	}
	if (m->colors)
	{
		colorsOffset = size;
		size += uint64_t(m->vertexCount) * colorBytes;
	}
	uint64_t elementSize = uint64_t(m->elementCount) * elementBytes;
	// The record keeps sizes as 32-bit values. With all four arrays a vertex takes 48 bytes, so
	// 89478485 vertices still fit and one more does not. vertexBuffer stays 0 here, so each later
	// request tries, and logs, again.
	if (size > UINT32_MAX || elementSize > UINT32_MAX)
	{
		ZEL_LOG("Error: A mesh of %u vertices and %u elements is too large to upload.", m->vertexCount,
		        m->elementCount);
		return;
	}

	// Every word starts as -42, so that a reader of a missing value sees
	// something recognisable.
	auto *staging = static_cast<float *>(malloc(std::max<size_t>(size, 4)));
	if (!staging)
		return;
	// The size is a multiple of 4 because every item consists of whole floats, so the fill reaches
	// the last byte. Positions that are NULL keep this value in the buffer.
	std::fill(staging, staging + size / 4, -42.f);
	auto *bytes = reinterpret_cast<unsigned char *>(staging);
	for (unsigned int i = 0; i < m->vertexCount; ++i)
	{
		if (m->positions)
			memcpy(bytes + positionBytes * i, m->positions + 3 * i, positionBytes);
		if (m->normals)
			memcpy(bytes + normalsOffset + normalBytes * i, m->normals + 3 * i, normalBytes);
		if (m->textureCoordinates)
			memcpy(bytes + textureCoordinatesOffset + textureCoordinateBytes * i, m->textureCoordinates + 2 * i,
			       textureCoordinateBytes);
		if (m->colors)
			memcpy(bytes + colorsOffset + colorBytes * i, m->colors + 4 * i, colorBytes);
	}

	// The element buffer binding belongs to the bound vertex array object, so a temporary one
	// takes it and the caller's object stays unchanged. The array buffer binding is not part of
	// that object and is saved separately.
	GLint previousVertexArray = 0, previousArrayBuffer = 0;
	glGetIntegerv(GL_VERTEX_ARRAY_BINDING, &previousVertexArray);
	glGetIntegerv(GL_ARRAY_BUFFER_BINDING, &previousArrayBuffer);
	GLuint vertexArray = 0;
	glGenVertexArraysAPPLE(1, &vertexArray);
	glBindVertexArrayAPPLE(vertexArray);

	GLuint vertexBuffer = ZelGlPool_use(cgl_ctx, arrayBufferType, (unsigned long)size);
	// Requested even when elementSize is 0, because the upload counts as done only when both names
	// are nonzero.
	GLuint elementBuffer = vertexBuffer ? ZelGlPool_use(cgl_ctx, elementBufferType, (unsigned long)elementSize) : 0;
	if (vertexBuffer && elementBuffer)
	{
		// The mesh's own reference on the buffer, given back by releaseBuffersLocked. The element
		// buffer gets one in the same way.
		ZelGlPool_retain(vertexBuffer);
		glBindBuffer(GL_ARRAY_BUFFER, vertexBuffer);
		glBufferSubData(GL_ARRAY_BUFFER, 0, (GLsizeiptr)size, staging);
		ZelGlPool_retain(elementBuffer);
		glBindBuffer(GL_ELEMENT_ARRAY_BUFFER, elementBuffer);
		if (elementSize && m->elements)
			glBufferSubData(GL_ELEMENT_ARRAY_BUFFER, 0, (GLsizeiptr)elementSize, m->elements);

		// Recorded only once both buffers are filled. Setting vertexBuffer earlier would make a
		// failed upload look complete and prevent the retry.
		m->vertexBuffer = vertexBuffer;
		m->vertexBufferSize = (unsigned int)size;
		m->normalsOffset = (uintptr_t)normalsOffset;
		m->textureCoordinatesOffset = (uintptr_t)textureCoordinatesOffset;
		m->colorsOffset = (uintptr_t)colorsOffset;
		m->elementBuffer = elementBuffer;
		m->elementBufferSize = (unsigned int)elementSize;
	}
	else if (vertexBuffer)
	{
		// No element buffer: give the vertex buffer back and try again at the
		// next request.
		ZelGlPool_retain(vertexBuffer);
		// The retain just before gives this release a reference to drop. Kind and size repeat
		// those of the request.
		ZelGlPool_release(arrayBufferType, (unsigned long)size, vertexBuffer);
	}
	free(staging);

	// The caller's bindings come back before the temporary vertex array is deleted, so the object
	// being deleted is no longer the current one.
	glBindBuffer(GL_ARRAY_BUFFER, (GLuint)previousArrayBuffer);
	glBindVertexArrayAPPLE((GLuint)previousVertexArray);
	glDeleteVertexArraysAPPLE(1, &vertexArray);
	// Submits the queued commands, without waiting for them to finish, so that other contexts
	// sharing these buffers can come to see the new contents.
	glFlushRenderAPPLE();
}

// Gives both buffers back and forgets them. Called with the mesh's mutex held
// (giving buffers back never takes the GL lock).
void releaseBuffersLocked(ZelMesh m)
{
	ZEL_ASSERT_HELD(m->lock);
	// Must run before the fields are cleared, as the pool needs the sizes. A mesh that was not
	// uploaded passes name 0 and size 0.
	ZelGlPool_release(arrayBufferType, m->vertexBufferSize, m->vertexBuffer);
	ZelGlPool_release(elementBufferType, m->elementBufferSize, m->elementBuffer);
	// With name and offsets at 0, needsDownload asks for nothing and the next
	// ZelMesh_getGPUBuffers uploads afresh. An offset left behind would describe a buffer the mesh
	// no longer holds.
	m->vertexBuffer = 0;
	m->vertexBufferSize = 0;
	m->normalsOffset = 0;
	m->textureCoordinatesOffset = 0;
	m->colorsOffset = 0;
	m->elementBuffer = 0;
	m->elementBufferSize = 0;
}

// A new record with the source's counts, method, size, culling and buffers
// (one more pool reference on each), and its CPU arrays when `deep`.
ZelMesh copyOf(ZelMesh source, bool deep)
{
	if (!source)
		return nullptr;
	// The new record needs no lock of its own, since its address has not been handed out yet; only
	// the source is locked.
	ZelMesh m = makeRecord();
	std::lock_guard<std::mutex> guard(source->lock);
	m->vertexCount = source->vertexCount;
	m->elementCount = source->elementCount;
	if (deep)
	{
		// Copies just the arrays the source has in memory and triggers no download. Those still on
		// the GPU stay NULL in the copy and are fetched from the shared buffers when first read.
		m->positions = duplicate(source->positions, source->vertexCount, positionBytes);
		m->normals = duplicate(source->normals, source->vertexCount, normalBytes);
		m->textureCoordinates = duplicate(source->textureCoordinates, source->vertexCount, textureCoordinateBytes);
		m->colors = duplicate(source->colors, source->vertexCount, colorBytes);
		m->elements = duplicate(source->elements, source->elementCount, elementBytes);
	}
	m->elementAssemblyMethod = source->elementAssemblyMethod;
	m->primitiveSize = source->primitiveSize;
	m->faceCulling = source->faceCulling;
	m->vertexBuffer = source->vertexBuffer;
	m->vertexBufferSize = source->vertexBufferSize;
	m->normalsOffset = source->normalsOffset;
	m->textureCoordinatesOffset = source->textureCoordinatesOffset;
	m->colorsOffset = source->colorsOffset;
	m->elementBuffer = source->elementBuffer;
	m->elementBufferSize = source->elementBufferSize;
	// Taken while the source's lock is held, so the source still has its own reference on both
	// buffers. Sharing works because an upload happens only into newly requested buffers;
	// replacing one mesh's arrays leaves the other's buffers as they were.
	ZelGlPool_retain(m->vertexBuffer);
	ZelGlPool_retain(m->elementBuffer);
	return m;
}

// The n of all the counts below: indices when there are elements, otherwise vertices. The mesh
// must not be NULL.
unsigned int countOf(ZelMesh m)
{
	return m->elementCount ? m->elementCount : m->vertexCount;
}

// Primitives left after splitting; incomplete ones are dropped. 7 indices make 2 separate
// triangles, while a strip or fan of 5 makes 3. The comparisons keep n - 2 and n - 1 from wrapping
// around for short input. An unknown method gives 0 without a log line.
unsigned int splitPrimitiveCount(unsigned int n, ZelMesh_ElementAssemblyMethod method)
{
	switch (method)
	{
	case ZelMesh_IndividualTriangles:
		return n / 3;
	case ZelMesh_TriangleStrip:
	case ZelMesh_TriangleFan:
		return n > 2 ? n - 2 : 0;
	case ZelMesh_IndividualLines:
		return n / 2;
	case ZelMesh_LineStrip:
		return n > 1 ? n - 1 : 0;
	case ZelMesh_Points:
		return n;
	}
	return 0;
}

// Vertices needed once strips and fans are separate primitives: a triangle strip of 5 gives 3 * 5
// - 6 = 9, three for each of its 3 triangles, and a line strip of 5 gives 8. Separate primitives
// return n unchanged, leftovers included, so 7 triangle indices stay 7.
unsigned int splitVertexCount(unsigned int n, ZelMesh_ElementAssemblyMethod method)
{
	switch (method)
	{
	case ZelMesh_IndividualTriangles:
	case ZelMesh_IndividualLines:
	case ZelMesh_Points:
		return n;
	case ZelMesh_TriangleStrip:
	case ZelMesh_TriangleFan:
		return n > 2 ? 3 * n - 6 : 0;
	case ZelMesh_LineStrip:
		return n > 1 ? 2 * n - 2 : 0;
	}
	return 0;
}
} // namespace

// --- makers

extern "C" void ZelMesh_allocateCPUBuffers(unsigned int vertexCount, float **positions, float **normals,
                                           float **textureCoordinates, float **colors, unsigned int elementCount,
                                           unsigned int **elements)
{
	// Sizes are computed in size_t to avoid 32-bit wrapping. A failed malloc shows up as NULL in
	// the caller's variable.
	size_t n = vertexCount;
	if (positions)
		*positions = static_cast<float *>(malloc(std::max<size_t>(n * positionBytes, 1)));
	if (normals)
		*normals = static_cast<float *>(malloc(std::max<size_t>(n * normalBytes, 1)));
	if (textureCoordinates)
		*textureCoordinates = static_cast<float *>(malloc(std::max<size_t>(n * textureCoordinateBytes, 1)));
	if (colors)
		*colors = static_cast<float *>(malloc(std::max<size_t>(n * colorBytes, 1)));
	if (elements)
		*elements = elementCount ? static_cast<unsigned int *>(malloc(size_t(elementCount) * elementBytes)) : nullptr;
}

namespace
{
// Takes over the arrays, which have to come from malloc because the mesh later passes them to
// free. Primitive size and culling keep the defaults of the record.
ZelMesh makeFromArrays(bool singleton, unsigned int vertexCount, float *positions, float *normals,
                       float *textureCoordinates, float *colors, unsigned int elementCount, unsigned int *elements,
                       ZelMesh_ElementAssemblyMethod elementAssemblyMethod)
{
	ZelMesh m = makeRecord(singleton);
	m->vertexCount = vertexCount;
	m->positions = positions;
	m->normals = normals;
	m->textureCoordinates = textureCoordinates;
	m->colors = colors;
	m->elementCount = elementCount;
	m->elements = elements;
	m->elementAssemblyMethod = elementAssemblyMethod;
	// Called only for its upload, hence no out pointers. If the upload fails the mesh is still
	// returned with its CPU arrays, and the next request for the buffers tries again.
	ZelMesh_getGPUBuffers(m, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr);
	return m;
}
} // namespace

extern "C" ZelMesh ZelMesh_makeFromCPUBuffers(unsigned int vertexCount, float *positions, float *normals,
                                              float *textureCoordinates, float *colors, unsigned int elementCount,
                                              unsigned int *elements,
                                              ZelMesh_ElementAssemblyMethod elementAssemblyMethod)
{
	return makeFromArrays(false, vertexCount, positions, normals, textureCoordinates, colors, elementCount, elements,
	                      elementAssemblyMethod);
}

// Makes a singleton for the shared shapes, without a colors array.
ZelMesh ZelMesh_makeSharedFromCPUBuffers(unsigned int vertexCount, float *positions, float *normals,
                                         float *textureCoordinates, unsigned int elementCount, unsigned int *elements,
                                         ZelMesh_ElementAssemblyMethod elementAssemblyMethod)
{
	ZelMesh m = makeFromArrays(true, vertexCount, positions, normals, textureCoordinates, nullptr, elementCount,
	                           elements, elementAssemblyMethod);
	// A reference held on behalf of the process. Callers that balance their own retains and
	// releases do not bring the count down to zero.
	ZelMesh_retain(m);
	return m;
}

// Only records the values: no GL call, no retain and no download. The vertex buffer must be
// nonzero, since 0 reads as not uploaded and the next request would then upload placeholder
// positions.
extern "C" ZelMesh ZelMesh_makeFromGPUBuffers(unsigned int vertexCount, GLuint vertexBuffer,
                                              unsigned int vertexBufferSize, uintptr_t normalsOffset,
                                              uintptr_t textureCoordinatesOffset, uintptr_t colorsOffset,
                                              unsigned int elementCount, GLuint elementBuffer,
                                              unsigned int elementBufferSize,
                                              ZelMesh_ElementAssemblyMethod elementAssemblyMethod)
{
	ZelMesh m = makeRecord();
	m->vertexCount = vertexCount;
	m->vertexBuffer = vertexBuffer;
	m->vertexBufferSize = vertexBufferSize;
	m->normalsOffset = normalsOffset;
	m->textureCoordinatesOffset = textureCoordinatesOffset;
	m->colorsOffset = colorsOffset;
	m->elementCount = elementCount;
	m->elementBuffer = elementBuffer;
	m->elementBufferSize = elementBufferSize;
	m->elementAssemblyMethod = elementAssemblyMethod;
	return m;
}

extern "C" ZelMesh ZelMesh_copy(ZelMesh mesh)
{
	return copyOf(mesh, true);
}

// The source should already be uploaded. The copy gets no arrays, so without buffers it would have
// counts but no data behind them.
extern "C" ZelMesh ZelMesh_copyShallow(ZelMesh mesh)
{
	return copyOf(mesh, false);
}

// --- access

extern "C" void ZelMesh_getCPUBuffers(ZelMesh mesh, unsigned int *vertexCount, float **positions, float **normals,
                                      float **textureCoordinates, float **colors, unsigned int *elementCount,
                                      unsigned int **elements)
{
	if (!mesh)
		return;
	// Before the guard, because it locks the same non-recursive mutex and may take the GL lock. An
	// array that is absent, or whose download failed, is reported as NULL.
	download(mesh);
	std::lock_guard<std::mutex> guard(mesh->lock);
	if (vertexCount)
		*vertexCount = mesh->vertexCount;
	if (positions)
		*positions = mesh->positions;
	if (normals)
		*normals = mesh->normals;
	if (textureCoordinates)
		*textureCoordinates = mesh->textureCoordinates;
	if (colors)
		*colors = mesh->colors;
	if (elementCount)
		*elementCount = mesh->elementCount;
	if (elements)
		*elements = mesh->elements;
}

extern "C" void ZelMesh_setCPUBuffers(ZelMesh mesh, unsigned int vertexCount, float *positions, float *normals,
                                      float *textureCoordinates, float *colors, unsigned int elementCount,
                                      unsigned int *elements)
{
	if (!mesh)
		return;
	{
		// The guard covers the whole replacement and ends before the upload below, which locks the
		// same mutex and would otherwise deadlock.
		std::lock_guard<std::mutex> guard(mesh->lock);
		// Lets a caller pass back pointers it got from ZelMesh_getCPUBuffers. Positions edited in
		// place and passed again are kept, while NULL for the normals frees the old ones.
		auto replace = [](auto *&field, auto *value)
		{
			if (field != value)
				free(field);
			field = value;
		};
		mesh->vertexCount = vertexCount;
		replace(mesh->positions, positions);
		replace(mesh->normals, normals);
		replace(mesh->textureCoordinates, textureCoordinates);
		replace(mesh->colors, colors);
		mesh->elementCount = elementCount;
		replace(mesh->elements, elements);
		// Under the same lock as the new arrays. If the old offsets survived, a reader would find
		// normals set to NULL with a nonzero offset and download the previous ones again.
		releaseBuffersLocked(mesh);
	}
	ZelMesh_getGPUBuffers(mesh, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr);
}

// A mesh already uploaded is answered under its own mutex alone; otherwise the upload runs inside
// a GL block. The names stored are borrowed, as no pool reference is added for the caller. After a
// failed upload both names are 0.
extern "C" void ZelMesh_getGPUBuffers(ZelMesh mesh, unsigned int *vertexCount, GLuint *vertexBuffer,
                                      uintptr_t *normalsOffset, uintptr_t *textureCoordinatesOffset,
                                      uintptr_t *colorsOffset, unsigned int *elementCount, GLuint *elementBuffer)
{
	if (!mesh)
		return;
	bool uploaded;
	{
		std::lock_guard<std::mutex> guard(mesh->lock);
		uploaded = mesh->vertexBuffer != 0;
	}
	if (!uploaded)
		ZelGlContext_perform(
		    [mesh](CGLContextObj cgl_ctx)
		    {
			    std::lock_guard<std::mutex> guard(mesh->lock);
			    // Another thread may have uploaded between the first check and this block. A
			    // second upload would overwrite its buffer names and lose their pool references.
			    if (!mesh->vertexBuffer)
				    uploadLocked(cgl_ctx, mesh);
		    });
	std::lock_guard<std::mutex> guard(mesh->lock);
	if (vertexCount)
		*vertexCount = mesh->vertexCount;
	if (vertexBuffer)
		*vertexBuffer = mesh->vertexBuffer;
	if (normalsOffset)
		*normalsOffset = mesh->normalsOffset;
	if (textureCoordinatesOffset)
		*textureCoordinatesOffset = mesh->textureCoordinatesOffset;
	if (colorsOffset)
		*colorsOffset = mesh->colorsOffset;
	if (elementCount)
		*elementCount = mesh->elementCount;
	if (elementBuffer)
		*elementBuffer = mesh->elementBuffer;
}

extern "C" ZelMesh_ElementAssemblyMethod ZelMesh_getElementAssemblyMethod(ZelMesh mesh)
{
	return mesh ? mesh->elementAssemblyMethod : ZelMesh_IndividualTriangles;
}

extern "C" ZelReal ZelMesh_getPrimitiveSize(ZelMesh mesh)
{
	return mesh ? mesh->primitiveSize : 0;
}

// NULL gives 0, no culling, whereas a new mesh starts with 1.
extern "C" unsigned int ZelMesh_getFaceCulling(ZelMesh mesh)
{
	return mesh ? mesh->faceCulling : 0;
}

// In bytes, not indices, and without triggering an upload: it is 0 until the buffers exist, so
// ZelMesh_getGPUBuffers has to come first.
extern "C" unsigned int ZelMesh_getElementBufferSize(ZelMesh mesh)
{
	if (!mesh)
		return 0;
	std::lock_guard<std::mutex> guard(mesh->lock);
	return mesh->elementBufferSize;
}

extern "C" void ZelMesh_setPrimitiveSize(ZelMesh mesh, ZelReal primitiveSize)
{
	if (mesh)
		mesh->primitiveSize = primitiveSize;
}

// Culling is not part of the buffers, so no new upload follows. The value is stored unchecked;
// ZelMesh_getFaceCullingGL treats anything but 1 and 2 as no culling.
extern "C" void ZelMesh_setFaceCulling(ZelMesh mesh, unsigned int faceCulling)
{
	if (mesh)
		mesh->faceCulling = faceCulling;
}

extern "C" GLenum ZelMesh_getGlMode(ZelMesh mesh)
{
	// GL_POINTS is itself 0, so this result cannot be told apart from that of a mesh of points.
	if (!mesh)
		return 0;
	switch (mesh->elementAssemblyMethod)
	{
	case ZelMesh_IndividualTriangles:
		return GL_TRIANGLES;
	case ZelMesh_TriangleStrip:
		return GL_TRIANGLE_STRIP;
	case ZelMesh_TriangleFan:
		return GL_TRIANGLE_FAN;
	case ZelMesh_IndividualLines:
		return GL_LINES;
	case ZelMesh_LineStrip:
		return GL_LINE_STRIP;
	case ZelMesh_Points:
		return GL_POINTS;
	}
	return GL_TRIANGLES;
}

extern "C" GLenum ZelMesh_getFaceCullingGL(ZelMesh mesh)
{
	unsigned int culling = ZelMesh_getFaceCulling(mesh);
	return culling == 1 ? GL_BACK : culling == 2 ? GL_FRONT : 0;
}

// Rounds n down to whole primitives: 8 triangle indices give 8 - 2 = 6 and 7 line indices give 6.
// In a strip or fan each further vertex completes a primitive, so n passes unchanged once the
// first one is whole.
extern "C" unsigned int ZelMesh_getCompleteElementCountInternal(unsigned int n,
                                                                ZelMesh_ElementAssemblyMethod elementAssemblyMethod)
{
	switch (elementAssemblyMethod)
	{
	case ZelMesh_IndividualTriangles:
		return n - n % 3;
	case ZelMesh_TriangleStrip:
	case ZelMesh_TriangleFan:
		return n < 3 ? 0 : n;
	case ZelMesh_IndividualLines:
		return n - n % 2;
	case ZelMesh_LineStrip:
		return n < 2 ? 0 : n;
	case ZelMesh_Points:
		return n;
	}
	ZEL_LOG("Error: Unknown submesh element assembly method: %d", (int)elementAssemblyMethod);
	return 0;
}

extern "C" unsigned int ZelMesh_getCompleteElementCount(ZelMesh mesh)
{
	return mesh ? ZelMesh_getCompleteElementCountInternal(countOf(mesh), mesh->elementAssemblyMethod) : 0;
}

extern "C" unsigned int ZelMesh_getSplitPrimitiveCount(ZelMesh mesh)
{
	return mesh ? splitPrimitiveCount(countOf(mesh), mesh->elementAssemblyMethod) : 0;
}

// Differs from the complete count only by the splitting of strips and fans: a triangle strip of 6
// has a complete count of 6, 4 split triangles and 12 split vertices.
extern "C" unsigned int ZelMesh_getSplitVertexCount(ZelMesh mesh)
{
	return mesh ? splitVertexCount(countOf(mesh), mesh->elementAssemblyMethod) : 0;
}

// Looks at the count alone, so it says nothing about where the data is or whether it was uploaded.
extern "C" bool ZelMesh_isPopulated(ZelMesh mesh)
{
	return mesh && mesh->vertexCount > 0;
}

extern "C" void ZelMesh_removeTextureCoordinates(ZelMesh mesh)
{
	if (!mesh)
		return;
	std::lock_guard<std::mutex> guard(mesh->lock);
	free(mesh->textureCoordinates);
	// Array and offset have to go together: with the offset left in place, the next reader would
	// download the coordinates again. The bytes stay in the vertex buffer, which copies may share,
	// and the other offsets remain valid.
	mesh->textureCoordinates = nullptr;
	if (mesh->vertexBuffer)
		mesh->textureCoordinatesOffset = 0;
}

extern "C" ZelBoundingBox ZelMesh_bounds(ZelMesh mesh, const float matrix[16])
{
	ZelBoundingBox box{};
	if (!mesh || !mesh->vertexCount)
		return box;
	// Has to precede the guard, as it locks the mesh itself. If the positions still cannot be had,
	// the zero box is returned.
	download(mesh);
	static const float identity[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
	const float *m = matrix ? matrix : identity;
	std::lock_guard<std::mutex> guard(mesh->lock);
	if (!mesh->positions)
		return box;
	float lo[3], hi[3];
	for (unsigned int i = 0; i < mesh->vertexCount; ++i)
	{
		const float *p = mesh->positions + 3 * i;
		float t[3];
		// Column-major, so m[12] to m[14] hold the translation. With x scaled by 2 and moved by 5,
		// a point at x = 1 lands at 7.
		for (int axis = 0; axis < 3; ++axis)
			t[axis] = m[axis] * p[0] + m[4 + axis] * p[1] + m[8 + axis] * p[2] + m[12 + axis];
		for (int axis = 0; axis < 3; ++axis)
		{
			// The first vertex sets both limits. Starting them at zero would pull the origin into
			// the box of a mesh that lies away from it.
			lo[axis] = i ? std::min(lo[axis], t[axis]) : t[axis];
			hi[axis] = i ? std::max(hi[axis], t[axis]) : t[axis];
		}
	}
	// Limits of -1 and 3 along an axis give center 1 and size 4. A single vertex gives size 0 at
	// its own place.
	box.center = ZelPoint3d_make((lo[0] + hi[0]) / 2, (lo[1] + hi[1]) / 2, (lo[2] + hi[2]) / 2);
	box.size = ZelPoint3d_make(hi[0] - lo[0], hi[1] - lo[1], hi[2] - lo[2]);
	return box;
}

// --- summary and forms

extern "C" char *ZelMesh_getSummary(ZelMesh mesh)
{
	if (!mesh)
		return ZelType_copySummary("Empty mesh");
	// Held to the end while the fields are read, which is why nothing here may download: that
	// would take the GL lock inside the mesh's mutex.
	std::lock_guard<std::mutex> guard(mesh->lock);
	if (!mesh->vertexCount)
		return ZelType_copySummary("Mesh without any vertices");

	const char *joiner = " (unknown element assembly method)";
	const char *noun = "";
	switch (mesh->elementAssemblyMethod)
	{
	case ZelMesh_IndividualTriangles:
		joiner = ", ", noun = "triangle";
		break;
	case ZelMesh_TriangleStrip:
		joiner = " in a strip of ", noun = "triangle";
		break;
	case ZelMesh_TriangleFan:
		joiner = " in a fan of ", noun = "triangle";
		break;
	case ZelMesh_IndividualLines:
		joiner = ", ", noun = "line";
		break;
	case ZelMesh_LineStrip:
		joiner = " in a strip of ", noun = "line";
		break;
	case ZelMesh_Points:
		joiner = ", ", noun = "point";
		break;
	}
	// Unsigned long to match %lu in the format. Four vertices in a triangle strip without elements
	// give 2, printed as "4 vertices in a strip of 2 triangles".
	unsigned long primitives = splitPrimitiveCount(countOf(mesh), mesh->elementAssemblyMethod);

	// Starts as an allocated empty string so that it can be freed either way. A mesh only on the
	// GPU keeps it, and its summary has no first position line.
	char *firstPosition = ZelType_copySummary("");
	if (mesh->positions)
	{
		char *point =
		    ZelPoint3d_getSummary(ZelPoint3d_make(mesh->positions[0], mesh->positions[1], mesh->positions[2]));
		free(firstPosition);
		firstPosition = ZelText_format("<div>with first position (%s)</div>", point);
		free(point);
	}
	auto mark = [](bool present) { return present ? "✓" : "◻"; };
	// An array counts as present when it is in memory or has an offset in the vertex buffer.
	// Positions have no offset, so the buffer's name is tested for them.
	char *summary = ZelText_format(
	    "<div>%u %s%s%lu %s%s</div>%s<div>%s positions</div><div>%s normals</div><div>%s texture "
	    "coordinates</div><div>%s vertex colors</div>",
	    mesh->vertexCount, mesh->vertexCount == 1 ? "vertex" : "vertices", joiner, primitives, noun,
	    primitives == 1 ? "" : "s", firstPosition, mark(mesh->positions || mesh->vertexBuffer),
	    mark(mesh->normals || mesh->normalsOffset), mark(mesh->textureCoordinates || mesh->textureCoordinatesOffset),
	    mark(mesh->colors || mesh->colorsOffset));
	free(firstPosition);
	return summary;
}

// Compares addresses and does not touch the memory behind them, so a stale or made-up pointer can
// be asked about. No reference is taken.
extern "C" bool ZelMesh_isLive(const void *mesh)
{
	if (!mesh)
		return false;
	std::lock_guard<std::mutex> guard(liveMutex);
	return liveMeshes.count(mesh) > 0;
}

extern "C" json_object *ZelMesh_getJson(ZelMesh mesh)
{
	if (!mesh)
		return nullptr;
	json_object *js = json_object_new_object();
	// The form holds no reference, so it can be read back only while someone else keeps the mesh
	// alive.
	json_object_object_add(js, "pointer", json_object_new_int64((int64_t)(intptr_t)mesh));
	return js;
}

extern "C" json_object *ZelMesh_getInterprocessJson(ZelMesh mesh)
{
	return ZelMesh_getJson(mesh);
}

extern "C" ZelMesh ZelMesh_makeFromJson(json_object *js)
{
	json_object *o = nullptr;
	if (!js || !json_object_is_type(js, json_type_object) || !json_object_object_get_ex(js, "pointer", &o))
		return nullptr;
	// Only the address of a mesh alive in this process is a mesh.
	auto *mesh = (ZelMesh)(intptr_t)json_object_get_int64(o);
	// The type test is needed because json-c also converts strings and doubles to an integer. The
	// mesh pointer is only an address until ZelMesh_isLive has found it.
	if (!json_object_is_type(o, json_type_int) || !ZelMesh_isLive(mesh))
	{
		ZEL_DEBUG_LOG("Warning: %s names no mesh of this process.", json_object_to_json_string_ext(js, 0));
		return nullptr;
	}
	return mesh;
}

ZEL_TYPE_STRING_FORMS(ZelMesh, ZelMesh)

extern "C" char *ZelMesh_getInterprocessString(ZelMesh mesh)
{
	return ZelType_printJson(ZelMesh_getInterprocessJson(mesh));
}

// --- lifetime

extern "C" void ZelMesh_retain(ZelMesh mesh)
{
	ZelRetain(mesh);
}

extern "C" void ZelMesh_release(ZelMesh mesh)
{
	ZelRelease(mesh);
}

// Deallocator given to the heap in makeRecord for counted meshes; singletons are registered
// without it.
extern "C" void ZelMesh_free(void *pointer)
{
	auto *m = static_cast<ZelMesh>(pointer);
	if (!m)
		return;
	{
		// Taken off the list before anything is freed, so that ZelMesh_makeFromJson cannot return
		// a mesh that is partly torn down.
		std::lock_guard<std::mutex> guard(liveMutex);
		liveMeshes.erase(m);
	}
	free(m->positions);
	free(m->normals);
	free(m->textureCoordinates);
	free(m->colors);
	free(m->elements);
	{
		// Nobody else holds the mesh now; the lock keeps the rule of the call.
		std::lock_guard<std::mutex> guard(m->lock);
		releaseBuffersLocked(m);
	}
	// After the guard's block has ended, since the mutex is a member of the record and must be
	// unlocked before it is destroyed.
	delete m;
}
