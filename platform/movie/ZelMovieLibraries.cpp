#include "ZelMovieLibraries.h"

#include <dlfcn.h>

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
	std::string error;
};

Loaded load()
{
	Loaded loaded;
	void *handles[libraryCount] = {};
	for (int library = 0; library < libraryCount; ++library)
	{
		handles[library] = dlopen(fileNames[library], RTLD_NOW | RTLD_LOCAL);
		if (!handles[library])
		{
			const char *reason = dlerror();
			loaded.error =
			    std::string("FFmpeg's libraries couldn't be loaded: ") + (reason ? reason : fileNames[library]);
			return loaded;
		}
	}
#define ZEL_MOVIE_LOOK_UP(library, function)                                                                           \
	loaded.table.function = reinterpret_cast<decltype(&::function)>(dlsym(handles[Library_##library], #function));     \
	if (!loaded.table.function)                                                                                        \
	{                                                                                                                  \
		loaded.error = std::string("FFmpeg's library ") + fileNames[Library_##library] + " has no " #function;         \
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
	static const Loaded loaded = load();
	if (!loaded.ok)
	{
		error = loaded.error;
		return nullptr;
	}
	return &loaded.table;
}
