// A frame shown in a window just as the X server goes: the swap returns.
// Mesa's software rasteriser, which shows the windows' frames here, went
// round for minutes in the swap on a connection the server had left, and a
// relay whose window layer swapped at that moment could not stop. The window
// system's library, loaded here as in the program, keeps that loop short.
#include <gtest/gtest.h>

#include "ZelXvfb.h"

#include <EGL/egl.h>
#include <EGL/eglext.h>
#include <GL/gl.h>
#include <X11/Xlib.h>

#include <atomic>
#include <dlfcn.h>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>

namespace
{

std::atomic<bool> serverLost{false};

// Xlib's handlers would end the process.
int sayNothing(Display *)
{
	return 0;
}
void keepGoing(Display *, void *)
{
	serverLost = true;
}

TEST(LostServerSwap, ASwapAfterTheServerWentReturns)
{
	// Mesa's calls for the request length reach the window system's library
	// first, as in the program.
	Dl_info found = {};
	ASSERT_TRUE(dladdr(dlsym(RTLD_DEFAULT, "xcb_get_maximum_request_length"), &found) && found.dli_fname);
	ASSERT_NE(std::string(found.dli_fname).find("libZelWindowSystem"), std::string::npos) << found.dli_fname;
	zel_test::XvfbServer server(zel_test::XvfbServer::Options{"1280x1024x24", {}, false});
	ASSERT_FALSE(server.display().empty()) << "no Xvfb";
	Display *x = XOpenDisplay(server.display().c_str());
	ASSERT_NE(x, nullptr);
	XSetIOErrorHandler(sayNothing);
	XSetIOErrorExitHandler(x, keepGoing, nullptr);
	// As wide as the program's windows (4096 bytes a line).
	Window window = XCreateSimpleWindow(x, DefaultRootWindow(x), 0, 0, 1024, 768, 0, 0, 0);
	XMapWindow(x, window);
	XSync(x, False);

	EGLDisplay egl = eglGetPlatformDisplay(EGL_PLATFORM_X11_KHR, x, nullptr);
	ASSERT_NE(egl, EGL_NO_DISPLAY);
	ASSERT_TRUE(eglInitialize(egl, nullptr, nullptr));
	ASSERT_TRUE(eglBindAPI(EGL_OPENGL_API));
	const EGLint attributes[] = {EGL_SURFACE_TYPE,
	                             EGL_WINDOW_BIT,
	                             EGL_RENDERABLE_TYPE,
	                             EGL_OPENGL_BIT,
	                             EGL_RED_SIZE,
	                             8,
	                             EGL_GREEN_SIZE,
	                             8,
	                             EGL_BLUE_SIZE,
	                             8,
	                             EGL_NONE};
	EGLConfig config = nullptr;
	EGLint count = 0;
	ASSERT_TRUE(eglChooseConfig(egl, attributes, &config, 1, &count) && count == 1);
	EGLContext context = eglCreateContext(egl, config, EGL_NO_CONTEXT, nullptr);
	ASSERT_NE(context, EGL_NO_CONTEXT);
	EGLSurface surface = eglCreateWindowSurface(egl, config, (EGLNativeWindowType)window, nullptr);
	ASSERT_NE(surface, EGL_NO_SURFACE);
	ASSERT_TRUE(eglMakeCurrent(egl, surface, surface, context));
	glClearColor(0.2f, 0.4f, 0.6f, 1);
	glClear(GL_COLOR_BUFFER_BIT);
	ASSERT_TRUE(eglSwapBuffers(egl, surface)) << "no frame shown while the server is there";

	server.killNow();
	// The connection finds the server gone before the next frame is shown.
	XSync(x, False);
	ASSERT_TRUE(serverLost);

	// Shown on a thread of its own, so that a swap that does not return is
	// seen as such; the context goes along.
	ASSERT_TRUE(eglMakeCurrent(egl, EGL_NO_SURFACE, EGL_NO_SURFACE, EGL_NO_CONTEXT));
	std::mutex mutex;
	std::condition_variable condition;
	bool swapped = false;
	std::thread(
	    [&, egl, surface, context]
	    {
		    eglMakeCurrent(egl, surface, surface, context);
		    glClear(GL_COLOR_BUFFER_BIT);
		    eglSwapBuffers(egl, surface);
		    eglMakeCurrent(egl, EGL_NO_SURFACE, EGL_NO_SURFACE, EGL_NO_CONTEXT);
		    std::lock_guard<std::mutex> lock(mutex);
		    swapped = true;
		    condition.notify_all();
	    })
	    .detach();
	std::unique_lock<std::mutex> lock(mutex);
	if (!condition.wait_for(lock, std::chrono::milliseconds(zel_test::kHangMs), [&] { return swapped; }))
	{
		ADD_FAILURE() << "the swap after the server went does not return";
		// The thread still goes round in the swap, on what lives here.
		fflush(nullptr);
		_exit(1);
	}
}

} // namespace
