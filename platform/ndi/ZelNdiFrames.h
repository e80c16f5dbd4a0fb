// What the sender and the receiver share about frames: the kinds they queue
// and how many of each may wait, and the one place where the calls' frame
// records become the wire's messages and back, for video and for audio.
//
// The sender fills in what a caller may leave out (0 asks for the defaults:
// 30000/1001 frames per second, square pixels, a timecode and a timestamp of
// now); the receiver hands over what came, fields as they are.
#pragma once

#include "ZelNdiLib.h"
#include "ZelNdiWire.h"

#include <cstddef>

namespace zelndi
{

enum Kind
{
	KindVideo,
	KindAudio,
	KindMetadata,
	KindOther, // never dropped: hellos and web-control changes to send, status changes and errors received
};

// How many frames of each kind (video, audio, metadata) wait before the
// oldest goes: at the sender, for one receiver; at the receiver, for capture.
// A received picture waits behind no other: a caller that falls behind the
// sender loses pictures at the entrance, and neither the pictures' age nor the
// memory they take grows with how far behind it is.
constexpr size_t kSendQueueLimit[] = {4, 16, 32};
constexpr size_t kReceiveQueueLimit[] = {1, 32, 64};

// The kind of a captured frame type; KindOther for events.
Kind kindOf(NDIlib_FrameType type);

// A timecode to send: now when the caller asks for one to be made.
int64_t timecodeFor(int64_t given);

// A caller's picture as the message that describes it (the rows stay where
// they are); the line stride to read them at, the smallest a row takes when
// the frame gives none, in `stride`.
VideoMessage videoMessageOf(const NDIlib_VideoFrame &frame, int64_t &stride);
// A received picture's message as the frame handed to the caller; the rows
// are the message's.
NDIlib_VideoFrame videoFrameOf(const VideoMessage &message, const char *metadata);

// The same for audio: planar float, the channel stride 0 meaning packed.
AudioMessage audioMessageOf(const NDIlib_AudioFrame &frame, int64_t &channelStride);
NDIlib_AudioFrame audioFrameOf(const AudioMessage &message, const char *metadata);

} // namespace zelndi
