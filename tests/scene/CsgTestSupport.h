// Measuring solids in the solid-geometry tests: triangle models of boxes,
// their volume, bounds and the winding number of a point (about 1 inside a
// closed surface, 0 outside, T-junctions or not).
#pragma once

#include "ZelSceneObjectCsg.h"

#include <algorithm>
#include <cmath>

namespace csg_test
{
// An axis-aligned box of 12 outward-facing triangles (vertices shared per
// face), with its face normals and texture coordinates.
inline csg_model boxModel(csg_vector center, csg_vector size)
{
	csg_model model;
	// Per face: the normal axis and the two axes along the face (their cross
	// product is the axis); faces of the negative side swap the two.
	const int faces[6][3] = {{0, 1, 2}, {0, 1, 2}, {1, 2, 0}, {1, 2, 0}, {2, 0, 1}, {2, 0, 1}};
	const float signs[6] = {1, -1, 1, -1, 1, -1};
	for (int f = 0; f < 6; ++f)
	{
		int axis = faces[f][0];
		int u = f % 2 ? faces[f][2] : faces[f][1], v = f % 2 ? faces[f][1] : faces[f][2];
		auto base = (int)model.vertices.size();
		for (int corner = 0; corner < 4; ++corner)
		{
			float p[3] = {0, 0, 0}, n[3] = {0, 0, 0};
			p[axis] = signs[f] * 0.5f;
			p[u] = (corner & 1) ? 0.5f : -0.5f;
			p[v] = (corner & 2) ? 0.5f : -0.5f;
			n[axis] = signs[f];
			csg_vertex vertex;
			vertex.position = {center.x + p[0] * size.x, center.y + p[1] * size.y, center.z + p[2] * size.z};
			vertex.normal = {n[0], n[1], n[2]};
			vertex.textureCoordinate = {float(corner & 1), float((corner & 2) >> 1), 0};
			model.vertices.push_back(vertex);
		}
		model.indices.insert(model.indices.end(), {base, base + 1, base + 3, base, base + 3, base + 2});
	}
	return model;
}

inline double dotOf(const csg_vector &a, const csg_vector &b)
{
	return double(a.x) * b.x + double(a.y) * b.y + double(a.z) * b.z;
}

inline csg_vector crossOf(const csg_vector &a, const csg_vector &b)
{
	return {a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x};
}

inline csg_vector minus(const csg_vector &a, const csg_vector &b)
{
	return {a.x - b.x, a.y - b.y, a.z - b.z};
}

// Calls `triangle` with the three positions of each triangle.
template <typename F> void forEachTriangle(const csg_model &model, F triangle)
{
	for (size_t i = 0; i + 2 < model.indices.size(); i += 3)
		triangle(model.vertices[model.indices[i]].position, model.vertices[model.indices[i + 1]].position,
		         model.vertices[model.indices[i + 2]].position);
}

// The signed volume enclosed (negative for a surface turned inside out).
inline double volume(const csg_model &model)
{
	double sum = 0;
	forEachTriangle(model, [&](const csg_vector &a, const csg_vector &b, const csg_vector &c)
	                { sum += dotOf(a, crossOf(b, c)) / 6; });
	return sum;
}

// The sum of the solid angles the triangles cover seen from p, in turns.
inline double windingNumber(const csg_model &model, csg_vector p)
{
	double sum = 0;
	forEachTriangle(model,
	                [&](const csg_vector &a0, const csg_vector &b0, const csg_vector &c0)
	                {
		                csg_vector a = minus(a0, p), b = minus(b0, p), c = minus(c0, p);
		                double la = std::sqrt(dotOf(a, a)), lb = std::sqrt(dotOf(b, b)), lc = std::sqrt(dotOf(c, c));
		                double numerator = dotOf(a, crossOf(b, c));
		                double denominator = la * lb * lc + dotOf(a, b) * lc + dotOf(a, c) * lb + dotOf(b, c) * la;
		                sum += 2 * std::atan2(numerator, denominator);
	                });
	return sum / (4 * M_PI);
}

struct Bounds
{
	csg_vector minimum, maximum;
};

inline Bounds boundsOf(const csg_model &model)
{
	Bounds b{{1e9f, 1e9f, 1e9f}, {-1e9f, -1e9f, -1e9f}};
	for (const csg_vertex &v : model.vertices)
	{
		b.minimum = {std::min(b.minimum.x, v.position.x), std::min(b.minimum.y, v.position.y),
		             std::min(b.minimum.z, v.position.z)};
		b.maximum = {std::max(b.maximum.x, v.position.x), std::max(b.maximum.y, v.position.y),
		             std::max(b.maximum.z, v.position.z)};
	}
	return b;
}
} // namespace csg_test
