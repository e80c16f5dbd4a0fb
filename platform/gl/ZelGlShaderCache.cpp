// Shader and program caches, and the include files.
#include "ZelGlShaderCache.h"

#include "ZelLog.h"

#include <map>
#include <mutex>
#include <set>
#include <sstream>
#include <tuple>
#include <unordered_map>

namespace
{
std::mutex cacheMutex;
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
};
std::map<std::pair<GLenum, std::string>, GLuint> shaders;

struct ProgramRecord
{
	GLuint name;
	std::mutex mutex;
	std::unordered_map<std::string, GLint> uniformLocations;
};
std::map<std::tuple<GLuint, GLuint, GLuint, int, int>, ProgramRecord *> programs;

int stageOf(GLenum type)
{
	return type == GL_FRAGMENT_SHADER ? 2 : type == GL_GEOMETRY_SHADER_EXT ? 1 : 0;
}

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
	if (depth > 16)
	{
		report(issues, stage, ZelShaderIssues::NoLine, "Error: Include files nest too deeply.");
		return false;
	}
	std::istringstream lines(source);
	std::string line;
	bool first = true;
	while (std::getline(lines, line))
	{
		if (!first)
			out += '\n';
		first = false;
		size_t at = line.find("#include");
		size_t open = line.find('"', at);
		size_t close = open == std::string::npos ? open : line.find('"', open + 1);
		if (at == std::string::npos || line.find_first_not_of(" \t") != at || close == std::string::npos)
		{
			out += line;
			continue;
		}
		std::string name = line.substr(open + 1, close - open - 1);
		std::string rest = line.substr(close + 1); // program text may continue after the directive
		if (!included.insert(name).second)
		{
			out += rest;
			continue;
		}
		auto file = includeFiles.find(name);
		if (file == includeFiles.end())
		{
			report(issues, stage, ZelShaderIssues::NoLine, "Error: Unknown include file \"" + name + "\".");
			return false;
		}
		std::string body;
		if (!resolveIncludes(file->second, body, included, stage, issues, depth + 1))
			return false;
		out += body + "\n" + rest;
	}
	return true;
}

void reportLog(ZelShaderIssues *issues, int stage, const std::string &log)
{
	std::istringstream lines(log);
	std::string line;
	while (std::getline(lines, line))
		if (!line.empty())
			report(issues, stage, ZelShaderIssues::NoLine, line);
}
} // namespace

void ZelGlShader_setIncludeFile(const char *name, const char *source)
{
	if (!name || !source)
		return;
	std::lock_guard<std::mutex> lock(cacheMutex);
	includeFiles[name] = source;
}

GLuint ZelGlShader_use(CGLContextObj, GLenum stage, const char *source, ZelShaderIssues *issues)
{
	if (!source)
		return 0;
	std::lock_guard<std::mutex> lock(cacheMutex);
	auto key = std::make_pair(stage, std::string(source));
	auto found = shaders.find(key);
	if (found != shaders.end())
		return found->second;

	std::string resolved;
	std::set<std::string> included;
	if (!resolveIncludes(source, resolved, included, stageOf(stage), issues, 0))
		return 0;
	GLuint shader = glCreateShader(stage);
	if (!shader)
	{
		report(issues, stageOf(stage), ZelShaderIssues::NoLine, "Error: Couldn't create a shader.");
		return 0;
	}
	const char *text = resolved.c_str();
	glShaderSource(shader, 1, &text, nullptr);
	glCompileShader(shader);
	GLint ok = GL_FALSE, length = 0;
	glGetShaderiv(shader, GL_COMPILE_STATUS, &ok);
	glGetShaderiv(shader, GL_INFO_LOG_LENGTH, &length);
	if (!ok)
	{
		std::string log((size_t)(length > 0 ? length : 1), '\0');
		glGetShaderInfoLog(shader, length, nullptr, log.data());
		reportLog(issues, stageOf(stage), log.c_str());
		glDeleteShader(shader);
		return 0;
	}
	shaders[key] = shader;
	return shader;
}

ZelGlProgram ZelGlProgram_use(CGLContextObj, const char *name, GLuint vertexShader, GLuint geometryShader,
                              GLuint fragmentShader, int inputPrimitiveMode, int expectedOutputPrimitiveCount,
                              ZelShaderIssues *issues)
{
	if (!vertexShader)
		return {0, nullptr};
	std::lock_guard<std::mutex> lock(cacheMutex);
	auto key = std::make_tuple(vertexShader, geometryShader, fragmentShader, geometryShader ? inputPrimitiveMode : 0,
	                           geometryShader ? expectedOutputPrimitiveCount : 0);
	auto found = programs.find(key);
	if (found != programs.end())
		return {found->second->name, found->second};

	GLuint program = glCreateProgram();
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
		report(issues, 0, ZelShaderIssues::NoLine,
		       std::string("Error: Couldn't link the program of '") + (name ? name : "") + "':");
		reportLog(issues, 0, log.c_str());
		glDeleteProgram(program);
		return {0, nullptr};
	}
	auto *record = new ProgramRecord;
	record->name = program;
	programs[key] = record;
	return {program, record};
}

GLint ZelGlProgram_getUniformLocation(ZelGlProgram program, const char *uniformName)
{
	if (!program.programName || !uniformName)
		return -1;
	auto *record = static_cast<ProgramRecord *>(program.programData);
	if (!record)
		return glGetUniformLocation(program.programName, uniformName);
	std::lock_guard<std::mutex> lock(record->mutex);
	auto found = record->uniformLocations.find(uniformName);
	if (found != record->uniformLocations.end())
		return found->second;
	GLint location = glGetUniformLocation(program.programName, uniformName);
	record->uniformLocations.emplace(uniformName, location);
	return location;
}
