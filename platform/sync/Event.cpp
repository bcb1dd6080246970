// Events, unnamed (process memory) or named (shared with other processes).

#include "Platform/Errors.h"
#include "Platform/Synchronization.h"

#include "Futex.h"
#include "ObjectState.h"

namespace platform {
namespace {

// An event over storage that is either local or shared. The signalled flag is the whole condition;
// the word from Word() serves only to wake sleepers.
class EventObject : public StateObject {
 public:
  using StateObject::StateObject;
  Took TryTake() override {
    if (!State().signalled) return Took::Nothing;
    // An auto-reset event is used up by the one wait that takes it; a manual-reset event stays
    // signalled until Reset.
    if (!State().manualReset) State().signalled = 0;
    return Took::Signalled;
  }
  // Gives back a signal that was taken. For a manual-reset event the flag is already 1.
  void Untake(Took) override { State().signalled = 1; }

  void Set() {
    Lock();
    State().signalled = 1;
    Unlock();
    // The flag is set before the word changes, so a thread woken by the change finds the signal.
    futex::Bump(Word(), WordShared());
  }
  // Needs no Bump, since clearing the flag cannot let a waiter through.
  void Reset() {
    Lock();
    State().signalled = 0;
    Unlock();
  }
};

HANDLE MakeEventHandle(std::shared_ptr<ObjectStorage> storage) { return MakeHandle(new EventObject(std::move(storage))); }

// Null and the empty string both mean unnamed.
bool Named(LPCSTR name) { return name && name[0]; }

// Runs op while holding the reference from AcquireHandleAs, and releases it once afterwards.
BOOL WithEvent(HANDLE h, void (EventObject::*op)()) {
  EventObject* e = AcquireHandleAs<EventObject>(h);
  if (!e) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  (e->*op)();
  e->Release();
  return TRUE;
}

}  // namespace
}  // namespace platform

using namespace platform;

HANDLE CreateEventA(LPSECURITY_ATTRIBUTES, BOOL manualReset, BOOL initialState, LPCSTR name) {
  auto init = [&](ObjectState& s) {
    s.manualReset = manualReset ? 1 : 0;
    s.signalled = initialState ? 1 : 0;
  };
  if (!Named(name)) {
    auto storage = MakeLocalStorage(ObjectKind::Event);
    init(*storage->state);
    SetLastError(ERROR_SUCCESS);
    return MakeEventHandle(std::move(storage));
  }
  bool created = false;
  auto storage = OpenNamedStorage(name, ObjectKind::Event, true, &created, init);
  if (!storage) return nullptr;
  // An existing event still yields a handle; only the last error tells the caller that it was not
  // new.
  SetLastError(created ? ERROR_SUCCESS : ERROR_ALREADY_EXISTS);
  return MakeEventHandle(std::move(storage));
}

HANDLE OpenEventA(DWORD, BOOL, LPCSTR name) {
  if (!Named(name)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  bool created = false;
  // Passes false where CreateEventA passes true, and an init that sets nothing.
  auto storage = OpenNamedStorage(name, ObjectKind::Event, false, &created, [](ObjectState&) {});
  if (!storage) return nullptr;
  return MakeEventHandle(std::move(storage));
}

BOOL SetEvent(HANDLE event) { return WithEvent(event, &EventObject::Set); }

BOOL ResetEvent(HANDLE event) { return WithEvent(event, &EventObject::Reset); }
