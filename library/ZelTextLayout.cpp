// Text layout on Pango: see the header.
#include "ZelTextLayout.h"

#include "ZelApp.h"
#include "ZelLog.h"
#include "ZelStartChecks.h"
#include "ZelThread.h"

#include <cairo.h>
#include <fontconfig/fontconfig.h>
#include <pango/pangocairo.h>
#include <pango/pangofc-fontmap.h>

#include <dlfcn.h>

#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <mutex>
#include <utility>
#include <unistd.h>

// Pango's own threads. Pango 1.50 (Debian 12's) makes three, each with
// g_thread_new and let go of at once (g_thread_unref); each does one piece of
// work and ends:
//   "[pango] FcInit"          fontconfig's first load: made once, by the
//                             first font map's making, which holds a lock of
//                             Pango's that the work takes as it ends;
//   "[pango] FcFontSetMatch"  the best font for a new description and
//   "[pango] FcFontSetSort"   language, and the fonts after it; the caller
//                             waits for their answers.
// GLib's g_thread_new ends the program when a thread can't be made (the
// process or its user may run no more). The one below comes before GLib's in
// the program (the program's own code is searched before the libraries it
// loads) and takes the threads named "[pango] ...": one of those names that
// can't be made is told, and its work done on the calling thread instead
// (table below): the font sets' at the call; fontconfig's load, whose caller
// holds the lock its end takes, once the font map's making has returned
// (loadFonts does it). No thread is waited for and the program goes on.
//
// Another name (a later Pango's) may be a worker that serves a queue and
// never returns: on the caller it would hang the drawing thread holding
// Pango's and fontconfig's locks. Nor can it be NULL: Pango, calling a
// function that never returns one, passes it to g_thread_unref, which
// crashes on it. So it fails as Pango expects of g_thread_new: GLib's error,
// which ends the program, naming the thread. So does fontconfig's load when
// it is made anywhere but in the font map's making here, as nothing would do
// its work after the call. The threads of anything else are GLib's as ever.
namespace
{
enum class RunsInstead
{
	atTheCall,             // before g_thread_new returns
	afterTheFontMapIsMade, // once the font map's making has returned
};
const struct
{
	const char *name;
	RunsInstead runs;
} pangosThreads[] = {
    {"[pango] FcInit", RunsInstead::afterTheFontMapIsMade},
    {"[pango] FcFontSetMatch", RunsInstead::atTheCall},
    {"[pango] FcFontSetSort", RunsInstead::atTheCall},
};

// The work of fontconfig's load when its thread couldn't be made, left by
// g_thread_new for the font map's maker on the same thread (loadFonts).
struct LeftWork
{
	bool makingFontMap = false; // set by the maker around the making
	const char *name = nullptr; // NULL: nothing left
	GThreadFunc body = nullptr;
	gpointer data = nullptr;
};
thread_local LeftWork leftWork;

// A thread of Pango's, or NULL when it can't be made (nor can one of the
// names the tests' setting ZEL_TEST_THREADS_NOT_MADE lists).
GThread *tryPangosThread(const gchar *name, GThreadFunc body, gpointer data)
{
	if (zel_thread_refused_by_tests(name))
		return nullptr;
	GError *error = nullptr;
	GThread *thread = g_thread_try_new(name, body, data, &error);
	g_clear_error(&error);
	return thread;
}
} // namespace

extern "C" GThread *g_thread_new(const gchar *name, GThreadFunc body, gpointer data)
{
	using Make = GThread *(*)(const gchar *, GThreadFunc, gpointer);
	static const Make glibs = reinterpret_cast<Make>(dlsym(RTLD_NEXT, "g_thread_new"));
	if (!name || strncmp(name, "[pango] ", 8) != 0)
		return glibs(name, body, data);
	if (GThread *thread = tryPangosThread(name, body, data))
		return thread;
	for (const auto &known : pangosThreads)
	{
		if (strcmp(name, known.name) != 0)
			continue;
		if (known.runs == RunsInstead::atTheCall)
		{
			ZEL_THREAD_NOT_MADE(name, EAGAIN, "Pango's font work runs on the thread that draws the text");
			body(data);
		}
		else if (leftWork.makingFontMap && !leftWork.name)
			leftWork = {true, known.name, body, data};
		else
			break; // made elsewhere: nothing would do the work after
		// Pango lets go of the thread it was given; this one is the caller's.
		return g_thread_ref(g_thread_self());
	}
	g_error("Couldn't make Pango's thread \"%s\": %s; Pango can't go on without it, so the program ends.", name,
	        zel_thread_why(EAGAIN).c_str());
}

namespace
{
const char fontConfigurationName[] = "fonts/zel-fonts.conf";

// Sizes past this many pixels are refused: Pango counts in 1/1024 pixel in an
// int, and nothing that large can be drawn anyway.
const double largestPixelSize = 100000;

// The process's font map and layout context. Made once and kept for the life
// of the process (never destroyed, so that exit-time code can still measure).
struct Fonts
{
	std::mutex mutex;
	PangoFontMap *fontMap = nullptr;
	PangoContext *context = nullptr;
	std::string configurationPath;
};

std::string findConfiguration()
{
	std::vector<std::string> candidates;
	for (const char *folder : {ZelGetFrameworkPath(), ZelGetRunnerFrameworkPath()})
		if (folder && *folder)
			candidates.push_back(std::string(folder) + "/" + fontConfigurationName);
#ifdef ZEL_TEXT_FONTS_SOURCE_FOLDER
	candidates.push_back(ZEL_TEXT_FONTS_SOURCE_FOLDER "/zel-fonts.conf");
#endif
	for (const std::string &path : candidates)
		if (access(path.c_str(), R_OK) == 0)
			return path;
	return "";
}

// The fonts once loaded; `loading` is held while they are.
std::mutex loading;
std::atomic<Fonts *> loaded{nullptr};

// Makes Pango's font map through `makeFontMap` (0 with the map set, else an
// error number), which starts Pango's thread of fontconfig's first load.
using FontMapMaker = std::function<int(PangoFontMap *&fontMap)>;

// Loads the process's fonts, once: 0 when they are loaded, or the error of
// `makeFontMap`, and then nothing is kept (a later call loads them anew).
int loadFonts(const FontMapMaker &makeFontMap)
{
	std::lock_guard<std::mutex> lock(loading);
	if (loaded.load(std::memory_order_acquire))
		return 0;
	auto f = std::make_unique<Fonts>();
	FcConfig *config = FcInitLoadConfigAndFonts();
	f->configurationPath = findConfiguration();
	if (f->configurationPath.empty())
		ZEL_LOG("Warning: The program's font configuration (%s) wasn't found; font names are looked up as "
		        "they are.",
		        fontConfigurationName);
	else if (!FcConfigParseAndLoad(config, (const FcChar8 *)f->configurationPath.c_str(), FcTrue))
	{
		ZEL_LOG("Warning: Couldn't load the font configuration \"%s\"; font names are looked up as they are.",
		        f->configurationPath.c_str());
		f->configurationPath.clear();
	}
	leftWork.makingFontMap = true;
	int error = makeFontMap(f->fontMap);
	leftWork.makingFontMap = false;
	if (const char *name = std::exchange(leftWork.name, nullptr))
	{
		ZEL_THREAD_NOT_MADE(name, EAGAIN, "the fonts are loaded on the thread that asked for them");
		leftWork.body(leftWork.data);
	}
	if (error)
	{
		FcConfigDestroy(config);
		return error;
	}
	if (f->fontMap && PANGO_IS_FC_FONT_MAP(f->fontMap))
		pango_fc_font_map_set_config(PANGO_FC_FONT_MAP(f->fontMap), config);
	// The font map holds its own reference on the configuration.
	FcConfigDestroy(config);
	if (!f->fontMap)
		ZEL_LOG("Error: No font map for text layout; texts are not drawn.");
	else
	{
		f->context = pango_font_map_create_context(f->fontMap);
		// Unhinted outlines and unrounded positions: a text measures the same at
		// every scale, rotated or not, up to the scale factor.
		cairo_font_options_t *options = cairo_font_options_create();
		cairo_font_options_set_hint_style(options, CAIRO_HINT_STYLE_NONE);
		cairo_font_options_set_hint_metrics(options, CAIRO_HINT_METRICS_OFF);
		cairo_font_options_set_antialias(options, CAIRO_ANTIALIAS_GRAY);
		pango_cairo_context_set_font_options(f->context, options);
		cairo_font_options_destroy(options);
		pango_context_set_round_glyph_positions(f->context, FALSE);
	}
	loaded.store(f.release(), std::memory_order_release);
	return 0;
}

PangoFontMap *newFontMap()
{
	return pango_cairo_font_map_new_for_font_type(CAIRO_FONT_TYPE_FT);
}

Fonts &fonts()
{
	if (Fonts *f = loaded.load(std::memory_order_acquire))
		return *f;
	loadFonts(
	    [](PangoFontMap *&fontMap)
	    {
		    fontMap = newFontMap();
		    return 0;
	    });
	return *loaded.load(std::memory_order_acquire);
}

// A program that starts makes Pango's font map then, once a thread has been
// seen to fit (ZelThread.h): its making starts fontconfig's first load on a
// thread of Pango's, and a start that can't have it ends there, saying why
// (ZelStartChecks.h). Only that making runs in the room: the rest of the
// loading and its log lines, which may make the log's own thread, come
// before and after.
bool makeFontsAtStart(char *why, size_t whyBytes)
{
	int error = loadFonts([](PangoFontMap *&fontMap)
	                      { return zel_thread_with_room("zel.text.fonts", 1, [&] { fontMap = newFontMap(); }); });
	if (error)
	{
		snprintf(why, whyBytes, "Couldn't make the thread \"zel.text.fonts\" that loads the fonts: %s",
		         zel_thread_why(error).c_str());
		return false;
	}
	return true;
}
[[maybe_unused]] const bool fontsMadeAtStart = (ZelStartChecks_add(makeFontsAtStart), true);

bool isUsableSize(double pixelSize)
{
	return std::isfinite(pixelSize) && pixelSize > 0 && pixelSize <= largestPixelSize;
}

int toPangoUnits(double pixels)
{
	double units = pixels * PANGO_SCALE;
	if (units >= INT_MAX)
		return INT_MAX;
	if (units <= INT_MIN)
		return INT_MIN;
	return (int)lround(units);
}

double fromPangoUnits(int units)
{
	return (double)units / PANGO_SCALE;
}

// A description of the font: the name, then the default sans-serif font.
PangoFontDescription *makeDescription(const char *fontName, double pixelSize)
{
	PangoFontDescription *description = pango_font_description_new();
	std::string families = fontName && *fontName ? std::string(fontName) + ",sans-serif" : "sans-serif";
	pango_font_description_set_family(description, families.c_str());
	pango_font_description_set_absolute_size(description, pixelSize * PANGO_SCALE);
	return description;
}

ZelTextLayoutFontMetrics metricsOf(PangoContext *context, const PangoFontDescription *description)
{
	ZelTextLayoutFontMetrics metrics;
	PangoFont *font = pango_context_load_font(context, description);
	if (!font)
		return metrics;
	PangoFontMetrics *m = pango_font_get_metrics(font, nullptr);
	metrics.ascent = fromPangoUnits(pango_font_metrics_get_ascent(m));
	metrics.descent = fromPangoUnits(pango_font_metrics_get_descent(m));
	metrics.leading =
	    std::max(0.0, fromPangoUnits(pango_font_metrics_get_height(m)) - metrics.ascent - metrics.descent);
	pango_font_metrics_unref(m);
	g_object_unref(font);
	return metrics;
}
} // namespace

// The Pango layout behind a ZelTextLayout; released under the module's lock.
struct ZelTextLayoutLines
{
	PangoLayout *layout = nullptr;
	~ZelTextLayoutLines()
	{
		std::lock_guard<std::mutex> lock(fonts().mutex);
		g_object_unref(layout);
	}
};

std::unique_ptr<ZelTextLayout> ZelTextLayout_layOut(const char *utf8, const ZelTextLayoutStyle &style)
{
	if (!utf8 || !*utf8 || !isUsableSize(style.pixelSize) || std::isnan(style.letterSpacing) ||
	    std::isnan(style.wrapWidth))
		return nullptr;
	Fonts &f = fonts();
	std::lock_guard<std::mutex> lock(f.mutex);
	if (!f.context)
		return nullptr;

	auto result = std::make_unique<ZelTextLayout>();
	PangoFontDescription *description = makeDescription(style.fontName, style.pixelSize);
	result->metrics = metricsOf(f.context, description);

	PangoLayout *layout = pango_layout_new(f.context);
	// Alignment is applied by the caller line by line; each line is measured
	// from its own origin.
	pango_layout_set_auto_dir(layout, FALSE);
	pango_layout_set_font_description(layout, description);
	pango_font_description_free(description);
	PangoAttrList *attributes = pango_attr_list_new();
	// A word broken across lines is broken as it is, without a hyphen.
	pango_attr_list_insert(attributes, pango_attr_insert_hyphens_new(FALSE));
	if (style.underline)
		pango_attr_list_insert(attributes, pango_attr_underline_new(PANGO_UNDERLINE_SINGLE));
	if (style.letterSpacing != 0)
		pango_attr_list_insert(attributes, pango_attr_letter_spacing_new(toPangoUnits(style.letterSpacing)));
	pango_layout_set_attributes(layout, attributes);
	pango_attr_list_unref(attributes);
	if (std::isfinite(style.wrapWidth))
	{
		pango_layout_set_width(layout, std::max(1, toPangoUnits(std::max(style.wrapWidth, 1.0))));
		pango_layout_set_wrap(layout, PANGO_WRAP_WORD_CHAR);
	}
	pango_layout_set_text(layout, utf8, -1);
	result->drawable = std::make_shared<ZelTextLayoutLines>();
	result->drawable->layout = layout;
	result->unknownGlyphCount = pango_layout_get_unknown_glyphs_count(layout);

	// UTF-16 position of every character's first byte.
	const char *text = pango_layout_get_text(layout);
	size_t byteCount = strlen(text);
	std::vector<unsigned int> unitAt(byteCount + 1, 0);
	unsigned int units = 0;
	for (const char *p = text; *p; p = g_utf8_next_char(p))
	{
		unitAt[p - text] = units;
		units += g_utf8_get_char(p) > 0xFFFF ? 2 : 1;
	}
	unitAt[byteCount] = units;
	result->advances.assign(units, 0.0);

	for (GSList *l = pango_layout_get_lines_readonly(layout); l; l = l->next)
	{
		auto *pangoLine = static_cast<PangoLayoutLine *>(l->data);
		ZelTextLayoutLine line;
		line.firstUnit = unitAt[pangoLine->start_index];
		// Pango ends the text with an empty line after any paragraph separator;
		// only a final line feed makes a line of its own.
		if (pangoLine->length == 0 && !l->next && byteCount > 0 && (size_t)pangoLine->start_index == byteCount)
		{
			if (text[byteCount - 1] != '\n')
				break;
			line.isFinalEmptyLine = true;
		}
		for (GSList *r = pangoLine->runs; r; r = r->next)
		{
			auto *run = static_cast<PangoGlyphItem *>(r->data);
			std::vector<int> widths(run->item->num_chars);
			pango_glyph_item_get_logical_widths(run, text, widths.data());
			const char *p = text + run->item->offset;
			for (int i = 0; i < run->item->num_chars; ++i, p = g_utf8_next_char(p))
				result->advances[unitAt[p - text]] = fromPangoUnits(widths[i]);
		}
		PangoRectangle ink;
		pango_layout_line_get_extents(pangoLine, &ink, nullptr);
		line.inkLeft = fromPangoUnits(ink.x);
		line.inkWidth = fromPangoUnits(ink.width);
		// The white space that ends the line, counted backwards.
		std::vector<const char *> characters;
		for (const char *p = text + pangoLine->start_index; p < text + pangoLine->start_index + pangoLine->length;
		     p = g_utf8_next_char(p))
			characters.push_back(p);
		for (auto c = characters.rbegin(); c != characters.rend() && g_unichar_isspace(g_utf8_get_char(*c)); ++c)
			line.trailingWhiteSpaceWidth += result->advances[unitAt[*c - text]];
		result->lines.push_back(line);
	}
	// Each line runs to the next line's start: a line break belongs to the line
	// it ends.
	for (size_t i = 0; i < result->lines.size(); ++i)
	{
		unsigned int end = i + 1 < result->lines.size() ? result->lines[i + 1].firstUnit : units;
		result->lines[i].unitCount = end - result->lines[i].firstUnit;
	}
	return result;
}

bool ZelTextLayout_getFontMetrics(const char *fontName, double pixelSize, ZelTextLayoutFontMetrics *metrics)
{
	if (!metrics || !isUsableSize(pixelSize))
		return false;
	Fonts &f = fonts();
	std::lock_guard<std::mutex> lock(f.mutex);
	if (!f.context)
		return false;
	PangoFontDescription *description = makeDescription(fontName, pixelSize);
	*metrics = metricsOf(f.context, description);
	pango_font_description_free(description);
	return true;
}

std::string ZelTextLayout_getResolvedFamily(const char *fontName)
{
	Fonts &f = fonts();
	std::lock_guard<std::mutex> lock(f.mutex);
	if (!f.context)
		return "";
	PangoFontDescription *description = makeDescription(fontName, 12);
	PangoFont *font = pango_context_load_font(f.context, description);
	pango_font_description_free(description);
	if (!font)
		return "";
	PangoFontDescription *loaded = pango_font_describe(font);
	std::string family = pango_font_description_get_family(loaded) ? pango_font_description_get_family(loaded) : "";
	pango_font_description_free(loaded);
	g_object_unref(font);
	return family;
}

unsigned char *ZelTextLayout_render(const ZelTextLayout &layout, unsigned int width, unsigned int height,
                                    const ZelTextLayoutTransform &transform, const std::vector<double> &penXs,
                                    const std::vector<double> &penYs, ZelColor color)
{
	if (width == 0 || height == 0 || width > INT_MAX / 4 || height > INT_MAX / 4)
		return nullptr;
	int stride = cairo_format_stride_for_width(CAIRO_FORMAT_ARGB32, (int)width);
	if (stride <= 0)
		return nullptr;
	auto *pixels = static_cast<unsigned char *>(calloc((size_t)stride * height, 1));
	if (!pixels)
		return nullptr;
	// Only cairo's own objects here; the layout's lines are read under the lock.
	Fonts &f = fonts();
	std::lock_guard<std::mutex> lock(f.mutex);
	cairo_surface_t *surface =
	    cairo_image_surface_create_for_data(pixels, CAIRO_FORMAT_ARGB32, (int)width, (int)height, stride);
	cairo_t *cr = cairo_create(surface);
	// Picture space, stored bottom row first.
	cairo_translate(cr, 0, height);
	cairo_scale(cr, 1, -1);
	cairo_matrix_t matrix;
	cairo_matrix_init(&matrix, transform.a, transform.b, transform.c, transform.d, transform.tx, transform.ty);
	cairo_transform(cr, &matrix);
	cairo_set_source_rgba(cr, color.r, color.g, color.b, color.a);
	GSList *pangoLines = pango_layout_get_lines_readonly(layout.drawable->layout);
	for (size_t i = 0; i < layout.lines.size() && i < penXs.size() && i < penYs.size() && pangoLines;
	     ++i, pangoLines = pangoLines->next)
	{
		if (layout.lines[i].isFinalEmptyLine)
			continue;
		cairo_move_to(cr, penXs[i], penYs[i]);
		pango_cairo_show_layout_line(cr, static_cast<PangoLayoutLine *>(pangoLines->data));
	}
	cairo_destroy(cr);
	cairo_surface_flush(surface);
	cairo_surface_destroy(surface);
	return pixels;
}

std::string ZelTextLayout_getConfigurationPath(void)
{
	Fonts &f = fonts();
	std::lock_guard<std::mutex> lock(f.mutex);
	return f.configurationPath;
}
