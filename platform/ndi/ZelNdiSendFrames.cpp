// How each frame a sender is given reaches its receivers: numbered, encoded
// once and queued for every receiver that takes its kind; a picture in a slot
// of shared memory for the receivers of this host, over TCP for the others;
// and the memory lent for a picture's rows.
//
// A picture whose rows lie in shared memory already is not copied: rows the
// sender lent (ZelNdi_send_lend_video) are sent from their slot, and a
// picture this process received through shared memory and sends on unchanged
// goes to the receivers of this host in the slot it came in, its ring passed
// on to them (in one of their other places), so that it is returned to its
// own sender only when they all have let it go. Rows lent for receivers over
// TCP lie in a frame buffer, sent as it is.
#include "ZelNdiSendInternal.h"

#include "ZelLog.h"

#include <cstring>

using namespace zelndi;

namespace zelndi
{

LentFrame::LentFrame(FrameBuffer &&bytes, std::shared_ptr<BufferPool> pool)
    : bytes(std::move(bytes)), pool(std::move(pool))
{
}

LentFrame::~LentFrame()
{
	pool->give(std::move(bytes));
}

// A message for the queues; its buffer goes back to pool (if any) when the
// last receiver has sent it.
OutgoingPtr makeOutgoing(Kind kind, FrameBuffer &&bytes, const std::shared_ptr<BufferPool> &pool)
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

} // namespace zelndi

bool ZelNdiSender::anyoneWants(Kind kind)
{
	std::lock_guard lock(mutex);
	return std::any_of(connections.begin(), connections.end(), [&](auto &c) { return c->wants(kind); });
}

// Gives the frame its sequence number and queues it for every receiver
// that wants its kind.
void ZelNdiSender::broadcast(OutgoingPtr item)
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
bool ZelNdiSender::sendFrame(Kind kind, size_t (*bytes)(const Description &, int64_t),
                             void (*write)(const Description &, const Source *, int64_t, uint8_t *),
                             const Description &d, const Source *data, int64_t stride)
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

// Sends a picture to every receiver that takes video: in a slot of
// shared memory for those of this host (the slot it lies in, when it
// lies in one already; else one of the sender's ring, written once for
// all of them), over TCP for the others (encoded once for all of those).
// False when the description can't be sent.
bool ZelNdiSender::sendVideo(VideoMessage &d, const uint8_t *rows, int64_t stride)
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
		// Once the sender's ring can't be had, the receivers still to come
		// stop sharing first, so that this picture goes to them over TCP
		// instead of being queued in a slot that goes at once.
		bool queued = failure.empty() && lying && queueInSlot(*c, lying, d, stride);
		if (!queued && !own && failure.empty())
		{
			if (!written)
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
void ZelNdiSender::sendOverTcp(const VideoMessage &d, const uint8_t *rows, int64_t stride, size_t frameBytes)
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
std::shared_ptr<LentFrame> ZelNdiSender::lentFrameAt(const uint8_t *rows, const VideoMessage &d, int64_t stride,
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

// Lends memory for a picture of this description (see
// ZelNdi_send_lend_video): a slot of the sender's ring when a receiver of
// this host takes video, else a frame buffer when one over TCP does.
ZelNdiVideoLoan *ZelNdiSender::lend(const VideoMessage &d)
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

void NDIlib_send_send_video_v2(NDIlib_Sender sender, const NDIlib_VideoFrame *video)
{
	if (!sender || !video)
		return;
	int64_t stride;
	VideoMessage d = videoMessageOf(*video, stride);
	if (!sender->sendVideo(d, video->data, stride))
	{
		ZEL_LOG_REPEAT(senderRepeatLog(ZelRepeatLog::Repeats::counted), sender->fullName,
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
		ZEL_LOG_REPEAT(senderRepeatLog(ZelRepeatLog::Repeats::counted), sender->fullName + " audio",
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
