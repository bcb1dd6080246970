#pragma once
// The desktop's autostart entries that stand for the values of
// HKEY_CURRENT_USER\Software\Microsoft\Windows\CurrentVersion\Run.

#include <string>
#include <string_view>

namespace platform::autostart {

// Makes, replaces or removes the entry of the Run value `name` whose text is now `command`
// (empty: removed, as for a deleted value).
void Mirror(std::string_view name, std::string_view command);
// The Exec line of an entry that starts what CreateProcessA would start for command; empty
// when its program does not exist.
std::string ExecLine(std::string_view command);
// ExecLine as an entry's string value (backslashes and line ends escaped): what follows "Exec="
// in every desktop entry the programs and the install script write.
std::string ExecValue(std::string_view command);

}  // namespace platform::autostart
