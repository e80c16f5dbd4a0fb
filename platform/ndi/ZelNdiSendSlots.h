// The same-host path of a sender (see ZelNdiShared.h): its own ring, written
// once for all the receivers that share memory, and the pictures in its slots.
// Only the sender's files include this.
//
// A slot of the sender's ring is Free, Writing (lent to the caller or being
// copied into), or Busy (held by the pictures that lie in it: queued for
// receivers or lent to them), or Lost (lent to a receiver that left without
// returning it, which may still read it: never written again; the ring is
// replaced once kMostLostSlots are, and when more receivers share it than its
// slots serve).
// For each receiver, each slot of each of its ring places is empty, Queued
// (the picture's message waits to be sent) or Lent (sent, until the receiver
// returns it). A receiver may hold kSlotsPerReceiver slots of the sender's
// ring at once: past that its oldest queued picture goes, and when all it
// holds is lent its pictures go over TCP until it returns one. When the ring
// has no free slot, the receivers that hold the most lose their oldest queued
// pictures; when that frees none, the picture goes over TCP.
#pragma once

#include "ZelNdiFrames.h"
#include "ZelNdiShared.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace zelndi
{

// Slots of the sender's ring: kRingSlots, and two more for every receiver
// that shares it past the second, up to the most a ring may have; and how
// many of them one receiver may hold (kSlotsPerReceiver: a full queue, or
// one being read, one on its way back and two queued). Slots start on page
// boundaries.
constexpr uint32_t kRingSlots = kSendQueueLimit[KindVideo] + 4;
static_assert(kSlotsPerReceiver == kRingSlots / 2);
constexpr uint32_t ringSlotsFor(size_t sharers)
{
	return static_cast<uint32_t>(std::min<size_t>(kMaxRingSlots, kRingSlots + 2 * (std::max<size_t>(sharers, 2) - 2)));
}
// Slots lost to receivers that left holding them before the ring is replaced.
constexpr uint32_t kMostLostSlots = 2;
// The ring place of the sender's own ring at every receiver; the others take
// the rings of pictures passed on.
constexpr uint32_t kOwnPlace = 0;
constexpr size_t kPageBytes = 4096;
// A receiver that has held every slot this long is told about in the log.
constexpr std::chrono::seconds kSlotPatience{2};

// The sender's own ring and the states of its slots (see the head).
class OwnRing
{
  public:
	explicit OwnRing(std::shared_ptr<SenderRing> memory);
	const std::shared_ptr<SenderRing> memory;
	// Which ring this is (newRingNumber).
	const uint64_t number = newRingNumber();

	// The lowest free slot (so that few pages are ever touched), now
	// Writing; -1 when none is free.
	int take();
	void letGo(uint32_t slot, bool lost);
	uint32_t lost();

  private:
	enum class State : uint8_t
	{
		Free,
		Writing,
		Lost,
	};
	std::mutex mutex;
	std::vector<State> states; // Writing also stands for Busy: the pictures in it hold it
	uint32_t lostSlots = 0;
};

// A picture in a slot of the sender's ring: the slot is let go with it.
class OwnPicture final : public SlotPicture
{
  public:
	OwnPicture(std::shared_ptr<OwnRing> owner, uint32_t slot, const void *lender);
	~OwnPicture() override;
	uint8_t *memory() const { return owner->memory->slot(slot); }
	bool passRing(int socket, const uint8_t *token, std::string &error) const override;
	// Sent once already: a picture goes to a receiver once.
	std::atomic<bool> sent{false};

  private:
	std::shared_ptr<OwnRing> owner;
};

} // namespace zelndi
