// ZelCursor: the mouse cursor a window shows over its content. A plain 32-bit
// value; JSON is the exact name ("none", "pointer", ..., "circle"), and
// anything else (another case, another kind of JSON) reads as none.
#pragma once

#include "ZelEnumerations.h"

#ifdef __cplusplus
extern "C"
{
#endif

	typedef enum ZEL_ENUM_STORAGE(uint32_t)
	{
		ZelCursor_None,
		ZelCursor_Pointer,
		ZelCursor_Crosshair,
		ZelCursor_HandOpen,
		ZelCursor_HandClosed,
		ZelCursor_IBeam,
		ZelCursor_Circle
	} ZelCursor;

	// A value outside the seven writes "none" and summarises as "No cursor".
	ZEL_ENUMERATION_DECLARE(ZelCursor)
	// True for every cursor but none.
	bool ZelCursor_isPopulated(ZelCursor cursor);

#ifdef __cplusplus
}
#endif
