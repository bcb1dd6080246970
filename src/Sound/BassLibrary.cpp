/*
 * Binds the audio library's functions to pointers at run time, starts it and keeps one mute count
 * for its global volume. The constructor gives up at the first step it cannot do without, and
 * m_bUsable becomes true only after BASS_Init succeeds. The volume methods call through the
 * pointers unchecked, so they need a usable library. They share m_dwSavedVolume, which stands in
 * for the real volume while the count is above zero.
 */
#include "Sound/BassLibrary.h"

#include "Utils/Log.h"

#include "Platform/Modules.h"

namespace {

template <class Function>
void Bind(HMODULE module, const char* name, Function*& function) {
  // A name the module does not export gives a null pointer, which the completeness check in the
  // constructor relies on.
  function = reinterpret_cast<Function*>(reinterpret_cast<void (*)()>(GetProcAddress(module, name)));
}

}  // namespace

CBassLibrary::CBassLibrary() {
  CLog& log = GetMainLog();
  m_hModule = LoadLibraryA("bass.dll");
  if (!m_hModule) {
    CLog::Print(log, "Loading bass library FAILED!\n");
    return;
  }
  Bind(m_hModule, "BASS_Init", BASS_Init);
  Bind(m_hModule, "BASS_Free", BASS_Free);
  Bind(m_hModule, "BASS_SetConfig", BASS_SetConfig);
  Bind(m_hModule, "BASS_GetConfig", BASS_GetConfig);
  Bind(m_hModule, "BASS_GetVersion", BASS_GetVersion);
  Bind(m_hModule, "BASS_StreamCreateFile", BASS_StreamCreateFile);
  Bind(m_hModule, "BASS_StreamFree", BASS_StreamFree);
  Bind(m_hModule, "BASS_ChannelPlay", BASS_ChannelPlay);
  Bind(m_hModule, "BASS_ChannelStop", BASS_ChannelStop);
  Bind(m_hModule, "BASS_ErrorGetCode", BASS_ErrorGetCode);
  Bind(m_hModule, "BASS_ChannelIsActive", BASS_ChannelIsActive);
  Bind(m_hModule, "BASS_ChannelFlags", BASS_ChannelFlags);
  Bind(m_hModule, "BASS_PluginLoad", BASS_PluginLoad);
  Bind(m_hModule, "BASS_ChannelGetPosition", BASS_ChannelGetPosition);
  Bind(m_hModule, "BASS_ChannelBytes2Seconds", BASS_ChannelBytes2Seconds);
  Bind(m_hModule, "BASS_ChannelGetLength", BASS_ChannelGetLength);
  // BASS_ErrorGetCode and BASS_PluginLoad are left out because the class copes without them:
  // ErrorCode returns -1 and the plugins are skipped.
  const bool bComplete = BASS_Init && BASS_Free && BASS_SetConfig && BASS_GetConfig && BASS_GetVersion &&
                         BASS_StreamCreateFile && BASS_StreamFree && BASS_ChannelPlay && BASS_ChannelStop &&
                         BASS_ChannelIsActive && BASS_ChannelFlags && BASS_ChannelGetPosition &&
                         BASS_ChannelBytes2Seconds && BASS_ChannelGetLength;
  const unsigned version = BASS_GetVersion ? BASS_GetVersion() : 0u;
  if (!bComplete) {
    CLog::Print(log, "Can't use bass library %x\n", version);
    return;
  }
  CLog::Print(log, "Using bass library %x\n", version);
  if (!BASS_Init(-1, 44100, 0, nullptr, nullptr)) {
    CLog::Print(log, "Bass init FAILED with error: %d!\n", ErrorCode());
    return;
  }
  // Set before the plugins load, as a missing plugin is only logged and does not make the library
  // unusable.
  m_bUsable = true;
  if (!BASS_PluginLoad) {
    CLog::Print(log, "Bass: no BASS_PluginLoad function found!\n");
    return;
  }
  for (const char* plugin : {"basswma.dll", "bassmidi.dll", "bassflac.dll", "bass_aac.dll"})
    if (!BASS_PluginLoad(plugin, 0)) CLog::Print(log, "Bass: FAILED to load %s with error: %d!\n", plugin, ErrorCode());
}

CBassLibrary::~CBassLibrary() {
  if (!m_bUsable) return;
  // Has to precede the unloading, since the function lives in the module.
  BASS_Free();
  FreeLibrary(m_hModule);
}

int CBassLibrary::ErrorCode() const { return BASS_ErrorGetCode ? BASS_ErrorGetCode() : -1; }

void CBassLibrary::MuteTrack() {
  // With two tracks muted at volume 7000, the first call saves 7000 and sets 0, the second only
  // counts; saving again would store the 0.
  if (m_nMutedTracks++ > 0) return;
  m_dwSavedVolume = BASS_GetConfig(kConfigGlobalStreamVolume);
  BASS_SetConfig(kConfigGlobalStreamVolume, 0);
}

void CBassLibrary::UnmuteTrack() {
  // A surplus call stops at the zero test, so the count cannot go negative.
  if (m_nMutedTracks == 0 || --m_nMutedTracks > 0) return;
  BASS_SetConfig(kConfigGlobalStreamVolume, m_dwSavedVolume);
}

void CBassLibrary::SetVolume(long nPercent) {
  // 75 percent becomes 7500 on the library's scale of 0 to 10000.
  const DWORD volume = static_cast<DWORD>(nPercent * 100);
  if (m_nMutedTracks > 0) m_dwSavedVolume = volume;
  else BASS_SetConfig(kConfigGlobalStreamVolume, volume);
}
