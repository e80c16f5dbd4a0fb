// Diagnostic texts of the GL layer.
#include "ZelCglPixelFormat.h"

#include "ZelLog.h"
#include "ZelText.h"

#include <cstring>

namespace
{
struct AttributeName
{
	CGLPixelFormatAttribute attribute;
	const char *name;
};

#define ZEL_PFA(a)                                                                                                     \
	{                                                                                                                  \
		a, #a                                                                                                          \
	}
const AttributeName attributeNames[] = {
    ZEL_PFA(kCGLPFAAllRenderers),
    ZEL_PFA(kCGLPFATripleBuffer),
    ZEL_PFA(kCGLPFADoubleBuffer),
    ZEL_PFA(kCGLPFAStereo),
    ZEL_PFA(kCGLPFAAuxBuffers),
    ZEL_PFA(kCGLPFAColorSize),
    ZEL_PFA(kCGLPFAAlphaSize),
    ZEL_PFA(kCGLPFADepthSize),
    ZEL_PFA(kCGLPFAStencilSize),
    ZEL_PFA(kCGLPFAAccumSize),
    ZEL_PFA(kCGLPFAMinimumPolicy),
    ZEL_PFA(kCGLPFAMaximumPolicy),
    ZEL_PFA(kCGLPFAOffScreen),
    ZEL_PFA(kCGLPFAFullScreen),
    ZEL_PFA(kCGLPFASampleBuffers),
    ZEL_PFA(kCGLPFASamples),
    ZEL_PFA(kCGLPFAAuxDepthStencil),
    ZEL_PFA(kCGLPFAColorFloat),
    ZEL_PFA(kCGLPFAMultisample),
    ZEL_PFA(kCGLPFASupersample),
    ZEL_PFA(kCGLPFASampleAlpha),
    ZEL_PFA(kCGLPFARendererID),
    ZEL_PFA(kCGLPFASingleRenderer),
    ZEL_PFA(kCGLPFANoRecovery),
    ZEL_PFA(kCGLPFAAccelerated),
    ZEL_PFA(kCGLPFAClosestPolicy),
    ZEL_PFA(kCGLPFARobust),
    ZEL_PFA(kCGLPFABackingStore),
    ZEL_PFA(kCGLPFABackingVolatile),
    ZEL_PFA(kCGLPFAMPSafe),
    ZEL_PFA(kCGLPFAWindow),
    ZEL_PFA(kCGLPFAMultiScreen),
    ZEL_PFA(kCGLPFACompliant),
    ZEL_PFA(kCGLPFADisplayMask),
    ZEL_PFA(kCGLPFAPBuffer),
    ZEL_PFA(kCGLPFARemotePBuffer),
    ZEL_PFA(kCGLPFAAllowOfflineRenderers),
    ZEL_PFA(kCGLPFAAcceleratedCompute),
    ZEL_PFA(kCGLPFAOpenGLProfile),
    ZEL_PFA(kCGLPFASupportsAutomaticGraphicsSwitching),
    ZEL_PFA(kCGLPFAVirtualScreenCount),
};
#undef ZEL_PFA

// Every named attribute but the virtual screen count, in the order the
// difference log lists them.
const CGLPixelFormatAttribute diffOrder[] = {
    1,  3,  5,  8,  11, 12,  13, 51, 52, 55, 56, 58, 59, 60, 61, 70, 72, 73, 74, 76,
    77, 84, 96, 97, 99, 101, 7,  14, 57, 6,  53, 80, 83, 90, 91, 71, 75, 78, 81, 54,
};

struct RendererName
{
	uint32_t id;
	const char *name;
};

const RendererName rendererNames[] = {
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

extern "C" char *ZelCglPixelFormat_getAttributeText(CGLPixelFormatAttribute attribute)
{
	for (const AttributeName &a : attributeNames)
		if (a.attribute == attribute)
			return strdup(a.name);
	return ZelText_format("unknown (%d)", attribute);
}

extern "C" void ZelCglPixelFormat_logDiff(CGLPixelFormatObj a, CGLPixelFormatObj b)
{
	ZEL_LOG("CGLPixelFormat differences:");
	bool differed = false;
	for (CGLPixelFormatAttribute attribute : diffOrder)
	{
		char *name = ZelCglPixelFormat_getAttributeText(attribute);
		GLint valueA = 0, valueB = 0;
		CGLError error = CGLDescribePixelFormat(a, 0, attribute, &valueA);
		if (error == kCGLNoError)
			error = CGLDescribePixelFormat(b, 0, attribute, &valueB);
		if (error != kCGLNoError)
			ZEL_LOG("\tError retrieving PFA %s: %s", name, CGLErrorString(error));
		else if (valueA != valueB)
		{
			ZEL_LOG("\t%30s: %d vs %d", name, valueA, valueB);
			differed = true;
		}
		free(name);
	}
	if (!differed)
		ZEL_LOG("\t(none)");
}

extern "C" char *ZelCglRenderer_getText(int32_t rendererId)
{
	uint32_t masked = (uint32_t)rendererId & 0xFE7F00;
	for (const RendererName &r : rendererNames)
		if (r.id == masked)
			return strdup(r.name);
	return ZelText_format("unknown (0x%x)", masked);
}
