/*
 * Searches a fixed array, then an overflow vector, for a key's entry. Checking and adding happen
 * under one lock, so a key never gets two entries, and entries leave only with the cache.
 */
#include "ZelImageCpuCache.h"

ZelImageCpuCache::~ZelImageCpuCache()
{
	for (size_t i = 0; i < inlineCount; ++i)
		if (inlineEntries[i].freeBlock)
			inlineEntries[i].freeBlock(inlineEntries[i].buffer);
	for (Entry &entry : moreEntries)
		if (entry.freeBlock)
			entry.freeBlock(entry.buffer);
}

// The caller holds the mutex and finishes with the entry before unlocking, since a later push_back
// may move it.
ZelImageCpuCache::Entry *ZelImageCpuCache::findLocked(const ZelImageCpuKey &key)
{
	for (size_t i = 0; i < inlineCount; ++i)
		if (inlineEntries[i].key == key)
			return &inlineEntries[i];
	for (Entry &entry : moreEntries)
		if (entry.key == key)
			return &entry;
	return nullptr;
}

const unsigned char *ZelImageCpuCache::find(const ZelImageCpuKey &key, ptrdiff_t *bytesPerRow)
{
	std::lock_guard lock(mutex);
	const Entry *entry = findLocked(key);
	if (!entry)
		return nullptr;
	if (bytesPerRow)
		*bytesPerRow = entry->bytesPerRow;
	return entry->rows;
}

const unsigned char *ZelImageCpuCache::store(const ZelImageCpuKey &key, void *buffer, const unsigned char *rows,
                                             ptrdiff_t bytesPerRow, ZelImageFreeBufferBlock freeBlock)
{
	{
		std::lock_guard lock(mutex);
		const Entry *first = findLocked(key);
		if (!first)
		{
			Entry entry{key, buffer, rows, bytesPerRow, std::move(freeBlock)};
			if (inlineCount < kInline)
				inlineEntries[inlineCount++] = std::move(entry);
			else
				moreEntries.push_back(std::move(entry));
			return rows;
		}
		rows = first->rows;
	}
	// Runs after the lock's scope ends. Here freeBlock is still intact, as only the branch that
	// returned moved it.
	if (freeBlock)
		freeBlock(buffer);
	return rows;
}
