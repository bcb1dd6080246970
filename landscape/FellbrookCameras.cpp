// The landscape's shots: every scene camera fitted to the screen, its name read for group, mode
// and length, its shot handed to the selector, and the keys that retime shots and set their
// near and far planes.

#include "Fellbrook.h"

#include <cstdint>
#include <cstdlib>
#include <memory>
#include <regex>
#include <string>

#include "Scene/Camera.h"
#include "Utils/Log.h"

namespace {

// Group, optional direction suffix, shot length, optional "c" with the cycle number; anything
// after them tells cameras of one group and kind apart.
const std::regex& CameraNameRule() {
  static const std::regex rule(R"(Camera(\d+)(_[sr])?_(\d+)(c(\d+))?.*)");
  return rule;
}

// Seconds of the camera's key-frame range.
float AnimationLength(const Camera& camera) {
  const auto start = static_cast<float>(static_cast<std::uint32_t>(camera.m_animTimeStart));
  const auto end = static_cast<float>(static_cast<std::uint32_t>(camera.m_animTimeEnd));
  return (end - start) * 0.001f;
}

// The distance the camera travels through its key frames, in the parent's world space.
float PathLength(const Camera& camera) {
  if (!camera.m_keyMatrices) return 0.0f;
  D3DXMATRIX parentWorld;
  if (camera.m_pParent)
    parentWorld = camera.m_pParent->m_world;
  else
    D3DXMatrixIdentity(&parentWorld);
  float length = 0.0f;
  D3DXVECTOR3 previous;
  bool first = true;
  for (const D3DXMATRIX& key : *camera.m_keyMatrices) {
    D3DXMATRIX world;
    D3DXMatrixMultiply(&world, &key, &parentWorld);
    const D3DXVECTOR3 point(world._41, world._42, world._43);
    if (!first) {
      const D3DXVECTOR3 step = point - previous;
      length += D3DXVec3Length(&step);
    }
    previous = point;
    first = false;
  }
  return length;
}

// The scene draws through this camera now.
bool IsSceneCamera(const Scene* pScene, const Camera* pCamera) { return pScene && pScene->m_pCurrentCamera == pCamera; }

}  // namespace

void CFellbrook::InitCameras() {
  if (!m_pMainScene) return;
  for (const auto& [name, pObject] : m_pMainScene->m_objects) {
    if (!pObject || pObject->GetType() != Object::TYPE_CAMERA) continue;
    auto* pCamera = static_cast<Camera*>(pObject);
    pCamera->m_aspect = m_fAspectRatio;
    pCamera->UpdateProjection();

    std::smatch match;
    if (!std::regex_match(name, match, CameraNameRule())) {
      CLog::Print(GetMainLog(), "FAILED to match camera name: %s\n", name.c_str());
      continue;
    }
    CameraInfo record;
    record.m_pCamera = pCamera;
    record.m_group = std::atoi(match[1].str().c_str());
    if (match[2] == "_s")
      record.m_directionMode = CameraInfo::kModeFirstSet;
    else if (match[2] == "_r")
      record.m_directionMode = CameraInfo::kModeAlternating;
    else if (match[5].matched)
      record.m_directionMode = CameraInfo::kModeContinuing;
    else
      record.m_directionMode = CameraInfo::kModePlain;
    const int n = std::atoi((record.m_directionMode == CameraInfo::kModeContinuing ? match[5] : match[3]).str().c_str());
    const float animation = AnimationLength(*pCamera);
    record.m_bNextDirection = (rand() & 1) != 0;

    if (n != 0) {
      record.m_length = static_cast<float>(n);
      record.m_clockSpeed = animation / record.m_length;
      m_cameraControl.AddCamera(record);
      continue;
    }

    // Timed by its path: v scene units per second along it.
    const std::string speedKey = "CameraSelector.Speeds." + name;
    if (!m_Tuning.Exists(speedKey)) m_Tuning.FindOrCreateLeaf(speedKey).SetData({}, {1.0f});
    const float speed = *m_Tuning.GetValuePtr(speedKey);
    const float path = PathLength(*pCamera);
    // A zero length would end the shot at once and give its clock an infinite or undefined speed.
    if (!(path > 0.0f) || !(speed > 0.0f)) {
      CLog::Print(GetMainLog(), "FAILED to time camera %s: path length %g at speed %g\n", name.c_str(), path, speed);
      continue;
    }
    record.m_length = path / speed;
    record.m_clockSpeed = animation / record.m_length;
    m_cameraControl.AddCamera(record);
    const std::shared_ptr<CameraInfo> pShot = m_cameraControl.m_allShots.back();

    m_Tuning.Bind(speedKey, [this, pShot, path, animation](float v) {
      if (!(v > 0.0f)) {
        CLog::Print(GetMainLog(), "FAILED to retime camera %s: speed %g is not above 0\n", pShot->m_pCamera->m_name.c_str(), v);
        return;
      }
      pShot->m_length = path / v;
      pShot->m_clockSpeed = animation / pShot->m_length;
      if (IsSceneCamera(m_pMainScene, pShot->m_pCamera)) m_cameraControl.ApplyCameraSpeed();
    });
    if (record.m_directionMode == CameraInfo::kModeContinuing) {
      m_Tuning.Bind("CameraSelector.CycleTimes." + name, [this, pShot](float length) {
        pShot->m_length = length;
        if (IsSceneCamera(m_pMainScene, pShot->m_pCamera)) m_cameraControl.ApplyCameraSpeed();
      });
    }
  }
  // The log names every shot the selector may choose, and each one it starts (the frame hook), so
  // a long run's log shows which were seen.
  std::string names;
  for (const std::shared_ptr<CameraInfo>& pShot : m_cameraControl.m_allShots)
    if (pShot->m_pCamera) names += (names.empty() ? "" : " ") + pShot->m_pCamera->m_name;
  CLog::Print(GetMainLog(), "Camera selector shots: %s\n", names.c_str());
  HoldTestShot();
  ApplyCameraSettings();
}

void CFellbrook::HoldTestShot() {
  const char* value = std::getenv("QUILLMERE_SHOT");
  if (!value || !*value) return;
  const std::string text = value;
  const size_t comma = text.rfind(',');
  const std::string name = text.substr(0, comma);
  char* end = nullptr;
  const float seconds = comma == std::string::npos ? 0.0f : std::strtof(text.c_str() + comma + 1, &end);
  if (comma == std::string::npos || end == text.c_str() + comma + 1 || *end || !(seconds >= 0.0f)) {
    CLog::Print(GetMainLog(), "FAILED to read QUILLMERE_SHOT \"%s\": a camera's name, a comma and seconds\n", value);
    return;
  }
  for (const std::shared_ptr<CameraInfo>& pShot : m_cameraControl.m_allShots)
    if (pShot->m_pCamera && pShot->m_pCamera->m_name == name) {
      m_cameraControl.HoldShot(pShot, seconds);
      CLog::Print(GetMainLog(), "Camera held: %s at %g s\n", name.c_str(), seconds);
      return;
    }
  CLog::Print(GetMainLog(), "FAILED to hold camera %s: no such shot\n", name.c_str());
}

void CFellbrook::ApplyCameraSettings() {
  // One binding for the whole run: a later call replaces it, which applies the planes again.
  const void* const owner = &m_cameraControl.m_allShots;
  m_Tuning.DropBindings(owner);
  const void* const previousOwner = m_Tuning.SetBindingOwner(owner);
  m_Tuning.Bind2("ControlledCamera.NearPlane", "ControlledCamera.FarPlane", [this](float nearPlane, float farPlane) {
    for (const std::shared_ptr<CameraInfo>& pShot : m_cameraControl.m_allShots) {
      Camera* pCamera = pShot->m_pCamera;
      if (!pCamera) continue;
      pCamera->m_near = nearPlane;
      pCamera->UpdateProjection();
      pCamera->m_far = farPlane;
      pCamera->UpdateProjection();
    }
  });
  m_Tuning.SetBindingOwner(previousOwner);
  m_cameraControl.RegisterTuning(m_Tuning);
}
