// Our NDI transport: finding, receiving and sending video, audio and metadata
// between processes over TCP; between processes of one host and user the
// pictures themselves move through shared memory (see ZelNdiShared.h).
//
// This library speaks its own protocol (length-prefixed binary frames, see
// ZelNdiWire.h) and its own discovery (a small registry over TCP, see
// ZelNdiRegistry.h). Devices and programs of other makers are not reachable.
//
// No initialisation call is needed. Every handle may be used from several
// threads: sends on one sender may run beside its capture, tally and
// connection calls; tally and metadata go back through a receiver beside its
// capture. Destroying a handle joins its threads; nothing else may use the
// handle during or after destroy.
//
// Settings, read from the environment when a handle is made (the registry
// address when the process makes its first handle):
// - ZEL_NDI_REGISTRY       "host:port" of the discovery registry (default
//                          "127.0.0.1:31960"): a dotted IPv4 address, or a
//                          host name that resolves to exactly one IPv4
//                          address. The first process that finds no registry
//                          serves it from a thread of its own.
// - ZEL_NDI_HOST_ID        this machine's identity in source names and for the
//                          finder's "local" test (default: the host name; at
//                          most 255 bytes, a longer one is passed over).
// - ZEL_NDI_BIND_ADDRESS   the IPv4 address senders listen on (default
//                          "127.0.0.1"); any other address is a deliberate
//                          choice.
// - ZEL_NDI_SHARED_MEMORY  "1" (the default): a sender and a receiver on this
//                          host that run as one user move pictures through
//                          shared memory, with only their fields on the TCP
//                          connection; "0" on either side keeps every picture
//                          on TCP. Whatever keeps the shared path from working
//                          (another host or user, no memfd, a refused ring)
//                          leaves the pictures on TCP, with one log line.
// - ZEL_TEST_NDI_FAIL      failure injection for tests, read only in the
//                          test trees (ZelTestHooks.h): a comma-separated list
//                          of "cpu", "find", "recv", "send", "memfd", each
//                          optionally followed by ":N" to fail only the next N
//                          calls of this process (without a count every call
//                          fails); "memfd" fails a sender's shared memory.
// A registry or bind address that can't be used (malformed; a name that
// resolves to no address, or to several) is refused, never replaced by its
// default, which would put the program on another network than the one
// asked for: while it is set no finder, receiver or sender is made (their
// create calls return NULL and the log says why). A program checks the
// settings first (ZelNdi_check_settings) and ends, saying why. A registry
// name is looked up in the background: one whose name service does not
// answer within 3 s, or fails for the time being, is no refusal; handles are
// made, the log says once that the registry's name is waited for, and it is
// looked up again every second until it resolves (see ZelNdiRegistryName.h).
// The other settings, malformed, are told once in the log and their defaults
// used.
#pragma once

#include <stddef.h>
#include <stdbool.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C"
{
#endif

// A FourCC as the multi-character constant 'ABCD' reads: the first letter in
// the highest byte.
#define ZEL_NDI_FOURCC(a, b, c, d)                                                                                     \
	((uint32_t)(uint8_t)(a) << 24 | (uint32_t)(uint8_t)(b) << 16 | (uint32_t)(uint8_t)(c) << 8 | (uint32_t)(uint8_t)(d))

	typedef enum NDIlib_FourCC
	{
		NDIlib_FourCC_BGRA = ZEL_NDI_FOURCC('B', 'G', 'R', 'A'),
		NDIlib_FourCC_BGRX = ZEL_NDI_FOURCC('B', 'G', 'R', 'X'),
		NDIlib_FourCC_RGBA = ZEL_NDI_FOURCC('R', 'G', 'B', 'A'),
		NDIlib_FourCC_RGBX = ZEL_NDI_FOURCC('R', 'G', 'B', 'X'),
		NDIlib_FourCC_UYVY = ZEL_NDI_FOURCC('U', 'Y', 'V', 'Y'),
		NDIlib_FourCC_NV12 = ZEL_NDI_FOURCC('N', 'V', '1', '2'),
		NDIlib_FourCC_I420 = ZEL_NDI_FOURCC('I', '4', '2', '0'),
		NDIlib_FourCC_YV12 = ZEL_NDI_FOURCC('Y', 'V', '1', '2'),
		// Planar 32-bit float audio: each channel's samples one after another.
		NDIlib_FourCC_FLTp = ZEL_NDI_FOURCC('F', 'L', 'T', 'p'),
	} NDIlib_FourCC;

	// What NDIlib_recv_capture_v2 and NDIlib_send_capture return.
	typedef enum NDIlib_FrameType
	{
		NDIlib_FrameType_none = 0,
		NDIlib_FrameType_video = 1,
		NDIlib_FrameType_audio = 2,
		NDIlib_FrameType_metadata = 3,
		// The connection to the sender was cut off: it ended without the
		// sender's goodbye (one per disconnection).
		NDIlib_FrameType_error = 4,
		// A connection was made, the sender's web-control URL changed, or the
		// sender ended the connection with a goodbye.
		NDIlib_FrameType_statusChange = 100,
	} NDIlib_FrameType;

	typedef enum NDIlib_Bandwidth
	{
		NDIlib_Bandwidth_metadataOnly = -10,
		NDIlib_Bandwidth_audioOnly = 10,
		NDIlib_Bandwidth_lowest = 0,
		NDIlib_Bandwidth_highest = 100,
	} NDIlib_Bandwidth;

	// The receiver's wish for the pixel format. Frames arrive in the FourCC the
	// sender used: this transport never converts pixels.
	typedef enum NDIlib_ColorFormat
	{
		NDIlib_ColorFormat_BGRX_BGRA = 0,
	} NDIlib_ColorFormat;

	typedef enum NDIlib_FrameFormat
	{
		NDIlib_FrameFormat_interleaved = 0,
		NDIlib_FrameFormat_progressive = 1,
		NDIlib_FrameFormat_field0 = 2,
		NDIlib_FrameFormat_field1 = 3,
	} NDIlib_FrameFormat;

// A timecode of this value asks the library to make one: the send time in
// units of 100 ns since 1970-01-01 UTC.
#define NDIlib_synthesizeTimecode INT64_MAX

	// One sender on the network: its full name "HOST (name)" and its address
	// "host:port".
	typedef struct NDIlib_Source
	{
		const char *ndiName;
		const char *urlAddress;
	} NDIlib_Source;

	typedef struct NDIlib_FindCreate
	{
		// Also list senders whose host identity is this machine's.
		bool showLocalSources;
		// Groups joined by ","; case-insensitive; NULL or empty means "public".
		const char *groups;
		// Further addresses joined by ","; accepted and not used (discovery goes
		// through the registry).
		const char *extraIps;
	} NDIlib_FindCreate;

	typedef struct NDIlib_RecvCreate
	{
		// Full name and/or address of the sender. With a name the receiver follows
		// that sender through the registry, also when it restarts on another port;
		// while no sender announces the name, the address decides.
		NDIlib_Source source;
		NDIlib_ColorFormat colorFormat;
		NDIlib_Bandwidth bandwidth;
		bool allowVideoFields;
		// The name under which this receiver connects; NULL means the program's.
		const char *receiverName;
	} NDIlib_RecvCreate;

	typedef struct NDIlib_SendCreate
	{
		// NULL or empty means the program's name. Duplicate names are allowed.
		const char *ndiName;
		// Groups joined by ","; NULL or empty means "public".
		const char *groups;
		bool clockVideo;
		bool clockAudio;
	} NDIlib_SendCreate;

	typedef struct NDIlib_VideoFrame
	{
		int xres;
		int yres;
		uint32_t fourCC;
		// Frames per second as N / D; 0 (for either) when sending means 30000/1001.
		int frameRateN;
		int frameRateD;
		// Width / height of the picture as shown; 0 when sending means square
		// pixels (xres / yres).
		float pictureAspectRatio;
		NDIlib_FrameFormat frameFormat;
		// 100 ns units; NDIlib_synthesizeTimecode asks for one.
		int64_t timecode;
		// When sending: the top row of the picture. Row r starts at
		// data + r * lineStride, so a negative stride walks a bottom-up buffer; a
		// stride wider than the row (padding) is fine too. 0 means the smallest
		// stride of the format. The planar formats need a positive stride, with
		// their planes following the first one contiguously.
		//
		// When received: data is the top row and the rows follow top-down,
		// lineStride apart (always positive). For the packed formats the stride is
		// the smallest (xres * 4 for BGRA, BGRX, RGBA and RGBX; xres * 2 for UYVY),
		// so the picture is yres * lineStride contiguous bytes; other formats keep
		// the sender's stride. data is aligned to 64 bytes. The bytes belong to
		// the receiver and are reused for a later frame once the frame goes back
		// through NDIlib_recv_free_video_v2: nothing may read them after that.
		uint8_t *data;
		int lineStride;
		// NUL-terminated XML or NULL.
		const char *metadata;
		// 100 ns units; 0 when sending means "now".
		int64_t timestamp;
	} NDIlib_VideoFrame;

	typedef struct NDIlib_AudioFrame
	{
		int sampleRate;
		int channels;
		int samples;
		int64_t timecode;
		// Only NDIlib_FourCC_FLTp is carried.
		uint32_t fourCC;
		uint8_t *data;
		// Bytes from one channel's first sample to the next channel's.
		int channelStride;
		const char *metadata;
		int64_t timestamp;
	} NDIlib_AudioFrame;

	typedef struct NDIlib_MetadataFrame
	{
		// Bytes of data without the NUL; 0 means "up to the NUL".
		int length;
		int64_t timecode;
		char *data;
	} NDIlib_MetadataFrame;

	typedef struct NDIlib_Tally
	{
		bool onProgram;
		bool onPreview;
	} NDIlib_Tally;

	typedef struct NDIlib_RecvPerformance
	{
		int64_t videoFrames;
		int64_t audioFrames;
		int64_t metadataFrames;
	} NDIlib_RecvPerformance;

	typedef struct ZelNdiFinder *NDIlib_Finder;
	typedef struct ZelNdiReceiver *NDIlib_Receiver;
	typedef struct ZelNdiSender *NDIlib_Sender;

	// Library and machine.
	const char *NDIlib_version(void);
	bool NDIlib_is_supported_CPU(void);
	// Beyond the calls above: whether this process's settings (above) can be
	// used, as the create calls would read them now. False when one is
	// refused: then why (when not NULL) holds a line that names the setting,
	// its value and what is wrong with it, cut to whyBytes with its NUL. A
	// registry name's first lookup is waited for, up to 3 s, and no longer
	// once SIGINT or SIGTERM came to a program that takes them
	// (ZelEventLoop_stopSignalCaught). A program with a runtime is checked
	// before it starts anything (ZelStartChecks.h).
	bool ZelNdi_check_settings(char *why, size_t whyBytes);

	// Finding senders. NULL settings: local sources shown, group "public".
	NDIlib_Finder NDIlib_find_create_v2(const NDIlib_FindCreate *settings);
	void NDIlib_find_destroy(NDIlib_Finder finder);
	// Waits up to timeoutMs; true as soon as the visible set differs from the one
	// the finder last reported (through this call or the next one).
	bool NDIlib_find_wait_for_sources(NDIlib_Finder finder, uint32_t timeoutMs);
	// The visible senders ordered by name, then address. The array belongs to the
	// finder and stays valid until the next call on it.
	const NDIlib_Source *NDIlib_find_get_current_sources(NDIlib_Finder finder, uint32_t *count);
	// Beyond the calls above: whether a source of the array the finder
	// handed out last relays another sender, as its announcement says. A
	// sender of an older version of this library says nothing, nor does a
	// registry of one pass on what a newer sender said: unsaid. Unsaid also
	// for NULL or a source that is not of that array.
	typedef enum ZelNdi_Relaying
	{
		ZelNdi_Relaying_unsaid = 0,
		ZelNdi_Relaying_no = 1,
		ZelNdi_Relaying_yes = 2,
	} ZelNdi_Relaying;
	ZelNdi_Relaying ZelNdi_find_source_relays(NDIlib_Finder finder, const NDIlib_Source *source);
	// Beyond the calls above: waits up to timeoutMs for the registry to
	// answer this process (at once when a list of sources came from it
	// already). True when it has answered. False when it has not, and
	// sooner when what listens at its address does not answer or speaks
	// another protocol: then why (when not NULL) holds a line that says why
	// it could not be asked, cut to whyBytes with its NUL ("" when nothing
	// went wrong but the wait was too short).
	bool ZelNdi_find_wait_for_registry(uint32_t timeoutMs, char *why, size_t whyBytes);

	// Receiving. Creation succeeds while the sender is absent; the receiver
	// connects and reconnects in the background.
	NDIlib_Receiver NDIlib_recv_create_v3(const NDIlib_RecvCreate *settings);
	void NDIlib_recv_destroy(NDIlib_Receiver receiver);
	// One item per call in arrival order, waiting up to timeoutMs. Items of a kind
	// whose frame pointer is NULL are discarded. A filled frame belongs to the
	// caller until it goes back through the matching free call.
	NDIlib_FrameType NDIlib_recv_capture_v2(NDIlib_Receiver receiver, NDIlib_VideoFrame *video,
	                                        NDIlib_AudioFrame *audio, NDIlib_MetadataFrame *metadata,
	                                        uint32_t timeoutMs);
	void NDIlib_recv_free_video_v2(NDIlib_Receiver receiver, const NDIlib_VideoFrame *video);
	void NDIlib_recv_free_audio_v2(NDIlib_Receiver receiver, const NDIlib_AudioFrame *audio);
	void NDIlib_recv_free_metadata(NDIlib_Receiver receiver, const NDIlib_MetadataFrame *metadata);
	// The sender's web-control URL or NULL; a non-NULL text goes back through
	// NDIlib_recv_free_string.
	const char *NDIlib_recv_get_web_control(NDIlib_Receiver receiver);
	void NDIlib_recv_free_string(NDIlib_Receiver receiver, const char *text);
	// Totals since creation; either pointer may be NULL. Dropped counts frames lost
	// in this receiver's bounded queues and frames the sender dropped for it.
	void NDIlib_recv_get_performance(NDIlib_Receiver receiver, NDIlib_RecvPerformance *total,
	                                 NDIlib_RecvPerformance *dropped);
	// Kept and sent again after every reconnection. False when not connected now.
	bool NDIlib_recv_set_tally(NDIlib_Receiver receiver, const NDIlib_Tally *tally);
	// False when not connected now (the metadata is then not sent).
	bool NDIlib_recv_send_metadata(NDIlib_Receiver receiver, const NDIlib_MetadataFrame *metadata);

	// Sending.
	NDIlib_Sender NDIlib_send_create(const NDIlib_SendCreate *settings);
	void NDIlib_send_destroy(NDIlib_Sender sender);
	// Beyond the calls above: as NDIlib_send_create, for a sender that sends
	// what it receives from another sender (a relay's output). Every sender's
	// announcement says whether it is one, so that finders can tell
	// (ZelNdi_find_source_relays).
	NDIlib_Sender ZelNdi_send_create_relay(const NDIlib_SendCreate *settings);
	// The sender's own record, valid until destroy.
	const NDIlib_Source *NDIlib_send_get_source_name(NDIlib_Sender sender);
	// Metadata sent by receivers: NDIlib_FrameType_metadata with a filled frame
	// (to free with NDIlib_send_free_metadata) or NDIlib_FrameType_none after
	// timeoutMs.
	NDIlib_FrameType NDIlib_send_capture(NDIlib_Sender sender, NDIlib_MetadataFrame *metadata, uint32_t timeoutMs);
	void NDIlib_send_free_metadata(NDIlib_Sender sender, const NDIlib_MetadataFrame *metadata);
	// The OR of the connected receivers' last tallies; true when it differs from
	// what the previous call reported (waiting up to timeoutMs for a change).
	bool NDIlib_send_get_tally(NDIlib_Sender sender, NDIlib_Tally *tally, uint32_t timeoutMs);
	// Connected receivers; with a timeout, waits up to it for a first one.
	int NDIlib_send_get_no_connections(NDIlib_Sender sender, uint32_t timeoutMs);
	// The data is used only until the call returns. A receiver that reads slowly
	// loses its oldest queued frames (counted, see ZelNdi_send_take_dropped); it
	// never holds up the caller. Frames (and metadata) that no connected
	// receiver takes are not even copied.
	//
	// A sender serves at most 64 receivers at once. A connection must greet as a
	// receiver within 5 s; at most 16 connections wait to greet, a new one closing
	// the one that has waited longest.
	void NDIlib_send_send_video_v2(NDIlib_Sender sender, const NDIlib_VideoFrame *video);
	void NDIlib_send_send_audio_v3(NDIlib_Sender sender, const NDIlib_AudioFrame *audio);
	void NDIlib_send_send_metadata(NDIlib_Sender sender, const NDIlib_MetadataFrame *metadata);

	// Beyond the calls above: the web-control URL the sender offers its receivers
	// (NULL or empty for none). Connected receivers see a status change.
	void ZelNdi_send_set_web_control(NDIlib_Sender sender, const char *url);

	// Memory to write a picture into before it is sent, so that its rows are
	// written once: a slot of the shared memory the sender's receivers on
	// this host read, or (when only receivers on other hosts take video) the
	// buffer it sends them. For a packed picture of xres x yres in fourCC;
	// the rows go top row first from loan->data, lineStride apart (the
	// smallest stride, a multiple of 64 bytes on a boundary of 64 for
	// BGRA and BGRX pictures whose width is a multiple of 16). NDIlib_send_send_video_v2 given
	// exactly those rows (data and lineStride as lent) sends them without
	// copying them, once; the loan goes back with ZelNdi_send_free_loan
	// once the caller no longer reads the rows, before or after the send
	// (from any thread, also after the sender is destroyed; a loan never
	// sent gives its memory back then). NULL when no receiver takes video
	// or the format is planar: the caller then sends from memory of its own.
	typedef struct ZelNdiVideoLoan ZelNdiVideoLoan;
	ZelNdiVideoLoan *ZelNdi_send_lend_video(NDIlib_Sender sender, int xres, int yres, uint32_t fourCC);
	uint8_t *ZelNdi_send_loan_data(const ZelNdiVideoLoan *loan);
	int ZelNdi_send_loan_line_stride(const ZelNdiVideoLoan *loan);
	void ZelNdi_send_free_loan(ZelNdiVideoLoan *loan);

	// The frames of each kind this sender dropped for receivers that read too
	// slowly (or stopped sharing memory while pictures waited for them in
	// it), since the previous call (or creation), and the counts start again
	// from 0. A frame is counted once for every receiver that lost it, so the
	// counts match the gaps those receivers find among their dropped frames.
	// Zeros for a NULL sender.
	void ZelNdi_send_take_dropped(NDIlib_Sender sender, NDIlib_RecvPerformance *dropped);
	// Greeted receivers that are still there. NDIlib_send_get_no_connections
	// counts a receiver until the sender has let go of it; this leaves out at
	// once one that has closed its end.
	int ZelNdi_send_get_present_connections(NDIlib_Sender sender);

	// True when the source's address (its urlAddress, "host:port") is where a
	// sender of this process listens: one made by NDIlib_send_create and not yet
	// destroyed. The name plays no part: senders of one process may share a name,
	// and other programs on this host share its host identity. False for NULL, a
	// source without an address or an address that is not "host:port".
	bool ZelNdi_source_is_own(const NDIlib_Source *source);

	// Takes a captured picture off the receiver's hands, so that its rows may
	// be read where they lie for as long as the caller needs them: the frame
	// then needs no NDIlib_recv_free_video_v2, and what it points into
	// (a pooled buffer, or a slot of shared memory the sender waits for) goes
	// back with ZelNdi_recv_free_kept_video, which may come at any time, also
	// after the receiver is destroyed. NULL, and the frame still the
	// receiver's, when it is not a picture the receiver handed out.
	typedef struct ZelNdiKeptVideo ZelNdiKeptVideo;
	ZelNdiKeptVideo *ZelNdi_recv_keep_video(NDIlib_Receiver receiver, const NDIlib_VideoFrame *video);
	void ZelNdi_recv_free_kept_video(ZelNdiKeptVideo *kept);

	// Stops the receiver for good, as the program stops, and returns without
	// waiting: it takes nothing more from its sender, a capture (under way or
	// later) returns NDIlib_FrameType_none, and the pictures it handed out
	// that are still held are read where they lie until they go, nothing
	// copied. NDIlib_recv_destroy is still called, and then waits only for
	// the receiver's thread to finish ending. NULL does nothing.
	void ZelNdi_recv_stop(NDIlib_Receiver receiver);

#ifdef __cplusplus
}
#endif
