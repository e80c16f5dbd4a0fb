// A window's fade in or out: its opacity taken from one value to another over
// ZelApp_windowFadeSeconds, in steps on the main queue. The graphics window
// and the console window both fade this way.
#pragma once

#include <functional>

// Sets the opacity to `from`, then steps it to `to` every 16 ms and runs
// `completion` (may be empty) at the end. `isCurrent` (may be empty) is asked
// before each step: once it says false, a later fade has taken over, so this
// one stops where it is and runs its completion. Without a fade time the
// opacity goes to `to` at once. Main thread.
//
// `window` (a heap value) is not retained: a fade's reference could be the
// last one, and a window just made has no owner until its maker's caller
// takes it, which on a loaded machine can be after the fade in has ended.
// A fade whose window has been let go (no longer registered, also when
// another value has been registered at its address since) stops at its next
// step, without its completion. Whoever needs the window through a fade holds
// a reference of its own (a close does).
void ZelWindowFade_run(const void *window, double from, double to, std::function<void(double alpha)> setAlpha,
                       std::function<bool()> isCurrent, std::function<void()> completion);
