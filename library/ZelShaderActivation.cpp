// Shader compilation and activation: a shader's slot compiled once through
// the shader and program caches, made current on a context, and given every
// uniform of its table plus what the system supplies (image rectangles and
// sizes, list lengths, the noise textures, copies of the colour and depth
// buffers, time, date and frame index).
//
// Everything here runs inside the caller's ZelGlContext_perform block, on its
// context. A successful activation keeps the shader's lock until
// deactivation. The program last made current on each context is remembered
// (under its own semaphore, never held across GL calls), so activating the
// same shader twice in a row calls glUseProgram once.
#include "ZelShader.h"

#include "ZelShaderInternal.h"

#include "ZelLog.h"
#include "ZelTime.h"

#include <algorithm>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

// Both names stay 0 until a program that samples the table is first activated. They are then bound
// on whichever context needs them, so the contexts must share texture objects.
GLuint ZelShader_perlinTexture = 0;
GLuint ZelShader_gradTexture = 0;

namespace
{
// A local static is created at the first call, whatever order static initializers run in. The
// count of 1 makes it a mutex for ZelShaderContextMap.
dispatch_semaphore_t contextSemaphore()
{
	static dispatch_semaphore_t semaphore = dispatch_semaphore_create(1);
	return semaphore;
}

struct ContextInit
{
	// Creates the semaphore at load instead of during the first activation.
	ContextInit() { ZelShaderContext_init(); }
} contextInit;

// The published permutation of improved Perlin noise.
const unsigned char permutation[256] = {
    151, 160, 137, 91,  90,  15,  131, 13,  201, 95,  96,  53,  194, 233, 7,   225, 140, 36,  103, 30,  69,  142,
    8,   99,  37,  240, 21,  10,  23,  190, 6,   148, 247, 120, 234, 75,  0,   26,  197, 62,  94,  252, 219, 203,
    117, 35,  11,  32,  57,  177, 33,  88,  237, 149, 56,  87,  174, 20,  125, 136, 171, 168, 68,  175, 74,  165,
    71,  134, 139, 48,  27,  166, 77,  146, 158, 231, 83,  111, 229, 122, 60,  211, 133, 230, 220, 105, 92,  41,
    55,  46,  245, 40,  244, 102, 143, 54,  65,  25,  63,  161, 1,   216, 80,  73,  209, 76,  132, 187, 208, 89,
    18,  169, 200, 196, 135, 130, 116, 188, 159, 86,  164, 100, 109, 198, 173, 186, 3,   64,  52,  217, 226, 250,
    124, 123, 5,   202, 38,  147, 118, 126, 255, 82,  85,  212, 207, 206, 59,  227, 47,  16,  58,  17,  182, 189,
    28,  42,  223, 183, 170, 213, 119, 248, 152, 2,   44,  154, 163, 70,  221, 153, 101, 155, 167, 43,  172, 9,
    129, 22,  39,  253, 19,  98,  108, 110, 79,  113, 224, 232, 178, 185, 112, 104, 218, 246, 97,  228, 251, 34,
    242, 193, 238, 210, 144, 12,  191, 179, 162, 241, 81,  51,  145, 235, 249, 14,  239, 107, 49,  192, 214, 31,
    181, 199, 106, 157, 184, 84,  204, 176, 115, 121, 50,  45,  127, 4,   150, 254, 138, 236, 205, 93,  222, 114,
    67,  29,  24,  72,  243, 141, 128, 195, 78,  66,  215, 61,  156, 180};

// The twelve edge directions of a cube, then four of them again.
const signed char gradients3[16][3] = {{0, 1, 1},  {0, 1, -1},  {0, -1, 1}, {0, -1, -1}, {1, 0, 1},  {1, 0, -1},
                                       {-1, 0, 1}, {-1, 0, -1}, {1, 1, 0},  {1, -1, 0},  {-1, 1, 0}, {-1, -1, 0},
                                       {1, 0, -1}, {-1, 0, -1}, {0, -1, 1}, {0, 1, 1}};

// Every 4D vector with one component 0 and the others ±1: by the position of
// the zero, then by the signs +++, ++-, +-+, ... ---.
struct Gradients4
{
	signed char rows[32][4];
	Gradients4()
	{
		for (int zero = 0; zero < 4; ++zero)
			for (int signs = 0; signs < 8; ++signs)
			{
				signed char *row = rows[zero * 8 + signs];
				// `bit` moves only when a sign is used, so the zero component consumes none. For
				// zero = 1 and signs = 5 (binary 101), row 13 becomes -1, 0, 1, -1.
				int bit = 2;
				for (int c = 0; c < 4; ++c)
					row[c] = c == zero ? 0 : (signs >> bit--) & 1 ? -1 : 1;
			}
	}
};

// Maps -1, 0 and 1 to 0, 64 and 128, so that signed components fit an unsigned texture. A shader
// gets the component back as roughly sample * 4 - 1.
unsigned char noiseByte(int component)
{
	return (unsigned char)(64 * component + 64);
}

// One 256x256 noise table: `texel` fills the four bytes (blue, green, red,
// alpha) of a texel from its permutation value.
template <typename Fill> GLuint makeNoiseTexture(CGLContextObj cgl, Fill texel)
{
	// The storage and contents come from glTexImage2D below. If no texture name is available the
	// global stays 0, and because the initializer runs under a once_flag it is not tried again.
	GLuint texture =
	    ZelGlTexturePool_use(cgl, ZelGlTexturePool_NoAllocation, GL_TEXTURE_2D, GL_RGBA, 256, 256, GL_BGRA, nullptr);
	if (!texture)
		return 0;
	ZelGlTexture_retain(texture, nullptr, nullptr); // held for the life of the process
	std::vector<unsigned char> bytes(256 * 256 * 4);
	// i is the texture row and j the column. A texel holds the second of two chained permutation
	// lookups, so one fetch in the shader replaces both; the modulo keeps the inner sum inside the
	// table, as 200 + 100 becomes 44.
	for (int i = 0; i < 256; ++i)
		for (int j = 0; j < 256; ++j)
			texel(permutation[(permutation[i] + j) % 256], &bytes[(size_t)(256 * i + j) * 4]);
	glBindTexture(GL_TEXTURE_2D, texture);
	// This format and type pair reads each texel as a 32-bit word with blue in the lowest byte,
	// which on a little-endian machine is the byte order the fill functions write.
	glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA, 256, 256, 0, GL_BGRA, GL_UNSIGNED_INT_8_8_8_8_REV, bytes.data());
	// Repeating makes lattice coordinates past 256 wrap around, matching the modulo used to fill
	// the table.
	glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_REPEAT);
	glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_REPEAT);
	// Texels are table entries, so blending neighbours would give meaningless values. The default
	// minifying filter would also need mipmaps, and without them the texture would be incomplete.
	glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
	glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
	return texture;
}

void ZelShader_initPerlinTexture(CGLContextObj cgl)
{
	ZelShader_perlinTexture = makeNoiseTexture(cgl,
	                                           [](int v, unsigned char *b)
	                                           {
		                                           // Sixteen rows make the modulo even over the 256
		                                           // values. For v = 17, row 1 is {0, 1, -1}, stored as
		                                           // blue 0, green 128, red 64 and alpha 17; alpha
		                                           // carries the permutation value on for the next
		                                           // lookup.
		                                           const signed char *g = gradients3[v % 16];
		                                           b[0] = noiseByte(g[2]);
		                                           b[1] = noiseByte(g[1]);
		                                           b[2] = noiseByte(g[0]);
		                                           b[3] = (unsigned char)v;
	                                           });
}

void ZelShader_initGradTexture(CGLContextObj cgl)
{
	static const Gradients4 gradients4;
	ZelShader_gradTexture = makeNoiseTexture(cgl,
	                                         [](int v, unsigned char *b)
	                                         {
		                                         // Here alpha is taken by the fourth gradient
		                                         // component, so unlike the Perlin table this one
		                                         // does not carry the permutation value.
		                                         const signed char *g = gradients4.rows[v % 32];
		                                         b[0] = noiseByte(g[2]);
		                                         b[1] = noiseByte(g[1]);
		                                         b[2] = noiseByte(g[0]);
		                                         b[3] = noiseByte(g[3]);
	                                         });
}

const char *modeText(ZelMesh_ElementAssemblyMethod mode)
{
	const char *text = ZelMesh_cStringForElementAssemblyMethod(mode);
	return text ? text : "unknown";
}

bool isTag(const ZelShaderUniform &u, const char *tag)
{
	return strcmp(u.type, tag) == 0;
}

// Whether the slot has a program compiled for the texture targets its image
// uniforms hold now.
bool isUploaded(ZelShader shader, _ZelShaderProgram &slot)
{
	// A slot that never compiled, or whose program was cleared, has the name 0.
	if (!slot.program.programName)
		return false;
	for (unsigned int i = 0; i < shader->uniformsCount; ++i)
	{
		const ZelShaderUniform &u = shader->uniforms[i];
		auto image = (ZelImage)u.value.pointer;
		// A null image or a recorded target of 0 puts no demand on the program. Otherwise the
		// targets must agree, because a sampler declared for 2D textures can't read a rectangle
		// texture.
		if (isTag(u, "ZelImage") && image && u.compiledTextureTarget &&
		    u.compiledTextureTarget != image->glTextureTarget)
			return false;
	}
	return true;
}

GLuint compileStage(ZelShader shader, ZelText source, GLenum type, int stage, CGLContextObj cgl,
                    ZelShaderIssues *issues)
{
	// The macros are replaced in a copy, so the slot's source keeps them and can be compiled again
	// for other texture targets.
	std::string text = source;
	ZelShader_replaceImageMacros(shader, text, stage, issues);
	return ZelGlShader_use(cgl, type, text.c_str(), issues);
}

void warnMissing(ZelShader shader, const char *name)
{
	ZEL_DEBUG_LOG("Warning: Shader '%s' has a value for '%s', but the linked program has no uniform by that name.",
	              shader->name, name);
}

// A list's elements appended to `values` by `put` (one or more GL values
// each); returns the element count.
template <typename Element, typename Value, typename Put>
GLsizei flatten(const Element *data, uint64_t count, std::vector<Value> &values, Put put)
{
	for (uint64_t i = 0; i < count; ++i)
		put(data[i], values);
	return (GLsizei)count;
}

// Uploads a list uniform as `name[0]` with its count, and `_name_length`.
void uploadList(ZelShader shader, const ZelShaderUniform &u, ZelGlProgram program)
{
	// List uniforms are looked up by their first element. A list the program doesn't use returns
	// early and so doesn't get its length set either.
	GLint location = ZelGlProgram_getUniformLocation(program, (std::string(u.name) + "[0]").c_str());
	if (location == -1)
	{
		warnMissing(shader, u.name);
		return;
	}
	const char *elementType = u.type + strlen("ZelList_");
	void *list = u.value.pointer;
	GLsizei count = 0;
	if (strcmp(elementType, "ZelBoolean") == 0 || strcmp(elementType, "ZelInteger") == 0)
	{
		// Both are 64-bit elements; GL takes their low 32 bits.
		std::vector<GLint> ints;
		// Boolean lists are read through the integer list's functions, which works only while both
		// element types have the same size. The conversion keeps the low half, so 4294967297
		// arrives as 1.
		count = flatten(ZelListGetData_ZelInteger((ZelList_ZelInteger)list),
		                ZelListGetCount_ZelInteger((ZelList_ZelInteger)list), ints,
		                [](int64_t v, std::vector<GLint> &o) { o.push_back((GLint)(uint32_t)v); });
		glUniform1iv(location, count, ints.data());
	}
	else
	{
		std::vector<GLfloat> floats;
		// Points of four components and colours keep this default. An element type that matches no
		// branch leaves the count at 0, so no values are uploaded.
		int components = 4;
		if (strcmp(elementType, "ZelReal") == 0)
		{
			components = 1;
			count =
			    flatten(ZelListGetData_ZelReal((ZelList_ZelReal)list), ZelListGetCount_ZelReal((ZelList_ZelReal)list),
			            floats, [](double v, std::vector<GLfloat> &o) { o.push_back((GLfloat)v); });
		}
		else if (strcmp(elementType, "ZelPoint2d") == 0)
		{
			components = 2;
			count = flatten(ZelListGetData_ZelPoint2d((ZelList_ZelPoint2d)list),
			                ZelListGetCount_ZelPoint2d((ZelList_ZelPoint2d)list), floats,
			                [](const ZelPoint2d &p, std::vector<GLfloat> &o) {
				                o.insert(o.end(), {p.x, p.y});
			                });
		}
		else if (strcmp(elementType, "ZelPoint3d") == 0)
		{
			// Packed triples: the fourth lane of each 16-byte element is dropped.
			components = 3;
			count = flatten(ZelListGetData_ZelPoint3d((ZelList_ZelPoint3d)list),
			                ZelListGetCount_ZelPoint3d((ZelList_ZelPoint3d)list), floats,
			                [](const ZelPoint3d &p, std::vector<GLfloat> &o) {
				                o.insert(o.end(), {p.x, p.y, p.z});
			                });
		}
		else if (strcmp(elementType, "ZelPoint4d") == 0)
			count = flatten(ZelListGetData_ZelPoint4d((ZelList_ZelPoint4d)list),
			                ZelListGetCount_ZelPoint4d((ZelList_ZelPoint4d)list), floats,
			                [](const ZelPoint4d &p, std::vector<GLfloat> &o) {
				                o.insert(o.end(), {p.x, p.y, p.z, p.w});
			                });
		else if (strcmp(elementType, "ZelColor") == 0) // premultiplied by its setter
			count = flatten(ZelListGetData_ZelColor((ZelList_ZelColor)list),
			                ZelListGetCount_ZelColor((ZelList_ZelColor)list), floats,
			                [](const ZelColor &c, std::vector<GLfloat> &o) {
				                o.insert(o.end(), {c.r, c.g, c.b, c.a});
			                });
		// The table is indexed by components per element, while the count passed is in elements,
		// not floats: three ZelPoint2d values make 6 floats and go to glUniform2fv with a count of
		// 3.
		const decltype(&glUniform1fv) upload[] = {glUniform1fv, glUniform2fv, glUniform3fv, glUniform4fv};
		upload[components - 1](location, count, floats.data());
	}
	// An empty list writes no elements, so the array in the program keeps its earlier values; the
	// length of 0 is what tells the shader to ignore them.
	GLint length = ZelGlProgram_getUniformLocation(program, ("_" + std::string(u.name) + "_length").c_str());
	if (length != -1)
		glUniform1i(length, count);
}

// Sets `_name_imgRect`, `_name_imgSize` and `_name_flip` of an image uniform,
// each where the program has it.
void uploadImageGeometry(const ZelShaderUniform &u, ZelImage image, ZelGlProgram program)
{
	std::string prefix = "_" + std::string(u.name);
	GLint rect = ZelGlProgram_getUniformLocation(program, (prefix + "_imgRect").c_str());
	if (rect != -1)
	{
		// 2D textures are addressed from 0 to 1 and rectangle textures in pixels. A 640 by 480
		// image therefore gets 0, 0, 1, 1 or 0, 0, 640, 480, while its size uniform is 640, 480 in
		// both cases.
		if (image->glTextureTarget == GL_TEXTURE_2D)
			glUniform4f(rect, 0, 0, 1, 1);
		else
			glUniform4f(rect, 0, 0, (float)image->pixelsWide, (float)image->pixelsHigh);
	}
	GLint size = ZelGlProgram_getUniformLocation(program, (prefix + "_imgSize").c_str());
	if (size != -1)
		glUniform2f(size, (float)image->pixelsWide, (float)image->pixelsHigh);
	GLint flip = ZelGlProgram_getUniformLocation(program, (prefix + "_flip").c_str());
	if (flip != -1)
		glUniform1i(flip, 0);
}

// Binds a noise texture to the next unit when the program samples it.
void bindNoiseTexture(ZelGlProgram program, const char *name, std::once_flag &once, void (*init)(CGLContextObj),
                      const GLuint &texture, CGLContextObj cgl, GLint &unit)
{
	GLint location = ZelGlProgram_getUniformLocation(program, name);
	if (location == -1)
		return;
	// The unit is selected before the initializer runs, because creating the texture binds it to
	// the active unit and would otherwise displace an image bound just before.
	glActiveTexture(GL_TEXTURE0 + unit);
	// `texture` is a reference to the global that this call fills in. Passed by value it would
	// still be 0 on the first activation.
	std::call_once(once, init, cgl);
	glBindTexture(GL_TEXTURE_2D, texture);
	glUniform1i(location, unit);
	// A unit is used up only when the program samples the texture; deactivation counts by the same
	// rule.
	++unit;
}

// One flag per table for the whole process, not per context, so a table is built on the first
// context that needs it.
std::once_flag initPerlinTexture, initGradTexture;

// A copy of the bound framebuffer's colour buffer in a pool texture; through
// a blit when the framebuffer is multisampled.
ZelImage copyColorBuffer(CGLContextObj cgl, GLsizei width, GLsizei height)
{
	GLuint texture = ZelGlTexturePool_use(cgl, ZelGlTexturePool_Allocate, GL_TEXTURE_2D, GL_RGBA, (unsigned short)width,
	                                      (unsigned short)height, GL_BGRA, nullptr);
	// The texture is still bound to the active unit when this function returns. The caller relies
	// on that and only has to set the sampler uniform.
	glBindTexture(GL_TEXTURE_2D, texture);
	GLint sampleBuffers = 0, framebuffer = 0;
	glGetIntegerv(GL_SAMPLE_BUFFERS, &sampleBuffers);
	glGetIntegerv(GL_FRAMEBUFFER_BINDING, &framebuffer);
	// glCopyTexImage2D can't read a multisampled framebuffer object, so its samples are first
	// resolved by a blit. The window's own framebuffer, number 0, takes the direct copy.
	if (sampleBuffers && framebuffer)
	{
		GLuint resolve = 0;
		glGenFramebuffers(1, &resolve);
		glBindFramebuffer(GL_DRAW_FRAMEBUFFER, resolve);
		// For attachments GL_FRAMEBUFFER means the draw framebuffer, so the texture goes on the
		// temporary one just bound and the source is left as it was.
		glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, texture, 0);
		glBindFramebuffer(GL_READ_FRAMEBUFFER, (GLuint)framebuffer);
		glReadBuffer(GL_COLOR_ATTACHMENT0);
		glDrawBuffer(GL_COLOR_ATTACHMENT0);
		// Source and destination rectangles are equal because a multisample resolve can't scale.
		glBlitFramebuffer(0, 0, width, height, 0, 0, width, height, GL_COLOR_BUFFER_BIT, GL_NEAREST);
		glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, 0, 0);
		// Drawing must go back to the caller's framebuffer before the temporary one is deleted;
		// deleting a bound framebuffer would leave framebuffer 0 bound.
		glBindFramebuffer(GL_DRAW_FRAMEBUFFER, (GLuint)framebuffer);
		glDeleteFramebuffers(1, &resolve);
	}
	else
		glCopyTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA, 0, 0, width, height, 0);
	return ZelImage_make(texture, GL_RGBA, (unsigned long)width, (unsigned long)height);
}

ZelImage copyDepthBuffer(CGLContextObj cgl, GLsizei width, GLsizei height)
{
	GLuint texture = ZelGlTexturePool_use(cgl, ZelGlTexturePool_Allocate, GL_TEXTURE_2D, GL_DEPTH_COMPONENT16,
	                                      (unsigned short)width, (unsigned short)height, GL_DEPTH_COMPONENT, nullptr);
	glBindTexture(GL_TEXTURE_2D, texture);
	// The depth internal format makes GL read the depth buffer here instead of the colour buffer.
	// As with colour, the texture stays bound to the active unit.
	glCopyTexImage2D(GL_TEXTURE_2D, 0, GL_DEPTH_COMPONENT16, 0, 0, width, height, 0);
	return ZelImage_make(texture, GL_DEPTH_COMPONENT16, (unsigned long)width, (unsigned long)height);
}

// The shaders this thread has activated and not yet deactivated. Only these
// hold a lock that deactivation may give back: an activation that failed
// (even after its slot compiled, when an image had no texture) holds nothing,
// and the lock may meanwhile be another thread's.
thread_local std::vector<ZelShader> activeOnThisThread;

// Returns whether this thread holds the shader's lock through a successful activation, and forgets
// that activation. The list belongs to one thread, so it needs no lock of its own.
bool endActivation(ZelShader shader)
{
	auto found = std::find(activeOnThisThread.begin(), activeOnThisThread.end(), shader);
	if (found == activeOnThisThread.end())
		return false;
	activeOnThisThread.erase(found);
	return true;
}

void makeCurrent(ZelGlProgram program, CGLContextObj cgl)
{
	bool alreadyCurrent = false;
	// The map is only compared and updated under the semaphore; the GL calls come after the
	// signal. Code that changes the current program by other means must call
	// ZelShader_resetContext, or the record goes stale and a needed glUseProgram is skipped.
	dispatch_semaphore_wait(contextSemaphore(), DISPATCH_TIME_FOREVER);
	auto found = ZelShaderContextMap.find(cgl);
	// A context seen for the first time has no entry, and one that was reset has 0. Neither equals
	// a linked program's name, so both lead to glUseProgram.
	if (found == ZelShaderContextMap.end())
		ZelShaderContextMap.emplace(cgl, program.programName);
	else if (found->second != program.programName)
		found->second = program.programName;
	else
		alreadyCurrent = true;
	dispatch_semaphore_signal(contextSemaphore());
	if (alreadyCurrent)
		return;
	// Validation is slow, so it runs only in debug mode and only when the program changes. Its log
	// is printed but does not stop the activation.
	if (ZelIsDebugEnabled())
	{
		glValidateProgram(program.programName);
		GLint length = 0;
		glGetProgramiv(program.programName, GL_INFO_LOG_LENGTH, &length);
		if (length > 0)
		{
			std::string log((size_t)length, '\0');
			glGetProgramInfoLog(program.programName, length, nullptr, log.data());
			ZEL_LOG("%s", log.c_str());
		}
	}
	glUseProgram(program.programName);
}
} // namespace

namespace zel_shader
{
// The caller must hold the shader's lock, since this reads the uniform table and writes the slot.
// Returns true without compiling when the slot's program still fits; `issues` may be null, as
// activation passes it.
bool uploadLocked(ZelShader shader, ZelMesh_ElementAssemblyMethod mode, CGLContextObj cgl, ZelShaderIssues *issues)
{
	_ZelShaderProgram &slot = slotFor(shader, mode);
	if (isUploaded(shader, slot))
		return true;
	slot.program = ZelGlProgram{0, nullptr}; // compiled for other texture targets, if at all
	// The flag keeps a source that failed from being compiled again at every draw. It is never
	// cleared here, so a slot whose program no longer fits its images also needs the flag reset
	// before it can compile anew.
	if (!slot.vertexSource || slot.compileAttempted)
		return false;
	slot.compileAttempted = true;
	slot.vertexShader = compileStage(shader, slot.vertexSource, GL_VERTEX_SHADER, ZelShaderFile::Vertex, cgl, issues);
	if (!slot.vertexShader)
		return false;
	// Geometry and fragment stages are optional: a null or empty source skips the stage. A stage
	// that is present but fails to compile ends the upload without linking.
	if (slot.geometrySource && *slot.geometrySource)
	{
		slot.geometryShader =
		    compileStage(shader, slot.geometrySource, GL_GEOMETRY_SHADER_EXT, ZelShaderFile::Geometry, cgl, issues);
		if (!slot.geometryShader)
			return false;
	}
	if (slot.fragmentSource && *slot.fragmentSource)
	{
		slot.fragmentShader =
		    compileStage(shader, slot.fragmentSource, GL_FRAGMENT_SHADER, ZelShaderFile::Fragment, cgl, issues);
		if (!slot.fragmentShader)
			return false;
	}
	slot.program = ZelGlProgram_use(cgl, shader->name, slot.vertexShader, slot.geometryShader, slot.fragmentShader,
	                                mode, (int)slot.expectedOutputPrimitiveCount, issues);
	return slot.program.programName != 0;
}
} // namespace zel_shader

extern "C" void ZelShaderContext_init(void)
{
	// Called for its side effect alone: the first call creates the semaphore.
	contextSemaphore();
}

extern "C" bool ZelShader_upload(ZelShader shader, ZelMesh_ElementAssemblyMethod mode, CGLContextObj cgl,
                                 ZelShaderIssues *issues)
{
	if (!shader)
		return false;
	// The lock is held only for this scope, unlike in activation, where it outlives the function.
	zel_shader::Locked locked(shader);
	return zel_shader::uploadLocked(shader, mode, cgl, issues);
}

extern "C" bool ZelShader_getAttributeLocations(ZelShader shader, ZelMesh_ElementAssemblyMethod mode, CGLContextObj cgl,
                                                GLint *position, GLint *normal, GLint *textureCoordinate, GLint *color)
{
	if (!shader)
		return false;
	zel_shader::Locked locked(shader);
	// Locations exist only in a linked program, so asking for them may compile the shader first.
	if (!zel_shader::uploadLocked(shader, mode, cgl, nullptr))
		return false;
	GLuint program = zel_shader::slotFor(shader, mode).program.programName;
	const std::pair<GLint *, const char *> attributes[] = {
	    {position, "position"}, {normal, "normal"}, {textureCoordinate, "textureCoordinate"}, {color, "vertexColor"}};
	// Callers pass null for attributes they don't want. An attribute the program lacks yields -1.
	for (const auto &[out, name] : attributes)
		if (out)
			*out = glGetAttribLocation(program, name);
	return true;
}

extern "C" bool ZelShader_activate(ZelShader shader, ZelMesh_ElementAssemblyMethod mode, CGLContextObj cgl,
                                   ZelGlProgram *out)
{
	if (!shader)
		return false;
	// Taken by hand and not through Locked, because success returns with the lock still held. Both
	// failure exits below therefore have to signal it themselves.
	dispatch_semaphore_wait(shader->lock, DISPATCH_TIME_FOREVER);
	if (!zel_shader::uploadLocked(shader, mode, cgl, nullptr))
	{
		ZEL_LOG("Error: '%s' doesn't have a program for inputPrimitiveMode '%s'.", shader->name, modeText(mode));
		dispatch_semaphore_signal(shader->lock);
		return false;
	}
	ZelGlProgram program = zel_shader::slotFor(shader, mode).program;
	// Every image the program samples has its texture before anything is
	// bound; one that can't have it fails the activation.
	for (unsigned int i = 0; i < shader->uniformsCount; ++i)
	{
		const ZelShaderUniform &u = shader->uniforms[i];
		auto image = isTag(u, "ZelImage") ? (ZelImage)u.value.pointer : nullptr;
		// Images the program doesn't sample are not asked for a texture and can't fail the
		// activation.
		if (image && ZelGlProgram_getUniformLocation(program, u.name) != -1 && !ZelImage_getGlTextureName(image))
		{
			ZEL_LOG("Error: '%s' has no texture for its image '%s'.", shader->name, u.name);
			dispatch_semaphore_signal(shader->lock);
			return false;
		}
	}
	makeCurrent(program, cgl);

	// Units are handed out in a fixed order: images in table order, then the Perlin and gradient
	// tables, then the colour and depth copies. Two images, gradTexture and depthBuffer take units
	// 0, 1, 2 and 3. Deactivation counts them again the same way, so a change to this order has to
	// be made in both places.
	GLint unit = 0;
	bool colorBufferBound = false;
	for (unsigned int i = 0; i < shader->uniformsCount; ++i)
	{
		const ZelShaderUniform &u = shader->uniforms[i];
		if (strncmp(u.type, "ZelList_", 8) == 0)
		{
			uploadList(shader, u, program);
			continue;
		}
		auto image = isTag(u, "ZelImage") ? (ZelImage)u.value.pointer : nullptr;
		// Done before the sampler lookup, so a program that uses only an image's size or rectangle
		// still gets it.
		if (image)
			uploadImageGeometry(u, image, program);
		GLint location = ZelGlProgram_getUniformLocation(program, u.name);
		if (location == -1)
		{
			warnMissing(shader, u.name);
			continue;
		}
		const float *f = u.value.floats;
		if (isTag(u, "ZelImage"))
		{
			glActiveTexture(GL_TEXTURE0 + unit);
			if (image)
				glBindTexture(image->glTextureTarget, ZelImage_getGlTextureName(image));
			else
			{
				// The sampler may be of either kind, so both targets are cleared; otherwise the
				// shader would read whatever an earlier draw left on this unit. A null image still
				// uses up its unit.
				glBindTexture(GL_TEXTURE_2D, 0);
				glBindTexture(GL_TEXTURE_RECTANGLE, 0);
			}
			glUniform1i(location, unit);
			// A table entry of this name stops the automatic copy below, even when its image is
			// null.
			if (strcmp(u.name, "colorBuffer") == 0)
				colorBufferBound = true;
			++unit;
		}
		else if (isTag(u, "ZelBoolean") || isTag(u, "ZelInteger"))
			glUniform1i(location, (GLint)(uint32_t)u.value.integer);
		else if (isTag(u, "ZelReal"))
			glUniform1f(location, (GLfloat)u.value.real);
		else if (isTag(u, "ZelPoint2d"))
			glUniform2f(location, f[0], f[1]);
		else if (isTag(u, "ZelPoint3d"))
			glUniform3f(location, f[0], f[1], f[2]);
		else if (isTag(u, "ZelPoint4d") || isTag(u, "ZelColor"))
			glUniform4f(location, f[0], f[1], f[2], f[3]);
		else if (isTag(u, "mat2"))
			glUniformMatrix2fv(location, 1, GL_FALSE, (const GLfloat *)u.value.pointer);
		else if (isTag(u, "mat3"))
			glUniformMatrix3fv(location, 1, GL_FALSE, (const GLfloat *)u.value.pointer);
		else if (isTag(u, "mat4"))
			glUniformMatrix4fv(location, 1, GL_FALSE, (const GLfloat *)u.value.pointer);
	}

	// The noise tables come after the images, so `unit` is already past them.
	bindNoiseTexture(program, "perlinTexture", initPerlinTexture, ZelShader_initPerlinTexture, ZelShader_perlinTexture,
	                 cgl, unit);
	bindNoiseTexture(program, "gradTexture", initGradTexture, ZelShader_initGradTexture, ZelShader_gradTexture, cgl,
	                 unit);

	GLint colorLocation = ZelGlProgram_getUniformLocation(program, "colorBuffer");
	GLint depthLocation = ZelGlProgram_getUniformLocation(program, "depthBuffer");
	bool copyColor = colorLocation != -1 && !colorBufferBound;
	if (copyColor || depthLocation != -1)
	{
		// The copies take the viewport's width and height but start at the framebuffer's corner,
		// not at the viewport's own offset.
		GLint viewport[4] = {};
		glGetIntegerv(GL_VIEWPORT, viewport);
		if (copyColor)
		{
			// The unit has to be active before the copy, because copyColorBuffer binds its texture
			// there.
			glActiveTexture(GL_TEXTURE0 + unit);
			shader->capturedColorBuffer = copyColorBuffer(cgl, viewport[2], viewport[3]);
			// This reference keeps the copy alive while the shader draws; deactivation releases
			// it.
			ZelImage_retain(shader->capturedColorBuffer);
			glUniform1i(colorLocation, unit);
			++unit;
		}
		if (depthLocation != -1)
		{
			glActiveTexture(GL_TEXTURE0 + unit);
			shader->capturedDepthBuffer = copyDepthBuffer(cgl, viewport[2], viewport[3]);
			ZelImage_retain(shader->capturedDepthBuffer);
			glUniform1i(depthLocation, unit);
			++unit;
		}
	}

	double now = ZelLogGetElapsedTime();
	GLint timeDelta = ZelGlProgram_getUniformLocation(program, "TIMEDELTA");
	if (timeDelta != -1)
		glUniform1f(timeDelta, (GLfloat)(now - shader->lastActivationTime));
	// Updated even when the program has no TIMEDELTA, so the difference spans activations of the
	// shader through any of its slots.
	shader->lastActivationTime = now;

	GLint date = ZelGlProgram_getUniformLocation(program, "DATE");
	int64_t year = 0, month = 0, day = 0, hour = 0, minute = 0;
	double second = 0;
	// The fourth value is seconds since midnight: 13:30:15 gives (13 * 60 + 30) * 60 + 15 = 48615.
	// If the time can't be split into components, the uniform keeps its previous value.
	if (date != -1 && ZelTime_getComponents(ZelTime_getCurrent(), &year, nullptr, &month, &day, nullptr, nullptr, &hour,
	                                        &minute, &second))
		glUniform4f(date, (GLfloat)year, (GLfloat)month, (GLfloat)day, (GLfloat)((hour * 60 + minute) * 60 + second));

	GLint frameIndex = ZelGlProgram_getUniformLocation(program, "FRAMEINDEX");
	// Sent before the count goes up, so the shader sees how many activations came before this one.
	// Only the low 32 bits are passed.
	if (frameIndex != -1)
		glUniform1i(frameIndex, (GLint)(uint32_t)shader->activationCount);
	++shader->activationCount;

	// Recorded last, when no failure exit remains, so an entry here means that the lock is held.
	activeOnThisThread.push_back(shader);
	if (out)
		*out = program;
	return true;
}

extern "C" void ZelShader_deactivate(ZelShader shader, ZelMesh_ElementAssemblyMethod mode, CGLContextObj)
{
	if (!shader)
		return;
	// The activating thread holds the lock; a shader whose activation failed,
	// or that another thread activated, is left alone.
	if (!endActivation(shader))
		return;
	// The mode has to be the one used for activation: it selects the slot, and the units below are
	// counted from that slot's program.
	_ZelShaderProgram &slot = zel_shader::slotFor(shader, mode);
	GLint unit = 0;
	for (unsigned int i = 0; i < shader->uniformsCount; ++i)
	{
		const ZelShaderUniform &u = shader->uniforms[i];
		// Images the program doesn't sample were given no unit, so they must not advance the
		// count.
		if (!isTag(u, "ZelImage") || ZelGlProgram_getUniformLocation(slot.program, u.name) == -1)
			continue;
		if (auto image = (ZelImage)u.value.pointer)
		{
			glActiveTexture(GL_TEXTURE0 + unit);
			glBindTexture(image->glTextureTarget, 0);
		}
		// Counted for a null image too, as activation reserved a unit for it.
		++unit;
	}
	for (const char *noise : {"perlinTexture", "gradTexture"})
		if (ZelGlProgram_getUniformLocation(slot.program, noise) != -1)
		{
			glActiveTexture(GL_TEXTURE0 + unit);
			glBindTexture(GL_TEXTURE_2D, 0);
			++unit;
		}
	// Colour comes before depth, as in activation. A field is non-null only if that copy was made,
	// so the pointer itself tells whether a unit was used.
	for (ZelImage *captured : {&shader->capturedColorBuffer, &shader->capturedDepthBuffer})
		if (*captured)
		{
			glActiveTexture(GL_TEXTURE0 + unit);
			glBindTexture(GL_TEXTURE_2D, 0);
			// Gives back the reference taken at activation. Clearing the field afterwards keeps a
			// later deactivation from releasing the same image twice.
			ZelImage_release(*captured);
			*captured = nullptr;
			++unit;
		}
	// Leaves unit 0 active for code that binds textures without choosing a unit. The program stays
	// current on purpose, which is what lets the next activation skip glUseProgram.
	glActiveTexture(GL_TEXTURE0);
	// Signalled last: once the lock is free another thread may activate the shader and fill the
	// captured fields again.
	dispatch_semaphore_signal(shader->lock);
}

extern "C" void ZelShader_resetContext(CGLContextObj cgl)
{
	bool known = false;
	dispatch_semaphore_wait(contextSemaphore(), DISPATCH_TIME_FOREVER);
	auto found = ZelShaderContextMap.find(cgl);
	if (found != ZelShaderContextMap.end())
	{
		// 0 is no program's name, so the next activation on this context calls glUseProgram again.
		found->second = 0;
		known = true;
	}
	dispatch_semaphore_signal(contextSemaphore());
	// A context without an entry has had no program made current by this module, so there is
	// nothing to undo.
	if (known)
		glUseProgram(0);
}

// Judges by the shader's flag and its uniform values, without running it or looking at pixels. One
// possible source of transparency is enough for false; a null shader counts as opaque.
extern "C" bool ZelShader_isOpaque(ZelShader shader)
{
	if (!shader)
		return true;
	if (shader->isTransparent)
		return false;
	zel_shader::Locked locked(shader);
	for (unsigned int i = 0; i < shader->uniformsCount; ++i)
	{
		const ZelShaderUniform &u = shader->uniforms[i];
		// The fourth float is the colour's alpha, so a colour with alpha 0.5 makes the shader
		// non-opaque.
		if (isTag(u, "ZelColor") && u.value.floats[3] < 1)
			return false;
		if (isTag(u, "ZelList_ZelColor") && !ZelColor_areAllOpaque((ZelList_ZelColor)u.value.pointer))
			return false;
		// Of the real uniforms only one named exactly "alpha" counts; other names are ignored
		// whatever their value.
		if (isTag(u, "ZelReal") && strcmp(u.name, "alpha") == 0 && u.value.real < 1)
			return false;
		auto image = (ZelImage)u.value.pointer;
		// The format alone decides: an image that has an alpha channel counts as transparent even
		// if all its pixels are solid.
		if (isTag(u, "ZelImage") && image && ZelGlTexture_formatHasAlphaChannel(image->glInternalFormat))
			return false;
	}
	return true;
}
