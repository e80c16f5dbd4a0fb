// Constructive solid geometry: union, intersection and difference of solids.
//
// Each operand (a scene object tree) is flattened into one world-space
// triangle mesh, turned into an indexed triangle model and inserted into a
// binary space partitioning tree of convex polygons. The trees are clipped
// against each other and the surviving polygons are fan-triangulated into a
// new model (vertices not shared between triangles), which becomes a mesh
// object. Every classification against a plane uses an epsilon that the
// caller sets through a quality value. Every walk over a tree runs over a
// first-in, first-out work list, never by recursion, so stack use does not
// depend on a tree's depth. The splitting leaves T-junctions: the result is a
// closed surface for drawing, not a mesh with shared edges.
//
// The model-level functions are declared here for the tests; the scene-object
// functions are the module's interface.
#pragma once

#include <deque>
#include <memory>
#include <vector>

struct _ZelSceneObject;
typedef struct _ZelSceneObject *ZelSceneObject;
typedef const struct ZelList_ZelSceneObject_struct *ZelList_ZelSceneObject;

struct csg_vector
{
	float x = 0, y = 0, z = 0;
};

// Interpolated component by component, all three vectors with one factor.
struct csg_vertex
{
	csg_vector position;
	csg_vector normal;
	csg_vector textureCoordinate; // x and y used, z 0
};

// The points p with normal · p = w.
struct csg_plane
{
	csg_vector normal;
	float w = 0;

	// The normal has a length greater than 0 (so neither zero nor NaN).
	bool ok() const;
	void flip();
	static csg_plane fromPoints(const csg_vector &a, const csg_vector &b, const csg_vector &c);
};

struct csg_polygon
{
	std::vector<csg_vertex> vertices;
	csg_plane plane;

	csg_polygon() = default;
	// The plane comes from the first three vertices (there must be three).
	explicit csg_polygon(std::vector<csg_vertex> vertices);
	// Vertex order reversed, normals and plane turned round.
	void flip();
};

// Appends the polygon, or the pieces the plane cuts it into, to the lists:
// coplanar ones by their orientation, the others by their side.
void csg_splitPolygon(const csg_plane &plane, const csg_polygon &polygon, std::vector<csg_polygon> &coplanarFront,
                      std::vector<csg_polygon> &coplanarBack, std::vector<csg_polygon> &front,
                      std::vector<csg_polygon> &back, float epsilon);

// A node of a BSP tree: the polygons lying in its plane and the subtrees in
// front of and behind it. A node owns its children; destroying it destroys
// the whole subtree, without recursion.
struct csg_node
{
	std::vector<csg_polygon> polygons;
	csg_node *front = nullptr;
	csg_node *back = nullptr;
	csg_plane plane; // not ok until the node gets its first polygons

	csg_node() = default;
	// A new tree holding the polygons.
	csg_node(std::vector<csg_polygon> list, float epsilon);
	~csg_node();
	csg_node(const csg_node &) = delete;
	csg_node &operator=(const csg_node &) = delete;

	// Inserts polygons, keeping the planes the tree already has.
	void build(std::vector<csg_polygon> list, float epsilon);
	// Turns the solid inside out.
	void invert();
	// The parts of the polygons that lie outside this tree's solid.
	std::vector<csg_polygon> clipPolygons(const std::vector<csg_polygon> &list, float epsilon) const;
	// Removes from this tree every part of its polygons inside the other's.
	void clipTo(const csg_node &other, float epsilon);
	std::vector<csg_polygon> allPolygons() const;
	std::unique_ptr<csg_node> clone() const;
};

// Node operations: new trees; a and b are left as they are.
std::unique_ptr<csg_node> csg_union(const csg_node &a, const csg_node &b, float epsilon);
std::unique_ptr<csg_node> csg_intersect(const csg_node &a, const csg_node &b, float epsilon);
std::unique_ptr<csg_node> csg_subtract(const csg_node &a, const csg_node &b, float epsilon);

// Triangles: three indices each.
struct csg_model
{
	std::vector<csg_vertex> vertices;
	std::vector<int> indices;
};

using csg_nodeOperation = std::unique_ptr<csg_node> (*)(const csg_node &, const csg_node &, float);

// One polygon per whole triple of indices naming existing vertices.
std::vector<csg_polygon> csg_modelToPolygons(const csg_model &model);
csg_model csg_operation(const csg_model &a, const csg_model &b, csg_nodeOperation operation, float epsilon);
csg_model csg_modelUnion(const csg_model &a, const csg_model &b, float epsilon);
csg_model csg_modelIntersection(const csg_model &a, const csg_model &b, float epsilon);
csg_model csg_modelDifference(const csg_model &a, const csg_model &b, float epsilon);

// Quality 1 or more gives 10^-5, 0 < quality < 1 gives 10^(-5 × quality),
// anything else (0, negative, NaN) gives 1.
float convertQualityToEpsilon(double quality);

// The object's tree flattened into one world-space triangle model; empty
// for NULL, for a tree without triangles and for one that also holds lines
// or points.
csg_model ZelSceneObject_getCsgModel(ZelSceneObject object);
// A mesh object of the model's triangles with the default shader and the
// identity transform; new, unowned.
ZelSceneObject ZelSceneObject_makeFromCsgModel(const csg_model &model);

extern "C"
{
	// The union (intersection) of the list's objects: NULL for an empty list,
	// a copy of the object for a list of one, else a new mesh object. New,
	// unowned. The operands are read on a concurrent queue, one block each.
	ZelSceneObject ZelSceneObject_union(ZelList_ZelSceneObject objects, double quality);
	ZelSceneObject ZelSceneObject_intersect(ZelList_ZelSceneObject objects, double quality);
	// a minus b as a new mesh object, new and unowned.
	ZelSceneObject ZelSceneObject_subtract(ZelSceneObject a, ZelSceneObject b, double quality);

	extern const char ZelSceneObjectCsg__moduleDetails[];
}
