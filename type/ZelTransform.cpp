/*
 * Builds 3D transforms from angles, quaternions, a look-at target, a 2D transform or a matrix, and
 * turns them into matrices, points, JSON and summaries. Each maker fills the nine-float rotation
 * matrix alongside the fields that its type tag selects. Matrix building reads just that rotation,
 * the scale and the translation, while the Euler, quaternion, JSON and summary code looks at the
 * tag. Whoever changes a rotation field by hand must therefore rebuild the matrix too, whereas
 * translation and scale can be replaced freely. Angles are in radians, and 4x4 matrices keep the
 * translation in elements 12 to 14.
 */
#include "ZelTransform.h"
#include "ZelTransform2d.h"

#include "ZelText.h"
#include "ZelTypeCommon.h"

#include <math.h>
#include <stdlib.h>
#include <string.h>

ZEL_MODULE_DETAILS(ZelTransform, "{"
                                 "\"title\":\"3D Transform\","
                                 "\"description\":\"A 3D transformation (scale, rotation, translation).\","
                                 "\"keywords\":[],"
                                 "\"version\":\"1.0.0\","
                                 "\"dependencies\":[\"ZelInteger\",\"ZelPoint3d\",\"ZelPoint4d\",\"ZelText\","
                                 "\"ZelTransform2d\"]"
                                 "}")

namespace
{

ZelPoint3d point3(float x, float y, float z)
{
	return ZelPoint3d_make(x, y, z);
}

ZelPoint4d point4(float x, float y, float z, float w)
{
	return {x, y, z, w};
}

// With unit, perpendicular arguments the result is already unit length, which makeFromTarget
// relies on for its third axis.
ZelPoint3d cross(ZelPoint3d a, ZelPoint3d b)
{
	return point3(a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x);
}

// The argument must not be the zero vector: the division would be 0/0 and each component NaN.
ZelPoint3d normalized(ZelPoint3d a)
{
	float length = sqrtf(a.x * a.x + a.y * a.y + a.z * a.z);
	return point3(a.x / length, a.y / length, a.z / length);
}

// Clears every field first, so whichever of euler, quaternion, target and upDirection a maker
// doesn't set reads as zero rather than as stack contents.
ZelTransform zeroTransform()
{
	ZelTransform t;
	memset(&t, 0, sizeof t);
	return t;
}

// The quaternion of a rotation matrix, by the largest-diagonal case analysis.
ZelPoint4d quaternionFromRotation(const float *r)
{
	// t is four times the square of the component being solved for: for x, 1 + r[0] - r[4] - r[8]
	// = 4x². The branches pick a component whose square is at least about a quarter, which keeps t
	// near 1 or above and the division below well conditioned. A half turn about x has the
	// diagonal 1, -1, -1, so t = 4, the factor is 0.25 and the result is (1, 0, 0, 0).
	float t;
	ZelPoint4d q;
	if (r[8] < 0)
	{
		if (r[0] > r[4])
		{
			t = 1 + r[0] - r[4] - r[8];
			q = point4(t, r[1] + r[3], r[6] + r[2], r[5] - r[7]);
		}
		else
		{
			t = 1 - r[0] + r[4] - r[8];
			q = point4(r[1] + r[3], t, r[5] + r[7], r[6] - r[2]);
		}
	}
	else
	{
		if (r[0] < -r[4])
		{
			t = 1 - r[0] - r[4] + r[8];
			q = point4(r[6] + r[2], r[5] + r[7], t, r[1] - r[3]);
		}
		else
		{
			t = 1 + r[0] + r[4] + r[8];
			q = point4(r[5] - r[7], r[6] - r[2], r[1] - r[3], t);
		}
	}
	// The entries hold 4 times the chosen component times each component, so dividing by 2·sqrt(t)
	// leaves a unit quaternion.
	float factor = 0.5 / sqrt((double)t);
	return point4(q.x * factor, q.y * factor, q.z * factor, q.w * factor);
}

ZelPoint3d eulerFromQuaternion(ZelPoint4d q)
{
	double x = q.x, y = q.y, z = q.z, w = q.w;
	// Rounding can carry the sine slightly past 1 in either direction, where asin would return
	// NaN, hence the clamp.
	double sinY = 2 * (w * y - z * x);
	if (sinY > 1)
		sinY = 1;
	else if (sinY < -1)
		sinY = -1;
	return point3(atan2(2 * (w * x + y * z), 1 - 2 * (x * x + y * y)), asin(sinY),
	              atan2(2 * (w * z + x * y), 1 - 2 * (y * y + z * z)));
}

} // namespace

// The result is of the Euler type, so code that starts from it and replaces the rotation must
// change the type as well.
ZelTransform ZelTransform_makeIdentity(void)
{
	return ZelTransform_makeEuler(point3(0, 0, 0), point3(0, 0, 0), point3(1, 1, 1));
}

ZelTransform ZelTransform_makeEuler(ZelPoint3d translation, ZelPoint3d euler, ZelPoint3d scale)
{
	ZelTransform t = zeroTransform();
	t.translation = translation;
	t.scale = scale;
	t.type = ZelTransformTypeEuler;
	t.euler = euler;
	ZelTransform_rotationMatrixFromEuler(euler, t.rotation);
	return t;
}

// The quaternion is scaled to unit length before it is stored, because the matrix formula holds
// only for unit quaternions. It must not be all zero, since its length is the divisor.
ZelTransform ZelTransform_makeQuaternion(ZelPoint3d translation, ZelPoint4d quaternion, ZelPoint3d scale)
{
	ZelTransform t = zeroTransform();
	t.translation = translation;
	t.scale = scale;
	t.type = ZelTransformTypeQuaternion;
	float length = sqrtf(quaternion.x * quaternion.x + quaternion.y * quaternion.y + quaternion.z * quaternion.z +
	                     quaternion.w * quaternion.w);
	t.quaternion = point4(quaternion.x / length, quaternion.y / length, quaternion.z / length, quaternion.w / length);
	ZelTransform_rotationMatrixFromQuaternion(t.quaternion, t.rotation);
	return t;
}

// Builds the axes so that local z points from the target back to the position, which makes the
// transform look along its -z. With position (0, 0, 5), target (0, 0, 0) and up (0, 1, 0), n is
// (0, 0, 1), s is (1, 0, 0) and u is (0, 1, 0), so the rotation is the identity. The position must
// differ from the target, and the up direction must not be parallel to the line between them, or
// an axis has no length to normalize.
ZelTransform ZelTransform_makeFromTarget(ZelPoint3d position, ZelPoint3d target, ZelPoint3d upDirection)
{
	ZelTransform t = zeroTransform();
	ZelPoint3d n = normalized(point3(position.x - target.x, position.y - target.y, position.z - target.z));
	ZelPoint3d s = normalized(cross(upDirection, n));
	ZelPoint3d u = cross(n, s);
	float columns[9] = {s.x, s.y, s.z, u.x, u.y, u.z, n.x, n.y, n.z};
	memcpy(t.rotation, columns, sizeof columns);
	t.translation = position;
	t.scale = point3(1, 1, 1);
	t.type = ZelTransformTypeTargeted;
	t.target = target;
	t.upDirection = upDirection;
	return t;
}

// The 2D rotation becomes the z angle; depth gets translation 0 and scale 1 so that it is left
// unchanged.
ZelTransform ZelTransform_makeFrom2d(ZelTransform2d transform2d)
{
	return ZelTransform_makeEuler(point3(transform2d.translation.x, transform2d.translation.y, 0),
	                              point3(0, 0, (float)transform2d.rotation),
	                              point3(transform2d.scale.x, transform2d.scale.y, 1));
}

// Takes the length of each axis column as its scale and divides it out, leaving the pure rotation
// for the quaternion. Each of the three columns must have a nonzero length. Elements 3, 7, 11 and
// 15 are not read.
ZelTransform ZelTransform_makeFromMatrix4x4(const float *m)
{
	ZelTransform t = zeroTransform();
	t.translation = point3(m[12], m[13], m[14]);
	float sx = sqrtf(m[0] * m[0] + m[1] * m[1] + m[2] * m[2]);
	float sy = sqrtf(m[4] * m[4] + m[5] * m[5] + m[6] * m[6]);
	float sz = sqrtf(m[8] * m[8] + m[9] * m[9] + m[10] * m[10]);
	t.scale = point3(sx, sy, sz);
	float r[9] = {m[0] / sx, m[1] / sx, m[2] / sx, m[4] / sy, m[5] / sy, m[6] / sy, m[8] / sz, m[9] / sz, m[10] / sz};
	memcpy(t.rotation, r, sizeof r);
	t.quaternion = quaternionFromRotation(r);
	t.type = ZelTransformTypeQuaternion;
	return t;
}

// Goes through matrices, so the result is of the quaternion type whatever a and b were; a target
// or Euler angles in them are not carried over.
ZelTransform ZelTransform_composite(ZelTransform a, ZelTransform b)
{
	float ma[16], mb[16], product[16];
	ZelTransform_getMatrix(a, ma);
	ZelTransform_getMatrix(b, mb);
	ZelTransform_multiplyMatrices4x4(ma, mb, product);
	return ZelTransform_makeFromMatrix4x4(product);
}

// Each rotation column is multiplied by the scale of its own axis, so scaling takes effect before
// rotation, and translation last.
void ZelTransform_getMatrix(ZelTransform t, float *m)
{
	const float *r = t.rotation;
	float result[16] = {r[0] * t.scale.x, r[1] * t.scale.x, r[2] * t.scale.x, 0,
	                    r[3] * t.scale.y, r[4] * t.scale.y, r[5] * t.scale.y, 0,
	                    r[6] * t.scale.z, r[7] * t.scale.z, r[8] * t.scale.z, 0,
	                    t.translation.x,  t.translation.y,  t.translation.z,  1};
	memcpy(m, result, sizeof result);
}

ZelPoint3d ZelTransform_getEuler(ZelTransform t)
{
	switch (t.type)
	{
	case ZelTransformTypeEuler:
		return t.euler;
	case ZelTransformTypeQuaternion:
		return eulerFromQuaternion(t.quaternion);
	default:
		// A targeted transform keeps only its rotation matrix.
		return eulerFromQuaternion(quaternionFromRotation(t.rotation));
	}
}

ZelPoint4d ZelTransform_getQuaternion(ZelTransform t)
{
	switch (t.type)
	{
	case ZelTransformTypeQuaternion:
		return t.quaternion;
	// Combines the half angles of the three turns, x applied first and z last, to match
	// rotationMatrixFromEuler. For (0, 0, π/2) it gives about (0, 0, 0.707, 0.707).
	case ZelTransformTypeEuler:
	{
		double cx = cos(t.euler.x / 2.), sx = sin(t.euler.x / 2.);
		double cy = cos(t.euler.y / 2.), sy = sin(t.euler.y / 2.);
		double cz = cos(t.euler.z / 2.), sz = sin(t.euler.z / 2.);
		float x = sx * cy * cz - cx * sy * sz;
		float y = cx * sy * cz + sx * cy * sz;
		float z = cx * cy * sz - sx * sy * cz;
		float w = cx * cy * cz + sx * sy * sz;
		// The doubles were rounded to float above, so the length is brought back to 1.
		float length = sqrtf(x * x + y * y + z * z + w * w);
		return point4(x / length, y / length, z / length, w / length);
	}
	default:
		return quaternionFromRotation(t.rotation);
	}
}

// The direction is where the rotation takes the local x axis. Translation is zeroed because it
// would otherwise be added to the direction, and scale is 1 so the length stays 1. For a targeted
// transform the first rotation column is that same vector.
ZelPoint3d ZelTransform_getDirection(ZelTransform t)
{
	ZelTransform rotationOnly;
	if (t.type == ZelTransformTypeEuler)
		rotationOnly = ZelTransform_makeEuler(point3(0, 0, 0), t.euler, point3(1, 1, 1));
	else if (t.type == ZelTransformTypeQuaternion)
		rotationOnly = ZelTransform_makeQuaternion(point3(0, 0, 0), t.quaternion, point3(1, 1, 1));
	else
		return point3(t.rotation[0], t.rotation[1], t.rotation[2]);
	float m[16];
	ZelTransform_getMatrix(rotationOnly, m);
	return ZelTransform_transformPoint(m, point3(1, 0, 0));
}

// Keeps the x and y parts and the z Euler angle; depth, and any turn about x or y, is dropped.
ZelTransform2d ZelTransform_get2d(ZelTransform t)
{
	ZelTransform2d result;
	result.translation = ZelPoint2d_make(t.translation.x, t.translation.y);
	result.rotation = ZelTransform_getEuler(t).z;
	result.scale = ZelPoint2d_make(t.scale.x, t.scale.y);
	return result;
}

// The result is stored column by column, each triple being the image of one axis, for a turn about
// x, then y, then z. With only z = π/2 the first triple is (0, 1, 0): x turns onto y.
// getQuaternion and eulerFromQuaternion assume this same order, so the three must change together.
void ZelTransform_rotationMatrixFromEuler(ZelPoint3d euler, float *rotation)
{
	double cx = cos(euler.x), sx = sin(euler.x);
	double cy = cos(euler.y), sy = sin(euler.y);
	double cz = cos(euler.z), sz = sin(euler.z);
	rotation[0] = cy * cz;
	rotation[1] = cy * sz;
	rotation[2] = -sy;
	rotation[3] = sx * sy * cz - cx * sz;
	rotation[4] = sx * sy * sz + cx * cz;
	rotation[5] = sx * cy;
	rotation[6] = cx * sy * cz + sx * sz;
	rotation[7] = cx * sy * sz - sx * cz;
	rotation[8] = cx * cy;
}

void ZelTransform_rotationMatrixFromQuaternion(ZelPoint4d q, float *rotation)
{
	float x = q.x, y = q.y, z = q.z, w = q.w;
	rotation[0] = 1. - 2. * (double)(y * y + z * z);
	rotation[1] = 2 * (x * y + w * z);
	rotation[2] = 2 * (x * z - w * y);
	rotation[3] = 2 * (x * y - w * z);
	rotation[4] = 1. - 2. * (double)(x * x + z * z);
	rotation[5] = 2 * (y * z + w * x);
	rotation[6] = 2 * (x * z + w * y);
	rotation[7] = 2 * (y * z - w * x);
	rotation[8] = 1. - 2. * (double)(x * x + y * y);
}

// Agrees with quaternionFromRotation when a, b and c are the rows of the rotation; passing its
// columns gives the conjugate, the opposite turn. There is no case split here, so the basis must
// not be a half turn, where w is 0 and is divided by.
ZelPoint4d ZelTransform_quaternionFromBasis(ZelPoint3d a, ZelPoint3d b, ZelPoint3d c)
{
	float w = 0.5 * sqrt((double)(1 + a.x + b.y + c.z));
	float x = (c.y - b.z) / (4 * w);
	float y = (a.z - c.x) / (4 * w);
	float z = (b.x - a.y) / (4 * w);
	return point4(x, y, z, w);
}

// Holds for matrices made of rotation, scale and translation, whose axis columns are
// perpendicular; it is not a general inverse. With an x scale of 2 and an x translation of 6, f is
// 0.5, k is 0.25, the inverse scale is 0.25 · 2 = 0.5 and the inverse translation is -(0.5 · 6) =
// -3.
void ZelTransform_invertMatrix4x4(const float *m, float *out)
{
	float f[3];
	for (int i = 0; i < 3; ++i)
	{
		f[i] = 1.f / sqrtf(m[4 * i] * m[4 * i] + m[4 * i + 1] * m[4 * i + 1] + m[4 * i + 2] * m[4 * i + 2]);
		// A column of zero length gives an infinite factor; setting it to 0 yields a zero row
		// instead of spreading infinities and NaN.
		if (!isfinite(f[i]))
			f[i] = 0;
	}
	// Row i of the result is column i of the block, scaled by f_i², so that
	// (R·S)ᵀ = S·Rᵀ turns into S⁻¹·Rᵀ.
	float result[16];
	for (int i = 0; i < 3; ++i)
	{
		float k = f[i] * f[i];
		for (int c = 0; c < 3; ++c)
			result[4 * c + i] = k * m[4 * i + c];
		// Uses the three entries the inner loop has just written, so it must come after that loop.
		result[12 + i] = -(result[i] * m[12] + result[4 + i] * m[13] + result[8 + i] * m[14]);
	}
	result[3] = result[7] = result[11] = 0;
	result[15] = 1;
	// Writing only at the end lets out be the same array as m.
	memcpy(out, result, sizeof result);
}

ZelPoint3d ZelTransform_transform_ZelPoint3d(ZelTransform transform, ZelPoint3d point)
{
	float m[16];
	ZelTransform_getMatrix(transform, m);
	return ZelTransform_transformPoint(m, point);
}

ZelPoint2d ZelTransform_transform_ZelPoint2d(ZelTransform transform, ZelPoint2d point)
{
	ZelPoint3d p = ZelTransform_transform_ZelPoint3d(transform, point3(point.x, point.y, 0));
	return ZelPoint2d_make(p.x, p.y);
}

// Returns the axis-aligned box around the four transformed corners, so a turned rectangle grows or
// swaps sides. A 4 by 2 rectangle at the origin, turned by 90 degrees, has corners at x = ±1 and y
// = ±2 and comes back as 2 by 4.
ZelRectangle ZelTransform_transformRectangle(const float *m, ZelRectangle rectangle)
{
	float left = rectangle.center.x - rectangle.size.x / 2.;
	float right = rectangle.center.x + rectangle.size.x / 2.;
	float top = rectangle.center.y + rectangle.size.y / 2.;
	float bottom = rectangle.center.y - rectangle.size.y / 2.;
	ZelPoint3d corners[4] = {point3(left, top, 0), point3(right, top, 0), point3(left, bottom, 0),
	                         point3(right, bottom, 0)};
	float minX = INFINITY, maxX = -INFINITY, minY = INFINITY, maxY = -INFINITY;
	for (ZelPoint3d corner : corners)
	{
		ZelPoint3d p = ZelTransform_transformPoint(m, corner);
		minX = fminf(minX, p.x);
		maxX = fmaxf(maxX, p.x);
		minY = fminf(minY, p.y);
		maxY = fmaxf(maxY, p.y);
	}
	ZelRectangle result;
	result.center = ZelPoint2d_make(((double)minX + maxX) / 2., ((double)minY + maxY) / 2.);
	result.size = ZelPoint2d_make(maxX - minX, maxY - minY);
	return result;
}

void ZelTransform_getBillboardMatrix(ZelInteger imageWidth, ZelInteger imageHeight, ZelReal imageScaleFactor,
                                     ZelBoolean preservePhysicalSize, ZelReal translationX, ZelReal translationY,
                                     ZelInteger viewportWidth, ZelInteger viewportHeight, ZelReal backingScaleFactor,
                                     ZelPoint2d firstMeshVertex, float *m)
{
	// With preservePhysicalSize, an image 200 pixels wide at scale factor 2 on a backing scale of
	// 1 gets k = 0.5 and covers 100 pixels.
	double k = preservePhysicalSize ? backingScaleFactor / imageScaleFactor : 1;
	for (int i = 0; i < 16; ++i)
		m[i] = (i % 5 == 0) ? 1 : 0;
	// Without a viewport width the divisions below have no meaning, so the image collapses to zero
	// size at the given translation.
	if (viewportWidth < 1)
	{
		m[0] = 0;
		m[5] = 0;
		m[12] = translationX;
		m[13] = translationY;
		return;
	}
	long long w = (long long)(imageWidth * k);
	long long h = (long long)(imageHeight * k);
	float W = viewportWidth;
	// The viewport is 2 units wide, so 100 pixels out of 400 give a scale of 0.5. Height is
	// divided by the width as well, which keeps pixels square.
	m[0] = 2.f * w / W;
	// An image that scales to no width still gets its height's scale rather
	// than 0/0.
	m[5] = w ? h * m[0] / w : 2.f * h / W;
	// Snaps the position down to a whole pixel: with a width of 400, 0.301 becomes pixel 260.2,
	// then 260, then 0.3. The vertical position uses the width too, to match the scale in m[5].
	m[12] = 2. * floor((translationX + 1.) / 2. * viewportWidth) / viewportWidth - 1.;
	m[13] = 2. * floor((translationY + 1.) / 2. * viewportWidth) / viewportWidth - 1.;
	// A pixel is 2/W units, so p is half a pixel. A mesh starting at -0.5 is centred, and an odd
	// size such as 5 puts its edges at ±2.5 pixels; the half-pixel shift moves them to whole
	// pixels.
	float p = 1.f / W;
	if (ZelReal_areEqual(firstMeshVertex.x, -0.5) && (w % 2))
		m[12] += p;
	if (ZelReal_areEqual(firstMeshVertex.y, -0.5) && (h % 2))
		m[13] -= p;
	// At a width of 5, a translationY of 0 was floored to pixel 2, or -0.2; adding p = 0.2
	// restores 0. An odd height then moves it half a pixel down, so two odd sides cancel out.
	if (viewportWidth % 2)
		m[13] += p;
	if (viewportHeight % 2)
		m[13] -= p;
}

ZEL_TYPE_PLAIN_RETAIN(ZelTransform, ZelTransform)

// JSON form and summary.

namespace
{

const float identityTolerance = 0.00001f;
const float flushBelow = 1.1920929e-07f;

bool nearZero(float v)
{
	return fabsf(v) < identityTolerance;
}
bool nearOne(float v)
{
	return fabs((double)v - 1.) < identityTolerance;
}

// Compares the stored rotation fields within the tolerance, so an Euler angle of a full turn does
// not count as identity.
bool isIdentity(const ZelTransform &t)
{
	if (!nearZero(t.translation.x) || !nearZero(t.translation.y) || !nearZero(t.translation.z))
		return false;
	if (!nearOne(t.scale.x) || !nearOne(t.scale.y) || !nearOne(t.scale.z))
		return false;
	switch (t.type)
	{
	case ZelTransformTypeEuler:
		return nearZero(t.euler.x) && nearZero(t.euler.y) && nearZero(t.euler.z);
	case ZelTransformTypeQuaternion:
		// q and -q are the same rotation, so w may be near 1 or near -1.
		return nearZero(t.quaternion.x) && nearZero(t.quaternion.y) && nearZero(t.quaternion.z) &&
		       (nearOne(t.quaternion.w) || fabs((double)t.quaternion.w + 1.) < identityTolerance);
	default:
		// A targeted transform keeps its target and up direction, even when it
		// looks straight along -z: written as "identity" it would read back as
		// an untargeted transform.
		return false;
	}
}

// Writes rounding residue, and negative zero, as plain 0.
json_object *number(float v)
{
	return json_object_new_double(fabsf(v) < flushBelow ? 0. : (double)v);
}

json_object *array3(ZelPoint3d p)
{
	json_object *a = json_object_new_array();
	json_object_array_add(a, number(p.x));
	json_object_array_add(a, number(p.y));
	json_object_array_add(a, number(p.z));
	return a;
}

// A value that isn't an array, or an index past its end, reads as 0, so short arrays are filled up
// with zeros.
float element(json_object *array, size_t i)
{
	if (!json_object_is_type(array, json_type_array) || i >= json_object_array_length(array))
		return 0;
	return json_object_get_double(json_object_array_get_idx(array, i));
}

ZelPoint3d readPoint3(json_object *array)
{
	return point3(element(array, 0), element(array, 1), element(array, 2));
}

} // namespace

// The caller owns the returned object; each child passes to its parent when added and must not be
// released separately.
json_object *ZelTransform_getJson(ZelTransform t)
{
	if (isIdentity(t))
		return json_object_new_string("identity");
	json_object *js = json_object_new_object();
	json_object_object_add(js, "translation", array3(t.translation));
	if (t.type == ZelTransformTypeQuaternion)
	{
		json_object *q = json_object_new_array();
		json_object_array_add(q, number(t.quaternion.x));
		json_object_array_add(q, number(t.quaternion.y));
		json_object_array_add(q, number(t.quaternion.z));
		json_object_array_add(q, number(t.quaternion.w));
		json_object_object_add(js, "quaternionRotation", q);
	}
	else if (t.type == ZelTransformTypeEuler)
		json_object_object_add(js, "eulerRotation", array3(t.euler));
	else
	{
		json_object_object_add(js, "target", array3(t.target));
		json_object_object_add(js, "upDirection", array3(t.upDirection));
	}
	// Scale is left out for targeted transforms because makeFromTarget sets it to 1 when they are
	// read back.
	if (t.type != ZelTransformTypeTargeted)
		json_object_object_add(js, "scale", array3(t.scale));
	return js;
}

// Anything but an object, including NULL and the string "identity", gives the identity. A "target"
// key takes precedence over both rotation keys, and a quaternion over Euler angles.
ZelTransform ZelTransform_makeFromJson(json_object *js)
{
	json_object *o = nullptr;
	if (!js || !json_object_is_type(js, json_type_object))
		return ZelTransform_makeIdentity();
	if (json_object_object_get_ex(js, "target", &o))
	{
		ZelPoint3d target = readPoint3(o);
		ZelPoint3d position = point3(0, 0, 0), up = point3(0, 1, 0);
		if (json_object_object_get_ex(js, "translation", &o))
			position = readPoint3(o);
		if (json_object_object_get_ex(js, "upDirection", &o))
			up = readPoint3(o);
		return ZelTransform_makeFromTarget(position, target, up);
	}
	ZelTransform t = ZelTransform_makeIdentity();
	if (json_object_object_get_ex(js, "quaternionRotation", &o))
		t = ZelTransform_makeQuaternion(
		    point3(0, 0, 0), point4(element(o, 0), element(o, 1), element(o, 2), element(o, 3)), point3(0, 0, 0));
	else if (json_object_object_get_ex(js, "eulerRotation", &o))
		t = ZelTransform_makeEuler(point3(0, 0, 0), readPoint3(o), point3(0, 0, 0));
	// Translation and scale can be filled in after the rotation because the stored matrix contains
	// neither.
	if (json_object_object_get_ex(js, "translation", &o))
		t.translation = readPoint3(o);
	if (json_object_object_get_ex(js, "scale", &o))
		t.scale = readPoint3(o);
	return t;
}

// Each path returns a fresh allocation, even for the fixed identity text, so the caller can always
// free the result.
char *ZelTransform_getSummary(ZelTransform t)
{
	if (isIdentity(t))
		return strdup("Identity transform (no change)");
	if (t.type == ZelTransformTypeTargeted)
		return ZelText_format(
		    "<div>Position (%g, %g, %g)</div><div>Target (%g, %g, %g)</div><div>Up (%g, %g, %g)</div>",
		    (double)t.translation.x, (double)t.translation.y, (double)t.translation.z, (double)t.target.x,
		    (double)t.target.y, (double)t.target.z, (double)t.upDirection.x, (double)t.upDirection.y,
		    (double)t.upDirection.z);
	char *rotation;
	if (t.type == ZelTransformTypeQuaternion)
		rotation = ZelText_format("(%g, %g, %g, %g) Quaternion", (double)t.quaternion.x, (double)t.quaternion.y,
		                          (double)t.quaternion.z, (double)t.quaternion.w);
	else
	{
		// Angles are shown in degrees: π/2, about 1.5708, prints as roughly 90.
		const float degrees = 57.29578f;
		rotation = ZelText_format("(%g°, %g°, %g°) Euler", (double)(t.euler.x * degrees), (double)(t.euler.y * degrees),
		                          (double)(t.euler.z * degrees));
	}
	char *summary =
	    ZelText_format("<div>Translation (%g, %g, %g)</div><div>Rotation %s</div><div>Scale (%g, %g, %g)</div>",
	                   (double)t.translation.x, (double)t.translation.y, (double)t.translation.z, rotation,
	                   (double)t.scale.x, (double)t.scale.y, (double)t.scale.z);
	free(rotation);
	return summary;
}

ZEL_TYPE_STRING_FORMS(ZelTransform, ZelTransform)
