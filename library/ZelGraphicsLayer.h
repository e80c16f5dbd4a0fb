// ZelGraphicsLayer: the OpenGL layer of a graphics window. It asks its owner
// (the render-window node) for a frame through the draw callback, receives
// it as a pool surface, and shows it in the window's own GL context: the
// surface's rows are uploaded, top first, into a rectangle texture and copied
// from it one to one into the viewport, black around it. The window's
// context has no renderer threads (ZelGlContext_withoutRendererThreads): a
// copy of rows is what its drawing thread does in a fraction of a frame,
// where drawing the picture would take most of one.
//
// The viewport is the whole content, or, in full screen, the letterboxed or
// pillarboxed area of a locked aspect ratio, or the windowed pixel size
// centred when the window was not resizable. A changed viewport or backing
// scale goes to the owner's resize callback before the frame is drawn.
//
// Frames run on the serial draw queue "org.zel.ZelGraphicsLayer"; a frame
// never waits for the main thread (what it reads of its window are atomic
// copies). Redraw requests from any thread are coalesced: one passes when
// more than 0.4 s went by since the last one passed or a frame was drawn
// since.
//
// The main thread waits for a frame in flight (a close, a recording's end; a
// recording's start waits for none, see withShownSurface) at most
// frameWaitSeconds: a GL driver may never return from a frame (its swap waiting
// for ever, a shader compiled for seconds on a loaded machine), and the main
// thread must go on serving the program's stop. Once the program is asked to
// stop, the time counts from the later of the stop and the frame's start (the
// GL work that waits for the frame's GL context counts from the later of the
// stop and its own wait's start, ZelGlContext_perform): the stop never waits
// for a frame longer than that. A frame that takes longer is abandoned: the
// layer draws no frame while it lasts, and what the frame may still touch (the
// layer, its window, the owner's data) stays until it ends, never when it never
// does; the X server takes the window down once the process is gone. A frame
// that was only slow (a machine too busy) ends: then the layer draws again,
// unless it was closed meanwhile, so that the window does not stay frozen, nor
// a recording begun meanwhile without pictures, for the rest of the program's
// life. The blocks queued behind an abandoned frame may run after the layer is
// gone (its wait in the destructor may be cut short too, on a machine too busy
// to run the draw queue in time): they own what they touch, never the layer.
#pragma once

#include "ZelDispatch.h"
#include "ZelGlPool.h"

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <stdint.h>
#include <vector>

class ZelGraphicsWindow;

typedef void (*ZelGraphicsLayerInitCallback)(void *userData, float backingScaleFactor);
typedef void (*ZelGraphicsLayerUpdateBackingCallback)(void *userData, float backingScaleFactor);
typedef void (*ZelGraphicsLayerResizeCallback)(void *userData, unsigned int pixelsWide, unsigned int pixelsHigh);
// Returns the frame's surface (handed over to the layer, which gives it back
// to the pool once a later frame brings the next one, or when it goes), or
// NULL for no new frame.
typedef ZelIoSurfaceHandle (*ZelGraphicsLayerDrawCallback)(void *userData);

// A viewport in whole pixels from the lower-left corner.
struct ZelGraphicsViewport
{
	int x = 0, y = 0, width = 0, height = 0;
	bool operator==(const ZelGraphicsViewport &) const = default;
};

// The viewport for content W x H pixels: all of it, unless full screen with
// a locked aspect ratio (aspectWidth x aspectHeight, 0 x 0 for none), or
// full screen of a window that was not resizable (its windowed size in
// pixels, centred, which wins over the ratio).
ZelGraphicsViewport ZelGraphicsLayer_computeViewport(double W, double H, bool fullScreen, double aspectWidth,
                                                     double aspectHeight, bool resizableWhenWindowed,
                                                     double windowedPixelsWide, double windowedPixelsHigh);

class ZelGraphicsLayer
{
  public:
	// Calls the init callback. `window` may be NULL (tests of the request
	// coalescing), then no frame is drawn.
	ZelGraphicsLayer(ZelGraphicsWindow *window, ZelGraphicsLayerInitCallback initCallback,
	                 ZelGraphicsLayerUpdateBackingCallback updateBackingCallback, float backingScaleFactor,
	                 ZelGraphicsLayerResizeCallback resizeCallback, ZelGraphicsLayerDrawCallback drawCallback,
	                 void *userData);
	// Gives the last surface back, deletes the GL objects and lets the draw
	// queue go. Main thread, with no frame abandoned (hasAbandonedFrame): what
	// an abandoned frame touches stays. Should the wait for the frames be cut
	// short all the same, the surface goes back once they end, by a block of
	// the draw queue that owns it, and the GL objects go with the window's
	// context.
	~ZelGraphicsLayer();

	// How long the main thread waits for a frame in flight, at most.
	static constexpr double frameWaitSeconds = ZelGlContext_stopWaitSeconds;

	// A redraw request, from any thread (coalesced as above). When it passes,
	// `requestDisplay` runs on the main queue.
	void draw();
	std::function<void()> requestDisplay;

	// The window system's display pass (main thread): queues one frame on
	// the draw queue unless one is already waiting there.
	void display();
	// One frame, on the draw queue.
	void drawFrame();
	// Waits until no frame is queued or running, at most frameWaitSeconds
	// (once a stop is asked, counted from the later of the stop and the
	// running frame's start):
	// true when none is. Else the frame in flight is abandoned (logged once),
	// no frame is drawn until it has ended, and false is returned, now and at
	// once by every wait until then. Any thread but the draw queue's.
	bool waitForFrames();
	// Runs `work` on the draw queue between frames and waits for it as
	// waitForFrames does; on false the work runs once the abandoned frame
	// ends, if ever, or not at all when one was abandoned before: it holds
	// what it touches, and the caller no longer touches what it shares.
	bool runBetweenFrames(std::function<void()> work);
	// Whether a frame was abandoned and has not ended yet. Any thread.
	bool hasAbandonedFrame() const { return *frameAbandoned; }
	// Runs `work` on the main queue once the frames queued or running now
	// have ended (at once, on the main queue's turn, when none is): what an
	// abandoned frame touches goes there. Any thread.
	void whenFramesEnd(std::function<void()> work);

	// The backing scale changed (main thread, or inside a frame).
	void viewDidChangeBackingProperties();
	void enableTriggers();
	void disableTriggers();
	// No callback of the owner runs after this: a frame being drawn is
	// waited for, and no other starts. False when that frame was abandoned
	// (waitForFrames): the owner's callbacks may still run until it ends, so
	// what they use stays until then (whenFramesEnd). Main thread.
	bool close();

	// Runs `work` with the surface the window shows (NULL before the first
	// frame brings one), which stays the layer's while `work` runs. Waits for
	// no frame: a frame being drawn meanwhile holds the surface it brings
	// until the shown one is let go. Any thread.
	void withShownSurface(const std::function<void(ZelIoSurfaceHandle)> &work);

	ZelGraphicsWindow *window;
	// The surface the window shows: the last one a frame brought, held until
	// a frame brings the next (a frame without one leaves it), so a
	// recording can start with it while a frame is being drawn. Changed on
	// the draw queue under shownMutex.
	std::atomic<ZelIoSurfaceHandle> ioSurface{nullptr};
	ZelGraphicsLayerInitCallback initCallback;
	ZelGraphicsLayerUpdateBackingCallback updateBackingCallback;
	ZelGraphicsLayerResizeCallback resizeCallback;
	ZelGraphicsLayerDrawCallback drawCallback;
	void *userData;
	dispatch_queue_t drawQueue;
	std::atomic<double> renderScheduled;
	std::atomic<float> contentsScale;
	std::atomic<bool> closed{false};
	void *displayRefresh = nullptr;

  private:
	void buildGlObjects();
	void abandonFrame();
	std::mutex shownMutex;
	std::atomic<bool> frameQueued{false};
	// When the frame being drawn began (ZelLogGetTime), 0 while none is.
	std::atomic<double> frameStartedAt{0};
	// Shared with the block that ends an abandoned frame, which may run after
	// the layer is gone.
	std::shared_ptr<std::atomic<bool>> frameAbandoned = std::make_shared<std::atomic<bool>>(false);
	// The window's context's objects, on the draw queue: the picture with
	// its top row first, in memory and as a texture, and the framebuffer it
	// is copied from.
	bool glReady = false;
	GLuint texture = 0, framebuffer = 0;
	size_t textureWidth = 0, textureHeight = 0;
	std::vector<uint8_t> topRowFirst;
	size_t textureBytes() const { return textureWidth * 4 * textureHeight; }
	bool firstFrame = true;
	uint64_t framesRenderedSinceProfileLogged = 0;
	double lastProfileLoggedTime = 0;
};
