#include "Scene/Object.h"

void Object::StartAnimationBlended(std::uint32_t from, std::uint32_t to, float speed, float blendTime,
                                   std::int32_t loops, bool recursive, bool rewindAtEnd, float startTime) {
  if (blendTime < 0.005f) {
    StartAnimation(from, to, speed, loops, recursive, rewindAtEnd, startTime);
    return;
  }
  if (m_keyMatrices->size() >= 2 && from != to) {
    m_loops = loops;
    m_rangeStart = from * 0.001f;
    m_rangeLength = to > from ? (to - from) * 0.001f : m_keyTimes->back() - (from - to) * 0.001f;
    m_animationClock.SetSpeed(speed);
    m_bPlaying = true;
    m_animationClock.SetTime(startTime * 0.001f);
    m_blendFrom = m_local;
    m_bRewindAtEnd = rewindAtEnd;
    m_prevLocalTime = m_rangeStart;
    m_bBlending = true;
    m_blendTime = blendTime;
  }
  if (recursive)
    for (Object* child : m_children)
      if (child->m_bStartFromParent)
        child->StartAnimationBlended(from, to, speed, blendTime, loops, true, rewindAtEnd, startTime);
  if (m_bFrozen) Unfreeze();
}
