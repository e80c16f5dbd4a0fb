// Which source a picture came from, so that a channel's output never sends
// a picture under the name of another source than its own.
//
// A receive node gives every picture it passes on the source it received it
// from (a ReceivedSource, current until the node receives from another or
// makes its receiver anew) and the tick of the picture clock when it took it.
// A send node reads the same clock when it takes a new name. A picture may go
// out under the sender's name only while its source is still its receive
// node's and when it was taken after the sender took that name: one that is
// still on its way when its channel moves to another source (at a rename, or
// at the receiver's replacement, whichever comes first) is dropped instead.
// Both changes of a channel come from one event of the flow, which holds the
// channel's receive and send nodes until each has changed, so a picture of
// the new source reaches the sender only after its rename.
#pragma once

#include "ZelImage.h"

#include <atomic>
#include <cstdint>

namespace zel_ndi_node
{

// One source as one receive node receives it, from its receiver's making to
// its replacement. A heap value (registered, unowned): the node holds one,
// and each picture it passed on holds the one it came from.
struct ReceivedSource
{
	std::atomic<bool> current{true};
};

// A new ReceivedSource, registered with the heap and unowned.
ReceivedSource *makeReceivedSource();

// The next tick of the picture clock (one for the process; every read is
// later than the one before).
uint64_t pictureClockTick();

// Marks a picture as taken now from `source` (which it retains).
void markReceived(ZelImage image, ReceivedSource *source);

// Whether a picture may go out under the name a sender took at tick
// `namedAt`: a picture of no receive node always may; a received one only
// while its source is current and when it was taken after `namedAt`.
bool mayGoOutUnder(ZelImage image, uint64_t namedAt);

} // namespace zel_ndi_node
