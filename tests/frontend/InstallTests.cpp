// The install script's listings for the desktop's screensaver daemons: one line merged into
// ~/.xscreensaver's "programs" resource (a table of the files a user may have) and an entry
// under applications/screensavers; a second install changes nothing.

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "Sandbox.h"
#include "TestRoot.h"
#include "Waiting.h"

namespace {

namespace fs = std::filesystem;
using fbtest::Child;
using fbtest::ReadText;
using fbtest::Sandbox;

// What sh makes of a command line: its words, one a line.
std::string WordsForSh(const Sandbox& box, const std::string& command) {
  Child sh;
  box.Start(sh, "/bin/sh", {"-c", "printf '%s\\n' " + command}, {}, box.dir / "sh.out");
  return sh.Wait() && sh.ExitCode() == 0 ? ReadText(box.dir / "sh.out") : "sh failed";
}

struct Installed {
  bool ok;
  fs::path screensaver;  // the installed screensaver file
  std::string output;
};

Installed Install(const Sandbox& box, const fs::path& dataHome, const std::vector<std::string>& extra = {}) {
  Child install;
  std::vector<std::string> env = {"-QUILLMERE_ROOT", "XDG_DATA_HOME=" + dataHome.string(), "LANG=C"};
  env.insert(env.end(), extra.begin(), extra.end());
  box.Start(install, fbtest::SourcePath("scripts/install.sh"), {}, env, box.dir / "install.out");
  const bool ok = install.Wait() && install.ExitCode() == 0;
  return {ok, dataHome / "quillmere/drive_c/Windows/System32/Fellbrook 3D Screensaver.scr",
          ReadText(box.dir / "install.out")};
}

// The file as the user had it, with $LINE standing for our line (itself with $COMMAND) and
// $OTHERS for the other programs' lines.
std::string Expand(std::string text, const std::string& command) {
  const std::string others = "\t\t\t\tmaze -root\t\t\t\t    \\n\\\n"
                             "  - GL: \t\t\t\tsuperquadrics -root\t\t\t    \\n\\\n"
                             "\t\t\t\txlyap -root -randomize\t\t\t    \\n";
  const std::string line = "  \"Fellbrook 3D Screensaver\"  " + command;
  for (const auto& [name, value] : {std::pair<std::string, std::string>{"$OTHERS", others}, {"$LINE", line}})
    for (size_t at; (at = text.find(name)) != std::string::npos;) text.replace(at, name.size(), value);
  for (size_t at; (at = text.find("$COMMAND")) != std::string::npos;) text.replace(at, 8, command);
  return text;
}

TEST(Install, MergesOneProgramsLineIntoTheUsersXScreenSaverFileAndChangesNothingTheSecondTime) {
  const struct Case {
    const char* name;
    const char* dataFolder;  // below the sandbox: the root, and so the screensaver file, lies here
    bool hasFile;
    const char* before;      // the user's ~/.xscreensaver
    const char* after;       // as the install leaves it
  } cases[] = {
      {"no file", "data", false, "", "programs:\t\\\n$LINE \\n\n"},
      {"a file with other programs and settings", "data", true,
       "# XScreenSaver Preferences File\nmode:\t\trandom\nprograms:\t\t\t\t\t\t\t      \\\n$OTHERS\n\n"
       "pointerHysteresis: 10\n",
       "# XScreenSaver Preferences File\nmode:\t\trandom\nprograms:\t\t\t\t\t\t\t      \\\n$OTHERS\\\n$LINE \\n\n\n"
       "pointerHysteresis: 10\n"},
      {"programs last, without a line end", "data", true, "lock: False\nprograms:\t\\\n\t\tmaze -root \\n",
       "lock: False\nprograms:\t\\\n\t\tmaze -root \\n\\\n$LINE \\n\n"},
      {"an empty programs resource", "data", true, "programs:\ntimeout: 0:10:00\n",
       "programs:\t\\\n$LINE \\n\ntimeout: 0:10:00\n"},
      {"settings but no programs", "data", true, "mode:\t\tone\nselected:\t2\n",
       "mode:\t\tone\nselected:\t2\nprograms:\t\\\n$LINE \\n\n"},
      {"already listed", "data", true, "programs:\t\\\n$OTHERS\\\n$LINE \\n\n",
       "programs:\t\\\n$OTHERS\\\n$LINE \\n\n"},
      {"listed but disabled", "data", true, "programs:\t\\\n  - \"Fellbrook 3D Screensaver\" $COMMAND \\n\\\n$OTHERS\n",
       "programs:\t\\\n  - \"Fellbrook 3D Screensaver\" $COMMAND \\n\\\n$OTHERS\n"},
      {"blanks and a quote in the path", "user's data home", true, "programs:\t\\\n$OTHERS\n",
       "programs:\t\\\n$OTHERS\\\n$LINE \\n\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Sandbox box;
    const fs::path home = box.dir / "home", data = box.dir / c.dataFolder, file = home / ".xscreensaver";
    const fs::path screensaver = data / "quillmere/drive_c/Windows/System32/Fellbrook 3D Screensaver.scr";
    // The command for sh: the path in single quotes, a quote in it as '"'"'.
    std::string command = "'";
    for (char ch : screensaver.string()) command += ch == '\'' ? std::string("'\"'\"'") : std::string(1, ch);
    command += "' /s";
    ASSERT_EQ(WordsForSh(box, command), screensaver.string() + "\n/s\n");
    if (c.hasFile) {
      std::ofstream(file, std::ios::binary) << Expand(c.before, command);
      chmod(file.c_str(), 0600);
    }

    const Installed first = Install(box, data);
    ASSERT_TRUE(first.ok) << first.output;
    ASSERT_EQ(first.screensaver, screensaver);
    EXPECT_EQ(ReadText(file), Expand(c.after, command));
    struct stat st {};
    ASSERT_EQ(stat(file.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, c.hasFile ? 0600u : 0644u) << "the user's file keeps its mode";
    const Installed second = Install(box, data);
    ASSERT_TRUE(second.ok) << second.output;
    EXPECT_EQ(ReadText(file), Expand(c.after, command)) << "the second install";
    std::vector<std::string> left;
    for (const auto& entry : fs::directory_iterator(home))
      if (entry.path().filename() != ".xscreensaver") left.push_back(entry.path().filename().string());
    EXPECT_TRUE(left.empty()) << left.front();
  }
}

TEST(Install, AScreensaverEntryForTheXfceAndMateScreensavers) {
  Sandbox box;
  const fs::path data = box.dir / "data";
  const Installed first = Install(box, data);
  ASSERT_TRUE(first.ok) << first.output;
  const fs::path entry = data / "applications/screensavers/fellbrook-3d-screensaver.desktop";
  const std::string text = ReadText(entry);
  EXPECT_EQ(text.rfind("[Desktop Entry]\nType=Application\nName=Fellbrook 3D Screensaver\n", 0), 0u) << text;
  EXPECT_NE(text.find("\nExec=\"" + first.screensaver.string() + "\" /s\n"), std::string::npos) << text;
  EXPECT_NE(text.find("\nCategories=Screensaver;\n"), std::string::npos) << text;
  EXPECT_NE(text.find("\nNoDisplay=true\n"), std::string::npos) << "no menu shows it";
  const Installed second = Install(box, data);
  ASSERT_TRUE(second.ok) << second.output;
  EXPECT_EQ(ReadText(entry), text);
  std::vector<std::string> files;
  for (const auto& e : fs::directory_iterator(entry.parent_path())) files.push_back(e.path().filename().string());
  EXPECT_EQ(files, std::vector<std::string>{"fellbrook-3d-screensaver.desktop"});
}

// The programs come from the tree the tests were built in (the sanitizer tree's own, there), and
// a tree without them is an error that installs nothing.
TEST(Install, TakesTheProgramsOfTheBuildTreeItIsGivenAndFailsOnOneWithoutThem) {
  Sandbox box;
  const fs::path data = box.dir / "data";
  const Installed installed = Install(box, data);
  ASSERT_TRUE(installed.ok) << installed.output;
  const fs::path renderer = data / "quillmere/drive_c/Program Files/Fellbrook 3D Screensaver/Fellbrook 3D Screensaver.exe";
  EXPECT_EQ(ReadText(installed.screensaver), ReadText(fbtest::BuildPath("bin/Fellbrook 3D Screensaver.scr")));
  EXPECT_EQ(ReadText(renderer), ReadText(fbtest::BuildPath("bin/Fellbrook 3D Screensaver.exe")));

  Sandbox other;
  const fs::path empty = other.dir / "empty tree", elsewhere = other.dir / "data";
  fs::create_directories(empty / "bin");
  const Installed failed = Install(other, elsewhere, {"FELLBROOK_BUILD_DIR=" + empty.string()});
  EXPECT_FALSE(failed.ok);
  EXPECT_NE(failed.output.find("install.sh: " + (empty / "bin/Fellbrook 3D Screensaver.exe").string() +
                               " is not built: run scripts/build.sh first"),
            std::string::npos)
      << failed.output;
  EXPECT_FALSE(fs::exists(elsewhere));
  EXPECT_FALSE(fs::exists(other.dir / "home/.xscreensaver"));
}

}  // namespace
