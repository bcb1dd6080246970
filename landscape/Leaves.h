#pragma once
// Swaying leaves: objects of the main scene that the leaves system takes over and draws with a
// time-driven sinusoidal sway whose strength follows a slowly varying wind gust. Two ways to
// draw: through the object's material effect (six effect variables) or through an assembled
// vs_1_1 program chosen by fog mode and lighting, with a variant that projects a shadow texture.

#include <array>
#include <string>
#include <vector>

#include "Platform/D3DX9.h"
#include "Scene/RenderQueue.h"
#include "Utils/Timer.h"

class GeomObject;
class LeavesSystem;
class Scene;

// A section of the leaves list: its name and the objects its patterns matched.
struct LeavesGroup {
  std::string m_name;                  // may be empty
  std::vector<GeomObject*> m_objects;  // not owned; an object may stand twice
};

// The fog the leaves draw with, handed over every frame.
struct LeavesFogSettings {
  D3DCOLOR m_color = 0;
  D3DFOGMODE m_mode = D3DFOG_NONE;  // EXP, EXP2, anything else linear; NONE: no fog on the effect path
  int m_reserved = 0;
  float m_density = 0.0f;
  float m_linearStart = 0.0f;
  float m_linearEnd = 0.0f;
};

// An assembled leaves program: its declaration and shader (both null when it failed).
struct LeavesProgram {
  IDirect3DVertexDeclaration9* m_pDeclaration = nullptr;
  IDirect3DVertexShader9* m_pShader = nullptr;
  bool m_bTried = false;  // made once, successfully or not
};

// Vertex-program constant registers of the leaves programs.
enum LeavesRegister {
  kLeavesConstants = 0,     // (0, 0.5, 1, 2)
  kLeavesTime = 1,          // (clock time, 0, 0, 0)
  kLeavesWorldViewProjection = 4,  // c4..c7, transposed
  kLeavesSine = 8,          // sine series coefficients
  kLeavesRangeFix = 10,     // (1.07, 0, 0, 0)
  kLeavesDistortion = 11,   // c11..c13, gusted
  kLeavesWaveDirection = 14,  // c14, c15
  kLeavesWaveSpeed = 16,
  kLeavesAngles = 17,       // (4, pi/2, pi, 2 pi)
  kLeavesLighting = 18,     // c18 wave scale, c19 scale and bias
  kLeavesFog = 20,          // (start, end, 1 / (end - start), density)
  kLeavesWorldView = 21,    // c21..c24, transposed
  kLeavesFrequency = 25,    // (wave frequency, 0.01, 0.001, 0.0001)
  kLeavesAmbient = 26,      // plain programs; the shadow programs take c26..c29 as the projection
  kLeavesRegisterCount = 30
};

// The sine series' coefficients: the first is -0.16161616, not -1/6, so that with the range
// factor 1.07 both ends of the phase range give nearly the same value and the sway never jumps
// where the phase wraps.
inline constexpr float kLeavesSineSeries[4] = {-0.16161616f, 0.0083333f, -0.00019841f, 0.0000027557f};
inline constexpr float kLeavesRangeFactor = 1.07f;

// The program's resource name for a fog mode and lighting: "Leaves" [+ "NoLighting"] +
// "FogExp.vsh" / "FogExp2.vsh" / "FogLinear.vsh".
std::string LeavesProgramName(D3DFOGMODE mode, bool bLit);
// The projected-shadow program's name for a fog mode: "LeavesProjShadowsFog…vsh".
std::string LeavesShadowProgramName(D3DFOGMODE mode);
// The sway of one vertex as the programs compute it: the displacement of a vertex at (x, y)
// with texture coordinate v of set 0 at clock time t; the four sines go to pSines when given.
D3DXVECTOR3 LeavesDisplacement(const D3DXVECTOR4 distortion[3], const D3DXVECTOR4& waveDirX,
                               const D3DXVECTOR4& waveDirY, const D3DXVECTOR4& waveSpeed, float waveFrequency,
                               float x, float y, float v, float t, D3DXVECTOR4* pSines = nullptr);
// Assembles the named program from the main storage and makes its 40-byte vertex declaration
// (position, normal, two coordinate sets) and shader; false (one log line, nothing kept) when
// the file is missing or does not assemble or the device refuses it; false without a line
// when the device has no vertex shader 1.1.
bool CreateLeavesShader(IDirect3DDevice9* pDevice, const std::string& name, LeavesProgram& program);
// The same for a projected-shadow program, with that program's own failure texts.
bool CreateLeavesProjShadowsShader(IDirect3DDevice9* pDevice, const std::string& name, LeavesProgram& program);

// One swaying object, drawn as its own render-queue part. Owns its tree object once the system
// took it out of the scene.
class Leaves : public RenderQueueObject, public RenderQueueObjectPart {
public:
  Leaves(LeavesSystem* pSystem, Scene* pScene, GeomObject* pObject);
  // Destroys the tree object it owns.
  ~Leaves() override;
  Leaves(const Leaves&) = delete;
  Leaves& operator=(const Leaves&) = delete;

  std::uint32_t GetPartCount() override { return 1; }
  RenderQueueObjectPart* GetPart(std::uint32_t) override { return this; }
  // Draws the tree with its sway when a mesh is in view, enabled and visible; the show
  // request makes it visible first.
  void Render() override;
  // Float key: minus the distance from the scene's current camera (the farthest sort first);
  // the integer key stays 200000.
  void UpdateSortKey() override;

  // The wind gust factor at clock time t: minimum + noise(s, s, s) * (maximum - minimum), s =
  // t * change frequency.
  float GustFactor(double t) const;
  // The program registers c0..c29 for clock time t and the gust factor, as the plain (or with
  // bShadows the projected-shadow) program reads them; lighting registers only where used.
  void FillConstants(float t, float gust, bool bShadows, std::array<D3DXVECTOR4, kLeavesRegisterCount>& c) const;
  // The six effect variables on every mesh material whose chosen technique declares
  // "waveDistortx".
  void SetEffectVariables();

  LeavesSystem* m_pSystem;
  Scene* m_pScene;
  GeomObject* m_pObject;  // owned once taken out of the scene
  bool m_bOwnsObject = false;
  bool m_bEnabled = false;
  bool m_bShowRequest = true;
  bool m_bVisible = false;
  CLocalTimer m_clock;
  // Sway parameters written by the leaves' tuning bindings.
  D3DXVECTOR4 m_distortion[3]{};
  D3DXVECTOR4 m_waveDirection[2]{};
  D3DXVECTOR4 m_waveSpeed{};
  D3DXVECTOR4 m_lightingWaveScale{};
  D3DXVECTOR4 m_lightingScaleBias{};
  float m_waveFrequency = 1.0f;
  float m_windChangeFrequency = 0.0f;
  float m_maxScale = 1.0f;
  float m_minScale = 1.0f;
  D3DXVECTOR4 m_gusted[3]{};  // this frame's distortion times the gust factor
  D3DXMATRIX m_shadowProjection;  // the projected shadow's texture projection
  bool m_bProjectedShadows = false;
  D3DXVECTOR4 m_ambient{1, 1, 1, 1};
  bool m_bLighting = true;
  bool m_bUseEffect = false;       // drawn through the material effect, the fog handed to the object
  const LeavesProgram* m_pProgram = nullptr;        // this frame's plain program, or null
  const LeavesProgram* m_pShadowProgram = nullptr;  // this frame's projected-shadow program, or null

private:
  // Draws mesh i through the program: its colour texture on stage 0, modulated by the program's
  // colour, alpha tested and blended.
  void RenderMeshWithProgram(std::uint32_t i, const LeavesProgram& program);
};

// A before b when a is farther from the camera (its float key, minus the distance, is smaller).
bool CompareLeavesByDistance(const Leaves* a, const Leaves* b);

// The landscape's leaves.
class LeavesSystem {
public:
  explicit LeavesSystem(Scene* pScene) : m_pScene(pScene) {}
  // Destroys the leaves, their tree objects and the programs.
  ~LeavesSystem();
  LeavesSystem(const LeavesSystem&) = delete;
  LeavesSystem& operator=(const LeavesSystem&) = delete;

  // Makes leaves of the named geometry object and takes the object out of the scene; the new
  // leaves, or null (logged) when there is no such object or it has no mesh.
  Leaves* AddLeaves(const std::string& name);
  // Per frame: on the effect path hands the fog to each tree object; otherwise gives each leaves
  // object the programs of the fog mode and its lighting, assembling each once.
  void SetFog(const LeavesFogSettings& fog);
  // Sets the effect-path switch on the system and on every leaves object it holds.
  void SetUseEffect(bool bOn);
  // The cached program of that fog mode (plain, made from the lighting of the first leaves that
  // asks, shared by lit and unlit ones) or of the shadow variant; null when it cannot be made.
  const LeavesProgram* GetProgram(D3DFOGMODE mode, bool bLit, bool bShadows);

  Scene* m_pScene;
  std::vector<Leaves*> m_leaves;  // owned, in the order made
  LeavesFogSettings m_fog;        // the last handed over
  bool m_bLighting = true;
  bool m_bUseEffect = false;
  LeavesProgram m_programs[3];        // fog mode (exp, exp2, linear)
  LeavesProgram m_shadowPrograms[3];  // fog mode
};
