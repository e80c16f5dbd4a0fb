// The other process of the interprocess image tests.
//
//   shader_interprocess_peer send WIDTH HEIGHT
//     makes a test pattern image (pixel x, y: BGRA x, y, x + y, 255) with scale
//     factor 2, prints its interprocess JSON on one line and keeps its surface
//     until a line arrives on standard input.
//   shader_interprocess_peer receive JSON WIDTH HEIGHT
//     reads the image the JSON names and checks that it is that pattern with
//     scale factor 2. Exit status 0 when it is.
//   shader_interprocess_peer lookup ID
//     looks the surface up: exit status 0 when it is found, 1 when not.
//   shader_interprocess_peer borrow USER ID
//     asks for user USER's surface ID where it is offered, as any program
//     can: exit status 0 when memory came, 1 when the connection was closed
//     without it, 2 when nobody listens.
//   shader_interprocess_peer squat USER ID
//     listens where user USER's surface ID would be offered, as any program
//     can, prints "ready" and answers nobody until a line arrives on standard
//     input.
#include "ZelImage.h"

#include "ImageTestSupport.h"

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <string>

namespace
{
// The abstract socket where user `user`'s surface `id` is offered.
socklen_t offeredAt(const char *user, const char *id, sockaddr_un &address)
{
	address = {};
	address.sun_family = AF_UNIX;
	int length = snprintf(address.sun_path + 1, sizeof address.sun_path - 1, "zel-iosurface-%s-%s", user, id);
	return (socklen_t)(offsetof(sockaddr_un, sun_path) + 1 + (size_t)length);
}
} // namespace

int main(int argc, char **argv)
{
	if (argc == 4 && strcmp(argv[1], "send") == 0)
	{
		unsigned long width = strtoul(argv[2], nullptr, 10), height = strtoul(argv[3], nullptr, 10);
		ZelImage image = makeImage(bgraPattern(width, height), GL_BGRA, width, height);
		if (!image)
			return 1;
		image->scaleFactor = 2;
		ZelImage_retain(image);
		char *json = ZelImage_getInterprocessString(image);
		printf("%s\n", json);
		fflush(stdout);
		free(json);
		std::string line;
		std::getline(std::cin, line);
		ZelImage_release(image);
		return 0;
	}
	if (argc == 5 && strcmp(argv[1], "receive") == 0)
	{
		unsigned long width = strtoul(argv[3], nullptr, 10), height = strtoul(argv[4], nullptr, 10);
		ZelImage image = ZelImage_makeFromString(argv[2]);
		if (!image)
		{
			fprintf(stderr, "no image from %s\n", argv[2]);
			return 1;
		}
		ZelImage_retain(image);
		const unsigned char *pixels = ZelImage_getBuffer(image, GL_BGRA);
		bool same = pixels && image->pixelsWide == width && image->pixelsHigh == height && image->scaleFactor == 2.f &&
		            memcmp(pixels, bgraPattern(width, height).data(), width * height * 4) == 0;
		if (!same)
			fprintf(stderr, "the image is not the pattern\n");
		ZelImage_release(image);
		return same ? 0 : 1;
	}
	if (argc == 3 && strcmp(argv[1], "lookup") == 0)
	{
		IOSurfaceRef surface = IOSurfaceLookup((IOSurfaceID)strtoul(argv[2], nullptr, 10));
		CFRelease(surface);
		return surface ? 0 : 1;
	}
	if (argc == 4 && strcmp(argv[1], "borrow") == 0)
	{
		int fd = socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0);
		sockaddr_un address;
		if (connect(fd, reinterpret_cast<sockaddr *>(&address), offeredAt(argv[2], argv[3], address)) != 0)
			return 2;
		// Whatever comes, a descriptor attached to it is memory.
		char data[16];
		alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int) * 4)];
		iovec part = {data, sizeof data};
		msghdr message = {nullptr, 0, &part, 1, control, sizeof control, 0};
		return recvmsg(fd, &message, 0) > 0 && CMSG_FIRSTHDR(&message) ? 0 : 1;
	}
	if (argc == 4 && strcmp(argv[1], "squat") == 0)
	{
		int fd = socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0);
		sockaddr_un address;
		if (bind(fd, reinterpret_cast<sockaddr *>(&address), offeredAt(argv[2], argv[3], address)) != 0 ||
		    listen(fd, 8) != 0)
			return 1;
		printf("ready\n");
		fflush(stdout);
		std::string line;
		std::getline(std::cin, line);
		close(fd);
		return 0;
	}
	fprintf(stderr,
	        "usage: %s send WIDTH HEIGHT | receive JSON WIDTH HEIGHT | lookup ID | borrow USER ID | squat USER ID\n",
	        argv[0]);
	return 2;
}
