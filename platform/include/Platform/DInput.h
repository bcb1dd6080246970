#pragma once
// DirectInput 8 as the system uses it: the system mouse in relative mode (DIMOUSESTATE). Its
// motion comes from XInput2 raw events of every pointer device, added up from Acquire on,
// whatever window has the focus and without grabbing or hiding the pointer; the wheel counts
// WHEEL_DELTA (120) per notch. Cooperative levels are accepted and change nothing.

#include "Platform/Unknown.h"

#define DIRECTINPUT_VERSION 0x0800

#define DISCL_EXCLUSIVE 0x00000001u
#define DISCL_NONEXCLUSIVE 0x00000002u
#define DISCL_FOREGROUND 0x00000004u
#define DISCL_BACKGROUND 0x00000008u
#define DISCL_NOWINKEY 0x00000010u

#define DI_OK S_OK
#define DIERR_INVALIDPARAM E_INVALIDARG
#define DIERR_NOINTERFACE E_NOINTERFACE
#define DIERR_DEVICENOTREG REGDB_E_CLASSNOTREG
#define DIERR_NOTACQUIRED HRESULT_FROM_WIN32(ERROR_INVALID_ACCESS)
#define DIERR_NOTINITIALIZED HRESULT_FROM_WIN32(ERROR_NOT_READY)
#define DIERR_OLDDIRECTINPUTVERSION HRESULT_FROM_WIN32(ERROR_OLD_WIN_VERSION)

// {BF798030-483A-4DA2-AA99-5D64ED369700}
inline constexpr GUID IID_IDirectInput8A = {0xBF798030, 0x483A, 0x4DA2, {0xAA, 0x99, 0x5D, 0x64, 0xED, 0x36, 0x97, 0x00}};
// {54D41080-DC15-4833-A41B-748F73A38179}
inline constexpr GUID IID_IDirectInputDevice8A = {0x54D41080, 0xDC15, 0x4833, {0xA4, 0x1B, 0x74, 0x8F, 0x73, 0xA3, 0x81, 0x79}};
// {6F1D2B60-D5A0-11CF-BFC7-444553540000}
inline constexpr GUID GUID_SysMouse = {0x6F1D2B60, 0xD5A0, 0x11CF, {0xBF, 0xC7, 0x44, 0x45, 0x53, 0x54, 0x00, 0x00}};

struct DIMOUSESTATE {
  LONG lX;             // motion since the previous GetDeviceState
  LONG lY;
  LONG lZ;             // wheel
  BYTE rgbButtons[4];  // 0x80 while down: left, right, middle, fourth
};

struct DIOBJECTDATAFORMAT;
struct DIDATAFORMAT {
  DWORD dwSize;
  DWORD dwObjSize;
  DWORD dwFlags;
  DWORD dwDataSize;
  DWORD dwNumObjs;
  DIOBJECTDATAFORMAT* rgodf;
};
using LPCDIDATAFORMAT = const DIDATAFORMAT*;

// The mouse format: a DIMOUSESTATE with relative axes.
extern const DIDATAFORMAT c_dfDIMouse;

struct IDirectInputDevice8A : IUnknown {
  // Only c_dfDIMouse is supported (DIERR_INVALIDPARAM otherwise).
  virtual HRESULT SetDataFormat(LPCDIDATAFORMAT format) = 0;
  // Accepted for any window and DISCL_ flags.
  virtual HRESULT SetCooperativeLevel(HWND hwnd, DWORD flags) = 0;
  // Starts adding motion up from zero; DIERR_INVALIDPARAM before SetDataFormat.
  virtual HRESULT Acquire() = 0;
  // Stops; S_FALSE when it was not acquired.
  virtual HRESULT Unacquire() = 0;
  // Fills a DIMOUSESTATE (size must be 16) with the motion since the previous call and the
  // buttons now; DIERR_NOTACQUIRED before Acquire.
  virtual HRESULT GetDeviceState(DWORD size, LPVOID data) = 0;

 protected:
  ~IDirectInputDevice8A() = default;
};
using LPDIRECTINPUTDEVICE8A = IDirectInputDevice8A*;

struct IDirectInput8A : IUnknown {
  // The system mouse (GUID_SysMouse); DIERR_DEVICENOTREG for any other device.
  virtual HRESULT CreateDevice(REFGUID device, LPDIRECTINPUTDEVICE8A* out, LPUNKNOWN outer) = 0;

 protected:
  ~IDirectInput8A() = default;
};
using LPDIRECTINPUT8A = IDirectInput8A*;

// Makes the DirectInput object (version 0x0800, IID_IDirectInput8A); DIERR_OLDDIRECTINPUTVERSION
// for an older version, DIERR_NOINTERFACE for another interface.
HRESULT DirectInput8Create(HINSTANCE instance, DWORD version, REFIID iid, LPVOID* out, LPUNKNOWN outer);
