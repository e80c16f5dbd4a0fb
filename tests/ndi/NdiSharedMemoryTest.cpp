// The same-host path: pictures through rings in shared memory between a
// sender and a receiver of one user. The checks each side makes on the other,
// pictures through the ring (and a ring that grows), every way back to TCP,
// and fake peers of both kinds that break the rules: each is cut off, or gets
// its pictures over TCP, with a line in the log, while the others are served
// as before. In one process, so that it runs under the sanitizers too.
#include "NdiFakePeers.h"
#include "NdiTestSupport.h"
#include "ZelLog.h"
#include "ZelNdiLib.h"
#include "ZelNdiNet.h"
#include "ZelNdiShared.h"
#include "ZelNdiWire.h"
#include "ZelTestMain.h"
#include "ZelTestSupport.h"
#include "ZelUnixSocket.h"

#include <gtest/gtest.h>

#include <atomic>
#include <fstream>
#include <functional>
#include <map>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <optional>
#include <set>
#include <sys/mman.h>

using namespace nditest;
using zelndi::MessageType;

namespace
{

// A BGRA picture whose bytes tell it from every other: its number in the
// first four, a pattern after.
struct Picture
{
	Picture(int width, int height, uint32_t number)
	    : width(width), height(height), bytes(static_cast<size_t>(width) * static_cast<size_t>(height) * 4)
	{
		for (size_t i = 0; i < bytes.size(); ++i)
			bytes[i] = static_cast<uint8_t>(i * 7 + i / 4093 + number * 13);
		memcpy(bytes.data(), &number, 4);
	}
	NDIlib_VideoFrame frame()
	{
		NDIlib_VideoFrame f = bgraFrame(bytes, width, height);
		f.metadata = "<picture/>";
		return f;
	}
	bool matches(const NDIlib_VideoFrame &v) const
	{
		return v.xres == width && v.yres == height && v.lineStride == width * 4 && v.metadata &&
		       strcmp(v.metadata, "<picture/>") == 0 && memcmp(v.data, bytes.data(), bytes.size()) == 0;
	}
	int width, height;
	std::vector<uint8_t> bytes;
};

// Sends the picture and captures it again; false unless it arrives intact.
bool roundTrip(SenderHandle &sender, ReceiverHandle &receiver, Picture picture)
{
	NDIlib_VideoFrame frame = picture.frame();
	NDIlib_send_send_video_v2(sender.sender, &frame);
	NDIlib_VideoFrame got;
	if (!receiver.await(NDIlib_FrameType_video, kHangMs, &got))
		return false;
	bool same = picture.matches(got);
	NDIlib_recv_free_video_v2(receiver.receiver, &got);
	return same;
}

// Sends pictures of this size, numbered on from `sent`, until this process
// has `count` rings of `bytes` in all mapped (a sender makes a ring with a
// picture after it has heard its receiver ask for one, which takes a
// scheduling of its reading thread); false when a picture did not arrive
// intact, or after 500 pictures (or kHangMs).
bool roundTripsUntilRings(SenderHandle &sender, ReceiverHandle &receiver, int width, int height, uint32_t &sent,
                          int count, uint64_t bytes)
{
	auto start = Clock::now();
	for (int i = 0; i < 500 && msSince(start) < kHangMs; ++i)
	{
		if (!roundTrip(sender, receiver, Picture(width, height, sent++)))
			return false;
		RingMappings now = ringMappings();
		if (now.count == count && now.bytes == bytes)
			return true;
		std::this_thread::sleep_for(std::chrono::milliseconds(2));
	}
	return false;
}

// The bytes of a ring of the sender's shape for pictures of `pictureBytes`.
uint64_t ringBytes(uint64_t pictureBytes)
{
	return 8 * ((pictureBytes + 4095) / 4096 * 4096);
}
// How many slots of the sender's ring one receiver may hold.
constexpr size_t kSlotsPerReceiver = 4;

constexpr uint32_t kSmallPictureBytes = 32 * 32 * 4;

// Asks for a ring and sends pictures until one comes in a slot (those sent
// before the sender has heard the request come over TCP); false after 500
// pictures (or kHangMs).
bool sharedPicture(FakeReceiver &fake, const std::function<bool()> &sendPicture, uint32_t &slot)
{
	if (!fake.ask())
		return false;
	auto start = Clock::now();
	for (int i = 0; i < 500 && msSince(start) < kHangMs; ++i)
	{
		if (!sendPicture())
			return false;
		FakeReceiver::Got got = fake.picture(slot);
		if (got != FakeReceiver::Got::OverTcp)
			return got == FakeReceiver::Got::InSlot;
		std::this_thread::sleep_for(std::chrono::milliseconds(2));
	}
	return false;
}

// The receiver's slot returns so far taken in by the sender: a change of its
// preview tally, sent after them on its connection, seen there (no other
// receiver of the sender may set a preview tally meanwhile).
bool returnsTakenIn(SenderHandle &sender, ReceiverHandle &receiver)
{
	for (bool on : {true, false})
	{
		NDIlib_Tally tally = {false, on};
		NDIlib_recv_set_tally(receiver.receiver, &tally);
		if (!eventually(
		        [&]
		        {
			        NDIlib_Tally seen = {};
			        NDIlib_send_get_tally(sender.sender, &seen, 0);
			        return seen.onPreview == on;
		        },
		        kHangMs))
			return false;
	}
	return true;
}

// The fake receiver's slot returns so far taken in by the sender: its
// program tally, flipped and sent after them, seen there.
bool fakeReturnsTakenIn(SenderHandle &sender, FakeReceiver &fake, bool &onProgram)
{
	onProgram = !onProgram;
	fake.send(zelndi::encodeTally({onProgram, false}));
	return eventually(
	    [&]
	    {
		    NDIlib_Tally tally = {};
		    NDIlib_send_get_tally(sender.sender, &tally, 0);
		    return tally.onProgram == onProgram;
	    },
	    kHangMs);
}

// A sender with a receiver of this library and a fake one beside it: the
// fake follows a case's script while every picture sent must reach the good
// receiver intact.
struct BesideAGoodReceiver
{
	explicit BesideAGoodReceiver(const char *name) : sender(uniqueName(name)), good(sender.source()) {}
	// Both receivers are greeted and counted by the sender.
	bool connect()
	{
		if (!good.await(NDIlib_FrameType_statusChange, kHangMs))
			return false;
		fake = std::make_unique<FakeReceiver>(sender.source()->urlAddress);
		return fake->greeted &&
		       eventually([&] { return NDIlib_send_get_no_connections(sender.sender, 0) == 2; }, kHangMs);
	}
	bool sendPicture() { return roundTrip(sender, good, Picture(32, 24, sent++)); }
	// Whether the sender has read what the fake sent so far (a tally sent
	// after it shows), or closed its connection.
	bool senderHasRead()
	{
		fake->send(zelndi::encodeTally({true, false}));
		return eventually(
		    [&]
		    {
			    NDIlib_Tally tally = {};
			    NDIlib_send_get_tally(sender.sender, &tally, 0);
			    return tally.onProgram || NDIlib_send_get_no_connections(sender.sender, 0) < 2;
		    },
		    kHangMs);
	}

	SenderHandle sender;
	ReceiverHandle good;
	std::unique_ptr<FakeReceiver> fake;
	uint32_t sent = 0;
};

} // namespace

TEST(NdiShared, TheRingIsSealedAndEveryReadOfItIsBounded)
{
	std::string error;
	auto ring = zelndi::SenderRing::make(3, 8192, error);
	ASSERT_TRUE(ring) << error;
	for (uint32_t slot = 0; slot < 3; ++slot)
		memset(ring->slot(slot), 'a' + static_cast<int>(slot), 8192);

	// What a receiver holds can neither write into the ring nor change its size.
	int fd = dup(ring->descriptor());
	ASSERT_GE(fd, 0);
	EXPECT_EQ(mmap(nullptr, 3 * 8192, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0), MAP_FAILED);
	EXPECT_NE(ftruncate(fd, 4096), 0);
	EXPECT_NE(ftruncate(fd, 1 << 20), 0);
	uint8_t byte = 0;
	EXPECT_NE(pwrite(fd, &byte, 1, 0), 1);

	auto seen = zelndi::ReceiverRing::adopt(fd, 3, 8192, error);
	ASSERT_TRUE(seen) << error;
	std::vector<uint8_t> out(8192);
	ASSERT_TRUE(seen->copyOut(2, 8192, out.data(), error)) << error;
	EXPECT_EQ(out, std::vector<uint8_t>(8192, 'c'));
	struct Read
	{
		uint32_t slot;
		size_t size;
		const char *reason;
	};
	for (const Read &r : std::vector<Read>{{3, 1, "not in the ring"},
	                                       {UINT32_MAX, 1, "not in the ring"},
	                                       {0, 8193, "does not fit"},
	                                       {2, SIZE_MAX, "does not fit"}})
	{
		EXPECT_FALSE(seen->copyOut(r.slot, r.size, out.data(), error)) << r.slot << ", " << r.size;
		EXPECT_NE(error.find(r.reason), std::string::npos) << error;
	}

	// Descriptors that are no ring, or a ring of an impossible shape.
	struct Descriptor
	{
		const char *what;
		std::function<int()> make;
		uint32_t slots, bytes;
		const char *reason;
	};
	auto memfd = [](unsigned flags, off_t size)
	{
		int fd = memfd_create("not-a-ring", MFD_CLOEXEC | flags);
		if (fd >= 0 && ftruncate(fd, size) != 0)
		{
			close(fd);
			return -1;
		}
		return fd;
	};
	for (const Descriptor &d :
	     std::vector<Descriptor>{
	         {"a memfd that can't be sealed", [&] { return memfd(0, 8192); }, 1, 8192, "not sealed against shrinking"},
	         {"a memfd of huge pages", [&] { return memfd(MFD_HUGETLB, 2 << 20); }, 1, 8192, "not a memfd"},
	         {"a socket", [] { return socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0); }, 1, 8192, "not a memfd"},
	         {"a ring of no slots", [&] { return dup(ring->descriptor()); }, 0, 8192, "out of range"},
	         {"a ring over the limit", [&] { return dup(ring->descriptor()); }, 16, zelndi::kMaxVideoPayload,
	          "out of range"},
	     })
	{
		int bad = d.make();
		if (bad < 0 && strstr(d.what, "huge"))
			continue; // this machine keeps no huge pages for memfds
		ASSERT_GE(bad, 0) << d.what;
		EXPECT_FALSE(zelndi::ReceiverRing::adopt(bad, d.slots, d.bytes, error)) << d.what;
		EXPECT_NE(error.find(d.reason), std::string::npos) << d.what << ": " << error;
		EXPECT_EQ(fcntl(bad, F_GETFD), -1) << d.what << ": the descriptor was not closed";
	}
}

TEST(NdiShared, TheRendezvousTakesARingOnlyFromItsUserWithItsToken)
{
	// The user at the other end of a Unix socket is the one checked for.
	int pair[2];
	ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair), 0);
	std::string error;
	EXPECT_TRUE(ZelUnixSocket_peerIsUser(pair[0], geteuid(), error)) << error;
	EXPECT_FALSE(ZelUnixSocket_peerIsUser(pair[0], geteuid() + 1, error));
	EXPECT_NE(error.find("runs as user " + std::to_string(geteuid())), std::string::npos) << error;
	close(pair[0]);
	close(pair[1]);

	zelndi::Rendezvous rendezvous;
	ASSERT_TRUE(rendezvous.open(error)) << error;
	uint8_t tokens[3][zelndi::kRingTokenBytes];
	for (auto &token : tokens)
		ASSERT_TRUE(zelndi::randomBytes(token, sizeof token));
	auto ring = zelndi::SenderRing::make(1, 4096, error);
	ASSERT_TRUE(ring) << error;

	EXPECT_LT(rendezvous.take(tokens[0], error), 0) << "a ring from nobody";
	EXPECT_NE(error.find("no ring arrived"), std::string::npos) << error;
	// A caller with another token is turned away; the right one is taken.
	int stranger = zelndi::joinRendezvous(rendezvous.name(), error);
	int sender = zelndi::joinRendezvous(rendezvous.name(), error);
	ASSERT_TRUE(stranger >= 0 && sender >= 0) << error;
	ASSERT_TRUE(zelndi::passRing(stranger, tokens[1], ring->descriptor(), error)) << error;
	ASSERT_TRUE(zelndi::passRing(sender, tokens[0], ring->descriptor(), error)) << error;
	int fd = rendezvous.take(tokens[0], error);
	ASSERT_GE(fd, 0) << error;
	close(fd);
	EXPECT_TRUE(closedByPeer(stranger, kHangMs)) << "the stranger was not turned away";
	// Later rings come the same way, with their own tokens.
	ASSERT_TRUE(zelndi::passRing(sender, tokens[2], ring->descriptor(), error)) << error;
	EXPECT_LT(rendezvous.take(tokens[1], error), 0);
	EXPECT_NE(error.find("another token"), std::string::npos) << error;
	EXPECT_LT(rendezvous.take(tokens[2], error), 0) << "a ring taken twice";
	EXPECT_EQ(zelndi::joinRendezvous("zel-ndi-00000000000000000000000000000000", error), -1);
	EXPECT_NE(error.find("nobody listens"), std::string::npos) << error;
	close(stranger);
	close(sender);
}

TEST(NdiShared, PicturesGoThroughTheRingIntactInOrderAndGrowIt)
{
	zel_test::LogCapture log;
	SenderHandle sender(uniqueName("ring"));
	ReceiverHandle receiver(sender.source());
	ASSERT_TRUE(receiver.await(NDIlib_FrameType_statusChange, kHangMs));
	const RingMappings before = ringMappings();
	uint32_t sent = 0;
	// The sender's ring and the receiver's view of it.
	const uint64_t small = ringBytes(32 * 24 * 4), large = ringBytes(1920 * 1080 * 4);
	ASSERT_TRUE(roundTripsUntilRings(sender, receiver, 32, 24, sent, before.count + 2, before.bytes + 2 * small));

	// Pictures, metadata and audio keep their order (one picture at a time
	// waits: a second one would take its place).
	Picture first(32, 24, sent++), second(32, 24, sent++);
	NDIlib_VideoFrame frames[2] = {first.frame(), second.frame()};
	char text[] = "<between/>";
	NDIlib_MetadataFrame metadata = {0, 0, text};
	float samples[8] = {};
	NDIlib_AudioFrame audio = {48000, 2,       4, 0, NDIlib_FourCC_FLTp, reinterpret_cast<uint8_t *>(samples),
	                           16,    nullptr, 0};
	NDIlib_send_send_video_v2(sender.sender, &frames[0]);
	NDIlib_send_send_metadata(sender.sender, &metadata);
	NDIlib_send_send_audio_v3(sender.sender, &audio);
	std::vector<NDIlib_FrameType> order;
	int intact = 0;
	while (order.size() < 4)
	{
		if (order.size() == 3)
			NDIlib_send_send_video_v2(sender.sender, &frames[1]);
		NDIlib_VideoFrame v;
		NDIlib_AudioFrame a;
		NDIlib_MetadataFrame m;
		NDIlib_FrameType type = NDIlib_recv_capture_v2(receiver.receiver, &v, &a, &m, kHangMs);
		if (type == NDIlib_FrameType_none)
			break;
		order.push_back(type);
		if (type == NDIlib_FrameType_video)
		{
			intact += (intact == 0 ? first : second).matches(v);
			NDIlib_recv_free_video_v2(receiver.receiver, &v);
		}
		if (type == NDIlib_FrameType_audio)
			NDIlib_recv_free_audio_v2(receiver.receiver, &a);
		if (type == NDIlib_FrameType_metadata)
			NDIlib_recv_free_metadata(receiver.receiver, &m);
	}
	EXPECT_EQ(order, (std::vector<NDIlib_FrameType>{NDIlib_FrameType_video, NDIlib_FrameType_metadata,
	                                                NDIlib_FrameType_audio, NDIlib_FrameType_video}));
	EXPECT_EQ(intact, 2);

	// A larger picture than the slots hold gets a larger ring (it goes over
	// TCP while slots are still out); a smaller one fits the larger ring.
	ASSERT_TRUE(roundTripsUntilRings(sender, receiver, 1920, 1080, sent, before.count + 2, before.bytes + 2 * large));
	ASSERT_TRUE(roundTrip(sender, receiver, Picture(32, 24, sent++)));
	EXPECT_EQ(ringMappings().bytes, before.bytes + 2 * large);

	NDIlib_RecvPerformance total, dropped;
	NDIlib_recv_get_performance(receiver.receiver, &total, &dropped);
	EXPECT_EQ(total.videoFrames, sent);
	EXPECT_EQ(dropped.videoFrames, 0);
	EXPECT_EQ(linesWith(log, {"Warning"}) + linesWith(log, {"Error"}), 0u) << allLines(log);
}

TEST(NdiShared, WhateverKeepsTheRingAwayPicturesGoOnOverTcp)
{
	struct Case
	{
		const char *what;
		const char *senderShares, *receiverShares, *failure;
		bool shared;
		const char *logged; // the one line that tells why
	};
	for (const Case &c : std::vector<Case>{
	         {"both share", "1", "1", "", true, nullptr},
	         {"the sender is set to TCP", "0", "1", "", false, nullptr},
	         {"the receiver is set to TCP", "1", "0", "", false, nullptr},
	         {"the sender can't make a memfd", "1", "1", "memfd", false, "can't share memory with receiver"},
	     })
	{
		zel_test::LogCapture log;
		const RingMappings before = ringMappings();
		Setting failure("ZEL_TEST_NDI_FAIL", c.failure);
		std::optional<SenderHandle> sender;
		{
			Setting shares("ZEL_NDI_SHARED_MEMORY", c.senderShares);
			sender.emplace(uniqueName("fallback"));
		}
		std::optional<ReceiverHandle> receiver;
		{
			Setting shares("ZEL_NDI_SHARED_MEMORY", c.receiverShares);
			receiver.emplace(sender->source());
		}
		ASSERT_TRUE(receiver->await(NDIlib_FrameType_statusChange, kHangMs)) << c.what;
		// The ring comes with a picture after the sender has heard the
		// receiver ask; the pictures before it go over TCP.
		uint32_t sent = 0;
		const RingMappings expected = {before.count + (c.shared ? 2 : 0),
		                               before.bytes + (c.shared ? 2 * ringBytes(32 * 24 * 4) : 0)};
		ASSERT_TRUE(roundTripsUntilRings(*sender, *receiver, 32, 24, sent, expected.count, expected.bytes)) << c.what;
		// A failure to share shows once the sender has heard the request and
		// has a picture to share.
		auto start = Clock::now();
		while (c.logged && !linesWith(log, {c.logged}) && sent < 500 && msSince(start) < kHangMs)
		{
			ASSERT_TRUE(roundTrip(*sender, *receiver, Picture(32, 24, sent++))) << c.what << ": picture " << sent;
			std::this_thread::sleep_for(std::chrono::milliseconds(2));
		}
		while (sent < 20)
			ASSERT_TRUE(roundTrip(*sender, *receiver, Picture(32, 24, sent++))) << c.what << ": picture " << sent;
		EXPECT_EQ(ringMappings(), expected) << c.what;
		NDIlib_RecvPerformance total, dropped;
		NDIlib_recv_get_performance(receiver->receiver, &total, &dropped);
		EXPECT_EQ(total.videoFrames, sent) << c.what;
		EXPECT_EQ(dropped.videoFrames, 0) << c.what;
		size_t complaints = linesWith(log, {"Warning"}) + linesWith(log, {"Error"});
		EXPECT_EQ(complaints, c.logged ? 1u : 0u) << c.what << "\n" << allLines(log);
		if (c.logged)
		{
			EXPECT_EQ(linesWith(log, {"Warning", c.logged, "go over TCP"}), 1u) << c.what << "\n" << allLines(log);
		}
	}
}

TEST(NdiShared, ASenderThatBreaksTheRulesIsCutOffOrHeardOverTcp)
{
	enum class Outcome
	{
		CutOff,    // the receiver closes the connection
		FallsBack, // the receiver says stop, and a picture over TCP still arrives
	};
	struct Case
	{
		const char *what;
		bool receiverShares;
		std::function<void(FakeSender &)> script;
		Outcome outcome;
		const char *logged;
	};
	auto memfd = [](unsigned seals, off_t size)
	{
		int fd = memfd_create("fake-ring", MFD_CLOEXEC | MFD_ALLOW_SEALING);
		EXPECT_EQ(ftruncate(fd, size), 0);
		if (seals)
		{
			EXPECT_EQ(fcntl(fd, F_ADD_SEALS, seals), 0);
		}
		return fd;
	};
	const std::vector<Case> cases = {
	    {"a pipe for a ring", true,
	     [](FakeSender &fake)
	     {
		     int pipeFds[2];
		     ASSERT_EQ(pipe2(pipeFds, O_CLOEXEC), 0);
		     fake.offer(pipeFds[0], 6, 4096);
		     close(pipeFds[0]);
		     close(pipeFds[1]);
	     },
	     Outcome::FallsBack, "not a memfd"},
	    {"a memfd that may shrink", true,
	     [&](FakeSender &fake)
	     {
		     int fd = memfd(0, 6 * 4096);
		     fake.offer(fd, 6, 4096);
		     close(fd);
	     },
	     Outcome::FallsBack, "not sealed against shrinking"},
	    {"a memfd shorter than the ring", true,
	     [&](FakeSender &fake)
	     {
		     int fd = memfd(F_SEAL_SHRINK | F_SEAL_GROW, 4096);
		     fake.offer(fd, 6, 4096);
		     close(fd);
	     },
	     Outcome::FallsBack, "holds 4096 bytes, the ring needs 24576"},
	    {"a ring under another token", true,
	     [&](FakeSender &fake)
	     {
		     int fd = memfd(F_SEAL_SHRINK, 6 * 4096);
		     fake.offer(fd, 6, 4096, false);
		     close(fd);
	     },
	     Outcome::FallsBack, "another token"},
	    {"a ring announced but never passed", true, [](FakeSender &fake) { fake.offer(-1, 6, 4096); },
	     Outcome::FallsBack, "no ring arrived"},
	    {"a ring of too many slots", true,
	     [](FakeSender &fake)
	     {
		     zelndi::SharedRingMessage ring;
		     ring.slotCount = zelndi::kMaxRingSlots + 1;
		     ring.slotBytes = 4096;
		     fake.send(zelndi::encodeSharedRing(ring));
	     },
	     Outcome::CutOff, "out of range"},
	    {"a slot beyond the ring", true,
	     [](FakeSender &fake)
	     {
		     fake.offerGoodRing(6, kSmallPictureBytes);
		     fake.send(zelndi::encodeVideoInSlot(smallPicture(0), 128, {0, 6}));
	     },
	     Outcome::CutOff, "slot 6 is not in the ring of 6"},
	    {"a picture larger than its slot", true,
	     [](FakeSender &fake)
	     {
		     fake.offerGoodRing(6, kSmallPictureBytes - 1);
		     fake.send(zelndi::encodeVideoInSlot(smallPicture(0), 128, {0, 0}));
	     },
	     Outcome::CutOff, "does not fit a slot"},
	    {"a ring offered unasked", false, [](FakeSender &fake) { fake.offer(-1, 6, 4096); }, Outcome::CutOff,
	     "unasked"},
	    {"a picture in a slot unasked", false,
	     [](FakeSender &fake) {
		     fake.send(zelndi::encodeVideoInSlot(smallPicture(0), 128, {0, 0}));
	     },
	     Outcome::CutOff, "unasked"},
	};
	for (const Case &c : cases)
	{
		zel_test::LogCapture log;
		FakeSender fake;
		Setting shares("ZEL_NDI_SHARED_MEMORY", c.receiverShares ? "1" : "0");
		ReceiverHandle receiver(nullptr, fake.url().c_str());
		ASSERT_TRUE(fake.accept(c.receiverShares)) << c.what;
		ASSERT_TRUE(receiver.await(NDIlib_FrameType_statusChange, kHangMs)) << c.what;
		c.script(fake);
		if (c.outcome == Outcome::CutOff)
		{
			EXPECT_TRUE(fake.cutOff()) << c.what;
			EXPECT_EQ(linesWith(log, {"Error: NDI receiver: closing the connection", c.logged}), 1u) << c.what << "\n"
			                                                                                         << allLines(log);
		}
		else
		{
			EXPECT_TRUE(fake.awaitMessage(MessageType::SharedStop)) << c.what;
			std::vector<uint8_t> rows(kSmallPictureBytes, 0x5A);
			fake.send(zelndi::encodeVideo(smallPicture(0), rows.data(), 128));
			NDIlib_VideoFrame v;
			ASSERT_TRUE(receiver.await(NDIlib_FrameType_video, kHangMs, &v)) << c.what;
			EXPECT_EQ(v.data[4000], 0x5A) << c.what;
			NDIlib_recv_free_video_v2(receiver.receiver, &v);
			EXPECT_EQ(linesWith(log, {"Error: NDI receiver: the shared memory offered by", c.logged, "over TCP"}), 1u)
			    << c.what << "\n"
			    << allLines(log);
		}
	}
}

// A receiver counts a picture its sender lost for it where it learns of it,
// not only as a gap before the next that comes: a picture in a slot of a
// ring it refused, and the frames a sender's goodbye says were numbered
// after the last that came.
TEST(NdiShared, AReceiverCountsLostPicturesAsSoonAsItLearnsOfThem)
{
	struct Case
	{
		const char *what;
		// Each picture that comes is captured before the next is sent, so
		// that the receiver's own queue drops none.
		std::function<void(FakeSender &, ReceiverHandle &)> script;
		int64_t arrived, lost;
		// How the end of the connection is captured: an interruption, or a
		// status change after a goodbye.
		NDIlib_FrameType end;
	};
	std::vector<uint8_t> rows(kSmallPictureBytes, 0x5A);
	const std::vector<Case> cases = {
	    {"a picture in a slot of a refused ring",
	     [&](FakeSender &fake, ReceiverHandle &receiver)
	     {
		     fake.send(zelndi::encodeVideo(smallPicture(0), rows.data(), 128));
		     ASSERT_TRUE(receiver.await(NDIlib_FrameType_video, kHangMs));
		     fake.offer(-1, 6, 4096);
		     ASSERT_TRUE(fake.awaitMessage(MessageType::SharedStop));
		     fake.send(zelndi::encodeVideoInSlot(smallPicture(1), 128, {0, 0}));
	     },
	     1, 1, NDIlib_FrameType_error},
	    {"a goodbye after the last picture",
	     [&](FakeSender &fake, ReceiverHandle &receiver)
	     {
		     fake.send(zelndi::encodeVideo(smallPicture(0), rows.data(), 128));
		     ASSERT_TRUE(receiver.await(NDIlib_FrameType_video, kHangMs));
		     fake.send(zelndi::encodeVideo(smallPicture(2), rows.data(), 128));
		     ASSERT_TRUE(receiver.await(NDIlib_FrameType_video, kHangMs));
		     fake.send(zelndi::encodeSenderBye({6, 0, 0}));
	     },
	     2, 4, NDIlib_FrameType_statusChange},
	};
	for (const Case &c : cases)
	{
		zel_test::LogCapture log;
		FakeSender fake;
		ReceiverHandle receiver(nullptr, fake.url().c_str());
		ASSERT_TRUE(fake.accept(true)) << c.what;
		ASSERT_TRUE(receiver.await(NDIlib_FrameType_statusChange, kHangMs)) << c.what;
		c.script(fake, receiver);
		// The connection ends: whatever came before is counted by then.
		close(fake.connection);
		fake.connection = -1;
		ASSERT_TRUE(receiver.await(c.end, kHangMs)) << c.what;
		NDIlib_RecvPerformance total, dropped;
		NDIlib_recv_get_performance(receiver.receiver, &total, &dropped);
		EXPECT_EQ(total.videoFrames, c.arrived) << c.what;
		EXPECT_EQ(dropped.videoFrames, c.lost) << c.what;
		EXPECT_EQ(linesWith(log, {"Error: NDI receiver: closing the connection"}), 0u) << c.what << "\n"
		                                                                               << allLines(log);
	}
}

// A sender that ends tells each receiver that reads it what it numbered for
// it: the frames that did not come are counted as lost there.
TEST(NdiShared, AnEndingSenderSaysWhatItNumbered)
{
	auto sender = std::make_unique<SenderHandle>(uniqueName("saying-goodbye"));
	FakeReceiver fake(sender->source()->urlAddress);
	ASSERT_TRUE(fake.greeted);
	ASSERT_TRUE(eventually([&] { return NDIlib_send_get_no_connections(sender->sender, 0) == 1; }, kHangMs));
	Picture picture(32, 24, 0);
	NDIlib_VideoFrame frame = picture.frame();
	for (int i = 0; i < 5; ++i)
		NDIlib_send_send_video_v2(sender->sender, &frame);
	NDIlib_MetadataFrame metadata = {0, 0, const_cast<char *>("<last/>")};
	NDIlib_send_send_metadata(sender->sender, &metadata);
	ASSERT_TRUE(fake.awaitMessage(MessageType::Metadata)) << "the fake read what was sent";
	sender.reset();
	MessageType type;
	std::vector<uint8_t> payload;
	while (fake.next(type, payload) && type != MessageType::SenderBye)
	{
	}
	ASSERT_EQ(type, MessageType::SenderBye);
	zelndi::SenderBye bye;
	std::string error;
	ASSERT_TRUE(zelndi::decodeSenderBye(payload.data(), payload.size(), bye, error)) << error;
	EXPECT_EQ(bye.nextVideo, 5u);
	EXPECT_EQ(bye.nextAudio, 0u);
	EXPECT_EQ(bye.nextMetadata, 1u);
	EXPECT_TRUE(fake.cutOff());
}

TEST(NdiShared, ASenderWritingIntoASlotAsItIsReadSpoilsOnlyThatPicture)
{
	zel_test::LogCapture log;
	FakeSender fake;
	ReceiverHandle receiver(nullptr, fake.url().c_str());
	ASSERT_TRUE(fake.accept(true));
	fake.offerGoodRing(1, kSmallPictureBytes);
	std::atomic<bool> stop{false};
	std::thread scribbler(
	    [&]
	    {
		    for (uint8_t value = 0; !stop; ++value)
			    memset(fake.ring->slot(0), value, kSmallPictureBytes);
	    });
	const int pictures = 200;
	int returned = 0;
	for (int i = 0; i < pictures; ++i)
	{
		fake.send(zelndi::encodeVideoInSlot(smallPicture(static_cast<uint64_t>(i)), 128, {0, 0}));
		if (!fake.awaitMessage(MessageType::SlotReturn))
			break;
		++returned;
	}
	stop = true;
	scribbler.join();
	EXPECT_EQ(returned, pictures);
	// A picture copied out of its slot has the slot returned before it is
	// queued and counted: the last return may come before the last count.
	NDIlib_RecvPerformance total = {}, dropped = {};
	eventually(
	    [&]
	    {
		    NDIlib_recv_get_performance(receiver.receiver, &total, &dropped);
		    return total.videoFrames >= pictures;
	    },
	    kHangMs);
	EXPECT_EQ(total.videoFrames, pictures);
	EXPECT_EQ(linesWith(log, {"Error"}), 0u) << allLines(log);
}

// The slots the receiver returns (any other message is passed over), in the
// order they come back: until `count` have come, or timeoutMs has passed.
std::vector<uint32_t> returnedSlots(const FakeSender &fake, size_t count, long timeoutMs = kHangMs)
{
	std::vector<uint32_t> slots;
	auto start = Clock::now();
	MessageType type;
	std::vector<uint8_t> payload;
	while (slots.size() < count && msSince(start) < timeoutMs)
		if (fake.next(type, payload, std::max(1L, timeoutMs - msSince(start))) && type == MessageType::SlotReturn)
		{
			zelndi::SlotPlace slot;
			std::string error;
			EXPECT_TRUE(zelndi::decodeSlotReturn(payload.data(), payload.size(), slot, error)) << error;
			EXPECT_EQ(slot.place, 0u);
			slots.push_back(slot.slot);
		}
	return slots;
}

// A picture is handed to the caller in its slot, which goes back when the
// frame is freed; while the caller holds half the slots that way, or its
// share of a sender's ring less the one for the picture on its way (had it
// every slot of its share, the sender would send the next pictures over TCP),
// pictures are copied out and their slots go back at once, so the sender
// keeps free slots however long the caller takes. A receiver destroyed with
// pictures in its slots still held lets them go without writing to a closed
// connection.
TEST(NdiShared, PicturesAreReadInTheirSlotsWhileHalfTheRingStaysWithTheSender)
{
	struct Case
	{
		uint32_t slots, inPlace;
	} cases[] = {{6, 3}, {8, kSlotsPerReceiver - 1}, {12, kSlotsPerReceiver - 1}};
	for (const Case &c : cases)
	{
		SCOPED_TRACE(std::to_string(c.slots) + " slots");
		zel_test::LogCapture log;
		auto fake = std::make_unique<FakeSender>();
		auto receiver = std::make_unique<ReceiverHandle>(nullptr, fake->url().c_str());
		ASSERT_TRUE(fake->accept(true));
		fake->offerGoodRing(c.slots, kSmallPictureBytes);
		// Each picture captured (and held) before the next comes: those past
		// the ones held in place came back as they arrived.
		const uint32_t sent = c.inPlace + 3;
		std::vector<NDIlib_VideoFrame> frames(sent);
		for (uint32_t slot = 0; slot < sent; ++slot)
		{
			memset(fake->ring->slot(slot), static_cast<int>(slot + 1), kSmallPictureBytes);
			fake->send(zelndi::encodeVideoInSlot(smallPicture(slot), 128, {0, slot}));
			ASSERT_TRUE(receiver->await(NDIlib_FrameType_video, kHangMs, &frames[slot]));
			std::vector<uint8_t> expected(kSmallPictureBytes, static_cast<uint8_t>(slot + 1));
			EXPECT_EQ(memcmp(frames[slot].data, expected.data(), expected.size()), 0) << "slot " << slot;
		}
		EXPECT_EQ(returnedSlots(*fake, 3), (std::vector<uint32_t>{c.inPlace, c.inPlace + 1, c.inPlace + 2}));
		// Captured is not freed: the held slots stay lent until then.
		EXPECT_TRUE(returnedSlots(*fake, 1, 200).empty());
		std::vector<uint32_t> expected = {1, 0};
		for (uint32_t slot = 2; slot < c.inPlace; ++slot)
			expected.push_back(slot);
		for (uint32_t slot : {1u, 0u})
			NDIlib_recv_free_video_v2(receiver->receiver, &frames[slot]);
		for (uint32_t slot = 2; slot < sent; ++slot)
			NDIlib_recv_free_video_v2(receiver->receiver, &frames[slot]);
		EXPECT_EQ(returnedSlots(*fake, c.inPlace), expected);

		// Held again, and left held when the receiver goes.
		fake->send(zelndi::encodeVideoInSlot(smallPicture(sent), 128, {0, 0}));
		ASSERT_TRUE(receiver->await(NDIlib_FrameType_video, kHangMs, &frames[0]));
		EXPECT_TRUE(returnedSlots(*fake, 1, 200).empty());
		fake.reset();
		receiver.reset();
		EXPECT_EQ(linesWith(log, {"Warning"}) + linesWith(log, {"Error"}), 0u) << allLines(log);
	}
}

// A picture the caller keeps (ZelNdi_recv_keep_video) is read in its slot for
// as long as it is kept, counts towards the half of the ring the caller may
// hold, and gives its slot back when it is freed; one kept when the receiver
// goes stays readable and is freed later without a word to the sender.
TEST(NdiShared, AKeptPictureHoldsItsSlotUntilFreedAndMayOutliveTheReceiver)
{
	zel_test::LogCapture log;
	auto fake = std::make_unique<FakeSender>();
	auto receiver = std::make_unique<ReceiverHandle>(nullptr, fake->url().c_str());
	ASSERT_TRUE(fake->accept(true));
	fake->offerGoodRing(6, kSmallPictureBytes);
	std::vector<ZelNdiKeptVideo *> kept;
	std::vector<const uint8_t *> rows;
	for (uint32_t slot = 0; slot < 3; ++slot)
	{
		memset(fake->ring->slot(slot), static_cast<int>(slot + 1), kSmallPictureBytes);
		fake->send(zelndi::encodeVideoInSlot(smallPicture(slot), 128, {0, slot}));
		NDIlib_VideoFrame frame;
		ASSERT_TRUE(receiver->await(NDIlib_FrameType_video, kHangMs, &frame));
		kept.push_back(ZelNdi_recv_keep_video(receiver->receiver, &frame));
		rows.push_back(frame.data);
		ASSERT_NE(kept.back(), nullptr);
		// Freed as a frame too: the receiver has nothing of it left to free.
		NDIlib_recv_free_video_v2(receiver->receiver, &frame);
		EXPECT_EQ(ZelNdi_recv_keep_video(receiver->receiver, &frame), nullptr) << "kept twice";
	}
	EXPECT_TRUE(returnedSlots(*fake, 1, 200).empty()) << "a kept picture's slot went back";
	// Half the ring is kept: the next picture is copied out at once.
	fake->send(zelndi::encodeVideoInSlot(smallPicture(3), 128, {0, 3}));
	EXPECT_EQ(returnedSlots(*fake, 1), (std::vector<uint32_t>{3}));
	ZelNdi_recv_free_kept_video(kept[1]);
	EXPECT_EQ(returnedSlots(*fake, 1), (std::vector<uint32_t>{1}));

	// The receiver goes with two pictures kept: their rows stay readable.
	NDIlib_VideoFrame copied;
	ASSERT_TRUE(receiver->await(NDIlib_FrameType_video, kHangMs, &copied));
	NDIlib_recv_free_video_v2(receiver->receiver, &copied);
	receiver.reset();
	fake.reset();
	for (size_t i : {0u, 2u})
	{
		std::vector<uint8_t> expected(kSmallPictureBytes, static_cast<uint8_t>(i + 1));
		EXPECT_EQ(memcmp(rows[i], expected.data(), expected.size()), 0) << "picture " << i;
		ZelNdi_recv_free_kept_video(kept[i]);
	}
	EXPECT_EQ(linesWith(log, {"Warning"}) + linesWith(log, {"Error"}), 0u) << allLines(log);
}

// When a connection ends (its sender goes, or its receiver), its ring goes
// with it: pictures still kept from it keep only their own pages, at the
// addresses they had and readable all along, also by a thread that reads
// them as it happens; nothing of the ring stays mapped. The slots here are
// not a whole number of pages, so two kept pictures share one.
TEST(NdiShared, KeptPicturesLetTheirRingGoWithTheConnection)
{
	constexpr uint32_t slotBytes = 10000;
	struct Case
	{
		const char *what;
		bool receiverGoes;
	} cases[] = {
	    {"the sender goes, the receiver stays", false},
	    {"the receiver goes", true},
	};
	for (const Case &c : cases)
	{
		SCOPED_TRACE(c.what);
		zel_test::LogCapture log;
		auto fake = std::make_unique<FakeSender>();
		auto receiver = std::make_unique<ReceiverHandle>(nullptr, fake->url().c_str());
		ASSERT_TRUE(fake->accept(true));
		fake->offerGoodRing(6, slotBytes);
		// Slots 0 and 1 kept, slot 2 freed at once.
		std::vector<ZelNdiKeptVideo *> kept;
		std::vector<const uint8_t *> rows;
		for (uint32_t slot = 0; slot < 3; ++slot)
		{
			memset(fake->ring->slot(slot), static_cast<int>(slot + 1), slotBytes);
			fake->send(zelndi::encodeVideoInSlot(smallPicture(slot), 128, {0, slot}));
			NDIlib_VideoFrame frame;
			ASSERT_TRUE(receiver->await(NDIlib_FrameType_video, kHangMs, &frame));
			if (slot < 2)
			{
				kept.push_back(ZelNdi_recv_keep_video(receiver->receiver, &frame));
				ASSERT_NE(kept.back(), nullptr);
				rows.push_back(frame.data);
			}
			NDIlib_recv_free_video_v2(receiver->receiver, &frame);
		}
		auto intact = [&](size_t i)
		{
			std::vector<uint8_t> expected(kSmallPictureBytes, static_cast<uint8_t>(i + 1));
			return memcmp(rows[i], expected.data(), expected.size()) == 0;
		};
		std::atomic<bool> reading{true};
		std::atomic<long> reads{0}, spoiled{0};
		std::thread reader(
		    [&]
		    {
			    while (reading)
			    {
				    for (size_t i : {0u, 1u})
					    spoiled += !intact(i);
				    ++reads;
			    }
		    });
		ASSERT_TRUE(eventually([&] { return reads > 0; }, kHangMs));

		if (c.receiverGoes)
			receiver.reset();
		fake.reset();
		EXPECT_TRUE(eventually([] { return ringMappings().count == 0; }, kHangMs))
		    << ringMappings().count << " ring mappings left";
		long readsThen = reads;
		EXPECT_TRUE(eventually([&] { return reads > readsThen; }, kHangMs));
		reading = false;
		reader.join();
		EXPECT_EQ(spoiled, 0) << "of " << reads << " reads";
		for (size_t i : {0u, 1u})
		{
			EXPECT_TRUE(intact(i)) << "picture " << i;
			ZelNdi_recv_free_kept_video(kept[i]);
		}
		receiver.reset();
		EXPECT_EQ(linesWith(log, {"Warning"}) + linesWith(log, {"Error"}), 0u) << allLines(log);
	}
}

// A receiver that holds its slots, stops reading until its socket is full,
// gives some slots back and reads again only at the end: pictures it lost
// in the queue, in slots and over TCP show as gaps, and the sender's owner
// is told of each.
TEST(NdiShared, TheOwnerIsToldOfEveryPictureASharingReceiverLost)
{
	SenderHandle sender(uniqueName("sharing-drops"));
	FakeReceiver fake(sender.source()->urlAddress);
	ASSERT_TRUE(fake.greeted);
	ASSERT_TRUE(eventually([&] { return NDIlib_send_get_no_connections(sender.sender, 0) == 1; }, kHangMs));
	// 2 MiB pictures, so that a few fill the connection's socket.
	Picture picture(1024, 512, 0);
	NDIlib_VideoFrame frame = picture.frame();
	int64_t sent = 0;
	auto send = [&]
	{
		NDIlib_send_send_video_v2(sender.sender, &frame);
		++sent;
	};

	// Read one by one (nothing is lost) until the ring has come and the
	// receiver holds all the slots it may.
	ASSERT_TRUE(fake.ask());
	std::vector<uint32_t> held;
	uint32_t slot = 0;
	for (int i = 0; i < 500 && held.size() < kSlotsPerReceiver; ++i)
	{
		send();
		FakeReceiver::Got got = fake.picture(slot);
		ASSERT_NE(got, FakeReceiver::Got::Nothing);
		if (got == FakeReceiver::Got::InSlot)
			held.push_back(slot);
	}
	ASSERT_EQ(held.size(), kSlotsPerReceiver);
	const int64_t readOneByOne = sent;
	// Unread, over TCP: the socket fills and the queue keeps the newest.
	for (int i = 0; i < 20; ++i)
		send();
	// Three slots back: the next pictures wait in them behind the full socket.
	for (int i = 0; i < 3; ++i)
		fake.send(zelndi::encodeSlotReturn({0, held[static_cast<size_t>(i)]}));
	for (int i = 0; i < 20; ++i)
		send();

	// Read the rest: every picture after the first ones came or is a gap.
	int64_t received = 0, missing = 0;
	uint64_t next = static_cast<uint64_t>(readOneByOne), last = static_cast<uint64_t>(sent - 1);
	bool sawLast = false;
	zelndi::MessageType type;
	std::vector<uint8_t> payload;
	while (!sawLast && fake.next(type, payload))
	{
		zelndi::VideoMessage video;
		std::string error;
		zelndi::SlotPlace where;
		if (!(type == MessageType::Video && zelndi::decodeVideo(payload.data(), payload.size(), video, error)) &&
		    !(type == MessageType::VideoInSlot &&
		      zelndi::decodeVideoInSlot(payload.data(), payload.size(), video, where, error)))
			continue;
		slot = where.slot;
		ASSERT_GE(video.sequence, next) << "out of order";
		missing += static_cast<int64_t>(video.sequence - next);
		++received;
		next = video.sequence + 1;
		sawLast = video.sequence == last;
	}
	ASSERT_TRUE(sawLast) << received << " pictures read, " << missing << " missing";
	NDIlib_RecvPerformance dropped = {};
	ZelNdi_send_take_dropped(sender.sender, &dropped);
	EXPECT_EQ(dropped.videoFrames, missing);
	EXPECT_EQ(sent - readOneByOne, received + dropped.videoFrames);
	EXPECT_GT(dropped.videoFrames, 0) << "nothing was lost";
}

// Pictures queued in their slots for a receiver whose socket is full, when
// the sender lets go of its slots: each way of letting go counts every
// picture queued and not sent, so that every picture numbered for the
// receiver either comes or is counted, and the picture that meets it goes
// over TCP instead.
TEST(NdiShared, PicturesASenderLetsGoOfInTheirSlotsAreCounted)
{
	enum class LetGo
	{
		StopMessage,
		RingNotMade,
		RingNotPassed,
	};
	struct Case
	{
		const char *what;
		LetGo how;
	} cases[] = {
	    {"the receiver says it stops sharing", LetGo::StopMessage},
	    {"the sender's own ring can't be made", LetGo::RingNotMade},
	    {"the sender's own ring can't be passed on", LetGo::RingNotPassed},
	};
	for (const Case &c : cases)
	{
		SCOPED_TRACE(c.what);
		// upstream (fake) -> relay's receiver -> relay's sender -> fake
		FakeSender upstream;
		ReceiverHandle relayIn(nullptr, upstream.url().c_str());
		ASSERT_TRUE(upstream.accept(true));
		upstream.offerGoodRing(6, kSmallPictureBytes);
		SenderHandle relayOut(uniqueName("letting-go"));
		FakeReceiver fake(relayOut.source()->urlAddress);
		ASSERT_TRUE(fake.greeted);
		ASSERT_TRUE(eventually([&] { return NDIlib_send_get_no_connections(relayOut.sender, 0) == 1; }, kHangMs));
		uint64_t sent = 0;

		// Unread 2 MiB pictures over TCP fill its socket; then it asks for
		// shared memory (the tally after the request tells when the sender
		// has heard it).
		Picture big(1024, 512, 0);
		NDIlib_VideoFrame bigFrame = big.frame();
		for (int i = 0; i < 20; ++i, ++sent)
			NDIlib_send_send_video_v2(relayOut.sender, &bigFrame);
		ASSERT_TRUE(fake.ask());
		fake.send(zelndi::encodeTally({true, false}));
		NDIlib_Tally tally = {};
		ASSERT_TRUE(eventually(
		    [&]
		    {
			    NDIlib_send_get_tally(relayOut.sender, &tally, 0);
			    return tally.onProgram;
		    },
		    kHangMs));
		// Three pictures received in their slots are sent on in them: they
		// wait behind the full socket.
		for (uint32_t slot = 0; slot < 3; ++slot, ++sent)
		{
			upstream.send(zelndi::encodeVideoInSlot(smallPicture(slot), 128, {0, slot}));
			NDIlib_VideoFrame frame;
			ASSERT_TRUE(relayIn.await(NDIlib_FrameType_video, kHangMs, &frame));
			NDIlib_send_send_video_v2(relayOut.sender, &frame);
			NDIlib_recv_free_video_v2(relayIn.receiver, &frame);
		}

		std::optional<Setting> failing;
		if (c.how == LetGo::StopMessage)
			fake.send(zelndi::encodeSharedStop());
		else if (c.how == LetGo::RingNotMade)
			failing.emplace("ZEL_TEST_NDI_FAIL", "memfd");
		else
			fake.closeRendezvous();

		// Pictures of the sender's own, one at a time, until one comes over
		// TCP; the fake reads everything meanwhile.
		int64_t received = 0, missing = 0;
		uint64_t next = 0;
		bool overTcp = false;
		Picture own(32, 24, 1);
		NDIlib_VideoFrame ownFrame = own.frame();
		for (auto start = Clock::now(); !overTcp && msSince(start) < kHangMs;)
		{
			uint64_t mine = sent++;
			NDIlib_send_send_video_v2(relayOut.sender, &ownFrame);
			MessageType type;
			std::vector<uint8_t> payload;
			while (next <= mine && fake.next(type, payload, 2000))
			{
				zelndi::VideoMessage video;
				zelndi::SlotPlace where;
				std::string error;
				bool tcp =
				    type == MessageType::Video && zelndi::decodeVideo(payload.data(), payload.size(), video, error);
				if (!tcp && !(type == MessageType::VideoInSlot &&
				              zelndi::decodeVideoInSlot(payload.data(), payload.size(), video, where, error)))
					continue;
				ASSERT_GE(video.sequence, next) << "out of order";
				missing += static_cast<int64_t>(video.sequence - next);
				++received;
				next = video.sequence + 1;
				overTcp = tcp && video.sequence == mine;
			}
		}
		ASSERT_TRUE(overTcp) << "no picture came over TCP after the slots went";
		NDIlib_RecvPerformance dropped = {};
		ZelNdi_send_take_dropped(relayOut.sender, &dropped);
		EXPECT_EQ(dropped.videoFrames, missing) << received << " pictures came";
		EXPECT_EQ(static_cast<int64_t>(sent), received + dropped.videoFrames);
	}
}

TEST(NdiShared, AReceiverThatBreaksTheRulesIsCutOffOrServedOverTcpWhileOthersKeepUp)
{
	enum class Outcome
	{
		CutOff,  // the sender closes the connection
		OverTcp, // pictures still come, over TCP
	};
	// A script gets the fake and a way to send one picture (which the good
	// receiver beside it must get intact); false when it did not go as planned.
	using Script = std::function<bool(FakeReceiver &, const std::function<bool()> &)>;
	struct Case
	{
		const char *what;
		Script script;
		Outcome outcome;
		const char *logged;
	};
	const std::vector<Case> cases = {
	    {"returns a slot that no ring has",
	     [&](FakeReceiver &fake, const std::function<bool()> &sendPicture)
	     {
		     uint32_t slot = 0;
		     bool shared = sharedPicture(fake, sendPicture, slot);
		     fake.send(zelndi::encodeSlotReturn({0, zelndi::kMaxRingSlots + 3}));
		     return shared;
	     },
	     Outcome::CutOff, "it returned shared slot 19 of place 0, which no ring has"},
	    {"returns a slot of a place that no receiver has",
	     [&](FakeReceiver &fake, const std::function<bool()> &sendPicture)
	     {
		     uint32_t slot = 0;
		     bool shared = sharedPicture(fake, sendPicture, slot);
		     fake.send(zelndi::encodeSlotReturn({zelndi::kRingPlaces + 1, 0}));
		     return shared;
	     },
	     Outcome::CutOff, "it returned shared slot 0 of place 5, which no ring has"},
	    {"asks twice", [](FakeReceiver &fake, const std::function<bool()> &) { return fake.ask() && fake.ask(); },
	     Outcome::CutOff, "asked for shared memory twice"},
	    {"names a rendezvous of another kind",
	     [](FakeReceiver &fake, const std::function<bool()> &)
	     {
		     fake.send(zelndi::encodeSharedRequest("/run/user/0/bus"));
		     return true;
	     },
	     Outcome::CutOff, "not one of this library's"},
	    {"names a rendezvous where nobody listens",
	     [](FakeReceiver &fake, const std::function<bool()> &)
	     {
		     fake.send(zelndi::encodeSharedRequest("zel-ndi-00000000000000000000000000000000"));
		     return true;
	     },
	     Outcome::OverTcp, "nobody listens at its rendezvous"},
	    {"keeps every slot",
	     [&](FakeReceiver &fake, const std::function<bool()> &sendPicture)
	     {
		     uint32_t slot = 0;
		     if (!sharedPicture(fake, sendPicture, slot))
			     return false;
		     // Until the slots are gone the pictures come in them; after that
		     // over TCP, and after a while the sender says so.
		     int inSlots = 1;
		     FakeReceiver::Got got = FakeReceiver::Got::InSlot;
		     for (int i = 0; i < 20 && got == FakeReceiver::Got::InSlot; ++i)
		     {
			     if (!sendPicture())
				     return false;
			     got = fake.picture(slot);
			     inSlots += got == FakeReceiver::Got::InSlot;
		     }
		     return got == FakeReceiver::Got::OverTcp && inSlots == static_cast<int>(kSlotsPerReceiver);
	     },
	     Outcome::OverTcp, "has kept every shared slot for over 2 s"},
	    {"gives its ring up",
	     [&](FakeReceiver &fake, const std::function<bool()> &sendPicture)
	     {
		     uint32_t slot = 0;
		     bool shared = sharedPicture(fake, sendPicture, slot);
		     fake.send(zelndi::encodeSharedStop());
		     return shared;
	     },
	     Outcome::OverTcp, nullptr},
	    {"gives its ring up, then returns the slot it held",
	     [&](FakeReceiver &fake, const std::function<bool()> &sendPicture)
	     {
		     // As a receiver that refuses a ring does: the pictures it holds
		     // of its other rings still go back when they are freed.
		     uint32_t slot = 0;
		     bool shared = sharedPicture(fake, sendPicture, slot);
		     fake.send(zelndi::encodeSharedStop());
		     fake.send(zelndi::encodeSlotReturn({0, slot}));
		     return shared;
	     },
	     Outcome::OverTcp, nullptr},
	};
	for (const Case &c : cases)
	{
		zel_test::LogCapture log;
		BesideAGoodReceiver s("strict");
		ASSERT_TRUE(s.connect()) << c.what;
		FakeReceiver &fake = *s.fake;
		auto sendPicture = [&] { return s.sendPicture(); };
		EXPECT_TRUE(c.script(fake, sendPicture)) << c.what;
		if (c.outcome == Outcome::CutOff)
			EXPECT_TRUE(fake.cutOff()) << c.what;
		else
		{
			// Once the sender has read what the script sent, pictures keep
			// coming, over TCP: one in a bounded number.
			EXPECT_TRUE(s.senderHasRead()) << c.what;
			bool overTcp = false;
			uint32_t slot;
			for (int i = 0; i < 20 && !overTcp; ++i)
				overTcp = sendPicture() && fake.picture(slot, 1000) == FakeReceiver::Got::OverTcp;
			EXPECT_TRUE(overTcp) << c.what;
		}
		if (c.logged)
		{
			// The sender tells once; a stalled receiver only after a while,
			// with pictures still being sent.
			for (auto start = Clock::now(); !linesWith(log, {"NDI sender", c.logged}) && msSince(start) < kHangMs;)
			{
				EXPECT_TRUE(sendPicture()) << c.what;
				std::this_thread::sleep_for(std::chrono::milliseconds(50));
			}
			EXPECT_EQ(linesWith(log, {"NDI sender", c.logged}), 1u) << c.what << "\n" << allLines(log);
		}
		// The good receiver had every picture; it still gets them through
		// its ring.
		for (int i = 0; i < 10; ++i)
			EXPECT_TRUE(sendPicture()) << c.what;
		NDIlib_RecvPerformance total, dropped;
		NDIlib_recv_get_performance(s.good.receiver, &total, &dropped);
		EXPECT_EQ(total.videoFrames, s.sent) << c.what;
		EXPECT_EQ(dropped.videoFrames, 0) << c.what;
	}
}

// A picture received through shared memory and sent on unchanged is not
// copied: the receivers of this host get it in the slot it came in (its ring
// passed on to them in a place of its own), and its slot goes back to where it
// came from only once the last of them has returned it. A receiver that
// leaves holding it may still be reading it: its slot is never returned. Two
// receivers of one sender share its ring, which it writes each picture into
// once.
// A return of a slot the receiver does not hold crosses what the sender did
// meanwhile (let go of its slots as the connection ended, gave the place
// another ring): it is passed over and counted in a debug line, and the
// connection goes on through shared memory.
TEST(NdiShared, AStaleOrDoubledSlotReturnIsPassedOverAndTheConnectionKept)
{
	// The fake returns the slots `before` before it asks for shared memory,
	// then gets a picture in a slot and returns the slots `after`, among them
	// the one it holds (kHeld) once: every other return is stale.
	constexpr uint32_t kHeld = ~0u;
	struct Case
	{
		const char *what;
		std::vector<zelndi::SlotPlace> before, after;
	};
	const Case cases[] = {
	    {"returns a slot twice", {}, {{0, kHeld}, {0, kHeld}}},
	    {"returns a slot before it has a ring", {{0, 0}}, {{0, kHeld}}},
	    {"returns a slot past the end of its ring (one of a larger ring before)",
	     {},
	     {{0, kHeld}, {0, zelndi::kMaxRingSlots - 1}}},
	    {"returns slots of a place it was given no ring for",
	     {},
	     {{zelndi::kRingPlaces - 1, 0}, {0, kHeld}, {zelndi::kRingPlaces - 1, 1}}},
	};
	ZelSetDebugEnabled(true);
	for (const Case &c : cases)
	{
		zel_test::LogCapture log;
		BesideAGoodReceiver s("stale-returns");
		ASSERT_TRUE(s.connect()) << c.what;
		for (zelndi::SlotPlace where : c.before)
			s.fake->send(zelndi::encodeSlotReturn(where));
		uint32_t held = 0;
		ASSERT_TRUE(sharedPicture(
		    *s.fake, [&] { return s.sendPicture(); }, held))
		    << c.what;
		for (zelndi::SlotPlace where : c.after)
			s.fake->send(zelndi::encodeSlotReturn({where.place, where.slot == kHeld ? held : where.slot}));
		const size_t stale = c.before.size() + c.after.size() - 1;
		// The sender has read past the stale returns and kept the fake,
		// which is still served in its slots.
		EXPECT_TRUE(s.senderHasRead()) << c.what;
		EXPECT_EQ(NDIlib_send_get_no_connections(s.sender.sender, 0), 2) << c.what;
		uint32_t slot = 0;
		EXPECT_TRUE(s.sendPicture()) << c.what;
		EXPECT_EQ(s.fake->picture(slot), FakeReceiver::Got::InSlot) << c.what;
		EXPECT_EQ(linesWith(log, {"NDI sender", "which it does not hold; passed over"}), stale) << c.what << "\n"
		                                                                                        << allLines(log);
		EXPECT_EQ(linesWith(log, {"passed over (" + std::to_string(stale) + " such returns on this connection)"}), 1u)
		    << c.what << "\n"
		    << allLines(log);
		EXPECT_EQ(linesWith(log, {"Error"}), 0u) << c.what << "\n" << allLines(log);
	}
	ZelSetDebugEnabled(false);
}

TEST(NdiShared, APictureSentOnUnchangedStaysInItsSlotUntilEveryReaderLetsItGo)
{
	zel_test::LogCapture log;
	// upstream (fake) -> relay's receiver -> relay's sender -> two downstream fakes
	FakeSender upstream;
	ReceiverHandle relayIn(nullptr, upstream.url().c_str());
	ASSERT_TRUE(upstream.accept(true));
	upstream.offerGoodRing(6, kSmallPictureBytes);
	SenderHandle relayOut(uniqueName("pass-on"));
	auto first = std::make_unique<FakeReceiver>(relayOut.source()->urlAddress);
	FakeReceiver second(relayOut.source()->urlAddress);
	ASSERT_TRUE(first->greeted && second.greeted);
	ASSERT_TRUE(eventually([&] { return NDIlib_send_get_no_connections(relayOut.sender, 0) == 2; }, kHangMs));
	ASSERT_TRUE(first->ask() && second.ask());

	// Passes upstream slot `slot` on through the relay; true when both
	// downstream fakes got it in a passed ring (not the relay's own), with
	// the upstream bytes, at the slot it had upstream. Each fake reads its
	// picture however it came, so that none is left for the next call; where
	// not both got it in a passed ring, a fake that holds a slot returns it.
	uint64_t sequence = 0;
	auto passOn = [&](uint32_t slot, uint8_t value, std::vector<zelndi::SlotPlace> &got)
	{
		memset(upstream.ring->slot(slot), value, kSmallPictureBytes);
		upstream.send(zelndi::encodeVideoInSlot(smallPicture(sequence++), 128, {0, slot}));
		NDIlib_VideoFrame frame;
		if (!relayIn.await(NDIlib_FrameType_video, kHangMs, &frame))
			return false;
		NDIlib_send_send_video_v2(relayOut.sender, &frame);
		NDIlib_recv_free_video_v2(relayIn.receiver, &frame);
		got.clear();
		bool passed = true;
		std::vector<std::pair<FakeReceiver *, zelndi::SlotPlace>> held;
		for (FakeReceiver *fake : {first.get(), &second})
		{
			uint32_t at = 0, place = 0;
			FakeReceiver::Got how = fake->picture(at, kHangMs, &place);
			if (how == FakeReceiver::Got::InSlot)
				held.emplace_back(fake, zelndi::SlotPlace{place, at});
			if (how != FakeReceiver::Got::InSlot || place == 0 || !fake->rings[place])
			{
				passed = false;
				continue;
			}
			std::string error;
			const uint8_t *rows = fake->rings[place]->view(at, kSmallPictureBytes, error);
			std::vector<uint8_t> expected(kSmallPictureBytes, value);
			EXPECT_TRUE(rows && memcmp(rows, expected.data(), expected.size()) == 0) << error;
			EXPECT_EQ(at, slot);
			got.push_back({place, at});
		}
		if (!passed)
			for (auto &[fake, where] : held)
				fake->send(zelndi::encodeSlotReturn(where));
		return passed;
	};
	// The first pictures may come over TCP or in the relay's ring, before
	// the relay has heard the fakes ask; they are returned at once.
	std::vector<zelndi::SlotPlace> got;
	uint32_t slot = 0;
	for (int i = 0; i < 100 && !passOn(slot, 1, got); ++i)
		returnedSlots(upstream, SIZE_MAX, 50);
	ASSERT_EQ(got.size(), 2u);
	EXPECT_TRUE(returnedSlots(upstream, 1, 300).empty()) << "the slot went back while two readers hold it";
	first->send(zelndi::encodeSlotReturn(got[0]));
	EXPECT_TRUE(returnedSlots(upstream, 1, 300).empty()) << "the slot went back while one reader holds it";
	second.send(zelndi::encodeSlotReturn(got[1]));
	EXPECT_EQ(returnedSlots(upstream, 1), (std::vector<uint32_t>{slot}));

	// A reader that leaves without returning it: the slot stays upstream's
	// reader's (never returned); the other reader's return changes nothing.
	slot = 1;
	ASSERT_TRUE(passOn(slot, 2, got));
	second.send(zelndi::encodeSlotReturn(got[1]));
	first.reset();
	ASSERT_TRUE(eventually([&] { return NDIlib_send_get_no_connections(relayOut.sender, 0) == 1; }, kHangMs));
	EXPECT_TRUE(returnedSlots(upstream, 1, 500).empty()) << "a slot a departed reader may still read went back";

	NDIlib_RecvPerformance total, dropped;
	NDIlib_recv_get_performance(relayIn.receiver, &total, &dropped);
	EXPECT_EQ(dropped.videoFrames, 0);
	EXPECT_EQ(linesWith(log, {"Warning"}) + linesWith(log, {"Error"}), 0u) << allLines(log);
}

// A received ring that takes the place of another is a ring of its own to
// the receivers it is passed on to, wherever it lies in memory (a ring made
// after another went may lie where it lay): they read each picture in the
// ring it came in, never in one that went. The upstream sender here makes its
// ring anew before every picture. A ring that went upstream is let go
// downstream too: the place it was passed on in is emptied once its
// pictures are back there.
TEST(NdiShared, APictureSentOnUnchangedIsReadInTheRingItCameInThoughRingsComeAndGo)
{
	zel_test::LogCapture log;
	FakeSender upstream;
	ReceiverHandle relayIn(nullptr, upstream.url().c_str());
	ASSERT_TRUE(upstream.accept(true));
	SenderHandle relayOut(uniqueName("rings-anew"));
	FakeReceiver downstream(relayOut.source()->urlAddress);
	ASSERT_TRUE(downstream.greeted);
	ASSERT_TRUE(eventually([&] { return NDIlib_send_get_no_connections(relayOut.sender, 0) == 1; }, kHangMs));
	ASSERT_TRUE(downstream.ask());

	// A picture of `value` in slot 0 of a new upstream ring, passed on
	// through the relay: where it came downstream (a slot of a passed ring,
	// else nothing) and what it read there. Every slot goes back at once.
	uint64_t sequence = 0;
	struct Came
	{
		bool inPassedRing = false;
		std::vector<uint8_t> bytes;
	};
	auto passOn = [&](uint8_t value, bool newRing = true)
	{
		Came came;
		if (newRing)
			upstream.offerGoodRing(2, kSmallPictureBytes);
		memset(upstream.ring->slot(0), value, kSmallPictureBytes);
		upstream.send(zelndi::encodeVideoInSlot(smallPicture(sequence++), 128, {0, 0}));
		NDIlib_VideoFrame frame;
		if (!relayIn.await(NDIlib_FrameType_video, kHangMs, &frame))
			return came;
		NDIlib_send_send_video_v2(relayOut.sender, &frame);
		NDIlib_recv_free_video_v2(relayIn.receiver, &frame);
		uint32_t at = 0, place = 0;
		FakeReceiver::Got how = downstream.picture(at, kHangMs, &place);
		if (how == FakeReceiver::Got::InSlot)
		{
			if (place != 0 && downstream.rings[place])
			{
				std::string error;
				const uint8_t *rows = downstream.rings[place]->view(at, kSmallPictureBytes, error);
				EXPECT_TRUE(rows) << error;
				came.inPassedRing = rows != nullptr;
				if (rows)
					came.bytes.assign(rows, rows + kSmallPictureBytes);
			}
			downstream.send(zelndi::encodeSlotReturn({place, at}));
		}
		EXPECT_EQ(returnedSlots(upstream, 1), (std::vector<uint32_t>{0}));
		return came;
	};
	// The first pictures may come over TCP or in the relay's ring, before
	// the relay has heard the fake ask.
	uint8_t value = 1;
	for (int i = 0; i < 100 && !passOn(value).inPassedRing; ++i)
		++value;
	for (int ring = 0; ring < 12; ++ring)
	{
		++value;
		Came came = passOn(value);
		ASSERT_TRUE(came.inPassedRing) << "ring " << ring << ": the picture did not come in a passed ring";
		EXPECT_EQ(came.bytes, std::vector<uint8_t>(kSmallPictureBytes, value))
		    << "ring " << ring << ": the picture was read in a ring that went";
	}
	// One more picture in the last ring: the downstream receiver maps that
	// ring alone of the upstream's (the others' places hold the empty ring).
	ASSERT_TRUE(passOn(++value, false).inPassedRing);
	int upstreamRings = 0;
	for (auto &ring : downstream.rings)
		upstreamRings += ring && ring->slotCount == 2;
	EXPECT_EQ(upstreamRings, 1) << "the downstream receiver maps rings that went upstream";
	EXPECT_EQ(linesWith(log, {"Warning"}) + linesWith(log, {"Error"}), 0u) << allLines(log);
}

TEST(NdiShared, ReceiversOfOneSenderShareItsRing)
{
	SenderHandle sender(uniqueName("one-ring"));
	const RingMappings before = ringMappings();
	ReceiverHandle a(sender.source()), b(sender.source());
	ASSERT_TRUE(a.await(NDIlib_FrameType_statusChange, kHangMs) && b.await(NDIlib_FrameType_statusChange, kHangMs));
	// The sender's ring, and each receiver's view of it.
	const uint64_t ring = ringBytes(32 * 24 * 4);
	uint32_t sent = 0;
	bool both = false;
	for (int i = 0; i < 500 && !both; ++i)
	{
		Picture picture(32, 24, sent++);
		NDIlib_VideoFrame frame = picture.frame();
		NDIlib_send_send_video_v2(sender.sender, &frame);
		for (ReceiverHandle *r : {&a, &b})
		{
			NDIlib_VideoFrame got;
			ASSERT_TRUE(r->await(NDIlib_FrameType_video, kHangMs, &got));
			EXPECT_TRUE(picture.matches(got));
			NDIlib_recv_free_video_v2(r->receiver, &got);
		}
		both = ringMappings() == RingMappings{before.count + 3, before.bytes + 3 * ring};
		std::this_thread::sleep_for(std::chrono::milliseconds(2));
	}
	EXPECT_TRUE(both) << ringMappings().count << " ring mappings";
}

// A slot of the sender's ring lent to a receiver that left without returning
// it is never written again (that receiver may still be reading it); once two
// are lost so, the ring is replaced.
TEST(NdiShared, ASlotLentToAReceiverThatLeftIsNeverWrittenAgain)
{
	zel_test::LogCapture log;
	SenderHandle sender(uniqueName("lost-slot"));
	FakeReceiver stays(sender.source()->urlAddress);
	ASSERT_TRUE(stays.greeted && stays.ask());
	uint32_t sent = 0;
	// Sends a picture; the slot `stays` got it in (returned at once), or -1.
	auto next = [&](FakeReceiver *leaves, uint32_t *leftWith)
	{
		Picture picture(32, 24, sent++);
		NDIlib_VideoFrame frame = picture.frame();
		NDIlib_send_send_video_v2(sender.sender, &frame);
		uint32_t slot = 0;
		bool leavingHasIt = !leaves || leaves->picture(*leftWith) == FakeReceiver::Got::InSlot;
		bool staysHasIt = stays.picture(slot) == FakeReceiver::Got::InSlot;
		if (staysHasIt)
			stays.send(zelndi::encodeSlotReturn({0, slot}));
		// (Slots come back while pictures go: one may come over TCP.)
		if (staysHasIt && leavingHasIt)
			return static_cast<int>(slot);
		if (leaves && leavingHasIt)
			leaves->send(zelndi::encodeSlotReturn({0, *leftWith}));
		// The sender is given a moment to take the returns in.
		std::this_thread::sleep_for(std::chrono::milliseconds(1));
		return -1;
	};
	for (auto start = Clock::now(); msSince(start) < 10000 && next(nullptr, nullptr) < 0;)
		;
	std::vector<uint32_t> lost;
	for (int round = 0; round < 2; ++round)
	{
		auto leaves = std::make_unique<FakeReceiver>(sender.source()->urlAddress);
		ASSERT_TRUE(leaves->greeted && leaves->ask());
		ASSERT_TRUE(eventually([&] { return NDIlib_send_get_no_connections(sender.sender, 0) == 2; }, kHangMs));
		uint32_t held = 0;
		int shared = -1;
		for (auto start = Clock::now(); msSince(start) < 10000 && shared < 0;)
			shared = next(leaves.get(), &held);
		ASSERT_GE(shared, 0);
		ASSERT_EQ(static_cast<uint32_t>(shared), held);
		lost.push_back(held);
		leaves.reset();
		ASSERT_TRUE(eventually([&] { return NDIlib_send_get_no_connections(sender.sender, 0) == 1; }, kHangMs));
		// The ring's lowest free slot is taken each time: never a lost one
		// (until the ring is replaced after the second).
		auto start = Clock::now();
		for (int inSlots = 0; round == 0 && inSlots < 10;)
		{
			ASSERT_LT(msSince(start), 10000);
			int slot = next(nullptr, nullptr);
			inSlots += slot >= 0;
			EXPECT_EQ(std::count(lost.begin(), lost.end(), static_cast<uint32_t>(slot)), 0) << "slot " << slot;
		}
	}
	// A new ring: the lowest slot is in use again.
	int slot = -1;
	for (auto start = Clock::now(); msSince(start) < 10000 && slot != 0;)
		slot = next(nullptr, nullptr);
	EXPECT_EQ(slot, 0);
	EXPECT_EQ(linesWith(log, {"Warning"}) + linesWith(log, {"Error"}), 0u) << allLines(log);
}

// The rings this process maps in one mode (a sender maps its own writable,
// "rw-s"; a receiver's views are read-only, "r--s"), with their resident
// bytes, the address ranges they take, and how many times each ring (by the
// inode of its memfd) is mapped.
struct MappedRings
{
	int count = 0;
	uint64_t bytes = 0, resident = 0;
	std::vector<std::pair<uintptr_t, uintptr_t>> ranges;
	std::map<unsigned long, int> inodes;
	bool holds(const void *address) const
	{
		auto at = reinterpret_cast<uintptr_t>(address);
		return std::any_of(ranges.begin(), ranges.end(), [&](auto &r) { return r.first <= at && at < r.second; });
	}
};
MappedRings mappedRings(const char *wantedMode)
{
	MappedRings rings;
	std::ifstream smaps("/proc/self/smaps");
	std::string line;
	bool inRing = false;
	while (std::getline(smaps, line))
	{
		unsigned long long from = 0, to = 0;
		unsigned long inode = 0;
		char mode[5] = {};
		if (sscanf(line.c_str(), "%llx-%llx %4s %*x %*x:%*x %lu", &from, &to, mode, &inode) == 4)
		{
			inRing = line.find("/memfd:zel-ndi-ring") != std::string::npos && strcmp(mode, wantedMode) == 0;
			rings.count += inRing;
			rings.bytes += inRing ? to - from : 0;
			if (inRing)
			{
				rings.ranges.emplace_back(from, to);
				++rings.inodes[inode];
			}
		}
		unsigned long long kB = 0;
		if (inRing && sscanf(line.c_str(), "Rss: %llu kB", &kB) == 1)
			rings.resident += kB * 1024;
	}
	return rings;
}
MappedRings senderRings()
{
	return mappedRings("rw-s");
}
MappedRings receiverRings()
{
	return mappedRings("r--s");
}

// A ring grown in a burst (for larger pictures, for more receivers that
// wrote its extra slots, or filled while a receiver held its share of slots)
// keeps the burst's pages: once a calm stretch of pictures has needed less,
// the sender makes its ring anew at the size the stream needs, with only the
// slots it uses written.
TEST(NdiShared, ARingGrownInABurstGoesBackToWhatTheStreamNeeds)
{
	const uint64_t pageBytes = 4096, smallRing = ringBytes(32 * 24 * 4);
	struct Case
	{
		const char *burst;
		// Makes the burst; the good receiver takes every picture sent.
		std::function<void(SenderHandle &, ReceiverHandle &, uint32_t &)> make;
	};
	const Case cases[] = {
	    {"a larger picture",
	     [](SenderHandle &sender, ReceiverHandle &good, uint32_t &sent)
	     {
		     const uint64_t large = ringBytes(1920 * 1080 * 4);
		     for (auto start = Clock::now(); senderRings().bytes != large && msSince(start) < kHangMs;)
			     ASSERT_TRUE(roundTrip(sender, good, Picture(1920, 1080, sent++)));
		     ASSERT_EQ(senderRings().bytes, large);
	     }},
	    {"two more receivers",
	     [smallRing, pageBytes](SenderHandle &sender, ReceiverHandle &good, uint32_t &sent)
	     {
		     // Ten slots for three receivers, every slot written: each keeps
		     // three pictures in place in turn (the others free them), so
		     // that nine are held when the tenth is written. Every picture is
		     // freed by each in the end, so none is lost when two go.
		     ReceiverHandle more[2] = {ReceiverHandle(sender.source()), ReceiverHandle(sender.source())};
		     for (ReceiverHandle &r : more)
			     ASSERT_TRUE(r.await(NDIlib_FrameType_statusChange, kHangMs));
		     ReceiverHandle *const all[] = {&good, &more[0], &more[1]};
		     ReceiverHandle *const keepers[] = {&more[0], &more[1], &good};
		     std::vector<std::pair<ReceiverHandle *, NDIlib_VideoFrame>> kept;
		     auto sendToAll = [&](bool keep, uint32_t index)
		     {
			     Picture picture(32, 24, sent++);
			     NDIlib_VideoFrame frame = picture.frame();
			     NDIlib_send_send_video_v2(sender.sender, &frame);
			     for (ReceiverHandle *r : all)
			     {
				     NDIlib_VideoFrame got;
				     ASSERT_TRUE(r->await(NDIlib_FrameType_video, kHangMs, &got));
				     EXPECT_TRUE(picture.matches(got));
				     if (keep && index < 9 && keepers[index / 3] == r)
					     kept.emplace_back(r, got);
				     else
					     NDIlib_recv_free_video_v2(r->receiver, &got);
			     }
			     // Each receiver's share of slots kept free for the next.
			     for (ReceiverHandle *r : all)
				     ASSERT_TRUE(returnsTakenIn(sender, *r));
		     };
		     for (auto start = Clock::now(); senderRings().bytes != smallRing / 8 * 10 && msSince(start) < kHangMs;)
		     {
			     sendToAll(false, 0);
			     if (HasFatalFailure())
				     return;
		     }
		     ASSERT_EQ(senderRings().bytes, smallRing / 8 * 10);
		     for (uint32_t i = 0; i < 10 && !HasFatalFailure(); ++i)
			     sendToAll(true, i);
		     EXPECT_EQ(senderRings().resident, 10 * pageBytes);
		     for (auto &[r, frame] : kept)
			     NDIlib_recv_free_video_v2(r->receiver, &frame);
	     }},
	    {"receivers that held their pictures",
	     [](SenderHandle &sender, ReceiverHandle &good, uint32_t &sent)
	     {
		     // A receiver holds every slot it may, then the good one keeps
		     // its next pictures (those it may in their slots): the whole
		     // ring is written. (The stream's own slot or two, which depend
		     // on how soon the good receiver's returns come, would not tell.)
		     FakeReceiver holder(sender.source()->urlAddress);
		     ASSERT_TRUE(holder.greeted);
		     std::set<uint32_t> held;
		     uint32_t slot = 0;
		     ASSERT_TRUE(sharedPicture(
		         holder, [&] { return roundTrip(sender, good, Picture(32, 24, sent++)); }, slot));
		     held.insert(slot);
		     while (held.size() < kSlotsPerReceiver)
		     {
			     ASSERT_TRUE(roundTrip(sender, good, Picture(32, 24, sent++)));
			     ASSERT_EQ(holder.picture(slot), FakeReceiver::Got::InSlot);
			     held.insert(slot);
		     }
		     // The good receiver's returns so far taken in by the sender (its
		     // tally comes after them), so that it is sent its next pictures
		     // in slots.
		     NDIlib_Tally preview = {false, true};
		     NDIlib_recv_set_tally(good.receiver, &preview);
		     ASSERT_TRUE(eventually(
		         [&]
		         {
			         NDIlib_Tally tally = {};
			         NDIlib_send_get_tally(sender.sender, &tally, 0);
			         return tally.onPreview;
		         },
		         kHangMs));
		     std::vector<NDIlib_VideoFrame> kept;
		     for (size_t i = 0; i < kSlotsPerReceiver; ++i)
		     {
			     Picture picture(32, 24, sent++);
			     NDIlib_VideoFrame frame = picture.frame();
			     NDIlib_send_send_video_v2(sender.sender, &frame);
			     kept.emplace_back();
			     ASSERT_TRUE(good.await(NDIlib_FrameType_video, kHangMs, &kept.back()));
			     EXPECT_TRUE(picture.matches(kept.back()));
		     }
		     EXPECT_EQ(senderRings().resident, 8 * pageBytes);
		     // Every slot back before the holder goes, so that none is lost.
		     for (NDIlib_VideoFrame &frame : kept)
			     NDIlib_recv_free_video_v2(good.receiver, &frame);
		     for (uint32_t s : held)
			     holder.send(zelndi::encodeSlotReturn({0, s}));
		     holder.send(zelndi::encodeTally({true, false}));
		     ASSERT_TRUE(eventually(
		         [&]
		         {
			         NDIlib_Tally tally = {};
			         NDIlib_send_get_tally(sender.sender, &tally, 0);
			         return tally.onProgram;
		         },
		         kHangMs));
	     }},
	};
	for (const Case &c : cases)
	{
		SCOPED_TRACE(c.burst);
		SenderHandle sender(uniqueName("calm"));
		ReceiverHandle good(sender.source());
		ASSERT_TRUE(good.await(NDIlib_FrameType_statusChange, kHangMs));
		uint32_t sent = 0;
		ASSERT_TRUE(roundTripsUntilRings(sender, good, 32, 24, sent, ringMappings().count + 2,
		                                 ringMappings().bytes + 2 * smallRing));
		c.make(sender, good, sent);
		if (HasFatalFailure())
			return;
		ASSERT_TRUE(eventually([&] { return NDIlib_send_get_no_connections(sender.sender, 0) == 1; }, kHangMs));
		// The stream goes on with one receiver and small pictures, each back
		// and taken in by the sender before the next is sent (a flip of the
		// receiver's preview tally, sent after its return, tells when): one
		// slot is all it needs, however late the returns come on a busy
		// machine. (A stream whose returns came late would need up to the
		// receiver's share and one more; a ring with fewer than that many
		// written slots idle is kept, so such a stream would not tell.) A
		// calm stretch is a few hundred pictures; counted, not timed, as a
		// sanitizer on a loaded machine may take a minute for them.
		NDIlib_Tally now = {};
		NDIlib_send_get_tally(sender.sender, &now, 0);
		bool preview = now.onPreview;
		auto returnTakenIn = [&]
		{
			preview = !preview;
			NDIlib_Tally tally = {false, preview};
			NDIlib_recv_set_tally(good.receiver, &tally);
			return eventually(
			    [&]
			    {
				    NDIlib_Tally seen = {};
				    NDIlib_send_get_tally(sender.sender, &seen, 0);
				    return seen.onPreview == preview;
			    },
			    kHangMs);
		};
		MappedRings rings;
		for (int i = 0; i < 1000; ++i)
		{
			ASSERT_TRUE(roundTrip(sender, good, Picture(32, 24, sent++)));
			ASSERT_TRUE(returnTakenIn());
			rings = senderRings();
			if (rings.count == 1 && rings.bytes == smallRing && rings.resident <= pageBytes)
				break;
		}
		EXPECT_EQ(rings.count, 1);
		EXPECT_EQ(rings.bytes, smallRing);
		EXPECT_EQ(rings.resident, pageBytes) << "the stream's one slot";
	}
}

// A receiver that keeps pace holds each picture until the next comes in (a
// relay's composition keeps its channel's last picture until then): every
// picture of a steady stream reaches it in a slot, also long after the ring
// grew for receivers that came and went. Their extra slots were never
// written, so the ring holds no more pages than the stream needs and is kept;
// a ring made anew would send the receiver the next picture over TCP (and a
// relay would copy that into a ring of its own to pass it on).
TEST(NdiShared, AReceiverKeepingPaceGetsEveryPictureInASlotAfterTheRingGrewForOthers)
{
	const uint64_t tenSlots = ringBytes(32 * 24 * 4) / 8 * 10;
	SenderHandle sender(uniqueName("steady"));
	std::vector<std::unique_ptr<ReceiverHandle>> more;
	for (int i = 0; i < 2; ++i)
	{
		more.push_back(std::make_unique<ReceiverHandle>(sender.source()));
		ASSERT_TRUE(more.back()->await(NDIlib_FrameType_statusChange, kHangMs));
	}
	FakeReceiver steady(sender.source()->urlAddress);
	ASSERT_TRUE(steady.greeted);
	ASSERT_TRUE(eventually([&] { return NDIlib_send_get_no_connections(sender.sender, 0) == 3; }, kHangMs));
	uint32_t sent = 0, held = 0, slot = 0;
	bool holds = false;
	// Sends a picture that the two receivers take and free; false unless it
	// reached them intact.
	auto sendPicture = [&]
	{
		Picture picture(32, 24, sent++);
		NDIlib_VideoFrame frame = picture.frame();
		NDIlib_send_send_video_v2(sender.sender, &frame);
		for (auto &r : more)
		{
			NDIlib_VideoFrame got;
			if (!r->await(NDIlib_FrameType_video, kHangMs, &got))
				return false;
			bool same = picture.matches(got);
			NDIlib_recv_free_video_v2(r->receiver, &got);
			if (!same || !returnsTakenIn(sender, *r))
				return false;
		}
		return true;
	};
	// The fake's next picture: the one it held goes back as it comes in,
	// taken in by the sender before the next is sent (as at a stream's pace;
	// the fake's tally, which it reads after the return, tells when).
	bool onProgram = false;
	auto takeNext = [&]
	{
		FakeReceiver::Got got = steady.picture(slot);
		if (got != FakeReceiver::Got::Nothing && holds)
			steady.send(zelndi::encodeSlotReturn({0, held}));
		holds = got == FakeReceiver::Got::InSlot;
		held = slot;
		return fakeReturnsTakenIn(sender, steady, onProgram) ? got : FakeReceiver::Got::Nothing;
	};
	ASSERT_TRUE(sharedPicture(steady, sendPicture, slot));
	holds = true, held = slot;
	for (auto start = Clock::now(); senderRings().bytes != tenSlots && msSince(start) < kHangMs;)
	{
		ASSERT_TRUE(sendPicture());
		ASSERT_NE(takeNext(), FakeReceiver::Got::Nothing);
	}
	ASSERT_EQ(senderRings().bytes, tenSlots) << "the ring grew for three receivers";
	more.clear();
	ASSERT_TRUE(eventually([&] { return NDIlib_send_get_no_connections(sender.sender, 0) == 1; }, kHangMs));

	// Longer than a calm stretch (a few hundred pictures).
	int overTcp = 0;
	for (int i = 0; i < 600; ++i)
	{
		ASSERT_TRUE(sendPicture());
		FakeReceiver::Got got = takeNext();
		ASSERT_NE(got, FakeReceiver::Got::Nothing) << "picture " << i;
		overTcp += got == FakeReceiver::Got::OverTcp;
	}
	EXPECT_EQ(overTcp, 0);
	EXPECT_EQ(senderRings().bytes, tenSlots);
}

// A ring made anew while a receiver holds a picture of the one before (here
// its slots outgrew what a calm stretch of pictures needed) is passed to it
// in another place: a receiver that keeps pace, holding each picture until
// the next comes in, gets every picture in a slot across the change, and the
// old ring goes at both ends once its last picture is back. (Over TCP
// instead, a relay's channel would stall on a copy of every picture until it
// let the old ring's go.)
TEST(NdiShared, AReceiverKeepingPaceGetsEveryPictureInASlotAcrossARingMadeAnew)
{
	const uint64_t smallRing = ringBytes(32 * 24 * 4), largeRing = ringBytes(1920 * 1080 * 4);
	SenderHandle sender(uniqueName("anew"));
	FakeReceiver steady(sender.source()->urlAddress);
	ASSERT_TRUE(steady.greeted);
	ASSERT_TRUE(eventually([&] { return NDIlib_send_get_no_connections(sender.sender, 0) == 1; }, kHangMs));
	uint32_t sent = 0;
	bool holds = false, onProgram = false;
	zelndi::SlotPlace held{};
	std::set<uint32_t> places;
	int overTcp = 0, spoiled = 0;
	// Sends a picture and takes it in: the one the fake held goes back as the
	// next comes in, taken in by the sender before the next is sent (the
	// fake's tally, sent after the return, tells when).
	auto next = [&](int width, int height)
	{
		Picture picture(width, height, sent++);
		NDIlib_VideoFrame frame = picture.frame();
		NDIlib_send_send_video_v2(sender.sender, &frame);
		uint32_t slot = 0, place = 0;
		FakeReceiver::Got got = steady.picture(slot, kHangMs, &place);
		if (got == FakeReceiver::Got::InSlot)
		{
			std::string error;
			const uint8_t *rows =
			    steady.rings[place] ? steady.rings[place]->view(slot, picture.bytes.size(), error) : nullptr;
			spoiled += !rows || memcmp(rows, picture.bytes.data(), picture.bytes.size()) != 0;
			places.insert(place);
		}
		overTcp += got == FakeReceiver::Got::OverTcp;
		if (got != FakeReceiver::Got::Nothing && holds)
			steady.send(zelndi::encodeSlotReturn(held));
		holds = got == FakeReceiver::Got::InSlot;
		held = {place, slot};
		return fakeReturnsTakenIn(sender, steady, onProgram) ? got : FakeReceiver::Got::Nothing;
	};
	ASSERT_TRUE(steady.ask());
	for (int i = 0; i < 500 && !holds; ++i)
		ASSERT_NE(next(1920, 1080), FakeReceiver::Got::Nothing);
	ASSERT_TRUE(holds) << "no picture came in a slot";
	ASSERT_EQ(senderRings().bytes, largeRing);
	overTcp = 0;
	places.clear();

	// Small pictures from now on: after a calm stretch (a few hundred) the
	// ring is made anew for them, and a few more let the large one go.
	int afterAnew = -1;
	for (int i = 0; i < 1000 && afterAnew < 20; ++i)
	{
		ASSERT_EQ(next(32, 24), FakeReceiver::Got::InSlot)
		    << "picture " << i << (afterAnew >= 0 ? ", after the ring was made anew" : "");
		if (afterAnew >= 0 || senderRings().bytes == smallRing)
			++afterAnew;
	}
	ASSERT_GE(afterAnew, 0) << "the ring was not made anew";
	EXPECT_EQ(overTcp, 0);
	EXPECT_EQ(spoiled, 0);
	EXPECT_EQ(places.size(), 2u) << "the new ring came in the old one's place";
	MappedRings rings = senderRings();
	EXPECT_EQ(rings.count, 1);
	EXPECT_EQ(rings.bytes, smallRing);
	// The receiver maps the new ring once, in its own place: the place it
	// came in first was emptied once its pictures there were back. The old
	// ring is mapped no more: its pages are given back.
	EXPECT_EQ(ringMappings().bytes, 2 * smallRing);
}

// A ring made anew while a receiver holds a picture of the one before comes
// in another place, and in its own once that picture is back: from then on
// one place names it at both ends. Made anew twice so (larger pictures each
// time), with a picture held across each change, the receiver maps the
// sender's last ring alone, once, when its pictures of the others are back;
// none of the rings the sender let go stays mapped in a place it came in.
TEST(NdiShared, AReceiverMapsOnlyTheSendersLastRingOnceItsPicturesOfTheOthersAreBack)
{
	SenderHandle sender(uniqueName("remade"));
	ReceiverHandle receiver(sender.source());
	ASSERT_TRUE(receiver.await(NDIlib_FrameType_statusChange, kHangMs));
	uint32_t sent = 0;
	// Sends a picture of this size and captures it: true when it came
	// intact, held in a slot of a ring (in `held`, unless that is NULL: then
	// it is freed).
	auto next = [&](int width, NDIlib_VideoFrame *held)
	{
		Picture picture(width, width * 3 / 4, sent++);
		NDIlib_VideoFrame frame = picture.frame(), got;
		NDIlib_send_send_video_v2(sender.sender, &frame);
		if (!receiver.await(NDIlib_FrameType_video, kHangMs, &got))
			return false;
		EXPECT_TRUE(picture.matches(got)) << "picture " << sent - 1;
		bool inSlot = receiverRings().holds(got.data);
		if (held && inSlot)
			*held = got;
		else
			NDIlib_recv_free_video_v2(receiver.receiver, &got);
		return inSlot;
	};
	// Pictures of this width, each freed and its slot back before the next
	// goes, until the receiver maps `count` rings of that size.
	auto until = [&](int width, int count)
	{
		const uint64_t ring = ringBytes(static_cast<uint64_t>(width) * (width * 3 / 4) * 4);
		MappedRings rings;
		for (int i = 0; i < 100; ++i)
		{
			next(width, nullptr);
			if (!returnsTakenIn(sender, receiver))
				return false;
			rings = receiverRings();
			if (rings.count == count && rings.bytes == count * ring)
				return true;
		}
		ADD_FAILURE() << "the receiver maps " << rings.count << " rings of " << rings.bytes << " bytes, not " << count
		              << " of " << ring;
		return false;
	};
	NDIlib_VideoFrame kept = {};
	for (int i = 0; i < 500 && !kept.data; ++i)
		next(32, &kept);
	ASSERT_TRUE(kept.data) << "no picture came in a slot";
	for (int width : {64, 128})
	{
		SCOPED_TRACE(width);
		// A larger picture: the ring is made anew while the receiver holds a
		// picture of the one before, and comes in another place.
		NDIlib_VideoFrame held = {};
		for (int i = 0; i < 100 && !held.data; ++i)
			next(width, &held);
		ASSERT_TRUE(held.data) << "no picture of the new ring came in a slot";
		NDIlib_recv_free_video_v2(receiver.receiver, &held);
		// The old ring's picture back: the new ring comes in its own place,
		// and the place it came in first is emptied once its pictures are
		// back. The receiver maps the new ring once, the old one no more.
		NDIlib_recv_free_video_v2(receiver.receiver, &kept);
		ASSERT_TRUE(returnsTakenIn(sender, receiver));
		EXPECT_TRUE(until(width, 1));
		// A picture of it held across the next change.
		kept = {};
		for (int i = 0; i < 100 && !kept.data; ++i)
			next(width, &kept);
		ASSERT_TRUE(kept.data);
	}
	NDIlib_recv_free_video_v2(receiver.receiver, &kept);
	ASSERT_TRUE(returnsTakenIn(sender, receiver));
	EXPECT_TRUE(until(128, 1));
	EXPECT_EQ(senderRings().count, 1);
}

// A ring its sender let go is let go by a receiver as soon as its pictures
// of it are back, though no picture follows (a source that pauses or stops
// sending): the ring is made anew while the receiver holds a picture of the
// one before, the stream pauses with that picture and one of the new ring
// held, and once the old one is back the receiver maps the new ring alone.
// So it goes through a relay that passes the pictures on in their slots: the
// ring it gives up is let go downstream. When the stream goes on, every
// picture comes in a slot, and the new ring ends up mapped once at each.
TEST(NdiShared, ARingItsSenderLetGoIsLetGoOnceItsPicturesAreBackThoughNoPictureFollows)
{
	struct Case
	{
		const char *what;
		bool relayed;
	};
	const Case cases[] = {
	    {"a receiver of the sender", false},
	    {"a receiver of a relay that passes the pictures on", true},
	};
	for (const Case &c : cases)
	{
		SCOPED_TRACE(c.what);
		// Rings of earlier tests still mapped are left out.
		const MappedRings before = mappedRings("r--s"), beforeOwn = mappedRings("rw-s");
		auto newRings = [](const MappedRings &now, const MappedRings &was)
		{
			std::map<unsigned long, int> rings;
			for (auto [inode, mappings] : now.inodes)
				if (!was.inodes.count(inode))
					rings[inode] = mappings;
			return rings;
		};
		SenderHandle sender(uniqueName("paused"));
		ReceiverHandle first(sender.source());
		ASSERT_TRUE(first.await(NDIlib_FrameType_statusChange, kHangMs));
		// The relay passes on what `first` gets; `last` receives it.
		std::unique_ptr<SenderHandle> relay;
		std::unique_ptr<ReceiverHandle> last;
		if (c.relayed)
		{
			relay = std::make_unique<SenderHandle>(uniqueName("paused-relay"));
			last = std::make_unique<ReceiverHandle>(relay->source());
			ASSERT_TRUE(last->await(NDIlib_FrameType_statusChange, kHangMs));
		}
		ReceiverHandle &watched = c.relayed ? *last : first;
		uint32_t sent = 0;
		// Sends a picture of this width: true when it reached the watched
		// receiver intact and in a slot, where it is kept (in `kept`, unless
		// that is NULL). Every other picture is freed and its slots taken in
		// back before the next goes. The relay passes on only a picture in a
		// slot (one it copied would go in a ring of its own).
		auto next = [&](int width, NDIlib_VideoFrame *kept)
		{
			Picture picture(width, width * 3 / 4, sent++);
			NDIlib_VideoFrame frame = picture.frame(), got;
			NDIlib_send_send_video_v2(sender.sender, &frame);
			if (!first.await(NDIlib_FrameType_video, kHangMs, &got))
				return false;
			EXPECT_TRUE(picture.matches(got)) << "picture " << sent - 1;
			bool inSlot = receiverRings().holds(got.data);
			if (relay)
			{
				if (inSlot)
					NDIlib_send_send_video_v2(relay->sender, &got);
				NDIlib_recv_free_video_v2(first.receiver, &got);
				if (!inSlot || !last->await(NDIlib_FrameType_video, kHangMs, &got))
					return false;
				EXPECT_TRUE(picture.matches(got)) << "picture " << sent - 1 << " passed on";
				inSlot = receiverRings().holds(got.data);
			}
			if (kept && inSlot)
				*kept = got;
			else
				NDIlib_recv_free_video_v2(watched.receiver, &got);
			return (!relay || returnsTakenIn(*relay, *last)) && returnsTakenIn(sender, first) && inSlot;
		};
		// The rings mapped: the sender's one ring, and that alone at each
		// receiver, once.
		auto onlyTheSendersRing = [&]
		{
			std::map<unsigned long, int> own = newRings(mappedRings("rw-s"), beforeOwn);
			return own.size() == 1 && newRings(receiverRings(), before) ==
			                              std::map<unsigned long, int>{{own.begin()->first, c.relayed ? 2 : 1}};
		};
		auto describe = [&]
		{
			std::string text = "the receivers map";
			for (auto [inode, mappings] : newRings(receiverRings(), before))
				text += " ring " + std::to_string(inode) + " " + std::to_string(mappings) + " times;";
			text += " the senders map";
			for (auto [inode, mappings] : newRings(mappedRings("rw-s"), beforeOwn))
				text += " ring " + std::to_string(inode) + ";";
			return text;
		};
		NDIlib_VideoFrame old = {}, held = {};
		for (int i = 0; i < 500 && !old.data; ++i)
			next(32, &old);
		ASSERT_TRUE(old.data) << "no picture came in a slot";
		// A larger picture: the ring is made anew while the watched receiver
		// holds a picture of the one before, and comes in another place.
		const Picture heldPicture(64, 48, sent);
		ASSERT_TRUE(next(64, &held)) << "the picture of the new ring did not come in a slot";
		// The stream pauses; the old ring's picture goes back. The new ring's
		// picture is still held, and reads as it came.
		NDIlib_recv_free_video_v2(watched.receiver, &old);
		EXPECT_TRUE(eventually(onlyTheSendersRing, kHangMs)) << describe();
		EXPECT_TRUE(heldPicture.matches(held));
		// The stream goes on.
		for (int i = 0; i < 10; ++i)
			EXPECT_TRUE(next(64, nullptr)) << "picture " << i << " after the pause did not come in a slot";
		NDIlib_recv_free_video_v2(watched.receiver, &held);
		EXPECT_TRUE(eventually(onlyTheSendersRing, kHangMs)) << describe();
	}
}

// Memory a sender lends is what it sends: a slot of its ring for receivers of
// this host (the picture comes in the slot it was written in), a frame buffer
// when only receivers over TCP take video; either way the picture arrives as
// written. A loan let go unsent gives its slot back; rows sent twice go the
// second time as any rows do.
TEST(NdiShared, ALentSlotIsSentWhereItWasWritten)
{
	for (bool shares : {true, false})
	{
		SenderHandle sender(uniqueName("lend"));
		FakeReceiver fake(sender.source()->urlAddress);
		ASSERT_TRUE(fake.greeted);
		ASSERT_TRUE(eventually([&] { return NDIlib_send_get_no_connections(sender.sender, 0) == 1; }, kHangMs));
		if (shares)
		{
			ASSERT_TRUE(fake.ask());
		}
		uint32_t number = 0;
		// Lends, writes a picture, sends it; where it came and whether intact.
		// Once sharing is under way (`settled`), a picture in a slot must be
		// in the very memory lent.
		bool settled = false;
		auto lendAndSend = [&](uint32_t &slot, bool sendTwice = false)
		{
			ZelNdiVideoLoan *loan = ZelNdi_send_lend_video(sender.sender, 32, 24, NDIlib_FourCC_BGRA);
			EXPECT_NE(loan, nullptr);
			if (!loan)
				return FakeReceiver::Got::Nothing;
			EXPECT_EQ(ZelNdi_send_loan_line_stride(loan), 32 * 4);
			Picture picture(32, 24, number++);
			memcpy(ZelNdi_send_loan_data(loan), picture.bytes.data(), picture.bytes.size());
			NDIlib_VideoFrame frame = picture.frame();
			frame.data = ZelNdi_send_loan_data(loan);
			NDIlib_send_send_video_v2(sender.sender, &frame);
			if (sendTwice)
				NDIlib_send_send_video_v2(sender.sender, &frame);
			FakeReceiver::Got got = FakeReceiver::Got::Nothing, first = FakeReceiver::Got::Nothing;
			for (int times = sendTwice ? 2 : 1; times > 0; --times)
			{
				got = fake.picture(slot);
				if (first == FakeReceiver::Got::Nothing)
					first = got;
				std::string error;
				const uint8_t *rows = got == FakeReceiver::Got::InSlot && fake.rings[0]
				                          ? fake.rings[0]->view(slot, picture.bytes.size(), error)
				                          : fake.lastTcpPicture.data();
				EXPECT_TRUE(rows && memcmp(rows, picture.bytes.data(), picture.bytes.size()) == 0) << error;
				// The first one came in the very memory lent: a change to it
				// shows in the receiver's slot.
				if (settled && got == FakeReceiver::Got::InSlot && times == (sendTwice ? 2 : 1))
				{
					ZelNdi_send_loan_data(loan)[5] ^= 0xff;
					EXPECT_NE(rows[5], picture.bytes[5]) << "the picture was copied out of the lent slot";
				}
				if (got == FakeReceiver::Got::InSlot)
					fake.send(zelndi::encodeSlotReturn({0, slot}));
			}
			ZelNdi_send_free_loan(loan);
			return first;
		};
		// Until the sender has heard the fake ask (and taken its returns in),
		// a picture may come over TCP.
		auto lendUntilInSlot = [&](bool sendTwice)
		{
			uint32_t slot = 0;
			FakeReceiver::Got got = lendAndSend(slot, sendTwice);
			for (auto start = Clock::now(); shares && msSince(start) < 10000 && got != FakeReceiver::Got::InSlot;)
			{
				std::this_thread::sleep_for(std::chrono::milliseconds(1));
				got = lendAndSend(slot, sendTwice);
			}
			return got;
		};
		// Until the sender has heard the fake ask, a loan is a frame buffer
		// and the picture is copied into a slot when it is sent.
		FakeReceiver::Got got = lendUntilInSlot(false);
		settled = true;
		if (shares)
			got = lendUntilInSlot(false);
		EXPECT_EQ(got, shares ? FakeReceiver::Got::InSlot : FakeReceiver::Got::OverTcp);
		if (!shares)
			continue;
		// The slot of a loan let go unsent is lent again: among the whole
		// ring lent at once (once the slots returned before are back).
		ZelNdiVideoLoan *unsent = ZelNdi_send_lend_video(sender.sender, 32, 24, NDIlib_FourCC_BGRA);
		ASSERT_NE(unsent, nullptr);
		uint8_t *unsentRows = ZelNdi_send_loan_data(unsent);
		ZelNdi_send_free_loan(unsent);
		EXPECT_TRUE(eventually(
		    [&]
		    {
			    std::vector<ZelNdiVideoLoan *> all;
			    bool found = false;
			    for (size_t i = 0; i < 8; ++i)
			    {
				    all.push_back(ZelNdi_send_lend_video(sender.sender, 32, 24, NDIlib_FourCC_BGRA));
				    found |= ZelNdi_send_loan_data(all.back()) == unsentRows;
			    }
			    for (ZelNdiVideoLoan *loan : all)
				    ZelNdi_send_free_loan(loan);
			    return found;
		    },
		    kHangMs));
		// Sent twice: both arrive whole, the second not in the same slot
		// (whose first picture the receiver still holds when it comes).
		EXPECT_EQ(lendUntilInSlot(true), FakeReceiver::Got::InSlot);
	}
}

// A receiver that goes while it is offered shared memory (destroyed just
// after it asked) takes its rendezvous with it: no fault of a receiver on this
// host, so the sender says nothing where it would warn of one that stays.
TEST(NdiShared, AReceiverGoneWhileOfferedSharedMemoryIsNoWarning)
{
	for (bool stays : {false, true})
	{
		SCOPED_TRACE(stays ? "the receiver stays" : "the receiver goes");
		zel_test::LogCapture log;
		SenderHandle sender(uniqueName("left"));
		auto fake = std::make_unique<FakeReceiver>(sender.source()->urlAddress);
		ASSERT_TRUE(fake->greeted);
		ASSERT_TRUE(eventually([&] { return NDIlib_send_get_no_connections(sender.sender, 0) == 1; }, kHangMs));
		// Corked, the request and the end of the connection arrive together.
		int on = 1;
		setsockopt(fake->connection, IPPROTO_TCP, TCP_CORK, &on, sizeof on);
		fake->send(zelndi::encodeSharedRequest("zel-ndi-00000000000000000000000000000000"));
		if (stays)
		{
			int off = 0;
			setsockopt(fake->connection, IPPROTO_TCP, TCP_CORK, &off, sizeof off);
			EXPECT_TRUE(eventually(
			    [&] {
				    return linesWith(log, {"NDI sender", "nobody listens"}) == 1;
			    },
			    kHangMs))
			    << allLines(log);
			continue;
		}
		fake.reset();
		ASSERT_TRUE(eventually([&] { return NDIlib_send_get_no_connections(sender.sender, 0) == 0; }, kHangMs));
		EXPECT_EQ(linesWith(log, {"can't share memory"}), 0u) << allLines(log);
	}
}

int main(int argc, char **argv)
{
	useOwnRegistry();
	// Each test sets the same-host path the way it needs it.
	unsetenv("ZEL_NDI_SHARED_MEMORY");
	testing::InitGoogleTest(&argc, argv);
	return zel_test::runAllTests();
}
