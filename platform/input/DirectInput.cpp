/*
 * Emulates the mouse part of DirectInput 8 on top of the X11 display's raw input.
 * DirectInput8Create makes the root object, whose CreateDevice makes the mice; a mouse needs
 * SetDataFormat before Acquire, which puts it in a shared feed and, the first time, registers
 * OnRaw with the display. OnRaw passes an event to the acquired mice, which add it to their own
 * state, and GetDeviceState hands that state out and clears the motion. The feed's one lock guards
 * both the list and the state of the mice.
 */
#include "Platform/DInput.h"

#include "Platform/Errors.h"
#include "Platform/X11Display.h"

#include <atomic>
#include <cstring>
#include <mutex>
#include <vector>

// SetDataFormat compares the address, not the contents, so callers must pass this very object; an
// equal copy is refused.
const DIDATAFORMAT c_dfDIMouse = {sizeof(DIDATAFORMAT), 24, 2 /* relative axes */, sizeof(DIMOUSESTATE), 7, nullptr};

namespace {

bool Same(REFGUID a, REFGUID b) { return std::memcmp(&a, &b, sizeof(GUID)) == 0; }

class Mouse;

// The acquired mice, which the raw input of the display feeds.
struct Feed {
  std::mutex lock;
  std::vector<Mouse*> acquired;
};

Feed& F() {
  // Never deleted, so a raw event or a late Release during static destruction still finds a valid
  // lock and list.
  static auto* f = new Feed;
  return *f;
}

void OnRaw(const platform::RawInput& in);

class Mouse final : public IDirectInputDevice8A {
 public:
  HRESULT QueryInterface(REFIID iid, void** object) override {
    if (!object) return E_POINTER;
    if (Same(iid, IID_IDirectInputDevice8A)) {
      AddRef();
      *object = this;
      return S_OK;
    }
    *object = nullptr;
    return E_NOINTERFACE;
  }
  ULONG AddRef() override { return ++m_refs; }
  ULONG Release() override {
    const ULONG left = --m_refs;
    if (left == 0) {
      // Takes the mouse out of the feed first; OnRaw would otherwise follow a dangling pointer
      // after the delete.
      Unacquire();
      delete this;
    }
    return left;
  }
  HRESULT SetDataFormat(LPCDIDATAFORMAT format) override {
    if (format != &c_dfDIMouse) return DIERR_INVALIDPARAM;
    m_formatSet = true;
    return DI_OK;
  }
  HRESULT SetCooperativeLevel(HWND, DWORD) override { return DI_OK; }
  HRESULT Acquire() override {
    if (!m_formatSet) return DIERR_INVALIDPARAM;
    static std::once_flag once;
    std::call_once(once, [] {
      if (platform::XDisplay()) platform::AddRawInputListener(OnRaw);
    });
    std::lock_guard g(F().lock);
    // A repeated Acquire keeps the motion gathered so far and adds no second entry to the feed,
    // which would count each event twice.
    if (!m_acquired) {
      m_state = DIMOUSESTATE{};
      m_acquired = true;
      F().acquired.push_back(this);
    }
    return DI_OK;
  }
  HRESULT Unacquire() override {
    std::lock_guard g(F().lock);
    if (!m_acquired) return S_FALSE;
    m_acquired = false;
    std::erase(F().acquired, this);
    return DI_OK;
  }
  HRESULT GetDeviceState(DWORD size, LPVOID data) override {
    if (!data || size != sizeof(DIMOUSESTATE)) return DIERR_INVALIDPARAM;
    std::lock_guard g(F().lock);
    if (!m_acquired) return DIERR_NOTACQUIRED;
    std::memcpy(data, &m_state, sizeof m_state);
    m_state.lX = m_state.lY = m_state.lZ = 0;  // motion is relative; the buttons stay
    return DI_OK;
  }

  // With the feed's lock held.
  void Add(const platform::RawInput& in) {
    // Raw valuators are fractional: the whole units go out, the rest waits for the next event.
    switch (in.kind) {
      case platform::RawInput::Motion: {
        m_restX += in.dx;
        m_restY += in.dy;
        // The cast cuts toward zero: two moves of 0.6 give 0 with 0.6 left, then 1 with 0.2 left;
        // -1.5 gives -1 with -0.5 left.
        const LONG x = static_cast<LONG>(m_restX), y = static_cast<LONG>(m_restY);
        m_state.lX += x;
        m_state.lY += y;
        m_restX -= x;
        m_restY -= y;
        break;
      }
      case platform::RawInput::ButtonDown:
      case platform::RawInput::ButtonUp: {
        const bool down = in.kind == platform::RawInput::ButtonDown;
        // Indexed by X button number: 1 goes to 0, 2 to 2, 3 to 1 and 8 to 3, while -1 marks
        // numbers without a button. Wheel steps arrive as presses of 4 and 5, whose releases add
        // nothing.
        static const int kButton[] = {-1, 0, 2, 1, -1, -1, -1, -1, 3};
        if (down && (in.detail == 4 || in.detail == 5)) m_state.lZ += in.detail == 4 ? 120 : -120;
        if (in.detail > 0 && in.detail < 9 && kButton[in.detail] >= 0)
          m_state.rgbButtons[kButton[in.detail]] = down ? 0x80 : 0;
        break;
      }
      default: break;
    }
  }

 private:
  std::atomic<ULONG> m_refs{1};
  bool m_formatSet = false;
  bool m_acquired = false;
  DIMOUSESTATE m_state{};
  double m_restX = 0, m_restY = 0;
};

void OnRaw(const platform::RawInput& in) {
  std::lock_guard g(F().lock);
  for (Mouse* m : F().acquired) m->Add(in);
}

class DirectInput final : public IDirectInput8A {
 public:
  HRESULT QueryInterface(REFIID iid, void** object) override {
    if (!object) return E_POINTER;
    if (Same(iid, IID_IDirectInput8A)) {
      AddRef();
      *object = this;
      return S_OK;
    }
    *object = nullptr;
    return E_NOINTERFACE;
  }
  ULONG AddRef() override { return ++m_refs; }
  ULONG Release() override {
    const ULONG left = --m_refs;
    if (left == 0) delete this;
    return left;
  }
  HRESULT CreateDevice(REFGUID device, LPDIRECTINPUTDEVICE8A* out, LPUNKNOWN outer) override {
    if (!out) return DIERR_INVALIDPARAM;
    *out = nullptr;
    if (outer) return CLASS_E_NOAGGREGATION;
    if (!Same(device, GUID_SysMouse)) return DIERR_DEVICENOTREG;
    *out = new Mouse;
    return DI_OK;
  }

 private:
  std::atomic<ULONG> m_refs{1};
};

}  // namespace

HRESULT DirectInput8Create(HINSTANCE instance, DWORD version, REFIID iid, LPVOID* out, LPUNKNOWN outer) {
  if (!out) return DIERR_INVALIDPARAM;
  *out = nullptr;
  // The caller's pointer is already null here, so a refusal below leaves no stale value in it.
  if (outer) return CLASS_E_NOAGGREGATION;
  if (version < 0x0800) return DIERR_OLDDIRECTINPUTVERSION;
  if (!Same(iid, IID_IDirectInput8A)) return DIERR_NOINTERFACE;
  *out = static_cast<IDirectInput8A*>(new DirectInput);
  return DI_OK;
}
