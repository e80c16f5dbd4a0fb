// The sender: listens on a port of its own, announces itself to the registry
// and keeps one bounded queue per connected receiver. These are its parts,
// shared by the files that make it up (only they include this):
//
//   ZelNdiSend.cpp            the calls: making and ending a sender, tally,
//                             connections, metadata in, drop counts
//   ZelNdiSendFrames.cpp      how each frame reaches the receivers, and rows lent
//   ZelNdiSendSlots.cpp       the same-host path: the sender's ring, its slots
//                             and the rings passed on
//   ZelNdiSendConnection.cpp  one receiver: its queue, and the threads that
//                             read and write its connection
//   ZelNdiSendAccept.cpp      the port, the accept loop and the address book
//
// Each frame is encoded once, into a buffer that comes back to a small pool when
// every receiver has sent it; a frame nobody would receive is not encoded.
// Receivers of this host and user that ask for it get their pictures through
// shared memory instead (see ZelNdiShared.h), and only the pictures' fields go
// over TCP. The sender has one ring of its own for all of them: a picture is
// written into a free slot once, and the slot is free again when every
// receiver it went to has returned it. A slot of the sender's ring is Free,
// Writing (lent to the caller or being copied into), or Busy (held by the
// pictures that lie in it: queued for receivers or lent to them), or Lost
// (lent to a receiver that left without returning it, which may still read
// it: never written again; the ring is replaced once kMostLostSlots are, and
// when more receivers share it than its slots serve).
// For each receiver, each slot of each of its ring places is empty, Queued
// (the picture's message waits to be sent) or Lent (sent, until the receiver
// returns it). A receiver may hold kSlotsPerReceiver slots of the sender's
// ring at once: past that its oldest queued picture goes, and when all it
// holds is lent its pictures go over TCP until it returns one. When the ring
// has no free slot, the receivers that hold the most lose their oldest queued
// pictures; when that frees none, the picture goes over TCP.
//
// Every frame a receiver loses here (pushed out of its queue, its slot taken
// by a newer picture, or queued in a ring it has given up) is counted by kind
// for the sender's owner (ZelNdi_send_take_dropped).
#pragma once

#include "ZelNdiFrames.h"
#include "ZelNdiLib.h"

#include "ZelNdiNet.h"
#include "ZelNdiShared.h"
#include "ZelRules.h"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <deque>
#include <list>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <unordered_map>
#include <unistd.h>
#include <utility>
#include <vector>

namespace zelndi
{

// Metadata from receivers waiting for NDIlib_send_capture.
constexpr size_t kInboundMetadataLimit = 64;
// Connections served, and connections that have yet to greet.
constexpr size_t kMaxReceivers = 64;
constexpr size_t kMaxGreeting = 16;
// Frame buffers of each kind kept for reuse: enough for a receiver's queue.
constexpr size_t kPooledBuffers = kSendQueueLimit[KindVideo] + 2;
// Pauses of the listener when accepting fails for want of descriptors.
constexpr std::chrono::milliseconds kFirstRest{50}, kLongestRest{1000};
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
// Ports tried from a sender's own one upward before any free port is taken.
constexpr uint32_t kPortTries = 32;
// Messages up to this size (a picture's fields, audio, metadata) go out from
// the thread that sends them when nothing waits before them, without waking
// the connection's writer.
constexpr size_t kSentAtOnceBytes = 64 * 1024;

// The sender's own ring and the states of its slots (see the head).
class OwnRing
{
  public:
	explicit OwnRing(std::shared_ptr<SenderRing> memory) : memory(std::move(memory)), states(this->memory->slotCount) {}
	const std::shared_ptr<SenderRing> memory;
	// Which ring this is (newRingNumber).
	const uint64_t number = newRingNumber();

	// The lowest free slot (so that few pages are ever touched), now
	// Writing; -1 when none is free.
	int take()
	{
		std::lock_guard lock(mutex);
		for (size_t slot = 0; slot < states.size(); ++slot)
			if (states[slot] == State::Free)
			{
				states[slot] = State::Writing;
				return static_cast<int>(slot);
			}
		return -1;
	}
	void letGo(uint32_t slot, bool lost)
	{
		std::lock_guard lock(mutex);
		states[slot] = lost ? State::Lost : State::Free;
		lostSlots += lost;
	}
	uint32_t lost()
	{
		std::lock_guard lock(mutex);
		return lostSlots;
	}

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
	OwnPicture(std::shared_ptr<OwnRing> owner, uint32_t slot, const void *lender) : owner(std::move(owner))
	{
		ring = this->owner->number;
		slotCount = this->owner->memory->slotCount;
		slotBytes = this->owner->memory->slotBytes;
		this->slot = slot;
		this->lender = lender;
	}
	~OwnPicture() override
	{
		if (rows)
			slotBook::remove(rows, this);
		owner->letGo(slot, orphaned);
	}
	uint8_t *memory() const { return owner->memory->slot(slot); }
	bool passRing(int socket, const uint8_t *token, std::string &error) const override
	{
		return zelndi::passRing(socket, token, owner->memory->descriptor(), error);
	}
	// Sent once already: a picture goes to a receiver once.
	std::atomic<bool> sent{false};

  private:
	std::shared_ptr<OwnRing> owner;
};

// A frame buffer lent for a picture's rows, for receivers over TCP: shared by
// the loan and the messages that send it; back to its pool with the last.
struct LentFrame
{
	LentFrame(FrameBuffer &&bytes, std::shared_ptr<BufferPool> pool) : bytes(std::move(bytes)), pool(std::move(pool)) {}
	~LentFrame() { pool->give(std::move(bytes)); }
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
	std::vector<std::shared_ptr<SlotPicture>> pictures;
	std::vector<bool> lent;
	std::vector<Clock::time_point> lentAt; // when each picture lent was sent
	size_t held = 0;
	uint64_t lastUse = 0;

	// Another ring in the place (0 for none), with nothing held in it.
	void reset(uint64_t newRing, uint32_t slotCount)
	{
		ring = newRing;
		++generation;
		pictures.assign(slotCount, nullptr);
		lent.assign(slotCount, false);
		lentAt.assign(slotCount, {});
		held = 0;
		lastUse = 0;
	}
};

// Whether the peer on a connected socket has closed its end (data it sent
// before may still wait to be read).
bool peerHasLeft(int fd);

// One connected receiver.
struct Connection
{
	Connection(int fd, std::atomic<int64_t> *dropped) : fd(fd), dropped(dropped) {}
	~Connection()
	{
		if (rendezvous >= 0)
			::close(rendezvous);
	}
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

	// Guarded by the sender's mutex.
	bool active = false;  // greeted, receives what is sent
	bool evicted = false; // closed by the sender while it waited to greet
	int32_t bandwidth = NDIlib_Bandwidth_highest;
	uint16_t protocol = kOldestProtocolVersion; // the newest the receiver reads
	std::string receiverName;
	NDIlib_Tally tally = {};

	bool waitsToGreet() const { return !active && !evicted && !done; }
	// Whether a receiver of this bandwidth takes frames of this kind.
	bool wants(Kind kind) const
	{
		if (!active)
			return false;
		if (kind == KindVideo)
			return bandwidth != NDIlib_Bandwidth_metadataOnly && bandwidth != NDIlib_Bandwidth_audioOnly;
		if (kind == KindAudio)
			return bandwidth != NDIlib_Bandwidth_metadataOnly;
		return true;
	}

	void push(const OutgoingPtr &item)
	{
		std::lock_guard lock(mutex);
		pushLocked(item);
	}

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
	// Own-ring slots this receiver holds.
	size_t ownHeld() const
	{
		ZEL_ASSERT_HELD(mutex);
		return places[kOwnPlace].held;
	}
	// Drops the oldest picture queued in the sender's ring; false when none
	// is.
	bool dropOldestOwn();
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

// Where this process's live senders listen, for ZelNdi_source_is_own. An
// address is held by one listening socket at a time, so it names one sender.
class OwnAddresses
{
  public:
	static OwnAddresses &instance()
	{
		static OwnAddresses *own = new OwnAddresses(); // used until the process ends
		return *own;
	}
	void add(const std::string &host, uint16_t port)
	{
		std::lock_guard lock(mutex);
		addresses.insert({host, port});
	}
	void remove(const std::string &host, uint16_t port)
	{
		std::lock_guard lock(mutex);
		addresses.erase({host, port});
	}
	bool contains(const std::string &host, uint16_t port)
	{
		std::lock_guard lock(mutex);
		return addresses.count({host, port}) > 0;
	}

  private:
	std::mutex mutex;
	std::set<std::pair<std::string, uint16_t>> addresses;
};

// Listens for a sender of this name (see ZelNdiSendAccept.cpp): a
// descriptor and its port, or -1 with errno kept.
int listenOnOwnPort(const Settings &s, const std::string &fullName, uint16_t &port);

} // namespace zelndi

// The sender's files all speak the transport's names.
using namespace zelndi;

// Memory lent for a picture's rows: a slot of the sender's ring, or a frame
// buffer for receivers over TCP.
struct ZelNdiVideoLoan
{
	uint8_t *data = nullptr;
	int lineStride = 0;
	std::shared_ptr<OwnPicture> picture;
	std::shared_ptr<LentFrame> frame;
};

struct ZelNdiSender
{
	std::string fullName, url;
	NDIlib_Source record = {};
	std::string host;
	uint16_t port = 0;
	int listenFd = -1;
	uint64_t announcement = 0;
	std::thread acceptor;
	std::atomic<bool> stopping{false};
	// Frames of each kind that receivers lost here, since the owner last took them.
	std::atomic<int64_t> dropped[3] = {};

	std::shared_ptr<BufferPool> pools[2] = {std::make_shared<BufferPool>(kPooledBuffers),
	                                        std::make_shared<BufferPool>(kPooledBuffers)};
	LogLimit connectionLog, acceptLog{1};
	bool sharedMemory = true;
	// One picture at a time, so that every connection queues them in the order
	// of their sequence numbers.
	std::mutex videoMutex;
	// Under videoMutex, for the picture being sent: the receivers that take
	// it, those that share memory, and those it goes to over TCP.
	std::vector<std::shared_ptr<Connection>> targets, inSlot, overTcp;
	// The sender's ring (under ringMutex), and the frames lent for rows that
	// go over TCP by their rows' address (under loanMutex).
	std::mutex ringMutex;
	std::shared_ptr<OwnRing> ring;
	std::mutex loanMutex;
	std::unordered_map<const uint8_t *, std::weak_ptr<LentFrame>> lentFrames;

	std::mutex mutex;
	std::condition_variable changed; // connections, tally, inbound metadata or stopping
	std::list<std::shared_ptr<Connection>> connections;
	NDIlib_Tally reportedTally = {};
	std::deque<std::pair<std::string, int64_t>> inbound;
	uint64_t nextSequence[3] = {};
	std::string webControl;

	// -------- ZelNdiSend.cpp
	// The three below read the connections: the mutex is held.
	int activeCount();
	// Greeted receivers that have not hung up: one that has closed its end
	// is left out at once, before its reading thread has seen the end.
	int presentCount();
	NDIlib_Tally tallyNow();

	// -------- ZelNdiSendFrames.cpp
	bool anyoneWants(Kind kind);
	// Gives the frame its sequence number and queues it for every receiver
	// that wants its kind.
	void broadcast(OutgoingPtr item);
	// Encodes an audio frame (pictures go through sendVideo) into a pooled
	// buffer and sends it; false when the description can't be sent.
	template <typename Description, typename Source>
	bool sendFrame(Kind kind, size_t (*bytes)(const Description &, int64_t),
	               void (*write)(const Description &, const Source *, int64_t, uint8_t *), const Description &d,
	               const Source *data, int64_t stride)
	{
		size_t size = data ? bytes(d, stride) : 0;
		if (size == 0)
			return false;
		if (!anyoneWants(kind))
			return true;
		FrameBuffer buffer = pools[kind]->take();
		buffer.reset(size);
		write(d, data, stride, buffer.data());
		broadcast(makeOutgoing(kind, std::move(buffer), pools[kind]));
		return true;
	}
	// Sends a picture to every receiver that takes video: in a slot of
	// shared memory for those of this host (the slot it lies in, when it
	// lies in one already; else one of the sender's ring, written once for
	// all of them), over TCP for the others (encoded once for all of those).
	// False when the description can't be sent.
	bool sendVideo(VideoMessage &d, const uint8_t *rows, int64_t stride);
	// The rows over TCP to the receivers in overTcp: a frame lent for them
	// is sent as it is, other rows are encoded into a pooled buffer.
	void sendOverTcp(const VideoMessage &d, const uint8_t *rows, int64_t stride, size_t frameBytes);
	// The frame lent for these rows, when they lie in one where the frame
	// puts them; NULL otherwise, or when it was sent already.
	std::shared_ptr<LentFrame> lentFrameAt(const uint8_t *rows, const VideoMessage &d, int64_t stride,
	                                       size_t frameBytes);
	// Lends memory for a picture of this description (see
	// ZelNdi_send_lend_video): a slot of the sender's ring when a receiver of
	// this host takes video, else a frame buffer when one over TCP does.
	ZelNdiVideoLoan *lend(const VideoMessage &d);

	// -------- ZelNdiSendSlots.cpp
	// The same-host path failed for c (`why`): its pictures go over TCP. A
	// receiver destroyed while it was being offered shared memory takes its
	// rendezvous with it; that is no fault, so it is told only in debug lines.
	void tellNoSharing(const Connection &c, const std::string &why);
	// The place of c that holds (or can be given now) the picture's ring;
	// -1 when there is none: the receiver holds pictures in every place for
	// rings passed on, or holds pictures of an older ring of the sender.
	// c's mutex is held.
	int placeFor(Connection &c, const SlotPicture &picture);
	// Passes the picture's ring over c's rendezvous for a place of it; when
	// that fails, c's pictures go over TCP from now on. c's mutex is held.
	bool passRingTo(Connection &c, uint32_t place, const SlotPicture &picture);
	// Queues the picture in its slot for c; false when c takes it over TCP
	// instead (it holds its share of the sender's ring, or no longer shares).
	bool queueInSlot(Connection &c, const std::shared_ptr<SlotPicture> &picture, const VideoMessage &d, int64_t stride);
	// The sender's ring for pictures of `bytes`: made, or made anew when the
	// pictures outgrew its slots or it lost too many of them; NULL with a
	// reason when it can't be made.
	std::shared_ptr<OwnRing> ownRingFor(size_t bytes, std::string &failure);
	// A free slot of the sender's ring for a picture of `bytes`, now Writing
	// for `lender`; when none is free, the receivers that hold the most lose
	// their oldest queued pictures until one is. NULL when none can be had
	// (with a reason when the ring can't be made).
	std::shared_ptr<OwnPicture> takeOwnSlot(size_t bytes, const void *lender, std::string &failure);
	// The picture copied into a slot of the sender's ring; NULL when no slot
	// can be had (the receivers then get it over TCP).
	std::shared_ptr<SlotPicture> writeInOwnRing(const VideoMessage &d, const uint8_t *rows, int64_t stride,
	                                            size_t pictureBytes, std::string &failure);
	// Every slot c may hold is lent: tells once per stall when it has gone
	// on too long. c's mutex is held.
	void warnOfHeldSlots(Connection &c);
	// A receiver asks for the same-host path: its rendezvous is joined now,
	// the ring made with the first picture for it. False (with error) when
	// the request breaks the protocol.
	bool startSharing(const std::shared_ptr<Connection> &c, const std::string &rendezvous, std::string &error);
	// The receiver has let a picture in a slot go. False (with error) for a
	// slot it does not hold; passed over once sharing has stopped.
	bool returnSlot(Connection &c, SlotPlace where, std::string &error);
	// The receivers that share memory.
	size_t sharers();
	// The sender's ring goes with the last receiver that shares it (pictures
	// still lent from it keep it until they go).
	void dropRingUnlessShared();

	// -------- ZelNdiSendConnection.cpp
	void write(const std::shared_ptr<Connection> &c);
	void read(const std::shared_ptr<Connection> &c);
	void bad(const std::shared_ptr<Connection> &c, const std::string &why);
	// A greeted receiver gets the answer first and then what is sent; the
	// mutex is held.
	void activate(const std::shared_ptr<Connection> &c, const ReceiverHello &hello);
	void serve(const std::shared_ptr<Connection> &c);

	// -------- ZelNdiSendAccept.cpp
	// Joins and closes the connections whose reader has ended.
	void reap(bool all);
	// Closes the connection that has waited longest to greet, if it has waited
	// at least minimumWait: a receiver greets at once, a peer that doesn't has
	// had its chance. The mutex is held.
	bool evictLongestWaiting(Clock::duration minimumWait, const char *why);
	// Takes a new connection in; when too many wait to greet, the one that
	// has waited longest goes.
	void admit(int fd);
	// Sleeps for `rest` unless the sender is being destroyed.
	void pause(std::chrono::milliseconds rest);
	void accept();
};
