// What a sender sends its receivers: each frame is encoded once, into a
// buffer that comes back to a small pool when every receiver has sent it,
// and queued for each of them as one shared message. Made in
// ZelNdiSendFrames.cpp, sent by the connections (ZelNdiSendConnection.h).
// Only the sender's files include this.
#pragma once

#include "ZelNdiFrames.h"
#include "ZelNdiNet.h"
#include "ZelNdiShared.h"

#include <atomic>
#include <cstdint>
#include <memory>
#include <vector>

namespace zelndi
{

// A frame buffer lent for a picture's rows, for receivers over TCP: shared by
// the loan and the messages that send it; back to its pool with the last.
struct LentFrame
{
	LentFrame(FrameBuffer &&bytes, std::shared_ptr<BufferPool> pool);
	~LentFrame();
	FrameBuffer bytes;
	std::shared_ptr<BufferPool> pool;
	size_t rowsOffset = 0;
	std::atomic<bool> sent{false};
};

struct Outgoing
{
	Outgoing(Kind kind, FrameBuffer &&bytes) : kind(kind), bytes(std::move(bytes)) {}
	Kind kind;
	FrameBuffer bytes;
	// For a picture in a slot: the picture, and the ring place it is in at
	// this receiver with that place's generation.
	std::shared_ptr<SlotPicture> picture;
	int place = -1;
	uint64_t generation = 0;
	// A lent frame sent as it is (bytes is empty then).
	std::shared_ptr<LentFrame> lent;

	const uint8_t *data() const { return lent ? lent->bytes.data() : bytes.data(); }
	size_t size() const { return lent ? lent->bytes.size() : bytes.size(); }
};
using OutgoingPtr = std::shared_ptr<const Outgoing>;

// A message for the queues; its buffer goes back to pool (if any) when the
// last receiver has sent it.
OutgoingPtr makeOutgoing(Kind kind, FrameBuffer &&bytes, const std::shared_ptr<BufferPool> &pool = nullptr);
OutgoingPtr makeOutgoing(Kind kind, const std::vector<uint8_t> &bytes);

} // namespace zelndi
