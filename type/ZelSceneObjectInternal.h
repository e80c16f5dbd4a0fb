// The scene-object record, shared by the scene-object modules (record and
// makers, tree operations, forms). Other code uses the functions.
#pragma once

#include "ZelSceneObject.h"

struct _ZelSceneObject
{
	ZelSceneObjectSubType type;
	uint64_t id;
	ZelText name; // retained
	ZelTransform transform;
	ZelMesh mesh;     // retained
	ZelShader shader; // retained
	bool isRealSize;
	bool preservePhysicalSize;
	ZelBlendMode blendMode;

	// The kinds' own values share one storage area: a light's brightness,
	// range, cone and sharpness lie where a camera's confocal and intraocular
	// distances and vignette width and sharpness do.
	union
	{
		struct
		{
			ZelList_ZelSceneObject childObjects; // retained
		} group;
		struct
		{
			float fieldOfView; // degrees
			float width;       // orthographic, scene units
			float distanceMin;
			float distanceMax;
			float confocalDistance;
			float intraocularDistance;
			float vignetteWidth;
			float vignetteSharpness;
		} camera;
		struct
		{
			ZelColor color;
			float brightness;
			float range;
			float cone; // radians
			float sharpness;
		} light;
		struct
		{
			ZelText text; // retained
			ZelFont font; // its name retained
			bool scaleWithScene;
			float wrapWidth; // scene units; +infinity: no wrapping
		} text;
	} kind;
};

static_assert(offsetof(_ZelSceneObject, kind.light.brightness) ==
              offsetof(_ZelSceneObject, kind.camera.confocalDistance));
static_assert(offsetof(_ZelSceneObject, kind.light.sharpness) ==
              offsetof(_ZelSceneObject, kind.camera.vignetteSharpness));

// Whether the kind keeps references in the shared storage (children, text).
inline bool ZelSceneObject_kindHoldsReferences(ZelSceneObjectSubType type)
{
	return type == ZelSceneObjectSubType_Group || type == ZelSceneObjectSubType_Text;
}

inline bool ZelSceneObject_isCamera(ZelSceneObjectSubType type)
{
	return type >= ZelSceneObjectSubType_PerspectiveCamera && type <= ZelSceneObjectSubType_FisheyeCamera;
}

inline bool ZelSceneObject_isLight(ZelSceneObjectSubType type)
{
	return type >= ZelSceneObjectSubType_AmbientLight && type <= ZelSceneObjectSubType_SpotLight;
}
