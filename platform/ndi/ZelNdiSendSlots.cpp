// The same-host path of a sender (see ZelNdiShared.h): its own ring, written
// once for all the receivers that share memory, the slots they hold, and the
// rings of received pictures passed on to them. The states of the slots are
// drawn in ZelNdiSendSlots.h.
#include "ZelNdiSendInternal.h"

#include "ZelLog.h"

#include <cstring>

using namespace zelndi;

namespace zelndi
{

OwnRing::OwnRing(std::shared_ptr<SenderRing> memory)
    : memory(std::move(memory)), states(this->memory->slotCount), takenAt(this->memory->slotCount)
{
}

std::weak_ptr<const void> OwnRing::inUse()
{
	std::lock_guard lock(mutex);
	return use;
}

void OwnRing::retire()
{
	std::lock_guard lock(mutex);
	use.reset();
}

// The lowest free slot (so that few pages are ever touched), now
// Writing; -1 when none is free.
int OwnRing::take()
{
	std::lock_guard lock(mutex);
	for (size_t slot = 0; slot < states.size(); ++slot)
		if (states[slot] == State::Free)
		{
			states[slot] = State::Writing;
			takenAt[slot] = std::max<uint64_t>(pictures, 1);
			return static_cast<int>(slot);
		}
	return -1;
}

bool OwnRing::outgrown(uint32_t slots, uint32_t slotBytes)
{
	std::lock_guard lock(mutex);
	++pictures;
	if (memory->slotBytes <= slotBytes)
		lastNeedOfSlotBytes = pictures;
	if (pictures < kCalmPictures)
		return false;
	uint64_t calmSince = pictures - kCalmPictures;
	if (lastNeedOfSlotBytes <= calmSince)
		return true;
	auto unused = [&](uint64_t at) { return at && at <= calmSince; };
	auto needed = takenAt.begin() + std::min<size_t>(slots, takenAt.size());
	return std::any_of(needed, takenAt.end(), unused) ||
	       std::count_if(takenAt.begin(), needed, unused) >= static_cast<std::ptrdiff_t>(kIdleSlotsToRemake);
}

void OwnRing::letGo(uint32_t slot, bool lost)
{
	std::lock_guard lock(mutex);
	states[slot] = lost ? State::Lost : State::Free;
	lostSlots += lost;
}

uint32_t OwnRing::lost()
{
	std::lock_guard lock(mutex);
	return lostSlots;
}

OwnPicture::OwnPicture(std::shared_ptr<OwnRing> owner, uint32_t slot, const void *lender) : owner(std::move(owner))
{
	inUse = this->owner->inUse();
	ring = this->owner->number;
	slotCount = this->owner->memory->slotCount;
	slotBytes = this->owner->memory->slotBytes;
	this->slot = slot;
	this->lender = lender;
}

OwnPicture::~OwnPicture()
{
	if (rows)
		slotBook::remove(rows, this);
	owner->letGo(slot, orphaned);
}

bool OwnPicture::passRing(int socket, const uint8_t *token, std::string &error) const
{
	return zelndi::passRing(socket, token, owner->memory->descriptor(), error);
}

EmptyRing::EmptyRing(std::shared_ptr<SenderRing> memory) : memory(std::move(memory))
{
	inUse = this->memory;
	ring = newRingNumber();
	slotCount = this->memory->slotCount;
	slotBytes = this->memory->slotBytes;
}

const EmptyRing *EmptyRing::get(std::string &error)
{
	static std::mutex mutex;
	static const EmptyRing *made = nullptr; // for the process
	std::lock_guard lock(mutex);
	if (!made)
		if (std::shared_ptr<SenderRing> memory = SenderRing::make(1, kPageBytes, error, "zel-ndi-empty"))
			made = new EmptyRing(std::move(memory));
	return made;
}

bool EmptyRing::passRing(int socket, const uint8_t *token, std::string &error) const
{
	return zelndi::passRing(socket, token, memory->descriptor(), error);
}

} // namespace zelndi

namespace
{

// This process's senders, for ringsGivenUp (kept for the process).
struct Senders
{
	std::mutex mutex;
	std::vector<ZelNdiSender *> list;
};
Senders &senders()
{
	static Senders *all = new Senders();
	return *all;
}

} // namespace

void ZelNdiSender::enlist()
{
	std::lock_guard lock(senders().mutex);
	senders().list.push_back(this);
}

void ZelNdiSender::delist()
{
	std::lock_guard lock(senders().mutex);
	std::vector<ZelNdiSender *> &list = senders().list;
	list.erase(std::remove(list.begin(), list.end(), this), list.end());
}

// A ring given up may be one that senders of this process passed on: the
// places it came in at their receivers are spent once their pictures there
// are back, and those that hold none are emptied now.
void zelndi::ringsGivenUp()
{
	std::lock_guard lock(senders().mutex);
	for (ZelNdiSender *sender : senders().list)
	{
		std::lock_guard inner(sender->mutex);
		for (auto &c : sender->connections)
		{
			std::lock_guard connection(c->mutex);
			sender->emptySpentPlaces(*c);
		}
	}
}

// The same-host path failed for c (`why`): its pictures go over TCP. A
// receiver destroyed while it was being offered shared memory takes its
// rendezvous with it; that is no fault, so it is told only in debug lines.
void ZelNdiSender::tellNoSharing(const Connection &c, const std::string &why)
{
	if (peerHasLeft(c.fd))
		ZEL_DEBUG_LOG("NDI sender \"%s\": receiver \"%s\" left while it was offered shared memory (%s).",
		              fullName.c_str(), c.receiverName.c_str(), why.c_str());
	else
		ZEL_NDI_LOG_LIMITED(connectionLog,
		                    "Warning: NDI sender \"%s\": can't share memory with receiver \"%s\" (%s); its "
		                    "pictures go over TCP.",
		                    fullName.c_str(), c.receiverName.c_str(), why.c_str());
}

// The place of c that holds (or can be given now) the picture's ring;
// -1 when there is none: the receiver holds pictures in every place for
// rings passed on, or holds pictures of an older ring of the sender and in
// every other place. c's mutex is held.
//
// The sender's own ring goes in its place. One made anew while the receiver
// still holds pictures of the ring before takes a free place of the others
// meanwhile, so that the stream stays in slots as the receiver lets the old
// ring's pictures go; once they are back (in every place it came in) it is
// passed for its own place again, which lets the receiver unmap the old ring
// (a ring's pages stay with it while any receiver maps it), and the place it
// came in first is emptied once its pictures there are back
// (emptySpentPlaces).
int ZelNdiSender::placeFor(Connection &c, const SlotPicture &picture)
{
	ZEL_ASSERT_HELD(c.mutex);
	bool isOwn = dynamic_cast<const OwnPicture *>(&picture) != nullptr;
	bool ownPlaceFree = isOwn && c.heldOf(c.places[kOwnPlace].ring) == 0;
	int at = c.placeOf(picture.ring);
	if (at >= 0 && (at == static_cast<int>(kOwnPlace) || !ownPlaceFree))
		return at;
	int chosen = -1;
	if (ownPlaceFree)
		chosen = static_cast<int>(kOwnPlace);
	else
		for (uint32_t p = 1; p < kRingPlaces; ++p)
			if (c.places[p].held == 0 &&
			    (chosen < 0 || c.places[p].lastUse < c.places[static_cast<size_t>(chosen)].lastUse))
				chosen = static_cast<int>(p);
	if (chosen < 0 || !passRingTo(c, static_cast<uint32_t>(chosen), picture))
		return -1;
	return chosen;
}

// Passes the picture's ring over c's rendezvous for a place of it; when
// that fails, c's pictures go over TCP from now on. c's mutex is held.
bool ZelNdiSender::passRingTo(Connection &c, uint32_t place, const SlotPicture &picture)
{
	ZEL_ASSERT_HELD(c.mutex);
	SharedRingMessage message;
	message.place = place;
	message.slotCount = picture.slotCount;
	message.slotBytes = picture.slotBytes;
	std::string error;
	if (!randomBytes(message.token, kRingTokenBytes))
		error = "there are no random bytes for the ring's token";
	else if (picture.passRing(c.rendezvous, message.token, error))
	{
		c.places[place].reset(picture.ring, picture.slotCount);
		c.places[place].inUse = picture.inUse;
		c.pushLocked(makeOutgoing(KindOther, encodeSharedRing(message)));
		return true;
	}
	// A received ring given up meanwhile is no fault of the receiver's:
	// this picture goes another way.
	if (dynamic_cast<const OwnPicture *>(&picture) || dynamic_cast<const EmptyRing *>(&picture))
	{
		tellNoSharing(c, error);
		c.stopSharing();
	}
	return false;
}

// Empties the places of c that hold none of their ring's pictures and that
// no picture will be sent in again: their ring came in the own place since,
// or no new picture is put in it (SlotPicture::inUse). c's mutex is held.
void ZelNdiSender::emptySpentPlaces(Connection &c)
{
	ZEL_ASSERT_HELD(c.mutex);
	const EmptyRing *empty = nullptr;
	for (uint32_t p = 0; p < kRingPlaces && c.shares(); ++p)
	{
		RingPlace &place = c.places[p];
		bool moved = p != kOwnPlace && place.ring == c.places[kOwnPlace].ring;
		if (!place.ring || place.emptied || place.held > 0 || !(moved || place.inUse.expired()))
			continue;
		std::string error;
		if (!empty && !(empty = EmptyRing::get(error)))
		{
			ZEL_DEBUG_LOG("NDI sender \"%s\": a ring place of receiver \"%s\" stays as it is: %s", fullName.c_str(),
			              c.receiverName.c_str(), error.c_str());
			return;
		}
		if (passRingTo(c, p, *empty))
			place.emptied = true;
	}
}

// Queues the picture in its slot for c; false when c takes it over TCP
// instead (it holds its share of the sender's ring, or no longer shares).
bool ZelNdiSender::queueInSlot(Connection &c, const std::shared_ptr<SlotPicture> &picture, const VideoMessage &d,
                               int64_t stride)
{
	std::lock_guard lock(c.mutex);
	if (!c.shares())
		return false;
	int index = placeFor(c, *picture);
	if (index < 0)
		return false;
	RingPlace &place = c.places[index];
	if (place.pictures[picture->slot])
		return false;
	if (dynamic_cast<const OwnPicture *>(picture.get()) && c.heldOf(picture->ring) >= kSlotsPerReceiver &&
	    !c.dropOldestOf(picture->ring))
	{
		warnOfHeldSlots(c, picture->ring);
		return false;
	}
	auto *notice = new Outgoing(KindVideo, {});
	notice->picture = picture;
	notice->place = index;
	notice->generation = place.generation;
	std::vector<uint8_t> fields = encodeVideoInSlot(d, stride, {static_cast<uint32_t>(index), picture->slot});
	notice->bytes.reset(fields.size());
	memcpy(notice->bytes.data(), fields.data(), fields.size());
	place.pictures[picture->slot] = picture;
	++place.held;
	place.lastUse = ++c.uses;
	c.pushLocked(OutgoingPtr(notice));
	// The place the picture's ring came in first, when it came in the own
	// place now; one of a ring made anew meanwhile.
	emptySpentPlaces(c);
	return true;
}

// The sender's ring for pictures of `bytes`: made, or made anew when the
// pictures outgrew its slots, it lost too many of them, or it has been
// larger than the pictures needed for a calm stretch (OwnRing::outgrown);
// NULL with a reason when it can't be made.
std::shared_ptr<OwnRing> ZelNdiSender::ownRingFor(size_t bytes, std::string &failure)
{
	uint32_t slots = ringSlotsFor(sharers());
	uint32_t slotBytes = static_cast<uint32_t>((bytes + kPageBytes - 1) / kPageBytes * kPageBytes);
	std::lock_guard lock(ringMutex);
	if (ring && ring->memory->slotBytes >= bytes && ring->lost() < kMostLostSlots && ring->memory->slotCount >= slots &&
	    !ring->outgrown(slots, slotBytes))
		return ring;
	std::shared_ptr<SenderRing> memory = SenderRing::make(slots, slotBytes, failure);
	if (!memory)
		return nullptr;
	if (ring)
		ring->retire();
	ring = std::make_shared<OwnRing>(std::move(memory));
	return ring;
}

// A free slot of the sender's ring for a picture of `bytes`, now Writing
// for `lender`; when none is free, the receivers that hold the most lose
// their oldest queued pictures until one is. NULL when none can be had
// (with a reason when the ring can't be made).
std::shared_ptr<OwnPicture> ZelNdiSender::takeOwnSlot(size_t bytes, const void *lender, std::string &failure)
{
	std::shared_ptr<OwnRing> own = ownRingFor(bytes, failure);
	if (!own)
		return nullptr;
	int slot = own->take();
	while (slot < 0)
	{
		std::shared_ptr<Connection> most;
		{
			std::lock_guard lock(mutex);
			size_t mostHeld = 0;
			for (auto &c : connections)
			{
				std::lock_guard inner(c->mutex);
				size_t held = c->heldOf(own->number);
				if (held > mostHeld && std::any_of(c->queue.begin(), c->queue.end(),
				                                   [&](const OutgoingPtr &item)
				                                   { return c->inPlace(*item) && item->picture->ring == own->number; }))
					most = c, mostHeld = held;
			}
		}
		if (!most)
			return nullptr;
		{
			std::lock_guard lock(most->mutex);
			most->dropOldestOf(own->number);
		}
		slot = own->take();
	}
	return std::make_shared<OwnPicture>(own, static_cast<uint32_t>(slot), lender);
}

// The picture copied into a slot of the sender's ring; NULL when no slot
// can be had (the receivers then get it over TCP).
std::shared_ptr<SlotPicture> ZelNdiSender::writeInOwnRing(const VideoMessage &d, const uint8_t *rows, int64_t stride,
                                                          size_t pictureBytes, std::string &failure)
{
	std::shared_ptr<OwnPicture> picture = takeOwnSlot(pictureBytes, nullptr, failure);
	if (!picture)
		return nullptr;
	writeVideoPicture(d, rows, stride, picture->memory());
	picture->sent = true;
	return picture;
}

// Every slot of the sender's ring c may hold is lent: tells once per stall
// when it has gone on too long. c's mutex is held.
void ZelNdiSender::warnOfHeldSlots(Connection &c, uint64_t ring)
{
	ZEL_ASSERT_HELD(c.mutex);
	Clock::time_point oldest = Clock::now();
	for (const RingPlace &place : c.places)
		for (size_t slot = 0; place.ring == ring && slot < place.lent.size(); ++slot)
			if (place.lent[slot])
				oldest = std::min(oldest, place.lentAt[slot]);
	if (c.toldSlotsHeld || Clock::now() - oldest < kSlotPatience)
		return;
	c.toldSlotsHeld = true;
	ZEL_NDI_LOG_LIMITED(connectionLog,
	                    "Warning: NDI sender \"%s\": receiver \"%s\" has kept every shared slot for over %d s; "
	                    "its pictures go over TCP until it returns one.",
	                    fullName.c_str(), c.receiverName.c_str(), static_cast<int>(kSlotPatience.count()));
}

// A receiver asks for the same-host path: its rendezvous is joined now,
// the ring made with the first picture for it. False (with error) when
// the request breaks the protocol.
bool ZelNdiSender::startSharing(const std::shared_ptr<Connection> &c, const std::string &rendezvous, std::string &error)
{
	{
		std::lock_guard lock(c->mutex);
		if (c->sharing != Sharing::None)
		{
			error = "it asked for shared memory twice";
			return false;
		}
		c->sharing = Sharing::Off;
	}
	if (!sharedMemory)
	{
		ZEL_DEBUG_LOG("NDI sender \"%s\": receiver \"%s\" gets its pictures over TCP, as set.", fullName.c_str(),
		              c->receiverName.c_str());
		return true;
	}
	std::string why;
	int fd = joinRendezvous(rendezvous, why);
	if (fd < 0)
	{
		tellNoSharing(*c, why);
		return true;
	}
	std::lock_guard lock(c->mutex);
	c->rendezvous = fd;
	c->sharing = Sharing::Requested;
	return true;
}

// The receiver has let a picture in a slot go; a place it leaves spent is
// emptied at once. False (with error) for a place or slot that no ring has. A
// return of a slot the receiver does not hold is passed over, and counted in a
// debug line: it crossed what the sender did meanwhile (let go of the
// receiver's slots as the connection ends, or gave the place another ring), a
// race between the two sides and no fault of the receiver's. Once sharing has
// stopped (the receiver refused a ring, or one could not be passed to it), the
// slots it held were let go here while it still read them: it returns them as
// it frees them, which is not even counted.
bool ZelNdiSender::returnSlot(Connection &c, SlotPlace where, std::string &error)
{
	if (where.place >= kRingPlaces || where.slot >= kMaxRingSlots)
	{
		error = "it returned shared slot " + std::to_string(where.slot) + " of place " + std::to_string(where.place) +
		        ", which no ring has";
		return false;
	}
	std::shared_ptr<SlotPicture> picture; // let go after the lock
	uint64_t passedOver;
	{
		std::lock_guard lock(c.mutex);
		if (c.stoppedSharing)
			return true;
		RingPlace &place = c.places[where.place];
		if (place.ring && where.slot < place.lent.size() && place.lent[where.slot])
		{
			picture = std::move(place.pictures[where.slot]);
			place.lent[where.slot] = false;
			--place.held;
			c.toldSlotsHeld = false;
			// Its last picture back, a place of a ring that carries no more
			// is emptied now: the stream may have paused.
			emptySpentPlaces(c);
			return true;
		}
		passedOver = ++c.staleReturns;
	}
	ZEL_DEBUG_LOG("NDI sender \"%s\": receiver \"%s\" returned shared slot %u of place %u, which it does not hold; "
	              "passed over (%llu such returns on this connection).",
	              fullName.c_str(), c.receiverName.c_str(), where.slot, where.place,
	              static_cast<unsigned long long>(passedOver));
	return true;
}

// The receivers that share memory.
size_t ZelNdiSender::sharers()
{
	size_t count = 0;
	std::lock_guard lock(mutex);
	for (auto &c : connections)
	{
		std::lock_guard inner(c->mutex);
		count += c->shares();
	}
	return count;
}

// The sender's ring goes with the last receiver that shares it (pictures
// still lent from it keep it until they go).
void ZelNdiSender::dropRingUnlessShared()
{
	bool shared = sharers() > 0;
	std::shared_ptr<OwnRing> dropped; // unmapped after the lock
	std::lock_guard lock(ringMutex);
	if (!shared && ring)
	{
		dropped = std::move(ring);
		dropped->retire();
	}
}
