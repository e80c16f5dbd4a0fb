// ZelMouseButton: which button a mouse listener follows. A plain 32-bit
// value; JSON is the exact name ("left", "middle", "right", "any"), anything
// else reads as left. Middle stands for every button beyond the first two;
// right also takes left-button events while Control is held.
#pragma once

#include "ZelEnumerations.h"

#ifdef __cplusplus
extern "C"
{
#endif

	typedef enum ZEL_ENUM_STORAGE(uint32_t)
	{
		ZelMouseButton_Left,
		ZelMouseButton_Middle,
		ZelMouseButton_Right,
		ZelMouseButton_Any
	} ZelMouseButton;

	// A value outside the four writes "" and summarises as "".
	ZEL_ENUMERATION_DECLARE(ZelMouseButton)

#ifdef __cplusplus
}
#endif
