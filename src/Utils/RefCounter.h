#pragma once
// Intrusive reference counting for shared meshes, textures and render data.

#include <cstdint>
#include <utility>

class RefCounter {
 public:
  virtual ~RefCounter() = default;
  void AddRef() { ++m_nRefCount; }
  // Drops one reference; the last one destroys the object.
  void Release() {
    if (--m_nRefCount == 0) delete this;
  }
  std::int32_t m_nRefCount = 0;
};

// A holder of one reference.
template <class T>
class CRef {
 public:
  CRef() = default;
  CRef(T* p) : m_p(p) {
    if (m_p) m_p->AddRef();
  }
  CRef(const CRef& other) : CRef(other.m_p) {}
  CRef(CRef&& other) noexcept : m_p(std::exchange(other.m_p, nullptr)) {}
  CRef& operator=(CRef other) {
    std::swap(m_p, other.m_p);
    return *this;
  }
  ~CRef() {
    if (m_p) m_p->Release();
  }
  T* get() const { return m_p; }
  T* operator->() const { return m_p; }
  T& operator*() const { return *m_p; }
  explicit operator bool() const { return m_p != nullptr; }

 private:
  T* m_p = nullptr;
};
