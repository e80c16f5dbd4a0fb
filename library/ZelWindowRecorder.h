// ZelWindowRecorder: writes the frames a graphics window shows into a movie
// (ZelMovieWriter: H.264 in a QuickTime movie, times in sixtieths of a
// second). The movie keeps the pixel size the window's content had when
// recording started; frames of another size are scaled to fit it, aspect
// kept, black in the margins.
//
// The layer hands it every frame it draws, on the layer's draw queue:
// saveImage copies the surface's pixels there (so the surface can go back to
// the pool right after) and queues the encoding on the recorder's own serial
// queue "org.zel.ZelWindowRecorder". At most a few frames wait there; a
// frame arriving while they do is dropped with a warning. The movie starts
// at the moment the recording was asked for, with the frame the window
// showed then, however long making the movie file takes. `finish` writes
// every frame queued before it, holds the last one until the recording
// stopped (when `finish` was called, or the earlier time stopAtTime gave:
// the movie lasts from the start to the stop, within a sixtieth of a
// second) and completes the file; frames arriving after it are dropped.
#pragma once

#include "ZelDispatch.h"
#include "ZelGlPool.h"

#include <atomic>
#include <cmath>
#include <stdint.h>
#include <string>
#include <vector>

class ZelGraphicsWindow;
class ZelMovieWriter;

class ZelWindowRecorder
{
  public:
	// Creates the movie file at `path` (exclusively: an existing file is
	// refused) and records the frame the window shows now as the first, at
	// `startTime` (a ZelLogGetTime() reading; NAN: now); NULL when the movie
	// can't be written (logged). Main thread.
	static ZelWindowRecorder *create(ZelGraphicsWindow *window, const std::string &path, double startTime = NAN);
	// Finishes first when finish was not called.
	~ZelWindowRecorder();

	// Records one frame (a surface of the pool) shown now, on the caller's
	// thread.
	void saveImage(ZelIoSurfaceHandle surface);
	// Appends one frame of tightly packed BGRA pixels, bottom row first, at
	// the movie's size. On the recorder's queue.
	void appendBuffer(const uint8_t *pixels, uint64_t width, uint64_t height, double time);
	// The recording ends at `time` (a ZelLogGetTime() reading): frames timed
	// later are left out, and the movie ends there when finished. Any thread.
	void stopAtTime(double time);
	// Completes the movie, which ends now (or where stopAtTime said).
	void finish();

	// Frames that may wait for the encoder before new ones are dropped.
	static const int maximumPendingFrames = 8;

	std::atomic<bool> stopping{false};
	// Where the movie starts (its time 0), a ZelLogGetTime() reading.
	std::atomic<double> startTime{0};
	std::atomic<int64_t> priorFrameTime{-1};
	int originalWidth = 0, originalHeight = 0;
	std::atomic<int> priorWidth{0}, priorHeight{0};
	std::atomic<int> frameCount{0};
	std::atomic<double> totalSyncTime{0}, totalAsyncTime{0};
	std::atomic<int> pendingFrames{0};
	// Where the movie ends: frames timed later are dropped.
	std::atomic<double> stopAt{INFINITY};

  private:
	ZelWindowRecorder() = default;
	// The pixels of a surface at the movie's size (scaled when the surface
	// has another), tightly packed, bottom row first; empty on failure
	// (logged).
	std::vector<uint8_t> copyFrame(ZelIoSurfaceHandle surface);
	// Queues a copied frame shown at `time` for the encoder.
	void queueFrame(std::vector<uint8_t> frame, double time);
	dispatch_queue_t queue = nullptr;
	ZelMovieWriter *writer = nullptr;
	bool finished = false;
};

// Scales BGRA pixels (bottom row first, `bytesPerRow` apart; 0 for tight
// rows) to fit `toWidth` x `toHeight`, aspect kept, centred, transparent
// black around, in tight rows; empty when the scaler can't be made (or
// FFmpeg's libraries can't be loaded).
std::vector<uint8_t> ZelWindowRecorder_fit(const uint8_t *pixels, int width, int height, int toWidth, int toHeight,
                                           size_t bytesPerRow = 0);

extern "C" const char ZelWindowRecorder__moduleDetails[];
