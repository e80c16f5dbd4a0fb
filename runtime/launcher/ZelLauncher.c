// The executable a runtime program is started as (ndi-relay-1080): a small
// launcher that loads the program proper, lib<program>.so next to it, and runs
// its zelMain.
//
// It exists for the stop signals. The program proper needs some hundred
// shared libraries, and the dynamic loader takes a good part of a second to
// map and relocate them before any code of the program runs; SIGINT or
// SIGTERM in that time would end the process the default way, not as a clean
// stop. This executable needs only the C library, so it reaches main at
// once: it blocks the two signals there (their dispositions unchanged, so an
// inherited ignored SIGINT stays ignored), loads the program, and the
// program's first constructor (ZelEventLoop_takeStopSignals) puts its
// handlers in place and unblocks them. A signal that came while the libraries
// loaded waits until then and is taken as a stop. The program ends the
// process itself once its stop is over (platform/process/ZelProcessEnd.h).
// SIGPIPE is ignored from here on, as the program ignores it (ZelEventLoop.h):
// a reader of the launcher's own error line that has gone must not end it
// either.
//
// The program is loaded with RTLD_GLOBAL: the runtime looks up the
// composition's entry points (zelSetup, ...) through the handle of the main
// program, whose scope then holds the program's symbols, and libraries loaded
// later resolve against them. Symbols that must come before the libraries'
// (setlocale, ZelLocale.c) stay in this executable.
#include "ZelLocale.h"

#include <dlfcn.h>
#include <limits.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#ifdef ZEL_PROGRAM_LINKED
// The sanitizer trees link the program into this executable instead:
// ThreadSanitizer does not see the C library's freeing of a loaded library's
// thread-local storage, at a thread's end, as ordered after the thread's last
// use of it, and it stops a process whose exit unloads a library that its
// suppressions name. The program's first constructor takes the signals, as it
// does when loaded; only the loader's time is left to the default.
int zelMain(int argc, char **argv);

int main(int argc, char **argv)
{
	ZelLocale_setOnce();
	return zelMain(argc, argv);
}
#else
// Writes the path of ZEL_PROGRAM_LIBRARY in this executable's folder into
// path; 0 when it can't. /proc/self/exe names the file itself, whatever link
// or PATH started it.
static int programLibraryPath(char *path, size_t size)
{
	ssize_t length = readlink("/proc/self/exe", path, size - 1);
	if (length <= 0)
		return 0;
	path[length] = '\0';
	char *slash = strrchr(path, '/');
	if (!slash)
		return 0;
	slash[1] = '\0';
	size_t folderLength = (size_t)(slash + 1 - path);
	if (folderLength + strlen(ZEL_PROGRAM_LIBRARY) + 1 > size)
		return 0;
	strcpy(path + folderLength, ZEL_PROGRAM_LIBRARY);
	return 1;
}

int main(int argc, char **argv)
{
	signal(SIGPIPE, SIG_IGN);
	sigset_t stops;
	sigemptyset(&stops);
	sigaddset(&stops, SIGINT);
	sigaddset(&stops, SIGTERM);
	sigprocmask(SIG_BLOCK, &stops, NULL);

	char path[PATH_MAX];
	if (!programLibraryPath(path, sizeof path))
	{
		fprintf(stderr, "%s: couldn't find the folder of this program to load %s from.\n", argv[0],
		        ZEL_PROGRAM_LIBRARY);
		return 1;
	}
	void *program = dlopen(path, RTLD_NOW | RTLD_GLOBAL);
	int (*zelMain)(int, char **) = program ? (int (*)(int, char **))dlsym(program, "zelMain") : NULL;
	if (!zelMain)
	{
		const char *error = dlerror();
		fprintf(stderr, "%s: couldn't load the program: %s\n", argv[0], error ? error : path);
		return 1;
	}
	ZelLocale_setOnce();
	return zelMain(argc, argv);
}
#endif
