#include "ZelMovieLibraries.h"

#include "ZelLog.h"
#include "ZelTestHooks.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <dlfcn.h>
#include <fcntl.h>
#include <mutex>
#include <unistd.h>

namespace
{
enum Library
{
	Library_avutil,
	Library_swscale,
	Library_avcodec,
	Library_avformat,
	libraryCount
};

// The libraries of the versions the headers describe, each loaded after the
// ones it uses.
const char *const fileNames[libraryCount] = {
    "libavutil.so." AV_STRINGIFY(LIBAVUTIL_VERSION_MAJOR),
    "libswscale.so." AV_STRINGIFY(LIBSWSCALE_VERSION_MAJOR),
    "libavcodec.so." AV_STRINGIFY(LIBAVCODEC_VERSION_MAJOR),
    "libavformat.so." AV_STRINGIFY(LIBAVFORMAT_VERSION_MAJOR),
};

struct Loaded
{
	ZelMovieLibraries table;
	bool ok = false;
	bool final = false; // a failure the next call would meet again
	std::string error;
};

// Tests stand in here for a slow load (a cold cache, a loaded machine): the
// load waits until the named pipe has been written and closed.
void waitForTheTestsGate()
{
	const char *gate = ZelTestHook("ZEL_TEST_MOVIE_LIBRARIES_WAIT_FOR");
	int fd = gate ? open(gate, O_RDONLY | O_CLOEXEC) : -1;
	char byte;
	for (ssize_t got = 1; fd >= 0 && (got > 0 || (got < 0 && errno == EINTR));)
		got = read(fd, &byte, 1);
	if (fd >= 0)
		close(fd);
}

Loaded load()
{
	waitForTheTestsGate();
	Loaded loaded;
	void *handles[libraryCount] = {};
	auto letGo = [&]
	{
		for (int library = libraryCount; library-- > 0;)
			if (handles[library])
				dlclose(handles[library]);
	};
	for (int library = 0; library < libraryCount; ++library)
	{
		handles[library] = dlopen(fileNames[library], RTLD_NOW | RTLD_LOCAL);
		if (!handles[library])
		{
			const char *reason = dlerror();
			loaded.error =
			    std::string("FFmpeg's libraries couldn't be loaded: ") + (reason ? reason : fileNames[library]);
			// Not installed: the library, or one it needs, is nowhere.
			loaded.final = reason && strstr(reason, strerror(ENOENT));
			letGo();
			return loaded;
		}
	}
#define ZEL_MOVIE_LOOK_UP(library, function)                                                                           \
	loaded.table.function = reinterpret_cast<decltype(&::function)>(dlsym(handles[Library_##library], #function));     \
	if (!loaded.table.function)                                                                                        \
	{                                                                                                                  \
		loaded.error = std::string("FFmpeg's library ") + fileNames[Library_##library] + " has no " #function;         \
		loaded.final = true; /* the version the headers describe is not installed */                                   \
		letGo();                                                                                                       \
		return loaded;                                                                                                 \
	}
	ZEL_MOVIE_FUNCTIONS(ZEL_MOVIE_LOOK_UP)
#undef ZEL_MOVIE_LOOK_UP
	loaded.ok = true;
	return loaded;
}
} // namespace

const ZelMovieLibraries *ZelMovieLibraries_get(std::string &error)
{
	static std::mutex mutex;
	static Loaded *kept = nullptr; // the table, or a final failure; never freed
	std::lock_guard<std::mutex> lock(mutex);
	if (!kept)
	{
		ZEL_DEBUG_LOG("Loading FFmpeg's libraries.");
		Loaded loaded = load();
		if (!loaded.ok && !loaded.final)
		{
			error = loaded.error;
			return nullptr;
		}
		kept = new Loaded(std::move(loaded));
	}
	if (!kept->ok)
	{
		error = kept->error;
		return nullptr;
	}
	return &kept->table;
}
