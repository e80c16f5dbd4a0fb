// Scene text objects: see the header.
#include "ZelSceneText.h"

#include "ZelHeap.h"
#include "ZelImageText.h"
#include "ZelMesh.h"
#include "ZelReal.h"

#include <algorithm>
#include <cmath>

namespace
{
// Where the quad moves so that the anchor's point of the text lies at the
// origin: +0.5 for left, -0.5 for right; -0.5 for top, +0.5 for bottom.
float shiftOfHorizontal(ZelHorizontalAlignment a)
{
	// For example, left turns the quad's x range from -0.5..0.5 into 0..1, and right turns it into
	// -1..0.
	return a == ZelHorizontalAlignment_Left ? 0.5f : a == ZelHorizontalAlignment_Right ? -0.5f : 0.f;
}

// Top gives a y range of -1..0 and bottom gives 0..1. ZelSceneText_getAnchor compares against
// these exact edges, so the two must change together.
float shiftOfVertical(ZelVerticalAlignment a)
{
	return a == ZelVerticalAlignment_Top ? -0.5f : a == ZelVerticalAlignment_Bottom ? 0.5f : 0.f;
}
} // namespace

extern "C"
{
	ZelSceneObject ZelSceneText_make(ZelText text, ZelFont font, ZelBoolean scaleWithScene, double wrapWidth,
	                                 ZelAnchor anchor)
	{
		ZelSceneObject object = ZelSceneObject_makeText(text, font, scaleWithScene, (float)wrapWidth);
		float *positions = nullptr, *textureCoordinates = nullptr;
		unsigned int *elements = nullptr;
		ZelMesh_allocateCPUBuffers(4, &positions, nullptr, &textureCoordinates, nullptr, 6, &elements);
		// The lower left corner must stay first, because ZelSceneText_getAnchor reads the anchor
		// back from vertex 0 alone.
		const float corners[4][2] = {{-0.5f, -0.5f}, {0.5f, -0.5f}, {-0.5f, 0.5f}, {0.5f, 0.5f}};
		const float coordinates[4][2] = {{0, 0}, {1, 0}, {0, 1}, {1, 1}};
		float dx = shiftOfHorizontal(ZelAnchor_getHorizontal(anchor));
		float dy = shiftOfVertical(ZelAnchor_getVertical(anchor));
		for (int v = 0; v < 4; ++v)
		{
			positions[v * 3 + 0] = corners[v][0] + dx;
			positions[v * 3 + 1] = corners[v][1] + dy;
			positions[v * 3 + 2] = 0;
			textureCoordinates[v * 2 + 0] = coordinates[v][0];
			textureCoordinates[v * 2 + 1] = coordinates[v][1];
		}
		// Both triangles run counter-clockwise seen from +z, which is GL's default front side;
		// drawing starts with back faces culled.
		const unsigned int triangles[6] = {2, 0, 1, 1, 3, 2};
		std::copy(triangles, triangles + 6, elements);
		ZelMesh mesh = ZelMesh_makeFromCPUBuffers(4, positions, nullptr, textureCoordinates, nullptr, 6, elements,
		                                          ZelMesh_IndividualTriangles);
		ZelSceneObject_setMesh(object, mesh);
		return object;
	}

	// Reverses the shift applied by ZelSceneText_make. Giving the object another mesh therefore
	// changes the anchor reported here.
	ZelAnchor ZelSceneText_getAnchor(ZelSceneObject object)
	{
		ZelMesh mesh = ZelSceneObject_getMesh(object);
		float *positions = nullptr;
		unsigned int vertexCount = 0;
		ZelMesh_getCPUBuffers(mesh, &vertexCount, &positions, nullptr, nullptr, nullptr, nullptr, nullptr);
		if (!mesh || !positions || vertexCount == 0)
			return ZelAnchor_makeCentered();
		float x = positions[0], y = positions[1];
		// Vertex 0 has x = 0 for left, -0.5 for centre and -1 for right. Right is not tested for,
		// so any unexpected x also ends up there.
		ZelHorizontalAlignment horizontal = ZelReal_areEqual(x, 0)      ? ZelHorizontalAlignment_Left
		                                    : ZelReal_areEqual(x, -0.5) ? ZelHorizontalAlignment_Center
		                                                                : ZelHorizontalAlignment_Right;
		// Here -1 is top, -0.5 centre and 0 bottom, with bottom taking whatever is left.
		ZelVerticalAlignment vertical = ZelReal_areEqual(y, -1)     ? ZelVerticalAlignment_Top
		                                : ZelReal_areEqual(y, -0.5) ? ZelVerticalAlignment_Center
		                                                            : ZelVerticalAlignment_Bottom;
		return ZelAnchor_make(horizontal, vertical);
	}

	ZelPoint2d ZelSceneText_getAnchorOffset(ZelSceneObject object, int screenWidth, int backingScaleFactor,
	                                        float verticalScale, float rotation, float wrapWidth)
	{
		(void)wrapWidth;
		ZelAnchor anchor = ZelSceneText_getAnchor(object);
		// The switch below has no case for the centred anchor, which would fall into its default.
		// A zero width would divide by zero in the scale.
		if (anchor == ZelAnchor_makeCentered() || screenWidth == 0)
			return ZelPoint2d_make(0, 0);
		ZelImageTextData data = ZelImage_getTextImageData(ZelSceneObject_getText(object), false, backingScaleFactor,
		                                                  verticalScale, rotation, ZelSceneObject_getTextFont(object));
		if (!data)
			return ZelPoint2d_make(0, 0);
		ZelRetain(data);
		// The corners in scene units of this screen, y upwards.
		double k = -2.0 / screenWidth;
		ZelPoint2d c[4];
		for (int i = 0; i < 4; ++i)
			c[i] = ZelPoint2d_make((float)(data->rotatedCorners[i].x * k), (float)(data->rotatedCorners[i].y * k));
		// The corners are copied by now, so the layout data is no longer needed.
		ZelRelease(data);
		// W and H are the extents of the turned text's bounding box: the larger span of its two
		// diagonals on each axis.
		float W = std::max(fabsf(c[2].x - c[0].x), fabsf(c[3].x - c[1].x));
		float H = std::max(fabsf(c[2].y - c[0].y), fabsf(c[3].y - c[1].y));
		double x, y;
		// The cases are raw anchor values and depend on ZelAnchor's numbering. Upright text with
		// its first corner at (0, 0) gets a zero offset in each of them. On a 1000 pixel wide
		// screen, corners (0, 0), (0, 200), (-50, 200), (-50, 0) scale to (0, 0), (0, -0.4), (0.1,
		// -0.4), (0.1, 0), so W is 0.1 and H 0.4; case 2 then gives (0.1, 0.4).
		switch (anchor)
		{
		case 0:
			x = c[0].x, y = -c[0].y;
			break;
		case 1:
			x = (c[0].x + c[1].x) * 0.5f + W * 0.5, y = (c[0].y + c[1].y) * -0.5f;
			break;
		case 2:
			x = c[1].x + (double)W, y = -c[1].y;
			break;
		// Edge anchors use the midpoint of two corners, and add half the extent along that edge.
		case 4:
			x = (c[0].x + c[3].x) * 0.5f, y = -((c[0].y + c[3].y) * 0.5f + H * 0.5);
			break;
		case 6:
			x = (c[1].x + c[2].x) * 0.5f + (double)W, y = -((c[1].y + c[2].y) * 0.5f + H * 0.5);
			break;
		case 8:
			x = c[3].x, y = -(c[3].y + (double)H);
			break;
		case 9:
			x = (c[2].x + c[3].x) * 0.5f + W * 0.5, y = -((c[2].y + c[3].y) * 0.5f + (double)H);
			break;
		// Takes the corner opposite the first, so both full extents are added.
		default:
			x = c[2].x + (double)W, y = -(c[2].y + (double)H);
			break;
		}
		return ZelPoint2d_make((float)x, (float)y);
	}
}
