#pragma once
// The optional external audio library ("bass.dll"; libbass.so beside the program on Linux),
// bound at run time. Absent, incomplete or failing to start, it leaves every track to the
// player's other back ends.

#include "Platform/Types.h"

#include <cstdint>

class CBassLibrary {
public:
  using QWORD = std::uint64_t;
  static constexpr DWORD kConfigGlobalStreamVolume = 5;  // 0 .. 10000
  static constexpr DWORD kLoopFlag = 4;
  static constexpr DWORD kActivePlaying = 1;

  // Loads, binds and starts the library, logging each step; Usable() says whether it worked.
  CBassLibrary();
  // Frees the library when it was started, then unloads it.
  ~CBassLibrary();
  CBassLibrary(const CBassLibrary&) = delete;
  CBassLibrary& operator=(const CBassLibrary&) = delete;

  bool Usable() const { return m_bUsable; }
  // The last error code, -1 without BASS_ErrorGetCode.
  int ErrorCode() const;

  // The global stream volume is one for all of the library's tracks, so its mute is too: the
  // first muted track saves it and silences the library, the last one unmuted restores it.
  void MuteTrack();
  void UnmuteTrack();
  // Sets the global stream volume in percent (x 100), or only the saved one while muted.
  void SetVolume(long nPercent);

  HMODULE m_hModule = nullptr;
  BOOL (*BASS_Init)(int device, DWORD freq, DWORD flags, HWND win, const void* clsid) = nullptr;
  BOOL (*BASS_Free)() = nullptr;
  BOOL (*BASS_SetConfig)(DWORD option, DWORD value) = nullptr;
  DWORD (*BASS_GetConfig)(DWORD option) = nullptr;
  DWORD (*BASS_GetVersion)() = nullptr;
  DWORD (*BASS_StreamCreateFile)(BOOL mem, const void* file, QWORD offset, QWORD length, DWORD flags) = nullptr;
  BOOL (*BASS_StreamFree)(DWORD handle) = nullptr;
  BOOL (*BASS_ChannelPlay)(DWORD handle, BOOL restart) = nullptr;
  BOOL (*BASS_ChannelStop)(DWORD handle) = nullptr;
  int (*BASS_ErrorGetCode)() = nullptr;
  DWORD (*BASS_ChannelIsActive)(DWORD handle) = nullptr;
  DWORD (*BASS_ChannelFlags)(DWORD handle, DWORD flags, DWORD mask) = nullptr;
  DWORD (*BASS_PluginLoad)(const char* file, DWORD flags) = nullptr;
  QWORD (*BASS_ChannelGetPosition)(DWORD handle, DWORD mode) = nullptr;
  double (*BASS_ChannelBytes2Seconds)(DWORD handle, QWORD position) = nullptr;
  QWORD (*BASS_ChannelGetLength)(DWORD handle, DWORD mode) = nullptr;

private:
  bool m_bUsable = false;
  int m_nMutedTracks = 0;
  DWORD m_dwSavedVolume = 0;  // the global stream volume while any track is muted
};
