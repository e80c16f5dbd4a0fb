// Image resize on the GPU (one render) or, for images that hold their BGRA
// pixels in CPU memory, on the CPU with libyuv.
//
// Both roads share one layout: the output size, and the scale and offset that
// map an output position (0 to 1) to the source, uv = (position - offset) *
// scale, transparent where uv leaves 0 to 1. On the CPU that is the source
// filtered (bilinear, each output pixel from the source positions GL would
// sample), transparent where the layout leaves the picture.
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

// Eight output columns whose pixel pairs lie within the eight source pixels
// from `start` (see filterGroupsAvx2). Each column's weights are a byte pair
// (256 - w, w) with w from 1 to 255: a column that takes one pixel whole (w 0
// or 256) takes it twice, half and half, which gives the same value.
struct alignas(32) ColumnGroup
{
	int32_t firsts[8];      // each column's first pixel, from start
	int32_t seconds[8];     // its second pixel
	uint8_t weights[2][32]; // per channel (256 - w, w): columns 0, 1, 4, 5, then 2, 3, 6, 7
	uint32_t start;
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

// Blends each output column's two source pixels: (a * (256 - w) + b * w +
// 128) / 256 per channel, exact for equal pixels. Columns [begin, end), all
// within the picture; `source` has at least two pixels. Returns where it
// stopped (whole groups of its width only).
using RowFilter = unsigned long (*)(const uint32_t *source, uint32_t *row, const ColumnTap *taps, unsigned long begin,
                                    unsigned long end);

unsigned long filterColumnsScalar(const uint32_t *source, uint32_t *row, const ColumnTap *taps, unsigned long begin,
                                  unsigned long end)
{
	for (unsigned long i = begin; i < end; ++i)
	{
		const ColumnTap &t = taps[i];
		uint32_t a = source[t.first], b = source[t.first + 1];
		uint32_t w = t.weights[4], v = t.weights[0];
		uint32_t evens = ((a & 0xff00ff) * v + (b & 0xff00ff) * w + 0x800080) >> 8 & 0xff00ff;
		uint32_t odds = (((a >> 8) & 0xff00ff) * v + ((b >> 8) & 0xff00ff) * w + 0x800080) & 0xff00ff00;
		row[i] = evens | odds;
	}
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

// Eight columns at a time for a run of columns that enlarges (or keeps) the
// picture, so that the eight columns' pixel pairs lie within eight source
// pixels from `start`: one load, two permutes for the first and second pixels
// of the columns, and per channel (a - 128) (256 - w) + (b - 128) w + 32896 =
// a (256 - w) + b w + 128 in one multiply-add (exact in 16 bits), shifted
// down; the halves pack back into column order.
__attribute__((target("avx2"))) void filterGroupsAvx2(const uint32_t *source, uint32_t *row, const ColumnGroup *groups,
                                                      unsigned long count, unsigned long begin)
{
	const __m256i bias = _mm256_set1_epi8((char)0x80), round = _mm256_set1_epi16((short)0x8080);
	for (unsigned long g = 0; g < count; ++g)
	{
		const ColumnGroup &group = groups[g];
		__m256i window = _mm256_xor_si256(_mm256_loadu_si256((const __m256i *)(source + group.start)), bias);
		__m256i a = _mm256_permutevar8x32_epi32(window, _mm256_load_si256((const __m256i *)group.firsts));
		__m256i b = _mm256_permutevar8x32_epi32(window, _mm256_load_si256((const __m256i *)group.seconds));
		__m256i low =
		    _mm256_maddubs_epi16(_mm256_load_si256((const __m256i *)group.weights[0]), _mm256_unpacklo_epi8(a, b));
		__m256i high =
		    _mm256_maddubs_epi16(_mm256_load_si256((const __m256i *)group.weights[1]), _mm256_unpackhi_epi8(a, b));
		low = _mm256_srli_epi16(_mm256_add_epi16(low, round), 8);
		high = _mm256_srli_epi16(_mm256_add_epi16(high, round), 8);
		_mm256_storeu_si256((__m256i *)(row + begin + g * 8), _mm256_packus_epi16(low, high));
	}
}
#endif

// The blend of two filtered rows into an output row, as libyuv's row
// interpolation computes it ((a (256 - f) + b f + 128) / 256 per channel, f
// from 1 to 255), written past the caches: the output is not read again
// before it is sent, and stores that skip the caches spare reading each line
// in first. `out` 32-byte aligned; whole groups of eight pixels only.
// Returns the pixels done.
__attribute__((target("avx2"))) unsigned long blendRowsStreaming(const uint32_t *a, const uint32_t *b, uint32_t *out,
                                                                 unsigned long width, unsigned int f)
{
	const __m256i bias = _mm256_set1_epi8((char)0x80), round = _mm256_set1_epi16((short)0x8080);
	const __m256i weights = _mm256_set1_epi16((short)((256 - f) | f << 8));
	unsigned long i = 0;
	for (; i + 8 <= width; i += 8)
	{
		__m256i x = _mm256_xor_si256(_mm256_loadu_si256((const __m256i *)(a + i)), bias);
		__m256i y = _mm256_xor_si256(_mm256_loadu_si256((const __m256i *)(b + i)), bias);
		__m256i low = _mm256_maddubs_epi16(weights, _mm256_unpacklo_epi8(x, y));
		__m256i high = _mm256_maddubs_epi16(weights, _mm256_unpackhi_epi8(x, y));
		low = _mm256_srli_epi16(_mm256_add_epi16(low, round), 8);
		high = _mm256_srli_epi16(_mm256_add_epi16(high, round), 8);
		_mm256_stream_si256((__m256i *)(out + i), _mm256_packus_epi16(low, high));
	}
	return i;
}

RowFilter fastestRowFilter()
{
#if defined(__x86_64__)
	return __builtin_cpu_supports("avx2") ? filterColumnsAvx2 : filterColumnsSse2;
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
// the run's start) that the windowed filter takes, and each output row's taps.
struct ZelImageResizeCpuPlan
{
	unsigned long w0 = 0, h0 = 0;
	Layout layout{};
	std::vector<ColumnTap> taps;
	unsigned long begin = 0, end = 0; // the columns inside the picture
	std::vector<ColumnGroup> groups;
	struct RowTap
	{
		bool inside;
		unsigned long first;
		unsigned int weight;
	};
	std::vector<RowTap> rows;
	bool halves = false; // a 2:1 box filter (see halvesExactly)
	// Two source rows filtered across, kept from frame to frame.
	std::vector<uint32_t> filtered[2];

	bool fits(unsigned long width, unsigned long height, const Layout &l) const
	{
		return w0 == width && h0 == height && layout.width == l.width && layout.height == l.height &&
		       layout.scaleX == l.scaleX && layout.scaleY == l.scaleY && layout.offsetX == l.offsetX &&
		       layout.offsetY == l.offsetY;
	}
};

namespace
{

void planColumnGroups(ZelImageResizeCpuPlan &plan)
{
#if defined(__x86_64__)
	const unsigned long w0 = plan.w0;
	if (!hasAvx2() || w0 < 8)
		return;
	for (unsigned long i = plan.begin; i + 8 <= plan.end; i += 8)
	{
		// The window: eight pixels from the first column's first, moved back
		// where it would leave the row.
		unsigned long start = std::min<unsigned long>(plan.taps[i].first, w0 - 8);
		ColumnGroup group{};
		group.start = (uint32_t)start;
		for (int k = 0; k < 8; ++k)
		{
			const ColumnTap &t = plan.taps[i + (unsigned long)k];
			if (t.first < start || t.first + 1 > start + 7)
				return; // shrinking here: the rest goes column by column
			unsigned int weight = t.weights[4];
			uint32_t first = t.first, second = t.first + 1;
			if (weight == 0 || weight == 256)
			{
				first = second = weight == 0 ? first : second;
				weight = 128;
			}
			group.firsts[k] = (int32_t)(first - start);
			group.seconds[k] = (int32_t)(second - start);
			// unpacklo takes columns 0, 1 (low lane) and 4, 5 (high lane);
			// unpackhi 2, 3 and 6, 7.
			int half = (k & 2) ? 1 : 0, slot = (k & 1) + ((k & 4) ? 2 : 0);
			for (int c = 0; c < 4; ++c)
			{
				group.weights[half][slot * 8 + c * 2] = (uint8_t)(256 - weight);
				group.weights[half][slot * 8 + c * 2 + 1] = (uint8_t)weight;
			}
		}
		plan.groups.push_back(group);
	}
#else
	(void)plan;
#endif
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

void buildPlan(ZelImageResizeCpuPlan &plan, unsigned long w0, unsigned long h0, const Layout &l)
{
	plan.w0 = w0;
	plan.h0 = h0;
	plan.layout = l;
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
	if (plan.begin < plan.end && w0 >= 2)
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
	plan.halves = halvesExactly(plan);
}

// A box filter of two source rows into one output row of `width` pixels:
// each channel the rounded-up mean of each pair across, then of those two
// down ((a + b + 1) / 2 twice), which is the bilinear blend at half weights
// to the last bit.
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
	auto mean = [](uint32_t a, uint32_t b) { return (a | b) - (((a ^ b) >> 1) & 0x7f7f7f7f); };
	for (; x < width; ++x)
		out[x] = mean(mean(top[2 * x], top[2 * x + 1]), mean(bottom[2 * x], bottom[2 * x + 1]));
}

// One source row filtered across into `row` (its columns inside the picture).
void filterRow(const uint32_t *source, const ZelImageResizeCpuPlan &plan, uint32_t *row)
{
	static const RowFilter fastest = fastestRowFilter();
	unsigned long begin = plan.begin, end = plan.end;
	if (plan.w0 < 2)
	{
		for (unsigned long i = begin; i < end; ++i)
			row[i] = source[0];
		return;
	}
#if defined(__x86_64__)
	if (!plan.groups.empty())
	{
		filterGroupsAvx2(source, row, plan.groups.data(), plan.groups.size(), begin);
		begin += plan.groups.size() * 8;
	}
#endif
	filterColumnsScalar(source, row, plan.taps.data(), fastest(source, row, plan.taps.data(), begin, end), end);
}

// The layout on the CPU: bilinear filtering as GL does it, each output row
// blended (with libyuv) from two source rows filtered across (here; libyuv's
// own column filter loses a level or two of every channel), bottom row first
// like the source. The output buffer comes from the pixel buffer pool.
ZelImage resizeOnCpu(ZelImage image, ZelImageResize resize, const unsigned char *bgra, ptrdiff_t sourceStride,
                     const Layout &l)
{
	unsigned long w0 = image->pixelsWide, h0 = image->pixelsHigh, W = l.width, H = l.height;
	size_t stride = (size_t)W * 4;
	auto *out = (unsigned char *)ZelImage_takePixelBuffer(stride * H);
	if (!out)
		return nullptr;
	auto sourceRow = [&](unsigned long y) { return (const uint32_t *)(bgra + (ptrdiff_t)y * sourceStride); };
	bool identity = W == w0 && H == h0 && l.scaleX == 1 && l.scaleY == 1 && l.offsetX == 0 && l.offsetY == 0;
	if (!identity)
	{
		if (!resize->cpuPlan)
			resize->cpuPlan = new ZelImageResizeCpuPlan;
		if (!resize->cpuPlan->fits(w0, h0, l))
			buildPlan(*resize->cpuPlan, w0, h0, l);
	}
	if (identity)
		for (unsigned long y = 0; y < H; ++y)
			memcpy(out + y * stride, sourceRow(y), stride);
	else if (resize->cpuPlan->halves)
		for (unsigned long y = 0; y < H; ++y)
			halveRows(sourceRow(2 * y), sourceRow(2 * y + 1), (uint32_t *)(out + y * stride), W);
	else
	{
		ZelImageResizeCpuPlan &plan = *resize->cpuPlan;
		// Two filtered source rows, by source row (transparent where outside).
		std::vector<uint32_t>(&filtered)[2] = plan.filtered;
		for (std::vector<uint32_t> &row : filtered)
			row.assign(W, 0);
		long filteredRow[2] = {-1, -1};
		bool streamed = false;
		auto filteredOf = [&](unsigned long row, int avoid) -> const uint32_t *
		{
			for (int k = 0; k < 2; ++k)
				if (filteredRow[k] == (long)row)
					return filtered[k].data();
			int k = avoid == 0 ? 1 : 0;
			filterRow(sourceRow(row), plan, filtered[k].data());
			filteredRow[k] = (long)row;
			return filtered[k].data();
		};
		for (unsigned long y = 0; y < H; ++y)
		{
			const ZelImageResizeCpuPlan::RowTap &r = plan.rows[y];
			unsigned char *row = out + (size_t)y * stride;
			if (!r.inside)
			{
				memset(row, 0, stride);
				continue;
			}
			const uint32_t *a = filteredOf(r.first, -1);
			int slotA = a == filtered[0].data() ? 0 : 1;
			if (r.weight == 0)
			{
				memcpy(row, a, stride);
				continue;
			}
			const uint32_t *b = h0 >= 2 ? filteredOf(r.first + 1, slotA) : a;
			unsigned int f = std::min(r.weight, 255u);
			unsigned long done = 0;
#if defined(__x86_64__)
			if (hasAvx2() && (uintptr_t)row % 32 == 0)
				done = blendRowsStreaming(a, b, (uint32_t *)row, W, f), streamed = true;
#endif
			if (done < W)
				libyuv::ARGBInterpolate((const uint8_t *)(a + done), 0, (const uint8_t *)(b + done), 0, row + done * 4,
				                        0, (int)(W - done), 1, (int)f);
		}
#if defined(__x86_64__)
		if (streamed)
			_mm_sfence(); // the streamed rows are written before the image is handed on
#endif
	}
	ZelImage resized =
	    ZelImage_makeFromBuffer(out, GL_BGRA, W, H, ZelImageColorDepth_8, ZelImage_pixelBufferGiveBack(stride * H));
	if (!resized)
	{
		ZelImage_givePixelBufferBack(out, stride * H);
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
	    nullptr};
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

extern "C" ZelImage ZelImageResize_resize(ZelImage image, ZelImageResize resize, ZelSizingMode mode, int64_t width,
                                          int64_t height)
{
	if (!image || !resize)
		return nullptr;
	int64_t maximum = ZelGlContext_getMaximumTextureSize();
	if (width <= 0 || height <= 0 || width > maximum || height > maximum)
	{
		// Asked again with every frame: told once per resizer, then counted.
		static ZelRepeatLog &sizeLog = *new ZelRepeatLog;
		ZEL_LOG_REPEAT(sizeLog, std::to_string((uintptr_t)resize),
		               "Error: Can't resize to %lldx%lld pixels (sizes run from 1 to %lld).", (long long)width,
		               (long long)height, (long long)maximum);
		return nullptr;
	}
	Layout l = layoutFor(mode, image->pixelsWide, image->pixelsHigh, (unsigned long)width, (unsigned long)height);
	ptrdiff_t stride = 0;
	if (image->glTextureTarget == GL_TEXTURE_2D && image->glInternalFormat == GL_RGBA)
		if (const unsigned char *bgra = ZelImage_getCachedRows(image, GL_BGRA, &stride))
			return resizeOnCpu(image, resize, bgra, stride, l);
	return resizeOnGpu(image, resize, mode, l);
}
