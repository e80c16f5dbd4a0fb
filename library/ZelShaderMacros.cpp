// The image and list macros of ISF-style shader sources.
//
// Before a stage is compiled, a copy of its source is rewritten: each sampling
// macro becomes a call of a sampling function that also receives the image's
// "_<name>_imgRect", "_<name>_imgSize" and "_<name>_flip" uniforms, the size
// macros become those uniforms, and each "//uniform ZelImage <name>" comment
// becomes a sampler declaration of the type that fits the texture bound under
// that name (2D or rectangle). The target is recorded in the uniform table so
// that a later change of target is noticed. Sources without macros are left
// as they are. Rewriting never fails; the compiler decides.
#include "ZelShader.h"

#include "ZelShaderInternal.h"

#include "ZelLog.h"

#include <cstring>
#include <map>

namespace
{
void report(ZelShaderIssues *issues, int stage, const std::string &message)
{
	if (issues)
		issues->addIssue(stage, ZelShaderIssues::NoLine, message);
	else
		ZEL_LOG("%s", message.c_str());
}

// The texture target of the image uniform `name`, recorded in the table; 2D
// when the table holds no image of that name (or there is no shader).
GLuint targetOf(ZelShader shader, const std::string &name)
{
	for (unsigned int i = 0; shader && i < shader->uniformsCount; ++i)
	{
		ZelShaderUniform &u = shader->uniforms[i];
		if (strcmp(u.type, "ZelImage") != 0 || name != u.name)
			continue;
		auto image = (ZelImage)u.value.pointer;
		if (!image)
			break;
		u.compiledTextureTarget = image->glTextureTarget;
		return image->glTextureTarget;
	}
	return GL_TEXTURE_2D;
}

bool isSpace(char c)
{
	return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}
} // namespace

// One sampling macro: `macro ( name, ...` gets the image's rectangle, size and
// flip uniforms inserted before its first comma (`macro ( name )` for the
// IMG_THIS_ macros gets isf_FragNormCoord before its parenthesis), and the
// replacement for the image's target in place of the macro's text.
void ZelShader_replaceImageMacro(ZelShader shader, std::string &source, ZelShaderImageTargets &imageTargets,
                                 const char *macro, bool isThisMacro, const char *replacement2D,
                                 const char *replacementRect, int stage, ZelShaderIssues *issues)
{
	char terminator = isThisMacro ? ')' : ',';
	size_t macroLength = strlen(macro);
	size_t searchFrom = 0;
	for (;;)
	{
		size_t at = source.find(macro, searchFrom);
		if (at == std::string::npos)
			return;
		size_t open = at + macroLength;
		while (open < source.size() && isSpace(source[open]))
			++open;
		if (open >= source.size() || source[open] != '(')
		{
			report(issues, stage, std::string("Syntax error in ") + macro + ": expected '('.");
			searchFrom = at + macroLength;
			continue;
		}
		size_t end = source.find(terminator, open + 1);
		if (end == std::string::npos)
			return; // no argument list to complete before the end of the text
		std::string name = source.substr(open + 1, end - open - 1);
		std::string inserted = isThisMacro
		                           ? std::string(", isf_FragNormCoord")
		                           : ", _" + name + "_imgRect" + ", _" + name + "_imgSize" + ", _" + name + "_flip";
		source.insert(end, inserted);
		GLuint target = targetOf(shader, name);
		const char *replacement = target == GL_TEXTURE_RECTANGLE ? replacementRect : replacement2D;
		source.replace(at, macroLength, replacement);
		imageTargets.emplace(name, target);
		searchFrom = at;
	}
}

// One size macro: `macro(name)` becomes `_name_suffix`.
void ZelShader_replaceSizeMacro(std::string &source, const char *macro, const char *suffix)
{
	std::string call = std::string(macro) + "(";
	size_t searchFrom = 0;
	for (;;)
	{
		size_t at = source.find(call, searchFrom);
		if (at == std::string::npos)
			return;
		size_t close = source.find(')', at + call.size());
		if (close == std::string::npos)
			return;
		std::string name = source.substr(at + call.size(), close - at - call.size());
		source.replace(at, close + 1 - at, "_" + name + "_" + suffix);
		searchFrom = at;
	}
}

void ZelShader_replaceImageMacros(ZelShader shader, std::string &source, int stage, ZelShaderIssues *issues)
{
	if (!shader)
		return;
	ZelShaderImageTargets imageTargets;
	ZelShader_replaceImageMacro(shader, source, imageTargets, "IMG_PIXEL", false, "VVSAMPLER_2DBYPIXEL",
	                            "VVSAMPLER_2DRECTBYPIXEL", stage, issues);
	ZelShader_replaceImageMacro(shader, source, imageTargets, "IMG_NORM_PIXEL", false, "VVSAMPLER_2DBYNORM",
	                            "VVSAMPLER_2DRECTBYNORM", stage, issues);
	ZelShader_replaceImageMacro(shader, source, imageTargets, "IMG_THIS_PIXEL", true, "texture2D", "texture2DRect",
	                            stage, issues);
	ZelShader_replaceImageMacro(shader, source, imageTargets, "IMG_THIS_NORM_PIXEL", true, "texture2D", "texture2DRect",
	                            stage, issues);
	ZelShader_replaceSizeMacro(source, "IMG_SIZE", "imgSize");
	ZelShader_replaceSizeMacro(source, "LIST_LENGTH", "length");

	for (const auto &[name, target] : imageTargets)
	{
		std::string comment = "//uniform ZelImage " + name;
		std::string declaration =
		    std::string("uniform ") + (target == GL_TEXTURE_RECTANGLE ? "sampler2DRect" : "sampler2D") + " " + name;
		size_t at = source.find(comment);
		if (at == std::string::npos)
			report(issues, stage, "Unknown image \"" + name + "\".");
		else
			source.replace(at, comment.size(), declaration);
	}
}
