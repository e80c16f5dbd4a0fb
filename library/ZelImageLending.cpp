#include "ZelImageLending.h"

#include <unordered_map>
#include <utility>

namespace
{

// The living images made through outlets, by image. An entry goes when its
// image's buffer is freed, which is when the image is.
std::mutex bookMutex;
std::unordered_map<ZelImage, std::weak_ptr<ZelImageOutlet>> &book()
{
	static auto *entries = new std::unordered_map<ZelImage, std::weak_ptr<ZelImageOutlet>>(); // for the process
	return *entries;
}

void forget(ZelImage image)
{
	std::lock_guard lock(bookMutex);
	book().erase(image);
}

} // namespace

ZelImage ZelImageOutlet::make(unsigned long width, unsigned long height, const Write &write)
{
	std::shared_ptr<ZelImageLender> taker;
	{
		std::lock_guard lock(mutex);
		taker = lender;
	}
	ZelImageLentRows rows;
	if (!taker || !(*taker)(width, height, rows))
	{
		size_t bytes = (size_t)width * 4 * height;
		rows.buffer = ZelImage_takePixelBuffer(bytes);
		if (!rows.buffer)
			return nullptr;
		rows.bottomRow = (unsigned char *)rows.buffer;
		rows.bytesPerRow = (ptrdiff_t)width * 4;
		rows.freeBlock = ZelImage_pixelBufferGiveBack(bytes);
	}
	unsigned long madeWidth = 0, madeHeight = 0;
	if (!write(rows.bottomRow, rows.bytesPerRow, madeWidth, madeHeight) || madeWidth == 0 || madeHeight == 0)
	{
		rows.freeBlock(rows.buffer);
		return nullptr;
	}
	// The image's entry in the book goes with its buffer. The image is known
	// only once it is made: the free block learns it then.
	auto made = std::make_shared<ZelImage>(nullptr);
	ZelImageFreeBufferBlock freeBlock = [made, inner = rows.freeBlock](void *buffer)
	{
		if (*made)
			forget(*made);
		inner(buffer);
	};
	ZelImage image =
	    ZelImage_makeFromRows(rows.buffer, rows.bottomRow, rows.bytesPerRow, madeWidth, madeHeight, freeBlock);
	if (!image)
	{
		rows.freeBlock(rows.buffer);
		return nullptr;
	}
	*made = image;
	std::lock_guard lock(bookMutex);
	book()[image] = weak_from_this();
	return image;
}

void ZelImageOutlet::offer(ZelImageLender newLender)
{
	auto kept = newLender ? std::make_shared<ZelImageLender>(std::move(newLender)) : nullptr;
	std::lock_guard lock(mutex);
	lender = std::move(kept);
}

std::shared_ptr<ZelImageOutlet> ZelImageOutlet_of(ZelImage image)
{
	std::lock_guard lock(bookMutex);
	auto it = book().find(image);
	return it == book().end() ? nullptr : it->second.lock();
}
