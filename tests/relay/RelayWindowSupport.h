// The relay with its window on an X server of the test's own: programs run
// to their end (xdotool, ffprobe), the relay's window found, its log read as
// it comes (a full pipe would hold the relay up) with the relay's own times.
#pragma once

#include "RelayTestSupport.h"
#include "ZelXvfb.h"

#include <dirent.h>

namespace relaytest
{

// Runs a program to its end (without a shell); its standard output.
inline std::string capture(const std::vector<std::string> &arguments)
{
	Child run(arguments);
	std::string out, line;
	while (run.readLine(line, 30000))
		out += line + "\n";
	run.wait(30000);
	return out;
}

inline std::string xdotool(const std::vector<std::string> &arguments)
{
	std::vector<std::string> all = {"/usr/bin/xdotool"};
	all.insert(all.end(), arguments.begin(), arguments.end());
	return capture(all);
}

// ffprobe's answer for the entries of the movie's video, as "key=value"
// lines.
inline std::string probe(const std::string &path, const std::string &entries)
{
	return capture({"/usr/bin/ffprobe", "-v", "error", "-select_streams", "v:0", "-count_packets", "-show_entries",
	                entries, "-of", "default=noprint_wrappers=1", path});
}

// The number after "key=" in ffprobe's lines, or -1.
inline double probed(const std::string &lines, const std::string &key)
{
	size_t at = lines.find(key + "=");
	return at == std::string::npos ? -1 : atof(lines.c_str() + at + key.size() + 1);
}

// The relay's own time of a log line ("[   12.3456] ..."), or -1.
inline double logTime(const std::string &line)
{
	double seconds = -1;
	return sscanf(line.c_str(), "[ %lf]", &seconds) == 1 ? seconds : -1;
}

// The text between the first and the last double quote of a line.
inline std::string quotedText(const std::string &line)
{
	size_t first = line.find('"'), last = line.rfind('"');
	return first == std::string::npos || last <= first ? "" : line.substr(first + 1, last - first - 1);
}

inline std::vector<std::string> filesIn(const std::string &folder)
{
	std::vector<std::string> names;
	if (DIR *d = opendir(folder.c_str()))
	{
		while (dirent *e = readdir(d))
			if (e->d_name[0] != '.')
				names.push_back(e->d_name);
		closedir(d);
	}
	return names;
}

// Reads the relay's log for `ms`, or until a line holds `fragment`, or until
// the log ends: the line, or "".
inline std::string readLog(Relay &relay, long ms, const std::string &fragment = "")
{
	auto start = Clock::now();
	std::string line;
	for (long left = ms; left > 0; left = ms - msSince(start))
	{
		auto asked = Clock::now();
		if (!relay.child.readLine(line, left))
		{
			if (msSince(asked) < left)
				return ""; // the log ended before the time
			continue;
		}
		if (!fragment.empty() && line.find(fragment) != std::string::npos)
			return line;
	}
	return "";
}

// The relay's visible window, reading its log meanwhile; 0 when none shows
// within `ms`. (By its title too: its menu bar, a window of its own, has the
// relay's process id as well.)
inline unsigned long windowOf(Relay &relay, long ms)
{
	unsigned long window = 0;
	nditest::eventually(
	    [&]
	    {
		    readLog(relay, 100);
		    window = strtoul(xdotool({"search", "--all", "--onlyvisible", "--pid", std::to_string(relay.child.id()),
		                              "--name", "^ndi-relay-1080$"})
		                         .c_str(),
		                     nullptr, 10);
		    return window != 0;
	    },
	    ms);
	return window;
}

// Waits, reading the relay's log, until the receiver has a frame.
inline bool relaysAFrame(Relay &relay, TestReceiver &receiver, long ms)
{
	for (auto start = Clock::now(); msSince(start) < ms;)
	{
		if (!receiver.nextFrame(10).empty())
			return true;
		readLog(relay, 10);
	}
	return false;
}

// Starts recording the window with its key (the relay with ZEL_DEBUG=1): the
// relay's line that it records, or "".
inline std::string startRecording(Relay &relay, unsigned long window, long ms)
{
	xdotool({"windowfocus", "--sync", std::to_string(window)});
	xdotool({"key", "--clearmodifiers", "ctrl+alt+e"});
	return readLog(relay, ms, "Recording the window to \"");
}

} // namespace relaytest
