#pragma once
// Fixed-function stages as GLSL programs generated from a state key and cached. The vertex
// stage reads attributes at fixed locations by semantic; both stages read one vec4 register
// bank, so a draw uploads its constants with one glUniform4fv.

#include "Platform/D3D9Testing.h"

#include <cstdint>
#include <string>
#include <unordered_map>
#include <vector>

namespace platform::d3d9 {

// Attribute locations by declaration usage (-1: not read).
int AttributeLocation(BYTE usage, BYTE usageIndex);

// Registers of the bank.
enum Register : int {
  kRegWorldViewProj = 0,  // 4 rows of the row-vector transform
  kRegViewport = 4,       // x, y, width, height in pixels
  kRegTextureFactor = 5,  // D3DRS_TEXTUREFACTOR as r, g, b, a
  kRegAlphaRef = 6,       // x: D3DRS_ALPHAREF / 255
  kBankSize = 8,
};

// Everything the generated code depends on.
struct ProgramKey {
  bool pretransformed = false;
  bool color0 = false, color1 = false;
  std::uint8_t texcoordSize[8]{};  // components of each texture coordinate set, 0 when absent
  struct Stage {
    std::uint8_t colorOp = 1, colorArg1 = 0, colorArg2 = 0, alphaOp = 1, alphaArg1 = 0, alphaArg2 = 0;
    std::uint8_t texcoord = 0, texture = 0;  // texture: 0 none, 1 2-D, 2 cube
  } stages[D3D9State::kStages];
  std::uint8_t alphaFunc = 0;  // 0: no alpha test
  bool operator==(const ProgramKey& o) const;
};

struct ProgramKeyHash {
  size_t operator()(const ProgramKey& k) const;
};

// The key of the fixed-function program for a state and vertex layout; stages without a
// texture bound read white.
ProgramKey MakeKey(const D3D9State& state, const std::vector<D3DVERTEXELEMENT9>& elements, const int textureKinds[8]);

// GLSL source of the vertex and fragment stages of a key.
std::string VertexSource(const ProgramKey& key);
std::string FragmentSource(const ProgramKey& key);

struct Program {
  unsigned name = 0;
  int bank = -1;
};

// Compiled programs by key; needs a current GL context.
class ProgramCache {
 public:
  ~ProgramCache();
  // The program of a key, compiled on first use (name 0 when compiling failed).
  const Program& Get(const ProgramKey& key);

 private:
  std::unordered_map<ProgramKey, Program, ProgramKeyHash> m_programs;
};

// Compiles and links a program from sources with the attribute locations bound; 0 on failure.
unsigned LinkProgram(const std::string& vertex, const std::string& fragment);

}  // namespace platform::d3d9
