// Diagnostic texts of the GL layer.
#include "ZelCglPixelFormat.h"

#include "ZelGlNames.h"
#include "ZelLog.h"
#include "ZelText.h"

#include <cstring>

namespace
{
// Searched by ZelCglPixelFormat_getAttributeText, which the difference log also uses for its
// labels. An attribute added to diffOrder but not here is still compared, but is logged as
// "unknown (%d)".
const ZelGlName<CGLPixelFormatAttribute> attributeNames[] = {
    ZEL_GL_NAME(kCGLPFAAllRenderers),
    ZEL_GL_NAME(kCGLPFATripleBuffer),
    ZEL_GL_NAME(kCGLPFADoubleBuffer),
    ZEL_GL_NAME(kCGLPFAStereo),
    ZEL_GL_NAME(kCGLPFAAuxBuffers),
    ZEL_GL_NAME(kCGLPFAColorSize),
    ZEL_GL_NAME(kCGLPFAAlphaSize),
    ZEL_GL_NAME(kCGLPFADepthSize),
    ZEL_GL_NAME(kCGLPFAStencilSize),
    ZEL_GL_NAME(kCGLPFAAccumSize),
    ZEL_GL_NAME(kCGLPFAMinimumPolicy),
    ZEL_GL_NAME(kCGLPFAMaximumPolicy),
    ZEL_GL_NAME(kCGLPFAOffScreen),
    ZEL_GL_NAME(kCGLPFAFullScreen),
    ZEL_GL_NAME(kCGLPFASampleBuffers),
    ZEL_GL_NAME(kCGLPFASamples),
    ZEL_GL_NAME(kCGLPFAAuxDepthStencil),
    ZEL_GL_NAME(kCGLPFAColorFloat),
    ZEL_GL_NAME(kCGLPFAMultisample),
    ZEL_GL_NAME(kCGLPFASupersample),
    ZEL_GL_NAME(kCGLPFASampleAlpha),
    ZEL_GL_NAME(kCGLPFARendererID),
    ZEL_GL_NAME(kCGLPFASingleRenderer),
    ZEL_GL_NAME(kCGLPFANoRecovery),
    ZEL_GL_NAME(kCGLPFAAccelerated),
    ZEL_GL_NAME(kCGLPFAClosestPolicy),
    ZEL_GL_NAME(kCGLPFARobust),
    ZEL_GL_NAME(kCGLPFABackingStore),
    ZEL_GL_NAME(kCGLPFABackingVolatile),
    ZEL_GL_NAME(kCGLPFAMPSafe),
    ZEL_GL_NAME(kCGLPFAWindow),
    ZEL_GL_NAME(kCGLPFAMultiScreen),
    ZEL_GL_NAME(kCGLPFACompliant),
    ZEL_GL_NAME(kCGLPFADisplayMask),
    ZEL_GL_NAME(kCGLPFAPBuffer),
    ZEL_GL_NAME(kCGLPFARemotePBuffer),
    ZEL_GL_NAME(kCGLPFAAllowOfflineRenderers),
    ZEL_GL_NAME(kCGLPFAAcceleratedCompute),
    ZEL_GL_NAME(kCGLPFAOpenGLProfile),
    ZEL_GL_NAME(kCGLPFASupportsAutomaticGraphicsSwitching),
    ZEL_GL_NAME(kCGLPFAVirtualScreenCount),
};

// Every named attribute but the virtual screen count, in the order the
// difference log lists them.
const CGLPixelFormatAttribute diffOrder[] = {
    1,  3,  5,  8,  11, 12,  13, 51, 52, 55, 56, 58, 59, 60, 61, 70, 72, 73, 74, 76,
    77, 84, 96, 97, 99, 101, 7,  14, 57, 6,  53, 80, 83, 90, 91, 71, 75, 78, 81, 54,
};

// Keys are compared with an ID already masked by ZelCglRenderer_getText, so a key with a bit
// outside 0xFE7F00 set, such as a nonzero low byte, would never match.
const ZelGlName<uint32_t> rendererNames[] = {
    {0x20400, "Apple Software Renderer (GenericFloat)"},
    {0x20600, "Apple Software Renderer (AppleSW)"},
    {0x21000, "ATI Rage 128"},
    {0x21200, "ATI Radeon"},
    {0x21400, "ATI Rage Pro"},
    {0x21600, "ATI Radeon 8500"},
    {0x21800, "ATI Radeon 9700"},
    {0x21900, "ATI Radeon X1xxx"},
    {0x21A00, "ATI Radeon HD 2xxx/4xxx"},
    {0x21B00, "ATI Radeon HD 5xxx/6xxx"},
    {0x21C00, "ATI Radeon HD 7xxx"},
    {0x21D00, "AMD Radeon X5000"},
    {0x21E00, "AMD Radeon X6000"},
    {0x22000, "NVIDIA GeForce 2MX/4MX"},
    {0x22200, "NVIDIA GeForce 3/4Ti"},
    {0x22400, "NVIDIA GeForce 5xxx/6xxx/7xxx or Quadro FX 4500"},
    {0x22600, "NVIDIA GeForce 8xxx/9xxx/1xx/2xx/3xx or Quadro 4800"},
    {0x22700, "NVIDIA GeForce 6xx or Quadro 4000/K5000"},
    {0x23000, "VTBladeXP2"},
    {0x24000, "Intel GMA 950"},
    {0x24200, "Intel X3100"},
    {0x24300, "Intel HD 3000"},
    {0x24400, "Intel HD 4000"},
    {0x24500, "Intel HD 5000 (Iris)"},
    {0x40000, "Mesa 3DFX"},
};
} // namespace

// Both paths hand out text the caller must free, which is why a name found in the table is
// duplicated instead of returned directly: freeing a string literal would be undefined.
extern "C" char *ZelCglPixelFormat_getAttributeText(CGLPixelFormatAttribute attribute)
{
	if (const char *name = ZelGlName_find(attributeNames, attribute))
		return strdup(name);
	return ZelText_format("unknown (%d)", attribute);
}

// Asks both formats for each attribute of diffOrder and logs the unequal pairs. Only virtual
// screen 0 is queried, so a difference on another virtual screen does not show up here.
extern "C" void ZelCglPixelFormat_logDiff(CGLPixelFormatObj a, CGLPixelFormatObj b)
{
	ZEL_LOG("CGLPixelFormat differences:");
	bool differed = false;
	for (CGLPixelFormatAttribute attribute : diffOrder)
	{
		char *name = ZelCglPixelFormat_getAttributeText(attribute);
		GLint valueA = 0, valueB = 0;
		CGLError error = CGLDescribePixelFormat(a, 0, attribute, &valueA);
		// Asked only when the first format answered, so the error logged below is that of the
		// first query that failed.
		if (error == kCGLNoError)
			error = CGLDescribePixelFormat(b, 0, attribute, &valueB);
		if (error != kCGLNoError)
			ZEL_LOG("\tError retrieving PFA %s: %s", name, CGLErrorString(error));
		else if (valueA != valueB)
		{
			// The name is right-aligned to 30 characters so the values line up; a longer name is
			// not cut, it pushes its values to the right.
			ZEL_LOG("\t%30s: %d vs %d", name, valueA, valueB);
			// Set by unequal values alone: an attribute that couldn't be read doesn't count, so
			// "(none)" may follow error lines.
			differed = true;
		}
		// The name is a fresh allocation on each pass, whether or not it was logged.
		free(name);
	}
	if (!differed)
		ZEL_LOG("\t(none)");
}

extern "C" char *ZelCglRenderer_getText(int32_t rendererId)
{
	// Clears the top byte, the low byte and bits 15 and 16, so IDs differing only there share one
	// name. For example, 0x01021B07 becomes 0x21B00, which is found as "ATI Radeon HD 5xxx/6xxx".
	uint32_t masked = (uint32_t)rendererId & 0xFE7F00;
	if (const char *name = ZelGlName_find(rendererNames, masked))
		return strdup(name);
	// Shows the masked value, not the ID passed in: 0x01099907 gives "unknown (0x81900)".
	return ZelText_format("unknown (0x%x)", masked);
}
