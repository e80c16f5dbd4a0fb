// Image colour mapping in one render: the colours as a strip image (one
// premultiplied texel per colour), sampled at each pixel's luma.
#include "ZelImageColorMapping.h"

#include "ZelImageRenderer.h"
#include "ZelShader.h"

#include <cstdlib>

namespace
{
// The half texel keeps the lookup between the centres of the strip's first and last texels, so no
// colour gets half a band at the ends. With 4 colours halfTexel is .125: luma 0 reads at .125,
// luma 1 at .875. With 1 colour every luma lands on .5.
const char *const mapColorsFragment =
    "#version 120\n"
    "\n"
    "#include \"ZelGlslAlpha.glsl\" \n"
    "uniform float gradientCount;\n"
    "uniform sampler2D image;\n"
    "uniform sampler2D gradientStrip;\n"
    "uniform float amount;\n"
    "varying vec2 fragmentTextureCoordinate;\n"
    "void main()\n"
    "{\n"
    "\tvec4 orig = ZelGlsl_sample(image, fragmentTextureCoordinate);\n"
    "\t// Luma of the unpremultiplied colour (0 where nothing shows).\n"
    "\tfloat lum = orig.a > 0. ? dot(orig.rgb / orig.a, vec3(.299, .587, .114)) : 0.;\n"
    "\tfloat halfTexel = (1. / gradientCount) / 2.;\n"
    "\tlum = lum * (1. - 2. * halfTexel) + halfTexel;\n"
    "\tvec4 color = texture2D(gradientStrip, vec2(clamp(lum, halfTexel, 1. - halfTexel), .5));\n"
    "\tgl_FragColor = mix(orig, color, amount) * orig.a;\n"
    "}\n";

// One premultiplied BGRA texel per colour, truncated; NULL for none.
ZelImage makeStrip(ZelList_ZelColor colors)
{
	uint64_t count = ZelListGetCount_ZelColor(colors);
	// An empty list leaves the pointer null, so it shares the exit for a failed allocation.
	auto *bytes = count ? (unsigned char *)malloc(count * 4) : nullptr;
	if (!bytes)
		return nullptr;
	for (uint64_t i = 0; i < count; ++i)
	{
		// The list counts from 1, the buffer from 0.
		ZelColor c = ZelListGetValue_ZelColor(colors, i + 1);
		// Clamping comes before the cast, so values outside 0 to 1 can't wrap; .5 gives 127.
		auto byte = [](float v) { return (unsigned char)(v <= 0 ? 0 : v >= 1 ? 255 : v * 255); };
		unsigned char *p = bytes + i * 4;
		p[0] = byte(c.a * c.b);
		p[1] = byte(c.a * c.g);
		p[2] = byte(c.a * c.r);
		p[3] = byte(c.a);
	}
	// The strip owns the buffer once made and frees it through this block; if making it fails, the
	// buffer is still ours to free.
	ZelImage strip =
	    ZelImage_makeFromBuffer(bytes, GL_BGRA, count, 1, ZelImageColorDepth_8, [](void *buffer) { free(buffer); });
	if (!strip)
		free(bytes);
	return strip;
}
} // namespace

extern "C" ZelImage ZelImage_mapColors(ZelImage image, ZelList_ZelColor colors, ZelReal amount)
{
	if (!image || ZelListGetCount_ZelColor(colors) == 0)
		return image;
	ZelImage strip = makeStrip(colors);
	if (!strip)
		return nullptr;
	ZelShader shader = ZelShader_makeWithFragmentSource("Map Image Colors Shader", mapColorsFragment);
	ZelShader_retain(shader);
	ZelShader_setUniform_ZelImage(shader, "image", image);
	ZelShader_setUniform_ZelImage(shader, "gradientStrip", strip); // the shader holds the strip now
	// This must equal the strip's width in texels, or halfTexel would miss the texel centres.
	ZelShader_setUniform_ZelReal(shader, "gradientCount", (double)ZelListGetCount_ZelColor(colors));
	ZelShader_setUniform_ZelReal(shader, "amount", amount);
	ZelImage mapped =
	    ZelImageRenderer_render(shader, image->pixelsWide, image->pixelsHigh, ZelImage_getColorDepth(image));
	// Balances the retain above; the shader has to live until the render is done.
	ZelShader_release(shader);
	return mapped;
}
