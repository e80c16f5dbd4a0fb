// The transport's wire format.
//
// Every message is one frame: a 12-byte header, then the payload.
//
//   offset 0  u32  magic "ZNDI" (bytes 'Z' 'N' 'D' 'I')
//   offset 4  u16  protocol version (kProtocolVersion)
//   offset 6  u16  message type (MessageType)
//   offset 8  u32  payload length in bytes
//
// A frame carries the oldest version that has its type, so that a peer of
// an older version reads every frame it knows, and a sender sends a
// receiver frames of newer types only when the receiver reads them. Version
// 2 adds SenderBye. A peer of version 1 refuses any frame of a newer
// version, and reads a receiver's greeting field by field with nothing
// after: so the greeting is a frame of version 1 whatever the receiver
// reads, and says the newest version it reads inside its bandwidth (see
// ReceiverHello), where a sender of version 1 still reads a receiver of
// everything, as it is.
//
// All numbers are little-endian. Texts are a u32 length and that many bytes of
// UTF-8 without NUL. Everything read from a socket is untrusted: the header is
// checked (magic, version, type, the type's own length limit) before any
// payload memory is allocated, and a payload is decoded with every size
// checked against the bytes actually there. This file only parses and
// encodes; it does no I/O and no logging, so the fuzz target can take it alone.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace zelndi
{

constexpr uint32_t kMagic = 0x49444e5au; // 'Z' 'N' 'D' 'I' in memory order
constexpr uint16_t kProtocolVersion = 2;
constexpr uint16_t kOldestProtocolVersion = 1;
constexpr size_t kHeaderSize = 12;

constexpr int kMaxDimension = 16384;
constexpr uint32_t kMaxVideoPayload = 160u << 20;
constexpr uint32_t kMaxAudioPayload = 64u << 20;
constexpr int kMaxAudioChannels = 64;
constexpr int kMaxAudioSamples = 1 << 20;
constexpr int kMaxSampleRate = 768000;
constexpr uint32_t kMaxMetadataBytes = 1u << 20;
constexpr uint32_t kMaxNameBytes = 1024;
constexpr uint32_t kMaxUrlBytes = 4096;
constexpr uint32_t kMaxRegistryPayload = 1u << 20;

enum class MessageType : uint16_t
{
	Registry = 1,      // JSON text, both ways between a process and the registry
	ReceiverHello = 2, // receiver -> sender, first message on a connection
	SenderHello = 3,   // sender -> receiver, answer to ReceiverHello
	Video = 4,         // sender -> receiver
	Audio = 5,         // sender -> receiver
	Metadata = 6,      // both ways
	Tally = 7,         // receiver -> sender
	WebControl = 8,    // sender -> receiver, when the URL changes
	// The same-host path for pictures (see ZelNdiShared.h).
	SharedRequest = 9, // receiver -> sender: the rendezvous where it takes rings
	SharedRing = 10,   // sender -> receiver: a ring waits at the rendezvous, for one of its places
	SharedStop = 11,   // receiver -> sender: the ring can't be used; go on over TCP
	VideoInSlot = 12,  // sender -> receiver: a picture whose rows wait in a slot
	SlotReturn = 13,   // receiver -> sender: the slot's rows have been copied out
	// Version 2.
	SenderBye = 14, // sender -> receiver, last: what it numbered (see SenderBye below)
};
constexpr MessageType kLastMessageType = MessageType::SenderBye;

struct Header
{
	MessageType type = MessageType::Registry;
	uint32_t length = 0;
	uint16_t version = 0; // the frame's
};

// The oldest protocol version that has the type.
uint16_t firstVersion(MessageType type);

// A set of message types as a bit mask.
constexpr uint32_t typeBit(MessageType type)
{
	return 1u << static_cast<unsigned>(type);
}

// Checks a header of kHeaderSize bytes. On failure returns false and says why.
bool parseHeader(const uint8_t *bytes, Header &header, std::string &error);
// The largest payload a message of this type may have.
uint32_t maxPayload(MessageType type);

// A receiver's greeting: its name, its bandwidth (NDIlib_Bandwidth: -10
// metadata only, 10 audio only, 0 lowest, 100 highest) and the newest
// protocol version it reads. On the wire the bandwidth field of a receiver
// that takes video (0..kVersionInBandwidth-1, but 10) holds kVersionInBandwidth
// times (version - 1) more; a receiver of metadata or audio only can't say
// more than version 1 there (a sender of version 1 knows it by its value
// alone), and is taken for one. A greeting in a frame of a newer version
// (as receivers of version 2 once greeted) reads that version too.
constexpr int32_t kVersionInBandwidth = 1000;
struct ReceiverHello
{
	std::string name;
	int32_t bandwidth = 100;
	uint16_t version = kProtocolVersion;
};

struct SenderHello
{
	std::string name; // full name "HOST (name)"
	std::string webControl;
	// The sequence numbers the sender's next frames of each kind carry on this
	// connection: anything missing after them was dropped for this receiver.
	uint64_t nextVideo = 0;
	uint64_t nextAudio = 0;
	uint64_t nextMetadata = 0;
};

// The sender ends the connection: the sequence numbers its next frames of
// each kind would have carried on it. Whatever numbered before them did not
// arrive was lost for this receiver, also after the last frame that did.
struct SenderBye
{
	uint64_t nextVideo = 0;
	uint64_t nextAudio = 0;
	uint64_t nextMetadata = 0;
};

// A decoded video message. data points into the payload it was decoded from:
// yres rows of lineStride bytes (more for planar formats), top row first.
struct VideoMessage
{
	uint64_t sequence = 0;
	int32_t xres = 0, yres = 0;
	uint32_t fourCC = 0;
	int32_t frameRateN = 0, frameRateD = 0;
	float aspect = 0;
	int32_t frameFormat = 1;
	int64_t timecode = 0, timestamp = 0;
	int32_t lineStride = 0;
	std::string metadata;
	const uint8_t *data = nullptr;
	size_t dataSize = 0;
};

// Planar float audio: channels blocks of samples floats.
struct AudioMessage
{
	uint64_t sequence = 0;
	int32_t sampleRate = 0, channels = 0, samples = 0;
	uint32_t fourCC = 0;
	int64_t timecode = 0, timestamp = 0;
	std::string metadata;
	const uint8_t *data = nullptr;
	size_t dataSize = 0;
};

struct MetadataMessage
{
	uint64_t sequence = 0;
	int64_t timecode = 0;
	std::string text;
};

struct TallyMessage
{
	bool program = false;
	bool preview = false;
};

// A receiver's rendezvous is an abstract Unix socket named "zel-ndi-" and 32
// lowercase hex digits; a request naming anything else is refused.
constexpr char kRendezvousPrefix[] = "zel-ndi-";
constexpr size_t kRendezvousNameBytes = sizeof kRendezvousPrefix - 1 + 32;

// A ring of picture slots in shared memory: its shape, the token that tells
// its descriptor apart at the rendezvous, and the place it takes at the
// receiver. A receiver keeps up to kRingPlaces rings at once (the sender's
// own, and rings of pictures the sender passes on unchanged); a ring sent for
// a place replaces the one there. Pictures in slots and slot returns name the
// place and the slot. A sender empties a place (lets the receiver unmap the
// ring there) by sending a ring of one slot of one page for it, which no
// picture comes in.
constexpr size_t kRingTokenBytes = 16;
constexpr uint32_t kMaxRingSlots = 16;
constexpr uint32_t kRingPlaces = 4;
constexpr uint64_t kMaxRingBytes = 1ull << 30;
struct SharedRingMessage
{
	uint8_t token[kRingTokenBytes] = {};
	uint32_t place = 0;
	uint32_t slotCount = 0;
	uint32_t slotBytes = 0;
};
// Where a picture's rows wait: a slot of the ring in a place.
struct SlotPlace
{
	uint32_t place = 0;
	uint32_t slot = 0;
};

// Bytes in one row of a picture xres wide, at the smallest (for packed
// formats) or the luma plane's (planar formats); 1 per pixel for FourCCs this
// library does not know.
int64_t minimumRowBytes(uint32_t fourCC, int64_t xres);
// Bytes of a whole picture with this stride: more than yres * stride for the
// planar formats.
int64_t pictureBytes(uint32_t fourCC, int64_t lineStride, int64_t yres);
// Whether the format has planes after the first, which a negative stride can't
// describe.
bool isPlanar(uint32_t fourCC);

// Decoders: false with a reason when the payload is malformed.
// The version read is the one the bandwidth field says (the frame's version
// may say a newer one).
bool decodeReceiverHello(const uint8_t *p, size_t n, ReceiverHello &out, std::string &error);
bool decodeSenderHello(const uint8_t *p, size_t n, SenderHello &out, std::string &error);
bool decodeVideo(const uint8_t *p, size_t n, VideoMessage &out, std::string &error);
bool decodeAudio(const uint8_t *p, size_t n, AudioMessage &out, std::string &error);
bool decodeMetadata(const uint8_t *p, size_t n, MetadataMessage &out, std::string &error);
bool decodeTally(const uint8_t *p, size_t n, TallyMessage &out, std::string &error);
bool decodeWebControl(const uint8_t *p, size_t n, std::string &url, std::string &error);
bool decodeSharedRequest(const uint8_t *p, size_t n, std::string &rendezvous, std::string &error);
// Also checks the shape: a place below kRingPlaces, 1..kMaxRingSlots slots of
// 1..kMaxVideoPayload bytes, at most kMaxRingBytes in all.
bool decodeSharedRing(const uint8_t *p, size_t n, SharedRingMessage &out, std::string &error);
bool decodeSharedStop(const uint8_t *p, size_t n, std::string &error);
// A picture in a slot: its fields as decodeVideo gives them, with data NULL
// and dataSize the bytes of rows waiting in the slot. The place and slot are
// checked against the rings by the receiver, not here.
bool decodeVideoInSlot(const uint8_t *p, size_t n, VideoMessage &out, SlotPlace &slot, std::string &error);
bool decodeSlotReturn(const uint8_t *p, size_t n, SlotPlace &slot, std::string &error);
bool decodeSenderBye(const uint8_t *p, size_t n, SenderBye &out, std::string &error);
// Registry payloads are JSON text: this checks only that it is text.
bool decodeRegistryText(const uint8_t *p, size_t n, std::string &text, std::string &error);

// Encoders: each returns a whole frame, header included.
std::vector<uint8_t> encodeReceiverHello(const ReceiverHello &hello);
std::vector<uint8_t> encodeSenderHello(const SenderHello &hello);
// A picture is copied row by row from rows (row r at rows + r * stride, which
// may be negative) into top-down rows of the smallest stride for packed
// formats; other formats keep their stride and are read contiguously from
// rows. Returns an empty vector when the description is inconsistent.
std::vector<uint8_t> encodeVideo(const VideoMessage &description, const uint8_t *rows, int64_t stride);
std::vector<uint8_t> encodeAudio(const AudioMessage &description, const uint8_t *planes, int64_t channelStride);
// The same in two steps, for a sender that reuses its buffers: the size of the
// whole frame (0 when the description is inconsistent), then the frame written
// to exactly that many bytes at out.
size_t videoFrameBytes(const VideoMessage &description, int64_t stride);
// Rows that already lie where the frame puts them (at out + videoRowsOffset,
// at the stride they travel with) are left as they are.
void writeVideoFrame(const VideoMessage &description, const uint8_t *rows, int64_t stride, uint8_t *out);
// Where a frame's rows start in it (0 when the description is inconsistent).
size_t videoRowsOffset(const VideoMessage &description, int64_t stride);
size_t audioFrameBytes(const AudioMessage &description, int64_t channelStride);
void writeAudioFrame(const AudioMessage &description, const uint8_t *planes, int64_t channelStride, uint8_t *out);
// Only the rows of a picture, as they travel (packed formats at their
// smallest stride, top row first): their size (0 when the description is
// inconsistent), then the rows written to exactly that many bytes at out.
size_t videoPictureBytes(const VideoMessage &description, int64_t stride);
void writeVideoPicture(const VideoMessage &description, const uint8_t *rows, int64_t stride, uint8_t *out);
std::vector<uint8_t> encodeMetadata(const MetadataMessage &metadata);
std::vector<uint8_t> encodeTally(const TallyMessage &tally);
std::vector<uint8_t> encodeWebControl(const std::string &url);
std::vector<uint8_t> encodeRegistry(const std::string &json);
std::vector<uint8_t> encodeSharedRequest(const std::string &rendezvous);
std::vector<uint8_t> encodeSharedRing(const SharedRingMessage &ring);
std::vector<uint8_t> encodeSharedStop();
// The fields of a picture whose rows (videoPictureBytes of them) are in the
// slot; empty when the description is inconsistent.
std::vector<uint8_t> encodeVideoInSlot(const VideoMessage &description, int64_t stride, SlotPlace slot);
std::vector<uint8_t> encodeSlotReturn(SlotPlace slot);
std::vector<uint8_t> encodeSenderBye(const SenderBye &bye);

// Pictures and audio are checked once more before their payload is read: the
// fixed fields at the start of the payload (prefixBytes of them) must describe
// exactly header.length bytes, so no memory is allocated for a size that the
// frame's own dimensions don't account for.
size_t prefixBytes(MessageType type);
bool precheckPayload(const Header &header, const uint8_t *prefix, std::string &error);
// Where a checked picture's or audio frame's data starts in its payload (after
// the fixed fields and the metadata); 0 for other types.
size_t dataOffset(const Header &header, const uint8_t *prefix);

// Decodes one payload of the given type with the decoder it belongs to.
bool decodePayload(MessageType type, const uint8_t *p, size_t n, std::string &error);

// Splits a byte stream into frames and decodes each payload; used by the fuzz
// target and the tests. Returns the number of well-formed frames before the
// first bad one (or the end); error says why it stopped, empty at a clean end.
size_t parseStream(const uint8_t *p, size_t n, std::string &error);

} // namespace zelndi
