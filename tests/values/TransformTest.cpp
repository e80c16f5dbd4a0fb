/*
 * Checks 3D and 2D transforms: building them from Euler angles, quaternions, targets and matrices,
 * combining and inverting them, and writing them as JSON or a readable summary. Many tests go
 * round in a circle, turning a transform into a matrix, quaternion or text and back, and compare
 * the result with the start. Matrices are 16 floats with the images of the axes in consecutive
 * groups of four and the translation in entries 12 to 14. The random tests use fixed seeds and
 * tolerances suited to float arithmetic, while a tolerance of 0 demands exact values.
 */
#include "ZelTransform.h"
#include "ZelTransform2d.h"
#include "ZelTestSupport.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <random>
#include <string>

using zel_test::takeMalloc;

namespace
{

ZelPoint3d p3(float x, float y, float z)
{
	return ZelPoint3d_make(x, y, z);
}

// The scalar part w comes last, so the identity rotation is (0, 0, 0, 1).
ZelPoint4d p4(float x, float y, float z, float w)
{
	return {x, y, z, w};
}

::testing::AssertionResult near3(ZelPoint3d p, float x, float y, float z, float tolerance = 1e-5f)
{
	// The limits are inclusive, so a tolerance of 0 asks for equal values. A NaN fails, since its
	// comparisons are false.
	if (fabsf(p.x - x) <= tolerance && fabsf(p.y - y) <= tolerance && fabsf(p.z - z) <= tolerance)
		return ::testing::AssertionSuccess();
	return ::testing::AssertionFailure() << "(" << p.x << ", " << p.y << ", " << p.z << ")";
}

::testing::AssertionResult isIdentityMatrix(const float *m, float tolerance)
{
	// The diagonal of a 4 by 4 matrix lies at 0, 5, 10 and 15, the multiples of 5.
	for (int i = 0; i < 16; ++i)
		if (fabsf(m[i] - (i % 5 == 0 ? 1.f : 0.f)) > tolerance)
			return ::testing::AssertionFailure() << "entry " << i << " is " << m[i];
	return ::testing::AssertionSuccess();
}

// Angles of 0 and a scale of 1 leave only the shift.
ZelTransform translation(float x, float y, float z)
{
	return ZelTransform_makeEuler(p3(x, y, z), p3(0, 0, 0), p3(1, 1, 1));
}

// A transform of random translation (-10 to 10 on each axis), rotation (-3
// to 3 about each axis) and scale (0.2 to 5 on each axis).
ZelTransform randomTransform(std::mt19937 &random)
{
	// The scale stays above zero, so the matrix can be inverted and a decomposition can find the
	// same positive scale again. C++ does not fix the order in which the arguments below are
	// evaluated, so one seed may give other transforms with another compiler; tests must not count
	// on particular values.
	std::uniform_real_distribution<float> any(-10, 10), angle(-3, 3), scale(0.2f, 5);
	return ZelTransform_makeEuler(p3(any(random), any(random), any(random)),
	                              p3(angle(random), angle(random), angle(random)),
	                              p3(scale(random), scale(random), scale(random)));
}

} // namespace

TEST(Transform, IdentityAndEulerConventions)
{
	ZelTransform identity = ZelTransform_makeIdentity();
	float m[16];
	ZelTransform_getMatrix(identity, m);
	EXPECT_TRUE(isIdentityMatrix(m, 0));
	EXPECT_TRUE(near3(ZelTransform_getDirection(identity), 1, 0, 0));
	ZelPoint4d q = ZelTransform_getQuaternion(identity);
	EXPECT_EQ(q.x, 0);
	EXPECT_EQ(q.w, 1);

	// A quarter turn about z takes x onto y.
	ZelTransform t = ZelTransform_makeEuler(p3(0, 0, 0), p3(0, 0, M_PI / 2), p3(1, 1, 1));
	// The nine rotation entries are the images of the x, y and z axes, three numbers each. Entries
	// 0 to 2 show where x goes, and entries 3 to 5 show y going to -x.
	EXPECT_TRUE(near3(p3(t.rotation[0], t.rotation[1], t.rotation[2]), 0, 1, 0));
	EXPECT_TRUE(near3(p3(t.rotation[3], t.rotation[4], t.rotation[5]), -1, 0, 0));
	EXPECT_TRUE(near3(ZelTransform_getDirection(t), 0, 1, 0));
	// The order is x first, then y, then z, about fixed axes.
	ZelTransform xy = ZelTransform_makeEuler(p3(0, 0, 0), p3(M_PI / 2, M_PI / 2, 0), p3(1, 1, 1));
	// The turn about x takes y to z, and the turn about y then takes z to x. In the opposite order
	// y would stay put at first and end on z.
	EXPECT_TRUE(near3(ZelTransform_transform_ZelPoint3d(xy, p3(0, 1, 0)), 1, 0, 0));
}

TEST(Transform, EulerAndQuaternionAgree)
{
	std::mt19937 random(7);
	// Staying within 1.5, just short of π/2, keeps y away from the point where several sets of
	// angles describe one rotation, so the angles can be compared directly.
	std::uniform_real_distribution<float> angle(-1.5f, 1.5f);
	for (int i = 0; i < 200; ++i)
	{
		ZelPoint3d euler = p3(angle(random), angle(random), angle(random));
		ZelTransform e = ZelTransform_makeEuler(p3(0, 0, 0), euler, p3(1, 1, 1));
		ZelPoint4d q = ZelTransform_getQuaternion(e);
		ZelTransform fromQ = ZelTransform_makeQuaternion(p3(0, 0, 0), q, p3(1, 1, 1));
		for (int k = 0; k < 9; ++k)
			ASSERT_NEAR(e.rotation[k], fromQ.rotation[k], 2e-6) << i;
		// And back to the same angles (y within ±π/2).
		EXPECT_TRUE(near3(ZelTransform_getEuler(fromQ), euler.x, euler.y, euler.z, 1e-4f)) << i;
		// The decomposition finds the same rotation.
		float m[16];
		ZelTransform_getMatrix(e, m);
		ZelTransform d = ZelTransform_makeFromMatrix4x4(m);
		// Rebuilding from the quaternion tests that field itself and not merely the rotation
		// entries stored beside it.
		ZelTransform fromD = ZelTransform_makeQuaternion(p3(0, 0, 0), d.quaternion, p3(1, 1, 1));
		for (int k = 0; k < 9; ++k)
			ASSERT_NEAR(e.rotation[k], fromD.rotation[k], 2e-5) << i;
	}
	// An asin argument just past 1 gives π/2, not NaN.
	float h = (float)M_SQRT1_2;
	ZelTransform gimbal = ZelTransform_makeQuaternion(p3(0, 0, 0), p4(0, h, 0, h), p3(1, 1, 1));
	// Writing the field directly bypasses makeQuaternion, so exactly these numbers reach getEuler.
	// As a float 0.7071068 lies slightly above the root of one half, and twice its square is about
	// 1.0000001.
	gimbal.quaternion = p4(0, 0.7071068f, 0, 0.7071068f);
	ZelPoint3d e = ZelTransform_getEuler(gimbal);
	EXPECT_FALSE(std::isnan(e.y));
	// The arcsine is very steep near 1: an error of 6e-8 in its argument shifts the angle by about
	// 3.5e-4, which calls for the wide tolerance.
	EXPECT_NEAR(e.y, M_PI / 2, 1e-3);
}

TEST(Transform, InverseTimesMatrixIsIdentity)
{
	std::mt19937 random(11);
	for (int i = 0; i < 500; ++i)
	{
		ZelTransform t = randomTransform(random);
		float m[16], inverse[16], product[16];
		ZelTransform_getMatrix(t, m);
		ZelTransform_invertMatrix4x4(m, inverse);
		ZelTransform_multiplyMatrices4x4(m, inverse, product);
		ASSERT_TRUE(isIdentityMatrix(product, 2e-4f)) << i;
		// In place too.
		ZelTransform_invertMatrix4x4(m, m);
		// Exact equality holds only if the inversion has read what it needs before it overwrites
		// its input.
		for (int k = 0; k < 16; ++k)
			ASSERT_EQ(m[k], inverse[k]);
	}
	// The x axis is scaled to nothing, so no true inverse exists. The entries that would give x
	// are expected to be 0 and the rest finite, where a plain division by the scale would yield
	// infinity or NaN.
	float flat[16] = {0, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 1, 2, 3, 1};
	float inverse[16];
	ZelTransform_invertMatrix4x4(flat, inverse);
	EXPECT_EQ(inverse[0], 0);
	EXPECT_EQ(inverse[4], 0);
	EXPECT_EQ(inverse[8], 0);
	EXPECT_EQ(inverse[12], 0);
	for (float v : inverse)
		EXPECT_TRUE(std::isfinite(v));
}

TEST(Transform, MatrixRoundTrips)
{
	std::mt19937 random(3);
	for (int i = 0; i < 300; ++i)
	{
		ZelTransform t = randomTransform(random);
		float m[16], back[16];
		ZelTransform_getMatrix(t, m);
		ZelTransform d = ZelTransform_makeFromMatrix4x4(m);
		ZelTransform_getMatrix(d, back);
		// The tolerance grows with the entry, because float error is relative: about 1e-5 near 0
		// and 1.1e-4 for an entry of 10.
		for (int k = 0; k < 16; ++k)
			ASSERT_NEAR(back[k], m[k], 1e-5 * (1 + fabsf(m[k]))) << i << " entry " << k;
		EXPECT_TRUE(near3(d.scale, t.scale.x, t.scale.y, t.scale.z, 1e-5f));
		// The decomposed quaternion rebuilds the same rotation.
		ZelTransform q = ZelTransform_makeQuaternion(d.translation, d.quaternion, d.scale);
		float fromQuaternion[16];
		ZelTransform_getMatrix(q, fromQuaternion);
		for (int k = 0; k < 16; ++k)
			ASSERT_NEAR(fromQuaternion[k], m[k], 1e-4 * (1 + fabsf(m[k]))) << i << " entry " << k;
	}
}

TEST(Transform, ProductsAndCompositeOrder)
{
	ZelTransform shift = translation(1, 0, 0);
	ZelTransform twice = ZelTransform_makeEuler(p3(0, 0, 0), p3(0, 0, 0), p3(2, 2, 2));
	// The first argument is applied first. Shifting and then doubling takes 1 to 2 to 4, while
	// doubling and then shifting, on the next line, takes 1 to 2 to 3.
	EXPECT_TRUE(near3(ZelTransform_transform_ZelPoint3d(ZelTransform_composite(shift, twice), p3(1, 0, 0)), 4, 0, 0));
	EXPECT_TRUE(near3(ZelTransform_transform_ZelPoint3d(ZelTransform_composite(twice, shift), p3(1, 0, 0)), 3, 0, 0));
	// Both inputs were built from Euler angles, but the product is stored in quaternion form.
	EXPECT_EQ(ZelTransform_composite(shift, twice).type, ZelTransformTypeQuaternion);

	float a[16], b[16], out[16];
	ZelTransform_getMatrix(shift, a);
	ZelTransform_getMatrix(twice, b);
	// The matrix product takes its arguments in the same order as the composite: a acts first, so
	// the result is again 4.
	ZelTransform_multiplyMatrices4x4(a, b, out);
	EXPECT_TRUE(near3(ZelTransform_transformPoint(out, p3(1, 0, 0)), 4, 0, 0));
	// The output may be either input.
	float a2[16], b2[16];
	ZelTransform_copyMatrix4x4(a, a2);
	ZelTransform_copyMatrix4x4(b, b2);
	// Each call works on a copy that serves as both input and output, so a and b stay intact for
	// the other call. The arithmetic is the same as for out, hence the exact comparison.
	ZelTransform_multiplyMatrices4x4(a2, b, a2);
	ZelTransform_multiplyMatrices4x4(a, b2, b2);
	for (int k = 0; k < 16; ++k)
	{
		EXPECT_EQ(a2[k], out[k]) << k;
		EXPECT_EQ(b2[k], out[k]) << k;
	}
}

TEST(Transform, DecompositionAndRectangles)
{
	float identity[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
	ZelTransform t = ZelTransform_makeFromMatrix4x4(identity);
	EXPECT_EQ(t.type, ZelTransformTypeQuaternion);
	EXPECT_TRUE(near3(t.scale, 1, 1, 1, 0));
	EXPECT_EQ(t.quaternion.w, 1);
	EXPECT_EQ(t.quaternion.x, 0);
	// The scale is on the diagonal and the translation in the last group. With whole numbers and
	// no rotation the decomposition can be checked without a tolerance.
	float scaled[16] = {2, 0, 0, 0, 0, 3, 0, 0, 0, 0, 4, 0, 5, 6, 7, 1};
	t = ZelTransform_makeFromMatrix4x4(scaled);
	EXPECT_TRUE(near3(t.scale, 2, 3, 4, 0));
	EXPECT_TRUE(near3(t.translation, 5, 6, 7, 0));
	// The scale has to be divided out of the stored rotation, which leaves an identity with its
	// ones at 0, 4 and 8.
	for (int k = 0; k < 9; ++k)
		EXPECT_EQ(t.rotation[k], k % 4 == 0 ? 1 : 0);

	ZelRectangle r = ZelRectangle_make(1, 2, 4, 2);
	ZelRectangle same = ZelTransform_transformRectangle(identity, r);
	EXPECT_TRUE(ZelRectangle_areEqual(same, r));
	float turn[16];
	ZelTransform_getMatrix(ZelTransform_makeEuler(p3(0, 0, 0), p3(0, 0, M_PI / 2), p3(1, 1, 1)), turn);
	ZelRectangle turned = ZelTransform_transformRectangle(turn, r);
	// A quarter turn takes (x, y) to (-y, x). The centre (1, 2) moves to (-2, 1), and the size 4
	// by 2 becomes 2 by 4.
	EXPECT_NEAR(turned.size.x, 2, 1e-5);
	EXPECT_NEAR(turned.size.y, 4, 1e-5);
	EXPECT_NEAR(turned.center.x, -2, 1e-5);
	EXPECT_NEAR(turned.center.y, 1, 1e-5);
}

TEST(Transform, TargetsAndTwoDimensions)
{
	// Looking along -z with y upwards is the neutral pose, so the rotation is the identity.
	ZelTransform look = ZelTransform_makeFromTarget(p3(0, 0, 0), p3(0, 0, -1), p3(0, 1, 0));
	for (int k = 0; k < 9; ++k)
		EXPECT_NEAR(look.rotation[k], k % 4 == 0 ? 1 : 0, 1e-6);
	ZelTransform side = ZelTransform_makeFromTarget(p3(1, 2, 3), p3(2, 2, 3), p3(0, 1, 0));
	// The object's -z axis points at the target.
	EXPECT_TRUE(near3(p3(-side.rotation[6], -side.rotation[7], -side.rotation[8]), 1, 0, 0));
	// Its x axis (the direction) is a quarter turn about y from x.
	EXPECT_TRUE(near3(ZelTransform_getDirection(side), 0, 0, 1));
	ZelPoint3d euler = ZelTransform_getEuler(side);
	// With y at -π/2 the turns about x and z cannot be told apart, and the expected split has both
	// at 0. The arcsine is steep here too, hence the wide tolerance.
	EXPECT_TRUE(near3(euler, 0, -M_PI / 2, 0, 1e-3f));
	ZelPoint4d q = ZelTransform_getQuaternion(side);
	ZelTransform fromQ = ZelTransform_makeQuaternion(p3(0, 0, 0), q, p3(1, 1, 1));
	for (int k = 0; k < 9; ++k)
		EXPECT_NEAR(fromQ.rotation[k], side.rotation[k], 1e-6);

	// Unequal scales and a translation with different parts reveal a swap of x and y on the way
	// through three dimensions.
	ZelTransform2d t2 = ZelTransform2d_make(ZelPoint2d_make(3, 4), 0.5, ZelPoint2d_make(2, 5));
	ZelTransform t3 = ZelTransform_makeFrom2d(t2);
	ZelTransform2d back = ZelTransform_get2d(t3);
	EXPECT_FLOAT_EQ(back.translation.x, 3);
	EXPECT_FLOAT_EQ(back.translation.y, 4);
	EXPECT_NEAR(back.rotation, 0.5, 1e-7);
	EXPECT_FLOAT_EQ(back.scale.y, 5);
}

TEST(Transform, BillboardMatrix)
{
	float m[16];
	ZelTransform_getBillboardMatrix(3, 2, 1, false, 0, 0, 10, 5, 1, ZelPoint2d_make(-0.5, -0.5), m);
	// With 3, 2 and 10 the scales agree with 2 · 3 / 10 = 0.6 and 2 · 2 / 10 = 0.4.
	EXPECT_FLOAT_EQ(m[0], 0.6f);
	EXPECT_FLOAT_EQ(m[5], 0.4f);
	EXPECT_FLOAT_EQ(m[12], 0.1f);
	EXPECT_FLOAT_EQ(m[13], -0.1f);
	ZelTransform_getBillboardMatrix(3, 2, 1, false, 0.33, 0.21, 10, 6, 1, ZelPoint2d_make(-0.5, -0.5), m);
	// The requested position 0.33, 0.21 is not used as given but moved to 0.3, 0.2.
	EXPECT_FLOAT_EQ(m[12], 0.3f);
	EXPECT_FLOAT_EQ(m[13], 0.2f);
	ZelTransform_getBillboardMatrix(3, 2, 1, false, 0.33, 0.21, 0, 6, 1, ZelPoint2d_make(-0.5, -0.5), m);
	// A size of 0 gives zero scales instead of a division by zero, and the position then passes
	// through unchanged.
	EXPECT_EQ(m[0], 0);
	EXPECT_EQ(m[5], 0);
	EXPECT_FLOAT_EQ(m[12], 0.33f);
	EXPECT_FLOAT_EQ(m[13], 0.21f);
	ZelTransform_getBillboardMatrix(101, 10, 2, true, 0, 0, 200, 100, 1, ZelPoint2d_make(0, 0), m);
	// 101 / 2 is 50.5, but the result matches 50 whole units: 2 · 50 / 200 = 0.5. Without dropping
	// the half it would be 0.505.
	EXPECT_FLOAT_EQ(m[0], 100.f / 200);
	// An image that scales to no width keeps a finite height scale.
	ZelTransform_getBillboardMatrix(1, 10, 4, true, 0, 0, 200, 100, 1, ZelPoint2d_make(0, 0), m);
	EXPECT_EQ(m[0], 0);
	EXPECT_TRUE(std::isfinite(m[5]));
	// 1 / 4 leaves no whole unit of width, while 10 / 4 = 2.5 leaves 2 of height, giving 2 · 2 /
	// 200 = 0.02. A height worked out through a ratio to the zero width would not be finite.
	EXPECT_FLOAT_EQ(m[5], 2.f * 2 / 200);
}

TEST(Transform, JsonForms)
{
	// Deviations of a millionth still count as identity, and so does the quaternion (0, 0, 0, -1),
	// which is the same rotation as (0, 0, 0, 1). In the longer forms a tiny 1e-8 is written as
	// 0.0. The type decides which fields appear, and the targeted form has no scale.
	struct
	{
		ZelTransform t;
		const char *json;
	} cases[] = {
	    {ZelTransform_makeIdentity(), "\"identity\""},
	    {ZelTransform_makeEuler(p3(0.000001f, 0, 0), p3(0, 0, 0.000001f), p3(1.000001f, 1, 1)), "\"identity\""},
	    {ZelTransform_makeQuaternion(p3(0, 0, 0), p4(0, 0, 0, -1), p3(1, 1, 1)), "\"identity\""},
	    {ZelTransform_makeEuler(p3(1e-8f, 2, 3), p3(0, 0, 1), p3(1, 1, 1)),
	     "{\"translation\":[0.0,2.0,3.0],\"eulerRotation\":[0.0,0.0,1.0],\"scale\":[1.0,1.0,1.0]}"},
	    {ZelTransform_makeQuaternion(p3(1, 0, 0), p4(0, 0, 1, 0), p3(1, 2, 1)),
	     "{\"translation\":[1.0,0.0,0.0],\"quaternionRotation\":[0.0,0.0,1.0,0.0],\"scale\":[1.0,2.0,1.0]}"},
	    {ZelTransform_makeFromTarget(p3(0, 0, 5), p3(1, 0, 0), p3(0, 1, 0)),
	     "{\"translation\":[0.0,0.0,5.0],\"target\":[1.0,0.0,0.0],\"upDirection\":[0.0,1.0,0.0]}"},
	    // A targeted transform keeps its target even when its rotation is neutral.
	    {ZelTransform_makeFromTarget(p3(0, 0, 0), p3(0, 0, -1), p3(0, 1, 0)),
	     "{\"translation\":[0.0,0.0,0.0],\"target\":[0.0,0.0,-1.0],\"upDirection\":[0.0,1.0,0.0]}"},
	};
	for (auto &c : cases)
		EXPECT_EQ(takeMalloc(ZelTransform_getString(c.t)), c.json);

	// Reading.
	ZelTransform t = ZelTransform_makeFromString("{\"eulerRotation\": [0, 0, 1]}");
	EXPECT_EQ(t.type, ZelTransformTypeEuler);
	// What a missing scale means depends on the form: with Euler angles it reads as 0, whereas a
	// translation alone or a target, as below, gives 1.
	EXPECT_TRUE(near3(t.scale, 0, 0, 0, 0));
	t = ZelTransform_makeFromString("{\"translation\": [1, 2, 3]}");
	EXPECT_TRUE(near3(t.scale, 1, 1, 1, 0));
	EXPECT_TRUE(near3(t.translation, 1, 2, 3, 0));
	EXPECT_EQ(t.rotation[0], 1);
	t = ZelTransform_makeFromString("{\"target\": [0, 0, -1]}");
	EXPECT_EQ(t.type, ZelTransformTypeTargeted);
	EXPECT_TRUE(near3(t.scale, 1, 1, 1, 0));
	EXPECT_TRUE(near3(t.upDirection, 0, 1, 0, 0));
	for (int k = 0; k < 9; ++k)
		EXPECT_NEAR(t.rotation[k], k % 4 == 0 ? 1 : 0, 1e-6);
	EXPECT_EQ(takeMalloc(ZelTransform_getSummary(t)),
	          "<div>Position (0, 0, 0)</div><div>Target (0, 0, -1)</div><div>Up (0, 1, 0)</div>");
	t = ZelTransform_makeFromString("{\"target\": [0, 0, -1], \"translation\": [0, 0, 1], \"scale\": [2, 2, 2]}");
	// A targeted transform has no scale of its own, so the one in the text is ignored.
	EXPECT_TRUE(near3(t.scale, 1, 1, 1, 0));
	t = ZelTransform_makeFromString("{\"quaternionRotation\": [0, 0, 2, 0], \"scale\": [1, 1, 1]}");
	EXPECT_EQ(t.type, ZelTransformTypeQuaternion);
	// The quaternion is brought to length 1 when read, so 2 becomes 1. The result is a half turn
	// about z, which takes x to -x.
	EXPECT_EQ(t.quaternion.z, 1);
	EXPECT_TRUE(near3(ZelTransform_transform_ZelPoint3d(t, p3(1, 0, 0)), -1, 0, 0));
	for (const char *identityText : {"not json", "\"identity\"", "5", "null", "{\"scale\": 3}"})
	{
		t = ZelTransform_makeFromString(identityText);
		float m[16];
		ZelTransform_getMatrix(t, m);
		// This text is a valid object whose scale is not a list, so the scale reads as 0. The
		// other texts are no object at all and give the identity.
		if (std::string(identityText) == "{\"scale\": 3}")
			EXPECT_TRUE(near3(t.scale, 0, 0, 0, 0));
		else
			EXPECT_TRUE(isIdentityMatrix(m, 0)) << identityText;
	}

	// Round trips of transforms that lose nothing.
	ZelTransform values[] = {ZelTransform_makeEuler(p3(1, -2, 3.5f), p3(0.1f, 0.2f, 0.3f), p3(1, 2, 3)),
	                         ZelTransform_makeQuaternion(p3(0, 1, 0), p4(0.1f, 0.2f, 0.3f, 0.9f), p3(2, 2, 2))};
	// Translation and scale must come back exactly. The rotation gets a small tolerance because it
	// is computed anew from the angles or from the quaternion, whose length here is not 1.
	for (ZelTransform v : values)
	{
		char *s = ZelTransform_getString(v);
		ZelTransform back = ZelTransform_makeFromString(s);
		EXPECT_EQ(back.type, v.type) << s;
		for (int k = 0; k < 9; ++k)
			EXPECT_NEAR(back.rotation[k], v.rotation[k], 1e-6) << s;
		EXPECT_TRUE(near3(back.translation, v.translation.x, v.translation.y, v.translation.z, 0)) << s;
		EXPECT_TRUE(near3(back.scale, v.scale.x, v.scale.y, v.scale.z, 0)) << s;
		free(s);
	}
}

TEST(Transform, Summaries)
{
	EXPECT_EQ(takeMalloc(ZelTransform_getSummary(ZelTransform_makeIdentity())), "Identity transform (no change)");
	// The summary shows Euler angles in degrees, so π/2 appears as 90, while the JSON form keeps
	// radians. A quaternion is shown as its four plain numbers.
	EXPECT_EQ(takeMalloc(ZelTransform_getSummary(ZelTransform_makeEuler(p3(1, 2, 3), p3(0, 0, M_PI / 2), p3(1, 1, 2)))),
	          "<div>Translation (1, 2, 3)</div><div>Rotation (0\u00b0, 0\u00b0, 90\u00b0) Euler</div><div>Scale (1, 1, "
	          "2)</div>");
	EXPECT_EQ(
	    takeMalloc(ZelTransform_getSummary(ZelTransform_makeQuaternion(p3(0, 0, 0), p4(0, 0, 1, 0), p3(1, 1, 1)))),
	    "<div>Translation (0, 0, 0)</div><div>Rotation (0, 0, 1, 0) Quaternion</div><div>Scale (1, 1, 1)</div>");
	EXPECT_EQ(takeMalloc(ZelTransform_getSummary(ZelTransform_makeFromTarget(p3(0, 0, 5), p3(1, 0, 0), p3(0, 1, 0)))),
	          "<div>Position (0, 0, 5)</div><div>Target (1, 0, 0)</div><div>Up (0, 1, 0)</div>");
}

TEST(Transform2d, FormsAndMapping)
{
	ZelTransform2d identity = ZelTransform2d_makeIdentity();
	EXPECT_EQ(takeMalloc(ZelTransform2d_getString(identity)), "\"identity\"");
	EXPECT_EQ(takeMalloc(ZelTransform2d_getSummary(identity)), "identity transform (no change)");
	// Small deviations are treated as in three dimensions: a millionth in translation, rotation or
	// scale is still written as the identity.
	ZelTransform2d nearly = ZelTransform2d_make(ZelPoint2d_make(0.000001f, 0), 0.000001, ZelPoint2d_make(1.000001f, 1));
	EXPECT_EQ(takeMalloc(ZelTransform2d_getString(nearly)), "\"identity\"");
	ZelTransform2d turned = ZelTransform2d_make(ZelPoint2d_make(0, 0), 1, ZelPoint2d_make(1, 1));
	EXPECT_EQ(takeMalloc(ZelTransform2d_getString(turned)),
	          "{\"translation\":[0.0,0.0],\"rotation\":1.0,\"scale\":[1.0,1.0]}");
	// One radian is 57.2958 degrees; the JSON above keeps the 1.0.
	EXPECT_EQ(takeMalloc(ZelTransform2d_getSummary(turned)),
	          "<div>translation (0, 0)</div><div>rotation 57.2958\u00b0</div><div>scale (1, 1)</div>");

	// A point is scaled, then turned, then shifted. (1, 0) goes to (2, 0), (0, 2) and finally (1,
	// 4); (0, 1) goes to (0, 3), (-3, 0) and finally (-2, 2). Another order would give other
	// numbers.
	ZelTransform2d t = ZelTransform2d_make(ZelPoint2d_make(1, 2), M_PI / 2, ZelPoint2d_make(2, 3));
	ZelPoint2d a = ZelTransform2d_transform_ZelPoint2d(t, ZelPoint2d_make(1, 0));
	EXPECT_NEAR(a.x, 1, 1e-6);
	EXPECT_NEAR(a.y, 4, 1e-6);
	ZelPoint2d b = ZelTransform2d_transform_ZelPoint2d(t, ZelPoint2d_make(0, 1));
	EXPECT_NEAR(b.x, -2, 1e-6);
	EXPECT_NEAR(b.y, 2, 1e-6);
	// A 2D transform leaves the third coordinate as it is.
	EXPECT_EQ(ZelTransform2d_transform_ZelPoint3d(t, p3(0, 1, 7)).z, 7);

	// Fields missing from the object take their identity values, so the scale here is 1 and not 0.
	ZelTransform2d r = ZelTransform2d_makeFromString("{\"rotation\": 0.5}");
	EXPECT_EQ(r.rotation, 0.5);
	EXPECT_EQ(r.scale.x, 1);
	EXPECT_EQ(r.translation.x, 0);
	r = ZelTransform2d_makeFromString("{\"scale\": [2]}");
	EXPECT_EQ(r.scale.x, 2);
	// A field that is present but incomplete is not filled from the identity: the missing second
	// number reads as 0, and so does a scale that is not a list.
	EXPECT_EQ(r.scale.y, 0);
	r = ZelTransform2d_makeFromString("{\"scale\": 2}");
	EXPECT_EQ(r.scale.x, 0);
	r = ZelTransform2d_makeFromString("garbage");
	EXPECT_EQ(r.scale.x, 1);
	char *s = ZelTransform2d_getString(t);
	ZelTransform2d back = ZelTransform2d_makeFromString(s);
	// Exact equality for π/2 requires the text to carry enough digits to restore the number.
	EXPECT_EQ(back.rotation, t.rotation);
	EXPECT_EQ(back.scale.y, 3);
	EXPECT_EQ(back.translation.y, 2);
	free(s);
	nearly = ZelTransform2d_makeFromString("\"identity\"");
	EXPECT_EQ(nearly.scale.x, 1);
}
