// The render-window node: its record, the window's four callbacks, the mouse
// callbacks and the merging of interactions from window descriptions.
//
// The record is owned by the runtime through the instance slot; its fini
// takes a reference of its own, which the window's close completion drops, so
// the renderer, its queue and the interactions outlive a window fading out.
// Work handed to the renderer's queue holds a reference too, and nothing but
// the window's frame waits for that queue: a frame may hold it for seconds
// (its shaders compiled on a loaded machine), and neither the node's events,
// which the stop waits for, nor the main thread sit that out.
#include "zel.layer.render.window2.h"

#include "ZelDispatch.h"
#include "ZelEventLoop.h"
#include "ZelHeap.h"
#include "ZelHeld.h"
#include "ZelImageColorDepth.h"
#include "ZelInteraction.h"
#include "ZelLayer.h"
#include "ZelList_ZelInteraction.h"
#include "ZelList_ZelWindowProperty.h"
#include "ZelMouse.h"
#include "ZelRules.h"
#include "ZelSceneRenderer.h"
#include "ZelTestHooks.h"
#include "ZelTransform2d.h"
#include "ZelTypeCommon.h"
#include "ZelWindow.h"
#include "ZelWindowProperty.h"

#include <atomic>
#include <cstdlib>
#include <mutex>
#include <optional>
#include <vector>

#include <unistd.h>

ZEL_MODULE_DETAILS(zel_layer_render_window2,
                   "{\"title\":\"Render Layers to Window\","
                   "\"keywords\":[\"draw\",\"graphics\",\"2D\",\"display\",\"view\",\"screen\",\"full screen\","
                   "\"fullscreen\"],"
                   "\"version\":\"3.0.0\","
                   "\"dependencies\":[\"ZelSceneRenderer\",\"ZelWindow\",\"ZelMouse\"],"
                   "\"node\":{\"exampleCompositions\":[]}}")

const size_t zel_layer_render_window2_maximumInteractions = 64;

struct RenderWindowContext
{
	// The window, which is also the node's ZelWindowReference; retained.
	ZelWindowOpenGl window = nullptr;
	// Made by the window's init callback, replaced on a backing-scale change;
	// touched only on sceneRendererQueue after that. Retained.
	ZelSceneRenderer sceneRenderer = nullptr;
	std::atomic<ZelMultisample> multisampling{ZelMultisample_Off};
	// Interactions that came through window descriptions, one per uuid, with
	// the event count at which each was last changed (retained list; the
	// node's events only).
	ZelList_ZelInteraction interactions = nullptr;
	std::vector<uint64_t> interactionsUpdated;
	uint64_t eventCount = 0;
	dispatch_queue_t sceneRendererQueue = nullptr;
	// The mouse's interaction. Main thread.
	ZelInteraction defaultInteraction;
	// The mouse's interaction as last reported, which each event reports again
	// as a move with what it draws while the pointer is over the window: what
	// the pointer is over follows what is drawn under it (buttons laid out
	// anew after a resize) without the pointer moving, and no press or click
	// is reported twice.
	std::mutex pointerMutex;
	std::optional<ZelInteraction> pointer;
	// The root the window's last frame drew (retained), kept beside the
	// renderer for the mouse's reports, which the main thread makes without
	// waiting for the renderer's queue.
	std::mutex drawnRootMutex;
	ZelSceneObject drawnRoot = nullptr;
	// Set for good by the first description that brings interactions: from
	// then on mouse input is no longer reported.
	std::atomic<bool> interactionsFromDescription{false};
	ZelMouse movesListener = nullptr, pressesListener = nullptr, releasesListener = nullptr;
};

namespace
{
void destroyContext(void *context)
{
	auto *record = static_cast<RenderWindowContext *>(context);
	ZelSceneObject_release(record->drawnRoot);
	delete record;
}

// Hands the report to the trigger, holding it meanwhile, so that a report no
// one keeps is freed.
void fire(zel_layer_render_window2_updatedWindow updatedWindow, ZelRenderedLayers report)
{
	ZelHeld<ZelRenderedLayers> held(report);
	if (updatedWindow)
		updatedWindow(report);
}

// --- the window's callbacks

void initCallback(void *userData, float backingScaleFactor)
{
	auto *context = static_cast<RenderWindowContext *>(userData);
	// No other work can reach the record yet.
	context->sceneRenderer = ZelSceneRenderer_make(backingScaleFactor);
	ZelRetain(context->sceneRenderer);
}

void updateBackingCallback(void *userData, float backingScaleFactor)
{
	auto *context = static_cast<RenderWindowContext *>(userData);
	dispatch_sync(context->sceneRendererQueue,
	              [context, backingScaleFactor]
	              {
		              // The root the old renderer last drew goes over to the new one; it is
		              // read and held here, where no render or swap can run meanwhile.
		              bool valid = false;
		              ZelSceneObject root = context->sceneRenderer
		                                        ? ZelSceneRenderer_getRootSceneObject(context->sceneRenderer, &valid)
		                                        : nullptr;
		              ZelHeld<ZelSceneObject> heldRoot(valid ? root : nullptr);
		              ZelRelease(context->sceneRenderer);
		              context->sceneRenderer = ZelSceneRenderer_make(backingScaleFactor);
		              ZelRetain(context->sceneRenderer);
		              if (valid)
			              ZelSceneRenderer_setRootSceneObject(context->sceneRenderer, root);
	              });
}

void resizeCallback(void *userData, unsigned int pixelsWide, unsigned int pixelsHigh)
{
	auto *context = static_cast<RenderWindowContext *>(userData);
	dispatch_sync(context->sceneRendererQueue,
	              [context, pixelsWide, pixelsHigh]
	              {
		              if (context->sceneRenderer)
			              ZelSceneRenderer_regenerateProjectionMatrix(context->sceneRenderer, pixelsWide, pixelsHigh);
	              });
}

ZelIoSurfaceHandle drawCallback(void *userData)
{
	auto *context = static_cast<RenderWindowContext *>(userData);
	ZelIoSurfaceHandle surface = nullptr;
	dispatch_sync(context->sceneRendererQueue,
	              [context, &surface]
	              {
		              if (!context->sceneRenderer)
			              return;
		              surface = ZelSceneRenderer_renderToIOSurface(context->sceneRenderer, ZelImageColorDepth_8,
		                                                           context->multisampling, false);
		              bool valid = false;
		              ZelSceneObject drawn = ZelSceneRenderer_getRootSceneObject(context->sceneRenderer, &valid);
		              if (!valid)
			              return;
		              ZelSceneObject_retain(drawn);
		              {
			              std::lock_guard<std::mutex> lock(context->drawnRootMutex);
			              std::swap(drawn, context->drawnRoot);
		              }
		              ZelSceneObject_release(drawn);
	              });
	return surface;
}

// --- mouse input

// Reports the default interaction with the root last drawn. Main thread.
void onDefaultInteractionChanged(RenderWindowContext *context, zel_layer_render_window2_updatedWindow updatedWindow)
{
	ZEL_ASSERT_MAIN_THREAD();
	ZelInteraction interaction = context->defaultInteraction;
	{
		std::lock_guard<std::mutex> lock(context->pointerMutex);
		context->pointer = interaction;
	}
	if (context->interactionsFromDescription)
		return;
	ZelList_ZelInteraction list = ZelListCreate_ZelInteraction();
	ZelListAppendValue_ZelInteraction(list, interaction);
	ZelRenderedLayers report = ZelRenderedLayers_makeEmpty();
	ZelRenderedLayers_setInteractions(report, list);
	{
		// Read beside the renderer, not on its queue: a frame may hold that
		// queue for seconds (its shaders compiled on a loaded machine), and
		// the main thread must go on serving the program meanwhile, its stop
		// too.
		std::lock_guard<std::mutex> lock(context->drawnRootMutex);
		if (context->drawnRoot)
			ZelRenderedLayers_setRootSceneObject(report, context->drawnRoot);
	}
	fire(updatedWindow, report);
}

// A mouse callback: one sample of the pointer into the default interaction.
// `pressed` is NULL for a move, which keeps the current press state. The
// moves, presses and releases listeners call it on the main thread.
ZelMouseCallback mouseCallback(RenderWindowContext *context, zel_layer_render_window2_updatedWindow updatedWindow,
                               std::optional<bool> pressed)
{
	return [context, updatedWindow, pressed](ZelPoint2d position)
	{
		ZEL_ASSERT_MAIN_THREAD();
		bool isPressed = pressed ? *pressed : context->defaultInteraction.isPressed;
		if (ZelInteraction_update(position, isPressed, &context->defaultInteraction))
			onDefaultInteractionChanged(context, updatedWindow);
	};
}

// --- interactions from window descriptions

// The 1-based index of the interaction with that uuid, or -1.
int32_t indexOfUuid(ZelList_ZelInteraction list, ZelUuid uuid)
{
	uint64_t count = ZelListGetCount_ZelInteraction(list);
	for (uint64_t i = 1; i <= count; ++i)
		if (ZelUuid_areEqual(ZelListGetValue_ZelInteraction(list, i).uuid, uuid))
			return (int32_t)i;
	return -1;
}

// Makes room for one more interaction: forgets the least recently changed one
// that is not pressed (or, when all are, the least recently changed).
void forgetOldestInteraction(RenderWindowContext *context)
{
	uint64_t count = ZelListGetCount_ZelInteraction(context->interactions);
	uint64_t oldest = 0;
	bool oldestPressed = true;
	for (uint64_t i = 1; i <= count; ++i)
	{
		bool pressed = ZelListGetValue_ZelInteraction(context->interactions, i).isPressed;
		bool older = oldest == 0 || context->interactionsUpdated[i - 1] < context->interactionsUpdated[oldest - 1];
		if ((oldestPressed && !pressed) || (pressed == oldestPressed && older))
		{
			oldest = i;
			oldestPressed = pressed;
		}
	}
	if (oldest == 0)
		return;
	ZelListRemoveValue_ZelInteraction(context->interactions, oldest);
	context->interactionsUpdated.erase(context->interactionsUpdated.begin() + (ptrdiff_t)(oldest - 1));
}

// The interactions of the description that are new or changed, in its order
// (a new list, unowned); the stored ones are brought up to date.
ZelList_ZelInteraction getModifiedInteractions(RenderWindowContext *context, ZelList_ZelWindowProperty properties)
{
	ZelList_ZelInteraction modified = ZelListCreate_ZelInteraction();
	uint64_t count = ZelListGetCount_ZelWindowProperty(properties);
	for (uint64_t i = 1; i <= count; ++i)
	{
		ZelWindowProperty property = ZelListGetValue_ZelWindowProperty(properties, i);
		if (property.type != ZelWindowPropertyType_Interaction)
			continue;
		ZelInteraction interaction = property.interaction;
		int32_t index = indexOfUuid(context->interactions, interaction.uuid);
		if (index > 0)
		{
			if (ZelInteraction_areEqual(ZelListGetValue_ZelInteraction(context->interactions, (uint64_t)index),
			                            interaction))
				continue;
			ZelListSetValue_ZelInteraction(context->interactions, interaction, (uint64_t)index, false);
			context->interactionsUpdated[(size_t)index - 1] = context->eventCount;
		}
		else
		{
			if (ZelListGetCount_ZelInteraction(context->interactions) >= zel_layer_render_window2_maximumInteractions)
				forgetOldestInteraction(context);
			ZelListAppendValue_ZelInteraction(context->interactions, interaction);
			context->interactionsUpdated.push_back(context->eventCount);
		}
		ZelListAppendValue_ZelInteraction(modified, interaction);
	}
	return modified;
}

RenderWindowContext *contextOf(RenderWindowContext **instance)
{
	return instance ? *instance : nullptr;
}
} // namespace

extern "C"
{

	RenderWindowContext *zel_layer_render_window2__nodeInstanceInit(void)
	{
		auto *context = new RenderWindowContext;
		ZelRegisterF(context, destroyContext, "node/zel.layer/zel.layer.render.window2", __LINE__,
		             "zel_layer_render_window2__nodeInstanceInit", "context");
		context->sceneRendererQueue = dispatch_queue_create("org.zel.scene.render.window.sceneRenderer",
		                                                    ZelEventLoop_getDispatchInteractiveAttribute());
		context->interactions = ZelListCreate_ZelInteraction();
		ZelRetain(context->interactions);
		context->window =
		    ZelWindowOpenGl_make(initCallback, updateBackingCallback, resizeCallback, drawCallback, context);
		// Tests stand in here for a loaded machine, where this thread may run
		// again only after the window has faded in.
		if (const char *late = ZelTestHook("ZEL_TEST_WINDOW_TAKEN_AFTER_MS"))
			usleep((useconds_t)atoi(late) * 1000);
		ZelRetain(context->window);
		context->movesListener = ZelMouse_make();
		ZelRetain(context->movesListener);
		context->pressesListener = ZelMouse_make();
		ZelRetain(context->pressesListener);
		context->releasesListener = ZelMouse_make();
		ZelRetain(context->releasesListener);
		context->defaultInteraction = ZelInteraction_make();
		return context;
	}

	void zel_layer_render_window2__nodeInstanceTriggerStart(RenderWindowContext **instance,
	                                                        zel_layer_render_window2_updatedWindow updatedWindow)
	{
		RenderWindowContext *context = contextOf(instance);
		if (!context || !context->window)
			return;
		ZelWindowOpenGl_enableTriggers(context->window, updatedWindow);
		ZelWindowReference reference = ZelWindowReference_make(context->window);
		ZelMouse_startListeningForMovesWithCallback(
		    context->movesListener, mouseCallback(context, updatedWindow, std::nullopt), reference, ZelModifierKey_Any);
		ZelMouse_startListeningForPressesWithCallback(context->pressesListener,
		                                              mouseCallback(context, updatedWindow, true), nullptr,
		                                              ZelMouseButton_Any, reference, ZelModifierKey_Any);
		ZelMouse_startListeningForReleasesWithCallback(context->releasesListener,
		                                               mouseCallback(context, updatedWindow, false), ZelMouseButton_Any,
		                                               reference, ZelModifierKey_Any, true);
	}

	void zel_layer_render_window2__nodeInstanceEvent(RenderWindowContext **instance, ZelList_ZelLayer layers,
	                                                 ZelMultisample multisampling,
	                                                 ZelWindowDescription setWindowDescription,
	                                                 bool setWindowDescriptionEvent,
	                                                 zel_layer_render_window2_updatedWindow updatedWindow)
	{
		RenderWindowContext *context = contextOf(instance);
		if (!context)
			return;
		++context->eventCount;
		context->multisampling = multisampling;
		ZelList_ZelWindowProperty properties = ZelWindowDescription_getWindowProperties(setWindowDescription);
		if (setWindowDescriptionEvent)
			ZelWindowOpenGl_setProperties(context->window, properties);

		ZelHeld<ZelLayer> heldRoot(ZelLayer_makeGroup(layers, ZelTransform2d_makeIdentity()));
		ZelLayer root = heldRoot.get();
		// Handed to the renderer on its queue, ahead of the frame the redraw
		// asks for, without waiting there: a frame may hold that queue for
		// seconds (its shaders compiled on a loaded machine), and the stop
		// waits for this event.
		ZelRetain(context);
		ZelRetain(root);
		dispatch_async(context->sceneRendererQueue,
		               [context, root]
		               {
			               auto heldContext = ZelHeld<RenderWindowContext *>::adopt(context);
			               auto heldRoot = ZelHeld<ZelLayer>::adopt(root);
			               if (context->sceneRenderer)
				               ZelSceneRenderer_setRootSceneObject(context->sceneRenderer, root);
		               });
		ZelWindowOpenGl_redraw(context->window);

		ZelHeld<ZelList_ZelWindowProperty> interactionProperties(
		    ZelWindowProperty_getPropertiesWithType(properties, ZelWindowPropertyType_Interaction));
		ZelList_ZelInteraction interactionsOut = nullptr;
		if (ZelListGetCount_ZelWindowProperty(interactionProperties.get()) > 0)
		{
			interactionsOut = getModifiedInteractions(context, properties);
			context->interactionsFromDescription = true;
		}
		else if (!context->interactionsFromDescription && ZelWindowOpenGl_isPointerInContent(context->window))
		{
			std::lock_guard<std::mutex> lock(context->pointerMutex);
			if (context->pointer)
			{
				ZelInteraction again = *context->pointer;
				again.type = ZelInteractionType_Move;
				interactionsOut = ZelListCreate_ZelInteraction();
				ZelListAppendValue_ZelInteraction(interactionsOut, again);
			}
		}

		ZelRenderedLayers report = ZelRenderedLayers_makeEmpty();
		ZelRenderedLayers_setRootSceneObject(report, root);
		if (context->window)
			ZelRenderedLayers_setWindow(report, ZelWindowReference_make(context->window));
		ZelRenderedLayers_setInteractions(report, interactionsOut);
		fire(updatedWindow, report);
	}

	void zel_layer_render_window2__nodeInstanceTriggerStop(RenderWindowContext **instance)
	{
		RenderWindowContext *context = contextOf(instance);
		if (!context)
			return;
		ZelMouse_stopListening(context->pressesListener);
		ZelMouse_stopListening(context->releasesListener);
		ZelMouse_stopListening(context->movesListener);
		ZelWindowOpenGl_disableTriggers(context->window);
	}

	void zel_layer_render_window2__nodeInstanceFini(RenderWindowContext **instance)
	{
		RenderWindowContext *context = contextOf(instance);
		if (!context)
			return;
		ZelRetain(context);
		ZelRelease(context->pressesListener);
		ZelRelease(context->releasesListener);
		ZelRelease(context->movesListener);
		ZelWindowOpenGl_close(context->window,
		                      [context]
		                      {
			                      ZelRelease(context->interactions);
			                      // The renderer goes on its queue, after the work
			                      // queued there that may still use it.
			                      dispatch_async(context->sceneRendererQueue,
			                                     [context]
			                                     {
				                                     ZelRelease(context->sceneRenderer);
				                                     context->sceneRenderer = nullptr;
				                                     ZelRelease(context);
			                                     });
			                      dispatch_release(context->sceneRendererQueue);
		                      });
		ZelRelease(context->window);
	}

} // extern "C"
