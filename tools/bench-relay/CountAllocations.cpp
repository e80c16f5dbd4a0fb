// Preloaded into the relay by bench-relay: counts every allocation the
// process makes (malloc, calloc, realloc, the aligned forms, and so operator
// new) into a counter that lives in the file BENCH_ALLOCATION_COUNTER names,
// which the benchmark maps too and reads before and after its measured
// window. Not built into any program; the glibc functions below do the work.
#include <atomic>
#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

extern "C"
{
	void *__libc_malloc(size_t size);
	void *__libc_calloc(size_t count, size_t size);
	void *__libc_realloc(void *pointer, size_t size);
	void *__libc_memalign(size_t alignment, size_t size);
}

namespace
{
std::atomic<uint64_t> *counter = nullptr;

inline void count()
{
	if (std::atomic<uint64_t> *c = counter)
		c->fetch_add(1, std::memory_order_relaxed);
}

__attribute__((constructor)) void openCounter()
{
	const char *path = getenv("BENCH_ALLOCATION_COUNTER");
	if (!path)
		return;
	int fd = open(path, O_RDWR | O_CLOEXEC);
	if (fd < 0)
		return;
	void *page = mmap(nullptr, sizeof(uint64_t), PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
	close(fd);
	if (page != MAP_FAILED)
		counter = static_cast<std::atomic<uint64_t> *>(page);
}
} // namespace

extern "C"
{
	void *malloc(size_t size)
	{
		count();
		return __libc_malloc(size);
	}
	void *calloc(size_t count_, size_t size)
	{
		count();
		return __libc_calloc(count_, size);
	}
	void *realloc(void *pointer, size_t size)
	{
		count();
		return __libc_realloc(pointer, size);
	}
	void *aligned_alloc(size_t alignment, size_t size)
	{
		count();
		return __libc_memalign(alignment, size);
	}
	void *memalign(size_t alignment, size_t size)
	{
		count();
		return __libc_memalign(alignment, size);
	}
	int posix_memalign(void **out, size_t alignment, size_t size)
	{
		count();
		void *p = __libc_memalign(alignment, size);
		if (!p)
			return ENOMEM;
		*out = p;
		return 0;
	}
}
