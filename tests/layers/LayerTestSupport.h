// Helpers of the layer, rendered-layers, theme and button tests: references
// held for a scope, a layer's quad size and shader values, a stand-in window.
#pragma once

#include "ZelHeap.h"
#include "ZelLayer.h"
#include "ZelRenderedLayers.h"
#include "ZelShader.h"
#include "ZelWindowReference.h"

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace layer_test
{
// Holds one reference on a heap value for a scope (NULL allowed).
template <typename T> struct Held
{
	explicit Held(T value = nullptr) : value(value) { ZelRetain((const void *)value); }
	~Held() { ZelRelease((const void *)value); }
	Held(const Held &) = delete;
	Held &operator=(const Held &) = delete;
	void reset(T newValue)
	{
		ZelRetain((const void *)newValue);
		ZelRelease((const void *)value);
		value = newValue;
	}
	T value;
	operator T() const { return value; }
	T operator->() const { return value; }
};

// A new, unowned text.
inline ZelText text(const char *s)
{
	return ZelText_make(s);
}

// The themes' label font, its name held for a scope.
struct LabelFont
{
	LabelFont()
	    : font(
	          ZelFont_make(ZelText_make("Avenir-Medium"), 24, false, {1, 1, 1, 1}, ZelHorizontalAlignment_Center, 1, 1))
	{
		ZelFont_retain(font);
	}
	~LabelFont() { ZelFont_release(font); }
	LabelFont(const LabelFont &) = delete;
	LabelFont &operator=(const LabelFont &) = delete;
	operator ZelFont() const { return font; }
	ZelFont font;
};

// The shader uniform of that name, or NULL.
inline const ZelShaderUniform *uniform(ZelLayer layer, const char *name)
{
	ZelShader shader = ZelSceneObject_getShader(layer);
	for (unsigned int i = 0; shader && i < shader->uniformsCount; ++i)
		if (strcmp(shader->uniforms[i].name, name) == 0)
			return &shader->uniforms[i];
	return nullptr;
}

inline double realUniform(ZelLayer layer, const char *name)
{
	const ZelShaderUniform *u = uniform(layer, name);
	return u ? u->value.real : NAN;
}

// A colour uniform as set (premultiplied by the shader table) turned back
// into straight colour.
inline ZelColor colorUniform(ZelLayer layer, const char *name)
{
	const ZelShaderUniform *u = uniform(layer, name);
	if (!u)
		return {NAN, NAN, NAN, NAN};
	float a = u->value.floats[3];
	return a > 0 ? ZelColor{u->value.floats[0] / a, u->value.floats[1] / a, u->value.floats[2] / a, a}
	             : ZelColor{0, 0, 0, 0};
}

// The names of a group's children in order ("" for a child without a name,
// "NULL" for an empty element).
inline std::vector<std::string> childNames(ZelLayer group)
{
	std::vector<std::string> names;
	ZelListForeach_ZelSceneObject(ZelSceneObject_getChildObjects(group),
	                              [&](ZelSceneObject child)
	                              {
		                              if (!child)
			                              names.push_back("NULL");
		                              else
		                              {
			                              ZelText name = ZelSceneObject_getName(child);
			                              names.push_back(name ? name : "");
		                              }
		                              return true;
	                              });
	return names;
}

// The first child of that name, borrowed.
inline ZelLayer child(ZelLayer group, const char *name)
{
	ZelLayer found = nullptr;
	ZelListForeach_ZelSceneObject(ZelSceneObject_getChildObjects(group),
	                              [&](ZelSceneObject c)
	                              {
		                              if (c && ZelSceneObject_getName(c) &&
		                                  strcmp(ZelSceneObject_getName(c), name) == 0)
			                              found = c;
		                              return !found;
	                              });
	return found;
}

// The visible size of a quad layer: its scale times its shader's object scale.
inline ZelPoint2d visibleSize(ZelLayer layer)
{
	ZelTransform t = ZelSceneObject_getTransform(layer);
	float objectScale = ZelSceneObject_getShader(layer) ? ZelSceneObject_getShader(layer)->objectScale : 1;
	return ZelPoint2d_make(t.scale.x * objectScale, t.scale.y * objectScale);
}

// A window without a display: a heap block registered as a live window whose
// size the test sets.
class StandInWindow : public ZelWindowReferenceTarget
{
  public:
	StandInWindow(int64_t wide, int64_t high, float scale) : wide(wide), high(high), scale(scale)
	{
		handle = malloc(8);
		ZelRegisterF(handle, free, __FILE__, __LINE__, __func__, "handle");
		ZelRetain(handle);
		ZelWindowReference_addLiveWindow(handle, this);
	}
	~StandInWindow() override
	{
		ZelWindowReference_removeLiveWindow(handle);
		ZelRelease(handle);
	}
	StandInWindow(const StandInWindow &) = delete;
	StandInWindow &operator=(const StandInWindow &) = delete;

	void getContentSize(int64_t *w, int64_t *h, float *s) override
	{
		*w = wide;
		*h = high;
		*s = scale;
	}
	std::string getTitle() override { return "Stand-in"; }
	ZelPoint2d getPosition() override { return ZelPoint2d_make(0, 0); }
	bool isFocused() override { return true; }
	bool isFullScreen() override { return false; }

	int64_t wide, high;
	float scale;
	void *handle;
};
} // namespace layer_test
