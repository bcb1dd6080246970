// The Debian package scripts/package.sh makes of this build tree, checked with Debian's own
// tools: what it holds and where daemons, menus and man look for it; lintian's errors; dpkg
// installing and removing it in a scratch root; and a user's first start of the programs it
// installed, which makes the user's own root.

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "Spawn.h"
#include "TestRoot.h"
#include "Waiting.h"

namespace {

namespace fs = std::filesystem;

// A file that cannot be opened gives an empty string, not an error, so callers that search the
// text simply find nothing.
std::string ReadText(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

struct Ran {
  // Stays -1 for a tool that was killed by a signal or ran out of time, which no normal exit code
  // can be.
  int code = -1;
  std::string output;  // standard output and error together
};

// Runs argv to its end in env (this process's unless given); slow tools get minutes.
Ran RunTool(const std::vector<std::string>& argv, const std::vector<std::string>& env = fbtest::EnvironmentWith({}, {}),
        const fs::path& cwd = {}) {
  // The output goes to a file and not a pipe, so a tool that writes a lot cannot block on a full
  // pipe while this process only polls for its end.
  const fs::path output = fbtest::FreshDir("run") / "output";
  const pid_t pid = fbtest::Spawn(argv, env, cwd, output);
  int status = 0;
  // With WNOHANG waitpid returns 0 while the child still runs and its pid once it has ended, so
  // the comparison is true exactly when status has been filled in.
  if (!fbtest::WaitUntil([&] { return waitpid(pid, &status, WNOHANG) == pid; }, std::chrono::minutes(15))) {
    kill(pid, SIGKILL);
    // The second wait blocks until the killed child is reaped, so no zombie is left. What the tool
    // wrote up to then is still returned, for the failure message.
    waitpid(pid, &status, 0);
    return {-1, ReadText(output)};
  }
  return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, ReadText(output)};
}

// Splits at line ends and drops empty lines, so the last element is the last line with text even
// when the output ends in blank ones. Package() relies on that.
std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> out;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);)
    if (!line.empty()) out.push_back(line);
  return out;
}

// The package of this build tree, made once for all tests.
const fs::path& Package() {
  // A local static is set up on first use and kept for the process, so the slow build runs once
  // however many tests ask. The check inside is an EXPECT because a fatal gtest assertion cannot
  // be used in a function that returns a value; the tests therefore begin by asserting that the
  // path is not empty.
  static const fs::path package = [] {
    const Ran made = RunTool({fbtest::SourcePath("scripts/package.sh").string(), fbtest::FreshDir("package").string()});
    EXPECT_EQ(made.code, 0) << made.output;
    const std::vector<std::string> lines = Lines(made.output);
    // The script's last line of output is taken as the package's path, and whatever it prints
    // before is ignored. Anything printed after the path, on standard error as well, would break
    // this.
    return lines.empty() ? fs::path() : fs::path(lines.back());
  }();
  return package;
}

// The package's contents as dpkg-deb lists them: path (without the leading ".") to mode,
// owner and, for a link, its target.
struct Entry {
  std::string mode, owner, target;
};
std::map<std::string, Entry> Contents(const fs::path& package) {
  std::map<std::string, Entry> out;
  // Mode and owner are read as the first two words of a line, while the path is cut out by
  // position and so keeps the blanks in names such as "Fellbrook 3D Screensaver.exe".
  for (const std::string& line : Lines(RunTool({"/usr/bin/dpkg-deb", "--contents", package.string()}).output)) {
    // "-rwxr-xr-x root/root  1234 2026-01-01 00:00 ./usr/bin/name[ -> target]": the path
    // starts at the first "./", as its blanks would split the line.
    std::istringstream fields(line);
    Entry entry;
    fields >> entry.mode >> entry.owner;
    // Searching with the blank in front finds the start of the path field. Skipping two characters
    // then drops the blank and the dot: " ./usr/bin/name" becomes "/usr/bin/name". A line without
    // such a field is passed over.
    const size_t start = line.find(" ./");
    if (start == std::string::npos) continue;
    std::string path = line.substr(start + 2);
    // A link is listed as "path -> target". The target has to be copied out before the path is cut
    // at the arrow.
    if (const size_t arrow = path.find(" -> "); arrow != std::string::npos) {
      entry.target = path.substr(arrow + 4);
      path.resize(arrow);
    }
    // Folders are listed with a slash at the end, so "/usr/bin/" is stored as "/usr/bin". The size
    // check keeps the root itself as "/".
    if (path.size() > 1 && path.back() == '/') path.pop_back();
    out[path] = entry;
  }
  return out;
}

// Compares the package with a fixed table in both directions, so a file that is missing and a file
// that was added both fail. A change to what the package ships needs a change to the table too.
TEST(Package, HoldsTheProgramsLaunchersEntriesIconsAndManPagesWhereTheyAreLookedFor) {
  ASSERT_FALSE(Package().empty());
  // The name carries the version and the architecture, so this line has to follow a new version
  // number.
  EXPECT_EQ(Package().filename(), "fellbrook_1.1.0.0_amd64.deb");
  const std::map<std::string, Entry> contents = Contents(Package());
  const std::string program = "-rwxr-xr-x", data = "-rw-r--r--", link = "lrwxrwxrwx";
  // The link targets are relative, which lets them resolve inside an unpacked or scratch tree as
  // well as under the real root.
  const std::map<std::string, Entry> expected = {
      {"/usr/lib/fellbrook/Fellbrook 3D Screensaver.exe", {program, "root/root", ""}},
      {"/usr/lib/fellbrook/Fellbrook 3D Screensaver.scr", {program, "root/root", ""}},
      {"/usr/lib/fellbrook/fellbrook-reg", {program, "root/root", ""}},
      {"/usr/lib/fellbrook/fellbrook-start", {program, "root/root", ""}},
      {"/usr/lib/fellbrook/Background.bmp", {data, "root/root", ""}},
      {"/usr/libexec/xscreensaver/fellbrook-screensaver", {program, "root/root", ""}},
      {"/usr/bin/fellbrook-screensaver", {link, "root/root", "../libexec/xscreensaver/fellbrook-screensaver"}},
      {"/usr/bin/fellbrook-renderer", {program, "root/root", ""}},
      {"/usr/bin/fellbrook-reg", {link, "root/root", "../lib/fellbrook/fellbrook-reg"}},
      {"/usr/share/applications/fellbrook-screensaver.desktop", {data, "root/root", ""}},
      {"/usr/share/applications/fellbrook-screensaver-settings.desktop", {data, "root/root", ""}},
      {"/usr/share/applications/fellbrook-wallpaper.desktop", {data, "root/root", ""}},
      {"/usr/share/applications/screensavers/fellbrook-screensaver.desktop", {data, "root/root", ""}},
      {"/usr/share/xscreensaver/config/fellbrook-screensaver.xml", {data, "root/root", ""}},
      {"/usr/share/icons/hicolor/16x16/apps/fellbrook.png", {data, "root/root", ""}},
      {"/usr/share/icons/hicolor/24x24/apps/fellbrook.png", {data, "root/root", ""}},
      {"/usr/share/icons/hicolor/32x32/apps/fellbrook.png", {data, "root/root", ""}},
      {"/usr/share/icons/hicolor/48x48/apps/fellbrook.png", {data, "root/root", ""}},
      {"/usr/share/icons/hicolor/256x256/apps/fellbrook.png", {data, "root/root", ""}},
      {"/usr/share/man/man1/fellbrook-reg.1.gz", {data, "root/root", ""}},
      {"/usr/share/man/man6/fellbrook-screensaver.6.gz", {data, "root/root", ""}},
      {"/usr/share/man/man6/fellbrook-renderer.6.gz", {data, "root/root", ""}},
      {"/usr/share/doc/fellbrook/copyright", {data, "root/root", ""}},
      {"/usr/share/doc/fellbrook/changelog.gz", {data, "root/root", ""}},
  };
  std::map<std::string, Entry> files;
  for (const auto& [path, entry] : contents) {
    // Folders are held to one mode and owner here and are not in the table; files and links go on
    // to the comparison.
    if (entry.mode[0] == 'd') {
      EXPECT_EQ(entry.mode, "drwxr-xr-x") << path;
      EXPECT_EQ(entry.owner, "root/root") << path;
    } else {
      files[path] = entry;
    }
  }
  for (const auto& [path, entry] : expected) {
    const auto found = files.find(path);
    if (found == files.end()) {
      ADD_FAILURE() << "missing: " << path;
      // Going on after a missing file lets one run name all of them, and keeps the lines below
      // from using an iterator at the end.
      continue;
    }
    EXPECT_EQ(found->second.mode, entry.mode) << path;
    EXPECT_EQ(found->second.owner, entry.owner) << path;
    EXPECT_EQ(found->second.target, entry.target) << path;
  }
  for (const auto& [path, entry] : files) EXPECT_TRUE(expected.contains(path)) << "not expected: " << path;
}

// Reads the Depends field twice: once for the names of all alternatives, once for the first choice
// of each item, which must be installed on this machine.
TEST(Package, DependsOnTheRuntimeLibrariesAndNoBuildPackage) {
  ASSERT_FALSE(Package().empty());
  const Ran depends = RunTool({"/usr/bin/dpkg-deb", "--field", Package().string(), "Depends"});
  ASSERT_EQ(depends.code, 0) << depends.output;
  // The package names of the field, each alternative's first word.
  std::set<std::string> names;
  // Commas separate the items and bars the choices within one. Taking the first word of a choice
  // drops its version: "a (>= 1) | b, c" gives a, b and c.
  std::istringstream alternatives(depends.output);
  for (std::string item; std::getline(alternatives, item, ',');) {
    std::istringstream choices(item);
    for (std::string choice; std::getline(choices, choice, '|');) {
      std::istringstream words(choice);
      std::string name;
      words >> name;
      names.insert(name);
    }
  }
  // A linked library of each layer that has one, and what is loaded at run time.
  for (const char* name : {"libc6", "libstdc++6", "libsqlite3-0", "libgtk-3-0", "libopenal1", "libcurl4",
                           "libx11-6", "libegl1", "libvorbisfile3", "libgstreamer1.0-0", "libegl-mesa0",
                           "libgl1-mesa-dri", "gstreamer1.0-plugins-base"})
    EXPECT_TRUE(names.contains(name)) << name << " in " << depends.output;
  // Packages ending in "-dev" hold headers for building, which a user of the programs does not
  // need.
  for (const std::string& name : names) EXPECT_FALSE(name.ends_with("-dev")) << name;
  // The first choice of each is installed here: the programs' tests ran on the same libraries.
  std::istringstream items(depends.output);
  for (std::string item; std::getline(items, item, ',');) {
    std::istringstream words(item);
    std::string name;
    // The first word of an item is the name of its first alternative, so the later ones need not
    // be installed.
    words >> name;
    const Ran status = RunTool({"/usr/bin/dpkg-query", "-W", "-f=${Status}", name});
    // The format has no line end, so the output can be compared whole. For a name dpkg does not
    // know the output is an error message, which fails the comparison as well.
    EXPECT_EQ(status.output, "install ok installed") << name;
  }
}

TEST(Package, LintianFindsNoErrors) {
  ASSERT_FALSE(Package().empty());
  ASSERT_TRUE(fs::exists("/usr/bin/lintian")) << "scripts/deps.sh installs lintian";
  const Ran lintian = RunTool({"/usr/bin/lintian", "--no-tag-display-limit", "--info", Package().string()});
  // The whole report is printed even when the test passes, so that warnings, which do not fail it,
  // can still be read in the log.
  std::printf("lintian:\n%s\n", lintian.output.c_str());
  // rfind with position 0 can match only at the start, which makes it a prefix test: 0 means that
  // the line begins with "E: ".
  for (const std::string& line : Lines(lintian.output)) EXPECT_NE(line.rfind("E: ", 0), 0u) << line;
  EXPECT_EQ(lintian.output.find("E: "), std::string::npos);
  // The other exit codes are not judged, since errors are found in the text; -1 means that lintian
  // did not end by itself, and its report could then be cut short.
  EXPECT_NE(lintian.code, -1);
}

// The package's files unpacked as they would be installed.
fs::path Unpacked() {
  // Unpacked once and shared by the tests that look into it, so they should only read it.
  // Extracting runs no maintainer scripts and touches no dpkg database.
  static const fs::path dir = [] {
    const fs::path out = fbtest::FreshDir("unpacked");
    const Ran unpacked = RunTool({"/usr/bin/dpkg-deb", "--extract", Package().string(), out.string()});
    EXPECT_EQ(unpacked.code, 0) << unpacked.output;
    return out;
  }();
  return dir;
}

TEST(Package, DesktopEntriesValidateAndNameWhatThePackageHolds) {
  ASSERT_FALSE(Package().empty());
  // The theme's lack of a main category keeps it out of the menus; that is its only remark.
  const std::string noMainCategory = "hint: value \"Screensaver;\" for key \"Categories\" in group \"Desktop Entry\" "
                                     "does not contain a registered main category";
  // The command line each entry must hold and whether it is the screensaver theme, the one entry
  // for which a remark is accepted.
  const struct {
    const char* path;
    const char* exec;
    bool bTheme;
  } entries[] = {
      {"usr/share/applications/fellbrook-screensaver.desktop", "fellbrook-screensaver /s", false},
      {"usr/share/applications/fellbrook-screensaver-settings.desktop", "fellbrook-screensaver /c", false},
      {"usr/share/applications/fellbrook-wallpaper.desktop", "fellbrook-renderer /w", false},
      {"usr/share/applications/screensavers/fellbrook-screensaver.desktop", "fellbrook-screensaver -root", true},
  };
  for (const auto& e : entries) {
    const fs::path file = Unpacked() / e.path;
    const Ran checked = RunTool({"/usr/bin/desktop-file-validate", file.string()});
    EXPECT_EQ(checked.code, 0) << e.path << ": " << checked.output;
    // The validator can succeed and still print hints, so its output is checked as well: a line
    // passes only if it is the known hint and belongs to the theme.
    for (const std::string& line : Lines(checked.output))
      EXPECT_TRUE(e.bTheme && line.find(noMainCategory) != std::string::npos) << line;
    const std::string text = ReadText(file);
    // With the line ends around it the text must fill a whole line, so neither "TryExec=" nor a
    // command with further arguments matches.
    EXPECT_NE(text.find("\nExec=" + std::string(e.exec) + "\n"), std::string::npos) << text;
    // The command up to its first blank: "fellbrook-renderer /w" gives "fellbrook-renderer".
    const std::string program = std::string(e.exec).substr(0, std::string(e.exec).find(' '));
    // exists follows links, so a link in usr/bin passes only if its target is in the package too.
    EXPECT_TRUE(fs::exists(Unpacked() / "usr/bin" / program)) << program;
    EXPECT_NE(text.find("\nIcon=fellbrook\n"), std::string::npos) << text;
  }
}

TEST(Package, ManPagesFormatWithoutWarnings) {
  ASSERT_FALSE(Package().empty());
  for (const char* page : {"man1/fellbrook-reg.1.gz", "man6/fellbrook-screensaver.6.gz", "man6/fellbrook-renderer.6.gz"}) {
    const fs::path file = Unpacked() / "usr/share/man" / page;
    // The fixed width and locale keep the result independent of the machine: line breaks stay the
    // same, and headings are not looked for in another language.
    const Ran formatted = RunTool({"/usr/bin/man", "--warnings", "-l", file.string()},
                              fbtest::EnvironmentWith({{"MANWIDTH", "80"}, {"LC_ALL", "C.UTF-8"}}, {}));
    EXPECT_EQ(formatted.code, 0) << page << ": " << formatted.output;
    // A warning need not change the exit code, so the text is searched too; this works because
    // RunTool keeps standard error with the output.
    EXPECT_EQ(formatted.output.find("warning"), std::string::npos) << page << ": " << formatted.output;
    EXPECT_NE(formatted.output.find("NAME"), std::string::npos) << page << ": " << formatted.output;
  }
}

// dpkg with a database and an install root of its own: nothing of this machine's is touched.
struct ScratchRoot {
  ScratchRoot() : dir(fbtest::FreshDir("scratch-root")), admin(dir / "var/lib/dpkg") {
    // The least dpkg needs for a database of its own. An empty status file means that nothing is
    // installed yet.
    for (const char* sub : {"updates", "info", "triggers"}) fs::create_directories(admin / sub);
    for (const char* file : {"status", "available"}) std::ofstream(admin / file).flush();
  }
  Ran Dpkg(std::vector<std::string> args) const {
    // The scratch root has no shell or libraries, so scripts must run without chroot; its database
    // knows none of the dependencies, so these are forced; and the last option lets a user other
    // than root install.
    std::vector<std::string> argv = {"/usr/bin/dpkg", "--instdir=" + dir.string(), "--admindir=" + admin.string(),
                                     "--force-script-chrootless", "--force-depends", "--force-not-root"};
    argv.insert(argv.end(), args.begin(), args.end());
    return RunTool(argv);
  }
  // Every file and link below the root, dpkg's database left out.
  std::set<std::string> Files() const {
    std::set<std::string> out;
    for (const auto& entry : fs::recursive_directory_iterator(dir)) {
      // The relative path has no slash in front, so one is added to make it comparable with the
      // paths dpkg prints.
      const std::string path = "/" + entry.path().lexically_relative(dir).string();
      if (path.starts_with("/var/lib/dpkg")) continue;
      // is_directory follows links, so a link to a folder would be taken for a folder without the
      // second check.
      if (!entry.is_directory() || entry.is_symlink()) out.insert(path);
    }
    return out;
  }
  // The order matters: members are set up as declared, and admin is built from dir.
  fs::path dir, admin;
};

// Compares three views of the installed files, namely the disk, dpkg's own list and the archive's
// contents, then purges the package and expects the disk view to be empty.
TEST(Package, InstallsAndRemovesCleanlyInAScratchRoot) {
  ASSERT_FALSE(Package().empty());
  ScratchRoot scratch;
  const Ran installed = scratch.Dpkg({"--install", Package().string()});
  ASSERT_EQ(installed.code, 0) << installed.output;
  const Ran status = scratch.Dpkg({"--status", "fellbrook"});
  EXPECT_NE(status.output.find("Status: install ok installed"), std::string::npos) << status.output;

  std::set<std::string> listed;
  // The list names folders too, which are left out here as in Files(). The leading slash is cut
  // off because joining a path with an absolute one would discard scratch.dir and look at this
  // machine's real files.
  for (const std::string& line : Lines(scratch.Dpkg({"--listfiles", "fellbrook"}).output))
    if (!fs::is_directory(scratch.dir / line.substr(1)) || fs::is_symlink(scratch.dir / line.substr(1)))
      listed.insert(line);
  const std::set<std::string> files = scratch.Files();
  // A file that an install script made without dpkg knowing of it would show up as a difference
  // here.
  EXPECT_EQ(files, listed);
  std::set<std::string> packaged;
  for (const auto& [path, entry] : Contents(Package()))
    if (entry.mode[0] != 'd') packaged.insert(path);
  EXPECT_EQ(files, packaged);
  // The launchers run from where they were installed.
  const Ran version = RunTool({(scratch.dir / "usr/bin/fellbrook-reg").string()});
  EXPECT_NE(version.output.find("Usage:"), std::string::npos) << version.output;

  const Ran purged = scratch.Dpkg({"--purge", "fellbrook"});
  ASSERT_EQ(purged.code, 0) << purged.output;
  // Files() leaves out folders, so empty ones that remain do not fail this.
  EXPECT_EQ(scratch.Files(), std::set<std::string>{});
  const Ran gone = scratch.Dpkg({"--status", "fellbrook"});
  EXPECT_EQ(gone.output.find("Status: install ok installed"), std::string::npos) << gone.output;
}

// What one start by a user of the installed package finds in the user's root and leaves there.
struct FirstStart {
  // Becomes part of the test's name, so it may hold only letters and digits and must differ
  // between cases.
  const char* name;
  std::vector<std::pair<std::string, std::string>> before;  // settings values the root has
  std::string lang;
  bool bCustomRoot;  // QUILLMERE_ROOT names the root, else the default under HOME
  // An empty string expects that the value is absent, since Value() returns an empty string then.
  std::string appPath, installLocation, language;  // "@" stands for the package's folder
};

class PackageFirstStart : public ::testing::TestWithParam<FirstStart> {};

constexpr char kSettings[] = "HKLM\\Software\\Quillmere\\Fellbrook 3D Screensaver";
constexpr char kUninstall[] = "HKLM\\Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\Fellbrook 3D Screensaver_is1";

// A value's data as fellbrook-reg prints it ("    NAME    REG_SZ    DATA"); empty when none.
std::string Value(const fs::path& reg, const std::vector<std::string>& env, const char* key, const char* name) {
  const Ran query = RunTool({reg.string(), "query", key, "/v", name}, env);
  for (const std::string& line : Lines(query.output)) {
    const size_t type = line.find("REG_SZ");
    // The name must stand before the type, so a match inside the data does not count. In "
    // Language    REG_SZ    3: de" the search for the data starts 6 characters after the type
    // begins, skips the blanks and returns "3: de".
    if (type != std::string::npos && line.find(name) < type) return line.substr(line.find_first_not_of(' ', type + 6));
  }
  return {};
}

TEST_P(PackageFirstStart, MakesTheUsersOwnRootWithoutCopyingThePrograms) {
  const FirstStart& c = GetParam();
  ASSERT_FALSE(Package().empty());
  // Installed once and shared by all the cases; what differs between them lies in a user folder
  // made anew for each one.
  static const ScratchRoot scratch;
  static const Ran installed = scratch.Dpkg({"--install", Package().string()});
  ASSERT_EQ(installed.code, 0) << installed.output;
  const fs::path user = fbtest::FreshDir("user"), home = user / "home", custom = user / "custom-root";
  fs::create_directories(home);
  fs::create_directories(user / "run");
  // A runtime folder is meant to be open to its owner alone, as XDG_RUNTIME_DIR requires.
  fs::permissions(user / "run", fs::perms::owner_all);
  const fs::path root = c.bCustomRoot ? custom : home / ".local/share/quillmere";
  // LC_ALL and LC_MESSAGES outrank LANG, and XDG_DATA_HOME would move the default root away from
  // HOME, so the values of whoever runs the tests must not reach the programs.
  std::vector<std::string> extra = {"LANG=" + c.lang, "-LC_ALL", "-LC_MESSAGES", "-XDG_DATA_HOME",
                                    "XDG_RUNTIME_DIR=" + (user / "run").string(), "-DISPLAY"};
  extra.push_back(c.bCustomRoot ? "QUILLMERE_ROOT=" + custom.string() : "-QUILLMERE_ROOT");
  const std::vector<std::string> env = fbtest::EnvironmentWith({{"HOME", home.string()}}, extra);
  const fs::path reg = scratch.dir / "usr/bin/fellbrook-reg";
  // Written with the same environment as the start below, so the values land in the root that the
  // start will find. With an empty list the start meets no root at all.
  for (const auto& [name, data] : c.before)
    ASSERT_EQ(RunTool({reg.string(), "add", kSettings, "/v", name, "/d", data, "/f"}, env).code, 0) << name;

  const Ran started = RunTool({(scratch.dir / "usr/bin/fellbrook-screensaver").string(), "/t"}, env, user);
  EXPECT_EQ(started.code, 0) << started.output;

  // The installed folder as the programs store it, with drive Z: standing for the root of the file
  // system: "/tmp/x" becomes "Z:\tmp\x".
  std::string folder = "Z:" + (scratch.dir / "usr/lib/fellbrook").string();
  for (char& ch : folder)
    if (ch == '/') ch = '\\';
  const auto resolved = [&](const std::string& text) {
    // "@" is replaced by the folder and the rest is kept, so "@\" gives the folder with a
    // backslash at its end. Other texts are compared as they are.
    return text.starts_with("@") ? folder + text.substr(1) : text;
  };
  EXPECT_EQ(Value(reg, env, kSettings, "AppPath"), resolved(c.appPath));
  EXPECT_EQ(Value(reg, env, kUninstall, "InstallLocation"), resolved(c.installLocation));
  EXPECT_EQ(Value(reg, env, kSettings, "Language"), c.language);
  // Shows that the settings lie in the root this case expects; the values read above would agree
  // even if tool and program both used another one.
  ASSERT_TRUE(fs::exists(root / "registry/HKLM.db"));
  // Walks the whole user folder, not just the root, so a copy of a program in the home or runtime
  // folder is found too.
  for (const auto& entry : fs::recursive_directory_iterator(user))
    EXPECT_FALSE(entry.path().extension() == ".exe" || entry.path().extension() == ".scr") << entry.path();

  // A second start, in another language, changes nothing.
  const Ran again = RunTool({(scratch.dir / "usr/bin/fellbrook-screensaver").string(), "/t"},
                        fbtest::EnvironmentWith({{"HOME", home.string()}, {"LANG", "ru_RU.UTF-8"}}, extra), user);
  EXPECT_EQ(again.code, 0) << again.output;
  // The same expectations as after the first start: a start may fill in settings that are absent
  // but must not replace those already there.
  EXPECT_EQ(Value(reg, env, kSettings, "AppPath"), resolved(c.appPath));
  EXPECT_EQ(Value(reg, env, kSettings, "Language"), c.language);
}

// The first two cases begin without a root and take the language from the locale. In the third,
// "3: fr" set beforehand wins over the German locale. In the last, an AppPath that is already
// there is kept and no InstallLocation is added.
INSTANTIATE_TEST_SUITE_P(
    Cases, PackageFirstStart,
    ::testing::Values(
        FirstStart{"FreshDefaultRootGermanLocale", {}, "de_DE.UTF-8", false, "@", "@\\", "3: de"},
        FirstStart{"FreshCustomRootPlainLocale", {}, "C", true, "@", "@\\", "3: en"},
        FirstStart{"LanguageChosenBefore", {{"Language", "3: fr"}}, "de_DE.UTF-8", false, "@", "@\\", "3: fr"},
        FirstStart{"RootOfAUserInstall",
                   {{"AppPath", "C:\\Program Files\\Fellbrook 3D Screensaver"}, {"Language", "3: ru"}},
                   "de_DE.UTF-8", false, "C:\\Program Files\\Fellbrook 3D Screensaver", "", "3: ru"}),
    [](const ::testing::TestParamInfo<FirstStart>& info) { return std::string(info.param.name); });

}  // namespace
