// What the NDI test tools (ndi-test-source, ndi-test-receiver) share: their
// command-line reading, the stop flag set by SIGTERM and SIGINT, and the
// printing of their JSON lines.
#pragma once

#include <json-c/json.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>

namespace nditool
{

// Set by SIGTERM or SIGINT once watchStopSignals() has run.
inline volatile sig_atomic_t stopRequested = 0;

inline void requestStop(int)
{
	stopRequested = 1;
}

inline void watchStopSignals()
{
	signal(SIGTERM, requestStop);
	signal(SIGINT, requestStop);
}

// A whole decimal number in [low, high]; false (out untouched) otherwise.
inline bool parseInt(const char *text, long low, long high, long &out)
{
	char *end;
	errno = 0;
	long v = strtol(text, &end, 10);
	if (errno || end == text || *end || v < low || v > high)
		return false;
	out = v;
	return true;
}

// Takes the argument after the option being read; ends the program with
// status 2 when there is none.
using OptionValue = std::function<const char *()>;
// Reads one option (and its value through OptionValue); false for an unknown
// option or a bad value.
using OptionReader = std::function<bool(const std::string &option, const OptionValue &value)>;

// Reads every argument with `read`. Returns -1 when the program goes on, or
// the status it ends with: 0 after --help or -h (usage printed), 2 after an
// unknown option or a bad value (message and usage on standard error).
inline int readOptions(const char *tool, int argc, char **argv, void (*usage)(), const OptionReader &read)
{
	for (int i = 1; i < argc; ++i)
	{
		std::string a = argv[i];
		OptionValue value = [&]() -> const char *
		{
			if (i + 1 >= argc)
			{
				fprintf(stderr, "%s: %s needs a value\n", tool, a.c_str());
				exit(2);
			}
			return argv[++i];
		};
		if (a == "--help" || a == "-h")
		{
			usage();
			return 0;
		}
		if (!read(a, value))
		{
			fprintf(stderr, "%s: bad argument near \"%s\"\n", tool, argv[i]);
			usage();
			return 2;
		}
	}
	return -1;
}

// Prints o as one JSON line on standard output, flushed, and releases it.
inline void printLine(json_object *o)
{
	printf("%s\n", json_object_to_json_string_ext(o, JSON_C_TO_STRING_PLAIN));
	fflush(stdout);
	json_object_put(o);
}

} // namespace nditool
