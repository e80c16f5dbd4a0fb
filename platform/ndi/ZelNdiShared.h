// The same-host path for pictures: shared memory between a sender and a
// receiver that run on one machine as one user.
//
// The TCP connection stays: it carries the greetings, tally, metadata, audio,
// the small message of every picture, and any picture the fast path can't
// take. Only the rows of pictures move through shared memory:
//
//   receiver                                    sender
//   listens on a rendezvous (an abstract Unix
//   socket of a random name)
//   SharedRequest{rendezvous} ----TCP---->      joins it; the listener must run
//                                               as the sender's own user
//                                               (SO_PEERCRED), else TCP only
//                                               at the first picture for it:
//                                               makes a ring (a memfd of a few
//                                               slots sized for that picture,
//                                               sealed against shrinking,
//                                               growing and further writable
//                                               mappings) and passes it over
//                                               the rendezvous (SCM_RIGHTS)
//                                               with a random token
//   <----TCP---- SharedRing{token, slots, bytes}
//   takes the descriptor that came with the
//   token from a peer of its own user; checks
//   it is a memfd on tmpfs sealed against
//   shrinking and at least as large as the
//   ring (fstat: the size is never taken from
//   a message); maps it read-only. If any of
//   that fails: SharedStop ---TCP--->           pictures go on over TCP
//   per picture:
//   <----TCP---- VideoInSlot{fields, slot}      rows copied into a free slot
//   slot and size checked against the ring;
//   the rows handed to the caller in place
//   (or copied out once, while it holds half
//   the slots)
//   SlotReturn{slot} ----TCP---->               the slot is free again
//
// One copy per picture in the transport (two at most), and no kernel copies
// of the rows. A peer that
// writes into a slot while the other reads it spoils that picture and nothing
// else: the mapping's size is fixed and sealed, every index and size is
// checked before it is used, and the receiver decodes nothing that lies in
// shared memory. A larger picture than the slots hold gets a new ring once
// every slot is back; until then (and whenever a receiver holds every slot)
// pictures go over TCP, so the newest is never lost for want of a slot. A
// ring grown in a burst goes back to what the pictures need once they have
// been calm for a while, as the pages of its slots never would.
//
// A sender keeps one ring of its own for all its receivers on this host: a
// picture is written into a slot once, however many of them take it, and the
// slot is free again when every one has returned it. A receiver keeps up to
// kRingPlaces rings: its sender's own, and the rings of pictures the sender
// received itself and sends on unchanged (a picture in a received ring is
// passed on as it lies: its ring's descriptor goes on over the next
// rendezvous, and its slot goes back to where it came from when every
// receiver down the line has returned it). A receiver that leaves without
// returning a slot may still be reading it: such a slot is never written
// again (a sender's own ring is replaced once too many are lost that way).
//
// This file holds the pieces (rings, the rendezvous, the checks, the book of
// rows that lie in shared memory); the sender and the receiver keep the
// slots' states and speak the messages.
#pragma once

#include "ZelNdiWire.h"

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <sys/types.h>
#include <vector>

namespace zelndi
{

// How many slots of a sender's own ring one receiver may hold at once: lent
// to it, or queued for it. A receiver keeps fewer of them in place than that,
// so that the picture on its way always finds a slot of its share.
constexpr uint32_t kSlotsPerReceiver = 4;

// A sender's ring for one receiver: a sealed memfd mapped writable here.
// Which slots are free is kept by the connection that owns the ring.
class SenderRing
{
  public:
	// Fails (with error) when the memfd can't be made, sized, mapped or sealed,
	// or when ZEL_TEST_NDI_FAIL asks for "memfd". The memfd is named `name`
	// (as /proc/PID/maps shows it).
	static std::shared_ptr<SenderRing> make(uint32_t slotCount, uint32_t slotBytes, std::string &error,
	                                        const char *name = "zel-ndi-ring");
	~SenderRing();
	SenderRing(const SenderRing &) = delete;
	SenderRing &operator=(const SenderRing &) = delete;

	int descriptor() const { return fd; }
	uint8_t *slot(uint32_t index) const { return base + size_t{index} * slotBytes; }
	const uint32_t slotCount, slotBytes;

  private:
	SenderRing(int fd, uint8_t *base, uint32_t slotCount, uint32_t slotBytes)
	    : slotCount(slotCount), slotBytes(slotBytes), fd(fd), base(base)
	{
	}
	int fd;
	uint8_t *base;
};

// A ring as its receiver sees it: mapped read-only; its descriptor is kept
// until the ring is given up, so that its pictures can be passed on.
//
// Pictures read in place hold their slots (hold, release) and may outlive the
// connection. When the connection ends, giveUp lets the shared memory go
// without moving them: the pages of the slots still held become private
// copies at the same addresses (a reader that is reading them goes on
// unawares), every other page is unmapped, and each copy goes when its slot
// is released. So a picture kept after its sender or receiver is gone holds
// its own pages, not the ring. When the program stops, leave does instead:
// nothing is copied, the pictures still held read the shared pages where they
// lie for the moments they have left (the sender never writes a slot that was
// not returned), and the mapping is left to the process's end: unmapping it
// would make the kernel interrupt every processor the program's threads run
// on (tens of milliseconds a ring on a busy machine), which the exit does
// without.
class ReceiverRing
{
  public:
	// Takes fd over (it is closed in every case). Refuses (with error) a
	// descriptor that is not a memfd on tmpfs sealed against shrinking, or
	// that holds fewer bytes than slotCount slots of slotBytes.
	static std::unique_ptr<ReceiverRing> adopt(int fd, uint32_t slotCount, uint32_t slotBytes, std::string &error);
	~ReceiverRing();
	ReceiverRing(const ReceiverRing &) = delete;
	ReceiverRing &operator=(const ReceiverRing &) = delete;

	// The first `size` bytes of the slot, read in place (the sender may still
	// write there: they are copied, never decoded); NULL with a reason when
	// the slot or the size lies outside the ring, or the ring was given up.
	const uint8_t *view(uint32_t slot, size_t size, std::string &error) const;
	// Copies the first `size` bytes of the slot to out; false with a reason
	// when the slot or the size lies outside the ring, or the ring was given
	// up.
	bool copyOut(uint32_t slot, size_t size, uint8_t *out, std::string &error) const;
	// A picture read in place holds its slot from hold (before the ring is
	// given up) until release (from any thread).
	void hold(uint32_t slot);
	void release(uint32_t slot);
	// No picture comes in the ring any more (its connection ended): see above.
	// Once, and either of the two; only view and copyOut must not run at the
	// same time. giveUp tells how many bytes it copied.
	size_t giveUp();
	void leave();
	// Passes the ring's descriptor on over a rendezvous (passRing); false
	// with error once the ring is given up.
	bool passOn(int socket, const uint8_t *token, std::string &error);
	// Held until the ring is given up (SlotPicture::inUse).
	std::weak_ptr<const void> inUse();
	const uint32_t slotCount, slotBytes;
	// Which ring this is (newRingNumber).
	const uint64_t number;

  private:
	ReceiverRing(int fd, uint8_t *base, uint32_t slotCount, uint32_t slotBytes);
	// Under mutex: whether a held slot lies on the page.
	bool pageHeld(size_t page) const;
	size_t pageCount() const;

	uint8_t *const base;
	const size_t pageBytes;
	std::atomic<bool> givenUp{false};
	bool leftInPlace = false; // given up by leave (set before givenUp)
	std::mutex mutex;
	int fd;                      // under mutex; -1 once given up
	std::vector<uint32_t> holds; // pictures held in each slot
	// Under mutex; NULL once given up (inUse).
	std::shared_ptr<const void> use = std::make_shared<char>();
};

// One picture whose rows lie in a slot of shared memory, as a sender sees it:
// a slot it lent (of its own ring) or a received picture it may pass on.
// Shared by whoever holds the picture (its lender or receiver, and every
// connection it is queued or lent to); the slot is let go with the last.
class SlotPicture
{
  public:
	virtual ~SlotPicture() = default;
	// Which ring (the same for every picture of one ring, newRingNumber), its
	// shape, the slot, and the rows as they travel.
	uint64_t ring = 0;
	uint32_t slotCount = 0, slotBytes = 0, slot = 0;
	const uint8_t *rows = nullptr;
	size_t bytes = 0;
	// The sender that lent the slot; NULL for a received picture.
	const void *lender = nullptr;
	// Held while pictures are put in the ring: the sender's ring until it is
	// made anew or let go, a received ring until it is given up. Once it has
	// expired no new picture comes in the ring, so a receiver's place of it
	// is spent as soon as its pictures there are back.
	std::weak_ptr<const void> inUse;
	// Passes the ring's descriptor over a rendezvous; false with error.
	virtual bool passRing(int socket, const uint8_t *token, std::string &error) const = 0;
	// A receiver that held it left without returning it: the slot must
	// never be written again.
	void orphan() { orphaned = true; }

  protected:
	std::atomic<bool> orphaned{false};
};

// This process's receivers gave up rings (they took others in their places,
// or their connections ended): each of its senders empties the places of its
// receivers that hold such a ring and none of its pictures. Defined with the
// senders; the caller holds no lock of a receiver's or a sender's.
void ringsGivenUp();

// The book of this process's pictures that lie in shared memory, by the
// address of their first row, so that a sender given those rows to send
// finds the slot they lie in instead of copying them. Entries are weak: a
// picture let go is found no more.
namespace slotBook
{
void add(const uint8_t *rows, const std::shared_ptr<SlotPicture> &picture);
void remove(const uint8_t *rows, const SlotPicture *picture);
// The live picture whose rows start at rows; NULL when there is none.
std::shared_ptr<SlotPicture> find(const uint8_t *rows);
} // namespace slotBook

// A receiver's rendezvous for one connection: where its sender hands over
// rings. Closed when it goes.
class Rendezvous
{
  public:
	Rendezvous() = default;
	~Rendezvous();
	Rendezvous(const Rendezvous &) = delete;
	Rendezvous &operator=(const Rendezvous &) = delete;

	// Listens under a new random name; false with error.
	bool open(std::string &error);
	const std::string &name() const { return socketName; }
	// The ring descriptor that came with the token (new, the caller closes
	// it), or -1 with error. Never waits: the sender passes the ring before it
	// says so over TCP. The first ring comes from a peer that connected to the
	// rendezvous and runs as this user; later ones over the same connection.
	int take(const uint8_t *token, std::string &error);

  private:
	int listener = -1, link = -1;
	std::string socketName;
};

// The sender's side of a rendezvous: a connected socket (new, the caller
// closes it), or -1 with error when nobody listens there or the listener runs
// as another user.
int joinRendezvous(const std::string &name, std::string &error);
// Passes a ring's descriptor with its token; false with error.
bool passRing(int socket, const uint8_t *token, int ringFd, std::string &error);

// Whether a TCP connection's peer is on this machine: a loopback address, or
// the very address the connection uses here.
bool peerIsOnThisHost(int tcpSocket);
// Bytes from the kernel's random source; false when it fails.
bool randomBytes(uint8_t *out, size_t count);

// A number for a ring made now, never 0 and never given to another ring of
// this process. A sender knows the rings it passed to a receiver by these:
// a ring's address is not enough, as a ring made after another one went may
// have the same address, and a receiver told nothing would read the slots of
// the ring that went.
uint64_t newRingNumber();

} // namespace zelndi
