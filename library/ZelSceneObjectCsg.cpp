// Constructive solid geometry over BSP trees of convex polygons (see the
// header). Every walk over a tree keeps its pending nodes in a first-in,
// first-out list; nothing here recurses.
#include "ZelSceneObjectCsg.h"

#include "ZelDispatch.h"
#include "ZelList_ZelSceneObject.h"
#include "ZelSceneObject.h"
#include "ZelTypeCommon.h"

#include <algorithm>
#include <cmath>
#include <utility>

// Combines solids by clipping their surfaces against each other. A scene object becomes an indexed
// triangle model, then separate polygons, then a tree; the node operations clip clones of two
// trees and gather what remains, which returns through a model to a new mesh object. Both
// inserting and clipping rest on csg_splitPolygon, which sorts polygons by the side of a plane
// they lie on. The front of a face's plane counts as outside the solid, so the winding of the
// input triangles decides what is inside.
ZEL_MODULE_DETAILS(ZelSceneObjectCsg, "{\"title\":\"Constructive Solid Geometry\"}")

namespace
{
// The values work as bits: or-ing the classes of a polygon's vertices gives the class of the
// polygon. Front and back together give 1 | 2 = 3, spanning, while a coplanar vertex adds 0 and
// changes nothing.
enum : int
{
	coplanar = 0,
	frontSide = 1,
	backSide = 2,
	spanning = 3,
};

csg_vector operator+(const csg_vector &a, const csg_vector &b)
{
	return {a.x + b.x, a.y + b.y, a.z + b.z};
}

csg_vector operator-(const csg_vector &a, const csg_vector &b)
{
	return {a.x - b.x, a.y - b.y, a.z - b.z};
}

csg_vector operator*(const csg_vector &a, float t)
{
	return {a.x * t, a.y * t, a.z * t};
}

csg_vector negated(const csg_vector &a)
{
	return {-a.x, -a.y, -a.z};
}

float dot(const csg_vector &a, const csg_vector &b)
{
	return a.x * b.x + a.y * b.y + a.z * b.z;
}

csg_vector cross(const csg_vector &a, const csg_vector &b)
{
	return {a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x};
}

csg_vector lerp(const csg_vector &a, const csg_vector &b, float t)
{
	return a + (b - a) * t;
}

// The normal is not scaled back to unit length: halfway between (1, 0, 0) and (0, 1, 0) it is
// (0.5, 0.5, 0).
csg_vertex lerp(const csg_vertex &a, const csg_vertex &b, float t)
{
	return {lerp(a.position, b.position, t), lerp(a.normal, b.normal, t),
	        lerp(a.textureCoordinate, b.textureCoordinate, t)};
}

// Runs `visit` on the node and every node below it, breadth first.
template <typename Node, typename Visit> void forEachNode(Node *root, Visit visit)
{
	std::deque<Node *> work{root};
	while (!work.empty())
	{
		Node *node = work.front();
		work.pop_front();
		// The children are read only after the visit, so a visit may swap them, as invert does,
		// but must not delete the node.
		visit(node);
		if (node->front)
			work.push_back(node->front);
		if (node->back)
			work.push_back(node->back);
	}
}
} // namespace

// --- planes and polygons

bool csg_plane::ok() const
{
	return std::sqrt(dot(normal, normal)) > 0;
}

// Negating both sides of normal · p = w keeps the same points and exchanges front and back.
void csg_plane::flip()
{
	normal = negated(normal);
	w = -w;
}

csg_plane csg_plane::fromPoints(const csg_vector &a, const csg_vector &b, const csg_vector &c)
{
	csg_vector n = cross(b - a, c - a);
	// Unit length makes dot(normal, p) - w a true distance, which the epsilon tests rely on.
	// Points on one line have a zero cross product, which the scaling turns into NaN, and ok()
	// rejects that. For (0, 0, 0), (1, 0, 0), (0, 1, 0) the plane is normal (0, 0, 1), w 0.
	n = n * (1 / std::sqrt(dot(n, n)));
	return {n, dot(n, a)};
}

csg_polygon::csg_polygon(std::vector<csg_vertex> list) : vertices(std::move(list))
{
	// Reads the member, not the parameter, which has been moved from by now.
	plane = csg_plane::fromPoints(vertices[0].position, vertices[1].position, vertices[2].position);
}

void csg_polygon::flip()
{
	// Reversing the order keeps the winding in step with the turned plane: fromPoints on the
	// reversed vertices would also give the opposite normal.
	std::reverse(vertices.begin(), vertices.end());
	for (csg_vertex &v : vertices)
		v.normal = negated(v.normal);
	plane.flip();
}

void csg_splitPolygon(const csg_plane &plane, const csg_polygon &polygon, std::vector<csg_polygon> &coplanarFront,
                      std::vector<csg_polygon> &coplanarBack, std::vector<csg_polygon> &front,
                      std::vector<csg_polygon> &back, float epsilon)
{
	int polygonType = coplanar;
	std::vector<int> types;
	types.reserve(polygon.vertices.size());
	for (const csg_vertex &v : polygon.vertices)
	{
		// The signed distance from the plane, positive in front. Vertices within epsilon on either
		// side count as lying on it, so a larger epsilon cuts fewer polygons.
		float t = dot(plane.normal, v.position) - plane.w;
		// A NaN distance counts as coplanar.
		int type = t < -epsilon ? backSide : t > epsilon ? frontSide : coplanar;
		polygonType |= type;
		types.push_back(type);
	}
	switch (polygonType)
	{
	// A polygon in the plane goes by its facing: the same way as the plane to coplanarFront,
	// otherwise to coplanarBack. Callers choose what that means by the lists they pass.
	case coplanar:
		(dot(plane.normal, polygon.plane.normal) > 0 ? coplanarFront : coplanarBack).push_back(polygon);
		return;
	case frontSide:
		front.push_back(polygon);
		return;
	case backSide:
		back.push_back(polygon);
		return;
	}
	// Only spanning polygons get here. Walking the edges in order keeps the winding in both
	// pieces. A triangle with distances 1, 1, -1 gives a front piece of four vertices (two old,
	// two cut points) and a back piece of three.
	std::vector<csg_vertex> f, b;
	size_t n = polygon.vertices.size();
	for (size_t i = 0; i < n; ++i)
	{
		size_t j = (i + 1) % n;
		int ti = types[i], tj = types[j];
		const csg_vertex &vi = polygon.vertices[i], &vj = polygon.vertices[j];
		// A coplanar vertex passes both tests and joins both pieces, so an edge that ends on the
		// plane needs no cut point.
		if (ti != backSide)
			f.push_back(vi);
		if (ti != frontSide)
			b.push_back(vi);
		if ((ti | tj) == spanning)
		{
			// The ends lie on opposite sides, so the divisor is not zero. For the plane z = 0 and
			// ends at z = 1 and z = -3, t = (0 - 1) / -4 = 0.25, and the cut point has z = 0.
			float t = (plane.w - dot(plane.normal, vi.position)) / dot(plane.normal, vj.position - vi.position);
			csg_vertex v = lerp(vi, vj, t);
			f.push_back(v);
			b.push_back(v);
		}
	}
	if (f.size() >= 3)
		front.emplace_back(std::move(f));
	if (b.size() >= 3)
		back.emplace_back(std::move(b));
}

// --- BSP trees

csg_node::csg_node(std::vector<csg_polygon> list, float epsilon)
{
	build(std::move(list), epsilon);
}

csg_node::~csg_node()
{
	// Detach every descendant first, so that each is destroyed without
	// children of its own.
	std::vector<csg_node *> descendants;
	// The list must be complete before any link is cleared, because the walk follows those links.
	// This node is left out, as it is already being destroyed.
	forEachNode(this,
	            [this, &descendants](csg_node *node)
	            {
		            if (node != this)
			            descendants.push_back(node);
	            });
	for (csg_node *node : descendants)
		node->front = node->back = nullptr;
	front = back = nullptr;
	for (csg_node *node : descendants)
		delete node;
}

void csg_node::build(std::vector<csg_polygon> list, float epsilon)
{
	// The loop below takes the first polygon of each list, so an empty one must never be queued;
	// the checks on frontList and backList keep the same rule.
	if (list.empty())
		return;
	std::deque<std::pair<csg_node *, std::vector<csg_polygon>>> work;
	work.emplace_back(this, std::move(list));
	while (!work.empty())
	{
		auto [node, polygons] = std::move(work.front());
		work.pop_front();
		// A new node takes the plane of its first polygon, so the list's order shapes the tree,
		// and nothing balances it. For a cube each face has all others behind it, so its 12
		// triangles form a chain of six nodes linked by back.
		if (!node->plane.ok())
			node->plane = polygons.front().plane;
		std::vector<csg_polygon> frontList, backList;
		// Both coplanar lists are the node's own: a node keeps polygons of either facing, and each
		// polygon's plane records which.
		for (const csg_polygon &polygon : polygons)
			csg_splitPolygon(node->plane, polygon, node->polygons, node->polygons, frontList, backList, epsilon);
		if (!frontList.empty())
		{
			if (!node->front)
				node->front = new csg_node;
			work.emplace_back(node->front, std::move(frontList));
		}
		if (!backList.empty())
		{
			if (!node->back)
				node->back = new csg_node;
			work.emplace_back(node->back, std::move(backList));
		}
	}
}

void csg_node::invert()
{
	forEachNode(this,
	            [](csg_node *node)
	            {
		            for (csg_polygon &polygon : node->polygons)
			            polygon.flip();
		            node->plane.flip();
		            // With the plane turned round, what lay in front now lies behind, so the
		            // subtrees change places. A second invert restores the tree.
		            std::swap(node->front, node->back);
	            });
}

std::vector<csg_polygon> csg_node::clipPolygons(const std::vector<csg_polygon> &list, float epsilon) const
{
	std::vector<csg_polygon> result;
	std::deque<std::pair<const csg_node *, std::vector<csg_polygon>>> work;
	work.emplace_back(this, list);
	while (!work.empty())
	{
		auto [node, polygons] = std::move(work.front());
		work.pop_front();
		if (polygons.empty())
			continue; // nothing left to clip further down
		// Without a usable plane there are no sides to tell apart, so the polygons pass through
		// unclipped. A tree built from no polygons is such a case.
		if (!node->plane.ok())
		{
			result.insert(result.end(), polygons.begin(), polygons.end());
			continue;
		}
		std::vector<csg_polygon> frontList, backList;
		// Coplanar polygons are sorted with the rest: one facing the same way as the plane counts
		// as in front, one facing the other way as behind. The union and intersection depend on
		// this to remove doubled faces.
		for (const csg_polygon &polygon : polygons)
			csg_splitPolygon(node->plane, polygon, frontList, backList, frontList, backList, epsilon);
		if (node->front)
			work.emplace_back(node->front, std::move(frontList));
		else
			result.insert(result.end(), frontList.begin(), frontList.end());
		// No child in front means open space, so those pieces were kept above. No child behind
		// means the inside of the solid, so backList is simply dropped; this is where clipping
		// removes anything.
		if (node->back)
			work.emplace_back(node->back, std::move(backList));
	}
	return result;
}

void csg_node::clipTo(const csg_node &other, float epsilon)
{
	// Only the polygon lists change. The planes and links stay even where a list becomes empty, so
	// a clipped tree still divides space as before and can go on clipping others.
	forEachNode(this, [&](csg_node *node) { node->polygons = other.clipPolygons(node->polygons, epsilon); });
}

std::vector<csg_polygon> csg_node::allPolygons() const
{
	std::vector<csg_polygon> result;
	forEachNode(this, [&result](const csg_node *node)
	            { result.insert(result.end(), node->polygons.begin(), node->polygons.end()); });
	return result;
}

std::unique_ptr<csg_node> csg_node::clone() const
{
	auto root = std::make_unique<csg_node>();
	std::deque<std::pair<const csg_node *, csg_node *>> work;
	work.emplace_back(this, root.get());
	while (!work.empty())
	{
		auto [source, copy] = work.front();
		work.pop_front();
		copy->polygons = source->polygons;
		copy->plane = source->plane;
		if (source->front)
		{
			// Each new child is linked to its parent before it is queued, so the root owns the
			// whole copy at every step.
			copy->front = new csg_node;
			work.emplace_back(source->front, copy->front);
		}
		if (source->back)
		{
			copy->back = new csg_node;
			work.emplace_back(source->back, copy->back);
		}
	}
	return root;
}

namespace
{
// The union's steps on trees of their own: what of each lies inside the other
// goes (b's coplanar faces too, so they are not kept twice), and b's rest joins
// a. The difference is these steps with a turned inside out before and after.
void joinInto(csg_node &a1, csg_node &b1, float epsilon)
{
	a1.clipTo(b1, epsilon);
	// Clipping a1 first does no harm here, since its planes are intact.
	b1.clipTo(a1, epsilon);
	// A face of b coplanar with one of a's and facing the same way survived the clip above as in
	// front. Turned round, it counts as behind and can be dropped; the second invert restores the
	// facing of what is left.
	b1.invert();
	b1.clipTo(a1, epsilon);
	b1.invert();
	a1.build(b1.allPolygons(), epsilon);
}
} // namespace

std::unique_ptr<csg_node> csg_union(const csg_node &a, const csg_node &b, float epsilon)
{
	auto a1 = a.clone(), b1 = b.clone();
	joinInto(*a1, *b1, epsilon);
	// The joined tree still has planes whose polygons were clipped away. Building afresh takes
	// planes only from the surviving polygons.
	return std::make_unique<csg_node>(a1->allPolygons(), epsilon);
}

std::unique_ptr<csg_node> csg_intersect(const csg_node &a, const csg_node &b, float epsilon)
{
	auto a1 = a.clone(), b1 = b.clone();
	// The intersection is the complement of the union of both complements. With a inverted, its
	// inside is all that lies outside a, so clipping b to it leaves the parts of b within a.
	a1->invert();
	b1->clipTo(*a1, epsilon);
	b1->invert();
	a1->clipTo(*b1, epsilon);
	// The first clip of b dealt with coplanar faces that face as a's do; now that b is turned
	// round, this one deals with those facing the opposite way.
	b1->clipTo(*a1, epsilon);
	a1->build(b1->allPolygons(), epsilon);
	a1->invert();
	return std::make_unique<csg_node>(a1->allPolygons(), epsilon);
}

std::unique_ptr<csg_node> csg_subtract(const csg_node &a, const csg_node &b, float epsilon)
{
	auto a1 = a.clone(), b1 = b.clone();
	// a minus b is the complement of (complement of a, joined with b). Along x, with a from 0 to 2
	// and a b from 1 to 3 that covers a's cross-section, b's face at 1 survives, and the last
	// invert turns it to close the result, 0 to 1.
	a1->invert();
	joinInto(*a1, *b1, epsilon);
	a1->invert();
	return std::make_unique<csg_node>(a1->allPolygons(), epsilon);
}

// --- models

std::vector<csg_polygon> csg_modelToPolygons(const csg_model &model)
{
	std::vector<csg_polygon> polygons;
	auto count = (int)model.vertices.size();
	// Adding 2 to i, rather than subtracting from the size, keeps an empty index list from
	// wrapping round. One or two leftover indices are ignored.
	for (size_t i = 0; i + 2 < model.indices.size(); i += 3)
	{
		int a = model.indices[i], b = model.indices[i + 1], c = model.indices[i + 2];
		if (a < 0 || b < 0 || c < 0 || a >= count || b >= count || c >= count)
			continue;
		polygons.emplace_back(std::vector<csg_vertex>{model.vertices[a], model.vertices[b], model.vertices[c]});
	}
	return polygons;
}

csg_model csg_operation(const csg_model &a, const csg_model &b, csg_nodeOperation operation, float epsilon)
{
	// Declared outside the block so that both trees are freed before the output model grows;
	// allPolygons returns copies, which outlive the operation's tree.
	std::vector<csg_polygon> polygons;
	{
		csg_node treeA(csg_modelToPolygons(a), epsilon);
		csg_node treeB(csg_modelToPolygons(b), epsilon);
		polygons = operation(treeA, treeB, epsilon)->allPolygons();
	}
	csg_model model;
	// Fans out from vertex 0, which is valid because the polygons are convex: n vertices give n -
	// 2 triangles, so a quad becomes (0, 1, 2) and (0, 2, 3).
	for (const csg_polygon &polygon : polygons)
		for (size_t j = 2; j < polygon.vertices.size(); ++j)
		{
			auto p = (int)model.vertices.size();
			model.vertices.push_back(polygon.vertices[0]);
			model.vertices.push_back(polygon.vertices[j - 1]);
			model.vertices.push_back(polygon.vertices[j]);
			model.indices.insert(model.indices.end(), {p, p + 1, p + 2});
		}
	return model;
}

csg_model csg_modelUnion(const csg_model &a, const csg_model &b, float epsilon)
{
	return csg_operation(a, b, csg_union, epsilon);
}

csg_model csg_modelIntersection(const csg_model &a, const csg_model &b, float epsilon)
{
	return csg_operation(a, b, csg_intersect, epsilon);
}

csg_model csg_modelDifference(const csg_model &a, const csg_model &b, float epsilon)
{
	return csg_operation(a, b, csg_subtract, epsilon);
}

float convertQualityToEpsilon(double quality)
{
	// NaN fails both comparisons and ends at exponent 0. Quality 0.5 gives 10^-2.5, about 0.0032.
	double exponent = quality >= 1 ? -5 : quality > 0 ? -5 * quality : 0;
	return (float)pow(10, exponent);
}

// --- scene objects

csg_model ZelSceneObject_getCsgModel(ZelSceneObject object)
{
	csg_model model;
	if (!object)
		return model;
	ZelSceneObject flat = ZelSceneObject_flatten(object);
	// Holds the flattened object while its buffers are read; the release at the end balances this.
	ZelSceneObject_retain(flat);
	ZelMesh mesh = ZelSceneObject_getMesh(flat);
	// Only a tree of nothing but triangles makes a solid.
	if (flat && ZelSceneObject_getType(flat) == ZelSceneObjectSubType_Mesh &&
	    ZelMesh_getElementAssemblyMethod(mesh) == ZelMesh_IndividualTriangles)
	{
		unsigned int vertexCount = 0, elementCount = 0;
		float *positions = nullptr, *normals = nullptr, *textureCoordinates = nullptr;
		unsigned int *elements = nullptr;
		ZelMesh_getCPUBuffers(mesh, &vertexCount, &positions, &normals, &textureCoordinates, nullptr, &elementCount,
		                      &elements);
		// The new vertices start as zeros, so normals or texture coordinates the mesh lacks stay
		// zero.
		model.vertices.resize(vertexCount);
		for (unsigned int i = 0; i < vertexCount && positions; ++i)
		{
			csg_vertex &v = model.vertices[i];
			v.position = {positions[3 * i], positions[3 * i + 1], positions[3 * i + 2]};
			if (normals)
				v.normal = {normals[3 * i], normals[3 * i + 1], normals[3 * i + 2]};
			if (textureCoordinates)
				v.textureCoordinate = {textureCoordinates[2 * i], textureCoordinates[2 * i + 1], 0};
		}
		if (elements)
			model.indices.assign(elements, elements + elementCount);
	}
	// The model holds copies by now, with no pointer into the mesh's buffers.
	ZelSceneObject_release(flat);
	return model;
}

ZelSceneObject ZelSceneObject_makeFromCsgModel(const csg_model &model)
{
	auto vertexCount = (unsigned int)model.vertices.size();
	auto elementCount = (unsigned int)model.indices.size();
	float *positions, *normals, *textureCoordinates;
	unsigned int *elements;
	ZelMesh_allocateCPUBuffers(vertexCount, &positions, &normals, &textureCoordinates, nullptr, elementCount,
	                           &elements);
	for (unsigned int i = 0; i < vertexCount; ++i)
	{
		const csg_vertex &v = model.vertices[i];
		float *p = positions + 3 * i, *n = normals + 3 * i, *t = textureCoordinates + 2 * i;
		p[0] = v.position.x, p[1] = v.position.y, p[2] = v.position.z;
		n[0] = v.normal.x, n[1] = v.normal.y, n[2] = v.normal.z;
		t[0] = v.textureCoordinate.x, t[1] = v.textureCoordinate.y;
	}
	for (unsigned int e = 0; e < elementCount; ++e)
		elements[e] = (unsigned int)model.indices[e];
	// The mesh is made from these buffers, and they are not freed here.
	ZelMesh mesh = ZelMesh_makeFromCPUBuffers(vertexCount, positions, normals, textureCoordinates, nullptr,
	                                          elementCount, elements, ZelMesh_IndividualTriangles);
	return ZelSceneObject_makeMesh(mesh, nullptr, ZelTransform_makeIdentity());
}

namespace
{
// Combines the list's objects in order, their models made side by side on a
// concurrent queue. A list of one gives a copy of its object: like every
// other result, new and unowned.
ZelSceneObject combine(ZelList_ZelSceneObject objects, double quality, const char *label,
                       csg_model (*operation)(const csg_model &, const csg_model &, float))
{
	uint64_t count = ZelListGetCount_ZelSceneObject(objects);
	if (count == 0)
		return nullptr;
	// Values in the list are numbered from 1, while the data array used below starts at 0.
	if (count == 1)
		return ZelSceneObject_copy(ZelListGetValue_ZelSceneObject(objects, 1));
	float epsilon = convertQualityToEpsilon(quality);
	const ZelSceneObject *operands = ZelListGetData_ZelSceneObject(objects);
	// Sized in advance, so that each block writes only its own element and needs no lock.
	std::vector<csg_model> models(count);
	dispatch_queue_t queue = dispatch_queue_create(label, DISPATCH_QUEUE_CONCURRENT);
	for (uint64_t i = 0; i < count; ++i)
		dispatch_async(queue, [&models, operands, i] { models[i] = ZelSceneObject_getCsgModel(operands[i]); });
	// Returns once all blocks queued before it have finished. The blocks refer to the local
	// vector, so it must not be read or leave scope earlier.
	dispatch_barrier_sync(queue, [] {});
	dispatch_release(queue);
	// Works from left to right, each result becoming the first operand of the next step, with the
	// same epsilon throughout.
	csg_model result = std::move(models[0]);
	for (uint64_t i = 1; i < count; ++i)
		result = operation(result, models[i], epsilon);
	return ZelSceneObject_makeFromCsgModel(result);
}
} // namespace

extern "C" ZelSceneObject ZelSceneObject_union(ZelList_ZelSceneObject objects, double quality)
{
	return combine(objects, quality, "org.zel.sceneobject.union", csg_modelUnion);
}

extern "C" ZelSceneObject ZelSceneObject_intersect(ZelList_ZelSceneObject objects, double quality)
{
	return combine(objects, quality, "org.zel.sceneobject.intersect", csg_modelIntersection);
}

extern "C" ZelSceneObject ZelSceneObject_subtract(ZelSceneObject a, ZelSceneObject b, double quality)
{
	float epsilon = convertQualityToEpsilon(quality);
	csg_model modelA;
	dispatch_semaphore_t done = dispatch_semaphore_create(0);
	dispatch_async(dispatch_get_global_queue(DISPATCH_QUEUE_PRIORITY_DEFAULT, 0),
	               [&modelA, a, done]
	               {
		               modelA = ZelSceneObject_getCsgModel(a);
		               dispatch_semaphore_signal(done);
	               });
	// b is read on the calling thread while the queued block reads a.
	csg_model modelB = ZelSceneObject_getCsgModel(b);
	// The block writes to the local modelA, so this wait must come before modelA is used and
	// before the function returns.
	dispatch_semaphore_wait(done, DISPATCH_TIME_FOREVER);
	dispatch_release(done);
	return ZelSceneObject_makeFromCsgModel(csg_modelDifference(modelA, modelB, epsilon));
}
