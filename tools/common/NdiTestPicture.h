// The test pictures of ndi-test-source and how a receiver checks them, shared
// by the test source, the test receiver and the relay benchmark.
//
// Patterns, at any size (rows counted from the top):
//   quad         top left red, top right green, bottom left blue, bottom right white
//   split        top half red, bottom half blue
//   solid=RRGGBB one colour
//
// A stamp carries the send time and a sequence number inside the picture, so
// that they survive a relay that scales the picture and sends it again under
// its own timing. It is a strip across the top sixteenth of the picture cut
// into 64 blocks, each black (0) or white (1):
//   block 0..1    sync: white, black
//   block 2..47   send time, CLOCK_MONOTONIC microseconds modulo 2^46, lowest bit first
//   block 48..63  sequence number modulo 2^16, lowest bit first
// Blocks are at least 10 pixels wide in a 640-pixel picture, so a bilinear
// scale by any factor above 1 leaves each block's centre exact. A reader finds
// the picture inside transparent margins (letter- or pillarbox) by its alpha
// and reads each block at its centre.
//
// No I/O here: the callers own the buffers.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <string>

namespace ndipicture
{

struct Pattern
{
	enum Kind
	{
		Quad,
		Split,
		Solid,
	} kind = Quad;
	uint8_t r = 0, g = 0, b = 0; // Solid's colour
};

// "quad", "split" or "solid=RRGGBB"; false for anything else.
inline bool parsePattern(const std::string &text, Pattern &out)
{
	if (text == "quad")
		out = {Pattern::Quad};
	else if (text == "split")
		out = {Pattern::Split};
	else if (text.rfind("solid=", 0) == 0 && text.size() == 12)
	{
		char *end;
		unsigned long rgb = strtoul(text.c_str() + 6, &end, 16);
		if (*end)
			return false;
		out = {Pattern::Solid, static_cast<uint8_t>(rgb >> 16), static_cast<uint8_t>(rgb >> 8),
		       static_cast<uint8_t>(rgb)};
	}
	else
		return false;
	return true;
}

// The colour of pixel (x, y) of a width x height picture of the pattern.
inline void colourAt(const Pattern &p, long x, long y, long width, long height, uint8_t &r, uint8_t &g, uint8_t &b)
{
	bool top = y < height / 2, left = x < width / 2;
	r = g = b = 0;
	switch (p.kind)
	{
	case Pattern::Quad:
		r = top ? (left ? 255 : 0) : (left ? 0 : 255);
		g = top ? (left ? 0 : 255) : (left ? 0 : 255);
		b = top ? 0 : 255;
		return;
	case Pattern::Split:
		r = top ? 255 : 0, g = 0, b = top ? 0 : 255;
		return;
	case Pattern::Solid:
		r = p.r, g = p.g, b = p.b;
		return;
	}
}

// One four-byte pixel in BGRA/BGRX order, or RGBA/RGBX when rgbOrder.
inline void putPixel(uint8_t *px, bool rgbOrder, uint8_t r, uint8_t g, uint8_t b, uint8_t a = 255)
{
	px[0] = rgbOrder ? r : b, px[1] = g, px[2] = rgbOrder ? b : r, px[3] = a;
}

inline uint64_t monotonicMicroseconds()
{
	timespec t;
	clock_gettime(CLOCK_MONOTONIC, &t);
	return static_cast<uint64_t>(t.tv_sec) * 1000000u + static_cast<uint64_t>(t.tv_nsec) / 1000u;
}

constexpr int kStampBlocks = 64;
constexpr int kStampTimeBits = 46;
constexpr uint64_t kStampTimeMask = (uint64_t(1) << kStampTimeBits) - 1;

inline long stampHeight(long height)
{
	return height / 16 > 0 ? height / 16 : 1;
}

// Writes the stamp into the top strip of a four-byte picture (rows from the
// top at `stride` bytes apart).
inline void writeStamp(uint8_t *pixels, long stride, long width, long height, bool rgbOrder, uint64_t timeUs,
                       uint32_t sequence)
{
	uint64_t bits = 1u | (timeUs & kStampTimeMask) << 2 | static_cast<uint64_t>(sequence & 0xFFFF) << 48;
	long strip = stampHeight(height);
	for (long y = 0; y < strip; ++y)
	{
		uint8_t *row = pixels + y * stride;
		for (long x = 0; x < width; ++x)
		{
			uint8_t v = (bits >> (x * kStampBlocks / width) & 1) ? 255 : 0;
			putPixel(row + x * 4, rgbOrder, v, v, v);
		}
	}
}

// Where the picture lies in a frame that may have transparent margins.
struct Content
{
	long left, top, width, height;
};

// Where a w0 x h0 picture lies once fitted into a width x height frame: the
// largest size of its aspect that fits, centred, its edges rounded to whole
// pixels (the scaled picture's edge pixels are only partly covered).
inline Content fittedContent(long w0, long h0, long width, long height)
{
	double scale = std::min(static_cast<double>(width) / static_cast<double>(w0),
	                        static_cast<double>(height) / static_cast<double>(h0));
	double w = static_cast<double>(w0) * scale, h = static_cast<double>(h0) * scale;
	long left = std::lround((static_cast<double>(width) - w) / 2),
	     top = std::lround((static_cast<double>(height) - h) / 2);
	long right = std::lround((static_cast<double>(width) + w) / 2),
	     bottom = std::lround((static_cast<double>(height) + h) / 2);
	return {left, top, right - left, bottom - top};
}

// Finds the opaque part along the middle row and column; false when the frame
// is transparent there.
inline bool findContent(const uint8_t *pixels, long stride, long width, long height, Content &out)
{
	auto alpha = [&](long x, long y) { return pixels[y * stride + x * 4 + 3]; };
	long midY = height / 2, left = 0, right = width - 1;
	while (left < width && alpha(left, midY) == 0)
		++left;
	while (right > left && alpha(right, midY) == 0)
		--right;
	if (left >= width)
		return false;
	long midX = (left + right) / 2, top = 0, bottom = height - 1;
	while (top < height && alpha(midX, top) == 0)
		++top;
	while (bottom > top && alpha(midX, bottom) == 0)
		--bottom;
	out = {left, top, right - left + 1, bottom - top + 1};
	return true;
}

// Reads the stamp of a four-byte frame; false when there is none (the sync
// blocks are wrong or the picture can't be found).
inline bool readStamp(const uint8_t *pixels, long stride, long width, long height, uint64_t &timeUs, uint32_t &sequence)
{
	Content c;
	if (!findContent(pixels, stride, width, height, c) || c.width < kStampBlocks)
		return false;
	long y = c.top + stampHeight(c.height) / 2;
	uint64_t bits = 0;
	for (int i = 0; i < kStampBlocks; ++i)
	{
		long x = c.left + (2 * i + 1) * c.width / (2 * kStampBlocks);
		if (pixels[y * stride + x * 4 + 1] > 127) // green is the same in either byte order
			bits |= uint64_t(1) << i;
	}
	if ((bits & 3) != 1)
		return false;
	timeUs = bits >> 2 & kStampTimeMask;
	sequence = static_cast<uint32_t>(bits >> 48);
	return true;
}

// How long ago a stamp's time was, in microseconds (its 46 bits wrap).
inline int64_t stampAge(uint64_t stampUs, uint64_t nowUs)
{
	uint64_t age = (nowUs - stampUs) & kStampTimeMask;
	return age > kStampTimeMask / 2 ? -static_cast<int64_t>(kStampTimeMask + 1 - age) : static_cast<int64_t>(age);
}

} // namespace ndipicture
