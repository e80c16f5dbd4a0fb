// The screen library: realized screens of the displays the X server shows
// now (its RandR monitors), the active, primary and secondary screens, the
// platform screen the window code places windows on, and display names.
//
// Every call asks the server afresh, on a connection of its own opened for
// the call, so a screen realized earlier can describe a display that has
// since changed or gone. Without an X display (DISPLAY unset or no server)
// the list is empty and the screens returned name no display; the value
// functions of ZelScreen.h work all the same. All functions may be called
// from any thread.
//
// A realized screen's id is the display's RandR output (for a monitor made
// without an output, its name atom plus 2^32); its display mask is its bit
// in the server's monitor order; its resolution is 72 DPI (a point is a
// pixel on X11).
//
// Watching the displays for changes: ZelScreenChange.h.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include "ZelList.h"
#include "ZelScreen.h"

ZEL_LIST_HANDLE(ZelScreen)

#ifdef __cplusplus
extern "C"
{
#endif

	// Resolves a screen value to the display it names now. On success writes
	// the realized screen (type match-id, a new name text) to *realized and
	// returns true; otherwise returns false and leaves *realized alone:
	// - a realized screen is copied with a new copy of its name;
	// - active, primary: the display with the focused window, the primary
	//   display (false when there is no display at all);
	// - secondary: the second display, or, with fewer than two, the value
	//   that names no display (type match-name, no name, not realized);
	// - match-id: the display with that id; match-name: the first display
	//   whose name contains the name (case-sensitive; an empty name matches
	//   the first display, no name matches none).
	bool ZelScreen_realize(ZelScreen screen, ZelScreen *realized);
	// The realized screens of all displays, the primary one first, then the
	// others in the server's order. A new list, not retained.
	ZelList_ZelScreen ZelScreen_getList(void);
	// The display that holds the focused window (else the pointer, else the
	// primary display).
	ZelScreen ZelScreen_getActive(void);
	// The display RandR marks primary; when none is marked, the one at the
	// origin of the root window, else the first.
	ZelScreen ZelScreen_getPrimary(void);
	// The second display of the list; with fewer than two, the value that
	// names no display: type match-name, id -1, display mask -1, no name (not
	// even an empty one), not realized, everything else 0.
	ZelScreen ZelScreen_getSecondary(void);
	// The realized screen of the display with this id, or the value that
	// names no display when there is none.
	ZelScreen ZelScreen_makeFromDisplayId(ZelInteger id);

	// A display as the window code places windows on it: its id and its
	// rectangle in root-window pixels, with its index in the server's
	// monitor order (the index _NET_WM_FULLSCREEN_MONITORS takes).
	typedef struct
	{
		ZelInteger id;
		int32_t x, y, width, height;
		int32_t monitorIndex;
	} ZelPlatformScreen;

	// The display a screen value names now (realized afresh); false when it
	// names none.
	bool ZelScreen_getPlatformScreen(ZelScreen screen, ZelPlatformScreen *platformScreen);
	// The display that holds the largest part of a rectangle in root-window
	// pixels (a window's frame), or, when it overlaps none, the one nearest to
	// its centre; false when there is no display.
	bool ZelScreen_getPlatformScreenAt(int32_t x, int32_t y, int32_t width, int32_t height,
	                                   ZelPlatformScreen *platformScreen);
	// The realized screen of a platform screen's display as it is now (the
	// value that names no display when it has gone).
	ZelScreen ZelScreen_makeFromPlatformScreen(ZelPlatformScreen platformScreen);

	// A display's name from its EDID and its connector ("HDMI-1"): the maker
	// (ZelPnpId) and the product ("Dell Inc.: DELL U2415"), the product alone
	// without a maker, the maker alone without a product, then the serial
	// number and the week of manufacture: " (1234, 2016-W09)", or " (1234)"
	// or " (2016-W09)" when one of them is 0. The product is the EDID's
	// monitor name, else the connector. An EDID is used only with at least
	// 128 bytes and the EDID header; otherwise (or with NULL) the display
	// counts as one without EDID, named after its connector alone. Bytes of
	// the EDID's text outside printable ASCII read as "?". A new text, not
	// retained.
	ZelText ZelScreen_makeDisplayName(const uint8_t *edid, size_t length, const char *connector);

	// The refresh rate of the primary display's current mode in Hz, or 0 when
	// the server reports none (or there is no display).
	double ZelScreen_getMainDisplayRefreshRate(void);

	extern const char ZelScreenCommon__moduleDetails[];

#ifdef __cplusplus
}
#endif
