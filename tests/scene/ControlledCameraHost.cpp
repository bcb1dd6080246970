// A host process for the free-flying camera, run by its tests in a fresh current directory:
// it makes the process's camera, reports it on standard output ("name values..." a line) and
// ends the way the application does, so the camera writes its views at process exit.
//   from-camera  start from a scene camera at z-up (10, 20, 30), pitched 0.3 rad about x
//   from-unset   start from a scene camera whose projection is all zeros
//   store        start without a camera; store slots 1 and 3
//   report       start without a camera; report the pose and the slots read

#include "Scene/ControlledCamera.h"

#include <cstdio>
#include <cstring>
#include <string>

namespace {

void Print(const char* name, const float* values, int count) {
  std::printf("%s", name);
  for (int i = 0; i < count; ++i) std::printf(" %.9g", values[i]);
  std::printf("\n");
}

}  // namespace

int main(int argc, char** argv) {
  const std::string mode = argc > 1 ? argv[1] : "";
  if (mode == "from-camera") {
    static Camera scene("SceneCamera");
    scene.m_near = 5;
    scene.m_far = 20000;
    scene.UpdateProjection();
    D3DXMatrixRotationX(&scene.m_local, 0.3f);
    scene.m_local._41 = 10;
    scene.m_local._42 = 20;
    scene.m_local._43 = 30;
    D3DXMATRIX identity;
    D3DXMatrixIdentity(&identity);
    scene.UpdateTransform(identity);
    CControlledCamera* pCamera = CreateControlledCamera(&scene);
    Print("position", &pCamera->GetPosition()->x, 3);
    Print("world", &pCamera->m_world._41, 3);
    const D3DXVECTOR2 angles = pCamera->GetInitialAngles();
    Print("angles", &angles.x, 2);
    const float planes[3] = {pCamera->m_near, pCamera->m_far, pCamera->m_moveSpeed};
    Print("planes", planes, 3);
    const float copied = std::memcmp(&pCamera->m_projection, &scene.m_projection, sizeof(D3DXMATRIX)) == 0;
    Print("projection-copied", &copied, 1);
    return 0;
  }
  if (mode == "from-unset") {
    static Camera scene("SceneCamera");
    std::memset(&scene.m_projection, 0, sizeof scene.m_projection);
    CControlledCamera* pCamera = CreateControlledCamera(&scene);
    const float planes[3] = {pCamera->m_near, pCamera->m_far, pCamera->m_moveSpeed};
    Print("planes", planes, 3);
    Print("projection", &pCamera->m_projection._11, 16);
    return 0;
  }
  if (mode == "store") {
    CControlledCamera* pCamera = CreateControlledCamera(nullptr);
    pCamera->SetPosition(1, 2, 3);
    D3DXMatrixRotationY(&pCamera->m_orientation, 0.5f);
    pCamera->m_fov = 0.9f;
    pCamera->StoreView(1);
    pCamera->SetPosition(4, 5, 6);
    pCamera->StoreView(3);
    return 0;
  }
  if (mode == "report") {
    CControlledCamera* pCamera = CreateControlledCamera(nullptr);
    Print("speed", &pCamera->m_moveSpeed, 1);
    Print("position", &pCamera->GetPosition()->x, 3);
    Print("orientation", &pCamera->m_orientation._11, 16);
    Print("fov", &pCamera->m_fov, 1);
    float valid[CControlledCamera::kSavedViews];
    for (std::size_t k = 0; k < CControlledCamera::kSavedViews; ++k) valid[k] = pCamera->m_savedViews[k].m_valid;
    Print("valid", valid, int(CControlledCamera::kSavedViews));
    return 0;
  }
  std::fprintf(stderr, "usage: %s from-camera | from-unset | store | report\n", argv[0]);
  return 2;
}
