/*
 * Holds one process-wide mouse and turns the relative movement of each device read into running
 * totals. The first GetDirectInputMouse call creates the DirectInput object and the device; later
 * calls only hand the record back, so callers get movement by comparing totals.
 */
#include "Scene/DirectInputMouse.h"

#include "Platform/Errors.h"
#include "Platform/Modules.h"
#include "Utils/Log.h"

namespace {

IDirectInput8A* g_pDirectInput = nullptr;

DirectInputMouse MakeMouse() {
  DirectInputMouse mouse;
  if (!g_pDirectInput &&
      FAILED(DirectInput8Create(GetModuleHandleA(nullptr), DIRECTINPUT_VERSION, IID_IDirectInput8A,
                                reinterpret_cast<void**>(&g_pDirectInput), nullptr))) {
    // The null pointer makes the device step below be skipped.
    g_pDirectInput = nullptr;
    CLog::Print(GetMainLog(), "Failed to create DirectInput8\n");
  }
  if (g_pDirectInput && SUCCEEDED(g_pDirectInput->CreateDevice(GUID_SysMouse, &mouse.m_pDevice, nullptr)))
    mouse.m_pDevice->SetDataFormat(&c_dfDIMouse);
  return mouse;
}

}  // namespace

const LONG* DirectInputMouse::Poll() {
  DIMOUSESTATE state{};
  if (m_pDevice && SUCCEEDED(m_pDevice->GetDeviceState(sizeof state, &state))) {
    m_totals[0] += state.lX;
    m_totals[1] += state.lY;
    m_totals[2] += state.lZ;
  }
  return m_totals;
}

DirectInputMouse& GetDirectInputMouse() {
  static DirectInputMouse mouse = MakeMouse();
  return mouse;
}
