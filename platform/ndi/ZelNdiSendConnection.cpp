// One receiver of a sender (see ZelNdiSendConnection.h): its bounded queue
// of frames and the places of the rings it was passed, and the two threads of
// its connection: one reads what the receiver says, the other writes what is
// queued for it.
#include "ZelNdiSendInternal.h"

#include "ZelLog.h"
#include "ZelThread.h"

#include <cerrno>
#include <cstring>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

using namespace zelndi;

namespace zelndi
{

const Expect kGreeting(typeBit(MessageType::ReceiverHello), maxPayload(MessageType::ReceiverHello));
const Expect kFromReceiver(typeBit(MessageType::Tally) | typeBit(MessageType::Metadata) |
                           typeBit(MessageType::SharedRequest) | typeBit(MessageType::SharedStop) |
                           typeBit(MessageType::SlotReturn));

// Another ring in the place (0 for none), with nothing held in it.
void RingPlace::reset(uint64_t newRing, uint32_t slotCount)
{
	ring = newRing;
	++generation;
	inUse.reset();
	emptied = false;
	pictures.assign(slotCount, nullptr);
	lent.assign(slotCount, false);
	lentAt.assign(slotCount, {});
	held = 0;
	lastUse = 0;
}

Connection::~Connection()
{
	if (rendezvous >= 0)
		::close(rendezvous);
}

// Whether a receiver of this bandwidth takes frames of this kind.
bool Connection::wants(Kind kind) const
{
	if (!active)
		return false;
	if (kind == KindVideo)
		return bandwidth != NDIlib_Bandwidth_metadataOnly && bandwidth != NDIlib_Bandwidth_audioOnly;
	if (kind == KindAudio)
		return bandwidth != NDIlib_Bandwidth_metadataOnly;
	return true;
}

void Connection::push(const OutgoingPtr &item)
{
	std::lock_guard lock(mutex);
	pushLocked(item);
}

// The rest need the mutex held.
void Connection::pushLocked(const OutgoingPtr &item)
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

// A picture in a slot is lent from when its message goes.
void Connection::markSent(const Outgoing &item)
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
bool Connection::sendAtOnce(const OutgoingPtr &item)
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
		// Half a message is on the wire: nothing (a goodbye) may go before
		// its rest.
		sending = true;
		wake.notify_one();
	}
	return true;
}

// Whether an item is a picture in a slot of a ring this receiver still
// has in that place.
bool Connection::inPlace(const Outgoing &item) const
{
	ZEL_ASSERT_HELD(mutex);
	return item.picture && item.place >= 0 && places[item.place].generation == item.generation &&
	       places[item.place].ring == item.picture->ring;
}

// A picture in a slot that will not be sent: this receiver no longer
// holds it (the item holds it until it goes).
void Connection::forget(const Outgoing &item)
{
	ZEL_ASSERT_HELD(mutex);
	if (!inPlace(item))
		return;
	RingPlace &place = places[item.place];
	place.pictures[item.picture->slot].reset();
	--place.held;
}

int Connection::placeOf(uint64_t ring) const
{
	ZEL_ASSERT_HELD(mutex);
	for (uint32_t p = 0; p < kRingPlaces; ++p)
		if (ring && places[p].ring == ring)
			return static_cast<int>(p);
	return -1;
}

size_t Connection::heldOf(uint64_t ring) const
{
	ZEL_ASSERT_HELD(mutex);
	size_t held = 0;
	for (const RingPlace &place : places)
		held += ring && place.ring == ring ? place.held : 0;
	return held;
}

bool Connection::dropOldestOf(uint64_t ring)
{
	ZEL_ASSERT_HELD(mutex);
	auto oldest = std::find_if(queue.begin(), queue.end(),
	                           [&](const OutgoingPtr &item) { return inPlace(*item) && item->picture->ring == ring; });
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
size_t Connection::letGoOfSlots()
{
	ZEL_ASSERT_HELD(mutex);
	size_t erased = 0;
	for (auto it = queue.begin(); it != queue.end();)
		if ((*it)->picture)
		{
			forget(**it);
			if ((*it)->kind != KindOther)
				--queued[(*it)->kind];
			it = queue.erase(it);
			++erased;
		}
		else
			++it;
	for (RingPlace &place : places)
	{
		for (size_t slot = 0; slot < place.pictures.size(); ++slot)
			if (place.lent[slot] && place.pictures[slot])
				place.pictures[slot]->orphan();
		place.reset(0, 0);
	}
	return erased;
}

void Connection::stopSharing()
{
	ZEL_ASSERT_HELD(mutex);
	stoppedSharing |= sharing == Sharing::Requested;
	sharing = Sharing::Off;
	// The pictures queued in slots are lost to this receiver.
	dropped[KindVideo] += static_cast<int64_t>(letGoOfSlots());
	if (rendezvous >= 0)
		::close(rendezvous);
	rendezvous = -1;
}

void Connection::sayGoodbye(SenderBye bye)
{
	std::lock_guard lock(mutex);
	if (protocol < firstVersion(MessageType::SenderBye) || !active || closed || sending)
		return;
	if (!wants(KindVideo))
		bye.nextVideo = 0;
	if (!wants(KindAudio))
		bye.nextAudio = 0;
	std::vector<uint8_t> bytes = encodeSenderBye(bye);
	// Whatever is still queued is not sent: the goodbye goes right after the
	// last whole message.
	size_t sent = 0;
	for (int tries = 0; sent < bytes.size() && tries < 3; ++tries)
	{
		if (tries > 0)
		{
			pollfd p = {fd, POLLOUT, 0};
			poll(&p, 1, 20);
		}
		ssize_t n = ::send(fd, bytes.data() + sent, bytes.size() - sent, MSG_DONTWAIT | MSG_NOSIGNAL);
		if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR)
			return;
		if (n > 0)
			sent += static_cast<size_t>(n);
		else if (sent == 0)
			return; // no room: nothing begun, nothing to finish
	}
	// Nothing may follow it.
	closed = true;
	wake.notify_all();
}

void Connection::close()
{
	{
		std::lock_guard lock(mutex);
		closed = true;
		letGoOfSlots();
		wake.notify_all();
	}
	shutdown(fd, SHUT_RDWR);
}

} // namespace zelndi

void ZelNdiSender::write(const std::shared_ptr<Connection> &c)
{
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

void ZelNdiSender::read(const std::shared_ptr<Connection> &c)
{
	{
		std::unique_lock lock(mutex);
		changed.wait(lock, [&] { return c->listed; });
	}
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

void ZelNdiSender::bad(const std::shared_ptr<Connection> &c, const std::string &why)
{
	std::string name;
	{
		std::lock_guard lock(mutex);
		name = c->active ? "receiver \"" + c->receiverName + "\"" : "a peer that has not greeted";
	}
	ZEL_NDI_LOG_LIMITED(connectionLog, "Error: NDI sender \"%s\": closing the connection of %s: %s", fullName.c_str(),
	                    name.c_str(), why.c_str());
}

// A greeted receiver gets the answer first and then what is sent; the
// mutex is held.
void ZelNdiSender::activate(const std::shared_ptr<Connection> &c, const ReceiverHello &hello)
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

void ZelNdiSender::serve(const std::shared_ptr<Connection> &c)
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
	hello.version = std::max(hello.version, header.version);
	bool full;
	{
		std::lock_guard lock(mutex);
		full = static_cast<size_t>(activeCount()) >= kMaxReceivers;
		c->protocol = hello.version;
		c->receiverName = hello.name;
		if (!full)
			activate(c, hello);
	}
	if (full)
		return bad(c, "this sender already serves " + std::to_string(kMaxReceivers) + " receivers");
	ZEL_DEBUG_LOG("NDI sender \"%s\": receiver \"%s\" reads protocol version %u.", fullName.c_str(), hello.name.c_str(),
	              unsigned{hello.version});
	if (int error = zel_thread_make(c->writer, "zel.ndi.send.out", [this, c] { write(c); }))
	{
		// Its receiver connects again.
		ZEL_THREAD_NOT_MADE("zel.ndi.send.out", error, "a receiver's connection to an NDI sender is closed");
		c->close();
		return;
	}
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
