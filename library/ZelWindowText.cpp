/*
 * Carries calls on the console window over to the main thread, where the window's object is made,
 * changed and deleted. Appending a line is queued and returns at once; the other calls go through
 * ZelApp_executeOnMainThread. The heap's reference count holds the window across work that ends
 * later: appending and closing each take a reference and give it back in their last step. Fades
 * change the window's alpha and may run a completion, which is how closing waits for the fade-out.
 */
#include "ZelWindowText.h"

#include "ZelApp.h"
#include "ZelCompositionState.h"
#include "ZelDispatch.h"
#include "ZelGraphicsWindow.h"
#include "ZelHeap.h"
#include "ZelLog.h"
#include "ZelTypeCommon.h"
#include "ZelWindowFade.h"
#include "ZelWindowTextInternal.h"

#include <cstdlib>
#include <cstring>
#include <memory>

ZEL_MODULE_DETAILS(ZelWindowText, "{\"title\":\"ZelWindow\","
                                  "\"dependencies\":[\"AppKit.framework\",\"ZelGraphicsWindow\","
                                  "\"ZelWindowTextInternal\"]}")

namespace
{
ZelWindowTextInternal *internal(ZelWindowText window)
{
	return static_cast<ZelWindowTextInternal *>(window);
}

// Fades the window (ZelWindowFade_run). Main thread.
void fade(ZelWindowText window, double from, double to, std::function<void()> completion)
{
	ZelWindowFade_run(
	    window, from, to, [window](double alpha) { internal(window)->setAlpha(alpha); }, nullptr,
	    std::move(completion));
}
} // namespace

extern "C"
{

	ZelWindowText ZelWindowText_make(void)
	{
		// The main thread has its own thread-local storage, so the caller's composition state is
		// copied here, added there while the window is made, removed again, and freed once the
		// block has run.
		void *state = zelCopyCompositionStateFromThreadLocalStorage();
		ZelWindowTextInternal *window = nullptr;
		ZelApp_executeOnMainThread(
		    [&]
		    {
			    zelAddCompositionStateToThreadLocalStorage(state);
			    ZelApp_init(true);
			    window = ZelWindowTextInternal::create();
			    if (window)
			    {
				    ZelRegisterF(window, ZelWindowText_destroy, "library/ZelWindow", __LINE__, "ZelWindowText_make",
				                 "window");
				    // Stays 0 when there is no live splash window to show the console below.
				    unsigned long below = 0;
				    auto *splash = static_cast<ZelGraphicsWindow *>(ZelApp_splashWindow);
				    if (splash && ZelWindowReference_isLive(splash))
					    below = splash->native->xWindow();
				    // Alpha goes to 0 before the window is shown; otherwise it would appear opaque
				    // for a moment before the fade from 0 to 1.
				    window->setAlpha(0);
				    window->show(below);
				    fade(window, 0, 1, nullptr);
			    }
			    zelRemoveCompositionStateFromThreadLocalStorage();
		    });
		free(state);
		return window;
	}

	void ZelWindowText_enableTriggers(ZelWindowText window, ZelWindowTextTrigger typedLine,
	                                  ZelWindowTextTrigger typedWord, ZelWindowTextTrigger typedCharacter)
	{
		if (window)
			ZelApp_executeOnMainThread([=] { internal(window)->enableTriggers(typedLine, typedWord, typedCharacter); });
	}

	void ZelWindowText_disableTriggers(ZelWindowText window)
	{
		if (window)
			ZelApp_executeOnMainThread([=] { internal(window)->disableTriggers(); });
	}

	void ZelWindowText_appendLine(ZelWindowText window, const char *text)
	{
		if (!window)
			return;
		// The block runs after this call has returned, when the caller's text may be gone, so it
		// gets its own copy and frees it. NULL becomes an empty line.
		char *copy = strdup(text ? text : "");
		ZelRetain(window);
		dispatch_async(dispatch_get_main_queue(),
		               [window, copy]
		               {
			               internal(window)->appendLine(copy);
			               free(copy);
			               ZelRelease(window);
		               });
	}

	void ZelWindowText_clear(ZelWindowText window)
	{
		if (window)
			ZelApp_executeOnMainThread([=] { internal(window)->clear(); });
	}

	void ZelWindowText_close(ZelWindowText window)
	{
		if (!window)
			return;
		// Given back in closeNow, which may run only when the fade ends; without it the last
		// release elsewhere could delete the window in mid-fade.
		ZelRetain(window);
		ZelApp_executeOnMainThread(
		    [window]
		    {
			    auto closeNow = [window]
			    {
				    internal(window)->orderOut();
				    internal(window)->windowWillClose();
				    ZelRelease(window);
			    };
			    if (internal(window)->isFullScreen())
				    closeNow();
			    else
				    fade(window, 1, 0, closeNow);
		    });
	}

	void ZelWindowText_destroy(void *window)
	{
		ZelApp_executeOnMainThread([window] { delete internal(window); });
	}

} // extern "C"
