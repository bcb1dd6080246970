#pragma once
// One process-wide instance of T, made on first use. The owner may destroy it; the next
// Instance call then makes a new one.

template <class T>
class singleton {
public:
  // The instance, constructed on the first call (and after DestroyInstance).
  static T* Instance() {
    if (!Slot()) Slot() = new T;
    return Slot();
  }
  // Deletes the instance, if any.
  static void DestroyInstance() {
    delete Slot();
    Slot() = nullptr;
  }

protected:
  singleton() = default;
  ~singleton() = default;

private:
  static T*& Slot() {
    static T* s_pInstance = nullptr;
    return s_pInstance;
  }
};
