#pragma once
// Where the layer keeps the maker-wide data on Linux.

#include <filesystem>

namespace platform {

// The maker-wide root: $QUILLMERE_ROOT, else $XDG_DATA_HOME/quillmere, else
// ~/.local/share/quillmere. Read on every call, so tests may change it; created when missing.
std::filesystem::path QuillmereRoot();

}  // namespace platform
