// The CPU copies of one image's pixels: the buffer it was made from, its
// read-backs by format, and the packed copy of rows it holds at another
// stride. Each copy stays until the image is freed, when its free block gets
// it.
//
// Entries are found by a small typed key (the GL format and how the rows are
// laid out), never by text, and a few live inside the image record, so an
// image made for one video frame and read once allocates nothing here. One
// mutex guards the entries; it is held only to find or add one, never while
// pixels are copied, read back or freed.
#pragma once

#include <cstddef>
#include <functional>
#include <mutex>
#include <vector>

// Frees a buffer given to an image; the image calls it when it is freed.
typedef std::function<void(void *buffer)> ZelImageFreeBufferBlock;

// How a copy's rows lie. Packed: tightly packed 8-bit rows, bottom row
// first, which every reader may take. Rows: bottom row first at any stride
// (negative for a picture held top row first), read only by those that ask
// for rows. The others describe buffers an image was made from that no
// read-back gives.
enum class ZelImageCpuLayout : unsigned int
{
	Packed,
	Rows,
	Other,
};

struct ZelImageCpuKey
{
	unsigned int format = 0; // a GL format
	ZelImageCpuLayout layout = ZelImageCpuLayout::Packed;
	unsigned int detail = 0; // for Other: colour depth, alignment and row length, packed into one number
	bool operator==(const ZelImageCpuKey &other) const
	{
		return format == other.format && layout == other.layout && detail == other.detail;
	}
};

class ZelImageCpuCache
{
  public:
	ZelImageCpuCache() = default;
	~ZelImageCpuCache();
	ZelImageCpuCache(const ZelImageCpuCache &) = delete;
	ZelImageCpuCache &operator=(const ZelImageCpuCache &) = delete;

	// The bottom row of the copy under `key` and its stride in bytes; NULL
	// when there is none.
	const unsigned char *find(const ZelImageCpuKey &key, ptrdiff_t *bytesPerRow = nullptr);
	// Keeps `buffer` (whose bottom row is at `rows`, each next row
	// `bytesPerRow` on) under `key` until the image is freed, when freeBlock
	// gets it. When another thread kept one under the key first, freeBlock
	// gets this buffer now and the first one's rows are returned.
	const unsigned char *store(const ZelImageCpuKey &key, void *buffer, const unsigned char *rows,
	                           ptrdiff_t bytesPerRow, ZelImageFreeBufferBlock freeBlock);

  private:
	struct Entry
	{
		ZelImageCpuKey key;
		void *buffer = nullptr;
		const unsigned char *rows = nullptr;
		ptrdiff_t bytesPerRow = 0;
		ZelImageFreeBufferBlock freeBlock;
	};
	Entry *findLocked(const ZelImageCpuKey &key);

	static constexpr size_t kInline = 3;
	std::mutex mutex;
	Entry inlineEntries[kInline];
	size_t inlineCount = 0;
	std::vector<Entry> moreEntries; // past the first few formats
};
