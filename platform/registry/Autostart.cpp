/*
 * Keeps a desktop entry in the user's autostart folder in step with a named command. Mirror makes
 * the changes on disk: it derives the file from the name, leaves a file without the marker line
 * alone, and then writes, replaces or removes the entry. The Exec text is built in layers: the
 * command is split, its program turned into a host path and checked, the arguments quoted, and the
 * whole escaped as a string value. That order must stay, because a reader undoes the string
 * escapes first and the quoting second.
 */
#include "Platform/Autostart.h"

#include "../process/CommandLine.h"
#include "Platform/Locations.h"
#include "Platform/Paths.h"

#include <unistd.h>

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>

namespace platform::autostart {

namespace {

namespace fs = std::filesystem;

// Mirror writes this at the start of a line and Ours looks for it there; changing it would make
// entries already on disk count as foreign.
constexpr char kMarker[] = "X-Quillmere-Run-Value=";

fs::path Folder() {
  const char* config = std::getenv("XDG_CONFIG_HOME");
  return (config && *config ? fs::path(config) : HomeFolder() / ".config") / "autostart";
}

// The entry's file: the value name with every byte outside [A-Za-z0-9.-] written as _XX, so
// that no name reaches outside the folder and no two names share a file.
fs::path FileOf(std::string_view name) {
  std::string file = "quillmere-run-";
  // The bytes must be unsigned: isalnum is undefined for negative values, and %02X would print
  // more than two digits. "My_App 1" becomes quillmere-run-My_5FApp_201.desktop; the underscore is
  // escaped too, which keeps names apart.
  for (unsigned char c : name) {
    if (std::isalnum(c) || c == '.' || c == '-') {
      file += static_cast<char>(c);
    } else {
      char hex[4];
      std::snprintf(hex, sizeof hex, "_%02X", c);
      file += hex;
    }
  }
  return Folder() / (file + ".desktop");
}

// One argument of an Exec line, quoted by the Desktop Entry rules when it needs it; a literal
// '%' is "%%" (field codes).
std::string Quoted(const std::string& arg) {
  static const std::string reserved = " \t\n\"'\\><~|&;$*?#()`";
  std::string out;
  // An empty argument needs the quotes as well, or it would vanish from the line.
  if (!arg.empty() && arg.find_first_of(reserved) == std::string::npos) {
    out = arg;
  } else {
    out = "\"";
    for (char c : arg) {
      if (c == '"' || c == '`' || c == '$' || c == '\\') out += '\\';
      out += c;
    }
    out += '"';
  }
  std::string escaped;
  for (char c : out) escaped += c == '%' ? std::string("%%") : std::string(1, c);
  return escaped;
}

// A value of the string type: backslashes and line ends escaped.
std::string StringValue(const std::string& text) {
  std::string out;
  for (char c : text) {
    if (c == '\\') out += "\\\\";
    else if (c == '\n') out += "\\n";
    else if (c == '\r') out += "\\r";
    else out += c;
  }
  return out;
}

// A file that cannot be opened gives no lines and so counts as foreign.
bool Ours(const fs::path& file) {
  std::ifstream in(file);
  for (std::string line; std::getline(in, line);)
    if (line.rfind(kMarker, 0) == 0) return true;
  return false;
}

fs::path DefaultRoot() {
  const char* data = std::getenv("XDG_DATA_HOME");
  return (data && *data ? fs::path(data) : HomeFolder() / ".local" / "share") / "quillmere";
}

}  // namespace

std::string ExecLine(std::string_view command) {
  const std::vector<std::string> argv = SplitCommandLine(command);
  if (argv.empty() || argv[0].empty()) return {};
  std::string program = argv[0];
  // Only a name with a separator or a colon is a path to convert. A bare name such as "prog" stays
  // as it is and is not checked for existence below.
  if (program.find_first_of("\\/:") != std::string::npos) program = HostPath(program);
  std::error_code ec;
  if (program.empty() || (program.find('/') != std::string::npos && !fs::is_regular_file(program, ec))) return {};
  std::string line;
  const char* root = std::getenv("QUILLMERE_ROOT");
  // The entry starts outside this process's environment, so a root other than the default has to
  // travel in the line itself. Both sides are made canonical so that two spellings of one folder
  // compare equal.
  if (root && *root && fs::weakly_canonical(root, ec) != fs::weakly_canonical(DefaultRoot(), ec))
    line = "env " + Quoted("QUILLMERE_ROOT=" + QuillmereRoot().string()) + " ";
  line += Quoted(program);
  for (size_t i = 1; i < argv.size(); ++i) line += " " + Quoted(argv[i]);
  return line;
}

// Two layers add up: the argument a\b c is quoted as "a\\b c" and then stored as "a\\\\b c".
std::string ExecValue(std::string_view command) { return StringValue(ExecLine(command)); }

void Mirror(std::string_view name, std::string_view command) {
  std::error_code ec;
  const fs::path file = FileOf(name);
  const bool exists = fs::exists(file, ec);
  if (exists && !Ours(file)) {
    std::fprintf(stderr, "Autostart: %s is not ours; left alone\n", file.c_str());
    return;
  }
  const std::string exec = command.empty() ? std::string() : ExecLine(command);
  // Both an empty command and one whose program is missing take away an entry written earlier, so
  // no stale one remains.
  if (exec.empty()) {
    if (!command.empty())
      std::fprintf(stderr, "Autostart: the program of \"%.*s\" does not exist; no entry\n",
                   static_cast<int>(command.size()), command.data());
    if (exists) fs::remove(file, ec);
    return;
  }
  fs::create_directories(file.parent_path(), ec);
  const std::string text = "[Desktop Entry]\nType=Application\nName=" + StringValue(std::string(name)) +
                           "\nExec=" + ExecValue(command) + "\nTerminal=false\n" + kMarker +
                           StringValue(std::string(name)) + "\n";
  // In the same folder, so the rename stays within one file system, and without the .desktop
  // ending, so a half-written file is not taken for an entry. The process id keeps two writers
  // apart.
  const fs::path temp = file.parent_path() / (".quillmere-" + std::to_string(getpid()) + ".tmp");
  {
    std::ofstream out(temp, std::ios::binary | std::ios::trunc);
    out << text;
    // Checked before the rename, so a failed write, as on a full disk, leaves the earlier entry as
    // it was.
    if (!out.flush()) {
      std::fprintf(stderr, "Autostart: cannot write %s\n", temp.c_str());
      out.close();
      fs::remove(temp, ec);
      return;
    }
  }
  fs::rename(temp, file, ec);
  if (ec) {
    std::fprintf(stderr, "Autostart: cannot write %s\n", file.c_str());
    fs::remove(temp, ec);
  }
}

}  // namespace platform::autostart
