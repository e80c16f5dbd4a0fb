// ZelWindowRecorder: writes the frames a graphics window shows into a movie
// (ZelMovieWriter: H.264 in a QuickTime movie, times in sixtieths of a
// second). The movie keeps the pixel size the window's content had when
// recording started; frames of another size are scaled to fit it, aspect
// kept, black in the margins.
//
// The movie is made on the recorder's own serial queue
// "org.zel.ZelWindowRecorder", not on the thread that starts the recording:
// FFmpeg's libraries are loaded with the first movie (ZelMovieLibraries.h),
// which takes a while, and the window goes on drawing meanwhile. A recording
// stopped while its movie is being made (before its file exists) makes none.
//
// The layer hands it every frame it draws, on the layer's draw queue:
// saveImage copies the surface's pixels there (so the surface can go back to
// the pool right after) and queues the encoding on the recorder's queue. At
// most a few frames wait there; a frame arriving while they do is dropped
// with a warning, or, while the movie is being made, takes the place of the
// newest one waiting. The movie starts at the moment the recording was asked
// for, with the picture the window showed then (the layer holds it, also
// while a frame is being drawn), however long making the movie takes; before
// the window's first picture, with the first one it draws, or, when none
// came before the stop, black. `finish` writes every frame queued before it,
// holds the last one until the recording stopped (when `finish` was called,
// or the earlier time stopAtTime gave: the movie lasts from the start to the
// stop, within a sixtieth of a second) and completes the file; frames
// arriving after it are dropped.
//
// The encoder works on the recorder's queue only, never on the main thread:
// it may not return. On the program's stop, `finish` waits for the movie at
// most finishSeconds, the time the stop's watchdog gives it too
// (ZelStopWatchdog.h). Meanwhile the queue writes a frame still waiting only
// when, judged by the longest frame so far, the movie can still be completed
// in that time after it; the others are left out (a warning counts them).
// Should the movie not be completed in time all the same (an encoder that
// does not return), it stays as it is, partial, and the log says so; it is
// kept either way. Should the program's stop never end, its watchdog
// completes a movie under way and says where it stays.
#pragma once

#include "ZelDispatch.h"
#include "ZelGlPool.h"
#include "ZelStopWatchdog.h"

#include <atomic>
#include <cmath>
#include <functional>
#include <memory>
#include <stdint.h>
#include <string>
#include <vector>

class ZelGraphicsWindow;

class ZelWindowRecorder
{
  public:
	// Starts recording the window into a movie at `path` (created
	// exclusively: an existing file is refused), the frame the window shows
	// now the first, at `startTime` (a ZelLogGetTime() reading; NAN: now).
	// When the movie can't be made, the reason is logged and `failed` (may be
	// empty) runs on the main queue, unless the recorder is gone by then.
	// Main thread.
	static ZelWindowRecorder *create(ZelGraphicsWindow *window, const std::string &path, double startTime = NAN,
	                                 std::function<void(ZelWindowRecorder *)> failed = nullptr);
	// Finishes first when finish was not called. Main thread.
	~ZelWindowRecorder();

	// Records one frame (a surface of the pool) shown now, on the caller's
	// thread.
	void saveImage(ZelIoSurfaceHandle surface);
	// Appends one frame of tightly packed BGRA pixels, bottom row first, at
	// the movie's size, once the movie is made. On the recorder's queue, or
	// where nothing else appends.
	void appendBuffer(const uint8_t *pixels, uint64_t width, uint64_t height, double time);
	// The recording ends at `time` (a ZelLogGetTime() reading): frames timed
	// later are left out, and the movie ends there when finished. Any thread.
	void stopAtTime(double time);
	// Completes the movie, which ends now (or where stopAtTime said). True
	// when the movie is at its path (on the stop's path, completed or partial
	// when finishSeconds ran out, as above: this returns then, without
	// waiting for the encoder); false when it couldn't be made,
	// or when the recording stopped while it was being made: then none is
	// made, and its making, under way on the recorder's queue, is not waited
	// for. Main thread.
	bool finish();
	static constexpr double finishSeconds = ZelStopWatchdog_lastWorkSeconds;

	// The movie is being made (not yet made, nor failed, nor given up).
	bool isMaking() const;
	// The movie is made: its file is written to.
	bool isMade() const;
	int frameCount() const;
	// Where the movie starts (its time 0), a ZelLogGetTime() reading.
	double startTime() const;

	// Frames that may wait for the encoder before new ones are dropped.
	static const int maximumPendingFrames = 8;

	// What the recorder's queue and the watchdog work on; it outlives the
	// recorder while they do.
	struct Movie;

  private:
	ZelWindowRecorder() = default;
	std::shared_ptr<Movie> movie;
	std::atomic<bool> finished{false};
	bool kept = false;
};

// Scales BGRA pixels (bottom row first, `bytesPerRow` apart; 0 for tight
// rows) to fit `toWidth` x `toHeight`, aspect kept, centred, transparent
// black around, in tight rows; empty when the scaler can't be made (or
// FFmpeg's libraries can't be loaded).
std::vector<uint8_t> ZelWindowRecorder_fit(const uint8_t *pixels, int width, int height, int toWidth, int toHeight,
                                           size_t bytesPerRow = 0);

extern "C" const char ZelWindowRecorder__moduleDetails[];
