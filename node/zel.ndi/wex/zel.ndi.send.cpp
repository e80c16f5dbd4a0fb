// The sender is replaced by update (from an event, TriggerUpdate or the
// listener's retry after a refused creation) under the record's update mutex;
// the listener holds the handle gate for a whole pass (metadata capture,
// tally, connections), so a sender is destroyed only between passes. Events
// send on the sender under the update mutex, beside the listener's calls on
// the same sender, which the transport allows.
//
// A node that makes the images it sends on the CPU (the resize) is offered the
// sender's memory to make them in (ZelImageLending.h): a slot of the shared
// memory the receivers on this host read, so that a scaled picture is written
// once, where it is sent from. The lender lends from the sender of the moment
// (none while it is replaced) under a mutex of its own.
//
// The "needs" flags make the first pass after a sender is made report the
// tally and the connection count even when unchanged; each is cleared only by
// a firing, which needs its trigger, so the first pass after TriggerStart
// reports them too.
#include "zel.ndi.send.h"

#include "ZelNdiNodeSupport.h"
#include "ZelNdiPictureOrigin.h"

#include "ZelApp.h"
#include "ZelAudioSamples.h"
#include "ZelHeap.h"
#include "ZelImageLending.h"
#include "ZelLog.h"
#include "ZelNdiLib.h"
#include "ZelRules.h"
#include "ZelTypeCommon.h"

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <string>
#include <unistd.h>

ZEL_MODULE_DETAILS(zel_ndi_send, "{"
                                 "\"title\":\"Send NDI Video\","
                                 "\"keywords\":[\"tcp\",\"udp\",\"ethernet\",\"NewTek Network Device Interface\","
                                 "\"stream\",\"camera\",\"transmit\",\"broadcast\",\"source\",\"server\"],"
                                 "\"version\":\"1.0.0\","
                                 "\"dependencies\":[\"ZelApp\",\"ZelNdi\"]"
                                 "}")

using namespace zel_ndi_node;

// The sender a send node lends from: the node's own, NULL while there is none.
struct LendingLink
{
	std::mutex mutex;
	NDIlib_Sender sender = nullptr; // under mutex
	void set(NDIlib_Sender value)
	{
		std::lock_guard lock(mutex);
		sender = value;
	}
};

struct NdiSendContext : InstanceRecord
{
	NdiSendContext() : InstanceRecord("zel.ndi.send") {}

	// Destroys the sender and drops the stored inputs; once.
	void release()
	{
		link->set(nullptr);
		if (!finishWithHandle(sender, NDIlib_send_destroy))
			return;
		ZelText_release(sourceName);
		ZelList_ZelText_release(sourceGroups);
		sourceName = nullptr;
		sourceGroups = nullptr;
	}

	// Replaced under updateMutex and the gate; read by the listener inside a
	// pass and by events under updateMutex.
	NDIlib_Sender sender = nullptr;
	// What lenders offered to image makers lend from, and the maker offered
	// to last (under updateMutex).
	const std::shared_ptr<LendingLink> link = std::make_shared<LendingLink>();
	std::weak_ptr<ZelImageOutlet> offeredTo;
	// The inputs the sender was last built for, and the picture clock's tick
	// when they were given (under updateMutex).
	ZelText sourceName = nullptr;
	ZelList_ZelText sourceGroups = nullptr;
	uint64_t namedAt = 0;
	std::atomic<bool> needsTallyProgram{false}, needsTallyPreview{false}, needsConnections{false};
	// Pictures given to the instance that it could not send (no sender, no
	// pixels) or must not send under its name (ZelNdiPictureOrigin.h); the
	// total when the drop summary was last given what was lost, and the time
	// of that reading (the listener's own).
	std::atomic<int64_t> unsentVideoFrames{0};
	int64_t toldUnsentVideoFrames = 0;
	// Video, audio and metadata frames the sender dropped for receivers that
	// read too slowly, taken from it by the listener's passes and before it is
	// replaced; the totals at the last reading (the listener's own).
	std::atomic<int64_t> droppedForReceivers[3] = {};
	int64_t toldDroppedForReceivers[3] = {};
	double lastDropReading = ZelLogGetElapsedTime();
	// How the log names this sender: its node in the composition, else the
	// name it was first given.
	std::string channel;
	// The listener's own.
	bool lastTallyProgram = false, lastTallyPreview = false;
	int32_t lastConnections = 0;
	// On the queue only.
	struct Triggers
	{
		zel_ndi_send_receivedMetadata receivedMetadata = nullptr;
		zel_ndi_send_tallyChanged tallyProgramChanged = nullptr;
		zel_ndi_send_tallyChanged tallyPreviewChanged = nullptr;
		zel_ndi_send_connectionsChanged connectionsChanged = nullptr;
	} triggers;
};

namespace
{

// A refused sender is told here; one made is told by the caller, once the
// refusal it may end is over.
NDIlib_Sender createSender(NdiSendContext *context, const char *name, ZelText groups)
{
	// Every sender of this class sends what a channel receives: it is
	// announced as a relay's output, which no relay takes as "the first
	// available" source.
	NDIlib_SendCreate settings = {name, groups, false, false};
	NDIlib_Sender sender = ZelNdi_send_create_relay(&settings);
	if (!sender)
		context->tellCreation(ZEL_SOURCE_PATH, __LINE__, __func__, "Creating sender: name \"%s\", groups \"%s\"", name,
		                      orEmpty(groups));
	return sender;
}

// Adds what the sender dropped for its receivers since the last time to the
// instance's totals. Inside a pass, or under updateMutex.
void takeDrops(NdiSendContext *context, NDIlib_Sender sender)
{
	NDIlib_RecvPerformance dropped = {};
	ZelNdi_send_take_dropped(sender, &dropped);
	context->droppedForReceivers[0] += dropped.videoFrames;
	context->droppedForReceivers[1] += dropped.audioFrames;
	context->droppedForReceivers[2] += dropped.metadataFrames;
}

// Under updateMutex.
void updateLocked(NdiSendContext *context, ZelText sourceName, ZelList_ZelText sourceGroups)
{
	ZEL_ASSERT_HELD(context->updateMutex);
	bool same = ZelText_areEqual(context->sourceName, sourceName) &&
	            ZelList_ZelText_areEqual(context->sourceGroups, sourceGroups);
	if (!context->startBuild(same))
		return;
	if (!same)
		context->namedAt = pictureClockTick();

	takeDrops(context, context->sender);
	context->link->set(nullptr);
	context->destroyHandle(context->sender, NDIlib_send_destroy);
	context->needsTallyProgram = true;
	context->needsTallyPreview = true;
	context->needsConnections = true;

	char *applicationName = ZelApp_getName();
	const char *name = ZelText_isPopulated(sourceName) ? sourceName : orEmpty(applicationName);
	ZelText groups = joinWithCommas(sourceGroups);
	ZelText_retain(groups);
	std::string madeAs = name;
	NDIlib_Sender sender = createSender(context, name, groups);
	if (!sender)
	{
		char *withProcessId = ZelText_format("%s %d", name, (int)getpid());
		madeAs = withProcessId;
		sender = createSender(context, withProcessId, groups);
		free(withProcessId);
	}
	std::string groupsText = orEmpty(groups);
	ZelText_release(groups);
	free(applicationName);

	// The inputs are kept also when the sender is refused, so that the same
	// inputs try again only after the back-off, not on every frame.
	ZelText_retain(sourceName);
	ZelText_release(context->sourceName);
	context->sourceName = sourceName;
	ZelList_ZelText_retain(sourceGroups);
	ZelList_ZelText_release(context->sourceGroups);
	context->sourceGroups = sourceGroups;

	if (!sender)
	{
		context->refused("Error: Couldn't create NDI sender.");
		return;
	}
	context->created("The NDI sender was made after all.");
	context->storeHandle(context->sender, sender);
	context->link->set(sender);
	// One line with the full name the transport gave it (once: a sender
	// made again under the same name is told in debug lines).
	const NDIlib_Source *actual = NDIlib_send_get_source_name(sender);
	context->tellCreation(ZEL_SOURCE_PATH, __LINE__, __func__,
	                      "Creating sender: name \"%s\", groups \"%s\"; actual name \"%s\"", madeAs.c_str(),
	                      groupsText.c_str(), actual ? orEmpty(actual->ndiName) : "");
}

void zel_ndi_send_update(NdiSendContext *context, ZelText sourceName, ZelList_ZelText sourceGroups)
{
	updateUnderLock(context, updateLocked, sourceName, sourceGroups);
}

// Inside a pass: fires `report` with `value` when its trigger is there, which
// clears the "needs" flag.
template <typename Trigger, typename Value>
void report(NdiSendContext *context, Trigger NdiSendContext::Triggers::*trigger, Value value, std::atomic<bool> &needs)
{
	context->onQueue(
	    [context, trigger, value, &needs]
	    {
		    ZEL_ASSERT_ON_QUEUE(context->triggerQueue());
		    if (Trigger fire = context->triggers.*trigger)
		    {
			    fire(value);
			    needs = false;
		    }
	    });
}

// One pass: metadata from receivers, then the tally and the connections.
void listenOnce(NdiSendContext *context, NDIlib_Sender sender)
{
	NDIlib_MetadataFrame metadata;
	if (NDIlib_send_capture(sender, &metadata, 100) == NDIlib_FrameType_metadata)
	{
		context->fireMetadata(context->triggers.receivedMetadata, metadata);
		NDIlib_send_free_metadata(sender, &metadata);
	}

	NDIlib_Tally tally = {false, false};
	bool changed = NDIlib_send_get_tally(sender, &tally, 0);
	if (changed || context->needsTallyProgram || context->needsTallyPreview)
	{
		if (context->lastTallyProgram != tally.onProgram || context->needsTallyProgram)
			report(context, &NdiSendContext::Triggers::tallyProgramChanged, (ZelBoolean)tally.onProgram,
			       context->needsTallyProgram);
		if (context->lastTallyPreview != tally.onPreview || context->needsTallyPreview)
			report(context, &NdiSendContext::Triggers::tallyPreviewChanged, (ZelBoolean)tally.onPreview,
			       context->needsTallyPreview);
		context->lastTallyProgram = tally.onProgram;
		context->lastTallyPreview = tally.onPreview;
	}

	int32_t connections = NDIlib_send_get_no_connections(sender, 0);
	if (context->lastConnections != connections || context->needsConnections)
		report(context, &NdiSendContext::Triggers::connectionsChanged, (ZelInteger)connections,
		       context->needsConnections);
	context->lastConnections = connections;
	takeDrops(context, sender);
}

// After every pass and every sleep: about once a second, the frames lost
// since the last time (pictures that could not be sent, and frames the sender
// dropped for its receivers) added to the drop summary, which is told when
// it is due.
void summarizeDrops(NdiSendContext *context)
{
	double now = ZelLogGetElapsedTime();
	if (now - context->lastDropReading > dropReadingPeriod || now < context->lastDropReading)
	{
		int64_t unsent = context->unsentVideoFrames.load(), dropped[3];
		for (int kind = 0; kind < 3; ++kind)
			dropped[kind] = context->droppedForReceivers[kind].load() - context->toldDroppedForReceivers[kind];
		DropSummary &summary = DropSummary::shared();
		summary.add(context->channel, DropSummary::video, unsent - context->toldUnsentVideoFrames + dropped[0]);
		summary.add(context->channel, DropSummary::audio, dropped[1]);
		summary.add(context->channel, DropSummary::metadata, dropped[2]);
		context->toldUnsentVideoFrames = unsent;
		for (int kind = 0; kind < 3; ++kind)
			context->toldDroppedForReceivers[kind] += dropped[kind];
		context->lastDropReading = now;
	}
	DropSummary::shared().tellWhenDue();
}

void zel_ndi_send_listener(NdiSendContext *context)
{
	context->listen(
	    context->sender, [context](NDIlib_Sender sender) { listenOnce(context, sender); },
	    [context] { updateLocked(context, context->sourceName, context->sourceGroups); },
	    [context] { summarizeDrops(context); });
}

// Lends a slot of the link's sender for an image's rows, top row first.
ZelImageLender lenderOf(const std::shared_ptr<LendingLink> &link)
{
	return [link](unsigned long width, unsigned long height, ZelImageLentRows &rows)
	{
		std::lock_guard lock(link->mutex);
		ZelNdiVideoLoan *loan =
		    link->sender ? ZelNdi_send_lend_video(link->sender, (int)width, (int)height, NDIlib_FourCC_BGRA) : nullptr;
		if (!loan)
			return false;
		ptrdiff_t stride = ZelNdi_send_loan_line_stride(loan);
		rows.buffer = loan;
		rows.bottomRow = ZelNdi_send_loan_data(loan) + (ptrdiff_t)(height - 1) * stride;
		rows.bytesPerRow = -stride;
		rows.freeBlock = [](void *buffer) { ZelNdi_send_free_loan((ZelNdiVideoLoan *)buffer); };
		return true;
	};
}

// Offers the sender's memory to the maker of the image, unless it has the
// offer already. Under updateMutex.
void offerToMaker(NdiSendContext *context, ZelImage image)
{
	ZEL_ASSERT_HELD(context->updateMutex);
	std::shared_ptr<ZelImageOutlet> outlet = ZelImageOutlet_of(image);
	if (!outlet || context->offeredTo.lock() == outlet)
		return;
	outlet->offer(lenderOf(context->link));
	context->offeredTo = outlet;
}

// False when the picture could not be sent.
bool sendImage(NDIlib_Sender sender, ZelImage image)
{
	// The image's own CPU rows, bottom row first (read where they lie when
	// it holds them, else read back once): the frame starts at the top row
	// and steps the other way, so the transport reads it top to bottom
	// without another copy.
	int width = (int)image->pixelsWide, height = (int)image->pixelsHigh;
	ptrdiff_t bytesPerRow = 0;
	const unsigned char *rows = ZelImage_getCachedRows(image, GL_BGRA, &bytesPerRow);
	if (!rows && (rows = ZelImage_getBuffer(image, GL_BGRA)))
		bytesPerRow = (ptrdiff_t)width * 4;
	if (!rows || bytesPerRow > INT32_MAX || bytesPerRow < -INT32_MAX)
	{
		static ZelRepeatLog &pixelsLog = *new ZelRepeatLog;
		ZEL_LOG_REPEAT(pixelsLog, "", "Error: Couldn't read the image's pixels; its video frame was not sent.");
		return false;
	}
	NDIlib_VideoFrame frame = {};
	frame.xres = width;
	frame.yres = height;
	frame.fourCC = NDIlib_FourCC_BGRA;
	frame.frameRateN = 0;
	frame.frameRateD = 0;
	frame.pictureAspectRatio = 0;
	frame.frameFormat = NDIlib_FrameFormat_progressive;
	frame.timecode = NDIlib_synthesizeTimecode;
	frame.data = const_cast<uint8_t *>(rows) + bytesPerRow * (ptrdiff_t)(height - 1);
	frame.lineStride = (int)-bytesPerRow;
	frame.metadata = nullptr;
	frame.timestamp = 0;
	NDIlib_send_send_video_v2(sender, &frame);
	return true;
}

void sendAudio(NDIlib_Sender sender, ZelList_ZelAudioSamples list)
{
	uint64_t channels = ZelListGetCount_ZelAudioSamples(list);
	const size_t samplesPerChannel = (size_t)ZelAudioSamples_bufferSize;
	if (channels == 0)
		return;
	if (channels > (uint64_t)INT32_MAX)
	{
		ZEL_LOG("Error: Can't send %llu audio channels.", (unsigned long long)channels);
		return;
	}
	auto *buffer = static_cast<float *>(calloc((size_t)channels * samplesPerChannel, sizeof(float)));
	if (!buffer)
	{
		ZEL_LOG("Error: Couldn't allocate the audio of %llu channels; it was not sent.", (unsigned long long)channels);
		return;
	}
	const ZelAudioSamples *items = ZelListGetData_ZelAudioSamples(list);
	for (uint64_t i = 0; i < channels; ++i)
	{
		const ZelAudioSamples &item = items[i];
		if (!item.samples || item.sampleCount <= 0)
			continue;
		size_t count = std::min((size_t)item.sampleCount, samplesPerChannel);
		for (size_t s = 0; s < count; ++s)
			buffer[i * samplesPerChannel + s] = (float)item.samples[s];
	}
	NDIlib_AudioFrame frame = {};
	frame.sampleRate = (int)ZelAudioSamples_sampleRate;
	frame.channels = (int)channels;
	frame.samples = (int)samplesPerChannel;
	frame.timecode = NDIlib_synthesizeTimecode;
	frame.fourCC = NDIlib_FourCC_FLTp;
	frame.data = reinterpret_cast<uint8_t *>(buffer);
	frame.channelStride = (int)(samplesPerChannel * sizeof(float));
	frame.metadata = nullptr;
	frame.timestamp = 0;
	NDIlib_send_send_audio_v3(sender, &frame);
	free(buffer);
}

void sendMetadata(NDIlib_Sender sender, ZelTree tree)
{
	ZelText xml = ZelTree_serializeAsXml(tree, false);
	ZelText_retain(xml);
	NDIlib_MetadataFrame frame = {0, NDIlib_synthesizeTimecode, const_cast<char *>(orEmpty(xml))};
	NDIlib_send_send_metadata(sender, &frame);
	ZelText_release(xml);
}

} // namespace

NdiSendContext *zel_ndi_send__nodeInstanceInit(ZelText sourceName, ZelList_ZelText sourceGroups)
{
	auto *context = makeRecord<NdiSendContext>(
	    "zel.ndi.send", zel_ndi_send_listener, ZEL_SOURCE_PATH, __LINE__, __func__,
	    [sourceName](NdiSendContext *record) { record->channel = nodeName("sender", sourceName); });
	zel_ndi_send_update(context, sourceName, sourceGroups);
	return context;
}

void zel_ndi_send__nodeInstanceTriggerStart(NdiSendContext **instance, zel_ndi_send_receivedMetadata receivedMetadata,
                                            zel_ndi_send_tallyChanged tallyProgramChanged,
                                            zel_ndi_send_tallyChanged tallyPreviewChanged,
                                            zel_ndi_send_connectionsChanged connectionsChanged)
{
	setTriggers(instance, {receivedMetadata, tallyProgramChanged, tallyPreviewChanged, connectionsChanged});
}

void zel_ndi_send__nodeInstanceTriggerUpdate(NdiSendContext **instance, ZelText sourceName,
                                             ZelList_ZelText sourceGroups)
{
	zel_ndi_send_update(recordOf(instance), sourceName, sourceGroups);
}

void zel_ndi_send__nodeInstanceEvent(NdiSendContext **instance, ZelImage image, bool imageEvent,
                                     ZelList_ZelAudioSamples audio, bool audioEvent, ZelTree metadata,
                                     bool metadataEvent, ZelText sourceName, ZelList_ZelText sourceGroups)
{
	NdiSendContext *context = recordOf(instance);
	if (!context)
		return;
	std::lock_guard<std::mutex> lock(context->updateMutex);
	updateLocked(context, sourceName, sourceGroups);
	NDIlib_Sender sender = context->sender;
	if (imageEvent && image)
		offerToMaker(context, image);
	// An image event without an image is a frame lost on its way here (a
	// resize that gave none): counted as unsent, like one that can't go. A
	// picture of another source than the one the sender is named after (it
	// was on its way when the channel moved on) is dropped and counted too.
	if (imageEvent && (!image || !sender || !mayGoOutUnder(image, context->namedAt) || !sendImage(sender, image)))
		++context->unsentVideoFrames;
	if (!sender)
		return;
	if (audioEvent && audio)
		sendAudio(sender, audio);
	if (metadataEvent)
		sendMetadata(sender, metadata);
}

void zel_ndi_send__nodeInstanceTriggerStop(NdiSendContext **instance)
{
	setTriggers(instance, {});
}

void zel_ndi_send__nodeInstanceFini(NdiSendContext **instance)
{
	finishInstance(instance);
}
