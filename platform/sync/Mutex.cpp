// Mutexes, unnamed or named. Ownership is a robust recursive pthread mutex held by the owning
// thread, so a holder that dies (thread or whole process) leaves it abandoned for the next.

#include "Platform/Errors.h"
#include "Platform/Synchronization.h"

#include "Futex.h"
#include "ObjectState.h"

#include <cerrno>

namespace platform {
namespace {

class MutexObject : public StateObject {
 public:
  using StateObject::StateObject;
  // A dead owner changes no word of ours, so waiters look again now and then.
  bool Polled() const override { return true; }

  Took TryTake() override {
    ObjectState& s = State();
    const int r = pthread_mutex_trylock(&s.hold);
    Took took;
    if (r == 0) {
      took = s.abandoned ? Took::Abandoned : Took::Signalled;
      s.abandoned = 0;
      ++m_storage->ownedLevels;
    } else if (r == EOWNERDEAD) {
      pthread_mutex_consistent(&s.hold);
      took = Took::Abandoned;
      m_storage->ownedLevels = 1;  // whatever a dead thread of this process had counted
    } else {
      return Took::Nothing;
    }
    if (!m_storage->keepAlive) m_storage->keepAlive = m_storage;
    return took;
  }

  void Untake(Took took) override {
    if (took == Took::Abandoned) State().abandoned = 1;
    DropLevel();
  }

  BOOL GiveUp() {
    Lock();
    const bool owned = pthread_mutex_unlock(&State().hold) == 0;
    if (owned) DropLevel();
    Unlock();
    if (!owned) {
      SetLastError(ERROR_NOT_OWNER);
      return FALSE;
    }
    futex::Bump(Word(), WordShared());
    return TRUE;
  }

 private:
  // After one level of pthread ownership was given up.
  void DropLevel() {
    if (--m_storage->ownedLevels == 0) m_storage->keepAlive.reset();
  }
};

bool Named(LPCSTR name) { return name && name[0]; }

}  // namespace
}  // namespace platform

using namespace platform;

HANDLE CreateMutexA(LPSECURITY_ATTRIBUTES, BOOL initialOwner, LPCSTR name) {
  // The initial owner takes the fresh mutex before any other thread or process can see it.
  auto init = [&](ObjectState& s) {
    if (initialOwner) pthread_mutex_lock(&s.hold);
  };
  std::shared_ptr<ObjectStorage> storage;
  bool created = true;
  if (Named(name)) {
    storage = OpenNamedStorage(name, ObjectKind::Mutex, true, &created, init);
    if (!storage) return nullptr;
  } else {
    storage = MakeLocalStorage(ObjectKind::Mutex);
    init(*storage->state);
  }
  if (created && initialOwner) {
    storage->ownedLevels = 1;
    storage->keepAlive = storage;
  }
  SetLastError(created ? ERROR_SUCCESS : ERROR_ALREADY_EXISTS);
  return MakeHandle(new MutexObject(std::move(storage)));
}

HANDLE OpenMutexA(DWORD, BOOL, LPCSTR name) {
  if (!Named(name)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  bool created = false;
  auto storage = OpenNamedStorage(name, ObjectKind::Mutex, false, &created, [](ObjectState&) {});
  if (!storage) return nullptr;
  return MakeHandle(new MutexObject(std::move(storage)));
}

BOOL ReleaseMutex(HANDLE mutex) {
  MutexObject* m = AcquireHandleAs<MutexObject>(mutex);
  if (!m) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  const BOOL ok = m->GiveUp();
  m->Release();
  return ok;
}
