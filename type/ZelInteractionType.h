// ZelInteractionType: what the latest step of a pointer interaction found (a
// move, a press, a release, a click, the start, course or end of a drag).
// "canceled" is never produced by the interaction's update: it comes only
// from interactions read from JSON and ends a press without a release.
#pragma once

#include "ZelEnumerations.h"

#ifdef __cplusplus
extern "C"
{
#endif

	typedef enum ZEL_ENUM_STORAGE(uint32_t)
	{
		ZelInteractionType_None,
		ZelInteractionType_Move,
		ZelInteractionType_Press,
		ZelInteractionType_Release,
		ZelInteractionType_Click,
		ZelInteractionType_DragStart,
		ZelInteractionType_Drag,
		ZelInteractionType_DragFinish,
		ZelInteractionType_Canceled
	} ZelInteractionType;

	// JSON: the exact name ("none", "move", ..., "canceled"); anything else
	// reads as none and a value outside the nine writes "none". The summary of
	// a value outside them is the empty text.
	ZEL_ENUMERATION_DECLARE(ZelInteractionType)
	bool ZelInteractionType_areEqual(ZelInteractionType a, ZelInteractionType b);
	bool ZelInteractionType_isLessThan(ZelInteractionType a, ZelInteractionType b);

#ifdef __cplusplus
}
#endif
