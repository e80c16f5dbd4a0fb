// Node class zel.layer.render.window2, "Render Layers to Window": owns one
// graphics window, hands every list of layers it receives to a scene renderer
// that draws them into that window, and reports what the window shows (root
// layer, window, interactions) through "updatedWindow". Mouse input over the
// window keeps one default interaction up to date and is reported through the
// same trigger, so that widget nodes downstream can hit-test it.
//
// Ports: "layers" (ZelList_ZelLayer), "multisampling" (ZelMultisample),
// "setWindowDescription" (ZelWindowDescription, with its event flag), and the
// trigger "updatedWindow" (ZelRenderedLayers).
//
// Threads: the composition's workers run the entry points; the main thread
// runs the mouse callbacks and the window's init callback; the window's draw
// queue runs the draw and resize callbacks. The node's serial queue
// "org.zel.scene.render.window.sceneRenderer" serialises every use of the
// scene renderer and its replacement; a block there waits for nothing but the
// renderer and the GL context, never for the main thread or the draw queue.
//
// Without a display the node makes no window: its events still fire
// "updatedWindow" (with no window), and no mouse input is reported.
#pragma once

#include "ZelList_ZelLayer.h"
#include "ZelMultisample.h"
#include "ZelRenderedLayers.h"
#include "ZelWindowDescription.h"

typedef struct RenderWindowContext RenderWindowContext;

extern "C"
{
	extern const char zel_layer_render_window2__moduleDetails[];

	// The trigger function of "updatedWindow": it takes the report (new,
	// unowned; held by the node while the call lasts) and retains what it
	// keeps.
	typedef void (*zel_layer_render_window2_updatedWindow)(ZelRenderedLayers renderedLayers);

	// A new record registered with the heap, not retained, with its window
	// open and fading in (made on the main thread, waiting for it).
	RenderWindowContext *zel_layer_render_window2__nodeInstanceInit(void);
	// The window reports itself at once and on its own occasions; mouse
	// moves, presses and releases over it report the default interaction.
	void zel_layer_render_window2__nodeInstanceTriggerStart(RenderWindowContext **instance,
	                                                        zel_layer_render_window2_updatedWindow updatedWindow);
	// Draws `layers` (borrowed; NULL draws an empty window) from the next
	// frame on, applies the description when it had an event, merges its
	// interactions by uuid, and calls updatedWindow before it returns.
	void zel_layer_render_window2__nodeInstanceEvent(RenderWindowContext **instance, ZelList_ZelLayer layers,
	                                                 ZelMultisample multisampling,
	                                                 ZelWindowDescription setWindowDescription,
	                                                 bool setWindowDescriptionEvent,
	                                                 zel_layer_render_window2_updatedWindow updatedWindow);
	// Mouse listeners off; the window no longer reports.
	void zel_layer_render_window2__nodeInstanceTriggerStop(RenderWindowContext **instance);
	// Fades the window out and closes it; the record, its renderer, queue and
	// interactions live until the window has closed.
	void zel_layer_render_window2__nodeInstanceFini(RenderWindowContext **instance);
}

// At most this many interactions from window descriptions are remembered;
// beyond it, the least recently updated of those not pressed is forgotten.
extern const size_t zel_layer_render_window2_maximumInteractions;
