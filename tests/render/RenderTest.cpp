// The scene renderer drawing into images and surfaces: placement, depth (also
// inverted), targets that one render leaves to the next, transparency order,
// shared vertex arrays, text and real-size billboards, lights, culling, blend
// modes, multisampling, and a clean frame with the debug checks on.
#include "ZelSceneRendererInternal.h"

#include "ZelFont.h"
#include "ZelGlPool.h"
#include "ZelLog.h"
#include "ZelSceneText.h"

#include "RenderTestSupport.h"
#include "ZelTestSupport.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>

using namespace zel_render_test;

namespace
{
const ZelColor red = {1, 0, 0, 1}, blue = {0, 0, 1, 1};

ZelFont labelFont(double pointSize = 40)
{
	return ZelFont_make(nullptr, pointSize, false, ZelColor{1, 1, 1, 1}, ZelHorizontalAlignment_Center, 1, 1);
}
} // namespace

TEST(Render, AUnitQuadFillsTheMiddleOfAWideViewport)
{
	Renderer renderer;
	Held root(coloredQuad(red));
	Frame frame = render(renderer, root, 200, 100);
	ASSERT_TRUE(frame.ok());
	EXPECT_EQ(200u, frame.width);
	EXPECT_EQ(100u, frame.height);
	EXPECT_EQ((std::array<unsigned char, 4>{255, 0, 0, 255}), frame.at(100, 50));
	EXPECT_EQ(0, frame.alpha(30, 50));
	EXPECT_EQ(0, frame.alpha(170, 50));
	EXPECT_EQ(255, frame.alpha(60, 5)); // the quad spans the whole height
	EXPECT_EQ(ZelGlContext_softwareRendererId, renderer->rendererId);
}

TEST(Render, WithADepthBufferTheNearerQuadWins)
{
	Renderer renderer;
	const std::array<unsigned char, 4> nearer = {0, 0, 255, 255}, farther = {255, 0, 0, 255};
	// The nearer one first in the tree, then the farther one, and the other
	// way round: with a depth buffer the nearer wins either way, also with the
	// depth convention inverted (cleared to 0, the greater depth wins) and
	// with the depth resolved from a multisampled render.
	for (bool nearerFirst : {true, false})
	{
		ZelSceneObject nearQuad = coloredQuad(blue, 0, 0, 0.5f, 0.25f), farQuad = coloredQuad(red);
		Held root(nearerFirst ? group({nearQuad, farQuad}) : group({farQuad, nearQuad}));
		for (bool invert : {false, true})
			for (int multisample : {0, 4})
			{
				Frame frame = render(renderer, root, 100, 100, multisample, true, invert);
				ASSERT_TRUE(frame.ok());
				EXPECT_EQ(nearer, frame.at(50, 50))
				    << "nearer first " << nearerFirst << ", inverted " << invert << ", samples " << multisample;
				EXPECT_EQ(farther, frame.at(30, 30))
				    << "nearer first " << nearerFirst << ", inverted " << invert << ", samples " << multisample;
			}
		// Without one, tree order decides.
		Frame withoutDepth = render(renderer, root, 100, 100);
		EXPECT_EQ(nearerFirst ? farther : nearer, withoutDepth.at(50, 50)) << "nearer first " << nearerFirst;
	}
}

TEST(Render, EachRenderDrawsIntoItsOwnTargetsAlone)
{
	// One renderer through renders of other sample counts, depth settings and
	// sizes: each frame is the one a fresh renderer draws with that setting
	// (no depth or colour buffer of an earlier render stays attached).
	Held root(group({coloredQuad(blue, 0, 0, 0.5f, 0.25f), coloredQuad(red)}));
	struct Setting
	{
		int samples;
		bool depth;
		unsigned int size;
	} settings[] = {{4, true, 100}, {0, false, 100}, {4, true, 100}, {4, false, 100},
	                {4, true, 60},  {0, true, 100},  {4, false, 120}};
	Renderer reused;
	for (const Setting &s : settings)
	{
		Frame again = render(reused, root, s.size, s.size, s.samples, s.depth);
		Renderer fresh;
		Frame alone = render(fresh, root, s.size, s.size, s.samples, s.depth);
		ASSERT_TRUE(alone.ok());
		EXPECT_EQ(alone.rgba, again.rgba) << s.samples << " samples, depth " << s.depth << ", " << s.size << " pixels";
	}
}

TEST(Render, TransparentObjectsAreDrawnFarthestFirst)
{
	Renderer renderer;
	// Tree order: the nearer blue before the farther red; both half transparent.
	Held root(group({coloredQuad(ZelColor{0, 0, 1, 0.5f}, 0, 0, 0.2f), coloredQuad(ZelColor{1, 0, 0, 0.5f})}));
	Frame frame = render(renderer, root, 100, 100, 0, true);
	ASSERT_TRUE(frame.ok());
	EXPECT_EQ(2u, renderer->transparentList.size());
	EXPECT_TRUE(renderer->opaqueList.empty());
	auto p = frame.at(50, 50);
	// Blue over red: red half covered, blue whole, alpha 3/4.
	EXPECT_NEAR(64, p[0], 2);
	EXPECT_NEAR(128, p[2], 2);
	EXPECT_NEAR(191, p[3], 2);
}

TEST(Render, ObjectsOfOneMeshAndShaderShareOneVertexArray)
{
	Renderer renderer;
	ZelShader shared = ZelShader_makeUnlitColorShader(red);
	Held root(group({ZelSceneObject_makeQuad(shared, ZelPoint3d{-0.5f, 0, 0}, ZelPoint3d{0, 0, 0}, 0.2, 0.2),
	                 ZelSceneObject_makeQuad(shared, ZelPoint3d{0.5f, 0, 0}, ZelPoint3d{0, 0, 0}, 0.2, 0.2),
	                 coloredQuad(blue, 0, 0, 0, 0.2f)}));
	Frame frame = render(renderer, root, 100, 100);
	ASSERT_TRUE(frame.ok());
	ASSERT_EQ(3u, renderer->opaqueList.size());
	auto entry = renderer->opaqueList.begin();
	GLuint first = entry->upload->vertexArray, second = (++entry)->upload->vertexArray,
	       third = (++entry)->upload->vertexArray;
	EXPECT_EQ(first, second);
	EXPECT_NE(first, third);
	EXPECT_EQ(2u, renderer->vertexArrayCache.size());
	// Without a depth buffer the list keeps tree order and nothing is transparent.
	EXPECT_TRUE(renderer->transparentList.empty());
}

TEST(Render, ATextObjectIsDrawnAtItsAnchor)
{
	Renderer renderer;
	ZelAnchor leftCentre = ZelAnchor_make(ZelHorizontalAlignment_Left, ZelVerticalAlignment_Center);
	ZelSceneObject text = ZelSceneText_make(ZelText_make("Hi there"), labelFont(), false, INFINITY, leftCentre);
	ZelSceneObject_setTransform(
	    text, ZelTransform_makeEuler(ZelPoint3d{-0.5f, 0, 0}, ZelPoint3d{0, 0, 0}, ZelPoint3d{1, 1, 1}));
	Held root(text);
	Frame frame = render(renderer, root, 400, 200);
	ASSERT_TRUE(frame.ok());
	// x -0.5 is column 100; the text starts there and is centred on row 100.
	unsigned long inkLeft = frame.width, inkTop = frame.height, inkBottom = 0;
	for (unsigned long y = 0; y < frame.height; ++y)
		for (unsigned long x = 0; x < frame.width; ++x)
			if (frame.alpha(x, y) > 0)
			{
				inkLeft = std::min(inkLeft, x);
				inkTop = std::min(inkTop, y);
				inkBottom = std::max(inkBottom, y);
			}
	EXPECT_GE(inkLeft, 100u);
	EXPECT_LE(inkLeft, 106u);
	EXPECT_LT(inkTop, 100u);
	EXPECT_GT(inkBottom, 100u);
	// Drawn again, the anchor offset does not build up.
	Frame again = render(renderer, root, 400, 200);
	EXPECT_EQ(frame.rgba, again.rgba);
}

TEST(Render, ATextObjectWithoutAQuadDrawsNothingAndKeepsNoTextShaderReference)
{
	Renderer renderer;
	Held root(group({ZelSceneObject_makeText(ZelText_make("no quad"), labelFont(), false, INFINITY),
	                 ZelSceneText_make(ZelText_make("quad"), labelFont(), false, INFINITY, ZelAnchor_makeCentered())}));
	for (int i = 0; i < 3; ++i)
		ASSERT_TRUE(render(renderer, root, 100, 100).ok());
	ASSERT_NE(nullptr, renderer->textShader);
	// The renderer's own reference and the one of the drawn text's upload.
	EXPECT_EQ(2, ZelHeap_getRetainCount(renderer->textShader));
	EXPECT_EQ(1u, renderer->opaqueList.size());
}

TEST(Render, LightUniformNamesHaveAnyIndex)
{
	struct Case
	{
		const char *prefix;
		unsigned int index;
		const char *suffix, *expected;
	} cases[] = {
	    {"pointLights[", 0, "].color", "pointLights[0].color"},
	    {"pointLights[", 11, "].sharpness", "pointLights[11].sharpness"},
	    {"spotLights[", 19, "].direction", "spotLights[19].direction"},
	    {"spotLights[", 25, "].cone", "spotLights[25].cone"},
	    {"pointLights[", 123456, "].brightness", "pointLights[123456].brightness"},
	};
	for (const Case &c : cases)
	{
		char name[64];
		strcpy(name, c.prefix);
		ZelSceneRenderer_addUniformSuffix(name, c.index, c.suffix);
		EXPECT_STREQ(c.expected, name);
	}
}

TEST(Render, TheLightCountIsCappedAtTheLightsTheShaderDeclares)
{
	// Writes the count it is given into the red channel (the lights' brightness
	// adds next to nothing, but makes the array a live uniform).
	ZelShader counter = ZelShader_make("light counter");
	ZelShader_retain(counter);
	ZelShader_addSource(counter, ZelMesh_IndividualTriangles, "", "", R"(#version 120
struct Light { vec4 color; float brightness; vec3 position; float range; float sharpness; };
uniform Light pointLights[4];
uniform int pointLightCount;
varying vec2 fragmentTextureCoordinate;
void main()
{
	float used = 0.;
	for (int i = 0; i < 4; ++i)
		used += pointLights[i].brightness * 0.0001;
	gl_FragColor = vec4(float(pointLightCount) / 255. + used, 0., 0., 1.);
}
)");
	struct Case
	{
		int lights;
		unsigned char expected;
	} cases[] = {{2, 2}, {4, 4}, {12, 4}};
	for (const Case &c : cases)
	{
		ZelList_ZelSceneObject children = ZelListCreate_ZelSceneObject();
		ZelListAppendValue_ZelSceneObject(
		    children, ZelSceneObject_makeQuad(counter, ZelPoint3d{0, 0, 0}, ZelPoint3d{0, 0, 0}, 1, 1));
		for (int i = 0; i < c.lights; ++i)
			ZelListAppendValue_ZelSceneObject(
			    children, ZelSceneObject_makePointLight(ZelColor{1, 1, 1, 1}, 0.5f, ZelPoint3d{0, 0, 1}, 5, 0));
		Held root(ZelSceneObject_makeGroup(children, ZelTransform_makeIdentity()));
		Renderer renderer;
		Frame frame = render(renderer, root, 20, 20);
		ASSERT_TRUE(frame.ok());
		EXPECT_EQ(c.expected, frame.at(10, 10)[0]) << c.lights << " lights";
	}
	ZelShader_release(counter);
}

TEST(Render, ARealSizeObjectShowsItsImageAtItsPixelSize)
{
	// 20 x 10 opaque green pixels.
	auto *pixels = static_cast<unsigned char *>(malloc(20 * 10 * 4));
	for (int i = 0; i < 20 * 10; ++i)
		memcpy(pixels + 4 * i, "\x00\xff\x00\xff", 4);
	ZelImage image = ZelImage_makeFromBuffer(pixels, GL_BGRA, 20, 10, ZelImageColorDepth_8, [](void *p) { free(p); });
	ASSERT_NE(nullptr, image);
	ZelImage_retain(image); // for every case's shader in turn
	struct Case
	{
		float backingScale;
		bool preservePhysicalSize;
		unsigned long width, height; // in pixels of the target
	} cases[] = {{1, false, 20, 10}, {2, false, 20, 10}, {2, true, 40, 20}};
	for (const Case &c : cases)
	{
		// Whatever the quad's own size: the image's pixels. A real-size quad
		// whose shader holds no image draws nothing.
		ZelSceneObject shown = ZelSceneObject_makeImage(image, 0, ZelPoint3d{0, 0, 0}, ZelPoint3d{0, 0, 0}, 1.5, 1);
		ZelSceneObject_setRealSize(shown, true);
		ZelSceneObject_setPreservePhysicalSize(shown, c.preservePhysicalSize);
		ZelSceneObject bare = coloredQuad(red, 0, 0, 0, 1.5f);
		ZelSceneObject_setRealSize(bare, true);
		Held root(group({bare, shown}));
		Renderer renderer(c.backingScale);
		Frame frame = render(renderer, root, 100, 100);
		ASSERT_TRUE(frame.ok());
		unsigned long left = frame.width, right = 0, top = frame.height, bottom = 0, drawn = 0, green = 0;
		for (unsigned long y = 0; y < frame.height; ++y)
			for (unsigned long x = 0; x < frame.width; ++x)
				if (frame.alpha(x, y))
				{
					left = std::min(left, x), right = std::max(right, x);
					top = std::min(top, y), bottom = std::max(bottom, y);
					++drawn;
					green += frame.at(x, y) == std::array<unsigned char, 4>{0, 255, 0, 255};
				}
		std::string row = "backing scale " + std::to_string(c.backingScale) + ", physical size " +
		                  std::to_string(c.preservePhysicalSize);
		EXPECT_EQ(c.width * c.height, drawn) << row;
		EXPECT_EQ(drawn, green) << row;
		EXPECT_EQ(c.width, right + 1 - left) << row;
		EXPECT_EQ(c.height, bottom + 1 - top) << row;
		EXPECT_EQ(100u, left + right + 1) << row; // centred
		EXPECT_EQ(100u, top + bottom + 1) << row;
	}
	ZelImage_release(image);
}

TEST(Render, ATransparentShaderDrawsTheBackFacesOfItsOwnObjectOnly)
{
	Renderer renderer;
	// Both quads turned away from the camera. Back faces are culled, except
	// for the object whose shader is transparent; the object drawn after it is
	// culled again.
	ZelShader seeThrough = ZelShader_makeUnlitColorShader(blue);
	ZelShader_setTransparent(seeThrough, true);
	ZelSceneObject turned =
	    ZelSceneObject_makeQuad(seeThrough, ZelPoint3d{-0.5f, 0, 0}, ZelPoint3d{0, 180, 0}, 0.5, 0.5);
	ZelSceneObject culled = ZelSceneObject_makeQuad(ZelShader_makeUnlitColorShader(red), ZelPoint3d{0.5f, 0, 0},
	                                                ZelPoint3d{0, 180, 0}, 0.5, 0.5);
	Held root(group({turned, culled}));
	Frame frame = render(renderer, root, 200, 100);
	ASSERT_TRUE(frame.ok());
	EXPECT_EQ((std::array<unsigned char, 4>{0, 0, 255, 255}), frame.at(50, 50));
	EXPECT_EQ(0, frame.alpha(150, 50));
	// The draw ends with depth writes and culling back at the baseline.
	EXPECT_TRUE(renderer->glState.depthMask);
	EXPECT_TRUE(renderer->glState.cullFace);
}

TEST(Render, BlendModesWithoutAGlEquivalentBlendLikeNormal)
{
	Renderer renderer;
	// A multiply quad on the left leaves its factors behind; the screen quad
	// on the right must still come out red over the transparent background.
	ZelSceneObject multiplied = coloredQuad(blue, -0.5f, 0, 0, 0.5f);
	ZelSceneObject_setBlendMode(multiplied, ZelBlendMode_Multiply);
	ZelSceneObject screened = coloredQuad(red, 0.5f, 0, 0, 0.5f);
	ZelSceneObject_setBlendMode(screened, ZelBlendMode_Screen);
	Held root(group({multiplied, screened}));
	Frame frame = render(renderer, root, 200, 100);
	ASSERT_TRUE(frame.ok());
	EXPECT_EQ((std::array<unsigned char, 4>{255, 0, 0, 255}), frame.at(150, 50));
	// Multiplied over nothing: no colour, full alpha.
	EXPECT_EQ((std::array<unsigned char, 4>{0, 0, 0, 255}), frame.at(50, 50));
	// The draw leaves the blend state at its baseline.
	EXPECT_EQ((GLenum)GL_ONE, renderer->glState.blendSourceRgb);
	EXPECT_FALSE(renderer->glState.depthTest);
}

TEST(Render, MultisamplingIsLoweredToWhatTheGlOffersAndSmoothsEdges)
{
	int most = 0;
	ZelGlContext_perform([&](CGLContextObj cgl) { most = ZelGlContext_getMaximumSupportedMultisampling(cgl); });
	ASSERT_GT(most, 1);
	Held root(coloredQuad(red, 0, 0, 0, 1, 30));
	auto partlyCovered = [](const Frame &frame)
	{
		int count = 0;
		for (size_t i = 3; i < frame.rgba.size(); i += 4)
			count += frame.rgba[i] > 0 && frame.rgba[i] < 255;
		return count;
	};
	Renderer renderer;
	Frame smooth = render(renderer, root, 100, 100, 8);
	ASSERT_TRUE(smooth.ok());
	EXPECT_EQ(std::min(8, most), renderer->lastSampleCount);
	EXPECT_GT(partlyCovered(smooth), 20);
	Frame sharp = render(renderer, root, 100, 100, 0);
	EXPECT_EQ(1, renderer->lastSampleCount);
	EXPECT_EQ(0, partlyCovered(sharp));
}

TEST(Render, ASurfaceHoldsTheSamePixelsAsAnImage)
{
	Renderer renderer;
	Held root(
	    group({coloredQuad(red, -0.3f, 0, 0, 0.5f, 20),
	           ZelSceneText_make(ZelText_make("Surface"), labelFont(20), false, INFINITY, ZelAnchor_makeCentered())}));
	Frame image = render(renderer, root, 160, 90, 4);
	ASSERT_TRUE(image.ok());
	for (bool depth : {false, true})
	{
		ZelIoSurfaceHandle surface = ZelSceneRenderer_renderToIOSurface(renderer, ZelImageColorDepth_8, 4, depth);
		ASSERT_NE(nullptr, surface);
		EXPECT_EQ(160, ZelIoSurfacePool_getWidth(surface));
		EXPECT_EQ(90, ZelIoSurfacePool_getHeight(surface));
		IOSurfaceRef ref = ZelIoSurfacePool_getIOSurfaceRef(surface);
		auto *bgra = static_cast<const unsigned char *>(IOSurfaceGetBaseAddress(ref));
		size_t bytesPerRow = IOSurfaceGetBytesPerRow(ref);
		int differences = 0;
		for (unsigned long y = 0; y < 90; ++y)
			for (unsigned long x = 0; x < 160; ++x)
			{
				const unsigned char *s = bgra + y * bytesPerRow + x * 4;
				const unsigned char *i = &image.rgba[(y * 160 + x) * 4];
				differences += s[2] != i[0] || s[1] != i[1] || s[0] != i[2] || s[3] != i[3];
			}
		EXPECT_EQ(0, differences) << "depth " << depth;
		ZelIoSurfacePool_disuse(surface, false);
	}
}

TEST(Render, AFrameWithTheDebugChecksOnLogsNoError)
{
	bool wasDebug = ZelIsDebugEnabled();
	ZelSetDebugEnabled(true);
	{
		zel_test::LogCapture log;
		Renderer renderer;
		Held root(
		    group({coloredQuad(red, -0.5f, 0, 0, 0.5f),
		           ZelSceneText_make(ZelText_make("Debug"), labelFont(), false, INFINITY, ZelAnchor_makeCentered()),
		           ZelSceneObject_makePointLight(ZelColor{1, 1, 1, 1}, 1, ZelPoint3d{0, 0, 1}, 5, 0)}));
		for (int multisample : {0, 4})
			ASSERT_TRUE(render(renderer, root, 120, 80, multisample, true).ok());
		for (const std::string &line : log.lines())
		{
			EXPECT_EQ(std::string::npos, line.find("Error")) << line;
			EXPECT_EQ(std::string::npos, line.find("OpenGL error")) << line;
		}
	}
	ZelSetDebugEnabled(wasDebug);
}

TEST(Render, TheRootIsPendingUntilTheNextRender)
{
	Renderer renderer;
	bool valid = true;
	EXPECT_EQ(nullptr, ZelSceneRenderer_getRootSceneObject(renderer, &valid));
	EXPECT_FALSE(valid);
	Held first(coloredQuad(red)), second(coloredQuad(blue));
	ASSERT_TRUE(render(renderer, first, 10, 10).ok());
	ZelSceneRenderer_setRootSceneObject(renderer, second);
	EXPECT_EQ(first.object, ZelSceneRenderer_getRootSceneObject(renderer, &valid));
	EXPECT_TRUE(valid);
	// The first is still drawn (uploaded); as the pending root it was let go.
	EXPECT_EQ(2, ZelHeap_getRetainCount(first.object));
	EXPECT_EQ(2, ZelHeap_getRetainCount(second.object));

	// An empty scene renders fully transparent.
	Frame empty = render(renderer, nullptr, 10, 10);
	ASSERT_TRUE(empty.ok());
	for (size_t i = 3; i < empty.rgba.size(); i += 4)
		EXPECT_EQ(0, empty.rgba[i]);
	EXPECT_EQ(1, ZelHeap_getRetainCount(first.object));
}

TEST(Render, ARendererDestroyedWithoutRenderingLetsItsRootGo)
{
	Held root(coloredQuad(red));
	ZelSceneRenderer renderer = ZelSceneRenderer_make(2);
	ZelRetain(renderer);
	ZelSceneRenderer_setRootSceneObject(renderer, root);
	EXPECT_EQ(2, ZelHeap_getRetainCount(root.object));
	ZelRelease(renderer);
	EXPECT_EQ(1, ZelHeap_getRetainCount(root.object));
}

TEST(Render, ARenderOfNoSizeOrTooLargeASizeGivesNothing)
{
	Renderer renderer;
	Held root(coloredQuad(red));
	ZelSceneRenderer_setRootSceneObject(renderer, root);
	ZelImage image = reinterpret_cast<ZelImage>(1);
	ZelSceneRenderer_renderToImage(renderer, &image, ZelImageColorDepth_8, 0, nullptr, false);
	EXPECT_EQ(nullptr, image); // no size set yet
	zel_test::LogCapture log;
	ZelSceneRenderer_regenerateProjectionMatrix(renderer, 70000, 10);
	EXPECT_EQ(nullptr, ZelSceneRenderer_renderToIOSurface(renderer, ZelImageColorDepth_8, 0, false));
	ZelSceneRenderer_renderToImage(renderer, &image, ZelImageColorDepth_8, 0, nullptr, false);
	EXPECT_EQ(nullptr, image);
	EXPECT_TRUE(log.contains("Error: Can't render 70000x10 pixels"));
}
