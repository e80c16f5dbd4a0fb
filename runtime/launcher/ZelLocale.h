// The process's locale, set once by the launcher (ZelLocale.c).
#pragma once

// Sets the user's character locale (LC_CTYPE from the environment; the rest
// stays "C"), once, before any thread of the program starts; from then on
// setlocale changes nothing.
void ZelLocale_setOnce(void);
