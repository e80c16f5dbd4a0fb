#include "ZelWindow.h"

#include "ZelApp.h"
#include "ZelCompositionState.h"
#include "ZelHeap.h"
#include "ZelLog.h"
#include "ZelWindowFade.h"

#include <cmath>
#include <cstdlib>
#include <memory>

namespace
{
ZelGraphicsWindow *graphicsWindow(ZelWindowOpenGl window)
{
	return static_cast<ZelGraphicsWindow *>(window);
}

// Fades the window (ZelWindowFade_run); a later fade of the same window takes
// over, and the earlier one's completion runs then. Main thread.
void fade(ZelGraphicsWindow *window, double from, double to, std::function<void()> completion)
{
	uint64_t generation = ++window->fadeGeneration;
	ZelWindowFade_run(
	    window, from, to, [window](double alpha) { window->native->setAlpha(alpha); },
	    [window, generation] { return window->fadeGeneration == generation; }, std::move(completion));
}
} // namespace

extern "C"
{

	ZelWindowOpenGl ZelWindowOpenGl_make(ZelGraphicsLayerInitCallback initCallback,
	                                     ZelGraphicsLayerUpdateBackingCallback updateBackingCallback,
	                                     ZelGraphicsLayerResizeCallback resizeCallback,
	                                     ZelGraphicsLayerDrawCallback drawCallback, void *userData)
	{
		void *state = zelCopyCompositionStateFromThreadLocalStorage();
		ZelGraphicsWindow *window = nullptr;
		ZelApp_executeOnMainThread(
		    [&]
		    {
			    zelAddCompositionStateToThreadLocalStorage(state);
			    ZelApp_init(true);
			    // A stop asked while the window system started: no window.
			    if (!std::isfinite(ZelApp_getStopRequestTime()))
				    window = ZelGraphicsWindow::create(initCallback, updateBackingCallback, resizeCallback,
				                                       drawCallback, userData);
			    if (window)
			    {
				    // Registered before it fades in: the fade steps while it is
				    // registered (it holds no reference, ZelWindowFade.h).
				    ZelRegisterF(window, ZelWindowOpenGl_destroy, "library/ZelWindow", __LINE__, "ZelWindowOpenGl_make",
				                 "window");
				    window->compositionUid = zelGetCompositionUniqueIdentifier(state);
				    window->native->setAlpha(0);
				    auto *splash = static_cast<ZelGraphicsWindow *>(ZelApp_splashWindow);
				    if (splash && ZelWindowReference_isLive(splash))
					    window->native->orderBelow(splash->native);
				    else
					    window->native->orderFront();
				    window->native->makeKey();
				    fade(window, 0, 1, nullptr);
			    }
			    zelRemoveCompositionStateFromThreadLocalStorage();
		    });
		free(state);
		return window;
	}

	void ZelWindowOpenGl_destroy(void *window)
	{
		ZelApp_executeOnMainThread(
		    [window]
		    {
			    ZelGraphicsWindow *w = graphicsWindow(window);
			    // A frame abandoned in the GL driver may still end, and touch
			    // the window: the window goes once it has (ZelGraphicsLayer.h).
			    if (w->layer && !w->layer->close())
				    w->layer->whenFramesEnd([w] { delete w; });
			    else
				    delete w;
		    },
		    "the main thread, to let the window go");
	}

	void ZelWindowOpenGl_enableTriggers(ZelWindowOpenGl window, ZelGraphicsWindowUpdatedTrigger updatedWindow)
	{
		if (window)
			graphicsWindow(window)->enableUpdatedWindowTrigger(updatedWindow);
	}

	void ZelWindowOpenGl_enableTriggers_deprecated(ZelWindowOpenGl window, ZelGraphicsWindowShowedTrigger showedWindow,
	                                               ZelGraphicsWindowRequestedFrameTrigger requestedFrame)
	{
		if (window)
			graphicsWindow(window)->enableShowedWindowTrigger(showedWindow, requestedFrame);
	}

	void ZelWindowOpenGl_disableTriggers(ZelWindowOpenGl window)
	{
		if (window)
			graphicsWindow(window)->disableTriggers();
	}

	void ZelWindowOpenGl_redraw(ZelWindowOpenGl window)
	{
		if (window)
			graphicsWindow(window)->draw();
	}

	bool ZelWindowOpenGl_isPointerInContent(ZelWindowOpenGl window)
	{
		return window && graphicsWindow(window)->isPointerInContent();
	}

	void ZelWindowOpenGl_setAspectRatio(ZelWindowOpenGl window, unsigned int width, unsigned int height)
	{
		if (!window)
			return;
		ZelRetain(window);
		dispatch_async(dispatch_get_main_queue(),
		               [window, width, height]
		               {
			               graphicsWindow(window)->setAspectRatio(width, height);
			               ZelRelease(window);
		               });
	}

	void ZelWindowOpenGl_unlockAspectRatio(ZelWindowOpenGl window)
	{
		if (!window)
			return;
		ZelRetain(window);
		dispatch_async(dispatch_get_main_queue(),
		               [window]
		               {
			               graphicsWindow(window)->unlockAspectRatio();
			               ZelRelease(window);
		               });
	}

} // extern "C"

void ZelWindowOpenGl_close(ZelWindowOpenGl window, std::function<void()> completion)
{
	// Kept through the fade, also when the caller lets go right after this
	// call. A window that is already gone has nothing to close: its close
	// only runs the completion (the stop must not wait on what isn't there);
	// another value made at its address since is not it.
	bool retained = window && ZelWindowReference_retainIfLive(window);
	ZelApp_executeOnMainThread(
	    [window, retained, completion]
	    {
		    if (!retained)
		    {
			    if (window)
				    ZEL_LOG("Error: The window was gone before it was closed.");
			    if (completion)
				    completion();
			    return;
		    }
		    ZelGraphicsWindow *w = graphicsWindow(window);
		    // A recording ends where the window starts to go, not after its
		    // fade: the program may be stopping, and its main loop ends
		    // without waiting for the fade.
		    w->keepRecordingInPlace();
		    // So do its frames, for the same reason: a frame still drawing
		    // (the first one compiles its shaders, which takes a while) would
		    // otherwise go on while the program exits and the GL driver's
		    // libraries are torn down under it. The fade shows the last frame;
		    // the window's own close later finds the layer closed.
		    bool stoppedDrawing = !w->layer || w->layer->close();
		    auto closeNow = [window, w, completion]
		    {
			    w->close();
			    ZelRelease(window);
			    if (completion)
				    completion();
		    };
		    // A frame abandoned in the GL driver may still end, and run the
		    // owner's callbacks: the window stays as it is (the X server takes
		    // it down with the process), and the owner's data with it, until
		    // the frame ends; then it closes at once.
		    if (!stoppedDrawing)
			    w->layer->whenFramesEnd(closeNow);
		    else if (w->isFullScreen())
		    {
			    ++w->fadeGeneration; // a fade-in still running stops
			    closeNow();
		    }
		    else
			    fade(w, w->native->alpha(), 0, closeNow);
	    },
	    "the main thread, to close the window");
}
