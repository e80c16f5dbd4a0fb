// ZelAnchor: which point of an object sits at the object's position, packed
// into a signed 64-bit integer: the horizontal alignment in bits 0-1 and the
// vertical alignment in bits 2-3 (horizontal + 4 x vertical; 5 is centred).
// Bits above bit 3 carry nothing. A plain value.
#pragma once

#include <json-c/json.h>
#include <stdbool.h>
#include <stdint.h>

#include "ZelEnumerations.h"
#include "ZelPoint2d.h"

#ifdef __cplusplus
extern "C"
{
#endif

	typedef int64_t ZelAnchor;
	ZEL_LIST_HANDLE(ZelAnchor)

	static inline ZelAnchor ZelAnchor_make(ZelHorizontalAlignment horizontal, ZelVerticalAlignment vertical)
	{
		return (ZelAnchor)horizontal + 4 * (ZelAnchor)vertical;
	}

	static inline ZelAnchor ZelAnchor_makeCentered(void)
	{
		return ZelAnchor_make(ZelHorizontalAlignment_Center, ZelVerticalAlignment_Center);
	}

	static inline ZelHorizontalAlignment ZelAnchor_getHorizontal(ZelAnchor anchor)
	{
		return (ZelHorizontalAlignment)(anchor & 3);
	}

	static inline ZelVerticalAlignment ZelAnchor_getVertical(ZelAnchor anchor)
	{
		return (ZelVerticalAlignment)((anchor >> 2) & 3);
	}

	ZelAnchor ZelAnchor_makeFromJson(json_object *js);
	json_object *ZelAnchor_getJson(ZelAnchor anchor);
	char *ZelAnchor_getSummary(ZelAnchor anchor);
	ZelAnchor ZelAnchor_makeFromString(const char *text);
	char *ZelAnchor_getString(ZelAnchor anchor);
	void ZelAnchor_retain(ZelAnchor anchor);
	void ZelAnchor_release(ZelAnchor anchor);
	bool ZelAnchor_areEqual(ZelAnchor a, ZelAnchor b);
	// Horizontal first, then vertical.
	bool ZelAnchor_isLessThan(ZelAnchor a, ZelAnchor b);
	// Where the object's centre lies relative to its anchor point, in units of
	// its width and height (y grows upwards).
	ZelPoint2d ZelAnchor_getOffset(ZelAnchor anchor);
	// A new, unowned list of the nine anchors, row by row from the top left.
	ZelList_ZelAnchor ZelAnchor_getAllowedValues(void);
	extern const char ZelAnchor__moduleDetails[];

#ifdef __cplusplus
}
#endif
