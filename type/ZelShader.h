// Shaders: how a mesh is drawn. A shader is a named set of up to three GLSL
// programs, one per class of primitive a mesh assembles (points, lines,
// triangles), and a table of named, typed uniform values that activation
// uploads before a draw.
//
// A new shader is registered with the heap and unowned; ZelShader_retain and
// ZelShader_release count it. Colours are premultiplied (r·a, g·a, b·a, a)
// once they are set as uniforms; programs output premultiplied colour.
//
// Locking: each shader has one lock (a semaphore). It guards the record, is
// taken by every setter and getter for its own duration, and is held from a
// successful ZelShader_activate until ZelShader_deactivate. So set every value
// before activating: a setter on the activating thread in between waits for
// ever. Activation and everything else that touches GL runs inside a
// ZelGlContext_perform block and is given that block's context. Lock order:
// the GL lock, a shader's lock, then the program map's semaphore.
#pragma once

#include "ZelGlShaderCache.h"
#include "ZelImage.h"
#include "ZelMeshElementAssemblyMethod.h"

#include "ZelList_ZelBoolean.h"
#include "ZelList_ZelColor.h"
#include "ZelList_ZelInteger.h"
#include "ZelList_ZelPoint2d.h"
#include "ZelList_ZelPoint3d.h"
#include "ZelList_ZelPoint4d.h"
#include "ZelList_ZelReal.h"

#include <json-c/json.h>

#include <map>
#include <string>

// One program slot.
struct _ZelShaderProgram
{
	ZelText vertexSource; // retained; NULL: the slot has no program
	GLuint vertexShader;  // 0 until compiled
	ZelText geometrySource;
	GLuint geometryShader;
	unsigned int expectedOutputPrimitiveCount; // per input primitive, of the geometry stage
	bool mayChangeOutputPrimitiveCount;
	ZelText fragmentSource;
	GLuint fragmentShader;
	ZelGlProgram program;  // from the program cache; name 0: none
	bool compileAttempted; // a slot is compiled at most once
};

// A uniform's value, laid out as the value type itself.
union ZelShaderUniformValue
{
	double real;
	int64_t integer;
	uint64_t boolean;
	float floats[4];
	void *pointer; // images, lists and matrices: one reference held by the table
};
static_assert(sizeof(ZelShaderUniformValue) <= 16);

struct ZelShaderUniform
{
	ZelText name; // retained; unique within a table
	ZelText type; // retained: the setter's tag ("ZelImage", "ZelReal", "ZelList_ZelColor", "mat4", ...)
	ZelShaderUniformValue value;
	GLuint compiledTextureTarget; // image uniforms: the target the image macros were rewritten for; 0: none
};

struct _ZelShader
{
	ZelText name; // retained
	_ZelShaderProgram pointProgram;
	_ZelShaderProgram lineProgram;
	_ZelShaderProgram triangleProgram;
	ZelShaderUniform *uniforms; // in the order of first setting
	unsigned int uniformsCount;
	float objectScale;            // the fraction of the mesh's extent the visible shape fills
	bool isTransparent;           // never treated as opaque; written without the lock
	ZelImage capturedColorBuffer; // copies made during the current activation
	ZelImage capturedDepthBuffer;
	uint64_t activationCount;
	double lastActivationTime; // ZelLogGetElapsedTime at the previous activation
	dispatch_semaphore_t lock;
};
typedef struct _ZelShader *ZelShader;

extern "C"
{
	// --- the record and its value forms

	// A new shader without sources (no slot has a program); NULL gives an
	// empty name. New, unowned.
	ZelShader ZelShader_make(const char *name);
	void ZelShader_free(void *shader);
	void ZelShader_retain(ZelShader shader);
	void ZelShader_release(ZelShader shader);

	// {"pointer": address}: meaningful inside this process only.
	json_object *ZelShader_getJson(ZelShader shader);
	json_object *ZelShader_getInterprocessJson(ZelShader shader);
	// NULL for NULL; the shader a "pointer" names when it is a live shader of
	// this process (borrowed), NULL when it names none; the default shader for
	// any other JSON.
	ZelShader ZelShader_makeFromJson(json_object *js);
	ZelShader ZelShader_makeFromString(const char *text);
	char *ZelShader_getString(ZelShader shader);
	char *ZelShader_getInterprocessString(ZelShader shader);
	// A copy of the name, "No shader" for NULL; the caller frees it.
	char *ZelShader_getSummary(ZelShader shader);
	// Non-NULL and not the default shader.
	bool ZelShader_isPopulated(ZelShader shader);
	// Whether `shader` is a live shader of this process.
	bool ZelShader_isLive(const void *shader);
	extern const char ZelShader__moduleDetails[];

	// --- sources and slots

	// A new shader whose triangle slot has the default vertex program and
	// `fragmentSource` (an image filter's shader). New, unowned.
	ZelShader ZelShader_makeWithFragmentSource(const char *name, const char *fragmentSource);

	// Fills the slot of `mode` (triangles for 0-2, lines for 3-4, points
	// otherwise). An empty vertex source gives the default vertex program (the
	// variant with vertex colours when the fragment source mentions
	// "fragmentVertexColor"); empty geometry and fragment sources leave the
	// slot's as they were.
	void ZelShader_addSource(ZelShader shader, ZelMesh_ElementAssemblyMethod mode, const char *vertexSource,
	                         const char *geometrySource, const char *fragmentSource);
	void ZelShader_setExpectedOutputPrimitiveCount(ZelShader shader, ZelMesh_ElementAssemblyMethod mode,
	                                               unsigned int count);
	unsigned int ZelShader_getExpectedOutputPrimitiveCount(ZelShader shader, ZelMesh_ElementAssemblyMethod mode);
	void ZelShader_setMayChangeOutputPrimitiveCount(ZelShader shader, ZelMesh_ElementAssemblyMethod mode, bool flag);
	bool ZelShader_getMayChangeOutputPrimitiveCount(ZelShader shader, ZelMesh_ElementAssemblyMethod mode);
	void ZelShader_setTransparent(ZelShader shader, bool transparent);
	// True when no slot holds a compiled fragment stage (also before the
	// first upload); false for NULL.
	bool ZelShader_isTransformFeedback(ZelShader shader);

	// --- the uniform table (the shader must not be NULL)

	// Images, lists and matrices are retained by the table; a replaced one is
	// released after the shader's lock is left. Colours are stored
	// premultiplied; the colour list as a premultiplied copy.
	void ZelShader_setUniform_ZelImage(ZelShader shader, const char *name, ZelImage image);
	void ZelShader_setUniform_ZelBoolean(ZelShader shader, const char *name, ZelBoolean value);
	void ZelShader_setUniform_ZelInteger(ZelShader shader, const char *name, ZelInteger value);
	void ZelShader_setUniform_ZelReal(ZelShader shader, const char *name, ZelReal value);
	void ZelShader_setUniform_ZelPoint2d(ZelShader shader, const char *name, ZelPoint2d value);
	void ZelShader_setUniform_ZelPoint3d(ZelShader shader, const char *name, ZelPoint3d value);
	void ZelShader_setUniform_ZelPoint4d(ZelShader shader, const char *name, ZelPoint4d value);
	void ZelShader_setUniform_ZelColor(ZelShader shader, const char *name, ZelColor value);
	void ZelShader_setUniform_ZelList_ZelBoolean(ZelShader shader, const char *name, ZelList_ZelBoolean list);
	void ZelShader_setUniform_ZelList_ZelInteger(ZelShader shader, const char *name, ZelList_ZelInteger list);
	void ZelShader_setUniform_ZelList_ZelReal(ZelShader shader, const char *name, ZelList_ZelReal list);
	void ZelShader_setUniform_ZelList_ZelPoint2d(ZelShader shader, const char *name, ZelList_ZelPoint2d list);
	void ZelShader_setUniform_ZelList_ZelPoint3d(ZelShader shader, const char *name, ZelList_ZelPoint3d list);
	void ZelShader_setUniform_ZelList_ZelPoint4d(ZelShader shader, const char *name, ZelList_ZelPoint4d list);
	void ZelShader_setUniform_ZelList_ZelColor(ZelShader shader, const char *name, ZelList_ZelColor list);
	// Heap-registered arrays of 4, 9 or 16 floats, column-major.
	void ZelShader_setUniform_mat2(ZelShader shader, const char *name, float *matrix);
	void ZelShader_setUniform_mat3(ZelShader shader, const char *name, float *matrix);
	void ZelShader_setUniform_mat4(ZelShader shader, const char *name, float *matrix);

	// The image of the "ZelImage" uniform of that name, or NULL; borrowed.
	ZelImage ZelShader_getUniform_ZelImage(ZelShader shader, const char *name);
	// The first image uniform in table order that holds an image; borrowed.
	ZelImage ZelShader_getFirstImage(ZelShader shader);

	// --- coordinates

	// Scene units (the image spans x from -1 to 1) to sampler coordinates
	// (0 to 1). The image must not be NULL.
	ZelPoint2d ZelShader_samplerCoordinatesFromZelCoordinates(ZelPoint2d point, ZelImage image);
	double ZelShader_samplerSizeFromZelSize(double size);
	// Normalised coordinates to the pixels a rectangle texture is sampled in.
	ZelPoint2d ZelShader_samplerRectCoordinatesFromNormalizedCoordinates(ZelPoint2d point, int64_t width,
	                                                                     int64_t height);

	// --- compilation and activation (inside ZelGlContext_perform, with its context)

	// Compiles the slot of `mode` once; false when it has no program. Compile
	// and macro messages go to `issues` when given, else to the log.
	bool ZelShader_upload(ZelShader shader, ZelMesh_ElementAssemblyMethod mode, CGLContextObj cgl,
	                      ZelShaderIssues *issues);
	// The locations of "position", "normal", "textureCoordinate" and
	// "vertexColor" in the slot's program (-1 where absent); NULL outputs are
	// skipped. False (nothing written) when the slot has no program.
	bool ZelShader_getAttributeLocations(ZelShader shader, ZelMesh_ElementAssemblyMethod mode, CGLContextObj cgl,
	                                     GLint *position, GLint *normal, GLint *textureCoordinate, GLint *color);
	// Makes the slot's program current on `cgl` and uploads every uniform,
	// image, noise texture, buffer copy, time and frame index. On true the
	// shader stays locked and `program` holds the slot's program: draw, then
	// call ZelShader_deactivate with the same shader, mode and context on this
	// thread. On false nothing is held.
	bool ZelShader_activate(ZelShader shader, ZelMesh_ElementAssemblyMethod mode, CGLContextObj cgl,
	                        ZelGlProgram *program);
	void ZelShader_deactivate(ZelShader shader, ZelMesh_ElementAssemblyMethod mode, CGLContextObj cgl);
	// Forgets the program made current on `cgl` (and makes none current), so
	// the next activation there calls glUseProgram again.
	void ZelShader_resetContext(CGLContextObj cgl);
	// True for NULL; false when the shader is transparent or a colour, colour
	// list, "alpha" or image uniform can make its output translucent.
	bool ZelShader_isOpaque(ZelShader shader);
	// Creates the program map's semaphore (a static initialiser calls it).
	void ZelShaderContext_init(void);

	// The two 256x256 noise textures, 0 until their first use.
	extern GLuint ZelShader_perlinTexture;
	extern GLuint ZelShader_gradTexture;

	// --- built-in shaders (new, unowned unless said otherwise)

	// The same process-wide shader on every call; never freed.
	ZelShader ZelShader_makeDefaultShader(void);
	// A NULL image is kept as a NULL uniform (nothing is drawn from it).
	ZelShader ZelShader_makeUnlitImageShader(ZelImage image, ZelReal alpha);
	ZelShader ZelShader_makeUnlitAlphaPassthruImageShader(ZelImage image, ZelBoolean flip);
	// For GL_TEXTURE_RECTANGLE images; NULL for a NULL image.
	ZelShader ZelShader_makeGlTextureRectangleShader(ZelImage image, ZelReal alpha);
	ZelShader ZelShader_makeGlTextureRectangleAlphaPassthruShader(ZelImage image, ZelBoolean flip);
	ZelShader ZelShader_makeUnlitColorShader(ZelColor color);
	ZelShader ZelShader_makeUnlitCircleShader(ZelColor color, ZelReal sharpness);
	ZelShader ZelShader_makeUnlitCheckmarkShader(ZelColor color, ZelColor lineColor, float thickness);
	ZelShader ZelShader_makeUnlitRoundedRectangleShader(ZelColor color, ZelReal sharpness, ZelReal roundness,
	                                                    ZelReal aspect);
	ZelShader ZelShader_makeUnlitRoundedRectangleTrackShader(ZelColor backgroundColor, ZelColor activeColor,
	                                                         ZelReal sharpness, ZelReal roundness, ZelReal aspect,
	                                                         ZelBoolean isHorizontal, ZelReal progress);
	ZelShader ZelShader_makeLitColorShader(ZelColor diffuseColor, ZelColor highlightColor, ZelReal shininess);
	// NULL for a NULL image.
	ZelShader ZelShader_makeLitImageShader(ZelImage image, ZelReal alpha, ZelColor highlightColor, ZelReal shininess);
	// NULL when any image is NULL.
	ZelShader ZelShader_makeLitImageDetailsShader(ZelImage image, ZelImage specularImage, ZelImage normalImage,
	                                              ZelReal alpha);
	ZelShader ZelShader_makeLinearGradientShader(void);
	ZelShader ZelShader_makeRadialGradientShader(void);
	ZelShader ZelShader_makeFrostedGlassShader(void);

	// Gradients: `colors` become a strip image; "start" and "end" (or
	// "center") map scene units -1..1 to 0..1. An empty list renders
	// transparent.
	void ZelShader_setLinearGradientShaderValues(ZelShader shader, ZelList_ZelColor colors, ZelPoint2d start,
	                                             ZelPoint2d end, ZelReal aspect, ZelReal noiseAmount);
	void ZelShader_setRadialGradientShaderValues(ZelShader shader, ZelList_ZelColor colors, ZelPoint2d center,
	                                             ZelReal radius, ZelReal width, ZelReal height, ZelReal noiseAmount);
	void ZelShader_setFrostedGlassShaderValues(ZelShader shader, ZelColor color, ZelReal brightness,
	                                           ZelPoint2d noisePosition, ZelReal noiseTime, ZelReal noiseAmount,
	                                           ZelReal noiseScale, ZelReal chromaticAberration, ZelInteger levels,
	                                           ZelReal roughness, ZelReal spacing, ZelInteger iterations,
	                                           float aspectRatio);

	// Conversions: a lit colour or lit image shader; the shader itself (the
	// default shader for NULL).
	ZelShader ZelShader_make_ZelColor(ZelColor color);
	ZelShader ZelShader_make_ZelImage(ZelImage image);
	ZelShader ZelShader_make_ZelShader(ZelShader shader);
}

// --- image and list macros of ISF-style sources

// Rewrites `source` (a stage's text; 0 vertex, 1 geometry, 2 fragment) for the
// images its uniform table holds: IMG_PIXEL, IMG_NORM_PIXEL, IMG_THIS_PIXEL,
// IMG_THIS_NORM_PIXEL, IMG_SIZE and LIST_LENGTH calls and the
// "//uniform ZelImage name" declarations. Messages go to `issues` when given,
// else to the log. Call it with the shader's lock held.
void ZelShader_replaceImageMacros(ZelShader shader, std::string &source, int stage, ZelShaderIssues *issues);
// Image name -> the texture target its macros were rewritten for (the first
// macro naming it decides); shared by the sampling macros of one rewriting.
typedef std::map<std::string, GLuint> ZelShaderImageTargets;
// One sampling macro throughout `source`: IMG_PIXEL and IMG_NORM_PIXEL
// (`isThisMacro` false) get the image's rectangle, size and flip uniforms
// after its name, IMG_THIS_PIXEL and IMG_THIS_NORM_PIXEL get
// isf_FragNormCoord; the macro becomes the replacement for the target bound
// under that name, which is recorded in `imageTargets` and the uniform table
// (so with the shader's lock held).
void ZelShader_replaceImageMacro(ZelShader shader, std::string &source, ZelShaderImageTargets &imageTargets,
                                 const char *macro, bool isThisMacro, const char *replacement2D,
                                 const char *replacementRect, int stage, ZelShaderIssues *issues);
// One size macro throughout `source`: `macro(name)` becomes `_name_suffix`.
void ZelShader_replaceSizeMacro(std::string &source, const char *macro, const char *suffix);

// The shader with the slot of mode 0 filled from a shader file's expanded
// sources. New, unowned.
ZelShader ZelShader_makeFromFile(const ZelShaderFile &file);
