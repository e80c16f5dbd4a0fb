// Shader and program caches, and the include files.
#include "ZelGlShaderCache.h"

#include "ZelLog.h"

#include <map>
#include <mutex>
#include <set>
#include <sstream>
#include <tuple>
#include <unordered_map>

// What the geometry stages that widen points and lines take from the vertex
// stage and hand to the fragment stage.
#define ZEL_GLSL_PRIMITIVE_STAGE_INTERFACE                                                                             \
	"in vec3 geometryPosition[];\n"                                                                                    \
	"in vec3 geometryNormal[];\n"                                                                                      \
	"in vec2 geometryTextureCoordinate[];\n"                                                                           \
	"in vec4 geometryVertexColor[];\n"                                                                                 \
	"out vec3 fragmentPosition;\n"                                                                                     \
	"out vec3 fragmentNormal;\n"                                                                                       \
	"out vec2 fragmentTextureCoordinate;\n"                                                                            \
	"out vec4 fragmentVertexColor;\n"                                                                                  \
	"uniform float primitiveHalfSize;\n"

namespace
{
// Guards includeFiles, shaders and programs. ZelGlShader_use and ZelGlProgram_use hold it through
// the whole compile or link, so two threads that ask for the same source or the same stages get
// one object instead of making it twice. It is not recursive: the helpers below count on the
// caller holding it and must not lock it, and neither may anything reached from issues->addIssue
// while a compile is reported.
std::mutex cacheMutex;
// Keyed by the exact text between the quotes of an #include line. The entries carry no #version
// line, so the source that includes them has to set one. Some limits are fixed in the text:
// snoise3D2DFractal stops after 16 octaves whatever `levels` says, and calculateLighting reads at
// most 20 lights of each kind, the size of its uniform arrays, so a larger count uniform never
// indexes past them. The two geometry files include ZelGlslProjection.glsl themselves, for its
// projectionMatrix.
std::map<std::string, std::string> includeFiles = {
    {"ZelGlslAlpha.glsl", "vec4 ZelGlsl_sample(sampler2D t, vec2 coordinate)\n"
                          "{\n"
                          "\treturn texture2D(t, coordinate);\n"
                          "}\n"
                          "vec4 ZelGlsl_sampleRect(sampler2DRect t, vec2 coordinate)\n"
                          "{\n"
                          "\treturn texture2DRect(t, coordinate);\n"
                          "}\n"
                          "void ZelGlsl_discardInvisible(float alpha)\n"
                          "{\n"
                          "\tif (alpha < 1./255.)\n"
                          "\t\tdiscard;\n"
                          "}\n"},
    {"ZelGlslProjection.glsl",
     "uniform mat4 projectionMatrix;\n"
     "uniform mat4 cameraMatrixInverse;\n"
     "uniform bool useFisheyeProjection;\n"
     "// A position in camera space (the camera at the origin, looking down -z) to clip space.\n"
     "vec4 ZelGlsl_projectCameraPosition(vec4 position)\n"
     "{\n"
     "\tif (useFisheyeProjection)\n"
     "\t{\n"
     "\t\t// Equidistant fisheye: the angle off the view axis maps linearly to the\n"
     "\t\t// distance from the centre, 90 degrees to 1 before the field of view's scale.\n"
     "\t\tfloat distance = length(position.xyz);\n"
     "\t\tif (distance > 0.)\n"
     "\t\t{\n"
     "\t\t\tvec3 direction = position.xyz / distance;\n"
     "\t\t\tfloat angle = acos(clamp(-direction.z, -1., 1.));\n"
     "\t\t\tfloat across = length(direction.xy);\n"
     "\t\t\tvec2 onImage = across > 0. ? direction.xy / across * (angle / 1.5707963) : vec2(0.);\n"
     "\t\t\treturn projectionMatrix * vec4(onImage, -distance, 1.);\n"
     "\t\t}\n"
     "\t}\n"
     "\treturn projectionMatrix * position;\n"
     "}\n"
     "// A position in the scene to clip space, through the camera.\n"
     "vec4 ZelGlsl_projectPosition(vec4 position)\n"
     "{\n"
     "\treturn ZelGlsl_projectCameraPosition(cameraMatrixInverse * position);\n"
     "}\n"},
    {"ZelGlslRandom.glsl",
     "// Three pseudo-random numbers in [0, 1) for a 2D point.\n"
     "vec3 ZelGlsl_random2D3D(vec2 p)\n"
     "{\n"
     "\tvec3 q = vec3(dot(p, vec2(127.1, 311.7)), dot(p, vec2(269.5, 183.3)), dot(p, vec2(419.2, 371.9)));\n"
     "\treturn fract(sin(q) * 43758.5453);\n"
     "}\n"
     "// Two pseudo-random numbers in [0, 1) for a 2D point.\n"
     "vec2 ZelGlsl_random2D2D(vec2 p)\n"
     "{\n"
     "\treturn ZelGlsl_random2D3D(p).xy;\n"
     "}\n"},
    {"ZelGlslHsl.glsl", "// Hue, saturation and lightness (each 0 to 1) of an RGB colour.\n"
                        "vec3 ZelGlsl_rgbToHsl(vec3 c)\n"
                        "{\n"
                        "\tfloat high = max(max(c.r, c.g), c.b);\n"
                        "\tfloat low = min(min(c.r, c.g), c.b);\n"
                        "\tfloat lightness = (high + low) * .5;\n"
                        "\tfloat range = high - low;\n"
                        "\tif (range <= 0.)\n"
                        "\t\treturn vec3(0., 0., lightness);\n"
                        "\tfloat saturation = lightness > .5 ? range / (2. - high - low) : range / (high + low);\n"
                        "\tfloat hue;\n"
                        "\tif (high == c.r)\n"
                        "\t\thue = (c.g - c.b) / range + (c.g < c.b ? 6. : 0.);\n"
                        "\telse if (high == c.g)\n"
                        "\t\thue = (c.b - c.r) / range + 2.;\n"
                        "\telse\n"
                        "\t\thue = (c.r - c.g) / range + 4.;\n"
                        "\treturn vec3(hue / 6., saturation, lightness);\n"
                        "}\n"
                        "float ZelGlsl_hueToRgb(float p, float q, float t)\n"
                        "{\n"
                        "\tt = fract(t);\n"
                        "\tif (t < 1. / 6.)\n"
                        "\t\treturn p + (q - p) * 6. * t;\n"
                        "\tif (t < .5)\n"
                        "\t\treturn q;\n"
                        "\tif (t < 2. / 3.)\n"
                        "\t\treturn p + (q - p) * (2. / 3. - t) * 6.;\n"
                        "\treturn p;\n"
                        "}\n"
                        "// The RGB colour of hue, saturation and lightness.\n"
                        "vec3 ZelGlsl_hslToRgb(vec3 hsl)\n"
                        "{\n"
                        "\tif (hsl.y <= 0.)\n"
                        "\t\treturn vec3(hsl.z);\n"
                        "\tfloat q = hsl.z < .5 ? hsl.z * (1. + hsl.y) : hsl.z + hsl.y - hsl.z * hsl.y;\n"
                        "\tfloat p = 2. * hsl.z - q;\n"
                        "\treturn vec3(ZelGlsl_hueToRgb(p, q, hsl.x + 1. / 3.), ZelGlsl_hueToRgb(p, q, hsl.x),\n"
                        "\t            ZelGlsl_hueToRgb(p, q, hsl.x - 1. / 3.));\n"
                        "}\n"},
    {"noise3D.glsl", "// Smooth gradient noise in 3D, about -1 to 1.\n"
                     "vec3 ZelGlsl_noiseGradient(vec3 cell)\n"
                     "{\n"
                     "\tvec3 h = vec3(dot(cell, vec3(127.1, 311.7, 74.7)), dot(cell, vec3(269.5, 183.3, 246.1)),\n"
                     "\t              dot(cell, vec3(113.5, 271.9, 124.6)));\n"
                     "\treturn normalize(fract(sin(h) * 43758.5453) * 2. - 1. + 1e-5);\n"
                     "}\n"
                     "float ZelGlsl_noise3D(vec3 p)\n"
                     "{\n"
                     "\tvec3 i = floor(p);\n"
                     "\tvec3 f = p - i;\n"
                     "\tvec3 u = f * f * (3. - 2. * f);\n"
                     "\tfloat n000 = dot(ZelGlsl_noiseGradient(i), f);\n"
                     "\tfloat n100 = dot(ZelGlsl_noiseGradient(i + vec3(1., 0., 0.)), f - vec3(1., 0., 0.));\n"
                     "\tfloat n010 = dot(ZelGlsl_noiseGradient(i + vec3(0., 1., 0.)), f - vec3(0., 1., 0.));\n"
                     "\tfloat n110 = dot(ZelGlsl_noiseGradient(i + vec3(1., 1., 0.)), f - vec3(1., 1., 0.));\n"
                     "\tfloat n001 = dot(ZelGlsl_noiseGradient(i + vec3(0., 0., 1.)), f - vec3(0., 0., 1.));\n"
                     "\tfloat n101 = dot(ZelGlsl_noiseGradient(i + vec3(1., 0., 1.)), f - vec3(1., 0., 1.));\n"
                     "\tfloat n011 = dot(ZelGlsl_noiseGradient(i + vec3(0., 1., 1.)), f - vec3(0., 1., 1.));\n"
                     "\tfloat n111 = dot(ZelGlsl_noiseGradient(i + vec3(1., 1., 1.)), f - vec3(1., 1., 1.));\n"
                     "\treturn 2. * mix(mix(mix(n000, n100, u.x), mix(n010, n110, u.x), u.y),\n"
                     "\t                mix(mix(n001, n101, u.x), mix(n011, n111, u.x), u.y), u.z);\n"
                     "}\n"
                     "// Two octave sums of noise (the second at an offset): `levels` octaves, each\n"
                     "// `spacing` times finer and `roughness` times weaker than the one before.\n"
                     "vec2 snoise3D2DFractal(vec3 position, int levels, float roughness, float spacing)\n"
                     "{\n"
                     "\tvec2 sum = vec2(0.);\n"
                     "\tfloat amplitude = 1.;\n"
                     "\tfloat total = 0.;\n"
                     "\tvec3 p = position;\n"
                     "\tfor (int level = 0; level < 16; ++level)\n"
                     "\t{\n"
                     "\t\tif (level >= levels)\n"
                     "\t\t\tbreak;\n"
                     "\t\tsum += amplitude * vec2(ZelGlsl_noise3D(p), ZelGlsl_noise3D(p + vec3(31.4, 17.2, 5.9)));\n"
                     "\t\ttotal += amplitude;\n"
                     "\t\tamplitude *= roughness;\n"
                     "\t\tp *= spacing;\n"
                     "\t}\n"
                     "\treturn total > 0. ? sum / total : vec2(0.);\n"
                     "}\n"},
    {"lighting.glsl",
     "struct ZelGlslPointLight\n"
     "{\n"
     "\tvec4 color;\n"
     "\tfloat brightness;\n"
     "\tvec3 position;\n"
     "\tfloat range;\n"
     "\tfloat sharpness;\n"
     "};\n"
     "struct ZelGlslSpotLight\n"
     "{\n"
     "\tvec4 color;\n"
     "\tfloat brightness;\n"
     "\tvec3 position;\n"
     "\tvec3 direction;\n"
     "\tfloat cone;\n"
     "\tfloat range;\n"
     "\tfloat sharpness;\n"
     "};\n"
     "uniform vec4 ambientColor;\n"
     "uniform float ambientBrightness;\n"
     "uniform int pointLightCount;\n"
     "uniform ZelGlslPointLight pointLights[20];\n"
     "uniform int spotLightCount;\n"
     "uniform ZelGlslSpotLight spotLights[20];\n"
     "uniform vec3 cameraPosition;\n"
     "varying vec3 fragmentPosition;\n"
     "// 1 inside the light's range, fading to 0 at its edge; the softer the less sharp.\n"
     "float ZelGlsl_lightFalloff(float distance, float range, float sharpness)\n"
     "{\n"
     "\tif (range <= 0.)\n"
     "\t\treturn 1.;\n"
     "\treturn clamp((range - distance) / max(range * (1. - sharpness), 1e-4), 0., 1.);\n"
     "}\n"
     "void ZelGlsl_addLight(vec3 light, vec3 toLight, float amount, float specularPower, vec3 normal, vec3 toEye,\n"
     "                      inout vec3 diffuse, inout vec3 specular)\n"
     "{\n"
     "\tvec3 l = normalize(toLight);\n"
     "\tfloat lambert = max(dot(normal, l), 0.);\n"
     "\tdiffuse += light * lambert * amount;\n"
     "\tif (lambert > 0.)\n"
     "\t\tspecular += light * pow(max(dot(normal, normalize(l + toEye)), 0.), specularPower) * amount;\n"
     "}\n"
     "// Adds the scene's ambient light and the diffuse and specular light of its\n"
     "// point and spot lights at this fragment (fragmentPosition, in scene units).\n"
     "void calculateLighting(float specularPower, vec3 normal, inout vec3 ambient, inout vec3 diffuse, inout vec3 "
     "specular)\n"
     "{\n"
     "\tvec3 n = length(normal) > 0. ? normalize(normal) : vec3(0., 0., 1.);\n"
     "\tvec3 toEye = normalize(cameraPosition - fragmentPosition);\n"
     "\tambient += ambientColor.rgb * ambientBrightness;\n"
     "\tfor (int i = 0; i < 20; ++i)\n"
     "\t{\n"
     "\t\tif (i >= pointLightCount)\n"
     "\t\t\tbreak;\n"
     "\t\tvec3 toLight = pointLights[i].position - fragmentPosition;\n"
     "\t\tfloat amount = ZelGlsl_lightFalloff(length(toLight), pointLights[i].range, pointLights[i].sharpness);\n"
     "\t\tZelGlsl_addLight(pointLights[i].color.rgb * pointLights[i].brightness, toLight, amount, specularPower, n, "
     "toEye,\n"
     "\t\t                 diffuse, specular);\n"
     "\t}\n"
     "\tfor (int i = 0; i < 20; ++i)\n"
     "\t{\n"
     "\t\tif (i >= spotLightCount)\n"
     "\t\t\tbreak;\n"
     "\t\tvec3 toLight = spotLights[i].position - fragmentPosition;\n"
     "\t\tfloat amount = ZelGlsl_lightFalloff(length(toLight), spotLights[i].range, spotLights[i].sharpness);\n"
     "\t\t// Inside the cone (its full angle in radians), with an edge as soft as the light is unsharp.\n"
     "\t\tfloat cosine = dot(normalize(-toLight), normalize(spotLights[i].direction));\n"
     "\t\tfloat outer = cos(spotLights[i].cone * .5);\n"
     "\t\tfloat inner = cos(spotLights[i].cone * .5 * spotLights[i].sharpness);\n"
     "\t\tamount *= smoothstep(outer, max(inner, outer + 1e-4), cosine);\n"
     "\t\tZelGlsl_addLight(spotLights[i].color.rgb * spotLights[i].brightness, toLight, amount, specularPower, n, "
     "toEye,\n"
     "\t\t                 diffuse, specular);\n"
     "\t}\n"
     "}\n"},
    {"trianglePoint.glsl",
     "#include \"ZelGlslProjection.glsl\"\n"
     "// Each point becomes a square of 2 x primitiveHalfSize scene units facing the\n"
     "// viewer, as two triangles, with texture coordinates 0 to 1 across it.\n"
     "layout(points) in;\n"
     "layout(triangle_strip, max_vertices = 4) out;\n" ZEL_GLSL_PRIMITIVE_STAGE_INTERFACE "void main()\n"
     "{\n"
     "\tvec4 centre = gl_in[0].gl_Position;\n"
     "\tvec2 halfSize = primitiveHalfSize * vec2(projectionMatrix[0][0], projectionMatrix[1][1]);\n"
     "\tfor (int i = 0; i < 4; ++i)\n"
     "\t{\n"
     "\t\tvec2 corner = vec2(float(i % 2), float(i / 2));\n"
     "\t\tfragmentPosition = geometryPosition[0];\n"
     "\t\tfragmentNormal = geometryNormal[0];\n"
     "\t\tfragmentTextureCoordinate = corner;\n"
     "\t\tfragmentVertexColor = geometryVertexColor[0];\n"
     "\t\tgl_Position = centre + vec4((corner * 2. - 1.) * halfSize * centre.w, 0., 0.);\n"
     "\t\tEmitVertex();\n"
     "\t}\n"
     "\tEndPrimitive();\n"
     "}\n"},
    {"triangleLine.glsl",
     "#include \"ZelGlslProjection.glsl\"\n"
     "// Each line becomes a band of 2 x primitiveHalfSize scene units across, as two\n"
     "// triangles.\n"
     "layout(lines) in;\n"
     "layout(triangle_strip, max_vertices = 4) out;\n" ZEL_GLSL_PRIMITIVE_STAGE_INTERFACE "void main()\n"
     "{\n"
     "\tvec4 a = gl_in[0].gl_Position;\n"
     "\tvec4 b = gl_in[1].gl_Position;\n"
     "\tvec2 scale = vec2(projectionMatrix[0][0], projectionMatrix[1][1]);\n"
     "\tvec2 along = (b.xy / b.w - a.xy / a.w) / scale;\n"
     "\tvec2 across = length(along) > 0. ? normalize(vec2(-along.y, along.x)) : vec2(0., 1.);\n"
     "\tvec2 offset = across * primitiveHalfSize * scale;\n"
     "\tfor (int i = 0; i < 4; ++i)\n"
     "\t{\n"
     "\t\tint end = i / 2;\n"
     "\t\tfloat side = float(i % 2) * 2. - 1.;\n"
     "\t\tvec4 p = end == 0 ? a : b;\n"
     "\t\tfragmentPosition = geometryPosition[end];\n"
     "\t\tfragmentNormal = geometryNormal[end];\n"
     "\t\tfragmentTextureCoordinate = geometryTextureCoordinate[end];\n"
     "\t\tfragmentVertexColor = geometryVertexColor[end];\n"
     "\t\tgl_Position = p + vec4(offset * side * p.w, 0., 0.);\n"
     "\t\tEmitVertex();\n"
     "\t}\n"
     "\tEndPrimitive();\n"
     "}\n"},
    {"ZelGlslTangent.glsl", "struct ZelGlslTangent_In\n"
                            "{\n"
                            "\tvec3 position[3];\n"
                            "\tvec3 normal[3];\n"
                            "\tvec2 textureCoordinate[3];\n"
                            "};\n"
                            "struct ZelGlslTangent_Out\n"
                            "{\n"
                            "\tvec3 tangent[3];\n"
                            "\tvec3 bitangent[3];\n"
                            "};\n"
                            "// The tangent and bitangent at each corner of a triangle: the directions in\n"
                            "// which the texture's x and y grow, made perpendicular to the corner's normal.\n"
                            "void ZelGlsl_calculateTangent(ZelGlslTangent_In t, out ZelGlslTangent_Out o)\n"
                            "{\n"
                            "\tvec3 e1 = t.position[1] - t.position[0];\n"
                            "\tvec3 e2 = t.position[2] - t.position[0];\n"
                            "\tvec2 d1 = t.textureCoordinate[1] - t.textureCoordinate[0];\n"
                            "\tvec2 d2 = t.textureCoordinate[2] - t.textureCoordinate[0];\n"
                            "\tfloat det = d1.x * d2.y - d2.x * d1.y;\n"
                            "\tfloat r = abs(det) > 1e-8 ? 1. / det : 0.;\n"
                            "\tvec3 tangent = (e1 * d2.y - e2 * d1.y) * r;\n"
                            "\tvec3 bitangent = (e2 * d1.x - e1 * d2.x) * r;\n"
                            "\tfor (int i = 0; i < 3; ++i)\n"
                            "\t{\n"
                            "\t\tvec3 n = length(t.normal[i]) > 0. ? normalize(t.normal[i]) : vec3(0., 0., 1.);\n"
                            "\t\tvec3 tt = tangent - n * dot(n, tangent);\n"
                            "\t\tif (length(tt) < 1e-8)\n"
                            "\t\t\ttt = abs(n.x) < .9 ? cross(n, vec3(1., 0., 0.)) : cross(n, vec3(0., 1., 0.));\n"
                            "\t\to.tangent[i] = normalize(tt);\n"
                            "\t\tvec3 b = cross(n, o.tangent[i]);\n"
                            "\t\to.bitangent[i] = dot(b, bitangent) < 0. ? -b : b;\n"
                            "\t}\n"
                            "}\n"},
};
// Compiled shaders by stage and by source text as the caller passed it, before includes are put
// in. Only successful compiles are entered, so a source that failed is compiled, and its errors
// reported, again at the next request. Entries are not removed, which the program cache relies on:
// its keys are these GL names, and a name GL could hand out a second time would match the wrong
// program.
std::map<std::pair<GLenum, std::string>, GLuint> shaders;

// What ZelGlProgram's programData points to: a linked program with the uniform locations found so
// far.
struct ProgramRecord
{
	// Set before the record enters the map and not changed afterwards.
	GLuint name;
	// Guards uniformLocations only. Being separate from cacheMutex, it lets a render look up
	// locations while another thread is busy compiling or linking.
	std::mutex mutex;
	// Holds -1 too, for names the program doesn't have. Locations are fixed by a link and these
	// programs are linked once, so an entry never goes stale.
	std::unordered_map<std::string, GLint> uniformLocations;
};
// Linked programs live as long as the process and are handed out by pointer:
// the map is never destroyed, so no record dies before a late user at exit.
std::map<std::tuple<GLuint, GLuint, GLuint, int, int>, ProgramRecord *> &programs =
    *new std::map<std::tuple<GLuint, GLuint, GLuint, int, int>, ProgramRecord *>;

// The stage number that issues are filed under: vertex 0, geometry 1, fragment 2. Any other type
// also gives 0.
int stageOf(GLenum type)
{
	return type == GL_FRAGMENT_SHADER ? 2 : type == GL_GEOMETRY_SHADER_EXT ? 1 : 0;
}

// Sends a message to one place only: the caller's issue list if there is one, otherwise the log.
// The log call passes the message as an argument to "%s", because compiler text may contain
// percent signs that would otherwise be read as format directives.
void report(ZelShaderIssues *issues, int stage, int line, const std::string &message)
{
	if (issues)
		issues->addIssue(stage, line, message);
	else
		ZEL_LOG("%s", message.c_str());
}

// The source with every `#include "name"` line replaced by that file (each
// file once); false when a file is unknown.
bool resolveIncludes(const std::string &source, std::string &out, std::set<std::string> &included, int stage,
                     ZelShaderIssues *issues, int depth)
{
	// The caller's source is depth 0, so a chain of 16 nested files passes and the 17th fails.
	// Circular includes don't get this far, since `included` stops them at the second visit; this
	// bounds long chains of different files.
	if (depth > 16)
	{
		report(issues, stage, ZelShaderIssues::NoLine, "Error: Include files nest too deeply.");
		return false;
	}
	// Splitting with getline drops a newline at the very end of the source, so "a\nb\n" comes out
	// as "a\nb". The code that joins an included file to the text after it has to put that newline
	// back.
	std::istringstream lines(source);
	std::string line;
	bool first = true;
	while (std::getline(lines, line))
	{
		// The newline goes before each line except the first, also before lines that turn out to
		// be directives, so the lines around an include stay apart.
		if (!first)
			out += '\n';
		first = false;
		// The three searches chain on npos: with no #include, the search for the quote starts at
		// npos and finds nothing either. `close` needs its own test because npos + 1 wraps to 0
		// and would search the line from its start.
		size_t at = line.find("#include");
		size_t open = line.find('"', at);
		size_t close = open == std::string::npos ? open : line.find('"', open + 1);
		// A line counts as a directive only if nothing but blanks stands before #include and a
		// quoted name follows. For a tab and then #include, both `at` and the first non-blank
		// position are 1, so it matches; in a line commented out with slashes the first non-blank
		// is 0 and the line is copied as it is. The angle bracket form is also copied, and left to
		// the GLSL compiler.
		if (at == std::string::npos || line.find_first_not_of(" \t") != at || close == std::string::npos)
		{
			out += line;
			continue;
		}
		// For `#include "a.glsl" x` the quotes are at 9 and 16, so the name is the 6 characters
		// from 10, a.glsl, and the rest is " x".
		std::string name = line.substr(open + 1, close - open - 1);
		std::string rest = line.substr(close + 1); // program text may continue after the directive
		// The name is entered before the file is expanded, so a file that includes itself,
		// directly or through others, finds itself already there and the recursion ends. The set
		// is shared by all levels of one shader, which keeps a file reached by two routes, such as
		// ZelGlslProjection.glsl, from defining its functions twice. A repeated directive leaves
		// only the text that followed it.
		if (!included.insert(name).second)
		{
			out += rest;
			continue;
		}
		auto file = includeFiles.find(name);
		if (file == includeFiles.end())
		{
			// An unknown name fails the whole shader. `out` then holds a partial text, which the
			// callers drop.
			report(issues, stage, ZelShaderIssues::NoLine, "Error: Unknown include file \"" + name + "\".");
			return false;
		}
		// Expanded into a string of its own, with the same `included` set but one level deeper,
		// and appended only when all of it resolved.
		std::string body;
		if (!resolveIncludes(file->second, body, included, stage, issues, depth + 1))
			return false;
		// The newline is needed because the body has lost its last one: without it the rest of the
		// line would run on from the file's last line, and vanish if that line ended in a comment.
		out += body + "\n" + rest;
	}
	return true;
}

// Files each non-empty line of a GL log as an issue of its own. The line numbers a driver writes
// count lines of the text after includes were put in, not of the caller's source, so they stay
// part of the message and the issue itself gets NoLine.
void reportLog(ZelShaderIssues *issues, int stage, const std::string &log)
{
	std::istringstream lines(log);
	std::string line;
	while (std::getline(lines, line))
		if (!line.empty())
			report(issues, stage, ZelShaderIssues::NoLine, line);
}
} // namespace

// Adds an include file or replaces one, the built-in ones too; a null name or source changes
// nothing. The text isn't checked here, so mistakes in it show up when a shader that includes it
// is compiled. A source already in the shader cache keeps the shader it has, because the cache
// compares only the including source.
void ZelGlShader_setIncludeFile(const char *name, const char *source)
{
	if (!name || !source)
		return;
	std::lock_guard<std::mutex> lock(cacheMutex);
	includeFiles[name] = source;
}

// Looks up the source, and on a miss resolves its includes, compiles it and stores the result; 0
// means failure, with the reasons in `issues` or the log. The shader stays the cache's: a caller
// that deleted it would leave a dead name to be handed out at the next request. The context is not
// part of the key, so the contexts used with this cache must share their objects.
GLuint ZelGlShader_use(CGLContextObj, GLenum stage, const char *source, ZelShaderIssues *issues)
{
	if (!source)
		return 0;
	std::lock_guard<std::mutex> lock(cacheMutex);
	// The stage is part of the key, because the same text compiled for another stage is another
	// shader.
	auto key = std::make_pair(stage, std::string(source));
	auto found = shaders.find(key);
	if (found != shaders.end())
		return found->second;

	// Includes are resolved before any GL object exists, so a failure here has nothing to delete.
	// The version swap below acts only when the resolved text begins with the directive: it
	// replaces those 12 characters and leaves the rest, so "#version 120\nvoid" becomes "#version
	// 150 compatibility\nvoid". A comment or blank line ahead of the directive prevents the swap.
	std::string resolved;
	std::set<std::string> included;
	if (!resolveIncludes(source, resolved, included, stageOf(stage), issues, 0))
		return 0;
	// Mesa has geometry stages from GLSL 1.50 on: a 1.20 geometry source is
	// compiled as 1.50 (compatibility), which links with 1.20 stages.
	if (stage == GL_GEOMETRY_SHADER_EXT && resolved.rfind("#version 120", 0) == 0)
		resolved.replace(0, 12, "#version 150 compatibility");
	GLuint shader = glCreateShader(stage);
	if (!shader)
	{
		report(issues, stageOf(stage), ZelShaderIssues::NoLine, "Error: Couldn't create a shader.");
		return 0;
	}
	const char *text = resolved.c_str();
	// GL copies the text during this call, so `resolved` need not outlive it. The null lengths
	// tell GL that the string ends at its NUL.
	glShaderSource(shader, 1, &text, nullptr);
	glCompileShader(shader);
	// The starting values count as failure with no log, in case a query writes nothing.
	GLint ok = GL_FALSE, length = 0;
	glGetShaderiv(shader, GL_COMPILE_STATUS, &ok);
	glGetShaderiv(shader, GL_INFO_LOG_LENGTH, &length);
	if (!ok)
	{
		// The length GL reports includes the closing NUL and is 0 when there is no log; the
		// minimum of 1 keeps the buffer valid then. A length of 40 means 39 characters of text.
		std::string log((size_t)(length > 0 ? length : 1), '\0');
		glGetShaderInfoLog(shader, length, nullptr, log.data());
		// Passing c_str() cuts the string at the NUL, so the unused end of the buffer doesn't
		// become part of the last line.
		reportLog(issues, stageOf(stage), log.c_str());
		glDeleteShader(shader);
		return 0;
	}
	shaders[key] = shader;
	return shader;
}

// Links the given stages, or returns the program linked from them before. A geometry or fragment
// shader of 0 means that the stage is left out, so a caller whose compile of one of them failed
// has to notice that itself. `name` serves only the error message and is not part of the key: the
// same shaders under another name give the same program.
ZelGlProgram ZelGlProgram_use(CGLContextObj, const char *name, GLuint vertexShader, GLuint geometryShader,
                              GLuint fragmentShader, int inputPrimitiveMode, int expectedOutputPrimitiveCount,
                              ZelShaderIssues *issues)
{
	// A vertex shader that failed to compile arrives here as 0 and ends in an empty program, for
	// which ZelGlProgram_getUniformLocation answers -1.
	if (!vertexShader)
		return {0, nullptr};
	std::lock_guard<std::mutex> lock(cacheMutex);
	// The primitive mode and count matter only with a geometry stage. Without one they are set to
	// 0 in the key, so drawing the same vertex and fragment shaders as points and then as
	// triangles finds one program rather than linking two.
	auto key = std::make_tuple(vertexShader, geometryShader, fragmentShader, geometryShader ? inputPrimitiveMode : 0,
	                           geometryShader ? expectedOutputPrimitiveCount : 0);
	auto found = programs.find(key);
	if (found != programs.end())
		return {found->second->name, found->second};

	GLuint program = glCreateProgram();
	// Attaching doesn't hand the shaders over: they stay in the shader cache and can be linked
	// into further programs.
	glAttachShader(program, vertexShader);
	if (geometryShader)
		glAttachShader(program, geometryShader);
	if (fragmentShader)
		glAttachShader(program, fragmentShader);
	glLinkProgram(program);
	GLint ok = GL_FALSE, length = 0;
	glGetProgramiv(program, GL_LINK_STATUS, &ok);
	glGetProgramiv(program, GL_INFO_LOG_LENGTH, &length);
	if (!ok)
	{
		std::string log((size_t)(length > 0 ? length : 1), '\0');
		glGetProgramInfoLog(program, length, nullptr, log.data());
		// A link error belongs to no single stage, so it is filed under stage 0. This heading
		// comes first and the lines of the link log follow it.
		report(issues, 0, ZelShaderIssues::NoLine,
		       std::string("Error: Couldn't link the program of '") + (name ? name : "") + "':");
		reportLog(issues, 0, log.c_str());
		// Deleting the program also detaches its shaders, which stay cached. Nothing is stored, so
		// the next request links again.
		glDeleteProgram(program);
		return {0, nullptr};
	}
	// Made only after a successful link, so each record in the map has a usable program.
	auto *record = new ProgramRecord;
	record->name = program;
	programs[key] = record;
	return {program, record};
}

// Asks GL once for each uniform name of a program and answers from the record after that. The
// first lookup of a name needs a current context that knows the program; later ones make no GL
// call.
GLint ZelGlProgram_getUniformLocation(ZelGlProgram program, const char *uniformName)
{
	if (!program.programName || !uniformName)
		return -1;
	// The cast is unchecked: programData must be null or the pointer that ZelGlProgram_use
	// returned.
	auto *record = static_cast<ProgramRecord *>(program.programData);
	// Without a record there is nowhere to keep the answer, so GL is asked on each call.
	if (!record)
		return glGetUniformLocation(program.programName, uniformName);
	std::lock_guard<std::mutex> lock(record->mutex);
	auto found = record->uniformLocations.find(uniformName);
	if (found != record->uniformLocations.end())
		return found->second;
	GLint location = glGetUniformLocation(program.programName, uniformName);
	// A result of -1 is kept as well, so a uniform the linker dropped as unused doesn't cost a GL
	// query at each draw. Names are kept by their full text, so pointLights[0].color and
	// pointLights[1].color are two entries.
	record->uniformLocations.emplace(uniformName, location);
	return location;
}
