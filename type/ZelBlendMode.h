// How a scene object's colour is combined with what lies behind it.
#pragma once

#include "ZelEnumerations.h"

typedef enum ZEL_ENUM_STORAGE(uint32_t)
{
	ZelBlendMode_Normal,
	ZelBlendMode_Multiply,
	ZelBlendMode_DarkerComponent,
	ZelBlendMode_DarkerColor,
	ZelBlendMode_LinearBurn,
	ZelBlendMode_ColorBurn,
	ZelBlendMode_Screen,
	ZelBlendMode_LighterComponent,
	ZelBlendMode_LighterColor,
	ZelBlendMode_LinearDodge,
	ZelBlendMode_ColorDodge,
	ZelBlendMode_Overlay,
	ZelBlendMode_SoftLight,
	ZelBlendMode_HardLight,
	ZelBlendMode_VividLight,
	ZelBlendMode_LinearLight,
	ZelBlendMode_PinLight,
	ZelBlendMode_HardMix,
	ZelBlendMode_Difference,
	ZelBlendMode_Exclusion,
	ZelBlendMode_Subtract,
	ZelBlendMode_Divide,
	ZelBlendMode_Hue,
	ZelBlendMode_Saturation,
	ZelBlendMode_Color,
	ZelBlendMode_Luminosity,
	ZelBlendMode_Power,
} ZelBlendMode;

extern "C"
{
	// Reads the JSON names ("normal", "multiply", ...; "darker-component" and
	// "lighter-component" too); anything else reads as normal. A value outside
	// the named ones is written as "" and summarised as an empty text.
	ZEL_ENUMERATION_DECLARE(ZelBlendMode)
}
