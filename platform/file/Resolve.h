#pragma once
// How far a path of the system's code exists on Linux; shared by the file calls.

#include "Platform/Types.h"

#include <time.h>

#include <string>
#include <string_view>

namespace platform::file {

enum class Found {
  All,      // the whole path exists
  Leaf,     // all but the last component exist, as a folder
  None,     // a folder on the way is missing (or is a file)
  Invalid,  // no Linux path stands for it (see Resolved::error)
};

struct Resolved {
  std::string host;  // the Linux path; components that match nothing as written
  Found found;
  DWORD error;  // for Invalid: the Win32 error to report
};

// Resolves path by the rules of Paths.h.
Resolved Resolve(std::string_view path);
// Sets the last error for a path that is not wholly there and returns false; true when it is.
bool RequireAll(const Resolved& r);
// Sets the last error for a path whose folder is not there and returns false; true when it is.
bool RequireFolder(const Resolved& r);
// The Win32 error for an errno value.
DWORD ErrorFromErrno(int e);
// Sets the last error from errno.
void SetErrorFromErrno();
// A Linux time as the platform's FILETIME (100 ns units since 1601).
FILETIME FileTimeOf(const timespec& t);

}  // namespace platform::file
