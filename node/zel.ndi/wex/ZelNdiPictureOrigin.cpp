/*
 * Stamps received pictures with their source and a tick of one shared counter, which a sender
 * later checks against its own tick.
 */
#include "ZelNdiPictureOrigin.h"

#include "ZelHeap.h"

namespace zel_ndi_node
{

namespace
{
// The origin kind of pictures a receive node passed on.
const char receivedKind = 0;
std::atomic<uint64_t> pictureClock{0};

void freeReceivedSource(void *source)
{
	delete static_cast<ReceivedSource *>(source);
}
} // namespace

ReceivedSource *makeReceivedSource()
{
	auto *source = new ReceivedSource;
	ZelRegister(source, freeReceivedSource);
	return source;
}

uint64_t pictureClockTick()
{
	// fetch_add gives the old value, so the first tick is 1, above a `namedAt` of 0.
	return pictureClock.fetch_add(1, std::memory_order_acq_rel) + 1;
}

void markReceived(ZelImage image, ReceivedSource *source)
{
	ZelImage_setOrigin(image, &receivedKind, source, pictureClockTick());
}

bool mayGoOutUnder(ZelImage image, uint64_t namedAt)
{
	if (!image || image->origin.kind != &receivedKind)
		return true;
	auto *source = static_cast<const ReceivedSource *>(image->origin.source);
	// For a name taken at tick 5, stamp 4 is refused and 6 passes; a null source is refused.
	return source && source->current.load(std::memory_order_acquire) && image->origin.stamp > namedAt;
}

} // namespace zel_ndi_node
