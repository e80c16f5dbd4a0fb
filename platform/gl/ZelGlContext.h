// The process's shared OpenGL context and the CGL-style names the graphics
// code is written against.
//
// One OpenGL context (compatibility profile, made with EGL on Mesa's
// surfaceless platform, so no display is needed) serves every GL call of the
// process. Code reaches it only through ZelGlContext_perform, which runs a
// block at once on the calling thread with the context current, under one
// process-wide lock; performs nest freely. A program that starts makes it
// then, with room for its software renderer's threads (ZelThread.h); one
// that doesn't (a tool, a test) makes it on first use.
#pragma once

#ifndef GL_GLEXT_PROTOTYPES
#define GL_GLEXT_PROTOTYPES 1
#endif
#include <GL/gl.h>
#include <GL/glext.h>

#include <stdbool.h>
#include <stdint.h>

#include <functional>
#include <map>

// Entry points of other platforms' GL, mapped onto their standard equivalents.
#define glGenVertexArraysAPPLE glGenVertexArrays
#define glBindVertexArrayAPPLE glBindVertexArray
#define glDeleteVertexArraysAPPLE glDeleteVertexArrays
#define glIsVertexArrayAPPLE glIsVertexArray
// A flush of the context (the pixels reach every other reader at the latest
// when the outermost perform ends).
#define glFlushRenderAPPLE glFlush

// Our handle of a GL context. The shared context is the only one this library
// makes; the handle stays valid for the life of the process.
typedef struct _CGLContextObject *CGLContextObj;
// A pixel format: one EGL configuration with the attributes asked for.
typedef struct _CGLPixelFormatObject *CGLPixelFormatObj;

typedef enum CGLError
{
	kCGLNoError = 0,
	kCGLBadAttribute = 10000,
	kCGLBadProperty,
	kCGLBadPixelFormat,
	kCGLBadRendererInfo,
	kCGLBadContext,
	kCGLBadDrawable,
	kCGLBadDisplay,
	kCGLBadState,
	kCGLBadValue,
	kCGLBadMatch,
	kCGLBadEnumeration,
	kCGLBadOffScreen,
	kCGLBadFullScreen,
	kCGLBadWindow,
	kCGLBadAddress,
	kCGLBadCodeModule,
	kCGLBadAlloc,
	kCGLBadConnection,
} CGLError;

// Pixel-format attributes, by their customary numbers.
typedef int CGLPixelFormatAttribute;
enum
{
	kCGLPFAAllRenderers = 1,
	kCGLPFATripleBuffer = 3,
	kCGLPFADoubleBuffer = 5,
	kCGLPFAStereo = 6,
	kCGLPFAAuxBuffers = 7,
	kCGLPFAColorSize = 8,
	kCGLPFAAlphaSize = 11,
	kCGLPFADepthSize = 12,
	kCGLPFAStencilSize = 13,
	kCGLPFAAccumSize = 14,
	kCGLPFAMinimumPolicy = 51,
	kCGLPFAMaximumPolicy = 52,
	kCGLPFAOffScreen = 53,
	kCGLPFAFullScreen = 54,
	kCGLPFASampleBuffers = 55,
	kCGLPFASamples = 56,
	kCGLPFAAuxDepthStencil = 57,
	kCGLPFAColorFloat = 58,
	kCGLPFAMultisample = 59,
	kCGLPFASupersample = 60,
	kCGLPFASampleAlpha = 61,
	kCGLPFARendererID = 70,
	kCGLPFASingleRenderer = 71,
	kCGLPFANoRecovery = 72,
	kCGLPFAAccelerated = 73,
	kCGLPFAClosestPolicy = 74,
	kCGLPFARobust = 75,
	kCGLPFABackingStore = 76,
	kCGLPFABackingVolatile = 77,
	kCGLPFAMPSafe = 78,
	kCGLPFAWindow = 80,
	kCGLPFAMultiScreen = 81,
	kCGLPFACompliant = 83,
	kCGLPFADisplayMask = 84,
	kCGLPFAPBuffer = 90,
	kCGLPFARemotePBuffer = 91,
	kCGLPFAAllowOfflineRenderers = 96,
	kCGLPFAAcceleratedCompute = 97,
	kCGLPFAOpenGLProfile = 99,
	kCGLPFASupportsAutomaticGraphicsSwitching = 101,
	kCGLPFAVirtualScreenCount = 128,
};

typedef int CGLContextParameter;
enum
{
	// The renderer ID of the context (our software renderer's ID).
	kCGLCPCurrentRendererID = 1,
};

// The renderer ID our contexts report: a software renderer.
#define ZelGlContext_softwareRendererId 0x20400
// The profile our pixel formats report: OpenGL 3.3 compatibility.
#define ZelGlContext_compatibilityProfile 0x3300

// How long GL work waits for the GL lock once the program is asked to stop,
// counted from the later of the stop and the start of that work's own wait
// (whoever holds the lock meanwhile, and however often it changes hands), and
// how long a window waits for a frame it closes: past that, the work that
// holds it is left to end on its own.
constexpr double ZelGlContext_stopWaitSeconds = 2;

// Runs `block` at once on the calling thread with the shared context current,
// under the process-wide GL lock; nested calls (also from inside the block)
// run in place. A context current on the thread before the outermost call is
// current again after it. Outermost calls take the lock in the order they
// came (ZelGlLock.h). When no context can be made (no usable driver), the
// block does not run and the failure is logged once. Nor does it run once
// the program is asked to stop when its wait for the lock outlasts
// ZelGlContext_stopWaitSeconds past the later of the stop and the wait's
// start, or when it comes while a perform that other GL work gave up on
// holds the lock (told once): a stop never waits for a frame the GL driver
// takes seconds for, nor for a line of them, nor again for one it gave up on,
// and GL work skipped then is work nobody would see.
void ZelGlContext_perform(const std::function<void(CGLContextObj cgl_ctx)> &block);

// The program the shader code last made current on each context. Guarded by
// the shader code's own semaphore; this library only holds it.
extern std::map<CGLContextObj, GLuint> ZelShaderContextMap;

// Marks the calling thread as one that calls EGL (a perform marks its thread
// itself; code that reaches EGL through another library, the window's own
// context, calls this): the thread lets its EGL state go when it ends. Once
// the process has begun to exit, a marked thread that ends waits for the
// process to be gone instead: EGL's teardown has freed its state then.
void ZelGlContext_noteEglThread(void);

// Runs `make`, which makes a display of Mesa's (an EGL display: llvmpipe's
// screen) and contexts on it, with LP_NUM_THREADS=0 while the display is
// made: its contexts render on the thread that draws, with no renderer
// threads of their own. For a window's display, whose context only shows the
// picture the shared one has drawn (ZelGraphicsLayer.h): it needs no room
// for threads, and is made whenever a window is (ZelThread.h). Mesa's shader
// cache may still make its thread there, and goes without a cache when it
// can't.
void ZelGlContext_withoutRendererThreads(const std::function<void()> &make);

// Runs `work` at the start of the next outermost perform, inside it. For code
// that must not take the GL lock where it is (free paths), to have GL objects
// deleted later.
void ZelGlContext_performLater(std::function<void(CGLContextObj cgl_ctx)> work);

// How many times ZelGlContext_perform was called in this process, nested
// calls and calls that found no context included: for tests and benchmarks
// that check which work stays off the GL lock.
unsigned long ZelGlContext_getPerformCount(void);

// Whether a shared context exists (made now if not yet); false when none can be
// made on this machine.
bool ZelGlContext_isAvailable(void);

// Our contexts are compatibility contexts: never a 3.2 core profile.
bool ZelGlContext_isOpenGL32Core(CGLContextObj cgl_ctx);
// GL_MAX_SAMPLES of the context (the largest multisample count it renders).
int ZelGlContext_getMaximumSupportedMultisampling(CGLContextObj cgl_ctx);
// GL_MAX_TEXTURE_SIZE of the context; 0 when there is no context.
int ZelGlContext_getMaximumTextureSize(void);

// Logs every pending GL error, with the call site, and clears them. Call it
// with the context current (inside a perform). Returns how many there were.
int _ZGL(CGLContextObj cgl_ctx, const char *file, unsigned int line, const char *function);
#define ZGL(cgl_ctx) _ZGL((cgl_ctx), ZEL_SOURCE_PATH, __LINE__, __func__)
// Drops every pending GL error without logging, so that a later ZGL reports
// only what came after. Call it with the context current.
void ZelGl_clearErrors(void);

// The name of a GL constant in the spelling the system uses in its cache keys,
// summaries and messages ("GL_RGBA16F_ARB", "GL_TEXTURE_RECTANGLE");
// "0x%x" for a value it does not know. A new string the caller frees.
char *ZelGl_stringForConstant(GLenum constant);

// Pixel formats. The arguments ask for a depth buffer, for multisampling and
// for a display mask (-1: any display; there is no display here, so it is
// recorded only).
CGLPixelFormatObj ZelGlContext_makePlatformPixelFormat(bool depthBuffer, bool multisample, int displayMask);
// The pixel format of the shared context (owned by the library).
CGLPixelFormatObj ZelGlContext_getSharedPixelFormat(void);
void CGLReleasePixelFormat(CGLPixelFormatObj pixelFormat);
CGLError CGLDescribePixelFormat(CGLPixelFormatObj pixelFormat, GLint virtualScreen, CGLPixelFormatAttribute attribute,
                                GLint *value);
const char *CGLErrorString(CGLError error);
CGLError CGLGetParameter(CGLContextObj cgl_ctx, CGLContextParameter parameter, GLint *value);
// The shared context while the calling thread is inside a perform, else NULL.
CGLContextObj CGLGetCurrentContext(void);

#ifndef ZEL_SOURCE_PATH
#define ZEL_SOURCE_PATH __FILE__
#endif
