// The built-in shaders: untextured and textured meshes, their lit variants,
// the 2D shapes of the layers (circle, checkmark, rounded rectangle, slider
// track, gradients, frosted glass) and the copies and conversions of images.
//
// Every source is GLSL 1.20: "#version 120", then either the program text on
// the next line or a blank line and one `#include "file" ` per line, the
// program text continuing after the last one. The include files come with the
// shader cache. Vertex attributes are "position", "normal",
// "textureCoordinate" and "vertexColor" (used when the uniform bool
// "hasVertexColors" is set, else white); "modelviewMatrix" and the projection
// uniforms are set by the renderers. Point and line slots widen each point or
// line into two triangles in a geometry stage that is only an include.
// Colours arrive premultiplied and the programs output premultiplied colour.
#include "ZelShader.h"

#include "ZelShaderInternal.h"

#include "ZelHeap.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <initializer_list>
#include <string>

namespace
{
// A complete source: the version line, the include directives and the text.
std::string glsl(std::initializer_list<const char *> includes, const char *body)
{
	// GLSL allows nothing but whitespace and comments ahead of the version directive, so it is
	// written before any include. Without includes the body follows at once on a line of its own,
	// which is why such a body may start with or without a newline.
	std::string text = "#version 120\n";
	if (includes.size() == 0)
		return text + body;
	// An include directive needs a line of its own. With two files the text becomes the version
	// line, an empty line, the first directive and its newline, then the second directive with
	// just its trailing space.
	text += "\n";
	size_t n = 0;
	// The last directive gets no newline, so a body used with includes must bring its own as its
	// first character. That is why raw strings here open with a line break and why some macros
	// start with "\n" or have one put before them. Without it the first line of the program would
	// end up on the directive's line. The includes keep the order of the list, so a file that
	// another one depends on has to come first.
	for (const char *include : includes)
		text += std::string("#include \"") + include + "\" " + (++n < includes.size() ? "\n" : "");
	return text + body;
}

// --- vertex programs

const char *const projection = "ZelGlslProjection.glsl";

// D1: texture coordinates only.
const std::string defaultVertex = glsl({projection}, R"(
uniform mat4 modelviewMatrix;
attribute vec3 position;
attribute vec2 textureCoordinate;
varying vec2 fragmentTextureCoordinate;
void main()
{
	fragmentTextureCoordinate = textureCoordinate;
	gl_Position = ZelGlsl_projectPosition(modelviewMatrix * vec4(position, 1.));
}
)");

// D2: texture coordinates and vertex colours.
const std::string defaultVertexWithColors = glsl({projection}, R"(
uniform mat4 modelviewMatrix;
uniform bool hasVertexColors;
attribute vec3 position;
attribute vec2 textureCoordinate;
attribute vec4 vertexColor;
varying vec2 fragmentTextureCoordinate;
varying vec4 fragmentVertexColor;
void main()
{
	fragmentTextureCoordinate = textureCoordinate;
	fragmentVertexColor = hasVertexColors ? vertexColor : vec4(1.);
	gl_Position = ZelGlsl_projectPosition(modelviewMatrix * vec4(position, 1.));
}
)");

// The head opens main() and leaves it open: each program built on it must write geometryPosition,
// geometryNormal and gl_Position and then close the brace. The geometry-prefixed varyings are read
// by the next stage as arrays with one entry per corner, so a name or type changed here must
// change in the geometry sources too. The leading newline ends the include line that comes before
// it.
#define ZEL_GLSL_GEOMETRY_FEED_HEAD                                                                                    \
	"\nuniform mat4 modelviewMatrix;\n"                                                                                \
	"uniform bool hasVertexColors;\n"                                                                                  \
	"attribute vec3 position;\n"                                                                                       \
	"attribute vec3 normal;\n"                                                                                         \
	"attribute vec2 textureCoordinate;\n"                                                                              \
	"attribute vec4 vertexColor;\n"                                                                                    \
	"varying vec3 geometryPosition;\n"                                                                                 \
	"varying vec3 geometryNormal;\n"                                                                                   \
	"varying vec2 geometryTextureCoordinate;\n"                                                                        \
	"varying vec4 geometryVertexColor;\n"                                                                              \
	"void main()\n"                                                                                                    \
	"{\n"                                                                                                              \
	"\tgeometryTextureCoordinate = textureCoordinate;\n"                                                               \
	"\tgeometryVertexColor = hasVertexColors ? vertexColor : vec4(1.);\n"

// V1: feeds a geometry stage in camera space.
const std::string cameraSpaceFeed = glsl({projection}, ZEL_GLSL_GEOMETRY_FEED_HEAD R"(
	vec4 p = modelviewMatrix * vec4(position, 1.);
	geometryPosition = (cameraMatrixInverse * p).xyz;
	geometryNormal = (cameraMatrixInverse * modelviewMatrix * vec4(normal, 0.)).xyz;
	gl_Position = ZelGlsl_projectPosition(p);
}
)");

// V2: feeds a geometry stage in view space, normals normalised.
const std::string viewSpaceFeed = glsl({projection}, ZEL_GLSL_GEOMETRY_FEED_HEAD R"(
	geometryPosition = (modelviewMatrix * vec4(position, 1.)).xyz;
	geometryNormal = normalize((modelviewMatrix * vec4(normal, 0.)).xyz);
	gl_Position = ZelGlsl_projectPosition(vec4(geometryPosition, 1.));
}
)");

// V3: as V2 with the normals as transformed.
const std::string viewSpaceFeedRawNormal = glsl({projection}, ZEL_GLSL_GEOMETRY_FEED_HEAD R"(
	geometryPosition = (modelviewMatrix * vec4(position, 1.)).xyz;
	geometryNormal = (modelviewMatrix * vec4(normal, 0.)).xyz;
	gl_Position = ZelGlsl_projectPosition(vec4(geometryPosition, 1.));
}
)");
#undef ZEL_GLSL_GEOMETRY_FEED_HEAD

// V4: the lit image's vertex stage.
const std::string litImageVertex = glsl({projection}, R"(
uniform mat4 modelviewMatrix;
uniform bool hasVertexColors;
attribute vec3 position;
attribute vec3 normal;
attribute vec2 textureCoordinate;
attribute vec4 vertexColor;
varying vec3 fragmentPosition;
varying vec3 fragmentNormal;
varying vec2 fragmentTextureCoordinate;
varying vec4 fragmentVertexColor;
void main()
{
	fragmentPosition = (modelviewMatrix * vec4(position, 1.)).xyz;
	fragmentNormal = normalize((modelviewMatrix * vec4(normal, 0.)).xyz);
	fragmentTextureCoordinate = textureCoordinate;
	fragmentVertexColor = hasVertexColors ? vertexColor : vec4(1.);
	gl_Position = ZelGlsl_projectPosition(vec4(fragmentPosition, 1.));
}
)");

// V5: the lit colour's vertex stage.
const std::string litColorVertex = glsl({projection}, R"(
uniform mat4 modelviewMatrix;
uniform bool hasVertexColors;
attribute vec3 position;
attribute vec3 normal;
attribute vec4 vertexColor;
varying vec3 fragmentPosition;
varying vec3 fragmentNormal;
varying vec4 fragmentVertexColor;
void main()
{
	fragmentPosition = (modelviewMatrix * vec4(position, 1.)).xyz;
	fragmentNormal = (modelviewMatrix * vec4(normal, 0.)).xyz;
	fragmentVertexColor = hasVertexColors ? vertexColor : vec4(1.);
	gl_Position = ZelGlsl_projectPosition(vec4(fragmentPosition, 1.));
}
)");

// V6: the unlit colour's vertex stage.
const std::string unlitColorVertex = glsl({projection}, R"(
uniform mat4 modelviewMatrix;
uniform bool hasVertexColors;
attribute vec3 position;
attribute vec4 vertexColor;
varying vec4 fragmentVertexColor;
void main()
{
	fragmentVertexColor = hasVertexColors ? vertexColor : vec4(1.);
	gl_Position = ZelGlsl_projectPosition(modelviewMatrix * vec4(position, 1.));
}
)");

// --- geometry stages

const std::string pointGeometry = glsl({"trianglePoint.glsl"}, "");
// The body is empty, so the layout, the inputs, the outputs and main() have to come from the
// include. It must take the geometry-prefixed varyings of a feed program and write the
// fragment-prefixed ones that the fragment programs read.
const std::string lineGeometry = glsl({"triangleLine.glsl"}, "");

// Each triangle's corners with the matrix from their texture's plane (tangent,
// bitangent, normal) to the scene. The inputs are already in the scene's
// space (V2), so the frame is used as it is.
const std::string tangentGeometry = glsl({"ZelGlslTangent.glsl"}, R"(
layout(triangles) in;
layout(triangle_strip, max_vertices = 3) out;
in vec3 geometryPosition[];
in vec3 geometryNormal[];
in vec2 geometryTextureCoordinate[];
in vec4 geometryVertexColor[];
out vec3 fragmentPosition;
out vec2 fragmentTextureCoordinate;
out vec4 fragmentVertexColor;
out mat3 vertexPlaneToWorld;
void main()
{
	ZelGlslTangent_In t;
	for (int i = 0; i < 3; ++i)
	{
		t.position[i] = geometryPosition[i];
		t.normal[i] = geometryNormal[i];
		t.textureCoordinate[i] = geometryTextureCoordinate[i];
	}
	ZelGlslTangent_Out o;
	ZelGlsl_calculateTangent(t, o);
	for (int i = 0; i < 3; ++i)
	{
		fragmentPosition = geometryPosition[i];
		fragmentTextureCoordinate = geometryTextureCoordinate[i];
		fragmentVertexColor = geometryVertexColor[i];
		vec3 n = length(geometryNormal[i]) > 0. ? normalize(geometryNormal[i]) : vec3(0., 0., 1.);
		vertexPlaneToWorld = mat3(normalize(o.tangent[i]), normalize(-o.bitangent[i]), n);
		gl_Position = gl_in[i].gl_Position;
		EmitVertex();
	}
	EndPrimitive();
}
)");

// --- fragment programs

const char *const alpha = "ZelGlslAlpha.glsl";

// Both arguments are pieces of GLSL pasted into the text: `face` multiplies the two colours,
// `nudge` is added to an argument of the second smoothstep. Along each axis p is 0 in the first
// half of a cell and 1 in the second, with w, about one pixel, as the width of the soft step. The
// mix weight is 1 where p.x equals p.y. With small w, uv (.1, .1) gives c (.8, .8), p (1, 1),
// weight 1 and color1; uv (.1, .03) gives p (1, 0), weight 0 and color0. The last assignment
// replaces blah.
#define ZEL_GLSL_CHECKERBOARD(face, nudge)                                                                             \
	"\nuniform vec4 blah;\n"                                                                                           \
	"varying vec2 fragmentTextureCoordinate;\n"                                                                        \
	"void main()\n"                                                                                                    \
	"{\n"                                                                                                              \
	"\tgl_FragColor = blah;\n"                                                                                         \
	"\tvec2 uv = fragmentTextureCoordinate;\n"                                                                         \
	"\tvec3 color0 = vec3(1. - uv.x, uv.y, 1.)" face ";\n"                                                             \
	"\tvec3 color1 = vec3(.75 - uv.x, uv.y - .25, .75)" face ";\n"                                                     \
	"\tvec2 w = fwidth(uv) * 8.;\n"                                                                                    \
	"\tvec2 c = fract(uv * 8.);\n"                                                                                     \
	"\tvec2 p = smoothstep(vec2(.5), w + .5, c) + (1. - smoothstep(vec2(0.), w, c" nudge "));\n"                       \
	"\tgl_FragColor = vec4(mix(color0, color1, p.x * p.y + (1. - p.x) * (1. - p.y)), 1.);\n"                           \
	"}\n"
// An empty `face` leaves the colours as they are on both sides. The default shader uses this
// variant for its point and line slots, and the one below for its triangles.
const std::string checkerboard = glsl({}, ZEL_GLSL_CHECKERBOARD("", " + .00001"));
// Back faces darker.
const std::string checkerboardFaces = glsl({}, ZEL_GLSL_CHECKERBOARD(" * (gl_FrontFacing ? 1. : .25)", ""));
#undef ZEL_GLSL_CHECKERBOARD

// The texel is premultiplied, so `alpha` scales all four channels and not just the last: (.5, .25,
// 0, .5) at alpha .5 becomes (.25, .125, 0, .25). The visibility test comes after the vertex
// colour and `alpha` have been applied, so that it judges the alpha that would be output. The
// value of blah written first is replaced by the final assignment.
const std::string unlitImage = glsl({alpha}, R"(
uniform sampler2D texture;
uniform float alpha;
uniform vec4 blah;
varying vec2 fragmentTextureCoordinate;
varying vec4 fragmentVertexColor;
void main()
{
	gl_FragColor = blah;
	vec4 color = ZelGlsl_sample(texture, fragmentTextureCoordinate) * fragmentVertexColor;
	color *= alpha;
	ZelGlsl_discardInvisible(color.a);
	gl_FragColor = color;
}
)");

// `declarations` must end with a newline, because the next declaration follows directly. `sampled`
// is a GLSL expression that may use uv; since it becomes the entire right-hand side, any factor
// added to it is already included when the visibility test runs. The program reads no vertex
// colour, so it can be paired with defaultVertex, which passes none on.
#define ZEL_GLSL_PASSTHROUGH(declarations, sampled)                                                                    \
	"\n" declarations "varying vec2 fragmentTextureCoordinate;\n"                                                      \
	"void main()\n"                                                                                                    \
	"{\n"                                                                                                              \
	"\tvec2 uv = fragmentTextureCoordinate;\n"                                                                         \
	"\tvec4 color = " sampled ";\n"                                                                                    \
	"\tZelGlsl_discardInvisible(color.a);\n"                                                                           \
	"\tgl_FragColor = color;\n"                                                                                        \
	"}\n"
// The texel goes through as it was sampled, alpha included; no uniform scales it.
const std::string passthrough =
    glsl({alpha}, ZEL_GLSL_PASSTHROUGH("uniform sampler2D texture;\n", "ZelGlsl_sample(texture, uv)"));
// Turns the image upside down by sampling at 1 - uv.y, so the mesh and its texture coordinates
// stay the same for both variants.
const std::string passthroughFlipped = glsl(
    {alpha}, ZEL_GLSL_PASSTHROUGH("uniform sampler2D texture;\n", "ZelGlsl_sample(texture, vec2(uv.x, 1. - uv.y))"));
// A rectangle texture is addressed in pixels and not from 0 to 1, so these programs need the
// image's size beside its sampler.
#define ZEL_GLSL_RECT_DECLARATIONS "uniform sampler2DRect texture;\nuniform vec2 textureSize;\n"
// uv is scaled to pixels before the lookup: (.5, .25) on an image of 640 by 480 reads at (320,
// 120).
const std::string passthroughRect =
    glsl({alpha}, ZEL_GLSL_PASSTHROUGH(ZEL_GLSL_RECT_DECLARATIONS, "ZelGlsl_sampleRect(texture, uv * textureSize)"));
// The flip is done while uv still runs from 0 to 1, then the result is scaled: uv.y .25 on a
// height of 480 becomes .75 and reads at 360. Scaling first would make 1 - y meaningless.
const std::string passthroughRectFlipped =
    glsl({alpha}, ZEL_GLSL_PASSTHROUGH(ZEL_GLSL_RECT_DECLARATIONS,
                                       "ZelGlsl_sampleRect(texture, vec2(uv.x, 1. - uv.y) * textureSize)"));
// `alpha` is multiplied in as part of the sampled expression, ahead of the visibility test, so a
// fade counts towards what is discarded. It scales all four channels, as premultiplied colour
// requires.
const std::string rectWithAlpha =
    glsl({alpha}, ZEL_GLSL_PASSTHROUGH(ZEL_GLSL_RECT_DECLARATIONS "uniform float alpha;\n",
                                       "ZelGlsl_sampleRect(texture, uv * textureSize) * alpha"));
#undef ZEL_GLSL_RECT_DECLARATIONS
#undef ZEL_GLSL_PASSTHROUGH

// The vertex stage, or the geometry stage for points and lines, must supply fragmentVertexColor;
// it is white for meshes without vertex colours, which leaves `color` unchanged. No pixel is
// discarded, not even at alpha 0.
const std::string unlitColor = glsl({}, R"(
uniform vec4 color;
varying vec4 fragmentVertexColor;
void main()
{
	gl_FragColor = color * fragmentVertexColor;
}
)");

// The fade runs over 2 * d, from sharpness / 2 to 1 - sharpness / 2, and its middle is at .5 for
// every sharpness. The half-covered edge is therefore at d = .25, half the way to the side of the
// mesh. Sharpness 1 gives a hard edge there; sharpness .5 fades from d .125 to .375; sharpness 0
// fades from the centre to the side. 2 * d changes by about 2 * delta per pixel, so delta on both
// ends keeps a hard edge about one pixel soft.
const std::string circle = glsl({}, R"(
uniform vec4 color;
uniform float sharpness;
varying vec2 fragmentTextureCoordinate;
void main()
{
	float d = distance(fragmentTextureCoordinate, vec2(.5));
	float delta = fwidth(d);
	gl_FragColor = mix(color, vec4(0.), smoothstep(sharpness / 2. - delta, 1. - sharpness / 2. + delta, 2. * d));
}
)");

// Inside test by counting the edges the segment from (0, .5) crosses; the
// outline from each edge's distance (by Heron's formula).
const std::string checkmark = std::string("#version 120 \n") + R"(uniform vec4 color;
uniform vec4 lineColor;
uniform float thickness;
varying vec2 fragmentTextureCoordinate;
bool crosses(vec2 a, vec2 b, vec2 c, vec2 d)
{
	vec2 r = b - a;
	vec2 s = d - c;
	float denominator = r.x * s.y - r.y * s.x;
	if (denominator == 0.)
		return false;
	vec2 ac = c - a;
	float t = (ac.x * s.y - ac.y * s.x) / denominator;
	float u = (ac.x * r.y - ac.y * r.x) / denominator;
	return t >= 0. && t <= 1. && u >= 0. && u <= 1.;
}
float lineCoverage(vec2 uv, vec2 p1, vec2 p2)
{
	float a = distance(uv, p1);
	float b = distance(uv, p2);
	float c = distance(p1, p2);
	if (a >= c || b >= c)
		return 0.;
	float q = (a + b + c) / 2.;
	float h = 2. / c * sqrt(max(q * (q - a) * (q - b) * (q - c), 0.));
	return 1. - smoothstep(.5 * thickness, 1.5 * thickness, h);
}
void main()
{
	vec2 uv = fragmentTextureCoordinate;
	vec2 points[6];
	points[0] = vec2(0., .47);
	points[1] = vec2(.175, .66);
	points[2] = vec2(.37, .46);
	points[3] = vec2(.82, .9);
	points[4] = vec2(1., .72);
	points[5] = vec2(.37, .1);
	int crossings = 0;
	float line = 0.;
	for (int i = 0; i < 6; ++i)
	{
		vec2 p1 = points[i];
		vec2 p2 = points[i == 5 ? 0 : i + 1];
		if (crosses(vec2(0., .5), uv, p1, p2))
			++crossings;
		line = max(line, lineCoverage(uv, p1, p2));
	}
	bool inside = mod(float(crossings), 2.) > .5;
	gl_FragColor = mix(inside ? color : vec4(0.), lineColor, line);
}
)";

// The rounded rectangle's distance from its edge, in units of the corner's
// diameter (0.5 on the edge), over the middle half of the mesh.
#define ZEL_GLSL_ROUNDED_RECTANGLE_DISTANCE                                                                            \
	"uniform float sharpness;\n"                                                                                       \
	"uniform float roundness;\n"                                                                                       \
	"uniform float aspect;\n"                                                                                          \
	"varying vec2 fragmentTextureCoordinate;\n"                                                                        \
	"float roundedRectangleDistance(vec2 uv, out float D)\n"                                                           \
	"{\n"                                                                                                              \
	"\tfloat s = sharpness;\n"                                                                                         \
	"\tfloat A = aspect;\n"                                                                                            \
	"\tfloat rho = min(A, max(1. - s, roundness));\n"                                                                  \
	"\tD = max(rho / 2., .001);\n"                                                                                     \
	"\tfloat R = D / 2.;\n"                                                                                            \
	"\tvec2 r = vec2(R / A, R);\n"                                                                                     \
	"\tbool inCorner = false;\n"                                                                                       \
	"\tvec2 centre = vec2(0.);\n"                                                                                      \
	"\tif (uv.x > .75 - r.x)\n"                                                                                        \
	"\t{\n"                                                                                                            \
	"\t\tif (uv.y > .75 - r.y) { centre = vec2(.75 - r.x, .75 - r.y); inCorner = true; }\n"                            \
	"\t\telse if (uv.y < .25 + r.y) { centre = vec2(.75 - r.x, .25 + r.y); inCorner = true; }\n"                       \
	"\t}\n"                                                                                                            \
	"\telse if (uv.x < .25 + r.x)\n"                                                                                   \
	"\t{\n"                                                                                                            \
	"\t\tif (uv.y > .75 - r.y) { centre = vec2(.25 + r.x, .75 - r.y); inCorner = true; }\n"                            \
	"\t\telse if (uv.y < .25 + R) { centre = vec2(.25 + r.x, .25 + r.y); inCorner = true; }\n"                         \
	"\t}\n"                                                                                                            \
	"\tif (inCorner)\n"                                                                                                \
	"\t\treturn length((uv - centre) * vec2(A, 1.)) / D;\n"                                                            \
	"\tfloat f = 1. - (1. - s) * (1. - s);\n"                                                                          \
	"\tif (A < 1.)\n"                                                                                                  \
	"\t\tf = 1. / f;\n"                                                                                                \
	"\tfloat n = (uv.x - .5) * f;\n"                                                                                   \
	"\tfloat dist;\n"                                                                                                  \
	"\tif (uv.y < .5 + n)\n"                                                                                           \
	"\t\tdist = uv.y > .5 - n ? (uv.x - (.75 - r.x)) * A : (.25 + r.y) - uv.y;\n"                                      \
	"\telse\n"                                                                                                         \
	"\t\tdist = uv.y > .5 - n ? uv.y - (.75 - r.y) : ((.25 + r.x) - uv.x) * A;\n"                                      \
	"\treturn dist / D;\n"                                                                                             \
	"}\n"

// With aspect 2, sharpness 1 and roundness .4, rho is .4, D .2 and R .1, and the corner's radius
// in texture coordinates is (.05, .1). At (.75, .65), on the right edge, the distance is (.75 -
// .7) * 2 / .2 = .5, the middle of the fade. Deep inside, the distance is negative and gives the
// full colour. A pixel's height is divided by D because the distance is in units of D, and halved
// because delta is applied to both ends. Low sharpness raises rho, which makes room for the wide
// fade.
const std::string roundedRectangle = glsl({}, "uniform vec4 color;\n" ZEL_GLSL_ROUNDED_RECTANGLE_DISTANCE R"(
void main()
{
	vec2 uv = fragmentTextureCoordinate;
	float D;
	float dist = roundedRectangleDistance(uv, D);
	float delta = fwidth(uv.y) / D / 2.;
	gl_FragColor = mix(color, vec4(0.), smoothstep(sharpness / 2. - delta, 1. - sharpness / 2. + delta, dist));
}
)");

// v is the position along the track: the middle half of the mesh, .25 to .75, is stretched to 0 to
// 1, so .4 becomes .3 and is active when progress is above .3. The distance can jump between
// neighbouring pixels that take different branches, which makes fwidth large. Such a delta would
// start the fade far inside the shape and draw faint seams there, so values above .1 are dropped.
const std::string track = glsl({}, "uniform vec4 backgroundColor;\n"
                                   "uniform vec4 activeColor;\n"
                                   "uniform bool isHorizontal;\n"
                                   "uniform float progress;\n" ZEL_GLSL_ROUNDED_RECTANGLE_DISTANCE R"(
void main()
{
	vec2 uv = fragmentTextureCoordinate;
	float D;
	float dist = roundedRectangleDistance(uv, D);
	float delta = fwidth(dist) / 2.;
	if (delta > .1)
		delta = 0.;
	float v = (clamp(isHorizontal ? uv.x : uv.y, .25, .75) - .25) / .5;
	vec4 color = v < progress ? activeColor : backgroundColor;
	gl_FragColor = mix(color, vec4(0.), smoothstep(sharpness / 2. - delta, 1. - sharpness / 2. + delta, dist));
}
)");
#undef ZEL_GLSL_ROUNDED_RECTANGLE_DISTANCE

// calculateLighting comes from this include. The programs below pass it just the exponent, a
// normal and three sums that start at zero, so anything else it needs, such as the lights or the
// pixel's position, must be declared by the include itself.
const char *const lighting = "lighting.glsl";

// Ambient and diffuse light are tinted by the diffuse and vertex colours, while the highlight
// keeps its own colour. With base .5, ambient .2 and diffuse .6 a channel is .4; a white opaque
// highlight of .3 lifts it to .7. The highlight does not raise the output's alpha, which is the
// product of the diffuse and vertex alphas.
const std::string litColor = glsl({lighting}, R"(
uniform vec4 diffuseColor;
uniform vec4 specularColor;
uniform float specularPower;
varying vec3 fragmentNormal;
varying vec4 fragmentVertexColor;
void main()
{
	vec3 ambient = vec3(0.);
	vec3 diffuse = vec3(0.);
	vec3 specular = vec3(0.);
	calculateLighting(specularPower, fragmentNormal, ambient, diffuse, specular);
	vec3 base = diffuseColor.rgb * fragmentVertexColor.rgb;
	gl_FragColor = vec4(ambient * base + diffuse * base + specular * specularColor.rgb * specularColor.a,
	                    diffuseColor.a * fragmentVertexColor.a);
}
)");

// The visibility test has to come before the lighting result is written. The highlight is added
// without being scaled by the pixel's alpha, so an invisible pixel that was kept could still
// shine. Ambient and diffuse light scale the premultiplied colour, and its alpha is output
// unchanged.
const std::string litImage = glsl({alpha, lighting}, R"(
uniform sampler2D texture;
uniform float alpha;
uniform vec4 specularColor;
uniform float specularPower;
varying vec3 fragmentNormal;
varying vec2 fragmentTextureCoordinate;
varying vec4 fragmentVertexColor;
void main()
{
	vec4 color = ZelGlsl_sample(texture, fragmentTextureCoordinate) * fragmentVertexColor;
	color *= alpha;
	ZelGlsl_discardInvisible(color.a);
	vec3 ambient = vec3(0.);
	vec3 diffuse = vec3(0.);
	vec3 specular = vec3(0.);
	calculateLighting(specularPower, fragmentNormal, ambient, diffuse, specular);
	gl_FragColor = vec4(ambient * color.rgb + diffuse * color.rgb + specular * specularColor.rgb * specularColor.a,
	                    color.a);
}
)");

// The normal map's normal turned into the scene by the plane's frame: from the
// tangent stage on triangles; on points and lines, which have no texture
// plane, a frame around the interpolated normal.
#define ZEL_GLSL_LIT_DETAILS(frameDeclaration, frame)                                                                  \
	"\nuniform sampler2D texture;\n"                                                                                   \
	"uniform float alpha;\n"                                                                                           \
	"uniform sampler2D specularImage;\n"                                                                               \
	"uniform sampler2D normalImage;\n"                                                                                 \
	"uniform vec4 blah;\n"                                                                                             \
	"varying vec2 fragmentTextureCoordinate;\n"                                                                        \
	"varying vec4 fragmentVertexColor;\n" frameDeclaration "void main()\n"                                             \
	"{\n"                                                                                                              \
	"\tgl_FragColor = blah;\n"                                                                                         \
	"\tvec2 uv = fragmentTextureCoordinate;\n"                                                                         \
	"\tvec4 color = ZelGlsl_sample(texture, uv) * alpha;\n"                                                            \
	"\tZelGlsl_discardInvisible(color.a);\n"                                                                           \
	"\tvec4 S = texture2D(specularImage, uv);\n"                                                                       \
	"\tfloat specularPower = 1. / (1.0001 - S.a);\n"                                                                   \
	"\tvec4 n = texture2D(normalImage, uv);\n"                                                                         \
	"\tvec3 N = normalize(vec3(2. * n.r - 1., 2. * n.g - 1., n.b));\n"                                                 \
	"\tvec3 ambient = vec3(0.);\n"                                                                                     \
	"\tvec3 diffuse = vec3(0.);\n"                                                                                     \
	"\tvec3 specular = vec3(0.);\n"                                                                                    \
	"\tcalculateLighting(specularPower, " frame " * N, ambient, diffuse, specular);\n"                                 \
	"\tvec3 base = color.rgb * fragmentVertexColor.rgb;\n"                                                             \
	"\tgl_FragColor = vec4((ambient + diffuse) * base + specular * S.rgb * S.a, color.a * fragmentVertexColor.a);\n"   \
	"}\n"
const std::string litDetails =
    glsl({alpha, lighting}, ZEL_GLSL_LIT_DETAILS("varying mat3 vertexPlaneToWorld;\n", "vertexPlaneToWorld"));
// The tangent is a cross product of the normal with an axis, and the axis is chosen so that the
// two are not nearly parallel, since a zero vector cannot be normalised. For n = (1, 0, 0) the y
// axis is used and gives t = (0, 0, 1); for n = (0, 0, 1) the x axis gives t = (0, 1, 0). A mesh
// without normals falls back to the z direction. The rotation of the frame around the normal is
// arbitrary, so the details have no fixed direction on points and lines.
const std::string litDetailsPrimitive = glsl({alpha, lighting}, ZEL_GLSL_LIT_DETAILS(R"(varying vec3 fragmentNormal;
mat3 frameAround(vec3 normal)
{
	vec3 n = length(normal) > 0. ? normalize(normal) : vec3(0., 0., 1.);
	vec3 t = normalize(abs(n.x) < .9 ? cross(n, vec3(1., 0., 0.)) : cross(n, vec3(0., 1., 0.)));
	return mat3(t, cross(n, t), n);
}
)",
                                                                                     "frameAround(fragmentNormal)"));
#undef ZEL_GLSL_LIT_DETAILS

// The gradient's colour at x (0 to 1) from the strip; transparent without
// colours.
#define ZEL_GLSL_GRADIENT_COLOR                                                                                        \
	"uniform sampler2D gradientStrip;\n"                                                                               \
	"uniform float inputColorCount;\n"                                                                                 \
	"uniform float stripColorCount;\n"                                                                                 \
	"uniform float noiseAmount;\n"                                                                                     \
	"varying vec2 fragmentTextureCoordinate;\n"                                                                        \
	"vec4 gradientColor(float x)\n"                                                                                    \
	"{\n"                                                                                                              \
	"\tif (inputColorCount < 1. || stripColorCount < 1.)\n"                                                            \
	"\t\treturn vec4(0.);\n"                                                                                           \
	"\tif (inputColorCount > 1.)\n"                                                                                    \
	"\t{\n"                                                                                                            \
	"\t\tx *= inputColorCount - 1.;\n"                                                                                 \
	"\t\tx = floor(x) + smoothstep(0., 1., fract(x));\n"                                                               \
	"\t\tx /= inputColorCount - 1.;\n"                                                                                 \
	"\t}\n"                                                                                                            \
	"\tfloat g = (1. / stripColorCount) / 2.;\n"                                                                       \
	"\tx = x * (1. - 2. * g) + g;\n"                                                                                   \
	"\treturn ZelGlsl_sample(gradientStrip, vec2(clamp(x, g, 1. - g), .5));\n"                                         \
	"}\n"                                                                                                              \
	"void outputGradient(float x)\n"                                                                                   \
	"{\n"                                                                                                              \
	"\tvec4 color = gradientColor(x);\n"                                                                               \
	"\tZelGlsl_discardInvisible(color.a);\n"                                                                           \
	"\tcolor.rgb += (ZelGlsl_random2D3D(fragmentTextureCoordinate) - .5) * noiseAmount;\n"                             \
	"\tgl_FragColor = color;\n"                                                                                        \
	"}\n"

// The pixel is projected onto the line from start to end. With start (0, .5), end (1, .5) and the
// pixel at (.25, .9), x is .25. Ahead of start the length would still be positive, so the sign of
// the dot product is tested and x stays 0; past the end x exceeds 1 and gradientColor clamps it.
// When start equals end the division is skipped and the first colour fills the mesh. The uniform
// `aspect` multiplies y around the middle, so it holds the inverse of the value the caller gives.
const std::string linearGradient = glsl({alpha, "ZelGlslRandom.glsl"}, "\n" ZEL_GLSL_GRADIENT_COLOR R"(
uniform vec2 start;
uniform vec2 end;
uniform float aspect;
void main()
{
	vec2 t = fragmentTextureCoordinate;
	t.y = (t.y - .5) * aspect + .5;
	vec2 axis = end - start;
	float axisLength = length(axis);
	float x = 0.;
	if (axisLength > 0.)
	{
		vec2 projection = start + axis * dot(t - start, axis) / (axisLength * axisLength);
		if (dot(projection - start, axis) > 0.)
			x = length(projection - start) / axisLength;
	}
	outputGradient(x);
}
)");

// Both points are scaled before the distance is taken, so the rings are round on a mesh that is
// not square. With scale (1, .5), centre (.5, .5) and radius .5, the pixel (.5, 1) is .25 away and
// gets x = .5. A radius of 0 gives the last colour everywhere instead of dividing by zero.
const std::string radialGradient = glsl({alpha, "ZelGlslRandom.glsl"}, "\n" ZEL_GLSL_GRADIENT_COLOR R"(
uniform vec2 center;
uniform float radius;
uniform vec2 scale;
void main()
{
	float d = distance(center * scale, fragmentTextureCoordinate * scale);
	outputGradient(radius > 0. ? d / radius : 1.);
}
)");
#undef ZEL_GLSL_GRADIENT_COLOR

#define ZEL_GLSL_FROSTED_GLASS(vertexColor)                                                                            \
	"\nuniform sampler2D colorBuffer;\n"                                                                               \
	"uniform vec2 viewportSize;\n"                                                                                     \
	"uniform float aspectRatio;\n"                                                                                     \
	"uniform vec4 color;\n"                                                                                            \
	"uniform vec2 noisePosition;\n"                                                                                    \
	"uniform float noiseTime;\n"                                                                                       \
	"uniform float noiseAmount;\n"                                                                                     \
	"uniform float noiseScale;\n"                                                                                      \
	"uniform float chromaticAberration;\n"                                                                             \
	"uniform int levels;\n"                                                                                            \
	"uniform float roughness;\n"                                                                                       \
	"uniform float spacing;\n"                                                                                         \
	"uniform int iterations;\n"                                                                                        \
	"varying vec2 fragmentTextureCoordinate;\n"                                                                        \
	"varying vec4 fragmentVertexColor;\n"                                                                              \
	"void main()\n"                                                                                                    \
	"{\n"                                                                                                              \
	"\tvec2 uv = fragmentTextureCoordinate;\n"                                                                         \
	"\tvec2 vc = gl_FragCoord.xy / viewportSize;\n"                                                                    \
	"\tint count = max(iterations, 1);\n"                                                                              \
	"\tvec4 sum = vec4(0.);\n"                                                                                         \
	"\tfor (int i = 0; i < count; ++i)\n"                                                                              \
	"\t{\n"                                                                                                            \
	"\t\tvec3 q = vec3(uv.x - .5 - noisePosition.x + float(i), (uv.y - .5 - noisePosition.y) / aspectRatio, "          \
	"noiseTime);\n"                                                                                                    \
	"\t\tq.xy *= noiseScale;\n"                                                                                        \
	"\t\tvec2 o = snoise3D2DFractal(q, levels, roughness, spacing) * noiseAmount;\n"                                   \
	"\t\tsum += ZelGlsl_sample(colorBuffer, vc + o * (1. - chromaticAberration / 3.)) * vec4(1., 0., 0., 1. / 3.);\n"  \
	"\t\tsum += ZelGlsl_sample(colorBuffer, vc + o) * vec4(0., 1., 0., 1. / 3.);\n"                                    \
	"\t\tsum += ZelGlsl_sample(colorBuffer, vc + o * (1. + chromaticAberration / 3.)) * vec4(0., 0., 1., 1. / 3.);\n"  \
	"\t}\n"                                                                                                            \
	"\tvec4 c = sum / float(count);\n"                                                                                 \
	"\tif (c.a > 0.)\n"                                                                                                \
	"\t\tc.rgb /= c.a;\n"                                                                                              \
	"\tc *= color" vertexColor ";\n"                                                                                   \
	"\tc.rgb = clamp(c.rgb, 0., 1.);\n"                                                                                \
	"\tc.rgb *= c.a;\n"                                                                                                \
	"\tgl_FragColor = c;\n"                                                                                            \
	"}\n"
// Used for points and lines: the empty argument leaves the tint to `color` alone, although the
// varying is still declared.
const std::string frostedGlass = glsl({alpha, "noise3D.glsl"}, ZEL_GLSL_FROSTED_GLASS(""));
// Used for triangles: the argument is pasted directly after `color`, so it must start with its own
// operator.
const std::string frostedGlassWithColors =
    glsl({alpha, "noise3D.glsl"}, ZEL_GLSL_FROSTED_GLASS(" * fragmentVertexColor"));
#undef ZEL_GLSL_FROSTED_GLASS

// --- making shaders

const ZelColor placeholder = {42, 42, 42, 42};

// Fills the point and line slots: `vertex` feeding the widening geometry
// stages, then `fragment`.
void addPrimitiveSlots(ZelShader shader, const std::string &vertex, const std::string &fragment)
{
	// `vertex` must be one of the feed programs, since the geometry stages read the
	// geometry-prefixed varyings. The triangle slot is left to the caller, whose vertex program
	// usually writes the fragment-prefixed varyings directly.
	ZelShader_addSource(shader, ZelMesh_Points, vertex.c_str(), pointGeometry.c_str(), fragment.c_str());
	ZelShader_addSource(shader, ZelMesh_IndividualLines, vertex.c_str(), lineGeometry.c_str(), fragment.c_str());
	// The count is what one input primitive becomes after widening, so it has to stay in step with
	// what the geometry includes emit.
	ZelShader_setExpectedOutputPrimitiveCount(shader, ZelMesh_Points, 2);
	ZelShader_setExpectedOutputPrimitiveCount(shader, ZelMesh_IndividualLines, 2);
}

// For shaders that draw triangles only; the point and line slots get no source here. There is no
// geometry stage between the two programs, so the varyings that `fragment` reads must be written
// by `vertex` under the same names. Uniforms are left to the caller.
ZelShader makeTriangleShader(const char *name, const std::string &vertex, const std::string &fragment)
{
	ZelShader shader = ZelShader_make(name);
	ZelShader_addSource(shader, ZelMesh_IndividualTriangles, vertex.c_str(), nullptr, fragment.c_str());
	return shader;
}

// Used for sharpness and roundness. The fades run from sharpness / 2 to 1 - sharpness / 2, so a
// sharpness of 1.2 would ask for .6 to .4, and GLSL leaves smoothstep undefined when its edges are
// reversed.
double clamp01(double value)
{
	return std::clamp(value, 0.0, 1.0);
}

// The copy is registered before anyone else can see it. Each call makes another copy that stays
// for the life of the process, so this is for set-up that runs once and not for shaders made on
// demand.
ZelText singletonText(const std::string &text)
{
	char *copy = strdup(text.c_str());
	ZelRegisterSingleton(copy);
	return copy;
}

// Writes the slot's fields directly instead of going through ZelShader_addSource, so that the slot
// holds singleton texts only. A null `geometry` means no geometry stage; `outputCount` is then 1,
// and 2 for the widening stages.
void fillSingletonSlot(_ZelShaderProgram &slot, const std::string &vertex, const std::string *geometry,
                       const std::string &fragment, unsigned int outputCount)
{
	slot.vertexSource = singletonText(vertex);
	slot.geometrySource = geometry ? singletonText(*geometry) : nullptr;
	slot.fragmentSource = singletonText(fragment);
	slot.expectedOutputPrimitiveCount = outputCount;
}

// The strip of a gradient: 16 pixels per pair of neighbouring colours,
// premultiplied, three bytes per pixel when every colour is opaque. NULL for
// no colours.
ZelImage makeGradientStrip(ZelList_ZelColor colors)
{
	uint64_t n = ZelListGetCount_ZelColor(colors);
	if (n == 0)
		return nullptr;
	// When this is true, every interpolated alpha is 1 as well, so the fourth byte can be left
	// out: a texture without an alpha channel is sampled with alpha 1.
	bool opaque = ZelColor_areAllOpaque(colors);
	unsigned int bytesPerPixel = opaque ? 3 : 4;
	// There are 16 pixels for each of the n - 1 gaps and one more for the last colour: 1 colour
	// gives 1 pixel, 2 give 17 and 3 give 33. The first and last pixels thus hold exactly the
	// first and last colours, which the shader relies on when it maps x to the pixel centres.
	uint64_t width = 16 * n - 15;
	auto *bytes = (unsigned char *)malloc(width * bytesPerPixel);
	if (!bytes)
		return nullptr;
	// List positions start at 1. The last pixel asks for the colour after the last one, which is
	// held at n; its weight t is 0 there, so this affects no value and just keeps the index in
	// range.
	auto colorAt = [&](uint64_t index) { return ZelListGetValue_ZelColor(colors, std::min(index, n)); };
	// Converting a double outside the range of unsigned char is undefined in C++, so colours
	// brighter than 1 or below 0 are limited first. The fraction is cut off and not rounded: 127.5
	// becomes 127.
	auto toByte = [](double v) { return (unsigned char)std::clamp(v, 0.0, 255.0); };
	for (uint64_t x = 0; x < width; ++x)
	{
		ZelColor c1 = colorAt(1 + x / 16), c2 = colorAt(2 + x / 16);
		// t grows by a sixteenth per pixel and returns to 0 at each input colour, so it reaches
		// 15/16 and then the next pair takes over.
		double t = (double)(x % 16) * 0.0625;
		double a = (1 - t) * c1.a + t * c2.a;
		// The channels are divided by the mixed alpha, so an alpha at or near zero is replaced by
		// a tiny one of the same sign. Two fully transparent neighbours then yield 0 and not a
		// NaN.
		double divisor = std::fabs(a) < 0.000001 ? std::copysign(0.000001, a) : a;
		// Each colour is weighted by its own alpha before mixing, so a transparent colour does not
		// tint its neighbour. Halfway from opaque red to fully transparent blue, a is .5: red is
		// .5 / .5 * .5 * 255, stored as 127, blue is 0 and the alpha byte is 127.
		auto channel = [&](float v1, float v2)
		{ return toByte(((1 - t) * v1 * c1.a + t * v2 * c2.a) / divisor * a * 255); };
		unsigned char *p = bytes + x * bytesPerPixel;
		// The bytes go blue, green, red, to match the GL_BGR and GL_BGRA formats given to the
		// image below.
		p[0] = channel(c1.b, c2.b);
		p[1] = channel(c1.g, c2.g);
		p[2] = channel(c1.r, c2.r);
		if (!opaque)
			p[3] = toByte(a * 255);
	}
	// The image takes over the buffer, and the callback frees it with the function that matches
	// malloc. The buffer must not be touched or freed here once the image has been made.
	ZelImage strip = ZelImage_makeFromBuffer(bytes, opaque ? GL_BGR : GL_BGRA, width, 1, ZelImageColorDepth_8,
	                                         [](void *buffer) { free(buffer); });
	// A NULL result is taken to mean that the buffer was not handed over, so it is still ours to
	// free.
	if (!strip)
		free(bytes);
	return strip;
}

void setGradientStrip(ZelShader shader, ZelList_ZelColor colors)
{
	// Replaces the strip and both counts together, since the shader uses the three as one set.
	// Failing to allocate the strip has the same effect as an empty list.
	ZelImage strip = makeGradientStrip(colors);
	// Without colours nothing is drawn: the output shows what lies behind.
	if (!strip)
		ZelShader_setTransparent(shader, true);
	// inputColorCount sets where the easing between colours begins and ends, stripColorCount the
	// width of one strip pixel; three colours give 3 and 33. For 33 pixels the shader maps x to
	// the range 1/66 to 65/66, the centres of the outer pixels. Without a strip both counts are 0
	// and gradientColor returns before it samples, so the NULL image is not read for a colour.
	ZelShader_setUniform_ZelImage(shader, "gradientStrip", strip);
	ZelShader_setUniform_ZelReal(shader, "inputColorCount", strip ? (double)ZelListGetCount_ZelColor(colors) : 0);
	ZelShader_setUniform_ZelReal(shader, "stripColorCount", strip ? (double)strip->pixelsWide : 0);
}

// Converts a position from the range -1 to 1 into texture coordinates from 0 to 1: (-1, 1) becomes
// (0, 1) and the centre (0, 0) becomes (.5, .5).
ZelPoint2d toSampler(ZelPoint2d p)
{
	return ZelPoint2d{(p.x + 1) * 0.5f, (p.y + 1) * 0.5f};
}
} // namespace

namespace zel_shader
{
// The pointer leads into a string owned by this file: the caller must not free it, and it stays
// valid until static objects are destroyed. The strings are built during static initialisation, so
// neither this nor the shader makers may be called from another file's static initialisers, which
// might run earlier.
const char *defaultVertexSource(bool withVertexColors)
{
	return withVertexColors ? defaultVertexWithColors.c_str() : defaultVertex.c_str();
}
} // namespace zel_shader

// Every call returns the same shader. The initialiser of a function-local static runs once, on the
// first call, and C++ makes other threads wait until it has finished. As the shader is shared, a
// uniform changed by one user changes for everyone.
extern "C" ZelShader ZelShader_makeDefaultShader(void)
{
	// Built from singleton texts and registered as a singleton: no release
	// ever frees it.
	static ZelShader defaultShader = []
	{
		// The record and its slots are filled by hand because the usual functions would be given
		// plain text. The label has to be a singleton text too, as it lives as long as the shader.
		ZelShader shader = zel_shader::makeRecord(singletonText("Default Shader (Checkerboard)"));
		fillSingletonSlot(shader->pointProgram, cameraSpaceFeed, &pointGeometry, checkerboard, 2);
		fillSingletonSlot(shader->lineProgram, cameraSpaceFeed, &lineGeometry, checkerboard, 2);
		fillSingletonSlot(shader->triangleProgram, defaultVertex, nullptr, checkerboardFaces, 1);
		// The array has room for exactly one uniform, which matches the count of 1 set below; a
		// further entry needs a larger array and a higher count.
		shader->uniforms = (ZelShaderUniform *)calloc(1, sizeof(ZelShaderUniform));
		ZelShaderUniformValue blah{};
		// The colour is premultiplied by hand, since the value is written directly and not through
		// ZelShader_setUniform_ZelColor: 42 * 42 gives 1764 for each channel, beside an alpha of
		// 42. The checkerboard programs overwrite it, so it does not show in the picture.
		blah.floats[0] = blah.floats[1] = blah.floats[2] = placeholder.r * placeholder.a;
		blah.floats[3] = placeholder.a;
		shader->uniforms[0] = ZelShaderUniform{singletonText("blah"), singletonText("ZelColor"), blah, 0};
		shader->uniformsCount = 1;
		// Registration comes last, when the slots and the uniform are complete, and before the
		// pointer is returned to anyone who might retain or release it.
		ZelRegisterSingleton(shader);
		return shader;
	}();
	return defaultShader;
}

// The image is only passed on, so it is not tested for NULL here; the makers that need its size
// return NULL instead. Points, lines and triangles share one fragment program, and just the stages
// ahead of it differ.
extern "C" ZelShader ZelShader_makeUnlitImageShader(ZelImage image, ZelReal alpha)
{
	ZelShader shader = ZelShader_make("Image Shader (Unlit)");
	addPrimitiveSlots(shader, cameraSpaceFeed, unlitImage);
	ZelShader_addSource(shader, ZelMesh_IndividualTriangles, defaultVertexWithColors.c_str(), nullptr,
	                    unlitImage.c_str());
	ZelShader_setUniform_ZelImage(shader, "texture", image);
	ZelShader_setUniform_ZelReal(shader, "alpha", alpha);
	// The program declares blah, so it is given a value, though unlitImage replaces that colour
	// before the end of main().
	ZelShader_setUniform_ZelColor(shader, "blah", placeholder);
	return shader;
}

// `flip` chooses between two programs when the shader is made. It is not a uniform, so changing it
// later takes a new shader.
extern "C" ZelShader ZelShader_makeUnlitAlphaPassthruImageShader(ZelImage image, ZelBoolean flip)
{
	ZelShader shader = makeTriangleShader("Image Shader (Unlit, AlphaPassthru)", defaultVertex,
	                                      flip ? passthroughFlipped : passthrough);
	ZelShader_setUniform_ZelImage(shader, "texture", image);
	return shader;
}

extern "C" ZelShader ZelShader_makeGlTextureRectangleShader(ZelImage image, ZelReal alpha)
{
	// The size is read from the image further down, so a missing image has to be turned away
	// first. Callers must be ready for a NULL shader.
	if (!image)
		return nullptr;
	ZelShader shader = makeTriangleShader("Image Shader (GL_TEXTURE_RECTANGLE)", defaultVertex, rectWithAlpha);
	ZelShader_setUniform_ZelImage(shader, "texture", image);
	ZelShader_setUniform_ZelReal(shader, "alpha", alpha);
	// The size is copied once, now. Whoever later puts another image into "texture" must set
	// "textureSize" as well, or the lookup will scale uv by the old size.
	ZelShader_setUniform_ZelPoint2d(shader, "textureSize",
	                                ZelPoint2d{(float)image->pixelsWide, (float)image->pixelsHigh});
	return shader;
}

extern "C" ZelShader ZelShader_makeGlTextureRectangleAlphaPassthruShader(ZelImage image, ZelBoolean flip)
{
	// As in the maker above, the image is needed for its size and not just as a uniform, so NULL
	// gives no shader.
	if (!image)
		return nullptr;
	ZelShader shader = makeTriangleShader("Image Shader (GL_TEXTURE_RECTANGLE, AlphaPassthru)", defaultVertex,
	                                      flip ? passthroughRectFlipped : passthroughRect);
	ZelShader_setUniform_ZelImage(shader, "texture", image);
	// Both the flipped and the plain program multiply by this size, in pixels, after any flip.
	ZelShader_setUniform_ZelPoint2d(shader, "textureSize",
	                                ZelPoint2d{(float)image->pixelsWide, (float)image->pixelsHigh});
	return shader;
}

// `color` is multiplied by the vertex colours, so a white `color` shows the mesh's own colours
// unchanged. Triangles use a vertex program that needs no texture coordinates.
extern "C" ZelShader ZelShader_makeUnlitColorShader(ZelColor color)
{
	ZelShader shader = ZelShader_make("Color Shader (Unlit)");
	addPrimitiveSlots(shader, cameraSpaceFeed, unlitColor);
	ZelShader_addSource(shader, ZelMesh_IndividualTriangles, unlitColorVertex.c_str(), nullptr, unlitColor.c_str());
	ZelShader_setUniform_ZelColor(shader, "color", color);
	return shader;
}

// For triangles the circle is placed by the mesh's texture coordinates, centred at (.5, .5); a
// mesh without them has nothing to place it by.
extern "C" ZelShader ZelShader_makeUnlitCircleShader(ZelColor color, ZelReal sharpness)
{
	ZelShader shader = ZelShader_make("Circle Shader");
	addPrimitiveSlots(shader, cameraSpaceFeed, circle);
	ZelShader_addSource(shader, ZelMesh_IndividualTriangles, defaultVertex.c_str(), nullptr, circle.c_str());
	ZelShader_setUniform_ZelColor(shader, "color", color);
	ZelShader_setUniform_ZelReal(shader, "sharpness", clamp01(sharpness));
	// The edge's middle lies .25 from the centre, so the circle is half as wide as the mesh; the
	// rest is room for the soft fade. The scale tells users of the shader about this ratio and
	// must change along with the program.
	shader->objectScale = 0.5f;
	return shader;
}

extern "C" ZelShader ZelShader_makeUnlitCheckmarkShader(ZelColor color, ZelColor lineColor, float thickness)
{
	// The shape's corners reach from 0 to 1 in x and from .1 to .9 in y, so it fills the mesh and
	// objectScale is left alone, unlike for the circle.
	ZelShader shader = makeTriangleShader("Checkmark Shader", defaultVertex, checkmark);
	ZelShader_setUniform_ZelColor(shader, "color", color);
	ZelShader_setUniform_ZelColor(shader, "lineColor", lineColor);
	// Measured in texture coordinates. At .02 the outline is solid up to .01 from an edge, half
	// covered at .02 and gone at .03, so it is about twice `thickness` wide. It must be above
	// zero, because smoothstep needs its first edge below its second.
	ZelShader_setUniform_ZelReal(shader, "thickness", thickness);
	return shader;
}

// `aspect` is width over height: the program multiplies x distances by it, so that corners stay
// round on a wide mesh. It also divides by it and takes it unclamped, so it must be above zero.
extern "C" ZelShader ZelShader_makeUnlitRoundedRectangleShader(ZelColor color, ZelReal sharpness, ZelReal roundness,
                                                               ZelReal aspect)
{
	ZelShader shader = makeTriangleShader("Rounded Rectangle Shader", defaultVertex, roundedRectangle);
	ZelShader_setUniform_ZelColor(shader, "color", color);
	ZelShader_setUniform_ZelReal(shader, "sharpness", clamp01(sharpness));
	ZelShader_setUniform_ZelReal(shader, "roundness", clamp01(roundness));
	ZelShader_setUniform_ZelReal(shader, "aspect", aspect);
	// The rectangle spans .25 to .75 of the mesh in both directions, which leaves a quarter on
	// each side for the fade.
	shader->objectScale = 0.5f;
	return shader;
}

// The shape is computed by the same GLSL function as the plain rounded rectangle, so equal
// sharpness, roundness and aspect give the same outline, and a track can be matched to a rectangle
// drawn elsewhere.
extern "C" ZelShader ZelShader_makeUnlitRoundedRectangleTrackShader(ZelColor backgroundColor, ZelColor activeColor,
                                                                    ZelReal sharpness, ZelReal roundness,
                                                                    ZelReal aspect, ZelBoolean isHorizontal,
                                                                    ZelReal progress)
{
	ZelShader shader = makeTriangleShader("Rounded Rectangle Track Shader", defaultVertex, track);
	ZelShader_setUniform_ZelColor(shader, "backgroundColor", backgroundColor);
	ZelShader_setUniform_ZelColor(shader, "activeColor", activeColor);
	ZelShader_setUniform_ZelReal(shader, "sharpness", clamp01(sharpness));
	ZelShader_setUniform_ZelReal(shader, "roundness", clamp01(roundness));
	ZelShader_setUniform_ZelReal(shader, "aspect", aspect);
	ZelShader_setUniform_ZelBoolean(shader, "isHorizontal", isHorizontal);
	// Passed on unclamped. The position it is compared with lies between 0 and 1, so 0 or less
	// leaves the whole track in the background colour and a value above 1 makes it all active.
	ZelShader_setUniform_ZelReal(shader, "progress", progress);
	shader->objectScale = 0.5f;
	return shader;
}

extern "C" ZelShader ZelShader_makeLitColorShader(ZelColor diffuseColor, ZelColor highlightColor, ZelReal shininess)
{
	ZelShader shader = ZelShader_make("Color Shader (Lit)");
	addPrimitiveSlots(shader, cameraSpaceFeed, litColor);
	ZelShader_addSource(shader, ZelMesh_IndividualTriangles, litColorVertex.c_str(), nullptr, litColor.c_str());
	ZelShader_setUniform_ZelColor(shader, "diffuseColor", diffuseColor);
	ZelShader_setUniform_ZelColor(shader, "specularColor", highlightColor);
	// Turns shininess from 0 to 1 into the exponent of the highlight: 0 gives about 1, .9 about 10
	// and 1 gives 10000. The .0001 keeps the divisor above zero at full shininess; values above 1
	// would make the exponent negative.
	ZelShader_setUniform_ZelReal(shader, "specularPower", 1 / (1.0001 - shininess));
	return shader;
}

extern "C" ZelShader ZelShader_makeLitImageShader(ZelImage image, ZelReal alpha, ZelColor highlightColor,
                                                  ZelReal shininess)
{
	// A missing image gives no shader, and ZelShader_make_ZelImage passes that NULL on to its
	// callers.
	if (!image)
		return nullptr;
	ZelShader shader = ZelShader_make("Image Shader (Lit)");
	addPrimitiveSlots(shader, viewSpaceFeed, litImage);
	ZelShader_addSource(shader, ZelMesh_IndividualTriangles, litImageVertex.c_str(), nullptr, litImage.c_str());
	ZelShader_setUniform_ZelImage(shader, "texture", image);
	ZelShader_setUniform_ZelReal(shader, "alpha", alpha);
	ZelShader_setUniform_ZelColor(shader, "specularColor", highlightColor);
	ZelShader_setUniform_ZelReal(shader, "specularPower", 1 / (1.0001 - shininess));
	return shader;
}

extern "C" ZelShader ZelShader_makeLitImageDetailsShader(ZelImage image, ZelImage specularImage, ZelImage normalImage,
                                                         ZelReal alpha)
{
	// All three images are needed, since the program samples each of them for every pixel it
	// keeps. To go without details, use the plain lit image shader.
	if (!image || !specularImage || !normalImage)
		return nullptr;
	ZelShader shader = ZelShader_make("Image Details Shader (Lit)");
	addPrimitiveSlots(shader, viewSpaceFeed, litDetailsPrimitive);
	// On triangles the data passes through three stages: the feed puts positions and normals into
	// view space, the tangent stage derives a frame for each corner from the texture coordinates,
	// and litDetails turns the map's normal by that frame. One triangle comes out for each that
	// goes in, so no output count is set. The point and line slots build their frame in the
	// fragment program instead.
	ZelShader_addSource(shader, ZelMesh_IndividualTriangles, viewSpaceFeed.c_str(), tangentGeometry.c_str(),
	                    litDetails.c_str());
	ZelShader_setUniform_ZelImage(shader, "texture", image);
	ZelShader_setUniform_ZelReal(shader, "alpha", alpha);
	ZelShader_setUniform_ZelImage(shader, "specularImage", specularImage);
	ZelShader_setUniform_ZelImage(shader, "normalImage", normalImage);
	ZelShader_setUniform_ZelColor(shader, "blah", placeholder);
	return shader;
}

extern "C" ZelShader ZelShader_makeLinearGradientShader(void)
{
	// The shader has no colours or positions yet: ZelShader_setLinearGradientShaderValues must be
	// called before it is drawn, and may be called again to change them.
	return makeTriangleShader("Linear Gradient Shader", defaultVertex, linearGradient);
}

extern "C" ZelShader ZelShader_makeRadialGradientShader(void)
{
	// The values come from ZelShader_setRadialGradientShaderValues, which has to be called before
	// drawing. The setters are not interchangeable, as each writes the uniforms of its own
	// program.
	return makeTriangleShader("Radial Gradient Shader", defaultVertex, radialGradient);
}

extern "C" ZelShader ZelShader_makeFrostedGlassShader(void)
{
	// ZelShader_setFrostedGlassShaderValues supplies the look. It does not set colorBuffer or
	// viewportSize, so whoever draws with the shader has to provide the picture behind it and the
	// size of the viewport.
	ZelShader shader = ZelShader_make("Frosted Glass Shader");
	addPrimitiveSlots(shader, viewSpaceFeedRawNormal, frostedGlass);
	ZelShader_addSource(shader, ZelMesh_IndividualTriangles, defaultVertexWithColors.c_str(), nullptr,
	                    frostedGlassWithColors.c_str());
	// The program outputs its own mix of the picture behind it and the tint's alpha, so the shader
	// is marked whatever colour is set later; the values function does not change the flag.
	shader->isTransparent = true;
	return shader;
}

extern "C" void ZelShader_setLinearGradientShaderValues(ZelShader shader, ZelList_ZelColor colors, ZelPoint2d start,
                                                        ZelPoint2d end, ZelReal aspect, ZelReal noiseAmount)
{
	if (!shader)
		return;
	// The strip is built anew on every call, so a change of colours costs an allocation and a new
	// image, even when only the positions have moved.
	setGradientStrip(shader, colors);
	ZelShader_setUniform_ZelPoint2d(shader, "start", toSampler(start));
	ZelShader_setUniform_ZelPoint2d(shader, "end", toSampler(end));
	// Inverted because the program multiplies by it: for an aspect of 2, y is squeezed around the
	// middle to .25 to .75, so that a unit along y is as long on the mesh as one along x. `aspect`
	// must not be zero.
	ZelShader_setUniform_ZelReal(shader, "aspect", 1 / aspect);
	// The caller's amount is divided by ten, so .5 becomes .05, and a negative amount turns the
	// noise off.
	ZelShader_setUniform_ZelReal(shader, "noiseAmount", std::max(0.0, noiseAmount / 10));
}

extern "C" void ZelShader_setRadialGradientShaderValues(ZelShader shader, ZelList_ZelColor colors, ZelPoint2d center,
                                                        ZelReal radius, ZelReal width, ZelReal height,
                                                        ZelReal noiseAmount)
{
	if (!shader)
		return;
	setGradientStrip(shader, colors);
	ZelShader_setUniform_ZelPoint2d(shader, "center", toSampler(center));
	// The caller measures in the range -1 to 1, which is two units wide, while texture coordinates
	// are one unit wide, hence the half. Zero or a negative radius becomes 0, which the program
	// answers with the last colour.
	ZelShader_setUniform_ZelReal(shader, "radius", radius > 0 ? radius * 0.5 : 0);
	// Distances are measured in units of the width: a mesh of 200 by 100 gives (1, .5), so a step
	// across its full height counts as half a step across its width. `width` must not be zero.
	ZelShader_setUniform_ZelPoint2d(shader, "scale", ZelPoint2d{1, (float)(height / (float)width)});
	ZelShader_setUniform_ZelReal(shader, "noiseAmount", std::max(0.0, noiseAmount / 10));
}

extern "C" void ZelShader_setFrostedGlassShaderValues(ZelShader shader, ZelColor color, ZelReal brightness,
                                                      ZelPoint2d noisePosition, ZelReal noiseTime, ZelReal noiseAmount,
                                                      ZelReal noiseScale, ZelReal chromaticAberration,
                                                      ZelInteger levels, ZelReal roughness, ZelReal spacing,
                                                      ZelInteger iterations, float aspectRatio)
{
	if (!shader)
		return;
	// Not premultiplied: set as a plain 4D point.
	ZelShader_setUniform_ZelPoint4d(shader, "color",
	                                ZelPoint4d{(float)(color.r * brightness), (float)(color.g * brightness),
	                                           (float)(color.b * brightness), color.a});
	// The program subtracts this position from uv and then divides y by aspectRatio. Multiplying y
	// by the ratio here cancels that division, so the shift along y is the same in noise space
	// whatever the shape of the mesh.
	ZelShader_setUniform_ZelPoint2d(
	    shader, "noisePosition", ZelPoint2d{(noisePosition.x + 1) * 0.5f, (noisePosition.y + 1) * 0.5f * aspectRatio});
	ZelShader_setUniform_ZelReal(shader, "noiseTime", noiseTime);
	ZelShader_setUniform_ZelReal(shader, "noiseAmount", std::max(0.0, noiseAmount / 10));
	// Inverted below because the program multiplies the coordinates by it: 2 becomes .5, which
	// stretches the noise to larger patches. A scale near zero is held at a millionth with its
	// sign kept, so the uniform stays finite.
	double scale = std::fabs(noiseScale) < 0.000001 ? std::copysign(0.000001, noiseScale) : noiseScale;
	ZelShader_setUniform_ZelReal(shader, "noiseScale", 1 / scale);
	// At the upper limit of 2 the red offset is a third of the green one and the blue offset five
	// thirds; anything above 3 would send red the opposite way.
	ZelShader_setUniform_ZelReal(shader, "chromaticAberration", std::clamp(chromaticAberration, 0.0, 2.0));
	// The noise needs at least one level, so zero and negative values become 1.
	ZelShader_setUniform_ZelInteger(shader, "levels", levels <= 0 ? 1 : levels);
	ZelShader_setUniform_ZelReal(shader, "roughness", roughness);
	ZelShader_setUniform_ZelReal(shader, "spacing", spacing);
	// Each pass costs three texture reads and one fractal noise per pixel, so the drawing time
	// grows with this number. The program raises values below 1 to 1 as well, which keeps its
	// division by the count defined.
	ZelShader_setUniform_ZelInteger(shader, "iterations", iterations <= 0 ? 1 : iterations);
}

extern "C" ZelShader ZelShader_make_ZelColor(ZelColor color)
{
	// A white, opaque highlight with a shininess of .9, which gives an exponent of about 10.
	return ZelShader_makeLitColorShader(color, ZelColor_makeWithRGBA(1, 1, 1, 1), 0.9);
}

extern "C" ZelShader ZelShader_make_ZelImage(ZelImage image)
{
	// Fully opaque apart from the image's own alpha, with the same highlight as the conversion
	// from a colour. A NULL image gives a NULL shader, not the default one.
	return ZelShader_makeLitImageShader(image, 1.0, ZelColor_makeWithRGBA(1, 1, 1, 1), 0.9);
}
