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
// A picture whose rows lie in shared memory already is not copied: rows the
// sender lent (ZelNdi_send_lend_video) are sent from their slot, and a
// picture this process received through shared memory and sends on unchanged
// goes to the receivers of this host in the slot it came in, its ring passed
// on to them (in one of their other places), so that it is returned to its
// own sender only when they all have let it go. Rows lent for receivers over
// TCP lie in a frame buffer, sent as it is.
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
#include <unordered_map>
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
// Slots of the sender's ring: kRingSlots, and two more for every receiver
// that shares it past the second, up to the most a ring may have; and how
// many of them one receiver may hold (a full queue, or one being read, one
// on its way back and two queued). Slots start on page boundaries.
constexpr uint32_t kRingSlots = kSendQueueLimit[KindVideo] + 4;
constexpr uint32_t kSlotsPerReceiver = kRingSlots / 2;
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

const Expect kGreeting(typeBit(MessageType::ReceiverHello), maxPayload(MessageType::ReceiverHello));
const Expect kFromReceiver(typeBit(MessageType::Tally) | typeBit(MessageType::Metadata) |
                           typeBit(MessageType::SharedRequest) | typeBit(MessageType::SharedStop) |
                           typeBit(MessageType::SlotReturn));

// The sender's own ring and the states of its slots (see the head).
class OwnRing
{
  public:
	explicit OwnRing(std::shared_ptr<SenderRing> memory) : memory(std::move(memory)), states(this->memory->slotCount) {}
	const std::shared_ptr<SenderRing> memory;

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
		ring = this->owner.get();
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
OutgoingPtr makeOutgoing(Kind kind, FrameBuffer &&bytes, const std::shared_ptr<BufferPool> &pool = nullptr)
{
	return OutgoingPtr(new Outgoing(kind, std::move(bytes)),
	                   [pool](const Outgoing *item)
	                   {
		                   if (pool)
			                   pool->give(std::move(const_cast<Outgoing *>(item)->bytes));
		                   delete item;
	                   });
}

OutgoingPtr makeOutgoing(Kind kind, const std::vector<uint8_t> &bytes)
{
	FrameBuffer buffer;
	buffer.reset(bytes.size());
	memcpy(buffer.data(), bytes.data(), bytes.size());
	return OutgoingPtr(new Outgoing(kind, std::move(buffer)));
}

enum class Sharing
{
	None,      // not asked for
	Requested, // the receiver's rendezvous is joined; rings come with the pictures
	Off,       // over TCP for good: not wanted, refused or failed
};

// A ring place of one receiver: the ring passed for it (NULL for none yet),
// and the pictures in its slots, queued or lent.
struct RingPlace
{
	const void *ring = nullptr;
	uint64_t generation = 0; // changes with the ring, so that older messages are known
	std::vector<std::shared_ptr<SlotPicture>> pictures;
	std::vector<bool> lent;
	std::vector<Clock::time_point> lentAt; // when each picture lent was sent
	size_t held = 0;
	uint64_t lastUse = 0;

	// Another ring in the place (NULL for none), with nothing held in it.
	void reset(const void *newRing, uint32_t slotCount)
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
	bool sending = false; // the writer is sending an item it took off the queue
	// The same-host path.
	Sharing sharing = Sharing::None;
	int rendezvous = -1;
	RingPlace places[kRingPlaces];
	uint64_t uses = 0;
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
		{
			forget(*item);
			return;
		}
		if (sendAtOnce(item))
			return;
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

	bool shares() const
	{
		ZEL_ASSERT_HELD(mutex);
		return sharing == Sharing::Requested && !closed;
	}
	// A picture in a slot is lent from when its message goes.
	void markSent(const Outgoing &item)
	{
		ZEL_ASSERT_HELD(mutex);
		if (!item.picture)
			return;
		places[item.place].lent[item.picture->slot] = true;
		places[item.place].lentAt[item.picture->slot] = Clock::now();
	}
	// Sends a small item from this thread when nothing is queued or being
	// sent before it and the socket takes it now; what the socket did not
	// take goes first in the queue. False when the writer is to send it.
	bool sendAtOnce(const OutgoingPtr &item)
	{
		ZEL_ASSERT_HELD(mutex);
		if (!queue.empty() || sending || item->size() > kSentAtOnceBytes)
			return false;
		ssize_t n;
		do
			n = ::send(fd, item->data(), item->size(), MSG_DONTWAIT | MSG_NOSIGNAL);
		while (n < 0 && errno == EINTR);
		if (n <= 0)
			return false; // full, or failed: the writer finds out which
		markSent(*item);
		if (static_cast<size_t>(n) < item->size())
		{
			FrameBuffer rest;
			rest.reset(item->size() - static_cast<size_t>(n));
			memcpy(rest.data(), item->data() + n, rest.size());
			queue.push_front(OutgoingPtr(new Outgoing(KindOther, std::move(rest))));
			wake.notify_one();
		}
		return true;
	}
	// Whether an item is a picture in a slot of a ring this receiver still
	// has in that place.
	bool inPlace(const Outgoing &item) const
	{
		ZEL_ASSERT_HELD(mutex);
		return item.picture && item.place >= 0 && places[item.place].generation == item.generation &&
		       places[item.place].ring == item.picture->ring;
	}
	// A picture in a slot that will not be sent: this receiver no longer
	// holds it (the item holds it until it goes).
	void forget(const Outgoing &item)
	{
		ZEL_ASSERT_HELD(mutex);
		if (!inPlace(item))
			return;
		RingPlace &place = places[item.place];
		place.pictures[item.picture->slot].reset();
		--place.held;
	}
	// Own-ring slots this receiver holds.
	size_t ownHeld() const
	{
		ZEL_ASSERT_HELD(mutex);
		return places[kOwnPlace].held;
	}
	// Drops the oldest picture queued in the sender's ring; false when none
	// is.
	bool dropOldestOwn()
	{
		ZEL_ASSERT_HELD(mutex);
		auto oldest = std::find_if(queue.begin(), queue.end(),
		                           [&](const OutgoingPtr &item)
		                           { return item->place == static_cast<int>(kOwnPlace) && inPlace(*item); });
		if (oldest == queue.end())
			return false;
		forget(**oldest);
		queue.erase(oldest);
		--queued[KindVideo];
		++dropped[KindVideo];
		return true;
	}
	// Every picture this receiver holds in a slot is let go; those it was
	// sent may still be read by it, so their slots are never written again.
	void letGoOfSlots()
	{
		ZEL_ASSERT_HELD(mutex);
		for (auto it = queue.begin(); it != queue.end();)
			if ((*it)->picture)
			{
				forget(**it);
				if ((*it)->kind != KindOther)
					--queued[(*it)->kind];
				it = queue.erase(it);
			}
			else
				++it;
		for (RingPlace &place : places)
		{
			for (size_t slot = 0; slot < place.pictures.size(); ++slot)
				if (place.lent[slot] && place.pictures[slot])
					place.pictures[slot]->orphan();
			place.reset(nullptr, 0);
		}
	}
	void stopSharing()
	{
		ZEL_ASSERT_HELD(mutex);
		sharing = Sharing::Off;
		letGoOfSlots();
		if (rendezvous >= 0)
			::close(rendezvous);
		rendezvous = -1;
	}

	void close()
	{
		{
			std::lock_guard lock(mutex);
			closed = true;
			letGoOfSlots();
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

	// The three below read the connections: the mutex is held.
	int activeCount()
	{
		ZEL_ASSERT_HELD(mutex);
		int n = 0;
		for (auto &c : connections)
			n += c->active;
		return n;
	}
	// Greeted receivers that have not hung up: one that has closed its end
	// is left out at once, before its reading thread has seen the end.
	int presentCount()
	{
		ZEL_ASSERT_HELD(mutex);
		int n = 0;
		for (auto &c : connections)
			n += c->active && !peerHasLeft(c->fd);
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

	// Sends a picture to every receiver that takes video: in a slot of
	// shared memory for those of this host (the slot it lies in, when it
	// lies in one already; else one of the sender's ring, written once for
	// all of them), over TCP for the others (encoded once for all of those).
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
				s.inSlot.clear();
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
		bool packed = stride == static_cast<int64_t>(minimumRowBytes(d.fourCC, d.xres)) || isPlanar(d.fourCC);
		// Rows that lie in a slot already: lent by this sender, or received.
		std::shared_ptr<SlotPicture> lying = packed ? slotBook::find(rows) : nullptr;
		if (lying && (lying->bytes != pictureBytes || (lying->lender && lying->lender != this)))
			lying.reset();
		auto *own = dynamic_cast<OwnPicture *>(lying.get());
		if (own && own->sent.exchange(true))
			lying.reset(), own = nullptr;     // sent once already: copied like any rows
		std::shared_ptr<SlotPicture> written; // a slot of the sender's ring, filled on demand
		std::string failure;                  // why the sender's ring can't be had
		for (auto &c : targets)
		{
			std::lock_guard lock(c->mutex);
			if (c->shares())
				inSlot.push_back(c);
			else
				overTcp.push_back(c);
		}
		for (auto &c : inSlot)
		{
			// A received picture that can't go in its own slot is copied
			// into the sender's ring; a slot lent by the sender goes as it is.
			bool queued = lying && queueInSlot(*c, lying, d, stride);
			if (!queued && !own)
			{
				if (!written && failure.empty())
					written = writeInOwnRing(d, rows, stride, pictureBytes, failure);
				queued = written && queueInSlot(*c, written, d, stride);
			}
			if (!queued)
				overTcp.push_back(c);
			if (!failure.empty())
			{
				std::lock_guard lock(c->mutex);
				tellNoSharing(*c, failure);
				c->stopSharing();
			}
		}
		if (!overTcp.empty())
			sendOverTcp(d, rows, stride, frameBytes);
		return true;
	}

	// The rows over TCP to the receivers in overTcp: a frame lent for them
	// is sent as it is, other rows are encoded into a pooled buffer.
	void sendOverTcp(const VideoMessage &d, const uint8_t *rows, int64_t stride, size_t frameBytes)
	{
		OutgoingPtr item;
		if (std::shared_ptr<LentFrame> lent = lentFrameAt(rows, d, stride, frameBytes))
		{
			writeVideoFrame(d, rows, stride, lent->bytes.data());
			auto *frame = new Outgoing(KindVideo, {});
			frame->lent = std::move(lent);
			item = OutgoingPtr(frame);
		}
		else
		{
			FrameBuffer buffer = pools[KindVideo]->take();
			buffer.reset(frameBytes);
			writeVideoFrame(d, rows, stride, buffer.data());
			item = makeOutgoing(KindVideo, std::move(buffer), pools[KindVideo]);
		}
		for (auto &c : overTcp)
			c->push(item);
	}

	// The frame lent for these rows, when they lie in one where the frame
	// puts them; NULL otherwise, or when it was sent already.
	std::shared_ptr<LentFrame> lentFrameAt(const uint8_t *rows, const VideoMessage &d, int64_t stride,
	                                       size_t frameBytes)
	{
		std::lock_guard lock(loanMutex);
		auto it = lentFrames.find(rows);
		if (it == lentFrames.end())
			return nullptr;
		std::shared_ptr<LentFrame> lent = it->second.lock();
		if (!lent || lent->bytes.size() != frameBytes || lent->rowsOffset != videoRowsOffset(d, stride) ||
		    lent->sent.exchange(true))
			return nullptr;
		return lent;
	}

	// The place of c that holds (or can be given now) the picture's ring;
	// -1 when there is none: the receiver holds pictures in every place for
	// rings passed on, or holds pictures of an older ring of the sender.
	// c's mutex is held.
	int placeFor(Connection &c, const SlotPicture &picture)
	{
		ZEL_ASSERT_HELD(c.mutex);
		bool isOwn = dynamic_cast<const OwnPicture *>(&picture) != nullptr;
		int chosen = -1;
		if (isOwn)
		{
			if (c.places[kOwnPlace].ring == picture.ring)
				return static_cast<int>(kOwnPlace);
			if (c.places[kOwnPlace].held == 0)
				chosen = static_cast<int>(kOwnPlace);
		}
		else
			for (uint32_t p = 1; p < kRingPlaces; ++p)
			{
				if (c.places[p].ring == picture.ring)
					return static_cast<int>(p);
				if (c.places[p].held == 0 &&
				    (chosen < 0 || c.places[p].lastUse < c.places[static_cast<size_t>(chosen)].lastUse))
					chosen = static_cast<int>(p);
			}
		if (chosen < 0 || !passRingTo(c, static_cast<uint32_t>(chosen), picture))
			return -1;
		return chosen;
	}

	// Passes the picture's ring over c's rendezvous for a place of it; when
	// that fails, c's pictures go over TCP from now on. c's mutex is held.
	bool passRingTo(Connection &c, uint32_t place, const SlotPicture &picture)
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
			c.pushLocked(makeOutgoing(KindOther, encodeSharedRing(message)));
			return true;
		}
		// A received ring given up meanwhile is no fault of the receiver's:
		// this picture goes another way.
		if (dynamic_cast<const OwnPicture *>(&picture))
		{
			tellNoSharing(c, error);
			c.stopSharing();
		}
		return false;
	}

	// Queues the picture in its slot for c; false when c takes it over TCP
	// instead (it holds its share of the sender's ring, or no longer shares).
	bool queueInSlot(Connection &c, const std::shared_ptr<SlotPicture> &picture, const VideoMessage &d, int64_t stride)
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
		if (index == static_cast<int>(kOwnPlace) && c.ownHeld() >= kSlotsPerReceiver && !c.dropOldestOwn())
		{
			warnOfHeldSlots(c);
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
		return true;
	}

	// The sender's ring for pictures of `bytes`: made, or made anew when the
	// pictures outgrew its slots or it lost too many of them; NULL with a
	// reason when it can't be made.
	std::shared_ptr<OwnRing> ownRingFor(size_t bytes, std::string &failure)
	{
		uint32_t slots = ringSlotsFor(sharers());
		std::lock_guard lock(ringMutex);
		if (ring && ring->memory->slotBytes >= bytes && ring->lost() < kMostLostSlots &&
		    ring->memory->slotCount >= slots)
			return ring;
		uint32_t slotBytes = static_cast<uint32_t>((bytes + kPageBytes - 1) / kPageBytes * kPageBytes);
		std::shared_ptr<SenderRing> memory = SenderRing::make(slots, slotBytes, failure);
		if (!memory)
			return nullptr;
		ring = std::make_shared<OwnRing>(std::move(memory));
		return ring;
	}

	// A free slot of the sender's ring for a picture of `bytes`, now Writing
	// for `lender`; when none is free, the receivers that hold the most lose
	// their oldest queued pictures until one is. NULL when none can be had
	// (with a reason when the ring can't be made).
	std::shared_ptr<OwnPicture> takeOwnSlot(size_t bytes, const void *lender, std::string &failure)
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
					if (c->places[kOwnPlace].ring == own.get() && c->ownHeld() > mostHeld &&
					    std::any_of(c->queue.begin(), c->queue.end(),
					                [&](const OutgoingPtr &item)
					                { return item->place == static_cast<int>(kOwnPlace) && c->inPlace(*item); }))
						most = c, mostHeld = c->ownHeld();
				}
			}
			if (!most)
				return nullptr;
			{
				std::lock_guard lock(most->mutex);
				most->dropOldestOwn();
			}
			slot = own->take();
		}
		return std::make_shared<OwnPicture>(own, static_cast<uint32_t>(slot), lender);
	}

	// The picture copied into a slot of the sender's ring; NULL when no slot
	// can be had (the receivers then get it over TCP).
	std::shared_ptr<SlotPicture> writeInOwnRing(const VideoMessage &d, const uint8_t *rows, int64_t stride,
	                                            size_t pictureBytes, std::string &failure)
	{
		std::shared_ptr<OwnPicture> picture = takeOwnSlot(pictureBytes, nullptr, failure);
		if (!picture)
			return nullptr;
		writeVideoPicture(d, rows, stride, picture->memory());
		picture->sent = true;
		return picture;
	}

	// Lends memory for a picture of this description (see
	// ZelNdi_send_lend_video): a slot of the sender's ring when a receiver of
	// this host takes video, else a frame buffer when one over TCP does.
	ZelNdiVideoLoan *lend(const VideoMessage &d)
	{
		int64_t stride = minimumRowBytes(d.fourCC, d.xres);
		size_t pictureBytes = videoPictureBytes(d, stride), frameBytes = videoFrameBytes(d, stride);
		if (pictureBytes == 0 || isPlanar(d.fourCC))
			return nullptr;
		bool anyShares = false, anyOverTcp = false;
		{
			std::lock_guard lock(mutex);
			for (auto &c : connections)
				if (c->wants(KindVideo))
				{
					std::lock_guard inner(c->mutex);
					(c->shares() ? anyShares : anyOverTcp) = true;
				}
		}
		auto *loan = new ZelNdiVideoLoan;
		loan->lineStride = static_cast<int>(stride);
		if (anyShares)
		{
			std::string failure; // told when the picture is sent
			if (std::shared_ptr<OwnPicture> picture = takeOwnSlot(pictureBytes, this, failure))
			{
				picture->rows = loan->data = picture->memory();
				picture->bytes = pictureBytes;
				slotBook::add(picture->rows, picture);
				loan->picture = std::move(picture);
				return loan;
			}
		}
		if (anyOverTcp || anyShares)
		{
			FrameBuffer buffer = pools[KindVideo]->take();
			size_t rowsOffset = videoRowsOffset(d, stride);
			// The rows start on a boundary of kFrameAlignment.
			buffer.reset(frameBytes, (kFrameAlignment - rowsOffset % kFrameAlignment) % kFrameAlignment);
			auto frame = std::make_shared<LentFrame>(std::move(buffer), pools[KindVideo]);
			frame->rowsOffset = rowsOffset;
			loan->data = frame->bytes.data() + rowsOffset;
			std::lock_guard lock(loanMutex);
			for (auto it = lentFrames.begin(); it != lentFrames.end();)
				it = it->second.expired() ? lentFrames.erase(it) : std::next(it);
			lentFrames[loan->data] = frame;
			loan->frame = std::move(frame);
			return loan;
		}
		delete loan;
		return nullptr;
	}

	// Every slot c may hold is lent: tells once per stall when it has gone
	// on too long. c's mutex is held.
	void warnOfHeldSlots(Connection &c)
	{
		ZEL_ASSERT_HELD(c.mutex);
		RingPlace &place = c.places[kOwnPlace];
		Clock::time_point oldest = Clock::now();
		for (size_t slot = 0; slot < place.lent.size(); ++slot)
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

	// The receiver has let a picture in a slot go. False (with error) for a
	// slot it does not hold.
	bool returnSlot(Connection &c, SlotPlace where, std::string &error)
	{
		std::shared_ptr<SlotPicture> picture; // let go after the lock
		std::lock_guard lock(c.mutex);
		RingPlace *place = where.place < kRingPlaces ? &c.places[where.place] : nullptr;
		if (!place || !place->ring || where.slot >= place->lent.size() || !place->lent[where.slot])
		{
			error = "it returned shared slot " + std::to_string(where.slot) + " of place " +
			        std::to_string(where.place) + ", which it does not hold";
			return false;
		}
		picture = std::move(place->pictures[where.slot]);
		place->lent[where.slot] = false;
		--place->held;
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
				c->sending = false;
				c->wake.wait(lock, [&] { return c->closed || !c->queue.empty(); });
				if (c->closed)
					return;
				item = c->queue.front();
				c->queue.pop_front();
				if (item->kind != KindOther)
					--c->queued[item->kind];
				// A picture of a ring given up since is not sent.
				if (item->picture && !c->inPlace(*item))
				{
					++c->dropped[KindVideo];
					continue;
				}
				c->markSent(*item);
				c->sending = true;
			}
			if (!sendAll(c->fd, item->data(), item->size()))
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
		// Buffered: slot returns come one after another, each in one recv.
		SocketReader reader(c->fd, true);
		for (;;)
		{
			result = readFrame(reader, kFromReceiver, header, payload, error);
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
				SlotPlace slot;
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
		if (!gone.empty())
			dropRingUnlessShared();
	}

	// The receivers that share memory.
	size_t sharers()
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
	void dropRingUnlessShared()
	{
		bool shared = sharers() > 0;
		std::shared_ptr<OwnRing> dropped; // unmapped after the lock
		std::lock_guard lock(ringMutex);
		if (!shared)
			dropped = std::move(ring);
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
	// Without a timeout the answer is at hand: no wait (which would still be
	// a system call).
	bool change =
	    timeoutMs == 0 ? differs() : sender->changed.wait_for(lock, std::chrono::milliseconds(timeoutMs), differs);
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
	if (timeoutMs > 0)
		sender->changed.wait_for(lock, std::chrono::milliseconds(timeoutMs), [&] { return sender->activeCount() > 0; });
	return sender->activeCount();
}

int ZelNdi_send_get_present_connections(NDIlib_Sender sender)
{
	if (!sender)
		return 0;
	std::lock_guard lock(sender->mutex);
	return sender->presentCount();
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

ZelNdiVideoLoan *ZelNdi_send_lend_video(NDIlib_Sender sender, int xres, int yres, uint32_t fourCC)
{
	if (!sender)
		return nullptr;
	VideoMessage d;
	d.xres = xres;
	d.yres = yres;
	d.fourCC = fourCC;
	return sender->lend(d);
}

uint8_t *ZelNdi_send_loan_data(const ZelNdiVideoLoan *loan)
{
	return loan ? loan->data : nullptr;
}

int ZelNdi_send_loan_line_stride(const ZelNdiVideoLoan *loan)
{
	return loan ? loan->lineStride : 0;
}

void ZelNdi_send_free_loan(ZelNdiVideoLoan *loan)
{
	delete loan;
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
