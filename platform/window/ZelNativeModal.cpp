// Modal sessions. The count of sessions is what the input paths ask
// (ZelNativeInput for SDL's events and XInput 2's, the menu bars, drags):
// each drops the input it would deliver while the count is above zero.
#include "ZelNativeModal.h"

#include "ZelDispatch.h"
#include "ZelNativeInput.h"
#include "ZelNativeInternal.h"
#include "ZelRules.h"

#include <atomic>

namespace
{
// Read on the main thread only; atomic so that a stray reader elsewhere (an
// SDL event pushed from another thread meets the filter) is no race.
std::atomic<int> sessions{0};

bool windowsAvailable()
{
	ZelNativeSystem &s = ZelNative_system();
	return s.available && !s.lost;
}
} // namespace

ZelNativeModalSession::ZelNativeModalSession()
{
	ZEL_ASSERT_MAIN_THREAD();
	if (sessions++ > 0 || !windowsAvailable())
		return;
	// A menu holds the pointer and the keyboard: left open, it would keep
	// them from the dialog.
	ZelNative_closeMenu();
	ZelNativeInput_discardQueued();
}

ZelNativeModalSession::~ZelNativeModalSession()
{
	ZEL_ASSERT_MAIN_THREAD();
	--sessions;
}

void ZelNativeModalSession::runOnce()
{
	ZEL_ASSERT_MAIN_THREAD();
	zel_dispatch_main_queue_drain();
	// The windows' events and display passes (the input among the events is
	// dropped on its way in).
	ZelNative_pumpEvents();
	// What the passes asked of the server goes out now: the dialog's wait
	// does not flush as the event loop's does.
	if (windowsAvailable())
	{
		ZelNativeSystem &s = ZelNative_system();
		XFlush(s.x);
		if (s.sdlDisplay)
			XFlush(s.sdlDisplay);
	}
}

bool ZelNative_isInModalSession(void)
{
	return sessions.load() > 0;
}
