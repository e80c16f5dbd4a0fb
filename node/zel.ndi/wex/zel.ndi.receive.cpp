// The receiver is replaced by update (from an event, TriggerUpdate or the
// listener's retry) under the record's update mutex; the listener holds the
// handle gate for a whole pass (capture, frame handling and freeing, the
// dropped-frame reading), so a receiver is destroyed only between passes and
// every captured frame is freed or kept before it goes. A picture becomes an
// image that reads it where the transport keeps it (ZelNdi_recv_keep_video):
// the image gives it back when it is freed, which may be after the receiver
// is gone. Events use the receiver for
// tally and metadata under the update mutex, beside the listener's capture,
// which the transport allows.
//
// A source that resolves to no sender, or a receiver the transport refuses,
// leaves the instance without a receiver and with a retry pending: the
// listener tries again with the same inputs once the back-off has passed, and
// any change of the inputs tries at once. The log tells when the waiting
// begins and when it ends, not at every retry, and a wait or a receiver as
// told before only in debug lines (tellOnce); faults that come with every
// frame (a format it can't take) are told the first time and then counted
// (ZelRepeatLog). A sender that ends with a goodbye has left, which the
// source list tells; one whose connection ends without one was interrupted,
// which is told once for every channel that received from it (Interruptions).
#include "zel.ndi.receive.h"

#include "ZelNdi.h"
#include "ZelNdiInterruptions.h"
#include "ZelNdiNodeSupport.h"
#include "ZelNdiPictureOrigin.h"

#include "ZelApp.h"
#include "ZelCompositionRuntime.h"
#include "ZelCompositionState.h"
#include "ZelHeap.h"
#include "ZelHeld.h"
#include "ZelLog.h"
#include "ZelNdiLib.h"
#include "ZelOsStatus.h"
#include "ZelRules.h"
#include "ZelTypeCommon.h"

#include <algorithm>
#include <climits>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>

ZEL_MODULE_DETAILS(zel_ndi_receive, "{"
                                    "\"title\":\"Receive NDI Video\","
                                    "\"keywords\":[\"tcp\",\"udp\",\"ethernet\",\"NewTek Network Device Interface\","
                                    "\"stream\",\"camera\",\"source\",\"server\"],"
                                    "\"version\":\"1.0.0\","
                                    "\"dependencies\":[\"ZelApp\",\"ZelOsStatus\",\"ZelNdi\"]"
                                    "}")

extern "C" const int32_t zel_ndi_receive_blockTime = 100;

using namespace zel_ndi_node;

namespace
{
Interruptions &interruptions()
{
	static Interruptions &all = *new Interruptions;
	return all;
}

// Destroys a receiver; while the program stops, as it stops
// (ZelNdi_recv_stop): the pictures it handed out stay where they lie, nothing
// is copied on the way out.
void destroyReceiver(NDIlib_Receiver receiver)
{
	if (programStops())
		ZelNdi_recv_stop(receiver);
	NDIlib_recv_destroy(receiver);
}
} // namespace

struct NdiReceiveContext : InstanceRecord
{
	NdiReceiveContext() : InstanceRecord("zel.ndi.receive") {}

	// Destroys the receiver and drops the stored texts; once.
	void release()
	{
		if (!finishWithHandle(receiver, destroyReceiver, [this] { retireReceivedSource(); }))
			return;
		ZelText_release(receiverName);
		ZelNdiSource_release(source);
		ZelText_release(webControlUrl);
		receiverName = webControlUrl = nullptr;
		source = {};
		ZelNdi_disuse();
	}

	// Replaced under updateMutex and the gate; read by the listener inside a
	// pass and by events under updateMutex.
	NDIlib_Receiver receiver = nullptr;
	// The source as this receiver receives it, which the pictures it passes on
	// carry (retained; replaced with the receiver, under the gate).
	ReceivedSource *receivedSource = nullptr;
	// Under the gate: the pictures still on their way from the receiver that
	// goes are of a source no longer this node's.
	void retireReceivedSource()
	{
		if (receivedSource)
			receivedSource->current.store(false, std::memory_order_release);
		ZelRelease(receivedSource);
		receivedSource = nullptr;
	}
	// Inside a pass, or under the gate.
	double firstFrameTime = 0;
	double lastPerformanceCheck = 0;
	// The connection met an interruption, not over yet (Interruptions).
	bool interrupted = false;
	// The transport's dropped totals at the last reading: the next one adds
	// the receiver's totals less these to the drop summary. A new receiver
	// counts from 0, so with it these become 0 less what the old one dropped
	// since that reading, which is added with the new one's.
	int64_t droppedVideoFrames = 0, droppedAudioFrames = 0, droppedMetadataFrames = 0;
	// Pictures lost past the receiver: those this node could not pass on, and
	// the firings the event flow dropped; the totals at the last reading.
	int64_t unpassedVideoFrames = 0, toldUnpassedVideoFrames = 0;
	// On the queue only: the event flow's count of dropped firings of the
	// video trigger (a count per trigger function, kept for the process's
	// life) when it was last read, or when the trigger was set; only what
	// it counted since is this node's.
	uint64_t toldDroppedFirings = 0;
	// The sender the receiver was made for, and its address (set between
	// passes; empty without a receiver).
	std::string sender, senderUrl;
	// How the log names this receiver: its node in the composition, else its
	// receiver name.
	std::string channel;
	// The inputs the record was last updated with (under updateMutex).
	ZelText receiverName = nullptr;
	ZelNdiSource source = {};
	int32_t bandwidth = 0;
	// The source waited for ("" while none is), and whether the wait was told
	// (under updateMutex).
	std::string waitingFor;
	bool waitTold = false;
	// Faults of every frame: by source, and pictures the transport kept.
	ZelRepeatLog formatLog, keepLog;
	// The listener's own: when lapsed interruptions were last looked for.
	double lastLapseCheck = 0;
	// On the queue only (released with the record, once nothing runs there).
	ZelText webControlUrl = nullptr;
	struct Triggers
	{
		zel_ndi_receive_receivedVideoFrame receivedVideoFrame = nullptr;
		zel_ndi_receive_receivedMetadata receivedMetadata = nullptr;
		zel_ndi_receive_urlChanged urlChanged = nullptr;
	} triggers;
};

namespace
{

NDIlib_Bandwidth sdkBandwidth(int32_t bandwidth)
{
	switch (bandwidth)
	{
	case 0:
		return NDIlib_Bandwidth_metadataOnly;
	case 1:
		return NDIlib_Bandwidth_audioOnly;
	case 2:
		return NDIlib_Bandwidth_lowest;
	default:
		return NDIlib_Bandwidth_highest;
	}
}

// Under updateMutex. The old receiver goes (between two passes of the
// listener), then the new one is made for the sender the inputs resolve to.
// Inputs that resolve to the sender the receiver receives from, by the same
// name and bandwidth (a channel on the first available source that is then
// given that source by name), keep it: making it anew would cost its
// pictures on the way and, for pictures in a ring, copies of those held.
// Once the program is asked to stop, no receiver is made, also when the
// stop comes while the old one goes (which may take a while on a busy
// machine).
void updateLocked(NdiReceiveContext *context, ZelText receiverName, ZelInteger bandwidth, ZelNdiSource source)
{
	ZEL_ASSERT_HELD(context->updateMutex);
	int32_t bandwidth32 = (int32_t)bandwidth;
	bool sameReceiving = ZelText_areEqual(context->receiverName, receiverName) && context->bandwidth == bandwidth32;
	bool same = sameReceiving && ZelNdiSource_areEqual(context->source, source);
	if (!context->startBuild(same))
		return;

	// The inputs are kept also when no receiver comes of them, so that the same
	// inputs try again only after the back-off, not on every event.
	ZelNdiSource_retain(source);
	ZelNdiSource_release(context->source);
	context->source = source;
	ZelText_retain(receiverName);
	ZelText_release(context->receiverName);
	context->receiverName = receiverName;
	context->bandwidth = bandwidth32;

	char *summary = ZelNdiSource_getSummary(source);
	ZelNdiSource resolved;
	NDIlib_Source *record = nullptr;
	if (ZelNdiSource_realize(source, &resolved))
	{
		ZelNdiSource_retain(resolved);
		record = ZelNdiSource_toNLS(resolved);
		ZelNdiSource_release(resolved);
	}
	std::string senderText = record ? orEmpty(record->ndiName) : "";
	std::string senderUrl = record ? orEmpty(record->urlAddress) : "";
	if (record && context->receiver && sameReceiving && senderText == context->sender &&
	    senderUrl == context->senderUrl)
	{
		ZEL_DEBUG_LOG("\"%s\" is the sender %s receives from already; its receiver stays.", summary,
		              context->channel.c_str());
		ZelNdiSource_freeNLS(record);
		free(summary);
		return;
	}

	double now = ZelLogGetElapsedTime();
	context->gate.exclusive(
	    [context, now]
	    {
		    if (NDIlib_Receiver old = context->receiver)
		    {
			    NDIlib_RecvPerformance dropped = {};
			    NDIlib_recv_get_performance(old, nullptr, &dropped);
			    context->droppedVideoFrames -= dropped.videoFrames;
			    context->droppedAudioFrames -= dropped.audioFrames;
			    context->droppedMetadataFrames -= dropped.metadataFrames;
			    destroyReceiver(old);
			    context->receiver = nullptr;
		    }
		    context->interrupted = false;
		    context->retireReceivedSource();
		    context->receivedSource = makeReceivedSource();
		    ZelRetain(context->receivedSource);
		    context->firstFrameTime = 0;
		    context->lastPerformanceCheck = now;
	    });
	context->sender.clear();
	context->senderUrl.clear();

	if (!record)
	{
		if (context->waitingFor != summary)
			context->waitTold =
			    ZEL_NDI_TELL_ONCE("Warning: No sender matches \"%s\"; I'll check again later.", summary);
		else
			ZEL_DEBUG_LOG("Still no sender matches \"%s\".", summary);
		context->waitingFor = summary;
		free(summary);
		context->scheduleRetry();
		return;
	}
	if (!context->waitingFor.empty() && context->waitTold)
		ZEL_LOG("A sender matches \"%s\" now: \"%s\".", summary, record->ndiName);
	else if (!context->waitingFor.empty())
		ZEL_DEBUG_LOG("A sender matches \"%s\" now: \"%s\".", summary, record->ndiName);
	context->waitingFor.clear();
	context->waitTold = false;
	free(summary);
	if (programStops())
	{
		ZEL_DEBUG_LOG("Asked to stop: %s makes no receiver for \"%s\".", context->channel.c_str(), record->ndiName);
		ZelNdiSource_freeNLS(record);
		return;
	}

	char *applicationName = ZelApp_getName();
	NDIlib_RecvCreate settings = {};
	settings.source = *record;
	settings.colorFormat = NDIlib_ColorFormat_BGRX_BGRA;
	settings.bandwidth = sdkBandwidth(bandwidth32);
	settings.allowVideoFields = false;
	settings.receiverName = ZelText_isPopulated(receiverName) ? receiverName : applicationName;
	context->tellCreation(ZEL_SOURCE_PATH, __LINE__, __func__,
	                      "Creating receiver: name \"%s\", source \"%s (%s)\", bandwidth %d",
	                      orEmpty(settings.receiverName), record->ndiName, record->urlAddress, (int)settings.bandwidth);
	NDIlib_Receiver receiver = NDIlib_recv_create_v3(&settings);
	ZelNdiSource_freeNLS(record);
	free(applicationName);

	if (!receiver)
	{
		context->refused("Error: Couldn't create NDI receiver.");
		return;
	}
	context->created("The NDI receiver was made after all.");
	context->sender = senderText;
	context->senderUrl = senderUrl;
	context->storeHandle(context->receiver, receiver);
}

void zel_ndi_receive_update(NdiReceiveContext *context, ZelText receiverName, ZelInteger bandwidth, ZelNdiSource source)
{
	updateUnderLock(context, updateLocked, receiverName, bandwidth, source);
}

// Inside a pass.
void zel_ndi_receive_video(NdiReceiveContext *context, NDIlib_Receiver receiver, const NDIlib_VideoFrame &frame)
{
	if (ZelIsDebugEnabled())
	{
		char *fourCC = ZelOsStatus_getText((int32_t)frame.fourCC);
		ZEL_LOG("%dx%d  %s  %gfps  format=%d  tc=%lld  ts=%lld  stride=%d  metadata=%s", frame.xres, frame.yres, fourCC,
		        frame.frameRateD ? (double)((float)frame.frameRateN / (float)frame.frameRateD) : 0.0,
		        (int)frame.frameFormat, (long long)frame.timecode, (long long)frame.timestamp, frame.lineStride,
		        orEmpty(frame.metadata));
		free(fourCC);
	}

	// The image reads the picture where the transport keeps it, which it
	// takes off the receiver's hands until the image is freed.
	ZelImage image = nullptr;
	ZelNdiKeptVideo *kept = nullptr;
	if (frame.fourCC != NDIlib_FourCC_BGRX && frame.fourCC != NDIlib_FourCC_BGRA)
	{
		char *fourCC = ZelOsStatus_getText((int32_t)frame.fourCC);
		ZEL_LOG_REPEAT(context->formatLog, context->sender,
		               "Error: Unsupported texture format %s from \"%s\" on %s; only 'BGRX' and 'BGRA' are relayed, "
		               "so its frames are dropped.",
		               fourCC, context->sender.c_str(), context->channel.c_str());
		free(fourCC);
	}
	else
	{
		ZEL_LOG_REPEAT_END(context->formatLog, context->sender);
		if (!(kept = ZelNdi_recv_keep_video(receiver, &frame)))
			ZEL_LOG_REPEAT(context->keepLog, "",
			               "Error: The transport didn't hand over a received video frame; it was dropped.");
		else if (!(image = zel_ndi_receive_makeImage(
		               frame, kept, [](void *buffer) { ZelNdi_recv_free_kept_video((ZelNdiKeptVideo *)buffer); })))
			ZelNdi_recv_free_kept_video(kept);
	}
	if (kept)
		ZEL_LOG_REPEAT_END(context->keepLog, "");
	if (context->interrupted)
		interruptions().over(context->sender + " " + context->senderUrl, context->interrupted);
	if (image)
	{
		markReceived(image, context->receivedSource);
		int64_t t = frame.timecode != 0 ? frame.timecode : frame.timestamp;
		double seconds = (double)t / 10 / 1000000;
		if (context->firstFrameTime == 0)
			context->firstFrameTime = seconds;
		ZelVideoFrame value = ZelVideoFrame_make(image, seconds - context->firstFrameTime,
		                                         zel_ndi_receive_frameDuration(frame.frameRateN, frame.frameRateD));
		context->onQueue(
		    [context, value]
		    {
			    ZEL_ASSERT_ON_QUEUE(context->triggerQueue());
			    if (context->triggers.receivedVideoFrame)
				    context->triggers.receivedVideoFrame(value);
			    else
				    ZelHeld<ZelImage>::drop(value.image);
		    });
	}
	else
		++context->unpassedVideoFrames;
	if (!kept)
		NDIlib_recv_free_video_v2(receiver, &frame);
}

void zel_ndi_receive_audio(NDIlib_Receiver receiver, const NDIlib_AudioFrame &frame)
{
	ZEL_DEBUG_LOG("%dkHz  channels=%d  samples=%d  timecode=%lld  timestamp=%lld  stride=%d  metadata=%s",
	              frame.sampleRate, frame.channels, frame.samples, (long long)frame.timecode,
	              (long long)frame.timestamp, frame.channelStride, orEmpty(frame.metadata));
	NDIlib_recv_free_audio_v2(receiver, &frame);
}

void zel_ndi_receive_metadata(NdiReceiveContext *context, NDIlib_Receiver receiver, const NDIlib_MetadataFrame &frame)
{
	ZEL_DEBUG_LOG("%.*s", frame.length > 0 ? frame.length : INT_MAX, orEmpty(frame.data));
	context->fireMetadata(context->triggers.receivedMetadata, frame);
	NDIlib_recv_free_metadata(receiver, &frame);
}

// A status change comes when a connection is made, when the sender changes
// its URL, and when it ends its connection with a goodbye: each time the
// connection to the sender worked.
void zel_ndi_receive_status(NdiReceiveContext *context, NDIlib_Receiver receiver)
{
	interruptions().over(context->sender + " " + context->senderUrl, context->interrupted);
	const char *url = NDIlib_recv_get_web_control(receiver);
	ZEL_DEBUG_LOG("url=%s", orEmpty(url));
	context->onQueue(
	    [context, url]
	    {
		    ZEL_ASSERT_ON_QUEUE(context->triggerQueue());
		    // No URL reads as the empty one, so that it is told only once.
		    if (!context->triggers.urlChanged || strcmp(orEmpty(url), orEmpty(context->webControlUrl)) == 0)
			    return;
		    ZelText_release(context->webControlUrl);
		    context->webControlUrl = ZelText_make(url);
		    ZelText_retain(context->webControlUrl);
		    context->triggers.urlChanged(context->webControlUrl);
	    });
	if (url)
		NDIlib_recv_free_string(receiver, url);
}

// Inside a pass: what the receiver lost since the last reading, added to
// the drop summary.
void checkPerformance(NdiReceiveContext *context, NDIlib_Receiver receiver)
{
	double now = ZelLogGetElapsedTime();
	if (now - context->lastPerformanceCheck <= dropReadingPeriod && now >= context->lastPerformanceCheck)
		return;
	NDIlib_RecvPerformance dropped = {};
	NDIlib_recv_get_performance(receiver, nullptr, &dropped);
	// Every picture lost on the way to the trigger's event: in the transport,
	// here, and in the event flow.
	uint64_t newFirings = 0;
	context->onQueue(
	    [context, &newFirings]
	    {
		    ZEL_ASSERT_ON_QUEUE(context->triggerQueue());
		    if (!context->triggers.receivedVideoFrame)
			    return;
		    uint64_t droppedFirings =
		        zelGetDroppedFiringCount(reinterpret_cast<const void *>(context->triggers.receivedVideoFrame));
		    newFirings =
		        droppedFirings > context->toldDroppedFirings ? droppedFirings - context->toldDroppedFirings : 0;
		    context->toldDroppedFirings = std::max(context->toldDroppedFirings, droppedFirings);
	    });
	DropSummary &summary = DropSummary::shared();
	summary.add(context->channel, DropSummary::video,
	            dropped.videoFrames - context->droppedVideoFrames +
	                (context->unpassedVideoFrames - context->toldUnpassedVideoFrames) + (int64_t)newFirings);
	context->toldUnpassedVideoFrames = context->unpassedVideoFrames;
	summary.add(context->channel, DropSummary::audio, dropped.audioFrames - context->droppedAudioFrames);
	summary.add(context->channel, DropSummary::metadata, dropped.metadataFrames - context->droppedMetadataFrames);
	context->droppedVideoFrames = dropped.videoFrames;
	context->droppedAudioFrames = dropped.audioFrames;
	context->droppedMetadataFrames = dropped.metadataFrames;
	context->lastPerformanceCheck = now;
}

// One pass: one capture, its frame handled and freed, the dropped totals read
// when due.
void capture(NdiReceiveContext *context, NDIlib_Receiver receiver)
{
	NDIlib_VideoFrame video;
	NDIlib_AudioFrame audio;
	NDIlib_MetadataFrame metadata;
	switch (NDIlib_recv_capture_v2(receiver, &video, &audio, &metadata, (uint32_t)zel_ndi_receive_blockTime))
	{
	case NDIlib_FrameType_none:
		break;
	case NDIlib_FrameType_video:
		zel_ndi_receive_video(context, receiver, video);
		break;
	case NDIlib_FrameType_audio:
		zel_ndi_receive_audio(receiver, audio);
		break;
	case NDIlib_FrameType_metadata:
		zel_ndi_receive_metadata(context, receiver, metadata);
		break;
	case NDIlib_FrameType_error:
		interruptions().met(ZEL_SOURCE_PATH, __LINE__, __func__, context->sender + " " + context->senderUrl,
		                    context->channel, context->interrupted);
		break;
	case NDIlib_FrameType_statusChange:
		zel_ndi_receive_status(context, receiver);
		break;
	default:
		ZEL_LOG_REPEAT(context->formatLog, "unknown", "Warning: Received unknown NDI frame type.");
	}
	checkPerformance(context, receiver);
}

// After every pass and every sleep: the drop summary when it is due, and
// about once a second the counts of interruptions that lapsed.
void tellWhatIsDue(NdiReceiveContext *context)
{
	DropSummary::shared().tellWhenDue();
	double now = ZelLogGetElapsedTime();
	if (now - context->lastLapseCheck <= dropReadingPeriod && now >= context->lastLapseCheck)
		return;
	context->lastLapseCheck = now;
	interruptions().tellLapsed();
}

void zel_ndi_receive_listener(NdiReceiveContext *context)
{
	// When the program stops, the receiver takes no more pictures at once;
	// what it handed out stays where it lies (ZelNdi_recv_stop) until Fini
	// and the composition let it go.
	context->listen(
	    context->receiver, [context](NDIlib_Receiver receiver) { capture(context, receiver); },
	    [context] { updateLocked(context, context->receiverName, context->bandwidth, context->source); },
	    [context] { tellWhatIsDue(context); }, ZelNdi_recv_stop);
}

} // namespace

ZelImage zel_ndi_receive_makeImage(const NDIlib_VideoFrame &frame, void *buffer, ZelImageFreeBufferBlock freeBlock)
{
	// A sender's faulty frames come again with every frame: told once, then
	// counted.
	static ZelRepeatLog &frameLog = *new ZelRepeatLog;
	if (frame.xres <= 0 || frame.yres <= 0 || frame.xres > zel_ndi_receive_maxSide ||
	    frame.yres > zel_ndi_receive_maxSide || !frame.data)
	{
		ZEL_LOG_REPEAT(frameLog, "size", "Error: Received a video frame of %dx%d pixels%s; it was dropped.", frame.xres,
		               frame.yres, frame.data ? "" : " without data");
		return nullptr;
	}
	size_t width = (size_t)frame.xres, height = (size_t)frame.yres;
	size_t rowBytes = width * 4;
	ptrdiff_t stride = frame.lineStride;
	if ((size_t)(stride < 0 ? -stride : stride) < rowBytes)
	{
		ZEL_LOG_REPEAT(frameLog, "stride",
		               "Error: Received a video frame whose line stride (%d bytes) is shorter than a row of %zu bytes; "
		               "it was dropped.",
		               frame.lineStride, rowBytes);
		return nullptr;
	}
	// The image's first row is the picture's bottom row, as a texture wants.
	const uint8_t *bottomRow = frame.data + (ptrdiff_t)(height - 1) * stride;
	return ZelImage_makeFromRows(buffer, bottomRow, -stride, width, height, std::move(freeBlock));
}

double zel_ndi_receive_frameDuration(int frameRateN, int frameRateD)
{
	// A rate with a zero part has no duration (and no division by 0).
	if (frameRateN == 0 || frameRateD == 0)
		return 0;
	return (float)frameRateD / (float)frameRateN;
}

NdiReceiveContext *zel_ndi_receive__nodeInstanceInit(ZelNdiSource source, ZelInteger bandwidth, ZelText receiverName)
{
	auto *context = makeRecord<NdiReceiveContext>(
	    "zel.ndi.receive", zel_ndi_receive_listener, ZEL_SOURCE_PATH, __LINE__, __func__,
	    [receiverName](NdiReceiveContext *record) { record->channel = nodeName("receiver", receiverName); });
	if (!context)
		return nullptr;
	ZelNdi_use();
	zel_ndi_receive_update(context, receiverName, bandwidth, source);
	return context;
}

void zel_ndi_receive__nodeInstanceTriggerStart(NdiReceiveContext **instance,
                                               zel_ndi_receive_receivedVideoFrame receivedVideoFrame,
                                               zel_ndi_receive_receivedMetadata receivedMetadata,
                                               zel_ndi_receive_urlChanged urlChanged)
{
	setTriggers(instance, {receivedVideoFrame, receivedMetadata, urlChanged});
	// The firings of this trigger dropped before it was this node's (by an
	// instance before this one, or before a restart) are not told again.
	if (NdiReceiveContext *record = recordOf(instance))
		record->onQueue(
		    [record]
		    {
			    ZEL_ASSERT_ON_QUEUE(record->triggerQueue());
			    record->toldDroppedFirings =
			        record->triggers.receivedVideoFrame
			            ? zelGetDroppedFiringCount(reinterpret_cast<const void *>(record->triggers.receivedVideoFrame))
			            : 0;
		    });
}

void zel_ndi_receive__nodeInstanceTriggerUpdate(NdiReceiveContext **instance, ZelNdiSource source, ZelInteger bandwidth,
                                                ZelText receiverName)
{
	zel_ndi_receive_update(recordOf(instance), receiverName, bandwidth, source);
}

void zel_ndi_receive__nodeInstanceEvent(NdiReceiveContext **instance, ZelNdiSource source, ZelInteger bandwidth,
                                        ZelText receiverName, ZelTree sendMetadata, bool sendMetadataEvent,
                                        ZelBoolean setTallyProgram, bool setTallyProgramEvent,
                                        ZelBoolean setTallyPreview, bool setTallyPreviewEvent)
{
	NdiReceiveContext *context = recordOf(instance);
	if (!context)
		return;
	std::lock_guard<std::mutex> lock(context->updateMutex);
	updateLocked(context, receiverName, bandwidth, source);
	NDIlib_Receiver receiver = context->receiver;
	if (!receiver)
		return;
	if (setTallyProgramEvent || setTallyPreviewEvent)
	{
		NDIlib_Tally tally = {setTallyProgram != 0, setTallyPreview != 0};
		NDIlib_recv_set_tally(receiver, &tally);
	}
	if (sendMetadataEvent)
	{
		ZelText xml = ZelTree_serializeAsXml(sendMetadata, false);
		ZelText_retain(xml);
		NDIlib_MetadataFrame frame = {0, NDIlib_synthesizeTimecode, const_cast<char *>(orEmpty(xml))};
		NDIlib_recv_send_metadata(receiver, &frame);
		ZelText_release(xml);
	}
}

void zel_ndi_receive__nodeInstanceTriggerStop(NdiReceiveContext **instance)
{
	setTriggers(instance, {});
}

void zel_ndi_receive__nodeInstanceFini(NdiReceiveContext **instance)
{
	finishInstance(instance);
}
