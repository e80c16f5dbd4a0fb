/*
 * Turns the messages of a length-prefixed binary protocol into frames and back, with integers
 * stored least significant byte first. An encoder lays down a header and payload fields through
 * Writer and returns the finished frame, or an empty vector where the description can't be sent.
 * On the way in, parseHeader() judges the header, precheckPayload() judges a picture or audio
 * frame by its fixed fields alone, and a decoder then reads the payload, mostly through Reader.
 * parseStream() runs these steps in that order over a buffer of consecutive frames. Functions
 * share size and layout helpers, so both directions agree on how large a picture is, and nothing
 * is kept between calls.
 */
#include "ZelNdiWire.h"

#include "ZelNdiLib.h"

#include <algorithm>
#include <cstring>

namespace zelndi
{

namespace
{

// Builds one frame front to back: the constructor writes the header, later calls append payload.
// The order of calls is the wire order, so it must match the order of reads in the matching
// decoder.
class Writer
{
  public:
	explicit Writer(MessageType type, size_t reserve = 0)
	{
		// The reservation only saves reallocations; a payload that outgrows it still fits, since
		// the vector grows.
		bytes.reserve(kHeaderSize + reserve);
		u32(kMagic);
		// Stamps the oldest version that knows this type, not the current one, so a peer that
		// speaks only that version still gets the frame past its version check in parseHeader().
		u16(firstVersion(type));
		u16(static_cast<uint16_t>(type));
		u32(0); // length, filled by finish()
	}
	// The low `count` bytes of v, least significant first.
	void le(uint64_t v, int count)
	{
		// Shifting makes the result independent of the host's byte order: 0x1234 with a count of 2
		// becomes 34 12.
		for (int i = 0; i < count; ++i)
			bytes.push_back(static_cast<uint8_t>(v >> (8 * i)));
	}
	void u16(uint16_t v) { le(v, 2); }
	void u32(uint32_t v) { le(v, 4); }
	void u64(uint64_t v) { le(v, 8); }
	void i32(int32_t v) { u32(static_cast<uint32_t>(v)); }
	void i64(int64_t v) { u64(static_cast<uint64_t>(v)); }
	void f32(float v)
	{
		uint32_t bits;
		// Copies the bit pattern, not the numeric value; u32() then gives it the wire's byte
		// order.
		memcpy(&bits, &v, 4);
		u32(bits);
	}
	void text(const std::string &s)
	{
		// The count is in bytes and no terminator follows; Reader::text() relies on both.
		u32(static_cast<uint32_t>(s.size()));
		bytes.insert(bytes.end(), s.begin(), s.end());
	}
	void raw(const uint8_t *p, size_t n) { bytes.insert(bytes.end(), p, p + n); }
	// The frame with its length filled in; `following` more bytes of payload
	// come after what was written here.
	std::vector<uint8_t> finish(size_t following = 0)
	{
		// The length covers the payload only: a tally frame has two bytes after its header, so it
		// says 2.
		uint32_t length = static_cast<uint32_t>(bytes.size() - kHeaderSize + following);
		// The length field sits at offset 8, behind the magic (4 bytes), the version (2) and the
		// type (2).
		for (int i = 0; i < 4; ++i)
			bytes[8 + i] = static_cast<uint8_t>(length >> (8 * i));
		// Moves the buffer out, so the writer is spent after this call.
		return std::move(bytes);
	}
	std::vector<uint8_t> bytes;
};

// Bounds-checked reading of a payload; once a read fails every later one
// fails too, so a decoder checks ok() once at the end.
class Reader
{
  public:
	Reader(const uint8_t *p, size_t n) : p(p), n(n) {}
	bool ok() const { return good; }
	size_t remaining() const { return good ? n - at : 0; }
	const uint8_t *here() const { return p + at; }
	// Steps over `count` bytes, or marks the reader as failed and leaves the position where it
	// was.
	bool take(size_t count)
	{
		// `at` never passes n, so the subtraction can't wrap, whereas at + count could for a huge
		// count.
		if (!good || n - at < count)
			return good = false;
		at += count;
		return true;
	}
	uint64_t le(int bytes)
	{
		// A failed read gives 0, so callers may go on reading but must look at ok() before they
		// trust a zero.
		if (!take(bytes))
			return 0;
		uint64_t v = 0;
		// take() has already moved `at` past the value, hence the step back by `bytes`. The bytes
		// 34 12 give 0x34 | 0x12 << 8 = 0x1234.
		for (int i = 0; i < bytes; ++i)
			v |= static_cast<uint64_t>(p[at - bytes + i]) << (8 * i);
		return v;
	}
	uint32_t u32() { return static_cast<uint32_t>(le(4)); }
	uint64_t u64() { return le(8); }
	int32_t i32() { return static_cast<int32_t>(u32()); }
	int64_t i64() { return static_cast<int64_t>(u64()); }
	float f32()
	{
		uint32_t bits = u32();
		float v;
		memcpy(&v, &bits, 4);
		return v;
	}
	// A text of at most limit bytes without NUL.
	bool text(std::string &out, uint32_t limit, const char *what, std::string &error)
	{
		uint32_t length = u32();
		// u32() returns 0 on failure, which would otherwise pass for an empty text.
		if (!good)
			return fail(error, std::string("truncated length of ") + what);
		// Checked before the bytes are looked at, so a length over the limit is reported as such
		// even when the payload is cut short as well.
		if (length > limit)
			return fail(error, std::string(what) + " too long (" + std::to_string(length) + " bytes)");
		if (remaining() < length)
			return fail(error, std::string("truncated ") + what);
		if (memchr(here(), 0, length))
			return fail(error, std::string(what) + " holds a NUL byte");
		out.assign(reinterpret_cast<const char *>(here()), length);
		take(length);
		return true;
	}
	// Replaces any earlier message, makes later reads fail, and returns false so that a decoder
	// can write `return r.fail(...)`.
	bool fail(std::string &error, std::string why)
	{
		good = false;
		error = std::move(why);
		return false;
	}

  private:
	const uint8_t *p;
	size_t n;
	size_t at = 0;
	bool good = true;
};

// The last step of a decoder: succeeds only if every read succeeded and the payload was used up
// exactly. Leftover bytes are an error, so a payload can't carry fields this decoder doesn't read.
bool finish(Reader &r, std::string &error, const char *what)
{
	if (!r.ok())
	{
		// A more exact message set earlier is kept. For the same reason `error` should come in
		// empty, or a stale text stands in for this one.
		if (error.empty())
			error = std::string("truncated ") + what;
		return false;
	}
	if (r.remaining() != 0)
	{
		error = std::string(what) + " has " + std::to_string(r.remaining()) + " bytes too many";
		return false;
	}
	return true;
}

// Returns 0 for planar and unknown formats alike; callers take 0 to mean "not packed".
int packedBytesPerPixel(uint32_t fourCC)
{
	switch (fourCC)
	{
	case NDIlib_FourCC_BGRA:
	case NDIlib_FourCC_BGRX:
	case NDIlib_FourCC_RGBA:
	case NDIlib_FourCC_RGBX:
		return 4;
	case NDIlib_FourCC_UYVY:
		return 2;
	default:
		return 0;
	}
}

} // namespace

bool isPlanar(uint32_t fourCC)
{
	return fourCC == NDIlib_FourCC_NV12 || fourCC == NDIlib_FourCC_I420 || fourCC == NDIlib_FourCC_YV12;
}

// For a width of 1920 this gives 7680 with BGRA, 3840 with UYVY and 1920 with NV12. Unknown
// formats count as one byte per pixel, like a luma row.
int64_t minimumRowBytes(uint32_t fourCC, int64_t xres)
{
	int bpp = packedBytesPerPixel(fourCC);
	return bpp ? xres * bpp : xres;
}

// For the planar 4:2:0 formats the chroma adds half as many rows, rounded up for odd heights. NV12
// at 1920x1080 with stride 1920 is 1920 * 1080 + 1920 * 540 = 3110400 bytes; a height of 5 has 3
// chroma rows. In I420 and YV12 the two half-stride planes add up to the same.
int64_t pictureBytes(uint32_t fourCC, int64_t lineStride, int64_t yres)
{
	if (isPlanar(fourCC))
		return lineStride * yres + lineStride * ((yres + 1) / 2);
	return lineStride * yres;
}

// The protocol version that introduced a type. Writer stamps frames with it and parseHeader()
// refuses a type in a frame of an older version, so a new message type needs its version entered
// here.
uint16_t firstVersion(MessageType type)
{
	return type == MessageType::SenderBye ? 2 : 1;
}

// Upper bound of a payload, checked by parseHeader() before any of it is read. The plain numbers
// are the fixed fields: 20 for metadata is two 8-byte values and a 4-byte text length; 68 for a
// picture in a slot is the 60-byte video prefix and two 4-byte slot fields. A field added to an
// encoder must be added here too.
uint32_t maxPayload(MessageType type)
{
	switch (type)
	{
	case MessageType::Registry:
		return kMaxRegistryPayload;
	case MessageType::ReceiverHello:
		return 8 + kMaxNameBytes;
	case MessageType::SenderHello:
		return 8 + kMaxNameBytes + kMaxUrlBytes + 24;
	case MessageType::Video:
		return kMaxVideoPayload;
	case MessageType::Audio:
		return kMaxAudioPayload;
	case MessageType::Metadata:
		return 20 + kMaxMetadataBytes;
	case MessageType::Tally:
		return 2;
	case MessageType::WebControl:
		return 4 + kMaxUrlBytes;
	case MessageType::SharedRequest:
		return 4 + kRendezvousNameBytes;
	case MessageType::SharedRing:
		return kRingTokenBytes + 12;
	case MessageType::SharedStop:
		return 0;
	case MessageType::VideoInSlot:
		return 68 + kMaxMetadataBytes;
	case MessageType::SlotReturn:
		return 8;
	case MessageType::SenderBye:
		return 24;
	}
	return 0;
}

// `b` must hold kHeaderSize bytes, since no length is passed in. The magic is judged first, as the
// other fields mean nothing without it.
bool parseHeader(const uint8_t *b, Header &header, std::string &error)
{
	Reader r(b, kHeaderSize);
	uint32_t magic = r.u32();
	uint16_t version = static_cast<uint16_t>(r.le(2));
	uint16_t type = static_cast<uint16_t>(r.le(2));
	uint32_t length = r.u32();
	if (magic != kMagic)
	{
		error = "not a frame of this protocol (bad magic)";
		return false;
	}
	if (version < kOldestProtocolVersion || version > kProtocolVersion)
	{
		error = "protocol version " + std::to_string(version) + " is not supported (this is version " +
		        std::to_string(kProtocolVersion) + ")";
		return false;
	}
	// The range is checked on the raw number before it is used as a MessageType, so the lookups
	// below see only values between the first and the last type.
	if (type < static_cast<uint16_t>(MessageType::Registry) || type > static_cast<uint16_t>(kLastMessageType))
	{
		error = "unknown message type " + std::to_string(type);
		return false;
	}
	if (firstVersion(static_cast<MessageType>(type)) > version)
	{
		error = "message type " + std::to_string(type) + " is not in protocol version " + std::to_string(version);
		return false;
	}
	// Filled in before the length check, so after an oversized payload the caller still finds the
	// type and length in `header`.
	header.type = static_cast<MessageType>(type);
	header.length = length;
	header.version = version;
	if (length > maxPayload(header.type))
	{
		error = "payload of " + std::to_string(length) + " bytes is over the limit for message type " +
		        std::to_string(type);
		return false;
	}
	return true;
}

// Undoes the packing of encodeReceiverHello(): with K for kVersionInBandwidth, a field of 2 * K +
// b yields bandwidth b and a version two past the oldest. A field below K, negative ones included,
// is the bandwidth itself and means the oldest version.
bool decodeReceiverHello(const uint8_t *p, size_t n, ReceiverHello &out, std::string &error)
{
	Reader r(p, n);
	if (!r.text(out.name, kMaxNameBytes, "receiver name", error))
		return false;
	int32_t field = r.i32();
	// A bandwidth past kVersionInBandwidth carries the version read (no
	// more than a u16 holds).
	int32_t steps = field >= kVersionInBandwidth ? std::min<int32_t>(field / kVersionInBandwidth, 0xFFFE) : 0;
	out.bandwidth = field >= kVersionInBandwidth ? field % kVersionInBandwidth : field;
	out.version = static_cast<uint16_t>(kOldestProtocolVersion + steps);
	return finish(r, error, "receiver hello");
}

bool decodeSenderHello(const uint8_t *p, size_t n, SenderHello &out, std::string &error)
{
	Reader r(p, n);
	if (!r.text(out.name, kMaxNameBytes, "sender name", error) ||
	    !r.text(out.webControl, kMaxUrlBytes, "web-control URL", error))
		return false;
	out.nextVideo = r.u64();
	out.nextAudio = r.u64();
	out.nextMetadata = r.u64();
	return finish(r, error, "sender hello");
}

namespace
{

// Adds up the reads of readVideoFields(): 8 for the sequence, 7 * 4 up to the frame format, 2 * 8
// for the times and 4 for the stride make 56, and the metadata length makes 60.
constexpr size_t kVideoPrefix = 60; // fixed fields and the metadata length
// Likewise for readAudioFields(): 8 + 4 * 4 + 2 * 8 = 40, and 4 for the metadata length.
constexpr size_t kAudioPrefix = 44;

// Reads and checks the fixed fields of a picture.
bool readVideoFields(Reader &r, VideoMessage &out, std::string &error)
{
	out.sequence = r.u64();
	out.xres = r.i32();
	out.yres = r.i32();
	out.fourCC = r.u32();
	out.frameRateN = r.i32();
	out.frameRateD = r.i32();
	out.aspect = r.f32();
	out.frameFormat = r.i32();
	out.timecode = r.i64();
	out.timestamp = r.i64();
	out.lineStride = r.i32();
	// Must come before the range checks, or the zeros of failed reads would be reported as a
	// picture of 0x0.
	if (!r.ok())
		return r.fail(error, "truncated video header");
	if (out.xres < 1 || out.xres > kMaxDimension || out.yres < 1 || out.yres > kMaxDimension)
		return r.fail(error,
		              "video size " + std::to_string(out.xres) + "x" + std::to_string(out.yres) + " out of range");
	// Relies on the frame formats being consecutive values from interleaved to field1.
	if (out.frameFormat < NDIlib_FrameFormat_interleaved || out.frameFormat > NDIlib_FrameFormat_field1)
		return r.fail(error, "unknown frame format " + std::to_string(out.frameFormat));
	// As the width is at least 1 here, this also refuses zero and negative strides, so
	// pictureBytes() gets only positive factors.
	if (out.lineStride < minimumRowBytes(out.fourCC, out.xres))
		return r.fail(error, "line stride " + std::to_string(out.lineStride) + " too small for width " +
		                         std::to_string(out.xres));
	return true;
}

// Reads and checks the fixed fields of an audio frame, stopping before the metadata length. The
// bounds on channels and samples also keep the data size computed from them in range.
bool readAudioFields(Reader &r, AudioMessage &out, std::string &error)
{
	out.sequence = r.u64();
	out.sampleRate = r.i32();
	out.channels = r.i32();
	out.samples = r.i32();
	out.fourCC = r.u32();
	out.timecode = r.i64();
	out.timestamp = r.i64();
	if (!r.ok())
		return r.fail(error, "truncated audio header");
	if (out.fourCC != NDIlib_FourCC_FLTp)
		return r.fail(error, "audio format is not planar float");
	if (out.sampleRate < 1 || out.sampleRate > kMaxSampleRate)
		return r.fail(error, "sample rate " + std::to_string(out.sampleRate) + " out of range");
	if (out.channels < 1 || out.channels > kMaxAudioChannels)
		return r.fail(error, "channel count " + std::to_string(out.channels) + " out of range");
	if (out.samples < 1 || out.samples > kMaxAudioSamples)
		return r.fail(error, "sample count " + std::to_string(out.samples) + " out of range");
	return true;
}

// Compares in 64 bits, so an expected size beyond 32 bits shows up as a mismatch instead of
// wrapping round to a plausible length.
bool checkLength(uint64_t expected, uint32_t length, const char *what, std::string &error)
{
	if (expected == length)
		return true;
	error =
	    std::string(what) + " payload of " + std::to_string(length) + " bytes, expected " + std::to_string(expected);
	return false;
}

} // namespace

// How many payload bytes precheckPayload() and dataOffset() need to see; 0 for types that have no
// such early check, a picture in a slot among them.
size_t prefixBytes(MessageType type)
{
	return type == MessageType::Video ? kVideoPrefix : type == MessageType::Audio ? kAudioPrefix : 0;
}

// Decides from the prefix alone whether the payload length fits the described data, so a bad frame
// can be refused before the bulk of it has arrived. `prefix` must hold prefixBytes() bytes unless
// header.length is shorter, in which case it isn't read. NV12 at 1920x1080, stride 1920, without
// metadata must have a length of 60 + 0 + 3110400 = 3110460.
bool precheckPayload(const Header &header, const uint8_t *prefix, std::string &error)
{
	size_t need = prefixBytes(header.type);
	if (need == 0)
		return true;
	if (header.length < need)
	{
		error = header.type == MessageType::Video ? "truncated video header" : "truncated audio header";
		return false;
	}
	Reader r(prefix, need);
	uint64_t dataBytes;
	if (header.type == MessageType::Video)
	{
		VideoMessage v;
		if (!readVideoFields(r, v, error))
			return false;
		dataBytes = static_cast<uint64_t>(pictureBytes(v.fourCC, v.lineStride, v.yres));
	}
	else
	{
		AudioMessage a;
		if (!readAudioFields(r, a, error))
			return false;
		dataBytes = static_cast<uint64_t>(a.channels) * a.samples * 4;
	}
	// The last 4 bytes of the prefix, which the field readers leave unread. The metadata text
	// itself is judged only later, by the decoder.
	uint32_t metadata = r.u32();
	if (metadata > kMaxMetadataBytes)
		return r.fail(error, "frame metadata too long (" + std::to_string(metadata) + " bytes)");
	return checkLength(need + metadata + dataBytes, header.length,
	                   header.type == MessageType::Video ? "video" : "audio", error);
}

// Where the rows or samples begin, counted from the start of the payload and not of the frame. It
// trusts the metadata length as it stands, so precheckPayload() must have accepted the same prefix
// first.
size_t dataOffset(const Header &header, const uint8_t *prefix)
{
	size_t need = prefixBytes(header.type);
	if (need == 0)
		return 0;
	// The metadata length is the last field of both prefixes: 10 bytes of metadata on a picture
	// give 60 + 10 = 70.
	Reader r(prefix + need - 4, 4);
	return need + r.u32();
}

namespace
{
// Takes the rest of a frame's payload as its data, which must be
// `expected` bytes.
bool takeFrameData(Reader &r, uint64_t expected, const char *what, const uint8_t *&data, size_t &dataSize,
                   std::string &error)
{
	if (expected != r.remaining())
		return r.fail(error, std::string(what) + " data of " + std::to_string(r.remaining()) + " bytes, expected " +
		                         std::to_string(expected));
	// Points into the caller's payload without a copy, so the message's data is valid only as long
	// as that buffer.
	data = r.here();
	dataSize = r.remaining();
	r.take(dataSize);
	return finish(r, error, what);
}
} // namespace

// Reads the fields, then the metadata, then takes the rest as rows. `out` may be partly filled
// when this returns false.
bool decodeVideo(const uint8_t *p, size_t n, VideoMessage &out, std::string &error)
{
	Reader r(p, n);
	if (!readVideoFields(r, out, error))
		return false;
	if (!r.text(out.metadata, kMaxMetadataBytes, "frame metadata", error))
		return false;
	return takeFrameData(r, static_cast<uint64_t>(pictureBytes(out.fourCC, out.lineStride, out.yres)), "video",
	                     out.data, out.dataSize, error);
}

bool decodeAudio(const uint8_t *p, size_t n, AudioMessage &out, std::string &error)
{
	Reader r(p, n);
	if (!readAudioFields(r, out, error))
		return false;
	if (!r.text(out.metadata, kMaxMetadataBytes, "frame metadata", error))
		return false;
	// Samples are 4-byte floats: 2 channels of 1024 samples must leave exactly 8192 bytes.
	return takeFrameData(r, static_cast<uint64_t>(out.channels) * static_cast<uint64_t>(out.samples) * 4, "audio",
	                     out.data, out.dataSize, error);
}

bool decodeMetadata(const uint8_t *p, size_t n, MetadataMessage &out, std::string &error)
{
	Reader r(p, n);
	out.sequence = r.u64();
	out.timecode = r.i64();
	if (!r.ok())
		return r.fail(error, "truncated metadata header");
	if (!r.text(out.text, kMaxMetadataBytes, "metadata", error))
		return false;
	return finish(r, error, "metadata");
}

bool decodeTally(const uint8_t *p, size_t n, TallyMessage &out, std::string &error)
{
	Reader r(p, n);
	uint64_t program = r.le(1), preview = r.le(1);
	// Only judged when both bytes were there; a short payload goes on to finish(), which reports
	// it as truncated.
	if (r.ok() && (program > 1 || preview > 1))
		return r.fail(error, "tally values must be 0 or 1");
	out.program = program;
	out.preview = preview;
	return finish(r, error, "tally");
}

bool decodeWebControl(const uint8_t *p, size_t n, std::string &url, std::string &error)
{
	Reader r(p, n);
	if (!r.text(url, kMaxUrlBytes, "web-control URL", error))
		return false;
	return finish(r, error, "web-control message");
}

// Accepts only names of the exact length, with the fixed prefix and lowercase hex digits after it,
// so a peer can't make the receiver use an arbitrary name.
bool decodeSharedRequest(const uint8_t *p, size_t n, std::string &rendezvous, std::string &error)
{
	Reader r(p, n);
	if (!r.text(rendezvous, kRendezvousNameBytes, "rendezvous name", error))
		return false;
	// sizeof counts the terminating NUL of the literal, which is not part of the name.
	const size_t prefix = sizeof kRendezvousPrefix - 1;
	bool named = rendezvous.size() == kRendezvousNameBytes && rendezvous.compare(0, prefix, kRendezvousPrefix) == 0 &&
	             rendezvous.find_first_not_of("0123456789abcdef", prefix) == std::string::npos;
	if (!named)
		return r.fail(error, "the rendezvous name is not one of this library's");
	return finish(r, error, "shared-memory request");
}

bool decodeSharedRing(const uint8_t *p, size_t n, SharedRingMessage &out, std::string &error)
{
	Reader r(p, n);
	// take() has moved past the token, so it lies just behind here().
	if (r.take(kRingTokenBytes))
		memcpy(out.token, r.here() - kRingTokenBytes, kRingTokenBytes);
	out.place = r.u32();
	out.slotCount = r.u32();
	out.slotBytes = r.u32();
	// Finishing first keeps the zeros of a truncated message from being reported as values out of
	// range.
	if (!finish(r, error, "shared ring"))
		return false;
	if (out.place >= kRingPlaces)
	{
		error = "ring place " + std::to_string(out.place) + " is out of range";
		return false;
	}
	// The product is formed in 64 bits: in 32 bits, 64 slots of 67108864 bytes would wrap to 0 and
	// pass the limit.
	if (out.slotCount < 1 || out.slotCount > kMaxRingSlots || out.slotBytes < 1 || out.slotBytes > kMaxVideoPayload ||
	    uint64_t{out.slotCount} * out.slotBytes > kMaxRingBytes)
	{
		error = "a ring of " + std::to_string(out.slotCount) + " slots of " + std::to_string(out.slotBytes) +
		        " bytes is out of range";
		return false;
	}
	return true;
}

// The message carries nothing, so finish() accepts just an empty payload.
bool decodeSharedStop(const uint8_t *p, size_t n, std::string &error)
{
	Reader r(p, n);
	return finish(r, error, "shared-memory stop");
}

bool decodeSenderBye(const uint8_t *p, size_t n, SenderBye &out, std::string &error)
{
	Reader r(p, n);
	out.nextVideo = r.u64();
	out.nextAudio = r.u64();
	out.nextMetadata = r.u64();
	return finish(r, error, "sender's goodbye");
}

// Like decodeVideo(), but the rows are not in the payload: two slot fields follow the metadata in
// their stead. The slot numbers are returned as read, since no ring is known here to hold them
// against.
bool decodeVideoInSlot(const uint8_t *p, size_t n, VideoMessage &out, SlotPlace &slot, std::string &error)
{
	Reader r(p, n);
	if (!readVideoFields(r, out, error))
		return false;
	if (!r.text(out.metadata, kMaxMetadataBytes, "frame metadata", error))
		return false;
	slot.place = r.u32();
	slot.slot = r.u32();
	if (!finish(r, error, "picture in a slot"))
		return false;
	// In decodeVideo() the payload's own length bounds the picture; here nothing does, so the
	// computed size needs its own limit.
	int64_t bytes = pictureBytes(out.fourCC, out.lineStride, out.yres);
	if (bytes > kMaxVideoPayload)
		return r.fail(error, "a picture of " + std::to_string(bytes) + " bytes is over the limit");
	// The caller has to find the rows through `slot`; dataSize tells how many bytes to expect
	// there.
	out.data = nullptr;
	out.dataSize = static_cast<size_t>(bytes);
	return true;
}

bool decodeSlotReturn(const uint8_t *p, size_t n, SlotPlace &slot, std::string &error)
{
	Reader r(p, n);
	slot.place = r.u32();
	slot.slot = r.u32();
	return finish(r, error, "slot return");
}

// The payload is the bare text without a length field, which is why it doesn't go through
// Reader::text().
bool decodeRegistryText(const uint8_t *p, size_t n, std::string &text, std::string &error)
{
	if (n > kMaxRegistryPayload)
	{
		error = "registry message too long";
		return false;
	}
	if (memchr(p, 0, n))
	{
		error = "registry message holds a NUL byte";
		return false;
	}
	text.assign(reinterpret_cast<const char *>(p), n);
	return true;
}

std::vector<uint8_t> encodeReceiverHello(const ReceiverHello &hello)
{
	Writer w(MessageType::ReceiverHello);
	// Names and URLs are cut to the decoder's limit in bytes, so an overlong one arrives shortened
	// instead of getting the hello refused.
	w.text(hello.name.substr(0, kMaxNameBytes));
	bool takesVideo =
	    hello.bandwidth >= 0 && hello.bandwidth < kVersionInBandwidth && hello.bandwidth != NDIlib_Bandwidth_audioOnly;
	int32_t steps = takesVideo && hello.version > kOldestProtocolVersion ? hello.version - kOldestProtocolVersion : 0;
	// The version travels as a multiple of kVersionInBandwidth on top of the bandwidth. Only
	// bandwidths from 0 up to that constant, audio-only excepted, carry it; for the others the far
	// end reads the oldest version.
	w.i32(hello.bandwidth + steps * kVersionInBandwidth);
	return w.finish();
}

std::vector<uint8_t> encodeSenderHello(const SenderHello &hello)
{
	Writer w(MessageType::SenderHello);
	w.text(hello.name.substr(0, kMaxNameBytes));
	w.text(hello.webControl.substr(0, kMaxUrlBytes));
	w.u64(hello.nextVideo);
	w.u64(hello.nextAudio);
	w.u64(hello.nextMetadata);
	return w.finish();
}

namespace
{

// The rows of a picture as they travel: their stride and their bytes; false
// when the description can't be sent.
bool videoLayout(const VideoMessage &d, int64_t stride, int64_t &outStride, int64_t &dataBytes)
{
	// The same ranges as in readVideoFields(), so a picture refused there is not sent in the first
	// place.
	if (d.xres < 1 || d.xres > kMaxDimension || d.yres < 1 || d.yres > kMaxDimension ||
	    d.frameFormat < NDIlib_FrameFormat_interleaved || d.frameFormat > NDIlib_FrameFormat_field1)
		return false;
	int64_t minimum = minimumRowBytes(d.fourCC, d.xres);
	// A negative stride means the rows run backwards in memory. That can't describe several
	// planes, so planar formats are refused with one below.
	int64_t magnitude = stride < 0 ? -stride : stride;
	if (magnitude < minimum || (stride < 0 && isPlanar(d.fourCC)))
		return false;
	// Packed formats travel at their smallest stride; others keep theirs.
	outStride = packedBytesPerPixel(d.fourCC) ? minimum : magnitude;
	// Computed from the travelling stride, not the source's: BGRX 1920 wide with a source stride
	// of 8192 goes out at 7680, and the padding is dropped.
	dataBytes = pictureBytes(d.fourCC, outStride, d.yres);
	// The stride must fit its 32-bit field, and the 64 leaves room for the 60 bytes of fixed
	// fields.
	return outStride <= INT32_MAX && d.metadata.size() <= kMaxMetadataBytes &&
	       dataBytes + 64 + static_cast<int64_t>(d.metadata.size()) <= kMaxVideoPayload;
}

// Everything of a picture's frame before its rows: the fields and the
// metadata, then (for a picture in a slot) `trailing` more bytes of payload.
Writer videoFields(MessageType type, const VideoMessage &d, int64_t outStride)
{
	// The extra 8 bytes are room for the place and slot that encodeVideoInSlot() appends.
	Writer w(type, kVideoPrefix + d.metadata.size() + 8);
	w.u64(d.sequence);
	w.i32(d.xres);
	w.i32(d.yres);
	w.u32(d.fourCC);
	w.i32(d.frameRateN);
	w.i32(d.frameRateD);
	w.f32(d.aspect);
	w.i32(d.frameFormat);
	w.i64(d.timecode);
	w.i64(d.timestamp);
	// Writes the travelling stride and leaves d.lineStride unused, because the receiver computes
	// the size of the rows from this field.
	w.i32(static_cast<int32_t>(outStride));
	w.text(d.metadata);
	return w;
}

std::vector<uint8_t> videoHead(const VideoMessage &d, int64_t outStride, int64_t dataBytes)
{
	// The rows are counted in the length though they are not in the returned bytes; the caller
	// must put exactly dataBytes behind them.
	return videoFields(MessageType::Video, d, outStride).finish(static_cast<size_t>(dataBytes));
}

// Checks an audio description and gives the size of its samples once packed. A channelStride
// smaller than one channel, so also a zero or negative one, is refused, as the planes would
// overlap.
bool audioLayout(const AudioMessage &d, int64_t channelStride, int64_t &dataBytes)
{
	if (d.fourCC != NDIlib_FourCC_FLTp || d.sampleRate < 1 || d.sampleRate > kMaxSampleRate || d.channels < 1 ||
	    d.channels > kMaxAudioChannels || d.samples < 1 || d.samples > kMaxAudioSamples)
		return false;
	int64_t channelBytes = static_cast<int64_t>(d.samples) * 4;
	dataBytes = channelBytes * d.channels;
	return channelStride >= channelBytes && d.metadata.size() <= kMaxMetadataBytes &&
	       dataBytes + 64 + static_cast<int64_t>(d.metadata.size()) <= kMaxAudioPayload;
}

std::vector<uint8_t> audioHead(const AudioMessage &d, int64_t dataBytes)
{
	Writer w(MessageType::Audio, kAudioPrefix + d.metadata.size());
	w.u64(d.sequence);
	w.i32(d.sampleRate);
	w.i32(d.channels);
	w.i32(d.samples);
	w.u32(d.fourCC);
	w.i64(d.timecode);
	w.i64(d.timestamp);
	w.text(d.metadata);
	return w.finish(static_cast<size_t>(dataBytes));
}

// Writes a frame of the given encoder into a vector of its size.
template <typename Description, typename Source>
std::vector<uint8_t> encodeWhole(size_t (*bytes)(const Description &, int64_t),
                                 void (*write)(const Description &, const Source *, int64_t, uint8_t *),
                                 const Description &d, const Source *data, int64_t stride)
{
	// A size of 0 stands for "can't be sent", as no valid frame is empty. `bytes` and `write` must
	// accept the same descriptions, or the frame would be returned unwritten.
	size_t size = data ? bytes(d, stride) : 0;
	if (size == 0)
		return {};
	std::vector<uint8_t> frame(size);
	write(d, data, stride, frame.data());
	return frame;
}

} // namespace

size_t videoFrameBytes(const VideoMessage &d, int64_t stride)
{
	int64_t outStride, dataBytes;
	if (!videoLayout(d, stride, outStride, dataBytes))
		return 0;
	return kHeaderSize + kVideoPrefix + d.metadata.size() + static_cast<size_t>(dataBytes);
}

// `out` must have room for videoFrameBytes() of the same description and stride. When the picture
// can't be sent nothing is written and nothing reported, so callers ask for the size first.
void writeVideoFrame(const VideoMessage &d, const uint8_t *rows, int64_t stride, uint8_t *out)
{
	int64_t outStride, dataBytes;
	if (!rows || !videoLayout(d, stride, outStride, dataBytes))
		return;
	std::vector<uint8_t> head = videoHead(d, outStride, dataBytes);
	memcpy(out, head.data(), head.size());
	// Rows that already lie right behind the head at the travelling stride need no copy. A caller
	// can thus prepare them at out + videoRowsOffset() and have only the head written.
	if (rows != out + head.size() || stride != outStride)
		writeVideoPicture(d, rows, stride, out + head.size());
}

// Counted from the start of the frame, header included, unlike dataOffset(). 0 means the picture
// can't be sent.
size_t videoRowsOffset(const VideoMessage &d, int64_t stride)
{
	int64_t outStride, dataBytes;
	if (!videoLayout(d, stride, outStride, dataBytes))
		return 0;
	return kHeaderSize + kVideoPrefix + d.metadata.size();
}

// The size of the rows alone, without header or fields: the room writeVideoPicture() needs at its
// destination.
size_t videoPictureBytes(const VideoMessage &d, int64_t stride)
{
	int64_t outStride, dataBytes;
	return videoLayout(d, stride, outStride, dataBytes) ? static_cast<size_t>(dataBytes) : 0;
}

void writeVideoPicture(const VideoMessage &d, const uint8_t *rows, int64_t stride, uint8_t *out)
{
	int64_t outStride, dataBytes;
	if (!rows || !videoLayout(d, stride, outStride, dataBytes))
		return;
	// Planar pictures keep their stride, so the planes can be copied in one go with their layout
	// unchanged.
	if (isPlanar(d.fourCC) || stride == outStride)
		memcpy(out, rows, static_cast<size_t>(dataBytes));
	else
		for (int64_t y = 0; y < d.yres; ++y)
			memcpy(out + y * outStride, rows + y * stride, static_cast<size_t>(outStride));
}

size_t audioFrameBytes(const AudioMessage &d, int64_t channelStride)
{
	int64_t dataBytes;
	if (!audioLayout(d, channelStride, dataBytes))
		return 0;
	return kHeaderSize + kAudioPrefix + d.metadata.size() + static_cast<size_t>(dataBytes);
}

// Needs audioFrameBytes() of room at `out`, and like writeVideoFrame() writes nothing when the
// description is refused.
void writeAudioFrame(const AudioMessage &d, const uint8_t *planes, int64_t channelStride, uint8_t *out)
{
	int64_t dataBytes;
	if (!planes || !audioLayout(d, channelStride, dataBytes))
		return;
	std::vector<uint8_t> head = audioHead(d, dataBytes);
	memcpy(out, head.data(), head.size());
	out += head.size();
	size_t channelBytes = static_cast<size_t>(d.samples) * 4;
	// Closes the gaps between channels: 1024 samples at a channelStride of 8192 are read at 0 and
	// 8192 but written at 0 and 4096 behind the head.
	for (int c = 0; c < d.channels; ++c)
		memcpy(out + c * channelBytes, planes + c * channelStride, channelBytes);
}

std::vector<uint8_t> encodeVideo(const VideoMessage &d, const uint8_t *rows, int64_t stride)
{
	return encodeWhole(videoFrameBytes, writeVideoFrame, d, rows, stride);
}

std::vector<uint8_t> encodeAudio(const AudioMessage &d, const uint8_t *planes, int64_t channelStride)
{
	return encodeWhole(audioFrameBytes, writeAudioFrame, d, planes, channelStride);
}

// Unlike a name, an overlong text is not cut but refused with an empty result, which callers must
// check for.
std::vector<uint8_t> encodeMetadata(const MetadataMessage &m)
{
	if (m.text.size() > kMaxMetadataBytes)
		return {};
	Writer w(MessageType::Metadata, m.text.size() + 20);
	w.u64(m.sequence);
	w.i64(m.timecode);
	w.text(m.text);
	return w.finish();
}

std::vector<uint8_t> encodeTally(const TallyMessage &t)
{
	Writer w(MessageType::Tally);
	// Written as exactly 0 or 1, because decodeTally() refuses other values.
	w.bytes.push_back(t.program ? 1 : 0);
	w.bytes.push_back(t.preview ? 1 : 0);
	return w.finish();
}

std::vector<uint8_t> encodeWebControl(const std::string &url)
{
	Writer w(MessageType::WebControl);
	w.text(url.substr(0, kMaxUrlBytes));
	return w.finish();
}

std::vector<uint8_t> encodeRegistry(const std::string &json)
{
	// Refused as a whole, since JSON cut in the middle would no longer parse.
	if (json.size() > kMaxRegistryPayload)
		return {};
	Writer w(MessageType::Registry, json.size());
	w.raw(reinterpret_cast<const uint8_t *>(json.data()), json.size());
	return w.finish();
}

std::vector<uint8_t> encodeSharedRequest(const std::string &rendezvous)
{
	Writer w(MessageType::SharedRequest);
	w.text(rendezvous.substr(0, kRendezvousNameBytes));
	return w.finish();
}

std::vector<uint8_t> encodeSharedRing(const SharedRingMessage &ring)
{
	Writer w(MessageType::SharedRing);
	w.raw(ring.token, kRingTokenBytes);
	w.u32(ring.place);
	w.u32(ring.slotCount);
	w.u32(ring.slotBytes);
	return w.finish();
}

std::vector<uint8_t> encodeSenderBye(const SenderBye &bye)
{
	Writer w(MessageType::SenderBye, 24);
	w.u64(bye.nextVideo);
	w.u64(bye.nextAudio);
	w.u64(bye.nextMetadata);
	return w.finish();
}

std::vector<uint8_t> encodeSharedStop()
{
	return Writer(MessageType::SharedStop).finish();
}

// Describes a picture whose rows travel outside the frame, so the length counts just the fields,
// the metadata and the slot. The stride sent is the one writeVideoPicture() produces for the same
// description and stride; the slot has to hold rows in that form.
std::vector<uint8_t> encodeVideoInSlot(const VideoMessage &d, int64_t stride, SlotPlace slot)
{
	int64_t outStride, dataBytes;
	if (!videoLayout(d, stride, outStride, dataBytes))
		return {};
	Writer w = videoFields(MessageType::VideoInSlot, d, outStride);
	w.u32(slot.place);
	w.u32(slot.slot);
	return w.finish();
}

std::vector<uint8_t> encodeSlotReturn(SlotPlace slot)
{
	Writer w(MessageType::SlotReturn, 8);
	w.u32(slot.place);
	w.u32(slot.slot);
	return w.finish();
}

namespace
{
// Decodes a payload into a scratch message, only to check it.
template <typename Message>
bool checkPayload(bool (*decode)(const uint8_t *, size_t, Message &, std::string &), const uint8_t *p, size_t n,
                  std::string &error)
{
	Message message;
	return decode(p, n, message, error);
}
} // namespace

// Runs the decoder for a type and keeps only its verdict and message. A new message type needs a
// case here as well as in maxPayload().
bool decodePayload(MessageType type, const uint8_t *p, size_t n, std::string &error)
{
	switch (type)
	{
	case MessageType::Registry:
		return checkPayload(decodeRegistryText, p, n, error);
	case MessageType::ReceiverHello:
		return checkPayload(decodeReceiverHello, p, n, error);
	case MessageType::SenderHello:
		return checkPayload(decodeSenderHello, p, n, error);
	case MessageType::Video:
		return checkPayload(decodeVideo, p, n, error);
	case MessageType::Audio:
		return checkPayload(decodeAudio, p, n, error);
	case MessageType::Metadata:
		return checkPayload(decodeMetadata, p, n, error);
	case MessageType::Tally:
		return checkPayload(decodeTally, p, n, error);
	case MessageType::WebControl:
		return checkPayload(decodeWebControl, p, n, error);
	case MessageType::SharedRequest:
		return checkPayload(decodeSharedRequest, p, n, error);
	case MessageType::SharedRing:
		return checkPayload(decodeSharedRing, p, n, error);
	case MessageType::SharedStop:
		return decodeSharedStop(p, n, error);
	// This decoder has two outputs and so doesn't fit checkPayload().
	case MessageType::VideoInSlot:
	{
		VideoMessage video;
		SlotPlace slot;
		return decodeVideoInSlot(p, n, video, slot, error);
	}
	case MessageType::SlotReturn:
	{
		SlotPlace slot;
		return decodeSlotReturn(p, n, slot, error);
	}
	case MessageType::SenderBye:
		return checkPayload(decodeSenderBye, p, n, error);
	}
	error = "unknown message type";
	return false;
}

// Returns how many frames passed before the first bad one or the end. The count alone doesn't tell
// these apart: the whole buffer was good only if `error` is empty.
size_t parseStream(const uint8_t *p, size_t n, std::string &error)
{
	size_t frames = 0;
	size_t at = 0;
	error.clear();
	while (at < n)
	{
		if (n - at < kHeaderSize)
		{
			error = "truncated header";
			return frames;
		}
		Header header;
		if (!parseHeader(p + at, header, error))
			return frames;
		at += kHeaderSize;
		// Asks for the prefix, or for the whole payload if that is shorter. A video frame with a
		// length of 10 needs just min(10, 60) = 10 bytes here, and precheckPayload() then refuses
		// it without reading them.
		if (n - at < std::min<size_t>(header.length, prefixBytes(header.type)))
		{
			error = "truncated payload";
			return frames;
		}
		if (!precheckPayload(header, p + at, error))
			return frames;
		// Comes after the precheck, so a length that contradicts the fields is reported as that
		// and not as a truncated payload.
		if (n - at < header.length)
		{
			error = "truncated payload";
			return frames;
		}
		if (!decodePayload(header.type, p + at, header.length, error))
			return frames;
		at += header.length;
		++frames;
	}
	return frames;
}

} // namespace zelndi
