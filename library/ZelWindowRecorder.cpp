#include "ZelWindowRecorder.h"

#include "ZelGraphicsWindow.h"
#include "ZelLog.h"
#include "ZelMovieLibraries.h"
#include "ZelMovieWriter.h"
#include "ZelRules.h"
#include "ZelTypeCommon.h"

#include <algorithm>
#include <cmath>
#include <cstring>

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

ZelWindowRecorder *ZelWindowRecorder::create(ZelGraphicsWindow *window, const std::string &path, double startTime)
{
	ZEL_ASSERT_MAIN_THREAD();
	if (std::isnan(startTime))
		startTime = ZelLogGetTime();
	auto *recorder = new ZelWindowRecorder;
	recorder->startTime = startTime;
	recorder->queue = dispatch_queue_create("org.zel.ZelWindowRecorder", nullptr);
	int width = 0, height = 0;
	if (window)
	{
		ZelNativeRect content = window->contentRectCached.load();
		double s = window->backingScaleFactor();
		width = (int)(content.width * s);
		height = (int)(content.height * s);
	}
	recorder->originalWidth = recorder->priorWidth = width;
	recorder->originalHeight = recorder->priorHeight = height;
	// The frame on screen now, copied on the draw queue, where the layer
	// would otherwise give its surface back to the pool meanwhile; copied
	// before the movie is made (FFmpeg's libraries loaded with the first
	// one, the file and its encoder made), which takes a while.
	std::vector<uint8_t> shown;
	if (window && window->layer && width > 0 && height > 0)
		dispatch_sync(window->layer->drawQueue,
		              [&]
		              {
			              if (ZelIoSurfaceHandle surface = window->layer->ioSurface.load())
				              shown = recorder->copyFrame(surface);
		              });
	std::string error;
	recorder->writer = ZelMovieWriter::create(path, width, height, error);
	bool started = false;
	if (!recorder->writer)
		ZEL_LOG("Error: The recording couldn't start: %s", error.c_str());
	else if (!recorder->writer->start(error))
		ZEL_LOG("Error: The recording couldn't start writing the movie: %s", error.c_str());
	else
		started = true;
	if (!started)
	{
		recorder->finished = true;
		delete recorder;
		return nullptr;
	}
	if (!shown.empty())
		recorder->queueFrame(std::move(shown), startTime);
	return recorder;
}

ZelWindowRecorder::~ZelWindowRecorder()
{
	finish();
	if (queue)
		dispatch_release(queue);
	delete writer;
}

std::vector<uint8_t> ZelWindowRecorder::copyFrame(ZelIoSurfaceHandle surface)
{
	int width = ZelIoSurfacePool_getWidth(surface), height = ZelIoSurfacePool_getHeight(surface);
	if (width == 0 || height == 0)
	{
		ZEL_LOG("Error: Invalid viewport size %dx%d. Skipping frame.", width, height);
		return {};
	}
	IOSurfaceRef ref = ZelIoSurfacePool_getIOSurfaceRef(surface);
	auto *base = static_cast<const uint8_t *>(IOSurfaceGetBaseAddress(ref));
	size_t stride = IOSurfaceGetBytesPerRow(ref);
	if (!base)
	{
		ZEL_LOG("Error: Couldn't download image.");
		return {};
	}
	// The surface goes back to the pool once drawn: its pixels are copied
	// (scaled straight from the surface when the window's size has changed).
	std::vector<uint8_t> frame;
	if (width == originalWidth && height == originalHeight)
	{
		frame.resize((size_t)width * height * 4);
		for (int row = 0; row < height; ++row)
			memcpy(frame.data() + (size_t)row * width * 4, base + row * stride, (size_t)width * 4);
	}
	else if ((frame = ZelWindowRecorder_fit(base, width, height, originalWidth, originalHeight, stride)).empty())
		ZEL_LOG("Error: Failed to resize image.");
	priorWidth = width;
	priorHeight = height;
	return frame;
}

void ZelWindowRecorder::queueFrame(std::vector<uint8_t> frame, double time)
{
	++pendingFrames;
	dispatch_async(queue,
	               [this, frame = std::move(frame), time]
	               {
		               double began = ZelLogGetElapsedTime();
		               --pendingFrames;
		               appendBuffer(frame.data(), (uint64_t)originalWidth, (uint64_t)originalHeight, time);
		               totalAsyncTime = totalAsyncTime + (ZelLogGetElapsedTime() - began);
		               ++frameCount;
	               });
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
	if (stopping || time > stopAt)
		return;
	if (pendingFrames >= maximumPendingFrames)
	{
		ZEL_LOG("Warning: libavcodec video encoder isn't keeping up. Dropping this frame.");
		return;
	}
	std::vector<uint8_t> frame = copyFrame(surface);
	if (frame.empty())
		return;
	queueFrame(std::move(frame), time);
	totalSyncTime = totalSyncTime + (ZelLogGetElapsedTime() - started);
}

void ZelWindowRecorder::appendBuffer(const uint8_t *pixels, uint64_t width, uint64_t height, double time)
{
	if (stopping || !writer || time > stopAt)
		return;
	int64_t presentation = std::max<int64_t>(0, std::llround((time - startTime) * 60));
	// Presentation times strictly increase.
	if (presentation <= priorFrameTime)
		presentation = priorFrameTime + 1;
	std::string error;
	const uint8_t *topRow = pixels + (height - 1) * width * 4;
	if (!writer->append(topRow, -(long)(width * 4), presentation, error))
		ZEL_LOG("Error appending buffer: %s", error.c_str());
	priorFrameTime = presentation;
}

void ZelWindowRecorder::stopAtTime(double time)
{
	double current = stopAt.load();
	while (time < current && !stopAt.compare_exchange_weak(current, time))
	{
	}
}

void ZelWindowRecorder::finish()
{
	if (finished)
		return;
	finished = true;
	stopAtTime(ZelLogGetTime());
	double stopTime = stopAt;
	// Everything queued before is written, then nothing more. The last
	// picture is held until the stop, so the movie lasts as long as the
	// recording did even when the window showed no change since.
	dispatch_sync(queue,
	              [this, stopTime]
	              {
		              stopping = true;
		              std::string error;
		              int64_t stop = std::llround((stopTime - startTime) * 60);
		              if (writer && priorFrameTime >= 0 && stop - 1 > priorFrameTime &&
		                  !writer->appendAgain(stop - 1, error))
			              ZEL_LOG("Error appending buffer: %s", error.c_str());
		              if (writer && !writer->finish(error))
			              ZEL_LOG("Error: %s", error.c_str());
	              });
	dispatch_release(queue);
	queue = nullptr;
	if (ZelIsDebugEnabled() && frameCount > 0)
	{
		ZEL_LOG("Average render-blocking record time per frame: %g", totalSyncTime / frameCount);
		ZEL_LOG("Average background      record time per frame: %g", totalAsyncTime / frameCount);
	}
}
