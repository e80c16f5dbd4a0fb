// Screen change notification: node classes that want to know when displays
// are added, removed, moved or changed in mode register a trigger that takes
// the new list of screens; after a burst of changes every registered trigger
// receives the list once, 250 ms after the last change, on the
// default-priority global queue.
//
// Watching is counted: while ZelScreen_use has been called more often than
// ZelScreen_disuse, a thread of the screen library follows the X server's
// RandR notifications on a connection of its own, compares the displays
// before and after each burst of notifications, and reports each changed
// display to ZelScreen_reconfigurationCallback with the change flags below.
#pragma once

#include <stdint.h>

#include "ZelList.h"
#include "ZelScreen.h"

ZEL_LIST_HANDLE(ZelScreen)

#ifdef __cplusplus
extern "C"
{
#endif

	// Change flags of a display (the bits of the display reconfiguration
	// flags the system was designed against).
	enum
	{
		ZelScreenChange_BeginConfiguration = 0x1,
		ZelScreenChange_Moved = 0x2,
		ZelScreenChange_SetMain = 0x4,
		ZelScreenChange_SetMode = 0x8,
		ZelScreenChange_Add = 0x10,
		ZelScreenChange_Remove = 0x20,
		ZelScreenChange_Enabled = 0x100,
		ZelScreenChange_Disabled = 0x200,
		ZelScreenChange_Mirror = 0x400,
		ZelScreenChange_UnMirror = 0x800,
		ZelScreenChange_DesktopShapeChanged = 0x1000
	};

	// Starts watching, or counts one more user.
	void ZelScreen_use(void);
	// Counts one user less and stops watching after the last; without a user
	// logs "Error: Unbalanced ZelScreen_use() / _disuse() calls." and does
	// nothing.
	void ZelScreen_disuse(void);

	// The triggers of screen changes. The list a trigger receives is new and
	// not retained: a trigger that keeps it retains it.
	typedef void (*ZelScreenDevicesChangedTrigger)(ZelList_ZelScreen screens);
	// Registers a trigger (NULL is refused with an error) and calls it at
	// once, on the caller's thread, with the current list.
	void ZelScreen_addDevicesChangedTriggers(ZelScreenDevicesChangedTrigger trigger);
	void ZelScreen_removeDevicesChangedTriggers(ZelScreenDevicesChangedTrigger trigger);

	// One display's change (its id, the flags above). A call whose flags are
	// only BeginConfiguration does nothing; any other (re)starts the 250 ms
	// wait (25 ms leeway) after which the triggers receive the list. Called
	// by the watcher; tests call it to inject changes. The context is not
	// used.
	void ZelScreen_reconfigurationCallback(ZelInteger display, uint32_t flags, void *context);

	extern const char ZelScreenChange__moduleDetails[];

#ifdef __cplusplus
}
#endif
