#pragma once
// The node of the scene graph: local and world transforms, children, modifiers, key-frame
// playback resampled onto a fixed time grid, face-the-camera modes and JSON user properties.

#include "Platform/D3DX9Math.h"
#include "Scene/ObjectModifier.h"
#include "Utils/Timer.h"

#include <nlohmann/json.hpp>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace ScenePack {
class ObjectProperties;
}
class Camera;

// Objects hold matrices that are read as 16-byte vectors.
class alignas(16) Object {
 public:
  enum Type { TYPE_GEOM = 0, TYPE_LIGHT = 1, TYPE_CAMERA = 2, TYPE_OBJECT = 3 };

  // Called when playback passes the record's time: (value, object, local time).
  using TimedCallback = std::function<void(std::int32_t&, Object&, float&)>;
  struct CTimedCallback {
    float m_time;  // seconds, in key-list time
    TimedCallback m_callback;
    std::int32_t m_value;
  };
  // Called on every update whose current key is m_key.
  struct CFrameHook {
    std::int32_t m_key;
    void (*m_function)();
  };
  // One key of the animation, as handed out by GetAnimationFrame.
  struct CAnimationFrame {
    float m_time;
    D3DXMATRIX m_matrix;
  };

  // A named object with no key frames, identity transforms and null user properties.
  explicit Object(const std::string& name = "");
  Object(const Object& other) = default;
  Object& operator=(const Object& other) = default;
  // Destroys no children: leaves its parent's child list, and its children are left without a
  // parent. Its modifiers live on while anything else holds them.
  virtual ~Object();

  // Builds name, parent name, key frames, frame-index table and user properties from a scene
  // record. Throws nlohmann::json::parse_error on invalid metadata.
  void ConstructFromScene(const ScenePack::ObjectProperties& record);
  // A copy of source under a new name, without children or modifiers, added to source's parent.
  static Object* ConstructClone(const Object& source, const std::string& newName);

  virtual int GetType() const { return TYPE_OBJECT; }
  virtual bool HasGeometry() const { return false; }
  virtual bool IsTranslucent() const { return false; }
  // Plays the animation, composes the world matrix with the parent's and turns to the camera.
  virtual void UpdateTransform(const D3DXMATRIX& parentWorld);
  // Work done before the transform each frame (vertex animation in geometry objects).
  virtual void PreUpdate() {}
  virtual bool IsVisible() const { return true; }
  // The world position (fourth row of the world matrix).
  virtual const D3DXVECTOR3* GetPosition() const;
  // The local position (fourth row of the local matrix).
  virtual const D3DXVECTOR3* GetLocalPosition() const;
  // Clears the frozen flag here and in every descendant.
  virtual void Unfreeze();
  // Switches the per-frame debug drawing; returns true.
  virtual bool SetOutputDebugInfo(bool on);
  virtual bool GetOutputDebugInfo() const { return m_bOutputDebugInfo; }

  // Draws the debug information when switched on, runs the modifiers, then updates every child
  // (pre-update, transform, update) in order.
  void Update();
  // Detaches child from its parent and appends it here.
  void AddChild(Object* child);
  // Removes the first occurrence of child, which then has no parent; nothing when it is not a child.
  void RemoveChild(Object* child);

  // Plays keys from..to (ms) at speed, loops times (-1 endless), from startTime (ms).
  void StartAnimation(std::uint32_t from, std::uint32_t to, float speed, std::int32_t loops, bool recursive,
                      bool rewindAtEnd, float startTime);
  // As StartAnimation, but playback first blends from the current local matrix over blendTime
  // seconds; below 0.005 s it is StartAnimation. Defined in the extras library.
  void StartAnimationBlended(std::uint32_t from, std::uint32_t to, float speed, float blendTime, std::int32_t loops,
                             bool recursive, bool rewindAtEnd, float startTime);
  // Stops playback of an object with two keys or more, with rewind back at its first key and
  // unfrozen with its descendants; with recursive the same on every child.
  void StopAnimation(bool recursive, bool rewind);
  // Gives the object its own key matrices and times: changes to them no longer reach the
  // clones it shared them with, nor theirs it.
  void DetachKeyframes();
  // Sets the world matrix; a frozen object is unfrozen with its descendants (and so leaves
  // the static-object octree).
  void SetWorldMatrix(const D3DXMATRIX& world);
  // Sets the animation clock's speed, with recursive on every descendant.
  void SetAnimationSpeed(float speed, bool recursive);
  // True while playing; with recursive also while any descendant plays.
  bool IsAnimationStarted(bool recursive) const;
  // Whether a recursive start on an ancestor starts this object; with recursive for descendants too.
  void SetStartAnimationFromParent(bool value, bool recursive);
  // The key's time and matrix, or time 0 and identity past the last key. One shared record,
  // overwritten by the next call.
  CAnimationFrame& GetAnimationFrame(std::uint32_t key) const;
  // Distance from the world position to a point, with a table-driven square root.
  float FastDistanceTo(float x, float y, float z) const;
  // Engine extras: logs prefix and name, then every child's tree with prefix + "\t".
  void DumpObjectTree(const std::string& prefix) const;
  // The parent's name as the scene file gave it ("" for a root object).
  const std::string& GetParentName() const { return m_parentName; }

  // Timed callbacks fire when playback passes their time; frame hooks run on their key.
  void AddTimedCallback(float time, TimedCallback callback, std::int32_t value);
  void AddFrameHook(std::int32_t key, void (*function)());
  // The object shares the modifier, so it runs for as long as the object does, whoever made it;
  // added ones start with the next update.
  void AddModifier(std::shared_ptr<ObjectModifier> modifier) { m_pendingModifiers.push_back(std::move(modifier)); }
  void Freeze() { m_bFrozen = true; }

  // The camera of the scene being drawn, which face-camera objects turn to (not owned).
  static Camera* s_pSceneCamera;
  // The longest frame-index table built; keys that would need more slots are found by a
  // binary search over their slots instead, which gives the same keys.
  static std::size_t s_maxFrameSlots;

  D3DXMATRIX m_local;  // relative to the parent; identity at construction
  D3DXMATRIX m_world;  // m_local x the parent's world matrix

  // Animation state.
  D3DXMATRIX m_blendFrom;
  bool m_bPlaying = false;
  std::int32_t m_loops = 0;  // passes through the range; -1 without end
  float m_rangeLength = 0;   // seconds
  float m_rangeStart = 0;    // seconds, in key-list time
  bool m_bRewindAtEnd = false;
  double m_lastClockTime = 0;  // double: wallpaper runs for weeks
  CLocalTimer m_animationClock;
  bool m_bStartFromParent = true;
  bool m_bBlending = false;
  float m_blendTime = 0;

  std::vector<Object*> m_children;  // not owned
  bool m_bFrozen = false;
  std::string m_name;
  std::vector<std::shared_ptr<ObjectModifier>> m_modifiers;  // shared with their makers and copies
  std::vector<std::shared_ptr<ObjectModifier>> m_pendingModifiers;
  Object* m_pParent = nullptr;
  std::string m_parentName;
  std::int32_t m_animTimeStart = 0;  // ms
  std::int32_t m_animTimeEnd = 0;    // ms; bounds playback
  std::shared_ptr<std::vector<D3DXMATRIX>> m_keyMatrices;  // shared by copies
  std::shared_ptr<std::vector<float>> m_keyTimes;          // seconds; key 0 at 0
  float m_step = 0;                  // ms between two slots of the frame-index table
  std::vector<std::int32_t> m_frameIndex;  // slot s: key at or before s x m_step
  std::vector<std::int64_t> m_keySlots;    // slot of each key, kept instead of an over-long table
  std::vector<CFrameHook> m_frameHooks;
  bool m_bHasChildren = false;
  bool m_bFaceCamera = false;
  bool m_bTurnAboutZ = false;
  bool m_bCameraUp = false;
  float m_framePeriod = 0;  // seconds per animation-controller frame
  float m_prevLocalTime = 0;
  std::vector<CTimedCallback> m_timedCallbacks;
  bool m_bOutputDebugInfo = false;
  nlohmann::json m_userProperties;

 protected:
  // Advances key-frame playback and writes the local matrix.
  void UpdateAnimation();
  // Hands the debug overlay three lines of length from the position along the world matrix's
  // rows: x red, y green, z blue.
  void DrawAxes(float length);

 private:
  void BuildFrameIndex(const ScenePack::ObjectProperties& record);
  // Slots of the time grid the keys span.
  std::int64_t SlotCount() const;
  // The key at or before a slot of the grid.
  std::size_t KeyAtSlot(std::int64_t slot) const;
  void FaceCamera();
  // Hands the debug overlay the object's axes, its key path and its name: at its place on the
  // screen, or at the screen's edge on its side when the current camera does not see it.
  void DrawDebugInfo();
};
