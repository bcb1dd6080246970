#pragma once
// What tests and benchmarks may ask of the Direct3D 9 layer beyond the platform's interface:
// the recording back end with its log of draws, simulated device loss, a lowered shader model,
// other PCI ids and the GL objects behind a device.

#include "Platform/D3D9.h"

#include <array>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace platform {

// Every state a draw is made under, as the device holds it.
struct D3D9State {
  static constexpr int kRenderStates = 256;
  static constexpr int kStages = 8;
  static constexpr int kSamplers = 21;  // 0..15, then D3DDMAPSAMPLER and the 4 vertex samplers
  static constexpr int kStageStates = 33;
  static constexpr int kSamplerStates = 14;
  std::array<DWORD, kRenderStates> render{};
  std::array<std::array<DWORD, kStageStates>, kStages> stage{};
  std::array<std::array<DWORD, kSamplerStates>, kSamplers> sampler{};
  D3DMATRIX world[256]{};
  D3DMATRIX view{}, projection{};
  D3DMATRIX texture[8]{};
  D3DVIEWPORT9 viewport{};
  RECT scissor{};
  float clipPlanes[6][4]{};
  D3DMATERIAL9 material{};
  float vsConstF[256][4]{};
  int vsConstI[16][4]{};
  BOOL vsConstB[16]{};
  float psConstF[224][4]{};
  int psConstI[16][4]{};
  BOOL psConstB[16]{};
  DWORD fvf = 0;
  UINT streamFreq[16]{};

  // Every state at the platform's documented default; ZENABLE follows depth.
  void SetDefaults(bool depth);
  // Slot of a sampler number (0..15, D3DDMAPSAMPLER, D3DVERTEXTEXTURESAMPLER0..3), -1 if none.
  static int SamplerSlot(DWORD sampler);
};

// One stream binding of a recorded draw.
struct RecordedStream {
  IDirect3DVertexBuffer9* buffer = nullptr;  // not referenced: compare only
  UINT offset = 0, stride = 0;
};

// One fixed-function light slot as a recorded draw saw it.
struct RecordedLight {
  BOOL enabled = FALSE;
  D3DLIGHT9 light{};
};

// One call of the recording device's log.
struct RecordedCall {
  enum Kind { Clear, Draw, DrawIndexed, DrawUP, DrawIndexedUP, Present } kind;
  D3DPRIMITIVETYPE primitive = D3DPT_TRIANGLELIST;
  UINT start = 0, count = 0;                        // start vertex or start index; primitives
  INT baseVertex = 0;
  UINT minIndex = 0, numVertices = 0;
  DWORD clearFlags = 0;
  D3DCOLOR clearColor = 0;
  D3DVERTEXELEMENT9 elements[MAXD3DDECLLENGTH]{};  // the vertex layout, ended by D3DDECL_END
  D3D9State state;
  IDirect3DBaseTexture9* textures[16]{};           // not referenced: compare only
  IDirect3DSurface9* renderTargets[4]{};
  IDirect3DSurface9* depthStencil = nullptr;
  IDirect3DVertexShader9* vertexShader = nullptr;
  IDirect3DPixelShader9* pixelShader = nullptr;
  RecordedStream streams[16];
  RecordedLight lights[8];                         // slots 0..7; slots never set read as off
  std::vector<std::uint8_t> vertices;              // the vertices of an UP draw
  std::vector<std::uint8_t> indices;               // the indices of an indexed UP draw
};

// An adapter object whose devices keep states and CPU copies of resources and log their
// clears, draws and presents without GL or a display. One adapter of 1280 x 1024.
IDirect3D9* Direct3DCreate9Recording();
// The log of a recording device, oldest first; null for a device of another back end.
const std::vector<RecordedCall>* RecordedCalls(IDirect3DDevice9* device);
// Empties a recording device's log and its event log.
void ClearRecordedCalls(IDirect3DDevice9* device);

// One debug marker of a recording device: its name, whether it opens or closes a group, and
// how many calls the call log held when it came.
struct RecordedEvent {
  std::string name;
  bool begin = true;
  size_t calls = 0;
};
// The markers of a recording device, oldest first; null for a device of another back end.
const std::vector<RecordedEvent>* RecordedEvents(IDirect3DDevice9* device);

// Loses the device as a display change would: TestCooperativeLevel answers D3DERR_DEVICELOST
// once, then D3DERR_DEVICENOTRESET until Reset succeeds; Present answers D3DERR_DEVICELOST.
void SimulateDeviceLoss(IDirect3DDevice9* device);

// Lowers the shader model GetDeviceCaps reports for adapter objects made from now on
// (3 by default, also set by $FELLBROOK_D3D9_SHADER_MODEL); 0 reports no shaders.
void SetD3D9ShaderModel(int major);

// The PCI vendor and device ids that adapter objects made from now on report in their identifier
// (also set by $FELLBROOK_D3D9_PCI_IDS, "vendor:device" in hex); in place of those of the DRM
// device behind the GL context.
void SetD3D9PciIds(DWORD vendorId, DWORD deviceId);
// Adapter objects made from now on report the DRM device's ids again.
void ClearD3D9PciIds();

// The PCI ids of a DRM device node ("/dev/dri/card0", "/dev/dri/renderD128") as the DRM class
// folder of sysfs (normally "/sys/class/drm") lists them; 0, 0 when unknown.
struct PciIds {
  DWORD vendorId = 0;
  DWORD deviceId = 0;
};
PciIds DrmDevicePciIds(const std::string& drmClassFolder, const std::string& deviceNode);

// The GL program name and register-bank location the device's last draw used, and the GL name
// of a vertex or index buffer or of a texture, so a benchmark can draw the same work with plain GL.
struct GLDrawInfo {
  unsigned program = 0;
  int bankLocation = -1;
  int bankSize = 0;  // vec4 registers
};
GLDrawInfo LastGLDraw(IDirect3DDevice9* device);
// After GL calls of the caller's own on a GL device's context (a benchmark's plain-GL side), the
// device's next draw binds and uploads everything again instead of trusting what it last sent.
void ForgetGLState(IDirect3DDevice9* device);

// The fixed-function program cache of a GL device, and the first GL error raised since the
// last call (0 when none).
struct GLProgramStats {
  size_t programs = 0, failures = 0;
  double seconds = 0;
  unsigned glError = 0;
};
GLProgramStats GLPrograms(IDirect3DDevice9* device);
unsigned GLBufferName(IDirect3DResource9* buffer);
unsigned GLTextureName(IDirect3DBaseTexture9* texture);
// Whether a GL device holds the compressed texture's levels decoded (it does once the texture
// has drawn enough triangles in one scene).
bool GLTextureDecoded(IDirect3DBaseTexture9* texture);
// The bytes of the CPU copy a texture's level keeps (0 when it keeps none, or has no such level).
size_t TextureLevelCopyBytes(IDirect3DBaseTexture9* texture, UINT face, UINT level);
// The bytes a GL device has copied into its vertex and index buffers so far (0 for another
// device), so a test sees what each unlock sends.
std::uint64_t GLBufferBytesUploaded(IDirect3DDevice9* device);

// Times a GL device's debug markers (D3DPERF_BeginEvent / EndEvent) while on: at each marker the
// device waits until its GL work so far is done, so a group's time is its whole cost, commands
// and rasterizing. The waits cost what the two would overlap: time frames set apart for it.
void TimeGLEvents(IDirect3DDevice9* device, bool on);
// The markers timed so far, by name: seconds summed over their groups (nested ones counted in
// their outer ones too), the process's CPU seconds over them (all threads: the rasterizer's
// too; steadier than the clock on a busy machine) and how many groups closed.
struct GLEventTime {
  double seconds = 0;
  double cpuSeconds = 0;
  int count = 0;
};
std::map<std::string, GLEventTime> GLEventTimes(IDirect3DDevice9* device);

// What a GL device drew while counting: draw calls, triangles (of list, strip and fan draws) and
// fragment-shader invocations, -1 where the driver offers no pipeline statistics query. The
// present's blit to the window adds its fragments, not a draw.
struct GLDrawCounts {
  std::uint64_t draws = 0, triangles = 0;
  std::int64_t fragments = -1;
};
// Counts a GL device's draws while on, adding to what it counted before; turning it off waits
// for the fragment count. Time frames set apart for it: the count costs the driver work.
void CountGLDraws(IDirect3DDevice9* device, bool on);
// The counts so far, from the device's start.
GLDrawCounts CountedGLDraws(IDirect3DDevice9* device);

}  // namespace platform
