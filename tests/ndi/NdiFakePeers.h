// Fake peers of the transport, played by a test over real loopback sockets:
// a sender that listens and answers a receiver's greeting, and a receiver
// that connects and greets; after that each sends and reads what the test's
// script says, every read with a time limit.
#pragma once

#include "NdiTestSupport.h"
#include "ZelNdiNet.h"
#include "ZelNdiShared.h"
#include "ZelNdiWire.h"

#include <gtest/gtest.h>

#include <netinet/in.h>
#include <netinet/tcp.h>

namespace nditest
{

using zelndi::MessageType;

// A small picture of the fake peers: 32x32 BGRA, 4096 bytes of rows.
inline zelndi::VideoMessage smallPicture(uint64_t sequence)
{
	zelndi::VideoMessage d;
	d.sequence = sequence;
	d.xres = d.yres = 32;
	d.fourCC = NDIlib_FourCC_BGRA;
	return d;
}

// What both fake peers do: read the other side's messages with time limits.
class FakePeer
{
  public:
	~FakePeer()
	{
		if (connection >= 0)
			close(connection);
	}
	void send(const std::vector<uint8_t> &bytes) const { zelndi::sendAll(connection, bytes); }
	// The next message within timeoutMs, and the version its frame carries.
	bool next(MessageType &type, std::vector<uint8_t> &payload, long timeoutMs = kHangMs,
	          uint16_t *version = nullptr) const
	{
		if (!zelndi::waitReadable(connection, static_cast<int>(timeoutMs)))
			return false;
		zelndi::Expect expect(~0u);
		expect.deadline = zelndi::Clock::now() + std::chrono::milliseconds(timeoutMs);
		zelndi::Header header;
		zelndi::FrameBuffer buffer;
		std::string error;
		if (zelndi::readFrame(connection, expect, header, buffer, error) != zelndi::ReadResult::Ok)
			return false;
		type = header.type;
		payload.assign(buffer.data(), buffer.data() + buffer.size());
		if (version)
			*version = header.version;
		return true;
	}
	// Reads until a message of the type arrives; false after timeoutMs.
	bool awaitMessage(MessageType wanted, long timeoutMs = kHangMs) const
	{
		auto start = Clock::now();
		MessageType type;
		std::vector<uint8_t> payload;
		while (msSince(start) < timeoutMs)
			if (next(type, payload, timeoutMs - msSince(start)) && type == wanted)
				return true;
		return false;
	}
	// True when the other side closes the connection within timeoutMs.
	bool cutOff(long timeoutMs = kHangMs) const { return closedByPeer(connection, timeoutMs); }

	int connection = -1;
};

// A sender played by the test: greets as a real one does, then follows the
// case's script. It reads frames up to the protocol version given: a greeting
// in a frame of a newer one is refused as a sender of that version refuses
// it.
class FakeSender : public FakePeer
{
  public:
	explicit FakeSender(uint16_t reads = zelndi::kProtocolVersion) : reads(reads)
	{
		listener = zelndi::listenOn("127.0.0.1", 0, port);
	}
	~FakeSender()
	{
		for (int fd : {join, listener})
			if (fd >= 0)
				close(fd);
	}
	std::string url() const { return "127.0.0.1:" + std::to_string(port); }

	// Takes the receiver's connection and answers its greeting; a receiver
	// that shares asks for a ring at once. A receiver whose greeting was
	// refused has one more try.
	bool accept(bool receiverShares)
	{
		for (int tries = 0; tries < 2 && !takeGreeting(); ++tries)
		{
		}
		if (connection < 0)
			return false;
		send(zelndi::encodeSenderHello({"fake (sender)", "", 0, 0, 0}));
		if (!receiverShares)
			return true;
		MessageType type;
		std::vector<uint8_t> payload;
		std::string error;
		return next(type, payload) && type == MessageType::SharedRequest &&
		       zelndi::decodeSharedRequest(payload.data(), payload.size(), rendezvous, error);
	}

	// Passes ringFd (unless it is -1) over the receiver's rendezvous and
	// announces a ring of this shape, with the token it came with or another.
	void offer(int ringFd, uint32_t slots, uint32_t bytes, bool sameToken = true)
	{
		zelndi::SharedRingMessage ring;
		zelndi::randomBytes(ring.token, sizeof ring.token);
		ring.slotCount = slots;
		ring.slotBytes = bytes;
		std::string error;
		if (ringFd >= 0 && join < 0)
			join = zelndi::joinRendezvous(rendezvous, error);
		if (ringFd >= 0)
		{
			EXPECT_TRUE(zelndi::passRing(join, ring.token, ringFd, error)) << error;
		}
		if (!sameToken)
			ring.token[0] ^= 1;
		send(zelndi::encodeSharedRing(ring));
	}
	// A ring of the library's own making, kept while the fake lives.
	void offerGoodRing(uint32_t slots, uint32_t bytes)
	{
		std::string error;
		ring = zelndi::SenderRing::make(slots, bytes, error);
		ASSERT_TRUE(ring) << error;
		offer(ring->descriptor(), slots, bytes);
	}

	// Takes the next connection and reads its greeting: the version of its
	// frame and the newest version it says the receiver reads go to
	// `greetings`. True when the fake reads that frame (the answer is the
	// caller's to send); a frame of a newer version is refused, the
	// connection closed without an answer. False also when no connection or
	// greeting comes within kHangMs.
	bool takeGreeting()
	{
		if (connection >= 0)
			close(connection);
		connection = -1;
		if (!zelndi::waitReadable(listener, kHangMs))
			return false;
		connection = ::accept(listener, nullptr, nullptr);
		if (connection < 0)
			return false;
		MessageType type;
		std::vector<uint8_t> payload;
		uint16_t frame = 0;
		zelndi::ReceiverHello hello;
		std::string error;
		if (!next(type, payload, kHangMs, &frame) || type != MessageType::ReceiverHello ||
		    !zelndi::decodeReceiverHello(payload.data(), payload.size(), hello, error))
			return false;
		greetings.push_back({frame, std::max(frame, hello.version)});
		if (frame <= reads)
			return true;
		shutdown(connection, SHUT_RDWR);
		close(connection);
		connection = -1;
		return false;
	}

	// A greeting as the fake saw it: the version of its frame, and the newest
	// the receiver said it reads.
	struct Greeting
	{
		uint16_t frame, reads;
		bool operator==(const Greeting &) const = default;
		friend void PrintTo(const Greeting &g, std::ostream *os)
		{
			*os << "{frame of version " << g.frame << ", reads " << g.reads << "}";
		}
	};
	std::string rendezvous;
	std::shared_ptr<zelndi::SenderRing> ring;
	const uint16_t reads;
	std::vector<Greeting> greetings;

  private:
	int listener = -1, join = -1;
	uint16_t port = 0;
};

// A receiver played by the test: greets as a real one does (reading the
// newest protocol version, unless another is given), then follows the case's
// script.
class FakeReceiver : public FakePeer
{
  public:
	explicit FakeReceiver(const std::string &url, uint16_t version = zelndi::kProtocolVersion)
	{
		connection = rawConnect(url);
		// As a real receiver: its slot returns go at once.
		int one = 1;
		setsockopt(connection, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
		send(zelndi::encodeReceiverHello({"fake", NDIlib_Bandwidth_highest, version}));
		greeted = awaitMessage(MessageType::SenderHello);
	}
	// Asks for shared memory with a rendezvous of its own.
	bool ask()
	{
		std::string error;
		if (!opened && !(opened = rendezvous->open(error)))
			return false;
		send(zelndi::encodeSharedRequest(rendezvous->name()));
		return true;
	}
	// Stops listening at its rendezvous: no ring can be passed to it any more.
	void closeRendezvous() { rendezvous.reset(); }

	enum class Got
	{
		Nothing,
		InSlot,
		OverTcp,
	};
	// Reads until a picture arrives, taking over any ring announced on the
	// way; a picture in a slot is in the sender's own ring unless `place`
	// is given to say where it was.
	Got picture(uint32_t &slot, long timeoutMs = kHangMs, uint32_t *place = nullptr)
	{
		auto start = Clock::now();
		MessageType type;
		std::vector<uint8_t> payload;
		std::string error;
		while (msSince(start) < timeoutMs && next(type, payload, timeoutMs - msSince(start)))
		{
			zelndi::VideoMessage tcp;
			if (type == MessageType::Video && zelndi::decodeVideo(payload.data(), payload.size(), tcp, error))
			{
				lastTcpPicture.assign(tcp.data, tcp.data + tcp.dataSize);
				return Got::OverTcp;
			}
			zelndi::VideoMessage video;
			zelndi::SlotPlace where;
			if (type == MessageType::VideoInSlot &&
			    zelndi::decodeVideoInSlot(payload.data(), payload.size(), video, where, error))
			{
				if (place)
					*place = where.place;
				else
					EXPECT_EQ(where.place, 0u) << "a picture outside the sender's own ring";
				slot = where.slot;
				return Got::InSlot;
			}
			zelndi::SharedRingMessage message;
			if (type == MessageType::SharedRing &&
			    zelndi::decodeSharedRing(payload.data(), payload.size(), message, error))
			{
				int fd = rendezvous ? rendezvous->take(message.token, error) : -1;
				EXPECT_GE(fd, 0) << error;
				rings[message.place] = zelndi::ReceiverRing::adopt(fd, message.slotCount, message.slotBytes, error);
			}
		}
		return Got::Nothing;
	}

	bool greeted = false, opened = false;
	std::unique_ptr<zelndi::Rendezvous> rendezvous = std::make_unique<zelndi::Rendezvous>();
	std::unique_ptr<zelndi::ReceiverRing> rings[zelndi::kRingPlaces];
	std::vector<uint8_t> lastTcpPicture; // the rows of the last picture over TCP
};

} // namespace nditest
