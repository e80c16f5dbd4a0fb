// A shared surface whose texture and memory both have news for each other,
// brought up to date once while the program runs and once more as it exits,
// past the libraries' teardown, where GL work is skipped. Prints what the
// copies reported at each moment: "running: memory copied: yes|no, texture
// copied: yes|no", then the same for "at exit".
#include "AfterTeardown.h"
#include "ZelGlContext.h"
#include "ZelIoSurface.h"

#include <cstdio>
#include <cstdlib>

namespace
{
IOSurfaceRef surface = nullptr;

// Marks both sides written and copies each way; the answers as one line.
void bringUpToDate(const char *moment)
{
	ZelIoSurface_markTextureWritten(surface);
	bool memory = ZelIoSurface_updateMemory(surface);
	// A lock for writing marks the memory written when it is unlocked.
	IOSurfaceUnlock(surface, 0, nullptr);
	bool texture = ZelIoSurface_updateTexture(surface);
	printf("%s: memory copied: %s, texture copied: %s\n", moment, memory ? "yes" : "no", texture ? "yes" : "no");
	fflush(stdout);
}
} // namespace

int main()
{
	if (!ZelGlContext_isAvailable())
	{
		printf("no GL\n");
		return 2;
	}
	surface = ZelIoSurface_create(4, 4);
	GLuint texture = 0;
	ZelGlContext_perform(
	    [&](CGLContextObj)
	    {
		    glGenTextures(1, &texture);
		    glBindTexture(GL_TEXTURE_RECTANGLE, texture);
		    glTexImage2D(GL_TEXTURE_RECTANGLE, 0, GL_RGBA, 4, 4, 0, GL_BGRA, GL_UNSIGNED_INT_8_8_8_8_REV, nullptr);
		    glBindTexture(GL_TEXTURE_RECTANGLE, 0);
	    });
	if (!surface || !texture)
	{
		printf("no surface\n");
		return 1;
	}
	ZelIoSurface_setTexture(surface, texture);
	bringUpToDate("running");
	ZelTest_runAfterTeardown([] { bringUpToDate("at exit"); });
	exit(0);
}
