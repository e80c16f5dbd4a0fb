// The scene renderer's cameras: which camera is chosen, the projection of
// each kind, the fisheye vignette, and the graphics-memory estimate.
#include "ZelSceneRendererInternal.h"

#include "ZelTransform.h"

#include "RenderTestSupport.h"
#include "ZelTestSupport.h"

#include <gtest/gtest.h>

#include <cmath>

using namespace zel_render_test;

namespace
{
// No rotation and unit scale, so a camera made with this differs from another only by its
// position, which the tests read back to tell cameras apart.
ZelTransform at(float x, float y, float z)
{
	return ZelTransform_makeEuler(ZelPoint3d{x, y, z}, ZelPoint3d{0, 0, 0}, ZelPoint3d{1, 1, 1});
}

// Uploads `root` (a render of a small target) and sets the viewport.
void upload(ZelSceneRenderer renderer, ZelSceneObject root, unsigned int width, unsigned int height)
{
	render(renderer, root, 4, 4);
	// This comes after the render because the matrix is computed for the camera chosen from the
	// uploaded scene, and for this width and height instead of the 4 x 4 target.
	ZelSceneRenderer_regenerateProjectionMatrix(renderer, width, height);
}
} // namespace

TEST(Camera, PerspectiveProjectionOfTheDefaultCamera)
{
	Renderer renderer;
	ZelSceneRenderer_regenerateProjectionMatrix(renderer, 100, 100);
	const float *P = renderer->projectionMatrix;
	EXPECT_NEAR(1, P[0], 1e-6);
	EXPECT_NEAR(1, P[5], 1e-6);
	// With the near plane at 0.1 and the far plane at 10, these are (near + far) / (near - far)
	// and 2 * near * far / (near - far). The matrix is column by column, so element 11 is the -1
	// that makes w the distance in front of the camera.
	EXPECT_FLOAT_EQ(10.1f / -9.9f, P[10]);
	EXPECT_FLOAT_EQ(0.1f * 20 / -9.9f, P[14]);
	EXPECT_EQ(-1, P[11]);
	EXPECT_EQ(0, P[15]);
	EXPECT_EQ(0, P[8]);
	// The inverse camera matrix moves the camera at (0, 0, 1) to the origin.
	EXPECT_FLOAT_EQ(-1, renderer->cameraMatrixInverse[14]);
	// P points at the renderer's own matrix, so it now shows the new values. Twice the width for
	// the same height doubles the vertical scale relative to the horizontal one.
	ZelSceneRenderer_regenerateProjectionMatrix(renderer, 200, 100);
	EXPECT_NEAR(2 * P[0], P[5], 1e-6);
}

TEST(Camera, EachKindHasItsProjection)
{
	struct Case
	{
		const char *name;
		ZelSceneObject camera;
		// The horizontal and vertical scale. The viewport is 200 x 100, so p5 is twice p0 for each
		// kind. For p0, the orthographic camera gives 2 / width = 1, the fisheye 180 / 90 = 2 for
		// 90 degrees, and the perspective 1 / tan(45 degrees) = 1.
		float p0, p5;
	} cases[] = {
	    {"orthographic of width 2", ZelSceneObject_makeOrthographicCamera(nullptr, at(0, 0, 1), 2, 0.1f, 10), 1, 2},
	    {"fisheye of 180 degrees", ZelSceneObject_makeFisheyeCamera(nullptr, at(0, 0, 1), 180, 0, 0), 1, 2},
	    {"fisheye of 90 degrees", ZelSceneObject_makeFisheyeCamera(nullptr, at(0, 0, 1), 90, 0, 0), 2, 4},
	    {"perspective of 90 degrees", ZelSceneObject_makePerspectiveCamera(nullptr, at(0, 0, 1), 90, 0.1f, 10), 1, 2},
	};
	for (const Case &c : cases)
	{
		Held root(group({c.camera}));
		Renderer renderer;
		upload(renderer, root, 200, 100);
		EXPECT_NEAR(c.p0, renderer->projectionMatrix[0], 1e-5) << c.name;
		EXPECT_NEAR(c.p5, renderer->projectionMatrix[5], 1e-5) << c.name;
	}
}

TEST(Camera, StereoEyesMirrorEachOther)
{
	Held root(group({ZelSceneObject_makeStereoCamera(nullptr, at(0, 0, 1), 90, 0.1, 10, 2, 0.2)}));
	Renderer renderer;
	upload(renderer, root, 100, 100);
	float left[16], right[16];
	// The flag selects the eye. The matrix follows only once it is regenerated, and the next
	// regeneration overwrites it, hence the copies.
	ZelSceneRenderer_setCameraName(renderer, nullptr, true);
	ZelSceneRenderer_regenerateProjectionMatrix(renderer, 100, 100);
	std::copy(renderer->projectionMatrix, renderer->projectionMatrix + 16, left);
	ZelSceneRenderer_setCameraName(renderer, nullptr, false);
	ZelSceneRenderer_regenerateProjectionMatrix(renderer, 100, 100);
	std::copy(renderer->projectionMatrix, renderer->projectionMatrix + 16, right);
	EXPECT_NE(0, left[8]);
	EXPECT_NE(0, left[12]);
	EXPECT_FLOAT_EQ(-left[8], right[8]);
	EXPECT_FLOAT_EQ(-left[12], right[12]);
	EXPECT_FLOAT_EQ(0.1f, left[12]); // half the intraocular distance
	// The scales and the depth terms do not depend on the eye.
	for (int i : {0, 5, 10, 11, 14})
		EXPECT_EQ(left[i], right[i]) << i;
}

TEST(Camera, TheNamedCameraIsChosenElseTheFirstNamedOne)
{
	// Each camera has its own z, so the z of the chosen camera identifies it. None is at 1, where
	// the default camera stands.
	ZelSceneObject unnamed = ZelSceneObject_makePerspectiveCamera(nullptr, at(0, 0, 3), 60, 0.1f, 10);
	ZelSceneObject front =
	    ZelSceneObject_makePerspectiveCamera(ZelText_make("front camera"), at(0, 0, 4), 60, 0.1f, 10);
	ZelSceneObject side = ZelSceneObject_makePerspectiveCamera(ZelText_make("side camera"), at(0, 0, 5), 60, 0.1f, 10);
	Held root(group({unnamed, front, side}));
	struct Case
	{
		ZelText name;
		float z;
	} cases[] = {
	    {nullptr, 3},                 // NULL: the first camera, named or not
	    {ZelText_make("side"), 5},    // a name contained in the second named camera's
	    {ZelText_make("camera"), 4},  // contained in both: the first
	    {ZelText_make(""), 4},        // empty: the first camera that has a name
	    {ZelText_make("nowhere"), 4}, // no match: the first camera that has a name
	};
	for (const Case &c : cases)
	{
		Renderer renderer;
		// The name is set before the scene arrives, so the choice has to be made from the
		// remembered name during the upload.
		ZelSceneRenderer_setCameraName(renderer, c.name, false);
		upload(renderer, root, 10, 10);
		EXPECT_FLOAT_EQ(c.z, ZelSceneObject_getTranslation(renderer->camera).z) << (c.name ? c.name : "NULL");
	}
	// Without cameras: the default camera.
	Held empty(group({}));
	Renderer renderer;
	upload(renderer, empty, 10, 10);
	EXPECT_FLOAT_EQ(1, ZelSceneObject_getTranslation(renderer->camera).z);
}

TEST(Camera, AFisheyeCameraDarkensTheRimOfItsImage)
{
	double inner, outer;
	struct Case
	{
		float width, sharpness;
		double inner, outer;
	} cases[] = {{6, 2, 2, 2}, {-1, 0.5f, 0, 0}, {1, 0.5f, 0.25, 0.75}, {1, -3, 0, 1}};
	for (const Case &c : cases)
	{
		ZelSceneRendererWex_getVignetteRadii(c.width, c.sharpness, &inner, &outer);
		EXPECT_DOUBLE_EQ(c.inner, inner) << c.width << " " << c.sharpness;
		EXPECT_DOUBLE_EQ(c.outer, outer) << c.width << " " << c.sharpness;
	}

	Held root(group({ZelSceneObject_makeFisheyeCamera(nullptr, at(0, 0, 1), 180, 0.8, 0.5)}));
	Renderer renderer;
	Frame frame = render(renderer, root, 100, 100);
	ASSERT_TRUE(frame.ok());
	// The scene holds only the camera, so the centre stays transparent and the opaque black in the
	// corners can come from the vignette alone.
	EXPECT_EQ(0, frame.alpha(50, 50));
	EXPECT_EQ(255, frame.alpha(2, 2));
	EXPECT_EQ(255, frame.alpha(97, 97));
	EXPECT_EQ((std::array<unsigned char, 4>{0, 0, 0, 255}), frame.at(2, 97));
}

TEST(RenderMemory, TheEstimateCountsTheTargetAndTheMultisampledCopy)
{
	const unsigned long long frame = 1920ull * 1080 * 4;
	struct Case
	{
		int samples;
		unsigned int depthBytes;
		const char *renderer;
		unsigned long long expected;
	} cases[] = {
	    {4, 0, "llvmpipe", frame + 4 * frame},
	    {4, 0, "Intel HD Graphics 3000", frame + 10 * frame},
	    {0, 0, "llvmpipe", frame},
	    {0, 4, "llvmpipe", 2 * frame},
	};
	for (const Case &c : cases)
		EXPECT_EQ(c.expected, ZelSceneRenderer_estimateRenderBytes(1920, 1080, 4, c.depthBytes, c.samples, c.renderer))
		    << c.samples << " " << c.renderer;
	// Large float targets do not wrap around.
	EXPECT_EQ(16384ull * 16384 * 16, ZelSceneRenderer_estimateRenderBytes(16384, 16384, 16, 0, 0, ""));
}
