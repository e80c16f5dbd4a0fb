// The readers of what the pools keep for reuse (ZelKeptMemory.h).
#include "ZelKeptMemory.h"

#include <mutex>
#include <vector>

namespace
{
struct Readers
{
	std::mutex mutex;
	std::vector<size_t (*)(void)> readers;
};

// Never destroyed: pools add their readers from static initialisers, and the
// control thread may read while the process exits.
Readers &readers()
{
	static auto *all = new Readers;
	return *all;
}
} // namespace

extern "C" void ZelKeptMemory_addReader(size_t (*bytesKept)(void))
{
	if (!bytesKept)
		return;
	std::lock_guard<std::mutex> lock(readers().mutex);
	readers().readers.push_back(bytesKept);
}

extern "C" size_t ZelKeptMemory_getBytes(void)
{
	std::lock_guard<std::mutex> lock(readers().mutex);
	size_t bytes = 0;
	for (auto read : readers().readers)
		bytes += read();
	return bytes;
}
