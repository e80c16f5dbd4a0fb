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
// pictures go over TCP, so the newest is never lost for want of a slot.
//
// This file holds the pieces (rings, the rendezvous, the checks); the sender
// and the receiver keep the slots' states and speak the messages.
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

// A sender's ring for one receiver: a sealed memfd mapped writable here.
// Which slots are free is kept by the connection that owns the ring.
class SenderRing
{
  public:
	// Fails (with error) when the memfd can't be made, sized, mapped or sealed,
	// or when ZEL_NDI_FAIL asks for "memfd".
	static std::shared_ptr<SenderRing> make(uint32_t slotCount, uint32_t slotBytes, std::string &error);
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

// A ring as its receiver sees it: mapped read-only.
//
// Pictures read in place hold their slots (hold, release) and may outlive the
// connection. When the connection ends, giveUp lets the shared memory go
// without moving them: the pages of the slots still held become private
// copies at the same addresses (a reader that is reading them goes on
// unawares), every other page is unmapped, and each copy goes when its slot
// is released. So a picture kept after its sender or receiver is gone holds
// its own pages, not the ring.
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
	// Once; only view and copyOut must not run at the same time.
	void giveUp();
	const uint32_t slotCount, slotBytes;

  private:
	ReceiverRing(uint8_t *base, uint32_t slotCount, uint32_t slotBytes);
	// Under mutex: whether a held slot lies on the page.
	bool pageHeld(size_t page) const;
	size_t pageCount() const;

	uint8_t *const base;
	const size_t pageBytes;
	std::atomic<bool> givenUp{false};
	std::mutex mutex;
	std::vector<uint32_t> holds; // pictures held in each slot
};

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

// Whether the process at the other end of a Unix socket runs as uid (for a
// connected socket: the listener's user when it listened).
bool peerIsUser(int socket, uid_t uid, std::string &error);
// Whether a TCP connection's peer is on this machine: a loopback address, or
// the very address the connection uses here.
bool peerIsOnThisHost(int tcpSocket);
// Bytes from the kernel's random source; false when it fails.
bool randomBytes(uint8_t *out, size_t count);

} // namespace zelndi
