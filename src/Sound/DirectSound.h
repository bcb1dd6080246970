#pragma once
// The process-wide DirectSound device, its primary buffer and its 3-D listener. Every sound
// object and every streamed music ring is made on this device and heard from this listener.

#include "Platform/DSound.h"
#include "Platform/Types.h"

#include <string>

// The device; null until InitDirectSound succeeds. Every creation checks it first.
extern LPDIRECTSOUND8 g_pDS;
// The device's caps as read by InitDirectSound (zero when the query failed).
extern DSCAPS g_dsCaps;
// The primary buffer (44100 Hz 16-bit stereo) and its volume as read after its format was set.
extern LPDIRECTSOUNDBUFFER g_pDSBPrimary;
extern LONG g_lPrimaryVolume;
// The 3-D listener; a 3-D sound object cannot be made without it. May stay null.
extern LPDIRECTSOUND3DLISTENER g_pDSListener;
// The listener's parameter block (dwSize 64), read from the listener at start; the shell
// writes the camera's position, velocity and orientation into it every frame (y and z
// exchanged: DirectSound is y-up) and the landscape its roll-off factor.
extern DS3DLISTENER g_dsListenerParams;
// The listener position in scene coordinates (z up), (0, 0, 0) from InitDirectSound on; the
// shell writes the camera position into it after SoundObject::UpdateAll, and the distance
// rule of the sound objects measures from it.
extern D3DVECTOR g_vListenerPosition;

// Opens the default device for the window, makes the primary buffer (PCM 44100 Hz 16-bit
// stereo) and the listener, and logs the devices, the caps and the speaker configuration.
// Each failure is logged and returned; what was made before it stays. A second call after a
// complete set-up changes nothing and returns S_OK.
HRESULT InitDirectSound(HWND window);
// Fills caps (dwSize 96) from the device; a failure is logged ("GetCaps returned").
HRESULT GetSoundDeviceBufferCaps(DSCAPS& caps);
// The speaker configuration as a sentence; "unknown speaker config" when the query fails
// (logged) or the configuration has no sentence.
std::string GetSoundDeviceSpeakerConfig();
// Releases the listener, the primary buffer and the device (the output closes once the last
// buffer made on it is released too) and resets the state to before InitDirectSound.
void ReleaseDirectSound();
