#include "ZelWindowRecorder.h"

#include "ZelApp.h"
#include "ZelGraphicsWindow.h"
#include "ZelLog.h"
#include "ZelMovieLibraries.h"
#include "ZelMovieWriter.h"
#include "ZelRules.h"
#include "ZelStopWatchdog.h"
#include "ZelTestHooks.h"
#include "ZelTypeCommon.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <optional>
#include <thread>
#include <unistd.h>

ZEL_MODULE_DETAILS(ZelWindowRecorder,
                   "{\"title\":\"ZelWindowRecorder\",\"dependencies\":[\"libavcodec\",\"libavformat\",\"libswscale\","
                   "\"ZelFont\",\"ZelGlPool\",\"ZelGraphicsWindow\",\"ZelGraphicsLayer\",\"ZelImage\","
                   "\"ZelImageRenderer\",\"ZelImageResize\",\"ZelImageText\",\"ZelShader\"]}")

std::vector<uint8_t> ZelWindowRecorder_fit(const uint8_t *pixels, int width, int height, int toWidth, int toHeight,
                                           size_t bytesPerRow)
{
	std::string error;
	const ZelMovieLibraries *av = ZelMovieLibraries_get(error);
	if (!av || width < 1 || height < 1 || toWidth < 1 || toHeight < 1)
		return {};
	std::vector<uint8_t> out((size_t)toWidth * toHeight * 4, 0);
	double scale = std::min((double)toWidth / width, (double)toHeight / height);
	int w = std::max(1, (int)std::lround(width * scale)), h = std::max(1, (int)std::lround(height * scale));
	w = std::min(w, toWidth);
	h = std::min(h, toHeight);
	int x = (toWidth - w) / 2, y = (toHeight - h) / 2;
	SwsContext *scaler = av->sws_getContext(width, height, AV_PIX_FMT_BGRA, w, h, AV_PIX_FMT_BGRA, SWS_BILINEAR,
	                                        nullptr, nullptr, nullptr);
	if (!scaler)
		return {};
	const uint8_t *source[1] = {pixels};
	int sourceStride[1] = {bytesPerRow ? (int)bytesPerRow : width * 4};
	uint8_t *target[1] = {out.data() + ((size_t)y * toWidth + x) * 4};
	int targetStride[1] = {toWidth * 4};
	av->sws_scale(scaler, source, sourceStride, 0, height, target, targetStride);
	av->sws_freeContext(scaler);
	return out;
}

namespace
{
// A frame as the window showed it: tightly packed BGRA, bottom row first, at
// the surface's size.
struct Frame
{
	std::vector<uint8_t> pixels;
	int width = 0, height = 0;
	double time = 0;
};

// The surface's pixels, copied: it goes back to the pool once drawn. Empty
// on failure (logged).
Frame copyFrame(ZelIoSurfaceHandle surface, double time)
{
	Frame frame;
	int width = ZelIoSurfacePool_getWidth(surface), height = ZelIoSurfacePool_getHeight(surface);
	if (width == 0 || height == 0)
	{
		ZEL_LOG("Error: Invalid viewport size %dx%d. Skipping frame.", width, height);
		return frame;
	}
	IOSurfaceRef ref = ZelIoSurfacePool_getIOSurfaceRef(surface);
	auto *base = static_cast<const uint8_t *>(IOSurfaceGetBaseAddress(ref));
	size_t stride = IOSurfaceGetBytesPerRow(ref);
	if (!base)
	{
		ZEL_LOG("Error: Couldn't download image.");
		return frame;
	}
	frame.pixels.resize((size_t)width * height * 4);
	for (int row = 0; row < height; ++row)
		memcpy(frame.pixels.data() + (size_t)row * width * 4, base + row * stride, (size_t)width * 4);
	frame.width = width;
	frame.height = height;
	frame.time = time;
	return frame;
}
} // namespace

// A movie's life: Making (on the queue: FFmpeg's libraries loaded, the file
// created, the encoder started), then Made or Failed; a recording that stops
// while it is Making gives it up (Abandoned), and no file is made. A made
// movie is completed once, by finish or, should the stop never end, by the
// stop's watchdog.
struct ZelWindowRecorder::Movie : std::enable_shared_from_this<Movie>
{
	enum class State
	{
		Making,
		Made,
		Failed,
		Abandoned
	};

	std::string path;
	int width = 0, height = 0; // the movie's, in pixels
	double start = 0;          // its time 0, a ZelLogGetTime() reading
	dispatch_queue_t queue = dispatch_queue_create("org.zel.ZelWindowRecorder", nullptr);

	// The state and the writer, held by whoever uses them: the queue's
	// blocks, finish and the watchdog's last work.
	std::mutex mutex;
	State state = State::Making;
	bool completed = false;
	ZelMovieWriter *writer = nullptr;
	int64_t priorFrameTime = -1;
	uint64_t lastWork = 0; // the watchdog's, while made and not completed

	std::atomic<bool> made{false};
	// On the stop's path, when the movie must be completed by (a
	// ZelLogGetTime() reading): a frame that can't be written by then with
	// time left to complete the movie is left out (appendLocked).
	std::atomic<double> finishBy{INFINITY};
	// Set when finish ran out of time: the frames still queued are left out.
	std::atomic<bool> cutShort{false};
	// The longest a frame took to be written, in seconds (mutex held), and
	// the frames left out for the stop.
	double longestFrame = 0;
	std::atomic<int> leftOut{0};
	std::atomic<double> stopAt{INFINITY};
	std::atomic<int> pendingFrames{0}, frameCount{0};
	std::atomic<double> totalSyncTime{0}, totalAsyncTime{0};

	// While the movie is being made with the queue full: the newest frame,
	// in place of the one that came before it.
	std::mutex newestMutex;
	std::optional<Frame> newest;

	// The recorder, for its failure callback. Main thread.
	ZelWindowRecorder *owner = nullptr;

	~Movie()
	{
		delete writer;
		dispatch_release(queue);
	}

	// On the queue; false when the movie couldn't be made (logged).
	bool make();
	void queueFrame(Frame frame);
	// Appends pixels of any size (scaled to the movie's), mutex held.
	void appendLocked(const uint8_t *pixels, int pixelsWide, int pixelsHigh, double time);
	// Completes a made movie, mutex held; true when it is made.
	bool completeLocked(double stopTime);
	void stopAtTime(double time);
	void keepForTheWatchdog();
};

bool ZelWindowRecorder::Movie::make()
{
	std::string error;
	// The long part, without the lock: a stop meanwhile gives the movie up.
	bool loaded = ZelMovieLibraries_get(error) != nullptr;
	std::lock_guard<std::mutex> lock(mutex);
	if (state == State::Abandoned)
		return true;
	if (loaded && (writer = ZelMovieWriter::create(path, width, height, error)))
	{
		if (writer->start(error))
		{
			state = State::Made;
			made = true;
			lastWork = ZelStopWatchdog_addLastWork([movie = shared_from_this()] { movie->keepForTheWatchdog(); },
			                                       "the recording's movie stays at \"" + path +
			                                           "\", partial: it may not play");
			ZEL_DEBUG_LOG("Recording the window to \"%s\".", path.c_str());
			return true;
		}
		ZEL_LOG("Error: The recording couldn't start writing the movie: %s", error.c_str());
		delete writer; // and its file
		writer = nullptr;
	}
	else
		ZEL_LOG("Error: The recording couldn't start: %s", error.c_str());
	state = State::Failed;
	return false;
}

void ZelWindowRecorder::Movie::queueFrame(Frame frame)
{
	{
		// While the movie is being made with the queue full, the newest frame
		// takes the place of the one that came before it, and the frames
		// after it wait behind it.
		std::lock_guard<std::mutex> lock(newestMutex);
		if (!made && (pendingFrames >= maximumPendingFrames || newest))
		{
			bool queued = newest.has_value();
			newest = std::move(frame);
			if (!queued)
				dispatch_async(queue,
				               [movie = shared_from_this()]
				               {
					               std::optional<Frame> taken;
					               {
						               std::lock_guard<std::mutex> lock(movie->newestMutex);
						               taken.swap(movie->newest);
					               }
					               std::lock_guard<std::mutex> lock(movie->mutex);
					               if (taken)
						               movie->appendLocked(taken->pixels.data(), taken->width, taken->height,
						                                   taken->time);
				               });
			return;
		}
	}
	++pendingFrames;
	dispatch_async(queue,
	               [movie = shared_from_this(), frame = std::move(frame)]
	               {
		               double began = ZelLogGetElapsedTime();
		               --movie->pendingFrames;
		               {
			               std::lock_guard<std::mutex> lock(movie->mutex);
			               movie->appendLocked(frame.pixels.data(), frame.width, frame.height, frame.time);
		               }
		               movie->totalAsyncTime = movie->totalAsyncTime + (ZelLogGetElapsedTime() - began);
	               });
}

// Tests stand in here for an encoder that never returns from a frame
// (ZEL_TEST_MOVIE_FRAME_NEVER_ENDS), holding the movie's writer, or that
// takes that many seconds more for each (ZEL_TEST_MOVIE_FRAME_SECONDS: one
// that does not keep up on a busy machine).
static bool frameNeverEnds()
{
	static const bool set = ZelTestHook("ZEL_TEST_MOVIE_FRAME_NEVER_ENDS") != nullptr;
	return set;
}

static double frameSeconds()
{
	static const double seconds = []
	{
		const char *set = ZelTestHook("ZEL_TEST_MOVIE_FRAME_SECONDS");
		return set ? std::max(0.0, atof(set)) : 0.0;
	}();
	return seconds;
}

void ZelWindowRecorder::Movie::appendLocked(const uint8_t *pixels, int pixelsWide, int pixelsHigh, double time)
{
	ZEL_ASSERT_HELD(mutex);
	if (state != State::Made || completed || time > stopAt)
		return;
	// On the stop's path a frame is written only when, judged by the longest
	// one so far, it can end, and the movie be completed after it (the last
	// picture held, the encoder's drain), by finishBy: the movie left whole
	// with fewer frames rather than partial with more.
	if (cutShort || ZelLogGetTime() + 3 * longestFrame > finishBy)
	{
		++leftOut;
		return;
	}
	if (frameNeverEnds())
		for (;;)
			pause();
	auto began = std::chrono::steady_clock::now();
	if (frameSeconds() > 0)
		std::this_thread::sleep_for(std::chrono::duration<double>(frameSeconds()));
	std::vector<uint8_t> fitted;
	if (pixelsWide != width || pixelsHigh != height)
	{
		fitted = ZelWindowRecorder_fit(pixels, pixelsWide, pixelsHigh, width, height);
		if (fitted.empty())
		{
			ZEL_LOG("Error: Failed to resize image.");
			return;
		}
		pixels = fitted.data();
	}
	// The movie lasts from the start: its first picture stands from time 0,
	// also when the picture shown at the start could not be copied (its
	// frame, slow on a busy machine, was abandoned) and the first one comes
	// later.
	int64_t presentation = priorFrameTime < 0 ? 0 : std::llround((time - start) * 60);
	// Presentation times strictly increase.
	if (presentation <= priorFrameTime)
		presentation = priorFrameTime + 1;
	std::string error;
	const uint8_t *topRow = pixels + (size_t)(height - 1) * width * 4;
	if (!writer->append(topRow, -(long)width * 4, presentation, error))
		ZEL_LOG("Error appending buffer: %s", error.c_str());
	priorFrameTime = presentation;
	++frameCount;
	longestFrame =
	    std::max(longestFrame, std::chrono::duration<double>(std::chrono::steady_clock::now() - began).count());
}

bool ZelWindowRecorder::Movie::completeLocked(double stopTime)
{
	ZEL_ASSERT_HELD(mutex);
	// The encoder may not return: the main thread never waits on it.
	ZEL_ASSERT_NOT_MAIN_THREAD();
	if (state != State::Made)
		return false;
	if (completed)
		return true;
	completed = true;
	std::string error;
	// The window showed no picture of its own before the stop (its first
	// frame was still being drawn): the movie is black from the start.
	if (priorFrameTime < 0)
	{
		std::vector<uint8_t> black((size_t)width * height * 4, 0);
		if (writer->append(black.data(), (long)width * 4, 0, error))
			priorFrameTime = 0;
		else
			ZEL_LOG("Error appending buffer: %s", error.c_str());
	}
	// The last picture is held until the stop, so the movie lasts as long as
	// the recording did even when the window showed no change since.
	int64_t stop = std::llround((stopTime - start) * 60);
	if (priorFrameTime >= 0 && stop - 1 > priorFrameTime && !writer->appendAgain(stop - 1, error))
		ZEL_LOG("Error appending buffer: %s", error.c_str());
	if (!writer->finish(error))
		ZEL_LOG("Error: %s", error.c_str());
	ZelStopWatchdog_removeLastWork(lastWork);
	return true;
}

void ZelWindowRecorder::Movie::stopAtTime(double time)
{
	double current = stopAt.load();
	while (time < current && !stopAt.compare_exchange_weak(current, time))
	{
	}
}

// The stop never ended: the movie ends where the stop was asked for, and is
// kept. Told as an error, as the program's end is a failure then.
void ZelWindowRecorder::Movie::keepForTheWatchdog()
{
	stopAtTime(std::min(ZelLogGetTime(), ZelApp_getStopRequestTime()));
	std::lock_guard<std::mutex> lock(mutex);
	if (state != State::Made || completed)
		return;
	completeLocked(stopAt);
	std::string cause = ZelApp_getStopCause();
	ZEL_LOG("Error: The stop did not end; the recording, ended by %s, was finished all the same: the movie stays "
	        "at \"%s\".",
	        cause.empty() ? "the program's end" : cause.c_str(), path.c_str());
}

ZelWindowRecorder *ZelWindowRecorder::create(ZelGraphicsWindow *window, const std::string &path, double startTime,
                                             std::function<void(ZelWindowRecorder *)> failed)
{
	ZEL_ASSERT_MAIN_THREAD();
	if (std::isnan(startTime))
		startTime = ZelLogGetTime();
	auto *recorder = new ZelWindowRecorder;
	auto movie = std::make_shared<Movie>();
	recorder->movie = movie;
	movie->owner = recorder;
	movie->path = path;
	movie->start = startTime;
	if (window)
	{
		ZelNativeRect content = window->contentRectCached.load();
		double s = window->backingScaleFactor();
		movie->width = (int)(content.width * s);
		movie->height = (int)(content.height * s);
	}
	// The picture the window shows now, copied while the layer holds it,
	// without waiting for a frame being drawn (slow on a busy machine, or
	// abandoned). Before the window's first picture there is none: the first
	// one it draws stands from the start (appendLocked).
	Frame shown;
	if (window && window->layer && movie->width > 0 && movie->height > 0)
		window->layer->withShownSurface(
		    [&](ZelIoSurfaceHandle surface)
		    {
			    if (surface)
				    shown = copyFrame(surface, startTime);
		    });
	dispatch_async(movie->queue,
	               [movie, failed]
	               {
		               if (!movie->make() && failed)
			               dispatch_async(dispatch_get_main_queue(),
			                              [movie, failed]
			                              {
				                              if (movie->owner)
					                              failed(movie->owner);
			                              });
	               });
	if (!shown.pixels.empty())
		movie->queueFrame(std::move(shown));
	return recorder;
}

ZelWindowRecorder::~ZelWindowRecorder()
{
	ZEL_ASSERT_MAIN_THREAD();
	finish();
	movie->owner = nullptr;
}

void ZelWindowRecorder::saveImage(ZelIoSurfaceHandle surface)
{
	if (!surface)
	{
		ZEL_LOG("Error: NULL IOSurface. Skipping frame.");
		return;
	}
	// The frame is shown now: copying it takes a while.
	double time = ZelLogGetTime();
	double started = ZelLogGetElapsedTime();
	// Not the recording's once it stopped, nor once the program was asked to.
	if (finished || time > movie->stopAt || time > ZelApp_getStopRequestTime())
		return;
	if (movie->made && movie->pendingFrames >= maximumPendingFrames)
	{
		ZEL_LOG("Warning: libavcodec video encoder isn't keeping up. Dropping this frame.");
		return;
	}
	Frame frame = copyFrame(surface, time);
	if (frame.pixels.empty())
		return;
	movie->queueFrame(std::move(frame));
	movie->totalSyncTime = movie->totalSyncTime + (ZelLogGetElapsedTime() - started);
}

void ZelWindowRecorder::appendBuffer(const uint8_t *pixels, uint64_t width, uint64_t height, double time)
{
	std::lock_guard<std::mutex> lock(movie->mutex);
	movie->appendLocked(pixels, (int)width, (int)height, time);
}

void ZelWindowRecorder::stopAtTime(double time)
{
	movie->stopAtTime(time);
}

bool ZelWindowRecorder::finish()
{
	if (finished)
		return kept;
	finished = true;
	stopAtTime(ZelLogGetTime());
	double stopTime = movie->stopAt;
	// A made movie's mutex is the writer's, which a frame being encoded holds:
	// it is not waited for here.
	if (!movie->made)
	{
		std::lock_guard<std::mutex> lock(movie->mutex);
		if (movie->state == Movie::State::Making)
		{
			movie->state = Movie::State::Abandoned;
			ZEL_LOG("Warning: The recording ended before its movie was made; there is no movie.");
			return kept = false;
		}
	}
	// Everything queued before is written, then nothing more. The encoder
	// works on the movie's queue only, never here: it may not return.
	ZelStopWait wait("the recording's movie being completed");
	std::shared_ptr<Movie> m = movie;
	struct Completion
	{
		std::mutex mutex;
		std::condition_variable condition;
		bool ended = false, done = false;
	};
	auto completion = std::make_shared<Completion>();
	dispatch_async(m->queue,
	               [m, stopTime, completion]
	               {
		               bool done;
		               {
			               std::lock_guard<std::mutex> lock(m->mutex);
			               done = m->completeLocked(stopTime);
		               }
		               std::lock_guard<std::mutex> lock(completion->mutex);
		               completion->ended = true;
		               completion->done = done;
		               completion->condition.notify_all();
	               });
	// On the stop's path (a stop asked, before or while this waits) the wait
	// lasts at most finishSeconds from the later of the stop and its start;
	// the queue leaves out the frames that would keep the movie from being
	// completed by then.
	const double began = ZelLogGetTime();
	bool ended;
	{
		std::unique_lock<std::mutex> lock(completion->mutex);
		for (;;)
		{
			double stop = ZelApp_getStopRequestTime(), step = 0.1;
			if (stop != HUGE_VAL)
			{
				m->finishBy = std::max(stop, began) + finishSeconds;
				step = std::min(step, m->finishBy - ZelLogGetTime());
			}
			if (completion->ended || step <= 0)
				break;
			completion->condition.wait_for(lock, std::chrono::duration<double>(step));
		}
		ended = completion->ended;
		kept = completion->done;
	}
	if (!ended)
	{
		// Whatever is still queued is left out: should the encoder return
		// before the program ends, the queue completes the movie at once.
		m->cutShort = true;
		kept = true;
		ZEL_LOG("Error: The recording's movie was not completed within %g seconds of the stop (its encoder did not "
		        "return in time): it stays at \"%s\", partial: it may not play.",
		        finishSeconds, m->path.c_str());
	}
	else if (int left = m->leftOut)
		ZEL_LOG("Warning: The recording's encoder did not keep up: the movie leaves out %d frame%s it could not "
		        "encode within %g seconds of the stop.",
		        left, left == 1 ? "" : "s", finishSeconds);
	if (ZelIsDebugEnabled() && movie->frameCount > 0)
	{
		ZEL_LOG("Average render-blocking record time per frame: %g", movie->totalSyncTime / movie->frameCount);
		ZEL_LOG("Average background      record time per frame: %g", movie->totalAsyncTime / movie->frameCount);
	}
	return kept;
}

bool ZelWindowRecorder::isMaking() const
{
	std::lock_guard<std::mutex> lock(movie->mutex);
	return movie->state == Movie::State::Making;
}

bool ZelWindowRecorder::isMade() const
{
	return movie->made;
}

int ZelWindowRecorder::frameCount() const
{
	return movie->frameCount;
}

double ZelWindowRecorder::startTime() const
{
	return movie->start;
}
