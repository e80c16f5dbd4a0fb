// The shader record: lifetime, value forms, program slots and the uniform
// table.
//
// The table is a plain array that only grows, in the order uniforms were first
// set; activation uploads it in that order. Every entry has a type tag; the
// tags "ZelImage", "ZelList_..." and "mat2/3/4" hold a heap value with one
// reference, all others plain data. A setter swaps the value under the lock
// and releases what it replaced after leaving it: releasing an image can take
// the GL lock, and a thread holding GL may be waiting for this shader.
#include "ZelShader.h"

#include "ZelShaderInternal.h"

#include "ZelHeap.h"
#include "ZelLog.h"
#include "ZelTypeCommon.h"

#include <cstdlib>
#include <cstring>
#include <mutex>
#include <unordered_set>

ZEL_MODULE_DETAILS(ZelShader, "{\"title\":\"Graphics Shader\","
                              "\"description\":\"A graphics shader program, specifying how to render a 3D object.\","
                              "\"keywords\":[\"glsl\",\"fragment\",\"vertex\"],"
                              "\"version\":\"1.0.0\","
                              "\"dependencies\":[\"ZelColor\",\"ZelImage\",\"ZelPoint2d\",\"ZelPoint3d\","
                              "\"ZelPoint4d\",\"ZelList_ZelColor\"]}")

namespace
{
// The shaders alive in this process: the pointer form names only these.
std::mutex liveMutex;
// Guarded by liveMutex. It holds bare addresses and no references, so being listed does not keep a
// shader alive.
std::unordered_set<const void *> liveShaders;

// Must answer true for exactly the tags whose setters pass `retained` as true. ZelShader_free and
// store decide by it whether an old value is a counted pointer; a wrong answer would leak it or
// release plain data.
bool isRetainedKind(const char *tag)
{
	return tag && (strcmp(tag, "ZelImage") == 0 || strncmp(tag, "ZelList_", 8) == 0 || strcmp(tag, "mat2") == 0 ||
	               strcmp(tag, "mat3") == 0 || strcmp(tag, "mat4") == 0);
}

// The caller owns the one reference and has to release it.
ZelText retainedText(const char *text)
{
	ZelText t = ZelText_make(text);
	ZelRetain(t);
	return t;
}

// Stores `value` under `name` with the tag `tag`; `retained` says the value is
// a heap pointer the table holds. Returns the heap value the entry held before
// (for the caller to release after the lock), or NULL.
const void *store(ZelShader shader, const char *name, const char *tag, ZelShaderUniformValue value, bool retained)
{
	// Retained before the old value is given up, so that setting the same object again can't free
	// it in between.
	if (retained)
		ZelRetain(value.pointer);
	const void *replaced = nullptr;
	zel_shader::Locked locked(shader);
	// Names are unique in the table, because a new entry is added only after this search has
	// failed. The cost grows with the number of uniforms.
	for (unsigned int i = 0; i < shader->uniformsCount; ++i)
	{
		ZelShaderUniform &u = shader->uniforms[i];
		if (strcmp(u.name, name) != 0)
			continue;
		// Has to read the old tag, so it comes before the tag is replaced below.
		if (isRetainedKind(u.type))
			replaced = u.value.pointer;
		if (strcmp(u.type, tag) != 0) // a uniform set every frame keeps its type: no new text each time
		{
			ZelRelease(u.type);
			u.type = retainedText(tag);
		}
		u.value = value;
		return replaced;
	}
	// Kept in a separate variable: when realloc fails the old table is still valid and must not be
	// lost.
	auto *grown = (ZelShaderUniform *)realloc(shader->uniforms, sizeof(ZelShaderUniform) * (shader->uniformsCount + 1));
	if (!grown)
	{
		ZEL_LOG("Error: Couldn't grow the uniform table of '%s'.", shader->name);
		// Hands the new value back as if it had been replaced, so the caller's release undoes the
		// retain at the top.
		return retained ? value.pointer : nullptr;
	}
	shader->uniforms = grown;
	// The entry owns a reference to both texts; ZelShader_free gives them up.
	shader->uniforms[shader->uniformsCount++] = ZelShaderUniform{retainedText(name), retainedText(tag), value, 0};
	return nullptr;
}

void set(ZelShader shader, const char *name, const char *tag, ZelShaderUniformValue value, bool retained)
{
	// store compares names with strcmp and reads through the shader, so both must be present.
	if (!shader || !name)
	{
		ZEL_LOG("Error: A uniform needs a shader and a name.");
		return;
	}
	// The lock is held only inside store, so this release runs after it has been left.
	ZelRelease(store(shader, name, tag, value, retained));
}

ZelShaderUniformValue pointerValue(const void *pointer)
{
	ZelShaderUniformValue v{};
	v.pointer = const_cast<void *>(pointer);
	return v;
}

// Points with fewer than four components pass 0 for the rest.
ZelShaderUniformValue floatsValue(float a, float b, float c, float d)
{
	ZelShaderUniformValue v{};
	v.floats[0] = a;
	v.floats[1] = b;
	v.floats[2] = c;
	v.floats[3] = d;
	return v;
}

// Used when the record is freed. It doesn't clear the fields, so the slot must not be used
// afterwards.
void releaseSlotSources(_ZelShaderProgram &slot)
{
	ZelRelease(slot.vertexSource);
	ZelRelease(slot.geometrySource);
	ZelRelease(slot.fragmentSource);
}

// The caller must hold the shader's lock, as the returned entry lies in the table and a setter may
// move it.
const ZelShaderUniform *findImageUniform(ZelShader shader, const char *name)
{
	for (unsigned int i = 0; i < shader->uniformsCount; ++i)
	{
		const ZelShaderUniform &u = shader->uniforms[i];
		// With a name, the matching image entry is returned even if its image is null. Without
		// one, entries holding no image are skipped and the first real image is taken.
		if (strcmp(u.type, "ZelImage") == 0 && (!name || strcmp(u.name, name) == 0) && (name || u.value.pointer))
			return &u;
	}
	return nullptr;
}
} // namespace

namespace zel_shader
{
// Modes that are drawn as the same kind of primitive share a slot, so a source added for strips
// also serves fans and separate triangles. The reference points into the record; use it while
// holding the lock.
_ZelShaderProgram &slotFor(ZelShader shader, ZelMesh_ElementAssemblyMethod mode)
{
	switch (mode)
	{
	case ZelMesh_IndividualTriangles:
	case ZelMesh_TriangleStrip:
	case ZelMesh_TriangleFan:
		return shader->triangleProgram;
	case ZelMesh_IndividualLines:
	case ZelMesh_LineStrip:
		return shader->lineProgram;
	default:
		return shader->pointProgram;
	}
}

// Takes over the caller's reference to `name`. The record isn't registered for reference counting
// here; ZelShader_make does that.
ZelShader makeRecord(ZelText name)
{
	// Zeroed memory gives the starting state: no sources, no uniforms and every flag off. Only
	// fields that start with something else are set below.
	auto shader = (ZelShader)calloc(1, sizeof(_ZelShader));
	if (!shader)
		return nullptr;
	shader->name = name;
	for (_ZelShaderProgram *slot : {&shader->pointProgram, &shader->lineProgram, &shader->triangleProgram})
		slot->expectedOutputPrimitiveCount = 1;
	shader->objectScale = 1;
	// A semaphore with a count of 1 serves as the lock. It isn't recursive: a thread that takes it
	// twice waits for itself.
	shader->lock = dispatch_semaphore_create(1);
	std::lock_guard<std::mutex> lock(liveMutex);
	// Listed last, once the fields are set, so a lookup can't find a half-made record.
	liveShaders.insert(shader);
	return shader;
}
} // namespace zel_shader

// --- the record

extern "C" ZelShader ZelShader_make(const char *name)
{
	ZelShader shader = zel_shader::makeRecord(retainedText(name));
	// From here on ZelShader_free runs when the last reference is released; callers use
	// ZelShader_release and don't call it themselves.
	if (shader)
		ZelRegister(shader, ZelShader_free);
	return shader;
}

extern "C" void ZelShader_free(void *pointer)
{
	auto shader = (ZelShader)pointer;
	if (!shader)
		return;
	{
		// Taken off the list before anything is released, so ZelShader_makeFromJson can't hand out
		// a shader that is being torn down. The mutex is left again before the releases.
		std::lock_guard<std::mutex> lock(liveMutex);
		liveShaders.erase(shader);
	}
	ZelRelease(shader->name);
	releaseSlotSources(shader->pointProgram);
	releaseSlotSources(shader->lineProgram);
	releaseSlotSources(shader->triangleProgram);
	for (unsigned int i = 0; i < shader->uniformsCount; ++i)
	{
		ZelShaderUniform &u = shader->uniforms[i];
		ZelRelease(u.name);
		// The tag decides how the value is treated, so it is released after the value.
		if (isRetainedKind(u.type))
			ZelRelease(u.value.pointer);
		ZelRelease(u.type);
	}
	free(shader->uniforms);
	// libdispatch stops the program if a semaphore is released while its count is below the
	// starting one, so nobody may hold the lock now.
	dispatch_release(shader->lock);
	free(shader);
}

extern "C" void ZelShader_retain(ZelShader shader)
{
	ZelRetain(shader);
}

extern "C" void ZelShader_release(ZelShader shader)
{
	ZelRelease(shader);
}

// Only looks the address up and doesn't read through it, so any pointer value may be passed.
extern "C" bool ZelShader_isLive(const void *shader)
{
	if (!shader)
		return false;
	std::lock_guard<std::mutex> lock(liveMutex);
	return liveShaders.count(shader) != 0;
}

// --- value forms

extern "C" json_object *ZelShader_getJson(ZelShader shader)
{
	if (!shader)
		return nullptr;
	json_object *js = json_object_new_object();
	// The JSON holds the address alone and takes no reference. Whoever passes it on must keep the
	// shader alive until it is read back.
	json_object_object_add(js, "pointer", json_object_new_int64((int64_t)(intptr_t)shader));
	return js;
}

extern "C" json_object *ZelShader_getInterprocessJson(ZelShader shader)
{
	return ZelShader_getJson(shader);
}

// Null gives null, and an object with "pointer" gives that living shader or null. Other JSON, such
// as an empty object, gives the default shader. A shader found by pointer is the existing one,
// with no reference added.
extern "C" ZelShader ZelShader_makeFromJson(json_object *js)
{
	if (!js)
		return nullptr;
	json_object *o = nullptr;
	if (json_object_is_type(js, json_type_object) && json_object_object_get_ex(js, "pointer", &o))
	{
		auto *shader = (ZelShader)(intptr_t)json_object_get_int64(o);
		// A stored 0 stands for no shader and is not worth a warning.
		if (!shader)
			return nullptr;
		// json-c also converts strings and doubles to integers, so the type is checked as well:
		// the text "123" is refused although it converts to 123.
		if (!json_object_is_type(o, json_type_int) || !ZelShader_isLive(shader))
		{
			ZEL_LOG("Warning: %s names no shader of this process.", json_object_to_json_string_ext(js, 0));
			return nullptr;
		}
		return shader;
	}
	return ZelShader_makeDefaultShader();
}

ZEL_TYPE_STRING_FORMS(ZelShader, ZelShader)

extern "C" char *ZelShader_getInterprocessString(ZelShader shader)
{
	return ZelType_printJson(ZelShader_getInterprocessJson(shader));
}

extern "C" char *ZelShader_getSummary(ZelShader shader)
{
	return ZelType_copySummary(shader ? shader->name : "No shader");
}

// Null and the default shader both count as unpopulated. The comparison is by pointer, not by name
// or sources.
extern "C" bool ZelShader_isPopulated(ZelShader shader)
{
	return shader && shader != ZelShader_makeDefaultShader();
}

extern "C" ZelShader ZelShader_make_ZelShader(ZelShader shader)
{
	return shader ? shader : ZelShader_makeDefaultShader();
}

// --- sources and slots

extern "C" void ZelShader_addSource(ZelShader shader, ZelMesh_ElementAssemblyMethod mode, const char *vertexSource,
                                    const char *geometrySource, const char *fragmentSource)
{
	if (!shader)
		return;
	// Null and "" mean the same here, because ZelShader_makeFromFile passes c_str(), which isn't
	// null for a missing source.
	auto isEmpty = [](const char *s) { return !s || !*s; };
	// The default vertex source comes in two forms, chosen by whether the fragment source mentions
	// fragmentVertexColor. A null fragment source selects the form without it.
	if (isEmpty(vertexSource))
		vertexSource = zel_shader::defaultVertexSource(!isEmpty(fragmentSource) &&
		                                               strstr(fragmentSource, "fragmentVertexColor") != nullptr);
	ZelText replaced[3] = {};
	{
		zel_shader::Locked locked(shader);
		_ZelShaderProgram &slot = zel_shader::slotFor(shader, mode);
		auto put = [](ZelText &field, const char *text, ZelText &old)
		{
			old = field;
			field = retainedText(text);
		};
		// The vertex source is replaced on each call, by the default if none is given. Geometry
		// and fragment sources are replaced only when given, so those from an earlier call stay.
		put(slot.vertexSource, vertexSource, replaced[0]);
		if (!isEmpty(geometrySource))
			put(slot.geometrySource, geometrySource, replaced[1]);
		if (!isEmpty(fragmentSource))
			put(slot.fragmentSource, fragmentSource, replaced[2]);
	}
	// Released after the lock is left; entries for sources that weren't replaced are null.
	for (ZelText t : replaced)
		ZelRelease(t);
}

extern "C" ZelShader ZelShader_makeWithFragmentSource(const char *name, const char *fragmentSource)
{
	ZelShader shader = ZelShader_make(name);
	// Fills the triangle slot only. If no shader could be made, ZelShader_addSource returns at
	// once and null is passed on.
	ZelShader_addSource(shader, ZelMesh_IndividualTriangles, nullptr, nullptr, fragmentSource);
	return shader;
}

ZelShader ZelShader_makeFromFile(const ZelShaderFile &file)
{
	ZelShader shader = ZelShader_make(file.name.c_str());
	ZelShader_addSource(shader, ZelMesh_IndividualTriangles, file.expandedVertexSource.c_str(),
	                    file.expandedGeometrySource.c_str(), file.expandedFragmentSource.c_str());
	return shader;
}

extern "C" void ZelShader_setExpectedOutputPrimitiveCount(ZelShader shader, ZelMesh_ElementAssemblyMethod mode,
                                                          unsigned int count)
{
	if (!shader)
		return;
	zel_shader::Locked locked(shader);
	zel_shader::slotFor(shader, mode).expectedOutputPrimitiveCount = count;
}

extern "C" unsigned int ZelShader_getExpectedOutputPrimitiveCount(ZelShader shader, ZelMesh_ElementAssemblyMethod mode)
{
	// Only a missing shader gives 0 by default; the slots of a new one start at 1.
	if (!shader)
		return 0;
	zel_shader::Locked locked(shader);
	return zel_shader::slotFor(shader, mode).expectedOutputPrimitiveCount;
}

extern "C" void ZelShader_setMayChangeOutputPrimitiveCount(ZelShader shader, ZelMesh_ElementAssemblyMethod mode,
                                                           bool flag)
{
	if (!shader)
		return;
	zel_shader::Locked locked(shader);
	zel_shader::slotFor(shader, mode).mayChangeOutputPrimitiveCount = flag;
}

extern "C" bool ZelShader_getMayChangeOutputPrimitiveCount(ZelShader shader, ZelMesh_ElementAssemblyMethod mode)
{
	if (!shader)
		return false;
	zel_shader::Locked locked(shader);
	return zel_shader::slotFor(shader, mode).mayChangeOutputPrimitiveCount;
}

extern "C" void ZelShader_setTransparent(ZelShader shader, bool transparent)
{
	if (shader)
		shader->isTransparent = transparent;
}

// Looks at the slots' fragmentShader fields, not their sources. A new shader therefore answers
// true, and adding a fragment source alone doesn't change that.
extern "C" bool ZelShader_isTransformFeedback(ZelShader shader)
{
	if (!shader)
		return false;
	zel_shader::Locked locked(shader);
	return !shader->pointProgram.fragmentShader && !shader->lineProgram.fragmentShader &&
	       !shader->triangleProgram.fragmentShader;
}

// --- the uniform table

extern "C" void ZelShader_setUniform_ZelImage(ZelShader shader, const char *name, ZelImage image)
{
	set(shader, name, "ZelImage", pointerValue(image), true);
}

extern "C" void ZelShader_setUniform_ZelBoolean(ZelShader shader, const char *name, ZelBoolean value)
{
	ZelShaderUniformValue v{};
	v.boolean = value;
	set(shader, name, "ZelBoolean", v, false);
}

extern "C" void ZelShader_setUniform_ZelInteger(ZelShader shader, const char *name, ZelInteger value)
{
	ZelShaderUniformValue v{};
	v.integer = value;
	set(shader, name, "ZelInteger", v, false);
}

extern "C" void ZelShader_setUniform_ZelReal(ZelShader shader, const char *name, ZelReal value)
{
	ZelShaderUniformValue v{};
	v.real = value;
	set(shader, name, "ZelReal", v, false);
}

extern "C" void ZelShader_setUniform_ZelPoint2d(ZelShader shader, const char *name, ZelPoint2d value)
{
	set(shader, name, "ZelPoint2d", floatsValue(value.x, value.y, 0, 0), false);
}

extern "C" void ZelShader_setUniform_ZelPoint3d(ZelShader shader, const char *name, ZelPoint3d value)
{
	set(shader, name, "ZelPoint3d", floatsValue(value.x, value.y, value.z, 0), false);
}

extern "C" void ZelShader_setUniform_ZelPoint4d(ZelShader shader, const char *name, ZelPoint4d value)
{
	set(shader, name, "ZelPoint4d", floatsValue(value.x, value.y, value.z, value.w), false);
}

// Stored with colour multiplied by opacity: (1, 0.5, 0) at opacity 0.5 becomes (0.5, 0.25, 0,
// 0.5).
extern "C" void ZelShader_setUniform_ZelColor(ZelShader shader, const char *name, ZelColor value)
{
	set(shader, name, "ZelColor", floatsValue(value.r * value.a, value.g * value.a, value.b * value.a, value.a), false);
}

// The tag must start with "ZelList_", as isRetainedKind goes by that prefix. The table holds the
// list itself, not a copy. Colour lists need premultiplying and have their own setter below.
#define ZEL_SHADER_LIST_SETTER(T)                                                                                      \
	extern "C" void ZelShader_setUniform_ZelList_##T(ZelShader shader, const char *name, ZelList_##T list)             \
	{                                                                                                                  \
		set(shader, name, "ZelList_" #T, pointerValue(list), true);                                                    \
	}
ZEL_SHADER_LIST_SETTER(ZelBoolean)
ZEL_SHADER_LIST_SETTER(ZelInteger)
ZEL_SHADER_LIST_SETTER(ZelReal)
ZEL_SHADER_LIST_SETTER(ZelPoint2d)
ZEL_SHADER_LIST_SETTER(ZelPoint3d)
ZEL_SHADER_LIST_SETTER(ZelPoint4d)
#undef ZEL_SHADER_LIST_SETTER

extern "C" void ZelShader_setUniform_ZelList_ZelColor(ZelShader shader, const char *name, ZelList_ZelColor list)
{
	// A premultiplied copy; the caller's list is left as it is.
	ZelList_ZelColor premultiplied = ZelListCopy_ZelColor(list);
	// Changed in place through the data pointer, which is why the list had to be copied first.
	ZelColor *colors = ZelListGetData_ZelColor(premultiplied);
	for (uint64_t i = 0, n = ZelListGetCount_ZelColor(premultiplied); i < n; ++i)
		colors[i] = ZelColor_makeWithRGBA(colors[i].r * colors[i].a, colors[i].g * colors[i].a,
		                                  colors[i].b * colors[i].a, colors[i].a);
	// Our own reference keeps the copy alive across the call. After the release below the table's
	// reference is the only one left; if set refuses for lack of a shader or name, that release
	// frees the copy.
	ZelRetain(premultiplied);
	set(shader, name, "ZelList_ZelColor", pointerValue(premultiplied), true);
	ZelRelease(premultiplied);
}

// The table retains the matrix, so it must be a block the heap counts references for; an array on
// the stack won't do. The same holds for mat3 and mat4.
extern "C" void ZelShader_setUniform_mat2(ZelShader shader, const char *name, float *matrix)
{
	set(shader, name, "mat2", pointerValue(matrix), true);
}

extern "C" void ZelShader_setUniform_mat3(ZelShader shader, const char *name, float *matrix)
{
	set(shader, name, "mat3", pointerValue(matrix), true);
}

extern "C" void ZelShader_setUniform_mat4(ZelShader shader, const char *name, float *matrix)
{
	set(shader, name, "mat4", pointerValue(matrix), true);
}

// Gives null if the name is unknown or belongs to a uniform of another type. No reference is
// added, so a caller that keeps the image must retain it.
extern "C" ZelImage ZelShader_getUniform_ZelImage(ZelShader shader, const char *name)
{
	if (!shader || !name)
		return nullptr;
	zel_shader::Locked locked(shader);
	const ZelShaderUniform *u = findImageUniform(shader, name);
	return u ? (ZelImage)u->value.pointer : nullptr;
}

// For callers that already hold the lock; ZelShader_getFirstImage takes it and then comes here.
ZelImage zel_shader::firstImageLocked(ZelShader shader)
{
	const ZelShaderUniform *u = findImageUniform(shader, nullptr);
	return u ? (ZelImage)u->value.pointer : nullptr;
}

extern "C" ZelImage ZelShader_getFirstImage(ZelShader shader)
{
	if (!shader)
		return nullptr;
	zel_shader::Locked locked(shader);
	return zel_shader::firstImageLocked(shader);
}

// --- coordinates

extern "C" ZelPoint2d ZelShader_samplerCoordinatesFromZelCoordinates(ZelPoint2d point, ZelImage image)
{
	// Height over width, computed in double because integer division would cut it to 0 for a wide
	// image. Without an image a square is assumed.
	double aspect = image ? (double)image->pixelsHigh / (double)image->pixelsWide : 1;
	// x from -1 to 1 maps to 0 to 1, and y is measured in the same unit as x. For an image 200
	// wide and 100 high the aspect is 0.5, so y = 0.5 gives 0.5 * 0.5 / 0.5 + 0.5 = 1, the edge.
	return ZelPoint2d{(float)(point.x * 0.5 + 0.5), (float)(point.y * 0.5 / aspect + 0.5)};
}

extern "C" double ZelShader_samplerSizeFromZelSize(double size)
{
	// A span of 2 covers the full width, which is 1 for the sampler. A size has no origin, so the
	// 0.5 offset used for points is left out.
	return size * 0.5;
}

extern "C" ZelPoint2d ZelShader_samplerRectCoordinatesFromNormalizedCoordinates(ZelPoint2d point, int64_t width,
                                                                                int64_t height)
{
	// Scales from 0 to 1 up to pixels: (0.5, 0.25) on 640 by 480 gives (320, 120). Values outside
	// that range aren't clamped.
	return ZelPoint2d{(float)(point.x * width), (float)(point.y * height)};
}
