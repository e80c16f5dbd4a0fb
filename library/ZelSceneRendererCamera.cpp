// The scene renderer's camera and projection: which camera of the uploaded
// tree looks at the scene, and the projection matrix of each camera kind.
#include "ZelSceneRendererInternal.h"

#include "ZelLog.h"
#include "ZelTransform.h"

#include <cmath>

// Sets renderer->camera, trying the named camera, then a camera with a name, then the default one.
// It runs at each upload and each size change and always leaves the renderer with its own
// reference.
void ZelSceneRenderer_findCameraOrDefault(ZelSceneRenderer renderer)
{
	ZEL_ASSERT_HELD(renderer->lock);
	ZelSceneObject camera = nullptr;
	bool found =
	    renderer->hasUploadedRoot && ZelSceneObject_findCamera(renderer->uploadedRoot, renderer->cameraName, &camera);
	// A name that matches nothing: the first camera that has a name.
	if (!found && renderer->hasUploadedRoot && !ZelText_isEmpty(renderer->cameraName))
		found = ZelSceneObject_findCamera(renderer->uploadedRoot, "", &camera);
	if (!found)
		camera = ZelSceneObject_makeDefaultCamera();
	// The search often finds the camera already in use, so it is retained before the old reference
	// is released.
	ZelSceneObject_retain(camera);
	ZelSceneObject_release(renderer->camera);
	renderer->camera = camera;
}

// Fills the column-major projection matrix and the inverse camera matrix from the current camera
// and viewport. The draw repeats this each time, which is how a changed eye takes effect without
// an upload.
void ZelSceneRenderer_regenerateProjectionMatrixInternal(ZelSceneRenderer renderer)
{
	ZEL_ASSERT_HELD(renderer->lock);
	ZelSceneObject camera = renderer->camera;
	float n = ZelSceneObject_getCameraDistanceMin(camera);
	float f = ZelSceneObject_getCameraDistanceMax(camera);
	float a = (float)renderer->viewportWidth / (float)renderer->viewportHeight;
	float *P = renderer->projectionMatrix;
	int type = (int)ZelSceneObject_getType(camera);
	switch (type)
	{
	case ZelSceneObjectSubType_PerspectiveCamera:
	case ZelSceneObjectSubType_StereoCamera:
	{
		// The field of view is horizontal and in degrees, and t is the tangent of half of it. At
		// 90 degrees t is 1, so P[0] is 1, and a 1920 x 1080 viewport gives P[5] about 1.78.
		float t = tanf(ZelSceneObject_getCameraFieldOfView(camera) * 3.1415927f / 180.f * 0.5f);
		for (int i = 0; i < 16; ++i)
			P[i] = 0;
		P[0] = 1.f / t;
		P[5] = a / t;
		// Together with P[14] this maps depth -n to -1 and -f to 1 after the division by w, which
		// P[11] sets to -z.
		P[10] = (n + f) / (n - f);
		P[11] = -1;
		P[14] = n * (f * 2) / (n - f);
		P[15] = 0;
		if (type == ZelSceneObjectSubType_StereoCamera)
		{
			// The eyes look from either side of the camera and converge at the
			// confocal distance.
			float d = ZelSceneObject_getCameraIntraocularDistance(camera);
			// The sign mirrors both the skew and the shift, so the two eyes differ only in
			// direction.
			float e = renderer->useLeftEye ? 1.f : -1.f;
			float s = (n * (d * 0.5f)) / ZelSceneObject_getCameraConfocalDistance(camera) * e;
			P[8] = (s * 2) / (a * (n * t));
			P[12] = d * e * 0.5f;
		}
		break;
	}
	case ZelSceneObjectSubType_OrthographicCamera:
	{
		// Half the visible width in scene units: with a width of 1000, x = 500 lands on the right
		// edge. The visible height follows from the aspect ratio.
		float h = ZelSceneObject_getCameraWidth(camera) * 0.5f;
		for (int i = 0; i < 16; ++i)
			P[i] = 0;
		P[0] = 1.f / h;
		P[5] = a / h;
		P[10] = -2.f / (f - n);
		P[14] = -(n + f) / (f - n);
		P[15] = 1;
		break;
	}
	case ZelSceneObjectSubType_FisheyeCamera:
		ZelSceneRendererWex_generateFisheyeProjectionMatrix(renderer, a);
		break;
	// The projection keeps its previous values here; the camera inverse below is still updated.
	default:
		ZEL_LOG("Unknown type %d", type);
		break;
	}
	float matrix[16];
	// The inverse goes to shaders as a uniform of its own, since the modelview matrix of the
	// render lists holds only the world transform.
	ZelTransform_getMatrix(ZelSceneObject_getTransform(camera), matrix);
	ZelTransform_invertMatrix4x4(matrix, renderer->cameraMatrixInverse);
}

extern "C" void ZelSceneRenderer_regenerateProjectionMatrix(ZelSceneRenderer renderer, unsigned int width,
                                                            unsigned int height)
{
	if (!renderer)
		return;
	std::lock_guard<std::mutex> lock(renderer->lock);
	renderer->viewportWidth = width;
	renderer->viewportHeight = height;
	// The projection depends on the camera's type and distances, so the camera is chosen first.
	ZelSceneRenderer_findCameraOrDefault(renderer);
	ZelSceneRenderer_regenerateProjectionMatrixInternal(renderer);
}
