#include "ZelGraphicsLayer.h"

#include "ZelApp.h"
#include "ZelDisplayRefresh.h"
#include "ZelEventLoop.h"
#include "ZelHeap.h"
#include "ZelGraphicsWindow.h"
#include "ZelLog.h"
#include "ZelRules.h"
#include "ZelStopWatchdog.h"
#include "ZelWindowRecorder.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstring>
#include <limits>
#include <memory>
#include <mutex>
#include <string>

namespace
{
// Gives a frame's surface (may be NULL) back to the pool.
void giveBack(ZelIoSurfaceHandle surface)
{
	if (!surface)
		return;
	ZelIoSurfacePool_signal(ZelIoSurfacePool_getIOSurfaceRef(surface));
	ZelIoSurfacePool_disuse(surface, false);
}

} // namespace

ZelGraphicsViewport ZelGraphicsLayer_computeViewport(double W, double H, bool fullScreen, double aspectWidth,
                                                     double aspectHeight, bool resizableWhenWindowed,
                                                     double windowedPixelsWide, double windowedPixelsHigh)
{
	ZelGraphicsViewport v = {0, 0, (int)W, (int)H};
	if (!fullScreen)
		return v;
	if (!resizableWhenWindowed)
	{
		v.width = (int)windowedPixelsWide;
		v.height = (int)windowedPixelsHigh;
		v.x = (int)(W * 0.5 - v.width / 2);
		v.y = (int)(H * 0.5 - v.height / 2);
		return v;
	}
	if (aspectWidth == 0 && aspectHeight == 0)
		return v;
	float a = (float)(aspectWidth / aspectHeight);
	float r = (float)(W / H);
	if (a > r)
	{
		v.width = (int)W;
		v.height = (int)(W / a);
		v.y = (int)(H * 0.5 - v.height / 2);
		v.x = 0;
	}
	else
	{
		v.width = (int)(H * a);
		v.height = (int)H;
		v.x = (int)(W * 0.5 - v.width / 2);
		v.y = 0;
	}
	return v;
}

ZelGraphicsLayer::ZelGraphicsLayer(ZelGraphicsWindow *window, ZelGraphicsLayerInitCallback initCallback,
                                   ZelGraphicsLayerUpdateBackingCallback updateBackingCallback,
                                   float backingScaleFactor, ZelGraphicsLayerResizeCallback resizeCallback,
                                   ZelGraphicsLayerDrawCallback drawCallback, void *userData)
    : window(window), initCallback(initCallback), updateBackingCallback(updateBackingCallback),
      resizeCallback(resizeCallback), drawCallback(drawCallback), userData(userData)
{
	drawQueue = dispatch_queue_create("org.zel.ZelGraphicsLayer", ZelEventLoop_getDispatchInteractiveAttribute());
	renderScheduled = ZelLogGetElapsedTime();
	contentsScale = backingScaleFactor;
	if (initCallback)
		initCallback(userData, backingScaleFactor);
	displayRefresh = ZelDisplayRefresh_make(this);
	ZelRetain(displayRefresh);
	lastProfileLoggedTime = ZelLogGetTime();
}

ZelGraphicsLayer::~ZelGraphicsLayer()
{
	closed = true;
	if (waitForFrames())
	{
		giveBack(ioSurface.exchange(nullptr));
		if (window && glReady && window->native && window->native->makeCurrent())
		{
			glDeleteFramebuffers(1, &framebuffer);
			glDeleteTextures(1, &texture);
			ZelGlPool_logVRAMFreed(textureBytes());
			window->native->clearCurrent();
		}
	}
	else
	{
		ZEL_LOG("Warning: The window's layer goes while its frame, abandoned, may still run; what the frame holds "
		        "goes when it ends.");
		// Behind the abandoned frame, owning what it lets go of: the layer is
		// gone by then. The GL objects can't be deleted there (the window may
		// be gone too): they are its context's, and go with it.
		dispatch_async(drawQueue,
		               [surface = ioSurface.exchange(nullptr), booked = textureBytes()]
		               {
			               giveBack(surface);
			               ZelGlPool_logVRAMFreed(booked);
		               });
	}
	// The queue stays while it has blocks queued (ZelDispatch.h).
	dispatch_release(drawQueue);
}

void ZelGraphicsLayer::draw()
{
	double now = ZelLogGetElapsedTime();
	double scheduled = renderScheduled;
	if (now - scheduled > 0.4 && renderScheduled.compare_exchange_strong(scheduled, now))
	{
		std::function<void()> request = requestDisplay;
		if (request)
			dispatch_async(dispatch_get_main_queue(), request);
	}
}

void ZelGraphicsLayer::display()
{
	ZEL_ASSERT_MAIN_THREAD();
	renderScheduled = -std::numeric_limits<double>::infinity();
	if (closed || *frameAbandoned || frameQueued.exchange(true))
		return;
	dispatch_async(drawQueue,
	               [this]
	               {
		               frameQueued = false;
		               frameStartedAt = ZelLogGetTime();
		               drawFrame();
		               frameStartedAt = 0;
	               });
	if (ZelIsDebugEnabled())
	{
		++framesRenderedSinceProfileLogged;
		double t = ZelLogGetTime();
		if (t > lastProfileLoggedTime + 10)
		{
			ZEL_DEBUG_LOG("%4.1f fps", framesRenderedSinceProfileLogged / 10.);
			lastProfileLoggedTime = t;
			framesRenderedSinceProfileLogged = 0;
		}
	}
}

bool ZelGraphicsLayer::waitForFrames()
{
	return runBetweenFrames(nullptr);
}

bool ZelGraphicsLayer::runBetweenFrames(std::function<void()> work)
{
	if (*frameAbandoned)
		return false;
	struct Done
	{
		std::mutex mutex;
		std::condition_variable condition;
		bool done = false;
	};
	auto done = std::make_shared<Done>();
	dispatch_async(drawQueue,
	               [work = std::move(work), done]
	               {
		               if (work)
			               work();
		               std::lock_guard<std::mutex> lock(done->mutex);
		               done->done = true;
		               done->condition.notify_all();
	               });
	// A frame gets frameWaitSeconds from the wait; once the program is asked
	// to stop, from the later of the stop and the frame's start: a frame that
	// held the stop up for that long already is not waited for again.
	double now = ZelLogGetTime(), waitFrom = now, stop = ZelApp_getStopRequestTime();
	if (std::isfinite(stop))
	{
		double started = frameStartedAt;
		waitFrom = std::max(stop, started > 0 ? started : now);
	}
	{
		std::unique_lock<std::mutex> lock(done->mutex);
		if (done->condition.wait_for(lock,
		                             std::chrono::duration<double>(std::max(0., waitFrom + frameWaitSeconds - now)),
		                             [&] { return done->done; }))
			return true;
	}
	abandonFrame();
	return false;
}

void ZelGraphicsLayer::abandonFrame()
{
	// Not closed: once the frame ends, the next display draws again.
	if (frameAbandoned->exchange(true))
		return;
	ZEL_LOG("Warning: The window's frame did not end within %g s (a GL driver that does not return, or a machine "
	        "too busy); it is abandoned, and the window is left as it is while the frame lasts.",
	        frameWaitSeconds);
	// Queued behind the frame: runs once it ends, before anything queued
	// after (whenFramesEnd's work). The layer may be gone by then.
	dispatch_async(drawQueue,
	               [abandoned = frameAbandoned, window = window]
	               {
		               ZEL_LOG("The window's abandoned frame has ended.");
		               *abandoned = false;
		               // What the window was asked to show meanwhile was not
		               // drawn: it is now, should the window and its layer
		               // still be there (a live window keeps its layer).
		               if (window)
			               dispatch_async(dispatch_get_main_queue(),
			                              [window]
			                              {
				                              if (ZelWindowReference_isLive(window) && window->layer &&
				                                  !window->layer->closed)
					                              window->layer->display();
			                              });
	               });
}

void ZelGraphicsLayer::withShownSurface(const std::function<void(ZelIoSurfaceHandle)> &work)
{
	std::lock_guard<std::mutex> lock(shownMutex);
	work(ioSurface.load());
}

void ZelGraphicsLayer::whenFramesEnd(std::function<void()> work)
{
	dispatch_async(drawQueue, [work = std::move(work)] { dispatch_async(dispatch_get_main_queue(), work); });
}

void ZelGraphicsLayer::buildGlObjects()
{
	glGenTextures(1, &texture);
	glGenFramebuffers(1, &framebuffer);
	glReady = true;
}

void ZelGraphicsLayer::drawFrame()
{
	// A frame queued before one was abandoned runs before the abandoned one's
	// end is told: it is left out, as is every frame while one is abandoned.
	if (closed || *frameAbandoned || !window || !window->native)
		return;
	ZelNativeWindow *native = window->native;

	float s = (float)window->backingScaleFactor();
	ZelNativeRect content = window->contentRectCached.load();
	double W = content.width * s, H = content.height * s;
	ZelGraphicsSize aspect = window->contentAspectRatio();
	ZelNativeRect windowed = window->contentRectWhenWindowed.load();
	ZelGraphicsViewport v = ZelGraphicsLayer_computeViewport(
	    W, H, window->isFullScreen(), aspect.width, aspect.height,
	    (window->styleMaskWhenWindowed & ZelNativeStyleResizable) != 0, windowed.width * s, windowed.height * s);
	ZelNativeRect viewport = {(double)v.x, (double)v.y, (double)v.width, (double)v.height};

	bool backingChanged = window->backingScaleFactorCached.load() != s;
	ZelGraphicsView *view = window->contentView;
	if (!view || !(view->viewport() == viewport) || firstFrame || backingChanged)
	{
		bool resized = view && !firstFrame && !(view->viewport() == viewport);
		if (backingChanged)
			viewDidChangeBackingProperties();
		if (resizeCallback)
			resizeCallback(userData, (unsigned)v.width, (unsigned)v.height);
		if (view)
			view->setViewport(viewport);
		firstFrame = false;
		// Pointer places are measured in the viewport: once it has the new
		// size, where the pointer now is is told again.
		if (resized)
		{
			ZelGraphicsWindow *owner = window;
			dispatch_async(dispatch_get_main_queue(),
			               [owner]
			               {
				               if (ZelWindowReference_isLive(owner))
					               owner->pointerMovedByResize();
			               });
		}
	}

	ZelIoSurfaceHandle surface = drawCallback ? drawCallback(userData) : nullptr;
	if (!surface)
		return;
	if (ZelWindowRecorder *recorder = window->recorder.load())
		recorder->saveImage(surface);
	// The surface shown until now goes back to the pool once this one
	// replaces it.
	ZelIoSurfaceHandle before;
	{
		std::lock_guard<std::mutex> lock(shownMutex);
		before = ioSurface.exchange(surface);
	}
	giveBack(before);

	// The picture's rows, top first: the window's are, so that the copy below
	// is one of rows, which the software renderer makes on the drawing
	// thread in a fraction of the time a picture drawn there takes.
	IOSurfaceRef surfaceRef = ZelIoSurfacePool_getIOSurfaceRef(surface);
	size_t w = ZelIoSurfacePool_getWidth(surface), h = ZelIoSurfacePool_getHeight(surface);
	if (IOSurfaceLock(surfaceRef, kIOSurfaceLockReadOnly, nullptr) != 0)
	{
		ZEL_LOG("Error: Couldn't read the window's picture (surface %d).", (int)ZelIoSurfacePool_getId(surface));
		return;
	}
	const auto *rows = static_cast<const uint8_t *>(IOSurfaceGetBaseAddress(surfaceRef));
	size_t stride = IOSurfaceGetBytesPerRow(surfaceRef);
	if (!rows)
		return;
	topRowFirst.resize(w * 4 * h);
	for (size_t row = 0; row < h; ++row)
		memcpy(&topRowFirst[row * w * 4], rows + (h - 1 - row) * stride, w * 4);
	IOSurfaceUnlock(surfaceRef, kIOSurfaceLockReadOnly, nullptr);

	if (!native->makeCurrent())
		return;
	if (!glReady)
		buildGlObjects();
	glBindTexture(GL_TEXTURE_RECTANGLE, texture);
	if (w != textureWidth || h != textureHeight)
	{
		ZelGlPool_logVRAMFreed(textureBytes());
		glTexImage2D(GL_TEXTURE_RECTANGLE, 0, GL_RGBA, (GLsizei)w, (GLsizei)h, 0, GL_BGRA, GL_UNSIGNED_INT_8_8_8_8_REV,
		             topRowFirst.data());
		textureWidth = w;
		textureHeight = h;
		ZelGlPool_logVRAMAllocated(textureBytes());
		glBindFramebuffer(GL_READ_FRAMEBUFFER, framebuffer);
		glFramebufferTexture2D(GL_READ_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_RECTANGLE, texture, 0);
	}
	else
	{
		glTexSubImage2D(GL_TEXTURE_RECTANGLE, 0, 0, 0, (GLsizei)w, (GLsizei)h, GL_BGRA, GL_UNSIGNED_INT_8_8_8_8_REV,
		                topRowFirst.data());
		glBindFramebuffer(GL_READ_FRAMEBUFFER, framebuffer);
	}
	glBindTexture(GL_TEXTURE_RECTANGLE, 0);

	// One to one from the viewport's lower left corner, black around it.
	int pixelsWide = 0, pixelsHigh = 0;
	native->drawableSize(&pixelsWide, &pixelsHigh);
	int shownWide = std::min((int)w, v.width), shownHigh = std::min((int)h, v.height);
	if (v.x != 0 || v.y != 0 || shownWide != pixelsWide || shownHigh != pixelsHigh)
	{
		glClearColor(0, 0, 0, 1);
		glClear(GL_COLOR_BUFFER_BIT);
	}
	// The rows that show are the picture's lowest; in the texture, its last.
	glBlitFramebuffer(0, (GLint)h, shownWide, (GLint)h - shownHigh, v.x, v.y, v.x + shownWide, v.y + shownHigh,
	                  GL_COLOR_BUFFER_BIT, GL_NEAREST);
	glBindFramebuffer(GL_READ_FRAMEBUFFER, 0);
	native->swapBuffers();
	native->clearCurrent();
}

void ZelGraphicsLayer::viewDidChangeBackingProperties()
{
	if (!window || closed)
		return;
	float next = (float)window->backingScaleFactor();
	float old = window->backingScaleFactorCached;
	if (next == old)
		return;
	ZEL_DEBUG_LOG("backingScaleFactor changed from %g to %g", old, next);
	ZelNativeRect content = window->contentRectCached.load();
	window->backingScaleFactorCached = next;
	contentsScale = next;
	if (updateBackingCallback)
		updateBackingCallback(userData, next);
	if (window->maintainsPixelSizeWhenBackingChanges)
		window->scheduleResize({content.width * old / next, content.height * old / next});
	content = window->contentRectCached.load();
	if (resizeCallback)
		resizeCallback(userData, (unsigned)(content.width * next), (unsigned)(content.height * next));
}

void ZelGraphicsLayer::enableTriggers()
{
	if (displayRefresh)
		ZelDisplayRefresh_enableTriggers(static_cast<ZelDisplayRefresh>(displayRefresh),
		                                 window ? window->requestedFrame.load() : nullptr, nullptr);
}

void ZelGraphicsLayer::disableTriggers()
{
	if (displayRefresh)
		ZelDisplayRefresh_disableTriggers(static_cast<ZelDisplayRefresh>(displayRefresh));
}

bool ZelGraphicsLayer::close()
{
	ZEL_ASSERT_MAIN_THREAD();
	closed = true;
	// A frame already running finishes before this returns: the owner may
	// free what its callbacks use as soon as the window has closed. Unless it
	// is abandoned, and then the owner waits for its end.
	bool ended;
	{
		ZelStopWait wait("the window's frame being drawn");
		ended = waitForFrames();
	}
	// Stopped before it goes (its release would stop it too).
	if (void *refresh = displayRefresh)
	{
		displayRefresh = nullptr;
		ZelDisplayRefresh_disableTriggers(static_cast<ZelDisplayRefresh>(refresh));
		ZelRelease(refresh);
	}
	return ended;
}
