// Image blur: weighted samples along a direction (gaussian, linear and box
// kernels, in two passes for a 2D blur) or over a disc, in renders of the
// image renderer.
//
// Kernel weights are a one-pixel-high float image, the centre's weight first;
// the shader divides by the total of the weights it used. A gaussian reaches
// at least three standard deviations (0.6 of the radius each) and is
// normalised; a kernel wider than `maximumWeights` sums its weights over odd
// runs of pixels ("steps") and samples once per step, so a huge radius still
// blurs at a bounded cost. The disc samples at most about (2 x 64)^2 points.
#include "ZelImageBlur.h"

#include "ZelImageRenderer.h"

#include "ZelHeap.h"
#include "ZelLog.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <new>
#include <vector>

namespace
{
// The centre takes one of these weights, which leaves 511 steps outwards; stepFor divides by that
// number.
const unsigned long maximumWeights = 512;
// Besides limiting the blur itself, this bounds the counting loop in gaussianKernel and the
// per-pixel list in pixelKernel.
const double maximumPixelRadius = 100000;
const double maximumDiscReach = 64;

// Shared by both fragment shaders. sourcePosition undoes the growth of the output: a source 100
// pixels wide with inset 10 gives width 120, so output pixel 10 maps to 0 and pixel 110 to 1. With
// inset 0 it changes nothing. Outside the source, sampleAt gives clear pixels only if there is an
// inset; otherwise the texture's wrap mode decides. maskScale is the lightness of the mask's
// colour, so black leaves a pixel unblurred and white blurs it fully.
#define ZEL_GLSL_BLUR_INPUTS                                                                                           \
	"uniform sampler2D texture;\n"                                                                                     \
	"uniform sampler2D mask;\n"                                                                                        \
	"uniform bool hasMask;\n"                                                                                          \
	"uniform float width;\n"                                                                                           \
	"uniform float height;\n"                                                                                          \
	"uniform float inset;\n"                                                                                           \
	"uniform float quality;\n"                                                                                         \
	"varying vec2 fragmentTextureCoordinate;\n"                                                                        \
	"// The output position in the source (the output grows by inset pixels on\n"                                      \
	"// every side when the bounds expand).\n"                                                                         \
	"vec2 sourcePosition()\n"                                                                                          \
	"{\n"                                                                                                              \
	"\tvec2 uv = fragmentTextureCoordinate;\n"                                                                         \
	"\tuv.x = (uv.x - inset / width) * width / (width - 2. * inset);\n"                                                \
	"\tuv.y = (uv.y - inset / height) * height / (height - 2. * inset);\n"                                             \
	"\treturn uv;\n"                                                                                                   \
	"}\n"                                                                                                              \
	"vec4 sampleAt(vec2 p)\n"                                                                                          \
	"{\n"                                                                                                              \
	"\tif (inset > 0. && (p.x < 0. || p.x > 1. || p.y < 0. || p.y > 1.))\n"                                            \
	"\t\treturn vec4(0.);\n"                                                                                           \
	"\treturn ZelGlsl_sample(texture, p);\n"                                                                           \
	"}\n"                                                                                                              \
	"float maskScale(vec2 uv)\n"                                                                                       \
	"{\n"                                                                                                              \
	"\treturn hasMask ? ZelGlsl_rgbToHsl(texture2D(mask, uv).rgb).z : 1.;\n"                                           \
	"}\n"

// Sums samples along one line or arc. `weight` reads at texel centres, hence the added .5. Quality
// thins the samples: 10 weights at quality .5 give 5 iterations, and i = 1 to 4 read weights 2, 4,
// 6 and 8. Quality 0 gives no iterations, so the loop's division by quality is never reached.
// Below .75 a random offset turns the banding of sparse samples into noise. Symmetry 0 samples
// forwards, 1 backwards and 2 both ways. Dividing by the weights really used keeps the brightness
// right in all of these cases.
const char *const blurFragment =
    "#version 120\n"
    "\n"
    "#include \"ZelGlslAlpha.glsl\" \n"
    "#include \"ZelGlslRandom.glsl\" \n"
    "#include \"ZelGlslHsl.glsl\" \n" ZEL_GLSL_BLUR_INPUTS "uniform sampler2D gaussianWeights;\n"
    "uniform float gaussianWeightCount;\n"
    "uniform bool radial;\n"
    "uniform int symmetry;\n"
    "uniform bool zoom;\n"
    "uniform vec2 center;\n"
    "uniform vec2 direction;\n"
    "uniform float aspectRatio;\n"
    "float weight(float i)\n"
    "{\n"
    "\treturn texture2D(gaussianWeights, vec2((i + .5) / gaussianWeightCount, .5)).r;\n"
    "}\n"
    "// A sample turned about the centre by `angle`.\n"
    "vec4 turned(vec2 n, float angle, vec2 fuzz)\n"
    "{\n"
    "\tvec2 r = vec2(n.x * cos(angle) - n.y * sin(angle), n.x * sin(angle) + n.y * cos(angle));\n"
    "\tr.y *= aspectRatio;\n"
    "\treturn sampleAt(r + center + fuzz);\n"
    "}\n"
    "void main()\n"
    "{\n"
    "\tvec2 uv = sourcePosition();\n"
    "\tvec2 dir = direction;\n"
    "\tif (zoom)\n"
    "\t\tdir *= uv - center;\n"
    "\tfloat scale = maskScale(uv);\n"
    "\tdir *= scale;\n"
    "\tfloat iterations = ceil(gaussianWeightCount * quality);\n"
    "\tvec2 fuzz = vec2(0.);\n"
    "\tif (quality < .75)\n"
    "\t{\n"
    "\t\tfuzz = ZelGlsl_random2D2D(uv);\n"
    "\t\tif (symmetry == 0)\n"
    "\t\t\tfuzz *= .5;\n"
    "\t\telse if (symmetry == 1)\n"
    "\t\t\tfuzz *= -.5;\n"
    "\t\telse\n"
    "\t\t\tfuzz -= vec2(.5);\n"
    "\t\tfuzz *= dir * gaussianWeightCount * 2. / (1. + iterations);\n"
    "\t}\n"
    "\tfloat total = weight(0.);\n"
    "\tvec4 sum = sampleAt(uv + fuzz) * total;\n"
    "\tvec2 n = uv - center;\n"
    "\tn.y /= aspectRatio;\n"
    "\tfloat d = distance(uv, center) * direction.x * scale;\n"
    "\tfor (float i = 1.; i < iterations; ++i)\n"
    "\t{\n"
    "\t\tfloat j = floor(i / quality);\n"
    "\t\tfloat w = weight(j);\n"
    "\t\tif (symmetry != 1)\n"
    "\t\t{\n"
    "\t\t\tsum += (radial ? turned(n, j * d, fuzz) : sampleAt(uv + dir * j + fuzz)) * w;\n"
    "\t\t\ttotal += w;\n"
    "\t\t}\n"
    "\t\tif (symmetry != 0)\n"
    "\t\t{\n"
    "\t\t\tsum += (radial ? turned(n, -j * d, fuzz) : sampleAt(uv - dir * j + fuzz)) * w;\n"
    "\t\t\ttotal += w;\n"
    "\t\t}\n"
    "\t}\n"
    "\tgl_FragColor = sum / total;\n"
    "}\n";

// Walks one quadrant of the disc and mirrors each point into the others. Points on an axis would
// coincide with their mirror images, so `n` counts 1 sample at the centre, 2 on an axis and 4
// elsewhere. The rim is softened over `delta`: with r = 3, delta .5 and quality 1, the point (3,
// 0) lies in the middle of the smoothstep and counts half. Where the mask is black, r is 0 and
// only the centre is sampled; its weight of one half cancels out in the division, so the pixel
// stays as it was.
const char *const discFragment =
    "#version 120\n"
    "\n"
    "#include \"ZelGlslAlpha.glsl\" \n"
    "#include \"ZelGlslRandom.glsl\" \n"
    "#include \"ZelGlslHsl.glsl\" \n" ZEL_GLSL_BLUR_INPUTS "uniform float radius;\n"
    "void main()\n"
    "{\n"
    "\tvec2 uv = sourcePosition();\n"
    "\tfloat delta = fwidth(uv.x) * width / 2.;\n"
    "\tfloat r = radius * maskScale(uv);\n"
    "\tvec2 fuzz = vec2(0.);\n"
    "\tif (quality < .75)\n"
    "\t\tfuzz = (ZelGlsl_random2D2D(uv) - vec2(.5)) * (.75 - quality) * r / vec2(width, height) / "
    ".75;\n"
    "\tfloat reach = ceil(r * quality);\n"
    "\tvec4 sum = vec4(0.);\n"
    "\tfloat total = 0.;\n"
    "\tfor (float x = 0.; x <= reach; ++x)\n"
    "\t\tfor (float y = 0.; y <= reach; ++y)\n"
    "\t\t{\n"
    "\t\t\tfloat f = 1. - smoothstep(r - delta, r + delta, length(vec2(x, y) / quality));\n"
    "\t\t\tvec2 s = vec2(x / quality / width, y / quality / height);\n"
    "\t\t\tvec4 samples = sampleAt(uv + s + fuzz);\n"
    "\t\t\tfloat n = 1.;\n"
    "\t\t\tif (x > 0.)\n"
    "\t\t\t{\n"
    "\t\t\t\tsamples += sampleAt(uv + vec2(-s.x, s.y) + fuzz);\n"
    "\t\t\t\tn += 1.;\n"
    "\t\t\t}\n"
    "\t\t\tif (y > 0.)\n"
    "\t\t\t{\n"
    "\t\t\t\tsamples += sampleAt(uv + vec2(s.x, -s.y) + fuzz);\n"
    "\t\t\t\tn += 1.;\n"
    "\t\t\t}\n"
    "\t\t\tif (x > 0. && y > 0.)\n"
    "\t\t\t{\n"
    "\t\t\t\tsamples += sampleAt(uv - s + fuzz);\n"
    "\t\t\t\tn += 1.;\n"
    "\t\t\t}\n"
    "\t\t\tsum += samples * f;\n"
    "\t\t\ttotal += f * n;\n"
    "\t\t}\n"
    "\tgl_FragColor = sum / total;\n"
    "}\n";
#undef ZEL_GLSL_BLUR_INPUTS

// The values are fixed because callers pass the shape as a plain integer. Only ZelImageBlur_blur
// treats Disc separately; in the other blurs it falls through to the box kernel.
enum Shape
{
	Gaussian = 0,
	Linear = 1,
	Box = 2,
	Disc = 3,
};

// A kernel's weights, one per `step` pixels from the centre.
struct Kernel
{
	// There is always at least the centre's weight. `reach` relies on it, since its unsigned
	// subtraction would wrap on an empty list. Five weights at step 3 reach 12 pixels.
	std::vector<float> weights;
	unsigned long step = 1;
	unsigned long reach() const { return (weights.size() - 1) * step; }
};

// The odd step that keeps `reach` pixels within the weight budget.
unsigned long stepFor(unsigned long reach)
{
	// Divides by 511 rounding up, then makes the result odd so that each run of pixels has a
	// middle one to sample. A reach of 511 keeps step 1; 600 gives 2, raised to 3, and so about
	// 200 weights.
	unsigned long step = std::max(1ul, (reach + maximumWeights - 2) / (maximumWeights - 1));
	return step % 2 ? step : step + 1;
}

// Each weight is the area under the bell curve across its pixels, taken from the error function,
// and not the curve's height at one point. That keeps very small radii and wide steps accurate.
Kernel gaussianKernel(double r)
{
	double k = 1 / (r * 0.6 * std::sqrt(2.0));
	auto mass = [k](double from, double to) { return 0.5 * (std::erf(k * to) - std::erf(k * from)); };
	// Pixels out to the first weight at or below 1/2550, and at least three
	// standard deviations (the first alone collapses for wide kernels).
	unsigned long count = 0;
	// The loop leaves `count` one past the first pixel that is light enough, hence the `count - 1`
	// below; it runs at least once, so that can't wrap. For r = 10 pixel 20 is the first one below
	// the threshold, further out than three deviations (18), so the reach is 20.
	for (double previous = 1; previous > 1 / 2550.0 && count < 10 * maximumPixelRadius; ++count)
		previous = mass(count - 0.5, count + 0.5);
	auto reach = std::max(count - 1, (unsigned long)std::ceil(3 * r * 0.6));
	Kernel kernel;
	kernel.step = stepFor(reach);
	double half = (double)(kernel.step - 1) / 2 + 0.5; // a step covers its centre +- half
	// Rounded up so that the last step still covers the reach: 1800 pixels (r = 1000) take step 5
	// and 361 weights.
	unsigned long n = (reach + kernel.step - 1) / kernel.step + 1;
	std::vector<double> weights(n);
	double total = 0;
	for (unsigned long i = 0; i < n; ++i)
	{
		double centre = (double)(i * kernel.step);
		// The centre's step lies on both sides of zero, and by symmetry its area is a single erf.
		// Every other weight counts twice in the total because a two-sided blur uses it on both
		// sides.
		weights[i] = i == 0 ? std::erf(k * half) : mass(centre - half, centre + half);
		total += i == 0 ? weights[i] : 2 * weights[i];
	}
	for (double w : weights)
		kernel.weights.push_back((float)(w / total));
	return kernel;
}

// Linear, box and disc kernels from their per-pixel weights, summed into steps
// when they are wide.
Kernel pixelKernel(ZelInteger shape, double r)
{
	std::vector<double> pixels;
	if (shape == Linear)
	{
		// The slope ends just past the last pixel, so no weight is zero. A radius of 5 gives e = 8
		// and the weights 1, 0.875 and so on down to 0.125.
		double e = r * 1.4 + 1;
		auto count = (unsigned long)std::ceil(e);
		for (unsigned long i = 0; i < count; ++i)
			pixels.push_back(1 - (double)i / e);
	}
	else
	{
		// A fractional radius fades its last pixel, so the blur grows smoothly with the radius:
		// 2.5 gives 1, 1, 1, 0.5, while 3 gives four full weights.
		auto count = (unsigned long)std::ceil(r + 1);
		pixels.assign(count, 1);
		double fraction = r - std::floor(r);
		pixels.back() = fraction > 0 ? fraction : 1;
	}
	Kernel kernel;
	kernel.step = stepFor(pixels.size() - 1);
	if (kernel.step == 1)
	{
		kernel.weights.assign(pixels.begin(), pixels.end());
		return kernel;
	}
	// Each weight sums the pixels within `half` of its centre, and those beyond the end count as
	// 0. The first step also covers the pixels on the other side of the centre, which labs
	// mirrors: with step 3 it is p0 + 2 x p1, and the next is p2 + p3 + p4. The loop goes on while
	// a step's first pixel is still in the list, so none is dropped. The sums aren't normalised,
	// as the shader divides by their total.
	long half = (long)(kernel.step - 1) / 2;
	auto pixel = [&](long d) { return d >= 0 && d < (long)pixels.size() ? pixels[(size_t)d] : 0; };
	for (long centre = 0; centre - half < (long)pixels.size(); centre += (long)kernel.step)
	{
		double sum = 0;
		for (long d = centre - half; d <= centre + half; ++d)
			sum += centre == 0 ? pixel(std::labs(d)) : pixel(d);
		kernel.weights.push_back((float)sum);
	}
	return kernel;
}

Kernel kernelFor(ZelInteger shape, double r)
{
	// ZelImageBlur_calculateWeights comes here with its radius unchecked. The lower bound keeps
	// the gaussian from dividing by zero for a radius of 0, and the upper one limits the work.
	r = std::clamp(r, 0.0001, maximumPixelRadius);
	return shape == Gaussian ? gaussianKernel(r) : pixelKernel(shape, r);
}

ZelImage weightsImage(const Kernel &kernel)
{
	// Ownership of the buffer passes to the image, which frees it through the callback; only if no
	// image was made is it freed here. NULL when the memory can't be had.
	size_t count = kernel.weights.size();
	auto *floats = (float *)malloc(count * sizeof(float));
	if (!floats)
		return nullptr;
	std::copy(kernel.weights.begin(), kernel.weights.end(), floats);
	ZelImage image = ZelImage_makeFromBuffer(floats, GL_LUMINANCE, count, 1, ZelImageColorDepth_32,
	                                         [](void *buffer) { free(buffer); });
	if (!image)
		free(floats);
	return image;
}

// What one blur call shares between its passes.
struct Pass
{
	ZelImage image;
	// Width and height are those of the output, borders included, not those of the image.
	unsigned long inset, width, height;
};

// The output size for `inset` pixels on every side; false (logged) when it
// would exceed the largest texture.
bool sizeFor(ZelImage image, unsigned long inset, Pass &pass)
{
	// An image of 100 x 50 with inset 10 gives an output of 120 x 70. The pass is filled in even
	// when the size is then refused, so callers must go by the result.
	pass = Pass{image, inset, image->pixelsWide + 2 * inset, image->pixelsHigh + 2 * inset};
	auto maximum = (unsigned long)ZelGlContext_getMaximumTextureSize();
	if (pass.width > maximum || pass.height > maximum)
	{
		ZEL_LOG("Error: A blurred image of %lux%lu pixels would be larger than the largest texture.", pass.width,
		        pass.height);
		return false;
	}
	return true;
}

// The values both shaders take: the output's size and inset, the image and
// its mask.
void setPassValues(ZelShader shader, const Pass &pass, ZelImage mask, bool expandBounds)
{
	ZelShader_setUniform_ZelReal(shader, "inset", (double)pass.inset);
	ZelShader_setUniform_ZelReal(shader, "width", (double)pass.width);
	ZelShader_setUniform_ZelReal(shader, "height", (double)pass.height);
	ZelShader_setUniform_ZelImage(shader, "texture", pass.image);
	ZelShader_setUniform_ZelImage(shader, "mask", mask);
	// Without a mask the shader must not depend on the `mask` sampler, so this flag makes
	// maskScale return 1 instead.
	ZelShader_setUniform_ZelBoolean(shader, "hasMask", mask != nullptr);
	// Expanded borders are clear even around an opaque image.
	ZelShader_setTransparent(shader, expandBounds);
}

ZelImage finish(ZelImage image, ZelImage blurred)
{
	// Gives the result the source's wrap mode, so that it repeats or clamps as the source did. A
	// failed render passes through as NULL.
	if (blurred)
		ZelImage_setWrapMode(blurred, ZelImage_getWrapMode(image));
	return blurred;
}

bool needsBlur(ZelImageBlur blur, ZelImage image, double radius)
{
	// The threshold equals the lower bound in kernelFor. When this is false the blurs return the
	// given image itself, neither copied nor expanded, or NULL without a blur object. A NaN radius
	// ends up here as well.
	return blur && image && radius >= 0.0001;
}

// A blur with the "Blur Shader": the kernel for the radius, the output grown
// when asked and the values every pass shares set; `render` sets the rest and
// renders. NULL when the grown image would be too large.
template <typename Render>
ZelImage blurWithKernel(ZelImageBlur blur, ZelImage image, ZelImage mask, ZelInteger shape, double pixelRadius,
                        double quality, bool expandBounds, Render render)
{
	Kernel kernel = kernelFor(shape, std::min(pixelRadius, maximumPixelRadius));
	Pass pass;
	// The border is as wide as the kernel reaches, so the blur fades out completely inside the
	// output.
	if (!sizeFor(image, expandBounds ? kernel.reach() : 0, pass))
		return nullptr;
	ZelImage weights = weightsImage(kernel);
	// Held through all of the renders and released only after the uniform is cleared, so the
	// shader, which outlives this call, isn't left with an image that is gone.
	ZelImage_retain(weights);
	ZelShader shader = blur->blurShader.get();
	setPassValues(shader, pass, mask, expandBounds);
	ZelShader_setUniform_ZelImage(shader, "gaussianWeights", weights);
	ZelShader_setUniform_ZelReal(shader, "gaussianWeightCount", weights ? (double)weights->pixelsWide : 0);
	// Zero is allowed here, unlike for the disc: the kernel shader then takes its one sample and
	// skips the loop.
	ZelShader_setUniform_ZelReal(shader, "quality", std::clamp(quality, 0.0, 1.0));
	// The step goes to `render` because each caller turns it into a direction of its own. Without
	// it, a kernel of summed weights would be squeezed into too few pixels.
	ZelImage result = render(shader, pass, (float)kernel.step);
	ZelShader_setUniform_ZelImage(shader, "gaussianWeights", nullptr);
	ZelImage_release(weights);
	return finish(image, result);
}
} // namespace

extern "C" ZelImageBlur ZelImageBlur_make(void)
{
	// The blur holds both shaders until it is deleted. Registration makes the last release call
	// ZelImageBlur_free, so callers retain and release it and don't delete it. NULL when the
	// memory can't be had.
	auto blur = new (std::nothrow)
	    _ZelImageBlur{ZelHeld<ZelShader>(ZelShader_makeWithFragmentSource("Blur Shader", blurFragment)),
	                  ZelHeld<ZelShader>(ZelShader_makeWithFragmentSource("Disc Blur Shader", discFragment))};
	if (blur)
		ZelRegister(blur, ZelImageBlur_free);
	return blur;
}

extern "C" void ZelImageBlur_free(void *pointer)
{
	delete static_cast<ZelImageBlur>(pointer);
}

extern "C" ZelImage ZelImageBlur_calculateWeights(ZelInteger shape, ZelReal radius)
{
	// Gaussian weights come normalised for use on both sides of the centre; linear and box weights
	// don't, so a reader must divide by the total it used.
	return weightsImage(kernelFor(shape, radius));
}

extern "C" ZelImage ZelImageBlur_blur(ZelImageBlur blur, ZelImage image, ZelImage mask, ZelInteger shape,
                                      bool expandBounds, ZelReal radius, ZelReal quality)
{
	if (!needsBlur(blur, image, radius))
		return blur ? image : nullptr;
	// The radius is given in the image's own units: 10 at scale factor 2 blurs over 20 pixels.
	double pixelRadius = std::min((double)image->scaleFactor * radius, maximumPixelRadius);
	ZelImageColorDepth depth = ZelImage_getColorDepth(image);
	Pass pass;
	if (shape == Disc)
	{
		// A disc can't be split into two passes, so it takes a single render and needs no kernel
		// image; its border is the radius rounded up.
		if (!sizeFor(image, expandBounds ? (unsigned long)std::ceil(pixelRadius) : 0, pass))
			return nullptr;
		ZelShader shader = blur->discShader.get();
		setPassValues(shader, pass, mask, expandBounds);
		ZelShader_setUniform_ZelReal(shader, "radius", pixelRadius);
		// Sample points reach at most maximumDiscReach pixels' worth of steps.
		double q = std::clamp(quality, 0.01, 1.0);
		// Lowers the quality of large discs so that radius times quality stays within 64: a radius
		// of 256 pixels gets at most .25, while one of 32 keeps what was asked. The clamp above
		// keeps the quality over zero, because the shader divides by it.
		ZelShader_setUniform_ZelReal(shader, "quality", std::min(q, maximumDiscReach / pixelRadius));
		return finish(image, ZelImageRenderer_render(shader, pass.width, pass.height, depth));
	}

	return blurWithKernel(
	    blur, image, mask, shape, pixelRadius, quality, expandBounds,
	    [&](ZelShader shader, const Pass &pass, float step)
	    {
		    // These are set for every blur, even where they are off, since all kernel blurs share
		    // one shader that keeps the values of the blur before.
		    ZelShader_setUniform_ZelBoolean(shader, "radial", false);
		    ZelShader_setUniform_ZelInteger(shader, "symmetry", 2);
		    ZelShader_setUniform_ZelBoolean(shader, "zoom", false);
		    // First pass, across. Positions are fractions of the source here, so the step is
		    // divided by the source's width. The output already has its full grown size in both
		    // directions.
		    ZelShader_setUniform_ZelPoint2d(shader, "direction", ZelPoint2d{step / (float)image->pixelsWide, 0});
		    ZelImage across = ZelImageRenderer_render(shader, pass.width, pass.height, depth);
		    if (!across)
			    return (ZelImage) nullptr;
		    ZelImage_retain(across);
		    ZelImage_setWrapMode(across, ZelImage_getWrapMode(image));
		    // Second pass, down, over the first one's output. The borders are part of that picture
		    // now, so the inset must go back to 0 or it would be applied twice, and the step is
		    // divided by the grown height.
		    ZelShader_setUniform_ZelReal(shader, "inset", 0);
		    ZelShader_setUniform_ZelImage(shader, "texture", across);
		    ZelShader_setUniform_ZelPoint2d(shader, "direction", ZelPoint2d{0, step / (float)pass.height});
		    ZelImage result = ZelImageRenderer_render(shader, pass.width, pass.height, depth);
		    // Cleared before the release, so the shader doesn't keep the intermediate image.
		    ZelShader_setUniform_ZelImage(shader, "texture", nullptr);
		    ZelImage_release(across);
		    return result;
	    });
}

extern "C" ZelImage ZelImageBlur_blurDirectionally(ZelImageBlur blur, ZelImage image, ZelImage mask, ZelInteger shape,
                                                   bool symmetric, bool expandBounds, ZelReal radius, ZelReal quality,
                                                   ZelReal angle)
{
	if (!needsBlur(blur, image, radius))
		return blur ? image : nullptr;
	// The radius needn't be capped here, as blurWithKernel does that.
	return blurWithKernel(
	    blur, image, mask, shape, (double)image->scaleFactor * radius, quality, expandBounds,
	    [&](ZelShader shader, const Pass &pass, float step)
	    {
		    ZelShader_setUniform_ZelBoolean(shader, "radial", false);
		    // One-sided means backwards only: each pixel gathers from the positions behind it, so
		    // the picture smears towards the angle. At 0 degrees that is towards larger x.
		    ZelShader_setUniform_ZelInteger(shader, "symmetry", symmetric ? 2 : 1);
		    ZelShader_setUniform_ZelBoolean(shader, "zoom", false);
		    double a = angle * M_PI / 180;
		    // Each part is divided by its own side of the source, so a step has the same length in
		    // pixels at every angle, even if the image isn't square.
		    ZelShader_setUniform_ZelPoint2d(shader, "direction",
		                                    ZelPoint2d{(float)(std::cos(a) * step / (double)image->pixelsWide),
		                                               (float)(std::sin(a) * step / (double)image->pixelsHigh)});
		    return ZelImageRenderer_render(shader, pass.width, pass.height, ZelImage_getColorDepth(image));
	    });
}

extern "C" ZelImage ZelImageBlur_blurRadially(ZelImageBlur blur, ZelImage image, ZelImage mask, ZelInteger shape,
                                              ZelInteger dispersion, ZelInteger symmetry, ZelPoint2d center,
                                              ZelReal radius, ZelReal quality, bool expandBounds)
{
	if (!needsBlur(blur, image, radius))
		return blur ? image : nullptr;
	// Dispersion 1 turns the samples about the centre, with the radius doubled; any other value
	// spreads them along the line through the centre.
	double pixelRadius = (double)image->scaleFactor * radius * (dispersion == 1 ? 2 : 1);
	return blurWithKernel(
	    blur, image, mask, shape, pixelRadius, quality, expandBounds,
	    [&](ZelShader shader, const Pass &pass, float step)
	    {
		    ZelShader_setUniform_ZelBoolean(shader, "radial", dispersion == 1);
		    ZelShader_setUniform_ZelInteger(shader, "symmetry", symmetry);
		    // Zoom is on for both kinds. When `radial` is set, the samples take their places from
		    // the angle instead, and the zoomed direction only affects the random offset.
		    ZelShader_setUniform_ZelBoolean(shader, "zoom", true);
		    ZelShader_setUniform_ZelPoint2d(shader, "center",
		                                    ZelShader_samplerCoordinatesFromZelCoordinates(center, image));
		    // The shader multiplies this by the distance from the centre, so the blur grows
		    // outwards and is nothing at the centre itself. In an image 200 pixels wide, at step
		    // 1, weight 10 samples 10/200 = 5% further out or in; when turning, the same product
		    // with the distance is the angle.
		    ZelShader_setUniform_ZelPoint2d(
		        shader, "direction", ZelPoint2d{step / (float)image->pixelsWide, step / (float)image->pixelsHigh});
		    return ZelImageRenderer_render(shader, pass.width, pass.height, ZelImage_getColorDepth(image));
	    });
}

extern "C" ZelImage ZelImage_blur(ZelImage image, ZelReal radius)
{
	// Makes both shaders for this one call, so code that blurs repeatedly does better to keep a
	// blur object and call ZelImageBlur_blur. A radius too small to blur returns the given image
	// itself.
	ZelImageBlur blur = ZelImageBlur_make();
	ZelRetain(blur);
	ZelImage blurred = ZelImageBlur_blur(blur, image, nullptr, Gaussian, false, radius, 1);
	ZelRelease(blur);
	return blurred;
}
