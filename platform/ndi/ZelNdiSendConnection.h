// One receiver of a sender: its bounded queue of frames, the places of the
// rings it was passed (see ZelNdiSendSlots.h for the slots' states), and the
// two threads of its connection. Only the sender's files include this.
#pragma once

#include "ZelNdiLib.h"

#include "ZelNdiSendOutgoing.h"
#include "ZelNdiSendSlots.h"
#include "ZelNdiWire.h"
#include "ZelRules.h"

#include <atomic>
#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace zelndi
{

// Messages up to this size (a picture's fields, audio, metadata) go out from
// the thread that sends them when nothing waits before them, without waking
// the connection's writer.
constexpr size_t kSentAtOnceBytes = 64 * 1024;

enum class Sharing
{
	None,      // not asked for
	Requested, // the receiver's rendezvous is joined; rings come with the pictures
	Off,       // over TCP for good: not wanted, refused or failed
};

// A ring place of one receiver: the ring passed for it (its number; 0 for
// none yet), and the pictures in its slots, queued or lent.
struct RingPlace
{
	uint64_t ring = 0;
	uint64_t generation = 0; // changes with the ring, so that older messages are known
	// Held while new pictures are put in the ring (SlotPicture::inUse); and
	// whether the ring is the EmptyRing, passed to empty the place.
	std::weak_ptr<const void> inUse;
	bool emptied = false;
	std::vector<std::shared_ptr<SlotPicture>> pictures;
	std::vector<bool> lent;
	std::vector<Clock::time_point> lentAt; // when each picture lent was sent
	size_t held = 0;
	uint64_t lastUse = 0;

	// Another ring in the place (0 for none), with nothing held in it.
	void reset(uint64_t newRing, uint32_t slotCount);
};

// One connected receiver.
struct Connection
{
	Connection(int fd, std::atomic<int64_t> *dropped) : fd(fd), dropped(dropped) {}
	~Connection();
	const int fd;
	// The sender's counts by kind of the frames its receivers lost.
	std::atomic<int64_t> *const dropped;
	const Clock::time_point accepted = Clock::now();
	std::thread reader, writer;
	std::atomic<bool> done{false}; // the reader has ended

	// Guarded by mutex.
	std::mutex mutex;
	std::condition_variable wake;
	std::deque<OutgoingPtr> queue;
	size_t queued[3] = {};
	bool closed = false;
	bool sending = false; // an item is on its way: the writer's, or the rest of one sent at once
	// The same-host path.
	Sharing sharing = Sharing::None;
	// Sharing stopped after rings were passed: the slots the receiver still
	// held were let go here, and its returns of them are passed over.
	bool stoppedSharing = false;
	int rendezvous = -1;
	RingPlace places[kRingPlaces];
	uint64_t uses = 0;
	bool toldSlotsHeld = false;
	// Returns of slots it did not hold, passed over.
	uint64_t staleReturns = 0;

	// Guarded by the sender's mutex.
	bool active = false;  // greeted, receives what is sent
	bool evicted = false; // closed by the sender while it waited to greet
	bool listed = false;  // among the sender's connections; its reader waits until then
	int32_t bandwidth = NDIlib_Bandwidth_highest;
	uint16_t protocol = kOldestProtocolVersion; // the newest the receiver reads
	std::string receiverName;
	NDIlib_Tally tally = {};

	bool waitsToGreet() const { return !active && !evicted && !done; }
	// Whether a receiver of this bandwidth takes frames of this kind.
	bool wants(Kind kind) const;

	void push(const OutgoingPtr &item);

	// The rest need the mutex held.
	void pushLocked(const OutgoingPtr &item);

	bool shares() const
	{
		ZEL_ASSERT_HELD(mutex);
		return sharing == Sharing::Requested && !closed;
	}
	// A picture in a slot is lent from when its message goes.
	void markSent(const Outgoing &item);
	// Sends a small item from this thread when nothing is queued or being
	// sent before it and the socket takes it now; what the socket did not
	// take goes first in the queue. False when the writer is to send it.
	bool sendAtOnce(const OutgoingPtr &item);
	// Whether an item is a picture in a slot of a ring this receiver still
	// has in that place.
	bool inPlace(const Outgoing &item) const;
	// A picture in a slot that will not be sent: this receiver no longer
	// holds it (the item holds it until it goes).
	void forget(const Outgoing &item);
	// The place that has this ring (the first, when it came in two); -1
	// when none has.
	int placeOf(uint64_t ring) const;
	// The slots of this ring the receiver holds, in whichever place.
	size_t heldOf(uint64_t ring) const;
	// Drops the oldest picture queued in a slot of this ring; false when
	// none is.
	bool dropOldestOf(uint64_t ring);
	// Every picture this receiver holds in a slot is let go; those it was
	// sent may still be read by it, so their slots are never written again.
	// The pictures still queued are not sent: how many they were.
	size_t letGoOfSlots();
	// Its pictures go over TCP from now on; those queued in slots are lost
	// to it, and counted.
	void stopSharing();
	// Tells a receiver that reads it what was numbered for it, before the
	// sender ends the connection: sent only when it goes at once whole
	// (nothing being sent, room in the socket), never waited for. The
	// sender's mutex is held (for what the receiver wants).
	void sayGoodbye(SenderBye bye);

	void close();
};

} // namespace zelndi
