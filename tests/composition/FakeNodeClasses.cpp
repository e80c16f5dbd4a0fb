/*
 * Implements the node-class functions a composition calls, logging each call so a test can read
 * back which ran, on which node and with what arguments. Init functions create a FakeInstance
 * through makeInstance, and later calls reach it through the address of the slot that holds it.
 * TriggerStart functions store the trigger pointers in that instance, where a test can pick them
 * up and fire them. The call log is shared between threads under one mutex, while the switches
 * that make classes fire or fail are atomics in a shared settings object. List, math, text and
 * point functions write real results to their outputs, so downstream nodes get usable values.
 */
#include "FakeNodeClasses.h"

#include "ZelHeap.h"
#include "ZelRuntime.h"
#include "ZelRuntimeState.h"
#include "ZelTypeCommon.h"

#include <json-c/json.h>

#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <mutex>

namespace
{

// Guards the vector behind callLog(). That function hands out a bare reference, so take this lock
// before calling it and hold it until done with the reference.
std::mutex callsMutex;
std::vector<FakeCall> &callLog()
{
	// Allocated once and never deleted, so no destructor runs at exit and a call arriving late
	// from another thread still finds a live vector.
	static auto *calls = new std::vector<FakeCall>;
	return *calls;
}

// Chosen when a call site passes no format; the entry then gets an empty arguments string.
void record(const char *function, const void *where)
{
	std::lock_guard<std::mutex> lock(callsMutex);
	callLog().push_back(FakeCall{function, where, ""});
}

// The attribute makes the compiler check the arguments from position 4 on against the printf
// format at position 3, which is why call sites cast their 64-bit values to match %lld and %llu.
// It sits on a separate declaration because GCC does not accept it in this place on a definition.
void record(const char *function, const void *where, const char *format, ...) __attribute__((format(printf, 3, 4)));
void record(const char *function, const void *where, const char *format, ...)
{
	// Longer argument text is cut to 1023 characters plus the terminator; vsnprintf never writes
	// past the buffer.
	char buffer[1024];
	va_list args;
	va_start(args, format);
	vsnprintf(buffer, sizeof buffer, format, args);
	va_end(args);
	// Taken only after formatting, so other threads wait just for the append. The mutex is not
	// recursive: nothing called while it is held may call record again.
	std::lock_guard<std::mutex> lock(callsMutex);
	callLog().push_back(FakeCall{function, where, buffer});
}

// Turns a null text into a printable placeholder, because %s and std::string both need a valid
// pointer.
const char *text(ZelText value)
{
	return value ? value : "(null)";
}

// The cast back to FakeInstance matters: deleting through void * would not run the destructors of
// its strings.
void destroyInstance(void *instance)
{
	delete static_cast<FakeInstance *>(instance);
}

// Hands ownership to the heap by registering destroyInstance as the way to delete the object. This
// is why the Fini functions below only log and must not delete anything.
void *makeInstance(const char *nodeClass)
{
	auto *instance = new FakeInstance;
	instance->nodeClass = nodeClass;
	ZelRegister(instance, destroyInstance);
	return instance;
}

// Gives null both for a null slot and for a slot holding null, as happens after an Init that
// returned no instance. Callers need just one check.
FakeInstance *instanceIn(void **slot)
{
	return slot ? static_cast<FakeInstance *>(*slot) : nullptr;
}

// Stores the functions from index 0 in the order given, leaving later entries as they were. The
// triggers array has four entries, so the list must not be longer. Stop functions pass as many
// nulls as their Start passed functions, which clears exactly those entries.
void keepTriggers(void **slot, std::initializer_list<void *> functions)
{
	if (FakeInstance *instance = instanceIn(slot))
	{
		size_t i = 0;
		for (void *function : functions)
			instance->triggers[i++] = function;
	}
}

// Window size of a rendered-layers value, from its text form.
bool windowSize(ZelRenderedLayers window, double &wide, double &high)
{
	if (!window)
		return false;
	// The string belongs to this function; it can be freed straight after parsing because the JSON
	// tree keeps its own data.
	char *form = ZelRenderedLayers_getString(window);
	json_object *json = ZelType_parseJson(form);
	free(form);
	json_object *w, *h;
	// w and h are borrowed from the tree, so their numbers have to be read before json_object_put
	// releases it. A missing key makes the whole result false.
	bool found = json_object_object_get_ex(json, "pixelsWide", &w) && json_object_object_get_ex(json, "pixelsHigh", &h);
	if (found)
	{
		wide = json_object_get_double(w);
		high = json_object_get_double(h);
	}
	json_object_put(json);
	// Zero and negative sizes are refused, so after a true result the caller can divide by high.
	// After a false result, wide and high may be unset or hold the refused numbers.
	return found && wide > 0 && high > 0;
}

} // namespace

// The fields are atomics, so a test may change one while composition threads read it, but two
// fields changed together are not seen as one step.
FakeSettings &FakeNodeClasses_settings()
{
	static auto *settings = new FakeSettings;
	return *settings;
}

// Returns a copy made under the lock, so the caller can walk it while nodes keep logging; calls
// made afterwards do not show up in it.
std::vector<FakeCall> FakeNodeClasses_calls()
{
	std::lock_guard<std::mutex> lock(callsMutex);
	return callLog();
}

// Filters a snapshot by exact name, so the full function name is needed, including its suffix such
// as __nodeInstanceEvent.
std::vector<FakeCall> FakeNodeClasses_callsOf(const std::string &function)
{
	std::vector<FakeCall> found;
	for (const FakeCall &call : FakeNodeClasses_calls())
		if (call.function == function)
			found.push_back(call);
	return found;
}

// Empties the log only. Settings keep their values, and instances keep their state, such as
// hasStarted or the last label.
void FakeNodeClasses_clear()
{
	std::lock_guard<std::mutex> lock(callsMutex);
	callLog().clear();
}

// Writes the same two keys that windowSize reads, so the two must change together. For 1024 by 768
// the text is {"pixelsWide":1024,"pixelsHigh":768}.
ZelRenderedLayers FakeNodeClasses_makeWindow(int pixelsWide, int pixelsHigh)
{
	// Ample room: the fixed text takes 29 characters and two 32-bit integers at most 11 each, 51
	// in all.
	char form[128];
	snprintf(form, sizeof form, "{\"pixelsWide\":%d,\"pixelsHigh\":%d}", pixelsWide, pixelsHigh);
	return ZelRenderedLayers_makeFromString(form);
}

extern "C"
{

	// --- NDI classes: record only

	void *zel_ndi_listSources__nodeInstanceInit(ZelBoolean includeLocalSources, ZelList_ZelText includeSourceGroups,
	                                            ZelList_ZelText includeSourceIPs)
	{
		// No slot is known during Init, so the location is null here and in the other Init
		// functions. Tests have to find these entries by function name.
		record(__func__, nullptr, "local=%d groups=%llu ips=%llu", static_cast<int>(includeLocalSources),
		       static_cast<unsigned long long>(ZelListGetCount_ZelText(includeSourceGroups)),
		       static_cast<unsigned long long>(ZelListGetCount_ZelText(includeSourceIPs)));
		// The call is logged before the failure switch is looked at, so a failed Init still
		// appears in the log. Later calls for that node then find a null in the slot and
		// keepTriggers does nothing.
		return FakeNodeClasses_settings().ndiInitFails ? nullptr : makeInstance("zel.ndi.listSources");
	}

	void zel_ndi_listSources__nodeInstanceEvent(void **instance, ZelBoolean includeLocalSources, ZelList_ZelText,
	                                            ZelList_ZelText)
	{
		record(__func__, instance, "local=%d", static_cast<int>(includeLocalSources));
	}

	void zel_ndi_listSources__nodeInstanceTriggerStart(void **instance, void (*sourcesChanged)(ZelList_ZelNdiSource))
	{
		record(__func__, instance);
		// A test that fires a stored trigger has to cast it back to its exact function type first,
		// here one taking a ZelList_ZelNdiSource.
		keepTriggers(instance, {reinterpret_cast<void *>(sourcesChanged)});
	}

	void zel_ndi_listSources__nodeInstanceTriggerUpdate(void **instance, ZelBoolean includeLocalSources,
	                                                    ZelList_ZelText includeSourceGroups, ZelList_ZelText)
	{
		record(__func__, instance, "local=%d groups=%llu", static_cast<int>(includeLocalSources),
		       static_cast<unsigned long long>(ZelListGetCount_ZelText(includeSourceGroups)));
	}

	void zel_ndi_listSources__nodeInstanceTriggerStop(void **instance)
	{
		record(__func__, instance);
		keepTriggers(instance, {nullptr});
	}

	void zel_ndi_listSources__nodeInstanceFini(void **instance)
	{
		record(__func__, instance);
	}

	void *zel_ndi_receive__nodeInstanceInit(ZelNdiSource source, ZelInteger bandwidth, ZelText receiverName)
	{
		record(__func__, nullptr, "source=%s bandwidth=%lld name=%s", text(source.name),
		       static_cast<long long>(bandwidth), text(receiverName));
		// The stop request is made from inside Init, before the instance is returned, so it lands
		// while the node is still being set up. The null check covers Init being called with no
		// runtime state in place.
		if (FakeNodeClasses_settings().receiverInitAsksToStop && zelRuntimeState)
			zelRuntimeState->stopCompositionAsOrderedByComposition();
		return makeInstance("zel.ndi.receive");
	}

	void zel_ndi_receive__nodeInstanceEvent(void **instance, ZelNdiSource source, ZelInteger bandwidth, ZelText,
	                                        ZelTree, bool sendMetadataEvent, ZelBoolean, bool setTallyProgramEvent,
	                                        ZelBoolean, bool setTallyPreviewEvent)
	{
		// The three event digits stand for metadata, program tally and preview tally in that
		// order; an event on program tally alone reads events=010.
		record(__func__, instance, "source=%s bandwidth=%lld events=%d%d%d", text(source.name),
		       static_cast<long long>(bandwidth), sendMetadataEvent, setTallyProgramEvent, setTallyPreviewEvent);
	}

	void zel_ndi_receive__nodeInstanceTriggerStart(void **instance, void (*receivedVideoFrame)(ZelVideoFrame),
	                                               void (*receivedMetadata)(ZelTree), void (*urlChanged)(ZelText))
	{
		record(__func__, instance);
		// Index 0 holds the video frame trigger, 1 the metadata trigger and 2 the URL trigger;
		// tests that fire them depend on this order.
		keepTriggers(instance, {reinterpret_cast<void *>(receivedVideoFrame),
		                        reinterpret_cast<void *>(receivedMetadata), reinterpret_cast<void *>(urlChanged)});
	}

	void zel_ndi_receive__nodeInstanceTriggerUpdate(void **instance, ZelNdiSource source, ZelInteger bandwidth,
	                                                ZelText receiverName)
	{
		record(__func__, instance, "source=%s bandwidth=%lld name=%s", text(source.name),
		       static_cast<long long>(bandwidth), text(receiverName));
	}

	void zel_ndi_receive__nodeInstanceTriggerStop(void **instance)
	{
		record(__func__, instance);
		keepTriggers(instance, {nullptr, nullptr, nullptr});
	}

	void zel_ndi_receive__nodeInstanceFini(void **instance)
	{
		record(__func__, instance);
	}

	void *zel_ndi_send__nodeInstanceInit(ZelText sourceName, ZelList_ZelText sourceGroups)
	{
		// Only the group at index 1 is logged, here and in the Event and TriggerUpdate functions,
		// so a difference in further groups does not show.
		record(__func__, nullptr, "name=%s groups=%s", text(sourceName),
		       text(ZelListGetValue_ZelText(sourceGroups, 1)));
		return FakeNodeClasses_settings().ndiInitFails ? nullptr : makeInstance("zel.ndi.send");
	}

	void zel_ndi_send__nodeInstanceEvent(void **instance, ZelImage sendImage, bool sendImageEvent,
	                                     ZelList_ZelAudioSamples, bool sendAudioEvent, ZelTree, bool sendMetadataEvent,
	                                     ZelText sourceName, ZelList_ZelText sourceGroups)
	{
		// The image is logged as pointer and event flag. Since the frame and resize functions
		// below pass the same pointer on, a test can follow one image from frame to sender by
		// comparing pointers.
		record(__func__, instance, "image=%p/%d audio=%d metadata=%d name=%s groups=%s", static_cast<void *>(sendImage),
		       sendImageEvent, sendAudioEvent, sendMetadataEvent, text(sourceName),
		       text(ZelListGetValue_ZelText(sourceGroups, 1)));
	}

	void zel_ndi_send__nodeInstanceTriggerStart(void **instance, void (*receivedMetadata)(ZelTree),
	                                            void (*tallyProgramChanged)(ZelBoolean),
	                                            void (*tallyPreviewChanged)(ZelBoolean),
	                                            void (*connectionsChanged)(ZelInteger))
	{
		record(__func__, instance);
		// Fills all four trigger entries; a class with a fifth trigger would need a larger array
		// in FakeInstance.
		keepTriggers(instance,
		             {reinterpret_cast<void *>(receivedMetadata), reinterpret_cast<void *>(tallyProgramChanged),
		              reinterpret_cast<void *>(tallyPreviewChanged), reinterpret_cast<void *>(connectionsChanged)});
	}

	void zel_ndi_send__nodeInstanceTriggerUpdate(void **instance, ZelText sourceName, ZelList_ZelText sourceGroups)
	{
		record(__func__, instance, "name=%s groups=%s", text(sourceName),
		       text(ZelListGetValue_ZelText(sourceGroups, 1)));
	}

	void zel_ndi_send__nodeInstanceTriggerStop(void **instance)
	{
		record(__func__, instance);
		keepTriggers(instance, {nullptr, nullptr, nullptr, nullptr});
	}

	void zel_ndi_send__nodeInstanceFini(void **instance)
	{
		record(__func__, instance);
	}

	// --- window, dimensions and button

	void *zel_layer_render_window2__nodeInstanceInit(void)
	{
		record(__func__, nullptr);
		return makeInstance("zel.layer.render.window2");
	}

	void zel_layer_render_window2__nodeInstanceEvent(void **instance, ZelList_ZelLayer layers,
	                                                 ZelMultisample multisampling, ZelWindowDescription,
	                                                 bool setWindowDescriptionEvent,
	                                                 void (*updatedWindow)(ZelRenderedLayers))
	{
		record(__func__, instance, "layers=%llu multisampling=%d description=%d updatedWindow=%p",
		       static_cast<unsigned long long>(ZelListGetCount_ZelLayer(layers)), static_cast<int>(multisampling),
		       setWindowDescriptionEvent, reinterpret_cast<void *>(updatedWindow));
		// The trigger is fired synchronously, so whatever it sets off runs before this event
		// returns. As the event was logged first, its entry comes ahead of entries caused by the
		// firing on this thread.
		FakeSettings &settings = FakeNodeClasses_settings();
		if (settings.windowFiresUpdatedWindow)
			updatedWindow(FakeNodeClasses_makeWindow(settings.windowPixelsWide, settings.windowPixelsHigh));
	}

	void zel_layer_render_window2__nodeInstanceTriggerStart(void **instance, void (*updatedWindow)(ZelRenderedLayers))
	{
		record(__func__, instance);
		keepTriggers(instance, {reinterpret_cast<void *>(updatedWindow)});
	}

	void zel_layer_render_window2__nodeInstanceTriggerStop(void **instance)
	{
		record(__func__, instance);
		keepTriggers(instance, {nullptr});
	}

	void zel_layer_render_window2__nodeInstanceFini(void **instance)
	{
		record(__func__, instance);
	}

	void *zel_window_get_dimensions3__nodeInstanceInit(void)
	{
		record(__func__, nullptr);
		return makeInstance("zel.window.get.dimensions3");
	}

	// Measures in unit "zel": width 2, height 2 / aspect; new values (all five
	// events) only when the window's aspect ratio changed.
	void zel_window_get_dimensions3__nodeInstanceEvent(void **instance, ZelRenderedLayers window, bool windowEvent,
	                                                   ZelCoordinateUnit unit, bool unitEvent, ZelPoint2d *topLeft,
	                                                   bool *topLeftEvent, ZelPoint2d *bottomRight,
	                                                   bool *bottomRightEvent, ZelReal *width, bool *widthEvent,
	                                                   ZelReal *height, bool *heightEvent, ZelReal *aspectRatio,
	                                                   bool *aspectRatioEvent)
	{
		// The unit is only logged; the measurements below come out the same whichever unit is
		// passed.
		record(__func__, instance, "window=%d unit=%d/%d", windowEvent, static_cast<int>(unit), unitEvent);
		double wide, high;
		FakeInstance *fake = instanceIn(instance);
		// On this early return no output or event flag is written, so the caller must have cleared
		// the flags beforehand. The stored ratio starts at 0, which lets the first usable window
		// through. Only the ratio counts: going from 1024 by 768 to 640 by 480 gives 4/3 both
		// times and reports nothing.
		if (!fake || !windowSize(window, wide, high) || wide / high == fake->lastAspectRatio)
			return;
		double aspect = wide / high;
		fake->lastAspectRatio = aspect;
		// For 1024 by 768 the aspect is about 1.333 and h is 1.5, so the corners are (-1, 0.75)
		// and (1, -0.75), with y growing upwards from a centred origin.
		double h = 2 / aspect;
		*topLeft = ZelPoint2d_make(-1, static_cast<float>(h / 2));
		*bottomRight = ZelPoint2d_make(1, static_cast<float>(-h / 2));
		*width = 2;
		*height = h;
		*aspectRatio = aspect;
		*topLeftEvent = *bottomRightEvent = *widthEvent = *heightEvent = *aspectRatioEvent = true;
	}

	void zel_window_get_dimensions3__nodeInstanceFini(void **instance)
	{
		record(__func__, instance);
	}

	void *zel_ui_make_button__nodeInstanceInit(void)
	{
		record(__func__, nullptr);
		return makeInstance("zel.ui.make.button");
	}

	void zel_ui_make_button__nodeInstanceEvent(void **instance, ZelRenderedLayers window, ZelText label,
	                                           ZelAnchor anchor, ZelPoint2d position, ZelUiTheme,
	                                           void (*updatedLayer)(ZelLayer), void (*pressed)(void))
	{
		record(__func__, instance, "label=%s anchor=%lld position=%g,%g window=%s updatedLayer=%p pressed=%p",
		       text(label), static_cast<long long>(anchor), position.x, position.y, window ? "yes" : "no",
		       reinterpret_cast<void *>(updatedLayer), reinterpret_cast<void *>(pressed));
		FakeInstance *fake = instanceIn(instance);
		if (!fake)
			return;
		// This class has no TriggerStart function here, so its triggers are picked up afresh on
		// each event: updatedLayer at index 0 and pressed at index 1.
		keepTriggers(instance, {reinterpret_cast<void *>(updatedLayer), reinterpret_cast<void *>(pressed)});
		// A change of x alone does not count. A new instance has an empty label and y 0, so its
		// first event counts as a change unless it brings exactly those values.
		bool changed = fake->label != text(label) || fake->positionY != position.y;
		fake->label = text(label);
		fake->positionY = position.y;
		// Label and y are stored even when firing is switched off, so switching it on later fires
		// nothing until one of them changes again. Storing them first also means a repeat event
		// caused by this firing sees no change.
		if (changed && FakeNodeClasses_settings().buttonsFireUpdatedLayer)
		{
			std::string layer = "{\"label\":\"" + fake->label + "\"}";
			updatedLayer(ZelLayer_makeFromString(layer.c_str()));
		}
	}

	void zel_ui_make_button__nodeInstanceFini(void **instance)
	{
		record(__func__, instance);
	}

	// --- general classes: as their real ones compute

	void *zel_math_countWithinRange_ZelInteger__nodeInstanceInit(ZelInteger setCount)
	{
		record(__func__, nullptr, "setCount=%lld", static_cast<long long>(setCount));
		// The starting count is stored as given, without applying a range, because Init is not
		// told the limits; the first event applies them.
		auto *instance = static_cast<FakeInstance *>(makeInstance("zel.math.countWithinRange.ZelInteger"));
		instance->count = setCount;
		return instance;
	}

	void zel_math_countWithinRange_ZelInteger__nodeInstanceEvent(void **instance, ZelInteger increment,
	                                                             bool incrementEvent, ZelInteger decrement,
	                                                             bool decrementEvent, ZelInteger setCount,
	                                                             bool setCountEvent, ZelInteger minimum,
	                                                             ZelInteger maximum, ZelWrapMode wrapMode,
	                                                             ZelInteger *count)
	{
		FakeInstance *fake = instanceIn(instance);
		ZelInteger value = fake->count;
		// The stored count is brought into range before any step, which matters when the limits
		// have moved. With 10 stored, a new maximum of 5 and a decrement of 1, the result is 4;
		// stepping first would give 9 and then 5.
		if (value > maximum)
			value = maximum;
		if (value < minimum)
			value = minimum;
		if (incrementEvent)
			value += increment;
		if (decrementEvent)
			value -= decrement;
		// Setting the count overrides an increment or decrement arriving in the same event, but
		// the new value still goes through the range step below.
		if (setCountEvent)
			value = setCount;
		if (wrapMode == ZelWrapMode_Saturate)
		{
			// The minimum is applied last, so it wins if the limits are crossed: minimum 5 and
			// maximum 3 always give 5.
			value = value > maximum ? maximum : value;
			value = value < minimum ? minimum : value;
		}
		else
			value = ZelInteger_wrap(value, minimum, maximum);
		fake->count = *count = value;
		// Logged at the end, unlike most events here, because the entry includes the resulting
		// count.
		record(__func__, instance,
		       "increment=%lld/%d decrement=%lld/%d setCount=%lld/%d minimum=%lld maximum=%lld wrap=%d count=%lld",
		       static_cast<long long>(increment), incrementEvent, static_cast<long long>(decrement), decrementEvent,
		       static_cast<long long>(setCount), setCountEvent, static_cast<long long>(minimum),
		       static_cast<long long>(maximum), static_cast<int>(wrapMode), static_cast<long long>(value));
	}

	void zel_list_count_ZelNdiSource__nodeEvent(ZelList_ZelNdiSource list, ZelInteger *itemCount)
	{
		*itemCount = static_cast<ZelInteger>(ZelListGetCount_ZelNdiSource(list));
		// A node without an instance has no slot, so the address of its first output identifies it
		// in the log. The other nodeEvent functions do the same.
		record(__func__, itemCount, "count=%lld", static_cast<long long>(*itemCount));
	}

	void zel_list_get_ZelNdiSource__nodeEvent(ZelList_ZelNdiSource list, ZelInteger which, ZelNdiSource *item)
	{
		*item = ZelListGetValue_ZelNdiSource(list, which < 0 ? 0 : static_cast<uint64_t>(which));
		record(__func__, item, "which=%lld item=%s", static_cast<long long>(which), text(item->name));
	}

	void zel_data_summarize_ZelNdiSource__nodeEvent(ZelNdiSource value, ZelText *summary)
	{
		// This string is released with free below, so nothing may use it after the summary has
		// been made.
		char *html = ZelNdiSource_getSummary(value);
		*summary = ZelText_make(html);
		free(html);
		record(__func__, summary, "summary=%s", *summary);
	}

	void zel_list_make_1_ZelText__nodeEvent(ZelText item1, bool item1Event, ZelList_ZelText *list, bool *)
	{
		*list = ZelListCreate_ZelText();
		ZelListAppendValue_ZelText(*list, item1);
		// Each item is logged as value/event flag, so an item "a" that carried the event reads
		// 1=a/1.
		record(__func__, list, "1=%s/%d", text(item1), item1Event);
	}

	void zel_list_make_2_ZelText__nodeEvent(ZelText item1, bool item1Event, ZelText item2, bool item2Event,
	                                        ZelList_ZelText *list, bool *)
	{
		*list = ZelListCreate_ZelText();
		// Both items go into the list whether or not they carried an event, so an event on one
		// port still yields the complete list.
		ZelListAppendValue_ZelText(*list, item1);
		ZelListAppendValue_ZelText(*list, item2);
		record(__func__, list, "1=%s/%d 2=%s/%d", text(item1), item1Event, text(item2), item2Event);
	}

	void zel_list_make_2_ZelAudioSamples__nodeEvent(ZelAudioSamples item1, bool item1Event, ZelAudioSamples item2,
	                                                bool item2Event, ZelList_ZelAudioSamples *list, bool *)
	{
		*list = ZelListCreate_ZelAudioSamples();
		ZelListAppendValue_ZelAudioSamples(*list, item1);
		ZelListAppendValue_ZelAudioSamples(*list, item2);
		record(__func__, list, "events=%d%d", item1Event, item2Event);
	}

	void zel_list_make_8_ZelLayer__nodeEvent(ZelLayer item1, bool item1Event, ZelLayer item2, bool item2Event,
	                                         ZelLayer item3, bool item3Event, ZelLayer item4, bool item4Event,
	                                         ZelLayer item5, bool item5Event, ZelLayer item6, bool item6Event,
	                                         ZelLayer item7, bool item7Event, ZelLayer item8, bool item8Event,
	                                         ZelList_ZelLayer *list, bool *)
	{
		*list = ZelListCreate_ZelLayer();
		// The array order fixes both the order of layers in the list and the order of the digits
		// in the log.
		ZelLayer items[] = {item1, item2, item3, item4, item5, item6, item7, item8};
		bool events[] = {item1Event, item2Event, item3Event, item4Event,
		                 item5Event, item6Event, item7Event, item8Event};
		// One digit per port, port 1 first: events on ports 1 and 3 only give 10100000.
		std::string flags;
		for (int i = 0; i < 8; ++i)
		{
			ZelListAppendValue_ZelLayer(*list, items[i]);
			flags += events[i] ? '1' : '0';
		}
		record(__func__, list, "events=%s", flags.c_str());
	}

	void zel_text_append__nodeEvent(ZelList_ZelText texts, ZelText separator, ZelBoolean includeEmptyParts,
	                                ZelText *compositeText)
	{
		*compositeText = ZelText_appendWithSeparator(texts, separator, includeEmptyParts != 0);
		record(__func__, compositeText, "text=%s", text(*compositeText));
	}

	void zel_type_videoframe_image__nodeEvent(ZelVideoFrame frame, ZelImage *image)
	{
		*image = frame.image;
		// The output is the frame's own image pointer, so the address logged here matches the one
		// seen by the nodes that receive it.
		record(__func__, image, "image=%p timestamp=%g", static_cast<void *>(frame.image), frame.timestamp);
	}

	void *zel_image_resize__nodeInstanceInit(void)
	{
		record(__func__, nullptr);
		return makeInstance("zel.image.resize");
	}

	void zel_image_resize__nodeInstanceEvent(void **instance, ZelImage image, ZelSizingMode sizingMode,
	                                         ZelInteger width, ZelInteger height, ZelImage *resizedImage)
	{
		*resizedImage = image;
		// No scaling takes place: the input image is the output. The requested mode and size exist
		// only in this entry, so tests of sizing must read them here rather than from the image.
		record(__func__, instance, "image=%p mode=%d size=%lldx%lld", static_cast<void *>(image),
		       static_cast<int>(sizingMode), static_cast<long long>(width), static_cast<long long>(height));
	}

	void zel_image_resize__nodeInstanceFini(void **instance)
	{
		record(__func__, instance);
	}

	void zel_point_get_ZelPoint2d__nodeEvent(ZelPoint2d point, ZelReal *x, ZelReal *y)
	{
		*x = point.x;
		*y = point.y;
		// The address of x stands for the node, as the first of the two outputs.
		record(__func__, x, "point=%g,%g", point.x, point.y);
	}

	void zel_type_real_point2d_y__nodeEvent(ZelReal y, ZelPoint2d *point2d)
	{
		*point2d = ZelPoint2d_make(0, static_cast<float>(y));
		// The x coordinate is always 0, and y is narrowed to float in the point while the log
		// shows the original ZelReal.
		record(__func__, point2d, "y=%g", y);
	}

	void zel_point_make_curve_ZelPoint2d__nodeEvent(ZelPoint2d startPosition, ZelPoint2d endPosition, ZelCurve curve,
	                                                ZelCurveEasing easing, ZelInteger numberOfPoints,
	                                                ZelList_ZelPoint2d *points)
	{
		*points = ZelListCreate_ZelPoint2d();
		// A count of zero or less skips the loop and leaves an empty list.
		for (ZelInteger i = 0; i < numberOfPoints; ++i)
		{
			// f runs from 0 to 1 with both ends included, so 5 points get 0, 0.25, 0.5, 0.75 and
			// 1; from y 0 to y 2 that is 0, 0.5, 1, 1.5 and 2. A single point would divide 0 by 0,
			// so it takes f 0 and lands on the start position.
			double f = numberOfPoints > 1 ? static_cast<double>(i) / static_cast<double>(numberOfPoints - 1) : 0;
			ZelListAppendValue_ZelPoint2d(
			    *points, ZelPoint2d_make(static_cast<float>(startPosition.x + (endPosition.x - startPosition.x) * f),
			                             static_cast<float>(startPosition.y + (endPosition.y - startPosition.y) * f)));
		}
		// Curve and easing are logged but do not shape the points, which lie evenly spaced on a
		// straight line.
		record(__func__, points, "start=%g,%g end=%g,%g curve=%d easing=%d points=%lld", startPosition.x,
		       startPosition.y, endPosition.x, endPosition.y, static_cast<int>(curve), static_cast<int>(easing),
		       static_cast<long long>(numberOfPoints));
	}

	void zel_list_get_ZelPoint2d__nodeEvent(ZelList_ZelPoint2d list, ZelInteger which, ZelPoint2d *item)
	{
		*item = ZelListGetValue_ZelPoint2d(list, which < 0 ? 0 : static_cast<uint64_t>(which));
		// A negative index is looked up as 0, since a cast of -1 to uint64_t would become a huge
		// index; the log keeps the index that was asked for.
		record(__func__, item, "which=%lld item=%g,%g", static_cast<long long>(which), item->x, item->y);
	}

	// --- start and spin-off triggers

	void *zel_event_fireOnStart__nodeInstanceInit(void)
	{
		record(__func__, nullptr);
		return makeInstance("zel.event.fireOnStart");
	}

	void zel_event_fireOnStart__nodeInstanceTriggerStart(void **instance, void (*started)(void))
	{
		record(__func__, instance);
		FakeInstance *fake = instanceIn(instance);
		// Each instance fires once: a second TriggerStart on the same instance is logged but does
		// not call started again. The flag lives in the instance, so a newly made one fires anew.
		if (fake && !fake->hasStarted)
		{
			started();
			fake->hasStarted = true;
		}
	}

	void zel_event_fireOnStart__nodeInstanceFini(void **instance)
	{
		record(__func__, instance);
	}

} // extern "C"
