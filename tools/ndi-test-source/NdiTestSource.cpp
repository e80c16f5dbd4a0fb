// ndi-test-source: sends a test picture as an NDI source and prints, as JSON
// lines on standard output, what its receivers send back.
//
// The picture is split in four by default: top left red, top right green,
// bottom left blue, bottom right white, so a receiver can tell it is upright
// and not mirrored; --pattern picks another (NdiTestPicture.h), --stamp puts
// the send time and a sequence number into each frame. Lines printed:
//   {"event":"ready","name":"HOST (name)","url":"127.0.0.1:40001"}
//   {"event":"connections","count":1}
//   {"event":"tally","program":true,"preview":false}
//   {"event":"metadata","text":"<hello/>"}
//   {"event":"sent","frames":60}             (once --frames pictures are out)
//   {"event":"progress","frames":900,"atUs":123}
//                                            (every --report-every ms: the
//                                            pictures sent by atUs, a
//                                            CLOCK_MONOTONIC time in us)
//   {"event":"stopped"}                      (after SIGTERM or SIGINT)
#include "NdiTestPicture.h"
#include "NdiTestTool.h"
#include "NdiToolSettings.h"
#include "ZelNdiLib.h"

#include <json-c/json.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

namespace
{

using nditool::parseInt;

void usage()
{
	fprintf(stderr, "usage: ndi-test-source --name NAME [--groups G1,G2] [--width W] [--height H] [--fps F]\n"
	                "                       [--fourcc BGRA|BGRX|RGBA|RGBX|XXXX] [--stride-padding BYTES]\n"
	                "                       [--negative-stride] [--web-url URL] [--frames N] [--metadata TEXT]\n"
	                "                       [--audio] [--wait-for-receivers N] [--pattern quad|split|solid=RRGGBB]\n"
	                "                       [--stamp]\n"
	                "Sends a test picture (four colours unless --pattern says otherwise) until stopped; --stamp\n"
	                "writes the send time and a sequence number into the top strip of every frame. --frames N stops "
	                "sending pictures after N\n"
	                "(it keeps reporting); --wait-for-receivers N sends nothing until N receivers are connected.\n"
	                "--metadata sends TEXT to the receivers whenever one connects. --report-every MS prints the count\n"
	                "of pictures sent so far every MS milliseconds.\n");
}

// Starts an output object with its "event" member, so the kind of line comes first and callers
// append their own members before handing it to printLine.
json_object *event(const char *name)
{
	json_object *o = json_object_new_object();
	json_object_object_add(o, "event", json_object_new_string(name));
	return o;
}

} // namespace

int main(int argc, char **argv)
{
	std::string name, groups, webUrl, metadata, fourCCText = "BGRA";
	// Zero switches the last four off: no padding, no limit on the number of frames, no wait for
	// receivers and no progress lines.
	long width = 64, height = 48, fps = 30, padding = 0, frames = 0, waitFor = 0, reportMs = 0;
	bool negative = false, audio = false, stamp = false;
	ndipicture::Pattern pattern;
	// Handles one command line option and returns whether it was accepted: false for an unknown
	// name, a number outside its range or a --fourcc that isn't exactly four characters. value()
	// is called only in the branches whose option takes an argument. The ranges matter further
	// down: fps is a divisor, and its limit of 2000 keeps the frame period at 500 us or more.
	auto option = [&](const std::string &a, const nditool::OptionValue &value)
	{
		if (a == "--name")
			name = value();
		else if (a == "--groups")
			groups = value();
		else if (a == "--width")
			return parseInt(value(), 1, 8192, width);
		else if (a == "--height")
			return parseInt(value(), 1, 8192, height);
		else if (a == "--fps")
			return parseInt(value(), 1, 2000, fps);
		else if (a == "--fourcc")
			return fourCCText = value(), fourCCText.size() == 4;
		else if (a == "--stride-padding")
			return parseInt(value(), 0, 4096, padding);
		else if (a == "--negative-stride")
			negative = true;
		else if (a == "--web-url")
			webUrl = value();
		else if (a == "--frames")
			return parseInt(value(), 0, 1000000000, frames);
		else if (a == "--metadata")
			metadata = value();
		else if (a == "--wait-for-receivers")
			return parseInt(value(), 0, 1000, waitFor);
		else if (a == "--audio")
			audio = true;
		else if (a == "--pattern")
			return ndipicture::parsePattern(value(), pattern);
		else if (a == "--stamp")
			stamp = true;
		else if (a == "--report-every")
			return parseInt(value(), 1, 3600000, reportMs);
		else
			return false;
		return true;
	};
	// A negative status means go on; any other value is the exit status to end with at once.
	int status = nditool::readOptions("ndi-test-source", argc, argv, usage, option);
	if (status >= 0)
		return status;
	if (name.empty())
	{
		usage();
		return 2;
	}
	nditool::endOnRefusedSettings("ndi-test-source");
	nditool::watchStopSignals();

	// The settings hold pointers into name and groups, which live until main returns. The two
	// false values leave NDI's own video and audio clocking off, since the loop below times the
	// pictures itself.
	NDIlib_SendCreate create = {name.c_str(), groups.empty() ? nullptr : groups.c_str(), false, false};
	NDIlib_Sender sender = NDIlib_send_create(&create);
	if (!sender)
	{
		fprintf(stderr, "ndi-test-source: couldn't create the sender\n");
		return 1;
	}
	if (!webUrl.empty())
		ZelNdi_send_set_web_control(sender, webUrl.c_str());

	// Indexing four characters is within bounds because the text is either the default "BGRA" or
	// was accepted by the option handler at exactly that length.
	uint32_t fourCC = ZEL_NDI_FOURCC(fourCCText[0], fourCCText[1], fourCCText[2], fourCCText[3]);
	bool fourBytes = fourCC == NDIlib_FourCC_BGRA || fourCC == NDIlib_FourCC_BGRX || fourCC == NDIlib_FourCC_RGBA ||
	                 fourCC == NDIlib_FourCC_RGBX;
	bool rgbOrder = fourCC == NDIlib_FourCC_RGBA || fourCC == NDIlib_FourCC_RGBX;
	if (stamp && !fourBytes)
	{
		fprintf(stderr, "ndi-test-source: --stamp needs a four-byte FourCC\n");
		return 2;
	}
	// Bytes of picture in a row, without padding. A width of 64 gives 256 for the four-byte
	// formats, 128 for UYVY and 64 for anything else.
	long rowBytes = fourBytes ? width * 4 : fourCC == NDIlib_FourCC_UYVY ? width * 2 : width;
	long stride = rowBytes + padding;
	// Padding bytes keep the 0xEE fill, because the loop below writes only the first rowBytes of
	// each row. A receiver that mishandles the stride therefore shows them.
	std::vector<uint8_t> buffer(static_cast<size_t>(stride * height), 0xEE);
	// Row y of the picture (0 = top) lives at memory row y, or height - 1 - y
	// when the buffer is stored bottom-up for a negative stride.
	for (long y = 0; y < height; ++y)
	{
		uint8_t *row = buffer.data() + (negative ? height - 1 - y : y) * stride;
		for (long x = 0; x < width; ++x)
		{
			// Other formats ignore the pattern: the whole row is filled with one value at x = 0,
			// so the loop over x ends there.
			if (!fourBytes)
			{
				memset(row, 0x80, static_cast<size_t>(rowBytes));
				break;
			}
			uint8_t r, g, b;
			ndipicture::colourAt(pattern, x, y, width, height, r, g, b);
			ndipicture::putPixel(row + x * 4, rgbOrder, r, g, b);
		}
	}
	NDIlib_VideoFrame frame = {};
	frame.xres = static_cast<int>(width);
	frame.yres = static_cast<int>(height);
	frame.fourCC = fourCC;
	frame.frameRateN = static_cast<int>(fps);
	frame.frameRateD = 1;
	frame.pictureAspectRatio = static_cast<float>(width) / static_cast<float>(height);
	frame.frameFormat = NDIlib_FrameFormat_progressive;
	frame.timecode = NDIlib_synthesizeTimecode;
	// Points at the picture's top row in both layouts. With height 48 and stride 256, a negative
	// stride starts at byte 12032 and steps back 256 a row, reaching byte 0 at y = 47, which
	// matches how the rows were filled.
	frame.data = negative ? buffer.data() + (height - 1) * stride : buffer.data();
	frame.lineStride = static_cast<int>(negative ? -stride : stride);

	// Holds one frame period of both channels, one after the other, at a constant level. At 30 fps
	// that is 3200 floats: 1600 samples a channel, with the second channel starting 6400 bytes in
	// (channelStride).
	std::vector<float> samples(2 * 48000 / fps, 0.25f);
	NDIlib_AudioFrame audioFrame = {};
	audioFrame.sampleRate = 48000;
	audioFrame.channels = 2;
	audioFrame.samples = static_cast<int>(samples.size() / 2);
	audioFrame.timecode = NDIlib_synthesizeTimecode;
	audioFrame.fourCC = NDIlib_FourCC_FLTp;
	audioFrame.data = reinterpret_cast<uint8_t *>(samples.data());
	audioFrame.channelStride = audioFrame.samples * 4;

	const NDIlib_Source *me = NDIlib_send_get_source_name(sender);
	json_object *ready = event("ready");
	json_object_object_add(ready, "name", json_object_new_string(me->ndiName));
	json_object_object_add(ready, "url", json_object_new_string(me->urlAddress));
	nditool::printLine(ready);

	// Whole microseconds, rounded down: 30 fps gives 33333.
	auto period = std::chrono::microseconds(1000000 / fps);
	auto next = std::chrono::steady_clock::now();
	long sent = 0;
	// No real count is -1, so the first pass prints a connections line even when nobody is
	// connected.
	int lastConnections = -1;
	// Due at once, so with --report-every the first progress line comes on the first pass.
	auto nextReport = next;
	// Receivers there now: one that has hung up is left out at once, so that
	// a receiver let go and its successor are never counted together.
	auto enoughReceivers = [&] { return waitFor == 0 || ZelNdi_send_get_present_connections(sender) >= waitFor; };
	while (!nditool::stopRequested)
	{
		auto now = std::chrono::steady_clock::now();
		// While receivers are missing the due time moves along with the clock, so sending starts
		// at once when enough are there, without a burst for the time spent waiting. It also
		// pauses again if the number drops later.
		if (!enoughReceivers())
			next = now;
		else if ((frames == 0 || sent < frames) && now >= next)
		{
			// The stamp goes into the same buffer the frame points to, just before sending, so its
			// time is close to the real send time. Sequence numbers start at 0 because sent is
			// raised only afterwards.
			if (stamp)
				ndipicture::writeStamp(negative ? buffer.data() + (height - 1) * stride : buffer.data(),
				                       negative ? -stride : stride, width, height, rgbOrder,
				                       ndipicture::monotonicMicroseconds(), static_cast<uint32_t>(sent));
			NDIlib_send_send_video_v2(sender, &frame);
			if (audio)
				NDIlib_send_send_audio_v3(sender, &audioFrame);
			++sent;
			// Adding to the due time, not to now, keeps small delays from adding up. A longer
			// delay is dropped: due at 100000 us but sent at 150000, next becomes 133333, which is
			// past, so it is set to 150000 and one picture follows at once instead of a backlog.
			next += period;
			if (next < now)
				next = now;
			// True once at most: sent passes each value a single time, and with frames at 0 it
			// never matches because sent is already 1 or more here.
			if (sent == frames)
			{
				json_object *o = event("sent");
				json_object_object_add(o, "frames", json_object_new_int64(sent));
				nditool::printLine(o);
			}
		}
		if (reportMs && std::chrono::steady_clock::now() >= nextReport)
		{
			// The count and the time are taken together, after the last picture
			// sent: every picture counted went out by then.
			json_object *o = event("progress");
			json_object_object_add(o, "frames", json_object_new_int64(sent));
			json_object_object_add(o, "atUs",
			                       json_object_new_int64(static_cast<int64_t>(ndipicture::monotonicMicroseconds())));
			nditool::printLine(o);
			nextReport += std::chrono::milliseconds(reportMs);
			if (nextReport < std::chrono::steady_clock::now())
				nextReport = std::chrono::steady_clock::now();
		}
		int connections = NDIlib_send_get_no_connections(sender, 0);
		if (connections != lastConnections)
		{
			// Only a rise in the count sends the metadata. The max turns the initial -1 into 0, so
			// a first count of 0 sends nothing while a first count of 1 does.
			if (connections > std::max(lastConnections, 0) && !metadata.empty())
			{
				// Length 0 tells NDI that the text ends at its null character, which std::string
				// provides.
				NDIlib_MetadataFrame m = {0, NDIlib_synthesizeTimecode, metadata.data()};
				NDIlib_send_send_metadata(sender, &m);
			}
			json_object *o = event("connections");
			json_object_object_add(o, "count", json_object_new_int(connections));
			nditool::printLine(o);
			lastConnections = connections;
		}
		NDIlib_Tally tally;
		if (NDIlib_send_get_tally(sender, &tally, 0))
		{
			json_object *o = event("tally");
			json_object_object_add(o, "program", json_object_new_boolean(tally.onProgram));
			json_object_object_add(o, "preview", json_object_new_boolean(tally.onPreview));
			nditool::printLine(o);
		}
		NDIlib_MetadataFrame received;
		// Waits for metadata no longer than until the next frame is due.
		bool sending = (frames == 0 || sent < frames) && enoughReceivers();
		// Rounds down to whole milliseconds, so with 3.9 ms left it waits 3, and with less than 1
		// ms left the loop polls without waiting until the picture is due.
		auto untilNext = std::chrono::duration_cast<std::chrono::milliseconds>(next - std::chrono::steady_clock::now());
		// An overdue picture gives a negative time, clamped to 0. The limit of 5 ms keeps stop
		// requests, connections and tally checked often even at low frame rates or when nothing is
		// being sent.
		uint32_t waitMs = sending ? static_cast<uint32_t>(std::clamp<int64_t>(untilNext.count(), 0, 5)) : 5;
		if (NDIlib_send_capture(sender, &received, waitMs) == NDIlib_FrameType_metadata)
		{
			json_object *o = event("metadata");
			json_object_object_add(o, "text", json_object_new_string_len(received.data, received.length));
			nditool::printLine(o);
			// Released only now because the text is read from it above; json-c keeps its own copy.
			NDIlib_send_free_metadata(sender, &received);
		}
	}
	// The sender is destroyed before the last line is printed, so whoever reads "stopped" knows
	// the source has already been taken down.
	NDIlib_send_destroy(sender);
	nditool::printLine(event("stopped"));
	return 0;
}
