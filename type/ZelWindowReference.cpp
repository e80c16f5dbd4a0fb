// The window reference's value functions, the registry of live windows and
// the queries that answer from it.
#include "ZelRules.h"
#include "ZelWindowReference.h"

#include "ZelApp.h"
#include "ZelDispatch.h"
#include "ZelHeap.h"
#include "ZelLog.h"
#include "ZelScreenCommon.h"
#include "ZelText.h"
#include "ZelTypeCommon.h"

#include <atomic>
#include <cmath>
#include <mutex>
#include <unordered_map>

ZEL_MODULE_DETAILS(ZelWindowReference, "{\"title\":\"Window\",\"version\":\"1.0.0\","
                                       "\"dependencies\":[\"ZelApp\",\"ZelGraphicsWindow\",\"ZelGraphicsWindowDrag\","
                                       "\"ZelInteger\",\"ZelReal\",\"ZelScreenCommon\",\"ZelText\"]}")

namespace
{
struct Registry
{
	std::mutex mutex;
	std::unordered_map<ZelWindowReference, ZelWindowReferenceTarget *> windows;
	std::atomic<double (*)(void)> firstScreenHeight{nullptr};
};

// Never destroyed: windows may leave it while the process exits.
Registry &registry()
{
	static Registry *instance = new Registry;
	return *instance;
}

// The target of a live window, looked up on the main thread (where windows
// leave the registry, so it stays valid for the rest of the main thread's
// turn); NULL when the pointer names none.
ZelWindowReferenceTarget *liveTarget(ZelWindowReference ref)
{
	ZEL_ASSERT_MAIN_THREAD();
	if (!ref)
		return nullptr;
	Registry &r = registry();
	std::lock_guard<std::mutex> lock(r.mutex);
	auto found = r.windows.find(ref);
	return found == r.windows.end() ? nullptr : found->second;
}

// Runs `use` with the live window's target on the main thread; false (and
// `use` not run) when the reference names none.
template <typename Use> bool withTargetOnMainThread(ZelWindowReference ref, Use use)
{
	bool live = false;
	if (ref)
		ZelApp_executeOnMainThread(
		    [&]
		    {
			    if (ZelWindowReferenceTarget *target = liveTarget(ref))
			    {
				    use(target);
				    live = true;
			    }
		    });
	return live;
}

// Runs `query` with the live window's target under the registry's lock, or
// returns `neutral`.
template <typename Result, typename Query> Result withLockedTarget(ZelWindowReference ref, Result neutral, Query query)
{
	if (!ref)
		return neutral;
	Registry &r = registry();
	std::lock_guard<std::mutex> lock(r.mutex);
	auto found = r.windows.find(ref);
	return found == r.windows.end() ? neutral : query(found->second);
}
} // namespace

void ZelWindowReference_addLiveWindow(ZelWindowReference ref, ZelWindowReferenceTarget *target)
{
	if (!ref || !target)
		return;
	Registry &r = registry();
	std::lock_guard<std::mutex> lock(r.mutex);
	r.windows[ref] = target;
}

void ZelWindowReference_removeLiveWindow(ZelWindowReference ref)
{
	Registry &r = registry();
	std::lock_guard<std::mutex> lock(r.mutex);
	r.windows.erase(ref);
}

bool ZelWindowReference_isLive(ZelWindowReference ref)
{
	return withLockedTarget(ref, false, [](ZelWindowReferenceTarget *) { return true; });
}

bool ZelWindowReference_retainIfLive(ZelWindowReference ref)
{
	return withLockedTarget(ref, false, [&](ZelWindowReferenceTarget *) { return ZelRetain(ref) > 0; });
}

void ZelWindowReference_setFirstScreenHeightFunction(double (*firstScreenHeight)(void))
{
	registry().firstScreenHeight = firstScreenHeight;
}

extern "C"
{

	ZelWindowReference ZelWindowReference_make(void *window)
	{
		return window;
	}

	ZelWindowReference ZelWindowReference_makeFromJson(json_object *js)
	{
		json_object *o = nullptr;
		if (!js || !json_object_is_type(js, json_type_object) || !json_object_object_get_ex(js, "pointer", &o))
			return nullptr;
		auto ref = (ZelWindowReference)(intptr_t)json_object_get_int64(o);
		// Looked up and retained in one step, so a window closing meanwhile is
		// either not found or kept alive until the caller has taken it.
		bool taken = json_object_is_type(o, json_type_int) && ZelWindowReference_retainIfLive(ref);
		if (!taken)
		{
			ZEL_LOG("Warning: %s names no window of this process.", json_object_to_json_string_ext(js, 0));
			return nullptr;
		}
		dispatch_async(dispatch_get_main_queue(), [ref] { ZelRelease(ref); });
		return ref;
	}

	json_object *ZelWindowReference_getJson(ZelWindowReference ref)
	{
		if (!ref)
			return nullptr;
		json_object *js = json_object_new_object();
		json_object_object_add(js, "pointer", json_object_new_int64((int64_t)(intptr_t)ref));
		return js;
	}

	json_object *ZelWindowReference_getInterprocessJson(ZelWindowReference ref)
	{
		return ZelWindowReference_getJson(ref);
	}

} // extern "C"

ZEL_TYPE_STRING_FORMS(ZelWindowReference, ZelWindowReference)

extern "C"
{

	char *ZelWindowReference_getInterprocessString(ZelWindowReference ref)
	{
		return ZelWindowReference_getString(ref);
	}

	char *ZelWindowReference_getSummary(ZelWindowReference ref)
	{
		if (!ref)
			return ZelType_copySummary("No window");
		std::string title;
		if (!withTargetOnMainThread(ref, [&](ZelWindowReferenceTarget *target) { title = target->getTitle(); }))
			return ZelType_copySummary("No window");
		return ZelText_format("Title: “%s”", title.c_str());
	}

	void ZelWindowReference_retain(ZelWindowReference ref)
	{
		ZelRetain(ref);
	}

	void ZelWindowReference_release(ZelWindowReference ref)
	{
		ZelRelease(ref);
	}

	void ZelWindowReference_getContentSize(ZelWindowReference ref, ZelInteger *pixelsWide, ZelInteger *pixelsHigh,
	                                       float *backingScaleFactor)
	{
		int64_t wide = 0, high = 0;
		float scale = 0;
		withTargetOnMainThread(ref,
		                       [&](ZelWindowReferenceTarget *target) { target->getContentSize(&wide, &high, &scale); });
		if (pixelsWide)
			*pixelsWide = wide;
		if (pixelsHigh)
			*pixelsHigh = high;
		if (backingScaleFactor)
			*backingScaleFactor = scale;
	}

	ZelReal ZelWindowReference_getAspectRatio(ZelWindowReference ref)
	{
		ZelInteger wide = 0, high = 0;
		ZelWindowReference_getContentSize(ref, &wide, &high, nullptr);
		return (double)wide / (double)high;
	}

	ZelPoint2d ZelWindowReference_getPosition(ZelWindowReference ref)
	{
		ZelPoint2d position = ZelPoint2d_make(0, 0);
		// No window answers the first screen's top-left corner, which is read
		// on the main thread like a window's position.
		ZelApp_executeOnMainThread(
		    [&]
		    {
			    if (ZelWindowReferenceTarget *target = liveTarget(ref))
				    position = target->getPosition();
			    else if (double (*firstScreenHeight)(void) = registry().firstScreenHeight)
				    position.y = (float)firstScreenHeight();
		    });
		return position;
	}

	bool ZelWindowReference_isFocused(ZelWindowReference ref)
	{
		return withLockedTarget(ref, false, [](ZelWindowReferenceTarget *target) { return target->isFocused(); });
	}

	bool ZelWindowReference_isFullscreen(ZelWindowReference ref)
	{
		return withLockedTarget(ref, false, [](ZelWindowReferenceTarget *target) { return target->isFullScreen(); });
	}

	ZelScreen ZelWindowReference_getScreen(ZelWindowReference ref)
	{
		ZelScreen screen;
		bool found = false;
		withTargetOnMainThread(ref, [&](ZelWindowReferenceTarget *target) { found = target->getScreen(&screen); });
		return found ? screen : ZelScreen_makeFromDisplayId(-1);
	}

	void ZelWindowReference_addDragCallbacks(ZelWindowReference ref, ZelWindowReferenceDragCallback entered,
	                                         ZelWindowReferenceDragCallback movedTo,
	                                         ZelWindowReferenceDragCallback completed,
	                                         ZelWindowReferenceDragCallback exited)
	{
		withTargetOnMainThread(ref, [&](ZelWindowReferenceTarget *target)
		                       { target->addDragCallbacks(entered, movedTo, completed, exited); });
	}

	void ZelWindowReference_removeDragCallbacks(ZelWindowReference ref, ZelWindowReferenceDragCallback entered,
	                                            ZelWindowReferenceDragCallback movedTo,
	                                            ZelWindowReferenceDragCallback completed,
	                                            ZelWindowReferenceDragCallback exited)
	{
		withTargetOnMainThread(ref, [&](ZelWindowReferenceTarget *target)
		                       { target->removeDragCallbacks(entered, movedTo, completed, exited); });
	}

} // extern "C"
