// The nine plain enumerations that flow through ports: sizing mode, coordinate
// unit, horizontal and vertical alignment, loop type, wrap mode, curve easing,
// curve and text case. Each is a 32-bit value from 0, written in JSON as an
// exact name string and summarised by a fixed label. All nine share one
// table-driven implementation (ZelEnumerationTable.h, ZelEnumerations.cpp),
// as do the graphics enumerations (colour depth, image wrap mode,
// multisample) in their own files.
#pragma once

#include <json-c/json.h>
#include <stdbool.h>
#include <stdint.h>

#include "ZelList.h"

// A fixed 32-bit storage for enumerations, so that every 32-bit value is a
// valid value of the type (values outside the named range are read and
// written as their fallbacks).
#ifdef __cplusplus
#define ZEL_ENUM_STORAGE(type) : type
#else
#define ZEL_ENUM_STORAGE(type)
#endif

#ifdef __cplusplus
extern "C"
{
#endif

	typedef enum ZEL_ENUM_STORAGE(uint32_t)
	{
		ZelSizingMode_Stretch,
		ZelSizingMode_Fit,
		ZelSizingMode_Fill,
		ZelSizingMode_Proportional
	} ZelSizingMode;

	typedef enum ZEL_ENUM_STORAGE(uint32_t)
	{
		ZelCoordinateUnit_Points,
		ZelCoordinateUnit_Pixels,
		ZelCoordinateUnit_Zel
	} ZelCoordinateUnit;

	typedef enum ZEL_ENUM_STORAGE(uint32_t)
	{
		ZelHorizontalAlignment_Left,
		ZelHorizontalAlignment_Center,
		ZelHorizontalAlignment_Right
	} ZelHorizontalAlignment;

	typedef enum ZEL_ENUM_STORAGE(uint32_t)
	{
		ZelVerticalAlignment_Top,
		ZelVerticalAlignment_Center,
		ZelVerticalAlignment_Bottom
	} ZelVerticalAlignment;

	typedef enum ZEL_ENUM_STORAGE(uint32_t)
	{
		ZelLoopType_Loop,
		ZelLoopType_Mirror,
		ZelLoopType_None
	} ZelLoopType;

	typedef enum ZEL_ENUM_STORAGE(uint32_t)
	{
		ZelWrapMode_Wrap,
		ZelWrapMode_Saturate
	} ZelWrapMode;

	typedef enum ZEL_ENUM_STORAGE(uint32_t)
	{
		ZelCurveEasing_In,
		ZelCurveEasing_Out,
		ZelCurveEasing_InOut,
		ZelCurveEasing_Middle
	} ZelCurveEasing;

	typedef enum ZEL_ENUM_STORAGE(uint32_t)
	{
		ZelCurve_Linear,
		ZelCurve_Quadratic,
		ZelCurve_Cubic,
		ZelCurve_Circular,
		ZelCurve_Exponential
	} ZelCurve;

	typedef enum ZEL_ENUM_STORAGE(uint32_t)
	{
		ZelTextCase_LowercaseAll,
		ZelTextCase_UppercaseAll,
		ZelTextCase_UppercaseFirstLetterWord,
		ZelTextCase_UppercaseFirstLetterSentence
	} ZelTextCase;

// The operation set every enumeration offers (see ZelTypeCommon.h for the
// meaning of the text form). _getSummary and _getString return plain
// allocations the caller frees; _getJson a new json-c value the caller owns.
// _getAllowedValues returns a new, unowned list of every value in order.
#define ZEL_ENUMERATION_DECLARE(Type)                                                                                  \
	ZEL_LIST_HANDLE(Type)                                                                                              \
	ZelList_##Type Type##_getAllowedValues(void);                                                                      \
	Type Type##_makeFromJson(json_object *js);                                                                         \
	json_object *Type##_getJson(Type value);                                                                           \
	char *Type##_getSummary(Type value);                                                                               \
	Type Type##_makeFromString(const char *text);                                                                      \
	char *Type##_getString(Type value);                                                                                \
	void Type##_retain(Type value);                                                                                    \
	void Type##_release(Type value);                                                                                   \
	extern const char Type##__moduleDetails[];

	ZEL_ENUMERATION_DECLARE(ZelSizingMode)
	ZEL_ENUMERATION_DECLARE(ZelCoordinateUnit)
	ZEL_ENUMERATION_DECLARE(ZelHorizontalAlignment)
	ZEL_ENUMERATION_DECLARE(ZelVerticalAlignment)
	ZEL_ENUMERATION_DECLARE(ZelLoopType)
	ZEL_ENUMERATION_DECLARE(ZelWrapMode)
	ZEL_ENUMERATION_DECLARE(ZelCurveEasing)
	ZEL_ENUMERATION_DECLARE(ZelCurve)
	ZEL_ENUMERATION_DECLARE(ZelTextCase)

	// Only these three are ordered: a < b as unsigned numbers.
	bool ZelCoordinateUnit_areEqual(ZelCoordinateUnit a, ZelCoordinateUnit b);
	bool ZelCoordinateUnit_isLessThan(ZelCoordinateUnit a, ZelCoordinateUnit b);
	bool ZelHorizontalAlignment_areEqual(ZelHorizontalAlignment a, ZelHorizontalAlignment b);
	bool ZelHorizontalAlignment_isLessThan(ZelHorizontalAlignment a, ZelHorizontalAlignment b);
	bool ZelVerticalAlignment_areEqual(ZelVerticalAlignment a, ZelVerticalAlignment b);
	bool ZelVerticalAlignment_isLessThan(ZelVerticalAlignment a, ZelVerticalAlignment b);

#ifdef __cplusplus
}
#endif
