// Node class zel.ndi.send, "Send NDI Video": publishes one NDI source under a
// name and in a set of groups, sends the images, audio and metadata it is
// given, and from a listener thread reports what receivers send back:
// metadata, program and preview tally, and the number of connections.
#pragma once

#include "ZelBoolean.h"
#include "ZelImage.h"
#include "ZelInteger.h"
#include "ZelList_ZelAudioSamples.h"
#include "ZelList_ZelText.h"
#include "ZelText.h"
#include "ZelTree.h"

struct NdiSendContext;

extern "C"
{
	extern const char zel_ndi_send__moduleDetails[];

	typedef void (*zel_ndi_send_receivedMetadata)(ZelTree metadata);
	typedef void (*zel_ndi_send_tallyChanged)(ZelBoolean onAir);
	typedef void (*zel_ndi_send_connectionsChanged)(ZelInteger connections);

	// A new record registered with the heap, not retained; NULL when NDI can't
	// run here. Every entry point does nothing for an instance slot without a
	// record.
	NdiSendContext *zel_ndi_send__nodeInstanceInit(ZelText sourceName, ZelList_ZelText sourceGroups);
	void zel_ndi_send__nodeInstanceTriggerStart(NdiSendContext **instance,
	                                            zel_ndi_send_receivedMetadata receivedMetadata,
	                                            zel_ndi_send_tallyChanged tallyProgramChanged,
	                                            zel_ndi_send_tallyChanged tallyPreviewChanged,
	                                            zel_ndi_send_connectionsChanged connectionsChanged);
	void zel_ndi_send__nodeInstanceTriggerUpdate(NdiSendContext **instance, ZelText sourceName,
	                                             ZelList_ZelText sourceGroups);
	// Sends the inputs that have an event: the image as one video frame, each
	// audio item as one channel of 512 samples, the metadata as XML. An image
	// whose pixels can't be read sends no video; its audio and metadata still go.
	void zel_ndi_send__nodeInstanceEvent(NdiSendContext **instance, ZelImage sendImage, bool sendImageEvent,
	                                     ZelList_ZelAudioSamples sendAudio, bool sendAudioEvent, ZelTree sendMetadata,
	                                     bool sendMetadataEvent, ZelText sourceName, ZelList_ZelText sourceGroups);
	void zel_ndi_send__nodeInstanceTriggerStop(NdiSendContext **instance);
	// Stops the listener and destroys the sender; the record stays the
	// composition's to release.
	void zel_ndi_send__nodeInstanceFini(NdiSendContext **instance);
}
