// The graphics window's plain functions for node classes.
//
// ZelWindowOpenGl_make builds the window on the main thread with the owner's
// four drawing callbacks (see ZelGraphicsLayer.h), shows it and fades it in;
// the handle it returns is registered with the heap, unowned (the caller
// retains it), and is the window's ZelWindowReference. When the last
// reference goes, the window is destroyed on the main thread.
//
// make, setProperties and close wait for the main thread, in place when
// called on it; setAspectRatio and unlockAspectRatio only post their work
// there; the others run on the caller's thread. Without a display, make
// returns NULL and every function ignores a NULL handle.
#pragma once

#include "ZelGraphicsWindow.h"

#include <functional>

typedef void *ZelWindowOpenGl;

#ifdef __cplusplus
extern "C"
{
#endif

	ZelWindowOpenGl ZelWindowOpenGl_make(ZelGraphicsLayerInitCallback initCallback,
	                                     ZelGraphicsLayerUpdateBackingCallback updateBackingCallback,
	                                     ZelGraphicsLayerResizeCallback resizeCallback,
	                                     ZelGraphicsLayerDrawCallback drawCallback, void *userData);
	// The heap's deallocator of a window handle.
	void ZelWindowOpenGl_destroy(void *window);
	void ZelWindowOpenGl_enableTriggers(ZelWindowOpenGl window, ZelGraphicsWindowUpdatedTrigger updatedWindow);
	void ZelWindowOpenGl_enableTriggers_deprecated(ZelWindowOpenGl window, ZelGraphicsWindowShowedTrigger showedWindow,
	                                               ZelGraphicsWindowRequestedFrameTrigger requestedFrame);
	void ZelWindowOpenGl_disableTriggers(ZelWindowOpenGl window);
	void ZelWindowOpenGl_redraw(ZelWindowOpenGl window);
	// Whether the pointer is over the window's content (false for NULL). Any
	// thread.
	bool ZelWindowOpenGl_isPointerInContent(ZelWindowOpenGl window);
	void ZelWindowOpenGl_setAspectRatio(ZelWindowOpenGl window, unsigned int width, unsigned int height);
	void ZelWindowOpenGl_unlockAspectRatio(ZelWindowOpenGl window);

#ifdef __cplusplus
}
#endif

// Fades the window out (at once when full screen) and closes it; then, on the
// main thread, runs `completion`. Returns once the fade has started and the
// window has stopped drawing: none of the owner's callbacks is running or
// runs after that; the fade shows the last frame. A frame that the GL driver
// does not end in time is abandoned (ZelGraphicsLayer.h): then the window
// stays as it is, and the close and its completion come once that frame has
// ended, never when it never does.
void ZelWindowOpenGl_close(ZelWindowOpenGl window, std::function<void()> completion);

// Applies window settings on the main thread, waiting for them.
void ZelWindowOpenGl_setProperties(ZelWindowOpenGl window, ZelList_ZelWindowProperty properties);
