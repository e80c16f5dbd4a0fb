// What the shader modules (record, macros, activation, built-in programs)
// share and nobody else needs.
#pragma once

#include "ZelShader.h"

namespace zel_shader
{
// Holds a shader's lock for a scope.
class Locked
{
  public:
	explicit Locked(ZelShader shader) : shader(shader) { dispatch_semaphore_wait(shader->lock, DISPATCH_TIME_FOREVER); }
	~Locked() { dispatch_semaphore_signal(shader->lock); }
	Locked(const Locked &) = delete;
	Locked &operator=(const Locked &) = delete;

  private:
	ZelShader shader;
};

// The slot that serves a primitive mode: triangles for 0-2, lines for 3-4,
// points for everything else.
_ZelShaderProgram &slotFor(ZelShader shader, ZelMesh_ElementAssemblyMethod mode);

// A zeroed record holding `name` (its reference is the record's), not yet
// registered with the heap.
ZelShader makeRecord(ZelText name);

// The default vertex programs: texture coordinates only, or with vertex
// colours. Constant texts.
const char *defaultVertexSource(bool withVertexColors);

// The first image uniform that holds an image, or NULL; with the shader's
// lock held (by an activation, say), so that no setter replaces it meanwhile.
ZelImage firstImageLocked(ZelShader shader);

// Runs a slot's upload with the shader's lock held.
bool uploadLocked(ZelShader shader, ZelMesh_ElementAssemblyMethod mode, CGLContextObj cgl, ZelShaderIssues *issues);
} // namespace zel_shader
