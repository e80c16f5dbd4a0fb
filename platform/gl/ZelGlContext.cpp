// The shared OpenGL context on Mesa through EGL's surfaceless platform, and
// EGL's per-thread state at the process's end.
#include "ZelGlContext.h"

#include "ZelEventLoop.h"
#include "ZelGlLock.h"
#include "ZelLog.h"
#include "ZelRuntimeState.h"
#include "ZelStartChecks.h"
#include "ZelThread.h"

#include <EGL/egl.h>
#include <EGL/eglext.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

struct _CGLPixelFormatObject
{
	EGLConfig config;
	bool depthBuffer;
	bool multisample;
	int displayMask;
	bool owned; // made by ZelGlContext_makePlatformPixelFormat, freed by CGLReleasePixelFormat
};

struct _CGLContextObject
{
	EGLDisplay display;
	EGLContext context;
	CGLPixelFormatObj pixelFormat;
	GLint maxSamples;
	GLint maxTextureSize;
};

std::map<CGLContextObj, GLuint> ZelShaderContextMap;

namespace
{
std::once_flag displayOnce;
EGLDisplay eglDisplay = EGL_NO_DISPLAY;

std::once_flag contextOnce;
_CGLContextObject *sharedContext = nullptr;
// Set once the shared context was tried (made or not).
std::atomic<bool> contextTried{false};

// The process-wide GL lock (ZelGlLock.h). Never destroyed, like the list
// below: work may still take it while the process exits.
ZelGlLock &glLock = *new ZelGlLock(ZelLogGetTime, ZelRuntimeState::getAnyStopRequestTime, ZelGlContext_stopWaitSeconds);
// The calling thread's performs under way that hold the lock, nested ones
// too.
thread_local int performDepth = 0;
// Set once the exit has begun: GL work is skipped from then on.
std::atomic<bool> glClosed{false};
// Performs begun and not yet ended, nested ones too.
std::atomic<int> performsUnderWay{0};

std::mutex laterMutex;
// Never destroyed: a pool's timed sweep may still perform GL work on a worker
// while the process exits.
std::vector<std::function<void(CGLContextObj)>> &laterWork = *new std::vector<std::function<void(CGLContextObj)>>;
std::atomic<bool> laterPending{false};

std::atomic<unsigned long> performCount{0};

// --- EGL's per-thread state
//
// EGL keeps state for each thread that calls it, freed by libEGL's
// thread-specific data when the thread ends. When the process exits, libEGL's
// teardown frees the state of every thread at once; a thread that ended after
// it (a pool worker whose idle time ran out while the exit went on) had its
// state freed a second time. So a thread that called EGL lets its state go
// itself when it ends (eglReleaseThread from a thread_local destructor, which
// runs before thread-specific data is freed), and once the exit has begun
// (this library's destructor, which runs before libEGL's, since this library
// uses it) such a thread waits for the process to be gone instead of ending.
//
// Never destroyed: threads wait on them while the process exits.
std::mutex &endMutex()
{
	static auto *mutex = new std::mutex;
	return *mutex;
}
std::condition_variable &endCondition()
{
	static auto *condition = new std::condition_variable;
	return *condition;
}
bool processExiting = false; // under endMutex
int threadsReleasing = 0;    // under endMutex

struct EglThread
{
	bool calledEgl = false;
	~EglThread()
	{
		if (!calledEgl)
			return;
		std::unique_lock<std::mutex> lock(endMutex());
		if (processExiting)
		{
			lock.unlock();
			for (;;)
				pause();
		}
		++threadsReleasing;
		lock.unlock();
		eglReleaseThread();
		lock.lock();
		--threadsReleasing;
		endCondition().notify_all();
	}
};
thread_local EglThread eglThread;

//
// GL work dispatched on a worker (a pool's timed sweep) may also come while
// the process exits: from here on it is skipped, and work under way is given
// a moment to finish. Not more: a perform may itself wait for the main
// thread, which is exiting.
__attribute__((destructor)) void holdThreadsThatEnd()
{
	glClosed.store(true);
	for (int waited = 0; waited < 1000 && performsUnderWay.load() > 0; ++waited)
		std::this_thread::sleep_for(std::chrono::milliseconds(1));
	std::unique_lock<std::mutex> lock(endMutex());
	processExiting = true;
	endCondition().wait(lock, [] { return threadsReleasing == 0; });
}

// llvmpipe's threads for a display or a context (withRendererRoom): its
// rasterizer's and its compute shaders' pools, each of a thread for each
// processor or as LP_NUM_THREADS says (at most its 32), and the shader
// cache's when it is on.
int rendererThreads()
{
	long threads = (long)std::thread::hardware_concurrency();
	if (const char *setting = getenv("LP_NUM_THREADS"))
	{
		char *end = nullptr;
		long asked = strtol(setting, &end, 10);
		if (end != setting && *end == '\0' && asked >= 0)
			threads = asked;
	}
	return 2 * (int)std::min(threads, 32L) + 1;
}

// LP_NUM_THREADS is set while other threads may read the environment (below,
// and by ZelGlContext_withoutRendererThreads). Replacing a variable's value
// swaps one entry of the environment, which a reader can't trip on; adding
// one may move the whole array from under a reader. So when the program did
// not set it, it is put there while this library loads, before the program's
// threads run: empty, which llvmpipe takes as its own count (a thread for
// each processor).
[[maybe_unused]] const bool rendererCountInTheEnvironment = setenv("LP_NUM_THREADS", "", 0) == 0;

// Held while a display of Mesa's is made, which reads LP_NUM_THREADS, or
// the variable is set: the shared context's display and a window's each
// have their own count.
std::mutex displayMaking;

// Runs `make`, which makes the shared context's display or the context
// (llvmpipe's renderer with them), with room for the renderer's threads: two
// for each processor (LP_NUM_THREADS, when set), and Mesa's shader cache's.
// llvmpipe waits for each of them at every frame, for those it could not
// make too, for ever; so without the room (the process or its user may run
// no more threads) it is told and `make` runs with none (LP_NUM_THREADS=0
// from then on: it renders on the drawing thread, slower). `what` names it
// in the telling.
void withRendererRoom(const char *what, const std::function<void()> &make)
{
	std::lock_guard<std::mutex> lock(displayMaking);
	if (int error = zel_thread_with_room("zel.gl.room", rendererThreads(), make))
	{
		std::string consequence =
		    std::string(what) + " and those made after it render on their drawing threads, slower";
		ZEL_THREAD_NOT_MADE("llvmpipe", error, consequence.c_str());
		// Read by Mesa as each display and context is made; the variable is
		// there already (rendererCountInTheEnvironment), so its entry is
		// replaced in place.
		setenv("LP_NUM_THREADS", "0", 1);
		make();
	}
}

EGLDisplay display()
{
	ZelGlContext_noteEglThread();
	std::call_once(displayOnce,
	               []
	               {
		               EGLDisplay d =
		                   eglGetPlatformDisplay(EGL_PLATFORM_SURFACELESS_MESA, EGL_DEFAULT_DISPLAY, nullptr);
		               if (d == EGL_NO_DISPLAY)
		               {
			               ZEL_LOG("Error: EGL has no surfaceless display (error 0x%x).", eglGetError());
			               return;
		               }
		               EGLint major = 0, minor = 0;
		               EGLBoolean initialized = EGL_FALSE;
		               withRendererRoom("the shared OpenGL context's display",
		                                [&] { initialized = eglInitialize(d, &major, &minor); });
		               if (!initialized)
		               {
			               ZEL_LOG("Error: Couldn't initialise EGL (error 0x%x).", eglGetError());
			               return;
		               }
		               eglDisplay = d;
	               });
	return eglDisplay;
}

EGLConfig chooseConfig(EGLDisplay d, bool depthBuffer, bool multisample)
{
	for (int attempt = 0; attempt < 2; ++attempt)
	{
		bool ms = multisample && attempt == 0;
		const EGLint attributes[] = {EGL_RENDERABLE_TYPE,
		                             EGL_OPENGL_BIT,
		                             EGL_SURFACE_TYPE,
		                             EGL_PBUFFER_BIT,
		                             EGL_RED_SIZE,
		                             8,
		                             EGL_GREEN_SIZE,
		                             8,
		                             EGL_BLUE_SIZE,
		                             8,
		                             EGL_ALPHA_SIZE,
		                             8,
		                             EGL_DEPTH_SIZE,
		                             depthBuffer ? 24 : 0,
		                             EGL_SAMPLE_BUFFERS,
		                             ms ? 1 : 0,
		                             EGL_SAMPLES,
		                             ms ? 4 : 0,
		                             EGL_NONE};
		EGLConfig config = nullptr;
		EGLint count = 0;
		if (eglChooseConfig(d, attributes, &config, 1, &count) && count > 0)
			return config;
		if (!multisample)
			break;
	}
	return nullptr;
}

void setBaselineState()
{
	// What the scene renderer assumes of a fresh context: premultiplied
	// blending, back faces culled, depth writes on, depth test off.
	glEnable(GL_BLEND);
	glBlendFunc(GL_ONE, GL_ONE_MINUS_SRC_ALPHA);
	glEnable(GL_CULL_FACE);
	glCullFace(GL_BACK);
	glDepthMask(GL_TRUE);
	glDisable(GL_DEPTH_TEST);
}

void makeSharedContext()
{
	EGLDisplay d = display();
	if (d == EGL_NO_DISPLAY)
		return;
	if (!eglBindAPI(EGL_OPENGL_API))
	{
		ZEL_LOG("Error: EGL can't bind the OpenGL API (error 0x%x).", eglGetError());
		return;
	}
	EGLConfig config = chooseConfig(d, true, false);
	if (!config)
	{
		ZEL_LOG("Error: EGL has no OpenGL configuration (error 0x%x).", eglGetError());
		return;
	}
	const EGLint contextAttributes[] = {EGL_CONTEXT_MAJOR_VERSION,
	                                    3,
	                                    EGL_CONTEXT_MINOR_VERSION,
	                                    3,
	                                    EGL_CONTEXT_OPENGL_PROFILE_MASK,
	                                    EGL_CONTEXT_OPENGL_COMPATIBILITY_PROFILE_BIT,
	                                    EGL_NONE};
	// llvmpipe makes a renderer's threads for each context.
	EGLContext context = EGL_NO_CONTEXT;
	withRendererRoom("the shared OpenGL context",
	                 [&] { context = eglCreateContext(d, config, EGL_NO_CONTEXT, contextAttributes); });
	if (context == EGL_NO_CONTEXT)
	{
		ZEL_LOG("Error: Couldn't create an OpenGL 3.3 compatibility context (error 0x%x).", eglGetError());
		return;
	}

	EGLContext previousContext = eglGetCurrentContext();
	EGLDisplay previousDisplay = eglGetCurrentDisplay();
	EGLSurface previousDraw = eglGetCurrentSurface(EGL_DRAW);
	EGLSurface previousRead = eglGetCurrentSurface(EGL_READ);
	if (!eglMakeCurrent(d, EGL_NO_SURFACE, EGL_NO_SURFACE, context))
	{
		ZEL_LOG("Error: Couldn't make the OpenGL context current (error 0x%x).", eglGetError());
		eglDestroyContext(d, context);
		return;
	}
	auto *cgl = new _CGLContextObject{};
	cgl->display = d;
	cgl->context = context;
	cgl->pixelFormat = new _CGLPixelFormatObject{config, true, false, -1, false};
	setBaselineState();
	glGetIntegerv(GL_MAX_SAMPLES, &cgl->maxSamples);
	glGetIntegerv(GL_MAX_TEXTURE_SIZE, &cgl->maxTextureSize);
	ZelGl_clearErrors();
	if (ZelIsDebugEnabled())
		ZEL_LOG("OpenGL context: %s, %s", (const char *)glGetString(GL_RENDERER),
		        (const char *)glGetString(GL_VERSION));
	if (previousContext != EGL_NO_CONTEXT)
		eglMakeCurrent(previousDisplay, previousDraw, previousRead, previousContext);
	else
		eglMakeCurrent(d, EGL_NO_SURFACE, EGL_NO_SURFACE, EGL_NO_CONTEXT);
	sharedContext = cgl;
}

// Once the program is asked to stop (a stop signal caught counts from the
// start on, before any runtime state hears of it), a context not tried yet is
// not made: with a software renderer that takes a second or more, for work
// that nobody will see.
_CGLContextObject *context()
{
	if (!contextTried.load(std::memory_order_acquire) &&
	    (ZelRuntimeState::isAnyStopRequested() || ZelEventLoop_stopSignalCaught()))
		return nullptr;
	std::call_once(contextOnce,
	               []
	               {
		               std::lock_guard<ZelGlLock> lock(glLock);
		               makeSharedContext();
		               contextTried.store(true, std::memory_order_release);
	               });
	return sharedContext;
}

// A program that starts makes the shared context then (ZelStartChecks.h),
// while room for its renderer's threads can be made (ZelThread.h); programs
// that don't (tools, tests) make it on first use. Never a reason not to
// start: without the room it renders on the drawing threads, without a
// driver GL work is skipped, as on first use.
bool makeContextAtStart(char *, size_t)
{
	context();
	return true;
}
[[maybe_unused]] const bool contextMadeAtStart = (ZelStartChecks_add(makeContextAtStart), true);

void runLaterWork(CGLContextObj cgl)
{
	if (!laterPending.load(std::memory_order_acquire))
		return;
	std::vector<std::function<void(CGLContextObj)>> work;
	{
		std::lock_guard<std::mutex> lock(laterMutex);
		work.swap(laterWork);
		laterPending.store(false, std::memory_order_release);
	}
	for (auto &w : work)
		w(cgl);
}

// Takes the GL lock for the thread's outermost perform (a perform nested in
// it runs in place), makes the shared context current for it and puts back
// whatever was current before. Until a stop is asked the lock is waited for
// as long as it takes; once one is, no longer than
// ZelGlContext_stopWaitSeconds past the later of the stop and the start of
// this perform's own wait, whoever holds the lock meanwhile: a perform that
// holds it longer (a frame whose shader the GL driver compiles for seconds on
// a loaded machine, a driver call that never returns) is left to end on its
// own, as the window abandons such a frame, and the work that waited for it is
// skipped (told once), so that the stop goes on without it; work that comes
// while such a perform still holds the lock is skipped at once.
class PerformScope
{
  public:
	explicit PerformScope(_CGLContextObject *cgl) : cgl(cgl), lock(glLock, performDepth)
	{
		if (!lock.tookTheLock())
		{
			// Nested: this thread's outermost perform made the context
			// current. Or skipped.
			current = lock.holds();
			return;
		}
		// The exit began while this waited for the lock.
		if (glClosed.load())
			return;
		ZelGlContext_noteEglThread();
		previousContext = eglGetCurrentContext();
		if (previousContext != EGL_NO_CONTEXT)
		{
			previousDisplay = eglGetCurrentDisplay();
			previousDraw = eglGetCurrentSurface(EGL_DRAW);
			previousRead = eglGetCurrentSurface(EGL_READ);
		}
		switched = true;
		current = eglMakeCurrent(cgl->display, EGL_NO_SURFACE, EGL_NO_SURFACE, cgl->context);
		if (!current)
			ZEL_LOG("Error: Couldn't make the OpenGL context current (error 0x%x).", eglGetError());
	}
	// Puts the context back; the lock (a member) is let go after.
	~PerformScope()
	{
		if (!switched)
			return;
		if (previousContext != EGL_NO_CONTEXT)
			eglMakeCurrent(previousDisplay, previousDraw, previousRead, previousContext);
		else
			eglMakeCurrent(cgl->display, EGL_NO_SURFACE, EGL_NO_SURFACE, EGL_NO_CONTEXT);
	}
	bool isCurrent() const { return current; }

  private:
	_CGLContextObject *cgl;
	ZelGlLockScope lock;
	bool switched = false; // this perform made the context current (or tried)
	EGLContext previousContext = EGL_NO_CONTEXT;
	EGLDisplay previousDisplay = EGL_NO_DISPLAY;
	EGLSurface previousDraw = EGL_NO_SURFACE;
	EGLSurface previousRead = EGL_NO_SURFACE;
	bool current = false;
};
} // namespace

void ZelGlContext_perform(const std::function<void(CGLContextObj cgl_ctx)> &block)
{
	performCount.fetch_add(1, std::memory_order_relaxed);
	struct UnderWay
	{
		UnderWay() { performsUnderWay.fetch_add(1); }
		~UnderWay() { performsUnderWay.fetch_sub(1); }
	} underWay;
	// Counted first, then looked at: the exit sees this perform or this
	// perform sees the exit.
	if (glClosed.load())
		return;
	_CGLContextObject *cgl = context();
	if (!cgl)
	{
		static std::once_flag reported;
		if (contextTried.load(std::memory_order_acquire))
			std::call_once(reported, [] { ZEL_LOG("Error: There is no OpenGL context; GL work is skipped."); });
		return;
	}
	PerformScope scope(cgl);
	if (!scope.isCurrent())
		return;
	if (performDepth == 1)
		runLaterWork(cgl);
	block(cgl);
}

void ZelGlContext_noteEglThread(void)
{
	eglThread.calledEgl = true;
}

void ZelGlContext_performLater(std::function<void(CGLContextObj cgl_ctx)> work)
{
	std::lock_guard<std::mutex> lock(laterMutex);
	laterWork.push_back(std::move(work));
	laterPending.store(true, std::memory_order_release);
}

unsigned long ZelGlContext_getPerformCount(void)
{
	return performCount.load(std::memory_order_relaxed);
}

bool ZelGlContext_isAvailable(void)
{
	return context() != nullptr;
}

bool ZelGlContext_isOpenGL32Core(CGLContextObj)
{
	return false;
}

int ZelGlContext_getMaximumSupportedMultisampling(CGLContextObj cgl_ctx)
{
	_CGLContextObject *cgl = cgl_ctx ? cgl_ctx : context();
	return cgl ? cgl->maxSamples : 0;
}

int ZelGlContext_getMaximumTextureSize(void)
{
	_CGLContextObject *cgl = context();
	return cgl ? cgl->maxTextureSize : 0;
}

void ZelGl_clearErrors(void)
{
	while (glGetError() != GL_NO_ERROR)
	{
	}
}

int _ZGL(CGLContextObj, const char *file, unsigned int line, const char *function)
{
	int count = 0;
	for (GLenum error = glGetError(); error != GL_NO_ERROR && count < 64; error = glGetError())
	{
		char *name = ZelGl_stringForConstant(error);
		ZelLog(file, line, function, "OpenGL error: %s (0x%x)", name, error);
		free(name);
		++count;
	}
	return count;
}

// --- pixel formats

CGLPixelFormatObj ZelGlContext_makePlatformPixelFormat(bool depthBuffer, bool multisample, int displayMask)
{
	EGLDisplay d = display();
	if (d == EGL_NO_DISPLAY)
		return nullptr;
	EGLConfig config = chooseConfig(d, depthBuffer, multisample);
	if (!config)
		return nullptr;
	return new _CGLPixelFormatObject{config, depthBuffer, multisample, displayMask, true};
}

CGLPixelFormatObj ZelGlContext_getSharedPixelFormat(void)
{
	_CGLContextObject *cgl = context();
	return cgl ? cgl->pixelFormat : nullptr;
}

void CGLReleasePixelFormat(CGLPixelFormatObj pixelFormat)
{
	if (pixelFormat && pixelFormat->owned)
		delete pixelFormat;
}

CGLError CGLDescribePixelFormat(CGLPixelFormatObj pixelFormat, GLint virtualScreen, CGLPixelFormatAttribute attribute,
                                GLint *value)
{
	if (!pixelFormat)
		return kCGLBadPixelFormat;
	if (!value)
		return kCGLBadAddress;
	if (virtualScreen != 0)
		return kCGLBadValue;
	EGLDisplay d = display();
	auto get = [&](EGLint a)
	{
		EGLint v = 0;
		eglGetConfigAttrib(d, pixelFormat->config, a, &v);
		return (GLint)v;
	};
	switch (attribute)
	{
	case kCGLPFAColorSize:
		*value = get(EGL_RED_SIZE) + get(EGL_GREEN_SIZE) + get(EGL_BLUE_SIZE);
		return kCGLNoError;
	case kCGLPFAAlphaSize:
		*value = get(EGL_ALPHA_SIZE);
		return kCGLNoError;
	case kCGLPFADepthSize:
		*value = get(EGL_DEPTH_SIZE);
		return kCGLNoError;
	case kCGLPFAStencilSize:
		*value = get(EGL_STENCIL_SIZE);
		return kCGLNoError;
	case kCGLPFASampleBuffers:
		*value = get(EGL_SAMPLE_BUFFERS);
		return kCGLNoError;
	case kCGLPFASamples:
		*value = get(EGL_SAMPLES);
		return kCGLNoError;
	case kCGLPFAMultisample:
		*value = get(EGL_SAMPLE_BUFFERS) > 0 ? 1 : 0;
		return kCGLNoError;
	case kCGLPFARendererID:
		*value = ZelGlContext_softwareRendererId;
		return kCGLNoError;
	case kCGLPFAOpenGLProfile:
		*value = ZelGlContext_compatibilityProfile;
		return kCGLNoError;
	case kCGLPFADisplayMask:
		*value = pixelFormat->displayMask;
		return kCGLNoError;
	case kCGLPFAOffScreen:
	case kCGLPFAPBuffer:
		*value = 1;
		return kCGLNoError;
	case kCGLPFAVirtualScreenCount:
		*value = 1;
		return kCGLNoError;
	case kCGLPFAAllRenderers:
	case kCGLPFATripleBuffer:
	case kCGLPFADoubleBuffer:
	case kCGLPFAStereo:
	case kCGLPFAAuxBuffers:
	case kCGLPFAAccumSize:
	case kCGLPFAMinimumPolicy:
	case kCGLPFAMaximumPolicy:
	case kCGLPFAFullScreen:
	case kCGLPFAAuxDepthStencil:
	case kCGLPFAColorFloat:
	case kCGLPFASupersample:
	case kCGLPFASampleAlpha:
	case kCGLPFASingleRenderer:
	case kCGLPFANoRecovery:
	case kCGLPFAAccelerated:
	case kCGLPFAClosestPolicy:
	case kCGLPFARobust:
	case kCGLPFABackingStore:
	case kCGLPFABackingVolatile:
	case kCGLPFAMPSafe:
	case kCGLPFAWindow:
	case kCGLPFAMultiScreen:
	case kCGLPFACompliant:
	case kCGLPFARemotePBuffer:
	case kCGLPFAAllowOfflineRenderers:
	case kCGLPFAAcceleratedCompute:
	case kCGLPFASupportsAutomaticGraphicsSwitching:
		*value = 0;
		return kCGLNoError;
	default:
		return kCGLBadAttribute;
	}
}

const char *CGLErrorString(CGLError error)
{
	switch (error)
	{
	case kCGLNoError:
		return "no error";
	case kCGLBadAttribute:
		return "invalid pixel format attribute";
	case kCGLBadProperty:
		return "invalid renderer property";
	case kCGLBadPixelFormat:
		return "invalid pixel format";
	case kCGLBadRendererInfo:
		return "invalid renderer info";
	case kCGLBadContext:
		return "invalid context";
	case kCGLBadDrawable:
		return "invalid drawable";
	case kCGLBadDisplay:
		return "invalid display";
	case kCGLBadState:
		return "invalid context state";
	case kCGLBadValue:
		return "invalid numerical value";
	case kCGLBadMatch:
		return "invalid share context";
	case kCGLBadEnumeration:
		return "invalid enumerant";
	case kCGLBadOffScreen:
		return "invalid offscreen drawable";
	case kCGLBadFullScreen:
		return "invalid fullscreen drawable";
	case kCGLBadWindow:
		return "invalid window";
	case kCGLBadAddress:
		return "invalid pointer";
	case kCGLBadCodeModule:
		return "invalid code module";
	case kCGLBadAlloc:
		return "invalid memory allocation";
	case kCGLBadConnection:
		return "invalid connection";
	}
	return "unknown error";
}

CGLError CGLGetParameter(CGLContextObj cgl_ctx, CGLContextParameter parameter, GLint *value)
{
	if (!cgl_ctx)
		return kCGLBadContext;
	if (!value)
		return kCGLBadAddress;
	if (parameter == kCGLCPCurrentRendererID)
	{
		*value = ZelGlContext_softwareRendererId;
		return kCGLNoError;
	}
	return kCGLBadEnumeration;
}

CGLContextObj CGLGetCurrentContext(void)
{
	return performDepth > 0 ? sharedContext : nullptr;
}

void ZelGlContext_withoutRendererThreads(const std::function<void()> &make)
{
	std::lock_guard<std::mutex> lock(displayMaking);
	const char *count = getenv("LP_NUM_THREADS");
	std::string before = count ? count : "";
	setenv("LP_NUM_THREADS", "0", 1);
	make();
	setenv("LP_NUM_THREADS", before.c_str(), 1);
}
