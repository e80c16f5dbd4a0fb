// The receiver: one background thread finds the sender (by name through the
// registry, or by address), connects, reads frames into bounded queues and
// connects again whenever the connection ends.
//
// Its greeting says the newest protocol version it reads in a form every
// sender reads (see ZelNdiWire.h): a sender of the oldest version serves it
// as before (without a goodbye, so frames lost after the last that came are
// not counted), and a connection closed before the answer (a sender at its
// limit of receivers, or going away) is greeted the same way next time.
//
// The sender must answer the greeting within kGreetingTime and may send only
// what a sender sends; anything else ends the connection before memory is
// allocated for it. Pictures and audio are read straight into buffers that
// come back to a small pool when the caller frees the frame (or the queue drops
// it), so a steady stream allocates nothing per frame.
//
// A sender on this host is asked for the same-host path (see ZelNdiShared.h):
// the rows of its pictures then wait in slots of rings in shared memory (up
// to kRingPlaces of them). A
// picture is handed to the caller in its slot, which goes back when the caller
// frees the frame (or the queue drops it, or the caller keeps the picture with
// ZelNdi_recv_keep_video and frees that), and when every sender this process
// passed it on to has let it go, so the caller reads it in place;
// while the caller holds half the ring's slots that way (or its share of a
// sender's ring less one, kSlotsPerReceiver), further pictures are copied
// into pooled buffers as they arrive and their slots go back at once, so the
// sender is never left without a free slot for it. When the connection ends
// (and so when the receiver is destroyed) the rings are given up: pictures
// still held keep only their own pages, those nobody will capture are let go
// first. A receiver stopped with the program (ZelNdi_recv_stop) copies
// nothing: its rings are left in place for the pictures still held. A ring
// given up (when the connection ends, or another comes in its place) is told
// to this process's senders (ringsGivenUp): the places they passed it on in
// are emptied once its pictures there are back, though no picture follows.
#include "ZelNdiFrames.h"
#include "ZelNdiLib.h"

#include "ZelLog.h"
#include "ZelNdiRegistry.h"
#include "ZelNdiShared.h"
#include "ZelRules.h"
#include "ZelThread.h"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <memory>
#include <mutex>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>
#include <unordered_map>
#include <utility>
#include <vector>

using namespace zelndi;

namespace
{

// Frame buffers of each kind kept for reuse: one for the picture waiting,
// one the caller holds and one being read.
constexpr size_t kPooledBuffers = 3;

const Expect kAnswer(typeBit(MessageType::SenderHello), maxPayload(MessageType::SenderHello));
const Expect kFromSender(typeBit(MessageType::Video) | typeBit(MessageType::Audio) | typeBit(MessageType::Metadata) |
                         typeBit(MessageType::WebControl) | typeBit(MessageType::SharedRing) |
                         typeBit(MessageType::VideoInSlot) | typeBit(MessageType::SenderBye));

// The same-host path of one connection: its rings by place.
struct SharedPath
{
	bool asked = false;
	Rendezvous rendezvous;
	std::shared_ptr<ReceiverRing> rings[kRingPlaces];
};

} // namespace

namespace
{

// Where the frames a receiver handed out go back to: the buffer pools, and
// the connection their slots are returned over. Shared with every frame the
// caller keeps (ZelNdi_recv_keep_video), which may outlive the receiver; once
// the connection is gone (fd -1), slots have nowhere to go and buffers go to
// the pools of a receiver nobody uses.
struct ReturnPath
{
	BufferPool pools[2] = {BufferPool(kPooledBuffers), BufferPool(kPooledBuffers)};
	// Writes of tally and metadata; fd is the socket once greeted, else -1.
	std::mutex writeMutex;
	int fd = -1;
	// The rings whose slots go back on fd, by place (NULL where none), and
	// how many of their slots pictures handed out in place hold.
	const ReceiverRing *returnRings[kRingPlaces] = {};
	std::atomic<uint32_t> slotsHeld{0};

	// Gives a picture's or audio frame's buffer back for the next frame.
	void recycle(Kind kind, FrameBuffer &&buffer)
	{
		if (kind == KindVideo || kind == KindAudio)
			pools[kind].give(std::move(buffer));
	}

	// A slot a picture held goes back (unless it is to be kept forever, or
	// its connection or its ring is gone meanwhile). Not with the receiver's
	// mutex held (writeMutex comes first).
	void returnSlot(const ReceiverRing *ring, SlotPlace slot, bool keep)
	{
		--slotsHeld;
		if (keep)
			return;
		std::lock_guard lock(writeMutex);
		if (fd >= 0 && ring == returnRings[slot.place] && !sendAll(fd, encodeSlotReturn(slot)))
			shutdown(fd, SHUT_RDWR);
	}
};

// A picture left in its slot of a ring, shared by the frame handed out and
// every sender of this process that passes it on: the slot goes back to the
// sender when the last lets it go (see ReturnPath::returnSlot), which must
// not happen while the receiver's mutex is held. A picture passed on to a
// receiver that left without returning it keeps its slot for good: that
// receiver may still read it.
class SlotHold final : public SlotPicture
{
  public:
	SlotHold(std::shared_ptr<ReturnPath> owner, std::shared_ptr<ReceiverRing> ring, SlotPlace where,
	         const uint8_t *rows, size_t bytes)
	    : owner(std::move(owner)), held(std::move(ring)), where(where)
	{
		inUse = held->inUse();
		this->ring = held->number;
		slotCount = held->slotCount;
		slotBytes = held->slotBytes;
		slot = where.slot;
		this->rows = rows;
		this->bytes = bytes;
		held->hold(slot);
	}
	~SlotHold() override
	{
		slotBook::remove(rows, this);
		// Let go here before the sender hears of it: its answer (the place
		// emptied, once this was the place's last picture) may come at once,
		// and the ring given up then must find the slot free, not copy it.
		held->release(slot);
		owner->returnSlot(held.get(), where, orphaned);
	}
	bool passRing(int socket, const uint8_t *token, std::string &error) const override
	{
		return held->passOn(socket, token, error);
	}

  private:
	std::shared_ptr<ReturnPath> owner;
	std::shared_ptr<ReceiverRing> held;
	SlotPlace where;
};

struct Item
{
	NDIlib_FrameType type = NDIlib_FrameType_none;
	FrameBuffer payload;
	std::shared_ptr<SlotHold> slot; // for a picture read in place
	VideoMessage video;
	AudioMessage audio;
	MetadataMessage metadata;
};

// What a filled frame points into until it is freed.
struct Held
{
	virtual ~Held() = default;
	Kind kind = KindOther;
	FrameBuffer payload;
	std::shared_ptr<SlotHold> slot;
	std::string text;
	std::shared_ptr<ReturnPath> back; // where the payload goes, once the caller keeps the frame

	// Takes over a frame's payload (or slot) and metadata text.
	void take(Kind frameKind, Item &item, const std::string &metadata)
	{
		kind = frameKind;
		payload = std::move(item.payload);
		slot = std::move(item.slot);
		text = metadata;
	}
	// The metadata text for the caller: NULL when there is none.
	const char *metadataText() const { return text.empty() ? nullptr : text.c_str(); }
};

} // namespace

// A picture the caller took over (ZelNdi_recv_keep_video): every frame is
// held as one, so that keeping it moves nothing.
struct ZelNdiKeptVideo final : Held
{
};

struct ZelNdiReceiver
{
	std::string wantName, wantUrl, receiverName;
	int32_t bandwidth = NDIlib_Bandwidth_highest;
	bool sharedMemory = true;
	std::thread worker;
	std::atomic<bool> stopping{false};
	// Stopped with the program (ZelNdi_recv_stop): set before stopping.
	std::atomic<bool> leaving{false};

	// The connected socket, for destroy to cut; guarded by socketMutex.
	std::mutex socketMutex;
	int liveSocket = -1;
	// The pools, the writes and the slots' way back (see ReturnPath).
	const std::shared_ptr<ReturnPath> back = std::make_shared<ReturnPath>();
	std::mutex &writeMutex = back->writeMutex;
	int &fd = back->fd;
	std::atomic<uint32_t> &slotsHeld = back->slotsHeld;

	std::mutex mutex;
	std::condition_variable wake;
	std::deque<std::unique_ptr<Item>> inbound;
	size_t queued[3] = {};
	NDIlib_RecvPerformance total = {}, dropped = {};
	uint64_t expected[3] = {};
	std::string webControl;
	NDIlib_Tally tally = {};
	bool tallySet = false;
	uint64_t metadataSequence = 0;
	// Status changes waiting in inbound.
	size_t pendingStatus = 0;
	std::unordered_map<const void *, std::unique_ptr<Held>> held;
	BufferPool (&pools)[2] = back->pools;
	LogLimit connectionLog;

	void recycle(Kind kind, FrameBuffer &&buffer) { back->recycle(kind, std::move(buffer)); }

	static int64_t &count(NDIlib_RecvPerformance &p, Kind kind)
	{
		return kind == KindVideo ? p.videoFrames : kind == KindAudio ? p.audioFrames : p.metadataFrames;
	}
	// Adds n to a total; a sender's sequence numbers are not trusted, so the
	// total stops at the largest value instead of wrapping or going negative.
	static void add(int64_t &total, uint64_t n)
	{
		total = n > static_cast<uint64_t>(INT64_MAX - total) ? INT64_MAX : total + static_cast<int64_t>(n);
	}

	// Sleeps up to ms unless the receiver is being destroyed; false then.
	bool pause(int ms)
	{
		std::unique_lock lock(mutex);
		return !wake.wait_for(lock, std::chrono::milliseconds(ms), [&] { return stopping.load(); });
	}

	void push(std::unique_ptr<Item> item)
	{
		std::unique_ptr<Item> drop; // goes after the lock, with the slot it may hold
		std::unique_lock lock(mutex);
		Kind kind = kindOf(item->type);
		if (item->type == NDIlib_FrameType_statusChange)
			++pendingStatus;
		if (kind != KindOther)
		{
			// Frames the sender skipped for this receiver show as a gap.
			uint64_t sequence = kind == KindVideo   ? item->video.sequence
			                    : kind == KindAudio ? item->audio.sequence
			                                        : item->metadata.sequence;
			if (sequence > expected[kind])
				add(count(dropped, kind), sequence - expected[kind]);
			if (sequence >= expected[kind])
				expected[kind] = sequence + 1;
			add(count(total, kind), 1);
			if (queued[kind] >= kReceiveQueueLimit[kind])
			{
				for (auto it = inbound.begin(); it != inbound.end(); ++it)
					if (kindOf((*it)->type) == kind)
					{
						recycle(kind, std::move((*it)->payload));
						drop = std::move(*it);
						inbound.erase(it);
						--queued[kind];
						add(count(dropped, kind), 1);
						break;
					}
			}
			++queued[kind];
		}
		inbound.push_back(std::move(item));
		// Woken after the unlock, so that the capturing thread does not wake
		// only to wait for the mutex this one still holds.
		lock.unlock();
		wake.notify_all();
	}

	// The sender numbered frames of this kind up to next for this receiver:
	// those that did not come were lost.
	void lostBefore(Kind kind, uint64_t next)
	{
		std::lock_guard lock(mutex);
		if (next > expected[kind])
			add(count(dropped, kind), next - expected[kind]);
		expected[kind] = std::max(expected[kind], next);
	}

	void pushEvent(NDIlib_FrameType type)
	{
		auto item = std::make_unique<Item>();
		item->type = type;
		push(std::move(item));
	}

	std::string resolve()
	{
		if (wantName.empty())
			return wantUrl;
		std::string first;
		for (const SourceEntry &e : RegistryClient::instance().sources())
			if (e.fullName() == wantName)
			{
				if (e.url == wantUrl)
					return e.url;
				if (first.empty())
					first = e.url;
			}
		// Not announced (yet): the given address, checked by the greeting.
		return first.empty() ? wantUrl : first;
	}

	bool send(const std::vector<uint8_t> &frame)
	{
		std::lock_guard lock(writeMutex);
		if (fd < 0)
			return false;
		if (!sendAll(fd, frame))
		{
			shutdown(fd, SHUT_RDWR);
			return false;
		}
		return true;
	}

	void run()
	{
		bool toldBadUrl = false;
		while (!stopping)
		{
			std::string url = resolve(), host;
			uint16_t port;
			if (url.empty())
			{
				pause(100);
				continue;
			}
			if (!parseHostPort(url, host, port))
			{
				if (!toldBadUrl)
					ZEL_LOG("Error: NDI receiver: \"%s\" is not an address of the form host:port.", url.c_str());
				toldBadUrl = true;
				pause(500);
				continue;
			}
			int s = connectTo(host, port, 1000);
			if (s < 0)
			{
				pause(100);
				continue;
			}
			{
				std::lock_guard lock(socketMutex);
				liveSocket = s;
			}
			if (!stopping)
				session(s, url);
			{
				std::lock_guard lock(socketMutex);
				liveSocket = -1;
			}
			close(s);
			pause(100);
		}
	}

	// Greets the sender and receives until the connection ends.
	void session(int s, const std::string &url)
	{
		ReceiverHello hello{receiverName, bandwidth};
		if (!sendAll(s, encodeReceiverHello(hello)))
			return;
		Header header;
		FrameBuffer payload;
		std::string error;
		SenderHello answer;
		Expect expect = kAnswer;
		expect.deadline = Clock::now() + kGreetingTime;
		ReadResult result = readFrame(s, expect, header, payload, error);
		if (result == ReadResult::Bad)
			error = "no greeting: " + error;
		if (result == ReadResult::Ok && !decodeSenderHello(payload.data(), payload.size(), answer, error))
			result = ReadResult::Bad;
		if (result == ReadResult::Bad)
			closing(url, error);
		if (result != ReadResult::Ok)
			return;
		if (!wantName.empty() && answer.name != wantName && resolve() != url)
		{
			// The sender wanted is announced elsewhere: this address is stale
			// and now used by another sender. (A name that no sender announces,
			// given with an address, is only a label: the address decides.)
			ZEL_DEBUG_LOG("NDI receiver: %s is \"%s\", not \"%s\".", url.c_str(), answer.name.c_str(),
			              wantName.c_str());
			return;
		}
		{
			std::lock_guard lock(mutex);
			expected[KindVideo] = answer.nextVideo;
			expected[KindAudio] = answer.nextAudio;
			expected[KindMetadata] = answer.nextMetadata;
			webControl = answer.webControl;
		}
		SharedPath shared;
		askToShare(s, url, shared);
		{
			// The last tally set goes to every sender connected to; one set
			// meanwhile waits for this lock and is sent after it.
			std::lock_guard lock(writeMutex);
			fd = s;
			NDIlib_Tally current;
			bool hasTally;
			{
				std::lock_guard inner(mutex);
				current = tally;
				hasTally = tallySet;
			}
			if (hasTally && !sendAll(fd, encodeTally({current.onProgram, current.onPreview})))
				shutdown(fd, SHUT_RDWR);
		}
		pushEvent(NDIlib_FrameType_statusChange);
		bool saidGoodbye = false;
		read(s, url, shared, saidGoodbye);
		{
			std::lock_guard lock(writeMutex);
			fd = -1;
			for (const ReceiverRing *&ring : back->returnRings)
				ring = nullptr;
		}
		// A sender that said goodbye has left; one that did not was cut off.
		if (!stopping)
			pushEvent(saidGoodbye ? NDIlib_FrameType_statusChange : NDIlib_FrameType_error);
		else
			dropQueued();
		// The rings go with their connection; pictures still held keep their
		// own pages (ReceiverRing::giveUp), or the ring's when the program
		// stops (ReceiverRing::leave). The places they were passed on in are
		// spent once their pictures there are back.
		bool gaveUp = false;
		for (auto &ring : shared.rings)
			if (ring)
			{
				letGo(*ring);
				gaveUp = true;
			}
		if (gaveUp)
			ringsGivenUp();
	}

	void letGo(ReceiverRing &ring)
	{
		if (leaving)
		{
			ring.leave();
			ZEL_DEBUG_LOG("NDI receiver: the program stops; a ring was left in place, nothing copied.");
		}
		else if (size_t copied = ring.giveUp())
			ZEL_DEBUG_LOG("NDI receiver: copied %zu bytes of pictures still held out of a ring given up.", copied);
	}

	// Makes the thread end its connection and stop; no frame is captured
	// from here on.
	void halt()
	{
		{
			std::lock_guard lock(mutex);
			stopping = true;
		}
		wake.notify_all();
		std::lock_guard lock(socketMutex);
		if (liveSocket >= 0)
			shutdown(liveSocket, SHUT_RDWR);
	}

	// Lets go of the frames nobody will capture (the receiver is being
	// destroyed), so that their slots need no copies.
	void dropQueued()
	{
		std::deque<std::unique_ptr<Item>> dropped; // go after the lock, with their slots
		std::lock_guard lock(mutex);
		dropped.swap(inbound);
		for (size_t &n : queued)
			n = 0;
		pendingStatus = 0;
	}

	// Asks a sender of this host to share memory, unless the setting or the
	// bandwidth says otherwise. Slots go back on the connection from the
	// reading thread: a sender that stops reading them has kMessageTime before
	// the connection ends.
	void askToShare(int s, const std::string &url, SharedPath &shared)
	{
		if (!sharedMemory || bandwidth == NDIlib_Bandwidth_metadataOnly || bandwidth == NDIlib_Bandwidth_audioOnly ||
		    !peerIsOnThisHost(s))
			return;
		std::string error;
		if (!shared.rendezvous.open(error))
		{
			ZEL_NDI_LOG_LIMITED(connectionLog,
			                    "Warning: NDI receiver: can't share memory with %s (%s); pictures come "
			                    "over TCP.",
			                    url.c_str(), error.c_str());
			return;
		}
		timeval limit = {static_cast<time_t>(kMessageTime.count() / 1000), 0};
		setsockopt(s, SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof limit);
		shared.asked = sendAll(s, encodeSharedRequest(shared.rendezvous.name()));
	}

	// Takes over the ring a sender announces; when it can't be used, tells
	// the sender to go on over TCP. False (with error) when the sender breaks
	// the protocol.
	bool adoptRing(const uint8_t *p, size_t n, const std::string &url, SharedPath &shared, std::string &error)
	{
		SharedRingMessage message;
		if (!decodeSharedRing(p, n, message, error))
			return false;
		if (!shared.asked)
		{
			error = "it offered shared memory unasked";
			return false;
		}
		std::string why;
		int fd = shared.rendezvous.take(message.token, why);
		std::shared_ptr<ReceiverRing> &ring = shared.rings[message.place];
		bool gaveUp = ring != nullptr;
		if (ring)
			letGo(*ring);
		ring = fd >= 0 ? ReceiverRing::adopt(fd, message.slotCount, message.slotBytes, why) : nullptr;
		{
			std::lock_guard lock(writeMutex);
			back->returnRings[message.place] = ring.get();
		}
		// The places the ring given up was passed on in are spent once their
		// pictures there are back, though no picture follows.
		if (gaveUp)
			ringsGivenUp();
		if (ring)
		{
			ZEL_DEBUG_LOG("NDI receiver: pictures from %s come through shared memory (place %u: %u slots of %u "
			              "bytes).",
			              url.c_str(), message.place, message.slotCount, message.slotBytes);
			return true;
		}
		ZEL_NDI_LOG_LIMITED(connectionLog,
		                    "Error: NDI receiver: the shared memory offered by %s can't be used: %s; "
		                    "pictures go on over TCP.",
		                    url.c_str(), why.c_str());
		send(encodeSharedStop());
		return true;
	}

	// A picture in its slot: left there while the caller holds fewer than
	// half the ring's slots and fewer than its share of a sender's ring less
	// the one on its way (else the sender, seeing every slot of the share
	// lent, would send the next pictures over TCP), else copied into a
	// pooled buffer and the slot returned. False (with error) for a place,
	// slot or size outside the rings, or a picture in a slot without a ring
	// asked for.
	bool takeFromSlot(const uint8_t *p, size_t n, SharedPath &shared, Item &item, std::string &error)
	{
		SlotPlace where;
		if (!decodeVideoInSlot(p, n, item.video, where, error))
			return false;
		if (where.place >= kRingPlaces)
		{
			error = "ring place " + std::to_string(where.place) + " is out of range";
			return false;
		}
		const std::shared_ptr<ReceiverRing> &ring = shared.rings[where.place];
		if (!ring)
		{
			// After a refused ring the sender may still have some underway:
			// they are lost, and counted now.
			error = shared.asked ? "" : "it sent a picture in a slot unasked";
			if (shared.asked)
				lostBefore(KindVideo, item.video.sequence + 1);
			return false;
		}
		item.type = NDIlib_FrameType_video;
		if (slotsHeld.load() < std::min(ring->slotCount / 2, kSlotsPerReceiver - 1))
		{
			item.video.data = ring->view(where.slot, item.video.dataSize, error);
			if (!item.video.data)
				return false;
			++slotsHeld;
			item.slot = std::make_shared<SlotHold>(back, ring, where, item.video.data, item.video.dataSize);
			slotBook::add(item.video.data, item.slot);
			return true;
		}
		item.payload = pools[KindVideo].take();
		item.payload.reset(item.video.dataSize);
		if (!ring->copyOut(where.slot, item.video.dataSize, item.payload.data(), error))
			return false;
		item.video.data = item.payload.data();
		send(encodeSlotReturn(where));
		return true;
	}

	void closing(const std::string &url, const std::string &why)
	{
		ZEL_NDI_LOG_LIMITED(connectionLog, "Error: NDI receiver: closing the connection to %s: %s", url.c_str(),
		                    why.c_str());
	}

	// Reads what the sender sends until the connection ends; saidGoodbye
	// when the sender ended it with a goodbye.
	void read(int s, const std::string &url, SharedPath &shared, bool &saidGoodbye)
	{
		// Buffered: a picture's fields, or a picture in a slot, take one recv.
		SocketReader reader(s, true);
		FrameBuffer notice;
		for (;;)
		{
			auto item = std::make_unique<Item>();
			Incoming message;
			std::string error;
			ReadResult result = readHead(reader, kFromSender, message, error);
			const Header &header = message.header;
			// The messages of the same-host path are read into a buffer of
			// their own; a picture in a slot gets its pooled one later.
			bool shares = header.type == MessageType::VideoInSlot || header.type == MessageType::SharedRing;
			FrameBuffer &payload = shares ? notice : item->payload;
			if (result == ReadResult::Ok)
			{
				if (header.type == MessageType::Video)
					item->payload = pools[KindVideo].take();
				else if (header.type == MessageType::Audio)
					item->payload = pools[KindAudio].take();
				result = readBody(reader, message, payload, error);
			}
			if (result == ReadResult::Closed)
				return;
			bool ok = result == ReadResult::Ok;
			const uint8_t *p = payload.data();
			size_t n = payload.size();
			if (ok)
				switch (header.type)
				{
				case MessageType::SharedRing:
					if (!adoptRing(p, n, url, shared, error))
						return closing(url, error);
					continue;
				case MessageType::SenderBye:
				{
					SenderBye bye;
					if (!decodeSenderBye(p, n, bye, error))
						return closing(url, error);
					lostBefore(KindVideo, bye.nextVideo);
					lostBefore(KindAudio, bye.nextAudio);
					lostBefore(KindMetadata, bye.nextMetadata);
					saidGoodbye = true;
					continue;
				}
				case MessageType::VideoInSlot:
					ok = takeFromSlot(p, n, shared, *item, error);
					if (!ok && error.empty())
						continue;
					break;
				case MessageType::Video:
					ok = decodeVideo(p, n, item->video, error);
					item->type = NDIlib_FrameType_video;
					break;
				case MessageType::Audio:
					ok = decodeAudio(p, n, item->audio, error);
					item->type = NDIlib_FrameType_audio;
					break;
				case MessageType::Metadata:
					ok = decodeMetadata(p, n, item->metadata, error);
					item->type = NDIlib_FrameType_metadata;
					break;
				case MessageType::WebControl:
				{
					std::string fresh;
					ok = decodeWebControl(p, n, fresh, error);
					if (ok)
					{
						bool pending;
						{
							std::lock_guard lock(mutex);
							webControl = fresh;
							pending = pendingStatus > 0;
						}
						// The caller reads the URL after it captures a status
						// change: one that still waits covers this change too,
						// so a sender can't fill the queue with them.
						if (pending)
							continue;
						item->type = NDIlib_FrameType_statusChange;
					}
					break;
				}
				default:
					ok = false;
					error = "unexpected message type " + std::to_string(static_cast<int>(header.type));
				}
			if (!ok)
				return closing(url, error);
			// Defensive: a sender should not send what this receiver declined.
			if ((item->type == NDIlib_FrameType_video &&
			     (bandwidth == NDIlib_Bandwidth_metadataOnly || bandwidth == NDIlib_Bandwidth_audioOnly)) ||
			    (item->type == NDIlib_FrameType_audio && bandwidth == NDIlib_Bandwidth_metadataOnly))
				continue;
			push(std::move(item));
		}
	}

	// Hands one item to the caller; the lock is held.
	NDIlib_FrameType fill(std::unique_ptr<Item> &item, NDIlib_VideoFrame *video, NDIlib_AudioFrame *audio,
	                      NDIlib_MetadataFrame *metadata)
	{
		ZEL_ASSERT_HELD(mutex);
		std::unique_ptr<Held> keep = std::make_unique<ZelNdiKeptVideo>();
		switch (item->type)
		{
		case NDIlib_FrameType_video:
		{
			if (!video)
				return NDIlib_FrameType_none;
			keep->take(KindVideo, *item, item->video.metadata);
			*video = videoFrameOf(item->video, keep->metadataText());
			held[video->data] = std::move(keep);
			return NDIlib_FrameType_video;
		}
		case NDIlib_FrameType_audio:
		{
			if (!audio)
				return NDIlib_FrameType_none;
			keep->take(KindAudio, *item, item->audio.metadata);
			*audio = audioFrameOf(item->audio, keep->metadataText());
			held[audio->data] = std::move(keep);
			return NDIlib_FrameType_audio;
		}
		case NDIlib_FrameType_metadata:
		{
			if (!metadata)
				return NDIlib_FrameType_none;
			keep->text = std::move(item->metadata.text);
			*metadata = {};
			metadata->length = static_cast<int>(keep->text.size());
			metadata->timecode = item->metadata.timecode;
			metadata->data = keep->text.data();
			held[metadata->data] = std::move(keep);
			return NDIlib_FrameType_metadata;
		}
		default:
			return item->type;
		}
	}

	void release(const void *data)
	{
		if (!data)
			return;
		std::unique_ptr<Held> done; // goes after the lock, with the slot it may hold
		std::lock_guard lock(mutex);
		auto it = held.find(data);
		if (it == held.end())
			return;
		recycle(it->second->kind, std::move(it->second->payload));
		done = std::move(it->second);
		held.erase(it);
	}

	// Takes what a filled picture points into off the receiver's hands;
	// NULL when data is not a picture it handed out.
	ZelNdiKeptVideo *keep(const void *data)
	{
		std::lock_guard lock(mutex);
		auto it = held.find(data);
		if (!data || it == held.end() || it->second->kind != KindVideo)
			return nullptr;
		auto *kept = static_cast<ZelNdiKeptVideo *>(it->second.release());
		held.erase(it);
		kept->back = back;
		return kept;
	}
};

NDIlib_Receiver NDIlib_recv_create_v3(const NDIlib_RecvCreate *settings)
{
	if (shouldInjectFailure("recv"))
	{
		ZEL_DEBUG_LOG("Refusing to create an NDI receiver (failure injected).");
		return nullptr;
	}
	if (!settings || ((!settings->source.ndiName || !*settings->source.ndiName) &&
	                  (!settings->source.urlAddress || !*settings->source.urlAddress)))
	{
		ZEL_LOG("Error: An NDI receiver needs the name or the address of a sender.");
		return nullptr;
	}
	Settings s = readSettings();
	if (refusesHandles(s, "receiver"))
		return nullptr;
	auto *receiver = new ZelNdiReceiver();
	receiver->wantName = settings->source.ndiName ? settings->source.ndiName : "";
	receiver->wantUrl = settings->source.urlAddress ? settings->source.urlAddress : "";
	receiver->receiverName = settings->receiverName && *settings->receiverName ? settings->receiverName : programName();
	receiver->bandwidth = settings->bandwidth;
	receiver->sharedMemory = s.sharedMemory;
	RegistryClient::instance();
	// Without its thread there is no receiver: the caller is refused, as for
	// any receiver that can't be made, and tries again.
	if (int error = zel_thread_make(receiver->worker, "zel.ndi.recv", [receiver] { receiver->run(); }))
	{
		ZEL_THREAD_NOT_MADE("zel.ndi.recv", error, "the NDI receiver is not made");
		delete receiver;
		return nullptr;
	}
	return receiver;
}

void NDIlib_recv_destroy(NDIlib_Receiver receiver)
{
	if (!receiver)
		return;
	receiver->halt();
	receiver->worker.join();
	delete receiver;
}

void ZelNdi_recv_stop(NDIlib_Receiver receiver)
{
	if (!receiver)
		return;
	receiver->leaving = true;
	receiver->halt();
}

NDIlib_FrameType NDIlib_recv_capture_v2(NDIlib_Receiver receiver, NDIlib_VideoFrame *video, NDIlib_AudioFrame *audio,
                                        NDIlib_MetadataFrame *metadata, uint32_t timeoutMs)
{
	if (!receiver)
		return NDIlib_FrameType_none;
	auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
	// Buffers left from a burst of pictures over TCP go once unused.
	for (BufferPool &pool : receiver->pools)
		pool.sweep();
	// Items passed over go after the lock, with the slots they may hold.
	std::vector<std::unique_ptr<Item>> passedOver;
	std::unique_lock lock(receiver->mutex);
	for (;;)
	{
		if (receiver->stopping)
			return NDIlib_FrameType_none;
		while (!receiver->inbound.empty())
		{
			std::unique_ptr<Item> &item = passedOver.emplace_back(std::move(receiver->inbound.front()));
			receiver->inbound.pop_front();
			Kind kind = kindOf(item->type);
			if (kind != KindOther)
				--receiver->queued[kind];
			if (item->type == NDIlib_FrameType_statusChange)
				--receiver->pendingStatus;
			NDIlib_FrameType type = receiver->fill(item, video, audio, metadata);
			if (type != NDIlib_FrameType_none)
				return type;
		}
		if (receiver->wake.wait_until(lock, deadline) == std::cv_status::timeout && receiver->inbound.empty())
			return NDIlib_FrameType_none;
	}
}

void NDIlib_recv_free_video_v2(NDIlib_Receiver receiver, const NDIlib_VideoFrame *video)
{
	if (receiver && video)
		receiver->release(video->data);
}

ZelNdiKeptVideo *ZelNdi_recv_keep_video(NDIlib_Receiver receiver, const NDIlib_VideoFrame *video)
{
	if (!receiver || !video)
		return nullptr;
	return receiver->keep(video->data);
}

void ZelNdi_recv_free_kept_video(ZelNdiKeptVideo *kept)
{
	if (!kept)
		return;
	kept->back->recycle(kept->kind, std::move(kept->payload));
	delete kept; // with the slot it may hold, which goes back now
}

void NDIlib_recv_free_audio_v2(NDIlib_Receiver receiver, const NDIlib_AudioFrame *audio)
{
	if (receiver && audio)
		receiver->release(audio->data);
}

void NDIlib_recv_free_metadata(NDIlib_Receiver receiver, const NDIlib_MetadataFrame *metadata)
{
	if (receiver && metadata)
		receiver->release(metadata->data);
}

const char *NDIlib_recv_get_web_control(NDIlib_Receiver receiver)
{
	if (!receiver)
		return nullptr;
	std::lock_guard lock(receiver->mutex);
	return receiver->webControl.empty() ? nullptr : strdup(receiver->webControl.c_str());
}

void NDIlib_recv_free_string(NDIlib_Receiver, const char *text)
{
	free(const_cast<char *>(text));
}

void NDIlib_recv_get_performance(NDIlib_Receiver receiver, NDIlib_RecvPerformance *total,
                                 NDIlib_RecvPerformance *dropped)
{
	if (!receiver)
		return;
	std::lock_guard lock(receiver->mutex);
	if (total)
		*total = receiver->total;
	if (dropped)
		*dropped = receiver->dropped;
}

bool NDIlib_recv_set_tally(NDIlib_Receiver receiver, const NDIlib_Tally *tally)
{
	if (!receiver || !tally)
		return false;
	{
		std::lock_guard lock(receiver->mutex);
		receiver->tally = *tally;
		receiver->tallySet = true;
	}
	return receiver->send(encodeTally({tally->onProgram, tally->onPreview}));
}

bool NDIlib_recv_send_metadata(NDIlib_Receiver receiver, const NDIlib_MetadataFrame *metadata)
{
	if (!receiver || !metadata || !metadata->data)
		return false;
	MetadataMessage m;
	size_t length =
	    metadata->length > 0 ? strnlen(metadata->data, static_cast<size_t>(metadata->length)) : strlen(metadata->data);
	m.text.assign(metadata->data, length);
	m.timecode = timecodeFor(metadata->timecode);
	{
		std::lock_guard lock(receiver->mutex);
		m.sequence = receiver->metadataSequence++;
	}
	std::vector<uint8_t> frame = encodeMetadata(m);
	if (frame.empty())
	{
		ZEL_LOG("Error: NDI receiver: metadata of %zu bytes is too long to send.", length);
		return false;
	}
	return receiver->send(frame);
}
