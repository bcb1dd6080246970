#pragma once
// The landscape loaded once per test process on a recording device (no GL, no display), and the
// draws of a frame traced back to the geometry objects that made them.

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <tuple>
#include <vector>

#include "D3DApplication/StateManager.h"
#include "Fellbrook.h"
#include "Platform/D3D9Testing.h"
#include "RecordingDevices.h"
#include "Utils/Helpers.h"

namespace landscapetest {

// The renderer's application object after its one-time device initialisation on a 1280 x 720
// recording device, at "GraphicsQuality" 4 without sound and music. Made on first use; it lives
// until the process ends.
struct RecordedLandscape {
  static RecordedLandscape& Get() {
    static RecordedLandscape* s_pLandscape = new RecordedLandscape();
    return *s_pLandscape;
  }

  CFellbrook app{"\"Fellbrook 3D Screensaver.exe\""};
  IDirect3D9* d3d = nullptr;
  IDirect3DDevice9* device = nullptr;

private:
  RecordedLandscape() {
    const char* key = "Software\\Quillmere\\Fellbrook 3D Screensaver";
    for (auto [name, value] :
         {std::pair{"GraphicsQuality", "2: 4"}, {"DisableSound", "2: 1"}, {"DisableMusic", "2: 1"}})
      WriteRegistryString(HKEY_LOCAL_MACHINE, key, name, value, true);
    app.m_Tuning.LoadControlFile();
    app.ReadSettings();
    d3d = platform::Direct3DCreate9Recording();
    app.m_pD3D = d3d;
    app.m_presentParams = fbtest::RecordingParameters(1280, 720, true);
    D3DPRESENT_PARAMETERS pp = app.m_presentParams;
    fbtest::CreateRecordingDevice(d3d, pp, &device);
    app.m_pd3dDevice = device;
    IDirect3DSurface9* pBack = nullptr;
    device->GetBackBuffer(0, 0, D3DBACKBUFFER_TYPE_MONO, &pBack);
    pBack->GetDesc(&app.m_backBufferDesc);
    pBack->Release();
    device->GetDeviceCaps(&app.m_deviceCaps);
    CStateManager::Instance()->Initialise(device);
    app.InitDeviceObjects();
  }
};

// What a recorded draw drew: a mesh of a geometry object.
struct DrawnMesh {
  const GeomObject* pObject = nullptr;  // null: not a mesh of the scenes
  std::uint32_t nMesh = 0;
  bool operator==(const DrawnMesh&) const = default;
};

// Finds the mesh behind a draw by its vertex buffer, offset and first index. The buffer pools
// pack their members again when a mesh first drawn rebuilds its buffers, so an index holds only
// for draws made while the pools stay as they were when it was taken.
class DrawIndex {
public:
  bool operator==(const DrawIndex&) const = default;
  void Add(const Scene& scene) {
    for (const auto& [name, pObject] : scene.m_objects) {
      if (pObject->GetType() != Object::TYPE_GEOM) continue;
      const auto* pGeom = static_cast<const GeomObject*>(pObject);
      for (std::uint32_t i = 0; i < pGeom->m_meshes.size(); ++i) {
        const Mesh& mesh = *pGeom->m_meshes[i];
        if (!mesh.m_pVertexBuffer || !mesh.m_pIndexBuffer) continue;
        m_meshes[{mesh.m_pVertexBuffer->GetDeviceBuffer(), mesh.m_pVertexBuffer->GetOffset(),
                  mesh.m_pIndexBuffer->GetOffset() / 2}] = {pGeom, i};
      }
    }
  }
  DrawnMesh Find(const platform::RecordedCall& call) const {
    const auto it = m_meshes.find({call.streams[0].buffer, call.streams[0].offset, call.start});
    return it == m_meshes.end() ? DrawnMesh{} : it->second;
  }

private:
  std::map<std::tuple<IDirect3DVertexBuffer9*, UINT, UINT>, DrawnMesh> m_meshes;
};

}  // namespace landscapetest
