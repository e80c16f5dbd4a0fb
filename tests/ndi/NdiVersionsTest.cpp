// Peers of the protocol's first version (programs on machines not yet
// updated) beside those of this one: a sender and a receiver of this version
// each exchange pictures with a fake peer of either version, only two peers
// that both read the goodbye use it, and a receiver greets every sender the
// same way, in a frame a sender of the first version reads. In one process,
// so that it runs under the sanitizers too; NdiVersionProcessesTest.cpp pairs
// the real programs of both versions.
#include "NdiFakePeers.h"
#include "NdiTestSupport.h"
#include "ZelLog.h"
#include "ZelNdiLib.h"
#include "ZelNdiWire.h"
#include "ZelTestMain.h"
#include "ZelTestSupport.h"

#include <gtest/gtest.h>

using namespace nditest;

namespace
{

// The pictures that come, and the ones the sender numbered (those after the
// last that came were lost on the way).
constexpr uint64_t kPictures = 3;
constexpr uint64_t kNumbered = 5;

// A receiver of this version takes pictures from a fake sender of the
// version given; the sender says goodbye when it has one.
void receiveFromFakeSender(uint16_t version, bool goodbye)
{
	FakeSender fake(version);
	ReceiverHandle receiver(nullptr, fake.url().c_str());
	ASSERT_TRUE(fake.accept(true)) << "greeted " << testing::PrintToString(fake.greetings);
	// Once, whatever the sender reads.
	EXPECT_EQ(fake.greetings, (std::vector<FakeSender::Greeting>{{1, zelndi::kProtocolVersion}}));
	ASSERT_TRUE(receiver.await(NDIlib_FrameType_statusChange, kHangMs));
	std::vector<uint8_t> rows(32 * 32 * 4, 0x5A);
	for (uint64_t i = 0; i < kPictures; ++i)
	{
		fake.send(zelndi::encodeVideo(smallPicture(i), rows.data(), 128));
		ASSERT_TRUE(receiver.await(NDIlib_FrameType_video, kHangMs)) << "picture " << i;
	}
	if (goodbye)
		fake.send(zelndi::encodeSenderBye({kNumbered, 0, 0}));
	close(fake.connection);
	fake.connection = -1;
	// A sender that said goodbye has left; one that did not was cut off.
	ASSERT_TRUE(receiver.await(goodbye ? NDIlib_FrameType_statusChange : NDIlib_FrameType_error, kHangMs));
	NDIlib_RecvPerformance total, dropped;
	NDIlib_recv_get_performance(receiver.receiver, &total, &dropped);
	EXPECT_EQ(total.videoFrames, static_cast<int64_t>(kPictures));
	EXPECT_EQ(dropped.videoFrames, goodbye ? static_cast<int64_t>(kNumbered - kPictures) : 0);
}

// A sender of this version sends pictures to a fake receiver that greets with
// the version given, and ends: every frame the fake reads is of a version it
// reads, and the goodbye comes when it reads one.
void sendToFakeReceiver(uint16_t version, bool goodbye)
{
	auto sender = std::make_unique<SenderHandle>(uniqueName("versions"));
	FakeReceiver fake(sender->source()->urlAddress, version);
	ASSERT_TRUE(fake.greeted) << "the sender did not answer the greeting";
	ASSERT_TRUE(eventually([&] { return NDIlib_send_get_no_connections(sender->sender, 0) == 1; }, kHangMs));
	std::vector<uint8_t> pixels;
	NDIlib_VideoFrame frame = bgraFrame(pixels, 32, 24);
	for (uint64_t i = 0; i < kPictures; ++i)
		NDIlib_send_send_video_v2(sender->sender, &frame);
	MessageType type;
	std::vector<uint8_t> payload;
	uint16_t newest = 0, frameVersion = 0;
	uint64_t pictures = 0;
	while (pictures < kPictures && fake.next(type, payload, kHangMs, &frameVersion))
	{
		newest = std::max(newest, frameVersion);
		pictures += type == MessageType::Video;
	}
	ASSERT_EQ(pictures, kPictures);
	sender.reset();
	bool saidGoodbye = false;
	while (fake.next(type, payload, kHangMs, &frameVersion))
	{
		newest = std::max(newest, frameVersion);
		saidGoodbye |= type == MessageType::SenderBye;
	}
	EXPECT_TRUE(fake.cutOff());
	EXPECT_LE(newest, version) << "a frame of a version the receiver does not read";
	EXPECT_EQ(saidGoodbye, goodbye);
}

} // namespace

TEST(NdiVersions, PeersOfTheFirstVersionAndOfThisOneReceiveFromEachOther)
{
	enum class Fake
	{
		Sender,
		Receiver,
	};
	struct Case
	{
		const char *what;
		Fake fake;
		uint16_t version; // the fake's
	};
	const Case cases[] = {
	    {"a sender of the first version, a receiver of this one", Fake::Sender, 1},
	    {"both of this version, the sender a fake", Fake::Sender, zelndi::kProtocolVersion},
	    {"a sender of this version, a receiver of the first", Fake::Receiver, 1},
	    {"both of this version, the receiver a fake", Fake::Receiver, zelndi::kProtocolVersion},
	};
	ZelSetDebugEnabled(true);
	for (const Case &c : cases)
	{
		SCOPED_TRACE(c.what);
		zel_test::LogCapture log;
		bool goodbye = c.version >= zelndi::firstVersion(MessageType::SenderBye);
		if (c.fake == Fake::Sender)
			receiveFromFakeSender(c.version, goodbye);
		else
			sendToFakeReceiver(c.version, goodbye);
		EXPECT_EQ(linesWith(log, {"Error: NDI"}), 0u) << allLines(log);
		EXPECT_EQ(linesWith(log, {"greeting it again"}), 0u) << allLines(log);
	}
	ZelSetDebugEnabled(false);
}

// A sender that closes the connection at every greeting (one at its limit of
// receivers, or going away) is greeted the same way every time: a close is
// no sign of the sender's version.
TEST(NdiVersions, ASenderClosingAtEveryGreetingIsGreetedTheSameWayEachTime)
{
	ZelSetDebugEnabled(true);
	zel_test::LogCapture log;
	{
		FakeSender fake(0); // reads no version
		ReceiverHandle receiver(nullptr, fake.url().c_str());
		for (int i = 0; i < 6; ++i)
			ASSERT_FALSE(fake.takeGreeting());
		EXPECT_EQ(fake.greetings, std::vector<FakeSender::Greeting>(6, {1, zelndi::kProtocolVersion}));
	}
	EXPECT_EQ(linesWith(log, {"greeting it again"}), 0u) << allLines(log);
	EXPECT_EQ(linesWith(log, {"Error: NDI"}), 0u) << allLines(log);
	ZelSetDebugEnabled(false);
}

// A sender at its limit of receivers closes a new one's connection before it
// answers; once a place is free the receiver gets in and reads this version
// (the goodbye among it), as any other.
TEST(NdiVersions, AReceiverTurnedAwayByASenderAtItsLimitStillReadsThisVersion)
{
	constexpr int kMaxReceivers = 64; // a sender's (README)
	zel_test::LogCapture log;
	SenderHandle sender(uniqueName("full"));
	std::vector<std::unique_ptr<FakeReceiver>> others;
	for (int i = 0; i < kMaxReceivers; ++i)
	{
		others.push_back(std::make_unique<FakeReceiver>(sender.source()->urlAddress));
		ASSERT_TRUE(others.back()->greeted) << "receiver " << i;
	}
	ZelSetDebugEnabled(true);
	ReceiverHandle late(sender.source()); // "local-test", the fakes are "fake"
	ASSERT_TRUE(eventually([&] { return linesWith(log, {"already serves 64 receivers"}) >= 2; }, kHangMs))
	    << allLines(log);
	others.pop_back();
	ASSERT_TRUE(late.await(NDIlib_FrameType_statusChange, kHangMs)) << allLines(log);
	// (Told once the answer is on its way.)
	const std::string reads =
	    "receiver \"local-test\" reads protocol version " + std::to_string(zelndi::kProtocolVersion) + ".";
	EXPECT_TRUE(eventually([&] { return linesWith(log, {reads}) > 0; }, kHangMs)) << allLines(log);
	EXPECT_EQ(linesWith(log, {"reads protocol version 1."}), 0u) << allLines(log);
	EXPECT_EQ(linesWith(log, {"greeting it again"}), 0u) << allLines(log);
	ZelSetDebugEnabled(false);
}

int main(int argc, char **argv)
{
	useOwnRegistry();
	// The receivers of this process ask their senders of this host to share
	// memory, as a relay's do.
	unsetenv("ZEL_NDI_SHARED_MEMORY");
	testing::InitGoogleTest(&argc, argv);
	return zel_test::runAllTests();
}
