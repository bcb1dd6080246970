#pragma once
// A unit's named animations: frame ranges of an object's key frames, of a geometry object's
// vertex frames, or of a skeleton (whose skinned object gets a SkeletalAnimationModifierSSE),
// started, stopped and re-timed by name. The first entry of a name is the one used.

#include "Scene/SkeletalAnimationModifierSSE.h"
#include "Utils/Timer.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

class GeomObject;
class Object;
class Scene;

class AnimationController {
 public:
  enum Kind { kKeyFrames = 1, kVertexFrames = 2, kSkeleton = 3 };
  // Frames standing for the object's own animation start and end.
  static constexpr std::int32_t kAnimationStart = -10000000;
  static constexpr std::int32_t kAnimationEnd = -10000001;

  struct CEntry {
    std::string m_name;
    Object* m_pObject = nullptr;  // not owned; a GeomObject for vertex frames
    std::int32_t m_startFrame = 0, m_endFrame = 0;
    float m_speed = 1.0f;
    std::int32_t m_kind = kKeyFrames;
  };
  struct CSkinning {
    std::string m_name;  // the geometry object's
    GeomObject* m_pObject = nullptr;
    std::shared_ptr<SkeletalAnimationModifierSSE> m_pModifier;
  };

  AnimationController() = default;
  AnimationController(const AnimationController&) = delete;
  AnimationController& operator=(const AnimationController&) = delete;

  // Appends a key-frame animation of the object.
  void AddAnimation(const std::string& name, Object* pObject, std::int32_t startFrame, std::int32_t endFrame);
  // Appends a vertex-frame animation of the geometry object.
  void AddMeshAnimation(const std::string& name, GeomObject* pObject, std::int32_t startFrame, std::int32_t endFrame);
  // Skins the scene's geometry object geomName (once per name) and appends the skeleton's
  // animation; false, logged, when either object is missing.
  bool AddSkeletalAnimation(const std::string& name, const std::string& skeletonName, std::int32_t startFrame,
                            std::int32_t endFrame, Scene* pScene, const std::string& geomName);
  // Starts the named animation and makes it current; false, logged, when there is none or a
  // vertex-frame range cannot play (special frames, fewer than two mesh frames, no length).
  bool Start(const std::string& name, std::int32_t loops, bool bRecursive, bool bRewindAtEnd);
  // Holds the named animation where it stands (its clock's speed 0).
  void Stop(const std::string& name);
  // The named animation's speed, applied at once when it is current and playing.
  void SetAnimationSpeed(float speed, const std::string& name);
  // Whether the named animation plays (false while nothing was started).
  bool IsAnimationStarted(const std::string& name);

  // The first entry of that name, or null.
  CEntry* Find(const std::string& name);

  CEntry* m_pCurrent = nullptr;
  std::vector<std::unique_ptr<CEntry>> m_entries;
  std::vector<std::unique_ptr<CSkinning>> m_skinnings;
  CLocalTimer m_clock;
  double m_currentStart = 0;   // clock time at which the current animation started
  float m_currentLength = 0;   // seconds
};
