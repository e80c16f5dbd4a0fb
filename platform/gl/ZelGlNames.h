// Tables that name constants by their spelling in source: one row a
// constant, ZEL_GL_NAME(GL_RGBA) being {GL_RGBA, "GL_RGBA"}.
#pragma once

#include <cstddef>

template <typename Value> struct ZelGlName
{
	Value value;
	const char *name;
};

#define ZEL_GL_NAME(constant)                                                                                          \
	{                                                                                                                  \
		constant, #constant                                                                                            \
	}

// The name of the first row for `value` (borrowed, static), or NULL.
template <typename Value, size_t count> const char *ZelGlName_find(const ZelGlName<Value> (&names)[count], Value value)
{
	for (const ZelGlName<Value> &row : names)
		if (row.value == value)
			return row.name;
	return nullptr;
}
