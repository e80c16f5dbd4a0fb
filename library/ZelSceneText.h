// Scene text objects: a text, a font, a scale-with-scene flag and a wrap
// width, drawn by the scene renderer as a pixel-exact billboard of the text's
// image. The object's anchor (which point of the text sits at the object's
// position) is kept in the object's own mesh: a unit quad shifted so that the
// anchor point lies at the origin.
#pragma once

#include "ZelAnchor.h"
#include "ZelFont.h"
#include "ZelPoint2d.h"
#include "ZelSceneObject.h"

extern "C"
{
	// A new text object (unowned) with its anchored quad. The wrap width is in
	// scene units (infinity: no wrapping), stored as a float.
	ZelSceneObject ZelSceneText_make(ZelText text, ZelFont font, ZelBoolean scaleWithScene, double wrapWidth,
	                                 ZelAnchor anchor);
	// The anchor read back from the quad; centred for an object without a mesh.
	ZelAnchor ZelSceneText_getAnchor(ZelSceneObject object);
	// The offset in scene units that puts the laid-out (possibly turned) text
	// at its anchor on a screen `screenWidth` pixels wide: (0, 0) for a centred
	// anchor and for an object without text. The wrap width is not used (the
	// layout is unwrapped).
	ZelPoint2d ZelSceneText_getAnchorOffset(ZelSceneObject object, int screenWidth, int backingScaleFactor,
	                                        float verticalScale, float rotation, float wrapWidth);
}
