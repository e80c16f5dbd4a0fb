// ndi-test-receiver: finds an NDI source by a wildcard on its full name,
// receives frames and checks them; sends tally or metadata back. Prints one
// line per failed check and ends with "N passed, M failed" when something in
// the frames was asked to be checked, else with "N frames received" (and
// what failed: no source, no connection, too few frames); the exit status is
// 0 only when nothing failed (2 for a bad command line).
//
// Frames stamped by a test source (--stamp) are counted by their sequence
// numbers: the last line but one tells the frames missing between the first
// and the last received, and of those how many this program dropped itself
// (it was sent them, or they were meant for it, but it did not take them in
// time: the transport's count of frames dropped on their way to it) and how
// many were lost before they reached the sender it receives from:
//   Missing 12 of 900 frames by their stamps: 2 dropped here (not taken in time), 10 lost before the sender.
// A source that starts again (numbering from 0 again) starts a new count, and
// a frame that comes twice misses nothing.
//
// With --report it also prints one JSON line per received frame, for tests and
// benchmarks that judge the frames themselves:
//   {"event":"frame","n":1,"width":1920,"height":1080,"fourcc":"BGRA","atUs":123,
//    "stampUs":100,"sequence":7,"ageUs":23,"droppedHere":0,"probes":{"10,10":"FF000000"}}
// ("atUs" and "stampUs" are CLOCK_MONOTONIC microseconds; the stamp's members
// only when the frame carries one, NdiTestPicture.h; "droppedHere" is the
// count of frames this program dropped so far), and at the end the losses:
//   {"event":"losses","frames":900,"stamped":900,"missing":12,"droppedHere":2,"lostBefore":10}
// With --hash the line also holds the frame's line stride and a hash of all its bytes (64-bit FNV-1a, in
// hex), for tests that check every byte: "stride":256,"hash":"7b0a...".
// SIGTERM or SIGINT ends the reception early and still prints the count.
#include "NdiTestPicture.h"
#include "NdiTestTool.h"
#include "NdiToolSettings.h"
#include "ZelNdiLib.h"
#include "ZelNdiWire.h"

#include <json-c/json.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fnmatch.h>
#include <string>
#include <thread>
#include <vector>

namespace
{

struct Point
{
	int x, y;
	uint8_t r, g, b, a;
	bool hasAlpha;
	std::string text;
};

using nditool::parseInt;

int passed = 0, failed = 0;

void check(bool ok, const std::string &what)
{
	if (ok)
		++passed;
	else
	{
		++failed;
		printf("FAIL: %s\n", what.c_str());
	}
}

void usage()
{
	fprintf(stderr, "usage: ndi-test-receiver --source PATTERN [--nth N] [--groups G] [--frames N] [--timeout-ms T]\n"
	                "                         [--width W] [--height H] [--fourcc XXXX] [--expect X,Y=RRGGBB]...\n"
	                "                         [--tally program|preview|both|none] [--metadata TEXT]\n"
	                "                         [--expect-metadata TEXT] [--bandwidth highest|lowest|audio|metadata]\n"
	                "                         [--hold-ms MS] [--expect-pattern quad|split|solid=RRGGBB]\n"
	                "                         [--source-size WxH] [--probe X,Y]... [--report [--hash]]\n"
	                "PATTERN is a shell wildcard matched case-insensitively against the full name \"HOST (name)\";\n"
	                "--nth N takes the N-th source that matches (by name, then address; sources may share a name)\n"
	                "once N do.\n"
	                "--expect X,Y=RRGGBBAA checks alpha too; --expect-pattern compares every pixel with the test\n"
	                "source's pattern at the frame's size or, with --source-size, with the pattern of a WxH\n"
	                "source fitted into the middle of the frame and transparent (00000000) around it; it leaves\n"
	                "out a band of 3 pixels along the pattern's edges and the picture's border, where scaling\n"
	                "smooths them; --report prints a JSON line per frame with the --probe pixels (RRGGBBAA) and\n"
	                "the stamp of a test source's --stamp; --hash adds the line stride and a hash of all the\n"
	                "frame's bytes. Stamped frames are counted by their sequence numbers: at the end it tells the\n"
	                "frames missing, those it dropped itself (not taken in time) and those lost before the sender\n"
	                "(a source that starts again starts a new count).\n");
}

// "X,Y=RRGGBB" or "X,Y=RRGGBBAA".
bool parsePoint(const std::string &text, Point &p)
{
	unsigned x, y, value;
	char tail;
	size_t digits = text.size() - text.find('=') - 1;
	if (text.find('=') == std::string::npos || (digits != 6 && digits != 8) ||
	    sscanf(text.c_str(), "%u,%u=%8x%c", &x, &y, &value, &tail) != 3)
		return false;
	bool hasAlpha = digits == 8;
	uint32_t rgb = hasAlpha ? value >> 8 : value;
	p = {static_cast<int>(x),
	     static_cast<int>(y),
	     static_cast<uint8_t>(rgb >> 16),
	     static_cast<uint8_t>(rgb >> 8),
	     static_cast<uint8_t>(rgb),
	     static_cast<uint8_t>(hasAlpha ? value : 255),
	     hasAlpha,
	     text};
	return true;
}

// "WxH", each side from 1 to 16384.
bool parseSize(const std::string &text, long &width, long &height)
{
	size_t x = text.find('x');
	return x != std::string::npos && parseInt(text.substr(0, x).c_str(), 1, 16384, width) &&
	       parseInt(text.substr(x + 1).c_str(), 1, 16384, height);
}

// "X,Y".
bool parseProbe(const std::string &text, Point &p)
{
	unsigned x, y;
	char tail;
	if (sscanf(text.c_str(), "%u,%u%c", &x, &y, &tail) != 2)
		return false;
	p = {static_cast<int>(x), static_cast<int>(y), 0, 0, 0, 0, false, text};
	return true;
}

// The pixel at (x, y) of a four-byte frame as RRGGBBAA.
std::string pixelText(const NDIlib_VideoFrame &video, int x, int y)
{
	bool rgbOrder = video.fourCC == NDIlib_FourCC_RGBA || video.fourCC == NDIlib_FourCC_RGBX;
	const uint8_t *px = video.data + static_cast<ptrdiff_t>(y) * video.lineStride + x * 4;
	char text[9];
	snprintf(text, sizeof text, "%02X%02X%02X%02X", rgbOrder ? px[0] : px[2], px[1], rgbOrder ? px[2] : px[0], px[3]);
	return text;
}

// Pixels this close to an edge of the pattern (where its colour changes, and
// the picture's border) are not compared: a scaled picture is smoothed there.
constexpr int kEdgeBand = 3;

bool isNearAnEdge(const ndipicture::Pattern &pattern, int x, int y, int width, int height)
{
	if (x < kEdgeBand || y < kEdgeBand || x >= width - kEdgeBand || y >= height - kEdgeBand)
		return true;
	uint8_t r, g, b;
	ndipicture::colourAt(pattern, x, y, width, height, r, g, b);
	const int offsets[4][2] = {{-kEdgeBand, 0}, {kEdgeBand, 0}, {0, -kEdgeBand}, {0, kEdgeBand}};
	for (auto &o : offsets)
	{
		uint8_t r2, g2, b2;
		ndipicture::colourAt(pattern, x + o[0], y + o[1], width, height, r2, g2, b2);
		if (r2 != r || g2 != g || b2 != b)
			return true;
	}
	return false;
}

// The first pixel that differs from the pattern drawn at `picture`, or from
// transparent (00000000) outside it, as a message; "" when the frame is
// that, away from the pattern's edges and the picture's border on both sides.
std::string firstDifference(const NDIlib_VideoFrame &video, const ndipicture::Pattern &pattern,
                            const ndipicture::Content &picture)
{
	bool rgbOrder = video.fourCC == NDIlib_FourCC_RGBA || video.fourCC == NDIlib_FourCC_RGBX;
	int left = static_cast<int>(picture.left), top = static_cast<int>(picture.top);
	int width = static_cast<int>(picture.width), height = static_cast<int>(picture.height);
	auto within = [](int v, int low, int high) { return v >= low && v < high; };
	for (int y = 0; y < video.yres; ++y)
		for (int x = 0; x < video.xres; ++x)
		{
			int u = x - left, v = y - top;
			bool inside = within(u, 0, width) && within(v, 0, height);
			if (inside ? isNearAnEdge(pattern, u, v, width, height)
			           : within(u, -kEdgeBand, width + kEdgeBand) && within(v, -kEdgeBand, height + kEdgeBand))
				continue;
			uint8_t want[4] = {0, 0, 0, 0};
			if (inside)
			{
				uint8_t r, g, b;
				ndipicture::colourAt(pattern, u, v, width, height, r, g, b);
				ndipicture::putPixel(want, rgbOrder, r, g, b);
			}
			const uint8_t *px = video.data + static_cast<ptrdiff_t>(y) * video.lineStride + x * 4;
			if (memcmp(px, want, 4) != 0)
				return "pixel " + std::to_string(x) + "," + std::to_string(y) + (inside ? "" : " (margin)") + " is " +
				       pixelText(video, x, y);
		}
	return "";
}

std::string lower(std::string s)
{
	std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return static_cast<char>(tolower(c)); });
	return s;
}

std::string fourCCText(uint32_t f)
{
	char t[5] = {static_cast<char>(f >> 24), static_cast<char>(f >> 16), static_cast<char>(f >> 8),
	             static_cast<char>(f), 0};
	return t;
}

// 64-bit FNV-1a.
uint64_t hashBytes(const uint8_t *p, size_t n)
{
	uint64_t h = 0xcbf29ce484222325ull;
	for (size_t i = 0; i < n; ++i)
		h = (h ^ p[i]) * 0x100000001b3ull;
	return h;
}

// What a frame's stamp said, when it carries one.
struct Stamp
{
	bool present = false;
	uint64_t timeUs = 0;
	uint32_t sequence = 0;
};

// The frames missing by their stamps' sequence numbers (16 bits, which wrap),
// between the first stamped frame received and the last, against the
// transport's count of frames dropped on their way to this program: a frame
// the sender dropped for this receiver, or this receiver's own queue
// dropped, was meant for it and not taken in time; any other missing frame
// never reached the sender.
//
// A source that starts again numbers from 0 again while its clock (the
// stamp's, shared by the host) goes on: its frames are a new run, counted
// from its first stamp received, as at the start. A run ends at a step back
// in the numbers, at the same number with another time, or at a step
// forward through 0 of far more frames than the time since the last stamp
// holds at the run's own pace (the numbers of a run past 2^16 frames wrap).
// The same stamp again is the same frame sent twice: nothing is missing.
class Losses
{
  public:
	void frame(const Stamp &stamp, int64_t droppedHereNow)
	{
		++frames;
		if (!stamp.present)
			return;
		if (stamped > 0 && stamp.sequence == lastSequence && stamp.timeUs == lastTimeUs)
			return;
		if (stamped == 0 || startsRun(stamp))
		{
			if (stamped == 0)
				droppedBefore = droppedHereNow;
			runStart = stamp;
			runSteps = 0;
		}
		else
		{
			uint32_t step = (stamp.sequence - lastSequence) & 0xFFFF;
			missing += step - 1;
			runSteps += step;
		}
		++stamped;
		lastSequence = stamp.sequence;
		lastTimeUs = stamp.timeUs;
		droppedHere = droppedHereNow - droppedBefore;
	}
	// Prints what was lost (a JSON line too with --report).
	void print(bool report) const
	{
		long lostBefore = std::max(0L, missing - droppedHere);
		if (report)
		{
			json_object *o = json_object_new_object();
			json_object_object_add(o, "event", json_object_new_string("losses"));
			json_object_object_add(o, "frames", json_object_new_int64(frames));
			json_object_object_add(o, "stamped", json_object_new_int64(stamped));
			json_object_object_add(o, "missing", json_object_new_int64(missing));
			json_object_object_add(o, "droppedHere", json_object_new_int64(droppedHere));
			json_object_object_add(o, "lostBefore", json_object_new_int64(lostBefore));
			nditool::printLine(o);
		}
		if (stamped > 0)
			printf("Missing %ld of %ld frames by their stamps: %ld dropped here (not taken in time), %ld lost before "
			       "the sender.\n",
			       missing, missing + stamped, droppedHere, lostBefore);
	}

  private:
	// Whether a stamp is the first of a new run (see the head).
	bool startsRun(const Stamp &stamp) const
	{
		uint32_t step = (stamp.sequence - lastSequence) & 0xFFFF;
		if (step == 0 || step > 0x8000)
			return true;
		// Past 2^16 the numbers wrap: a source that started again after a
		// long run takes a step forward through 0 too, of more frames than
		// the time since the last stamp holds at the run's pace (microseconds
		// a step, from its first stamp to the last). A few frames are missing
		// within any pace.
		constexpr uint32_t kFewFrames = 64;
		if (stamp.sequence > lastSequence || step < kFewFrames || runSteps == 0)
			return false;
		int64_t elapsed = ndipicture::stampAge(lastTimeUs, stamp.timeUs);
		int64_t runUs = ndipicture::stampAge(runStart.timeUs, lastTimeUs);
		return static_cast<double>(step) * static_cast<double>(std::max<int64_t>(runUs, 0)) /
		           static_cast<double>(runSteps) >
		       4.0 * static_cast<double>(std::max<int64_t>(elapsed, 0));
	}

	long frames = 0, stamped = 0, missing = 0, droppedHere = 0;
	int64_t droppedBefore = 0;
	uint32_t lastSequence = 0;
	uint64_t lastTimeUs = 0;
	// The run's first stamp, and the steps in numbers since.
	Stamp runStart;
	uint64_t runSteps = 0;
};

// Video frames dropped on their way to this program so far.
int64_t droppedHereSoFar(NDIlib_Receiver receiver)
{
	NDIlib_RecvPerformance dropped = {};
	NDIlib_recv_get_performance(receiver, nullptr, &dropped);
	return dropped.videoFrames;
}

// One JSON line about a received frame (--report).
void printFrame(const NDIlib_VideoFrame &video, long n, bool fourBytes, const Stamp &stamp, int64_t droppedHere,
                const std::vector<Point> &probes, bool hash)
{
	uint64_t now = ndipicture::monotonicMicroseconds();
	json_object *o = json_object_new_object();
	json_object_object_add(o, "event", json_object_new_string("frame"));
	json_object_object_add(o, "n", json_object_new_int64(n));
	json_object_object_add(o, "width", json_object_new_int(video.xres));
	json_object_object_add(o, "height", json_object_new_int(video.yres));
	json_object_object_add(o, "fourcc", json_object_new_string(fourCCText(video.fourCC).c_str()));
	json_object_object_add(o, "atUs", json_object_new_int64(static_cast<int64_t>(now)));
	if (stamp.present)
	{
		json_object_object_add(o, "stampUs", json_object_new_int64(static_cast<int64_t>(stamp.timeUs)));
		json_object_object_add(o, "sequence", json_object_new_int64(stamp.sequence));
		json_object_object_add(o, "ageUs", json_object_new_int64(ndipicture::stampAge(stamp.timeUs, now)));
	}
	json_object_object_add(o, "droppedHere", json_object_new_int64(droppedHere));
	json_object *values = json_object_new_object();
	for (const Point &p : probes)
		if (fourBytes && p.x < video.xres && p.y < video.yres)
			json_object_object_add(values, p.text.c_str(), json_object_new_string(pixelText(video, p.x, p.y).c_str()));
	json_object_object_add(o, "probes", values);
	if (hash)
	{
		int64_t bytes = zelndi::pictureBytes(video.fourCC, video.lineStride, video.yres);
		char text[17];
		snprintf(text, sizeof text, "%016llx",
		         static_cast<unsigned long long>(hashBytes(video.data, static_cast<size_t>(bytes))));
		json_object_object_add(o, "stride", json_object_new_int(video.lineStride));
		json_object_object_add(o, "hash", json_object_new_string(text));
	}
	nditool::printLine(o);
}

} // namespace

int main(int argc, char **argv)
{
	std::string pattern, groups, fourCC, tallyText = "none", metadata, expectMetadata, bandwidthText = "highest";
	long frames = 1, timeoutMs = 5000, width = 0, height = 0, holdMs = 0, sourceWidth = 0, sourceHeight = 0, nth = 1;
	bool wantMetadata = false, report = false, hash = false, wantPattern = false;
	std::vector<Point> points, probes;
	ndipicture::Pattern expectedPattern;
	auto option = [&](const std::string &a, const nditool::OptionValue &value)
	{
		if (a == "--source")
			pattern = value();
		else if (a == "--nth")
			return parseInt(value(), 1, 1024, nth);
		else if (a == "--groups")
			groups = value();
		else if (a == "--frames")
			return parseInt(value(), 0, 1000000, frames);
		else if (a == "--timeout-ms")
			return parseInt(value(), 1, 86400000, timeoutMs);
		else if (a == "--width")
			return parseInt(value(), 1, 16384, width);
		else if (a == "--height")
			return parseInt(value(), 1, 16384, height);
		else if (a == "--fourcc")
			return fourCC = value(), fourCC.size() == 4;
		else if (a == "--expect")
		{
			Point p;
			bool ok = parsePoint(value(), p);
			points.push_back(p);
			return ok;
		}
		else if (a == "--tally")
			return tallyText = value(),
			       tallyText == "program" || tallyText == "preview" || tallyText == "both" || tallyText == "none";
		else if (a == "--metadata")
			metadata = value();
		else if (a == "--expect-metadata")
			expectMetadata = value(), wantMetadata = true;
		else if (a == "--bandwidth")
			return bandwidthText = value(), bandwidthText == "highest" || bandwidthText == "lowest" ||
			                                    bandwidthText == "audio" || bandwidthText == "metadata";
		else if (a == "--hold-ms")
			return parseInt(value(), 0, 600000, holdMs);
		else if (a == "--expect-pattern")
			return wantPattern = ndipicture::parsePattern(value(), expectedPattern);
		else if (a == "--source-size")
			return parseSize(value(), sourceWidth, sourceHeight);
		else if (a == "--probe")
		{
			Point p;
			bool ok = parseProbe(value(), p);
			probes.push_back(p);
			return ok;
		}
		else if (a == "--report")
			report = true;
		else if (a == "--hash")
			hash = true;
		else
			return false;
		return true;
	};
	int status = nditool::readOptions("ndi-test-receiver", argc, argv, usage, option);
	if (status >= 0)
		return status;
	if (pattern.empty())
	{
		usage();
		return 2;
	}
	nditool::endOnRefusedSettings("ndi-test-receiver");
	nditool::watchStopSignals();
	auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
	auto left = [&]() -> uint32_t
	{
		auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
		return static_cast<uint32_t>(std::max<int64_t>(0, ms.count()));
	};

	// The last line. Without a check of the frames, the checks made (a source
	// found, a connection, the frames' count) are no "passed" checks of the
	// frames: what was received is told instead.
	bool framesChecked =
	    frames > 0 && (width || height || !fourCC.empty() || !points.empty() || wantPattern || wantMetadata);
	auto closingLine = [&](long received)
	{
		if (framesChecked)
			printf("%d passed, %d failed\n", passed, failed);
		else
			printf("%ld frame%s received%s; nothing in the frames was checked (no --width, --height, --fourcc, "
			       "--expect, --expect-pattern or --expect-metadata, or --frames 0)\n",
			       received, received == 1 ? "" : "s",
			       failed ? (", " + std::to_string(failed) + " failed").c_str() : "");
	};

	NDIlib_FindCreate findCreate = {true, groups.empty() ? nullptr : groups.c_str(), nullptr};
	NDIlib_Finder finder = NDIlib_find_create_v2(&findCreate);
	std::string name, url;
	while (finder && name.empty() && !nditool::stopRequested)
	{
		uint32_t count = 0;
		const NDIlib_Source *sources = NDIlib_find_get_current_sources(finder, &count);
		long matched = 0;
		for (uint32_t i = 0; i < count && name.empty(); ++i)
			if (fnmatch(lower(pattern).c_str(), lower(sources[i].ndiName).c_str(), 0) == 0 && ++matched == nth)
			{
				name = sources[i].ndiName;
				url = sources[i].urlAddress;
			}
		if (name.empty() && !NDIlib_find_wait_for_sources(finder, std::min<uint32_t>(left(), 100)) && !left())
			break;
	}
	NDIlib_find_destroy(finder);
	check(!name.empty(), "no source matches \"" + pattern + "\"");
	if (name.empty())
	{
		closingLine(0);
		return 1;
	}

	NDIlib_Bandwidth bandwidth = bandwidthText == "lowest"     ? NDIlib_Bandwidth_lowest
	                             : bandwidthText == "audio"    ? NDIlib_Bandwidth_audioOnly
	                             : bandwidthText == "metadata" ? NDIlib_Bandwidth_metadataOnly
	                                                           : NDIlib_Bandwidth_highest;
	NDIlib_RecvCreate recvCreate = {
	    {name.c_str(), url.c_str()}, NDIlib_ColorFormat_BGRX_BGRA, bandwidth, false, "ndi-test-receiver"};
	NDIlib_Receiver receiver = NDIlib_recv_create_v3(&recvCreate);
	check(receiver != nullptr, "couldn't create a receiver");
	if (!receiver)
	{
		closingLine(0);
		return 1;
	}
	bool connected = false, gotMetadata = false;
	long received = 0;
	Losses losses;
	while (left() > 0 && !nditool::stopRequested && (received < frames || (wantMetadata && !gotMetadata) || !connected))
	{
		NDIlib_VideoFrame video;
		NDIlib_MetadataFrame meta;
		NDIlib_FrameType type =
		    NDIlib_recv_capture_v2(receiver, &video, nullptr, &meta, std::min<uint32_t>(left(), 100));
		if (type == NDIlib_FrameType_statusChange && !connected)
		{
			connected = true;
			if (tallyText != "none")
			{
				NDIlib_Tally t = {tallyText == "program" || tallyText == "both",
				                  tallyText == "preview" || tallyText == "both"};
				NDIlib_recv_set_tally(receiver, &t);
			}
			if (!metadata.empty())
			{
				NDIlib_MetadataFrame m = {0, NDIlib_synthesizeTimecode, metadata.data()};
				NDIlib_recv_send_metadata(receiver, &m);
			}
		}
		else if (type == NDIlib_FrameType_metadata)
		{
			if (wantMetadata && std::string(meta.data, static_cast<size_t>(meta.length)) == expectMetadata)
				gotMetadata = true;
			NDIlib_recv_free_metadata(receiver, &meta);
		}
		else if (type == NDIlib_FrameType_video)
		{
			if (received < frames)
			{
				std::string at = "frame " + std::to_string(received + 1) + ": ";
				if (width)
					check(video.xres == width, at + "width " + std::to_string(video.xres));
				if (height)
					check(video.yres == height, at + "height " + std::to_string(video.yres));
				if (!fourCC.empty())
					check(fourCCText(video.fourCC) == fourCC, at + "FourCC " + fourCCText(video.fourCC));
				bool rgbOrder = video.fourCC == NDIlib_FourCC_RGBA || video.fourCC == NDIlib_FourCC_RGBX;
				bool fourBytes = rgbOrder || video.fourCC == NDIlib_FourCC_BGRA || video.fourCC == NDIlib_FourCC_BGRX;
				for (const Point &p : points)
				{
					if (!fourBytes || p.x >= video.xres || p.y >= video.yres)
					{
						check(false, at + "point " + p.text + " can't be read from this frame");
						continue;
					}
					const uint8_t *px = video.data + static_cast<ptrdiff_t>(p.y) * video.lineStride + p.x * 4;
					uint8_t r = rgbOrder ? px[0] : px[2], g = px[1], b = rgbOrder ? px[2] : px[0], alpha = px[3];
					std::string got = pixelText(video, p.x, p.y);
					if (!p.hasAlpha)
						got.resize(6);
					check(r == p.r && g == p.g && b == p.b && (!p.hasAlpha || alpha == p.a),
					      at + "point " + p.text + " is " + got);
				}
				if (wantPattern)
				{
					ndipicture::Content picture = {0, 0, video.xres, video.yres};
					if (sourceWidth)
						picture = ndipicture::fittedContent(sourceWidth, sourceHeight, video.xres, video.yres);
					std::string difference =
					    fourBytes ? firstDifference(video, expectedPattern, picture) : "not four bytes a pixel";
					check(difference.empty(), at + "not the pattern: " + difference);
				}
			}
			bool fourBytes = video.fourCC == NDIlib_FourCC_RGBA || video.fourCC == NDIlib_FourCC_RGBX ||
			                 video.fourCC == NDIlib_FourCC_BGRA || video.fourCC == NDIlib_FourCC_BGRX;
			Stamp stamp;
			stamp.present = fourBytes && ndipicture::readStamp(video.data, video.lineStride, video.xres, video.yres,
			                                                   stamp.timeUs, stamp.sequence);
			int64_t droppedHere = droppedHereSoFar(receiver);
			losses.frame(stamp, droppedHere);
			if (report)
				printFrame(video, received + 1, fourBytes, stamp, droppedHere, probes, hash);
			++received;
			NDIlib_recv_free_video_v2(receiver, &video);
		}
	}
	check(connected, "never connected to " + name);
	check(received >= frames, "received " + std::to_string(received) + " of " + std::to_string(frames) + " frames");
	if (wantMetadata)
		check(gotMetadata, "metadata \"" + expectMetadata + "\" never arrived");
	if (holdMs > 0)
		std::this_thread::sleep_for(std::chrono::milliseconds(holdMs));
	NDIlib_recv_destroy(receiver);
	losses.print(report);
	closingLine(received);
	return failed == 0 ? 0 : 1;
}
