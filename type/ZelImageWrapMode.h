// What a texture shows outside its edges.
#pragma once

#include "ZelEnumerations.h"

typedef enum ZEL_ENUM_STORAGE(uint32_t)
{
	ZelImageWrapMode_None,
	ZelImageWrapMode_ClampEdge,
	ZelImageWrapMode_Repeat,
	ZelImageWrapMode_MirroredRepeat,
} ZelImageWrapMode;

extern "C"
{
	ZEL_ENUMERATION_DECLARE(ZelImageWrapMode)
}
