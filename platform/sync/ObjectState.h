#pragma once
// The state of an event or a mutex, laid out the same in process memory (unnamed objects) and
// in a file mapped by every process that holds the name (named objects).

#include "Platform/Types.h"
#include "Platform/Waitable.h"

#include <pthread.h>

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

namespace platform {

enum class ObjectKind : std::uint32_t { Event = 1, Mutex = 2 };

struct ObjectState {
  std::uint32_t magic;
  ObjectKind kind;
  pthread_mutex_t lock;              // robust; guards every field below
  std::atomic<std::uint32_t> word;   // bumped whenever the object may have become signalled
  // Event.
  std::uint32_t manualReset;
  std::uint32_t signalled;
  // Mutex: ownership is a robust recursive mutex held by the owning thread, so the owner's
  // death is seen by the next thread that tries it.
  pthread_mutex_t hold;
  std::uint32_t abandoned;  // the owner died and no taker has reported it yet
};

inline constexpr std::uint32_t kObjectMagic = 0x46424F31;  // layout version 1

// Memory that holds one ObjectState, local or shared.
class ObjectStorage {
 public:
  virtual ~ObjectStorage() = default;
  ObjectState* state = nullptr;
  bool shared = false;
  LockKey key{};
  // Mutex only: levels the threads of this process own, and the reference that keeps the
  // storage (and the mapping a held robust mutex lives in) alive while they own any.
  int ownedLevels = 0;
  std::shared_ptr<ObjectStorage> keepAlive;
};

// The handle-side object of an event or a mutex: one per handle, several may share a storage.
class StateObject : public Waitable {
 public:
  explicit StateObject(std::shared_ptr<ObjectStorage> storage) : m_storage(std::move(storage)) {}
  std::atomic<std::uint32_t>& Word() override { return m_storage->state->word; }
  bool WordShared() const override { return m_storage->shared; }
  void Lock() override;
  void Unlock() override;
  LockKey Key() const override { return m_storage->key; }

 protected:
  ObjectState& State() { return *m_storage->state; }
  std::shared_ptr<ObjectStorage> m_storage;
};

// Fills a zeroed state: locks made process-shared when shared.
void InitObjectState(ObjectState& s, ObjectKind kind, bool shared);
// Locks s.lock, repairing it when its holder died.
void LockState(ObjectState& s);
void UnlockState(ObjectState& s);

// A new unnamed object's storage.
std::shared_ptr<ObjectStorage> MakeLocalStorage(ObjectKind kind);

// Opens the named object, creating it when create and no live process holds it (then
// *created is true and init has filled the fresh state). Null with the last error set on
// failure: ERROR_FILE_NOT_FOUND, ERROR_INVALID_HANDLE (the name has the other kind),
// ERROR_FILENAME_EXCED_RANGE, or a system error.
std::shared_ptr<ObjectStorage> OpenNamedStorage(const char* name, ObjectKind kind, bool create, bool* created,
                                                const std::function<void(ObjectState&)>& init);

// The file name a named object's state lives in: bytes other than letters, digits, '-' and
// '_' escaped, so that no name can reach another folder. Empty when the name is too long.
std::string NamedObjectFileName(const char* name);

}  // namespace platform
