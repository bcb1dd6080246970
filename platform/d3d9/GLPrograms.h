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
  kRegWorldViewProj = 0,   // 4 rows of the row-vector transform
  kRegViewport = 4,        // x, y, width, height in pixels
  kRegTextureFactor = 5,   // D3DRS_TEXTUREFACTOR as r, g, b, a
  kRegPixelTail = 6,       // alpha reference, fog start, end, density; then fog colour
  kRegWorldView = 8,       // 4 rows
  kRegNormal = 12,         // 3 rows: inverse transpose of world-view
  kRegClipPlanes = 15,     // 6 user planes in object space
  kRegMaterial = 21,       // diffuse, ambient, specular, emissive, (power), global ambient
  kRegLights = 27,         // 7 per light: diffuse, specular, ambient, position+range,
                           // direction, attenuation 0/1/2 + falloff, cos(theta/2), cos(phi/2)
  kRegTexTransforms = 83,  // 4 rows per stage
  kRegStageConstant = 115, // D3DTSS_CONSTANT per stage
  kRegBumpMatrix = 123,    // 00, 01, 10, 11 per stage
  kRegBumpLuminance = 131, // scale, offset per stage
  kBankSize = 139,
};

// What follows the pixel stage (fixed function or a pixel shader of model 2 and older).
struct PixelTail {
  std::uint8_t alphaFunc = 0;  // 0: no alpha test
  std::uint8_t fog = 0;        // 0 none, 1 per-vertex factor, 2 table fog
  std::uint8_t tableMode = 0;  // D3DFOGMODE of table fog
  bool srgb = false;           // D3DRS_SRGBWRITEENABLE
};

// Everything the generated code depends on.
struct ProgramKey {
  bool pretransformed = false, normal = false, color0 = false, color1 = false;
  // A shader takes the other stage: the pixel stage then reads v_tex<set> as the vertex
  // shader writes them; the vertex stage writes v_tex<stage> for every stage with coordinates.
  bool vertexShader = false, pixelShader = false;
  std::uint8_t texcoordSize[8]{};  // components of each texture coordinate set, 0 when absent
  bool lighting = false, specular = false, localViewer = false, normalize = false, flat = false;
  std::uint8_t lights[8]{};        // D3DLIGHTTYPE of the enabled lights in order, 0 after them
  std::uint8_t sources[4]{};       // diffuse, ambient, specular, emissive: D3DMATERIALCOLORSOURCE in effect
  std::uint8_t vertexFog = 0;      // D3DFOGMODE computed per vertex, 0 when the factor comes from specular alpha
  bool rangeFog = false;
  std::uint8_t clipPlanes = 0;     // D3DRS_CLIPPLANEENABLE
  struct Stage {
    std::uint8_t colorOp = 1, colorArg[3]{}, alphaOp = 1, alphaArg[3]{}, result = 0;  // args 0, 1, 2
    std::uint8_t texcoord = 0, generate = 0;   // set and D3DTSS_TCI_ mode >> 16
    std::uint8_t count = 0;                    // D3DTTFF_COUNTn, 0 untransformed
    bool projected = false, srgb = false;
    std::uint8_t texture = 0;                  // 0 none, 1 2-D, 2 cube
  } stages[D3D9State::kStages];
  PixelTail tail;
  bool operator==(const ProgramKey& o) const;
};

struct ProgramKeyHash {
  size_t operator()(const ProgramKey& k) const;
};

// The key of the fixed-function program for a state, vertex layout, bound texture kinds, the
// types of the enabled lights and the shaders bound; stages without a texture read white.
ProgramKey MakeKey(const D3D9State& state, const std::vector<D3DVERTEXELEMENT9>& elements, const int textureKinds[8],
                   const std::uint8_t lightTypes[8], bool vertexShader, bool pixelShader);

// The tail of a state; vertexFog: a per-vertex fog factor reaches the pixel stage.
PixelTail MakePixelTail(const D3D9State& state, bool vertexFog);

// Parts of the bank by the states they are made of.
enum BankSection : unsigned {
  kBankTransforms = 1,  // world-view-projection, world-view, normal rows, clip planes
  kBankViewport = 2,
  kBankPixel = 4,       // texture factor and the pixel tail
  kBankLighting = 8,    // material, ambient, lights
  kBankStages = 16,     // texture transforms, stage constants, bump matrices
  kBankAll = 31,
};

// Registers [first, end); empty when first >= end.
struct RegisterRange {
  int first = kBankSize, end = 0;
};

// Fills the registers of the sections that a key reads; lights are the enabled ones in key
// order. Returns the registers written.
RegisterRange FillBank(const ProgramKey& key, const D3D9State& state, const D3DLIGHT9* const lights[8],
                       unsigned sections, float bank[][4]);

// The two tail registers (alpha reference and fog parameters, fog colour).
void FillPixelTail(const D3D9State& state, float regs[2][4]);

// GLSL source of the vertex and fragment stages of a key.
std::string VertexSource(const ProgramKey& key);
std::string FragmentSource(const ProgramKey& key);

// GLSL statements writing gl_ClipDistance[i] = dot(position, planes[first + i]) for the planes
// of mask; with a vertex shader, position is its clip-space output before the GL conversion.
std::string ClipDistanceCode(unsigned mask, const std::string& position, const std::string& planes, int first);

// GLSL statements applying fog, the alpha test, then the sRGB write to vec4 colour, with the float fog factor
// and eye depth, reading the tail registers at regs[0], regs[1].
std::string PixelTailCode(const PixelTail& tail, const std::string& color, const std::string& fogFactor,
                          const std::string& depth, const std::string& regs0, const std::string& regs1);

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
  // Frees every program; the next Get compiles again.
  void Clear();
  // Programs made, of them failed, and the time spent making them.
  size_t Size() const { return m_programs.size(); }
  size_t Failures() const { return m_failures; }
  double Seconds() const { return m_seconds; }

 private:
  std::unordered_map<ProgramKey, Program, ProgramKeyHash> m_programs;
  size_t m_failures = 0;
  double m_seconds = 0;
};

// Compiles and links a program from sources with the attribute locations bound; 0 on failure.
unsigned LinkProgram(const std::string& vertex, const std::string& fragment);

}  // namespace platform::d3d9
