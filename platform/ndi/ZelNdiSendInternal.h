// The sender: listens on a port of its own, announces itself to the registry
// and keeps one bounded queue per connected receiver. These are its parts,
// shared by the files that make it up (only they include this):
//
//   ZelNdiSend.cpp            the calls: making and ending a sender, tally,
//                             connections, metadata in, drop counts
//   ZelNdiSendFrames.cpp      how each frame reaches the receivers, and rows
//                             lent (what goes out: ZelNdiSendOutgoing.h)
//   ZelNdiSendSlots.cpp       the same-host path: the sender's ring, its slots
//                             and the rings passed on (ZelNdiSendSlots.h)
//   ZelNdiSendConnection.cpp  one receiver: its queue, and the threads that
//                             read and write its connection
//                             (ZelNdiSendConnection.h)
//   ZelNdiSendAccept.cpp      the port, the accept loop and the address book
//
// Each frame is encoded once, into a buffer that comes back to a small pool when
// every receiver has sent it; a frame nobody would receive is not encoded.
// Receivers of this host and user that ask for it get their pictures through
// shared memory instead (see ZelNdiShared.h), and only the pictures' fields go
// over TCP. The sender has one ring of its own for all of them: a picture is
// written into a free slot once, and the slot is free again when every
// receiver it went to has returned it (the slots' states are drawn in
// ZelNdiSendSlots.h).
//
// Every frame a receiver loses here (pushed out of its queue, its slot taken
// by a newer picture, or queued in a ring it has given up) is counted by kind
// for the sender's owner (ZelNdi_send_take_dropped).
#pragma once

#include "ZelNdiFrames.h"
#include "ZelNdiLib.h"

#include "ZelLog.h"
#include "ZelNdiNet.h"
#include "ZelNdiSendConnection.h"
#include "ZelNdiSendOutgoing.h"
#include "ZelNdiSendSlots.h"
#include "ZelNdiShared.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <list>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <unordered_map>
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
// Ports tried from a sender's own one upward before any free port is taken.
constexpr uint32_t kPortTries = 32;
// Listens for a sender of this name (see ZelNdiSendAccept.cpp): a
// descriptor and its port, or -1 with errno kept.
int listenOnOwnPort(const Settings &s, const std::string &fullName, uint16_t &port);
// Where this process's live senders listen, for ZelNdi_source_is_own (the
// address book is ZelNdiSendAccept.cpp's).
void addOwnAddress(const std::string &host, uint16_t port);
void removeOwnAddress(const std::string &host, uint16_t port);

// Faults of the senders that come again with every retry or frame, told once
// each and then as `repeats` says (kept for the program's life: senders log
// until the end).
ZelRepeatLog &senderRepeatLog(ZelRepeatLog::Repeats repeats);

} // namespace zelndi

// Memory lent for a picture's rows: a slot of the sender's ring, or a frame
// buffer for receivers over TCP.
struct ZelNdiVideoLoan
{
	uint8_t *data = nullptr;
	int lineStride = 0;
	std::shared_ptr<zelndi::OwnPicture> picture;
	std::shared_ptr<zelndi::LentFrame> frame;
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

	std::shared_ptr<zelndi::BufferPool> pools[2] = {std::make_shared<zelndi::BufferPool>(zelndi::kPooledBuffers),
	                                                std::make_shared<zelndi::BufferPool>(zelndi::kPooledBuffers)};
	zelndi::LogLimit connectionLog, acceptLog{1};
	bool sharedMemory = true;
	// One picture at a time, so that every connection queues them in the order
	// of their sequence numbers.
	std::mutex videoMutex;
	// Under videoMutex, for the picture being sent: the receivers that take
	// it, those that share memory, and those it goes to over TCP.
	std::vector<std::shared_ptr<zelndi::Connection>> targets, inSlot, overTcp;
	// The sender's ring (under ringMutex), and the frames lent for rows that
	// go over TCP by their rows' address (under loanMutex).
	std::mutex ringMutex;
	std::shared_ptr<zelndi::OwnRing> ring;
	std::mutex loanMutex;
	std::unordered_map<const uint8_t *, std::weak_ptr<zelndi::LentFrame>> lentFrames;

	std::mutex mutex;
	std::condition_variable changed; // connections, tally, inbound metadata or stopping
	std::list<std::shared_ptr<zelndi::Connection>> connections;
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
	bool anyoneWants(zelndi::Kind kind);
	// Gives the frame its sequence number and queues it for every receiver
	// that wants its kind.
	void broadcast(zelndi::OutgoingPtr item);
	// Encodes an audio frame (pictures go through sendVideo) into a pooled
	// buffer and sends it; false when the description can't be sent.
	template <typename Description, typename Source>
	bool sendFrame(zelndi::Kind kind, size_t (*bytes)(const Description &, int64_t),
	               void (*write)(const Description &, const Source *, int64_t, uint8_t *), const Description &d,
	               const Source *data, int64_t stride);
	// Sends a picture to every receiver that takes video: in a slot of
	// shared memory for those of this host (the slot it lies in, when it
	// lies in one already; else one of the sender's ring, written once for
	// all of them), over TCP for the others (encoded once for all of those).
	// False when the description can't be sent.
	bool sendVideo(zelndi::VideoMessage &d, const uint8_t *rows, int64_t stride);
	// The rows over TCP to the receivers in overTcp: a frame lent for them
	// is sent as it is, other rows are encoded into a pooled buffer.
	void sendOverTcp(const zelndi::VideoMessage &d, const uint8_t *rows, int64_t stride, size_t frameBytes);
	// The frame lent for these rows, when they lie in one where the frame
	// puts them; NULL otherwise, or when it was sent already.
	std::shared_ptr<zelndi::LentFrame> lentFrameAt(const uint8_t *rows, const zelndi::VideoMessage &d, int64_t stride,
	                                               size_t frameBytes);
	// Lends memory for a picture of this description (see
	// ZelNdi_send_lend_video): a slot of the sender's ring when a receiver of
	// this host takes video, else a frame buffer when one over TCP does.
	ZelNdiVideoLoan *lend(const zelndi::VideoMessage &d);

	// -------- ZelNdiSendSlots.cpp
	// The list of this process's senders, which ringsGivenUp goes through: a
	// sender is on it from when it is made until it is destroyed.
	void enlist();
	void delist();
	// The same-host path failed for c (`why`): its pictures go over TCP. A
	// receiver destroyed while it was being offered shared memory takes its
	// rendezvous with it; that is no fault, so it is told only in debug lines.
	void tellNoSharing(const zelndi::Connection &c, const std::string &why);
	// The place of c that holds (or can be given now) the picture's ring;
	// -1 when there is none: the receiver holds pictures in every place for
	// rings passed on, or holds pictures of an older ring of the sender.
	// c's mutex is held.
	int placeFor(zelndi::Connection &c, const zelndi::SlotPicture &picture);
	// Passes the picture's ring over c's rendezvous for a place of it; when
	// that fails, c's pictures go over TCP from now on. c's mutex is held.
	bool passRingTo(zelndi::Connection &c, uint32_t place, const zelndi::SlotPicture &picture);
	// Empties the places of c that hold none of their ring's pictures and
	// that no picture will be sent in again: their ring came in the own place
	// since, or no new picture is put in it (SlotPicture::inUse). c's mutex
	// is held.
	void emptySpentPlaces(zelndi::Connection &c);
	// Queues the picture in its slot for c; false when c takes it over TCP
	// instead (it holds its share of the sender's ring, or no longer shares).
	bool queueInSlot(zelndi::Connection &c, const std::shared_ptr<zelndi::SlotPicture> &picture,
	                 const zelndi::VideoMessage &d, int64_t stride);
	// The sender's ring for pictures of `bytes`: made, or made anew when the
	// pictures outgrew its slots or it lost too many of them; NULL with a
	// reason when it can't be made.
	std::shared_ptr<zelndi::OwnRing> ownRingFor(size_t bytes, std::string &failure);
	// A free slot of the sender's ring for a picture of `bytes`, now Writing
	// for `lender`; when none is free, the receivers that hold the most lose
	// their oldest queued pictures until one is. NULL when none can be had
	// (with a reason when the ring can't be made).
	std::shared_ptr<zelndi::OwnPicture> takeOwnSlot(size_t bytes, const void *lender, std::string &failure);
	// The picture copied into a slot of the sender's ring; NULL when no slot
	// can be had (the receivers then get it over TCP).
	std::shared_ptr<zelndi::SlotPicture> writeInOwnRing(const zelndi::VideoMessage &d, const uint8_t *rows,
	                                                    int64_t stride, size_t pictureBytes, std::string &failure);
	// Every slot of the sender's ring c may hold is lent: tells once per
	// stall when it has gone on too long. c's mutex is held.
	void warnOfHeldSlots(zelndi::Connection &c, uint64_t ring);
	// A receiver asks for the same-host path: its rendezvous is joined now,
	// the ring made with the first picture for it. False (with error) when
	// the request breaks the protocol.
	bool startSharing(const std::shared_ptr<zelndi::Connection> &c, const std::string &rendezvous, std::string &error);
	// The receiver has let a picture in a slot go (a place it leaves spent is
	// emptied). False (with error) for a place or slot that no ring has; a
	// slot it does not hold is passed over (a return that crossed a change on
	// the sender's side).
	bool returnSlot(zelndi::Connection &c, zelndi::SlotPlace where, std::string &error);
	// The receivers that share memory.
	size_t sharers();
	// The sender's ring goes with the last receiver that shares it (pictures
	// still lent from it keep it until they go).
	void dropRingUnlessShared();

	// -------- ZelNdiSendConnection.cpp
	void write(const std::shared_ptr<zelndi::Connection> &c);
	void read(const std::shared_ptr<zelndi::Connection> &c);
	void bad(const std::shared_ptr<zelndi::Connection> &c, const std::string &why);
	// A greeted receiver gets the answer first and then what is sent; the
	// mutex is held.
	void activate(const std::shared_ptr<zelndi::Connection> &c, const zelndi::ReceiverHello &hello);
	void serve(const std::shared_ptr<zelndi::Connection> &c);

	// -------- ZelNdiSendAccept.cpp
	// Joins and closes the connections whose reader has ended.
	void reap(bool all);
	// Closes the connection that has waited longest to greet, if it has waited
	// at least minimumWait: a receiver greets at once, a peer that doesn't has
	// had its chance. The mutex is held.
	bool evictLongestWaiting(zelndi::Clock::duration minimumWait, const char *why);
	// Takes a new connection in; when too many wait to greet, the one that
	// has waited longest goes.
	void admit(int fd);
	// Sleeps for `rest` unless the sender is being destroyed.
	void pause(std::chrono::milliseconds rest);
	void accept();
};
