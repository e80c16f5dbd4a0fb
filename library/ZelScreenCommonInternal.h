// What the screen library's modules share among themselves: the displays of
// one moment as read from the X server.
#pragma once

#include "ZelScreen.h"

#include <X11/Xlib.h>

#include <cstdint>
#include <string>
#include <vector>

namespace zel_screen
{
struct DisplayInfo
{
	ZelInteger id = -1;
	int32_t x = 0, y = 0, width = 0, height = 0; // root-window pixels
	int32_t monitorIndex = 0;
	bool primary = false;
	std::string connector;
	std::vector<uint8_t> edid;
	double refreshRate = 0; // Hz; 0 when unknown
};

// The displays the server shows now, the primary one first, then the others
// in the server's order; empty when `display` is NULL or lost. X errors of
// requests about displays that vanish meanwhile leave those displays out.
std::vector<DisplayInfo> queryDisplays(Display *display);

// The realized screen of a display (a new name text), with its top-left
// corner relative to the primary display's.
ZelScreen makeScreen(const DisplayInfo &info, const DisplayInfo &primary);
} // namespace zel_screen
