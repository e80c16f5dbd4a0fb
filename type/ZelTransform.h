// 3D transform: translation, rotation and per-axis scale.
//
// Matrices are 16 floats in column-major order (entry 4c + r is row r, column
// c; entries 12-14 hold the translation); points are column vectors multiplied
// from the right. The matrix of a transform is T·R·S. Euler angles (x, y, z)
// mean Rz·Ry·Rx about fixed axes; quaternions are (x, y, z, w), scalar last.
#pragma once

#include "ZelPoint2d.h"
#include "ZelPoint3d.h"
#include "ZelPoint4d.h"
#include "ZelRectangle.h"
#include "ZelReal.h"
#include "ZelInteger.h"
#include "ZelBoolean.h"

#include <json-c/json.h>

#ifdef __cplusplus
extern "C"
{
#endif

	typedef struct ZelTransform2d ZelTransform2d;

	typedef enum
	{
		ZelTransformTypeEuler = 0,
		ZelTransformTypeQuaternion = 1,
		ZelTransformTypeTargeted = 2
	} ZelTransformType;

	typedef struct ZelTransform
	{
		ZelPoint3d translation;
		// Column-major 3×3 rotation; always holds the rotation, whatever the type.
		float rotation[9];
		ZelPoint3d scale;
		ZelTransformType type;
		ZelPoint3d euler;
		ZelPoint4d quaternion;
		ZelPoint3d target;
		ZelPoint3d upDirection;
	} ZelTransform;

	extern const char ZelTransform__moduleDetails[];

	ZelTransform ZelTransform_makeIdentity(void);
	ZelTransform ZelTransform_makeEuler(ZelPoint3d translation, ZelPoint3d euler, ZelPoint3d scale);
	ZelTransform ZelTransform_makeQuaternion(ZelPoint3d translation, ZelPoint4d quaternion, ZelPoint3d scale);
	ZelTransform ZelTransform_makeFromTarget(ZelPoint3d position, ZelPoint3d target, ZelPoint3d upDirection);
	ZelTransform ZelTransform_makeFrom2d(ZelTransform2d transform2d);
	ZelTransform ZelTransform_makeFromMatrix4x4(const float *matrix);
	// a first, then b.
	ZelTransform ZelTransform_composite(ZelTransform a, ZelTransform b);

	void ZelTransform_getMatrix(ZelTransform transform, float *matrix);
	ZelPoint3d ZelTransform_getEuler(ZelTransform transform);
	ZelPoint4d ZelTransform_getQuaternion(ZelTransform transform);
	ZelPoint3d ZelTransform_getDirection(ZelTransform transform);
	ZelTransform2d ZelTransform_get2d(ZelTransform transform);

	void ZelTransform_rotationMatrixFromEuler(ZelPoint3d euler, float *rotation);
	void ZelTransform_rotationMatrixFromQuaternion(ZelPoint4d quaternion, float *rotation);
	ZelPoint4d ZelTransform_quaternionFromBasis(ZelPoint3d a, ZelPoint3d b, ZelPoint3d c);

	// Inverse of a translation-rotation-scale matrix (not a general inverse); a
	// zero-length column gives a zero row. `out` may be `matrix`.
	void ZelTransform_invertMatrix4x4(const float *matrix, float *out);

	ZelPoint3d ZelTransform_transform_ZelPoint3d(ZelTransform transform, ZelPoint3d point);
	ZelPoint2d ZelTransform_transform_ZelPoint2d(ZelTransform transform, ZelPoint2d point);
	ZelRectangle ZelTransform_transformRectangle(const float *matrix, ZelRectangle rectangle);
	void ZelTransform_getBillboardMatrix(ZelInteger imageWidth, ZelInteger imageHeight, ZelReal imageScaleFactor,
	                                     ZelBoolean preservePhysicalSize, ZelReal translationX, ZelReal translationY,
	                                     ZelInteger viewportWidth, ZelInteger viewportHeight,
	                                     ZelReal backingScaleFactor, ZelPoint2d firstMeshVertex,
	                                     float *billboardMatrix);

	ZelTransform ZelTransform_makeFromJson(json_object *js);
	json_object *ZelTransform_getJson(ZelTransform value);
	char *ZelTransform_getSummary(ZelTransform value);
	ZelTransform ZelTransform_makeFromString(const char *text);
	char *ZelTransform_getString(ZelTransform value);
	void ZelTransform_retain(ZelTransform value);
	void ZelTransform_release(ZelTransform value);

	static inline void ZelTransform_copyMatrix4x4(const float *source, float *destination)
	{
		for (int i = 0; i < 16; ++i)
			destination[i] = source[i];
	}

	// out = b·a: maps a point first through a, then through b. `out` may be one
	// of the inputs.
	static inline void ZelTransform_multiplyMatrices4x4(const float *a, const float *b, float *out)
	{
		float result[16];
		for (int c = 0; c < 4; ++c)
			for (int r = 0; r < 4; ++r)
				result[4 * c + r] =
				    a[4 * c] * b[r] + a[4 * c + 1] * b[4 + r] + a[4 * c + 2] * b[8 + r] + a[4 * c + 3] * b[12 + r];
		for (int i = 0; i < 16; ++i)
			out[i] = result[i];
	}

	// The point with w = 1; the fourth row is ignored (no perspective divide).
	static inline ZelPoint3d ZelTransform_transformPoint(const float *m, ZelPoint3d p)
	{
		ZelPoint3d result = p;
		result.x = m[0] * p.x + m[4] * p.y + m[8] * p.z + m[12];
		result.y = m[1] * p.x + m[5] * p.y + m[9] * p.z + m[13];
		result.z = m[2] * p.x + m[6] * p.y + m[10] * p.z + m[14];
		return result;
	}

#ifdef __cplusplus
}
#endif
