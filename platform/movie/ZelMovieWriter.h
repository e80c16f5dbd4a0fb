// Movie files: QuickTime movies of H.264 video, written with FFmpeg's
// libraries, which are loaded with the first movie (ZelMovieLibraries.h): a
// movie that can't have them is not made, the reason given.
//
// The "mov" muxer with a track time scale of 60 (times are counted in
// sixtieths of a second) and fragments of 10 seconds, so a movie cut short
// stays readable up to its last fragment; libx264 in yuv420p without
// B-frames, so presentation times start at 0 and only increase. Frames come
// as BGRA and are converted with libswscale with the BT.709 matrix into
// limited range, and the stream is tagged so (BT.709 matrix, primaries and
// transfer, limited range): players show the colours that were appended. An
// odd width or height is padded to even with black. Each picture lasts until
// the next; the last one a sixtieth of a second.
//
// The file is created here, exclusively: a path that already exists is
// refused; a movie that never started writing is removed with its writer.
// One thread at a time.
#pragma once

#include <stdint.h>
#include <string>

class ZelMovieWriter
{
  public:
	// A new movie at `path` of width x height pixels (at least 1), with its
	// video stream, or NULL with the reason in `error`.
	static ZelMovieWriter *create(const std::string &path, int width, int height, std::string &error);
	// Starts writing (the movie's header); false with the reason in `error`.
	bool start(std::string &error);
	// Closes the file without completing it when finish was not called.
	~ZelMovieWriter();

	// Appends a frame of width x height BGRA pixels whose first row is at
	// `topRow`, rows `stride` bytes apart (negative for rows stored bottom
	// first), at `time` sixtieths of a second (later than the previous
	// frame's). False with the reason in `error`.
	bool append(const uint8_t *topRow, long stride, int64_t time, std::string &error);
	// Appends the last picture again at `time` (later than the previous
	// frame's), so that it lasts until then. False with the reason in `error`
	// (also when nothing was appended yet).
	bool appendAgain(int64_t time, std::string &error);
	// Encodes what is left and completes the file.
	bool finish(std::string &error);

	int width() const { return frameWidth; }
	int height() const { return frameHeight; }

	struct State;

  private:
	ZelMovieWriter() = default;
	bool encode(int64_t time, std::string &error);
	State *state = nullptr;
	int frameWidth = 0, frameHeight = 0;
};
