// What the recycling of read-back buffers (ZelImageBuffer.cpp) shows of
// itself, for tests and benchmarks.
#pragma once

#include <stddef.h>

#ifdef __cplusplus
extern "C"
{
#endif

	// The bytes of read-back buffers waiting to be reused.
	size_t ZelImage_getRecycledBufferBytes(void);
	// The most bytes the pool ever keeps.
	size_t ZelImage_getRecycledBufferLimit(void);

#ifdef __cplusplus
}
#endif
