// One mesh read by many threads at once: the first reader downloads the
// arrays, the others wait for it and see the same arrays, filled. Half the
// readers call from inside a GL block, as the renderer does, the others from
// outside, so a lock-order inversion between the mesh and the GL lock would
// deadlock or be reported by ThreadSanitizer.
#include "ZelMesh.h"

#include "ZelList_ZelSceneObject.h"
#include "ZelSceneObject.h"
#include "ZelSceneObjectCsg.h"

#include "SceneTestSupport.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

using scene_test::arraysOf;
using scene_test::Held;

TEST(MeshThreads, EightReadersOfOneSharedMeshSeeOneCompleteDownload)
{
	auto expected = arraysOf(ZelMesh_makeCube());
	constexpr int threads = 8;
	for (int round = 0; round < 20; ++round)
	{
		// Only on the GPU: every array has to come back.
		Held<ZelMesh> mesh(ZelMesh_copyShallow(ZelMesh_makeCube()));
		std::atomic<int> waiting{threads};
		std::vector<float *> seen(threads, nullptr);
		std::vector<char> complete(threads, 0); // not vector<bool>: one byte per thread
		std::vector<std::thread> readers;
		for (int t = 0; t < threads; ++t)
			readers.emplace_back(
			    [&, t]
			    {
				    --waiting;
				    while (waiting.load() > 0)
					    std::this_thread::yield();
				    auto read = [&]
				    {
					    auto a = arraysOf(mesh);
					    complete[t] = a.positions == expected.positions && a.normals == expected.normals &&
					                  a.textureCoordinates == expected.textureCoordinates &&
					                  a.elements == expected.elements;
					    ZelMesh_getCPUBuffers(mesh, nullptr, &seen[t], nullptr, nullptr, nullptr, nullptr, nullptr);
					    ZelMesh_bounds(mesh, nullptr);
					    free(ZelMesh_getSummary(mesh));
				    };
				    if (t % 2)
					    ZelGlContext_perform([&](CGLContextObj) { read(); });
				    else
					    read();
			    });
		for (std::thread &reader : readers)
			reader.join();
		for (int t = 0; t < threads; ++t)
		{
			EXPECT_TRUE(complete[t]) << "round " << round << ", reader " << t;
			EXPECT_EQ(seen[0], seen[t]) << "round " << round << ", reader " << t;
		}
	}
}

TEST(MeshThreads, ConcurrentFirstCallersGetTheSameSharedMeshes)
{
	std::vector<std::thread> callers;
	std::vector<ZelMesh> quads(8), triangles(8);
	for (int t = 0; t < 8; ++t)
		callers.emplace_back(
		    [&, t]
		    {
			    quads[t] = ZelMesh_makeQuadWithoutNormals();
			    triangles[t] = ZelMesh_makeEquilateralTriangle();
		    });
	for (std::thread &caller : callers)
		caller.join();
	for (int t = 1; t < 8; ++t)
	{
		EXPECT_EQ(quads[0], quads[t]);
		EXPECT_EQ(triangles[0], triangles[t]);
	}
}

TEST(MeshThreads, SolidGeometryReadsOperandsSharingOneMeshSideBySide)
{
	// Eight cubes in a row on one mesh that is only on the GPU: the operand
	// blocks download it concurrently.
	Held<ZelMesh> shared(ZelMesh_copyShallow(ZelMesh_makeCube()));
	ZelList_ZelSceneObject operands = ZelListCreate_ZelSceneObject();
	Held<ZelList_ZelSceneObject> held(operands);
	for (int i = 0; i < 8; ++i)
		ZelListAppendValue_ZelSceneObject(
		    operands,
		    ZelSceneObject_makeMesh(shared, nullptr,
		                            ZelTransform_makeEuler(ZelPoint3d_make(float(i), 0, 0), ZelPoint3d_make(0, 0, 0),
		                                                   ZelPoint3d_make(1, 1, 1))));
	Held<ZelSceneObject> row(ZelSceneObject_union(operands, 1));
	ZelBoundingBox box = ZelSceneObject_bounds(row);
	EXPECT_TRUE(ZelPoint3d_areEqual(ZelPoint3d_make(3.5f, 0, 0), box.center));
	EXPECT_TRUE(ZelPoint3d_areEqual(ZelPoint3d_make(8, 1, 1), box.size));

	Held<ZelSceneObject> first(ZelListGetValue_ZelSceneObject(operands, 1));
	Held<ZelSceneObject> last(ZelListGetValue_ZelSceneObject(operands, 8));
	Held<ZelSceneObject> difference(ZelSceneObject_subtract(first, last, 1));
	EXPECT_TRUE(ZelPoint3d_areEqual(ZelPoint3d_make(1, 1, 1), ZelSceneObject_bounds(difference).size));
}
