// ndi-test-receiver: finds an NDI source by a wildcard on its full name,
// receives frames and checks them; sends tally or metadata back. Prints one
// line per failed check and ends with "N passed, M failed"; the exit status is
// 0 only when nothing failed (2 for a bad command line).
#include "ZelNdiLib.h"

#include <algorithm>
#include <cerrno>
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
	uint8_t r, g, b;
	std::string text;
};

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
	fprintf(stderr, "usage: ndi-test-receiver --source PATTERN [--groups G] [--frames N] [--timeout-ms T]\n"
	                "                         [--width W] [--height H] [--fourcc XXXX] [--expect X,Y=RRGGBB]...\n"
	                "                         [--tally program|preview|both|none] [--metadata TEXT]\n"
	                "                         [--expect-metadata TEXT] [--bandwidth highest|lowest|audio|metadata]\n"
	                "                         [--hold-ms MS]\n"
	                "PATTERN is a shell wildcard matched case-insensitively against the full name \"HOST (name)\".\n");
}

bool parseInt(const char *text, long low, long high, long &out)
{
	char *end;
	errno = 0;
	long v = strtol(text, &end, 10);
	if (errno || end == text || *end || v < low || v > high)
		return false;
	out = v;
	return true;
}

bool parsePoint(const std::string &text, Point &p)
{
	unsigned x, y, rgb;
	char tail;
	if (sscanf(text.c_str(), "%u,%u=%6x%c", &x, &y, &rgb, &tail) != 3 || text.size() != text.find('=') + 7)
		return false;
	p = {static_cast<int>(x),
	     static_cast<int>(y),
	     static_cast<uint8_t>(rgb >> 16),
	     static_cast<uint8_t>(rgb >> 8),
	     static_cast<uint8_t>(rgb),
	     text};
	return true;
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

} // namespace

int main(int argc, char **argv)
{
	std::string pattern, groups, fourCC, tallyText = "none", metadata, expectMetadata, bandwidthText = "highest";
	long frames = 1, timeoutMs = 5000, width = 0, height = 0, holdMs = 0;
	bool wantMetadata = false;
	std::vector<Point> points;
	for (int i = 1; i < argc; ++i)
	{
		std::string a = argv[i];
		auto value = [&]() -> const char *
		{
			if (i + 1 >= argc)
			{
				fprintf(stderr, "ndi-test-receiver: %s needs a value\n", a.c_str());
				exit(2);
			}
			return argv[++i];
		};
		bool ok = true;
		if (a == "--source")
			pattern = value();
		else if (a == "--groups")
			groups = value();
		else if (a == "--frames")
			ok = parseInt(value(), 0, 1000000, frames);
		else if (a == "--timeout-ms")
			ok = parseInt(value(), 1, 600000, timeoutMs);
		else if (a == "--width")
			ok = parseInt(value(), 1, 16384, width);
		else if (a == "--height")
			ok = parseInt(value(), 1, 16384, height);
		else if (a == "--fourcc")
			fourCC = value(), ok = fourCC.size() == 4;
		else if (a == "--expect")
		{
			Point p;
			ok = parsePoint(value(), p);
			points.push_back(p);
		}
		else if (a == "--tally")
			tallyText = value(),
			ok = tallyText == "program" || tallyText == "preview" || tallyText == "both" || tallyText == "none";
		else if (a == "--metadata")
			metadata = value();
		else if (a == "--expect-metadata")
			expectMetadata = value(), wantMetadata = true;
		else if (a == "--bandwidth")
			bandwidthText = value(), ok = bandwidthText == "highest" || bandwidthText == "lowest" ||
			                              bandwidthText == "audio" || bandwidthText == "metadata";
		else if (a == "--hold-ms")
			ok = parseInt(value(), 0, 600000, holdMs);
		else if (a == "--help" || a == "-h")
		{
			usage();
			return 0;
		}
		else
			ok = false;
		if (!ok)
		{
			fprintf(stderr, "ndi-test-receiver: bad argument near \"%s\"\n", argv[i]);
			usage();
			return 2;
		}
	}
	if (pattern.empty())
	{
		usage();
		return 2;
	}
	auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
	auto left = [&]() -> uint32_t
	{
		auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
		return static_cast<uint32_t>(std::max<int64_t>(0, ms.count()));
	};

	NDIlib_FindCreate findCreate = {true, groups.empty() ? nullptr : groups.c_str(), nullptr};
	NDIlib_Finder finder = NDIlib_find_create_v2(&findCreate);
	std::string name, url;
	while (finder && name.empty())
	{
		uint32_t count = 0;
		const NDIlib_Source *sources = NDIlib_find_get_current_sources(finder, &count);
		for (uint32_t i = 0; i < count && name.empty(); ++i)
			if (fnmatch(lower(pattern).c_str(), lower(sources[i].ndiName).c_str(), 0) == 0)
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
		printf("%d passed, %d failed\n", passed, failed);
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
		printf("%d passed, %d failed\n", passed, failed);
		return 1;
	}
	bool connected = false, gotMetadata = false;
	long received = 0;
	while (left() > 0 && (received < frames || (wantMetadata && !gotMetadata) || !connected))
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
					uint8_t r = rgbOrder ? px[0] : px[2], g = px[1], b = rgbOrder ? px[2] : px[0];
					char got[8];
					snprintf(got, sizeof got, "%02X%02X%02X", r, g, b);
					check(r == p.r && g == p.g && b == p.b, at + "point " + p.text + " is " + got);
				}
			}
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
	printf("%d passed, %d failed\n", passed, failed);
	return failed == 0 ? 0 : 1;
}
