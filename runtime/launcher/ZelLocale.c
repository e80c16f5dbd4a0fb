// The process's locale is set once, by the launcher before the program's main
// starts any thread, and not again: setlocale is not safe while other threads
// run. The C library's copy of the locale (duplocale, which json-c makes at
// every parse to read numbers in "C") measures the locale's names before it
// takes the lock that setlocale holds and copies them after, so a change in
// between writes past the copy's block. SDL's start of the window system sets
// the whole locale to the user's and back around opening X's input method, on
// the main thread, while the program's other threads run: now and then a
// thread parsing JSON then corrupted the heap. Calls after the launcher's own
// (from any library) change nothing and answer with the locale's name; the
// input method needs only the character locale, which the launcher took from
// the environment.
//
// This setlocale stands in front of the C library's for every library only
// from the executable, which comes first in the lookup order: it is linked
// into the launcher, not the program's library.
#include "ZelLocale.h"

#include <dlfcn.h>
#include <locale.h>
#include <stdatomic.h>
#include <stdbool.h>

typedef char *(*Setlocale)(int, const char *);

// Set once the launcher has set the locale; from then on it stays as it is.
static atomic_bool localeIsSet;
// The C library's setlocale (or the one next after this), found at first use.
static _Atomic(Setlocale) nextSetlocale;

char *setlocale(int category, const char *locale)
{
	Setlocale next = atomic_load_explicit(&nextSetlocale, memory_order_acquire);
	if (!next)
	{
		next = (Setlocale)dlsym(RTLD_NEXT, "setlocale");
		if (!next)
			return NULL;
		atomic_store_explicit(&nextSetlocale, next, memory_order_release);
	}
	if (locale && atomic_load_explicit(&localeIsSet, memory_order_acquire))
		return next(category, NULL);
	return next(category, locale);
}

void ZelLocale_setOnce(void)
{
	setlocale(LC_CTYPE, "");
	atomic_store_explicit(&localeIsSet, true, memory_order_release);
}
