// The same-host path of a sender (see ZelNdiShared.h): its own ring, written
// once for all the receivers that share memory, and the pictures in its slots.
// Only the sender's files include this.
//
// A slot of the sender's ring is Free, Writing (lent to the caller or being
// copied into), or Busy (held by the pictures that lie in it: queued for
// receivers or lent to them), or Lost (lent to a receiver that left without
// returning it, which may still read it: never written again; the ring is
// replaced once kMostLostSlots are, when more receivers share it than its
// slots serve, and by a smaller one once a calm stretch has needed less,
// kCalmPictures, and a smaller one would hold fewer pages).
// For each receiver, each slot of each of its ring places is empty, Queued
// (the picture's message waits to be sent) or Lent (sent, until the receiver
// returns it). A receiver may hold kSlotsPerReceiver slots of the sender's
// ring at once: past that its oldest queued picture goes, and when all it
// holds is lent its pictures go over TCP until it returns one. When the ring
// has no free slot, the receivers that hold the most lose their oldest queued
// pictures; when that frees none, the picture goes over TCP.
//
// Each ring place of a receiver names one ring, and a ring that is still
// sent in is named by one place once the pictures in its other places are
// back. The sender's ring goes in the own place (kOwnPlace); one made anew
// while the receiver holds pictures of the ring there comes in another place
// meanwhile, and in the own place once none of the old ring's pictures is
// held (in any place). A place that holds none of its ring's pictures and
// that none will be sent in again (the ring is the own place's, come there
// since; or no new picture is put in it: a ring of the sender's made anew or
// let go, a received ring given up) is spent. It is emptied as soon as it is
// spent, not at the next picture (a stream may pause for good): when its
// last picture there comes back, when a picture is queued for the receiver
// (one that moved the ring to the own place, or the first of a ring made
// anew), or when this process's receiver gives its ring up (ringsGivenUp).
// Emptied, it is passed the EmptyRing, which the receiver takes in place of
// the ring there, letting go of it. So a receiver maps each ring once, and
// none that its sender let go for longer than it holds pictures of it (a
// ring's pages stay while anyone maps it).
//
// Locks, in the order they are taken: the senders' list (ringsGivenUp) or a
// sender's videoMutex; the sender's mutex; a connection's mutex; then an
// OwnRing's (a picture let go) or a receiver's writeMutex (a received picture
// let go). The sender's ringMutex is taken under none of them but videoMutex.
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
// A ring that holds more pages than the pictures of a calm stretch of this
// many needed (slots larger than theirs; slots past the count they need,
// made for more receivers, once written; or slots filled while a receiver
// held its share) is made anew for what they need: the pages of a slot once
// written stay with the ring (it is sealed: none can be given back), so a
// ring grown in a burst would keep the burst's memory for the sender's life.
// Slots never written hold no pages: a ring is not made anew for them alone,
// as every receiver would then be passed another ring (and keep the old one
// mapped until it lets its pictures go) for no memory given back. Written
// slots, within the count needed, left unused for as long count once there
// are this many.
constexpr uint64_t kCalmPictures = 300;
constexpr uint32_t kIdleSlotsToRemake = kSlotsPerReceiver;
// The ring place of the sender's own ring at every receiver; the others take
// the rings of pictures passed on, and a ring of the sender's made anew while
// the receiver still holds pictures of the one before.
constexpr uint32_t kOwnPlace = 0;
constexpr size_t kPageBytes = 4096;
// A ring of one page that no picture is ever written in, passed for a ring
// place to empty it: a receiver lets go of the ring that was there as it
// takes this one in that place, as receivers of every version of the wire do
// (it has no message that only empties a place, and a receiver of the version
// before takes no new one). One for the process, made when a place is first
// emptied: its memfd ("zel-ndi-empty") never holds a page.
class EmptyRing final : public SlotPicture
{
  public:
	// The process's empty ring (borrowed, kept for the process); NULL with
	// error when it can't be made (it is tried again next time).
	static const EmptyRing *get(std::string &error);
	bool passRing(int socket, const uint8_t *token, std::string &error) const override;

  private:
	explicit EmptyRing(std::shared_ptr<SenderRing> memory);
	std::shared_ptr<SenderRing> memory;
};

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

	// Held until the sender makes its ring anew or lets it go (retire):
	// SlotPicture::inUse of its pictures.
	std::weak_ptr<const void> inUse();
	void retire();
	// The lowest free slot (so that few pages are ever touched), now
	// Writing; -1 when none is free.
	int take();
	void letGo(uint32_t slot, bool lost);
	uint32_t lost();
	// Counts a picture that needs `slots` slots of `slotBytes`: true once the
	// ring's slots have been larger than that for kCalmPictures pictures, or
	// it has held a written slot past `slots`, or kIdleSlotsToRemake written
	// slots, unused for as long.
	bool outgrown(uint32_t slots, uint32_t slotBytes);

  private:
	enum class State : uint8_t
	{
		Free,
		Writing,
		Lost,
	};
	std::mutex mutex;
	// NULL once retired (inUse).
	std::shared_ptr<const void> use = std::make_shared<char>();
	std::vector<State> states; // Writing also stands for Busy: the pictures in it hold it
	uint32_t lostSlots = 0;
	// Pictures counted by outgrown, the count at each slot's last take (0
	// for a slot never written), and at the last picture that needed slots
	// as large as the ring's.
	uint64_t pictures = 0, lastNeedOfSlotBytes = 0;
	std::vector<uint64_t> takenAt;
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
