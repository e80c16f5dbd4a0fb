// The screen library on XRandR: one query reads the displays of the moment
// (RandR monitors, or CRTCs on servers before RandR 1.5, or the whole root
// window without RandR), and every function builds on such a query.
#include "ZelScreenCommon.h"

#include "ZelApp.h"
#include "ZelHeap.h"
#include "ZelList_ZelScreen.h"
#include "ZelLog.h"
#include "ZelPnpId.h"
#include "ZelScreenCommonInternal.h"
#include "ZelTypeCommon.h"
#include "ZelX11.h"

#include <X11/Xatom.h>
#include <X11/extensions/Xrandr.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>

// Turns the X server's description of its displays into ZelScreen values, platform rectangles and
// display names. A query fills a vector of DisplayInfo, moves the primary display to its front,
// and makeScreen then builds each screen relative to that front element; the lookups by id, name,
// focus or rectangle search the same vector. Nothing is cached between calls, so two calls in a
// row can see different displays, and code that needs a consistent picture has to work from one
// vector. ZelScreen_realize sits on top and picks the lookup by the type of the screen value.
ZEL_MODULE_DETAILS(ZelScreenCommon, "{\"title\":\"ZelScreenCommon\","
                                    "\"dependencies\":[\"ZelApp\",\"ZelPnpId\",\"ZelScreen\",\"ZelList_ZelScreen\"]}")

using zel_screen::DisplayInfo;

namespace
{
// A connection of its own for one query, closed when the query ends. A
// DISPLAY that names no reachable server is an error; no DISPLAY is not. A
// server that took the connection but does not answer is one too, said as
// such, unless the window system waits on for it: it has said so already.
class ServerConnection
{
  public:
	ServerConnection() : display(ZelX11_openTelling(&unanswered))
	{
		// A failed connection is reported only when DISPLAY names a server; unset and empty both
		// count as running without a display and stay silent.
		const char *name = getenv("DISPLAY");
		if (display || !name || !*name)
			return;
		if (!unanswered)
			ZEL_LOG("Error: Couldn't get display info: cannot connect to the X server \"%s\".", name);
		else if (!ZelX11_isAwaitingLateAnswer(name))
			ZEL_LOG("Error: Couldn't get display info: the X server \"%s\" took the connection but did not answer "
			        "within %g seconds.",
			        name, ZelX11_answerSeconds());
		else
			ZEL_DEBUG_LOG("No display info: the X server \"%s\" has not answered yet.", name);
	}
	~ServerConnection() { ZelX11_close(display); }
	// A copy would close the same connection a second time in its destructor.
	ServerConnection(const ServerConnection &) = delete;
	ServerConnection &operator=(const ServerConnection &) = delete;

	std::vector<DisplayInfo> displays() const { return zel_screen::queryDisplays(display); }

	// Must stay declared before display: members are initialized in this order, and the
	// initializer of display writes its result through a pointer to this flag. The other way
	// round, the default value would overwrite that result.
	bool unanswered = false;
	Display *const display;
};

// Text from the server or a display, kept to what a log line and a label can
// carry: control characters (and, with `asciiOnly`, every byte beyond ASCII)
// read as "?".
std::string sanitized(const std::string &text, bool asciiOnly)
{
	std::string out = text;
	for (char &c : out)
	{
		// Plain char can be signed, and then a UTF-8 byte such as 0xC3 would be negative and pass
		// for a control character. As unsigned it is replaced only when asciiOnly is set.
		auto byte = (unsigned char)c;
		if (byte < 0x20 || byte == 0x7f || (asciiOnly && byte > 0x7f))
			c = '?';
	}
	return out;
}

// Pixel clock divided by the pixels of a whole frame, blanking included: 148500000 / (2200 x 1125)
// gives 60 Hz. An unknown mode, missing resources or a zero total gives 0.
double refreshRateOf(const XRRScreenResources *resources, RRMode mode)
{
	for (int i = 0; resources && i < resources->nmode; ++i)
	{
		const XRRModeInfo &info = resources->modes[i];
		if (info.id != mode)
			continue;
		// Held as a double so that halving an odd line count keeps its fraction and the product
		// below is not computed in integers. An interlaced field has half the lines: 74250000 /
		// (2200 x 562.5) gives 60.
		double lines = info.vTotal;
		if (info.modeFlags & RR_DoubleScan)
			lines *= 2;
		if (info.modeFlags & RR_Interlace)
			lines /= 2;
		return info.hTotal && lines > 0 ? info.dotClock / (info.hTotal * lines) : 0;
	}
	return 0;
}

// Fills in what the display's output tells: connector name, refresh rate of
// its current mode and EDID. What cannot be read (an output that went away
// meanwhile) stays empty.
void describeOutput(Display *display, XRRScreenResources *resources, RROutput output, DisplayInfo &info)
{
	if (XRROutputInfo *outputInfo = resources ? XRRGetOutputInfo(display, resources, output) : nullptr)
	{
		// The name is taken by its length, before the output info that owns it is freed.
		info.connector = sanitized(std::string(outputInfo->name, outputInfo->nameLen), false);
		// An output that drives no CRTC has no current mode, so its refresh rate is left as it
		// was.
		if (outputInfo->crtc)
			if (XRRCrtcInfo *crtc = XRRGetCrtcInfo(display, resources, outputInfo->crtc))
			{
				info.refreshRate = refreshRateOf(resources, crtc->mode);
				XRRFreeCrtcInfo(crtc);
			}
		XRRFreeOutputInfo(outputInfo);
	}

	// True asks only for an atom that already exists. When there is none, no output can have the
	// property and the request is spared.
	Atom edidAtom = XInternAtom(display, "EDID", True);
	if (edidAtom == None)
		return;
	Atom type = None;
	int format = 0;
	unsigned long count = 0, remaining = 0;
	unsigned char *data = nullptr;
	// 256 longs: 1024 bytes, room for an EDID with seven extension blocks.
	if (XRRGetOutputProperty(display, output, edidAtom, 0, 256, False, False, AnyPropertyType, &type, &format, &count,
	                         &remaining, &data) == Success &&
	    data && type == XA_INTEGER && format == 8)
		info.edid.assign(data, data + count);
	// Also frees data that was refused above for its type or format.
	if (data)
		XFree(data);
}

std::string atomName(Display *display, Atom atom)
{
	// Atom 0 is None; asking the server for its name would raise an X error.
	char *name = atom ? XGetAtomName(display, atom) : nullptr;
	std::string text = name ? sanitized(name, false) : "";
	if (name)
		XFree(name);
	return text;
}

std::vector<DisplayInfo> monitorsOf(Display *display, Window root, XRRScreenResources *resources)
{
	std::vector<DisplayInfo> displays;
	int count = 0;
	// True limits the answer to active monitors.
	XRRMonitorInfo *monitors = XRRGetMonitors(display, root, True, &count);
	for (int i = 0; monitors && i < count; ++i)
	{
		const XRRMonitorInfo &monitor = monitors[i];
		DisplayInfo info;
		info.x = monitor.x;
		info.y = monitor.y;
		info.width = monitor.width;
		info.height = monitor.height;
		// The server's position is stored here because queryDisplays later reorders the vector;
		// window placement and the display mask need this index, not the position in the vector.
		info.monitorIndex = i;
		info.primary = monitor.primary;
		// The first output stands for the monitor. Without one the name atom serves, raised by
		// 2^32 so that it cannot equal an output id, which has 32 bits: atom 300 becomes
		// 4294967596.
		if (monitor.noutput > 0)
		{
			info.id = (ZelInteger)monitor.outputs[0];
			describeOutput(display, resources, monitor.outputs[0], info);
		}
		else
			info.id = ((ZelInteger)1 << 32) + (ZelInteger)monitor.name;
		// Reached by monitors without outputs and by those whose output could not be read.
		if (info.connector.empty())
			info.connector = atomName(display, monitor.name);
		displays.push_back(std::move(info));
	}
	if (monitors)
		XRRFreeMonitors(monitors);
	return displays;
}

// Servers before RandR 1.5: one display per lit CRTC.
std::vector<DisplayInfo> crtcsOf(Display *display, Window root, XRRScreenResources *resources)
{
	std::vector<DisplayInfo> displays;
	RROutput primaryOutput = XRRGetOutputPrimary(display, root);
	for (int i = 0; resources && i < resources->ncrtc; ++i)
	{
		XRRCrtcInfo *crtc = XRRGetCrtcInfo(display, resources, resources->crtcs[i]);
		if (!crtc)
			continue;
		// A CRTC without a mode or outputs shows nothing and is skipped.
		if (crtc->mode != None && crtc->noutput > 0)
		{
			DisplayInfo info;
			info.x = crtc->x;
			info.y = crtc->y;
			info.width = (int32_t)crtc->width;
			info.height = (int32_t)crtc->height;
			// Counts only the lit CRTCs gathered so far: if the first of three is dark, the other
			// two get 0 and 1.
			info.monitorIndex = (int32_t)displays.size();
			info.id = (ZelInteger)crtc->outputs[0];
			// Cloned outputs share one CRTC, so the primary output may be any of them, while the
			// id comes from the first.
			info.primary =
			    std::find(crtc->outputs, crtc->outputs + crtc->noutput, primaryOutput) != crtc->outputs + crtc->noutput;
			describeOutput(display, resources, crtc->outputs[0], info);
			displays.push_back(std::move(info));
		}
		XRRFreeCrtcInfo(crtc);
	}
	return displays;
}

// The value for "no display". Its name stays NULL and isRealized false, which is what callers
// test.
ZelScreen noDisplay()
{
	ZelScreen screen = {};
	screen.type = ZelScreenType_MatchName;
	screen.id = -1;
	screen.displayMask = -1;
	return screen;
}

// Shared area in pixels. A display spanning 0 to 1920 and a window at x 1800, 400 wide, share
// min(1920, 2200) - 1800 = 120 columns. The sums are widened to 64 bits so that extreme
// coordinates do not overflow; rectangles that merely touch give 0.
int64_t overlap(const DisplayInfo &d, int32_t x, int32_t y, int32_t width, int32_t height)
{
	int64_t w = std::min<int64_t>(d.x + (int64_t)d.width, x + (int64_t)width) - std::max(d.x, x);
	int64_t h = std::min<int64_t>(d.y + (int64_t)d.height, y + (int64_t)height) - std::max(d.y, y);
	return w > 0 && h > 0 ? w * h : 0;
}

// The display holding the largest part of the rectangle, else the one
// nearest to its centre; displays must not be empty.
const DisplayInfo &displayAt(const std::vector<DisplayInfo> &displays, int32_t x, int32_t y, int32_t width,
                             int32_t height)
{
	const DisplayInfo *best = &displays.front();
	int64_t bestArea = 0;
	// Only a strictly larger area replaces the best, so on a tie the earlier display wins, which
	// is the primary one if it takes part.
	for (const DisplayInfo &d : displays)
		if (int64_t area = overlap(d, x, y, width, height); area > bestArea)
		{
			best = &d;
			bestArea = area;
		}
	if (bestArea > 0)
		return *best;
	// No overlap, or an empty rectangle: compare squared distances from the centre to each
	// display's edges. For a display of 1920 x 1080 at the origin and a centre at (2000, 500), dx
	// is 80 and dy 0, so the distance is 6400. Inside a display's span the 0.0 term wins.
	double cx = x + width / 2.0, cy = y + height / 2.0, bestDistance = INFINITY;
	for (const DisplayInfo &d : displays)
	{
		double dx = std::max({d.x - cx, 0.0, cx - (d.x + (double)d.width)});
		double dy = std::max({d.y - cy, 0.0, cy - (d.y + (double)d.height)});
		if (double distance = dx * dx + dy * dy; distance < bestDistance)
		{
			best = &d;
			bestDistance = distance;
		}
	}
	return *best;
}

// Where the focused window is, else the pointer: the index of that display.
size_t activeIndex(Display *display, const std::vector<DisplayInfo> &displays)
{
	// The displays must not be empty, and must be the vector whose index is wanted: the result is
	// the distance of displayAt's reference from the start of its storage.
	Window root = DefaultRootWindow(display), focus = None, child = None;
	int revert = 0, x = 0, y = 0;
	XGetInputFocus(display, &focus, &revert);
	XWindowAttributes attributes;
	// None and PointerRoot are special values, not windows. The origin is translated to the root
	// because the window's own x and y are relative to its parent, which under a window manager is
	// often a frame.
	if (focus != None && focus != PointerRoot && XGetWindowAttributes(display, focus, &attributes) &&
	    attributes.map_state == IsViewable && XTranslateCoordinates(display, focus, root, 0, 0, &x, &y, &child))
		return &displayAt(displays, x, y, attributes.width, attributes.height) - displays.data();
	Window pointerRoot = None;
	int windowX = 0, windowY = 0;
	unsigned int mask = 0;
	// False when the pointer is on another X screen; index 0, the primary display, is then the
	// answer.
	if (XQueryPointer(display, root, &pointerRoot, &child, &x, &y, &windowX, &windowY, &mask))
		return &displayAt(displays, x, y, 1, 1) - displays.data();
	return 0;
}

// Copies the rectangle in root-window pixels, not relative to the primary display as in
// makeScreen. Without a match *platformScreen is left untouched.
bool findPlatformScreen(const std::vector<DisplayInfo> &displays, ZelInteger id, ZelPlatformScreen *platformScreen)
{
	for (const DisplayInfo &d : displays)
		if (d.id == id)
		{
			*platformScreen = {d.id, d.x, d.y, d.width, d.height, d.monitorIndex};
			return true;
		}
	return false;
}

// "serial, year-Wweek" as the suffix of a display's name.
std::string nameSuffix(int32_t serial, int year, int week)
{
	// Zero means absent for both the serial and the year, and with neither the suffix is empty.
	// The week is shown only along with a year.
	char *text = nullptr;
	if (serial && year)
		text = ZelText_format(" (%d, %d-W%02d)", serial, year, week);
	else if (serial)
		text = ZelText_format(" (%d)", serial);
	else if (year)
		text = ZelText_format(" (%d-W%02d)", year, week);
	std::string suffix = text ? text : "";
	free(text);
	return suffix;
}

// The monitor name of an EDID's display descriptors (tag 0xFC), or "".
std::string edidMonitorName(const uint8_t *edid)
{
	// The four 18-byte descriptors of the base block; the last ends at byte 126, within the 128
	// bytes the caller has checked.
	for (size_t offset : {54, 72, 90, 108})
	{
		const uint8_t *d = edid + offset;
		// Three leading zero bytes set a display descriptor apart from a detailed timing, whose
		// first two bytes hold the pixel clock.
		if (d[0] || d[1] || d[2] || d[3] != 0xfc)
			continue;
		// The text field is 13 bytes, ended by a newline and padded with spaces if shorter.
		// Without a newline find returns npos and all 13 are kept; a blank name is erased
		// entirely, since npos + 1 is 0, and the caller falls back to the connector.
		std::string name(reinterpret_cast<const char *>(d + 5), 13);
		name = name.substr(0, name.find('\n'));
		name.erase(name.find_last_not_of(' ') + 1);
		return sanitized(name, true);
	}
	return "";
}
// Disposes of a screen value's name that nobody retained.
void discardName(ZelScreen screen)
{
	// Retaining first gives the release a reference to drop.
	ZelRetain(screen.name);
	ZelRelease(screen.name);
}

// The screen with a new copy of its name, as a match-id value.
ZelScreen withOwnName(ZelScreen screen)
{
	// The value now identifies its display by id, whatever type it had before.
	screen.type = ZelScreenType_MatchId;
	screen.name = ZelText_make(screen.name);
	return screen;
}
} // namespace

std::vector<DisplayInfo> zel_screen::queryDisplays(Display *display)
{
	// No connection gives an empty list, unlike a server without usable RandR, which still yields
	// one display below.
	if (!display || ZelX11_isLost(display))
		return {};
	Window root = DefaultRootWindow(display);
	int eventBase = 0, errorBase = 0, major = 0, minor = 0;
	std::vector<DisplayInfo> displays;
	// Outputs and CRTCs exist only since RandR 1.2; older versions take the whole root window.
	if (XRRQueryExtension(display, &eventBase, &errorBase) && XRRQueryVersion(display, &major, &minor) &&
	    (major > 1 || minor >= 2))
	{
		// The "Current" request returns what the server already knows, without making it probe the
		// outputs again, which can be slow.
		XRRScreenResources *resources = XRRGetScreenResourcesCurrent(display, root);
		displays = major > 1 || minor >= 5 ? monitorsOf(display, root, resources) : crtcsOf(display, root, resources);
		if (resources)
			XRRFreeScreenResources(resources);
	}
	else
	{
		DisplayInfo whole;
		whole.id = 0;
		whole.width = DisplayWidth(display, DefaultScreen(display));
		whole.height = DisplayHeight(display, DefaultScreen(display));
		whole.primary = true;
		displays.push_back(whole);
	}
	// Checked after all the requests, so an output that vanished midway is only logged, and
	// whatever was read is still returned.
	if (int error = ZelX11_takeError(display))
		ZEL_DEBUG_LOG("The displays changed while they were read (X error %d).", error);

	// The primary display first: the one marked so, else the one at the
	// root window's origin, else the first.
	auto primary = std::find_if(displays.begin(), displays.end(), [](const DisplayInfo &d) { return d.primary; });
	if (primary == displays.end())
		primary = std::find_if(displays.begin(), displays.end(),
		                       [](const DisplayInfo &d) { return overlap(d, 0, 0, 1, 1) > 0; });
	// Rotating instead of swapping keeps the others in the server's order: A, B, P, C becomes P,
	// A, B, C.
	if (primary != displays.end())
		std::rotate(displays.begin(), primary, primary + 1);
	return displays;
}

// The primary passed in must come from the same query as info, since the position is the
// difference of the two.
ZelScreen zel_screen::makeScreen(const DisplayInfo &info, const DisplayInfo &primary)
{
	ZelScreen screen = {};
	screen.type = ZelScreenType_MatchId;
	screen.id = info.id;
	// Monitor index 2 gives mask 4. The bound of 63 keeps the shift clear of the sign bit; an
	// index outside the range gives 0.
	screen.displayMask = info.monitorIndex >= 0 && info.monitorIndex < 63 ? (int64_t)1 << info.monitorIndex : 0;
	screen.name = ZelScreen_makeDisplayName(info.edid.data(), info.edid.size(), info.connector.c_str());
	screen.isRealized = true;
	// The primary display's corner is the origin, so with a primary at x 1920 a display at x 0
	// gets -1920.
	screen.topLeft = ZelPoint2d_make((float)(info.x - primary.x), (float)(info.y - primary.y));
	screen.width = info.width;
	screen.height = info.height;
	// Points and pixels are one on X11: 72 x (pixels per point).
	screen.dpiHorizontal = screen.dpiVertical = 72;
	return screen;
}

ZelList_ZelScreen ZelScreen_getList(void)
{
	ZelList_ZelScreen list = ZelListCreate_ZelScreen();
	// The temporary connection closes at the end of this statement; the vector owns its data and
	// outlives it.
	std::vector<DisplayInfo> displays = ServerConnection().displays();
	for (const DisplayInfo &d : displays)
		ZelListAppendValue_ZelScreen(list, zel_screen::makeScreen(d, displays.front()));
	return list;
}

ZelScreen ZelScreen_getActive(void)
{
	ZelApp_init(false);
	// Kept in a variable because activeIndex asks the same connection for focus and pointer after
	// the displays are read.
	ServerConnection connection;
	std::vector<DisplayInfo> displays = connection.displays();
	if (displays.empty())
		return noDisplay();
	return zel_screen::makeScreen(displays[activeIndex(connection.display, displays)], displays.front());
}

ZelScreen ZelScreen_getPrimary(void)
{
	std::vector<DisplayInfo> displays = ServerConnection().displays();
	return displays.empty() ? noDisplay() : zel_screen::makeScreen(displays.front(), displays.front());
}

ZelScreen ZelScreen_getSecondary(void)
{
	std::vector<DisplayInfo> displays = ServerConnection().displays();
	return displays.size() < 2 ? noDisplay() : zel_screen::makeScreen(displays[1], displays.front());
}

ZelScreen ZelScreen_makeFromDisplayId(ZelInteger id)
{
	std::vector<DisplayInfo> displays = ServerConnection().displays();
	for (const DisplayInfo &d : displays)
		if (d.id == id)
			return zel_screen::makeScreen(d, displays.front());
	return noDisplay();
}

bool ZelScreen_getPlatformScreen(ZelScreen screen, ZelPlatformScreen *platformScreen)
{
	ZelScreen realized;
	if (!ZelScreen_realize(screen, &realized))
		return false;
	// Only the id is needed from the realized value; its new name is retained and released to
	// dispose of it.
	ZelRetain(realized.name);
	// ZelScreen_realize also succeeds for a secondary screen that does not exist, hence the
	// isRealized test. The displays are queried afresh, so one that has gone gives false.
	bool found = realized.isRealized && findPlatformScreen(ServerConnection().displays(), realized.id, platformScreen);
	ZelRelease(realized.name);
	return found;
}

bool ZelScreen_getPlatformScreenAt(int32_t x, int32_t y, int32_t width, int32_t height,
                                   ZelPlatformScreen *platformScreen)
{
	std::vector<DisplayInfo> displays = ServerConnection().displays();
	if (displays.empty())
		return false;
	// The emptiness test above is required, as displayAt starts from the first element.
	return findPlatformScreen(displays, displayAt(displays, x, y, width, height).id, platformScreen);
}

ZelScreen ZelScreen_makeFromPlatformScreen(ZelPlatformScreen platformScreen)
{
	return ZelScreen_makeFromDisplayId(platformScreen.id);
}

ZelText ZelScreen_makeDisplayName(const uint8_t *edid, size_t length, const char *connector)
{
	static const uint8_t header[8] = {0x00, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0x00};
	// The length test lets everything below read fixed offsets of the base block without further
	// checks.
	const bool hasEdid = edid && length >= 128 && memcmp(edid, header, sizeof header) == 0;
	std::string maker, product;
	int32_t serial = 0;
	int week = 0, year = 0;
	if (hasEdid)
	{
		// The maker id is stored high byte first, so bytes 0x10 0xAC make 0x10AC.
		char *name = ZelPnpId_getString((uint32_t)edid[8] << 8 | edid[9]);
		maker = name;
		free(name);
		// The serial is stored low byte first: D2 04 00 00 makes 1234. Each byte is widened to
		// unsigned before shifting, because 0x80 or more in the last would overflow a signed int.
		serial = (int32_t)((uint32_t)edid[12] | (uint32_t)edid[13] << 8 | (uint32_t)edid[14] << 16 |
		                   (uint32_t)edid[15] << 24);
		week = edid[16];
		// The byte counts years from 1990, so 26 means 2016. A valid EDID thus never leaves the
		// year 0, the mark for "none" in nameSuffix.
		year = edid[17] + 1990;
		product = edidMonitorName(edid);
	}
	if (product.empty() && connector)
		product = sanitized(connector, false);
	std::string base = product.empty() ? maker : maker.empty() ? product : maker + ": " + product;
	return ZelText_make((base + nameSuffix(serial, year, week)).c_str());
}

double ZelScreen_getMainDisplayRefreshRate(void)
{
	std::vector<DisplayInfo> displays = ServerConnection().displays();
	return displays.empty() ? 0 : displays.front().refreshRate;
}

bool ZelScreen_realize(ZelScreen screen, ZelScreen *realized)
{
	// Copied without asking the server, so the display it describes may have changed or gone.
	if (screen.isRealized)
	{
		*realized = withOwnName(screen);
		return true;
	}
	switch (screen.type)
	{
	case ZelScreenType_Active:
	case ZelScreenType_Primary:
	{
		ZelScreen found = screen.type == ZelScreenType_Active ? ZelScreen_getActive() : ZelScreen_getPrimary();
		// Tested before anything is written, so a failure leaves *realized as it was.
		if (!found.isRealized)
		{
			discardName(found);
			return false;
		}
		*realized = found;
		return true;
	}
	// Reports success even with fewer than two displays; callers have to look at isRealized.
	case ZelScreenType_Secondary:
		*realized = ZelScreen_getSecondary();
		return true;
	case ZelScreenType_MatchId:
	case ZelScreenType_MatchName:
	{
		// strstr needs a real string, so a missing name is turned away here.
		if (screen.type == ZelScreenType_MatchName && !screen.name)
			return false;
		ZelList_ZelScreen screens = ZelScreen_getList();
		ZelList_ZelScreen_retain(screens);
		bool found = false;
		uint64_t count = ZelListGetCount_ZelScreen(screens);
		// List positions start at 1. The search stops at the first match, and since the primary
		// display leads the list, it wins when several names contain the text.
		for (uint64_t i = 1; i <= count && !found; ++i)
		{
			ZelScreen candidate = ZelListGetValue_ZelScreen(screens, i);
			found = screen.type == ZelScreenType_MatchId
			            ? candidate.id == screen.id
			            : candidate.name && strstr(candidate.name, screen.name) != nullptr;
			// The name is copied before the list is released, so the result does not depend on the
			// list's own text.
			if (found)
				*realized = withOwnName(candidate);
		}
		ZelList_ZelScreen_release(screens);
		return found;
	}
	}
	// Reached only by a type value outside the cases above.
	return false;
}
