// Diagnostic texts of the GL layer: pixel-format attribute names, the
// attributes in which two pixel formats differ, and renderer names.
#pragma once

#include "ZelGlContext.h"

#include <stdint.h>

extern "C"
{
	// The attribute's name ("kCGLPFADepthSize"), or "unknown (%d)"; the caller frees it.
	char *ZelCglPixelFormat_getAttributeText(CGLPixelFormatAttribute attribute);
	// Logs the attributes whose values differ between the two formats.
	void ZelCglPixelFormat_logDiff(CGLPixelFormatObj a, CGLPixelFormatObj b);
	// A readable name of a renderer ID, or "unknown (0x%x)"; the caller frees it.
	char *ZelCglRenderer_getText(int32_t rendererId);
}
