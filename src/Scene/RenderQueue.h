#pragma once
// What the scene's render queue holds: parts that compute two sort keys, then draw.

#include <cstdint>
#include <memory>
#include <vector>

class RenderQueueObjectPart {
 public:
  virtual ~RenderQueueObjectPart() = default;
  virtual void Render() = 0;
  // Computes the integer and float keys the queue is sorted by (both ascending).
  virtual void UpdateSortKey() = 0;

  std::int32_t m_nSortKey = 0;
  float m_fSortKey = 0;
};

class RenderQueueObject {
 public:
  virtual ~RenderQueueObject() = default;
  virtual std::uint32_t GetPartCount() = 0;
  // The part of that index, made on first request.
  virtual RenderQueueObjectPart* GetPart(std::uint32_t index) = 0;
};

using RenderQueue = std::vector<RenderQueueObjectPart*>;

// Appends the object's parts 0..count-1.
void AddRenderQueueParts(RenderQueue& queue, RenderQueueObject& object);
// Removes the first occurrence of each of the object's parts; the others keep their order.
void RemoveRenderQueueParts(RenderQueue& queue, RenderQueueObject& object);
// a draws before b: smaller integer key, then smaller float key.
bool CompareRenderQueueParts(const RenderQueueObjectPart* a, const RenderQueueObjectPart* b);
