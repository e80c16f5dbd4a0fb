/*
 * Turns BGRA pictures into an H.264 QuickTime movie, calling FFmpeg through the table of functions
 * loaded at run time. Each picture is converted into one reused YUV frame and sent to the encoder;
 * the packets that come out go to the muxer, whose output reaches the file through the write and
 * seek callbacks. The order is create, start, append or appendAgain as often as needed, then
 * finish. All steps share one State, which the destructor takes apart.
 */
#include "ZelMovieWriter.h"

#include "ZelMovieLibraries.h"

#include <cerrno>
#include <cstring>
#include <mutex>
#include <fcntl.h>
#include <unistd.h>

// Everything starts out null or -1, so the destructor can take apart a writer that create gave up
// on halfway.
struct ZelMovieWriter::State
{
	const ZelMovieLibraries *av = nullptr;
	std::string path;
	// The I/O context keeps the address of this field, so State must stay where it was allocated
	// for as long as `io` exists.
	int fd = -1;
	AVIOContext *io = nullptr;
	AVFormatContext *format = nullptr;
	AVCodecContext *codec = nullptr;
	AVStream *stream = nullptr;
	SwsContext *scaler = nullptr;
	AVFrame *frame = nullptr;
	AVPacket *packet = nullptr;
	bool headerWritten = false, finished = false;
	bool hasPicture = false; // `frame` holds the last picture appended
};

namespace
{
std::string describe(const ZelMovieLibraries &av, int code)
{
	char text[AV_ERROR_MAX_STRING_SIZE] = {};
	av.av_strerror(code, text, sizeof text);
	return text;
}

// The muxer's output callback. write may take only part of the data: if 40000 of 65536 bytes go
// out, the loop goes on at byte 40000 with the other 25536.
int writePacket(void *opaque, uint8_t *data, int size)
{
	int fd = *static_cast<int *>(opaque);
	int done = 0;
	while (done < size)
	{
		ssize_t put = write(fd, data + done, (size_t)(size - done));
		if (put < 0 && errno == EINTR)
			continue;
		if (put < 0)
			return AVERROR(errno);
		done += (int)put;
	}
	return size;
}

int64_t seekPacket(void *opaque, int64_t offset, int whence)
{
	int fd = *static_cast<int *>(opaque);
	if (whence == AVSEEK_SIZE)
	{
		// The position is read before the jump to the end and put back after it, because a size
		// query must not move the muxer's next write.
		off_t here = lseek(fd, 0, SEEK_CUR), end = lseek(fd, 0, SEEK_END);
		lseek(fd, here, SEEK_SET);
		return end;
	}
	// AVSEEK_FORCE is FFmpeg's own flag and means nothing to lseek, so it is masked out of whence.
	off_t result = lseek(fd, (off_t)offset, whence & ~AVSEEK_FORCE);
	return result < 0 ? AVERROR(errno) : result;
}

// Sends what the encoder has ready to the muxer.
int drain(ZelMovieWriter::State &s)
{
	for (;;)
	{
		int result = s.av->avcodec_receive_packet(s.codec, s.packet);
		// Neither is a failure: EAGAIN means the encoder wants another picture first, EOF that it
		// has been flushed and is empty.
		if (result == AVERROR(EAGAIN) || result == AVERROR_EOF)
			return 0;
		if (result < 0)
			return result;
		// A picture lasts until the next one; the last one a sixtieth, unless
		// it is appended again later.
		if (s.packet->duration <= 0)
			s.packet->duration = 1;
		// The muxer may choose its own time base when the header is written, so times are
		// converted instead of assumed equal. With a stream base of 1/600, time 3 would become 30.
		s.av->av_packet_rescale_ts(s.packet, s.codec->time_base, s.stream->time_base);
		s.packet->stream_index = s.stream->index;
		// The muxer takes over the packet's data and leaves the packet blank, so the same one can
		// be filled again.
		result = s.av->av_interleaved_write_frame(s.format, s.packet);
		if (result < 0)
			return result;
	}
}
} // namespace

ZelMovieWriter *ZelMovieWriter::create(const std::string &path, int width, int height, std::string &error)
{
	if (width < 1 || height < 1 || width > 16384 || height > 16384)
	{
		error = "a movie can't be " + std::to_string(width) + "x" + std::to_string(height) + " pixels";
		return nullptr;
	}
	const ZelMovieLibraries *libraries = ZelMovieLibraries_get(error);
	if (!libraries)
		return nullptr;
	const ZelMovieLibraries &av = *libraries;
	// The libraries' own chatter (encoder statistics) stays out of the log.
	static std::once_flag quiet;
	std::call_once(quiet, [&] { av.av_log_set_level(AV_LOG_ERROR); });
	const AVCodec *encoder = av.avcodec_find_encoder_by_name("libx264");
	if (!encoder)
	{
		error = "FFmpeg has no libx264 encoder";
		return nullptr;
	}
	auto *writer = new ZelMovieWriter;
	writer->state = new State;
	writer->frameWidth = width;
	writer->frameHeight = height;
	State &s = *writer->state;
	s.av = libraries;
	// Deleting the writer releases whatever exists by then, and also removes the new file, since
	// no header is written yet.
	auto fail = [&](const std::string &reason)
	{
		error = reason;
		delete writer;
		return nullptr;
	};

	// O_EXCL makes an existing file an error. `fd` then stays -1, so the destructor doesn't unlink
	// a file this writer did not create.
	s.fd = open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
	if (s.fd < 0)
		return fail("can't create \"" + path + "\": " + strerror(errno));
	s.path = path;
	const int bufferSize = 1 << 16;
	auto *buffer = static_cast<unsigned char *>(av.av_malloc(bufferSize));
	s.io = av.avio_alloc_context(buffer, bufferSize, 1, &s.fd, nullptr, writePacket, seekPacket);
	int result = av.avformat_alloc_output_context2(&s.format, nullptr, "mov", nullptr);
	if (result < 0 || !s.io)
		return fail("can't make a QuickTime movie: " + describe(av, result));
	s.format->pb = s.io;
	s.format->flags |= AVFMT_FLAG_CUSTOM_IO;

	s.codec = av.avcodec_alloc_context3(encoder);
	// 4:2:0 colour is stored once for 2x2 pixels, so sides are rounded up to even: 641 becomes
	// 642, 640 stays 640.
	s.codec->width = (width + 1) & ~1;
	s.codec->height = (height + 1) & ~1;
	s.codec->pix_fmt = AV_PIX_FMT_YUV420P;
	s.codec->color_range = AVCOL_RANGE_MPEG;
	s.codec->colorspace = AVCOL_SPC_BT709;
	s.codec->color_primaries = AVCOL_PRI_BT709;
	s.codec->color_trc = AVCOL_TRC_BT709;
	// Picture times count sixtieths of a second: time 90 is 1.5 s into the movie.
	s.codec->time_base = {1, 60};
	s.codec->framerate = {60, 1};
	s.codec->max_b_frames = 0;
	s.codec->gop_size = 120;
	// Must be set before the encoder is opened: such a container keeps the codec's parameter sets
	// in its header, not in the packets.
	if (s.format->oformat->flags & AVFMT_GLOBALHEADER)
		s.codec->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
	AVDictionary *codecOptions = nullptr;
	av.av_dict_set(&codecOptions, "preset", "veryfast", 0);
	av.av_dict_set(&codecOptions, "tune", "zerolatency", 0);
	av.av_dict_set(&codecOptions, "crf", "18", 0);
	result = av.avcodec_open2(s.codec, encoder, &codecOptions);
	av.av_dict_free(&codecOptions);
	if (result < 0)
		return fail("can't start the H.264 encoder (libx264): " + describe(av, result));

	s.stream = av.avformat_new_stream(s.format, nullptr);
	if (!s.stream)
		return fail("can't add the video stream (libavformat)");
	s.stream->time_base = {1, 60};
	// Copied only after avcodec_open2, which produces the header data the muxer needs.
	av.avcodec_parameters_from_context(s.stream->codecpar, s.codec);

	s.frame = av.av_frame_alloc();
	s.frame->format = AV_PIX_FMT_YUV420P;
	s.frame->width = s.codec->width;
	s.frame->height = s.codec->height;
	s.frame->color_range = s.codec->color_range;
	s.frame->colorspace = s.codec->colorspace;
	s.frame->color_primaries = s.codec->color_primaries;
	s.frame->color_trc = s.codec->color_trc;
	if (av.av_frame_get_buffer(s.frame, 0) < 0)
		return fail("out of memory");
	s.packet = av.av_packet_alloc();
	// Both sizes are the picture's own, not the rounded one, so nothing is stretched; append
	// blackens the padding.
	s.scaler = av.sws_getContext(width, height, AV_PIX_FMT_BGRA, width, height, AV_PIX_FMT_YUV420P,
	                             SWS_BICUBIC | SWS_ACCURATE_RND | SWS_FULL_CHR_H_INT, nullptr, nullptr, nullptr);
	if (!s.scaler)
		return fail("can't convert BGRA to yuv420p (libswscale)");
	// The conversion the stream is tagged with: BT.709 into limited range.
	const int *bt709 = av.sws_getCoefficients(SWS_CS_ITU709);
	// The 1 marks full-range input, the first 0 limited-range output: black goes to luma 16, white
	// to 235. Brightness is left at 0, and 1 << 16 is 1.0 in fixed point for contrast and
	// saturation.
	if (av.sws_setColorspaceDetails(s.scaler, bt709, 1, bt709, 0, 0, 1 << 16, 1 << 16) < 0)
		return fail("can't convert BGRA to BT.709 yuv420p (libswscale)");
	return writer;
}

bool ZelMovieWriter::start(std::string &error)
{
	State &s = *state;
	const ZelMovieLibraries &av = *s.av;
	if (s.headerWritten)
		return true;
	AVDictionary *muxerOptions = nullptr;
	// The muxer would otherwise raise the track's time scale.
	av.av_dict_set(&muxerOptions, "video_track_timescale", "60", 0);
	// In microseconds: the movie is written in fragments of about 10 s, so a recording that is cut
	// off keeps the fragments already in the file.
	av.av_dict_set(&muxerOptions, "frag_duration", "10000000", 0);
	int result = av.avformat_write_header(s.format, &muxerOptions);
	av.av_dict_free(&muxerOptions);
	if (result < 0)
	{
		error = describe(av, result);
		return false;
	}
	// From here on the destructor keeps the file, and append accepts pictures.
	s.headerWritten = true;
	return true;
}

// Only releases things; without a call to finish, delayed packets and the trailer are not written.
ZelMovieWriter::~ZelMovieWriter()
{
	if (!state)
		return;
	State &s = *state;
	const ZelMovieLibraries &av = *s.av;
	av.sws_freeContext(s.scaler);
	av.av_frame_free(&s.frame);
	av.av_packet_free(&s.packet);
	av.avcodec_free_context(&s.codec);
	if (s.format)
		av.avformat_free_context(s.format);
	if (s.io)
	{
		// The buffer is freed through the context, because libavformat may have replaced the one
		// create allocated.
		av.av_freep(&s.io->buffer);
		av.avio_context_free(&s.io);
	}
	if (s.fd >= 0)
	{
		close(s.fd);
		// Created here and never a movie: nothing of the user's is lost.
		if (!s.headerWritten)
			unlink(s.path.c_str());
	}
	delete state;
}

bool ZelMovieWriter::append(const uint8_t *topRow, long stride, int64_t time, std::string &error)
{
	State &s = *state;
	const ZelMovieLibraries &av = *s.av;
	if (s.finished || !s.headerWritten)
	{
		error = s.finished ? "the movie is finished" : "the movie hasn't started";
		return false;
	}
	// The encoder may still hold a reference to the last picture; then this gives the frame new
	// buffers. It has to come before anything uses the frame's data pointers.
	int result = av.av_frame_make_writable(s.frame);
	if (result < 0)
	{
		error = describe(av, result);
		return false;
	}
	// Black padding for an odd size.
	if (frameWidth != s.frame->width || frameHeight != s.frame->height)
	{
		// The whole frame is blackened, so this must precede the conversion, which then covers all
		// but the padding.
		ptrdiff_t linesizes[4] = {s.frame->linesize[0], s.frame->linesize[1], s.frame->linesize[2], 0};
		av.av_image_fill_black(s.frame->data, linesizes, AV_PIX_FMT_YUV420P, AVCOL_RANGE_MPEG, s.frame->width,
		                       s.frame->height);
	}
	const uint8_t *source[1] = {topRow};
	int strides[1] = {(int)stride};
	av.sws_scale(s.scaler, source, strides, 0, frameHeight, s.frame->data, s.frame->linesize);
	s.hasPicture = true;
	return encode(time, error);
}

// Encodes the frame's present contents again at a later time, so a still picture needs no new
// conversion. A picture implies a written header, as append refuses to run before start.
bool ZelMovieWriter::appendAgain(int64_t time, std::string &error)
{
	State &s = *state;
	if (s.finished || !s.hasPicture)
	{
		error = s.finished ? "the movie is finished" : "the movie has no picture yet";
		return false;
	}
	return encode(time, error);
}

bool ZelMovieWriter::encode(int64_t time, std::string &error)
{
	State &s = *state;
	const ZelMovieLibraries &av = *s.av;
	s.frame->pts = time;
	// Draining after each picture keeps the encoder's output from filling up, which would make it
	// refuse the next one.
	int result = av.avcodec_send_frame(s.codec, s.frame);
	if (result >= 0)
		result = drain(s);
	if (result < 0)
	{
		error = describe(av, result);
		return false;
	}
	return true;
}

bool ZelMovieWriter::finish(std::string &error)
{
	State &s = *state;
	const ZelMovieLibraries &av = *s.av;
	if (s.finished)
		return true;
	if (!s.headerWritten)
	{
		error = "the movie hasn't started";
		return false;
	}
	s.finished = true;
	// A null frame tells the encoder that no more pictures come; drain then collects what it held
	// back, which must reach the muxer before the trailer.
	int result = av.avcodec_send_frame(s.codec, nullptr);
	if (result >= 0)
		result = drain(s);
	if (result >= 0)
		result = av.av_write_trailer(s.format);
	// Hands the bytes still buffered to writePacket; fsync can only cover what has been written to
	// the descriptor.
	av.avio_flush(s.io);
	if (result >= 0 && fsync(s.fd) != 0)
		result = AVERROR(errno);
	if (result < 0)
	{
		error = describe(av, result);
		return false;
	}
	return true;
}
