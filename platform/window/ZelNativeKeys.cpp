// The key map: SDL's keys by keyboard position to the window system's virtual
// key codes, modifier states to event flags, and the installed menu's key
// equivalents (Command typed as Control).
#include "ZelNativeInternal.h"

#include "ZelApp.h"
#include "ZelRules.h"

#include <algorithm>
#include <map>

uint16_t ZelNative_keyCodeForScancode(SDL_Scancode scancode)
{
	static const std::map<SDL_Scancode, uint16_t> codes = {
	    {SDL_SCANCODE_A, 0},        {SDL_SCANCODE_S, 1},          {SDL_SCANCODE_D, 2},
	    {SDL_SCANCODE_F, 3},        {SDL_SCANCODE_H, 4},          {SDL_SCANCODE_G, 5},
	    {SDL_SCANCODE_Z, 6},        {SDL_SCANCODE_X, 7},          {SDL_SCANCODE_C, 8},
	    {SDL_SCANCODE_V, 9},        {SDL_SCANCODE_B, 11},         {SDL_SCANCODE_Q, 12},
	    {SDL_SCANCODE_W, 13},       {SDL_SCANCODE_E, 14},         {SDL_SCANCODE_R, 15},
	    {SDL_SCANCODE_Y, 16},       {SDL_SCANCODE_T, 17},         {SDL_SCANCODE_1, 18},
	    {SDL_SCANCODE_2, 19},       {SDL_SCANCODE_3, 20},         {SDL_SCANCODE_4, 21},
	    {SDL_SCANCODE_6, 22},       {SDL_SCANCODE_5, 23},         {SDL_SCANCODE_EQUALS, 24},
	    {SDL_SCANCODE_9, 25},       {SDL_SCANCODE_7, 26},         {SDL_SCANCODE_MINUS, 27},
	    {SDL_SCANCODE_8, 28},       {SDL_SCANCODE_0, 29},         {SDL_SCANCODE_RIGHTBRACKET, 30},
	    {SDL_SCANCODE_O, 31},       {SDL_SCANCODE_U, 32},         {SDL_SCANCODE_LEFTBRACKET, 33},
	    {SDL_SCANCODE_I, 34},       {SDL_SCANCODE_P, 35},         {SDL_SCANCODE_RETURN, 36},
	    {SDL_SCANCODE_L, 37},       {SDL_SCANCODE_J, 38},         {SDL_SCANCODE_APOSTROPHE, 39},
	    {SDL_SCANCODE_K, 40},       {SDL_SCANCODE_SEMICOLON, 41}, {SDL_SCANCODE_BACKSLASH, 42},
	    {SDL_SCANCODE_COMMA, 43},   {SDL_SCANCODE_SLASH, 44},     {SDL_SCANCODE_N, 45},
	    {SDL_SCANCODE_M, 46},       {SDL_SCANCODE_PERIOD, 47},    {SDL_SCANCODE_TAB, 48},
	    {SDL_SCANCODE_SPACE, 49},   {SDL_SCANCODE_GRAVE, 50},     {SDL_SCANCODE_BACKSPACE, 51},
	    {SDL_SCANCODE_ESCAPE, 53},  {SDL_SCANCODE_F5, 96},        {SDL_SCANCODE_F6, 97},
	    {SDL_SCANCODE_F7, 98},      {SDL_SCANCODE_F3, 99},        {SDL_SCANCODE_F8, 100},
	    {SDL_SCANCODE_F9, 101},     {SDL_SCANCODE_F11, 103},      {SDL_SCANCODE_F10, 109},
	    {SDL_SCANCODE_F12, 111},    {SDL_SCANCODE_HOME, 115},     {SDL_SCANCODE_PAGEUP, 116},
	    {SDL_SCANCODE_DELETE, 117}, {SDL_SCANCODE_F4, 118},       {SDL_SCANCODE_END, 119},
	    {SDL_SCANCODE_F2, 120},     {SDL_SCANCODE_PAGEDOWN, 121}, {SDL_SCANCODE_F1, 122},
	    {SDL_SCANCODE_LEFT, 123},   {SDL_SCANCODE_RIGHT, 124},    {SDL_SCANCODE_DOWN, 125},
	    {SDL_SCANCODE_UP, 126},
	};
	auto found = codes.find(scancode);
	return found == codes.end() ? 0xffff : found->second;
}

uint64_t ZelNative_modifierFlagsOfSdl(uint16_t mod)
{
	uint64_t flags = 0;
	if (mod & KMOD_SHIFT)
		flags |= ZelNativeModifierShift;
	if (mod & KMOD_CTRL)
		flags |= ZelNativeModifierControl;
	if (mod & KMOD_ALT)
		flags |= ZelNativeModifierAlt;
	if (mod & KMOD_GUI)
		flags |= ZelNativeModifierSuper;
	if (mod & KMOD_CAPS)
		flags |= ZelNativeModifierCapsLock;
	return flags;
}

uint64_t ZelNative_modifierFlagsOfState(unsigned int state)
{
	uint64_t flags = 0;
	if (state & ShiftMask)
		flags |= ZelNativeModifierShift;
	if (state & ControlMask)
		flags |= ZelNativeModifierControl;
	if (state & Mod1Mask)
		flags |= ZelNativeModifierAlt;
	if (state & Mod4Mask)
		flags |= ZelNativeModifierSuper;
	if (state & LockMask)
		flags |= ZelNativeModifierCapsLock;
	return flags;
}

// --- menus: key equivalents, Command typed as Control

bool ZelNative_runKeyEquivalent(const std::vector<ZelAppMenuItem> &items, const ZelNativeEvent &event)
{
	const uint64_t relevant =
	    ZelNativeModifierShift | ZelNativeModifierControl | ZelNativeModifierAlt | ZelNativeModifierSuper;
	for (const ZelAppMenuItem &item : items)
	{
		if (!item.submenu.empty() && ZelNative_runKeyEquivalent(item.submenu, event))
			return true;
		if (item.keyEquivalent.empty() || !item.enabled || !item.action)
			continue;
		uint64_t mask = item.keyEquivalentModifierMask;
		uint64_t wanted =
		    (mask & ZelNativeModifierShift) | (mask & ZelNativeModifierAlt) |
		    ((mask & (ZelNativeModifierSuper | ZelNativeModifierControl)) ? (uint64_t)ZelNativeModifierControl : 0);
		if ((event.modifierFlags & relevant) != wanted)
			continue;
		std::string typed = event.characters;
		std::string key = item.keyEquivalent;
		std::transform(key.begin(), key.end(), key.begin(), ::tolower);
		if (typed == key)
		{
			// A key held down repeats; the item acts on its first press only. A
			// Ctrl+M still held when the window is brought back must not
			// minimise it again at each repeat, nor a held Ctrl+Alt+E start and
			// stop recordings. The repeat is taken all the same, so that it
			// reaches no window as a key of its own.
			if (!event.isRepeat)
				item.action();
			return true;
		}
	}
	return false;
}

bool ZelNative_performKeyEquivalent(const ZelNativeEvent &event)
{
	ZEL_ASSERT_MAIN_THREAD();
	ZelAppMenu menu = ZelApp_getMenu();
	return menu && ZelNative_runKeyEquivalent(*menu, event);
}
