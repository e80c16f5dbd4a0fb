/*
 * Converts between the caller's frame records and wire messages by copying fields. On the way out,
 * omitted values are filled in and the row or channel stride is handed back beside the message,
 * whose data pointer is left unset here. On the way in, the frame borrows the message's data and
 * the given metadata pointer, so both must outlive it.
 */
#include "ZelNdiFrames.h"

#include "ZelNdiNet.h"

namespace zelndi
{

Kind kindOf(NDIlib_FrameType type)
{
	switch (type)
	{
	case NDIlib_FrameType_video:
		return KindVideo;
	case NDIlib_FrameType_audio:
		return KindAudio;
	case NDIlib_FrameType_metadata:
		return KindMetadata;
	default:
		// None, error and status change land here. The queue limit tables have no entry for this
		// kind, so it must not index them.
		return KindOther;
	}
}

int64_t timecodeFor(int64_t given)
{
	// Only INT64_MAX is replaced; 0 is a valid timecode and passes through, unlike a timestamp of
	// 0.
	return given == NDIlib_synthesizeTimecode ? now100ns() : given;
}

VideoMessage videoMessageOf(const NDIlib_VideoFrame &video, int64_t &stride)
{
	VideoMessage d;
	d.xres = video.xres;
	d.yres = video.yres;
	d.fourCC = video.fourCC;
	// Both halves must be positive or the pair is replaced whole: 25/0 becomes 30000/1001, not
	// 25/1001.
	bool rateGiven = video.frameRateN > 0 && video.frameRateD > 0;
	d.frameRateN = rateGiven ? video.frameRateN : 30000;
	d.frameRateD = rateGiven ? video.frameRateD : 1001;
	// The height test prevents a division by zero.
	d.aspect = video.pictureAspectRatio > 0 || video.yres < 1
	               ? video.pictureAspectRatio
	               : static_cast<float>(video.xres) / static_cast<float>(video.yres);
	d.frameFormat = video.frameFormat;
	d.timecode = timecodeFor(video.timecode);
	d.timestamp = video.timestamp ? video.timestamp : now100ns();
	if (video.metadata)
		d.metadata = video.metadata;
	// A negative stride is kept, for bottom-up pictures.
	stride = video.lineStride ? video.lineStride : minimumRowBytes(video.fourCC, video.xres);
	return d;
}

NDIlib_VideoFrame videoFrameOf(const VideoMessage &v, const char *metadata)
{
	NDIlib_VideoFrame video = {};
	video.xres = v.xres;
	video.yres = v.yres;
	video.fourCC = v.fourCC;
	video.frameRateN = v.frameRateN;
	video.frameRateD = v.frameRateD;
	video.pictureAspectRatio = v.aspect;
	video.frameFormat = static_cast<NDIlib_FrameFormat>(v.frameFormat);
	video.timecode = v.timecode;
	video.timestamp = v.timestamp;
	video.data = const_cast<uint8_t *>(v.data);
	video.lineStride = v.lineStride;
	video.metadata = metadata;
	return video;
}

AudioMessage audioMessageOf(const NDIlib_AudioFrame &audio, int64_t &channelStride)
{
	AudioMessage d;
	d.sampleRate = audio.sampleRate;
	d.channels = audio.channels;
	d.samples = audio.samples;
	d.fourCC = audio.fourCC;
	d.timecode = timecodeFor(audio.timecode);
	d.timestamp = audio.timestamp ? audio.timestamp : now100ns();
	if (audio.metadata)
		d.metadata = audio.metadata;
	// Widened before multiplying so a large sample count can't overflow int; 1024 samples give
	// 4096 bytes.
	channelStride = audio.channelStride ? audio.channelStride : static_cast<int64_t>(audio.samples) * 4;
	return d;
}

NDIlib_AudioFrame audioFrameOf(const AudioMessage &a, const char *metadata)
{
	NDIlib_AudioFrame audio = {};
	audio.sampleRate = a.sampleRate;
	audio.channels = a.channels;
	audio.samples = a.samples;
	audio.timecode = a.timecode;
	audio.timestamp = a.timestamp;
	audio.fourCC = a.fourCC;
	audio.data = const_cast<uint8_t *>(a.data);
	audio.channelStride = a.samples * 4;
	audio.metadata = metadata;
	return audio;
}

} // namespace zelndi
