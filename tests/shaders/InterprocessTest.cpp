// Images sent between processes: the interprocess JSON written and read back
// in one process and between two, every reading variant, the checks on JSON
// from outside, the memory's life and who may borrow it, and the
// interprocess form of image lists.
#include "ZelImage.h"

#include "ZelImageRenderer.h"
#include "ZelList_ZelImage.h"

#include "ZelSharedMemoryFiles.h"
#include "ZelTestSupport.h"
#include "../runtime/ChildProcess.h"
#include "ImageTestSupport.h"

#include <gtest/gtest.h>

#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <string>

extern char **environ;

using zel_test::LogCapture;
using zel_test::takeMalloc;
using zeltest::kHangSeconds;

namespace
{
// A pattern image (pixel x, y: BGRA x, y, x + y, 255).
ZelImage patternImage(unsigned long width, unsigned long height, float scaleFactor = 1)
{
	ZelImage image = makeImage(bgraPattern(width, height), GL_BGRA, width, height);
	image->scaleFactor = scaleFactor;
	return image;
}

std::string interprocessString(ZelImage image)
{
	return takeMalloc(ZelImage_getInterprocessString(image));
}

json_object *parse(const std::string &text)
{
	return json_tokener_parse(text.c_str());
}

std::vector<unsigned char> bytesOf(ZelImage image)
{
	const unsigned char *pixels = ZelImage_getBuffer(image, GL_BGRA);
	return pixels ? std::vector<unsigned char>(pixels, pixels + image->pixelsWide * image->pixelsHigh * 4)
	              : std::vector<unsigned char>();
}

std::string jsonWith(unsigned long long id, long long width, long long height)
{
	return "{\"ioSurface\":" + std::to_string(id) + ",\"pixelsWide\":" + std::to_string(width) +
	       ",\"pixelsHigh\":" + std::to_string(height) + ",\"scaleFactor\":1}";
}

IOSurfaceID idOf(const std::string &json)
{
	json_object *js = parse(json), *id = nullptr;
	json_object_object_get_ex(js, "ioSurface", &id);
	auto value = (IOSurfaceID)json_object_get_int64(id);
	json_object_put(js);
	return value;
}

// A child process with its standard input and output on pipes: the peer
// program, started through `launcher` when one is given.
class Peer
{
  public:
	explicit Peer(std::vector<std::string> arguments, std::vector<std::string> launcher = {})
	{
		int in[2], out[2];
		if (pipe(in) != 0 || pipe(out) != 0)
			return;
		posix_spawn_file_actions_t actions;
		posix_spawn_file_actions_init(&actions);
		posix_spawn_file_actions_adddup2(&actions, in[0], 0);
		posix_spawn_file_actions_adddup2(&actions, out[1], 1);
		posix_spawn_file_actions_addclose(&actions, in[1]);
		posix_spawn_file_actions_addclose(&actions, out[0]);
		launcher.push_back(ZEL_INTERPROCESS_PEER);
		launcher.insert(launcher.end(), arguments.begin(), arguments.end());
		std::vector<char *> argv;
		for (std::string &a : launcher)
			argv.push_back(a.data());
		argv.push_back(nullptr);
		if (posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ) != 0)
			pid = 0;
		posix_spawn_file_actions_destroy(&actions);
		close(in[0]);
		close(out[1]);
		input = in[1];
		output = out[0];
	}
	~Peer()
	{
		close(input);
		close(output);
		if (pid > 0 && !exited)
		{
			kill(pid, SIGKILL);
			waitpid(pid, nullptr, 0);
		}
	}
	// One line of its output, waiting at most `seconds`; empty when none came.
	std::string readLine(double seconds)
	{
		std::string line;
		auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
		while (std::chrono::steady_clock::now() < deadline)
		{
			pollfd p{output, POLLIN, 0};
			if (poll(&p, 1, 100) <= 0)
				continue;
			char c;
			if (read(output, &c, 1) != 1)
				break;
			if (c == '\n')
				return line;
			line += c;
		}
		return "";
	}
	void writeLine(const std::string &line) { (void)!write(input, (line + "\n").c_str(), line.size() + 1); }
	// Its exit status, waiting at most `seconds`; -1 when it did not end.
	int wait(double seconds)
	{
		auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
		while (std::chrono::steady_clock::now() < deadline)
		{
			int status = 0;
			if (waitpid(pid, &status, WNOHANG) == pid)
			{
				exited = true;
				return WIFEXITED(status) ? WEXITSTATUS(status) : 128;
			}
			std::this_thread::sleep_for(std::chrono::milliseconds(5));
		}
		return -1;
	}
	pid_t pid = 0;

  private:
	int input = -1, output = -1;
	bool exited = false;
};
} // namespace

TEST(Interprocess, ImagesRoundTripInOneProcess)
{
	Held flat(patternImage(33, 17, 2));
	Held rect(ZelImage_makeGlTextureRectangleCopy(flat));
	for (ZelImage image : {flat.image, rect.image})
	{
		SCOPED_TRACE(image == flat.image ? "2D" : "rectangle");
		std::string text = interprocessString(image);
		json_object *js = parse(text), *o = nullptr;
		ASSERT_NE(nullptr, js);
		EXPECT_TRUE(json_object_object_get_ex(js, "ioSurface", &o) && json_object_get_int64(o) > 0);
		EXPECT_TRUE(json_object_object_get_ex(js, "pixelsWide", &o) && json_object_get_int64(o) == 33);
		EXPECT_TRUE(json_object_object_get_ex(js, "pixelsHigh", &o) && json_object_get_int64(o) == 17);
		EXPECT_TRUE(json_object_object_get_ex(js, "scaleFactor", &o) && json_object_is_type(o, json_type_double));
		Held back(ZelImage_makeFromJson(js));
		json_object_put(js);
		ASSERT_NE(nullptr, back.image);
		EXPECT_EQ(33ul, back->pixelsWide);
		EXPECT_EQ(17ul, back->pixelsHigh);
		EXPECT_EQ(image->scaleFactor, back->scaleFactor);
		EXPECT_EQ(bgraPattern(33, 17), bytesOf(back));
	}
	EXPECT_EQ(nullptr, ZelImage_getInterprocessJson(nullptr));
	EXPECT_EQ("null", interprocessString(nullptr));
}

TEST(Interprocess, JsonFromOutsideNamesOnlySurfacesSentToBeRead)
{
	Held image(patternImage(8, 4));
	std::string sent = interprocessString(image);
	IOSurfaceID id = idOf(sent);

	LogCapture log;
	struct Case
	{
		const char *name;
		std::string json;
		std::string logged;
	};
	// A surface of ours being drawn into right now: live, but not sent.
	ZelIoSurfaceHandle inUse = nullptr;
	ZelGlContext_perform([&](CGLContextObj cgl) { inUse = ZelIoSurfacePool_use(cgl, 8, 4, nullptr); });
	ASSERT_NE(nullptr, inUse);
	const Case cases[] = {
	    {"a forged ID", jsonWith(id ^ 0x5a5a5a5au, 8, 4),
	     "Error: IOSurfaceLookup(" + std::to_string(id ^ 0x5a5a5a5au) + ") failed."},
	    {"a size larger than the surface", jsonWith(id, 4000, 4), "is 8x4 pixels, not 4000x4"},
	    {"a smaller size", jsonWith(id, 8, 2), "is 8x4 pixels, not 8x2"},
	    {"a surface that was not sent", jsonWith(ZelIoSurfacePool_getId(inUse), 8, 4), "was not sent to be read"},
	    {"an ID of 0", jsonWith(0, 8, 4), ""},
	    {"an ID above 32 bits", jsonWith(1ull << 33, 8, 4), ""},
	    {"an ID as text", "{\"ioSurface\":\"1\",\"pixelsWide\":8,\"pixelsHigh\":4}", ""},
	    {"no size", "{\"ioSurface\":" + std::to_string(id) + "}", ""},
	};
	for (const Case &c : cases)
	{
		SCOPED_TRACE(c.name);
		EXPECT_EQ(nullptr, ZelImage_makeFromString(c.json.c_str()));
		json_object *js = parse(c.json);
		IOSurfaceRef surface = reinterpret_cast<IOSurfaceRef>(1);
		bool provided = false;
		EXPECT_EQ(0u, ZelImage_resolveInterprocessJsonUsingTextureProvider(
		                  js,
		                  [&](unsigned long, unsigned long)
		                  {
			                  provided = true;
			                  return 7u;
		                  },
		                  nullptr, nullptr, &surface));
		EXPECT_FALSE(provided);
		EXPECT_EQ(nullptr, surface);
		EXPECT_FALSE(ZelImage_resolveInterprocessJsonUsingClientTexture(js, 7, 8, 4, &surface));
		EXPECT_FALSE(ZelImage_resolveInterprocessJsonOntoFramebuffer(js, nullptr, false, true));
		json_object_put(js);
		EXPECT_TRUE(log.contains(c.logged));
	}
	ZelIoSurfacePool_disuse(inUse, false);

	// The genuine JSON still reads (the refusals did not signal the surface),
	// once: the reader signals it.
	Held back(ZelImage_makeFromString(sent.c_str()));
	ASSERT_NE(nullptr, back.image);
	EXPECT_EQ(bgraPattern(8, 4), bytesOf(back));
	EXPECT_EQ(nullptr, ZelImage_makeFromString(sent.c_str()));
}

TEST(Interprocess, AScaleFactorThatIsNoPositiveNumberReadsAsOne)
{
	// Sizes are divided by the scale factor: one from outside that is not a
	// positive number is reported, and the pixels are read all the same.
	Held image(patternImage(4, 2, 2));
	struct Case
	{
		const char *scaleFactor; // NULL: no "scaleFactor"
		float read;
	};
	const Case cases[] = {{"2.5", 2.5f}, {"3", 3},    {nullptr, 1}, {"0", 1},  {"-2", 1},
	                      {"1e300", 1},  {"null", 1}, {"\"2\"", 1}, {"[2]", 1}};
	for (const Case &c : cases)
	{
		SCOPED_TRACE(c.scaleFactor ? c.scaleFactor : "none");
		json_object *js = parse(interprocessString(image));
		if (c.scaleFactor)
			json_object_object_add(js, "scaleFactor", parse(c.scaleFactor));
		else
			json_object_object_del(js, "scaleFactor");
		LogCapture log;
		Held back(ZelImage_makeFromJson(js));
		json_object_put(js);
		ASSERT_NE(nullptr, back.image);
		EXPECT_EQ(c.read, back->scaleFactor);
		EXPECT_EQ(c.scaleFactor && c.read == 1, log.contains("scale factor must be a positive number"));
		EXPECT_EQ(bgraPattern(4, 2), bytesOf(back));
	}
}

TEST(Interprocess, ReadersBindOrDrawTheSurface)
{
	Held image(patternImage(100, 50));

	// Into a texture the caller provides, at the surface's size.
	{
		json_object *js = parse(interprocessString(image));
		GLuint texture = 0;
		ZelGlContext_perform([&](CGLContextObj) { glGenTextures(1, &texture); });
		unsigned long width = 0, height = 0;
		IOSurfaceRef surface = nullptr;
		GLuint bound = ZelImage_resolveInterprocessJsonUsingTextureProvider(
		    js,
		    [&](unsigned long w, unsigned long h)
		    {
			    EXPECT_EQ(100ul, w);
			    EXPECT_EQ(50ul, h);
			    return texture;
		    },
		    &width, &height, &surface);
		json_object_put(js);
		EXPECT_EQ(texture, bound);
		EXPECT_EQ(100ul, width);
		ASSERT_NE(nullptr, surface);
		ZelIoSurfacePool_signal(surface);
		CFRelease(surface);
		ZelImage wrapped = ZelImage_makeClientOwnedGlTextureRectangle(
		    texture, GL_RGBA, 100, 50,
		    [](ZelImage record)
		    { ZelGlContext_perform([&](CGLContextObj) { glDeleteTextures(1, &record->glTextureName); }); },
		    nullptr);
		Held held(wrapped);
		EXPECT_EQ(bgraPattern(100, 50), bytesOf(wrapped));
	}

	// Into the client's texture: bound at the same size, drawn stretched at another.
	for (unsigned long width : {100ul, 200ul})
	{
		json_object *js = parse(interprocessString(image));
		GLuint texture = 0;
		ZelGlContext_perform([&](CGLContextObj) { glGenTextures(1, &texture); });
		IOSurfaceRef surface = nullptr;
		EXPECT_TRUE(ZelImage_resolveInterprocessJsonUsingClientTexture(js, texture, width, 50, &surface));
		json_object_put(js);
		ASSERT_NE(nullptr, surface);
		ZelIoSurfacePool_signal(surface);
		CFRelease(surface);
		ZelImage wrapped = ZelImage_makeClientOwnedGlTextureRectangle(
		    texture, GL_RGBA, width, 50,
		    [](ZelImage record)
		    { ZelGlContext_perform([&](CGLContextObj) { glDeleteTextures(1, &record->glTextureName); }); },
		    nullptr);
		Held held(wrapped);
		std::vector<unsigned char> bytes = bytesOf(wrapped);
		ASSERT_EQ(width * 50 * 4, bytes.size());
		if (width == 100)
			EXPECT_EQ(bgraPattern(100, 50), bytes);
		else
		{
			// Pixel 2x + 1 of a row samples the surface near x.
			const unsigned char *row = &bytes[(20 * width) * 4];
			EXPECT_NEAR(50, row[(101) * 4], 1);
			EXPECT_EQ(20, row[101 * 4 + 1]);
		}
	}
	EXPECT_FALSE(ZelImage_resolveInterprocessJsonUsingClientTexture(nullptr, 0, 1, 1, nullptr));
}

TEST(Interprocess, DrawingOntoAFramebufferStretchedOrAtOneToOne)
{
	Held image(patternImage(100, 50));
	struct Case
	{
		bool stretch, flip;
		int firstX, lastX; // the surface's x at the viewport's first and last pixels
		int bottomY;       // the surface's y at the viewport's bottom row
	};
	const Case cases[] = {
	    {false, false, 0, 99, 0}, // 1:1, centred: x -50..150, clamped to the edges
	    {false, true, 0, 99, 49}, // flipped
	    {true, false, 0, 99, 0},  // stretched over 200 pixels
	};
	for (const Case &c : cases)
	{
		SCOPED_TRACE(std::string(c.stretch ? "stretched" : "1:1") + (c.flip ? ", flipped" : ""));
		json_object *js = parse(interprocessString(image));
		std::vector<unsigned char> drawn(200 * 50 * 4);
		bool ok = false;
		ZelGlContext_perform(
		    [&](CGLContextObj cgl)
		    {
			    GLuint texture = 0, framebuffer = 0;
			    glGenTextures(1, &texture);
			    glBindTexture(GL_TEXTURE_2D, texture);
			    glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, 200, 50, 0, GL_BGRA, GL_UNSIGNED_BYTE, nullptr);
			    glGenFramebuffers(1, &framebuffer);
			    glBindFramebuffer(GL_FRAMEBUFFER, framebuffer);
			    glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, texture, 0);
			    glViewport(0, 0, 200, 50);
			    ok = ZelImage_resolveInterprocessJsonOntoFramebuffer(js, cgl, c.flip, c.stretch);
			    glReadPixels(0, 0, 200, 50, GL_BGRA, GL_UNSIGNED_BYTE, drawn.data());
			    glBindFramebuffer(GL_FRAMEBUFFER, 0);
			    glDeleteFramebuffers(1, &framebuffer);
			    glDeleteTextures(1, &texture);
		    });
		json_object_put(js);
		ASSERT_TRUE(ok);
		EXPECT_EQ(c.firstX, drawn[0]);
		EXPECT_EQ(c.lastX, drawn[199 * 4]);
		EXPECT_EQ(c.bottomY, drawn[1]);
		if (!c.stretch)
			EXPECT_EQ(25, drawn[75 * 4]); // 1:1: viewport x 75 shows surface x 25
		else
			EXPECT_NEAR(37.5, drawn[75 * 4], 1); // stretched: half
	}
}

TEST(Interprocess, ImagesCrossToAnotherProcess)
{
	// This process sends, the other reads, in the time a busy machine takes
	// to start it (more than the 5 s a surface handed out waits at most).
	ZelIoSurfacePool_setSentTimeout(kHangSeconds);
	Held image(patternImage(40, 30, 2));
	Peer reader({"receive", interprocessString(image), "40", "30"});
	ASSERT_GT(reader.pid, 0);
	EXPECT_EQ(0, reader.wait(kHangSeconds));
	ZelIoSurfacePool_setSentTimeout(5);

	// The other process sends, this one reads.
	Peer sender({"send", "24", "12"});
	ASSERT_GT(sender.pid, 0);
	std::string json = sender.readLine(kHangSeconds);
	ASSERT_FALSE(json.empty());
	Held received(ZelImage_makeFromString(json.c_str()));
	ASSERT_NE(nullptr, received.image);
	EXPECT_EQ(24ul, received->pixelsWide);
	EXPECT_EQ(12ul, received->pixelsHigh);
	EXPECT_EQ(2.f, received->scaleFactor);
	EXPECT_EQ(bgraPattern(24, 12), bytesOf(received));
	// Read and signalled: the same JSON is not read again.
	LogCapture log;
	EXPECT_EQ(nullptr, ZelImage_makeFromString(json.c_str()));
	EXPECT_TRUE(log.contains("was not sent to be read"));
	sender.writeLine("done");
	EXPECT_EQ(0, sender.wait(kHangSeconds));
}

// Whatever ends the sender, nothing of its surfaces stays behind: it holds no
// file in /dev/shm (one would outlive a kill -9), and the memory goes with the
// last process that maps it. A reader that still maps it keeps its pixels;
// nobody can look it up any more.
TEST(Interprocess, NothingOfAKilledSendersSurfaceStaysBehind)
{
	Peer sender({"send", "24", "12"});
	ASSERT_GT(sender.pid, 0);
	std::string json = sender.readLine(kHangSeconds);
	ASSERT_FALSE(json.empty());
	std::set<std::string> files = zel_test::sharedMemoryFilesOf(sender.pid);
	EXPECT_TRUE(files.empty()) << "the sender holds " << zel_test::joined(files);

	IOSurfaceRef mapped = IOSurfaceLookup(idOf(json));
	ASSERT_NE(nullptr, mapped);
	Held read(ZelImage_makeFromString(json.c_str()));
	ASSERT_NE(nullptr, read.image);
	EXPECT_EQ(bgraPattern(24, 12), bytesOf(read));
	auto *pixels = static_cast<const unsigned char *>(IOSurfaceGetBaseAddress(mapped));
	std::vector<unsigned char> before(pixels, pixels + IOSurfaceGetBytesPerRow(mapped) * 12);

	kill(sender.pid, SIGKILL);
	EXPECT_EQ(128, sender.wait(kHangSeconds));
	EXPECT_TRUE(zel_test::stillThere(files).empty())
	    << "left behind by the killed sender: " << zel_test::joined(zel_test::stillThere(files));
	EXPECT_EQ(before, std::vector<unsigned char>(pixels, pixels + before.size())) << "the reader's mapping changed";
	CFRelease(mapped);
	LogCapture log;
	EXPECT_EQ(nullptr, IOSurfaceLookup(idOf(json)));
	EXPECT_EQ(nullptr, ZelImage_makeFromString(json.c_str()));
	EXPECT_TRUE(log.contains("is gone or never was"));
}

// IDs are drawn at random in every process: a surface whose ID another
// process already offers takes a new one before its ID is handed out, and is
// read under that.
TEST(Interprocess, ASurfaceWhoseIdIsOfferedElsewhereTakesAnother)
{
	ZelIoSurfaceHandle handle = nullptr;
	ZelGlContext_perform([&](CGLContextObj cgl) { handle = ZelIoSurfacePool_use(cgl, 8, 4, nullptr); });
	ASSERT_NE(nullptr, handle);
	IOSurfaceRef surface = ZelIoSurfacePool_getIOSurfaceRef(handle);
	CFRetain(surface);
	IOSurfaceID drawn = IOSurfaceGetID(surface);
	Peer other({"squat", std::to_string(geteuid()), std::to_string(drawn)});
	ASSERT_EQ("ready", other.readLine(kHangSeconds));
	IOSurfaceID offered = ZelIoSurfacePool_getId(handle);
	EXPECT_NE(0u, offered);
	EXPECT_NE(drawn, offered);
	ZelIoSurfacePool_disuse(handle, true);
	Peer reader({"lookup", std::to_string(offered)});
	ASSERT_GT(reader.pid, 0);
	EXPECT_EQ(0, reader.wait(kHangSeconds)) << "the surface was not found under its new ID";
	ZelIoSurfacePool_signal(surface);
	CFRelease(surface);
	other.writeLine("done");
	EXPECT_EQ(0, other.wait(kHangSeconds));
}

// Anyone may connect to the socket a surface is offered on, or take its name
// first: memory goes only between processes of one user. Run as root (a
// ctest of its own: elsewhere it is skipped), with user 65534 as the other.
TEST(InterprocessOtherUser, SurfacesAreLentOnlyWithinOneUser)
{
	if (geteuid() != 0)
		GTEST_SKIP() << "only root can start a process of another user here";
	const std::vector<std::string> asNobody = {"/usr/bin/setpriv", "--reuid=65534", "--regid=65534", "--clear-groups"};
	Peer probe({}, asNobody);
	if (probe.wait(kHangSeconds) != 2)
		GTEST_SKIP() << "user 65534 can't run the peer here (its folders are closed to others)";
	Held image(patternImage(16, 8));
	std::string json = interprocessString(image);
	std::string user = std::to_string(geteuid()), id = std::to_string(idOf(json));
	Peer stranger({"borrow", user, id}, asNobody);
	EXPECT_EQ(1, stranger.wait(kHangSeconds)) << "0: a process of another user got the surface; 2: it was not offered";
	Peer sameUser({"borrow", user, id});
	EXPECT_EQ(0, sameUser.wait(kHangSeconds)) << "a process of this user did not get the surface";

	// A stranger's socket under a name of this user's is not taken for a lender.
	IOSurfaceID taken = idOf(json) ^ 0x5a5a5a5au;
	Peer squatter({"squat", user, std::to_string(taken)}, asNobody);
	ASSERT_EQ("ready", squatter.readLine(kHangSeconds));
	LogCapture log;
	EXPECT_EQ(nullptr, IOSurfaceLookup(taken));
	EXPECT_TRUE(log.contains("offered by a process of another user"));
	squatter.writeLine("done");
	EXPECT_EQ(0, squatter.wait(kHangSeconds));

	// The genuine reader is not kept from it.
	Held back(ZelImage_makeFromString(json.c_str()));
	ASSERT_NE(nullptr, back.image);
	EXPECT_EQ(bgraPattern(16, 8), bytesOf(back));
}

// Images handed out in interprocess form and never read: only a few wait at a
// time (the oldest let go first), all are let go after the timeout with no
// further request, and a reader that comes too late gets a clear error. A
// get that is read still works.
TEST(Interprocess, UnreadImagesAreLetGoAndBounded)
{
	Held image(patternImage(64, 36, 2));
	// One read first, so the pool holds what reading leaves behind; under the
	// short timeout only from then on, so that a busy machine's pause between
	// the send and the read does not let this one go.
	Held warm(ZelImage_makeFromString(interprocessString(image).c_str()));
	ASSERT_NE(nullptr, warm.image);
	ZelIoSurfacePool_setSentTimeout(1);
	unsigned long surfacesBefore = ZelIoSurfacePool_getCount();
	long long bytesBefore = ZelGlPool_getVRAMAllocated();

	std::string first = interprocessString(image);
	unsigned long most = 0;
	for (int i = 0; i < 500; ++i)
	{
		ASSERT_NE("null", interprocessString(image)) << i;
		most = std::max(most, ZelIoSurfacePool_getCount());
	}
	EXPECT_LE(most, surfacesBefore + ZelIoSurfacePool_sentLimit);
	{
		LogCapture log;
		EXPECT_EQ(nullptr, ZelImage_makeFromString(first.c_str())) << "the oldest was let go";
		EXPECT_TRUE(log.contains("is gone or never was"));
	}

	// Let go after the timeout, with nothing more asked of the pool; their
	// memory goes back once the surfaces' textures are deleted, which may come
	// a moment after the surfaces leave the count.
	EXPECT_TRUE(zeltest::waitUntil(
	    [&] { return ZelIoSurfacePool_getCount() <= surfacesBefore && ZelGlPool_getVRAMAllocated() <= bytesBefore; }))
	    << ZelIoSurfacePool_getCount() << " surfaces, " << surfacesBefore << " before; " << ZelGlPool_getVRAMAllocated()
	    << " bytes, " << bytesBefore << " before";

	// A get read by another process in time (the time a busy machine takes
	// to start it).
	ZelIoSurfacePool_setSentTimeout(kHangSeconds);
	Peer reader({"receive", interprocessString(image), "64", "36"});
	ASSERT_GT(reader.pid, 0);
	EXPECT_EQ(0, reader.wait(kHangSeconds));
	ZelIoSurfacePool_setSentTimeout(5);
}

// Surfaces that come back unused (a burst of images read by another process)
// are let go a few seconds later with nothing more asked of the pool: their
// shared memory is gone, and their textures are deleted then, not at some
// later GL work that may never come.
//
// Until then they are kept: none of them is let go sooner than `letGo` after
// its send began (unread, by the sent timeout; read and back in the pool, by
// the unused lifetime, counted from when it was given back, which for a
// surface sent is when it was sent). A busy machine may take longer than that
// between a send and a check of its surface, so each check is judged only when
// the clock, read after it, says it came in time. The pool's count is no
// measure of these surfaces alone: those the tests before this one left are
// let go meanwhile, each in its own time.
TEST(Interprocess, UnusedSurfacesAreLetGoAfterAFewSeconds)
{
	using Clock = std::chrono::steady_clock;
	const int sentTimeout = 5; // the default, set again whatever a test before left
	ZelIoSurfacePool_setSentTimeout(sentTimeout);
	const auto letGo = std::chrono::seconds(std::min(sentTimeout, ZelIoSurfacePool_unusedSeconds));
	struct Sent
	{
		Clock::time_point began;
		std::string json;
	};
	auto inTime = [&](const Sent &s) { return Clock::now() - s.began < letGo; };
	Held image(patternImage(320, 180));
	std::vector<Sent> sent;
	for (int i = 0; i < 6; ++i)
	{
		Clock::time_point began = Clock::now();
		sent.push_back({began, interprocessString(image)});
	}
	unsigned long surfacesSent = ZelIoSurfacePool_getCount();
	bool countedAll = inTime(sent.front()); // the first sent goes first
	if (countedAll)
	{
		EXPECT_GE(surfacesSent, 6u);
	}
	for (const Sent &s : sent)
	{
		Held back(ZelImage_makeFromString(s.json.c_str()));
		if (inTime(s))
		{
			EXPECT_NE(nullptr, back.image) << "a surface read in time";
		}
	}

	// A surface found here is let go later, by a sweep that runs GL work.
	unsigned long performs = ZelGlContext_getPerformCount();
	bool anyFound = false;
	for (const Sent &s : sent)
	{
		IOSurfaceRef kept = IOSurfaceLookup(idOf(s.json));
		if (inTime(s))
		{
			EXPECT_NE(nullptr, kept) << "read surfaces are kept for reuse at first";
		}
		anyFound = anyFound || kept;
		CFRelease(kept);
	}

	auto anyLeft = [&]
	{
		for (const Sent &s : sent)
			if (IOSurfaceRef surface = IOSurfaceLookup(idOf(s.json)))
			{
				CFRelease(surface);
				return true;
			}
		return false;
	};
	EXPECT_TRUE(zeltest::waitUntil([&] { return !anyLeft(); })) << "the surfaces' shared memory is still there";
	if (countedAll)
	{
		EXPECT_LE(ZelIoSurfacePool_getCount() + 6, surfacesSent);
	}
	if (anyFound)
	{
		EXPECT_GT(ZelGlContext_getPerformCount(), performs) << "the surfaces' textures wait for later GL work";
	}
}

TEST(Interprocess, ImageListsWriteEachImagesInterprocessForm)
{
	EXPECT_EQ("[]", takeMalloc(ZelList_ZelImage_getInterprocessString(nullptr)));
	json_object *none = ZelList_ZelImage_getInterprocessJson(nullptr);
	EXPECT_EQ(0u, json_object_array_length(none));
	json_object_put(none);

	Held first(patternImage(6, 5));
	ZelList_ZelImage list = ZelListCreate_ZelImage();
	ZelList_ZelImage_retain(list);
	ZelListAppendValue_ZelImage(list, first);
	ZelListAppendValue_ZelImage(list, nullptr);
	std::string text = takeMalloc(ZelList_ZelImage_getInterprocessString(list));
	EXPECT_NE(std::string::npos, text.find("\"ioSurface\":"));
	EXPECT_NE(std::string::npos, text.find(",null]"));
	ZelList_ZelImage back = ZelList_ZelImage_makeFromString(text.c_str());
	ZelList_ZelImage_retain(back);
	ASSERT_EQ(2u, ZelListGetCount_ZelImage(back));
	ZelImage copy = ZelListGetValue_ZelImage(back, 1);
	ASSERT_NE(nullptr, copy);
	EXPECT_NE(first.image, copy);
	EXPECT_EQ(bgraPattern(6, 5), bytesOf(copy));
	EXPECT_EQ(nullptr, ZelListGetValue_ZelImage(back, 2));
	ZelList_ZelImage_release(back);
	ZelList_ZelImage_release(list);
}
