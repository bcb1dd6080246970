#pragma once
// Reads hives as the programs and fellbrook-reg do: every key's information, subkeys and values
// through the registry calls, the settings key into a settings tree and a watch on it.

#include "Platform/Types.h"

namespace fuzz {

// The key of both programs' settings below HKEY_LOCAL_MACHINE.
inline constexpr char kSettingsKey[] = "Software\\Quillmere\\Fellbrook 3D Screensaver";

// Every key below root (to a bounded depth) with its class, values and data.
void WalkKeys(HKEY root);
// The settings key as both programs read it: into a settings tree (and that saved again beside
// it), the language value, a change watch on its subtree.
void ReadSettings();
// Closes the hives, removes their files and makes the next call open an empty registry.
void ResetRegistry();

}  // namespace fuzz
