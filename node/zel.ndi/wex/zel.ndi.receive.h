// Node class zel.ndi.receive, "Receive NDI Video": resolves its source input
// to a sender the shared finder sees, keeps one NDI receiver connected to it,
// and from a listener thread fires every received picture as a video frame
// holding a GPU image, every metadata frame as a tree and every change of the
// sender's web-control URL. Tally and metadata inputs go back to the sender.
#pragma once

#include "ZelBoolean.h"
#include "ZelInteger.h"
#include "ZelNdiSource.h"
#include "ZelText.h"
#include "ZelTree.h"
#include "ZelVideoFrame.h"

struct NDIlib_VideoFrame;
struct NdiReceiveContext;

extern "C"
{
	extern const char zel_ndi_receive__moduleDetails[];
	// Milliseconds each capture waits for a frame.
	extern const int32_t zel_ndi_receive_blockTime;

	// The trigger functions; each retains what it keeps.
	typedef void (*zel_ndi_receive_receivedVideoFrame)(ZelVideoFrame frame);
	typedef void (*zel_ndi_receive_receivedMetadata)(ZelTree metadata);
	typedef void (*zel_ndi_receive_urlChanged)(ZelText url);

	// A new record registered with the heap, not retained; NULL when NDI can't
	// run here. Every entry point does nothing for an instance slot without a
	// record.
	NdiReceiveContext *zel_ndi_receive__nodeInstanceInit(ZelNdiSource source, ZelInteger bandwidth,
	                                                     ZelText receiverName);
	void zel_ndi_receive__nodeInstanceTriggerStart(NdiReceiveContext **instance,
	                                               zel_ndi_receive_receivedVideoFrame receivedVideoFrame,
	                                               zel_ndi_receive_receivedMetadata receivedMetadata,
	                                               zel_ndi_receive_urlChanged urlChanged);
	void zel_ndi_receive__nodeInstanceTriggerUpdate(NdiReceiveContext **instance, ZelNdiSource source,
	                                                ZelInteger bandwidth, ZelText receiverName);
	void zel_ndi_receive__nodeInstanceEvent(NdiReceiveContext **instance, ZelNdiSource source, ZelInteger bandwidth,
	                                        ZelText receiverName, ZelTree sendMetadata, bool sendMetadataEvent,
	                                        ZelBoolean setTallyProgram, bool setTallyProgramEvent,
	                                        ZelBoolean setTallyPreview, bool setTallyPreviewEvent);
	void zel_ndi_receive__nodeInstanceTriggerStop(NdiReceiveContext **instance);
	// Stops the listener, destroys the receiver and gives up the use of the
	// shared finder; the record stays the composition's to release.
	void zel_ndi_receive__nodeInstanceFini(NdiReceiveContext **instance);
}

// The largest width or height of a received picture that is turned into an
// image.
constexpr int zel_ndi_receive_maxSide = 16384;

// A received BGRA/BGRX picture as a new image that reads its rows where they
// lie, bottom row first along the frame's own line stride (negative
// allowed), without copying them: the image owns `buffer` (what the rows lie
// in) and calls `freeBlock` with it when it is freed. NULL, with an error
// logged and the buffer still the caller's, for a picture that can't be
// used: a side of 0, below 0 or above zel_ndi_receive_maxSide, no data, or a
// line stride shorter than a row.
ZelImage zel_ndi_receive_makeImage(const NDIlib_VideoFrame &frame, void *buffer, ZelImageFreeBufferBlock freeBlock);

// Seconds a frame of the rate N / D lasts, in single precision; 0 when either
// part is 0.
double zel_ndi_receive_frameDuration(int frameRateN, int frameRateD);
