// The sender: listens on a port of its own, announces itself to the registry
// and keeps one bounded queue per connected receiver.
//
// A source's address is part of its summary, and so of every name made from
// it (the relay's outputs): a sender that starts again must get the same port
// where it can. Its port is chosen from what names it on the network (the
// registry's address, its full name and the address it listens on) within the
// kernel's ephemeral range (ip_local_port_range, where nothing listens on a
// fixed port of its own); when that port is taken, the next ones up are
// tried, and after kPortTries any free port is taken. Senders of one name,
// or whose ports happen to meet, take the ports in the order they start, so a
// sender restarted while the others run gets its port back.
//
// Every connection is a stranger until it greets: its first message must be a
// receiver's greeting, whole within kGreetingTime, and any other type closes it
// before anything is allocated for it. At most kMaxGreeting connections wait to
// greet (a new one pushes out the one that has waited longest, so peers that
// never greet can't lock receivers out) and at most kMaxReceivers are served.
// When the process runs out of descriptors, accepting pauses instead of
// spinning on the connection that keeps the listener readable.
//
// Each frame is encoded once, into a buffer that comes back to a small pool when
// every receiver has sent it; a frame nobody would receive is not encoded.
// A receiver of this host and user that asks for it gets its pictures through
// a ring of its own in shared memory instead (see ZelNdiShared.h): a picture
// is copied into a free slot, and only its fields go over TCP. Each slot is
// Free, Writing (the picture is being copied in), Queued (its message waits to
// be sent) or Lent (sent, until the receiver returns it). A receiver that holds
// every slot gets its pictures over TCP until it returns one.
//
// Every frame a receiver loses here (pushed out of its queue, its slot taken
// by a newer picture, or queued in a ring it has given up) is counted by kind
// for the sender's owner (ZelNdi_send_take_dropped).
#include "ZelNdiFrames.h"
#include "ZelNdiLib.h"

#include "ZelLog.h"
#include "ZelNdiRegistry.h"
#include "ZelNdiShared.h"
#include "ZelRules.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <list>
#include <memory>
#include <mutex>
#include <set>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>
#include <utility>

using namespace zelndi;

namespace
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
// Slots of a receiver's ring: a full queue and two more, one being read and one
// on its way back. Slots start on page boundaries.
constexpr uint32_t kRingSlots = kSendQueueLimit[KindVideo] + 2;
constexpr size_t kPageBytes = 4096;
// A receiver that has held every slot this long is told about in the log.
constexpr std::chrono::seconds kSlotPatience{2};
// Ports tried from a sender's own one upward before any free port is taken.
constexpr uint32_t kPortTries = 32;

const Expect kGreeting(typeBit(MessageType::ReceiverHello), maxPayload(MessageType::ReceiverHello));
const Expect kFromReceiver(typeBit(MessageType::Tally) | typeBit(MessageType::Metadata) |
                           typeBit(MessageType::SharedRequest) | typeBit(MessageType::SharedStop) |
                           typeBit(MessageType::SlotReturn));

struct Outgoing
{
	Kind kind;
	FrameBuffer bytes;
	// For a picture in a slot: the slot, and the generation of the ring.
	int slot = -1;
	uint64_t ring = 0;
};
using OutgoingPtr = std::shared_ptr<const Outgoing>;

// A message for the queues; its buffer goes back to pool (if any) when the
// last receiver has sent it.
OutgoingPtr makeOutgoing(Kind kind, FrameBuffer &&bytes, const std::shared_ptr<BufferPool> &pool = nullptr)
{
	return OutgoingPtr(new Outgoing{kind, std::move(bytes)},
	                   [pool](const Outgoing *item)
	                   {
		                   if (pool)
			                   pool->give(std::move(const_cast<Outgoing *>(item)->bytes));
		                   delete item;
	                   });
}

OutgoingPtr makeOutgoing(Kind kind, const std::vector<uint8_t> &bytes, int slot = -1, uint64_t ring = 0)
{
	FrameBuffer buffer;
	buffer.reset(bytes.size());
	memcpy(buffer.data(), bytes.data(), bytes.size());
	return OutgoingPtr(new Outgoing{kind, std::move(buffer), slot, ring});
}

enum class Sharing
{
	None,      // not asked for
	Requested, // the receiver's rendezvous is joined; a ring comes with the first picture
	Active,    // pictures go through the ring
	Off,       // over TCP for good: not wanted, refused or failed
};
enum class SlotState
{
	Free,
	Writing,
	Queued,
	Lent,
};
struct Slot
{
	SlotState state = SlotState::Free;
	Clock::time_point lent;
};

// Whether the peer on a connected socket has closed its end (data it sent
// before may still wait to be read).
bool peerHasLeft(int fd)
{
	pollfd p = {fd, POLLRDHUP, 0};
	return poll(&p, 1, 0) == 1 && (p.revents & (POLLRDHUP | POLLHUP | POLLERR)) != 0;
}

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
	// The same-host path.
	Sharing sharing = Sharing::None;
	int rendezvous = -1;
	std::shared_ptr<SenderRing> ring;
	uint64_t ringGeneration = 0;
	std::vector<Slot> slots;
	bool toldSlotsHeld = false;

	// Guarded by the sender's mutex.
	bool active = false;  // greeted, receives what is sent
	bool evicted = false; // closed by the sender while it waited to greet
	int32_t bandwidth = NDIlib_Bandwidth_highest;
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
	void pushLocked(const OutgoingPtr &item)
	{
		ZEL_ASSERT_HELD(mutex);
		if (closed)
			return forget(*item);
		if (item->kind != KindOther && queued[item->kind] >= kSendQueueLimit[item->kind])
		{
			// The receiver is behind: its oldest frame of this kind goes.
			auto oldest =
			    std::find_if(queue.begin(), queue.end(), [&](const OutgoingPtr &o) { return o->kind == item->kind; });
			if (oldest != queue.end())
			{
				forget(**oldest);
				queue.erase(oldest);
				--queued[item->kind];
				++dropped[item->kind];
			}
		}
		queue.push_back(item);
		if (item->kind != KindOther)
			++queued[item->kind];
		wake.notify_one();
	}

	// Whether an item is a picture in a slot of the ring in use.
	bool inCurrentRing(const Outgoing &item) const
	{
		ZEL_ASSERT_HELD(mutex);
		return item.slot >= 0 && ring && item.ring == ringGeneration;
	}
	// A picture in a slot that will not be sent: its slot is free again.
	void forget(const Outgoing &item)
	{
		ZEL_ASSERT_HELD(mutex);
		if (inCurrentRing(item))
			slots[static_cast<size_t>(item.slot)].state = SlotState::Free;
	}
	void stopSharing()
	{
		ZEL_ASSERT_HELD(mutex);
		sharing = Sharing::Off;
		ring.reset();
		slots.clear();
		if (rendezvous >= 0)
			::close(rendezvous);
		rendezvous = -1;
	}

	void close()
	{
		{
			std::lock_guard lock(mutex);
			closed = true;
			wake.notify_all();
		}
		shutdown(fd, SHUT_RDWR);
	}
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

} // namespace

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
	// it, those with a slot lent for it, and those it goes to over TCP.
	struct Loan;
	std::vector<std::shared_ptr<Connection>> targets, overTcp;
	std::vector<Loan> loans;

	std::mutex mutex;
	std::condition_variable changed; // connections, tally, inbound metadata or stopping
	std::list<std::shared_ptr<Connection>> connections;
	NDIlib_Tally reportedTally = {};
	std::deque<std::pair<std::string, int64_t>> inbound;
	uint64_t nextSequence[3] = {};
	std::string webControl;

	// The two below read the connections: the mutex is held.
	int activeCount()
	{
		ZEL_ASSERT_HELD(mutex);
		int n = 0;
		for (auto &c : connections)
			n += c->active;
		return n;
	}

	NDIlib_Tally tallyNow()
	{
		ZEL_ASSERT_HELD(mutex);
		NDIlib_Tally t = {};
		for (auto &c : connections)
			if (c->active)
			{
				t.onProgram |= c->tally.onProgram;
				t.onPreview |= c->tally.onPreview;
			}
		return t;
	}

	bool anyoneWants(Kind kind)
	{
		std::lock_guard lock(mutex);
		return std::any_of(connections.begin(), connections.end(), [&](auto &c) { return c->wants(kind); });
	}

	// Gives the frame its sequence number and queues it for every receiver
	// that wants its kind.
	void broadcast(OutgoingPtr item)
	{
		std::lock_guard lock(mutex);
		if (item->kind != KindOther)
		{
			uint64_t sequence = nextSequence[item->kind]++;
			uint8_t *bytes = const_cast<uint8_t *>(item->bytes.data());
			for (int i = 0; i < 8; ++i)
				bytes[kHeaderSize + i] = static_cast<uint8_t>(sequence >> (8 * i));
		}
		for (auto &c : connections)
			if (c->wants(item->kind))
				c->push(item);
	}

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

	// A slot of a receiver's ring, held by the picture being copied into it.
	struct Loan
	{
		std::shared_ptr<Connection> connection;
		std::shared_ptr<SenderRing> ring;
		uint64_t generation;
		uint32_t slot;
	};

	// Sends a picture to every receiver that takes video: into its ring when
	// it has a slot that fits, else over TCP, encoded once for all of those.
	// False when the description can't be sent.
	bool sendVideo(VideoMessage &d, const uint8_t *rows, int64_t stride)
	{
		size_t frameBytes = rows ? videoFrameBytes(d, stride) : 0;
		if (frameBytes == 0)
			return false;
		std::lock_guard serial(videoMutex);
		// Emptied again before the picture's lock goes, so that the
		// connections are not held past it; their room is kept.
		struct Clear
		{
			ZelNdiSender &s;
			~Clear()
			{
				s.targets.clear();
				s.loans.clear();
				s.overTcp.clear();
			}
		} clear{*this};
		{
			std::lock_guard lock(mutex);
			for (auto &c : connections)
				if (c->wants(KindVideo))
					targets.push_back(c);
			if (targets.empty())
				return true;
			d.sequence = nextSequence[KindVideo]++;
		}
		size_t pictureBytes = videoPictureBytes(d, stride);
		for (auto &c : targets)
		{
			Loan loan;
			if (lendSlot(c, pictureBytes, loan))
				loans.push_back(std::move(loan));
			else
				overTcp.push_back(c);
		}
		if (!overTcp.empty())
		{
			FrameBuffer buffer = pools[KindVideo]->take();
			buffer.reset(frameBytes);
			writeVideoFrame(d, rows, stride, buffer.data());
			OutgoingPtr item = makeOutgoing(KindVideo, std::move(buffer), pools[KindVideo]);
			for (auto &c : overTcp)
				c->push(item);
		}
		for (const Loan &loan : loans)
		{
			writeVideoPicture(d, rows, stride, loan.ring->slot(loan.slot));
			OutgoingPtr notice = makeOutgoing(KindVideo, encodeVideoInSlot(d, stride, loan.slot),
			                                  static_cast<int>(loan.slot), loan.generation);
			Connection &c = *loan.connection;
			std::lock_guard lock(c.mutex);
			// Unless the receiver gave the ring up meanwhile.
			if (c.inCurrentRing(*notice))
			{
				c.slots[loan.slot].state = SlotState::Queued;
				c.pushLocked(notice);
			}
			else
				++dropped[KindVideo];
		}
		return true;
	}

	// A free slot of the receiver's ring for a picture of `bytes`, making or
	// enlarging the ring first when it can; false when the picture goes over
	// TCP.
	bool lendSlot(const std::shared_ptr<Connection> &c, size_t bytes, Loan &loan)
	{
		std::lock_guard lock(c->mutex);
		if (c->closed)
			return false;
		bool allFree = std::all_of(c->slots.begin(), c->slots.end(),
		                           [](const Slot &slot) { return slot.state == SlotState::Free; });
		if (c->sharing == Sharing::Requested ||
		    (c->sharing == Sharing::Active && c->ring->slotBytes < bytes && allFree))
			makeRing(*c, bytes);
		if (c->sharing != Sharing::Active || c->ring->slotBytes < bytes)
			return false;
		uint32_t slot = 0;
		while (slot < c->slots.size() && c->slots[slot].state != SlotState::Free)
			++slot;
		if (slot == c->slots.size())
		{
			// As on TCP, the oldest picture still queued for the receiver goes.
			auto oldest = std::find_if(c->queue.begin(), c->queue.end(),
			                           [&](const OutgoingPtr &item) { return c->inCurrentRing(*item); });
			if (oldest == c->queue.end())
			{
				warnOfHeldSlots(*c);
				return false;
			}
			slot = static_cast<uint32_t>((*oldest)->slot);
			c->queue.erase(oldest);
			--c->queued[KindVideo];
			++dropped[KindVideo];
		}
		c->slots[slot].state = SlotState::Writing;
		loan = {c, c->ring, c->ringGeneration, slot};
		return true;
	}

	// Makes a ring with slots for pictures of `bytes` and passes it over the
	// receiver's rendezvous; when that fails, its pictures go over TCP from
	// now on. c's mutex is held.
	void makeRing(Connection &c, size_t bytes)
	{
		ZEL_ASSERT_HELD(c.mutex);
		SharedRingMessage message;
		message.slotCount = kRingSlots;
		message.slotBytes = static_cast<uint32_t>((bytes + kPageBytes - 1) / kPageBytes * kPageBytes);
		std::string error;
		std::shared_ptr<SenderRing> ring;
		if (!randomBytes(message.token, kRingTokenBytes))
			error = "there are no random bytes for the ring's token";
		else if ((ring = SenderRing::make(message.slotCount, message.slotBytes, error)) &&
		         !passRing(c.rendezvous, message.token, ring->descriptor(), error))
			ring.reset();
		if (!ring)
		{
			tellNoSharing(c, error);
			c.stopSharing();
			return;
		}
		c.ring = ring;
		++c.ringGeneration;
		c.slots.assign(kRingSlots, {});
		c.sharing = Sharing::Active;
		c.pushLocked(makeOutgoing(KindOther, encodeSharedRing(message)));
	}

	// The same-host path failed for c (`why`): its pictures go over TCP. A
	// receiver destroyed while it was being offered shared memory takes its
	// rendezvous with it; that is no fault, so it is told only in debug lines.
	void tellNoSharing(const Connection &c, const std::string &why)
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

	// Every slot is lent: tells once per stall when it has gone on too long.
	// c's mutex is held.
	void warnOfHeldSlots(Connection &c)
	{
		ZEL_ASSERT_HELD(c.mutex);
		auto oldest = std::min_element(c.slots.begin(), c.slots.end(),
		                               [](const Slot &a, const Slot &b) { return a.lent < b.lent; });
		if (c.toldSlotsHeld || oldest == c.slots.end() || Clock::now() - oldest->lent < kSlotPatience)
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
	bool startSharing(const std::shared_ptr<Connection> &c, const std::string &rendezvous, std::string &error)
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

	// The receiver has copied a picture out of its slot. False (with error)
	// for a slot it does not hold.
	bool returnSlot(Connection &c, uint32_t slot, std::string &error)
	{
		std::lock_guard lock(c.mutex);
		if (!c.ring || slot >= c.slots.size() || c.slots[slot].state != SlotState::Lent)
		{
			error = "it returned shared slot " + std::to_string(slot) + ", which it does not hold";
			return false;
		}
		c.slots[slot].state = SlotState::Free;
		c.toldSlotsHeld = false;
		return true;
	}

	void write(const std::shared_ptr<Connection> &c)
	{
		nameThread("zel.ndi.send.out");
		for (;;)
		{
			OutgoingPtr item;
			{
				std::unique_lock lock(c->mutex);
				c->wake.wait(lock, [&] { return c->closed || !c->queue.empty(); });
				if (c->closed)
					return;
				item = c->queue.front();
				c->queue.pop_front();
				if (item->kind != KindOther)
					--c->queued[item->kind];
				if (item->slot >= 0)
				{
					// A picture of a ring given up since is not sent.
					if (!c->inCurrentRing(*item))
					{
						++c->dropped[KindVideo];
						continue;
					}
					c->slots[static_cast<size_t>(item->slot)] = {SlotState::Lent, Clock::now()};
				}
			}
			if (!sendAll(c->fd, item->bytes.data(), item->bytes.size()))
			{
				c->close();
				return;
			}
		}
	}

	void read(const std::shared_ptr<Connection> &c)
	{
		nameThread("zel.ndi.send.in");
		serve(c);
		// Counted out before the peer sees the connection close.
		{
			std::lock_guard lock(mutex);
			c->active = false;
			changed.notify_all();
		}
		c->close();
		c->done = true;
	}

	void bad(const std::shared_ptr<Connection> &c, const std::string &why)
	{
		std::string name;
		{
			std::lock_guard lock(mutex);
			name = c->active ? "receiver \"" + c->receiverName + "\"" : "a peer that has not greeted";
		}
		ZEL_NDI_LOG_LIMITED(connectionLog, "Error: NDI sender \"%s\": closing the connection of %s: %s",
		                    fullName.c_str(), name.c_str(), why.c_str());
	}

	// A greeted receiver gets the answer first and then what is sent; the
	// mutex is held.
	void activate(const std::shared_ptr<Connection> &c, const ReceiverHello &hello)
	{
		ZEL_ASSERT_HELD(mutex);
		c->bandwidth = hello.bandwidth;
		SenderHello answer;
		answer.name = fullName;
		answer.webControl = webControl;
		answer.nextVideo = nextSequence[KindVideo];
		answer.nextAudio = nextSequence[KindAudio];
		answer.nextMetadata = nextSequence[KindMetadata];
		c->push(makeOutgoing(KindOther, encodeSenderHello(answer)));
		c->active = true;
		changed.notify_all();
	}

	void serve(const std::shared_ptr<Connection> &c)
	{
		Header header;
		FrameBuffer payload;
		std::string error;
		ReceiverHello hello;
		// A receiver says who it is first; a peer that doesn't is not one.
		Expect greeting = kGreeting;
		greeting.deadline = Clock::now() + kGreetingTime;
		ReadResult result = readFrame(c->fd, greeting, header, payload, error);
		if (result == ReadResult::Closed)
			return;
		if (result == ReadResult::Bad)
			return bad(c, "no greeting: " + error);
		if (!decodeReceiverHello(payload.data(), payload.size(), hello, error))
			return bad(c, error);
		bool full;
		{
			std::lock_guard lock(mutex);
			full = static_cast<size_t>(activeCount()) >= kMaxReceivers;
			c->receiverName = hello.name;
			if (!full)
				activate(c, hello);
		}
		if (full)
			return bad(c, "this sender already serves " + std::to_string(kMaxReceivers) + " receivers");
		c->writer = std::thread([this, c] { write(c); });
		for (;;)
		{
			result = readFrame(c->fd, kFromReceiver, header, payload, error);
			if (result == ReadResult::Closed)
				return;
			if (result == ReadResult::Bad)
				return bad(c, error);
			if (header.type == MessageType::Tally)
			{
				TallyMessage t;
				if (!decodeTally(payload.data(), payload.size(), t, error))
					return bad(c, error);
				std::lock_guard lock(mutex);
				c->tally = {t.program, t.preview};
				changed.notify_all();
			}
			else if (header.type == MessageType::SlotReturn)
			{
				uint32_t slot;
				if (!decodeSlotReturn(payload.data(), payload.size(), slot, error) || !returnSlot(*c, slot, error))
					return bad(c, error);
			}
			else if (header.type == MessageType::SharedRequest)
			{
				std::string rendezvous;
				if (!decodeSharedRequest(payload.data(), payload.size(), rendezvous, error) ||
				    !startSharing(c, rendezvous, error))
					return bad(c, error);
			}
			else if (header.type == MessageType::SharedStop)
			{
				if (!decodeSharedStop(payload.data(), payload.size(), error))
					return bad(c, error);
				std::lock_guard lock(c->mutex);
				c->stopSharing();
			}
			else
			{
				MetadataMessage m;
				if (!decodeMetadata(payload.data(), payload.size(), m, error))
					return bad(c, error);
				std::lock_guard lock(mutex);
				if (inbound.size() >= kInboundMetadataLimit)
					inbound.pop_front();
				inbound.emplace_back(std::move(m.text), m.timecode);
				changed.notify_all();
			}
		}
	}

	// Joins and closes the connections whose reader has ended.
	void reap(bool all)
	{
		std::list<std::shared_ptr<Connection>> gone;
		{
			std::lock_guard lock(mutex);
			for (auto it = connections.begin(); it != connections.end();)
				if (all || (*it)->done)
				{
					gone.push_back(*it);
					it = connections.erase(it);
				}
				else
					++it;
			if (!gone.empty())
				changed.notify_all();
		}
		for (auto &c : gone)
		{
			c->close();
			if (c->reader.joinable())
				c->reader.join();
			if (c->writer.joinable())
				c->writer.join();
			::close(c->fd);
		}
	}

	// Closes the connection that has waited longest to greet, if it has waited
	// at least minimumWait: a receiver greets at once, a peer that doesn't has
	// had its chance. The mutex is held.
	bool evictLongestWaiting(Clock::duration minimumWait, const char *why)
	{
		ZEL_ASSERT_HELD(mutex);
		for (auto &c : connections)
			if (c->waitsToGreet())
			{
				if (Clock::now() - c->accepted < minimumWait)
					return false;
				c->evicted = true;
				shutdown(c->fd, SHUT_RDWR);
				ZEL_NDI_LOG_LIMITED(connectionLog,
				                    "Warning: NDI sender \"%s\": %s; closing the connection that has waited "
				                    "longest to greet.",
				                    fullName.c_str(), why);
				return true;
			}
		return false;
	}

	// Takes a new connection in; when too many wait to greet, the one that
	// has waited longest goes.
	void admit(int fd)
	{
		int one = 1;
		setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
		auto c = std::make_shared<Connection>(fd, dropped);
		std::lock_guard lock(mutex);
		size_t waiting = 0;
		for (auto &other : connections)
			waiting += other->waitsToGreet();
		if (waiting >= kMaxGreeting)
			evictLongestWaiting(Clock::duration::zero(), "too many connections wait to greet");
		connections.push_back(c);
		c->reader = std::thread([this, c] { read(c); });
	}

	// Sleeps for `rest` unless the sender is being destroyed.
	void pause(std::chrono::milliseconds rest)
	{
		std::unique_lock lock(mutex);
		changed.wait_for(lock, rest, [&] { return stopping.load(); });
	}

	void accept()
	{
		nameThread("zel.ndi.send.accept");
		auto rest = kFirstRest;
		while (!stopping)
		{
			if (waitReadable(listenFd, 200) && !stopping)
			{
				int fd = accept4(listenFd, nullptr, nullptr, SOCK_CLOEXEC);
				if (fd >= 0)
				{
					admit(fd);
					rest = kFirstRest;
				}
				else if (acceptFailureNeedsRest(errno))
				{
					// The connection stays pending and the listener readable:
					// trying again at once would only spin. A peer that
					// holds a descriptor without greeting gives it up.
					ZEL_NDI_LOG_LIMITED(acceptLog, "Warning: NDI sender \"%s\" can't accept connections for now: %s",
					                    fullName.c_str(), strerror(errno));
					bool freed;
					{
						std::lock_guard lock(mutex);
						freed = evictLongestWaiting(kFirstRest, "no descriptors are left");
					}
					reap(false);
					pause(rest);
					if (!freed)
						rest = std::min(rest * 2, kLongestRest);
				}
			}
			reap(false);
			// Buffers left from a burst of pictures over TCP go once unused.
			for (auto &pool : pools)
				pool->sweep();
		}
	}
};

namespace
{

// The kernel's ephemeral port range; its default where it can't be read.
std::pair<uint32_t, uint32_t> ephemeralPorts()
{
	unsigned low = 32768, high = 60999, readLow, readHigh;
	if (FILE *f = fopen("/proc/sys/net/ipv4/ip_local_port_range", "re"))
	{
		if (fscanf(f, "%u %u", &readLow, &readHigh) == 2 && readLow >= 1024 && readLow < readHigh && readHigh <= 65535)
			low = readLow, high = readHigh;
		fclose(f);
	}
	return {low, high};
}

// Listens for a sender of this name (see the head of this file): a
// descriptor and its port, or -1 with errno kept.
int listenOnOwnPort(const Settings &s, const std::string &fullName, uint16_t &port)
{
	// FNV-1a: the same in every build and process.
	std::string key = s.registryHost + ":" + std::to_string(s.registryPort) + "\n" + fullName + "\n" + s.bindAddress;
	uint64_t hash = 14695981039346656037ull;
	for (unsigned char c : key)
		hash = (hash ^ c) * 1099511628211ull;
	auto [low, high] = ephemeralPorts();
	uint32_t span = high - low + 1;
	for (uint32_t i = 0; i < kPortTries; ++i)
	{
		auto want = static_cast<uint16_t>(low + (hash + i) % span);
		int fd = listenOn(s.bindAddress, want, port);
		if (fd >= 0 || errno != EADDRINUSE)
			return fd;
	}
	return listenOn(s.bindAddress, 0, port);
}

} // namespace

// Faults that come again with every retry or every frame, told once each
// and then counted (kept for the program's life: senders log until the end).
static ZelRepeatLog &creationLog()
{
	static ZelRepeatLog &log = *new ZelRepeatLog(ZelRepeatLog::Repeats::quiet);
	return log;
}
static ZelRepeatLog &frameLog()
{
	static ZelRepeatLog &log = *new ZelRepeatLog;
	return log;
}

NDIlib_Sender NDIlib_send_create(const NDIlib_SendCreate *settings)
{
	if (shouldInjectFailure("send"))
	{
		ZEL_DEBUG_LOG("Refusing to create an NDI sender (failure injected).");
		return nullptr;
	}
	Settings s = readSettings();
	std::string name = settings && settings->ndiName && *settings->ndiName ? settings->ndiName : programName();
	if (name.size() > 256 || name.find_first_of("\r\n") != std::string::npos)
	{
		ZEL_LOG("Error: NDI sender name \"%.40s...\" is too long or holds a line break.", name.c_str());
		return nullptr;
	}
	SourceEntry entry;
	entry.name = name;
	entry.host = s.hostId;
	uint16_t port = 0;
	int fd = listenOnOwnPort(s, entry.fullName(), port);
	if (fd < 0)
	{
		ZEL_LOG_REPEAT(creationLog(), name, "Error: NDI sender \"%s\" can't listen on %s: %s", name.c_str(),
		               s.bindAddress.c_str(), strerror(errno));
		return nullptr;
	}
	ZEL_LOG_REPEAT_END(creationLog(), name);
	auto *sender = new ZelNdiSender();
	sender->listenFd = fd;
	entry.url = s.bindAddress + ":" + std::to_string(port);
	entry.groups = parseGroups(settings ? settings->groups : nullptr);
	sender->fullName = entry.fullName();
	sender->url = entry.url;
	sender->record = {sender->fullName.c_str(), sender->url.c_str()};
	sender->host = s.bindAddress;
	sender->port = port;
	sender->sharedMemory = s.sharedMemory;
	OwnAddresses::instance().add(sender->host, sender->port);
	sender->acceptor = std::thread([sender] { sender->accept(); });
	sender->announcement = RegistryClient::instance().announce(entry);
	return sender;
}

void NDIlib_send_destroy(NDIlib_Sender sender)
{
	if (!sender)
		return;
	OwnAddresses::instance().remove(sender->host, sender->port);
	RegistryClient::instance().withdraw(sender->announcement);
	{
		std::lock_guard lock(sender->mutex);
		sender->stopping = true;
		sender->changed.notify_all();
	}
	shutdown(sender->listenFd, SHUT_RDWR);
	sender->acceptor.join();
	close(sender->listenFd);
	sender->reap(true);
	delete sender;
}

const NDIlib_Source *NDIlib_send_get_source_name(NDIlib_Sender sender)
{
	return sender ? &sender->record : nullptr;
}

NDIlib_FrameType NDIlib_send_capture(NDIlib_Sender sender, NDIlib_MetadataFrame *metadata, uint32_t timeoutMs)
{
	if (!sender || !metadata)
		return NDIlib_FrameType_none;
	std::unique_lock lock(sender->mutex);
	if (!sender->changed.wait_for(lock, std::chrono::milliseconds(timeoutMs), [&] { return !sender->inbound.empty(); }))
		return NDIlib_FrameType_none;
	auto [text, timecode] = std::move(sender->inbound.front());
	sender->inbound.pop_front();
	lock.unlock();
	char *data = static_cast<char *>(malloc(text.size() + 1));
	if (!data)
		return NDIlib_FrameType_none;
	memcpy(data, text.c_str(), text.size() + 1);
	metadata->data = data;
	metadata->length = static_cast<int>(text.size());
	metadata->timecode = timecode;
	return NDIlib_FrameType_metadata;
}

void NDIlib_send_free_metadata(NDIlib_Sender, const NDIlib_MetadataFrame *metadata)
{
	if (metadata)
		free(metadata->data);
}

bool NDIlib_send_get_tally(NDIlib_Sender sender, NDIlib_Tally *tally, uint32_t timeoutMs)
{
	if (!sender)
		return false;
	std::unique_lock lock(sender->mutex);
	auto differs = [&]
	{
		NDIlib_Tally now = sender->tallyNow();
		return now.onProgram != sender->reportedTally.onProgram || now.onPreview != sender->reportedTally.onPreview;
	};
	bool change = sender->changed.wait_for(lock, std::chrono::milliseconds(timeoutMs), differs);
	sender->reportedTally = sender->tallyNow();
	if (tally)
		*tally = sender->reportedTally;
	return change;
}

int NDIlib_send_get_no_connections(NDIlib_Sender sender, uint32_t timeoutMs)
{
	if (!sender)
		return 0;
	std::unique_lock lock(sender->mutex);
	sender->changed.wait_for(lock, std::chrono::milliseconds(timeoutMs), [&] { return sender->activeCount() > 0; });
	return sender->activeCount();
}

void NDIlib_send_send_video_v2(NDIlib_Sender sender, const NDIlib_VideoFrame *video)
{
	if (!sender || !video)
		return;
	int64_t stride;
	VideoMessage d = videoMessageOf(*video, stride);
	if (!sender->sendVideo(d, video->data, stride))
	{
		ZEL_LOG_REPEAT(frameLog(), sender->fullName,
		               "Error: NDI sender \"%s\": can't send a %dx%d frame of format %d with line stride %d%s.",
		               sender->fullName.c_str(), video->xres, video->yres, static_cast<int>(video->frameFormat),
		               video->lineStride, video->data ? "" : " and no data");
	}
}

void NDIlib_send_send_audio_v3(NDIlib_Sender sender, const NDIlib_AudioFrame *audio)
{
	if (!sender || !audio)
		return;
	int64_t stride;
	AudioMessage d = audioMessageOf(*audio, stride);
	if (!sender->sendFrame(KindAudio, audioFrameBytes, writeAudioFrame, d, audio->data, stride))
	{
		ZEL_LOG_REPEAT(frameLog(), sender->fullName + " audio",
		               "Error: NDI sender \"%s\": can't send audio of %d channels, %d samples at %d Hz (only planar "
		               "float is carried).",
		               sender->fullName.c_str(), audio->channels, audio->samples, audio->sampleRate);
	}
}

void NDIlib_send_send_metadata(NDIlib_Sender sender, const NDIlib_MetadataFrame *metadata)
{
	if (!sender || !metadata || !metadata->data)
		return;
	MetadataMessage m;
	size_t length =
	    metadata->length > 0 ? strnlen(metadata->data, static_cast<size_t>(metadata->length)) : strlen(metadata->data);
	if (!sender->anyoneWants(KindMetadata))
		return;
	m.text.assign(metadata->data, length);
	m.timecode = timecodeFor(metadata->timecode);
	std::vector<uint8_t> bytes = encodeMetadata(m);
	if (bytes.empty())
	{
		ZEL_LOG("Error: NDI sender \"%s\": metadata of %zu bytes is too long to send.", sender->fullName.c_str(),
		        length);
		return;
	}
	sender->broadcast(makeOutgoing(KindMetadata, bytes));
}

void ZelNdi_send_set_web_control(NDIlib_Sender sender, const char *url)
{
	if (!sender)
		return;
	std::string text = url ? url : "";
	if (text.size() > kMaxUrlBytes)
		text.resize(kMaxUrlBytes);
	{
		std::lock_guard lock(sender->mutex);
		if (sender->webControl == text)
			return;
		sender->webControl = text;
	}
	sender->broadcast(makeOutgoing(KindOther, encodeWebControl(text)));
}

void ZelNdi_send_take_dropped(NDIlib_Sender sender, NDIlib_RecvPerformance *dropped)
{
	if (!dropped)
		return;
	*dropped = {};
	if (!sender)
		return;
	dropped->videoFrames = sender->dropped[KindVideo].exchange(0);
	dropped->audioFrames = sender->dropped[KindAudio].exchange(0);
	dropped->metadataFrames = sender->dropped[KindMetadata].exchange(0);
}

bool ZelNdi_source_is_own(const NDIlib_Source *source)
{
	std::string host;
	uint16_t port;
	if (!source || !source->urlAddress || !parseHostPort(source->urlAddress, host, port))
		return false;
	return OwnAddresses::instance().contains(host, port);
}
