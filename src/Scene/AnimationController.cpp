/*
 * Keeps a list of named frame ranges and turns each start, stop or speed request into calls on the
 * object behind the name. The Add methods record an entry with its kind, and that kind later
 * decides whether the key-frame calls or the mesh clock of a geometry object are used. Start
 * converts frames to milliseconds, checks vertex-frame ranges and remembers the entry as current.
 * SetAnimationSpeed reaches a running object only through that current entry. Entries must be
 * added before they can be started, and their objects must outlive them.
 */
#include "Scene/AnimationController.h"

#include "Scene/GeomObject.h"
#include "Scene/Mesh.h"
#include "Scene/Scene.h"
#include "Utils/Log.h"

namespace {

// A frame in milliseconds on the object's frame period, or the object's own range end.
std::uint32_t FrameTime(const Object& object, std::int32_t frame) {
  // The two special frames are caught before the multiplication, which would turn them into huge
  // negative times.
  if (frame == AnimationController::kAnimationStart) return static_cast<std::uint32_t>(object.m_animTimeStart);
  if (frame == AnimationController::kAnimationEnd) return static_cast<std::uint32_t>(object.m_animTimeEnd);
  // With a frame period of 0.03125 s, frame 24 becomes 750 ms; fractions of a millisecond are cut
  // off. The step through a 64-bit integer gives a negative frame a defined, wrapped result, which
  // a direct float to unsigned conversion would not.
  return static_cast<std::uint32_t>(static_cast<std::int64_t>(frame * object.m_framePeriod * 1000.0f));
}

bool IsSpecial(std::int32_t frame) {
  return frame == AnimationController::kAnimationStart || frame == AnimationController::kAnimationEnd;
}

Object* FindObject(Scene* pScene, const std::string& name) {
  if (!pScene) return nullptr;
  auto found = pScene->m_objects.find(name);
  return found == pScene->m_objects.end() ? nullptr : found->second;
}

}  // namespace

// Searches in order of insertion, so a later entry of the same name is never reached. The returned
// pointer survives later additions because the vector holds pointers to heap entries, and
// m_pCurrent relies on that.
AnimationController::CEntry* AnimationController::Find(const std::string& name) {
  for (const auto& entry : m_entries)
    if (entry->m_name == name) return entry.get();
  return nullptr;
}

// Neither the name nor the object is checked here. An entry with a null object is stored, and the
// methods that look it up then treat it like an unknown name.
void AnimationController::AddAnimation(const std::string& name, Object* pObject, std::int32_t startFrame,
                                       std::int32_t endFrame) {
  m_entries.push_back(std::make_unique<CEntry>(CEntry{name, pObject, startFrame, endFrame, 1.0f, kKeyFrames}));
}

// The kind stored here is what permits the later casts from Object back to GeomObject, so
// kVertexFrames must be given to geometry objects only.
void AnimationController::AddMeshAnimation(const std::string& name, GeomObject* pObject, std::int32_t startFrame,
                                           std::int32_t endFrame) {
  m_entries.push_back(std::make_unique<CEntry>(CEntry{name, pObject, startFrame, endFrame, 1.0f, kVertexFrames}));
}

bool AnimationController::AddSkeletalAnimation(const std::string& name, const std::string& skeletonName,
                                               std::int32_t startFrame, std::int32_t endFrame, Scene* pScene,
                                               const std::string& geomName) {
  bool bSkinned = false;
  // Skinning is remembered by geometry name alone. A second animation for the same geometry skips
  // the block below, so the object does not get a second modifier.
  for (const auto& skinning : m_skinnings) bSkinned = bSkinned || skinning->m_name == geomName;
  if (!bSkinned) {
    GeomObject* pGeom = pScene ? pScene->FindGeomObject(geomName) : nullptr;
    if (!pGeom) {
      CLog::Print(GetMainLog(), "Error while adding animation no GeomObject with name \"%s\"\n", geomName.c_str());
      return false;
    }
    auto pModifier = std::make_shared<SkeletalAnimationModifierSSE>(pScene);
    pGeom->AddModifier(pModifier);
    pGeom->SetVisible(true, true);
    D3DXMatrixIdentity(&pGeom->m_local);
    pGeom->Update();
    for (const auto& pMesh : pGeom->m_meshes) pMesh->m_bCulling = false;
    // The record keeps a share of the modifier and marks this geometry as done for later calls.
    m_skinnings.push_back(std::make_unique<CSkinning>(CSkinning{geomName, pGeom, pModifier}));
  }
  Object* pSkeleton = FindObject(pScene, skeletonName);
  // By now the geometry is skinned and recorded, and it stays so when the skeleton is not found. A
  // repeated call goes straight to this lookup.
  if (!pSkeleton) {
    CLog::Print(GetMainLog(), "Error while adding animation no object with name \"%s\"\n", skeletonName.c_str());
    return false;
  }
  m_entries.push_back(std::make_unique<CEntry>(CEntry{name, pSkeleton, startFrame, endFrame, 1.0f, kSkeleton}));
  return true;
}

// All checks come before the first change of state, so a refused start leaves the current
// animation, its start time and its length as they were.
bool AnimationController::Start(const std::string& name, std::int32_t loops, bool bRecursive, bool bRewindAtEnd) {
  CEntry* pEntry = Find(name);
  if (!pEntry || !pEntry->m_pObject) {
    CLog::Print(GetMainLog(), "Error at function AnimationController::Start no animation with given name \"%s\".\n",
                name.c_str());
    return false;
  }
  Object& object = *pEntry->m_pObject;
  const std::uint32_t from = FrameTime(object, pEntry->m_startFrame), to = FrameTime(object, pEntry->m_endFrame);
  if (pEntry->m_kind == kVertexFrames) {
    // The reasons are tested in order and the first that holds is logged. The cast to GeomObject
    // is valid because the kind was checked first.
    const char* why = nullptr;
    if (IsSpecial(pEntry->m_startFrame) || IsSpecial(pEntry->m_endFrame))
      why = "vertex frames take no object range frames";
    else if (static_cast<GeomObject&>(object).m_keyTimes.size() < 2)
      why = "the object has fewer than two vertex frames";
    else if (from >= to)
      why = "its range is empty";
    if (why) {
      CLog::Print(GetMainLog(), "Error at function AnimationController::Start animation \"%s\" not started: %s.\n",
                  name.c_str(), why);
      return false;
    }
  }
  m_pCurrent = pEntry;
  m_currentStart = m_clock.GetTime();
  // Milliseconds become seconds at the entry's speed: 500 to 2000 ms at speed 2 gives 0.75 s. Both
  // ends are made float before subtracting, as an unsigned difference would wrap if the range ran
  // backwards.
  m_currentLength = (static_cast<float>(to) - static_cast<float>(from)) * 0.001f / pEntry->m_speed;
  if (pEntry->m_kind == kVertexFrames)
    static_cast<GeomObject&>(object).StartMeshAnimation(from, to, 0, pEntry->m_speed, loops, bRewindAtEnd);
  else
    object.StartAnimation(from, to, pEntry->m_speed, loops, bRecursive, bRewindAtEnd, 0.0f);
  return true;
}

void AnimationController::Stop(const std::string& name) {
  CEntry* pEntry = Find(name);
  if (!pEntry || !pEntry->m_pObject) {
    CLog::Print(GetMainLog(), "Error at function AnimationController::Stop no animation with given name \"%s\".\n",
                name.c_str());
    return;
  }
  // Only the object's clocks are set to 0. The entry keeps its own m_speed, so the next Start
  // plays at the usual rate, and m_pCurrent is left unchanged.
  pEntry->m_pObject->SetAnimationSpeed(0, true);
  // Vertex frames run on the mesh clock, which the key-frame clocks leave running.
  if (pEntry->m_kind == kVertexFrames) static_cast<GeomObject*>(pEntry->m_pObject)->m_meshClock.SetSpeed(0);
}

void AnimationController::SetAnimationSpeed(float speed, const std::string& name) {
  CEntry* pEntry = Find(name);
  if (!pEntry || !pEntry->m_pObject) {
    CLog::Print(GetMainLog(),
                "Error at function AnimationController::SetAnimationSpeed no animation with given name \"%s\".\n",
                name.c_str());
    return;
  }
  // The speed is stored even when the animation is not current; the next Start then uses it.
  pEntry->m_speed = speed;
  if (pEntry != m_pCurrent) return;
  if (pEntry->m_kind == kVertexFrames) {
    auto* pGeom = static_cast<GeomObject*>(pEntry->m_pObject);
    // A mesh that is not playing is left alone; Start will hand it the stored speed.
    if (pGeom->m_bMeshPlaying) pGeom->m_meshClock.SetSpeed(speed);
  } else if (pEntry->m_pObject->IsAnimationStarted(pEntry->m_kind == kSkeleton)) {
    pEntry->m_pObject->SetAnimationSpeed(speed, true);
  }
}

bool AnimationController::IsAnimationStarted(const std::string& name) {
  CEntry* pEntry = Find(name);
  if (!pEntry || !pEntry->m_pObject) {
    CLog::Print(GetMainLog(),
                "ERROR: At function AnimationController::IsAnimationStarted trying to get status of unknown animation "
                "\"%s\".\n",
                name.c_str());
    return false;
  }
  // No current entry means Start has not yet succeeded, so the object need not be asked. Otherwise
  // the answer is read from the object itself, not from the entry.
  if (!m_pCurrent) return false;
  if (pEntry->m_kind == kVertexFrames) return static_cast<GeomObject*>(pEntry->m_pObject)->m_bMeshPlaying;
  return pEntry->m_pObject->IsAnimationStarted(pEntry->m_kind == kSkeleton);
}
