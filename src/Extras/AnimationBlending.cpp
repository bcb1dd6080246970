/*
 * Starts an animation after saving the local matrix as the pose to blend from; blend times below
 * 0.005 use the plain start.
 */
#include "Scene/Object.h"

void Object::StartAnimationBlended(std::uint32_t from, std::uint32_t to, float speed, float blendTime,
                                   std::int32_t loops, bool recursive, bool rewindAtEnd, float startTime) {
  if (blendTime < 0.005f) {
    StartAnimation(from, to, speed, loops, recursive, rewindAtEnd, startTime);
    return;
  }
  // The plain start (it also unfreezes), then the blend from where the object stands now.
  StartAnimation(from, to, speed, loops, false, rewindAtEnd, startTime);
  if (m_keyMatrices->size() >= 2 && from != to) {
    m_blendFrom = m_local;
    m_bBlending = true;
    m_blendTime = blendTime;
  }
  // The start above got false for recursive; children start here instead, so each saves its own
  // m_blendFrom.
  if (recursive)
    for (Object* child : m_children)
      if (child->m_bStartFromParent)
        child->StartAnimationBlended(from, to, speed, blendTime, loops, true, rewindAtEnd, startTime);
}
