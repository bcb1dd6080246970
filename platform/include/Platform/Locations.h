#pragma once
// Where the layer keeps the maker-wide data on Linux.

#include <filesystem>

namespace platform {

// The user's home folder: $HOME, else the password database's entry of the user; empty when
// neither names one.
std::filesystem::path HomeFolder();

// The maker-wide root: $QUILLMERE_ROOT, else $XDG_DATA_HOME/quillmere, else
// <home>/.local/share/quillmere. Read on every call, so tests may change it; created when
// missing. Throws std::runtime_error when none of these names a folder: the hives never go to a
// shared folder that another local user could make first.
std::filesystem::path QuillmereRoot();

}  // namespace platform
