// The wire format: what is encoded decodes to the same values, and malformed
// input of every kind is refused with a reason before anything is trusted.
#include "ZelNdiLib.h"
#include "ZelNdiWire.h"

#include <gtest/gtest.h>

#include <functional>

using namespace zelndi;

namespace
{

// Writes `v` at `offset`, low byte first, the byte order of the wire's numbers: put32(f, 8, 3)
// leaves 3, 0, 0, 0 in the header's length field. It overwrites and does not grow the frame, so
// `offset + 4` must lie within it; a negative value goes in as its cast to uint32_t.
void put32(std::vector<uint8_t> &frame, size_t offset, uint32_t v)
{
	for (int i = 0; i < 4; ++i)
		frame[offset + i] = static_cast<uint8_t>(v >> (8 * i));
}

// Decodes a whole frame (header and payload) as the connection code does.
bool decodeFrame(const std::vector<uint8_t> &frame, std::string &error)
{
	// The count alone does not do: parseStream also returns the number of good frames before a bad
	// one, so one good frame followed by stray bytes gives 1 with an error set.
	return parseStream(frame.data(), frame.size(), error) == 1 && error.empty();
}

// A 4x3 BGRA picture whose byte at (x, y, c) is y * 16 + x * 4 + c, with
// `padding` bytes after each row, stored top-down or bottom-up.
struct Picture
{
	// `rowBytes` is 4 pixels of 4 bytes plus the padding. The buffer starts as 0xEE (238), a value
	// no pixel has (they run from 0 to 47), so padding copied by mistake shows up in a comparison.
	Picture(int padding, bool bottomUp)
	    : rowBytes(16 + padding), bottomUp(bottomUp), bytes(static_cast<size_t>(rowBytes) * 3, 0xEE)
	{
		// A pixel byte's value is its own index in the compact, top-down picture, which lets a
		// test compare `data[i]` with `i`. With 8 bytes of padding and bottom-up, rows are 24
		// bytes and row 0 is stored last, from byte 48.
		for (int y = 0; y < 3; ++y)
			for (int x = 0; x < 4; ++x)
				for (int c = 0; c < 4; ++c)
					bytes[static_cast<size_t>((bottomUp ? 2 - y : y) * rowBytes + x * 4 + c)] =
					    static_cast<uint8_t>(y * 16 + x * 4 + c);
	}
	// Address of the picture's top row, wherever it is stored. It goes together with stride(): for
	// a bottom-up picture this is the last row in memory, and the negative stride walks back from
	// it.
	const uint8_t *top() const { return bytes.data() + (bottomUp ? 2 * rowBytes : 0); }
	int stride() const { return bottomUp ? -rowBytes : rowBytes; }
	// Must stay declared before `bytes`: members are initialized in the order of their
	// declaration, and the size of `bytes` is computed from this one.
	int rowBytes;
	bool bottomUp;
	std::vector<uint8_t> bytes;
};

// The fields the video tests send and expect back. The stride is not among them, as the encoders
// take it as an argument of its own; a test that needs a bad field changes it in the returned
// copy.
VideoMessage videoDescription(int xres, int yres, uint32_t fourCC)
{
	VideoMessage d;
	d.sequence = 7;
	d.xres = xres;
	d.yres = yres;
	d.fourCC = fourCC;
	d.frameRateN = 30000;
	d.frameRateD = 1001;
	d.aspect = 16.0f / 9.0f;
	d.frameFormat = NDIlib_FrameFormat_progressive;
	d.timecode = 123456789;
	// Negative, so that a decoder that lost the sign would be noticed.
	d.timestamp = -5;
	// Ten bytes long, which counts in the payload size that MalformedFramesAreRefusedWithAReason
	// expects.
	d.metadata = "<m a=\"1\"/>";
	return d;
}

} // namespace

// Sends the same picture in four memory layouts, with strides of 16, 24, -16 and -24 bytes, and
// expects the same 48 compact bytes from each. It does so for the frame that carries the rows, for
// the encoder that writes into the caller's buffer, and for the pair used with a slot, where rows
// and description travel apart.
TEST(NdiWire, VideoOfAnyStrideArrivesTopDownAndCompact)
{
	struct Case
	{
		int padding;
		bool bottomUp;
	};
	for (const Case &c : std::vector<Case>{{0, false}, {8, false}, {0, true}, {8, true}})
	{
		Picture picture(c.padding, c.bottomUp);
		std::string row = "stride " + std::to_string(picture.stride());
		std::vector<uint8_t> frame =
		    encodeVideo(videoDescription(4, 3, NDIlib_FourCC_BGRA), picture.top(), picture.stride());
		ASSERT_FALSE(frame.empty()) << row;
		// Both ways of encoding give the same frame.
		std::vector<uint8_t> again(videoFrameBytes(videoDescription(4, 3, NDIlib_FourCC_BGRA), picture.stride()));
		// The caller owns the buffer here, and must have sized it with videoFrameBytes for the
		// same description and stride, since the writer is given no size to check against.
		writeVideoFrame(videoDescription(4, 3, NDIlib_FourCC_BGRA), picture.top(), picture.stride(), again.data());
		EXPECT_EQ(again, frame) << row;
		Header header;
		std::string error;
		ASSERT_TRUE(parseHeader(frame.data(), header, error)) << error;
		EXPECT_EQ(header.type, MessageType::Video);
		VideoMessage v;
		// `v.data` points into `frame` and is no copy, so `frame` must stay alive and unchanged
		// while `v` is used; the offset check below relies on this too.
		ASSERT_TRUE(decodeVideo(frame.data() + kHeaderSize, header.length, v, error)) << error;
		EXPECT_EQ(v.sequence, 7u);
		EXPECT_EQ(v.xres, 4);
		EXPECT_EQ(v.yres, 3);
		EXPECT_EQ(v.fourCC, static_cast<uint32_t>(NDIlib_FourCC_BGRA));
		EXPECT_EQ(v.frameRateN, 30000);
		EXPECT_EQ(v.frameRateD, 1001);
		EXPECT_FLOAT_EQ(v.aspect, 16.0f / 9.0f);
		EXPECT_EQ(v.timecode, 123456789);
		EXPECT_EQ(v.timestamp, -5);
		EXPECT_EQ(v.metadata, "<m a=\"1\"/>");
		EXPECT_EQ(v.lineStride, 16) << row;
		// 3 rows of 16 bytes. An ASSERT, because the loop below reads that many bytes through
		// `v.data`.
		ASSERT_EQ(v.dataSize, 48u) << row;
		for (size_t i = 0; i < 48; ++i)
			ASSERT_EQ(v.data[i], i) << row << ", byte " << i;
		// Where the rows start, as a reader that aligns them finds it.
		EXPECT_EQ(dataOffset(header, frame.data() + kHeaderSize),
		          static_cast<size_t>(v.data - frame.data()) - kHeaderSize);

		// A picture in a slot: the same fields on the connection, the same
		// rows in the slot.
		const VideoMessage description = videoDescription(4, 3, NDIlib_FourCC_BGRA);
		// videoPictureBytes counts the rows alone, without header, fields or metadata; the
		// comparison below would fail on a size other than 48.
		std::vector<uint8_t> rows(videoPictureBytes(description, picture.stride()));
		writeVideoPicture(description, picture.top(), picture.stride(), rows.data());
		EXPECT_EQ(rows, std::vector<uint8_t>(v.data, v.data + v.dataSize)) << row;
		// Place 2 and slot 5 differ so that a decoder that swapped them would fail.
		std::vector<uint8_t> notice = encodeVideoInSlot(description, picture.stride(), {2, 5});
		ASSERT_TRUE(parseHeader(notice.data(), header, error)) << error;
		EXPECT_EQ(header.type, MessageType::VideoInSlot);
		VideoMessage inSlot;
		SlotPlace slot;
		ASSERT_TRUE(decodeVideoInSlot(notice.data() + kHeaderSize, header.length, inSlot, slot, error)) << error;
		EXPECT_EQ(slot.place, 2u);
		EXPECT_EQ(slot.slot, 5u);
		EXPECT_EQ(inSlot.sequence, 7u);
		EXPECT_EQ(inSlot.timecode, 123456789);
		EXPECT_EQ(inSlot.metadata, v.metadata);
		EXPECT_EQ(inSlot.lineStride, 16) << row;
		// The message carries no rows, so there is nothing to point at. `dataSize` is still worked
		// out from the fields, and tells how many bytes the slot holds for this picture.
		EXPECT_EQ(inSlot.data, nullptr);
		EXPECT_EQ(inSlot.dataSize, 48u) << row;
	}
}

// Covers how the data size follows from format and stride, and the pictures the encoders refuse. A
// refusal is an empty vector, without an error text, so a caller has to test for empty before
// sending.
TEST(NdiWire, StridesOfOtherFormats)
{
	std::vector<uint8_t> rows(64 * 6, 1);
	std::string error;
	Header header;
	VideoMessage v;
	// A FourCC this library doesn't know keeps its stride and its bytes.
	std::vector<uint8_t> frame =
	    encodeVideo(videoDescription(10, 4, ZEL_NDI_FOURCC('Z', 'Z', 'Z', 'Z')), rows.data(), 12);
	ASSERT_TRUE(parseHeader(frame.data(), header, error));
	ASSERT_TRUE(decodeVideo(frame.data() + kHeaderSize, header.length, v, error)) << error;
	// The width of 10 gives no row size where the format is unknown, so the given stride of 12 is
	// kept: 4 rows of 12 make the 48 bytes below.
	EXPECT_EQ(v.lineStride, 12);
	EXPECT_EQ(v.dataSize, 48u);
	// Planar 4:2:0 carries its chroma after the luma rows.
	frame = encodeVideo(videoDescription(8, 4, NDIlib_FourCC_NV12), rows.data(), 8);
	ASSERT_TRUE(parseHeader(frame.data(), header, error));
	ASSERT_TRUE(decodeVideo(frame.data() + kHeaderSize, header.length, v, error)) << error;
	// 4 luma rows of 8 bytes are 32, and 2 chroma rows of 8 add 16.
	EXPECT_EQ(v.dataSize, 48u);
	// A negative stride can't describe the planes after the first; a stride
	// narrower than the picture is no picture.
	EXPECT_TRUE(encodeVideo(videoDescription(8, 4, NDIlib_FourCC_NV12), rows.data() + 24, -8).empty());
	// 8 BGRA pixels need 32 bytes, so 31 is the widest stride that is still too narrow.
	EXPECT_TRUE(encodeVideo(videoDescription(8, 4, NDIlib_FourCC_BGRA), rows.data(), 31).empty());
	EXPECT_TRUE(encodeVideo(videoDescription(8, 4, NDIlib_FourCC_BGRA), nullptr, 32).empty());
	EXPECT_TRUE(encodeVideo(videoDescription(0, 4, NDIlib_FourCC_BGRA), rows.data(), 32).empty());
	// Nor is a frame format no receiver would accept.
	VideoMessage unknownFormat = videoDescription(8, 4, NDIlib_FourCC_BGRA);
	unknownFormat.frameFormat = 7;
	EXPECT_TRUE(encodeVideo(unknownFormat, rows.data(), 32).empty());
}

// Encodes one message of each remaining kind, takes it apart again and compares the fields.
// Neighbouring fields mostly get different values, so that two of them exchanged on the way would
// be noticed.
TEST(NdiWire, OtherMessagesRoundTrip)
{
	std::string error;
	Header header;
	// Parses the frame's header into the shared `header` and returns where the payload starts,
	// inside `frame`. The pointer is good until that vector is assigned again. The checks are
	// EXPECTs because an ASSERT returns without a value, which a function with a result can't do.
	auto payloadOf = [&](const std::vector<uint8_t> &frame)
	{
		EXPECT_TRUE(parseHeader(frame.data(), header, error)) << error;
		EXPECT_EQ(frame.size(), kHeaderSize + header.length);
		return frame.data() + kHeaderSize;
	};

	// Three samples a channel, then three 9s that stand past `samples` and must not be sent.
	float planes[2][6] = {{1, 2, 3, 9, 9, 9}, {4, 5, 6, 9, 9, 9}};
	AudioMessage a;
	a.sequence = 3;
	a.sampleRate = 48000;
	a.channels = 2;
	a.samples = 3;
	a.fourCC = NDIlib_FourCC_FLTp;
	std::vector<uint8_t> frame = encodeAudio(a, reinterpret_cast<uint8_t *>(planes), sizeof planes[0]);
	AudioMessage b;
	// Taken in a statement of its own: the call sets `header`, and within one argument list C++
	// does not say whether `header.length` would be read before or after it.
	const uint8_t *pb = payloadOf(frame);
	ASSERT_TRUE(decodeAudio(pb, header.length, b, error)) << error;
	EXPECT_EQ(b.channels, 2);
	EXPECT_EQ(b.samples, 3);
	ASSERT_EQ(b.dataSize, 24u);
	float got[6];
	// Copied out, since the samples lie at some byte offset of the payload and may not be aligned
	// for a float.
	memcpy(got, b.data, sizeof got);
	// One channel after the other without the 9s: 2 channels of 3 floats, the 24 bytes checked
	// above.
	EXPECT_EQ(std::vector<float>(got, got + 6), (std::vector<float>{1, 2, 3, 4, 5, 6}));

	frame = encodeMetadata({9, 42, "<x>é</x>"});
	MetadataMessage m;
	const uint8_t *pm = payloadOf(frame);
	ASSERT_TRUE(decodeMetadata(pm, header.length, m, error)) << error;
	EXPECT_EQ(m.sequence, 9u);
	EXPECT_EQ(m.timecode, 42);
	EXPECT_EQ(m.text, "<x>é</x>");

	frame = encodeTally({false, true});
	TallyMessage t;
	const uint8_t *pt = payloadOf(frame);
	ASSERT_TRUE(decodeTally(pt, header.length, t, error)) << error;
	EXPECT_FALSE(t.program);
	EXPECT_TRUE(t.preview);

	SenderHello hello{"HOST (cam)", "http://127.0.0.1/", 5, 6, 7};
	frame = encodeSenderHello(hello);
	SenderHello back;
	const uint8_t *pback = payloadOf(frame);
	ASSERT_TRUE(decodeSenderHello(pback, header.length, back, error)) << error;
	EXPECT_EQ(back.name, "HOST (cam)");
	EXPECT_EQ(back.webControl, "http://127.0.0.1/");
	EXPECT_EQ(back.nextVideo, 5u);
	EXPECT_EQ(back.nextMetadata, 7u);

	frame = encodeReceiverHello({"relay", -10});
	ReceiverHello rh;
	const uint8_t *prh = payloadOf(frame);
	ASSERT_TRUE(decodeReceiverHello(prh, header.length, rh, error)) << error;
	EXPECT_EQ(rh.name, "relay");
	EXPECT_EQ(rh.bandwidth, -10);

	// "zel-ndi-" and 32 hex digits in lower case. The decoder checks this form: the malformed
	// cases show that another prefix, a capital digit or a missing one is refused.
	const std::string rendezvous = "zel-ndi-0123456789abcdef0123456789abcdef";
	frame = encodeSharedRequest(rendezvous);
	std::string name;
	const uint8_t *pr = payloadOf(frame);
	ASSERT_TRUE(decodeSharedRequest(pr, header.length, name, error)) << error;
	EXPECT_EQ(name, rendezvous);

	SharedRingMessage ring;
	// Different bytes throughout, so that a token shifted or cut short does not compare equal.
	for (size_t i = 0; i < kRingTokenBytes; ++i)
		ring.token[i] = static_cast<uint8_t>(0xA0 + i);
	ring.place = 3;
	ring.slotCount = 6;
	ring.slotBytes = 3686400;
	frame = encodeSharedRing(ring);
	SharedRingMessage ringBack;
	const uint8_t *pring = payloadOf(frame);
	ASSERT_TRUE(decodeSharedRing(pring, header.length, ringBack, error)) << error;
	EXPECT_EQ(memcmp(ringBack.token, ring.token, kRingTokenBytes), 0);
	EXPECT_EQ(ringBack.place, 3u);
	EXPECT_EQ(ringBack.slotCount, 6u);
	EXPECT_EQ(ringBack.slotBytes, 3686400u);

	frame = encodeSharedStop();
	const uint8_t *pstop = payloadOf(frame);
	// With no payload to compare, the type is what tells this message from others.
	EXPECT_EQ(header.type, MessageType::SharedStop);
	EXPECT_TRUE(decodeSharedStop(pstop, header.length, error)) << error;

	frame = encodeSlotReturn({1, 4});
	SlotPlace slot;
	const uint8_t *pslot = payloadOf(frame);
	ASSERT_TRUE(decodeSlotReturn(pslot, header.length, slot, error)) << error;
	EXPECT_EQ(slot.place, 1u);
	EXPECT_EQ(slot.slot, 4u);

	// A goodbye is of the second version; what older peers read stays of the
	// first, a receiver's greeting too (NdiWire.AGreetingSaysTheVersionItReads...).
	frame = encodeSenderBye({7, 1ull << 40, 0});
	// The audio number sent, 1 << 40, does not fit in 32 bits, so a counter narrowed on the way
	// would come back as 0.
	SenderBye bye;
	const uint8_t *pbye = payloadOf(frame);
	EXPECT_EQ(header.type, MessageType::SenderBye);
	EXPECT_EQ(header.version, 2);
	ASSERT_TRUE(decodeSenderBye(pbye, header.length, bye, error)) << error;
	EXPECT_EQ(bye.nextVideo, 7u);
	EXPECT_EQ(bye.nextAudio, 1ull << 40);
	EXPECT_EQ(bye.nextMetadata, 0u);
	// Called for the `header` it fills in. The returned pointer is dropped, and has to be: the
	// temporary frame is gone at the end of the statement.
	payloadOf(encodeSlotReturn({0, 0}));
	EXPECT_EQ(header.version, 1);
}

// A receiver's greeting is a frame of the first version, laid out as that
// version lays it out (a name, a bandwidth, nothing after), so that a sender
// of the first version takes it; the newest version the receiver reads rides
// in the bandwidth where that sender reads the same bandwidth as before.
TEST(NdiWire, AGreetingSaysTheVersionItReadsInAFormTheFirstVersionTakes)
{
	// One greeting: the bandwidth and version put in, and the version got out. The last differs
	// for metadata only and audio only, whose bandwidth values do not carry a version: 2 goes in
	// and 1 comes back.
	struct Case
	{
		int32_t bandwidth;
		uint16_t version;
		uint16_t readBack; // what a sender of this version makes of it
	};
	const Case cases[] = {
	    {NDIlib_Bandwidth_highest, 2, 2},   {NDIlib_Bandwidth_lowest, 2, 2},
	    {NDIlib_Bandwidth_highest, 1, 1},   {NDIlib_Bandwidth_metadataOnly, 2, 1},
	    {NDIlib_Bandwidth_audioOnly, 2, 1}, {NDIlib_Bandwidth_highest, 0xFFFF, 0xFFFF},
	};
	// What a sender of the first version sends for the bandwidth it reads.
	auto firstVersionWants = [](int32_t bandwidth)
	{ return std::make_pair(bandwidth != -10 && bandwidth != 10, bandwidth != -10); };
	// The field on the wire may differ from `c.bandwidth`, as long as firstVersionWants gives the
	// same pair for both: (true, true) for highest and lowest, (false, true) for 10, (false,
	// false) for -10.
	for (const Case &c : cases)
	{
		SCOPED_TRACE(testing::Message() << "bandwidth " << c.bandwidth << ", version " << c.version);
		std::vector<uint8_t> frame = encodeReceiverHello({"relay", c.bandwidth, c.version});
		Header header;
		std::string error;
		ASSERT_TRUE(parseHeader(frame.data(), header, error)) << error;
		// Holds even where the greeting announces 0xFFFF: the frame's version says how it is laid
		// out, not what the receiver reads.
		EXPECT_EQ(header.version, 1);
		// The first version's layout: the name, then the bandwidth field.
		ASSERT_EQ(frame.size(), kHeaderSize + 4 + 5 + 4);
		// 9 is the name's 4-byte length and the 5 letters of "relay". The size check above makes
		// sure that the four bytes read next exist.
		const uint8_t *at = frame.data() + kHeaderSize + 9;
		// Put together low byte first. The top byte is made unsigned before the shift, as a byte
		// of 128 or more shifted by 24 would not fit in an int.
		auto field = static_cast<int32_t>(at[0] | at[1] << 8 | at[2] << 16 | static_cast<uint32_t>(at[3]) << 24);
		EXPECT_EQ(firstVersionWants(field), firstVersionWants(c.bandwidth)) << "field " << field;
		ReceiverHello back;
		ASSERT_TRUE(decodeReceiverHello(frame.data() + kHeaderSize, header.length, back, error)) << error;
		EXPECT_EQ(back.name, "relay");
		// This version's decoder takes the announced version out again and gives back the plain
		// bandwidth.
		EXPECT_EQ(back.bandwidth, c.bandwidth);
		EXPECT_EQ(back.version, c.readBack);
	}
}

// Takes a good frame of several message types, spoils a copy in one respect, and expects a refusal
// whose text names that fault. A case that changes the frame's size mostly sets the lengths to
// match, or an earlier check, such as the one for a truncated payload, would answer in place of
// the one meant.
TEST(NdiWire, MalformedFramesAreRefusedWithAReason)
{
	// The video payload built from it is 60 bytes of fixed fields, 10 of metadata and 48 of rows:
	// the 118 bytes that one case finds in the error text.
	Picture picture(0, true);
	const std::vector<uint8_t> video =
	    encodeVideo(videoDescription(4, 3, NDIlib_FourCC_BGRA), picture.top(), picture.stride());
	// 2 channels of 2 samples, 16 bytes of data. The case that claims 3 samples makes the decoder
	// expect 24.
	float samples[4] = {};
	AudioMessage audioDescription;
	audioDescription.sampleRate = 48000;
	audioDescription.channels = 2;
	audioDescription.samples = 2;
	audioDescription.fourCC = NDIlib_FourCC_FLTp;
	const std::vector<uint8_t> audio = encodeAudio(audioDescription, reinterpret_cast<uint8_t *>(samples), 8);
	const std::vector<uint8_t> tally = encodeTally({true, false});
	const std::vector<uint8_t> hello = encodeReceiverHello({"relay", 100});
	const std::vector<uint8_t> request = encodeSharedRequest("zel-ndi-0123456789abcdef0123456789abcdef");
	SharedRingMessage ringShape;
	ringShape.slotCount = 6;
	ringShape.slotBytes = 4096;
	const std::vector<uint8_t> ring = encodeSharedRing(ringShape);
	const std::vector<uint8_t> stop = encodeSharedStop();
	const std::vector<uint8_t> slotReturn = encodeSlotReturn({0, 2});
	const std::vector<uint8_t> inSlot = encodeVideoInSlot(videoDescription(4, 3, NDIlib_FourCC_BGRA), 16, {0, 1});
	// Counted from the start of the frame: the 12-byte header, the token, then three fields of 4
	// bytes. Like the video offsets below, they follow the wire layout by hand and must be changed
	// with it.
	const size_t place = 12 + kRingTokenBytes, slotCount = place + 4, slotBytes = slotCount + 4;
	// Payload offsets (after the 12-byte header) of the video fields.
	const size_t xres = 12 + 8, yres = 12 + 12, format = 12 + 32, stride = 12 + 52, metaLength = 12 + 56;

	struct Case
	{
		const char *name;
		std::vector<uint8_t> base;
		// Changes a copy of `base` in place. Some of these capture the offsets above by reference,
		// so they may not outlive this test's body.
		std::function<void(std::vector<uint8_t> &)> spoil;
		// A part of the error text, enough to tell which check refused the frame.
		const char *reason;
	};
	const std::vector<Case> cases = {
	    {"bad magic", tally, [](auto &f) { f[0] = 'X'; }, "bad magic"},
	    {"a newer protocol version", tally, [](auto &f) { f[4] = 3; }, "protocol version 3 is not supported"},
	    {"protocol version 0", tally, [](auto &f) { f[4] = 0; }, "protocol version 0 is not supported"},
	    {"a goodbye in a frame of the first version", encodeSenderBye({1, 2, 3}), [](auto &f) { f[4] = 1; },
	     "message type 14 is not in protocol version 1"},
	    {"unknown type", tally, [](auto &f) { f[6] = 99; }, "unknown message type 99"},
	    {"payload over the type's limit", tally, [](auto &f) { put32(f, 8, 3); }, "over the limit"},
	    {"huge video payload", video, [](auto &f) { put32(f, 8, kMaxVideoPayload + 1); }, "over the limit"},
	    {"truncated payload", tally, [](auto &f) { f.pop_back(); }, "truncated payload"},
	    {"truncated header", tally, [](auto &f) { f.resize(5); }, "truncated header"},
	    {"zero width", video, [&](auto &f) { put32(f, xres, 0); }, "out of range"},
	    {"negative height", video, [&](auto &f) { put32(f, yres, static_cast<uint32_t>(-3)); }, "out of range"},
	    {"width over the limit", video, [&](auto &f) { put32(f, xres, kMaxDimension + 1); }, "out of range"},
	    {"stride narrower than the width", video, [&](auto &f) { put32(f, stride, 15); }, "too small"},
	    {"negative stride on the wire", video, [&](auto &f) { put32(f, stride, static_cast<uint32_t>(-16)); },
	     "too small"},
	    {"stride larger than the data", video, [&](auto &f) { put32(f, stride, 20); }, "expected"},
	    {"one data byte short", video,
	     [](auto &f)
	     {
		     f.pop_back();
		     // The header now says 117 and the frame holds 117, so the header check passes and the
		     // comparison with the 118 bytes the fields call for is what fails.
		     put32(f, 8, static_cast<uint32_t>(f.size() - 12));
	     },
	     "expected"},
	    {"one data byte too many", video,
	     [](auto &f)
	     {
		     f.push_back(0);
		     // Raised to 119. With the old length, the extra byte would count as the start of
		     // another frame and fail as a truncated header.
		     put32(f, 8, static_cast<uint32_t>(f.size() - 12));
	     },
	     "expected"},
	    {"metadata longer than the payload", video, [&](auto &f) { put32(f, metaLength, 100000); }, "expected"},
	    // Refused from the fixed fields alone, before the 100 MiB would be read.
	    {"length beyond what the picture needs", video, [](auto &f) { put32(f, 8, 100u << 20); },
	     "video payload of 104857600 bytes, expected 118"},
	    {"metadata over its limit", video, [&](auto &f) { put32(f, metaLength, kMaxMetadataBytes + 1); }, "too long"},
	    {"metadata with a NUL", video, [&](auto &f) { f[metaLength + 4 + 2] = 0; }, "NUL"},
	    {"unknown frame format", video, [&](auto &f) { put32(f, format, 7); }, "frame format"},
	    {"no channels", audio, [](auto &f) { put32(f, 12 + 12, 0); }, "channel count"},
	    {"too many channels", audio, [](auto &f) { put32(f, 12 + 12, 65); }, "channel count"},
	    {"sample count over the limit", audio, [](auto &f) { put32(f, 12 + 16, kMaxAudioSamples + 1); },
	     "sample count"},
	    {"audio not planar float", audio, [](auto &f) { put32(f, 12 + 20, NDIlib_FourCC_BGRA); }, "planar float"},
	    {"audio data short", audio, [](auto &f) { put32(f, 12 + 16, 3); }, "expected"},
	    {"tally not a boolean", tally, [](auto &f) { f[12] = 2; }, "0 or 1"},
	    {"tally truncated", tally,
	     [](auto &f)
	     {
		     f.pop_back();
		     // A tally's payload is two bytes; a length of 1 is within the type's limit, so it is
		     // the decoder that misses the second flag.
		     put32(f, 8, 1);
	     },
	     "truncated"},
	    {"receiver name with a NUL", hello, [](auto &f) { f[12 + 4] = 0; }, "NUL"},
	    {"receiver name longer than the payload", hello, [](auto &f) { put32(f, 12, 1000); }, "truncated"},
	    {"rendezvous of another kind", request, [](auto &f) { f[12 + 4] = 'Z'; }, "not one of this library's"},
	    {"rendezvous name in capitals", request, [](auto &f) { f.back() = 'F'; }, "not one of this library's"},
	    {"rendezvous name cut short", request,
	     [](auto &f)
	     {
		     f.pop_back();
		     put32(f, 8, static_cast<uint32_t>(f.size() - 12));
		     // The name's own length, at 12, shrinks as well: the text starts at 16, so 39
		     // characters are announced and present, and the name's form is all that is wrong.
		     put32(f, 12, static_cast<uint32_t>(f.size() - 16));
	     },
	     "not one of this library's"},
	    {"ring for a place beyond the last", ring, [&](auto &f) { put32(f, place, kRingPlaces); }, "out of range"},
	    {"ring of no slots", ring, [&](auto &f) { put32(f, slotCount, 0); }, "out of range"},
	    {"ring of too many slots", ring, [&](auto &f) { put32(f, slotCount, kMaxRingSlots + 1); }, "out of range"},
	    {"ring slot larger than any picture", ring, [&](auto &f) { put32(f, slotBytes, kMaxVideoPayload + 1); },
	     "out of range"},
	    {"ring larger than the limit", ring,
	     [&](auto &f)
	     {
		     // Neither value is past its own limit, which the two cases before step over by one;
		     // it is the size of the whole ring that is refused.
		     put32(f, slotCount, kMaxRingSlots);
		     put32(f, slotBytes, kMaxVideoPayload);
	     },
	     "out of range"},
	    {"stop with a payload", stop,
	     [](auto &f)
	     {
		     f.push_back(0);
		     // The limit for this type is 0 bytes, so the header check refuses the frame before a
		     // payload decoder sees it.
		     put32(f, 8, 1);
	     },
	     "over the limit"},
	    {"slot return cut short", slotReturn,
	     [](auto &f)
	     {
		     f.pop_back();
		     put32(f, 8, 3);
	     },
	     "truncated"},
	    {"picture in a slot without its slot", inSlot,
	     [](auto &f)
	     {
		     // Place and slot are the last four bytes of the message, after the fields and the
		     // metadata.
		     f.resize(f.size() - 4);
		     put32(f, 8, static_cast<uint32_t>(f.size() - 12));
	     },
	     "truncated"},
	    // 16384 rows of 64 KiB: more than any picture may hold, though the
	    // message itself is small.
	    {"picture in a slot over the limit", inSlot,
	     [&](auto &f)
	     {
		     // The video offsets hold here too, as this message begins with the same fields. The
		     // stride set below is just what 16384 BGRA pixels need, so the width and stride
		     // checks pass and the total, 1 GiB, is what is refused.
		     put32(f, xres, kMaxDimension);
		     put32(f, yres, kMaxDimension);
		     put32(f, stride, kMaxDimension * 4);
	     },
	     "over the limit"},
	    {"picture in a slot with a stride too small", inSlot, [&](auto &f) { put32(f, stride, 15); }, "too small"},
	};
	for (const Case &c : cases)
	{
		std::vector<uint8_t> frame = c.base;
		std::string error;
		// Without this, a frame that was bad from the start would let the case pass for a wrong
		// reason. It also leaves `error` empty for the call that follows.
		ASSERT_TRUE(decodeFrame(frame, error)) << c.name << ": the unspoilt frame fails: " << error;
		c.spoil(frame);
		EXPECT_FALSE(decodeFrame(frame, error)) << c.name;
		EXPECT_NE(error.find(c.reason), std::string::npos) << c.name << ": " << error;
	}
}

// Good frames ahead of a bad one still count, and the error tells of the one that stopped the
// parser.
TEST(NdiWire, StreamStopsAtTheFirstBadFrame)
{
	std::vector<uint8_t> stream = encodeTally({true, true});
	std::vector<uint8_t> more = encodeMetadata({1, 2, "<a/>"});
	stream.insert(stream.end(), more.begin(), more.end());
	std::string error;
	EXPECT_EQ(parseStream(stream.data(), stream.size(), error), 2u);
	EXPECT_EQ(error, "");
	// Twelve bytes, as long as a header. Fewer would be reported as a truncated header, not as bad
	// magic.
	stream.insert(stream.end(), {'G', 'E', 'T', ' ', '/', ' ', 'H', 'T', 'T', 'P', '/', '1'});
	EXPECT_EQ(parseStream(stream.data(), stream.size(), error), 2u);
	EXPECT_NE(error.find("bad magic"), std::string::npos);
}
