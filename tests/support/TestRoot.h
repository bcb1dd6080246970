#pragma once
// Test isolation: every test process runs with QUILLMERE_ROOT, HOME, XDG_RUNTIME_DIR and the
// XDG data and config homes inside one fresh temporary folder, removed when the process ends
// (kept when FELLBROOK_KEEP_TEST_ROOT is set), and with a session bus of its own (SessionBus.h).

#include <filesystem>
#include <string>

namespace fbtest {

// The temporary folder of this test process.
const std::filesystem::path& TestRoot();

// A new empty folder inside the test root, unique within the process.
std::filesystem::path FreshDir(const std::string& name);

// Path of a file in the build tree (FELLBROOK_BUILD_DIR) or the source tree.
std::filesystem::path BuildPath(const std::string& relative);
std::filesystem::path SourcePath(const std::string& relative);

}  // namespace fbtest
