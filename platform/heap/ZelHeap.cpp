/*
 * Keeps a reference count beside each registered pointer, in a table keyed by address, so the
 * blocks themselves carry no header. Registering adds an entry with count 0, retain and release
 * look it up and change the count, and the release that reaches 0 removes the entry and then runs
 * the deallocator. Each call locks just the shard its pointer hashes to, while two atomics shared
 * by the shards hold the live total and the last registration number. A pointer must be registered
 * before it is retained, since an unknown one is only logged and left alone.
 */
#include "ZelHeap.h"
#include "ZelLog.h"

#include <array>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <unordered_map>

namespace
{

// Filled by position in the two register functions, so the order of the fields matters. The
// strings are kept as pointers, not copied, and must outlive the entry; the macros pass literals
// and __func__, which do.
struct Entry
{
	int count = 0;
	ZelDeallocateType deallocate = nullptr;
	bool singleton = false;
	const char *file = nullptr;
	unsigned int line = 0;
	const char *func = nullptr;
	const char *name = nullptr;
	// This registration's number (ZelHeap_getRegistration).
	uint64_t registration = 0;
};

// The registry is sharded by pointer so that retains and releases from many
// threads rarely meet on one mutex.
constexpr size_t shardCount = 64;

struct Shard
{
	// Guards the map and the fields of the entries in it.
	std::mutex mutex;
	std::unordered_map<const void *, Entry> entries;
};

struct Registry
{
	std::array<Shard, shardCount> shards;
	std::atomic<uint64_t> registered{0};
	std::atomic<uint64_t> lastRegistration{0};

	// Mixes the address before choosing a shard. Blocks aligned to 16 bytes have four zero low
	// bits, so a plain v % 64 would reach only shards 0, 16, 32 and 48; the multiplication carries
	// the varying bits up to where the shift picks them.
	Shard &shardFor(const void *p)
	{
		uintptr_t v = reinterpret_cast<uintptr_t>(p);
		v ^= v >> 17;
		v *= 0x9E3779B97F4A7C15ull;
		return shards[(v >> 32) % shardCount];
	}
};

// Never destroyed: values may be released from static destructors and from
// threads that outlive main.
Registry &registry()
{
	static Registry *r = new Registry;
	return *r;
}

ZEL_POINTER_ONLY void registerEntry(const void *p, const Entry &entry)
{
	if (!p)
		return;
	Shard &shard = registry().shardFor(p);
	bool duplicate = false;
	Entry previous;
	{
		std::lock_guard<std::mutex> lock(shard.mutex);
		// An address already present keeps its first entry, with its count and deallocator; the
		// new details serve only the warning.
		auto [it, inserted] = shard.entries.try_emplace(p, entry);
		if (inserted)
		{
			registry().registered.fetch_add(1, std::memory_order_relaxed);
			// fetch_add returns the old value, so adding 1 makes the first number 1 and leaves 0
			// to mean "not registered".
			it->second.registration = registry().lastRegistration.fetch_add(1, std::memory_order_relaxed) + 1;
		}
		else
		{
			duplicate = true;
			// Copied under the lock, because another thread may erase the entry once it is
			// released.
			previous = it->second;
		}
	}
	if (duplicate)
		ZEL_LOG("Warning: %p registered again at %s:%u %s (%s); it is still registered from %s:%u %s (%s).", p,
		        entry.file ? entry.file : "?", entry.line, entry.func ? entry.func : "?", entry.name ? entry.name : "?",
		        previous.file ? previous.file : "?", previous.line, previous.func ? previous.func : "?",
		        previous.name ? previous.name : "?");
}

} // namespace

extern "C"
{

	void ZelRegisterF(const void *heapPointer, ZelDeallocateType deallocate, const char *file, unsigned int line,
	                  const char *func, const char *pointerName)
	{
		registerEntry(heapPointer, Entry{0, deallocate, false, file, line, func, pointerName});
	}

	void ZelRegisterSingletonF(const void *heapPointer, const char *file, unsigned int line, const char *func,
	                           const char *pointerName)
	{
		registerEntry(heapPointer, Entry{0, nullptr, true, file, line, func, pointerName});
	}

	int ZelRetain(const void *heapPointer)
	{
		if (!heapPointer)
			return 0;
		Shard &shard = registry().shardFor(heapPointer);
		std::lock_guard<std::mutex> lock(shard.mutex);
		auto it = shard.entries.find(heapPointer);
		if (it == shard.entries.end())
		{
			ZEL_DEBUG_LOG("Warning: retaining %p, which is not registered.", heapPointer);
			return 0;
		}
		return ++it->second.count;
	}

	int ZelRelease(const void *heapPointer)
	{
		if (!heapPointer)
			return 0;
		Shard &shard = registry().shardFor(heapPointer);
		ZelDeallocateType deallocate = nullptr;
		{
			std::lock_guard<std::mutex> lock(shard.mutex);
			auto it = shard.entries.find(heapPointer);
			if (it == shard.entries.end())
			{
				ZEL_DEBUG_LOG("Warning: releasing %p, which is not registered.", heapPointer);
				return 0;
			}
			Entry &entry = it->second;
			// A singleton's count stops at 0 and its entry stays, so it can be retained again
			// afterwards.
			if (entry.singleton)
				return entry.count > 0 ? --entry.count : 0;
			// A block that was never retained also ends here: it is reported and stays registered,
			// not freed.
			if (entry.count <= 0)
			{
				ZEL_LOG("Error: %p (%s, registered at %s:%u) released more often than retained.", heapPointer,
				        entry.name ? entry.name : "?", entry.file ? entry.file : "?", entry.line);
				return 0;
			}
			// After two retains the count is 2: the first release returns 1 here, the second goes
			// on to free the block.
			if (--entry.count > 0)
				return entry.count;
			deallocate = entry.deallocate;
			// Erased before the deallocator runs, since the freed address may be handed out and
			// registered again at once, which would otherwise look like a duplicate.
			shard.entries.erase(it);
			registry().registered.fetch_sub(1, std::memory_order_relaxed);
		}
		// Outside the lock: a deallocator may release the values it holds.
		if (deallocate)
			deallocate(const_cast<void *>(heapPointer));
		return 0;
	}

	bool ZelHeap_isRegistered(const void *heapPointer)
	{
		return ZelHeap_getRetainCount(heapPointer) >= 0;
	}

	// 0 means registered but unowned, so only a negative result tells that the pointer is unknown.
	int ZelHeap_getRetainCount(const void *heapPointer)
	{
		if (!heapPointer)
			return -1;
		Shard &shard = registry().shardFor(heapPointer);
		std::lock_guard<std::mutex> lock(shard.mutex);
		auto it = shard.entries.find(heapPointer);
		return it == shard.entries.end() ? -1 : it->second.count;
	}

	uint64_t ZelHeap_getRegistration(const void *heapPointer)
	{
		if (!heapPointer)
			return 0;
		Shard &shard = registry().shardFor(heapPointer);
		std::lock_guard<std::mutex> lock(shard.mutex);
		auto it = shard.entries.find(heapPointer);
		return it == shard.entries.end() ? 0 : it->second.registration;
	}

	uint64_t ZelHeap_getRegisteredCount(void)
	{
		return registry().registered.load(std::memory_order_relaxed);
	}

	ZelDeallocateType ZelHeap_getDeallocator(const void *heapPointer)
	{
		if (!heapPointer)
			return nullptr;
		Shard &shard = registry().shardFor(heapPointer);
		std::lock_guard<std::mutex> lock(shard.mutex);
		auto it = shard.entries.find(heapPointer);
		return it == shard.entries.end() ? nullptr : it->second.deallocate;
	}

	char *ZelHeap_describe(const void *heapPointer)
	{
		if (!heapPointer)
			return nullptr;
		Shard &shard = registry().shardFor(heapPointer);
		Entry entry;
		{
			std::lock_guard<std::mutex> lock(shard.mutex);
			auto it = shard.entries.find(heapPointer);
			if (it == shard.entries.end())
				return nullptr;
			// The copy lets the text be formatted without holding up the shard.
			entry = it->second;
		}
		char *text = nullptr;
		if (asprintf(&text, "%s:%u %s %s", entry.file ? entry.file : "?", entry.line, entry.func ? entry.func : "?",
		             entry.name ? entry.name : "?") < 0)
			return nullptr;
		return text;
	}

} // extern "C"
