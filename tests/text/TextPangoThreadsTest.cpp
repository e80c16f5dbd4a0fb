// Text laid out when Pango's own threads can't be made (refused through the
// tests' setting ZEL_TEST_THREADS_NOT_MADE): their work is done on the thread
// that asks for it and the line that tells it is written, without a hang;
// with the start's room for the fonts or without it, and after a start that
// couldn't have that room. A thread of Pango's that is not known to end, or
// fontconfig's load made where nothing does its work after the call, ends the
// program as GLib does, naming it. The start's loading of the fonts logs
// with the program's other threads free to be made. Each case runs in a
// process of its own: fontconfig's first load is made once in a process.
#include "ZelLog.h"
#include "ZelStartChecks.h"
#include "ZelTextLayout.h"
#include "ZelThread.h"

#include <glib.h>
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <thread>
#include <sys/stat.h>
#include <unistd.h>

namespace
{
// A hang fails its case, instead of the program's whole time limit.
const unsigned kHangSeconds = 300;

// In the process of a case: refuses the threads `refused` names, runs the
// start's checks when `atStart`, then lays a text out. Exits with 0 when the
// start went on or not as `startGoesOn` says and the text was laid out in
// the font of the program's aliases; writes what it saw either way.
[[noreturn]] void layOutRefusing(const char *refused, bool atStart, bool startGoesOn)
{
	alarm(kHangSeconds);
	setenv("ZEL_TEST_THREADS_NOT_MADE", refused, 1);
	bool startAsExpected = true;
	if (atStart)
	{
		char why[512] = "";
		bool started = ZelStartChecks_run(why, sizeof why);
		fprintf(stderr, "start: %s\n", started ? "goes on" : why);
		startAsExpected = started == startGoesOn;
	}
	ZelTextLayoutStyle style;
	style.fontName = "Avenir-Medium";
	style.pixelSize = 24;
	style.wrapWidth = INFINITY;
	std::unique_ptr<ZelTextLayout> layout = ZelTextLayout_layOut("Source 1", style);
	bool laidOut = layout && layout->lines.size() == 1 && layout->lines[0].inkWidth > 0;
	std::string family = ZelTextLayout_getResolvedFamily("Avenir-Medium");
	fprintf(stderr, "laid out: %s; family: %s\n", laidOut ? "yes" : "no", family.c_str());
	exit(startAsExpected && laidOut && family == "Lato" ? 0 : 1);
}

gpointer returnAtOnce(gpointer)
{
	return nullptr;
}

// In the process of a case: refuses the thread `name` and asks for it.
void makeRefused(const char *name)
{
	alarm(kHangSeconds);
	setenv("ZEL_TEST_THREADS_NOT_MADE", name, 1);
	GThread *thread = g_thread_new(name, returnAtOnce, nullptr);
	fprintf(stderr, "g_thread_new returned\n");
	g_thread_unref(thread);
}

// A log that makes a thread of its own for a line (on another thread) while
// the start loads the fonts: the fonts' configuration is malformed, so the
// loading logs a warning. Exits with 0 when the start went on and the log's
// thread was made; a hang is the program's other threads held back while the
// line is written.
[[noreturn]] void startWithALogThatMakesAThread()
{
	alarm(kHangSeconds);
	char folder[] = "/tmp/zel-text-fonts-XXXXXX";
	if (!mkdtemp(folder) || mkdir((std::string(folder) + "/fonts").c_str(), 0700) != 0)
		exit(2);
	std::ofstream(std::string(folder) + "/fonts/zel-fonts.conf") << "<fontconfig><match>";
	setenv("ZEL_FRAMEWORK_PATH", folder, 1);
	static bool made = false;
	ZelLog_setHook(
	    [](const char *line, void *)
	    {
		    if (!strstr(line, "Couldn't load the font configuration"))
			    return;
		    std::thread log(
		        []
		        {
			        std::thread thread;
			        made = zel_thread_make(thread, "test.log", [] {}) == 0;
			        if (made)
				        thread.join();
		        });
		    log.join();
	    },
	    nullptr);
	char why[512] = "";
	bool started = ZelStartChecks_run(why, sizeof why);
	ZelLog_setHook(nullptr, nullptr);
	fprintf(stderr, "start: %s; the log's thread %s\n", started ? "goes on" : why, made ? "made" : "not made");
	unlink((std::string(folder) + "/fonts/zel-fonts.conf").c_str());
	rmdir((std::string(folder) + "/fonts").c_str());
	rmdir(folder);
	exit(started && made ? 0 : 1);
}

const char kFontsPath[] = "Couldn't make the thread \"zel.text.fonts\" that loads the fonts: Resource temporarily "
                          "unavailable";
} // namespace

TEST(TextPangoThreads, TextIsLaidOutWhenPangosThreadsCantBeMade)
{
	GTEST_FLAG_SET(death_test_style, "threadsafe");
	struct Case
	{
		const char *refused; // ZEL_TEST_THREADS_NOT_MADE
		bool atStart;        // the start's checks first
		bool startGoesOn;
		std::string told; // a regular expression for what the process writes
	} cases[] = {
	    {"[pango] FcInit", false, true, "Couldn't make the thread \"\\[pango\\] FcInit\".*laid out: yes"},
	    {"[pango] FcInit", true, true,
	     "Couldn't make the thread \"\\[pango\\] FcInit\".*start: goes on.*laid out: yes"},
	    {"[pango] FcFontSetMatch", false, true, "Couldn't make the thread \"\\[pango\\] FcFontSetMatch\""},
	    {"[pango] FcFontSetSort", true, true, "Couldn't make the thread \"\\[pango\\] FcFontSetSort\""},
	    {"[pango] FcInit,[pango] FcFontSetMatch,[pango] FcFontSetSort", false, true,
	     "\\[pango\\] FcInit.*\\[pango\\] FcFontSetMatch.*\\[pango\\] FcFontSetSort.*laid out: yes"},
	    // The start ends, saying why; text is still laid out after it (exit-time
	    // code, a tool that goes on).
	    {"zel.text.fonts", true, false, std::string("start: ") + kFontsPath + ".*laid out: yes"},
	};
	for (const Case &c : cases)
	{
		SCOPED_TRACE(std::string(c.refused) + (c.atStart ? ", at the start" : ", without a start"));
		EXPECT_EXIT(layOutRefusing(c.refused, c.atStart, c.startGoesOn), testing::ExitedWithCode(0), c.told);
	}
}

TEST(TextPangoThreads, AThreadNotKnownToEndEndsTheProgramAsGLibDoesNamingIt)
{
	GTEST_FLAG_SET(death_test_style, "threadsafe");
	const char *cases[] = {
	    "[pango] FcWorker", // a later Pango's, which might never return
	    "[pango] FcInit",   // fontconfig's load, made where nothing loads it after the call
	};
	for (const char *name : cases)
	{
		SCOPED_TRACE(name);
		std::string escaped = std::string("\\[pango\\]") + (name + 7);
		EXPECT_DEATH(makeRefused(name), "Couldn't make Pango's thread \"" + escaped +
		                                    "\": Resource temporarily unavailable.*the program ends");
	}
}

TEST(TextPangoThreads, TheFontsLogLinesAreWrittenWithTheProgramsThreadsFree)
{
	GTEST_FLAG_SET(death_test_style, "threadsafe");
	EXPECT_EXIT(startWithALogThatMakesAThread(), testing::ExitedWithCode(0),
	            "Couldn't load the font configuration.*start: goes on; the log's thread made");
}
