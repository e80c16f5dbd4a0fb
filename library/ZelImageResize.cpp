// Image resize on the GPU (one render) or, for images that hold their BGRA
// pixels in CPU memory, on the CPU.
//
// Both roads share one layout: the output size, and the scale and offset that
// map an output position (0 to 1) to the source, uv = (position - offset) *
// scale, transparent where uv leaves 0 to 1. On the CPU that is the source
// filtered (bilinear, each output pixel from the source positions GL would
// sample), transparent where the layout leaves the picture, in one pass down
// the output that reads each source row once and writes each output row once
// (scaleRows). Its kernels use AVX2 where the processor has it; the plain
// road (SSE2 and libyuv) gives the same bits.
#include "ZelImageResize.h"

#include "ZelImageRenderer.h"

#include "ZelHeap.h"
#include "ZelLog.h"

#include <libyuv/planar_functions.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <new>
#include <cstring>
#include <string>
#include <vector>

#if defined(__x86_64__)
#include <immintrin.h>
#endif

namespace
{
// The resize program: the sampled source where uv is within it, transparent
// elsewhere; the texture's declarations and sampling differ between 2D and
// rectangle textures.
std::string resizeFragment(const char *declarations, const char *sample)
{
	return std::string("#version 120\n"
	                   "\n"
	                   "#include \"ZelGlslAlpha.glsl\" \n") +
	       declarations +
	       "uniform vec2 scale;\n"
	       "uniform vec2 offset;\n"
	       "varying vec2 fragmentTextureCoordinate;\n"
	       "void main()\n"
	       "{\n"
	       "\tvec2 uv = (fragmentTextureCoordinate - offset) * scale;\n"
	       "\tif (uv.x < 0. || uv.x > 1. || uv.y < 0. || uv.y > 1.)\n"
	       "\t\tgl_FragColor = vec4(0.);\n"
	       "\telse\n"
	       "\t\tgl_FragColor = " +
	       sample + ";\n}\n";
}

struct Layout
{
	unsigned long width, height;
	float scaleX, scaleY, offsetX, offsetY;
};

// The output size and the mapping of output positions to the source.
Layout layoutFor(ZelSizingMode mode, unsigned long w0, unsigned long h0, unsigned long width, unsigned long height)
{
	Layout l{width, height, 1, 1, 0, 0};
	if (mode == ZelSizingMode_Proportional)
	{
		// Only shrinks, keeping the aspect ratio (single-precision, truncated).
		unsigned long W = w0, H = h0;
		if (w0 > width)
		{
			H = (unsigned long)((float)h0 * ((float)width / (float)w0));
			W = width;
		}
		if (H > height)
		{
			W = (unsigned long)((float)W * ((float)height / (float)H));
			H = height;
		}
		l.width = std::max(W, 1ul);
		l.height = std::max(H, 1ul);
		return l;
	}
	float W = (float)l.width, H = (float)l.height;
	float rx = W / (float)w0, ry = H / (float)h0;
	bool matchWidth; // the source's scaled width is the output's; its height s
	if (mode == ZelSizingMode_Fill)
		matchWidth = rx > ry;
	else if (mode == ZelSizingMode_Fit)
		matchWidth = ry > rx && H > rx * (float)h0;
	else
		return l;
	if (matchWidth)
	{
		float s = rx * (float)h0;
		l.scaleY = H / s;
		l.offsetY = (H - s) * 0.5f / H;
	}
	else
	{
		float s = (float)w0 * ry;
		l.scaleX = W / s;
		l.offsetX = (W - s) * 0.5f / W;
	}
	return l;
}

// One output column of the CPU road: the two source pixels it blends and
// their weights in 256ths, as four 16-bit lanes each (first pixel, second).
struct alignas(16) ColumnTap
{
	uint16_t weights[8];
	uint32_t first;
};

// Eight output columns filtered from one load of source pixels (see
// filterAndBlendAvx2), in one of two forms. Lanes: columns 0 to 3 take their
// pixel pairs from the four pixels at start[0], columns 4 to 7 from the four
// at start[1], gathered by byte shuffles within each half of the register
// (an enlargement by 1.5 or more). Window: all eight from the eight pixels at
// start[0], gathered by two permutes (an enlargement by less, or a slight
// reduction). Either way each column's weights are a byte pair (256 - w, w)
// with w from 1 to 255: a column that takes one pixel whole (w 0 or 256)
// takes it twice, half and half, which gives the same value.
struct alignas(32) ColumnGroup
{
	union
	{
		// Per source byte of each column pair (first, second), columns 0, 1
		// | 4, 5 then 2, 3 | 6, 7: which byte of its half's four pixels.
		uint8_t shuffles[2][32];
		struct
		{
			int32_t firsts[8];  // each column's first pixel, from start[0]
			int32_t seconds[8]; // its second pixel
		} window;
	};
	uint8_t weights[2][32]; // per channel (256 - w, w): columns 0, 1 | 4, 5, then 2, 3 | 6, 7
	uint32_t start[2];
};

// Where output positions 0..count-1 fall in a source of `size` pixels: the
// source pixel centres around uv * size, clamped to its edges like a texture
// sampled linearly, as GL would sample them. A position exactly on the
// picture's far edge is outside it, so the picture covers just its scaled
// size where its edges fall on pixel centres (GL decides those by rounding).
template <typename Tap> void mapPositions(unsigned long count, float offset, float scale, unsigned long size, Tap tap)
{
	for (unsigned long i = 0; i < count; ++i)
	{
		float uv = (((float)i + 0.5f) / (float)count - offset) * scale;
		if (uv < 0 || uv >= 1)
		{
			tap(i, false, 0ul, 0u);
			continue;
		}
		float u = std::clamp(uv * (float)size - 0.5f, 0.f, (float)(size - 1));
		auto first = (unsigned long)u;
		auto weight = (unsigned int)lroundf((u - (float)first) * 256);
		if (weight >= 256)
		{
			++first;
			weight = 0;
		}
		if (first + 1 >= size && size >= 2)
		{
			first = size - 2; // the last pixel, as the second of a pair that stays in the row
			weight = 256;
		}
		tap(i, true, std::min(first, size - 1), weight);
	}
}

// The blend of two pixels by weight w in 256ths: (a (256 - w) + b w + 128) /
// 256 per channel, exact for equal pixels; w 128 is the rounded-up mean.
inline uint32_t blendPixels(uint32_t a, uint32_t b, uint32_t w)
{
	uint32_t v = 256 - w;
	uint32_t evens = ((a & 0xff00ff) * v + (b & 0xff00ff) * w + 0x800080) >> 8 & 0xff00ff;
	uint32_t odds = (((a >> 8) & 0xff00ff) * v + ((b >> 8) & 0xff00ff) * w + 0x800080) & 0xff00ff00;
	return evens | odds;
}

// The rounded-up mean of each channel's 2x2 pixels, across then down (the
// bilinear blend at half weights to the last bit).
inline uint32_t boxPixel(const uint32_t *top, const uint32_t *bottom)
{
	auto mean = [](uint32_t a, uint32_t b) { return (a | b) - (((a ^ b) >> 1) & 0x7f7f7f7f); };
	return mean(mean(top[0], top[1]), mean(bottom[0], bottom[1]));
}

// Blends each output column's two source pixels (blendPixels). Columns
// [begin, end), all within the picture; `source` has at least two pixels.
// Returns where it stopped (whole groups of its width only).
using RowFilter = unsigned long (*)(const uint32_t *source, uint32_t *row, const ColumnTap *taps, unsigned long begin,
                                    unsigned long end);

unsigned long filterColumnsScalar(const uint32_t *source, uint32_t *row, const ColumnTap *taps, unsigned long begin,
                                  unsigned long end)
{
	for (unsigned long i = begin; i < end; ++i)
		row[i] = blendPixels(source[taps[i].first], source[taps[i].first + 1], taps[i].weights[4]);
	return end;
}

#if defined(__x86_64__)
// Two columns at a time: each column's pixel pair widened to 16 bits and
// multiplied by its weights, the two halves added.
unsigned long filterColumnsSse2(const uint32_t *source, uint32_t *row, const ColumnTap *taps, unsigned long begin,
                                unsigned long end)
{
	const __m128i zero = _mm_setzero_si128(), half = _mm_set1_epi16(128);
	unsigned long i = begin;
	for (; i + 2 <= end; i += 2)
	{
		const ColumnTap &t0 = taps[i], &t1 = taps[i + 1];
		__m128i pairs = _mm_unpacklo_epi64(_mm_loadl_epi64((const __m128i *)(source + t0.first)),
		                                   _mm_loadl_epi64((const __m128i *)(source + t1.first)));
		__m128i first = _mm_mullo_epi16(_mm_unpacklo_epi8(pairs, zero), _mm_load_si128((const __m128i *)t0.weights));
		__m128i second = _mm_mullo_epi16(_mm_unpackhi_epi8(pairs, zero), _mm_load_si128((const __m128i *)t1.weights));
		__m128i sums = _mm_add_epi16(_mm_unpacklo_epi64(first, second), _mm_unpackhi_epi64(first, second));
		sums = _mm_srli_epi16(_mm_add_epi16(sums, half), 8);
		_mm_storel_epi64((__m128i *)(row + i), _mm_packus_epi16(sums, sums));
	}
	return i;
}

// The same, four columns at a time.
__attribute__((target("avx2"))) inline __m128i pixelPairs(const uint32_t *source, const ColumnTap &a,
                                                          const ColumnTap &b)
{
	return _mm_unpacklo_epi64(_mm_loadl_epi64((const __m128i *)(source + a.first)),
	                          _mm_loadl_epi64((const __m128i *)(source + b.first)));
}

__attribute__((target("avx2"))) inline __m256i weightPairs(const ColumnTap &a, const ColumnTap &b)
{
	return _mm256_set_m128i(_mm_load_si128((const __m128i *)b.weights), _mm_load_si128((const __m128i *)a.weights));
}

__attribute__((target("avx2"))) unsigned long
filterColumnsAvx2(const uint32_t *source, uint32_t *row, const ColumnTap *taps, unsigned long begin, unsigned long end)
{
	const __m256i zero = _mm256_setzero_si256(), half = _mm256_set1_epi16(128);
	unsigned long i = begin;
	for (; i + 4 <= end; i += 4)
	{
		const ColumnTap *t = taps + i;
		__m256i bytes = _mm256_set_m128i(pixelPairs(source, t[2], t[3]), pixelPairs(source, t[0], t[1]));
		__m256i first = _mm256_mullo_epi16(_mm256_unpacklo_epi8(bytes, zero), weightPairs(t[0], t[2]));
		__m256i second = _mm256_mullo_epi16(_mm256_unpackhi_epi8(bytes, zero), weightPairs(t[1], t[3]));
		__m256i sums = _mm256_add_epi16(_mm256_unpacklo_epi64(first, second), _mm256_unpackhi_epi64(first, second));
		sums = _mm256_srli_epi16(_mm256_add_epi16(sums, half), 8);
		__m256i packed = _mm256_permute4x64_epi64(_mm256_packus_epi16(sums, sums), 0x08);
		_mm_storeu_si128((__m128i *)(row + i), _mm256_castsi256_si128(packed));
	}
	return i;
}
#endif

// The vectorised road keeps its filtered rows with every byte's top bit
// flipped (the value less 128, as a signed byte), the form the multiply-adds
// take, so that neither pass spends an instruction on the change.
const uint32_t biasWord = 0x80808080;

#if defined(__x86_64__)
// One group's source pixels, biased, as pairs per channel (first, second) of
// columns 0, 1 | 4, 5 (`low`) and 2, 3 | 6, 7 (`high`).
template <bool Lanes> struct GroupPairs;

template <> struct GroupPairs<true>
{
	__m256i shuffles[2];
	__attribute__((target("avx2"))) explicit GroupPairs(const ColumnGroup &group)
	    : shuffles{_mm256_load_si256((const __m256i *)group.shuffles[0]),
	               _mm256_load_si256((const __m256i *)group.shuffles[1])}
	{
	}
	__attribute__((target("avx2"))) void read(const uint32_t *source, const ColumnGroup &group, __m256i &low,
	                                          __m256i &high) const
	{
		__m256i window =
		    _mm256_inserti128_si256(_mm256_castsi128_si256(_mm_loadu_si128((const __m128i *)(source + group.start[0]))),
		                            _mm_loadu_si128((const __m128i *)(source + group.start[1])), 1);
		window = _mm256_xor_si256(window, _mm256_set1_epi8((char)0x80));
		low = _mm256_shuffle_epi8(window, shuffles[0]);
		high = _mm256_shuffle_epi8(window, shuffles[1]);
	}
};

template <> struct GroupPairs<false>
{
	__m256i firsts, seconds;
	__attribute__((target("avx2"))) explicit GroupPairs(const ColumnGroup &group)
	    : firsts(_mm256_load_si256((const __m256i *)group.window.firsts)),
	      seconds(_mm256_load_si256((const __m256i *)group.window.seconds))
	{
	}
	__attribute__((target("avx2"))) void read(const uint32_t *source, const ColumnGroup &group, __m256i &low,
	                                          __m256i &high) const
	{
		__m256i window = _mm256_xor_si256(_mm256_loadu_si256((const __m256i *)(source + group.start[0])),
		                                  _mm256_set1_epi8((char)0x80));
		__m256i a = _mm256_permutevar8x32_epi32(window, firsts), b = _mm256_permutevar8x32_epi32(window, seconds);
		low = _mm256_unpacklo_epi8(a, b);
		high = _mm256_unpackhi_epi8(a, b);
	}
};

// Per channel (a - 128) (256 - w) + (b - 128) w = a (256 - w) + b w - 32768
// in one multiply-add (exact in 16 bits); a rounding multiply by 128 adds 128
// and shifts down by 8, which leaves the blend less 128: the halves pack back
// into column order, biased.
__attribute__((target("avx2"))) inline __m256i blendPairs(__m256i low, __m256i high, __m256i lowWeights,
                                                          __m256i highWeights)
{
	const __m256i rounding = _mm256_set1_epi16(128);
	low = _mm256_mulhrs_epi16(_mm256_maddubs_epi16(lowWeights, low), rounding);
	high = _mm256_mulhrs_epi16(_mm256_maddubs_epi16(highWeights, high), rounding);
	return _mm256_packs_epi16(low, high);
}

// Eight output pixels from eight of each of two biased filtered rows (`x` and
// `y` interleaved per channel: `low` and `high` as GroupPairs), unbiased.
__attribute__((target("avx2"))) inline __m256i blendRowPixels(__m256i low, __m256i high, __m256i weights)
{
	return _mm256_xor_si256(blendPairs(low, high, weights, weights), _mm256_set1_epi8((char)0x80));
}

// How an output row is made from the filtered rows `a` and `b` below.
enum class RowBlend
{
	First,       // a as it is
	Mean,        // the rounded-up mean of a and b
	Weighted,    // a and b blended by f
	TwoWeighted, // the same, and a second output row by f2
};

template <bool Stream> __attribute__((target("avx2"))) inline void put(uint32_t *at, __m256i pixels)
{
	if (Stream)
		_mm256_stream_si256((__m256i *)at, pixels);
	else
		_mm256_storeu_si256((__m256i *)at, pixels);
}

// One group of eight columns (ColumnGroup) filtered from a source row, biased.
template <bool Lanes>
__attribute__((target("avx2"))) inline __m256i filterGroup(const uint32_t *source, const ColumnGroup &group)
{
	__m256i low, high;
	GroupPairs<Lanes>(group).read(source, group, low, high);
	return blendPairs(low, high, _mm256_load_si256((const __m256i *)group.weights[0]),
	                  _mm256_load_si256((const __m256i *)group.weights[1]));
}

// Source rows to filter across in a pass (FreshRows::count of them, at
// most two): each from `sources` into `rows`.
struct FreshRows
{
	int count = 0;
	const uint32_t *sources[2] = {nullptr, nullptr};
	uint32_t *rows[2] = {nullptr, nullptr};
	// The source rows to be read next (NULL for none), fetched into the cache
	// as the groups go.
	const uint32_t *ahead[2] = {nullptr, nullptr};
};

// The plan's groups of eight columns (all in one form) in one pass: each
// group of the fresh rows filtered from their source rows (two with one read
// of the group's shuffles and weights), then the group of an output row, or
// two, blended from the filtered rows `a` and `b` (which may be fresh ones),
// so that reading the source, the arithmetic and writing the output go on
// together. The rows' pointers at the first group's column; the output
// streamed past the caches where it is 32-byte aligned (`out2` with it).
template <bool Lanes, int Fresh, RowBlend Mode, bool Stream>
__attribute__((target("avx2"))) void filterAndBlendAvx2(const ColumnGroup *groups, unsigned long count,
                                                        const FreshRows &fresh, const uint32_t *a, const uint32_t *b,
                                                        uint32_t *out, uint32_t *out2, unsigned int f, unsigned int f2)
{
	const __m256i bias = _mm256_set1_epi8((char)0x80);
	const __m256i weights = _mm256_set1_epi16((short)((256 - f) | f << 8));
	const __m256i weights2 = _mm256_set1_epi16((short)((256 - f2) | f2 << 8));
	const uint32_t *source0 = fresh.sources[0], *source1 = fresh.sources[1];
	uint32_t *row0 = fresh.rows[0], *row1 = fresh.rows[1];
	for (unsigned long g = 0; g < count; ++g)
	{
		unsigned long at = g * 8;
		if (Fresh > 0)
		{
			const ColumnGroup &group = groups[g];
			if (fresh.ahead[0])
				_mm_prefetch((const char *)(fresh.ahead[0] + group.start[1]), _MM_HINT_T0);
			if (fresh.ahead[1])
				_mm_prefetch((const char *)(fresh.ahead[1] + group.start[1]), _MM_HINT_T0);
			GroupPairs<Lanes> pairs(group);
			__m256i lowWeights = _mm256_load_si256((const __m256i *)group.weights[0]);
			__m256i highWeights = _mm256_load_si256((const __m256i *)group.weights[1]);
			__m256i low, high, low1, high1;
			pairs.read(source0, group, low, high);
			if (Fresh > 1)
				pairs.read(source1, group, low1, high1);
			_mm256_storeu_si256((__m256i *)(row0 + at), blendPairs(low, high, lowWeights, highWeights));
			if (Fresh > 1)
				_mm256_storeu_si256((__m256i *)(row1 + at), blendPairs(low1, high1, lowWeights, highWeights));
		}
		// Read back at once from the stores just made where a row is fresh.
		__m256i x = _mm256_loadu_si256((const __m256i *)(a + at));
		if (Mode == RowBlend::First)
			put<Stream>(out + at, _mm256_xor_si256(x, bias));
		else
		{
			__m256i y = _mm256_loadu_si256((const __m256i *)(b + at));
			if (Mode == RowBlend::Mean)
				put<Stream>(out + at, _mm256_avg_epu8(_mm256_xor_si256(x, bias), _mm256_xor_si256(y, bias)));
			else
			{
				__m256i low = _mm256_unpacklo_epi8(x, y), high = _mm256_unpackhi_epi8(x, y);
				put<Stream>(out + at, blendRowPixels(low, high, weights));
				if (Mode == RowBlend::TwoWeighted)
					put<Stream>(out2 + at, blendRowPixels(low, high, weights2));
			}
		}
	}
}

using Kernel = void (*)(const ColumnGroup *groups, unsigned long count, const FreshRows &fresh, const uint32_t *a,
                        const uint32_t *b, uint32_t *out, uint32_t *out2, unsigned int f, unsigned int f2);

template <RowBlend Mode> Kernel kernelFor(bool lanes, int fresh, bool stream)
{
	static const Kernel kernels[2][3][2] = {
	    {{filterAndBlendAvx2<false, 0, Mode, false>, filterAndBlendAvx2<false, 0, Mode, true>},
	     {filterAndBlendAvx2<false, 1, Mode, false>, filterAndBlendAvx2<false, 1, Mode, true>},
	     {filterAndBlendAvx2<false, 2, Mode, false>, filterAndBlendAvx2<false, 2, Mode, true>}},
	    {{filterAndBlendAvx2<true, 0, Mode, false>, filterAndBlendAvx2<true, 0, Mode, true>},
	     {filterAndBlendAvx2<true, 1, Mode, false>, filterAndBlendAvx2<true, 1, Mode, true>},
	     {filterAndBlendAvx2<true, 2, Mode, false>, filterAndBlendAvx2<true, 2, Mode, true>}},
	};
	return kernels[lanes][fresh][stream];
}

// The kernel for a blend, its groups' form, the number of fresh rows (0
// when it only blends), and whether its output is aligned to be streamed.
Kernel kernelFor(RowBlend mode, bool lanes, int fresh, bool stream)
{
	switch (mode)
	{
	case RowBlend::First:
		return kernelFor<RowBlend::First>(lanes, fresh, stream);
	case RowBlend::Mean:
		return kernelFor<RowBlend::Mean>(lanes, fresh, stream);
	case RowBlend::Weighted:
		return kernelFor<RowBlend::Weighted>(lanes, fresh, stream);
	case RowBlend::TwoWeighted:
		break;
	}
	return kernelFor<RowBlend::TwoWeighted>(lanes, fresh, stream);
}

// Columns [0, width) of an output row made transparent, streamed as
// blendColumnsAvx2. (The C library's memset slowed the rows it was called
// for by a sixth, even for no bytes, where it takes its AVX-512 form.)
__attribute__((target("avx2"))) void clearColumnsAvx2(uint32_t *out, unsigned long width)
{
	unsigned long x = 0;
	for (; x < width && (uintptr_t)(out + x) % 32 != 0; ++x)
		out[x] = 0;
	for (; x + 8 <= width; x += 8)
		_mm256_stream_si256((__m256i *)(out + x), _mm256_setzero_si256());
	for (; x < width; ++x)
		out[x] = 0;
}

// Columns [0, width) of an output row (or two) blended from two biased
// filtered rows, streamed from the first 32-byte boundary of `out` (`out2`
// as far from one); the pixels before it and after the last whole group
// one by one.
void blendColumnsAvx2(RowBlend mode, const uint32_t *a, const uint32_t *b, uint32_t *out, uint32_t *out2,
                      unsigned long width, unsigned int f, unsigned int f2)
{
	auto onePixel = [&](unsigned long x)
	{
		out[x] = blendPixels(a[x] ^ biasWord, b[x] ^ biasWord, f);
		if (out2)
			out2[x] = blendPixels(a[x] ^ biasWord, b[x] ^ biasWord, f2);
	};
	if (width == 0)
		return;
	unsigned long x = 0;
	for (; x < width && (uintptr_t)(out + x) % 32 != 0; ++x)
		onePixel(x);
	unsigned long groups = (width - x) / 8;
	kernelFor(mode, false, 0, true)(nullptr, groups, FreshRows{}, a + x, b + x, out + x, out2 ? out2 + x : nullptr, f,
	                                f2);
	for (x += groups * 8; x < width; ++x)
		onePixel(x);
}

// A 2:1 box filter of two source rows into `width` output pixels
// (boxPixel), eight at a time, written past the caches as blendRowsAvx2; the
// next two source rows (aheadTop and aheadBottom, NULL for none) are fetched
// into the cache as it goes, since a picture just written by another process
// comes from memory.
__attribute__((target("avx2"))) void halveRowsAvx2(const uint32_t *top, const uint32_t *bottom, uint32_t *out,
                                                   unsigned long width, const uint32_t *aheadTop,
                                                   const uint32_t *aheadBottom)
{
	unsigned long x = 0;
	for (; x < width && (uintptr_t)(out + x) % 32 != 0; ++x)
		out[x] = boxPixel(top + 2 * x, bottom + 2 * x);
	for (; x + 8 <= width; x += 8)
	{
		if (aheadTop)
		{
			_mm_prefetch((const char *)(aheadTop + 2 * x), _MM_HINT_T0);
			_mm_prefetch((const char *)(aheadBottom + 2 * x), _MM_HINT_T0);
		}
		__m256 t0 = _mm256_loadu_ps((const float *)(top + 2 * x)),
		       t1 = _mm256_loadu_ps((const float *)(top + 2 * x + 8));
		__m256 b0 = _mm256_loadu_ps((const float *)(bottom + 2 * x)),
		       b1 = _mm256_loadu_ps((const float *)(bottom + 2 * x + 8));
		// Each half's even and odd pixels: output pixels 0, 1, 4, 5 | 2, 3, 6, 7.
		__m256i across = _mm256_avg_epu8(_mm256_castps_si256(_mm256_shuffle_ps(t0, t1, _MM_SHUFFLE(2, 0, 2, 0))),
		                                 _mm256_castps_si256(_mm256_shuffle_ps(t0, t1, _MM_SHUFFLE(3, 1, 3, 1))));
		__m256i below = _mm256_avg_epu8(_mm256_castps_si256(_mm256_shuffle_ps(b0, b1, _MM_SHUFFLE(2, 0, 2, 0))),
		                                _mm256_castps_si256(_mm256_shuffle_ps(b0, b1, _MM_SHUFFLE(3, 1, 3, 1))));
		_mm256_stream_si256((__m256i *)(out + x),
		                    _mm256_permute4x64_epi64(_mm256_avg_epu8(across, below), _MM_SHUFFLE(3, 1, 2, 0)));
	}
	for (; x < width; ++x)
		out[x] = boxPixel(top + 2 * x, bottom + 2 * x);
}
#endif

// The same without AVX2: four pixels at a time with SSE2 where there is
// that, through the caches.
void halveRows(const uint32_t *top, const uint32_t *bottom, uint32_t *out, unsigned long width)
{
	unsigned long x = 0;
#if defined(__x86_64__)
	for (; x + 4 <= width; x += 4)
	{
		__m128 t0 = _mm_loadu_ps((const float *)(top + 2 * x)), t1 = _mm_loadu_ps((const float *)(top + 2 * x + 4));
		__m128 b0 = _mm_loadu_ps((const float *)(bottom + 2 * x)),
		       b1 = _mm_loadu_ps((const float *)(bottom + 2 * x + 4));
		__m128i topPairs = _mm_avg_epu8(_mm_castps_si128(_mm_shuffle_ps(t0, t1, _MM_SHUFFLE(2, 0, 2, 0))),
		                                _mm_castps_si128(_mm_shuffle_ps(t0, t1, _MM_SHUFFLE(3, 1, 3, 1))));
		__m128i bottomPairs = _mm_avg_epu8(_mm_castps_si128(_mm_shuffle_ps(b0, b1, _MM_SHUFFLE(2, 0, 2, 0))),
		                                   _mm_castps_si128(_mm_shuffle_ps(b0, b1, _MM_SHUFFLE(3, 1, 3, 1))));
		_mm_storeu_si128((__m128i *)(out + x), _mm_avg_epu8(topPairs, bottomPairs));
	}
#endif
	for (; x < width; ++x)
		out[x] = boxPixel(top + 2 * x, bottom + 2 * x);
}

RowFilter fastestPlainRowFilter()
{
#if defined(__x86_64__)
	return filterColumnsSse2;
#else
	return filterColumnsScalar;
#endif
}

bool hasAvx2()
{
#if defined(__x86_64__)
	static const bool avx2 = __builtin_cpu_supports("avx2");
	return avx2;
#else
	return false;
#endif
}

} // namespace

// What the CPU road works out once for a source size and a layout, and the
// resize object keeps for the frames that follow: each output column's taps,
// the run of columns inside the picture, the groups of eight columns (from
// the run's start) that the vectorised filter takes, and each output row's
// taps.
struct ZelImageResizeCpuPlan
{
	unsigned long w0 = 0, h0 = 0;
	Layout layout{};
	// The AVX2 kernels (filterGroupsAvx2, blendRowsAvx2, halveRowsAvx2), or
	// the plain road (SSE2 where there is that, and libyuv's row blend).
	bool vectorised = false;
	std::vector<ColumnTap> taps;
	unsigned long begin = 0, end = 0; // the columns inside the picture
	std::vector<ColumnGroup> groups;  // from begin, vectorised only
	bool lanes = false;               // the groups' form
	struct RowTap
	{
		bool inside;
		unsigned long first;
		unsigned int weight;
	};
	std::vector<RowTap> rows;
	std::vector<bool> usedRows; // the source rows some output row takes
	bool halves = false;        // a 2:1 box filter (see halvesExactly)
	// Source rows filtered across (FilteredRows), kept from frame to frame:
	// biased on the vectorised road (biasWord), transparent outside the
	// picture.
	std::vector<uint32_t> filtered[3];

	bool fits(unsigned long width, unsigned long height, const Layout &l, bool vector) const
	{
		return w0 == width && h0 == height && layout.width == l.width && layout.height == l.height &&
		       layout.scaleX == l.scaleX && layout.scaleY == l.scaleY && layout.offsetX == l.offsetX &&
		       layout.offsetY == l.offsetY && vectorised == vector;
	}
};

namespace
{

// The pixels column k of a group needs: its first and its second, or the one
// it takes whole (weight 0 or 256), with the weight of the second.
struct PixelPair
{
	uint32_t first, second;
	unsigned int weight;
};

PixelPair pixelPairOf(const ColumnTap &t)
{
	unsigned int weight = t.weights[4];
	if (weight == 0 || weight == 256)
	{
		uint32_t only = weight == 0 ? t.first : t.first + 1;
		return {only, only, 128};
	}
	return {t.first, t.first + 1, weight};
}

// The group of the eight columns from `from` in lanes form, when each half's
// four columns take their pixels from four source pixels.
bool laneGroup(const ZelImageResizeCpuPlan &plan, unsigned long from, ColumnGroup &group)
{
	if (plan.w0 < 4)
		return false;
	for (int lane = 0; lane < 2; ++lane)
	{
		PixelPair pairs[4];
		uint32_t lowest = UINT32_MAX, highest = 0;
		for (int k = 0; k < 4; ++k)
		{
			pairs[k] = pixelPairOf(plan.taps[from + (unsigned long)(lane * 4 + k)]);
			lowest = std::min(lowest, pairs[k].first);
			highest = std::max(highest, pairs[k].second);
		}
		// Four pixels from the lowest, moved back where they would leave the row.
		uint32_t start = std::min<uint32_t>(lowest, (uint32_t)plan.w0 - 4);
		if (highest > start + 3)
			return false;
		group.start[lane] = start;
		for (int k = 0; k < 4; ++k)
		{
			// Columns 0, 1 of a half in the first shuffle, 2, 3 in the second.
			int half = k / 2, at = lane * 16 + (k % 2) * 8;
			for (int c = 0; c < 4; ++c)
			{
				group.shuffles[half][at + c * 2] = (uint8_t)((pairs[k].first - start) * 4 + (uint32_t)c);
				group.shuffles[half][at + c * 2 + 1] = (uint8_t)((pairs[k].second - start) * 4 + (uint32_t)c);
				group.weights[half][at + c * 2] = (uint8_t)(256 - pairs[k].weight);
				group.weights[half][at + c * 2 + 1] = (uint8_t)pairs[k].weight;
			}
		}
	}
	return true;
}

// The same group in window form, when its columns take their pixels from
// eight source pixels.
bool windowGroup(const ZelImageResizeCpuPlan &plan, unsigned long from, ColumnGroup &group)
{
	if (plan.w0 < 8)
		return false;
	PixelPair first = pixelPairOf(plan.taps[from]);
	uint32_t start = std::min<uint32_t>(first.first, (uint32_t)plan.w0 - 8);
	group.start[0] = group.start[1] = start;
	for (int k = 0; k < 8; ++k)
	{
		PixelPair pair = pixelPairOf(plan.taps[from + (unsigned long)k]);
		if (pair.first < start || pair.second > start + 7)
			return false;
		group.window.firsts[k] = (int32_t)(pair.first - start);
		group.window.seconds[k] = (int32_t)(pair.second - start);
		// unpacklo takes columns 0, 1 (low half) and 4, 5 (high half);
		// unpackhi 2, 3 and 6, 7.
		int half = (k & 2) ? 1 : 0, at = (k & 1) * 8 + ((k & 4) ? 16 : 0);
		for (int c = 0; c < 4; ++c)
		{
			group.weights[half][at + c * 2] = (uint8_t)(256 - pair.weight);
			group.weights[half][at + c * 2 + 1] = (uint8_t)pair.weight;
		}
	}
	return true;
}

// Groups of eight columns from the run's start, all in one form, while that
// form takes them: the lanes form where it goes as far as the window form
// (it costs less), else the window form. The columns after the last group go
// in fours and ones.
void planColumnGroups(ZelImageResizeCpuPlan &plan)
{
	auto build = [&](bool lanes)
	{
		plan.groups.clear();
		plan.lanes = lanes;
		for (unsigned long i = plan.begin; i + 8 <= plan.end; i += 8)
		{
			ColumnGroup group{};
			if (!(lanes ? laneGroup(plan, i, group) : windowGroup(plan, i, group)))
				return; // shrinking here, or too far: the rest goes column by column
			plan.groups.push_back(group);
		}
	};
	build(false);
	size_t windows = plan.groups.size();
	build(true);
	if (plan.groups.size() < windows)
		build(false);
}

// Whether the plan halves the picture both ways with every output pixel
// the bilinear blend of the 2x2 source pixels it covers (half and half
// across, then half and half down): a box filter, which the CPU road then
// computes directly.
bool halvesExactly(const ZelImageResizeCpuPlan &plan)
{
	const Layout &l = plan.layout;
	if (l.width * 2 != plan.w0 || l.height * 2 != plan.h0 || plan.begin != 0 || plan.end != l.width)
		return false;
	for (unsigned long i = 0; i < l.width; ++i)
		if (plan.taps[i].first != 2 * i || plan.taps[i].weights[4] != 128)
			return false;
	for (unsigned long y = 0; y < l.height; ++y)
		if (!plan.rows[y].inside || plan.rows[y].first != 2 * y || plan.rows[y].weight != 128)
			return false;
	return true;
}

void buildPlan(ZelImageResizeCpuPlan &plan, unsigned long w0, unsigned long h0, const Layout &l, bool vectorised)
{
	plan.w0 = w0;
	plan.h0 = h0;
	plan.layout = l;
	plan.vectorised = vectorised;
	plan.taps.assign(l.width, ColumnTap{});
	plan.begin = l.width;
	plan.end = 0;
	mapPositions(l.width, l.offsetX, l.scaleX, w0,
	             [&](unsigned long i, bool inside, unsigned long first, unsigned int weight)
	             {
		             if (!inside)
			             return;
		             plan.begin = std::min(plan.begin, i);
		             plan.end = i + 1;
		             ColumnTap &t = plan.taps[i];
		             t.first = (uint32_t)first;
		             for (int k = 0; k < 4; ++k)
		             {
			             t.weights[k] = (uint16_t)(256 - weight);
			             t.weights[4 + k] = (uint16_t)weight;
		             }
	             });
	plan.groups.clear();
	if (vectorised && plan.begin < plan.end && w0 >= 2)
		planColumnGroups(plan);
	plan.rows.assign(l.height, ZelImageResizeCpuPlan::RowTap{});
	mapPositions(l.height, l.offsetY, l.scaleY, h0,
	             [&](unsigned long y, bool inside, unsigned long first, unsigned int weight)
	             {
		             if (inside && weight == 256)
		             {
			             ++first; // all of the last row
			             weight = 0;
		             }
		             plan.rows[y] = {inside, first, weight};
	             });

	plan.usedRows.assign(h0, false);
	for (const ZelImageResizeCpuPlan::RowTap &r : plan.rows)
		if (r.inside)
		{
			plan.usedRows[r.first] = true;
			if (r.weight != 0 && r.first + 1 < h0)
				plan.usedRows[r.first + 1] = true;
		}
	plan.halves = halvesExactly(plan);
	for (std::vector<uint32_t> &row : plan.filtered)
		row.assign(l.width, vectorised ? biasWord : 0);
}

// A source row filtered across into `row`, its columns inside the picture
// from `from` (the groups' are filtered as the output rows are blended, see
// filterAndBlendAvx2); biased on the vectorised road.
void filterColumns(const ZelImageResizeCpuPlan &plan, const uint32_t *source, uint32_t *row, unsigned long from)
{
	static const RowFilter plain = fastestPlainRowFilter();
	unsigned long end = plan.end;
	const ColumnTap *taps = plan.taps.data();
	if (plan.w0 < 2)
		for (unsigned long i = from; i < end; ++i)
			row[i] = source[0];
	else if (!plan.vectorised)
		filterColumnsScalar(source, row, taps, plain(source, row, taps, from, end), end);
#if defined(__x86_64__)
	else
		filterColumnsScalar(source, row, taps, filterColumnsAvx2(source, row, taps, from, end), end);
#endif
	if (plan.vectorised)
		for (unsigned long i = from; i < end; ++i)
			row[i] ^= biasWord;
}

// The source rows filtered across, in three rows the plan keeps: the one or
// two an output row takes, and room for two more. A row is filtered when
// first needed, and with it the row after, when that one is needed later, so
// that the groups' shuffles and weights are read once per two rows. The
// output goes down the source, so rows taken anew replace the lowest held.
class FilteredRows
{
  public:
	explicit FilteredRows(ZelImageResizeCpuPlan &plan) : plan(plan) {}

	// The rows an output row blends, and those to be filtered first (their
	// source row numbers and where they go).
	struct Taken
	{
		const uint32_t *a, *b;
		int count = 0;
		unsigned long rows[2];
		uint32_t *pixels[2];
	};

	// Source rows `first` and, with `second`, first + 1 (else `b` is `a`).
	Taken take(unsigned long first, bool second)
	{
		Taken taken{};
		int slotA = find(first), slotB = second ? find(first + 1) : slotA;
		unsigned long last = second ? first + 1 : first;
		for (unsigned long row = first; row <= last; ++row)
			if (find(row) < 0)
				taken.rows[taken.count++] = row;
		if (taken.count == 1)
		{
			unsigned long after = taken.rows[0] + 1;
			if (after < plan.h0 && plan.usedRows[after] && find(after) < 0)
				taken.rows[taken.count++] = after;
		}
		for (int k = 0, chosen = -1; k < taken.count; ++k)
		{
			int lowest = -1;
			for (int slot = 0; slot < slots; ++slot)
				if (slot != slotA && slot != slotB && slot != chosen && (lowest < 0 || held[slot] < held[lowest]))
					lowest = slot;
			held[lowest] = (long)taken.rows[k];
			taken.pixels[k] = plan.filtered[lowest].data();
			chosen = lowest;
		}
		taken.a = plan.filtered[find(first)].data();
		taken.b = second ? plan.filtered[find(first + 1)].data() : taken.a;
		return taken;
	}

	static const int slots = 3;

  private:
	int find(unsigned long row) const
	{
		for (int slot = 0; slot < slots; ++slot)
			if (held[slot] == (long)row)
				return slot;
		return -1;
	}

	ZelImageResizeCpuPlan &plan;
	long held[slots] = {-1, -1, -1}; // the source row in each of the plan's filtered rows
};

// The plan's layout on the CPU into rows at `out` (the bottom row, each next
// row up `stride` bytes on), from the source's rows (likewise): bilinear
// filtering as GL does it, one pass down the output. Each source row is
// filtered across once, into one of the rows the plan keeps (FilteredRows),
// in the same pass as the output row that first needs it (or two, when the
// next needs the same source rows) is blended, so the source is read once
// and the output written once; an exact halving takes the 2x2 box filter
// directly.
void scaleRows(ZelImageResizeCpuPlan &plan, const unsigned char *bgra, ptrdiff_t sourceStride, unsigned char *out,
               ptrdiff_t stride)
{
	unsigned long h0 = plan.h0, W = plan.layout.width, H = plan.layout.height;
	size_t rowBytes = (size_t)W * 4;
	auto sourceRow = [&](unsigned long y) { return (const uint32_t *)(bgra + (ptrdiff_t)y * sourceStride); };
	auto outputRow = [&](unsigned long y) { return (uint32_t *)(out + (ptrdiff_t)y * stride); };
	bool vectorised = plan.vectorised;
	if (plan.halves)
	{
		for (unsigned long y = 0; y < H; ++y)
#if defined(__x86_64__)
			if (vectorised)
				halveRowsAvx2(sourceRow(2 * y), sourceRow(2 * y + 1), outputRow(y), W,
				              y + 1 < H ? sourceRow(2 * y + 2) : nullptr, y + 1 < H ? sourceRow(2 * y + 3) : nullptr);
			else
#endif
				halveRows(sourceRow(2 * y), sourceRow(2 * y + 1), outputRow(y), W);
	}
	else
	{
		FilteredRows filtered(plan);
		// The columns the groups cover, filtered as they are blended.
		unsigned long groupsEnd = plan.begin + plan.groups.size() * 8;
		bool fused = vectorised && !plan.groups.empty();
		for (unsigned long y = 0; y < H; ++y)
		{
			const ZelImageResizeCpuPlan::RowTap &r = plan.rows[y];
			uint32_t *row = outputRow(y);
			if (!r.inside || plan.begin >= plan.end)
			{
#if defined(__x86_64__)
				if (vectorised)
					clearColumnsAvx2(row, W);
				else
#endif
					memset(row, 0, rowBytes);
				continue;
			}
			bool second = r.weight != 0 && h0 >= 2;
			FilteredRows::Taken taken = filtered.take(r.first, second);
			unsigned int f = second ? std::min(r.weight, 255u) : 0;
			// The columns outside the groups; the groups' too where there are none.
			for (int k = 0; k < taken.count; ++k)
				filterColumns(plan, sourceRow(taken.rows[k]), taken.pixels[k], fused ? groupsEnd : plan.begin);
			if (!vectorised)
			{
				if (f == 0)
					memcpy(row, taken.a, rowBytes);
				else
					libyuv::ARGBInterpolate((const uint8_t *)taken.a, 0, (const uint8_t *)taken.b, 0, (uint8_t *)row, 0,
					                        (int)W, 1, (int)f);
				continue;
			}
#if defined(__x86_64__)
			// The next output row from the same two source rows, in the same
			// pass (its rows as far from 32-byte boundaries as this one's).
			const ZelImageResizeCpuPlan::RowTap *next = y + 1 < H ? &plan.rows[y + 1] : nullptr;
			bool two =
			    second && next && next->inside && next->first == r.first && next->weight != 0 && stride % 32 == 0;
			uint32_t *row2 = two ? outputRow(y + 1) : nullptr;
			unsigned int f2 = two ? std::min(next->weight, 255u) : 0;
			RowBlend mode = two        ? RowBlend::TwoWeighted
			                : f == 0   ? RowBlend::First
			                : f == 128 ? RowBlend::Mean
			                           : RowBlend::Weighted;
			// The margins, transparent; the groups' columns; the columns after
			// them.
			for (uint32_t *made : {row, row2})
				if (made)
				{
					clearColumnsAvx2(made, plan.begin);
					clearColumnsAvx2(made + plan.end, W - plan.end);
				}
			unsigned long begin = plan.begin;
			FreshRows fresh;
			fresh.count = taken.count;
			for (int k = 0; k < taken.count; ++k)
			{
				fresh.sources[k] = sourceRow(taken.rows[k]);
				fresh.rows[k] = taken.pixels[k] + begin;
				unsigned long after = taken.rows[taken.count - 1] + 1 + (unsigned long)k;
				if (after < h0)
					fresh.ahead[k] = sourceRow(after);
			}
			kernelFor(mode, plan.lanes, taken.count, (uintptr_t)(row + begin) % 32 == 0)(
			    plan.groups.data(), plan.groups.size(), fresh, taken.a + begin, taken.b + begin, row + begin,
			    row2 ? row2 + begin : nullptr, f, f2);
			blendColumnsAvx2(mode, taken.a + groupsEnd, taken.b + groupsEnd, row + groupsEnd,
			                 row2 ? row2 + groupsEnd : nullptr, plan.end - groupsEnd, f, f2);
			if (two)
				++y;
#endif
		}
	}
#if defined(__x86_64__)
	if (vectorised)
		_mm_sfence(); // the streamed rows are written before the picture is handed on
#endif
}

// The image's BGRA rows in CPU memory, when the CPU road takes it (an 8-bit
// 2D image that holds them, such as a received video frame); else NULL.
const unsigned char *cpuRows(ZelImage image, ptrdiff_t *stride)
{
	if (image->glTextureTarget != GL_TEXTURE_2D || image->glInternalFormat != GL_RGBA)
		return nullptr;
	return ZelImage_getCachedRows(image, GL_BGRA, stride);
}

// The layout on the CPU into rows at `out` (as scaleRows), with the plan the
// resize object keeps, made anew when the source or layout changed; a layout
// that changes nothing copies the rows.
void resizeRowsOnCpu(ZelImage image, ZelImageResize resize, const unsigned char *bgra, ptrdiff_t sourceStride,
                     const Layout &l, unsigned char *out, ptrdiff_t stride)
{
	unsigned long w0 = image->pixelsWide, h0 = image->pixelsHigh;
	if (l.width == w0 && l.height == h0 && l.scaleX == 1 && l.scaleY == 1 && l.offsetX == 0 && l.offsetY == 0)
	{
		for (unsigned long y = 0; y < h0; ++y)
			memcpy(out + (ptrdiff_t)y * stride, bgra + (ptrdiff_t)y * sourceStride, (size_t)w0 * 4);
		return;
	}
	bool vectorised = hasAvx2() && !resize->plainForTesting;
	if (!resize->cpuPlan)
		resize->cpuPlan = new ZelImageResizeCpuPlan;
	if (!resize->cpuPlan->fits(w0, h0, l, vectorised))
		buildPlan(*resize->cpuPlan, w0, h0, l, vectorised);
	scaleRows(*resize->cpuPlan, bgra, sourceStride, out, stride);
}

// The layout on the CPU into a new image whose buffer comes from the pixel
// buffer pool, bottom row first like the source.
ZelImage resizeOnCpu(ZelImage image, ZelImageResize resize, const unsigned char *bgra, ptrdiff_t sourceStride,
                     const Layout &l)
{
	size_t stride = (size_t)l.width * 4, bytes = stride * l.height;
	auto *out = (unsigned char *)ZelImage_takePixelBuffer(bytes);
	if (!out)
		return nullptr;
	resizeRowsOnCpu(image, resize, bgra, sourceStride, l, out, (ptrdiff_t)stride);
	ZelImage resized = ZelImage_makeFromBuffer(out, GL_BGRA, l.width, l.height, ZelImageColorDepth_8,
	                                           ZelImage_pixelBufferGiveBack(bytes));
	if (!resized)
	{
		ZelImage_givePixelBufferBack(out, bytes);
		return nullptr;
	}
	resized->scaleFactor = image->scaleFactor;
	return resized;
}

ZelImage resizeOnGpu(ZelImage image, ZelImageResize resize, ZelSizingMode mode, const Layout &l)
{
	ZelShader shader;
	if (image->glTextureTarget == GL_TEXTURE_RECTANGLE)
	{
		shader = resize->shaderRect.get();
		ZelShader_setUniform_ZelPoint2d(shader, "textureSize",
		                                ZelPoint2d{(float)image->pixelsWide, (float)image->pixelsHigh});
	}
	else if (image->glTextureTarget == GL_TEXTURE_2D)
		shader = resize->shader2D.get();
	else
	{
		char *name = ZelGl_stringForConstant(image->glTextureTarget);
		ZEL_LOG("Error: Unknown texture target %s.", name);
		free(name);
		return nullptr;
	}
	ZelShader_setUniform_ZelImage(shader, "texture", image);
	ZelShader_setUniform_ZelPoint2d(shader, "scale", ZelPoint2d{l.scaleX, l.scaleY});
	ZelShader_setUniform_ZelPoint2d(shader, "offset", ZelPoint2d{l.offsetX, l.offsetY});
	ZelShader_setTransparent(shader, mode == ZelSizingMode_Fit);
	return ZelImageRenderer_render(shader, l.width, l.height, ZelImage_getColorDepth(image));
}
} // namespace

extern "C" ZelImageResize ZelImageResize_make(void)
{
	auto resize = new (std::nothrow) _ZelImageResize{
	    ZelHeld<ZelShader>(ZelShader_makeWithFragmentSource(
	        "Resize Image Shader",
	        resizeFragment("uniform sampler2D texture;\n", "ZelGlsl_sample(texture, uv)").c_str())),
	    ZelHeld<ZelShader>(ZelShader_makeWithFragmentSource(
	        "Resize Image Shader (Rect)", resizeFragment("uniform sampler2DRect texture;\nuniform vec2 textureSize;\n",
	                                                     "ZelGlsl_sampleRect(texture, uv * textureSize)")
	                                          .c_str())),
	    nullptr, false};
	if (resize)
		ZelRegister(resize, ZelImageResize_free);
	return resize;
}

extern "C" void ZelImageResize_free(void *pointer)
{
	auto resize = static_cast<ZelImageResize>(pointer);
	if (resize)
		delete resize->cpuPlan;
	delete resize;
}

namespace
{
// Whether the size is one a resize can make; a refusal is logged.
bool isSizeAllowed(ZelImageResize resize, int64_t width, int64_t height)
{
	int64_t maximum = ZelGlContext_getMaximumTextureSize();
	if (width > 0 && height > 0 && width <= maximum && height <= maximum)
		return true;
	// Asked again with every frame: told once per resizer, then counted.
	static ZelRepeatLog &sizeLog = *new ZelRepeatLog;
	ZEL_LOG_REPEAT(sizeLog, std::to_string((uintptr_t)resize),
	               "Error: Can't resize to %lldx%lld pixels (sizes run from 1 to %lld).", (long long)width,
	               (long long)height, (long long)maximum);
	return false;
}
} // namespace

extern "C" ZelImage ZelImageResize_resize(ZelImage image, ZelImageResize resize, ZelSizingMode mode, int64_t width,
                                          int64_t height)
{
	if (!image || !resize || !isSizeAllowed(resize, width, height))
		return nullptr;
	Layout l = layoutFor(mode, image->pixelsWide, image->pixelsHigh, (unsigned long)width, (unsigned long)height);
	ptrdiff_t stride = 0;
	if (const unsigned char *bgra = cpuRows(image, &stride))
		return resizeOnCpu(image, resize, bgra, stride, l);
	return resizeOnGpu(image, resize, mode, l);
}

extern "C" bool ZelImageResize_resizeIntoRows(ZelImage image, ZelImageResize resize, ZelSizingMode mode, int64_t width,
                                              int64_t height, unsigned char *bottomRow, ptrdiff_t bytesPerRow,
                                              unsigned long *resizedWidth, unsigned long *resizedHeight)
{
	if (!image || !resize || !bottomRow || image->pixelsWide == 0 || image->pixelsHigh == 0 ||
	    !isSizeAllowed(resize, width, height))
		return false;
	ptrdiff_t stride = 0;
	const unsigned char *bgra = cpuRows(image, &stride);
	size_t rowBytes = (size_t)width * 4;
	size_t step = bytesPerRow < 0 ? (size_t)0 - (size_t)bytesPerRow : (size_t)bytesPerRow;
	if (!bgra || (uintptr_t)bottomRow % 4 != 0 || step % 4 != 0 || step < rowBytes)
		return false;
	Layout l = layoutFor(mode, image->pixelsWide, image->pixelsHigh, (unsigned long)width, (unsigned long)height);
	resizeRowsOnCpu(image, resize, bgra, stride, l, bottomRow, bytesPerRow);
	if (resizedWidth)
		*resizedWidth = l.width;
	if (resizedHeight)
		*resizedHeight = l.height;
	return true;
}

void ZelImageResize_setPlainForTesting(ZelImageResize resize, bool plain)
{
	if (resize)
		resize->plainForTesting = plain;
}
