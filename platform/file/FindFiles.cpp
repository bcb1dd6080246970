/*
 * Implements wildcard file searches as a snapshot. The first call resolves the folder, collects
 * and sorts the matching entries into a Search object and hands out the first one; later calls
 * only advance an index in that object, so changes on disk after the start are not seen. The
 * object lives behind the handle until that is closed.
 */
#include "Platform/FindFiles.h"

#include "Platform/Errors.h"
#include "Platform/Files.h"
#include "Platform/KernelObject.h"
#include "Platform/Strings.h"
#include "Resolve.h"

#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

namespace {

// The entries of one search, read when it starts.
class Search : public platform::KernelObject {
 public:
  std::vector<WIN32_FIND_DATAA> entries;
  // Index of the entry to hand out next; equal to entries.size() when the search is used up.
  std::size_t next = 0;
};

// Compares in one pass and remembers only the latest star. With "*.txt" and "a.b.txt" the first
// dot matches but "b" does not match "t", so the star takes one more character and matching
// restarts, until the last ".txt" fits. Both sides must already be case-folded.
bool Matches(std::u32string_view pattern, std::u32string_view name) {
  std::size_t p = 0, n = 0, star = std::u32string_view::npos, resume = 0;
  while (n < name.size()) {
    if (p < pattern.size() && (pattern[p] == U'?' || pattern[p] == name[n])) {
      ++p, ++n;
    } else if (p < pattern.size() && pattern[p] == U'*') {
      star = p++;
      resume = n;
    } else if (star != std::u32string_view::npos) {
      p = star + 1;
      n = ++resume;
    } else {
      return false;
    }
  }
  while (p < pattern.size() && pattern[p] == U'*') ++p;
  return p == pattern.size();
}

// The entry for name in folder; false for a name too long for the record.
bool Describe(const std::string& folder, const std::string& name, WIN32_FIND_DATAA& out) {
  // The name needs room for its terminator in a field of MAX_PATH characters.
  if (name.size() >= MAX_PATH) return false;
  std::memset(&out, 0, sizeof out);
  const std::string host = folder.back() == '/' ? folder + name : folder + "/" + name;
  struct stat st;
  // A link whose target is gone is described by the link itself instead of being dropped.
  if (stat(host.c_str(), &st) != 0 && lstat(host.c_str(), &st) != 0) return false;
  out.dwFileAttributes = S_ISDIR(st.st_mode) ? FILE_ATTRIBUTE_DIRECTORY
                         : (st.st_mode & S_IWUSR) ? FILE_ATTRIBUTE_NORMAL : FILE_ATTRIBUTE_READONLY;
  out.ftCreationTime = platform::file::FileTimeOf(st.st_ctim);
  out.ftLastAccessTime = platform::file::FileTimeOf(st.st_atim);
  out.ftLastWriteTime = platform::file::FileTimeOf(st.st_mtim);
  // Folders keep the zero size left by memset.
  if (!S_ISDIR(st.st_mode)) {
    out.nFileSizeHigh = static_cast<DWORD>(static_cast<std::uint64_t>(st.st_size) >> 32);
    out.nFileSizeLow = static_cast<DWORD>(st.st_size);
  }
  std::memcpy(out.cFileName, name.c_str(), name.size() + 1);
  return true;
}

}  // namespace

HANDLE FindFirstFileA(LPCSTR lpFileName, LPWIN32_FIND_DATAA lpFindFileData) {
  if (!lpFileName || !lpFindFileData) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return INVALID_HANDLE_VALUE;
  }
  const std::string_view path = lpFileName;
  const std::size_t cut = path.find_last_of("\\/");
  // The separator stays with the folder: "C:\*" must search "C:\", as a bare "C:" would mean the
  // current directory on that drive.
  const std::string folderPath(cut == std::string_view::npos ? "." : path.substr(0, cut + 1));
  const std::string pattern(cut == std::string_view::npos ? path : path.substr(cut + 1));
  if (pattern.empty()) {
    SetLastError(ERROR_FILE_NOT_FOUND);
    return INVALID_HANDLE_VALUE;
  }
  const platform::file::Resolved folder = platform::file::Resolve(folderPath);
  struct stat st;
  if (folder.found != platform::file::Found::All || stat(folder.host.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
    SetLastError(folder.found == platform::file::Found::Invalid ? folder.error : ERROR_PATH_NOT_FOUND);
    return INVALID_HANDLE_VALUE;
  }
  auto* search = new Search;
  // A name without wildcards needs no listing: Resolve finds it in any case, and the entry carries
  // the spelling on disk.
  if (pattern.find_first_of("*?") == std::string::npos) {
    const platform::file::Resolved whole = platform::file::Resolve(path);
    WIN32_FIND_DATAA entry;
    if (whole.found == platform::file::Found::All &&
        Describe(folder.host, whole.host.substr(whole.host.find_last_of('/') + 1), entry))
      search->entries.push_back(entry);
  } else {
    // "*.*" also has to match names without a dot, which the plain matcher would reject.
    const std::u32string wanted = platform::FoldCase(pattern == "*.*" ? "*" : pattern);
    std::vector<std::pair<std::u32string, std::string>> names;
    if (DIR* dir = opendir(folder.host.c_str())) {
      while (dirent* e = readdir(dir)) {
        std::u32string folded = platform::FoldCase(e->d_name);
        if (Matches(wanted, folded)) names.emplace_back(std::move(folded), e->d_name);
      }
      closedir(dir);
    }
    // readdir gives no fixed order; sorting by folded name, then by real name, makes the results
    // repeatable.
    std::sort(names.begin(), names.end());
    for (const auto& [folded, name] : names) {
      WIN32_FIND_DATAA entry;
      if (Describe(folder.host, name, entry)) search->entries.push_back(entry);
    }
  }
  if (search->entries.empty()) {
    // No handle owns the object yet, so it is released here directly.
    search->Release();
    SetLastError(ERROR_FILE_NOT_FOUND);
    return INVALID_HANDLE_VALUE;
  }
  *lpFindFileData = search->entries[search->next++];
  return platform::MakeHandle(search);
}

BOOL FindNextFileA(HANDLE hFindFile, LPWIN32_FIND_DATAA lpFindFileData) {
  Search* search = platform::AcquireHandleAs<Search>(hFindFile);
  if (!search) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  const bool more = search->next < search->entries.size();
  if (more) *lpFindFileData = search->entries[search->next++];
  // The reference taken above goes back on both outcomes, and the last error is set after that so
  // the release cannot disturb it.
  search->Release();
  if (!more) SetLastError(ERROR_NO_MORE_FILES);
  return more ? TRUE : FALSE;
}

BOOL FindClose(HANDLE hFindFile) {
  // Looking the handle up as a Search first refuses other kinds of handle, which CloseHandle alone
  // would not tell apart.
  Search* search = platform::AcquireHandleAs<Search>(hFindFile);
  if (!search) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  search->Release();
  return CloseHandle(hFindFile);
}
