// One frame of 5,000 small draws with state changes at 1280 x 720: through the Direct3D layer,
// and as plain GL with the same buffers and generated program (one glUniform4fv and one
// glDrawElements per draw), in turns, 40 rounds of 5 frames a side. Prints both times and the
// median of the rounds' ratios last.

#include "BenchDevice.h"
#include "BenchInterleave.h"
#include "Platform/D3D9Testing.h"

#define GL_GLEXT_PROTOTYPES 1
#include <GL/glcorearb.h>

#include <cstdio>
#include <cstring>

namespace {

constexpr int kWidth = 1280, kHeight = 720, kDraws = 5000, kRounds = 40, kFrames = 5;  // frames a side a round

struct Vertex {
  float x, y, z;
  D3DCOLOR color;
};

D3DMATRIX Translation(int i) {
  D3DMATRIX m{};
  m._11 = m._22 = m._33 = m._44 = 1.f;
  m._41 = static_cast<float>(i % 100) * 0.02f - 1.f;
  m._42 = static_cast<float>(i / 100) * 0.04f - 1.f;
  return m;
}

}  // namespace

int main() {
  Display* display = bench::OpenDisplay();
  if (!display) return 1;
  Window window = bench::MapWindow(display, kWidth, kHeight);
  IDirect3D9* d3d = Direct3DCreate9(D3D_SDK_VERSION);
  IDirect3DDevice9* device =
      bench::CreateWindowedDevice(d3d, window, kWidth, kHeight, true, D3DPRESENT_INTERVAL_DEFAULT);
  if (!device) {
    std::fprintf(stderr, "no device\n");
    return 1;
  }

  // Small quads, 4 vertices and 6 indices each, in one vertex and one index buffer.
  IDirect3DVertexBuffer9* vb;
  IDirect3DIndexBuffer9* ib;
  device->CreateVertexBuffer(kDraws * 4 * sizeof(Vertex), D3DUSAGE_WRITEONLY, 0, D3DPOOL_MANAGED, &vb, nullptr);
  device->CreateIndexBuffer(kDraws * 6 * 2, D3DUSAGE_WRITEONLY, D3DFMT_INDEX16, D3DPOOL_MANAGED, &ib, nullptr);
  Vertex* v;
  vb->Lock(0, 0, reinterpret_cast<void**>(&v), 0);
  for (int i = 0; i < kDraws; ++i) {
    D3DCOLOR c = 0x80000000u | ((i * 37) & 255) << 16 | ((i * 91) & 255) << 8 | ((i * 13) & 255);
    v[i * 4 + 0] = {0.f, 0.f, 0.5f, c};
    v[i * 4 + 1] = {0.015f, 0.f, 0.5f, c};
    v[i * 4 + 2] = {0.f, 0.03f, 0.5f, c};
    v[i * 4 + 3] = {0.015f, 0.03f, 0.5f, c};
  }
  vb->Unlock();
  WORD* idx;
  ib->Lock(0, 0, reinterpret_cast<void**>(&idx), 0);
  for (int i = 0; i < kDraws; ++i) {
    const WORD q[6] = {0, 1, 2, 1, 3, 2};
    for (int k = 0; k < 6; ++k) idx[i * 6 + k] = static_cast<WORD>((i * 4) % 65536 + q[k]);
  }
  ib->Unlock();

  device->SetRenderState(D3DRS_LIGHTING, FALSE);
  device->SetRenderState(D3DRS_CULLMODE, D3DCULL_NONE);
  device->SetRenderState(D3DRS_SRCBLEND, D3DBLEND_SRCALPHA);
  device->SetRenderState(D3DRS_DESTBLEND, D3DBLEND_INVSRCALPHA);
  device->SetTextureStageState(0, D3DTSS_COLOROP, D3DTOP_SELECTARG1);
  device->SetTextureStageState(0, D3DTSS_COLORARG1, D3DTA_DIFFUSE);
  device->SetFVF(D3DFVF_XYZ | D3DFVF_DIFFUSE);
  device->SetStreamSource(0, vb, 0, sizeof(Vertex));
  device->SetIndices(ib);

  auto layerFrame = [&] {
    device->Clear(0, nullptr, D3DCLEAR_TARGET | D3DCLEAR_ZBUFFER, 0xFF202020, 1.f, 0);
    device->BeginScene();
    for (int i = 0; i < kDraws; ++i) {
      D3DMATRIX world = Translation(i);
      device->SetTransform(D3DTS_WORLD, &world);
      device->SetRenderState(D3DRS_ALPHABLENDENABLE, i & 1);
      device->SetRenderState(D3DRS_ZWRITEENABLE, (i & 2) ? TRUE : FALSE);
      device->DrawIndexedPrimitive(D3DPT_TRIANGLELIST, 0, (i * 4) % 65536, 4, i * 6, 2);
    }
    device->EndScene();
    glFinish();
  };

  layerFrame();  // warms the program cache and uploads the buffers
  platform::GLDrawInfo info = platform::LastGLDraw(device);
  GLuint vbo = platform::GLBufferName(vb), ibo = platform::GLBufferName(ib);

  // The reference: the same program and buffers into the same framebuffer, state by direct GL
  // in a vertex array of its own.
  GLuint vao;
  glGenVertexArrays(1, &vao);
  glBindVertexArray(vao);
  glBindBuffer(GL_ARRAY_BUFFER, vbo);
  glBindBuffer(GL_ELEMENT_ARRAY_BUFFER, ibo);
  glEnableVertexAttribArray(0);
  glVertexAttribPointer(0, 3, GL_FLOAT, GL_FALSE, sizeof(Vertex), nullptr);
  glEnableVertexAttribArray(2);
  glVertexAttribPointer(2, GL_BGRA, GL_UNSIGNED_BYTE, GL_TRUE, sizeof(Vertex), reinterpret_cast<void*>(12));
  float bank[8][4] = {};
  bank[4][2] = kWidth;
  bank[4][3] = kHeight;
  bank[5][0] = bank[5][1] = bank[5][2] = bank[5][3] = 1.f;
  auto referenceState = [&] {
    glBindVertexArray(vao);
    glUseProgram(info.program);
    glBlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
    glDisable(GL_CULL_FACE);
    glEnable(GL_DEPTH_TEST);
    glDepthFunc(GL_LEQUAL);
    glViewport(0, 0, kWidth, kHeight);
  };
  auto referenceFrame = [&] {
    glDisable(GL_SCISSOR_TEST);
    glDepthMask(GL_TRUE);
    glClearColor(0.125f, 0.125f, 0.125f, 1.f);
    glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
    for (int i = 0; i < kDraws; ++i) {
      D3DMATRIX world = Translation(i);  // view and projection are identity: the rows are the world's
      std::memcpy(bank[0], world.m, sizeof world.m);
      glUniform4fv(info.bankLocation, info.bankSize, &bank[0][0]);
      (i & 1 ? glEnable : glDisable)(GL_BLEND);
      glDepthMask((i & 2) ? GL_TRUE : GL_FALSE);
      glDrawElements(GL_TRIANGLES, 6, GL_UNSIGNED_SHORT, reinterpret_cast<void*>(static_cast<uintptr_t>(i) * 12));
    }
    glFinish();
  };
  referenceState();
  referenceFrame();  // the reference's vertex array and uniforms settle too

  const bench::Interleaved t = bench::TimeInterleaved(
      kRounds, kFrames, [&] { platform::ForgetGLState(device); }, layerFrame, referenceState, referenceFrame);
  glDeleteVertexArrays(1, &vao);
  platform::ForgetGLState(device);

  bench::PrintLayerOverPlainGL(t, kRounds, kFrames);
  vb->Release();
  ib->Release();
  device->Release();
  d3d->Release();
  XDestroyWindow(display, window);
  XCloseDisplay(display);
  return 0;
}
