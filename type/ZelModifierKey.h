// ZelModifierKey: the modifier key that must be held for a mouse event to
// count. A plain 32-bit value; JSON is the exact name ("none", "shift",
// "control", "option", "command", "any"), anything else reads as any.
//
// Event flags use the device-independent modifier bits: Caps Lock 0x10000,
// Shift 0x20000, Control 0x40000, Option (Alt, X11 Mod1) 0x80000 and
// Command (Super, X11 Mod4) 0x100000. The window layer maps X11 modifier
// state into these bits.
#pragma once

#include "ZelEnumerations.h"

#ifdef __cplusplus
extern "C"
{
#endif

	typedef enum ZEL_ENUM_STORAGE(uint32_t)
	{
		ZelModifierKey_None = 0,
		ZelModifierKey_Shift = 2,
		ZelModifierKey_Control = 4,
		ZelModifierKey_Option = 8,
		ZelModifierKey_Command = 16,
		ZelModifierKey_Any = 0xffff
	} ZelModifierKey;

	// The event-flag bits of the four keys.
	enum
	{
		ZelModifierKey_CapsLockFlag = 0x10000,
		ZelModifierKey_ShiftFlag = 0x20000,
		ZelModifierKey_ControlFlag = 0x40000,
		ZelModifierKey_OptionFlag = 0x80000,
		ZelModifierKey_CommandFlag = 0x100000
	};

	// A value outside the six writes "" and summarises as "". The allowed
	// values come in the order any, command, option, control, shift, none.
	ZEL_ENUMERATION_DECLARE(ZelModifierKey)
	// Whether event flags satisfy the key: none wants none of Shift, Control,
	// Option and Command held (Caps Lock does not count); each of those four
	// wants its own bit, whatever else is held; any takes every event; any
	// other value takes none.
	bool ZelModifierKey_doMacEventFlagsMatch(uint64_t flags, ZelModifierKey modifierKey);

#ifdef __cplusplus
}
#endif
