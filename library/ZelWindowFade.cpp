#include "ZelWindowFade.h"

#include "ZelApp.h"
#include "ZelDispatch.h"
#include "ZelHeap.h"
#include "ZelLog.h"
#include "ZelRules.h"

#include <algorithm>
#include <memory>

void ZelWindowFade_run(const void *window, double from, double to, std::function<void(double alpha)> setAlpha,
                       std::function<bool()> isCurrent, std::function<void()> completion)
{
	ZEL_ASSERT_MAIN_THREAD();
	double seconds = ZelApp_windowFadeSeconds;
	setAlpha(from);
	if (!(seconds > 0))
	{
		setAlpha(to);
		if (completion)
			completion();
		return;
	}
	double start = ZelLogGetTime();
	// The window's registration, not its address: a value made where a
	// window freed meanwhile was is not that window.
	uint64_t registration = ZelHeap_getRegistration(window);
	auto step = std::make_shared<std::function<void()>>();
	*step = [window, registration, from, to, seconds, start, setAlpha, isCurrent, completion, step]
	{
		// Let go by its owner: the window is gone, or goes once this step is
		// over (windows are deleted on the main thread).
		if (registration == 0 || ZelHeap_getRegistration(window) != registration)
		{
			*step = nullptr; // breaks the cycle
			return;
		}
		bool current = !isCurrent || isCurrent();
		double progress = std::min(1.0, (ZelLogGetTime() - start) / seconds);
		if (current)
			setAlpha(from + (to - from) * progress);
		if (!current || progress >= 1)
		{
			*step = nullptr;
			if (completion)
				completion();
			return;
		}
		dispatch_after(dispatch_time(DISPATCH_TIME_NOW, 16 * (int64_t)NSEC_PER_MSEC), dispatch_get_main_queue(), *step);
	};
	dispatch_after(dispatch_time(DISPATCH_TIME_NOW, 16 * (int64_t)NSEC_PER_MSEC), dispatch_get_main_queue(), *step);
}
